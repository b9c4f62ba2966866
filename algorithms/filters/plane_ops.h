// Small plane and image operations shared by the filters and the resamplers: integer kernel
// convolution with border replication, grey-level dilation by a disc and bilinear resizing of
// one-byte planes. Plain functions without state; every one may run on any thread.
//
// They live in their own namespace so that they never clash with the engine-wide versions of the
// same operations when those move into core/.
#pragma once

#include <cstdint>

#include "core/pixel_buffer.h"

namespace planeops {

// Kernel cell (originX, originY) lies over the output pixel; weights are row by row.
struct ConvKernel {
    const int32_t* weights;
    int32_t divisor;
    int32_t kernelWidth;
    int32_t kernelHeight;
    int32_t originX;
    int32_t originY;
};

// dst (allocated by the caller at src's size) = src convolved, border replicated, sum / divisor
// truncated and clamped to 0..65535. False for an empty source, a size mismatch or a zero divisor.
bool ConvolvePlane16(const ConvKernel* kernel, const PixelBuffer* src, PixelBuffer* dst);
// dst becomes a copy of src, then B, G and R are convolved; alpha stays as copied. False when the
// copy cannot be made or the divisor is zero.
bool ConvolveBgra16(const ConvKernel* kernel, const PixelBuffer* src, PixelBuffer* dst);

// Grey-level dilation of a Plane8 by the disc of radius r (dx² + dy² <= r²), clipped to the plane.
// dst is allocated at src's size. False when src is empty or dst cannot be allocated.
bool GrowPlane8(const PixelBuffer* src, PixelBuffer* dst, int r);

// Bilinear resize of a Plane8 with 8-bit weights (255 - f and f, the two row terms shifted
// separately); the first output sits on source 0 and the last on the last source pixel. dst is
// allocated when empty or of another size. False for an empty source, a size below 1 or a failed
// allocation.
bool ResizePlane8(const PixelBuffer* src, PixelBuffer* dst, int newWidth, int newHeight);

// Plane16 helpers for the Bgra16 channel planes (0 B, 1 G, 2 R, 3 A).
bool ExtractPlane16(const PixelBuffer* image, int channel, PixelBuffer* plane);
void InsertPlane16(const PixelBuffer* plane, int channel, PixelBuffer* image);

inline uint16_t* Plane16Row(const PixelBuffer* plane, int y)
{
    return reinterpret_cast<uint16_t*>(plane->data) + static_cast<size_t>(y) * static_cast<size_t>(plane->width);
}

inline uint16_t Clamp16(int64_t v)
{
    return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

}  // namespace planeops
