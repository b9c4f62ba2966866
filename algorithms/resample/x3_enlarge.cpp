#include "algorithms/resample/x3_enlarge.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include <immintrin.h>

#include "algorithms/filters/plane_ops.h"
#include "core/vector_clones.h"

using planeops::Plane16Row;

namespace {

// One sample of the edge smoothing: a single offset, q(P, Q) = (3P + Q) / 4, or h(P, Q) = (P + Q) / 2.
struct SmoothSample {
    int kind;  // 0 single, 1 q, 2 h, 3 same as b, 4 same as a
    int8_t p[2];
    int8_t q[2];
};

struct SmoothDirection {
    SmoothSample a, b, c, e;
};

constexpr SmoothSample S(int r, int c) { return {0, {static_cast<int8_t>(r), static_cast<int8_t>(c)}, {0, 0}}; }
constexpr SmoothSample Q(int r0, int c0, int r1, int c1)
{
    return {1, {static_cast<int8_t>(r0), static_cast<int8_t>(c0)}, {static_cast<int8_t>(r1), static_cast<int8_t>(c1)}};
}
constexpr SmoothSample H(int r0, int c0, int r1, int c1)
{
    return {2, {static_cast<int8_t>(r0), static_cast<int8_t>(c0)}, {static_cast<int8_t>(r1), static_cast<int8_t>(c1)}};
}
constexpr SmoothSample kSameAsB{3, {0, 0}, {0, 0}};
constexpr SmoothSample kSameAsA{4, {0, 0}, {0, 0}};

// Samples at distance 1 (a, b) and 2 (c, e) along each of the sixteen directions, (rows, columns).
constexpr SmoothDirection kSmooth[16] = {
    {S(0, 1), S(0, -1), S(0, -2), S(0, 2)},
    {Q(0, 1, -1, 1), Q(0, -1, 1, -1), H(1, -2, 0, -2), H(-1, 2, 0, 2)},
    {H(-1, 1, 0, 1), H(1, -1, 0, -1), S(1, -2), S(-1, 2)},
    {Q(-1, 1, 0, 1), Q(1, -1, 0, -1), H(2, -2, 1, -2), H(-1, 2, -2, 2)},
    {S(-1, 1), S(1, -1), kSameAsB, kSameAsA},
    {Q(-1, 1, -1, 0), Q(1, -1, 1, 0), H(-2, 1, -2, 2), H(2, -2, 2, -1)},
    {H(-1, 1, -1, 0), H(1, -1, 1, 0), S(-2, 1), S(2, -1)},
    {Q(-1, 0, -1, 1), Q(1, 0, 1, -1), H(-2, 1, -2, 0), H(2, -1, 2, 0)},
    {S(1, 0), S(-1, 0), S(-2, 0), S(2, 0)},
    {Q(1, 0, 1, 1), Q(-1, 0, -1, -1), H(-2, 0, -2, -1), H(2, 1, 2, 0)},
    {H(1, 1, 1, 0), H(-1, -1, -1, 0), S(-2, -1), S(2, 1)},
    {Q(1, 1, 1, 0), Q(-1, -1, -1, 0), H(-2, -1, -2, -2), H(2, 2, 2, 1)},
    {S(1, 1), S(-1, -1), kSameAsB, kSameAsA},
    {Q(1, 1, 0, 1), Q(-1, -1, 0, -1), H(-2, -2, -1, -2), H(2, 2, 1, 2)},
    {H(1, 1, 0, 1), H(-1, -1, 0, -1), S(-1, -2), S(1, 2)},
    {Q(0, 1, 1, 1), Q(0, -1, -1, -1), H(-1, -2, 0, -2), H(1, 2, 0, 2)},
};

// A smoothing sample resolved for one plane width: (wp P + wq Q) >> 2 at element offsets p and q.
// For samples of non-negative values this is exactly the single sample (4P >> 2), q (3P + Q) / 4 and
// h (2P + 2Q) >> 2 = (P + Q) / 2.
struct ResolvedSample {
    ptrdiff_t p, q;
    int wp, wq;
};

struct ResolvedDirection {
    ResolvedSample s[4];  // a, b, c, e
};

inline int Take(const uint16_t* k, const ResolvedSample& s)
{
    return (s.wp * k[s.p] + s.wq * k[s.q]) >> 2;
}

// The float rules below run over chunks of a row in plain loops the compiler vectorises. Each loop
// either divides or selects, never both: a division whose result or divisor is chosen by a condition
// would be kept as a branch. A lane that ends up with the fallback divides by 1 instead of by a
// value that may be zero, and drops the quotient. The operations and their order are those of
// PeakRatio and EdgeGain, so every result is the same float.
constexpr int kChunk = 256;

// A ninth of a non-negative sum of 16-bit values weighted up to 9 as a float product, a few
// instructions in vector lanes where the integer division takes a dozen: 1.0f / 9 lies just above
// 1/9, so a multiple of 9 never falls below its quotient, and for these sums the error stays far
// below the gap to the next integer; checked for every sum at compile time.
constexpr float kNinth = 1.0f / 9.0f;

constexpr int32_t NinthOf(int32_t sum) { return static_cast<int32_t>(static_cast<float>(sum) * kNinth); }

constexpr bool NinthIsExact(int32_t from, int32_t to)
{
    for (int32_t sum = from; sum < to; ++sum)
        if (NinthOf(sum) != sum / 9)
            return false;
    return true;
}
static_assert(NinthIsExact(0, 32768) && NinthIsExact(32768, 65536) && NinthIsExact(65536, 98304));
static_assert(NinthIsExact(98304, 131072) && NinthIsExact(131072, 163840) && NinthIsExact(163840, 196608));
static_assert(NinthIsExact(196608, 229376) && NinthIsExact(229376, 262144) && NinthIsExact(262144, 294912));
static_assert(NinthIsExact(294912, 327680) && NinthIsExact(327680, 360448) && NinthIsExact(360448, 393216));
static_assert(NinthIsExact(393216, 425984) && NinthIsExact(425984, 458752) && NinthIsExact(458752, 491520));
static_assert(NinthIsExact(491520, 524288) && NinthIsExact(524288, 557056) && NinthIsExact(557056, 9 * 65535 + 1));

// The row loops are built for wider vectors too; every copy gives the same bits.
#define DV_X3_CLONES DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")

// PeakRatio of x in [x0, x1) from the 3 x 3 source sums and the ranges of the 3 x 3 block centres.
DV_X3_CLONES void RatioRow(const int32_t* sums, const uint16_t* b, const int32_t* lows, const int32_t* highs, int x0, int x1,
              float* ratio)
{
    int32_t num[kChunk], den[kChunk], flat[kChunk];
    float q[kChunk];
    for (int base = x0; base < x1; base += kChunk) {
        const int n = std::min(kChunk, x1 - base);
        for (int i = 0; i < n; ++i) {
            const int x = base + i;
            const int lo = std::min(lows[x - 1], std::min(lows[x], lows[x + 1]));
            const int hi = std::max(highs[x - 1], std::max(highs[x], highs[x + 1]));
            const int a = (sums[x - 1] + sums[x] + sums[x + 1]) / 9;
            const int v = b[x];
            const bool isFlat = (a == lo) | (a == hi);
            const bool up = a < v;
            // Choosing among the integers before converting them gives the same floats.
            num[i] = up ? hi - v : v - lo;
            den[i] = isFlat ? 1 : (up ? hi - a : a - lo);
            flat[i] = isFlat;
        }
        for (int i = 0; i < n; ++i)
            q[i] = static_cast<float>(num[i]) / static_cast<float>(den[i]);
        for (int i = 0; i < n; ++i) {
            float r = q[i];
            r = r > 1.0f ? 1.0f : r;
            r = !(r >= 0.01f) ? 0.01f : r;
            ratio[base + i] = flat[i] ? 0.01f : r;
        }
    }
}

// EdgeGain of x in [x0, x1) toward one neighbour: r0, c0, e of the pixel, r1, c1, f of the neighbour.
DV_X3_CLONES void GainRow(const float* r0, const float* r1, const uint16_t* c0, const uint16_t* c1, const uint16_t* e,
             const uint16_t* f, int x0, int x1, float* gain)
{
    float fallback[kChunk], xs[kChunk], num[kChunk], den[kChunk], q[kChunk];
    for (int base = x0; base < x1; base += kChunk) {
        const int n = std::min(kChunk, x1 - base);
        for (int i = 0; i < n; ++i) {
            const int x = base + i;
            fallback[i] = 0.667f * r0[x] / (r0[x] + r1[x]);
            // c1 - c0 when they differ (adding 0 leaves it exact), 1 when they are equal.
            const float d = static_cast<float>(c1[x] - c0[x]) + static_cast<float>(c1[x] == c0[x]);
            xs[i] = (static_cast<float>(f[x] - c0[x]) / d + 0.5f) * r1[x] / r0[x] +
                    static_cast<float>(c1[x] - e[x]) / d + 0.5f;
        }
        for (int i = 0; i < n; ++i) {
            const int x = base + i;
            num[i] = r1[x] >= r0[x] ? 1.0f : 1.4f;
            den[i] = xs[i] < 0.01f ? 1.0f : xs[i];
        }
        for (int i = 0; i < n; ++i)
            q[i] = num[i] / den[i];
        for (int i = 0; i < n; ++i) {
            const int x = base + i;
            float g = q[i];
            g = r0[x] < g ? r0[x] : g;
            g = g > 1.0f ? 1.0f : g;
            g = g < 0.01f ? 0.01f : g;
            gain[x] = ((c0[x] == c1[x]) | (xs[i] < 0.01f)) ? fallback[i] : g;
        }
    }
}

// One rebuilt output value: (n - m) g + v clamped to 16 bits, then to the neighbourhood's range
// [lo, hi] (within 0 .. 65535). Every gain lies in 0 .. 1, so the sum lies within +-2^17 and
// truncates to an int as it is; below 0 that int is at most 0, from 65535 up at least 65535, so
// holding it to the range alone gives the same value as clamping to 16 bits first.
inline int BlockValue(int n, int m, float g, int v, int lo, int hi)
{
    const int value = static_cast<int>(static_cast<float>(n - m) * g + static_cast<float>(v));
    return value < lo ? lo : (hi < value ? hi : value);
}

// Blocks [x0, x1) of a tripled row (1 <= x0, x1 <= w - 1): the corners from the 2 x 2 neighbourhoods
// (weights 1, 2, 2, 4 / 9), the edge midpoints from the neighbour (1, 2 / 3), the centre as it is. The
// rows are whole groups of three, so the loop runs in vectors.
DV_X3_CLONES void TripleColumns(const uint16_t* __restrict up, const uint16_t* __restrict mid,
                                const uint16_t* __restrict down, int x0, int x1, uint16_t* __restrict out0,
                                uint16_t* __restrict out1, uint16_t* __restrict out2)
{
    for (int x = x0; x < x1; ++x) {
        const int32_t v = mid[x];
        const int32_t u = up[x], d = down[x];
        const int32_t l = mid[x - 1], r = mid[x + 1];
        out0[3 * x] = static_cast<uint16_t>((up[x - 1] + 2 * l + 4 * v + 2 * u) / 9);
        out0[3 * x + 1] = static_cast<uint16_t>((u + 2 * v) / 3);
        out0[3 * x + 2] = static_cast<uint16_t>((up[x + 1] + 2 * r + 4 * v + 2 * u) / 9);
        out1[3 * x] = static_cast<uint16_t>((l + 2 * v) / 3);
        out1[3 * x + 1] = static_cast<uint16_t>(v);
        out1[3 * x + 2] = static_cast<uint16_t>((r + 2 * v) / 3);
        out2[3 * x] = static_cast<uint16_t>((down[x - 1] + 2 * l + 4 * v + 2 * d) / 9);
        out2[3 * x + 1] = static_cast<uint16_t>((d + 2 * v) / 3);
        out2[3 * x + 2] = static_cast<uint16_t>((down[x + 1] + 2 * r + 4 * v + 2 * d) / 9);
    }
}

// The three output rows of source row y of a plane tripled bilinearly. Blocks in columns
// [skipFrom, skipTo) are left alone: the caller rebuilds them whole (see PlaceBlockRow).
void TripleRow(const PixelBuffer* src, int y, uint16_t* out0, uint16_t* out1, uint16_t* out2, int skipFrom = 0,
               int skipTo = 0)
{
    const int w = src->width;
    const int h = src->height;
    const uint16_t* mid = Plane16Row(src, y);
    auto replicate = [&](int x) {
        const uint16_t v = mid[x];
        for (uint16_t* out : {out0, out1, out2})
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
    };
    if (y == 0 || y == h - 1) {
        for (int x = 0; x < w; ++x)
            replicate(x);
        return;
    }
    const uint16_t* up = Plane16Row(src, y - 1);
    const uint16_t* down = Plane16Row(src, y + 1);
    const int from = std::max(1, skipFrom);
    const int to = std::max(from, std::min(w - 1, skipTo));
    replicate(0);
    TripleColumns(up, mid, down, 1, std::min(from, w - 1), out0, out1, out2);
    TripleColumns(up, mid, down, std::max(to, 1), w - 1, out0, out1, out2);
    if (w > 1)
        replicate(w - 1);
}

template <typename T>
bool Resize(std::vector<T>& v, size_t n)
{
    try {
        v.resize(n);
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace

CX3Enlarge::CX3Enlarge() : block{sizeof(X3EnlargeParams), 0, 32, 100, 1, 1, 0}
{
    InitPixelBuffer(&classMap);
}

CX3Enlarge::~CX3Enlarge()
{
    FreePixelBuffer(&classMap);
}

uint16_t CX3Enlarge::ClassAt(int y, int x) const
{
    return Plane16Row(&classMap, y)[x];
}

int CX3Enlarge::Run()
{
    if (params && !CopySizedParams(&block, sizeof(X3EnlargeParams), params))
        return 0;
    return Enlarge(source, destination) ? 1 : 0;
}

void TriplePlane(const PixelBuffer* src, PixelBuffer* dst)
{
    for (int y = 0; y < src->height; ++y)
        TripleRow(src, y, Plane16Row(dst, 3 * y), Plane16Row(dst, 3 * y + 1), Plane16Row(dst, 3 * y + 2));
}

float PeakRatio(const int source[9], const int centres[9])
{
    int sum = 0;
    int lo = centres[0];
    int hi = centres[0];
    for (int i = 0; i < 9; ++i) {
        sum += source[i];
        lo = std::min(lo, centres[i]);
        hi = std::max(hi, centres[i]);
    }
    const int a = sum / 9;
    const int b = source[4];
    if (a == lo || a == hi)
        return 0.01f;
    const float e = a < b ? static_cast<float>(hi - a) : static_cast<float>(a - lo);
    float r = a < b ? static_cast<float>(hi - b) / e : static_cast<float>(b - lo) / e;
    if (r > 1.0f)
        r = 1.0f;
    if (!(r >= 0.01f))
        r = 0.01f;
    return r;
}

float EdgeGain(float r0, float r1, int c0, int c1, int e, int f)
{
    const float fallback = 0.667f * r0 / (r0 + r1);
    if (c0 == c1)
        return fallback;
    const float d = static_cast<float>(c1 - c0);
    const float x = (static_cast<float>(f - c0) / d + 0.5f) * r1 / r0 + static_cast<float>(c1 - e) / d + 0.5f;
    if (x < 0.01f)
        return fallback;
    float g = r1 >= r0 ? 1.0f / x : 1.4f / x;
    g = std::min(g, r0);
    if (g > 1.0f)
        g = 1.0f;
    if (g < 0.01f)
        g = 0.01f;
    return g;
}

namespace {

// Rows of a tripled plane: the whole plane, or a ring of kRingRows rows that holds every row still
// being built or read. While source row y is worked, rows 3y - 2 .. 3y + 2 are built or read, and
// at the first rows handed out the interleaving reaches back to row 3y - 5: eight rows.
constexpr int kRingRows = 8;

struct TripledRows {
    uint16_t* base;
    int w3;
    bool ring;
    uint16_t* Row(int r) const
    {
        return base + static_cast<size_t>(ring ? (r & (kRingRows - 1)) : r) * static_cast<size_t>(w3);
    }
};

// Blocks a source row is rebuilt in at once (see RebuildBlockRow).
constexpr int kRebuildChunk = 512;

// Ratio and 3 x 3 mean rows, three of them (rows r - 1 .. r + 1 in slots r % 3), and row scratch.
struct RebuildRows {
    int w = 0;
    std::vector<float> ratios;
    std::vector<uint16_t> means;
    std::vector<int32_t> work;  // sums, lows, highs
    std::vector<float> gains;    // a chunk's gains per position of the block (see RebuildBlockRow)
    std::vector<int32_t> range;  // a chunk's 3 x 3 low and high, the columns' low and high, its corners

    bool Init(int width)
    {
        w = width;
        const size_t n = static_cast<size_t>(width);
        return Resize(ratios, 3 * n) && Resize(means, 3 * n) && Resize(work, 3 * n) &&
               Resize(gains, 9 * static_cast<size_t>(kRebuildChunk)) &&
               Resize(range, 8 * static_cast<size_t>(kRebuildChunk) + 4);
    }
    float* Ratio(int r) { return ratios.data() + static_cast<size_t>(r % 3) * w; }
    uint16_t* Mean(int r) { return means.data() + static_cast<size_t>(r % 3) * w; }
};

// The ratio row r (1 .. h - 2) from the unchanged source and the block centres, and the mean row r
// from the updated source.
DV_X3_CLONES void RatioAndMeanRow(const PixelBuffer* source, const PixelBuffer* centres,
                                  const PixelBuffer* updated, int r, RebuildRows& rows)
{
    const int w = rows.w;
    int32_t* sums = rows.work.data();
    int32_t* lows = sums + w;
    int32_t* highs = lows + w;
    const uint16_t* s0 = Plane16Row(source, r - 1);
    const uint16_t* s1 = Plane16Row(source, r);
    const uint16_t* s2 = Plane16Row(source, r + 1);
    const uint16_t* c0 = Plane16Row(centres, r - 1);
    const uint16_t* c1 = Plane16Row(centres, r);
    const uint16_t* c2 = Plane16Row(centres, r + 1);
    for (int x = 0; x < w; ++x) {
        sums[x] = s0[x] + s1[x] + s2[x];
        lows[x] = std::min<int>(c0[x], std::min<int>(c1[x], c2[x]));
        highs[x] = std::max<int>(c0[x], std::max<int>(c1[x], c2[x]));
    }
    RatioRow(sums, s1, lows, highs, 1, w - 1, rows.Ratio(r));

    const uint16_t* u0 = Plane16Row(updated, r - 1);
    const uint16_t* u1 = Plane16Row(updated, r);
    const uint16_t* u2 = Plane16Row(updated, r + 1);
    for (int x = 0; x < w; ++x)
        sums[x] = u0[x] + u1[x] + u2[x];
    uint16_t* mean = rows.Mean(r);
    for (int x = 1; x <= w - 2; ++x)
        mean[x] = static_cast<uint16_t>((sums[x - 1] + sums[x] + sums[x + 1]) / 9);
}

// out[x] = (a[x] + b[x] + c[x] + d[x]) * 0.25f for x in [x0, x1), in that order. The rows all lie in
// one buffer of gains: the restrict pointers tell the compiler they do not overlap, so it vectorises.
DV_X3_CLONES void QuarterOfFour(const float* __restrict a, const float* __restrict b, const float* __restrict c,
                                const float* __restrict d, int x0, int x1, float* __restrict out)
{
    for (int x = x0; x < x1; ++x)
        out[x] = (a[x] + b[x] + c[x] + d[x]) * 0.25f;
}

// The tripled corners of blocks [0, n) as TripleRow makes them, from source rows up, mid and down
// (columns -1 .. n), into four rows kRebuildChunk apart: upper left, upper right, lower left, lower
// right. A loop of its own, so the ninths run in vectors as float products.
DV_X3_CLONES void CornerRows(const uint16_t* __restrict up, const uint16_t* __restrict mid,
                             const uint16_t* __restrict down, int n, int32_t* __restrict t)
{
    for (int x = 0; x < n; ++x) {
        const int32_t c = mid[x], u = up[x], d = down[x], left = mid[x - 1], right = mid[x + 1];
        t[x] = NinthOf(up[x - 1] + 2 * left + 4 * c + 2 * u);
        t[kRebuildChunk + x] = NinthOf(up[x + 1] + 2 * right + 4 * c + 2 * u);
        t[2 * kRebuildChunk + x] = NinthOf(down[x - 1] + 2 * left + 4 * c + 2 * d);
        t[3 * kRebuildChunk + x] = NinthOf(down[x + 1] + 2 * right + 4 * c + 2 * d);
    }
}

// The nine values of each block x in [x0, x1), made and placed in one sweep: value k (the
// neighbour n[k], or the pixel itself for k = 4, with gain[k]; see BlockValue) goes to row k / 3,
// column 3x + k % 3 of the tripled rows. Where a cell's better diagonal separates a corner from the
// centre, the corner keeps its tripled value, still held to the block's range [lo, hi]: taken from
// the corner rows CornerRows made when the blocks were never tripled, read from the tripled rows
// otherwise. Every value is made and every choice a select, so the loop runs in vectors.
template <bool CornersFromSource>
DV_X3_CLONES void PlaceBlockRow(const uint16_t* const* n, const float* const* gain, const uint16_t* __restrict m,
                                const int32_t* __restrict lo, const int32_t* __restrict hi,
                                const uint16_t* __restrict above, const uint16_t* __restrict here,
                                const int32_t* __restrict corners, int x0, int x1, uint16_t* __restrict o0,
                                uint16_t* __restrict o1, uint16_t* __restrict o2)
{
    const uint16_t* __restrict n0 = n[0];
    const uint16_t* __restrict n1 = n[1];
    const uint16_t* __restrict n2 = n[2];
    const uint16_t* __restrict n3 = n[3];
    const uint16_t* __restrict n4 = n[4];
    const uint16_t* __restrict n5 = n[5];
    const uint16_t* __restrict n6 = n[6];
    const uint16_t* __restrict n7 = n[7];
    const uint16_t* __restrict n8 = n[8];
    const float* __restrict g0 = gain[0];
    const float* __restrict g1 = gain[1];
    const float* __restrict g2 = gain[2];
    const float* __restrict g3 = gain[3];
    const float* __restrict g4 = gain[4];
    const float* __restrict g5 = gain[5];
    const float* __restrict g6 = gain[6];
    const float* __restrict g7 = gain[7];
    const float* __restrict g8 = gain[8];
    for (int x = x0; x < x1; ++x) {
        const int32_t l = lo[x], h = hi[x];
        const int32_t mean = m[x], v = n4[x];
        auto value = [&](int32_t neighbour, float g) { return BlockValue(neighbour, mean, g, v, l, h); };
        int32_t t00, t02, t20, t22;
        if constexpr (CornersFromSource) {
            t00 = corners[x];
            t02 = corners[kRebuildChunk + x];
            t20 = corners[2 * kRebuildChunk + x];
            t22 = corners[3 * kRebuildChunk + x];
        } else {
            t00 = o0[3 * x];
            t02 = o0[3 * x + 2];
            t20 = o2[3 * x];
            t22 = o2[3 * x + 2];
        }
        // lo <= hi, so holding to the range is a max, then a min.
        const int32_t c00 = std::min(std::max(t00, l), h);
        const int32_t c02 = std::min(std::max(t02, l), h);
        const int32_t c20 = std::min(std::max(t20, l), h);
        const int32_t c22 = std::min(std::max(t22, l), h);
        const bool k00 = EdgeDiagonal(above[x - 1]) == 1;
        const bool k02 = EdgeDiagonal(above[x]) == 3;
        const bool k20 = EdgeDiagonal(here[x - 1]) == 3;
        const bool k22 = EdgeDiagonal(here[x]) == 1;
        const int32_t v00 = value(n0[x], g0[x]), v02 = value(n2[x], g2[x]);
        const int32_t v20 = value(n6[x], g6[x]), v22 = value(n8[x], g8[x]);
        o0[3 * x] = static_cast<uint16_t>(k00 ? c00 : v00);
        o0[3 * x + 1] = static_cast<uint16_t>(value(n1[x], g1[x]));
        o0[3 * x + 2] = static_cast<uint16_t>(k02 ? c02 : v02);
        o1[3 * x] = static_cast<uint16_t>(value(n3[x], g3[x]));
        o1[3 * x + 1] = static_cast<uint16_t>(value(v, g4[x]));
        o1[3 * x + 2] = static_cast<uint16_t>(value(n5[x], g5[x]));
        o2[3 * x] = static_cast<uint16_t>(k20 ? c20 : v20);
        o2[3 * x + 1] = static_cast<uint16_t>(value(n7[x], g7[x]));
        o2[3 * x + 2] = static_cast<uint16_t>(k22 ? c22 : v22);
    }
}

// Rebuilds the blocks of source row y (2 .. h - 3) from the updated source: per neighbour a row of
// gains, then the nine values of each block, made as they are placed. Ratio and mean rows
// y - 1 .. y + 1 must be ready. Kept corners are tripled from cornersFrom, or read from the tripled
// rows when it is null. The row goes a chunk of kRebuildChunk blocks at a time, every pass over the
// chunk before the next chunk: the chunk's nine rows of gains (18 KB) are read back from the first
// cache level, where a whole row's (216 KB) went out to the second and came back.
DV_X3_CLONES void RebuildBlockRow(const PixelBuffer* updated, const PixelBuffer* classMap, int y, RebuildRows& rows,
                                  const PixelBuffer* cornersFrom, const TripledRows& t)
{
    const int w = rows.w;
    static constexpr int kNeighbours[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
    const uint16_t* sRow[3] = {Plane16Row(updated, y - 1), Plane16Row(updated, y), Plane16Row(updated, y + 1)};
    const float* rRow[3] = {rows.Ratio(y - 1), rows.Ratio(y), rows.Ratio(y + 1)};
    const uint16_t* mRow[3] = {rows.Mean(y - 1), rows.Mean(y), rows.Mean(y + 1)};
    const uint16_t* above = Plane16Row(classMap, y - 1);
    const uint16_t* here = Plane16Row(classMap, y);
    const uint16_t* corners[3] = {nullptr, nullptr, nullptr};
    if (cornersFrom)
        for (int i = 0; i < 3; ++i)
            corners[i] = Plane16Row(cornersFrom, y - 1 + i);
    uint16_t* out[3] = {t.Row(3 * y), t.Row(3 * y + 1), t.Row(3 * y + 2)};
    // Per position of the block its gains (neighbour k sits at position k, or k + 1 past the centre).
    float* gain[9];
    for (int k = 0; k < 9; ++k)
        gain[k] = rows.gains.data() + static_cast<size_t>(k) * kRebuildChunk;
    // The 3 x 3 range of the chunk's pixels (the block centre is the updated source pixel), from the
    // low and high of the three rows at the columns one either side of the chunk.
    int32_t* lo = rows.range.data();
    int32_t* hi = lo + kRebuildChunk;
    int32_t* lows = hi + kRebuildChunk;
    int32_t* highs = lows + kRebuildChunk + 2;
    int32_t* cornerRows = highs + kRebuildChunk + 2;
    for (int x0 = 2; x0 < w - 2; x0 += kRebuildChunk) {
        // Every pointer below is moved to the chunk's first column, which then is column 0.
        const int n = std::min(kRebuildChunk, w - 2 - x0);
        for (int k = 0; k < 8; ++k) {
            const int i = kNeighbours[k][0] + 1;
            const int j = kNeighbours[k][1] + x0;
            GainRow(rRow[1] + x0, rRow[i] + j, sRow[1] + x0, sRow[i] + j, mRow[1] + x0, mRow[i] + j, 0, n,
                    gain[k < 4 ? k : k + 1]);
        }
        for (int x = 0; x < n + 2; ++x) {
            const int a = sRow[0][x0 - 1 + x], b = sRow[1][x0 - 1 + x], c = sRow[2][x0 - 1 + x];
            lows[x] = std::min(a, std::min(b, c));
            highs[x] = std::max(a, std::max(b, c));
        }
        for (int x = 0; x < n; ++x) {
            lo[x] = std::min(lows[x], std::min(lows[x + 1], lows[x + 2]));
            hi[x] = std::max(highs[x], std::max(highs[x + 1], highs[x + 2]));
        }
        // The centre's gain: the mean of the left, upper, right and lower neighbours' gains.
        QuarterOfFour(gain[3], gain[1], gain[5], gain[7], 0, n, gain[4]);
        // Per position of the block its neighbour, the pixel itself at the centre.
        const uint16_t* neighbours[9];
        for (int k = 0; k < 9; ++k)
            neighbours[k] = sRow[k / 3] + (k % 3 - 1) + x0;
        const float* gains[9];
        for (int k = 0; k < 9; ++k)
            gains[k] = gain[k];
        const size_t at = 3 * static_cast<size_t>(x0);
        if (cornersFrom) {
            CornerRows(corners[0] + x0, corners[1] + x0, corners[2] + x0, n, cornerRows);
            PlaceBlockRow<true>(neighbours, gains, mRow[1] + x0, lo, hi, above + x0, here + x0, cornerRows, 0, n,
                                out[0] + at, out[1] + at, out[2] + at);
        } else {
            PlaceBlockRow<false>(neighbours, gains, mRow[1] + x0, lo, hi, above + x0, here + x0, nullptr, 0, n,
                                 out[0] + at, out[1] + at, out[2] + at);
        }
    }
}

// GCC 12 takes the placeholder halves inside its own 512-bit intrinsics for unset values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
DV_WIDE512_INLINE __m512i WideHalf(__m512i p, __m512i q)
{
    return _mm512_add_epi16(_mm512_and_si512(p, q), _mm512_srli_epi16(_mm512_xor_si512(p, q), 1));
}

// Re-interpolates the junctions of four blocks of cell row y (1 .. h - 3) along the cell's
// orientation: with a falling diagonal (1) or a rising one (3), the two junction pixels the
// diagonal separates from the centre become means of their neighbours across it (orientation 0:
// across the cell; 1: the same, mirrored; 2: along the row; 3: along the column). Every pixel read
// is either no junction pixel or one of this cell's that the move leaves alone, so every mean is
// of values as they were, and cells may go in any order once the blocks of rows y and y + 1 are
// rebuilt.
//
// Cell x reads rows 3y + 1 .. 3y + 4 (r0 .. r3 below) at columns 3x + 1 .. 3x + 4 and writes its
// junction pixels, columns 3x + 2 and 3x + 3 of the middle two rows; it writes column 3x + 1 of
// those rows back as it was (after the cell before has read it), so that the stores are whole
// groups of three and the loop runs in vectors.
DV_X3_CLONES void JunctionCells(const uint16_t* __restrict cls, int x0, int x1, const uint16_t* __restrict r0,
                                uint16_t* __restrict r1, uint16_t* __restrict r2, const uint16_t* __restrict r3)
{
    for (int x = x0; x < x1; ++x) {
        const size_t o = 3 * static_cast<size_t>(x);
        // Orientation * 4 + diagonal: 1 and 7 across the cell, 9 and 11 along the row, 13 and 15
        // along the column, falling (1) or rising (3); the rest leave the cell alone.
        const uint32_t c = (cls[x] >> 8) & 0x0f;
        const uint32_t a02 = r0[o + 2], a03 = r0[o + 3];
        const uint32_t a11 = r1[o + 1], a12 = r1[o + 2], a13 = r1[o + 3], a14 = r1[o + 4];
        const uint32_t a21 = r2[o + 1], a22 = r2[o + 2], a23 = r2[o + 3], a24 = r2[o + 4];
        const uint32_t a32 = r3[o + 2], a33 = r3[o + 3];
        // Every candidate mean first (halves of sums of non-negative values), then the choice.
        const uint32_t acrossF12 = (a03 + a21) >> 1, acrossF23 = (a32 + a14) >> 1;
        const uint32_t acrossR13 = (a24 + a02) >> 1, acrossR22 = (a33 + a11) >> 1;
        const uint32_t rowF12 = (a11 + a13) >> 1, rowF23 = (a24 + a22) >> 1;
        const uint32_t rowR13 = (a14 + a12) >> 1, rowR22 = (a21 + a23) >> 1;
        const uint32_t columnF12 = (a02 + a22) >> 1, columnF23 = (a33 + a13) >> 1;
        const uint32_t columnR13 = (a03 + a23) >> 1, columnR22 = (a32 + a12) >> 1;
        const uint32_t p12 = c == 1 ? acrossF12 : (c == 9 ? rowF12 : (c == 13 ? columnF12 : a12));
        const uint32_t p23 = c == 1 ? acrossF23 : (c == 9 ? rowF23 : (c == 13 ? columnF23 : a23));
        const uint32_t p13 = c == 7 ? acrossR13 : (c == 11 ? rowR13 : (c == 15 ? columnR13 : a13));
        const uint32_t p22 = c == 7 ? acrossR22 : (c == 11 ? rowR22 : (c == 15 ? columnR22 : a22));
        r1[o + 1] = static_cast<uint16_t>(a11);
        r1[o + 2] = static_cast<uint16_t>(p12);
        r1[o + 3] = static_cast<uint16_t>(p13);
        r2[o + 1] = static_cast<uint16_t>(a21);
        r2[o + 2] = static_cast<uint16_t>(p22);
        r2[o + 3] = static_cast<uint16_t>(p23);
    }
}

// The junctions of cells [1, w - 2) in 512-bit registers where the processor has them, along the
// rows instead of a cell at a time: every mean JunctionCells chooses from is, at the junction pixel
// in column i, a half of a sum of the same shape, (up[i - 1], down[i + 1]) or (up[i + 1], down[i - 1])
// across the cell, (row[i - 1], row[i + 1]) along the row and (up[i], down[i]) along the column,
// with up and down the rows above and below. So 32 columns at a time make the three candidates
// and keep the one the cell's code asks for at each of its two junction pixels; the cell's first
// column, and every column whose cell asks for nothing, keeps its value. A group of 96 columns is
// 32 whole cells. Every value chosen is read from a pixel no cell changes (see JunctionCells), so
// the groups and the two rows may go in any order.
constexpr int kJunctionGroup = 96;

// Column j of vector v of a group lies in cell (32 v + j) / 3, where (32 v + j) % 3 is its place:
// 0 the cell's first column, 1 and 2 its junction pixels.
constexpr std::array<uint16_t, 96> kJunctionCell = [] {
    std::array<uint16_t, 96> cells{};
    for (int i = 0; i < 96; ++i)
        cells[i] = static_cast<uint16_t>(i / 3);
    return cells;
}();

constexpr __mmask32 JunctionPlaces(int v, int place)
{
    __mmask32 m = 0;
    for (int j = 0; j < 32; ++j)
        if ((32 * v + j) % 3 == place)
            m |= __mmask32{1} << j;
    return m;
}

// The codes (orientation * 4 + diagonal) that move a pixel across, along the row and along the
// column: of the upper junction row, places 1 and 2 (12 and 13 of JunctionCells); of the lower,
// 22 and 23. A cell's first column never moves.
struct JunctionCodes {
    uint16_t across, row, column;
};
constexpr JunctionCodes kJunctionMoves[2][3] = {{{0xffff, 0xffff, 0xffff}, {1, 9, 13}, {7, 11, 15}},
                                                {{0xffff, 0xffff, 0xffff}, {7, 11, 15}, {1, 9, 13}}};

constexpr std::array<uint16_t, 2 * 3 * 96> kJunctionExpected = [] {
    std::array<uint16_t, 2 * 3 * 96> codes{};
    for (int half = 0; half < 2; ++half)
        for (int i = 0; i < 96; ++i) {
            const JunctionCodes& c = kJunctionMoves[half][i % 3];
            codes[(half * 3 + 0) * 96 + i] = c.across;
            codes[(half * 3 + 1) * 96 + i] = c.row;
            codes[(half * 3 + 2) * 96 + i] = c.column;
        }
    return codes;
}();

DV_WIDE512_INLINE __mmask32 WideLanes(int count)
{
    return count >= 32 ? ~__mmask32{0} : static_cast<__mmask32>((1u << count) - 1);
}

// 32 values of a row from `at`, as far as the row of `length` goes (the rest 0).
DV_WIDE512_INLINE __m512i WideRowAt(const uint16_t* row, int at, int length)
{
    if (length - at >= 32)
        return _mm512_loadu_si512(row + at);
    return length > at ? _mm512_maskz_loadu_epi16(WideLanes(length - at), row + at) : _mm512_setzero_si512();
}

// One junction row's 32 columns from the rows above (u), at (s) and below (d), each as its values at
// the columns one to the left, the columns themselves and one to the right; `half` 0 the upper
// junction row, 1 the lower. Across, the upper row's first junction pixel takes (up[i + 1],
// down[i - 1]) and its second (up[i - 1], down[i + 1]); the lower row's the other way round.
DV_WIDE512_INLINE __m512i WideJunctions(const __m512i* u, const __m512i* s, const __m512i* d, __m512i code, int half,
                                        int v)
{
    constexpr __mmask32 places1[3] = {JunctionPlaces(0, 1), JunctionPlaces(1, 1), JunctionPlaces(2, 1)};
    // Places whose across mean is (up[i + 1], down[i - 1]).
    const __mmask32 rising = half == 0 ? places1[v] : static_cast<__mmask32>(~places1[v]);
    const __m512i across = _mm512_mask_blend_epi16(rising, WideHalf(u[0], d[2]), WideHalf(u[2], d[0]));
    const uint16_t* expected = kJunctionExpected.data() + static_cast<size_t>(half) * 3 * 96 + 32 * v;
    __m512i value = s[1];
    value = _mm512_mask_mov_epi16(value, _mm512_cmpeq_epi16_mask(code, _mm512_loadu_si512(expected)), across);
    value = _mm512_mask_mov_epi16(value, _mm512_cmpeq_epi16_mask(code, _mm512_loadu_si512(expected + 96)),
                                  WideHalf(s[0], s[2]));
    value = _mm512_mask_mov_epi16(value, _mm512_cmpeq_epi16_mask(code, _mm512_loadu_si512(expected + 192)),
                                  WideHalf(u[1], d[1]));
    return value;
}

// Rows 3y + 1 .. 3y + 4 of cell row y are r0 .. r3, as for JunctionCells; w >= 4. Each row's values
// are read once, 32 columns ahead of the columns worked on, and the columns either side come from
// the registers: a read of columns just written would wait for the store.
DV_WIDE512_TARGET void JunctionRowWide(const uint16_t* cls, int w, const uint16_t* r0, uint16_t* r1, uint16_t* r2,
                                       const uint16_t* r3)
{
    const int length = 3 * w;
    const int end = 3 * (w - 2) + 1;  // past the last junction pixel of cell w - 3
    const uint16_t* rows[4] = {r0, r1, r2, r3};
    alignas(64) uint16_t leftIndex[32], rightIndex[32];
    for (int j = 0; j < 32; ++j) {
        leftIndex[j] = static_cast<uint16_t>(j == 0 ? 31 : 32 + j - 1);
        rightIndex[j] = static_cast<uint16_t>(j + 1);
    }
    const __m512i toLeft = _mm512_load_si512(leftIndex);
    const __m512i toRight = _mm512_load_si512(rightIndex);
    // Per row the 32 columns before the ones worked on (only the last is read: column 3), and those.
    __m512i before[4], here[4];
    for (int k = 0; k < 4; ++k) {
        before[k] = _mm512_set1_epi16(static_cast<short>(rows[k][3]));
        here[k] = WideRowAt(rows[k], 4, length);
    }
    for (int cell = 1, i0 = 4; cell < w - 2; cell += 32, i0 += kJunctionGroup) {
        const __m512i cells = w - 2 - cell >= 32 ? _mm512_loadu_si512(cls + cell)
                                                 : _mm512_maskz_loadu_epi16(WideLanes(w - 2 - cell), cls + cell);
        const __m512i codes = _mm512_and_si512(_mm512_srli_epi16(cells, 8), _mm512_set1_epi16(0x0f));
        for (int v = 0; v < 3 && i0 + 32 * v < end; ++v) {
            const int i = i0 + 32 * v;
            const __m512i code = _mm512_permutexvar_epi16(_mm512_loadu_si512(kJunctionCell.data() + 32 * v), codes);
            __m512i columns[4][3];
            for (int k = 0; k < 4; ++k) {
                const __m512i next = WideRowAt(rows[k], i + 32, length);
                columns[k][0] = _mm512_permutex2var_epi16(before[k], toLeft, here[k]);
                columns[k][1] = here[k];
                columns[k][2] = _mm512_permutex2var_epi16(here[k], toRight, next);
                before[k] = here[k];
                here[k] = next;
            }
            const __m512i upper = WideJunctions(columns[0], columns[1], columns[2], code, 0, v);
            const __m512i lower = WideJunctions(columns[1], columns[2], columns[3], code, 1, v);
            if (end - i >= 32) {
                _mm512_storeu_si512(r1 + i, upper);
                _mm512_storeu_si512(r2 + i, lower);
            } else {
                _mm512_mask_storeu_epi16(r1 + i, WideLanes(end - i), upper);
                _mm512_mask_storeu_epi16(r2 + i, WideLanes(end - i), lower);
            }
        }
    }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void JunctionRow(const PixelBuffer* classMap, int w, int y, const TripledRows& t)
{
    if (w >= 4 && HasWide512())
        JunctionRowWide(Plane16Row(classMap, y), w, t.Row(3 * y + 1), t.Row(3 * y + 2), t.Row(3 * y + 3),
                        t.Row(3 * y + 4));
    else
        JunctionCells(Plane16Row(classMap, y), 1, w - 2, t.Row(3 * y + 1), t.Row(3 * y + 2), t.Row(3 * y + 3),
                      t.Row(3 * y + 4));
}

constexpr int KindOf(const SmoothSample& s, const SmoothSample& same)
{
    return s.kind >= 3 ? same.kind : s.kind;
}

// The directions fall into three sets of sample kinds (a, b, c, e): all single; q, q, h, h; and
// h, h, single, single.
constexpr int KindSet(int d)
{
    const SmoothDirection& sd = kSmooth[d];
    const int kinds[4] = {sd.a.kind, sd.b.kind, KindOf(sd.c, sd.b), KindOf(sd.e, sd.a)};
    if (kinds[0] == 0 && kinds[1] == 0 && kinds[2] == 0 && kinds[3] == 0)
        return 0;
    if (kinds[0] == 1 && kinds[1] == 1 && kinds[2] == 2 && kinds[3] == 2)
        return 1;
    if (kinds[0] == 2 && kinds[1] == 2 && kinds[2] == 0 && kinds[3] == 0)
        return 2;
    return -1;
}

constexpr bool EveryDirectionHasAKindSet()
{
    for (int d = 0; d < 16; ++d)
        if (KindSet(d) < 0)
            return false;
    return true;
}
static_assert(EveryDirectionHasAKindSet());

constexpr std::array<uint8_t, 16> kKindSets = [] {
    std::array<uint8_t, 16> sets{};
    for (int d = 0; d < 16; ++d)
        sets[d] = static_cast<uint8_t>(KindSet(d));
    return sets;
}();

// The smoothing reads whole pixels: the three colour rows and the tripled alpha of a final output
// row interleaved as B, G, R, A per column (a row of Bgra16Pixel), so one copy of four columns
// takes a sample of all three channels and the result is stored as it is computed. A ring of
// kPixelRingRows such rows holds the five the smoothing reads and the two made ahead of them.
static_assert(std::endian::native == std::endian::little);
constexpr int kPixelRingRows = 8;

struct PixelRows {
    uint16_t* base;
    size_t stride;  // 4 w3
    uint16_t* Row(int r) const { return base + static_cast<size_t>(r & (kPixelRingRows - 1)) * stride; }
};

DV_X3_CLONES void InterleaveRow(const uint16_t* __restrict b, const uint16_t* __restrict g,
                                const uint16_t* __restrict r, const uint16_t* __restrict a, int n,
                                uint16_t* __restrict out)
{
    for (int x = 0; x < n; ++x) {
        const uint64_t v = uint64_t{b[x]} | uint64_t{g[x]} << 16 | uint64_t{r[x]} << 32 | uint64_t{a[x]} << 48;
        std::memcpy(out + 4 * static_cast<size_t>(x), &v, sizeof v);
    }
}

// Whole blocks [firstBlock, endBlock) of one output row, a chunk of blocks at a time. The samples
// of a block's three columns lie at the same offsets from each column, so each sample's four whole
// pixels from the block's first column on are made into a staging row (the fourth is the next
// block's first column, which the next block overwrites; blocks end four columns before the row
// does). A sample is made as the block's direction weighs it, with halving means that stay in 16
// bits: with h(P, Q) = floor((P + Q) / 2), a single sample (Q = P) is h(P, Q), an h sample too, and
// a q sample (3P + Q) >> 2 is h(P, h(P, Q)) (when P + Q is odd, 3P + Q is too, and its quarter
// floors the same without the half dropped). The clamping and averaging then run across the
// chunk's values in plain loops the compiler vectorises; the alpha values pass through. The
// quarter (a + 2 tv + b) >> 2 is h(h(a, b), tv) in the same way; the sixth needs 32 bits.
constexpr int kSmoothChunkBlocks = 64;
constexpr int kSmoothChunk = 3 * kSmoothChunkBlocks;
constexpr int kSmoothLanes = 4 * kSmoothChunk;

// What each value of a chunk is: 0 a colour value off a block's middle column, 1 one on it, 2 alpha.
constexpr std::array<uint8_t, kSmoothLanes> kSmoothLaneRoles = [] {
    std::array<uint8_t, kSmoothLanes> roles{};
    for (int i = 0; i < kSmoothLanes; ++i)
        roles[i] = static_cast<uint8_t>(i % 4 == 3 ? 2 : ((i / 4) % 3 == 1 ? 1 : 0));
    return roles;
}();

inline uint16_t HalfSum(uint16_t p, uint16_t q)
{
    return static_cast<uint16_t>((p & q) + ((p ^ q) >> 1));
}

// Sixteen values of one sample from k: h(P, Q), or h(P, h(P, Q)) where quarterMask is all ones. The
// values are one vector of the compiler's, which a loop over them does not always become.
typedef uint16_t SampleLanes __attribute__((vector_size(16 * sizeof(uint16_t))));

[[gnu::always_inline]] inline void StageSample(const uint16_t* k, const ResolvedSample& s, uint16_t quarterMask,
                                               uint16_t* out)
{
    SampleLanes p, q;
    std::memcpy(&p, k + s.p, sizeof p);
    std::memcpy(&q, k + s.q, sizeof q);
    const SampleLanes half = (p & q) + ((p ^ q) >> 1);
    const SampleLanes quarter = (p & half) + ((p ^ half) >> 1);
    const SampleLanes value = (quarter & quarterMask) | (half & static_cast<uint16_t>(~quarterMask));
    std::memcpy(out, &value, sizeof value);
}

template <bool MiddleRow>
[[gnu::always_inline]] inline void SmoothBlocks(const uint16_t* mid, const ResolvedDirection* directions,
                                                const uint16_t* cls, int firstBlock, int endBlock, uint16_t* out)
{
    // Samples a, b (and c, e off the middle row), with one spare pixel.
    constexpr int kSamples = MiddleRow ? 2 : 4;
    uint16_t stage[kSamples][kSmoothLanes + 4];
    const uint8_t* roles = kSmoothLaneRoles.data();
    for (int b0 = firstBlock; b0 < endBlock; b0 += kSmoothChunkBlocks) {
        const int blocks = std::min(kSmoothChunkBlocks, endBlock - b0);
        const int n = 12 * blocks;
        const size_t at = 12 * static_cast<size_t>(b0);
        for (int i = 0; i < blocks; ++i) {
            const int d = EdgeDirection(cls[b0 + i]);
            const ResolvedDirection& rd = directions[d];
            // Kind sets: 0 all single; 1 q, q, h, h; 2 h, h, single, single. Only a and b of set 1
            // are q samples.
            const uint16_t quarterMask = kKindSets[d] == 1 ? 0xffff : 0;
            const uint16_t* k = mid + at + 12 * static_cast<size_t>(i);
            StageSample(k, rd.s[0], quarterMask, &stage[0][12 * i]);
            StageSample(k, rd.s[1], quarterMask, &stage[1][12 * i]);
            if constexpr (!MiddleRow) {
                StageSample(k, rd.s[2], 0, &stage[2][12 * i]);
                StageSample(k, rd.s[3], 0, &stage[3][12 * i]);
            }
        }
        const uint16_t* v = mid + at;
        uint16_t* o = out + at;
        for (int i = 0; i < n; ++i) {
            const uint16_t a = stage[0][i];
            const uint16_t b = stage[1][i];
            const uint16_t lo = a < b ? a : b;
            const uint16_t hi = a < b ? b : a;
            const uint16_t p = v[i];
            const uint16_t tv = p < lo ? lo : (p > hi ? hi : p);
            const uint16_t quarter = HalfSum(HalfSum(a, b), tv);
            const uint32_t role = roles[i];
            uint16_t value;
            if constexpr (MiddleRow) {
                value = quarter;
            } else {
                const uint32_t sum = 2u * tv + a + b + stage[2][i] + stage[3][i];
                const uint16_t sixth = static_cast<uint16_t>(sum / 6u);
                value = role == 1 ? quarter : sixth;
            }
            o[i] = role == 2 ? p : value;
        }
    }
}

// The same smoothing of whole blocks in 512-bit registers, two blocks in one: a sample's values of
// a block are 16 from the block's first column on (as StageSample reads them), the first block's in
// the register's low half and the second's in its high half, and every value is made in the
// registers, with no staging row. The sixth takes the 12 values off the blocks' middle columns into
// 32-bit lanes; its quotient is the sum times the float nearest 1/6, truncated, which is the integer
// quotient for every sum the smoothing makes (see SixthIsExact).
constexpr float kSmoothSixth = 1.0f / 6.0f;

// The largest sum is 6 x 65535. The checks go in ranges so that no one evaluation runs long.
constexpr bool SixthIsExact(uint32_t from, uint32_t to)
{
    for (uint32_t sum = from; sum < to; ++sum)
        if (static_cast<uint32_t>(static_cast<float>(sum) * kSmoothSixth) != sum / 6u)
            return false;
    return true;
}
static_assert(SixthIsExact(0, 32768) && SixthIsExact(32768, 65536) && SixthIsExact(65536, 98304));
static_assert(SixthIsExact(98304, 131072) && SixthIsExact(131072, 163840) && SixthIsExact(163840, 196608));
static_assert(SixthIsExact(196608, 229376) && SixthIsExact(229376, 262144) && SixthIsExact(262144, 294912));
static_assert(SixthIsExact(294912, 327680) && SixthIsExact(327680, 360448) && SixthIsExact(360448, 6 * 65535 + 1));

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// Two blocks' values lie in lanes 0 .. 11 and 16 .. 27: the alpha values, and the colour values off
// the blocks' middle columns (in lane order).
constexpr __mmask32 kAlphaLanes = 0x08880888;
constexpr uint16_t kOffMiddle[12] = {0, 1, 2, 8, 9, 10, 16, 17, 18, 24, 25, 26};
constexpr __mmask32 kOffMiddleLanes = 0x07070707;

DV_WIDE512_INLINE __m512i WidePair(const uint16_t* first, const uint16_t* second)
{
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second));
    return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}

// One sample of both blocks: h(P, Q), or h(P, h(P, Q)) in the lanes of `quarter`.
DV_WIDE512_INLINE __m512i WideSample(const uint16_t* k0, const uint16_t* k1, const ResolvedSample& first,
                                     const ResolvedSample& second, __mmask32 quarter)
{
    const __m512i p = WidePair(k0 + first.p, k1 + second.p);
    const __m512i q = WidePair(k0 + first.q, k1 + second.q);
    const __m512i half = WideHalf(p, q);
    return quarter ? _mm512_mask_blend_epi16(quarter, half, WideHalf(p, half)) : half;
}

// The values off the middle columns in 32-bit lanes.
DV_WIDE512_INLINE __m512i OffMiddleWide(__m512i toWide, __m512i x)
{
    return _mm512_maskz_permutexvar_epi16(0x55555555, toWide, x);
}

// The second block's values are moved down to follow the first's and the register's 32 go to the
// row at once: like the values read, the values written reach past the blocks, by at most two
// pixels (blocks end four columns before the row does), which the caller writes afterwards.
template <bool MiddleRow>
DV_WIDE512_TARGET void SmoothBlocksWide(const uint16_t* mid, const ResolvedDirection* directions, const uint16_t* cls,
                                        int firstBlock, int endBlock, uint16_t* out)
{
    // 32-bit lane j takes 16-bit lane kOffMiddle[j], and back; then lanes 16 .. 27 move to 12 .. 23.
    alignas(64) uint16_t gather[32] = {};
    alignas(64) uint16_t scatter[32] = {};
    alignas(64) uint16_t pack[32] = {};
    for (int j = 0; j < 12; ++j) {
        gather[2 * j] = kOffMiddle[j];
        scatter[kOffMiddle[j]] = static_cast<uint16_t>(2 * j);
    }
    for (int j = 0; j < 32; ++j)
        pack[j] = static_cast<uint16_t>(j < 12 ? j : (j < 24 ? j + 4 : 0));
    const __m512i toWide = _mm512_load_si512(gather);
    const __m512i fromWide = _mm512_load_si512(scatter);
    const __m512i packed = _mm512_load_si512(pack);
    const __m512 sixth = _mm512_set1_ps(kSmoothSixth);
    for (int b = firstBlock; b < endBlock; b += 2) {
        // A lone last block is worked as the first of a pair with itself.
        const bool pair = b + 1 < endBlock;
        const int d0 = EdgeDirection(cls[b]);
        const int d1 = pair ? EdgeDirection(cls[b + 1]) : d0;
        const ResolvedDirection& r0 = directions[d0];
        const ResolvedDirection& r1 = directions[d1];
        // Only a and b of kind set 1 are q samples.
        const __mmask32 quarter = (kKindSets[d0] == 1 ? 0x0fffu : 0u) | (kKindSets[d1] == 1 ? 0x0fff0000u : 0u);
        const uint16_t* k = mid + 12 * static_cast<size_t>(b);
        const uint16_t* k1 = pair ? k + 12 : k;
        uint16_t* o = out + 12 * static_cast<size_t>(b);
        const __m512i a = WideSample(k, k1, r0.s[0], r1.s[0], quarter);
        const __m512i bs = WideSample(k, k1, r0.s[1], r1.s[1], quarter);
        const __m512i v = WidePair(k, k1);
        const __m512i tv = _mm512_min_epu16(_mm512_max_epu16(v, _mm512_min_epu16(a, bs)), _mm512_max_epu16(a, bs));
        __m512i value = WideHalf(WideHalf(a, bs), tv);
        if constexpr (!MiddleRow) {
            const __m512i c = WideSample(k, k1, r0.s[2], r1.s[2], 0);
            const __m512i e = WideSample(k, k1, r0.s[3], r1.s[3], 0);
            const __m512i tv32 = OffMiddleWide(toWide, tv);
            const __m512i sum = _mm512_add_epi32(
                _mm512_add_epi32(_mm512_add_epi32(tv32, tv32), OffMiddleWide(toWide, a)),
                _mm512_add_epi32(_mm512_add_epi32(OffMiddleWide(toWide, bs), OffMiddleWide(toWide, c)),
                                 OffMiddleWide(toWide, e)));
            const __m512i q = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(sum), sixth));
            value = _mm512_mask_permutexvar_epi16(value, kOffMiddleLanes, fromWide, q);
        }
        value = _mm512_mask_blend_epi16(kAlphaLanes, value, v);
        if (pair)
            _mm512_storeu_si512(o, _mm512_permutexvar_epi16(packed, value));
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm512_castsi512_si256(value));
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Output row y: the rebuilt colour rows smoothed along the edge direction of their source pixels
// (rows 4 .. h3 - 5, columns 4 .. w3 - 5; the rest as they are) with the tripled alpha. rows gives
// the interleaved rows y - 2 .. y + 2 (see InterleaveRow).
DV_X3_CLONES void SmoothRow(const PixelBuffer* classMap, int w3, int h3, int y, const PixelRows& rows,
                            Bgra16Pixel* out)
{
    const uint16_t* mid = rows.Row(y);
    const bool smoothed = y >= 4 && y <= h3 - 5;
    const int x0 = smoothed ? std::min(4, w3) : w3;
    const int x1 = smoothed ? std::max(x0, w3 - 4) : w3;
    // The pixels left as they are; those from x1 on after the blocks, which may write past them.
    std::memcpy(out, mid, static_cast<size_t>(x0) * sizeof(Bgra16Pixel));
    auto copyEnd = [&] {
        std::memcpy(out + x1, mid + 4 * static_cast<size_t>(x1), static_cast<size_t>(w3 - x1) * sizeof(Bgra16Pixel));
    };
    if (x0 >= x1) {
        copyEnd();
        return;
    }

    // Offsets from row y to rows y - 2 .. y + 2, then every direction's samples as element offsets.
    ptrdiff_t rowOffset[5];
    for (int dy = -2; dy <= 2; ++dy)
        rowOffset[dy + 2] = rows.Row(y + dy) - mid;
    auto resolve = [&](const SmoothSample& s) -> ResolvedSample {
        const ptrdiff_t p = rowOffset[s.p[0] + 2] + 4 * s.p[1];
        const ptrdiff_t q = rowOffset[s.q[0] + 2] + 4 * s.q[1];
        return s.kind == 0 ? ResolvedSample{p, p, 4, 0} : (s.kind == 1 ? ResolvedSample{p, q, 3, 1} : ResolvedSample{p, q, 2, 2});
    };
    ResolvedDirection directions[16];
    for (int d = 0; d < 16; ++d) {
        const SmoothDirection& sd = kSmooth[d];
        const ResolvedSample a = resolve(sd.a);
        const ResolvedSample b = resolve(sd.b);
        directions[d] = {{a, b, sd.c.kind == 3 ? b : resolve(sd.c), sd.e.kind == 4 ? a : resolve(sd.e)}};
    }
    const uint16_t* cls = Plane16Row(classMap, y / 3);
    const bool middleRow = y % 3 == 1;
    // Pixels of partial blocks one by one; whole blocks through the direction's own code.
    auto pixel = [&](int x) {
        const ResolvedDirection& d = directions[EdgeDirection(cls[x / 3])];
        const bool middle = middleRow || x % 3 == 1;
        uint16_t v3[3];
        for (int c = 0; c < 3; ++c) {
            const uint16_t* k = mid + 4 * static_cast<size_t>(x) + c;
            const int a = Take(k, d.s[0]);
            const int b = Take(k, d.s[1]);
            const int v = k[0];
            const int tv = std::clamp(v, std::min(a, b), std::max(a, b));
            v3[c] = static_cast<uint16_t>(middle ? (a + 2 * tv + b) / 4
                                                 : (2 * tv + a + b + Take(k, d.s[2]) + Take(k, d.s[3])) / 6);
        }
        out[x] = {v3[0], v3[1], v3[2], mid[4 * static_cast<size_t>(x) + 3]};
    };
    const int firstBlock = (x0 + 2) / 3;
    const int endBlock = x1 / 3;
    if (firstBlock >= endBlock) {
        for (int x = x0; x < x1; ++x)
            pixel(x);
        copyEnd();
        return;
    }
    for (int x = x0; x < 3 * firstBlock; ++x)
        pixel(x);
    uint16_t* values = reinterpret_cast<uint16_t*>(out);
    if (HasWide512()) {
        if (middleRow)
            SmoothBlocksWide<true>(mid, directions, cls, firstBlock, endBlock, values);
        else
            SmoothBlocksWide<false>(mid, directions, cls, firstBlock, endBlock, values);
    } else if (middleRow) {
        SmoothBlocks<true>(mid, directions, cls, firstBlock, endBlock, values);
    } else {
        SmoothBlocks<false>(mid, directions, cls, firstBlock, endBlock, values);
    }
    for (int x = 3 * endBlock; x < x1; ++x)
        pixel(x);
    copyEnd();
}

// Columns [x0, x1) of a boosted centre row (see BoostCentres): the 5 x 5 sums from column sums of
// the five rows r[0 .. 4], every pixel's value made and kept only where the block is a peak, so the
// loop runs in vectors. The integers are those of the pixel-by-pixel sum.
constexpr int kBoostChunk = 1024;

DV_X3_CLONES void BoostCentreColumns(const uint16_t* const* r, const uint16_t* __restrict cls, int x0, int x1,
                                     uint16_t* __restrict out)
{
    const uint16_t* __restrict r0 = r[0];
    const uint16_t* __restrict r1 = r[1];
    const uint16_t* __restrict r2 = r[2];
    const uint16_t* __restrict r3 = r[3];
    const uint16_t* __restrict r4 = r[4];
    int32_t columns[kBoostChunk + 4];
    const int n = x1 - x0;
    for (int i = 0; i < n + 4; ++i) {
        const int x = x0 - 2 + i;
        columns[i] = r0[x] + r1[x] + r2[x] + r3[x] + r4[x];
    }
    for (int i = 0; i < n; ++i) {
        const int x = x0 + i;
        const int32_t p = EdgePeak(cls[x]);
        const int32_t e = r2[x];
        const int32_t sum = columns[i] + columns[i + 1] + columns[i + 2] + columns[i + 3] + columns[i + 4];
        const int32_t a = (sum - e) / 24;
        const int32_t v = std::clamp((p * (3 * e - 2 * a) + (100 - p) * e) / 100, 0, 65535);
        out[x] = p >= 1 ? static_cast<uint16_t>(v) : out[x];
    }
}

// The block centres with peaks boosted: a peak pixel moves away from the mean of its 5 x 5
// surroundings by its peak strength in percent.
void BoostCentres(const PixelBuffer* source, const PixelBuffer* classMap, PixelBuffer* centres)
{
    const int w = source->width;
    const int h = source->height;
    for (int y = 2; y <= h - 3; ++y) {
        const uint16_t* rows[5];
        for (int i = 0; i < 5; ++i)
            rows[i] = Plane16Row(source, y - 2 + i);
        const uint16_t* cls = Plane16Row(classMap, y);
        uint16_t* out = Plane16Row(centres, y);
        for (int x0 = 2; x0 <= w - 3; x0 += kBoostChunk)
            BoostCentreColumns(rows, cls, x0, std::min(x0 + kBoostChunk, w - 2), out);
    }
}

}  // namespace

struct CX3Enlarge::Scratch {
    ScopedPixelBuffer source[3], boosted[3], alpha;
    // The planes above and the rings below lent from one block of the system's: the object's
    // owner gives it back whole when it lets the object go.
    SystemBlock memory;
    uint16_t *ringRows = nullptr, *alphaRows = nullptr, *pixelRows = nullptr;
    RebuildRows rebuild[3];
    CIterAntiBlur::ImageWork deblur;
};

void CX3Enlarge::ReleaseTriplingMemory()
{
    givenBack_ = scratch_ ? scratch_->memory.size() : 0;
    scratch_.reset();
    classifyRows_ = {};
    classifyRows16_ = {};
    classifyDirections_ = {};
}

bool CX3Enlarge::RemakeTriplingMemory(uint8_t** data, size_t* bytes)
{
    const size_t size = std::exchange(givenBack_, 0);
    if (size == 0)
        return false;
    if (!scratch_)
        scratch_.reset(new (std::nothrow) Scratch);
    if (!scratch_ || !scratch_->memory.Reserve(size))
        return false;
    *data = scratch_->memory.bytes();
    *bytes = scratch_->memory.size();
    return true;
}

CIterAntiBlur::ImageWork* CX3Enlarge::DeblurWork()
{
    if (!scratch_)
        scratch_.reset(new (std::nothrow) Scratch);
    return scratch_ ? &scratch_->deblur : nullptr;
}

bool CX3Enlarge::Start(const PixelBuffer* src)
{
    if (!src || !src->data || src->width < 1 || src->height < 1)
        return false;
    width = src->width;
    height = src->height;
    if (static_cast<int64_t>(width) * 3 > INT32_MAX || static_cast<int64_t>(height) * 3 > INT32_MAX)
        return false;
    width3 = 3 * width;
    height3 = 3 * height;
    return true;
}

namespace {

// Rows straight into a whole destination.
class WholeImageSink final : public X3RowSink {
public:
    explicit WholeImageSink(PixelBuffer* dst) : dst_(dst) {}
    Bgra16Pixel* Row(int y) override { return Bgra16Row(dst_, y); }
    void Done(int) override {}

private:
    PixelBuffer* dst_;
};

}  // namespace

bool CX3Enlarge::Enlarge(const PixelBuffer* src, PixelBuffer* dst)
{
    if (!dst || dst == src || !Start(src))
        return false;
    if (!AllocBgra16Buffer(dst, width3, height3))
        return false;
    WholeImageSink sink(dst);
    if (!SmoothInto(src, 0, height3, sink))
        return false;
    if (block.peakPasses && !SoftenPeaks(dst))
        return false;
    if (block.finalSmooth && !FinalSmooth(dst))
        return false;
    if (block.twoTonePass && !CrispenTwoTone(src, dst))
        return false;
    if (block.deblur && !Deblur(dst))
        return false;
    if (block.grain && !AddGrain(src, dst))
        return false;
    return true;
}

bool CX3Enlarge::EnlargeRows(const PixelBuffer* src, int first, int end, X3RowSink& sink)
{
    if (block.peakPasses || block.finalSmooth || block.twoTonePass || block.deblur || block.grain)
        return false;
    if (!Start(src) || first < 0 || end > height3 || first >= end)
        return false;
    return SmoothInto(src, first, end, sink);
}

bool CX3Enlarge::TripleRows(const PixelBuffer* src, int first, int end, X3RowSink& sink)
{
    if (!Start(src) || first < 0 || end > height3 || first >= end)
        return false;
    return SmoothInto(src, first, end, sink);
}

bool CX3Enlarge::SmoothInto(const PixelBuffer* src, int first, int end, X3RowSink& sink)
{
    const int w = width;
    const int h = height;
    const int w3 = width3;
    const int h3 = height3;
    // Rows before `first` are built only as far as the smoothing of row `first` reads them, and not
    // smoothed; the work stops once row end - 1 is out. The first row read, first - 2, lies in
    // source row b; it is final once the junctions of cell row b - 1 are made, which read the blocks
    // of source rows b - 1 and b, rebuilt from the ratio rows b - 2 .. b + 1. So the work starts at
    // source row b - 1 with the two ratio rows before it made first, and without the junctions of
    // cell row b - 2 (they change only rows above those read).
    const int firstPixelRow = std::max(0, first - 2);
    const int yStart = std::max(0, firstPixelRow / 3 - 1);
    // The last source row worked on is the first whose tripled rows reach row end - 1. The work on
    // source rows yStart .. yLast reads the block centres of rows yStart - 2 .. yLast + 2 (through
    // the ratio and mean rows; boosted by their class) and the class of rows yStart - 1 .. yLast, so
    // the class map is made for rows yStart - 2 .. yLast + 2 alone.
    const int yLast = std::min(h - 1, (end + 2) / 3);

    // Per colour channel: the source plane, its block centres (the source itself unless peaks are
    // boosted) and a ring of tripled rows. The tripled planes are never held whole: every source row
    // is tripled, rebuilt and its junctions re-interpolated, and each output row is smoothed and
    // written as whole pixels as soon as the rows it reads are final.
    if (!scratch_)
        scratch_.reset(new (std::nothrow) Scratch);
    if (!scratch_)
        return false;
    ScopedPixelBuffer(&source)[3] = scratch_->source;
    ScopedPixelBuffer(&boosted)[3] = scratch_->boosted;
    ScopedPixelBuffer& alpha = scratch_->alpha;
    // Seven planes of the source's size (the channels, alpha and the boosted centres), lent at
    // their sizes so that the extraction and the boosting keep them, then the three rings.
    const int64_t planeBytes = PixelBufferBytes(w, h, sizeof(uint16_t));
    if (planeBytes < 0)
        return false;
    const size_t plane = SystemBlock::Aligned(static_cast<size_t>(planeBytes));
    const size_t ringBytes = SystemBlock::Aligned(static_cast<size_t>(3) * kRingRows * w3 * sizeof(uint16_t));
    const size_t alphaBytes = SystemBlock::Aligned(static_cast<size_t>(3) * w3 * sizeof(uint16_t));
    const size_t pixelBytes = static_cast<size_t>(4) * kPixelRingRows * w3 * sizeof(uint16_t);
    // Whole huge pages: the block's last part short of one would take small pages, some hundreds
    // of faults for every band of the last tiles, which make their scratch afresh.
    constexpr size_t kHugePage = size_t{2} << 20;
    const size_t scratchBytes = 7 * plane + ringBytes + alphaBytes + pixelBytes;
    if (!scratch_->memory.Reserve((scratchBytes + kHugePage - 1) / kHugePage * kHugePage))
        return false;
    {
        SystemBlock& memory = scratch_->memory;
        PixelBuffer* const lent[7] = {scratch_->source[0], scratch_->source[1], scratch_->source[2], scratch_->alpha,
                                      scratch_->boosted[0], scratch_->boosted[1], scratch_->boosted[2]};
        for (size_t i = 0; i < 7; ++i)
            memory.Lend(lent[i], i * plane, w, h, sizeof(uint16_t));
        scratch_->ringRows = memory.As<uint16_t>(7 * plane);
        scratch_->alphaRows = memory.As<uint16_t>(7 * plane + ringBytes);
        scratch_->pixelRows = memory.As<uint16_t>(7 * plane + ringBytes + alphaBytes);
    }
    uint16_t* const ringRows = scratch_->ringRows;
    uint16_t* const alphaRows = scratch_->alphaRows;
    uint16_t* const pixelRows = scratch_->pixelRows;
    RebuildRows(&rebuild)[3] = scratch_->rebuild;
    const PixelBuffer* centres[3];
    PixelBuffer* const planes[4] = {source[0], source[1], source[2], alpha};
    if (!ExtractChannels16(planes, src))
        return false;
    // The classification reads the colour planes just made.
    if (!ClassifyRows(src, planes, std::max(0, yStart - 2), std::min(h, yLast + 3)))
        return false;
    TripledRows rings[3];
    for (int c = 0; c < 3; ++c) {
        if (!rebuild[c].Init(w))
            return false;
        centres[c] = source[c];
        if (block.peakPasses) {
            if (!AllocPlane16Buffer(boosted[c], w, h))
                return false;
            std::memcpy(boosted[c]->data, source[c]->data, static_cast<size_t>(source[c]->byteCount));
            BoostCentres(source[c], &classMap, boosted[c]);
            centres[c] = boosted[c];
        }
        rings[c] = {ringRows + static_cast<size_t>(c) * kRingRows * w3, w3, true};
    }

    int nextOut = first;
    int nextPixelRow = firstPixelRow;
    const PixelRows pixels{pixelRows, 4 * static_cast<size_t>(w3)};
    for (int c = 0; c < 3; ++c)
        for (int r = std::max(1, yStart - 1); r <= std::min(yStart, h - 2); ++r)
            RatioAndMeanRow(source[c], centres[c], centres[c], r, rebuild[c]);
    for (int y = yStart; y < h && nextOut < end; ++y) {
        for (int c = 0; c < 3; ++c) {
            const TripledRows& t = rings[c];
            // Blocks 2 .. w - 3 of rows 2 .. h - 3 are rebuilt whole, corners included.
            const bool rebuilt = y >= 2 && y <= h - 3;
            TripleRow(source[c], y, t.Row(3 * y), t.Row(3 * y + 1), t.Row(3 * y + 2), rebuilt ? 2 : 0, rebuilt ? w - 2 : 0);
            if (block.peakPasses) {
                const uint16_t* centre = Plane16Row(centres[c], y);
                uint16_t* row = t.Row(3 * y + 1);
                for (int x = 0; x < w; ++x)
                    row[3 * x + 1] = centre[x];
            }
            if (y + 1 >= 1 && y + 1 <= h - 2)
                RatioAndMeanRow(source[c], centres[c], centres[c], y + 1, rebuild[c]);
            if (y >= 2 && y <= h - 3)
                RebuildBlockRow(centres[c], &classMap, y, rebuild[c], source[c], t);
            if (y - 1 >= std::max(1, yStart) && y - 1 <= h - 3)
                JunctionRow(&classMap, w, y - 1, t);
        }
        // Rows up to 3y + 1 are final now (the junctions of later cells start at row 3y + 2), and
        // the smoothing reads two rows ahead.
        const int ready = std::min(end, y == h - 1 ? h3 : 3 * y);
        for (; nextOut < ready; ++nextOut) {
            for (; nextPixelRow <= std::min(nextOut + 2, h3 - 1); ++nextPixelRow) {
                const int r = nextPixelRow;
                if (r % 3 == 0 || r == firstPixelRow)
                    TripleRow(alpha, r / 3, alphaRows, alphaRows + w3, alphaRows + 2 * w3);
                InterleaveRow(rings[0].Row(r), rings[1].Row(r), rings[2].Row(r),
                              alphaRows + static_cast<size_t>(r % 3) * w3, w3, pixels.Row(r));
            }
            SmoothRow(&classMap, w3, h3, nextOut, pixels, sink.Row(nextOut));
            sink.Done(nextOut);
        }
    }
    return true;
}

bool CX3Enlarge::InterpolateEdges(PixelBuffer* s, PixelBuffer* t)
{
    const int w = s->width;
    const int h = s->height;
    // The unchanged source for the ratios, the block centres as they are, and the source updated with
    // the centres (all rows but the last, all columns but the first) for everything after.
    ScopedPixelBuffer original, centres;
    RebuildRows rows;
    if (!AllocPlane16Buffer(original, w, h) || !AllocPlane16Buffer(centres, w, h) || !rows.Init(w))
        return false;
    std::memcpy(original->data, s->data, static_cast<size_t>(s->byteCount));
    for (int y = 0; y < h; ++y) {
        const uint16_t* row = Plane16Row(t, 3 * y + 1);
        uint16_t* centre = Plane16Row(centres, y);
        for (int x = 0; x < w; ++x)
            centre[x] = row[3 * x + 1];
    }
    for (int y = 0; y <= h - 2; ++y)
        for (int x = 1; x <= w - 1; ++x)
            Plane16Row(s, y)[x] = Plane16Row(centres, y)[x];
    const TripledRows whole{reinterpret_cast<uint16_t*>(t->data), t->width, false};
    for (int y = 0; y < h; ++y) {
        if (y + 1 >= 1 && y + 1 <= h - 2)
            RatioAndMeanRow(original, centres, s, y + 1, rows);
        if (y >= 2 && y <= h - 3)
            RebuildBlockRow(s, &classMap, y, rows, nullptr, whole);
        if (y - 1 >= 1 && y - 1 <= h - 3)
            JunctionRow(&classMap, w, y - 1, whole);
    }
    return true;
}
