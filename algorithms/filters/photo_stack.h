// Multi-shot stacking: aligned shots of one scene averaged into one less noisy picture. Each shot
// is read through its alignment matrix and added to per-pixel sums of blue, green and red, with a
// count of the shots that covered the pixel; the average then turns the sums into pixels of the
// working format in the same memory, 8 bytes a result pixel in all.
//
// Threads: one caller at a time; Add and TakeAverage split their rows over the processor's cores
// (each band writes only its own rows, so the result does not depend on the number of bands).
#pragma once

#include "algorithms/filters/photo_align.h"
#include "core/pixel_buffer.h"

// A 16-bit sum holds 257 shots of value 255 (257 x 255 = 65535), and so does the 16-bit count.
constexpr int kMaxStackedPhotos = 257;

class PhotoStack {
public:
    // Zeroed sums of width x height. False when the size is not positive or the memory cannot be
    // had; the stack is then empty.
    bool Start(int width, int height);

    // Adds a Bgra8 photo of the stack's size: every result pixel whose mapped point the sampler
    // accepts (SampleAffineBilinear) gets the sample's colour and a count of 1. The identity matrix
    // adds the photo's own pixels, its last row and column too, which the sampler would decline.
    // False, nothing added, for an invalid matrix, an empty photo or one of another size, a stack
    // not started, or one that already holds kMaxStackedPhotos.
    bool Add(const PixelBuffer* photo, const AlignmentMatrix& matrix);

    // Shots added since Start.
    int Added() const { return added_; }
    int Width() const { return sums_->width; }
    int Height() const { return sums_->height; }

    // Averages in place and hands the Bgra16 picture to *out (its old pixels are freed): each
    // pixel becomes the working format's colour of the sRGB codes sum / count (integer division,
    // SrgbToWorking16, as a photo opens) and alpha 65535; a pixel no shot covered is opaque black.
    // The stack is then empty. False, *out untouched, when the stack was not started.
    bool TakeAverage(PixelBuffer* out);

private:
    ScopedPixelBuffer sums_;  // Bgra16 layout: sum of blue, green, red, then the count
    int added_ = 0;
};
