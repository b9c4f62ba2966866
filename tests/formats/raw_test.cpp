// RAW development and previews through LibRaw, checked against LibRaw's own dcraw_emu.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstring>

#include "core/text16.h"
#include "formats/image_metadata.h"
#include "formats/open_document.h"
#include "formats/picture_orientation.h"
#include "formats/raw_develop.h"
#include "dng_fixture.h"
#include "open_test_support.h"

using namespace open_test;

namespace raw_test {
namespace {

// Reads a 16-bit RGB TIFF into rows of R, G, B.
bool ReadRgb16Tiff(const std::filesystem::path& path, int* width, int* height, std::vector<uint16_t>* rgb)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return false;
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, samples = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    bool ok = bits == 16 && samples == 3;
    rgb->assign(static_cast<size_t>(w) * h * 3, 0);
    for (uint32_t y = 0; ok && y < h; ++y)
        ok = TIFFReadScanline(tif, rgb->data() + static_cast<size_t>(y) * w * 3, y, 0) >= 0;
    TIFFClose(tif);
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return ok;
}

}  // namespace

TEST(RawDevelopment, SamePixelsAsDcrawEmu)
{
    DV_REQUIRE_TOOL("dcraw_emu");
    TempFolder folder;
    const auto dng = folder / "fixture.dng";
    ASSERT_TRUE(WriteDngFixture(dng, {}));
    // Camera white balance, Adobe RGB, AHD, clipped highlights, linear 16-bit without brightening.
    RunTool("dcraw_emu -w -o 2 -q 3 -H 0 -4 -T " + Quote(dng.string()));
    int width = 0, height = 0;
    std::vector<uint16_t> expected;
    ASSERT_TRUE(ReadRgb16Tiff(dng.string() + ".tiff", &width, &height, &expected));

    ASSERT_GT(*std::max_element(expected.begin(), expected.end()), 4000) << "a developed picture, not black";
    ScopedPixels developed;
    ASSERT_TRUE(DevelopRawFile(dng, developed.get()));
    ASSERT_EQ(developed->width, width);
    ASSERT_EQ(developed->height, height);
    int mismatches = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Bgra16Pixel p = Bgra16Row(developed.get(), y)[x];
            const uint16_t* e = &expected[(static_cast<size_t>(y) * width + x) * 3];
            if (p.r != e[0] || p.g != e[1] || p.b != e[2] || p.a != 0xFFFF)
                if (mismatches++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << p.r << " " << p.g << " " << p.b
                                  << " expected " << e[0] << " " << e[1] << " " << e[2];
        }
    EXPECT_EQ(mismatches, 0);
}

TEST(RawDevelopment, PreviewNamesAndOrientation)
{
    TempFolder folder;
    const auto dng = folder / "fixture.DNG";
    DngFixture portrait;
    portrait.orientation = 6;
    ASSERT_TRUE(WriteDngFixture(dng, portrait));

    // The development and the preview keep the sensor's orientation, and say how it was held.
    ScopedPixels developed;
    int flip = 0;
    ASSERT_TRUE(DevelopRawFile(dng, developed.get(), &flip));
    EXPECT_EQ(developed->width, 64);
    EXPECT_EQ(developed->height, 48);
    EXPECT_EQ(flip, 6);

    uint32_t length = 0, kind = 0;
    std::unique_ptr<uint8_t[]> preview = ReadRawThumbnail(dng, &length, &kind, &flip);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(kind, kRawPreviewBitmap);
    ASSERT_EQ(length, 32u * 24u * 3u + 4u);
    EXPECT_EQ(flip, 6);

    // Shown and opened as the camera was held: the preview's stored left column becomes the top
    // row of the picture, read from the right.
    ScopedPixels decoded, thumb;
    ASSERT_TRUE(DecodeImageFile(dng, decoded.get()));
    ASSERT_EQ(decoded->width, 24);
    ASSERT_EQ(decoded->height, 32);
    for (int y = 0; y < 24; y += 5)
        for (int x = 0; x < 32; x += 3) {
            uint8_t rgb[3];
            DngPreviewPixel(x, y, rgb);
            const uint8_t* p = Bgra8PixelAddress(decoded.get(), 23 - y, x);
            EXPECT_EQ(p[2], rgb[0]);
            EXPECT_EQ(p[1], rgb[1]);
            EXPECT_EQ(p[0], rgb[2]);
            EXPECT_EQ(p[3], 255);
        }
    ASSERT_EQ(MakeThumbnail(dng, 16, thumb.get(), true), kThumbnailMade);
    EXPECT_EQ(thumb->width, 12);
    EXPECT_EQ(thumb->height, 16);
    COVDoc document;
    ASSERT_EQ(OpenImageFile(&document, dng), kOpened);
    EXPECT_EQ(document.width, 48);
    EXPECT_EQ(document.height, 64);
    ImageMetadata record;
    ASSERT_TRUE(record.ReadFromFile(dng));
    EXPECT_EQ(record.orientation, 6);
    ASSERT_TRUE(record.ReadForDecodedPicture(dng));
    EXPECT_EQ(record.orientation, 1);

    // nrw is RAW by type but LibRaw is never asked about it.
    const auto nrw = folder / "copy.nrw";
    std::filesystem::copy_file(dng, nrw);
    EXPECT_EQ(GetImageFileType(nrw), kImageFileRaw);
    EXPECT_FALSE(DevelopRawFile(nrw, developed.get()));
    EXPECT_EQ(ReadRawThumbnail(nrw, &length, &kind), nullptr);
    EXPECT_EQ(developed->width, 64) << "a refused development leaves the buffer alone";

    // A damaged file fails cleanly.
    auto bytes = ReadBytes(dng);
    bytes.resize(bytes.size() / 2);
    const auto cut = folder / "cut.dng";
    WriteBytes(cut, bytes);
    PixelBuffer none;
    InitPixelBuffer(&none);
    EXPECT_FALSE(DevelopRawFile(cut, &none));
    EXPECT_EQ(none.data, nullptr);
    WriteBytes(cut, {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF});
    EXPECT_FALSE(DevelopRawFile(cut, &none));
    EXPECT_EQ(ReadRawThumbnail(cut, &length, &kind), nullptr);
}

// LibRaw tells how a camera was held as a flip of its own (0 to 7, the bits of exchanging rows and
// columns, then reversing rows, then columns); every flip must come back as the EXIF Orientation
// the camera wrote, which LibRaw read it from.
TEST(RawDevelopment, EveryFlipGivesTheOrientationTheCameraWrote)
{
    TempFolder folder;
    std::vector<int> flipsSeen;
    for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const auto dng = folder / ("held-" + std::to_string(orientation) + ".dng");
        DngFixture held;
        held.orientation = orientation;
        held.withPreview = false;
        ASSERT_TRUE(WriteDngFixture(dng, held));
        RawFileFacts facts;
        ASSERT_TRUE(ReadRawFileFacts(dng, &facts));
        flipsSeen.push_back(facts.flip);
        EXPECT_EQ(OrientationOfRawFlip(facts.flip), orientation) << "flip " << facts.flip;
        ImageMetadata record;
        ASSERT_TRUE(record.ReadFromFile(dng));
        EXPECT_EQ(record.orientation, orientation == 1 ? 0 : orientation);
    }
    std::sort(flipsSeen.begin(), flipsSeen.end());
    EXPECT_EQ(flipsSeen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7})) << "each flip once";
}

TEST(RawDevelopment, MetadataAndDocument)
{
    TempFolder folder;
    const auto dng = folder / "fixture.dng";
    ASSERT_TRUE(WriteDngFixture(dng, {}));
    ImageMetadata md;
    md.gpsLatitudeRef = 'X';
    md.fileSize = 99;
    ASSERT_TRUE(md.ReadFromFile(dng));
    EXPECT_EQ(md.make, Utf8ToUtf16("Acme"));
    EXPECT_EQ(md.width, 64);
    EXPECT_EQ(md.height, 48);
    // What the file does not say is absent, whatever the record held before.
    EXPECT_EQ(md.gpsLatitudeRef, 0) << "no GPS data";
    EXPECT_EQ(md.fileSize, 0u) << "file facts are not read on the RAW path";
    EXPECT_EQ(md.flash, 0);
    EXPECT_EQ(md.dateTimeOriginal.year, 1970);

    // Bytes of a camera make above 127 become code units from 0xFF80 (the byte taken as signed).
    const auto accented = folder / "accented.dng";
    DngFixture fixture;
    fixture.make = "Acm\xe9";
    ASSERT_TRUE(WriteDngFixture(accented, fixture));
    ImageMetadata other;
    ASSERT_TRUE(other.ReadFromFile(accented));
    EXPECT_EQ(other.make, (std::u16string{u'A', u'c', u'm', static_cast<char16_t>(0xFFE9)}));

    // The document holds exactly the development.
    COVDoc doc;
    ASSERT_EQ(OpenImageFile(&doc, dng), kOpened);
    ScopedPixels developed;
    ASSERT_TRUE(DevelopRawFile(dng, developed.get()));
    ASSERT_EQ(doc.LayerCount(), 1);
    const PixelBuffer& pixels = doc.GetLayer(0)->pixels;
    ASSERT_EQ(pixels.byteCount, developed->byteCount);
    EXPECT_EQ(0, std::memcmp(pixels.data, developed->data, pixels.byteCount));
    EXPECT_EQ(doc.width, 64);
}

TEST(RawDevelopment, ThumbnailsOnSeveralThreadsMatchOneThread)
{
    TempFolder folder;
    const auto dng = folder / "fixture.dng";
    ASSERT_TRUE(WriteDngFixture(dng, {}));
    const auto jpg = folder / "photo.jpg";
    WriteJpeg(jpg, 96, 64);
    const std::filesystem::path files[] = {dng, jpg};
    std::vector<uint8_t> reference[2];
    for (int i = 0; i < 2; ++i) {
        ScopedPixels thumb;
        ASSERT_EQ(MakeThumbnail(files[i], 24, thumb.get(), false), kThumbnailMade);
        reference[i].assign(thumb->data, thumb->data + thumb->byteCount);
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                const int i = (t + round) & 1;
                ScopedPixels thumb;
                ImageMetadata md;
                if (MakeThumbnail(files[i], 24, thumb.get(), false) != kThumbnailMade || !md.ReadFromFile(files[i]) ||
                    std::vector<uint8_t>(thumb->data, thumb->data + thumb->byteCount) != reference[i])
                    ++failures;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(RawDevelopment, JpegPreviewComesBackUnchanged)
{
    TempFolder folder;
    const auto dng = folder / "jpeg.dng";
    DngFixture fixture;
    fixture.jpegPreview = true;
    ASSERT_TRUE(WriteDngFixture(dng, fixture));
    std::vector<uint8_t> strip;
    {
        TIFF* tif = TIFFOpen(dng.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        strip.resize(static_cast<size_t>(TIFFRawStripSize(tif, 0)));
        ASSERT_GT(TIFFReadRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size())), 0);
        TIFFClose(tif);
    }
    uint32_t length = 0, kind = 0;
    std::unique_ptr<uint8_t[]> preview = ReadRawThumbnail(dng, &length, &kind);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(kind, kRawPreviewJpeg);
    ASSERT_EQ(length, strip.size());
    EXPECT_EQ(0, std::memcmp(preview.get(), strip.data(), length));

    ScopedPixels decoded, thumb;
    ASSERT_TRUE(DecodeImageFile(dng, decoded.get()));
    ASSERT_EQ(decoded->width, 32);
    uint8_t rgb[3];
    DngPreviewPixel(16, 12, rgb);
    EXPECT_NEAR(Bgra8PixelAddress(decoded.get(), 16, 12)[2], rgb[0], 12);
    EXPECT_NEAR(Bgra8PixelAddress(decoded.get(), 16, 12)[0], rgb[2], 12);
    ASSERT_EQ(MakeThumbnail(dng, 16, thumb.get(), false), kThumbnailMade);
    EXPECT_EQ(thumb->width, 16);
    EXPECT_EQ(thumb->height, 12);
}
}  // namespace raw_test
