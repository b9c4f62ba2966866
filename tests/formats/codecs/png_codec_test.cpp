// PNG codec: every colour type and depth against files written by libpng itself, the encoder's
// choices, round trips and damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/resource.h>
#include <string>

#include <zlib.h>

#include "codec_fixtures.h"
#include "formats/codecs/png/raster_image_png.h"

namespace png_codec_test {
namespace {

uint16_t Sample(uint32_t x, uint32_t y, int channel, int bitDepth)
{
    const uint32_t max = (1u << bitDepth) - 1;
    return static_cast<uint16_t>(((x * 37 + y * 101 + channel * 59) * 2654435761u >> 7) & max);
}

PngSpec MakeSpec(int colorType, int bitDepth, bool interlaced, uint32_t w = 11, uint32_t h = 9)
{
    PngSpec spec;
    spec.width = w;
    spec.height = h;
    spec.colorType = colorType;
    spec.bitDepth = bitDepth;
    spec.interlaced = interlaced;
    const int channels = PngChannels(colorType);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                spec.samples.push_back(Sample(x, y, c, bitDepth));
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < (1 << bitDepth); ++i)
            spec.palette.push_back(png_color{static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i),
                                             static_cast<uint8_t>(i * 3 + 1)});
    }
    return spec;
}

// What the decoded image should show at (x, top row y): colour and alpha.
struct Expected {
    RGBQUAD color;
    uint8_t alpha;
};

Expected ExpectedPixel(const PngSpec& spec, uint32_t x, uint32_t y)
{
    const int channels = PngChannels(spec.colorType);
    const uint16_t* s = spec.samples.data() + (static_cast<size_t>(y) * spec.width + x) * channels;
    auto to8 = [&](uint16_t v) -> uint8_t {
        if (spec.bitDepth == 16)
            return static_cast<uint8_t>(v >> 8);
        return static_cast<uint8_t>(v * 255 / ((1 << spec.bitDepth) - 1));
    };
    switch (spec.colorType) {
    case PNG_COLOR_TYPE_PALETTE: {
        const png_color c = spec.palette[s[0]];
        return {RGBQUAD{c.blue, c.green, c.red, 0}, 255};
    }
    case PNG_COLOR_TYPE_GRAY: return {RGBQUAD{to8(s[0]), to8(s[0]), to8(s[0]), 0}, 255};
    case PNG_COLOR_TYPE_GRAY_ALPHA: return {RGBQUAD{to8(s[0]), to8(s[0]), to8(s[0]), 0}, to8(s[1])};
    case PNG_COLOR_TYPE_RGB: return {RGBQUAD{to8(s[2]), to8(s[1]), to8(s[0]), 0}, 255};
    default: return {RGBQUAD{to8(s[2]), to8(s[1]), to8(s[0]), 0}, to8(s[3])};
    }
}

TEST(PngCodec, DecodesEveryColourTypeAndDepthInterlacedOrNot)
{
    struct Case {
        int colorType;
        int bitDepth;
        uint16_t depth;  // decoded bits per pixel
        bool alpha;
    };
    const Case cases[] = {
        {PNG_COLOR_TYPE_GRAY, 1, 1, false},       {PNG_COLOR_TYPE_GRAY, 2, 4, false},
        {PNG_COLOR_TYPE_GRAY, 4, 4, false},       {PNG_COLOR_TYPE_GRAY, 8, 8, false},
        {PNG_COLOR_TYPE_GRAY, 16, 8, false},      {PNG_COLOR_TYPE_PALETTE, 1, 1, false},
        {PNG_COLOR_TYPE_PALETTE, 2, 4, false},    {PNG_COLOR_TYPE_PALETTE, 4, 4, false},
        {PNG_COLOR_TYPE_PALETTE, 8, 8, false},    {PNG_COLOR_TYPE_RGB, 8, 24, false},
        {PNG_COLOR_TYPE_RGB, 16, 24, false},      {PNG_COLOR_TYPE_RGB_ALPHA, 8, 24, true},
        {PNG_COLOR_TYPE_RGB_ALPHA, 16, 24, true}, {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 24, true},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 16, 24, true},
    };
    for (const Case& c : cases)
        for (bool interlaced : {false, true}) {
            const PngSpec spec = MakeSpec(c.colorType, c.bitDepth, interlaced);
            const std::vector<uint8_t> file = EncodePngFixture(spec);
            ASSERT_FALSE(file.empty());
            CRasterImage image(kRasterBmp);
            const std::string label = "type " + std::to_string(c.colorType) + " depth " +
                                      std::to_string(c.bitDepth) + (interlaced ? " interlaced" : "");
            ASSERT_TRUE(DecodeBytes(image, file, kRasterPng)) << label << ": " << image.GetLastError();
            EXPECT_EQ(image.info.format, static_cast<uint32_t>(kRasterPng));
            EXPECT_EQ(image.header.biBitCount, c.depth) << label;
            EXPECT_EQ(image.HasAlpha(), c.alpha) << label;
            for (uint32_t y = 0; y < spec.height; ++y)
                for (uint32_t x = 0; x < spec.width; ++x) {
                    const Expected e = ExpectedPixel(spec, x, y);
                    const int32_t iy = static_cast<int32_t>(spec.height - 1 - y);
                    RGBQUAD got = image.GetPixelColor(static_cast<int32_t>(x), iy);
                    got.rgbReserved = 0;
                    ASSERT_EQ(got, e.color) << label << " at " << x << "," << y;
                    if (c.alpha) {
                        ASSERT_EQ(image.GetAlphaAt(static_cast<int32_t>(x), iy), e.alpha) << label;
                    }
                }
        }
}

TEST(PngCodec, TwoBitGreyGetsFourLevelPalette)
{
    const PngSpec spec = MakeSpec(PNG_COLOR_TYPE_GRAY, 2, false, 5, 1);
    CRasterImage image(kRasterPng);
    ASSERT_TRUE(DecodeBytes(image, EncodePngFixture(spec), kRasterPng));
    ASSERT_EQ(image.header.biClrUsed, 16u);
    const uint8_t levels[4] = {0, 85, 170, 255};
    for (uint8_t i = 0; i < 4; ++i)
        EXPECT_EQ(image.GetPaletteColor(i), (RGBQUAD{levels[i], levels[i], levels[i], 0}));
    for (uint8_t i = 4; i < 16; ++i)
        EXPECT_EQ(image.GetPaletteColor(i), (RGBQUAD{0, 0, 0, 0}));
    EXPECT_EQ(image.GetPixelIndex(0, 0), spec.samples[0]);
}

TEST(PngCodec, PaletteTransparencyEntries)
{
    PngSpec spec = MakeSpec(PNG_COLOR_TYPE_PALETTE, 4, false, 4, 2);
    spec.trans = {0};
    CRasterImage one(kRasterPng);
    ASSERT_TRUE(DecodeBytes(one, EncodePngFixture(spec), kRasterPng));
    EXPECT_EQ(one.info.transparentIndex, 0);
    EXPECT_FALSE(one.info.paletteAlpha);
    // The palette keeps the file's colours (nothing is composited into it).
    EXPECT_EQ(one.GetPaletteColor(0).rgbGreen, 255);

    spec.trans = {0, 128};
    CRasterImage two(kRasterPng);
    ASSERT_TRUE(DecodeBytes(two, EncodePngFixture(spec), kRasterPng));
    EXPECT_EQ(two.info.transparentIndex, -1);
    EXPECT_TRUE(two.info.paletteAlpha);
    EXPECT_EQ(two.GetPaletteColor(0).rgbReserved, 0);
    EXPECT_EQ(two.GetPaletteColor(1).rgbReserved, 128);
    EXPECT_EQ(two.GetPaletteColor(1).rgbRed, 7);
    for (uint8_t i = 2; i < 16; ++i)
        EXPECT_EQ(two.GetPaletteColor(i).rgbReserved, 255);
}

TEST(PngCodec, AlphaFileWithBackgroundOnlySetsTransparentColour)
{
    PngSpec spec = MakeSpec(PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 3, 3);
    spec.withBackground = true;
    spec.background.red = 10;
    spec.background.green = 20;
    spec.background.blue = 30;
    CRasterImage image(kRasterPng);
    ASSERT_TRUE(DecodeBytes(image, EncodePngFixture(spec), kRasterPng));
    EXPECT_EQ(image.info.transparentColor, (RGBQUAD{30, 20, 10, 0}));
    const Expected e = ExpectedPixel(spec, 1, 1);
    RGBQUAD got = image.GetPixelColor(1, 1);
    got.rgbReserved = 0;
    EXPECT_EQ(got, e.color);
    EXPECT_EQ(image.GetAlphaAt(1, 1), e.alpha);
}

TEST(PngCodec, SimpleTransparencyIsCompositedOverTheBackground)
{
    PngSpec grey;
    grey.width = 2;
    grey.colorType = PNG_COLOR_TYPE_GRAY;
    grey.samples = {100, 200};
    grey.withTransColor = true;
    grey.transColor.gray = 100;
    CRasterImage image(kRasterPng);
    ASSERT_TRUE(DecodeBytes(image, EncodePngFixture(grey), kRasterPng));
    EXPECT_EQ(image.header.biBitCount, 8);
    EXPECT_EQ(image.GetPixelIndex(1, 0), 200);
    const uint8_t composited = image.GetPixelIndex(0, 0);

    PngSpec rgb;
    rgb.width = 2;
    rgb.colorType = PNG_COLOR_TYPE_RGB;
    rgb.samples = {10, 20, 30, 40, 50, 60};
    rgb.withTransColor = true;
    rgb.transColor.red = 10;
    rgb.transColor.green = 20;
    rgb.transColor.blue = 30;
    rgb.withBackground = true;
    rgb.background.red = 1;
    rgb.background.green = 2;
    rgb.background.blue = 3;
    ASSERT_TRUE(DecodeBytes(image, EncodePngFixture(rgb), kRasterPng));
    EXPECT_FALSE(image.HasAlpha());
    EXPECT_EQ(image.GetPixelColor(0, 0), (RGBQUAD{3, 2, 1, 0}));
    EXPECT_EQ(image.GetPixelColor(1, 0), (RGBQUAD{60, 50, 40, 0}));
    EXPECT_NE(composited, 100);
}

TEST(PngCodec, RoundTripsEveryImageKind)
{
    for (uint32_t bits : {1u, 4u, 8u, 24u}) {
        for (bool withAlpha : {false, true}) {
            if (withAlpha && bits != 24)
                continue;
            CRasterImage image(kRasterPng);
            ASSERT_TRUE(image.Create(13, 7, bits, kRasterPng));
            for (int32_t y = 0; y < 7; ++y)
                for (int32_t x = 0; x < 13; ++x) {
                    if (bits == 24)
                        image.SetPixelColor(x, y, RGBQUAD{static_cast<uint8_t>(x * 19), static_cast<uint8_t>(y * 31),
                                                          static_cast<uint8_t>(x * y), 0});
                    else
                        image.SetPixelIndex(x, y, static_cast<uint8_t>(x + 3 * y));
                }
            if (bits != 24)
                for (uint32_t i = 0; i < image.header.biClrUsed; ++i)
                    image.SetPaletteColor(static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                          static_cast<uint8_t>(i * 5));
            if (withAlpha) {
                image.CreateAlpha();
                for (int32_t y = 0; y < 7; ++y)
                    for (int32_t x = 0; x < 13; ++x)
                        image.SetAlphaAt(x, y, static_cast<uint8_t>(x * 20 + y));
            }
            image.SetXDpi(300);
            image.SetYDpi(150);
            bool ok = false;
            const std::vector<uint8_t> file = EncodeBytes(image, kRasterPng, &ok);
            ASSERT_TRUE(ok) << image.GetLastError();
            CRasterImage back(kRasterBmp);
            ASSERT_TRUE(DecodeBytes(back, file, kRasterPng)) << back.GetLastError();
            ASSERT_EQ(back.header.biBitCount, image.header.biBitCount);
            EXPECT_EQ(back.header.biClrUsed, image.header.biClrUsed);
            EXPECT_EQ(std::memcmp(back.GetBits(), image.GetBits(), image.header.biSizeImage), 0) << bits;
            if (bits != 24) {
                EXPECT_EQ(std::memcmp(back.GetPalette(), image.GetPalette(), image.GetPaletteSize()), 0);
            }
            ASSERT_EQ(back.HasAlpha(), withAlpha);
            if (withAlpha) {
                EXPECT_EQ(std::memcmp(back.alpha, image.alpha, 13 * 7), 0);
            }
            EXPECT_EQ(back.info.xDpi, 300);
            EXPECT_EQ(back.info.yDpi, 150);
        }
    }
}

TEST(PngCodec, EncodingMovesTransparentIndexToZero)
{
    CRasterImage image(kRasterPng);
    ASSERT_TRUE(image.Create(3, 1, 8, kRasterPng));
    image.SetGreyRamp();
    image.SetPaletteColor(5, 250, 1, 2);
    image.SetPixelIndex(0, 0, 5);
    image.SetPixelIndex(1, 0, 0);
    image.SetPixelIndex(2, 0, 9);
    image.info.transparentIndex = 5;
    bool ok = false;
    const std::vector<uint8_t> file = EncodeBytes(image, kRasterPng, &ok);
    ASSERT_TRUE(ok);
    // The caller's image has entries 0 and 5 exchanged.
    EXPECT_EQ(image.info.transparentIndex, 0);
    EXPECT_EQ(image.GetPaletteColor(0).rgbRed, 250);
    EXPECT_EQ(image.GetPixelIndex(0, 0), 0);
    EXPECT_EQ(image.GetPixelIndex(1, 0), 5);

    CRasterImage back(kRasterPng);
    ASSERT_TRUE(DecodeBytes(back, file, kRasterPng));
    EXPECT_EQ(back.info.transparentIndex, 0);
    EXPECT_EQ(back.GetPaletteColor(0).rgbRed, 250);
    EXPECT_EQ(back.GetPixelIndex(0, 0), 0);
    EXPECT_EQ(back.GetPixelIndex(2, 0), 9);
}

TEST(PngCodec, TransparentColourOf24BitImageBecomesAlpha)
{
    CRasterImage image(kRasterPng);
    ASSERT_TRUE(image.Create(2, 2, 24, kRasterPng));
    image.SetPixelColor(0, 0, RGBQUAD{1, 2, 3, 0});
    image.SetPixelColor(1, 1, RGBQUAD{1, 2, 3, 0});
    image.SetPixelColor(1, 0, RGBQUAD{9, 9, 9, 0});
    image.info.transparentIndex = 0;
    image.info.transparentColor = RGBQUAD{1, 2, 3, 0};
    bool ok = false;
    const std::vector<uint8_t> file = EncodeBytes(image, kRasterPng, &ok);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(image.HasAlpha());
    CRasterImage back(kRasterPng);
    ASSERT_TRUE(DecodeBytes(back, file, kRasterPng));
    ASSERT_TRUE(back.HasAlpha());
    EXPECT_EQ(back.GetAlphaAt(0, 0), 0);
    EXPECT_EQ(back.GetAlphaAt(1, 1), 0);
    EXPECT_EQ(back.GetAlphaAt(1, 0), 255);
    EXPECT_EQ(back.GetAlphaAt(0, 1), 255);
}

TEST(PngCodec, AlphaCeilingScalesWrittenAlpha)
{
    CRasterImage image(kRasterPng);
    ASSERT_TRUE(image.Create(2, 1, 24, kRasterPng));
    image.CreateAlpha();
    image.SetAlphaAt(0, 0, 255);
    image.SetAlphaAt(1, 0, 100);
    image.info.alphaMax = 128;
    CRasterImage back(kRasterPng);
    ASSERT_TRUE(DecodeBytes(back, EncodeBytes(image, kRasterPng), kRasterPng));
    EXPECT_EQ(back.GetAlphaAt(0, 0), 128);
    EXPECT_EQ(back.GetAlphaAt(1, 0), 50);
}

TEST(PngCodec, DamagedFilesFailCleanlyAndKeepTheImage)
{
    const std::vector<uint8_t> good = EncodePngFixture(MakeSpec(PNG_COLOR_TYPE_RGB, 8, false, 40, 30));
    CRasterImage image(kRasterPng);
    ASSERT_TRUE(image.Create(1, 1, 24, kRasterPng));
    uint8_t* block = image.dib;

    for (size_t cut : {size_t{0}, size_t{7}, size_t{20}, size_t{40}, good.size() / 2, good.size() - 13}) {
        std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        image.SetLastError("");
        EXPECT_FALSE(DecodeBytes(image, truncated, kRasterPng)) << cut;
        EXPECT_EQ(image.dib, block);
        EXPECT_STRNE(image.GetLastError(), "") << cut;
    }
    std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    EXPECT_FALSE(DecodeBytes(image, truncated, kRasterPng));
    EXPECT_STREQ(image.GetLastError(), "Read Error");

    // A corrupted image-data byte breaks the chunk's checksum.
    std::vector<uint8_t> corrupt = good;
    corrupt[good.size() / 2] ^= 0x55;
    EXPECT_FALSE(DecodeBytes(image, corrupt, kRasterPng));
    EXPECT_EQ(image.dib, block);

    // A header claiming 60000 x 60000 RGBA is refused before any pixel block exists.
    PngSpec huge = MakeSpec(PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 1, 1);
    std::vector<uint8_t> claim = EncodePngFixture(huge);
    auto patch32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            claim[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    patch32(16, 60000);
    patch32(20, 60000);
    const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), claim.data() + 12, 17));
    patch32(29, crc);
    EXPECT_FALSE(DecodeBytes(image, claim, kRasterPng));
    EXPECT_EQ(image.dib, block);
}

static long PeakResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(PngCodec, ChunkClaimingGigabytesIsNotAllocated)
{
    // Regression: libpng warns that such an ancillary chunk is too large and then allocates and
    // clears it anyway, seconds of work and gigabytes for an 80-byte file.
    const std::vector<uint8_t> good = EncodePngFixture(MakeSpec(PNG_COLOR_TYPE_RGB, 8, false, 4, 4));
    std::vector<uint8_t> file(good.begin(), good.begin() + 33);  // signature and header
    const uint8_t chunk[] = {0x58, 0x74, 0x00, 0x29, 't', 'E', 'X', 't', 'k', 'e', 'y', 0};
    file.insert(file.end(), chunk, chunk + sizeof(chunk));
    CRasterImage image(kRasterPng);
    // The peak resident size shows whether the chunk was allocated and cleared (about 1.5 GB).
    const long peakBeforeKb = PeakResidentKb();
    EXPECT_FALSE(DecodeBytes(image, file, kRasterPng));
    EXPECT_STREQ(image.GetLastError(), "Read Error");
    EXPECT_LT(PeakResidentKb() - peakBeforeKb, 256L * 1024);
}

TEST(PngCodec, SizeTheDataCannotFillIsRefusedBeforeAllocating)
{
    // A 4 x 4 file whose header claims 16000 x 16000 (768 MB of rows).
    std::vector<uint8_t> file = EncodePngFixture(MakeSpec(PNG_COLOR_TYPE_RGB, 8, false, 4, 4));
    for (int at : {16, 20}) {
        file[at] = 0;
        file[at + 1] = 0;
        file[at + 2] = 16000 >> 8;
        file[at + 3] = 16000 & 0xFF;
    }
    const uLong crc = crc32(0, file.data() + 12, 17);
    for (int i = 0; i < 4; ++i)
        file[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    CRasterImage image(kRasterPng);
    EXPECT_FALSE(DecodeBytes(image, file, kRasterPng));
    EXPECT_STREQ(image.GetLastError(), "PNG image larger than the file can hold");
}

TEST(PngCodec, FullDiskIsAFailure)
{
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (!full)
        GTEST_SKIP() << "no /dev/full";
    CRasterImage image(kRasterPng);
    ASSERT_TRUE(image.Create(64, 64, 24, kRasterPng));
    EXPECT_FALSE(image.Encode(full, kRasterPng));
    EXPECT_STREQ(image.GetLastError(), "Error saving PNG file");
    std::fclose(full);
    EXPECT_FALSE(image.SaveFile("/dev/full", kRasterPng));
}

TEST(PngCodec, ExpandTwoBitRowWidensInPlace)
{
    uint8_t row[4] = {0b00011011, 0b11000000, 0, 0};  // pixels 0 1 2 3 3
    ExpandTwoBitRow(row, 5);
    EXPECT_EQ(row[0], 0x01);
    EXPECT_EQ(row[1], 0x23);
    EXPECT_EQ(row[2] & 0xF0, 0x30);
}

}  // namespace
}  // namespace png_codec_test
