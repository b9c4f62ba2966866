#include "algorithms/filters/enhance_dynamic.h"

#include <algorithm>
#include <cmath>

#include "algorithms/filters/filter_support.h"
#include "algorithms/filters/gauss_blur.h"
#include "algorithms/tone/tone_lut.h"
#include "algorithms/tone/tone_params.h"

namespace {

constexpr double kWholeTolerance = 1e-6;

struct HermiteKnot {
    double x, y, slope;
};

}  // namespace

CEnhanceDynamic::CEnhanceDynamic() : table(kToneLutSize)
{
    block.size = sizeof(EnhanceDynamicParams);
    block.enhanceMode = kEnhanceModeLocal;
    block.shadows = 50;
}

void CEnhanceDynamic::BuildHermiteTable(uint16_t* out, int shadows, int highlights)
{
    const double a = shadows;
    const double b = highlights;
    const double y1 = 8000 + 100 * a;
    // The fourth knot's level is 57536, not 57355: at b = 0 it sits 181 levels above the diagonal.
    // Recorded steps replay with exactly this curve, so it is kept.
    const double y3 = 57536 - 100 * b;
    const HermiteKnot knots[5] = {
        {0, 0, shadows != 0 ? 2 * y1 / 8000 : 1.0},
        {8000, y1, 1.0},
        {32768, 32768, (y3 - y1) / 49355},
        {57355, y3, 1.0},
        {65535, 65535, highlights != 0 ? 2 * (65535 - y3) / 8180 : 1.0},
    };
    for (int s = 0; s < 4; ++s) {
        const HermiteKnot& k0 = knots[s];
        const HermiteKnot& k1 = knots[s + 1];
        const double h = k1.x - k0.x;
        for (int v = static_cast<int>(k0.x); v <= static_cast<int>(k1.x); ++v) {
            const double t = (v - k0.x) / h;
            const double value = k0.y * (1 + 2 * t) * (1 - t) * (1 - t) + k0.slope * h * t * (1 - t) * (1 - t) +
                                 k1.y * (3 - 2 * t) * t * t + k1.slope * h * t * t * (t - 1);
            // The tolerance keeps whole results whole: the straight first segment of a curve without
            // shadow lift must map every level to itself, not one below.
            out[v] = static_cast<uint16_t>(std::clamp(std::trunc(value + kWholeTolerance), 0.0, 65535.0));
        }
    }
}

bool CEnhanceDynamic::EnhanceDynamicGlobal()
{
    BuildHermiteTable(table.data(), block.shadows, block.highlights);
    ApplyLutToBgra16(destination, table.data());
    return true;
}

bool CEnhanceDynamic::EnhanceDynamicLocal()
{
    ToneLut shadowTable = MakeIdentityLut();
    ApplyGainToLut(shadowTable.data(), block.shadows / 20.0, 50000);
    ToneLut highlightTable = MakeIdentityLut();
    ApplyGainToLut(highlightTable.data(), 25.0 / (block.highlights + 25), 32768);

    std::vector<uint8_t> shadowWeight(65536), highlightWeight(65536);
    for (int k = 0; k < 65536; ++k) {
        shadowWeight[k] = k < 5000 ? 255 : (k < 15000 ? static_cast<uint8_t>(255 * (15000 - k) / 10000) : 0);
        highlightWeight[k] =
            k < 25000 ? 0 : (k < 45000 ? static_cast<uint8_t>(255 * (k - 25000) / 20000) : 255);
    }

    const int width = source->width;
    const int height = source->height;
    ScopedPixelBuffer shadowMask, highlightMask;
    if (!AllocPlane8Buffer(shadowMask, width, height) || !AllocPlane8Buffer(highlightMask, width, height))
        return false;
    for (int y = 0; y < height; ++y) {
        const Bgra16Pixel* row = Bgra16Row(source, y);
        uint8_t* s = shadowMask->data + static_cast<size_t>(y) * width;
        uint8_t* u = highlightMask->data + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const int grey = (6 * row[x].g + 3 * row[x].r + row[x].b) / 10;
            s[x] = shadowWeight[grey];
            u[x] = highlightWeight[grey];
        }
    }

    const double sigma = std::min(width, height) / 15.0;
    ScopedPixelBuffer shadowBlur, highlightBlur;
    CGaussBlur blur;
    if (!blur.BlurMask(shadowMask, shadowBlur, sigma) || !blur.BlurMask(highlightMask, highlightBlur, sigma))
        return false;

    for (int y = 0; y < height; ++y) {
        const Bgra16Pixel* in = Bgra16Row(source, y);
        Bgra16Pixel* out = Bgra16Row(destination, y);
        const uint8_t* s = shadowBlur->data + static_cast<size_t>(y) * width;
        const uint8_t* u = highlightBlur->data + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            Bgra16Pixel p = in[x];
            auto pull = [](uint16_t& value, int target, int weight) {
                const int current = value;
                value = static_cast<uint16_t>(current + (target - current) * weight / 255);
            };
            if (s[x] > 0) {
                pull(p.b, shadowTable[in[x].b], s[x]);
                pull(p.g, shadowTable[in[x].g], s[x]);
                pull(p.r, shadowTable[in[x].r], s[x]);
            }
            if (u[x] > 0) {
                pull(p.b, highlightTable[in[x].b], u[x]);
                pull(p.g, highlightTable[in[x].g], u[x]);
                pull(p.r, highlightTable[in[x].r], u[x]);
            }
            out[x] = p;
        }
    }
    return true;
}

bool EnhanceDynamicParamsValid(const EnhanceDynamicParams& p)
{
    return filters::InRange(p.shadows, 0, 100) && filters::InRange(p.highlights, 0, 100);
}

int CEnhanceDynamic::Run()
{
    if (!CopyParamBlock(&block, params))
        return 0;
    if (!EnhanceDynamicParamsValid(block))
        return 0;
    if (!filters::HasPixels(source) || !CopyBgra16Buffer(destination, source))
        return 0;
    if (block.shadows == 0 && block.highlights == 0)
        return 1;
    if (block.enhanceMode == kEnhanceModeGlobal)
        return EnhanceDynamicGlobal() ? 1 : 0;
    if (block.enhanceMode == kEnhanceModeLocal)
        return EnhanceDynamicLocal() ? 1 : 0;
    return 1;
}
