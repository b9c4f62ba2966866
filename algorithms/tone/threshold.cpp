#include "algorithms/tone/threshold.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "algorithms/filters/gauss_blur.h"
#include "algorithms/resample/bicubic.h"
#include "algorithms/resample/image_size.h"
#include "algorithms/tone/point_rows.h"
#include "algorithms/tone/row_pass.h"
#include "algorithms/tone/tone_params.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/random15.h"
#include "core/vector_clones.h"

namespace {

inline int Luminance(const Bgra16Pixel& p)
{
    return (6 * p.g + 3 * p.r + p.b) / 10;
}

inline void SetGrey(Bgra16Pixel& p, int level)
{
    p.b = p.g = p.r = static_cast<uint16_t>(level);
}

// Black below lower, white from upper on, a ramp between.
inline int SoftThreshold(int l, int lower, int upper)
{
    if (l < lower)
        return 0;
    if (l >= upper)
        return 65535;
    return lower < upper ? static_cast<int>(static_cast<int64_t>(l - lower) * 65535 / (upper - lower)) : 0;
}

// Pixels against per-pixel ranges lows..highs: the threshold lies at level percent of the range,
// with a ramp of +-band around it (SoftThreshold). Written as selects, for the compiler to vectorise.
DV_VECTOR_CLONES("avx2", "default")
void ThresholdRow(const Bgra16Pixel* in, Bgra16Pixel* out, const int32_t* lows, const int32_t* highs, int count,
                  int level, int band)
{
    for (int x = 0; x < count; ++x) {
        const int lo = lows[x], hi = highs[x];
        const int m = lo + (hi - lo) * level / 100;
        const int lower = std::max(m - band, 0), upper = std::min(m + band, 65535);
        const Bgra16Pixel p = in[x];
        const int l = Luminance(p);
        // The ramp (l - lower) 65535 / (upper - lower) in double: l, lower and upper are 16-bit, so
        // the numerator is below 2^32 and exact, the divisor 1..65535. A quotient that is not whole
        // lies at least 1 / 65535 below the next whole number, far beyond the division's rounding
        // error (under 2^32 * 2^-53), so truncating it gives the integer quotient.
        // Below lower the numerator and so the ramp are 0 (lower <= m <= upper: l < lower is never
        // l >= upper); every arm is computed, so that only a select remains.
        const double ramp =
            static_cast<double>(std::max(l - lower, 0)) * 65535.0 / static_cast<double>(std::max(upper - lower, 1));
        const int r = static_cast<int>(std::min(ramp, 65535.0));
        const auto grey = static_cast<uint16_t>(l >= upper ? 65535 : r);
        out[x] = {grey, grey, grey, p.a};
    }
}

struct MapTap {
    int i0;
    int i1;
    int f;
};

// One axis of the bilinear enlargement of the local-range map: the two map entries mixed and the
// fraction (of 256) of the second, as ResampleBilinear builds them.
bool BilinearTaps(std::vector<MapTap>& table, int dst, int src)
{
    try {
        table.resize(static_cast<size_t>(dst));
    } catch (...) {
        return false;
    }
    for (int t = 0; t < dst; ++t) {
        const double p = static_cast<double>(t) * src / dst;
        const int i0 = static_cast<int>(std::floor(p));
        if (i0 < src - 1)
            table[static_cast<size_t>(t)] = {i0, i0 + 1, static_cast<int>(std::floor((p - i0) * 256))};
        else
            table[static_cast<size_t>(t)] = {std::min(i0, src - 1), std::min(i0, src - 1), 0};
    }
    return true;
}

}  // namespace

int CThreshold::HalftoneMatrix(int dx, int dy)
{
    static constexpr int kMatrix[4][4] = {{13, 9, 5, 14}, {8, 4, 1, 10}, {12, 3, 2, 6}, {16, 7, 11, 15}};
    return kMatrix[dx & 3][dy & 3];
}

bool ThresholdParamsValid(const ThresholdParams& p)
{
    return InRange(p.level, 0, 100) && InRange(p.softness, 0, 100) && InRange(p.area, 0, 100);
}

int CThreshold::Run()
{
    if (!CopyParamBlock(&block, params))
        return 0;
    if (!ThresholdParamsValid(block))
        return 0;
    if (!source || !source->data || !destination)
        return 0;
    switch (block.method) {
    case kThresholdFixed:
        // A threshold map of each pixel alone: row tiles straight from the source's rows.
        pointTiles = true;
        MakeTiles(0, 0);
        RunTiles(this);
        return success.load();
    case kThresholdAdaptive:
        return AdaptiveThreshold();
    case kThresholdHalftone:
        return HalftoneThreshold();
    case kThresholdDiffusion:
        return DiffusionThreshold();
    default:
        return KeepSource();
    }
}

int CThreshold::ProcessTile(AlgorithmTile* tile)
{
    if (!PointTileReady(tile))
        return 0;
    const int t = block.level * 65535 / 100;
    const int band = block.softness * 20;
    const int lo = std::max(t - band, 0);
    const int hi = std::min(t + band, 65535);
    const Bgra16Pixel* in = Bgra16Pixels(tile->inBuf);
    Bgra16Pixel* out = Bgra16Pixels(tile->outBuf);
    for (int32_t i = 0; i < tile->outBuf->pixelCount; ++i) {
        const Bgra16Pixel p = in[i];
        const auto level = static_cast<uint16_t>(SoftThreshold(Luminance(p), lo, hi));
        out[i] = {level, level, level, p.a};
    }
    return 1;
}

int CThreshold::KeepSource()
{
    if (destination == source)
        return 1;
    return CopyBgra16Buffer(destination, source) ? 1 : 0;
}

int CThreshold::AdaptiveThreshold()
{
    const int w = source->width, h = source->height;
    // The local-range map is at most 100 pixels on its longer side (never enlarged, never empty).
    int sw = w, sh = h;
    if (w >= h && w > 100) {
        sw = 100;
        sh = std::max(1, h * 100 / w);
    } else if (h > w && h > 100) {
        sh = 100;
        sw = std::max(1, w * 100 / h);
    }
    // The reduction spreads its spans over the tile workers when this run holds them.
    CImageSize reducer;
    reducer.parent = this;
    reducer.kernelLow = 0;
    reducer.kernelHigh = 10;
    reducer.useWorkers = AlgorithmThread.OnAlgorithmThread() || (AlgorithmThread.IsStarted() && AlgorithmThread.IsIdle());
    ScopedPixelBuffer reduced, blurred, map, enlarged;
    // A cancel request (or a failure) on the way leaves the source's pixels, as the copy every
    // method starts from would.
    if (!ResampleBicubic(&reducer, source, reduced, sw, sh, 0.33f, 0.73f) || reducer.WasCancelled())
        return KeepSource();
    SetProgress(10);
    if (IsAlgorithmCancelled())
        return KeepSource();
    CGaussBlur blur;
    if (!blur.BlurImage(reduced, blurred, 1.0))
        return KeepSource();
    SetProgress(20);
    if (IsAlgorithmCancelled())
        return KeepSource();

    Bgra16Pixel* b = Bgra16Pixels(blurred);
    for (int32_t i = 0; i < blurred->pixelCount; ++i)
        b[i].a = static_cast<uint16_t>(Luminance(b[i]));
    if (!AllocBgra16Buffer(map, sw, sh))
        return KeepSource();
    const int r = block.area / 5 + 1;
    for (int y = 0; y < sh; ++y) {
        Bgra16Pixel* out = Bgra16Row(map, y);
        for (int x = 0; x < sw; ++x) {
            int lo = 65535, hi = 0;
            for (int yy = std::max(0, y - r); yy < std::min(sh, y + r); ++yy) {
                const Bgra16Pixel* row = Bgra16Row(blurred, yy);
                for (int xx = std::max(0, x - r); xx < std::min(sw, x + r); ++xx) {
                    lo = std::min<int>(lo, row[xx].a);
                    hi = std::max<int>(hi, row[xx].a);
                }
            }
            if (hi - lo < 30000) {
                const int deficit = 30000 - (hi - lo);
                if ((lo + hi) / 2 <= 32768) {
                    hi = std::min(hi + deficit, 65535);
                    lo = std::max(lo - deficit / 2, 0);
                } else {
                    lo = std::max(lo - deficit - deficit / 2, 0);
                }
            }
            out[x] = {0, static_cast<uint16_t>(lo), static_cast<uint16_t>(hi), 0};
        }
    }
    SetProgress(50);
    if (IsAlgorithmCancelled())
        return KeepSource();

    // The map is enlarged bilinearly to the image's size. When both sides grow (every image with
    // both sides above 100), each band of rows mixes its own entries on the way, with the taps and
    // the arithmetic of ResampleBilinear, so no image-sized map is made; otherwise that resampler
    // falls back to its weighted shrink, and its result is made whole first.
    const bool grows = w > sw && h > sh;
    std::vector<MapTap> columns, rows;
    if (grows) {
        if (!BilinearTaps(columns, w, sw) || !BilinearTaps(rows, h, sh))
            return KeepSource();
    } else {
        CImageSize sizer;
        sizer.parent = this;
        sizer.kernelLow = 50;
        sizer.kernelHigh = 80;
        sizer.useWorkers = reducer.useWorkers;
        if (!ResampleBilinear(&sizer, map, enlarged, w, h) || sizer.WasCancelled())
            return KeepSource();
    }
    SetProgress(80);
    if (IsAlgorithmCancelled())
        return KeepSource();

    const int band = block.softness * 15;
    const int level = block.level;
    const PixelBuffer* small = map;
    const PixelBuffer* whole = enlarged;
    CRowPass pass(this, 80, 100, [&](const AlgorithmTile& tile) {
        if (!PointTileReady(&tile))
            return false;
        // The low and high ends of the range along a row; when the map grows, the mixes across of
        // the two map rows it lies between, kept while the rows that follow lie between the same.
        std::vector<int32_t> lows(static_cast<size_t>(w)), highs(static_cast<size_t>(w));
        std::vector<int32_t> across;
        if (grows)
            across.resize(4 * static_cast<size_t>(w));
        int32_t* topLow = across.data();
        int32_t* bottomLow = topLow + (grows ? w : 0);
        int32_t* topHigh = bottomLow + (grows ? w : 0);
        int32_t* bottomHigh = topHigh + (grows ? w : 0);
        int mixedFor = -1;
        for (int y = tile.first; y < tile.end; ++y) {
            if (grows) {
                // BilinearMix in two steps: across each map row, then down between the two.
                const MapTap& ry = rows[static_cast<size_t>(y)];
                if (ry.i0 != mixedFor) {
                    const Bgra16Pixel* r0 = Bgra16Row(small, ry.i0);
                    const Bgra16Pixel* r1 = Bgra16Row(small, ry.i1);
                    for (int x = 0; x < w; ++x) {
                        const MapTap& cx = columns[static_cast<size_t>(x)];
                        topLow[x] = r0[cx.i0].g + (((r0[cx.i1].g - r0[cx.i0].g) * cx.f) >> 8);
                        bottomLow[x] = r1[cx.i0].g + (((r1[cx.i1].g - r1[cx.i0].g) * cx.f) >> 8);
                        topHigh[x] = r0[cx.i0].r + (((r0[cx.i1].r - r0[cx.i0].r) * cx.f) >> 8);
                        bottomHigh[x] = r1[cx.i0].r + (((r1[cx.i1].r - r1[cx.i0].r) * cx.f) >> 8);
                    }
                    mixedFor = ry.i0;
                }
                const int fy = ry.f;
                for (int x = 0; x < w; ++x) {
                    // The enlarged map holds 16-bit samples.
                    lows[static_cast<size_t>(x)] =
                        static_cast<uint16_t>(topLow[x] + (((bottomLow[x] - topLow[x]) * fy) >> 8));
                    highs[static_cast<size_t>(x)] =
                        static_cast<uint16_t>(topHigh[x] + (((bottomHigh[x] - topHigh[x]) * fy) >> 8));
                }
            } else {
                const Bgra16Pixel* range = Bgra16Row(whole, y);
                for (int x = 0; x < w; ++x) {
                    lows[static_cast<size_t>(x)] = range[x].g;
                    highs[static_cast<size_t>(x)] = range[x].r;
                }
            }
            ThresholdRow(Bgra16Row(tile.inBuf, y - tile.first), Bgra16Row(tile.outBuf, y - tile.first), lows.data(),
                         highs.data(), w, level, band);
        }
        return true;
    });
    if (!pass.RunRows(source, destination, 1))
        return pass.success.load() != 0 ? 1 : 0;  // a cancel keeps the source's rows, a failure fails
    SetProgress(100);
    return 1;
}

int CThreshold::DiffusionThreshold()
{
    const int w = source->width, h = source->height;
    const size_t count = static_cast<size_t>(source->pixelCount);
    // The error spreads through the luminance, kept in each pixel's alpha until the pixel is done.
    // A run in place saves the source's alpha first; elsewhere the source still holds it.
    const bool inPlace = destination == source;
    std::vector<uint16_t> alphas;
    if (inPlace) {
        try {
            alphas.resize(count);
        } catch (...) {
            return 0;
        }
        const Bgra16Pixel* s = Bgra16Pixels(source);
        for (size_t i = 0; i < count; ++i)
            alphas[i] = s[i].a;
    }
    const Bgra16Pixel* s = Bgra16Pixels(source);
    auto alphaAt = [&](size_t i) { return inPlace ? alphas[i] : s[i].a; };
    CRowPass prepare(this, 0, 5, [&](const AlgorithmTile& tile) {
        if (!PointTileReady(&tile))
            return false;
        const Bgra16Pixel* in = Bgra16Pixels(tile.inBuf);
        Bgra16Pixel* out = Bgra16Pixels(tile.outBuf);
        for (int32_t i = 0; i < tile.inBuf->pixelCount; ++i) {
            const Bgra16Pixel px = in[i];
            out[i] = {px.b, px.g, px.r, static_cast<uint16_t>(Luminance(px))};
        }
        return true;
    });
    Bgra16Pixel* p = nullptr;
    int y = 0;
    if (prepare.RunRows(source, destination, 1)) {
        p = Bgra16Pixels(destination);
        auto spread = [&](int x, int row, int amount) {
            Bgra16Pixel& q = p[static_cast<size_t>(row) * w + x];
            q.a = static_cast<uint16_t>(std::clamp(q.a + amount, 0, 65535));
        };
        for (; y < h; ++y) {
            if (y % 100 == 0) {
                if (IsAlgorithmCancelled())
                    break;
                SetProgress(y * 95 / h);
            }
            for (int x = 0; x < w; ++x) {
                const size_t at = static_cast<size_t>(y) * w + x;
                Bgra16Pixel& cur = p[at];
                const int v = cur.a;
                int e;
                if (v > 32768) {
                    SetGrey(cur, 65535);
                    e = v - 65535;
                } else {
                    SetGrey(cur, 0);
                    e = v;
                }
                const bool right = x < w - 2, down = y < h - 2;
                if (right) {
                    spread(x + 1, y, e * ((Random15() % 16) + 20) / 100);
                    spread(x + 2, y, e * ((Random15() % 16) + 6) / 100);
                }
                if (down) {
                    spread(x, y + 1, e * ((Random15() % 16) + 20) / 100);
                    spread(x, y + 2, e * ((Random15() % 16) + 6) / 100);
                }
                if (right && down)
                    spread(x + 2, y + 2, e * ((Random15() % 16) + 6) / 100);
                // The error only moves right and down: nothing reaches this pixel again.
                cur.a = alphaAt(at);
            }
        }
    }
    // Rows a cancel request (or a failed band) left undone hold the source's pixels.
    if (!inPlace && destination->data && destination->pixelCount == source->pixelCount && y < h)
        std::memcpy(Bgra16Row(destination, y), Bgra16Row(source, y),
                    static_cast<size_t>(h - y) * static_cast<size_t>(w) * sizeof(Bgra16Pixel));
    if (inPlace)
        for (size_t i = static_cast<size_t>(y) * w; i < count; ++i)
            Bgra16Pixels(destination)[i].a = alphas[i];
    if (prepare.success.load() == 0)
        return 0;
    SetProgress(100);
    return 1;
}

int CThreshold::HalftoneThreshold()
{
    const int w = source->width, h = source->height;
    const int cw = (w + 3) / 4, ch = (h + 3) / 4;
    std::unique_ptr<uint8_t[]> cells(new (std::nothrow) uint8_t[static_cast<size_t>(cw) * ch]);
    if (!cells)
        return KeepSource();
    // The mean luminance of each 4 x 4 cell (cut at the right and bottom edges), by bands of whole
    // cell rows; the sums are exact integers, so their order does not matter.
    uint8_t* cellData = cells.get();
    CRowPass means(this, 0, 10, [&](const AlgorithmTile& tile) {
        std::vector<int64_t> sums(static_cast<size_t>(cw));
        for (int cy = tile.first / 4; cy * 4 < tile.end; ++cy) {
            std::fill(sums.begin(), sums.end(), 0);
            const int rowsInCell = std::min(h, cy * 4 + 4) - cy * 4;
            for (int y = cy * 4; y < cy * 4 + rowsInCell; ++y) {
                const Bgra16Pixel* row = Bgra16Row(tile.inBuf, y - tile.first);
                for (int x = 0; x < w; ++x)
                    sums[static_cast<size_t>(x >> 2)] += Luminance(row[x]);
            }
            uint8_t* out = cellData + static_cast<size_t>(cy) * cw;
            for (int cx = 0; cx < cw; ++cx) {
                const int n = rowsInCell * (std::min(w, cx * 4 + 4) - cx * 4);
                out[cx] = SrgbEncode(static_cast<uint16_t>(sums[static_cast<size_t>(cx)] / n));
            }
        }
        return true;
    });
    if (!means.RunRows(source, nullptr, 4))
        return KeepSource();
    SetProgress(10);
    if (IsAlgorithmCancelled())
        return KeepSource();

    auto add = [&](int cx, int cy, int amount) {
        if (cx >= cw || cy >= ch)
            return;
        uint8_t& c = cells[static_cast<size_t>(cy) * cw + cx];
        c = static_cast<uint8_t>(std::min(255, c + amount));
    };
    for (int cy = 0; cy < ch; ++cy)
        for (int cx = 0; cx < cw; ++cx) {
            uint8_t& cell = cells[static_cast<size_t>(cy) * cw + cx];
            const int level = cell;
            const int q = level / 15;
            const int c = level - 15 * q;
            cell = static_cast<uint8_t>(q);
            add(cx + 1, cy, c * 40 / 100);
            add(cx, cy + 1, c * 40 / 100);
            add(cx + 1, cy + 1, c * 20 / 100);
        }
    SetProgress(50);
    if (IsAlgorithmCancelled())
        return KeepSource();

    // A pixel is white unless its place in the cell's matrix exceeds the cell's level.
    CRowPass pass(this, 50, 100, [&](const AlgorithmTile& tile) {
        if (!PointTileReady(&tile))
            return false;
        for (int y = tile.first; y < tile.end; ++y) {
            const Bgra16Pixel* in = Bgra16Row(tile.inBuf, y - tile.first);
            Bgra16Pixel* out = Bgra16Row(tile.outBuf, y - tile.first);
            const uint8_t* cellRow = cellData + static_cast<size_t>(y / 4) * cw;
            const int matrix[4] = {HalftoneMatrix(0, y & 3), HalftoneMatrix(1, y & 3), HalftoneMatrix(2, y & 3),
                                   HalftoneMatrix(3, y & 3)};
            for (int x = 0; x < w; ++x) {
                const auto v = static_cast<uint16_t>(matrix[x & 3] > cellRow[x >> 2] ? 0 : 65535);
                out[x] = {v, v, v, in[x].a};
            }
        }
        return true;
    });
    if (!pass.RunRows(source, destination, 1))
        return pass.success.load() != 0 ? 1 : 0;
    SetProgress(100);
    return 1;
}
