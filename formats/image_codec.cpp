#include "formats/image_codec.h"

#include <turbojpeg.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/byte_io.h"
#include "core/resample8.h"
#include "core/safe_file.h"
#include "core/text16.h"
#include "formats/codecs/jpeg/jpeg_limits.h"
#include "formats/codecs/raster_file.h"
#include "formats/codecs/tiff/raster_image_tif.h"
#include "formats/jpeg_open.h"
#include "formats/jpeg_structure.h"
#include "formats/metadata_container.h"
#include "formats/picture_orientation.h"
#include "formats/pixel_file.h"
#include "formats/raw_develop.h"

namespace {

constexpr size_t kMaxPathUnits = 2047;
// A JPEG file or preview beyond this is refused rather than read into memory.
constexpr uint64_t kMaxJpegFileBytes = 1ULL << 30;

struct Extension {
    const char16_t* text;
    int type;
};
constexpr Extension kExtensions[] = {
    {u"jpg", kImageFileJpeg}, {u"jpeg", kImageFileJpeg}, {u"bmp", kImageFileBmp}, {u"gif", kImageFileGif},
    {u"png", kImageFilePng}, {u"tif", kImageFileTiff}, {u"tiff", kImageFileTiff}, {u"tga", kImageFileTga},
    {u"pcx", kImageFilePcx}, {u"raw", kImageFileRaw}, {u"rw1", kImageFileRaw}, {u"nef", kImageFileRaw},
    {u"nrw", kImageFileRaw}, {u"cr2", kImageFileRaw}, {u"crw", kImageFileRaw}, {u"orf", kImageFileRaw},
    {u"mrw", kImageFileRaw}, {u"pef", kImageFileRaw}, {u"ptx", kImageFileRaw}, {u"dcr", kImageFileRaw},
    {u"erf", kImageFileRaw}, {u"dng", kImageFileRaw}, {u"srf", kImageFileRaw}, {u"sr2", kImageFileRaw},
    {u"arw", kImageFileRaw}, {u"raf", kImageFileRaw}, {u"rw2", kImageFileRaw}, {u"bay", kImageFileRaw},
    {u"srw", kImageFileRaw},
};

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z')
            x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z')
            y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y)
            return false;
    }
    return true;
}

struct TjHandle {
    tjhandle handle;
    explicit TjHandle(tjhandle h) : handle(h) {}
    ~TjHandle()
    {
        if (handle)
            tjDestroy(handle);
    }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
};

struct JpegHeader {
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
};

bool ReadJpegHeader(tjhandle handle, const uint8_t* bytes, size_t length, JpegHeader* header)
{
    if (!bytes || length < 4 || length > ULONG_MAX)
        return false;
    // A header that needed a warning (stray bytes before a marker) still describes the picture: other
    // programs open such files, and so must we.
    const int status = tjDecompressHeader3(handle, bytes, static_cast<unsigned long>(length), &header->width,
                                           &header->height, &header->subsampling, &header->colourspace);
    return (status == 0 || tjGetErrorCode(handle) == TJERR_WARNING) && header->width > 0 && header->height > 0;
}

// Decodes at the smallest of TurboJPEG's scales that still covers minWidth x minHeight (full size
// when both are 0). Chroma is replicated, not interpolated: opening smooths it on its own terms.
bool DecodeWithCodecClass(const uint8_t* bytes, size_t length, int format, PixelBuffer* out,
                          bool* dataMissing = nullptr);

// *dataMissing (when given) tells whether the file ran out before the picture's end.
bool DecodeJpegScaled(const uint8_t* bytes, size_t length, int minWidth, int minHeight, PixelBuffer* out,
                      bool* dataMissing = nullptr)
{
    TjHandle tj(tjInitDecompress());
    JpegHeader header;
    if (!tj.handle || !ReadJpegHeader(tj.handle, bytes, length, &header))
        return false;
    // Damaged files that would keep the decoder busy for seconds (scan bombs, headers claiming far
    // more than their data) are refused before anything is allocated.
    if (JpegBoundsError(bytes, length, header.width, header.height))
        return false;
    if (header.colourspace == TJCS_CMYK || header.colourspace == TJCS_YCCK)
        return bytes && DecodeWithCodecClass(bytes, length, kRasterJpeg, out, dataMissing);
    int width = header.width, height = header.height;
    if (minWidth > 0 || minHeight > 0) {
        int count = 0;
        tjscalingfactor* factors = tjGetScalingFactors(&count);
        for (int i = 0; factors && i < count; ++i) {
            const int w = TJSCALED(header.width, factors[i]);
            const int h = TJSCALED(header.height, factors[i]);
            if (w >= minWidth && h >= minHeight && static_cast<int64_t>(w) * h < static_cast<int64_t>(width) * height) {
                width = w;
                height = h;
            }
        }
    }
    PixelBuffer decoded;
    InitPixelBuffer(&decoded);
    if (PixelBufferBytes(width, height, 4) < 0 || !AllocBgra8Buffer(&decoded, width, height))
        return false;
    AdviseHugePages(decoded.data, static_cast<size_t>(decoded.byteCount));
    const int status = tjDecompress2(tj.handle, bytes, static_cast<unsigned long>(length), decoded.data, width,
                                     width * 4, height, TJPF_BGRX, TJFLAG_FASTUPSAMPLE | TJFLAG_LIMITSCANS);
    // A warning (a damaged but readable file) keeps what was decoded. TurboJPEG passes on only the
    // warning's text: the two that mean rows were filled in are told apart by it.
    if (status != 0 && tjGetErrorCode(tj.handle) != TJERR_WARNING) {
        FreePixelBuffer(&decoded);
        return false;
    }
    if (dataMissing) {
        const char* warning = status != 0 ? tjGetErrorStr2(tj.handle) : nullptr;
        *dataMissing = warning && (std::strstr(warning, "Premature end of JPEG file") ||
                                   std::strstr(warning, "premature end of data segment"));
    }
    FreePixelBuffer(out);
    *out = decoded;
    return true;
}

// Codec class for content recognised by its first bytes, for images the extension does not name.
int SniffRasterFormat(const uint8_t* bytes, size_t length)
{
    if (length >= 8 && std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) == 0)
        return kRasterPng;
    if (length >= 6 && std::memcmp(bytes, "GIF8", 4) == 0)
        return kRasterGif;
    if (length >= 2 && bytes[0] == 'B' && bytes[1] == 'M')
        return kRasterBmp;
    if (length >= 4 && (std::memcmp(bytes, "II*\0", 4) == 0 || std::memcmp(bytes, "MM\0*", 4) == 0))
        return kRasterTiff;
    return -1;
}

bool DecodeWithCodecClass(const uint8_t* bytes, size_t length, int format, PixelBuffer* out, bool* dataMissing)
{
    if (length > INT32_MAX)
        return false;
    CRasterMemFile input(bytes, static_cast<int32_t>(length));
    CRasterImage image(static_cast<uint32_t>(format));
    if (!image.Decode(&input, static_cast<uint32_t>(format)) || image.GetWidth() > kMaxLoadedImageSide ||
        image.GetHeight() > kMaxLoadedImageSide)
        return false;
    if (dataMissing)
        *dataMissing = image.info.dataMissing;
    return CopyRasterImageToBgra8(out, image);
}

bool ScaleToFit(const PixelBuffer* source, int size, PixelBuffer* out)
{
    int w = 0, h = 0;
    FitToSize(static_cast<uint32_t>(source->width), static_cast<uint32_t>(source->height), static_cast<uint32_t>(size),
              &w, &h);
    RectI32 whole {0, 0, 0, 0};
    return ScaleBgra8Buffer(source, out, w, h, 2, &whole);
}

bool ScaleTo(const PixelBuffer* source, int w, int h, PixelBuffer* out)
{
    RectI32 whole {0, 0, 0, 0};
    return ScaleBgra8Buffer(source, out, w, h, 2, &whole);
}

bool ReadFileBytes(const std::filesystem::path& path, std::vector<uint8_t>* bytes)
{
    return ReadWholeFile(path, bytes, kMaxJpegFileBytes);
}

bool RasterThumbnailToBgra8(CRasterImage& image, int size, PixelBuffer* out)
{
    if (image.GetWidth() <= 0 || image.GetHeight() <= 0)
        return false;
    int w = 0, h = 0;
    FitToSize(static_cast<uint32_t>(image.GetWidth()), static_cast<uint32_t>(image.GetHeight()),
              static_cast<uint32_t>(size), &w, &h);
    if (!image.Resample(w < 1 ? 1 : w, h < 1 ? 1 : h))
        return false;
    return CopyRasterImageToBgra8(out, image);
}

// The thumbnail a system codec would give for a decoded JPEG or other image. -1: a large JPEG
// without an embedded preview (the caller decodes it at reduced size instead).
int SystemThumbnailFromImage(const std::vector<uint8_t>& bytes, int type, int size, PixelBuffer* out)
{
    const bool jpeg = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
    PixelBuffer image;
    InitPixelBuffer(&image);
    struct Release {
        PixelBuffer* b;
        ~Release() { FreePixelBuffer(b); }
    } release{&image};
    if (!jpeg) {
        const int format = SniffRasterFormat(bytes.data(), bytes.size());
        if (format < 0 || !DecodeWithCodecClass(bytes.data(), bytes.size(), format, &image) ||
            !TurnUpright(&image, 4, RecordedOrientation(bytes.data(), bytes.size())))
            return kThumbnailFailed;
        if (image.width >= size || image.height >= size)
            return ScaleToFit(&image, size, out) ? kThumbnailMade : kThumbnailFailed;
        return CopyBgra8Buffer(out, &image) ? kThumbnailMade : kThumbnailFailed;
    }
    TjHandle tj(tjInitDecompress());
    JpegHeader header;
    if (!tj.handle || !ReadJpegHeader(tj.handle, bytes.data(), bytes.size(), &header))
        return kThumbnailFailed;
    const int64_t w = header.width, h = header.height;
    const ContainerInfo info = InspectContainer(bytes.data(), bytes.size());
    const std::vector<uint8_t>* preview = info.hasTree && !info.tree.preview.empty() ? &info.tree.preview : nullptr;
    // The embedded preview is stored as the picture is: both stand upright by the main Orientation.
    const int orientation = info.hasTree ? OrientationOfTree(info.tree) : 1;
    const bool previewRule = type == kImageFileJpeg && w * h > 2000000 && size > 120;
    int working = size;
    if (previewRule) {
        if (!preview)
            return -1;
        working = 120;
    }
    if (w >= working || h >= working) {
        int fw = 0, fh = 0;
        FitToSize(static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(working), &fw, &fh);
        bool fromPreview = false;
        if (preview) {
            JpegHeader small;
            fromPreview = ReadJpegHeader(tj.handle, preview->data(), preview->size(), &small) &&
                          (previewRule || (small.width >= fw && small.height >= fh)) &&
                          DecodeJpegScaled(preview->data(), preview->size(), 0, 0, &image);
        }
        if (!fromPreview && !DecodeJpegScaled(bytes.data(), bytes.size(), fw, fh, &image))
            return kThumbnailFailed;
        if (!ScaleTo(&image, fw, fh, out))
            return kThumbnailFailed;
    } else {
        if (!DecodeJpegScaled(bytes.data(), bytes.size(), 0, 0, out))
            return kThumbnailFailed;
    }
    if (!TurnUpright(out, 4, orientation))
        return kThumbnailFailed;
    if (!previewRule)
        return kThumbnailMade;
    CropBlackBorders(out);
    PixelBuffer scratch;
    InitPixelBuffer(&scratch);
    const bool ok = CopyBgra8Buffer(&scratch, out) && ScaleToFit(&scratch, size, out);
    FreePixelBuffer(&scratch);
    return ok ? kThumbnailFromPreview : kThumbnailFailed;
}

bool ReplaceWithRect(PixelBuffer* buffer, int left, int top, int right, int bottom)
{
    PixelBuffer cropped;
    InitPixelBuffer(&cropped);
    if (!AllocBgra8Buffer(&cropped, right - left + 1, bottom - top + 1))
        return false;
    for (int y = top; y <= bottom; ++y)
        std::memcpy(Bgra8PixelAddress(&cropped, 0, y - top), Bgra8PixelAddress(buffer, left, y),
                    static_cast<size_t>(right - left + 1) * 4);
    FreePixelBuffer(buffer);
    *buffer = cropped;
    return true;
}

}  // namespace

std::vector<std::u16string> SupportedImageExtensions()
{
    std::vector<std::u16string> list;
    for (const Extension& e : kExtensions)
        list.emplace_back(e.text);
    return list;
}

int GetImageFileTypeOfText(std::u16string_view path)
{
    if (path.empty() || path.size() >= kMaxPathUnits)
        return kImageFileNone;
    size_t i = path.size();
    while (i > 0 && path[i - 1] != u'.') {
        if (path[i - 1] == u'/')
            return kImageFileNone;
        --i;
    }
    if (i == 0)
        return kImageFileNone;
    const std::u16string_view extension = path.substr(i);
    for (const Extension& e : kExtensions)
        if (SameIgnoringCase(extension, e.text))
            return e.type;
    return kImageFileNone;
}

int GetImageFileType(const std::filesystem::path& path) { return GetImageFileTypeOfText(PathToUtf16(path)); }

void FitToSize(uint32_t width, uint32_t height, uint32_t size, int* fittedWidth, int* fittedHeight)
{
    if (width == 0 || height == 0) {
        *fittedWidth = *fittedHeight = 0;
        return;
    }
    if (height < width) {
        *fittedWidth = static_cast<int>(size);
        *fittedHeight = static_cast<int>(static_cast<uint64_t>(size) * height / width);
    } else {
        *fittedWidth = static_cast<int>(static_cast<uint64_t>(size) * width / height);
        *fittedHeight = static_cast<int>(size);
    }
}

// The ink of a CMYK (or YCCK) JPEG's bytes, stood up by the recorded Orientation; the stored values
// are taken as Adobe's writers store them, inverted, as the RGB decode takes them.
static bool DecodeJpegInks(const uint8_t* bytes, size_t length, PixelBuffer* out, bool* dataMissing)
{
    if (dataMissing)
        *dataMissing = false;
    TjHandle tj(tjInitDecompress());
    JpegHeader header;
    if (!out || !tj.handle || !ReadJpegHeader(tj.handle, bytes, length, &header) ||
        (header.colourspace != TJCS_CMYK && header.colourspace != TJCS_YCCK) ||
        header.width > kMaxLoadedImageSide || header.height > kMaxLoadedImageSide ||
        JpegBoundsError(bytes, length, header.width, header.height))
        return false;
    PixelBuffer decoded;
    InitPixelBuffer(&decoded);
    if (PixelBufferBytes(header.width, header.height, 4) < 0 || !AllocBgra8Buffer(&decoded, header.width, header.height))
        return false;
    const int status = tjDecompress2(tj.handle, bytes, static_cast<unsigned long>(length), decoded.data, header.width,
                                     header.width * 4, header.height, TJPF_CMYK, TJFLAG_LIMITSCANS);
    if (status != 0 && tjGetErrorCode(tj.handle) != TJERR_WARNING) {
        FreePixelBuffer(&decoded);
        return false;
    }
    const char* warning = status != 0 ? tjGetErrorStr2(tj.handle) : nullptr;
    const bool cut = warning && (std::strstr(warning, "Premature end of JPEG file") ||
                                 std::strstr(warning, "premature end of data segment"));
    for (int64_t i = 0; i < decoded.byteCount; ++i)
        decoded.data[i] = static_cast<uint8_t>(255 - decoded.data[i]);
    if (!TurnUpright(&decoded, 4, RecordedOrientation(bytes, length))) {
        FreePixelBuffer(&decoded);
        return false;
    }
    if (dataMissing)
        *dataMissing = cut;
    FreePixelBuffer(out);
    *out = decoded;
    return true;
}

// The ink of a CMYK TIFF's first page, stood as the colour reader stands that page: fully upright,
// or, where libtiff's RGBA reader leaves rows and columns exchanged, as DecodedTiffOrientation says
// (the Orientation the metadata record then gives). Those two turns are their own inverse, so the
// upright ink turned by one of them is the reader's picture.
static bool DecodeTiffInks(const std::filesystem::path& path, PixelBuffer* out)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    CRasterIOFile stream(file, true);
    PixelBuffer ink;
    InitPixelBuffer(&ink);
    uint16_t orientation = 1;
    if (!ReadTiffInks(&stream, kMaxLoadedImageSide, &ink, &orientation))
        return false;
    const uint16_t asRead = stream.Seek(0, SEEK_SET) ? DecodedTiffOrientation(&stream) : 0;
    if (asRead == 0 || !TurnUpright(&ink, 4, orientation) || (asRead != 1 && !TurnUpright(&ink, 4, asRead))) {
        FreePixelBuffer(&ink);
        return false;
    }
    FreePixelBuffer(out);
    *out = ink;
    return true;
}

bool DecodeImageFileInks(const std::filesystem::path& path, PixelBuffer* out, bool* dataMissing)
{
    if (dataMissing)
        *dataMissing = false;
    const int type = GetImageFileType(path);
    if (type == kImageFileTiff)
        return DecodeTiffInks(path, out);
    JpegFileBytes bytes;
    return type == kImageFileJpeg && bytes.Read(path, kMaxJpegOpenFileBytes) &&
           DecodeJpegInks(bytes.data(), bytes.size(), out, dataMissing);
}

// The picture as its bytes store it, before any turn its Orientation asks for.
static bool DecodeAsStored(const uint8_t* bytes, size_t length, PixelBuffer* out, bool* dataMissing)
{
    if (dataMissing)
        *dataMissing = false;
    if (!bytes || length < 2)
        return false;
    if (bytes[0] == 0xFF && bytes[1] == 0xD8)
        return DecodeJpegScaled(bytes, length, 0, 0, out, dataMissing);
    const int format = SniffRasterFormat(bytes, length);
    return format >= 0 && DecodeWithCodecClass(bytes, length, format, out);
}

bool DecodeWithSystemCodec(const uint8_t* bytes, size_t length, PixelBuffer* out, bool* dataMissing)
{
    return DecodeAsStored(bytes, length, out, dataMissing) &&
           TurnUpright(out, 4, RecordedOrientation(bytes, length));
}

bool DecodeWithSystemCodec(const std::filesystem::path& path, PixelBuffer* out, bool* dataMissing)
{
    if (dataMissing)
        *dataMissing = false;
    std::vector<uint8_t> bytes;
    return ReadFileBytes(path, &bytes) && DecodeWithSystemCodec(bytes.data(), bytes.size(), out, dataMissing);
}

static bool CopyRawBitmapPreview(const uint8_t* bytes, size_t length, PixelBuffer* out)
{
    if (length < 4)
        return false;
    const uint32_t w = LoadLE16(bytes), h = LoadLE16(bytes + 2);
    if (static_cast<uint64_t>(w) * h * 3 + 4 != length)
        return false;
    PixelBuffer copy;
    InitPixelBuffer(&copy);
    if (!AllocBgra8Buffer(&copy, static_cast<int>(w), static_cast<int>(h)))
        return false;
    const uint8_t* src = bytes + 4;
    for (uint32_t i = 0; i < w * h; ++i, src += 3) {
        uint8_t* p = copy.data + 4 * static_cast<size_t>(i);
        p[0] = src[2];
        p[1] = src[1];
        p[2] = src[0];
        p[3] = 255;
    }
    FreePixelBuffer(out);
    *out = copy;
    return true;
}

bool DecodeImageFile(const std::filesystem::path& path, PixelBuffer* out, bool* dataMissing, std::string* why)
{
    if (dataMissing)
        *dataMissing = false;
    const int type = GetImageFileType(path);
    if (type == kImageFileJpeg)
        return DecodeWithSystemCodec(path, out, dataMissing);
    if (type == kImageFileRaw) {
        std::lock_guard<std::recursive_mutex> hold(LibRawLock());
        uint32_t length = 0, kind = 0;
        int flip = 0;
        std::unique_ptr<uint8_t[]> preview = ReadRawThumbnail(path, &length, &kind, &flip);
        if (!preview)
            return false;
        // The camera's preview is stored as its sensor saw the picture; LibRaw's flip stands it up.
        const bool decoded = kind == kRawPreviewJpeg ? DecodeAsStored(preview.get(), length, out, nullptr)
                                                     : CopyRawBitmapPreview(preview.get(), length, out);
        return decoded && TurnUpright(out, 4, OrientationOfRawFlip(flip));
    }
    return LoadBgra8Image(out, path, why);
}

std::string UnreadPictureLayout(const std::filesystem::path& path, const std::string& why)
{
    if (why.rfind("TIFF layout not supported", 0) == 0)
        return why;
    if (GetImageFileType(path) != kImageFileJpeg)
        return {};
    const std::string sampling = JpegFileUnreadSampling(path);
    return sampling.empty() ? std::string() : "JPEG sampling " + sampling;
}

bool DecodeRawBitmapThumbnail(const uint8_t* bytes, size_t length, CRasterImage* image)
{
    if (!bytes || length < 4)
        return false;
    const uint32_t w = LoadLE16(bytes), h = LoadLE16(bytes + 2);
    if (static_cast<uint64_t>(w) * h * 3 + 4 != length || !image->Create(static_cast<int32_t>(w), static_cast<int32_t>(h), 24, kRasterBmp))
        return false;
    const uint8_t* src = bytes + 4;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = image->RowAt(static_cast<int32_t>(h - 1 - y));
        for (uint32_t x = 0; x < w; ++x, src += 3) {
            row[3 * x] = src[2];
            row[3 * x + 1] = src[1];
            row[3 * x + 2] = src[0];
        }
    }
    return true;
}

static int DecodeJpegThumbnailDcOnlyTurned(const uint8_t* bytes, size_t length, int size, int orientation,
                                           PixelBuffer* out)
{
    TjHandle tj(tjInitDecompress());
    JpegHeader header;
    if (size < 1 || !tj.handle || !ReadJpegHeader(tj.handle, bytes, length, &header))
        return 0;
    int fw = 0, fh = 0;
    FitToSize(static_cast<uint32_t>(header.width), static_cast<uint32_t>(header.height), static_cast<uint32_t>(size), &fw, &fh);
    PixelBuffer reduced;
    InitPixelBuffer(&reduced);
    const bool ok = DecodeJpegScaled(bytes, length, fw, fh, &reduced) && ScaleTo(&reduced, fw, fh, out) &&
                    TurnUpright(out, 4, orientation);
    FreePixelBuffer(&reduced);
    return ok ? 1 : 0;
}

int DecodeJpegThumbnailDcOnly(const uint8_t* bytes, size_t length, int size, PixelBuffer* out)
{
    return DecodeJpegThumbnailDcOnlyTurned(bytes, length, size, RecordedOrientation(bytes, length), out);
}

int MakeJpegThumbnailDcOnly(const std::filesystem::path& path, int size, PixelBuffer* out)
{
    std::vector<uint8_t> bytes;
    if (size < 1 || !ReadFileBytes(path, &bytes))
        return 0;
    return DecodeJpegThumbnailDcOnly(bytes.data(), bytes.size(), size, out);
}

int MakeSystemThumbnail(const std::filesystem::path& path, int size, PixelBuffer* out)
{
    if (size < 1)
        return kThumbnailFailed;
    std::vector<uint8_t> bytes;
    int result = kThumbnailFailed;
    if (ReadFileBytes(path, &bytes))
        result = SystemThumbnailFromImage(bytes, GetImageFileType(path), size, out);
    if (result == -1)
        return DecodeJpegThumbnailDcOnly(bytes.data(), bytes.size(), size, out);
    if (result != kThumbnailFailed)
        return result;
    PixelBuffer decoded;
    InitPixelBuffer(&decoded);
    const bool ok = DecodeImageFile(path, &decoded) && ScaleToFit(&decoded, size, out);
    FreePixelBuffer(&decoded);
    return ok ? kThumbnailMade : kThumbnailFailed;
}

int MakeThumbnail(const std::filesystem::path& path, int size, PixelBuffer* out, bool fastJpeg)
{
    if (size < 1)
        return kThumbnailFailed;
    const int type = GetImageFileType(path);
    if (type == kImageFileTga) {
        CRasterImage image(kRasterTga);
        if (!image.LoadFile(path, kRasterTga))
            return kThumbnailFailed;
        return RasterThumbnailToBgra8(image, size, out) ? kThumbnailMade : kThumbnailFailed;
    }
    if (type == kImageFileRaw) {
        std::lock_guard<std::recursive_mutex> hold(LibRawLock());
        uint32_t length = 0, kind = 0;
        int flip = 0;
        std::unique_ptr<uint8_t[]> preview = ReadRawThumbnail(path, &length, &kind, &flip);
        if (!preview)
            return kThumbnailFailed;
        const int orientation = OrientationOfRawFlip(flip);
        if (kind == kRawPreviewJpeg)
            return DecodeJpegThumbnailDcOnlyTurned(preview.get(), length, size, orientation, out);
        CRasterImage image(kRasterBmp);
        if (!DecodeRawBitmapThumbnail(preview.get(), length, &image))
            return kThumbnailFailed;
        return RasterThumbnailToBgra8(image, size, out) && TurnUpright(out, 4, orientation) ? kThumbnailMade
                                                                                           : kThumbnailFailed;
    }
    if (type == kImageFileJpeg && fastJpeg)
        return MakeJpegThumbnailDcOnly(path, size, out) == 1 ? kThumbnailMade : kThumbnailFailed;
    return MakeSystemThumbnail(path, size, out);
}

void CropBlackBorders(PixelBuffer* buffer)
{
    if (!buffer || !buffer->data || buffer->width < 1 || buffer->height < 1)
        return;
    const int w = buffer->width, h = buffer->height;
    auto black = [&](int x1, int y1, int x2, int y2) {
        return Bgra8PixelAddress(buffer, x1, y1)[1] == 0 && Bgra8PixelAddress(buffer, x2, y2)[2] == 0;
    };
    int top = 0;
    while (top < h / 4 && black(w / 4, top, 3 * w / 4, top))
        ++top;
    int bottom = h - 1;
    while (bottom > h - h / 4 && black(w / 4, bottom, 3 * w / 4, bottom))
        --bottom;
    int left = 0;
    while (left < w / 4 && black(left, h / 4, left, 3 * h / 4))
        ++left;
    int right = w - 1;
    while (right > w - w / 4 && black(right, h / 4, right, 3 * h / 4))
        --right;
    if (top == 0 && left == 0 && right == w - 1 && bottom == h - 1)
        return;
    if (right < left || bottom < top)
        return;
    ReplaceWithRect(buffer, left, top, right, bottom);
}

bool RasterImageFromBuffer(const PixelBuffer* buffer, CRasterImage* image)
{
    if (!buffer || !buffer->data || buffer->width < 1 || buffer->height < 1)
        return false;
    if (!image->Create(buffer->width, buffer->height, 24, kRasterJpeg))
        return false;
    const int h = buffer->height;
    for (int i = 0; i < h; ++i) {
        const uint8_t* src = Bgra8PixelAddress(buffer, 0, h - 1 - i);
        uint8_t* row = image->RowAt(i);
        for (int x = 0; x < buffer->width; ++x) {
            row[3 * x] = src[4 * x];
            row[3 * x + 1] = src[4 * x + 1];
            row[3 * x + 2] = src[4 * x + 2];
        }
    }
    image->SetXDpi(72);
    image->SetYDpi(72);
    return true;
}

bool SaveBufferAsJpeg(const JpegQuantTable& table, const std::filesystem::path& path, const PixelBuffer* buffer,
                      int quality)
{
    CRasterImage image(kRasterJpeg);
    if (!RasterImageFromBuffer(buffer, &image))
        return false;
    if (GetImageFileType(path) != kImageFileJpeg)
        return false;
    if (quality > 100) {
        image.info.jpegOption = false;
        quality %= 100;
    }
    if (quality == 0)
        quality = 100;
    if (quality < 2)
        quality = 2;
    image.info.quality = static_cast<uint8_t>(quality);
    if (table.values[0] != 0)
        image.info.jpegQuantTable = &table;
    return image.SaveFile(path, kRasterJpeg);
}

bool LoadBgra8FromJpegMemory(const uint8_t* bytes, size_t length, PixelBuffer* out)
{
    return bytes && DecodeWithCodecClass(bytes, length, kRasterJpeg, out);
}

// The lossless transform that makes the turn, or -1 for none of them (never, for quarter turns and
// mirrors).
static int TransformOpOf(const PlaneTurn& turn)
{
    const struct {
        PlaneTurn turn;
        int op;
    } ops[] = {
        {{1, 0, 0, 1}, TJXOP_NONE},       {{-1, 0, 0, 1}, TJXOP_HFLIP},     {{1, 0, 0, -1}, TJXOP_VFLIP},
        {{-1, 0, 0, -1}, TJXOP_ROT180},   {{0, 1, 1, 0}, TJXOP_TRANSPOSE},  {{0, -1, -1, 0}, TJXOP_TRANSVERSE},
        {ClockwiseTurn(1), TJXOP_ROT90},  {ClockwiseTurn(3), TJXOP_ROT270},
    };
    for (const auto& entry : ops)
        if (entry.turn == turn)
            return entry.op;
    return -1;
}

// Turns an embedded preview as its picture turned: without loss where its blocks allow it, else
// decoded, turned and encoded again (a preview is small, and seldom a whole number of blocks).
static bool TurnPreview(tjhandle transformer, const tjtransform& transform, const PlaneTurn& whole,
                        std::vector<uint8_t>* preview)
{
    tjtransform exact = transform;
    exact.options = TJXOPT_PERFECT;
    unsigned char* small = nullptr;
    unsigned long smallSize = 0;
    const bool turned = tjTransform(transformer, preview->data(), static_cast<unsigned long>(preview->size()), 1,
                                    &small, &smallSize, &exact, 0) == 0;
    if (turned)
        preview->assign(small, small + smallSize);
    tjFree(small);
    if (turned)
        return true;
    int orientation = 0;
    for (int o = 1; o <= 8 && orientation == 0; ++o)
        if (UprightTurnOf(o) == whole)
            orientation = o;
    TjHandle tj(tjInitDecompress());
    JpegHeader header;
    if (orientation == 0 || !tj.handle || !ReadJpegHeader(tj.handle, preview->data(), preview->size(), &header) ||
        header.width > 1024 || header.height > 1024)
        return false;
    PixelBuffer picture;
    InitPixelBuffer(&picture);
    struct Release {
        PixelBuffer* b;
        ~Release() { FreePixelBuffer(b); }
    } release{&picture};
    if (!DecodeJpegScaled(preview->data(), preview->size(), 0, 0, &picture) || !TurnUpright(&picture, 4, orientation))
        return false;
    TjHandle encoder(tjInitCompress());
    const int sampling = header.subsampling >= 0 && header.subsampling < TJ_NUMSAMP ? header.subsampling : TJSAMP_420;
    unsigned char* encoded = nullptr;
    unsigned long encodedSize = 0;
    const bool done = encoder.handle && tjCompress2(encoder.handle, picture.data, picture.width, picture.width * 4,
                                                    picture.height, TJPF_BGRX, &encoded, &encodedSize, sampling, 90,
                                                    0) == 0;
    if (done)
        preview->assign(encoded, encoded + encodedSize);
    tjFree(encoded);
    return done;
}

// Turns a JPEG file `turn` quarter turns clockwise: its stored pixels, or (asShown) the picture as
// its Orientation shows it, so that the stored pixels become what the user saw, turned.
static bool TurnJpegLossless(const std::filesystem::path& path, int turn, bool asShown, LosslessRotateRefusal* refusal)
{
    LosslessRotateRefusal ignored;
    LosslessRotateRefusal& why = refusal ? *refusal : ignored;
    const auto refuse = [&why](LosslessRotateRefusal reason) {
        why = reason;
        return false;
    };
    why = LosslessRotateRefusal::None;
    if (turn < 1 || turn > 3 || GetImageFileType(path) != kImageFileJpeg)
        return refuse(LosslessRotateRefusal::NotJpeg);
    // Told before any work: nothing else matters while the user keeps the file as it is.
    if (WriteProtection(path) != 0)
        return refuse(LosslessRotateRefusal::WriteProtected);
    std::vector<uint8_t> source;
    if (!ReadFileBytes(path, &source))
        return refuse(LosslessRotateRefusal::Unreadable);
    TjHandle tj(tjInitTransform());
    JpegHeader header;
    // The transform reads every scan's coefficients: a damaged file is refused as a decode would.
    if (!tj.handle || source.empty() || !ReadJpegHeader(tj.handle, source.data(), source.size(), &header) ||
        JpegBoundsError(source.data(), source.size(), header.width, header.height))
        return refuse(LosslessRotateRefusal::Damaged);
    const PlaneTurn whole = asShown ? ThenTurn(UprightTurnOf(RecordedOrientation(source.data(), source.size())),
                                               ClockwiseTurn(turn))
                                    : ClockwiseTurn(turn);
    tjtransform transform {};
    transform.op = TransformOpOf(whole);
    if (transform.op < 0)
        return refuse(LosslessRotateRefusal::NotTurnable);
    // Edge blocks that cannot move exactly are refused, never trimmed away: a part block may stay
    // on the right or bottom edge, and cannot go to the top or the left. A quarter turn clockwise
    // moves the bottom edge, one anticlockwise the right edge, a half turn both.
    if (header.subsampling >= 0 && header.subsampling < TJ_NUMSAMP) {
        const bool partialColumn = header.width % tjMCUWidth[header.subsampling] != 0;
        const bool partialRow = header.height % tjMCUHeight[header.subsampling] != 0;
        const bool rightEdgeMoves = whole.xx < 0 || whole.yx < 0;
        const bool bottomEdgeMoves = whole.xy < 0 || whole.yy < 0;
        if ((bottomEdgeMoves && partialRow) || (rightEdgeMoves && partialColumn))
            return refuse(LosslessRotateRefusal::EdgeBlocks);
    }
    transform.options = TJXOPT_PERFECT;
    unsigned char* turned = nullptr;
    unsigned long turnedSize = 0;
    if (tjTransform(tj.handle, source.data(), static_cast<unsigned long>(source.size()), 1, &turned, &turnedSize,
                    &transform, 0) != 0) {
        tjFree(turned);
        return refuse(header.subsampling >= 0 && header.subsampling < TJ_NUMSAMP ? LosslessRotateRefusal::Damaged
                                                                                 : LosslessRotateRefusal::NotTurnable);
    }
    std::vector<uint8_t> result(turned, turned + turnedSize);
    tjFree(turned);
    ContainerInfo info = InspectContainer(result.data(), result.size());
    if (info.hasTree) {
        // Viewers must not turn the result a second time; the stated pixel size turns with it.
        TagTree& tree = info.tree;
        tree.main.Remove(274);
        // The preview turns with the picture: an Orientation of its own would turn it again.
        tree.second.Remove(274);
        // The embedded preview turns too, whole: a preview that lost its part blocks would show
        // less than the picture.
        if (!tree.preview.empty() && !TurnPreview(tj.handle, transform, whole, &tree.preview))
            tree.preview.clear();
        TagEntry* x = tree.exif.Find(40962);
        TagEntry* y = tree.exif.Find(40963);
        if (whole.SwapsSides() && x && y)
            std::swap(x->value, y->value), std::swap(x->type, y->type), std::swap(x->count, y->count);
        std::vector<uint8_t> rewritten;
        std::string error;
        if (!ReplaceTagTree(result, tree, &rewritten, &error))
            return refuse(LosslessRotateRefusal::Damaged);
        result.swap(rewritten);
    }
    // An XMP orientation would make viewers turn the picture again. What followed the picture (more
    // pictures, a video) follows it still, and the picture index points at it.
    RemoveXmpOrientation(&result);
    if (!CarryJpegTrailer(source, &result))
        return refuse(LosslessRotateRefusal::Damaged);
    SafeFileWriter writer;
    if (!writer.Open(path) || !writer.Write(result.data(), result.size()) || !writer.Commit())
        return refuse(writer.TargetWriteProtected()    ? LosslessRotateRefusal::WriteProtected
                      : writer.FolderNotWritable() ? LosslessRotateRefusal::FolderNotWritable
                                                   : LosslessRotateRefusal::WriteFailed);
    return true;
}

bool RotateJpegLossless(const std::filesystem::path& path, int turn, LosslessRotateRefusal* refusal)
{
    return TurnJpegLossless(path, turn, false, refusal);
}

bool TurnJpegAsShownLossless(const std::filesystem::path& path, int turn, LosslessRotateRefusal* refusal)
{
    return TurnJpegLossless(path, turn, true, refusal);
}
