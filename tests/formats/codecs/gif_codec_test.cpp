#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "formats/codecs/gif/raster_image_gif.h"
#include "tests/formats/codecs/codec2_test_util.h"

namespace gif_codec_test {
namespace {

// Offset of the first frame's minimum code size byte in a file written for a paletted image.
size_t CodeSizeOffset(const CRasterImage& image)
{
    return 13 + 3 * image.header.biClrUsed + 8 + 10;
}

TEST(GifCodec, PalettedImagesRoundTripWithTheirSettings)
{
    for (uint32_t bpp : {1u, 4u, 8u}) {
        for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {40, 33}}) {
            SCOPED_TRACE(testing::Message() << bpp << " bits " << w << "x" << h);
            CRasterImage source(kRasterGif);
            MakeTestImage(source, w, h, bpp);
            source.info.transparentIndex = 1;
            source.info.frameDelay = 12;
            Bytes file;
            ASSERT_TRUE(EncodeWithCodec<CRasterImageGIF>(source, file));
            EXPECT_EQ(0, std::memcmp(file.data(), "GIF89a", 6));
            EXPECT_EQ(file.back(), ';');
            CRasterImage decoded(kRasterGif);
            ASSERT_TRUE(DecodeWithCodec<CRasterImageGIF>(decoded, file));
            EXPECT_EQ(decoded.GetBpp(), bpp);
            EXPECT_EQ(decoded.info.frameCount, 1);
            EXPECT_EQ(decoded.info.transparentIndex, 1);
            EXPECT_EQ(decoded.info.frameDelay, 12u);
            ExpectSamePixels(source, decoded);
        }
    }
}

TEST(GifCodec, CodeSizesAndClearCodes)
{
    struct Case {
        uint32_t bpp;
        uint8_t codeSize;
        uint32_t clear;
        int firstCodeBits;
    };
    for (const Case& c : {Case{1, 2, 4, 3}, Case{4, 4, 16, 5}, Case{8, 8, 256, 9}}) {
        CRasterImage image(kRasterGif);
        MakeTestImage(image, 3, 2, c.bpp);
        Bytes file;
        ASSERT_TRUE(EncodeWithCodec<CRasterImageGIF>(image, file));
        const size_t at = CodeSizeOffset(image);
        EXPECT_EQ(file[at], c.codeSize);
        const uint32_t firstCode = LoadLE16(file.data() + at + 2) & ((1u << c.firstCodeBits) - 1);
        EXPECT_EQ(firstCode, c.clear);
    }
}

TEST(GifCodec, LongRunFromAClearUsesGrowingCodeLengths)
{
    const Bytes pixels(1000, 3);
    Bytes data;
    std::vector<uint16_t> codes;
    GifRleCompress(pixels.data(), pixels.size(), 9, data, &codes);
    // Clear, the literal, codes for runs of 2 to 44 (1 + 2 + ... + 44 = 990), 10 more, end.
    std::vector<uint16_t> expected = {256, 3};
    for (int k = 2; k <= 44; ++k)
        expected.push_back(static_cast<uint16_t>(258 + k - 2));
    expected.push_back(258 + 10 - 2);
    expected.push_back(257);
    EXPECT_EQ(codes, expected);
}

TEST(GifCodec, TrueColourMosaicReadsBackWholeAtEverySize)
{
    for (auto [w, h] : {std::pair{100, 40}, {10, 100}, {100, 10}, {17, 15}, {18, 16}, {1, 1}, {35, 31}, {3, 200}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        CRasterImage source(kRasterGif);
        MakeTestImage(source, w, h, 24);
        Bytes file;
        ASSERT_TRUE(EncodeWithCodec<CRasterImageGIF>(source, file));
        CRasterImage decoded(kRasterGif);
        ASSERT_TRUE(DecodeWithCodec<CRasterImageGIF>(decoded, file));
        const int tiles = ((w + 16) / 17) * ((h + 14) / 15);
        EXPECT_EQ(decoded.info.frameCount, tiles);
        EXPECT_EQ(decoded.GetWidth(), w);
        EXPECT_EQ(decoded.GetHeight(), h);
        ExpectSamePixels(source, decoded);
    }
    // 100 x 40: 6 tiles per band, bands of 15, 15 and 10 rows.
    CRasterImage source(kRasterGif);
    MakeTestImage(source, 100, 40, 24);
    Bytes file;
    ASSERT_TRUE(EncodeWithCodec<CRasterImageGIF>(source, file));
    EXPECT_EQ(file[10], 0x11);
    CRasterImage decoded(kRasterGif);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageGIF>(decoded, file));
    EXPECT_EQ(decoded.info.frameCount, 18);
    EXPECT_EQ(decoded.GetBpp(), 24);
}

TEST(GifCodec, MosaicKeepsTheTransparentColour)
{
    CRasterImage source(kRasterGif);
    MakeTestImage(source, 30, 20, 24);
    source.info.transparentIndex = 0;
    source.info.transparentColor = RGBQUAD{1, 2, 3, 0};
    for (int x = 0; x < 30; ++x)
        source.SetPixelColor(x, 5, RGBQUAD{1, 2, 3, 0});
    Bytes file;
    ASSERT_TRUE(EncodeWithCodec<CRasterImageGIF>(source, file));
    CRasterImage decoded(kRasterGif);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageGIF>(decoded, file));
    ExpectSamePixels(source, decoded);
    EXPECT_EQ(decoded.info.transparentIndex, 0);
    EXPECT_EQ(decoded.GetTransparentColor().rgbRed, 3);
}

// A GIF assembled from parts: screen, global table, and frames given as (control, descriptor,
// local table, pixels).
struct GifFrameSpec {
    int32_t left, top, width, height;
    int32_t transparent = -1;
    uint32_t disposal = 0;
    Bytes localTable;  // rgb triples, a power of two count, or empty
    Bytes pixels;      // rows from the top, in file order
    bool interlaced = false;
};

Bytes BuildGif(int32_t width, int32_t height, const Bytes& globalTable, const std::vector<GifFrameSpec>& frames,
               const Bytes& beforeFrames = {})
{
    auto sizeBits = [](size_t entries) {
        uint8_t bits = 0;
        while ((2u << bits) < entries)
            ++bits;
        return bits;
    };
    ByteBuilder b;
    b.text("GIF89a").le16(width).le16(height);
    b.u8(globalTable.empty() ? 0 : 0x80 | sizeBits(globalTable.size() / 3)).u8(0).u8(0).raw(globalTable);
    b.raw(beforeFrames);
    for (const GifFrameSpec& f : frames) {
        b.u8('!').u8(0xF9).u8(4).u8((f.disposal << 2) | (f.transparent >= 0 ? 1 : 0)).le16(0);
        b.u8(f.transparent >= 0 ? f.transparent : 0).u8(0);
        b.u8(',').le16(f.left).le16(f.top).le16(f.width).le16(f.height);
        b.u8((f.localTable.empty() ? 0 : 0x80 | sizeBits(f.localTable.size() / 3)) | (f.interlaced ? 0x40 : 0));
        b.raw(f.localTable);
        b.u8(8);
        Bytes data;
        GifRleCompress(f.pixels.data(), f.pixels.size(), 9, data);
        b.raw(data).u8(0);
    }
    b.u8(';');
    return b.bytes;
}

Bytes Table(std::initializer_list<uint32_t> colours, size_t entries)
{
    Bytes t;
    for (uint32_t c : colours) {
        t.push_back(static_cast<uint8_t>(c >> 16));
        t.push_back(static_cast<uint8_t>(c >> 8));
        t.push_back(static_cast<uint8_t>(c));
    }
    t.resize(entries * 3, 0);
    return t;
}

TEST(GifCodec, InterlacedRowsFollowTheFourPasses)
{
    GifFrameSpec f{0, 0, 1, 10};
    for (uint8_t v = 0; v < 10; ++v)
        f.pixels.push_back(v);
    f.interlaced = true;
    Bytes table;
    for (int i = 0; i < 16; ++i)
        for (int k = 0; k < 3; ++k)
            table.push_back(static_cast<uint8_t>(i));
    const Bytes file = BuildGif(1, 10, table, {f});
    CRasterImage image(kRasterGif);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageGIF>(image, file));
    const int rowOfLine[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    for (int line = 0; line < 10; ++line)
        EXPECT_EQ(image.GetPixelIndex(0, 9 - rowOfLine[line]), line) << "line " << line;
}

TEST(GifCodec, AnimationFramesComposeInColourWhenPalettesDiffer)
{
    const Bytes global = Table({0x000000, 0xFF0000, 0x00FF00, 0x0000FF}, 4);
    GifFrameSpec f0{0, 0, 3, 2};
    f0.pixels = {1, 1, 1, 1, 1, 1};  // red
    GifFrameSpec f1{1, 0, 2, 2, 0, 1};
    f1.disposal = 1;
    f1.pixels = {2, 0, 0, 2};  // green where not transparent
    GifFrameSpec f2{0, 1, 1, 1, -1, 1};
    f2.disposal = 1;
    f2.localTable = Table({0x123456, 0xABCDEF}, 2);  // its own palette
    f2.pixels = {1};
    GifFrameSpec f0d = f0;
    f0d.disposal = 1;
    const Bytes file = BuildGif(3, 2, global, {f0d, f1, f2});

    CRasterImage second(kRasterGif);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageGIF>(second, file, 1));
    EXPECT_EQ(second.info.frameCount, 3);
    EXPECT_EQ(second.GetBpp(), 4);  // the shared table keeps indices
    const uint32_t expected1[2][3] = {{0xFF0000, 0x00FF00, 0xFF0000}, {0xFF0000, 0xFF0000, 0x00FF00}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const RGBQUAD p = second.GetPixelColor(x, 1 - y);
            EXPECT_EQ(static_cast<uint32_t>(p.rgbRed << 16 | p.rgbGreen << 8 | p.rgbBlue), expected1[y][x]) << x << "," << y;
        }

    CRasterImage third(kRasterGif);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageGIF>(third, file, 2));
    ASSERT_EQ(third.GetBpp(), 24);
    const uint32_t expected2[2][3] = {{0xFF0000, 0x00FF00, 0xFF0000}, {0xABCDEF, 0xFF0000, 0x00FF00}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const RGBQUAD p = third.GetPixelColor(x, 1 - y);
            EXPECT_EQ(static_cast<uint32_t>(p.rgbRed << 16 | p.rgbGreen << 8 | p.rgbBlue), expected2[y][x]) << x << "," << y;
        }

    CRasterImage none(kRasterGif);
    EXPECT_FALSE(DecodeWithCodec<CRasterImageGIF>(none, file, 3));
    EXPECT_EQ(none.info.frameCount, 3);
}

TEST(GifCodec, TransparentFramesFillTheirPaletteWithWhiteAndKeepRealColours)
{
    GifFrameSpec f{0, 0, 2, 1, 3};
    f.pixels = {255 % 32, 3};
    Bytes table32 = Table({}, 32);
    table32[3 * 31] = 9;
    CRasterImage image(kRasterGif);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageGIF>(image, BuildGif(2, 1, table32, {f})));
    EXPECT_EQ(image.GetBpp(), 8);
    EXPECT_EQ(image.info.transparentIndex, 3);
    EXPECT_EQ(image.GetPaletteColor(32).rgbRed, 255);
    EXPECT_EQ(image.GetPaletteColor(255).rgbBlue, 255);
    EXPECT_EQ(image.GetPaletteColor(31).rgbRed, 9);

    // A full table without white keeps entry 255 as it is.
    Bytes table256 = Table({}, 256);
    table256[3 * 255] = 77;
    f.pixels = {255, 3};
    ASSERT_TRUE(DecodeWithCodec<CRasterImageGIF>(image, BuildGif(2, 1, table256, {f})));
    EXPECT_EQ(image.GetPixelColor(0, 0).rgbRed, 77);
}

// Frames of a GIF cost work in proportion to their area whatever their data holds, so a file may
// ask only for as many pixels as its bytes can code: a small file claiming huge or countless frames
// fails with a clear message, while every real animation opens.
TEST(GifCodec, FrameAreaIsBoundedByTheFileLength)
{
    // 100 frames of 1000 x 1000, each one colour: the most pixels LZW data can code per byte. Each
    // frame is drawn over the previous one.
    const Bytes palette = Table({0x000000, 0xFF0000, 0x00FF00, 0x0000FF}, 4);
    std::vector<Bytes> solid(4);
    for (uint8_t c = 0; c < 4; ++c) {
        const Bytes pixels(1000 * 1000, c);
        GifRleCompress(pixels.data(), pixels.size(), 3, solid[c]);
    }
    ByteBuilder animation;
    animation.text("GIF89a").le16(1000).le16(1000).u8(0x81).u8(0).u8(0).raw(palette);
    for (int k = 0; k < 100; ++k) {
        animation.u8('!').u8(0xF9).u8(4).u8(1 << 2).le16(5).u8(0).u8(0);
        animation.u8(',').le16(0).le16(0).le16(1000).le16(1000).u8(0).u8(2).raw(solid[k % 4]).u8(0);
    }
    animation.u8(';');
    CRasterImage image(kRasterGif);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageGIF>(image, animation.bytes, 99)) << image.GetLastError();
    EXPECT_EQ(image.info.frameCount, 100);
    EXPECT_EQ(image.GetPixelColor(0, 0).rgbBlue, 255);  // frame 99 is colour 3
    EXPECT_EQ(image.GetPixelColor(999, 999).rgbBlue, 255);

    // A few hundred bytes claiming frames far larger than any data they carry.
    GifFrameSpec huge{0, 0, 4000, 4000};
    huge.pixels = {1, 1, 1};
    const Bytes oneHuge = BuildGif(4000, 4000, Table({0, 0xFFFFFF}, 2), {huge});
    EXPECT_FALSE(DecodeWithCodec<CRasterImageGIF>(image, oneHuge));
    EXPECT_STREQ(image.GetLastError(), "GIF frames larger than the file can hold");
    GifFrameSpec strip{0, 0, 65535, 4};
    strip.pixels = {1};
    const std::vector<GifFrameSpec> strips(300, strip);
    const Bytes manyStrips = BuildGif(13, 60000, {}, strips);  // no global table: drawn as a mosaic
    EXPECT_FALSE(DecodeWithCodec<CRasterImageGIF>(image, manyStrips, 0));
    EXPECT_STREQ(image.GetLastError(), "GIF frames larger than the file can hold");

    // Files a fuzzer found that kept the decoder busy for half a minute: each stops at the bound or
    // decodes; neither leaves an image larger than the bound allows.
    const std::filesystem::path folder = DV_TEST_DATA_DIR;
    for (const char* name : {"slow-gif-1.gif", "slow-gif-2.gif"}) {
        std::ifstream in(folder / name, std::ios::binary);
        const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(file.size(), 2000u) << name;
        for (int32_t frame : {0, 3}) {
            SCOPED_TRACE(testing::Message() << name << " frame " << frame);
            CRasterImage decoded(kRasterGif);
            if (DecodeWithCodec<CRasterImageGIF>(decoded, file, frame))
                EXPECT_LE(int64_t{decoded.GetWidth()} * decoded.GetHeight(), (int64_t{1} << 20) + 4096 * int64_t(file.size()));
            else
                EXPECT_STREQ(decoded.GetLastError(), "GIF frames larger than the file can hold");
        }
    }
}

TEST(GifCodec, HostileFilesStopCleanly)
{
    CRasterImage image(kRasterGif);
    EXPECT_FALSE(DecodeWithCodec<CRasterImageGIF>(image, {'G', 'I', 'F', '7'}));
    // Application blocks of other layouts (another program's data) are stepped over; a truncated
    // extension ends the reading.
    GifFrameSpec f{0, 0, 1, 1};
    f.pixels = {1};
    const Bytes otherApp = ByteBuilder().u8('!').u8(0xFF).u8(11).text("NETSCAPE2.0").u8(4).fill(4).u8(0).bytes;
    ASSERT_TRUE(DecodeWithCodec<CRasterImageGIF>(image, BuildGif(1, 1, Table({0, 0xFFFFFF}, 2), {f}, otherApp)));
    EXPECT_EQ(image.GetPixelColor(0, 0).rgbRed, 255);
    const Bytes gamma = ByteBuilder().u8('!').u8(0xFF).u8(11).text("ImageMagick").u8(13).text("gamma=0.45455").u8(0).bytes;
    ASSERT_TRUE(DecodeWithCodec<CRasterImageGIF>(image, BuildGif(1, 1, Table({0, 0xFFFFFF}, 2), {f}, gamma)));
    Bytes cut = BuildGif(1, 1, Table({0, 0xFFFFFF}, 2), {}, ByteBuilder().u8('!').u8(0xFF).u8(11).text("NETSC").bytes);
    cut.pop_back();  // no trailer either
    EXPECT_FALSE(DecodeWithCodec<CRasterImageGIF>(image, cut));

    // An empty frame in an animation draws nothing; the next frame still decodes.
    GifFrameSpec empty{0, 0, 0, 0};
    GifFrameSpec last{0, 0, 1, 1};
    last.pixels = {0};
    const Bytes withEmpty = BuildGif(1, 1, Table({0, 0xFFFFFF}, 2), {f, empty, last});
    ASSERT_TRUE(DecodeWithCodec<CRasterImageGIF>(image, withEmpty, 2));
    EXPECT_EQ(image.info.frameCount, 3);
    EXPECT_EQ(image.GetPixelColor(0, 0).rgbRed, 0);

    // LZW data full of codes beyond the table, and a minimum code size of 12.
    ByteBuilder lzw;
    lzw.text("GIF89a").le16(4).le16(4).u8(0x80).u8(0).u8(0).fill(6, 0x40);
    lzw.u8(',').le16(0).le16(0).le16(4).le16(4).u8(0).u8(2).u8(6).fill(6, 0xFF).u8(0).u8(';');
    ASSERT_TRUE(DecodeWithCodec<CRasterImageGIF>(image, lzw.bytes));
    Bytes bad = lzw.bytes;
    bad[13 + 6 + 10] = 12;
    EXPECT_TRUE(DecodeWithCodec<CRasterImageGIF>(image, bad));  // the frame ends; its rows stay zero

    CRasterImage source(kRasterGif);
    MakeTestImage(source, 20, 18, 24);
    Bytes file;
    ASSERT_TRUE(EncodeWithCodec<CRasterImageGIF>(source, file));
    DecodeEveryPrefix<CRasterImageGIF>(file, 5);
    EXPECT_FALSE(EncodeToDevFull<CRasterImageGIF>(source));
}

}  // namespace
}  // namespace gif_codec_test
