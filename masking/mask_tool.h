// The cut-out editor's own tool family, driven by the mask view: the protocol (CMaskTool), the
// brush base (CMaskPaintTool: tip, stroke coverage plane, snapshot, undo entries) and the plain
// mask brush (CMaskFreePaint), which paints the mask in or out and can bring back the untouched
// colours of what it paints in.
//
// Threads: UI thread, except Draw (the overlay's drawing on the render thread, under the
// overlay's lock). Strokes write the working image under the workspace's image lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "app/contracts/cutout_pages.h"
#include "core/pixel_buffer.h"
#include "formats/image_list.h"
#include "tools/paint_brush.h"
#include "ui/overlay.h"
#include "ui/panel.h"

class CMaskView;
class MaskUndoLog;
struct SpriteMessage;

// Button kinds of a tool.
constexpr int kMaskToolButtonNone = 0;
constexpr int kMaskToolButtonSprite = 1;
constexpr int kMaskToolButtonPanelItem = 2;
constexpr int kMaskToolNameCapacity = 256;
constexpr int kMaskBrushItemId = 30001;
constexpr int kMaskRestoreColourItemId = 30002;
constexpr int kMaskOptionsPanelIdBase = 30000;
// Cursor resources of the mask brush and the key-colour picker. The cut-out editor numbers its
// cursors on its own (194 is also the editor's "add to selection" cursor), so in the one
// process-wide cursor table they live in a range of their own.
constexpr int kCutoutCursorBase = 10000;
constexpr int kCursorMaskPaintIn = kCutoutCursorBase + 194;
constexpr int kCursorMaskPaintOut = kCutoutCursorBase + 195;
constexpr int kCursorMaskPicker = kCutoutCursorBase + 196;
// Registers the three cursors above (once).
void RegisterMaskCursors();

class CMaskTool : public ISOverlayDraw {
public:
    CMaskTool() = default;
    ~CMaskTool() override = default;
    CMaskTool(const CMaskTool&) = delete;
    CMaskTool& operator=(const CMaskTool&) = delete;

    // Points are in the view's image-area coordinates; each returns true when it took the event.
    void Draw(PixelBuffer* overlay, DWORD now) override {}
    virtual bool OnMouseDown(bool left, POINT point, UINT flags) { return false; }
    virtual bool OnMouseUp(bool left, POINT point, UINT flags) { return false; }
    virtual bool OnDoubleClick(bool left, POINT point, UINT flags) { return false; }
    virtual bool OnMouseMove(bool leftDown, POINT last, POINT point) { return false; }
    virtual bool OnModifierKey(UINT key) { return false; }
    virtual bool OnChar(UINT character) { return false; }
    // Called when the tool becomes the page's tool (view and workspace set); false refuses.
    virtual bool Activate() { return true; }
    virtual bool OnOptionsMessage(SpriteMessage* message) { return false; }
    // Stores the id, a copy of the icon and the name (the status-line text).
    virtual bool Create(int toolId, const PixelBuffer* toolIcon, const char16_t* toolName);
    virtual void Deactivate(CMaskTool* next) {}
    virtual void OnCaptureLost() {}

    std::atomic<int32_t> capturing{0};
    MaskWorkspace* workspace = nullptr;
    CMaskView* view = nullptr;
    int id = 0;
    ScopedPixelBuffer icon;
    char16_t name[kMaskToolNameCapacity] = {};
    // The tool's button: a panel item (kind 2) or a button sprite (kind 1).
    CSprite* button = nullptr;
    int buttonKind = kMaskToolButtonNone;
    // Shown at the top of the view while the tool is active; null for none.
    CPanelSprite* optionsPanel = nullptr;
};

// The brushes' base. Holds the settings name under which it keeps size, opacity and softness.
class CMaskPaintTool : public CMaskTool {
public:
    CMaskPaintTool();
    ~CMaskPaintTool() override;

    void Draw(PixelBuffer* overlay, DWORD now) override;
    bool OnMouseDown(bool left, POINT point, UINT flags) override;
    bool OnMouseUp(bool left, POINT point, UINT flags) override;
    bool OnMouseMove(bool leftDown, POINT last, POINT point) override;
    bool OnChar(UINT character) override;
    bool Activate() override;
    bool OnOptionsMessage(SpriteMessage* message) override;
    bool Create(int toolId, const PixelBuffer* toolIcon, const char16_t* toolName) override;
    void Deactivate(CMaskTool* next) override;
    void OnCaptureLost() override;

    // Recomputes the working image over rect (image pixels, right and bottom exclusive) from the
    // snapshot and the stroke plane.
    virtual void ApplyStroke(const RECT& rect) = 0;
    virtual void OnStrokeEnd() {}
    virtual void UpdateCursor();

    // Stroke steps, public for tests and the benchmark (points in image pixels).
    bool BeginStroke();
    void StrokeSegment(POINT a, POINT b);
    void EndStroke();
    // One brush size step on the current image.
    void ChangeSize(bool enlarge);
    // Range-checks the brush settings and builds the tip; false when memory runs out.
    bool RebuildTip();

    PaintBrush brush;
    char16_t settingsName[32] = {};
    CPanelSprite panel;
    ScopedPixelBuffer cursorImage;
    double cursorScale = -1;
    POINT lastPoint{-1, -1};
    std::atomic<int32_t> stroking{0};
    ScopedPixelBuffer strokePlane;
    ScopedPixelBuffer snapshot;
    RECT dirtyRect{0, 0, 0, 0};
    RECT applyRect{0, 0, 0, 0};
    int painted = 0;
    int recordsUndo = 1;
    MaskUndoLog* undoLog = nullptr;

protected:
    void RefreshBrushIcon();
    // Under the overlay's lock (the render thread draws the footprint from these).
    void BuildCursorImage();
    void TipChanged();
    void SetLastPoint(POINT point);
    ScopedPixelBuffer cursorTip_;
};

// The mask brush: paints the mask in (Shift held: out), optionally restoring colours.
class CMaskFreePaint : public CMaskPaintTool {
public:
    CMaskFreePaint();
    ~CMaskFreePaint() override;

    bool Activate() override;
    bool Create(int toolId, const PixelBuffer* toolIcon, const char16_t* toolName) override;
    bool OnModifierKey(UINT key) override;
    bool OnOptionsMessage(SpriteMessage* message) override;
    void ApplyStroke(const RECT& rect) override;
    void UpdateCursor() override;

    int paintIn = 1;
    int restoreColour = 1;

private:
    void ShowRestoreState();
    ImageList checkImages_;
};

// Size step of the mask brushes: down to max(1, 2 size / 3); up to min(limit, (4 size + 2) / 3)
// with limit = min(512, max(min(w, h) / 8, max(w, h) / 20)).
int MaskBrushSizeStep(int size, bool enlarge, int width, int height);
