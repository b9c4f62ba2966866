// The free transform tool: a frame on the current (positioned) layer whose corners and edges the
// user drags to scale, rotate, skew or distort the layer. Every change re-renders the layer from
// the copy taken at activation as a quick preview; applying renders it at full quality in the
// progress dialog and records one whole-layer undo step. Leaving with a changed frame asks whether
// to apply; No puts the layer back as it was.
//
// Threads: UI thread; Draw on the render thread under the overlay's lock (it reads the corners and
// the centre, which the UI thread writes under the tool's lock, and renews the OK button's place
// under the same lock).
#pragma once

#include <cstdint>
#include <mutex>

#include "algorithms/resample/mesh_transform.h"
#include "app/contracts/edit_tool.h"
#include "core/pixel_buffer.h"
#include "formats/image_list.h"
#include "ui/panel.h"

class COVDoc;
class COVLayer;

constexpr int kTransToolId = 11;
constexpr int kTransKeepRatioItem = 30011;
constexpr int kTransKeepShapeItem = 30012;
constexpr int kTransFreeItem = 30013;

// Parts of the frame under the pointer.
enum TransHandle : int {
    kTransHandleNone = -1,
    kTransHandleCorner0 = 0,  // top-left, top-right, bottom-left, bottom-right
    kTransHandleEdge0 = 4,    // top, right, bottom, left midpoints
    kTransHandleInside = 8,
    kTransHandleOk = 9,
    kTransHandleRotate = 10,
};

// The corners of a transform frame and the box the layer is rendered into.
struct TransformFrame {
    POINT corner[4];  // top-left, top-right, bottom-left, bottom-right, image pixels
};

// The full-quality rendering of the transform with its rows shared among the processor's cores;
// the same pixels as CShapeTransform's own run, which fills them one row after another.
class CTransformRender : public CShapeTransform {
public:
    // As CShapeTransform::Run; a cancel request ends it without a result.
    int Run() override;
};

// The output box of a frame: minX, minY and width, height (maxX - minX + 1 ...). False when the
// frame is degenerate (opposite edges collapsed to nothing, which would divide by zero) or the
// output would not fit a pixel buffer.
bool TransformOutputBox(const TransformFrame& frame, RECT* box);
// The transform's block for the frame: corners relative to the box, the box's size, the step.
bool MakeTransformParams(const TransformFrame& frame, int samplingStep, ShapeTransformParams* params, RECT* box);
// The preview's step at a zoom: trunc(1 / zoom) when that is 2 or more, else 2.
int PreviewSamplingStep(double zoom);
// Renders source into a new image for the frame with the step (1: full quality, on this thread).
// False when the frame is refused; out is then untouched.
bool RenderTransform(const PixelBuffer* source, const TransformFrame& frame, int samplingStep, PixelBuffer* out,
                     RECT* box);

class CTransTool : public CTool {
public:
    CTransTool();
    ~CTransTool() override;

    int Create(int id, const PixelBuffer* icon, const char16_t* tip) override;
    // Refuses ("toolCannotTrans") without a current layer that is positioned (not the base).
    int Activate() override;
    void Deactivate() override;
    int OnMouseDown(int left, POINT p, UINT flags) override;
    int OnMouseUp(int left, POINT p, UINT flags) override;
    int OnDoubleClick(int left, POINT p, UINT flags) override;
    int OnMouseMove(int leftHeld, POINT last, POINT now) override;
    int OnKey(UINT key, int press, UINT flags) override;
    void OnCaptureLost(int) override;
    int OnMessage(SpriteMessage* message) override;
    void Draw(PixelBuffer* overlay, DWORD now) override;

    // The final rendering and its undo step; on failure the layer is put back. 1 when applied.
    virtual int Apply();
    // After every drag step, nudge and mouse-up: the preview.
    virtual void OnFrameChanged();

    // The frame on the layer's rectangle; remembered as the start.
    void SetFrameToLayer();
    // Sets the frame from two opposite corners in rectangle mode (a fixed, b moved) with the
    // current angle, keeping the ratio when locked; keepFrame reuses the frame with a new angle.
    bool SetFrame(POINT a, POINT b, bool keepFrame, double newAngle, int edgeFlag);
    // Renders the layer for the frame: final (progress dialog) or preview (this thread).
    int Render(bool final);
    // Chooses one of the three modes (panel items 30011 to 30013).
    void SetMode(int item);
    int HitTest(POINT image);
    bool DragTo(POINT image);
    void Nudge(int dx, int dy);
    // Puts savedOffset and savedPixels back into the layer.
    void RestoreLayer();
    TransformFrame Frame();

    // The four corners in image pixels (top-left, top-right, bottom-left, bottom-right) and the
    // frame's centre.
    POINT Corner(int index) const { return corners[index]; }
    POINT Centre() const { return centre; }
    // The layer's rectangle when the tool took it, in image pixels.
    RECT StartRect() const { return startRect; }
    // The on-canvas OK button in overlay points, as the last drawing placed it.
    RECT OkRect() const { return okRect; }
    // The part of the frame under the pointer (a TransHandle).
    int32_t Handle() const { return handle; }
    // The frame was changed and not applied yet.
    bool Pending() const { return pending != 0; }
    // The mode: corners moved one by one (free), or the ratio kept when scaling.
    bool CornerMode() const { return cornerMode != 0; }
    bool RatioLocked() const { return ratioLocked != 0; }

private:
    CPanelSprite panel;
    ImageList icons;
    ImageList okButton;  // the on-canvas OK button, the first cell of "ok.png"

    int32_t pending = 0;
    POINT corners[4]{};
    double angle = 0;
    double angleAtDown = 0;
    double frameLeft = 0, frameTop = 0, frameRight = 0, frameBottom = 0;
    POINT centre{0, 0};
    POINT dragStart{0, 0};
    POINT savedCorners[4]{};
    double ratio = 1;
    int32_t ratioLocked = 1;
    int32_t cornerMode = 0;
    int32_t shiftLock = 0;
    int32_t handle = kTransHandleNone;
    int32_t dragging = 0;

    COVDoc* document = nullptr;
    COVLayer* layer = nullptr;
    PixelBuffer savedPixels{};
    POINT savedOffset{0, 0};
    RECT startRect{0, 0, 0, 0};
    RECT okRect{0, 0, 0, 0};  // the OK button in overlay points, renewed by every drawing
    ShapeTransformParams params{};

    bool LayerStillThere() const;
    // The OK button and the double click: apply, then leave the tool.
    void ApplyAndLeave();
    void RedrawOverlay();
    POINT ToImage(POINT canvasPoint) const;
    std::mutex frameLock_;
};

// The program's transform tool (lives until exit; the tool set registers it).
CTransTool& TransTool();

