#include "algorithms/filters/descreen.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "algorithms/filters/filter_support.h"
#include "algorithms/filters/frequency_blocks.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"

DescreenParams DefaultDescreenParams()
{
    DescreenParams p{};
    p.size = sizeof(DescreenParams);
    p.patternSize = 1;
    p.descreenStrength = 50;
    p.lumaOnly = 1;
    return p;
}

bool DescreenParamsValid(const DescreenParams& p)
{
    return filters::InRange(p.descreenStrength, 0, 100);
}

double DescreenProtectedRadius(int patternSize)
{
    switch (patternSize) {
    case 0:
        return 85;
    case 1:
        return 51;
    case 2:
        return 21;
    default:
        return 256;
    }
}

void RadialSpectrumProfile(const double* magnitudes, double* profile)
{
    constexpr int n = kDescreenBlock;
    std::vector<double> sum(kDescreenProfileSize, 0.0), mean(kDescreenProfileSize, 0.0);
    std::vector<int32_t> count(kDescreenProfileSize, 0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int r = SpectrumBand(i, j);
            sum[r] += magnitudes[i * n + j];
            ++count[r];
        }
    for (int r = 0; r < kDescreenProfileSize; ++r)
        mean[r] = count[r] ? sum[r] / count[r] : 0.0;
    std::fill(sum.begin(), sum.end(), 0.0);
    std::fill(count.begin(), count.end(), 0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int r = SpectrumBand(i, j);
            const double a = magnitudes[i * n + j];
            if (a < 4.0 * mean[r]) {
                sum[r] += a;
                ++count[r];
            }
        }
    for (int r = 0; r < kDescreenProfileSize; ++r)
        profile[r] = count[r] ? sum[r] / count[r] : 0.0;
}

bool FilterScreenSpectrum(FftPlane* plane, double protectedRadius, int strength)
{
    if (!plane || !plane->values || plane->n != kDescreenBlock)
        return false;
    constexpr int n = kDescreenBlock;
    std::vector<double> magnitude(static_cast<size_t>(n) * n), profile(kDescreenProfileSize);
    for (size_t k = 0; k < magnitude.size(); ++k)
        magnitude[k] = std::fabs(plane->values[k]);
    RadialSpectrumProfile(magnitude.data(), profile.data());

    const double s = strength;
    const double g = (100.0 - s) / 40.0 + 1.0;
    const double h = 1.8 * g;
    const double l = s / 10.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int r = SpectrumBand(i, j);
            const double a = magnitude[static_cast<size_t>(i) * n + j];
            // An empty profile band cannot hold a standing-out coefficient; it would only divide by 0.
            if (r <= protectedRadius || profile[r] > a || !(profile[r] > 0.0))
                continue;
            const double q = a / profile[r];
            double& v = plane->values[static_cast<size_t>(i) * n + j];
            if (q > h)
                v = 0.0;
            else if (q > g)
                v /= (q - g) * l + 1.0;
        }
    return true;
}

CDescreen::CDescreen()
{
    block = DefaultDescreenParams();
    edgeMode = kEdgeMirror;
}

int CDescreen::Run()
{
    DescreenParams copy{};
    if (!CAlgorithm::CopySizedParams(&copy, sizeof(copy), params))
        return 0;
    if (!DescreenParamsValid(copy))
        return 0;
    if (!filters::PrepareDestination(source, destination))
        return 0;
    block = copy;
    MakeTiles(kDescreenMargin, kDescreenBlock);
    RunTiles(this);
    return success ? 1 : 0;
}

int CDescreen::ProcessTile(AlgorithmTile* tile)
{
    const PixelBuffer* in = tile->inBuf;
    PixelBuffer* out = tile->outBuf;
    const int width = in->width;
    const int rows = in->height;
    // Strips lower than a block (the last tile, a small image) are padded by repeating their last row.
    ScopedPixelBuffer strip;
    if (!freqblocks::PadStripRows(in, strip, kDescreenBlock))
        return 0;
    const bool luma = block.lumaOnly != 0;
    if (luma)
        RgbToYcc16(strip);

    const int planeCount = luma ? 1 : 3;
    FftPlane planes[3];
    for (int p = 0; p < planeCount; ++p)
        if (!AllocFftPlane(&planes[p], 8))
            return 0;
    // Plane p holds slot 2 - p of the pixel: R (or Y), G, B.
    auto slot = [](Bgra16Pixel& px, int p) -> uint16_t& { return p == 0 ? px.r : (p == 1 ? px.g : px.b); };
    const double radius = DescreenProtectedRadius(block.patternSize);
    std::vector<int> columns(kDescreenBlock);

    const int blocks = (width + kDescreenBlockStep - 1) / kDescreenBlockStep;
    for (int k = 0; k < blocks; ++k) {
        const int left = kDescreenBlockStep * k - kDescreenMargin;
        for (int c = 0; c < kDescreenBlock; ++c)
            columns[c] = freqblocks::ReflectColumn(left + c, width);
        for (int y = 0; y < kDescreenBlock; ++y) {
            Bgra16Pixel* row = Bgra16Row(strip, y);
            for (int p = 0; p < planeCount; ++p) {
                double* values = planes[p].values + static_cast<size_t>(y) * kDescreenBlock;
                for (int c = 0; c < kDescreenBlock; ++c)
                    values[c] = SrgbEncode(slot(row[columns[c]], p));
            }
        }
        for (int p = 0; p < planeCount; ++p) {
            // Only the strip's own rows are read back from the plane (the padding is not).
            if (!TransformFftPlane(&planes[p], true) || !FilterScreenSpectrum(&planes[p], radius, block.descreenStrength) ||
                !TransformFftPlane(&planes[p], false, rows))
                return 0;
        }
        // Only the block's own columns are written: its 32-column margins, where the block edge shows
        // most, belong to the neighbours.
        const int ownFirst = kDescreenBlockStep * k;
        const int ownEnd = std::min(width, ownFirst + kDescreenBlockStep);
        for (int y = 0; y < rows; ++y) {
            Bgra16Pixel* row = Bgra16Row(strip, y);
            for (int p = 0; p < planeCount; ++p) {
                const double* values = planes[p].values + static_cast<size_t>(y) * kDescreenBlock;
                for (int x = ownFirst; x < ownEnd; ++x) {
                    const double v = std::trunc(values[x - left] + 0.5);
                    const int code = v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v));
                    slot(row[x], p) = SrgbDecode(static_cast<uint8_t>(code));
                }
            }
        }
    }
    if (luma)
        YccToRgb16(strip);
    const Bgra16Pixel* src = Bgra16Pixels(in);
    for (int y = 0; y < rows; ++y) {
        const Bgra16Pixel* from = Bgra16Row(strip, y);
        Bgra16Pixel* to = Bgra16Row(out, y);
        for (int x = 0; x < width; ++x)
            to[x] = {from[x].b, from[x].g, from[x].r, src[static_cast<size_t>(y) * width + x].a};
    }
    return 1;
}
