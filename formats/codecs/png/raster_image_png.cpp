#include "formats/codecs/png/raster_image_png.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/codecs/codec_stream_io.h"
#include "formats/codecs/raster_file.h"

// libpng reports errors by longjmp. Every function between setjmp and libpng (the *Core functions
// and the callbacks) keeps only trivially destructible locals; everything that owns memory lives
// in the callers.

namespace {

struct PngIo {
    CRasterFile* stream;
    char* message;  // where library errors are stored (decoding) or null
};

void PngReadData(png_structp png, png_bytep data, size_t length)
{
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    if (io->stream->Read(data, 1, length) != length)
        png_error(png, "Read Error");
}

void PngWriteData(png_structp png, png_bytep data, size_t length)
{
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    if (io->stream->Write(data, 1, length) != length)
        png_error(png, "Write Error");
}

void PngFlushData(png_structp png)
{
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    if (!io->stream->Flush())
        png_error(png, "Flush Error");
}

void PngErrorToLastError(png_structp png, png_const_charp message)
{
    auto* lastError = static_cast<char*>(png_get_error_ptr(png));
    if (lastError) {
        std::strncpy(lastError, message ? message : "", 255);
        lastError[255] = '\0';
    }
    png_longjmp(png, 1);
}

constexpr png_alloc_size_t kMaxPngChunkBytes = 8u << 20;
constexpr png_uint_32 kMaxPngChunks = 1000;
// libpng still allocates an ancillary chunk that it has warned is too large; no single allocation
// of a decode may exceed this (a row of 8 million 16-bit RGBA pixels fits).
constexpr png_alloc_size_t kMaxPngAllocation = 64u << 20;

png_voidp PngBoundedMalloc(png_structp, png_alloc_size_t size)
{
    if (size == 0 || size > kMaxPngAllocation)
        return nullptr;
    return std::malloc(size);
}

void PngFree(png_structp, png_voidp block)
{
    std::free(block);
}

// Warnings of damaged but readable files are not worth a console line for every thumbnail.
void PngIgnoreWarning(png_structp, png_const_charp) {}

// Decoded layout chosen from the file's header.
struct PngPlan {
    uint32_t width, height;
    int bitDepth, colorType, interlace;
    bool withAlpha;      // the image gets an alpha plane; rows arrive as B, G, R, A
    uint32_t depth;      // depth asked of Create
    size_t rowBytes;     // libpng's bytes per transformed row
    int outChannels;     // channels and bit depth after the transformations
    int outBitDepth;
    int passes;
};

struct PngDecodeState {
    png_structp png;
    png_infop info;
    PngPlan plan;
    bool headerRead;
    bool sizeOnly;   // stop once the size is read, before libpng sets up its rows
    bool rowsRead;
    uint8_t* rows;   // interlaced: height rows of rowBytes; otherwise one row
    // Row sink: called once per finished libpng row (top-down index).
    void (*store)(void* context, uint32_t topRow, const uint8_t* data);
    void* context;
    char* lastError;
    png_color_16 background;
    bool hasBackground;
};

// Reads the header and sets the transformations. Returns false after a library error.
bool ReadHeaderCore(PngDecodeState* s)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_read_info(s->png, s->info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(s->png, s->info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    PngPlan& p = s->plan;
    p.width = width;
    p.height = height;
    p.bitDepth = bitDepth;
    p.colorType = colorType;
    p.interlace = interlace;
    p.withAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0;
    if (s->sizeOnly)
        return true;

    if (!p.withAlpha && colorType != PNG_COLOR_TYPE_PALETTE) {
        // Grey and colour files: simple transparency is composited over the background.
        png_color_16p fileBackground = nullptr;
        if (png_get_bKGD(s->png, s->info, &fileBackground) && fileBackground) {
            png_set_background(s->png, fileBackground, PNG_BACKGROUND_GAMMA_FILE, 1, 1.0);
        } else {
            png_color_16 grey{};
            grey.red = grey.green = grey.blue = 192;
            grey.gray = 0;
            png_set_background(s->png, &grey, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
        }
    }
    if (p.withAlpha) {
        png_color_16p fileBackground = nullptr;
        if (png_get_bKGD(s->png, s->info, &fileBackground) && fileBackground)
            s->background = *fileBackground;
        s->hasBackground = fileBackground != nullptr;
        if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
            png_set_gray_to_rgb(s->png);
    }
    if (bitDepth == 16)
        png_set_strip_16(s->png);
    if (colorType & PNG_COLOR_MASK_COLOR)
        png_set_bgr(s->png);
    p.passes = interlace != PNG_INTERLACE_NONE ? png_set_interlace_handling(s->png) : 1;
    png_read_update_info(s->png, s->info);
    p.rowBytes = png_get_rowbytes(s->png, s->info);
    // The image's layout follows what libpng will deliver after the transformations.
    p.outChannels = png_get_channels(s->png, s->info);
    p.outBitDepth = png_get_bit_depth(s->png, s->info);
    if (p.withAlpha)
        p.depth = p.outChannels == 4 && p.outBitDepth == 8 ? 24 : 0;
    else if (p.outChannels == 1 && p.outBitDepth <= 8)
        p.depth = static_cast<uint32_t>(p.outBitDepth);
    else if (p.outChannels == 3 && p.outBitDepth == 8)
        p.depth = 24;
    else
        p.depth = 0;
    s->headerRead = true;
    return true;
}

bool ReadRowsCore(PngDecodeState* s)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    const PngPlan& p = s->plan;
    if (p.passes > 1) {
        for (int pass = 0; pass < p.passes; ++pass)
            for (uint32_t j = 0; j < p.height; ++j)
                png_read_row(s->png, s->rows + static_cast<size_t>(j) * p.rowBytes, nullptr);
        for (uint32_t j = 0; j < p.height; ++j)
            s->store(s->context, j, s->rows + static_cast<size_t>(j) * p.rowBytes);
    } else {
        for (uint32_t j = 0; j < p.height; ++j) {
            png_read_row(s->png, s->rows, nullptr);
            s->store(s->context, j, s->rows);
        }
    }
    s->rowsRead = true;
    png_read_end(s->png, nullptr);
    return true;
}

struct RowSink {
    CRasterImage* image;
    const PngPlan* plan;
    std::vector<uint8_t>* scratch;
};

void StoreRow(void* context, uint32_t topRow, const uint8_t* data)
{
    auto* sink = static_cast<RowSink*>(context);
    CRasterImage& image = *sink->image;
    const PngPlan& p = *sink->plan;
    const int32_t y = image.header.biHeight - 1 - static_cast<int32_t>(topRow);
    uint8_t* row = image.RowAt(y);
    const uint32_t w = p.width;
    if (p.withAlpha) {
        uint8_t* a = image.alpha + static_cast<size_t>(y) * w;
        for (uint32_t x = 0; x < w; ++x) {
            row[3 * x] = data[4 * x];
            row[3 * x + 1] = data[4 * x + 1];
            row[3 * x + 2] = data[4 * x + 2];
            a[x] = data[4 * x + 3];
        }
        return;
    }
    if (p.outBitDepth == 2) {
        const size_t packed = (static_cast<size_t>(w) + 3) / 4;
        std::memcpy(sink->scratch->data(), data, packed);
        ExpandTwoBitRow(sink->scratch->data(), w);
        std::memcpy(row, sink->scratch->data(), (static_cast<size_t>(w) + 1) / 2);
        return;
    }
    std::memcpy(row, data, std::min<size_t>(p.rowBytes, image.info.rowBytes));
}

struct PngWriteState {
    png_structp png;
    png_infop info;
    const uint8_t* const* rows;  // top-down rows, already in file order
    uint32_t height;
};

bool WriteCore(PngWriteState* s)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_write_info(s->png, s->info);
    for (uint32_t j = 0; j < s->height; ++j)
        png_write_row(s->png, s->rows[j]);
    png_write_end(s->png, nullptr);
    return true;
}

bool SetHeaderCore(png_structp png, png_infop info, uint32_t width, uint32_t height, int bitDepth, int colorType,
                   const png_color* palette, int paletteCount, const uint8_t* trans, int transCount, int xDpi, int yDpi)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (palette)
        png_set_PLTE(png, info, palette, paletteCount);
    if (trans && transCount > 0)
        png_set_tRNS(png, info, trans, transCount, nullptr);
    if (xDpi > 0 && yDpi > 0)
        png_set_pHYs(png, info, static_cast<png_uint_32>(xDpi * 10000.0 / 254 + 0.5),
                     static_cast<png_uint_32>(yDpi * 10000.0 / 254 + 0.5), PNG_RESOLUTION_METER);
    return true;
}

}  // namespace

void ExpandTwoBitRow(uint8_t* row, uint32_t pixelCount)
{
    // From the last pixel back, so that no 2-bit byte is overwritten before it is read.
    for (uint32_t n = pixelCount; n-- > 0;) {
        const uint8_t v = static_cast<uint8_t>((row[n / 4] >> (6 - 2 * (n % 4))) & 3);
        uint8_t& out = row[n / 2];
        if (n % 2 == 0)
            out = static_cast<uint8_t>((out & 0x0F) | (v << 4));
        else
            out = static_cast<uint8_t>((out & 0xF0) | v);
    }
}

bool CRasterImagePNG::Decode(CRasterFile* stream)
{
    return RunCodec(*this, [&]() -> bool {
        if (!stream)
            throw CodecFailure("");
        PngIo io{stream, info.lastError};
        PngDecodeState s{};
        s.lastError = info.lastError;
        s.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, info.lastError, PngErrorToLastError, PngIgnoreWarning,
                                         nullptr, PngBoundedMalloc, PngFree);
        if (!s.png)
            throw CodecFailure("Failed to create PNG structure");
        s.info = png_create_info_struct(s.png);
        if (!s.info) {
            png_destroy_read_struct(&s.png, nullptr, nullptr);
            throw CodecFailure("Failed to initialize PNG info structure");
        }
        struct Guard {
            PngDecodeState* s;
            ~Guard() { png_destroy_read_struct(&s->png, &s->info, nullptr); }
        } guard{&s};
        png_set_read_fn(s.png, &io, PngReadData);
        // Files cannot claim more than our blocks can hold; libpng checks this before reading rows.
        png_set_user_limits(s.png, 0x7fffffff, 0x7fffffff);
        // An ancillary chunk may claim any length up to 2 GiB, and libpng allocates it before
        // reading: bound it (text, profiles and metadata of real files stay far below), and the
        // number of chunks kept.
        png_set_chunk_malloc_max(s.png, kMaxPngChunkBytes);
        png_set_chunk_cache_max(s.png, kMaxPngChunks);

        s.sizeOnly = info.sizeOnly;
        if (!ReadHeaderCore(&s))
            throw CodecFailure("");
        const PngPlan& p = s.plan;
        if (StopAtStatedSize(*this, p.width, p.height))
            return true;
        if (p.depth == 0)
            throw CodecFailure("Unsupported PNG pixel format");
        // Sizes come from the file: libpng's row must hold what StoreRow reads from it.
        const int64_t minRow = (static_cast<int64_t>(p.width) * p.outChannels * p.outBitDepth + 7) / 8;
        if (p.rowBytes == 0 || static_cast<int64_t>(p.rowBytes) < minRow)
            throw CodecFailure("Invalid PNG row size");
        CheckStreamHoldsRaster(stream, p.width, p.height, p.depth, kDeflateBytesPerByte, "PNG image larger than the file can hold");
        CheckedCreate(p.width, p.height, p.depth, kRasterPng, "Out of memory");

        if (GetPalette()) {
            png_colorp palette = nullptr;
            int paletteCount = 0;
            if (png_get_PLTE(s.png, s.info, &palette, &paletteCount) && palette) {
                for (int i = 0; i < paletteCount && i < static_cast<int>(header.biClrUsed); ++i)
                    SetPaletteColor(static_cast<uint8_t>(i), palette[i].red, palette[i].green, palette[i].blue);
            } else if (p.outBitDepth == 2) {
                const uint8_t greys[4] = {0, 85, 170, 255};
                for (uint8_t i = 0; i < 4; ++i)
                    SetPaletteColor(i, greys[i], greys[i], greys[i]);
            } else {
                SetGreyRamp();
            }
            png_bytep trans = nullptr;
            int transCount = 0;
            if (p.colorType == PNG_COLOR_TYPE_PALETTE &&
                png_get_tRNS(s.png, s.info, &trans, &transCount, nullptr) && trans && transCount > 0) {
                RGBQUAD* entries = GetPalette();
                const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(transCount), header.biClrUsed);
                for (uint32_t i = 0; i < n; ++i)
                    entries[i].rgbReserved = trans[i];
                if (transCount == 1 && trans[0] == 0) {
                    info.transparentIndex = 0;
                } else {
                    info.paletteAlpha = true;
                    for (uint32_t i = n; i < header.biClrUsed; ++i)
                        entries[i].rgbReserved = 255;
                }
            }
        }
        if (p.withAlpha) {
            if (!CreateAlpha())
                throw CodecFailure("Out of memory");
            if (s.hasBackground)
                info.transparentColor = RGBQUAD{static_cast<uint8_t>(s.background.blue),
                                                static_cast<uint8_t>(s.background.green),
                                                static_cast<uint8_t>(s.background.red), 0};
        }
        png_uint_32 resX = 0, resY = 0;
        int unit = 0;
        if (png_get_pHYs(s.png, s.info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER && resX > 0 &&
            resY > 0 && resX < 4000000 && resY < 4000000) {
            SetXDpi(static_cast<int32_t>(resX * 254.0 / 10000 + 0.5));
            SetYDpi(static_cast<int32_t>(resY * 254.0 / 10000 + 0.5));
        }

        const size_t rowsHeld = p.passes > 1 ? p.height : 1;
        if (p.passes > 1 && static_cast<int64_t>(p.rowBytes) * p.height > RasterImageByteLimit())
            throw CodecFailure("Out of memory");
        std::vector<uint8_t> rows(p.rowBytes * rowsHeld + 16, 0);
        std::vector<uint8_t> scratch(p.rowBytes + static_cast<size_t>(p.width) / 2 + 16, 0);
        RowSink sink{this, &s.plan, &scratch};
        s.rows = rows.data();
        s.store = StoreRow;
        s.context = &sink;
        if (!ReadRowsCore(&s))
            throw CodecFailure("");
        return true;
    });
}

bool CRasterImagePNG::Encode(CRasterFile* stream)
{
    if (!stream)
        return false;
    return RunCodec(*this, [&]() -> bool {
        if (!dib)
            throw CodecFailure("Error saving PNG file");
        PngIo io{stream, nullptr};
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorToLastError, PngIgnoreWarning);
        if (!png)
            throw CodecFailure("Failed to create PNG structure");
        png_infop pngInfo = png_create_info_struct(png);
        if (!pngInfo) {
            png_destroy_write_struct(&png, nullptr);
            throw CodecFailure("Failed to initialize PNG info structure");
        }
        struct Guard {
            png_structp* png;
            png_infop* info;
            ~Guard() { png_destroy_write_struct(png, info); }
        } guard{&png, &pngInfo};
        png_set_write_fn(png, &io, PngWriteData, PngFlushData);

        const uint32_t w = static_cast<uint32_t>(header.biWidth);
        const uint32_t h = static_cast<uint32_t>(header.biHeight);
        const bool paletted = header.biClrUsed != 0;
        std::vector<png_color> plte;
        std::vector<uint8_t> trans;
        int bitDepth = 8;
        int colorType = PNG_COLOR_TYPE_RGB;
        std::vector<uint8_t> pixels;  // top-down file rows
        size_t fileRowBytes = 0;

        // A 24-bit image with a transparent colour gets a temporary alpha plane for this write.
        std::vector<uint8_t> tempAlpha;
        const uint8_t* alphaPlane = alpha;
        if (!paletted && info.transparentIndex >= 0) {
            const RGBQUAD key = GetTransparentColor();
            uint8_t* plane = alpha;
            if (!plane) {
                tempAlpha.assign(static_cast<size_t>(w) * h, 255);
                plane = tempAlpha.data();
            }
            for (uint32_t y = 0; y < h; ++y) {
                const uint8_t* row = RowAt(static_cast<int32_t>(y));
                for (uint32_t x = 0; x < w; ++x)
                    if (row[3 * x] == key.rgbBlue && row[3 * x + 1] == key.rgbGreen && row[3 * x + 2] == key.rgbRed)
                        plane[static_cast<size_t>(y) * w + x] = 0;
            }
            alphaPlane = plane;
        }

        if (alphaPlane) {
            colorType = PNG_COLOR_TYPE_RGB_ALPHA;
            fileRowBytes = static_cast<size_t>(w) * 4;
            pixels.resize(fileRowBytes * h);
            for (uint32_t j = 0; j < h; ++j) {
                const int32_t y = static_cast<int32_t>(h - 1 - j);
                uint8_t* out = pixels.data() + fileRowBytes * j;
                for (uint32_t x = 0; x < w; ++x) {
                    const RGBQUAD c = GetPixelColor(static_cast<int32_t>(x), y);
                    out[4 * x] = c.rgbRed;
                    out[4 * x + 1] = c.rgbGreen;
                    out[4 * x + 2] = c.rgbBlue;
                    out[4 * x + 3] = static_cast<uint8_t>(
                        alphaPlane[static_cast<size_t>(y) * w + x] * info.alphaMax / 255);
                }
            }
        } else {
            if (paletted) {
                colorType = PNG_COLOR_TYPE_PALETTE;
                bitDepth = header.biBitCount;
                if (info.transparentIndex != -1) {
                    const uint8_t index = static_cast<uint8_t>(info.transparentIndex);
                    if (index != 0) {
                        // Moves the transparent entry to 0 in the caller's pixels and palette.
                        SwapWithIndexZero(index);
                        if (info.borrowedFrom)
                            info.borrowedFrom->info.transparentIndex = 0;
                        info.transparentIndex = 0;
                    }
                    trans.assign(1, 0);
                }
                if (info.paletteAlpha) {
                    trans.resize(header.biClrUsed);
                    for (uint32_t i = 0; i < header.biClrUsed; ++i)
                        trans[i] = GetPalette()[i].rgbReserved;
                }
                for (uint32_t i = 0; i < header.biClrUsed; ++i) {
                    const RGBQUAD e = GetPalette()[i];
                    plte.push_back(png_color{e.rgbRed, e.rgbGreen, e.rgbBlue});
                }
            }
            fileRowBytes = info.rowBytes;
            pixels.resize(fileRowBytes * h);
            for (uint32_t j = 0; j < h; ++j) {
                uint8_t* out = pixels.data() + fileRowBytes * j;
                std::memcpy(out, RowAt(static_cast<int32_t>(h - 1 - j)), fileRowBytes);
                if (!paletted)
                    SwapRedBlue(out, info.rowBytes);
            }
        }
        std::vector<const uint8_t*> rows(h);
        for (uint32_t j = 0; j < h; ++j)
            rows[j] = pixels.data() + fileRowBytes * j;

        if (!SetHeaderCore(png, pngInfo, w, h, bitDepth, colorType, plte.empty() ? nullptr : plte.data(),
                           static_cast<int>(plte.size()), trans.empty() ? nullptr : trans.data(),
                           static_cast<int>(trans.size()), info.xDpi, info.yDpi))
            throw CodecFailure("Error saving PNG file");
        PngWriteState ws{png, pngInfo, rows.data(), h};
        if (!WriteCore(&ws))
            throw CodecFailure("Error saving PNG file");
        // libpng does not flush at the end; a full disk shows up here at the latest.
        if (!stream->Flush() || stream->Error())
            throw CodecFailure("Error saving PNG file");
        return true;
    });
}
