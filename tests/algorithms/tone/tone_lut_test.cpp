// Table builders and the stored curve form, checked against the worked numbers.
#include "algorithms/tone/tone_lut.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tone_lut_test {
namespace {

TEST(GainLut, PlainGainAndKnee)
{
    ToneLut t = MakeIdentityLut();
    ApplyGainToLut(t.data(), 2.0, 0);
    EXPECT_EQ(t[20000], 40000);
    EXPECT_EQ(t[40000], 65535);
    EXPECT_EQ(t[0], 0);

    t = MakeIdentityLut();
    ApplyGainToLut(t.data(), 2.0, 1000);
    EXPECT_EQ(t[65535], 65535);
    EXPECT_EQ(t[20000], 40000);
    // Inside the knee the result slides from the clamped gain back toward the input.
    for (int v = 64536; v < 65535; v += 97) {
        const int w = ((v - 64535) * 256) / 1000;
        const int expected = std::min(65535, (v * w + 2 * v * (256 - w)) >> 8);
        EXPECT_EQ(t[v], expected) << v;
    }

    t = MakeIdentityLut();
    ApplyGainToLut(t.data(), 0.5, 1);
    EXPECT_EQ(t[65535], 65535);
    EXPECT_EQ(t[1001], 501);
}

TEST(ContrastLut, FactorOneOnlyLiftsZero)
{
    ToneLut t = MakeIdentityLut();
    ApplyContrastToLut(t.data(), 1.0, 0);
    EXPECT_EQ(t[0], 1);
    for (int v = 1; v < kToneLutSize; ++v)
        ASSERT_EQ(t[v], v) << v;
}

TEST(ContrastLut, DoublesDistanceInTheMiddle)
{
    ToneLut t = MakeIdentityLut();
    ApplyContrastToLut(t.data(), 2.0, 20000);
    EXPECT_EQ(t[32768], 32768);
    EXPECT_EQ(t[32768 + 1000], 32768 + 2000);
    EXPECT_EQ(t[32768 - 1000], 32768 - 2000);
    EXPECT_EQ(t[65535], 65535);
    EXPECT_EQ(t[0], 1);
}

TEST(SineLut, ZeroAmountIsIdentityLargeAmountClamps)
{
    ToneLut t = MakeIdentityLut();
    ApplySineToneToLut(t.data(), 0.0);
    EXPECT_EQ(t, MakeIdentityLut());
    ApplySineToneToLut(t.data(), 5.0);
    EXPECT_EQ(t[16384], 65535);
    EXPECT_EQ(t[49152], 0);
}

TEST(LevelsLut, IdentityAndWorkedStretch)
{
    ToneLut t(kToneLutSize);
    BuildLevelsLut(t.data(), 0, 65535);
    EXPECT_EQ(t, MakeIdentityLut());

    BuildLevelsLut(t.data(), 1000, 40000);
    EXPECT_EQ(t[999], 0);
    EXPECT_EQ(t[1000], 0);
    EXPECT_EQ(t[1001], 1);
    EXPECT_EQ(t[39999], 65533);
    EXPECT_EQ(t[40000], 65535);
    EXPECT_EQ(t[65535], 65535);
    for (int v = 1001; v < 40000; ++v)
        ASSERT_LE(t[v - 1], t[v]) << v;
}

TEST(CurvePoints, Positions)
{
    const int expected[] = {0, 128, 300, 512, 700, 1024, 1536, 2048};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(CurvePointPosition(i), expected[i]);
    EXPECT_EQ(CurvePointPosition(130), 65024);
    EXPECT_EQ(CurvePointPosition(131), 65535);
}

TEST(CurvePoints, IdentityRoundTripsExactly)
{
    const ToneLut identity = MakeIdentityLut();
    uint16_t points[kCurvePointCount];
    LutToCurvePoints(identity.data(), points);
    ToneLut back(kToneLutSize, 7);
    CurvePointsToLut(back.data(), points);
    EXPECT_EQ(back, identity);
}

TEST(CurvePoints, AnyTableKeepsItsSamplesAndInterpolatesBetween)
{
    // An irregular curve: samples at the positions must come back exactly, everything else is the
    // truncating linear interpolation of its segment.
    ToneLut table(kToneLutSize);
    for (int v = 0; v < kToneLutSize; ++v)
        table[v] = static_cast<uint16_t>(65535.0 * std::pow(v / 65535.0, 0.45) * (v % 3 == 0 ? 1.0 : 0.97));
    table[65535] = 12345;
    uint16_t points[kCurvePointCount];
    LutToCurvePoints(table.data(), points);

    uint8_t bytes[kCurvePointsBytes];
    CurvePointsToBytes(points, bytes);
    EXPECT_EQ(bytes[2], points[1] & 0xff);
    EXPECT_EQ(bytes[3], points[1] >> 8);
    uint16_t reread[kCurvePointCount];
    CurvePointsFromBytes(reread, bytes);

    ToneLut expanded(kToneLutSize, 0);
    CurvePointsToLut(expanded.data(), reread);
    for (int i = 0; i < kCurvePointCount; ++i)
        EXPECT_EQ(expanded[CurvePointPosition(i)], table[CurvePointPosition(i)]) << i;
    EXPECT_EQ(expanded[65535], 12345);
    // Middle of segment 6..7 (1536..2048), negative slope case at the end.
    const int p6 = points[6], p7 = points[7];
    EXPECT_EQ(expanded[1792], p6 + (256 * (p7 - p6)) / 512);
    const int p130 = points[130];
    EXPECT_EQ(expanded[65300], p130 + ((65300 - 65024) * (12345 - p130)) / 511);
}

TEST(ApplyLuts, AlphaNeverChanges)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra16Buffer(image, 3, 1));
    Bgra16Pixels(image)[0] = {10, 20, 30, 40};
    ToneLut zero(kToneLutSize, 0);
    ApplyLutToBgra16(image, zero.data());
    EXPECT_EQ(Bgra16Pixels(image)[0].a, 40);
    EXPECT_EQ(Bgra16Pixels(image)[0].r, 0);
}

}  // namespace
}  // namespace tone_lut_test
