#include "core/compositing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/document.h"
#include "core/parallel_rows.h"

namespace {

uint16_t SoftLight(uint16_t bottom, uint16_t top)
{
    // The root of the top value is taken first and used throughout; the dark branch's D(c) takes
    // no second root. Both are how stored documents have always looked.
    const double c = std::sqrt(top / 65535.0);
    const double s = bottom / 65535.0;
    double r;
    if (s <= 0.5) {
        r = c - (1.0 - 2.0 * s) * c * (1.0 - c);
    } else {
        const double d = c <= 0.25 ? ((16.0 * c - 12.0) * c + 4.0) * c : c;
        r = c + (2.0 * s - 1.0) * (d - c);
    }
    return static_cast<uint16_t>(std::clamp(r * 65535.0, 0.0, 65535.0));
}

}  // namespace

uint16_t BlendChannel(uint16_t bottom, uint16_t top, int kind)
{
    const uint32_t t = top;
    const uint32_t b = bottom;
    switch (kind) {
    case 0:
        return static_cast<uint16_t>(std::min(t, b));
    case 1:
        return static_cast<uint16_t>(std::max(t, b));
    case 4:
        return static_cast<uint16_t>((t * b + 32767) >> 16);
    case 5:
        return static_cast<uint16_t>(65535 - ((65535 - t) * (65535 - b) + 32767) / 65535);
    case 6:
        if (b < 32768)
            return static_cast<uint16_t>((t * b) >> 15);
        return static_cast<uint16_t>(65535 - (((65535 - t) * (65535 - b)) >> 15));
    case 7:
        if (t < 32768)
            return static_cast<uint16_t>((t * b) >> 15);
        return static_cast<uint16_t>(65535 - (((65535 - t) * (65535 - b)) >> 15));
    case 8:
        return SoftLight(bottom, top);
    case 9:
        return static_cast<uint16_t>(b > t ? b - t : t - b);
    default:
        return top;
    }
}

void BlendPixels(const Bgra16Pixel& bottom, const Bgra16Pixel& top, Bgra16Pixel* out, int kind)
{
    if (kind == 2 || kind == 3 || kind < 0 || kind > 9) {
        *out = top;
        return;
    }
    out->b = BlendChannel(bottom.b, top.b, kind);
    out->g = BlendChannel(bottom.g, top.g, kind);
    out->r = BlendChannel(bottom.r, top.r, kind);
}

namespace {

// One row of a layer over the destination, with the mode fixed at compile time so the per-pixel
// loop carries no mode switch. Kind -1 is normal (and every mode that blends like it).
template <int kKind>
void BlendRow(const Bgra16Pixel* src, Bgra16Pixel* out, int64_t count, int32_t opacity)
{
    for (int64_t j = 0; j < count; ++j) {
        const Bgra16Pixel p = src[j];
        // Only the alpha's high byte weighs. The mix divides by 256, so the full weight is 256: an
        // opaque pixel of an opaque layer at full opacity gives its own value, and a picture saved
        // unedited comes back as it was.
        int32_t w = opacity * (p.a >> 8) / 255;
        if (w == 0)
            continue;
        if (w == 255)
            w = 256;
        Bgra16Pixel& d = out[j];
        Bgra16Pixel e = p;
        if constexpr (kKind >= 0)
            BlendPixels(d, p, &e, kKind);
        d.b = static_cast<uint16_t>(d.b + ((w * (int32_t{e.b} - d.b)) >> 8));
        d.g = static_cast<uint16_t>(d.g + ((w * (int32_t{e.g} - d.g)) >> 8));
        d.r = static_cast<uint16_t>(d.r + ((w * (int32_t{e.r} - d.r)) >> 8));
    }
}

using BlendRowFunction = void (*)(const Bgra16Pixel*, Bgra16Pixel*, int64_t, int32_t);

BlendRowFunction RowFunctionFor(int mode)
{
    switch (mode) {
    case 1: return BlendRow<0>;
    case 2: return BlendRow<1>;
    case 3: return BlendRow<2>;
    case 4: return BlendRow<3>;
    case 5: return BlendRow<4>;
    case 6: return BlendRow<5>;
    case 7: return BlendRow<6>;
    case 8: return BlendRow<7>;
    case 9: return BlendRow<8>;
    case 10: return BlendRow<9>;
    default: return BlendRow<-1>;
    }
}

}  // namespace

namespace {

// The layer's rows that land in destination rows [dstFirst, dstEnd), clipped to the destination.
void BlendLayerRows(PixelBuffer* dst, const COVLayer* layer, int64_t dstFirst, int64_t dstEnd)
{
    if (!dst || !dst->data || !layer || !layer->pixels.data)
        return;
    const int64_t firstX = std::max<int64_t>(0, -int64_t{layer->x});
    const int64_t firstY = std::max<int64_t>({0, -int64_t{layer->y}, dstFirst - layer->y});
    const int64_t endX = std::min<int64_t>(layer->pixels.width, int64_t{dst->width} - layer->x);
    const int64_t endY = std::min<int64_t>({int64_t{layer->pixels.height}, int64_t{dst->height} - layer->y,
                                            dstEnd - layer->y});
    if (endX <= firstX)
        return;
    const BlendRowFunction blendRow = RowFunctionFor(layer->blendMode);
    for (int64_t i = firstY; i < endY; ++i) {
        const Bgra16Pixel* src = Bgra16Row(&layer->pixels, static_cast<int>(i)) + firstX;
        Bgra16Pixel* out = Bgra16Row(dst, static_cast<int>(i + layer->y)) + (firstX + layer->x);
        blendRow(src, out, endX - firstX, layer->opacity);
    }
}

}  // namespace

void COVDoc::BlendLayer(PixelBuffer* dst, const COVLayer* layer) const
{
    // Clip the layer to the destination (which callers allocate at the document's size).
    if (dst)
        BlendLayerRows(dst, layer, 0, dst->height);
}

bool COVDoc::Composite(PixelBuffer* dst, uint64_t background) const
{
    if (!dst || !AllocBgra16Buffer(dst, width, height))
        return false;
    // Rows are independent: each band fills and blends its own rows while they are in the cache,
    // and a fresh buffer's pages are first touched on the worker that fills them.
    ParallelRows(height, 32, [&](int64_t first, int64_t end) { CompositeRows(dst, background, first, end); });
    return true;
}

void COVDoc::CompositeRows(PixelBuffer* dst, uint64_t background, int64_t first, int64_t end) const
{
    if (!dst || !dst->data || dst->width != width || dst->height != height)
        return;
    first = std::max<int64_t>(first, 0);
    end = std::min<int64_t>(end, height);
    if (first >= end)
        return;
    std::fill_n(Bgra16Row(dst, static_cast<int>(first)), static_cast<size_t>((end - first) * width), PixelFromU64(background));
    for (const auto& layer : layers)
        if (layer->visible != 0)
            BlendLayerRows(dst, layer.get(), first, end);
}

namespace {

int BlendKindForMode(int mode)
{
    return mode >= 1 && mode <= 10 ? mode - 1 : -1;
}

uint16_t ToChannel(double value)
{
    return static_cast<uint16_t>(std::clamp(std::lround(value), 0L, 65535L));
}

// One layer over the straight-alpha destination, clipped to it.
void OverLayer(PixelBuffer* dst, const COVLayer& layer)
{
    const int64_t firstX = std::max<int64_t>(0, -int64_t{layer.x});
    const int64_t firstY = std::max<int64_t>(0, -int64_t{layer.y});
    const int64_t endX = std::min<int64_t>(layer.pixels.width, int64_t{dst->width} - layer.x);
    const int64_t endY = std::min<int64_t>(layer.pixels.height, int64_t{dst->height} - layer.y);
    if (endX <= firstX || layer.opacity == 0)
        return;
    const int kind = BlendKindForMode(layer.blendMode);
    const double opacity = layer.opacity / 255.0;
    for (int64_t i = firstY; i < endY; ++i) {
        const Bgra16Pixel* src = Bgra16Row(&layer.pixels, static_cast<int>(i)) + firstX;
        Bgra16Pixel* out = Bgra16Row(dst, static_cast<int>(i + layer.y)) + (firstX + layer.x);
        for (int64_t j = 0; j < endX - firstX; ++j) {
            const Bgra16Pixel top = src[j];
            const double as = top.a / 65535.0 * opacity;
            if (as <= 0.0)
                continue;
            Bgra16Pixel& d = out[j];
            const double ab = d.a / 65535.0;
            Bgra16Pixel mixed = top;
            if (kind >= 0)
                BlendPixels(d, top, &mixed, kind);
            const double ao = as + ab * (1.0 - as);
            // Premultiplied over, with the source colour already mixed with the backdrop's blend
            // in proportion to the backdrop's coverage.
            auto channel = [&](uint16_t below, uint16_t own, uint16_t blended) {
                const double source = (1.0 - ab) * own + ab * blended;
                return ToChannel((as * source + (1.0 - as) * ab * below) / ao);
            };
            d.b = channel(d.b, top.b, mixed.b);
            d.g = channel(d.g, top.g, mixed.g);
            d.r = channel(d.r, top.r, mixed.r);
            d.a = ToChannel(ao * 65535.0);
        }
    }
}

}  // namespace

bool CompositeLayersWithAlpha(const COVDoc& document, PixelBuffer* dst)
{
    if (!dst || document.width <= 0 || document.height <= 0 ||
        !AllocBgra16Buffer(dst, document.width, document.height))
        return false;
    std::fill_n(Bgra16Pixels(dst), static_cast<size_t>(dst->pixelCount), Bgra16Pixel{0, 0, 0, 0});
    for (const auto& layer : document.layers)
        if (layer && layer->visible != 0 && layer->pixels.data)
            OverLayer(dst, *layer);
    return true;
}
