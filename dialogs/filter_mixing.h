// The mixing every filter dialog applies to a finished result before the user sees it: a blend of
// the result over the unadjusted pixels by a layer blend mode and an opacity, and the restriction
// of the result to a mask. Pure functions over 16-bit BGRA buffers, in integer arithmetic so that
// a replayed step gives the same pixels.
#pragma once

#include <cstdint>

#include "core/pixel_buffer.h"

// Blends result (in place) over saved: for modes 1..10 the colour channels become the layer blend
// of result over saved, then opacity percent mixes them with saved; alpha stays the result's. Mode
// 0 with opacity >= 100 leaves result untouched. Nothing happens when the two differ in pixel count.
void BlendFilterResult(PixelBuffer* result, const PixelBuffer* saved, int blendMode, int opacity);

// Mixes result (in place) back towards saved outside the mask. The mask is an 8-bit plane of
// maskWidth x maskHeight (the document); the result lies at (offsetX, offsetY) in it. Mask 255
// keeps the result, 0 restores the saved pixel whole, values between mix the colour channels.
// Result pixels outside the mask plane are kept. Nothing happens when result and saved differ in
// pixel count or the mask is empty.
void RestrictFilterResult(PixelBuffer* result, const PixelBuffer* saved, const PixelBuffer* mask, int maskWidth,
                          int maskHeight, int offsetX, int offsetY);
