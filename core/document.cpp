#include "core/document.h"

#include <algorithm>
#include <cstring>

#include "core/compositing.h"
#include "core/name_shortening.h"
#include "core/text_layer.h"

std::atomic<uint32_t> LayerCounter{0};

COVLayer::COVLayer() : id(LayerCounter.fetch_add(1))
{
    InitPixelBuffer(&mask);
    InitPixelBuffer(&pixels);
}

COVLayer::~COVLayer()
{
    FreeImages();
}

void COVLayer::FreeImages()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(&mask);
    FreePixelBuffer(&pixels);
}

bool COVLayer::CopyFrom(const COVLayer* other)
{
    if (!other || !CopyBgra16Buffer(&pixels, &other->pixels))
        return false;
    positioned = other->positioned;
    visible = other->visible;
    if (other->mask.data) {
        if (!AllocPlane8Buffer(&mask, other->mask.width, other->mask.height))
            return false;
        std::memcpy(mask.data, other->mask.data, static_cast<size_t>(mask.byteCount));
    }
    opacity = other->opacity;
    blendMode = other->blendMode;
    x = other->x;
    y = other->y;
    std::memcpy(name, other->name, sizeof name);
    name[kLayerNameLength - 1] = 0;
    return true;
}

LayerBox FindContentBox(const PixelBuffer* image)
{
    LayerBox box{image->width, image->height, 0, 0};
    if (!image->data)
        return box;
    for (int y = 0; y < image->height; ++y) {
        const Bgra16Pixel* row = Bgra16Row(image, y);
        int first = -1;
        int last = -1;
        for (int x = 0; x < image->width; ++x)
            if (row[x].a != 0) {
                if (first < 0)
                    first = x;
                last = x;
            }
        if (first < 0)
            continue;
        box.left = std::min(box.left, first);
        box.right = std::max(box.right, last + 1);
        box.top = std::min(box.top, y);
        box.bottom = y + 1;
    }
    return box;
}

bool COVLayer::TrimToContent()
{
    if (positioned == 0)
        return true;
    if (!pixels.data)
        return false;
    LayerBox box = FindContentBox(&pixels);
    if (box.right <= box.left || box.bottom <= box.top)
        box = {0, 0, pixels.width, pixels.height};
    const int w = box.right - box.left;
    const int h = box.bottom - box.top;
    if (w == pixels.width && h == pixels.height)
        return true;
    ScopedPixelBuffer trimmed;
    if (!AllocBgra16Buffer(trimmed, w, h))
        return false;
    for (int row = 0; row < h; ++row)
        std::memcpy(Bgra16Row(trimmed, row), Bgra16Row(&pixels, box.top + row) + box.left,
                    static_cast<size_t>(w) * sizeof(Bgra16Pixel));
    if (!CopyBgra16Buffer(&pixels, trimmed))
        return false;
    x += box.left;
    y += box.top;
    return true;
}

DocMask::DocMask()
{
    InitPixelBuffer(&mask);
    InitPixelBuffer(&preview);
}

DocMask::~DocMask()
{
    FreePixelBuffer(&preview);
    FreePixelBuffer(&mask);
}

void DeleteDocMask(DocMask* mask)
{
    delete mask;
}

std::unique_ptr<COVLayer> MakeLayerOfType(uint32_t typeFlags)
{
    if (typeFlags == 0)
        return std::make_unique<COVLayer>();
    if (typeFlags == kLayerIsText)
        return std::make_unique<CTextLayer>();
    return nullptr;
}

COVDoc::COVDoc()
{
    InitPixelBuffer(&selection);
}

COVDoc::~COVDoc()
{
    Clear();
}

void COVDoc::Clear()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    layers.clear();
    masks.clear();
    FreePixelBuffer(&selection);
    dirty = 0;
}

void COVDoc::ClearLayers()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    layers.clear();
    dirty = 0;
}

COVLayer* COVDoc::GetLayer(int index) const
{
    if (index < 0 || index >= LayerCount())
        return nullptr;
    return layers[static_cast<size_t>(index)].get();
}

COVLayer* COVDoc::GetCurrentLayer() const
{
    if (layers.empty())
        return nullptr;
    return GetLayer(std::clamp(currentLayer, 0, LayerCount() - 1));
}

void COVDoc::SetCurrentLayer(int index)
{
    const int clamped = layers.empty() ? -1 : std::clamp(index, 0, LayerCount() - 1);
    if (clamped != currentLayer) {
        currentLayer = clamped;
        dirty = 1;
    }
}

int COVDoc::FindLayerByImage(const PixelBuffer* buffer) const
{
    for (size_t i = 0; i < layers.size(); ++i)
        if (&layers[i]->pixels == buffer)
            return static_cast<int>(i);
    return -1;
}

bool COVDoc::AddLayer(const PixelBuffer* image, const char16_t* layerName, int index)
{
    ScopedPixelBuffer copy;
    if (!CopyBgra16Buffer(copy, image))
        return false;
    return AddLayerTaking(copy, layerName, index);
}

bool COVDoc::AddLayerTaking(PixelBuffer* image, const char16_t* layerName, int index)
{
    if (!image || !image->data)
        return false;
    auto layer = std::make_unique<COVLayer>();
    std::swap(layer->pixels, *image);
    image = &layer->pixels;
    CopyTextTruncated(layer->name, kLayerNameLength, layerName);
    if (layers.empty()) {
        layer->positioned = 0;
        layer->x = 0;
        layer->y = 0;
        width = image->width;
        height = image->height;
        path[0] = 0;
        layers.push_back(std::move(layer));
        currentLayer = 0;
        return true;
    }
    layer->positioned = 1;
    layer->x = (width - image->width) / 2;
    layer->y = (height - image->height) / 2;
    layer->visible = 1;
    if (index == -1) {
        layers.push_back(std::move(layer));
        currentLayer = LayerCount() - 1;
    } else {
        const int at = std::clamp(index, 0, LayerCount());
        layers.insert(layers.begin() + at, std::move(layer));
        SetCurrentLayer(index);
    }
    dirty = 1;
    return true;
}

void COVDoc::DeleteLayer(int index)
{
    if (index < 0 || index >= LayerCount())
        return;
    layers[static_cast<size_t>(index)]->FreeImages();
    layers.erase(layers.begin() + index);
    if (index < currentLayer)
        --currentLayer;
    else if (index == currentLayer)
        SetCurrentLayer(index);
    dirty = 1;
}

bool COVDoc::CopyFrom(COVDoc* dst, const COVDoc* src)
{
    if (!dst || !src || dst == src)
        return dst == src && dst;
    dst->Clear();
    dst->width = src->width;
    dst->height = src->height;
    if (src->selection.data) {
        if (!AllocPlane8Buffer(&dst->selection, src->selection.width, src->selection.height))
            return false;
        std::memcpy(dst->selection.data, src->selection.data, static_cast<size_t>(src->selection.byteCount));
    }
    for (const auto& from : src->masks) {
        auto copy = std::make_unique<DocMask>();
        if (from->mask.data) {
            if (!AllocPlane8Buffer(&copy->mask, from->mask.width, from->mask.height))
                return false;
            std::memcpy(copy->mask.data, from->mask.data, static_cast<size_t>(from->mask.byteCount));
        }
        copy->x = from->x;
        copy->y = from->y;
        std::memcpy(copy->name, from->name, sizeof copy->name);
        copy->canvasWidth = from->canvasWidth;
        copy->canvasHeight = from->canvasHeight;
        if (from->preview.data && !CopyBgra8Buffer(&copy->preview, &from->preview))
            return false;
        dst->masks.push_back(std::move(copy));
    }
    for (const auto& from : src->layers) {
        auto layer = MakeLayerOfType(from->typeFlags);
        if (!layer || !layer->CopyFrom(from.get()))
            return false;
        dst->layers.push_back(std::move(layer));
    }
    dst->currentLayer = src->currentLayer;
    CopyTextTruncated(dst->path, kDocPathLength, src->path);
    dst->pathIsProposal = src->pathIsProposal;
    return true;
}

namespace {

// Merge of upper pixel u over lower pixel l with the upper layer's mode and both opacities.
Bgra16Pixel MergePixel(Bgra16Pixel u, Bgra16Pixel l, const COVLayer& upper, const COVLayer& lower)
{
    if (upper.blendMode >= 1 && upper.blendMode <= 10) {
        Bgra16Pixel blended{0, 0, 0, 0};
        BlendPixels(l, u, &blended, upper.blendMode - 1);
        u.b = blended.b;
        u.g = blended.g;
        u.r = blended.r;
    }
    const int64_t a = static_cast<int64_t>(upper.opacity) * u.a / 255;
    if (a < 1)
        return l;
    const int64_t b = static_cast<int64_t>(lower.opacity) * l.a / 255;
    const int64_t alpha = (a * 65535 + b * (65535 - a)) / 65535;
    const int64_t w = a * 65535 / alpha;
    auto mix = [w](uint16_t top, uint16_t bottom) {
        return static_cast<uint16_t>((top * w + bottom * (65535 - w) + 32767) / 65535);
    };
    return Bgra16Pixel{mix(u.b, l.b), mix(u.g, l.g), mix(u.r, l.r), static_cast<uint16_t>(alpha)};
}

// An upper pixel where the lower layer has none: its opacity is baked into its alpha, as the merge
// of both does, since the merged layer carries the lower layer's opacity and not the upper one's.
Bgra16Pixel UpperAlone(Bgra16Pixel u, const COVLayer& upper)
{
    const int64_t a = static_cast<int64_t>(upper.opacity) * u.a / 255;
    if (a < 1)
        return Bgra16Pixel{0, 0, 0, 0};
    u.a = static_cast<uint16_t>(a);
    return u;
}

// The pixel of layer at document position (dx, dy), or null outside it.
const Bgra16Pixel* PixelAt(const COVLayer& layer, int64_t dx, int64_t dy)
{
    const int64_t lx = dx - layer.x;
    const int64_t ly = dy - layer.y;
    if (lx < 0 || ly < 0 || lx >= layer.pixels.width || ly >= layer.pixels.height)
        return nullptr;
    return Bgra16Row(&layer.pixels, static_cast<int>(ly)) + lx;
}

}  // namespace

bool COVDoc::MergeLayerDown(COVDoc* doc, int index)
{
    if (!doc || index <= 0 || index >= doc->LayerCount())
        return true;
    const COVLayer& upper = *doc->layers[static_cast<size_t>(index)];
    const COVLayer& lower = *doc->layers[static_cast<size_t>(index) - 1];
    const bool lowerIsBase = index == 1;

    int64_t left, top, right, bottom;
    const LayerBox ub = FindContentBox(&upper.pixels);
    const LayerBox lb = lowerIsBase ? LayerBox{0, 0, lower.pixels.width, lower.pixels.height}
                                    : FindContentBox(&lower.pixels);
    const bool bothEmpty = ub.right <= ub.left && lb.right <= lb.left;
    if (lowerIsBase || bothEmpty) {
        // Two transparent layers merge into a transparent layer the size of the lower one.
        left = lower.x;
        top = lower.y;
        right = static_cast<int64_t>(lower.x) + lower.pixels.width;
        bottom = static_cast<int64_t>(lower.y) + lower.pixels.height;
    } else {
        left = std::min<int64_t>(int64_t{ub.left} + upper.x, int64_t{lb.left} + lower.x);
        top = std::min<int64_t>(int64_t{ub.top} + upper.y, int64_t{lb.top} + lower.y);
        right = std::max<int64_t>(int64_t{ub.right} + upper.x, int64_t{lb.right} + lower.x);
        bottom = std::max<int64_t>(int64_t{ub.bottom} + upper.y, int64_t{lb.bottom} + lower.y);
    }
    if (right <= left || bottom <= top || left < INT32_MIN || top < INT32_MIN || right - left > INT32_MAX ||
        bottom - top > INT32_MAX)
        return false;

    auto merged = MakeLayerOfType(0);
    merged->positioned = lower.positioned;
    merged->visible = lower.visible;
    if (lower.mask.data) {
        if (!AllocPlane8Buffer(&merged->mask, lower.mask.width, lower.mask.height))
            return false;
        std::memcpy(merged->mask.data, lower.mask.data, static_cast<size_t>(lower.mask.byteCount));
    }
    merged->opacity = lower.opacity;
    merged->blendMode = lower.blendMode;
    merged->x = static_cast<int32_t>(left);
    merged->y = static_cast<int32_t>(top);
    std::memcpy(merged->name, lower.name, sizeof merged->name);
    const int w = static_cast<int>(right - left);
    const int h = static_cast<int>(bottom - top);
    if (!AllocBgra16Buffer(&merged->pixels, w, h))
        return false;
    for (int i = 0; i < h; ++i) {
        Bgra16Pixel* out = Bgra16Row(&merged->pixels, i);
        for (int j = 0; j < w; ++j) {
            const Bgra16Pixel* u = PixelAt(upper, left + j, top + i);
            const Bgra16Pixel* l = PixelAt(lower, left + j, top + i);
            if (u && l)
                out[j] = MergePixel(*u, *l, upper, lower);
            else if (u)
                out[j] = UpperAlone(*u, upper);
            else if (l)
                out[j] = *l;
            else
                out[j] = Bgra16Pixel{0, 0, 0, 0};
        }
    }
    merged->id = lower.id;
    {
        std::lock_guard<std::recursive_mutex> guard(doc->lock);
        const auto at = doc->layers.begin() + (index - 1);
        (*at)->FreeImages();
        (*(at + 1))->FreeImages();
        *at = std::move(merged);
        doc->layers.erase(at + 1);
    }
    doc->SetCurrentLayer(index - 1);
    return true;
}
