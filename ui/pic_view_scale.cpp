#include "ui/pic_view_scale.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include "core/colour.h"
#include "core/parallel_rows.h"
#include "core/vector_clones.h"
#include "core/resample8.h"

namespace {

constexpr int64_t kMinBandRows = 16;
// Up to 16 x 16 samples of 255 the sums stay below 65536: 16-bit column sums, one 64-bit word of
// four 16-bit channel sums per pixel.
constexpr int kMaxFastSamples = 16;

// Source coordinates of count samples spread over [first, last), as the shared scaler places them;
// false where it would refuse them.
bool SampleTable(std::vector<int32_t>* table, int64_t count, int64_t first, int64_t last, int64_t limit)
{
    if (count <= 0 || count > INT32_MAX)
        return false;
    try {
        table->resize(static_cast<size_t>(count));
    } catch (...) {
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

// The column sums of `count` sampled source rows over `values` bytes: sums[k] = rows[0][k] + ... A
// block of 64 sums stays in registers while every row adds into it, so each sum is stored once.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef uint16_t Sums16 __attribute__((vector_size(32)));

DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void SumRows(const uint8_t* const* rows, int count, size_t values, uint16_t* __restrict sums)
{
    constexpr size_t kBlock = 64;
    // Each row is its own stream through memory: the prefetcher is told a few blocks ahead.
    constexpr size_t kPrefetchAhead = 8 * kBlock;
    size_t k = 0;
    for (; k + kBlock <= values; k += kBlock) {
        Sums16 s0 = {}, s1 = {}, s2 = {}, s3 = {};
        for (int a = 0; a < count; ++a) {
            Bytes16 b[4];
            std::memcpy(b, rows[a] + k, sizeof b);
            __builtin_prefetch(rows[a] + k + kPrefetchAhead);
            s0 += __builtin_convertvector(b[0], Sums16);
            s1 += __builtin_convertvector(b[1], Sums16);
            s2 += __builtin_convertvector(b[2], Sums16);
            s3 += __builtin_convertvector(b[3], Sums16);
        }
        std::memcpy(sums + k, &s0, sizeof s0);
        std::memcpy(sums + k + 16, &s1, sizeof s1);
        std::memcpy(sums + k + 32, &s2, sizeof s2);
        std::memcpy(sums + k + 48, &s3, sizeof s3);
    }
    for (; k < values; ++k) {
        uint16_t sum = 0;
        for (int a = 0; a < count; ++a)
            sum = static_cast<uint16_t>(sum + rows[a][k]);
        sums[k] = sum;
    }
}

// Output pixel j averages the column sums at columns[j * Samples ..]: four 16-bit channel sums per
// 64-bit word, which added stay below 65536 each, so the words add without carries between them.
template <int Samples>
void AverageColumnsOf(const uint16_t* sums, const int32_t* columns, const ExactDivider& divide, int width, uint8_t* out)
{
    for (int j = 0; j < width; ++j, columns += Samples) {
        uint64_t total = 0;
        for (int b = 0; b < Samples; ++b) {
            uint64_t four;
            std::memcpy(&four, sums + static_cast<size_t>(columns[b]) * 4, sizeof four);
            total += four;
        }
        const uint32_t pixel = divide.Divide(static_cast<uint32_t>(total & 0xffff)) |
                               divide.Divide(static_cast<uint32_t>((total >> 16) & 0xffff)) << 8 |
                               divide.Divide(static_cast<uint32_t>((total >> 32) & 0xffff)) << 16 |
                               divide.Divide(static_cast<uint32_t>(total >> 48)) << 24;
        std::memcpy(out + 4 * static_cast<size_t>(j), &pixel, sizeof pixel);
    }
}

template <int... S>
void AverageColumnsFor(std::integer_sequence<int, S...>, const uint16_t* sums, const int32_t* columns, int samples,
                       const ExactDivider& divide, int width, uint8_t* out)
{
    ((samples == S + 2 ? AverageColumnsOf<S + 2>(sums, columns, divide, width, out) : void()), ...);
}

// The same for 2 .. kMaxFastSamples samples, each count with its own unrolled loop.
void AverageColumns(const uint16_t* sums, const int32_t* columns, int samples, const ExactDivider& divide, int width,
                    uint8_t* out)
{
    AverageColumnsFor(std::make_integer_sequence<int, kMaxFastSamples - 1>{}, sums, columns, samples, divide, width,
                      out);
}

// The column sums of `count` sampled 16-bit rows over `values` samples, in 32 bits.
typedef uint16_t Samples8 __attribute__((vector_size(16)));
typedef uint32_t Wide8 __attribute__((vector_size(32)));

DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void SumRows16(const uint16_t* const* rows, int count, size_t values, uint32_t* __restrict sums)
{
    constexpr size_t kBlock = 32;
    constexpr size_t kPrefetchAhead = 8 * kBlock;
    size_t k = 0;
    for (; k + kBlock <= values; k += kBlock) {
        Wide8 s0 = {}, s1 = {}, s2 = {}, s3 = {};
        for (int a = 0; a < count; ++a) {
            Samples8 v[4];
            std::memcpy(v, rows[a] + k, sizeof v);
            __builtin_prefetch(rows[a] + k + kPrefetchAhead);
            s0 += __builtin_convertvector(v[0], Wide8);
            s1 += __builtin_convertvector(v[1], Wide8);
            s2 += __builtin_convertvector(v[2], Wide8);
            s3 += __builtin_convertvector(v[3], Wide8);
        }
        std::memcpy(sums + k, &s0, sizeof s0);
        std::memcpy(sums + k + 8, &s1, sizeof s1);
        std::memcpy(sums + k + 16, &s2, sizeof s2);
        std::memcpy(sums + k + 24, &s3, sizeof s3);
    }
    for (; k < values; ++k) {
        uint32_t sum = 0;
        for (int a = 0; a < count; ++a)
            sum += rows[a][k];
        sums[k] = sum;
    }
}

// One averaged 16-bit pixel to 8-bit sRGB, as the shared scaler converts it.
inline void ToSrgb8(uint32_t b, uint32_t g, uint32_t r, uint32_t a, uint8_t* o)
{
    const double rr = r + 0.39832 * (static_cast<int32_t>(r) - static_cast<int32_t>(g));
    const double bb = b + 0.0429289 * (static_cast<int32_t>(b) - static_cast<int32_t>(g));
    const auto r16 = static_cast<uint16_t>(std::clamp(static_cast<int32_t>(rr), 0, 65535));
    const auto b16 = static_cast<uint16_t>(std::clamp(static_cast<int32_t>(bb), 0, 65535));
    o[0] = SrgbEncode(b16);
    o[1] = SrgbEncode(static_cast<uint16_t>(g));
    o[2] = SrgbEncode(r16);
    o[3] = static_cast<uint8_t>(a >> 8);
}

// Output pixel j of a 16-bit row averages the column sums at columns[j * Samples ..] and is converted
// to sRGB. Blue and green, red and alpha: two 32-bit sums per word, each below 2^24.
template <int Samples>
void Average16ColumnsOf(const uint32_t* sums, const int32_t* columns, const WideExactDivider& divide, int width,
                        uint8_t* out)
{
    for (int j = 0; j < width; ++j, columns += Samples) {
        uint64_t low = 0, high = 0;
        for (int b = 0; b < Samples; ++b) {
            uint64_t two[2];
            std::memcpy(two, sums + static_cast<size_t>(columns[b]) * 4, sizeof two);
            low += two[0];
            high += two[1];
        }
        ToSrgb8(divide.Divide(static_cast<uint32_t>(low)), divide.Divide(static_cast<uint32_t>(low >> 32)),
                divide.Divide(static_cast<uint32_t>(high)), divide.Divide(static_cast<uint32_t>(high >> 32)),
                out + 4 * static_cast<size_t>(j));
    }
}

template <int... S>
void Average16ColumnsFor(std::integer_sequence<int, S...>, const uint32_t* sums, const int32_t* columns, int samples,
                         const WideExactDivider& divide, int width, uint8_t* out)
{
    ((samples == S + 2 ? Average16ColumnsOf<S + 2>(sums, columns, divide, width, out) : void()), ...);
}

void Average16Columns(const uint32_t* sums, const int32_t* columns, int samples, const WideExactDivider& divide,
                      int width, uint8_t* out)
{
    Average16ColumnsFor(std::make_integer_sequence<int, kMaxFastSamples - 1>{}, sums, columns, samples, divide, width,
                        out);
}

}  // namespace

WideExactDivider::WideExactDivider(uint32_t divisor)
    : multiplier(((uint64_t{1} << kShift) + divisor - 1) / divisor)
{
    // As for ExactDivider: e < d <= 2^8 and sum < 2^24 give sum e < 2^32, so the floor is exact.
}

ExactDivider::ExactDivider(uint32_t divisor)
    : multiplier(((uint64_t{1} << kShift) + divisor - 1) / divisor)
{
    // With m = ceil(2^24 / d) and e = m d - 2^24 < d <= 256, sum m / 2^24 = sum / d + sum e / (d 2^24),
    // and sum e < 2^16 2^8 = 2^24 keeps the fraction of the quotient below 1: the floor is exact.
}

bool ScaleBgra8ForView(const PixelBuffer* src, PixelBuffer* dst, int newWidth, int newHeight, int samples,
                       RectI32* srcRect)
{
    if (!src || !src->data || !dst || !srcRect || samples < 2 || samples > kMaxFastSamples)
        return ScaleBgra8Buffer(src, dst, newWidth, newHeight, samples, srcRect);
    if (srcRect->right == srcRect->left)
        *srcRect = RectI32{0, 0, src->width, src->height};
    newWidth = std::max(newWidth, 1);
    newHeight = std::max(newHeight, 1);
    if (src->width == newWidth && src->height == newHeight)
        return CopyBgra8Buffer(dst, src);
    const RectI32 rect = *srcRect;
    std::vector<int32_t> xs, ys;
    if (!SampleTable(&xs, int64_t{samples} * newWidth, rect.left, rect.right, src->width) ||
        !SampleTable(&ys, int64_t{samples} * newHeight, rect.top, rect.bottom, src->height))
        return false;
    if (!AllocBgra8Buffer(dst, newWidth, newHeight))
        return false;
    // Column sums cover the sampled columns (the table only goes forward).
    const int firstColumn = xs.front();
    const size_t spanValues = static_cast<size_t>(xs.back() - firstColumn + 1) * 4;
    for (int32_t& x : xs)
        x -= firstColumn;
    const ExactDivider divide(static_cast<uint32_t>(samples * samples));
    const size_t stride = static_cast<size_t>(src->width) * 4;
    const uint8_t* in = src->data + static_cast<size_t>(firstColumn) * 4;
    std::atomic<bool> ok{true};
    ParallelRows(newHeight, kMinBandRows, [&](int64_t firstRow, int64_t endRow) {
        std::vector<uint16_t> sums;
        try {
            sums.resize(spanValues);
        } catch (...) {
            ok = false;
            return;
        }
        for (int64_t i = firstRow; i < endRow; ++i) {
            const uint8_t* rows[kMaxFastSamples];
            for (int a = 0; a < samples; ++a)
                rows[a] = in + static_cast<size_t>(ys[static_cast<size_t>(i * samples + a)]) * stride;
            SumRows(rows, samples, spanValues, sums.data());
            AverageColumns(sums.data(), xs.data(), samples, divide, newWidth,
                           dst->data + static_cast<size_t>(i) * static_cast<size_t>(newWidth) * 4);
        }
    });
    return ok.load();
}

bool ScaleBgra16ForView(const PixelBuffer* src16, PixelBuffer* dst8, int newWidth, int newHeight, int samples,
                        RectI32* srcRect)
{
    if (!src16 || !src16->data || !dst8 || !srcRect || samples < 2 || samples > kMaxFastSamples)
        return ScaleBgra16ToBgra8(src16, dst8, newWidth, newHeight, samples, srcRect);
    if (srcRect->right == srcRect->left)
        *srcRect = RectI32{0, 0, src16->width, src16->height};
    if ((src16->width == newWidth && src16->height == newHeight) || newWidth <= 0 || newHeight <= 0)
        return ScaleBgra16ToBgra8(src16, dst8, newWidth, newHeight, samples, srcRect);
    const RectI32 rect = *srcRect;
    std::vector<int32_t> xs, ys;
    if (!SampleTable(&xs, int64_t{samples} * newWidth, rect.left, rect.right, src16->width) ||
        !SampleTable(&ys, int64_t{samples} * newHeight, rect.top, rect.bottom, src16->height))
        return false;
    if (!AllocBgra8Buffer(dst8, newWidth, newHeight))
        return false;
    const int firstColumn = xs.front();
    const size_t spanValues = static_cast<size_t>(xs.back() - firstColumn + 1) * 4;
    for (int32_t& x : xs)
        x -= firstColumn;
    const WideExactDivider divide(static_cast<uint32_t>(samples * samples));
    const size_t stride = static_cast<size_t>(src16->width) * 4;
    const uint16_t* in = reinterpret_cast<const uint16_t*>(src16->data) + static_cast<size_t>(firstColumn) * 4;
    std::atomic<bool> ok{true};
    ParallelRows(newHeight, kMinBandRows, [&](int64_t firstRow, int64_t endRow) {
        std::vector<uint32_t> sums;
        try {
            sums.resize(spanValues);
        } catch (...) {
            ok = false;
            return;
        }
        for (int64_t i = firstRow; i < endRow; ++i) {
            const uint16_t* rows[kMaxFastSamples];
            for (int a = 0; a < samples; ++a)
                rows[a] = in + static_cast<size_t>(ys[static_cast<size_t>(i * samples + a)]) * stride;
            SumRows16(rows, samples, spanValues, sums.data());
            uint8_t* out = dst8->data + static_cast<size_t>(i) * static_cast<size_t>(newWidth) * 4;
            Average16Columns(sums.data(), xs.data(), samples, divide, newWidth, out);
        }
    });
    return ok.load();
}
