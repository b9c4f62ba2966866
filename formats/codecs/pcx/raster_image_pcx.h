// PCX codec (format 7): run-length files of 1, 2, 4 or 8 bits in one plane, 1 bit in up to four
// planes (16 colours) and 8 bits in three or four planes (true colour, with alpha for four);
// writes 1-bit, 4-bit (four planes), 8-bit (with the 256-colour palette) and 24/32-bit files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/codecs/raster_image.h"

class CRasterImagePCX : public CRasterImage {
public:
    explicit CRasterImagePCX(uint32_t format = kRasterPcx) : CRasterImage(format) {}
    // False with the reason in lastError ("Error: Not a PCX file", "corrupted PCX", ...).
    bool Decode(CRasterFile* stream);
    // False with "cannot write PCX header" or "Error writing PCX" when the stream refuses data.
    bool Encode(CRasterFile* stream);
};

// Run-length coding of one plane line: runs of up to 63 equal bytes become 0xC0 | length and the
// byte; a single byte below 0xC0 stands for itself. Appends to `out`.
void PcxEncodeLine(const uint8_t* line, size_t count, std::vector<uint8_t>& out);
