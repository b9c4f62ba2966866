// The perspective crop: the user draws a rectangle, drags its four corners onto the corners of a
// skewed object and applies; the quadrilateral is warped into an upright rectangle that becomes
// the whole document (one-layer documents only; the selection and stored masks are dropped).
//
// Threads: UI thread; Draw runs on the render thread and reads the corners under drawLock.
#pragma once

#include <cstdint>
#include <mutex>

#include "app/contracts/edit_tool.h"
#include "formats/image_list.h"
#include "ui/panel.h"

constexpr int kFreeCropDemoItem = 30001;
constexpr int kFreeCropMinGap = 10;

struct FreeCropCorner {
    int32_t x = 0, y = 0;
    uint8_t placed = 0;
};

class CFreeCropTool : public CTool {
public:
    int Create(int toolId, const PixelBuffer* toolIcon, const char16_t* toolTip) override;
    // Refuses documents of several layers ("freecropnolayer") and, when the user says No, those with
    // a selection or stored masks ("freecropwarning").
    int Activate() override;
    void Deactivate() override;
    int OnMouseDown(int left, POINT point, UINT flags) override;
    int OnMouseUp(int left, POINT point, UINT flags) override;
    int OnDoubleClick(int left, POINT point, UINT flags) override;
    int OnMouseMove(int leftHeld, POINT previous, POINT point) override;
    void OnCaptureLost(int) override;
    int OnMessage(SpriteMessage* message) override;
    void Draw(PixelBuffer* overlay, DWORD now) override;

    // Warps the quadrilateral into the document and records "hisfreecrop"; false, the document
    // restored, when the copy or the warp fails (an output under 5 x 5 pixels).
    int Apply();
    void HitTest(POINT imagePoint);
    void DragTo(POINT imagePoint);
    // Takes a rectangle (any order) as the four corners; one of zero width or height is ignored.
    void SetRect(RECT r);
    // Keeps the corners 10 pixels apart in the quadrilateral's order and inside 1 .. size - 1.
    void KeepCornersApart();
    void ForgetFrame() { frameRect = {-1, -1, -1, -1}; }

    // A quadrilateral is drawn and not applied yet.
    bool Pending() const { return pending != 0; }
    // The corner under the pointer (0 to 3), or -1.
    int32_t Handle() const { return handle; }
    bool Dragging() const { return dragging != 0; }
    // The quadrilateral's corners in image pixels.
    const FreeCropCorner& Corner(int index) const { return corners[index]; }

private:
    CPanelSprite panel;
    ImageList icons;
    int32_t handle = -1;
    int32_t dragging = 0;
    RECT okRect{0, 0, 0, 0};
    int32_t pending = 0;
    RECT frameRect{-1, -1, -1, -1};
    POINT drawStart{0, 0};
    FreeCropCorner corners[4];
    std::recursive_mutex drawLock;

    bool DocumentSize(int* width, int* height) const;
    // Ends a drag, if any, and gives the mouse back.
    void EndQuadDrag();
};
