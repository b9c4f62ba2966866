// Codec dispatch and file entry points of CRasterImage. One `case` per codec class.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/safe_file.h"
#include "formats/codecs/bmp/raster_image_bmp.h"
#include "formats/codecs/gif/raster_image_gif.h"
#include "formats/codecs/jpeg/raster_image_jpg.h"
#include "formats/codecs/pcx/raster_image_pcx.h"
#include "formats/codecs/png/raster_image_png.h"
#include "formats/codecs/tga/raster_image_tga.h"
#include "formats/codecs/tiff/raster_image_tif.h"
#include "formats/codecs/wbmp/raster_image_wbmp.h"
#include "formats/codecs/wmf/raster_image_wmf.h"
#include "formats/codecs/raster_file.h"
#include "formats/codecs/raster_image.h"

namespace {

constexpr const char* kUnsupported = "Unsupported operation for this format";

template <typename Codec>
bool EncodeWith(CRasterImage& image, CRasterFile* stream, uint32_t format)
{
    Codec codec(format);
    codec.BorrowFrom(image);
    const bool ok = codec.Encode(stream);
    if (!ok)
        image.SetLastError(codec.info.lastError);
    return ok;
}

template <typename Codec>
bool DecodeWith(CRasterImage& image, CRasterFile* stream, uint32_t format, bool takesFrame)
{
    Codec codec(format);
    if (takesFrame)
        codec.info.frame = image.info.frame;
    codec.info.sizeOnly = image.info.sizeOnly;
    if (codec.Decode(stream)) {
        image.TakeOver(codec);
        return true;
    }
    image.SetLastError(codec.info.lastError);
    if (takesFrame)
        image.info.frameCount = codec.info.frameCount;
    return false;
}

}  // namespace

bool CRasterImage::Encode(CRasterFile* stream, uint32_t format)
{
    switch (format) {
    case kRasterBmp: return EncodeWith<CRasterImageBMP>(*this, stream, format);
    case kRasterGif: return EncodeWith<CRasterImageGIF>(*this, stream, format);
    case kRasterJpeg: return EncodeWith<CRasterImageJPG>(*this, stream, format);
    case kRasterPng: return EncodeWith<CRasterImagePNG>(*this, stream, format);
    case kRasterIco: return EncodeWith<CRasterImageICO>(*this, stream, format);
    case kRasterTiff: return EncodeWith<CRasterImageTIF>(*this, stream, format);
    case kRasterTga: return EncodeWith<CRasterImageTGA>(*this, stream, format);
    case kRasterPcx: return EncodeWith<CRasterImagePCX>(*this, stream, format);
    case kRasterWbmp: return EncodeWith<CRasterImageWBMP>(*this, stream, format);
    case kRasterWmf: return EncodeWith<CRasterImageWMF>(*this, stream, format);
    default:
        SetLastError(kUnsupported);
        return false;
    }
}

bool CRasterImage::Decode(CRasterFile* stream, uint32_t format)
{
    switch (format) {
    case kRasterBmp: return DecodeWith<CRasterImageBMP>(*this, stream, format, false);
    case kRasterGif: return DecodeWith<CRasterImageGIF>(*this, stream, format, true);
    case kRasterJpeg: return DecodeWith<CRasterImageJPG>(*this, stream, format, false);
    case kRasterPng: return DecodeWith<CRasterImagePNG>(*this, stream, format, false);
    case kRasterIco: return DecodeWith<CRasterImageICO>(*this, stream, format, true);
    case kRasterTiff: return DecodeWith<CRasterImageTIF>(*this, stream, format, true);
    case kRasterTga: return DecodeWith<CRasterImageTGA>(*this, stream, format, false);
    case kRasterPcx: return DecodeWith<CRasterImagePCX>(*this, stream, format, false);
    case kRasterWbmp: return DecodeWith<CRasterImageWBMP>(*this, stream, format, false);
    case kRasterWmf: return DecodeWith<CRasterImageWMF>(*this, stream, format, false);
    default:
        SetLastError(kUnsupported);
        return false;
    }
}

bool CRasterImage::Encode(std::FILE* file, uint32_t format)
{
    CRasterIOFile stream(file, false);
    return Encode(file ? &stream : nullptr, format);
}

bool CRasterImage::Decode(std::FILE* file, uint32_t format)
{
    CRasterIOFile stream(file, false);
    return Decode(file ? &stream : nullptr, format);
}

bool CRasterImage::LoadFile(const char* path, uint32_t format)
{
    if (!path || !*path)
        return false;
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    const bool ok = Decode(file, format);
    std::fclose(file);
    return ok;
}

bool CRasterImage::SaveFile(const char* path, uint32_t format)
{
    if (!path || !*path)
        return false;
    SafeFileWriter writer;
    if (!writer.Open(path))
        return false;
    return Encode(writer.Stream(), format) && writer.Commit();
}

bool CRasterImage::EncodeToMemory(uint8_t** block, int32_t* length)
{
    if (!block || !length || *block)
        return false;
    CRasterMemFile stream;
    if (!Encode(&stream, kRasterJpeg))
        return false;
    const int32_t size = stream.size;
    uint8_t* data = stream.Detach();
    if (!data) {
        SetLastError("Out of memory");
        return false;
    }
    *block = data;
    *length = size;
    return true;
}
