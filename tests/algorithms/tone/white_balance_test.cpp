// White balance gains, the automatic grey-point choice and spot metering.
#include "algorithms/tone/white_balance.h"

#include <gtest/gtest.h>

#include <cmath>

#include "algorithms/tone/auto_level.h"
#include "algorithms/tone/tone_lut.h"
#include "core/colour.h"
#include "support/image_fixtures.h"
#include "tone_test_util.h"

namespace white_balance_test {
namespace {

class WhiteBalanceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildGammaTables(); }
};

int RunWb(GreyPointParams p, PixelBuffer* src, PixelBuffer* dst, CWhiteBalance* wb = nullptr)
{
    CWhiteBalance local;
    CWhiteBalance& w = wb ? *wb : local;
    w.source = src;
    w.destination = dst;
    w.params = &p;
    return w.Run();
}

TEST_F(WhiteBalanceTest, NeutralManualGreyPointIsExactCopy)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 16, 8));
    ASSERT_EQ(RunWb({30000, 30000, 30000, kWhiteBalanceManual}, src, dst), 1);
    EXPECT_TRUE(SamePixels(src, dst));
}

TEST_F(WhiteBalanceTest, ManualGains)
{
    double gains[3];
    CWhiteBalance::GreyPointGains({20000, 20000, 40000, kWhiteBalanceManual}, 1.0, gains);
    EXPECT_DOUBLE_EQ(gains[0], 1.3);
    EXPECT_DOUBLE_EQ(gains[1], 1.3);
    EXPECT_DOUBLE_EQ(gains[2], 0.65);

    ScopedPixelBuffer src, dst;
    FillBgra16(src, 2, 2, Px(10000, 10000, 10000, 1234));
    ASSERT_EQ(RunWb({20000, 20000, 40000, kWhiteBalanceManual}, src, dst), 1);
    EXPECT_EQ(Bgra16Pixels(dst)[0].b, 13000);
    EXPECT_EQ(Bgra16Pixels(dst)[0].g, 13000);
    EXPECT_EQ(Bgra16Pixels(dst)[0].r, 6500);
    EXPECT_EQ(Bgra16Pixels(dst)[0].a, 1234);
}

TEST_F(WhiteBalanceTest, BrightGreyPointIsHalvedAndDarkComponentsLifted)
{
    double a[3], b[3];
    CWhiteBalance::GreyPointGains({30000, 50000, 60000, 0}, 1.0, a);
    CWhiteBalance::GreyPointGains({15000, 25000, 30000, 0}, 1.0, b);
    for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(a[i], b[i]);
    // Zeros are lifted to 256 each: unit gains.
    CWhiteBalance::GreyPointGains({0, 0, 0, 0}, 1.0, a);
    for (double g : a)
        EXPECT_DOUBLE_EQ(g, 1.0);
}

TEST_F(WhiteBalanceTest, ModeTwoWritesNothing)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 8, 8));
    FillBgra16(dst, 3, 3, Px(1, 2, 3, 4));
    ASSERT_EQ(RunWb({0, 0, 0, kWhiteBalanceNone}, src, dst), 1);
    EXPECT_EQ(dst->width, 3);
    EXPECT_EQ(Bgra16Pixels(dst)[0].r, 3);
}

// Black and white pixels keep the levels stretch an identity and are excluded from the grey choice;
// ten near-grey pixels (chroma 8) and ten red ones (chroma 128) compete.
void MakeCastImage(PixelBuffer* image)
{
    ASSERT_TRUE(AllocBgra16Buffer(image, 22, 1));
    Bgra16Pixel* p = Bgra16Pixels(image);
    p[0] = Px(0, 0, 0);
    p[1] = Px(65535, 65535, 65535);
    for (int i = 2; i < 12; ++i)
        p[i] = Px(20000, 20000, 22000, 100 + i);
    for (int i = 12; i < 22; ++i)
        p[i] = Px(10000, 10000, 40000);
}

TEST_F(WhiteBalanceTest, AutomaticGreyPointFromLeastColouredPixels)
{
    ScopedPixelBuffer src, dst;
    MakeCastImage(src);
    CWhiteBalance wb;
    wb.source = src;
    wb.destination = dst;
    ASSERT_TRUE(wb.FindGreyPoint());
    EXPECT_EQ(wb.block.blue, 20000);
    EXPECT_EQ(wb.block.green, 20000);
    EXPECT_EQ(wb.block.red, 22000);

    // Too few judged pixels: the grey point is the mean of all, the excluded ones included.
    ScopedPixelBuffer few;
    ASSERT_TRUE(AllocBgra16Buffer(few, 12, 1));
    for (int i = 0; i < 12; ++i)
        Bgra16Pixels(few)[i] = Bgra16Pixels(src)[i];
    wb.source = few;
    ASSERT_TRUE(wb.FindGreyPoint());
    EXPECT_EQ(wb.block.blue, (65535 + 10 * 20000) / 12);
    EXPECT_EQ(wb.block.red, (65535 + 10 * 22000) / 12);
}

TEST_F(WhiteBalanceTest, AutomaticAndPartialModes)
{
    ScopedPixelBuffer src, dst;
    MakeCastImage(src);
    ASSERT_EQ(RunWb({0, 0, 0, kWhiteBalanceAuto}, src, dst), 1);
    // Grey point (20000, 20000, 22000): Y 20600.
    EXPECT_EQ(Bgra16Pixels(dst)[2].b, static_cast<int>(20000 * (20600.0 / 20000) + 0.5));
    EXPECT_EQ(Bgra16Pixels(dst)[2].r, static_cast<int>(22000 * (20600.0 / 22000) + 0.5));
    EXPECT_EQ(Bgra16Pixels(dst)[2].a, 102);

    // Partial: red (20600 + 22000) / 2, blue (20600 + 20000) / 2, exponent 1.4.
    ASSERT_EQ(RunWb({0, 0, 0, kWhiteBalancePartial}, src, dst), 1);
    double gains[3];
    CWhiteBalance::GreyPointGains({20300, 20000, 21300, 0}, 1.4, gains);
    EXPECT_EQ(Bgra16Pixels(dst)[2].r, static_cast<int>(22000 * gains[2] + 0.5));
    EXPECT_EQ(Bgra16Pixels(dst)[2].b, static_cast<int>(20000 * gains[0] + 0.5));
    EXPECT_LT(gains[2], 1.0);
    EXPECT_GT(gains[2], 20600.0 / 22000);
}

TEST_F(WhiteBalanceTest, AutomaticModeStretchesFirst)
{
    ScopedPixelBuffer src, dst, levels;
    FillBgra16(src, 4, 4, Px(20000, 20000, 20000));
    Bgra16Pixels(src)[0] = Px(45000, 45000, 45000);
    ASSERT_EQ(RunWb({0, 0, 0, kWhiteBalanceAuto}, src, dst), 1);
    ASSERT_TRUE(CAutoLevel().AutoLevels(src, levels, 0.0));
    EXPECT_EQ(Bgra16Pixels(levels)[1].g, 0);
    EXPECT_TRUE(SamePixels(dst, levels));  // no cast: unit gains after the stretch
}

TEST_F(WhiteBalanceTest, EmptySourceFails)
{
    ScopedPixelBuffer src, dst;
    EXPECT_EQ(RunWb({0, 0, 0, kWhiteBalanceAuto}, src, dst), 0);
    EXPECT_EQ(RunWb({0, 0, 0, kWhiteBalanceManual}, src, dst), 0);
    CWhiteBalance wb;
    wb.source = src;
    wb.destination = dst;
    EXPECT_EQ(wb.Run(), 0);  // no block
}

int RunSpot(GreyPointParams p, PixelBuffer* src, PixelBuffer* dst)
{
    CSpotMetering spot;
    spot.source = src;
    spot.destination = dst;
    spot.params = &p;
    return spot.Run();
}

TEST_F(WhiteBalanceTest, SpotMeteringGains)
{
    struct Case {
        int level;
        double gain;
    } cases[] = {{5000, 2.5}, {10000, 2.5}, {25000, 1.0}, {40000, 0.625}, {60000, 0.5}};
    for (const Case& c : cases) {
        const GreyPointParams spot{static_cast<uint16_t>(c.level), static_cast<uint16_t>(c.level),
                                   static_cast<uint16_t>(c.level), 0xffff};
        EXPECT_DOUBLE_EQ(CSpotMetering::MeteringGain(spot), c.gain) << c.level;
    }
    ScopedPixelBuffer src, dst;
    FillBgra16(src, 2, 2, Px(4000, 8000, 10000, 77));
    ASSERT_EQ(RunSpot({5000, 5000, 5000, 1}, src, dst), 1);
    EXPECT_EQ(Bgra16Pixels(dst)[0].b, 10000);
    EXPECT_EQ(Bgra16Pixels(dst)[0].g, 20000);
    EXPECT_EQ(Bgra16Pixels(dst)[0].r, 25000);
    EXPECT_EQ(Bgra16Pixels(dst)[0].a, 77);
}

TEST_F(WhiteBalanceTest, SpotMeteringAutomaticIsLevelsWithClipZero)
{
    ScopedPixelBuffer src, dst, levels;
    ASSERT_TRUE(MakePatternBgra16(src, 20, 20, 9));
    ASSERT_EQ(RunSpot({0, 0, 0, kSpotMeteringAuto}, src, dst), 1);
    ASSERT_TRUE(CAutoLevel().AutoLevels(src, levels, 0.0));
    EXPECT_TRUE(SamePixels(dst, levels));
}

}  // namespace
}  // namespace white_balance_test
