// Flip, mirror, quarter turns, resampling and HSL conversion of the codec image class.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/codecs/raster_image.h"

namespace raster_transform_test {
namespace {

void Fill24(CRasterImage& image, int32_t w, int32_t h, bool withAlpha)
{
    ASSERT_TRUE(image.Create(w, h, 24, kRasterBmp));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            image.SetPixelColor(x, y, RGBQUAD{static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(y * 11),
                                              static_cast<uint8_t>(x ^ (y * 3)), 0});
    if (withAlpha) {
        ASSERT_TRUE(image.CreateAlpha());
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                image.SetAlphaAt(x, y, static_cast<uint8_t>(x * 13 + y * 29));
    }
}

bool SamePixels(const CRasterImage& a, const CRasterImage& b)
{
    if (a.header.biWidth != b.header.biWidth || a.header.biHeight != b.header.biHeight ||
        a.header.biBitCount != b.header.biBitCount)
        return false;
    if (std::memcmp(a.GetBits(), b.GetBits(), a.header.biSizeImage) != 0)
        return false;
    if ((a.alpha == nullptr) != (b.alpha == nullptr))
        return false;
    return !a.alpha || std::memcmp(a.alpha, b.alpha, static_cast<size_t>(a.header.biWidth) * a.header.biHeight) == 0;
}

TEST(RasterTransform, FlipAndMirrorTwiceRestoreEveryDepth)
{
    for (uint32_t bits : {1u, 4u, 8u, 24u}) {
        CRasterImage image(kRasterBmp);
        ASSERT_TRUE(image.Create(13, 5, bits, kRasterBmp));
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 13; ++x)
                if (bits == 24)
                    image.SetPixelColor(x, y, RGBQUAD{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 9, 0});
                else
                    image.SetPixelIndex(x, y, static_cast<uint8_t>(x * 3 + y));
        image.CreateAlpha();
        image.SetAlphaAt(0, 0, 50);
        image.info.quality = 42;
        CRasterImage original(kRasterBmp);
        original.CopyFrom(image, true);

        ASSERT_TRUE(image.Flip());
        EXPECT_EQ(image.GetPixelIndex(2, 4), original.GetPixelIndex(2, 0)) << bits;
        EXPECT_EQ(image.GetPixelColor(2, 4), original.GetPixelColor(2, 0)) << bits;
        EXPECT_EQ(image.GetAlphaAt(0, 4), 50);
        ASSERT_TRUE(image.Mirror());
        EXPECT_EQ(image.GetPixelColor(12, 4), original.GetPixelColor(0, 0)) << bits;
        EXPECT_EQ(image.GetAlphaAt(12, 4), 50);
        ASSERT_TRUE(image.Mirror());
        ASSERT_TRUE(image.Flip());
        EXPECT_TRUE(SamePixels(image, original)) << bits;
        EXPECT_EQ(image.info.quality, 42);
    }
    CRasterImage empty(kRasterBmp);
    EXPECT_FALSE(empty.Flip());
    EXPECT_FALSE(empty.Mirror());
    EXPECT_FALSE(empty.RotateLeft());
    EXPECT_FALSE(empty.Resample(2, 2));
}

TEST(RasterTransform, QuarterTurns)
{
    CRasterImage image(kRasterBmp);
    Fill24(image, 3, 2, true);
    CRasterImage original(kRasterBmp);
    original.CopyFrom(image, true);
    ASSERT_TRUE(image.RotateLeft());
    EXPECT_EQ(image.header.biWidth, 2);
    EXPECT_EQ(image.header.biHeight, 3);
    // The top-right pixel (2, 1) becomes the top-left one (0, 2).
    EXPECT_EQ(image.GetPixelColor(0, 2), original.GetPixelColor(2, 1));
    EXPECT_EQ(image.GetAlphaAt(0, 2), original.GetAlphaAt(2, 1));
    // new (x', y') = old (y', H - 1 - x')
    EXPECT_EQ(image.GetPixelColor(1, 0), original.GetPixelColor(0, 0));
    ASSERT_TRUE(image.RotateRight());
    EXPECT_TRUE(SamePixels(image, original));

    CRasterImage indexed(kRasterBmp);
    ASSERT_TRUE(indexed.Create(5, 3, 4, kRasterBmp));
    indexed.SetPixelIndex(4, 0, 9);
    indexed.SetPaletteColor(9, 1, 2, 3);
    ASSERT_TRUE(indexed.RotateRight());
    // new (x', y') = old (W - 1 - y', x'): old (4, 0) lands at (0, 0).
    EXPECT_EQ(indexed.GetPixelIndex(0, 0), 9);
    EXPECT_EQ(indexed.GetPaletteColor(9).rgbRed, 1);
    EXPECT_EQ(indexed.header.biBitCount, 4);

    // Every pixel of every paletted depth, turned and mirrored, rows wider than a byte included.
    for (uint32_t bits : {1u, 4u, 8u}) {
        CRasterImage packed(kRasterBmp);
        ASSERT_TRUE(packed.Create(19, 11, bits, kRasterBmp));
        const uint32_t levels = 1u << bits;
        for (int32_t y = 0; y < 11; ++y)
            for (int32_t x = 0; x < 19; ++x)
                packed.SetPixelIndex(x, y, static_cast<uint8_t>((x * 7 + y * 3) % levels));
        CRasterImage before(kRasterBmp);
        before.CopyFrom(packed, true);
        ASSERT_TRUE(packed.RotateRight());
        for (int32_t y = 0; y < 19; ++y)
            for (int32_t x = 0; x < 11; ++x)
                ASSERT_EQ(packed.GetPixelIndex(x, y), before.GetPixelIndex(18 - y, x)) << bits << " bits " << x << "," << y;
        ASSERT_TRUE(packed.RotateLeft());
        EXPECT_TRUE(SamePixels(packed, before)) << bits;
        ASSERT_TRUE(packed.Mirror());
        for (int32_t y = 0; y < 11; ++y)
            for (int32_t x = 0; x < 19; ++x)
                ASSERT_EQ(packed.GetPixelIndex(x, y), before.GetPixelIndex(18 - x, y)) << bits << " bits mirrored " << x;
    }
}

TEST(RasterTransform, AreaAverageHalvesBlocks)
{
    CRasterImage image(kRasterBmp);
    ASSERT_TRUE(image.Create(100, 100, 24, kRasterBmp));
    const uint8_t block[4] = {10, 20, 30, 40};
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 100; ++x) {
            const uint8_t v = block[(y % 2) * 2 + (x % 2)];
            image.SetPixelColor(x, y, RGBQUAD{v, static_cast<uint8_t>(x), static_cast<uint8_t>(y), 0});
        }
    ASSERT_TRUE(image.Resample(50, 50));
    EXPECT_EQ(image.header.biWidth, 50);
    for (int32_t y = 0; y < 50; ++y)
        for (int32_t x = 0; x < 50; ++x) {
            const RGBQUAD c = image.GetPixelColor(x, y);
            ASSERT_EQ(c.rgbBlue, 25) << x << "," << y;
            // Mean of x = 2c and 2c + 1 is 2c + 0.5, truncated.
            ASSERT_EQ(c.rgbGreen, 2 * x) << x << "," << y;
            ASSERT_EQ(c.rgbRed, 2 * y) << x << "," << y;
        }
}

TEST(RasterTransform, AreaAverageWithStraddlingPixels)
{
    // 3 -> 2 in both directions: sx = sy = 1.5, D = 2250. Source pixel 1 straddles both columns
    // with share u = 500 in the next one. A flat image stays flat.
    CRasterImage image(kRasterBmp);
    ASSERT_TRUE(image.Create(3, 3, 24, kRasterBmp));
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x)
            image.SetPixelColor(x, y, RGBQUAD{90, static_cast<uint8_t>(x * 90), 0, 0});
    ASSERT_TRUE(image.Resample(2, 2));
    for (int32_t y = 0; y < 2; ++y) {
        EXPECT_EQ(image.GetPixelColor(0, y).rgbBlue, 90);
        EXPECT_EQ(image.GetPixelColor(1, y).rgbBlue, 90);
        // Column 0 covers x in [0, 1.5): (0 * 1000 + 90 * 500) / 1500 = 30.
        EXPECT_EQ(image.GetPixelColor(0, y).rgbGreen, 30);
        // Column 1 covers [1.5, 3): (90 * 500 + 180 * 1000) / 1500 = 150.
        EXPECT_EQ(image.GetPixelColor(1, y).rgbGreen, 150);
    }
}

TEST(RasterTransform, BilinearWhenNotShrinkingBothWays)
{
    CRasterImage image(kRasterBmp);
    ASSERT_TRUE(image.Create(2, 1, 24, kRasterBmp));
    image.SetPixelColor(0, 0, RGBQUAD{0, 100, 0, 0});
    image.SetPixelColor(1, 0, RGBQUAD{100, 0, 0, 0});
    image.CreateAlpha();
    image.SetAlphaAt(0, 0, 10);
    image.SetAlphaAt(1, 0, 20);
    ASSERT_TRUE(image.Resample(4, 1));
    // sx = 0.5: positions 0, 0.5, 1, 1.5 (the last clamps to the edge pixel).
    const uint8_t blues[4] = {0, 50, 100, 100};
    const uint8_t alphas[4] = {10, 10, 20, 20};
    for (int32_t x = 0; x < 4; ++x) {
        EXPECT_EQ(image.GetPixelColor(x, 0).rgbBlue, blues[x]) << x;
        EXPECT_EQ(image.GetPixelColor(x, 0).rgbGreen, 100 - blues[x]) << x;
        EXPECT_EQ(image.GetAlphaAt(x, 0), alphas[x]);
    }

    // Paletted images take the nearest palette entry of the interpolated colour.
    CRasterImage indexed(kRasterBmp);
    ASSERT_TRUE(indexed.Create(2, 2, 1, kRasterBmp));
    indexed.SetGreyRamp();
    indexed.SetPixelIndex(1, 0, 1);
    indexed.SetPixelIndex(1, 1, 1);
    ASSERT_TRUE(indexed.Resample(4, 2));
    EXPECT_EQ(indexed.GetPixelIndex(0, 0), 0);
    EXPECT_EQ(indexed.GetPixelIndex(2, 0), 1);
    EXPECT_EQ(indexed.header.biBitCount, 1);
}

TEST(RasterTransform, ResampleSameSizeAndZero)
{
    CRasterImage image(kRasterBmp);
    Fill24(image, 4, 4, false);
    uint8_t* block = image.dib;
    EXPECT_TRUE(image.Resample(4, 4));
    EXPECT_EQ(image.dib, block);
    EXPECT_FALSE(image.Resample(0, 4));
    EXPECT_FALSE(image.Resample(4, 0));
    EXPECT_EQ(image.dib, block);
}

TEST(RasterTransform, HslConversionTable)
{
    struct Case {
        uint8_t r, g, b;
        uint8_t l, s, h;
    };
    const Case cases[] = {
        {128, 128, 128, 128, 0, 170},
        {255, 0, 0, 128, 255, 0},
        {0, 255, 0, 128, 255, 85},
        {0, 0, 255, 128, 255, 170},
        {0, 0, 0, 0, 0, 170},
        {255, 255, 255, 255, 0, 170},
    };
    for (const Case& c : cases) {
        const RGBQUAD hsl = CRasterImage::RgbToHsl(RGBQUAD{c.b, c.g, c.r, 0});
        EXPECT_EQ(hsl.rgbBlue, c.l) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(hsl.rgbGreen, c.s);
        EXPECT_EQ(hsl.rgbRed, c.h);
    }
    EXPECT_EQ(CRasterImage::HslToRgb(RGBQUAD{128, 0, 170, 0}), (RGBQUAD{128, 128, 128, 0}));
    const RGBQUAD red = CRasterImage::HslToRgb(RGBQUAD{128, 255, 0, 0});
    EXPECT_GE(red.rgbRed, 254);
    EXPECT_LE(red.rgbGreen, 1);
    EXPECT_FLOAT_EQ(HueToRgb(0.0f, 1.0f, 30.0f), 0.5f);
    EXPECT_NEAR(HueToRgb(0.0f, 1.0f, 400.0f), 40.0f / 60.0f, 1e-6);
    EXPECT_FLOAT_EQ(HueToRgb(0.2f, 1.0f, 250.0f), 0.2f);
}

}  // namespace
}  // namespace raster_transform_test
