#include "formats/open_document.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/colour.h"
#include "core/name_shortening.h"
#include "core/text16.h"
#include "formats/image_codec.h"
#include "formats/image_metadata.h"
#include "formats/jpeg_open.h"
#include "formats/metadata_container.h"
#include "formats/pixel_file.h"
#include "formats/raw_develop.h"

namespace {

struct ScopedBuffer {
    PixelBuffer buffer;
    ScopedBuffer() { InitPixelBuffer(&buffer); }
    ~ScopedBuffer() { FreePixelBuffer(&buffer); }
    ScopedBuffer(const ScopedBuffer&) = delete;
    ScopedBuffer& operator=(const ScopedBuffer&) = delete;
};

uint8_t ChromaClamp255(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

void SmoothJpegChroma(PixelBuffer* buffer)
{
    if (!buffer || !buffer->data || buffer->width < 1 || buffer->height < 1)
        return;
    const int w = buffer->width, h = buffer->height;
    const int64_t n = static_cast<int64_t>(w) * h;
    RgbToYcc8(buffer);
    // Y sits in byte 2, Cb in byte 1, Cr in byte 0.
    auto at = [&](int x, int y) { return Bgra8PixelAddress(buffer, x, y); };
    int64_t differing = 0;
    for (int y = 0; y <= h - 3; y += 2)
        for (int x = 0; x <= w - 3; x += 2) {
            const int cb = at(x, y)[1];
            if (std::abs(cb - at(x + 1, y)[1]) > 2 || std::abs(cb - at(x, y + 1)[1]) > 2)
                ++differing;
        }
    if (w >= 3 && h >= 3 && differing < n / 10) {
        for (int y = 0; y < h - 2; y += 2)
            for (int x = 0; x <= w - 3; x += 2)
                for (int c = 0; c < 2; ++c) {
                    const int p = at(x, y)[c], r = at(x + 2, y)[c], d = at(x, y + 2)[c], q = at(x + 2, y + 2)[c];
                    at(x + 1, y)[c] = static_cast<uint8_t>((p + r) >> 1);
                    at(x, y + 1)[c] = static_cast<uint8_t>((p + d) >> 1);
                    at(x + 1, y + 1)[c] = static_cast<uint8_t>((p + r + d + q) >> 2);
                }
    }
    uint8_t* p = buffer->data;
    for (int64_t i = 0; i < n; ++i, p += 4) {
        const int cr = p[0], cb = p[1], yv = p[2];
        p[2] = ChromaClamp255(yv + ((cr * 1437 - 183936) >> 10));
        p[1] = ChromaClamp255(yv - ((cr * 731 + cb * 352 - 138624) >> 10));
        p[0] = ChromaClamp255(yv + ((cb * 1812 - 231936) >> 10));
    }
}

int64_t MaxDocumentPixels()
{
    return kMaxPixelBufferBytes / static_cast<int64_t>(sizeof(Bgra16Pixel));
}

bool PictureTooLargeForDocument(int64_t width, int64_t height, int64_t maxSide)
{
    if (width < 1 || height < 1)
        return false;
    maxSide = std::min(maxSide, kMaxDocumentSide);
    return width > maxSide || height > maxSide ||
           PixelBufferBytes(width, height, static_cast<int>(sizeof(Bgra16Pixel))) < 0;
}

int OpenImageFile(COVDoc* doc, const std::filesystem::path& path, bool* damaged, OpenImageRefusal* refusal)
{
    if (damaged)
        *damaged = false;
    if (refusal)
        *refusal = OpenImageRefusal{};
    // Told apart from a file that cannot be read: the file may be whole, the program cannot hold it.
    auto tooLarge = [&](int64_t width, int64_t height, int64_t maxSide) {
        if (!PictureTooLargeForDocument(width, height, maxSide))
            return false;
        if (refusal)
            *refusal = OpenImageRefusal{true, width, height, std::min(maxSide, kMaxDocumentSide)};
        return true;
    };
    const std::u16string path16 = PathToUtf16(path);
    // The document keeps its path in a fixed field: a longer path is refused, never cut.
    if (!doc || path16.size() >= static_cast<size_t>(kDocPathLength))
        return kOpenFailed;
    std::unique_ptr<COVLayer> layer(new (std::nothrow) COVLayer());
    if (!layer)
        return kOpenFailed;
    char16_t shortName[256] = {};
    MakeShortFileName(path16, shortName, 256);
    CopyTextTruncated(layer->name, kLayerNameLength, shortName);
    layer->positioned = 0;

    const int type = GetImageFileTypeOfText(path16);
    int result = kOpenFailed;
    bool dataMissing = false;
    if (type == kImageFileRaw) {
        std::lock_guard<std::recursive_mutex> hold(LibRawLock());
        if (DevelopRawFile(path, &layer->pixels))
            result = kOpened;
    } else {
        ImageMetadata metadata;
        metadata.ReadFromFile(path);
        const int mode = metadata.colorSpace == 2 ? kColourSpaceAdobe : kColourSpaceSrgb;
        int direct = kJpegWorkingNotHandled;
        if (type == kImageFileJpeg) {
            // Straight into the working format; CMYK files and other content under a JPEG name take
            // the general path below.
            JpegFileBytes bytes;
            int width = 0, height = 0;
            if (!bytes.Read(path, kMaxJpegOpenFileBytes)) {
                direct = kJpegWorkingFailed;
                if (ReadJpegFilePictureSize(path, &width, &height) && tooLarge(width, height, kMaxJpegSide))
                    return kOpenFailed;
            } else if (ReadJpegPictureSize(bytes.data(), bytes.size(), &width, &height) &&
                       tooLarge(width, height, kMaxJpegSide)) {
                return kOpenFailed;
            } else {
                direct = DecodeJpegToWorking(bytes.data(), bytes.size(), mode, &layer->pixels, 0, &dataMissing);
            }
            if (direct == kJpegWorkingDone)
                result = metadata.colorSpace == 0xFFFF ? kOpenedJpegWithoutColourSpace : kOpened;
        }
        // The other formats are measured by their header too, against what the codecs decode (at
        // most kMaxLoadedImageSide a side) and what a document holds.
        int64_t statedWidth = 0, statedHeight = 0;
        if (type != kImageFileJpeg && ReadImageFileSize(path, &statedWidth, &statedHeight) &&
            tooLarge(statedWidth, statedHeight, kMaxLoadedImageSide))
            return kOpenFailed;
        ScopedBuffer decoded;
        if (direct == kJpegWorkingNotHandled && DecodeImageFile(path, &decoded.buffer, &dataMissing)) {
            if (tooLarge(decoded.buffer.width, decoded.buffer.height, kMaxDocumentSide))
                return kOpenFailed;
            if (type != kImageFileGif && type != kImageFilePng) {
                uint8_t* p = decoded.buffer.data;
                for (int64_t i = 0; i < static_cast<int64_t>(decoded.buffer.width) * decoded.buffer.height; ++i)
                    p[4 * i + 3] = 255;
            }
            if (type == kImageFileJpeg)
                SmoothJpegChroma(&decoded.buffer);
            if (ConvertToBgra16(&layer->pixels, &decoded.buffer, mode))
                result = type == kImageFileJpeg && metadata.colorSpace == 0xFFFF ? kOpenedJpegWithoutColourSpace
                                                                                 : kOpened;
        }
    }
    if (result == kOpenFailed)
        return kOpenFailed;
    if (damaged)
        *damaged = dataMissing;

    doc->Clear();
    std::lock_guard<std::recursive_mutex> hold(doc->lock);
    doc->width = layer->pixels.width;
    doc->height = layer->pixels.height;
    CopyTextTruncated(doc->path, kDocPathLength, path16.c_str());
    doc->layers.push_back(std::move(layer));
    doc->currentLayer = 0;
    return result;
}
