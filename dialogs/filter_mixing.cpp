#include "dialogs/filter_mixing.h"

#include <algorithm>

#include "core/compositing.h"
#include "core/parallel_rows.h"

namespace {

// Rows of a band: small pictures stay on the calling thread.
constexpr int64_t kMinBandRows = 64;

bool SameShape(const PixelBuffer* a, const PixelBuffer* b)
{
    return a && b && a->data && b->data && a->width == b->width && a->height == b->height;
}

}  // namespace

void BlendFilterResult(PixelBuffer* result, const PixelBuffer* saved, int blendMode, int opacity)
{
    if (blendMode == 0 && opacity >= 100)
        return;
    if (!SameShape(result, saved))
        return;
    const int64_t count = static_cast<int64_t>(result->width) * result->height;
    auto* out = reinterpret_cast<Bgra16Pixel*>(result->data);
    const auto* below = reinterpret_cast<const Bgra16Pixel*>(saved->data);
    const bool blends = blendMode >= 1 && blendMode <= 10;
    const int o = opacity < 0 ? 0 : opacity;
    // Each pixel on its own: bands of rows on the interactive workers give the same pixels.
    ParallelRows(result->height, kMinBandRows, [&](int64_t firstRow, int64_t endRow) {
        const int64_t end = std::min(count, endRow * result->width);
        for (int64_t i = firstRow * result->width; i < end; ++i) {
            const Bgra16Pixel r = out[i];
            const Bgra16Pixel s = below[i];
            Bgra16Pixel b = r;
            if (blends)
                BlendPixels(s, r, &b, blendMode - 1);
            b.a = r.a;
            if (o >= 100) {
                out[i] = b;
                continue;
            }
            const int64_t keep = 100 - o;
            out[i].b = static_cast<uint16_t>((s.b * keep + b.b * static_cast<int64_t>(o)) / 100);
            out[i].g = static_cast<uint16_t>((s.g * keep + b.g * static_cast<int64_t>(o)) / 100);
            out[i].r = static_cast<uint16_t>((s.r * keep + b.r * static_cast<int64_t>(o)) / 100);
            out[i].a = r.a;
        }
    });
}

void RestrictFilterResult(PixelBuffer* result, const PixelBuffer* saved, const PixelBuffer* mask, int maskWidth,
                          int maskHeight, int offsetX, int offsetY)
{
    if (!SameShape(result, saved) || !mask || !mask->data || maskWidth <= 0 || maskHeight <= 0)
        return;
    auto* out = reinterpret_cast<Bgra16Pixel*>(result->data);
    const auto* below = reinterpret_cast<const Bgra16Pixel*>(saved->data);
    ParallelRows(result->height, kMinBandRows, [&](int64_t firstRow, int64_t endRow) {
        for (int64_t r = firstRow; r < endRow; ++r) {
            const int64_t y = static_cast<int64_t>(offsetY) + r;
            if (y < 0 || y >= maskHeight)
                continue;
            const uint8_t* maskRow = mask->data + y * maskWidth;
            const int64_t rowStart = static_cast<int64_t>(r) * result->width;
            for (int c = 0; c < result->width; ++c) {
                const int64_t x = static_cast<int64_t>(offsetX) + c;
                if (x < 0 || x >= maskWidth)
                    continue;
                const int m = maskRow[x];
                if (m == 255)
                    continue;
                Bgra16Pixel& v = out[rowStart + c];
                const Bgra16Pixel& s = below[rowStart + c];
                if (m == 0) {
                    v = s;
                    continue;
                }
                // The signed product divides toward zero, as C's division does.
                v.b = static_cast<uint16_t>(v.b + (static_cast<int64_t>(s.b) - v.b) * (255 - m) / 255);
                v.g = static_cast<uint16_t>(v.g + (static_cast<int64_t>(s.g) - v.g) * (255 - m) / 255);
                v.r = static_cast<uint16_t>(v.r + (static_cast<int64_t>(s.r) - v.r) * (255 - m) / 255);
            }
        }
    });
}
