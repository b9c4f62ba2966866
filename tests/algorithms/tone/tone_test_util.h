// Helpers shared by the tone tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "core/pixel_buffer.h"

inline bool SamePixels(const PixelBuffer* a, const PixelBuffer* b)
{
    return a->data && b->data && a->width == b->width && a->height == b->height &&
           std::memcmp(a->data, b->data, static_cast<size_t>(a->byteCount)) == 0;
}

inline void FillBgra16(PixelBuffer* image, int width, int height, Bgra16Pixel value)
{
    ASSERT_TRUE(AllocBgra16Buffer(image, width, height));
    for (int i = 0; i < image->pixelCount; ++i)
        Bgra16Pixels(image)[i] = value;
}

inline Bgra16Pixel Px(int b, int g, int r, int a = 65535)
{
    return {static_cast<uint16_t>(b), static_cast<uint16_t>(g), static_cast<uint16_t>(r), static_cast<uint16_t>(a)};
}

inline bool AlphaEqual(const PixelBuffer* a, const PixelBuffer* b)
{
    if (a->pixelCount != b->pixelCount)
        return false;
    for (int i = 0; i < a->pixelCount; ++i)
        if (Bgra16Pixels(a)[i].a != Bgra16Pixels(b)[i].a)
            return false;
    return true;
}

#include <functional>

#include "core/algorithm_thread.h"

// Runs `run` (which fills its destination from a fixed source) with no tile workers (one tile on
// the calling thread), one worker, three and eight, and expects bit-identical results. The source
// must have at least 900000 pixels so that the automatic rule splits it.
// withSingleTile false compares one worker with three and eight only, for algorithms whose per-band work
// (a reduced-size blur anchored at the band's first row) is not meant to equal the whole-image run.
inline void ExpectSameResultWithWorkers(const std::function<int(PixelBuffer*)>& run, bool withSingleTile = true)
{
    ASSERT_FALSE(AlgorithmThread.IsStarted());
    ScopedPixelBuffer reference;
    if (withSingleTile) {
        ASSERT_EQ(run(reference), 1);
    } else {
        ASSERT_TRUE(AlgorithmThread.Start(1));
        const int ok = run(reference);
        AlgorithmThread.Shutdown();
        ASSERT_EQ(ok, 1);
    }
    for (int workers : {1, 3, 8}) {
        if (!withSingleTile && workers == 1)
            continue;
        ASSERT_TRUE(AlgorithmThread.Start(workers));
        ScopedPixelBuffer result;
        const int ok = run(result);
        AlgorithmThread.Shutdown();
        ASSERT_EQ(ok, 1) << workers << " workers";
        EXPECT_TRUE(SamePixels(reference, result)) << workers << " workers";
    }
}

// Large enough for the automatic tiling rule to split it into several bands.
constexpr int kTiledWidth = 1000;
constexpr int kTiledHeight = 960;
