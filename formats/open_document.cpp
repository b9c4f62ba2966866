#include "formats/open_document.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/colour.h"
#include "core/parallel_rows.h"
#include "core/name_shortening.h"
#include "core/text16.h"
#include "formats/colour_profile.h"
#include "formats/image_codec.h"
#include "formats/image_metadata.h"
#include "formats/jpeg_open.h"
#include "formats/metadata_container.h"
#include "formats/picture_orientation.h"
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

// Cb and Cr of a pixel (blue, green, red bytes) as RgbToYcc8 gives them.
struct Chroma {
    int cb, cr;
};

Chroma ChromaOf(const uint8_t* p)
{
    const int b = p[0], g = p[1], r = p[2];
    const int y = (601 * g + 306 * r + 117 * b) >> 10;
    return {std::clamp(((b - y) * 579 >> 10) + 128, 0, 255), std::clamp(((r - y) * 730 >> 10) + 128, 0, 255)};
}

// Gives a pixel the chroma `to4`, four times Cb and Cr (the interpolations give quarters): it moves
// by the back conversion of its chroma change, rounded once, so its luma stays and the change
// carries no bias; an unchanged chroma leaves its bytes alone.
void MoveChroma(uint8_t* p, Chroma to4)
{
    const Chroma own = ChromaOf(p);
    const int dcb = to4.cb - 4 * own.cb, dcr = to4.cr - 4 * own.cr;
    p[2] = ChromaClamp255(p[2] + ((dcr * 1437 + 2048) >> 12));
    p[1] = ChromaClamp255(p[1] - ((dcr * 731 + dcb * 352 + 2048) >> 12));
    p[0] = ChromaClamp255(p[0] + ((dcb * 1812 + 2048) >> 12));
}

}  // namespace

void SmoothJpegChroma(PixelBuffer* buffer)
{
    if (!buffer || !buffer->data || buffer->width < 3 || buffer->height < 3)
        return;
    const int w = buffer->width, h = buffer->height;
    const int64_t n = static_cast<int64_t>(w) * h;
    auto at = [&](int x, int y) { return Bgra8PixelAddress(buffer, x, y); };
    // Both passes run in bands of grid rows: a band writes only its own rows, and reads only grid
    // pixels, which no band writes, so the result is the same for any number of bands.
    const int64_t gridRows = (h - 3) / 2 + 1;
    std::atomic<int64_t> differing{0};
    ParallelRows(gridRows, 64, [&](int64_t first, int64_t end) {
        int64_t own = 0;
        for (int64_t row = first; row < end; ++row) {
            const int y = static_cast<int>(2 * row);
            for (int x = 0; x <= w - 3; x += 2) {
                const int cb = ChromaOf(at(x, y)).cb;
                if (std::abs(cb - ChromaOf(at(x + 1, y)).cb) > 2 || std::abs(cb - ChromaOf(at(x, y + 1)).cb) > 2)
                    ++own;
            }
        }
        differing += own;
    });
    if (differing >= n / 10)
        return;
    // The grid pixels (both coordinates even) are read and never written; every other pixel is
    // written once, from its own bytes. The interpolated chroma keeps its halves and quarters.
    ParallelRows((h - 3) / 2 + 1, 64, [&](int64_t first, int64_t end) {
        for (int64_t row = first; row < end; ++row) {
            const int y = static_cast<int>(2 * row);
            for (int x = 0; x <= w - 3; x += 2) {
                const Chroma p = ChromaOf(at(x, y)), r = ChromaOf(at(x + 2, y)), d = ChromaOf(at(x, y + 2)),
                             q = ChromaOf(at(x + 2, y + 2));
                MoveChroma(at(x + 1, y), {2 * (p.cb + r.cb), 2 * (p.cr + r.cr)});
                MoveChroma(at(x, y + 1), {2 * (p.cb + d.cb), 2 * (p.cr + d.cr)});
                MoveChroma(at(x + 1, y + 1), {p.cb + r.cb + d.cb + q.cb, p.cr + r.cr + d.cr + q.cr});
            }
        }
    });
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
    // Blocks refused from here on mean the picture did not fit in memory, not that it is damaged.
    const uint64_t refusedBefore = PixelBlocksRefused();
    std::string codecWhy, unreadSampling;
    if (type == kImageFileRaw) {
        std::lock_guard<std::recursive_mutex> hold(LibRawLock());
        // Developed as the sensor lies, then stood up as the camera was held.
        int flip = 0;
        if (DevelopRawFile(path, &layer->pixels, &flip) && TurnUpright(&layer->pixels, 8, OrientationOfRawFlip(flip)))
            result = kOpened;
    } else {
        ImageMetadata metadata;
        metadata.ReadFromFile(path);
        // An embedded profile says what the codes mean; the EXIF colour space is only a guess made
        // where there is none. Pixels of another space are converted to sRGB after decoding, so
        // they take the 8-bit road (a JPEG's fused with its decode); a CMYK JPEG's or TIFF's ink goes
        // through its profile as stored.
        std::vector<uint8_t> profile;
        StoredColours stored = StoredColours::kRgb;
        ProfileUse profileUse = ProfileUse::kUnusable;
        SrgbConversion toSrgb;
        if (type != kImageFileGif && ReadEmbeddedProfile(path, &profile, &stored) &&
            (stored != StoredColours::kCmyk || type == kImageFileJpeg || type == kImageFileTiff))
            profileUse = toSrgb.Prepare(profile, stored);
        const bool throughInks = profileUse == ProfileUse::kConvert && stored == StoredColours::kCmyk;
        const int mode = metadata.colorSpace == 2 && profileUse == ProfileUse::kUnusable ? kColourSpaceAdobe
                                                                                          : kColourSpaceSrgb;
        const bool throughEightBits = profileUse == ProfileUse::kConvert;
        int direct = kJpegWorkingNotHandled;
        bool replicatedChroma = false;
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
                replicatedChroma = JpegChromaReplicated(bytes.data(), bytes.size());
                if (!throughInks) {
                    direct = DecodeJpegToWorking(bytes.data(), bytes.size(), mode, &layer->pixels, 0, &dataMissing,
                                                 throughEightBits ? &toSrgb : nullptr);
                    if (direct == kJpegWorkingDone &&
                        !TurnUpright(&layer->pixels, 8, RecordedOrientation(bytes.data(), bytes.size())))
                        direct = kJpegWorkingFailed;
                    if (direct == kJpegWorkingNotHandled)
                        unreadSampling = JpegUnreadSampling(bytes.data(), bytes.size());
                }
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
        const auto decode = [&] {
            return throughInks ? DecodeImageFileInks(path, &decoded.buffer, &dataMissing)
                               : DecodeImageFile(path, &decoded.buffer, &dataMissing, &codecWhy);
        };
        if (direct == kJpegWorkingNotHandled && decode()) {
            if (tooLarge(decoded.buffer.width, decoded.buffer.height, kMaxDocumentSide))
                return kOpenFailed;
            if (type != kImageFileGif && type != kImageFilePng && !throughInks) {
                uint8_t* p = decoded.buffer.data;
                ParallelRows(static_cast<int64_t>(decoded.buffer.width) * decoded.buffer.height, 1 << 18,
                             [p](int64_t first, int64_t end) {
                                 for (int64_t i = first; i < end; ++i)
                                     p[4 * i + 3] = 255;
                             });
            }
            // Ink is decoded with the library's own upsampling; RGB comes with replicated chroma.
            if (type == kImageFileJpeg && replicatedChroma && !throughInks)
                SmoothJpegChroma(&decoded.buffer);
            if (throughEightBits && !ConvertBgra8ToSrgb(toSrgb, &decoded.buffer))
                return kOpenFailed;
            if (ConvertToBgra16(&layer->pixels, &decoded.buffer, mode))
                result = type == kImageFileJpeg && metadata.colorSpace == 0xFFFF ? kOpenedJpegWithoutColourSpace
                                                                                 : kOpened;
        }
    }
    if (result == kOpenFailed) {
        if (refusal) {
            // The codecs say "No space" when their own buffers could not be had.
            refusal->outOfMemory = PixelBlocksRefused() != refusedBefore ||
                                   codecWhy.find("No space") != std::string::npos;
            if (codecWhy.rfind("TIFF layout not supported", 0) == 0)
                refusal->unreadLayout = codecWhy;
            else if (!unreadSampling.empty())
                refusal->unreadLayout = "JPEG sampling " + unreadSampling;
        }
        return kOpenFailed;
    }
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
