// Diffuse glow: the ramp's ends, the identity ramp at neutral settings, both glow modes against a
// plain blur, and the equality of results with one and with several tile workers.
#include "algorithms/filters/diffuse_filter.h"

#include <vector>

#include "algorithms/filters/gauss_blur.h"
#include "algorithms/tone/tone_lut.h"
#include "photo_filter_test_util.h"
#include "support/image_fixtures.h"

namespace diffuse_filter_test {
namespace {

class DiffuseTest : public PhotoFilterTest {
protected:
    static DiffuseParams Block(int mode, double sigma, int amount, int highlight, int shadow)
    {
        DiffuseParams p{};
        p.size = sizeof(DiffuseParams);
        p.glowMode = static_cast<uint8_t>(mode);
        p.sigma = sigma;
        p.amount = amount;
        p.highlight = highlight;
        p.shadow = shadow;
        return p;
    }
    ScopedPixelBuffer source, destination;
};

TEST_F(DiffuseTest, RampEnds)
{
    const struct {
        int mode, highlight, shadow, lo, hi;
    } cases[] = {
        {0, 0, 0, 0, 65535}, {0, 100, 100, 3000, 45535}, {0, 50, 10, 300, 55535},
        {1, 0, 0, 55000, 60000}, {1, 100, 0, 45000, 57000}, {1, 0, 100, 55000, 60000},
    };
    for (const auto& c : cases) {
        int lo = -1, hi = -1;
        CDiffuseFilter::RampEnds(Block(c.mode, 1, 50, c.highlight, c.shadow), &lo, &hi);
        EXPECT_EQ(lo, c.lo) << c.mode << " " << c.highlight << " " << c.shadow;
        EXPECT_EQ(hi, c.hi);
    }
    std::vector<uint16_t> ramp(65536);
    CDiffuseFilter::BuildRamp(ramp.data(), 0, 65535);
    EXPECT_EQ(ramp, MakeIdentityLut()) << "neutral settings give the identity ramp";
    CDiffuseFilter::BuildRamp(ramp.data(), 55000, 60000);
    EXPECT_EQ(ramp[54999], 0);
    EXPECT_EQ(ramp[55000], 0);
    EXPECT_EQ(ramp[57500], 32767);
    EXPECT_EQ(ramp[59999], 65521);
    EXPECT_EQ(ramp[60000], 65535);
}

TEST_F(DiffuseTest, NeutralBlendIsTheImageMixedWithItsBlur)
{
    ASSERT_TRUE(MakePatternBgra16(source, 60, 50));
    DiffuseParams p = Block(0, 2.0, 35, 0, 0);
    CDiffuseFilter diffuse;
    ASSERT_EQ(RunDirect(diffuse, source, destination, &p), 1);
    CGaussBlur blur;
    ScopedPixelBuffer blurred;
    ASSERT_TRUE(blur.BlurImage(source, blurred, 2.0));
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 60; ++x) {
            const Bgra16Pixel o = Bgra16Row(source, y)[x];
            const Bgra16Pixel g = Bgra16Row(blurred, y)[x];
            const Bgra16Pixel out = Bgra16Row(destination, y)[x];
            ASSERT_EQ(out.g, (g.g * 35 + o.g * 65) / 100) << x << "," << y;
            ASSERT_EQ(out.r, (g.r * 35 + o.r * 65) / 100);
            ASSERT_EQ(out.a, o.a);
        }
}

TEST_F(DiffuseTest, AmountZeroReturnsTheSourceInBothModes)
{
    ASSERT_TRUE(MakePatternBgra16(source, 40, 40));
    for (int mode : {0, 1}) {
        DiffuseParams p = Block(mode, 3.0, 0, 40, 40);
        CDiffuseFilter diffuse;
        ASSERT_EQ(RunDirect(diffuse, source, destination, &p), 1);
        EXPECT_TRUE(SameImage(source, destination)) << mode;
    }
}

TEST_F(DiffuseTest, HighlightGlowComesOnlyFromBrightLevelsAndSaturates)
{
    // Dark left half (30000) gives no glow; the bright right half (62000) glows onto itself and
    // saturates at 65535 with amount 100.
    ASSERT_TRUE(AllocBgra16Buffer(source, 64, 32));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint16_t v = x < 32 ? 30000 : 62000;
            Bgra16Row(source, y)[x] = {v, v, v, 777};
        }
    DiffuseParams p = Block(1, 1.0, 100, 0, 0);
    CDiffuseFilter diffuse;
    ASSERT_EQ(RunDirect(diffuse, source, destination, &p), 1);
    for (int y = 0; y < 32; ++y) {
        EXPECT_EQ(Bgra16Row(destination, y)[5].g, 30000);
        EXPECT_GT(Bgra16Row(destination, y)[31].g, 30000) << "the glow reaches over the edge";
        EXPECT_EQ(Bgra16Row(destination, y)[50].g, 65535);
        EXPECT_EQ(Bgra16Row(destination, y)[50].a, 777);
    }
    // Nothing bright at all: no glow anywhere.
    FillBgra16(source, 64, 32, {50000, 54999, 20000, 1});
    ASSERT_EQ(RunDirect(diffuse, source, destination, &p), 1);
    EXPECT_TRUE(SameImage(source, destination));
}

TEST_F(DiffuseTest, RefusesOutOfRangeBlocks)
{
    ASSERT_TRUE(MakePatternBgra16(source, 16, 16));
    const DiffuseParams bad[] = {Block(0, 1, 101, 0, 0), Block(0, 1, 50, -1, 0), Block(0, 1, 50, 0, 200),
                                 Block(0, -1, 50, 0, 0), Block(0, 1e12, 50, 0, 0)};
    for (DiffuseParams p : bad) {
        CDiffuseFilter diffuse;
        EXPECT_EQ(RunDirect(diffuse, source, destination, &p), 0);
    }
    EXPECT_EQ(destination->data, nullptr);
}

TEST_F(DiffuseTest, SameResultWithOneAndFourWorkers)
{
    ASSERT_TRUE(MakePatternBgra16(source, 1200, 760, 3));
    DiffuseParams p = Block(0, 4.0, 50, 20, 10);
    ScopedPixelBuffer one, four;
    CDiffuseFilter diffuse;
    ASSERT_EQ(RunWithWorkers(diffuse, source, one, &p, 1), 1);
    ASSERT_EQ(RunWithWorkers(diffuse, source, four, &p, 4), 1);
    EXPECT_TRUE(SameImage(one, four));
}

}  // namespace
}  // namespace diffuse_filter_test
