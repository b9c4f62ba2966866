#include "core/project_block.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <zlib.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define DV_PACK_WIDE 1
#endif

#include "core/block_stream.h"
#include "core/byte_io.h"
#include "core/document.h"
#include "core/parallel_rows.h"
#include "core/text_layer.h"
#include "core/vector_clones.h"

namespace {

// Pixels packed or unpacked per stream call: large enough for the cores to share, small enough to
// stay in the caches beside the pixels.
constexpr size_t kWordBatch = 1 << 20;
constexpr int64_t kMinBandWords = 1 << 14;
// Deflate cannot expand data by more than about 1032:1; a plane that claims more bytes than its
// stream could hold is refused before it is allocated.
constexpr uint64_t kMaxInflateRatio = 1032;

bool ReadExactly(BlockStream* file, void* buffer, size_t count)
{
    return file->Read(buffer, count) == count;
}

// Swaps a finished buffer into the caller's record and frees what the record held.
void ReplaceBuffer(PixelBuffer* target, PixelBuffer* made)
{
    std::swap(*target, *made);
    FreePixelBuffer(made);
}

bool FitsBlock(const PixelBuffer* buffer)
{
    return buffer && buffer->data && buffer->width > 0 && buffer->height > 0 &&
           buffer->width <= kMaxBlockDimension && buffer->height <= kMaxBlockDimension;
}

// Inflates exactly size bytes; a stream that yields fewer or more counts as damaged.
bool InflateExactly(const std::vector<uint8_t>& stream, uint8_t* out, size_t size)
{
    uLongf produced = static_cast<uLongf>(size);
    const int result = uncompress(out, &produced, stream.data(), static_cast<uLong>(stream.size()));
    return result == Z_OK && produced == size;
}

bool CompressBytes(const uint8_t* data, size_t size, std::vector<uint8_t>* out)
{
    uLongf length = compressBound(static_cast<uLong>(size));
    try {
        out->resize(length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (compress(out->data(), &length, data, static_cast<uLong>(size)) != Z_OK)
        return false;
    out->resize(length);
    return true;
}

bool AllocVector(std::vector<uint8_t>* v, size_t size)
{
    try {
        v->resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

namespace {

// The word layout: luma step in bits 20-31, Cb + 512 in bits 10-19, Cr + 512 in bits 0-9. A word
// decodes to Y + (113.25 Cb, -22 Cb - 45.6875 Cr, 89.8125 Cr) with Y = 16 x luma step, each term
// rounded down (UnpackPixel's integer arithmetic).
constexpr uint32_t MakeWord(int32_t luma, int32_t cb, int32_t cr)
{
    return (static_cast<uint32_t>(luma) << 20) | (static_cast<uint32_t>(cb + 512) << 10) |
           static_cast<uint32_t>(cr + 512);
}

// A decoded channel may lie this far outside 0..65535 before it is clamped. Words further out are
// never written: their clamped colour is shared by neighbouring words, and a word whose colour
// does not lead back to it would change on every save and load.
constexpr int32_t kOvershoot = 40;

// Squared distance from p to the colour of one word, or -1 when the word cannot be written.
inline int64_t WordDistance(int32_t luma, int32_t cb, int32_t cr, const Bgra16Pixel& p)
{
    if (luma < 0 || luma > 4095 || cb < -512 || cb > 511 || cr < -512 || cr > 511)
        return -1;
    const int32_t y = luma * 16;
    const int32_t b = y + ((cb * 115968) >> 10);
    const int32_t g = y - ((cr * 46784 + cb * 22528) >> 10);
    const int32_t r = y + ((cr * 91968) >> 10);
    constexpr uint32_t kSpan = 65535 + 2 * kOvershoot;
    if (static_cast<uint32_t>(b + kOvershoot) > kSpan || static_cast<uint32_t>(g + kOvershoot) > kSpan ||
        static_cast<uint32_t>(r + kOvershoot) > kSpan)
        return -1;
    const int64_t db = std::clamp(b, 0, 65535) - p.b;
    const int64_t dg = std::clamp(g, 0, 65535) - p.g;
    const int64_t dr = std::clamp(r, 0, 65535) - p.r;
    return db * db + dg * dg + dr * dr;
}

bool OnColourEdge(const Bgra16Pixel& p)
{
    return p.b == 0 || p.b == 65535 || p.g == 0 || p.g == 65535 || p.r == 0 || p.r == 65535;
}

// Where decode(Y, Cb, Cr) = p has its exact solution, in steps with 16 fraction bits, in the
// coordinates (Y + 2 Cb + Cr, Cb, Cr): there the three steps of the format are nearly orthogonal,
// so the words around the solution hold the nearest one.
struct Solution {
    int64_t a, cb, cr;
};

Solution Solve(const Bgra16Pixel& p)
{
    // y = (g + 0.19426 b + 0.50871 r) / 1.70297, Cb = (b - y) / 113.25, Cr = (r - y) / 89.8125.
    const int64_t y = 38484 * int64_t{p.g} + 7476 * int64_t{p.b} + 19577 * int64_t{p.r};
    const int64_t cb = ((int64_t{p.b} << 16) - y) * 4 / 453;
    const int64_t cr = ((int64_t{p.r} << 16) - y) * 16 / 1437;
    return {(y >> 4) + 2 * cb + cr, cb, cr};
}

// The usual case: the nearest whole step along each axis. The decoded residual d tells whether a
// neighbour one step e away could be nearer (when |d.e| > |e|^2 / 2). False, for SearchWord to
// decide, when that word does not exist, decodes near a face of the cube (where a neighbour's
// colour may clamp, which the test misses) or may have a nearer neighbour.
bool QuickWord(const Bgra16Pixel& p, const Solution& s, uint32_t* word)
{
    const int32_t i = static_cast<int32_t>((s.a + 32768) >> 16);
    const int32_t j = static_cast<int32_t>((s.cb + 32768) >> 16);
    const int32_t k = static_cast<int32_t>((s.cr + 32768) >> 16);
    const int32_t luma = i - 2 * j - k;
    const int32_t y16 = luma * 16;
    const int32_t b = y16 + ((j * 115968) >> 10);
    const int32_t g = y16 - ((k * 46784 + j * 22528) >> 10);
    const int32_t r = y16 + ((k * 91968) >> 10);
    const int32_t outside = luma | (4095 - luma) | (j + 512) | (511 - j) | (k + 512) | (511 - k) | (b - 128) |
                            (g - 128) | (r - 128) | (65407 - b) | (65407 - g) | (65407 - r);
    const int32_t db = b - p.b, dg = g - p.g, dr = r - p.r;
    // Steps: luma (16, 16, 16) exactly; Cb (81.25, -54, -32) and Cr (-16, -61.7, 73.8) to within a
    // unit per channel, so the summed |d| is the margin, against the smallest |e|^2 / 2.
    const int32_t margin = std::abs(db) + std::abs(dg) + std::abs(dr) + 4;
    if (outside < 0 || std::abs(db + dg + dr) >= 24 || std::abs(81 * db - 54 * dg - 32 * dr) >= 5197 - margin ||
        std::abs(-16 * db - 62 * dg + 74 * dr) >= 4653 - margin)
        return false;
    *word = MakeWord(luma, j, k);
    return true;
}

typedef int32_t EightLanes __attribute__((vector_size(32)));
typedef int64_t EightWide __attribute__((vector_size(64)));
typedef uint64_t EightKeys __attribute__((vector_size(64)));

// The nearest of the 2 x 2 x 2 words from (a0, cb0, cr0) on, all eight at once: lane n is the word
// (a0 + n / 4, cb0 + n / 2 % 2, cr0 + n % 2) in the (Y + 2 Cb + Cr, Cb, Cr) steps. False when one
// of them decodes outside 0..65535, where clamping would hide part of its distance.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
bool NearestOfEight(const Bgra16Pixel& p, int32_t a0, int32_t cb0, int32_t cr0, uint32_t* word)
{
    const EightLanes stepA = {0, 0, 0, 0, 1, 1, 1, 1};
    const EightLanes stepCb = {0, 0, 1, 1, 0, 0, 1, 1};
    const EightLanes stepCr = {0, 1, 0, 1, 0, 1, 0, 1};
    const EightLanes cb = cb0 + stepCb;
    const EightLanes cr = cr0 + stepCr;
    const EightLanes luma = a0 + stepA - 2 * cb - cr;
    const EightLanes b = luma * 16 + ((cb * 115968) >> 10);
    const EightLanes g = luma * 16 - ((cr * 46784 + cb * 22528) >> 10);
    const EightLanes r = luma * 16 + ((cr * 91968) >> 10);
    const EightLanes outside = b | g | r | (65535 - b) | (65535 - g) | (65535 - r);
    const EightWide db = __builtin_convertvector(b - p.b, EightWide);
    const EightWide dg = __builtin_convertvector(g - p.g, EightWide);
    const EightWide dr = __builtin_convertvector(r - p.r, EightWide);
    const EightKeys distance = __builtin_convertvector(db * db + dg * dg + dr * dr, EightKeys);
    const EightKeys words = __builtin_convertvector((luma << 20) | ((cb + 512) << 10) | (cr + 512), EightKeys);
    const EightKeys keys = (distance << 32) | (words & 0xFFFFFFFFu);
    int32_t anyOutside = 0;
    uint64_t best = UINT64_MAX;
    for (int n = 0; n < 8; ++n) {
        anyOutside |= outside[n];
        best = std::min(best, keys[n]);
    }
    *word = static_cast<uint32_t>(best);
    return anyOutside >= 0;
}

// The word whose colour is nearest to p (squared distance over B, G, R; the lowest word among
// equals) among the 2 x 2 x 2 words around the solution. Pixels on a face of the cube, where the
// clamping hides part of the distance, look at a wider box; the box keeps growing until it holds
// a word that can be written.
uint32_t SearchWord(const Bgra16Pixel& p, const Solution& s)
{
    const int32_t a0 = static_cast<int32_t>(s.a >> 16);
    const int32_t cb0 = static_cast<int32_t>(s.cb >> 16);
    const int32_t cr0 = static_cast<int32_t>(s.cr >> 16);
    if (!OnColourEdge(p) && cb0 >= -512 && cb0 < 511 && cr0 >= -512 && cr0 < 511 && a0 - 2 * cb0 - cr0 >= 2 &&
        a0 - 2 * cb0 - cr0 <= 4094) {
        // Without branches while all eight words exist and decode inside 0..65535 (no clamping):
        // the same choice as the loop below makes.
        uint32_t word = 0;
        if (NearestOfEight(p, a0, cb0, cr0, &word))
            return word;
    }
    int64_t best = -1;
    uint32_t bestWord = 0;
    for (int32_t spread = OnColourEdge(p) ? 1 : 0; best < 0; spread += 2) {
        for (int32_t i = a0 - spread; i <= a0 + 1 + spread; ++i)
            for (int32_t j = cb0 - spread; j <= cb0 + 1 + spread; ++j)
                for (int32_t k = cr0 - spread; k <= cr0 + 1 + spread; ++k) {
                    const int32_t luma = i - 2 * j - k;
                    const int64_t distance = WordDistance(luma, j, k, p);
                    if (distance < 0)
                        continue;
                    const uint32_t word = MakeWord(luma, j, k);
                    if (best < 0 || distance < best || (distance == best && word < bestWord)) {
                        best = distance;
                        bestWord = word;
                    }
                }
    }
    return bestWord;
}

uint32_t SlowWord(const Bgra16Pixel& p, const Solution& s)
{
    const uint32_t word = SearchWord(p, s);
    // A colour on the cube's edge can be reached by several words; the one found from the colour
    // itself is the one every later save keeps.
    const Bgra16Pixel colour = UnpackPixel(word);
    return OnColourEdge(colour) ? SearchWord(colour, Solve(colour)) : word;
}

// QuickWord for eight pixels at a time. Solve's sums are whole numbers below 2^36, which doubles
// hold exactly. Their quotients by 453 and 1437 (below 2^26) come from a product with the rounded
// reciprocal, off by less than 2^-25; a quotient that is not whole lies at least 1/1437 from the
// next whole number. Nudged 2^-20 away from zero, the product truncates as the integer division
// does, so the words and the verdicts are QuickWord's own.
constexpr double kQuotientNudge = 1.0 / (1 << 20);
constexpr size_t kPackLanes = 8;
typedef int32_t PackLanes __attribute__((vector_size(32)));
typedef uint32_t PackUnsignedLanes __attribute__((vector_size(32)));
typedef uint64_t PackPixelLanes __attribute__((vector_size(64)));
typedef double PackWideLanes __attribute__((vector_size(64)));

struct PixelLanes {
    PackLanes b, g, r;
};

struct SolutionLanes {
    PackLanes a, cb, cr;
};

// The helpers below take and give vectors by reference: by value, their calling convention would
// depend on the clone.
__attribute__((always_inline)) inline void SplitPixels(const PackPixelLanes& v, PixelLanes* p)
{
    p->b = __builtin_convertvector(v & 0xFFFF, PackLanes);
    p->g = __builtin_convertvector((v >> 16) & 0xFFFF, PackLanes);
    p->r = __builtin_convertvector((v >> 32) & 0xFFFF, PackLanes);
}

// The pixels at pending[n..n + 8) split into lanes; a short last group (count - n < 8) repeats its
// last pixel.
__attribute__((always_inline)) inline void GatherPending(const Bgra16Pixel* pixels, const uint16_t* pending,
                                                         size_t n, size_t count, PixelLanes* p)
{
    const size_t lanes = std::min(kPackLanes, count - n);
    PackPixelLanes v;
    for (size_t l = 0; l < kPackLanes; ++l) {
        uint64_t bits;
        std::memcpy(&bits, pixels + pending[n + std::min(l, lanes - 1)], sizeof bits);
        v[l] = bits;
    }
    SplitPixels(v, p);
}

// Solve for eight pixels (see above for why the doubles give its exact whole numbers).
__attribute__((always_inline)) inline void SolveLanes(const PixelLanes& p, SolutionLanes* s)
{
    const PackWideLanes bd = __builtin_convertvector(p.b, PackWideLanes);
    const PackWideLanes gd = __builtin_convertvector(p.g, PackWideLanes);
    const PackWideLanes rd = __builtin_convertvector(p.r, PackWideLanes);
    const PackWideLanes y = 38484.0 * gd + 7476.0 * bd + 19577.0 * rd;
    const PackWideLanes cbq = (bd * 65536.0 - y) * (4.0 / 453.0);
    const PackWideLanes crq = (rd * 65536.0 - y) * (16.0 / 1437.0);
    const PackLanes cb = __builtin_convertvector(cbq + (cbq >= 0 ? kQuotientNudge : -kQuotientNudge), PackLanes);
    const PackLanes cr = __builtin_convertvector(crq + (crq >= 0 ? kQuotientNudge : -kQuotientNudge), PackLanes);
    s->a = __builtin_convertvector(y * 0.0625, PackLanes) + 2 * cb + cr;
    s->cb = cb;
    s->cr = cr;
}

__attribute__((always_inline)) inline void OnColourEdgeLanes(const PackLanes& b, const PackLanes& g, const PackLanes& r,
                                                             PackLanes* edge)
{
    *edge = (b == 0) | (b == 65535) | (g == 0) | (g == 65535) | (r == 0) | (r == 65535);
}

// Words for count pixels (a multiple of kPackLanes), little-endian into out. The indices of the
// pixels QuickWord gives up on go to refused (their words are left for later); returns how many.
// *opaque becomes false when some pixel's alpha is below 65535.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
size_t QuickWords(const Bgra16Pixel* pixels, size_t count, uint8_t* out, uint16_t* refused, bool* opaque)
{
    size_t refusedCount = 0;
    PackPixelLanes all = ~PackPixelLanes{};
    for (size_t n = 0; n < count; n += kPackLanes) {
        PackPixelLanes v;
        std::memcpy(&v, pixels + n, sizeof v);
        all &= v;
        PixelLanes p;
        SplitPixels(v, &p);
        SolutionLanes s;
        SolveLanes(p, &s);
        PackLanes edge;
        OnColourEdgeLanes(p.b, p.g, p.r, &edge);
        const PackLanes i = (s.a + 32768) >> 16;
        const PackLanes j = (s.cb + 32768) >> 16;
        const PackLanes k = (s.cr + 32768) >> 16;
        const PackLanes luma = i - 2 * j - k;
        const PackLanes y16 = luma * 16;
        const PackLanes b = y16 + ((j * 115968) >> 10);
        const PackLanes g = y16 - ((k * 46784 + j * 22528) >> 10);
        const PackLanes r = y16 + ((k * 91968) >> 10);
        const PackLanes outside = luma | (4095 - luma) | (j + 512) | (511 - j) | (k + 512) | (511 - k) | (b - 128) |
                                  (g - 128) | (r - 128) | (65407 - b) | (65407 - g) | (65407 - r);
        const PackLanes db = b - p.b, dg = g - p.g, dr = r - p.r;
        const PackLanes margin = (db < 0 ? -db : db) + (dg < 0 ? -dg : dg) + (dr < 0 ? -dr : dr) + 4;
        const PackLanes sum = db + dg + dr;
        const PackLanes alongCb = 81 * db - 54 * dg - 32 * dr;
        const PackLanes alongCr = -16 * db - 62 * dg + 74 * dr;
        const PackLanes ok = ~edge & (outside >= 0) & ((sum < 0 ? -sum : sum) < 24) &
                             ((alongCb < 0 ? -alongCb : alongCb) < 5197 - margin) &
                             ((alongCr < 0 ? -alongCr : alongCr) < 4653 - margin);
        const PackLanes word = (luma << 20) | ((j + 512) << 10) | (k + 512);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out + 4 * n, &word, sizeof word);
        } else {
            for (size_t l = 0; l < kPackLanes; ++l)
                StoreLE32(out + 4 * (n + l), static_cast<uint32_t>(word[l]));
        }
        for (size_t l = 0; l < kPackLanes; ++l) {
            refused[refusedCount] = static_cast<uint16_t>(n + l);
            refusedCount += static_cast<size_t>(ok[l] + 1);
        }
    }
    for (size_t l = 0; l < kPackLanes; ++l)
        *opaque &= (all[l] >> 48) == 0xFFFF;
    return refusedCount;
}

#ifdef DV_PACK_WIDE
// GCC 12 takes the placeholder halves inside its own 512-bit intrinsics for unset values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#define DV_PACK_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))
#define DV_PACK_WIDE_INLINE DV_PACK_WIDE_TARGET __attribute__((always_inline)) inline

namespace wide {

DV_PACK_WIDE_INLINE __m512i Set(int32_t v)
{
    return _mm512_set1_epi32(v);
}

DV_PACK_WIDE_INLINE __m512i Abs(__m512i v)
{
    return _mm512_abs_epi32(v);
}

DV_PACK_WIDE_INLINE __m512i Add(__m512i x, __m512i y)
{
    return _mm512_add_epi32(x, y);
}

DV_PACK_WIDE_INLINE __m512i Sub(__m512i x, __m512i y)
{
    return _mm512_sub_epi32(x, y);
}

DV_PACK_WIDE_INLINE __m512i Mul(__m512i x, int32_t c)
{
    return _mm512_mullo_epi32(x, _mm512_set1_epi32(c));
}

DV_PACK_WIDE_INLINE __m512i Or(__m512i x, __m512i y)
{
    return _mm512_or_si512(x, y);
}

// One of Solve's quotients for sixteen lanes, truncated as the integer division truncates:
// (numerator - y) x scale, numerator and y unsigned 32-bit.
DV_PACK_WIDE_INLINE __m512i Quotient(__m512i numerator, __m512i y, __m512d scale)
{
    const __m512d zero = _mm512_setzero_pd();
    const __m512d up = _mm512_set1_pd(kQuotientNudge);
    const __m512d down = _mm512_set1_pd(-kQuotientNudge);
    const __m512d low = _mm512_mul_pd(
        _mm512_sub_pd(_mm512_cvtepu32_pd(_mm512_castsi512_si256(numerator)), _mm512_cvtepu32_pd(_mm512_castsi512_si256(y))),
        scale);
    const __m512d high = _mm512_mul_pd(_mm512_sub_pd(_mm512_cvtepu32_pd(_mm512_extracti64x4_epi64(numerator, 1)),
                                                     _mm512_cvtepu32_pd(_mm512_extracti64x4_epi64(y, 1))),
                                       scale);
    const __m512d lowNudged =
        _mm512_add_pd(low, _mm512_mask_blend_pd(_mm512_cmp_pd_mask(low, zero, _CMP_GE_OQ), down, up));
    const __m512d highNudged =
        _mm512_add_pd(high, _mm512_mask_blend_pd(_mm512_cmp_pd_mask(high, zero, _CMP_GE_OQ), down, up));
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(lowNudged)), _mm512_cvttpd_epi32(highNudged),
                              1);
}

// Sixteen pixels from two registers of eight: blue, green and red as 32-bit lanes, and the red
// and alpha words (alpha in the high half).
struct Pixels {
    __m512i b, g, r, redAlpha;
};

DV_PACK_WIDE_INLINE void Split(__m512i v0, __m512i v1, Pixels* p)
{
    // Words 4l + c of the two registers: blue and green of all sixteen, then red and alpha.
    const __m512i pickBlueGreen = _mm512_set_epi16(61, 57, 53, 49, 45, 41, 37, 33, 29, 25, 21, 17, 13, 9, 5, 1, 60, 56,
                                                   52, 48, 44, 40, 36, 32, 28, 24, 20, 16, 12, 8, 4, 0);
    const __m512i pickRedAlpha = _mm512_set_epi16(63, 59, 55, 51, 47, 43, 39, 35, 31, 27, 23, 19, 15, 11, 7, 3, 62, 58,
                                                  54, 50, 46, 42, 38, 34, 30, 26, 22, 18, 14, 10, 6, 2);
    const __m512i bg = _mm512_permutex2var_epi16(v0, pickBlueGreen, v1);
    p->redAlpha = _mm512_permutex2var_epi16(v0, pickRedAlpha, v1);
    p->b = _mm512_cvtepu16_epi32(_mm512_castsi512_si256(bg));
    p->g = _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(bg, 1));
    p->r = _mm512_cvtepu16_epi32(_mm512_castsi512_si256(p->redAlpha));
}

DV_PACK_WIDE_INLINE __mmask16 OnEdge(__m512i b, __m512i g, __m512i r)
{
    const __m512i none = _mm512_setzero_si512(), full = Set(65535);
    return _mm512_cmpeq_epi32_mask(b, none) | _mm512_cmpeq_epi32_mask(b, full) | _mm512_cmpeq_epi32_mask(g, none) |
           _mm512_cmpeq_epi32_mask(g, full) | _mm512_cmpeq_epi32_mask(r, none) | _mm512_cmpeq_epi32_mask(r, full);
}

// Solve for sixteen pixels.
DV_PACK_WIDE_INLINE void Solve(const Pixels& p, __m512i* a, __m512i* cb, __m512i* cr)
{
    const __m512i y = Add(Add(Mul(p.g, 38484), Mul(p.b, 7476)), Mul(p.r, 19577));
    *cb = Quotient(_mm512_slli_epi32(p.b, 16), y, _mm512_set1_pd(4.0 / 453.0));
    *cr = Quotient(_mm512_slli_epi32(p.r, 16), y, _mm512_set1_pd(16.0 / 1437.0));
    *a = Add(Add(_mm512_srli_epi32(y, 4), _mm512_slli_epi32(*cb, 1)), *cr);
}

}  // namespace wide

// QuickWords for sixteen pixels at a time in 512-bit registers, where the processor has them: the
// same sums in the same order (Solve's in doubles, exact as above; its luma sum, below 2^32, in
// unsigned 32-bit lanes, where it is exact too), the verdicts as lane masks, and the refused
// indices packed by the processor. count is a multiple of 16; refused holds count entries.
DV_PACK_WIDE_TARGET
size_t QuickWordsWide(const Bgra16Pixel* pixels, size_t count, uint8_t* out, uint16_t* refused, bool* opaque)
{
    using namespace wide;
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m512i all = Set(-1);
    size_t refusedCount = 0;
    for (size_t n = 0; n < count; n += 16) {
        Pixels p;
        Split(_mm512_loadu_si512(pixels + n), _mm512_loadu_si512(pixels + n + 8), &p);
        all = _mm512_and_si512(all, p.redAlpha);
        const __mmask16 edge = OnEdge(p.b, p.g, p.r);
        __m512i a, cb, cr;
        Solve(p, &a, &cb, &cr);
        const __m512i i = _mm512_srai_epi32(Add(a, Set(32768)), 16);
        const __m512i j = _mm512_srai_epi32(Add(cb, Set(32768)), 16);
        const __m512i k = _mm512_srai_epi32(Add(cr, Set(32768)), 16);
        const __m512i luma = Sub(Sub(i, _mm512_slli_epi32(j, 1)), k);
        const __m512i y16 = _mm512_slli_epi32(luma, 4);
        const __m512i b = Add(y16, _mm512_srai_epi32(Mul(j, 115968), 10));
        const __m512i g = Sub(y16, _mm512_srai_epi32(Add(Mul(k, 46784), Mul(j, 22528)), 10));
        const __m512i r = Add(y16, _mm512_srai_epi32(Mul(k, 91968), 10));
        const __m512i outside =
            Or(Or(Or(luma, Sub(Set(4095), luma)), Or(Or(Add(j, Set(512)), Sub(Set(511), j)), Or(Add(k, Set(512)), Sub(Set(511), k)))),
               Or(Or(Or(Sub(b, Set(128)), Sub(g, Set(128))), Sub(r, Set(128))),
                  Or(Or(Sub(Set(65407), b), Sub(Set(65407), g)), Sub(Set(65407), r))));
        const __m512i db = Sub(b, p.b), dg = Sub(g, p.g), dr = Sub(r, p.r);
        const __m512i margin = Add(Add(Add(Abs(db), Abs(dg)), Abs(dr)), Set(4));
        const __m512i sum = Add(Add(db, dg), dr);
        const __m512i alongCb = Sub(Sub(Mul(db, 81), Mul(dg, 54)), Mul(dr, 32));
        const __m512i alongCr = Add(Sub(Mul(db, -16), Mul(dg, 62)), Mul(dr, 74));
        const __mmask16 ok =
            static_cast<__mmask16>(~edge & ~_mm512_movepi32_mask(outside) & _mm512_cmplt_epi32_mask(Abs(sum), Set(24)) &
                                   _mm512_cmplt_epi32_mask(Abs(alongCb), Sub(Set(5197), margin)) &
                                   _mm512_cmplt_epi32_mask(Abs(alongCr), Sub(Set(4653), margin)));
        const __m512i word = Or(Or(_mm512_slli_epi32(luma, 20), _mm512_slli_epi32(Add(j, Set(512)), 10)), Add(k, Set(512)));
        _mm512_storeu_si512(out + 4 * n, word);
        // The refused lanes' indices in order at the list's end; of the sixteen entries written,
        // those past the refused ones are overwritten by the next group or never read.
        const __mmask16 refusedLanes = static_cast<__mmask16>(~ok);
        const __m512i indices = _mm512_maskz_compress_epi32(refusedLanes, Add(lane, Set(static_cast<int32_t>(n))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(refused + refusedCount), _mm512_cvtepi32_epi16(indices));
        refusedCount += static_cast<size_t>(__builtin_popcount(refusedLanes));
    }
    // Alpha is the high half of the red and alpha words.
    *opaque &= _mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm512_extracti64x4_epi64(all, 1), _mm256_set1_epi16(-1))) == -1;
    return refusedCount;
}

namespace wide {

// Sixteen of the pending pixels from index n of the list (a short last group repeats its last
// pixel), and the group's words and verdicts put back where the pixels came from.
struct PendingGroup {
    DV_PACK_WIDE_INLINE PendingGroup(const Bgra16Pixel* pixels, const uint16_t* list, size_t n, size_t count)
        : pending(list + n), lanes(std::min<size_t>(16, count - n)), used(static_cast<__mmask16>((1u << lanes) - 1))
    {
        const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m512i loaded = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(used, pending));
        at = _mm512_permutexvar_epi32(_mm512_min_epi32(lane, Set(static_cast<int32_t>(lanes - 1))), loaded);
        const long long* base = reinterpret_cast<const long long*>(pixels);
        Split(_mm512_i32gather_epi64(_mm512_castsi512_si256(at), base, 8),
              _mm512_i32gather_epi64(_mm512_extracti64x4_epi64(at, 1), base, 8), &p);
    }

    // Stores each pixel's word and lists the pixels outside `done` at `left` in order (of the
    // sixteen entries written, those past them are overwritten by the next group or never read);
    // returns how many were listed.
    DV_PACK_WIDE_INLINE size_t Finish(__m512i words, __mmask16 done, uint8_t* out, uint16_t* left) const
    {
        alignas(64) uint32_t values[16];
        _mm512_store_si512(values, words);
        for (size_t l = 0; l < lanes; ++l)
            StoreLE32(out + 4 * size_t{pending[l]}, values[l]);
        const __mmask16 listed = static_cast<__mmask16>(used & ~done);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(left),
                            _mm512_cvtepi32_epi16(_mm512_maskz_compress_epi32(listed, at)));
        return static_cast<size_t>(__builtin_popcount(listed));
    }

    const uint16_t* pending;
    size_t lanes;
    __mmask16 used;
    __m512i at;
    Pixels p;
};

}  // namespace wide

// SettleWords for sixteen of the pending pixels at a time in 512-bit registers: the same eight
// words per pixel in the same order, the same verdicts.
DV_PACK_WIDE_TARGET
size_t SettleWordsWide(const Bgra16Pixel* pixels, const uint16_t* pending, size_t count, uint8_t* out,
                       uint16_t* unsettled)
{
    using namespace wide;
    size_t unsettledCount = 0;
    for (size_t n = 0; n < count; n += 16) {
        const PendingGroup group(pixels, pending, n, count);
        const Pixels& p = group.p;
        const __mmask16 edge = OnEdge(p.b, p.g, p.r);
        __m512i sa, scb, scr;
        Solve(p, &sa, &scb, &scr);
        const __m512i a0 = _mm512_srai_epi32(sa, 16);
        const __m512i cb0 = _mm512_srai_epi32(scb, 16);
        const __m512i cr0 = _mm512_srai_epi32(scr, 16);
        const __m512i luma0 = Sub(Sub(a0, _mm512_slli_epi32(cb0, 1)), cr0);
        const __mmask16 searched = static_cast<__mmask16>(
            ~edge & _mm512_cmpge_epi32_mask(cb0, Set(-512)) & _mm512_cmplt_epi32_mask(cb0, Set(511)) &
            _mm512_cmpge_epi32_mask(cr0, Set(-512)) & _mm512_cmplt_epi32_mask(cr0, Set(511)) &
            _mm512_cmpge_epi32_mask(luma0, Set(2)) & _mm512_cmple_epi32_mask(luma0, Set(4094)));
        __m512i outside = _mm512_setzero_si512(), far = _mm512_setzero_si512();
        __m512i best = Set(-1), bestWord = _mm512_setzero_si512();
        __m512i bestB = _mm512_setzero_si512(), bestG = _mm512_setzero_si512(), bestR = _mm512_setzero_si512();
        for (int32_t c = 0; c < 8; ++c) {
            const __m512i cb = Add(cb0, Set(c / 2 % 2));
            const __m512i cr = Add(cr0, Set(c % 2));
            const __m512i luma = Sub(Sub(Add(a0, Set(c / 4)), _mm512_slli_epi32(cb, 1)), cr);
            const __m512i y16 = _mm512_slli_epi32(luma, 4);
            const __m512i b = Add(y16, _mm512_srai_epi32(Mul(cb, 115968), 10));
            const __m512i g = Sub(y16, _mm512_srai_epi32(Add(Mul(cr, 46784), Mul(cb, 22528)), 10));
            const __m512i r = Add(y16, _mm512_srai_epi32(Mul(cr, 91968), 10));
            outside = Or(outside, Or(Or(Or(b, g), Or(r, Sub(Set(65535), b))), Or(Sub(Set(65535), g), Sub(Set(65535), r))));
            const __m512i db = Sub(b, p.b), dg = Sub(g, p.g), dr = Sub(r, p.r);
            far = Or(far, Or(Or(Abs(db), Abs(dg)), Abs(dr)));
            const __m512i distance = Add(Add(_mm512_mullo_epi32(db, db), _mm512_mullo_epi32(dg, dg)), _mm512_mullo_epi32(dr, dr));
            const __m512i word = Or(Or(_mm512_slli_epi32(luma, 20), _mm512_slli_epi32(Add(cb, Set(512)), 10)), Add(cr, Set(512)));
            const __mmask16 nearer = _mm512_cmplt_epu32_mask(distance, best) |
                                     (_mm512_cmpeq_epi32_mask(distance, best) & _mm512_cmplt_epu32_mask(word, bestWord));
            best = _mm512_mask_mov_epi32(best, nearer, distance);
            bestWord = _mm512_mask_mov_epi32(bestWord, nearer, word);
            bestB = _mm512_mask_mov_epi32(bestB, nearer, b);
            bestG = _mm512_mask_mov_epi32(bestG, nearer, g);
            bestR = _mm512_mask_mov_epi32(bestR, nearer, r);
        }
        const __mmask16 settled = static_cast<__mmask16>(searched & ~_mm512_movepi32_mask(outside) &
                                                         _mm512_cmplt_epi32_mask(far, Set(32768)) &
                                                         ~OnEdge(bestB, bestG, bestR));
        unsettledCount += group.Finish(bestWord, settled, out, unsettled + unsettledCount);
    }
    return unsettledCount;
}

namespace wide {

// NearestInBoxLanes for sixteen lanes: the same 64 words in the same order, the same choice.
DV_PACK_WIDE_INLINE void NearestInBox(const Pixels& p, __m512i* bestWord, __mmask16* found, Pixels* colour)
{
    __m512i sa, scb, scr;
    Solve(p, &sa, &scb, &scr);
    const __m512i a0 = _mm512_srai_epi32(sa, 16);
    const __m512i cb0 = _mm512_srai_epi32(scb, 16);
    const __m512i cr0 = _mm512_srai_epi32(scr, 16);
    const __m512i none = _mm512_setzero_si512(), full = Set(65535);
    __m512i best = Set(-1);
    *bestWord = none;
    colour->b = colour->g = colour->r = none;
    __mmask16 any = 0, far = 0;
    for (int32_t di = -1; di <= 2; ++di)
        for (int32_t dj = -1; dj <= 2; ++dj)
            for (int32_t dk = -1; dk <= 2; ++dk) {
                const __m512i cb = Add(cb0, Set(dj));
                const __m512i cr = Add(cr0, Set(dk));
                const __m512i luma = Sub(Sub(Add(a0, Set(di)), _mm512_slli_epi32(cb, 1)), cr);
                const __m512i y16 = _mm512_slli_epi32(luma, 4);
                const __m512i b = Add(y16, _mm512_srai_epi32(Mul(cb, 115968), 10));
                const __m512i g = Sub(y16, _mm512_srai_epi32(Add(Mul(cr, 46784), Mul(cb, 22528)), 10));
                const __m512i r = Add(y16, _mm512_srai_epi32(Mul(cr, 91968), 10));
                // Inside 0..4095, -512..511 and -kOvershoot..65535 + kOvershoot as unsigned spans.
                const __mmask16 valid =
                    _mm512_cmple_epu32_mask(luma, Set(4095)) & _mm512_cmple_epu32_mask(Add(cb, Set(512)), Set(1023)) &
                    _mm512_cmple_epu32_mask(Add(cr, Set(512)), Set(1023)) &
                    _mm512_cmple_epu32_mask(Add(b, Set(kOvershoot)), Set(65535 + 2 * kOvershoot)) &
                    _mm512_cmple_epu32_mask(Add(g, Set(kOvershoot)), Set(65535 + 2 * kOvershoot)) &
                    _mm512_cmple_epu32_mask(Add(r, Set(kOvershoot)), Set(65535 + 2 * kOvershoot));
                const __m512i cb16 = _mm512_min_epi32(_mm512_max_epi32(b, none), full);
                const __m512i cg16 = _mm512_min_epi32(_mm512_max_epi32(g, none), full);
                const __m512i cr16 = _mm512_min_epi32(_mm512_max_epi32(r, none), full);
                const __m512i db = Sub(cb16, p.b), dg = Sub(cg16, p.g), dr = Sub(cr16, p.r);
                far |= valid & _mm512_cmpge_epi32_mask(Or(Or(Abs(db), Abs(dg)), Abs(dr)), Set(32768));
                const __m512i distance =
                    Add(Add(_mm512_mullo_epi32(db, db), _mm512_mullo_epi32(dg, dg)), _mm512_mullo_epi32(dr, dr));
                const __m512i word =
                    Or(Or(_mm512_slli_epi32(luma, 20), _mm512_slli_epi32(Add(cb, Set(512)), 10)), Add(cr, Set(512)));
                const __mmask16 nearer =
                    valid & (_mm512_cmplt_epu32_mask(distance, best) |
                             (_mm512_cmpeq_epi32_mask(distance, best) & _mm512_cmplt_epu32_mask(word, *bestWord)));
                best = _mm512_mask_mov_epi32(best, nearer, distance);
                *bestWord = _mm512_mask_mov_epi32(*bestWord, nearer, word);
                colour->b = _mm512_mask_mov_epi32(colour->b, nearer, cb16);
                colour->g = _mm512_mask_mov_epi32(colour->g, nearer, cg16);
                colour->r = _mm512_mask_mov_epi32(colour->r, nearer, cr16);
                any |= valid;
            }
    *found = static_cast<__mmask16>(any & ~far);
}

}  // namespace wide

thread_local size_t wideFacePixels = 0;

// SettleEdgeWords sixteen at a time in 512-bit registers: the same words and verdicts.
DV_PACK_WIDE_TARGET
size_t SettleEdgeWordsWide(const Bgra16Pixel* pixels, const uint16_t* pending, size_t count, uint8_t* out,
                           uint16_t* unsettled)
{
    using namespace wide;
    wideFacePixels += count;
    size_t unsettledCount = 0;
    for (size_t n = 0; n < count; n += 16) {
        const PendingGroup group(pixels, pending, n, count);
        const Pixels& p = group.p;
        __m512i word;
        __mmask16 found;
        Pixels colour;
        NearestInBox(p, &word, &found, &colour);
        const __mmask16 again = static_cast<__mmask16>(OnEdge(colour.b, colour.g, colour.r) & found);
        if (again != 0) {
            __m512i fromColour;
            __mmask16 foundFromColour;
            Pixels unused;
            NearestInBox(colour, &fromColour, &foundFromColour, &unused);
            word = _mm512_mask_mov_epi32(word, again, fromColour);
            found = static_cast<__mmask16>(found & (~again | foundFromColour));
        }
        unsettledCount += group.Finish(word, found, out, unsettled + unsettledCount);
    }
    return unsettledCount;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool HasWideVectors()
{
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    return has;
}
#endif

// SlowWord for the pixels at the count indices of pending, eight at a time: NearestOfEight's
// choice for every lane where SearchWord would take it and the chosen colour is not on the cube's
// edge. The others go to unsettled (returns how many), for SlowWord itself.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
size_t SettleWords(const Bgra16Pixel* pixels, const uint16_t* pending, size_t count, uint8_t* out,
                   uint16_t* unsettled)
{
    size_t unsettledCount = 0;
    for (size_t n = 0; n < count; n += kPackLanes) {
        const size_t lanes = std::min(kPackLanes, count - n);
        PixelLanes p;
        GatherPending(pixels, pending, n, count, &p);
        SolutionLanes s;
        SolveLanes(p, &s);
        PackLanes edge;
        OnColourEdgeLanes(p.b, p.g, p.r, &edge);
        const PackLanes a0 = s.a >> 16;
        const PackLanes cb0 = s.cb >> 16;
        const PackLanes cr0 = s.cr >> 16;
        const PackLanes luma0 = a0 - 2 * cb0 - cr0;
        const PackLanes searched = ~edge & (cb0 >= -512) & (cb0 < 511) & (cr0 >= -512) &
                                   (cr0 < 511) & (luma0 >= 2) & (luma0 <= 4094);
        // Lane by lane the same words as NearestOfEight, in its order; distances are unsigned 32-bit,
        // exact while every channel's difference stays below 2^15 (a box around the solution is far
        // closer than that; a lane that is not goes to SlowWord).
        PackLanes outside = {}, far = {};
        PackUnsignedLanes best = ~PackUnsignedLanes{}, bestWord = {};
        PackLanes bestB = {}, bestG = {}, bestR = {};
        for (int32_t c = 0; c < 8; ++c) {
            const PackLanes cb = cb0 + c / 2 % 2;
            const PackLanes cr = cr0 + c % 2;
            const PackLanes luma = a0 + c / 4 - 2 * cb - cr;
            const PackLanes b = luma * 16 + ((cb * 115968) >> 10);
            const PackLanes g = luma * 16 - ((cr * 46784 + cb * 22528) >> 10);
            const PackLanes r = luma * 16 + ((cr * 91968) >> 10);
            outside |= b | g | r | (65535 - b) | (65535 - g) | (65535 - r);
            const PackLanes db = b - p.b, dg = g - p.g, dr = r - p.r;
            far |= (db < 0 ? -db : db) | (dg < 0 ? -dg : dg) | (dr < 0 ? -dr : dr);
            const PackUnsignedLanes ub = __builtin_convertvector(db, PackUnsignedLanes),
                                    ug = __builtin_convertvector(dg, PackUnsignedLanes), ur = __builtin_convertvector(dr, PackUnsignedLanes);
            const PackUnsignedLanes distance = ub * ub + ug * ug + ur * ur;
            const PackUnsignedLanes word = __builtin_convertvector((luma << 20) | ((cb + 512) << 10) | (cr + 512), PackUnsignedLanes);
            const PackLanes nearer = (distance < best) | ((distance == best) & (word < bestWord));
            best = nearer ? distance : best;
            bestWord = nearer ? word : bestWord;
            bestB = nearer ? b : bestB;
            bestG = nearer ? g : bestG;
            bestR = nearer ? r : bestR;
        }
        PackLanes bestOnEdge;
        OnColourEdgeLanes(bestB, bestG, bestR, &bestOnEdge);
        const PackLanes settled = searched & (outside >= 0) & (far < 32768) & ~bestOnEdge;
        for (size_t l = 0; l < lanes; ++l) {
            const uint16_t at = pending[n + l];
            StoreLE32(out + 4 * size_t{at}, bestWord[l]);
            unsettled[unsettledCount] = at;
            unsettledCount += static_cast<size_t>(settled[l] + 1);
        }
    }
    return unsettledCount;
}

// SearchWord's first box for a pixel on a face of the cube, all eight lanes at once: the nearest
// of the 4 x 4 x 4 words from one step below the solution on, among those that can be written.
// found is false in a lane where none can, or where a difference reaches 2^15 (the unsigned
// 32-bit distances would no longer be exact); SearchWord then looks further.
__attribute__((always_inline)) inline void NearestInBoxLanes(const PixelLanes& p, PackUnsignedLanes* bestWord,
                                                             PackLanes* found, PixelLanes* colour)
{
    SolutionLanes s;
    SolveLanes(p, &s);
    const PackLanes a0 = s.a >> 16;
    const PackLanes cb0 = s.cb >> 16;
    const PackLanes cr0 = s.cr >> 16;
    PackUnsignedLanes best = ~PackUnsignedLanes{};
    PackLanes any = {}, far = {};
    *bestWord = PackUnsignedLanes{};
    *colour = PixelLanes{};
    const auto clampChannel = [](const PackLanes& c, PackLanes* clamped) {
        const PackLanes low = c < 0 ? PackLanes{} : c;
        *clamped = low > 65535 ? PackLanes{} + 65535 : low;
    };
    for (int32_t di = -1; di <= 2; ++di)
        for (int32_t dj = -1; dj <= 2; ++dj)
            for (int32_t dk = -1; dk <= 2; ++dk) {
                const PackLanes cb = cb0 + dj;
                const PackLanes cr = cr0 + dk;
                const PackLanes luma = a0 + di - 2 * cb - cr;
                const PackLanes b = luma * 16 + ((cb * 115968) >> 10);
                const PackLanes g = luma * 16 - ((cr * 46784 + cb * 22528) >> 10);
                const PackLanes r = luma * 16 + ((cr * 91968) >> 10);
                const PackLanes valid = (luma >= 0) & (luma <= 4095) & (cb >= -512) & (cb <= 511) & (cr >= -512) &
                                        (cr <= 511) & (b >= -kOvershoot) & (b <= 65535 + kOvershoot) &
                                        (g >= -kOvershoot) & (g <= 65535 + kOvershoot) & (r >= -kOvershoot) &
                                        (r <= 65535 + kOvershoot);
                PackLanes cb16, cg16, cr16;
                clampChannel(b, &cb16);
                clampChannel(g, &cg16);
                clampChannel(r, &cr16);
                const PackLanes db = cb16 - p.b, dg = cg16 - p.g, dr = cr16 - p.r;
                far |= valid & (((db < 0 ? -db : db) | (dg < 0 ? -dg : dg) | (dr < 0 ? -dr : dr)) >= 32768);
                const PackUnsignedLanes ub = __builtin_convertvector(db, PackUnsignedLanes),
                                        ug = __builtin_convertvector(dg, PackUnsignedLanes),
                                        ur = __builtin_convertvector(dr, PackUnsignedLanes);
                const PackUnsignedLanes distance = ub * ub + ug * ug + ur * ur;
                const PackUnsignedLanes word =
                    __builtin_convertvector((luma << 20) | ((cb + 512) << 10) | (cr + 512), PackUnsignedLanes);
                const PackLanes nearer = valid & ((distance < best) | ((distance == best) & (word < *bestWord)));
                best = nearer ? distance : best;
                *bestWord = nearer ? word : *bestWord;
                colour->b = nearer ? cb16 : colour->b;
                colour->g = nearer ? cg16 : colour->g;
                colour->r = nearer ? cr16 : colour->r;
                any |= valid;
            }
    *found = any & ~far;
}

// SlowWord for pixels on a face of the cube (the count indices of pending), eight at a time, where
// SearchWord's first box settles them (and, when the word's colour is on the cube's edge too, the
// search from that colour). The others go to unsettled (returns how many).
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
size_t SettleEdgeWords(const Bgra16Pixel* pixels, const uint16_t* pending, size_t count, uint8_t* out,
                       uint16_t* unsettled)
{
    size_t unsettledCount = 0;
    for (size_t n = 0; n < count; n += kPackLanes) {
        const size_t lanes = std::min(kPackLanes, count - n);
        PixelLanes p;
        GatherPending(pixels, pending, n, count, &p);
        PackUnsignedLanes word;
        PackLanes found;
        PixelLanes colour;
        NearestInBoxLanes(p, &word, &found, &colour);
        PackLanes again;
        OnColourEdgeLanes(colour.b, colour.g, colour.r, &again);
        again &= found;
        bool anyAgain = false;
        for (size_t l = 0; l < kPackLanes; ++l)
            anyAgain |= again[l] != 0;
        if (anyAgain) {
            PackUnsignedLanes fromColour;
            PackLanes foundFromColour;
            PixelLanes unused;
            NearestInBoxLanes(colour, &fromColour, &foundFromColour, &unused);
            word = again ? fromColour : word;
            found &= ~again | foundFromColour;
        }
        for (size_t l = 0; l < lanes; ++l) {
            const uint16_t at = pending[n + l];
            StoreLE32(out + 4 * size_t{at}, word[l]);
            unsettled[unsettledCount] = at;
            unsettledCount += static_cast<size_t>(found[l] + 1);
        }
    }
    return unsettledCount;
}

}  // namespace

// The nearest word to the pixel, so that a word's own colour packs back to that word and saving
// and loading again never drifts.
uint32_t PackPixel(const Bgra16Pixel& p)
{
    const Solution s = Solve(p);
    uint32_t word = 0;
    if (!OnColourEdge(p) && QuickWord(p, s, &word))
        return word;
    return SlowWord(p, s);
}

namespace {

bool PackPixelsIn(const Bgra16Pixel* pixels, size_t count, uint8_t* out, bool wide)
{
    bool opaque = true;
    // Pixels on the cube's faces come a few to a run of a photo: long runs fill more of the face
    // search's sixteen lanes (the run's pixels and words, 48 KiB, stay in the second-level cache).
    constexpr size_t kRun = 4096;
    uint16_t refused[kRun];
    uint16_t unsettled[kRun];
    uint16_t onFace[kRun];
    uint16_t repeats[kRun], repeated[kRun];
    // Flat areas only SlowWord settles (white, black, saturated colours) repeat one colour: its
    // word is searched once per run.
    Bgra16Pixel last{0, 0, 0, 0};
    uint32_t lastWord = 0;
    bool searched = false;
    const auto same = [](const Bgra16Pixel& p, const Bgra16Pixel& q) { return p.b == q.b && p.g == q.g && p.r == q.r; };
    const auto slowWord = [&](const Bgra16Pixel& p) {
        if (!searched || !same(p, last)) {
            last = p;
            lastWord = SlowWord(p, Solve(p));
            searched = true;
        }
        return lastWord;
    };
    for (size_t done = 0; done < count; done += kRun) {
        const size_t n = std::min(kRun, count - done);
#ifdef DV_PACK_WIDE
        const size_t lanes = wide ? n - n % 16 : n - n % kPackLanes;
        size_t refusedCount = wide ? QuickWordsWide(pixels + done, lanes, out + 4 * done, refused, &opaque)
                                   : QuickWords(pixels + done, lanes, out + 4 * done, refused, &opaque);
#else
        const size_t lanes = n - n % kPackLanes;
        size_t refusedCount = QuickWords(pixels + done, lanes, out + 4 * done, refused, &opaque);
#endif
        for (size_t k = lanes; k < n; ++k) {
            opaque &= pixels[done + k].a == 65535;
            refused[refusedCount++] = static_cast<uint16_t>(k);
        }
#ifdef DV_PACK_WIDE
        const size_t unsettledCount =
            wide ? SettleWordsWide(pixels + done, refused, refusedCount, out + 4 * done, unsettled)
                 : SettleWords(pixels + done, refused, refusedCount, out + 4 * done, unsettled);
#else
        const size_t unsettledCount = SettleWords(pixels + done, refused, refusedCount, out + 4 * done, unsettled);
#endif
        // Pixels on the cube's faces are searched eight at a time; one that repeats the face pixel
        // before it takes its word.
        size_t onFaceCount = 0;
        size_t repeatCount = 0;
        for (size_t u = 0; u < unsettledCount; ++u) {
            const size_t k = unsettled[u];
            const Bgra16Pixel& p = pixels[done + k];
            if (searched && same(p, last)) {
                StoreLE32(out + 4 * (done + k), lastWord);
            } else if (!OnColourEdge(p)) {
                StoreLE32(out + 4 * (done + k), slowWord(p));
            } else if (onFaceCount > 0 && same(p, pixels[done + onFace[onFaceCount - 1]])) {
                repeats[repeatCount] = static_cast<uint16_t>(k);
                repeated[repeatCount++] = onFace[onFaceCount - 1];
            } else {
                onFace[onFaceCount++] = static_cast<uint16_t>(k);
            }
        }
#ifdef DV_PACK_WIDE
        const size_t leftCount = wide ? SettleEdgeWordsWide(pixels + done, onFace, onFaceCount, out + 4 * done, unsettled)
                                      : SettleEdgeWords(pixels + done, onFace, onFaceCount, out + 4 * done, unsettled);
#else
        const size_t leftCount = SettleEdgeWords(pixels + done, onFace, onFaceCount, out + 4 * done, unsettled);
#endif
        for (size_t u = 0; u < leftCount; ++u)
            StoreLE32(out + 4 * (done + unsettled[u]), slowWord(pixels[done + unsettled[u]]));
        for (size_t r = 0; r < repeatCount; ++r)
            std::memcpy(out + 4 * (done + repeats[r]), out + 4 * (done + repeated[r]), 4);
    }
    return !opaque;
}

}  // namespace

bool PackPixels(const Bgra16Pixel* pixels, size_t count, uint8_t* out)
{
#ifdef DV_PACK_WIDE
    return PackPixelsIn(pixels, count, out, HasWideVectors());
#else
    return PackPixelsIn(pixels, count, out, false);
#endif
}

bool PackPixelsPlain(const Bgra16Pixel* pixels, size_t count, uint8_t* out)
{
    return PackPixelsIn(pixels, count, out, false);
}

size_t WideFacePixelsSearched()
{
#ifdef DV_PACK_WIDE
    return wideFacePixels;
#else
    return 0;
#endif
}

Bgra16Pixel UnpackPixel(uint32_t word)
{
    const int32_t y = static_cast<int32_t>((word >> 16) & 0xFFF0);
    const int32_t cr = (static_cast<int32_t>(word & 1023) - 512) * 64;
    const int32_t cb = (static_cast<int32_t>((word >> 10) & 1023) - 512) * 64;
    const int32_t r = y + ((cr * 1437) >> 10);
    const int32_t g = y - ((cr * 731 + cb * 352) >> 10);
    const int32_t b = y + ((cb * 1812) >> 10);
    return Bgra16Pixel{static_cast<uint16_t>(std::clamp(b, 0, 65535)), static_cast<uint16_t>(std::clamp(g, 0, 65535)),
                       static_cast<uint16_t>(std::clamp(r, 0, 65535)), 65535};
}

namespace {

// The exact form of an image block's words (after its size): row by row, the row's (B, G) halves of
// its pixels, then their (R, A) halves, each a pair of little-endian u16. Made in any byte range.
bool WriteExactPixels(const PixelBuffer* image, BlockStream* file)
{
    const size_t half = static_cast<size_t>(image->width) * 4;
    const uint64_t rowBytes = uint64_t{half} * 2;
    const auto make = [image, half, rowBytes](uint64_t offset, size_t n, uint8_t* out) {
        while (n > 0) {
            const Bgra16Pixel* row = Bgra16Row(image, static_cast<int>(offset / rowBytes));
            const size_t inRow = static_cast<size_t>(offset % rowBytes);
            const bool second = inRow >= half;
            const size_t from = second ? inRow - half : inRow;
            const size_t take = std::min(n, half - from);
            // Word x of the half is channels (B, G) or (R, A) of pixel x; a word cut by the range's
            // ends keeps only its bytes inside it.
            const auto wordOf = [row, second](size_t x, uint8_t* word) {
                const Bgra16Pixel& pixel = row[x];
                StoreLE16(word, second ? pixel.r : pixel.b);
                StoreLE16(word + 2, second ? pixel.a : pixel.g);
            };
            size_t done = 0;
            uint8_t cut[4];
            if (from % 4 != 0) {
                wordOf(from / 4, cut);
                done = std::min(take, 4 - from % 4);
                std::memcpy(out, cut + from % 4, done);
            }
            const size_t first = (from + done) / 4;
            const size_t whole = (take - done) / 4;
            if (second) {
                for (size_t k = 0; k < whole; ++k) {
                    StoreLE16(out + done + 4 * k, row[first + k].r);
                    StoreLE16(out + done + 4 * k + 2, row[first + k].a);
                }
            } else {
                for (size_t k = 0; k < whole; ++k) {
                    StoreLE16(out + done + 4 * k, row[first + k].b);
                    StoreLE16(out + done + 4 * k + 2, row[first + k].g);
                }
            }
            done += whole * 4;
            if (done < take) {
                wordOf(first + whole, cut);
                std::memcpy(out + done, cut, take - done);
            }
            out += take;
            offset += take;
            n -= take;
        }
    };
    const uint8_t flag = 0;
    return file->WriteMade(rowBytes * static_cast<uint64_t>(image->height), make) && file->Write(&flag, 1);
}

// Reads the exact form into made (allocated at w x h).
bool ReadExactPixels(BlockStream* file, PixelBuffer* made)
{
    const int w = made->width;
    const int h = made->height;
    const size_t half = static_cast<size_t>(w) * 4;
    const size_t rowBytes = half * 2;
    if (rowBytes * static_cast<uint64_t>(h) > file->Remaining())
        return false;
    const int batchRows = static_cast<int>(std::clamp<size_t>(kWordBatch * 4 / rowBytes, 1, static_cast<size_t>(h)));
    std::vector<uint8_t> batch;
    if (!AllocVector(&batch, rowBytes * static_cast<size_t>(batchRows)))
        return false;
    for (int y = 0; y < h;) {
        const int rows = std::min(batchRows, h - y);
        if (!ReadExactly(file, batch.data(), rowBytes * static_cast<size_t>(rows)))
            return false;
        ParallelRows(rows, 1, [&](int64_t first, int64_t end) {
            for (int64_t r = first; r < end; ++r) {
                const uint8_t* in = batch.data() + static_cast<size_t>(r) * rowBytes;
                Bgra16Pixel* out = Bgra16Row(made, y + static_cast<int>(r));
                for (int x = 0; x < w; ++x) {
                    const uint8_t* low = in + static_cast<size_t>(x) * 4;
                    out[x] = Bgra16Pixel{LoadLE16(low), LoadLE16(low + 2), LoadLE16(low + half), LoadLE16(low + half + 2)};
                }
            }
        });
        y += rows;
    }
    uint8_t flag = 0;
    return file->Read(&flag, 1) != 1 || flag == 0;
}

}  // namespace

bool WritePackedImage(const PixelBuffer* image, BlockStream* file)
{
    if (!FitsBlock(image) || !file)
        return false;
    const size_t count = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
    uint8_t header[4];
    StoreLE16(header, static_cast<uint16_t>(image->width));
    StoreLE16(header + 2, static_cast<uint16_t>(image->height));
    if (!file->Write(header, sizeof header))
        return false;
    if (file->ExactPixels())
        return WriteExactPixels(image, file);
    const Bgra16Pixel* pixels = Bgra16Pixels(image);
    std::atomic<bool> translucent{false};
    // Byte range [offset, offset + n) of the words; a word cut by the range's ends is packed whole
    // and only its bytes inside the range kept.
    const auto make = [pixels, &translucent](uint64_t offset, size_t n, uint8_t* out) {
        size_t at = 0;
        size_t word = static_cast<size_t>(offset / 4);
        uint8_t cut[4];
        bool seeThrough = false;
        if (offset % 4 != 0) {
            seeThrough |= PackPixels(pixels + word++, 1, cut);
            at = std::min<size_t>(n, 4 - offset % 4);
            std::memcpy(out, cut + offset % 4, at);
        }
        const size_t whole = (n - at) / 4;
        seeThrough |= PackPixels(pixels + word, whole, out + at);
        at += whole * 4;
        word += whole;
        if (at < n) {
            seeThrough |= PackPixels(pixels + word, 1, cut);
            std::memcpy(out + at, cut, n - at);
        }
        if (seeThrough)
            translucent = true;
    };
    if (!file->WriteMade(uint64_t{count} * 4, make))
        return false;
    if (!translucent) {
        const uint8_t flag = 0;
        return file->Write(&flag, 1);
    }
    // Only a layer that shows through needs its alpha plane: an opaque photo never pays for it.
    std::unique_ptr<uint8_t[]> alpha(new (std::nothrow) uint8_t[count]);
    if (!alpha)
        return false;
    ParallelRows(static_cast<int64_t>(count), kMinBandWords, [&](int64_t first, int64_t end) {
        for (int64_t k = first; k < end; ++k)
            alpha[static_cast<size_t>(k)] = static_cast<uint8_t>(pixels[static_cast<size_t>(k)].a >> 8);
    });
    std::vector<uint8_t> stream;
    if (!CompressBytes(alpha.get(), count, &stream))
        return false;
    uint8_t tail[5];
    tail[0] = 1;
    StoreLE32(tail + 1, static_cast<uint32_t>(stream.size()));
    return file->Write(tail, sizeof tail) && file->Write(stream.data(), stream.size());
}

bool ReadPackedImage(BlockStream* file, PixelBuffer* image)
{
    if (!file || !image)
        return false;
    uint8_t header[4];
    if (!ReadExactly(file, header, sizeof header))
        return false;
    const int w = LoadLE16(header);
    const int h = LoadLE16(header + 2);
    const uint64_t count = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    // The pixels must be there before their image is allocated: four bytes a pixel packed, eight exact.
    if (count == 0 || count * (file->ExactPixels() ? 8 : 4) > file->Remaining())
        return false;
    ScopedPixelBuffer made;
    if (!AllocBgra16Buffer(made, w, h))
        return false;
    if (file->ExactPixels()) {
        if (!ReadExactPixels(file, made))
            return false;
        ReplaceBuffer(image, made);
        return true;
    }
    Bgra16Pixel* pixels = Bgra16Pixels(made);
    std::vector<uint8_t> batch;
    if (!AllocVector(&batch, std::min<size_t>(kWordBatch, count) * 4))
        return false;
    for (size_t done = 0; done < count;) {
        const size_t n = std::min<size_t>(kWordBatch, count - done);
        if (!ReadExactly(file, batch.data(), n * 4))
            return false;
        ParallelRows(static_cast<int64_t>(n), kMinBandWords, [&](int64_t first, int64_t end) {
            for (int64_t k = first; k < end; ++k)
                pixels[done + static_cast<size_t>(k)] = UnpackPixel(LoadLE32(batch.data() + k * 4));
        });
        done += n;
    }
    uint8_t flag = 0;
    if (file->Read(&flag, 1) == 1 && flag != 0) {
        uint8_t lengthBytes[4];
        if (!ReadExactly(file, lengthBytes, sizeof lengthBytes))
            return false;
        const uint32_t zlen = LoadLE32(lengthBytes);
        if (zlen > file->Remaining())
            return false;
        std::vector<uint8_t> stream;
        std::vector<uint8_t> alpha;
        if (!AllocVector(&stream, zlen) || !ReadExactly(file, stream.data(), zlen) ||
            !AllocVector(&alpha, static_cast<size_t>(count)))
            return false;
        if (InflateExactly(stream, alpha.data(), alpha.size()))
            for (size_t i = 0; i < count; ++i)
                pixels[i].a = alpha[i] == 255 ? 65535 : static_cast<uint16_t>(alpha[i] * 256);
    }
    ReplaceBuffer(image, made);
    return true;
}

bool WritePlane8Block(const PixelBuffer* plane, BlockStream* file)
{
    if (!FitsBlock(plane) || !file)
        return false;
    const size_t count = static_cast<size_t>(plane->width) * static_cast<size_t>(plane->height);
    std::vector<uint8_t> stream;
    if (!CompressBytes(plane->data, count, &stream))
        return false;
    uint8_t header[8];
    StoreLE16(header, static_cast<uint16_t>(plane->width));
    StoreLE16(header + 2, static_cast<uint16_t>(plane->height));
    StoreLE32(header + 4, static_cast<uint32_t>(stream.size()));
    return file->Write(header, sizeof header) && file->Write(stream.data(), stream.size());
}

bool ReadPlane8Block(BlockStream* file, PixelBuffer* plane)
{
    if (!file || !plane)
        return false;
    uint8_t header[8];
    if (!ReadExactly(file, header, sizeof header))
        return false;
    const int w = LoadLE16(header);
    const int h = LoadLE16(header + 2);
    const uint32_t zlen = LoadLE32(header + 4);
    const uint64_t count = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    if (w == 0 || h == 0 || zlen == 0 || zlen > file->Remaining() || count > zlen * kMaxInflateRatio + 1024)
        return false;
    std::vector<uint8_t> stream;
    if (!AllocVector(&stream, zlen) || !ReadExactly(file, stream.data(), zlen))
        return false;
    PixelBuffer made;
    InitPixelBuffer(&made);
    if (!AllocPlane8Buffer(&made, w, h))
        return false;
    if (!InflateExactly(stream, made.data, static_cast<size_t>(count))) {
        FreePixelBuffer(&made);
        return false;
    }
    ReplaceBuffer(plane, &made);
    return true;
}

// ---- layer record ----

namespace {

void RaiseLayerCounter(uint32_t storedId)
{
    const uint32_t wanted = storedId == UINT32_MAX ? UINT32_MAX : storedId + 1;
    uint32_t current = LayerCounter.load();
    while (current < wanted && !LayerCounter.compare_exchange_weak(current, wanted)) {
    }
}

void StoreName(uint8_t* out, const char16_t* name, int units)
{
    bool ended = false;
    for (int i = 0; i < units; ++i) {
        const char16_t c = ended ? 0 : name[i];
        ended |= c == 0;
        StoreLE16(out + 2 * i, static_cast<uint16_t>(c));
    }
}

void LoadName(const uint8_t* in, char16_t* name, int units)
{
    for (int i = 0; i < units; ++i)
        name[i] = static_cast<char16_t>(LoadLE16(in + 2 * i));
    name[units - 1] = 0;
}

bool FitsInt16(int32_t v)
{
    return v >= INT16_MIN && v <= INT16_MAX;
}

}  // namespace

bool COVLayer::Serialize(BlockStream* file, bool load)
{
    if (!file)
        return false;
    if (!load) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (!FitsBlock(&pixels) || !FitsInt16(x) || !FitsInt16(y))
            return false;
        uint8_t record[kLayerRecordBytes] = {};
        record[0] = 1;
        record[1] = kLayerRecordMark;
        StoreLE16(record + 2, static_cast<uint16_t>(x));
        StoreLE16(record + 4, static_cast<uint16_t>(y));
        record[6] = mask.data ? 1 : 0;
        StoreName(record + 8, name, kLayerNameLength);
        record[72] = opacity;
        record[73] = blendMode;
        record[74] = visible;
        record[75] = static_cast<uint8_t>(positioned);
        StoreLE32(record + 76, id);
        return file->Write(record, sizeof record) && WritePackedImage(&pixels, file);
    }
    FreeImages();
    std::lock_guard<std::recursive_mutex> guard(lock);
    uint8_t record[kLayerRecordBytes];
    if (!ReadExactly(file, record, sizeof record) || record[1] != kLayerRecordMark)
        return false;
    positioned = record[75];
    visible = record[74];
    opacity = record[72];
    blendMode = record[73];
    LoadName(record + 8, name, kLayerNameLength);
    x = LoadLE16s(record + 2);
    y = LoadLE16s(record + 4);
    id = LoadLE32(record + 76);
    RaiseLayerCounter(id);
    if (!ReadPackedImage(file, &pixels)) {
        FreeImages();
        return false;
    }
    return true;
}

// ---- document block ----

namespace {

// Why a document cannot be stored in the block, or null when it can.
const char* CheckDocumentFits(const COVDoc& doc, bool withExtras)
{
    if (doc.layers.size() > kMaxBlockCount)
        return "the document has more than 255 layers";
    if (withExtras && doc.masks.size() > kMaxBlockCount)
        return "the document has more than 255 stored masks";
    if (doc.width < 0 || doc.height < 0 || doc.width > kMaxBlockDimension || doc.height > kMaxBlockDimension)
        return "the document is larger than 65535 pixels";
    for (const auto& layer : doc.layers) {
        if (!FitsBlock(&layer->pixels))
            return "a layer is empty or larger than 65535 pixels";
        if (!FitsInt16(layer->x) || !FitsInt16(layer->y))
            return "a layer lies too far outside the document";
        const bool isText = dynamic_cast<const CTextLayer*>(layer.get()) != nullptr;
        if (layer->typeFlags != (isText ? kLayerIsText : 0u))
            return "a layer has an unknown type";
    }
    if (withExtras) {
        if (doc.selection.data && (doc.selection.width != doc.width || doc.selection.height != doc.height))
            return "the selection does not match the document size";
        for (const auto& mask : doc.masks)
            if (!FitsBlock(&mask->mask))
                return "a stored mask is empty or larger than 65535 pixels";
    }
    return nullptr;
}

bool WriteMaskRecord(const DocMask& mask, BlockStream* file)
{
    uint8_t record[kMaskRecordBytes];
    StoreName(record, mask.name, kLayerNameLength);
    StoreLE32(record + 64, static_cast<uint32_t>(mask.x));
    StoreLE32(record + 68, static_cast<uint32_t>(mask.y));
    StoreLE32(record + 72, static_cast<uint32_t>(mask.canvasWidth));
    StoreLE32(record + 76, static_cast<uint32_t>(mask.canvasHeight));
    StoreName(record + 80, mask.name, kLayerNameLength);
    return file->Write(record, sizeof record) && WritePlane8Block(&mask.mask, file);
}

bool ReadMaskRecord(BlockStream* file, DocMask* mask)
{
    uint8_t record[kMaskRecordBytes];
    if (!ReadExactly(file, record, sizeof record))
        return false;
    mask->x = LoadLE32s(record + 64);
    mask->y = LoadLE32s(record + 68);
    mask->canvasWidth = LoadLE32s(record + 72);
    mask->canvasHeight = LoadLE32s(record + 76);
    // The second copy of the name is the one kept.
    LoadName(record + 80, mask->name, kLayerNameLength);
    return ReadPlane8Block(file, &mask->mask);
}

struct LoadedDocument {
    LoadedDocument() { InitPixelBuffer(&selection); }
    ~LoadedDocument() { FreePixelBuffer(&selection); }
    char16_t path[kDocPathLength] = {};
    int32_t width = 0;
    int32_t height = 0;
    int32_t currentLayer = 0;
    PixelBuffer selection;
    std::vector<std::unique_ptr<DocMask>> masks;
    std::vector<std::unique_ptr<COVLayer>> layers;
};

// Reads a whole block into loaded; the message of the first failure, or null.
const char* ReadDocumentBlock(BlockStream* file, bool withExtras, LoadedDocument* loaded)
{
    uint8_t header[kDocHeaderBytes];
    if (!ReadExactly(file, header, sizeof header))
        return "the document block is truncated";
    if (header[1] != kDocBlockVersion)
        return "the data is not a document block of a known version";
    const int layerCount = header[2];
    const int maskCount = header[3];
    const bool hasSelection = header[4] == 1;
    const int current = header[5];
    loaded->width = LoadLE16(header + 6);
    loaded->height = LoadLE16(header + 8);
    if (layerCount > 0 ? current >= layerCount : current != 0)
        return "the current layer of the document block does not exist";

    uint8_t pathBytes[kDocPathLength * 2];
    if (!ReadExactly(file, pathBytes, sizeof pathBytes))
        return "the document block is truncated";
    LoadName(pathBytes, loaded->path, kDocPathLength);

    if (hasSelection) {
        ScopedPixelBuffer selection;
        if (!ReadPlane8Block(file, selection))
            return "the selection of the document block is damaged";
        if (selection->width != loaded->width || selection->height != loaded->height)
            return "the selection does not match the document size";
        if (withExtras)
            std::swap(loaded->selection, *selection.get());
    }
    for (int i = 0; i < maskCount; ++i) {
        auto mask = std::make_unique<DocMask>();
        if (!ReadMaskRecord(file, mask.get()))
            return "a stored mask of the document block is damaged";
        if (withExtras)
            loaded->masks.push_back(std::move(mask));
    }
    for (int i = 0; i < layerCount; ++i) {
        uint8_t typeBytes[4];
        if (!ReadExactly(file, typeBytes, sizeof typeBytes))
            return "the document block is truncated";
        auto layer = MakeLayerOfType(LoadLE32(typeBytes));
        if (!layer)
            return "a layer of the document block has an unknown type";
        if (!layer->Serialize(file, true))
            return "a layer of the document block is damaged";
        loaded->layers.push_back(std::move(layer));
    }
    loaded->currentLayer = current;
    return nullptr;
}

}  // namespace

bool COVDoc::Serialize(BlockStream* file, bool load, bool withExtras)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    lastError.clear();
    if (!file) {
        lastError = "no file to read or write";
        return false;
    }
    if (load) {
        LoadedDocument loaded;
        if (const char* error = ReadDocumentBlock(file, withExtras, &loaded)) {
            lastError = error;
            return false;
        }
        // Only a complete block replaces the document: a damaged file loses nothing.
        if (withExtras) {
            std::swap(selection, loaded.selection);
            masks = std::move(loaded.masks);
        }
        layers = std::move(loaded.layers);
        std::memcpy(path, loaded.path, sizeof path);
        width = loaded.width;
        height = loaded.height;
        currentLayer = loaded.currentLayer;
        dirty = 1;
        return true;
    }

    if (const char* error = CheckDocumentFits(*this, withExtras)) {
        lastError = error;
        return false;
    }
    const bool writeSelection = withExtras && selection.data;
    uint8_t header[kDocHeaderBytes];
    header[0] = 1;
    header[1] = kDocBlockVersion;
    header[2] = static_cast<uint8_t>(layers.size());
    header[3] = withExtras ? static_cast<uint8_t>(masks.size()) : 0;
    header[4] = writeSelection ? 1 : 0;
    header[5] = layers.empty() ? 0 : static_cast<uint8_t>(std::clamp(currentLayer, 0, LayerCount() - 1));
    StoreLE16(header + 6, static_cast<uint16_t>(width));
    StoreLE16(header + 8, static_cast<uint16_t>(height));
    uint8_t pathBytes[kDocPathLength * 2];
    StoreName(pathBytes, path, kDocPathLength);
    bool ok = file->Write(header, sizeof header) && file->Write(pathBytes, sizeof pathBytes);
    if (ok && writeSelection)
        ok = WritePlane8Block(&selection, file);
    if (ok && withExtras)
        for (const auto& mask : masks)
            if (!(ok = WriteMaskRecord(*mask, file)))
                break;
    for (const auto& layer : layers) {
        if (!ok)
            break;
        uint8_t typeBytes[4];
        StoreLE32(typeBytes, layer->typeFlags);
        ok = file->Write(typeBytes, sizeof typeBytes) && layer->Serialize(file, false);
    }
    if (!ok)
        lastError = "the document block could not be written completely";
    return ok;
}
