// The cut-out pages' parameter pages. The chroma-key page's: the key-colour picker, the hue spread
// around the key colour (CSChromeRange), feather, edge refinement and reflection removal, the
// mask-level curve, an apply button (the settings take effect only when it is pressed) and the
// batch button. The inside/outside page's: a panel with the region tools (polygons, seeds, three
// stroke brushes) and the region overlay switches, the mask-level curve and the create button.
//
// Both map every alpha of a finished run through their mask-level curve and show the mask's
// histogram behind the curve.
//
// Threads: UI thread; the render thread draws the controls under their sprite locks.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "dialogs/curve_box.h"
#include "formats/image_list.h"
#include "masking/cutout_page.h"
#include "masking/inout_tools.h"
#include "ui/button.h"
#include "ui/panel.h"
#include "ui/slider_sprite.h"
#include "ui/static_text.h"

struct AppServices;

// Chroma-key page ids.
constexpr int kBluePickerButtonId = 1;
constexpr int kBlueRangeId = 1001;
constexpr int kBlueFeatherId = 1002;
constexpr int kBlueEdgeId = 1004;
constexpr int kBlueReflectionId = 1005;
constexpr int kMaskLevelCurveId = 1007;
constexpr int kBlueBatchButtonId = 1009;
constexpr int kBlueApplyButtonId = 1010;
// Inside/outside page ids (panel items and the create button).
constexpr int kInOutPanelId = 1;
constexpr int kInOutInsideLabel = 1000;
constexpr int kInOutOutsideLabel = 1001;
constexpr int kInOutInsidePolygon = 1012;
constexpr int kInOutInsideFill = 1013;
constexpr int kInOutShowInside = 1015;
constexpr int kInOutInsideStroke = 1016;
constexpr int kInOutOutsidePolygon = 1101;
constexpr int kInOutOutsideFill = 1103;
constexpr int kInOutShowOutside = 1105;
constexpr int kInOutOutsideStroke = 1106;
constexpr int kInOutMiddleStroke = 1117;
constexpr int kInOutStrokeHelp = 1121;
constexpr int kInOutCreateButtonId = 1200;
// Sent by the chroma range to its parent when a drag ended: wparam lower, lparam upper spread.
constexpr int32_t SM_CHROME_RANGE_CHANGED = 14;
// Posted by a parameter page to itself: hand the new mask preview to the curve box.
constexpr int32_t SM_MASK_LEVEL_PREVIEW = 10140;
constexpr int kMaskLevelPreviewSide = 512;
constexpr int kChromeSpreadMin = 500;
constexpr int kChromeSpreadMax = 10000;
constexpr int kChromeLowerStart = 5000;
constexpr int kChromeUpperStart = 3333;
// The range band's Gaussian uses this base, not e.
constexpr double kChromeBandBase = 2.7188282;
constexpr uint32_t kTintGreen = 0x00C000;  // 0xRRGGBB
constexpr uint32_t kTintBlue = 0x0000FF;
constexpr uint32_t kTintRed = 0xC00000;

// ---- Pure steps (shared with tests and the batch keying) --------------------------------------

std::vector<uint16_t> IdentityLevelTable();
// The 8-bit form of a 65536-entry curve: entry j is the high byte of table[257 j]; identity for a
// table of the wrong size.
std::array<uint8_t, 256> MaskLevelTable(const std::vector<uint16_t>& table);
// Every alpha of a 16-bit image through the table (nothing for a table of the wrong size).
void ApplyMaskLevelTable(PixelBuffer* working, const std::vector<uint16_t>& table);
// The mask preview's size: the longer side 512, the other in proportion, at least 1.
void MaskLevelPreviewSize(int width, int height, int* previewWidth, int* previewHeight);
// The preview of the mask: the image scaled to that size with every B, G, R set to its alpha.
bool BuildMaskLevelPreview(const PixelBuffer* working, PixelBuffer* preview);
// |B - Y| + |G - Y| + |R - Y| <= 999 with Y = (6 G + 3 R + B) / 10.
bool IsGreyKeyColour(const Bgra16Pixel& colour);
// A handle dragged to x in a range widget centred at c: |x - c| * 10000 / c within 500..10000.
int ChromeSpreadAt(int x, int centre);
// The band's weight at x in -1..1: base^(-x^2 / (2 sigma^2)) scaled to 0..65535, with sigma the
// lower spread / 10000 left of the centre and the upper one right of it.
int ChromeBandWeight(double x, int lowerSpread, int upperSpread);
// A copy of a Bgra8 icon whose bottom-right 5 x 5 pixels (not the first or last column) move
// towards colour (0xRRGGBB) by their alpha, a fully transparent pixel counting as opaque.
bool TintIconCorner(const PixelBuffer* icon, uint32_t colour, PixelBuffer* out);

// ---- Key-colour picker -----------------------------------------------------------------------

// A left press inside the picture posts the image point to the page (message 10133).
class CColorPicker : public CMaskTool {
public:
    bool OnMouseDown(bool left, POINT point, UINT flags) override;
    bool OnMouseMove(bool leftDown, POINT last, POINT point) override;
    void Deactivate(CMaskTool* next) override;

    CCutoutPage* page = nullptr;
    int rememberedMode = 1;
};

// ---- Hue spread ------------------------------------------------------------------------------

class CSChromeRange : public CMessageSprite {
public:
    CSChromeRange();
    ~CSChromeRange() override;

    bool OnCreate() override;
    bool Draw(DWORD now) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    void OnCaptureLost(int) override;
    bool OnSetCursor(POINT point) override;
    bool CanFocus() override { return false; }

    // Sets the key (its colour and HSL hue) and redraws.
    void SetKey(const Bgra16Pixel& colour, uint16_t hue);
    bool Grey() const { return IsGreyKeyColour(keyColour); }
    // The handle under a point: 0 lower, 1 upper, -1 none.
    int HandleAt(POINT point);

    Bgra16Pixel keyColour{0, 0, 0, 0};
    uint16_t keyHue = 0;
    std::atomic<int32_t> lowerSpread{kChromeLowerStart};
    std::atomic<int32_t> upperSpread{kChromeUpperStart};
    int dragging = 0;
    int handle = -1;
    RECT handleRects[2]{};

private:
    void DrawBand();
    ScopedPixelBuffer handleImage_;
};

// ---- Mask-level curve ------------------------------------------------------------------------

// The curve box with its identity start and the mask preview behind it.
class CMaskLevelBox : public CCurveBox {
public:
    bool Make(CSprite* parent, const RECT& place);
    // Builds the preview into pending (no sprite lock: the caller may hold the image lock).
    void PreparePreview(const PixelBuffer* working);
    // Hands a prepared preview to the box and builds its histograms.
    void TakePreview();

    ScopedPixelBuffer preview;
    ScopedPixelBuffer pending;
    bool pendingReady = false;
};

// ---- Chroma key ------------------------------------------------------------------------------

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

// ---- Inside/outside --------------------------------------------------------------------------

// The inside/outside page's polygon tool for a region plane (0 inside, 1 outside), which tells the
// page when it changed a plane, comes from the services' inOutPolygonToolMaker; while it is empty
// the two polygon items stay greyed.

class CInOutParamPage : public CInOutParamPageBase {
public:
    explicit CInOutParamPage(CInOutMaskPage* page);
    ~CInOutParamPage() override;

    bool OnCreate() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void ApplyMaskLevel(PixelBuffer* working) override;
    void OnRunDone(bool success) override;
    void OnPlanesChanged() override { UpdateButtons(); }
    // Buttons from the region planes and the overlay switches.
    void UpdateButtons();
    // What a panel item does (the panel's click).
    void OnItem(int id);

    CInOutMaskPage* Owner() const { return static_cast<CInOutMaskPage*>(owner); }

    ImageList strip;
    CPanelSprite panel;
    std::unique_ptr<CMaskTool> insidePolygon, outsidePolygon;
    CInjectTool insideFill, outsideFill;
    CStrokeTool insideStroke, middleStroke, outsideStroke;
    CSStaticText levelText;
    CMaskLevelBox curve;
    CSButton createButton;

private:
    void SwitchesChanged();
    bool AddTool(CMaskTool* tool, int id, int cell, uint32_t corner, const char16_t* key, const RECT& rect);
    std::vector<std::unique_ptr<ScopedPixelBuffer>> icons_;
};

// Fills the services' parameter page makers with this library's pages, unless one is set already.
void InstallParamPages(AppServices& services);
