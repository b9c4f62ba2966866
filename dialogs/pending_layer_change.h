// A one-shot change of a layer's pixels, and with it perhaps the document's size, selection and
// stored masks, held until its undo step has been recorded. A step that cannot be recorded (a full
// disk) must not leave the change behind without a way back: Revert puts everything back exactly.
// The replaced pixels, selection and masks are kept aside, not copied.
//
// Threads: UI thread; Make and Revert hold the document lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/document.h"
#include "core/pixel_buffer.h"

class PendingLayerChange {
public:
    // Moves pixels into the layer (pixels is left empty) and keeps the layer's old ones.
    // resizeDocument: the document takes the new pixels' size. dropMasks: the selection and the
    // stored masks go. The document is marked changed.
    void Make(COVDoc* doc, COVLayer* layer, PixelBuffer* pixels, bool resizeDocument, bool dropMasks);
    // Puts the layer, size, selection, masks and changed flag back as they were before Make. Nothing
    // without a Make.
    void Revert();

private:
    COVDoc* doc_ = nullptr;
    COVLayer* layer_ = nullptr;
    ScopedPixelBuffer pixels_;
    ScopedPixelBuffer selection_;
    std::vector<std::unique_ptr<DocMask>> masks_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t dirty_ = 0;
};
