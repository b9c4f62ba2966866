#include "algorithms/resample/x2_enlarge.h"

#include <algorithm>
#include <climits>
#include <new>
#include <utility>

#include "algorithms/resample/detail_resample.h"
#include "algorithms/resample/image_size.h"
#include "algorithms/resample/x3_enlarge.h"
#include "core/algorithm_thread.h"
#include "core/random15.h"

int C2XEnlarge::Run()
{
    tilesDone = 0;
    cancelled = false;
    if (!source || !source->data || !destination || destination == source)
        return 0;
    if (static_cast<int64_t>(source->width) * 2 > kMaxResampleSide ||
        static_cast<int64_t>(source->height) * 2 > kMaxResampleSide)
        return 0;
    if (!AllocBgra16Buffer(destination, 2 * source->width, 2 * source->height))
        return 0;
    // The tiles write every row once, scattered over the workers: huge pages spare most faults.
    AdviseTransparentHugePages(destination->data, static_cast<size_t>(destination->byteCount));
    grainSeed = (static_cast<uint32_t>(Random15()) << 15) | static_cast<uint32_t>(Random15());
    const int count = MakeTiles(kX2TileMargin, kX2TileRows);
    int tallest = 0;
    for (const AlgorithmTile& tile : tiles)
        tallest = std::max(tallest, tile.inEnd - tile.inFirst);
    tileWorkers = TileWorkersFor(source->width, source->height, tallest);
    RunTiles(this);
    pool_.clear();
    // Tiles skipped after a cancel request count as not done.
    if (success && tilesDone.load() != count)
        cancelled = true;
    return success && tilesDone.load() == count ? 1 : 0;
}

int C2XEnlarge::TileWorkersFor(int width, int height, int stripRows)
{
    // A tile holds its strip, the tripled strip (9 strips) and the deblur's seven tripled 16-bit
    // planes (16 strips more). On a small picture eight of those would be several times the picture
    // itself: fewer workers then share the tiles, so the working sets stay within twice the input and
    // output.
    const int64_t pixels = static_cast<int64_t>(width) * height;
    const int64_t stripBytes = static_cast<int64_t>(stripRows) * width * static_cast<int64_t>(sizeof(Bgra16Pixel));
    const int64_t tileBytes = stripBytes * (1 + 9 + 16);
    const int64_t budget = 2 * (pixels + 4 * pixels) * static_cast<int64_t>(sizeof(Bgra16Pixel));
    return static_cast<int>(std::clamp<int64_t>(budget / std::max<int64_t>(tileBytes, 1), 1, INT32_MAX));
}

int C2XEnlarge::PrepareTile(AlgorithmTile* tile, PixelBuffer* inBuf, PixelBuffer* outBuf)
{
    const int width = source->width;
    if (AllocBgra16Buffer(inBuf, width, tile->inEnd - tile->inFirst))
        for (int y = tile->inFirst; y < tile->inEnd; ++y)
            FillBandRowFrom(source, inBuf, y - tile->inFirst, y, edgeMode);
    // A strip that could not be allocated has no pixels: the framework fails the tile.
    tile->inBuf = inBuf;
    tile->outBuf = outBuf;
    return 1;
}

int C2XEnlarge::ProcessTile(AlgorithmTile* tile)
{
    const PixelBuffer* strip = tile->inBuf;
    if (!strip || !strip->data)
        return 0;
    SeedRandom15(grainSeed + 2654435761u * static_cast<uint32_t>(tile->first + 1));
    std::unique_ptr<CX3Enlarge> enlargement = TakeEnlargement();
    if (!enlargement)
        return 0;
    CX3Enlarge& x3 = *enlargement;
    x3.block = {sizeof(X3EnlargeParams), 0, 40, 100, 1, 1, 0};
    CImageSize shrink;
    shrink.block.sharpness = 100;
    shrink.block.detail = 50;
    // A single tile works on the source and the destination themselves, and has its own tripling.
    ScopedPixelBuffer ownTripled;
    PixelBuffer* tripled = tile->outBuf;
    if (!tripled || tripled == destination || tripled == source)
        tripled = ownTripled;
    // Made at its size before the first touch, the worker's tripled strip can have huge pages (the
    // enlargement keeps a buffer of the right size).
    if (!AllocBgra16Buffer(tripled, 3 * strip->width, 3 * strip->height))
        return 0;
    AdviseTransparentHugePages(tripled->data, static_cast<size_t>(tripled->byteCount));
    const bool enlarged = x3.Enlarge(strip, tripled);
    GiveBack(std::move(enlargement));
    if (!enlarged)
        return 0;
    // Only the tile's own rows of the reduction are made, straight into the destination.
    const int coreFirst = 2 * (tile->first - tile->inFirst);
    const int coreEnd = 2 * (tile->end - tile->inFirst);
    if (!ShrinkRowsByAreaAverage(&shrink, tripled, 2 * strip->width, 2 * strip->height, coreFirst, coreEnd,
                                 destination, 2 * tile->first))
        return 0;
    ++tilesDone;
    return 1;
}

std::unique_ptr<CX3Enlarge> C2XEnlarge::TakeEnlargement()
{
    std::lock_guard<std::mutex> guard(poolLock_);
    if (!pool_.empty()) {
        std::unique_ptr<CX3Enlarge> x3 = std::move(pool_.back());
        pool_.pop_back();
        return x3;
    }
    return std::unique_ptr<CX3Enlarge>(new (std::nothrow) CX3Enlarge);
}

void C2XEnlarge::GiveBack(std::unique_ptr<CX3Enlarge> x3)
{
    std::lock_guard<std::mutex> guard(poolLock_);
    try {
        pool_.push_back(std::move(x3));
    } catch (...) {
        // Simply freed; the next tile makes a new one.
    }
}
