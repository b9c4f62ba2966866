#include "formats/codecs/wmf/raster_image_wmf.h"

#include <cstdlib>
#include <vector>

#include "core/byte_io.h"
#include "core/pixel_buffer.h"
#include "formats/codecs/codec_stream_io.h"
#include "formats/codecs/raster_file.h"
#include "formats/codecs/wmf/metafile_canvas.h"
#include "formats/codecs/wmf/metafile_player.h"

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
// Metafiles are drawings; one larger than this is refused rather than read into memory.
constexpr int32_t kMaxMetafileBytes = 256 << 20;
// The system window colour of the original program's screen.
constexpr MetafileColour kWindowColour{255, 255, 255};

}  // namespace

bool CheckPlaceableHeader(const uint8_t header[22])
{
    if (LoadLE32(header) != kPlaceableKey)
        return false;
    const uint16_t unitsPerInch = LoadLE16(header + 14);
    if (unitsPerInch < 1 || unitsPerInch > 2540)
        return false;
    uint16_t checksum = 0;
    for (int i = 0; i < 10; ++i)
        checksum ^= LoadLE16(header + 2 * i);
    return checksum == LoadLE16(header + 20);
}

void FitWithin4000(int64_t& width, int64_t& height)
{
    if (width > 4000) {
        height = height * 4000 / width;
        width = 4000;
    }
    if (height > 4000) {
        width = width * 4000 / height;
        height = 4000;
    }
}

bool CRasterImageWMF::Decode(CRasterFile* stream)
{
    return RunCodec(*this, [&]() -> bool {
        if (!stream)
            throw CodecFailure("");
        const int32_t start = stream->Tell();
        const int32_t total = stream->Size();
        if (total < 0 || start < 0 || total - start > kMaxMetafileBytes)
            throw CodecFailure("corrupted WMF");
        std::vector<uint8_t> data(static_cast<size_t>(total - start));
        if (!ReadExact(stream, data.data(), data.size()))
            throw CodecFailure("corrupted WMF");

        int64_t width = 0, height = 0;
        bool placeable = false;
        PlaceableWmfBounds bounds{};
        size_t wmfBytes = 0;
        if (data.size() >= 40 && CheckPlaceableHeader(data.data())) {
            const uint8_t* h = data.data() + 22;
            const uint16_t type = LoadLE16(h);
            wmfBytes = static_cast<size_t>(LoadLE32(h + 6)) * 2;
            if ((type == 1 || type == 2) && wmfBytes >= 18 && wmfBytes <= data.size() - 22) {
                placeable = true;
                bounds = {LoadLE16s(data.data() + 6), LoadLE16s(data.data() + 8), LoadLE16s(data.data() + 10),
                          LoadLE16s(data.data() + 12), LoadLE16(data.data() + 14)};
                width = std::abs(static_cast<int64_t>(bounds.right) - bounds.left) * kMetafileScreenDpi / bounds.unitsPerInch;
                height = std::abs(static_cast<int64_t>(bounds.bottom) - bounds.top) * kMetafileScreenDpi / bounds.unitsPerInch;
            }
        }
        if (!placeable) {
            if (data.size() < 88 || LoadLE32(data.data()) != 1 || LoadLE32(data.data() + 40) != kEmfSignature ||
                LoadLE32(data.data() + 4) > data.size())
                throw CodecFailure("corrupted WMF");
            width = static_cast<int64_t>(LoadLE32s(data.data() + 16)) - LoadLE32s(data.data() + 8);
            height = static_cast<int64_t>(LoadLE32s(data.data() + 20)) - LoadLE32s(data.data() + 12);
        }
        if (width <= 0 || height <= 0)
            throw CodecFailure("empty WMF");
        FitWithin4000(width, height);
        if (width <= 0 || height <= 0)
            throw CodecFailure("empty WMF");

        ScopedPixelBuffer picture;
        if (!AllocBgra8Buffer(picture, static_cast<int>(width), static_cast<int>(height)))
            throw CodecFailure("");
        MetafileCanvas canvas(picture, data.size());
        canvas.Clear(kWindowColour);
        if (placeable)
            PlayWmf(data.data() + 22, wmfBytes, bounds, canvas);
        else
            PlayEmf(data.data(), data.size(), canvas);

        CreateForDecode(*this, width, height, 24, kRasterWmf, "");
        for (int32_t y = 0; y < picture->height; ++y) {
            uint8_t* row = RowAt(picture->height - 1 - y);
            for (int32_t x = 0; x < picture->width; ++x) {
                const uint8_t* p = Bgra8PixelAddress(picture, x, y);
                row[3 * x] = p[0];
                row[3 * x + 1] = p[1];
                row[3 * x + 2] = p[2];
            }
        }
        SetXDpi(kMetafileScreenDpi);
        SetYDpi(kMetafileScreenDpi);
        return true;
    });
}

bool CRasterImageWMF::Encode(CRasterFile* stream)
{
    if (stream)
        SetLastError("Save WMF not supported");
    return false;
}
