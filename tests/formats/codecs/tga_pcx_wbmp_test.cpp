#include <gtest/gtest.h>

#include "formats/codecs/bmp/raster_image_bmp.h"
#include "formats/codecs/gif/raster_image_gif.h"
#include "formats/codecs/tiff/raster_image_tif.h"
#include "formats/codecs/pcx/raster_image_pcx.h"
#include "formats/codecs/tga/raster_image_tga.h"
#include "formats/codecs/wbmp/raster_image_wbmp.h"
#include "tests/formats/codecs/codec2_test_util.h"

namespace tga_pcx_wbmp_test {
namespace {

Bytes TgaHeader(uint32_t type, uint32_t width, uint32_t height, uint32_t depth, uint32_t descriptor,
                uint32_t mapLength = 0, uint32_t mapBits = 0, uint32_t mapFirst = 0)
{
    return ByteBuilder()
        .u8(0).u8(mapLength ? 1 : 0).u8(type).le16(mapFirst).le16(mapLength).u8(mapBits)
        .le32(0).le16(width).le16(height).u8(depth).u8(descriptor).bytes;
}

// ---- TGA -------------------------------------------------------------------------------------

TEST(TgaCodec, RoundTripsPalettedTrueColourAndAlpha)
{
    for (uint32_t bpp : {8u, 24u}) {
        for (bool withAlpha : {false, true}) {
            SCOPED_TRACE(testing::Message() << bpp << " alpha " << withAlpha);
            CRasterImage source(kRasterTga);
            MakeTestImage(source, 13, 6, bpp);
            if (withAlpha) {
                ASSERT_NE(source.CreateAlpha(), nullptr);
                for (int i = 0; i < 13 * 6; ++i)
                    source.alpha[i] = static_cast<uint8_t>(i * 3);
            }
            Bytes file;
            ASSERT_TRUE(EncodeWithCodec<CRasterImageTGA>(source, file));
            EXPECT_EQ(file[16], bpp == 8 ? 8 : withAlpha ? 32 : 24);
            if (bpp == 8) {
                EXPECT_EQ(LoadLE16(file.data() + 5), 256);
            }
            CRasterImage decoded(kRasterTga);
            ASSERT_TRUE(DecodeWithCodec<CRasterImageTGA>(decoded, file));
            ExpectSamePixels(source, decoded);
            if (bpp == 8) {
                EXPECT_EQ(0, std::memcmp(source.GetPalette(), decoded.GetPalette(), 1024));
            }
            EXPECT_EQ(decoded.HasAlpha(), bpp == 24 && withAlpha);
            if (decoded.HasAlpha()) {
                EXPECT_EQ(0, std::memcmp(source.alpha, decoded.alpha, 13 * 6));
            }
        }
    }
}

TEST(TgaCodec, RowOrderAndMirroring)
{
    // 2 x 2 true colour, pixels given in file order.
    const Bytes pixels = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
    CRasterImage bottomUp(0), topDown(0), mirrored(0);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageTGA>(bottomUp, ByteBuilder().raw(TgaHeader(2, 2, 2, 24, 0)).raw(pixels).bytes));
    ASSERT_TRUE(DecodeWithCodec<CRasterImageTGA>(topDown, ByteBuilder().raw(TgaHeader(2, 2, 2, 24, 0x20)).raw(pixels).bytes));
    ASSERT_TRUE(DecodeWithCodec<CRasterImageTGA>(mirrored, ByteBuilder().raw(TgaHeader(2, 2, 2, 24, 0x10)).raw(pixels).bytes));
    EXPECT_EQ(bottomUp.GetPixelColor(0, 0).rgbRed, 1);  // first file row is the bottom row
    EXPECT_EQ(topDown.GetPixelColor(0, 1).rgbRed, 1);
    EXPECT_EQ(mirrored.GetPixelColor(1, 0).rgbRed, 1);
    EXPECT_EQ(mirrored.GetPixelColor(0, 1).rgbRed, 4);
}

TEST(TgaCodec, SixteenBitPixelsAndTheirAttributeBit)
{
    struct Case {
        uint32_t depth, descriptor, pixel;
        bool alpha;
        uint8_t level, alphaValue;
    };
    const Case cases[] = {
        {16, 1, 0x7FFF, true, 248, 0},
        {16, 1, 0xFFFF, true, 248, 255},
        {16, 0, 0x7FFF, false, 248, 0},  // no attribute bits declared: opaque, no plane
        {15, 0, 0xFFFF, false, 248, 0},
        {16, 1, 0x0421, true, 8, 0},
    };
    for (const Case& c : cases) {
        CRasterImage image(0);
        ASSERT_TRUE(DecodeWithCodec<CRasterImageTGA>(image, ByteBuilder().raw(TgaHeader(2, 1, 1, c.depth, c.descriptor)).le16(c.pixel).bytes));
        EXPECT_EQ(image.HasAlpha(), c.alpha);
        const RGBQUAD p = image.GetPixelColor(0, 0);
        EXPECT_EQ(p.rgbBlue, c.level);
        EXPECT_EQ(p.rgbGreen, c.level);
        EXPECT_EQ(p.rgbRed, c.level);
        if (c.alpha) {
            EXPECT_EQ(image.GetAlphaAt(0, 0), c.alphaValue);
        }
    }
}

TEST(TgaCodec, RunLengthPacketsMayCrossRows)
{
    // 3 x 2 grey: a run of 4 (covers row 0 and the first pixel of row 1) and a raw packet of 2.
    const Bytes file = ByteBuilder().raw(TgaHeader(11, 3, 2, 8, 0)).u8(0x83).u8(50).u8(0x01).u8(60).u8(70).bytes;
    CRasterImage image(0);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageTGA>(image, file));
    const uint8_t expected[2][3] = {{50, 50, 50}, {50, 60, 70}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(image.GetPixelIndex(x, y), expected[y][x]);
    EXPECT_EQ(image.GetPixelColor(0, 1).rgbRed, 50);  // grey ramp palette
}

TEST(TgaCodec, ColourMapsOfEveryEntrySizeAndLength)
{
    struct Case {
        uint32_t bits, length, first;
        Bytes entry;  // the entry that index 1 refers to
        uint8_t red, green, blue;
    };
    const Case cases[] = {
        {24, 2, 0, {10, 20, 30}, 30, 20, 10},
        {32, 2, 0, {10, 20, 30, 40}, 30, 20, 10},
        {16, 2, 0, {0x1F, 0x7C}, 248, 0, 248},
        {15, 2, 0, {0xE0, 0x03}, 0, 248, 0},
        {24, 1, 1, {7, 8, 9}, 9, 8, 7},     // first map index 1
        {24, 300, 0, {1, 2, 3}, 3, 2, 1},  // longer than the palette: read past, not stored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.length << " entries");
        ByteBuilder b;
        b.raw(TgaHeader(1, 2, 1, 8, 0, c.length, c.bits, c.first));
        const size_t entryBytes = c.entry.size();
        if (c.first == 0)
            b.fill(entryBytes, 0xEE);
        b.raw(c.entry);
        b.fill(entryBytes * (c.length - (c.first == 0 ? 2 : 1)), 0x55);
        b.u8(1).u8(1);  // two pixels of index 1
        CRasterImage image(0);
        ASSERT_TRUE(DecodeWithCodec<CRasterImageTGA>(image, b.bytes));
        const RGBQUAD p = image.GetPixelColor(1, 0);
        EXPECT_EQ(p.rgbRed, c.red);
        EXPECT_EQ(p.rgbGreen, c.green);
        EXPECT_EQ(p.rgbBlue, c.blue);
    }
}

TEST(TgaCodec, DamagedFilesAndEncoderLimits)
{
    struct Case {
        Bytes file;
        const char* message;
    };
    const Case cases[] = {
        {{0, 0, 2}, "Not a TGA"},
        {TgaHeader(5, 1, 1, 24, 0), "Unknown TGA image type"},
        {TgaHeader(2, 1, 1, 12, 0), "Unknown TGA image type"},
        {TgaHeader(1, 1, 1, 16, 0), "Unknown TGA image type"},
        {TgaHeader(2, 0, 1, 24, 0), "TGA Create failed"},
        {TgaHeader(2, 1, 1, 24, 0), "corrupted TGA"},
        {ByteBuilder().raw(TgaHeader(10, 16000, 16000, 24, 0)).u8(0xFF).fill(3).bytes,
         "TGA image larger than the file can hold"},
    };
    for (const Case& c : cases) {
        CRasterImage image(0);
        EXPECT_FALSE(DecodeWithCodec<CRasterImageTGA>(image, c.file));
        EXPECT_STREQ(image.GetLastError(), c.message);
    }
    for (uint32_t bpp : {1u, 4u}) {
        CRasterImage small(0);
        MakeTestImage(small, 1, 1, bpp);
        Bytes file;
        std::string error;
        EXPECT_FALSE(EncodeWithCodec<CRasterImageTGA>(small, file, &error));
        EXPECT_EQ(error, "Bit depth must be 8 or 24");
    }
    CRasterImage big(0);
    MakeTestImage(big, 50, 50, 24);
    EXPECT_FALSE(EncodeToDevFull<CRasterImageTGA>(big));
    Bytes file;
    ASSERT_TRUE(EncodeWithCodec<CRasterImageTGA>(big, file));
    DecodeEveryPrefix<CRasterImageTGA>(file, 7);
    DecodeEveryPrefix<CRasterImageTGA>(ByteBuilder().raw(TgaHeader(10, 4, 4, 32, 8)).u8(0xFF).le32(0x01020304).u8(0x80).le32(5).bytes);
}

// ---- PCX -------------------------------------------------------------------------------------

TEST(PcxCodec, RoundTripsEveryWrittenDepth)
{
    for (uint32_t bpp : {1u, 4u, 8u, 24u}) {
        for (int32_t width : {5, 8, 70}) {
            SCOPED_TRACE(testing::Message() << bpp << " bits, width " << width);
            CRasterImage source(kRasterPcx);
            MakeTestImage(source, width, 4, bpp);
            if (bpp == 1) {
                source.SetPaletteColor(0, 0, 0, 0);
                source.SetPaletteColor(1, 255, 255, 255);
            }
            Bytes file;
            ASSERT_TRUE(EncodeWithCodec<CRasterImagePCX>(source, file));
            CRasterImage decoded(kRasterPcx);
            ASSERT_TRUE(DecodeWithCodec<CRasterImagePCX>(decoded, file));
            EXPECT_EQ(decoded.GetBpp(), bpp);
            ExpectSamePixels(source, decoded);
        }
    }
    CRasterImage rgba(kRasterPcx);
    MakeTestImage(rgba, 7, 3, 24);
    ASSERT_NE(rgba.CreateAlpha(), nullptr);
    for (int i = 0; i < 21; ++i)
        rgba.alpha[i] = static_cast<uint8_t>(200 - i);
    Bytes file;
    ASSERT_TRUE(EncodeWithCodec<CRasterImagePCX>(rgba, file));
    EXPECT_EQ(file[65], 4);
    CRasterImage decoded(kRasterPcx);
    ASSERT_TRUE(DecodeWithCodec<CRasterImagePCX>(decoded, file));
    ASSERT_TRUE(decoded.HasAlpha());
    EXPECT_EQ(0, std::memcmp(rgba.alpha, decoded.alpha, 21));
}

TEST(PcxCodec, RunCodingNumbers)
{
    Bytes out;
    const Bytes seventy(70, 9);
    PcxEncodeLine(seventy.data(), seventy.size(), out);
    EXPECT_EQ(out, (Bytes{0xFF, 9, 0xC7, 9}));
    out.clear();
    const Bytes mixed = {5, 200, 200, 7};
    PcxEncodeLine(mixed.data(), mixed.size(), out);
    EXPECT_EQ(out, (Bytes{5, 0xC2, 200, 7}));
    out.clear();
    const Bytes high = {0xC5};
    PcxEncodeLine(high.data(), high.size(), out);
    EXPECT_EQ(out, (Bytes{0xC1, 0xC5}));

    // 24-bit, 5 wide: 6 bytes per plane line, each ending with a padding 0.
    CRasterImage image(kRasterPcx);
    MakeTestImage(image, 5, 1, 24);
    for (int x = 0; x < 5; ++x)
        image.SetPixelColor(x, 0, RGBQUAD{3, 2, 1, 0});
    Bytes file;
    ASSERT_TRUE(EncodeWithCodec<CRasterImagePCX>(image, file));
    EXPECT_EQ(LoadLE16(file.data() + 66), 6);
    EXPECT_EQ(Bytes(file.begin() + 128, file.end()), (Bytes{0xC5, 1, 0, 0xC5, 2, 0, 0xC5, 3, 0}));
}

TEST(PcxCodec, OneBitImagesKeepTheirLookInTheFixedPalette)
{
    CRasterImage image(kRasterPcx);
    MakeTestImage(image, 8, 1, 1);
    image.SetPaletteColor(0, 255, 255, 255);
    image.SetPaletteColor(1, 0, 0, 0);
    for (int x = 0; x < 8; ++x)
        image.SetPixelIndex(x, 0, x < 3 ? 0 : 1);  // three white pixels
    const Bytes before(image.GetBits(), image.GetBits() + 4);
    Bytes file;
    ASSERT_TRUE(EncodeWithCodec<CRasterImagePCX>(image, file));
    EXPECT_EQ(Bytes(image.GetBits(), image.GetBits() + 4), before);  // the caller's rows stay
    EXPECT_EQ(file[128], 0xC1);  // one byte of 0xE0: three white pixels first
    EXPECT_EQ(file[129], 0xE0);
    CRasterImage decoded(kRasterPcx);
    ASSERT_TRUE(DecodeWithCodec<CRasterImagePCX>(decoded, file));
    ExpectSamePixels(image, decoded);
}

Bytes PcxHeader(uint32_t bits, uint32_t planes, uint32_t width, uint32_t height, uint32_t lineBytes)
{
    Bytes h(128, 0);
    h[0] = 10;
    h[1] = 5;
    h[2] = 1;
    h[3] = static_cast<uint8_t>(bits);
    StoreLE16(h.data() + 8, static_cast<uint16_t>(width - 1));
    StoreLE16(h.data() + 10, static_cast<uint16_t>(height - 1));
    h[65] = static_cast<uint8_t>(planes);
    StoreLE16(h.data() + 66, static_cast<uint16_t>(lineBytes));
    return h;
}

TEST(PcxCodec, HostileHeadersAndData)
{
    struct Case {
        Bytes file;
        const char* message;
    };
    Bytes notPcx = PcxHeader(8, 1, 1, 1, 2);
    notPcx[0] = 11;
    Bytes encoding = PcxHeader(8, 1, 1, 1, 2);
    encoding[2] = 2;
    const Case cases[] = {
        {Bytes(100, 10), "Can't read PCX image"},
        {notPcx, "Error: Not a PCX file"},
        {encoding, "PCX file has unknown encoding scheme"},
        {PcxHeader(8, 5, 1, 1, 2), "Can't handle image with more than 4 planes"},
        {PcxHeader(8, 2, 1, 1, 2), "Can't handle more than 1 bit per pixel"},
        {PcxHeader(8, 1, 2, 1, 2), "corrupted PCX"},
        {ByteBuilder().raw(PcxHeader(8, 1, 2, 1, 2)).u8(0xC3).u8(5).bytes, "repeat count spans end of image"},
        {ByteBuilder().raw(PcxHeader(8, 1, 2, 1, 2)).u8(1).u8(2).u8(11).bytes, "bad color map signature"},
        {ByteBuilder().raw(PcxHeader(8, 3, 16000, 16000, 16000)).fill(64, 0xC1).bytes,
         "PCX image larger than the file can hold"},
    };
    for (const Case& c : cases) {
        CRasterImage image(0);
        EXPECT_FALSE(DecodeWithCodec<CRasterImagePCX>(image, c.file));
        EXPECT_STREQ(image.GetLastError(), c.message);
    }
    // Bytes per line smaller than the width: the missing part of each line reads as 0.
    Bytes narrow = ByteBuilder().raw(PcxHeader(8, 3, 40, 2, 2)).fill(12, 0x07).bytes;
    CRasterImage image(0);
    ASSERT_TRUE(DecodeWithCodec<CRasterImagePCX>(image, narrow));
    EXPECT_EQ(image.GetPixelColor(1, 0).rgbRed, 7);
    EXPECT_EQ(image.GetPixelColor(39, 0).rgbRed, 0);
    Bytes narrow1 = ByteBuilder().raw(PcxHeader(1, 4, 300, 1, 1)).fill(4, 0x80).bytes;
    ASSERT_TRUE(DecodeWithCodec<CRasterImagePCX>(image, narrow1));
    EXPECT_EQ(image.GetPixelIndex(0, 0), 15);
    // A run byte 0xC3 followed by 0x05 gives three bytes 5.
    Bytes run = ByteBuilder().raw(PcxHeader(8, 1, 3, 1, 4)).u8(0xC3).u8(5).u8(0).u8(12).fill(768, 1).bytes;
    ASSERT_TRUE(DecodeWithCodec<CRasterImagePCX>(image, run));
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ(image.GetPixelIndex(x, 0), 5);
    CRasterImage source(0);
    MakeTestImage(source, 30, 5, 8);
    Bytes file;
    ASSERT_TRUE(EncodeWithCodec<CRasterImagePCX>(source, file));
    DecodeEveryPrefix<CRasterImagePCX>(file, 3);
    EXPECT_FALSE(EncodeToDevFull<CRasterImagePCX>(source));
}

// ---- WBMP ------------------------------------------------------------------------------------

TEST(WbmpCodec, RoundTripAndSizes)
{
    for (int32_t width : {1, 9, 127, 200, 255}) {
        SCOPED_TRACE(width);
        CRasterImage source(kRasterWbmp);
        MakeTestImage(source, width, 10, 1);
        source.SetPaletteColor(0, 0, 0, 0);
        source.SetPaletteColor(1, 255, 255, 255);
        Bytes file;
        ASSERT_TRUE(EncodeWithCodec<CRasterImageWBMP>(source, file));
        const size_t headerBytes = width >= 128 ? 5 : 4;
        EXPECT_EQ(file.size(), headerBytes + 10 * ((width + 7) / 8));
        CRasterImage decoded(kRasterWbmp);
        ASSERT_TRUE(DecodeWithCodec<CRasterImageWBMP>(decoded, file));
        EXPECT_EQ(decoded.GetWidth(), width);
        EXPECT_EQ(decoded.GetHeight(), 10);
        ExpectSamePixels(source, decoded);
    }
    // 200 wide is written as the two bytes 0x81 0x48.
    CRasterImage wide(kRasterWbmp);
    MakeTestImage(wide, 200, 1, 1);
    Bytes file;
    ASSERT_TRUE(EncodeWithCodec<CRasterImageWBMP>(wide, file));
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 5), (Bytes{0, 0, 0x81, 0x48, 1}));
}

TEST(WbmpCodec, InvertedPaletteAndLimits)
{
    CRasterImage image(kRasterWbmp);
    MakeTestImage(image, 8, 1, 1);
    image.SetPaletteColor(0, 255, 255, 255);
    image.SetPaletteColor(1, 0, 0, 0);
    for (int x = 0; x < 8; ++x)
        image.SetPixelIndex(x, 0, x == 0 ? 0 : 1);
    Bytes file;
    ASSERT_TRUE(EncodeWithCodec<CRasterImageWBMP>(image, file));
    EXPECT_EQ(file.back(), 0x80);  // the one white pixel
    CRasterImage tooWide(kRasterWbmp), colour(kRasterWbmp);
    MakeTestImage(tooWide, 256, 1, 1);
    MakeTestImage(colour, 4, 4, 8);
    std::string error;
    EXPECT_FALSE(EncodeWithCodec<CRasterImageWBMP>(tooWide, file, &error));
    EXPECT_EQ(error, "Can't save this image as WBMP");
    EXPECT_FALSE(EncodeWithCodec<CRasterImageWBMP>(colour, file, &error));
    EXPECT_FALSE(EncodeToDevFull<CRasterImageWBMP>(image));

    struct Case {
        Bytes file;
        const char* message;
    };
    const Case cases[] = {
        {{0}, "Not a WBMP"},
        {{1, 0, 1, 1}, "Unsupported WBMP type"},
        {{0, 0, 0, 1}, "Corrupted WBMP"},
        {{0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1}, "Not a WBMP"},
        {{0, 0, 0x82, 0xB8, 0x40, 0x82, 0xB8, 0x40, 0xFF}, "WBMP image larger than the file can hold"},  // 40000 x 40000
    };
    for (const Case& c : cases) {
        CRasterImage decoded(0);
        EXPECT_FALSE(DecodeWithCodec<CRasterImageWBMP>(decoded, c.file));
        EXPECT_STREQ(decoded.GetLastError(), c.message);
    }
    CRasterImage shortFile(0);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageWBMP>(shortFile, {0, 0, 9, 3, 0xFF}));
    EXPECT_EQ(shortFile.GetPixelIndex(0, 2), 1);
    EXPECT_EQ(shortFile.GetPixelIndex(0, 0), 0);
}

}  // namespace

// ---- Every writer --------------------------------------------------------------------------

namespace {

template <typename C>
void ExpectCallerUntouched(uint32_t bpp, bool withAlpha, const char* name)
{
    SCOPED_TRACE(testing::Message() << name << " " << bpp << " bits, alpha " << withAlpha);
    CRasterImage image(0);
    MakeTestImage(image, 19, 7, bpp);
    if (bpp == 1) {  // the darker entry first: the layout the TIFF and PCX writers must invert
        image.SetPaletteColor(0, 0, 0, 0);
        image.SetPaletteColor(1, 250, 250, 250);
    }
    if (withAlpha) {
        ASSERT_NE(image.CreateAlpha(), nullptr);
        for (int i = 0; i < 19 * 7; ++i)
            image.alpha[i] = static_cast<uint8_t>(i * 3);
    }
    image.info.transparentIndex = bpp <= 8 ? 1 : -1;
    const Bytes block(image.dib, image.dib + image.GetBlockSize());
    const Bytes alpha = withAlpha ? Bytes(image.alpha, image.alpha + 19 * 7) : Bytes();
    Bytes file;
    EncodeWithCodec<C>(image, file);
    EXPECT_EQ(Bytes(image.dib, image.dib + image.GetBlockSize()), block);
    if (withAlpha) {
        EXPECT_EQ(Bytes(image.alpha, image.alpha + 19 * 7), alpha);
    }
}

TEST(EveryWriter, LeavesTheCallersPixelsPaletteAndAlphaAlone)
{
    for (uint32_t bpp : {1u, 4u, 8u, 24u})
        for (bool withAlpha : {false, true}) {
            ExpectCallerUntouched<CRasterImageBMP>(bpp, withAlpha, "BMP");
            ExpectCallerUntouched<CRasterImageICO>(bpp, withAlpha, "ICO");
            ExpectCallerUntouched<CRasterImageGIF>(bpp, withAlpha, "GIF");
            ExpectCallerUntouched<CRasterImageTIF>(bpp, withAlpha, "TIFF");
            ExpectCallerUntouched<CRasterImageTGA>(bpp, withAlpha, "TGA");
            ExpectCallerUntouched<CRasterImagePCX>(bpp, withAlpha, "PCX");
            ExpectCallerUntouched<CRasterImageWBMP>(bpp, withAlpha, "WBMP");
        }
}

}  // namespace

namespace {

TEST(EveryWriter, FormatNumbersReachTheseCodecsThroughTheDispatch)
{
    struct Case {
        uint32_t format, bpp;
    };
    for (const Case& c : {Case{kRasterBmp, 8}, Case{kRasterGif, 24}, Case{kRasterIco, 4}, Case{kRasterTiff, 24},
                          Case{kRasterTga, 24}, Case{kRasterPcx, 8}, Case{kRasterWbmp, 1}}) {
        SCOPED_TRACE(c.format);
        CRasterImage source(c.format);
        MakeTestImage(source, 23, 16, c.bpp);
        if (c.bpp == 1) {
            source.SetPaletteColor(0, 0, 0, 0);
            source.SetPaletteColor(1, 255, 255, 255);
        }
        CRasterMemFile memory;
        ASSERT_TRUE(source.Encode(&memory, c.format)) << source.GetLastError();
        CRasterMemFile input(memory.buffer, memory.size);
        CRasterImage decoded(c.format);
        ASSERT_TRUE(decoded.Decode(&input, c.format)) << decoded.GetLastError();
        ExpectSamePixels(source, decoded);
    }
    CRasterImage image(kRasterWmf);
    MakeTestImage(image, 2, 2, 24);
    CRasterMemFile memory;
    EXPECT_FALSE(image.Encode(&memory, kRasterWmf));
    EXPECT_STREQ(image.GetLastError(), "Save WMF not supported");
}

}  // namespace
}  // namespace tga_pcx_wbmp_test
