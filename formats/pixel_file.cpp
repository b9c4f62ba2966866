#include "formats/pixel_file.h"

#include <cctype>
#include <cstring>
#include <string>

#include "core/text16.h"
#include "formats/codecs/raster_image.h"
#include "formats/picture_orientation.h"

namespace {

// The design's fixed path buffers, in bytes with the terminator.
constexpr size_t kLoadPathBuffer = 1024;
constexpr size_t kSavePathBuffer = 512;

bool FitsPathBuffer(const std::filesystem::path& path, size_t bufferBytes)
{
    const std::string& text = path.native();
    return !text.empty() && text.size() < bufferBytes && text.find('\0') == std::string::npos;
}

}  // namespace

int32_t RasterImageTypeFromPath(const std::filesystem::path& path)
{
    const std::string& text = path.native();
    if (text.empty() || PathToUtf16(path).size() > kMaxRasterPathUnits)
        return -1;
    const size_t dot = text.find_last_of("./");
    if (dot == std::string::npos || text[dot] != '.')
        return -1;
    std::string extension = text.substr(dot + 1);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "jpg" || extension == "jpeg")
        return kRasterJpeg;
    if (extension == "bmp")
        return kRasterBmp;
    if (extension == "gif")
        return kRasterGif;
    if (extension == "png")
        return kRasterPng;
    if (extension == "tif" || extension == "tiff")
        return kRasterTiff;
    if (extension == "tga")
        return kRasterTga;
    if (extension == "pcx")
        return kRasterPcx;
    return -1;
}

bool LoadBgra8Image(PixelBuffer* buffer, const std::filesystem::path& path, std::string* why)
{
    if (why)
        why->clear();
    if (!buffer || !FitsPathBuffer(path, kLoadPathBuffer))
        return false;
    const int32_t format = RasterImageTypeFromPath(path);
    if (format < 0)
        return false;
    CRasterImage image(static_cast<uint32_t>(format));
    if (!image.LoadFile(path.c_str(), static_cast<uint32_t>(format))) {
        if (why)
            *why = image.GetLastError();
        return false;
    }
    if (image.header.biWidth > kMaxLoadedImageSide || image.header.biHeight > kMaxLoadedImageSide)
        return false;
    if (format != kRasterJpeg && format != kRasterPng)
        return CopyRasterImageToBgra8(buffer, image);
    PixelBuffer decoded;
    InitPixelBuffer(&decoded);
    if (!CopyRasterImageToBgra8(&decoded, image) || !TurnUpright(&decoded, 4, RecordedOrientationOfFile(path))) {
        FreePixelBuffer(&decoded);
        return false;
    }
    FreePixelBuffer(buffer);
    *buffer = decoded;
    return true;
}

bool ReadImageFileSize(const std::filesystem::path& path, int64_t* width, int64_t* height)
{
    if (!width || !height || !FitsPathBuffer(path, kLoadPathBuffer))
        return false;
    const int32_t format = RasterImageTypeFromPath(path);
    if (format < 0)
        return false;
    CRasterImage image(static_cast<uint32_t>(format));
    image.info.sizeOnly = true;
    if (!image.LoadFile(path.c_str(), static_cast<uint32_t>(format)) || image.info.statedWidth < 1 ||
        image.info.statedHeight < 1)
        return false;
    *width = image.info.statedWidth;
    *height = image.info.statedHeight;
    return true;
}

bool SaveBgra8Image(const PixelBuffer* buffer, const std::filesystem::path& path, bool withAlpha)
{
    if (!buffer || !buffer->data || !FitsPathBuffer(path, kSavePathBuffer))
        return false;
    const int32_t format = RasterImageTypeFromPath(path);
    if (format < 0)
        return false;
    CRasterImage image(static_cast<uint32_t>(format));
    if (!CopyBgra8ToRasterImage(buffer, image, withAlpha))
        return false;
    return image.SaveFile(path.c_str(), static_cast<uint32_t>(format));
}

bool CopyRasterImageToBgra8(PixelBuffer* buffer, const CRasterImage& image)
{
    if (!buffer || !image.dib)
        return false;
    const int32_t w = image.header.biWidth;
    const int32_t h = image.header.biHeight;
    if (!AllocBgra8Buffer(buffer, w, h))
        return false;
    const bool paletted = image.header.biClrUsed != 0;
    const RGBQUAD* palette = image.GetPalette();
    for (int32_t i = 0; i < h; ++i) {
        uint8_t* out = Bgra8PixelAddress(buffer, 0, h - 1 - i);
        if (paletted) {
            for (int32_t x = 0; x < w; ++x, out += 4) {
                const uint8_t index = image.GetPixelIndex(x, i);
                const RGBQUAD c = image.GetPaletteColor(index);
                out[0] = c.rgbBlue;
                out[1] = c.rgbGreen;
                out[2] = c.rgbRed;
                if (image.info.transparentIndex != -1 && index == static_cast<uint8_t>(image.info.transparentIndex))
                    out[3] = 0;
                else if (image.info.paletteAlpha && palette && index < image.header.biClrUsed)
                    out[3] = palette[index].rgbReserved;
                else
                    out[3] = 255;
            }
        } else {
            const uint8_t* row = image.RowAt(i);
            const uint8_t* a = image.alpha ? image.alpha + static_cast<size_t>(i) * w : nullptr;
            for (int32_t x = 0; x < w; ++x, out += 4, row += 3) {
                out[0] = row[0];
                out[1] = row[1];
                out[2] = row[2];
                out[3] = a ? a[x] : 255;
            }
        }
    }
    return true;
}

bool CopyBgra8ToRasterImage(const PixelBuffer* buffer, CRasterImage& image, bool withAlpha)
{
    if (!buffer || !buffer->data)
        return false;
    const int32_t w = buffer->width;
    const int32_t h = buffer->height;
    if (!image.Create(w, h, 24, image.info.format))
        return false;
    if (withAlpha) {
        if (!image.CreateAlpha())
            return false;
        image.info.paletteAlpha = false;
    }
    for (int32_t i = 0; i < h; ++i) {
        const uint8_t* in = Bgra8PixelAddress(buffer, 0, h - 1 - i);
        uint8_t* row = image.RowAt(i);
        uint8_t* a = withAlpha ? image.alpha + static_cast<size_t>(i) * w : nullptr;
        for (int32_t x = 0; x < w; ++x, in += 4, row += 3) {
            row[0] = in[0];
            row[1] = in[1];
            row[2] = in[2];
            if (a)
                a[x] = in[3];
        }
    }
    image.SetXDpi(72);
    image.SetYDpi(72);
    return true;
}
