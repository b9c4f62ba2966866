#include "formats/codecs/tga/raster_image_tga.h"

#include <algorithm>
#include <vector>

#include "core/byte_io.h"
#include "formats/codecs/codec_stream_io.h"

namespace {

struct TgaPixel {
    uint8_t b, g, r, a;
};

class TgaPixelReader {
public:
    TgaPixelReader(StreamByteReader& in, uint32_t depth, bool alpha16) : in_(in), depth_(depth), alpha16_(alpha16) {}

    // One pixel of the file's depth; false at the end of the data.
    bool ReadPixel(TgaPixel& p)
    {
        uint8_t raw[4];
        const size_t n = depth_ == 8 ? 1 : depth_ <= 16 ? 2 : depth_ / 8;
        if (!in_.ReadExact(raw, n))
            return false;
        if (depth_ == 8) {
            p = {raw[0], raw[0], raw[0], 255};
        } else if (depth_ <= 16) {
            const uint16_t v = LoadLE16(raw);
            p.b = static_cast<uint8_t>((v & 0x1F) << 3);
            p.g = static_cast<uint8_t>(((v >> 5) & 0x1F) << 3);
            p.r = static_cast<uint8_t>(((v >> 10) & 0x1F) << 3);
            p.a = alpha16_ && (v & 0x8000) ? 255 : (alpha16_ ? 0 : 255);
        } else {
            p = {raw[0], raw[1], raw[2], static_cast<uint8_t>(depth_ == 32 ? raw[3] : 255)};
        }
        return true;
    }

    // The next pixel of a run-length stream. Packets may run on into the next row, as older
    // writers produce them; the row loop simply keeps drawing from the open packet.
    bool ReadRlePixel(TgaPixel& p)
    {
        if (left_ == 0) {
            const int c = in_.Get();
            if (c < 0)
                return false;
            repeat_ = c >= 128;
            left_ = repeat_ ? c - 127 : c + 1;
            if (repeat_ && !ReadPixel(held_))
                return false;
        }
        --left_;
        if (repeat_) {
            p = held_;
            return true;
        }
        return ReadPixel(p);
    }

private:
    StreamByteReader& in_;
    uint32_t depth_;
    bool alpha16_;
    int left_ = 0;
    bool repeat_ = false;
    TgaPixel held_{};
};

}  // namespace

bool CRasterImageTGA::Decode(CRasterFile* stream)
{
    return RunCodec(*this, [&]() -> bool {
        if (!stream)
            throw CodecFailure("");
        uint8_t h[18];
        if (!ReadExact(stream, h, 18))
            throw CodecFailure("Not a TGA");
        const uint32_t idLength = h[0];
        const uint32_t mapType = h[1];
        const uint32_t type = h[2];
        const uint32_t mapFirst = LoadLE16(h + 3);
        const uint32_t mapLength = LoadLE16(h + 5);
        const uint32_t mapBits = h[7];
        const int32_t width = LoadLE16(h + 12);
        const int32_t height = LoadLE16(h + 14);
        const uint32_t depth = h[16];
        const uint32_t descriptor = h[17];

        const bool mapped = type == 1 || type == 9;
        const bool grey = type == 3 || type == 11;
        if (type == 0 || (type > 3 && type < 9) || type > 11)
            throw CodecFailure("Unknown TGA image type");
        // Indices and grey levels are one byte here; other depths only hold colours.
        if ((mapped || grey) ? depth != 8 : (depth != 15 && depth != 16 && depth != 24 && depth != 32))
            throw CodecFailure("Unknown TGA image type");

        if (StopAtStatedSize(*this, width, height))
            return true;
        CheckStreamHoldsRaster(stream, width, height, depth == 8 ? 8 : 24, kRunLengthBytesPerByte,
                               "TGA image larger than the file can hold");
        StreamByteReader in(stream);
        if (!in.Skip(idLength))
            throw CodecFailure("corrupted TGA");
        CreateForDecode(*this, width, height, depth == 8 ? 8 : 24, kRasterTga, "TGA Create failed");
        // 16-bit pixels carry alpha only when the descriptor declares an attribute bit.
        const bool alpha16 = depth == 16 && (descriptor & 0x0F) != 0;
        if ((depth == 32 || alpha16) && !CreateAlpha())
            throw CodecFailure("TGA Create failed");

        if (mapType != 0) {
            // Entries of 15, 16, 24 or 32 bits; only indices below 256 have a palette slot, the
            // rest of a longer map is read past.
            const uint32_t entryBytes = mapBits == 15 || mapBits == 16 ? 2 : mapBits == 32 ? 4 : 3;
            for (uint32_t i = 0; i < mapLength; ++i) {
                uint8_t e[4];
                if (!in.ReadExact(e, entryBytes))
                    throw CodecFailure("corrupted TGA");
                const uint32_t index = mapFirst + i;
                if (header.biClrUsed == 0 || index >= header.biClrUsed)
                    continue;
                if (entryBytes == 2) {
                    const uint16_t v = LoadLE16(e);
                    SetPaletteColor(static_cast<uint8_t>(index), static_cast<uint8_t>(((v >> 10) & 0x1F) << 3),
                                    static_cast<uint8_t>(((v >> 5) & 0x1F) << 3), static_cast<uint8_t>((v & 0x1F) << 3));
                } else {
                    SetPaletteColor(static_cast<uint8_t>(index), e[2], e[1], e[0]);
                }
            }
        }
        if (grey)
            SetGreyRamp();

        const bool rle = type >= 9;
        const bool topDown = (descriptor & 0x20) != 0;
        TgaPixelReader reader(in, depth, alpha16);
        for (int32_t i = 0; i < height; ++i) {
            if (in.AtEnd())
                throw CodecFailure("corrupted TGA");
            const int32_t y = topDown ? height - 1 - i : i;
            uint8_t* row = RowAt(y);
            uint8_t* alphaRow = alpha ? alpha + static_cast<size_t>(y) * width : nullptr;
            for (int32_t x = 0; x < width; ++x) {
                TgaPixel p;
                if (!(rle ? reader.ReadRlePixel(p) : reader.ReadPixel(p)))
                    break;  // a short last row keeps its zeroed tail
                if (depth == 8) {
                    row[x] = p.b;
                } else {
                    row[3 * x] = p.b;
                    row[3 * x + 1] = p.g;
                    row[3 * x + 2] = p.r;
                }
                if (alphaRow)
                    alphaRow[x] = p.a;
            }
        }
        if ((descriptor & 0x10) && !Mirror())
            throw CodecFailure("TGA Create failed");
        return true;
    });
}

bool CRasterImageTGA::Encode(CRasterFile* stream)
{
    return RunCodec(*this, [&]() -> bool {
        if (!stream || !dib)
            throw CodecFailure("");
        if (header.biBitCount < 8) {
            SetLastError("Bit depth must be 8 or 24");
            return false;
        }
        const int32_t width = header.biWidth;
        const int32_t height = header.biHeight;
        const bool paletted = header.biBitCount == 8;
        const bool withAlpha = !paletted && alpha != nullptr;
        uint8_t h[18] = {};
        h[1] = paletted ? 1 : 0;
        h[2] = paletted ? 1 : 2;
        StoreLE16(h + 5, paletted ? 256 : 0);
        h[7] = paletted ? 24 : 0;
        StoreLE16(h + 12, static_cast<uint16_t>(width));
        StoreLE16(h + 14, static_cast<uint16_t>(height));
        h[16] = paletted ? 8 : withAlpha ? 32 : 24;
        // Eight attribute bits tell other readers that the fourth byte is alpha.
        h[17] = withAlpha ? 8 : 0;
        StreamWriter out(stream);
        out.Write(h, 18);
        if (paletted) {
            uint8_t map[768];
            for (uint32_t i = 0; i < 256; ++i) {
                const RGBQUAD c = GetPaletteColor(static_cast<uint8_t>(i));
                map[3 * i] = c.rgbBlue;
                map[3 * i + 1] = c.rgbGreen;
                map[3 * i + 2] = c.rgbRed;
            }
            out.Write(map, sizeof map);
        }
        std::vector<uint8_t> line(static_cast<size_t>(width) * 4);
        for (int32_t y = 0; y < height && out.ok(); ++y) {
            const uint8_t* row = RowAt(y);
            if (paletted) {
                out.Write(row, static_cast<size_t>(width));
            } else if (!withAlpha) {
                out.Write(row, static_cast<size_t>(width) * 3);
            } else {
                const uint8_t* a = alpha + static_cast<size_t>(y) * width;
                for (int32_t x = 0; x < width; ++x) {
                    line[4 * x] = row[3 * x];
                    line[4 * x + 1] = row[3 * x + 1];
                    line[4 * x + 2] = row[3 * x + 2];
                    line[4 * x + 3] = static_cast<uint8_t>(a[x] * info.alphaMax / 255);
                }
                out.Write(line.data(), static_cast<size_t>(width) * 4);
            }
        }
        if (!out.Finish())
            throw CodecFailure("Error writing TGA");
        return true;
    });
}
