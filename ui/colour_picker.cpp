#include "ui/colour_picker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/colour.h"
#include "ui/resource_manager.h"
#include "ui/skin_constants.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"

const Bgra16Pixel kColourPickerPresets[kColourPickerPresetCount] = {
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {0, 0, 0, 0xFFFF},
    {0, 0, 0xFFFF, 0xFFFF},           {0, 0xFFFF, 0, 0xFFFF},
    {0xFFFF, 0, 0, 0xFFFF},           {0xFFFF, 0xFFFF, 0, 0xFFFF},
    {0xFFFF, 0, 0xFFFF, 0xFFFF},      {0, 0xFFFF, 0xFFFF, 0xFFFF},
    {0x7FFF, 0x7FFF, 0x7FFF, 0xFFFF}, {0x4000, 0x4000, 0x4000, 0xFFFF},
    {0x7FFF, 0x7FFF, 0xFFFF, 0xFFFF}, {0x7FFF, 0xFFFF, 0x7FFF, 0xFFFF},
    {0xFFFF, 0x7FFF, 0x7FFF, 0xFFFF}, {0xFFFF, 0xFFFF, 0x7FFF, 0xFFFF},
    {0xFFFF, 0x7FFF, 0xFFFF, 0xFFFF}, {0x7FFF, 0xFFFF, 0xFFFF, 0xFFFF},
};

namespace {

constexpr uint8_t kOutlineGrey = 230;

// The working format's conversion of one colour to 8-bit B, G, R, A.
std::array<uint8_t, 4> To8(const Bgra16Pixel& colour)
{
    std::array<uint8_t, 4> out{};
    ConvertBgra16RunToBgra8(&colour, out.data(), 1);
    return out;
}

void PutOpaque(PixelBuffer* image, int x, int y, uint8_t b, uint8_t g, uint8_t r)
{
    if (x < 0 || y < 0 || x >= image->width || y >= image->height)
        return;
    uint8_t* p = Bgra8PixelAddress(image, x, y);
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = 255;
}

// A closed 1-pixel outline; right and bottom exclusive.
void Outline(PixelBuffer* image, const RECT& r, uint8_t grey)
{
    for (int x = r.left; x < r.right; ++x) {
        PutOpaque(image, x, r.top, grey, grey, grey);
        PutOpaque(image, x, r.bottom - 1, grey, grey, grey);
    }
    for (int y = r.top; y < r.bottom; ++y) {
        PutOpaque(image, r.left, y, grey, grey, grey);
        PutOpaque(image, r.right - 1, y, grey, grey, grey);
    }
}

uint16_t BarLightness(int y, const RECT& bar)
{
    const int span = std::max(1, static_cast<int>(bar.bottom - bar.top - 2));
    const int64_t value = static_cast<int64_t>(y - bar.top - 1) * 65535 / span;
    return static_cast<uint16_t>(std::clamp<int64_t>(value, 0, 65535));
}

void BlendGlyph(PixelBuffer* target, int index, int x, int y)
{
    if (const PixelBuffer* glyph = Resources.painter.Glyph(index)) {
        RECT clip{0, 0, 0, 0};
        BlendImage(target, glyph, x, y, true, &clip, 256);
    }
}

}  // namespace

void ColourWheelHueSaturation(int dx, int dy, double radius, uint16_t* hue, uint16_t* saturation)
{
    double angle;
    if (dx == 0)
        angle = dy > 0 ? 1.570796325 : -1.570796325;
    else {
        angle = std::atan(static_cast<double>(dy) / dx);
        if (dx < 0)
            angle += 3.14159265;
    }
    // The angle lies in (-pi/2, 3pi/2]: the sum is positive, and the modulo keeps it so whatever
    // rounding the constants bring.
    const int64_t turn = static_cast<int64_t>(std::trunc(angle * 65535 / 6.2831853));
    *hue = static_cast<uint16_t>(((65536 + turn) % 65536 + 65536) % 65536);
    const double d = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
    const double s = radius > 0 ? std::trunc(std::min(d, radius) / radius * 65535) : 0;
    *saturation = static_cast<uint16_t>(std::clamp(s, 0.0, 65535.0));
}

void HslToBgr8(uint16_t lightness, uint16_t saturation, uint16_t hue, uint8_t out[3])
{
    Bgra16Pixel px{lightness, saturation, hue, 0xFFFF};
    HslToRgb16(&px.b, 1);
    uint8_t bgra[4];
    ConvertBgra16RunToBgra8(&px, bgra, 1);
    std::copy_n(bgra, 3, out);
}

CColorPickerDlg::CColorPickerDlg(SystemColourDialog systemDialog) : systemDialog_(std::move(systemDialog))
{
    std::copy(std::begin(kColourPickerPresets), std::end(kColourPickerPresets), presets_);
}

CColorPickerDlg::~CColorPickerDlg()
{
    DestroyImageList(&swatchImages_);
}

bool CColorPickerDlg::Init(const Bgra16Pixel& colour)
{
    current_ = colour;
    RECT centred{0, 0, 0, 0};
    return Create(kColourPickerTemplate, &centred);
}

bool CColorPickerDlg::OnInitDialog()
{
    int S = -1;
    for (const ControlDescriptor& d : descriptors)
        if (d.controlId == kColourPickerSeparatorId)
            S = d.rect.top;
    if (S < 0)
        return false;
    const int W = width;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        separatorTop = S;
        wheelX = (W - 40) / 2;
        wheelY = S / 2 - 10;
        wheelRadius = wheelX - 20;
        barRect = {W - 40, 40, W - 20, S - 20};
        swatchRect = {10, S + 8, 40, S + 38};
    }
    if (wheelRadius < 2 || !BuildPalette())
        return false;
    SetCurrent(current_);
    return true;
}

bool CColorPickerDlg::BuildPalette()
{
    const RECT area{wheelX - 64, separatorTop - 40, wheelX + 64, separatorTop - 8};
    if (!palette.Create(this, window, kColourPickerPaletteId, &area, 2))
        return false;
    AddChild(&palette);
    paletteBuilt_ = true;
    for (int id = 0; id < kColourPickerPresetCount; ++id) {
        auto* icon = new PixelBuffer;
        InitPixelBuffer(icon);
        if (!AllocBgra8Buffer(icon, 12, 12)) {
            delete icon;
            return false;
        }
        swatchImages_.images.push_back(icon);
        const std::array<uint8_t, 4> c = To8(presets_[id]);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) {
                const bool edge = x == 0 || y == 0 || x == 11 || y == 11;
                if (edge)
                    PutOpaque(icon, x, y, kOutlineGrey, kOutlineGrey, kOutlineGrey);
                else
                    PutOpaque(icon, x, y, c[0], c[1], c[2]);
            }
        const RECT item = id < 8 ? RECT{16 * id, 0, 16 * id + 16, 16} : RECT{16 * (id - 8), 16, 16 * (id - 8) + 16, 32};
        if (!palette.AddItem(id, &item, 1, u"", u"", icon))
            return false;
    }
    return true;
}

Bgra16Pixel CColorPickerDlg::Current()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return current_;
}

Bgra16Pixel CColorPickerDlg::CurrentHsl()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return hsl_;
}

void CColorPickerDlg::SetCurrent(const Bgra16Pixel& colour)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        current_ = colour;
        hsl_ = colour;
        RgbToHsl16(&hsl_.b, 1);
    }
    dirty = 1;
}

void CColorPickerDlg::SetHsl(uint16_t lightness, uint16_t saturation, uint16_t hue)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        hsl_ = {lightness, saturation, hue, current_.a};
        Bgra16Pixel rgb = hsl_;
        HslToRgb16(&rgb.b, 1);
        current_ = rgb;
    }
    dirty = 1;
}

bool CColorPickerDlg::Draw(DWORD now)
{
    if (!CDialogSprite::Draw(now))
        return false;
    PixelBuffer* target = &backBuffer;
    const int cx = wheelX, cy = wheelY, r = wheelRadius;
    const Bgra16Pixel hsl = hsl_;
    const Bgra16Pixel colour = current_;

    // A faint line where the controls below begin.
    for (const ControlDescriptor& d : descriptors)
        if (d.controlId == kColourPickerSeparatorId)
            for (int x = d.rect.left; x < d.rect.right; ++x)
                PutOpaque(target, x, d.rect.top, 90, 90, 90);

    bestWheelDistance_ = 1000000.0;
    bestBarDistance_ = 1000000.0;
    for (int y = cy - r; y < cy + r; ++y)
        for (int x = cx - r; x < cx + r; ++x) {
            const int dx = x - cx, dy = cy - y;
            const double d = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
            if (d >= r)
                continue;
            const int coverage = d < r - 1 ? 255 : static_cast<int>(std::trunc((r - d) * 255));
            uint16_t hue, saturation;
            ColourWheelHueSaturation(dx, dy, r, &hue, &saturation);
            const double distance = std::abs(hue - static_cast<int>(hsl.r)) + std::abs(saturation - static_cast<int>(hsl.g));
            if (distance < bestWheelDistance_) {
                bestWheelDistance_ = distance;
                wheelMarker = {x, y};
            }
            if (x < 0 || y < 0 || x >= target->width || y >= target->height)
                continue;
            uint8_t w[3];
            HslToBgr8(0x8000, saturation, hue, w);
            uint8_t* p = Bgra8PixelAddress(target, x, y);
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(p[c] + (w[c] - p[c]) * coverage / 255);
            p[3] = 255;
        }

    Outline(target, barRect, kOutlineGrey);
    for (int y = barRect.top + 1; y <= barRect.bottom - 2; ++y) {
        const uint16_t lightness = BarLightness(y, barRect);
        uint8_t w[3];
        HslToBgr8(lightness, hsl.g, hsl.r, w);
        for (int x = barRect.left + 1; x < barRect.right - 1; ++x)
            PutOpaque(target, x, y, w[0], w[1], w[2]);
        const double distance = std::abs(lightness - static_cast<int>(hsl.b));
        if (distance < bestBarDistance_) {
            bestBarDistance_ = distance;
            barMarkerY = y;
        }
    }

    Outline(target, {swatchRect.left - 1, swatchRect.top - 1, swatchRect.right + 1, swatchRect.bottom + 1},
            kOutlineGrey);
    const std::array<uint8_t, 4> swatch = To8(colour);
    for (int y = swatchRect.top; y < swatchRect.bottom; ++y)
        for (int x = swatchRect.left; x < swatchRect.right; ++x)
            PutOpaque(target, x, y, swatch[0], swatch[1], swatch[2]);

    BlendGlyph(target, kGlyphRingMarker, wheelMarker.x - 5, wheelMarker.y - 5);
    BlendGlyph(target, kGlyphRingMarker, (barRect.left + barRect.right) / 2 - 5, barMarkerY - 5);
    return true;
}

void CColorPickerDlg::OnLButtonDown(POINT point, UINT flags)
{
    const int dx = point.x - wheelX, dy = wheelY - point.y;
    const double d = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
    if (wheelRadius > 0 && d <= wheelRadius + kColourPickerGrip) {
        uint16_t hue, saturation;
        ColourWheelHueSaturation(dx, dy, wheelRadius, &hue, &saturation);
        SetHsl(0x8000, saturation, hue);
        return;
    }
    const RECT grown{barRect.left - kColourPickerGrip, barRect.top - kColourPickerGrip,
                     barRect.right + kColourPickerGrip, barRect.bottom + kColourPickerGrip};
    if (point.x >= grown.left && point.x < grown.right && point.y >= grown.top && point.y < grown.bottom) {
        const Bgra16Pixel hsl = CurrentHsl();
        SetHsl(BarLightness(point.y, barRect), hsl.g, hsl.r);
        return;
    }
    CDialogSprite::OnLButtonDown(point, flags);
}

void CColorPickerDlg::AskSystemDialog()
{
    if (!systemDialog_)
        return;
    const Bgra16Pixel colour = Current();
    // The system dialog works in 8-bit sRGB: it is offered the colour as the swatch shows it, and its
    // answer comes back through the working format's decoding table.
    const std::array<uint8_t, 4> shown = To8(colour);
    uint16_t rgb[3] = {static_cast<uint16_t>(shown[2] * 257), static_cast<uint16_t>(shown[1] * 257),
                       static_cast<uint16_t>(shown[0] * 257)};
    const ColourAnswer answer = systemDialog_(rgb);
    if (answer == ColourAnswer::kUnavailable) {
        std::fprintf(stderr, "Dorvantis Pro: no system colour dialog can be shown in this session\n");
        return;
    }
    if (answer != ColourAnswer::kChosen)
        return;
    auto code = [](uint16_t v) { return static_cast<uint8_t>((v + 128) / 257); };
    SetCurrent({SrgbDecode(code(rgb[2])), SrgbDecode(code(rgb[1])), SrgbDecode(code(rgb[0])), colour.a});
}

int64_t CColorPickerDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_BUTTON_CLICK && message->wparam == kColourPickerSystemButtonId)
        AskSystemDialog();
    if (message && message->message == SM_PANEL_CLICK && message->sender == &palette && message->wparam >= 0 &&
        message->wparam < kColourPickerPresetCount)
        SetCurrent(presets_[message->wparam]);
    return CDialogSprite::OnSpriteMessage(message);
}

Bgra16Pixel ShowColorPicker(const Bgra16Pixel& colour, const SystemColourDialog& systemDialog)
{
    Bgra16Pixel cancelled = colour;
    cancelled.a = 0;
    CColorPickerDlg dialog(systemDialog);
    if (!dialog.Init(colour))
        return cancelled;
    if (dialog.DoModal() != 1)
        return cancelled;
    Bgra16Pixel chosen = dialog.Current();
    chosen.a = 0xFFFF;
    return chosen;
}
