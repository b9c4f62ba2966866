#include "algorithms/tone/auto_level.h"

#include <cmath>
#include <memory>
#include <new>

#include "algorithms/tone/tone_lut.h"

namespace {

using Histogram = std::unique_ptr<uint32_t[]>;

Histogram NewHistogram()
{
    return Histogram(new (std::nothrow) uint32_t[kToneLutSize]());
}

enum class Statistic { Channels, Luminance };
enum class Stretch { Srgb, Linear };

bool RunAutoLevel(const PixelBuffer* src, PixelBuffer* dst, Statistic statistic, Stretch stretch,
                  uint64_t threshold)
{
    if (!src || !src->data) {
        // Nothing to level: the result is an empty image, never a stale one.
        FreePixelBuffer(dst);
        return false;
    }
    if (!CopyBgra16Buffer(dst, src))
        return false;
    const int histogramCount = statistic == Statistic::Channels ? 3 : 1;
    Histogram histograms[3];
    std::unique_ptr<uint16_t[]> tables(new (std::nothrow) uint16_t[static_cast<size_t>(histogramCount) * kToneLutSize]);
    if (!tables)
        return false;
    for (int c = 0; c < histogramCount; ++c) {
        histograms[c] = NewHistogram();
        if (!histograms[c])
            return false;
    }

    const Bgra16Pixel* in = Bgra16Pixels(src);
    const size_t count = static_cast<size_t>(src->pixelCount);
    if (statistic == Statistic::Channels) {
        for (size_t i = 0; i < count; ++i) {
            ++histograms[0][in[i].b];
            ++histograms[1][in[i].g];
            ++histograms[2][in[i].r];
        }
    } else {
        for (size_t i = 0; i < count; ++i)
            ++histograms[0][(6 * in[i].g + 3 * in[i].r + in[i].b) / 10];
    }

    for (int c = 0; c < histogramCount; ++c) {
        const int black = CAutoLevel::BlackPoint(histograms[c].get(), threshold);
        const int white = CAutoLevel::WhitePoint(histograms[c].get(), threshold);
        uint16_t* table = tables.get() + static_cast<size_t>(c) * kToneLutSize;
        if (stretch == Stretch::Srgb)
            BuildLevelsLut(table, black, white);
        else
            CAutoLevel::BuildLinearLut(table, black, white);
    }
    const uint16_t* blue = tables.get();
    const uint16_t* green = histogramCount == 3 ? blue + kToneLutSize : blue;
    const uint16_t* red = histogramCount == 3 ? blue + 2 * kToneLutSize : blue;
    ApplyLutsToBgra16(dst, red, green, blue);
    return true;
}

uint64_t PerMilleThreshold(const PixelBuffer* src, double clip)
{
    const double pixels = src && src->data ? src->pixelCount : 0;
    const double t = std::trunc(pixels * clip / 1000.0);
    return t > 0 ? static_cast<uint64_t>(std::min(t, 1.0e18)) : 0;
}

uint64_t PixelCount(const PixelBuffer* src)
{
    return src && src->data ? static_cast<uint64_t>(src->pixelCount) : 0;
}

}  // namespace

int CAutoLevel::BlackPoint(const uint32_t* histogram, uint64_t threshold)
{
    uint64_t sum = 0;
    for (int level = 0; level < 30000; ++level) {
        sum += histogram[level];
        if (sum > threshold)
            return level;
    }
    return 30000;
}

int CAutoLevel::WhitePoint(const uint32_t* histogram, uint64_t threshold)
{
    uint64_t sum = 0;
    for (int level = 65535; level > 40000; --level) {
        sum += histogram[level];
        if (sum > threshold)
            return level;
    }
    return 40000;
}

void CAutoLevel::BuildLinearLut(uint16_t* table, int black, int white)
{
    for (int v = 0; v < kToneLutSize; ++v) {
        if (v < black)
            table[v] = 0;
        else if (v < white)
            table[v] = static_cast<uint16_t>((v - black) * 65535.0 / (white - black));
        else
            table[v] = 65535;
    }
}

bool CAutoLevel::AutoLevels(const PixelBuffer* src, PixelBuffer* dst, double clipPerMille)
{
    return RunAutoLevel(src, dst, Statistic::Channels, Stretch::Srgb, PerMilleThreshold(src, clipPerMille));
}

bool CAutoLevel::AutoLevelsLinear(const PixelBuffer* src, PixelBuffer* dst, double clipPerMille)
{
    return RunAutoLevel(src, dst, Statistic::Channels, Stretch::Linear, PerMilleThreshold(src, clipPerMille));
}

bool CAutoLevel::AutoContrast(const PixelBuffer* src, PixelBuffer* dst, unsigned int clipPerMille)
{
    // Unsigned 32-bit as stored; a product that would wrap is taken in 64 bits instead.
    const uint64_t threshold = PixelCount(src) * clipPerMille / 1000;
    return RunAutoLevel(src, dst, Statistic::Luminance, Stretch::Srgb, threshold);
}

bool CAutoLevel::AutoContrastLinear(const PixelBuffer* src, PixelBuffer* dst)
{
    return RunAutoLevel(src, dst, Statistic::Luminance, Stretch::Linear, 2 * PixelCount(src) / 1000);
}

bool ReplayAutoLevelsStep(const PixelBuffer* src, PixelBuffer* dst, uint8_t linear)
{
    CAutoLevel levels;
    return linear ? levels.AutoLevelsLinear(src, dst, 2.0) : levels.AutoLevels(src, dst, 2.0);
}

bool ReplayAutoContrastStep(const PixelBuffer* src, PixelBuffer* dst, uint8_t linear)
{
    CAutoLevel levels;
    return linear ? levels.AutoContrastLinear(src, dst) : levels.AutoContrast(src, dst, 2);
}
