// Automatic levels and contrast: black and white points, thresholds and the alpha channel.
#include "algorithms/tone/auto_level.h"

#include <gtest/gtest.h>

#include <vector>

#include "algorithms/tone/tone_lut.h"
#include "support/image_fixtures.h"
#include "tone_test_util.h"

namespace auto_level_test {
namespace {

TEST(AutoLevelPoints, UniformLevelsAndEmptyHistogram)
{
    std::vector<uint32_t> h(kToneLutSize, 0);
    EXPECT_EQ(CAutoLevel::BlackPoint(h.data(), 0), 30000);
    EXPECT_EQ(CAutoLevel::WhitePoint(h.data(), 0), 40000);
    h[12345] = 10;
    EXPECT_EQ(CAutoLevel::BlackPoint(h.data(), 0), 12345);
    EXPECT_EQ(CAutoLevel::BlackPoint(h.data(), 10), 30000);  // the count must exceed the threshold
    h[50000] = 10;
    EXPECT_EQ(CAutoLevel::WhitePoint(h.data(), 9), 50000);
    h[29999] = 1;
    EXPECT_EQ(CAutoLevel::BlackPoint(h.data(), 10), 29999);
}

TEST(AutoLevels, PerChannelStretch)
{
    // Two levels per channel: the darkest goes to 0, the brightest to 65535.
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(AllocBgra16Buffer(src, 2, 1));
    Bgra16Pixels(src)[0] = Px(1000, 2000, 3000, 111);
    Bgra16Pixels(src)[1] = Px(50000, 45000, 60000, 222);
    CAutoLevel levels;
    ASSERT_TRUE(levels.AutoLevels(src, dst, 0));
    EXPECT_EQ(Bgra16Pixels(dst)[0].b, 0);
    EXPECT_EQ(Bgra16Pixels(dst)[0].g, 0);
    EXPECT_EQ(Bgra16Pixels(dst)[0].r, 0);
    EXPECT_EQ(Bgra16Pixels(dst)[1].b, 65535);
    EXPECT_EQ(Bgra16Pixels(dst)[1].g, 65535);
    EXPECT_EQ(Bgra16Pixels(dst)[1].r, 65535);
    EXPECT_TRUE(AlphaEqual(src, dst));
    EXPECT_EQ(Bgra16Pixels(src)[0].b, 1000);
}

TEST(AutoLevels, VariantsAgainstTheirTables)
{
    ScopedPixelBuffer src;
    ASSERT_TRUE(MakePatternBgra16(src, 40, 30, 5));
    // Luminance histogram points with clip 0 and 2 per mille of 1200 pixels (threshold 2).
    std::vector<uint32_t> hist(kToneLutSize, 0);
    for (int i = 0; i < src->pixelCount; ++i) {
        const Bgra16Pixel p = Bgra16Pixels(src)[i];
        ++hist[(6 * p.g + 3 * p.r + p.b) / 10];
    }
    const int black = CAutoLevel::BlackPoint(hist.data(), 2);
    const int white = CAutoLevel::WhitePoint(hist.data(), 2);

    ToneLut srgb(kToneLutSize), linear(kToneLutSize);
    BuildLevelsLut(srgb.data(), black, white);
    CAutoLevel::BuildLinearLut(linear.data(), black, white);

    struct Case {
        const char* name;
        bool (*run)(const PixelBuffer*, PixelBuffer*);
        const ToneLut* table;
    } cases[] = {
        {"contrast", [](const PixelBuffer* s, PixelBuffer* d) { return CAutoLevel().AutoContrast(s, d, 2); }, &srgb},
        {"contrast linear", [](const PixelBuffer* s, PixelBuffer* d) { return CAutoLevel().AutoContrastLinear(s, d); },
         &linear},
    };
    for (const Case& c : cases) {
        ScopedPixelBuffer dst;
        ASSERT_TRUE(c.run(src, dst)) << c.name;
        for (int i = 0; i < src->pixelCount; ++i) {
            const Bgra16Pixel in = Bgra16Pixels(src)[i], out = Bgra16Pixels(dst)[i];
            ASSERT_EQ(out.r, (*c.table)[in.r]) << c.name << " " << i;
            ASSERT_EQ(out.g, (*c.table)[in.g]) << c.name;
            ASSERT_EQ(out.b, (*c.table)[in.b]) << c.name;
            ASSERT_EQ(out.a, in.a) << c.name;
        }
    }
}

TEST(AutoLevels, LinearStretchNumbers)
{
    ToneLut t(kToneLutSize);
    CAutoLevel::BuildLinearLut(t.data(), 1000, 50000);
    EXPECT_EQ(t[999], 0);
    EXPECT_EQ(t[1000], 0);
    EXPECT_EQ(t[25500], static_cast<uint16_t>(24500 * 65535.0 / 49000));
    EXPECT_EQ(t[50000], 65535);
}

TEST(AutoLevels, ReplayedStepsChooseTheVariant)
{
    ScopedPixelBuffer src, a, b;
    ASSERT_TRUE(MakePatternBgra16(src, 16, 16, 2));
    ASSERT_TRUE(ReplayAutoLevelsStep(src, a, 1));
    ASSERT_TRUE(CAutoLevel().AutoLevelsLinear(src, b, 2.0));
    EXPECT_TRUE(SamePixels(a, b));
    ASSERT_TRUE(ReplayAutoContrastStep(src, a, 0));
    ASSERT_TRUE(CAutoLevel().AutoContrast(src, b, 2));
    EXPECT_TRUE(SamePixels(a, b));
}

TEST(AutoLevels, EmptySourceFailsAndLeavesNoImage)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(AllocBgra16Buffer(dst, 4, 4));
    EXPECT_FALSE(CAutoLevel().AutoLevels(src, dst, 2));
    EXPECT_EQ(dst->data, nullptr);
    EXPECT_FALSE(CAutoLevel().AutoContrastLinear(src, dst));
}

}  // namespace
}  // namespace auto_level_test
