// CImageSize on a whole document: every layer, the selection and the stored masks. The document is
// either fully resized (a stored mask that fails keeps its size) or put back as it was.
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

#include "algorithms/resample/image_size.h"
#include "core/document.h"
#include "core/resample8.h"

namespace {

constexpr int kLayerProgressEnd = 80;
constexpr int kMaskProgress = 90;

int32_t Scale(int32_t value, double factor)
{
    return static_cast<int32_t>(std::trunc(value * factor + 0.5));
}

// A layer or mask never shrinks below one pixel: a tiny layer in a strongly reduced document keeps
// a pixel rather than failing the whole resize.
int32_t ScaleSide(int32_t value, double factor)
{
    return std::max(1, Scale(value, factor));
}

// Resizes the plane; its old pixels go to `before` (kept for a restore) instead of being freed.
bool ReplacePlane8(PixelBuffer* plane, int width, int height, PixelBuffer* before)
{
    ScopedPixelBuffer resized;
    if (!ResizePlane8(plane, resized, width, height))
        return false;
    std::swap(*plane, *resized.get());
    std::swap(*before, *resized.get());
    return true;
}

// What a failed resize puts back: every layer's pixels, mask and place, and the selection. The
// buffers are the ones the document had (moved aside, not copied), so keeping them costs no copy of
// the document and no memory beyond the pixels the resize replaces.
class DocumentBefore {
public:
    explicit DocumentBefore(COVDoc* doc) : doc_(doc), width_(doc->width), height_(doc->height)
    {
        count_ = doc->LayerCount();
        layers_ = std::make_unique<Layer[]>(static_cast<size_t>(count_));
        for (int i = 0; i < count_; ++i) {
            layers_[static_cast<size_t>(i)].x = doc->GetLayer(i)->x;
            layers_[static_cast<size_t>(i)].y = doc->GetLayer(i)->y;
        }
    }
    PixelBuffer* Pixels(int i) { return layers_[static_cast<size_t>(i)].pixels; }
    PixelBuffer* Mask(int i) { return layers_[static_cast<size_t>(i)].mask; }
    PixelBuffer* Selection() { return selection_; }

    void Restore()
    {
        for (int i = 0; i < doc_->LayerCount() && i < count_; ++i) {
            COVLayer* layer = doc_->GetLayer(i);
            Layer& before = layers_[static_cast<size_t>(i)];
            std::lock_guard<std::recursive_mutex> guard(layer->lock);
            if (before.pixels->data)
                std::swap(layer->pixels, *before.pixels.get());
            if (before.mask->data)
                std::swap(layer->mask, *before.mask.get());
            layer->x = before.x;
            layer->y = before.y;
        }
        if (selection_->data)
            std::swap(doc_->selection, *selection_.get());
        doc_->width = width_;
        doc_->height = height_;
    }

private:
    struct Layer {
        ScopedPixelBuffer pixels, mask;
        int32_t x = 0, y = 0;
    };
    COVDoc* doc_;
    int32_t width_, height_;
    int count_ = 0;
    std::unique_ptr<Layer[]> layers_;
    ScopedPixelBuffer selection_;
};

}  // namespace

int CImageSize::RunOnDocument()
{
    COVDoc* doc = block.document;
    int width = block.width;
    int height = block.height;
    // The exact double size always doubles; the document follows it so that its size and its base
    // layer agree whatever size was asked for.
    if (block.kernel == kResampleExactDouble) {
        width = 2 * doc->width;
        height = 2 * doc->height;
    }
    if (width < 1 || height < 1 || width > kMaxResampleSide || height > kMaxResampleSide)
        return 0;
    if (block.kernel < kResampleNearest || block.kernel > kResampleExactDouble)
        return 0;
    if (doc->width == width && doc->height == height)
        return 1;
    if (doc->width < 1 || doc->height < 1 || doc->LayerCount() == 0)
        return 0;

    std::unique_ptr<DocumentBefore> before;
    try {
        before = std::make_unique<DocumentBefore>(doc);
    } catch (...) {
        return 0;
    }

    const double sx = static_cast<double>(width) / doc->width;
    const double sy = static_cast<double>(height) / doc->height;
    const int count = doc->LayerCount();
    const int q = kLayerProgressEnd / count;
    bool complete = true;
    for (int i = 0; i < count && complete; ++i) {
        COVLayer* layer = doc->GetLayer(i);
        kernelLow = i * q;
        kernelHigh = (i + 1) * q;
        if (!layer->pixels.data) {
            if (i > 0) {
                layer->x = Scale(layer->x, sx);
                layer->y = Scale(layer->y, sy);
            }
            continue;
        }
        const int w = i == 0 ? width : ScaleSide(layer->pixels.width, sx);
        const int h = i == 0 ? height : ScaleSide(layer->pixels.height, sy);
        ScopedPixelBuffer resized;
        const std::shared_ptr<ResultRowsObserver> observer = count == 1 ? rowsObserver : nullptr;
        layerObserver_ = observer.get();
        const bool made = Resample(&layer->pixels, resized, w, h);
        layerObserver_ = nullptr;
        // A cancelled kernel leaves rows unwritten; such a result never reaches the layer.
        if (!made || !resized->data || PollCancel()) {
            complete = false;
            break;
        }
        if (layer->mask.data && !ReplacePlane8(&layer->mask, resized->width, resized->height, before->Mask(i))) {
            complete = false;
            break;
        }
        if (i > 0) {
            layer->x = Scale(layer->x, sx);
            layer->y = Scale(layer->y, sy);
        }
        std::lock_guard<std::recursive_mutex> guard(layer->lock);
        std::swap(layer->pixels, *resized.get());
        std::swap(*before->Pixels(i), *resized.get());
    }
    const int32_t oldWidth = doc->width;
    const int32_t oldHeight = doc->height;
    doc->width = width;
    doc->height = height;
    if (!complete) {
        before->Restore();
        return 0;
    }

    SetProgress(kLayerProgressEnd);
    if (doc->selection.data && !ReplacePlane8(&doc->selection, width, height, before->Selection())) {
        before->Restore();
        return 0;
    }

    SetProgress(kMaskProgress);
    for (auto& mask : doc->masks) {
        ScopedPixelBuffer old;
        if (mask->mask.data &&
            !ReplacePlane8(&mask->mask, ScaleSide(mask->mask.width, sx), ScaleSide(mask->mask.height, sy), old))
            break;
        mask->x = Scale(mask->x, sx);
        mask->y = Scale(mask->y, sy);
        if (mask->canvasWidth == oldWidth && mask->canvasHeight == oldHeight) {
            mask->canvasWidth = width;
            mask->canvasHeight = height;
        }
    }
    doc->dirty = 1;
    return 1;
}
