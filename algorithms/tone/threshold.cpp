#include "algorithms/tone/threshold.h"

#include <algorithm>
#include <memory>
#include <new>

#include "algorithms/filters/gauss_blur.h"
#include "algorithms/resample/bicubic.h"
#include "algorithms/resample/image_size.h"
#include "algorithms/tone/point_rows.h"
#include "algorithms/tone/tone_params.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/random15.h"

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

}  // namespace

int CThreshold::HalftoneMatrix(int dx, int dy)
{
    static constexpr int kMatrix[4][4] = {{13, 9, 5, 14}, {8, 4, 1, 10}, {12, 3, 2, 6}, {16, 7, 11, 15}};
    return kMatrix[dx & 3][dy & 3];
}

int CThreshold::Run()
{
    if (!CopyParamBlock(&block, params))
        return 0;
    if (!InRange(block.level, 0, 100) || !InRange(block.softness, 0, 100) || !InRange(block.area, 0, 100))
        return 0;
    if (block.method == kThresholdFixed) {
        // A threshold map of each pixel alone: row tiles straight from the source's rows.
        if (!source || !source->data)
            return 0;
        pointTiles = true;
        MakeTiles(0, 0);
        RunTiles(this);
        return success.load();
    }
    if (!CopyBgra16Buffer(destination, source))
        return 0;
    switch (block.method) {
    case kThresholdAdaptive:
        AdaptiveThreshold();
        break;
    case kThresholdDiffusion:
        DiffusionThreshold();
        break;
    case kThresholdHalftone:
        HalftoneThreshold();
        break;
    default:
        break;
    }
    return 1;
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

void CThreshold::AdaptiveThreshold()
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
    ScopedPixelBuffer reduced, blurred, map, enlarged;
    if (!ResampleBicubic(nullptr, source, reduced, sw, sh, 0.33f, 0.73f))
        return;
    SetProgress(10);
    if (IsAlgorithmCancelled())
        return;
    CGaussBlur blur;
    if (!blur.BlurImage(reduced, blurred, 1.0))
        return;
    SetProgress(20);
    if (IsAlgorithmCancelled())
        return;

    Bgra16Pixel* b = Bgra16Pixels(blurred);
    for (int32_t i = 0; i < blurred->pixelCount; ++i)
        b[i].a = static_cast<uint16_t>(Luminance(b[i]));
    if (!AllocBgra16Buffer(map, sw, sh))
        return;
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
        return;

    CImageSize sizer;
    sizer.parent = this;
    sizer.kernelLow = 50;
    sizer.kernelHigh = 80;
    if (!ResampleBilinear(&sizer, map, enlarged, w, h))
        return;
    SetProgress(80);
    if (IsAlgorithmCancelled())
        return;

    const int band = block.softness * 15;
    for (int y = 0; y < h; ++y) {
        Bgra16Pixel* row = Bgra16Row(destination, y);
        const Bgra16Pixel* range = Bgra16Row(enlarged, y);
        for (int x = 0; x < w; ++x) {
            const int lo = range[x].g, hi = range[x].r;
            const int m = lo + (hi - lo) * block.level / 100;
            SetGrey(row[x], SoftThreshold(Luminance(row[x]), std::max(m - band, 0), std::min(m + band, 65535)));
        }
    }
    SetProgress(100);
}

void CThreshold::DiffusionThreshold()
{
    const int w = destination->width, h = destination->height;
    Bgra16Pixel* p = Bgra16Pixels(destination);
    const size_t count = static_cast<size_t>(destination->pixelCount);
    for (size_t i = 0; i < count; ++i)
        p[i].a = static_cast<uint16_t>(Luminance(p[i]));

    auto spread = [&](int x, int y, int amount) {
        Bgra16Pixel& q = p[static_cast<size_t>(y) * w + x];
        q.a = static_cast<uint16_t>(std::clamp(q.a + amount, 0, 65535));
    };
    for (int y = 0; y < h; ++y) {
        if (y % 100 == 0) {
            if (IsAlgorithmCancelled())
                break;
            SetProgress(y * 95 / h);
        }
        for (int x = 0; x < w; ++x) {
            Bgra16Pixel& cur = p[static_cast<size_t>(y) * w + x];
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
        }
    }
    const Bgra16Pixel* s = Bgra16Pixels(source);
    for (size_t i = 0; i < count; ++i)
        p[i].a = s[i].a;
    SetProgress(100);
}

void CThreshold::HalftoneThreshold()
{
    const int w = destination->width, h = destination->height;
    const int cw = (w + 3) / 4, ch = (h + 3) / 4;
    std::unique_ptr<uint8_t[]> cells(new (std::nothrow) uint8_t[static_cast<size_t>(cw) * ch]);
    if (!cells)
        return;
    for (int cy = 0; cy < ch; ++cy)
        for (int cx = 0; cx < cw; ++cx) {
            int64_t sum = 0;
            int n = 0;
            for (int y = cy * 4; y < std::min(h, cy * 4 + 4); ++y)
                for (int x = cx * 4; x < std::min(w, cx * 4 + 4); ++x, ++n)
                    sum += Luminance(Bgra16Row(destination, y)[x]);
            cells[static_cast<size_t>(cy) * cw + cx] = SrgbEncode(static_cast<uint16_t>(sum / n));
        }
    SetProgress(10);
    if (IsAlgorithmCancelled())
        return;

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

    for (int y = 0; y < h; ++y) {
        if (y % 100 == 0) {
            if (IsAlgorithmCancelled())
                return;
            SetProgress(50 + y * 50 / h);
        }
        Bgra16Pixel* row = Bgra16Row(destination, y);
        const uint8_t* cellRow = cells.get() + static_cast<size_t>(y / 4) * cw;
        for (int x = 0; x < w; ++x)
            SetGrey(row[x], HalftoneMatrix(x & 3, y & 3) > cellRow[x / 4] ? 0 : 65535);
    }
}
