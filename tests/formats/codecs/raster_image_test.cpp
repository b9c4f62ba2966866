// The codec image class and its file streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "formats/codecs/raster_file.h"
#include "formats/codecs/raster_image.h"

namespace raster_image_test {
namespace {

TEST(RasterImage, CreateNormalisesDepthAndRowBytes)
{
    struct Case {
        int32_t width;
        uint32_t bits;
        uint16_t depth;
        uint32_t entries;
        uint32_t rowBytes;
    };
    const Case cases[] = {
        {10, 0, 1, 2, 4},  {33, 1, 1, 2, 8},     {10, 2, 4, 16, 8},  {10, 4, 4, 16, 8},  {5, 8, 8, 256, 8},
        {1, 24, 24, 0, 4}, {10, 16, 24, 0, 32}, {10, 32, 24, 0, 32}, {3, 24, 24, 0, 12},
    };
    for (const Case& c : cases) {
        CRasterImage image(kRasterBmp);
        ASSERT_NE(image.Create(c.width, 3, c.bits, kRasterPng), nullptr);
        EXPECT_EQ(image.header.biBitCount, c.depth) << c.bits;
        EXPECT_EQ(image.header.biClrUsed, c.entries) << c.bits;
        EXPECT_EQ(image.info.rowBytes, c.rowBytes) << c.width << "x" << c.bits;
        EXPECT_EQ(image.header.biSizeImage, c.rowBytes * 3);
        EXPECT_EQ(image.GetBlockSize(), static_cast<int32_t>(40 + 4 * c.entries + c.rowBytes * 3));
        EXPECT_EQ(image.info.format, static_cast<uint32_t>(kRasterPng));
        EXPECT_EQ(image.GetBits(), image.info.pixels);
        // The block starts with the header in its file layout.
        EXPECT_EQ(image.dib[0], 40);
        EXPECT_EQ(image.dib[14], c.depth);
        for (uint32_t i = 0; i < c.rowBytes * 3; ++i)
            ASSERT_EQ(image.GetBits()[i], 0);
    }
}

TEST(RasterImage, CreateRefusesBadSizesWithoutAllocating)
{
    CRasterImage image(kRasterPng);
    EXPECT_EQ(image.Create(0, 5, 24, kRasterPng), nullptr);
    EXPECT_EQ(image.Create(5, -1, 24, kRasterPng), nullptr);
    // 24 bits x 40000 x 40000 exceeds a 32-bit block: refused before any allocation.
    EXPECT_EQ(image.Create(40000, 40000, 24, kRasterPng), nullptr);
    // Sides near the 32-bit limit would overflow the 64-bit byte count (UBSan stops on that).
    EXPECT_EQ(image.Create(INT32_MAX, INT32_MAX, 24, kRasterPng), nullptr);
    const int64_t limit = RasterImageByteLimit();
    SetRasterImageByteLimit(INT64_MAX);
    EXPECT_EQ(image.Create(INT32_MAX, INT32_MAX, 24, kRasterPng), nullptr);
    SetRasterImageByteLimit(limit);
    EXPECT_FALSE(image.IsValid());
    EXPECT_THROW(image.CheckedCreate(int64_t{1} << 33, 2, 8, kRasterPng, "too big"), CodecFailure);
}

TEST(RasterImage, DefaultsAndResolution)
{
    CRasterImage image(kRasterJpeg);
    EXPECT_EQ(image.info.quality, 75);
    EXPECT_EQ(image.info.alphaMax, 255);
    EXPECT_EQ(image.info.transparentIndex, -1);
    EXPECT_TRUE(image.info.jpegOption);
    EXPECT_EQ(image.info.xDpi, 72);
    EXPECT_EQ(image.header.biXPelsPerMeter, 2835);
    image.SetYDpi(300);
    EXPECT_EQ(image.header.biYPelsPerMeter, 11811);
}

TEST(RasterImage, PixelIndexAccessInsideAndOutside)
{
    CRasterImage image(kRasterBmp);
    ASSERT_TRUE(image.Create(9, 2, 1, kRasterBmp));
    image.SetPixelIndex(0, 0, 1);
    image.SetPixelIndex(8, 1, 3);  // lowest bit only
    EXPECT_EQ(image.RowAt(0)[0], 0x80);
    EXPECT_EQ(image.RowAt(1)[1], 0x80);
    EXPECT_EQ(image.GetPixelIndex(8, 1), 1);
    EXPECT_EQ(image.GetPixelIndex(20, 0), 0);
    image.info.transparentIndex = 5;
    EXPECT_EQ(image.GetPixelIndex(-1, 0), 5);
    image.SetPixelIndex(9, 0, 1);  // outside: ignored
    EXPECT_EQ(image.RowAt(0)[1], 0);

    ASSERT_TRUE(image.Create(3, 1, 4, kRasterBmp));
    image.SetPixelIndex(0, 0, 0xA);
    image.SetPixelIndex(1, 0, 0x15);
    EXPECT_EQ(image.RowAt(0)[0], 0xA5);
    image.SetPixelIndex(2, 0, 7);
    EXPECT_EQ(image.RowAt(0)[1], 0x70);
    EXPECT_EQ(image.GetPixelIndex(1, 0), 5);
}

TEST(RasterImage, PixelColourOf24BitAndPalettedImages)
{
    CRasterImage image(kRasterBmp);
    ASSERT_TRUE(image.Create(2, 2, 24, kRasterBmp));
    image.info.transparentColor = RGBQUAD{1, 2, 3, 77};
    image.SetPixelColor(1, 1, RGBQUAD{10, 20, 30, 0});
    const RGBQUAD c = image.GetPixelColor(1, 1);
    EXPECT_EQ(c, (RGBQUAD{10, 20, 30, 77}));
    EXPECT_EQ(image.GetPixelColor(5, 5), (RGBQUAD{1, 2, 3, 77}));
    image.SetPixelColor(0, 0, 0x00332211u);  // red 0x11, green 0x22, blue 0x33
    EXPECT_EQ(image.RowAt(0)[0], 0x33);
    EXPECT_EQ(image.RowAt(0)[2], 0x11);

    ASSERT_TRUE(image.Create(2, 1, 8, kRasterBmp));
    image.SetPaletteColor(3, 200, 100, 50);
    image.SetPixelColor(0, 0, RGBQUAD{50, 100, 200, 0});
    EXPECT_EQ(image.GetPixelIndex(0, 0), 3);
    EXPECT_EQ(image.GetPixelColor(0, 0), (RGBQUAD{50, 100, 200, 0}));
    image.info.transparentIndex = 3;
    EXPECT_EQ(image.GetPixelColor(-1, 0), (RGBQUAD{50, 100, 200, 0}));
    EXPECT_EQ(image.GetTransparentColor(), (RGBQUAD{50, 100, 200, 0}));
}

TEST(RasterImage, NearestPaletteIndexPrefersExactThenLowerIndex)
{
    CRasterImage image(kRasterBmp);
    ASSERT_TRUE(image.Create(1, 1, 4, kRasterBmp));
    image.SetPaletteColor(0, 0, 0, 0);
    image.SetPaletteColor(1, 10, 0, 0);
    image.SetPaletteColor(2, 30, 0, 0);
    image.SetPaletteColor(3, 10, 0, 0);
    for (uint8_t i = 4; i < 16; ++i)
        image.SetPaletteColor(i, 255, 255, 255);
    EXPECT_EQ(image.NearestPaletteIndex(RGBQUAD{0, 0, 20, 0}), 1);  // 1 and 2 equally near
    EXPECT_EQ(image.NearestPaletteIndex(RGBQUAD{0, 0, 10, 0}), 1);  // exact, 3 as well
    EXPECT_EQ(image.NearestPaletteIndex(RGBQUAD{0, 0, 29, 0}), 2);
    EXPECT_EQ(image.NearestPaletteIndex(RGBQUAD{250, 250, 250, 0}), 4);
}

TEST(RasterImage, PaletteSettersAndGreyRamps)
{
    CRasterImage image(kRasterBmp);
    ASSERT_TRUE(image.Create(1, 1, 4, kRasterBmp));
    image.SetGreyRamp();
    EXPECT_EQ(image.GetPaletteColor(1).rgbRed, 17);
    EXPECT_EQ(image.GetPaletteColor(15).rgbBlue, 255);
    EXPECT_FALSE(image.HasIdentityGreyPalette());
    const uint8_t red[2] = {9, 8};
    image.SetPalette(2, red, nullptr, nullptr);
    EXPECT_EQ(image.GetPaletteColor(0), (RGBQUAD{9, 9, 9, 0}));
    EXPECT_EQ(image.GetPaletteColor(200), (RGBQUAD{0, 0, 0, 0}));
    image.SetPaletteColor(20, 1, 2, 3);  // beyond the palette: ignored

    ASSERT_TRUE(image.Create(1, 1, 8, kRasterBmp));
    image.SetGreyRamp();
    EXPECT_TRUE(image.HasIdentityGreyPalette());
    ASSERT_TRUE(image.Create(1, 1, 1, kRasterBmp));
    image.SetGreyRamp();
    EXPECT_EQ(image.GetPaletteColor(1).rgbGreen, 255);
    EXPECT_FALSE(image.PaletteHasAlpha());
    image.SetPaletteColor(1, RGBQUAD{1, 1, 1, 9});
    EXPECT_TRUE(image.PaletteHasAlpha());
    uint8_t r = 0, g = 0, b = 0;
    EXPECT_TRUE(image.GetPaletteRgb(1, &r, &g, &b));
    EXPECT_FALSE(image.GetPaletteRgb(2, &r, &g, &b));
    EXPECT_EQ(CRasterImage::CompareByLuminance(RGBQUAD{0, 0, 255, 0}, RGBQUAD{0, 0, 0, 0}), 1);
    EXPECT_EQ(CRasterImage::CompareByLuminance(RGBQUAD{0, 0, 0, 0}, RGBQUAD{0, 1, 0, 0}), 0);
}

TEST(RasterImage, SwapWithIndexZeroExchangesEntriesAndPixels)
{
    CRasterImage image(kRasterPng);
    ASSERT_TRUE(image.Create(3, 1, 8, kRasterPng));
    image.SetPaletteColor(0, 1, 1, 1);
    image.SetPaletteColor(5, 5, 5, 5);
    image.SetPixelIndex(0, 0, 0);
    image.SetPixelIndex(1, 0, 5);
    image.SetPixelIndex(2, 0, 7);
    image.SwapWithIndexZero(5);
    EXPECT_EQ(image.GetPaletteColor(0).rgbRed, 5);
    EXPECT_EQ(image.GetPaletteColor(5).rgbRed, 1);
    EXPECT_EQ(image.GetPixelIndex(0, 0), 5);
    EXPECT_EQ(image.GetPixelIndex(1, 0), 0);
    EXPECT_EQ(image.GetPixelIndex(2, 0), 7);
}

TEST(RasterImage, AlphaPlaneAndColourTypeBits)
{
    CRasterImage image(kRasterPng);
    ASSERT_TRUE(image.Create(3, 2, 24, kRasterPng));
    EXPECT_EQ(image.GetColorTypeBits(), 2);
    ASSERT_TRUE(image.CreateAlpha());
    EXPECT_EQ(image.GetColorTypeBits(), 4);
    EXPECT_EQ(image.GetAlphaAt(1, 1), 0);
    image.SetAlphaAt(0, 0, 10);
    image.SetAlphaAt(2, 1, 20);
    image.SetAlphaAt(3, 1, 99);  // outside
    ASSERT_TRUE(image.FlipAlphaRows());
    EXPECT_EQ(image.GetAlphaAt(0, 1), 10);
    ASSERT_TRUE(image.MirrorAlphaRows());
    EXPECT_EQ(image.GetAlphaAt(2, 1), 10);
    EXPECT_EQ(image.GetAlphaAt(0, 0), 20);
    image.FillAlphaOpaque();
    EXPECT_EQ(image.GetAlphaAt(1, 0), 255);
    image.DeleteAlpha();
    EXPECT_FALSE(image.FlipAlphaRows());
    ASSERT_TRUE(image.Create(3, 2, 8, kRasterPng));
    EXPECT_EQ(image.GetColorTypeBits(), 1);
}

TEST(RasterImage, CopyTakeOverAndBorrow)
{
    CRasterImage source(kRasterPng);
    ASSERT_TRUE(source.Create(4, 3, 8, kRasterPng));
    source.SetPaletteColor(7, 70, 71, 72);
    source.SetPixelIndex(3, 2, 7);
    source.CreateAlpha();
    source.SetAlphaAt(3, 2, 200);
    source.info.quality = 90;

    CRasterImage shell(source);  // no pixels, but palette, alpha and settings
    EXPECT_EQ(shell.GetPixelIndex(3, 2), 0);
    EXPECT_EQ(shell.GetPaletteColor(7).rgbRed, 70);
    EXPECT_EQ(shell.GetAlphaAt(3, 2), 200);
    EXPECT_EQ(shell.info.quality, 90);

    CRasterImage full(kRasterBmp);
    full.CopyFrom(source, true);
    EXPECT_EQ(full.GetPixelIndex(3, 2), 7);
    EXPECT_NE(full.dib, source.dib);

    CRasterImage taker(kRasterBmp);
    uint8_t* block = full.dib;
    taker.TakeOver(full);
    EXPECT_EQ(taker.dib, block);
    EXPECT_EQ(full.dib, nullptr);
    EXPECT_EQ(full.header.biWidth, 0);

    {
        CRasterImage borrower(kRasterBmp);
        borrower.BorrowFrom(taker);
        borrower.SetPixelIndex(0, 0, 7);
        borrower.info.quality = 10;
    }  // frees nothing
    EXPECT_EQ(taker.GetPixelIndex(0, 0), 7);
    EXPECT_EQ(taker.info.quality, 90);
}

TEST(RasterImage, SwapRedBlueOnly24BitWholeGroups)
{
    CRasterImage image(kRasterJpeg);
    ASSERT_TRUE(image.Create(2, 1, 24, kRasterJpeg));
    uint8_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    image.SwapRedBlue(row, 6);
    const uint8_t expected[8] = {3, 2, 1, 6, 5, 4, 7, 8};
    EXPECT_EQ(std::memcmp(row, expected, 8), 0);
    ASSERT_TRUE(image.Create(2, 1, 8, kRasterJpeg));
    image.SwapRedBlue(row, 6);
    EXPECT_EQ(std::memcmp(row, expected, 8), 0);
}

TEST(RasterImage, DispatchRefusesUnknownFormatsAndKeepsImage)
{
    CRasterImage image(kRasterPng);
    ASSERT_TRUE(image.Create(2, 2, 24, kRasterPng));
    uint8_t* block = image.dib;
    CRasterMemFile stream;
    EXPECT_FALSE(image.Encode(&stream, 10));
    EXPECT_STREQ(image.GetLastError(), "Unsupported operation for this format");
    image.SetLastError("");
    EXPECT_FALSE(image.Decode(&stream, 10));
    EXPECT_STREQ(image.GetLastError(), "Unsupported operation for this format");
    EXPECT_EQ(image.dib, block);

    const uint8_t junk[5] = {1, 2, 3, 4, 5};
    CRasterMemFile input(junk, 5);
    EXPECT_FALSE(image.Decode(&input, kRasterPng));
    EXPECT_EQ(image.dib, block);
    EXPECT_STRNE(image.GetLastError(), "");
}

TEST(RasterImage, EncodeToMemoryRefusesNonNullBlock)
{
    CRasterImage image(kRasterJpeg);
    ASSERT_TRUE(image.Create(8, 8, 24, kRasterJpeg));
    uint8_t marker = 0;
    uint8_t* block = &marker;
    int32_t length = -5;
    EXPECT_FALSE(image.EncodeToMemory(&block, &length));
    EXPECT_EQ(block, &marker);
    EXPECT_EQ(length, -5);
    block = nullptr;
    ASSERT_TRUE(image.EncodeToMemory(&block, &length));
    ASSERT_NE(block, nullptr);
    EXPECT_GT(length, 100);
    EXPECT_EQ(block[0], 0xFF);
    EXPECT_EQ(block[1], 0xD8);
    std::free(block);
}

TEST(RasterImage, LoadAndSaveFileFailuresLeaveLastErrorAlone)
{
    CRasterImage image(kRasterPng);
    EXPECT_FALSE(image.LoadFile("/nonexistent/dir/x.png", kRasterPng));
    EXPECT_STREQ(image.GetLastError(), "");
    ASSERT_TRUE(image.Create(2, 2, 24, kRasterPng));
    EXPECT_FALSE(image.SaveFile("/nonexistent/dir/x.png", kRasterPng));
    EXPECT_STREQ(image.GetLastError(), "");
}

// ---- memory file ----

TEST(RasterMemFile, ReadStopsAtEndAndCountsWholeItems)
{
    uint8_t data[20];
    for (int i = 0; i < 20; ++i)
        data[i] = static_cast<uint8_t>(i);
    CRasterMemFile file(data, 20);
    ASSERT_TRUE(file.Seek(10, 0));
    uint8_t out[12] = {};
    EXPECT_EQ(file.Read(out, 4, 3), 2u);  // 10 bytes copied
    EXPECT_EQ(file.Tell(), 20);
    EXPECT_EQ(out[9], 19);
    EXPECT_TRUE(file.Eof());
    EXPECT_EQ(file.GetC(), -1);
    EXPECT_EQ(file.Read(out, 1, 1), 0u);
    EXPECT_FALSE(file.Seek(-1, 0));
    EXPECT_FALSE(file.Seek(0, 3));
    ASSERT_TRUE(file.Seek(25, 0));  // beyond the end is accepted
    EXPECT_EQ(file.Error(), 1);
    EXPECT_EQ(file.Read(out, 1, 1), 0u);
    ASSERT_TRUE(file.Seek(-2, 2));
    EXPECT_EQ(file.GetC(), 18);
    EXPECT_EQ(file.Size(), 20);
}

TEST(RasterMemFile, WritesGrowInWholePages)
{
    CRasterMemFile one;
    EXPECT_TRUE(one.PutC(7));
    EXPECT_EQ(one.capacity, 4096);
    EXPECT_EQ(one.size, 1);

    CRasterMemFile big;
    std::vector<uint8_t> bytes(5000, 3);
    EXPECT_EQ(big.Write(bytes.data(), 1, 5000), 5000u);
    EXPECT_EQ(big.capacity, 8192);
    ASSERT_TRUE(big.Seek(0, 0));
    EXPECT_EQ(big.Write(bytes.data(), 100, 2), 2u);
    EXPECT_EQ(big.size, 5000);
    ASSERT_TRUE(big.Seek(9000, 0));
    EXPECT_TRUE(big.PutC(1));
    EXPECT_EQ(big.capacity, 16384);  // doubled rather than one more page
    EXPECT_EQ(big.size, 9001);
    EXPECT_EQ(big.Write(nullptr, 1, 1), 0u);
}

TEST(RasterMemFile, WritingAReadingFileCopiesInsteadOfTouchingCallersBlock)
{
    const uint8_t data[4] = {1, 2, 3, 4};
    CRasterMemFile file(data, 4);
    ASSERT_TRUE(file.Seek(0, 2));
    EXPECT_EQ(file.Write("xy", 1, 2), 2u);
    EXPECT_EQ(file.size, 6);
    EXPECT_EQ(data[3], 4);
    EXPECT_EQ(file.buffer[0], 1);
    EXPECT_EQ(file.buffer[5], 'y');
}

TEST(RasterIOFile, StdioStreamOperations)
{
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        CRasterIOFile file(f, false);
        EXPECT_EQ(file.Write("hello", 1, 5), 5u);
        EXPECT_TRUE(file.PutC('!'));
        EXPECT_TRUE(file.Flush());
        EXPECT_EQ(file.Size(), 6);
        EXPECT_EQ(file.Tell(), 6);
        ASSERT_TRUE(file.Seek(1, 0));
        EXPECT_EQ(file.GetC(), 'e');
        char out[8] = {};
        EXPECT_EQ(file.Read(out, 2, 3), 2u);
        EXPECT_EQ(file.GetC(), -1);
        EXPECT_TRUE(file.Eof());
        EXPECT_EQ(file.Error(), 0);
    }
    // Not closed by the stream: still usable.
    EXPECT_EQ(std::fseek(f, 0, SEEK_SET), 0);
    EXPECT_EQ(std::fgetc(f), 'h');
    CRasterIOFile owner(f, true);
    EXPECT_TRUE(owner.Close());
    EXPECT_EQ(owner.file, nullptr);
    CRasterIOFile none(nullptr);
    EXPECT_EQ(none.Size(), -1);
    EXPECT_TRUE(none.Eof());
    EXPECT_EQ(none.Error(), -1);
    EXPECT_FALSE(none.PutC(1));
}

}  // namespace
}  // namespace raster_image_test
