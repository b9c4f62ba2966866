// Qt's own drawing of an image rectangle, as a peer for the toolkit's benchmarks: QPainter's
// smooth drawImage of a part of one 8-bit BGRA buffer into a rectangle of another.
//
// Threads: any; it touches only the two buffers. Both are taken as premultiplied (the benchmarks
// give it opaque photos, for which that is the same thing), which is QPainter's fast path.
#pragma once

#include "core/pixel_buffer.h"
#include "platform/window_types.h"

// Draws source part `from` (image pixels, right and bottom exclusive) of image scaled into `to` of
// target with smooth filtering. False when a buffer is empty or a rectangle is empty.
bool DrawImageRectSmooth(const PixelBuffer* image, RECT from, PixelBuffer* target, RECT to);
