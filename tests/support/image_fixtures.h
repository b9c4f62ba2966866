// Small deterministic images for tests.
#pragma once

#include <cstdint>

#include "core/pixel_buffer.h"

// Fills a Bgra16 buffer (allocating it) with a smooth, position-dependent pattern.
inline bool MakePatternBgra16(PixelBuffer* image, int width, int height, uint32_t seed = 1)
{
    if (!AllocBgra16Buffer(image, width, height))
        return false;
    uint32_t state = seed;
    for (int y = 0; y < height; ++y) {
        Bgra16Pixel* row = Bgra16Row(image, y);
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            row[x].b = static_cast<uint16_t>((x * 257 + y * 31) & 0xffff);
            row[x].g = static_cast<uint16_t>((y * 263 + (state >> 20)) & 0xffff);
            row[x].r = static_cast<uint16_t>(((x + y) * 131) & 0xffff);
            row[x].a = static_cast<uint16_t>(65535 - ((x * 7) & 0xff));
        }
    }
    return true;
}

inline bool MakePatternBgra8(PixelBuffer* image, int width, int height)
{
    if (!AllocBgra8Buffer(image, width, height))
        return false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = Bgra8PixelAddress(image, x, y);
            p[0] = static_cast<uint8_t>(x * 3 + y);
            p[1] = static_cast<uint8_t>(y * 5 + x);
            p[2] = static_cast<uint8_t>(x ^ y);
            p[3] = static_cast<uint8_t>(255 - (x & 15));
        }
    return true;
}
