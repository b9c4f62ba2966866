// Walking the pixels of a point operation's tile (see CAlgorithm::pointTiles) in short runs. A run
// is copied into a small buffer on the stack, changed there in place (conversions, tables) while it
// sits in the first-level cache, and written to the output once; so the input and the output may
// be the same memory, and no band of the image is copied anywhere.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/algorithm.h"
#include "core/pixel_buffer.h"

constexpr int kPointRunPixels = 512;

// Runs a point pass (pointTiles set, Run not used) from src into dst for a service call, one that is
// not an algorithm started on the algorithm thread: on the tile workers when the caller is the
// algorithm thread, or when no algorithm holds the workers; inside a tile worker, or beside a
// running algorithm, as one tile on the calling thread, which can neither wait for itself nor read
// another run's cancel. dst may be null for a pass that only reads. True when every tile succeeded.
bool RunPointPass(CAlgorithm& pass, const PixelBuffer* src, PixelBuffer* dst);

// True when the tile's input and output hold pixels of the same size.
inline bool PointTileReady(const AlgorithmTile* tile)
{
    const PixelBuffer* in = tile ? tile->inBuf : nullptr;
    const PixelBuffer* out = tile ? tile->outBuf : nullptr;
    return in && out && in->data && out->data && in->width == out->width && in->height == out->height &&
           in->pixelCount == out->pixelCount;
}

// Calls change(run, source, count) for consecutive runs of the tile: run holds a copy of the
// source's pixels and becomes the output's pixels when change returns.
template <typename Change>
void ForEachPointRun(const PixelBuffer* in, PixelBuffer* out, Change&& change)
{
    alignas(64) Bgra16Pixel run[kPointRunPixels];
    const Bgra16Pixel* s = Bgra16Pixels(in);
    Bgra16Pixel* d = Bgra16Pixels(out);
    const int64_t total = in->pixelCount;
    for (int64_t at = 0; at < total; at += kPointRunPixels) {
        const int count = static_cast<int>(std::min<int64_t>(kPointRunPixels, total - at));
        std::memcpy(run, s + at, static_cast<size_t>(count) * sizeof(Bgra16Pixel));
        change(run, s + at, count);
        std::memcpy(d + at, run, static_cast<size_t>(count) * sizeof(Bgra16Pixel));
    }
}
