#include "dialogs/restore_dialogs.h"

#include <algorithm>
#include <cstring>

#include "app/contracts/command_ids.h"
#include "app/contracts/services.h"
#include "core/byte_io.h"
#include "core/colour.h"
#include "core/pixel_samplers.h"
#include "dialogs/curves_dialog.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"

namespace {

constexpr int kRestoreToolCell = 24;
constexpr int kPickerCell = 4;
constexpr int kPatternCell = 60;
constexpr const char16_t* kPatternKeys[3] = {u"dlgSmall", u"dlgMedium", u"dlgBig"};

constexpr FilterSliderSpec kEnhanceDynamicSliders[] = {{1141, 0, 100, 50, 1, nullptr}, {1140, 0, 100, 0, 1, nullptr}};
constexpr FilterSliderSpec kDefogSliders[] = {{1163, 0, 100, 50, 1, nullptr}};
constexpr FilterSliderSpec kSkinSliders[] = {{1158, -3, 7, 0, 1, nullptr},
                                             {1130, 1, 16, 4, 1, nullptr},
                                             {1118, 0, 100, 50, 1, nullptr},
                                             {1157, 0, 100, 0, 1, nullptr}};
constexpr FilterSliderSpec kFringeSliders[] = {{1170, -100, 100, 0, 1, nullptr}, {1171, -100, 100, 0, 1, nullptr}};

}  // namespace

bool TintPickerIcon(const PixelBuffer* icon, Bgra16Pixel colour, PixelBuffer* out)
{
    const int grey = (6 * colour.g + 3 * colour.r + colour.b) / 10;
    if (grey == 0 || !icon || !icon->data)
        return false;
    ScopedPixelBuffer copy;
    if (!CopyBgra8Buffer(copy, icon))
        return false;
    const uint8_t target[3] = {SrgbEncodeTable[colour.b], SrgbEncodeTable[colour.g], SrgbEncodeTable[colour.r]};
    for (int y = 0; y <= 7 && y < copy->height; ++y)
        for (int x = 1; x <= 7 && x < copy->width; ++x) {
            uint8_t* p = Bgra8PixelAddress(copy, x, y);
            const int a = p[3] ? p[3] : 255;
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<uint8_t>((target[k] * a + p[k] * (255 - a)) / 255);
            p[3] = 255;
        }
    FreePixelBuffer(out);
    *out = *copy.get();
    InitPixelBuffer(copy);
    return true;
}

// ---- Shadows and highlights ---------------------------------------------------------------------

CEnhanceDynamicDlg::CEnhanceDynamicDlg()
{
    block.size = sizeof(EnhanceDynamicParams);
}

bool CEnhanceDynamicDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog() || !SetUpFilterSliders(this, kEnhanceDynamicSliders))
        return false;
    ShowMethod();
    // The first run waits a moment so that the dialog is on screen before the work begins.
    firstRunTimer.Start(this, SM_FIRST_RUN_TIMER, kEnhanceDynamicFirstRunDelayMs);
    return true;
}

void CEnhanceDynamicDlg::ShowMethod()
{
    ShowChecked(this, 1150, method == kEnhanceModeGlobal);
    ShowChecked(this, 1151, method == kEnhanceModeLocal);
}

bool CEnhanceDynamicDlg::Compute()
{
    block.enhanceMode = method;
    block.shadows = FilterSliderField(this, 1141);
    block.highlights = FilterSliderField(this, 1140);
    return StartRun(&algorithm, savedCopy, liveImage, &block, 0);
}

int64_t CEnhanceDynamicDlg::OnSpriteMessage(SpriteMessage* message)
{
    switch (message->message) {
    case SM_FIRST_RUN_TIMER:
        if (!firstRunDue && !closing_) {
            firstRunDue = true;
            UpdateData(true);
            Recompute();
        }
        return 0;
    case SM_CHECK_CHANGED:
        if (message->wparam == 1150 || message->wparam == 1151) {
            method = message->wparam == 1150 ? kEnhanceModeGlobal : kEnhanceModeLocal;
            ShowMethod();
            if (firstRunDue)
                Recompute();
            return 0;
        }
        break;
    case SM_SLIDER_CHANGED:
        if (firstRunDue)
            Recompute();
        return 0;
    default:
        break;
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CEnhanceDynamicDlg::OnOK()
{
    firstRunTimer.Stop();
    // OK before the first run still gives the settings shown.
    if (!firstRunDue && !closing_) {
        firstRunDue = true;
        Recompute();
    }
    CFilterDialog::OnOK();
    if (endCode == 1) {
        AddHistory(kEnhanceDynamicStep, block);
    }
}

void CEnhanceDynamicDlg::OnCancel()
{
    firstRunTimer.Stop();
    CFilterDialog::OnCancel();
}

// ---- Haze removal -------------------------------------------------------------------------------

CDefogDlg::CDefogDlg()
{
    block.size = sizeof(DefogParams);
}

bool CDefogDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog() || !SetUpFilterSliders(this, kDefogSliders))
        return false;
    UpdateData(true);
    Recompute();
    return true;
}

bool CDefogDlg::Compute()
{
    block.window = 40;
    block.amount = FilterSliderField(this, 1163);
    return StartRun(&algorithm, savedCopy, liveImage, &block, 0);
}

int64_t CDefogDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_SLIDER_CHANGED) {
        Recompute();
        return 0;
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CDefogDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (endCode == 1) {
        AddHistory(kDefogStep, block);
    }
}

// ---- Print pattern removal ----------------------------------------------------------------------

CDescreenDlg::CDescreenDlg()
{
    block.size = sizeof(DescreenParams);
}

CDescreenDlg::~CDescreenDlg()
{
    DestroyImageList(&patternStrip);
}

bool CDescreenDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return false;
    if (!LoadImageStrip(&patternStrip, Resources.painter.SkinPath(u"descreen.png"), kPatternCell) ||
        patternStrip.images.size() < 3)
        return false;
    CSprite* place = GetControl(1121);
    if (!place)
        return false;
    RECT r = place->rect.Load();
    if (!patternPanel.Create(this, window, kRestorePanelId, &r, 2))
        return false;
    AddChild(&patternPanel);
    const int third = (r.right - r.left) / 3;
    const int h = r.bottom - r.top;
    for (int i = 0; i < 3; ++i) {
        RECT item{i * third, 0, (i + 1) * third, h};
        if (!patternPanel.AddItem(kDescreenItemFirst + i, &item, 2, DialogText(kPatternKeys[i]), u"",
                                  patternStrip.images[i]))
            return false;
    }
    if (!BindValue(1169, &fastProcess, kBindUnsigned))
        return false;
    ShowPatternSize();
    UpdateData(false);
    Recompute();
    return true;
}

void CDescreenDlg::ShowPatternSize()
{
    for (int i = 0; i < 3; ++i)
        patternPanel.SetItemChecked(kDescreenItemFirst + i, i == patternSize);
    patternPanel.dirty = 1;
}

bool CDescreenDlg::Compute()
{
    if (!UpdateData(true))
        return false;
    block.patternSize = patternSize;
    block.descreenStrength = 50;
    block.lumaOnly = static_cast<int32_t>(fastProcess);
    return StartRun(&algorithm, savedCopy, liveImage, &block, 0);
}

int64_t CDescreenDlg::OnSpriteMessage(SpriteMessage* message)
{
    const int64_t w = message->wparam;
    if (message->message == SM_PANEL_CLICK && message->sender == &patternPanel) {
        if (w >= kDescreenItemFirst && w < kDescreenItemFirst + 3) {
            patternSize = static_cast<int32_t>(w - kDescreenItemFirst);
            ShowPatternSize();
            Recompute();
        }
        return 0;
    }
    if (message->message == SM_CHECK_CHANGED && w == 1169) {
        Recompute();
        return 0;
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CDescreenDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (endCode == 1) {
        AddHistory(kDescreenStep, block);
    }
}

// ---- Noise reduction ----------------------------------------------------------------------------

CNRDlg::CNRDlg()
{
    block.size = sizeof(NoiseReductionParams);
}

bool CNRDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return false;
    CSliderSprite* strength = DialogSlider(this, 1118);
    if (!strength)
        return false;
    strength->SetRange(1, 100, std::clamp(EstimateNoiseLevel(savedCopy), 1, 100), 1, nullptr);
    strength->UpdateValueText();
    strength->dirty = 1;
    if (!BindValue(1154, &clearChromaSpots, kBindUnsigned) || !BindValue(1217, &smoothStyle, kBindUnsigned))
        return false;
    ShowMode();
    UpdateData(false);
    UpdateData(true);
    Recompute();
    return true;
}

void CNRDlg::ShowMode()
{
    const bool texture = mode != 2;
    for (int id : {1118, 1154, 1217})
        EnableControl(this, id, texture);
    ShowChecked(this, 1150, mode == 1);
    ShowChecked(this, 1155, mode == 2);
}

bool CNRDlg::Compute()
{
    if (!UpdateData(true))
        return false;
    const bool colourOnly = mode == 2;
    block.strength = FilterSliderField(this, 1118);
    block.reduceColourNoise = colourOnly ? 1 : static_cast<int32_t>(clearChromaSpots);
    block.colourOnly = colourOnly ? 1 : 0;
    block.style = smoothStyle ? 2 : 1;
    return StartRun(&algorithm, savedCopy, liveImage, &block, 0);
}

int64_t CNRDlg::OnSpriteMessage(SpriteMessage* message)
{
    const int64_t w = message->wparam;
    if (message->message == SM_CHECK_CHANGED && (w == 1150 || w == 1154 || w == 1155 || w == 1217)) {
        if (w == 1150 || w == 1155) {
            mode = w == 1150 ? 1 : 2;
            ShowMode();
        }
        Recompute();
        return 0;
    }
    if (message->message == SM_SLIDER_CHANGED) {
        Recompute();
        return 0;
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CNRDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (endCode == 1) {
        AddHistory(kNoiseReductionStep, block);
    }
}

// ---- The colour pickers -------------------------------------------------------------------------

CPickerFilterDlg::~CPickerFilterDlg()
{
    DestroyImageList(&toolStrip);
}

bool CPickerFilterDlg::CreatePicker(int itemId, const RECT& itemRect, int kind)
{
    if (!LoadImageStrip(&toolStrip, Resources.painter.SkinPath(u"curvetool.png"), kRestoreToolCell) ||
        static_cast<int>(toolStrip.images.size()) <= kPickerCell)
        return false;
    CSprite* place = GetControl(1121);
    if (!place)
        return false;
    RECT r = place->rect.Load();
    r.right = std::max(r.right, r.left + static_cast<int>(itemRect.right));
    r.bottom = std::max(r.bottom, r.top + static_cast<int>(itemRect.bottom));
    if (!pickerPanel.Create(this, window, kRestorePanelId, &r, 2))
        return false;
    AddChild(&pickerPanel);
    pickerItem = itemId;
    if (!pickerPanel.AddItem(itemId, &itemRect, kind, u"", u"", toolStrip.images[kPickerCell]))
        return false;
    rememberedViewMode = viewMode;
    ShowPickedColour();
    return true;
}

void CPickerFilterDlg::ShowPickedColour()
{
    if (static_cast<int>(toolStrip.images.size()) <= kPickerCell)
        return;
    if (TintPickerIcon(toolStrip.images[kPickerCell], colour, pickerIcon_))
        pickerPanel.SetItemImage(pickerItem, pickerIcon_);
    else
        pickerPanel.SetItemImage(pickerItem, toolStrip.images[kPickerCell]);
    pickerPanel.dirty = 1;
}

void CPickerFilterDlg::SetPicking(bool on)
{
    picking = on ? 1 : 0;
    pickerPanel.SetItemChecked(pickerItem, on);
    if (on) {
        rememberedViewMode = viewMode;
        SetViewMode(kViewBefore);
        beforeView.pickMode = 1;
        beforeView.cursorId = IDC_CROSS;
    } else {
        beforeView.pickMode = 0;
        beforeView.cursorId = 0;
        SetViewMode(rememberedViewMode);
    }
}

bool CPickerFilterDlg::PickerMessage(SpriteMessage* message)
{
    if (message->message == SM_PANEL_CLICK && message->sender == &pickerPanel) {
        if (message->wparam == pickerItem)
            SetPicking(!picking);
        return true;
    }
    if (message->message == SM_PICVIEW_NOTIFY && message->wparam == kPicViewPicked && picking &&
        message->sender == &beforeView) {
        SetPicking(false);
        colour = PickAt(static_cast<int>(message->lparam & 0xFFFF), static_cast<int>(message->lparam >> 16));
        ShowPickedColour();
        dirty = 1;
        OnPicked();
        Recompute();
        return true;
    }
    return false;
}

// ---- Skin smoothing -----------------------------------------------------------------------------

CSkinCleanDlg::CSkinCleanDlg()
{
    block.size = sizeof(SkinCleanParams);
    colour = Bgra16Pixel{12000, 18000, 30000, 65535};
}

bool CSkinCleanDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog() || !SetUpFilterSliders(this, kSkinSliders))
        return false;
    if (!BindValue(1161, &noiseReductionMethod, kBindUnsigned) || !BindValue(1162, &fakeTexture, kBindUnsigned))
        return false;
    CSprite* place = GetControl(1121);
    if (!place)
        return false;
    const RECT r = place->rect.Load();
    const int side = r.bottom - r.top;
    if (!CreatePicker(kSkinPickerItem, RECT{0, 0, side, side}, 2))
        return false;
    UpdateData(false);
    Recompute();
    return true;
}

Bgra16Pixel CSkinCleanDlg::PickAt(int x, int y)
{
    return SampleDiscColor(savedCopy, x, y, 5);
}

void CSkinCleanDlg::OnPicked() {}

bool CSkinCleanDlg::Compute()
{
    if (!UpdateData(true))
        return false;
    block.radius = FilterSliderField(this, 1130);
    block.amount = FilterSliderField(this, 1118);
    block.moreLight = FilterSliderField(this, 1158);
    block.morePink = FilterSliderField(this, 1157);
    block.useNoiseReduction = static_cast<int32_t>(noiseReductionMethod);
    block.fakeTexture = static_cast<int32_t>(fakeTexture);
    block.skinColour = colour;
    return StartRun(&algorithm, savedCopy, liveImage, &block, 0);
}

int64_t CSkinCleanDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (PickerMessage(message))
        return 0;
    if (message->message == SM_CHECK_CHANGED && (message->wparam == 1161 || message->wparam == 1162)) {
        Recompute();
        return 0;
    }
    if (message->message == SM_SLIDER_CHANGED) {
        Recompute();
        return 0;
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CSkinCleanDlg::Apply()
{
    CFilterDialog::Apply();
    // The applied picture is smoothed again from neutral tone settings.
    const struct {
        int id, value;
    } resets[] = {{1157, 0}, {1158, 0}, {1118, 50}};
    for (const auto& reset : resets)
        if (CSliderSprite* slider = DialogSlider(this, reset.id)) {
            slider->SetValue(reset.value, true);
            slider->UpdateValueText();
            slider->dirty = 1;
        }
}

void CSkinCleanDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (endCode == 1) {
        AddHistory(kSkinCleanStep, block);
    }
}

// ---- Purple fringe ------------------------------------------------------------------------------

CPurpleFringeDlg::CPurpleFringeDlg()
{
    block.size = sizeof(PurpleFringeParams);
    colour = Bgra16Pixel{40000, 0, 20000, 65535};
}

bool CPurpleFringeDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog() || !SetUpFilterSliders(this, kFringeSliders))
        return false;
    if (!CreatePicker(kFringePickerItem, RECT{0, 0, 40, 40}, 1))
        return false;
    ShowMode();
    Recompute();
    return true;
}

void CPurpleFringeDlg::ShowMode()
{
    ShowChecked(this, 1150, mode == 0);
    ShowChecked(this, 1151, mode == 1);
    EnableControl(this, 1170, mode == 1);
    EnableControl(this, 1171, mode == 1);
    pickerPanel.EnableItem(kFringePickerItem, mode == 0);
    ShowPickedColour();
}

// The colour of exactly the clicked pixel: fringes are a pixel or two wide, and a mean over a disc
// would mix in the colours beside them.
Bgra16Pixel CPurpleFringeDlg::PickAt(int x, int y)
{
    return SampleDiscColor(savedCopy, x, y, 0);
}

void CPurpleFringeDlg::OnPicked()
{
    ShowMode();
}

bool CPurpleFringeDlg::Compute()
{
    block.fringeMode = mode;
    block.redScale = FilterSliderField(this, 1170);
    block.blueScale = FilterSliderField(this, 1171);
    block.fringeColour[0] = colour.b;
    block.fringeColour[1] = colour.g;
    block.fringeColour[2] = colour.r;
    block.fringeColour[3] = colour.a;
    return StartRun(&algorithm, savedCopy, liveImage, &block, 0);
}

int64_t CPurpleFringeDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (PickerMessage(message))
        return 0;
    if (message->message == SM_CHECK_CHANGED && (message->wparam == 1150 || message->wparam == 1151)) {
        mode = message->wparam == 1150 ? 0 : 1;
        ShowMode();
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

void CPurpleFringeDlg::OnOK()
{
    CFilterDialog::OnOK();
    if (endCode == 1) {
        AddHistory(kPurpleFringeStep, block);
    }
}

void RegisterRestoreDialogs(AppServices& services)
{
    services.RegisterEditorDialog(cmd::kEnhanceDynamic, [](EditorCommandContext&) {
        RunModalDialog<CEnhanceDynamicDlg>(kEnhanceDynamicTemplateId);
    });
    services.RegisterEditorDialog(cmd::kDefog, [](EditorCommandContext&) {
        RunModalDialog<CDefogDlg>(kDefogTemplateId);
    });
    services.RegisterEditorDialog(cmd::kDescreen, [](EditorCommandContext&) {
        RunModalDialog<CDescreenDlg>(kDescreenTemplateId);
    });
    services.RegisterEditorDialog(cmd::kNoiseReduction, [](EditorCommandContext&) {
        RunModalDialog<CNRDlg>(kNoiseReductionTemplateId);
    });
    services.RegisterEditorDialog(cmd::kSkinClean, [](EditorCommandContext&) {
        RunModalDialog<CSkinCleanDlg>(kSkinCleanTemplateId);
    });
    services.RegisterEditorDialog(cmd::kPurpleFringe, [](EditorCommandContext&) {
        RunModalDialog<CPurpleFringeDlg>(kPurpleFringeTemplateId);
    });
}
