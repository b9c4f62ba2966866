// The editing-tool protocol as the edit view drives it. Tools (brushes, selections, text, crop...)
// implement it; the view hands them mouse and key input in canvas coordinates and lets them paint
// through its overlay. The view never owns a tool.
//
// Threads: every call comes on the user-interface thread, except Draw (the overlay's drawer), which
// the render thread calls under the overlay's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "formats/image_list.h"
#include "platform/window_types.h"
#include "ui/overlay.h"

class CPanelSprite;
class EditViewFace;
struct SpriteMessage;

// Kinds a tool reports: ordinary tools and selection tools (the floating selection panel stays
// visible only with no tool or a selection tool).
constexpr int kToolKindOrdinary = 10000;
constexpr int kToolKindSelection = 11000;

class CTool : public ISOverlayDraw {
public:
    ~CTool() override = default;

    // Each returns nonzero when the tool handled the event; the view then stops.
    virtual int OnMouseDown(int left, POINT canvasPoint, UINT flags) { return 0; }
    virtual int OnMouseUp(int left, POINT canvasPoint, UINT flags) { return 0; }
    virtual int OnDoubleClick(int left, POINT canvasPoint, UINT flags) { return 0; }
    virtual int OnMouseMove(int buttonHeld, POINT previous, POINT canvasPoint) { return 0; }
    virtual int OnModifierKey(UINT key, UINT repeat, UINT flags) { return 0; }
    // press 1 for a key press, 0 for a typed character.
    virtual int OnKey(UINT key, int press, UINT flags) { return 0; }
    virtual void OnCaptureLost(int) {}
    virtual int OnMessage(SpriteMessage* message) { return 0; }
    virtual int GetKind() { return kToolKindOrdinary; }
    // A busy tool (a running job) is never dropped.
    virtual bool IsBusy() { return false; }
    // True while the tool types text: the editing shortcuts (Ctrl+A, C, V, X, Y, Z) are then its
    // own, reaching OnKey as typed control characters instead of running the page's commands.
    virtual bool TypesText() { return false; }
    virtual void Deactivate() {}
    // Before the page or the program closes: a tool holding unfinished work asks what becomes of it
    // and keeps or drops it as answered. False when the user cancelled the question (the close
    // then stops), the work staying as it was; true when nothing is left for Deactivate to ask.
    virtual bool FinishBeforeClose() { return true; }
    // Overlay drawing; nothing by default.
    void Draw(PixelBuffer* target, DWORD now) override {}
    // Called when the tool is selected; 0 refuses the selection (the tool page then drops it).
    virtual int Activate() { return 1; }
    // Empties a tool's gathered input (the polygon selections' points); nothing by default.
    virtual void Reset() {}
    // Once at start-up: stores the id, icon (not owned) and tip; tools with options build their
    // panel here. 0 when the icon is missing or the panel cannot be built.
    virtual int Create(int toolId, const PixelBuffer* toolIcon, const char16_t* toolTip);

    std::atomic<int> captured{0};  // nonzero while the tool holds the mouse
    EditViewFace* view = nullptr;  // set by the view when the tool becomes current
    CPanelSprite* optionsPanel = nullptr;
    int id = 0;                           // tool id, also its button on the tool page
    const PixelBuffer* icon = nullptr;    // cell of the tool strip
    char16_t tip[128] = {};
};

// Tool ids (the tool page's item ids).
enum ToolId : int {
    kToolPolygonSelect = 1,
    kToolRectSelect = 2,
    kToolColourRange = 4,
    kToolCrop = 5,
    kToolPerspectiveCrop = 6,
    kToolMeshWarp = 7,
    kToolRepair = 8,
    kToolRedEye = 9,
    kToolMove = 10,
    kToolTransform = 11,
    kToolText = 12,
    kToolFreeSelect = 13,
    kToolEllipseSelect = 15,
    kToolFreePaint = 16,
    kToolClone = 17,
};
// The "no tool" item of the tool page.
constexpr int kNoToolItem = 99999;
// An options panel's sprite id is this plus the tool id.
constexpr int kToolPanelIdBase = 30000;

// One place of the tool set: the tool's id, its cell of the icon strip, its tip key and its place on
// the tool page. `tool` is null while no tool of that kind is built into the program.
struct ToolSlot {
    int id;
    int iconCell;
    const char16_t* tipKey;
    const char* logName;
    int column;
    int row;
    CTool* tool;
};

// The registry of the editor's tools. `kinds` holds every kind in creation order; `tools` the
// created ones in the same order once CreateTools succeeded (they are registered then).
struct ToolSet {
    std::vector<ToolSlot> kinds;
    std::vector<CTool*> tools;
    ImageList icons;  // cells of "toolbar.png"
};
ToolSet& GlobalToolSet();
// The registered tool with that id, or null.
CTool* FindTool(int toolId);
// Releases every registered tool's options-panel buffers, unregisters them and empties the list.
void ClearToolSet();

// The tool set marks its tools as registered; only those get an options panel in the view and
// messages from it. Registration is by address and lasts until it is withdrawn.
void RegisterTool(CTool* tool);
void UnregisterTool(CTool* tool);
bool IsRegisteredTool(const CTool* tool);
