// GIF codec (format 1): reads GIF87a and GIF89a, writes GIF89a.
//
// Reading picks frame `frame` of an animation. Frames whose graphic control says "do not dispose"
// are drawn over the picture so far: by palette index when both use the same colour table, in
// colour (a 24-bit result with an alpha plane) when the tables differ, so frames with their own
// palettes keep their colours. Files without a global table whose first frame is a tile at the
// origin smaller than the screen are the program's own true-colour mosaics: every tile is drawn
// onto a 24-bit canvas of the screen's size.
// Writing stores paletted images as one frame and 24-bit images as mosaics of 17 x 15 tiles with
// 256-entry local tables. The LZW data is written without a string table: runs of equal pixels
// become codes that a standard decoder's own table growth turns back into runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/codecs/raster_image.h"

class CRasterImageGIF : public CRasterImage {
public:
    explicit CRasterImageGIF(uint32_t format = kRasterGif) : CRasterImage(format) {}
    // Decodes frame `frame` (all tiles of a mosaic); sets frameCount to the number of image
    // descriptors, also when it then fails. False with an empty lastError for a file that is not
    // a GIF or a frame number out of range.
    bool Decode(CRasterFile* stream);
    // False with "Can't open GIF for writing" without a stream, "Error writing GIF" when a write
    // fails.
    bool Encode(CRasterFile* stream);

    // Values of the latest extensions read (not kept in the decoded image).
    uint32_t disposalMethod = 0;
    char comment[256] = {};
    uint32_t loopCount = 0;
};

// Pictures of the GIF data in `stream` that the decoder opens one by one (the frames of an
// animation; one for the program's own true-colour mosaic, whose tiles make one picture), counted
// without decompressing any frame; 0 when the data is not a GIF file.
int32_t CountGifPictures(CRasterFile* stream);

// Run-length LZW coding of `count` pixel values with initial code width `initialBits`: appends the
// data sub-blocks (length byte + up to 255 bytes each, without the closing zero length) to `out`
// and, when `codes` is given, every code written.
void GifRleCompress(const uint8_t* pixels, size_t count, int initialBits, std::vector<uint8_t>& out,
                    std::vector<uint16_t>* codes = nullptr);

// Size of the tiles of a true-colour mosaic.
constexpr int32_t kGifTileWidth = 17;
constexpr int32_t kGifTileHeight = 15;
