// Loading and saving 8-bit BGRA buffers by file name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "formats/codecs/raster_image.h"
#include "formats/pixel_file.h"
#include "support/image_fixtures.h"

namespace pixel_file_test {
namespace {

class PixelFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/dv_pixel_file_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST(RasterImageTypeFromPath, ExtensionTable)
{
    struct Case {
        const char* path;
        int32_t format;
    };
    const Case cases[] = {
        {"a.jpg", 2},  {"a.JPEG", 2}, {"x/b.bmp", 0}, {"c.GiF", 1},    {"d.png", 3},      {"e.tif", 5},
        {"e.TIFF", 5}, {"f.tga", 6},  {"g.pcx", 7},   {"h.ico", -1},   {"i.wbmp", -1},    {"j.wmf", -1},
        {"noext", -1}, {"", -1},      {"dir.png/file", -1}, {"a.png.txt", -1}, {".png", 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RasterImageTypeFromPath(c.path), c.format) << c.path;
    // 511 characters or more: the design's buffers cut the extension away.
    EXPECT_EQ(RasterImageTypeFromPath(std::string(506, 'a') + ".png"), 3);
    EXPECT_EQ(RasterImageTypeFromPath(std::string(507, 'a') + ".png"), -1);
}

TEST_F(PixelFileTest, PngRoundTripKeepsAlphaOnlyWhenAsked)
{
    ScopedPixelBuffer source;
    ASSERT_TRUE(MakePatternBgra8(source, 17, 9));
    const auto path = dir_ / "pattern.png";
    ASSERT_TRUE(SaveBgra8Image(source, path, true));
    ScopedPixelBuffer back;
    ASSERT_TRUE(LoadBgra8Image(back, path));
    ASSERT_EQ(back->width, 17);
    ASSERT_EQ(back->height, 9);
    EXPECT_EQ(std::memcmp(back->data, source->data, static_cast<size_t>(source->byteCount)), 0);

    ASSERT_TRUE(SaveBgra8Image(source, path, false));
    ASSERT_TRUE(LoadBgra8Image(back, path));
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 17; ++x) {
            const uint8_t* a = Bgra8PixelAddress(source, x, y);
            const uint8_t* b = Bgra8PixelAddress(back, x, y);
            ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && b[3] == 255);
        }
}

TEST_F(PixelFileTest, EveryExtensionReachesItsCodec)
{
    // Eight colours, so that the paletted GIF keeps them all.
    ScopedPixelBuffer source;
    ASSERT_TRUE(AllocBgra8Buffer(source, 9, 5));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x) {
            uint8_t* p = Bgra8PixelAddress(source, x, y);
            const int c = (x + 2 * y) % 8;
            p[0] = (c & 1) ? 200 : 10;
            p[1] = (c & 2) ? 180 : 20;
            p[2] = (c & 4) ? 160 : 30;
            p[3] = 255;
        }
    for (const char* extension : {"bmp", "gif", "tif", "tga", "pcx", "png"}) {
        const auto path = dir_ / (std::string("image.") + extension);
        ASSERT_TRUE(SaveBgra8Image(source, path, false)) << extension;
        ScopedPixelBuffer back;
        ASSERT_TRUE(LoadBgra8Image(back, path)) << extension;
        ASSERT_EQ(back->width, 9) << extension;
        ASSERT_EQ(back->height, 5) << extension;
        int64_t width = 0, height = 0;
        EXPECT_TRUE(ReadImageFileSize(path, &width, &height)) << extension;
        EXPECT_EQ(width, 9) << extension;
        EXPECT_EQ(height, 5) << extension;
        for (int i = 0; i < source->byteCount; ++i)
            ASSERT_EQ(back->data[i], source->data[i]) << extension << " byte " << i;
    }
}

TEST_F(PixelFileTest, JpegRoundTripIsClose)
{
    ScopedPixelBuffer source;
    ASSERT_TRUE(AllocBgra8Buffer(source, 32, 16));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            uint8_t* p = Bgra8PixelAddress(source, x, y);
            p[0] = static_cast<uint8_t>(x * 8);
            p[1] = static_cast<uint8_t>(y * 16);
            p[2] = 100;
            p[3] = 255;
        }
    const auto path = dir_ / "photo.JPG";
    ASSERT_TRUE(SaveBgra8Image(source, path, false));
    ScopedPixelBuffer back;
    ASSERT_TRUE(LoadBgra8Image(back, path));
    ASSERT_EQ(back->width, 32);
    int64_t width = 0, height = 0;
    EXPECT_TRUE(ReadImageFileSize(path, &width, &height));
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 16);
    int worst = 0;
    for (int i = 0; i < source->byteCount; ++i)
        worst = std::max(worst, std::abs(source->data[i] - back->data[i]));
    EXPECT_LE(worst, 24);
    // Top-left stays top-left.
    EXPECT_LT(Bgra8PixelAddress(back, 0, 0)[1], 24);
    EXPECT_GT(Bgra8PixelAddress(back, 0, 15)[1], 200);
}

TEST_F(PixelFileTest, RefusalsAndFailures)
{
    ScopedPixelBuffer source;
    ASSERT_TRUE(MakePatternBgra8(source, 4, 4));
    EXPECT_FALSE(SaveBgra8Image(source, dir_ / "icon.ico", true));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "icon.ico"));
    ScopedPixelBuffer empty;
    EXPECT_FALSE(SaveBgra8Image(empty, dir_ / "empty.png", false));
    EXPECT_FALSE(LoadBgra8Image(empty, dir_ / "missing.png"));

    // A save path of 512 bytes does not fit the buffer: refused, not cut.
    const std::string longName = std::string(512 - dir_.native().size() - 5, 'n') + ".png";
    EXPECT_FALSE(SaveBgra8Image(source, dir_ / longName, false));
    EXPECT_TRUE(std::filesystem::is_empty(dir_));

    // Damaged content: false, and the buffer keeps its pixels.
    { std::ofstream(dir_ / "bad.png") << "not a png at all"; }
    ScopedPixelBuffer keep;
    ASSERT_TRUE(MakePatternBgra8(keep, 2, 2));
    const uint8_t first = keep->data[0];
    EXPECT_FALSE(LoadBgra8Image(keep, dir_ / "bad.png"));
    EXPECT_EQ(keep->data[0], first);

    // A failed save leaves the previous file intact and no temporary behind.
    const auto path = dir_ / "keep.jpg";
    ASSERT_TRUE(SaveBgra8Image(source, path, false));
    const auto size = std::filesystem::file_size(path);
    CRasterImage twoColours(kRasterJpeg);
    ASSERT_TRUE(twoColours.Create(8, 8, 1, kRasterJpeg));
    EXPECT_FALSE(twoColours.SaveFile(path, kRasterJpeg));
    EXPECT_STREQ(twoColours.GetLastError(), "JPEG can save only RGB or GreyScale images");
    EXPECT_EQ(std::filesystem::file_size(path), size);
    ScopedPixelBuffer reread;
    EXPECT_TRUE(LoadBgra8Image(reread, path));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_))
        ++entries;
    EXPECT_EQ(entries, 2u);  // bad.png and keep.jpg
}

TEST_F(PixelFileTest, UnicodePathsReachTheLibrariesAsUtf8)
{
    ScopedPixelBuffer source;
    ASSERT_TRUE(MakePatternBgra8(source, 3, 3));
    const auto path = dir_ / "B\xC3\xBCro \xE6\x97\xA5\xE6\x9C\xAC.png";
    ASSERT_TRUE(SaveBgra8Image(source, path, true));
    EXPECT_TRUE(std::filesystem::exists(path));
    ScopedPixelBuffer back;
    EXPECT_TRUE(LoadBgra8Image(back, path));
}

TEST_F(PixelFileTest, OversizedImagesAreRefused)
{
    // 20001 x 1 grey PNG: one side beyond the limit.
    CRasterImage wide(kRasterPng);
    ASSERT_TRUE(wide.Create(20001, 1, 8, kRasterPng));
    wide.SetGreyRamp();
    const auto path = dir_ / "wide.png";
    ASSERT_TRUE(wide.SaveFile(path, kRasterPng));
    ScopedPixelBuffer buffer;
    EXPECT_FALSE(LoadBgra8Image(buffer, path));
    EXPECT_EQ(buffer->data, nullptr);
    // Its header still tells how large it is, for the refusal to say.
    int64_t width = 0, height = 0;
    EXPECT_TRUE(ReadImageFileSize(path, &width, &height));
    EXPECT_EQ(width, 20001);
    EXPECT_EQ(height, 1);
    EXPECT_FALSE(ReadImageFileSize(dir_ / "wide.ico", &width, &height));

    CRasterImage edge(kRasterPng);
    ASSERT_TRUE(edge.Create(20000, 1, 8, kRasterPng));
    edge.SetGreyRamp();
    ASSERT_TRUE(edge.SaveFile(path, kRasterPng));
    EXPECT_TRUE(LoadBgra8Image(buffer, path));
    EXPECT_EQ(buffer->width, 20000);
}

TEST(PixelFileCopy, PalettedTransparencyAndPaletteAlpha)
{
    CRasterImage image(kRasterPng);
    ASSERT_TRUE(image.Create(3, 2, 8, kRasterPng));
    image.SetPaletteColor(1, RGBQUAD{10, 20, 30, 128});
    image.SetPaletteColor(2, 40, 50, 60);
    image.SetPixelIndex(0, 1, 1);  // top-left
    image.SetPixelIndex(1, 1, 2);
    ScopedPixelBuffer buffer;
    ASSERT_TRUE(CopyRasterImageToBgra8(buffer, image));
    const uint8_t* p = Bgra8PixelAddress(buffer, 0, 0);
    EXPECT_EQ(p[0], 10);
    EXPECT_EQ(p[2], 30);
    EXPECT_EQ(p[3], 255);  // no transparency information: opaque
    image.info.transparentIndex = 2;
    ASSERT_TRUE(CopyRasterImageToBgra8(buffer, image));
    EXPECT_EQ(Bgra8PixelAddress(buffer, 1, 0)[3], 0);
    EXPECT_EQ(Bgra8PixelAddress(buffer, 0, 0)[3], 255);
    image.info.transparentIndex = -1;
    image.info.paletteAlpha = true;
    ASSERT_TRUE(CopyRasterImageToBgra8(buffer, image));
    EXPECT_EQ(Bgra8PixelAddress(buffer, 0, 0)[3], 128);

    CRasterImage empty(kRasterPng);
    EXPECT_FALSE(CopyRasterImageToBgra8(buffer, empty));
}

TEST(PixelFileCopy, Bgra8ToImageFlipsRowsAndSetsResolution)
{
    ScopedPixelBuffer buffer;
    ASSERT_TRUE(MakePatternBgra8(buffer, 5, 4));
    CRasterImage image(kRasterPng);
    image.SetXDpi(300);
    ASSERT_TRUE(CopyBgra8ToRasterImage(buffer, image, true));
    EXPECT_EQ(image.header.biBitCount, 24);
    EXPECT_EQ(image.info.xDpi, 72);
    const uint8_t* top = Bgra8PixelAddress(buffer, 2, 0);
    const RGBQUAD c = image.GetPixelColor(2, 3);
    EXPECT_EQ(c.rgbBlue, top[0]);
    EXPECT_EQ(c.rgbRed, top[2]);
    EXPECT_EQ(image.GetAlphaAt(2, 3), top[3]);
    ScopedPixelBuffer back;
    ASSERT_TRUE(CopyRasterImageToBgra8(back, image));
    EXPECT_EQ(std::memcmp(back->data, buffer->data, static_cast<size_t>(buffer->byteCount)), 0);
}

}  // namespace
}  // namespace pixel_file_test
