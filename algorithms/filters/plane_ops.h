// Small helpers for Plane16 channel planes of Bgra16 images, shared by the filters and the
// resamplers. Plain functions without state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pixel_buffer.h"

namespace planeops {

// Writes a Plane16 of the image's size into channel 0 B, 1 G, 2 R or 3 A of a Bgra16 image.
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
