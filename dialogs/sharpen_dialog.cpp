#include "dialogs/sharpen_dialog.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "app/contracts/command_ids.h"
#include "app/contracts/services.h"
#include "dialogs/filter_controls.h"
#include "ui/input_router.h"
#include "ui/render_window.h"

namespace {

constexpr int kRadiusSlider = 1130;
constexpr int kAmountSlider = 1118;

struct SharpenPreset {
    int id;
    const char16_t* key;
    bool pixels;
    double radius;  // in the unit's terms: pixels or percent
    int amount;
    bool texture;
};

constexpr SharpenPreset kPresets[] = {
    {kSharpenPresetPixel, u"dlgspSharpenPixel", true, 0.5, 50, false},
    {kSharpenPresetCamera, u"dlgspSharpenCCD", true, 1.0, 40, false},
    {kSharpenPresetContrast, u"dlgspSharenContrast", false, 25, 5, false},
    {kSharpenPresetTexture, u"dlgspSharpenTexture", true, 0.5, 50, true},
};

CurveBoxPoint Point(int x, int y, int kind)
{
    CurveBoxPoint p;
    p.x = x;
    p.y = y;
    p.kind = kind;
    p.slope = 1.0;
    return p;
}

void SetCurve(CCurveBox& box, std::initializer_list<CurveBoxPoint> points)
{
    {
        std::lock_guard<std::recursive_mutex> guard(box.lock);
        std::vector<CurveBoxPoint> tagged(points.begin(), points.end());
        tagged.front().tag = 0;
        tagged.back().tag = ~uint64_t{0};
        box.SetPoints(std::move(tagged));
    }
    box.BuildLut(true);
}

}  // namespace

double SharpenRadius(int sliderValue, bool pixels, int width, int height)
{
    const double radius =
        pixels ? sliderValue / 10.0 : static_cast<double>(sliderValue) * std::min(width, height) / 300.0;
    return radius == 0 ? 0.1 : radius;
}

CSharpenDlg::CSharpenDlg(int argument) : openingArgument(argument)
{
    block.size = sizeof(SharpenParams);
}

CSharpenDlg::~CSharpenDlg()
{
    ClosePopupIfOpen(window, &presetMenu);
}

bool CSharpenDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return false;
    CSliderSprite* amount = DialogSlider(this, kAmountSlider);
    CSprite* place = GetControl(1123);
    if (!amount || !DialogSlider(this, kRadiusSlider) || !place)
        return false;
    amount->SetRange(0, 100, 50, 1, nullptr);
    amount->UpdateValueText();
    unitButton = dynamic_cast<CSButton*>(GetControl(kSharpenUnitButton));
    presetButton = dynamic_cast<CSButton*>(GetControl(kSharpenPresetButton));
    if (!unitButton || !presetButton)
        return false;
    unitButton->arrow = 1;
    presetButton->arrow = 1;
    RECT r = place->rect.Load();
    if (!box.Create(this, window, kSharpenCurveBoxId, &r, 2))
        return false;
    AddChild(&box);
    SetStandardCurve();
    RECT menuRect{0, 0, 0, 0};
    if (!presetMenu.Create(nullptr, window, kSharpenPresetMenuId, &menuRect, 201))
        return false;
    ShowUnit();
    Recompute();
    if (openingArgument != 0)
        PostSpriteMessage(this, SM_MENU_CHOICE, kSharpenPresetContrast, 0, this);
    return true;
}

void CSharpenDlg::ShowUnit()
{
    if (CSliderSprite* radius = DialogSlider(this, kRadiusSlider)) {
        if (pixels)
            radius->SetRange(1, 320, 5, 10, u"");
        else
            radius->SetRange(1, 60, 1, 1, u"%");
        radius->UpdateValueText();
        radius->dirty = 1;
    }
    if (unitButton) {
        unitButton->SetText(DialogText(pixels ? u"dlginpixel" : u"dlginpercent"));
        unitButton->dirty = 1;
    }
}

void CSharpenDlg::SetStandardCurve()
{
    SetCurve(box, {Point(0, 0, kCurvePointEnd), Point(8000, 16000, kCurvePointFree),
                   Point(32767, 16000, kCurvePointFree), Point(65535, 0, kCurvePointEnd)});
}

void CSharpenDlg::SetTextureCurve()
{
    SetCurve(box, {Point(0, 0, kCurvePointEnd), Point(500, 2000, kCurvePointFree), Point(2000, 0, kCurvePointFree),
                   Point(65535, 0, kCurvePointEnd)});
}

void CSharpenDlg::ChoosePreset(int id)
{
    for (const SharpenPreset& preset : kPresets) {
        if (preset.id != id)
            continue;
        pixels = preset.pixels ? 1 : 0;
        if (preset.texture)
            SetTextureCurve();
        else
            SetStandardCurve();
        ShowUnit();
        if (CSliderSprite* radius = DialogSlider(this, kRadiusSlider)) {
            radius->SetValue(preset.radius, true);
            radius->UpdateValueText();
        }
        if (CSliderSprite* amount = DialogSlider(this, kAmountSlider)) {
            amount->SetValue(preset.amount, true);
            amount->UpdateValueText();
        }
        Recompute();
        return;
    }
}

bool CSharpenDlg::Compute()
{
    if (!liveImage)
        return false;
    block.size = sizeof(SharpenParams);
    block.sigma = SharpenRadius(FilterSliderField(this, kRadiusSlider), pixels != 0, liveImage->width, liveImage->height);
    block.amount = FilterSliderField(this, kAmountSlider);
    {
        // The run gets the curve as the step stores it, so that replaying the step gives the
        // picture the user saw.
        std::lock_guard<std::recursive_mutex> guard(box.lock);
        if (box.Table().size() != static_cast<size_t>(kToneLutSize))
            return false;
        LutToCurvePoints(box.Table().data(), runPoints);
    }
    runTable.assign(kToneLutSize, 0);
    CurvePointsToLut(runTable.data(), runPoints);
    block.gainTable = runTable.data();
    return StartRun(&algorithm, savedCopy, liveImage, &block, 0);
}

int64_t CSharpenDlg::OnSpriteMessage(SpriteMessage* message)
{
    const int64_t w = message->wparam;
    switch (message->message) {
    case SM_BUTTON_CLICK:
        if (w == kSharpenUnitButton) {
            pixels = pixels ? 0 : 1;
            ShowUnit();
            Recompute();
            return 0;
        }
        if (w == kSharpenPresetButton && window) {
            auto& stack = window->popupStack;
            if (std::find(stack.begin(), stack.end(), &presetMenu) == stack.end())
                presetMenu.ReleaseBuffers(false);
            for (const SharpenPreset& preset : kPresets)
                presetMenu.AddItem(nullptr, preset.id, DialogText(preset.key), nullptr, nullptr, nullptr, nullptr);
            const RECT r = presetButton->rect.Load();
            POINT corner;
            PointToWindow(&corner, POINT{r.right, r.top});
            InputRouterFor(window).TrackPopupMenu(&presetMenu, corner, true, true, this);
            return 0;
        }
        break;
    case SM_MENU_CHOICE:
        if (w >= kSharpenPresetPixel && w <= kSharpenPresetTexture) {
            ChoosePreset(static_cast<int>(w));
            return 0;
        }
        break;
    case SM_SLIDER_CHANGED:
        UpdateData(true);
        Recompute();
        return 0;
    case SM_CURVE_CHANGED:
        if (message->sender == &box) {
            UpdateData(true);
            Recompute();
            return 0;
        }
        break;
    default:
        break;
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CSharpenDlg::Apply()
{
    CFilterDialog::Apply();
    pixels = 1;
    ShowUnit();
    if (CSliderSprite* radius = DialogSlider(this, kRadiusSlider)) {
        radius->SetValue(0.5, true);
        radius->UpdateValueText();
    }
    if (CSliderSprite* amount = DialogSlider(this, kAmountSlider)) {
        amount->SetValue(50, true);
        amount->UpdateValueText();
    }
    SetStandardCurve();
    UpdateData(true);
    Recompute();
}

void CSharpenDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (endCode == 1 && recordHistory == 1 && history) {
        AddHistory(kSharpenStep, StepParams());
    }
}

void RegisterSharpenDialog(AppServices& services)
{
    auto open = [](int argument) {
        CSharpenDlg dialog(argument);
        RECT r{0, 0, 0, 0};
        if (dialog.Create(kSharpenTemplateId, &r))
            dialog.DoModal();
    };
    services.RegisterEditorDialog(cmd::kAdvancedSharpen, [open](EditorCommandContext&) { open(0); });
    services.sharpenDialog = [open](EditViewFace&, int argument) { open(argument); };
}
