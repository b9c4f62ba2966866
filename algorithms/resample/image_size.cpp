#include "algorithms/resample/image_size.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "algorithms/resample/bicubic.h"
#include "algorithms/resample/detail_resample.h"
#include "algorithms/resample/resample_spans.h"
#include "algorithms/resample/x2_enlarge.h"
#include "core/algorithm_thread.h"
#include "core/vector_clones.h"

namespace {

#define DV_WEIGHTED_CLONES DV_VECTOR_CLONES("avx2", "default")

// The cubic parameters every caller of the bicubic kernel passes.
constexpr float kCubicB = 0.33f;
constexpr float kCubicC = 0.73f;
constexpr int kReportRows = 40;

struct BilinearTap {
    uint16_t i0;
    uint16_t i1;
    uint16_t f;
};

std::vector<BilinearTap> BilinearTable(int dst, int src)
{
    std::vector<BilinearTap> table(static_cast<size_t>(dst));
    for (int t = 0; t < dst; ++t) {
        const double p = static_cast<double>(t) * src / dst;
        const int i0 = static_cast<int>(std::floor(p));
        if (i0 < src - 1)
            table[t] = {static_cast<uint16_t>(i0), static_cast<uint16_t>(i0 + 1),
                        static_cast<uint16_t>(std::floor((p - i0) * 256))};
        else
            table[t] = {static_cast<uint16_t>(std::min(i0, src - 1)), static_cast<uint16_t>(std::min(i0, src - 1)), 0};
    }
    return table;
}

}  // namespace

ImageSizeParams DefaultImageSizeParams()
{
    ImageSizeParams p{};
    p.size = sizeof(ImageSizeParams);
    p.document = nullptr;
    p.edgeEnhance = 1;
    p.sharpness = 100;
    p.detail = 0;
    p.reserved1 = 0;
    p.sizeRule = 0;
    return p;
}

CImageSize::CImageSize() : block(DefaultImageSizeParams()) {}

void CImageSize::ReportKernelProgress(int64_t done, int64_t total)
{
    if (total <= 0)
        return;
    SetProgress(static_cast<int>(kernelLow + (kernelHigh - kernelLow) * done / total));
}

bool CImageSize::PollCancel()
{
    if (IsAlgorithmCancelled())
        cancelled = true;
    return cancelled.load();
}

bool ResampleSizesValid(const PixelBuffer* src, int width, int height)
{
    return src && src->data && src->width >= 1 && src->height >= 1 && src->width <= kMaxResampleSide &&
           src->height <= kMaxResampleSide && width >= 1 && height >= 1 && width <= kMaxResampleSide &&
           height <= kMaxResampleSide;
}

Bgra16View ViewOf(const PixelBuffer* buffer)
{
    return {Bgra16Pixels(buffer), static_cast<size_t>(buffer->width), buffer->width, buffer->height};
}

Bgra16View ViewOf(const PixelBuffer* buffer, int x, int y, int width, int height)
{
    return {Bgra16Row(buffer, y) + x, static_cast<size_t>(buffer->width), width, height};
}

namespace {

bool ViewSizesValid(const Bgra16View& src, int width, int height)
{
    return src.origin && src.width >= 1 && src.height >= 1 && src.width <= kMaxResampleSide &&
           src.height <= kMaxResampleSide && width >= 1 && height >= 1 && width <= kMaxResampleSide &&
           height <= kMaxResampleSide;
}

bool BoxShrink(CImageSize* owner, const Bgra16View& src, PixelBuffer* dst, int width, int height);

}  // namespace

bool CImageSize::Resample(const PixelBuffer* src, PixelBuffer* dst, int width, int height)
{
    if (!dst || dst == src)
        return false;
    switch (block.kernel) {
    case kResampleNearest:
        return ResampleNearest(this, src, dst, width, height);
    case kResampleBilinear:
        return ResampleBilinear(this, src, dst, width, height);
    case kResampleBicubic:
        return ResampleBicubic(this, src, dst, width, height, kCubicB, kCubicC);
    case kResampleAdvanced:
        return ResampleAdvanced(this, src, dst, width, height);
    case kResampleExactDouble:
        return ResampleISX2(this, src, dst);
    default:
        return false;
    }
}

int CImageSize::Run()
{
    cancelled = false;
    // A short block leaves the fields it does not reach at their construction values, never at the
    // values of an earlier run.
    block = DefaultImageSizeParams();
    if (!CopySizedParams(&block, sizeof(ImageSizeParams), params))
        return 0;
    kernelLow = 0;
    kernelHigh = 100;
    useWorkers = AlgorithmThread.SharesTileWorkers();
    if (block.document)
        return RunOnDocument();
    const bool ok = Resample(source, destination, block.width, block.height);
    return ok && !PollCancel() ? 1 : 0;
}

bool ResampleNearest(CImageSize* owner, const PixelBuffer* src, PixelBuffer* dst, int width, int height)
{
    if (!ResampleSizesValid(src, width, height) || !dst || dst == src || !AllocBgra16Buffer(dst, width, height))
        return false;
    AdviseTransparentHugePages(dst->data, static_cast<size_t>(dst->byteCount));
    const uint32_t sw = static_cast<uint32_t>(src->width);
    const uint32_t sh = static_cast<uint32_t>(src->height);
    std::vector<uint32_t> columns(static_cast<size_t>(width));
    for (uint32_t x = 0; x < static_cast<uint32_t>(width); ++x)
        columns[x] = x * sw / static_cast<uint32_t>(width);
    std::atomic<int> rowsDone{0};
    auto copyRows = [&](int first, int end) {
        for (uint32_t y = static_cast<uint32_t>(first); y < static_cast<uint32_t>(end); ++y) {
            const Bgra16Pixel* in = Bgra16Row(src, static_cast<int>(y * sh / static_cast<uint32_t>(height)));
            Bgra16Pixel* out = Bgra16Row(dst, static_cast<int>(y));
            for (int x = 0; x < width; ++x)
                out[x] = in[columns[x]];
            const int done = rowsDone.fetch_add(1) + 1;
            if (done % kReportRows == 0 && owner)
                owner->ReportKernelProgress(done, height);
        }
        return true;
    };
    return RunResampleSpans(owner ? &owner->cancelled : nullptr, height, kReportRows, owner && owner->useWorkers,
                            copyRows);
}

bool ResampleBilinear(CImageSize* owner, const PixelBuffer* src, PixelBuffer* dst, int width, int height)
{
    if (!ResampleSizesValid(src, width, height) || !dst || dst == src)
        return false;
    return ResampleBilinear(owner, ViewOf(src), dst, width, height);
}

bool ResampleBilinear(CImageSize* owner, const Bgra16View& src, PixelBuffer* dst, int width, int height)
{
    if (!ViewSizesValid(src, width, height) || !dst)
        return false;
    if (width <= src.width || height <= src.height)
        return BoxShrink(owner, src, dst, width, height);
    std::vector<BilinearTap> cols, rows;
    try {
        cols = BilinearTable(width, src.width);
        rows = BilinearTable(height, src.height);
    } catch (...) {
        return false;
    }
    if (!AllocBgra16Buffer(dst, width, height))
        return false;
    AdviseTransparentHugePages(dst->data, static_cast<size_t>(dst->byteCount));
    auto mixRows = [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            const BilinearTap& ry = rows[y];
            const Bgra16Pixel* r0 = src.Row(ry.i0);
            const Bgra16Pixel* r1 = src.Row(ry.i1);
            Bgra16Pixel* out = Bgra16Row(dst, y);
            for (int x = 0; x < width; ++x) {
                const BilinearTap& cx = cols[x];
                const Bgra16Pixel& p00 = r0[cx.i0];
                const Bgra16Pixel& p10 = r0[cx.i1];
                const Bgra16Pixel& p01 = r1[cx.i0];
                const Bgra16Pixel& p11 = r1[cx.i1];
                out[x].b = static_cast<uint16_t>(BilinearMix(p00.b, p10.b, p01.b, p11.b, cx.f, ry.f));
                out[x].g = static_cast<uint16_t>(BilinearMix(p00.g, p10.g, p01.g, p11.g, cx.f, ry.f));
                out[x].r = static_cast<uint16_t>(BilinearMix(p00.r, p10.r, p01.r, p11.r, cx.f, ry.f));
                out[x].a = static_cast<uint16_t>(BilinearMix(p00.a, p10.a, p01.a, p11.a, cx.f, ry.f));
            }
        }
        return true;
    };
    return RunResampleSpans(owner ? &owner->cancelled : nullptr, height, kReportRows, owner && owner->useWorkers,
                            mixRows);
}

DetailKernel MakeDetailKernel(int detail)
{
    const double t = detail / 60.0;
    const double e = (t + 1) / 9;
    const double r = t / 32;
    const double ring[5][5] = {{-r, -2 * r, -3 * r, -2 * r, -r},
                               {-2 * r, e, e, e, -2 * r},
                               {-3 * r, e, e, e, -3 * r},
                               {-2 * r, e, e, e, -2 * r},
                               {-r, -2 * r, -3 * r, -2 * r, -r}};
    DetailKernel k;
    std::memcpy(k.k, ring, sizeof(ring));
    return k;
}

namespace {

WeightedTap TapFor(double s, int src)
{
    if (s < 0)
        return {0, 0, 256};
    const double fl = std::floor(s);
    // Beyond the last index both taps are the same pixel and the fraction has no effect.
    if (fl >= src - 1)
        return {static_cast<uint16_t>(src - 1), static_cast<uint16_t>(src - 1), 0};
    const int i0 = static_cast<int>(fl);
    return {static_cast<uint16_t>(i0), static_cast<uint16_t>(i0 + 1), static_cast<uint16_t>(std::floor((s - i0) * 256))};
}

Bgra16Pixel Accumulate(const Bgra16View& src, const WeightedTap* rowTaps[5], const WeightedTap* colTaps[5],
                       const DetailKernel& kernel)
{
    double sb = 0, sg = 0, sr = 0, sa = 0;
    for (int ky = 0; ky < 5; ++ky) {
        const WeightedTap& ty = *rowTaps[ky];
        const Bgra16Pixel* r0 = src.Row(ty.i0);
        const Bgra16Pixel* r1 = src.Row(ty.i1);
        for (int kx = 0; kx < 5; ++kx) {
            const double w = kernel.k[ky][kx];
            // Zero taps (the whole outer ring at detail 0) add nothing; skipping them saves most work.
            if (w == 0)
                continue;
            const WeightedTap& tx = *colTaps[kx];
            const Bgra16Pixel& p00 = r0[tx.i0];
            const Bgra16Pixel& p10 = r0[tx.i1];
            const Bgra16Pixel& p01 = r1[tx.i0];
            const Bgra16Pixel& p11 = r1[tx.i1];
            sb += w * BilinearMix(p00.b, p10.b, p01.b, p11.b, tx.f, ty.f);
            sg += w * BilinearMix(p00.g, p10.g, p01.g, p11.g, tx.f, ty.f);
            sr += w * BilinearMix(p00.r, p10.r, p01.r, p11.r, tx.f, ty.f);
            sa += w * BilinearMix(p00.a, p10.a, p01.a, p11.a, tx.f, ty.f);
        }
    }
    auto out = [](double sum) {
        const double v = std::trunc(sum + 0.5);
        return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
    };
    return {out(sb), out(sg), out(sr), out(sa)};
}

}  // namespace

bool WeightedAxis::Build(int dstCount, int srcCount, double spacing)
{
    try {
        taps_.assign(static_cast<size_t>(dstCount) * 5, WeightedTap{0, 0, 0});
    } catch (...) {
        return false;
    }
    count_ = static_cast<size_t>(dstCount);
    for (int k = 0; k < 5; ++k)
        for (int t = 0; t < dstCount; ++t) {
            const double s = ((k - 2) * spacing + t) * srcCount / dstCount;
            taps_[static_cast<size_t>(k) * count_ + t] = TapFor(s, srcCount);
        }
    return true;
}

Bgra16Pixel SampleWeighted5x5(const PixelBuffer* src, int column, int row, const WeightedAxis& columns,
                              const WeightedAxis& rows, const DetailKernel& kernel)
{
    const WeightedTap* rowTaps[5];
    const WeightedTap* colTaps[5];
    for (int k = 0; k < 5; ++k) {
        rowTaps[k] = &rows.At(k, row);
        colTaps[k] = &columns.At(k, column);
    }
    return Accumulate(ViewOf(src), rowTaps, colTaps, kernel);
}

Bgra16Pixel SampleWeighted5x5(const PixelBuffer* src, int column, int row, int dstWidth, int dstHeight,
                              const DetailKernel& kernel, double spacing)
{
    WeightedTap rowStore[5], colStore[5];
    const WeightedTap* rowTaps[5];
    const WeightedTap* colTaps[5];
    for (int k = 0; k < 5; ++k) {
        rowStore[k] = TapFor(((k - 2) * spacing + row) * src->height / dstHeight, src->height);
        colStore[k] = TapFor(((k - 2) * spacing + column) * src->width / dstWidth, src->width);
        rowTaps[k] = &rowStore[k];
        colTaps[k] = &colStore[k];
    }
    return Accumulate(ViewOf(src), rowTaps, colTaps, kernel);
}

namespace {

// One nonzero tap of an output row: the two horizontally mixed source rows, the vertical fraction
// and the weight.
struct RowTap {
    const uint16_t* top;
    const uint16_t* bottom;
    int f;
    double w;
};

// One tap's terms added to the sums. A function of its own: inlined, the compiler would fuse the
// passes of two taps (unroll and jam) and stop vectorising them.
[[gnu::noinline]] DV_WEIGHTED_CLONES void AddTap(double* sums, const uint16_t* top, const uint16_t* bottom, size_t n,
                                                 int f, double w)
{
    // A fraction of 0 leaves the top sample (the term is the same, the loop half the work).
    if (f == 0) {
        for (size_t i = 0; i < n; ++i)
            sums[i] += w * top[i];
        return;
    }
    for (size_t i = 0; i < n; ++i)
        sums[i] += w * (top[i] + (((bottom[i] - top[i]) * f) >> 8));
}

// One tap's mixes added to integer sums (the mixes are the values the tap weighs).
[[gnu::noinline]] DV_WEIGHTED_CLONES void AddTapMixes(uint32_t* sums, const uint16_t* top, const uint16_t* bottom,
                                                      size_t n, int f)
{
    if (f == 0) {
        for (size_t i = 0; i < n; ++i)
            sums[i] += top[i];
        return;
    }
    for (size_t i = 0; i < n; ++i)
        sums[i] += static_cast<uint32_t>(top[i] + (((bottom[i] - top[i]) * f) >> 8));
}

// SumTaps for nine taps that all weigh the double nearest 1 / 9 (the detail-0 kernel of the box
// sampler), in integers. There the rounded sum is the nearest whole number to S / 9, S the sum of the
// nine mixes: the double sum lies within 2^-32 of S / 9 (S < 2^20, each of its 18 roundings and the
// weight's own error far below that), and S / 9 is never closer than 1/18 to a half, where
// trunc(sum + 0.5) could go either way. The nearest whole number to S / 9 is (S + 4) / 9.
// The same where every tap's mix is its top row (a fraction of 0, or a row mixed with itself): the
// nine rows added in one pass.
DV_WEIGHTED_CLONES void SumNineRows(const uint16_t* const rows[9], uint16_t* __restrict out, size_t count)
{
    const uint16_t* r0 = rows[0];
    const uint16_t* r1 = rows[1];
    const uint16_t* r2 = rows[2];
    const uint16_t* r3 = rows[3];
    const uint16_t* r4 = rows[4];
    const uint16_t* r5 = rows[5];
    const uint16_t* r6 = rows[6];
    const uint16_t* r7 = rows[7];
    const uint16_t* r8 = rows[8];
    for (size_t i = 0; i < count; ++i) {
        const uint32_t sum = uint32_t{r0[i]} + r1[i] + r2[i] + r3[i] + r4[i] + r5[i] + r6[i] + r7[i] + r8[i];
        out[i] = static_cast<uint16_t>((sum + 4) / 9);
    }
}

DV_WEIGHTED_CLONES void SumNineEqualTaps(const RowTap* taps, uint16_t* out, size_t count)
{
    const uint16_t* rows[9];
    bool tops = true;
    for (int t = 0; t < 9; ++t) {
        tops = tops && (taps[t].f == 0 || taps[t].top == taps[t].bottom);
        rows[t] = taps[t].top;
    }
    if (tops) {
        SumNineRows(rows, out, count);
        return;
    }
    constexpr size_t kChunk = 512;
    uint32_t sums[kChunk];
    for (size_t first = 0; first < count; first += kChunk) {
        const size_t n = std::min(kChunk, count - first);
        for (size_t i = 0; i < n; ++i)
            sums[i] = 0;
        for (int t = 0; t < 9; ++t)
            AddTapMixes(sums, taps[t].top + first, taps[t].bottom + first, n, taps[t].f);
        for (size_t i = 0; i < n; ++i)
            out[first + i] = static_cast<uint16_t>((sums[i] + 4) / 9);
    }
}

// True when SumNineEqualTaps gives what SumTaps gives for these taps.
bool NineEqualTaps(const RowTap* taps, int tapCount)
{
    if (tapCount != 9)
        return false;
    for (int t = 0; t < tapCount; ++t)
        if (taps[t].w != 1.0 / 9)
            return false;
    return true;
}

// Output samples [0, count) of a row from its taps, in the order given. The sums run over chunks of
// samples that stay in the first-level cache; each sample still adds its taps one by one in order.
DV_WEIGHTED_CLONES void SumTaps(const RowTap* taps, int tapCount, uint16_t* out, size_t count)
{
    constexpr size_t kChunk = 256;
    double sums[kChunk];
    for (size_t first = 0; first < count; first += kChunk) {
        const size_t n = std::min(kChunk, count - first);
        for (size_t i = 0; i < n; ++i)
            sums[i] = 0;
        for (int t = 0; t < tapCount; ++t)
            AddTap(sums, taps[t].top + first, taps[t].bottom + first, n, taps[t].f, taps[t].w);
        // trunc(sum + 0.5) clamped to 0..65535, as the per-pixel sampler rounds: clamping before the
        // truncation gives the same (a value below 0 truncates to 0 or less, one of 65535 up to 65536
        // to 65535 or more), and the conversion to int truncates. As selects the loop vectorises.
        for (size_t i = 0; i < n; ++i) {
            const double v = sums[i] + 0.5;
            const double low = v < 0 ? 0.0 : v;
            const double clamped = low > 65535 ? 65535.0 : low;
            out[first + i] = static_cast<uint16_t>(static_cast<int32_t>(clamped));
        }
    }
}

// One source row mixed across the column taps: B, G, R, A per tap, as the horizontal step of
// BilinearMix.
DV_WEIGHTED_CLONES void MixAcross(const Bgra16Pixel* in, const WeightedTap* taps, int count, uint16_t* out)
{
    const uint16_t* samples = reinterpret_cast<const uint16_t*>(in);
    for (int x = 0; x < count; ++x) {
        const uint16_t* p0 = samples + 4 * static_cast<size_t>(taps[x].i0);
        const uint16_t* p1 = samples + 4 * static_cast<size_t>(taps[x].i1);
        const int f = taps[x].f;
        uint16_t* o = out + 4 * static_cast<size_t>(x);
        for (int c = 0; c < 4; ++c)
            o[c] = static_cast<uint16_t>(p0[c] + (((p1[c] - p0[c]) * f) >> 8));
    }
}

// The same where every mix is its first pixel: every fraction is 0 (whole-number tap positions, as
// for a reduction by exactly half) or mixes a pixel with itself.
void PickAcross(const Bgra16Pixel* in, const WeightedTap* taps, int count, uint16_t* out)
{
    for (int x = 0; x < count; ++x)
        std::memcpy(out + 4 * static_cast<size_t>(x), in + taps[x].i0, sizeof(Bgra16Pixel));
}

// The nine-equal-taps sum where every tap is a whole pixel: the three rows added first, then for
// each output pixel the three columns of that sum its taps pick. The nine values are the same
// integers SumNineRows adds, so the rounded result is the same; the rows are read once instead of
// once per column tap.
DV_WEIGHTED_CLONES void SumThreeRows(const uint16_t* __restrict r0, const uint16_t* __restrict r1,
                                     const uint16_t* __restrict r2, uint32_t* __restrict sums, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        sums[i] = uint32_t{r0[i]} + r1[i] + r2[i];
}

DV_WEIGHTED_CLONES void PickThreeColumns(const uint32_t* sums, const uint32_t* c0, const uint32_t* c1,
                                         const uint32_t* c2, int count, uint16_t* __restrict out)
{
    for (int x = 0; x < count; ++x) {
        const uint32_t* a = sums + 4 * static_cast<size_t>(c0[x]);
        const uint32_t* b = sums + 4 * static_cast<size_t>(c1[x]);
        const uint32_t* c = sums + 4 * static_cast<size_t>(c2[x]);
        for (int ch = 0; ch < 4; ++ch)
            out[4 * static_cast<size_t>(x) + ch] = static_cast<uint16_t>((a[ch] + b[ch] + c[ch] + 4) / 9);
    }
}

// The nine-equal-taps sum of a reduction by exactly half: output pixel x takes pixels 2x .. 2x + 2
// (from the rows' start) of three rows. The same nine integers as SumThreeRows and PickThreeColumns
// add, read straight from the rows.
DV_WEIGHTED_CLONES void HalveThreeRows(const uint16_t* __restrict r0, const uint16_t* __restrict r1,
                                       const uint16_t* __restrict r2, int count, uint16_t* __restrict out)
{
    for (int x = 0; x < count; ++x) {
        const size_t at = 8 * static_cast<size_t>(x);
        for (int ch = 0; ch < 4; ++ch) {
            const uint32_t sum = uint32_t{r0[at + ch]} + r0[at + 4 + ch] + r0[at + 8 + ch] + r1[at + ch] +
                                 r1[at + 4 + ch] + r1[at + 8 + ch] + r2[at + ch] + r2[at + 4 + ch] + r2[at + 8 + ch];
            out[4 * static_cast<size_t>(x) + ch] = static_cast<uint16_t>((sum + 4) / 9);
        }
    }
}

// The run of output columns up to the last whose box taps are three neighbours, each column two
// pixels on from the one before (a reduction by exactly half; only the first columns clamp).
BoxHalvingRun FindBoxHalvingRun(const std::vector<uint32_t> (&columns)[3], int width)
{
    auto tap = [&](int k, int x) { return columns[k][static_cast<size_t>(x)]; };
    auto neighbours = [&](int x) {
        return tap(1, x) >= 1 && tap(0, x) + 1 == tap(1, x) && tap(2, x) == tap(1, x) + 1;
    };
    BoxHalvingRun run;
    run.first = width;
    while (run.first > 0 && neighbours(run.first - 1) &&
           (run.first == width || tap(1, run.first) == tap(1, run.first - 1) + 2))
        --run.first;
    // A short run is not worth its own pass.
    if (width - run.first < 16) {
        run.first = width;
        return run;
    }
    for (int x = 0; x < run.first; ++x)
        for (int k = 0; k < 3; ++k)
            run.leftColumns = std::max<int>(run.leftColumns, static_cast<int>(tap(k, x)) + 1);
    return run;
}

// One output row of the nine-equal-taps box from its three source rows (sums: 4 values a source
// pixel), through the halving run where there is one.
void BoxThreeRows(const uint16_t* const in[3], const std::vector<uint32_t> (&columns)[3], const BoxHalvingRun& run,
                  int width, std::vector<uint32_t>& sums, uint16_t* out)
{
    const uint32_t* c[3] = {columns[0].data(), columns[1].data(), columns[2].data()};
    if (run.first == width) {
        SumThreeRows(in[0], in[1], in[2], sums.data(), sums.size());
        PickThreeColumns(sums.data(), c[0], c[1], c[2], width, out);
        return;
    }
    const size_t from = 4 * static_cast<size_t>(c[0][run.first]);
    HalveThreeRows(in[0] + from, in[1] + from, in[2] + from, width - run.first,
                   out + 4 * static_cast<size_t>(run.first));
    if (run.first > 0) {
        SumThreeRows(in[0], in[1], in[2], sums.data(), 4 * static_cast<size_t>(run.leftColumns));
        PickThreeColumns(sums.data(), c[0], c[1], c[2], run.first, out);
    }
}

// Whole rows of the weighted sampler. Each tap's bilinear mix is split into its horizontal step,
// done once per source row and tap column (the mix mixes across columns first, then across rows),
// and its vertical step; both in the same integer arithmetic as BilinearMix, so every mix has the
// same value. The weighted sums then run over whole rows at once, a tap at a time in the order of
// the per-pixel sampler (row taps outer, column taps inner, zero weights skipped), so every sum
// adds the same terms in the same order and rounds the same way.
class WeightedRows {
public:
    WeightedRows(const Bgra16View& src, const WeightedAxis& columns, const WeightedAxis& rows,
                 const DetailKernel& kernel, int width)
        : src_(src), columns_(columns), rows_(rows), kernel_(kernel), width_(width)
    {
    }

    // False when the rows that one output row reads span so many source rows (strong reductions of
    // wide images) that keeping them would take too much memory: the caller samples pixel by pixel.
    bool Init(int first, int end)
    {
        const size_t values = 4 * static_cast<size_t>(width_);
        int span = 1;
        for (int y = first; y < end; ++y) {
            int lo = INT32_MAX, hi = -1;
            for (int ky = 0; ky < 5; ++ky) {
                bool used = false;
                for (int kx = 0; kx < 5; ++kx)
                    used = used || kernel_.k[ky][kx] != 0;
                if (!used)
                    continue;
                lo = std::min<int>(lo, rows_.At(ky, y).i0);
                hi = std::max<int>(hi, rows_.At(ky, y).i1);
            }
            span = std::max(span, hi - lo + 1);
        }
        // Every row a sum reads must stay in the cache until the sum is made: with at least as many
        // slots as the rows span, consecutive rows never share a slot.
        slots_ = static_cast<int>(std::bit_ceil(static_cast<unsigned>(span)));
        if (static_cast<double>(slots_) * static_cast<double>(values) * 5 * sizeof(uint16_t) > kCacheBudget)
            return false;
        try {
            for (int kx = 0; kx < 5; ++kx) {
                bool used = false;
                for (int ky = 0; ky < 5; ++ky)
                    used = used || kernel_.k[ky][kx] != 0;
                if (!used)
                    continue;
                // No zeroing: a line is always mixed (its tag set) before it is read.
                mixed_[kx].reset(new uint16_t[values * static_cast<size_t>(slots_)]);
                tags_[kx].assign(static_cast<size_t>(slots_), -1);
                // A tap whose two pixels are one (before the first column or past the last) mixes
                // to that pixel whatever its fraction.
                whole_[kx] = true;
                for (int x = 0; x < width_ && whole_[kx]; ++x) {
                    const WeightedTap& t = columns_.At(kx, x);
                    whole_[kx] = t.f == 0 || t.i0 == t.i1;
                }
            }
        } catch (...) {
            return false;
        }
        InitBox();
        return true;
    }

    void Row(int y, Bgra16Pixel* out)
    {
        if (box_ && BoxRow(y, out))
            return;
        RowTap taps[25];
        int count = 0;
        for (int ky = 0; ky < 5; ++ky) {
            const WeightedTap& ty = rows_.At(ky, y);
            for (int kx = 0; kx < 5; ++kx) {
                const double w = kernel_.k[ky][kx];
                if (w == 0)
                    continue;
                const uint16_t* top = Mixed(kx, ty.i0);
                taps[count++] = {top, Mixed(kx, ty.i1), ty.f, w};
            }
        }
        if (NineEqualTaps(taps, count))
            SumNineEqualTaps(taps, reinterpret_cast<uint16_t*>(out), 4 * static_cast<size_t>(width_));
        else
            SumTaps(taps, count, reinterpret_cast<uint16_t*>(out), 4 * static_cast<size_t>(width_));
    }

private:
    // The kernel of the box sampler (nine taps of 1 / 9 in the middle 3 x 3) whose column taps are
    // all whole pixels (a reduction by exactly half): rows may go through SumThreeRows.
    void InitBox()
    {
        box_ = false;
        for (int ky = 0; ky < 5; ++ky)
            for (int kx = 0; kx < 5; ++kx) {
                const bool middle = ky >= 1 && ky <= 3 && kx >= 1 && kx <= 3;
                if (kernel_.k[ky][kx] != (middle ? 1.0 / 9 : 0.0))
                    return;
            }
        if (!whole_[1] || !whole_[2] || !whole_[3])
            return;
        try {
            sums_.resize(4 * static_cast<size_t>(src_.width));
            for (int k = 0; k < 3; ++k) {
                columnsOf_[k].resize(static_cast<size_t>(width_));
                for (int x = 0; x < width_; ++x)
                    columnsOf_[k][static_cast<size_t>(x)] = columns_.At(k + 1, x).i0;
            }
        } catch (...) {
            return;
        }
        halving_ = FindBoxHalvingRun(columnsOf_, width_);
        box_ = true;
    }

    // False when a row tap mixes two rows: the general sums take the row.
    bool BoxRow(int y, Bgra16Pixel* out)
    {
        const uint16_t* rows[3];
        for (int k = 0; k < 3; ++k) {
            const WeightedTap& t = rows_.At(k + 1, y);
            if (t.f != 0 && t.i0 != t.i1)
                return false;
            rows[k] = reinterpret_cast<const uint16_t*>(src_.Row(t.i0));
        }
        BoxThreeRows(rows, columnsOf_, halving_, width_, sums_, reinterpret_cast<uint16_t*>(out));
        return true;
    }

    // Horizontally mixed rows kept per tap column, in slots by row number: successive output rows
    // share most source rows.
    static constexpr double kCacheBudget = 64.0 * 1024 * 1024;

    // Source row `row` mixed across the column taps kx: B, G, R, A per output column. A mix of two
    // 16-bit values with a fraction of 0..256 lies between them, so it fits 16 bits.
    const uint16_t* Mixed(int kx, int row)
    {
        const int slot = row & (slots_ - 1);
        const size_t values = 4 * static_cast<size_t>(width_);
        uint16_t* line = mixed_[kx].get() + static_cast<size_t>(slot) * values;
        if (tags_[kx][slot] == row)
            return line;
        tags_[kx][slot] = row;
        if (whole_[kx])
            PickAcross(src_.Row(row), &columns_.At(kx, 0), width_, line);
        else
            MixAcross(src_.Row(row), &columns_.At(kx, 0), width_, line);
        return line;
    }

    const Bgra16View& src_;
    const WeightedAxis& columns_;
    const WeightedAxis& rows_;
    const DetailKernel& kernel_;
    const int width_;
    int slots_ = 1;
    std::unique_ptr<uint16_t[]> mixed_[5];
    std::vector<int> tags_[5];
    bool whole_[5] = {};
    bool box_ = false;
    std::vector<uint32_t> sums_;
    std::vector<uint32_t> columnsOf_[3];
    BoxHalvingRun halving_;
};

bool BoxShrink(CImageSize* owner, const Bgra16View& src, PixelBuffer* dst, int width, int height)
{
    return ResampleWeighted(owner, src, dst, width, height, MakeDetailKernel(0), 0.5, true);
}

}  // namespace

bool BoxRowFit::Init(int srcWidth, int srcHeight, int width, int height, int rowPixels, int offset)
{
    // ResampleBilinear reduces through the box sampler (BoxShrink); its sums go row by row as here
    // when the kernel is the nine-tap box and every tap of both axes is a whole pixel.
    if (srcWidth < 1 || srcHeight < 1 || width < 1 || height < 1 || offset < 0 ||
        static_cast<int64_t>(offset) + srcWidth > rowPixels || (width > srcWidth && height > srcHeight))
        return false;
    const DetailKernel kernel = MakeDetailKernel(0);
    for (int ky = 0; ky < 5; ++ky)
        for (int kx = 0; kx < 5; ++kx) {
            const bool middle = ky >= 1 && ky <= 3 && kx >= 1 && kx <= 3;
            if (kernel.k[ky][kx] != (middle ? 1.0 / 9 : 0.0))
                return false;
        }
    if (!columns_.Build(width, srcWidth, 0.5) || !rows_.Build(height, srcHeight, 0.5))
        return false;
    auto whole = [](const WeightedTap& t) { return t.f == 0 || t.i0 == t.i1; };
    srcWidth_ = srcWidth;
    width_ = width;
    height_ = height;
    rowPixels_ = rowPixels;
    offset_ = offset;
    next_ = 0;
    int span = 1;
    for (int k = 1; k <= 3; ++k) {
        for (int x = 0; x < width; ++x)
            if (!whole(columns_.At(k, x)))
                return false;
        for (int j = 0; j < height; ++j)
            if (!whole(rows_.At(k, j)))
                return false;
    }
    for (int j = 0; j < height; ++j) {
        int first = INT32_MAX;
        for (int k = 1; k <= 3; ++k)
            first = std::min<int>(first, rows_.At(k, j).i0);
        span = std::max(span, LastRow(j) - first + 1);
    }
    ringRows_ = span;
    rowsNeeded_ = LastRow(height - 1) + 1;
    try {
        sums_.resize(4 * static_cast<size_t>(srcWidth));
        for (int k = 0; k < 3; ++k) {
            columnsOf_[k].resize(static_cast<size_t>(width));
            for (int x = 0; x < width; ++x)
                columnsOf_[k][static_cast<size_t>(x)] = columns_.At(k + 1, x).i0;
        }
        ring_.resize(static_cast<size_t>(ringRows_) * static_cast<size_t>(rowPixels));
    } catch (...) {
        return false;
    }
    halving_ = FindBoxHalvingRun(columnsOf_, width);
    return true;
}

int BoxRowFit::LastRow(int j) const
{
    return std::max<int>(rows_.At(1, j).i0, std::max<int>(rows_.At(2, j).i0, rows_.At(3, j).i0));
}

void BoxRowFit::Add(int row, PixelBuffer* dst)
{
    for (; next_ < height_ && LastRow(next_) <= row; ++next_) {
        const uint16_t* in[3];
        for (int k = 0; k < 3; ++k)
            in[k] = reinterpret_cast<const uint16_t*>(Slot(rows_.At(k + 1, next_).i0) + offset_);
        BoxThreeRows(in, columnsOf_, halving_, width_, sums_, reinterpret_cast<uint16_t*>(Bgra16Row(dst, next_)));
    }
}

bool ResampleWeighted(CImageSize* owner, const PixelBuffer* src, PixelBuffer* dst, int width, int height,
                      const DetailKernel& kernel, double spacing, bool pollCancel)
{
    if (!ResampleSizesValid(src, width, height) || !dst || dst == src)
        return false;
    return ResampleWeighted(owner, ViewOf(src), dst, width, height, kernel, spacing, pollCancel);
}

bool ResampleWeighted(CImageSize* owner, const Bgra16View& src, PixelBuffer* dst, int width, int height,
                      const DetailKernel& kernel, double spacing, bool pollCancel)
{
    if (!ViewSizesValid(src, width, height) || !dst)
        return false;
    WeightedAxis columns, rows;
    if (!columns.Build(width, src.width, spacing) || !rows.Build(height, src.height, spacing))
        return false;
    if (!AllocBgra16Buffer(dst, width, height))
        return false;
    AdviseTransparentHugePages(dst->data, static_cast<size_t>(dst->byteCount));
    // Every output row is sampled on its own: bands of rows run at once on the tile workers.
    std::atomic<int> rowsDone{0};
    return RunResampleSpans(owner ? &owner->cancelled : nullptr, height, kReportRows, owner && owner->useWorkers, [&](int first, int end) {
        WeightedRows sampler(src, columns, rows, kernel, width);
        const bool wholeRows = sampler.Init(first, end);
        for (int y = first; y < end; ++y) {
            Bgra16Pixel* out = Bgra16Row(dst, y);
            if (wholeRows) {
                sampler.Row(y, out);
            } else {
                const WeightedTap* rowTaps[5];
                const WeightedTap* colTaps[5];
                for (int x = 0; x < width; ++x) {
                    for (int k = 0; k < 5; ++k) {
                        rowTaps[k] = &rows.At(k, y);
                        colTaps[k] = &columns.At(k, x);
                    }
                    out[x] = Accumulate(src, rowTaps, colTaps, kernel);
                }
            }
            const int done = rowsDone.fetch_add(1) + 1;
            if (done % kReportRows == 10 && owner) {
                owner->ReportKernelProgress(done, height);
                if (pollCancel && owner->PollCancel())
                    return false;
            }
        }
        return true;
    });
}

bool ResampleBoxShrink(CImageSize* owner, const PixelBuffer* src, PixelBuffer* dst, int width, int height)
{
    return ResampleWeighted(owner, src, dst, width, height, MakeDetailKernel(0), 0.5, true);
}

bool ResampleISX2(CImageSize* owner, const PixelBuffer* src, PixelBuffer* dst)
{
    if (!src || !src->data || src->width < 1 || src->height < 1 || !dst || dst == src)
        return false;
    C2XEnlarge enlarge;
    enlarge.source = const_cast<PixelBuffer*>(src);
    enlarge.destination = dst;
    enlarge.params = nullptr;
    if (owner) {
        enlarge.parent = owner;
        enlarge.progressLow = owner->kernelLow;
        enlarge.progressHigh = owner->kernelHigh;
        enlarge.nesting = owner->nesting + 1;
        enlarge.rowsObserver = owner->LayerRowsObserver();
    } else {
        // Without an owner there is nobody to report to: an empty range keeps the steps quiet.
        enlarge.progressLow = 0;
        enlarge.progressHigh = 0;
    }
    const bool ok = enlarge.Run() != 0;
    if (enlarge.cancelled.load() && owner)
        owner->cancelled = true;
    return ok;
}
