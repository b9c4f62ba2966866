// Moving a layer's pixels between its own rectangle and a canvas of the document's size, for the
// tools that edit a layer in canvas coordinates (brushes, mesh warp). CutMaskToLayer, the same for
// one-byte planes, lives with the edit view.
//
// Threads: UI thread; the layer's lock is held while its pixels and offset are replaced.
#pragma once

#include "core/pixel_buffer.h"

class COVDoc;
class COVLayer;

// A transparent Bgra16 canvas of the document's size with the layer's pixels at their place (what
// falls outside the canvas is left out). False when the document has no layers, the layer is not
// one of them, or memory runs out.
bool CopyLayerToCanvas(const COVDoc* doc, const COVLayer* layer, PixelBuffer* out);

// Gives the layer the union of its rectangle and the bounding box of the canvas's non-transparent
// pixels, filled from the canvas; where that rectangle leaves the canvas the layer keeps its own
// pixels (zero where it had none). False, the layer unchanged, when it has no pixels, the canvas is
// empty or memory runs out.
bool CopyCanvasToLayer(COVLayer* layer, const PixelBuffer* canvas);
