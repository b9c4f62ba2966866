// The geometry of a stereo pair: the matching window, the offset search that puts the window's
// content at zero depth, and the overlap of the two views under an offset.
//
// Rectangles are {left, top, right, bottom} with right and bottom exclusive. The search reads both
// views only; any thread. With several bands it returns the serial scan's winner: bands are whole
// candidate rows and the cheapest of the first rows wins ties.
#pragma once

#include "core/pixel_buffer.h"
#include "core/rect.h"

struct StereoOffset {
    int dx = 0;
    int dy = 0;
};

struct StereoSearchRange {
    int firstX = 0, endX = 0;  // candidate columns [firstX, endX)
    int firstY = 0, endY = 0;  // candidate rows [firstY, endY)
    int step = 1;              // every step-th row and column of the window is compared
};

// max(w, h) / 200, at least 4.
int StereoHalfWindow(int width, int height);
// The square of half side c around (x, y), moved inside the view; cut to the view only when the
// view is narrower than the square.
RectI32 StereoWindowAt(int x, int y, int c, int width, int height);
// The square around the view's centre.
RectI32 CentredStereoWindow(int width, int height);
// Candidates within max(w, h) / 16 of the window's corner, and the sampling step max(c / 16, 1).
StereoSearchRange ComputeStereoSearchRange(const RectI32& window, int c, int width, int height);
// The sum of |dB| + |dG| + |dR| over the sampled window between the left view there and the right
// view at (x, y).
uint64_t StereoWindowCost(const PixelBuffer* left, const PixelBuffer* right, const RectI32& window, int x, int y,
                          int step);
// Finds the cheapest candidate (the first in row-major order among equals) and sets *offset to its
// position minus the window's corner; *offset stays without candidates or when the views are not
// Bgra8 of one size or the window is not inside them. bands <= 1 scans serially. True when a
// candidate was found.
bool FindBestStereoOffset(const PixelBuffer* left, const PixelBuffer* right, const RectI32& window, int c,
                          StereoOffset* offset, int bands = 0);
// The overlap in the left view; moved by the offset it is the overlap in the right view.
RectI32 StereoOverlap(const StereoOffset& offset, int width, int height);
