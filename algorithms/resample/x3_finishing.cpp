// The optional passes of the three-times enlargement: peak boosting and softening, the final
// 3 x 3 smoothing, two-tone crispening, deblurring and grain.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "algorithms/filters/gauss_blur.h"
#include "algorithms/filters/iter_anti_blur.h"
#include "algorithms/filters/plane_ops.h"
#include "algorithms/resample/x3_enlarge.h"
#include "core/colour.h"
#include "core/random15.h"
#include "core/vector_clones.h"

using planeops::Clamp16;
using planeops::Plane16Row;

namespace {

const int32_t kDeblurKernel[25] = {0, 1, 2, 1, 0, 1, 4, 6, 4, 1, 2, 6, 9, 6, 2, 1, 4, 6, 4, 1, 0, 1, 2, 1, 0};
constexpr int kGrainDraws = 15872;
constexpr int kTwoToneWindow = 4;  // the 9 x 9 window reaches four pixels each way

int GreyOf(const Bgra16Pixel& p)
{
    return (6 * p.g + 3 * p.r + p.b) / 10;
}

// Magnitudes 1..31, each v occupying 993 - 32 (v - 1) entries in increasing order.
const std::vector<uint8_t>& GrainMagnitudes()
{
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t;
        for (int v = 1; v <= 31; ++v)
            t.insert(t.end(), static_cast<size_t>(993 - 32 * (v - 1)), static_cast<uint8_t>(v));
        return t;
    }();
    return table;
}

}  // namespace

int TwoToneWeight(int index)
{
    static const std::vector<int> table = [] {
        std::vector<int> t(256);
        for (int n = 0; n < 256; ++n)
            t[n] = static_cast<int>(std::floor(std::pow(n / 256.0, 1.5) * 200));
        return t;
    }();
    // A map value of 0 gives an index of 256, one past the table.
    return table[static_cast<size_t>(std::clamp(index, 0, 255))];
}

void CX3Enlarge::BoostPeaks(const PixelBuffer* s, PixelBuffer* t) const
{
    const int w = s->width;
    const int h = s->height;
    for (int y = 2; y <= h - 3; ++y)
        for (int x = 2; x <= w - 3; ++x) {
            const int p = EdgePeak(ClassAt(y, x));
            if (p < 1)
                continue;
            const int e = Plane16Row(s, y)[x];
            int sum = 0;
            for (int i = -2; i <= 2; ++i)
                for (int j = -2; j <= 2; ++j)
                    sum += Plane16Row(s, y + i)[x + j];
            const int a = (sum - e) / 24;
            Plane16Row(t, 3 * y + 1)[3 * x + 1] = Clamp16((p * (3 * e - 2 * a) + (100 - p) * e) / 100);
        }
}

namespace {

// The rows a pass over block row y (output rows 3y .. 3y + 2) reads as they were before the pass:
// copies of its own rows and of the row below (not yet touched), and the row above as the block row
// before left it, or that row's original when the block row before was changed.
class BlockRowOriginals {
public:
    bool Allocate(int w3)
    {
        storage_.reset(new (std::nothrow) Bgra16Pixel[5 * static_cast<size_t>(w3)]);
        if (!storage_)
            return false;
        w3_ = w3;
        for (int i = 0; i < 4; ++i)
            rows_[i] = storage_.get() + static_cast<size_t>(i) * w3;
        kept_ = storage_.get() + 4 * static_cast<size_t>(w3);
        return true;
    }

    // The row above the next block row taken, as it was (a row another thread may be changing).
    void SetAbove(const Bgra16Pixel* above)
    {
        std::memcpy(kept_, above, static_cast<size_t>(w3_) * sizeof(Bgra16Pixel));
        keptIsAbove_ = true;
    }

    // original[0 .. 4]: rows 3y - 1 .. 3y + 3 of t as they were; `below`, when given, stands for
    // row 3y + 3.
    void Take(const PixelBuffer* t, int y, const Bgra16Pixel* original[5], const Bgra16Pixel* below = nullptr)
    {
        for (int i = 0; i < 4; ++i)
            std::memcpy(rows_[i], i == 3 && below ? below : Bgra16Row(t, 3 * y + i),
                        static_cast<size_t>(w3_) * sizeof(Bgra16Pixel));
        original[0] = keptIsAbove_ ? kept_ : Bgra16Row(t, 3 * y - 1);
        for (int i = 0; i < 4; ++i)
            original[i + 1] = rows_[i];
    }

    // The block row taken last was changed: the copy of its last row is the next one's row above.
    void Changed()
    {
        std::swap(kept_, rows_[2]);
        keptIsAbove_ = true;
    }
    void Unchanged() { keptIsAbove_ = false; }

private:
    std::unique_ptr<Bgra16Pixel[]> storage_;
    Bgra16Pixel* rows_[4] = {};
    Bgra16Pixel* kept_ = nullptr;
    bool keptIsAbove_ = false;
    int w3_ = 0;
};

}  // namespace

namespace {

// One row of the peak softening over interleaved B, G, R, A values: each value moves toward its
// 3 x 3 blur (centre 4, edges 2, corners 1, / 16) by its weight in fifteenths. A weight of 0 (alpha,
// block centres, blocks that are no peak) keeps the value: (15 v) / 15 = v.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void SoftenRowValues(const uint16_t* __restrict up, const uint16_t* __restrict mid, const uint16_t* __restrict down,
                     const uint8_t* __restrict weight, int n, uint16_t* __restrict out)
{
    for (int k = 0; k < n; ++k) {
        const uint32_t edges = up[k] + down[k] + mid[k - 4] + mid[k + 4];
        const uint32_t corners = up[k - 4] + up[k + 4] + down[k - 4] + down[k + 4];
        const uint32_t blurred = (4u * mid[k] + 2u * edges + corners) >> 4;
        const uint32_t p = weight[k];
        out[k] = static_cast<uint16_t>((p * blurred + (15u - p) * mid[k]) / 15u);
    }
}

}  // namespace

// Every peak block is blurred from the values before any block was softened. A block row changes
// only its own three rows, so it reads copies of them and of the row below (not yet touched), and
// the row above as it was: unchanged in t unless the block row above was softened, whose original
// last row is kept. Each of its rows is softened whole, with the blocks' peak strengths as weights.
bool CX3Enlarge::SoftenPeaks(PixelBuffer* t) const
{
    return SoftenPeakRows(t, 0, height, nullptr, nullptr);
}

bool CX3Enlarge::SoftenPeakRows(PixelBuffer* t, int firstRow, int endRow, const Bgra16Pixel* above,
                                const Bgra16Pixel* below) const
{
    BlockRowOriginals originals;
    if (!originals.Allocate(t->width))
        return false;
    if (width < 3 || height < 3)
        return true;
    const int yFirst = std::max(1, firstRow);
    const int yEnd = std::min(height - 1, endRow);
    if (above && yFirst == firstRow)
        originals.SetAbove(above);
    // The values of blocks 1 .. w - 2; the weights of the outer rows and of the middle row (whose
    // block centres stay).
    const size_t first = 4 * 3;
    const size_t count = static_cast<size_t>(4 * 3) * (width - 2);
    std::unique_ptr<uint8_t[]> weights(new (std::nothrow) uint8_t[2 * count]);
    if (!weights)
        return false;
    uint8_t* outer = weights.get();
    uint8_t* middle = outer + count;
    for (int y = yFirst; y < yEnd; ++y) {
        bool any = false;
        for (int x = 1; x <= width - 2; ++x) {
            const int p = EdgePeak(ClassAt(y, x));
            any = any || p >= 1;
            const size_t at = static_cast<size_t>(12) * (x - 1);
            for (int i = 0; i < 12; ++i) {
                const uint8_t weight = i % 4 != 3 ? static_cast<uint8_t>(p) : 0;
                outer[at + i] = weight;
                middle[at + i] = i / 4 == 1 ? 0 : weight;
            }
        }
        if (!any) {
            originals.Unchanged();
            continue;
        }
        const Bgra16Pixel* original[5];
        originals.Take(t, y, original, y == endRow - 1 ? below : nullptr);
        for (int i = 0; i < 3; ++i)
            SoftenRowValues(reinterpret_cast<const uint16_t*>(original[i]) + first,
                            reinterpret_cast<const uint16_t*>(original[i + 1]) + first,
                            reinterpret_cast<const uint16_t*>(original[i + 2]) + first, i == 1 ? middle : outer,
                            static_cast<int>(count), reinterpret_cast<uint16_t*>(Bgra16Row(t, 3 * y + i)) + first);
        originals.Changed();
    }
    return true;
}

namespace {

// One row of the 3 x 3 smoothing (weights 1, centre 4, / 12) over interleaved B, G, R, A values;
// the rows carry one replicated pixel on each side. Alpha keeps what out holds.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void SmoothBgraRow(const uint16_t* above, const uint16_t* own, const uint16_t* below, int n, uint16_t* out)
{
    for (int i = 0; i < n; ++i) {
        const uint32_t sum = above[i] + above[i + 4] + above[i + 8] + own[i] + 4u * own[i + 4] + own[i + 8] + below[i] +
                             below[i + 4] + below[i + 8];
        out[i] = (i & 3) == 3 ? out[i] : static_cast<uint16_t>(sum / 12);
    }
}

}  // namespace

// The 3 x 3 convolution (weights 1, centre 4, / 12; borders replicated; B, G and R only), in place:
// each row reads copies of the row above and of itself, and the row below, not yet changed.
bool CX3Enlarge::FinalSmooth(PixelBuffer* t) const
{
    if (!t || !t->data || t->width < 1 || t->height < 1)
        return false;
    const int w = t->width;
    const int h = t->height;
    const size_t stride = 4 * (static_cast<size_t>(w) + 2);
    std::unique_ptr<uint16_t[]> storage(new (std::nothrow) uint16_t[3 * stride]);
    if (!storage)
        return false;
    uint16_t* rows[3] = {storage.get(), storage.get() + stride, storage.get() + 2 * stride};
    auto load = [&](int y, uint16_t* padded) {
        const uint16_t* in = reinterpret_cast<const uint16_t*>(Bgra16Row(t, y));
        std::memcpy(padded + 4, in, static_cast<size_t>(w) * 4 * sizeof(uint16_t));
        std::memcpy(padded, in, 4 * sizeof(uint16_t));
        std::memcpy(padded + 4 * (static_cast<size_t>(w) + 1), in + 4 * (static_cast<size_t>(w) - 1),
                    4 * sizeof(uint16_t));
    };
    load(0, rows[0]);
    load(0, rows[1]);
    for (int y = 0; y < h; ++y) {
        load(std::min(y + 1, h - 1), rows[2]);
        SmoothBgraRow(rows[0], rows[1], rows[2], 4 * w, reinterpret_cast<uint16_t*>(Bgra16Row(t, y)));
        std::swap(rows[0], rows[1]);
        std::swap(rows[1], rows[2]);
    }
    return true;
}

namespace {

// Extremes and sum of the window of 2r + 1 values around each x of [r, w - r).
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void RowWindows(const uint8_t* g, int w, uint8_t* hi, uint8_t* lo, uint16_t* sum)
{
    const int r = kTwoToneWindow;
    for (int x = r; x < w - r; ++x) {
        hi[x] = g[x - r];
        lo[x] = g[x - r];
        sum[x] = g[x - r];
    }
    for (int j = 1 - r; j <= r; ++j)
        for (int x = r; x < w - r; ++x) {
            hi[x] = std::max(hi[x], g[x + j]);
            lo[x] = std::min(lo[x], g[x + j]);
            sum[x] = static_cast<uint16_t>(sum[x] + g[x + j]);
        }
}

// Folds one more row's window values into the column's.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void FoldWindows(const uint8_t* hiRow, const uint8_t* loRow, const uint16_t* sumRow, int x0, int x1, uint8_t* hi,
                 uint8_t* lo, uint16_t* sum)
{
    for (int x = x0; x < x1; ++x) {
        hi[x] = std::max(hi[x], hiRow[x]);
        lo[x] = std::min(lo[x], loRow[x]);
        sum[x] = static_cast<uint16_t>(sum[x] + sumRow[x]);
    }
}

// Counts, over one row of each window, the values above and below each pixel's threshold.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void CountAgainst(const uint8_t* g, const uint8_t* threshold, int x0, int x1, uint8_t* above, uint8_t* below)
{
    const int r = kTwoToneWindow;
    for (int j = -r; j <= r; ++j)
        for (int x = x0; x < x1; ++x) {
            above[x] = static_cast<uint8_t>(above[x] + (g[x + j] > threshold[x]));
            below[x] = static_cast<uint8_t>(below[x] + (g[x + j] < threshold[x]));
        }
}

}  // namespace

// Per pixel of the 9 x 9 windows that fit: maximum, minimum and sum, taken separably (row windows,
// then down the columns); the threshold between them; and the counts above and below it, compared
// a window row at a time across the whole image row.
bool CX3Enlarge::MakeTwoToneMap(const PixelBuffer* grey, PixelBuffer* map)
{
    const int w = grey->width;
    const int h = grey->height;
    ScopedPixelBuffer raw;
    if (!AllocPlane8Buffer(raw, w, h))
        return false;
    std::memset(raw->data, 128, static_cast<size_t>(w) * h);
    const int r = kTwoToneWindow;
    const int side = 2 * r + 1;
    if (w >= side && h >= side) {
        const size_t count = static_cast<size_t>(w) * h;
        const size_t row = static_cast<size_t>(w);
        std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[2 * count + 5 * row]);
        std::unique_ptr<uint16_t[]> sums(new (std::nothrow) uint16_t[count + row]);
        if (!bytes || !sums)
            return false;
        uint8_t* rowHi = bytes.get();
        uint8_t* rowLo = rowHi + count;
        uint8_t* hi = rowLo + count;
        uint8_t* lo = hi + row;
        uint8_t* threshold = lo + row;
        uint8_t* above = threshold + row;
        uint8_t* below = above + row;
        uint16_t* rowSum = sums.get();
        uint16_t* sum = rowSum + count;
        for (int y = 0; y < h; ++y)
            RowWindows(grey->data + y * row, w, rowHi + y * row, rowLo + y * row, rowSum + y * row);
        for (int y = r; y <= h - r - 1; ++y) {
            const size_t first = static_cast<size_t>(y - r) * w;
            std::memcpy(hi + r, rowHi + first + r, static_cast<size_t>(w - 2 * r));
            std::memcpy(lo + r, rowLo + first + r, static_cast<size_t>(w - 2 * r));
            std::memcpy(sum + r, rowSum + first + r, static_cast<size_t>(w - 2 * r) * sizeof(uint16_t));
            for (int i = 1 - r; i <= r; ++i) {
                const size_t at = static_cast<size_t>(y + i) * w;
                FoldWindows(rowHi + at, rowLo + at, rowSum + at, r, w - r, hi, lo, sum);
            }
            for (int x = r; x < w - r; ++x)
                threshold[x] = static_cast<uint8_t>(((hi[x] + lo[x]) / 2 + sum[x] / 81) / 2);
            std::memset(above, 0, row);
            std::memset(below, 0, row);
            for (int i = -r; i <= r; ++i)
                CountAgainst(grey->data + static_cast<size_t>(y + i) * w, threshold, r, w - r, above, below);
            uint8_t* out = raw->data + static_cast<size_t>(y) * w;
            for (int x = r; x < w - r; ++x)
                if (lo[x] < hi[x])
                    out[x] = static_cast<uint8_t>(((81 - above[x]) * 255 / 81 + below[x] * 255 / 81) / 2);
        }
    }
    CGaussBlur blur;
    return blur.BlurMask(raw, map, 1.0);
}

namespace {

// One output row of the crispening over interleaved B, G, R, A values: each value moves toward the
// extreme of itself and its four neighbours, (e v + w x) / (e + w) = v + floor(w (x - v) / (e + w))
// for the non-negative numerator. w (x - v) is a whole number of at most 200 x 65535 < 2^24 and
// e + w at most 456, so the float product is exact and the float quotient floors to the integer one
// (a quotient that is not whole lies at least 1 / (e + w) from the next whole number, more than its
// rounding error). A value with weight 0 (alpha, blocks left alone) keeps what it was.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void CrispenRowValues(const uint16_t* __restrict up, const uint16_t* __restrict mid, const uint16_t* __restrict down,
                      const float* __restrict weight, const float* __restrict divisor,
                      const uint8_t* __restrict toMinimum, int n, uint16_t* __restrict out)
{
    // Each loop either selects or divides, never both: the compiler keeps a division under a
    // condition as a branch and does not vectorise it.
    constexpr int kChunk = 256;
    float step[kChunk];
    for (int base = 0; base < n; base += kChunk) {
        const int count = std::min(kChunk, n - base);
        for (int i = 0; i < count; ++i) {
            const int k = base + i;
            const int v = mid[k];
            const int a = up[k], b = down[k], l = mid[k - 4], r = mid[k + 4];
            const int lo = std::min(std::min(std::min(a, b), std::min(l, r)), v);
            const int hi = std::max(std::max(std::max(a, b), std::max(l, r)), v);
            const int extreme = toMinimum[k] ? lo : hi;
            step[i] = weight[k] * static_cast<float>(extreme - v);
        }
        for (int i = 0; i < count; ++i)
            step[i] = step[i] / divisor[base + i];
        // floor(step) as the truncation, less one below a negative step that is not whole (every
        // step lies well within the range of int).
        for (int i = 0; i < count; ++i) {
            const int32_t truncated = static_cast<int32_t>(step[i]);
            const int32_t below = static_cast<float>(truncated) > step[i];
            out[base + i] = static_cast<uint16_t>(mid[base + i] + truncated - below);
        }
    }
}

}  // namespace

// Every channel of a block is crispened from the values before this pass. A block row changes only
// its own three rows, so, as in SoftenPeaks, it reads copies of them and of the row below, and the
// original of the row above kept from the block row before.
bool CX3Enlarge::CrispenTwoTone(const PixelBuffer* src, PixelBuffer* t) const
{
    ScopedPixelBuffer map;
    if (!MakeCrispenMap(src, map))
        return false;
    return CrispenTwoToneRows(map, t, 0, src->height, nullptr, nullptr);
}

bool CX3Enlarge::MakeCrispenMap(const PixelBuffer* src, PixelBuffer* map)
{
    const int w = src->width;
    const int h = src->height;
    ScopedPixelBuffer grey;
    if (!AllocPlane8Buffer(grey, w, h))
        return false;
    for (int y = 0; y < h; ++y) {
        const Bgra16Pixel* in = Bgra16Row(src, y);
        uint8_t* out = grey->data + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x)
            out[x] = SrgbEncode(static_cast<uint16_t>(GreyOf(in[x])));
    }
    return MakeTwoToneMap(grey, map);
}

bool CX3Enlarge::CrispenTwoToneRows(const PixelBuffer* map, PixelBuffer* t, int firstRow, int endRow,
                                    const Bgra16Pixel* above, const Bgra16Pixel* below) const
{
    const int w = map->width;
    const int h = map->height;
    if (w < 3 || h < 3)
        return true;
    BlockRowOriginals originals;
    if (!originals.Allocate(t->width))
        return false;
    const int yFirst = std::max(1, firstRow);
    const int yEnd = std::min(h - 1, endRow);
    if (above && yFirst == firstRow)
        originals.SetAbove(above);
    // The values of blocks 1 .. w - 2: from the first value of block 1 to the last of block w - 2.
    const size_t first = 4 * 3;
    const size_t count = static_cast<size_t>(4 * 3) * (w - 2);
    std::vector<float> weights, divisors;
    std::vector<uint8_t> toMinimum;
    try {
        weights.resize(count);
        divisors.resize(count);
        toMinimum.resize(count);
    } catch (...) {
        return false;
    }
    for (int y = yFirst; y < yEnd; ++y) {
        // Each block's rule, spread over its nine pixels' colour values.
        for (int x = 1; x <= w - 2; ++x) {
            const int m = map->data[static_cast<size_t>(y) * w + x];
            const int d = std::abs(m - 128);
            const int e = 256 - 2 * d;
            const int weight = TwoToneWeight(2 * d);
            const bool crispened = e + weight > 0;
            const size_t at = static_cast<size_t>(12) * (x - 1);
            for (int i = 0; i < 12; ++i) {
                const bool colour = i % 4 != 3 && crispened;
                weights[at + i] = colour ? static_cast<float>(weight) : 0.0f;
                divisors[at + i] = colour ? static_cast<float>(e + weight) : 1.0f;
                toMinimum[at + i] = m > 128;
            }
        }
        const Bgra16Pixel* original[5];
        originals.Take(t, y, original, y == endRow - 1 ? below : nullptr);
        for (int i = 0; i < 3; ++i)
            CrispenRowValues(reinterpret_cast<const uint16_t*>(original[i]) + first,
                             reinterpret_cast<const uint16_t*>(original[i + 1]) + first,
                             reinterpret_cast<const uint16_t*>(original[i + 2]) + first, weights.data(),
                             divisors.data(), toMinimum.data(), static_cast<int>(count),
                             reinterpret_cast<uint16_t*>(Bgra16Row(t, 3 * y + i)) + first);
        originals.Changed();
    }
    return true;
}

void CX3Enlarge::PrepareDeblur(CIterAntiBlur* deblur, DeblurParams* params)
{
    DeblurParams& p = *params;
    p = DeblurParams{};
    p.size = sizeof(DeblurParams);
    p.weights = kDeblurKernel;
    p.kernelWidth = 5;
    p.kernelHeight = 5;
    p.originX = 2;
    p.originY = 2;
    p.divisor = 65;
    p.iterations = block.deblur / 30;
    p.tiled = 0;
    p.limitMode = 2;
    deblur->parent = this;
    deblur->nesting = nesting + 1;
    deblur->progressLow = 0;
    deblur->progressHigh = 0;
    deblur->params = params;
}

bool CX3Enlarge::Deblur(PixelBuffer* t)
{
    DeblurParams p;
    CIterAntiBlur deblur;
    PrepareDeblur(&deblur, &p);
    if (!deblurPlanes) {
        CIterAntiBlur::ImageWork* work = DeblurWork();
        return work && deblur.RunInPlace(t, work);
    }
    CIterAntiBlur::ImageWork* work = deblurPlanes->Take(t->width, t->height);
    if (!work)
        return false;
    const bool done = deblur.RunInPlace(t, work);
    deblurPlanes->GiveBack(work);
    return done;
}

namespace {

// Grain values by magnitude and sign: 32768 +- clamp(v x grain x 10 / 30) for v = 1..31.
struct GrainValues {
    explicit GrainValues(int64_t grain)
    {
        for (int v = 0; v < 32; ++v) {
            const int64_t a = std::clamp<int64_t>(v * grain * 10 / 30, -32768, 32767);
            up[v] = Clamp16(32768 + a);
            down[v] = Clamp16(32768 - a);
        }
    }
    // Two draws per value, in this order.
    uint16_t Next(const uint8_t* magnitudes) const
    {
        const int v = magnitudes[static_cast<size_t>(Random15() % kGrainDraws)];
        return (Random15() & 1) ? up[v] : down[v];
    }
    uint16_t up[32];
    uint16_t down[32];
};

}  // namespace

bool CX3Enlarge::MakeGrainPlane(PixelBuffer* plane) const
{
    if (!AllocPlane16Buffer(plane, width3, height3))
        return false;
    const uint8_t* magnitudes = GrainMagnitudes().data();
    const GrainValues values(block.grain);
    uint16_t* out = reinterpret_cast<uint16_t*>(plane->data);
    const size_t count = static_cast<size_t>(width3) * height3;
    for (size_t i = 0; i < count; ++i)
        out[i] = values.Next(magnitudes);
    return true;
}

namespace {

// The generator's step s -> 214013 s + 2531011 (mod 2^32) taken n times at once: s -> a s + c.
struct GrainJump {
    uint32_t a = 1;
    uint32_t c = 0;
    uint32_t After(uint32_t s) const { return a * s + c; }
};

GrainJump GrainJumpOf(uint64_t n)
{
    GrainJump total;
    GrainJump step{214013u, 2531011u};
    for (; n; n >>= 1) {
        // Powers of one step commute, so the order of composing them does not matter.
        if (n & 1)
            total = {step.a * total.a, step.a * total.c + step.c};
        step = {step.a * step.a, step.a * step.c + step.c};
    }
    return total;
}

constexpr int kGrainLanes = 8;

// out[i] = the value Random15 gives on its (i + 1)-th call from `state`, for i < count rounded up to
// whole lanes: each lane steps eight draws at a time.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void GrainDraws(uint32_t state, int count, GrainJump byLanes, uint16_t* out)
{
    uint32_t lane[kGrainLanes];
    for (int j = 0; j < kGrainLanes; ++j) {
        state = state * 214013u + 2531011u;
        lane[j] = state;
    }
    for (int base = 0; base < count; base += kGrainLanes)
        for (int j = 0; j < kGrainLanes; ++j) {
            out[base + j] = static_cast<uint16_t>((lane[j] >> 16) & 0x7fffu);
            lane[j] = lane[j] * byLanes.a + byLanes.c;
        }
}

// The magnitude table rises in steps: the magnitude of an index is the first one plus the number of
// steps at or below it. A pixel's grain value is then the first magnitude's value plus, for each step
// it has reached, the difference between the step's value and the one before (in 16 bits, wrapping:
// the sum wraps back to the value looked up). Unused steps start past every index.
constexpr int kGrainSteps = 31;

struct GrainSteps {
    uint16_t start[kGrainSteps];  // the first index of each step
    uint16_t upStep[kGrainSteps], downStep[kGrainSteps];
    uint16_t up0, down0;
};

GrainSteps GrainStepsOf(const uint8_t* magnitudes, const uint16_t* up, const uint16_t* down)
{
    GrainSteps s{};
    const int first = magnitudes[0];
    s.up0 = up[first];
    s.down0 = down[first];
    for (int k = 0; k < kGrainSteps; ++k) {
        const int v = first + 1 + k;
        if (v > magnitudes[kGrainDraws - 1]) {
            s.start[k] = UINT16_MAX;
            continue;
        }
        s.start[k] = static_cast<uint16_t>(std::partition_point(magnitudes, magnitudes + kGrainDraws,
                                                                [&](uint8_t m) { return m < v; }) -
                                           magnitudes);
        s.upStep[k] = static_cast<uint16_t>(up[v] - up[v - 1]);
        s.downStep[k] = static_cast<uint16_t>(down[v] - down[v - 1]);
    }
    return s;
}

// n pixels of interleaved B, G, R, A: to luma and colour differences, the grain value of each
// pixel's two draws added to luma, and back, with the integer steps of RgbToYcc16 and YccToRgb16.
// The values are found by the table's steps first, in vector lanes, then the conversion runs in a
// loop of its own. The magnitudes are non-decreasing, at most 31, as GrainMagnitudes makes them.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void GrainRow(const uint16_t* __restrict draws, const uint8_t* __restrict magnitudes, const uint16_t* __restrict up,
              const uint16_t* __restrict down, int n, uint16_t* __restrict p)
{
    constexpr int kChunk = 256;
    const GrainSteps steps = GrainStepsOf(magnitudes, up, down);
    int32_t grain[kChunk];
    for (int base = 0; base < n; base += kChunk) {
        const int count = std::min(kChunk, n - base);
        const uint16_t* d = draws + 2 * base;
        for (int i = 0; i < count; ++i) {
            const uint16_t index = static_cast<uint16_t>(d[2 * i] % kGrainDraws);
            uint16_t upValue = steps.up0, downValue = steps.down0;
            // Unrolled whole, so that the pixels, not the steps, fill the vector lanes.
#pragma GCC unroll 31
            for (int k = 0; k < kGrainSteps; ++k) {
                const bool reached = index >= steps.start[k];
                upValue = static_cast<uint16_t>(upValue + (reached ? steps.upStep[k] : 0));
                downValue = static_cast<uint16_t>(downValue + (reached ? steps.downStep[k] : 0));
            }
            grain[i] = ((d[2 * i + 1] & 1) ? upValue : downValue) - 32768;
        }
        uint16_t* q = p + 4 * base;
        for (int i = 0; i < count; ++i) {
            const int32_t b = q[4 * i], g = q[4 * i + 1], r = q[4 * i + 2];
            const int32_t y = (601 * g + 306 * r + 117 * b) >> 10;
            const int32_t cb = std::clamp(((b - y) * 579 >> 10) + 32768, 0, 65535) - 32768;
            const int32_t cr = std::clamp(((r - y) * 730 >> 10) + 32768, 0, 65535) - 32768;
            const int32_t luma = std::clamp(y + grain[i], 0, 65535);
            q[4 * i + 2] = static_cast<uint16_t>(std::clamp(luma + ((1437 * cr) >> 10), 0, 65535));
            q[4 * i + 1] = static_cast<uint16_t>(std::clamp(luma - ((731 * cr + 352 * cb) >> 10), 0, 65535));
            q[4 * i] = static_cast<uint16_t>(std::clamp(luma + ((1812 * cb) >> 10), 0, 65535));
        }
    }
}

}  // namespace

// The grain plane's values (width3 x height3 of them, drawn in the same order) are added to luma as
// they are drawn; the thread's generator ends where that many draws leave it. Each row's draws are
// made in lanes first, then every pixel goes to luma, takes its value and comes back in one pass.
bool CX3Enlarge::AddGrain(const PixelBuffer* src, PixelBuffer* t) const
{
    if (!src || PixelBufferBytes(width3, height3, 2) < 0)
        return false;
    const uint8_t* magnitudes = GrainMagnitudes().data();
    const GrainValues values(block.grain);
    const size_t draws = static_cast<size_t>(width3) * height3;
    const size_t count = t->data ? std::min(draws, static_cast<size_t>(t->width) * t->height) : 0;
    const size_t rowDraws = 2 * static_cast<size_t>(std::max(t->width, 0)) + kGrainLanes;
    std::unique_ptr<uint16_t[]> drawn(new (std::nothrow) uint16_t[rowDraws]);
    if (!drawn)
        return false;
    const GrainJump byLanes = GrainJumpOf(kGrainLanes);
    uint32_t state = Random15State();
    size_t i = 0;
    for (int y = 0; i < count && y < t->height; ++y) {
        const int n = static_cast<int>(std::min(count - i, static_cast<size_t>(t->width)));
        GrainDraws(state, 2 * n, byLanes, drawn.get());
        GrainRow(drawn.get(), magnitudes, values.up, values.down, n, reinterpret_cast<uint16_t*>(Bgra16Row(t, y)));
        state = GrainJumpOf(2 * static_cast<uint64_t>(n)).After(state);
        i += static_cast<size_t>(n);
    }
    // The draws of values past the picture are still taken.
    SeedRandom15(GrainJumpOf(2 * static_cast<uint64_t>(draws - i)).After(state));
    return true;
}

bool CX3Enlarge::AddGrainRows(PixelBuffer* t, int first, int end, uint32_t state) const
{
    if (!t || !t->data || first < 0 || end > t->height || first > end)
        return false;
    const int width3 = t->width;
    const uint8_t* magnitudes = GrainMagnitudes().data();
    const GrainValues values(block.grain);
    const size_t rowDraws = 2 * static_cast<size_t>(width3) + kGrainLanes;
    std::unique_ptr<uint16_t[]> drawn(new (std::nothrow) uint16_t[rowDraws]);
    if (!drawn)
        return false;
    const GrainJump byLanes = GrainJumpOf(kGrainLanes);
    const GrainJump byRow = GrainJumpOf(2 * static_cast<uint64_t>(width3));
    state = GrainJumpOf(2 * static_cast<uint64_t>(width3) * static_cast<uint64_t>(first)).After(state);
    for (int y = first; y < end; ++y) {
        GrainDraws(state, 2 * width3, byLanes, drawn.get());
        GrainRow(drawn.get(), magnitudes, values.up, values.down, width3, reinterpret_cast<uint16_t*>(Bgra16Row(t, y)));
        state = byRow.After(state);
    }
    return true;
}
