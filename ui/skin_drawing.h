// Drawing into 8-bit BGRA images: image and mask blends, nine-part frames, outlines, tints and
// gradient lines. Colours given as one integer are 0xRRGGBB (blue in the lowest byte); images are
// B, G, R, A bytes with straight alpha, except rendered text, whose colour bytes equal its alpha.
// Every blend uses the toolkit's blend tables; while they are not built nothing is blended.
// Everything is clipped to the target image.
//
// Threads: any; the functions touch only the images they are given.
#pragma once

#include <cstdint>

#include "core/pixel_buffer.h"
#include "platform/window_types.h"

// Blends src with its top-left at (x, y) into dst inside clip (an empty clip means the whole
// destination and is written back). opacity 0..256 (256 = as is); w = (opacity * source alpha) >> 8,
// pixels with opacity * source alpha <= 255 are skipped; with blendAlpha the target alpha moves
// toward 255 by w.
void BlendImage(PixelBuffer* dst, const PixelBuffer* src, int x, int y, bool blendAlpha, RECT* clip, int opacity);

// Paints a solid colour through the red channel of mask (its coverage) at (x, y) inside clip (empty:
// the whole destination); the target alpha moves toward 255 by the coverage.
void BlendColorByMask(PixelBuffer* dst, const PixelBuffer* mask, int x, int y, const RECT* clip, uint8_t b,
                      uint8_t g, uint8_t r);

// Fills the whole destination from a skin image: corners copied, edges and middle tiled. Corner
// sizes of 0 are derived from the image. False when either image has no pixels.
bool DrawNinePartFrame(PixelBuffer* dst, const PixelBuffer* src, int cornerWidth, int cornerHeight);

// A 1-pixel outline of rect (right and bottom exclusive) without its four corner pixels, blended in
// the colour with alpha.
void DrawFrameRect(PixelBuffer* image, const RECT* rect, int colour, uint8_t alpha);

// Tints the pixels of rect toward the colour by alpha x pixel alpha / 255, except the image's first
// and last columns; with alpha 255 a fully transparent pixel first becomes opaque.
void FillRectBlend(PixelBuffer* image, const RECT* rect, int colour, uint8_t alpha);

// An opaque horizontal (left to right only) or vertical line from `from` toward `to` in a colour
// ramp: mode 1 runs from colour1 in the middle to colour2 at both ends, any other mode from colour1
// to colour2; the ramp parameter is raised to the exponent. Nothing when the points are equal or
// either x is negative.
void DrawGradientLine(PixelBuffer* image, POINT from, POINT to, int colour1, int colour2, int mode, double exponent);
