#include "algorithms/tone/brightness_contrast.h"

#include <algorithm>

#include "algorithms/tone/colour_runs.h"
#include "algorithms/tone/point_rows.h"
#include "algorithms/tone/tone_lut.h"
#include "algorithms/tone/tone_params.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"

ColorMixerParams IdentityMixerParams()
{
    ColorMixerParams p{};
    p.size = sizeof(ColorMixerParams);
    p.red = {100, 0, 0, 0};
    p.green = {0, 100, 0, 0};
    p.blue = {0, 0, 100, 0};
    p.luminance = {30, 60, 10, 0};
    return p;
}

void CBrightnessContrast::BuildTable(uint16_t* table, int brightness, int contrast)
{
    FillIdentityLut(table);
    if (brightness > 0)
        ApplyGainToLut(table, 1.0 + brightness / 100.0, 20000);
    else
        ApplyGainToLut(table, 1.0 + brightness / 200.0, 0);
    ApplyContrastToLut(table, (contrast + 100) / 100.0, 20000);
}

int CBrightnessContrast::Run()
{
    if (!CopyParamBlock(&block, params))
        return 0;
    if (!BrightnessContrastParamsValid(block))
        return 0;
    if (!source || !source->data)
        return 0;
    if (block.brightness == 0 && block.contrast == 0)
        return CopyBgra16Buffer(destination, source) ? 1 : 0;
    table_.assign(kToneLutSize, 0);
    BuildTable(table_.data(), block.brightness, block.contrast);
    pointTiles = true;
    MakeTiles(0, 0);
    RunTiles(this);
    table_ = {};
    return success.load();
}

int CBrightnessContrast::ProcessTile(AlgorithmTile* tile)
{
    if (!PointTileReady(tile) || table_.size() != kToneLutSize)
        return 0;
    const uint16_t* t = table_.data();
    MapLutRows(tile->inBuf, tile->outBuf, t, t, t);
    return 1;
}

namespace {

bool RowInRange(const MixerRow& row)
{
    return InRange(row.weightR, -kMixerPercentLimit, kMixerPercentLimit) &&
           InRange(row.weightG, -kMixerPercentLimit, kMixerPercentLimit) &&
           InRange(row.weightB, -kMixerPercentLimit, kMixerPercentLimit) &&
           InRange(row.constant, -kMixerPercentLimit, kMixerPercentLimit);
}

inline uint16_t Mix(const MixerRow& row, int r, int g, int b)
{
    const int32_t value = (r * row.weightR + g * row.weightG + b * row.weightB) / 100 + row.constant * 65535 / 100;
    return static_cast<uint16_t>(std::clamp<int32_t>(value, 0, 65535));
}

}  // namespace

bool BrightnessContrastParamsValid(const BrightnessContrastParams& p)
{
    return InRange(p.brightness, -100, 100) && InRange(p.contrast, -100, 100);
}

bool ColorMixerParamsValid(const ColorMixerParams& p)
{
    return RowInRange(p.red) && RowInRange(p.green) && RowInRange(p.blue) && RowInRange(p.luminance);
}

int CColorMixer::Run()
{
    if (!CopyParamBlock(&block, params))
        return 0;
    if (!ColorMixerParamsValid(block))
        return 0;
    if (!source || !source->data)
        return 0;
    pointTiles = true;
    MakeTiles(0, 0);
    RunTiles(this);
    SetProgress(100);
    return success.load();
}

int CColorMixer::ProcessTile(AlgorithmTile* tile)
{
    if (!PointTileReady(tile))
        return 0;
    if (block.luminanceMode == 0) {
        const Bgra16Pixel* in = Bgra16Pixels(tile->inBuf);
        Bgra16Pixel* out = Bgra16Pixels(tile->outBuf);
        for (int32_t i = 0; i < tile->outBuf->pixelCount; ++i) {
            const int r = in[i].r, g = in[i].g, b = in[i].b, a = in[i].a;
            out[i] = {Mix(block.blue, r, g, b), Mix(block.green, r, g, b), Mix(block.red, r, g, b),
                      static_cast<uint16_t>(a)};
        }
        return 1;
    }
    // YCbCr of each run (luminance in the R slot), the new luminance mixed from the source's pixels.
    ForEachPointRun(tile->inBuf, tile->outBuf, [this](Bgra16Pixel* run, const Bgra16Pixel* in, int count) {
        RgbToYccRun(run, count);
        for (int i = 0; i < count; ++i)
            run[i].r = Mix(block.luminance, in[i].r, in[i].g, in[i].b);
        YccToRgbRun(run, count);
    });
    return 1;
}
