// BMP (format 0) and ICO (format 4) codecs.
//
// The BMP decoder reads bitmaps with a file header or bare, the 12-byte core header and the 40-byte
// and longer information headers, 1, 2, 4, 8, 16, 24 and 32 bits, RLE8, RLE4 and bit fields, rows
// bottom-up or top-down. The encoder writes the image's own block: an uncompressed bottom-up
// bitmap of 1, 4, 8 or 24 bits (the alpha plane is not written).
// The icon decoder reads icon number `frame` of a multi-icon file (entries with a size byte of 0 are
// 256 pixels; PNG-compressed entries go through the PNG codec) into an image with an alpha plane
// when the icon has transparency; the encoder writes single-icon files up to 255 x 255.
#pragma once

#include <cstdint>

#include "formats/codecs/raster_image.h"

class CRasterImageBMP : public CRasterImage {
public:
    explicit CRasterImageBMP(uint32_t format = kRasterBmp) : CRasterImage(format) {}
    // False with lastError set ("Not a BMP", "Error reading BMP info", ...) on failure.
    bool Decode(CRasterFile* stream);
    // False when the stream refuses any byte (lastError "Error writing BMP").
    bool Encode(CRasterFile* stream);
};

class CRasterImageICO : public CRasterImage {
public:
    explicit CRasterImageICO(uint32_t format = kRasterIco) : CRasterImage(format) {}
    // Decodes icon `frame`; sets frameCount to the directory's count, also when it then fails.
    // A bad directory or an icon number out of range fails with an empty lastError.
    bool Decode(CRasterFile* stream);
    // False with "Can't save this image as icon" above 255 pixels a side, or when a write fails.
    bool Encode(CRasterFile* stream);
};

// Reads an information header (12-byte core header or 40 bytes and longer) into `header`, widening
// the core header; the stream is left just after the header's own length (at most 40 bytes are
// kept). `headerSize` receives the size field. False on a short read or a size below 12.
bool ReadBitmapInfoHeader(CRasterFile* stream, BITMAPINFOHEADER* header, uint32_t* headerSize = nullptr);

// One channel of a bit-field pixel: the bits under `mask`, scaled to 8 bits by shifting (a mask of
// five bits gives 0..248). Masks of any shape give in-range shifts; an empty mask gives 0.
struct BitfieldChannel {
    uint32_t mask = 0;
    uint32_t shift = 0;  // position of the mask's lowest bit
    uint32_t width = 0;  // bits from there to the mask's highest bit
    explicit BitfieldChannel(uint32_t m);
    uint8_t Extract(uint32_t value) const;
};
