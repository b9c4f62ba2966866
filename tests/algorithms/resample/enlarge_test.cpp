// Three- and two-times enlargement: edge classification, the tripling, the rebuilt blocks, the
// finishing passes, exact sizes, flat images and the same result for every worker count.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "algorithms/filters/plane_ops.h"
#include "algorithms/filters/system_block.h"
#include "algorithms/resample/image_size.h"
#include "algorithms/resample/x2_enlarge.h"
#include "algorithms/resample/x3_enlarge.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/random15.h"
#include "support/image_fixtures.h"
#include "support/wait_until.h"

namespace enlarge_test {
namespace {

void FillBgra16(PixelBuffer* image, int width, int height, Bgra16Pixel value)
{
    ASSERT_TRUE(AllocBgra16Buffer(image, width, height));
    for (int i = 0; i < image->pixelCount; ++i)
        Bgra16Pixels(image)[i] = value;
}

bool Uniform(const PixelBuffer* image)
{
    for (int i = 1; i < image->pixelCount; ++i)
        if (std::memcmp(&Bgra16Pixels(image)[i], &Bgra16Pixels(image)[0], sizeof(Bgra16Pixel)) != 0)
            return false;
    return true;
}

X3EnlargeParams Settings(int grain, int deblur, int peaks, int twoTone, int smooth)
{
    return {sizeof(X3EnlargeParams), 0, grain, deblur, peaks, twoTone, smooth};
}

class EnlargeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BuildGammaTables();
        SeedRandom15(12345);
    }
    void TearDown() override { AlgorithmThread.Shutdown(); }
};

TEST_F(EnlargeTest, FlatImageClassifiesAsDirectionZeroAndNoPeaks)
{
    ScopedPixelBuffer flat;
    FillBgra16(flat, 9, 8, {5000, 6000, 7000, 65535});
    CX3Enlarge x3;
    ASSERT_TRUE(x3.ClassifyEdges(flat));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 9; ++x) {
            const uint16_t e = x3.ClassAt(y, x);
            EXPECT_EQ(EdgeDirection(e), 0);
            EXPECT_EQ(EdgePeak(e), 0);
            const bool cell = y >= 1 && y <= 5 && x >= 1 && x <= 6;
            EXPECT_EQ(EdgeDiagonal(e), cell ? 1 : 0) << x << "," << y;
            EXPECT_EQ(EdgeOrientation(e), 0);
        }
}

TEST_F(EnlargeTest, SingleBrightPixelIsAFullPeak)
{
    ScopedPixelBuffer image;
    FillBgra16(image, 7, 7, {10000, 10000, 10000, 65535});
    Bgra16Row(image, 3)[3] = {60000, 60000, 60000, 65535};
    CX3Enlarge x3;
    ASSERT_TRUE(x3.ClassifyEdges(image));
    EXPECT_EQ(EdgePeak(x3.ClassAt(3, 3)), 15);
    EXPECT_EQ(EdgeDirection(x3.ClassAt(3, 3)), 0);  // every direction costs the same
    EXPECT_EQ(EdgePeak(x3.ClassAt(0, 3)), 0);       // border rows are not classified
}

TEST_F(EnlargeTest, RisingDiagonalEdgeGivesDirectionFour)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra16Buffer(image, 12, 12));
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            const uint16_t v = x + y < 11 ? 8000 : 50000;  // dark above the rising diagonal
            Bgra16Row(image, y)[x] = {v, v, v, 65535};
        }
    CX3Enlarge x3;
    ASSERT_TRUE(x3.ClassifyEdges(image));
    int rising = 0, beside = 0;
    for (int y = 2; y <= 9; ++y)
        for (int x = 2; x <= 9; ++x)
            if (x + y == 10 || x + y == 11) {
                ++beside;
                rising += EdgeDirection(x3.ClassAt(y, x)) == 4;
            }
    EXPECT_GE(rising * 4, beside * 3) << rising << " of " << beside;
}

TEST_F(EnlargeTest, TriplingTable)
{
    ScopedPixelBuffer plane, tripled;
    ASSERT_TRUE(AllocPlane16Buffer(plane, 3, 3));
    const uint16_t values[9] = {900, 1800, 2700, 3600, 4500, 5400, 6300, 7200, 8100};
    std::memcpy(plane->data, values, sizeof(values));
    ASSERT_TRUE(AllocPlane16Buffer(tripled, 9, 9));
    TriplePlane(plane, tripled);
    auto t = [&](int y, int x) { return planeops::Plane16Row(tripled, y)[x]; };
    // Centre pixel v 4500 with U 1800, D 7200, L 3600, R 5400 and corners 900, 2700, 6300, 8100.
    EXPECT_EQ(t(4, 4), 4500);
    EXPECT_EQ(t(3, 4), (1800 + 2 * 4500) / 3);
    EXPECT_EQ(t(4, 5), (5400 + 2 * 4500) / 3);
    EXPECT_EQ(t(3, 3), (900 + 2 * 3600 + 4 * 4500 + 2 * 1800) / 9);
    EXPECT_EQ(t(5, 5), (8100 + 2 * 5400 + 4 * 4500 + 2 * 7200) / 9);
    // A border pixel fills its whole block.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(t(y, x), 900);
}

TEST_F(EnlargeTest, GainAndRatioRules)
{
    EXPECT_FLOAT_EQ(EdgeGain(0.5f, 0.5f, 100, 100, 0, 0), 0.667f * 0.5f / 1.0f);
    const int flat[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_FLOAT_EQ(PeakRatio(flat, flat), 0.01f);
    const int source[9] = {0, 0, 0, 0, 900, 0, 0, 0, 0};  // a peak: mean 100
    EXPECT_FLOAT_EQ(PeakRatio(source, source), 0.01f);   // (hi - b) / e = 0 -> 0.01
    EXPECT_EQ(TwoToneWeight(0), 0);
    EXPECT_EQ(TwoToneWeight(128), static_cast<int>(std::pow(0.5, 1.5) * 200));
    EXPECT_EQ(TwoToneWeight(256), TwoToneWeight(255));  // a map value of 0 stays inside the table
}

TEST_F(EnlargeTest, FlatImagesStayFlatThroughThreeTimes)
{
    ScopedPixelBuffer flat;
    FillBgra16(flat, 12, 10, {11111, 22222, 33333, 44444});
    const X3EnlargeParams settings[] = {Settings(0, 0, 0, 0, 0), Settings(0, 0, 0, 0, 1), Settings(0, 0, 1, 1, 0)};
    for (const X3EnlargeParams& p : settings) {
        CX3Enlarge x3;
        x3.block = p;
        ScopedPixelBuffer out;
        ASSERT_TRUE(x3.Enlarge(flat, out));
        ASSERT_EQ(out->width, 36);
        ASSERT_EQ(out->height, 30);
        EXPECT_TRUE(Uniform(out));
        EXPECT_EQ(0, std::memcmp(&Bgra16Pixels(out)[0], &Bgra16Pixels(flat)[0], sizeof(Bgra16Pixel)));
    }
    // Deblurring clamps to 8-bit limits of the YCC values: still flat, a little lower.
    CX3Enlarge x3;
    x3.block = Settings(0, 100, 1, 1, 0);
    ScopedPixelBuffer out;
    ASSERT_TRUE(x3.Enlarge(flat, out));
    EXPECT_TRUE(Uniform(out));
    EXPECT_NEAR(Bgra16Pixels(out)[0].g, 22222, 600);
}

TEST_F(EnlargeTest, TinySourcesAreTripledWithBorderReplication)
{
    for (int side : {1, 2}) {
        ScopedPixelBuffer src, out;
        ASSERT_TRUE(MakePatternBgra16(src, side, side));
        CX3Enlarge x3;
        x3.block = Settings(0, 0, 1, 1, 0);
        ASSERT_TRUE(x3.Enlarge(src, out));
        ASSERT_EQ(out->width, 3 * side);
        for (int y = 0; y < 3 * side; ++y)
            for (int x = 0; x < 3 * side; ++x)
                EXPECT_EQ(0, std::memcmp(&Bgra16Row(out, y)[x], &Bgra16Row(src, y / 3)[x / 3], sizeof(Bgra16Pixel)));
    }
}

TEST_F(EnlargeTest, RebuiltBlocksStayWithinTheirNeighbourhood)
{
    ScopedPixelBuffer src, channel, tripled;
    ASSERT_TRUE(MakePatternBgra16(src, 16, 14, 3));
    CX3Enlarge x3;
    ASSERT_TRUE(x3.ClassifyEdges(src));
    ASSERT_TRUE(ExtractChannel16(channel, src, 1));
    ScopedPixelBuffer original;
    ASSERT_TRUE(ExtractChannel16(original, src, 1));
    ASSERT_TRUE(AllocPlane16Buffer(tripled, 48, 42));
    TriplePlane(channel, tripled);
    ASSERT_TRUE(x3.InterpolateEdges(channel, tripled));
    for (int y = 2; y <= 14 - 3; ++y)
        for (int x = 2; x <= 16 - 3; ++x) {
            int lo = 65535, hi = 0;
            for (int i = -1; i <= 1; ++i)
                for (int j = -1; j <= 1; ++j) {
                    lo = std::min<int>(lo, planeops::Plane16Row(original, y + i)[x + j]);
                    hi = std::max<int>(hi, planeops::Plane16Row(original, y + i)[x + j]);
                }
            // Junction pixels are re-interpolated afterwards; the block centre never is.
            const int centre = planeops::Plane16Row(tripled, 3 * y + 1)[3 * x + 1];
            EXPECT_GE(centre, lo);
            EXPECT_LE(centre, hi);
        }
}

// Rows handed out one by one are those of the whole enlargement, in order and only in the asked
// range; finishing passes (which need the whole image) and bad ranges are refused.
TEST_F(EnlargeTest, RowsHandedOutMatchTheWholeEnlargement)
{
    ScopedPixelBuffer src, whole;
    ASSERT_TRUE(MakePatternBgra16(src, 23, 17, 7));
    CX3Enlarge x3;
    x3.block = Settings(0, 0, 0, 0, 0);
    ASSERT_TRUE(x3.Enlarge(src, whole));
    class Collect final : public X3RowSink {
    public:
        explicit Collect(int w3) : row(static_cast<size_t>(w3)) {}
        Bgra16Pixel* Row(int y) override
        {
            asked.push_back(y);
            return row.data();
        }
        void Done(int y) override
        {
            done.push_back(y);
            rows.insert(rows.end(), row.begin(), row.end());
        }
        std::vector<Bgra16Pixel> row, rows;
        std::vector<int> asked, done;
    };
    const int h3 = whole->height;
    // First rows at every place in a block, and far enough down that rows above them go unbuilt.
    for (auto [first, end] : {std::pair{0, h3}, std::pair{9, 40}, std::pair{4, 5}, std::pair{28, 30}, std::pair{32, 36},
                              std::pair{h3 - 2, h3}}) {
        SCOPED_TRACE(testing::Message() << "rows " << first << " .. " << end);
        Collect sink(whole->width);
        ASSERT_TRUE(x3.EnlargeRows(src, first, end, sink));
        std::vector<int> expected;
        for (int y = first; y < end; ++y)
            expected.push_back(y);
        EXPECT_EQ(expected, sink.asked);
        EXPECT_EQ(expected, sink.done);
        ASSERT_EQ(sink.rows.size(), static_cast<size_t>(end - first) * whole->width);
        EXPECT_EQ(0, std::memcmp(sink.rows.data(), Bgra16Row(whole, first), sink.rows.size() * sizeof(Bgra16Pixel)));
    }
    Collect sink(whole->width);
    EXPECT_FALSE(x3.EnlargeRows(src, 5, 5, sink));
    EXPECT_FALSE(x3.EnlargeRows(src, 0, h3 + 1, sink));
    x3.block = Settings(0, 0, 0, 0, 1);
    EXPECT_FALSE(x3.EnlargeRows(src, 0, h3, sink));
    EXPECT_TRUE(sink.asked.empty());
}

TEST_F(EnlargeTest, AlphaIsTripledOnly)
{
    ScopedPixelBuffer src, out, alpha, tripledAlpha;
    ASSERT_TRUE(MakePatternBgra16(src, 10, 9));
    for (int y = 0; y < 9; ++y)
        Bgra16Row(src, y)[5].a = 0;
    CX3Enlarge x3;
    x3.block = Settings(0, 0, 1, 1, 1);
    ASSERT_TRUE(x3.Enlarge(src, out));
    ASSERT_TRUE(ExtractChannel16(alpha, src, 3));
    ASSERT_TRUE(AllocPlane16Buffer(tripledAlpha, 30, 27));
    TriplePlane(alpha, tripledAlpha);
    for (int y = 0; y < 27; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ(Bgra16Row(out, y)[x].a, planeops::Plane16Row(tripledAlpha, y)[x]) << x << "," << y;
}

TEST_F(EnlargeTest, GrainStaysWithinItsMagnitude)
{
    CX3Enlarge x3;
    x3.block.grain = 40;
    x3.width3 = 60;
    x3.height3 = 60;
    ScopedPixelBuffer plane;
    ASSERT_TRUE(x3.MakeGrainPlane(plane));
    int largest = 0;
    bool above = false, below = false;
    for (int i = 0; i < 3600; ++i) {
        const int d = reinterpret_cast<uint16_t*>(plane->data)[i] - 32768;
        largest = std::max(largest, std::abs(d));
        above |= d > 0;
        below |= d < 0;
    }
    EXPECT_LE(largest, 31 * 40 * 10 / 30);  // 413
    EXPECT_GE(largest, 13);                  // magnitude 1 already gives 13
    EXPECT_TRUE(above && below);
}

// The grain pass adds the grain plane's values, drawn in the same order, to luma (with the colour
// conversions' rounding and clamping) and leaves the thread's generator where drawing that plane
// leaves it. Widths that are no whole number of the draw lanes, and pixels at the extremes.
TEST_F(EnlargeTest, GrainAddsTheDrawnPlaneToLumaAndConsumesItsDraws)
{
    for (int w3 : {1, 13, 40}) {
        CX3Enlarge x3;
        x3.block.grain = 100;
        x3.width3 = w3;
        x3.height3 = 7;
        ScopedPixelBuffer image, expected, plane;
        ASSERT_TRUE(MakePatternBgra16(image, w3, 7, static_cast<uint32_t>(w3)));
        const Bgra16Pixel extremes[] = {{0, 0, 0, 1}, {65535, 65535, 65535, 2}, {65535, 0, 0, 3}, {0, 0, 65535, 4},
                                        {0, 65535, 0, 5}, {65535, 65535, 0, 6}};
        for (size_t i = 0; i < std::size(extremes); ++i)
            Bgra16Pixels(image)[(5 * i) % static_cast<size_t>(image->pixelCount)] = extremes[i];
        ASSERT_TRUE(CopyBgra16Buffer(expected, image));
        SeedRandom15(4321);
        ASSERT_TRUE(x3.MakeGrainPlane(plane));
        const int next = Random15();
        RgbToYcc16(expected);
        for (int i = 0; i < expected->pixelCount; ++i) {
            Bgra16Pixel& p = Bgra16Pixels(expected)[i];
            p.r = planeops::Clamp16(p.r + reinterpret_cast<const uint16_t*>(plane->data)[i] - 32768);
        }
        YccToRgb16(expected);

        SeedRandom15(4321);
        ASSERT_TRUE(x3.AddGrain(image, image));
        EXPECT_EQ(Random15(), next) << w3;
        for (int i = 0; i < image->pixelCount; ++i)
            ASSERT_EQ(std::memcmp(&Bgra16Pixels(image)[i], &Bgra16Pixels(expected)[i], sizeof(Bgra16Pixel)), 0)
                << w3 << " pixel " << i;
    }
}

TEST_F(EnlargeTest, TwoTimesGivesExactlyTwiceTheSize)
{
    struct Case {
        int w, h;
    } cases[] = {{100, 100}, {7, 3}, {1, 1}, {5, 131}};
    for (const Case& c : cases) {
        ScopedPixelBuffer src, dst;
        ASSERT_TRUE(MakePatternBgra16(src, c.w, c.h));
        C2XEnlarge x2;
        x2.source = src;
        x2.destination = dst;
        ASSERT_EQ(x2.Run(), 1) << c.w << "x" << c.h;
        EXPECT_EQ(dst->width, 2 * c.w);
        EXPECT_EQ(dst->height, 2 * c.h);
    }
}

// The two-times enlargement adds film grain, so a flat image stays flat only up to the grain.
TEST_F(EnlargeTest, FlatImageThroughTwoTimesVariesOnlyByGrain)
{
    ScopedPixelBuffer flat, dst;
    FillBgra16(flat, 40, 140, {30000, 30000, 30000, 65535});
    C2XEnlarge x2;
    x2.source = flat;
    x2.destination = dst;
    ASSERT_EQ(x2.Run(), 1);
    int64_t sum = 0;
    for (int i = 0; i < dst->pixelCount; ++i) {
        const Bgra16Pixel& p = Bgra16Pixels(dst)[i];
        ASSERT_NEAR(p.g, 30000, 900) << i;
        ASSERT_EQ(p.a, 65535);
        sum += p.g;
    }
    EXPECT_NEAR(static_cast<double>(sum) / dst->pixelCount, 30000, 300);
}

TEST_F(EnlargeTest, TwoTimesIsTheSameWithOneOrFourWorkers)
{
    ScopedPixelBuffer src, one, four;
    ASSERT_TRUE(MakePatternBgra16(src, 24, 300));  // three tiles
    SeedRandom15(99);
    C2XEnlarge a;
    a.source = src;
    a.destination = one;
    ASSERT_EQ(a.Run(), 1);
    EXPECT_EQ(a.tilesDone.load(), 3);
    AlgorithmThread.Start(4);
    SeedRandom15(99);
    C2XEnlarge b;
    b.source = src;
    b.destination = four;
    ASSERT_EQ(b.Run(), 1);
    ASSERT_EQ(one->byteCount, four->byteCount);
    EXPECT_EQ(0, std::memcmp(one->data, four->data, static_cast<size_t>(one->byteCount)));
}

// Tiles in flight share the deblur's planes: with fewer sets than tiles, deblurs wait for one
// and every tile still gets the same bytes (the last, shorter strip takes the front of a set's
// memory).
TEST_F(EnlargeTest, TwoTimesIsTheSameWhenTilesShareTheDeblurPlanes)
{
    ScopedPixelBuffer src, one;
    ASSERT_TRUE(MakePatternBgra16(src, 16, 1400));  // twelve tiles, the last one shorter
    ASSERT_GE(C2XEnlarge::TileWorkersFor(16, 1400, kX2TileRows + 2 * kX2TileMargin), 4);
    SeedRandom15(7);
    C2XEnlarge reference;
    reference.source = src;
    reference.destination = one;
    ASSERT_EQ(reference.Run(), 1);
    EXPECT_EQ(reference.tilesDone.load(), 12);
    EXPECT_EQ(reference.DeblurSetsMade(), 1);
    AlgorithmThread.Start(4);
    for (int sets : {1, 2, 0}) {
        ScopedPixelBuffer shared;
        SeedRandom15(7);
        C2XEnlarge x2;
        x2.source = src;
        x2.destination = shared;
        x2.deblurSets = sets;
        ASSERT_EQ(x2.Run(), 1) << sets;
        EXPECT_EQ(x2.tilesDone.load(), 12);
        EXPECT_LE(x2.DeblurSetsMade(), sets > 0 ? sets : C2XEnlarge::DeblurSetsFor(4)) << sets;
        ASSERT_EQ(one->byteCount, shared->byteCount);
        EXPECT_EQ(0, std::memcmp(one->data, shared->data, static_cast<size_t>(one->byteCount))) << sets;
    }
}

// Noise with flat patches: peaks, two-tone blocks and edges everywhere, so every pass changes rows
// near the edges of the bands the workers share.
void MakeNoisyBgra16(PixelBuffer* image, int w, int h, uint32_t seed)
{
    ASSERT_TRUE(AllocBgra16Buffer(image, w, h));
    Random15Generator random(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool flat = (x / 7 + y / 9) % 3 == 0;
            const auto value = [&] { return static_cast<uint16_t>(flat ? 20000 : random.Next() * 2); };
            Bgra16Row(image, y)[x] = {value(), value(), value(), 65535};
        }
}

struct TwoRunsCase {
    int w, h, workers;
};

// Enlarges a noisy c.w x c.h picture twice on c.workers workers, the grain seeded alike, with a
// switch of the run off and then on: the two results must be the same bytes. Gives what `measure`
// says of the run with the switch on (whether the switched path was taken at all); with it off,
// that must be 0.
template <typename Switch, typename Measure>
int64_t ExpectTheSameBytesEitherWay(const TwoRunsCase& c, uint32_t pictureSeed, uint32_t grainSeed, Switch turn,
                                    Measure measure, const char* what)
{
    ScopedPixelBuffer src, off, on;
    MakeNoisyBgra16(src, c.w, c.h, pictureSeed);
    AlgorithmThread.Start(c.workers);
    PixelBuffer* outputs[] = {off, on};
    int64_t measured = 0;
    for (int run = 0; run < 2; ++run) {
        SeedRandom15(grainSeed);
        C2XEnlarge x2;
        x2.source = src;
        x2.destination = outputs[run];
        turn(x2, run != 0);
        EXPECT_EQ(x2.Run(), 1) << c.w << "x" << c.h;
        measured = measure(x2);
        if (run == 0) {
            EXPECT_EQ(measured, 0) << c.w << "x" << c.h << " with the switch off";
        }
    }
    if (off->byteCount != on->byteCount || !off->data || !on->data) {
        ADD_FAILURE() << c.w << "x" << c.h << ": the two runs gave different sizes";
        return measured;
    }
    EXPECT_EQ(0, std::memcmp(off->data, on->data, static_cast<size_t>(off->byteCount)))
        << c.w << "x" << c.h << " on " << c.workers << " workers, " << measured << " " << what;
    return measured;
}

void TwoTimesOnThisThreadAlone(const PixelBuffer* src, PixelBuffer* out)
{
    AlgorithmThread.Shutdown();
    SeedRandom15(31);
    C2XEnlarge x2;
    x2.source = const_cast<PixelBuffer*>(src);
    x2.destination = out;
    EXPECT_EQ(x2.Run(), 1);
}

// The workers share each tile's passes in bands of rows (with the rows each band reads from its
// neighbours kept as they were): the bytes must not depend on how many bands there are, for a
// single tile, many tiles, a short last tile and strips too short to be split.
TEST_F(EnlargeTest, TwoTimesInBandsMatchesOneThread)
{
    struct Case {
        int w, h, workers;
    } cases[] = {{40, 700, 8}, {36, 100, 3}, {21, 139, 2}, {9, 30, 5}};
    for (const Case& c : cases) {
        ScopedPixelBuffer src, alone, shared;
        MakeNoisyBgra16(src, c.w, c.h, static_cast<uint32_t>(c.w * 1000 + c.h));
        TwoTimesOnThisThreadAlone(src, alone);
        AlgorithmThread.Start(c.workers);
        SeedRandom15(31);
        C2XEnlarge x2;
        x2.source = src;
        x2.destination = shared;
        ASSERT_EQ(x2.Run(), 1) << c.w << "x" << c.h;
        ASSERT_EQ(alone->byteCount, shared->byteCount);
        EXPECT_EQ(0, std::memcmp(alone->data, shared->data, static_cast<size_t>(alone->byteCount)))
            << c.w << "x" << c.h << " on " << c.workers << " workers";
    }
}

// Blocks the last tiles give back take the place of result pages no tile has written yet: a page
// taken too low (over rows a reduction has written, or is writing) or a row left unwritten shows as
// bytes that differ from a run that takes none. The tiles must be wide enough for whole huge pages.
TEST_F(EnlargeTest, TwoTimesTakingBackItsBlocksGivesTheSameBytes)
{
    for (const TwoRunsCase& c : {TwoRunsCase{700, 740, 3}, TwoRunsCase{800, 700, 1}}) {
        const int64_t taken = ExpectTheSameBytesEitherWay(
            c, static_cast<uint32_t>(c.w + c.h), 31, [](C2XEnlarge& x2, bool on) { x2.recycleBlocks = on; },
            [](const C2XEnlarge& x2) { return x2.BytesRecycled(); }, "bytes taken back");
        EXPECT_GT(taken, 0) << c.w << "x" << c.h << ": no block was taken back, the case checks nothing";
    }
}

// Where the budget holds one lane, a tile past its deblur hands its working set and its planes to
// the next tile, which starts beside it: a strip or a set mixed up between the two, or the tile's
// rows reduced from the wrong strip, shows as bytes that differ from a run where the tiles go one
// after another.
TEST_F(EnlargeTest, TwoTimesStartingTheNextTileBesideTheLastGivesTheSameBytes)
{
    for (const TwoRunsCase& c : {TwoRunsCase{700, 740, 3}, TwoRunsCase{600, 1100, 1}, TwoRunsCase{64, 900, 4}}) {
        const int64_t started = ExpectTheSameBytesEitherWay(
            c, static_cast<uint32_t>(3 * c.w + c.h), 5, [](C2XEnlarge& x2, bool on) { x2.startBesideFinishing = on; },
            [](const C2XEnlarge& x2) { return static_cast<int64_t>(x2.TilesStartedBesideFinishing()); },
            "tiles started beside");
        EXPECT_GT(started, 0) << c.w << "x" << c.h << ": no tile started beside another, the case checks nothing";
    }
}

// While one tile deblurs alone, idle threads make and fault in the memory the next tile takes: the
// tripling memory it gave back, the last strip's. A block made at the wrong size, or taken by the
// wrong tile, shows as bytes that differ from a run that makes its memory as it goes.
TEST_F(EnlargeTest, TwoTimesWarmingTheNextTilesMemoryGivesTheSameBytes)
{
    for (const TwoRunsCase& c : {TwoRunsCase{700, 740, 3}, TwoRunsCase{600, 1100, 2}}) {
        const int64_t warmed = ExpectTheSameBytesEitherWay(
            c, static_cast<uint32_t>(5 * c.w + c.h), 9, [](C2XEnlarge& x2, bool on) { x2.warmNextTile = on; },
            [](const C2XEnlarge& x2) { return x2.BytesWarmed(); }, "bytes warmed");
        EXPECT_GT(warmed, 0) << c.w << "x" << c.h << ": nothing was warmed, the case checks nothing";
    }
}

// Records what the run says of its result: the rows it calls final are hashed when it says so, and
// must be the result's rows at the end (a row reported before its tile wrote it, or written again
// after, differs). Its idle calls read final rows, as the undo step's packing does.
class RowsRecorder final : public ResultRowsObserver {
public:
    void ResultStarted(const PixelBuffer* result) override { result_ = *result; }
    void RowsFinal(int rows) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        reports.push_back(rows);
        const int from = hashes.empty() ? 0 : static_cast<int>(hashes.size());
        for (int y = from; y < rows; ++y)
            hashes.push_back(RowHash(&result_, y));
        final_.store(rows);
    }
    bool IdleWork() override
    {
        const int rows = final_.load();
        if (rows > 0)
            (void)RowHash(&result_, rows - 1);
        ++idle;
        return false;
    }
    static uint64_t RowHash(const PixelBuffer* image, int y)
    {
        uint64_t hash = 1469598103934665603ull;
        const uint8_t* row = reinterpret_cast<const uint8_t*>(Bgra16Row(image, y));
        for (size_t i = 0; i < static_cast<size_t>(image->width) * sizeof(Bgra16Pixel); ++i)
            hash = (hash ^ row[i]) * 1099511628211ull;
        return hash;
    }
    std::vector<int> reports;
    std::vector<uint64_t> hashes;
    std::atomic<int> idle{0};
    PixelBuffer result_{};

private:
    std::mutex lock_;
    std::atomic<int> final_{0};
};

TEST_F(EnlargeTest, TwoTimesReportsRowsFinalOnlyOnceNoTileWritesThem)
{
    for (const TwoRunsCase& c : {TwoRunsCase{700, 740, 3}, TwoRunsCase{64, 900, 4}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        ScopedPixelBuffer src, plain, observed;
        MakeNoisyBgra16(src, c.w, c.h, static_cast<uint32_t>(c.w * 7 + c.h));
        AlgorithmThread.Start(c.workers);
        RowsRecorder recorder;
        for (PixelBuffer* out : {plain.get(), observed.get()}) {
            SeedRandom15(9);
            C2XEnlarge x2;
            x2.source = src;
            x2.destination = out;
            x2.rowsObserver = out == observed.get() ? &recorder : nullptr;
            ASSERT_EQ(x2.Run(), 1);
        }
        AlgorithmThread.Shutdown();
        ASSERT_EQ(plain->byteCount, observed->byteCount);
        EXPECT_EQ(0, std::memcmp(plain->data, observed->data, static_cast<size_t>(plain->byteCount)));
        EXPECT_EQ(recorder.result_.data, observed->data);
        ASSERT_FALSE(recorder.reports.empty());
        EXPECT_TRUE(std::is_sorted(recorder.reports.begin(), recorder.reports.end()));
        EXPECT_EQ(recorder.reports.back(), 2 * c.h);
        ASSERT_EQ(recorder.hashes.size(), static_cast<size_t>(2 * c.h));
        for (int y = 0; y < 2 * c.h; ++y)
            ASSERT_EQ(recorder.hashes[static_cast<size_t>(y)], RowsRecorder::RowHash(observed, y))
                << "row " << y << " changed after it was reported final";
    }
}

// Every worker is held by another photo's tiles: the run finishes on its own thread, to the same bytes.
TEST_F(EnlargeTest, TwoTimesFinishesAloneWhileEveryWorkerIsBusy)
{
    class Held : public CAlgorithm {
    public:
        int Run() override
        {
            MakeTiles(0, 10);
            RunTiles(this);
            return success.load();
        }
        int ProcessTile(AlgorithmTile*) override
        {
            {
                std::lock_guard<std::mutex> guard(lock_);
                threads.insert(std::this_thread::get_id());
            }
            return test_support::WaitUntil([this] { return released.load(); }, 20000) ? 1 : 0;
        }
        size_t Threads()
        {
            std::lock_guard<std::mutex> guard(lock_);
            return threads.size();
        }
        std::atomic<bool> released{false};

    private:
        std::mutex lock_;
        std::set<std::thread::id> threads;
    };
    ScopedPixelBuffer src, alone, heldSource, heldDestination, shared;
    MakeNoisyBgra16(src, 30, 300, 5);
    TwoTimesOnThisThreadAlone(src, alone);
    AlgorithmThread.Start(2);
    ASSERT_TRUE(MakePatternBgra16(heldSource, 4, 60));
    Held held;
    held.source = heldSource;
    held.destination = heldDestination;
    std::thread other([&] { held.Run(); });
    // Both workers and the other thread each hold a tile.
    ASSERT_TRUE(test_support::WaitUntil([&] { return held.Threads() >= 3; }, 20000));
    SeedRandom15(31);
    C2XEnlarge x2;
    x2.source = src;
    x2.destination = shared;
    const int result = x2.Run();
    held.released = true;
    other.join();
    ASSERT_EQ(result, 1);
    EXPECT_EQ(x2.tilesDone.load(), 3);
    ASSERT_EQ(alone->byteCount, shared->byteCount);
    EXPECT_EQ(0, std::memcmp(alone->data, shared->data, static_cast<size_t>(alone->byteCount)));
}

// Asks for a cancel as soon as the run reports its first rows final, from the worker that
// finished them: the request comes while other tiles are in flight, whatever the machine's load.
class CancelAtFirstRows final : public ResultRowsObserver {
public:
    void ResultStarted(const PixelBuffer*) override {}
    void RowsFinal(int) override { AlgorithmThread.Cancel(); }
    bool IdleWork() override { return false; }
};

// A cancel request while tiles are in flight and threads with no task of their own make the
// result's pages ready: every thread stops, and the run is no success.
TEST_F(EnlargeTest, TwoTimesStopsWhenCancelledMidRun)
{
    ScopedPixelBuffer src, dst;
    MakeNoisyBgra16(src, 24, 2000, 3);  // sixteen tiles
    AlgorithmThread.Start(4);
    AlgorithmThread.running = 1;  // as while the algorithm thread runs a command
    CancelAtFirstRows canceller;
    C2XEnlarge x2;
    x2.source = src;
    x2.destination = dst;
    x2.rowsObserver = &canceller;
    int result = -1;
    std::thread run([&] { result = x2.Run(); });
    run.join();
    AlgorithmThread.running = 0;
    AlgorithmThread.cancel = 0;
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(x2.cancelled.load());
    EXPECT_GE(x2.tilesDone.load(), 1);
    EXPECT_LT(x2.tilesDone.load(), 16);
}

// A block the pixel allocator keeps for a buffer of another size (a spare of the photo's size, made
// off the thread after the opening step) would sit beside the result at its peak: the run gives it
// back while the result fills.
TEST_F(EnlargeTest, TwoTimesGivesBackBlocksKeptForOtherSizes)
{
    ReleaseRecycledPixelBlocks();
    {
        ScopedPixelBuffer photoSized;
        ASSERT_TRUE(AllocBgra16Buffer(photoSized, 2048, 1024));
    }
    ASSERT_GT(RecycledPixelBytes(), 0);
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 24, 300));
    C2XEnlarge x2;
    x2.source = src;
    x2.destination = dst;
    ASSERT_EQ(x2.Run(), 1);
    EXPECT_EQ(RecycledPixelBytes(), 0);
}

TEST_F(EnlargeTest, TwoTimesRefusesSidesPastTheLimit)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 40000, 1));
    C2XEnlarge x2;
    x2.source = src;
    x2.destination = dst;
    EXPECT_EQ(x2.Run(), 0);
}

// The working blocks of the enlargement: blocks of a huge page and more start on one, so that their
// first touch faults in huge pages from their first byte; every byte asked for is there and reads
// as zero, a smaller request keeps the block and what it holds, and blocks made side by side do not
// overlap.
TEST(EnlargeWorkingBlocks, StartOnAHugePageAndHoldWhatTheyAskFor)
{
    constexpr size_t kHuge = size_t{2} << 20;
    const size_t sizes[] = {64, 4096, 100000, kHuge - 4096, kHuge, kHuge + 1, 6000 * 127 * 8, 9 * 6000 * 127 * 8 + 123};
    std::vector<SystemBlock> blocks(std::size(sizes));
    for (size_t i = 0; i < std::size(sizes); ++i) {
        const size_t bytes = sizes[i];
        SCOPED_TRACE(bytes);
        SystemBlock& block = blocks[i];
        ASSERT_TRUE(block.Reserve(bytes));
        ASSERT_NE(block.bytes(), nullptr);
        EXPECT_GE(block.size(), bytes);
        if (bytes >= kHuge) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block.bytes()) % kHuge, 0u);
        }
        EXPECT_EQ(block.bytes()[0], 0);
        EXPECT_EQ(block.bytes()[bytes - 1], 0);
        block.bytes()[0] = static_cast<uint8_t>(i + 1);
        block.bytes()[bytes - 1] = static_cast<uint8_t>(i + 101);
        uint8_t* const at = block.bytes();
        ASSERT_TRUE(block.Reserve(bytes / 2));
        EXPECT_EQ(block.bytes(), at);
    }
    for (size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        EXPECT_EQ(blocks[i].bytes()[0], static_cast<uint8_t>(i + 1));
        EXPECT_EQ(blocks[i].bytes()[sizes[i] - 1], static_cast<uint8_t>(i + 101));
        for (size_t j = 0; j < i; ++j) {
            const bool apart = blocks[i].bytes() + sizes[i] <= blocks[j].bytes() ||
                               blocks[j].bytes() + sizes[j] <= blocks[i].bytes();
            EXPECT_TRUE(apart) << sizes[j];
        }
    }
    blocks[0].Release();
    EXPECT_EQ(blocks[0].bytes(), nullptr);
    EXPECT_EQ(blocks[0].size(), 0u);
}

}  // namespace
}  // namespace enlarge_test
