#include "formats/codecs/wbmp/raster_image_wbmp.h"

#include <vector>

#include "formats/codecs/codec_stream_io.h"

namespace {

// A multi-byte integer of the format; false at the end of the data or beyond 28 bits.
bool ReadMultiByte(CRasterFile* stream, uint32_t& value)
{
    value = 0;
    for (int i = 0; i < 4; ++i) {
        const int32_t c = stream->GetC();
        if (c < 0)
            return false;
        value = (value << 7) | static_cast<uint32_t>(c & 0x7F);
        if ((c & 0x80) == 0)
            return true;
    }
    return false;
}

void PutMultiByte(StreamWriter& out, uint32_t value)
{
    uint8_t bytes[5];
    int n = 0;
    do {
        bytes[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value);
    while (n-- > 0)
        out.Put(static_cast<uint8_t>(bytes[n] | (n ? 0x80 : 0)));
}

}  // namespace

bool CRasterImageWBMP::Decode(CRasterFile* stream)
{
    return RunCodec(*this, [&]() -> bool {
        if (!stream)
            throw CodecFailure("");
        uint32_t type = 0, width = 0, height = 0;
        if (!ReadMultiByte(stream, type))
            throw CodecFailure("Not a WBMP");
        const int32_t fixed = stream->GetC();
        if (fixed < 0)
            throw CodecFailure("Not a WBMP");
        if (type != 0)
            throw CodecFailure("Unsupported WBMP type");
        if (!ReadMultiByte(stream, width) || !ReadMultiByte(stream, height))
            throw CodecFailure("Not a WBMP");
        if (width == 0 || height == 0)
            throw CodecFailure("Corrupted WBMP");
        CheckStreamHoldsRaster(stream, width, height, 1, kRunLengthBytesPerByte, "WBMP image larger than the file can hold");
        CreateForDecode(*this, width, height, 1, kRasterWbmp, "WBMP Create failed");
        SetPaletteColor(0, 0, 0, 0);
        SetPaletteColor(1, 255, 255, 255);
        const size_t lineBytes = (static_cast<size_t>(width) + 7) / 8;
        for (int32_t i = 0; i < static_cast<int32_t>(height); ++i)
            if (stream->Read(RowAt(static_cast<int32_t>(height) - 1 - i), 1, lineBytes) != lineBytes)
                break;  // rows a short file lacks stay black
        return true;
    });
}

bool CRasterImageWBMP::Encode(CRasterFile* stream)
{
    return RunCodec(*this, [&]() -> bool {
        if (!stream || !dib)
            throw CodecFailure("");
        if (header.biBitCount != 1 || header.biWidth > 255 || header.biHeight > 255) {
            SetLastError("Can't save this image as WBMP");
            return false;
        }
        // Bit 1 is white in the file: a palette with the brighter entry first is written inverted,
        // so the picture keeps its look.
        const bool invert = CompareByLuminance(GetPaletteColor(0), GetPaletteColor(1)) > 0;
        StreamWriter out(stream);
        out.Put(0);
        out.Put(0);
        PutMultiByte(out, static_cast<uint32_t>(header.biWidth));
        PutMultiByte(out, static_cast<uint32_t>(header.biHeight));
        const size_t lineBytes = (static_cast<size_t>(header.biWidth) + 7) / 8;
        std::vector<uint8_t> line(lineBytes);
        for (int32_t i = 0; i < header.biHeight; ++i) {
            const uint8_t* row = RowAt(header.biHeight - 1 - i);
            for (size_t k = 0; k < lineBytes; ++k)
                line[k] = invert ? static_cast<uint8_t>(~row[k]) : row[k];
            out.Write(line.data(), lineBytes);
        }
        if (!out.Finish())
            throw CodecFailure("Error writing WBMP");
        return true;
    });
}
