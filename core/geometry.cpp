#include "core/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/compositing.h"
#include "core/document.h"
#include "core/parallel_rows.h"

namespace {

constexpr int kRemapTile = 64;

// Pixel access shared by the Bgra16 and Plane8 routines.
template <typename Pixel>
Pixel* GeometryPixelsOf(const PixelBuffer* buffer)
{
    return reinterpret_cast<Pixel*>(buffer->data);
}

template <typename Pixel>
bool AllocLike(PixelBuffer* buffer, int width, int height)
{
    if constexpr (sizeof(Pixel) == 1)
        return AllocPlane8Buffer(buffer, width, height);
    else
        return AllocBgra16Buffer(buffer, width, height);
}

// Builds the result of map (new x, new y) -> old pixel index into a scratch buffer and swaps it in.
// A prepared scratch of the new size (taken over and emptied) spares the allocation, so that the
// call cannot fail.
template <typename Pixel, typename Map>
bool Remap(PixelBuffer* buffer, int newWidth, int newHeight, Map map, PixelBuffer* prepared = nullptr)
{
    if (!buffer || !buffer->data || buffer->width <= 0 || buffer->height <= 0)
        return false;
    PixelBuffer scratch;
    InitPixelBuffer(&scratch);
    if (prepared && prepared->data && prepared->width == newWidth && prepared->height == newHeight) {
        std::swap(scratch, *prepared);
    } else if (!AllocLike<Pixel>(&scratch, newWidth, newHeight)) {
        return false;
    }
    const Pixel* src = GeometryPixelsOf<Pixel>(buffer);
    Pixel* dst = GeometryPixelsOf<Pixel>(&scratch);
    const size_t oldWidth = static_cast<size_t>(buffer->width);
    // Square tiles: a quarter turn reads the source down its columns, which row by row would miss
    // the caches on every pixel. Bands of tile rows share the cores.
    const int64_t tileRows = (newHeight + kRemapTile - 1) / kRemapTile;
    ParallelRows(tileRows, 1, [&](int64_t firstTile, int64_t endTile) {
        const int yEnd = static_cast<int>(std::min<int64_t>(endTile * kRemapTile, newHeight));
        for (int y0 = static_cast<int>(firstTile * kRemapTile); y0 < yEnd; y0 += kRemapTile)
            for (int x0 = 0; x0 < newWidth; x0 += kRemapTile) {
                const int y1 = std::min(y0 + kRemapTile, newHeight);
                const int x1 = std::min(x0 + kRemapTile, newWidth);
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) {
                        int ox, oy;
                        map(x, y, &ox, &oy);
                        dst[static_cast<size_t>(y) * static_cast<size_t>(newWidth) + static_cast<size_t>(x)] =
                            src[static_cast<size_t>(oy) * oldWidth + static_cast<size_t>(ox)];
                    }
            }
    });
    std::swap(*buffer, scratch);
    FreePixelBuffer(&scratch);
    return true;
}

template <typename Pixel>
bool Rotate90CW(PixelBuffer* b, PixelBuffer* prepared = nullptr)
{
    const int h = b ? b->height : 0;
    return Remap<Pixel>(b, h, b ? b->width : 0, [h](int x, int y, int* ox, int* oy) {
        *ox = y;
        *oy = h - 1 - x;
    }, prepared);
}

template <typename Pixel>
bool Rotate90CCW(PixelBuffer* b, PixelBuffer* prepared = nullptr)
{
    const int w = b ? b->width : 0;
    return Remap<Pixel>(b, b ? b->height : 0, w, [w](int x, int y, int* ox, int* oy) {
        *ox = w - 1 - y;
        *oy = x;
    }, prepared);
}

template <typename Pixel>
bool Mirror(PixelBuffer* b, PixelBuffer* prepared = nullptr)
{
    const int w = b ? b->width : 0;
    return Remap<Pixel>(b, w, b ? b->height : 0, [w](int x, int y, int* ox, int* oy) {
        *ox = w - 1 - x;
        *oy = y;
    }, prepared);
}

template <typename Pixel>
bool Flip(PixelBuffer* b, PixelBuffer* prepared = nullptr)
{
    const int h = b ? b->height : 0;
    return Remap<Pixel>(b, b ? b->width : 0, h, [h](int x, int y, int* ox, int* oy) {
        *ox = x;
        *oy = h - 1 - y;
    }, prepared);
}

template <typename Pixel>
bool Crop(PixelBuffer* b, RectI32* rect)
{
    if (!b || !rect)
        return false;
    NormaliseRect(rect);
    if (rect->left < 0 || rect->top < 0 || rect->right >= b->width || rect->bottom >= b->height)
        return false;
    const int left = rect->left;
    const int top = rect->top;
    return Remap<Pixel>(b, rect->right - left + 1, rect->bottom - top + 1, [left, top](int x, int y, int* ox, int* oy) {
        *ox = x + left;
        *oy = y + top;
    });
}

int32_t SaturateInt32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

enum class Rigid { RotateCW, RotateCCW, Mirror, Flip };

// New offset of a w x h item at (x, y) in a W x H document.
void MoveRigid(Rigid kind, int64_t W, int64_t H, int64_t w, int64_t h, int32_t* x, int32_t* y)
{
    const int64_t ox = *x;
    const int64_t oy = *y;
    switch (kind) {
    case Rigid::RotateCW:
        *x = SaturateInt32(H - oy - h);
        *y = SaturateInt32(ox);
        break;
    case Rigid::RotateCCW:
        *x = SaturateInt32(oy);
        *y = SaturateInt32(W - ox - w);
        break;
    case Rigid::Mirror:
        *x = SaturateInt32(W - ox - w);
        break;
    case Rigid::Flip:
        *y = SaturateInt32(H - oy - h);
        break;
    }
}

template <typename Pixel>
bool ApplyRigid(Rigid kind, PixelBuffer* b, PixelBuffer* prepared)
{
    switch (kind) {
    case Rigid::RotateCW: return Rotate90CW<Pixel>(b, prepared);
    case Rigid::RotateCCW: return Rotate90CCW<Pixel>(b, prepared);
    case Rigid::Mirror: return Mirror<Pixel>(b, prepared);
    case Rigid::Flip: return Flip<Pixel>(b, prepared);
    }
    return false;
}

// Every buffer the document turns, with the scratch it is turned into.
struct RigidItem {
    PixelBuffer* buffer;
    bool plane;
    ScopedPixelBuffer scratch;
};

// All scratch buffers are made before the first pixel moves: a document that cannot be turned
// whole is left as it was.
bool TransformDocument(COVDoc* doc, Rigid kind)
{
    if (!doc)
        return false;
    const bool turns = kind == Rigid::RotateCW || kind == Rigid::RotateCCW;
    std::vector<std::unique_ptr<RigidItem>> items;
    auto add = [&](PixelBuffer* buffer, bool plane) {
        if (!buffer->data || buffer->width <= 0 || buffer->height <= 0)
            return false;  // a layer without pixels cannot be turned
        auto item = std::make_unique<RigidItem>();
        item->buffer = buffer;
        item->plane = plane;
        const int w = turns ? buffer->height : buffer->width;
        const int h = turns ? buffer->width : buffer->height;
        if (!(plane ? AllocPlane8Buffer(item->scratch, w, h) : AllocBgra16Buffer(item->scratch, w, h)))
            return false;
        items.push_back(std::move(item));
        return true;
    };
    for (auto& layer : doc->layers)
        if (!add(&layer->pixels, false))
            return false;
    if (doc->selection.data && !add(&doc->selection, true))
        return false;
    for (auto& mask : doc->masks)
        if (mask->mask.data && !add(&mask->mask, true))
            return false;
    for (auto& item : items) {
        const bool done = item->plane ? ApplyRigid<uint8_t>(kind, item->buffer, item->scratch)
                                      : ApplyRigid<Bgra16Pixel>(kind, item->buffer, item->scratch);
        if (!done)
            return false;
    }
    const int64_t W = doc->width;
    const int64_t H = doc->height;
    for (size_t i = 1; i < doc->layers.size(); ++i) {
        COVLayer& layer = *doc->layers[i];
        const int64_t w = turns ? layer.pixels.height : layer.pixels.width;
        const int64_t h = turns ? layer.pixels.width : layer.pixels.height;
        MoveRigid(kind, W, H, w, h, &layer.x, &layer.y);
    }
    for (auto& mask : doc->masks) {
        if (!mask->mask.data)
            continue;
        const int64_t w = turns ? mask->mask.height : mask->mask.width;
        const int64_t h = turns ? mask->mask.width : mask->mask.height;
        MoveRigid(kind, W, H, w, h, &mask->x, &mask->y);
    }
    if (kind == Rigid::RotateCW || kind == Rigid::RotateCCW)
        std::swap(doc->width, doc->height);
    return true;
}

bool PlaneHasContent(const PixelBuffer* plane)
{
    if (!plane->data)
        return false;
    const size_t count = static_cast<size_t>(plane->width) * static_cast<size_t>(plane->height);
    return std::any_of(plane->data, plane->data + count, [](uint8_t v) { return v != 0; });
}

// Intersection of an item at (x, y) of w x h with rect, in the item's own pixels (inclusive).
// False when it is empty or a single column or row.
bool CropItem(const RectI32& rect, int64_t x, int64_t y, int64_t w, int64_t h, RectI32* own)
{
    const int64_t left = std::max<int64_t>(rect.left, x);
    const int64_t top = std::max<int64_t>(rect.top, y);
    const int64_t right = std::min<int64_t>(rect.right, x + w - 1);
    const int64_t bottom = std::min<int64_t>(rect.bottom, y + h - 1);
    if (!(left < right && top < bottom))
        return false;
    *own = RectI32{static_cast<int32_t>(left - x), static_cast<int32_t>(top - y), static_cast<int32_t>(right - x),
                   static_cast<int32_t>(bottom - y)};
    return true;
}

}  // namespace

bool RotateImage90CW(PixelBuffer* image) { return Rotate90CW<Bgra16Pixel>(image); }
bool RotateImage90CCW(PixelBuffer* image) { return Rotate90CCW<Bgra16Pixel>(image); }
bool MirrorImage(PixelBuffer* image) { return Mirror<Bgra16Pixel>(image); }
bool FlipImage(PixelBuffer* image) { return Flip<Bgra16Pixel>(image); }
bool RotateMask90CW(PixelBuffer* plane) { return Rotate90CW<uint8_t>(plane); }
bool RotateMask90CCW(PixelBuffer* plane) { return Rotate90CCW<uint8_t>(plane); }
bool MirrorMask(PixelBuffer* plane) { return Mirror<uint8_t>(plane); }
bool FlipMask(PixelBuffer* plane) { return Flip<uint8_t>(plane); }
bool CropImage(PixelBuffer* image, RectI32* rect) { return Crop<Bgra16Pixel>(image, rect); }
bool CropMask(PixelBuffer* plane, RectI32* rect) { return Crop<uint8_t>(plane, rect); }

bool RotateDocument90CW(COVDoc* doc) { return TransformDocument(doc, Rigid::RotateCW); }
bool RotateDocument90CCW(COVDoc* doc) { return TransformDocument(doc, Rigid::RotateCCW); }
bool MirrorDocument(COVDoc* doc) { return TransformDocument(doc, Rigid::Mirror); }
bool FlipDocument(COVDoc* doc) { return TransformDocument(doc, Rigid::Flip); }

bool CropDocument(COVDoc* doc, RectI32* rect)
{
    if (!doc || !rect)
        return false;
    NormaliseRect(rect);
    if (*rect == RectI32{0, 0, doc->width - 1, doc->height - 1})
        return true;
    // A rectangle outside the document or thinner than 2 pixels would leave the base layer out of
    // step with the document's size; it is refused before anything changes.
    if (rect->left < 0 || rect->top < 0 || rect->right >= doc->width || rect->bottom >= doc->height ||
        rect->right - rect->left < 1 || rect->bottom - rect->top < 1)
        return false;

    for (size_t i = 0; i < doc->layers.size();) {
        COVLayer& layer = *doc->layers[i];
        RectI32 own;
        if (layer.pixels.data &&
            CropItem(*rect, layer.x, layer.y, layer.pixels.width, layer.pixels.height, &own)) {
            if (!CropImage(&layer.pixels, &own))
                return false;
            layer.x = static_cast<int32_t>(std::max<int64_t>(0, int64_t{layer.x} - rect->left));
            layer.y = static_cast<int32_t>(std::max<int64_t>(0, int64_t{layer.y} - rect->top));
            ++i;
        } else {
            doc->layers.erase(doc->layers.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (doc->layers.empty())
        return false;
    if (doc->currentLayer >= doc->LayerCount())
        doc->currentLayer = doc->LayerCount() - 1;

    if (doc->selection.data) {
        RectI32 own = *rect;
        if (!CropMask(&doc->selection, &own))
            return false;
        if (!PlaneHasContent(&doc->selection))
            FreePixelBuffer(&doc->selection);
    }
    for (size_t i = 0; i < doc->masks.size();) {
        DocMask& mask = *doc->masks[i];
        RectI32 own;
        if (mask.mask.data && CropItem(*rect, mask.x, mask.y, mask.mask.width, mask.mask.height, &own)) {
            if (!CropMask(&mask.mask, &own))
                return false;
            mask.x = static_cast<int32_t>(std::max<int64_t>(0, int64_t{mask.x} - rect->left));
            mask.y = static_cast<int32_t>(std::max<int64_t>(0, int64_t{mask.y} - rect->top));
            ++i;
        } else {
            doc->masks.erase(doc->masks.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    doc->width = rect->right - rect->left + 1;
    doc->height = rect->bottom - rect->top + 1;
    return true;
}

void QuadMapping::SetQuad(const QuadPoint c[4])
{
    std::copy(c, c + 4, corners);
    // (1-s)(1-t) p0 + s(1-t) p1 + (1-s) t p2 + s t p3 = p0 + s (p1-p0) + t (p2-p0) + s t (p0-p1-p2+p3)
    ax = c[0].x;
    bx = static_cast<double>(c[1].x) - c[0].x;
    cx = static_cast<double>(c[2].x) - c[0].x;
    dx = static_cast<double>(c[0].x) - c[1].x - c[2].x + c[3].x;
    ay = c[0].y;
    by = static_cast<double>(c[1].y) - c[0].y;
    cy = static_cast<double>(c[2].y) - c[0].y;
    dy = static_cast<double>(c[0].y) - c[1].y - c[2].y + c[3].y;
}

void QuadMapping::ComputeSize(const QuadPoint c[4])
{
    auto distance = [](QuadPoint p, QuadPoint q) {
        return std::hypot(static_cast<double>(p.x) - q.x, static_cast<double>(p.y) - q.y);
    };
    const double w = (distance(c[2], c[3]) + distance(c[0], c[1])) / 2 + 0.5;
    const double h = (distance(c[1], c[3]) + distance(c[0], c[2])) / 2 + 0.5;
    outputWidth = static_cast<int32_t>(std::min(w, static_cast<double>(INT32_MAX)));
    outputHeight = static_cast<int32_t>(std::min(h, static_cast<double>(INT32_MAX)));
}

void QuadMapping::MapPoint(double s, double t, double* x, double* y) const
{
    *x = ax + bx * s + cx * t + dx * s * t;
    *y = ay + by * s + cy * t + dy * s * t;
}

bool QuadMapping::WarpImage(PixelBuffer* image) const
{
    if (!image || !image->data || outputWidth <= 0 || outputHeight <= 0)
        return false;
    const int W = image->width;
    const int H = image->height;
    ScopedPixelBuffer out;
    if (!AllocBgra16Buffer(out, outputWidth, outputHeight))
        return false;
    for (int i = 0; i < outputHeight; ++i) {
        Bgra16Pixel* row = Bgra16Row(out, i);
        for (int j = 0; j < outputWidth; ++j) {
            double x, y;
            MapPoint(static_cast<double>(j) / outputWidth, static_cast<double>(i) / outputHeight, &x, &y);
            // Corners may lie outside the layer: positions are held inside it, and a layer one
            // pixel wide or high uses its single column or row for both neighbours.
            x = std::clamp(x, 0.0, static_cast<double>(W - 1));
            y = std::clamp(y, 0.0, static_cast<double>(H - 1));
            const int fx = static_cast<int>(x);
            const int fy = static_cast<int>(y);
            const int left = std::max(0, std::min(fx, W - 2));
            const int top = std::max(0, std::min(fy, H - 2));
            const int right = std::min(left + 1, W - 1);
            const int bottom = std::min(top + 1, H - 1);
            const int a = std::clamp(static_cast<int>((1 - x + fx) * 256), 0, 256);
            const int b = std::clamp(static_cast<int>((1 - y + fy) * 256), 0, 256);
            const Bgra16Pixel& p00 = Bgra16Row(image, top)[left];
            const Bgra16Pixel& p01 = Bgra16Row(image, top)[right];
            const Bgra16Pixel& p10 = Bgra16Row(image, bottom)[left];
            const Bgra16Pixel& p11 = Bgra16Row(image, bottom)[right];
            auto mix = [a, b](int c00, int c01, int c10, int c11) {
                const int upper = (a * c00 + (256 - a) * c01) >> 8;
                const int lower = (a * c10 + (256 - a) * c11) >> 8;
                return static_cast<uint16_t>((b * upper + (256 - b) * lower) >> 8);
            };
            row[j] = Bgra16Pixel{mix(p00.b, p01.b, p10.b, p11.b), mix(p00.g, p01.g, p10.g, p11.g),
                                 mix(p00.r, p01.r, p10.r, p11.r), 65535};
        }
    }
    return CopyBgra16Buffer(image, out);
}

bool FreeCropDocument(QuadMapping* quad, COVDoc* doc, const QuadPoint corners[4])
{
    if (!quad || !doc || !corners)
        return false;
    quad->SetQuad(corners);
    quad->ComputeSize(corners);
    if (quad->outputWidth < 5 || quad->outputHeight < 5)
        return false;
    COVLayer* layer = doc->GetCurrentLayer();
    if (!layer || !quad->WarpImage(&layer->pixels))
        return false;
    doc->width = layer->pixels.width;
    doc->height = layer->pixels.height;
    FreePixelBuffer(&doc->selection);
    doc->masks.clear();
    doc->dirty = 1;
    return true;
}

bool ResizeCanvas(COVDoc* doc, int newWidth, int newHeight, int dx, int dy, uint64_t fill)
{
    if (!doc || newWidth <= 0 || newHeight <= 0 || doc->layers.empty() || !doc->layers[0]->pixels.data)
        return false;
    if (newWidth == doc->width && newHeight == doc->height)
        return true;
    COVLayer& base = *doc->layers[0];
    const Bgra16Pixel fillPixel = PixelFromU64(fill);
    ScopedPixelBuffer image;
    if (!AllocBgra16Buffer(image, newWidth, newHeight))
        return false;
    const int64_t oldW = base.pixels.width;
    const int64_t oldH = base.pixels.height;
    for (int i = 0; i < newHeight; ++i) {
        Bgra16Pixel* row = Bgra16Row(image, i);
        const int64_t sy = int64_t{i} - dy;
        for (int j = 0; j < newWidth; ++j) {
            const int64_t sx = int64_t{j} - dx;
            row[j] = (sx >= 0 && sy >= 0 && sx < oldW && sy < oldH)
                         ? Bgra16Row(&base.pixels, static_cast<int>(sy))[sx]
                         : fillPixel;
        }
    }
    ScopedPixelBuffer newSelection;
    if (doc->selection.data) {
        if (!AllocPlane8Buffer(newSelection, newWidth, newHeight))
            return false;
        const int64_t selW = doc->selection.width;
        const int64_t selH = doc->selection.height;
        for (int i = 0; i < newHeight; ++i) {
            uint8_t* row = newSelection->data + static_cast<size_t>(i) * static_cast<size_t>(newWidth);
            const int64_t sy = int64_t{i} - dy;
            for (int j = 0; j < newWidth; ++j) {
                const int64_t sx = int64_t{j} - dx;
                row[j] = (sx >= 0 && sy >= 0 && sx < selW && sy < selH)
                             ? doc->selection.data[static_cast<size_t>(sy * selW + sx)]
                             : 0;
            }
        }
    }
    std::swap(base.pixels, *image.get());
    for (size_t i = 1; i < doc->layers.size(); ++i) {
        doc->layers[i]->x = SaturateInt32(int64_t{doc->layers[i]->x} + dx);
        doc->layers[i]->y = SaturateInt32(int64_t{doc->layers[i]->y} + dy);
    }
    for (auto& mask : doc->masks) {
        mask->x = SaturateInt32(int64_t{mask->x} + dx);
        mask->y = SaturateInt32(int64_t{mask->y} + dy);
    }
    if (doc->selection.data)
        std::swap(doc->selection, *newSelection.get());
    doc->width = newWidth;
    doc->height = newHeight;
    doc->dirty = 1;
    return true;
}
