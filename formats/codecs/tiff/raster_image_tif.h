// TIFF codec (format 5) over libtiff, which never touches the file system here: every handle is
// opened over our own CRasterFile stream (TiffStreamOpen), so TIFF data can come from a file or
// from memory.
//
// Reading: page `frame`. Grey (min-is-white or min-is-black) pages of 1, 4, 8 or 16 bits and
// palette pages of up to 8 bits, with or without an alpha sample, are read a strip or a band of
// tiles at a time into paletted rows, plain RGB(A) of 8 or 16 bits and palettes of 16-bit indices
// into 24 bits, and turned by their orientation tag; every other layout (CMYK, YCbCr, LogLuv,
// separate planes, other bit depths) goes through libtiff's RGBA reader into 24 bits. libtiff's own messages
// are kept away from the terminal; its allocations are bounded by the image byte limit.
// Writing: one big-endian page, 1-bit as Group 4 min-is-white, 4-bit and 24/32-bit as LZW, 8-bit as
// PackBits, with resolution in dots per inch.
#pragma once

#include <tiffio.h>

#include "core/pixel_buffer.h"
#include "formats/codecs/raster_image.h"

class CRasterImageTIF : public CRasterImage {
public:
    explicit CRasterImageTIF(uint32_t format = kRasterTiff) : CRasterImage(format) {}
    // Decodes page `frame`; sets frameCount to the number of pages, also when it then fails.
    bool Decode(CRasterFile* stream);
    // False with "invalid file pointer", "initialization fail" or "Error writing TIFF" (a page the
    // library or the stream could not take).
    bool Encode(CRasterFile* stream);

    TIFF* handle = nullptr;
    bool multiPage = false;
    int32_t pageCounter = 0;
};

// Opens a libtiff handle over `stream` (mode "r" to read, "wb" for a new big-endian file); null
// on failure. The stream must outlive the handle; closing the handle does not close the stream.
TIFF* TiffStreamOpen(CRasterFile* stream, const char* mode);

// Pages of the TIFF data in `stream`, counted as the decoder counts them (the directories it can
// select one after the other); 0 when the data is not a TIFF file it can open.
int32_t CountTiffPages(CRasterFile* stream);

// Bits per sample of the first page (1 when the tag is absent); 0 when the data is not a TIFF file
// it can open.
uint16_t TiffBitsPerSample(CRasterFile* stream);

// The Orientation tag value that describes the first page's picture as Decode gives it: 1 for a page
// it turns upright, 5 or 7 for one whose rows are the picture's columns, which libtiff's RGBA reader
// only flips; 0 when the data is not a TIFF file it can open.
uint16_t DecodedTiffOrientation(CRasterFile* stream);

// The ink of the first page of a CMYK TIFF (separated, ink set CMYK, at least four samples of 8 or
// 16 bits, in one plane or in separate planes, in strips or tiles), as its rows store it: four bytes
// a pixel, cyan, magenta, yellow and black, 255 for full ink, 16-bit ink rounded to 8 bits, extra
// samples left out. *orientation is the page's Orientation tag (1 when absent), not yet applied.
// False, `out` as it was, for a page of any other layout, a side above maxSide, more pixels than
// the file can account for, or damaged data.
bool ReadTiffInks(CRasterFile* stream, int64_t maxSide, PixelBuffer* out, uint16_t* orientation);
