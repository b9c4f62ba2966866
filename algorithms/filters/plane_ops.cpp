#include "algorithms/filters/plane_ops.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace planeops {

namespace {

// One convolution over `channels` interleaved u16 values per pixel (the first `used` of them).
void Convolve(const ConvKernel* k, const uint16_t* in, uint16_t* out, int width, int height, int channels, int used)
{
    const int kw = k->kernelWidth;
    const int kh = k->kernelHeight;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int left = x - k->originX;
            const int top = y - k->originY;
            const bool inside = left >= 0 && left < width - kw && top >= 0 && top < height - kh;
            int64_t sums[4] = {0, 0, 0, 0};
            for (int j = 0; j < kh; ++j) {
                int row = top + j;
                if (!inside)
                    row = std::clamp(row, 0, height - 1);
                const uint16_t* line = in + static_cast<size_t>(row) * width * channels;
                for (int i = 0; i < kw; ++i) {
                    const int32_t w = k->weights[j * kw + i];
                    if (w == 0)
                        continue;
                    int col = left + i;
                    if (!inside)
                        col = std::clamp(col, 0, width - 1);
                    const uint16_t* p = line + static_cast<size_t>(col) * channels;
                    for (int c = 0; c < used; ++c)
                        sums[c] += static_cast<int64_t>(w) * p[c];
                }
            }
            uint16_t* o = out + (static_cast<size_t>(y) * width + x) * channels;
            for (int c = 0; c < used; ++c)
                o[c] = Clamp16(sums[c] / k->divisor);
        }
    }
}

bool KernelUsable(const ConvKernel* k)
{
    return k && k->weights && k->divisor != 0 && k->kernelWidth > 0 && k->kernelHeight > 0;
}

}  // namespace

bool ConvolvePlane16(const ConvKernel* kernel, const PixelBuffer* src, PixelBuffer* dst)
{
    if (!KernelUsable(kernel) || !src || !src->data || !dst || !dst->data || dst->width != src->width ||
        dst->height != src->height || dst == src)
        return false;
    Convolve(kernel, reinterpret_cast<const uint16_t*>(src->data), reinterpret_cast<uint16_t*>(dst->data),
             src->width, src->height, 1, 1);
    return true;
}

bool ConvolveBgra16(const ConvKernel* kernel, const PixelBuffer* src, PixelBuffer* dst)
{
    if (!KernelUsable(kernel) || !src || !src->data || dst == src || !CopyBgra16Buffer(dst, src))
        return false;
    Convolve(kernel, reinterpret_cast<const uint16_t*>(src->data), reinterpret_cast<uint16_t*>(dst->data),
             src->width, src->height, 4, 3);
    return true;
}

bool GrowPlane8(const PixelBuffer* src, PixelBuffer* dst, int r)
{
    if (!src || !src->data || src == dst || src->width <= 0 || src->height <= 0)
        return false;
    const int w = src->width;
    const int h = src->height;
    if (!AllocPlane8Buffer(dst, w, h))
        return false;
    if (r < 0)
        r = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t best = 0;
            for (int dy = -r; dy <= r; ++dy) {
                const int yy = y + dy;
                if (yy < 0 || yy >= h)
                    continue;
                for (int dx = -r; dx <= r; ++dx) {
                    const int xx = x + dx;
                    if (xx < 0 || xx >= w || dx * dx + dy * dy > r * r)
                        continue;
                    best = std::max(best, src->data[static_cast<size_t>(yy) * w + xx]);
                }
            }
            dst->data[static_cast<size_t>(y) * w + x] = best;
        }
    }
    return true;
}

namespace {

struct AxisTap {
    int32_t p;
    int32_t f;
};

std::vector<AxisTap> BilinearAxis(int outCount, int extent)
{
    std::vector<AxisTap> taps(static_cast<size_t>(outCount));
    for (int k = 0; k < outCount; ++k) {
        if (outCount < 2) {
            taps[k] = {0, 0};
            continue;
        }
        const int64_t t = static_cast<int64_t>(k) * (extent - 1);
        taps[k].p = static_cast<int32_t>(t / (outCount - 1));
        taps[k].f = static_cast<int32_t>((t * 256 / (outCount - 1)) % 256);
    }
    return taps;
}

}  // namespace

bool ResizePlane8(const PixelBuffer* src, PixelBuffer* dst, int newWidth, int newHeight)
{
    if (!src || !src->data || src == dst || src->width <= 0 || src->height <= 0 || newWidth < 1 || newHeight < 1)
        return false;
    if (!dst->data || dst->width != newWidth || dst->height != newHeight) {
        if (!AllocPlane8Buffer(dst, newWidth, newHeight))
            return false;
    }
    const int sw = src->width;
    const int sh = src->height;
    const std::vector<AxisTap> cols = BilinearAxis(newWidth, sw);
    const std::vector<AxisTap> rows = BilinearAxis(newHeight, sh);
    for (int j = 0; j < newHeight; ++j) {
        const int y = rows[j].p;
        const int fy = rows[j].f;
        const uint8_t* r0 = src->data + static_cast<size_t>(y) * sw;
        const bool lastRow = y + 1 >= sh;
        const uint8_t* r1 = lastRow ? r0 : r0 + sw;
        uint8_t* out = dst->data + static_cast<size_t>(j) * newWidth;
        for (int i = 0; i < newWidth; ++i) {
            const int x = cols[i].p;
            const int fx = cols[i].f;
            const bool lastCol = x + 1 >= sw;
            const int x1 = lastCol ? x : x + 1;
            const int fx1 = lastCol ? 0 : fx;
            const int top = r0[x] * (255 - fx) + r0[x1] * fx1;
            if (lastRow) {
                out[i] = static_cast<uint8_t>((top * (255 - fy)) >> 16);
                continue;
            }
            const int bottom = r1[x] * (255 - fx) + r1[x1] * fx1;
            out[i] = static_cast<uint8_t>(((top * (255 - fy)) >> 16) + ((bottom * fy) >> 16));
        }
    }
    return true;
}

bool ExtractPlane16(const PixelBuffer* image, int channel, PixelBuffer* plane)
{
    if (!image || !image->data || channel < 0 || channel > 3 || !AllocPlane16Buffer(plane, image->width, image->height))
        return false;
    const uint16_t* in = reinterpret_cast<const uint16_t*>(image->data);
    uint16_t* out = reinterpret_cast<uint16_t*>(plane->data);
    const size_t count = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
    for (size_t i = 0; i < count; ++i)
        out[i] = in[i * 4 + channel];
    return true;
}

void InsertPlane16(const PixelBuffer* plane, int channel, PixelBuffer* image)
{
    uint16_t* out = reinterpret_cast<uint16_t*>(image->data);
    const uint16_t* in = reinterpret_cast<const uint16_t*>(plane->data);
    const size_t count = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
    for (size_t i = 0; i < count; ++i)
        out[i * 4 + channel] = in[i];
}

}  // namespace planeops
