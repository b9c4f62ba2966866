#include "algorithms/filters/diffuse_filter.h"

#include <algorithm>
#include <vector>

#include "algorithms/filters/filter_support.h"
#include "core/algorithm_thread.h"
#include "algorithms/filters/gauss_blur.h"
#include "algorithms/tone/tone_lut.h"

CDiffuseFilter::CDiffuseFilter()
{
    block.size = sizeof(DiffuseParams);
    block.sigma = 3.0;
    block.amount = 35;
}

void CDiffuseFilter::RampEnds(const DiffuseParams& b, int* lo, int* hi)
{
    if (b.glowMode == 0) {
        *lo = b.shadow * 30;
        *hi = 65535 - b.highlight * 200;
    } else {
        *lo = 55000 - b.highlight * 100;
        *hi = 60000 - b.highlight * 30;
    }
}

void CDiffuseFilter::BuildRamp(uint16_t* table, int lo, int hi)
{
    for (int i = 0; i < kToneLutSize; ++i) {
        if (i < lo)
            table[i] = 0;
        else if (i < hi)
            table[i] = static_cast<uint16_t>((i - lo) * 65535.0 / (hi - lo));
        else
            table[i] = 65535;
    }
}

bool PrepareGlowSource(CAlgorithm* algorithm, const PixelBuffer* input, PixelBuffer* output)
{
    auto* owner = static_cast<CDiffuseFilter*>(algorithm);
    if (!CopyBgra16Buffer(output, input))
        return false;
    int lo = 0, hi = 0;
    CDiffuseFilter::RampEnds(owner->block, &lo, &hi);
    std::vector<uint16_t> ramp(kToneLutSize);
    CDiffuseFilter::BuildRamp(ramp.data(), lo, hi);
    ApplyLutToBgra16(output, ramp.data());
    return true;
}

void CombineGlow(const DiffuseParams& block, const PixelBuffer* input, const PixelBuffer* blurred,
                 PixelBuffer* output)
{
    const int a = block.amount;
    const bool add = block.glowMode != 0;
    auto mix = [a, add](uint16_t o, uint16_t g) -> uint16_t {
        if (add)
            return static_cast<uint16_t>(std::min(65535, o + g * a / 100));
        return static_cast<uint16_t>((g * a + o * (100 - a)) / 100);
    };
    for (int y = 0; y < input->height; ++y) {
        const Bgra16Pixel* in = Bgra16Row(input, y);
        const Bgra16Pixel* glow = Bgra16Row(blurred, y);
        Bgra16Pixel* out = Bgra16Row(output, y);
        for (int x = 0; x < input->width; ++x) {
            out[x].b = mix(in[x].b, glow[x].b);
            out[x].g = mix(in[x].g, glow[x].g);
            out[x].r = mix(in[x].r, glow[x].r);
            out[x].a = in[x].a;
        }
    }
}

int CDiffuseFilter::Run()
{
    DiffuseParams copy{};
    if (!CAlgorithm::CopySizedParams(&copy, sizeof(copy), params))
        return 0;
    if (!filters::SigmaInRange(copy.sigma) || !filters::InRange(copy.amount, 0, 100) ||
        !filters::InRange(copy.highlight, 0, 100) || !filters::InRange(copy.shadow, 0, 100))
        return 0;
    if (!filters::PrepareDestination(source, destination))
        return 0;
    block = copy;
    MakeTiles(filters::BlurTileMargin(block.sigma), 0);
    RunTiles(this);
    SetProgress(100);
    return success ? 1 : 0;
}

int CDiffuseFilter::ProcessTile(AlgorithmTile* tile)
{
    // A single tile works on the source and destination themselves: the glow source needs its own
    // buffer so that the combination still reads the untouched input.
    const bool single = tile->inBuf == source;
    ScopedPixelBuffer glowSource;
    if (!PrepareGlowSource(this, tile->inBuf, glowSource))
        return 0;
    if (single)
        SetProgress(10);
    CGaussBlur blur;
    filters::SilenceAsStepOf(blur, this);
    ScopedPixelBuffer blurred;
    if (!blur.BlurImage(glowSource, blurred, block.sigma))
        return 0;
    if (single)
        SetProgress(70);
    CombineGlow(block, tile->inBuf, blurred, tile->outBuf);
    return 1;
}
