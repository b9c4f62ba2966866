// The editing-tool protocol as the edit view drives it. Tools (brushes, selections, text, crop...)
// implement it; the view hands them mouse and key input in canvas coordinates and lets them paint
// through its overlay. The view never owns a tool.
//
// Threads: every call comes on the user-interface thread, except Draw (the overlay's drawer), which
// the render thread calls under the overlay's lock.
#pragma once

#include <atomic>

#include "platform/window_types.h"
#include "ui/overlay.h"

class CPanelSprite;
class CSEditView;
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
    virtual void Deactivate() {}
    // Overlay drawing; nothing by default.
    void Draw(PixelBuffer* target, DWORD now) override {}

    std::atomic<int> captured{0};  // nonzero while the tool holds the mouse
    CSEditView* view = nullptr;    // set by the view when the tool becomes current
    CPanelSprite* optionsPanel = nullptr;
};

// The tool set marks its tools as registered; only those get an options panel in the view and
// messages from it. Registration is by address and lasts until it is withdrawn.
void RegisterTool(CTool* tool);
void UnregisterTool(CTool* tool);
bool IsRegisteredTool(const CTool* tool);
