#include "dialogs/gradient_dialog.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/contracts/command_ids.h"
#include "app/contracts/services.h"
#include "core/colour.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/filter_controls.h"
#include "ui/check_box.h"
#include "ui/colour_picker.h"
#include "ui/render_window.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"

namespace {

constexpr Bgra16Pixel kBlack{0, 0, 0, 65535};
constexpr Bgra16Pixel kStartWhite{65525, 65525, 65525, 65535};
constexpr Bgra16Pixel kWhite{65535, 65535, 65535, 65535};
constexpr Bgra16Pixel kRed{0, 0, 65535, 65535};
constexpr Bgra16Pixel kBlue{65535, 0, 0, 65535};

struct Rgb8 {
    uint8_t b, g, r;
};

Rgb8 To8(const Bgra16Pixel& c)
{
    uint8_t out[4];
    ConvertBgra16RunToBgra8(&c, out, 1);
    return {out[0], out[1], out[2]};
}

uint8_t Mix(int a, int b, int k, int scale)
{
    return static_cast<uint8_t>(a + (b - a) * k / scale);
}

void Put(uint8_t* p, int b, int g, int r)
{
    p[0] = static_cast<uint8_t>(b);
    p[1] = static_cast<uint8_t>(g);
    p[2] = static_cast<uint8_t>(r);
    p[3] = 255;
}

Bgra16Pixel GradientPickColour(const Bgra16Pixel& colour)
{
    return ShowColorPicker(colour);
}

}  // namespace

bool RenderGradientPreview(PixelBuffer* preview, int width, int height, const GradientPreviewState& s)
{
    FreePixelBuffer(preview);
    if (width <= 0 || height <= 0 || !AllocBgra8Buffer(preview, width, height))
        return false;
    const double cx = width / 2.0, cy = height / 2.0;
    const double r = std::min(width, height) / 2 - 5;
    const double theta = s.rotation * 3.14159265359 / 180;
    const double cosT = std::cos(theta), sinT = std::sin(theta);
    const Rgb8 from = To8(s.from), to = To8(s.to);
    const int start = s.transitionStart, span = s.transitionWidth;
    // The exposure darkens or brightens the checkerboard seen through the disc.
    double f = 1.0;
    const int e = s.exposureTenths;
    if (s.mode == 1 && e != 0)
        f = e < 0 ? e / 20.0 + 1 : e / 10.0 + 1;
    const int darkInside = std::min(255, static_cast<int>(100 * f));
    const int lightInside = std::min(255, static_cast<int>(220 * f));
    const int opacity = std::clamp(s.mode == 1 ? s.amount * 3 / 2 : s.amount, 0, 255);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = Bgra8PixelAddress(preview, x, y);
            const bool light = ((x / 10) + (y / 10)) % 2 != 0;
            const double d = std::hypot(x - cx, y - cy);
            if (std::abs(d - r) < 1.5) {
                Put(p, 64, 64, 64);
                continue;
            }
            if (d > r) {
                const int g = light ? 220 : 100;
                Put(p, g, g, g);
                continue;
            }
            const int n = static_cast<int>((((y - cy) / r) * cosT + ((x - cx) / r) * sinT + 1) * 50);
            Rgb8 c;
            if (n < start)
                c = from;
            else if (n >= start + span || span <= 0)
                c = to;
            else {
                const int k = (n - start) * 255 / span;
                c = {Mix(from.b, to.b, k, 255), Mix(from.g, to.g, k, 255), Mix(from.r, to.r, k, 255)};
            }
            const int g = light ? lightInside : darkInside;
            Put(p, Mix(g, c.b, opacity, 255), Mix(g, c.g, opacity, 255), Mix(g, c.r, opacity, 255));
        }
    return true;
}

// ---- Colour blender -----------------------------------------------------------------------------

void CColorBlender::SetColours(const Bgra16Pixel& from, const Bgra16Pixel& to)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    startColour = from;
    endColour = to;
    dirty = 1;
}

void CColorBlender::SetColour(int which, const Bgra16Pixel& colour)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    (which == 0 ? startColour : endColour) = colour;
    dirty = 1;
}

bool CColorBlender::Draw(DWORD)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    Normalise();
    if (!dirty.load() || !backBuffer.data)
        return false;
    const int w = Width(), h = Height();
    const int x1 = w * red.load() / 100;
    const int x2 = w * (red.load() + green.load()) / 100;
    const Rgb8 a = To8(startColour), b = To8(endColour);
    for (int x = 0; x < w; ++x) {
        Rgb8 c = x < x1 ? a : b;
        if (x >= x1 && x < x2) {
            const int k = (x - x1) * 256 / (x2 - x1);
            c = {Mix(a.b, b.b, k, 256), Mix(a.g, b.g, k, 256), Mix(a.r, b.r, k, 256)};
        }
        for (int y = 0; y < h; ++y)
            Put(Bgra8PixelAddress(&backBuffer, x, y), c.b, c.g, c.r);
    }
    for (int x : {x1, x2}) {
        RECT clip{0, 0, 0, 0};
        BlendImage(&backBuffer, dividerImage, x - 8, (h - 16) / 2, true, &clip, 256);
    }
    for (int x = 0; x < w; ++x) {
        Put(Bgra8PixelAddress(&backBuffer, x, 0), 230, 230, 230);
        Put(Bgra8PixelAddress(&backBuffer, x, h - 1), 230, 230, 230);
    }
    for (int y = 0; y < h; ++y) {
        Put(Bgra8PixelAddress(&backBuffer, 0, y), 230, 230, 230);
        Put(Bgra8PixelAddress(&backBuffer, w - 1, y), 230, 230, 230);
    }
    firstX = x1;
    secondX = x2;
    dirty = 0;
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

// ---- Graduated filter ---------------------------------------------------------------------------

CGradientDlg::CGradientDlg()
{
    block = DefaultGradientFilterParams();
    pickColour = GradientPickColour;
    blender.SetWeights(33, 33, 33);
}

CGradientDlg::~CGradientDlg()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    RemoveChild(&blender);
    RemoveChild(&swatchPanel);
}

bool CGradientDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return false;
    for (int id : {kGradientExposureSliderId, kGradientAmountSliderId, kGradientRotationSliderId})
        if (!DialogSlider(this, id))
            return false;
    CSprite* previewArea = GetControl(kGradientPreviewStaticId);
    CSprite* swatchArea = GetControl(kGradientSwatchStaticId);
    CSprite* stripArea = GetControl(kGradientStripStaticId);
    if (!previewArea || !swatchArea || !stripArea || !GetControl(kGradientBlackWhiteRadioId) ||
        !GetControl(kGradientColourRadioId))
        return false;
    SetFilterSlider(this, kGradientExposureSliderId, -10, 10, -10, 10, u"Ev");
    SetFilterSlider(this, kGradientAmountSliderId, 1, 100, 50, 1, nullptr);
    SetFilterSlider(this, kGradientRotationSliderId, 0, 360, 0, 1, nullptr);
    previewRect = previewArea->rect.Load();
    const RECT strip = stripArea->rect.Load();
    if (!blender.Create(this, window, kGradientBlenderId, &strip, 2))
        return false;
    AddChild(&blender);
    const RECT swatches = swatchArea->rect.Load();
    if (!swatchPanel.Create(this, window, kGradientSwatchPanelId, &swatches, 2))
        return false;
    AddChild(&swatchPanel);
    const int w = swatches.right - swatches.left, h = swatches.bottom - swatches.top;
    const RECT left{0, 0, w / 2, h}, right{w / 2, 0, w, h};
    if (!swatchPanel.AddItem(kGradientFromItem, &left, 1, DialogText(u"GradientFrom"), nullptr, nullptr) ||
        !swatchPanel.AddItem(kGradientToItem, &right, 1, DialogText(u"GradientTo"), nullptr, nullptr))
        return false;
    RefreshControls();
    Recompute();
    return true;
}

void CGradientDlg::RefreshControls()
{
    Bgra16Pixel colours[2];
    {
        std::lock_guard<std::recursive_mutex> guard(blender.lock);
        colours[0] = blender.StartColour();
        colours[1] = blender.EndColour();
    }
    for (int i = 0; i < 2; ++i) {
        ScopedPixelBuffer swatch;
        if (!AllocBgra8Buffer(swatch, 30, 10))
            continue;
        const Rgb8 c = To8(colours[i]);
        for (int p = 0; p < 30 * 10; ++p)
            Put(swatch->data + 4 * p, c.b, c.g, c.r);
        swatchPanel.SetItemImage(i == 0 ? kGradientFromItem : kGradientToItem, swatch);
    }
    if (auto* radio = dynamic_cast<CSCheckBox*>(GetControl(kGradientBlackWhiteRadioId))) {
        radio->checked = mode == 1 ? 1 : 0;
        radio->dirty = 1;
    }
    if (auto* radio = dynamic_cast<CSCheckBox*>(GetControl(kGradientColourRadioId))) {
        radio->checked = mode == 0 ? 1 : 0;
        radio->dirty = 1;
    }
    if (CSliderSprite* exposure = DialogSlider(this, kGradientExposureSliderId)) {
        exposure->enabled = mode == 1 ? 1 : 0;
        exposure->dirty = 1;
    }
    swatchPanel.EnableItem(kGradientFromItem, mode == 0);
    swatchPanel.EnableItem(kGradientToItem, mode == 0);
    swatchPanel.dirty = 1;
    blender.dirty = 1;
}

void CGradientDlg::SetMode(int newMode)
{
    if (newMode == mode)
        return;  // the remembered colours must not be overwritten by black and white
    mode = newMode;
    if (mode == 1) {
        {
            std::lock_guard<std::recursive_mutex> guard(blender.lock);
            remembered[0] = blender.StartColour();
            remembered[1] = blender.EndColour();
        }
        blender.SetColours(kBlack, kWhite);
    } else {
        blender.SetColours(remembered[0], remembered[1]);
    }
    RefreshControls();
    Recompute();
}

void CGradientDlg::SetColour(int which, const Bgra16Pixel& chosen)
{
    if (which < 0 || which > 1 || mode != 0 || chosen.a == 0)
        return;  // a cancelled picker keeps the colour the user saw
    Bgra16Pixel colour = chosen;
    colour.a = 65535;
    remembered[which] = colour;
    blender.SetColour(which, colour);
    RefreshControls();
    UpdateData(true);
    Recompute();
}

int64_t CGradientDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_SLIDER_CHANGED || message->message == SM_MIX_BAR_RELEASED) {
        UpdateData(true);
        Recompute();
        return 0;
    }
    if (message->message == SM_PANEL_CLICK &&
        (message->wparam == kGradientFromItem || message->wparam == kGradientToItem)) {
        if (mode == 0 && pickColour) {
            const int which = message->wparam == kGradientFromItem ? 0 : 1;
            Bgra16Pixel current;
            {
                std::lock_guard<std::recursive_mutex> guard(blender.lock);
                current = which == 0 ? blender.StartColour() : blender.EndColour();
            }
            SetColour(which, pickColour(current));
        }
        return 0;
    }
    if (message->message == SM_CHECK_CHANGED &&
        (message->wparam == kGradientBlackWhiteRadioId || message->wparam == kGradientColourRadioId)) {
        SetMode(message->wparam == kGradientBlackWhiteRadioId ? 1 : 0);
        return 0;
    }
    return CFilterDialog::OnSpriteMessage(message);
}

GradientPreviewState CGradientDlg::PreviewState()
{
    GradientPreviewState s;
    s.mode = mode;
    s.exposureTenths = FilterSliderField(this, kGradientExposureSliderId);
    s.amount = FilterSliderField(this, kGradientAmountSliderId);
    s.rotation = FilterSliderField(this, kGradientRotationSliderId);
    blender.Normalise();
    s.transitionStart = blender.Red();
    s.transitionWidth = blender.Green();
    std::lock_guard<std::recursive_mutex> guard(blender.lock);
    s.from = blender.StartColour();
    s.to = blender.EndColour();
    return s;
}

bool CGradientDlg::Compute()
{
    const GradientPreviewState s = PreviewState();
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        RenderGradientPreview(previewImage, previewRect.right - previewRect.left, previewRect.bottom - previewRect.top,
                              s);
        dirty = 1;
    }
    blender.dirty = 1;
    block.size = sizeof(GradientFilterParams);
    block.gradientMode = s.mode;
    block.exposureBias = s.exposureTenths / 10.0;
    block.amount = s.amount;
    block.transitionStart = s.transitionStart;
    block.transitionEnd = s.transitionStart + s.transitionWidth;
    block.angle = s.rotation;
    block.fromColour = s.from;
    block.toColour = s.to;
    return StartRun(&algorithm, savedCopy, liveImage, &block, 0);
}

bool CGradientDlg::Draw(DWORD now)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const bool drawn = CFilterDialog::Draw(now);
    if (!drawn || !backBuffer.data || !previewImage->data)
        return drawn;
    RECT clip{0, 0, 0, 0};
    BlendImage(&backBuffer, previewImage, previewRect.left, previewRect.top, true, &clip, 256);
    RECT area = previewRect;
    InvalidateRect(&area, 1);
    return true;
}

void CGradientDlg::Apply()
{
    CFilterDialog::Apply();
    mode = 1;
    blender.SetColours(kBlack, kStartWhite);
    remembered[0] = kRed;
    remembered[1] = kBlue;
    const struct {
        int id;
        double value;
    } starts[] = {{kGradientAmountSliderId, 50}, {kGradientRotationSliderId, 0}, {kGradientExposureSliderId, 0}};
    for (const auto& s : starts)
        if (CSliderSprite* slider = DialogSlider(this, s.id)) {
            slider->SetValue(s.value, true);
            slider->UpdateValueText();
            slider->dirty = 1;
        }
    blender.SetWeights(33, 33, 33);
    RefreshControls();
}

void CGradientDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (endCode == 1) {
        AddHistory(kGradientStep, block);
    }
}

void RegisterGradientDialog(AppServices& services)
{
    services.RegisterEditorDialog(cmd::kGradient, [](EditorCommandContext&) {
        RunModalDialog<CGradientDlg>(kGradientTemplateId);
    });
}
