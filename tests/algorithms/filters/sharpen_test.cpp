// Sharpening: tile margins, the gain rule on an edge, amount 0, clamping, the stored step and the
// equality of results with one and with several tile workers.
#include "algorithms/filters/sharpen.h"

#include <vector>

#include "algorithms/filters/filter_support.h"
#include "algorithms/filters/gauss_blur.h"
#include "algorithms/tone/tone_lut.h"
#include "photo_filter_test_util.h"
#include "support/image_fixtures.h"

namespace sharpen_test {
namespace {

class SharpenTest : public PhotoFilterTest {
protected:
    SharpenParams Block(double sigma, int amount, const uint16_t* table)
    {
        SharpenParams p{};
        p.size = sizeof(SharpenParams);
        p.sigma = sigma;
        p.amount = amount;
        p.gainTable = table;
        return p;
    }
    ScopedPixelBuffer source, destination;
};

// The one-click "sharpen" curve, (0, 0) (8000, 16000) (32767, 16000) (65535, 0), interpolated.
std::vector<uint16_t> SharpenCurve()
{
    std::vector<uint16_t> t(65536);
    for (int d = 0; d < 65536; ++d) {
        if (d <= 8000)
            t[d] = static_cast<uint16_t>(d * 2);
        else if (d <= 32767)
            t[d] = 16000;
        else
            t[d] = static_cast<uint16_t>(16000 - static_cast<int64_t>(d - 32767) * 16000 / 32768);
    }
    return t;
}

TEST_F(SharpenTest, TileMarginFollowsTheBlurReach)
{
    const struct {
        double sigma;
        int margin;
    } cases[] = {{0.8, 3}, {2.5, 10}, {5.0, 19}, {0.5, 2}, {3.0, 11}, {0.0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(filters::BlurTileMargin(c.sigma), c.margin) << c.sigma;
}

TEST_F(SharpenTest, BrightSideGainsTwiceWhatTheDarkSideLoses)
{
    // A vertical step 20000 | 40000 with a constant gain of 1000: amount 30 pushes the bright side
    // up by 1000 * 30 / 50 = 600 and the dark side down by 300; flat parts keep their level.
    std::vector<uint16_t> table(65536, 1000);
    table[0] = 0;
    ASSERT_TRUE(AllocBgra16Buffer(source, 40, 20));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            const uint16_t v = x < 20 ? 20000 : 40000;
            Bgra16Row(source, y)[x] = {v, v, v, 12345};
        }
    SharpenParams p = Block(0.8, 30, table.data());
    CSharpen sharpen;
    ASSERT_EQ(RunDirect(sharpen, source, destination, &p), 1);
    for (int y = 0; y < 20; ++y) {
        EXPECT_EQ(Bgra16Row(destination, y)[19].g, 19700);
        EXPECT_EQ(Bgra16Row(destination, y)[20].g, 40600);
        EXPECT_EQ(Bgra16Row(destination, y)[2].g, 20000);
        EXPECT_EQ(Bgra16Row(destination, y)[37].g, 40000);
        EXPECT_EQ(Bgra16Row(destination, y)[20].a, 12345);
    }
}

TEST_F(SharpenTest, EverySampleFollowsTheCurveAgainstItsBlur)
{
    // The one-click curve with amount 30: a sample 100 above its blur rises by gain(100) * 30 / 50
    // = 120, one 100 below falls by 60; checked at every sample against the blur itself.
    const std::vector<uint16_t> table = SharpenCurve();
    ASSERT_EQ(table[100] * 30 / 50, 120);
    ASSERT_TRUE(MakePatternBgra16(source, 48, 40));
    SharpenParams p = Block(0.8, 30, table.data());
    CSharpen sharpen;
    ASSERT_EQ(RunDirect(sharpen, source, destination, &p), 1);
    CGaussBlur blur;
    ScopedPixelBuffer blurred;
    ASSERT_TRUE(blur.BlurImage(source, blurred, 0.8));
    int raised = 0, lowered = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 48; ++x)
            for (int c = 0; c < 3; ++c) {
                const int o = reinterpret_cast<const uint16_t*>(&Bgra16Row(source, y)[x])[c];
                const int b = reinterpret_cast<const uint16_t*>(&Bgra16Row(blurred, y)[x])[c];
                const int out = reinterpret_cast<const uint16_t*>(&Bgra16Row(destination, y)[x])[c];
                const int d = o - b;
                const int q = table[d < 0 ? -d : d] * 30 / 50;
                const int expected = std::clamp(d < 0 ? o - q / 2 : o + q, 0, 65535);
                ASSERT_EQ(out, expected) << x << "," << y << " channel " << c;
                raised += out > o;
                lowered += out < o;
            }
    EXPECT_GT(raised, 100);
    EXPECT_GT(lowered, 100);
}

TEST_F(SharpenTest, AmountZeroAndClamping)
{
    std::vector<uint16_t> table(65536, 60000);
    table[0] = 0;
    ASSERT_TRUE(MakePatternBgra16(source, 30, 30));
    SharpenParams p = Block(1.5, 0, table.data());
    CSharpen sharpen;
    ASSERT_EQ(RunDirect(sharpen, source, destination, &p), 1);
    EXPECT_TRUE(SameImage(source, destination));

    p.amount = 100;
    ASSERT_EQ(RunDirect(sharpen, source, destination, &p), 1);
    bool sawTop = false, sawBottom = false;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            const Bgra16Pixel out = Bgra16Row(destination, y)[x];
            sawTop |= out.b == 65535 || out.g == 65535 || out.r == 65535;
            sawBottom |= out.b == 0 || out.g == 0 || out.r == 0;
            ASSERT_EQ(out.a, Bgra16Row(source, y)[x].a);
        }
    EXPECT_TRUE(sawTop);
    EXPECT_TRUE(sawBottom);
}

TEST_F(SharpenTest, RefusesBadBlocks)
{
    std::vector<uint16_t> table(65536, 0);
    ASSERT_TRUE(MakePatternBgra16(source, 16, 16));
    const SharpenParams bad[] = {
        Block(0.8, 30, nullptr), Block(0.8, -1, table.data()), Block(0.8, 101, table.data()),
        Block(-0.5, 30, table.data()), Block(std::nan(""), 30, table.data()), Block(1e9, 30, table.data()),
    };
    for (SharpenParams p : bad) {
        CSharpen sharpen;
        EXPECT_EQ(RunDirect(sharpen, source, destination, &p), 0);
    }
    EXPECT_EQ(destination->data, nullptr);
}

TEST_F(SharpenTest, StoredStepRebuildsTheTable)
{
    std::vector<uint16_t> table = SharpenCurve();
    uint16_t points[kCurvePointCount];
    LutToCurvePoints(table.data(), points);
    SharpenParams p = Block(0.8, 30, table.data());
    uint8_t stored[kSharpenStepBytes];
    EncodeSharpenStep(p, points, stored);
    for (int i = 24; i < 32; ++i)
        EXPECT_EQ(stored[i], 0) << "no address is stored";
    EXPECT_EQ(stored[0], 40);

    SharpenParams replay{};
    std::vector<uint16_t> rebuilt;
    ASSERT_TRUE(DecodeSharpenStep(stored, sizeof(stored), &replay, &rebuilt));
    EXPECT_EQ(replay.sigma, 0.8);
    EXPECT_EQ(replay.amount, 30);
    ASSERT_EQ(replay.gainTable, rebuilt.data());
    std::vector<uint16_t> expected(65536);
    CurvePointsToLut(expected.data(), points);
    EXPECT_EQ(rebuilt, expected);
    EXPECT_FALSE(DecodeSharpenStep(stored, sizeof(stored) - 1, &replay, &rebuilt));

    // A replay gives the dialog's result up to the table's interpolation.
    ASSERT_TRUE(MakePatternBgra16(source, 40, 40));
    ScopedPixelBuffer replayed;
    CSharpen a, b;
    ASSERT_EQ(RunDirect(a, source, destination, &p), 1);
    ASSERT_EQ(RunDirect(b, source, replayed, &replay), 1);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_NEAR(Bgra16Row(replayed, y)[x].g, Bgra16Row(destination, y)[x].g, 400);
}

TEST_F(SharpenTest, SameResultWithOneAndFourWorkers)
{
    const std::vector<uint16_t> table = SharpenCurve();
    ASSERT_TRUE(MakePatternBgra16(source, 1200, 760, 7));
    SharpenParams p = Block(3.0, 60, table.data());
    ScopedPixelBuffer one, four;
    CSharpen sharpen;
    ASSERT_EQ(RunWithWorkers(sharpen, source, one, &p, 1), 1);
    ASSERT_EQ(RunWithWorkers(sharpen, source, four, &p, 4), 1);
    EXPECT_TRUE(SameImage(one, four));
    EXPECT_FALSE(SameImage(one, source));
}

}  // namespace
}  // namespace sharpen_test
