// Builds PNG and JPEG test files in memory with libpng and libjpeg directly, so the codecs are
// checked against files they did not write themselves.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "formats/codecs/raster_file.h"
#include "formats/codecs/raster_image.h"

struct PngSpec {
    uint32_t width = 1;
    uint32_t height = 1;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<uint16_t> samples;   // width * height * channels, top row first
    std::vector<png_color> palette;
    std::vector<uint8_t> trans;      // palette transparency
    bool withBackground = false;
    png_color_16 background{};
    bool withTransColor = false;     // grey or RGB transparency
    png_color_16 transColor{};
};

inline int PngChannels(int colorType)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_PALETTE: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    default: return 4;
    }
}

inline void AppendPngBytes(png_structp png, png_bytep data, size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

inline std::vector<uint8_t> PackPngRow(const PngSpec& spec, uint32_t row)
{
    const int channels = PngChannels(spec.colorType);
    const size_t count = static_cast<size_t>(spec.width) * channels;
    const uint16_t* s = spec.samples.data() + row * count;
    std::vector<uint8_t> out;
    if (spec.bitDepth == 16) {
        for (size_t i = 0; i < count; ++i) {
            out.push_back(static_cast<uint8_t>(s[i] >> 8));
            out.push_back(static_cast<uint8_t>(s[i]));
        }
    } else if (spec.bitDepth == 8) {
        for (size_t i = 0; i < count; ++i)
            out.push_back(static_cast<uint8_t>(s[i]));
    } else {
        out.assign((count * spec.bitDepth + 7) / 8, 0);
        for (size_t i = 0; i < count; ++i) {
            const size_t bit = i * spec.bitDepth;
            out[bit / 8] |= static_cast<uint8_t>(s[i] << (8 - spec.bitDepth - bit % 8));
        }
    }
    return out;
}

inline std::vector<uint8_t> EncodePngFixture(const PngSpec& spec)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, AppendPngBytes, nullptr);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty())
        png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    if (!spec.trans.empty())
        png_set_tRNS(png, info, spec.trans.data(), static_cast<int>(spec.trans.size()), nullptr);
    if (spec.withTransColor)
        png_set_tRNS(png, info, nullptr, 0, &spec.transColor);
    if (spec.withBackground)
        png_set_bKGD(png, info, &spec.background);
    png_write_info(png, info);
    std::vector<std::vector<uint8_t>> rows;
    for (uint32_t y = 0; y < spec.height; ++y)
        rows.push_back(PackPngRow(spec, y));
    std::vector<png_bytep> pointers;
    for (auto& r : rows)
        pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

inline bool DecodeBytes(CRasterImage& image, const std::vector<uint8_t>& bytes, uint32_t format)
{
    CRasterMemFile stream(bytes.data(), static_cast<int32_t>(bytes.size()));
    return image.Decode(&stream, format);
}

inline std::vector<uint8_t> EncodeBytes(CRasterImage& image, uint32_t format, bool* ok = nullptr)
{
    CRasterMemFile stream;
    const bool done = image.Encode(&stream, format);
    if (ok)
        *ok = done;
    return done ? std::vector<uint8_t>(stream.buffer, stream.buffer + stream.size) : std::vector<uint8_t>{};
}

// A JPEG written by libjpeg itself: components 1 (grey), 3 (RGB input) or 4 (CMYK, Adobe-style).
struct JpegSpec {
    uint32_t width = 8;
    uint32_t height = 8;
    int components = 3;
    int quality = 90;
    int hSamp = 2, vSamp = 2;  // luminance sampling of colour files
    bool progressive = false;
    int densityUnit = 0;
    int xDensity = 1, yDensity = 1;
    std::vector<uint8_t> samples;  // width * height * components, top row first
};

inline std::vector<uint8_t> EncodeJpegFixture(const JpegSpec& spec)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = spec.width;
    cinfo.image_height = spec.height;
    cinfo.input_components = spec.components;
    cinfo.in_color_space = spec.components == 1 ? JCS_GRAYSCALE : spec.components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    if (spec.components == 3) {
        cinfo.comp_info[0].h_samp_factor = spec.hSamp;
        cinfo.comp_info[0].v_samp_factor = spec.vSamp;
    }
    jpeg_set_quality(&cinfo, spec.quality, TRUE);
    if (spec.progressive)
        jpeg_simple_progression(&cinfo);
    cinfo.density_unit = static_cast<UINT8>(spec.densityUnit);
    cinfo.X_density = static_cast<UINT16>(spec.xDensity);
    cinfo.Y_density = static_cast<UINT16>(spec.yDensity);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = static_cast<size_t>(spec.width) * spec.components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(spec.samples.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

// Decodes a JPEG with libjpeg's defaults (slow integer DCT, fancy upsampling): the reference.
inline std::vector<uint8_t> DecodeJpegReference(const std::vector<uint8_t>& bytes, int* components, uint32_t* width,
                                                uint32_t* height)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_block_smoothing = FALSE;
    jpeg_start_decompress(&cinfo);
    *components = cinfo.output_components;
    *width = cinfo.output_width;
    *height = cinfo.output_height;
    const size_t stride = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
    std::vector<uint8_t> out(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}
