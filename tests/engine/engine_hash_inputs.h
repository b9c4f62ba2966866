// Fixed photo-like inputs of the engine record, made in code from a fixed generator: gradients,
// hard edges, a disc, fine texture and noise; alpha opaque, varying (with fully transparent and
// fully opaque stretches) or fully transparent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/colour.h"
#include "core/pixel_buffer.h"

namespace enginehash {

// splitmix64: fixed across compilers and libraries, unlike the standard distributions.
class SplitMix {
public:
    explicit SplitMix(uint64_t seed) : state_(seed) {}
    uint64_t Next()
    {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // -range..range
    int Noise(int range) { return static_cast<int>(Next() % static_cast<uint64_t>(2 * range + 1)) - range; }

private:
    uint64_t state_;
};

enum class Alpha { kOpaque, kVarying, kTransparent };

inline uint16_t Clamp16(int64_t v)
{
    return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

// Integer arithmetic only, so the inputs themselves never depend on the build.
inline bool MakeScene16(PixelBuffer* image, int width, int height, uint64_t seed, Alpha alpha)
{
    if (!AllocBgra16Buffer(image, width, height))
        return false;
    SplitMix random(seed);
    const int64_t w = width, h = height;
    const int64_t cx = w * 2 / 3, cy = h / 2, radius = (w < h ? w : h) / 4 + 1;
    for (int y = 0; y < height; ++y) {
        Bgra16Pixel* row = Bgra16Row(image, y);
        for (int x = 0; x < width; ++x) {
            // Sky-like gradient over the top third, a warmer wall below, a dark doorway, a bright disc.
            int64_t b = 9000 + 40000 * x / (w + 1), g = 12000 + 30000 * y / (h + 1), r = 5000 + 20000 * (x + y) / (w + h);
            if (3 * y > h) {
                b = 6000 + 8000 * x / (w + 1);
                g = 14000 + 9000 * y / (h + 1);
                r = 30000 + 15000 * y / (h + 1);
            }
            if (x > w / 8 && x < w / 3 && 2 * y > h)
                b = 700, g = 650, r = 900;
            const int64_t dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy < radius * radius)
                b = 2500, g = 4000, r = 52000 - 20000 * (dx + dy) / (2 * radius);
            // Fine texture (a one-pixel checker on part of the wall) and sensor-like noise.
            if (3 * y > h && x > w / 2 && ((x ^ y) & 1))
                b += 3000, g += 3000, r += 3000;
            const int64_t n = 400 + r / 40;
            b += random.Noise(static_cast<int>(n));
            g += random.Noise(static_cast<int>(n));
            r += random.Noise(static_cast<int>(n));
            uint16_t a = 65535;
            if (alpha == Alpha::kTransparent) {
                a = 0;
            } else if (alpha == Alpha::kVarying) {
                const int64_t band = 8 * x / (w + 1);
                a = band == 0 ? 0 : (band == 7 ? 65535 : Clamp16(65535 * (x + 3 * y) / (w + 3 * h)));
            }
            row[x] = {Clamp16(b), Clamp16(g), Clamp16(r), a};
        }
    }
    return true;
}

struct Input {
    std::string name;
    int width;
    int height;
    Alpha alpha;
    uint64_t seed;
};

// The record's sizes: a single pixel, a single column and row of a prime length, and an odd-sized
// photo with and without alpha.
inline const std::vector<Input>& SmallInputs()
{
    static const std::vector<Input> inputs = {
        {"1x1", 1, 1, Alpha::kVarying, 11},
        {"1x977", 1, 977, Alpha::kVarying, 12},
        {"977x1", 977, 1, Alpha::kVarying, 13},
        {"333x257", 333, 257, Alpha::kOpaque, 14},
        {"333x257a", 333, 257, Alpha::kVarying, 15},
    };
    return inputs;
}

// Fully transparent; for the paths that look at alpha (compositing, dithering, codecs).
inline const Input& TransparentInput()
{
    static const Input input{"64x48t", 64, 48, Alpha::kTransparent, 16};
    return input;
}

// The odd-sized photo of the slow cases, with alpha.
inline const Input& HeavyInput()
{
    static const Input input{"97x61a", 97, 61, Alpha::kVarying, 18};
    return input;
}

// Large enough for the automatic tiling rule to cut it into bands, so that worker counts matter.
inline const Input& TiledInput()
{
    static const Input input{"1000x920a", 1000, 920, Alpha::kVarying, 17};
    return input;
}

// Made once per process and only read afterwards.
inline const PixelBuffer* Image16(const Input& input)
{
    struct Cached {
        std::string name;
        std::unique_ptr<ScopedPixelBuffer> image;
    };
    static std::vector<Cached> cache;
    for (const Cached& c : cache)
        if (c.name == input.name)
            return c.image->get();
    auto image = std::make_unique<ScopedPixelBuffer>();
    MakeScene16(image->get(), input.width, input.height, input.seed, input.alpha);
    cache.push_back({input.name, std::move(image)});
    return cache.back().image->get();
}

// The 8-bit form through the plain (undithered) conversion.
inline const PixelBuffer* Image8(const Input& input)
{
    struct Cached {
        std::string name;
        std::unique_ptr<ScopedPixelBuffer> image;
    };
    static std::vector<Cached> cache;
    for (const Cached& c : cache)
        if (c.name == input.name)
            return c.image->get();
    auto image = std::make_unique<ScopedPixelBuffer>();
    ConvertToBgra8(Image16(input), image->get());
    cache.push_back({input.name, std::move(image)});
    return cache.back().image->get();
}

}  // namespace enginehash
