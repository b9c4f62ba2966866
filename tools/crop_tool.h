// The crop tool: draw a frame, resize it by its eight handles, move it, rotate it about its centre
// (one-layer documents), lock its ratio, and apply it (on-canvas OK, double click, or Yes to the
// question when the tool is left) as one whole-document undo step. A rotated frame warps the
// layer out of the frame instead of cutting.
//
// The frame engine also serves the free transform tool, which derives from this class and turns
// off the clamping, the veil and the guides and may move the four corners freely.
//
// Threads: UI thread; Draw runs on the render thread and reads the frame under drawLock.
#pragma once

#include <cstdint>
#include <mutex>

#include "app/contracts/edit_tool.h"
#include "formats/image_list.h"
#include "ui/panel.h"

constexpr int kCropRatioItem = 30001;

// Handles of the frame.
enum CropHandle : int {
    kHandleNone = -1,
    kHandleInside = 8,
    kHandleOk = 9,
    kHandleRotate = 10,
    kHandleNewFrame = 100,
};

struct CropPoint {
    int32_t x = 0, y = 0, spare = 0;
};

class CCropTool : public CTool {
public:
    CCropTool();
    ~CCropTool() override;

    int Create(int toolId, const PixelBuffer* toolIcon, const char16_t* toolTip) override;
    int Activate() override;
    void Deactivate() override;
    int OnMouseDown(int left, POINT point, UINT flags) override;
    int OnMouseUp(int left, POINT point, UINT flags) override;
    int OnDoubleClick(int left, POINT point, UINT flags) override;
    int OnMouseMove(int leftHeld, POINT previous, POINT point) override;
    void OnCaptureLost(int) override;
    int OnKey(UINT key, int press, UINT flags) override;
    int OnMessage(SpriteMessage* message) override;
    void Draw(PixelBuffer* overlay, DWORD now) override;

    // Crops the document to the frame (warps it out of a rotated one) and records "hisCrop".
    // False, the document restored, when the copy or the crop fails.
    virtual int Apply();
    // The transform tool redraws its preview here.
    virtual void OnFrameChanged() {}

    // The frame engine: the rectangle spanned by a and b in the frame's own unrotated coordinates
    // (with the ratio applied when locked), or, with keepFrame, the stored frame at a new angle.
    // 0 when clamping rejects a corner; nothing changes then.
    int SetFrame(POINT a, POINT b, int keepFrame, double newAngle, int edgeFlag);
    // With either angle above 9999, the corner-mode refit; otherwise the unrotated corners turned
    // by `to`. 0 (nothing changed) when the corners fold or leave the image.
    int Rotate(double from, double to);
    void HitTest(POINT imagePoint);
    int DragTo(POINT imagePoint);
    void Nudge(int dx, int dy);
    // Angle of p seen from the centre: atan(dy / |dx|), pi minus that for negative dx; NaN at the
    // centre itself.
    double AngleFromCentre(POINT p) const;

    // The tool's options panel, for clicks as the user makes them.
    CPanelSprite& Panel() { return panel; }
    // A frame is drawn and not applied yet.
    bool Pending() const { return pending != 0; }
    // The frame's four corners in image pixels, its centre and its angle in radians.
    const CropPoint& Corner(int index) const { return corners[index]; }
    POINT Centre() const { return centre; }
    double Angle() const { return angle; }
    // The part of the frame under the pointer (a CropHandle or a corner or edge index), and
    // whether a drag of it is under way.
    int32_t Handle() const { return handle; }
    bool Dragging() const { return dragging != 0; }
    // The on-canvas OK button in overlay points, as the last drawing placed it.
    RECT OkRect() const { return okRect; }
    // The ratio lock and the ratio it keeps (width over height, and the two numbers it came from).
    bool RatioLocked() const { return ratioLocked != 0; }
    double Ratio() const { return ratio; }
    int32_t RatioWidth() const { return ratioWidth; }
    int32_t RatioHeight() const { return ratioHeight; }
    // The corners move freely (the free transform's mode) rather than as a rectangle.
    bool CornerMode() const { return cornerMode != 0; }

private:
    CPanelSprite panel;
    ImageList icons;
    int32_t clampToImage = 1;
    int32_t rotateWithLayers = 0;
    int32_t veilOutside = 1;
    int32_t showGuides = 1;
    int32_t pending = 0;
    CropPoint corners[4];
    CropPoint edgeMids[4];
    double unrotated[4][2] = {};
    POINT dragStart{0, 0};
    POINT savedTopLeft{0, 0};
    POINT savedBottomRight{0, 0};
    POINT savedCorners[4] = {};
    POINT centre{0, 0};
    double angle = 0;
    double angleAtDown = 0;
    double frame[4] = {};  // left, top, right, bottom
    double ratio = 1;
    int32_t ratioWidth = 1;
    int32_t ratioHeight = 1;
    int32_t ratioLocked = 0;
    int32_t shiftLock = 0;
    int32_t cornerMode = 0;
    int32_t handle = kHandleNone;
    int32_t dragging = 0;
    RECT okRect{0, 0, 0, 0};
    int32_t bestHandle = kHandleNone;
    POINT bestPoint{0, 0};
    // Held by Draw and by every change of the frame.
    std::recursive_mutex drawLock;

    bool DocumentSize(int* width, int* height) const;
    int LayerCount() const;
    POINT ClampToImage(POINT p) const;
    // Runs the ratio lock dialog and takes its answer.
    void ChangeRatio();
    // Ends a drag, if any, and gives the mouse back.
    void EndDrag();
    int RefitCorners();
    void StoreCorners(const double turned[4][2]);
};

// The point turned by angle about the centre (x right, y down).
void TurnAbout(double x, double y, double cx, double cy, double angle, double* outX, double* outY);
