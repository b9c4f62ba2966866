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

    // The page's workspace and view the tool works on (either may be null: a tool on a workspace
    // alone paints without a view).
    void Attach(MaskWorkspace* toolWorkspace, CMaskView* toolView)
    {
        workspace = toolWorkspace;
        view = toolView;
    }
    // The tool's button: a panel item (kMaskToolButtonPanelItem, checked by the tool's id) or a
    // button sprite (kMaskToolButtonSprite).
    void SetButton(CSprite* toolButton, int kind)
    {
        button = toolButton;
        buttonKind = kind;
    }
    MaskWorkspace* Workspace() const { return workspace; }
    CMaskView* View() const { return view; }
    int Id() const { return id; }
    // The status-line text, terminated.
    const char16_t* Name() const { return name; }
    CSprite* Button() const { return button; }
    int ButtonKind() const { return buttonKind; }
    // Shown at the top of the view while the tool is active; null for none.
    CPanelSprite* OptionsPanel() const { return optionsPanel; }
    // True while the tool holds the mouse.
    bool Capturing() const { return capturing.load() != 0; }

protected:
    // Set by the page (Attach, SetButton) and by Create; the derived tools read and keep them.
    std::atomic<int32_t> capturing{0};
    MaskWorkspace* workspace = nullptr;
    CMaskView* view = nullptr;
    int id = 0;
    ScopedPixelBuffer icon;
    char16_t name[kMaskToolNameCapacity] = {};
    CSprite* button = nullptr;
    int buttonKind = kMaskToolButtonNone;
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

    // The brush's size, opacity and softness and its tip.
    const PaintBrush& Brush() const { return brush; }
    // Takes new brush values; RebuildTip checks their ranges and builds the tip.
    void SetBrushValues(int32_t size, int32_t opacity, int32_t softness)
    {
        brush.size = size;
        brush.opacity = opacity;
        brush.softness = softness;
    }
    // The name the brush values are stored under in the settings ("PaintSize_<name>"; none: not
    // stored), cut to 31 units.
    void SetSettingsName(const char16_t* settings);
    // The options panel (brush button and the tool's own items).
    CPanelSprite& Panel() { return panel; }
    // The last pointer position in image pixels ({-1, -1}: none, no footprint drawn).
    POINT LastPoint() const { return lastPoint; }
    // True from a stroke's first press to its release.
    bool Stroking() const { return stroking.load() != 0; }
    // The image rectangle the current or last stroke changed (right and bottom exclusive).
    const RECT& DirtyRect() const { return dirtyRect; }
    // Whether a stroke is entered in the page's undo history (the stroke pages' own brushes are not).
    void SetRecordsUndo(bool records) { recordsUndo = records ? 1 : 0; }
    bool RecordsUndo() const { return recordsUndo != 0; }

protected:
    void RefreshBrushIcon();
    // Under the overlay's lock (the render thread draws the footprint from these).
    void BuildCursorImage();
    void TipChanged();
    void SetLastPoint(POINT point);
    ScopedPixelBuffer cursorTip_;

    // Read and changed by the derived brushes as they paint.
    PaintBrush brush;
    CPanelSprite panel;
    POINT lastPoint{-1, -1};
    std::atomic<int32_t> stroking{0};
    ScopedPixelBuffer strokePlane;
    ScopedPixelBuffer snapshot;
    RECT applyRect{0, 0, 0, 0};
    int recordsUndo = 1;

private:
    char16_t settingsName[32] = {};
    ScopedPixelBuffer cursorImage;
    double cursorScale = -1;
    RECT dirtyRect{0, 0, 0, 0};
    int painted = 0;
    MaskUndoLog* undoLog = nullptr;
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

    // 1 paints the mask in, 0 out (Shift held at a stroke's start).
    int PaintIn() const { return paintIn; }
    void SetPaintIn(bool in) { paintIn = in ? 1 : 0; }
    // 1 when painting in brings back the original colours.
    int RestoreColour() const { return restoreColour; }

private:
    void ShowRestoreState();
    ImageList checkImages_;
    int paintIn = 1;
    int restoreColour = 1;
};

// Size step of the mask brushes: down to max(1, 2 size / 3); up to min(limit, (4 size + 2) / 3)
// with limit = min(512, max(min(w, h) / 8, max(w, h) / 20)).
int MaskBrushSizeStep(int size, bool enlarge, int width, int height);
