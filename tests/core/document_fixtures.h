// Small documents for the document model's tests.
#pragma once

#include <algorithm>

#include "core/document.h"
#include "core/pixel_buffer.h"

inline bool MakeFlatBgra16(PixelBuffer* image, int width, int height, Bgra16Pixel pixel)
{
    if (!AllocBgra16Buffer(image, width, height))
        return false;
    std::fill_n(Bgra16Pixels(image), static_cast<size_t>(image->pixelCount), pixel);
    return true;
}

// Adds a flat layer; returns it (null on failure).
inline COVLayer* AddFlatLayer(COVDoc* doc, int width, int height, Bgra16Pixel pixel, const char16_t* name = u"layer")
{
    ScopedPixelBuffer image;
    if (!MakeFlatBgra16(image, width, height, pixel) || !doc->AddLayer(image, name, -1))
        return nullptr;
    return doc->layers.back().get();
}

inline Bgra16Pixel Px(uint16_t b, uint16_t g, uint16_t r, uint16_t a = 65535)
{
    return Bgra16Pixel{b, g, r, a};
}

inline bool SamePixel(const Bgra16Pixel& p, const Bgra16Pixel& q)
{
    return p.b == q.b && p.g == q.g && p.r == q.r && p.a == q.a;
}
