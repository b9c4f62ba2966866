// Fast integer scaling and softening of 8-bit images and planes: thumbnails, previews, masks at
// another scale and the user interface's fade effect. Distinct from the editor's image-size
// algorithm. Re-entrant: all tables and scratch live on the calling thread.
#pragma once

#include "core/pixel_buffer.h"
#include "core/rect.h"

// Point sampling (samples 1) or box averaging of samples x samples source pixels per output pixel
// of srcRect {left, top, right, bottom} (right and bottom exclusive) into dst (allocated here).
// srcRect is read and written: right = left selects, and reports back, the whole image; a null
// srcRect selects the whole image too. A new size
// of 0 counts as 1. When the source already has the new size dst is a copy of it. False for an
// empty source, samples below 1, a rectangle reaching outside the source, or a failed allocation.
bool ScaleBgra8Buffer(const PixelBuffer* src, PixelBuffer* dst, int newWidth, int newHeight, int samples,
                      RectI32* srcRect);
// The same on a Bgra16 source with an 8-bit sRGB result (0 is not replaced by 1 here).
bool ScaleBgra16ToBgra8(const PixelBuffer* src16, PixelBuffer* dst8, int newWidth, int newHeight, int samples,
                        RectI32* srcRect);

// Bilinear resampling with 8-bit weights into dst, which the caller allocated at newWidth x
// newHeight. srcWidth and srcHeight give the source extent mapped (-1: the whole width or height).
// The two unused arguments are kept for the callers' signature. False when src is empty or dst is
// not newWidth x newHeight.
bool ResizeBgra8Bilinear(const PixelBuffer* src, PixelBuffer* dst, int newWidth, int newHeight, int unused1,
                         int unused2, int srcWidth, int srcHeight);
// Bilinear resampling of a plane; dst is allocated when empty or of another size. False when src is
// empty, a size is below 1, or the allocation fails.
bool ResizePlane8(const PixelBuffer* src, PixelBuffer* dst, int newWidth, int newHeight);

// Separable Gaussian blur with an 11-bit integer kernel into dst (allocated at src's size, reusing
// its block when the byte count matches). False when src is empty, radius is below 1 or dst cannot
// be allocated.
bool GaussianBlurBgra8(const PixelBuffer* src, PixelBuffer* dst, int radius);

// The blur's kernel: taps for offsets 0..m-1 after normalisation to about 2048 (centre first).
// Returns m (at most 16); 0 for a radius below 1.
int MakeGaussianTaps8(int radius, int taps[16], int rawTaps[16]);
