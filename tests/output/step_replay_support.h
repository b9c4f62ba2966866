// Shared pieces of the scheme player and step table tests: the test pattern, raw blocks and
// pixels as bytes, curve tables, and an algorithm run directly as a replay's reference.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "algorithms/tone/tone_lut.h"
#include "core/colour.h"
#include "core/pixel_buffer.h"

// A pattern in which every channel varies and some pixels are partly transparent.
inline void FillStepPattern(PixelBuffer* image, int width, int height)
{
    ASSERT_TRUE(AllocBgra16Buffer(image, width, height));
    Bgra16Pixel* px = Bgra16Pixels(image);
    for (int i = 0; i < width * height; ++i)
        px[i] = {static_cast<uint16_t>((i * 2711) & 0xFFFF), static_cast<uint16_t>((i * 1297 + 9000) & 0xFFFF),
                 static_cast<uint16_t>(65535 - ((i * 150) & 0x7FFF)), static_cast<uint16_t>(i % 7 ? 65535 : 40000)};
}

inline std::vector<uint8_t> PixelBytes(const PixelBuffer* image)
{
    return {image->data, image->data + image->byteCount};
}

// A parameter block's in-memory bytes.
template <typename Block>
std::vector<uint8_t> RawBlock(const Block& block)
{
    std::vector<uint8_t> bytes(sizeof block);
    std::memcpy(bytes.data(), &block, sizeof block);
    return bytes;
}

// Three distinct tone curves: square root, square and inverse.
inline std::vector<uint16_t> ThreeCurveTables()
{
    std::vector<uint16_t> tables(3 * size_t{kToneLutSize});
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < kToneLutSize; ++i) {
            const double x = i / 65535.0;
            const double y = c == 0 ? std::sqrt(x) : c == 1 ? x * x : 1.0 - x;
            tables[static_cast<size_t>(c) * kToneLutSize + i] = static_cast<uint16_t>(std::lround(y * 65535));
        }
    return tables;
}

using DirectRun = std::function<bool(PixelBuffer*, PixelBuffer*)>;

// The algorithm run directly on the source with the in-memory block a dialog hands it.
template <typename Algorithm>
DirectRun Direct(std::vector<uint8_t> block)
{
    return [block](PixelBuffer* source, PixelBuffer* result) {
        std::vector<uint8_t> copy = block;
        Algorithm algorithm;
        algorithm.source = source;
        algorithm.destination = result;
        algorithm.params = copy.data();
        return algorithm.Run() != 0;
    };
}
