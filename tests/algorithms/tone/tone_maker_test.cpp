// Toning: zone borders, the pure-red shadow curve, grey blending and neutral blocks.
#include "algorithms/tone/tone_maker.h"

#include <gtest/gtest.h>

#include "algorithms/tone/tone_lut.h"
#include "core/colour.h"
#include "support/image_fixtures.h"
#include "tone_test_util.h"

namespace tone_maker_test {
namespace {

class ToneMakerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildGammaTables(); }
};

int RunToneMaker(const ToneMakerParams& p, const PixelBuffer* src, PixelBuffer* dst)
{
    CToneMaker maker;
    maker.source = const_cast<PixelBuffer*>(src);
    maker.destination = dst;
    maker.params = const_cast<ToneMakerParams*>(&p);
    return maker.Run();
}

TEST_F(ToneMakerTest, ZoneBordersAreTheStartupTableLevels)
{
    EXPECT_EQ(SrgbDecode(64), kToneShadowLevel);
    EXPECT_EQ(SrgbDecode(120), kToneMid1Level);
    EXPECT_EQ(SrgbDecode(160), kToneMid2Level);
    EXPECT_EQ(SrgbDecode(192), kToneHighlightLevel);
    EXPECT_EQ(CToneMaker::ShadowWeight(0), 256);
    EXPECT_EQ(CToneMaker::ShadowWeight(12905), 1);  // (3334 - 12905) * 256 / 9572 truncates to -255
    EXPECT_EQ(CToneMaker::ShadowWeight(12906), 0);
    EXPECT_EQ(CToneMaker::MidtoneWeight(2633), 0);
    EXPECT_EQ(CToneMaker::MidtoneWeight(15000), 256);
    EXPECT_EQ(CToneMaker::MidtoneWeight(38244), 0);
    EXPECT_EQ(CToneMaker::HighlightWeight(18839), 0);
    EXPECT_EQ(CToneMaker::HighlightWeight(34244), 256);
}

TEST_F(ToneMakerTest, PureRedShadowCurve)
{
    CToneMaker maker;
    maker.block = DefaultToneMakerParams();
    maker.block.shadow = ToneColour(0, 0, 65535);
    maker.block.midtone = ToneColour(30000, 30000, 30000);
    maker.block.highlight = ToneColour(50000, 50000, 50000);
    ToneLut red(kToneLutSize), green(kToneLutSize), blue(kToneLutSize);
    ASSERT_TRUE(maker.BuildToneCurves(red.data(), green.data(), blue.data()));
    for (int i = 0; i < 2634; ++i) {
        ASSERT_EQ(red[i], static_cast<int64_t>(i) * 65535 / 19660) << i;
        ASSERT_EQ(green[i], 0) << i;
        ASSERT_EQ(blue[i], 0) << i;
    }
    for (int i = 12906; i < kToneLutSize; ++i) {
        ASSERT_EQ(red[i], i) << i;
        ASSERT_EQ(green[i], i) << i;
        ASSERT_EQ(blue[i], i) << i;
    }
}

TEST_F(ToneMakerTest, NeutralZonesGiveIdentityTables)
{
    CToneMaker maker;
    maker.block = DefaultToneMakerParams();
    ToneLut red(kToneLutSize), green(kToneLutSize), blue(kToneLutSize);
    ASSERT_TRUE(maker.BuildToneCurves(red.data(), green.data(), blue.data()));
    EXPECT_EQ(red, MakeIdentityLut());
    EXPECT_EQ(green, MakeIdentityLut());
    EXPECT_EQ(blue, MakeIdentityLut());
}

TEST_F(ToneMakerTest, NeutralBlockIsExactCopy)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 20, 10));
    ToneMakerParams p = DefaultToneMakerParams();
    p.monochrome = 0;
    p.strength = 0;
    p.shadow = ToneColour(0, 0, 65535);
    ASSERT_EQ(RunToneMaker(p, src, dst), 1);
    EXPECT_TRUE(SamePixels(src, dst));
    // Neutral zones with monochrome 0: strength changes nothing either.
    p = DefaultToneMakerParams();
    p.monochrome = 0;
    p.strength = 100;
    ASSERT_EQ(RunToneMaker(p, src, dst), 1);
    EXPECT_TRUE(SamePixels(src, dst));
}

TEST_F(ToneMakerTest, FullMonochromeIsTheWeightedGrey)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 20, 10));
    ToneMakerParams p = DefaultToneMakerParams();
    p.strength = 0;
    ASSERT_EQ(RunToneMaker(p, src, dst), 1);
    for (int i = 0; i < src->pixelCount; ++i) {
        const Bgra16Pixel s = Bgra16Pixels(src)[i], o = Bgra16Pixels(dst)[i];
        const int grey = (31 * s.r + 60 * s.g + 9 * s.b) / 100;
        ASSERT_EQ(o.r, grey);
        ASSERT_EQ(o.g, grey);
        ASSERT_EQ(o.b, grey);
        ASSERT_EQ(o.a, s.a);
    }
}

TEST_F(ToneMakerTest, RefusesWeightsThatDoNotSumToHundred)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 4, 4));
    ToneMakerParams p = DefaultToneMakerParams();
    p.redWeight = 50;  // sum 119: the grey could leave 0..65535
    EXPECT_EQ(RunToneMaker(p, src, dst), 0);
    p = DefaultToneMakerParams();
    p.monochrome = 101;
    EXPECT_EQ(RunToneMaker(p, src, dst), 0);
    p = DefaultToneMakerParams();
    p.redWeight = -10;
    p.greenWeight = 101;
    EXPECT_EQ(RunToneMaker(p, src, dst), 0);
    EXPECT_EQ(dst->data, nullptr);
}

TEST_F(ToneMakerTest, SameResultWithAnyNumberOfWorkers)
{
    ScopedPixelBuffer src;
    ASSERT_TRUE(MakePatternBgra16(src, kTiledWidth, kTiledHeight, 12));
    ToneMakerParams p = DefaultToneMakerParams();
    p.monochrome = 70;
    p.strength = 60;
    p.shadow = ToneColour(20000, 10000, 5000);
    p.highlight = ToneColour(40000, 50000, 60000);
    ExpectSameResultWithWorkers([&](PixelBuffer* dst) { return RunToneMaker(p, src, dst); });
}

}  // namespace
}  // namespace tone_maker_test
