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

// An 8-bit photo-like scene: a sky gradient, a sunlit wall with a window, a dark doorway, a round
// red ball and a diagonal shadow edge; smooth areas with a few sharp edges. Alpha varies by column.
inline void MakePhotoLike8(PixelBuffer* image, int width, int height)
{
    ASSERT_TRUE(AllocBgra8Buffer(image, width, height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double b = 200 - 80.0 * y / height, g = 170 - 60.0 * y / height, r = 120 + 20.0 * x / width;
            if (y > height / 3) {  // wall
                b = 110 + 20.0 * x / width;
                g = 140 + 25.0 * y / height;
                r = 180 + 30.0 * y / height;
            }
            if (x > width / 8 && x < width / 3 && y > height / 2)  // doorway
                b = 30, g = 28, r = 35;
            if (x > width / 2 && x < 3 * width / 4 && y > height / 2 && y < 3 * height / 4)  // window
                b = 220, g = 200 - 40.0 * (x - width / 2) / width, r = 150;
            const double dx = x - 0.8 * width, dy = y - 0.45 * height;
            if (dx * dx + dy * dy < (height / 8.0) * (height / 8.0))  // ball
                b = 40, g = 50, r = 200 - 60.0 * (dx + dy) / height;
            if (y > height / 3 && x + y > width)  // shadow
                b *= 0.6, g *= 0.6, r *= 0.6;
            uint8_t* p = Bgra8PixelAddress(image, x, y);
            p[0] = static_cast<uint8_t>(std::clamp(b, 0.0, 255.0));
            p[1] = static_cast<uint8_t>(std::clamp(g, 0.0, 255.0));
            p[2] = static_cast<uint8_t>(std::clamp(r, 0.0, 255.0));
            p[3] = static_cast<uint8_t>(255 - (x % 7));
        }
    }
}

// Adds Gaussian noise of the given sigma (8-bit levels) to B, G and R, from a fixed seed.
inline void AddGaussianNoise8(PixelBuffer* image, double sigma, uint32_t seed)
{
    std::mt19937 random(seed);
    auto uniform = [&]() { return (random() + 0.5) / 4294967296.0; };
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            uint8_t* p = Bgra8PixelAddress(image, x, y);
            for (int c = 0; c < 3; ++c) {
                const double n = std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
                p[c] = static_cast<uint8_t>(std::clamp(std::lround(p[c] + sigma * n), 0L, 255L));
            }
        }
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
