// The editor's pictures on the clipboard: reading another program's bitmap block into an 8-bit
// image, and the image that copying a layer (under a selection) puts there. Standard library and
// the engine only; the clipboard itself is reached in app/clipboard_commands.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/document.h"
#include "core/pixel_buffer.h"

enum class DibReadResult {
    kImage,         // *out holds the picture
    kEmpty,         // no data, or a width or height of 0
    kUnsupported,   // not 24 or 32 bits per pixel, or a compression other than none or plain masks
    kBroken,        // a header, offset or row count the data cannot hold, or a side over 65535
};

// Reads a bitmap block (CF_DIB, or CF_DIBV5 when version5) into out as 8-bit BGRA, rows top-down.
// 24-bit pixels get alpha 255; 32-bit pixels keep their fourth byte only without compression, and
// an alpha equal in every pixel counts as none (255). Every size is checked against the data in 64
// bits before anything is allocated.
DibReadResult DecodeClipboardDib(const uint8_t* data, size_t size, bool version5, PixelBuffer* out);
// That rule on its own: an alpha equal in every pixel becomes 255.
void OpaqueIfAlphaUniform(PixelBuffer* bgra8);
bool AlphaIsUniform(const PixelBuffer* bgra8);

// The 8-bit image a copy of the document's current layer puts on the clipboard: the whole layer
// (error-diffused to 8 bits) without a selection, or when no selected pixel lies on the layer;
// otherwise the selected pixels' bounding box on the layer, each pixel's alpha scaled by its
// selection value / 255 (truncated) and unselected pixels transparent black. False without a
// current layer with pixels, or when a buffer cannot be allocated.
bool MakeClipboardCopy(const COVDoc* doc, PixelBuffer* out);
// The same for a layer's pixels at (layerX, layerY) in the document and a selection plane (empty or
// null for none): what a copy made off the user-interface thread reads from its own snapshot.
bool MakeClipboardCopyOf(const PixelBuffer* pixels, int layerX, int layerY, const PixelBuffer* selection,
                         PixelBuffer* out);
