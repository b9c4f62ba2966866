#include "algorithms/tone/tone_maker.h"

#include <algorithm>
#include <new>

#include "algorithms/tone/point_rows.h"
#include "algorithms/tone/tone_lut.h"
#include "algorithms/tone/tone_params.h"
#include "core/algorithm_thread.h"

ToneMakerParams DefaultToneMakerParams()
{
    ToneMakerParams p{};
    p.size = sizeof(ToneMakerParams);
    p.redWeight = 31;
    p.greenWeight = 60;
    p.blueWeight = 9;
    p.monochrome = 100;
    p.strength = 20;
    p.shadow = ToneColour(15000, 15000, 15000);
    p.midtone = ToneColour(32768, 32768, 32768);
    p.highlight = ToneColour(50000, 50000, 50000);
    return p;
}

bool ToneMakerParamsValid(const ToneMakerParams& p)
{
    return p.redWeight >= 0 && p.greenWeight >= 0 && p.blueWeight >= 0 && p.redWeight <= 100 && p.greenWeight <= 100 &&
           p.blueWeight <= 100 && p.redWeight + p.greenWeight + p.blueWeight == 100 && InRange(p.monochrome, 0, 100) &&
           InRange(p.strength, 0, 100);
}

int CToneMaker::ShadowWeight(int i)
{
    constexpr int S = kToneShadowLevel, M1 = kToneMid1Level;
    if (i < S)
        return 256;
    if (i < M1 + 700)
        return ((S - i) * 256) / (M1 + 700 - S) + 256;
    return 0;
}

int CToneMaker::MidtoneWeight(int i)
{
    constexpr int S = kToneShadowLevel, M1 = kToneMid1Level, M2 = kToneMid2Level, H = kToneHighlightLevel;
    if (i < S - 700)
        return 0;
    if (i < M1)
        return ((i - (S - 700)) * 256) / (M1 - (S - 700));
    if (i < M2)
        return 256;
    if (i < H + 4000)
        return ((M2 - i) * 256) / (H + 4000 - M2) + 256;
    return 0;
}

int CToneMaker::HighlightWeight(int i)
{
    constexpr int M2 = kToneMid2Level, H = kToneHighlightLevel;
    if (i < M2 - 4000)
        return 0;
    if (i < H)
        return ((i - (M2 - 4000)) * 256) / (H - M2 + 4000);
    return 256;
}

namespace {

struct ZoneCurve {
    bool identity;
    double a;
    int e;
};

ZoneCurve MakeZoneCurve(uint64_t colour, int channel)
{
    const int b = static_cast<int>(colour & 0xffff);
    const int g = static_cast<int>((colour >> 16) & 0xffff);
    const int r = static_cast<int>((colour >> 32) & 0xffff);
    const int y = (6 * g + 3 * r + b) / 10;
    if (y == 0)
        return {true, 1.0, 0};
    const int c = channel == 0 ? r : channel == 1 ? g : b;
    const double a = static_cast<double>(c) / y;
    return {false, a, a >= 1.0 ? static_cast<int>(65536 / (2 * a)) : 0};
}

int ZoneCurveAt(const ZoneCurve& z, int i)
{
    if (z.identity)
        return i;
    const int64_t x = static_cast<int64_t>(i * z.a);
    if (z.a < 1.0 || i < z.e)
        return static_cast<int>(x);
    const int64_t k = (256 * static_cast<int64_t>(65536 - i)) / (65536 - z.e);
    return static_cast<int>(std::min<int64_t>(65535, (x * k + (256 - k) * i) >> 8));
}

}  // namespace

bool CToneMaker::BuildToneCurves(uint16_t* red, uint16_t* green, uint16_t* blue) const
{
    uint16_t* tables[3] = {red, green, blue};
    for (int channel = 0; channel < 3; ++channel) {
        const ZoneCurve shadow = MakeZoneCurve(block.shadow, channel);
        const ZoneCurve midtone = MakeZoneCurve(block.midtone, channel);
        const ZoneCurve highlight = MakeZoneCurve(block.highlight, channel);
        for (int i = 0; i < kToneLutSize; ++i) {
            int t = i;
            if (const int ws = ShadowWeight(i); ws != 0)
                t = i + (((ZoneCurveAt(shadow, i) - i) * ws) >> 8);
            if (const int wm = MidtoneWeight(i); wm != 0)
                t = t + (((ZoneCurveAt(midtone, i) - t) * wm) >> 8);
            if (const int wh = HighlightWeight(i); wh != 0)
                t = t + (((ZoneCurveAt(highlight, i) - t) * wh) >> 8);
            tables[channel][i] = static_cast<uint16_t>(std::clamp(t, 0, 65535));
        }
    }
    return true;
}

int CToneMaker::Run()
{
    if (!CopyParamBlock(&block, params) || !ToneMakerParamsValid(block))
        return 0;
    if (block.monochrome == 0 && block.strength == 0)
        return CopyBgra16Buffer(destination, source) ? 1 : 0;
    if (!source || !source->data)
        return 0;
    tables_.reset(new (std::nothrow) uint16_t[3 * static_cast<size_t>(kToneLutSize)]);
    if (!tables_)
        return 0;
    BuildToneCurves(tables_.get(), tables_.get() + kToneLutSize, tables_.get() + 2 * kToneLutSize);
    pointTiles = true;
    MakeTiles(0, 0);
    RunTiles(this);
    tables_.reset();
    return success.load();
}

int CToneMaker::ProcessTile(AlgorithmTile* tile)
{
    if (!PointTileReady(tile))
        return 0;
    const uint16_t* redTable = tables_.get();
    const uint16_t* greenTable = redTable + kToneLutSize;
    const uint16_t* blueTable = greenTable + kToneLutSize;
    const int wR = block.redWeight, wG = block.greenWeight, wB = block.blueWeight;
    const int d = block.monochrome, s = block.strength;
    const Bgra16Pixel* in = Bgra16Pixels(tile->inBuf);
    Bgra16Pixel* p = Bgra16Pixels(tile->outBuf);
    for (int32_t i = 0; i < tile->outBuf->pixelCount; ++i) {
        const int r = in[i].r, g = in[i].g, b = in[i].b;
        p[i].a = in[i].a;
        const int grey = (r * wR + g * wG + b * wB) / 100;
        const int r1 = ((100 - d) * r + d * grey) / 100;
        const int g1 = ((100 - d) * g + d * grey) / 100;
        const int b1 = ((100 - d) * b + d * grey) / 100;
        p[i].r = static_cast<uint16_t>((s * redTable[r1] + (100 - s) * r1) / 100);
        p[i].g = static_cast<uint16_t>((s * greenTable[g1] + (100 - s) * g1) / 100);
        p[i].b = static_cast<uint16_t>((s * blueTable[b1] + (100 - s) * b1) / 100);
    }
    return 1;
}
