// Opening image files as one-layer documents.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_io.h"
#include "core/colour.h"
#include "core/text16.h"
#include "formats/image_codec.h"
#include "formats/jpeg_open.h"
#include "formats/open_document.h"
#include "formats/pixel_file.h"
#include "open_test_support.h"

using namespace open_test;

namespace open_document_test {
namespace {

class OpenDocument : public ::testing::Test {
protected:
    void SetUp() override { BuildGammaTables(); }
};

void WriteHalfTransparent(PixelBuffer* pixels)
{
    FillPattern(pixels, 20, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            Bgra8PixelAddress(pixels, x, y)[3] = 0;
}

// What a file should become: decoded, made opaque unless kept, chroma smoothed for a JPEG whose
// chroma was sampled 2 x 2, converted.
void ExpectedLayer(const std::filesystem::path& path, bool keepAlpha, bool jpeg, int mode, PixelBuffer* out)
{
    ScopedPixels decoded;
    ASSERT_TRUE(DecodeImageFile(path, decoded.get()));
    if (!keepAlpha)
        for (int i = 0; i < decoded->width * decoded->height; ++i)
            decoded->data[4 * i + 3] = 255;
    const std::vector<uint8_t> bytes = jpeg ? ReadBytes(path) : std::vector<uint8_t>{};
    if (jpeg && JpegChromaReplicated(bytes.data(), bytes.size()))
        SmoothJpegChroma(decoded.get());
    ASSERT_TRUE(ConvertToBgra16(out, decoded.get(), mode));
}

void ExpectSamePixels(const PixelBuffer& a, const PixelBuffer& b)
{
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    EXPECT_EQ(0, std::memcmp(a.data, b.data, a.byteCount));
}

}  // namespace

TEST_F(OpenDocument, AlphaRulesPerFormat)
{
    TempFolder folder;
    ScopedPixels source;
    WriteHalfTransparent(source.get());
    struct Case {
        const char* name;
        bool keepsAlpha;
    } cases[] = {{"a.png", true}, {"a.gif", true}, {"a.bmp", false}, {"a.tif", false}, {"a.tga", false}, {"a.pcx", false}};
    for (const Case& c : cases) {
        const auto file = folder / c.name;
        if (GetImageFileType(file) == kImageFileTiff)
            WriteTiff(file, source.get(), true);
        else
            ASSERT_TRUE(SaveBgra8Image(source.get(), file, true)) << c.name;
        COVDoc doc;
        ASSERT_EQ(OpenImageFile(&doc, file), kOpened) << c.name;
        ASSERT_EQ(doc.LayerCount(), 1);
        const COVLayer* layer = doc.GetLayer(0);
        EXPECT_EQ(layer->positioned, 0);
        EXPECT_EQ(doc.width, 20);
        EXPECT_EQ(doc.height, 10);
        EXPECT_EQ(std::u16string(doc.path), PathToUtf16(file));
        const uint16_t left = Bgra16Row(&layer->pixels, 5)[2].a;
        const uint16_t right = Bgra16Row(&layer->pixels, 5)[15].a;
        EXPECT_EQ(right, 0xFFFF) << c.name;
        // Our GIF writer keeps no transparency, so only the PNG arrives with transparent pixels.
        EXPECT_EQ(left, GetImageFileType(file) == kImageFilePng ? 0 : 0xFFFF) << c.name;
        ScopedPixels expected;
        ExpectedLayer(file, c.keepsAlpha, false, kColourSpaceSrgb, expected.get());
        ExpectSamePixels(layer->pixels, *expected.get());
    }
    // A GIF with a transparent index keeps it.
    if (ToolAvailable("convert")) {
        const auto gif = folder / "transparent.gif";
        RunTool("convert " + Quote((folder / "a.png").string()) + " " + Quote(gif.string()));
        COVDoc doc;
        ASSERT_EQ(OpenImageFile(&doc, gif), kOpened);
        EXPECT_EQ(Bgra16Row(&doc.GetLayer(0)->pixels, 5)[2].a, 0);
        EXPECT_EQ(Bgra16Row(&doc.GetLayer(0)->pixels, 5)[15].a, 0xFFFF);
    }
}

TEST_F(OpenDocument, JpegColourSpaceModes)
{
    DV_REQUIRE_TOOL("exiftool");
    TempFolder folder;
    struct Case {
        std::vector<std::string> arguments;
        int result;
        int mode;
    } cases[] = {
        {{"-ColorSpace=sRGB", "-Make="}, kOpened, kColourSpaceSrgb},
        {{"-ColorSpace#=2", "-Make="}, kOpened, kColourSpaceAdobe},
        {{"-ColorSpace=", "-Make="}, kOpenedJpegWithoutColourSpace, kColourSpaceSrgb},
        // "Uncalibrated" is Adobe RGB where a camera says so, with the Adobe RGB option file in its
        // interoperability directory; editors and phones write it of any space.
        {{"-ColorSpace#=65535", "-Make=Acme", "-InteropIndex=R03"}, kOpened, kColourSpaceAdobe},
        {{"-ColorSpace#=65535", "-Make=Acme"}, kOpened, kColourSpaceSrgb},
        {{"-ColorSpace#=65535", "-Make=Acme", "-InteropIndex=R98"}, kOpened, kColourSpaceSrgb},
        {{"-ColorSpace#=65535", "-Make=", "-InteropIndex=R03"}, kOpened, kColourSpaceSrgb},
        {{"-ColorSpace#=65535", "-Make="}, kOpened, kColourSpaceSrgb},
    };
    std::vector<std::vector<std::string>> commands;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto file = folder / ("photo" + std::to_string(i) + ".jpg");
        WriteJpeg(file, 24, 18);
        commands.push_back(cases[i].arguments);
        commands.back().push_back("-Model=X");   // makes an EXIF block even where everything else is removed
        commands.back().push_back(file.string());
    }
    RunExiftoolBatch(folder / "arguments", commands);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const auto file = folder / ("photo" + std::to_string(i) + ".jpg");
        COVDoc doc;
        EXPECT_EQ(OpenImageFile(&doc, file), c.result) << c.arguments[0] << " " << c.arguments[1];
        ScopedPixels expected;
        ExpectedLayer(file, false, true, c.mode, expected.get());
        ExpectSamePixels(doc.GetLayer(0)->pixels, *expected.get());
    }
    // Without any EXIF data at all the answer is the same as without a colour space.
    const auto bare = folder / "bare.jpg";
    WriteJpeg(bare, 8, 8);
    COVDoc doc;
    EXPECT_EQ(OpenImageFile(&doc, bare), kOpenedJpegWithoutColourSpace);
}

// A JPEG cut short opens at its full size, what it holds intact, and says that it is damaged, on
// each decoder the file can reach: the direct one, the codec class (CMYK) and the system codec
// (a header that needed a warning).
TEST_F(OpenDocument, ACutShortJpegOpensAndIsMarkedDamaged)
{
    TempFolder folder;
    const auto rgb = folder / "rgb.jpg";
    WriteJpeg(rgb, 96, 64);
    std::vector<std::pair<std::string, std::filesystem::path>> routes{{"direct", rgb}};
    // A stray byte before the frame header makes its reading warn.
    std::vector<uint8_t> warned = ReadBytes(rgb);
    for (size_t i = 2; i + 1 < warned.size(); ++i)
        if (warned[i] == 0xFF && warned[i + 1] == 0xC0) {
            warned.insert(warned.begin() + static_cast<std::ptrdiff_t>(i), 0x00);
            break;
        }
    routes.emplace_back("header warning", folder / "warned.jpg");
    WriteBytes(routes.back().second, warned);
    if (ToolAvailable("convert")) {
        routes.emplace_back("cmyk", folder / "cmyk.jpg");
        RunTool("convert " + Quote(rgb.string()) + " -colorspace CMYK " + Quote(routes.back().second.string()));
    }
    for (const auto& [route, whole] : routes) {
        std::vector<uint8_t> bytes = ReadBytes(whole);
        const auto cut = folder / ("cut-" + whole.filename().string());
        bytes.resize(bytes.size() * 2 / 3);
        WriteBytes(cut, bytes);

        COVDoc wholeDoc, cutDoc;
        bool damaged = true;
        ASSERT_NE(OpenImageFile(&wholeDoc, whole, &damaged), kOpenFailed) << route;
        EXPECT_FALSE(damaged) << route;
        ScopedPixels expected;
        ExpectedLayer(whole, false, true, kColourSpaceSrgb, expected.get());
        ExpectSamePixels(wholeDoc.GetLayer(0)->pixels, *expected.get());
        ASSERT_NE(OpenImageFile(&cutDoc, cut, &damaged), kOpenFailed) << route;
        EXPECT_TRUE(damaged) << route;
        ASSERT_EQ(cutDoc.width, 96) << route;
        ASSERT_EQ(cutDoc.height, 64) << route;
        // The first rows came from the file as they were.
        const PixelBuffer& a = wholeDoc.GetLayer(0)->pixels;
        const PixelBuffer& b = cutDoc.GetLayer(0)->pixels;
        EXPECT_EQ(std::memcmp(Bgra16Row(&a, 0), Bgra16Row(&b, 0), sizeof(Bgra16Pixel) * 96), 0) << route;
    }
}

TEST_F(OpenDocument, LayerNameAndFailedOpenLeavesTheDocument)
{
    TempFolder folder;
    const std::string longName = std::string(36, 'n') + ".jpg";   // 40 characters
    const auto file = folder / longName;
    WriteJpeg(file, 16, 8);
    COVDoc doc;
    ASSERT_NE(OpenImageFile(&doc, file), kOpenFailed);
    const std::u16string name(doc.GetLayer(0)->name);
    EXPECT_EQ(name.size(), 31u);
    EXPECT_EQ(name.substr(29), u"..");

    // Give the document more state, then fail to open things.
    ScopedPixels second;
    ASSERT_TRUE(AllocBgra16Buffer(second.get(), 4, 4));
    ASSERT_TRUE(doc.AddLayer(second.get(), u"second", -1));
    ASSERT_TRUE(AllocPlane8Buffer(&doc.selection, 16, 8));
    doc.masks.push_back(std::make_unique<DocMask>());
    const uint8_t* selection = doc.selection.data;
    const std::u16string path(doc.path);
    WriteBytes(folder / "broken.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
    WriteBytes(folder / "broken.jpg", {0xFF, 0xD8, 0xFF, 0xC0, 0, 3});
    WriteBytes(folder / "broken.dng", {'I', 'I', 42, 0, 8, 0, 0, 0});
    for (const auto& bad : {folder / "broken.png", folder / "broken.jpg", folder / "broken.dng", folder / "missing.bmp",
                            folder / "text.txt", folder / (std::string(1100, 'x') + ".jpg")}) {
        EXPECT_EQ(OpenImageFile(&doc, bad), kOpenFailed) << bad;
        EXPECT_EQ(doc.LayerCount(), 2);
        EXPECT_EQ(doc.masks.size(), 1u);
        EXPECT_EQ(doc.selection.data, selection);
        EXPECT_EQ(std::u16string(doc.path), path);
        EXPECT_EQ(doc.width, 16);
    }
}

// A picture larger than a document holds, or than its decoder takes, is refused as too large, with
// its size, before anything is decoded, never as a damaged file. The JPEGs, a PNG and TIFFs keep a
// small picture's data under a patched header, so the decode itself would only call them damaged;
// the other formats are good files a pixel past the 20000 a side their codecs decode. The limits
// are the 16-bit buffer's byte count (268,435,453 pixels) and the longest side the decoder takes: a
// JPEG 65500 wide and a PNG 20000 wide open.
TEST_F(OpenDocument, PicturesLargerThanADocumentHoldsAreRefusedAsTooLarge)
{
    TempFolder folder;
    const auto small = folder / "small.jpg";
    WriteJpeg(small, 16, 8);
    const std::vector<uint8_t> smallBytes = ReadBytes(small);
    size_t frame = 0;
    for (size_t i = 2; i + 9 < smallBytes.size() && frame == 0; ++i)
        if (smallBytes[i] == 0xFF && smallBytes[i + 1] == 0xC0)
            frame = i;
    ASSERT_NE(frame, 0u);
    auto claiming = [&](const std::string& name, int width, int height, uint64_t fileBytes = 0) {
        std::vector<uint8_t> bytes = smallBytes;
        bytes[frame + 5] = static_cast<uint8_t>(height >> 8);
        bytes[frame + 6] = static_cast<uint8_t>(height);
        bytes[frame + 7] = static_cast<uint8_t>(width >> 8);
        bytes[frame + 8] = static_cast<uint8_t>(width);
        const auto path = folder / name;
        WriteBytes(path, bytes);
        if (fileBytes)
            std::filesystem::resize_file(path, fileBytes);  // sparse: no disk is used
        return path;
    };
    auto written = [&](const std::string& name, int width, int height) {
        ScopedPixels pixels;
        FillPattern(pixels.get(), width, height);
        const auto path = folder / name;
        if (GetImageFileType(path) == kImageFileTiff)
            WriteTiff(path, pixels.get(), false);
        else
            EXPECT_TRUE(SaveBgra8Image(pixels.get(), path, false)) << name;
        return path;
    };
    // A 2 x 2 file whose header states another size: the PNG's IHDR (with its checksum), the
    // TIFF's width and length entries (made 32-bit).
    auto stating = [&](const std::string& name, uint32_t width, uint32_t height) {
        const auto path = written(name, 2, 2);
        std::vector<uint8_t> bytes = ReadBytes(path);
        auto storeBig = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                bytes[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
        };
        if (GetImageFileType(path) == kImageFilePng) {
            storeBig(16, width);
            storeBig(20, height);
            storeBig(29, static_cast<uint32_t>(crc32(0, bytes.data() + 12, 17)));
        } else {
            EXPECT_EQ(bytes[0], 'I');  // libtiff writes the machine's order
            const uint32_t directory = LoadLE32(bytes.data() + 4);
            for (uint16_t i = 0, count = LoadLE16(bytes.data() + directory); i < count; ++i) {
                uint8_t* entry = bytes.data() + directory + 2 + 12 * i;
                const uint16_t tag = LoadLE16(entry);
                if (tag == TIFFTAG_IMAGEWIDTH || tag == TIFFTAG_IMAGELENGTH) {
                    StoreLE16(entry + 2, TIFF_LONG);
                    StoreLE32(entry + 8, tag == TIFFTAG_IMAGEWIDTH ? width : height);
                }
            }
        }
        WriteBytes(path, bytes);
        return path;
    };
    struct Case {
        const char* what;
        std::filesystem::path file;
        bool tooLarge;
        int64_t width, height, maxSide;
    };
    const Case cases[] = {
        {"300 megapixels", claiming("big.jpg", 20000, 15000), true, 20000, 15000, kMaxJpegSide},
        {"one row past the buffer", claiming("over.jpg", 16384, 16385), true, 16384, 16385, kMaxJpegSide},
        {"a file past the read limit", claiming("huge.jpg", 60000, 60000, kMaxJpegOpenFileBytes + 1), true, 60000,
         60000, kMaxJpegSide},
        {"past the longest side the decoder takes", claiming("wide.jpg", 65501, 8), true, 65501, 8, kMaxJpegSide},
        {"a PNG a pixel past the codecs' side", written("wide.png", 20001, 1), true, 20001, 1, kMaxLoadedImageSide},
        {"a BMP a pixel past the codecs' side", written("tall.bmp", 1, 20001), true, 1, 20001, kMaxLoadedImageSide},
        {"a GIF a pixel past the codecs' side", written("wide.gif", 20001, 1), true, 20001, 1, kMaxLoadedImageSide},
        {"a TGA a pixel past the codecs' side", written("wide.tga", 20001, 1), true, 20001, 1, kMaxLoadedImageSide},
        {"a PCX a pixel past the codecs' side", written("tall.pcx", 1, 20001), true, 1, 20001, kMaxLoadedImageSide},
        {"a TIFF a pixel past the codecs' side", written("wide.tif", 20001, 1), true, 20001, 1, kMaxLoadedImageSide},
        {"a PNG of 300 megapixels within the side", stating("big.png", 20000, 15000), true, 20000, 15000,
         kMaxLoadedImageSide},
        {"a TIFF beyond any block", stating("huge.tif", 3000000000u, 3), true, 3000000000, 3, kMaxLoadedImageSide},
        // Within the limits: the data it lacks is what refuses it.
        {"one row within the buffer", claiming("under.jpg", 16384, 16383), false, 0, 0, kMaxDocumentSide},
        {"a PNG at the codecs' side", stating("short.png", 20000, 10), false, 0, 0, kMaxDocumentSide},
    };
    for (const Case& c : cases) {
        COVDoc doc;
        OpenImageRefusal refusal{true, 1, 1};
        EXPECT_EQ(OpenImageFile(&doc, c.file, nullptr, &refusal), kOpenFailed) << c.what;
        EXPECT_EQ(refusal.tooLarge, c.tooLarge) << c.what;
        EXPECT_EQ(refusal.width, c.width) << c.what;
        EXPECT_EQ(refusal.height, c.height) << c.what;
        EXPECT_EQ(refusal.maxSide, c.maxSide) << c.what;
        EXPECT_EQ(doc.LayerCount(), 0) << c.what;
    }
    EXPECT_EQ(MaxDocumentPixels(), 268435453);

    const std::pair<std::filesystem::path, int> widestOpened[] = {{folder / "widest.jpg", 65500},
                                                                  {folder / "widest.png", 20000}};
    for (const auto& [widest, width] : widestOpened) {
        if (GetImageFileType(widest) == kImageFileJpeg)
            WriteJpeg(widest, width, 16);
        else
            written(widest.filename().string(), width, 16);
        COVDoc doc;
        OpenImageRefusal refusal;
        ASSERT_NE(OpenImageFile(&doc, widest, nullptr, &refusal), kOpenFailed) << widest;
        EXPECT_FALSE(refusal.tooLarge);
        EXPECT_EQ(doc.width, width);
        EXPECT_EQ(doc.GetLayer(0)->pixels.width, width);
    }
}

TEST_F(OpenDocument, SmoothJpegChroma)
{
    // Pictures the smoothing leaves alone keep every byte: one too small to re-interpolate, one
    // whose chroma varies at most grid points (a decode with full-resolution chroma), and flat
    // pictures of colours from all over the cube, whose chroma the re-interpolation keeps.
    ScopedPixels tiny, busy, flat;
    ASSERT_TRUE(AllocBgra8Buffer(tiny.get(), 2, 2));
    const uint8_t values[16] = {10, 200, 30, 255, 250, 5, 128, 7, 0, 0, 0, 255, 255, 255, 255, 255};
    std::memcpy(tiny->data, values, 16);
    SmoothJpegChroma(tiny.get());
    EXPECT_EQ(0, std::memcmp(tiny->data, values, 16));
    ASSERT_TRUE(AllocBgra8Buffer(busy.get(), 8, 8));
    for (int i = 0; i < 64; ++i) {
        busy->data[4 * i] = static_cast<uint8_t>((i * 97) & 255);
        busy->data[4 * i + 1] = static_cast<uint8_t>((i * 31) & 255);
        busy->data[4 * i + 2] = static_cast<uint8_t>((i * 53) & 255);
        busy->data[4 * i + 3] = 255;
    }
    const std::vector<uint8_t> busyBefore(busy->data, busy->data + busy->byteCount);
    SmoothJpegChroma(busy.get());
    EXPECT_EQ(0, std::memcmp(busy->data, busyBefore.data(), busyBefore.size()));
    ASSERT_TRUE(AllocBgra8Buffer(flat.get(), 4, 4));
    int changedFlat = 0;
    for (int r = 0; r < 256; r += 17)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 17) {
                for (int i = 0; i < 16; ++i) {
                    const uint8_t pixel[4] = {static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), 255};
                    std::memcpy(flat->data + 4 * i, pixel, 4);
                }
                const std::vector<uint8_t> before(flat->data, flat->data + 64);
                SmoothJpegChroma(flat.get());
                changedFlat += std::memcmp(flat->data, before.data(), 64) != 0;
            }
    EXPECT_EQ(changedFlat, 0) << "flat colours changed";

    // Two colours in a checker of 2 x 2 blocks, as a 4:2:0 decode replicates them: every pixel off
    // the grid moves half way to the other colour's chroma, by as much one way as the other, so no
    // channel moves on average; the grid pixels, which the interpolation reads, keep their bytes.
    ScopedPixels checker;
    ASSERT_TRUE(AllocBgra8Buffer(checker.get(), 34, 34));
    const uint8_t colours[2][4] = {{40, 60, 200, 255}, {210, 120, 50, 255}};
    for (int y = 0; y < 34; ++y)
        for (int x = 0; x < 34; ++x)
            std::memcpy(Bgra8PixelAddress(checker.get(), x, y), colours[(x / 2 + y / 2) & 1], 4);
    ScopedPixels smoothed;
    ASSERT_TRUE(CopyBgra8Buffer(smoothed.get(), checker.get()));
    SmoothJpegChroma(smoothed.get());
    double shift[3] = {0, 0, 0};
    int moved = 0;
    for (int y = 0; y < 34; ++y)
        for (int x = 0; x < 34; ++x) {
            const uint8_t* was = Bgra8PixelAddress(checker.get(), x, y);
            const uint8_t* now = Bgra8PixelAddress(smoothed.get(), x, y);
            if (x % 2 == 0 && y % 2 == 0)
                ASSERT_EQ(0, std::memcmp(was, now, 4)) << "grid pixel " << x << ", " << y;
            moved += std::memcmp(was, now, 4) != 0;
            for (int c = 0; c < 3; ++c)
                shift[c] += (now[c] - was[c]) / (34.0 * 34.0);
        }
    EXPECT_GT(moved, 32 * 32 / 2);
    for (int c = 0; c < 3; ++c)
        EXPECT_LT(std::abs(shift[c]), 0.05) << "channel " << c << " moved by " << shift[c] << " on average";

    // Chroma replicated over 2 x 2 blocks by a 4:2:0 decode becomes smooth: the step between
    // neighbouring columns halves.
    TempFolder folder;
    ScopedPixels ramp;
    ASSERT_TRUE(AllocBgra8Buffer(ramp.get(), 32, 32));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            uint8_t* p = Bgra8PixelAddress(ramp.get(), x, y);
            p[0] = static_cast<uint8_t>(40 + (x / 2) * 12);
            p[1] = 120;
            p[2] = static_cast<uint8_t>(220 - (x / 2) * 12);
            p[3] = 255;
        }
    const auto file = folder / "ramp.jpg";
    JpegQuantTable none {};
    ASSERT_TRUE(SaveBufferAsJpeg(none, file, ramp.get(), 100));
    ScopedPixels decoded;
    ASSERT_TRUE(DecodeImageFile(file, decoded.get()));
    auto largestStep = [](PixelBuffer* image) {
        ScopedPixels copy;
        CopyBgra8Buffer(copy.get(), image);
        RgbToYcc8(copy.get());
        int largest = 0;
        for (int x = 2; x + 3 < 32; ++x)
            largest = std::max(largest, std::abs(Bgra8PixelAddress(copy.get(), x + 1, 16)[1] -
                                                 Bgra8PixelAddress(copy.get(), x, 16)[1]));
        return largest;
    };
    const int before = largestStep(decoded.get());
    SmoothJpegChroma(decoded.get());
    const int after = largestStep(decoded.get());
    EXPECT_GE(before, 8);
    EXPECT_LE(after, before / 2 + 2);
}
}  // namespace open_document_test
