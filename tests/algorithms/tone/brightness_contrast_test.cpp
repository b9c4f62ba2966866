// Brightness and contrast table values, and the channel mixer.
#include "algorithms/tone/brightness_contrast.h"

#include <gtest/gtest.h>

#include "algorithms/tone/tone_lut.h"
#include "core/colour.h"
#include "support/image_fixtures.h"
#include "tone_test_util.h"

namespace brightness_contrast_test {
namespace {

TEST(BrightnessContrastTable, WorkedValues)
{
    ToneLut t(kToneLutSize);
    CBrightnessContrast::BuildTable(t.data(), 100, 0);
    EXPECT_EQ(t[20000], 40000);
    for (int v = 32768; v < kToneLutSize; v += 511)
        ASSERT_EQ(t[v], 65535) << v;

    CBrightnessContrast::BuildTable(t.data(), -100, 0);
    EXPECT_EQ(t[0], 1);
    for (int v = 1; v < kToneLutSize; v += 7)
        ASSERT_EQ(t[v], static_cast<int>(v / 2.0 + 0.5)) << v;
    EXPECT_EQ(t[65535], 32768);

    CBrightnessContrast::BuildTable(t.data(), 0, -100);
    EXPECT_EQ(t[19922], 32768);
    EXPECT_EQ(t[45614], 32768);
    EXPECT_EQ(t[32768], 32768);
    EXPECT_EQ(t[10000], 21384);
    EXPECT_EQ(t[65535], 65407);

    CBrightnessContrast::BuildTable(t.data(), 0, 100);
    EXPECT_EQ(t[32768 + 3000], 32768 + 6000);
}

TEST(BrightnessContrast, NeutralIsExactCopyAndBadValuesAreRefused)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 20, 10));
    BrightnessContrastParams p{12, {}, 0, 0};
    CBrightnessContrast bc;
    bc.source = src;
    bc.destination = dst;
    bc.params = &p;
    ASSERT_EQ(bc.Run(), 1);
    EXPECT_TRUE(SamePixels(src, dst));

    p.brightness = 101;
    ScopedPixelBuffer untouched;
    bc.destination = untouched;
    EXPECT_EQ(bc.Run(), 0);
    EXPECT_EQ(untouched->data, nullptr);
    bc.params = nullptr;
    EXPECT_EQ(bc.Run(), 0);
}

TEST(BrightnessContrast, AppliesTableKeepsAlphaAndReadsShortBlocks)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 20, 10));
    // A block cut after brightness reads contrast as 0.
    BrightnessContrastParams p{8, {}, 40, 77};
    CBrightnessContrast bc;
    bc.source = src;
    bc.destination = dst;
    bc.params = &p;
    ASSERT_EQ(bc.Run(), 1);
    EXPECT_EQ(bc.block.size, 12);
    EXPECT_EQ(bc.block.contrast, 0);
    ToneLut t(kToneLutSize);
    CBrightnessContrast::BuildTable(t.data(), 40, 0);
    for (int i = 0; i < src->pixelCount; ++i) {
        const Bgra16Pixel a = Bgra16Pixels(src)[i], b = Bgra16Pixels(dst)[i];
        ASSERT_EQ(b.r, t[a.r]);
        ASSERT_EQ(b.g, t[a.g]);
        ASSERT_EQ(b.b, t[a.b]);
        ASSERT_EQ(b.a, a.a);
    }
}

int RunMixer(const ColorMixerParams& p, const PixelBuffer* src, PixelBuffer* dst)
{
    CColorMixer mixer;
    mixer.source = const_cast<PixelBuffer*>(src);
    mixer.destination = dst;
    mixer.params = const_cast<ColorMixerParams*>(&p);
    return mixer.Run();
}

TEST(ColorMixer, IdentityIsExactCopy)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 20, 10));
    ASSERT_EQ(RunMixer(IdentityMixerParams(), src, dst), 1);
    EXPECT_TRUE(SamePixels(src, dst));
}

TEST(ColorMixer, RowsConstantsAndClamps)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(AllocBgra16Buffer(src, 3, 1));
    Bgra16Pixels(src)[0] = Px(100, 200, 32767, 5);
    Bgra16Pixels(src)[1] = Px(100, 200, 32768, 6);
    Bgra16Pixels(src)[2] = Px(60000, 60000, 60000, 7);
    ColorMixerParams p = IdentityMixerParams();
    p.red = {200, 0, 0, 0};
    p.green = {0, 0, 0, -100};
    p.blue = {0, 0, 200, -100};
    ASSERT_EQ(RunMixer(p, src, dst), 1);
    const Bgra16Pixel* o = Bgra16Pixels(dst);
    EXPECT_EQ(o[0].r, 65534);
    EXPECT_EQ(o[1].r, 65535);
    EXPECT_EQ(o[2].r, 65535);
    EXPECT_EQ(o[0].g, 0);
    EXPECT_EQ(o[2].g, 0);
    EXPECT_EQ(o[0].b, 0);                        // 65534 - 65535
    EXPECT_EQ(o[2].b, 120000 - 65535);           // the weighted sum exceeds full scale
    EXPECT_EQ(o[0].a, 5);
    EXPECT_EQ(o[2].a, 7);
}

TEST(ColorMixer, LuminanceModeKeepsChroma)
{
    ScopedPixelBuffer src, dst, expected;
    ASSERT_TRUE(MakePatternBgra16(src, 12, 6, 3));
    ColorMixerParams p = IdentityMixerParams();
    p.luminanceMode = 1;
    ASSERT_EQ(RunMixer(p, src, dst), 1);
    ASSERT_TRUE(CopyBgra16Buffer(expected, src));
    RgbToYcc16(expected);
    for (int i = 0; i < src->pixelCount; ++i) {
        const Bgra16Pixel s = Bgra16Pixels(src)[i];
        Bgra16Pixels(expected)[i].r = static_cast<uint16_t>((s.r * 30 + s.g * 60 + s.b * 10) / 100);
    }
    YccToRgb16(expected);
    EXPECT_TRUE(SamePixels(dst, expected));
}

TEST(ColorMixer, RefusesWeightsOutsideTheSliderRange)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 4, 4));
    ColorMixerParams p = IdentityMixerParams();
    p.luminance.weightG = 100000;  // would overflow the integer sum
    EXPECT_EQ(RunMixer(p, src, dst), 0);
    EXPECT_EQ(dst->data, nullptr);
}

}  // namespace
}  // namespace brightness_contrast_test
