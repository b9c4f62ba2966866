// Curves and hue-indexed curves: modes, table checks, stored steps and tiling.
#include "algorithms/tone/curves.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/colour.h"
#include "support/image_fixtures.h"
#include "tone_test_util.h"

namespace curves_test {
namespace {

class CurvesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildGammaTables(); }
};

int RunCurve(int32_t mode, uint32_t count, const uint16_t* tables, const PixelBuffer* src, PixelBuffer* dst)
{
    CurveParams p{};
    p.size = sizeof(CurveParams);
    p.channelMode = mode;
    p.entryCount = count;
    p.tables = tables;
    CCurve curve;
    curve.source = const_cast<PixelBuffer*>(src);
    curve.destination = dst;
    curve.params = &p;
    return curve.Run();
}

std::vector<uint16_t> ThreeTables()
{
    std::vector<uint16_t> t(3 * kToneLutSize);
    for (int v = 0; v < kToneLutSize; ++v) {
        t[v] = static_cast<uint16_t>(65535 - v);                   // red: inverted
        t[kToneLutSize + v] = static_cast<uint16_t>(v / 2);          // green: halved
        t[2 * kToneLutSize + v] = static_cast<uint16_t>(v | 0x0101); // blue: bits set
    }
    return t;
}

TEST_F(CurvesTest, IdentityAllChannelsIsExactCopy)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 30, 20));
    const ToneLut identity = MakeIdentityLut();
    ASSERT_EQ(RunCurve(kCurveAll, kToneLutSize, identity.data(), src, dst), 1);
    EXPECT_TRUE(SamePixels(src, dst));
}

TEST_F(CurvesTest, EveryPerChannelModeAppliesAllThreeCurves)
{
    ScopedPixelBuffer src;
    ASSERT_TRUE(MakePatternBgra16(src, 30, 20));
    const std::vector<uint16_t> t = ThreeTables();
    for (int32_t mode : {kCurveRed, kCurveGreen, kCurveBlue}) {
        ScopedPixelBuffer dst;
        ASSERT_EQ(RunCurve(mode, 3 * kToneLutSize, t.data(), src, dst), 1) << mode;
        for (int i = 0; i < src->pixelCount; ++i) {
            const Bgra16Pixel a = Bgra16Pixels(src)[i], b = Bgra16Pixels(dst)[i];
            ASSERT_EQ(b.r, 65535 - a.r) << mode;
            ASSERT_EQ(b.g, a.g / 2) << mode;
            ASSERT_EQ(b.b, a.b | 0x0101) << mode;
            ASSERT_EQ(b.a, a.a) << mode;
        }
    }
}

TEST_F(CurvesTest, LuminanceModeWithIdentityIsTheYccRoundTrip)
{
    ScopedPixelBuffer src, dst, expected;
    ASSERT_TRUE(MakePatternBgra16(src, 30, 20));
    const ToneLut identity = MakeIdentityLut();
    ASSERT_EQ(RunCurve(kCurveLuminance, kToneLutSize, identity.data(), src, dst), 1);
    ASSERT_TRUE(CopyBgra16Buffer(expected, src));
    RgbToYcc16(expected);
    YccToRgb16(expected);
    EXPECT_TRUE(SamePixels(dst, expected));

    // A real luminance curve darkens.
    ToneLut half(kToneLutSize);
    for (int v = 0; v < kToneLutSize; ++v)
        half[v] = static_cast<uint16_t>(v / 2);
    ASSERT_EQ(RunCurve(kCurveLuminance, kToneLutSize, half.data(), src, dst), 1);
    RgbToYcc16(dst);
    RgbToYcc16(expected);
    EXPECT_LE(Bgra16Pixels(dst)[100].r, Bgra16Pixels(expected)[100].r / 2 + 2);
}

TEST_F(CurvesTest, UnknownModesCopyWithoutReadingTables)
{
    ScopedPixelBuffer src;
    ASSERT_TRUE(MakePatternBgra16(src, 10, 10));
    for (int32_t mode : {-1, 5, 1000}) {
        ScopedPixelBuffer dst;
        ASSERT_EQ(RunCurve(mode, 0, nullptr, src, dst), 1) << mode;
        EXPECT_TRUE(SamePixels(src, dst));
    }
}

TEST_F(CurvesTest, EntryCountMustMatchTheMode)
{
    ScopedPixelBuffer src;
    ASSERT_TRUE(MakePatternBgra16(src, 10, 10));
    const ToneLut one = MakeIdentityLut();
    struct Case {
        int32_t mode;
        uint32_t count;
        const uint16_t* tables;
    } cases[] = {
        {kCurveRed, kToneLutSize, one.data()},           // one table where three are read
        {kCurveAll, 3 * kToneLutSize, one.data()},
        {kCurveAll, kToneLutSize, nullptr},
        {kCurveLuminance, 0, one.data()},
    };
    for (const Case& c : cases) {
        ScopedPixelBuffer dst;
        EXPECT_EQ(RunCurve(c.mode, c.count, c.tables, src, dst), 0) << c.mode << " " << c.count;
        EXPECT_EQ(dst->data, nullptr);
    }
}

TEST_F(CurvesTest, StoredStepSizesAndRoundTrip)
{
    const std::vector<uint16_t> t = ThreeTables();
    EXPECT_EQ(EncodeCurvesStep(kCurveAll, t.data()).size(), 265u);
    EXPECT_EQ(EncodeCurvesStep(kCurveLuminance, t.data()).size(), 265u);
    const std::vector<uint8_t> step = EncodeCurvesStep(kCurveGreen, t.data());
    ASSERT_EQ(step.size(), 793u);
    EXPECT_EQ(step[0], 2);
    EXPECT_TRUE(EncodeCurvesStep(7, t.data()).empty());

    int32_t mode = -1;
    std::vector<uint16_t> back;
    ASSERT_TRUE(DecodeCurvesStep(step.data(), step.size(), &mode, &back));
    EXPECT_EQ(mode, kCurveGreen);
    ASSERT_EQ(back.size(), 3u * kToneLutSize);
    for (int i = 0; i < kCurvePointCount; ++i)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(back[c * kToneLutSize + CurvePointPosition(i)], t[c * kToneLutSize + CurvePointPosition(i)]);
    // Lengths that do not match the mode byte, and unknown modes, are refused.
    EXPECT_FALSE(DecodeCurvesStep(step.data(), 265, &mode, &back));
    std::vector<uint8_t> bad = step;
    bad[0] = 9;
    EXPECT_FALSE(DecodeCurvesStep(bad.data(), bad.size(), &mode, &back));

    const std::vector<uint8_t> hsb = EncodeHsbCurvesStep(t.data());
    EXPECT_EQ(hsb.size(), 792u);
    ASSERT_TRUE(DecodeHsbCurvesStep(hsb.data(), hsb.size(), &back));
    EXPECT_EQ(back[CurvePointPosition(40)], t[CurvePointPosition(40)]);
    EXPECT_FALSE(DecodeHsbCurvesStep(hsb.data(), 791, &back));
}

int RunHsb(const std::vector<uint16_t>& tables, const PixelBuffer* src, PixelBuffer* dst)
{
    CHSBCurve hsb;
    hsb.source = const_cast<PixelBuffer*>(src);
    hsb.destination = dst;
    hsb.params = const_cast<uint16_t*>(tables.data());
    return hsb.Run();
}

std::vector<uint16_t> NeutralHsb()
{
    return std::vector<uint16_t>(3 * kToneLutSize, 32768);
}

void HslOf(const Bgra16Pixel& p, int* h, int* s, int* l)
{
    uint16_t v[4] = {p.b, p.g, p.r, p.a};
    RgbToHsl16(v, 1);
    *h = v[2];
    *s = v[1];
    *l = v[0];
}

TEST_F(CurvesTest, NeutralHsbTablesAreTheHslRoundTrip)
{
    ScopedPixelBuffer src, dst, expected;
    ASSERT_TRUE(MakePatternBgra16(src, 30, 20));
    ASSERT_EQ(RunHsb(NeutralHsb(), src, dst), 1);
    ASSERT_TRUE(CopyBgra16Buffer(expected, src));
    RgbToHsl16(reinterpret_cast<uint16_t*>(expected->data), expected->pixelCount);
    HslToRgb16(reinterpret_cast<uint16_t*>(expected->data), expected->pixelCount);
    EXPECT_TRUE(SamePixels(dst, expected));
    EXPECT_TRUE(AlphaEqual(src, dst));
}

TEST_F(CurvesTest, HsbHueShiftSaturationAndBrightness)
{
    // Pure-ish red (hue 0), a saturated and a weakly saturated pixel.
    ScopedPixelBuffer src;
    ASSERT_TRUE(AllocBgra16Buffer(src, 3, 1));
    Bgra16Pixels(src)[0] = Px(0, 0, 60000, 9);         // hue 0, saturation 65535
    Bgra16Pixels(src)[1] = Px(30000, 30000, 31000, 9); // hue 0, saturation small
    Bgra16Pixels(src)[2] = Px(0, 60000, 0, 9);         // green, untouched by entries at hue 0
    int h0, s0, l0;
    HslOf(Bgra16Pixels(src)[1], &h0, &s0, &l0);
    ASSERT_EQ(h0, 0);
    ASSERT_LE(s0, 5000);
    ScopedPixelBuffer roundTrip;
    ASSERT_EQ(RunHsb(NeutralHsb(), src, roundTrip), 1);

    // Hue entry 0 turns hue 0 by half a circle.
    std::vector<uint16_t> t = NeutralHsb();
    t[0] = 0;
    ScopedPixelBuffer dst;
    ASSERT_EQ(RunHsb(t, src, dst), 1);
    int h, s, l;
    HslOf(Bgra16Pixels(dst)[0], &h, &s, &l);
    EXPECT_NEAR(h, 32768, 2);
    EXPECT_NEAR(Bgra16Pixels(dst)[0].g, Bgra16Pixels(dst)[0].b, 4);  // cyan, up to the HSL rounding
    EXPECT_EQ(Bgra16Pixels(dst)[0].r, 0);

    // Saturation entry 0 greys that hue only.
    t = NeutralHsb();
    t[kToneLutSize] = 0;
    ASSERT_EQ(RunHsb(t, src, dst), 1);
    EXPECT_EQ(Bgra16Pixels(dst)[0].r, Bgra16Pixels(dst)[0].g);
    EXPECT_EQ(Bgra16Pixels(dst)[0].g, Bgra16Pixels(dst)[0].b);
    EXPECT_EQ(Bgra16Pixels(dst)[2].g, Bgra16Pixels(roundTrip)[2].g);

    // Brightness entry 0: the saturated pixel goes black, the weakly saturated one stays.
    t = NeutralHsb();
    t[2 * kToneLutSize] = 0;
    ASSERT_EQ(RunHsb(t, src, dst), 1);
    EXPECT_EQ(Bgra16Pixels(dst)[0].r, 0);
    EXPECT_EQ(Bgra16Pixels(dst)[1].r, Bgra16Pixels(roundTrip)[1].r);
    EXPECT_EQ(Bgra16Pixels(dst)[1].b, Bgra16Pixels(roundTrip)[1].b);
    EXPECT_EQ(Bgra16Pixels(dst)[0].a, 9);
}

TEST_F(CurvesTest, HsbShiftWrapsAndSaturationClamps)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(AllocBgra16Buffer(src, 1, 1));
    Bgra16Pixels(src)[0] = Px(20000, 10000, 40000);  // a red-magenta hue near the top of the circle
    int h, s, l;
    HslOf(Bgra16Pixels(src)[0], &h, &s, &l);
    std::vector<uint16_t> t = NeutralHsb();
    t[h] = 65535;                 // +32767
    t[kToneLutSize + h] = 65535;  // x1.99
    ASSERT_EQ(RunHsb(t, src, dst), 1);
    int h2, s2, l2;
    HslOf(Bgra16Pixels(dst)[0], &h2, &s2, &l2);
    EXPECT_NEAR(h2, (h + 32767) & 0xffff, 3);
    EXPECT_NEAR(s2, std::min(65535, s * 199 / 100), 3);
    EXPECT_EQ(RunHsb({}, src, dst), 0);  // no tables
}

TEST_F(CurvesTest, SameResultWithAnyNumberOfWorkers)
{
    ScopedPixelBuffer src;
    ASSERT_TRUE(MakePatternBgra16(src, kTiledWidth, kTiledHeight, 4));
    const std::vector<uint16_t> t = ThreeTables();
    ExpectSameResultWithWorkers([&](PixelBuffer* dst) { return RunCurve(kCurveBlue, 3 * kToneLutSize, t.data(), src, dst); });
    std::vector<uint16_t> hsb = NeutralHsb();
    for (int v = 0; v < kToneLutSize; ++v)
        hsb[2 * kToneLutSize + v] = static_cast<uint16_t>(20000 + v / 3);
    ExpectSameResultWithWorkers([&](PixelBuffer* dst) { return RunHsb(hsb, src, dst); });
}

}  // namespace
}  // namespace curves_test
