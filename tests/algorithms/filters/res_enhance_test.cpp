// Resolution enhancement: window per strength, flat areas, ramps steepened without halo, the
// untouched border of a single tile, the same result for every worker count and in place, and
// rows and columns that depend only on their surroundings, and rows enhanced as they arrive.
#include "algorithms/filters/res_enhance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "support/image_fixtures.h"

namespace res_enhance_test {
namespace {

class ResEnhanceTest : public ::testing::Test {
protected:
    void SetUp() override { BuildGammaTables(); }
    void TearDown() override { AlgorithmThread.Shutdown(); }

    static int Enhance(PixelBuffer* src, PixelBuffer* dst, double strength)
    {
        CResEnhance enhance;
        enhance.source = src;
        enhance.destination = dst;
        enhance.params = &strength;
        return enhance.Run();
    }
};

TEST_F(ResEnhanceTest, WindowPerStrength)
{
    struct Case {
        double strength;
        int k;
        EnhanceWindow window;
    } cases[] = {
        {0.0, 3, {1, 0, 1, 0}},  {1.0, 3, {1, 0, 1, 0}},   {1.6, 5, {1, 0, 1, 1}},
        {1.65, 5, {1, 0, 1, 1}}, {1.8, 6, {1, 1, 1, 1}},   {2.0, 8, {1, 1, 1, 1}},
        {9.0, 8, {1, 1, 1, 1}},  {-5.0, 8, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        const int k = EnhanceWindowSize(c.strength);
        EXPECT_EQ(k, c.k) << c.strength;
        const EnhanceWindow w = EnhanceWindowFor(k);
        EXPECT_EQ(w.left, c.window.left) << c.strength;
        EXPECT_EQ(w.right, c.window.right) << c.strength;
        EXPECT_EQ(w.up, c.window.up) << c.strength;
        EXPECT_EQ(w.down, c.window.down) << c.strength;
    }
}

TEST_F(ResEnhanceTest, FlatImageOnlyMeetsTheConversionTruncation)
{
    ScopedPixelBuffer src, dst, expected;
    ASSERT_TRUE(AllocBgra16Buffer(src, 30, 20));
    for (int i = 0; i < src->pixelCount; ++i)
        Bgra16Pixels(src)[i] = {12345, 23456, 34567, 40000};
    ASSERT_TRUE(CopyBgra16Buffer(expected, src));
    RgbToYcc16(expected);
    YccToRgb16(expected);
    ASSERT_EQ(Enhance(src, dst, 1.6), 1);
    EXPECT_EQ(0, std::memcmp(dst->data, expected->data, static_cast<size_t>(src->byteCount)));
}

TEST_F(ResEnhanceTest, RampIsSteepenedWithoutHalo)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(AllocBgra16Buffer(src, 40, 10));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 40; ++x) {
            // A soft edge: 3t^2 - 2t^3 between x = 15 and x = 25.
            const double t = x < 15 ? 0.0 : (x >= 25 ? 1.0 : (x - 15) / 10.0);
            const int v = static_cast<int>(10000 + 40000 * (3 * t * t - 2 * t * t * t));
            Bgra16Row(src, y)[x] = {static_cast<uint16_t>(v), static_cast<uint16_t>(v), static_cast<uint16_t>(v), 65535};
        }
    ASSERT_EQ(Enhance(src, dst, 2.0), 1);
    const Bgra16Pixel* in = Bgra16Row(src, 5);
    const Bgra16Pixel* out = Bgra16Row(dst, 5);
    EXPECT_GT(out[22].g - out[17].g, in[22].g - in[17].g);
    for (int x = 0; x < 40; ++x) {
        EXPECT_GE(out[x].g, 10000 - 8) << x;
        EXPECT_LE(out[x].g, 50000 + 8) << x;
    }
    EXPECT_EQ(out[27].a, 65535);
}

TEST_F(ResEnhanceTest, SingleTileLeavesItsBorderAsConverted)
{
    ScopedPixelBuffer src, dst, converted;
    ASSERT_TRUE(MakePatternBgra16(src, 25, 25));
    ASSERT_TRUE(CopyBgra16Buffer(converted, src));
    RgbToYcc16(converted);
    YccToRgb16(converted);
    ASSERT_EQ(Enhance(src, dst, 1.0), 1);  // k 3: up 1, down 0, left 1, right 0
    const size_t row = 25 * sizeof(Bgra16Pixel);
    EXPECT_EQ(0, std::memcmp(Bgra16Row(dst, 0), Bgra16Row(converted, 0), row));
    EXPECT_EQ(0, std::memcmp(Bgra16Row(dst, 24), Bgra16Row(converted, 24), row));
    for (int y = 0; y < 25; ++y) {
        EXPECT_EQ(0, std::memcmp(&Bgra16Row(dst, y)[0], &Bgra16Row(converted, y)[0], sizeof(Bgra16Pixel))) << y;
        EXPECT_EQ(0, std::memcmp(&Bgra16Row(dst, y)[24], &Bgra16Row(converted, y)[24], sizeof(Bgra16Pixel))) << y;
    }
    EXPECT_NE(0, std::memcmp(Bgra16Row(dst, 12), Bgra16Row(converted, 12), row));
}

TEST_F(ResEnhanceTest, TilesGiveTheSameResultWithOneOrFourWorkers)
{
    ScopedPixelBuffer src, one, four;
    ASSERT_TRUE(MakePatternBgra16(src, 300, 3000));  // large enough for the automatic split
    AlgorithmThread.Start(1);
    CResEnhance a;
    a.source = src;
    a.destination = one;
    double s = 1.65;
    a.params = &s;
    ASSERT_EQ(a.Run(), 1);
    EXPECT_GT(a.tilesDone.load(), 1);
    AlgorithmThread.Shutdown();
    AlgorithmThread.Start(4);
    ASSERT_EQ(Enhance(src, four, 1.65), 1);
    EXPECT_EQ(0, std::memcmp(one->data, four->data, static_cast<size_t>(one->byteCount)));
}

// A single-tile run whose destination shows the source's pixels enhances them in place, strip by
// strip, as into a separate destination (windows reaching rows below the strip included).
TEST_F(ResEnhanceTest, SingleTileInPlaceMatchesASeparateDestination)
{
    for (double strength : {1.0, 1.65, 2.5}) {
        SCOPED_TRACE(strength);
        ScopedPixelBuffer src, apart, whole;
        ASSERT_TRUE(MakePatternBgra16(src, 40, 70, 3));
        ASSERT_EQ(Enhance(src, apart, strength), 1);
        ASSERT_TRUE(AllocBgra16Buffer(whole, 40, 74));
        PixelBuffer target = Bgra16RowWindow(whole, 2, 72);
        for (int y = 0; y < 70; ++y)
            std::memcpy(Bgra16Row(&target, y), Bgra16Row(src, y), 40 * sizeof(Bgra16Pixel));
        PixelBuffer in = target;
        CResEnhance enhance;
        enhance.rowsPerTile = INT32_MAX;
        enhance.source = &in;
        enhance.destination = &target;
        enhance.params = &strength;
        ASSERT_EQ(enhance.Run(), 1);
        EXPECT_EQ(target.data, reinterpret_cast<uint8_t*>(Bgra16Row(whole, 2)));
        EXPECT_EQ(0, std::memcmp(apart->data, target.data, static_cast<size_t>(apart->byteCount)));
    }
}

// Every output pixel depends only on the pixels around it: a picture cut below its top gives the
// same rows as the whole one away from the cut and the bottom, whichever strip a row falls in.
TEST_F(ResEnhanceTest, RowsAwayFromTheBordersDoNotDependOnWhereThePictureStarts)
{
    constexpr int kWidth = 37, kHeight = 90;
    for (double strength : {1.0, 1.65, 2.5}) {  // windows 2 x 2, 2 x 3 and 3 x 3
        for (int cut : {1, 7, 20, 33}) {
            SCOPED_TRACE(testing::Message() << "strength " << strength << ", cut " << cut);
            ScopedPixelBuffer whole, part, wholeOut, partOut;
            ASSERT_TRUE(MakePatternBgra16(whole, kWidth, kHeight, 5));
            ASSERT_TRUE(AllocBgra16Buffer(part, kWidth, kHeight - cut));
            for (int y = 0; y < kHeight - cut; ++y)
                std::memcpy(Bgra16Row(part, y), Bgra16Row(whole, y + cut), kWidth * sizeof(Bgra16Pixel));
            ASSERT_EQ(Enhance(whole, wholeOut, strength), 1);
            ASSERT_EQ(Enhance(part, partOut, strength), 1);
            const size_t row = kWidth * sizeof(Bgra16Pixel);
            for (int y = 2; y < kHeight - cut - 2; ++y)
                ASSERT_EQ(0, std::memcmp(Bgra16Row(partOut, y), Bgra16Row(wholeOut, y + cut), row)) << "row " << y;
        }
    }
}

// The same across: a wide picture cut at its left side gives the same columns away from the cut and
// the right side, so long rows that are worked in pieces join without a seam.
TEST_F(ResEnhanceTest, ColumnsAwayFromTheBordersDoNotDependOnWhereThePictureStarts)
{
    constexpr int kWidth = 2300, kHeight = 12;
    ScopedPixelBuffer whole, wholeOut;
    ASSERT_TRUE(MakePatternBgra16(whole, kWidth, kHeight, 9));
    ASSERT_EQ(Enhance(whole, wholeOut, 2.5), 1);
    for (int cut : {5, 700}) {
        SCOPED_TRACE(testing::Message() << "cut " << cut);
        const int width = kWidth - cut;
        ScopedPixelBuffer part, partOut;
        ASSERT_TRUE(AllocBgra16Buffer(part, width, kHeight));
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(Bgra16Row(part, y), Bgra16Row(whole, y) + cut, width * sizeof(Bgra16Pixel));
        ASSERT_EQ(Enhance(part, partOut, 2.5), 1);
        const size_t span = (width - 6) * sizeof(Bgra16Pixel);
        for (int y = 0; y < kHeight; ++y)
            ASSERT_EQ(0, std::memcmp(Bgra16Row(partOut, y) + 3, Bgra16Row(wholeOut, y) + cut + 3, span)) << "row " << y;
    }
}

// Rows enhanced in place as they arrive, in pieces of any size, come out as the whole picture's
// enhancement; rows not yet arrived are never read.
TEST_F(ResEnhanceTest, RowsEnhancedAsTheyArriveMatchTheWholePicture)
{
    constexpr int kWidth = 29, kHeight = 75;
    ScopedPixelBuffer src, expected;
    ASSERT_TRUE(MakePatternBgra16(src, kWidth, kHeight, 11));
    for (double strength : {1.0, 1.65, 2.5}) {
        for (int piece : {1, 7, 40}) {
            SCOPED_TRACE(testing::Message() << "strength " << strength << ", pieces of " << piece);
            ASSERT_EQ(Enhance(src, expected, strength), 1);
            ScopedPixelBuffer live;
            ASSERT_TRUE(AllocBgra16Buffer(live, kWidth, kHeight));
            std::memset(live->data, 0xff, static_cast<size_t>(live->byteCount));  // not arrived yet
            ResEnhanceRows rows;
            ASSERT_TRUE(rows.Start(live, live, EnhanceWindowFor(EnhanceWindowSize(strength))));
            for (int arrived = 0; arrived < kHeight;) {
                const int more = std::min(piece, kHeight - arrived);
                std::memcpy(Bgra16Row(live, arrived), Bgra16Row(src, arrived), more * kWidth * sizeof(Bgra16Pixel));
                arrived += more;
                rows.Advance(arrived);
            }
            EXPECT_EQ(0, std::memcmp(live->data, expected->data, static_cast<size_t>(live->byteCount)));
        }
    }
}

}  // namespace
}  // namespace res_enhance_test
