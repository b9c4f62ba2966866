#include "algorithms/resample/detail_resample.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <immintrin.h>

#include "algorithms/filters/res_enhance.h"
#include "algorithms/resample/image_size.h"
#include "algorithms/resample/resample_spans.h"
#include "algorithms/resample/x3_enlarge.h"
#include "core/algorithm_thread.h"
#include "core/vector_clones.h"

namespace {

#define DV_AREA_CLONES DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")

// Rows per span of the parallel area-average passes.
constexpr int kAreaSpanRows = 16;

struct Footprint {
    int32_t i0;
    int32_t i1;
    double first;  // weight of i0 (when it is not i1)
    double last;   // weight of i1
};

// Output index j covers source [lo, hi] of the axis, widened by c output pixels on each side.
std::vector<Footprint> Footprints(int dst, int src, double c)
{
    std::vector<Footprint> out(static_cast<size_t>(dst));
    for (int j = 0; j < dst; ++j) {
        const double lo = std::max(0.0, (j - 0.5 - c) * src / dst);
        const double hi = std::min(static_cast<double>(src - 1), (j + 0.5 + c) * src / dst);
        const int i0 = static_cast<int>(std::floor(lo));
        const int i1 = static_cast<int>(std::floor(hi));
        out[j] = {i0, i1, 1 - (lo - i0), hi - i1};
        // A footprint clamped onto the last pixel at a whole coordinate would weigh nothing and
        // come out black; it takes that pixel instead.
        if (i0 == i1 && out[j].last == 0)
            out[j].last = 1;
    }
    return out;
}

double WeightOf(const Footprint& f, int i)
{
    if (i == f.i1)
        return f.last;
    if (i == f.i0)
        return f.first;
    return 1.0;
}

// The weights of each footprint flattened in column order, and their sums added in that order
// (as a pass over the footprint adds them).
struct FootprintWeights {
    std::vector<double> weights;
    std::vector<size_t> start;
    std::vector<double> total;
};

FootprintWeights WeightsOf(const std::vector<Footprint>& footprints)
{
    FootprintWeights out;
    out.start.reserve(footprints.size());
    out.total.reserve(footprints.size());
    for (const Footprint& f : footprints) {
        out.start.push_back(out.weights.size());
        double total = 0;
        for (int i = f.i0; i <= f.i1; ++i) {
            const double w = WeightOf(f, i);
            out.weights.push_back(w);
            total += w;
        }
        out.total.push_back(total);
    }
    return out;
}

// The same footprints in whole quarters, where every weight is one: at sharpness 100 a 3 -> 2
// reduction weighs 0.25, 0.75 or 1 (totals of 1.5), and many other factors and sharpness values
// weigh whole quarters too (2 -> 1 at sharpness 0, 50 or 100). The averages then come out of integer
// sums.
//
// Why that is the same result: with weights W_k / 4 (W_k whole) and whole samples v_k below 2^16,
// every product and partial sum of the double pass is a multiple of 1/4 far below 2^51, so the
// double sum is exactly S / 4 with S = sum of W_k v_k, and the double total exactly T / 4. Their
// quotient is S / T rounded once, and it lies in 0..65535 (an average of samples). If S / T is whole
// the quotient is exact; otherwise S / T = n + f is at least 1 / T away from n and n + 1, while the
// rounding moves it by at most 2^16 2^-53, much less than 1 / T: both truncate to S / T. The
// integer path divides S by T in float, exact while S + T < 2^24 (by the argument in
// core/convolution.cpp); S <= 65535 T, and footprints of at most eight pixels keep T <= 32.
struct QuarterWeights {
    bool exact = false;
    std::vector<int32_t> quarters;  // in the order of FootprintWeights::weights
    std::vector<int32_t> total;
    // Pairs of outputs (2m, 2m + 1), m in [pairFirst, pairEnd), that average source pixels 3m - 1, 3m
    // by 3, 3 and 3m, 3m + 1, 3m + 2 by 1, 4, 1 quarters: the interior of a 3 -> 2 reduction.
    int pairFirst = 0;
    int pairEnd = 0;
};

// Longer footprints (reductions past 1/7) keep the double pass.
constexpr int kQuarterTaps = 8;

QuarterWeights QuartersOf(const std::vector<Footprint>& footprints, const FootprintWeights& weights)
{
    QuarterWeights out;
    out.quarters.reserve(weights.weights.size());
    for (double w : weights.weights) {
        const double q = 4 * w;
        if (q != std::floor(q))
            return {};
        out.quarters.push_back(static_cast<int32_t>(q));
    }
    out.total.reserve(footprints.size());
    for (size_t j = 0; j < footprints.size(); ++j) {
        const Footprint& f = footprints[j];
        if (f.i1 - f.i0 + 1 > kQuarterTaps)
            return {};
        int32_t t = 0;
        for (int k = 0; k <= f.i1 - f.i0; ++k)
            t += out.quarters[weights.start[j] + static_cast<size_t>(k)];
        if (static_cast<double>(t) != 4 * weights.total[j])
            return {};
        out.total.push_back(t);
    }
    out.exact = true;
    auto isPair = [&](int m) {
        const size_t j = 2 * static_cast<size_t>(m);
        if (j + 1 >= footprints.size())
            return false;
        const Footprint& even = footprints[j];
        const Footprint& odd = footprints[j + 1];
        const int32_t* a = out.quarters.data() + weights.start[j];
        const int32_t* b = out.quarters.data() + weights.start[j + 1];
        return even.i0 == 3 * m - 1 && even.i1 == 3 * m && a[0] == 3 && a[1] == 3 && odd.i0 == 3 * m &&
               odd.i1 == 3 * m + 2 && b[0] == 1 && b[1] == 4 && b[2] == 1;
    };
    const int pairs = static_cast<int>(footprints.size() / 2);
    int m = 1;
    while (m < pairs && !isPair(m))
        ++m;
    out.pairFirst = m;
    while (m < pairs && isPair(m))
        ++m;
    out.pairEnd = m;
    return out;
}

bool AreaWeightsInQuarters(int dst, int src, double c)
{
    const std::vector<Footprint> footprints = Footprints(dst, src, c);
    return QuartersOf(footprints, WeightsOf(footprints)).exact;
}

using Four16 = uint16_t __attribute__((vector_size(8)));
using Four32 = int32_t __attribute__((vector_size(16)));
using Eight16 = uint16_t __attribute__((vector_size(16)));
using Eight32 = int32_t __attribute__((vector_size(32)));
using EightFloats = float __attribute__((vector_size(32)));

// Output pixels [first, end) of a row of the horizontal pass in whole quarters, one at a time.
DV_AREA_CLONES void QuarterColumns(const Bgra16Pixel* in, Bgra16Pixel* out, const std::vector<Footprint>& columns,
                                   const FootprintWeights& columnWeights, const QuarterWeights& q, int first, int end)
{
    for (int j = first; j < end; ++j) {
        const Footprint& f = columns[j];
        const int32_t* w = q.quarters.data() + columnWeights.start[j];
        const uint16_t* p = reinterpret_cast<const uint16_t*>(in + f.i0);
        Four32 sum = {0, 0, 0, 0};
        for (int k = 0; k <= f.i1 - f.i0; ++k) {
            Four16 values;
            std::memcpy(&values, p + 4 * k, sizeof values);
            sum += w[k] * __builtin_convertvector(values, Four32);
        }
        const int32_t t = q.total[j];
        Four16 averaged = {0, 0, 0, 0};
        if (t != 0) {
            using FourFloats = float __attribute__((vector_size(16)));
            const FourFloats quotient = __builtin_convertvector(sum, FourFloats) / static_cast<float>(t);
            averaged = __builtin_convertvector(__builtin_convertvector(quotient, Four32), Four16);
        }
        std::memcpy(&out[j], &averaged, sizeof averaged);
    }
}

// A whole-quarter sum s of samples below 2^16 over a total t of 1 to 32 quarters, divided: s / t
// truncated. (s + 1/2) / t lies at least 1 / (2 t) >= 1/64 from every whole number, and the float
// product with 1 / t is within 2^-23 of it relatively (the reciprocal and the product are each
// rounded once), under 2^-7 for quotients below 2^16: it truncates to s / t, as the float quotient
// does, without a division.
inline float QuarterReciprocal(int32_t total)
{
    return 1.0f / static_cast<float>(total);
}

using Sixteen16 = uint16_t __attribute__((vector_size(32)));
using Sixteen32 = int32_t __attribute__((vector_size(64)));
using SixteenFloats = float __attribute__((vector_size(64)));

// GCC 12 takes the placeholder halves inside its own 512-bit intrinsics for unset values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
DV_WIDE512_INLINE __m512i WideValues(const uint16_t* p)
{
    return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// Pixels pick[0 .. 3] of the 16 in w0, w1 and of the 16 in w2, w3.
DV_WIDE512_INLINE __m512i PickPixels(__m512i w0, __m512i w1, __m512i w2, __m512i w3, __m512i pick)
{
    return _mm512_shuffle_i64x2(_mm512_permutex2var_epi64(w0, pick, w1), _mm512_permutex2var_epi64(w2, pick, w3),
                                _MM_SHUFFLE(1, 0, 1, 0));
}

// (left + 4 centre + right) / 6 truncated, for 16 values.
DV_WIDE512_INLINE __m256i OddSixths(__m256i left, __m256i centre, __m256i right, __m512 sixth)
{
    const __m512i sum = _mm512_add_epi32(_mm512_add_epi32(_mm512_cvtepu16_epi32(left), _mm512_cvtepu16_epi32(right)),
                                         _mm512_slli_epi32(_mm512_cvtepu16_epi32(centre), 2));
    return _mm512_cvtepi32_epi16(
        _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_add_ps(_mm512_cvtepi32_ps(sum), _mm512_set1_ps(0.5f)), sixth)));
}

// The pairs m of a 3 -> 2 reduction from pairFirst, eight at a time while the next eight pairs' last
// pixel, 3m + 26, is one the pairs read (the last pair reads pixel 3 pairEnd - 1); returns the first
// pair left. The eight pairs' pixels 3m - 1 + 3k + i (i = 0 .. 3) come from two windows of 16
// pixels, 12 apart, picked alike; the even outputs average pixels 3m - 1 and 3m by 3 and 3
// quarters, which truncates as their halved sum does, taken in 16 bits; the odd ones are the float
// products of QuarterReciprocal's note, in 32-bit lanes.
DV_WIDE512_TARGET int QuarterColumnPairsWide(const Bgra16Pixel* in, Bgra16Pixel* out, int pairFirst, int pairEnd)
{
    const __m512i pick0 = _mm512_setr_epi64(0, 3, 6, 9, 0, 3, 6, 9);
    const __m512i pick1 = _mm512_setr_epi64(1, 4, 7, 10, 1, 4, 7, 10);
    const __m512i pick2 = _mm512_setr_epi64(2, 5, 8, 11, 2, 5, 8, 11);
    const __m512i pick3 = _mm512_setr_epi64(3, 6, 9, 12, 3, 6, 9, 12);
    const __m512i firstFour = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
    const __m512i lastFour = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
    const __m512 sixth = _mm512_set1_ps(QuarterReciprocal(6));
    int m = pairFirst;
    for (; m + 9 <= pairEnd; m += 8) {
        const uint16_t* p = reinterpret_cast<const uint16_t*>(in + 3 * static_cast<size_t>(m) - 1);
        const __m512i w0 = _mm512_loadu_si512(p), w1 = _mm512_loadu_si512(p + 32);
        const __m512i w2 = _mm512_loadu_si512(p + 48), w3 = _mm512_loadu_si512(p + 80);
        const __m512i a = PickPixels(w0, w1, w2, w3, pick0), b = PickPixels(w0, w1, w2, w3, pick1);
        const __m512i c = PickPixels(w0, w1, w2, w3, pick2), d = PickPixels(w0, w1, w2, w3, pick3);
        const __m512i even = _mm512_add_epi16(_mm512_and_si512(a, b), _mm512_srli_epi16(_mm512_xor_si512(a, b), 1));
        const __m256i oddLow =
            OddSixths(_mm512_castsi512_si256(b), _mm512_castsi512_si256(c), _mm512_castsi512_si256(d), sixth);
        const __m256i oddHigh = OddSixths(_mm512_extracti64x4_epi64(b, 1), _mm512_extracti64x4_epi64(c, 1),
                                          _mm512_extracti64x4_epi64(d, 1), sixth);
        const __m512i odd = _mm512_inserti64x4(_mm512_castsi256_si512(oddLow), oddHigh, 1);
        uint16_t* o = reinterpret_cast<uint16_t*>(out + 2 * static_cast<size_t>(m));
        _mm512_storeu_si512(o, _mm512_permutex2var_epi64(even, firstFour, odd));
        _mm512_storeu_si512(o + 32, _mm512_permutex2var_epi64(even, lastFour, odd));
    }
    return m;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The pairs of a 3 -> 2 reduction, two pairs (four output pixels) at a time: pixels 3m - 1, 3m
// (loaded as one pair of pixels), 3m, 3m + 1 and 3m + 1, 3m + 2 weighed lane by lane give both sums
// of a pair at once; every sum weighs 6 quarters.
DV_AREA_CLONES void QuarterColumnPairs(const Bgra16Pixel* in, Bgra16Pixel* out, int pairFirst, int pairEnd)
{
    const Sixteen32 w0 = {3, 3, 3, 3, 1, 1, 1, 1, 3, 3, 3, 3, 1, 1, 1, 1};
    const Sixteen32 w1 = {3, 3, 3, 3, 4, 4, 4, 4, 3, 3, 3, 3, 4, 4, 4, 4};
    const Sixteen32 w2 = {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1};
    const float sixth = QuarterReciprocal(6);
    int m = HasWide512() ? QuarterColumnPairsWide(in, out, pairFirst, pairEnd) : pairFirst;
    for (; m + 2 <= pairEnd; m += 2) {
        const uint16_t* p = reinterpret_cast<const uint16_t*>(in + 3 * static_cast<size_t>(m) - 1);
        Eight16 a0, b0, c0, a1, b1, c1;
        std::memcpy(&a0, p, sizeof a0);
        std::memcpy(&b0, p + 4, sizeof b0);
        std::memcpy(&c0, p + 8, sizeof c0);
        std::memcpy(&a1, p + 12, sizeof a1);
        std::memcpy(&b1, p + 16, sizeof b1);
        std::memcpy(&c1, p + 20, sizeof c1);
        const Sixteen16 a = __builtin_shufflevector(a0, a1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const Sixteen16 b = __builtin_shufflevector(b0, b1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const Sixteen16 c = __builtin_shufflevector(c0, c1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const Sixteen32 sum = w0 * __builtin_convertvector(a, Sixteen32) + w1 * __builtin_convertvector(b, Sixteen32) +
                              w2 * __builtin_convertvector(c, Sixteen32);
        const SixteenFloats quotient = (__builtin_convertvector(sum, SixteenFloats) + 0.5f) * sixth;
        const Sixteen16 averaged = __builtin_convertvector(__builtin_convertvector(quotient, Sixteen32), Sixteen16);
        std::memcpy(out + 2 * static_cast<size_t>(m), &averaged, sizeof averaged);
    }
    if (m < pairEnd) {
        const uint16_t* p = reinterpret_cast<const uint16_t*>(in + 3 * static_cast<size_t>(m) - 1);
        Eight16 a, b, c;
        std::memcpy(&a, p, sizeof a);
        std::memcpy(&b, p + 4, sizeof b);
        std::memcpy(&c, p + 8, sizeof c);
        const Eight32 sum = Eight32{3, 3, 3, 3, 1, 1, 1, 1} * __builtin_convertvector(a, Eight32) +
                            Eight32{3, 3, 3, 3, 4, 4, 4, 4} * __builtin_convertvector(b, Eight32) +
                            Eight32{0, 0, 0, 0, 1, 1, 1, 1} * __builtin_convertvector(c, Eight32);
        const EightFloats quotient = (__builtin_convertvector(sum, EightFloats) + 0.5f) * sixth;
        const Eight16 averaged = __builtin_convertvector(__builtin_convertvector(quotient, Eight32), Eight16);
        std::memcpy(out + 2 * static_cast<size_t>(m), &averaged, sizeof averaged);
    }
}

void AreaAverageColumnsInQuarters(const Bgra16Pixel* in, Bgra16Pixel* out, const std::vector<Footprint>& columns,
                                  const FootprintWeights& columnWeights, const QuarterWeights& q, int width)
{
    if (q.pairFirst >= q.pairEnd) {
        QuarterColumns(in, out, columns, columnWeights, q, 0, width);
        return;
    }
    QuarterColumns(in, out, columns, columnWeights, q, 0, 2 * q.pairFirst);
    QuarterColumnPairs(in, out, q.pairFirst, q.pairEnd);
    QuarterColumns(in, out, columns, columnWeights, q, 2 * q.pairEnd, width);
}

constexpr int kRowBlock = 1024;

// Two rows of equal weight: their sum over the total is the halved sum of the two samples, which
// truncates as (a & b) + (a ^ b) / 2 does, in 16 bits.
DV_AREA_CLONES void HalfRows(const uint16_t* __restrict a, const uint16_t* __restrict b, uint16_t* __restrict out,
                             size_t count)
{
    for (size_t v = 0; v < count; ++v)
        out[v] = static_cast<uint16_t>((a[v] & b[v]) + ((a[v] ^ b[v]) >> 1));
}

// Three rows, each sum made and divided in one pass.
DV_AREA_CLONES void ThreeRows(const uint16_t* __restrict a, const uint16_t* __restrict b, const uint16_t* __restrict c,
                              const int32_t* w, int32_t total, uint16_t* __restrict out, size_t count)
{
    const int32_t wa = w[0], wb = w[1], wc = w[2];
    const float reciprocal = QuarterReciprocal(total);
    for (size_t v = 0; v < count; ++v) {
        const int32_t sum = wa * a[v] + wb * b[v] + wc * c[v];
        out[v] = static_cast<uint16_t>(static_cast<int32_t>((static_cast<float>(sum) + 0.5f) * reciprocal));
    }
}

// out[v] = (sum of w[k] rows[k][v]) / total over a row of samples, in whole quarters (total 1 to 32).
DV_AREA_CLONES void QuarterRows(const uint16_t* const* rows, const int32_t* w, int taps, int32_t total, uint16_t* out,
                                size_t count)
{
    if (taps == 2 && w[0] == w[1] && total == 2 * w[0]) {
        HalfRows(rows[0], rows[1], out, count);
        return;
    }
    if (taps == 3) {
        ThreeRows(rows[0], rows[1], rows[2], w, total, out, count);
        return;
    }
    alignas(64) int32_t acc[kRowBlock];
    for (size_t start = 0; start < count; start += kRowBlock) {
        const size_t n = std::min<size_t>(kRowBlock, count - start);
        {
            const uint16_t* p = rows[0] + start;
            const int32_t w0 = w[0];
            for (size_t v = 0; v < n; ++v)
                acc[v] = w0 * p[v];
        }
        for (int k = 1; k < taps; ++k) {
            const uint16_t* p = rows[k] + start;
            const int32_t wk = w[k];
            for (size_t v = 0; v < n; ++v)
                acc[v] += wk * p[v];
        }
        const float reciprocal = QuarterReciprocal(total);
        for (size_t v = 0; v < n; ++v)
            out[start + v] =
                static_cast<uint16_t>(static_cast<int32_t>((static_cast<float>(acc[v]) + 0.5f) * reciprocal));
    }
}

// One row of the vertical pass in whole quarters; rows that weigh nothing are skipped.
void AreaAverageRowsInQuarters(const Footprint& f, const int32_t* quarters, int32_t total, const PixelBuffer* across,
                               size_t values, Bgra16Pixel* outRow)
{
    uint16_t* out = reinterpret_cast<uint16_t*>(outRow);
    if (total == 0) {
        std::fill(out, out + values, uint16_t{0});
        return;
    }
    const uint16_t* rows[kQuarterTaps];
    int32_t w[kQuarterTaps];
    int taps = 0;
    for (int i = f.i0; i <= f.i1; ++i) {
        const int32_t q = quarters[i - f.i0];
        if (q == 0)
            continue;
        rows[taps] = reinterpret_cast<const uint16_t*>(Bgra16Row(across, i % across->height));
        w[taps++] = q;
    }
    QuarterRows(rows, w, taps, total, out, values);
}

// sums[v] += w * in[v] over a row of samples. A function of its own so that the compiler does
// not fuse the passes of two rows and stop vectorising.
[[gnu::noinline]] DV_AREA_CLONES void AddWeightedRow(double* sums, const uint16_t* in, size_t count, double w)
{
    for (size_t v = 0; v < count; ++v)
        sums[v] += w * in[v];
}

// The truncated average of every sum with one weight total (not 0), clamped to 16 bits: clamping
// the quotient before truncating gives the same (below 0 it truncates to 0 or less, from 65535 up
// to 65536 to 65535 or more), and the conversion to int truncates; as selects the loop vectorises.
DV_AREA_CLONES void AverageRow(const double* sums, double weights, uint16_t* out, size_t count)
{
    for (size_t v = 0; v < count; ++v) {
        const double q = sums[v] / weights;
        const double low = q < 0 ? 0.0 : q;
        const double clamped = low > 65535 ? 65535.0 : low;
        out[v] = static_cast<uint16_t>(static_cast<int32_t>(clamped));
    }
}

int SharpnessOf(const CImageSize* owner)
{
    return owner ? owner->block.sharpness : DefaultImageSizeParams().sharpness;
}

int DetailOf(const CImageSize* owner)
{
    return owner ? owner->block.detail : DefaultImageSizeParams().detail;
}

void Report(CImageSize* owner, int64_t done, int64_t total)
{
    if (owner)
        owner->ReportKernelProgress(done, total);
}

// One row of the horizontal pass: each output pixel averages its column footprint of `in`. The
// four channels of a pixel are summed side by side (one vector of doubles), each in footprint order.
DV_AREA_CLONES void AreaAverageColumns(const Bgra16Pixel* in, Bgra16Pixel* out, const std::vector<Footprint>& columns,
                                       const FootprintWeights& columnWeights, int width)
{
    const double* allWeights = columnWeights.weights.data();
    const size_t* starts = columnWeights.start.data();
    const double* totals = columnWeights.total.data();
    for (int j = 0; j < width; ++j) {
        const Footprint& f = columns[j];
        const double* w = allWeights + starts[j];
        const uint16_t* p = reinterpret_cast<const uint16_t*>(in + f.i0);
        const int n = f.i1 - f.i0 + 1;
        using Four16 = uint16_t __attribute__((vector_size(8)));
        using FourDoubles = double __attribute__((vector_size(32)));
        FourDoubles sum = {0, 0, 0, 0};
        for (int k = 0; k < n; ++k) {
            Four16 values;
            std::memcpy(&values, p + 4 * k, sizeof values);
            sum += w[k] * __builtin_convertvector(values, FourDoubles);
        }
        const double weights = totals[j];
        uint16_t averaged[4];
        for (int c = 0; c < 4; ++c) {
            const double q = sum[c] / weights;
            const double low = q < 0 ? 0.0 : q;
            const double clamped = low > 65535 ? 65535.0 : low;
            averaged[c] = static_cast<uint16_t>(static_cast<int32_t>(weights == 0 ? 0.0 : clamped));
        }
        std::memcpy(&out[j], averaged, sizeof averaged);
    }
}

// One row of the vertical pass over the rows of its footprint, found in `across` from row
// i % height of `across` for source row i; every sample sums its rows in footprint order.
void AreaAverageRows(const Footprint& f, const PixelBuffer* across, double* sums, size_t values,
                     Bgra16Pixel* outRow)
{
    std::fill(sums, sums + values, 0.0);
    double weights = 0;
    for (int i = f.i0; i <= f.i1; ++i) {
        const double w = WeightOf(f, i);
        AddWeightedRow(sums, reinterpret_cast<const uint16_t*>(Bgra16Row(across, i % across->height)), values, w);
        weights += w;
    }
    uint16_t* out = reinterpret_cast<uint16_t*>(outRow);
    if (weights == 0)
        std::fill(out, out + values, uint16_t{0});
    else
        AverageRow(sums, weights, out, values);
}

// GCC 12 takes the placeholder halves inside its own 512-bit intrinsics for unset values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// The detail boost's values v = 4, 20, 36, ... while 16 of them fit before `end`, four pixels at a
// time in 32-bit lanes (detail 0 to 100); returns the first value left. Two quotients are products:
// with w = sum / 2 (below 2^21), the blur sum / 48 = w / 24, and (w + 1/2) / 24 lies at least 1/48
// from every whole number while the float product with 1 / 24 is within 2^-7 of it (the reciprocal
// and the product each rounded once, quotients below 2^16); the boost |d| detail / 100 =
// (|d| detail / 4) / 25 the same way, its quarter below 2^21 and its distance at least 1/50. Lane
// i is value v + i, so lanes 3, 7, 11 and 15 are alpha, which keeps its value.
DV_WIDE512_TARGET size_t BlurBoostWide(const uint16_t* a, const uint16_t* m, const uint16_t* b, uint16_t* out,
                                       size_t end, int detail)
{
    const __m512 half = _mm512_set1_ps(0.5f);
    const __m512 twentyFourth = _mm512_set1_ps(1.0f / 24);
    const __m512 twentyFifth = _mm512_set1_ps(1.0f / 25);
    const __m512i strength = _mm512_set1_epi32(detail);
    const __m512i zero = _mm512_setzero_si512();
    size_t v = 4;
    for (; v + 16 <= end; v += 16) {
        const __m512i centre = WideValues(m + v);
        const __m512i corners = _mm512_add_epi32(_mm512_add_epi32(WideValues(a + v - 4), WideValues(a + v + 4)),
                                                 _mm512_add_epi32(WideValues(b + v - 4), WideValues(b + v + 4)));
        const __m512i sides = _mm512_add_epi32(_mm512_add_epi32(WideValues(a + v), WideValues(b + v)),
                                               _mm512_add_epi32(WideValues(m + v - 4), WideValues(m + v + 4)));
        // 2 corners + 3 sides + 4 centre, half the weighted sum.
        const __m512i w = _mm512_add_epi32(
            _mm512_slli_epi32(_mm512_add_epi32(_mm512_add_epi32(corners, sides), _mm512_slli_epi32(centre, 1)), 1),
            sides);
        const __m512i smooth =
            _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_add_ps(_mm512_cvtepi32_ps(w), half), twentyFourth));
        const __m512i d = _mm512_sub_epi32(centre, smooth);
        const __m512i quarter = _mm512_srli_epi32(_mm512_mullo_epi32(_mm512_abs_epi32(d), strength), 2);
        const __m512i boost =
            _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_add_ps(_mm512_cvtepi32_ps(quarter), half), twentyFifth));
        const __m512i boosted = _mm512_mask_add_epi32(_mm512_sub_epi32(centre, _mm512_srli_epi32(boost, 1)),
                                                      _mm512_cmpge_epi32_mask(d, zero), centre, boost);
        // Below 0 to 0 here, above 65535 to 65535 by the saturating narrowing.
        const __m512i kept = _mm512_mask_blend_epi32(0x8888, _mm512_max_epi32(boosted, zero), centre);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + v), _mm512_cvtusepi32_epi16(kept));
    }
    return v;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The detail boost of a row against its 3 x 3 blur ({4, 6, 4, 6, 8, 6, 4, 6, 4} / 48, truncated),
// from the unboosted rows above, at and below it. The first and last columns and the alpha keep
// their values, and the first and last rows of the picture are not boosted: so no boosted pixel's
// blur reaches past the picture, or past a chunk's rows of context. The sum is below 2^24 with the
// divisor, so its float quotient truncates exactly (see core/convolution.cpp).
DV_AREA_CLONES void BlurBoostRow(const Bgra16Pixel* above, const Bgra16Pixel* row, const Bgra16Pixel* below,
                                 Bgra16Pixel* outRow, int width, int detail)
{
    outRow[0] = row[0];
    outRow[width - 1] = row[width - 1];
    const uint16_t* a = reinterpret_cast<const uint16_t*>(above);
    const uint16_t* m = reinterpret_cast<const uint16_t*>(row);
    const uint16_t* b = reinterpret_cast<const uint16_t*>(below);
    uint16_t* out = reinterpret_cast<uint16_t*>(outRow);
    const size_t end = 4 * (static_cast<size_t>(width) - 1);
    size_t v = 4;
    if (detail >= 0 && detail <= 100 && HasWide512())
        v = BlurBoostWide(a, m, b, out, end, detail);
    for (; v < end; ++v) {
        const int32_t corners = a[v - 4] + a[v + 4] + b[v - 4] + b[v + 4];
        const int32_t sides = a[v] + b[v] + m[v - 4] + m[v + 4];
        const int32_t sum = 4 * corners + 6 * sides + 8 * m[v];
        const int32_t smooth = static_cast<int32_t>(static_cast<float>(sum) / 48.0f);
        const int32_t value = m[v];
        const int32_t d = value - smooth;
        const int32_t boost = (d < 0 ? -d : d) * detail / 100;
        const int32_t boosted = d >= 0 ? value + boost : value - boost / 2;
        const uint16_t clamped = static_cast<uint16_t>(boosted < 0 ? 0 : (boosted > 65535 ? 65535 : boosted));
        out[v] = (v & 3) == 3 ? m[v] : clamped;
    }
}

}  // namespace

void AdvancedBandRows(int64_t bandFirst, int srcHeight, int height, int64_t* first, int64_t* end)
{
    *first = bandFirst * height / srcHeight;
    *end = std::min<int64_t>(srcHeight, bandFirst + kAdvancedBandRows) * height / srcHeight;
}

AdvancedMethod ChooseAdvancedMethod(int srcWidth, int srcHeight, int width, int height)
{
    const double fx = static_cast<double>(width) / srcWidth;
    const double fy = static_cast<double>(height) / srcHeight;
    const double f = std::max(fx, fy);
    if (width == srcWidth && height == srcHeight)
        return AdvancedMethod::kCopy;
    if (f == 1.0)
        return AdvancedMethod::kBoxShrink;
    if (f < 1.0)
        return fx <= 0.5 ? AdvancedMethod::kAreaAverage : AdvancedMethod::kWeightedSampler;
    return AdvancedMethod::kBandedEnlargement;
}

namespace {

// The footprints of both axes for one reduction, with their whole-quarter forms where they have one.
// Each axis is made again only when its sizes or sharpness change, so a worker that reduces one tile
// row range after another makes them once.
struct AreaFootprints {
    std::vector<Footprint> columns, rows;
    FootprintWeights columnWeights, rowWeights;
    QuarterWeights columnQuarters, rowQuarters;

    // False on a failed allocation.
    bool Make(int width, int height, const PixelBuffer* src, double c)
    {
        return MakeAxis(width, src->width, c, columnsMadeFor, columns, columnWeights, columnQuarters) &&
               MakeAxis(height, src->height, c, rowsMadeFor, rows, rowWeights, rowQuarters);
    }

    void AverageColumns(const Bgra16Pixel* in, Bgra16Pixel* out, int width) const
    {
        if (columnQuarters.exact)
            AreaAverageColumnsInQuarters(in, out, columns, columnWeights, columnQuarters, width);
        else
            AreaAverageColumns(in, out, columns, columnWeights, width);
    }

    // Row j of the result from the horizontal pass's rows, source row i found in row i % height of
    // `across` (the whole pass, or a ring of rows); `sums` holds `values` doubles for the double pass.
    void AverageRows(int j, const PixelBuffer* across, double* sums, size_t values, Bgra16Pixel* out) const
    {
        if (rowQuarters.exact)
            AreaAverageRowsInQuarters(rows[j], rowQuarters.quarters.data() + rowWeights.start[j], rowQuarters.total[j],
                                      across, values, out);
        else
            AreaAverageRows(rows[j], across, sums, values, out);
    }

private:
    struct Axis {
        int size = -1, srcSize = -1;
        double c = 0;
        bool operator==(const Axis&) const = default;
    };

    static bool MakeAxis(int size, int srcSize, double c, Axis& madeFor, std::vector<Footprint>& footprints,
                         FootprintWeights& weights, QuarterWeights& quarters)
    {
        const Axis wanted{size, srcSize, c};
        if (madeFor == wanted)
            return true;
        madeFor = {};
        try {
            footprints = Footprints(size, srcSize, c);
            weights = WeightsOf(footprints);
            quarters = QuartersOf(footprints, weights);
        } catch (...) {
            return false;
        }
        madeFor = wanted;
        return true;
    }

    Axis columnsMadeFor, rowsMadeFor;
};

}  // namespace

bool AreaAverageInQuarters(int srcSize, int size, int sharpness)
{
    if (srcSize <= 0 || size <= 0)
        return false;
    try {
        return AreaWeightsInQuarters(size, srcSize, (100 - sharpness) / 400.0);
    } catch (...) {
        return false;
    }
}

bool ShrinkByAreaAverage(CImageSize* owner, const PixelBuffer* src, PixelBuffer* dst, int width, int height)
{
    if (!ResampleSizesValid(src, width, height) || !dst || dst == src)
        return false;
    const int srcH = src->height;
    AreaFootprints area;
    if (!area.Make(width, height, src, (100 - SharpnessOf(owner)) / 400.0))
        return false;
    ScopedPixelBuffer temp;
    if (!AllocBgra16Buffer(temp, width, srcH))
        return false;
    AdviseTransparentHugePages(temp->data, static_cast<size_t>(temp->byteCount));
    const bool useWorkers = owner && owner->useWorkers;
    std::atomic<bool>* cancelled = owner ? &owner->cancelled : nullptr;
    std::atomic<int64_t> rowsDone{0};
    auto horizontal = [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            area.AverageColumns(Bgra16Row(src, y), Bgra16Row(temp, y), width);
            const int64_t done = rowsDone.fetch_add(1) + 1;
            if (done % 100 == 10)
                Report(owner, done, 2 * static_cast<int64_t>(srcH));
        }
        return true;
    };
    if (!RunResampleSpans(cancelled, srcH, kAreaSpanRows, useWorkers, horizontal))
        return false;
    Report(owner, 1, 2);

    if (!AllocBgra16Buffer(dst, width, height))
        return false;
    AdviseTransparentHugePages(dst->data, static_cast<size_t>(dst->byteCount));
    // The vertical pass runs row by row over all columns at once; each sample still sums its rows in
    // the same order as a column-by-column pass. Every span has its own sums.
    rowsDone = 0;
    const size_t values = static_cast<size_t>(width) * 4;
    auto vertical = [&](int firstRow, int endRow) {
        std::vector<double> sums;
        try {
            if (!area.rowQuarters.exact)
                sums.resize(values);
        } catch (...) {
            return false;
        }
        for (int j = firstRow; j < endRow; ++j) {
            area.AverageRows(j, temp, sums.data(), values, Bgra16Row(dst, j));
            const int64_t done = rowsDone.fetch_add(1) + 1;
            if (done % 100 == 10)
                Report(owner, static_cast<int64_t>(height) + done, 2 * static_cast<int64_t>(height));
        }
        return true;
    };
    if (!RunResampleSpans(cancelled, height, kAreaSpanRows, useWorkers, vertical))
        return false;

    const int detail = DetailOf(owner);
    if (detail == 0 || height < 3)
        return true;
    // Boosted in place: the unboosted row above and the row itself are kept aside.
    std::vector<Bgra16Pixel> kept;
    try {
        kept.resize(2 * static_cast<size_t>(width));
    } catch (...) {
        return false;
    }
    Bgra16Pixel* above = kept.data();
    Bgra16Pixel* row = kept.data() + width;
    const size_t rowBytes = static_cast<size_t>(width) * sizeof(Bgra16Pixel);
    std::memcpy(above, Bgra16Row(dst, 0), rowBytes);
    for (int y = 1; y < height - 1; ++y) {
        std::memcpy(row, Bgra16Row(dst, y), rowBytes);
        BlurBoostRow(above, row, Bgra16Row(dst, y + 1), Bgra16Row(dst, y), width, detail);
        std::swap(above, row);
    }
    return true;
}

bool ShrinkRowsByAreaAverage(CImageSize* owner, const PixelBuffer* src, int width, int height, int firstRow,
                             int endRow, PixelBuffer* dst, int dstRow)
{
    if (!ResampleSizesValid(src, width, height) || !dst || !dst->data || dst == src || dst->width != width ||
        firstRow < 0 || endRow > height || firstRow >= endRow || dstRow < 0 ||
        static_cast<int64_t>(dstRow) + (endRow - firstRow) > dst->height)
        return false;
    const int detail = DetailOf(owner);
    const int context = detail == 0 ? 0 : 1;
    // A worker's footprints are kept for its next rows (the enlargement reduces each tile in parts).
    thread_local AreaFootprints area;
    if (!area.Make(width, height, src, (100 - SharpnessOf(owner)) / 400.0))
        return false;
    std::vector<double> sums;
    const size_t values = static_cast<size_t>(width) * 4;
    try {
        if (!area.rowQuarters.exact)
            sums.resize(values);
    } catch (...) {
        return false;
    }
    const std::vector<Footprint>& rows = area.rows;
    // The rows of the result are made one after another, with one row of context on each side for
    // the detail boost's blur. The footprints only move down: the horizontal pass's rows are made
    // once each into a ring as deep as the longest footprint, and the averaged rows go through a
    // ring of three, so both stay in the cache however many rows are asked for.
    const int v0 = std::max(0, firstRow - context);
    const int v1 = std::min(height, endRow + context);
    int depth = 1;
    for (int j = v0; j < v1; ++j)
        depth = std::max(depth, rows[j].i1 - rows[j].i0 + 1);
    ScopedPixelBuffer across, averaged;
    if (!AllocBgra16Buffer(across, width, depth) || !AllocBgra16Buffer(averaged, width, 1 + 2 * context))
        return false;
    const int ring = averaged->height;
    const size_t rowBytes = static_cast<size_t>(width) * sizeof(Bgra16Pixel);
    int made = rows[v0].i0;  // the next row of the horizontal pass
    int next = firstRow;     // the next row of the result
    constexpr int kRowsPerCancelCheck = 32;
    for (int j = v0; j < v1; ++j) {
        if ((j - v0) % kRowsPerCancelCheck == 0 && owner && owner->cancelled.load())
            return false;
        for (made = std::max(made, rows[j].i0); made <= rows[j].i1; ++made)
            area.AverageColumns(Bgra16Row(src, made), Bgra16Row(across, made % depth), width);
        area.AverageRows(j, across, sums.data(), values, Bgra16Row(averaged, j % ring));
        // Row y is ready once the row below it is averaged, or when no row below it is made.
        for (; next < endRow && (next + context <= j || j == v1 - 1); ++next) {
            Bgra16Pixel* out = Bgra16Row(dst, dstRow + (next - firstRow));
            const Bgra16Pixel* row = Bgra16Row(averaged, next % ring);
            if (detail != 0 && next >= 1 && next < height - 1)
                BlurBoostRow(Bgra16Row(averaged, (next - 1) % ring), row, Bgra16Row(averaged, (next + 1) % ring), out,
                             width, detail);
            else
                std::memcpy(out, row, rowBytes);
        }
    }
    return true;
}

namespace {

// Hands tripled rows to the fit and, when the band is enhanced, enhances the fitted rows strip by
// strip as soon as the fit has made them, while they are still in the cache.
class FitAndEnhanceSink final : public X3RowSink {
public:
    FitAndEnhanceSink(BoxRowFit& fit, int first, PixelBuffer* out, ResEnhanceRows* enhance)
        : fit_(fit), first_(first), out_(out), enhance_(enhance)
    {
    }
    Bgra16Pixel* Row(int y) override { return fit_.Slot(y - first_); }
    void Done(int y) override
    {
        fit_.Add(y - first_, out_);
        if (enhance_)
            enhance_->Advance(fit_.RowsMade());
    }

private:
    BoxRowFit& fit_;
    int first_;
    PixelBuffer* out_;
    ResEnhanceRows* enhance_;
};

// The bands of the enlargement as tiles: each band reads its source rows with three rows of
// context, enlarges them three times, fits the tripled core to its destination rows and sharpens
// them, all on the worker that took it, and writes its own destination rows. Bands share nothing
// but the destination, whose row ranges do not overlap.
//
// A worker keeps its buffers from band to band: the band (and, where the tripled rows cannot go
// straight into the fit, its tripling) in the two buffers the tile runner gives it, the enlargement's
// planes and the fit's ring of rows in a scratch set taken from a pool. The fit writes straight into
// the destination, and the enhancement works on those rows in place.
class CBandEnlarge : public CAlgorithm {
public:
    int Run() override
    {
        bandsDone = 0;
        cancelled = false;
        const int srcH = source->height;
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            tiles.clear();
            for (int64_t first = 0; first < srcH; first += kAdvancedBandRows) {
                int64_t j0 = 0, j1 = 0;
                AdvancedBandRows(first, srcH, destination->height, &j0, &j1);
                // A band that would cover no destination row (vertical factor below 1/100) fails.
                if (j1 <= j0)
                    return 0;
                const int32_t end = static_cast<int32_t>(std::min<int64_t>(srcH, first + kAdvancedBandRows));
                tiles.push_back({static_cast<int32_t>(first), end, static_cast<int32_t>(j0), static_cast<int32_t>(j1),
                                 nullptr, nullptr, kTilePending, this});
            }
        }
        const int count = static_cast<int>(tiles.size());
        RunTiles(this);
        scratchPool.clear();
        if (success && bandsDone.load() != count)
            cancelled = true;
        return success && bandsDone.load() == count ? 1 : 0;
    }

    int PrepareTile(AlgorithmTile* tile, PixelBuffer* inBuf, PixelBuffer* outBuf) override
    {
        if (!FillBand(tile->inFirst, inBuf))
            FreePixelBuffer(inBuf);  // the framework fails a tile whose input has no pixels
        tile->inBuf = inBuf;
        tile->outBuf = outBuf;
        return 1;
    }

    void StoreTile(PixelBuffer*, int, int, int) override {}

    int ProcessTile(AlgorithmTile* tile) override
    {
        std::unique_ptr<BandScratch> scratch = TakeScratch();
        if (!scratch)
            return 0;
        const int ok = EnlargeBand(tile, *scratch);
        GiveBack(std::move(scratch));
        if (ok)
            ++bandsDone;
        return ok;
    }

    double factor = 1.0;
    bool edgeEnhance = true;
    std::atomic<int> bandsDone{0};
    std::atomic<bool> cancelled{false};

private:
    struct BandScratch {
        ScopedPixelBuffer band, tripled;  // for a band the tile runner did not prepare
        CX3Enlarge x3;                    // keeps its working planes from band to band
        BoxRowFit fit;                    // and its ring of tripled rows
    };

    std::unique_ptr<BandScratch> TakeScratch()
    {
        std::lock_guard<std::mutex> guard(scratchLock);
        if (!scratchPool.empty()) {
            std::unique_ptr<BandScratch> scratch = std::move(scratchPool.back());
            scratchPool.pop_back();
            return scratch;
        }
        return std::unique_ptr<BandScratch>(new (std::nothrow) BandScratch);
    }

    void GiveBack(std::unique_ptr<BandScratch> scratch)
    {
        std::lock_guard<std::mutex> guard(scratchLock);
        try {
            scratchPool.push_back(std::move(scratch));
        } catch (...) {
            // The set is simply freed; the next band makes a new one.
        }
    }

    int EnlargeBand(AlgorithmTile* tile, BandScratch& scratch)
    {
        PixelBuffer* band = tile->inBuf;
        PixelBuffer* tripled = tile->outBuf;
        if (!band || band == source) {
            // A single band is not prepared by the framework.
            if (!FillBand(tile->inFirst, scratch.band))
                return 0;
            band = scratch.band;
            tripled = scratch.tripled;
        }
        const int srcW = source->width;
        const int n = tile->inEnd - tile->inFirst;
        const int context = kAdvancedBandContext;
        const int rows = tile->end - tile->first;
        // The fit writes the band's destination rows; the enhancement then works on them in place.
        PixelBuffer target = Bgra16RowWindow(destination, tile->first, tile->end);
        PixelBuffer* fitOut = &target;
        CX3Enlarge& x3 = scratch.x3;
        x3.block = {sizeof(X3EnlargeParams), 0, 0, 0, 0, 0, edgeEnhance ? 0 : 1};
        // Without finishing passes and with a fit that takes whole rows, the tripled rows of the
        // band's core go straight into the fit as they are made: no tripled band is held, and its
        // context rows are never smoothed.
        const double strength = 0.66 * factor + 0.33;
        if (!x3.block.finalSmooth &&
            scratch.fit.Init(3 * srcW, 3 * n, destination->width, rows, 3 * band->width, 3 * context)) {
            // The enhancement works in place on the fitted rows as they come (see CResEnhance).
            ResEnhanceRows enhance;
            PixelBuffer fitted = target;
            if (edgeEnhance && !enhance.Start(&fitted, &target, EnhanceWindowFor(EnhanceWindowSize(strength))))
                return 0;
            FitAndEnhanceSink sink(scratch.fit, 3 * context, fitOut, edgeEnhance ? &enhance : nullptr);
            if (!x3.EnlargeRows(band, 3 * context, 3 * context + scratch.fit.RowsNeeded(), sink))
                return 0;
            if (edgeEnhance)
                enhance.Advance(rows);
            return 1;
        } else {
            // The tripled band is the largest buffer a worker keeps: made at its size before the
            // first touch, it can have huge pages (the enlargement keeps a buffer of the right size).
            if (!AllocBgra16Buffer(tripled, 3 * band->width, 3 * band->height))
                return 0;
            AdviseTransparentHugePages(tripled->data, static_cast<size_t>(tripled->byteCount));
            if (!x3.Enlarge(band, tripled))
                return 0;
            const Bgra16View core = ViewOf(tripled, 3 * context, 3 * context, 3 * srcW, 3 * n);
            CImageSize fit;
            const bool fittedOk = ResampleBilinear(&fit, core, fitOut, destination->width, rows);
            if (fit.WasCancelled())
                cancelled = true;
            if (!fittedOk)
                return 0;
        }
        if (!edgeEnhance)
            return 1;

        double enhanceStrength = strength;
        CResEnhance enhance;
        // The band already runs on a worker: the enhancement stays on it as one tile, in place on the
        // fitted destination rows.
        PixelBuffer fitted = target;
        enhance.rowsPerTile = INT32_MAX;
        enhance.source = &fitted;
        enhance.destination = &target;
        enhance.params = &enhanceStrength;
        return enhance.Run() ? 1 : 0;
    }

    // Source rows first - 3 .. first + 102 (clamped to the image) at columns 3.., with opaque white
    // in the three columns on either side: the outermost output columns lean a little toward it.
    bool FillBand(int first, PixelBuffer* band) const
    {
        const int srcW = source->width;
        const int srcH = source->height;
        const int context = kAdvancedBandContext;
        const int bandHeight = kAdvancedBandRows + 2 * context;
        if (!AllocBgra16Buffer(band, srcW + 2 * context, bandHeight))
            return false;
        const Bgra16Pixel white{65535, 65535, 65535, 65535};
        for (int r = 0; r < bandHeight; ++r) {
            const int sy = std::clamp(first - context + r, 0, srcH - 1);
            Bgra16Pixel* row = Bgra16Row(band, r);
            std::fill(row, row + context, white);
            std::memcpy(row + context, Bgra16Row(source, sy), static_cast<size_t>(srcW) * sizeof(Bgra16Pixel));
            std::fill(row + context + srcW, row + band->width, white);
        }
        return true;
    }

    std::mutex scratchLock;
    std::vector<std::unique_ptr<BandScratch>> scratchPool;
};

bool EnlargeInBands(CImageSize* owner, const PixelBuffer* src, PixelBuffer* dst, int width, int height)
{
    if (!AllocBgra16Buffer(dst, width, height))
        return false;
    // The bands write every row once, scattered over the workers: huge pages spare most faults.
    AdviseTransparentHugePages(dst->data, static_cast<size_t>(dst->byteCount));
    CBandEnlarge bands;
    bands.source = const_cast<PixelBuffer*>(src);
    bands.destination = dst;
    bands.factor = std::max(static_cast<double>(width) / src->width, static_cast<double>(height) / src->height);
    bands.edgeEnhance = owner ? owner->block.edgeEnhance != 0 : DefaultImageSizeParams().edgeEnhance != 0;
    if (owner) {
        bands.parent = owner;
        bands.nesting = owner->nesting + 1;
        bands.progressLow = owner->kernelLow;
        bands.progressHigh = owner->kernelHigh;
    } else {
        bands.progressLow = 0;
        bands.progressHigh = 0;
    }
    const bool ok = bands.Run() != 0;
    if (bands.cancelled.load() && owner)
        owner->cancelled = true;
    return ok;
}

}  // namespace

bool ResampleAdvanced(CImageSize* owner, const PixelBuffer* src, PixelBuffer* dst, int width, int height)
{
    if (!ResampleSizesValid(src, width, height) || !dst || dst == src)
        return false;
    switch (ChooseAdvancedMethod(src->width, src->height, width, height)) {
    case AdvancedMethod::kCopy:
        return CopyBgra16Buffer(dst, src);
    case AdvancedMethod::kBoxShrink:
        return ResampleBoxShrink(owner, src, dst, width, height);
    case AdvancedMethod::kAreaAverage:
        return ShrinkByAreaAverage(owner, src, dst, width, height);
    case AdvancedMethod::kWeightedSampler:
        return ResampleWeighted(owner, src, dst, width, height, MakeDetailKernel(DetailOf(owner)),
                                0.666666 - SharpnessOf(owner) * 0.00333333, false);
    case AdvancedMethod::kBandedEnlargement:
        return EnlargeInBands(owner, src, dst, width, height);
    }
    return false;
}
