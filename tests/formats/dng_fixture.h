// A small CFA DNG written with libtiff: a 32 x 24 RGB preview in the main directory and a 64 x 48
// RGGB mosaic of 12-bit values in a sub-directory; or, without a preview, the mosaic alone in the
// main directory. No camera file can be downloaded here, so the tests make their own.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace open_test {

struct DngFixture {
    int previewWidth = 32, previewHeight = 24;
    int width = 64, height = 48;
    uint16_t orientation = 1;
    bool jpegPreview = false;   // the preview strip as a complete JPEG stream
    bool withPreview = true;    // false: no preview picture at all
    const char* make = "Acme";
    const char* dateTime = nullptr;  // "YYYY:MM:DD HH:MM:SS" as the main directory's DateTime
};

// Preview pixel (x, y): R, G, B bytes.
inline void DngPreviewPixel(int x, int y, uint8_t rgb[3])
{
    rgb[0] = static_cast<uint8_t>(x * 8);
    rgb[1] = static_cast<uint8_t>(y * 10);
    rgb[2] = 77;
}

inline bool WriteDngFixture(const std::filesystem::path& path, const DngFixture& f)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    const uint8_t version[4] = {1, 4, 0, 0};
    const uint8_t backward[4] = {1, 1, 0, 0};
    toff_t subOffsets[1] = {0};
    // The camera's tags, in the main directory.
    const auto setCameraTags = [&] {
        TIFFSetField(tif, TIFFTAG_MAKE, f.make);
        TIFFSetField(tif, TIFFTAG_MODEL, "Acme R1");
        TIFFSetField(tif, TIFFTAG_ORIENTATION, f.orientation);
        if (f.dateTime)
            TIFFSetField(tif, TIFFTAG_DATETIME, f.dateTime);
        TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
        TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, backward);
        TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Acme R1");
        const float colorMatrix[9] = {0.9f, -0.2f, -0.1f, -0.3f, 1.2f, 0.1f, -0.05f, 0.15f, 0.7f};
        TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, colorMatrix);
        TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
        const float neutral[3] = {0.5f, 1.0f, 0.7f};
        TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    };
    if (!f.withPreview) {
        setCameraTags();
    } else {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, f.previewWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, f.previewHeight);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, f.jpegPreview ? COMPRESSION_JPEG : COMPRESSION_NONE);
        if (f.jpegPreview) {
            TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, 0);
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
        }
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, f.previewHeight);
        setCameraTags();
        TIFFSetField(tif, TIFFTAG_SUBIFD, 1, subOffsets);
        std::vector<uint8_t> row(static_cast<size_t>(f.previewWidth) * 3);
        for (int y = 0; y < f.previewHeight; ++y) {
            for (int x = 0; x < f.previewWidth; ++x)
                DngPreviewPixel(x, y, &row[3 * static_cast<size_t>(x)]);
            if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) {
                TIFFClose(tif);
                return false;
            }
        }
        if (!TIFFWriteDirectory(tif)) {
            TIFFClose(tif);
            return false;
        }
    }
    const uint16_t repeat[2] = {2, 2};
    const uint8_t pattern[4] = {0, 1, 1, 2};
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, f.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, f.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, f.height);
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern);
    const uint32_t white[1] = {4095};
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, white);
    std::vector<uint16_t> raw(static_cast<size_t>(f.width));
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            const int colour = (y & 1) * 2 + (x & 1);   // 0 R, 1 and 2 G, 3 B
            const int base = colour == 0 ? 900 : colour == 3 ? 1400 : 2000;
            raw[static_cast<size_t>(x)] = static_cast<uint16_t>(base + x * 20 + y * 15);
        }
        if (TIFFWriteScanline(tif, raw.data(), static_cast<uint32_t>(y), 0) < 0) {
            TIFFClose(tif);
            return false;
        }
    }
    const bool ok = TIFFWriteDirectory(tif) != 0;
    TIFFClose(tif);
    return ok;
}

}  // namespace open_test
