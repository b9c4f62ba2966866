#include "dialogs/blur_dialogs.h"

#include <algorithm>

#include "app/contracts/command_ids.h"
#include "app/contracts/services.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/filter_controls.h"
#include "ui/check_box.h"
#include "ui/sprite_message.h"

namespace {

struct UnitSpec {
    int minimum, maximum, start, divisor;
    const char16_t* unit;
    const char16_t* buttonKey;
};
constexpr UnitSpec kPercentUnit{1, 60, 1, 1, u"%", u"dlginpercent"};
constexpr UnitSpec kPixelUnit{1, 320, 5, 10, nullptr, u"dlginpixel"};

}  // namespace

double BlurRadiusFromSlider(int value, bool pixels, int width, int height)
{
    if (pixels)
        return value / 10.0;
    return static_cast<double>(value) * std::min(width, height) / 300.0;
}

// ---- Gaussian blur ------------------------------------------------------------------------------

bool CAdvBlurDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return false;
    radiusSlider = DialogSlider(this, kBlurRadiusSliderId);
    unitButton = dynamic_cast<CSButton*>(GetControl(kBlurUnitButtonId));
    if (!radiusSlider || !unitButton)
        return false;
    unitButton->arrow = 1;
    RefreshUnit();
    UpdateData(true);
    Recompute();
    return true;
}

void CAdvBlurDlg::RefreshUnit()
{
    const UnitSpec& u = pixelUnit ? kPixelUnit : kPercentUnit;
    if (radiusSlider) {
        radiusSlider->SetRange(u.minimum, u.maximum, u.start, u.divisor, u.unit ? u.unit : u"");
        radiusSlider->UpdateValueText();
        radiusSlider->dirty = 1;
    }
    if (unitButton) {
        unitButton->SetText(DialogText(u.buttonKey));
        unitButton->dirty = 1;
    }
}

int64_t CAdvBlurDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_BUTTON_CLICK && message->wparam == kBlurUnitButtonId) {
        pixelUnit = pixelUnit ? 0 : 1;
        RefreshUnit();
        Recompute();
        return 0;
    }
    if (message->message == SM_SLIDER_CHANGED) {
        Recompute();
        return 0;
    }
    return CFilterDialog::OnSpriteMessage(message);
}

bool CAdvBlurDlg::Compute()
{
    const int value = radiusSlider ? radiusSlider->Value() : 0;
    const int w = liveImage ? liveImage->width : 0, h = liveImage ? liveImage->height : 0;
    radius = BlurRadiusFromSlider(value, pixelUnit != 0, w, h);
    if (radius == 0)
        radius = 0.1;
    return StartRun(&algorithm, savedCopy, liveImage, &radius, 0);
}

void CAdvBlurDlg::Apply()
{
    CFilterDialog::Apply();
    pixelUnit = 1;
    RefreshUnit();  // 0.5 px
    UpdateData(true);
    Recompute();
}

void CAdvBlurDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (endCode == 1) {
        AddHistory(kGaussBlurStep, radius);
    }
}

// ---- Diffuse glow -------------------------------------------------------------------------------

CDiffuseDlg::CDiffuseDlg()
{
    block.size = sizeof(DiffuseParams);
}

bool CDiffuseDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return false;
    for (int id : {kBlurRadiusSliderId, kDiffuseAmountSliderId, kDiffuseHighlightSliderId, kDiffuseShadowSliderId})
        if (!DialogSlider(this, id))
            return false;
    if (!GetControl(kDiffuseNormalRadioId) || !GetControl(kDiffuseHighlightRadioId))
        return false;
    SetFilterSlider(this, kBlurRadiusSliderId, 0, 250, 30, 10, u"%");
    SetFilterSlider(this, kDiffuseAmountSliderId, 0, 100, 35, 1, nullptr);
    SetFilterSlider(this, kDiffuseHighlightSliderId, 0, 100, 0, 1, nullptr);
    SetFilterSlider(this, kDiffuseShadowSliderId, 0, 100, 0, 1, nullptr);
    RefreshMode();
    Recompute();
    return true;
}

void CDiffuseDlg::RefreshMode()
{
    ShowChecked(this, kDiffuseNormalRadioId, mode == 0);
    ShowChecked(this, kDiffuseHighlightRadioId, mode == 1);
    if (CSliderSprite* shadow = DialogSlider(this, kDiffuseShadowSliderId)) {
        shadow->enabled = mode == 0 ? 1 : 0;
        shadow->dirty = 1;
    }
}

int64_t CDiffuseDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_CHECK_CHANGED &&
        (message->wparam == kDiffuseNormalRadioId || message->wparam == kDiffuseHighlightRadioId)) {
        mode = message->wparam == kDiffuseHighlightRadioId ? 1 : 0;
        RefreshMode();
        Recompute();
        return 0;
    }
    if (message->message == SM_SLIDER_CHANGED) {
        UpdateData(true);
        Recompute();
        return 0;
    }
    return CFilterDialog::OnSpriteMessage(message);
}

bool CDiffuseDlg::Compute()
{
    const int w = liveImage ? liveImage->width : 0, h = liveImage ? liveImage->height : 0;
    block.size = sizeof(DiffuseParams);
    block.glowMode = static_cast<uint8_t>(mode);
    // Always a percentage, and 0 stays 0: the filter copies the picture then.
    block.sigma = FilterSliderField(this, kBlurRadiusSliderId) / 10.0 * std::min(w, h) / 300.0;
    block.amount = FilterSliderField(this, kDiffuseAmountSliderId);
    block.highlight = FilterSliderField(this, kDiffuseHighlightSliderId);
    // Recorded in either mode; the filter ignores it for the highlight glow.
    block.shadow = FilterSliderField(this, kDiffuseShadowSliderId);
    return StartRun(&algorithm, savedCopy, liveImage, &block, 0);
}

void CDiffuseDlg::Apply()
{
    CFilterDialog::Apply();
    const struct {
        int id;
        double value;
    } starts[] = {{kBlurRadiusSliderId, 3.0},
                  {kDiffuseAmountSliderId, 35},
                  {kDiffuseHighlightSliderId, 0},
                  {kDiffuseShadowSliderId, 0}};
    for (const auto& s : starts)
        if (CSliderSprite* slider = DialogSlider(this, s.id)) {
            slider->SetValue(s.value, true);
            slider->UpdateValueText();
            slider->dirty = 1;
        }
}

void CDiffuseDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (endCode == 1) {
        AddHistory(kDiffuseStep, block);
    }
}

void RegisterBlurDialogs(AppServices& services)
{
    services.RegisterEditorDialog(cmd::kAdvancedBlur, [](EditorCommandContext&) {
        RunModalDialog<CAdvBlurDlg>(kGaussBlurTemplateId);
    });
    services.RegisterEditorDialog(cmd::kDiffuse, [](EditorCommandContext&) {
        RunModalDialog<CDiffuseDlg>(kDiffuseTemplateId);
    });
}
