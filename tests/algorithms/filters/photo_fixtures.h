// Photo-like fixtures of the filter tests and benchmarks (no test framework needed).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "core/pixel_buffer.h"

// An 8-bit photo-like scene: a sky gradient, a sunlit wall with a window, a dark doorway, a round
// red ball and a diagonal shadow edge; smooth areas with a few sharp edges. Alpha varies by column.
inline bool MakePhotoLike8(PixelBuffer* image, int width, int height)
{
    if (!AllocBgra8Buffer(image, width, height))
        return false;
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
    return true;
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

