// Polygon rasteriser: a closed polygon with whole-pixel vertices becomes an anti-aliased Plane8
// mask, each pixel's coverage counted from nine sub-samples by the even-odd rule. Re-entrant.
#pragma once

#include <cstdint>

#include "core/pixel_buffer.h"

#ifndef S_OK
inline constexpr int32_t S_OK = 0;
#endif
#ifndef E_FAIL
inline constexpr int32_t E_FAIL = static_cast<int32_t>(0x80004005u);
#endif

struct RasterPoint {
    int32_t x, y;
};

// Writes the coverage of the polygon (the last point repeating the first) into mask, which the
// caller allocated at the image's size. E_FAIL, mask untouched, when the polygon is not closed or
// has fewer than 4 points, and when the mask has no pixels; S_OK otherwise.
int32_t RasterizePolygonMask(const RasterPoint* points, int count, PixelBuffer* mask);

// Coverage byte of n inside sub-samples (0..9).
inline uint8_t CoverageValue(int n)
{
    return n == 0 ? 0 : static_cast<uint8_t>(28 * n + 3);
}
