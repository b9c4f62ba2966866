// The four threshold methods against the worked numbers.
#include "algorithms/tone/threshold.h"

#include <gtest/gtest.h>

#include "core/colour.h"
#include "core/random15.h"
#include "support/image_fixtures.h"
#include "tone_test_util.h"

namespace threshold_test {
namespace {

class ThresholdTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildGammaTables(); }
};

int RunThreshold(int method, int level, int softness, int area, const PixelBuffer* src, PixelBuffer* dst)
{
    ThresholdParams p{20, {}, method, level, softness, area};
    CThreshold threshold;
    threshold.source = const_cast<PixelBuffer*>(src);
    threshold.destination = dst;
    threshold.params = &p;
    return threshold.Run();
}

// One row of grey pixels whose luminance runs from `first` in steps of `step`.
void GreyRamp(PixelBuffer* image, int first, int step, int count)
{
    ASSERT_TRUE(AllocBgra16Buffer(image, count, 1));
    for (int i = 0; i < count; ++i) {
        const uint16_t v = static_cast<uint16_t>(first + i * step);
        Bgra16Pixels(image)[i] = {v, v, v, static_cast<uint16_t>(i)};
    }
}

TEST_F(ThresholdTest, FixedHardThreshold)
{
    ScopedPixelBuffer src, dst;
    GreyRamp(src, 32760, 1, 15);
    ASSERT_EQ(RunThreshold(kThresholdFixed, 50, 0, 5, src, dst), 1);
    for (int i = 0; i < 15; ++i) {
        const Bgra16Pixel p = Bgra16Pixels(dst)[i];
        EXPECT_EQ(p.g, 32760 + i < 32767 ? 0 : 65535) << i;
        EXPECT_EQ(p.r, p.g);
        EXPECT_EQ(p.b, p.g);
        EXPECT_EQ(p.a, i);
    }
}

TEST_F(ThresholdTest, FixedSoftBand)
{
    ScopedPixelBuffer src, dst;
    GreyRamp(src, 30000, 500, 11);  // 30000 .. 35000
    ASSERT_EQ(RunThreshold(kThresholdFixed, 50, 100, 5, src, dst), 1);
    // Band 2000 on each side of 32767: 30767 .. 34767.
    const Bgra16Pixel* p = Bgra16Pixels(dst);
    EXPECT_EQ(p[0].g, 0);           // 30000
    EXPECT_EQ(p[2].g, (31000 - 30767) * 65535 / 4000);
    EXPECT_EQ(p[5].g, (32500 - 30767) * 65535 / 4000);
    EXPECT_EQ(p[9].g, (34500 - 30767) * 65535 / 4000);
    EXPECT_EQ(p[10].g, 65535);      // 35000
}

TEST_F(ThresholdTest, AdaptiveWidensFlatRanges)
{
    // Flat luminance 20000: every local range becomes 5000..50000, so level 33 puts the threshold at
    // 19850 (white) and level 34 at 20300 (black).
    ScopedPixelBuffer src, white, black;
    FillBgra16(src, 150, 90, Px(20000, 20000, 20000, 999));
    ASSERT_EQ(RunThreshold(kThresholdAdaptive, 30, 0, 5, src, white), 1);
    for (int i = 0; i < white->pixelCount; ++i) {
        ASSERT_EQ(Bgra16Pixels(white)[i].g, 65535) << i;
        ASSERT_EQ(Bgra16Pixels(white)[i].a, 999);
    }
    ASSERT_EQ(RunThreshold(kThresholdAdaptive, 33, 0, 5, src, white), 1);
    EXPECT_EQ(Bgra16Pixels(white)[777].g, 65535);
    ASSERT_EQ(RunThreshold(kThresholdAdaptive, 34, 0, 5, src, black), 1);
    for (int i = 0; i < black->pixelCount; ++i)
        ASSERT_EQ(Bgra16Pixels(black)[i].g, 0) << i;
}

TEST_F(ThresholdTest, AdaptiveKeepsDetailInsideItsLocalRange)
{
    // A dark checkerboard (3000 / 7000) beside a bright one (50000 / 54000). Each dark local range
    // widens to about 0..34000, so level 10 thresholds near 3400: the dark checker survives, while
    // the bright half, whose range widens downward, turns white.
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(AllocBgra16Buffer(src, 200, 100));
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            const int base = x < 100 ? 3000 : 50000;
            const uint16_t v = static_cast<uint16_t>(base + ((x / 4 + y / 4) % 2) * 4000);
            Bgra16Row(src, y)[x] = {v, v, v, 65535};
        }
    ASSERT_EQ(RunThreshold(kThresholdAdaptive, 10, 0, 5, src, dst), 1);
    int darkRight = 0, darkWrong = 0, brightWhite = 0;
    for (int y = 10; y < 90; ++y) {
        for (int x = 10; x < 90; ++x) {
            const bool bright = Bgra16Row(src, y)[x].g == 7000;
            const bool white = Bgra16Row(dst, y)[x].g == 65535;
            (bright == white ? darkRight : darkWrong) += 1;
        }
        for (int x = 110; x < 190; ++x)
            brightWhite += Bgra16Row(dst, y)[x].g == 65535;
    }
    EXPECT_GT(darkRight, 20 * darkWrong);
    EXPECT_EQ(brightWhite, 80 * 80);
}

TEST_F(ThresholdTest, DiffusionIgnoresLevelAndKeepsAlpha)
{
    ScopedPixelBuffer src, a, b;
    FillBgra16(src, 64, 64, Px(16384, 16384, 16384, 4242));
    SeedRandom15(3);
    ASSERT_EQ(RunThreshold(kThresholdDiffusion, 0, 0, 5, src, a), 1);
    SeedRandom15(3);
    ASSERT_EQ(RunThreshold(kThresholdDiffusion, 100, 100, 100, src, b), 1);
    EXPECT_TRUE(SamePixels(a, b));
    int white = 0;
    for (int i = 0; i < a->pixelCount; ++i) {
        const Bgra16Pixel p = Bgra16Pixels(a)[i];
        ASSERT_TRUE(p.g == 0 || p.g == 65535);
        ASSERT_EQ(p.a, 4242);
        white += p.g == 65535;
    }
    // A quarter-level grey diffuses to about a quarter white pixels.
    EXPECT_NEAR(white, a->pixelCount / 4, a->pixelCount / 16);

    // The first pixel decides at 32768 exactly.
    ScopedPixelBuffer one, out;
    FillBgra16(one, 1, 1, Px(32768, 32768, 32768));
    ASSERT_EQ(RunThreshold(kThresholdDiffusion, 90, 0, 5, one, out), 1);
    EXPECT_EQ(Bgra16Pixels(out)[0].g, 0);
    FillBgra16(one, 1, 1, Px(32769, 32769, 32769));
    ASSERT_EQ(RunThreshold(kThresholdDiffusion, 10, 0, 5, one, out), 1);
    EXPECT_EQ(Bgra16Pixels(out)[0].g, 65535);
}

TEST_F(ThresholdTest, HalftoneCellOfLevel120)
{
    ScopedPixelBuffer src, dst;
    const uint16_t v = SrgbDecode(120);
    FillBgra16(src, 8, 8, Px(v, v, v, 5));
    ASSERT_EQ(SrgbEncode(v), 120);
    ASSERT_EQ(RunThreshold(kThresholdHalftone, 30, 0, 5, src, dst), 1);
    for (int cy = 0; cy < 2; ++cy)
        for (int cx = 0; cx < 2; ++cx) {
            int white = 0;
            for (int dy = 0; dy < 4; ++dy)
                for (int dx = 0; dx < 4; ++dx) {
                    const Bgra16Pixel p = Bgra16Row(dst, cy * 4 + dy)[cx * 4 + dx];
                    EXPECT_EQ(p.g, CThreshold::HalftoneMatrix(dx, dy) <= 8 ? 65535 : 0);
                    EXPECT_EQ(p.a, 5);
                    white += p.g == 65535;
                }
            EXPECT_EQ(white, 8);
        }
    EXPECT_EQ(CThreshold::HalftoneMatrix(0, 3), 14);
    EXPECT_EQ(CThreshold::HalftoneMatrix(3, 0), 16);
}

TEST_F(ThresholdTest, HalftoneExtremesAndClippedCells)
{
    ScopedPixelBuffer src, dst;
    FillBgra16(src, 6, 5, Px(0, 0, 0));
    ASSERT_EQ(RunThreshold(kThresholdHalftone, 30, 0, 5, src, dst), 1);
    for (int i = 0; i < dst->pixelCount; ++i)
        ASSERT_EQ(Bgra16Pixels(dst)[i].g, 0);
    FillBgra16(src, 6, 5, Px(65535, 65535, 65535));
    ASSERT_EQ(RunThreshold(kThresholdHalftone, 30, 0, 5, src, dst), 1);
    for (int i = 0; i < dst->pixelCount; ++i)
        ASSERT_EQ(Bgra16Pixels(dst)[i].g, 65535);
}

TEST_F(ThresholdTest, UnknownMethodCopiesBadValuesRefused)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 10, 10));
    ASSERT_EQ(RunThreshold(4, 30, 0, 5, src, dst), 1);
    EXPECT_TRUE(SamePixels(src, dst));
    ScopedPixelBuffer none;
    EXPECT_EQ(RunThreshold(0, 101, 0, 5, src, none), 0);
    EXPECT_EQ(RunThreshold(1, 30, 0, -1, src, none), 0);
    EXPECT_EQ(none->data, nullptr);
    ScopedPixelBuffer empty;
    EXPECT_EQ(RunThreshold(0, 30, 0, 5, empty, none), 0);
}

}  // namespace
}  // namespace threshold_test
