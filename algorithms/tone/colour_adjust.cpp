#include "algorithms/tone/colour_adjust.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "algorithms/filters/gauss_blur.h"
#include "algorithms/tone/colour_runs.h"
#include "algorithms/tone/point_rows.h"
#include "algorithms/tone/row_pass.h"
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
        units_.reset(new (std::nothrow) double[2 * static_cast<size_t>(kToneLutSize)]);
        lightness32_.reset(new (std::nothrow) uint32_t[kToneLutSize]);
        if (!units_ || !lightness32_) {
            tables_.reset();
            units_.reset();
            lightness32_.reset();
            return 0;
        }
        FillUnitLevels(units_.get(), second);
        FillUnitLevels(units_.get() + kToneLutSize, third);
        std::copy(third, third + kToneLutSize, lightness32_.get());
    }
    if (block.hueRange != 0) {
        weights_.reset(new (std::nothrow) uint8_t[kToneLutSize]);
        if (!weights_) {
            tables_.reset();
            units_.reset();
            lightness32_.reset();
            return 0;
        }
        BuildWeightTable(weights_.get(), block);
    }
    pointTiles = true;
    MakeTiles(0, 0);
    RunTiles(this);
    tables_.reset();
    units_.reset();
    lightness32_.reset();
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
    // The hue table is a turn of the circle by a fixed shift: the pass adds the shift itself.
    // The colour balance builds no unit tables: no offset from their null pointer either.
    const double* units = units_.get();
    const HslRunTables hsl{static_cast<int>(block.hue * 32768 / 100), units, units ? units + kToneLutSize : nullptr,
                           lightness32_.get()};
    ForEachPointRun(tile->inBuf, tile->outBuf, [&](Bgra16Pixel* run, const Bgra16Pixel* src, int count) {
        if (balance) {
            for (int i = 0; i < count; ++i) {
                run[i].b = first[run[i].b];
                run[i].g = second[run[i].g];
                run[i].r = third[run[i].r];
            }
        } else {
            AdjustHslRun(run, count, hsl);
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
    const int margin = MarginFor(sigma);
    // Where the automatic rule cuts the image into bands with margins, each band's result comes
    // from the blur of its own rows; elsewhere the blur is the whole image's, made in passes on the
    // tile workers.
    CAlgorithm probe;
    probe.source = source;
    if (probe.MakeTiles(margin, 0) <= 1)
        return destination ? RunWhole() : 0;
    if (!destination)
        return 0;
    // Every band reads its rows from the HSL image, never from a source that a run in place is
    // overwriting.
    ScopedPixelBuffer hsl;
    CRowPass convert(this, 0, 5, [](const AlgorithmTile& tile) {
        if (!PointTileReady(&tile))
            return false;
        std::memcpy(tile.outBuf->data, tile.inBuf->data, static_cast<size_t>(tile.inBuf->byteCount));
        RgbToHslRun(Bgra16Pixels(tile.outBuf), tile.outBuf->pixelCount);
        return true;
    });
    if (!convert.RunRows(source, hsl, 1))
        return convert.success.load() != 0 && KeepSourceRows() ? 1 : 0;
    hsl_ = hsl;
    storesEveryRow = true;
    MakeTiles(margin, 0);
    RunTiles(this);
    hsl_ = nullptr;
    return success.load();
}

namespace {

// The saturation of a run of HSL pixels pushed away from that of the blurred surroundings.
// blurred(i) is the blurred saturation of hsl[i].
template <typename Blurred>
void PushSaturation(Bgra16Pixel* hsl, int count, int amount, Blurred blurred)
{
    for (int i = 0; i < count; ++i) {
        const int s = hsl[i].g;
        const int k = (amount + (((65536 - s) * amount) >> 16)) / 2;
        hsl[i].g = static_cast<uint16_t>(std::clamp(s + ((s - static_cast<int>(blurred(i))) * k) / 100, 0, 65535));
    }
}

// The saturation (G) of CGaussBlur::EnlargeRows's rows, the only sample colour contrast reads:
// p + (q - p) f / n across the two reduced pixels of a column, then down between the results for
// two reduced rows, each quotient cut toward zero. The quotients are taken in double, exact for
// n <= 2^14 (kLargestReduction): |(q - p) f| < 2^16 n <= 2^30 is exact, and a quotient that is not
// whole lies at least 1 / n >= 2^-14 from every whole number, far beyond the rounding of one division
// (below 2^30 * 2^-53), so cutting it gives the integer quotient.
class SaturationRows {
public:
    static constexpr int kLargestReduction = 1 << 14;

    SaturationRows(const PixelBuffer* small, int n, int width) : small_(small), n_(n), width_(width) {}

    bool Allocate()
    {
        try {
            values_.resize(3 * static_cast<size_t>(width_));
        } catch (...) {
            return false;
        }
        return true;
    }

    // Row y of the enlargement, width samples.
    const int32_t* Row(int y)
    {
        const int h = small_->height, n = n_;
        int32_t* top = values_.data();
        int32_t* bottom = top + width_;
        int32_t* row = bottom + width_;
        const int sy = std::min(y / n, h - 1);
        if (sy != mixedFor_) {
            Across(Bgra16Row(small_, sy), top);
            Across(Bgra16Row(small_, sy < h - 1 ? sy + 1 : sy), bottom);
            mixedFor_ = sy;
        }
        const double d = n;
        const int f = y % n;
        // The enlargement holds 16-bit samples.
        for (int x = 0; x < width_; ++x)
            row[x] = static_cast<uint16_t>(top[x] + static_cast<int32_t>(static_cast<double>((bottom[x] - top[x]) * f) / d));
        return row;
    }

private:
    void Across(const Bgra16Pixel* in, int32_t* out) const
    {
        const int w = small_->width, n = n_;
        const double d = n;
        for (int x = 0; x < width_; ++x) {
            const int sx = std::min(x / n, w - 1);
            const int p = in[sx].g, q = in[sx < w - 1 ? sx + 1 : sx].g;
            out[x] = p + static_cast<int32_t>(static_cast<double>((q - p) * (x % n)) / d);
        }
    }

    const PixelBuffer* small_;
    int n_;
    int width_;
    int mixedFor_ = -1;
    std::vector<int32_t> values_;
};

}  // namespace

int CColorContrast::RunWhole()
{
    const int width = source->width, height = source->height;
    const bool shared =
        AlgorithmThread.OnAlgorithmThread() || (AlgorithmThread.IsStarted() && AlgorithmThread.IsIdle());
    SetProgress(1);
    // The whole image's blur is that of its HSL pixels: reduced n-fold by block means (not at all
    // for a small sigma), blurred, and enlarged again; a sigma below 0.1 leaves them as they are.
    // The reduction reads each pixel once, in bands of whole n-row blocks; the enlargement is made
    // band by band where it is used.
    CGaussBlur blur;
    blur.ApplyReductionRule(sigma, width, height);
    const bool blurs = sigma >= 0.1;
    const int n = blurs ? blur.reduction : 1;
    // The first pass leaves the pixels in HSL in the destination for the last, unless the run is
    // in place: a cancel between the passes must find the source's pixels.
    const bool hslStored = blurs && destination != source;
    if (width / n < 1 || height / n < 1)
        return 0;
    ScopedPixelBuffer small, blurred;
    if (blurs) {
        if (!AllocBgra16Buffer(small, width / n, height / n))
            return 0;
        PixelBuffer* reduced = small;
        CRowPass reduce(this, 1, 5, [&](const AlgorithmTile& tile) {
            // A few blocks of n rows at a time in HSL: in the destination's own rows, where the contrast
            // pass takes them up again, or (in place) in a scratch band, the source being still needed.
            const int chunkRows = n * std::max(1, 32 / n);
            ScopedPixelBuffer scratch;
            if (!hslStored && !AllocBgra16Buffer(scratch, width, chunkRows))
                return false;
            for (int first = tile.first; first < tile.end; first += chunkRows) {
                const int end = std::min(tile.end, first + chunkRows);
                PixelBuffer rows = hslStored ? Bgra16RowWindow(tile.outBuf, first - tile.first, end - tile.first)
                                             : Bgra16RowWindow(scratch, 0, end - first);
                std::memcpy(rows.data, Bgra16Row(tile.inBuf, first - tile.first), static_cast<size_t>(rows.byteCount));
                RgbToHslRun(Bgra16Pixels(&rows), rows.pixelCount);
                // The whole blocks of these rows (first is a multiple of n).
                const int y = first / n;
                const int count = std::min((end - first) / n, reduced->height - y);
                if (count <= 0)
                    continue;
                PixelBuffer into = Bgra16RowWindow(reduced, y, y + count);
                if (n == 1)
                    std::memcpy(into.data, rows.data, static_cast<size_t>(into.byteCount));
                else if (!blur.ReduceRows(&rows, &into, 0, count))
                    return false;
            }
            return true;
        });
        if (!reduce.RunRows(source, hslStored ? destination : nullptr, n))
            return reduce.success.load() != 0 && KeepSourceRows() ? 1 : 0;
        SetProgress(5);

        // The blur of the reduced image is the whole image's blur at sigma / n (no further reduction).
        CGaussBlur smallBlur;
        smallBlur.parent = this;
        smallBlur.progressLow = 5;
        smallBlur.progressHigh = 80;
        const double smallSigma = n > 1 ? blur.workingSigma : sigma;
        const bool blurredOk = shared ? smallBlur.BlurImageOnWorkers(small, blurred, smallSigma)
                                      : smallBlur.BlurImage(small, blurred, smallSigma);
        // It fails for a cancel request (which its tile run clears) or a failed allocation of the
        // small image; either leaves the source's pixels.
        if (!blurredOk)
            return KeepSourceRows() ? 1 : 0;
    }
    SetProgress(80);

    const int amount = block.amount;
    const PixelBuffer* surroundings = blurred;
    CRowPass contrast(this, 80, 100, [&](const AlgorithmTile& tile) {
        if (!PointTileReady(&tile))
            return false;
        // The enlarged saturations row by row where n allows (see SaturationRows); else the whole
        // enlargement of a few blocks of n rows at a time (bands start on whole blocks).
        const bool direct = n > 1 && n <= SaturationRows::kLargestReduction;
        SaturationRows saturations(surroundings, n, width);
        if (direct && !saturations.Allocate())
            return false;
        const int chunkRows = n > 1 ? n * std::max(1, 32 / n) : 1;
        ScopedPixelBuffer enlarged;
        if (n > 1 && !direct && !AllocBgra16Buffer(enlarged, width, chunkRows))
            return false;
        alignas(64) Bgra16Pixel run[kPointRunPixels];
        for (int first = tile.first; first < tile.end; first += chunkRows) {
            const int end = std::min(tile.end, first + chunkRows);
            if (n > 1 && !direct) {
                // Rows from first on, enlarged from the reduced rows from first / n on: the same
                // sources and fractions, as first is a multiple of n (below the last whole block
                // every row repeats the last reduced row, whichever row the window starts at).
                const int top = std::min(first / n, surroundings->height - 1);
                const PixelBuffer from = Bgra16RowWindow(surroundings, top, surroundings->height);
                if (!blur.EnlargeRows(&from, enlarged, 0, end - first))
                    return false;
            }
            for (int y = first; y < end; ++y) {
                const Bgra16Pixel* in = Bgra16Row(tile.inBuf, y - tile.first);
                Bgra16Pixel* out = Bgra16Row(tile.outBuf, y - tile.first);
                const int32_t* directRow = direct ? saturations.Row(y) : nullptr;
                const Bgra16Pixel* around =
                    !blurs || direct ? nullptr : (n > 1 ? Bgra16Row(enlarged, y - first) : Bgra16Row(surroundings, y));
                for (int x = 0; x < width; x += kPointRunPixels) {
                    const int count = std::min(kPointRunPixels, width - x);
                    if (hslStored) {
                        std::memcpy(run, out + x, static_cast<size_t>(count) * sizeof(Bgra16Pixel));
                    } else {
                        std::memcpy(run, in + x, static_cast<size_t>(count) * sizeof(Bgra16Pixel));
                        RgbToHslRun(run, count);
                    }
                    // Without a blur the surroundings are the pixels themselves: no change.
                    if (directRow)
                        PushSaturation(run, count, amount, [&](int i) { return directRow[x + i]; });
                    else if (around)
                        PushSaturation(run, count, amount, [&](int i) { return around[x + i].g; });
                    HslToRgbRun(run, count);
                    std::memcpy(out + x, run, static_cast<size_t>(count) * sizeof(Bgra16Pixel));
                }
            }
        }
        return true;
    });
    if (!contrast.RunRows(source, destination, n))
        return contrast.success.load() != 0 ? 1 : 0;  // a cancel keeps the source's rows
    SetProgress(100);
    return 1;
}

bool CColorContrast::KeepSourceRows()
{
    return destination == source || CopyBgra16Buffer(destination, source);
}

int CColorContrast::PrepareTile(AlgorithmTile* tile, PixelBuffer* inBuf, PixelBuffer* outBuf)
{
    // The band's rows in HSL, from the image converted once; rows beyond the image repeat the edge
    // rows as the band of source rows would (the conversion is one of each pixel alone).
    const int width = hsl_->width;
    const int bandHeight = tile->inEnd - tile->inFirst;
    if (!AllocBgra16Buffer(inBuf, width, bandHeight))
        return 1;  // the framework fails the tile
    if ((!outBuf->data || outBuf->pixelCount != inBuf->pixelCount) && !AllocBgra16Buffer(outBuf, width, bandHeight)) {
        FreePixelBuffer(inBuf);
        return 1;
    }
    for (int y = tile->inFirst; y < tile->inEnd; ++y)
        FillBandRowFrom(hsl_, inBuf, y - tile->inFirst, y, edgeMode);
    tile->inBuf = inBuf;
    tile->outBuf = outBuf;
    return 1;
}

int CColorContrast::ProcessTile(AlgorithmTile* tile)
{
    // The band's blur, as CGaussBlur::BlurImage makes it for the band alone, but enlarged only for
    // the band's own rows, the only ones stored.
    const PixelBuffer* in = tile->inBuf;
    PixelBuffer* out = tile->outBuf;
    const int width = in->width, bandHeight = in->height;
    const int first = tile->first - tile->inFirst;
    const int end = tile->end - tile->inFirst;
    CGaussBlur blur;
    blur.ApplyReductionRule(sigma, width, bandHeight);
    const bool blurs = sigma >= 0.1;
    const int n = blur.reduction;
    ScopedPixelBuffer small, smallBlurred, blurred;
    const PixelBuffer* around = nullptr;
    if (blurs && n == 1) {
        if (!GaussBlurBgra16(nullptr, in, blurred, sigma))
            return 0;
        around = blurred;
    } else if (blurs) {
        if (width / n < 1 || bandHeight / n < 1 || !AllocBgra16Buffer(small, width / n, bandHeight / n) ||
            !blur.ReduceRows(in, small, 0, small->height) ||
            !GaussBlurBgra16(nullptr, small, smallBlurred, blur.workingSigma) ||
            !AllocBgra16Buffer(blurred, width, bandHeight) || !blur.EnlargeRows(smallBlurred, blurred, first, end))
            return 0;
        around = blurred;
    }
    const int amount = block.amount;
    for (int y = first; y < end; ++y) {
        Bgra16Pixel* row = Bgra16Row(out, y);
        std::memcpy(row, Bgra16Row(in, y), static_cast<size_t>(width) * sizeof(Bgra16Pixel));
        // Without a blur the surroundings are the pixels themselves: no change.
        if (around) {
            const Bgra16Pixel* blurredRow = Bgra16Row(around, y);
            PushSaturation(row, width, amount, [&](int i) { return blurredRow[i].g; });
        }
        HslToRgbRun(row, width);
    }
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
