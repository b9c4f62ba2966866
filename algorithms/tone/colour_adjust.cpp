#include "algorithms/tone/colour_adjust.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "algorithms/filters/gauss_blur.h"
#include "algorithms/tone/colour_runs.h"
#include "algorithms/tone/point_rows.h"
#include "algorithms/tone/tone_lut.h"
#include "algorithms/tone/tone_params.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"

bool ColorAdjustParamsValid(const ColorAdjustParams& p)
{
    for (int32_t v : {p.red, p.green, p.blue, p.hue, p.saturation, p.lightness})
        if (!InRange(v, -100, 100))
            return false;
    for (int32_t v : {p.rangeStart, p.fullStart, p.fullEnd, p.rangeEnd, p.rangeOffset})
        if (!InRange(v, -kHueBoundLimit, kHueBoundLimit))
            return false;
    return true;
}

GreyPointParams CColorAdjust::BalanceGreyPoint(int red, int green, int blue)
{
    auto component = [](int v) { return static_cast<uint16_t>((v * 256 - 32768) & 0xffff); };
    return {component(blue), component(green), component(red), kWhiteBalanceManual};
}

void CColorAdjust::BuildHueTable(uint16_t* table, int hue)
{
    const int shift = hue * 32768 / 100;
    for (int i = 0; i < kToneLutSize; ++i)
        table[i] = static_cast<uint16_t>((i + shift) & 0xffff);
}

void CColorAdjust::BuildSaturationTable(uint16_t* table, int s)
{
    FillIdentityLut(table);
    if (s <= 0)
        ApplyGainToLut(table, 1.0 + s / 100.0, 0);
    else
        ApplyGainToLut(table, 1.0 + s / 50.0, 5000);
}

void CColorAdjust::BuildLightnessTable(uint16_t* table, int l)
{
    FillIdentityLut(table);
    if (l <= 0)
        ApplyGainToLut(table, 1.0 + l / 150.0, 0);
    else
        ApplyGainToLut(table, 1.0 + l / 100.0, 20000);
}

void CColorAdjust::BuildWeightTable(uint8_t* weights, const ColorAdjustParams& p)
{
    for (int i = 0; i < kToneLutSize; ++i) {
        const int h = (i + p.rangeOffset) % 65536;  // a negative sum keeps its sign
        int w = 0;
        if (h < p.rangeStart)
            w = 0;
        else if (h < p.fullStart)
            w = (h - p.rangeStart) * 255 / (p.fullStart - p.rangeStart);
        else if (h < p.fullEnd)
            w = 255;
        else if (h < p.rangeEnd)
            w = 255 - (h - p.fullEnd) * 255 / (p.rangeEnd - p.fullEnd);
        weights[i] = static_cast<uint8_t>(std::clamp(w, 0, 255));
    }
}

int CColorAdjust::Run()
{
    if (!CopyParamBlock(&block, params) || !ColorAdjustParamsValid(block))
        return 0;
    if (!source || !source->data)
        return 0;
    const bool neutral = block.mode != 0 ? block.red == 0 && block.green == 0 && block.blue == 0
                                         : block.hue == 0 && block.saturation == 0 && block.lightness == 0;
    if (neutral)
        return CopyBgra16Buffer(destination, source) ? 1 : 0;
    tables_.reset(new (std::nothrow) uint16_t[3 * static_cast<size_t>(kToneLutSize)]);
    if (!tables_)
        return 0;
    uint16_t* first = tables_.get();
    uint16_t* second = first + kToneLutSize;
    uint16_t* third = second + kToneLutSize;
    if (block.mode != 0) {
        // The grey point balance of every tile: one gain table per channel, blue, green, red.
        grey_ = BalanceGreyPoint(block.red, block.green, block.blue);
        double gains[3];
        CWhiteBalance::GreyPointGains(grey_, 1.0, gains);
        for (uint16_t* table : {first, second, third}) {
            FillIdentityLut(table);
            ApplyGainToLut(table, gains[(table - first) / kToneLutSize], 20000);
        }
    } else {
        BuildHueTable(first, block.hue);
        BuildSaturationTable(second, block.saturation);
        BuildLightnessTable(third, block.lightness);
    }
    if (block.hueRange != 0) {
        weights_.reset(new (std::nothrow) uint8_t[kToneLutSize]);
        if (!weights_) {
            tables_.reset();
            return 0;
        }
        BuildWeightTable(weights_.get(), block);
    }
    pointTiles = true;
    MakeTiles(0, 0);
    RunTiles(this);
    tables_.reset();
    weights_.reset();
    return success.load();
}

int CColorAdjust::ProcessTile(AlgorithmTile* tile)
{
    if (!PointTileReady(tile))
        return 0;
    const uint16_t* first = tables_.get();
    const uint16_t* second = first + kToneLutSize;
    const uint16_t* third = second + kToneLutSize;
    const bool balance = block.mode != 0;
    const uint8_t* weights = weights_.get();
    ForEachPointRun(tile->inBuf, tile->outBuf, [&](Bgra16Pixel* run, const Bgra16Pixel* src, int count) {
        if (balance) {
            for (int i = 0; i < count; ++i) {
                run[i].b = first[run[i].b];
                run[i].g = second[run[i].g];
                run[i].r = third[run[i].r];
            }
        } else {
            RgbToHslRun(run, count);
            for (int i = 0; i < count; ++i) {
                run[i].r = first[run[i].r];
                run[i].g = second[run[i].g];
                run[i].b = third[run[i].b];
            }
            HslToRgbRun(run, count);
        }
        if (!weights)
            return;
        // Within the hue range the change fades in with the source pixel's hue weight and saturation.
        Bgra16Pixel hsl[kPointRunPixels];
        std::memcpy(hsl, src, static_cast<size_t>(count) * sizeof(Bgra16Pixel));
        RgbToHslRun(hsl, count);
        for (int i = 0; i < count; ++i) {
            const int w = weights[hsl[i].r];
            if (w == 0) {
                run[i] = src[i];
                continue;
            }
            const int d = std::min(255, w * hsl[i].g / 20000);
            run[i].b = static_cast<uint16_t>((d * run[i].b + (255 - d) * src[i].b) / 255);
            run[i].g = static_cast<uint16_t>((d * run[i].g + (255 - d) * src[i].g) / 255);
            run[i].r = static_cast<uint16_t>((d * run[i].r + (255 - d) * src[i].r) / 255);
        }
    });
    return 1;
}

double CColorContrast::SigmaFor(int width, int height)
{
    return std::min(width, height) / 50.0;
}

int CColorContrast::MarginFor(double s)
{
    int n = 1;
    if (s > 2.5)
        for (n = 2; s / n > 2.5; ++n) {
        }
    return std::max(0, static_cast<int>(s * 4 + 1 - n));
}

int CColorContrast::Run()
{
    if (!CopyParamBlock(&block, params) || !InRange(block.amount, -kColorContrastLimit, kColorContrastLimit))
        return 0;
    if (!source || !source->data)
        return 0;
    if (block.amount == 0)
        return CopyBgra16Buffer(destination, source) ? 1 : 0;
    sigma = SigmaFor(source->width, source->height);
    MakeTiles(MarginFor(sigma), 0);
    RunTiles(this);
    return success.load();
}

int CColorContrast::ProcessTile(AlgorithmTile* tile)
{
    PixelBuffer* out = tile->outBuf;
    const bool wholeImage = out == destination;
    if (!CopyBgra16Buffer(out, tile->inBuf))
        return 0;
    if (wholeImage)
        SetProgress(1);
    RgbToHsl16(reinterpret_cast<uint16_t*>(out->data), out->pixelCount);
    if (wholeImage)
        SetProgress(5);

    // The blur reports into 5..80 of a whole-image run and stays silent inside a band.
    CGaussBlur blur;
    blur.parent = this;
    blur.progressLow = wholeImage ? 5 : 0;
    blur.progressHigh = wholeImage ? 80 : 0;
    ScopedPixelBuffer blurred;
    if (!blur.BlurImage(out, blurred, sigma))
        return 0;
    if (wholeImage)
        SetProgress(80);

    const int amount = block.amount;
    Bgra16Pixel* p = Bgra16Pixels(out);
    const Bgra16Pixel* b = Bgra16Pixels(blurred);
    for (int32_t i = 0; i < out->pixelCount; ++i) {
        const int s = p[i].g;
        const int k = (amount + (((65536 - s) * amount) >> 16)) / 2;
        p[i].g = static_cast<uint16_t>(std::clamp(s + ((s - b[i].g) * k) / 100, 0, 65535));
    }
    if (wholeImage)
        SetProgress(95);
    HslToRgb16(reinterpret_cast<uint16_t*>(out->data), out->pixelCount);
    if (wholeImage)
        SetProgress(100);
    return 1;
}

int PixelHueLightness(uint64_t pixel, int* lightness)
{
    const int b = static_cast<int>(pixel & 0xffff);
    const int g = static_cast<int>((pixel >> 16) & 0xffff);
    const int r = static_cast<int>((pixel >> 32) & 0xffff);
    const int maxValue = std::max({r, g, b});
    const int minValue = std::min({r, g, b});
    if (lightness)
        *lightness = (maxValue + minValue) / 2;
    const int d = maxValue - minValue;
    if (d == 0)
        return 0;
    if (r == maxValue)
        return static_cast<int>((g - b) * 10922.0 / d);
    if (g == maxValue)
        return static_cast<int>((b - r) * 10922.0 / d + 21760);
    return static_cast<int>((r - g) * 10922.0 / d + 43520);
}
