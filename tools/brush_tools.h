// The painting tools: a shared base that turns mouse strokes into a coverage plane of the document's
// size (with the brush, its options panel, its dialog, its stored settings and its cursor), and the
// clone, free-paint, red-eye and repair brushes that apply that coverage to the layer that was
// current when the tool was chosen.
//
// Undo: every stroke is one rectangle step of the painted layer (red eye and repair: after their
// run completed). Once a stroke used the wide-brush path, leaving the tool folds everything painted
// since it was chosen into one whole-layer step.
//
// Threads: UI thread only; Draw runs under the overlay's lock on the render thread and reads the
// cursor picture under the tool's own lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "app/contracts/edit_tool.h"
#include "core/pixel_buffer.h"
#include "tools/paint_brush.h"
#include "ui/panel.h"

class COVDoc;
class COVLayer;

// Panel item of the brush picture (opens the brush dialog) and the free-paint colour swatch.
constexpr int kBrushPanelItemId = 30001;
constexpr int kPaintColourItemId = 30010;
constexpr int kBrushPanelIdBase = 30000;  // plus the tool id: the sprite id of a brush's panel

// Tool ids of the four brushes.
constexpr int kRepairToolId = 8;
constexpr int kRedeyeToolId = 9;
constexpr int kFreePaintToolId = 16;
constexpr int kCameraToolId = 17;

// Settings section of the brush values ("PaintSize_<name>", "PaintOpacity_<name>", "PaintSoft_<name>").
inline constexpr const char* kPaintSettingsSection = "PaintSettings";

class CPaintTool : public CTool {
public:
    explicit CPaintTool(const char16_t* brushName);
    ~CPaintTool() override;

    // Stores id, icon and tip and builds the options panel with the brush item. 0 when the icon
    // has no pixels or the panel cannot be built.
    int Create(int id, const PixelBuffer* icon, const char16_t* tip) override;
    // Refuses a hidden current layer ("paintinvisible") or a coverage plane that cannot be made.
    int Activate() override;
    void Deactivate() override;
    int OnMouseDown(int left, POINT p, UINT flags) override;
    int OnMouseUp(int left, POINT p, UINT flags) override;
    int OnMouseMove(int leftHeld, POINT last, POINT now) override;
    int OnKey(UINT key, int press, UINT flags) override;
    void OnCaptureLost(int) override;
    int OnMessage(SpriteMessage* message) override;
    void Draw(PixelBuffer* overlay, DWORD now) override;

    // Applies the coverage of the last stroke step, finishes a stroke, records the whole-layer step.
    virtual void Dab() = 0;
    virtual void EndStroke() = 0;
    virtual void RecordLayerStep() = 0;

    // The undo steps the brushes record, labelled with the text of labelKey: the last stroke's
    // rectangle of the target layer (nothing for an empty stroke), or the whole layer.
    void RecordStrokeRect(const char16_t* labelKey);
    void RecordWholeLayer(const char16_t* labelKey);
    // Puts the target layer back as the stroke found it (before); false when it no longer fits.
    bool PutStrokeBack();

    // One size step (the keys + and -); rebuilds the mask, preview, panel icon and cursor.
    void ChangeSize(bool enlarge);
    void ShowBrushDialog();
    bool BeginStroke();
    // Extends the stroke's coverage along the segment a-b (image pixels) and dabs.
    void StrokeTo(POINT a, POINT b);
    // The cursor picture for the view's current zoom.
    void BuildCursor(double zoom);

    // The document, and the layer whose pixels are target (null when it has gone).
    COVDoc* Document() const;
    COVLayer* TargetLayer() const;
    // The stroke rectangle in the layer's pixels, clipped to the layer.
    RECT StrokeRectInLayer(const COVLayer* layer) const;
    // The dab rectangle widened by half the mask on every side, clipped to the coverage plane.
    RECT DabRegion() const;

    const PaintBrush& Brush() const { return brush; }
    // A stroke of this activation used a brush of kWideBrushSide or more (its step is recorded
    // for the whole layer).
    bool WideBrushUsed() const { return wideBrushUsed != 0; }
    // The pixels the strokes paint (the current layer's when the tool was activated), or null.
    PixelBuffer* Target() const { return target; }

protected:
    CPanelSprite panel;
    PaintBrush brush;
    char16_t brushName[32] = {};
    PixelBuffer* target = nullptr;
    PixelBuffer cursorImage{};
    double cursorZoom = -1;
    POINT lastPoint{-1, -1};
    int32_t stroking = 0;
    PixelBuffer before{};
    PixelBuffer coverage{};
    RECT dabRect{0, 0, 0, 0};
    RECT strokeRect{0, 0, 0, 0};
    int32_t historyIndexAtActivation = -1;
    int32_t layerIndexAtActivation = -1;
    int32_t wideBrushUsed = 0;
    int32_t active = 0;

    // Marks the view's overlay for redrawing.
    void RedrawOverlay();
    void SetMarkedDirty();
    void RefreshPanelIcon();
    // Reads and writes the three brush values under brushName.
    void ReadBrushSettings();
    void WriteBrushSettings() const;
    // The green tint that marks the area of a red-eye or repair stroke, over a region of the document.
    void TintMarked(const RECT& region);
    void ReleaseCapture();

    std::mutex cursorLock_;
};

class CCameraTool : public CPaintTool {
public:
    CCameraTool() : CPaintTool(u"CameraTool") {}
    int Activate() override;
    int OnMouseDown(int left, POINT p, UINT flags) override;
    int OnMouseMove(int leftHeld, POINT last, POINT now) override;
    void Draw(PixelBuffer* overlay, DWORD now) override;
    void Dab() override;
    void EndStroke() override;
    void RecordLayerStep() override;

    // The clone source in image pixels (-1, -1 until Ctrl+click sets it).
    POINT Source() const { return source; }

private:
    POINT offset{0, 0};
    POINT source{-1, -1};
    POINT pointer{0, 0};
};

class CFreePaintTool : public CPaintTool {
public:
    CFreePaintTool() : CPaintTool(u"FreePaintTool") {}
    ~CFreePaintTool() override { FreePixelBuffer(&swatch); }
    int Create(int id, const PixelBuffer* icon, const char16_t* tip) override;
    int Activate() override;
    void Deactivate() override;
    int OnMessage(SpriteMessage* message) override;
    void Dab() override;
    void EndStroke() override;
    void RecordLayerStep() override;
    // The 24 x 24 swatch of the colour on item 30010.
    void RefreshSwatch();

    // The paint colour; alpha 0 after the picker was cancelled.
    Bgra16Pixel Colour() const { return colour; }

private:
    Bgra16Pixel colour{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    PixelBuffer swatch{};
};

class CRedeyeTool : public CPaintTool {
public:
    CRedeyeTool() : CPaintTool(u"Redeye") {}
    void Dab() override;
    void EndStroke() override;
    void RecordLayerStep() override;
};

class CRepairTool : public CPaintTool {
public:
    CRepairTool() : CPaintTool(u"Repair") {}
    void OnCaptureLost(int reason) override;
    void Dab() override;
    void EndStroke() override;
    void RecordLayerStep() override;
};

// The program's four brush objects (live until exit; the tool set registers them).
CCameraTool& CameraTool();
CFreePaintTool& FreePaintTool();
CRedeyeTool& RedeyeTool();
CRepairTool& RepairTool();
