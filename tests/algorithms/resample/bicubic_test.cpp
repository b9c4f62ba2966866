// Bicubic resampling: the cubic's values, uniform images at every scale, one-row sources, the
// smoothing of a same-size request and the clamping of overshoot.
#include "algorithms/resample/bicubic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "algorithms/resample/image_size.h"
#include "support/image_fixtures.h"

namespace bicubic_test {
namespace {

constexpr float kB = 0.33f;
constexpr float kC = 0.73f;

TEST(CubicWeightTest, ValuesAtTheDesignDistances)
{
    struct Case {
        float x, s, expected;
    } cases[] = {{0.0f, 1.0f, 6 - 2 * kB}, {1.0f, 1.0f, kB}, {-1.0f, 1.0f, kB}, {2.0f, 1.0f, 0.0f},
                 {3.15f, 3.15f, kB},       {7.0f, 3.15f, 0.0f}};
    for (const Case& c : cases)
        EXPECT_NEAR(CubicWeight(c.x, c.s, kB, kC), c.expected, 1e-5) << c.x << " at " << c.s;
    EXPECT_GT(CubicWeight(0.5f, 1.0f, kB, kC), 0.0f);
    EXPECT_LT(CubicWeight(1.5f, 1.0f, kB, kC), 0.0f);
}

TEST(BicubicTest, UniformImageStaysUniformAtEveryScale)
{
    ScopedPixelBuffer src;
    ASSERT_TRUE(AllocBgra16Buffer(src, 30, 21));
    const Bgra16Pixel value{1000, 30000, 65535, 12345};
    for (int i = 0; i < src->pixelCount; ++i)
        Bgra16Pixels(src)[i] = value;
    const int sizes[][2] = {{30, 21}, {10, 7}, {75, 50}, {1, 1}, {90, 5}};
    for (const auto& size : sizes) {
        ScopedPixelBuffer dst;
        ASSERT_TRUE(ResampleBicubic(nullptr, src, dst, size[0], size[1], kB, kC));
        ASSERT_EQ(dst->width, size[0]);
        ASSERT_EQ(dst->height, size[1]);
        for (int i = 0; i < dst->pixelCount; ++i)
            ASSERT_EQ(0, std::memcmp(&Bgra16Pixels(dst)[i], &value, sizeof(value))) << size[0] << "x" << size[1];
    }
}

TEST(BicubicTest, OneRowSourceIsRepeated)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 12, 1));
    ASSERT_TRUE(ResampleBicubic(nullptr, src, dst, 12, 5, kB, kC));
    for (int y = 1; y < 5; ++y)
        EXPECT_EQ(0, std::memcmp(Bgra16Row(dst, y), Bgra16Row(dst, 0), 12 * sizeof(Bgra16Pixel))) << y;
}

TEST(BicubicTest, SameSizeIsSlightlySmoother)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(AllocBgra16Buffer(src, 16, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint16_t v = x % 2 ? 40000 : 20000;
            Bgra16Row(src, y)[x] = {v, v, v, 65535};
        }
    ASSERT_TRUE(ResampleBicubic(nullptr, src, dst, 16, 3, kB, kC));
    const Bgra16Pixel* row = Bgra16Row(dst, 1);
    EXPECT_GT(row[8].g, 20000);  // pulled toward its brighter neighbours
    EXPECT_LT(row[7].g, 40000);
    EXPECT_EQ(row[8].a, 65535);
}

TEST(BicubicTest, OvershootIsClampedNotWrapped)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(AllocBgra16Buffer(src, 8, 1));
    for (int x = 0; x < 8; ++x) {
        const uint16_t v = x < 4 ? 0 : 65535;
        Bgra16Row(src, 0)[x] = {v, v, v, v};
    }
    ASSERT_TRUE(ResampleBicubic(nullptr, src, dst, 32, 1, kB, kC));
    const Bgra16Pixel* row = Bgra16Row(dst, 0);
    // Beside the step the cubic overshoots; the values stay at the extremes instead of wrapping.
    for (int x = 0; x < 12; ++x)
        EXPECT_LT(row[x].g, 1000) << x;
    for (int x = 20; x < 32; ++x)
        EXPECT_GT(row[x].g, 64535) << x;
    EXPECT_EQ(row[0].g, 0);
    EXPECT_EQ(row[31].g, 65535);
}

TEST(BicubicTest, RowsAndTransposeHelpers)
{
    uint16_t a[4] = {0, 100, 65535, 256};
    uint16_t b[4] = {256, 300, 0, 256};
    uint16_t out[4];
    MixRows(out, a, b, 4, 192, 64);
    EXPECT_EQ(out[0], 64);
    EXPECT_EQ(out[1], 150);
    EXPECT_EQ(out[2], 49151);
    EXPECT_EQ(out[3], 256);
    ScopedPixelBuffer src, t;
    ASSERT_TRUE(MakePatternBgra16(src, 5, 3));
    ASSERT_TRUE(AllocBgra16Buffer(t, 3, 5));
    TransposeBgra16(Bgra16Pixels(t), 3, Bgra16Pixels(src), 5, 3, 5);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 5; ++j)
            EXPECT_EQ(0, std::memcmp(&Bgra16Row(t, j)[i], &Bgra16Row(src, i)[j], sizeof(Bgra16Pixel)));
}

TEST(BicubicTest, RefusesSidesOutsideTheTables)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 4, 4));
    EXPECT_FALSE(ResampleBicubic(nullptr, src, dst, 0, 4, kB, kC));
    EXPECT_FALSE(ResampleBicubic(nullptr, src, dst, 4, 65536, kB, kC));
    ScopedPixelBuffer empty;
    EXPECT_FALSE(ResampleBicubic(nullptr, empty, dst, 4, 4, kB, kC));
}

}  // namespace
}  // namespace bicubic_test
