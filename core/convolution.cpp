#include "core/convolution.h"

#include <algorithm>
#include <vector>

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

// Where the whole kernel lies inside the image, the sums are taken a row at a time over every value
// of the row (alpha too, which is not stored), in 32 bits, and divided in floating point. Both are
// exact under the bounds FastPathUsable checks:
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

#define DV_CONV_CLONES DV_VECTOR_CLONES("avx2", "default")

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

template <typename T>
void Convolve(const ConvKernel& k, const T* in, T* out, int W, int H, int stride, int channels, int64_t maxValue)
{
    const size_t rowValues = static_cast<size_t>(W) * static_cast<size_t>(stride);
    // Output columns x0..x1-1 and rows y0..y1-1 read only pixels inside the image.
    const int64_t x0 = std::max<int64_t>(0, k.originX);
    const int64_t x1 = std::min<int64_t>(W, int64_t{W} - k.kernelWidth + k.originX + 1);
    const int64_t y0 = std::max<int64_t>(0, k.originY);
    const int64_t y1 = std::min<int64_t>(H, int64_t{H} - k.kernelHeight + k.originY + 1);
    const Division division = FastPathUsable(k, maxValue);
    const bool fast = division != Division::kNone && x0 < x1 && y0 < y1;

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

    for (int y = 0; y < H; ++y) {
        if (!fast || y < y0 || y >= y1 || taps.empty()) {
            for (int x = 0; x < W; ++x)
                ConvolvePixel(k, in, out, W, H, stride, channels, maxValue, x, y);
            continue;
        }
        for (int x = 0; x < x0; ++x)
            ConvolvePixel(k, in, out, W, H, stride, channels, maxValue, x, y);
        for (int64_t x = x1; x < W; ++x)
            ConvolvePixel(k, in, out, W, H, stride, channels, maxValue, static_cast<int>(x), y);
        // Values of output pixels x0..x1-1, all of each pixel's values.
        const size_t first = static_cast<size_t>(x0) * stride;
        const size_t last = static_cast<size_t>(x1) * stride;
        T* o = out + static_cast<size_t>(y) * rowValues;
        for (size_t start = first; start < last; start += kBlock) {
            const int n = static_cast<int>(std::min<size_t>(kBlock, last - start));
            for (size_t t = 0; t < taps.size(); ++t) {
                const int64_t sy = int64_t{y} - k.originY + taps[t].ky;
                const int64_t sx = static_cast<int64_t>(start / stride) - k.originX + taps[t].kx;
                tapRows[t] = in + static_cast<size_t>(sy) * rowValues + static_cast<size_t>(sx) * stride + start % stride;
            }
            SumTaps<T>(tapRows.data(), weights.data(), static_cast<int>(taps.size()), n, acc);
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
                       src->width, src->height, 4, 3, 65535);
    return true;
}

bool ConvolveBgra8(const ConvKernel* kernel, const PixelBuffer* src, PixelBuffer* dst)
{
    if (!KernelUsable(kernel) || !SourceUsable(src) || !SameSize(src, dst) || src == dst)
        return false;
    Convolve<uint8_t>(*kernel, src->data, dst->data, src->width, src->height, 4, 3, 255);
    return true;
}

bool ConvolvePlane16(const ConvKernel* kernel, const PixelBuffer* src, PixelBuffer* dst)
{
    if (!KernelUsable(kernel) || !SourceUsable(src) || !SameSize(src, dst) || src == dst)
        return false;
    Convolve<uint16_t>(*kernel, reinterpret_cast<const uint16_t*>(src->data), reinterpret_cast<uint16_t*>(dst->data),
                       src->width, src->height, 1, 1, 65535);
    return true;
}
