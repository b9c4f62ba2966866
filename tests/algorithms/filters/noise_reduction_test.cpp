// Noise reduction: derived settings, the size limit, PSNR gains on a photo-like fixture with added
// Gaussian noise, alpha and border, sums that must not wrap, the noise estimate and the equality of
// results with one and with several tile workers, and stops that leave an exact copy.
#include "algorithms/filters/noise_reduction.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "photo_filter_test_util.h"
#include "support/fake_engine_host.h"

namespace noise_reduction_test {
namespace {

constexpr int kBlockSide = 5;

class NoiseReductionTest : public PhotoFilterTest {
protected:
    static NoiseReductionParams Block(int strength, int style, int colour, int colourOnly = 0)
    {
        NoiseReductionParams p{};
        p.size = sizeof(NoiseReductionParams);
        p.strength = strength;
        p.style = static_cast<uint8_t>(style);
        p.reduceColourNoise = colour;
        p.colourOnly = colourOnly;
        return p;
    }

    // Clean and noisy 16-bit versions of the photo-like scene; noise is added on 8-bit levels.
    void MakeNoisyPhoto(int width, int height, double sigma)
    {
        ASSERT_TRUE(MakePhotoLike8(clean8, width, height));
        ASSERT_TRUE(CopyBgra8Buffer(noisy8, clean8));
        if (sigma > 0)
            AddGaussianNoise8(noisy8, sigma, 1234);
        ASSERT_TRUE(ConvertToBgra16(source, noisy8, kColourSpaceSrgb));
    }

    ScopedPixelBuffer clean8, noisy8, source, destination;
};

TEST_F(NoiseReductionTest, DerivedSettings)
{
    const struct {
        int strength, style;
        CNoiseReduction::Settings expected;
    } cases[] = {
        {50, 1, {6, 6, 10000, 70, 1, 1, 4, false}},
        {100, 1, {11, 9, 17000, 100, 1, 1, 4, false}},
        {0, 1, {1, 3, 3000, 40, 1, 1, 4, false}},
        {50, 0, {6, 6, 10000, 70, 2, 1, 3, false}},
        {50, 2, {6, 6, 10000, 70, 2, 0, 2, true}},
        {50, 9, {6, 6, 10000, 70, 1, 1, 4, false}},
    };
    for (const auto& c : cases) {
        const CNoiseReduction::Settings s = CNoiseReduction::DeriveSettings(c.strength, c.style);
        EXPECT_EQ(s.keptCandidates, c.expected.keptCandidates) << c.strength << "/" << c.style;
        EXPECT_EQ(s.colourRadius, c.expected.colourRadius);
        EXPECT_EQ(s.colourThreshold, c.expected.colourThreshold);
        EXPECT_EQ(s.edgeMix, c.expected.edgeMix);
        EXPECT_EQ(s.innerMargin, c.expected.innerMargin);
        EXPECT_EQ(s.exclusionDistance, c.expected.exclusionDistance);
        EXPECT_EQ(s.searchRadius, c.expected.searchRadius);
        EXPECT_EQ(s.halfSizeCandidates, c.expected.halfSizeCandidates);
    }
    EXPECT_EQ(CNoiseReduction::DeriveSettings(500, 1).keptCandidates, kMaxKeptCandidates);
}

TEST_F(NoiseReductionTest, SmallImagesAreCopiedLargerOnesProcessed)
{
    NoiseReductionParams p = Block(60, 1, 1);
    MakeNoisyPhoto(255, 255, 15);
    CNoiseReduction nr;
    ASSERT_EQ(RunDirect(nr, source, destination, &p), 1);
    EXPECT_TRUE(SameImage(source, destination));

    MakeNoisyPhoto(256, 12, 15);
    ASSERT_EQ(RunDirect(nr, source, destination, &p), 1);
    EXPECT_FALSE(SameImage(source, destination));
}

TEST_F(NoiseReductionTest, RaisesPsnrOfNoisyPhotoAndKeepsAlpha)
{
    for (double sigma : {10.0, 20.0}) {
        MakeNoisyPhoto(320, 256, sigma);
        const int strength = EstimateNoiseLevel(source);
        const double before = Psnr8(noisy8, clean8);
        for (int style : {1, 2}) {
            NoiseReductionParams p = Block(strength, style, 1);
            CNoiseReduction nr;
            ASSERT_EQ(RunDirect(nr, source, destination, &p), 1);
            ScopedPixelBuffer result8;
            ASSERT_TRUE(ConvertToBgra8(destination, result8));
            const double after = Psnr8(result8, clean8);
            EXPECT_GT(after, before + 4.0) << "sigma " << sigma << " style " << style << " strength " << strength
                                           << ": " << before << " dB -> " << after << " dB";
            for (int y = 0; y < 256; ++y)
                for (int x = 0; x < 320; ++x)
                    ASSERT_EQ(Bgra16Row(destination, y)[x].a, Bgra16Row(source, y)[x].a);
        }
    }
}

TEST_F(NoiseReductionTest, OuterRingKeepsItsLuminance)
{
    // Without the colour pass the outermost ring only goes through YCbCr and back.
    MakeNoisyPhoto(300, 270, 20);
    NoiseReductionParams p = Block(80, 0, 0);
    CNoiseReduction nr;
    ASSERT_EQ(RunDirect(nr, source, destination, &p), 1);
    ScopedPixelBuffer roundTrip;
    ASSERT_TRUE(CopyBgra16Buffer(roundTrip, source));
    RgbToYcc16(roundTrip);
    YccToRgb16(roundTrip);
    auto same = [&](int x, int y) {
        const Bgra16Pixel a = Bgra16Row(destination, y)[x], b = Bgra16Row(roundTrip, y)[x];
        return a.b == b.b && a.g == b.g && a.r == b.r && a.a == b.a;
    };
    for (int x = 0; x < 300; ++x) {
        ASSERT_TRUE(same(x, 0)) << x;
        ASSERT_TRUE(same(x, 269)) << x;
    }
    for (int y = 0; y < 270; ++y) {
        ASSERT_TRUE(same(0, y)) << y;
        ASSERT_TRUE(same(299, y)) << y;
    }
    EXPECT_FALSE(same(150, 135) && same(151, 135) && same(152, 135) && same(150, 136));
}

TEST_F(NoiseReductionTest, WeightedMeansDoNotWrapOnExtremeBlocks)
{
    // Black and white salt and pepper: kept blocks are far apart, so the weights grow large and the
    // weighted sums pass 32 bits. A wrapped sum would pull bright pixels down to dark means and
    // drop the mean level of the image far below the input's.
    ASSERT_TRUE(AllocBgra16Buffer(source, 300, 260));
    std::mt19937 random(99);
    double inputMean = 0;
    for (int y = 0; y < 260; ++y)
        for (int x = 0; x < 300; ++x) {
            const uint16_t v = (random() & 1) ? 65535 : 0;
            Bgra16Row(source, y)[x] = {v, v, v, 65535};
            inputMean += v;
        }
    inputMean /= 300.0 * 260.0;
    for (int style : {0, 1}) {
        NoiseReductionParams p = Block(100, style, 0);
        CNoiseReduction nr;
        ASSERT_EQ(RunDirect(nr, source, destination, &p), 1);
        double outputMean = 0;
        for (int y = 0; y < 260; ++y)
            for (int x = 0; x < 300; ++x)
                outputMean += Bgra16Row(destination, y)[x].g;
        outputMean /= 300.0 * 260.0;
        EXPECT_NEAR(outputMean, inputMean, inputMean * 0.05) << "style " << style;
    }
}

TEST_F(NoiseReductionTest, StrengthOutsideItsRangeIsRefused)
{
    MakeNoisyPhoto(260, 40, 5);
    for (int strength : {-1, 101, 1 << 30}) {
        NoiseReductionParams p = Block(strength, 1, 1);
        CNoiseReduction nr;
        EXPECT_EQ(RunDirect(nr, source, destination, &p), 0) << strength;
    }
    EXPECT_EQ(destination->data, nullptr);
    NoiseReductionParams p = Block(0, 1, 1);
    CNoiseReduction nr;
    EXPECT_EQ(RunDirect(nr, source, destination, &p), 1);
    EXPECT_EQ(RunDirect(nr, source, destination, nullptr), 0);
}

TEST_F(NoiseReductionTest, EstimateRisesWithTheNoise)
{
    int previous = 0;
    for (double sigma : {0.0, 5.0, 10.0, 20.0}) {
        MakeNoisyPhoto(640, 480, sigma);
        const int level = EstimateNoiseLevel(source);
        EXPECT_GE(level, 8);
        EXPECT_LE(level, 100);
        if (sigma > 0) {
            EXPECT_GT(level, previous) << "sigma " << sigma;
        }
        previous = level;
    }
    MakeNoisyPhoto(95, 400, 20);
    EXPECT_EQ(EstimateNoiseLevel(source), 50);
    EXPECT_EQ(EstimateNoiseLevel(nullptr), 50);
}

TEST_F(NoiseReductionTest, EstimateFollowsTheDeviationOfTheFlatBlocks)
{
    // A 96 x 96 grey image shrinks to 3 x 3: one interior small pixel, whose 9 x 9 block has its
    // top-left corner at (29, 28). A checkerboard of +-d there sets the measured deviation: 1000 or
    // less gives 8, each further 32 adds one, and the result stops at 100.
    const struct {
        int d, level;
    } cases[] = {{0, 8}, {900, 8}, {2616, 58}, {5000, 100}};
    for (const auto& c : cases) {
        FillBgra16(source, 96, 96, {30000, 30000, 30000, 65535});
        for (int y = 28; y < 37; ++y)
            for (int x = 29; x < 38; ++x) {
                const uint16_t v = static_cast<uint16_t>((x + y) % 2 ? 30000 - c.d : 30000 + c.d);
                Bgra16Row(source, y)[x] = {v, v, v, 65535};
            }
        EXPECT_EQ(EstimateNoiseLevel(source), c.level) << "d " << c.d;
    }
}

// The candidates a window keeps, against a plain bounded insertion: each candidate in window order
// goes in after those of no greater distance while it is below the last kept one.
TEST(NearestCandidates, KeepsTheNearestEarliestFirstLikeAnInsertionList)
{
    std::mt19937 random(91);
    constexpr int kLargest = 25 * 2 * 65535;
    for (int trial = 0; trial < 4000; ++trial) {
        const int rows = 1 + static_cast<int>(random() % kMaxCandidateWindow);
        const int cols = 1 + static_cast<int>(random() % kMaxCandidateWindow);
        const int centreCol = static_cast<int>(random() % 12) - 2;
        const int centreRow = static_cast<int>(random() % 12) - 2;
        const int exclusion = static_cast<int>(random() % 3);
        const int limit = 1 + static_cast<int>(random() % kMaxKeptCandidates);
        // Few distinct values make ties common; the ends of the range come up too.
        const int spread = trial % 3 == 0 ? 4 : 1000;
        int32_t dist[kMaxCandidateWindow * kMaxCandidateWindow];
        for (int32_t& d : dist) {
            const int pick = static_cast<int>(random() % 20);
            d = pick == 0 ? 0 : pick == 1 ? kLargest : static_cast<int32_t>(random() % spread) * (kLargest / spread);
        }

        struct Kept {
            uint32_t distance;
            int index;
        } want[kMaxKeptCandidates];
        int wantCount = 0;
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < cols; ++k) {
                if (std::abs(k - centreCol) + std::abs(r - centreRow) <= exclusion)
                    continue;
                const uint32_t d = static_cast<uint32_t>(dist[r * kMaxCandidateWindow + k]);
                if (wantCount == limit && d >= want[limit - 1].distance)
                    continue;
                int at = 0;
                while (at < wantCount && want[at].distance <= d)
                    ++at;
                for (int m = std::min(wantCount, limit - 1); m > at; --m)
                    want[m] = want[m - 1];
                want[at] = {d, r * kMaxCandidateWindow + k};
                wantCount = std::min(wantCount + 1, limit);
            }

        uint32_t distances[kMaxKeptCandidates];
        uint8_t indices[kMaxKeptCandidates];
        const int count =
            NearestCandidates(dist, rows, cols, centreCol, centreRow, exclusion, limit, distances, indices);
        ASSERT_EQ(count, wantCount) << "trial " << trial;
        for (int k = 0; k < count; ++k) {
            ASSERT_EQ(distances[k], want[k].distance) << "trial " << trial << ", kept " << k;
            ASSERT_EQ(indices[k], want[k].index) << "trial " << trial << ", kept " << k;
        }
    }
}

// The blend of a block against plain 64-bit sums and quotients, at every margin, with weights that
// keep the sums within 32 bits, that straddle it and that need 64, and levels at both ends.
TEST(BlendBlockLuma, EqualsPlainWeightedMeans)
{
    std::mt19937 random(5);
    constexpr int kStride = 40;
    auto level = [&random] {
        const int pick = static_cast<int>(random() % 8);
        return static_cast<uint16_t>(pick == 0 ? 0 : pick == 1 ? 65535 : random() % 65536);
    };
    std::vector<uint16_t> plane(kStride * 30);
    for (int trial = 0; trial < 3000; ++trial) {
        for (uint16_t& v : plane)
            v = level();
        Bgra16Pixel block[kBlockSide][kBlockSide];
        for (auto& row : block)
            for (Bgra16Pixel& p : row)
                p = {level(), level(), level(), level()};
        Bgra16Pixel want[kBlockSide][kBlockSide];
        std::memcpy(want, block, sizeof(block));
        int32_t edges[kBlockSide * kBlockSide];
        for (int j = 0; j < kBlockSide; ++j)
            for (int i = 0; i < kBlockSide; ++i)
                edges[j * kBlockSide + i] = level();
        const int keptCount = 1 + static_cast<int>(random() % kMaxKeptCandidates);
        const uint32_t largest = trial % 3 == 0 ? 200 : trial % 3 == 1 ? 6000 : 84000;
        uint32_t weights[kMaxKeptCandidates];
        const uint16_t* kept[kMaxKeptCandidates];
        for (int k = 0; k < keptCount; ++k) {
            weights[k] = 1 + static_cast<uint32_t>(random() % largest);
            kept[k] = &plane[(random() % 25) * kStride + random() % 35];
        }
        const int margin = static_cast<int>(random() % 3);
        const int edgeMix = static_cast<int>(random() % 101);

        uint64_t weightSum = weights[0];
        for (int k = 0; k < keptCount; ++k)
            weightSum += weights[k];
        for (int j = margin; j < kBlockSide - margin; ++j)
            for (int i = margin; i < kBlockSide - margin; ++i) {
                const int cur = want[j][i].r;
                uint64_t sum = static_cast<uint64_t>(weights[0]) * cur;
                for (int k = 0; k < keptCount; ++k)
                    sum += static_cast<uint64_t>(weights[k]) * kept[k][j * kStride + i];
                const int mean = static_cast<int>(sum / weightSum);
                const int f = std::clamp(256 - edges[j * kBlockSide + i] / 40, 0, 256);
                const int percent = (f * 100 + (256 - f) * edgeMix) >> 8;
                want[j][i].r = static_cast<uint16_t>(std::clamp(cur + percent * (mean - cur) / 100, 0, 65535));
            }

        Bgra16Pixel* rows[kBlockSide];
        for (int j = 0; j < kBlockSide; ++j)
            rows[j] = block[j];
        BlendBlockLuma(rows, edges, kept, kStride, weights, keptCount, margin, edgeMix);
        ASSERT_EQ(std::memcmp(block, want, sizeof(block)), 0) << "trial " << trial;
    }
}

// The window distances against plain sums, on planes of random samples with many at 0 and 65535,
// for every window size, read 8 wide where the planes allow and not.
TEST(WindowDistances, EqualPlainSumsOfAbsoluteDifferences)
{
    std::mt19937 random(17);
    auto sample = [&] {
        const int pick = static_cast<int>(random() % 8);
        return pick == 0 ? 0 : pick == 1 ? 65535 : static_cast<int>(random() % 65536);
    };
    // A plane just wide enough for a window 8 wide starting at column 3.
    constexpr int kWidth = 3 + kMaxCandidateWindow + 4;
    constexpr int kHeight = kMaxCandidateWindow + 4;
    std::vector<uint16_t> luma(kWidth * kHeight), edge(kWidth * kHeight);
    for (int trial = 0; trial < 600; ++trial) {
        for (size_t i = 0; i < luma.size(); ++i) {
            luma[i] = static_cast<uint16_t>(sample());
            edge[i] = static_cast<uint16_t>(sample());
        }
        int32_t refY[25], refEdge[25];
        for (int i = 0; i < 25; ++i) {
            refY[i] = sample();
            refEdge[i] = sample();
        }
        const int rows = 1 + trial % kMaxCandidateWindow;
        const int cols = 1 + trial / kMaxCandidateWindow % kMaxCandidateWindow;
        const bool wide = trial % 2 == 0;
        // Wide windows start where 8 columns fit; the others end at the plane's last column.
        const int left = wide ? 3 : kWidth - (cols + 4);
        const int top = kHeight - (rows + 4);
        int32_t dist[kMaxCandidateWindow * kMaxCandidateWindow];
        WindowDistances(refY, refEdge, &luma[top * kWidth + left], &edge[top * kWidth + left], kWidth, rows, cols,
                        wide, dist);
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < cols; ++k) {
                int32_t want = 0;
                for (int j = 0; j < 5; ++j)
                    for (int i = 0; i < 5; ++i) {
                        const size_t at = static_cast<size_t>(top + r + j) * kWidth + left + k + i;
                        want += std::abs(refY[j * 5 + i] - luma[at]) + std::abs(refEdge[j * 5 + i] - edge[at]);
                    }
                ASSERT_EQ(dist[r * kMaxCandidateWindow + k], want)
                    << "trial " << trial << ", rows " << rows << ", cols " << cols << ", r " << r << ", k " << k;
            }
    }
}

// The two rows of the edge smoothing against plain per-pixel code, on rows of random samples with
// many at 0 and 65535 (gradients past 16 bits, sums of three extremes) and random directions
// (0 at the ends, as at the image's border), at odd lengths.
TEST(EdgeSmoothingRows, EqualPlainPerPixelCode)
{
    std::mt19937 random(23);
    for (int n : {1, 2, 7, 31, 333}) {
        for (int trial = 0; trial < 40; ++trial) {
            std::vector<uint16_t> rows[3];
            std::vector<uint8_t> dirs[3];
            for (int r = 0; r < 3; ++r) {
                for (int x = 0; x < n + 2; ++x) {
                    const int pick = static_cast<int>(random() % 4);
                    rows[r].push_back(static_cast<uint16_t>(pick == 0 ? 0 : pick == 1 ? 65535 : random() % 65536));
                    dirs[r].push_back(static_cast<uint8_t>(x == 0 || x == n + 1 ? 0 : 1 + random() % 4));
                }
            }
            auto at = [&](int x, int r) -> int { return rows[r][x]; };

            std::vector<uint16_t> strength(n + 2), smoothed(n + 2);
            std::vector<uint8_t> direction(n + 2);
            EdgeDirectionRow(rows[0].data(), rows[1].data(), rows[2].data(), n, strength.data(), direction.data());
            SmoothEdgeRow(rows[0].data(), rows[1].data(), rows[2].data(), dirs[0].data(), dirs[1].data(),
                          dirs[2].data(), n, smoothed.data());
            for (int x = 1; x <= n; ++x) {
                const int a = at(x - 1, 0), b = at(x, 0), c = at(x + 1, 0), d = at(x - 1, 1), f = at(x + 1, 1);
                const int g = at(x - 1, 2), h = at(x, 2), i = at(x + 1, 2);
                const int gradients[4] = {std::abs(a + b + c - g - h - i), std::abs(a + d + g - c - f - i),
                                          std::abs(a + b + d - f - h - i), std::abs(b + c + f - d - g - h)};
                int best = 0;
                for (int k = 1; k < 4; ++k)
                    if (gradients[k] > gradients[best])
                        best = k;
                ASSERT_EQ(strength[x], std::min(gradients[best], 65535)) << "n " << n << ", x " << x;
                ASSERT_EQ(direction[x], best + 1) << "n " << n << ", x " << x;

                static constexpr int kAlong[4][5] = {
                    {-1, 0, 1, 0, 2}, {0, -1, 0, 1, 1}, {1, -1, -1, 1, 4}, {-1, -1, 1, 1, 3}};
                const int* along = kAlong[dirs[1][x] - 1];
                int sum = at(x, 1);
                int taken = 1;
                for (int k = 0; k < 2; ++k) {
                    const int nx = x + along[2 * k];
                    const int ny = 1 + along[2 * k + 1];
                    if (dirs[ny][nx] == along[4])
                        continue;
                    sum += at(nx, ny);
                    ++taken;
                }
                ASSERT_EQ(smoothed[x], sum / taken) << "n " << n << ", x " << x;
            }
        }
    }
}

TEST_F(NoiseReductionTest, SameResultWithOneAndFourWorkers)
{
    // Four bands whose seams the blocks of both neighbours reach.
    MakeNoisyPhoto(1200, 760, 12);
    NoiseReductionParams p = Block(25, 1, 0);
    ScopedPixelBuffer one, four;
    CNoiseReduction nr;
    ASSERT_EQ(RunWithWorkers(nr, source, one, &p, 1), 1);
    ASSERT_EQ(RunWithWorkers(nr, source, four, &p, 4), 1);
    EXPECT_TRUE(SameImage(one, four));
    EXPECT_FALSE(SameImage(one, source));
}

// The filter works in the destination unless it is the source, and keeps its scratch planes for a
// run of the same size: one object running in turn in place and not, in every style, at two sizes,
// gives what a fresh object gives each time.
TEST_F(NoiseReductionTest, OneObjectRunsLikeFreshOnes)
{
    struct Case {
        int width, height, style, colour;
        bool inPlace;
    };
    CNoiseReduction reused;
    for (const Case c : {Case{400, 300, 1, 1, false}, Case{400, 300, 1, 1, true}, Case{400, 300, 2, 1, false},
                         Case{400, 300, 0, 0, true}, Case{301, 263, 1, 1, false}, Case{400, 300, 2, 1, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", style " + std::to_string(c.style) +
                     (c.inPlace ? ", in place" : ""));
        MakeNoisyPhoto(c.width, c.height, 12);
        NoiseReductionParams p = Block(39, c.style, c.colour);
        CNoiseReduction fresh;
        ScopedPixelBuffer want, got;
        ASSERT_EQ(RunWithWorkers(fresh, source, want, &p, 2), 1);
        ASSERT_TRUE(CopyBgra16Buffer(got, source));
        ASSERT_EQ(RunWithWorkers(reused, c.inPlace ? got.get() : source.get(), got, &p, 2), 1);
        EXPECT_TRUE(SameImage(want, got));
        EXPECT_FALSE(SameImage(want, source));
    }
}

TEST_F(NoiseReductionTest, StopLeavesAnExactCopy)
{
    // Cancels the running algorithm once, as soon as progress passes `after` (on whichever thread
    // reports): 0 falls before the bands that make the working copy, 1 in the bands of the edge
    // smoothing, 5 in the block matching bands, 70 in the bands of the colour pass.
    struct Case {
        int after;
        int workers;
        int colour;
    };
    for (const Case c : {Case{0, 4, 1}, Case{1, 1, 0}, Case{1, 1, 1}, Case{5, 1, 1}, Case{5, 4, 0}, Case{70, 1, 1},
                         Case{70, 4, 1}}) {
        SCOPED_TRACE("after " + std::to_string(c.after) + ", workers " + std::to_string(c.workers) + ", colour " +
                     std::to_string(c.colour));
        FakeEngineHost host;
        // One request only: a later pass must not run on as if nothing had been asked.
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        host.SetPostHook([after = c.after, cancelled](const PostedMessage& posted) {
            if (posted.wParam > after && posted.wParam <= 100 && !cancelled->exchange(true))
                AlgorithmThread.Cancel();
        });
        AlgorithmNotifySprite = FakeSprite();
        MakeNoisyPhoto(1200, 760, 12);
        FreePixelBuffer(destination);
        NoiseReductionParams p = Block(25, 1, c.colour);
        CNoiseReduction nr;
        ASSERT_TRUE(AlgorithmThread.Start(c.workers));
        ASSERT_TRUE(StartAlgorithm(&nr, source, destination, &p, 3));
        ASSERT_TRUE(AlgorithmThread.WaitUntilIdle(120000));
        AlgorithmThread.Shutdown();
        AlgorithmNotifySprite = nullptr;
        const std::vector<PostedMessage> messages = host.Messages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().wParam, 1003);
        EXPECT_EQ(messages.back().lParam, 1) << "a stopped run still reports success";
        EXPECT_TRUE(SameImage(source, destination));
    }
}

}  // namespace
}  // namespace noise_reduction_test
