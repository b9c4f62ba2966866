// Textured fixtures of the restoration tests and benchmarks: photos with enough edges everywhere for
// alignment, and a noisy periodic texture for inpainting.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/pixel_buffer.h"

// Smooth value noise of two scales (8 and 3 pixels) in 8-bit grey with a slight colour tint; no
// repeats, edges everywhere.
inline bool MakeTexturedPhoto8(PixelBuffer* image, int width, int height, uint32_t seed)
{
    if (!AllocBgra8Buffer(image, width, height))
        return false;
    std::mt19937 random(seed);
    auto lattice = [&](int cell) {
        const int w = width / cell + 2, h = height / cell + 2;
        std::vector<float> values(static_cast<size_t>(w) * h);
        for (float& v : values)
            v = static_cast<float>(random() % 256);
        return std::make_pair(values, w);
    };
    const auto coarse = lattice(8);
    const auto fine = lattice(3);
    auto sample = [](const std::pair<std::vector<float>, int>& grid, int cell, int x, int y) {
        const int gx = x / cell, gy = y / cell;
        const float fx = static_cast<float>(x % cell) / cell, fy = static_cast<float>(y % cell) / cell;
        const auto& v = grid.first;
        const int w = grid.second;
        auto at = [&](int i, int j) { return v[static_cast<size_t>(j) * w + i]; };
        const float top = at(gx, gy) * (1 - fx) + at(gx + 1, gy) * fx;
        const float bottom = at(gx, gy + 1) * (1 - fx) + at(gx + 1, gy + 1) * fx;
        return top * (1 - fy) + bottom * fy;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float g = 0.7f * sample(coarse, 8, x, y) + 0.3f * sample(fine, 3, x, y);
            uint8_t* p = Bgra8PixelAddress(image, x, y);
            p[0] = static_cast<uint8_t>(std::clamp(g * 0.9f + 10.0f, 0.0f, 255.0f));
            p[1] = static_cast<uint8_t>(std::clamp(g, 0.0f, 255.0f));
            p[2] = static_cast<uint8_t>(std::clamp(g * 0.8f + 30.0f, 0.0f, 255.0f));
            p[3] = 255;
        }
    return true;
}

// A scene as a room or a landscape shows it: broad shapes and soft shading (smooth value noise of
// 48 and 16 pixels, levels 40 to 215) with a slight colour tint and no fine texture.
inline bool MakeSoftScene8(PixelBuffer* image, int width, int height, uint32_t seed)
{
    if (!AllocBgra8Buffer(image, width, height))
        return false;
    std::mt19937 random(seed);
    struct Lattice {
        int cell, columns;
        std::vector<float> values;
    };
    auto lattice = [&](int cell) {
        Lattice grid{cell, width / cell + 2, {}};
        grid.values.resize(static_cast<size_t>(grid.columns) * (height / cell + 2));
        for (float& v : grid.values)
            v = static_cast<float>(random() % 256);
        return grid;
    };
    const Lattice broad = lattice(48), soft = lattice(16);
    auto sample = [](const Lattice& grid, int x, int y) {
        const int gx = x / grid.cell, gy = y / grid.cell;
        // Smoothstep between lattice points: no ridges along the cell borders.
        auto ease = [](float t) { return t * t * (3 - 2 * t); };
        const float fx = ease(static_cast<float>(x % grid.cell) / grid.cell);
        const float fy = ease(static_cast<float>(y % grid.cell) / grid.cell);
        auto at = [&](int i, int j) { return grid.values[static_cast<size_t>(j) * grid.columns + i]; };
        const float top = at(gx, gy) * (1 - fx) + at(gx + 1, gy) * fx;
        const float bottom = at(gx, gy + 1) * (1 - fx) + at(gx + 1, gy + 1) * fx;
        return top * (1 - fy) + bottom * fy;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float g = 40.0f + (0.6f * sample(broad, x, y) + 0.4f * sample(soft, x, y)) * (175.0f / 255.0f);
            uint8_t* p = Bgra8PixelAddress(image, x, y);
            p[0] = static_cast<uint8_t>(std::clamp(g * 0.9f + 8.0f, 0.0f, 255.0f));
            p[1] = static_cast<uint8_t>(std::clamp(g, 0.0f, 255.0f));
            p[2] = static_cast<uint8_t>(std::clamp(g * 0.85f + 20.0f, 0.0f, 255.0f));
            p[3] = 255;
        }
    return true;
}

// A shot of an 8-bit scene with sensor noise of its own: Gaussian, `sigma` levels in each channel,
// clipped; opaque. Sigma 16 leaves the shot about 24 dB from the scene.
inline bool NoisyShot8(const PixelBuffer* scene, double sigma, uint32_t seed, PixelBuffer* shot)
{
    if (!AllocBgra8Buffer(shot, scene->width, scene->height))
        return false;
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, sigma);
    for (int64_t i = 0; i < static_cast<int64_t>(scene->width) * scene->height; ++i) {
        for (int c = 0; c < 3; ++c)
            shot->data[4 * i + c] =
                static_cast<uint8_t>(std::clamp(std::lround(scene->data[4 * i + c] + gauss(random)), 0L, 255L));
        shot->data[4 * i + 3] = 255;
    }
    return true;
}

// A side x side shot of an 8-bit scene from (dx, dy), its colours scaled to `percent` and clipped,
// opaque: one of several exposures of one scene, moved against each other as a hand-held camera
// moves. False when the scene is too small or the shot cannot be allocated.
inline bool CutExposure8(const PixelBuffer* scene, int side, int dx, int dy, int percent, PixelBuffer* shot)
{
    if (dx < 0 || dy < 0 || scene->width < side + dx || scene->height < side + dy ||
        !AllocBgra8Buffer(shot, side, side))
        return false;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const uint8_t* s = Bgra8PixelAddress(scene, x + dx, y + dy);
            uint8_t* p = Bgra8PixelAddress(shot, x, y);
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(std::min(255, s[c] * percent / 100));
            p[3] = 255;
        }
    return true;
}

// A 16-bit periodic texture (period 13 x 11, strong contrast) with Gaussian noise of `noise` levels
// on each channel, so that no two windows are equal.
inline bool MakeNoisyPeriodic16(PixelBuffer* image, int width, int height, double noise, uint32_t seed)
{
    if (!AllocBgra16Buffer(image, width, height))
        return false;
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, noise);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int u = x % 13, v = y % 11;
            const double base = 8000.0 + 3000.0 * u + 2500.0 * ((u * 7 + v * 5) % 11) + ((v < 4) ? 15000.0 : 0.0);
            auto level = [&](double value) {
                return static_cast<uint16_t>(std::clamp(value + gauss(random), 0.0, 65535.0));
            };
            Bgra16Row(image, y)[x] = {level(base * 0.6), level(base), level(65535.0 - base * 0.7), 65535};
        }
    return true;
}
