// Integer kernel convolution of Bgra16 and Bgra8 colour images and Plane16 planes, with border
// replication. Pure functions on their arguments.
#pragma once

#include <cstdint>

#include "core/pixel_buffer.h"

struct ConvKernel {
    const int32_t* weights;   // kernelWidth x kernelHeight, row by row
    int32_t divisor;
    int32_t kernelWidth;
    int32_t kernelHeight;
    int32_t originX;          // the kernel cell that lies over the output pixel
    int32_t originY;
};

// Sums run in 64 bits and the quotient truncates toward zero. All three are false for a missing
// or empty kernel, a divisor of 0, an empty source or a destination of another size.
// dst becomes a copy of src, then B, G and R are convolved and clamped to 0..65535.
bool ConvolveBgra16(const ConvKernel* kernel, const PixelBuffer* src, PixelBuffer* dst);
// dst is allocated by the caller at src's size; B, G and R are written (clamped to 0..255), alpha
// is not touched.
bool ConvolveBgra8(const ConvKernel* kernel, const PixelBuffer* src, PixelBuffer* dst);
// dst is allocated by the caller at src's size; results are clamped to 0..65535.
bool ConvolvePlane16(const ConvKernel* kernel, const PixelBuffer* src, PixelBuffer* dst);
// Only dst's rows first..end-1, reading the whole of src (the same values ConvolvePlane16 gives
// them); the other rows are not touched, so bands of rows may run on several threads at once.
// Also false for a range outside 0..height or reversed.
bool ConvolvePlane16Rows(const ConvKernel* kernel, const PixelBuffer* src, PixelBuffer* dst, int first, int end);
