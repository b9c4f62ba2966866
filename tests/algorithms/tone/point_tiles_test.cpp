// The point operations, and the passes of the tone operations made of several steps (adaptive
// threshold, halftone, error diffusion, colour contrast), work in row tiles on the image's own rows:
// whatever the number of workers, in place or into a reused or wrongly sized destination, the
// result is the one-tile result, and a stop leaves rows either finished or the source's.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algorithms/tone/auto_level.h"
#include "algorithms/tone/brightness_contrast.h"
#include "algorithms/tone/colour_adjust.h"
#include "algorithms/tone/curves.h"
#include "algorithms/tone/film_adjust.h"
#include "algorithms/tone/threshold.h"
#include "algorithms/tone/tone_maker.h"
#include "algorithms/tone/white_balance.h"
#include "core/colour.h"
#include "core/random15.h"
#include "support/fake_engine_host.h"
#include "support/image_fixtures.h"
#include "tone_test_util.h"

namespace point_tiles_test {
namespace {

using PointRun = std::function<int(const PixelBuffer* src, PixelBuffer* dst)>;

template <typename Algorithm, typename Block>
PointRun WithBlock(Block block)
{
    return [block](const PixelBuffer* src, PixelBuffer* dst) {
        Block copy = block;
        Algorithm algorithm;
        algorithm.source = const_cast<PixelBuffer*>(src);
        algorithm.destination = dst;
        algorithm.params = &copy;
        return algorithm.Run();
    };
}

const std::vector<uint16_t>& SCurve()
{
    static const std::vector<uint16_t> table = [] {
        ToneLut t = MakeIdentityLut();
        ApplySineToneToLut(t.data(), -0.07);
        return t;
    }();
    return table;
}

PointRun Curve(int32_t mode)
{
    return [mode](const PixelBuffer* src, PixelBuffer* dst) {
        CurveParams p{};
        p.size = static_cast<uint16_t>(sizeof p);
        p.channelMode = mode;
        p.entryCount = kToneLutSize;
        p.tables = SCurve().data();
        CCurve curve;
        curve.source = const_cast<PixelBuffer*>(src);
        curve.destination = dst;
        curve.params = &p;
        return curve.Run();
    };
}

ColorAdjustParams Colour(int32_t mode, int32_t hueRange)
{
    ColorAdjustParams p{};
    p.size = static_cast<uint16_t>(sizeof p);
    p.mode = mode;
    p.red = 20, p.green = -10, p.blue = 35;
    p.hue = 12, p.saturation = 30, p.lightness = -8;
    p.hueRange = hueRange;
    p.rangeStart = 5000, p.fullStart = 12000, p.fullEnd = 30000, p.rangeEnd = 42000;
    return p;
}

ColorMixerParams Mixer(int32_t luminanceMode)
{
    ColorMixerParams p = IdentityMixerParams();
    p.red = {80, 30, -10, 2};
    p.blue = {10, -20, 120, -3};
    p.luminance = {40, 50, 20, 1};
    p.luminanceMode = luminanceMode;
    return p;
}

struct Case {
    std::string name;
    PointRun run;
    // Cut into bands with margins at the tiled size whenever workers run, each band with a blur of
    // its own: there the worker counts are compared with each other, not with the one-tile result.
    bool bandedWhenTiled = false;
};

std::vector<Case> PointOperations()
{
    ThresholdParams threshold{};
    threshold.size = static_cast<uint16_t>(sizeof threshold);
    threshold.method = kThresholdFixed;
    threshold.level = 45;
    threshold.softness = 30;
    threshold.area = 40;
    ThresholdParams adaptive = threshold;
    adaptive.method = kThresholdAdaptive;
    ThresholdParams halftone = threshold;
    halftone.method = kThresholdHalftone;
    ThresholdParams diffusion = threshold;
    diffusion.method = kThresholdDiffusion;
    // Exposure, dynamic range, temperature and colour boost; no grain, whose noise is new each run.
    const FilmAdjustParams film{static_cast<uint16_t>(sizeof(FilmAdjustParams)), {}, 4, -25, 600, 30, 0, 0};
    FilmAdjustParams sharpened = film;
    sharpened.sharpness = 25;
    return {
        {"curves-all", Curve(kCurveAll)},
        {"curves-luminance", Curve(kCurveLuminance)},
        {"colour-hsl", WithBlock<CColorAdjust>(Colour(0, 0))},
        {"colour-hsl-hue-range", WithBlock<CColorAdjust>(Colour(0, 1))},
        {"colour-balance-hue-range", WithBlock<CColorAdjust>(Colour(1, 1))},
        {"film", WithBlock<CAFilmAdjust>(film)},
        {"film-sharpened", WithBlock<CAFilmAdjust>(sharpened)},
        {"brightness-contrast", WithBlock<CBrightnessContrast>(BrightnessContrastParams{12, {}, 30, -20})},
        {"mixer", WithBlock<CColorMixer>(Mixer(0))},
        {"mixer-luminance", WithBlock<CColorMixer>(Mixer(1))},
        {"threshold-fixed", WithBlock<CThreshold>(threshold)},
        {"threshold-adaptive", WithBlock<CThreshold>(adaptive)},
        {"threshold-halftone", WithBlock<CThreshold>(halftone)},
        // Its random numbers are the calling thread's: each run starts them afresh.
        {"threshold-diffusion",
         [run = WithBlock<CThreshold>(diffusion)](const PixelBuffer* s, PixelBuffer* d) {
             SeedRandom15(7);
             return run(s, d);
         }},
        {"colour-contrast", WithBlock<CColorContrast>(ColorContrastParams{8, {}, 150}), true},
        {"colour-contrast-negative", WithBlock<CColorContrast>(ColorContrastParams{8, {}, -70}), true},
        {"tone-maker", WithBlock<CToneMaker>(DefaultToneMakerParams())},
        {"auto-levels", [](const PixelBuffer* s, PixelBuffer* d) { return int(CAutoLevel().AutoLevels(s, d, 2.0)); }},
        {"auto-contrast-linear", [](const PixelBuffer* s, PixelBuffer* d) { return int(CAutoLevel().AutoContrastLinear(s, d)); }},
        {"white-balance-auto", WithBlock<CWhiteBalance>(GreyPointParams{0, 0, 0, kWhiteBalanceAuto})},
        {"white-balance-manual", WithBlock<CWhiteBalance>(GreyPointParams{30000, 32000, 36000, kWhiteBalanceManual})},
        {"spot-metering", WithBlock<CSpotMetering>(GreyPointParams{20000, 30000, 26000, 1})},
    };
}

class PointTilesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildGammaTables(); }
    void TearDown() override { AlgorithmThread.Shutdown(); }
};

TEST_F(PointTilesTest, AnyNumberOfWorkersGivesTheOneTileResult)
{
    ScopedPixelBuffer src;
    ASSERT_TRUE(MakePatternBgra16(src, kTiledWidth, kTiledHeight, 21));
    for (const Case& c : PointOperations()) {
        SCOPED_TRACE(c.name);
        ExpectSameResultWithWorkers([&](PixelBuffer* dst) { return c.run(src, dst); }, !c.bandedWhenTiled);
    }
}

// Below the automatic rule's size, but cut by the passes that size their own row tiles: odd sides,
// a last tile of a few rows, a width whose automatic tile height (274 rows, before the passes
// round it up to whole groups) is a multiple neither of the halftone cell nor of the blur's
// reduction (3), and at the bottom a partial cell and block.
TEST_F(PointTilesTest, OddSizesGiveTheOneTileResult)
{
    for (const auto& [width, height] : {std::pair{641, 487}, std::pair{1093, 301}, std::pair{1, 977}, std::pair{977, 1}}) {
        ScopedPixelBuffer src;
        ASSERT_TRUE(MakePatternBgra16(src, width, height, 23));
        // Extremes in the first and last rows.
        for (int x = 0; x < width; ++x) {
            Bgra16Row(src, 0)[x] = x % 2 ? Bgra16Pixel{0, 0, 0, 0} : Bgra16Pixel{65535, 65535, 65535, 65535};
            Bgra16Row(src, height - 1)[x] = x % 3 ? Bgra16Pixel{65535, 0, 65535, 7} : Bgra16Pixel{0, 65535, 0, 65535};
        }
        for (const Case& c : PointOperations()) {
            SCOPED_TRACE(c.name + " " + std::to_string(width) + "x" + std::to_string(height));
            ExpectSameResultWithWorkers([&](PixelBuffer* dst) { return c.run(src, dst); });
        }
    }
}

// In place, into a destination of the right size that holds other pixels (kept, not reallocated)
// and into one of another size (made the source's size): always the separate result. At the tiled
// size and at one the automatic rule leaves whole, where the passes that size their own tiles
// still cut it.
TEST_F(PointTilesTest, InPlaceAndReusedDestinationsGiveTheSameResult)
{
    ASSERT_TRUE(AlgorithmThread.Start(3));
    for (const auto& [width, height] : {std::pair{kTiledWidth, kTiledHeight}, std::pair{641, 487}}) {
        ScopedPixelBuffer src;
        ASSERT_TRUE(MakePatternBgra16(src, width, height, 22));
        for (const Case& c : PointOperations()) {
            SCOPED_TRACE(c.name + " " + std::to_string(width) + "x" + std::to_string(height));
            ScopedPixelBuffer reference;
            ASSERT_EQ(c.run(src, reference), 1);

            ScopedPixelBuffer image;
            ASSERT_TRUE(CopyBgra16Buffer(image, src));
            ASSERT_EQ(c.run(image, image), 1);
            EXPECT_TRUE(SamePixels(reference, image)) << "in place";

            ScopedPixelBuffer reused;
            ASSERT_TRUE(MakePatternBgra16(reused, width, height, 99));
            const uint8_t* block = reused->block;
            ASSERT_EQ(c.run(src, reused), 1);
            EXPECT_TRUE(SamePixels(reference, reused)) << "reused destination";
            EXPECT_EQ(reused->block, block) << "a destination of the right size is kept";

            ScopedPixelBuffer other;
            ASSERT_TRUE(MakePatternBgra16(other, 300, 200, 5));
            ASSERT_EQ(c.run(src, other), 1);
            EXPECT_TRUE(SamePixels(reference, other)) << "destination of another size";
        }
    }
}

// A stop request at any point of the passes of the operations made of several steps leaves every
// row either finished or the source's, and the run still reports success.
TEST_F(PointTilesTest, StopLeavesFinishedOrSourceRows)
{
    // Whole for the automatic rule (under 900000 pixels), three tiles for each pass on two workers:
    // a stop after the first tile finds one still to take.
    constexpr int kWidth = 2000, kHeight = 440;
    ScopedPixelBuffer src;
    ASSERT_TRUE(MakePatternBgra16(src, kWidth, kHeight, 24));
    ThresholdParams adaptive{20, {}, kThresholdAdaptive, 45, 30, 40};
    ThresholdParams halftone{20, {}, kThresholdHalftone, 45, 30, 40};
    ThresholdParams diffusion{20, {}, kThresholdDiffusion, 45, 30, 40};
    ColorContrastParams contrast{8, {}, 150};
    struct StopCase {
        std::string name;
        std::function<std::unique_ptr<CAlgorithm>()> make;
        void* params;
    };
    const std::vector<StopCase> cases = {
        {"threshold-adaptive", [] { return std::make_unique<CThreshold>(); }, &adaptive},
        {"threshold-halftone", [] { return std::make_unique<CThreshold>(); }, &halftone},
        {"threshold-diffusion", [] { return std::make_unique<CThreshold>(); }, &diffusion},
        {"colour-contrast", [] { return std::make_unique<CColorContrast>(); }, &contrast},
    };
    const size_t rowBytes = kWidth * sizeof(Bgra16Pixel);
    auto sameRow = [&](const PixelBuffer* a, const PixelBuffer* b, int y) {
        return std::memcmp(Bgra16Row(a, y), Bgra16Row(b, y), rowBytes) == 0;
    };
    // Error diffusion takes its random numbers on the algorithm thread: a finished row is one of
    // black and white pixels with the source's alpha.
    auto thresholdedRow = [&](const PixelBuffer* a, int y) {
        for (int x = 0; x < kWidth; ++x) {
            const Bgra16Pixel p = Bgra16Row(a, y)[x];
            if ((p.g != 0 && p.g != 65535) || p.b != p.g || p.r != p.g || p.a != Bgra16Row(src, y)[x].a)
                return false;
        }
        return true;
    };
    for (const StopCase& c : cases) {
        ScopedPixelBuffer reference;
        ASSERT_TRUE(AlgorithmThread.Start(3));
        {
            std::unique_ptr<CAlgorithm> direct = c.make();
            direct->source = src;
            direct->destination = reference;
            direct->params = c.params;
            ASSERT_EQ(direct->Run(), 1) << c.name;
        }
        AlgorithmThread.Shutdown();
        for (int after : {0, 1, 30, 85}) {
            SCOPED_TRACE(c.name + ", stopped after " + std::to_string(after));
            FakeEngineHost host;
            auto stopped = std::make_shared<std::atomic<bool>>(false);
            host.SetPostHook([after, stopped](const PostedMessage& posted) {
                if (posted.wParam > after && posted.wParam <= 100 && !stopped->exchange(true))
                    AlgorithmThread.Cancel();
            });
            AlgorithmNotifySprite = FakeSprite();
            ScopedPixelBuffer dst;
            std::unique_ptr<CAlgorithm> algorithm = c.make();
            ASSERT_TRUE(AlgorithmThread.Start(2));
            ASSERT_TRUE(StartAlgorithm(algorithm.get(), src, dst, c.params, 3));
            ASSERT_TRUE(AlgorithmThread.WaitUntilIdle(120000));
            AlgorithmThread.Shutdown();
            AlgorithmNotifySprite = nullptr;
            const std::vector<PostedMessage> messages = host.Messages();
            ASSERT_FALSE(messages.empty());
            EXPECT_EQ(messages.back().wParam, 1003);
            EXPECT_EQ(messages.back().lParam, 1);
            ASSERT_EQ(dst->width, kWidth);
            ASSERT_EQ(dst->height, kHeight);
            int finishedRows = 0;
            for (int y = 0; y < kHeight; ++y) {
                const bool finished = c.params == &diffusion ? thresholdedRow(dst, y) : sameRow(dst, reference, y);
                ASSERT_TRUE(finished || sameRow(dst, src, y)) << "row " << y;
                finishedRows += finished;
            }
            // Past 85 % the last pass has finished rows, which a stop must not undo.
            if (after == 85) {
                EXPECT_GT(finishedRows, 0);
            }
        }
    }
}

}  // namespace
}  // namespace point_tiles_test
