// The chroma-key page's parameter page: the key-colour picker, the hue spread around the key colour
// (CSChromeRange), feather, edge refinement and reflection removal, the mask-level curve, an apply
// button (the settings take effect only when it is pressed) and the batch button.
//
// Threads: UI thread; the render thread draws the controls under their sprite locks.
#pragma once

#include "formats/image_list.h"
#include "masking/chrome_range.h"
#include "masking/cutout_page.h"
#include "masking/key_colour_picker.h"
#include "masking/mask_level_box.h"
#include "ui/button.h"
#include "ui/slider_sprite.h"
#include "ui/static_text.h"

// Chroma-key page ids.
constexpr int kBluePickerButtonId = 1;
constexpr int kBlueRangeId = 1001;
constexpr int kBlueFeatherId = 1002;
constexpr int kBlueEdgeId = 1004;
constexpr int kBlueReflectionId = 1005;
constexpr int kBlueBatchButtonId = 1009;
constexpr int kBlueApplyButtonId = 1010;

class CBlueMaskParamPage : public CBlueMaskParamPageBase {
public:
    explicit CBlueMaskParamPage(CBlueMaskPage* page);
    ~CBlueMaskParamPage() override;

    bool OnCreate() override;
    bool Draw(DWORD now) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    ChromaKeySettings Settings() override;
    void SetKeyColour(const Bgra16Pixel& colour, const Bgra16Pixel& hsl) override;
    // After the page's own run: maps the alphas and shows the new mask behind the curve.
    void ApplyMaskLevel(PixelBuffer* working) override;
    void OnRunDone(bool success) override;
    // The batch button is usable after a successful key run while the batch keying is installed.
    void UpdateBatchButton();

    CBlueMaskPage* Owner() const { return static_cast<CBlueMaskPage*>(owner); }

    // The page's controls, for tests that use them as the user would.
    CSButton& PickerButton() { return pickerButton; }
    CColorPicker& Picker() { return picker; }
    CSChromeRange& Range() { return range; }
    CSliderSprite& FeatherSlider() { return featherSlider; }
    CSliderSprite& EdgeSlider() { return edgeSlider; }
    CMaskLevelBox& Curve() { return curve; }
    CSButton& ApplyButton() { return applyButton; }
    CSButton& BatchButton() { return batchButton; }

private:
    CSButton pickerButton;
    CColorPicker picker;
    CSStaticText sensitiveText;
    CSChromeRange range;
    CSStaticText featherText, edgeText, reflectionText, levelText;
    CSliderSprite featherSlider, edgeSlider, reflectionSlider;
    CMaskLevelBox curve;
    CSButton applyButton;
    CSButton batchButton;
    ImageList strip;
    int keyRunDone = 0;
    int rememberedMode = 1;
};
