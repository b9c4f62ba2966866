// Blend modes: the per-pixel formulas shared by document compositing, layer merging and the
// adjustment dialogs' blending of a result over the unadjusted image. Pure functions.
// (COVDoc::BlendLayer and COVDoc::Composite are declared in document.h.)
#pragma once

#include <cstdint>

#include "core/pixel_buffer.h"

class COVDoc;

// Blended colour of top over bottom into out, kind = blend mode value - 1 (0..9):
// 0 darken, 1 lighten, 2 and 3 the top pixel whole, 4 multiply, 5 screen, 6 overlay,
// 7 hard light, 8 soft light, 9 difference. Kinds other than 2 and 3 leave out's alpha alone.
void BlendPixels(const Bgra16Pixel& bottom, const Bgra16Pixel& top, Bgra16Pixel* out, int kind);

// One channel of a blend kind (not 2 or 3).
uint16_t BlendChannel(uint16_t bottom, uint16_t top, int kind);

// A background or fill pixel given as one 64-bit value (B bits 0-15, G 16-31, R 32-47, A 48-63).
inline Bgra16Pixel PixelFromU64(uint64_t value)
{
    return Bgra16Pixel{static_cast<uint16_t>(value), static_cast<uint16_t>(value >> 16),
                       static_cast<uint16_t>(value >> 32), static_cast<uint16_t>(value >> 48)};
}

// The document's visible layers over full transparency with true alpha, for writing the picture
// to files that keep transparency. Each layer goes over the result by Porter-Duff "over" with
// weight alpha x opacity (the full 16-bit alpha); its blend mode mixes with the colour below in
// proportion to that colour's own alpha, so an opaque layer hides what is under it completely and
// a layer over nothing keeps its own colour and alpha. dst is allocated at the document's size and
// holds straight (not premultiplied) colour; fully transparent pixels are all 0. False when the
// document has no size or dst cannot be allocated.
bool CompositeLayersWithAlpha(const COVDoc& document, PixelBuffer* dst);
