#include "dialogs/colour_dialogs.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "app/contracts/command_ids.h"
#include "app/contracts/services.h"
#include "core/byte_io.h"
#include "core/colour.h"
#include "dialogs/dialog_helpers.h"
#include "ui/colour_picker.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/slider_sprite.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

constexpr const char16_t* kMixerRowKeys[4] = {u"dlgRed", u"dlgGreen", u"dlgBlue", u"dlgY"};

// Swatches beside the colour balance sliders: 20 pixels wide, 6 pixels off the slider's edge.
constexpr int kSwatchWidth = 20;
constexpr int kSwatchGap = 5;
constexpr uint8_t kSwatchLevel = 200;
constexpr uint8_t kSwatchDimmedLevel = 64;

CSliderSprite* Slider(CDialogSprite* dialog, int id)
{
    return DialogSlider(dialog, id);
}

// Sets up the sliders: one range for all, start 0, divisor 1. False when one is missing from the
// template.
template <size_t N>
bool SetUpSliders(CDialogSprite* dialog, const int (&ids)[N], int minimum, int maximum)
{
    for (int id : ids) {
        CSliderSprite* slider = Slider(dialog, id);
        if (!slider)
            return false;
        slider->SetRange(minimum, maximum, 0, 1, nullptr);
        slider->UpdateValueText();
        slider->dirty = 1;
    }
    return true;
}

// The slider's value divided by its divisor, truncated; 0 for a missing slider.
int SliderField(CDialogSprite* dialog, int id)
{
    CSliderSprite* slider = Slider(dialog, id);
    return slider && slider->divisor.load() != 0 ? slider->Value() / slider->divisor.load() : 0;
}


// Paints one swatch into the dialog's pixels, weighted by each pixel's alpha (0 counts as opaque).
void PaintSwatch(PixelBuffer* pixels, int left, int top, int right, int bottom, uint8_t b, uint8_t g, uint8_t r)
{
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, pixels->width);
    bottom = std::min(bottom, pixels->height);
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            uint8_t* p = Bgra8PixelAddress(pixels, x, y);
            const int a = p[3] == 0 ? 255 : p[3];
            p[0] = static_cast<uint8_t>((b * a + p[0] * (255 - a)) / 255);
            p[1] = static_cast<uint8_t>((g * a + p[1] * (255 - a)) / 255);
            p[2] = static_cast<uint8_t>((r * a + p[2] * (255 - a)) / 255);
            p[3] = static_cast<uint8_t>(a);
        }
}


}  // namespace

// ---- Channel mixer ------------------------------------------------------------------------------

CColorMixerDlg::CColorMixerDlg()
{
    block = IdentityMixerParams();
}

CColorMixerDlg::~CColorMixerDlg()
{
    ClosePopupIfOpen(window, &outputMenu);
}

bool CColorMixerDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return false;
    block = IdentityMixerParams();
    outputShown = kMixerRed;
    RECT menuRect{0, 0, 0, 0};
    if (!outputMenu.Create(nullptr, window, kMixerMenuId, &menuRect, 201))
        return false;
    outputButton = dynamic_cast<CSButton*>(GetControl(kMixerOutputButtonId));
    if (!outputButton || !SetUpSliders(this, kMixerSliderIds, -kMixerPercentLimit, kMixerPercentLimit))
        return false;
    outputButton->arrow = 1;
    // The identity needs no run: the first change starts one.
    UpdateOutputControls(false);
    return true;
}

MixerRow& CColorMixerDlg::ShownRow()
{
    switch (outputShown) {
    case kMixerGreen:
        return block.green;
    case kMixerBlue:
        return block.blue;
    case kMixerGrey:
        return block.luminance;
    default:
        return block.red;
    }
}

void CColorMixerDlg::UpdateOutputControls(bool notify)
{
    if (outputButton)
        outputButton->SetText(DialogText(kMixerRowKeys[std::clamp(outputShown, 0, 3)]));
    const MixerRow& row = ShownRow();
    const int32_t values[4] = {row.weightR, row.weightG, row.weightB, row.constant};
    for (int i = 0; i < 4; ++i)
        if (CSliderSprite* slider = Slider(this, kMixerSliderIds[i])) {
            slider->SetValue(values[i], notify);
            slider->UpdateValueText();
            slider->dirty = 1;
        }
}

void CColorMixerDlg::ChooseOutput(int command)
{
    const bool mono = block.luminanceMode != 0;
    if (command == kMixerMenuColour || command == kMixerMenuMonochrome) {
        const bool wantMono = command == kMixerMenuMonochrome;
        if (mono == wantMono)
            return;
        block.luminanceMode = wantMono ? 1 : 0;
        outputShown = wantMono ? kMixerGrey : kMixerRed;
        UpdateOutputControls(true);
        Recompute();
        return;
    }
    const int row = command - kMixerMenuRowFirst;
    if (row < kMixerRed || row > kMixerGrey || row == outputShown)
        return;
    outputShown = row;
    // The grey row is the monochrome output; a colour row is the colour output.
    const int32_t wantMono = row == kMixerGrey ? 1 : 0;
    const bool changed = (block.luminanceMode != 0) != (wantMono != 0);
    block.luminanceMode = wantMono;
    UpdateOutputControls(true);
    if (changed)
        Recompute();
}

void CColorMixerDlg::ShowOutputMenu()
{
    if (!window || !outputButton)
        return;
    auto& stack = window->popupStack;
    if (std::find(stack.begin(), stack.end(), &outputMenu) != stack.end())
        return;
    outputMenu.ReleaseBuffers(false);
    const bool mono = block.luminanceMode != 0;
    outputMenu.AddItem(nullptr, kMixerMenuColour, DialogText(u"dlgCMRGB"), nullptr, nullptr, nullptr, nullptr);
    outputMenu.CheckItem(kMixerMenuColour, !mono);
    outputMenu.AddItem(nullptr, kMixerMenuMonochrome, DialogText(u"dlgCMYUV"), nullptr, nullptr, nullptr, nullptr);
    outputMenu.CheckItem(kMixerMenuMonochrome, mono);
    outputMenu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    for (int i = kMixerRed; i <= kMixerGrey; ++i) {
        outputMenu.AddItem(nullptr, kMixerMenuRowFirst + i, DialogText(kMixerRowKeys[i]), nullptr, nullptr, nullptr,
                           nullptr);
        outputMenu.CheckItem(kMixerMenuRowFirst + i, i == outputShown);
    }
    const RECT r = outputButton->rect.Load();
    POINT corner;
    PointToWindow(&corner, POINT{r.right, r.top});
    InputRouterFor(window).TrackPopupMenu(&outputMenu, corner, true, true, this);
}

bool CColorMixerDlg::Compute()
{
    block.size = sizeof(ColorMixerParams);
    runBlock = block;
    return StartRun(&algorithm, savedCopy, liveImage, &runBlock, 0);
}

int64_t CColorMixerDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_BUTTON_CLICK && message->wparam == kMixerOutputButtonId) {
        ShowOutputMenu();
        return 0;
    }
    if (message->message == SM_MENU_CHOICE && message->wparam >= kMixerMenuColour &&
        message->wparam <= kMixerMenuRowFirst + kMixerGrey) {
        ChooseOutput(static_cast<int>(message->wparam));
        return 0;
    }
    if (message->message == SM_SLIDER_CHANGED) {
        // The sliders are read, not the message's value: a row switch may have set them since.
        MixerRow& row = ShownRow();
        row.weightR = SliderField(this, kMixerSliderIds[0]);
        row.weightG = SliderField(this, kMixerSliderIds[1]);
        row.weightB = SliderField(this, kMixerSliderIds[2]);
        row.constant = SliderField(this, kMixerSliderIds[3]);
        Recompute();
        return 0;
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CColorMixerDlg::Apply()
{
    const uint8_t* before = savedCopy->data;
    CFilterDialog::Apply();
    if (savedCopy->data == before)
        return;  // nothing was kept: the controls stay as the result shows them
    // Neutral again on the kept image: the identity, shown from the red row with colour output so
    // that the row on screen is one the mix uses.
    block = IdentityMixerParams();
    outputShown = kMixerRed;
    UpdateOutputControls(true);
}

void CColorMixerDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (endCode == 1) {
        AddHistory(kColourMixerStep, block);
    }
}

// ---- Colour adjustment --------------------------------------------------------------------------

CColorAdjDlg::CColorAdjDlg()
{
    block.size = sizeof(ColorAdjustParams);
}

CColorAdjDlg::~CColorAdjDlg()
{
    // The selector is a member: it leaves the child list before it goes.
    std::lock_guard<std::recursive_mutex> guard(lock);
    RemoveChild(&rangeSelector);
}

bool CColorAdjDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return false;
    mode = 0;
    hueRangeOn = 0;
    if (!SetUpSliders(this, kAdjustSliderIds, -100, 100))
        return false;
    CSprite* check = GetControl(kAdjustHueRangeCheckId);
    if (!check || !GetControl(kAdjustRgbRadioId) || !GetControl(kAdjustHslRadioId) ||
        !BindValue(kAdjustHueRangeCheckId, &hueRangeOn, kBindUnsigned))
        return false;
    const RECT c = check->rect.Load();
    const int down = (c.bottom - c.top) + 10;
    RECT r{c.left + 20, c.top + down, c.right - 10, c.top + down + 32};
    if (!rangeSelector.Create(this, window, kAdjustRangeSelectorId, &r, 2))
        return false;
    AddChild(&rangeSelector);
    UpdateData(false);
    UpdateControls();
    return true;
}

void CColorAdjDlg::UpdateControls()
{
    const bool rgb = mode.load() == 1;
    for (int i = 0; i < 6; ++i)
        if (CSliderSprite* slider = Slider(this, kAdjustSliderIds[i])) {
            slider->enabled = (i < 3) == rgb ? 1 : 0;
            slider->dirty = 1;
        }
    if (auto* radio = dynamic_cast<CSCheckBox*>(GetControl(kAdjustRgbRadioId))) {
        radio->checked = rgb ? 1 : 0;
        radio->dirty = 1;
    }
    if (auto* radio = dynamic_cast<CSCheckBox*>(GetControl(kAdjustHslRadioId))) {
        radio->checked = rgb ? 0 : 1;
        radio->dirty = 1;
    }
    rangeSelector.enabled = hueRangeOn == 1 ? 1 : 0;
    rangeSelector.dirty = 1;
    dirty = 1;
}

bool CColorAdjDlg::Compute()
{
    UpdateData(true);
    block.size = sizeof(ColorAdjustParams);
    block.mode = mode.load();
    int32_t* sliders[6] = {&block.red, &block.green, &block.blue, &block.hue, &block.saturation, &block.lightness};
    for (int i = 0; i < 6; ++i)
        *sliders[i] = SliderField(this, kAdjustSliderIds[i]);
    block.hueRange = static_cast<int32_t>(hueRangeOn);
    // The band is recorded whether or not it is in use, as the selector shows it.
    block.rangeStart = rangeSelector.values[0].load();
    block.fullStart = rangeSelector.values[1].load();
    block.fullEnd = rangeSelector.values[2].load();
    block.rangeEnd = rangeSelector.values[3].load();
    block.rangeOffset = rangeSelector.offset.load();
    return StartRun(&algorithm, savedCopy, liveImage, &block, 0);
}

bool CColorAdjDlg::Draw(DWORD now)
{
    const bool drawn = CFilterDialog::Draw(now);
    if (!drawn || !backBuffer.data)
        return drawn;
    const uint8_t level = mode.load() == 1 ? kSwatchLevel : kSwatchDimmedLevel;
    // B, G, R of the left and right swatch of red/cyan, green/magenta, blue/yellow.
    const uint8_t colours[3][2][3] = {
        {{0, 0, level}, {level, level, 0}},
        {{0, level, 0}, {level, 0, level}},
        {{level, 0, 0}, {0, level, level}},
    };
    for (int i = 0; i < 3; ++i) {
        CSprite* slider = GetControl(kAdjustSliderIds[i]);
        if (!slider)
            continue;
        const RECT s = slider->rect.Load();
        RECT left{s.left - kSwatchGap - kSwatchWidth, s.top, s.left - kSwatchGap, s.bottom};
        RECT right{s.right + kSwatchGap, s.top, s.right + kSwatchGap + kSwatchWidth, s.bottom};
        const uint8_t* l = colours[i][0];
        const uint8_t* r = colours[i][1];
        PaintSwatch(&backBuffer, left.left, left.top, left.right, left.bottom, l[0], l[1], l[2]);
        PaintSwatch(&backBuffer, right.left, right.top, right.right, right.bottom, r[0], r[1], r[2]);
        InvalidateRect(&left, 1);
        InvalidateRect(&right, 1);
    }
    return true;
}

int64_t CColorAdjDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_SLIDER_CHANGED || message->message == SM_RANGE_CHANGED) {
        Recompute();
        return 0;
    }
    if (message->message == SM_CHECK_CHANGED) {
        const int64_t id = message->wparam;
        if (id == kAdjustRgbRadioId)
            mode = 1;
        else if (id == kAdjustHslRadioId)
            mode = 0;
        else if (id == kAdjustHueRangeCheckId)
            UpdateData(true);
        else
            return CFilterDialog::OnSpriteMessage(message);
        UpdateControls();
        Recompute();
        return 0;
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CColorAdjDlg::Apply()
{
    const uint8_t* before = savedCopy->data;
    CFilterDialog::Apply();
    if (savedCopy->data == before)
        return;  // nothing was kept: the controls stay as the result shows them
    // The next run starts from a neutral setting on the kept image; no run is started here.
    for (int id : kAdjustSliderIds)
        if (CSliderSprite* slider = Slider(this, id)) {
            if (slider->Value() != 0) {
                slider->SetValue(0, false);
                slider->UpdateValueText();
                slider->dirty = 1;
            }
        }
}

void CColorAdjDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (endCode == 1) {
        AddHistory(kColourAdjustStep, block);
    }
}

// ---- Tone maker ---------------------------------------------------------------------------------

namespace {

constexpr int kMixBarId = 9991;
constexpr int kSwatchPanelId = 9990;
constexpr int kSwatchItemFirst = 9001;
constexpr int kMixBarStaticId = 1115;
constexpr int kToneHelpButtonId = 1116;
constexpr int kSwatchStaticId = 1117;
constexpr int kMonoOpacitySliderId = 1062;
constexpr int kToneAmountSliderId = 1118;
constexpr const char16_t* kSwatchKeys[3] = {u"dlgShadow", u"dlgMid", u"dlgHigh"};

uint64_t PackColour(const Bgra16Pixel& c)
{
    return ToneColour(c.b, c.g, c.r) | (static_cast<uint64_t>(c.a) << 48);
}

// Red and blue pushed away from green, so that the small swatch shows the tint clearly.
Bgra16Pixel SwatchColour(const Bgra16Pixel& c)
{
    auto clamp16 = [](double v) { return static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0)); };
    return {clamp16(c.b + (static_cast<double>(c.b) - c.g) * 0.0429289), c.g,
            clamp16(c.r + (static_cast<double>(c.r) - c.g) * 0.39832), 65535};
}

Bgra16Pixel PickWithColourPicker(const Bgra16Pixel& colour)
{
    return ShowColorPicker(colour);
}

}  // namespace

CToneMakerDlg::CToneMakerDlg()
{
    block = DefaultToneMakerParams();
    pickColour = PickWithColourPicker;
}

CToneMakerDlg::~CToneMakerDlg()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    RemoveChild(&blender);
    RemoveChild(&panel);
}

bool CToneMakerDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return false;
    CSprite* area = GetControl(kSwatchStaticId);
    CSprite* barArea = GetControl(kMixBarStaticId);
    opacitySlider = Slider(this, kMonoOpacitySliderId);
    amountSlider = Slider(this, kToneAmountSliderId);
    if (!area || !barArea || !opacitySlider || !amountSlider)
        return false;
    const RECT a = area->rect.Load();
    const int w = a.right - a.left, h = a.bottom - a.top;
    // The panel paints its whole rectangle: it takes the swatch row only, and the preview ramp
    // above it is drawn in the dialog's own pixels.
    const RECT swatchRow{a.left, a.bottom - 50, a.right, a.bottom};
    if (h <= 51 || !panel.Create(this, window, kSwatchPanelId, &swatchRow, 2))
        return false;
    AddChild(&panel);
    for (int i = 0; i < 3; ++i) {
        RECT item{i * w / 3 + 2, 1, (i + 1) * w / 3 - 2, 50};
        if (i == 0)
            item.left = 2;
        if (i == 2)
            item.right = w - 2;
        if (!panel.AddItem(kSwatchItemFirst + i, &item, 1, DialogText(kSwatchKeys[i]), nullptr, nullptr))
            return false;
    }
    rampRect = {a.left + 1, a.top + 1, a.left + w - 1, a.top + h - 51};
    opacitySlider->SetRange(0, 100, 100, 1, nullptr);
    amountSlider->SetRange(0, 100, 20, 1, nullptr);
    const RECT b = barArea->rect.Load();
    if (!blender.Create(this, window, kMixBarId, &b, 2))
        return false;
    AddChild(&blender);
    if (!MakeSwatches())
        return false;
    Recompute();
    return true;
}

bool CToneMakerDlg::MakeSwatches()
{
    for (int i = 0; i < 3; ++i) {
        ScopedPixelBuffer image;
        if (!AllocBgra8Buffer(image, 40, 10))
            return false;
        const Bgra16Pixel c = SwatchColour(colours[i]);
        for (int p = 0; p < 40 * 10; ++p) {
            uint8_t* px = image->data + 4 * p;
            px[0] = SrgbEncodeTable[c.b];
            px[1] = SrgbEncodeTable[c.g];
            px[2] = SrgbEncodeTable[c.r];
            px[3] = 255;
        }
        panel.SetItemImage(kSwatchItemFirst + i, image);
        FreePixelBuffer(swatches[i]);
        *swatches[i].get() = *image.get();
        InitPixelBuffer(image);
    }
    panel.dirty = 1;
    dirty = 1;
    return true;
}

void CToneMakerDlg::SetReferenceColour(int index, const Bgra16Pixel& chosen)
{
    if (index < 0 || index > 2 || chosen.a == 0)
        return;  // a cancelled picker keeps the colour
    colours[index] = chosen;
    colours[index].a = 65535;
    MakeSwatches();
    Recompute();
}

bool CToneMakerDlg::Compute()
{
    block.size = sizeof(ToneMakerParams);
    blender.Normalise();
    block.redWeight = blender.Red();
    block.greenWeight = blender.Green();
    block.blueWeight = blender.Blue();
    block.monochrome = SliderField(this, kMonoOpacitySliderId);
    block.strength = SliderField(this, kToneAmountSliderId);
    block.shadow = PackColour(colours[0]);
    block.midtone = PackColour(colours[1]);
    block.highlight = PackColour(colours[2]);
    return StartRun(&algorithm, savedCopy, liveImage, &block, 0);
}

bool CToneMakerDlg::Draw(DWORD now)
{
    const bool drawn = CFilterDialog::Draw(now);
    const RECT r = rampRect;
    const int width = r.right - r.left;
    if (!drawn || !backBuffer.data || width <= 0 || r.bottom <= r.top || r.left < 0 || r.top < 0 ||
        r.right > backBuffer.width || r.bottom > backBuffer.height)
        return drawn;
    CToneMaker preview;
    preview.block = block;
    preview.block.shadow = PackColour(colours[0]);
    preview.block.midtone = PackColour(colours[1]);
    preview.block.highlight = PackColour(colours[2]);
    std::unique_ptr<uint16_t[]> tables(new (std::nothrow) uint16_t[3 * 65536]);
    if (!tables || !preview.BuildToneCurves(tables.get(), tables.get() + 65536, tables.get() + 2 * 65536))
        return drawn;  // the ramp stays as it was
    for (int x = r.left; x < r.right; ++x) {
        const int level = SrgbDecodeTable[(x - r.left) * 255 / width];
        const uint8_t rgb[3] = {SrgbEncodeTable[tables[2 * 65536 + level]], SrgbEncodeTable[tables[65536 + level]],
                                SrgbEncodeTable[tables[level]]};
        for (int y = r.top; y < r.bottom; ++y) {
            uint8_t* p = Bgra8PixelAddress(&backBuffer, x, y);
            p[0] = rgb[0];
            p[1] = rgb[1];
            p[2] = rgb[2];
            p[3] = 255;
        }
    }
    RECT ramp = r;
    InvalidateRect(&ramp, 1);
    return true;
}

int64_t CToneMakerDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_BUTTON_CLICK && message->wparam == kToneHelpButtonId) {
        ShowMessageBox(DialogText(u"refColorTip"), kMessageIconInfo, kMessageButtonsOk);
        return 0;
    }
    if (message->message == SM_SLIDER_CHANGED || message->message == SM_MIX_BAR_RELEASED) {
        Recompute();
        return 0;
    }
    if (message->message == SM_PANEL_CLICK && message->wparam >= kSwatchItemFirst &&
        message->wparam < kSwatchItemFirst + 3) {
        const int index = static_cast<int>(message->wparam - kSwatchItemFirst);
        if (pickColour)
            SetReferenceColour(index, pickColour(colours[index]));
        return 0;
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CToneMakerDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (endCode == 1) {
        AddHistory(kToneMakerStep, block);
    }
}

void RegisterColourDialogs(AppServices& services)
{
    services.RegisterEditorDialog(cmd::kColourMixer, [](EditorCommandContext&) {
        RunModalDialog<CColorMixerDlg>(kColourMixerTemplateId);
    });
    services.RegisterEditorDialog(cmd::kColourAdjust, [](EditorCommandContext&) {
        RunModalDialog<CColorAdjDlg>(kColourAdjustTemplateId);
    });
    services.RegisterEditorDialog(cmd::kToneMaker, [](EditorCommandContext&) {
        RunModalDialog<CToneMakerDlg>(kToneMakerTemplateId);
    });
}
