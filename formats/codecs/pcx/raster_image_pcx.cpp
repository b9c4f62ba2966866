#include "formats/codecs/pcx/raster_image_pcx.h"

#include <algorithm>
#include <cstring>

#include "core/byte_io.h"
#include "formats/codecs/codec_stream_io.h"

namespace {

// Expands the run-length data of the whole picture, one plane line at a time; runs may cross
// plane lines as the format allows.
class PcxRunReader {
public:
    PcxRunReader(StreamByteReader& in, uint64_t total) : in_(in), remaining_(total) {}

    void ReadLine(uint8_t* out, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            if (pending_ == 0) {
                const int code = in_.Get();
                if (code < 0)
                    throw CodecFailure("corrupted PCX");
                if (code >= 0xC0) {
                    const int value = in_.Get();
                    if (value < 0)
                        throw CodecFailure("corrupted PCX");
                    pending_ = static_cast<uint32_t>(code & 0x3F);
                    if (pending_ > remaining_)
                        throw CodecFailure("repeat count spans end of image");
                    value_ = static_cast<uint8_t>(value);
                    if (pending_ == 0) {
                        --i;
                        continue;
                    }
                } else {
                    pending_ = 1;
                    value_ = static_cast<uint8_t>(code);
                }
            }
            out[i] = value_;
            --pending_;
            --remaining_;
        }
    }

private:
    StreamByteReader& in_;
    uint64_t remaining_;
    uint32_t pending_ = 0;
    uint8_t value_ = 0;
};

// Writes runs byte by byte: a different byte ends the pending run, a 64th equal byte starts a new
// one.
class PcxRunWriter {
public:
    explicit PcxRunWriter(std::vector<uint8_t>& out) : out_(out) {}
    void Put(uint8_t b)
    {
        if (count_ > 0 && b == last_ && count_ < 63) {
            ++count_;
            return;
        }
        Flush();
        last_ = b;
        count_ = 1;
    }
    void Flush()
    {
        if (count_ == 0)
            return;
        if (count_ == 1 && last_ < 0xC0) {
            out_.push_back(last_);
        } else {
            out_.push_back(static_cast<uint8_t>(0xC0 | count_));
            out_.push_back(last_);
        }
        count_ = 0;
    }

private:
    std::vector<uint8_t>& out_;
    uint8_t last_ = 0;
    uint32_t count_ = 0;
};

}  // namespace

void PcxEncodeLine(const uint8_t* line, size_t count, std::vector<uint8_t>& out)
{
    PcxRunWriter writer(out);
    for (size_t i = 0; i < count; ++i)
        writer.Put(line[i]);
    writer.Flush();
}

bool CRasterImagePCX::Decode(CRasterFile* stream)
{
    return RunCodec(*this, [&]() -> bool {
        if (!stream)
            throw CodecFailure("");
        uint8_t h[128];
        if (!ReadExact(stream, h, 128))
            throw CodecFailure("Can't read PCX image");
        if (h[0] != 10)
            throw CodecFailure("Error: Not a PCX file");
        if (h[2] != 1)
            throw CodecFailure("PCX file has unknown encoding scheme");
        const uint32_t planes = h[65];
        if (planes > 4)
            throw CodecFailure("Can't handle image with more than 4 planes");
        const uint32_t bits = h[3];
        const int64_t width = static_cast<int64_t>(LoadLE16(h + 8)) - LoadLE16(h + 4) + 1;
        const int64_t height = static_cast<int64_t>(LoadLE16(h + 10)) - LoadLE16(h + 6) + 1;
        const size_t lineBytes = LoadLE16(h + 66);
        if (planes == 0 || lineBytes == 0 || (bits != 1 && bits != 2 && bits != 4 && bits != 8))
            throw CodecFailure("corrupted PCX");
        if (planes > 1 && bits > 1 && !(bits == 8 && planes >= 3))
            throw CodecFailure("Can't handle more than 1 bit per pixel");

        const bool trueColour = bits == 8 && planes >= 3;
        const uint32_t depth = trueColour ? 24 : planes > 1 ? 4 : bits;
        if (StopAtStatedSize(*this, width, height))
            return true;
        CheckStreamHoldsRaster(stream, width, height, depth, kRunLengthBytesPerByte, "PCX image larger than the file can hold");
        CreateForDecode(*this, width, height, depth, kRasterPcx, "corrupted PCX");
        if (planes == 4 && trueColour && !CreateAlpha())
            throw CodecFailure("corrupted PCX");
        info.xDpi = LoadLE16(h + 12);
        info.yDpi = LoadLE16(h + 14);

        // A plane line as stored, padded so that unpacking the picture's width never reads past
        // it even when the file declares fewer bytes per line than the width needs.
        const size_t needed = (static_cast<size_t>(width) * bits + 7) / 8;
        const size_t planeStride = std::max(lineBytes, needed);
        std::vector<uint8_t> line(planeStride * planes, 0);
        StreamByteReader in(stream);
        PcxRunReader runs(in, static_cast<uint64_t>(height) * planes * lineBytes);
        const int32_t w = static_cast<int32_t>(width);
        // A file may declare far fewer bytes per line than its width needs: the pixels past them
        // are 0, as the block already holds them, so only the pixels the lines hold are unpacked.
        // Otherwise a few hundred bytes of runs would pay for the whole width of every row.
        const int32_t held = static_cast<int32_t>(std::min<int64_t>(w, static_cast<int64_t>(lineBytes) * 8 / bits));
        const uint32_t depthBits = header.biBitCount;  // 2-bit pixels are held in 4
        for (int32_t l = 0; l < static_cast<int32_t>(height); ++l) {
            for (uint32_t p = 0; p < planes; ++p)
                runs.ReadLine(line.data() + p * planeStride, lineBytes);
            const int32_t y = static_cast<int32_t>(height) - 1 - l;
            uint8_t* row = RowAt(y);
            if (trueColour) {
                for (int32_t x = 0; x < held; ++x) {
                    row[3 * x + 2] = line[x];
                    row[3 * x + 1] = line[planeStride + x];
                    row[3 * x] = line[2 * planeStride + x];
                }
                if (alpha)
                    std::memcpy(alpha + static_cast<size_t>(y) * w, line.data() + 3 * planeStride, held);
            } else if (planes == 1) {
                for (int32_t x = 0; x < held; ++x) {
                    uint8_t v;
                    if (bits == 8)
                        v = line[x];
                    else if (bits == 4)
                        v = static_cast<uint8_t>((line[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F);
                    else if (bits == 2)
                        v = static_cast<uint8_t>((line[x / 4] >> (6 - 2 * (x % 4))) & 3);
                    else
                        v = static_cast<uint8_t>((line[x / 8] >> (7 - x % 8)) & 1);
                    SetRowPixelIndex(row, depthBits, x, v);
                }
            } else {
                for (int32_t x = 0; x < held; ++x) {
                    uint8_t v = 0;
                    for (uint32_t p = 0; p < planes; ++p)
                        v |= static_cast<uint8_t>(((line[p * planeStride + x / 8] >> (7 - x % 8)) & 1) << p);
                    SetRowPixelIndex(row, depthBits, x, v);
                }
            }
        }
        in.Sync();

        if (bits == 8 && planes == 1) {
            uint8_t map[769];
            bool found = ReadExact(stream, map, 769) && map[0] == 12;
            if (!found) {
                // Some writers leave bytes between the data and the palette: it ends the file.
                const int32_t size = stream->Size();
                found = size >= 769 && stream->Seek(size - 769, 0) && ReadExact(stream, map, 769) && map[0] == 12;
            }
            if (!found)
                throw CodecFailure("bad color map signature");
            SetPaletteFromTriples(map + 1, 256);
        } else if (bits == 1 && planes == 1) {
            SetPaletteColor(0, 0, 0, 0);
            SetPaletteColor(1, 255, 255, 255);
        } else if (!trueColour) {
            SetPaletteFromTriples(h + 16, 16);
        }
        return true;
    });
}

bool CRasterImagePCX::Encode(CRasterFile* stream)
{
    return RunCodec(*this, [&]() -> bool {
        if (!stream || !dib)
            throw CodecFailure("");
        const int32_t width = header.biWidth;
        const int32_t height = header.biHeight;
        const uint32_t bpp = header.biBitCount;
        const bool wide = bpp >= 8;
        const uint32_t planes = bpp == 24 ? (alpha ? 4 : 3) : bpp == 4 ? 4 : 1;
        uint32_t lineBytes = wide ? static_cast<uint32_t>(width) : (static_cast<uint32_t>(width) + 7) / 8;
        lineBytes += lineBytes & 1;

        uint8_t h[128] = {};
        h[0] = 10;
        h[1] = 5;
        h[2] = 1;
        h[3] = wide ? 8 : 1;
        StoreLE16(h + 8, static_cast<uint16_t>(width - 1));
        StoreLE16(h + 10, static_cast<uint16_t>(height - 1));
        StoreLE16(h + 12, static_cast<uint16_t>(info.xDpi));
        StoreLE16(h + 14, static_cast<uint16_t>(info.yDpi));
        if (bpp == 4) {
            for (uint32_t i = 0; i < 16; ++i) {
                const RGBQUAD c = GetPaletteColor(static_cast<uint8_t>(i));
                h[16 + 3 * i] = c.rgbRed;
                h[17 + 3 * i] = c.rgbGreen;
                h[18 + 3 * i] = c.rgbBlue;
            }
        } else if (bpp == 1) {
            std::memset(h + 19, 255, 3);
        }
        h[65] = static_cast<uint8_t>(planes);
        StoreLE16(h + 66, static_cast<uint16_t>(lineBytes));
        StoreLE16(h + 68, bpp == 24 ? 1 : 0);

        StreamWriter out(stream);
        if (!out.Write(h, 128))
            throw CodecFailure("cannot write PCX header");

        std::vector<uint8_t> data;
        std::vector<uint8_t> values(static_cast<size_t>(width));
        std::vector<uint8_t> packed(lineBytes);
        // A 1-bit file shows index 1 as white: invert when the image's brighter entry is first.
        const bool invert = bpp == 1 && CompareByLuminance(GetPaletteColor(0), GetPaletteColor(1)) > 0;
        for (int32_t l = 0; l < height && out.ok(); ++l) {
            const int32_t y = height - 1 - l;
            const uint8_t* row = RowAt(y);
            data.clear();
            if (wide) {
                for (uint32_t p = 0; p < planes; ++p) {
                    PcxRunWriter writer(data);
                    for (int32_t x = 0; x < width; ++x) {
                        uint8_t v;
                        if (bpp == 8)
                            v = row[x];
                        else if (p < 3)
                            v = row[3 * x + 2 - p];
                        else
                            v = alpha[static_cast<size_t>(y) * width + x];
                        writer.Put(v);
                    }
                    writer.Flush();
                    if (width & 1)
                        data.push_back(0);
                }
            } else {
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t v = GetPixelIndex(x, y);
                    values[x] = invert ? static_cast<uint8_t>(1 - v) : v;
                }
                for (uint32_t p = 0; p < planes; ++p) {
                    std::fill(packed.begin(), packed.end(), 0);
                    for (int32_t x = 0; x < width; ++x)
                        if ((values[x] >> p) & 1)
                            packed[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                    PcxEncodeLine(packed.data(), lineBytes, data);
                }
            }
            out.Write(data.data(), data.size());
        }
        if (bpp == 8) {
            uint8_t map[769];
            map[0] = 12;
            for (uint32_t i = 0; i < 256; ++i) {
                const RGBQUAD c = GetPaletteColor(static_cast<uint8_t>(i));
                map[1 + 3 * i] = c.rgbRed;
                map[2 + 3 * i] = c.rgbGreen;
                map[3 + 3 * i] = c.rgbBlue;
            }
            out.Write(map, sizeof map);
        }
        if (!out.Finish())
            throw CodecFailure("Error writing PCX");
        return true;
    });
}
