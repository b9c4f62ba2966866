#include "formats/codecs/jpeg/raster_image_jpg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>


#include "formats/codecs/codec_stream_io.h"
#include "formats/codecs/jpeg/jpeg_internal.h"  // the inverse DCT table, for the DC-only decode
#include "formats/codecs/jpeg/jpeg_band_encoder.h"
#include "formats/codecs/jpeg/jpeg_limits.h"
#include "formats/codecs/raster_file.h"

// libjpeg reports fatal errors by longjmp. The *Core functions that call setjmp, and the library
// callbacks, keep only trivially destructible locals; C++ objects live in their callers.

namespace {

constexpr size_t kTransferBytes = 4096;

struct JpegErrorTrap {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char* lastError;      // the image's lastError (256 bytes)
    bool* dataMissing;    // the image's dataMissing
    int warnings;
    const char* ownMessage;  // a message of ours for error_exit, or null for the library's
};

void JpegErrorExit(j_common_ptr cinfo)
{
    auto* trap = reinterpret_cast<JpegErrorTrap*>(cinfo->err);
    if (trap->ownMessage) {
        std::strncpy(trap->lastError, trap->ownMessage, 255);
    } else {
        char text[JMSG_LENGTH_MAX];
        (*cinfo->err->format_message)(cinfo, text);
        std::strncpy(trap->lastError, text, 255);
    }
    trap->lastError[255] = '\0';
    longjmp(trap->jump, 1);
}

// Warnings (level -1) keep the first message as the image's last error; traces are dropped.
void JpegEmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    auto* trap = reinterpret_cast<JpegErrorTrap*>(cinfo->err);
    // The file ends early, or a scan before its last rows: the decoder fills the rest.
    if (trap->dataMissing && (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER))
        *trap->dataMissing = true;
    if (trap->warnings++ == 0) {
        char text[JMSG_LENGTH_MAX];
        (*cinfo->err->format_message)(cinfo, text);
        std::strncpy(trap->lastError, text, 255);
        trap->lastError[255] = '\0';
    }
    cinfo->err->num_warnings++;
}

void JpegOutputMessage(j_common_ptr) {}

void SetUpErrorTrap(JpegErrorTrap* trap, char* lastError, bool* dataMissing = nullptr)
{
    jpeg_std_error(&trap->pub);
    trap->pub.error_exit = JpegErrorExit;
    trap->pub.emit_message = JpegEmitMessage;
    trap->pub.output_message = JpegOutputMessage;
    trap->lastError = lastError;
    trap->dataMissing = dataMissing;
    if (dataMissing)
        *dataMissing = false;
    trap->warnings = 0;
    trap->ownMessage = nullptr;
}

// ---- source ----

struct JpegStreamSource {
    jpeg_source_mgr pub;
    CRasterFile* stream;
    JOCTET* buffer;
    bool startOfFile;
};

void SourceInit(j_decompress_ptr cinfo)
{
    reinterpret_cast<JpegStreamSource*>(cinfo->src)->startOfFile = true;
}

boolean SourceFill(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<JpegStreamSource*>(cinfo->src);
    size_t n = src->stream->Read(src->buffer, 1, kTransferBytes);
    if (n == 0) {
        if (src->startOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // An end-of-image marker lets a truncated file end normally with what it has.
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    src->startOfFile = false;
    return TRUE;
}

void SourceSkip(j_decompress_ptr cinfo, long count)
{
    auto* src = reinterpret_cast<JpegStreamSource*>(cinfo->src);
    if (count <= 0)
        return;
    while (count > static_cast<long>(src->pub.bytes_in_buffer)) {
        count -= static_cast<long>(src->pub.bytes_in_buffer);
        SourceFill(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void SourceTerm(j_decompress_ptr) {}

// ---- destination ----

constexpr const char* kWriteError = "Output file write error --- out of disk space?";

struct JpegStreamDestination {
    jpeg_destination_mgr pub;
    CRasterFile* stream;
    JOCTET* buffer;
};

void FailWrite(j_common_ptr cinfo)
{
    reinterpret_cast<JpegErrorTrap*>(cinfo->err)->ownMessage = kWriteError;
    (*cinfo->err->error_exit)(cinfo);
}

void DestinationInit(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<JpegStreamDestination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kTransferBytes;
}

boolean DestinationEmpty(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<JpegStreamDestination*>(cinfo->dest);
    if (dest->stream->Write(dest->buffer, 1, kTransferBytes) != kTransferBytes)
        FailWrite(reinterpret_cast<j_common_ptr>(cinfo));
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kTransferBytes;
    return TRUE;
}

void DestinationTerm(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<JpegStreamDestination*>(cinfo->dest);
    const size_t count = kTransferBytes - dest->pub.free_in_buffer;
    if (count > 0 && dest->stream->Write(dest->buffer, 1, count) != count)
        FailWrite(reinterpret_cast<j_common_ptr>(cinfo));
    if (!dest->stream->Flush() || dest->stream->Error())
        FailWrite(reinterpret_cast<j_common_ptr>(cinfo));
}

// ---- DC-only inverse DCT ----

// Fills the 8 x 8 block with the range-limited floor(DC * Q / 8) + 128; the AC coefficients that
// the entropy decoder delivered are ignored.
void DcOnlyInverseDct(j_decompress_ptr cinfo, jpeg_component_info* component, JCOEFPTR block, JSAMPARRAY output,
                      JDIMENSION column)
{
    const int quantiser = component->quant_table ? component->quant_table->quantval[0] : 1;
    const JSAMPLE* rangeLimit = cinfo->sample_range_limit + CENTERJSAMPLE;
    const int level = (static_cast<int>(block[0]) * quantiser) >> 3;
    const JSAMPLE value = rangeLimit[level & (4 * (MAXJSAMPLE + 1) - 1)];
    for (int row = 0; row < DCTSIZE; ++row)
        std::memset(output[row] + column, value, DCTSIZE);
}

// Called while the scans are read in: stops the decode once a scan past the limit begins.
void ScanLimit(j_common_ptr common)
{
    auto cinfo = reinterpret_cast<j_decompress_ptr>(common);
    if (cinfo->is_decompressor && cinfo->input_scan_number > kMaxJpegScans) {
        reinterpret_cast<JpegErrorTrap*>(common->err)->ownMessage = kJpegTooManyScansError;
        (*common->err->error_exit)(common);
    }
}

struct JpegDecodeState {
    jpeg_decompress_struct cinfo;
    JpegErrorTrap trap;
    JpegStreamSource source;
    jpeg_progress_mgr progress;
    bool created;
    bool dcOnly;
    CRasterImage* image;
    uint8_t* row;  // width x components bytes, allocated by the caller after StartCore
};

// Reads the header and starts decompression (only the header for a size-only decode). False after
// a library error.
bool StartCore(JpegDecodeState* s)
{
    if (setjmp(s->trap.jump))
        return false;
    jpeg_create_decompress(&s->cinfo);
    s->created = true;
    s->cinfo.src = &s->source.pub;
    s->source.pub.init_source = SourceInit;
    s->source.pub.fill_input_buffer = SourceFill;
    s->source.pub.skip_input_data = SourceSkip;
    s->source.pub.resync_to_restart = jpeg_resync_to_restart;
    s->source.pub.term_source = SourceTerm;
    s->source.pub.bytes_in_buffer = 0;
    s->source.pub.next_input_byte = nullptr;
    s->progress.progress_monitor = ScanLimit;
    s->cinfo.progress = &s->progress;
    // Working memory follows the image size limit (no backing store: a larger request fails).
    s->cinfo.mem->max_memory_to_use = static_cast<long>(RasterImageByteLimit()) * 2;

    jpeg_read_header(&s->cinfo, TRUE);
    if (StopAtStatedSize(*s->image, s->cinfo.image_width, s->cinfo.image_height))
        return true;
    const int64_t pixels = static_cast<int64_t>(s->cinfo.image_width) * s->cinfo.image_height;
    if (pixels <= 0 || pixels * s->cinfo.num_components > RasterImageByteLimit()) {
        s->trap.ownMessage = "Image too large";
        (*s->cinfo.err->error_exit)(reinterpret_cast<j_common_ptr>(&s->cinfo));
    }
    // The header has been read up to the first scan's data: what follows must describe the picture
    // (a stream of unknown size, a pipe, has only the scan limit).
    const int64_t bytesLeft = BytesLeftIn(s->source.stream) + static_cast<int64_t>(s->source.pub.bytes_in_buffer);
    if (s->source.stream->Size() >= 0 &&
        !JpegDataCanDescribe(s->cinfo.image_width, s->cinfo.image_height, bytesLeft)) {
        s->trap.ownMessage = kJpegTooLargeForDataError;
        (*s->cinfo.err->error_exit)(reinterpret_cast<j_common_ptr>(&s->cinfo));
    }
    s->cinfo.dct_method = JDCT_ISLOW;
    s->cinfo.do_block_smoothing = FALSE;
    s->cinfo.do_fancy_upsampling = TRUE;
    s->cinfo.quantize_colors = FALSE;
    // The library's blue-green-red output: the same conversion, delivered in the image's order.
    if (s->cinfo.out_color_space == JCS_RGB && s->cinfo.num_components == 3)
        s->cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&s->cinfo);
    if (s->dcOnly) {
        // After the output pass has started: the library chose its inverse DCTs in start_pass.
        for (int ci = 0; ci < s->cinfo.num_components && ci < MAX_COMPONENTS; ++ci)
            if (s->cinfo.comp_info[ci].DCT_scaled_size == DCTSIZE)
                s->cinfo.idct->inverse_DCT[ci] = DcOnlyInverseDct;
    }
    return true;
}

bool ReadRowsCore(JpegDecodeState* s)
{
    if (setjmp(s->trap.jump))
        return false;
    CRasterImage& image = *s->image;
    const int components = s->cinfo.output_components;
    const uint32_t width = s->cinfo.output_width;
    const uint32_t imageRowBytes = image.info.rowBytes;
    const int32_t height = image.header.biHeight;
    if (components != 4 && static_cast<size_t>(width) * components <= imageRowBytes) {
        // Grey and BGR scanlines go straight into the bottom-up rows.
        while (s->cinfo.output_scanline < s->cinfo.output_height) {
            JSAMPROW rows[16];
            const JDIMENSION first = s->cinfo.output_scanline;
            const JDIMENSION count = std::min<JDIMENSION>(16, s->cinfo.output_height - first);
            for (JDIMENSION k = 0; k < count; ++k)
                rows[k] = image.RowAt(height - 1 - static_cast<int32_t>(first + k));
            const JDIMENSION read = jpeg_read_scanlines(&s->cinfo, rows, count);
            if (read == 0)
                break;
            if (components == 3 && s->cinfo.out_color_space != JCS_EXT_BGR)
                for (JDIMENSION k = 0; k < read; ++k)
                    for (uint32_t x = 0; x < width; ++x)
                        std::swap(rows[k][3 * x], rows[k][3 * x + 2]);
        }
    } else {
        while (s->cinfo.output_scanline < s->cinfo.output_height) {
            const int32_t y = height - 1 - static_cast<int32_t>(s->cinfo.output_scanline);
            JSAMPROW rows[1] = {s->row};
            if (jpeg_read_scanlines(&s->cinfo, rows, 1) != 1)
                break;
            if (y < 0)
                continue;
            uint8_t* out = image.RowAt(y);
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* p = s->row + 4 * static_cast<size_t>(x);
                out[3 * x] = static_cast<uint8_t>(p[3] * p[2] / 255);
                out[3 * x + 1] = static_cast<uint8_t>(p[3] * p[1] / 255);
                out[3 * x + 2] = static_cast<uint8_t>(p[3] * p[0] / 255);
            }
        }
    }
    jpeg_finish_decompress(&s->cinfo);
    return true;
}

}  // namespace

void SetJpegCompressorDefaults(jpeg_compress_struct* cinfo, bool grey, bool subsampled, int quality,
                               const JpegQuantTable* table, int32_t xDpi, int32_t yDpi)
{
    jpeg_set_defaults(cinfo);
    cinfo->optimize_coding = TRUE;
    cinfo->dct_method = JDCT_IFAST;
    if (!grey) {
        if (subsampled) {
            jpeg_set_colorspace(cinfo, JCS_YCbCr);  // luminance 2 x 2: 4:2:0
        } else {
            for (int ci = 0; ci < cinfo->num_components; ++ci) {
                cinfo->comp_info[ci].h_samp_factor = 1;
                cinfo->comp_info[ci].v_samp_factor = 1;
            }
        }
    }
    quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    jpeg_set_quality(cinfo, quality, TRUE);
    if (table) {
        unsigned int values[DCTSIZE2];
        for (int i = 0; i < DCTSIZE2; ++i)
            values[i] = table->values[i];
        jpeg_add_quant_table(cinfo, 0, values, jpeg_quality_scaling(quality), TRUE);
    }
    auto density = [](int32_t dpi) -> UINT16 { return static_cast<UINT16>(dpi < 1 ? 1 : dpi > 65535 ? 65535 : dpi); };
    cinfo->density_unit = 1;
    cinfo->X_density = density(xDpi);
    cinfo->Y_density = density(yDpi);
}

namespace {

struct JpegEncodeState {
    jpeg_compress_struct cinfo;
    JpegErrorTrap trap;
    JpegStreamDestination destination;
    bool created;
    const CRasterImage* image;
    bool grey;
};

bool EncodeCore(JpegEncodeState* s)
{
    if (setjmp(s->trap.jump))
        return false;
    const CRasterImage& image = *s->image;
    jpeg_create_compress(&s->cinfo);
    s->created = true;
    s->cinfo.dest = &s->destination.pub;
    s->destination.pub.init_destination = DestinationInit;
    s->destination.pub.empty_output_buffer = DestinationEmpty;
    s->destination.pub.term_destination = DestinationTerm;

    s->cinfo.image_width = static_cast<JDIMENSION>(image.header.biWidth);
    s->cinfo.image_height = static_cast<JDIMENSION>(image.header.biHeight);
    s->cinfo.input_components = s->grey ? 1 : 3;
    // The library reads blue-green-red rows itself: the image's rows go in without a copy.
    s->cinfo.in_color_space = s->grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    SetJpegCompressorDefaults(&s->cinfo, s->grey, image.info.jpegOption, image.info.quality, image.info.jpegQuantTable,
                          image.info.xDpi, image.info.yDpi);
    jpeg_start_compress(&s->cinfo, TRUE);
    for (int32_t y = image.header.biHeight - 1; y >= 0; --y) {
        JSAMPROW rows[1] = {image.RowAt(y)};
        jpeg_write_scanlines(&s->cinfo, rows, 1);
    }
    jpeg_finish_compress(&s->cinfo);
    return true;
}

}  // namespace

bool CRasterImageJPG::Decode(CRasterFile* stream)
{
    return DecodeStream(stream, false);
}

bool CRasterImageJPG::DecodeDcOnly(CRasterFile* stream)
{
    return DecodeStream(stream, true);
}

bool CRasterImageJPG::DecodeStream(CRasterFile* stream, bool dcOnly)
{
    return RunCodec(*this, [&]() -> bool {
        if (!stream)
            throw CodecFailure("");
        info.lastError[0] = '\0';
        auto* s = static_cast<JpegDecodeState*>(std::calloc(1, sizeof(JpegDecodeState)));
        JOCTET* transfer = static_cast<JOCTET*>(std::malloc(kTransferBytes));
        struct Guard {
            JpegDecodeState* s;
            JOCTET* transfer;
            ~Guard()
            {
                if (s && s->created)
                    jpeg_destroy_decompress(&s->cinfo);
                if (s)
                    std::free(s->row);
                std::free(s);
                std::free(transfer);
            }
        } guard{s, transfer};
        if (!s || !transfer)
            throw CodecFailure("Out of memory");
        SetUpErrorTrap(&s->trap, info.lastError, &info.dataMissing);
        s->cinfo.err = &s->trap.pub;
        s->source.stream = stream;
        s->source.buffer = transfer;
        s->dcOnly = dcOnly;
        s->image = this;
        if (!StartCore(s))
            throw CodecFailure("");
        if (info.sizeOnly)
            return true;

        const int components = s->cinfo.output_components;
        if (components != 1 && components != 3 && components != 4)
            throw CodecFailure("Unsupported JPEG colour components");
        CheckedCreate(s->cinfo.output_width, s->cinfo.output_height, 8 * static_cast<uint32_t>(components), kRasterJpeg,
                      "Out of memory");
        if (s->cinfo.saw_JFIF_marker && s->cinfo.X_density > 0 && s->cinfo.Y_density > 0) {
            if (s->cinfo.density_unit == 2) {
                SetXDpi(s->cinfo.X_density * 254 / 100);
                SetYDpi(s->cinfo.Y_density * 254 / 100);
            } else {
                SetXDpi(s->cinfo.X_density);
                SetYDpi(s->cinfo.Y_density);
            }
        }
        if (components == 1)
            SetGreyRamp();
        s->row = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(s->cinfo.output_width) * components + 16, 1));
        if (!s->row)
            throw CodecFailure("Out of memory");
        if (!ReadRowsCore(s))
            throw CodecFailure("");
        return true;
    });
}

bool CRasterImageJPG::Encode(CRasterFile* stream)
{
    return RunCodec(*this, [&]() -> bool {
        if (!dib)
            throw CodecFailure("Nothing to save");
        const bool grey = header.biClrUsed != 0;
        if (grey && !HasIdentityGreyPalette())
            throw CodecFailure("JPEG can save only RGB or GreyScale images");
        if (!stream)
            throw CodecFailure("");
        info.lastError[0] = '\0';
        auto* s = static_cast<JpegEncodeState*>(std::calloc(1, sizeof(JpegEncodeState)));
        JOCTET* transfer = static_cast<JOCTET*>(std::malloc(kTransferBytes));
        struct Guard {
            JpegEncodeState* s;
            JOCTET* transfer;
            ~Guard()
            {
                if (s && s->created)
                    jpeg_destroy_compress(&s->cinfo);
                std::free(s);
                std::free(transfer);
            }
        } guard{s, transfer};
        if (!s || !transfer)
            throw CodecFailure("Out of memory");
        SetUpErrorTrap(&s->trap, info.lastError);
        s->cinfo.err = &s->trap.pub;
        s->destination.stream = stream;
        s->destination.buffer = transfer;
        s->image = this;
        s->grey = grey;
        if (!EncodeCore(s))
            throw CodecFailure("");
        return true;
    });
}

bool EncodeBgra8Jpeg(const PixelBuffer* image, const JpegBufferSettings& settings, std::vector<uint8_t>* out,
                     std::string* error)
{
    if (!image || !image->data || image->width < 1 || image->height < 1 || !out) {
        if (error)
            *error = "Nothing to save";
        return false;
    }
    JpegRawCoefficients raw;
    return ComputeJpegRawCoefficients(image, settings.subsampled, &raw, error) &&
           EncodeJpegFromRawCoefficients(raw, settings, out, error);
}
