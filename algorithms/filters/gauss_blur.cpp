#include "algorithms/filters/gauss_blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/resample8.h"

namespace {

// The weights are defined with this base, a little above Euler's number.
constexpr double kGaussBase = 2.7188282;
constexpr double kLargestDirectSigma = 2.5;
// Columns gathered per block of the vertical pass, so that it reads memory in rows.
constexpr int kColumnBlock = 16;

bool HasPixels(const PixelBuffer* buffer)
{
    return buffer && buffer->data && buffer->width > 0 && buffer->height > 0;
}

bool MakeBgra16Like(PixelBuffer* dst, const PixelBuffer* src)
{
    if (dst == src)
        return true;
    return CopyBgra16Buffer(dst, src);
}

bool CopyPlane8(PixelBuffer* dst, const PixelBuffer* src)
{
    if (dst == src)
        return true;
    if (!AllocPlane8Buffer(dst, src->width, src->height))
        return false;
    std::memcpy(dst->data, src->data, static_cast<size_t>(src->width) * static_cast<size_t>(src->height));
    return true;
}

int32_t KernelSum(const GaussKernel& k)
{
    int32_t sum = k.w[0];
    for (int i = 1; i < k.radius; ++i)
        sum += 2 * k.w[i];
    return sum;
}

}  // namespace

void MakeGaussKernel(double sigma, GaussKernel* kernel)
{
    const double b = sigma * 2 * sigma;
    int32_t sum = 0;
    int k = 0;
    std::fill(std::begin(kernel->w), std::end(kernel->w), 0);
    for (; k < kGaussMaxTaps; ++k) {
        const int32_t w = static_cast<int32_t>(1024 * std::pow(kGaussBase, -static_cast<double>(k * k) / b));
        if (w == 0)
            break;
        kernel->w[k] = w;
        sum += k == 0 ? w : 2 * w;
    }
    kernel->radius = k;
    if (sum <= 0) {
        // Only a sigma that is not a number gets here; a one-tap kernel leaves the image as it is.
        kernel->w[0] = 2048;
        kernel->radius = 1;
        return;
    }
    for (int i = 0; i < k; ++i)
        kernel->w[i] = kernel->w[i] * 2048 / sum;
}

void GaussBlurLine16(const Bgra16Pixel* in, int inStep, Bgra16Pixel* out, int outStep, const GaussKernel& kernel,
                     int length)
{
    const int r = kernel.radius;
    const int32_t fullSum = KernelSum(kernel);
    // Where the whole kernel fits, the symmetric taps are summed in pairs and divided by the full
    // weight sum; integer sums make this exactly the general rule below.
    const int interiorFirst = r - 1;
    const int interiorEnd = length - r + 1;
    if (fullSum > 0 && interiorFirst < interiorEnd) {
        const uint32_t d = static_cast<uint32_t>(fullSum);
        for (int j = interiorFirst; j < interiorEnd; ++j) {
            const Bgra16Pixel* c = in + static_cast<ptrdiff_t>(j) * inStep;
            const uint32_t w0 = static_cast<uint32_t>(kernel.w[0]);
            uint32_t b = w0 * c->b, g = w0 * c->g, red = w0 * c->r, a = w0 * c->a;
            for (int k = 1; k < r; ++k) {
                const uint32_t w = static_cast<uint32_t>(kernel.w[k]);
                const Bgra16Pixel& p = c[-static_cast<ptrdiff_t>(k) * inStep];
                const Bgra16Pixel& q = c[static_cast<ptrdiff_t>(k) * inStep];
                b += w * (static_cast<uint32_t>(p.b) + q.b);
                g += w * (static_cast<uint32_t>(p.g) + q.g);
                red += w * (static_cast<uint32_t>(p.r) + q.r);
                a += w * (static_cast<uint32_t>(p.a) + q.a);
            }
            Bgra16Pixel& o = out[static_cast<ptrdiff_t>(j) * outStep];
            o.b = static_cast<uint16_t>(std::min<uint32_t>(b / d, 65535));
            o.g = static_cast<uint16_t>(std::min<uint32_t>(g / d, 65535));
            o.r = static_cast<uint16_t>(std::min<uint32_t>(red / d, 65535));
            o.a = static_cast<uint16_t>(std::min<uint32_t>(a / d, 65535));
        }
    }
    for (int j = 0; j < length; ++j) {
        if (fullSum > 0 && j >= interiorFirst && j < interiorEnd) {
            j = interiorEnd - 1;
            continue;
        }
        const int lo = std::max(0, j - r + 1);
        const int hi = std::min(length, j + r) - 1;
        uint32_t b = 0, g = 0, red = 0, a = 0;
        int32_t weights = 0;
        for (int i = lo; i <= hi; ++i) {
            const uint32_t w = static_cast<uint32_t>(kernel.w[i > j ? i - j : j - i]);
            const Bgra16Pixel& p = in[static_cast<ptrdiff_t>(i) * inStep];
            b += w * p.b;
            g += w * p.g;
            red += w * p.r;
            a += w * p.a;
        }
        weights = (lo == j - r + 1 && hi == j + r - 1) ? fullSum : 0;
        if (weights == 0)
            for (int i = lo; i <= hi; ++i)
                weights += kernel.w[i > j ? i - j : j - i];
        Bgra16Pixel& o = out[static_cast<ptrdiff_t>(j) * outStep];
        if (weights <= 0) {
            o = in[static_cast<ptrdiff_t>(j) * inStep];
            continue;
        }
        const uint32_t d = static_cast<uint32_t>(weights);
        o.b = static_cast<uint16_t>(std::min<uint32_t>(b / d, 65535));
        o.g = static_cast<uint16_t>(std::min<uint32_t>(g / d, 65535));
        o.r = static_cast<uint16_t>(std::min<uint32_t>(red / d, 65535));
        o.a = static_cast<uint16_t>(std::min<uint32_t>(a / d, 65535));
    }
}

void GaussBlurLine8(const uint8_t* in, int inStep, uint8_t* out, int outStep, const GaussKernel& kernel, int length)
{
    const int r = kernel.radius;
    for (int j = 0; j < length; ++j) {
        const int lo = std::max(0, j - r + 1);
        const int hi = std::min(length, j + r) - 1;
        uint32_t sum = 0;
        int32_t weights = 0;
        for (int i = lo; i <= hi; ++i) {
            const int32_t w = kernel.w[i > j ? i - j : j - i];
            sum += static_cast<uint32_t>(w) * in[static_cast<ptrdiff_t>(i) * inStep];
            weights += w;
        }
        uint8_t& o = out[static_cast<ptrdiff_t>(j) * outStep];
        o = weights > 0 ? static_cast<uint8_t>(std::min<uint32_t>(sum / static_cast<uint32_t>(weights), 255))
                        : in[static_cast<ptrdiff_t>(j) * inStep];
    }
}

bool GaussBlurBgra16(CAlgorithm* owner, const PixelBuffer* src, PixelBuffer* dst, double sigma)
{
    if (!HasPixels(src) || !dst)
        return false;
    if (!(sigma >= 0.1))
        return MakeBgra16Like(dst, src);
    GaussKernel kernel;
    MakeGaussKernel(sigma, &kernel);
    const int width = src->width;
    const int height = src->height;
    // Every pixel is written by the row pass, so dst only needs src's size, not its pixels.
    const bool inPlace = dst == src;
    if (!inPlace && !AllocBgra16Buffer(dst, width, height))
        return false;

    std::vector<Bgra16Pixel> line;
    try {
        line.resize(static_cast<size_t>(std::max(width, height)) * kColumnBlock * 2);
    } catch (...) {
        return false;
    }
    for (int y = 0; y < height; ++y) {
        const Bgra16Pixel* row = Bgra16Row(src, y);
        if (inPlace) {
            std::memcpy(line.data(), row, static_cast<size_t>(width) * sizeof(Bgra16Pixel));
            row = line.data();
        }
        GaussBlurLine16(row, 1, Bgra16Row(dst, y), 1, kernel, width);
    }
    if (owner)
        owner->SetProgress(50);

    // Columns are gathered a block at a time into two column buffers sized to the image's height.
    Bgra16Pixel* gathered = line.data();
    Bgra16Pixel* blurred = line.data() + static_cast<size_t>(height) * kColumnBlock;
    for (int x0 = 0; x0 < width; x0 += kColumnBlock) {
        const int count = std::min(kColumnBlock, width - x0);
        for (int y = 0; y < height; ++y)
            std::memcpy(gathered + static_cast<size_t>(y) * kColumnBlock, Bgra16Row(dst, y) + x0,
                        static_cast<size_t>(count) * sizeof(Bgra16Pixel));
        for (int c = 0; c < count; ++c)
            GaussBlurLine16(gathered + c, kColumnBlock, blurred + c, kColumnBlock, kernel, height);
        for (int y = 0; y < height; ++y)
            std::memcpy(Bgra16Row(dst, y) + x0, blurred + static_cast<size_t>(y) * kColumnBlock,
                        static_cast<size_t>(count) * sizeof(Bgra16Pixel));
    }
    return true;
}

bool GaussBlurPlane8(const PixelBuffer* src, PixelBuffer* dst, double sigma)
{
    if (!HasPixels(src) || !dst)
        return false;
    if (!(sigma >= 0.1))
        return CopyPlane8(dst, src);
    GaussKernel kernel;
    MakeGaussKernel(sigma, &kernel);
    if (!CopyPlane8(dst, src))
        return false;
    const int width = src->width;
    const int height = src->height;
    std::vector<uint8_t> line;
    try {
        line.resize(static_cast<size_t>(std::max(width, height)) * 2);
    } catch (...) {
        return false;
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* row = dst->data + static_cast<size_t>(y) * width;
        std::memcpy(line.data(), row, static_cast<size_t>(width));
        GaussBlurLine8(line.data(), 1, row, 1, kernel, width);
    }
    uint8_t* column = line.data();
    uint8_t* out = line.data() + height;
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y)
            column[y] = dst->data[static_cast<size_t>(y) * width + x];
        GaussBlurLine8(column, 1, out, 1, kernel, height);
        for (int y = 0; y < height; ++y)
            dst->data[static_cast<size_t>(y) * width + x] = out[y];
    }
    return true;
}

void CGaussBlur::ApplyReductionRule(double sigma, int width, int height)
{
    reduction = 1;
    workingSigma = sigma;
    if (!(sigma > kLargestDirectSigma))
        return;
    // A reduced image keeps at least one pixel on its shorter side.
    const int limit = std::max(1, std::min(width, height));
    const double needed = std::ceil(sigma / kLargestDirectSigma);
    int n = needed > limit ? limit : std::max(2, static_cast<int>(needed) - 1);
    while (n < limit && sigma / n > kLargestDirectSigma)
        ++n;
    if (n < 2)
        return;
    reduction = n;
    workingSigma = sigma / n;
}

int CGaussBlur::Run()
{
    if (!params)
        return 0;
    double sigma = 0;
    std::memcpy(&sigma, params, sizeof(sigma));
    return BlurImage(source, destination, sigma) ? 1 : 0;
}

int CGaussBlur::ProcessTile(AlgorithmTile* tile)
{
    return BlurImage(tile->inBuf, tile->outBuf, workingSigma) ? 1 : 0;
}

bool CGaussBlur::BlurImage(const PixelBuffer* src, PixelBuffer* dst, double sigma)
{
    if (!HasPixels(src) || !dst)
        return false;
    if (!(sigma >= 0.1))
        return MakeBgra16Like(dst, src);
    ApplyReductionRule(sigma, src->width, src->height);
    if (reduction == 1)
        return GaussBlurBgra16(this, src, dst, sigma);

    ScopedPixelBuffer small, blurred;
    if (!ReduceBgra16(src, small))
        return false;
    SetProgress(30);
    if (!GaussBlurBgra16(this, small, blurred, workingSigma))
        return false;
    SetProgress(70);
    const int width = src->width;
    const int height = src->height;
    if (dst != src && !AllocBgra16Buffer(dst, width, height))
        return false;
    if (!EnlargeBgra16(blurred, dst, width, height))
        return false;
    SetProgress(100);
    return true;
}

bool CGaussBlur::BlurMask(const PixelBuffer* src, PixelBuffer* dst, double sigma)
{
    if (!HasPixels(src) || !dst)
        return false;
    ApplyReductionRule(sigma, src->width, src->height);
    if (reduction == 1)
        return GaussBlurPlane8(src, dst, sigma);
    ScopedPixelBuffer small, blurred;
    if (!ReducePlane8(src, small) || !GaussBlurPlane8(small, blurred, workingSigma))
        return false;
    return ResizePlane8(blurred, dst, src->width, src->height);
}

bool CGaussBlur::ReduceBgra16(const PixelBuffer* src, PixelBuffer* small) const
{
    const int n = reduction;
    if (!HasPixels(src) || n < 1 || src->width / n < 1 || src->height / n < 1)
        return false;
    const int w = src->width / n;
    const int h = src->height / n;
    if (!AllocBgra16Buffer(small, w, h))
        return false;
    const uint64_t area = static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
    for (int y = 0; y < h; ++y) {
        Bgra16Pixel* out = Bgra16Row(small, y);
        for (int x = 0; x < w; ++x) {
            uint64_t b = 0, g = 0, r = 0, a = 0;
            for (int j = 0; j < n; ++j) {
                const Bgra16Pixel* in = Bgra16Row(src, y * n + j) + static_cast<size_t>(x) * n;
                for (int i = 0; i < n; ++i) {
                    b += in[i].b;
                    g += in[i].g;
                    r += in[i].r;
                    a += in[i].a;
                }
            }
            out[x] = {static_cast<uint16_t>(b / area), static_cast<uint16_t>(g / area),
                      static_cast<uint16_t>(r / area), static_cast<uint16_t>(a / area)};
        }
    }
    return true;
}

bool CGaussBlur::ReducePlane8(const PixelBuffer* src, PixelBuffer* small) const
{
    const int n = reduction;
    if (!HasPixels(src) || n < 1 || src->width / n < 1 || src->height / n < 1)
        return false;
    const int w = src->width / n;
    const int h = src->height / n;
    if (!AllocPlane8Buffer(small, w, h))
        return false;
    const uint64_t area = static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint64_t sum = 0;
            for (int j = 0; j < n; ++j) {
                const uint8_t* in = src->data + static_cast<size_t>(y * n + j) * src->width + static_cast<size_t>(x) * n;
                for (int i = 0; i < n; ++i)
                    sum += in[i];
            }
            small->data[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(sum / area);
        }
    return true;
}

bool CGaussBlur::EnlargeBgra16(const PixelBuffer* small, PixelBuffer* dst, int width, int height) const
{
    const int n = reduction;
    if (!HasPixels(small) || n < 1 || width < 1 || height < 1 || small == dst)
        return false;
    if ((!dst->data || dst->width != width || dst->height != height) && !AllocBgra16Buffer(dst, width, height))
        return false;
    const int w = small->width;
    const int h = small->height;
    auto mix = [n](int p, int q, int f) { return p + (q - p) * f / n; };
    for (int y = 0; y < height; ++y) {
        const int sy = std::min(y / n, h - 1);
        const int fy = y % n;
        const int sy1 = sy < h - 1 ? sy + 1 : sy;
        const Bgra16Pixel* upper = Bgra16Row(small, sy);
        const Bgra16Pixel* lower = Bgra16Row(small, sy1);
        Bgra16Pixel* out = Bgra16Row(dst, y);
        for (int x = 0; x < width; ++x) {
            const int sx = std::min(x / n, w - 1);
            const int fx = x % n;
            const int sx1 = sx < w - 1 ? sx + 1 : sx;
            const Bgra16Pixel& a = upper[sx];
            const Bgra16Pixel& b = upper[sx1];
            const Bgra16Pixel& c = lower[sx];
            const Bgra16Pixel& d = lower[sx1];
            auto channel = [&](uint16_t Bgra16Pixel::*field) {
                const int top = mix(a.*field, b.*field, fx);
                const int bottom = mix(c.*field, d.*field, fx);
                return static_cast<uint16_t>(mix(top, bottom, fy));
            };
            out[x] = {channel(&Bgra16Pixel::b), channel(&Bgra16Pixel::g), channel(&Bgra16Pixel::r),
                      channel(&Bgra16Pixel::a)};
        }
    }
    return true;
}
