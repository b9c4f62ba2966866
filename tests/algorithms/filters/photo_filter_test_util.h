// Shared set-up of the photo filter tests: gamma tables, running an algorithm directly with a
// chosen pool of tile workers, photo-like fixtures and image comparisons.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "core/algorithm.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/pixel_buffer.h"
#include "support/image_fixtures.h"
#include "photo_fixtures.h"

class PhotoFilterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildGammaTables(); }
    void TearDown() override { AlgorithmThread.Shutdown(); }

    // Runs the algorithm on this thread, as a parent or the algorithm thread would.
    static int RunDirect(CAlgorithm& algorithm, PixelBuffer* source, PixelBuffer* destination, void* params)
    {
        algorithm.source = source;
        algorithm.destination = destination;
        algorithm.params = params;
        return algorithm.Run();
    }

    // The same with a pool of `workers` tile workers (0: none, tiles are then not split).
    static int RunWithWorkers(CAlgorithm& algorithm, PixelBuffer* source, PixelBuffer* destination, void* params,
                              int workers)
    {
        AlgorithmThread.Shutdown();
        if (workers > 0) {
            EXPECT_TRUE(AlgorithmThread.Start(workers));
        }
        const int result = RunDirect(algorithm, source, destination, params);
        AlgorithmThread.Shutdown();
        return result;
    }
};

inline void FillBgra16(PixelBuffer* image, int width, int height, Bgra16Pixel value)
{
    ASSERT_TRUE(AllocBgra16Buffer(image, width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            Bgra16Row(image, y)[x] = value;
}

inline bool SameImage(const PixelBuffer* a, const PixelBuffer* b)
{
    return a->data && b->data && a->width == b->width && a->height == b->height &&
           std::memcmp(a->data, b->data, static_cast<size_t>(a->byteCount)) == 0;
}

// PSNR of B, G and R between two 8-bit images, in dB.
inline double Psnr8(const PixelBuffer* a, const PixelBuffer* b)
{
    double sum = 0;
    for (int y = 0; y < a->height; ++y)
        for (int x = 0; x < a->width; ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = Bgra8PixelAddress(a, x, y)[c] - Bgra8PixelAddress(b, x, y)[c];
                sum += d * d;
            }
    const double mse = sum / (3.0 * a->width * a->height);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}
