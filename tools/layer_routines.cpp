#include "tools/layer_routines.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/document.h"

bool CopyLayerToCanvas(const COVDoc* doc, const COVLayer* layer, PixelBuffer* out)
{
    if (!doc || !layer || !out || doc->layers.empty() || doc->width <= 0 || doc->height <= 0)
        return false;
    const bool member = std::any_of(doc->layers.begin(), doc->layers.end(),
                                    [layer](const auto& candidate) { return candidate.get() == layer; });
    if (!member || !layer->pixels.data)
        return false;
    ScopedPixelBuffer canvas;
    if (!AllocBgra16Buffer(canvas, doc->width, doc->height))
        return false;
    std::memset(canvas->data, 0, static_cast<size_t>(doc->width) * doc->height * 8);
    const int64_t x0 = std::max<int64_t>(0, layer->x);
    const int64_t x1 = std::min<int64_t>(doc->width, static_cast<int64_t>(layer->x) + layer->pixels.width);
    for (int y = 0; y < layer->pixels.height && x0 < x1; ++y) {
        const int64_t cy = static_cast<int64_t>(layer->y) + y;
        if (cy < 0 || cy >= doc->height)
            continue;
        std::memcpy(Bgra16Row(canvas, static_cast<int>(cy)) + x0, Bgra16Row(&layer->pixels, y) + (x0 - layer->x),
                    static_cast<size_t>(x1 - x0) * 8);
    }
    std::swap(*out, *canvas.get());
    return true;
}

bool CopyCanvasToLayer(COVLayer* layer, const PixelBuffer* canvas)
{
    if (!layer || !canvas || !canvas->data || !layer->pixels.data)
        return false;
    // Bounding box of the canvas's visible pixels.
    int64_t left = canvas->width, top = canvas->height, right = -1, bottom = -1;
    for (int y = 0; y < canvas->height; ++y) {
        const Bgra16Pixel* row = Bgra16Row(canvas, y);
        for (int x = 0; x < canvas->width; ++x)
            if (row[x].a != 0) {
                left = std::min<int64_t>(left, x);
                right = std::max<int64_t>(right, x);
                top = std::min<int64_t>(top, y);
                bottom = std::max<int64_t>(bottom, y);
            }
    }
    std::lock_guard<std::recursive_mutex> guard(layer->lock);
    const int64_t lx = layer->x, ly = layer->y, lw = layer->pixels.width, lh = layer->pixels.height;
    int64_t ux0 = lx, uy0 = ly, ux1 = lx + lw, uy1 = ly + lh;
    if (right >= 0) {
        ux0 = std::min(ux0, left);
        uy0 = std::min(uy0, top);
        ux1 = std::max(ux1, right + 1);
        uy1 = std::max(uy1, bottom + 1);
    }
    const int64_t uw = ux1 - ux0, uh = uy1 - uy0;
    if (uw <= 0 || uh <= 0 || uw > INT32_MAX / 8 || uh > INT32_MAX / 8 || uw * uh > INT32_MAX / 8)
        return false;
    ScopedPixelBuffer result;
    if (!AllocBgra16Buffer(result, static_cast<int>(uw), static_cast<int>(uh)))
        return false;
    for (int64_t y = 0; y < uh; ++y) {
        Bgra16Pixel* row = Bgra16Row(result, static_cast<int>(y));
        const int64_t dy = uy0 + y;
        for (int64_t x = 0; x < uw; ++x) {
            const int64_t dx = ux0 + x;
            if (dx >= 0 && dy >= 0 && dx < canvas->width && dy < canvas->height) {
                row[x] = Bgra16Row(canvas, static_cast<int>(dy))[dx];
            } else if (dx >= lx && dy >= ly && dx < lx + lw && dy < ly + lh) {
                // Off the canvas the layer keeps what it had: the canvas never saw those pixels.
                row[x] = Bgra16Row(&layer->pixels, static_cast<int>(dy - ly))[dx - lx];
            } else {
                row[x] = Bgra16Pixel{0, 0, 0, 0};
            }
        }
    }
    std::swap(layer->pixels, *result.get());
    layer->x = static_cast<int32_t>(ux0);
    layer->y = static_cast<int32_t>(uy0);
    return true;
}
