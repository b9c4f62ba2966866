// What the editing tools share: the mapping between the points the view hands a tool (canvas
// coordinates, which are also the overlay's) and document pixels, overlay drawing, the mouse
// capture, cursors, deselecting, the busy indicator and undo steps.
//
// Threads: UI thread, except the drawing helpers, which the overlay's drawer calls on the render
// thread with the overlay's buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/pixel_buffer.h"
#include "platform/window_types.h"

class EditViewFace;
class COVDoc;

// The program's cursor resources of the crop tools: a new frame (149) and rotation (188).
constexpr int IDC_CROP_FRAME = 149;
constexpr int IDC_CROP_ROTATE = 188;

// Document pixel of a canvas point: trunc((p + canvas origin - image rect origin) / zoom + 0.5) +
// source origin, truncated toward zero as the design does.
POINT CanvasToImage(const EditViewFace& view, POINT canvasPoint);
// Overlay (canvas) point of a document pixel: trunc((i - source origin) * zoom + 0.5) + image rect
// origin - canvas origin.
POINT ImageToCanvas(const EditViewFace& view, POINT imagePoint);
// Document pixels of the grab distance: max(3, trunc(6 / zoom)).
int GrabSize(const EditViewFace& view);
// Image pixels of one nudge step: max(1, trunc(1 / zoom)).
int NudgeStep(const EditViewFace& view);

void MarkOverlayDirty(EditViewFace* view);
void CaptureMouseFor(EditViewFace* view);
void ReleaseMouseFor(EditViewFace* view);
void SetToolCursor(EditViewFace* view, int cursorId);
// Deselects the view's tool through its page's tool page (the view itself without a page).
void DeselectTool(EditViewFace* view);
// The text of a key, or the key itself when the table lacks it.
std::u16string ToolText(const char16_t* key);
// Shows and hides the window's busy indicator (nothing without a window).
void ShowToolBusy(bool show);
// Records the undo step of a change the tool has made (AddHistoryStep's arguments, the label as
// text). Nothing may stay changed without its undo step: when the step cannot be recorded (a full
// disk), takeBack puts the document back as the tool found it, or, without one, the history's
// current step (the state before the change) is read again; the user is told either way. False
// when the step was not recorded; no history records nothing and is no failure.
bool RecordToolStep(EditViewFace* view, int kind, int layerIndex, const char16_t* label, uint16_t stepId,
                    const void* params, int32_t paramSize, const std::function<bool()>& takeBack = {});
// Records a whole-document step with the text of labelKey; marks the document changed and
// refreshes the page. A step that cannot be written puts the document back as `before` holds it
// (RecordToolStep) and returns false.
bool RecordDocumentStep(EditViewFace* view, const char16_t* labelKey, COVDoc* before);

// Registers cursors 149 and 188 from basic/cursor149.png and basic/cursor188.png (32 x 32: dark
// pixels black, light ones white, clear ones transparent). False when a picture is missing.
bool RegisterCropCursors();

// Overlay drawing on 8-bit BGRA, clipped to the target. colour is 0xRRGGBB.
void PutOverlayPixel(PixelBuffer* target, int x, int y, int colour, uint8_t alpha);
// A 1-pixel line; with dashed, 4 pixels on and 4 off from `from`.
void DrawOverlayLine(PixelBuffer* target, POINT from, POINT to, int colour, uint8_t alpha, bool dashed = false);
// Even-odd crossing test of a point against the quadrilateral TL, TR, BR, BL (corners given in the
// order TL, TR, BL, BR), in integers: an edge counts when y lies in [lower y, upper y) and x is at
// least the edge's x at that y.
bool PointInQuad(const POINT corners[4], POINT p);

// A frame whose top and right edges both run over 100 overlay pixels (corners TL, TR, BL, BR in
// overlay points): big enough to carry its OK button and marks inside.
bool IsLargeOverlayFrame(const POINT overlayCorners[4]);
// Draws the 24 x 24 OK button of a pending frame and returns its overlay rectangle: over the
// frame's centre (an overlay point) when the frame is large, else beside it, on the side towards
// the overlay's middle so that it stays on screen. opacity as BlendImage takes it (256 opaque).
RECT DrawFrameOkButton(PixelBuffer* overlay, const PixelBuffer* button, POINT centre, bool largeFrame, int opacity);
