// Points of the edit view's canvas (what tools receive) and image pixels, in both directions, and
// the few overlay primitives the painting and transform tools draw with.
//
// Threads: the mapping reads the view's geometry on the UI thread; the drawing runs wherever the
// overlay is drawn and touches only the buffer it is given.
#pragma once

#include <cstdint>

#include "app/contracts/edit_view_face.h"
#include "core/pixel_buffer.h"
#include "platform/window_types.h"

// In a namespace of their own: other tool files have helpers of the same names.
namespace viewmap {

// Canvas point to image point: trunc((p + V - R) / z + 0.5) + S, cutting toward zero.
POINT CanvasToImage(const EditViewFace& view, POINT canvasPoint);
// Image point to canvas (overlay) point: trunc((i - S) * z + 0.5) + R - V.
POINT ImageToCanvas(const EditViewFace& view, POINT imagePoint);

// One pixel of a Bgra8 overlay set to the colour (0xRRGGBB) at alpha; nothing outside.
void PutOverlayPixel(PixelBuffer* overlay, int x, int y, uint32_t rgb, uint8_t alpha);
// A 1-pixel solid line, both ends included.
void DrawOverlayLine(PixelBuffer* overlay, POINT a, POINT b, uint32_t rgb, uint8_t alpha);
// A 1-pixel circle inscribed in the rectangle [left, right) x [top, bottom).
void DrawOverlayCircle(PixelBuffer* overlay, const RECT& box, uint32_t rgb, uint8_t alpha);

}  // namespace viewmap
