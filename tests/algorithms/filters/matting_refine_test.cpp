#include "algorithms/filters/matting_refine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "photo_filter_test_util.h"

namespace matting_refine_test {
namespace {

class MattingRefineTest : public PhotoFilterTest {
protected:
    static void FillPlane8(PixelBuffer* plane, int width, int height, uint8_t value)
    {
        ASSERT_TRUE(AllocPlane8Buffer(plane, width, height));
        std::memset(plane->data, value, static_cast<size_t>(width) * height);
    }

    static MattingParams Block(PixelBuffer* image, PixelBuffer* alpha, PixelBuffer* known, int iterations)
    {
        MattingParams block{};
        block.size = sizeof(MattingParams);
        block.image = image;
        block.alpha = alpha;
        block.known = known;
        block.iterations = iterations;
        return block;
    }

    // Weights of pixel (x, y) of an image after the statistics of a run with no iteration.
    static std::vector<int16_t> WeightsOf(CLaplasianMattingOptimize& matting, PixelBuffer* image, int x, int y,
                                          int singleWindow = 0)
    {
        ScopedPixelBuffer alpha, known;
        FillPlane8(alpha, image->width, image->height, 0);
        FillPlane8(known, image->width, image->height, 0);
        MattingParams block = Block(image, alpha, known, 0);
        block.singleWindow = singleWindow;
        matting.block = block;
        EXPECT_TRUE(matting.CountUndecided());
        EXPECT_TRUE(matting.BuildWindowStats());
        std::vector<int16_t> w(kMattingWeightCount);
        matting.ComputeWeights(x, y, w.data());
        return w;
    }

    static uint8_t At(const PixelBuffer* plane, int x, int y) { return plane->data[y * plane->width + x]; }
};

// Every neighbour of a uniform region is weighted by the number k of 3x3 windows it shares with the
// pixel: trunc(-1000 k / 9 + 0.5); a spread of 0 still divides by 1000. The pixel itself takes the
// negated sum.
TEST_F(MattingRefineTest, UniformRegionWeightsCountSharedWindows)
{
    ScopedPixelBuffer image;
    FillBgra16(image, 9, 9, {20000, 30000, 40000, 65535});
    CLaplasianMattingOptimize matting;
    const std::vector<int16_t> w = WeightsOf(matting, image, 4, 4);
    const int expected[5][5] = {{-110, -221, -332, -221, -110},
                                {-221, -443, -666, -443, -221},
                                {-332, -666, 0, -666, -332},
                                {-221, -443, -666, -443, -221},
                                {-110, -221, -332, -221, -110}};
    int others = 0;
    for (int i = 0; i < 25; ++i) {
        if (i == 12)
            continue;
        const int k = (3 - std::abs(i / 5 - 2)) * (3 - std::abs(i % 5 - 2));
        EXPECT_EQ(w[i], static_cast<int>(std::trunc(-1000.0 * k / 9 + 0.5))) << i;
        EXPECT_EQ(w[i], expected[i / 5][i % 5]) << i;
        others += w[i];
    }
    EXPECT_EQ(w[12], -others);

    // With one window only the 3x3 neighbours count, each through that window.
    const std::vector<int16_t> single = WeightsOf(matting, image, 4, 4, 1);
    for (int i = 0; i < 25; ++i) {
        const bool inner = std::abs(i / 5 - 2) <= 1 && std::abs(i % 5 - 2) <= 1;
        if (i != 12) {
            EXPECT_EQ(single[i], inner ? -110 : 0) << i;
        }
    }
    EXPECT_EQ(single[12], 880);
}

// At a corner the neighbours outside the image weigh nothing and the windows are clamped.
TEST_F(MattingRefineTest, CornerPixelIgnoresOutsideNeighbours)
{
    ScopedPixelBuffer image;
    FillBgra16(image, 6, 6, {1000, 1000, 1000, 65535});
    CLaplasianMattingOptimize matting;
    const std::vector<int16_t> w = WeightsOf(matting, image, 0, 0);
    for (int i = 0; i < 25; ++i)
        if (i / 5 < 2 || i % 5 < 2) {
            EXPECT_EQ(w[i], 0) << i;
        }
    // (1, 0) shares the windows centred on columns 0..1 and rows 0..1 (clamped): four.
    EXPECT_EQ(w[13], static_cast<int>(std::trunc(-4000.0 / 9 + 0.5)));
    EXPECT_EQ(w[24], static_cast<int>(std::trunc(-1000.0 / 9 + 0.5)));
}

// Across a colour edge the affinity drops: a neighbour of the same colour pulls harder (more
// negative weight) than one of the other side.
TEST_F(MattingRefineTest, EdgeWeakensAffinityAcrossIt)
{
    ScopedPixelBuffer image;
    FillBgra16(image, 10, 7, {5000, 5000, 5000, 65535});
    for (int y = 0; y < 7; ++y)
        for (int x = 5; x < 10; ++x)
            Bgra16Row(image, y)[x] = {5000, 5000, 60000, 65535};
    CLaplasianMattingOptimize matting;
    const std::vector<int16_t> w = WeightsOf(matting, image, 4, 3);
    EXPECT_LT(w[11], w[13]);   // left neighbour (same colour) against right (other side)
    EXPECT_LT(w[10], w[14]);
    const int spread = reinterpret_cast<uint16_t*>(matting.spreadPlane.data)[3 * 10 + 4];
    EXPECT_EQ(spread >> 14, 2);  // red is the dominant channel there
}

// An undecided band over a colour edge settles to the side each pixel's colour belongs to; known
// pixels keep their values.
TEST_F(MattingRefineTest, UndecidedBandFollowsColourEdge)
{
    const int width = 40, height = 20;
    ScopedPixelBuffer image, alpha, known;
    FillBgra16(image, width, height, {3000, 40000, 3000, 65535});
    for (int y = 0; y < height; ++y)
        for (int x = 21; x < width; ++x)
            Bgra16Row(image, y)[x] = {50000, 20000, 60000, 65535};
    FillPlane8(alpha, width, height, 128);
    FillPlane8(known, width, height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (x < 12 || x >= 30)
                known->data[y * width + x] = 255;
            if (x < 12)
                alpha->data[y * width + x] = 0;
            if (x >= 30)
                alpha->data[y * width + x] = 255;
        }
    MattingParams block = Block(image, alpha, known, 200);
    CLaplasianMattingOptimize matting;
    ASSERT_EQ(RunDirect(matting, image, nullptr, &block), 1);
    for (int y = 0; y < height; ++y) {
        EXPECT_EQ(At(alpha, 11, y), 0);
        EXPECT_EQ(At(alpha, 30, y), 255);
        EXPECT_LT(At(alpha, 17, y), 64) << y;
        EXPECT_GT(At(alpha, 24, y), 192) << y;
    }
    EXPECT_TRUE(matting.weights.empty());  // freed at the end of the run
}

// No undecided pixel: the matte stays as it was and the run succeeds.
TEST_F(MattingRefineTest, AllKnownLeavesMatte)
{
    ScopedPixelBuffer image, alpha, known, before;
    ASSERT_TRUE(MakePatternBgra16(image, 17, 13));
    FillPlane8(alpha, 17, 13, 0);
    for (int i = 0; i < 17 * 13; ++i)
        alpha->data[i] = static_cast<uint8_t>(i * 7);
    FillPlane8(known, 17, 13, 255);
    const std::vector<uint8_t> original(alpha->data, alpha->data + 17 * 13);
    MattingParams block = Block(image, alpha, known, 5);
    CLaplasianMattingOptimize matting;
    EXPECT_EQ(RunDirect(matting, image, nullptr, &block), 1);
    EXPECT_EQ(matting.undecided, 0);
    EXPECT_EQ(std::vector<uint8_t>(alpha->data, alpha->data + 17 * 13), original);
}

// Weights that nearly cancel (|total| not above a tenth of their magnitudes) leave the alpha alone;
// otherwise the new alpha is the rounded weighted mean of the neighbours' previous values.
TEST_F(MattingRefineTest, JacobiStepKeepsNearlyCancellingPixel)
{
    ScopedPixelBuffer image, alpha, known;
    FillBgra16(image, 5, 5, {0, 0, 0, 65535});
    FillPlane8(alpha, 5, 5, 0);
    FillPlane8(known, 5, 5, 255);
    known->data[12] = 0;
    alpha->data[12] = 77;
    alpha->data[11] = 100;
    alpha->data[13] = 201;
    CLaplasianMattingOptimize matting;
    matting.block = Block(image, alpha, known, 1);
    ASSERT_TRUE(matting.CountUndecided());
    ASSERT_TRUE(AllocPlane8Buffer(&matting.previousAlpha, 5, 5));
    std::memcpy(matting.previousAlpha.data, alpha->data, 25);
    AlgorithmTile tile{0, 5, 0, 5, nullptr, nullptr, kTilePending, &matting};

    const struct {
        int16_t left, right, lowerRight;
        uint8_t expected;
    } cases[] = {
        {-100, 100, 0, 77},     // total 0
        {-100, 82, 0, 77},      // |total| 18 is not above 182 / 10
        {-100, -100, 0, 151},   // (-30100 - 100) / -200 = 151
        {-300, -100, 0, 125},   // (-50100 - 200) / -400 = 125
        {-100, 0, 300, 255},    // (66500 + 100) / 200 = 333 clamps to 255
        {400, 0, -300, 0},      // (-36500 + 50) / 100 clamps to 0
    };
    for (const auto& c : cases) {
        std::fill(matting.weights.begin(), matting.weights.end(), int16_t{0});
        matting.weights[11] = c.left;
        matting.weights[13] = c.right;
        matting.weights[18] = c.lowerRight;
        alpha->data[12] = 77;
        matting.previousAlpha.data[18] = 255;
        EXPECT_EQ(matting.ProcessTile(&tile), 1);
        EXPECT_EQ(alpha->data[12], c.expected) << c.left << " " << c.right;
        EXPECT_EQ(alpha->data[11], 100);  // known pixels are never written
    }
}

// Inconsistent blocks are refused and leave the matte untouched.
TEST_F(MattingRefineTest, RefusesInconsistentBlocks)
{
    ScopedPixelBuffer image, alpha, known, smallKnown;
    FillBgra16(image, 8, 6, {100, 200, 300, 65535});
    FillPlane8(alpha, 8, 6, 9);
    FillPlane8(known, 8, 6, 0);
    FillPlane8(smallKnown, 8, 5, 0);
    ScopedPixelBuffer empty;
    const struct {
        PixelBuffer* image;
        PixelBuffer* alpha;
        PixelBuffer* known;
        int iterations;
    } cases[] = {
        {nullptr, alpha, known, 5},  {empty, alpha, known, 5},     {image, alpha, smallKnown, 5},
        {image, smallKnown, known, 5}, {image, nullptr, known, 5}, {image, alpha, nullptr, 5},
        {image, alpha, known, -1},   {image, alpha, known, kMattingMaxIterations + 1},
    };
    for (const auto& c : cases) {
        MattingParams block = Block(c.image, c.alpha, c.known, c.iterations);
        CLaplasianMattingOptimize matting;
        EXPECT_EQ(RunDirect(matting, image, nullptr, &block), 0);
        for (int i = 0; i < 48; ++i)
            ASSERT_EQ(alpha->data[i], 9);
    }
    // Zero iterations succeed and change nothing.
    MattingParams block = Block(image, alpha, known, 0);
    CLaplasianMattingOptimize matting;
    EXPECT_EQ(RunDirect(matting, image, nullptr, &block), 1);
    EXPECT_EQ(alpha->data[20], 9);
}

// One band or many bands on several workers give the same matte: each step reads only the
// previous iteration's values.
TEST_F(MattingRefineTest, TilingDoesNotChangeResult)
{
    const int width = 1000, height = 950;
    ScopedPixelBuffer image;
    ASSERT_TRUE(MakePatternBgra16(image, width, height, 7));
    std::vector<uint8_t> results[2];
    const int workerCounts[2] = {0, 4};
    for (int run = 0; run < 2; ++run) {
        ScopedPixelBuffer alpha, known;
        FillPlane8(alpha, width, height, 0);
        FillPlane8(known, width, height, 255);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int d = (x - 500) * (x - 500) + (y - 470) * (y - 470);
                alpha->data[y * width + x] = d < 300 * 300 ? 255 : 0;
                if (d > 290 * 290 && d < 310 * 310) {
                    known->data[y * width + x] = 0;
                    alpha->data[y * width + x] = static_cast<uint8_t>((x * 31 + y * 17) & 255);
                }
            }
        MattingParams block = Block(image, alpha, known, 3);
        CLaplasianMattingOptimize matting;
        ASSERT_EQ(RunWithWorkers(matting, image, nullptr, &block, workerCounts[run]), 1);
        results[run].assign(alpha->data, alpha->data + static_cast<size_t>(width) * height);
    }
    EXPECT_TRUE(results[0] == results[1]);
}

// The weights pass takes runs of undecided pixels away from the borders several at a time: each
// pixel's weights are still exactly those of the pixel on its own, on a noisy image with runs of
// every length and undecided pixels at the borders.
TEST_F(MattingRefineTest, WeightsPassMatchesPixelByPixel)
{
    const int width = 37, height = 23;
    ScopedPixelBuffer image, alpha, known;
    ASSERT_TRUE(AllocBgra16Buffer(image, width, height));
    uint32_t state = 12345;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (int i = 0; i < width * height; ++i)
        Bgra16Pixels(image)[i] = {static_cast<uint16_t>(next() >> 16), static_cast<uint16_t>(next() >> 16),
                                  static_cast<uint16_t>(next() >> 16), 65535};
    FillPlane8(alpha, width, height, 100);
    FillPlane8(known, width, height, 0);
    for (int i = 0; i < width * height; ++i)
        if (next() % 7 == 0)
            known->data[i] = kMattingKnown;
    for (int singleWindow : {0, 1}) {
        CLaplasianMattingOptimize matting;
        MattingParams block = Block(image, alpha, known, 0);
        block.singleWindow = singleWindow;
        matting.block = block;
        ASSERT_TRUE(matting.CountUndecided());
        ASSERT_TRUE(matting.BuildWindowStats());
        size_t next = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                if (known->data[y * width + x] == kMattingKnown)
                    continue;
                std::vector<int16_t> alone(kMattingWeightCount);
                matting.ComputeWeights(x, y, alone.data());
                const std::vector<int16_t> made(matting.weights.begin() + next * kMattingWeightCount,
                                                matting.weights.begin() + (next + 1) * kMattingWeightCount);
                EXPECT_EQ(made, alone) << x << ", " << y << " single window " << singleWindow;
                ++next;
            }
        EXPECT_EQ(next * kMattingWeightCount, matting.weights.size());
    }
}

// The statistics pass takes each window from running sums of its columns: every window an
// undecided pixel uses holds what the window's own statistic gives, at the borders too.
TEST_F(MattingRefineTest, StatisticsPassMatchesEachWindowOnItsOwn)
{
    const int width = 23, height = 17;
    ScopedPixelBuffer image, alpha, known;
    ASSERT_TRUE(AllocBgra16Buffer(image, width, height));
    uint32_t state = 99;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (int i = 0; i < width * height; ++i)
        Bgra16Pixels(image)[i] = {static_cast<uint16_t>(next() >> 16), static_cast<uint16_t>(next() >> 17),
                                  static_cast<uint16_t>(next() >> 18), 65535};
    FillPlane8(alpha, width, height, 100);
    FillPlane8(known, width, height, kMattingKnown);
    for (int i = 0; i < width * height; ++i)
        if (next() % 3 == 0)
            known->data[i] = 0;
    CLaplasianMattingOptimize matting;
    matting.block = Block(image, alpha, known, 0);
    ASSERT_TRUE(matting.CountUndecided());
    ASSERT_TRUE(matting.BuildWindowStats());
    const std::vector<uint16_t> means(reinterpret_cast<uint16_t*>(matting.meanPlane.data),
                                      reinterpret_cast<uint16_t*>(matting.meanPlane.data) + width * height);
    const std::vector<uint16_t> spreads(reinterpret_cast<uint16_t*>(matting.spreadPlane.data),
                                        reinterpret_cast<uint16_t*>(matting.spreadPlane.data) + width * height);
    int checked = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (spreads[y * width + x] == 0xffff)
                continue;
            matting.WindowStat(x, y);
            EXPECT_EQ(reinterpret_cast<uint16_t*>(matting.meanPlane.data)[y * width + x], means[y * width + x]);
            EXPECT_EQ(reinterpret_cast<uint16_t*>(matting.spreadPlane.data)[y * width + x], spreads[y * width + x])
                << x << ", " << y;
            ++checked;
        }
    EXPECT_GT(checked, width * height / 2);
}

// Few iterations run band by band, each band making its own rows' weights (copying those towards
// the rows above from those rows' own) and every iteration on them: the matte is exactly the one of
// the whole-photo weights and a step at a time, for one band or many, on a noisy image with
// scattered known pixels, undecided pixels at every border and rows with nothing undecided.
TEST_F(MattingRefineTest, BandByBandIterationsMatchTheWholePhotoSteps)
{
    const int width = 61, height = 290;
    ScopedPixelBuffer image, known, start;
    ASSERT_TRUE(AllocBgra16Buffer(image, width, height));
    uint32_t state = 777;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (int i = 0; i < width * height; ++i) {
        // A gradient under the noise, so that neighbours are alike but not equal.
        const uint16_t base = static_cast<uint16_t>((i % width) * 600 + (i / width) * 90);
        Bgra16Pixels(image)[i] = {static_cast<uint16_t>(base + (next() >> 22)), static_cast<uint16_t>(next() >> 16),
                                  static_cast<uint16_t>(20000 + (next() >> 19)), 65535};
    }
    FillPlane8(start, width, height, 0);
    FillPlane8(known, width, height, 0);
    for (int i = 0; i < width * height; ++i) {
        start->data[i] = static_cast<uint8_t>(next() >> 24);
        const int y = i / width;
        if (next() % 5 == 0 || (y >= 120 && y < 131))
            known->data[i] = kMattingKnown;
    }
    const size_t bytes = static_cast<size_t>(width) * height;
    for (int iterations : {1, 2, 5, kMattingFusedIterations}) {
        std::vector<uint8_t> wanted;
        for (int run = 0; run < 3; ++run) {
            ScopedPixelBuffer alpha;
            FillPlane8(alpha, width, height, 0);
            std::memcpy(alpha->data, start->data, bytes);
            MattingParams block = Block(image, alpha, known, iterations);
            CLaplasianMattingOptimize matting;
            matting.fuseIterations = run != 0;
            ASSERT_EQ(RunWithWorkers(matting, image, nullptr, &block, run == 2 ? 3 : 0), 1);
            const std::vector<uint8_t> made(alpha->data, alpha->data + bytes);
            if (run == 0) {
                wanted = made;
                EXPECT_NE(0, std::memcmp(made.data(), start->data, bytes)) << iterations;
            } else {
                EXPECT_TRUE(made == wanted) << iterations << " iterations, run " << run;
            }
        }
    }
}

}  // namespace
}  // namespace matting_refine_test
