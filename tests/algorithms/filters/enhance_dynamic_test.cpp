// Dynamic enhancement: the Hermite curve's worked values, the range checks and the local masks.
#include "algorithms/filters/enhance_dynamic.h"

#include <vector>

#include "photo_filter_test_util.h"

namespace enhance_dynamic_test {
namespace {

class EnhanceDynamicTest : public PhotoFilterTest {
protected:
    int Run(int mode, int shadows, int highlights)
    {
        EnhanceDynamicParams p{sizeof(EnhanceDynamicParams), {}, mode, shadows, highlights};
        CEnhanceDynamic enhance;
        return RunDirect(enhance, source, destination, &p);
    }
    ScopedPixelBuffer source, destination;
};

TEST_F(EnhanceDynamicTest, HermiteCurveExamples)
{
    struct Case {
        int shadows, highlights;
        int at1000, at8000, at57355, at60000;
    };
    const Case cases[] = {
        {50, 0, 2937, 13000, 57536, 60136},
        {100, 0, 4109, 18000, 57536, 60136},
        {0, 100, 1000, 8000, 47536, 50628},
        {50, 50, 2937, 13000, 52536, 55106},
    };
    std::vector<uint16_t> table(65536);
    for (const Case& c : cases) {
        CEnhanceDynamic::BuildHermiteTable(table.data(), c.shadows, c.highlights);
        EXPECT_EQ(table[1000], c.at1000) << c.shadows << "/" << c.highlights;
        EXPECT_EQ(table[8000], c.at8000);
        EXPECT_EQ(table[57355], c.at57355);
        EXPECT_EQ(table[60000], c.at60000);
        EXPECT_EQ(table[0], 0);
        EXPECT_EQ(table[32768], 32768);
        EXPECT_EQ(table[65535], 65535);
    }
}

TEST_F(EnhanceDynamicTest, HighlightsOnlyKeepsTheShadows)
{
    std::vector<uint16_t> table(65536);
    CEnhanceDynamic::BuildHermiteTable(table.data(), 0, 10);
    for (int v = 0; v <= 8000; ++v)
        ASSERT_EQ(table[v], v) << v;
    EXPECT_EQ(table[57355], 56536);
    EXPECT_NEAR(table[20000], 20000, 400);
}

TEST_F(EnhanceDynamicTest, ZeroAmountsAndUnknownModesCopy)
{
    ASSERT_TRUE(MakePatternBgra16(source, 40, 30));
    for (int mode : {0, 1, 7}) {
        ASSERT_EQ(Run(mode, 0, 0), 1);
        EXPECT_TRUE(SameImage(source, destination)) << mode;
    }
    ASSERT_EQ(Run(7, 60, 60), 1);
    EXPECT_TRUE(SameImage(source, destination));
}

TEST_F(EnhanceDynamicTest, GlobalModeAppliesTheCurveAndKeepsAlpha)
{
    ASSERT_TRUE(MakePatternBgra16(source, 40, 30));
    ASSERT_EQ(Run(0, 50, 50), 1);
    std::vector<uint16_t> table(65536);
    CEnhanceDynamic::BuildHermiteTable(table.data(), 50, 50);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const Bgra16Pixel in = Bgra16Row(source, y)[x];
            const Bgra16Pixel out = Bgra16Row(destination, y)[x];
            ASSERT_EQ(out.b, table[in.b]);
            ASSERT_EQ(out.g, table[in.g]);
            ASSERT_EQ(out.r, table[in.r]);
            ASSERT_EQ(out.a, in.a);
        }
}

TEST_F(EnhanceDynamicTest, StoredAmountsOutsideTheirRangeAreRefused)
{
    ASSERT_TRUE(MakePatternBgra16(source, 16, 16));
    const int bad[][2] = {{-1, 0}, {101, 0}, {0, -5}, {0, 1000}};
    for (const auto& b : bad) {
        EXPECT_EQ(Run(0, b[0], b[1]), 0);
        EXPECT_EQ(Run(1, b[0], b[1]), 0);
    }
    EXPECT_EQ(destination->data, nullptr);
    CEnhanceDynamic enhance;
    EXPECT_EQ(RunDirect(enhance, source, destination, nullptr), 0);
}

TEST_F(EnhanceDynamicTest, LocalModeDarkensShadowsWithZeroGainAndKeepsMidtones)
{
    // Left third dark (grey 3000), middle mid-tone (grey 20000), right third bright (grey 50000).
    const int w = 300, h = 100;
    ASSERT_TRUE(AllocBgra16Buffer(source, w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint16_t v = x < 100 ? 3000 : (x < 200 ? 20000 : 50000);
            Bgra16Row(source, y)[x] = {v, v, v, static_cast<uint16_t>(1000 + x)};
        }
    ASSERT_EQ(Run(1, 0, 50), 1);
    for (int y = 0; y < h; y += 9) {
        // Deep in the dark part the shadow gain 0 pulls everything to (nearly) black; the enlarged
        // mask stays a level or two below full weight.
        EXPECT_LT(Bgra16Row(destination, y)[10].g, 60);
        // The middle keeps its level; the blurred masks reach only a little way in.
        EXPECT_EQ(Bgra16Row(destination, y)[150].g, 20000);
        // The bright part is pulled down by the highlight table.
        EXPECT_LT(Bgra16Row(destination, y)[290].g, 50000);
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(Bgra16Row(destination, y)[x].a, 1000 + x);
    }
}

}  // namespace
}  // namespace enhance_dynamic_test
