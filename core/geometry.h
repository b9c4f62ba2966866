// Whole-document geometry: quarter turns, mirroring, flipping, cropping, the free (perspective)
// crop and canvas resizing, applied to every layer, the selection and the stored masks together,
// and the image and plane routines they are built from.
//
// No lock is taken; the caller owns the document for the call. The document operations change
// the document as they go: a failure part way leaves the parts already done changed (except where
// a function says it refuses its input before changing anything). `dirty` is left to the caller
// unless stated.
#pragma once

#include <cstdint>

#include "core/pixel_buffer.h"
#include "core/rect.h"

class COVDoc;

// Image (Bgra16) and plane (Plane8) transforms; each replaces the buffer's pixels and returns false
// when the buffer is empty or the result cannot be allocated (the buffer is then unchanged).
bool RotateImage90CW(PixelBuffer* image);
bool RotateImage90CCW(PixelBuffer* image);
bool MirrorImage(PixelBuffer* image);
bool FlipImage(PixelBuffer* image);
bool RotateMask90CW(PixelBuffer* plane);
bool RotateMask90CCW(PixelBuffer* plane);
bool MirrorMask(PixelBuffer* plane);
bool FlipMask(PixelBuffer* plane);
// Crops to the rectangle (right and bottom inclusive), normalised in place first. False when it
// does not lie inside the buffer.
bool CropImage(PixelBuffer* image, RectI32* rect);
bool CropMask(PixelBuffer* plane, RectI32* rect);

// Every layer with its offset, the selection and the stored masks, and the document's size. All the
// new buffers are made first: false (out of memory, a layer without pixels) leaves the document
// unchanged.
bool RotateDocument90CW(COVDoc* doc);
bool RotateDocument90CCW(COVDoc* doc);
bool MirrorDocument(COVDoc* doc);
bool FlipDocument(COVDoc* doc);

// Crops every layer, the selection and the stored masks to rect (inclusive, normalised in place).
// Refused without change when the rectangle is not at least 2 x 2 pixels inside the document.
// False when no layer survives.
bool CropDocument(COVDoc* doc, RectI32* rect);

struct QuadPoint {
    int32_t x, y;
};

// Working record of the free crop: a quadrilateral (p0 top-left, p1 top-right, p2 bottom-left,
// p3 bottom-right) mapped as a bilinear patch onto an output rectangle.
struct QuadMapping {
    QuadPoint corners[4] = {};
    // Patch coefficients: point(s, t) = a + b s + c t + d s t.
    double ax = 0, bx = 0, cx = 0, dx = 0;
    double ay = 0, by = 0, cy = 0, dy = 0;
    int32_t outputWidth = 0;
    int32_t outputHeight = 0;

    void SetQuad(const QuadPoint corners[4]);
    void ComputeSize(const QuadPoint corners[4]);
    void MapPoint(double s, double t, double* x, double* y) const;
    // Resamples the patch into an output-size image that replaces the image's pixels. False when
    // the image is empty or the output cannot be allocated.
    bool WarpImage(PixelBuffer* image) const;
};

// Warps the current layer to the quadrilateral's rectangle and gives the document its size; the
// selection and stored masks are dropped and dirty becomes 1. False (nothing changed) when the
// output is narrower or lower than 5 pixels or there is no current layer.
bool FreeCropDocument(QuadMapping* quad, COVDoc* doc, const QuadPoint corners[4]);

// Gives the document a new size around its base layer, which moves by (dx, dy) over a fill pixel
// (B bits 0-15, G 16-31, R 32-47, A 48-63); other layers and masks move with it. dirty becomes 1.
// False without a base layer, for a size below 1 pixel, or when a buffer cannot be allocated.
bool ResizeCanvas(COVDoc* doc, int newWidth, int newHeight, int dx, int dy, uint64_t fill);
