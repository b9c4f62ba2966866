// Visual variations: curve gains from the step counts, neutral blocks and tiling.
#include "algorithms/filters/variations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "algorithms/tone/tone_lut.h"
#include "core/algorithm_thread.h"
#include "support/image_fixtures.h"

namespace variations_test {
namespace {

VisualParams Steps(int contrast, int brightness, int red, int green, int blue, int stepSize)
{
    return {sizeof(VisualParams), {}, contrast, brightness, red, green, blue, stepSize};
}

bool Same(const PixelBuffer* a, const PixelBuffer* b)
{
    return a->data && b->data && a->byteCount == b->byteCount &&
           std::memcmp(a->data, b->data, static_cast<size_t>(a->byteCount)) == 0;
}

int RunVisual(const VisualParams& p, const PixelBuffer* src, PixelBuffer* dst)
{
    CVisual visual;
    visual.source = const_cast<PixelBuffer*>(src);
    visual.destination = dst;
    visual.params = const_cast<VisualParams*>(&p);
    return visual.Run();
}

TEST(Variations, AllCountsZeroIsExactCopyWithoutCurves)
{
    ScopedPixelBuffer src, dst, direct;
    ASSERT_TRUE(MakePatternBgra16(src, 24, 16));
    ASSERT_EQ(RunVisual(Steps(0, 0, 0, 0, 0, 10), src, dst), 1);
    EXPECT_TRUE(Same(src, dst));
    CVisual visual(Steps(0, 0, 0, 0, 0, 10));
    ASSERT_TRUE(visual.ApplyCurves(src, direct));
    EXPECT_TRUE(Same(src, direct));
    EXPECT_EQ(visual.Curve(0), nullptr);
}

TEST(Variations, BrightnessAndContrastGains)
{
    struct Case {
        int steps, size;
        double gain;
        int knee;
    } cases[] = {{1, 10, 1.1, 20000}, {-2, 10, 0.9025, 5000}, {0, 10, 1.0, 5000}, {10, 10, 2.0, 40000}, {3, 50, 2.5, 40000}};
    for (const Case& c : cases) {
        double gain;
        int knee;
        CVisual::BrightnessGain(c.steps, c.size, &gain, &knee);
        EXPECT_NEAR(gain, c.gain, 1e-12) << c.steps;
        EXPECT_EQ(knee, c.knee) << c.steps;
    }
    EXPECT_NEAR(CVisual::ContrastFactor(3, 10), 1.1, 1e-12);
    EXPECT_NEAR(CVisual::ContrastFactor(-2, 30), 0.81, 1e-12);
    EXPECT_DOUBLE_EQ(CVisual::ContrastFactor(0, 30), 1.0);
}

TEST(Variations, ColourGains)
{
    double gains[3];
    int knees[3];
    CVisual::ColourGains(Steps(0, 0, 1, 1, 1, 10), gains, knees);
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(gains[i], 1.0);
        EXPECT_EQ(knees[i], 0);
    }
    // One red step of 10 %: wR 33468 against a grey mean of 32978.
    CVisual::ColourGains(Steps(0, 0, 1, 0, 0, 10), gains, knees);
    EXPECT_DOUBLE_EQ(gains[0], 33468.0 / 32978.0);
    EXPECT_EQ(knees[0], 20297);
    EXPECT_DOUBLE_EQ(gains[1], 32768.0 / 32978.0);
    EXPECT_EQ(knees[1], 0);
    EXPECT_NEAR(gains[0], 1.015, 0.001);
    EXPECT_NEAR(gains[2], 0.994, 0.001);
}

TEST(Variations, CurvesFromStepsAppliedToPixels)
{
    // One brightness step of 10 %: every level below the knee gains 10 %, the contrast stage (factor
    // 1) only lifts 0 to 1, and equal colour steps change nothing.
    CVisual visual(Steps(0, 1, 2, 2, 2, 10));
    ASSERT_TRUE(visual.BuildCurves());
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(visual.Curve(c)[0], 1);
        EXPECT_EQ(visual.Curve(c)[10000], 11000);
        EXPECT_EQ(visual.Curve(c)[40000], 44000);
        EXPECT_EQ(visual.Curve(c)[65535], 65535);
    }
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(AllocBgra16Buffer(src, 1, 1));
    Bgra16Pixels(src)[0] = {10000, 20000, 30000, 4321};
    ASSERT_TRUE(visual.ApplyCurves(src, dst));
    EXPECT_EQ(Bgra16Pixels(dst)[0].b, 11000);
    EXPECT_EQ(Bgra16Pixels(dst)[0].g, 22000);
    EXPECT_EQ(Bgra16Pixels(dst)[0].r, 33000);
    EXPECT_EQ(Bgra16Pixels(dst)[0].a, 4321);

    // A red step raises red and lowers green and blue.
    CVisual red(Steps(0, 0, 1, 0, 0, 10));
    ASSERT_TRUE(red.BuildCurves());
    EXPECT_EQ(red.Curve(0)[10000], static_cast<int>(10000 * 33468.0 / 32978.0 + 0.5));
    EXPECT_EQ(red.Curve(1)[10000], static_cast<int>(10000 * 32768.0 / 32978.0 + 0.5));
}

TEST(Variations, RunEqualsApplyCurvesAndRefusesBadBlocks)
{
    ScopedPixelBuffer src, a, b;
    ASSERT_TRUE(MakePatternBgra16(src, 24, 16, 3));
    const VisualParams p = Steps(-1, 2, 1, 0, -1, 15);
    ASSERT_EQ(RunVisual(p, src, a), 1);
    CVisual visual(p);
    ASSERT_TRUE(visual.ApplyCurves(src, b));
    EXPECT_TRUE(Same(a, b));

    const VisualParams bad[] = {Steps(101, 0, 0, 0, 0, 10), Steps(0, 0, 0, 0, 0, 101), Steps(0, 0, 0, 0, 0, -1),
                                Steps(0, 0, -50, 0, 0, 10)};  // red weight 32768 - 35000 < 0
    for (const VisualParams& v : bad) {
        ScopedPixelBuffer none;
        EXPECT_EQ(RunVisual(v, src, none), 0);
        EXPECT_EQ(none->data, nullptr);
        CVisual direct(v);
        EXPECT_FALSE(direct.ApplyCurves(src, none));
    }
}

TEST(Variations, SameResultWithAnyNumberOfWorkers)
{
    ASSERT_FALSE(AlgorithmThread.IsStarted());
    ScopedPixelBuffer src, reference;
    ASSERT_TRUE(MakePatternBgra16(src, 1000, 960, 5));
    const VisualParams p = Steps(2, -1, 0, 1, 3, 10);
    ASSERT_EQ(RunVisual(p, src, reference), 1);
    for (int workers : {1, 3}) {
        ASSERT_TRUE(AlgorithmThread.Start(workers));
        ScopedPixelBuffer result;
        const int ok = RunVisual(p, src, result);
        AlgorithmThread.Shutdown();
        ASSERT_EQ(ok, 1);
        EXPECT_TRUE(Same(reference, result)) << workers;
    }
}

}  // namespace
}  // namespace variations_test
