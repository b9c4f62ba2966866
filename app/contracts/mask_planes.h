// Planes of the document's masks and selection as the tools and dialogs use them: a stored mask
// pasted into a document-sized plane, and the part of a document-sized plane under a layer.
//
// Threads: plain functions on the caller's buffers; the caller holds the document's lock.
#pragma once

#include "core/pixel_buffer.h"

class COVLayer;

// Pastes a mask plane with its top-left at (x, y) into plane, clipped on every side. Pixels of
// plane outside the mask are left as they are.
void DocMaskToPlane(const PixelBuffer* mask, int x, int y, PixelBuffer* plane);
// Copies the part of a document-sized plane under the layer into a plane of the layer's size
// (outside the plane counts as 0). False when the plane cannot be allocated.
bool CutMaskToLayer(const COVLayer* layer, PixelBuffer* out, const PixelBuffer* mask);
