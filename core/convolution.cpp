#include "core/convolution.h"

#include <algorithm>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define DV_CONV_WIDE 1
#endif

#include "core/vector_clones.h"

namespace {

bool KernelUsable(const ConvKernel* k)
{
    return k && k->weights && k->divisor != 0 && k->kernelWidth > 0 && k->kernelHeight > 0;
}

// One output pixel by the defining formula: 64-bit sums, border rows and columns replicated.
template <typename T>
void ConvolvePixel(const ConvKernel& k, const T* in, T* out, int W, int H, int stride, int channels, int64_t maxValue,
                   int x, int y)
{
    const int64_t wx = int64_t{x} - k.originX;
    const int64_t wy = int64_t{y} - k.originY;
    int64_t sum[4] = {0, 0, 0, 0};
    for (int ky = 0; ky < k.kernelHeight; ++ky) {
        const int64_t sy = std::clamp<int64_t>(wy + ky, 0, H - 1);
        const T* row = in + static_cast<size_t>(sy) * static_cast<size_t>(W) * static_cast<size_t>(stride);
        for (int kx = 0; kx < k.kernelWidth; ++kx) {
            const int32_t w = k.weights[ky * k.kernelWidth + kx];
            if (w == 0)
                continue;
            const int64_t sx = std::clamp<int64_t>(wx + kx, 0, W - 1);
            const T* p = row + static_cast<size_t>(sx) * static_cast<size_t>(stride);
            for (int c = 0; c < channels; ++c)
                sum[c] += int64_t{w} * p[c];
        }
    }
    T* o = out + (static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)) * static_cast<size_t>(stride);
    for (int c = 0; c < channels; ++c)
        o[c] = static_cast<T>(std::clamp<int64_t>(sum[c] / k.divisor, 0, maxValue));
}

struct Tap {
    int ky;
    int kx;
    int32_t w;
};

// Where a pixel's taps lie inside the image's columns (rows are clamped), the sums are taken a row at
// a time over every value of the row (alpha too, which is not stored), in 32 bits, and divided in
// floating point. Both are exact under the bounds FastPathUsable checks:
// - every partial sum lies between -N * max and P * max (P, N: the sums of the positive and of the
//   negative weights), which must fit in 32 bits;
// - for integers a, b with |a| + |b| < 2^24 the float quotient truncates to a / b: when a / b is not
//   a whole number n + f (0 < f < 1), it is at least 1 / |b| away from n + 1, more than half a float
//   step there ((n + 1) 2^-24), because |b| (n + 1) <= |a| + |b|. Doubles hold the same below 2^53,
//   which every 32-bit sum satisfies.
enum class Division { kNone, kFloat, kDouble };

Division FastPathUsable(const ConvKernel& k, int64_t maxValue)
{
    int64_t positive = 0;
    int64_t negative = 0;
    for (int i = 0; i < k.kernelWidth * k.kernelHeight; ++i) {
        const int64_t w = k.weights[i];
        (w > 0 ? positive : negative) += w > 0 ? w : -w;
    }
    const int64_t largest = std::max(positive, negative) * maxValue;
    if (largest > INT32_MAX)
        return Division::kNone;
    const int64_t divisor = k.divisor < 0 ? -int64_t{k.divisor} : int64_t{k.divisor};
    return largest + divisor < (int64_t{1} << 24) ? Division::kFloat : Division::kDouble;
}

constexpr int kBlock = 1024;

#define DV_CONV_CLONES DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")

// acc[i] = sum over taps of w * rows[tap][i + offset[tap]], i < n.
template <typename T>
DV_CONV_CLONES void SumTaps(const T* const* tapRows, const int32_t* weights, int taps, int n, int32_t* acc)
{
    {
        const T* p = tapRows[0];
        const int32_t w = weights[0];
        for (int i = 0; i < n; ++i)
            acc[i] = w * static_cast<int32_t>(p[i]);
    }
    int t = 1;
    for (; t + 1 < taps; t += 2) {
        const T* p = tapRows[t];
        const T* q = tapRows[t + 1];
        const int32_t w = weights[t];
        const int32_t v = weights[t + 1];
        for (int i = 0; i < n; ++i)
            acc[i] += w * static_cast<int32_t>(p[i]) + v * static_cast<int32_t>(q[i]);
    }
    for (; t < taps; ++t) {
        const T* p = tapRows[t];
        const int32_t w = weights[t];
        for (int i = 0; i < n; ++i)
            acc[i] += w * static_cast<int32_t>(p[i]);
    }
}

// The same sums for an N x N kernel (N odd) that is symmetric about its middle row and its middle
// column: the mirrored rows are added first, each of the kernel's columns (a quarter's column
// applied to those pairs) is taken once per source value, and an output adds the N columns at their
// offsets. rows[ky] is kernel row ky's source row at the block's first output, seen from kernel
// column 0; quarter holds the weights of rows and columns 0..N/2 (row by row); cols holds
// (N / 2 + 1) x (n + (N - 1) stride) sums. Every partial sum is a sum of some taps' products, so the
// bounds of the row path hold and the integers are those of SumTaps.
//
// Bit i * (N / 2 + 1) + j of Zeros set says quarter weight (i, j) is 0: that product is not taken.
template <typename T, int N, uint32_t Zeros = 0>
DV_CONV_CLONES void SumMirrored(const T* const* rows, const int32_t* quarter, int stride, int n,
                                int32_t* __restrict cols, int32_t* __restrict acc)
{
    constexpr int kHalf = N / 2;
    const int m = n + (N - 1) * stride;
    const T* __restrict r[N];
    for (int k = 0; k < N; ++k)
        r[k] = rows[k];
    int32_t q[kHalf + 1][kHalf + 1];
    for (int i = 0; i <= kHalf; ++i)
        for (int j = 0; j <= kHalf; ++j)
            q[i][j] = quarter[i * (kHalf + 1) + j];
    for (int c = 0; c < m; ++c) {
        int32_t pair[kHalf + 1];
        for (int k = 0; k < kHalf; ++k)
            pair[k] = static_cast<int32_t>(r[k][c]) + static_cast<int32_t>(r[N - 1 - k][c]);
        pair[kHalf] = r[kHalf][c];
        for (int j = 0; j <= kHalf; ++j) {
            int32_t sum = 0;
            for (int k = 0; k <= kHalf; ++k)
                if (!((Zeros >> (k * (kHalf + 1) + j)) & 1))
                    sum += q[k][j] * pair[k];
            cols[j * m + c] = sum;
        }
    }
    for (int i = 0; i < n; ++i) {
        int32_t sum = cols[kHalf * m + i + kHalf * stride];
        for (int j = 0; j < kHalf; ++j)
            sum += cols[j * m + i + j * stride] + cols[j * m + i + (N - 1 - j) * stride];
        acc[i] = sum;
    }
}

// N for a kernel SumMirrored takes (odd, square, 3 to 9, symmetric about its middle row and column),
// else 0; *quarter gets its weights.
int MirroredSize(const ConvKernel& k, std::vector<int32_t>* quarter)
{
    const int n = k.kernelWidth;
    if (n != k.kernelHeight || n % 2 == 0 || n < 3 || n > 9)
        return 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int32_t w = k.weights[i * n + j];
            if (w != k.weights[(n - 1 - i) * n + j] || w != k.weights[i * n + (n - 1 - j)])
                return 0;
        }
    const int half = n / 2;
    quarter->clear();
    for (int i = 0; i <= half; ++i)
        for (int j = 0; j <= half; ++j)
            quarter->push_back(k.weights[i * n + j]);
    return n;
}

// The zeros of the deblur's 9 x 9 ring kernels (its weights are the growth of the 5 x 5 blur kernel
// by a second pixel beyond the first): nine of the quarter's 25 weights, so their sums skip a third
// of the products.
constexpr uint32_t kRingZeros9 = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 10) |
                                 (1u << 19) | (1u << 23) | (1u << 24);

uint32_t QuarterZeros(int size, const int32_t* quarter)
{
    const int count = (size / 2 + 1) * (size / 2 + 1);
    uint32_t zeros = 0;
    for (int i = 0; i < count; ++i)
        zeros |= quarter[i] == 0 ? 1u << i : 0u;
    return zeros;
}

template <typename T>
void SumMirroredOf(int size, const T* const* rows, const int32_t* quarter, int stride, int n, int32_t* cols,
                   int32_t* acc)
{
    switch (size) {
    case 3:
        SumMirrored<T, 3>(rows, quarter, stride, n, cols, acc);
        break;
    case 5:
        SumMirrored<T, 5>(rows, quarter, stride, n, cols, acc);
        break;
    case 7:
        SumMirrored<T, 7>(rows, quarter, stride, n, cols, acc);
        break;
    default:
        if ((QuarterZeros(9, quarter) & kRingZeros9) == kRingZeros9)
            SumMirrored<T, 9, kRingZeros9>(rows, quarter, stride, n, cols, acc);
        else
            SumMirrored<T, 9>(rows, quarter, stride, n, cols, acc);
        break;
    }
}

// out[i] = clamp(trunc(acc[i] / divisor), 0, maxValue); with `skipEvery4th` the fourth value of each
// pixel (alpha) keeps what out holds.
template <typename T, typename F>
DV_CONV_CLONES void DivideStore(const int32_t* acc, int n, F divisor, int32_t maxValue, bool skipEvery4th, T* out)
{
    alignas(64) int32_t q[kBlock];
    for (int i = 0; i < n; ++i) {
        const int32_t v = static_cast<int32_t>(static_cast<F>(acc[i]) / divisor);
        q[i] = std::min(std::max(v, 0), maxValue);
    }
    if (skipEvery4th) {
        for (int i = 0; i < n; ++i)
            out[i] = (i & 3) == 3 ? out[i] : static_cast<T>(q[i]);
    } else {
        for (int i = 0; i < n; ++i)
            out[i] = static_cast<T>(q[i]);
    }
}

#ifdef DV_CONV_WIDE
// The 9 x 9 mirrored sums of one plane row held in registers, in 512-bit lanes, where SumMirrored
// stores each column's sums and reads them back for the outputs. Per 16 input columns the pairs of
// mirrored rows and the five column sums of the quarter; an output takes column sum j at its
// offsets j and 8 - j from its first input column (4 for the middle one), which are lane shifts of
// the sums of two 16-column groups. The same products, summed in another order, so the same
// integers; divided as DivideStore divides them.
struct Ring9Weights {
    __m512i q[5][5];
};

template <uint32_t Zeros>
DV_WIDE512_INLINE void Columns9(const uint16_t* const* rows, int64_t c, __mmask16 valid, const Ring9Weights& w,
                                __m512i (&col)[5])
{
    __m512i v[9];
    for (int k = 0; k < 9; ++k)
        v[k] = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(valid, rows[k] + c));
    __m512i pair[5];
    for (int k = 0; k < 4; ++k)
        pair[k] = _mm512_add_epi32(v[k], v[8 - k]);
    pair[4] = v[4];
    for (int j = 0; j < 5; ++j) {
        __m512i sum = _mm512_setzero_si512();
        for (int k = 0; k < 5; ++k)
            if (!((Zeros >> (k * 5 + j)) & 1))
                sum = _mm512_add_epi32(sum, _mm512_mullo_epi32(w.q[k][j], pair[k]));
        col[j] = sum;
    }
}

inline __mmask16 Lanes16(int64_t count)
{
    return count >= 16 ? __mmask16{0xffff} : count <= 0 ? __mmask16{0} : static_cast<__mmask16>((1u << count) - 1);
}

// Outputs [x0, x1) of a row, whose inputs lie in columns [x0 - originX, x1 - originX + 8) of the
// rows (all inside the width W).
template <uint32_t Zeros>
DV_WIDE512_TARGET void MirroredRow9Wide(const uint16_t* const* rows, const int32_t* quarter, int originX, int64_t W,
                                        int64_t x0, int64_t x1, float divisor, int32_t maxValue, uint16_t* out)
{
    Ring9Weights w;
    for (int k = 0; k < 5; ++k)
        for (int j = 0; j < 5; ++j)
            w.q[k][j] = _mm512_set1_epi32(quarter[k * 5 + j]);
    const __m512 d = _mm512_set1_ps(divisor);
    const __m512i top = _mm512_set1_epi32(maxValue);
    __m512i a[5], b[5];
    int64_t c = x0 - originX;
    Columns9<Zeros>(rows, c, Lanes16(W - c), w, a);
    for (int64_t x = x0; x < x1; x += 16) {
        c += 16;
        _mm_prefetch(reinterpret_cast<const char*>(rows[8] + c + 1024), _MM_HINT_T0);
        Columns9<Zeros>(rows, c, Lanes16(W - c), w, b);
        __m512i acc = _mm512_alignr_epi32(b[4], a[4], 4);
        acc = _mm512_add_epi32(acc, _mm512_add_epi32(a[0], _mm512_alignr_epi32(b[0], a[0], 8)));
        acc = _mm512_add_epi32(acc, _mm512_add_epi32(_mm512_alignr_epi32(b[1], a[1], 1), _mm512_alignr_epi32(b[1], a[1], 7)));
        acc = _mm512_add_epi32(acc, _mm512_add_epi32(_mm512_alignr_epi32(b[2], a[2], 2), _mm512_alignr_epi32(b[2], a[2], 6)));
        acc = _mm512_add_epi32(acc, _mm512_add_epi32(_mm512_alignr_epi32(b[3], a[3], 3), _mm512_alignr_epi32(b[3], a[3], 5)));
        const __m512i q = _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(acc), d));
        const __m512i held = _mm512_min_epi32(_mm512_max_epi32(q, _mm512_setzero_si512()), top);
        _mm256_mask_storeu_epi16(out + x, Lanes16(x1 - x), _mm512_cvtepi32_epi16(held));
        for (int j = 0; j < 5; ++j)
            a[j] = b[j];
    }
}
#endif

// Output rows first..end-1. Every output row takes the row path: a tap's source row is clamped to
// the image, so rows near the top and bottom read replicated rows and give the same sums as the
// defining formula. Only the columns whose taps reach past the left or right edge go pixel by pixel.
template <typename T>
void Convolve(const ConvKernel& k, const T* in, T* out, int W, int H, int stride, int channels, int64_t maxValue,
              int first, int end)
{
    const size_t rowValues = static_cast<size_t>(W) * static_cast<size_t>(stride);
    // Output columns x0..x1-1 read only columns inside the image.
    const int64_t x0 = std::max<int64_t>(0, k.originX);
    const int64_t x1 = std::min<int64_t>(W, int64_t{W} - k.kernelWidth + k.originX + 1);
    const Division division = FastPathUsable(k, maxValue);
    const bool fast = division != Division::kNone && x0 < x1;

    std::vector<Tap> taps;
    if (fast)
        for (int ky = 0; ky < k.kernelHeight; ++ky)
            for (int kx = 0; kx < k.kernelWidth; ++kx)
                if (const int32_t w = k.weights[ky * k.kernelWidth + kx]; w != 0)
                    taps.push_back({ky, kx, w});
    std::vector<const T*> tapRows(taps.size());
    std::vector<int32_t> weights(taps.size());
    for (size_t t = 0; t < taps.size(); ++t)
        weights[t] = taps[t].w;
    alignas(64) int32_t acc[kBlock];
    std::vector<int32_t> quarter;
    const int mirrored = fast ? MirroredSize(k, &quarter) : 0;
    std::vector<int32_t> cols(mirrored ? static_cast<size_t>(mirrored / 2 + 1) * (kBlock + (mirrored - 1) * stride)
                                       : 0);
    const T* kernelRows[9];
#ifdef DV_CONV_WIDE
    // One plane of 16-bit values under a 9 x 9 mirrored kernel whose sums divide in floats.
    const bool wide9 = std::is_same_v<T, uint16_t> && mirrored == 9 && stride == 1 && division == Division::kFloat &&
                       HasWide512();
    const bool ringZeros = wide9 && (QuarterZeros(9, quarter.data()) & kRingZeros9) == kRingZeros9;
#endif

    for (int y = first; y < end; ++y) {
        if (!fast || taps.empty()) {
            for (int x = 0; x < W; ++x)
                ConvolvePixel(k, in, out, W, H, stride, channels, maxValue, x, y);
            continue;
        }
        for (int x = 0; x < x0; ++x)
            ConvolvePixel(k, in, out, W, H, stride, channels, maxValue, x, y);
        for (int64_t x = x1; x < W; ++x)
            ConvolvePixel(k, in, out, W, H, stride, channels, maxValue, static_cast<int>(x), y);
        // Values of output pixels x0..x1-1, all of each pixel's values.
        const size_t firstValue = static_cast<size_t>(x0) * stride;
        const size_t lastValue = static_cast<size_t>(x1) * stride;
        T* o = out + static_cast<size_t>(y) * rowValues;
#ifdef DV_CONV_WIDE
        if constexpr (std::is_same_v<T, uint16_t>) {
            if (wide9) {
                for (int ky = 0; ky < 9; ++ky)
                    kernelRows[ky] = in + static_cast<size_t>(std::clamp<int64_t>(int64_t{y} - k.originY + ky, 0, H - 1)) *
                                              rowValues;
                if (ringZeros)
                    MirroredRow9Wide<kRingZeros9>(kernelRows, quarter.data(), k.originX, W, x0, x1,
                                                  static_cast<float>(k.divisor), static_cast<int32_t>(maxValue), o);
                else
                    MirroredRow9Wide<0>(kernelRows, quarter.data(), k.originX, W, x0, x1,
                                        static_cast<float>(k.divisor), static_cast<int32_t>(maxValue), o);
                continue;
            }
        }
#endif
        for (size_t start = firstValue; start < lastValue; start += kBlock) {
            const int n = static_cast<int>(std::min<size_t>(kBlock, lastValue - start));
            if (mirrored) {
                const int64_t sx = static_cast<int64_t>(start / stride) - k.originX;
                for (int ky = 0; ky < mirrored; ++ky) {
                    const int64_t sy = std::clamp<int64_t>(int64_t{y} - k.originY + ky, 0, H - 1);
                    kernelRows[ky] =
                        in + static_cast<size_t>(sy) * rowValues + static_cast<size_t>(sx) * stride + start % stride;
                }
                SumMirroredOf<T>(mirrored, kernelRows, quarter.data(), stride, n, cols.data(), acc);
            } else {
                for (size_t t = 0; t < taps.size(); ++t) {
                    const int64_t sy = std::clamp<int64_t>(int64_t{y} - k.originY + taps[t].ky, 0, H - 1);
                    const int64_t sx = static_cast<int64_t>(start / stride) - k.originX + taps[t].kx;
                    tapRows[t] =
                        in + static_cast<size_t>(sy) * rowValues + static_cast<size_t>(sx) * stride + start % stride;
                }
                SumTaps<T>(tapRows.data(), weights.data(), static_cast<int>(taps.size()), n, acc);
            }
            // Blocks start on pixel boundaries (kBlock is a multiple of 4), so i & 3 is the channel.
            const bool skipAlpha = channels == 3 && stride == 4;
            if (division == Division::kFloat)
                DivideStore<T, float>(acc, n, static_cast<float>(k.divisor), static_cast<int32_t>(maxValue), skipAlpha,
                                      o + start);
            else
                DivideStore<T, double>(acc, n, static_cast<double>(k.divisor), static_cast<int32_t>(maxValue),
                                       skipAlpha, o + start);
        }
    }
}

bool SameSize(const PixelBuffer* a, const PixelBuffer* b)
{
    return b && b->data && a->width == b->width && a->height == b->height;
}

bool SourceUsable(const PixelBuffer* src)
{
    return src && src->data && src->width > 0 && src->height > 0;
}

}  // namespace

bool ConvolveBgra16(const ConvKernel* kernel, const PixelBuffer* src, PixelBuffer* dst)
{
    if (!KernelUsable(kernel) || !SourceUsable(src) || !dst || src == dst || !CopyBgra16Buffer(dst, src))
        return false;
    Convolve<uint16_t>(*kernel, reinterpret_cast<const uint16_t*>(src->data), reinterpret_cast<uint16_t*>(dst->data),
                       src->width, src->height, 4, 3, 65535, 0, src->height);
    return true;
}

bool ConvolveBgra8(const ConvKernel* kernel, const PixelBuffer* src, PixelBuffer* dst)
{
    if (!KernelUsable(kernel) || !SourceUsable(src) || !SameSize(src, dst) || src == dst)
        return false;
    Convolve<uint8_t>(*kernel, src->data, dst->data, src->width, src->height, 4, 3, 255, 0, src->height);
    return true;
}

bool ConvolvePlane16(const ConvKernel* kernel, const PixelBuffer* src, PixelBuffer* dst)
{
    return SourceUsable(src) && ConvolvePlane16Rows(kernel, src, dst, 0, src->height);
}

bool ConvolvePlane16Rows(const ConvKernel* kernel, const PixelBuffer* src, PixelBuffer* dst, int first, int end)
{
    if (!KernelUsable(kernel) || !SourceUsable(src) || !SameSize(src, dst) || src == dst || first < 0 ||
        end > src->height || first > end)
        return false;
    Convolve<uint16_t>(*kernel, reinterpret_cast<const uint16_t*>(src->data), reinterpret_cast<uint16_t*>(dst->data),
                       src->width, src->height, 1, 1, 65535, first, end);
    return true;
}
