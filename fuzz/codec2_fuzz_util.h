// Shared body of the fuzz targets of the BMP, ICO, GIF, TIFF, TGA, PCX, WBMP and metafile codecs:
// decode arbitrary bytes with one codec class as the format dispatch does, read every pixel, and
// encode small results again to exercise the writer on what the reader produced.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/codecs/raster_file.h"
#include "formats/codecs/raster_image.h"

template <typename Codec>
void FuzzDecodeWith(const uint8_t* data, size_t size, int32_t frame, bool reencode)
{
    static const bool limited = (SetRasterImageByteLimit(4 << 20), true);
    (void)limited;
    CRasterMemFile input(data, static_cast<int32_t>(size));
    Codec codec;
    codec.info.frame = frame;
    if (!codec.Decode(&input))
        return;
    CRasterImage image(codec.info.format);
    image.TakeOver(codec);
    uint32_t sum = 0;
    // Every pixel of small images; a thinned grid of large ones.
    const int32_t stepX = 1 + image.GetWidth() / 256, stepY = 1 + image.GetHeight() / 256;
    for (int32_t y = 0; y < image.GetHeight(); y += stepY)
        for (int32_t x = 0; x < image.GetWidth(); x += stepX) {
            const RGBQUAD c = image.GetPixelColor(x, y);
            sum += c.rgbRed + c.rgbGreen + c.rgbBlue + image.GetAlphaAt(x, y);
        }
    volatile uint32_t sink = sum;
    (void)sink;
    if (reencode && static_cast<int64_t>(image.header.biWidth) * image.header.biHeight <= (1 << 16)) {
        CRasterMemFile output;
        Codec writer;
        writer.BorrowFrom(image);
        writer.Encode(&output);
    }
}
