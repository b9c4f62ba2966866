// Selection by colour range: the pixels of the current layer chosen by a band of hues, by tonal
// bands (highlights, midtones, shadows) and by edge strength, merged into the selection like a
// selection tool's shape. The tool is a command: activating it runs the dialog, which previews the
// mask and applies it on OK, and leaves no tool selected.
//
// Threads: UI thread; the computation runs synchronously under the busy indicator. The preview
// picture is written under the preview view's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "app/contracts/edit_tool.h"
#include "core/pixel_buffer.h"
#include "ui/dialog_sprite.h"
#include "ui/menu.h"
#include "ui/pic_view.h"
#include "ui/range_selector.h"

class COVDoc;
class COVLayer;

constexpr int kColourRangeTemplate = 137;
constexpr int kRangeAllRadio = 1034;
constexpr int kRangeSelectedRadio = 1035;
constexpr int kRangeHueCheck = 1036;
constexpr int kRangeHighlightCheck = 1037;
constexpr int kRangeMidtoneCheck = 1038;
constexpr int kRangeShadowCheck = 1039;
constexpr int kRangeReplaceRadio = 1040;
constexpr int kRangeAddRadio = 1041;
constexpr int kRangeSubtractRadio = 1042;
constexpr int kRangeEdgeCheck = 1043;
constexpr int kRangePresetButton = 1044;
constexpr int kRangeMaskStyleRadio = 1046;
constexpr int kRangeTransparentStyleRadio = 1047;
constexpr int kRangePreviewButton = 1048;
constexpr int kRangeBarId = 9999;
constexpr int kRangePresetMenuId = 9998;
constexpr int kRangePreviewViewId = 9997;
constexpr int kRangeTickFrames = 20;

// Preview styles.
constexpr int kRangePreviewMask = 1;
constexpr int kRangePreviewTransparent = 2;

// Tonal thresholds: the 16-bit linear values of the sRGB levels 64, 100, 160 and 192.
constexpr int kRangeT64 = 3334;
constexpr int kRangeT100 = 8283;
constexpr int kRangeT160 = 22840;
constexpr int kRangeT192 = 34244;

// What the mask is made of: the criteria, and the hue band as the range bar holds it (corners
// c0 <= c1 <= c2 <= c3 and the offset, all 0..65535).
struct ColourRangeCriteria {
    int32_t useHue = 0;
    int32_t useHighlight = 0;
    int32_t useMidtone = 0;
    int32_t useShadow = 0;
    int32_t useEdge = 0;
    int32_t corners[4] = {35000, 39000, 43000, 46000};
    int32_t offset = 0;
};

// A hue preset of the menu: command id 1..7, its menu letter and text key, the band, and whether
// it checks "Midtone" too.
struct ColourRangePreset {
    int id;
    const char16_t* letter;
    const char16_t* textKey;
    int32_t corners[4];
    int32_t offset;
    bool midtone;
};
extern const ColourRangePreset kColourRangePresets[7];

// Hue weights of the band for every hue index i, taken at (i + offset) mod 65536: 0 below c0,
// rising to 255 from c0 to c1, 255 up to c2, falling to 1 before c3, 0 from c3.
void BuildHueWeightTable(const int32_t corners[4], int32_t offset, uint8_t table[65536]);

// The per-pixel score of one 16-bit pixel for the criteria (not the edge strength), with the hue
// weight table of the band. 0..255.
uint8_t ColourRangeValue(const Bgra16Pixel& pixel, const ColourRangeCriteria& criteria, const uint8_t* hueWeights);

// The mask at the document's size: the current layer's pixels scored, 0 wherever the layer does
// not cover the document, then scaled by the edge strength when that is asked for. False without a
// current layer or when the mask cannot be allocated.
bool ComputeColourRangeMask(const COVDoc& doc, const ColourRangeCriteria& criteria, PixelBuffer* out);

// Scales the mask by the edge strength of the layer's 8-bit luma at each document pixel it covers;
// the one-pixel border of the covered box becomes 0. A box of two pixels or less in either
// direction leaves the mask as it is.
void ApplyEdgeStrength(PixelBuffer* mask, const PixelBuffer* layerPixels, POINT layerOffset);

// Where the dialog works: the active editor page's document, and how the previous selection is
// kept as a named mask. The dialog asks the services' colourRangeTarget; tests answer with their
// own document.
struct ColourRangeTarget {
    COVDoc* doc = nullptr;
    std::function<bool(const char16_t* name)> storeMask;
};
// The program's target: the main window's current editor page and its masks panel; empty without
// a main window or an editor page.
ColourRangeTarget ActiveEditPageTarget();

class CSelColorDlg : public CDialogSprite {
public:
    CSelColorDlg();
    ~CSelColorDlg() override;

    bool OnInitDialog() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnCommand(int id, int64_t wparam, int64_t lparam) override;
    void OnOK() override;

    ColourRangeCriteria Criteria() const;
    bool ComputeRangeMask(PixelBuffer* out);
    void RefreshPreview();
    bool RenderPreview(const PixelBuffer* mask);
    void ShowPresetMenu();
    void ApplyPreset(int id);
    void UpdateControls();

    // The menu of hue presets and the hue band, for tests that use them as the user would.
    CSMenu& PresetMenu() { return presetMenu; }
    CRangeSelector& RangeBar() { return rangeBar; }
    // A preview is due at the next tick; previews computed so far.
    bool PreviewPending() const { return previewPending != 0; }
    int PreviewsRendered() const { return previewsRendered; }
    // The last preview picture (null before the first).
    const PixelBuffer* PreviewImage() const { return previewImage.get(); }
    // Where the dialog works; set before Create.
    const ColourRangeTarget& Target() const { return target; }
    void SetTarget(ColourRangeTarget newTarget) { target = std::move(newTarget); }

private:
    ColourRangeTarget target;
    int32_t fromAll = 1;
    int32_t combineMode = 0;
    int32_t useHue = 0;
    int32_t useHighlight = 0;
    int32_t useMidtone = 0;
    int32_t useShadow = 0;
    int32_t useEdge = 0;
    CRangeSelector rangeBar;
    CSMenu presetMenu;
    ScopedPixelBuffer previewImage;
    CSPicView previewView;
    int32_t previewStyle = kRangePreviewTransparent;
    int32_t previewPending = 0;
    int32_t previewShown = 0;
    int previewsRendered = 0;

    void SetCheck(int id, int32_t* field, bool on);
};

class CColorRangeTool : public CTool {
public:
    // Runs the dialog on the active editor page's document; always 0, so that no tool stays.
    int Activate() override;
};

CColorRangeTool& ColorRangeTool();
