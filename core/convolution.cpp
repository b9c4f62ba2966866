#include "core/convolution.h"

#include <algorithm>

namespace {

bool KernelUsable(const ConvKernel* k)
{
    return k && k->weights && k->divisor != 0 && k->kernelWidth > 0 && k->kernelHeight > 0;
}

// Convolves `channels` of each pixel (of `stride` values of type T) from in into out.
template <typename T>
void Convolve(const ConvKernel& k, const T* in, T* out, int W, int H, int stride, int channels, int64_t maxValue)
{
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int64_t wx = int64_t{x} - k.originX;
            const int64_t wy = int64_t{y} - k.originY;
            const bool inside = wx >= 0 && wx < int64_t{W} - k.kernelWidth && wy >= 0 && wy < int64_t{H} - k.kernelHeight;
            int64_t sum[4] = {0, 0, 0, 0};
            for (int ky = 0; ky < k.kernelHeight; ++ky) {
                const int64_t sy = inside ? wy + ky : std::clamp<int64_t>(wy + ky, 0, H - 1);
                const T* row = in + static_cast<size_t>(sy) * static_cast<size_t>(W) * static_cast<size_t>(stride);
                for (int kx = 0; kx < k.kernelWidth; ++kx) {
                    const int32_t w = k.weights[ky * k.kernelWidth + kx];
                    if (w == 0)
                        continue;
                    const int64_t sx = inside ? wx + kx : std::clamp<int64_t>(wx + kx, 0, W - 1);
                    const T* p = row + static_cast<size_t>(sx) * static_cast<size_t>(stride);
                    for (int c = 0; c < channels; ++c)
                        sum[c] += int64_t{w} * p[c];
                }
            }
            T* o = out + (static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)) * static_cast<size_t>(stride);
            for (int c = 0; c < channels; ++c)
                o[c] = static_cast<T>(std::clamp<int64_t>(sum[c] / k.divisor, 0, maxValue));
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
