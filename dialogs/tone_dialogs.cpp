#include "dialogs/tone_dialogs.h"

#include <algorithm>

#include "app/contracts/command_ids.h"
#include "app/contracts/services.h"
#include "core/byte_io.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/filter_controls.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/slider_sprite.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

constexpr FilterSliderSpec kFilmSliders[] = {
    {1024, -10, 10, 0, 10, u"Ev"}, {1025, -70, 30, 0, 1, nullptr}, {1026, -1500, 1500, 0, 1, u"K"},
    {1033, -50, 50, 0, 1, nullptr}, {1027, 0, 100, 0, 1, nullptr},  {1028, -50, 50, 0, 1, nullptr},
};
constexpr FilterSliderSpec kBrightnessSliders[] = {{1100, -100, 100, 0, 1, nullptr}, {1101, -100, 100, 0, 1, nullptr}};
constexpr FilterSliderSpec kThresholdSliders[] = {
    {1128, 0, 100, 30, 1, nullptr}, {1129, 0, 100, 0, 1, nullptr}, {1130, 0, 100, 5, 1, nullptr}};
constexpr int kMethodButtonId = 1069;
constexpr int kMethodMenuFirst = 200;
constexpr const char16_t* kMethodKeys[] = {u"TM_fix", u"TM_adaptive", u"TM_Diffuse", u"TM_Halftone"};

CSliderSprite* ToneSlider(CDialogSprite* dialog, int id)
{
    return DialogSlider(dialog, id);
}

}  // namespace

// ---- Film ---------------------------------------------------------------------------------------

CFilmFilter::CFilmFilter()
{
    block.size = 28;
}

bool CFilmFilter::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog() || !SetUpFilterSliders(this, kFilmSliders))
        return false;
    Recompute();
    return true;
}

bool CFilmFilter::Compute()
{
    UpdateData(true);
    block.exposure = FilterSliderField(this, 1024);
    block.dynamicRange = FilterSliderField(this, 1025);
    block.temperature = FilterSliderField(this, 1026);
    block.colourBoost = FilterSliderField(this, 1033);
    block.grain = FilterSliderField(this, 1027);
    block.sharpness = FilterSliderField(this, 1028);
    return StartRun(&algorithm, savedCopy, liveImage, &block, 0);
}

int64_t CFilmFilter::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_SLIDER_CHANGED) {
        Recompute();
        return 0;
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CFilmFilter::OnOK()
{
    CFilterDialog::OnOK();
    if (endCode == 1) {
        AddHistory(kFilmStep, block);
    }
}

// ---- Brightness and contrast --------------------------------------------------------------------

CBrightnessContrastDlg::CBrightnessContrastDlg()
{
    block.size = 12;
}

bool CBrightnessContrastDlg::OnInitDialog()
{
    // Nothing changes at 0, 0: the first run waits for the first slider move.
    return CFilterDialog::OnInitDialog() && SetUpFilterSliders(this, kBrightnessSliders);
}

bool CBrightnessContrastDlg::Compute()
{
    if (!UpdateData(true))
        return false;
    block.brightness = FilterSliderField(this, 1100);
    block.contrast = FilterSliderField(this, 1101);
    return StartRun(&algorithm, savedCopy, liveImage, &block, 0);
}

int64_t CBrightnessContrastDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_SLIDER_CHANGED) {
        Recompute();
        return 0;
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CBrightnessContrastDlg::Apply()
{
    CFilterDialog::Apply();
    // The next run starts from a neutral setting on the applied image; no run is started here.
    for (int id : {1100, 1101})
        if (CSliderSprite* slider = ToneSlider(this, id)) {
            if (slider->Value() != 0) {
                slider->SetValue(0, false);
                slider->UpdateValueText();
                slider->dirty = 1;
            }
        }
}

void CBrightnessContrastDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (endCode == 1) {
        AddHistory(kBrightnessContrastStep, block);
    }
}

// ---- Threshold ----------------------------------------------------------------------------------

CThresholdDlg::CThresholdDlg()
{
    block.size = 20;
}

CThresholdDlg::~CThresholdDlg()
{
    ClosePopupIfOpen(window, &methodMenu);
}

bool CThresholdDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog() || !SetUpFilterSliders(this, kThresholdSliders))
        return false;
    methodButton = dynamic_cast<CSButton*>(GetControl(kMethodButtonId));
    if (methodButton)
        methodButton->arrow = 1;
    RECT menuRect{0, 0, 0, 0};
    if (!methodMenu.Create(nullptr, window, 200, &menuRect, 201))
        return false;
    UpdateMethodControls();
    Recompute();
    return true;
}

void CThresholdDlg::UpdateMethodControls()
{
    const int method = std::clamp(block.method, 0, 3);
    if (methodButton)
        methodButton->SetText(DialogText(kMethodKeys[method]));
    const bool levels = method == kThresholdFixed || method == kThresholdAdaptive;
    const struct {
        int id;
        bool on;
    } states[] = {{1128, levels}, {1129, levels}, {1130, method == kThresholdAdaptive}};
    for (const auto& s : states)
        if (CSliderSprite* slider = ToneSlider(this, s.id)) {
            slider->enabled = s.on ? 1 : 0;
            slider->dirty = 1;
        }
}

bool CThresholdDlg::Compute()
{
    block.level = FilterSliderField(this, 1128);
    block.softness = FilterSliderField(this, 1129);
    block.area = FilterSliderField(this, 1130);
    return StartRun(&algorithm, savedCopy, liveImage, &block, 0);
}

int64_t CThresholdDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_BUTTON_CLICK && message->wparam == kMethodButtonId && methodButton && window) {
        auto& stack = window->popupStack;
        if (std::find(stack.begin(), stack.end(), &methodMenu) == stack.end())
            methodMenu.ReleaseBuffers(false);
        for (int i = 0; i < 4; ++i)
            methodMenu.AddItem(nullptr, kMethodMenuFirst + i, DialogText(kMethodKeys[i]), nullptr, nullptr, nullptr,
                               nullptr);
        const RECT r = methodButton->rect.Load();
        POINT corner;
        PointToWindow(&corner, POINT{r.right, r.top});
        InputRouterFor(window).TrackPopupMenu(&methodMenu, corner, true, true, this);
        return 0;
    }
    if (message->message == SM_MENU_CHOICE && message->wparam >= kMethodMenuFirst &&
        message->wparam < kMethodMenuFirst + 4) {
        block.method = static_cast<int32_t>(message->wparam - kMethodMenuFirst);
        UpdateMethodControls();
        Recompute();
        return 0;
    }
    if (message->message == SM_SLIDER_CHANGED) {
        Recompute();
        return 0;
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CThresholdDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (endCode == 1) {
        AddHistory(kThresholdStep, block);
    }
}

void RegisterToneDialogs(AppServices& services)
{
    services.RegisterEditorDialog(cmd::kFilm, [](EditorCommandContext&) {
        RunModalDialog<CFilmFilter>(kFilmTemplateId);
    });
    services.RegisterEditorDialog(cmd::kBrightnessContrast, [](EditorCommandContext&) {
        RunModalDialog<CBrightnessContrastDlg>(kBrightnessContrastTemplateId);
    });
    services.RegisterEditorDialog(cmd::kThreshold, [](EditorCommandContext&) {
        RunModalDialog<CThresholdDlg>(kThresholdTemplateId);
    });
}
