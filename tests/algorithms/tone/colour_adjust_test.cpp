// Colour balance, hue/saturation/lightness with hue bands, colour contrast and the pixel hue.
#include "algorithms/tone/colour_adjust.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "algorithms/tone/tone_lut.h"
#include "core/colour.h"
#include "support/fake_engine_host.h"
#include "support/image_fixtures.h"
#include "tone_test_util.h"

namespace colour_adjust_test {
namespace {

class ColourAdjustTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildGammaTables(); }
};

ColorAdjustParams Adjust(int mode)
{
    ColorAdjustParams p{};
    p.size = sizeof(ColorAdjustParams);
    p.mode = mode;
    return p;
}

int RunAdjust(const ColorAdjustParams& p, const PixelBuffer* src, PixelBuffer* dst)
{
    CColorAdjust adjust;
    adjust.source = const_cast<PixelBuffer*>(src);
    adjust.destination = dst;
    adjust.params = const_cast<ColorAdjustParams*>(&p);
    return adjust.Run();
}

TEST_F(ColourAdjustTest, NeutralSlidersAreExactCopyInBothModes)
{
    ScopedPixelBuffer src;
    ASSERT_TRUE(MakePatternBgra16(src, 20, 10));
    for (int mode : {0, 1}) {
        ColorAdjustParams p = Adjust(mode);
        p.hueRange = 1;
        p.fullEnd = 65536;
        p.rangeEnd = 65536;
        ScopedPixelBuffer dst;
        ASSERT_EQ(RunAdjust(p, src, dst), 1);
        EXPECT_TRUE(SamePixels(src, dst)) << mode;
    }
}

TEST_F(ColourAdjustTest, ColourBalanceRedHundred)
{
    const GreyPointParams grey = CColorAdjust::BalanceGreyPoint(100, 0, 0);
    EXPECT_EQ(grey.blue, 32768);
    EXPECT_EQ(grey.green, 32768);
    EXPECT_EQ(grey.red, 58368);
    EXPECT_EQ(CColorAdjust::BalanceGreyPoint(-100, 0, 0).red, 7168);
    double gains[3];
    CWhiteBalance::GreyPointGains(grey, 1.0, gains);
    EXPECT_NEAR(gains[2], 0.693, 0.001);
    EXPECT_NEAR(gains[1], 1.234, 0.001);
    EXPECT_NEAR(gains[0], 1.234, 0.001);

    ScopedPixelBuffer src, dst;
    FillBgra16(src, 3, 3, Px(10000, 10000, 10000, 42));
    ColorAdjustParams p = Adjust(1);
    p.red = 100;
    ASSERT_EQ(RunAdjust(p, src, dst), 1);
    EXPECT_EQ(Bgra16Pixels(dst)[4].r, static_cast<int>(10000 * gains[2] + 0.5));
    EXPECT_EQ(Bgra16Pixels(dst)[4].g, static_cast<int>(10000 * gains[1] + 0.5));
    EXPECT_EQ(Bgra16Pixels(dst)[4].a, 42);
}

TEST_F(ColourAdjustTest, SaturationMinusHundredGreysEveryPixel)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 20, 10));
    ColorAdjustParams p = Adjust(0);
    p.saturation = -100;
    ASSERT_EQ(RunAdjust(p, src, dst), 1);
    for (int i = 0; i < dst->pixelCount; ++i) {
        const Bgra16Pixel o = Bgra16Pixels(dst)[i];
        ASSERT_EQ(o.r, o.g);
        ASSERT_EQ(o.g, o.b);
        const Bgra16Pixel s = Bgra16Pixels(src)[i];
        const int lightness = (std::max({s.r, s.g, s.b}) + std::min({s.r, s.g, s.b})) / 2;
        ASSERT_NEAR(o.g, lightness, 2);
        ASSERT_EQ(o.a, s.a);
    }
}

TEST_F(ColourAdjustTest, Tables)
{
    ToneLut a(kToneLutSize), b(kToneLutSize);
    CColorAdjust::BuildHueTable(a.data(), 100);
    CColorAdjust::BuildHueTable(b.data(), -100);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0], 32768);
    CColorAdjust::BuildHueTable(a.data(), 10);
    EXPECT_EQ(a[65535], 3276 - 1);

    CColorAdjust::BuildSaturationTable(a.data(), 50);  // gain 2, knee 5000
    EXPECT_EQ(a[10000], 20000);
    EXPECT_EQ(a[65535], 65535);
    CColorAdjust::BuildLightnessTable(a.data(), -150 / 2);  // gain 0.5, no knee
    EXPECT_EQ(a[65535], 32768);
    CColorAdjust::BuildLightnessTable(a.data(), 50);  // gain 1.5, knee 20000
    EXPECT_EQ(a[20000], 30000);
}

TEST_F(ColourAdjustTest, WeightTableBand)
{
    ColorAdjustParams p = Adjust(0);
    p.rangeStart = 1000;
    p.fullStart = 2000;
    p.fullEnd = 3000;
    p.rangeEnd = 5000;
    std::vector<uint8_t> w(kToneLutSize);
    CColorAdjust::BuildWeightTable(w.data(), p);
    EXPECT_EQ(w[999], 0);
    EXPECT_EQ(w[1000], 0);
    EXPECT_EQ(w[1500], 127);
    EXPECT_EQ(w[2000], 255);
    EXPECT_EQ(w[2999], 255);
    EXPECT_EQ(w[4000], 255 - 127);
    EXPECT_EQ(w[5000], 0);
    // The offset moves hues into the band; a negative sum stays negative and so outside it.
    p.rangeOffset = -60000;
    CColorAdjust::BuildWeightTable(w.data(), p);
    EXPECT_EQ(w[62500], 255);
    EXPECT_EQ(w[100], 0);
}

TEST_F(ColourAdjustTest, HueBandExcludesOtherHuesAndGreyPixels)
{
    // Red (hue 0), green (about 21845) and a grey pixel; the band covers green only.
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(AllocBgra16Buffer(src, 3, 1));
    Bgra16Pixels(src)[0] = Px(5000, 5000, 50000, 11);
    Bgra16Pixels(src)[1] = Px(5000, 50000, 5000, 12);
    Bgra16Pixels(src)[2] = Px(30000, 30000, 30000, 13);
    ColorAdjustParams p = Adjust(0);
    p.saturation = -100;
    p.lightness = 40;
    p.hueRange = 1;
    p.rangeStart = 15000;
    p.fullStart = 18000;
    p.fullEnd = 26000;
    p.rangeEnd = 29000;
    ASSERT_EQ(RunAdjust(p, src, dst), 1);
    EXPECT_EQ(std::memcmp(&Bgra16Pixels(dst)[0], &Bgra16Pixels(src)[0], 8), 0);
    EXPECT_EQ(std::memcmp(&Bgra16Pixels(dst)[2], &Bgra16Pixels(src)[2], 8), 0);
    const Bgra16Pixel g = Bgra16Pixels(dst)[1];
    EXPECT_LT(g.g - g.r, 10000);  // strongly desaturated
    EXPECT_EQ(g.a, 12);

    // Colour balance is restricted the same way.
    ColorAdjustParams balance = Adjust(1);
    balance.red = 60;
    balance.hueRange = 1;
    balance.rangeStart = p.rangeStart;
    balance.fullStart = p.fullStart;
    balance.fullEnd = p.fullEnd;
    balance.rangeEnd = p.rangeEnd;
    ASSERT_EQ(RunAdjust(balance, src, dst), 1);
    EXPECT_EQ(std::memcmp(&Bgra16Pixels(dst)[0], &Bgra16Pixels(src)[0], 8), 0);
    EXPECT_NE(Bgra16Pixels(dst)[1].g, 50000);
}

TEST_F(ColourAdjustTest, RefusesOutOfRangeBlocks)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 4, 4));
    ColorAdjustParams p = Adjust(0);
    p.hue = 101;
    EXPECT_EQ(RunAdjust(p, src, dst), 0);
    p = Adjust(0);
    p.rangeOffset = INT32_MAX;  // would overflow the hue sum
    EXPECT_EQ(RunAdjust(p, src, dst), 0);
    EXPECT_EQ(dst->data, nullptr);
}

TEST_F(ColourAdjustTest, PixelHue)
{
    auto pack = [](uint64_t b, uint64_t g, uint64_t r) { return b | (g << 16) | (r << 32); };
    int l = -1;
    EXPECT_EQ(PixelHueLightness(pack(0, 0, 65535), &l), 0);
    EXPECT_EQ(l, 32767);
    EXPECT_EQ(PixelHueLightness(pack(0, 65535, 0), &l), 21760);
    EXPECT_EQ(PixelHueLightness(pack(65535, 0, 0), &l), 43520);
    const int magenta = PixelHueLightness(pack(65535, 0, 65535), &l);
    EXPECT_EQ(magenta, -10922);
    EXPECT_EQ(static_cast<uint16_t>(magenta), 54614);
    EXPECT_EQ(PixelHueLightness(pack(300, 300, 300), &l), 0);
    EXPECT_EQ(l, 300);
}

int RunContrast(int amount, const PixelBuffer* src, PixelBuffer* dst)
{
    ColorContrastParams p{8, {}, amount};
    CColorContrast contrast;
    contrast.source = const_cast<PixelBuffer*>(src);
    contrast.destination = dst;
    contrast.params = &p;
    return contrast.Run();
}

TEST_F(ColourAdjustTest, ColourContrastSigmaMarginAndNeutral)
{
    EXPECT_DOUBLE_EQ(CColorContrast::SigmaFor(100, 80), 1.6);
    EXPECT_EQ(CColorContrast::MarginFor(1.6), 6);
    EXPECT_EQ(CColorContrast::MarginFor(5.0), 19);   // n 2
    EXPECT_EQ(CColorContrast::MarginFor(19.2), 69);  // n 8
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 100, 80));
    ASSERT_EQ(RunContrast(0, src, dst), 1);
    EXPECT_TRUE(SamePixels(src, dst));
    EXPECT_EQ(RunContrast(kColorContrastLimit + 1, src, dst), 0);
}

TEST_F(ColourAdjustTest, ColourContrastPushesSaturationAwayFromSurroundings)
{
    // A saturated patch on a dull background gets more saturated; the background less.
    ScopedPixelBuffer src, dst;
    FillBgra16(src, 60, 60, Px(28000, 30000, 32000, 500));
    for (int y = 29; y < 32; ++y)
        for (int x = 29; x < 32; ++x)
            Bgra16Row(src, y)[x] = Px(15000, 20000, 40000, 500);
    ASSERT_EQ(RunContrast(150, src, dst), 1);
    auto saturation = [](Bgra16Pixel p) {
        uint16_t v[4] = {p.b, p.g, p.r, p.a};
        RgbToHsl16(v, 1);
        return static_cast<int>(v[1]);
    };
    EXPECT_GT(saturation(Bgra16Row(dst, 30)[30]), saturation(Bgra16Row(src, 30)[30]) + 1000);
    EXPECT_LT(saturation(Bgra16Row(dst, 30)[28]), saturation(Bgra16Row(src, 30)[28]));
    EXPECT_EQ(saturation(Bgra16Row(dst, 2)[2]), saturation(Bgra16Row(src, 2)[2]));  // flat: unchanged
    EXPECT_TRUE(AlphaEqual(src, dst));
}

TEST_F(ColourAdjustTest, ColourContrastProgressOnASingleTile)
{
    FakeEngineHost host;
    AlgorithmNotifySprite = FakeSprite();
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 300, 200));  // sigma 4: the blur reduces by 2
    const int ok = RunContrast(150, src, dst);
    AlgorithmNotifySprite = nullptr;
    ASSERT_EQ(ok, 1);
    std::vector<int64_t> progress;
    for (const PostedMessage& m : host.Messages())
        progress.push_back(m.wParam);
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(progress.front(), 1);
    EXPECT_EQ(progress[1], 5);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // The blur of the reduced image reports inside 5..80, the contrast pass ends the run.
    EXPECT_GT(progress[2], 5);
    EXPECT_LT(progress[progress.size() - 3], 80);
    EXPECT_EQ(progress[progress.size() - 2], 80);
    EXPECT_EQ(progress.back(), 100);
}

TEST_F(ColourAdjustTest, SameResultWithAnyNumberOfWorkers)
{
    ScopedPixelBuffer src;
    ASSERT_TRUE(MakePatternBgra16(src, kTiledWidth, kTiledHeight, 8));
    ColorAdjustParams p = Adjust(0);
    p.hue = 20;
    p.saturation = 30;
    p.lightness = -10;
    p.hueRange = 1;
    p.rangeStart = 5000;
    p.fullStart = 15000;
    p.fullEnd = 40000;
    p.rangeEnd = 50000;
    ExpectSameResultWithWorkers([&](PixelBuffer* dst) { return RunAdjust(p, src, dst); });
    ExpectSameResultWithWorkers([&](PixelBuffer* dst) { return RunContrast(150, src, dst); }, false);
}

}  // namespace
}  // namespace colour_adjust_test
