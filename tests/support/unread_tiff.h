// A whole, small TIFF in a layout the program's readers do not take (floating-point samples, 16-bit
// CMYK in separate planes): the open and the album must say the layout, not call the file damaged.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <vector>

// Writes a 4 x 3 picture of the given layout; false when libtiff refused any of it.
inline bool WriteUnreadTiff(const std::filesystem::path& path, uint16_t photometric, uint16_t samples, uint16_t bits,
                            uint16_t planar, uint16_t sampleFormat)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 3);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, sampleFormat);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3);
    const bool separate = planar == PLANARCONFIG_SEPARATE;
    std::vector<uint8_t> line(static_cast<size_t>(4) * (separate ? 1 : samples) * bits / 8, 0x40);
    bool written = true;
    for (uint16_t plane = 0; plane < (separate ? samples : 1); ++plane)
        for (uint32_t y = 0; y < 3; ++y)
            written = TIFFWriteScanline(tif, line.data(), y, plane) == 1 && written;
    TIFFClose(tif);
    return written;
}
