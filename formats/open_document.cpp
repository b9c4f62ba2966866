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

namespace {

// How a file's codes are read, as the open decides it: through its embedded profile (RGB, grey,
// and CMYK for a JPEG or TIFF, whose ink is then decoded as stored) where the profile can describe
// the picture, else by the colour space its EXIF data declares, which is only a guess.
struct FileColours {
    int exifColourSpace = 0xFFFF;  // the record's colorSpace
    StoredColours stored = StoredColours::kRgb;
    ProfileUse use = ProfileUse::kUnusable;
    SrgbConversion toSrgb;

    bool Converts() const { return use == ProfileUse::kConvert; }
    bool ThroughInks() const { return Converts() && stored == StoredColours::kCmyk; }
    int Mode() const
    {
        return exifColourSpace == 2 && use == ProfileUse::kUnusable ? kColourSpaceAdobe : kColourSpaceSrgb;
    }
};

void ReadFileColours(const std::filesystem::path& path, int type, FileColours* colours)
{
    // A TGA's record holds only file facts, for which its whole picture would be decoded.
    if (type != kImageFileTga) {
        ImageMetadata metadata;
        metadata.ReadFromFile(path);
        colours->exifColourSpace = metadata.colorSpace;
    }
    std::vector<uint8_t> profile;
    if (type != kImageFileGif && ReadEmbeddedProfile(path, &profile, &colours->stored) &&
        (colours->stored != StoredColours::kCmyk || type == kImageFileJpeg || type == kImageFileTiff))
        colours->use = colours->toSrgb.Prepare(profile, colours->stored);
}

// The file's picture in 8-bit BGRA as DecodeImageFile gives it (alpha as the decoder delivers it),
// from its ink where its profile converts from CMYK, with a JPEG's replicated chroma
// re-interpolated and the pixels converted through the profile to sRGB; the EXIF colour space is
// the caller's. `jpeg` (when given) holds the bytes of a JPEG file already read. False, `out` as it
// was, on any failure.
bool DecodeThroughProfile(const std::filesystem::path& path, int type, const FileColours& colours,
                          const JpegFileBytes* jpeg, PixelBuffer* out, bool* dataMissing, std::string* why)
{
    if (dataMissing)
        *dataMissing = false;
    ScopedBuffer decoded;
    bool decodedOk = false, replicatedChroma = false;
    if (colours.ThroughInks()) {
        // Ink is decoded with the library's own upsampling.
        decodedOk = DecodeImageFileInks(path, &decoded.buffer, dataMissing);
    } else if (type == kImageFileJpeg) {
        // As DecodeImageFile decodes a JPEG, from bytes read once: RGB comes with replicated chroma.
        JpegFileBytes own;
        if (!jpeg && own.Read(path, kMaxJpegOpenFileBytes))
            jpeg = &own;
        decodedOk = jpeg && DecodeWithSystemCodec(jpeg->data(), jpeg->size(), &decoded.buffer, dataMissing);
        replicatedChroma = decodedOk && JpegChromaReplicated(jpeg->data(), jpeg->size());
    } else {
        decodedOk = DecodeImageFile(path, &decoded.buffer, dataMissing, why);
    }
    if (!decodedOk || !decoded.buffer.data)
        return false;
    if (replicatedChroma)
        SmoothJpegChroma(&decoded.buffer);
    if (colours.Converts() && !ConvertBgra8ToSrgb(colours.toSrgb, &decoded.buffer))
        return false;
    FreePixelBuffer(out);
    *out = decoded.buffer;
    InitPixelBuffer(&decoded.buffer);
    return true;
}

}  // namespace

bool DecodeImageFileSrgb(const std::filesystem::path& path, PixelBuffer* out, bool* dataMissing, std::string* why)
{
    if (dataMissing)
        *dataMissing = false;
    if (why)
        why->clear();
    if (!out)
        return false;
    const int type = GetImageFileType(path);
    // A camera's embedded preview is an sRGB picture of its own; the RAW file's tags describe the
    // sensor's data.
    if (type == kImageFileRaw)
        return DecodeImageFile(path, out, dataMissing, why);
    FileColours colours;
    ReadFileColours(path, type, &colours);
    ScopedBuffer decoded;
    if (!DecodeThroughProfile(path, type, colours, nullptr, &decoded.buffer, dataMissing, why))
        return false;
    if (colours.Mode() == kColourSpaceAdobe) {
        PixelBuffer& image = decoded.buffer;
        ParallelRows(image.height, 64, [&image](int64_t first, int64_t end) {
            PixelBuffer band = image;
            band.block = nullptr;
            band.data = image.data + static_cast<size_t>(first) * static_cast<size_t>(image.width) * 4;
            band.height = static_cast<int32_t>(end - first);
            band.pixelCount = image.width * band.height;
            band.byteCount = band.pixelCount * 4;
            AdobeRgbToSrgb8(&band);
        });
    }
    FreePixelBuffer(out);
    *out = decoded.buffer;
    InitPixelBuffer(&decoded.buffer);
    return true;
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
        // Pixels of another space than sRGB are converted after decoding, so they take the 8-bit
        // road (a JPEG's fused with its decode); a CMYK JPEG's or TIFF's ink goes through its
        // profile as stored.
        FileColours colours;
        ReadFileColours(path, type, &colours);
        const int mode = colours.Mode();
        int direct = kJpegWorkingNotHandled;
        JpegFileBytes bytes;
        if (type == kImageFileJpeg) {
            // Straight into the working format; CMYK files and other content under a JPEG name take
            // the general path below.
            int width = 0, height = 0;
            if (!bytes.Read(path, kMaxJpegOpenFileBytes)) {
                direct = kJpegWorkingFailed;
                if (ReadJpegFilePictureSize(path, &width, &height) && tooLarge(width, height, kMaxJpegSide))
                    return kOpenFailed;
            } else if (ReadJpegPictureSize(bytes.data(), bytes.size(), &width, &height) &&
                       tooLarge(width, height, kMaxJpegSide)) {
                return kOpenFailed;
            } else if (!colours.ThroughInks()) {
                direct = DecodeJpegToWorking(bytes.data(), bytes.size(), mode, &layer->pixels, 0, &dataMissing,
                                             colours.Converts() ? &colours.toSrgb : nullptr);
                if (direct == kJpegWorkingDone &&
                    !TurnUpright(&layer->pixels, 8, RecordedOrientation(bytes.data(), bytes.size())))
                    direct = kJpegWorkingFailed;
                if (direct == kJpegWorkingNotHandled)
                    unreadSampling = JpegUnreadSampling(bytes.data(), bytes.size());
            }
            if (direct == kJpegWorkingDone)
                result = colours.exifColourSpace == 0xFFFF ? kOpenedJpegWithoutColourSpace : kOpened;
        }
        // The other formats are measured by their header too, against what the codecs decode (at
        // most kMaxLoadedImageSide a side) and what a document holds.
        int64_t statedWidth = 0, statedHeight = 0;
        if (type != kImageFileJpeg && ReadImageFileSize(path, &statedWidth, &statedHeight) &&
            tooLarge(statedWidth, statedHeight, kMaxLoadedImageSide))
            return kOpenFailed;
        ScopedBuffer decoded;
        if (direct == kJpegWorkingNotHandled &&
            DecodeThroughProfile(path, type, colours, type == kImageFileJpeg ? &bytes : nullptr, &decoded.buffer,
                                 &dataMissing, &codecWhy)) {
            if (tooLarge(decoded.buffer.width, decoded.buffer.height, kMaxDocumentSide))
                return kOpenFailed;
            // Opacity touches neither the chroma the decode smoothed nor the colours it converted.
            if (type != kImageFileGif && type != kImageFilePng && !colours.ThroughInks()) {
                uint8_t* p = decoded.buffer.data;
                ParallelRows(static_cast<int64_t>(decoded.buffer.width) * decoded.buffer.height, 1 << 18,
                             [p](int64_t first, int64_t end) {
                                 for (int64_t i = first; i < end; ++i)
                                     p[4 * i + 3] = 255;
                             });
            }
            if (ConvertToBgra16(&layer->pixels, &decoded.buffer, mode))
                result = type == kImageFileJpeg && colours.exifColourSpace == 0xFFFF ? kOpenedJpegWithoutColourSpace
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
