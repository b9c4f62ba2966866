// Descreening: the stored block, the spectrum damping by the strength's thresholds, the pattern
// sizes that filter nothing, a real halftone screen, column reflection at every width and the same
// result for every worker count.
#include "algorithms/filters/descreen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "magick_pipe.h"
#include "photo_filter_test_util.h"

namespace descreen_test {
namespace {

class DescreenTest : public PhotoFilterTest {};

// The image quantised through 8-bit sRGB, channel by channel: what a pass-through run gives.
void QuantiseThroughSrgb(const PixelBuffer* src, PixelBuffer* out)
{
    ASSERT_TRUE(CopyBgra16Buffer(out, src));
    Bgra16Pixel* p = Bgra16Pixels(out);
    for (int32_t i = 0; i < out->pixelCount; ++i) {
        p[i].b = SrgbDecode(SrgbEncode(p[i].b));
        p[i].g = SrgbDecode(SrgbEncode(p[i].g));
        p[i].r = SrgbDecode(SrgbEncode(p[i].r));
    }
}

TEST_F(DescreenTest, StoredBlockRoundTripsByteExactAndIsRangeChecked)
{
    const uint8_t stored[16] = {16, 0, 0xAB, 0xCD, 2, 0, 0, 0, 100, 0, 0, 0, 7, 0, 0, 0};
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 20, 10));
    CDescreen descreen;
    uint8_t params[16];
    std::memcpy(params, stored, 16);
    ASSERT_EQ(1, RunDirect(descreen, src, dst, params));
    EXPECT_EQ(0, std::memcmp(&descreen.block, stored, 16));
    EXPECT_EQ(2, descreen.block.patternSize);
    EXPECT_EQ(100, descreen.block.descreenStrength);
    EXPECT_EQ(7, descreen.block.lumaOnly);

    // A longer size word is cut to the block's own 16 bytes and stored as 16.
    uint8_t longer[24] = {};
    std::memcpy(longer, stored, 16);
    longer[0] = 24;
    CDescreen again;
    ScopedPixelBuffer dst2;
    ASSERT_EQ(1, RunDirect(again, src, dst2, longer));
    EXPECT_EQ(0, std::memcmp(&again.block, stored, 16));

    struct Case {
        int32_t strength;
        bool accepted;
    };
    for (const Case c : {Case{-1, false}, Case{0, true}, Case{100, true}, Case{101, false}, Case{INT32_MIN, false}}) {
        DescreenParams p = DefaultDescreenParams();
        p.descreenStrength = c.strength;
        CDescreen d;
        ScopedPixelBuffer out;
        EXPECT_EQ(c.accepted ? 1 : 0, RunDirect(d, src, out, &p)) << c.strength;
        EXPECT_EQ(c.accepted, out->data != nullptr) << "refused blocks leave the destination alone";
    }
    CDescreen none;
    ScopedPixelBuffer out;
    EXPECT_EQ(0, RunDirect(none, src, out, nullptr));
}

TEST_F(DescreenTest, SpectrumDampingFollowsTheStrengthThresholds)
{
    // Unit magnitudes with random signs, so every band's profile is 1 and q is a coefficient's
    // magnitude; a few coefficients stand out.
    FftPlane plane;
    ASSERT_TRUE(AllocFftPlane(&plane, 8));
    std::mt19937 random(5);
    for (int k = 0; k < 256 * 256; ++k)
        plane.values[k] = (random() & 1) ? 1.0 : -1.0;
    auto at = [&](int i, int j) -> double& { return plane.values[i * 256 + j]; };
    at(200, 200) = -100;  // far above h: removed
    at(10, 10) = 100;     // inside the protected radius: kept
    at(150, 100) = -3;    // between g = 2.25 and h = 4.05 at strength 50: divided by (3 - 2.25) * 5 + 1
    at(120, 130) = 2.2;   // below g: kept
    at(90, 90) = 4.0;     // band 90 > 85 protected for small dots, at most h: divided by 1.75 * 5 + 1

    std::vector<double> magnitudes(256 * 256), profile(kDescreenProfileSize);
    auto takeProfile = [&] {
        for (int k = 0; k < 256 * 256; ++k)
            magnitudes[k] = std::fabs(plane.values[k]);
        RadialSpectrumProfile(magnitudes.data(), profile.data());
    };
    takeProfile();
    EXPECT_DOUBLE_EQ(1.0, profile[200]) << "a coefficient above 4 x its band's mean is left out of the profile";
    EXPECT_DOUBLE_EQ(1.0, profile[0]);
    EXPECT_EQ(0.0, profile[300]) << "bands past 255 are empty";
    // Coefficients below 4 x the mean stay in the profile and raise it a little.
    const double q125 = 3.0 / profile[SpectrumBand(150, 100)];
    const double q90 = 4.0 / profile[SpectrumBand(90, 90)];
    ASSERT_GT(q125, 2.25);
    ASSERT_LE(q90, 4.05);

    ASSERT_TRUE(FilterScreenSpectrum(&plane, DescreenProtectedRadius(0), 50));
    EXPECT_EQ(0.0, at(200, 200));
    EXPECT_EQ(100.0, at(10, 10));
    EXPECT_DOUBLE_EQ(-3.0 / ((q125 - 2.25) * 5 + 1), at(150, 100));
    EXPECT_EQ(2.2, at(120, 130));
    EXPECT_DOUBLE_EQ(4.0 / ((q90 - 2.25) * 5 + 1), at(90, 90));
    EXPECT_EQ(1.0, std::fabs(at(255, 255)));

    // Strength 0: g = 3.5, h = 6.3 and no damping between them; strength 100: g = 1, h = 1.8.
    struct Case {
        int strength;
        double value;
        double expected;
    };
    for (Case c : {Case{0, 5.0, 5.0}, Case{0, 6.4, 0.0}, Case{100, 1.5, 1.5 / 6.0}, Case{100, 1.9, 0.0}}) {
        for (int k = 0; k < 256 * 256; ++k)
            plane.values[k] = 1.0;
        at(180, 180) = c.value;
        takeProfile();
        const double q = c.value / profile[180];
        const double g = (100.0 - c.strength) / 40 + 1, l = c.strength / 10.0;
        ASSERT_TRUE(FilterScreenSpectrum(&plane, 21, c.strength));
        if (c.expected != 0.0 && c.expected != c.value)
            c.expected = c.value / ((q - g) * l + 1);
        EXPECT_DOUBLE_EQ(c.expected, at(180, 180)) << c.strength << " " << c.value;
    }
}

TEST_F(DescreenTest, PatternSizesOutsideTheTableOnlyQuantise)
{
    EXPECT_EQ(85, DescreenProtectedRadius(0));
    EXPECT_EQ(51, DescreenProtectedRadius(1));
    EXPECT_EQ(21, DescreenProtectedRadius(2));
    ScopedPixelBuffer src, expected;
    ASSERT_TRUE(MakePatternBgra16(src, 230, 300, 9));
    QuantiseThroughSrgb(src, expected);
    for (int pattern : {3, -1, 1000}) {
        DescreenParams p = DefaultDescreenParams();
        p.patternSize = pattern;
        p.lumaOnly = 0;
        p.descreenStrength = 100;
        CDescreen descreen;
        ScopedPixelBuffer dst;
        ASSERT_EQ(1, RunDirect(descreen, src, dst, &p));
        EXPECT_TRUE(SameImage(expected, dst)) << pattern;
    }
    // With the luminance only, only Y is quantised.
    ScopedPixelBuffer ycc;
    ASSERT_TRUE(CopyBgra16Buffer(ycc, src));
    RgbToYcc16(ycc);
    for (int32_t i = 0; i < ycc->pixelCount; ++i)
        Bgra16Pixels(ycc)[i].r = SrgbDecode(SrgbEncode(Bgra16Pixels(ycc)[i].r));
    YccToRgb16(ycc);
    DescreenParams p = DefaultDescreenParams();
    p.patternSize = 3;
    CDescreen descreen;
    ScopedPixelBuffer dst;
    ASSERT_EQ(1, RunDirect(descreen, src, dst, &p));
    EXPECT_TRUE(SameImage(ycc, dst));
}

TEST_F(DescreenTest, OrderedDitherHalftoneGainsPsnr)
{
    ScopedPixelBuffer photo8, screen8;
    ASSERT_TRUE(MakePhotoLike8(photo8, 400, 300));
    ASSERT_TRUE(magick::Convert(photo8, "-ordered-dither h4x4a", screen8)) << "ImageMagick convert failed";
    ScopedPixelBuffer screen16;
    ASSERT_TRUE(ConvertToBgra16(screen16, screen8, kColourSpaceSrgb));
    const double before = Psnr8(photo8, screen8);
    for (int luma : {0, 1}) {
        DescreenParams p = DefaultDescreenParams();
        p.patternSize = 0;
        p.lumaOnly = luma;
        CDescreen descreen;
        ScopedPixelBuffer dst, dst8;
        ASSERT_EQ(1, RunDirect(descreen, screen16, dst, &p));
        ASSERT_TRUE(ConvertToBgra8(dst, dst8));
        const double after = Psnr8(photo8, dst8);
        std::fprintf(stderr, "halftone PSNR %.2f dB, descreened (luma %d) %.2f dB\n", before, luma, after);
        EXPECT_GT(after, before + 3.0) << luma;
    }
}

TEST_F(DescreenTest, ColumnsReflectInsideEveryWidth)
{
    // A flat image has only the zero frequency, whatever the reflection; any read outside the row
    // would show under the sanitizers, any wrong column as a changed value.
    const Bgra16Pixel grey{21000, 30000, 12000, 40000};
    const Bgra16Pixel expected{SrgbDecode(SrgbEncode(21000)), SrgbDecode(SrgbEncode(30000)),
                               SrgbDecode(SrgbEncode(12000)), 40000};
    for (int width : {1, 2, 50, 100, 113, 200, 208}) {
        for (int height : {1, 300}) {
            ScopedPixelBuffer src, dst;
            FillBgra16(src, width, height, grey);
            DescreenParams p = DefaultDescreenParams();
            p.lumaOnly = 0;
            CDescreen descreen;
            ASSERT_EQ(1, RunDirect(descreen, src, dst, &p)) << width << " x " << height;
            for (int32_t i = 0; i < dst->pixelCount; ++i)
                ASSERT_EQ(0, std::memcmp(&expected, &Bgra16Pixels(dst)[i], sizeof(Bgra16Pixel)))
                    << width << " x " << height << " pixel " << i;
        }
        ScopedPixelBuffer noisy, out;
        ASSERT_TRUE(MakePatternBgra16(noisy, width, 70, 3));
        DescreenParams p = DefaultDescreenParams();
        CDescreen descreen;
        EXPECT_EQ(1, RunDirect(descreen, noisy, out, &p)) << width;
    }
}

TEST_F(DescreenTest, EachBlockWritesOnlyItsOwnColumns)
{
    // Block 0 reads columns -32..223 and owns 0..191. Two pictures that differ only from column 224
    // on must agree in columns 0..191; a later block written whole over the overlap would carry the
    // difference into columns 160..191.
    ScopedPixelBuffer a, b;
    ASSERT_TRUE(MakePatternBgra16(a, 420, 60, 1));
    ASSERT_TRUE(CopyBgra16Buffer(b, a));
    std::mt19937 random(2);
    for (int y = 0; y < 60; ++y)
        for (int x = 224; x < 420; ++x)
            Bgra16Row(b, y)[x] = {static_cast<uint16_t>(random()), static_cast<uint16_t>(random()),
                                  static_cast<uint16_t>(random()), 65535};
    DescreenParams p = DefaultDescreenParams();
    p.patternSize = 2;
    p.descreenStrength = 100;
    CDescreen da, db;
    ScopedPixelBuffer outA, outB;
    ASSERT_EQ(1, RunDirect(da, a, outA, &p));
    ASSERT_EQ(1, RunDirect(db, b, outB, &p));
    for (int y = 0; y < 60; ++y)
        ASSERT_EQ(0, std::memcmp(Bgra16Row(outA, y), Bgra16Row(outB, y), 192 * sizeof(Bgra16Pixel))) << y;
    EXPECT_NE(0, std::memcmp(Bgra16Row(outA, 30) + 192, Bgra16Row(outB, 30) + 192, 32 * sizeof(Bgra16Pixel)));
}

TEST_F(DescreenTest, OneAndEightWorkersGiveTheSameImage)
{
    ScopedPixelBuffer photo8, src;
    ASSERT_TRUE(MakePhotoLike8(photo8, 420, 610));
    AddGaussianNoise8(photo8, 12, 4);
    ASSERT_TRUE(ConvertToBgra16(src, photo8, kColourSpaceSrgb));
    for (int luma : {0, 1}) {
        DescreenParams p = DefaultDescreenParams();
        p.lumaOnly = luma;
        p.patternSize = 2;
        CDescreen a, b;
        ScopedPixelBuffer one, eight;
        ASSERT_EQ(1, RunWithWorkers(a, src, one, &p, 1));
        ASSERT_EQ(1, RunWithWorkers(b, src, eight, &p, 8));
        EXPECT_TRUE(SameImage(one, eight)) << luma;
        // Alpha is the source's.
        for (int32_t i = 0; i < src->pixelCount; i += 101)
            ASSERT_EQ(Bgra16Pixels(src)[i].a, Bgra16Pixels(one)[i].a);
    }
}

}  // namespace
}  // namespace descreen_test
