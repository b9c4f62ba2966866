#include "core/resample8.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "core/colour.h"
#include "core/parallel_rows.h"

namespace {

constexpr int64_t kMinBandRows = 16;
constexpr int64_t kMinBandWork = int64_t{1} << 18;  // source samples read by one band at least

bool NormaliseScaleRect(const PixelBuffer* src, RectI32* rect)
{
    if (rect->right == rect->left)
        *rect = RectI32{0, 0, src->width, src->height};
    return true;
}

// Source coordinates of count samples spread over [first, last): first + i * (last - first) / count.
bool BuildTable(std::vector<int32_t>* table, int64_t count, int64_t first, int64_t last, int64_t limit)
{
    if (count <= 0 || count > INT32_MAX)
        return false;
    try {
        table->resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int64_t i = 0; i < count; ++i) {
        const int64_t v = i * (last - first) / count + first;
        if (v < 0 || v >= limit)
            return false;
        (*table)[static_cast<size_t>(i)] = static_cast<int32_t>(v);
    }
    return true;
}

// Adds the samples x samples source pixels at rows ys[..] and columns xs[..] into sum.
template <typename Channel, typename Sum>
inline void AddSamples(const Channel* in, size_t srcWidth, const int32_t* ys, const int32_t* xs, int samples,
                       Sum* sum)
{
    Sum s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (int a = 0; a < samples; ++a) {
        const Channel* row = in + static_cast<size_t>(ys[a]) * srcWidth * 4;
        for (int b = 0; b < samples; ++b) {
            const Channel* p = row + static_cast<size_t>(xs[b]) * 4;
            s0 += p[0];
            s1 += p[1];
            s2 += p[2];
            s3 += p[3];
        }
    }
    sum[0] = s0;
    sum[1] = s1;
    sum[2] = s2;
    sum[3] = s3;
}

// Box sampling shared by the 8-bit and 16-bit scalers; Channel is uint8_t or uint16_t.
template <typename Channel>
bool BoxScale(const PixelBuffer* src, PixelBuffer* dst, int newWidth, int newHeight, int samples,
              const RectI32& rect)
{
    std::vector<int32_t> xs, ys;
    if (!BuildTable(&xs, int64_t{samples} * newWidth, rect.left, rect.right, src->width) ||
        !BuildTable(&ys, int64_t{samples} * newHeight, rect.top, rect.bottom, src->height))
        return false;
    const bool ok = sizeof(Channel) == 1 ? AllocBgra8Buffer(dst, newWidth, newHeight)
                                         : AllocBgra16Buffer(dst, newWidth, newHeight);
    if (!ok)
        return false;
    const auto* in = reinterpret_cast<const Channel*>(src->data);
    auto* out = reinterpret_cast<Channel*>(dst->data);
    const size_t srcWidth = static_cast<size_t>(src->width);
    const uint64_t n2 = static_cast<uint64_t>(samples) * static_cast<uint64_t>(samples);
    // 32-bit sums are exact while samples^2 values of 65535 fit: the same results, twice as wide
    // per vector.
    const bool narrowSums = n2 <= UINT32_MAX / 65535;
    // Output rows in bands on all cores (a viewer redraw must fit a frame); each row is its own.
    // A band is worth a worker only with enough work in it: a thumbnail scaled as it scrolls into
    // view is done on the calling thread sooner than workers are woken and waited for.
    const int64_t rowWork = std::max<int64_t>(1, int64_t{newWidth} * static_cast<int64_t>(n2));
    const int64_t minRows = std::max(kMinBandRows, kMinBandWork / rowWork);
    ParallelRows(newHeight, minRows, [&](int64_t firstRow, int64_t endRow) {
    for (int i = static_cast<int>(firstRow); i < endRow; ++i)
        for (int j = 0; j < newWidth; ++j) {
            Channel* o = out + (static_cast<size_t>(i) * static_cast<size_t>(newWidth) + static_cast<size_t>(j)) * 4;
            if (samples == 1) {
                const Channel* p = in + (static_cast<size_t>(ys[static_cast<size_t>(i)]) * srcWidth +
                                         static_cast<size_t>(xs[static_cast<size_t>(j)])) * 4;
                std::memcpy(o, p, 4 * sizeof(Channel));
                continue;
            }
            if (narrowSums) {
                uint32_t sum[4] = {0, 0, 0, 0};
                AddSamples(in, srcWidth, &ys[static_cast<size_t>(i) * samples], &xs[static_cast<size_t>(j) * samples],
                           samples, sum);
                for (int c = 0; c < 4; ++c)
                    o[c] = static_cast<Channel>(sum[c] / static_cast<uint32_t>(n2));
                continue;
            }
            uint64_t sum[4] = {0, 0, 0, 0};
            AddSamples(in, srcWidth, &ys[static_cast<size_t>(i) * samples], &xs[static_cast<size_t>(j) * samples],
                       samples, sum);
            for (int c = 0; c < 4; ++c)
                o[c] = static_cast<Channel>(sum[c] / n2);
        }
    });
    return true;
}

struct AxisStep {
    int32_t position;
    int32_t fraction;
};

// Output k of n over a source extent L: position floor(k (L-1) / (n-1)), fraction the next 8 bits.
std::vector<AxisStep> BuildBilinearAxis(int n, int extent)
{
    std::vector<AxisStep> axis(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        if (n == 1) {
            axis[0] = {0, 0};
            break;
        }
        const int64_t t = int64_t{k} * (extent - 1);
        axis[static_cast<size_t>(k)] = {static_cast<int32_t>(t / (n - 1)), static_cast<int32_t>((t * 256 / (n - 1)) % 256)};
    }
    return axis;
}

// One channel of the bilinear rule; the weights are 255 - f and f, and the two row terms are
// shifted separately, so a flat 255 comes out as 252 or 253 (the fade effect's look).
inline uint8_t Bilinear(const uint8_t* row0, const uint8_t* row1, size_t x, bool hasRight, size_t step, int fx, int fy)
{
    const uint32_t right0 = hasRight ? row0[x + step] : 0;
    const uint32_t top = row0[x] * uint32_t(255 - fx) + right0 * uint32_t(fx);
    if (!row1)
        return static_cast<uint8_t>((top * uint32_t(255 - fy)) >> 16);
    const uint32_t right1 = hasRight ? row1[x + step] : 0;
    const uint32_t bottom = row1[x] * uint32_t(255 - fx) + right1 * uint32_t(fx);
    return static_cast<uint8_t>(((top * uint32_t(255 - fy)) >> 16) + ((bottom * uint32_t(fy)) >> 16));
}

// Bilinear resampling of a plane with `channels` bytes per pixel.
void ResizeBilinear(const PixelBuffer* src, PixelBuffer* dst, int newWidth, int newHeight, int extentX, int extentY,
                    int channels)
{
    const auto xs = BuildBilinearAxis(newWidth, extentX);
    const auto ys = BuildBilinearAxis(newHeight, extentY);
    const size_t stride = static_cast<size_t>(src->width) * static_cast<size_t>(channels);
    // Each output row is its own: bands on all cores, as the fade effect redraws a dialog-sized
    // glow with it on every frame under the window's frame lock.
    const int64_t rowWork = std::max<int64_t>(1, int64_t{newWidth} * channels);
    ParallelRows(newHeight, std::max(kMinBandRows, kMinBandWork / rowWork), [&](int64_t firstRow, int64_t endRow) {
        for (int i = static_cast<int>(firstRow); i < endRow; ++i) {
            const AxisStep ry = ys[static_cast<size_t>(i)];
            const uint8_t* row0 = src->data + static_cast<size_t>(ry.position) * stride;
            const uint8_t* row1 = ry.position + 1 < src->height ? row0 + stride : nullptr;
            uint8_t* out =
                dst->data + static_cast<size_t>(i) * static_cast<size_t>(newWidth) * static_cast<size_t>(channels);
            for (int j = 0; j < newWidth; ++j) {
                const AxisStep rx = xs[static_cast<size_t>(j)];
                const bool hasRight = rx.position + 1 < src->width;
                for (int c = 0; c < channels; ++c)
                    out[static_cast<size_t>(j) * channels + c] =
                        Bilinear(row0, row1, static_cast<size_t>(rx.position) * channels + c, hasRight,
                                 static_cast<size_t>(channels), rx.fraction, ry.fraction);
            }
        }
    });
}

}  // namespace

bool ScaleBgra8Buffer(const PixelBuffer* src, PixelBuffer* dst, int newWidth, int newHeight, int samples,
                      RectI32* srcRect)
{
    if (!src || !src->data || !dst || samples < 1)
        return false;
    RectI32 whole{0, 0, 0, 0};
    if (!srcRect)
        srcRect = &whole;
    NormaliseScaleRect(src, srcRect);
    newWidth = std::max(newWidth, 1);
    newHeight = std::max(newHeight, 1);
    if (src->width == newWidth && src->height == newHeight)
        return CopyBgra8Buffer(dst, src);
    return BoxScale<uint8_t>(src, dst, newWidth, newHeight, samples, *srcRect);
}

bool ScaleBgra16ToBgra8(const PixelBuffer* src16, PixelBuffer* dst8, int newWidth, int newHeight, int samples,
                        RectI32* srcRect)
{
    if (!src16 || !src16->data || !dst8 || samples < 1)
        return false;
    RectI32 whole{0, 0, 0, 0};
    if (!srcRect)
        srcRect = &whole;
    NormaliseScaleRect(src16, srcRect);
    if (src16->width == newWidth && src16->height == newHeight)
        return ConvertToBgra8(src16, dst8);
    if (newWidth <= 0 || newHeight <= 0)
        return false;
    ScopedPixelBuffer scaled;
    if (!BoxScale<uint16_t>(src16, scaled, newWidth, newHeight, samples, *srcRect) ||
        !AllocBgra8Buffer(dst8, newWidth, newHeight))
        return false;
    const Bgra16Pixel* in = Bgra16Pixels(scaled);
    for (size_t i = 0; i < static_cast<size_t>(scaled->pixelCount); ++i) {
        const Bgra16Pixel p = in[i];
        const double r = p.r + 0.39832 * (int32_t{p.r} - p.g);
        const double b = p.b + 0.0429289 * (int32_t{p.b} - p.g);
        const auto r16 = static_cast<uint16_t>(std::clamp(static_cast<int32_t>(r), 0, 65535));
        const auto b16 = static_cast<uint16_t>(std::clamp(static_cast<int32_t>(b), 0, 65535));
        uint8_t* o = dst8->data + i * 4;
        o[0] = SrgbEncode(b16);
        o[1] = SrgbEncode(p.g);
        o[2] = SrgbEncode(r16);
        o[3] = static_cast<uint8_t>(p.a >> 8);
    }
    return true;
}

bool ResizeBgra8Bilinear(const PixelBuffer* src, PixelBuffer* dst, int newWidth, int newHeight, int, int,
                         int srcWidth, int srcHeight)
{
    if (!src || !src->data || !dst || !dst->data || newWidth < 1 || newHeight < 1 || dst->width != newWidth ||
        dst->height != newHeight)
        return false;
    const int extentX = srcWidth < 0 ? src->width : std::clamp(srcWidth, 1, src->width);
    const int extentY = srcHeight < 0 ? src->height : std::clamp(srcHeight, 1, src->height);
    ResizeBilinear(src, dst, newWidth, newHeight, extentX, extentY, 4);
    return true;
}

bool ResizePlane8(const PixelBuffer* src, PixelBuffer* dst, int newWidth, int newHeight)
{
    if (!src || !src->data || !dst || newWidth < 1 || newHeight < 1)
        return false;
    if (!AllocPlane8Buffer(dst, newWidth, newHeight))
        return false;
    ResizeBilinear(src, dst, newWidth, newHeight, src->width, src->height, 1);
    return true;
}

int MakeGaussianTaps8(int radius, int taps[16], int rawTaps[16])
{
    if (radius < 1)
        return 0;
    const double c = 2.0 * radius * radius;
    int m = 0;
    for (int i = 0; i < 16; ++i) {
        // The base is 2.7188282, not e: the fade effect has always been tuned with it.
        const int w = static_cast<int>(std::pow(2.7188282, -(static_cast<double>(i) * i) / c) * 1024);
        if (w == 0)
            break;
        rawTaps[m++] = w;
    }
    int64_t s = rawTaps[0];
    for (int i = 1; i < m; ++i)
        s += 2 * int64_t{rawTaps[i]};
    for (int i = 0; i < m; ++i)
        taps[i] = static_cast<int>(int64_t{rawTaps[i]} * 2048 / s);
    return m;
}

namespace {

// One pass over count pixels spaced inStep apart (written outStep apart) (4 channels each): full windows shift by 11 bits,
// windows clipped by the ends divide by the weights used.
void BlurLine(const uint8_t* in, size_t inStep, uint8_t* out, size_t outStep, int count, const int* taps, int m,
              int first = 0, int end = -1)
{
    for (int j = first; j < (end < 0 ? count : end); ++j) {
        const int lo = std::max(0, j - (m - 1));
        const int hi = std::min(count - 1, j + (m - 1));
        const bool whole = j - (m - 1) >= 0 && j + (m - 1) <= count - 1;
        int64_t sum[4] = {0, 0, 0, 0};
        int64_t weights = 0;
        for (int k = lo; k <= hi; ++k) {
            const int w = taps[std::abs(k - j)];
            const uint8_t* p = in + static_cast<size_t>(k) * inStep;
            for (int c = 0; c < 4; ++c)
                sum[c] += int64_t{w} * p[c];
            weights += w;
        }
        uint8_t* o = out + static_cast<size_t>(j) * outStep;
        for (int c = 0; c < 4; ++c)
            o[c] = static_cast<uint8_t>(std::min<int64_t>(255, whole ? sum[c] >> 11 : sum[c] / weights));
    }
}

// The row pass over one row of count pixels: BlurLine's rule, with the full windows of the middle
// summed a whole run of channels at a time (32-bit sums, as in BlurColumnRows).
void BlurRow(const uint8_t* in, uint8_t* out, int count, const int* taps, int m, std::vector<int32_t>& sums)
{
    const int first = m - 1;
    const int end = count - (m - 1);
    if (first >= end) {
        BlurLine(in, 4, out, 4, count, taps, m);
        return;
    }
    BlurLine(in, 4, out, 4, count, taps, m, 0, first);
    const size_t n = static_cast<size_t>(end - first) * 4;
    const uint8_t* centre = in + static_cast<size_t>(first) * 4;
    for (size_t i = 0; i < n; ++i)
        sums[i] = taps[0] * centre[i];
    for (int d = 1; d < m; ++d) {
        const int32_t w = taps[d];
        const uint8_t* left = centre - static_cast<size_t>(d) * 4;
        const uint8_t* right = centre + static_cast<size_t>(d) * 4;
        for (size_t i = 0; i < n; ++i)
            sums[i] += w * (left[i] + right[i]);
    }
    uint8_t* o = out + static_cast<size_t>(first) * 4;
    for (size_t i = 0; i < n; ++i)
        o[i] = static_cast<uint8_t>(std::min(255, sums[i] >> 11));
    BlurLine(in, 4, out, 4, count, taps, m, end, count);
}

// The column pass for output rows [first, end): BlurLine's rule along each column, taken a whole
// row at a time from the row pass's result so that every read runs along memory.
void BlurColumnRows(const PixelBuffer* rows, PixelBuffer* dst, int64_t first, int64_t end, const int* taps, int m)
{
    const int h = rows->height;
    const size_t rowBytes = static_cast<size_t>(rows->width) * 4;
    // The taps add up to 2048 at most, so 255 times their sum fits 32 bits: the sums are the
    // 64-bit ones of BlurLine.
    std::vector<int32_t> sums(rowBytes);
    for (int64_t y64 = first; y64 < end; ++y64) {
        const int y = static_cast<int>(y64);
        const int lo = std::max(0, y - (m - 1));
        const int hi = std::min(h - 1, y + (m - 1));
        const bool whole = y - (m - 1) >= 0 && y + (m - 1) <= h - 1;
        int32_t weights = 0;
        std::fill(sums.begin(), sums.end(), 0);
        for (int k = lo; k <= hi; ++k) {
            const int32_t w = taps[std::abs(k - y)];
            const uint8_t* in = rows->data + static_cast<size_t>(k) * rowBytes;
            for (size_t i = 0; i < rowBytes; ++i)
                sums[i] += w * in[i];
            weights += w;
        }
        uint8_t* out = dst->data + static_cast<size_t>(y) * rowBytes;
        if (whole) {
            for (size_t i = 0; i < rowBytes; ++i)
                out[i] = static_cast<uint8_t>(std::min(255, sums[i] >> 11));
        } else {
            for (size_t i = 0; i < rowBytes; ++i)
                out[i] = static_cast<uint8_t>(std::min(255, sums[i] / weights));
        }
    }
}

}  // namespace

bool GaussianBlurBgra8(const PixelBuffer* src, PixelBuffer* dst, int radius)
{
    int taps[16], raw[16];
    const int m = MakeGaussianTaps8(radius, taps, raw);
    if (!src || !src->data || !dst || m == 0 || src == dst)
        return false;
    const int w = src->width;
    const int h = src->height;
    // The row pass goes to a buffer of its own: the column pass reads rows other bands write.
    ScopedPixelBuffer rows;
    if (!AllocBgra8Buffer(rows, w, h) || !AllocBgra8Buffer(dst, w, h))
        return false;
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    // Both passes in bands on all cores: the fade effect blurs a dialog-sized glow on every frame
    // while it holds the window's frame lock, and a frame longer than the frame interval kept the
    // user-interface thread from that lock until the fade was over.
    const int64_t minRows = std::max(kMinBandRows, kMinBandWork / std::max<int64_t>(1, int64_t{w} * 4 * m));
    ParallelRows(h, minRows, [&](int64_t first, int64_t end) {
        std::vector<int32_t> sums(rowBytes);
        for (int64_t y = first; y < end; ++y)
            BlurRow(src->data + static_cast<size_t>(y) * rowBytes, rows->data + static_cast<size_t>(y) * rowBytes, w,
                    taps, m, sums);
    });
    ParallelRows(h, minRows, [&](int64_t first, int64_t end) { BlurColumnRows(rows, dst, first, end, taps, m); });
    return true;
}
