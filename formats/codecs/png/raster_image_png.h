// PNG codec (format 3) over libpng 1.6: decodes every PNG colour type into the 1-, 4-, 8- or 24-bit
// rows of CRasterImage, with the palette's transparency in its reserved bytes and real alpha
// channels in the alpha plane; encodes paletted, RGB and RGBA files.
#pragma once

#include "formats/codecs/raster_image.h"

class CRasterImagePNG : public CRasterImage {
public:
    explicit CRasterImagePNG(uint32_t format = kRasterPng) : CRasterImage(format) {}
    // False with lastError holding libpng's message ("Read Error" for a short file) on failure.
    bool Decode(CRasterFile* stream);
    // False with "Error saving PNG file" when libpng or the stream fails.
    bool Encode(CRasterFile* stream);
};

// Widens the 2-bit pixels of a row in place into 4-bit pixels; the buffer must hold
// (pixelCount + 1) / 2 bytes.
void ExpandTwoBitRow(uint8_t* row, uint32_t pixelCount);
