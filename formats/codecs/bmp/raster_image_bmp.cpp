#include "formats/codecs/bmp/raster_image_bmp.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/byte_io.h"
#include "formats/codecs/codec_stream_io.h"
#include "formats/codecs/raster_file.h"

namespace {

constexpr uint32_t kCoreHeaderSize = 12;
// Longest information header we step over (the V5 header is 124 bytes).
constexpr uint32_t kMaxInfoHeaderSize = 4096;

void SerialiseInfoHeader(const BITMAPINFOHEADER& h, uint8_t out[40])
{
    StoreInfoHeader(out, h);
    StoreLE32(out, 40);  // files always carry the 40-byte form
}

int32_t DpiFromPelsPerMeter(int32_t ppm)
{
    const double dpi = std::floor(static_cast<double>(ppm) * 254.0 / 10000.0 + 0.5);
    return dpi > 1e6 || dpi < -1e6 ? 0 : static_cast<int32_t>(dpi);
}

// Run-length decoders. Both address the pixel rows linearly, so a run that passes the end of a row
// continues into the next one; anything beyond the last row is dropped, and the loop ends with the
// data, whatever escape codes the file holds.
void DecodeRle8(StreamByteReader& in, CRasterImage& image)
{
    uint8_t* bits = image.GetBits();
    const uint64_t total = image.header.biSizeImage;
    const uint64_t rowBytes = image.info.rowBytes;
    uint64_t row = 0, column = 0;
    auto put = [&](uint8_t v) {
        const uint64_t at = row * rowBytes + column;
        if (at < total)
            bits[at] = v;
        ++column;
    };
    for (;;) {
        const int count = in.Get();
        const int value = in.Get();
        if (count < 0 || value < 0)
            return;
        if (count > 0) {
            for (int i = 0; i < count; ++i)
                put(static_cast<uint8_t>(value));
            continue;
        }
        if (value == 0) {
            column = 0;
            ++row;
        } else if (value == 1) {
            return;
        } else if (value == 2) {
            const int dx = in.Get();
            const int dy = in.Get();
            if (dx < 0 || dy < 0)
                return;
            column += static_cast<uint64_t>(dx);
            row += static_cast<uint64_t>(dy);
        } else {
            for (int i = 0; i < value; ++i) {
                const int v = in.Get();
                if (v < 0)
                    return;
                put(static_cast<uint8_t>(v));
            }
            if (value & 1)
                in.Get();
        }
        if (row > total)  // nothing more can land inside the image
            return;
    }
}

// RLE4: the pixels of an encoded run alternate between the colour byte's high and low nibble,
// starting with the high one wherever the run begins (the published rule).
void DecodeRle4(StreamByteReader& in, CRasterImage& image)
{
    uint8_t* bits = image.GetBits();
    const uint64_t totalNibbles = static_cast<uint64_t>(image.header.biSizeImage) * 2;
    const uint64_t rowNibbles = static_cast<uint64_t>(image.info.rowBytes) * 2;
    uint64_t row = 0, x = 0;
    auto put = [&](uint8_t v) {
        const uint64_t at = row * rowNibbles + x;
        if (at < totalNibbles) {
            uint8_t& b = bits[at / 2];
            b = (at & 1) ? static_cast<uint8_t>((b & 0xF0) | (v & 0x0F)) : static_cast<uint8_t>((b & 0x0F) | (v << 4));
        }
        ++x;
    };
    for (;;) {
        const int count = in.Get();
        const int value = in.Get();
        if (count < 0 || value < 0)
            return;
        if (count > 0) {
            for (int i = 0; i < count; ++i)
                put(static_cast<uint8_t>((i & 1) ? (value & 0x0F) : (value >> 4)));
            continue;
        }
        if (value == 0) {
            x = 0;
            ++row;
        } else if (value == 1) {
            return;
        } else if (value == 2) {
            const int dx = in.Get();
            const int dy = in.Get();
            if (dx < 0 || dy < 0)
                return;
            x += static_cast<uint64_t>(dx);
            row += static_cast<uint64_t>(dy);
        } else {
            const int bytes = (value + 1) / 2;
            int data = 0;
            for (int i = 0; i < value; ++i) {
                if ((i & 1) == 0) {
                    data = in.Get();
                    if (data < 0)
                        return;
                }
                put(static_cast<uint8_t>((i & 1) ? (data & 0x0F) : (data >> 4)));
            }
            if (bytes & 1)
                in.Get();
        }
        if (row * rowNibbles > totalNibbles)
            return;
    }
}

// Reads `count` palette entries of 3 or 4 bytes; entries the file does not hold stay zero.
void ReadPalette(CRasterFile* stream, CRasterImage& image, uint32_t count, uint32_t entryBytes)
{
    count = std::min(count, image.header.biClrUsed);
    std::vector<uint8_t> raw(static_cast<size_t>(count) * entryBytes, 0);
    stream->Read(raw.data(), 1, raw.size());
    std::vector<RGBQUAD> entries(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = raw.data() + static_cast<size_t>(i) * entryBytes;
        entries[i] = RGBQUAD{e[0], e[1], e[2], static_cast<uint8_t>(entryBytes == 4 ? e[3] : 0)};
    }
    if (count)
        image.SetPalette(entries.data(), count);
}

}  // namespace

BitfieldChannel::BitfieldChannel(uint32_t m) : mask(m)
{
    if (m == 0)
        return;
    shift = static_cast<uint32_t>(std::countr_zero(m));
    width = 32 - static_cast<uint32_t>(std::countl_zero(m)) - shift;
}

uint8_t BitfieldChannel::Extract(uint32_t value) const
{
    if (width == 0)
        return 0;
    const uint32_t v = (value & mask) >> shift;
    if (width >= 8)
        return static_cast<uint8_t>(v >> (width - 8));
    return static_cast<uint8_t>(v << (8 - width));
}

bool ReadBitmapInfoHeader(CRasterFile* stream, BITMAPINFOHEADER* header, uint32_t* headerSize)
{
    if (!stream || !header)
        return false;
    uint8_t raw[40] = {};
    if (!ReadExact(stream, raw, 4))
        return false;
    const uint32_t size = LoadLE32(raw);
    if (headerSize)
        *headerSize = size;
    if (size == kCoreHeaderSize) {
        if (!ReadExact(stream, raw + 4, 8))
            return false;
        *header = BITMAPINFOHEADER{};
        header->biSize = size;
        header->biWidth = LoadLE16(raw + 4);
        header->biHeight = LoadLE16(raw + 6);
        header->biPlanes = LoadLE16(raw + 8);
        header->biBitCount = LoadLE16(raw + 10);
    } else {
        if (size < 16 || size > kMaxInfoHeaderSize)
            return false;
        // Short OS/2 headers carry the same leading fields; what they lack reads as zero.
        const uint32_t keep = std::min<uint32_t>(size, 40);
        if (!ReadExact(stream, raw + 4, keep - 4))
            return false;
        header->biSize = size;
        header->biWidth = LoadLE32s(raw + 4);
        header->biHeight = LoadLE32s(raw + 8);
        header->biPlanes = LoadLE16(raw + 12);
        header->biBitCount = LoadLE16(raw + 14);
        header->biCompression = LoadLE32(raw + 16);
        header->biSizeImage = LoadLE32(raw + 20);
        header->biXPelsPerMeter = LoadLE32s(raw + 24);
        header->biYPelsPerMeter = LoadLE32s(raw + 28);
        header->biClrUsed = LoadLE32(raw + 32);
        header->biClrImportant = LoadLE32(raw + 36);
    }
    if (header->biSizeImage == 0 && header->biBitCount <= 32) {
        const int64_t row = ((static_cast<int64_t>(header->biBitCount) * header->biWidth + 31) / 32) * 4;
        const int64_t rows = std::abs(static_cast<int64_t>(header->biHeight));
        header->biSizeImage = row > 0 && rows <= UINT32_MAX / row ? static_cast<uint32_t>(row * rows) : 0;
    }
    if (header->biClrUsed == 0 && header->biBitCount <= 8)
        header->biClrUsed = 1u << header->biBitCount;
    return true;
}

bool CRasterImageBMP::Decode(CRasterFile* stream)
{
    return RunCodec(*this, [&]() -> bool {
        if (!stream)
            throw CodecFailure("");
        const int32_t start = stream->Tell();
        uint8_t fileHeader[14];
        if (stream->Read(fileHeader, 1, 14) != 14)
            throw CodecFailure("Not a BMP");
        uint32_t pixelOffset = 0;
        if (fileHeader[0] == 'B' && fileHeader[1] == 'M') {
            pixelOffset = LoadLE32(fileHeader + 10);
        } else if (!stream->Seek(start, 0)) {
            throw CodecFailure("Not a BMP");
        }

        BITMAPINFOHEADER file{};
        uint32_t headerSize = 0;
        if (!ReadBitmapInfoHeader(stream, &file, &headerSize))
            throw CodecFailure("Error reading BMP info");
        // The palette (or the bit-field masks of a 40-byte header) follows the header's own length.
        uint8_t extra[84] = {};
        if (headerSize > 40) {
            const uint32_t keep = std::min<uint32_t>(headerSize - 40, sizeof extra);
            stream->Read(extra, 1, keep);
            if (headerSize - 40 > keep && !stream->Seek(static_cast<int32_t>(headerSize - 40 - keep), 1))
                throw CodecFailure("Error reading BMP info");
        }

        const uint32_t compression = file.biCompression;
        const uint32_t bitCount = file.biBitCount;
        const bool topDown = file.biHeight < 0;
        const int64_t height = std::abs(static_cast<int64_t>(file.biHeight));
        if (StopAtStatedSize(*this, file.biWidth, height))
            return true;
        CheckStreamHoldsRaster(stream, file.biWidth, height, bitCount == 0 ? 1 : bitCount, kRunLengthBytesPerByte,
                               "BMP image larger than the file can hold");
        CreateForDecode(*this, file.biWidth, height, bitCount == 0 ? 1 : bitCount, kRasterBmp, "Can't allocate memory");
        header.biXPelsPerMeter = file.biXPelsPerMeter;
        header.biYPelsPerMeter = file.biYPelsPerMeter;
        info.xDpi = DpiFromPelsPerMeter(file.biXPelsPerMeter);
        info.yDpi = DpiFromPelsPerMeter(file.biYPelsPerMeter);

        if (header.biClrUsed > 0) {
            const uint32_t fileColours = file.biClrUsed > 0 && file.biClrUsed < header.biClrUsed ? file.biClrUsed
                                                                                               : header.biClrUsed;
            ReadPalette(stream, *this, fileColours, headerSize == kCoreHeaderSize ? 3 : 4);
        }

        uint32_t masks[3] = {0, 0, 0};
        const bool bitfields = compression == 3 || compression == 6;
        if (bitfields) {
            if (headerSize >= 52) {
                for (int i = 0; i < 3; ++i)
                    masks[i] = LoadLE32(extra + 4 * i);
            } else {
                uint8_t raw[12];
                if (ReadExact(stream, raw, 12))
                    for (int i = 0; i < 3; ++i)
                        masks[i] = LoadLE32(raw + 4 * i);
            }
        }

        if (pixelOffset != 0) {
            const int64_t at = static_cast<int64_t>(start) + pixelOffset;
            if (at > INT32_MAX || !stream->Seek(static_cast<int32_t>(at), 0))
                throw CodecFailure("Not a BMP");
        }

        const int32_t width = header.biWidth;
        const int32_t rows = header.biHeight;
        switch (bitCount) {
        case 1:
        case 4:
        case 8:
            if (compression == 0) {
                // The rows the created image holds, never the file's own size field.
                stream->Read(GetBits(), 1, header.biSizeImage);
            } else if (compression == 1 && bitCount == 8) {
                StreamByteReader in(stream);
                DecodeRle8(in, *this);
            } else if (compression == 2 && bitCount == 4) {
                StreamByteReader in(stream);
                DecodeRle4(in, *this);
            } else {
                throw CodecFailure("compression type not supported");
            }
            break;
        case 2: {
            if (compression != 0)
                throw CodecFailure("compression type not supported");
            const size_t fileRow = ((static_cast<size_t>(width) * 2 + 31) / 32) * 4;
            std::vector<uint8_t> line(fileRow);
            for (int32_t y = 0; y < rows; ++y) {
                if (!ReadExact(stream, line.data(), fileRow))
                    break;
                uint8_t* out = RowAt(y);
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t v = static_cast<uint8_t>((line[x / 4] >> (6 - 2 * (x % 4))) & 3);
                    out[x / 2] |= (x & 1) ? v : static_cast<uint8_t>(v << 4);
                }
            }
            break;
        }
        case 16:
        case 32: {
            if (bitCount == 32 && compression != 0 && !bitfields)
                throw CodecFailure("unknown compression");
            if (!bitfields) {
                if (bitCount == 16) {
                    masks[0] = 0x7C00;
                    masks[1] = 0x03E0;
                    masks[2] = 0x001F;
                } else {
                    masks[0] = 0x00FF0000;
                    masks[1] = 0x0000FF00;
                    masks[2] = 0x000000FF;
                }
            }
            const BitfieldChannel red(masks[0]), green(masks[1]), blue(masks[2]);
            const size_t bytesPerPixel = bitCount / 8;
            const size_t fileRow = (static_cast<size_t>(width) * bytesPerPixel + 3) & ~static_cast<size_t>(3);
            std::vector<uint8_t> line;
            try {
                line.resize(fileRow);
            } catch (...) {
                throw CodecFailure("can't allocate memory");
            }
            for (int32_t y = 0; y < rows; ++y) {
                if (!ReadExact(stream, line.data(), fileRow))
                    break;
                uint8_t* out = RowAt(y);
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t* p = line.data() + static_cast<size_t>(x) * bytesPerPixel;
                    const uint32_t v = bytesPerPixel == 2 ? LoadLE16(p) : LoadLE32(p);
                    out[3 * x] = blue.Extract(v);
                    out[3 * x + 1] = green.Extract(v);
                    out[3 * x + 2] = red.Extract(v);
                }
            }
            break;
        }
        case 24:
            if (compression != 0)
                throw CodecFailure("unknown compression");
            stream->Read(GetBits(), 1, header.biSizeImage);
            break;
        default:
            break;  // other depths: rows stay zero
        }
        if (topDown && !Flip())
            throw CodecFailure("Can't allocate memory");
        return true;
    });
}

bool CRasterImageBMP::Encode(CRasterFile* stream)
{
    return RunCodec(*this, [&]() -> bool {
        if (!stream || !dib)
            throw CodecFailure("");
        StreamWriter out(stream);
        const uint32_t palette = GetPaletteSize();
        uint8_t fileHeader[14] = {'B', 'M'};
        StoreLE32(fileHeader + 2, static_cast<uint32_t>(40 + palette + header.biSizeImage + 14));
        StoreLE32(fileHeader + 10, 14 + 40 + palette);
        uint8_t info40[40];
        BITMAPINFOHEADER h = header;
        h.biCompression = 0;
        SerialiseInfoHeader(h, info40);
        out.Write(fileHeader, 14);
        out.Write(info40, 40);
        out.Write(reinterpret_cast<const uint8_t*>(GetPalette()), palette);
        out.Write(GetBits(), header.biSizeImage);
        if (!out.Finish())
            throw CodecFailure("Error writing BMP");
        return true;
    });
}

// ---- Icons ---------------------------------------------------------------------------------

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

bool CRasterImageICO::Decode(CRasterFile* stream)
{
    return RunCodec(*this, [&]() -> bool {
        if (!stream)
            throw CodecFailure("");
        const int32_t start = stream->Tell();
        uint8_t dir[6];
        if (!ReadExact(stream, dir, 6) || LoadLE16(dir) != 0 || LoadLE16(dir + 2) != 1)
            throw CodecFailure("");
        const uint32_t count = LoadLE16(dir + 4);
        info.frameCount = static_cast<int32_t>(count);
        std::vector<uint8_t> entries(static_cast<size_t>(count) * 16);
        if (!ReadExact(stream, entries.data(), entries.size()))
            throw CodecFailure("");
        if (info.frame < 0 || static_cast<uint32_t>(info.frame) >= count)
            throw CodecFailure("");
        const uint8_t* e = entries.data() + static_cast<size_t>(info.frame) * 16;
        const int32_t width = e[0] ? e[0] : 256;
        const int32_t height = e[1] ? e[1] : 256;
        const uint32_t colours = e[2];
        const uint32_t entryBits = LoadLE16(e + 6);
        const uint32_t bytes = LoadLE32(e + 8);
        const uint32_t offset = LoadLE32(e + 12);
        if (offset > static_cast<uint32_t>(INT32_MAX - start) || !stream->Seek(start + static_cast<int32_t>(offset), 0))
            throw CodecFailure("");

        uint8_t head[40] = {};
        const size_t got = stream->Read(head, 1, sizeof head);
        if (got >= 8 && std::memcmp(head, kPngSignature, 8) == 0) {
            // Large icons are stored as whole PNG files.
            const int32_t streamSize = stream->Size();
            if (streamSize < 0 || bytes < 8 || offset > static_cast<uint32_t>(streamSize) ||
                bytes > static_cast<uint32_t>(streamSize) - offset)
                throw CodecFailure("");
            std::vector<uint8_t> png(bytes);
            if (!stream->Seek(start + static_cast<int32_t>(offset), 0) || !ReadExact(stream, png.data(), bytes))
                throw CodecFailure("");
            CRasterMemFile memory(png.data(), static_cast<int32_t>(bytes));
            CRasterImage decoded(kRasterPng);
            if (!decoded.Decode(&memory, kRasterPng)) {
                SetLastError(decoded.GetLastError());
                throw CodecFailure("");
            }
            const int32_t frame = info.frame, frameCount = info.frameCount;
            TakeOver(decoded);
            info.format = kRasterIco;
            info.frame = frame;
            info.frameCount = frameCount;
            return true;
        }
        if (got != sizeof head)
            throw CodecFailure("");
        const uint32_t headerSize = LoadLE32(head);
        const uint32_t headerBits = LoadLE16(head + 14);

        uint32_t depth;
        if (colours == 1 || colours == 2)
            depth = 1;
        else if (colours >= 3 && colours <= 16)
            depth = 4;
        else if (colours >= 17)
            depth = 8;
        else if (entryBits > 8)
            depth = entryBits;
        else if (entryBits == 0 && (headerBits == 1 || headerBits == 4 || headerBits == 24 || headerBits == 32))
            depth = headerBits;  // writers that leave the entry's depth 0 still fill the bitmap's
        else
            depth = entryBits == 1 || entryBits == 4 ? entryBits : 8;
        if (depth > 8 && depth != 24 && depth != 32)
            throw CodecFailure("");
        CreateForDecode(*this, width, height, depth, kRasterIco, "Can't allocate memory");

        if (headerSize > 40) {
            if (headerSize > 4096 || !stream->Seek(static_cast<int32_t>(headerSize - 40), 1))
                throw CodecFailure("");
        }
        if (header.biClrUsed)
            ReadPalette(stream, *this, header.biClrUsed, 4);

        if (depth == 32) {
            if (!CreateAlpha())
                throw CodecFailure("Can't allocate memory");
            std::vector<uint8_t> line(static_cast<size_t>(width) * 4);
            for (int32_t y = 0; y < height; ++y) {
                if (!ReadExact(stream, line.data(), line.size()))
                    break;
                uint8_t* row = RowAt(y);
                for (int32_t x = 0; x < width; ++x) {
                    row[3 * x] = line[4 * x];
                    row[3 * x + 1] = line[4 * x + 1];
                    row[3 * x + 2] = line[4 * x + 2];
                    alpha[static_cast<size_t>(y) * width + x] = line[4 * x + 3];
                }
            }
        } else {
            stream->Read(GetBits(), 1, header.biSizeImage);
        }

        const size_t maskRow = ((static_cast<size_t>(width) + 31) / 32) * 4;
        std::vector<uint8_t> mask(maskRow * height, 0);
        stream->Read(mask.data(), 1, mask.size());
        const bool createdHere = alpha == nullptr;
        if (createdHere) {
            if (!CreateAlpha())
                throw CodecFailure("Can't allocate memory");
            FillAlphaOpaque();
        }
        bool anyTransparent = false;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                if (mask[y * maskRow + x / 8] & (0x80 >> (x % 8))) {
                    alpha[static_cast<size_t>(y) * width + x] = 0;
                    anyTransparent = true;
                }
        if (createdHere && !anyTransparent)
            DeleteAlpha();
        return true;
    });
}

bool CRasterImageICO::Encode(CRasterFile* stream)
{
    return RunCodec(*this, [&]() -> bool {
        if (!stream || !dib)
            throw CodecFailure("");
        const int32_t width = header.biWidth;
        const int32_t height = header.biHeight;
        if (width > 255 || height > 255) {
            SetLastError("Can't save this image as icon");
            return false;
        }
        const bool write32 = header.biBitCount == 24 && alpha != nullptr;
        const uint32_t bits = write32 ? 32 : header.biBitCount;
        const uint32_t xorSize = write32 ? static_cast<uint32_t>(width * height * 4) : header.biSizeImage;
        const uint32_t maskRow = ((static_cast<uint32_t>(width) + 31) / 32) * 4;
        const uint32_t paletteBytes = header.biClrUsed * 4;

        StreamWriter out(stream);
        uint8_t dir[22] = {};
        StoreLE16(dir + 2, 1);
        StoreLE16(dir + 4, 1);
        dir[6] = static_cast<uint8_t>(width);
        dir[7] = static_cast<uint8_t>(height);
        dir[8] = static_cast<uint8_t>(header.biClrUsed);
        StoreLE16(dir + 12, static_cast<uint16_t>(bits));
        StoreLE32(dir + 14, xorSize + paletteBytes + height * maskRow + 40);
        StoreLE32(dir + 18, 22);
        out.Write(dir, sizeof dir);

        BITMAPINFOHEADER h{};
        h.biWidth = width;
        h.biHeight = height * 2;
        h.biPlanes = 1;
        h.biBitCount = static_cast<uint16_t>(bits);
        h.biSizeImage = xorSize;
        uint8_t info40[40];
        SerialiseInfoHeader(h, info40);
        out.Write(info40, 40);
        if (paletteBytes)
            out.Write(reinterpret_cast<const uint8_t*>(GetPalette()), paletteBytes);

        if (write32) {
            std::vector<uint8_t> line(static_cast<size_t>(width) * 4);
            for (int32_t y = 0; y < height; ++y) {
                const uint8_t* row = RowAt(y);
                for (int32_t x = 0; x < width; ++x) {
                    line[4 * x] = row[3 * x];
                    line[4 * x + 1] = row[3 * x + 1];
                    line[4 * x + 2] = row[3 * x + 2];
                    line[4 * x + 3] = alpha[static_cast<size_t>(y) * width + x];
                }
                out.Write(line.data(), line.size());
            }
        } else {
            out.Write(GetBits(), header.biSizeImage);
        }

        std::vector<uint8_t> mask(static_cast<size_t>(maskRow) * height, 0);
        const bool paletteAlphaBits = header.biClrUsed > 0 && PaletteHasAlpha();
        const bool keyed = info.transparentIndex != -1;
        const RGBQUAD key = GetTransparentColor();
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                bool transparent = alpha && alpha[static_cast<size_t>(y) * width + x] == 0;
                if (!transparent && paletteAlphaBits)
                    transparent = GetPaletteColor(GetPixelIndex(x, y)).rgbReserved == 0;
                if (!transparent && keyed)
                    transparent = GetPixelColor(x, y) == key;
                if (transparent)
                    mask[static_cast<size_t>(y) * maskRow + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        out.Write(mask.data(), mask.size());
        if (!out.Finish())
            throw CodecFailure("Error writing icon");
        return true;
    });
}
