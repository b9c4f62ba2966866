// The codec layer: file types, thumbnails, JPEG writing and lossless rotation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "core/text16.h"
#include "formats/codecs/jpeg/raster_image_jpg.h"
#include "formats/codecs/raster_file.h"
#include "formats/image_metadata.h"
#include "formats/metadata_container.h"
#include "formats/pixel_file.h"
#include "formats/raw_develop.h"
#include "open_test_support.h"

using namespace open_test;

TEST(ImageFileType, ExtensionTable)
{
    struct Case {
        std::string path;
        int type;
    } cases[] = {
        {"photo.jpg", 1}, {"PHOTO.JPG", 1}, {"a.JpEg", 1}, {"a.bmp", 2}, {"a.gif", 3}, {"a.png", 4},
        {"a.tif", 5}, {"a.TIFF", 5}, {"a.tga", 6}, {"a.pcx", 7}, {"a.CR2", 8}, {"a.srw", 8}, {"a.nrw", 8},
        {"a.x3f", -1}, {"archive.tar.gz", -1}, {"name.", -1}, {"noext", -1}, {"", -1},
        {"/photos.2014/readme", -1}, {"/photos.jpg/readme", -1}, {"a.jpg.", -1}, {"a.jpgx", -1},
        {std::string(2990, 'a') + ".jpg", -1}, {std::string(2030, 'a') + ".jpg", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetImageFileType(std::filesystem::path(c.path)), c.type) << c.path;
}

TEST(ImageFileType, RawNamesLibRawAccepts)
{
    struct Case {
        const char* path;
        bool raw;
    } cases[] = {
        {"a.CR2", true}, {"a.nef", true}, {"b.Dng", true}, {"c.srw", true}, {"a.nrw", false}, {"a.rw1", false},
        {"a.bay", false}, {"a.jpg", false}, {"folder.nef/file", false}, {"nodot", false}, {".cr2", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsRawFileName(c.path), c.raw) << c.path;
}

namespace codec_layer_test {
namespace {

// A 3:2 picture; AddPreview embeds a 160 x 120 preview with 16-row black bars, as cameras store it.
void WriteLargeJpeg(const std::filesystem::path& path, int width, int height)
{
    ScopedPixels pixels;
    ASSERT_TRUE(AllocBgra8Buffer(pixels.get(), width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = Bgra8PixelAddress(pixels.get(), x, y);
            p[0] = 40;
            p[1] = static_cast<uint8_t>(100 + (x * 100) / width);
            p[2] = 200;
            p[3] = 255;
        }
    JpegQuantTable none {};
    ASSERT_TRUE(SaveBufferAsJpeg(none, path, pixels.get(), 40));
}

void AddPreview(const TempFolder& folder, const std::filesystem::path& file)
{
    ScopedPixels preview;
    ASSERT_TRUE(AllocBgra8Buffer(preview.get(), 160, 120));
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            uint8_t* p = Bgra8PixelAddress(preview.get(), x, y);
            const bool bar = y < 16 || y >= 104;
            p[0] = bar ? 0 : 40;
            p[1] = bar ? 0 : 150;
            p[2] = bar ? 0 : 200;
            p[3] = 255;
        }
    const auto previewFile = folder / "preview.jpg";
    JpegQuantTable none {};
    ASSERT_TRUE(SaveBufferAsJpeg(none, previewFile, preview.get(), 95));
    RunTool("exiftool -q -overwrite_original '-ThumbnailImage<=" + previewFile.string() + "' " + Quote(file.string()));
}

}  // namespace

TEST(Thumbnails, EmbeddedPreviewRuleAndFallbacks)
{
    DV_REQUIRE_TOOL("exiftool");
    TempFolder folder;
    const auto withPreview = folder / "large.jpg";
    WriteLargeJpeg(withPreview, 3000, 2000);
    const auto withoutPreview = folder / "plain.jpg";
    std::filesystem::copy_file(withPreview, withoutPreview);
    AddPreview(folder, withPreview);

    ScopedPixels thumb;
    // Over 2 megapixels and over 120: the preview, bars cropped, enlarged to the size (remake later).
    ASSERT_EQ(MakeThumbnail(withPreview, 200, thumb.get(), false), kThumbnailFromPreview);
    EXPECT_EQ(thumb->width, 200);
    // The preview is squeezed to 120 x 80 first (bars of about 10.7 rows), then cropped.
    EXPECT_NEAR(thumb->height, 200 * 60 / 120, 4);
    EXPECT_NEAR(Bgra8PixelAddress(thumb.get(), 100, thumb->height / 2)[1], 150, 6);
    EXPECT_GT(Bgra8PixelAddress(thumb.get(), 100, 1)[1], 100) << "black bar left in";
    // At 120 the ordinary thumbnail rule applies.
    ASSERT_EQ(MakeThumbnail(withPreview, 120, thumb.get(), false), kThumbnailMade);
    EXPECT_EQ(thumb->width, 120);
    EXPECT_EQ(thumb->height, 80);
    // Without a preview the large file is decoded at reduced size.
    ASSERT_EQ(MakeThumbnail(withoutPreview, 200, thumb.get(), false), kThumbnailMade);
    EXPECT_EQ(thumb->width, 200);
    EXPECT_EQ(thumb->height, 133);
    EXPECT_NEAR(Bgra8PixelAddress(thumb.get(), 100, 60)[1], 150, 6);
    ASSERT_EQ(MakeThumbnail(withoutPreview, 200, thumb.get(), true), kThumbnailMade);
    EXPECT_EQ(thumb->width, 200);
    EXPECT_NEAR(Bgra8PixelAddress(thumb.get(), 100, 60)[2], 200, 6);
}

TEST(Thumbnails, SmallImagesKeepTheirSizeAndOtherFormatsScale)
{
    TempFolder folder;
    ScopedPixels pixels, thumb;
    FillPattern(pixels.get(), 50, 40);
    const auto png = folder / "small.png";
    ASSERT_TRUE(SaveBgra8Image(pixels.get(), png, true));
    ASSERT_EQ(MakeThumbnail(png, 200, thumb.get(), false), kThumbnailMade);
    EXPECT_EQ(thumb->width, 50);
    EXPECT_EQ(thumb->height, 40);
    EXPECT_EQ(0, std::memcmp(thumb->data, pixels->data, pixels->byteCount));

    const auto jpg = folder / "small.jpg";
    WriteJpeg(jpg, 50, 40);
    ASSERT_EQ(MakeThumbnail(jpg, 200, thumb.get(), false), kThumbnailMade);
    EXPECT_EQ(thumb->width, 50);
    ASSERT_EQ(MakeThumbnail(jpg, 25, thumb.get(), false), kThumbnailMade);
    EXPECT_EQ(thumb->width, 25);
    EXPECT_EQ(thumb->height, 20);

    for (const char* name : {"t.tga", "t.pcx", "t.bmp", "t.gif"}) {
        ASSERT_TRUE(SaveBgra8Image(pixels.get(), folder / name, false)) << name;
        ASSERT_EQ(MakeThumbnail(folder / name, 20, thumb.get(), false), kThumbnailMade) << name;
        EXPECT_EQ(thumb->width, 20) << name;
        EXPECT_EQ(thumb->height, 16) << name;
    }
    EXPECT_EQ(MakeThumbnail(folder / "missing.jpg", 20, thumb.get(), false), kThumbnailFailed);
    WriteBytes(folder / "broken.jpg", {0xFF, 0xD8, 0xFF, 0xC0, 0, 3});
    EXPECT_EQ(MakeThumbnail(folder / "broken.jpg", 20, thumb.get(), false), kThumbnailFailed);
    EXPECT_EQ(MakeThumbnail(folder / "broken.jpg", 20, thumb.get(), true), kThumbnailFailed);
}

TEST(Thumbnails, CropBlackBorders)
{
    struct Case {
        int topBar, bottomBar, leftBar, width, height;
        int expectWidth, expectHeight;
    } cases[] = {
        {15, 15, 0, 100, 80, 100, 50},
        {30, 0, 0, 100, 80, 100, 60},   // cut only to the quarter (20 rows)
        {0, 0, 10, 100, 80, 90, 80},
        {0, 0, 0, 100, 80, 100, 80},
    };
    for (const Case& c : cases) {
        ScopedPixels image;
        ASSERT_TRUE(AllocBgra8Buffer(image.get(), c.width, c.height));
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const bool bar = y < c.topBar || y >= c.height - c.bottomBar || x < c.leftBar;
                uint8_t* p = Bgra8PixelAddress(image.get(), x, y);
                p[0] = p[1] = p[2] = bar ? 0 : 90;
                p[3] = 255;
            }
        CropBlackBorders(image.get());
        EXPECT_EQ(image->width, c.expectWidth);
        EXPECT_EQ(image->height, c.expectHeight);
    }
}

TEST(RawBitmapPreview, LengthMustMatch)
{
    std::vector<uint8_t> preview = {3, 0, 2, 0};
    for (int i = 0; i < 18; ++i)
        preview.push_back(static_cast<uint8_t>(i * 10));
    CRasterImage image(kRasterBmp);
    ASSERT_TRUE(DecodeRawBitmapThumbnail(preview.data(), preview.size(), &image));
    EXPECT_EQ(image.GetWidth(), 3);
    // First triple (R 0, G 10, B 20) is the top-left pixel; rows of the codec image count from the bottom.
    const RGBQUAD topLeft = image.GetPixelColor(0, 1);
    EXPECT_EQ(topLeft.rgbRed, 0);
    EXPECT_EQ(topLeft.rgbGreen, 10);
    EXPECT_EQ(topLeft.rgbBlue, 20);
    EXPECT_FALSE(DecodeRawBitmapThumbnail(preview.data(), preview.size() - 1, &image));
    EXPECT_FALSE(DecodeRawBitmapThumbnail(preview.data(), 3, &image));
}

TEST(SaveBufferAsJpeg, QualityAndChromaPolicy)
{
    TempFolder folder;
    ScopedPixels pixels;
    FillPattern(pixels.get(), 40, 24);
    struct Case {
        int asked, written;
        bool subsampled;
    } cases[] = {{0, 100, true}, {1, 2, true}, {75, 75, true}, {150, 50, false}, {200, 100, false}};
    JpegQuantTable none {};
    for (const Case& c : cases) {
        const auto ours = folder / "ours.jpg";
        ASSERT_TRUE(SaveBufferAsJpeg(none, ours, pixels.get(), c.asked));
        CRasterImage reference(kRasterJpeg);
        ASSERT_TRUE(RasterImageFromBuffer(pixels.get(), &reference));
        reference.info.quality = static_cast<uint8_t>(c.written);
        reference.info.jpegOption = c.subsampled;
        ASSERT_TRUE(reference.SaveFile(folder / "reference.jpg", kRasterJpeg));
        EXPECT_EQ(ReadBytes(ours), ReadBytes(folder / "reference.jpg")) << c.asked;
    }
    EXPECT_FALSE(SaveBufferAsJpeg(none, folder / "not.png", pixels.get(), 90));
    EXPECT_FALSE(std::filesystem::exists(folder / "not.png"));
    // A custom table changes the file.
    JpegQuantTable table {};
    for (uint32_t& v : table.values)
        v = 3;
    ASSERT_TRUE(SaveBufferAsJpeg(table, folder / "table.jpg", pixels.get(), 75));
    ASSERT_TRUE(SaveBufferAsJpeg(none, folder / "plain.jpg", pixels.get(), 75));
    EXPECT_NE(ReadBytes(folder / "table.jpg"), ReadBytes(folder / "plain.jpg"));
}

// A turn that cannot be made without loss leaves the file as it was and says why. A quarter turn
// clockwise moves the bottom edge, anticlockwise the right edge, a half turn both, and only whole
// blocks move exactly: 16 pixels with 4:2:0 chroma, 8 with 4:4:4.
TEST(RotateJpegLossless, ARefusedTurnSaysWhyAndLeavesTheFileAsItWas)
{
    TempFolder folder;
    using R = LosslessRotateRefusal;
    struct Case {
        const char* name;
        int width, height, quality, turn;
        R refusal;
    } cases[] = {
        {"4:2:0, partial bottom, clockwise", 64, 40, 90, 1, R::EdgeBlocks},
        {"4:2:0, partial bottom, half", 64, 40, 90, 2, R::EdgeBlocks},
        {"4:2:0, partial bottom, anticlockwise", 64, 40, 90, 3, R::None},
        {"4:2:0, partial right, anticlockwise", 40, 64, 90, 3, R::EdgeBlocks},
        {"4:2:0, partial right, clockwise", 40, 64, 90, 1, R::None},
        {"4:4:4, whole 8-pixel blocks, half", 40, 40, 190, 2, R::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder / "photo.jpg";
        WriteJpeg(file, c.width, c.height, c.quality);
        const auto before = ReadBytes(file);
        R refusal = R::NotTurnable;
        EXPECT_EQ(RotateJpegLossless(file, c.turn, &refusal), c.refusal == R::None);
        EXPECT_EQ(refusal, c.refusal);
        if (c.refusal != R::None)
            EXPECT_EQ(ReadBytes(file), before);
    }

    const auto file = folder / "photo.jpg";
    WriteJpeg(file, 64, 48);
    const auto whole = ReadBytes(file);
    R refusal = R::None;
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    EXPECT_FALSE(RotateJpegLossless(file, 1, &refusal));
    EXPECT_EQ(refusal, R::WriteProtected);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    WriteBytes(file, std::vector<uint8_t>(whole.begin(), whole.begin() + 200));
    EXPECT_FALSE(RotateJpegLossless(file, 1, &refusal));
    EXPECT_EQ(refusal, R::Damaged);
    WriteBytes(folder / "photo.png", whole);
    EXPECT_FALSE(RotateJpegLossless(folder / "photo.png", 1, &refusal));
    EXPECT_EQ(refusal, R::NotJpeg);
    EXPECT_EQ(ReadBytes(folder / "photo.png"), whole);
}

TEST(RotateJpegLossless, EmbeddedPreviewTurnsWithThePicture)
{
    DV_REQUIRE_TOOL("exiftool");
    TempFolder folder;
    const auto file = folder / "camera.jpg";
    WriteJpeg(file, 64, 48);
    AddPreview(folder, file);
    ASSERT_TRUE(RotateJpegLossless(file, 1));
    const auto bytes = ReadBytes(file);
    const ContainerInfo info = InspectContainer(bytes.data(), bytes.size());
    ASSERT_TRUE(info.hasTree);
    ScopedPixels preview;
    ASSERT_TRUE(DecodeWithSystemCodec(info.tree.preview.data(), info.tree.preview.size(), preview.get()));
    // 120 rows, no whole number of 4:2:0 blocks, turn into 120 columns: the preview turns whole.
    EXPECT_EQ(preview->width, 120);
    EXPECT_EQ(preview->height, 160);
    // The bars that ran along the top and bottom now run down the sides.
    EXPECT_EQ(Bgra8PixelAddress(preview.get(), 2, 80)[1], 0);
    EXPECT_GT(Bgra8PixelAddress(preview.get(), 60, 2)[1], 100);
}

TEST(RotateJpegLossless, MatchesJpegtranAndKeepsTheOriginalOnFailure)
{
    DV_REQUIRE_TOOL("jpegtran");
    TempFolder folder;
    const auto file = folder / "turn.jpg";
    WriteJpeg(file, 64, 48);
    // The stored pixels, which the turns below come back to with no Orientation left.
    ScopedPixels before, turned, expected, back;
    ASSERT_TRUE(DecodeImageFile(file, before.get()));
    if (ToolAvailable("exiftool"))
        RunTool("exiftool -q -overwrite_original -Orientation#=6 -Make=Acme " + Quote(file.string()));
    const auto reference = folder / "reference.jpg";
    RunTool("jpegtran -rotate 90 -perfect -copy none -outfile " + Quote(reference.string()) + " " + Quote(file.string()));
    const auto original = ReadBytes(file);

    ASSERT_TRUE(RotateJpegLossless(file, 1));
    ASSERT_TRUE(DecodeImageFile(file, turned.get()));
    ASSERT_TRUE(DecodeImageFile(reference, expected.get()));
    ASSERT_EQ(turned->width, 48);
    ASSERT_EQ(turned->height, 64);
    ASSERT_EQ(turned->byteCount, expected->byteCount);
    EXPECT_EQ(0, std::memcmp(turned->data, expected->data, expected->byteCount));
    ImageMetadata md;
    ASSERT_TRUE(md.ReadFromFile(file));
    EXPECT_EQ(md.orientation, 0);
    if (ToolAvailable("exiftool")) {
        EXPECT_EQ(md.make, Utf8ToUtf16("Acme"));
    }

    // Two half turns restore the first turned state.
    ASSERT_TRUE(RotateJpegLossless(file, 2));
    ASSERT_TRUE(RotateJpegLossless(file, 2));
    ASSERT_TRUE(DecodeImageFile(file, back.get()));
    EXPECT_EQ(0, std::memcmp(back->data, turned->data, turned->byteCount));
    ASSERT_TRUE(RotateJpegLossless(file, 3));
    ASSERT_TRUE(DecodeImageFile(file, back.get()));
    EXPECT_EQ(0, std::memcmp(back->data, before->data, before->byteCount));

    // Forced failures: edge blocks that cannot turn exactly, a damaged file, a bad turn.
    const auto odd = folder / "odd.jpg";
    WriteJpeg(odd, 50, 30);
    const auto oddBytes = ReadBytes(odd);
    EXPECT_FALSE(RotateJpegLossless(odd, 1));
    EXPECT_EQ(ReadBytes(odd), oddBytes);
    auto cut = original;
    cut.resize(cut.size() / 3);
    WriteBytes(file, cut);
    EXPECT_FALSE(RotateJpegLossless(file, 1));
    EXPECT_EQ(ReadBytes(file), cut);
    EXPECT_FALSE(RotateJpegLossless(odd, 4));
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        ++entries;
        EXPECT_NE(entry.path().filename().string()[0], '.') << "temporary file left: " << entry.path();
    }
    EXPECT_EQ(entries, 3u);
}
}  // namespace codec_layer_test
