#include "dialogs/pending_layer_change.h"

#include <mutex>
#include <utility>

void PendingLayerChange::Make(COVDoc* doc, COVLayer* layer, PixelBuffer* pixels, bool resizeDocument, bool dropMasks)
{
    std::lock_guard<std::recursive_mutex> guard(doc->lock);
    doc_ = doc;
    layer_ = layer;
    width_ = doc->width;
    height_ = doc->height;
    dirty_ = doc->dirty;
    std::swap(layer->pixels, *pixels);
    std::swap(*pixels_.get(), *pixels);
    if (resizeDocument) {
        doc->width = layer->pixels.width;
        doc->height = layer->pixels.height;
    }
    if (dropMasks) {
        std::swap(doc->selection, *selection_.get());
        masks_.swap(doc->masks);
    }
    doc->dirty = 1;
}

void PendingLayerChange::Revert()
{
    if (!doc_)
        return;
    std::lock_guard<std::recursive_mutex> guard(doc_->lock);
    std::swap(layer_->pixels, *pixels_.get());
    FreePixelBuffer(pixels_);
    doc_->width = width_;
    doc_->height = height_;
    if (selection_->data)
        std::swap(doc_->selection, *selection_.get());
    FreePixelBuffer(selection_);
    if (!masks_.empty())
        masks_.swap(doc_->masks);
    masks_.clear();
    doc_->dirty = dirty_;
    doc_ = nullptr;
    layer_ = nullptr;
}
