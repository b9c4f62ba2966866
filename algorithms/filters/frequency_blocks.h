// Shared strip handling of the filters that work on square blocks in the frequency domain
// (descreening, camera-shake deblurring): a strip padded to the block height by repeating its last
// row, and column reflection that stays inside any width.
#pragma once

#include <algorithm>
#include <cstring>

#include "core/algorithm.h"
#include "core/pixel_buffer.h"

namespace freqblocks {

// Copies the strip `in` (width x M) into `padded`, allocated at width x max(M, rows); the rows past M
// repeat row M - 1. False when the allocation fails or `in` has no pixels.
inline bool PadStripRows(const PixelBuffer* in, PixelBuffer* padded, int rows)
{
    if (!in || !in->data || in->width <= 0 || in->height <= 0)
        return false;
    const int height = std::max(rows, in->height);
    if (!AllocBgra16Buffer(padded, in->width, height))
        return false;
    const size_t rowBytes = static_cast<size_t>(in->width) * sizeof(Bgra16Pixel);
    for (int y = 0; y < height; ++y)
        std::memcpy(Bgra16Row(padded, y), Bgra16Row(in, std::min(y, in->height - 1)), rowBytes);
    return true;
}

// Column that block column c reads: mirrored about the first and last column as often as needed, so
// that blocks wider than the image stay inside it.
inline int ReflectColumn(int c, int width)
{
    return EdgeSourceRow(c, width, kEdgeMirror);
}

}  // namespace freqblocks
