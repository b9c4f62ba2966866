// TGA codec (format 6): uncompressed and run-length colour-mapped, true-colour and grey files of 8,
// 15, 16, 24 and 32 bits per pixel, any row and column order; writes uncompressed bottom-up files
// of 8 bits (with a 256-entry colour map), 24 bits, or 32 bits for images with an alpha plane.
#pragma once

#include "formats/codecs/raster_image.h"

class CRasterImageTGA : public CRasterImage {
public:
    explicit CRasterImageTGA(uint32_t format = kRasterTga) : CRasterImage(format) {}
    // False with "Not a TGA", "TGA Create failed", "Unknown TGA image type" or "corrupted TGA".
    bool Decode(CRasterFile* stream);
    // False with "Bit depth must be 8 or 24" for 1- and 4-bit images, or "Error writing TGA".
    bool Encode(CRasterFile* stream);
};
