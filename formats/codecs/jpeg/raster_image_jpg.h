// JPEG codec (format 2) over libjpeg-turbo's IJG API, with the library's byte I/O redirected to a
// CRasterFile through 4096-byte transfer buffers. Nothing here ever shows a message: fatal library
// errors end the call with the library's text in lastError; the first warning of a call (a
// damaged but readable file, such as "Premature end of JPEG file") is kept in lastError while the
// decode goes on with what the file holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"
#include "formats/codecs/raster_image.h"

class CRasterImageJPG : public CRasterImage {
public:
    explicit CRasterImageJPG(uint32_t format = kRasterJpeg) : CRasterImage(format) {}
    // Decodes the whole stream: 8-bit grey-ramp image for one component, 24-bit otherwise
    // (CMYK folded into RGB). False with the library's message on a fatal error.
    bool Decode(CRasterFile* stream);
    // The same at full size, but every 8 x 8 block of every component holds only its DC level:
    // the library's range-limited floor(DC * Q / 8) + 128 (Q the component's first quantiser),
    // followed by the library's own upsampling and colour conversion.
    bool DecodeDcOnly(CRasterFile* stream);
    // Writes quality `quality`, 4:2:0 when jpegOption is set (else 4:4:4), optimised Huffman
    // tables, the fast integer DCT, and the resolution as a JFIF density in dots per inch. Paletted
    // images other than a 256-level grey ramp are refused ("JPEG can save only RGB or GreyScale
    // images"); a short write fails with "Output file write error --- out of disk space?".
    bool Encode(CRasterFile* stream);

private:
    bool DecodeStream(CRasterFile* stream, bool dcOnly);
};

// Settings of EncodeBgra8Jpeg: quality 1..100 (clamped), 4:2:0 when subsampled (else 4:4:4), the
// luminance table scaled by the quality when given, the resolution in dots per inch. Optimised
// Huffman tables save about a tenth of a photo's bytes but cost a second pass over all of its
// coefficients, several times the time of the rest of the encoding.
struct JpegBufferSettings {
    int quality = 75;
    bool subsampled = true;
    const JpegQuantTable* table = nullptr;
    int32_t dpi = 72;
};

// With optimised Huffman tables, the stream CRasterImageJPG::Encode writes for the same picture
// and settings, made straight from a top-down Bgra8 buffer (alpha ignored) into memory, on all
// cores (jpeg_band_encoder.h). False with the library's message (or ours) in error; out is then
// unchanged.
bool EncodeBgra8Jpeg(const PixelBuffer* image, const JpegBufferSettings& settings, std::vector<uint8_t>* out,
                     std::string* error);

struct jpeg_compress_struct;
// The codec's compressor settings, after the input colour space is set: quality (clamped to
// 1..100), the luminance table scaled by it when given, 4:2:0 or 4:4:4, optimised Huffman tables,
// the fast integer DCT, the density in dots per inch.
void SetJpegCompressorDefaults(jpeg_compress_struct* cinfo, bool grey, bool subsampled, int quality,
                               const JpegQuantTable* table, int32_t xDpi, int32_t yDpi);
