// Edge classification of the source before a three-times enlargement: per pixel the direction a
// line through it follows best (16 directions), per 2 x 2 cell the orientation and the better
// diagonal, and per pixel how strongly it is an isolated peak or dip. B, G and R are compared
// together; alpha is ignored.
//
// The work runs a row at a time over planar copies of B, G and R, with every direction's sample
// positions resolved up front, so each inner loop is a plain loop over x.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include <immintrin.h>

#include "algorithms/filters/plane_ops.h"
#include "core/vector_clones.h"
#include "algorithms/resample/x3_enlarge.h"

namespace {

struct Direction {
    bool xMajor;
    int quarters;  // minor offset per step, in quarters of a pixel (signed)
};

// Sample s (major step) of direction d lies at minor offset s * quarters / 4.
constexpr Direction kDirections[16] = {
    {true, 0},  {true, -1}, {true, -2}, {true, -3}, {true, -4}, {false, -3}, {false, -2}, {false, -1},
    {false, 0}, {false, 1}, {false, 2}, {false, 3}, {true, 4},  {true, 3},   {true, 2},   {true, 1},
};
constexpr int kSteps[4] = {-2, -1, 1, 2};

// One direction sample: interpolated on the minor axis between the pixel toward the centre line
// (dy0, dx0) and the next one away from it (dy1, dx1) as p0 + (p1 - p0) * fraction / 4, truncated
// toward zero. With no fraction both positions are the same pixel.
struct Tap {
    int dy0, dx0, dy1, dx1, fraction;
};

constexpr Tap MakeTap(const Direction& d, int step)
{
    const int minorQuarters = step * d.quarters;
    const int whole = minorQuarters / 4;
    const int rest = minorQuarters % 4;
    const int fraction = rest < 0 ? -rest : rest;
    const int away = fraction == 0 ? 0 : (minorQuarters > 0 ? 1 : -1);
    if (d.xMajor)
        return {whole, step, whole + away, step, fraction};
    return {step, whole, step, whole + away, fraction};
}

struct DirectionTaps {
    Tap taps[4];  // in the order of kSteps
};

constexpr DirectionTaps MakeTaps(int d)
{
    return {{MakeTap(kDirections[d], kSteps[0]), MakeTap(kDirections[d], kSteps[1]),
             MakeTap(kDirections[d], kSteps[2]), MakeTap(kDirections[d], kSteps[3])}};
}

constexpr DirectionTaps kTaps[16] = {MakeTaps(0),  MakeTaps(1),  MakeTaps(2),  MakeTaps(3),
                                     MakeTaps(4),  MakeTaps(5),  MakeTaps(6),  MakeTaps(7),
                                     MakeTaps(8),  MakeTaps(9),  MakeTaps(10), MakeTaps(11),
                                     MakeTaps(12), MakeTaps(13), MakeTaps(14), MakeTaps(15)};

// Steps -1 and +1 share one fraction, and so do -2 and +2; these are the only pairs that occur, so
// one loop per pair with the fractions as constants serves every direction.
constexpr bool FractionsAre(int d, int near, int far)
{
    return kTaps[d].taps[1].fraction == near && kTaps[d].taps[2].fraction == near && kTaps[d].taps[0].fraction == far &&
           kTaps[d].taps[3].fraction == far;
}
constexpr bool AllDirectionsCovered()
{
    for (int d = 0; d < 16; ++d)
        if (!FractionsAre(d, 0, 0) && !FractionsAre(d, 1, 2) && !FractionsAre(d, 2, 0) && !FractionsAre(d, 3, 2))
            return false;
    return true;
}
static_assert(AllDirectionsCovered());

// |sample - centre| of one direction sample in 16 bits: the sample lies between p0 and p1, and
// p0 + trunc((p1 - p0) F / 4) moves from p0 toward p1 by floor(|p1 - p0| F / 4), which for F = 3
// is |p1 - p0| less its quarter rounded up. Every step stays within 0 .. 65535, so twice as many
// pixels fill a vector as with 32-bit values.
template <int F>
inline uint16_t SampleDiff(const uint16_t* __restrict row, ptrdiff_t o0, ptrdiff_t o1, uint16_t centre, int x)
{
    const uint16_t p0 = row[x + o0];
    uint16_t sample = p0;
    if constexpr (F != 0) {
        const uint16_t p1 = row[x + o1];
        const uint16_t high = p1 > p0 ? p1 : p0;
        const uint16_t low = p1 > p0 ? p0 : p1;
        const uint16_t d = static_cast<uint16_t>(high - low);
        uint16_t move;
        if constexpr (F == 1)
            move = static_cast<uint16_t>(d >> 2);
        else if constexpr (F == 2)
            move = static_cast<uint16_t>(d >> 1);
        else
            move = static_cast<uint16_t>(d - (d >> 2) - ((d & 3) != 0));
        sample = p1 > p0 ? static_cast<uint16_t>(p0 + move) : static_cast<uint16_t>(p0 - move);
    }
    return sample > centre ? static_cast<uint16_t>(sample - centre) : static_cast<uint16_t>(centre - sample);
}

// Cost of one direction for x in [x0, x1) of row y, folded into the running best (strictly
// smaller wins, so the lower direction keeps a tie; the best starts above any cost).
//
// A cost is a sum of 12 absolute differences of 16-bit values, at most 12 x 65535 = 786420, so it
// never reaches the cost cap of 16777215 that direction 0 was limited to, and 32 bits hold it.
template <int Near, int Far>
// Built for wider vectors too (every copy gives the same bits); never inlined, so that the
// restrict-qualified rows keep their meaning.
__attribute__((noinline)) DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4") void DirectionCost(const uint16_t* __restrict b, const uint16_t* __restrict g, const uint16_t* __restrict r,
                   const ptrdiff_t* o0, const ptrdiff_t* o1, int x0, int x1, int d, int32_t* __restrict best,
                   uint8_t* __restrict bestDirection)
{
    const ptrdiff_t a0 = o0[0], a1 = o0[1], a2 = o0[2], a3 = o0[3];
    const ptrdiff_t b0 = o1[0], b1 = o1[1], b2 = o1[2], b3 = o1[3];
    for (int x = x0; x < x1; ++x) {
        const int32_t cost =
            int32_t{SampleDiff<Far>(b, a0, b0, b[x], x)} + SampleDiff<Near>(b, a1, b1, b[x], x) +
            SampleDiff<Near>(b, a2, b2, b[x], x) + SampleDiff<Far>(b, a3, b3, b[x], x) +
            SampleDiff<Far>(g, a0, b0, g[x], x) + SampleDiff<Near>(g, a1, b1, g[x], x) +
            SampleDiff<Near>(g, a2, b2, g[x], x) + SampleDiff<Far>(g, a3, b3, g[x], x) +
            SampleDiff<Far>(r, a0, b0, r[x], x) + SampleDiff<Near>(r, a1, b1, r[x], x) +
            SampleDiff<Near>(r, a2, b2, r[x], x) + SampleDiff<Far>(r, a3, b3, r[x], x);
        const bool better = cost < best[x];
        best[x] = better ? cost : best[x];
        bestDirection[x] = better ? static_cast<uint8_t>(d) : bestDirection[x];
    }
}

// The sixteen direction costs of 32 pixels at a time in 512-bit registers where the processor has
// them, in one pass over the row: the samples are made in 16-bit lanes as SampleDiff makes them, and
// the even and the odd pixels' costs are summed in 32-bit lanes with no widening step (see
// WideSum). Each direction's cost becomes the key 16 cost + d (at most 16 x 786420 + 15, within 31
// bits), so the least key over the directions is the least cost with the lowest direction among
// equal ones, as the passes one direction at a time choose it, and no running best goes through
// memory.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// The two pixels of an interpolated sample for 32 pixels: the one toward the centre line, how far
// the other lies from it and on which side.
struct WideTapPair {
    __m512i p0, distance;
    __mmask32 up;
};

DV_WIDE512_INLINE WideTapPair WidePairAt(const uint16_t* row, ptrdiff_t o0, ptrdiff_t o1, __mmask32 lanes)
{
    const __m512i p0 = _mm512_maskz_loadu_epi16(lanes, row + o0);
    const __m512i p1 = _mm512_maskz_loadu_epi16(lanes, row + o1);
    return {p0, _mm512_sub_epi16(_mm512_max_epu16(p0, p1), _mm512_min_epu16(p0, p1)), _mm512_cmpgt_epu16_mask(p1, p0)};
}

DV_WIDE512_INLINE __m512i WideDistance(__m512i sample, __m512i centre)
{
    return _mm512_sub_epi16(_mm512_max_epu16(sample, centre), _mm512_min_epu16(sample, centre));
}

// |sample - centre| of an interpolated sample at F quarters, as SampleDiff<F>. For F = 3 the
// quarter rounded up is avg(avg(d, 0), 0) = floor((floor((d + 1) / 2) + 1) / 2).
template <int F>
DV_WIDE512_INLINE __m512i WidePairDiff(const WideTapPair& pair, __m512i centre)
{
    static_assert(F >= 1 && F <= 3);
    const __m512i d = pair.distance;
    __m512i move;
    if constexpr (F == 1) {
        move = _mm512_srli_epi16(d, 2);
    } else if constexpr (F == 2) {
        move = _mm512_srli_epi16(d, 1);
    } else {
        const __m512i zero = _mm512_setzero_si512();
        move = _mm512_sub_epi16(d, _mm512_avg_epu16(_mm512_avg_epu16(d, zero), zero));
    }
    const __m512i sample = _mm512_mask_add_epi16(_mm512_sub_epi16(pair.p0, move), pair.up, pair.p0, move);
    return WideDistance(sample, centre);
}

// |sample - centre| of 32 pixels from column x, as SampleDiff<F>; lanes outside `lanes` read nothing.
template <int F>
DV_WIDE512_INLINE __m512i WideSampleDiff(const uint16_t* row, ptrdiff_t o0, ptrdiff_t o1, __m512i centre,
                                         __mmask32 lanes)
{
    if constexpr (F == 0)
        return WideDistance(_mm512_maskz_loadu_epi16(lanes, row + o0), centre);
    else
        return WidePairDiff<F>(WidePairAt(row, o0, o1, lanes), centre);
}

// A direction's costs of 32 pixels, the even pixels' and the odd ones' together: every difference
// is added in 32-bit lanes as it lies (the even pixel's in the low half, the odd one's in the high
// half), and the high halves also alone. The 32-bit total is the even sum plus 65536 times the odd
// sum modulo 2^32; the even sum is below 12 x 65536, so the total less the odd sum times 65536 is
// exactly the even sum.
struct WideSum {
    __m512i total, high;
};

DV_WIDE512_INLINE WideSum NoSum()
{
    return {_mm512_setzero_si512(), _mm512_setzero_si512()};
}

DV_WIDE512_INLINE void AddDiff(WideSum& sum, __m512i diff)
{
    sum.total = _mm512_add_epi32(sum.total, diff);
    sum.high = _mm512_add_epi32(sum.high, _mm512_srli_epi32(diff, 16));
}

struct WideKeys {
    __m512i even, odd;
};

template <int D>
DV_WIDE512_INLINE void FoldKey(const WideSum& sum, WideKeys& keys)
{
    const __m512i even = _mm512_sub_epi32(sum.total, _mm512_slli_epi32(sum.high, 16));
    const __m512i d = _mm512_set1_epi32(D);
    keys.even = _mm512_min_epi32(keys.even, _mm512_add_epi32(_mm512_slli_epi32(even, 4), d));
    keys.odd = _mm512_min_epi32(keys.odd, _mm512_add_epi32(_mm512_slli_epi32(sum.high, 4), d));
}

template <int D>
DV_WIDE512_INLINE void WideDirectionKey(const uint16_t* const* rows, const __m512i* centres,
                                        const ptrdiff_t (*offsets)[2][4], __mmask32 lanes, WideKeys& keys)
{
    constexpr int kNear = kTaps[D].taps[1].fraction;
    constexpr int kFar = kTaps[D].taps[0].fraction;
    const ptrdiff_t* o0 = offsets[D][0];
    const ptrdiff_t* o1 = offsets[D][1];
    WideSum sum = NoSum();
    for (int c = 0; c < 3; ++c) {
        AddDiff(sum, WideSampleDiff<kFar>(rows[c], o0[0], o1[0], centres[c], lanes));
        AddDiff(sum, WideSampleDiff<kNear>(rows[c], o0[1], o1[1], centres[c], lanes));
        AddDiff(sum, WideSampleDiff<kNear>(rows[c], o0[2], o1[2], centres[c], lanes));
        AddDiff(sum, WideSampleDiff<kFar>(rows[c], o0[3], o1[3], centres[c], lanes));
    }
    FoldKey<D>(sum, keys);
}

// Directions D, D + 1 and D + 2 of the groups below take their near samples (steps -1 and +1)
// between the same two pixels, at 1, 2 and 3 quarters: the pixels and their distance are made
// once for the three.
constexpr bool SameNearPixels(int d, int e)
{
    for (int s = 1; s <= 2; ++s) {
        const Tap& a = kTaps[d].taps[s];
        const Tap& b = kTaps[e].taps[s];
        if (a.dy0 != b.dy0 || a.dx0 != b.dx0 || a.dy1 != b.dy1 || a.dx1 != b.dx1 || a.fraction == 0 ||
            b.fraction == 0)
            return false;
    }
    return true;
}
constexpr int kNearGroups[4] = {1, 5, 9, 13};
constexpr bool NearGroupsShare()
{
    for (int d : kNearGroups)
        if (!SameNearPixels(d, d + 1) || !SameNearPixels(d, d + 2))
            return false;
    return true;
}
static_assert(NearGroupsShare());

template <int D>
DV_WIDE512_INLINE void AddGroupChannel(const uint16_t* row, const WideTapPair* near, __m512i centre,
                                       const ptrdiff_t (*offsets)[2][4], __mmask32 lanes, WideSum& sum)
{
    constexpr int kNear = kTaps[D].taps[1].fraction;
    constexpr int kFar = kTaps[D].taps[0].fraction;
    const ptrdiff_t* o0 = offsets[D][0];
    const ptrdiff_t* o1 = offsets[D][1];
    AddDiff(sum, WideSampleDiff<kFar>(row, o0[0], o1[0], centre, lanes));
    AddDiff(sum, WidePairDiff<kNear>(near[0], centre));
    AddDiff(sum, WidePairDiff<kNear>(near[1], centre));
    AddDiff(sum, WideSampleDiff<kFar>(row, o0[3], o1[3], centre, lanes));
}

template <int D>
DV_WIDE512_INLINE void WideGroupKeys(const uint16_t* const* rows, const __m512i* centres,
                                     const ptrdiff_t (*offsets)[2][4], __mmask32 lanes, WideKeys& keys)
{
    WideSum sums[3] = {NoSum(), NoSum(), NoSum()};
    for (int c = 0; c < 3; ++c) {
        const WideTapPair near[2] = {WidePairAt(rows[c], offsets[D][0][1], offsets[D][1][1], lanes),
                                     WidePairAt(rows[c], offsets[D][0][2], offsets[D][1][2], lanes)};
        AddGroupChannel<D>(rows[c], near, centres[c], offsets, lanes, sums[0]);
        AddGroupChannel<D + 1>(rows[c], near, centres[c], offsets, lanes, sums[1]);
        AddGroupChannel<D + 2>(rows[c], near, centres[c], offsets, lanes, sums[2]);
    }
    FoldKey<D>(sums[0], keys);
    FoldKey<D + 1>(sums[1], keys);
    FoldKey<D + 2>(sums[2], keys);
}

// The best direction of x in [x0, x1) of the middle row of b, g and r (rings as DirectionCost reads
// them) into the entries.
DV_WIDE512_TARGET void WideDirectionRow(const uint16_t* b, const uint16_t* g, const uint16_t* r,
                                        const ptrdiff_t (*offsets)[2][4], int x0, int x1, uint16_t* entry)
{
    const __m512i direction = _mm512_set1_epi32(0x0f);
    for (int x = x0; x < x1; x += 32) {
        const __mmask32 lanes = x1 - x >= 32 ? ~__mmask32{0} : static_cast<__mmask32>((1u << (x1 - x)) - 1);
        const uint16_t* rows[3] = {b + x, g + x, r + x};
        const __m512i centres[3] = {_mm512_maskz_loadu_epi16(lanes, rows[0]), _mm512_maskz_loadu_epi16(lanes, rows[1]),
                                    _mm512_maskz_loadu_epi16(lanes, rows[2])};
        WideKeys keys{_mm512_set1_epi32(INT32_MAX), _mm512_set1_epi32(INT32_MAX)};
        WideDirectionKey<0>(rows, centres, offsets, lanes, keys);
        WideGroupKeys<1>(rows, centres, offsets, lanes, keys);
        WideDirectionKey<4>(rows, centres, offsets, lanes, keys);
        WideGroupKeys<5>(rows, centres, offsets, lanes, keys);
        WideDirectionKey<8>(rows, centres, offsets, lanes, keys);
        WideGroupKeys<9>(rows, centres, offsets, lanes, keys);
        WideDirectionKey<12>(rows, centres, offsets, lanes, keys);
        WideGroupKeys<13>(rows, centres, offsets, lanes, keys);
        const __m512i best = _mm512_or_si512(_mm512_and_si512(keys.even, direction),
                                             _mm512_slli_epi32(_mm512_and_si512(keys.odd, direction), 16));
        _mm512_mask_storeu_epi16(entry + x, lanes, best);
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Columns the sixteen direction passes take at a time (see ClassifyEdgeRows).
constexpr int kDirectionChunk = 512;

// Sum over B, G and R of |a - b| for one pair row, from the 16-bit channel rows.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void PairRow(const uint16_t* const* a, const uint16_t* const* b, int n, int32_t* __restrict out)
{
    const uint16_t* __restrict a0 = a[0];
    const uint16_t* __restrict a1 = a[1];
    const uint16_t* __restrict a2 = a[2];
    const uint16_t* __restrict b0 = b[0];
    const uint16_t* __restrict b1 = b[1];
    const uint16_t* __restrict b2 = b[2];
    for (int x = 0; x < n; ++x)
        out[x] = std::abs(int32_t{a0[x]} - b0[x]) + std::abs(int32_t{a1[x]} - b1[x]) + std::abs(int32_t{a2[x]} - b2[x]);
}

// Peak strength of x in [x0, x1): of a pixel whose 3 x 3 grey range is above 500, the roots of the
// products of its differences to the opposite neighbours across the four lines through it (where
// both lie on the same side), summed, times 8 over the range, at most 15.
//
// The work runs in 32-bit lanes, twice as many a vector as doubles. A product of two differences
// of the same sign is at most 65535^2, which an unsigned 32-bit lane holds. Its float root is
// within 0.01 of the real one, so the integer root is the float root truncated, one less or one
// more, which the squares (at most 65535^2 again) decide. The sum times 8 is below 2^22 and the
// range at most 65535, so both are exact floats; a quotient from 16 up is held to 15 whatever
// its rounding, and one below 16 lies at least 1/65535 from the integer above it where floats
// are 2^-20 apart, so its float truncates to the integer quotient. Roots without errno (this file
// is built so) vectorise; so does a loop that either divides or selects, never both (a quiet pixel
// divides by 1 and drops the quotient).
constexpr int kPeakChunk = 256;

// Every choice is arithmetic on the values: the compiler keeps a choice between values that feed a
// conversion as a branch, which keeps the loop from running in vectors.
inline uint32_t ProductRoot(int32_t a, int32_t b)
{
    // Of differences of opposite signs the product counts as 0 (all bits of `same` clear); of a 0
    // it is 0 anyway.
    const uint32_t same = static_cast<uint32_t>(~((a ^ b) >> 31));
    const uint32_t product = (static_cast<uint32_t>(std::abs(a)) * static_cast<uint32_t>(std::abs(b))) & same;
    // The float of half the product, doubled, is as near as the float of the product would be; both
    // conversions stay within signed lanes.
    const float half = static_cast<float>(static_cast<int32_t>(product >> 1));
    uint32_t root = static_cast<uint32_t>(std::min(static_cast<int32_t>(std::sqrt(half + half)), 65535));
    root -= static_cast<uint32_t>(root * root > product);
    return root + static_cast<uint32_t>((root < 65535u) & ((root + 1) * (root + 1) <= product));
}

DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void PeakRow(const int32_t* __restrict g0, const int32_t* __restrict g1, const int32_t* __restrict g2,
             const int32_t* __restrict lo, const int32_t* __restrict hi, int x0, int x1, uint16_t* __restrict entry)
{
    int32_t sum8[kPeakChunk], range[kPeakChunk], divisor[kPeakChunk];
    float q[kPeakChunk];
    for (int base = x0; base < x1; base += kPeakChunk) {
        const int n = std::min(kPeakChunk, x1 - base);
        for (int i = 0; i < n; ++i) {
            const int x = base + i;
            const int32_t low = std::min(lo[x - 1], std::min(lo[x], lo[x + 1]));
            const int32_t high = std::max(hi[x - 1], std::max(hi[x], hi[x + 1]));
            const int32_t c = g1[x];
            const uint32_t sum = ProductRoot(c - g1[x - 1], c - g1[x + 1]) + ProductRoot(c - g0[x], c - g2[x]) +
                                 ProductRoot(c - g0[x - 1], c - g2[x + 1]) + ProductRoot(c - g2[x - 1], c - g0[x + 1]);
            sum8[i] = static_cast<int32_t>(sum * 8);
            range[i] = high - low;
            divisor[i] = range[i] > 500 ? range[i] : 1;
        }
        for (int i = 0; i < n; ++i)
            q[i] = static_cast<float>(sum8[i]) / static_cast<float>(divisor[i]);
        for (int i = 0; i < n; ++i) {
            const int32_t peak = static_cast<int32_t>(q[i] > 15.0f ? 15.0f : q[i]);
            entry[base + i] = static_cast<uint16_t>(entry[base + i] | (range[i] > 500 ? peak << 12 : 0));
        }
    }
}

// The row loops of ClassifyEdges itself, built for wider vectors too (every copy gives the same
// bits).
#define DV_CLASSIFY_CLONES DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")

// One source row as B, G and R rows and its grey row.
DV_CLASSIFY_CLONES void SplitRow(const Bgra16Pixel* __restrict p, int w, int32_t* __restrict grey,
                                 uint16_t* __restrict b16, uint16_t* __restrict g16, uint16_t* __restrict r16)
{
    for (int x = 0; x < w; ++x) {
        grey[x] = (6 * p[x].g + 3 * p[x].r + p[x].b) / 10;
        b16[x] = p[x].b;
        g16[x] = p[x].g;
        r16[x] = p[x].r;
    }
}

// One source row's grey row alone, for a caller that holds the channel rows already.
DV_CLASSIFY_CLONES void GreyRow(const Bgra16Pixel* __restrict p, int w, int32_t* __restrict grey)
{
    for (int x = 0; x < w; ++x)
        grey[x] = (6 * p[x].g + 3 * p[x].r + p[x].b) / 10;
}

// Orientation and better diagonal of the cells x in [x0, x1) of a row from the pair rows (H, V, F,
// R) of rows y - 1 (m), y (0) and y + 1 (1), added to the entries. Each pair is at most 3 x 65535,
// seven of them 1376235: the unsigned 32-bit sums are exact and the old cap of 16777215 on the
// rising cost never applied.
DV_CLASSIFY_CLONES void OrientationRow(const int32_t* __restrict H0, const int32_t* __restrict H1,
                                       const int32_t* __restrict Vm, const int32_t* __restrict V0,
                                       const int32_t* __restrict V1, const int32_t* __restrict Fm,
                                       const int32_t* __restrict F0, const int32_t* __restrict F1,
                                       const int32_t* __restrict Rm, const int32_t* __restrict R0,
                                       const int32_t* __restrict R1, int x0, int x1, uint16_t* __restrict entry)
{
    for (int x = x0; x < x1; ++x) {
        const uint32_t rising =
            static_cast<uint32_t>(Rm[x] + Rm[x + 1] + R0[x - 1] + R0[x] + R0[x + 1] + R1[x - 1] + R1[x]) / 7;
        const uint32_t falling =
            static_cast<uint32_t>(Fm[x - 1] + Fm[x] + F0[x - 1] + F0[x] + F0[x + 1] + F1[x] + F1[x + 1]) / 7;
        const uint32_t horizontal =
            static_cast<uint32_t>(H0[x - 1] + H0[x] + H0[x + 1] + H1[x - 1] + H1[x] + H1[x + 1]) / 6;
        const uint32_t vertical =
            static_cast<uint32_t>(Vm[x] + V0[x] + V1[x] + Vm[x + 1] + V0[x + 1] + V1[x + 1]) / 6;
        const int diagonal = falling < rising ? 3 : 1;
        int orientation = falling < rising ? 1 : 0;
        uint32_t low = falling < rising ? falling : rising;
        orientation = horizontal < low ? 2 : orientation;
        low = horizontal < low ? horizontal : low;
        orientation = vertical < low ? 3 : orientation;
        entry[x] = static_cast<uint16_t>(entry[x] | (diagonal << 8) | (orientation << 10));
    }
}

// The 3 x 3 grey range's column parts: per column the low and high of three grey rows.
DV_CLASSIFY_CLONES void GreyColumnRange(const int32_t* __restrict g0, const int32_t* __restrict g1,
                                        const int32_t* __restrict g2, int w, int32_t* __restrict lo,
                                        int32_t* __restrict hi)
{
    for (int x = 0; x < w; ++x) {
        lo[x] = std::min(g0[x], std::min(g1[x], g2[x]));
        hi[x] = std::max(g0[x], std::max(g1[x], g2[x]));
    }
}

}  // namespace

bool CX3Enlarge::ClassifyEdges(const PixelBuffer* src)
{
    return src && ClassifyEdgeRows(src, 0, src->height);
}

bool CX3Enlarge::ClassifyEdgeRows(const PixelBuffer* src, int first, int end)
{
    return ClassifyRows(src, nullptr, first, end);
}

bool CX3Enlarge::ClassifyRows(const PixelBuffer* src, const PixelBuffer* const* channels, int first, int end)
{
    if (!src || !src->data)
        return false;
    const int w = src->width;
    const int h = src->height;
    if (!AllocPlane16Buffer(&classMap, w, h))
        return false;
    std::memset(classMap.data, 0, static_cast<size_t>(w) * h * sizeof(uint16_t));
    if (w < 3 || h < 3)
        return true;  // no pixel has the neighbours any of the passes needs

    // B, G and R in 16 bits for the pair rows and the direction costs: the caller's planes, or rings
    // of kRing rows where each channel row is held twice (slots r % kRing and r % kRing + kRing), so
    // that rows y - 2 .. y + 2 always lie one after another as in a plane and every direction tap is
    // a fixed offset; grey in a ring of its own. One row each of running best cost and direction;
    // the four pair rows (horizontal, vertical, falling and rising neighbours) for three source rows.
    constexpr int kRing = 8;
    const size_t rowSize = static_cast<size_t>(w);
    const size_t ringSize = kRing * rowSize;
    const size_t ringSize16 = 2 * kRing * rowSize;
    // Kept in the object from run to run: an object that classifies band after band takes (and
    // faults in) these rows once, where fresh ones each run may come from the system each time.
    try {
        classifyRows_.resize(ringSize + rowSize + 12 * rowSize);
        if (!channels)
            classifyRows16_.resize(3 * ringSize16);
        classifyDirections_.resize(rowSize);
    } catch (...) {
        return false;
    }
    uint16_t* work16 = classifyRows16_.data();
    uint8_t* directions = classifyDirections_.data();
    uint16_t* rings16[3] = {nullptr, nullptr, nullptr};
    if (!channels)
        for (int c = 0; c < 3; ++c)
            rings16[c] = work16 + c * ringSize16;
    int32_t* greyRing = classifyRows_.data();
    int32_t* best = greyRing + kRing * rowSize;
    int32_t* pairs = best + rowSize;  // [kind][slot]: kind 0 H, 1 V, 2 F, 3 R; slot = row % 3
    auto pairRow = [&](int kind, int row) { return pairs + (static_cast<size_t>(kind) * 3 + row % 3) * rowSize; };
    // Row r of channel c, and the middle row of five from row r on (see offsets below).
    auto channelRow = [&](int c, int r) {
        return channels ? planeops::Plane16Row(channels[c], r) : rings16[c] + static_cast<size_t>(r % kRing) * rowSize;
    };
    auto middleRow = [&](int c, int r) {
        return channels ? planeops::Plane16Row(channels[c], r + 2)
                        : rings16[c] + static_cast<size_t>(r % kRing + 2) * rowSize;
    };
    auto greyRow = [&](int r) { return greyRing + static_cast<size_t>(r % kRing) * rowSize; };
    int loaded = 0;  // rows below this are in the rings
    auto loadThrough = [&](int last) {
        for (last = std::min(last, h - 1); loaded <= last; ++loaded) {
            if (channels) {
                GreyRow(Bgra16Row(src, loaded), w, greyRow(loaded));
                continue;
            }
            const size_t slot = static_cast<size_t>(loaded % kRing) * rowSize;
            SplitRow(Bgra16Row(src, loaded), w, greyRow(loaded), rings16[0] + slot, rings16[1] + slot,
                     rings16[2] + slot);
            for (int c = 0; c < 3; ++c)
                std::memcpy(rings16[c] + slot + kRing * rowSize, rings16[c] + slot, rowSize * sizeof(uint16_t));
        }
    };
    // Each direction's taps as offsets from a pixel of the middle row of five.
    ptrdiff_t offsets[16][2][4];
    for (int d = 0; d < 16; ++d)
        for (int s = 0; s < 4; ++s) {
            const Tap& tap = kTaps[d].taps[s];
            offsets[d][0][s] = static_cast<ptrdiff_t>(tap.dy0) * w + tap.dx0;
            offsets[d][1][s] = static_cast<ptrdiff_t>(tap.dy1) * w + tap.dx1;
        }
    // Entry row y reads source rows y - 2 .. y + 2 and the pair rows y - 1 .. y + 1.
    const int yFirst = std::max(1, first);
    const int yLast = std::min(h - 2, end - 1);
    if (yFirst > yLast)
        return true;
    loaded = std::max(0, yFirst - 2);
    loadThrough(yFirst + 1);

    // Pair rows between source rows r and r + 1: H(r, c) = |(r, c) - (r, c + 1)|, V(r, c) =
    // |(r, c) - (r + 1, c)|, F(r, c) = |(r, c) - (r + 1, c + 1)|, R(r, c) = |(r + 1, c) - (r, c + 1)|.
    auto makePairs = [&](int r) {
        const uint16_t* a[3];
        const uint16_t* b[3];
        const uint16_t* a1[3];
        const uint16_t* b1[3];
        for (int c = 0; c < 3; ++c) {
            a[c] = channelRow(c, r);
            b[c] = channelRow(c, r + 1);
            a1[c] = a[c] + 1;
            b1[c] = b[c] + 1;
        }
        PairRow(a, a1, w - 1, pairRow(0, r));
        PairRow(a, b, w, pairRow(1, r));
        PairRow(a, b1, w - 1, pairRow(2, r));
        PairRow(b, a1, w - 1, pairRow(3, r));
    };
    makePairs(yFirst - 1);
    makePairs(yFirst);

    for (int y = yFirst; y <= yLast; ++y) {
        uint16_t* entry = planeops::Plane16Row(&classMap, y);
        loadThrough(y + 2);

        if (y >= 2 && y <= h - 3 && w >= 5) {
            // Row y - 2 starts a run of five consecutive rows in each channel.
            const uint16_t* rows[3] = {middleRow(0, y - 2), middleRow(1, y - 2), middleRow(2, y - 2)};
            if (HasWide512()) {
                WideDirectionRow(rows[0], rows[1], rows[2], offsets, 2, w - 2, entry);
            } else {
                std::fill(best, best + w, INT32_MAX);
                // Every direction over a chunk of the row before the next chunk: the chunk's columns of
                // the fifteen channel rows stay in the nearest cache through the sixteen passes.
                for (int x0 = 2; x0 < w - 2; x0 += kDirectionChunk) {
                    const int x1 = std::min(w - 2, x0 + kDirectionChunk);
                    for (int d = 0; d < 16; ++d) {
                        auto run = [&](auto cost) {
                            cost(rows[0], rows[1], rows[2], offsets[d][0], offsets[d][1], x0, x1, d, best,
                                 directions);
                        };
                        switch (kTaps[d].taps[1].fraction) {
                        case 0:
                            run(DirectionCost<0, 0>);
                            break;
                        case 1:
                            run(DirectionCost<1, 2>);
                            break;
                        case 2:
                            run(DirectionCost<2, 0>);
                            break;
                        default:
                            run(DirectionCost<3, 2>);
                            break;
                        }
                    }
                }
                for (int x = 2; x <= w - 3; ++x)
                    entry[x] = directions[x];
            }
        }

        if (y <= h - 3) {
            // Pair rows y - 1, y and y + 1 are needed; y - 1 and y exist already.
            makePairs(y + 1);
            const int32_t* H0 = pairRow(0, y);
            const int32_t* H1 = pairRow(0, y + 1);
            const int32_t* Vm = pairRow(1, y - 1);
            const int32_t* V0 = pairRow(1, y);
            const int32_t* V1 = pairRow(1, y + 1);
            const int32_t* Fm = pairRow(2, y - 1);
            const int32_t* F0 = pairRow(2, y);
            const int32_t* F1 = pairRow(2, y + 1);
            const int32_t* Rm = pairRow(3, y - 1);
            const int32_t* R0 = pairRow(3, y);
            const int32_t* R1 = pairRow(3, y + 1);
            OrientationRow(H0, H1, Vm, V0, V1, Fm, F0, F1, Rm, R0, R1, 1, w - 2, entry);
        }

        // Peaks: the grey range of the 3 x 3 window first; most windows are quieter than 500.
        const int32_t* g0 = greyRow(y - 1);
        const int32_t* g1 = greyRow(y);
        const int32_t* g2 = greyRow(y + 1);
        int32_t* lo = best;  // the direction pass of this row is done with it
        int32_t* hi = pairRow(0, y + 2);  // a free slot: rows y - 1 .. y + 1 are in use at most
        GreyColumnRange(g0, g1, g2, w, lo, hi);
        PeakRow(g0, g1, g2, lo, hi, 1, w - 1, entry);
    }
    return true;
}
