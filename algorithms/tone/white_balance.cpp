#include "algorithms/tone/white_balance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "algorithms/tone/auto_level.h"
#include "algorithms/tone/tone_lut.h"
#include "algorithms/tone/tone_params.h"
#include "core/colour.h"

namespace {

// Chroma marks of pixels too dark or too bright to judge a cast by.
constexpr uint8_t kMarkExcluded = 255;

int Luminance(int b, int g, int r)
{
    return (6 * g + 3 * r + b) / 10;
}

bool CopyGreyPointBlock(GreyPointParams* own, const void* callers)
{
    if (!callers)
        return false;
    std::memcpy(own, callers, sizeof(GreyPointParams));
    return true;
}

}  // namespace

int CWhiteBalance::Run()
{
    if (!CopyGreyPointBlock(&block, params) || !source || !source->data)
        return 0;
    switch (block.mode) {
    case kWhiteBalanceAuto:
        FindGreyPoint();
        ApplyGreyPointGains(1.0);
        return 1;
    case kWhiteBalancePartial: {
        FindGreyPoint();
        const int y = Luminance(block.blue, block.green, block.red);
        block.red = static_cast<uint16_t>((y + block.red) / 2);
        block.blue = static_cast<uint16_t>((y + block.blue) / 2);
        ApplyGreyPointGains(1.4);
        return 1;
    }
    case kWhiteBalanceNone:
        return 1;
    default:
        // The gains map the source straight into the destination.
        return MapGreyPointGains(source, 1.0) ? 1 : 0;
    }
}

bool CWhiteBalance::FindGreyPoint()
{
    if (!CAutoLevel().AutoLevels(source, destination, 0.0))
        return false;
    const size_t count = static_cast<size_t>(destination->pixelCount);
    std::unique_ptr<uint8_t[]> marks(new (std::nothrow) uint8_t[count]);
    if (!marks)
        return false;

    const Bgra16Pixel* p = Bgra16Pixels(destination);
    uint64_t histogram[256] = {};
    uint64_t counted = 0;
    uint64_t sumB = 0, sumG = 0, sumR = 0;
    for (size_t i = 0; i < count; ++i) {
        const int b = p[i].b, g = p[i].g, r = p[i].r;
        sumB += b;
        sumG += g;
        sumR += r;
        const int s = r + g + b;
        if (s < 38001 || s > 152999) {
            marks[i] = kMarkExcluded;
            continue;
        }
        const int rn = 256 * r / s, gn = 256 * g / s, bn = 256 * b / s;
        const int chroma = std::min(255, (std::abs(rn - gn) + std::abs(gn - bn) + std::abs(bn - rn)) / 2);
        marks[i] = static_cast<uint8_t>(chroma);
        ++histogram[chroma];
        ++counted;
    }
    if (count == 0)
        return false;
    block.blue = static_cast<uint16_t>(sumB / count);
    block.green = static_cast<uint16_t>(sumG / count);
    block.red = static_cast<uint16_t>(sumR / count);

    if (counted > 12) {
        uint16_t mean[4] = {block.blue, block.green, block.red, 0};
        RgbToHsl16(mean, 1);
        const int hue = mean[2];
        const uint64_t target = (hue >= 65 && hue <= 113) ? counted / 12 : counted / 6;
        int taken = 0;
        uint64_t running = 0;
        while (taken < 256) {
            running += histogram[taken];
            ++taken;
            if (running >= target)
                break;
        }
        uint64_t n = 0;
        sumB = sumG = sumR = 0;
        for (size_t i = 0; i < count; ++i) {
            if (marks[i] > taken)
                continue;
            sumB += p[i].b;
            sumG += p[i].g;
            sumR += p[i].r;
            ++n;
        }
        if (n > 0) {
            block.blue = static_cast<uint16_t>(sumB / n);
            block.green = static_cast<uint16_t>(sumG / n);
            block.red = static_cast<uint16_t>(sumR / n);
        }
    }
    return true;
}

void CWhiteBalance::GreyPointGains(const GreyPointParams& grey, double exponent, double gains[3])
{
    int c[3] = {grey.blue, grey.green, grey.red};
    for (int& v : c)
        if (v < 4096)
            v = v + ((4096 - v) * 256) / 4096;
    if (c[0] > 58000 || c[1] > 58000 || c[2] > 58000)
        for (int& v : c)
            v /= 2;
    int y = Luminance(c[0], c[1], c[2]);
    if (y == 0)
        y = 1;
    for (int i = 0; i < 3; ++i)
        gains[i] = std::pow(static_cast<double>(y) / c[i], exponent);
}

void CWhiteBalance::ApplyGreyPointGains(double exponent)
{
    if (!destination || !destination->data)
        return;
    MapGreyPointGains(destination, exponent);
}

bool CWhiteBalance::MapGreyPointGains(const PixelBuffer* from, double exponent)
{
    double gains[3];
    GreyPointGains(block, exponent, gains);
    ToneLut tables[3];
    for (int i = 0; i < 3; ++i) {
        tables[i] = MakeIdentityLut();
        ApplyGainToLut(tables[i].data(), gains[i], 20000);
    }
    return MapLutsInTiles(from, destination, tables[2].data(), tables[1].data(), tables[0].data());
}

double CSpotMetering::MeteringGain(const GreyPointParams& spot)
{
    const int a = std::clamp(Luminance(spot.blue, spot.green, spot.red), 10000, 50000);
    return 25000.0 / a;
}

int CSpotMetering::Run()
{
    if (!CopyGreyPointBlock(&block, params))
        return 0;
    if (!source || !source->data || !destination)
        return 0;
    if (block.mode == kSpotMeteringAuto) {
        // Automatic levels report no failure here: a plain copy stands in for a failed levelling.
        if (!CopyBgra16Buffer(destination, source))
            return 0;
        CAutoLevel().AutoLevels(source, destination, 0.0);
        return 1;
    }
    ToneLut table = MakeIdentityLut();
    ApplyGainToLut(table.data(), MeteringGain(block), 40000);
    return MapLutsInTiles(source, destination, table.data(), table.data(), table.data()) ? 1 : 0;
}
