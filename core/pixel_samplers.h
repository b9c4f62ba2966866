// Colour samplers over a disc of a 16-bit image: what the pickers of the curve and restoration
// dialogs and the cut-out editor's brushes read where the user clicks.
//
// Threads: pure functions of the image; the caller keeps it from changing meanwhile.
#pragma once

#include "core/pixel_buffer.h"

// Mean colour of the pixels of a 16-bit image within radius of (x, y) (distance at most the
// radius, the parts inside the image); a point outside the image gives {0, 0, 0, 0xFFFF}.
Bgra16Pixel SampleDiscColor(const PixelBuffer* image, int x, int y, int radius);
// The mean alpha of the disc SampleDiscColor averages; 0 when no pixel of it lies in the image.
int DiscMeanAlpha(const PixelBuffer* image, int x, int y, int radius);
