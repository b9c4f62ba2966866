#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "formats/codecs/tiff/raster_image_tif.h"
#include "tests/formats/codecs/codec2_test_util.h"

namespace tiff_codec_test {
namespace {

struct PageSpec {
    uint32_t width = 4, height = 3;
    uint16_t samples = 1, bits = 8, photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t orientation = 0;  // 0: no tag
    uint32_t rowsPerStrip = 2;
    std::vector<uint16_t> colorMap;  // red, green, blue arrays back to back
    // Sample value of (x, y, sample), y from the top.
    std::function<uint32_t(uint32_t, uint32_t, uint32_t)> value;
};

// Writes pages with libtiff through our own stream functions into memory.
Bytes WriteTiff(const std::vector<PageSpec>& pages)
{
    CRasterMemFile memory;
    TIFF* tif = TiffStreamOpen(&memory, "w");
    EXPECT_NE(tif, nullptr);
    if (!tif)
        return {};
    for (const PageSpec& p : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.sampleFormat);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
        if (p.orientation)
            TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
        // Samples beyond the colours are alpha.
        const uint16_t colours = p.photometric == PHOTOMETRIC_RGB ? 3 : p.photometric == PHOTOMETRIC_SEPARATED ? 4 : 1;
        if (p.samples > colours) {
            const std::vector<uint16_t> extra(p.samples - colours, EXTRASAMPLE_UNASSALPHA);
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, p.samples - colours, extra.data());
        }
        if (!p.colorMap.empty()) {
            const size_t n = p.colorMap.size() / 3;
            TIFFSetField(tif, TIFFTAG_COLORMAP, p.colorMap.data(), p.colorMap.data() + n, p.colorMap.data() + 2 * n);
        }
        // Separate planes are written one sample at a time, a line of one sample each.
        const bool separate = p.planar == PLANARCONFIG_SEPARATE;
        const uint32_t perLine = separate ? 1 : p.samples;
        const size_t lineBytes = (static_cast<size_t>(p.width) * perLine * p.bits + 7) / 8;
        for (uint32_t plane = 0; plane < (separate ? p.samples : 1u); ++plane) {
            for (uint32_t y = 0; y < p.height; ++y) {
                Bytes line(lineBytes, 0);
                for (uint32_t x = 0; x < p.width; ++x)
                    for (uint32_t k = 0; k < perLine; ++k) {
                        const uint32_t s = separate ? plane : k;
                        const uint32_t v = p.value(x, y, s);
                        const size_t i = static_cast<size_t>(x) * perLine + k;
                        if (p.bits == 32) {
                            std::memcpy(line.data() + 4 * i, &v, 4);
                        } else if (p.bits == 16) {
                            const uint16_t v16 = static_cast<uint16_t>(v);
                            std::memcpy(line.data() + 2 * i, &v16, 2);
                        } else if (p.bits == 8) {
                            line[i] = static_cast<uint8_t>(v);
                        } else {
                            const size_t bit = i * p.bits;
                            line[bit / 8] |= static_cast<uint8_t>(v << (8 - p.bits - bit % 8));
                        }
                    }
                EXPECT_EQ(TIFFWriteScanline(tif, line.data(), y, static_cast<uint16_t>(plane)), 1);
            }
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return Bytes(memory.buffer, memory.buffer + memory.size);
}

uint32_t Pattern(uint32_t x, uint32_t y, uint32_t s)
{
    return (x * 40 + y * 7 + s * 90) & 0xFF;
}

TEST(TiffCodec, RoundTripsEveryWrittenLayout)
{
    for (uint32_t bpp : {1u, 4u, 8u, 24u}) {
        for (bool withAlpha : {false, true}) {
            if (withAlpha && bpp < 8)
                continue;
            SCOPED_TRACE(testing::Message() << bpp << " bits, alpha " << withAlpha);
            CRasterImage source(kRasterTiff);
            MakeTestImage(source, 21, 19, bpp);
            source.SetXDpi(150);
            if (bpp == 1) {  // a 1-bit page holds black and white only
                source.SetPaletteColor(0, 0, 0, 0);
                source.SetPaletteColor(1, 255, 255, 255);
            }
            if (withAlpha) {
                ASSERT_NE(source.CreateAlpha(), nullptr);
                for (int i = 0; i < 21 * 19; ++i)
                    source.alpha[i] = static_cast<uint8_t>(i * 5);
            }
            Bytes file;
            ASSERT_TRUE(EncodeWithCodec<CRasterImageTIF>(source, file));
            EXPECT_EQ(file[0], 0x4D);
            EXPECT_EQ(file[1], 0x4D);
            CRasterImage decoded(kRasterTiff);
            ASSERT_TRUE(DecodeWithCodec<CRasterImageTIF>(decoded, file));
            EXPECT_EQ(decoded.info.frameCount, 1);
            EXPECT_EQ(decoded.GetBpp(), bpp);
            EXPECT_EQ(decoded.info.xDpi, 150);
            ExpectSamePixels(source, decoded);
            EXPECT_EQ(decoded.HasAlpha(), withAlpha);
            if (withAlpha) {
                EXPECT_EQ(0, std::memcmp(source.alpha, decoded.alpha, 21 * 19));
            }
        }
    }
}

TEST(TiffCodec, OneBitImagesAreWrittenMinIsWhiteWithoutTouchingTheCaller)
{
    CRasterImage image(kRasterTiff);
    MakeTestImage(image, 9, 2, 1);
    image.SetPaletteColor(0, 0, 0, 0);
    image.SetPaletteColor(1, 255, 255, 255);
    const Bytes rows(image.GetBits(), image.GetBits() + image.header.biSizeImage);
    Bytes file;
    ASSERT_TRUE(EncodeWithCodec<CRasterImageTIF>(image, file));
    EXPECT_EQ(Bytes(image.GetBits(), image.GetBits() + image.header.biSizeImage), rows);
    EXPECT_EQ(image.GetPaletteColor(0).rgbRed, 0);
    CRasterImage decoded(kRasterTiff);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageTIF>(decoded, file));
    EXPECT_EQ(decoded.GetPaletteColor(0).rgbRed, 255);  // min-is-white: white first
    ExpectSamePixels(image, decoded);
}

TEST(TiffCodec, PagesAndTheirCount)
{
    PageSpec a, b, c;
    a.value = [](uint32_t, uint32_t, uint32_t) { return 10u; };
    b.value = [](uint32_t, uint32_t, uint32_t) { return 20u; };
    c.value = [](uint32_t, uint32_t, uint32_t) { return 30u; };
    const Bytes file = WriteTiff({a, b, c});
    CRasterImage image(kRasterTiff);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageTIF>(image, file, 1));
    EXPECT_EQ(image.info.frameCount, 3);
    EXPECT_EQ(image.GetPixelIndex(0, 0), 20);
    CRasterImage missing(kRasterTiff);
    EXPECT_FALSE(DecodeWithCodec<CRasterImageTIF>(missing, file, 3));
    EXPECT_STREQ(missing.GetLastError(), "Error: page not present in TIFF file");
    EXPECT_EQ(missing.info.frameCount, 3);
}

TEST(TiffCodec, StripLayoutsTable)
{
    struct Case {
        const char* name;
        PageSpec page;
        uint32_t expectBpp;
        bool expectAlpha;
        // expected colour (r, g, b) of pixel (x, y from the top), and its alpha
        std::function<std::array<uint32_t, 4>(uint32_t, uint32_t)> expect;
    };
    std::vector<Case> cases;
    {
        Case c{"1-bit min-is-white", {}, 1, false, nullptr};
        c.page.bits = 1;
        c.page.photometric = PHOTOMETRIC_MINISWHITE;
        c.page.width = 11;
        c.page.value = [](uint32_t x, uint32_t y, uint32_t) { return (x + y) & 1; };
        c.expect = [](uint32_t x, uint32_t y) {
            const uint32_t v = ((x + y) & 1) ? 0 : 255;
            return std::array<uint32_t, 4>{v, v, v, 255};
        };
        cases.push_back(c);
    }
    {
        Case c{"4-bit min-is-black, packbits", {}, 4, false, nullptr};
        c.page.bits = 4;
        c.page.width = 5;
        c.page.compression = COMPRESSION_PACKBITS;
        c.page.value = [](uint32_t x, uint32_t y, uint32_t) { return (x * 3 + y) & 15; };
        c.expect = [](uint32_t x, uint32_t y) {
            const uint32_t v = ((x * 3 + y) & 15) * 17;
            return std::array<uint32_t, 4>{v, v, v, 255};
        };
        cases.push_back(c);
    }
    {
        Case c{"16-bit grey, deflate", {}, 8, false, nullptr};
        c.page.bits = 16;
        c.page.compression = COMPRESSION_ADOBE_DEFLATE;
        c.page.value = [](uint32_t x, uint32_t y, uint32_t) { return (x * 5000 + y * 300) & 0xFFFF; };
        c.expect = [](uint32_t x, uint32_t y) {
            const uint32_t v = ((x * 5000 + y * 300) & 0xFFFF) >> 8;
            return std::array<uint32_t, 4>{v, v, v, 255};
        };
        cases.push_back(c);
    }
    {
        Case c{"8-bit grey with alpha, LZW", {}, 8, true, nullptr};
        c.page.samples = 2;
        c.page.compression = COMPRESSION_LZW;
        c.page.value = Pattern;
        c.expect = [](uint32_t x, uint32_t y) {
            const uint32_t v = Pattern(x, y, 0);
            return std::array<uint32_t, 4>{v, v, v, Pattern(x, y, 1)};
        };
        cases.push_back(c);
    }
    {
        Case c{"palette with 16-bit map", {}, 8, false, nullptr};
        c.page.photometric = PHOTOMETRIC_PALETTE;
        c.page.colorMap.assign(768, 0);
        for (int i = 0; i < 256; ++i) {
            c.page.colorMap[i] = static_cast<uint16_t>(i * 257);
            c.page.colorMap[256 + i] = 32896;
            c.page.colorMap[512 + i] = 65535;
        }
        c.page.value = Pattern;
        c.expect = [](uint32_t x, uint32_t y) { return std::array<uint32_t, 4>{Pattern(x, y, 0), 128, 255, 255}; };
        cases.push_back(c);
    }
    {
        Case c{"palette with 8-bit map values", {}, 4, false, nullptr};
        c.page.photometric = PHOTOMETRIC_PALETTE;
        c.page.bits = 4;
        c.page.colorMap.assign(48, 0);
        for (int i = 0; i < 16; ++i) {
            c.page.colorMap[i] = static_cast<uint16_t>(i * 10);
            c.page.colorMap[16 + i] = 200;
            c.page.colorMap[32 + i] = 7;
        }
        c.page.value = [](uint32_t x, uint32_t, uint32_t) { return x & 15; };
        c.expect = [](uint32_t x, uint32_t) { return std::array<uint32_t, 4>{(x & 15) * 10, 200, 7, 255}; };
        cases.push_back(c);
    }
    {
        Case c{"RGB 16-bit through the RGBA reader", {}, 24, false, nullptr};
        c.page.samples = 3;
        c.page.bits = 16;
        c.page.photometric = PHOTOMETRIC_RGB;
        c.page.value = [](uint32_t x, uint32_t y, uint32_t s) { return Pattern(x, y, s) * 257; };
        c.expect = [](uint32_t x, uint32_t y) {
            return std::array<uint32_t, 4>{Pattern(x, y, 0), Pattern(x, y, 1), Pattern(x, y, 2), 255};
        };
        cases.push_back(c);
    }
    {
        Case c{"RGBA 8-bit", {}, 24, true, nullptr};
        c.page.samples = 4;
        c.page.photometric = PHOTOMETRIC_RGB;
        c.page.value = [](uint32_t x, uint32_t y, uint32_t s) { return s == 3 ? 255u : Pattern(x, y, s); };
        c.expect = [](uint32_t x, uint32_t y) {
            return std::array<uint32_t, 4>{Pattern(x, y, 0), Pattern(x, y, 1), Pattern(x, y, 2), 255};
        };
        cases.push_back(c);
    }
    {
        // Even columns hold ink without black, odd ones black alone; the fifth sample is alpha,
        // which a CMYK page does not carry into the picture.
        Case c{"CMYK 16-bit with a fifth sample, LZW", {}, 24, false, nullptr};
        c.page.samples = 5;
        c.page.bits = 16;
        c.page.photometric = PHOTOMETRIC_SEPARATED;
        c.page.compression = COMPRESSION_LZW;
        c.page.value = [](uint32_t x, uint32_t y, uint32_t s) -> uint32_t {
            if (s == 4)
                return 12345;
            if (x % 2 == 0)
                return s == 3 ? 0 : (255 - Pattern(x, y, s)) * 257;
            return s == 3 ? (255 - Pattern(x, y, 0)) * 257 : 0;
        };
        c.expect = [](uint32_t x, uint32_t y) {
            if (x % 2 == 0)
                return std::array<uint32_t, 4>{Pattern(x, y, 0), Pattern(x, y, 1), Pattern(x, y, 2), 255};
            return std::array<uint32_t, 4>{Pattern(x, y, 0), Pattern(x, y, 0), Pattern(x, y, 0), 255};
        };
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRasterImage image(kRasterTiff);
        ASSERT_TRUE(DecodeWithCodec<CRasterImageTIF>(image, WriteTiff({c.page})));
        EXPECT_EQ(image.GetBpp(), c.expectBpp);
        EXPECT_EQ(image.HasAlpha(), c.expectAlpha);
        for (uint32_t y = 0; y < c.page.height; ++y)
            for (uint32_t x = 0; x < c.page.width; ++x) {
                const RGBQUAD p = image.GetPixelColor(x, c.page.height - 1 - y);
                const auto e = c.expect(x, y);
                EXPECT_EQ(p.rgbRed, e[0]) << x << "," << y;
                EXPECT_EQ(p.rgbGreen, e[1]) << x << "," << y;
                EXPECT_EQ(p.rgbBlue, e[2]) << x << "," << y;
                if (c.expectAlpha) {
                    EXPECT_EQ(image.GetAlphaAt(x, c.page.height - 1 - y), e[3]);
                }
            }
    }
}

TEST(TiffCodec, OrientationTurnsStripPages)
{
    // 3 x 2 picture, values 0..5 row by row from the top-left.
    const uint8_t picture[2][3] = {{0, 1, 2}, {3, 4, 5}};
    struct Case {
        uint16_t orientation;
        int32_t width, height;
        // the stored value that lands at each displayed position (top row first)
        std::vector<std::vector<uint8_t>> shown;
    };
    const Case cases[] = {
        {1, 3, 2, {{0, 1, 2}, {3, 4, 5}}},
        {2, 3, 2, {{2, 1, 0}, {5, 4, 3}}},
        {3, 3, 2, {{5, 4, 3}, {2, 1, 0}}},
        {4, 3, 2, {{3, 4, 5}, {0, 1, 2}}},
        {6, 2, 3, {{3, 0}, {4, 1}, {5, 2}}},
        {8, 2, 3, {{2, 5}, {1, 4}, {0, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        PageSpec p;
        p.width = 3;
        p.height = 2;
        p.orientation = c.orientation;
        p.value = [&](uint32_t x, uint32_t y, uint32_t) { return picture[y][x]; };
        CRasterImage image(kRasterTiff);
        ASSERT_TRUE(DecodeWithCodec<CRasterImageTIF>(image, WriteTiff({p})));
        ASSERT_EQ(image.GetWidth(), c.width);
        ASSERT_EQ(image.GetHeight(), c.height);
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x)
                EXPECT_EQ(image.GetPixelIndex(x, c.height - 1 - y), c.shown[y][x]) << x << "," << y;
    }
}

TEST(TiffCodec, PaletteOfSixteenBitIndicesNeverOverrunsTheWorkTable)
{
    // A palette page with 16-bit indices carries a 65536-entry map: it is read in colour.
    PageSpec p;
    p.photometric = PHOTOMETRIC_PALETTE;
    p.bits = 16;
    p.colorMap.assign(3 * 65536, 0);
    for (size_t i = 0; i < 65536; ++i)
        p.colorMap[i] = static_cast<uint16_t>(i);
    p.value = [](uint32_t x, uint32_t, uint32_t) { return x * 0x4000; };
    CRasterImage image(kRasterTiff);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageTIF>(image, WriteTiff({p})));
    EXPECT_EQ(image.GetBpp(), 24);
    EXPECT_EQ(image.GetPixelColor(1, 0).rgbRed, 0x40);
}

TEST(TiffCodec, DamagedFilesAndFailedWrites)
{
    CRasterImage image(kRasterTiff);
    EXPECT_FALSE(DecodeWithCodec<CRasterImageTIF>(image, {'M', 'M', 0, 42, 0, 0}));
    EXPECT_STREQ(image.GetLastError(), "Error encountered while opening TIFF file");
    EXPECT_FALSE(DecodeWithCodec<CRasterImageTIF>(image, {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}));

    PageSpec p;
    p.width = 30;
    p.height = 20;
    p.compression = COMPRESSION_LZW;
    p.value = Pattern;
    const Bytes file = WriteTiff({p});
    DecodeEveryPrefix<CRasterImageTIF>(file, 11);
    Bytes damaged = file;
    for (size_t i = 8; i < damaged.size(); i += 7)
        damaged[i] ^= 0x5A;
    DecodeWithCodec<CRasterImageTIF>(image, damaged);

    // 140 bytes claiming 16000 x 16000 colour pixels (768 MB): refused before anything is made.
    ByteBuilder huge;
    huge.text("II").le16(42).le32(8).le16(9);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        huge.le16(tag).le16(type).le32(1);
        type == 3 ? huge.le16(value).le16(0) : huge.le32(value);
    };
    entry(256, 4, 16000);
    entry(257, 4, 16000);
    entry(258, 3, 8);
    entry(259, 3, 1);
    entry(262, 3, 2);
    entry(273, 4, 8 + 2 + 9 * 12 + 4);
    entry(277, 3, 3);
    entry(278, 4, 16000);
    entry(279, 4, 16);
    huge.le32(0).fill(16, 0x80);
    EXPECT_FALSE(DecodeWithCodec<CRasterImageTIF>(image, huge.bytes));
    EXPECT_STREQ(image.GetLastError(), "TIFF image larger than the file can hold");

    CRasterImage source(kRasterTiff);
    MakeTestImage(source, 64, 64, 24);
    EXPECT_FALSE(EncodeToDevFull<CRasterImageTIF>(source));
    CRasterImageTIF codec;
    EXPECT_FALSE(codec.Encode(nullptr));
    EXPECT_STREQ(codec.GetLastError(), "invalid file pointer");
}

// A whole file whose layout no reader here takes is refused by what it holds, not called damaged.
TEST(TiffCodec, LayoutsNoReaderTakesAreRefusedByName)
{
    struct Case {
        uint16_t photometric, samples, bits, planar, sampleFormat;
        const char* message;
    };
    const Case cases[] = {
        {PHOTOMETRIC_SEPARATED, 4, 16, PLANARCONFIG_SEPARATE, SAMPLEFORMAT_UINT,
         "TIFF layout not supported: photometric 5, 4 samples of 16 bits in separate planes"},
        {PHOTOMETRIC_MINISBLACK, 1, 16, PLANARCONFIG_CONTIG, SAMPLEFORMAT_IEEEFP,
         "TIFF layout not supported: photometric 1, 1 floating-point samples of 16 bits"},
        {PHOTOMETRIC_RGB, 3, 32, PLANARCONFIG_CONTIG, SAMPLEFORMAT_IEEEFP,
         "TIFF layout not supported: photometric 2, 3 floating-point samples of 32 bits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        PageSpec p;
        p.photometric = c.photometric;
        p.samples = c.samples;
        p.bits = c.bits;
        p.planar = c.planar;
        p.sampleFormat = c.sampleFormat;
        p.value = Pattern;
        CRasterImage image(kRasterTiff);
        EXPECT_FALSE(DecodeWithCodec<CRasterImageTIF>(image, WriteTiff({p})));
        EXPECT_STREQ(image.GetLastError(), c.message);
    }
}

TEST(TiffCodec, WrittenFilesPassTiffinfo)
{
    if (access("/usr/bin/tiffinfo", X_OK) != 0)
        GTEST_SKIP() << "tiffinfo is not installed";
    for (uint32_t bpp : {1u, 4u, 8u, 24u}) {
        CRasterImage source(kRasterTiff);
        MakeTestImage(source, 33, 17, bpp);
        Bytes file;
        ASSERT_TRUE(EncodeWithCodec<CRasterImageTIF>(source, file));
        const std::string path = testing::TempDir() + "codecs2_" + std::to_string(bpp) + ".tif";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
        const std::string command = "/usr/bin/tiffinfo -D '" + path + "' >/dev/null 2>" + path + ".err";
        EXPECT_EQ(std::system(command.c_str()), 0) << bpp;
        std::ifstream err(path + ".err");
        const std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "") << bpp;
        std::remove(path.c_str());
        std::remove((path + ".err").c_str());
    }
}

}  // namespace
}  // namespace tiff_codec_test
