// The optional passes of the three-times enlargement: peak boosting and softening, the final
// 3 x 3 smoothing, two-tone crispening, deblurring and grain.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <immintrin.h>

#include "algorithms/filters/gauss_blur.h"
#include "algorithms/filters/iter_anti_blur.h"
#include "algorithms/filters/plane_ops.h"
#include "algorithms/filters/system_block.h"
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
// copies of its own rows, the row below (not yet touched) as it is, and the row above as the block
// row before left it, or that row's original when the block row before was changed.
class BlockRowOriginals {
public:
    bool Allocate(int w3)
    {
        storage_.reset(new (std::nothrow) Bgra16Pixel[4 * static_cast<size_t>(w3)]);
        if (!storage_)
            return false;
        w3_ = w3;
        for (int i = 0; i < 3; ++i)
            rows_[i] = storage_.get() + static_cast<size_t>(i) * w3;
        kept_ = storage_.get() + 3 * static_cast<size_t>(w3);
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
        for (int i = 0; i < 3; ++i)
            std::memcpy(rows_[i], Bgra16Row(t, 3 * y + i), static_cast<size_t>(w3_) * sizeof(Bgra16Pixel));
        original[0] = keptIsAbove_ ? kept_ : Bgra16Row(t, 3 * y - 1);
        for (int i = 0; i < 3; ++i)
            original[i + 1] = rows_[i];
        original[4] = below ? below : Bgra16Row(t, 3 * y + 3);
    }

    // The block row taken last was changed: the copy of its last row is the next one's row above.
    void Changed()
    {
        std::swap(kept_, rows_[2]);
        keptIsAbove_ = true;
    }

    // For a pass that changes block row y in place: row 3y - 1 as it was, and a row to take the
    // original of row 3y + 2 as the pass reads it, the next block row's row above once Kept().
    const Bgra16Pixel* Above(const PixelBuffer* t, int y) const
    {
        return keptIsAbove_ ? kept_ : Bgra16Row(t, 3 * y - 1);
    }
    Bgra16Pixel* Keeping() { return rows_[0]; }
    // A pass that changes values [first, first + count) of block row y's three rows in place reads
    // them there, the row below from `below` when given (else from t), and writes the last row's
    // originals into Keeping(), which takes that row's other values (not changed) as they are.
    struct InPlaceRows {
        uint16_t* own[3];
        const uint16_t* below;
        uint16_t* kept;
    };
    InPlaceRows TakeInPlace(PixelBuffer* t, int y, const Bgra16Pixel* below, size_t first, size_t count)
    {
        InPlaceRows rows;
        for (int i = 0; i < 3; ++i)
            rows.own[i] = reinterpret_cast<uint16_t*>(Bgra16Row(t, 3 * y + i));
        rows.below = reinterpret_cast<const uint16_t*>(below ? below : Bgra16Row(t, 3 * y + 3));
        rows.kept = reinterpret_cast<uint16_t*>(Keeping());
        const size_t values = 4 * static_cast<size_t>(w3_);
        std::memcpy(rows.kept, rows.own[2], first * sizeof(uint16_t));
        std::memcpy(rows.kept + first + count, rows.own[2] + first + count, (values - first - count) * sizeof(uint16_t));
        return rows;
    }
    void Kept()
    {
        std::swap(kept_, rows_[0]);
        keptIsAbove_ = true;
    }
    void Unchanged() { keptIsAbove_ = false; }

private:
    std::unique_ptr<Bgra16Pixel[]> storage_;
    Bgra16Pixel* rows_[3] = {};
    Bgra16Pixel* kept_ = nullptr;
    bool keptIsAbove_ = false;
    int w3_ = 0;
};

}  // namespace

namespace {

// GCC 12 takes the placeholder halves inside its own 512-bit intrinsics for unset values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
DV_WIDE512_INLINE __m512i FinishValues(const uint16_t* p)
{
    return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// The values of lanes at p, the rest 0 and not read.
DV_WIDE512_INLINE __m512i FinishValues(__mmask16 lanes, const uint16_t* p)
{
    return _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(lanes, p));
}

// (p blur + (15 - p) m) / 15 = (15 m + p (blur - m)) / 15 with blur = sum / 16: the numerator lies
// in 0 .. 15 x 65535, so (numerator + 1/2) / 15 is at least 1/30 from every whole number and its
// float product with 1 / 15 within 2^-7 of it (quotients below 2^16): it truncates to the quotient.
DV_WIDE512_INLINE __m256i SoftenValues(__m512i sum, __m512i m, __m512i p)
{
    const __m512i blur = _mm512_srli_epi32(sum, 4);
    const __m512i numerator = _mm512_add_epi32(_mm512_sub_epi32(_mm512_slli_epi32(m, 4), m),
                                               _mm512_mullo_epi32(p, _mm512_sub_epi32(blur, m)));
    const __m512 q = _mm512_mul_ps(_mm512_add_ps(_mm512_cvtepi32_ps(numerator), _mm512_set1_ps(0.5f)),
                                   _mm512_set1_ps(1.0f / 15));
    return _mm512_cvtepi32_epi16(_mm512_cvttps_epi32(q));
}

// left + 2 centre + right.
DV_WIDE512_INLINE __m512i RowSum121(__m512i left, __m512i centre, __m512i right)
{
    return _mm512_add_epi32(_mm512_add_epi32(left, right), _mm512_slli_epi32(centre, 1));
}

// Values r - 4 .. r + 11 of a row as they were before the pass wrote r - 4 .. r - 1: from the
// originals of r - 16 .. r - 1 (held from the step before) and of r .. r + 15.
DV_WIDE512_INLINE __m512i LeftOfHeld(__m512i held, __m512i centre)
{
    return _mm512_alignr_epi32(centre, held, 12);
}

// One step of SoftenBlockRowInPlace over the values of `lanes` (all 16 but in the last step).
template <bool kAll>
DV_WIDE512_INLINE void SoftenStep(__mmask16 lanes, const uint16_t* above, uint16_t* r1, uint16_t* r2,
                                  uint16_t* r3, const uint16_t* below, const uint8_t* outer,
                                  const uint8_t* middle, uint16_t* kept, __m512i& held1, __m512i& held2,
                                  __m512i& held3)
{
    const auto values = [lanes](const uint16_t* p) DV_WIDE512_TARGET {
        return kAll ? FinishValues(p) : FinishValues(lanes, p);
    };
    const __m256i raw3 = kAll ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r3))
                              : _mm256_maskz_loadu_epi16(lanes, r3);
    const __m512i c1 = values(r1), c2 = values(r2), c3 = _mm512_cvtepu16_epi32(raw3);
    const __m512i h0 = RowSum121(values(above - 4), values(above), values(above + 4));
    const __m512i h1 = RowSum121(LeftOfHeld(held1, c1), c1, values(r1 + 4));
    const __m512i h2 = RowSum121(LeftOfHeld(held2, c2), c2, values(r2 + 4));
    const __m512i h3 = RowSum121(LeftOfHeld(held3, c3), c3, values(r3 + 4));
    const __m512i h4 = RowSum121(values(below - 4), values(below), values(below + 4));
    const __m512i s01 = _mm512_add_epi32(h0, h1), s12 = _mm512_add_epi32(h1, h2);
    const __m512i s23 = _mm512_add_epi32(h2, h3), s34 = _mm512_add_epi32(h3, h4);
    const __m128i w0 =
        kAll ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(outer)) : _mm_maskz_loadu_epi8(lanes, outer);
    const __m128i w1 =
        kAll ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(middle)) : _mm_maskz_loadu_epi8(lanes, middle);
    const __m512i p0 = _mm512_cvtepu8_epi32(w0), p1 = _mm512_cvtepu8_epi32(w1);
    const __m256i o1 = SoftenValues(_mm512_add_epi32(s01, s12), c1, p0);
    const __m256i o2 = SoftenValues(_mm512_add_epi32(s12, s23), c2, p1);
    const __m256i o3 = SoftenValues(_mm512_add_epi32(s23, s34), c3, p0);
    if (kAll) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(kept), raw3);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r1), o1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r2), o2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r3), o3);
    } else {
        _mm256_mask_storeu_epi16(kept, lanes, raw3);
        _mm256_mask_storeu_epi16(r1, lanes, o1);
        _mm256_mask_storeu_epi16(r2, lanes, o2);
        _mm256_mask_storeu_epi16(r3, lanes, o3);
    }
    held1 = c1;
    held2 = c2;
    held3 = c3;
}

// SoftenBlockRowValues in place: rows r1, r2 and r3 (values 0 .. n - 1 of each, n at least 12) are
// the block row's own and are overwritten 16 values at a time, the last values masked. Each step
// reads its values before it writes them, and the four values left of them, which the step before
// wrote, from the originals that step read. The originals of r3 go to kept.
DV_WIDE512_TARGET void SoftenBlockRowInPlace(const uint16_t* above, uint16_t* r1, uint16_t* r2, uint16_t* r3,
                                             const uint16_t* below, const uint8_t* outer, const uint8_t* middle,
                                             int n, uint16_t* kept)
{
    // Before the first step the values left of the rows are untouched.
    __m512i held1 = _mm512_alignr_epi32(FinishValues(r1 - 4), FinishValues(r1 - 4), 4);
    __m512i held2 = _mm512_alignr_epi32(FinishValues(r2 - 4), FinishValues(r2 - 4), 4);
    __m512i held3 = _mm512_alignr_epi32(FinishValues(r3 - 4), FinishValues(r3 - 4), 4);
    int k = 0;
    for (; k + 16 <= n; k += 16)
        SoftenStep<true>(0xffff, above + k, r1 + k, r2 + k, r3 + k, below + k, outer + k, middle + k, kept + k, held1,
                         held2, held3);
    if (k < n)
        SoftenStep<false>(static_cast<__mmask16>((1u << (n - k)) - 1), above + k, r1 + k, r2 + k, r3 + k, below + k,
                          outer + k, middle + k, kept + k, held1, held2, held3);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The three rows of a block row of the peak softening over interleaved B, G, R, A values, from the
// five rows r[0 .. 4] around them as they were: each value moves toward its 3 x 3 blur (centre 4,
// edges 2, corners 1, / 16) by its weight in fifteenths, the outer rows' weights or the middle
// row's. A weight of 0 (alpha, block centres, blocks that are no peak) keeps the value: (15 v) / 15
// = v. The blur is the sum of the row sums (1, 2, 1) of the rows above, itself twice and below, so
// each of the five rows is summed once for the three rows it serves.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void SoftenBlockRowValues(const uint16_t* const* r, const uint8_t* __restrict outer, const uint8_t* __restrict middle,
                          int n, uint16_t* __restrict o0, uint16_t* __restrict o1, uint16_t* __restrict o2)
{
    const uint16_t* __restrict r0 = r[0];
    const uint16_t* __restrict r1 = r[1];
    const uint16_t* __restrict r2 = r[2];
    const uint16_t* __restrict r3 = r[3];
    const uint16_t* __restrict r4 = r[4];
    for (int k = 0; k < n; ++k) {
        const uint32_t h0 = r0[k - 4] + 2u * r0[k] + r0[k + 4];
        const uint32_t h1 = r1[k - 4] + 2u * r1[k] + r1[k + 4];
        const uint32_t h2 = r2[k - 4] + 2u * r2[k] + r2[k + 4];
        const uint32_t h3 = r3[k - 4] + 2u * r3[k] + r3[k + 4];
        const uint32_t h4 = r4[k - 4] + 2u * r4[k] + r4[k + 4];
        const uint32_t p0 = outer[k], p1 = middle[k];
        const uint32_t m1 = r1[k], m2 = r2[k], m3 = r3[k];
        o0[k] = static_cast<uint16_t>((p0 * ((h0 + 2u * h1 + h2) >> 4) + (15u - p0) * m1) / 15u);
        o1[k] = static_cast<uint16_t>((p1 * ((h1 + 2u * h2 + h3) >> 4) + (15u - p1) * m2) / 15u);
        o2[k] = static_cast<uint16_t>((p0 * ((h2 + 2u * h3 + h4) >> 4) + (15u - p0) * m3) / 15u);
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
    // Where the processor has 512-bit registers the block rows are softened in place.
    const bool wide = HasWide512();
    for (int y = yFirst; y < yEnd; ++y) {
        // A block's twelve values (three pixels of B, G, R, A) weigh its peak strength on the
        // colours; the middle row's centre pixel keeps its value.
        const uint16_t* cls = Plane16Row(&classMap, y);
        bool any = false;
        for (int x = 1; x <= width - 2; ++x) {
            const uint64_t p = static_cast<uint64_t>(EdgePeak(cls[x]));
            any = any || p >= 1;
            const uint64_t colours = p * 0x0001010100010101u;
            const uint32_t last = static_cast<uint32_t>(p) * 0x00010101u;
            const uint64_t sides = p * 0x0000000000010101u;
            uint8_t* o = outer + static_cast<size_t>(12) * (x - 1);
            uint8_t* m = middle + static_cast<size_t>(12) * (x - 1);
            std::memcpy(o, &colours, 8);
            std::memcpy(o + 8, &last, 4);
            std::memcpy(m, &sides, 8);
            std::memcpy(m + 8, &last, 4);
        }
        if (!any) {
            originals.Unchanged();
            continue;
        }
        if (wide) {
            const auto rows = originals.TakeInPlace(t, y, y == endRow - 1 ? below : nullptr, first, count);
            SoftenBlockRowInPlace(reinterpret_cast<const uint16_t*>(originals.Above(t, y)) + first, rows.own[0] + first,
                                  rows.own[1] + first, rows.own[2] + first, rows.below + first, outer, middle,
                                  static_cast<int>(count), rows.kept + first);
            originals.Kept();
            continue;
        }
        const Bgra16Pixel* original[5];
        originals.Take(t, y, original, y == endRow - 1 ? below : nullptr);
        const uint16_t* rows[5];
        for (int i = 0; i < 5; ++i)
            rows[i] = reinterpret_cast<const uint16_t*>(original[i]) + first;
        SoftenBlockRowValues(rows, outer, middle, static_cast<int>(count),
                             reinterpret_cast<uint16_t*>(Bgra16Row(t, 3 * y)) + first,
                             reinterpret_cast<uint16_t*>(Bgra16Row(t, 3 * y + 1)) + first,
                             reinterpret_cast<uint16_t*>(Bgra16Row(t, 3 * y + 2)) + first);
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

// The two-tone map's loops each read their rows through restrict pointers and keep every sum or
// count in a register across the window, so they run in vectors: rows that lie in one buffer
// otherwise make the compiler fall back to one value at a time.

// Extremes and sum of the window of 2r + 1 values around each x of [r, w - r).
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void RowWindows(const uint8_t* __restrict g, int w, uint8_t* __restrict hi, uint8_t* __restrict lo,
                uint16_t* __restrict sum)
{
    const int r = kTwoToneWindow;
    for (int x = r; x < w - r; ++x) {
        uint8_t high = g[x - r], low = g[x - r];
#pragma GCC unroll 9
        for (int j = 1 - r; j <= r; ++j) {
            const uint8_t v = g[x + j];
            high = v > high ? v : high;
            low = v < low ? v : low;
        }
        hi[x] = high;
        lo[x] = low;
    }
    for (int x = r; x < w - r; ++x) {
        uint16_t total = 0;
#pragma GCC unroll 9
        for (int j = -r; j <= r; ++j)
            total = static_cast<uint16_t>(total + g[x + j]);
        sum[x] = total;
    }
}

// The window values of 2r + 1 rows (row k of each at k w past the first) folded down the columns
// [x0, x1), and the threshold between the extremes and the mean.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void FoldWindows(const uint8_t* __restrict hiRows, const uint8_t* __restrict loRows,
                 const uint16_t* __restrict sumRows, size_t w, int x0, int x1, uint8_t* __restrict hi,
                 uint8_t* __restrict lo, uint8_t* __restrict threshold)
{
    constexpr int kRows = 2 * kTwoToneWindow + 1;
    for (int x = x0; x < x1; ++x) {
        uint8_t high = hiRows[x], low = loRows[x];
        uint16_t total = sumRows[x];
#pragma GCC unroll 9
        for (int k = 1; k < kRows; ++k) {
            high = std::max(high, hiRows[k * w + x]);
            low = std::min(low, loRows[k * w + x]);
            total = static_cast<uint16_t>(total + sumRows[k * w + x]);
        }
        hi[x] = high;
        lo[x] = low;
        threshold[x] = static_cast<uint8_t>(((high + low) / 2 + total / 81) / 2);
    }
}

// Counts, over the 2r + 1 rows of each window (row k at k w past the first), the values above and
// below each pixel's threshold, and the map value of each pixel whose window is not flat.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void CountAgainst(const uint8_t* __restrict g, size_t w, const uint8_t* __restrict threshold,
                  const uint8_t* __restrict hi, const uint8_t* __restrict lo, int x0, int x1, uint8_t* __restrict out)
{
    const int r = kTwoToneWindow;
    for (int x = x0; x < x1; ++x) {
        const uint8_t t = threshold[x];
        uint8_t above = 0, below = 0;
#pragma GCC unroll 9
        for (int k = 0; k <= 2 * r; ++k)
#pragma GCC unroll 9
            for (int j = -r; j <= r; ++j) {
                const uint8_t v = g[k * w + x + j];
                above = static_cast<uint8_t>(above + (v > t));
                below = static_cast<uint8_t>(below + (v < t));
            }
        const int value = ((81 - above) * 255 / 81 + below * 255 / 81) / 2;
        out[x] = lo[x] < hi[x] ? static_cast<uint8_t>(value) : out[x];
    }
}

}  // namespace

namespace {

// The two-tone map's working memory from `at` of a block: the raw map, the row sums, then the row
// extremes and the fold's three rows.
size_t TwoToneBytes(int w, int h)
{
    const size_t count = static_cast<size_t>(w) * h;
    return SystemBlock::Aligned(count) + SystemBlock::Aligned(count * sizeof(uint16_t)) + 2 * count +
           3 * static_cast<size_t>(w);
}

bool TwoToneMapIn(const PixelBuffer* grey, PixelBuffer* map, const SystemBlock& memory, size_t at);

}  // namespace

bool CX3Enlarge::MakeTwoToneMap(const PixelBuffer* grey, PixelBuffer* map)
{
    SystemBlock memory;
    return memory.Reserve(TwoToneBytes(grey->width, grey->height)) && TwoToneMapIn(grey, map, memory, 0);
}

namespace {

// Per pixel of the 9 x 9 windows that fit: maximum, minimum and sum, taken separably (row windows,
// then down the columns); the threshold between them; and the counts above and below it, compared
// a window row at a time across the whole image row.
bool TwoToneMapIn(const PixelBuffer* grey, PixelBuffer* map, const SystemBlock& memory, size_t at)
{
    const int w = grey->width;
    const int h = grey->height;
    const size_t count = static_cast<size_t>(w) * h;
    ScopedPixelBuffer raw;
    memory.Lend(raw, at, w, h, 1);
    std::memset(raw->data, 128, count);
    const int r = kTwoToneWindow;
    const int side = 2 * r + 1;
    if (w >= side && h >= side) {
        const size_t row = static_cast<size_t>(w);
        uint16_t* rowSum = memory.As<uint16_t>(at + SystemBlock::Aligned(count));
        uint8_t* rowHi =
            memory.bytes() + at + SystemBlock::Aligned(count) + SystemBlock::Aligned(count * sizeof(uint16_t));
        uint8_t* rowLo = rowHi + count;
        uint8_t* hi = rowLo + count;
        uint8_t* lo = hi + row;
        uint8_t* threshold = lo + row;
        for (int y = 0; y < h; ++y)
            RowWindows(grey->data + y * row, w, rowHi + y * row, rowLo + y * row, rowSum + y * row);
        for (int y = r; y <= h - r - 1; ++y) {
            const size_t first = static_cast<size_t>(y - r) * w;
            FoldWindows(rowHi + first, rowLo + first, rowSum + first, row, r, w - r, hi, lo, threshold);
            CountAgainst(grey->data + first, row, threshold, hi, lo, r, w - r, raw->data + static_cast<size_t>(y) * w);
        }
    }
    return GaussBlurPlane8(raw, map, 1.0);
}

}  // namespace

namespace {

// One output row of the crispening over interleaved B, G, R, A values: each value moves toward the
// extreme of itself and its four neighbours, (e v + w x) / (e + w) = v + floor(w (x - v) / (e + w))
// for the non-negative numerator. w (x - v) is a whole number of at most 200 x 65535 < 2^24 and
// e + w at most 456, so the float product is exact and the float quotient floors to the integer one
// (a quotient that is not whole lies at least 1 / (e + w) from the next whole number, more than its
// rounding error). A value with weight 0 (alpha, blocks left alone) keeps what it was. The weights
// and divisors come as the small integers they are, which keeps a row's rules a third of the size
// they have as floats; the extremes are taken in 16 bits.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void CrispenRowValues(const uint16_t* __restrict up, const uint16_t* __restrict mid, const uint16_t* __restrict down,
                      const uint8_t* __restrict weight, const uint16_t* __restrict divisor,
                      const uint8_t* __restrict toMinimum, int n, uint16_t* __restrict out)
{
    // The division is made for every value, whatever it is chosen from, so it stays out of any
    // branch and the loop runs in vectors.
    for (int k = 0; k < n; ++k) {
        const uint16_t v = mid[k];
        const uint16_t a = up[k], b = down[k], l = mid[k - 4], r = mid[k + 4];
        const uint16_t lo = std::min(std::min(std::min(a, b), std::min(l, r)), v);
        const uint16_t hi = std::max(std::max(std::max(a, b), std::max(l, r)), v);
        const int32_t extreme = toMinimum[k] ? lo : hi;
        const float step =
            static_cast<float>(weight[k]) * static_cast<float>(extreme - v) / static_cast<float>(divisor[k]);
        // floor(step) as the truncation, less one below a negative step that is not whole (every
        // step lies well within the range of int).
        const int32_t truncated = static_cast<int32_t>(step);
        const int32_t below = static_cast<float>(truncated) > step;
        out[k] = static_cast<uint16_t>(v + truncated - below);
    }
}


// GCC 12 takes the placeholder halves inside its own 512-bit intrinsics for unset values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// One output row of CrispenRowValues for the 32 values of `lanes`, from the originals of the rows
// above and below and of the row itself with its values four to the left and right.
DV_WIDE512_INLINE __m512i CrispenValues(__m512i up, __m512i left, __m512i mid, __m512i right, __m512i down,
                                        __mmask32 toMinimum, __m512i weight, __m512i divisor)
{
    const __m512i lo =
        _mm512_min_epu16(_mm512_min_epu16(_mm512_min_epu16(up, down), _mm512_min_epu16(left, right)), mid);
    const __m512i hi =
        _mm512_max_epu16(_mm512_max_epu16(_mm512_max_epu16(up, down), _mm512_max_epu16(left, right)), mid);
    const __m512i extreme = _mm512_mask_blend_epi16(toMinimum, hi, lo);
    __m256i halves[2];
    for (int h = 0; h < 2; ++h) {
        const __m512i e =
            _mm512_cvtepu16_epi32(h ? _mm512_extracti64x4_epi64(extreme, 1) : _mm512_castsi512_si256(extreme));
        const __m512i v = _mm512_cvtepu16_epi32(h ? _mm512_extracti64x4_epi64(mid, 1) : _mm512_castsi512_si256(mid));
        const __m512i w = _mm512_cvtepu8_epi32(h ? _mm256_extracti128_si256(_mm512_castsi512_si256(weight), 1)
                                                 : _mm512_castsi512_si128(weight));
        const __m512i d =
            _mm512_cvtepu16_epi32(h ? _mm512_extracti64x4_epi64(divisor, 1) : _mm512_castsi512_si256(divisor));
        const __m512 step = _mm512_div_ps(
            _mm512_mul_ps(_mm512_cvtepi32_ps(w), _mm512_cvtepi32_ps(_mm512_sub_epi32(e, v))), _mm512_cvtepi32_ps(d));
        const __m512i truncated = _mm512_cvttps_epi32(step);
        const __mmask16 below = _mm512_cmp_ps_mask(_mm512_cvtepi32_ps(truncated), step, _CMP_GT_OQ);
        const __m512i stepped = _mm512_mask_sub_epi32(_mm512_add_epi32(v, truncated), below,
                                                      _mm512_add_epi32(v, truncated), _mm512_set1_epi32(1));
        halves[h] = _mm512_cvtepi32_epi16(stepped);
    }
    return _mm512_inserti64x4(_mm512_castsi256_si512(halves[0]), halves[1], 1);
}

// Values r - 4 .. r + 27 of a row as they were: from the originals of r - 32 .. r - 1 (held from the
// step before) and of r .. r + 31.
DV_WIDE512_INLINE __m512i LeftOfHeld32(__m512i held, __m512i centre)
{
    return _mm512_alignr_epi32(centre, held, 14);
}

// The originals of r - 4 .. r - 1 as the held values of a step before r.
DV_WIDE512_INLINE __m512i HeldBefore(const uint16_t* r)
{
    const __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r - 4));
    return _mm512_inserti32x4(_mm512_setzero_si512(), _mm_slli_si128(four, 8), 3);
}

// One step of CrispenBlockRowInPlace over the values of `lanes` (all 32 but in the last step).
template <bool kAll>
DV_WIDE512_INLINE void CrispenStep(__mmask32 lanes, const uint16_t* above, uint16_t* r0, uint16_t* r1,
                                   uint16_t* r2, const uint16_t* below, const uint8_t* weight,
                                   const uint16_t* divisor, const uint8_t* toMinimum, uint16_t* kept,
                                   __m512i (&held)[3])
{
    const auto values = [lanes](const uint16_t* p) DV_WIDE512_TARGET {
        return kAll ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi16(lanes, p);
    };
    const __m512i up = values(above), c0 = values(r0), c1 = values(r1), c2 = values(r2), down = values(below);
    const __m512i right0 = values(r0 + 4), right1 = values(r1 + 4), right2 = values(r2 + 4);
    const __m512i left0 = LeftOfHeld32(held[0], c0), left1 = LeftOfHeld32(held[1], c1);
    const __m512i left2 = LeftOfHeld32(held[2], c2);
    const __m512i w = kAll ? _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(weight)))
                           : _mm512_castsi256_si512(_mm256_maskz_loadu_epi8(lanes, weight));
    const __m512i d = values(divisor);
    const __m256i minimum = kAll ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(toMinimum))
                                 : _mm256_maskz_loadu_epi8(lanes, toMinimum);
    const __mmask32 toMin = _mm256_test_epi8_mask(minimum, minimum);
    const __m512i o0 = CrispenValues(up, left0, c0, right0, c1, toMin, w, d);
    const __m512i o1 = CrispenValues(c0, left1, c1, right1, c2, toMin, w, d);
    const __m512i o2 = CrispenValues(c1, left2, c2, right2, down, toMin, w, d);
    if (kAll) {
        _mm512_storeu_si512(kept, c2);
        _mm512_storeu_si512(r0, o0);
        _mm512_storeu_si512(r1, o1);
        _mm512_storeu_si512(r2, o2);
    } else {
        _mm512_mask_storeu_epi16(kept, lanes, c2);
        _mm512_mask_storeu_epi16(r0, lanes, o0);
        _mm512_mask_storeu_epi16(r1, lanes, o1);
        _mm512_mask_storeu_epi16(r2, lanes, o2);
    }
    held[0] = c0;
    held[1] = c1;
    held[2] = c2;
}

// The three rows of a block row crispened in place, as SoftenBlockRowInPlace softens them: rows r0,
// r1 and r2 (values 0 .. n - 1 of each) 32 values at a time, each step's originals read before it
// writes them and the four values left of them taken from the originals of the step before; the
// originals of r2 go to kept.
DV_WIDE512_TARGET void CrispenBlockRowInPlace(const uint16_t* above, uint16_t* r0, uint16_t* r1, uint16_t* r2,
                                              const uint16_t* below, const uint8_t* weight, const uint16_t* divisor,
                                              const uint8_t* toMinimum, int n, uint16_t* kept)
{
    __m512i held[3] = {HeldBefore(r0), HeldBefore(r1), HeldBefore(r2)};
    int k = 0;
    for (; k + 32 <= n; k += 32)
        CrispenStep<true>(~__mmask32(0), above + k, r0 + k, r1 + k, r2 + k, below + k, weight + k, divisor + k,
                          toMinimum + k, kept + k, held);
    if (k < n)
        CrispenStep<false>(static_cast<__mmask32>((uint64_t{1} << (n - k)) - 1), above + k, r0 + k, r1 + k, r2 + k,
                           below + k, weight + k, divisor + k, toMinimum + k, kept + k, held);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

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

bool CX3Enlarge::MakeCrispenMap(const PixelBuffer* src, PixelBuffer* map, SystemBlock* memory)
{
    const int w = src->width;
    const int h = src->height;
    SystemBlock own;
    SystemBlock& block = memory ? *memory : own;
    const size_t greyBytes = SystemBlock::Aligned(static_cast<size_t>(w) * h);
    if (!block.Reserve(greyBytes + TwoToneBytes(w, h)))
        return false;
    ScopedPixelBuffer grey;
    block.Lend(grey, 0, w, h, 1);
    for (int y = 0; y < h; ++y) {
        const Bgra16Pixel* in = Bgra16Row(src, y);
        uint8_t* out = grey->data + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x)
            out[x] = SrgbEncode(static_cast<uint16_t>(GreyOf(in[x])));
    }
    return TwoToneMapIn(grey, map, block, greyBytes);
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
    std::vector<uint8_t> weights, toMinimum;
    std::vector<uint16_t> divisors;
    try {
        weights.resize(count);
        divisors.resize(count);
        toMinimum.resize(count);
    } catch (...) {
        return false;
    }
    // Each map value's rule for the twelve values of a block: weight, divisor and direction.
    struct Rule {
        uint8_t weight[12];
        uint16_t divisor[12];
        uint8_t toMinimum[12];
    };
    Rule rules[256];
    for (int m = 0; m < 256; ++m) {
        const int d = std::abs(m - 128);
        const int e = 256 - 2 * d;
        const int weight = TwoToneWeight(2 * d);
        const bool crispened = e + weight > 0;
        for (int i = 0; i < 12; ++i) {
            const bool colour = i % 4 != 3 && crispened;
            rules[m].weight[i] = static_cast<uint8_t>(colour ? weight : 0);
            rules[m].divisor[i] = static_cast<uint16_t>(colour ? e + weight : 1);
            rules[m].toMinimum[i] = m > 128;
        }
    }
    // Where the processor has 512-bit registers the block rows are crispened in place.
    const bool wide = HasWide512();
    for (int y = yFirst; y < yEnd; ++y) {
        // Each block's rule.
        const uint8_t* mapRow = map->data + static_cast<size_t>(y) * w;
        for (int x = 1; x <= w - 2; ++x) {
            const Rule& rule = rules[mapRow[x]];
            const size_t at = static_cast<size_t>(12) * (x - 1);
            std::memcpy(&weights[at], rule.weight, sizeof rule.weight);
            std::memcpy(&divisors[at], rule.divisor, sizeof rule.divisor);
            std::memcpy(&toMinimum[at], rule.toMinimum, sizeof rule.toMinimum);
        }
        if (wide) {
            const auto rows = originals.TakeInPlace(t, y, y == endRow - 1 ? below : nullptr, first, count);
            CrispenBlockRowInPlace(reinterpret_cast<const uint16_t*>(originals.Above(t, y)) + first,
                                   rows.own[0] + first, rows.own[1] + first, rows.own[2] + first, rows.below + first,
                                   weights.data(), divisors.data(), toMinimum.data(), static_cast<int>(count),
                                   rows.kept + first);
            originals.Kept();
            continue;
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

// Pixels whose draws are made together: lane j of a round holds the generator's state after pixel
// j's first draw (its index into the magnitudes) and steps a round's draws at a time; its second
// draw (the sign) is one step on.
constexpr int kGrainLanes = 16;

struct GrainRound {
    uint32_t lane[kGrainLanes];
    GrainJump byRound = GrainJumpOf(2 * kGrainLanes);

    explicit GrainRound(uint32_t state)
    {
        for (int j = 0; j < kGrainLanes; ++j) {
            lane[j] = state * 214013u + 2531011u;
            state = lane[j] * 214013u + 2531011u;
        }
    }
};

// Magnitude v of the table starts at index (v - 1) 993 - 32 (v - 1)(v - 2) / 2 = 1009 t - 16 t^2
// with t = v - 1, rising for every t up to 31 (past the last index), and below 2^15 throughout.
constexpr int GrainStart(int t)
{
    return 1009 * t - 16 * t * t;
}

constexpr bool GrainStartsMatchTheTable()
{
    int start = 0;
    for (int v = 1; v <= 32; ++v) {
        if (GrainStart(v - 1) != start || (v > 1 && GrainStart(v - 1) <= GrainStart(v - 2)))
            return false;
        start += 993 - 32 * (v - 1);
    }
    return GrainStart(30) < kGrainDraws && GrainStart(31) >= kGrainDraws;
}
static_assert(GrainStartsMatchTheTable());

// For a grain strength: the starts of the magnitudes (t = 0 .. 31) and the grain values of each
// magnitude by sign, as GrainRow makes them.
struct GrainTables {
    alignas(64) int32_t starts[32];
    alignas(64) int32_t up[32];
    alignas(64) int32_t down[32];

    explicit GrainTables(int32_t strength)
    {
        for (int t = 0; t < 32; ++t) {
            starts[t] = GrainStart(t);
            const float third = static_cast<float>((t + 1) * strength) / 3.0f;
            int32_t a = static_cast<int32_t>(third);
            a = a < -32768 ? -32768 : a;
            a = a > 32767 ? 32767 : a;
            up[t] = a;
            down[t] = a == -32768 ? 32767 : -a;
        }
    }
};

// GCC 12 takes the placeholder halves inside its own 512-bit intrinsics for unset values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// The grain values of `count` pixels (whole rounds of them) in 512-bit registers: each round's draws
// in the lanes, the binary search of the starts and the values by magnitude as lookups in the
// tables, with no staging of indices, signs or magnitudes.
DV_WIDE512_TARGET void GrainValuesWide(GrainRound& round, const GrainTables& tables, int count, int32_t* grain)
{
    const __m512i startLo = _mm512_load_si512(tables.starts), startHi = _mm512_load_si512(tables.starts + 16);
    const __m512i upLo = _mm512_load_si512(tables.up), upHi = _mm512_load_si512(tables.up + 16);
    const __m512i downLo = _mm512_load_si512(tables.down), downHi = _mm512_load_si512(tables.down + 16);
    const __m512i stepA = _mm512_set1_epi32(214013), stepC = _mm512_set1_epi32(2531011);
    const __m512i roundA = _mm512_set1_epi32(static_cast<int32_t>(round.byRound.a));
    const __m512i roundC = _mm512_set1_epi32(static_cast<int32_t>(round.byRound.c));
    const __m512i draws = _mm512_set1_epi32(kGrainDraws), twice = _mm512_set1_epi32(2 * kGrainDraws);
    __m512i state = _mm512_loadu_si512(round.lane);
    for (int r = 0; r < count; r += kGrainLanes) {
        const __m512i second = _mm512_add_epi32(_mm512_mullo_epi32(state, stepA), stepC);
        const __m512i drawn = _mm512_and_si512(_mm512_srli_epi32(state, 16), _mm512_set1_epi32(0x7fff));
        __m512i index = _mm512_mask_sub_epi32(drawn, _mm512_cmpge_epi32_mask(drawn, draws), drawn, draws);
        index = _mm512_mask_sub_epi32(index, _mm512_cmpge_epi32_mask(drawn, twice), index, draws);
        const __mmask16 positive = _mm512_test_epi32_mask(second, _mm512_set1_epi32(0x10000));
        state = _mm512_add_epi32(_mm512_mullo_epi32(state, roundA), roundC);
        __m512i t = _mm512_setzero_si512();
        for (int step = 16; step >= 1; step /= 2) {
            const __m512i c = _mm512_add_epi32(t, _mm512_set1_epi32(step));
            const __m512i start = _mm512_permutex2var_epi32(startLo, c, startHi);
            t = _mm512_mask_mov_epi32(t, _mm512_cmple_epi32_mask(start, index), c);
        }
        _mm512_storeu_si512(grain + r, _mm512_mask_blend_epi32(positive, _mm512_permutex2var_epi32(downLo, t, downHi),
                                                               _mm512_permutex2var_epi32(upLo, t, upHi)));
    }
    _mm512_storeu_si512(round.lane, state);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The grain values of `count` pixels (whole rounds of them): the draws of each round in the
// lanes first; then each index's magnitude from a binary search of the starts above (in 16-bit
// vector lanes) and its value, +-clamp(v grain / 3), from the magnitude (v grain 10 / 30 is the same
// quotient; a grain beyond +-100000 moves every magnitude past the clamp, so it is held there and
// the product fits 32 bits).
__attribute__((always_inline)) inline void GrainValues(GrainRound& round, uint32_t stepA, uint32_t stepC,
                                                       int32_t strength, int count, uint16_t* __restrict index,
                                                       uint16_t* __restrict sign, uint16_t* __restrict below,
                                                       int32_t* __restrict grain)
{
    // Whole rounds: the draws of a last partial round are made but not used.
    for (int r = 0; r < count; r += kGrainLanes)
        for (int j = 0; j < kGrainLanes; ++j) {
            const uint32_t first = round.lane[j];
            const uint32_t second = first * 214013u + 2531011u;
            const uint32_t drawn = (first >> 16) & 0x7fffu;
            // drawn % kGrainDraws for drawn < 3 kGrainDraws.
            index[r + j] = static_cast<uint16_t>(drawn - (drawn >= kGrainDraws ? kGrainDraws : 0) -
                                                 (drawn >= 2 * kGrainDraws ? kGrainDraws : 0));
            sign[r + j] = static_cast<uint16_t>((second >> 16) & 1u);
            round.lane[j] = first * stepA + stepC;
        }
    // below[i]: the largest t in 0 .. 30 whose start is at or below the index.
    for (int i = 0; i < count; ++i) {
        int16_t t = 0;
        const int16_t at = static_cast<int16_t>(index[i]);
#pragma GCC unroll 5
        for (int step = 16; step >= 1; step /= 2) {
            const int16_t c = static_cast<int16_t>(t + step);
            const int16_t start = static_cast<int16_t>(1009 * c - 16 * c * c);
            t = start <= at ? c : t;
        }
        below[i] = static_cast<uint16_t>(t);
    }
    // (v grain) / 3 as a float quotient: the product is below 2^22, so exact, and a quotient that is
    // not whole lies a third from the next whole number, far beyond the rounding; its truncation
    // is the integer one, and the loop runs in vectors where the integer division did not.
    for (int i = 0; i < count; ++i) {
        const float third = static_cast<float>((below[i] + 1) * strength) / 3.0f;
        int32_t a = static_cast<int32_t>(third);
        a = a < -32768 ? -32768 : a;
        a = a > 32767 ? 32767 : a;
        const int32_t negated = a == -32768 ? 32767 : -a;
        grain[i] = sign[i] != 0 ? a : negated;
    }
}

// The strength the grain values take: a grain beyond +-100000 moves every magnitude past the
// clamp (see GrainValues).
int32_t GrainStrength(int32_t grainSetting)
{
    return std::clamp(grainSetting, -100000, 100000);
}

// The 512-bit drawing's tables for a grain strength, where the processor runs it (unused
// otherwise, and left at strength 0).
GrainTables GrainTablesFor(int32_t strength)
{
    return GrainTables(HasWide512() ? strength : 0);
}

// The grain values of n pixels drawn from the round's generator at `strength`, a chunk of whole
// rounds at a time: in 512-bit registers where the processor has them (with the tables of
// GrainTablesFor), else in the lanes of GrainValues.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void GrainRowValues(GrainRound& round, int32_t strength, const GrainTables& tables, int n, int32_t* __restrict values)
{
    constexpr int kChunk = 256;
    static_assert(kChunk % kGrainLanes == 0);
    const uint32_t stepA = round.byRound.a, stepC = round.byRound.c;
    uint16_t index[kChunk], sign[kChunk], below[kChunk];
    int32_t last[kChunk];
    const bool wide = HasWide512();
    for (int base = 0; base < n; base += kChunk) {
        const int count = std::min(kChunk, n - base);
        // The draws come in whole rounds: a last chunk that ends inside one is drawn aside.
        int32_t* grain = count % kGrainLanes == 0 ? values + base : last;
        if (wide)
            GrainValuesWide(round, tables, count, grain);
        else
            GrainValues(round, stepA, stepC, strength, count, index, sign, below, grain);
        if (grain == last)
            std::memcpy(values + base, last, static_cast<size_t>(count) * sizeof(int32_t));
    }
}

// n pixels of interleaved B, G, R, A: to luma and colour differences, the grain value of each
// pixel's two draws added to luma, and back, with the integer steps of RgbToYcc16 and YccToRgb16.
// A chunk of pixels takes its grain values first; then the conversion runs on whole pixels read and
// written as 64-bit words.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void GrainRow(GrainRound& round, int32_t grainSetting, int n, uint16_t* __restrict p)
{
    constexpr int kChunk = 256;
    const int32_t strength = GrainStrength(grainSetting);
    const GrainTables tables = GrainTablesFor(strength);
    int32_t grain[kChunk];
    for (int base = 0; base < n; base += kChunk) {
        const int count = std::min(kChunk, n - base);
        GrainRowValues(round, strength, tables, count, grain);
        uint16_t* q = p + 4 * static_cast<size_t>(base);
        for (int i = 0; i < count; ++i) {
            uint64_t pixel;
            std::memcpy(&pixel, q + 4 * i, sizeof pixel);
            const int32_t b = static_cast<int32_t>(pixel & 0xffffu);
            const int32_t g = static_cast<int32_t>((pixel >> 16) & 0xffffu);
            const int32_t r = static_cast<int32_t>((pixel >> 32) & 0xffffu);
            const int32_t y = (601 * g + 306 * r + 117 * b) >> 10;
            const int32_t cb = std::clamp(((b - y) * 579 >> 10) + 32768, 0, 65535) - 32768;
            const int32_t cr = std::clamp(((r - y) * 730 >> 10) + 32768, 0, 65535) - 32768;
            const int32_t luma = std::clamp(y + grain[i], 0, 65535);
            const uint32_t outR = static_cast<uint32_t>(std::clamp(luma + ((1437 * cr) >> 10), 0, 65535));
            const uint32_t outG = static_cast<uint32_t>(std::clamp(luma - ((731 * cr + 352 * cb) >> 10), 0, 65535));
            const uint32_t outB = static_cast<uint32_t>(std::clamp(luma + ((1812 * cb) >> 10), 0, 65535));
            pixel = (pixel & 0xffff000000000000u) | uint64_t{outR} << 32 | (outG << 16 | outB);
            std::memcpy(q + 4 * i, &pixel, sizeof pixel);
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
    const size_t draws = static_cast<size_t>(width3) * height3;
    const size_t count = t->data ? std::min(draws, static_cast<size_t>(t->width) * t->height) : 0;
    uint32_t state = Random15State();
    size_t i = 0;
    for (int y = 0; i < count && y < t->height; ++y) {
        const int n = static_cast<int>(std::min(count - i, static_cast<size_t>(t->width)));
        GrainRound round(state);
        GrainRow(round, block.grain, n, reinterpret_cast<uint16_t*>(Bgra16Row(t, y)));
        state = GrainJumpOf(2 * static_cast<uint64_t>(n)).After(state);
        i += static_cast<size_t>(n);
    }
    // The draws of values past the picture are still taken.
    SeedRandom15(GrainJumpOf(2 * static_cast<uint64_t>(draws - i)).After(state));
    return true;
}

bool CX3Enlarge::GrainOfRow(int width3, int y, uint32_t state, int32_t* values) const
{
    if (width3 <= 0 || y < 0 || !values)
        return false;
    GrainRound round(GrainJumpOf(2 * static_cast<uint64_t>(width3) * static_cast<uint64_t>(y)).After(state));
    const int32_t strength = GrainStrength(block.grain);
    GrainRowValues(round, strength, GrainTablesFor(strength), width3, values);
    return true;
}

bool CX3Enlarge::AddGrainRows(PixelBuffer* t, int first, int end, uint32_t state) const
{
    if (!t || !t->data || first < 0 || end > t->height || first > end)
        return false;
    const int width3 = t->width;
    const GrainJump byRow = GrainJumpOf(2 * static_cast<uint64_t>(width3));
    state = GrainJumpOf(2 * static_cast<uint64_t>(width3) * static_cast<uint64_t>(first)).After(state);
    for (int y = first; y < end; ++y) {
        GrainRound round(state);
        GrainRow(round, block.grain, width3, reinterpret_cast<uint16_t*>(Bgra16Row(t, y)));
        state = byRow.After(state);
    }
    return true;
}
