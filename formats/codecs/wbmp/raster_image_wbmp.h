// Wireless bitmap codec (format 8): type 0 files, one bit per pixel, 1 = white. Width and height
// are the format's multi-byte integers (seven bits per byte, high bit = more follows).
#pragma once

#include "formats/codecs/raster_image.h"

class CRasterImageWBMP : public CRasterImage {
public:
    explicit CRasterImageWBMP(uint32_t format = kRasterWbmp) : CRasterImage(format) {}
    // False with "Not a WBMP", "Unsupported WBMP type", "Corrupted WBMP" or "WBMP Create failed".
    bool Decode(CRasterFile* stream);
    // Only 1-bit images up to 255 x 255 ("Can't save this image as WBMP"); the brighter palette
    // entry is written as white. False with "Error writing WBMP" when a write fails.
    bool Encode(CRasterFile* stream);
};
