#include "masking/blue_mask_param_page.h"

#include <algorithm>
#include <cstring>

#include "app/contracts/services.h"
#include "masking/mask_common.h"
#include "masking/mask_view.h"
#include "masking/param_pages.h"
#include "ui/render_window.h"
#include "ui/settings_store.h"
#include "ui/sprite_message.h"

namespace {

constexpr int kBlueHistoryCell = 28;
constexpr int kBlueBatchCell = 2;
constexpr int kBlueApplyCell = 8;
// A curve change that is not a drag's end (a point deleted).
constexpr int32_t kBlueCurveEditMessage = 100;

bool AddBlueSlider(CSprite* parent, CSliderSprite* slider, int id, const RECT& rect, int maximum, int value,
               const char16_t* unitKey)
{
    if (!slider->Create(parent, nullptr, id, &rect, 2))
        return false;
    const std::u16string unit = unitKey ? MaskText(unitKey) : std::u16string();
    slider->SetRange(0, maximum, std::clamp(value, 0, maximum), 1, unit.c_str());
    parent->AddChild(slider);
    return true;
}

}  // namespace

CBlueMaskParamPage::CBlueMaskParamPage(CBlueMaskPage* page) : CBlueMaskParamPageBase(MaskText(u"masksettings").c_str())
{
    owner = page;
    picker.SetPage(page);
}

CBlueMaskParamPage::~CBlueMaskParamPage()
{
    if (owner)
        owner->UnregisterTool(&picker);
    CSTabPage::ReleaseBuffers(true);
    ClearImageList(&strip);
}

bool CBlueMaskParamPage::OnCreate()
{
    if (!owner || !CSTabPage::OnCreate())
        return false;
    if (strip.images.empty()) {
        if (!LoadMaskStrip(&strip, u"history.png", kBlueHistoryCell))
            return false;
        ImageList inout;
        if (!LoadMaskStrip(&inout, u"inouttool.png", kInOutToolCell))
            return false;
        for (const PixelBuffer* image : inout.images)
            if (!AppendImageCopy(&strip, image))
                return false;
    }
    const RECT pickerRect{5, 10, 45, 50};
    if (!pickerButton.Create(this, nullptr, kBluePickerButtonId, &pickerRect, 1, u"", u"picker.png", 0))
        return false;
    CopyTextTruncated(pickerButton.tip, kButtonTipCapacity, MaskText(u"backgroundpicker"));
    AddChild(&pickerButton);
    if (!AddParamText(this, &sensitiveText, {60, 8, 235, 24}, u"maskSensitive"))
        return false;
    const RECT rangeRect{60, 27, 235, 52};
    if (!range.Create(this, nullptr, kBlueRangeId, &rangeRect, 2))
        return false;
    AddChild(&range);
    const ChromaKeyParams& block = Owner()->KeyParams();
    if (!AddParamText(this, &featherText, {10, 60, 250, 75}, u"maskFeather") ||
        !AddBlueSlider(this, &featherSlider, kBlueFeatherId, {30, 75, 235, 95}, 8, block.featherRadius, u"dlgpx") ||
        !AddParamText(this, &edgeText, {10, 95, 250, 110}, u"maskEdgerefine") ||
        !AddBlueSlider(this, &edgeSlider, kBlueEdgeId, {30, 110, 235, 130}, 8, block.edgeRadius, u"dlgpx") ||
        !AddParamText(this, &reflectionText, {10, 130, 250, 145}, u"maskRemovereflection") ||
        !AddBlueSlider(this, &reflectionSlider, kBlueReflectionId, {30, 145, 235, 165}, 100, block.reflectionRemoval,
                   nullptr) ||
        !AddParamText(this, &levelText, {10, 165, 235, 180}, u"maskMasklevel"))
        return false;
    if (!curve.Make(this, {35, 180, 186, 330}))
        return false;
    const std::u16string apply = MaskText(u"maskinoutapply");
    const RECT applyRect{10, 340, 195, 380};
    if (!applyButton.Create(this, nullptr, kBlueApplyButtonId, &applyRect, 1, apply.c_str(), nullptr, 0))
        return false;
    SetParamButtonImage(&applyButton, ParamStripCell(strip, kBlueApplyCell));
    EnableParamButton(&applyButton, false);
    AddChild(&applyButton);
    const RECT batchRect{200, 345, 230, 375};
    if (!batchButton.Create(this, nullptr, kBlueBatchButtonId, &batchRect, 1, u"", nullptr, 0))
        return false;
    SetParamButtonImage(&batchButton, ParamStripCell(strip, kBlueBatchCell));
    CopyTextTruncated(batchButton.tip, kButtonTipCapacity, MaskText(u"batchChromakey"));
    AddChild(&batchButton);
    UpdateBatchButton();

    const std::u16string name = MaskText(u"backgroundpicker");
    picker.Create(kBluePickerButtonId, nullptr, name.c_str());
    picker.SetButton(&pickerButton, kMaskToolButtonSprite);
    owner->RegisterTool(&picker);
    return true;
}

bool CBlueMaskParamPage::Draw(DWORD)
{
    if (!backBuffer.data || !dirty.load())
        return false;
    std::memset(backBuffer.data, 0, static_cast<size_t>(backBuffer.byteCount));
    for (int y = 8; y <= 52 && y < backBuffer.height; ++y) {
        if (backBuffer.width <= 52)
            break;
        uint8_t* p = Bgra8PixelAddress(&backBuffer, 52, y);
        p[0] = p[1] = p[2] = 128;
        p[3] = 255;
    }
    dirty = 0;
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

void CBlueMaskParamPage::UpdateBatchButton()
{
    EnableParamButton(&batchButton, keyRunDone && static_cast<bool>(Services().batchChromakey));
}

ChromaKeySettings CBlueMaskParamPage::Settings()
{
    ChromaKeySettings s;
    s.lowerSpread = range.LowerSpread();
    s.upperSpread = range.UpperSpread();
    s.feather = featherSlider.Value() / std::max(1, featherSlider.divisor.load());
    s.edgeRefinement = edgeSlider.Value() / std::max(1, edgeSlider.divisor.load());
    s.reflectionRemoval = reflectionSlider.Value() / std::max(1, reflectionSlider.divisor.load());
    return s;
}

void CBlueMaskParamPage::SetKeyColour(const Bgra16Pixel& colour, const Bgra16Pixel& hsl)
{
    // RgbToHsl16 puts the hue in the red slot.
    range.SetKey(colour, hsl.r);
}

void CBlueMaskParamPage::ApplyMaskLevel(PixelBuffer* working)
{
    // Called under the image lock: the preview is handed to the curve box later, on this thread,
    // so that no sprite lock is taken inside the image lock.
    curve.PreparePreview(working);
    ApplyMaskLevelTable(working, curve.Table());
    PostSpriteMessage(this, SM_MASK_LEVEL_PREVIEW, 0, 0, this);
}

void CBlueMaskParamPage::OnRunDone(bool success)
{
    if (!success)
        return;
    keyRunDone = 1;
    UpdateBatchButton();
    EnableParamButton(&applyButton, false);
}

int64_t CBlueMaskParamPage::OnSpriteMessage(SpriteMessage* message)
{
    if (!message)
        return CSTabPage::OnSpriteMessage(message);
    if (message->message == SM_MASK_LEVEL_PREVIEW) {
        curve.TakePreview();
        return 0;
    }
    if (message->message == SM_BUTTON_CLICK && message->sender == &pickerButton) {
        if (owner->ActiveTool() == &picker) {
            owner->SetActiveTool(nullptr);
            return 0;
        }
        picker.RememberMode(owner->View().Mode());
        rememberedMode = picker.RememberedMode();
        if (owner->SetActiveTool(&picker))
            owner->View().SetMode(kMaskViewReference);
        return 0;
    }
    if (message->message == SM_BUTTON_CLICK && message->sender == &batchButton) {
        if (Services().batchChromakey && keyRunDone)
            Services().batchChromakey(Owner(), curve.Table());
        return 0;
    }
    if (message->message == SM_BUTTON_CLICK && message->sender == &applyButton) {
        EnableParamButton(&applyButton, false);
        owner->SetActiveTool(nullptr);
        owner->RequestRun();
        return 0;
    }
    if (message->message == SM_SLIDER_CHANGED || message->message == kBlueCurveEditMessage ||
        message->message == SM_CURVE_CHANGED) {
        // Settings wait for the apply button, which is of use once a key exists.
        if (!Owner()->Samples().empty())
            EnableParamButton(&applyButton, true);
    }
    return CSTabPage::OnSpriteMessage(message);
}
