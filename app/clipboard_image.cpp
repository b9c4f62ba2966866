#include "app/clipboard_image.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/colour.h"
#include "core/parallel_rows.h"
#include "core/project_block.h"

namespace {

constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kMaskBytes = 12;  // red, green and blue masks after a 40-byte header
constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionMasks = 3;

uint32_t U32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t U16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

DibReadResult DecodeClipboardDib(const uint8_t* data, size_t size, bool version5, PixelBuffer* out)
{
    if (!data || size == 0)
        return DibReadResult::kEmpty;
    if (size < kInfoHeaderSize)
        return DibReadResult::kBroken;
    const uint64_t headerSize = U32(data);
    if (headerSize < kInfoHeaderSize || headerSize > size)
        return DibReadResult::kBroken;
    // Absolute values in 64 bits: a height of INT_MIN has no 32-bit absolute value.
    const int64_t signedWidth = static_cast<int32_t>(U32(data + 4));
    const int64_t signedHeight = static_cast<int32_t>(U32(data + 8));
    const uint64_t width = static_cast<uint64_t>(std::llabs(signedWidth));
    const uint64_t height = static_cast<uint64_t>(std::llabs(signedHeight));
    const bool topDown = signedHeight < 0;
    const uint16_t bits = U16(data + 14);
    const uint32_t compression = U32(data + 16);
    const uint64_t imageSize = U32(data + 20);
    if (bits != 24 && bits != 32)
        return DibReadResult::kUnsupported;
    if (width == 0 || height == 0)
        return DibReadResult::kEmpty;
    uint64_t afterHeader = headerSize;
    if (compression == kCompressionMasks && bits == 32) {
        // Plain masks only: the pixels are then laid out like uncompressed ones.
        const uint64_t masksAt = headerSize == kInfoHeaderSize ? headerSize : kInfoHeaderSize;
        if (masksAt + kMaskBytes > size)
            return DibReadResult::kBroken;
        if (U32(data + masksAt) != 0xFF0000 || U32(data + masksAt + 4) != 0xFF00 || U32(data + masksAt + 8) != 0xFF)
            return DibReadResult::kUnsupported;
        if (headerSize == kInfoHeaderSize)
            afterHeader += kMaskBytes;
    } else if (compression != kCompressionNone) {
        return DibReadResult::kUnsupported;
    }
    if (width > static_cast<uint64_t>(kMaxBlockDimension) || height > static_cast<uint64_t>(kMaxBlockDimension))
        return DibReadResult::kBroken;
    const uint64_t stride = bits == 32 ? width * 4 : (width * 3 + 3) / 4 * 4;
    uint64_t offset = afterHeader;
    if (!version5 && imageSize != 0) {
        if (imageSize > size)
            return DibReadResult::kBroken;
        offset = size - imageSize;
    }
    if (offset < headerSize || offset > size || stride * height > size - offset)
        return DibReadResult::kBroken;
    if (!AllocBgra8Buffer(out, static_cast<int>(width), static_cast<int>(height)))
        return DibReadResult::kBroken;
    const bool keepAlpha = bits == 32 && compression == kCompressionNone;
    const uint8_t* pixels = data + offset;
    ParallelRows(static_cast<int64_t>(height), 64, [&](int64_t first, int64_t end) {
        for (uint64_t row = static_cast<uint64_t>(first); row < static_cast<uint64_t>(end); ++row) {
            const uint8_t* src = pixels + (topDown ? row : height - 1 - row) * stride;
            uint8_t* dst = Bgra8PixelAddress(out, 0, static_cast<int>(row));
            for (uint64_t x = 0; x < width; ++x, dst += 4) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
                dst[3] = keepAlpha ? src[3] : 255;
                src += bits / 8;
            }
        }
    });
    if (keepAlpha)
        OpaqueIfAlphaUniform(out);
    return DibReadResult::kImage;
}

bool AlphaIsUniform(const PixelBuffer* bgra8)
{
    // Programs that write no alpha leave the fourth byte at one value (often 0).
    const size_t count = static_cast<size_t>(bgra8->width) * static_cast<size_t>(bgra8->height);
    if (count == 0)
        return false;
    const uint8_t first = bgra8->data[3];
    const uint8_t* bytes = bgra8->data;
    std::atomic<bool> differs{false};
    ParallelRows(static_cast<int64_t>(count), 1 << 18, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end && !differs.load(std::memory_order_relaxed); i += 4096) {
            const int64_t stop = std::min(end, i + 4096);
            for (int64_t k = i; k < stop; ++k)
                if (bytes[k * 4 + 3] != first) {
                    differs = true;
                    return;
                }
        }
    });
    return !differs;
}

void OpaqueIfAlphaUniform(PixelBuffer* bgra8)
{
    if (!AlphaIsUniform(bgra8))
        return;
    const size_t count = static_cast<size_t>(bgra8->width) * static_cast<size_t>(bgra8->height);
    for (size_t i = 0; i < count; ++i)
        bgra8->data[i * 4 + 3] = 255;
}

bool MakeClipboardCopy(const COVDoc* doc, PixelBuffer* out)
{
    const COVLayer* layer = doc ? doc->GetCurrentLayer() : nullptr;
    if (!layer)
        return false;
    return MakeClipboardCopyOf(&layer->pixels, layer->x, layer->y, &doc->selection, out);
}

bool MakeClipboardCopyOf(const PixelBuffer* pixels, int layerX, int layerY, const PixelBuffer* plane, PixelBuffer* out)
{
    if (!pixels || !pixels->data || pixels->width <= 0 || pixels->height <= 0)
        return false;
    ScopedPixelBuffer whole;
    if (!DitherBgra16ToBgra8(pixels, whole))
        return false;
    int left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    if (plane && plane->data) {
        // Document coordinates of the selected pixels that lie on the layer.
        const int64_t x0 = std::max<int64_t>(0, layerX);
        const int64_t y0 = std::max<int64_t>(0, layerY);
        const int64_t x1 = std::min<int64_t>(plane->width, static_cast<int64_t>(layerX) + pixels->width);
        const int64_t y1 = std::min<int64_t>(plane->height, static_cast<int64_t>(layerY) + pixels->height);
        for (int64_t y = y0; y < y1; ++y)
            for (int64_t x = x0; x < x1; ++x)
                if (plane->data[y * plane->width + x]) {
                    left = std::min(left, static_cast<int>(x));
                    right = std::max(right, static_cast<int>(x) + 1);
                    top = std::min(top, static_cast<int>(y));
                    bottom = static_cast<int>(y) + 1;
                }
    }
    if (right <= left || bottom <= top) {
        // The whole layer: the dithered buffer itself becomes the copy.
        FreePixelBuffer(out);
        *out = *whole.get();
        InitPixelBuffer(whole);
        return true;
    }
    if (!AllocBgra8Buffer(out, right - left, bottom - top))
        return false;
    std::memset(out->data, 0, static_cast<size_t>(out->byteCount));
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const uint8_t selected = plane->data[static_cast<int64_t>(y) * plane->width + x];
            if (!selected)
                continue;
            const uint8_t* src = Bgra8PixelAddress(whole, x - layerX, y - layerY);
            uint8_t* dst = Bgra8PixelAddress(out, x - left, y - top);
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = static_cast<uint8_t>(src[3] * selected / 255);
        }
    return true;
}
