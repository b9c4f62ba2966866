#include "app/contracts/mask_planes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/document.h"

void DocMaskToPlane(const PixelBuffer* mask, int x, int y, PixelBuffer* plane)
{
    if (!mask || !mask->data || !plane || !plane->data)
        return;
    const int64_t left = std::max<int64_t>(0, x);
    const int64_t top = std::max<int64_t>(0, y);
    const int64_t right = std::min<int64_t>(plane->width, static_cast<int64_t>(x) + mask->width);
    const int64_t bottom = std::min<int64_t>(plane->height, static_cast<int64_t>(y) + mask->height);
    if (right <= left || bottom <= top)
        return;
    for (int64_t py = top; py < bottom; ++py)
        std::memcpy(plane->data + static_cast<size_t>(py) * static_cast<size_t>(plane->width) + static_cast<size_t>(left),
                    mask->data + static_cast<size_t>(py - y) * static_cast<size_t>(mask->width) + static_cast<size_t>(left - x),
                    static_cast<size_t>(right - left));
}

bool CutMaskToLayer(const COVLayer* layer, PixelBuffer* out, const PixelBuffer* mask)
{
    if (!layer || !out || !mask || !layer->pixels.data)
        return false;
    const int w = layer->pixels.width;
    const int h = layer->pixels.height;
    ScopedPixelBuffer plane;
    if (!AllocPlane8Buffer(plane, w, h))
        return false;
    std::memset(plane->data, 0, static_cast<size_t>(w) * static_cast<size_t>(h));
    if (mask->data) {
        // Rows and columns of the layer that the mask covers.
        const int64_t x0 = std::max<int64_t>(0, -static_cast<int64_t>(layer->x));
        const int64_t x1 = std::min<int64_t>(w, static_cast<int64_t>(mask->width) - layer->x);
        for (int y = 0; y < h && x0 < x1; ++y) {
            const int64_t my = static_cast<int64_t>(layer->y) + y;
            if (my < 0 || my >= mask->height)
                continue;
            const uint8_t* from = mask->data + my * mask->width + (layer->x + x0);
            std::memcpy(plane->data + static_cast<size_t>(y) * w + x0, from, static_cast<size_t>(x1 - x0));
        }
    }
    std::swap(*out, *plane.get());
    return true;
}
