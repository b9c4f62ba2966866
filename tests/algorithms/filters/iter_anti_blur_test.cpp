// Iterative deblurring: block checks, the limited update, flat and blurred images, the dialog's
// piece split and the same result for every worker count.
#include "algorithms/filters/iter_anti_blur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "algorithms/filters/plane_ops.h"
#include "core/convolution.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "support/image_fixtures.h"

namespace iter_anti_blur_test {
namespace {

const int32_t kBinomial5[25] = {0, 1, 2, 1, 0, 1, 4, 6, 4, 1, 2, 6, 9, 6, 2, 1, 4, 6, 4, 1, 0, 1, 2, 1, 0};

DeblurParams EnlargementBlock(int iterations)
{
    DeblurParams p{};
    p.size = sizeof(DeblurParams);
    p.weights = kBinomial5;
    p.kernelWidth = 5;
    p.kernelHeight = 5;
    p.originX = 2;
    p.originY = 2;
    p.divisor = 65;
    p.iterations = iterations;
    p.tiled = 0;
    p.limitMode = 2;
    return p;
}

// A vertical step from dark to bright, blurred with the deblur kernel itself.
void MakeBlurredStep(PixelBuffer* out, int width, int height)
{
    ScopedPixelBuffer sharp;
    ASSERT_TRUE(AllocBgra16Buffer(sharp, width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint16_t v = x < width / 2 ? 8000 : 50000;
            Bgra16Row(sharp, y)[x] = {v, v, v, 65535};
        }
    const ConvKernel k{kBinomial5, 65, 5, 5, 2, 2};
    ASSERT_TRUE(ConvolveBgra16(&k, sharp, out));
}

class IterAntiBlurTest : public ::testing::Test {
protected:
    void SetUp() override { BuildGammaTables(); }
    void TearDown() override { AlgorithmThread.Shutdown(); }

    static int RunDeblur(CIterAntiBlur& deblur, PixelBuffer* src, PixelBuffer* dst, DeblurParams* p)
    {
        deblur.source = src;
        deblur.destination = dst;
        deblur.params = p;
        return deblur.Run();
    }
};

TEST_F(IterAntiBlurTest, RefusesKernelsLargerThan32AndBadBlocks)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 20, 20));
    std::vector<int32_t> weights(33 * 33, 1);
    struct Case {
        int w, h, ox, oy, divisor;
    } cases[] = {{33, 5, 2, 2, 1}, {5, 33, 2, 2, 1}, {0, 5, 0, 0, 1}, {5, 5, 5, 2, 1}, {5, 5, 2, -1, 1}, {5, 5, 2, 2, 0}};
    for (const Case& c : cases) {
        DeblurParams p = EnlargementBlock(3);
        p.weights = weights.data();
        p.kernelWidth = c.w;
        p.kernelHeight = c.h;
        p.originX = c.ox;
        p.originY = c.oy;
        p.divisor = c.divisor;
        CIterAntiBlur deblur;
        EXPECT_EQ(RunDeblur(deblur, src, dst, &p), 0) << c.w << "x" << c.h;
        EXPECT_EQ(dst->data, nullptr);
    }
}

TEST_F(IterAntiBlurTest, LimitedUpdateMovesLimitsByStrength)
{
    struct Case {
        uint16_t limits;
        uint16_t estimate;
        uint16_t correction;
        int strength;
        uint16_t expected;
    } cases[] = {
        {0xFF00, 60000, 40000, 100, 65280},  // v 67232, upper (100 x -255 + 6553500) / 100
        {0xFF00, 60000, 40000, 60, 65382},   // a 60 leaves more room above
        {0x8040, 100, 32768, 60, 256 * 64 * 60 / 100},
        {0x8040, 30000, 32768, 100, 30000},
        {0x8040, 40000, 32768, 100, (100 * (256 * 128 - 65535) + 6553500) / 100},
    };
    for (const Case& c : cases) {
        ScopedPixelBuffer limits, estimate, correction;
        ASSERT_TRUE(AllocPlane16Buffer(limits, 1, 1));
        ASSERT_TRUE(AllocPlane16Buffer(estimate, 1, 1));
        ASSERT_TRUE(AllocPlane16Buffer(correction, 1, 1));
        *planeops::Plane16Row(limits, 0) = c.limits;
        *planeops::Plane16Row(estimate, 0) = c.estimate;
        *planeops::Plane16Row(correction, 0) = c.correction;
        CIterAntiBlur::ApplyLimitedUpdate(limits, estimate, correction, c.strength);
        EXPECT_EQ(*planeops::Plane16Row(estimate, 0), c.expected);
    }
}

// The correction passes clamp to 8-bit limits (256 lo .. 256 hi), so a flat image may lose part of
// the low byte of its YCC values, but it stays flat.
TEST_F(IterAntiBlurTest, FlatImageStaysFlat)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(AllocBgra16Buffer(src, 24, 18));
    for (int i = 0; i < src->pixelCount; ++i)
        Bgra16Pixels(src)[i] = {20000, 30000, 40000, 50000};
    for (int mode : {0, 2, 3}) {
        DeblurParams p = EnlargementBlock(3);
        p.limitMode = mode;
        CIterAntiBlur deblur;
        ASSERT_EQ(RunDeblur(deblur, src, dst, &p), 1);
        const Bgra16Pixel first = Bgra16Pixels(dst)[0];
        EXPECT_NEAR(first.b, 20000, 600) << mode;
        EXPECT_NEAR(first.g, 30000, 600) << mode;
        EXPECT_NEAR(first.r, 40000, 600) << mode;
        EXPECT_EQ(first.a, 50000);
        for (int i = 1; i < dst->pixelCount; ++i)
            ASSERT_EQ(0, std::memcmp(&Bgra16Pixels(dst)[i], &first, sizeof(first))) << mode << " pixel " << i;
    }
}

TEST_F(IterAntiBlurTest, SteepensABlurredStepWithinItsRange)
{
    ScopedPixelBuffer blurred, dst;
    MakeBlurredStep(blurred, 40, 20);
    DeblurParams p = EnlargementBlock(3);
    CIterAntiBlur deblur;
    ASSERT_EQ(RunDeblur(deblur, blurred, dst, &p), 1);
    const Bgra16Pixel* in = Bgra16Row(blurred, 10);
    const Bgra16Pixel* out = Bgra16Row(dst, 10);
    EXPECT_GT(out[21].g - out[18].g, in[21].g - in[18].g);
    for (int x = 0; x < 40; ++x) {
        EXPECT_GE(out[x].g, 8000 - 300) << x;
        EXPECT_LE(out[x].g, 50000 + 300) << x;
    }
}

TEST_F(IterAntiBlurTest, ZeroIterationsAndModeThreeStillRun)
{
    ScopedPixelBuffer blurred, a, b;
    MakeBlurredStep(blurred, 30, 12);
    DeblurParams p0 = EnlargementBlock(0);
    CIterAntiBlur zero;
    ASSERT_EQ(RunDeblur(zero, blurred, a, &p0), 1);
    // Eight correction passes alone already sharpen.
    EXPECT_GT(Bgra16Row(a, 6)[16].g - Bgra16Row(a, 6)[13].g, Bgra16Row(blurred, 6)[16].g - Bgra16Row(blurred, 6)[13].g);
    DeblurParams p3 = EnlargementBlock(3);
    p3.limitMode = 3;
    CIterAntiBlur mode3;
    ASSERT_EQ(RunDeblur(mode3, blurred, b, &p3), 1);
    EXPECT_NE(0, std::memcmp(a->data, b->data, static_cast<size_t>(a->byteCount)));
}

TEST_F(IterAntiBlurTest, BandsGiveTheSameResultWithOneOrFourWorkers)
{
    ScopedPixelBuffer src, one, four;
    ASSERT_TRUE(MakePatternBgra16(src, 40, 300));
    DeblurParams p = EnlargementBlock(3);
    p.tiled = 1;
    CIterAntiBlur a;
    ASSERT_EQ(RunDeblur(a, src, one, &p), 1);
    AlgorithmThread.Start(4);
    CIterAntiBlur b;
    ASSERT_EQ(RunDeblur(b, src, four, &p), 1);
    EXPECT_EQ(b.bandsDone.load(), 3);
    EXPECT_EQ(0, std::memcmp(one->data, four->data, static_cast<size_t>(one->byteCount)));
}

// Asks for a cancel on the algorithm thread, then runs: the bands or pieces left are skipped.
template <typename Algorithm>
class Cancelling : public Algorithm {
public:
    int Run() override
    {
        AlgorithmThread.Cancel();
        result = Algorithm::Run();
        return result;
    }
    int result = -1;
};

TEST_F(IterAntiBlurTest, CancelledRunsAreNoSuccess)
{
    AlgorithmThread.Start(2);
    ScopedPixelBuffer src, a, b;
    ASSERT_TRUE(MakePatternBgra16(src, 500, 300));
    DeblurParams p = EnlargementBlock(3);
    p.tiled = 1;
    Cancelling<CIterAntiBlur> deblur;
    ASSERT_TRUE(StartAlgorithm(&deblur, src, a, &p, 1));
    ASSERT_TRUE(AlgorithmThread.WaitUntilIdle(60000));
    EXPECT_EQ(deblur.result, 0);
    Cancelling<CDeblurForDlg> dlg;
    ASSERT_TRUE(StartAlgorithm(&dlg, src, b, &p, 2));
    ASSERT_TRUE(AlgorithmThread.WaitUntilIdle(60000));
    EXPECT_EQ(dlg.result, 0);
}

TEST(DeblurForDlgTest, PieceSplitOfTheArea)
{
    CDeblurForDlg dlg;
    dlg.area = {0, 0, 1000, 500};
    dlg.MakeRectTiles();
    std::vector<int> widths, heights;
    for (const CDeblurForDlg::Rect& r : dlg.pieces) {
        if (r.top == 0)
            widths.push_back(r.right - r.left);
        if (r.left == 0)
            heights.push_back(r.bottom - r.top);
    }
    EXPECT_EQ(widths, (std::vector<int>{333, 333, 333, 1}));
    EXPECT_EQ(heights, (std::vector<int>{250, 250}));
    EXPECT_EQ(dlg.pieces.size(), 8u);
    EXPECT_EQ(dlg.tiles.size(), dlg.pieces.size());
}

TEST(DeblurForDlgTest, SmallPhotoComesBackUnchanged)
{
    BuildGammaTables();
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 99, 300));
    DeblurParams p = EnlargementBlock(3);
    CDeblurForDlg dlg;
    dlg.source = src;
    dlg.destination = dst;
    dlg.params = &p;
    ASSERT_EQ(dlg.Run(), 1);
    EXPECT_EQ(0, std::memcmp(src->data, dst->data, static_cast<size_t>(src->byteCount)));
}

TEST(DeblurForDlgTest, DeblursOnlyTheAreaAndMatchesAcrossWorkerCounts)
{
    BuildGammaTables();
    ScopedPixelBuffer src, one, four;
    ScopedPixelBuffer step;
    MakeBlurredStep(step, 500, 120);
    ASSERT_TRUE(CopyBgra16Buffer(src, step));
    DeblurParams p = EnlargementBlock(3);
    p.tiled = 1;
    p.limitMode = 0;  // the wrapper always uses mode 2 and one piece per worker
    for (PixelBuffer* dst : {one.get(), four.get()}) {
        if (dst == four.get())
            AlgorithmThread.Start(4);
        CDeblurForDlg dlg;
        dlg.area = {20, 10, 480, 110};  // two pieces of 230 x 100
        dlg.source = src;
        dlg.destination = dst;
        dlg.params = &p;
        ASSERT_EQ(dlg.Run(), 1);
    }
    AlgorithmThread.Shutdown();
    EXPECT_EQ(0, std::memcmp(one->data, four->data, static_cast<size_t>(one->byteCount)));
    // Outside the area the copy of the source stays; inside, the step got steeper.
    EXPECT_EQ(0, std::memcmp(Bgra16Row(one, 5), Bgra16Row(src, 5), 500 * sizeof(Bgra16Pixel)));
    EXPECT_EQ(0, std::memcmp(&Bgra16Row(one, 50)[480], &Bgra16Row(src, 50)[480], 20 * sizeof(Bgra16Pixel)));
    EXPECT_GT(Bgra16Row(one, 50)[251].g - Bgra16Row(one, 50)[248].g,
              Bgra16Row(src, 50)[251].g - Bgra16Row(src, 50)[248].g);
}

// The deblur split into passes over bands of rows: each band reads its neighbours' rows as they
// were before the pass, and the statistics of the whole plane (the limits' edge threshold, the
// ringing range) are merged from the bands. Any number of bands, down to bands of one row, gives
// the bytes of the deblur in one piece, for every limit mode and iteration count, whether the bands
// go in lockstep or each runs as far ahead of its neighbours as they let it (a band then reads rows
// of neighbours a pass behind it, or kept while they are a pass ahead). Where every band has rows
// enough, runs of steps go at once, each band's inner rows first and the rows around its borders
// after: the taller cases put the shortest band at and just below the heights where two, three and
// four steps run at once (20, 28 and 36 rows for this kernel), with runs of steps that leave one or
// two over, one band alone and inner bands with a border on each side.
TEST(DeblurBandsTest, EveryBandCountGivesTheWholeDeblur)
{
    // 3 wide, 4 high, its origin on the second row: the estimate's rows reach 3 rows either way, and
    // the rows run through the general sums.
    static const int32_t kLopsided[12] = {1, 2, 0, 3, 5, 1, 0, 4, 2, 1, 1, 0};
    struct Case {
        int w, h, iterations, limitMode;
        bool lopsided = false;
    } cases[] = {{37, 41, 3, 2}, {20, 9, 4, 1}, {16, 30, 3, 0}, {12, 5, 1, 2},
                 // bands of 42 (four at once), 28 (three), 21 (two) and 12 rows; runs of 7 and 8
                 // steps go as 4 + 3, 3 + 3 + 1, 4 + 4 and 3 + 3 + 2
                 {40, 84, 7, 2},
                 // bands of 36 and of 35 and 36
                 {9, 72, 6, 2},
                 {9, 71, 6, 1},
                 // bands of 27, 28, 28: the first band holds the others to two steps at once
                 {9, 83, 7, 1},
                 // bands of 20 and 30; limits of full range
                 {9, 60, 5, 0},
                 // bands of 19 run steps one by one, two bands of 28 and 29 three at once
                 {9, 57, 5, 2},
                 // no limits: only the deconvolution's steps
                 {9, 60, 8, 3},
                 // bands of 30 (four at once) and 20 (two), 27 being the least for four
                 {9, 60, 4, 2, true}};
    for (const Case& c : cases) {
        ScopedPixelBuffer image;
        ASSERT_TRUE(AllocBgra16Buffer(image, c.w, c.h));
        uint32_t state = static_cast<uint32_t>(c.w * 97 + c.h);
        for (int i = 0; i < image->pixelCount; ++i) {
            Bgra16Pixel& px = Bgra16Pixels(image)[i];
            auto next = [&] {
                state = state * 214013u + 2531011u;
                return static_cast<uint16_t>(((i / 5) % 3 == 0) ? 30000 : (state >> 16));
            };
            px = {next(), next(), next(), 65535};
        }
        DeblurParams p = EnlargementBlock(c.iterations);
        p.limitMode = c.limitMode;
        if (c.lopsided) {
            p.weights = kLopsided;
            p.kernelWidth = 3;
            p.kernelHeight = 4;
            p.originX = 1;
            p.originY = 1;
            p.divisor = 20;
        }
        ScopedPixelBuffer whole;
        ASSERT_TRUE(CopyBgra16Buffer(whole, image));
        CIterAntiBlur reference;
        reference.params = &p;
        ASSERT_TRUE(reference.RunInPlace(whole));
        enum class Order { Lockstep, UpperAhead, LowerAhead };
        for (int bands : {1, 2, 3, 4, 7, c.h})
            for (Order order : {Order::Lockstep, Order::UpperAhead, Order::LowerAhead}) {
                ScopedPixelBuffer banded;
                ASSERT_TRUE(CopyBgra16Buffer(banded, image));
                CIterAntiBlur deblur;
                deblur.params = &p;
                CIterAntiBlur::ImageWork work;
                DeblurBands passes;
                ASSERT_TRUE(passes.Start(&deblur, banded, &work, bands));
                if (order != Order::Lockstep) {
                    // The first band that may run from the top (or from the bottom) goes next: those
                    // bands race ahead of the others as far as the rule allows.
                    for (bool done = false; !done;) {
                        int band = 0;
                        while (band < passes.Bands() && !passes.MayRun(order == Order::UpperAhead
                                                                           ? band
                                                                           : passes.Bands() - 1 - band))
                            ++band;
                        ASSERT_LT(band, passes.Bands());
                        if (order == Order::LowerAhead)
                            band = passes.Bands() - 1 - band;
                        passes.TakeBand(band);
                        ASSERT_TRUE(passes.RunBand(band));
                        passes.KeepRows(band);
                        done = passes.EndBand(band);
                    }
                } else {
                    bool failed = false;
                    do {
                        // Bands in reverse order: a band must not rely on the one above having run first.
                        for (int b = passes.Bands() - 1; b >= 0; --b)
                            ASSERT_TRUE(passes.RunBand(b));
                    } while (passes.Advance(&failed));
                    ASSERT_FALSE(failed);
                }
                EXPECT_EQ(0, std::memcmp(whole->data, banded->data, static_cast<size_t>(whole->byteCount)))
                    << c.w << "x" << c.h << " in " << bands << " bands, order " << static_cast<int>(order);
            }
    }
}

}  // namespace
}  // namespace iter_anti_blur_test
