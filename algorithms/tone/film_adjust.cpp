#include "algorithms/tone/film_adjust.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "algorithms/tone/colour_runs.h"
#include "algorithms/tone/point_rows.h"
#include "algorithms/tone/tone_lut.h"
#include "algorithms/tone/tone_params.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/convolution.h"
#include "core/random15.h"

namespace {

// Distinguishes runs and tiles that start within the same millisecond.
std::atomic<uint32_t> grainRunCounter{0};

uint32_t GrainSeed(uint32_t run, int firstRow)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    uint32_t seed = static_cast<uint32_t>(ms) * 2654435761u;
    seed ^= (run + 1) * 0x9e3779b9u;
    seed ^= static_cast<uint32_t>(firstRow + 1) * 0x85ebca6bu;
    return seed;
}

}  // namespace

bool FilmAdjustParamsValid(const FilmAdjustParams& p)
{
    // The dialog gives -10..10; the graduated filter runs its ends at up to 20 tenths either way.
    return InRange(p.exposure, -20, 20) && InRange(p.dynamicRange, -70, 30) && InRange(p.temperature, -1500, 1500) &&
           InRange(p.colourBoost, -50, 50) && InRange(p.grain, 0, 100) && InRange(p.sharpness, -50, 50);
}

const uint16_t* CAFilmAdjust::Lut(int table) const
{
    return tables_ ? tables_.get() + static_cast<size_t>(table) * kToneLutSize : nullptr;
}

void CAFilmAdjust::FreeLuts()
{
    tables_.reset();
}

bool CAFilmAdjust::BuildLuts()
{
    tables_.reset(new (std::nothrow) uint16_t[static_cast<size_t>(kTableCount) * kToneLutSize]);
    if (!tables_)
        return false;
    uint16_t* t[kTableCount];
    for (int i = 0; i < kTableCount; ++i) {
        t[i] = tables_.get() + static_cast<size_t>(i) * kToneLutSize;
        FillIdentityLut(t[i]);
    }
    // A value of 0 leaves its tables alone, so a neutral slider never touches a level.
    if (const int temp = block.temperature; temp != 0) {
        const int b = std::abs(temp) / 4 + 1000;
        const double c = 1000.0 / b;
        ApplyGainToLut(t[kRed], temp > 0 ? c : b / 1000.0, 40000);
        ApplyGainToLut(t[kBlue], temp > 0 ? b / 1000.0 : c, 40000);
    }
    if (block.exposure != 0) {
        const double g = std::pow(2.69, block.exposure / 10.0);
        for (int i : {kBlue, kGreen, kRed})
            ApplyGainToLut(t[i], g, 50000);
    }
    if (const int r = block.dynamicRange; r != 0) {
        double x = -r / 150.0;
        if (x > 0)
            x /= 2;
        const double f = std::pow(2.69, x);
        for (int i : {kBlue, kGreen, kRed})
            ApplyContrastToLut(t[i], f, r > 0 ? 20000 : 5000);
    }
    if (const int s = block.colourBoost; s < 0) {
        for (int i : {kCb, kCr})
            ApplyContrastToLut(t[i], (s + 50) / 50.0, 1000);
    } else if (s > 0) {
        for (int i : {kCb, kCr})
            ApplySineToneToLut(t[i], -s / 400.0);
    }
    return true;
}

int CAFilmAdjust::Run()
{
    if (!CopyParamBlock(&block, params) || !FilmAdjustParamsValid(block))
        return 0;
    if (!source || !source->data)
        return 0;
    if (block.exposure == 0 && block.dynamicRange == 0 && block.temperature == 0 && block.colourBoost == 0 &&
        block.grain == 0 && block.sharpness == 0) {
        SetProgress(100);
        return CopyBgra16Buffer(destination, source) ? 1 : 0;
    }
    if (!BuildLuts())
        return 0;
    grainRunCounter.fetch_add(1);
    // Without sharpening every pixel is its own: the tiles work on the image's rows in place. The
    // sharpening kernel reads two rows beyond each tile, which bands with margins provide.
    pointTiles = block.sharpness == 0;
    // Every band stores all its own rows: a new destination needs no copy of the source first (and
    // one of another size is made the source's size rather than skipped by every store).
    storesEveryRow = !pointTiles;
    // In place, a band would read margin rows that a neighbouring tile has already stored: the bands
    // then come from a copy of the original pixels.
    ScopedPixelBuffer original;
    PixelBuffer* const callersSource = source;
    if (!pointTiles && destination == source) {
        if (!CopyBgra16Buffer(original, source)) {
            FreeLuts();
            return 0;
        }
        source = original;
    }
    MakeTiles(pointTiles ? 0 : 2, 0);
    RunTiles(this);
    source = callersSource;
    FreeLuts();
    return success.load();
}

bool CAFilmAdjust::SoftenBgra16(const PixelBuffer* src, PixelBuffer* dst)
{
    static constexpr int32_t kWeights[25] = {0, 0, 1, 0, 0, 0, 1, 2, 1, 0, 1, 2, 4, 2, 1,
                                             0, 1, 2, 1, 0, 0, 0, 1, 0, 0};
    static constexpr ConvKernel kKernel{kWeights, 20, 5, 5, 2, 2};
    return ConvolveBgra16(&kKernel, src, dst);
}

void CAFilmAdjust::FillGrainNoise(uint8_t* plane, size_t count, int grain)
{
    if (grain < 1 || grain > 100) {
        std::memset(plane, 128, count);
        return;
    }
    const int range = 2 * grain;
    uint8_t magnitudes[200];
    for (int k = 0; k < range; ++k)
        magnitudes[k] = static_cast<uint8_t>(std::sqrt(static_cast<double>(k)));
    for (size_t i = 0; i < count; ++i) {
        const int magnitude = magnitudes[Random15() % range];
        plane[i] = static_cast<uint8_t>((Random15() & 1) ? 128 - magnitude : 128 + magnitude);
    }
}

bool CAFilmAdjust::AddGrain(PixelBuffer* strip, int firstRow, int endRow, uint32_t seed) const
{
    const int w = strip->width;
    const int rows = endRow - firstRow;
    if (w < 3 || rows <= 0)
        return true;  // only the first and last column exist: they never receive grain
    // Noise rows firstRow - 1 .. endRow: one row of neighbourhood beyond each end.
    const size_t planeRows = static_cast<size_t>(rows) + 2;
    std::unique_ptr<uint8_t[]> noise(new (std::nothrow) uint8_t[planeRows * w]);
    if (!noise)
        return false;
    SeedRandom15(seed);
    FillGrainNoise(noise.get(), planeRows * w, block.grain);
    for (int y = 0; y < rows; ++y) {
        Bgra16Pixel* row = Bgra16Row(strip, firstRow + y);
        const uint8_t* above = noise.get() + static_cast<size_t>(y) * w;
        const uint8_t* centre = above + w;
        const uint8_t* below = centre + w;
        for (int x = 1; x < w - 1; ++x) {
            const int sum = 12 * centre[x] + above[x - 1] + above[x] + above[x + 1] + centre[x - 1] + centre[x + 1] +
                            below[x - 1] + below[x] + below[x + 1];
            const int n = sum / 20 - 128;
            const int d = n * (65535 - (row[x].b + 6 * row[x].g + 3 * row[x].r) / 20) / 255;
            row[x].b = static_cast<uint16_t>(std::clamp(row[x].b + d, 0, 65535));
            row[x].g = static_cast<uint16_t>(std::clamp(row[x].g + d, 0, 65535));
            row[x].r = static_cast<uint16_t>(std::clamp(row[x].r + d, 0, 65535));
        }
    }
    return true;
}

void CAFilmAdjust::MapTones(const PixelBuffer* in, PixelBuffer* out) const
{
    const uint16_t* red = Lut(kRed);
    const uint16_t* green = Lut(kGreen);
    const uint16_t* blue = Lut(kBlue);
    const uint16_t* cb = Lut(kCb);
    const uint16_t* cr = Lut(kCr);
    const bool boost = block.colourBoost != 0;
    ForEachPointRun(in, out, [&](Bgra16Pixel* run, const Bgra16Pixel*, int count) {
        for (int i = 0; i < count; ++i) {
            run[i].b = blue[run[i].b];
            run[i].g = green[run[i].g];
            run[i].r = red[run[i].r];
        }
        if (!boost)
            return;
        RgbToYccRun(run, count);
        for (int i = 0; i < count; ++i) {
            run[i].g = cb[run[i].g];
            run[i].b = cr[run[i].b];
        }
        YccToRgbRun(run, count);
    });
}

void CAFilmAdjust::SharpenRows(const PixelBuffer* toned, PixelBuffer* out, int firstRow, int endRow, int k)
{
    // The softening kernel of SoftenBgra16 (weights 1; 1 2 1; 1 2 4 2 1; 1 2 1; 1 over 20, rows and
    // columns beyond the strip clamped to its edges), evaluated for these rows only; each pixel then
    // moves away from its softened value by k / 30.
    const int w = toned->width, h = toned->height;
    for (int y = firstRow; y < endRow; ++y) {
        const Bgra16Pixel* r[5];
        for (int d = -2; d <= 2; ++d)
            r[d + 2] = Bgra16Row(toned, std::clamp(y + d, 0, h - 1));
        Bgra16Pixel* o = Bgra16Row(out, y);
        const Bgra16Pixel* c = r[2];
        auto sharpen = [&](int x, int xm2, int xm1, int xp1, int xp2) {
            auto soft = [&](uint16_t Bgra16Pixel::*s) {
                const int sum = r[0][x].*s + r[1][xm1].*s + 2 * (r[1][x].*s) + r[1][xp1].*s + r[2][xm2].*s +
                                2 * (r[2][xm1].*s) + 4 * (r[2][x].*s) + 2 * (r[2][xp1].*s) + r[2][xp2].*s +
                                r[3][xm1].*s + 2 * (r[3][x].*s) + r[3][xp1].*s + r[4][x].*s;
                return sum / 20;
            };
            const int sb = soft(&Bgra16Pixel::b), sg = soft(&Bgra16Pixel::g), sr = soft(&Bgra16Pixel::r);
            o[x].b = static_cast<uint16_t>(std::clamp(c[x].b + k * (c[x].b - sb) / 30, 0, 65535));
            o[x].g = static_cast<uint16_t>(std::clamp(c[x].g + k * (c[x].g - sg) / 30, 0, 65535));
            o[x].r = static_cast<uint16_t>(std::clamp(c[x].r + k * (c[x].r - sr) / 30, 0, 65535));
            o[x].a = c[x].a;
        };
        auto column = [w](int x) { return std::clamp(x, 0, w - 1); };
        for (int x = 0; x < std::min(2, w); ++x)
            sharpen(x, column(x - 2), column(x - 1), column(x + 1), column(x + 2));
        for (int x = 2; x < w - 2; ++x)
            sharpen(x, x - 2, x - 1, x + 1, x + 2);
        for (int x = std::max(2, w - 2); x < w; ++x)
            sharpen(x, column(x - 2), column(x - 1), column(x + 1), column(x + 2));
    }
}

int CAFilmAdjust::ProcessTile(AlgorithmTile* tile)
{
    PixelBuffer* out = tile->outBuf;
    if (!tile->inBuf || !tile->inBuf->data || !out)
        return 0;
    // A single tile meets the destination itself, which may be empty or of another size.
    const PixelBuffer* in = tile->inBuf;
    if ((!out->data || out->width != in->width || out->height != in->height) &&
        !AllocBgra16Buffer(out, in->width, in->height))
        return 0;
    if (!PointTileReady(tile))
        return 0;

    // Rows this tile produces, in strip coordinates (a single tile and a row window are the tile's
    // own rows).
    const bool band = out != destination && !pointTiles;
    const int firstRow = band ? tile->first - tile->inFirst : 0;
    const int endRow = band ? tile->end - tile->inFirst : out->height;

    // The tables (and the colour boost) go straight into the output when nothing is sharpened.
    // Sharpening reads the toned pixels around each one: they are made in the worker's own input
    // band, which nothing reads afterwards, or in a working copy when the tile is the source itself.
    const int k = block.sharpness;
    PixelBuffer* toned = out;
    ScopedPixelBuffer whole;
    if (k != 0) {
        if (tile->inBuf != source) {
            toned = tile->inBuf;
        } else {
            if (!AllocBgra16Buffer(whole, in->width, in->height))
                return 0;
            toned = whole;
        }
    }
    MapTones(tile->inBuf, toned);
    if (k != 0)
        SharpenRows(toned, out, firstRow, endRow, k);

    if (block.grain != 0 &&
        !AddGrain(out, firstRow, endRow, GrainSeed(grainRunCounter.load(), tile->first)))
        return 0;
    return 1;
}
