#include <gtest/gtest.h>

#include "formats/codecs/bmp/raster_image_bmp.h"
#include "formats/codecs/png/raster_image_png.h"
#include "tests/formats/codecs/codec2_test_util.h"

namespace bmp_ico_test {
namespace {

struct BmpSpec {
    uint32_t headerSize = 40;
    int32_t width = 4;
    int32_t height = 2;
    uint32_t bpp = 24;
    uint32_t compression = 0;
    uint32_t clrUsed = 0;
    bool fileHeader = true;
};

// A bitmap file: optional file header, information header, palette (3- or 4-byte entries), masks
// and pixel data as given.
Bytes BuildBmp(const BmpSpec& s, const Bytes& palette, const Bytes& masks, const Bytes& pixels)
{
    ByteBuilder b;
    const uint32_t offset = 14 + s.headerSize + static_cast<uint32_t>(palette.size() + masks.size());
    if (s.fileHeader)
        b.text("BM").le32(offset + static_cast<uint32_t>(pixels.size())).le32(0).le32(offset);
    if (s.headerSize == 12) {
        b.le32(12).le16(s.width).le16(s.height).le16(1).le16(s.bpp);
    } else {
        b.le32(s.headerSize).le32(s.width).le32(static_cast<uint32_t>(s.height)).le16(1).le16(s.bpp);
        b.le32(s.compression).le32(0).le32(2835).le32(2835).le32(s.clrUsed).le32(0);
        b.fill(s.headerSize - 40);
    }
    return b.raw(palette).raw(masks).raw(pixels).bytes;
}

Bytes GreyPalette(int entries, int entryBytes)
{
    Bytes p;
    for (int i = 0; i < entries; ++i) {
        for (int k = 0; k < 3; ++k)
            p.push_back(static_cast<uint8_t>(i * 10 + k));
        if (entryBytes == 4)
            p.push_back(0);
    }
    return p;
}

TEST(BmpCodec, RoundTripsEveryWrittenDepthExactly)
{
    for (uint32_t bpp : {1u, 4u, 8u, 24u}) {
        for (int32_t width : {1, 7, 33}) {
            SCOPED_TRACE(testing::Message() << bpp << " bits, width " << width);
            CRasterImage source(kRasterBmp);
            MakeTestImage(source, width, 5, bpp);
            source.SetXDpi(300);
            Bytes file;
            ASSERT_TRUE(EncodeWithCodec<CRasterImageBMP>(source, file));
            EXPECT_EQ(LoadLE32(file.data() + 2), file.size());
            EXPECT_EQ(LoadLE32(file.data() + 10), 54 + source.GetPaletteSize());
            CRasterImage decoded(kRasterBmp);
            ASSERT_TRUE(DecodeWithCodec<CRasterImageBMP>(decoded, file));
            EXPECT_EQ(decoded.GetBpp(), bpp);
            ExpectSamePixels(source, decoded);
            EXPECT_EQ(0, std::memcmp(source.GetBits(), decoded.GetBits(), source.header.biSizeImage));
            EXPECT_EQ(decoded.info.xDpi, 300);
            EXPECT_EQ(decoded.info.yDpi, 72);
            EXPECT_EQ(decoded.header.biYPelsPerMeter, 2835);
        }
    }
}

TEST(BmpCodec, BareBitmapDecodesLikeTheFileWithHeader)
{
    BmpSpec s;
    s.bpp = 8;
    s.width = 3;
    s.clrUsed = 4;
    const Bytes pixels = {0, 1, 2, 0, 3, 2, 1, 0};
    Bytes withHeader = BuildBmp(s, GreyPalette(4, 4), {}, pixels);
    s.fileHeader = false;
    Bytes bare = BuildBmp(s, GreyPalette(4, 4), {}, pixels);
    CRasterImage a(0), b(0);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageBMP>(a, withHeader));
    ASSERT_TRUE(DecodeWithCodec<CRasterImageBMP>(b, bare));
    ExpectSamePixels(a, b);
    EXPECT_EQ(b.GetPixelIndex(0, 1), 3);
    EXPECT_EQ(b.GetPaletteColor(3).rgbRed, 32);
    EXPECT_EQ(b.GetPaletteColor(200).rgbRed, 0);  // beyond the file's four entries
}

TEST(BmpCodec, CoreHeaderWidensThreeByteEntries)
{
    BmpSpec s;
    s.headerSize = 12;
    s.bpp = 8;
    s.width = 2;
    s.height = 1;
    const Bytes file = BuildBmp(s, GreyPalette(256, 3), {}, {255, 7, 0, 0});
    CRasterImage image(0);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageBMP>(image, file));
    const RGBQUAD e = image.GetPaletteColor(255);
    EXPECT_EQ(e.rgbBlue, static_cast<uint8_t>(2550));
    EXPECT_EQ(e.rgbGreen, static_cast<uint8_t>(2551));
    EXPECT_EQ(e.rgbReserved, 0);
    EXPECT_EQ(image.GetPixelIndex(0, 0), 255);
    EXPECT_EQ(image.GetPixelIndex(1, 0), 7);
}

TEST(BmpCodec, LongerHeadersPutThePaletteAfterTheirOwnLength)
{
    // A 124-byte header: the palette starts after it, not after the first 40 bytes.
    BmpSpec s;
    s.headerSize = 124;
    s.bpp = 4;
    s.width = 2;
    s.height = 1;
    s.clrUsed = 16;
    const Bytes file = BuildBmp(s, GreyPalette(16, 4), {}, {0x5F, 0, 0, 0});
    CRasterImage image(0);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageBMP>(image, file));
    EXPECT_EQ(image.GetPixelColor(0, 0).rgbBlue, 50);
    EXPECT_EQ(image.GetPixelColor(1, 0).rgbRed, 152);
}

TEST(BmpCodec, TopDownRowsDecodeLikeBottomUp)
{
    BmpSpec s;
    s.width = 1;
    s.height = 2;
    const Bytes bottom = {1, 2, 3, 0, 4, 5, 6, 0};
    const Bytes top = {4, 5, 6, 0, 1, 2, 3, 0};
    Bytes upFile = BuildBmp(s, {}, {}, bottom);
    s.height = -2;
    Bytes downFile = BuildBmp(s, {}, {}, top);
    CRasterImage up(0), down(0);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageBMP>(up, upFile));
    ASSERT_TRUE(DecodeWithCodec<CRasterImageBMP>(down, downFile));
    EXPECT_EQ(down.GetHeight(), 2);
    ExpectSamePixels(up, down);
    EXPECT_EQ(down.GetPixelColor(0, 1).rgbBlue, 4);
}

struct BitfieldCase {
    uint32_t bpp;
    uint32_t compression;
    uint32_t masks[3];
    uint32_t pixel;
    uint8_t blue, green, red;
};

TEST(BmpCodec, BitFieldsTable)
{
    const BitfieldCase cases[] = {
        {16, 3, {0xF800, 0x07E0, 0x001F}, 0xFFFF, 248, 252, 248},  // 5-6-5
        {16, 0, {0, 0, 0}, 0x7FFF, 248, 248, 248},                 // default 5-5-5
        {16, 0, {0, 0, 0}, 0x001F, 248, 0, 0},
        {16, 3, {0x0F00, 0x00F0, 0x000F}, 0x0F0A, 160, 0, 240},    // 4-4-4
        {32, 0, {0, 0, 0}, 0x80112233, 0x33, 0x22, 0x11},          // fourth byte dropped
        {32, 3, {0x000000FF, 0x0000FF00, 0x00FF0000}, 0x00112233, 0x11, 0x22, 0x33},
        // Hostile masks: all bits, only the top bit, none. No shift may go negative or past 31.
        {32, 3, {0xFFFFFFFF, 0x80000000, 0}, 0xFFFFFFFF, 0, 128, 255},
        {16, 3, {0xFFFF, 0x8000, 0}, 0x8000, 0, 128, 128},
    };
    for (const BitfieldCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpp << " bits, pixel " << std::hex << c.pixel);
        BmpSpec s;
        s.bpp = c.bpp;
        s.compression = c.compression;
        s.width = 1;
        s.height = 1;
        ByteBuilder masks;
        if (c.compression == 3)
            masks.le32(c.masks[0]).le32(c.masks[1]).le32(c.masks[2]);
        ByteBuilder px;
        if (c.bpp == 16)
            px.le16(c.pixel).le16(0);
        else
            px.le32(c.pixel);
        CRasterImage image(0);
        ASSERT_TRUE(DecodeWithCodec<CRasterImageBMP>(image, BuildBmp(s, {}, masks.bytes, px.bytes)));
        EXPECT_EQ(image.GetBpp(), 24);
        EXPECT_FALSE(image.HasAlpha());
        const RGBQUAD p = image.GetPixelColor(0, 0);
        EXPECT_EQ(p.rgbBlue, c.blue);
        EXPECT_EQ(p.rgbGreen, c.green);
        EXPECT_EQ(p.rgbRed, c.red);
    }
}

TEST(BmpCodec, Rle8RunsMovesAndOddAbsoluteRuns)
{
    BmpSpec s;
    s.bpp = 8;
    s.compression = 1;
    s.width = 6;
    s.height = 3;
    s.clrUsed = 16;
    const Bytes data = {
        3, 9,              // three 9s
        0, 3, 1, 2, 3, 0,  // absolute run of 3 and its pad byte
        0, 0,              // end of line
        0, 2, 2, 1,        // move right 2, up 1
        2, 5,              // two 5s at row 2, columns 2-3
        0, 1,              // end of bitmap
        4, 4,              // after the end: ignored
    };
    CRasterImage image(0);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageBMP>(image, BuildBmp(s, GreyPalette(16, 4), {}, data)));
    const uint8_t row0[] = {9, 9, 9, 1, 2, 3};
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(image.GetPixelIndex(x, 0), row0[x]) << x;
    EXPECT_EQ(image.GetPixelIndex(1, 2), 0);
    EXPECT_EQ(image.GetPixelIndex(2, 2), 5);
    EXPECT_EQ(image.GetPixelIndex(3, 2), 5);
    EXPECT_EQ(image.GetPixelIndex(4, 2), 0);
}

TEST(BmpCodec, Rle4AlternatesNibblesAndPadsAbsoluteRuns)
{
    struct Case {
        Bytes data;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {{5, 0x12, 0, 1}, {1, 2, 1, 2, 1, 0, 0, 0}},
        // Absolute runs: 1 pixel (1 data byte, padded), 3 pixels (2 bytes, no pad), 5 pixels (3 bytes, padded).
        {{0, 3, 0xAB, 0xC0, 0, 1}, {0xA, 0xB, 0xC, 0, 0, 0, 0, 0}},
        {{0, 5, 0x12, 0x34, 0x50, 0, 2, 0x77, 0, 1}, {1, 2, 3, 4, 5, 7, 7, 0}},
        // A run that starts on an odd column still begins with the high nibble.
        {{1, 0x90, 3, 0x12, 0, 1}, {9, 1, 2, 1, 0, 0, 0, 0}},
        // A move to the right.
        {{0, 2, 3, 0, 2, 0x88, 0, 1}, {0, 0, 0, 8, 8, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        BmpSpec s;
        s.bpp = 4;
        s.compression = 2;
        s.width = 8;
        s.height = 1;
        CRasterImage image(0);
        ASSERT_TRUE(DecodeWithCodec<CRasterImageBMP>(image, BuildBmp(s, GreyPalette(16, 4), {}, c.data)));
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(image.GetPixelIndex(x, 0), c.expected[x]) << "x " << x;
    }
}

TEST(BmpCodec, RunLengthDataThatEndsOrOverflowsStopsCleanly)
{
    // Runs far beyond the image, moves far beyond it, and data that ends without the end escape.
    BmpSpec s;
    s.bpp = 8;
    s.compression = 1;
    s.width = 2;
    s.height = 2;
    CRasterImage image(0);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageBMP>(image, BuildBmp(s, GreyPalette(256, 4), {}, {255, 1, 255, 2, 0, 2, 255, 255, 9})));
    EXPECT_EQ(image.GetPixelIndex(1, 1), 1);
    s.bpp = 4;
    s.compression = 2;
    ASSERT_TRUE(DecodeWithCodec<CRasterImageBMP>(image, BuildBmp(s, GreyPalette(16, 4), {}, {0, 255, 0x11})));
    EXPECT_EQ(image.GetPixelIndex(1, 0), 1);
}

TEST(BmpCodec, UncompressedReadsOnlyTheRowsOfTheImage)
{
    // The file's size field claims far more data than the 1 x 1 image holds.
    BmpSpec s;
    s.width = 1;
    s.height = 1;
    Bytes file = BuildBmp(s, {}, {}, {1, 2, 3, 0, 9, 9, 9, 9, 9, 9, 9, 9});
    StoreLE32(file.data() + 14 + 20, 0x7FFFFFF0);
    CRasterImage image(0);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageBMP>(image, file));
    EXPECT_EQ(image.GetPixelColor(0, 0).rgbRed, 3);
}

TEST(BmpCodec, DamagedFilesFailWithTheirMessages)
{
    BmpSpec s;
    struct Case {
        Bytes file;
        const char* message;
    };
    BmpSpec rle24 = s;
    rle24.compression = 1;
    BmpSpec huge = s;
    huge.width = 0x7FFFFFFF;
    huge.height = 0x7FFFFFFF;
    BmpSpec bad = s;
    bad.bpp = 8;
    bad.compression = 2;
    // Sizes a block could hold but a few bytes cannot account for: 1.2 GB of rows, and runs that
    // end the bitmap at once.
    BmpSpec unfilled = s;
    unfilled.width = 20000;
    unfilled.height = 20000;
    BmpSpec emptyRuns = unfilled;
    emptyRuns.bpp = 8;
    emptyRuns.compression = 1;
    const Case cases[] = {
        {{'B', 'M', 0}, "Not a BMP"},
        {ByteBuilder().text("BM").fill(12).le32(3).bytes, "Error reading BMP info"},
        {BuildBmp(rle24, {}, {}, Bytes(8)), "unknown compression"},
        {BuildBmp(huge, {}, {}, {}), "Can't allocate memory"},
        {BuildBmp(bad, GreyPalette(256, 4), {}, {}), "compression type not supported"},
        {BuildBmp(unfilled, {}, {}, Bytes(600)), "BMP image larger than the file can hold"},
        {BuildBmp(emptyRuns, GreyPalette(256, 4), {}, {0, 1}), "BMP image larger than the file can hold"},
    };
    for (const Case& c : cases) {
        CRasterImage image(0);
        MakeTestImage(image, 2, 2, 24);
        const uint8_t before = image.GetBits()[0];
        EXPECT_FALSE(DecodeWithCodec<CRasterImageBMP>(image, c.file));
        EXPECT_STREQ(image.GetLastError(), c.message);
        EXPECT_EQ(image.GetBits()[0], before);  // a failed decode keeps the image
    }
}

TEST(BmpCodec, TruncatedFilesNeverOverrun)
{
    CRasterImage source(0);
    MakeTestImage(source, 9, 4, 8);
    Bytes file;
    ASSERT_TRUE(EncodeWithCodec<CRasterImageBMP>(source, file));
    DecodeEveryPrefix<CRasterImageBMP>(file);
    BmpSpec s;
    s.bpp = 8;
    s.compression = 1;
    DecodeEveryPrefix<CRasterImageBMP>(BuildBmp(s, GreyPalette(256, 4), {}, {3, 9, 0, 3, 1, 2, 3, 0, 0, 1}));
}

TEST(BmpCodec, AFullDiskIsAFailedSave)
{
    CRasterImage source(0);
    MakeTestImage(source, 40, 40, 24);
    EXPECT_FALSE(EncodeToDevFull<CRasterImageBMP>(source));
}

// ---- Icons ---------------------------------------------------------------------------------

Bytes IconDirectory(std::initializer_list<std::array<uint32_t, 4>> entries)
{
    // Each entry: width byte, height byte, bit count, offset.
    ByteBuilder b;
    b.le16(0).le16(1).le16(static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries)
        b.u8(e[0]).u8(e[1]).u8(0).u8(0).le16(1).le16(e[2]).le32(0).le32(e[3]);
    return b.bytes;
}

TEST(IcoCodec, ThirtyTwoBitIconWithAlphaRoundTrips)
{
    CRasterImage source(kRasterIco);
    MakeTestImage(source, 16, 16, 24);
    ASSERT_NE(source.CreateAlpha(), nullptr);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            source.SetAlphaAt(x, y, static_cast<uint8_t>((x * 16 + y) & 0xFF));
    Bytes file;
    ASSERT_TRUE(EncodeWithCodec<CRasterImageICO>(source, file));
    EXPECT_EQ(LoadLE16(file.data() + 12), 32);                   // bit count
    EXPECT_EQ(LoadLE32(file.data() + 14), 1024u + 64u + 40u);    // XOR + AND mask + header
    EXPECT_EQ(file.size(), 22u + 40u + 1024u + 64u);
    CRasterImage decoded(kRasterIco);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageICO>(decoded, file));
    EXPECT_EQ(decoded.info.frameCount, 1);
    ExpectSamePixels(source, decoded);
    ASSERT_TRUE(decoded.HasAlpha());
    EXPECT_EQ(0, std::memcmp(source.alpha, decoded.alpha, 256));
}

TEST(IcoCodec, PalettedIconsKeepTransparencyOnlyWhenTheyHaveIt)
{
    for (uint32_t bpp : {1u, 4u, 8u}) {
        SCOPED_TRACE(bpp);
        CRasterImage source(kRasterIco);
        MakeTestImage(source, 20, 9, bpp);
        Bytes file;
        ASSERT_TRUE(EncodeWithCodec<CRasterImageICO>(source, file));
        CRasterImage decoded(kRasterIco);
        ASSERT_TRUE(DecodeWithCodec<CRasterImageICO>(decoded, file));
        EXPECT_EQ(decoded.GetBpp(), bpp);
        ExpectSamePixels(source, decoded);
        EXPECT_FALSE(decoded.HasAlpha());

        source.info.transparentIndex = 1;
        source.SetPixelIndex(0, 0, 1);
        ASSERT_TRUE(EncodeWithCodec<CRasterImageICO>(source, file));
        ASSERT_TRUE(DecodeWithCodec<CRasterImageICO>(decoded, file));
        ASSERT_TRUE(decoded.HasAlpha());
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 20; ++x)
                EXPECT_EQ(decoded.GetAlphaAt(x, y), source.GetPixelIndex(x, y) == 1 ? 0 : 255);
    }
}

TEST(IcoCodec, FrameOutOfRangeFailsAndReportsTheCount)
{
    CRasterImage source(kRasterIco);
    MakeTestImage(source, 4, 4, 8);
    Bytes one;
    ASSERT_TRUE(EncodeWithCodec<CRasterImageICO>(source, one));
    // Three entries that all point at the one image.
    ByteBuilder b;
    b.raw(IconDirectory({{4, 4, 8, 54}, {4, 4, 8, 54}, {4, 4, 8, 54}}));
    b.raw(Bytes(one.begin() + 22, one.end()));
    CRasterImage image(kRasterIco);
    EXPECT_TRUE(DecodeWithCodec<CRasterImageICO>(image, b.bytes, 2));
    EXPECT_EQ(image.info.frameCount, 3);
    CRasterImage other(kRasterIco);
    EXPECT_FALSE(DecodeWithCodec<CRasterImageICO>(other, b.bytes, 3));
    EXPECT_EQ(other.info.frameCount, 3);
    EXPECT_STREQ(other.GetLastError(), "");
    EXPECT_FALSE(DecodeWithCodec<CRasterImageICO>(other, b.bytes, -1));
}

TEST(IcoCodec, SizeByteZeroMeans256)
{
    // A 256 x 256 32-bit icon: entry bytes 0, 0.
    ByteBuilder b;
    b.raw(IconDirectory({{0, 0, 32, 22}}));
    b.le32(40).le32(256).le32(512).le16(1).le16(32).le32(0).le32(256 * 256 * 4).fill(16);
    Bytes pixels(256 * 256 * 4, 0x80);
    pixels[4 * (255 * 256 + 255) + 2] = 0x11;  // red of the top-right pixel
    b.raw(pixels).fill(32 * 256);
    CRasterImage image(kRasterIco);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageICO>(image, b.bytes));
    EXPECT_EQ(image.GetWidth(), 256);
    EXPECT_EQ(image.GetHeight(), 256);
    EXPECT_EQ(image.GetPixelColor(255, 255).rgbRed, 0x11);
    EXPECT_EQ(image.GetAlphaAt(255, 255), 0x80);
}

TEST(IcoCodec, PngEntriesDecodeThroughThePngCodec)
{
    CRasterImage png(kRasterPng);
    MakeTestImage(png, 5, 3, 24);
    Bytes pngBytes;
    ASSERT_TRUE(EncodeWithCodec<CRasterImagePNG>(png, pngBytes));
    ByteBuilder b;
    b.raw(IconDirectory({{5, 3, 32, 22}}));
    StoreLE32(b.bytes.data() + 14, static_cast<uint32_t>(pngBytes.size()));
    b.raw(pngBytes);
    CRasterImage image(kRasterIco);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageICO>(image, b.bytes));
    ExpectSamePixels(png, image);
}

TEST(IcoCodec, EncoderLimitsAndFailedWrites)
{
    CRasterImage big(kRasterIco);
    MakeTestImage(big, 256, 256, 8);
    Bytes file;
    std::string error;
    EXPECT_FALSE(EncodeWithCodec<CRasterImageICO>(big, file, &error));
    EXPECT_EQ(error, "Can't save this image as icon");
    CRasterImage small(kRasterIco);
    MakeTestImage(small, 48, 48, 24);
    EXPECT_FALSE(EncodeToDevFull<CRasterImageICO>(small));
}

TEST(IcoCodec, DamagedDirectoriesAndTruncatedIconsFailCleanly)
{
    CRasterImage image(kRasterIco);
    EXPECT_FALSE(DecodeWithCodec<CRasterImageICO>(image, {0, 0, 2, 0, 1, 0}));  // a cursor, not an icon
    EXPECT_FALSE(DecodeWithCodec<CRasterImageICO>(image, {0, 0, 1, 0, 5, 0}));  // entries missing
    EXPECT_FALSE(DecodeWithCodec<CRasterImageICO>(image, IconDirectory({{4, 4, 8, 0x7FFFFFF0}})));
    CRasterImage source(kRasterIco);
    MakeTestImage(source, 7, 5, 24);
    ASSERT_NE(source.CreateAlpha(), nullptr);
    Bytes file;
    ASSERT_TRUE(EncodeWithCodec<CRasterImageICO>(source, file));
    DecodeEveryPrefix<CRasterImageICO>(file);
}

}  // namespace
}  // namespace bmp_ico_test
