#include "algorithms/filters/iter_anti_blur.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "algorithms/filters/plane_ops.h"
#include "algorithms/filters/system_block.h"
#include "core/convolution.h"
#include "core/morphology.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/vector_clones.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define DV_DEBLUR_WIDE 1
#endif

using planeops::Clamp16;
using planeops::Plane16Row;

namespace {

constexpr int kOffset = 32768;
constexpr int kBandRows = 128;
constexpr int kPieceSide = 400;
constexpr int kSmallestDialogSide = 100;

uint16_t* Values(PixelBuffer* plane)
{
    return reinterpret_cast<uint16_t*>(plane->data);
}

const uint16_t* Values(const PixelBuffer* plane)
{
    return reinterpret_cast<const uint16_t*>(plane->data);
}

size_t Count(const PixelBuffer* plane)
{
    return static_cast<size_t>(plane->width) * static_cast<size_t>(plane->height);
}

}  // namespace

namespace {

DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void EdgeMagnitudeRow(const uint16_t* up, const uint16_t* mid, const uint16_t* down, int w, uint16_t* out)
{
    for (int x = 1; x < w - 1; ++x) {
        const int left = up[x - 1] + mid[x - 1] + down[x - 1];
        const int right = up[x + 1] + mid[x + 1] + down[x + 1];
        const int top = up[x - 1] + up[x] + up[x + 1];
        const int bottom = down[x - 1] + down[x] + down[x + 1];
        out[x] = static_cast<uint16_t>(std::max(std::abs(left - right), std::abs(top - bottom)) / 3);
    }
}

// A weight of 0 gives ((255 - 0) value + 0) / 255, the value itself, so every pixel takes the formula.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void SmoothPiece(const uint16_t* up, const uint16_t* mid, const uint16_t* down, const uint16_t* z, int x0, int x1,
                 uint16_t* out)
{
    for (int x = x0; x < x1; ++x) {
        const int f = z[x] >> 8;
        const int cross = mid[x] + mid[x - 1] + mid[x + 1] + up[x] + down[x];
        const int diagonals = up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1];
        const int s = (2 * cross + diagonals) / 14;
        out[x] = static_cast<uint16_t>(((255 - f) * mid[x] + f * s) / 255);
    }
}

// The smoothing goes down the rows, each read from memory: a piece of the row after `down` and of
// the weights' next row are asked for as each piece is made.
void SmoothRow(const uint16_t* up, const uint16_t* mid, const uint16_t* down, const uint16_t* z, int w, uint16_t* out)
{
    constexpr int kPiece = 512;
    for (int x0 = 1; x0 < w - 1; x0 += kPiece) {
        const int x1 = std::min(w - 1, x0 + kPiece);
        for (int x = x0; x < x1; x += 32) {
            __builtin_prefetch(down + w + x);
            __builtin_prefetch(z + w + x);
        }
        SmoothPiece(up, mid, down, z, x0, x1, out);
    }
}

// Rows first .. end - 1 of the edge magnitude of a plane; its outer ring is mid-grey.
void EdgeMagnitudeRows(const PixelBuffer* src, int first, int end, uint16_t* plane)
{
    const int w = src->width;
    const int h = src->height;
    for (int y = first; y < end; ++y) {
        uint16_t* out = plane + static_cast<size_t>(y) * w;
        if (y == 0 || y == h - 1) {
            std::fill(out, out + w, static_cast<uint16_t>(32896));
            continue;
        }
        out[0] = 32896;
        out[w - 1] = 32896;
        EdgeMagnitudeRow(Plane16Row(src, y - 1), Plane16Row(src, y), Plane16Row(src, y + 1), w, out);
    }
}

}  // namespace

bool EdgeMagnitude16(const PixelBuffer* src, PixelBuffer* dst)
{
    if (!src || !src->data || !AllocPlane16Buffer(dst, src->width, src->height))
        return false;
    EdgeMagnitudeRows(src, 0, src->height, Plane16Row(dst, 0));
    return true;
}

// Reads the rows as they were: the row above from a copy taken before it changed, the row itself
// from a copy, the row below from the plane (not yet changed). The outer ring never changes.
bool SmoothWhereWeighted(PixelBuffer* plane, const PixelBuffer* weights)
{
    const int w = plane->width;
    const int h = plane->height;
    if (h < 3 || w < 3)
        return true;
    std::unique_ptr<uint16_t[]> rows(new (std::nothrow) uint16_t[2 * static_cast<size_t>(w)]);
    if (!rows)
        return false;
    uint16_t* above = rows.get();
    uint16_t* own = rows.get() + w;
    std::memcpy(above, Plane16Row(plane, 0), static_cast<size_t>(w) * sizeof(uint16_t));
    for (int y = 1; y < h - 1; ++y) {
        uint16_t* out = Plane16Row(plane, y);
        std::memcpy(own, out, static_cast<size_t>(w) * sizeof(uint16_t));
        SmoothRow(above, own, Plane16Row(plane, y + 1), Plane16Row(weights, y), w, out);
        std::swap(above, own);
    }
    return true;
}

bool CIterAntiBlur::PrepareBlock(const void* callersBlock)
{
    DeblurParams copy{};
    if (!CopySizedParams(&copy, sizeof(DeblurParams), callersBlock))
        return false;
    if (copy.kernelWidth < 1 || copy.kernelHeight < 1 || copy.kernelWidth > kMaxDeblurKernel ||
        copy.kernelHeight > kMaxDeblurKernel || !copy.weights || copy.divisor == 0)
        return false;
    // The origin must lie on the kernel, or the limits' footprint would miss the pixel itself.
    if (copy.originX < 0 || copy.originY < 0 || copy.originX >= copy.kernelWidth || copy.originY >= copy.kernelHeight)
        return false;
    if (copy.iterations < 0)
        copy.iterations = 0;
    block = copy;
    kernel.assign(copy.weights, copy.weights + static_cast<size_t>(copy.kernelWidth) * copy.kernelHeight);
    block.weights = kernel.data();
    FlipKernel();
    return true;
}

ConvKernel CIterAntiBlur::BlurKernel() const
{
    return {kernel.data(), block.divisor, block.kernelWidth, block.kernelHeight, block.originX, block.originY};
}

// The rotated kernel's origin is the original origin seen from the opposite corner.
ConvKernel CIterAntiBlur::RotatedKernel() const
{
    return {rotated.data(),
            block.divisor,
            block.kernelWidth,
            block.kernelHeight,
            block.kernelWidth - block.originX - 1,
            block.kernelHeight - block.originY - 1};
}

void CIterAntiBlur::FlipKernel()
{
    const int w = block.kernelWidth;
    const int h = block.kernelHeight;
    rotated.assign(static_cast<size_t>(w) * h, 0);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j)
            rotated[static_cast<size_t>(i) * w + j] = kernel[static_cast<size_t>(h - 1 - i) * w + (w - 1 - j)];
}

int CIterAntiBlur::Run()
{
    cancelled = false;
    bandsDone = 0;
    if (!PrepareBlock(params) || !source || !source->data)
        return 0;
    edgeMode = kEdgeMirror;
    int count = 0;
    if (block.tiled)
        count = MakeTiles(std::max(block.originX, block.originY) + 1, kBandRows);
    else
        count = MakeTiles(0, source->height);
    RunTiles(this);
    // A cancel request leaves bands untouched: that is not a finished deblur.
    return success && !cancelled && bandsDone.load() == count ? 1 : 0;
}

bool CIterAntiBlur::RunUntiled()
{
    cancelled = false;
    if (!PrepareBlock(params) || !source || !source->data || !destination)
        return false;
    return DeblurBand(source, destination);
}

int CIterAntiBlur::ProcessTile(AlgorithmTile* tile)
{
    if (!DeblurBand(tile->inBuf, tile->outBuf))
        return 0;
    ++bandsDone;
    return 1;
}

bool CIterAntiBlur::RunInPlace(PixelBuffer* image)
{
    ImageWork work;
    return RunInPlace(image, &work);
}

bool CIterAntiBlur::RunInPlace(PixelBuffer* image, ImageWork* work)
{
    cancelled = false;
    if (!PrepareBlock(params) || !image || !image->data || !work)
        return false;
    return DeblurImage(image, work);
}

bool CIterAntiBlur::DeblurBand(const PixelBuffer* in, PixelBuffer* out)
{
    if (!in || !in->data || !out || in == out || !CopyBgra16Buffer(out, in))
        return false;
    return DeblurImage(out);
}

bool CIterAntiBlur::DeblurImage(PixelBuffer* out)
{
    ImageWork work;
    return DeblurImage(out, &work);
}

bool CIterAntiBlur::DeblurImage(PixelBuffer* out, ImageWork* own)
{
    RgbToYcc16(out);
    // One set of working planes serves the three channels.
    PlaneWork& work = own->planes;
    PixelBuffer* plane = own->plane;
    PixelBuffer* result = own->result;
    // Y sits in the R slot, Cb in G, Cr in B.
    const int channels[3] = {2, 1, 0};
    for (int k = 0; k < 3; ++k) {
        if (!ExtractChannel16(plane, out, channels[k]))
            return false;
        const int n = k == 0 ? block.iterations : block.iterations / 3;
        if (!DeconvolvePlane(plane, result, n, &work))
            return false;
        if (k == 2 && !SuppressRinging(result, &work))
            return false;
        planeops::InsertPlane16(result, channels[k], out);
    }
    YccToRgb16(out);
    return true;
}

namespace {

constexpr int kStrength[3] = {60, 90, 100};

// Bounds of the limited update for each limit byte: lower from the low byte, upper from the high one.
struct LimitTables {
    explicit LimitTables(int strength)
    {
        for (int b = 0; b < 256; ++b) {
            upper[b] = (strength * (256 * b - 65535) + 6553500) / 100;
            lower[b] = (256 * b * strength) / 100;
        }
    }
    int upper[256];
    int lower[256];
};

// LimitTables' formulas for a row of limit bytes. Both numerators lie in 0 .. 6553500 for the
// strengths used (at most 100), below 2^23, so their float quotients by 100 truncate exactly as the
// integer division does (see StreamedPasses).
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void BoundsRow(const uint8_t* hiBytes, const uint8_t* loBytes, int w, int strength, uint16_t* lower, uint16_t* upper)
{
    for (int x = 0; x < w; ++x) {
        const int32_t low = 256 * loBytes[x] * strength;
        const int32_t high = strength * (256 * hiBytes[x] - 65535) + 6553500;
        lower[x] = static_cast<uint16_t>(static_cast<int32_t>(static_cast<float>(low) / 100.0f));
        upper[x] = static_cast<uint16_t>(static_cast<int32_t>(static_cast<float>(high) / 100.0f));
    }
}

// The limits of a row as high byte << 8 | low byte.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void PackLimitsRow(const uint8_t* hiBytes, const uint8_t* loBytes, int w, uint16_t* limits)
{
    for (int x = 0; x < w; ++x)
        limits[x] = static_cast<uint16_t>(hiBytes[x] << 8 | loBytes[x]);
}

// d = clamp(a - b + 32768); the correction planes carry their sign around 32768.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void Difference(const uint16_t* a, const uint16_t* b, uint16_t* d, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        d[i] = Clamp16(static_cast<int>(a[i]) - static_cast<int>(b[i]) + kOffset);
}

// o = clamp(a + c - 32768); o may be a.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void AddCorrection(const uint16_t* a, const uint16_t* c, uint16_t* o, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        o[i] = Clamp16(static_cast<int>(a[i]) + static_cast<int>(c[i]) - kOffset);
}

// o = max(lower, min(upper, o + c - 32768)); both bounds lie in 0..65535, so no further clamp is due.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void AddWithinBounds(const uint16_t* lower, const uint16_t* upper, const uint16_t* c, uint16_t* o, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const int v = static_cast<int>(o[i]) + static_cast<int>(c[i]) - kOffset;
        o[i] = static_cast<uint16_t>(std::max(static_cast<int>(lower[i]), std::min(static_cast<int>(upper[i]), v)));
    }
}

// Slot `put` of each 16-bit BGRA pixel takes in[i] while slot `take` (another one) goes to out[i],
// in one sweep over the pixels.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void ExchangeValues(uint16_t* __restrict pixels, size_t count, int put, const uint16_t* __restrict in, int take,
                    uint16_t* __restrict out)
{
    const uint64_t keep = ~(uint64_t{0xffff} << (16 * put));
    for (size_t i = 0; i < count; ++i) {
        uint64_t v;
        std::memcpy(&v, pixels + 4 * i, sizeof(v));
        out[i] = static_cast<uint16_t>(v >> (16 * take));
        v = (v & keep) | uint64_t{in[i]} << (16 * put);
        std::memcpy(pixels + 4 * i, &v, sizeof(v));
    }
}

// While the bands deblur, each row of the image holds its pixels in groups of kGroup: a group's
// 8 kGroup bytes hold slot 0 (Cr) of its pixels, then slot 1 (Cb), slot 2 (Y) and slot 3 (alpha),
// 2 kGroup bytes each; the pixels after a row's last whole group stay interleaved. Taking a channel
// out and putting one in between the channels then reads and writes only those channels' cache
// lines, not every pixel's eight bytes. Rows are never split between bands, so a group is only
// ever one band's.
constexpr int kGroup = 32;

// One pixel (B, G, R in the low three slots of the word) to its slots Cr, Cb, Y; the integer steps
// of RgbToYcc16.
[[gnu::always_inline]] inline void YccSlotsOf(uint64_t pixel, uint16_t* cr, uint16_t* cb, uint16_t* luma)
{
    const int32_t b = static_cast<int32_t>(pixel & 0xffffu);
    const int32_t g = static_cast<int32_t>((pixel >> 16) & 0xffffu);
    const int32_t r = static_cast<int32_t>((pixel >> 32) & 0xffffu);
    const int32_t y = (601 * g + 306 * r + 117 * b) >> 10;
    *cr = static_cast<uint16_t>(std::clamp(((r - y) * 730 >> 10) + 32768, 0, 65535));
    *cb = static_cast<uint16_t>(std::clamp(((b - y) * 579 >> 10) + 32768, 0, 65535));
    *luma = static_cast<uint16_t>(y);
}

// Slots Cr, Cb, Y and alpha back to a pixel word; the integer steps of YccToRgb16.
[[gnu::always_inline]] inline uint64_t RgbPixelOf(int32_t crSlot, int32_t cbSlot, int32_t y, uint64_t alpha)
{
    const int32_t cr = crSlot - 32768, cb = cbSlot - 32768;
    const uint64_t r = static_cast<uint32_t>(std::clamp(y + ((1437 * cr) >> 10), 0, 65535));
    const uint64_t g = static_cast<uint32_t>(std::clamp(y - ((731 * cr + 352 * cb) >> 10), 0, 65535));
    const uint64_t b = static_cast<uint32_t>(std::clamp(y + ((1812 * cb) >> 10), 0, 65535));
    return alpha << 48 | r << 32 | g << 16 | b;
}

// A row of w interleaved pixels to grouped luma and colour differences, slot `take` of each pixel
// to plane[i].
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void RowToGroupedYcc(uint16_t* __restrict p, int w, int take, uint16_t* __restrict plane)
{
    const int groups = w / kGroup;
    for (int g = 0; g < groups; ++g) {
        uint16_t* q = p + 4 * kGroup * static_cast<size_t>(g);
        uint16_t slots[4][kGroup];
        for (int j = 0; j < kGroup; ++j) {
            uint64_t pixel;
            std::memcpy(&pixel, q + 4 * j, sizeof pixel);
            YccSlotsOf(pixel, &slots[0][j], &slots[1][j], &slots[2][j]);
            slots[3][j] = static_cast<uint16_t>(pixel >> 48);
        }
        std::memcpy(q, slots, sizeof slots);
        std::memcpy(plane + kGroup * static_cast<size_t>(g), slots[take], sizeof slots[take]);
    }
    for (int i = groups * kGroup; i < w; ++i) {
        uint64_t pixel;
        std::memcpy(&pixel, p + 4 * static_cast<size_t>(i), sizeof pixel);
        uint16_t slots[4];
        YccSlotsOf(pixel, &slots[0], &slots[1], &slots[2]);
        slots[3] = static_cast<uint16_t>(pixel >> 48);
        std::memcpy(p + 4 * static_cast<size_t>(i), slots, sizeof slots);
        plane[i] = slots[take];
    }
}

// A grouped row back to interleaved RGB, slot `put` of each pixel taken from values[i].
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void GroupedRowToRgb(uint16_t* __restrict p, int w, int put, const uint16_t* __restrict values)
{
    const int groups = w / kGroup;
    for (int g = 0; g < groups; ++g) {
        uint16_t* q = p + 4 * kGroup * static_cast<size_t>(g);
        uint16_t slots[4][kGroup];
        std::memcpy(slots, q, sizeof slots);
        std::memcpy(slots[put], values + kGroup * static_cast<size_t>(g), sizeof slots[put]);
        for (int j = 0; j < kGroup; ++j) {
            const uint64_t pixel = RgbPixelOf(slots[0][j], slots[1][j], slots[2][j], slots[3][j]);
            std::memcpy(q + 4 * j, &pixel, sizeof pixel);
        }
    }
    for (int i = groups * kGroup; i < w; ++i) {
        uint16_t slots[4];
        std::memcpy(slots, p + 4 * static_cast<size_t>(i), sizeof slots);
        slots[put] = values[i];
        const uint64_t pixel = RgbPixelOf(slots[0], slots[1], slots[2], slots[3]);
        std::memcpy(p + 4 * static_cast<size_t>(i), &pixel, sizeof pixel);
    }
}

// GroupedRowToRgb, then each pixel's luma moved by offsets[i]: the pixel to luma and colour
// differences again, the sum held to 16 bits, and back; what a sweep of its own over the RGB row
// would make.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void GroupedRowToRgbOffset(uint16_t* __restrict p, int w, int put, const uint16_t* __restrict values,
                           const int32_t* __restrict offsets)
{
    // In 32-bit values throughout: the steps of RgbPixelOf, YccSlotsOf and RgbPixelOf again.
    const auto finish = [](int32_t crSlot, int32_t cbSlot, int32_t y, int32_t offset, uint64_t alpha) {
        const int32_t cr = crSlot - 32768, cb = cbSlot - 32768;
        const int32_t r = std::clamp(y + ((1437 * cr) >> 10), 0, 65535);
        const int32_t g = std::clamp(y - ((731 * cr + 352 * cb) >> 10), 0, 65535);
        const int32_t b = std::clamp(y + ((1812 * cb) >> 10), 0, 65535);
        const int32_t luma = (601 * g + 306 * r + 117 * b) >> 10;
        const int32_t cr2 = std::clamp(((r - luma) * 730 >> 10) + 32768, 0, 65535);
        const int32_t cb2 = std::clamp(((b - luma) * 579 >> 10) + 32768, 0, 65535);
        return RgbPixelOf(cr2, cb2, std::clamp(luma + offset, 0, 65535), alpha);
    };
    const int groups = w / kGroup;
    for (int g = 0; g < groups; ++g) {
        uint16_t* q = p + 4 * kGroup * static_cast<size_t>(g);
        const int32_t* offset = offsets + kGroup * static_cast<size_t>(g);
        uint16_t slots[4][kGroup];
        std::memcpy(slots, q, sizeof slots);
        std::memcpy(slots[put], values + kGroup * static_cast<size_t>(g), sizeof slots[put]);
        for (int j = 0; j < kGroup; ++j) {
            const uint64_t pixel = finish(slots[0][j], slots[1][j], slots[2][j], offset[j], slots[3][j]);
            std::memcpy(q + 4 * j, &pixel, sizeof pixel);
        }
    }
    for (int i = groups * kGroup; i < w; ++i) {
        uint16_t slots[4];
        std::memcpy(slots, p + 4 * static_cast<size_t>(i), sizeof slots);
        slots[put] = values[i];
        const uint64_t pixel = finish(slots[0], slots[1], slots[2], offsets[i], slots[3]);
        std::memcpy(p + 4 * static_cast<size_t>(i), &pixel, sizeof pixel);
    }
}

// Rows [first, end) of the image to grouped luma and colour differences, slot `take` to the plane
// (row y at plane + y w).
void RowsToGroupedYcc(PixelBuffer* image, int first, int end, int take, uint16_t* plane)
{
    const int w = image->width;
    for (int y = first; y < end; ++y)
        RowToGroupedYcc(reinterpret_cast<uint16_t*>(Bgra16Row(image, y)), w, take, plane + static_cast<size_t>(y) * w);
}

// Rows [first, end) back to interleaved RGB, slot `put` from values (row y at values + (y - first) w).
void GroupedRowsToRgb(PixelBuffer* image, int first, int end, int put, const uint16_t* values)
{
    const int w = image->width;
    for (int y = first; y < end; ++y)
        GroupedRowToRgb(reinterpret_cast<uint16_t*>(Bgra16Row(image, y)), w, put,
                        values + static_cast<size_t>(y - first) * w);
}

// In rows [first, end) of a grouped image: slot `put` takes in[i] while slot `take` goes to out[i]
// (both rows y at + y w).
void ExchangeGroupedValues(PixelBuffer* image, int first, int end, int put, const uint16_t* in, int take,
                           uint16_t* out)
{
    const int w = image->width;
    const int groups = w / kGroup;
    const int tail = groups * kGroup;
    for (int y = first; y < end; ++y) {
        uint16_t* row = reinterpret_cast<uint16_t*>(Bgra16Row(image, y));
        const size_t at = static_cast<size_t>(y) * w;
        for (int g = 0; g < groups; ++g) {
            uint16_t* q = row + 4 * kGroup * static_cast<size_t>(g);
            const size_t i = at + kGroup * static_cast<size_t>(g);
            std::memcpy(out + i, q + kGroup * take, kGroup * sizeof(uint16_t));
            std::memcpy(q + kGroup * put, in + i, kGroup * sizeof(uint16_t));
        }
        if (tail < w)
            ExchangeValues(row + 4 * static_cast<size_t>(tail), static_cast<size_t>(w - tail), put, in + at + tail,
                           take, out + at + tail);
    }
}

constexpr int kBlock = 1024;
// Most steps of the deblur run at once by StreamedPasses::StepLevels.
constexpr int kMostLevels = 4;

#define DV_DEBLUR_CLONES DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")

// acc[i] = sum over groups g of weights[g] * (sum of the group's rows at i), i < n; the groups'
// rows (1 to 4 each) follow each other in `rows`. Taps of equal weight share one product. Every
// partial sum is the sum of some taps' products, so it stays within the bounds that
// StreamedPasses::Prepare checks.
DV_DEBLUR_CLONES void SumTaps(const uint16_t* const* rows, const int32_t* weights, const uint8_t* sizes, int groups,
                              int n, int32_t* acc)
{
    std::fill(acc, acc + n, 0);
    for (int g = 0; g < groups; ++g) {
        const int32_t w = weights[g];
        const uint16_t* a = rows[0];
        switch (sizes[g]) {
        case 1:
            for (int i = 0; i < n; ++i)
                acc[i] += w * static_cast<int32_t>(a[i]);
            break;
        case 2: {
            const uint16_t* b = rows[1];
            for (int i = 0; i < n; ++i)
                acc[i] += w * (static_cast<int32_t>(a[i]) + static_cast<int32_t>(b[i]));
            break;
        }
        case 3: {
            const uint16_t* b = rows[1];
            const uint16_t* c = rows[2];
            for (int i = 0; i < n; ++i)
                acc[i] += w * (static_cast<int32_t>(a[i]) + static_cast<int32_t>(b[i]) + static_cast<int32_t>(c[i]));
            break;
        }
        default: {
            const uint16_t* b = rows[1];
            const uint16_t* c = rows[2];
            const uint16_t* d = rows[3];
            for (int i = 0; i < n; ++i)
                acc[i] += w * (static_cast<int32_t>(a[i]) + static_cast<int32_t>(b[i]) + static_cast<int32_t>(c[i]) +
                               static_cast<int32_t>(d[i]));
            break;
        }
        }
        rows += sizes[g];
    }
}

// The quarter of a symmetric 5 x 5 kernel: the caller's weights, or the three-times enlargement's
// deblur kernel 0 1 2 / 1 4 6 / 2 6 9 as constants, whose products the compiler turns into shifts
// and adds (the same integers).
struct CallersQuarter {
    const int32_t (*w)[3];
    int32_t At(int i, int j) const { return w[i][j]; }
};

constexpr int32_t kFixedQuarter[3][3] = {{0, 1, 2}, {1, 4, 6}, {2, 6, 9}};
constexpr int32_t kFixedDivisor = 65;  // the sum of its weights

struct FixedQuarter {
    static constexpr int32_t At(int i, int j) { return kFixedQuarter[i][j]; }
};

// The same sums for a 5 x 5 kernel centred on its middle cell and symmetric about its middle row and
// column: rows 0 and 4 and rows 1 and 3 are added first, each column of the kernel (w.At(i, j), i and
// j the distance-from-the-edge indices 0..2) is applied to those once per source column, and the
// output adds the five columns, handed straight to op(i, sum) while it is in a register. r[k] holds
// kernel row k's values from two columns left of the block's first output (padded past the row
// ends); cols holds 3 x (n + 4) sums. Every partial sum is still a sum of distinct taps' products,
// so the bounds hold and the integers are those of SumTaps.
template <typename Quarter, typename Op>
DV_DEBLUR_CLONES void SumSymmetric5(const uint16_t* const* r, Quarter w, int n, int32_t* __restrict cols, Op op)
{
    const int m = n + 4;
    int32_t* __restrict c0 = cols;
    int32_t* __restrict c1 = cols + m;
    int32_t* __restrict c2 = cols + 2 * m;
    const uint16_t* __restrict r0 = r[0];
    const uint16_t* __restrict r1 = r[1];
    const uint16_t* __restrict r2 = r[2];
    const uint16_t* __restrict r3 = r[3];
    const uint16_t* __restrict r4 = r[4];
    const int32_t w00 = w.At(0, 0), w01 = w.At(0, 1), w02 = w.At(0, 2);
    const int32_t w10 = w.At(1, 0), w11 = w.At(1, 1), w12 = w.At(1, 2);
    const int32_t w20 = w.At(2, 0), w21 = w.At(2, 1), w22 = w.At(2, 2);
    if constexpr (std::is_same_v<Quarter, FixedQuarter>) {
        // With these weights c0 = inner + 2 middle, c1 = outer + 4 c0 - 2 middle and
        // c2 = c0 + c1 + outer + inner + middle: fewer steps, the same integers.
        for (int c = 0; c < m; ++c) {
            const int32_t outer = static_cast<int32_t>(r0[c]) + static_cast<int32_t>(r4[c]);
            const int32_t inner = static_cast<int32_t>(r1[c]) + static_cast<int32_t>(r3[c]);
            const int32_t middle = r2[c];
            const int32_t twoMiddle = 2 * middle;
            const int32_t first = inner + twoMiddle;
            const int32_t second = outer + 4 * first - twoMiddle;
            c0[c] = first;
            c1[c] = second;
            c2[c] = first + second + (outer + inner + middle);
        }
    } else {
        for (int c = 0; c < m; ++c) {
            const int32_t outer = static_cast<int32_t>(r0[c]) + static_cast<int32_t>(r4[c]);
            const int32_t inner = static_cast<int32_t>(r1[c]) + static_cast<int32_t>(r3[c]);
            const int32_t middle = r2[c];
            c0[c] = w00 * outer + w10 * inner + w20 * middle;
            c1[c] = w01 * outer + w11 * inner + w21 * middle;
            c2[c] = w02 * outer + w12 * inner + w22 * middle;
        }
    }
    for (int i = 0; i < n; ++i)
        op(i, c0[i] + c0[i + 4] + c1[i + 1] + c1[i + 3] + c2[i + 2]);
}

// The row epilogues take the sums' quotients q = clamp(trunc(sum / divisor), 0, 65535) from a
// divide object that StreamedPasses::Prepare picked so that they are the integer division's.
struct FloatDivide {
    float divisor;
    int32_t operator()(int32_t sum) const
    {
        return std::min(std::max(static_cast<int32_t>(static_cast<float>(sum) / divisor), 0), 65535);
    }
};

struct DoubleDivide {
    double divisor;
    int32_t operator()(int32_t sum) const
    {
        return std::min(std::max(static_cast<int32_t>(static_cast<double>(sum) / divisor), 0), 65535);
    }
};

// The enlargement's kernel: every sum lies in 0 .. 65 x 65535 and so every quotient in 0..65535
// without a clamp; QuotientBy65 multiplies instead of dividing.
struct Divide65 {
    int32_t operator()(int32_t sum) const { return QuotientBy65(sum); }
};

// Element operations on the sum of output value i of a block (pointers at the block's start).
// s = q; r = clamp(p - q + 32768).
template <typename Divide>
struct FirstOp {
    Divide divide;
    const uint16_t* p;
    uint16_t* s;
    uint16_t* r;
    void operator()(int i, int32_t sum) const
    {
        const int32_t q = divide(sum);
        s[i] = static_cast<uint16_t>(q);
        r[i] = static_cast<uint16_t>(std::min(std::max(static_cast<int32_t>(p[i]) - q + kOffset, 0), 65535));
    }
};

// d = clamp(a - q + 32768).
template <typename Divide>
struct ResidualOp {
    Divide divide;
    const uint16_t* a;
    uint16_t* d;
    void operator()(int i, int32_t sum) const
    {
        d[i] = static_cast<uint16_t>(
            std::min(std::max(static_cast<int32_t>(a[i]) - divide(sum) + kOffset, 0), 65535));
    }
};

// o = clamp(o + q - 32768).
template <typename Divide>
struct AddOp {
    Divide divide;
    uint16_t* o;
    void operator()(int i, int32_t sum) const
    {
        o[i] = static_cast<uint16_t>(
            std::min(std::max(static_cast<int32_t>(o[i]) + divide(sum) - kOffset, 0), 65535));
    }
};

// o = max(lower, min(upper, o + q - 32768)) (bounds in 0..65535).
template <typename Divide>
struct BoundedAddOp {
    Divide divide;
    const uint16_t* lower;
    const uint16_t* upper;
    uint16_t* o;
    void operator()(int i, int32_t sum) const
    {
        const int32_t v = static_cast<int32_t>(o[i]) + divide(sum) - kOffset;
        o[i] = static_cast<uint16_t>(
            std::max(static_cast<int32_t>(lower[i]), std::min(static_cast<int32_t>(upper[i]), v)));
    }
};

// The same at full strength, where the bounds are the limit's bytes: lower = low byte << 8,
// upper = high byte << 8 (LimitTables at 100), so one plane of limits serves both.
template <typename Divide>
struct LimitedAddOp {
    Divide divide;
    const uint16_t* limits;
    uint16_t* o;
    void operator()(int i, int32_t sum) const
    {
        const int32_t v = static_cast<int32_t>(o[i]) + divide(sum) - kOffset;
        const int32_t lower = (limits[i] & 0xff) << 8;
        const int32_t upper = limits[i] & 0xff00;
        o[i] = static_cast<uint16_t>(std::max(lower, std::min(upper, v)));
    }
};

// op(i, acc[i]) for a block of sums already taken.
template <typename Op>
DV_DEBLUR_CLONES void ApplyRow(const int32_t* __restrict acc, int n, Op op)
{
    for (int i = 0; i < n; ++i)
        op(i, acc[i]);
}

#ifdef DV_DEBLUR_WIDE
// The enlargement's sums with its element operations, 32 outputs at a time in 512-bit registers:
// the even and the odd columns are summed apart, the column sums of the next 32 columns stay in
// registers and the shifted ones come from them by lane alignment instead of a store and five loads,
// and the epilogues run on 16-bit lanes, where a saturating add or subtract of values biased by 32768
// is the clamp to 0..65535. The integers and the quotients are those of SumSymmetric5 with
// FixedQuarter and Divide65.

// GCC 12 takes the placeholder halves inside its own 512-bit intrinsics for unset values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// The column sums of 16 columns: the even or the odd ones of a group of 32.
struct WideColumns {
    __m512i c0, c1, c2;
};

struct WideColumnPairs {
    WideColumns even, odd;
};

// Mask of the first `count` of 32 lanes.
inline __mmask32 WideLanes(int count)
{
    return count >= 32 ? ~__mmask32{0} : static_cast<__mmask32>((1u << count) - 1);
}

// 32 values of a row from column c; with kTail, only the lanes `valid` selects are read, the others
// are zero.
template <bool kTail>
DV_WIDE512_INLINE __m512i WideRow(const uint16_t* row, int c, __mmask32 valid)
{
    if constexpr (kTail)
        return _mm512_maskz_loadu_epi16(valid, row + c);
    else
        return _mm512_loadu_si512(row + c);
}

// SumSymmetric5's FixedQuarter column sums from the five rows' values in 32-bit lanes.
DV_WIDE512_INLINE WideColumns WideColumnsOf(__m512i r0, __m512i r1, __m512i r2, __m512i r3, __m512i r4)
{
    const __m512i outer = _mm512_add_epi32(r0, r4);
    const __m512i inner = _mm512_add_epi32(r1, r3);
    const __m512i twoMiddle = _mm512_slli_epi32(r2, 1);
    const __m512i first = _mm512_add_epi32(inner, twoMiddle);
    const __m512i second = _mm512_sub_epi32(_mm512_add_epi32(outer, _mm512_slli_epi32(first, 2)), twoMiddle);
    const __m512i all = _mm512_add_epi32(_mm512_add_epi32(outer, inner), r2);
    return {first, second, _mm512_add_epi32(_mm512_add_epi32(first, second), all)};
}

// The column sums of columns [c, c + 32): a 32-bit lane holds an even column in its low half and the
// odd one after it in its high half, so a mask and a shift widen the values without a shuffle.
template <bool kTail = false>
DV_WIDE512_INLINE WideColumnPairs WideColumnSums(const uint16_t* const* r, int c, __mmask32 valid = ~__mmask32{0})
{
    const __m512i v0 = WideRow<kTail>(r[0], c, valid);
    const __m512i v1 = WideRow<kTail>(r[1], c, valid);
    const __m512i v2 = WideRow<kTail>(r[2], c, valid);
    const __m512i v3 = WideRow<kTail>(r[3], c, valid);
    const __m512i v4 = WideRow<kTail>(r[4], c, valid);
    const __m512i low = _mm512_set1_epi32(0xffff);
    return {WideColumnsOf(_mm512_and_si512(v0, low), _mm512_and_si512(v1, low), _mm512_and_si512(v2, low),
                          _mm512_and_si512(v3, low), _mm512_and_si512(v4, low)),
            WideColumnsOf(_mm512_srli_epi32(v0, 16), _mm512_srli_epi32(v1, 16), _mm512_srli_epi32(v2, 16),
                          _mm512_srli_epi32(v3, 16), _mm512_srli_epi32(v4, 16))};
}

// BiasedQuotientBy65 of 16 sums in the low 16 bits of each lane (the high ones are not the
// quotient's). The multiply-add rounds down once, to the whole numbers floats hold in
// [2^23, 2^24): 2^23 + 32768 + floor(sum r), where floor(sum r) is the quotient (see QuotientBy65),
// so the float's low 16 bits are the quotient with the top bit flipped, with no conversion back.
DV_WIDE512_INLINE __m512i WideBiasedQuotients(__m512i sum)
{
    const __m512 q = _mm512_fmadd_round_ps(_mm512_cvtepi32_ps(sum), _mm512_set1_ps(1.0f / 65.0f),
                                           _mm512_set1_ps(8388608.0f + 32768.0f),
                                           _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    return _mm512_castps_si512(q);
}

// The quotients by 65 of outputs [c, c + 32), less 32768 (in 16-bit lanes: the quotients with the top
// bit flipped). With E and O the even and odd columns' sums, output 2l is E.c0[l] + O.c1[l] +
// E.c2[l + 1] + O.c1[l + 1] + E.c0[l + 2] and output 2l + 1 is O.c0[l] + E.c1[l + 1] + O.c2[l + 1] +
// E.c1[l + 2] + O.c0[l + 2]. A group's column sums give the terms of its own outputs (its head) and
// of the last two lanes of the group before (its tail), so only the head's two sums are carried
// from group to group.
struct WideHead {
    __m512i even, odd;
};

// The head and tail of one parity from the terms own, next (one column on) and two (two columns on).
DV_WIDE512_INLINE __m512i WideHeadOf(__m512i own, __m512i next, __m512i two)
{
    const __m512i zero = _mm512_setzero_si512();
    return _mm512_add_epi32(_mm512_add_epi32(own, _mm512_alignr_epi32(zero, next, 1)), _mm512_alignr_epi32(zero, two, 2));
}

DV_WIDE512_INLINE __m512i WideTailOf(__m512i next, __m512i two)
{
    const __m512i zero = _mm512_setzero_si512();
    return _mm512_add_epi32(_mm512_alignr_epi32(next, zero, 1), _mm512_alignr_epi32(two, zero, 2));
}

// The quotients of the group before p from its head, and p's own head in *head.
DV_WIDE512_INLINE __m512i WideQuotients(const WideColumnPairs& p, WideHead* head)
{
    const __m512i evenNext = _mm512_add_epi32(p.even.c2, p.odd.c1);
    const __m512i oddNext = _mm512_add_epi32(p.even.c1, p.odd.c2);
    const __m512i oddTwo = _mm512_add_epi32(p.even.c1, p.odd.c0);
    const __m512i even = _mm512_add_epi32(head->even, WideTailOf(evenNext, p.even.c0));
    const __m512i odd = _mm512_add_epi32(head->odd, WideTailOf(oddNext, oddTwo));
    head->even = WideHeadOf(_mm512_add_epi32(p.even.c0, p.odd.c1), evenNext, p.even.c0);
    head->odd = WideHeadOf(p.odd.c0, oddNext, oddTwo);
    // Each biased quotient lies in -32768..32767: its low 16 bits are the flipped quotient.
    return _mm512_mask_blend_epi16(0xaaaaaaaau, WideBiasedQuotients(even),
                                   _mm512_slli_epi32(WideBiasedQuotients(odd), 16));
}

// The head of the first group.
DV_WIDE512_INLINE WideHead WideFirstHead(const WideColumnPairs& p)
{
    return {WideHeadOf(_mm512_add_epi32(p.even.c0, p.odd.c1), _mm512_add_epi32(p.even.c2, p.odd.c1), p.even.c0),
            WideHeadOf(p.odd.c0, _mm512_add_epi32(p.even.c1, p.odd.c2), _mm512_add_epi32(p.even.c1, p.odd.c0))};
}

// The quotients of the last group, whose outputs take nothing from the group after.
DV_WIDE512_INLINE __m512i WideLastQuotients(const WideHead& head)
{
    return _mm512_mask_blend_epi16(0xaaaaaaaau, WideBiasedQuotients(head.even),
                                   _mm512_slli_epi32(WideBiasedQuotients(head.odd), 16));
}

DV_WIDE512_INLINE __m512i WideBias()
{
    return _mm512_set1_epi16(static_cast<short>(0x8000));
}

// Values i .. i + 31 of a row of the element operations; with kTail, only those `count` selects.
template <bool kTail>
DV_WIDE512_INLINE __m512i WideLoad(const uint16_t* values, int i, __mmask32 count)
{
    if constexpr (kTail)
        return _mm512_maskz_loadu_epi16(count, values + i);
    else
        return _mm512_loadu_si512(values + i);
}

template <bool kTail>
DV_WIDE512_INLINE void WideStore(uint16_t* values, int i, __mmask32 count, __m512i v)
{
    if constexpr (kTail)
        _mm512_mask_storeu_epi16(values + i, count, v);
    else
        _mm512_storeu_si512(values + i, v);
}

// The sums go along rows that the steps in flight share but that do not all stay in the nearer
// caches at the enlargement's widths: each group asks for the line kWideAhead values on of every
// row it reads and of the rows its finish reads and writes.
constexpr int kWideAhead = 512;

DV_WIDE512_INLINE void AskForLine(const uint16_t* row, int i)
{
    _mm_prefetch(reinterpret_cast<const char*>(row + i), _MM_HINT_T0);
}

DV_WIDE512_INLINE void WideAhead(const uint16_t* const* rows, int count, int i)
{
    for (int k = 0; k < count; ++k)
        AskForLine(rows[k], i);
}

// The finishes take the quotients q biased as WideQuotients gives them, q - 32768 in signed lanes.
// clamp(a - q + 32768) = saturate16((a - 32768) - (q - 32768)) + 32768.
struct WideResidual {
    const uint16_t* a;
    uint16_t* d;
    DV_WIDE512_INLINE void Ahead(int i) const { AskForLine(a, i); }
    template <bool kTail>
    DV_WIDE512_INLINE void Put(int i, __m512i q, __mmask32 count) const
    {
        const __m512i av = WideLoad<kTail>(a, i, count);
        const __m512i v = _mm512_subs_epi16(_mm512_xor_si512(av, WideBias()), q);
        WideStore<kTail>(d, i, count, _mm512_xor_si512(v, WideBias()));
    }
};

// s = q and the residual of p.
struct WideFirst {
    const uint16_t* p;
    uint16_t* s;
    uint16_t* r;
    DV_WIDE512_INLINE void Ahead(int i) const { AskForLine(p, i); }
    template <bool kTail>
    DV_WIDE512_INLINE void Put(int i, __m512i q, __mmask32 count) const
    {
        WideStore<kTail>(s, i, count, _mm512_xor_si512(q, WideBias()));
        WideResidual{p, r}.Put<kTail>(i, q, count);
    }
};

// clamp(o + q - 32768) = saturate16((o - 32768) + (q - 32768)) + 32768.
template <bool kTail>
DV_WIDE512_INLINE __m512i WideAdd(const uint16_t* o, int i, __m512i q, __mmask32 count)
{
    const __m512i ov = WideLoad<kTail>(o, i, count);
    const __m512i v = _mm512_adds_epi16(_mm512_xor_si512(ov, WideBias()), q);
    return _mm512_xor_si512(v, WideBias());
}

struct WideAddTo {
    uint16_t* o;
    DV_WIDE512_INLINE void Ahead(int i) const { AskForLine(o, i); }
    template <bool kTail>
    DV_WIDE512_INLINE void Put(int i, __m512i q, __mmask32 count) const
    {
        WideStore<kTail>(o, i, count, WideAdd<kTail>(o, i, q, count));
    }
};

// Both bounds lie in 0..65280, so bounding the clamped value gives LimitedAddOp's bytes.
struct WideLimitedAdd {
    const uint16_t* limits;
    uint16_t* o;
    DV_WIDE512_INLINE void Ahead(int i) const
    {
        AskForLine(limits, i);
        AskForLine(o, i);
    }
    template <bool kTail>
    DV_WIDE512_INLINE void Put(int i, __m512i q, __mmask32 count) const
    {
        const __m512i l = WideLoad<kTail>(limits, i, count);
        const __m512i lower = _mm512_slli_epi16(l, 8);
        const __m512i upper = _mm512_and_si512(l, _mm512_set1_epi16(static_cast<short>(0xff00)));
        const __m512i v = _mm512_max_epu16(lower, _mm512_min_epu16(upper, WideAdd<kTail>(o, i, q, count)));
        WideStore<kTail>(o, i, count, v);
    }
};

// Every output of a block of n >= 16 (the rows hold n + 4 values): whole groups of 32 while the
// rows hold the next 32 columns, then the last groups from the columns they hold, writing only
// outputs below n.
template <typename Finish>
DV_WIDE512_TARGET void WideSums65(const uint16_t* const* r, int n, Finish finish)
{
    const int m = n + 4;
    // Held here, the row pointers stay in registers: the stores cannot reach a local array.
    const uint16_t* const rows[5] = {r[0], r[1], r[2], r[3], r[4]};
    WideHead head =
        WideFirstHead(m >= 32 ? WideColumnSums(rows, 0) : WideColumnSums<true>(rows, 0, WideLanes(m)));
    int i = 0;
    for (; i + 64 <= m; i += 32) {
        WideAhead(rows, 5, i + kWideAhead);
        finish.Ahead(i + kWideAhead);
        finish.template Put<false>(i, WideQuotients(WideColumnSums(rows, i + 32), &head), ~__mmask32{0});
    }
    for (; i < n; i += 32) {
        const int held = m - (i + 32);
        const __m512i q = held > 0 ? WideQuotients(WideColumnSums<true>(rows, i + 32, WideLanes(held)), &head)
                                   : WideLastQuotients(head);
        finish.template Put<true>(i, q, WideLanes(n - i));
    }
}

// WideColumnsOf for rows 0 .. 4 (upper) and 1 .. 5 (lower) of six, in adds alone: the rows'
// binomial sums 1 2 1 are the outputs' c0, their sums 1 4 6 4 1 the outputs' c1, and c2 (2 6 9 6 2)
// is c1 with the 1 2 1 sums at either end and the middle row.
DV_WIDE512_INLINE void WideColumnsTwoOf(__m512i r0, __m512i r1, __m512i r2, __m512i r3, __m512i r4, __m512i r5,
                                        WideColumns* upper, WideColumns* lower)
{
    const __m512i a0 = _mm512_add_epi32(r0, r1), a1 = _mm512_add_epi32(r1, r2), a2 = _mm512_add_epi32(r2, r3);
    const __m512i a3 = _mm512_add_epi32(r3, r4), a4 = _mm512_add_epi32(r4, r5);
    const __m512i b0 = _mm512_add_epi32(a0, a1), b1 = _mm512_add_epi32(a1, a2), b2 = _mm512_add_epi32(a2, a3);
    const __m512i b3 = _mm512_add_epi32(a3, a4);
    const __m512i t1 = _mm512_add_epi32(b1, b2);
    const __m512i d0 = _mm512_add_epi32(_mm512_add_epi32(b0, b1), t1);
    const __m512i d1 = _mm512_add_epi32(t1, _mm512_add_epi32(b2, b3));
    upper->c0 = b1;
    upper->c1 = d0;
    upper->c2 = _mm512_add_epi32(_mm512_add_epi32(d0, r2), _mm512_add_epi32(b0, b2));
    lower->c0 = b2;
    lower->c1 = d1;
    lower->c2 = _mm512_add_epi32(_mm512_add_epi32(d1, r3), _mm512_add_epi32(b1, b3));
}

// The column sums of 32 columns for two output rows at once: `upper` from rows 0 .. 4 (v0 .. v4),
// `lower` from rows 1 .. 5, each of the six rows widened once.
DV_WIDE512_INLINE void WideColumnSumsTwoOf(__m512i v0, __m512i v1, __m512i v2, __m512i v3, __m512i v4, __m512i v5,
                                           WideColumnPairs* upper, WideColumnPairs* lower)
{
    const __m512i low = _mm512_set1_epi32(0xffff);
    const __m512i e0 = _mm512_and_si512(v0, low), e1 = _mm512_and_si512(v1, low), e2 = _mm512_and_si512(v2, low);
    const __m512i e3 = _mm512_and_si512(v3, low), e4 = _mm512_and_si512(v4, low), e5 = _mm512_and_si512(v5, low);
    WideColumnsTwoOf(e0, e1, e2, e3, e4, e5, &upper->even, &lower->even);
    const __m512i o0 = _mm512_srli_epi32(v0, 16), o1 = _mm512_srli_epi32(v1, 16), o2 = _mm512_srli_epi32(v2, 16);
    const __m512i o3 = _mm512_srli_epi32(v3, 16), o4 = _mm512_srli_epi32(v4, 16), o5 = _mm512_srli_epi32(v5, 16);
    WideColumnsTwoOf(o0, o1, o2, o3, o4, o5, &upper->odd, &lower->odd);
}

// The same for columns [c, c + 32) of the six rows, loaded once.
template <bool kTail = false>
DV_WIDE512_INLINE void WideColumnSumsTwo(const uint16_t* const* r, int c, WideColumnPairs* upper,
                                         WideColumnPairs* lower, __mmask32 valid = ~__mmask32{0})
{
    WideColumnSumsTwoOf(WideRow<kTail>(r[0], c, valid), WideRow<kTail>(r[1], c, valid),
                        WideRow<kTail>(r[2], c, valid), WideRow<kTail>(r[3], c, valid),
                        WideRow<kTail>(r[4], c, valid), WideRow<kTail>(r[5], c, valid), upper, lower);
}

// Lanes [from, to) of 32, either bound taken within 0..32.
inline __mmask32 WideLaneRange(int from, int to)
{
    from = std::clamp(from, 0, 32);
    to = std::clamp(to, 0, 32);
    return from >= to ? __mmask32{0} : WideLanes(to) & ~WideLanes(from);
}

// 32 values of a row of w values from column c of the row padded with two copies of its end
// values at each end (padded column j holds row[clamp(j - 2, 0, w - 1)]); the lanes from padded
// column w + 4 on are zero. The row is read only within its w values.
DV_WIDE512_INLINE __m512i WideClampedRow(const uint16_t* row, int c, int w)
{
    __m512i v;
    if (c >= 2) {
        v = _mm512_maskz_loadu_epi16(WideLaneRange(0, w - (c - 2)), row + (c - 2));
    } else {
        // Lanes 0 and 1 take the first value, lane j >= 2 the value j - 2.
        const __m512i from = _mm512_set_epi16(29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12,
                                              11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0);
        v = _mm512_permutexvar_epi16(from, _mm512_maskz_loadu_epi16(WideLaneRange(0, w), row));
    }
    const int end = w - (c - 2);  // the lane of padded column w + 2
    return _mm512_mask_mov_epi16(v, WideLaneRange(end, end + 2), _mm512_set1_epi16(static_cast<short>(row[w - 1])));
}

// WideColumnSumsTwo from column c of the six rows padded as WideClampedRow pads them.
DV_WIDE512_INLINE void WideClampedColumnSumsTwo(const uint16_t* const* r, int c, int w, WideColumnPairs* upper,
                                                WideColumnPairs* lower)
{
    WideColumnSumsTwoOf(WideClampedRow(r[0], c, w), WideClampedRow(r[1], c, w), WideClampedRow(r[2], c, w),
                        WideClampedRow(r[3], c, w), WideClampedRow(r[4], c, w), WideClampedRow(r[5], c, w), upper,
                        lower);
}

// The column sums of the group from column c of the six rows r where it reaches past the rows'
// ends: plain rows of n + 4 values (the caller padded them) are read only within them, clamped rows
// of n values are padded in registers as WideClampedRow pads them.
template <bool kClamped>
DV_WIDE512_INLINE void WideEdgeColumnSumsTwo(const uint16_t* const* r, int c, int n, WideColumnPairs* upper,
                                             WideColumnPairs* lower)
{
    const int held = n + 4 - c;
    if constexpr (kClamped)
        WideClampedColumnSumsTwo(r, c, n, upper, lower);
    else if (held >= 32)
        WideColumnSumsTwo(r, c, upper, lower);
    else
        WideColumnSumsTwo<true>(r, c, upper, lower, WideLanes(held));
}

// WideSums65 for two output rows y and y + 1 from the six rows y - 2 .. y + 3 (r[0] .. r[5]): the
// four rows both read are loaded once for the two. Plain rows hold n + 4 values, two before each
// output row's first and two after its last. kClamped: the rows hold n >= 16 values and are read as
// if padded by two copies of their end values at each end; the groups whose columns all lie in the
// rows read them as they are, the first and the last ones pad them in registers.
template <bool kClamped, typename Upper, typename Lower>
DV_WIDE512_TARGET void WideSums65Two(const uint16_t* const* r, int n, Upper upper, Lower lower)
{
    const int m = n + 4;
    // Padded column c of a clamped row is the row's column c - 2.
    constexpr int kShift = kClamped ? 2 : 0;
    const uint16_t* const rows[6] = {r[0], r[1], r[2], r[3], r[4], r[5]};
    WideColumnPairs p0, p1;
    WideEdgeColumnSumsTwo<kClamped>(rows, 0, n, &p0, &p1);
    WideHead head0 = WideFirstHead(p0), head1 = WideFirstHead(p1);
    int i = 0;
    // Group i + 32 reads padded columns i + 32 .. i + 63.
    for (; i + 64 + kShift <= m; i += 32) {
        WideAhead(rows, 6, i + kWideAhead);
        upper.Ahead(i + kWideAhead);
        lower.Ahead(i + kWideAhead);
        WideColumnSumsTwo(rows, i + 32 - kShift, &p0, &p1);
        upper.template Put<false>(i, WideQuotients(p0, &head0), ~__mmask32{0});
        lower.template Put<false>(i, WideQuotients(p1, &head1), ~__mmask32{0});
    }
    for (; i < n; i += 32) {
        if (m > i + 32) {
            WideEdgeColumnSumsTwo<kClamped>(rows, i + 32, n, &p0, &p1);
            upper.template Put<true>(i, WideQuotients(p0, &head0), WideLanes(n - i));
            lower.template Put<true>(i, WideQuotients(p1, &head1), WideLanes(n - i));
        } else {
            upper.template Put<true>(i, WideLastQuotients(head0), WideLanes(n - i));
            lower.template Put<true>(i, WideLastQuotients(head1), WideLanes(n - i));
        }
    }
}

// The 512-bit finish of each element operation that has one.
WideFirst WideFinishOf(const FirstOp<Divide65>& op)
{
    return {op.p, op.s, op.r};
}
WideResidual WideFinishOf(const ResidualOp<Divide65>& op)
{
    return {op.a, op.d};
}
WideAddTo WideFinishOf(const AddOp<Divide65>& op)
{
    return {op.o};
}
WideLimitedAdd WideFinishOf(const LimitedAddOp<Divide65>& op)
{
    return {op.limits, op.o};
}

// Whether the block's outputs were made here (blocks of at least 16, where the processor can).
template <typename Op>
bool WideSums(const uint16_t* const* r, int n, const Op& op)
    requires requires { WideFinishOf(op); }
{
    if (n < 16 || !HasWide512())
        return false;
    WideSums65(r, n, WideFinishOf(op));
    return true;
}

// The same for blocks of two output rows (six rows in r); kClamped: two whole rows of n values from
// unpadded rows, read as if padded by their end values.
template <bool kClamped = false, typename Upper, typename Lower>
bool WideSumsTwo(const uint16_t* const* r, int n, const Upper& upper, const Lower& lower)
    requires requires { WideFinishOf(upper), WideFinishOf(lower); }
{
    if (n < 16 || !HasWide512())
        return false;
    WideSums65Two<kClamped>(r, n, WideFinishOf(upper), WideFinishOf(lower));
    return true;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

template <typename Op>
bool WideSums(const uint16_t* const*, int, const Op&)
{
    return false;
}

template <bool kClamped = false, typename Upper, typename Lower>
bool WideSumsTwo(const uint16_t* const*, int, const Upper&, const Lower&)
{
    return false;
}

// Whether SumFixed65 takes blocks of any length with op (the wide sums need no scratch columns).
template <typename Op>
bool WideSumsTake(const Op&)
{
    return false;
}
#ifdef DV_DEBLUR_WIDE
bool WideSumsTake(const FirstOp<Divide65>&)
{
    return HasWide512();
}
bool WideSumsTake(const ResidualOp<Divide65>&)
{
    return HasWide512();
}
bool WideSumsTake(const AddOp<Divide65>&)
{
    return HasWide512();
}
bool WideSumsTake(const LimitedAddOp<Divide65>&)
{
    return HasWide512();
}
#endif

// SumSymmetric5 with FixedQuarter and Divide65: the wide form where it runs, else the plain one.
template <typename Op>
void SumFixed65(const uint16_t* const* r, int n, int32_t* cols, Op op)
{
    if (!WideSums(r, n, op))
        SumSymmetric5(r, FixedQuarter{}, n, cols, op);
}

// Padded rows of a plane for one kernel: index i of a row holds column clamp(i - left, 0, w - 1), so
// that output column x reads its taps at x + kx. Row r lives in slot r % slots.
class RowRing {
public:
    // copies: whether rows are claimed or loaded (a ring only pointed at rows holds no values).
    // The values of an earlier Init are kept when they are large enough.
    bool Init(int width, int slots, int left, int right, bool copies = true)
    {
        w_ = width;
        left_ = left;
        right_ = right;
        // Each slot's first value (column 0) starts a cache line: the sums' stores of a row made
        // into the ring never straddle two lines.
        constexpr size_t kLine = 64 / sizeof(uint16_t);
        stride_ = (static_cast<size_t>(width) + left + right + kLine - 1) / kLine * kLine;
        copies_ = copies;
        const size_t needed = copies ? stride_ * slots + kLine : 0;
        if (needed > capacity_) {
            values_.reset(new (std::nothrow) uint16_t[needed]);
            capacity_ = values_ ? needed : 0;
        }
        base_ = values_.get();
        if (base_) {
            const uintptr_t first = reinterpret_cast<uintptr_t>(base_ + left);
            base_ += ((64 - first % 64) % 64) / sizeof(uint16_t);
        }
        rows_.assign(static_cast<size_t>(slots), -1);
        plain_.assign(static_cast<size_t>(slots), nullptr);
        return capacity_ >= needed;
    }
    void Clear() { std::fill(rows_.begin(), rows_.end(), -1); }
    // Whether its rows are copies padded at both ends (Row), not only pointers (Plain).
    bool Padded() const { return copies_; }
    bool Has(int row) const { return rows_[static_cast<size_t>(row) % rows_.size()] == row; }
    const uint16_t* Row(int row) const { return base_ + (static_cast<size_t>(row) % rows_.size()) * stride_; }
    // The slot's unpadded values for row; Pad(row) completes it once they are written.
    uint16_t* Claim(int row)
    {
        const size_t slot = static_cast<size_t>(row) % rows_.size();
        rows_[slot] = row;
        plain_[slot] = base_ + slot * stride_ + left_;
        return base_ + slot * stride_ + left_;
    }
    // Row's values where they are, unpadded (only Plain reads them); they must stay unchanged while
    // the row is in the ring.
    void Point(int row, const uint16_t* values)
    {
        const size_t slot = static_cast<size_t>(row) % rows_.size();
        rows_[slot] = row;
        plain_[slot] = values;
    }
    // The unpadded values of a row claimed or pointed at.
    const uint16_t* Plain(int row) const { return plain_[static_cast<size_t>(row) % rows_.size()]; }
    void Pad(int row)
    {
        uint16_t* r = base_ + (static_cast<size_t>(row) % rows_.size()) * stride_;
        std::fill(r, r + left_, r[left_]);
        std::fill(r + left_ + w_, r + left_ + w_ + right_, r[left_ + w_ - 1]);
    }
    void Load(int row, const uint16_t* values)
    {
        std::memcpy(Claim(row), values, static_cast<size_t>(w_) * sizeof(uint16_t));
        Pad(row);
    }

private:
    int w_ = 0, left_ = 0, right_ = 0;
    bool copies_ = true;
    size_t stride_ = 0;
    std::unique_ptr<uint16_t[]> values_;
    uint16_t* base_ = nullptr;
    size_t capacity_ = 0;
    std::vector<int> rows_;
    std::vector<const uint16_t*> plain_;
};

// The deblur's passes without whole intermediate planes: the blur of the estimate, the residual and
// its rotated blur are taken a row at a time, and the estimate is updated in place a few rows
// behind. An estimate row is overwritten only after the last residual row that reads it: residual
// row a reads estimate rows from a - originY (clamped), and estimate row y is updated once residual
// row y + originY exists. So the symmetric 5 x 5 sums read the estimate's rows in the plane; the
// other kernels read padded copies.
//
// The sums run in 32 bits and are divided in float or double (or, for the enlargement's kernel,
// multiplied by QuotientBy65's reciprocal), exactly as the integer formula under
// the bounds Prepare checks: every partial sum lies within -N * 65535 .. P * 65535 (P, N: the sums
// of the positive and of the negative weights), which must fit in 32 bits; for integers a, b with
// |a| + |b| < 2^24 the float quotient truncates to a / b (a non-whole quotient is at least 1 / |b|
// from the next whole number, more than the rounding error |a / b| 2^-24), and doubles hold the
// same below 2^53, which every 32-bit sum meets.
class StreamedPasses {
public:
    // levels: how many steps StepLevels may run at once (at most kMostLevels).
    bool Prepare(const ConvKernel& k, const ConvKernel& kr, int width, int height, int levels = 1)
    {
        int64_t positive = 0, negative = 0;
        for (int i = 0; i < k.kernelWidth * k.kernelHeight; ++i)
            (k.weights[i] > 0 ? positive : negative) += std::abs(int64_t{k.weights[i]});
        const int64_t largest = std::max(positive, negative) * 65535;
        if (largest > INT32_MAX)
            return false;
        const int64_t divisor = std::abs(int64_t{k.divisor});
        useFloat_ = largest + divisor < (int64_t{1} << 24);
        w_ = width;
        h_ = height;
        a_ = Taps(k);
        b_ = Taps(kr);
        levels_ = std::clamp(levels, 1, kMostLevels);
        // One row more than a kernel's height: a step may make two residual rows at once, from six
        // rows of the estimate, while the updates still read the residual rows before them; the first
        // blur makes its rows two at a time as well.
        for (int t = 0; t < levels_; ++t)
            if (!rings_[t][0].Init(width, k.kernelHeight + 1, k.originX, k.kernelWidth - 1 - k.originX,
                                   !a_.symmetric5) ||
                !rings_[t][1].Init(width, kr.kernelHeight + 1, kr.originX, kr.kernelWidth - 1 - kr.originX))
                return false;
        return first_.Init(width, k.kernelHeight + 1, k.originX, k.kernelWidth - 1 - k.originX, !a_.symmetric5);
    }

    // s = blur(p); r = clamp(p - s + 32768), for rows [first, end).
    void FirstResidual(const uint16_t* p, uint16_t* s, uint16_t* r, int first = 0, int end = -1)
    {
        first_.Clear();
        FirstRows(p, s, r, first, end < 0 ? h_ : end);
    }

    // The same a few rows at a time: FirstRows(first, y1) after FirstRows(first, y0) goes on with
    // rows [y0, y1). The caller clears the rows' ring (ClearFirst) before the first call.
    // Rows go two at a time where the sums take pairs, as the steps' residual rows do.
    void ClearFirst() { first_.Clear(); }
    void FirstRows(const uint16_t* p, uint16_t* s, uint16_t* r, int first, int end)
    {
        const auto plain = [&](int row) { return p + static_cast<size_t>(row) * w_; };
        const auto op = [&](int y) {
            const size_t at = static_cast<size_t>(y) * w_;
            return [=](int x0, auto divide) {
                return FirstOp<decltype(divide)>{divide, p + at + x0, s + at + x0, r + at + x0};
            };
        };
        const bool two = TwoRows(a_, FirstOp<Divide65>{});
        for (int y = first; y < end;) {
            LoadRows(a_, y, plain, first_);
            if (two && y + 1 < end) {
                LoadRows(a_, y + 1, plain, first_);
                ++firstPairs_;
                SweepTwo(a_, first_, y, op(y), op(y + 1));
                y += 2;
                continue;
            }
            Sweep(a_, first_, y, op(y));
            ++y;
        }
    }

    // x = update(x, rotated blur of clamp(ref - blur(x) + 32768)); update(index of the block's first
    // value, divide, x + index) gives the element operation for each block of a row.
    template <typename Update>
    void Step(const uint16_t* ref, uint16_t* x, Update update)
    {
        StepRows(ref, x, 0, h_, [&](int row) { return x + static_cast<size_t>(row) * w_; }, update);
    }

    // The same for the estimate's rows [first, end) alone: rowOf(row) gives x's rows as they were
    // before the step (the rows outside the range may be changing meanwhile), and only the range is
    // written. The residual rows it needs reach RowsAbove() and RowsBelow() past the range.
    template <typename RowOf, typename Update>
    void StepRows(const uint16_t* ref, uint16_t* x, int first, int end, RowOf rowOf, Update update)
    {
        StepLevels(
            ref, x, 1, &first, &end, [&](int, int row) { return rowOf(row); }, update, [](int, int) {},
            [](int) {});
    }

    // `levels` steps at once (at most the count given to Prepare), in one sweep down the plane: step
    // t runs a few rows behind step t - 1, so each row is read by every step while it is still in
    // the cache. Step t updates rows [lo[t], hi[t]) of x in place; rowOf(t, row) gives the rows it
    // reads as they were before it: those of step t - 1's rows that are behind step t - 1 (it
    // waits for them), and any others, which must not change while step t runs. keep(t, row) is
    // called just before step t overwrites row. ready(end) is called before step 0 reads a row of
    // ref or x below end: rows it has not been asked for yet may be made only then.
    template <typename RowOf, typename Update, typename Keep, typename Ready>
    void StepLevels(const uint16_t* ref, uint16_t* x, int levels, const int* lo, const int* hi, RowOf rowOf,
                    Update update, Keep keep, Ready ready)
    {
        levels = std::min(levels, levels_);
        struct Cursor {
            int a, aEnd, next;
        } at[kMostLevels];
        for (int t = 0; t < levels; ++t) {
            rings_[t][0].Clear();
            rings_[t][1].Clear();
            at[t] = {std::max(0, lo[t] - b_.originY), std::min(h_, hi[t] + b_.reach), lo[t]};
            if (lo[t] >= hi[t])
                at[t].a = at[t].aEnd;
        }
        // Residual rows and updates two at a time where the sums can take them. An update pair
        // waits until its second row is updatable, and its six residual rows are then the last
        // ones made, which the residual ring (a kernel's height and one) holds. (Three residual
        // rows at a time and the update joined to the residual a block of columns behind it took
        // no less time.)
        const bool twoResiduals = TwoRows(a_, ResidualOp<Divide65>{});
        const bool twoUpdates = TwoRows(b_, update(size_t{0}, Divide65{}, x));
        for (bool more = true; more;) {
            more = false;
            for (int t = 0; t < levels; ++t) {
                Cursor& c = at[t];
                // Whether step t - 1 has made the estimate rows that residual row a reads.
                const auto readable = [&](int a) {
                    return t == 0 || at[t - 1].next >= hi[t - 1] || std::min(h_ - 1, a + a_.reach) < at[t - 1].next;
                };
                const auto rows = [&](int row) { return rowOf(t, row); };
                // Step 0 makes one residual row or pair a turn, the others as many as the step before
                // allows.
                while (c.a < c.aEnd && readable(c.a)) {
                    const bool two = twoResiduals && c.a + 1 < c.aEnd && readable(c.a + 1);
                    const int made = c.a + (two ? 2 : 1);
                    if (t == 0)
                        ready(std::min(h_, made + a_.reach));
                    if (two)
                        ResidualTwo(t, ref, c.a, rows);
                    else
                        ResidualRow(t, ref, c.a, rows);
                    c.a = made;
                    const auto updatable = [&](int y) { return y < hi[t] && std::min(h_ - 1, y + b_.reach) < made; };
                    while (updatable(c.next)) {
                        if (twoUpdates && updatable(c.next + 1)) {
                            keep(t, c.next);
                            keep(t, c.next + 1);
                            UpdateTwo(t, x, c.next, update);
                            c.next += 2;
                            continue;
                        }
                        keep(t, c.next);
                        UpdateRow(t, x, c.next, update);
                        ++c.next;
                    }
                    if (t == 0)
                        break;
                }
                more = more || c.a < c.aEnd;
            }
        }
    }

    // The pairs of estimate rows updated at once so far, and of rows of the first blur made at once.
    size_t UpdatePairs() const { return updatePairs_; }
    size_t FirstPairs() const { return firstPairs_; }

    // Rows of the estimate that a step of rows [first, end) reads above first and from end on.
    int RowsAbove() const { return b_.originY + a_.originY; }
    int RowsBelow() const { return b_.reach + a_.reach; }

private:
    // Nonzero taps ordered by weight, in groups of up to four of equal weight.
    struct KernelTaps {
        std::vector<int> ky, kx;
        std::vector<int32_t> weights;  // one per group
        std::vector<uint8_t> sizes;
        int originY = 0;
        int reach = 0;  // the last source row of output row y is y + reach
        int32_t divisor = 1;
        // A centred 5 x 5 kernel symmetric about its middle row and column runs through
        // SumSymmetric5 with these weights.
        bool symmetric5 = false;
        bool fixedQuarter = false;  // the quarter is kFixedQuarter
        int32_t quarter[3][3] = {};
    };

    static KernelTaps Taps(const ConvKernel& k)
    {
        struct Tap {
            int32_t w;
            int ky, kx;
        };
        std::vector<Tap> taps;
        for (int ky = 0; ky < k.kernelHeight; ++ky)
            for (int kx = 0; kx < k.kernelWidth; ++kx)
                if (const int32_t v = k.weights[ky * k.kernelWidth + kx]; v != 0)
                    taps.push_back({v, ky, kx});
        std::stable_sort(taps.begin(), taps.end(), [](const Tap& a, const Tap& b) { return a.w < b.w; });
        KernelTaps t;
        for (size_t i = 0; i < taps.size(); ++i) {
            t.ky.push_back(taps[i].ky);
            t.kx.push_back(taps[i].kx);
            if (i == 0 || taps[i].w != taps[i - 1].w || t.sizes.back() == 4) {
                t.weights.push_back(taps[i].w);
                t.sizes.push_back(0);
            }
            ++t.sizes.back();
        }
        t.originY = k.originY;
        t.reach = k.kernelHeight - 1 - k.originY;
        t.divisor = k.divisor;
        if (k.kernelWidth == 5 && k.kernelHeight == 5 && k.originX == 2 && k.originY == 2) {
            auto at = [&](int i, int j) { return k.weights[i * 5 + j]; };
            t.symmetric5 = true;
            for (int i = 0; i < 5; ++i)
                for (int j = 0; j < 5; ++j)
                    t.symmetric5 = t.symmetric5 && at(i, j) == at(4 - i, j) && at(i, j) == at(i, 4 - j);
            t.fixedQuarter = t.symmetric5;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    t.quarter[i][j] = at(i, j);
                    t.fixedQuarter = t.fixedQuarter && at(i, j) == kFixedQuarter[i][j];
                }
        }
        return t;
    }

    int SourceRow(const KernelTaps& t, int y, int ky) const { return std::clamp(y - t.originY + ky, 0, h_ - 1); }

    template <typename RowOf>
    void LoadRows(const KernelTaps& t, int y, RowOf rowOf, RowRing& ring)
    {
        for (int ky = -t.originY; ky <= t.reach; ++ky) {
            const int row = std::clamp(y + ky, 0, h_ - 1);
            if (ring.Has(row))
                continue;
            // The symmetric sums read the rows where they are and pad only the row ends.
            if (t.symmetric5)
                ring.Point(row, rowOf(row));
            else
                ring.Load(row, rowOf(row));
        }
    }

    // Residual row a of step `level` into its ring: clamp(ref - blur(x) + 32768).
    template <typename RowOf>
    void ResidualRow(int level, const uint16_t* ref, int a, RowOf rowOf)
    {
        LoadRows(a_, a, rowOf, rings_[level][0]);
        const size_t at = static_cast<size_t>(a) * w_;
        RowRing& ring = rings_[level][1];
        uint16_t* residual = ring.Claim(a);
        Sweep(a_, rings_[level][0], a, [&](int x0, auto divide) {
            return ResidualOp<decltype(divide)>{divide, ref + at + x0, residual + x0};
        });
        ring.Pad(a);
    }

    // Residual rows a and a + 1 at once (TwoRows holds for a_).
    template <typename RowOf>
    void ResidualTwo(int level, const uint16_t* ref, int a, RowOf rowOf)
    {
        LoadRows(a_, a, rowOf, rings_[level][0]);
        LoadRows(a_, a + 1, rowOf, rings_[level][0]);
        const size_t at = static_cast<size_t>(a) * w_;
        RowRing& ring = rings_[level][1];
        uint16_t* upper = ring.Claim(a);
        uint16_t* lower = ring.Claim(a + 1);
        SweepTwo(
            a_, rings_[level][0], a,
            [&](int x0, auto divide) { return ResidualOp<decltype(divide)>{divide, ref + at + x0, upper + x0}; },
            [&](int x0, auto divide) {
                return ResidualOp<decltype(divide)>{divide, ref + at + w_ + x0, lower + x0};
            });
        ring.Pad(a);
        ring.Pad(a + 1);
    }

    // Row y of x updated from the rotated blur of step `level`'s residual rows.
    template <typename Update>
    void UpdateRow(int level, uint16_t* x, int y, Update& update)
    {
        const size_t row = static_cast<size_t>(y) * w_;
        Sweep(b_, rings_[level][1], y, [&](int x0, auto divide) { return update(row + x0, divide, x + row + x0); });
    }

    // Rows y and y + 1 of x at once (TwoRows holds for b_).
    template <typename Update>
    void UpdateTwo(int level, uint16_t* x, int y, Update& update)
    {
        ++updatePairs_;
        const size_t row = static_cast<size_t>(y) * w_;
        const size_t below = row + static_cast<size_t>(w_);
        SweepTwo(
            b_, rings_[level][1], y,
            [&](int x0, auto divide) { return update(row + x0, divide, x + row + x0); },
            [&](int x0, auto divide) { return update(below + x0, divide, x + below + x0); });
    }

    // Whether SweepTwo takes kernel t with element operation op: the enlargement's kernel on rows
    // long enough for the 512-bit sums.
    template <typename Op>
    bool TwoRows(const KernelTaps& t, const Op& op) const
    {
        return t.fixedQuarter && t.divisor == kFixedDivisor && w_ >= 20 && WideSumsTake(op);
    }

    // Sweep's sums of output rows y and y + 1 over the ring, where TwoRows holds: the middle of the
    // two rows in one pass over the six rows they read, the two values at each end as Sweep makes
    // them.
    template <typename Upper, typename Lower>
    void SweepTwo(const KernelTaps& t, const RowRing& ring, int y, Upper upper, Lower lower)
    {
        // Padded copies (the residual's rows) hold the columns the end outputs read: the whole
        // rows are one block.
        if (ring.Padded()) {
            const uint16_t* padded[6];
            for (int ky = 0; ky < 6; ++ky)
                padded[ky] = ring.Row(SourceRow(t, y, ky));
            if (!WideSumsTwo(padded, w_, upper(0, Divide65{}), lower(0, Divide65{}))) {
                Sweep(t, ring, y, upper);
                Sweep(t, ring, y + 1, lower);
            }
            return;
        }
        const uint16_t* plain[6];
        for (int ky = 0; ky < 6; ++ky)
            plain[ky] = ring.Plain(SourceRow(t, y, ky));
        // Rows where they are: the sums pad their ends in registers.
        if (WideSumsTwo<true>(plain, w_, upper(0, Divide65{}), lower(0, Divide65{})))
            return;
        constexpr int kEnd = 2;
        alignas(64) int32_t cols[3 * (kEnd + 4)];
        uint16_t padded[5][kEnd + 4];
        const uint16_t* rows[5];
        const auto ends = [&](const uint16_t* const* plainRows, auto& make) {
            for (const int x0 : {0, w_ - kEnd}) {
                for (int ky = 0; ky < 5; ++ky) {
                    for (int i = 0; i < kEnd + 4; ++i)
                        padded[ky][i] = plainRows[ky][std::clamp(x0 - 2 + i, 0, w_ - 1)];
                    rows[ky] = padded[ky];
                }
                SumFixed65(rows, kEnd, cols, make(x0, Divide65{}));
            }
        };
        if (!WideSumsTwo(plain, w_ - 2 * kEnd, upper(kEnd, Divide65{}), lower(kEnd, Divide65{}))) {
            Sweep(t, ring, y, upper);
            Sweep(t, ring, y + 1, lower);
            return;
        }
        ends(plain, upper);
        ends(plain + 1, lower);
    }

    // Sums of output row y over the ring, each handed to the element operation make(x0, divide)
    // gives for its block.
    template <typename Make>
    void Sweep(const KernelTaps& t, const RowRing& ring, int y, Make make)
    {
        const auto withDivide = [&](auto apply) {
            if (useFloat_)
                apply(FloatDivide{static_cast<float>(t.divisor)});
            else
                apply(DoubleDivide{static_cast<double>(t.divisor)});
        };
        if (t.symmetric5) {
            const uint16_t* plain[5];
            for (int ky = 0; ky < 5; ++ky)
                plain[ky] = ring.Plain(SourceRow(t, y, ky));
            alignas(64) int32_t cols[3 * (kBlock + 4)];
            // Outputs x0 .. x0 + n - 1 from padded rows that start at column x0 - 2.
            const auto sums = [&](const uint16_t* const* rows, int x0, int n) {
                if (t.fixedQuarter && t.divisor == kFixedDivisor)
                    SumFixed65(rows, n, cols, make(x0, Divide65{}));
                else if (t.fixedQuarter)
                    withDivide([&](auto divide) { SumSymmetric5(rows, FixedQuarter{}, n, cols, make(x0, divide)); });
                else
                    withDivide([&](auto divide) {
                        SumSymmetric5(rows, CallersQuarter{t.quarter}, n, cols, make(x0, divide));
                    });
            };
            // The first and last two outputs read past the row ends: they take copies padded with
            // the end values, the others read the rows as they are.
            constexpr int kEnd = 2;
            uint16_t padded[5][2 * kEnd + 4];
            const uint16_t* rows[5];
            const auto pad = [&](int x0, int n) {
                for (int ky = 0; ky < 5; ++ky) {
                    for (int i = 0; i < n + 4; ++i)
                        padded[ky][i] = plain[ky][std::clamp(x0 - 2 + i, 0, w_ - 1)];
                    rows[ky] = padded[ky];
                }
                sums(rows, x0, n);
            };
            // The wide sums take a row's middle as one block: each block starts by summing columns
            // that the block before had already summed, and ends with a masked group.
            const bool whole = t.fixedQuarter && t.divisor == kFixedDivisor && WideSumsTake(make(0, Divide65{}));
            const int block = whole ? w_ : kBlock;
            // Padded copies hold the columns the end outputs read.
            if (ring.Padded()) {
                for (int x0 = 0; x0 < w_; x0 += block) {
                    for (int ky = 0; ky < 5; ++ky)
                        rows[ky] = ring.Row(SourceRow(t, y, ky)) + x0;
                    sums(rows, x0, std::min(block, w_ - x0));
                }
                return;
            }
            if (w_ <= 2 * kEnd) {
                pad(0, w_);
                return;
            }
            pad(0, kEnd);
            for (int x0 = kEnd; x0 < w_ - kEnd; x0 += block) {
                const int n = std::min(block, w_ - kEnd - x0);
                for (int ky = 0; ky < 5; ++ky)
                    rows[ky] = plain[ky] + x0 - 2;
                sums(rows, x0, n);
            }
            pad(w_ - kEnd, kEnd);
            return;
        }
        alignas(64) int32_t acc[kBlock];
        const int taps = static_cast<int>(t.ky.size());
        rows_.resize(t.ky.size());
        for (int i = 0; i < taps; ++i)
            rows_[i] = ring.Row(SourceRow(t, y, t.ky[i])) + t.kx[i];
        for (int x0 = 0; x0 < w_; x0 += kBlock) {
            const int n = std::min(kBlock, w_ - x0);
            SumTaps(rows_.data(), t.weights.data(), t.sizes.data(), static_cast<int>(t.sizes.size()), n, acc);
            withDivide([&](auto divide) { ApplyRow(acc, n, make(x0, divide)); });
            for (int i = 0; i < taps; ++i)
                rows_[i] += n;
        }
    }

    int w_ = 0, h_ = 0;
    bool useFloat_ = true;
    KernelTaps a_, b_;
    int levels_ = 1;
    // The channel's rows for its first blur.
    RowRing first_;
    // Per step in flight: the estimate's rows (pointers, or padded copies) and the residual's rows.
    RowRing rings_[kMostLevels][2];
    std::vector<const uint16_t*> rows_;
    size_t updatePairs_ = 0;
    size_t firstPairs_ = 0;
};


}  // namespace

bool CIterAntiBlur::DeconvolvePlane(const PixelBuffer* observed, PixelBuffer* result, int iterations, PlaneWork* work)
{
    const ConvKernel k = BlurKernel();
    const ConvKernel kr = RotatedKernel();
    const int w = observed->width;
    const int h = observed->height;
    const bool limited = block.limitMode >= 0 && block.limitMode <= 2;
    if (!AllocPlane16Buffer(result, w, h) || !AllocPlane16Buffer(work->s, w, h) || !AllocPlane16Buffer(work->r, w, h))
        return false;
    const size_t count = Count(observed);
    const uint16_t* p = Values(observed);
    uint16_t* o = Values(result);
    uint16_t* s = Values(work->s);
    uint16_t* r = Values(work->r);
    // The update bounds of every pixel (from the limits); on planes of the image's size.
    auto buildBounds = [&](PixelBuffer* lowerPlane, PixelBuffer* upperPlane) {
        if (!AllocPlane16Buffer(lowerPlane, w, h) || !AllocPlane16Buffer(upperPlane, w, h))
            return false;
        const LimitTables tables(kStrength[block.limitMode]);
        uint16_t* lo = Values(lowerPlane);
        uint16_t* hi = Values(upperPlane);
        if (block.limitMode == 0) {
            std::fill(lo, lo + count, static_cast<uint16_t>(tables.lower[0]));
            std::fill(hi, hi + count, static_cast<uint16_t>(tables.upper[255]));
            return true;
        }
        const int strength = kStrength[block.limitMode];
        return ScanLimits(observed, [&](int y, const uint8_t* hiBytes, const uint8_t* loBytes) {
            const size_t at = static_cast<size_t>(y) * w;
            BoundsRow(hiBytes, loBytes, w, strength, lo + at, hi + at);
        });
    };

    StreamedPasses streamed;
    if (streamed.Prepare(k, kr, w, h)) {
        streamed.FirstResidual(p, s, r);
        for (int n = 0; n < iterations; ++n) {
            if (IsAlgorithmCancelled()) {
                cancelled = true;
                return false;
            }
            streamed.Step(r, s, [](size_t, auto divide, uint16_t* out) {
                return AddOp<decltype(divide)>{divide, out};
            });
        }
        AddCorrection(p, s, o, count);
        // The estimate and the residual are spent: their planes take the bounds.
        if (limited && !buildBounds(work->s, work->r))
            return false;
        const int passes = iterations >= block.iterations ? 8 : 4;
        const uint16_t* lower = s;
        const uint16_t* upper = r;
        for (int pass = 0; pass < passes; ++pass) {
            if (IsAlgorithmCancelled()) {
                cancelled = true;
                return false;
            }
            if (limited)
                streamed.Step(p, o, [&](size_t at, auto divide, uint16_t* out) {
                    return BoundedAddOp<decltype(divide)>{divide, lower + at, upper + at, out};
                });
        }
        return true;
    }

    // The plane-wide passes need s and r throughout.
    if (limited && !buildBounds(work->lower, work->upper))
        return false;
    // The estimate starts as the observed plane, so its first blur is the observed one's.
    if (!ConvolvePlane16(&k, observed, work->s))
        return false;
    Difference(p, s, r, count);
    if (!SolveResidual(work->r, work->s, iterations, work))
        return false;
    AddCorrection(p, s, o, count);

    const int passes = iterations >= block.iterations ? 8 : 4;
    for (int pass = 0; pass < passes; ++pass) {
        if (IsAlgorithmCancelled()) {
            cancelled = true;
            return false;
        }
        // Without limits a pass changes nothing.
        if (!limited)
            continue;
        if (!ConvolvePlane16(&k, result, work->s))
            return false;
        Difference(p, s, r, count);
        if (!ConvolvePlane16(&kr, work->r, work->s))
            return false;
        AddWithinBounds(Values(work->lower), Values(work->upper), s, o, count);
    }
    return true;
}

bool CIterAntiBlur::SolveResidual(const PixelBuffer* residual, PixelBuffer* estimate, int iterations, PlaneWork* work)
{
    const ConvKernel k = BlurKernel();
    const ConvKernel kr = RotatedKernel();
    if (iterations <= 0)
        return true;
    if (!AllocPlane16Buffer(work->t, estimate->width, estimate->height) ||
        !AllocPlane16Buffer(work->u, estimate->width, estimate->height))
        return false;
    const size_t count = Count(estimate);
    const uint16_t* rv = Values(residual);
    uint16_t* sv = Values(estimate);
    uint16_t* t = Values(work->t);
    uint16_t* u = Values(work->u);
    for (int n = 0; n < iterations; ++n) {
        if (IsAlgorithmCancelled()) {
            cancelled = true;
            return false;
        }
        if (!ConvolvePlane16(&k, estimate, work->t))
            return false;
        Difference(rv, t, u, count);
        if (!ConvolvePlane16(&kr, work->u, work->t))
            return false;
        AddCorrection(sv, t, sv, count);
    }
    return true;
}

void CIterAntiBlur::ApplyLimitedUpdate(const PixelBuffer* limits, PixelBuffer* estimate, const PixelBuffer* correction,
                                       int strength)
{
    const LimitTables tables(strength);
    const size_t count = Count(estimate);
    const uint16_t* l = Values(limits);
    const uint16_t* s = Values(correction);
    uint16_t* o = Values(estimate);
    for (size_t i = 0; i < count; ++i) {
        const int v = static_cast<int>(o[i]) + s[i] - kOffset;
        o[i] = Clamp16(std::max(tables.lower[l[i] & 0xff], std::min(tables.upper[l[i] >> 8], v)));
    }
}

bool CIterAntiBlur::BuildLimits(const PixelBuffer* observed, PixelBuffer* limits) const
{
    const int w = observed->width;
    const int h = observed->height;
    if (!AllocPlane16Buffer(limits, w, h))
        return false;
    uint16_t* out = Values(limits);
    if (block.limitMode == 0) {
        std::fill(out, out + Count(observed), static_cast<uint16_t>(0xFF00));
        return true;
    }
    return ScanLimits(observed, [&](int y, const uint8_t* hi, const uint8_t* lo) {
        uint16_t* o = out + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x)
            o[x] = static_cast<uint16_t>((hi[x] << 8) | lo[x]);
    });
}

namespace {

// Edge levels of row y: the largest step to a 4-neighbour, / 256; the outer ring is 0.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void EdgeLevelRow(const uint16_t* up, const uint16_t* mid, const uint16_t* down, int w, uint8_t* level)
{
    for (int x = 1; x < w - 1; ++x) {
        const int c = mid[x];
        const int d = std::max(std::max(std::abs(c - mid[x - 1]), std::abs(c - mid[x + 1])),
                               std::max(std::abs(c - up[x]), std::abs(c - down[x])));
        level[x] = static_cast<uint8_t>(d >> 8);
    }
}

#ifdef DV_DEBLUR_WIDE
// The edge levels in 16-bit lanes, 32 pixels at a time: |a - b| is the one of the two saturating
// differences that is not 0, so no lane is widened. The same levels as EdgeLevelRow.
// GCC 12 takes the placeholder halves inside its own 512-bit intrinsics for unset values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#define DV_LEVELS_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,bmi2,popcnt")))
#define DV_LEVELS_WIDE_INLINE DV_LEVELS_WIDE_TARGET __attribute__((always_inline)) inline

bool HasLevelsWide()
{
    static const bool has = HasWide512() && __builtin_cpu_supports("avx512vbmi2") &&
                            __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    return has;
}

template <bool kTail>
DV_LEVELS_WIDE_INLINE __m512i WideLevelLoad(const uint16_t* values, __mmask32 valid)
{
    if constexpr (kTail)
        return _mm512_maskz_loadu_epi16(valid, values);
    else
        return _mm512_loadu_si512(values);
}

DV_LEVELS_WIDE_INLINE __m512i WideApart(__m512i a, __m512i b)
{
    return _mm512_or_si512(_mm512_subs_epu16(a, b), _mm512_subs_epu16(b, a));
}

// The largest step to a 4-neighbour of pixels x .. x + 31 of the middle row (with kTail, of those
// `valid` selects; the loads read no further than the pixels' neighbours).
template <bool kTail>
DV_LEVELS_WIDE_INLINE __m512i WideLargestStep(const uint16_t* up, const uint16_t* mid, const uint16_t* down, int x,
                                              __mmask32 valid)
{
    const __m512i c = WideLevelLoad<kTail>(mid + x, valid);
    const __m512i across = _mm512_max_epu16(WideApart(c, WideLevelLoad<kTail>(mid + x - 1, valid)),
                                            WideApart(c, WideLevelLoad<kTail>(mid + x + 1, valid)));
    const __m512i along = _mm512_max_epu16(WideApart(c, WideLevelLoad<kTail>(up + x, valid)),
                                           WideApart(c, WideLevelLoad<kTail>(down + x, valid)));
    return _mm512_max_epu16(across, along);
}

// With kHigh, also the high bytes of the middle row's pixels 1 .. w - 2 into `high`, and the row
// after `down` (the plane's rows lie w apart) asked for a row ahead: the limits scan reads it next,
// from memory, and its loads stalled the scan while its own rings and stores were all in the cache.
template <bool kHigh>
DV_LEVELS_WIDE_TARGET void WideEdgeLevelRow(const uint16_t* up, const uint16_t* mid, const uint16_t* down, int w,
                                            uint8_t* level, uint8_t* high = nullptr)
{
    int x = 1;
    for (; x + 32 <= w - 1; x += 32) {
        const __m512i d = WideLargestStep<false>(up, mid, down, x, 0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(level + x), _mm512_cvtepi16_epi8(_mm512_srli_epi16(d, 8)));
        if constexpr (kHigh) {
            _mm_prefetch(reinterpret_cast<const char*>(down + w + x), _MM_HINT_T0);
            const __m512i c = _mm512_loadu_si512(mid + x);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(high + x), _mm512_cvtepi16_epi8(_mm512_srli_epi16(c, 8)));
        }
    }
    if (x < w - 1) {
        const __mmask32 valid = _bzhi_u32(~0u, static_cast<unsigned>(w - 1 - x));
        const __m512i d = WideLargestStep<true>(up, mid, down, x, valid);
        _mm256_mask_storeu_epi8(level + x, valid, _mm512_cvtepi16_epi8(_mm512_srli_epi16(d, 8)));
        if constexpr (kHigh) {
            const __m512i c = _mm512_maskz_loadu_epi16(valid, mid + x);
            _mm256_mask_storeu_epi8(high + x, valid, _mm512_cvtepi16_epi8(_mm512_srli_epi16(c, 8)));
        }
    }
}

// The levels of 8 or more of the pixels x .. x + 31, packed from `list` on; returns how many. Writes
// a whole register at `list`.
template <bool kTail>
DV_LEVELS_WIDE_INLINE int WideListHighLevels(const uint16_t* up, const uint16_t* mid, const uint16_t* down, int x,
                                             __mmask32 valid, uint16_t* list)
{
    const __m512i d = WideLargestStep<kTail>(up, mid, down, x, valid);
    // Masked loads leave the lanes past the row at 0, below level 8.
    const __mmask32 high = _mm512_cmpge_epu16_mask(d, _mm512_set1_epi16(8 << 8));
    _mm512_storeu_si512(list, _mm512_maskz_compress_epi16(high, _mm512_srli_epi16(d, 8)));
    return _mm_popcnt_u32(high);
}

// The levels of row `mid`'s pixels 1 .. w - 2 counted as CountHighLevels counts them (only the
// entries of 8 and above are made), without branches that follow the picture's edges: a segment's
// high levels are listed first and then counted. The levels are not kept. Only the four histograms'
// sum is read, so the listed levels go to them in turn by their place in the list, not by x % 4: two
// counts of the same level wait on each other only four counts apart, wherever the edges fall.
DV_LEVELS_WIDE_TARGET void WideCountLevelRow(const uint16_t* up, const uint16_t* mid, const uint16_t* down, int w,
                                             uint32_t (*histogram)[256])
{
    constexpr int kSegment = 1024;
    uint16_t list[kSegment + 32];
    uint32_t* __restrict first = histogram[0];
    uint32_t* __restrict second = histogram[1];
    uint32_t* __restrict third = histogram[2];
    uint32_t* __restrict fourth = histogram[3];
    int x = 1;
    while (x < w - 1) {
        const int stop = std::min(w - 1, x + kSegment);
        int listed = 0;
        for (; x + 32 <= stop; x += 32)
            listed += WideListHighLevels<false>(up, mid, down, x, 0, list + listed);
        if (x < stop) {
            const __mmask32 valid = _bzhi_u32(~0u, static_cast<unsigned>(stop - x));
            listed += WideListHighLevels<true>(up, mid, down, x, valid, list + listed);
            x = stop;
        }
        int i = 0;
        for (; i + 4 <= listed; i += 4) {
            ++first[list[i]];
            ++second[list[i + 1]];
            ++third[list[i + 2]];
            ++fourth[list[i + 3]];
        }
        for (; i < listed; ++i)
            ++histogram[i & 3][list[i]];
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

void EdgeLevels(const PixelBuffer* plane, int y, uint8_t* level)
{
    const int w = plane->width;
    if (y <= 0 || y >= plane->height - 1 || w < 3) {
        std::memset(level, 0, static_cast<size_t>(w));
        return;
    }
    level[0] = 0;
    level[w - 1] = 0;
#ifdef DV_DEBLUR_WIDE
    if (HasLevelsWide()) {
        WideEdgeLevelRow<false>(Plane16Row(plane, y - 1), Plane16Row(plane, y), Plane16Row(plane, y + 1), w, level);
        return;
    }
#endif
    EdgeLevelRow(Plane16Row(plane, y - 1), Plane16Row(plane, y), Plane16Row(plane, y + 1), w, level);
}

// The high bytes of a row (twice: for maxima and for minima, whose paddings differ), and of its
// non-edge pixels with edges as the neutral 0 and 255.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void SplitHighBytes(const uint16_t* __restrict values, const uint8_t* __restrict level, int w, int threshold,
                    uint8_t* __restrict allHi, uint8_t* __restrict allLo, uint8_t* __restrict flatHi,
                    uint8_t* __restrict flatLo)
{
    for (int x = 0; x < w; ++x) {
        const uint8_t v = static_cast<uint8_t>(values[x] >> 8);
        const bool edge = level[x] > threshold;
        allHi[x] = v;
        allLo[x] = v;
        flatHi[x] = edge ? 0 : v;
        flatLo[x] = edge ? 255 : v;
    }
}

// out[x] = max or min of in[x .. x + span - 1].
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void WindowMax(const uint8_t* in, int w, int span, uint8_t* out)
{
    std::memcpy(out, in, static_cast<size_t>(w));
    for (int j = 1; j < span; ++j)
        for (int x = 0; x < w; ++x)
            out[x] = std::max(out[x], in[x + j]);
}

DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void WindowMin(const uint8_t* in, int w, int span, uint8_t* out)
{
    std::memcpy(out, in, static_cast<size_t>(w));
    for (int j = 1; j < span; ++j)
        for (int x = 0; x < w; ++x)
            out[x] = std::min(out[x], in[x + j]);
}

DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void FoldMax(const uint8_t* in, int w, uint8_t* out)
{
    for (int x = 0; x < w; ++x)
        out[x] = std::max(out[x], in[x]);
}

DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void FoldMin(const uint8_t* in, int w, uint8_t* out)
{
    for (int x = 0; x < w; ++x)
        out[x] = std::min(out[x], in[x]);
}

uint8_t Max5(const uint8_t* v)
{
    return std::max(std::max(std::max(v[0], v[1]), std::max(v[2], v[3])), v[4]);
}

uint8_t Min5(const uint8_t* v)
{
    return std::min(std::min(std::min(v[0], v[1]), std::min(v[2], v[3])), v[4]);
}

// WindowMax and WindowMin over five values for the four padded rows of SplitHighBytes, in one pass
// instead of a pass a value and row.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void Windows5(const uint8_t* __restrict allHi, const uint8_t* __restrict allLo, const uint8_t* __restrict flatHi,
              const uint8_t* __restrict flatLo, int w, uint8_t* __restrict allMax, uint8_t* __restrict allMin,
              uint8_t* __restrict flatMax, uint8_t* __restrict flatMin)
{
    for (int x = 0; x < w; ++x) {
        allMax[x] = Max5(allHi + x);
        allMin[x] = Min5(allLo + x);
        flatMax[x] = Max5(flatHi + x);
        flatMin[x] = Min5(flatLo + x);
    }
}

// The limits' bytes of a pixel whose window holds all five rows of the rings (slot s of a ring at
// s * stride): the extremes down the column, an edge pixel's of its whole window and the others' of
// the window without edges.
struct LimitBytes {
    uint8_t hi, lo;
};

inline LimitBytes ColumnLimit5(const uint8_t* __restrict allMax, const uint8_t* __restrict allMin,
                               const uint8_t* __restrict flatMax, const uint8_t* __restrict flatMin, size_t stride,
                               bool edge, int x)
{
    uint8_t aMax = allMax[x], aMin = allMin[x], fMax = flatMax[x], fMin = flatMin[x];
    for (size_t s = 1; s < 5; ++s) {
        aMax = std::max(aMax, allMax[s * stride + x]);
        aMin = std::min(aMin, allMin[s * stride + x]);
        fMax = std::max(fMax, flatMax[s * stride + x]);
        fMin = std::min(fMin, flatMin[s * stride + x]);
    }
    return edge ? LimitBytes{aMax, aMin} : LimitBytes{fMax, fMin};
}

// ColumnLimit5 for a row, in one pass.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void ColumnLimits5(const uint8_t* __restrict allMax, const uint8_t* __restrict allMin,
                   const uint8_t* __restrict flatMax, const uint8_t* __restrict flatMin, size_t stride,
                   const uint8_t* __restrict level, int threshold, int w, uint8_t* __restrict hi,
                   uint8_t* __restrict lo)
{
    for (int x = 0; x < w; ++x) {
        const LimitBytes b = ColumnLimit5(allMax, allMin, flatMax, flatMin, stride, level[x] > threshold, x);
        hi[x] = b.hi;
        lo[x] = b.lo;
    }
}

// The same packed as PackLimitsRow packs them.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void PackedColumnLimits5(const uint8_t* __restrict allMax, const uint8_t* __restrict allMin,
                         const uint8_t* __restrict flatMax, const uint8_t* __restrict flatMin, size_t stride,
                         const uint8_t* __restrict level, int threshold, int w, uint16_t* __restrict limits)
{
    for (int x = 0; x < w; ++x) {
        const LimitBytes b = ColumnLimit5(allMax, allMin, flatMax, flatMin, stride, level[x] > threshold, x);
        limits[x] = static_cast<uint16_t>(b.hi << 8 | b.lo);
    }
}

// ScanLimitRows' sink for the limits packed into a plane (row y at plane + y x width).
struct PackedLimits {
    uint16_t* plane;
};

// Counts levels x0 .. x1 - 1 into four histograms by x % 4 (so that neighbours never wait on
// one count). Only levels of 8 and above are read back, so a run of eight smaller ones, the common
// case away from edges, is passed over. Which runs hold a larger level follows the picture's edges,
// which a branch would mispredict: the runs to count are listed first by an index that advances
// only past a listed one, and then counted.
void CountHighLevels(const uint8_t* level, int x0, int x1, uint32_t (*histogram)[256])
{
    int x = x0;
    for (; x < x1 && (x & 7) != 0; ++x)
        ++histogram[x & 3][level[x]];
    constexpr int kRuns = 256;
    int starts[kRuns];
    while (x + 8 <= x1) {
        const int runs = std::min(kRuns, (x1 - x) / 8);
        int listed = 0;
        for (int i = 0; i < runs; ++i, x += 8) {
            uint64_t eight;
            std::memcpy(&eight, level + x, sizeof(eight));
            starts[listed] = x;
            listed += (eight & 0xf8f8f8f8f8f8f8f8u) != 0;
        }
        for (int i = 0; i < listed; ++i) {
            const uint8_t* run = level + starts[i];
            for (int k = 0; k < 8; ++k)
                ++histogram[k & 3][run[k]];
        }
    }
    for (; x < x1; ++x)
        ++histogram[x & 3][level[x]];
}

// An edge pixel (level above the threshold) takes the extremes of its whole window, the others
// keep those of the window without edges.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void TakeWholeWindowsAtEdges(const uint8_t* __restrict level, int w, int threshold, const uint8_t* __restrict allHi,
                             const uint8_t* __restrict allLo, uint8_t* __restrict hi, uint8_t* __restrict lo)
{
    for (int x = 0; x < w; ++x) {
        const bool edge = level[x] > threshold;
        hi[x] = edge ? allHi[x] : hi[x];
        lo[x] = edge ? allLo[x] : lo[x];
    }
}

// The high bytes of a row.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void HighBytes(const uint16_t* __restrict values, int w, uint8_t* __restrict hi)
{
    for (int x = 0; x < w; ++x)
        hi[x] = static_cast<uint8_t>(values[x] >> 8);
}

// The extremes of n pixels down five rows of high bytes (a clipped window repeats a row, which
// changes no extreme): of all of them, and of those whose level is not above the threshold, with
// the others as the neutral 0 and 255.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void ColumnExtremes5(const uint8_t* const* hiRows, const uint8_t* const* levelRows, int at, uint8_t threshold, int n,
                     uint8_t* __restrict allMax, uint8_t* __restrict allMin, uint8_t* __restrict flatMax,
                     uint8_t* __restrict flatMin)
{
    const uint8_t* __restrict h[5];
    const uint8_t* __restrict l[5];
    for (int k = 0; k < 5; ++k) {
        h[k] = hiRows[k] + at;
        l[k] = levelRows[k] + at;
    }
    for (int x = 0; x < n; ++x) {
        uint8_t aMax = h[0][x], aMin = h[0][x];
        const bool edge = l[0][x] > threshold;
        uint8_t fMax = edge ? 0 : h[0][x], fMin = edge ? 255 : h[0][x];
        for (int k = 1; k < 5; ++k) {
            const uint8_t v = h[k][x];
            const bool e = l[k][x] > threshold;
            aMax = std::max(aMax, v);
            aMin = std::min(aMin, v);
            fMax = std::max(fMax, e ? uint8_t{0} : v);
            fMin = std::min(fMin, e ? uint8_t{255} : v);
        }
        allMax[x] = aMax;
        allMin[x] = aMin;
        flatMax[x] = fMax;
        flatMin[x] = fMin;
    }
}

// The limits' bytes of n pixels from ColumnExtremes5's rows, five wide along the row from pixel x
// at x: an edge pixel's of its whole window, the others' of the window without edges.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void RowLimits5(const uint8_t* __restrict allMax, const uint8_t* __restrict allMin, const uint8_t* __restrict flatMax,
                const uint8_t* __restrict flatMin, const uint8_t* __restrict level, uint8_t threshold, int n,
                uint8_t* __restrict hi, uint8_t* __restrict lo)
{
    for (int x = 0; x < n; ++x) {
        const uint8_t edge = level[x] > threshold ? 255 : 0;
        hi[x] = static_cast<uint8_t>((Max5(allMax + x) & edge) | (Max5(flatMax + x) & ~edge));
        lo[x] = static_cast<uint8_t>((Min5(allMin + x) & edge) | (Min5(flatMin + x) & ~edge));
    }
}

// The same packed as PackLimitsRow packs them.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void PackedRowLimits5(const uint8_t* __restrict allMax, const uint8_t* __restrict allMin,
                      const uint8_t* __restrict flatMax, const uint8_t* __restrict flatMin,
                      const uint8_t* __restrict level, uint8_t threshold, int n, uint16_t* __restrict limits)
{
    for (int x = 0; x < n; ++x) {
        const uint8_t edge = level[x] > threshold ? 255 : 0;
        const int hi = (Max5(allMax + x) & edge) | (Max5(flatMax + x) & ~edge);
        const int lo = (Min5(allMin + x) & edge) | (Min5(flatMin + x) & ~edge);
        limits[x] = static_cast<uint16_t>((hi << 8 | lo) & 0xffff);
    }
}

#ifdef DV_DEBLUR_WIDE
// 32 bytes from v; with kTail, only those `valid` selects (the others 0).
template <bool kTail>
DV_LEVELS_WIDE_INLINE __m256i WideBytes(const uint8_t* v, __mmask32 valid)
{
    if constexpr (kTail)
        return _mm256_maskz_loadu_epi8(valid, v);
    else
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v));
}

template <bool kTail>
DV_LEVELS_WIDE_INLINE __m256i WideMax5(const uint8_t* v, __mmask32 valid)
{
    const __m256i a = _mm256_max_epu8(WideBytes<kTail>(v, valid), WideBytes<kTail>(v + 1, valid));
    const __m256i b = _mm256_max_epu8(WideBytes<kTail>(v + 2, valid), WideBytes<kTail>(v + 3, valid));
    return _mm256_max_epu8(_mm256_max_epu8(a, b), WideBytes<kTail>(v + 4, valid));
}

template <bool kTail>
DV_LEVELS_WIDE_INLINE __m256i WideMin5(const uint8_t* v, __mmask32 valid)
{
    const __m256i a = _mm256_min_epu8(WideBytes<kTail>(v, valid), WideBytes<kTail>(v + 1, valid));
    const __m256i b = _mm256_min_epu8(WideBytes<kTail>(v + 2, valid), WideBytes<kTail>(v + 3, valid));
    return _mm256_min_epu8(_mm256_min_epu8(a, b), WideBytes<kTail>(v + 4, valid));
}

// PackedRowLimits5's limits of pixels x .. x + 31 (with kTail, of those `valid` selects).
template <bool kTail>
DV_LEVELS_WIDE_INLINE __m512i WideRowLimits5(const uint8_t* allMax, const uint8_t* allMin, const uint8_t* flatMax,
                                             const uint8_t* flatMin, const uint8_t* level, __m256i threshold, int x,
                                             __mmask32 valid)
{
    const __mmask32 edge = _mm256_cmpgt_epu8_mask(WideBytes<kTail>(level + x, valid), threshold);
    const __m256i hi =
        _mm256_mask_blend_epi8(edge, WideMax5<kTail>(flatMax + x, valid), WideMax5<kTail>(allMax + x, valid));
    const __m256i lo =
        _mm256_mask_blend_epi8(edge, WideMin5<kTail>(flatMin + x, valid), WideMin5<kTail>(allMin + x, valid));
    return _mm512_or_si512(_mm512_cvtepu8_epi16(lo), _mm512_slli_epi16(_mm512_cvtepu8_epi16(hi), 8));
}

// PackedRowLimits5 with the limits streamed past the cache, 32 at a time from the first 64-byte
// boundary: the plane is only read again by the bounded steps, after every band has made its
// limits, so no line of it need be read in before it is written. The caller fences the stores.
DV_LEVELS_WIDE_TARGET void WideStreamRowLimits5(const uint8_t* allMax, const uint8_t* allMin, const uint8_t* flatMax,
                                                const uint8_t* flatMin, const uint8_t* level, uint8_t threshold,
                                                int n, uint16_t* limits)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(limits);
    if (address % 2 != 0) {
        PackedRowLimits5(allMax, allMin, flatMax, flatMin, level, threshold, n, limits);
        return;
    }
    const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold));
    int x = std::min(n, static_cast<int>((64 - address % 64) % 64 / 2));
    if (x > 0) {
        const __mmask32 valid = _bzhi_u32(~0u, static_cast<unsigned>(x));
        _mm512_mask_storeu_epi16(limits, valid,
                                 WideRowLimits5<true>(allMax, allMin, flatMax, flatMin, level, limit, 0, valid));
    }
    for (; x + 32 <= n; x += 32)
        _mm512_stream_si512(reinterpret_cast<__m512i*>(limits + x),
                            WideRowLimits5<false>(allMax, allMin, flatMax, flatMin, level, limit, x, 0));
    if (x < n) {
        const __mmask32 valid = _bzhi_u32(~0u, static_cast<unsigned>(n - x));
        _mm512_mask_storeu_epi16(limits + x, valid,
                                 WideRowLimits5<true>(allMax, allMin, flatMax, flatMin, level, limit, x, valid));
    }
}
#endif

#ifdef DV_DEBLUR_WIDE
// AddCorrection's values of count lanes from i (with kTail, of those `valid` selects): of the
// correction c - 32768, the part above 0 adds and the part below subtracts, each saturating, and
// one of them is 0, so the result is the clamp.
template <bool kTail>
DV_LEVELS_WIDE_INLINE __m512i WideCorrection(const uint16_t* a, const uint16_t* c, size_t i, __mmask32 valid)
{
    const __m512i bias = _mm512_set1_epi16(static_cast<short>(0x8000));
    const __m512i av = kTail ? _mm512_maskz_loadu_epi16(valid, a + i) : _mm512_loadu_si512(a + i);
    const __m512i cv = kTail ? _mm512_maskz_loadu_epi16(valid, c + i) : _mm512_loadu_si512(c + i);
    return _mm512_subs_epu16(_mm512_adds_epu16(av, _mm512_subs_epu16(cv, bias)), _mm512_subs_epu16(bias, cv));
}

// AddCorrection into a plane that no one reads before the correction's step has ended, streamed
// past the cache from the first 64-byte boundary; o is not a. The caller fences the stores.
DV_LEVELS_WIDE_TARGET void WideStreamCorrection(const uint16_t* a, const uint16_t* c, uint16_t* o, size_t count)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(o);
    if (address % 2 != 0) {
        AddCorrection(a, c, o, count);
        return;
    }
    size_t i = std::min(count, static_cast<size_t>((64 - address % 64) % 64 / 2));
    if (i > 0) {
        const __mmask32 valid = _bzhi_u32(~0u, static_cast<unsigned>(i));
        _mm512_mask_storeu_epi16(o, valid, WideCorrection<true>(a, c, 0, valid));
    }
    for (; i + 32 <= count; i += 32)
        _mm512_stream_si512(reinterpret_cast<__m512i*>(o + i), WideCorrection<false>(a, c, i, 0));
    if (i < count) {
        const __mmask32 valid = _bzhi_u32(~0u, static_cast<unsigned>(count - i));
        _mm512_mask_storeu_epi16(o + i, valid, WideCorrection<true>(a, c, i, valid));
    }
}
#endif

bool StreamsCorrection()
{
#ifdef DV_DEBLUR_WIDE
    return HasLevelsWide();
#else
    return false;
#endif
}

// AddCorrection, streamed where StreamsCorrection says so.
void CorrectRows(const uint16_t* a, const uint16_t* c, uint16_t* o, size_t count, bool stream)
{
#ifdef DV_DEBLUR_WIDE
    if (stream) {
        WideStreamCorrection(a, c, o, count);
        return;
    }
#endif
    (void)stream;
    AddCorrection(a, c, o, count);
}

void FenceCorrection(bool stream)
{
#ifdef DV_DEBLUR_WIDE
    if (stream)
        _mm_sfence();
#endif
    (void)stream;
}

// A limits scan's working bytes: the caller's scratch block where it lends one (kept from band to
// band), else `heap`. Null when neither can be had.
uint8_t* ScanBytes(SystemBlock* scratch, size_t total, std::unique_ptr<uint8_t[]>& heap)
{
    if (scratch)
        return scratch->Reserve(total) ? scratch->bytes() : nullptr;
    heap.reset(new (std::nothrow) uint8_t[total]);
    return heap.get();
}

// ScanLimitRows for a window of 5 x 5, the other way round: down the columns over five rows of high
// bytes and levels kept in rings, then along the row, 2048 pixels at a time. The rings hold two
// bytes a pixel and row instead of five, and a piece's column extremes are read back from the
// cache right after they are made. The extremes are the same (a window's come in any order).
template <typename Put>
bool ScanLimitRows5(const PixelBuffer* observed, int ox, int oy, int threshold, int first, int end, Put put,
                    SystemBlock* scratch)
{
    const int w = observed->width;
    const int h = observed->height;
    constexpr int kPiece = 2048;
    const int piece = std::min(w, kPiece);
    const size_t row = static_cast<size_t>(w);
    const size_t span = static_cast<size_t>(piece) + 4;
    // Rings of levels and of high bytes; the four column extremes of a piece with their paddings;
    // a row of limits' bytes.
    const size_t total = 10 * row + 4 * span + 2 * row;
    std::unique_ptr<uint8_t[]> heap;
    uint8_t* bytes = ScanBytes(scratch, total, heap);
    if (!bytes)
        return false;
    uint8_t* levelRing = bytes;
    uint8_t* hiRing = bytes + 5 * row;
    uint8_t* ext[4];
    for (int i = 0; i < 4; ++i)
        ext[i] = bytes + 10 * row + i * span;
    uint8_t* hiBytes = bytes + 10 * row + 4 * span;
    uint8_t* loBytes = hiBytes + row;
    // Levels are bytes, and thresholds come from EdgeThreshold (7 .. 255): the comparisons stay on
    // bytes.
    const uint8_t limit = static_cast<uint8_t>(std::clamp(threshold, 0, 255));

    int ready = std::max(0, first - oy);
    for (int y = first; y < end; ++y) {
        const int y0 = std::max(0, y - oy);
        const int y1 = std::min(h - 1, y - oy + 4);
        for (; ready <= y1; ++ready) {
            const size_t slot = static_cast<size_t>(ready % 5) * row;
            const uint16_t* values = Plane16Row(observed, ready);
#ifdef DV_DEBLUR_WIDE
            // The levels' pass has the row's values in registers.
            if (ready > 0 && ready < h - 1 && w >= 3 && HasLevelsWide()) {
                uint8_t* level = levelRing + slot;
                uint8_t* high = hiRing + slot;
                level[0] = 0;
                level[w - 1] = 0;
                high[0] = static_cast<uint8_t>(values[0] >> 8);
                high[w - 1] = static_cast<uint8_t>(values[w - 1] >> 8);
                WideEdgeLevelRow<true>(Plane16Row(observed, ready - 1), values, Plane16Row(observed, ready + 1), w,
                                       level, high);
                continue;
            }
#endif
            EdgeLevels(observed, ready, levelRing + slot);
            HighBytes(values, w, hiRing + slot);
        }
        const uint8_t* hiRows[5];
        const uint8_t* levelRows[5];
        for (int k = 0; k < 5; ++k) {
            const size_t slot = static_cast<size_t>(std::clamp(y - oy + k, y0, y1) % 5) * row;
            hiRows[k] = hiRing + slot;
            levelRows[k] = levelRing + slot;
        }
        const uint8_t* level = levelRing + static_cast<size_t>(y % 5) * row;
        for (int x = 0; x < w; x += piece) {
            const int n = std::min(piece, w - x);
            // Entry j of the extremes is pixel x - ox + j; those outside the row stay neutral.
            const int j0 = std::max(0, ox - x);
            const int j1 = std::min(n + 4, w - x + ox);
            for (int i = 0; i < 4; ++i) {
                const uint8_t neutral = i % 2 == 0 ? 0 : 255;
                std::memset(ext[i], neutral, static_cast<size_t>(j0));
                std::memset(ext[i] + j1, neutral, static_cast<size_t>(n + 4 - j1));
            }
            ColumnExtremes5(hiRows, levelRows, x - ox + j0, limit, j1 - j0, ext[0] + j0, ext[1] + j0, ext[2] + j0,
                            ext[3] + j0);
            if constexpr (std::is_same_v<Put, PackedLimits>) {
#ifdef DV_DEBLUR_WIDE
                if (HasLevelsWide()) {
                    WideStreamRowLimits5(ext[0], ext[1], ext[2], ext[3], level + x, limit, n,
                                         put.plane + static_cast<size_t>(y) * row + x);
                    continue;
                }
#endif
                PackedRowLimits5(ext[0], ext[1], ext[2], ext[3], level + x, limit, n,
                                 put.plane + static_cast<size_t>(y) * row + x);
            } else {
                RowLimits5(ext[0], ext[1], ext[2], ext[3], level + x, limit, n, hiBytes + x, loBytes + x);
            }
        }
        if constexpr (!std::is_same_v<Put, PackedLimits>)
            put(y, hiBytes, loBytes);
    }
#ifdef DV_DEBLUR_WIDE
    if (std::is_same_v<Put, PackedLimits> && HasLevelsWide())
        _mm_sfence();
#endif
    return true;
}

}  // namespace

// The window minimum and maximum are taken on the high bytes (the limits keep only those, and
// v >> 8 is monotonic), separably: along rows, then down the columns. The rows' windows are clipped
// by padding with values that never win; the columns' by the range of rows. A non-edge pixel's
// window leaves edge pixels out: a second pair of row extremes sees them as such neutral values. The
// pixel itself is always in its window (the origin lies on the kernel) and, when it is not an edge,
// in the second pair too. Row extremes and edge levels are kept for the kernel's height of rows.
void CIterAntiBlur::CountEdgeLevels(const PixelBuffer* observed, int first, int end, uint32_t (*histogram)[256],
                                    uint8_t* level)
{
    for (int y = std::max(1, first); y < std::min(observed->height - 1, end); ++y) {
#ifdef DV_DEBLUR_WIDE
        if (observed->width >= 3 && HasLevelsWide()) {
            WideCountLevelRow(Plane16Row(observed, y - 1), Plane16Row(observed, y), Plane16Row(observed, y + 1),
                              observed->width, histogram);
            continue;
        }
#endif
        EdgeLevels(observed, y, level);
        CountHighLevels(level, 1, observed->width - 1, histogram);
    }
}

int CIterAntiBlur::EdgeThreshold(const uint32_t (*histogram)[256], int width, int height)
{
    const int64_t needed = 8 * static_cast<int64_t>(width) * height / 100;
    int64_t atLeast = 0;
    for (int k = 255; k >= 8; --k) {
        atLeast += int64_t{histogram[0][k]} + histogram[1][k] + histogram[2][k] + histogram[3][k];
        if (atLeast >= needed)
            return k;
    }
    return 7;
}

template <typename Put>
bool CIterAntiBlur::ScanLimits(const PixelBuffer* observed, Put put) const
{
    std::unique_ptr<uint8_t[]> level(new (std::nothrow) uint8_t[static_cast<size_t>(observed->width)]);
    if (!level)
        return false;
    // The threshold needs every level first; the rows' levels are taken again as they are used.
    uint32_t histogram[4][256] = {};
    CountEdgeLevels(observed, 0, observed->height, histogram, level.get());
    return ScanLimitRows(observed, EdgeThreshold(histogram, observed->width, observed->height), 0, observed->height,
                         put);
}

template <typename Put>
bool CIterAntiBlur::ScanLimitRows(const PixelBuffer* observed, int threshold, int first, int end, Put put,
                                  SystemBlock* scratch) const
{
    const int w = observed->width;
    const int h = observed->height;
    const int kw = block.kernelWidth;
    const int kh = block.kernelHeight;
    const int ox = block.originX;
    const int oy = block.originY;
    const size_t padded = static_cast<size_t>(w) + kw - 1;
    const size_t row = static_cast<size_t>(w);
    if (kw == 5 && kh == 5)
        return ScanLimitRows5(observed, ox, oy, threshold, first, end, put, scratch);
    // 4 padded rows (all values for maxima and for minima, non-edge ones for maxima and for
    // minima); 5 rings (edge levels, row maxima and minima of all, of non-edge pixels); 4 column
    // results.
    const size_t total = 4 * padded + 5 * kh * row + 4 * row;
    std::unique_ptr<uint8_t[]> heap;
    uint8_t* bytes = ScanBytes(scratch, total, heap);
    if (!bytes)
        return false;
    uint8_t* pad[4];
    for (int i = 0; i < 4; ++i)
        pad[i] = bytes + i * padded;
    uint8_t* levelRing = bytes + 4 * padded;
    uint8_t* ring[4];
    uint8_t* col[4];
    for (int i = 0; i < 4; ++i) {
        ring[i] = levelRing + (i + 1) * kh * row;
        col[i] = levelRing + 5 * kh * row + i * row;
    }

    // The paddings stay neutral for their extreme (0 for maxima, 255 for minima): only the values'
    // span is written.
    for (int i = 0; i < 4; ++i)
        std::memset(pad[i], i % 2 == 0 ? 0 : 255, padded);
    auto rowExtremes = [&](int y) {
        const size_t slot = static_cast<size_t>(y % kh) * row;
        uint8_t* level = levelRing + slot;
        EdgeLevels(observed, y, level);
        SplitHighBytes(Plane16Row(observed, y), level, w, threshold, pad[0] + ox, pad[1] + ox, pad[2] + ox,
                       pad[3] + ox);
        if (kw == 5) {
            Windows5(pad[0], pad[1], pad[2], pad[3], w, ring[0] + slot, ring[1] + slot, ring[2] + slot,
                     ring[3] + slot);
            return;
        }
        WindowMax(pad[0], w, kw, ring[0] + slot);
        WindowMin(pad[1], w, kw, ring[1] + slot);
        WindowMax(pad[2], w, kw, ring[2] + slot);
        WindowMin(pad[3], w, kw, ring[3] + slot);
    };

    int ready = std::max(0, first - oy);
    for (int y = first; y < end; ++y) {
        const int y0 = std::max(0, y - oy);
        const int y1 = std::min(h - 1, y - oy + kh - 1);
        for (; ready <= y1; ++ready)
            rowExtremes(ready);
        const uint8_t* level = levelRing + static_cast<size_t>(y % kh) * row;
        // A window of every ring row reads them in any order.
        if (kh == 5 && y1 - y0 + 1 == 5) {
            if constexpr (std::is_same_v<Put, PackedLimits>) {
                PackedColumnLimits5(ring[0], ring[1], ring[2], ring[3], row, level, threshold, w,
                                    put.plane + static_cast<size_t>(y) * row);
            } else {
                ColumnLimits5(ring[0], ring[1], ring[2], ring[3], row, level, threshold, w, col[2], col[3]);
                put(y, col[2], col[3]);
            }
            continue;
        }
        for (int i = 0; i < 4; ++i) {
            std::memcpy(col[i], ring[i] + static_cast<size_t>(y0 % kh) * row, row);
            for (int yy = y0 + 1; yy <= y1; ++yy) {
                const uint8_t* r = ring[i] + static_cast<size_t>(yy % kh) * row;
                if (i % 2 == 0)
                    FoldMax(r, w, col[i]);
                else
                    FoldMin(r, w, col[i]);
            }
        }
        // An edge pixel takes its whole window; the others the window without edges.
        TakeWholeWindowsAtEdges(level, w, threshold, col[0], col[1], col[2], col[3]);
        if constexpr (std::is_same_v<Put, PackedLimits>)
            PackLimitsRow(col[2], col[3], w, put.plane + static_cast<size_t>(y) * row);
        else
            put(y, col[2], col[3]);
    }
    return true;
}

bool CIterAntiBlur::BuildRingKernel(std::vector<int32_t>* ring, int32_t* divisor, int* width, int* height) const
{
    const int fw = block.kernelWidth + 4;
    const int fh = block.kernelHeight + 4;
    ScopedPixelBuffer field, d1, d2;
    if (!AllocPlane8Buffer(field, fw, fh))
        return false;
    std::memset(field->data, 0, static_cast<size_t>(fw) * fh);
    for (int i = 0; i < block.kernelHeight; ++i)
        for (int j = 0; j < block.kernelWidth; ++j)
            field->data[static_cast<size_t>(i + 2) * fw + j + 2] =
                static_cast<uint8_t>(kernel[static_cast<size_t>(i) * block.kernelWidth + j] & 0xff);
    CChannelOP morphology;
    if (!morphology.GrowPlane8(field, d1, 1) || !morphology.GrowPlane8(d1, d2, 1))
        return false;
    ring->assign(static_cast<size_t>(fw) * fh, 0);
    int32_t sum = 0;
    for (size_t i = 0; i < ring->size(); ++i) {
        (*ring)[i] = std::max(0, static_cast<int>(d2->data[i]) - static_cast<int>(d1->data[i]));
        sum += (*ring)[i];
    }
    *divisor = sum;
    *width = fw;
    *height = fh;
    return sum != 0;
}

namespace {

// z = max(0, min(65535, z + g) - 3 g / 2); returns the smallest and largest z.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void RingResponse(const uint16_t* g, size_t count, uint16_t* z, int* lowest, int* highest)
{
    int lo = 65535, hi = 0;
    for (size_t i = 0; i < count; ++i) {
        const int sum = std::min(65535, static_cast<int>(z[i]) + g[i]);
        const int v = std::max(0, sum - 3 * g[i] / 2);
        z[i] = static_cast<uint16_t>(v);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    *lowest = lo;
    *highest = hi;
}

// z = (z - lo) 65535 / (hi - lo), times 4 below 16384, else 65535. The numerator is below 2^32 and
// the divisor below 2^16, so the double quotient truncates as the integer one does (both well
// below 2^53: a non-whole quotient lies at least 1 / divisor from the next whole number).
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void StretchRing(size_t count, int lo, int hi, uint16_t* z)
{
    const double range = hi - lo;
    for (size_t i = 0; i < count; ++i) {
        const double v = static_cast<double>(static_cast<int64_t>(z[i] - lo) * 65535) / range;
        const int32_t q = static_cast<int32_t>(v);
        z[i] = static_cast<uint16_t>(q < 16384 ? 4 * q : 65535);
    }
}

}  // namespace

bool CIterAntiBlur::SuppressRinging(PixelBuffer* result, PlaneWork* work)
{
    PixelBuffer* g = work->s;
    PixelBuffer* y = work->r;
    if (!EdgeMagnitude16(result, g))
        return false;
    std::vector<int32_t> ring;
    int32_t divisor = 0;
    int rw = 0, rh = 0;
    if (!BuildRingKernel(&ring, &divisor, &rw, &rh))
        return false;
    const ConvKernel k{ring.data(), divisor, rw, rh, block.originX + 2, block.originY + 2};
    if (!AllocPlane16Buffer(y, result->width, result->height) || !ConvolvePlane16(&k, g, y))
        return false;
    const size_t count = Count(result);
    uint16_t* z = Values(y);
    int lo = 65535, hi = 0;
    RingResponse(Values(g), count, z, &lo, &hi);
    if (hi > lo)
        StretchRing(count, lo, hi, z);
    return SmoothWhereWeighted(result, y);
}

void CDeblurForDlg::MakeRectTiles()
{
    const int32_t width = area.right - area.left;
    const int32_t height = area.bottom - area.top;
    const int32_t columns = (width + kPieceSide - 1) / kPieceSide;
    const int32_t rows = (height + kPieceSide - 1) / kPieceSide;
    const int32_t cw = std::max(1, width / std::max(1, columns));
    const int32_t ch = std::max(1, height / std::max(1, rows));
    std::lock_guard<std::recursive_mutex> guard(lock);
    tiles.clear();
    pieces.clear();
    for (int32_t top = area.top; top < area.bottom; top += ch)
        for (int32_t left = area.left; left < area.right; left += cw) {
            const Rect piece{left, top, std::min(area.right, left + cw), std::min(area.bottom, top + ch)};
            pieces.push_back(piece);
            tiles.push_back({piece.top, piece.bottom, piece.top, piece.bottom, nullptr, nullptr, kTilePending, this});
        }
}

int CDeblurForDlg::Run()
{
    piecesDone = 0;
    if (!CopySizedParams(&block, sizeof(DeblurParams), params))
        return 0;
    CIterAntiBlur check;
    if (!check.PrepareBlock(&block) || !source || !source->data || !destination)
        return 0;
    if (!CopyBgra16Buffer(destination, source))
        return 0;
    const int32_t w = source->width;
    const int32_t h = source->height;
    if (w < kSmallestDialogSide || destination->height < kSmallestDialogSide)
        return 1;
    Rect a = area;
    if (a.right == a.left || a.right - a.left > w || a.bottom == a.top || a.bottom - a.top > h)
        a = {0, 0, w, h};
    // An area that is reversed or reaches outside the image is clipped to the image; one that keeps
    // nothing becomes the whole image.
    if (a.left > a.right)
        std::swap(a.left, a.right);
    if (a.top > a.bottom)
        std::swap(a.top, a.bottom);
    a = {std::max(0, a.left), std::max(0, a.top), std::min(w, a.right), std::min(h, a.bottom)};
    if (a.left >= a.right || a.top >= a.bottom)
        a = {0, 0, w, h};
    area = a;
    MakeRectTiles();
    const int count = static_cast<int>(pieces.size());
    RunTiles(this);
    return success && piecesDone.load() == count ? 1 : 0;
}

bool CDeblurForDlg::FillPieceInput(const Rect& piece, PixelBuffer* in) const
{
    const int mx = 2 * block.kernelWidth;
    const int my = 2 * block.kernelHeight;
    const int pw = piece.right - piece.left + 2 * mx;
    const int ph = piece.bottom - piece.top + 2 * my;
    if (!AllocBgra16Buffer(in, pw, ph))
        return false;
    for (int y = 0; y < ph; ++y) {
        const int sy = std::clamp(piece.top - my + y, 0, source->height - 1);
        const Bgra16Pixel* row = Bgra16Row(source, sy);
        Bgra16Pixel* out = Bgra16Row(in, y);
        for (int x = 0; x < pw; ++x)
            out[x] = row[std::clamp(piece.left - mx + x, 0, source->width - 1)];
    }
    return true;
}

int CDeblurForDlg::PrepareTile(AlgorithmTile* tile, PixelBuffer* inBuf, PixelBuffer* outBuf)
{
    const size_t index = static_cast<size_t>(tile - tiles.data());
    if (index >= pieces.size() || !FillPieceInput(pieces[index], inBuf)) {
        // The framework sees an input without pixels and fails the piece.
        FreePixelBuffer(inBuf);
        return 1;
    }
    tile->inBuf = inBuf;
    tile->outBuf = outBuf;
    return 1;
}

void CDeblurForDlg::StoreTile(PixelBuffer*, int, int, int) {}

int CDeblurForDlg::ProcessTile(AlgorithmTile* tile)
{
    if (IsAlgorithmCancelled())
        return 1;
    const size_t index = static_cast<size_t>(tile - tiles.data());
    if (index >= pieces.size())
        return 0;
    const Rect& piece = pieces[index];
    ScopedPixelBuffer ownIn, ownOut;
    PixelBuffer* in = tile->inBuf;
    PixelBuffer* out = tile->outBuf;
    if (!in || in == source) {
        // A single piece is not prepared by the framework.
        if (!FillPieceInput(piece, ownIn))
            return 0;
        in = ownIn;
        out = ownOut;
    }
    CIterAntiBlur nested;
    DeblurParams nestedBlock = block;
    nestedBlock.tiled = 0;
    nestedBlock.limitMode = 2;
    nested.parent = this;
    nested.nesting = nesting + 1;
    nested.progressLow = 0;
    nested.progressHigh = 0;
    nested.source = in;
    nested.destination = out;
    nested.params = &nestedBlock;
    if (!nested.RunUntiled())
        return 0;
    const int mx = 2 * block.kernelWidth;
    const int my = 2 * block.kernelHeight;
    const int pw = piece.right - piece.left;
    const int ph = piece.bottom - piece.top;
    if (out->width != pw + 2 * mx || out->height != ph + 2 * my)
        return 0;
    for (int y = 0; y < ph; ++y)
        std::memcpy(Bgra16Row(destination, piece.top + y) + piece.left, Bgra16Row(out, my + y) + mx,
                    static_cast<size_t>(pw) * sizeof(Bgra16Pixel));
    ++piecesDone;
    return 1;
}

namespace {

enum class DeblurPass {
    ToYcc,          // to luma and colour differences, and the first channel out of the image
    FirstResidual,  // the first blur of the channel and its residual
    Iterate,        // one step of the residual's deconvolution
    Correct,        // the estimate added to the channel, and the channel's edge levels counted
    Bounds,         // the update bounds from the limits
    Bounded,        // one limited correction pass
    // Several Iterate or Bounded steps at once: first each band's rows far enough from its
    // neighbours' for the steps to need none of their rows, then (Seam) the rows around the border
    // with the band above, from both bands' rows kept as the steps went.
    IterateInside,
    IterateSeam,
    BoundedInside,
    BoundedSeam,
    Edges,          // the ringing suppression: edge magnitudes of the result,
    RingSum,        // their ring sums, the ring response and its range,
    Smooth,         // the response stretched over that range, the result smoothed where it rings and
                    // put into the image, back to RGB
    Insert,         // the result into the image, and the next channel out of it
};

struct DeblurStep {
    DeblurPass pass;
    int channel;     // 0 luma, 1 and 2 the colour differences
    int levels = 1;  // the Iterate or Bounded steps an Inside or Seam step stands for
    // An IterateInside step that also makes the channel's first blur and residual (FirstResidual)
    // for the band's rows, each just before its first step reads it, while the rows are in the cache.
    bool first = false;
};

bool IsSeam(DeblurPass pass)
{
    return pass == DeblurPass::IterateSeam || pass == DeblurPass::BoundedSeam;
}

// Steps run at once where the bands are tall enough: their rows stay in the cache from one step to
// the next instead of coming from memory for each.
constexpr int kFusedSteps = 4;

constexpr int kDeblurChannels[3] = {2, 1, 0};  // Y sits in the R slot, Cb in G, Cr in B

}  // namespace

struct DeblurBands::State {
    CIterAntiBlur* deblur = nullptr;
    std::function<bool(int y, int32_t* offsets)> lumaOffsets;
    PixelBuffer* image = nullptr;
    CIterAntiBlur::ImageWork* work = nullptr;
    int w = 0, h = 0, bands = 1;
    bool limited = false;
    std::vector<DeblurStep> steps;
    // Per band: the steps it has finished, and whether one of its steps is running.
    std::vector<size_t> done;
    std::vector<uint8_t> running;
    // Per band: the first and last band whose rows it reads in a step that does not wait for the
    // whole plane.
    std::vector<int> firstNeighbour, lastNeighbour;
    std::vector<StreamedPasses> streamed;
    // Steps run at once (1: none), and the rows by which each of them reaches less far than the one
    // before at a border between bands (the rows a step reads around one of its own).
    int levels = 1, margin = 0;
    // Per band, `half` rows at its top border and `half` at its bottom one, in one block of the
    // system's. For steps of even and then of odd index they hold rows [First - keptAbove, First)
    // and [End, End + keptBelow) of the plane the step reads from its neighbours, as they were when
    // each neighbour finished the step before (a band is at most one step ahead of a neighbour it
    // reads, so the step after next may write the same rows again). During a run of steps they
    // hold the band's seam rows instead: for each step of the run, the `margin` rows just beyond
    // those it leaves to the seam, as they were before it. The kept rows are written only after a
    // seam step or between steps run one by one, and those at a border only once the seam step
    // that reads the seam rows there is done (the band's own at its top, the band below's at its
    // bottom), so the two uses never meet.
    SystemBlock kept;
    int keptAbove = 1, keptBelow = 1, half = 2;
    uint16_t* Border(int band, int bottom) const
    {
        const size_t slot = 2 * static_cast<size_t>(band) + static_cast<size_t>(bottom);
        return kept.As<uint16_t>() + slot * static_cast<size_t>(half) * w;
    }
    uint16_t* KeptAbove(size_t parity, int band) const
    {
        return Border(band, 0) + parity * static_cast<size_t>(keptAbove) * w;
    }
    uint16_t* KeptBelow(size_t parity, int band) const
    {
        return Border(band, 1) + parity * static_cast<size_t>(keptBelow) * w;
    }
    uint16_t* SeamRows(int band, int bottom) const { return Border(band, bottom); }
    // Per band: the limits scan's rows, kept from channel to channel.
    std::vector<SystemBlock> scanRows;
    std::vector<std::array<uint32_t, 4 * 256>> histograms;
    std::vector<int> lowest, highest;
    int threshold = 7;
    int ringLow = 65535, ringHigh = 0;
    std::vector<int32_t> ring;
    ConvKernel ringKernel{};

    int First(int band) const { return static_cast<int>(static_cast<int64_t>(h) * band / bands); }
    int End(int band) const { return static_cast<int>(static_cast<int64_t>(h) * (band + 1) / bands); }
    uint16_t* Row(PixelBuffer* plane, int y) const
    {
        return reinterpret_cast<uint16_t*>(plane->data) + static_cast<size_t>(y) * w;
    }
    DeblurStep StepOf(int band) const { return steps[std::min(done[static_cast<size_t>(band)], steps.size() - 1)]; }
    size_t Finished() const { return *std::min_element(done.begin(), done.end()); }

    // Steps that read what every band made in the step before (the plane's statistics: the edge
    // levels' threshold, the ring response's range) start once every band has finished it.
    static bool WaitsForAll(DeblurPass pass) { return pass == DeblurPass::Bounds || pass == DeblurPass::Smooth; }
    // The plane whose rows a step reads from its neighbours while they may be changing them.
    PixelBuffer* KeptPlane(DeblurPass pass) const
    {
        if (pass == DeblurPass::Iterate)
            return work->planes.s;
        if (pass == DeblurPass::Bounded || pass == DeblurPass::Smooth)
            return work->result;
        return nullptr;
    }

    // Band `band`'s rows that its neighbours read in its next step, as they are now.
    void Keep(int band)
    {
        const size_t next = done[static_cast<size_t>(band)] + 1;
        if (next >= steps.size())
            return;
        PixelBuffer* plane = KeptPlane(steps[next].pass);
        if (!plane)
            return;
        if (IsSeam(steps[next - 1].pass)) {
            KeepAtSeam(band, next, plane);
            return;
        }
        const int own0 = First(band);
        const int own1 = End(band);
        for (int r = firstNeighbour[static_cast<size_t>(band)]; r <= lastNeighbour[static_cast<size_t>(band)]; ++r) {
            if (r == band)
                continue;
            uint16_t* above = KeptAbove(next % 2, r);
            uint16_t* below = KeptBelow(next % 2, r);
            const int top = First(r) - keptAbove;
            for (int y = std::max(own0, top); y < std::min(own1, First(r)); ++y)
                std::memcpy(above + static_cast<size_t>(y - top) * w, Row(plane, y), static_cast<size_t>(w) * sizeof(uint16_t));
            for (int y = std::max(own0, End(r)); y < std::min(own1, End(r) + keptBelow); ++y)
                std::memcpy(below + static_cast<size_t>(y - End(r)) * w, Row(plane, y),
                            static_cast<size_t>(w) * sizeof(uint16_t));
        }
    }
    // After a seam step the rows around a band's top border are final (its bottom rows are the
    // band below's to finish), so the band keeps those rows for itself and for the band above.
    // Seam steps are made only where every band reaches past its neighbours' reads.
    void KeepAtSeam(int band, size_t next, PixelBuffer* plane)
    {
        if (band == 0)
            return;
        const int border = First(band);
        const size_t bytes = static_cast<size_t>(w) * sizeof(uint16_t);
        uint16_t* own = KeptAbove(next % 2, band);
        for (int i = 0; i < keptAbove; ++i)
            std::memcpy(own + static_cast<size_t>(i) * w, Row(plane, border - keptAbove + i), bytes);
        uint16_t* above = KeptBelow(next % 2, band - 1);
        for (int i = 0; i < keptBelow; ++i)
            std::memcpy(above + static_cast<size_t>(i) * w, Row(plane, border + i), bytes);
    }

    // Steps 0 .. levels - 1 of a run for the band's rows that need none of its neighbours': step t
    // leaves (t + 1) margins of rows at each border with another band to the seams. Before step t
    // overwrites the margin of rows just beyond those it leaves, their values go to the band's seam
    // rows: the seam's step t reads them there. ready(end) as for StepLevels.
    template <typename Update, typename Ready>
    void RunInside(int band, int levels, const uint16_t* ref, uint16_t* x, Update update, Ready ready)
    {
        const int first = First(band);
        const int end = End(band);
        const int m = margin;
        int lo[kMostLevels], hi[kMostLevels];
        for (int t = 0; t < levels; ++t) {
            lo[t] = first > 0 ? first + (t + 1) * m : first;
            hi[t] = end < h ? end - (t + 1) * m : end;
        }
        uint16_t* top = SeamRows(band, 0);
        uint16_t* bottom = SeamRows(band, 1);
        const size_t bytes = static_cast<size_t>(w) * sizeof(uint16_t);
        const auto keep = [&](int t, int y) {
            const uint16_t* values = x + static_cast<size_t>(y) * w;
            if (first > 0 && y >= first + (t + 1) * m && y < first + (t + 2) * m)
                std::memcpy(top + static_cast<size_t>(t * m + y - first - (t + 1) * m) * w, values, bytes);
            if (end < h && y >= end - (t + 2) * m && y < end - (t + 1) * m)
                std::memcpy(bottom + static_cast<size_t>(t * m + y - end + (t + 2) * m) * w, values, bytes);
        };
        // Each step reads only rows of the band that the step before has made, or none of them has
        // touched: the plane's rows as they are.
        const auto rowOf = [&](int, int row) -> const uint16_t* { return x + static_cast<size_t>(row) * w; };
        streamed[static_cast<size_t>(band)].StepLevels(ref, x, levels, lo, hi, rowOf, update, keep, ready);
    }

    // The same steps for the rows around the border between the band and the one above (both done
    // with RunInside), again in one sweep: step t updates the (t + 1) margins on each side in place,
    // reading the margin beyond them from the two bands' seam rows. The rows it reads past step
    // t - 1's are those RunInside's step t - 1 left, which no step of the seam has yet overwritten.
    template <typename Update>
    void RunSeam(int band, int levels, const uint16_t* ref, uint16_t* x, Update update)
    {
        if (band == 0)
            return;
        const int border = First(band);
        const int m = margin;
        const uint16_t* above = SeamRows(band - 1, 1);
        const uint16_t* below = SeamRows(band, 0);
        int lo[kMostLevels], hi[kMostLevels];
        for (int t = 0; t < levels; ++t) {
            lo[t] = border - (t + 1) * m;
            hi[t] = border + (t + 1) * m;
        }
        const auto rowOf = [&](int t, int row) -> const uint16_t* {
            if (row < lo[t])
                return above + static_cast<size_t>(t * m + row - (lo[t] - m)) * w;
            if (row >= hi[t])
                return below + static_cast<size_t>(t * m + row - hi[t]) * w;
            return x + static_cast<size_t>(row) * w;
        };
        streamed[static_cast<size_t>(band)].StepLevels(ref, x, levels, lo, hi, rowOf, update, [](int, int) {},
                                                       [](int) {});
    }

    const uint16_t* KeptRow(int band, int, int y) const
    {
        const size_t parity = done[static_cast<size_t>(band)] % 2;
        const int first = First(band);
        if (y < first)
            return KeptAbove(parity, band) + static_cast<size_t>(y - (first - keptAbove)) * w;
        return KeptBelow(parity, band) + static_cast<size_t>(y - End(band)) * w;
    }
};

DeblurBands::DeblurBands() = default;
DeblurBands::~DeblurBands() = default;

int DeblurBands::Bands() const
{
    return state_ ? state_->bands : 0;
}

namespace {

// The bands' row pairs of one kind: first (the first blur's) or the updates'.
template <typename State>
size_t BandPairs(const State* state, bool first)
{
    size_t pairs = 0;
    if (state)
        for (const StreamedPasses& streamed : state->streamed)
            pairs += first ? streamed.FirstPairs() : streamed.UpdatePairs();
    return pairs;
}

}  // namespace

size_t DeblurBands::UpdatePairs() const
{
    return BandPairs(state_.get(), false);
}

size_t DeblurBands::FirstPairs() const
{
    return BandPairs(state_.get(), true);
}

bool DeblurBands::Start(CIterAntiBlur* deblur, PixelBuffer* image, CIterAntiBlur::ImageWork* work, int bands,
                        std::function<bool(int y, int32_t* offsets)> lumaOffsets)
{
    // The kept rows and the scans' rows go from tile to tile of the caller's.
    const std::unique_ptr<State> previous = std::move(state_);
    if (!deblur || !image || !image->data || !work)
        return false;
    deblur->cancelled = false;
    if (!deblur->PrepareBlock(deblur->params))
        return false;
    std::unique_ptr<State> s(new (std::nothrow) State);
    if (!s)
        return false;
    s->lumaOffsets = std::move(lumaOffsets);
    if (previous) {
        s->kept = std::move(previous->kept);
        s->streamed = std::move(previous->streamed);
        s->scanRows = std::move(previous->scanRows);
    }
    s->deblur = deblur;
    s->image = image;
    s->work = work;
    s->w = image->width;
    s->h = image->height;
    s->bands = std::clamp(bands, 1, std::max(1, s->h));
    const DeblurParams& block = deblur->block;
    s->limited = block.limitMode >= 0 && block.limitMode <= 2;
    if (!AllocPlane16Buffer(work->plane, s->w, s->h) || !AllocPlane16Buffer(work->result, s->w, s->h) ||
        !AllocPlane16Buffer(work->planes.s, s->w, s->h) || !AllocPlane16Buffer(work->planes.r, s->w, s->h))
        return false;
    const ConvKernel k = deblur->BlurKernel();
    const ConvKernel kr = deblur->RotatedKernel();
    int rw = 0, rh = 0;
    int32_t divisor = 0;
    try {
        s->streamed.resize(static_cast<size_t>(s->bands));
        // A step's row reads the rows of the step before up to kernelHeight - 1 rows away either
        // way. Steps run at once where every band holds the rows its seams keep apart (and reaches
        // past its neighbours' reads, so that only the bands beside it read its rows).
        s->margin = block.kernelHeight - 1;
        const int reads = std::max({s->margin, block.kernelHeight, 2});
        int shortest = s->h;
        for (int b = 0; b < s->bands; ++b)
            shortest = std::min(shortest, s->End(b) - s->First(b));
        for (int k = kFusedSteps; k >= 2 && s->levels == 1; --k)
            if (s->margin >= 1 && shortest >= (2 * k + 1) * s->margin && shortest >= reads)
                s->levels = k;
        s->done.assign(static_cast<size_t>(s->bands), 0);
        s->running.assign(static_cast<size_t>(s->bands), 0);
        s->histograms.resize(static_cast<size_t>(s->bands));
        s->lowest.resize(static_cast<size_t>(s->bands));
        s->highest.resize(static_cast<size_t>(s->bands));
        for (StreamedPasses& streamed : s->streamed)
            if (!streamed.Prepare(k, kr, s->w, s->h, s->levels))
                return false;
        if (!deblur->BuildRingKernel(&s->ring, &divisor, &rw, &rh))
            return false;
        s->ringKernel = {s->ring.data(), divisor, rw, rh, block.originX + 2, block.originY + 2};
        // The passes that read other bands' rows reach the estimate's rows of a step, the blurs'
        // rows, the 3 x 3 windows of the edges and the smoothing and the ring sums' rows; the
        // limits' windows are read only after every band has made its channel (Bounds waits for
        // all).
        const StreamedPasses& streamed = s->streamed[0];
        s->keptAbove = std::max(1, streamed.RowsAbove());
        s->keptBelow = std::max(1, streamed.RowsBelow());
        const int ringAbove = s->ringKernel.originY;
        const int ringBelow = s->ringKernel.kernelHeight - 1 - s->ringKernel.originY;
        const int reach = std::max({s->keptAbove, s->keptBelow, block.kernelHeight, 2, ringAbove, ringBelow});
        s->half = std::max(2 * std::max(s->keptAbove, s->keptBelow), s->levels > 1 ? s->levels * s->margin : 0);
        // Cleared as a fresh set of rows would be: a block kept from the last tile holds its rows.
        const size_t keptBytes = 2 * static_cast<size_t>(s->bands) * s->half * s->w * sizeof(uint16_t);
        if (!s->kept.Reserve(keptBytes))
            return false;
        std::memset(s->kept.bytes(), 0, keptBytes);
        s->scanRows.resize(static_cast<size_t>(s->bands));
        s->firstNeighbour.resize(static_cast<size_t>(s->bands));
        s->lastNeighbour.resize(static_cast<size_t>(s->bands));
        for (int b = 0; b < s->bands; ++b) {
            int lo = b, hi = b;
            while (lo > 0 && s->End(lo - 1) > s->First(b) - reach)
                --lo;
            while (hi + 1 < s->bands && s->First(hi + 1) < s->End(b) + reach)
                ++hi;
            s->firstNeighbour[static_cast<size_t>(b)] = lo;
            s->lastNeighbour[static_cast<size_t>(b)] = hi;
        }
        // Runs of Iterate or Bounded steps, several at once where they may be.
        const auto pushSteps = [&](DeblurPass one, DeblurPass inside, DeblurPass seam, int count, int c,
                                   bool first = false) {
            for (int left = count; left > 0;) {
                const int levels = std::min(left, s->levels);
                if (levels == 1) {
                    s->steps.push_back({one, c});
                } else {
                    s->steps.push_back({inside, c, levels, first && left == count});
                    s->steps.push_back({seam, c, levels});
                }
                left -= levels;
            }
        };
        s->steps.push_back({DeblurPass::ToYcc, 0});
        for (int c = 0; c < 3; ++c) {
            const int n = c == 0 ? block.iterations : block.iterations / 3;
            // The first residual goes with the first run of steps when they run at once (the
            // inside step reads only its band's rows, which the same step makes).
            const bool firstInside = std::min(n, s->levels) > 1;
            if (!firstInside)
                s->steps.push_back({DeblurPass::FirstResidual, c});
            pushSteps(DeblurPass::Iterate, DeblurPass::IterateInside, DeblurPass::IterateSeam, n, c, firstInside);
            s->steps.push_back({DeblurPass::Correct, c});
            if (s->limited) {
                s->steps.push_back({DeblurPass::Bounds, c});
                const int passes = n >= block.iterations ? 8 : 4;
                pushSteps(DeblurPass::Bounded, DeblurPass::BoundedInside, DeblurPass::BoundedSeam, passes, c);
            }
            if (c == 2)
                for (DeblurPass pass : {DeblurPass::Edges, DeblurPass::RingSum, DeblurPass::Smooth})
                    s->steps.push_back({pass, c});
            else
                s->steps.push_back({DeblurPass::Insert, c});
        }
    } catch (...) {
        return false;
    }
    state_ = std::move(s);
    return true;
}

void DeblurBands::Release()
{
    state_.reset();
}

bool DeblurBands::Advance(bool* failed)
{
    *failed = false;
    if (!state_)
        return false;
    bool done = false;
    for (int b = 0; b < state_->bands; ++b) {
        KeepRows(b);
        done = EndBand(b);
    }
    return !done;
}

bool DeblurBands::MayRun(int band) const
{
    if (!state_ || band < 0 || band >= state_->bands)
        return false;
    const State& s = *state_;
    const size_t step = s.done[static_cast<size_t>(band)];
    if (s.running[static_cast<size_t>(band)] || step >= s.steps.size())
        return false;
    if (step <= s.Finished())
        return true;
    if (State::WaitsForAll(s.steps[step].pass))
        return false;
    for (int n = s.firstNeighbour[static_cast<size_t>(band)]; n <= s.lastNeighbour[static_cast<size_t>(band)]; ++n)
        if (s.done[static_cast<size_t>(n)] < step)
            return false;
    return true;
}

int DeblurBands::ReadyBand() const
{
    int pick = -1;
    for (int b = 0; b < Bands(); ++b)
        if ((pick < 0 || state_->done[static_cast<size_t>(b)] < state_->done[static_cast<size_t>(pick)]) && MayRun(b))
            pick = b;
    return pick;
}

void DeblurBands::TakeBand(int band)
{
    state_->running[static_cast<size_t>(band)] = 1;
}

void DeblurBands::KeepRows(int band)
{
    state_->Keep(band);
}

bool DeblurBands::EndBand(int band)
{
    State& s = *state_;
    s.running[static_cast<size_t>(band)] = 0;
    const size_t step = ++s.done[static_cast<size_t>(band)];
    const size_t finished = s.Finished();
    // The last band to finish the step before a step that merges the bands' statistics merges them.
    if (finished == step && step < s.steps.size()) {
        const DeblurPass pass = s.steps[step].pass;
        if (pass == DeblurPass::Bounds) {
            uint32_t total[4][256] = {};
            for (const auto& histogram : s.histograms)
                for (int i = 0; i < 4; ++i)
                    for (int k = 0; k < 256; ++k)
                        total[i][k] += histogram[static_cast<size_t>(i) * 256 + k];
            s.threshold = CIterAntiBlur::EdgeThreshold(total, s.w, s.h);
        } else if (pass == DeblurPass::Smooth) {
            s.ringLow = *std::min_element(s.lowest.begin(), s.lowest.end());
            s.ringHigh = *std::max_element(s.highest.begin(), s.highest.end());
        }
    }
    return finished >= s.steps.size();
}

bool DeblurBands::RunBand(int band)
{
    if (!state_ || band < 0 || band >= state_->bands)
        return false;
    State& s = *state_;
    CIterAntiBlur& deblur = *s.deblur;
    if (IsAlgorithmCancelled()) {
        deblur.cancelled = true;
        return false;
    }
    const DeblurStep step = s.StepOf(band);
    const int first = s.First(band);
    const int end = s.End(band);
    if (first >= end)
        return true;
    const int w = s.w;
    const int h = s.h;
    const size_t at = static_cast<size_t>(first) * w;
    const size_t count = static_cast<size_t>(end - first) * w;
    PixelBuffer* plane = s.work->plane;
    PixelBuffer* result = s.work->result;
    PixelBuffer* sPlane = s.work->planes.s;
    PixelBuffer* rPlane = s.work->planes.r;
    const uint16_t* p = Values(plane);
    uint16_t* o = Values(result);
    uint16_t* sv = Values(sPlane);
    uint16_t* rv = Values(rPlane);
    StreamedPasses& streamed = s.streamed[static_cast<size_t>(band)];
    switch (step.pass) {
    case DeblurPass::ToYcc: {
        RowsToGroupedYcc(s.image, first, end, kDeblurChannels[0], Values(plane));
        return true;
    }
    case DeblurPass::FirstResidual:
        streamed.FirstResidual(p, sv, rv, first, end);
        return true;
    case DeblurPass::Iterate: {
        const int above = streamed.RowsAbove();
        streamed.StepRows(
            rv, sv, first, end,
            [&](int row) -> const uint16_t* {
                return row >= first && row < end ? sv + static_cast<size_t>(row) * w : s.KeptRow(band, above, row);
            },
            [](size_t, auto divide, uint16_t* out) { return AddOp<decltype(divide)>{divide, out}; });
        return true;
    }
    case DeblurPass::Correct: {
        auto& histogram = s.histograms[static_cast<size_t>(band)];
        std::fill(histogram.begin(), histogram.end(), 0u);
        if (!s.limited || deblur.block.limitMode == 0) {
            AddCorrection(p + at, sv + at, o + at, count);
            return true;
        }
        std::unique_ptr<uint8_t[]> level(new (std::nothrow) uint8_t[static_cast<size_t>(w)]);
        if (!level)
            return false;
        // A few rows at a time, so that the levels read the channel's rows while the correction has
        // them in the cache.
        constexpr int kRows = 8;
        // The result is next read by the bounded steps, after the bounds' step has gone over every
        // band: it goes past the cache.
        const bool stream = StreamsCorrection();
        for (int y = first; y < end; y += kRows) {
            const int rows = std::min(kRows, end - y);
            const size_t start = static_cast<size_t>(y) * w;
            CorrectRows(p + start, sv + start, o + start, static_cast<size_t>(rows) * w, stream);
            CIterAntiBlur::CountEdgeLevels(plane, y, y + rows, reinterpret_cast<uint32_t(*)[256]>(histogram.data()),
                                           level.get());
        }
        FenceCorrection(stream);
        return true;
    }
    case DeblurPass::Bounds: {
        const LimitTables tables(kStrength[deblur.block.limitMode]);
        if (deblur.block.limitMode == 0) {
            std::fill(sv + at, sv + at + count, static_cast<uint16_t>(tables.lower[0]));
            std::fill(rv + at, rv + at + count, static_cast<uint16_t>(tables.upper[255]));
            return true;
        }
        const int strength = kStrength[deblur.block.limitMode];
        if (strength == 100)
            return deblur.ScanLimitRows(plane, s.threshold, first, end, PackedLimits{sv},
                                        &s.scanRows[static_cast<size_t>(band)]);
        return deblur.ScanLimitRows(plane, s.threshold, first, end,
                                    [&](int y, const uint8_t* hiBytes, const uint8_t* loBytes) {
                                        const size_t row = static_cast<size_t>(y) * w;
                                        BoundsRow(hiBytes, loBytes, w, strength, sv + row, rv + row);
                                    },
                                    &s.scanRows[static_cast<size_t>(band)]);
    }
    case DeblurPass::Bounded: {
        const int above = streamed.RowsAbove();
        const uint16_t* lower = sv;
        const uint16_t* upper = rv;
        const auto rowOf = [&](int row) -> const uint16_t* {
            return row >= first && row < end ? o + static_cast<size_t>(row) * w : s.KeptRow(band, above, row);
        };
        // At full strength the bounds pass left the limits themselves in the lower plane.
        if (kStrength[deblur.block.limitMode] == 100)
            streamed.StepRows(p, o, first, end, rowOf, [&](size_t index, auto divide, uint16_t* out) {
                return LimitedAddOp<decltype(divide)>{divide, lower + index, out};
            });
        else
            streamed.StepRows(p, o, first, end, rowOf, [&](size_t index, auto divide, uint16_t* out) {
                return BoundedAddOp<decltype(divide)>{divide, lower + index, upper + index, out};
            });
        return true;
    }
    case DeblurPass::IterateInside:
    case DeblurPass::IterateSeam:
    case DeblurPass::BoundedInside:
    case DeblurPass::BoundedSeam: {
        const bool iterate = step.pass == DeblurPass::IterateInside || step.pass == DeblurPass::IterateSeam;
        const uint16_t* ref = iterate ? rv : p;
        uint16_t* x = iterate ? sv : o;
        const uint16_t* lower = sv;
        const uint16_t* upper = rv;
        const bool full = s.limited && kStrength[deblur.block.limitMode] == 100;
        int made = first;
        if (step.first)
            streamed.ClearFirst();
        const auto ready = [&](int row) {
            if (!step.first || made >= std::min(row, end))
                return;
            streamed.FirstRows(p, sv, rv, made, std::min(row, end));
            made = std::min(row, end);
        };
        const auto run = [&](auto update) {
            if (IsSeam(step.pass))
                s.RunSeam(band, step.levels, ref, x, update);
            else
                s.RunInside(band, step.levels, ref, x, update, ready);
            ready(end);
        };
        if (iterate)
            run([](size_t, auto divide, uint16_t* out) { return AddOp<decltype(divide)>{divide, out}; });
        // At full strength the bounds pass left the limits themselves in the lower plane.
        else if (full)
            run([&](size_t index, auto divide, uint16_t* out) {
                return LimitedAddOp<decltype(divide)>{divide, lower + index, out};
            });
        else
            run([&](size_t index, auto divide, uint16_t* out) {
                return BoundedAddOp<decltype(divide)>{divide, lower + index, upper + index, out};
            });
        return true;
    }
    case DeblurPass::Edges:
        EdgeMagnitudeRows(result, first, end, sv);
        return true;
    case DeblurPass::RingSum: {
        // Every band sums its own rows, the edge magnitudes it reads past them being its
        // neighbours', all written; a few rows at a time, so that the response reads the sums while
        // they are in the cache.
        constexpr int kRows = 8;
        int lowest = 65535, highest = 0;
        for (int y = first; y < end; y += kRows) {
            const int rows = std::min(kRows, end - y);
            if (!ConvolvePlane16Rows(&s.ringKernel, sPlane, rPlane, y, y + rows))
                return false;
            int lo = 65535, hi = 0;
            const size_t start = static_cast<size_t>(y) * w;
            RingResponse(sv + start, static_cast<size_t>(rows) * w, rv + start, &lo, &hi);
            lowest = std::min(lowest, lo);
            highest = std::max(highest, hi);
        }
        s.lowest[static_cast<size_t>(band)] = lowest;
        s.highest[static_cast<size_t>(band)] = highest;
        return true;
    }
    case DeblurPass::Smooth: {
        // Only the smoothing reads the response, a row at a time: each row is stretched just before.
        // A smoothed row goes from a row of its own straight into the image, while it is still in
        // the cache; the result plane keeps the rows as they were before the pass, which is what
        // the smoothing of the next row reads, so no row is copied and the plane is not written.
        // The last channel's rows are final once in: the caller's offsets to luma (the
        // enlargement's grain) go on in the same sweep.
        bool finished = true;
        std::unique_ptr<int32_t[]> offsets;
        if (s.lumaOffsets) {
            offsets.reset(new (std::nothrow) int32_t[static_cast<size_t>(w)]);
            if (!offsets)
                return false;
        }
        const auto insert = [&](int y0, int y1, const uint16_t* values) {
            const int put = kDeblurChannels[step.channel];
            if (!offsets) {
                GroupedRowsToRgb(s.image, y0, y1, put, values);
                return;
            }
            for (int y = y0; y < y1; ++y) {
                const uint16_t* rowValues = values + static_cast<size_t>(y - y0) * w;
                uint16_t* row = reinterpret_cast<uint16_t*>(Bgra16Row(s.image, y));
                if (finished && s.lumaOffsets(y, offsets.get())) {
                    GroupedRowToRgbOffset(row, w, put, rowValues, offsets.get());
                } else {
                    finished = false;
                    GroupedRowToRgb(row, w, put, rowValues);
                }
            }
        };
        const bool stretch = s.ringHigh > s.ringLow;
        const int y0 = h < 3 || w < 3 ? end : std::clamp(first, 1, h - 1);
        const int y1 = h < 3 || w < 3 ? end : std::clamp(end, y0, h - 1);
        insert(first, y0, o + static_cast<size_t>(first) * w);
        if (y0 < y1) {
            std::unique_ptr<uint16_t[]> smoothed(new (std::nothrow) uint16_t[static_cast<size_t>(w)]);
            if (!smoothed)
                return false;
            for (int y = y0; y < y1; ++y) {
                const uint16_t* own = o + static_cast<size_t>(y) * w;
                uint16_t* weights = rv + static_cast<size_t>(y) * w;
                if (stretch)
                    StretchRing(static_cast<size_t>(w), s.ringLow, s.ringHigh, weights);
                // Rows of other bands come as they were before the pass; the outer rows never change.
                const uint16_t* above =
                    y - 1 < first ? s.KeptRow(band, 1, y - 1) : o + static_cast<size_t>(y - 1) * w;
                const uint16_t* below =
                    y + 1 >= end ? s.KeptRow(band, 1, y + 1) : o + static_cast<size_t>(y + 1) * w;
                smoothed[0] = own[0];
                smoothed[w - 1] = own[w - 1];
                SmoothRow(above, own, below, weights, w, smoothed.get());
                insert(y, y + 1, smoothed.get());
            }
        }
        const int rest = std::max(y0, y1);
        insert(rest, end, o + static_cast<size_t>(rest) * w);
        return finished;
    }
    case DeblurPass::Insert:
        // The result goes in and the next channel comes out in the same sweep over the pixels (the
        // last channel goes in with its smoothing).
        ExchangeGroupedValues(s.image, first, end, kDeblurChannels[step.channel], o, kDeblurChannels[step.channel + 1],
                              Values(plane));
        return true;
    }
    return false;
}
