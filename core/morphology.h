// Mask morphology on Plane8 masks and selections (0 outside .. 255 fully inside): growing and
// shrinking by a disc (grey-level dilation and erosion, the disc clipped to the image) and the band
// around a mask's edge. Callers make a CChannelOP as a local object and call these on their own
// thread; nothing is shared between calls.
#pragma once

#include "core/algorithm.h"
#include "core/pixel_buffer.h"

class CChannelOP : public CAlgorithm {
public:
    // dst (allocated at src's size, or its block reused) takes, at every pixel below 255 within r
    // of the mask's bounding box, the largest value of src in the disc of radius r around it, and
    // src's value elsewhere. False when src is empty or a buffer cannot be allocated.
    bool GrowPlane8(const PixelBuffer* src, PixelBuffer* dst, int r);
    // dst takes, at every nonzero pixel of src, the smallest value of src in the disc of radius r,
    // and 0 elsewhere; a mask whose bounding box cannot hold the disc gives all 0. With
    // releaseIfEmpty an all-zero result is returned with its block released (size kept).
    bool ShrinkPlane8(const PixelBuffer* src, PixelBuffer* dst, int r, bool releaseIfEmpty);
    // dst is |grow(src, width / 2) - shrink(src, width - width / 2)|: a band width / 2 pixels outside
    // the edge and the rest inside it. An all-zero band is returned with its block released.
    bool PlaneBorderBand(const PixelBuffer* src, PixelBuffer* dst, int width);
};

// Working memory above which the disc filters switch from per-row window banks (fast, used for
// the selection commands' radii) to range tables (less memory, for large radii). Tests lower it.
extern uint64_t gMorphologyWindowBankLimit;

// The disc's half-width on each row: the largest k with k * k + dy * dy <= r * r, for dy = 0..r.
void DiscHalfWidths(int r, int* halfWidths);
