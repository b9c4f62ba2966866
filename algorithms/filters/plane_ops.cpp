#include "algorithms/filters/plane_ops.h"

namespace planeops {

void InsertPlane16(const PixelBuffer* plane, int channel, PixelBuffer* image)
{
    uint16_t* out = reinterpret_cast<uint16_t*>(image->data);
    const uint16_t* in = reinterpret_cast<const uint16_t*>(plane->data);
    const size_t count = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
    for (size_t i = 0; i < count; ++i)
        out[i * 4 + channel] = in[i];
}

}  // namespace planeops
