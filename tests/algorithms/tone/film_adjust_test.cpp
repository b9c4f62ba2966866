// Film adjustment: tables, sharpening against a slow reference, grain range and randomness.
#include "algorithms/tone/film_adjust.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "algorithms/tone/tone_lut.h"
#include "core/colour.h"
#include "core/random15.h"
#include "support/fake_engine_host.h"
#include "support/image_fixtures.h"
#include "tone_test_util.h"

namespace film_adjust_test {
namespace {

class FilmTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildGammaTables(); }
};

FilmAdjustParams Film(int exposure, int dynamicRange, int temperature, int boost, int grain, int sharpness)
{
    return {28, {}, exposure, dynamicRange, temperature, boost, grain, sharpness};
}

int RunFilm(FilmAdjustParams p, const PixelBuffer* src, PixelBuffer* dst)
{
    CAFilmAdjust film;
    film.source = const_cast<PixelBuffer*>(src);
    film.destination = dst;
    film.params = &p;
    return film.Run();
}

TEST_F(FilmTest, AllZeroIsExactCopyWithProgress100)
{
    FakeEngineHost host;
    AlgorithmNotifySprite = FakeSprite();
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 20, 12));
    ASSERT_EQ(RunFilm(Film(0, 0, 0, 0, 0, 0), src, dst), 1);
    AlgorithmNotifySprite = nullptr;
    EXPECT_TRUE(SamePixels(src, dst));
    const auto messages = host.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().wParam, 100);
}

TEST_F(FilmTest, OutOfRangeBlocksAreRefused)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 4, 4));
    const FilmAdjustParams bad[] = {Film(21, 0, 0, 0, 0, 0), Film(-21, 0, 0, 0, 0, 0), Film(0, 31, 0, 0, 0, 0), Film(0, -71, 0, 0, 0, 0),
                                    Film(0, 0, 1501, 0, 0, 0), Film(0, 0, 0, -51, 0, 0), Film(0, 0, 0, 0, -1, 0),
                                    Film(0, 0, 0, 0, 101, 0), Film(0, 0, 0, 0, 0, 51)};
    for (const FilmAdjustParams& p : bad) {
        EXPECT_EQ(RunFilm(p, src, dst), 0);
        EXPECT_EQ(dst->data, nullptr);
    }
}

TEST_F(FilmTest, ExposureAndTemperatureTables)
{
    CAFilmAdjust film;
    film.block = Film(10, 0, 0, 0, 0, 0);
    ASSERT_TRUE(film.BuildLuts());
    for (int v : {0, 1, 1000, 10000, 15535})
        EXPECT_EQ(film.Lut(CAFilmAdjust::kGreen)[v], static_cast<int>(v * 2.69 + 0.5)) << v;
    EXPECT_EQ(film.Lut(CAFilmAdjust::kRed)[65535], 65535);
    EXPECT_GT(film.Lut(CAFilmAdjust::kBlue)[20000], film.Lut(CAFilmAdjust::kBlue)[19999]);
    EXPECT_EQ(film.Lut(CAFilmAdjust::kCb)[1234], 1234);

    film.block = Film(0, 0, -1500, 0, 0, 0);
    ASSERT_TRUE(film.BuildLuts());
    EXPECT_EQ(film.Lut(CAFilmAdjust::kRed)[10000], 13750);
    EXPECT_EQ(film.Lut(CAFilmAdjust::kBlue)[10000], static_cast<int>(10000 * (1000.0 / 1375) + 0.5));
    EXPECT_EQ(film.Lut(CAFilmAdjust::kGreen)[10000], 10000);
    EXPECT_EQ(film.Lut(CAFilmAdjust::kRed)[65535], 65535);

    film.block = Film(0, 0, 1500, 0, 0, 0);
    ASSERT_TRUE(film.BuildLuts());
    EXPECT_EQ(film.Lut(CAFilmAdjust::kBlue)[10000], 13750);
    EXPECT_EQ(film.Lut(CAFilmAdjust::kRed)[10000], 7273);
}

TEST_F(FilmTest, DynamicRangeTables)
{
    CAFilmAdjust film;
    film.block = Film(0, 30, 0, 0, 0, 0);  // x = -0.2, compressing with knee 20000
    ASSERT_TRUE(film.BuildLuts());
    const double f = std::pow(2.69, -0.2);
    EXPECT_EQ(film.Lut(CAFilmAdjust::kRed)[32768 + 4000], 32768 + static_cast<int>(4000 * f + 0.5));
    film.block = Film(0, -60, 0, 0, 0, 0);  // x = 0.4 halved to 0.2, knee 5000
    ASSERT_TRUE(film.BuildLuts());
    EXPECT_EQ(film.Lut(CAFilmAdjust::kRed)[32768 - 4000], 32768 - static_cast<int>(4000 * std::pow(2.69, 0.2) + 0.5));
}

TEST_F(FilmTest, FullNegativeBoostMakesGrey)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(AllocBgra16Buffer(src, 3, 1));
    Bgra16Pixels(src)[0] = Px(20000, 30000, 40000, 5);
    Bgra16Pixels(src)[1] = Px(40000, 30000, 20000, 6);
    Bgra16Pixels(src)[2] = Px(10000, 12000, 9000, 7);
    ASSERT_EQ(RunFilm(Film(0, 0, 0, -50, 0, 0), src, dst), 1);
    for (int i = 0; i < 3; ++i) {
        const Bgra16Pixel p = Bgra16Pixels(dst)[i];
        EXPECT_NEAR(p.r, p.g, 2) << i;
        EXPECT_NEAR(p.b, p.g, 2) << i;
        EXPECT_EQ(p.a, 5 + i);
    }
    // Positive boost pushes chroma out.
    ASSERT_EQ(RunFilm(Film(0, 0, 0, 50, 0, 0), src, dst), 1);
    EXPECT_GT(Bgra16Pixels(dst)[0].r - Bgra16Pixels(dst)[0].b, 20000);
}

// Slow reference: clamp-to-edge 5 x 5 weighted mean.
int SoftAt(const PixelBuffer* image, int x, int y, int channel)
{
    static const int k[5][5] = {{0, 0, 1, 0, 0}, {0, 1, 2, 1, 0}, {1, 2, 4, 2, 1}, {0, 1, 2, 1, 0}, {0, 0, 1, 0, 0}};
    int sum = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const int yy = std::clamp(y + dy, 0, image->height - 1), xx = std::clamp(x + dx, 0, image->width - 1);
            const Bgra16Pixel p = Bgra16Row(image, yy)[xx];
            sum += k[dy + 2][dx + 2] * (channel == 0 ? p.b : channel == 1 ? p.g : p.r);
        }
    return sum / 20;
}

TEST_F(FilmTest, SharpnessThirtyAddsTheDifferenceToTheMean)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 13, 9, 11));
    for (int i = 0; i < src->pixelCount; ++i) {  // keep away from the clamps
        Bgra16Pixel& p = Bgra16Pixels(src)[i];
        p.b = static_cast<uint16_t>(20000 + p.b / 4);
        p.g = static_cast<uint16_t>(20000 + p.g / 4);
        p.r = static_cast<uint16_t>(20000 + p.r / 4);
    }
    ASSERT_EQ(RunFilm(Film(0, 0, 0, 0, 0, 30), src, dst), 1);
    for (int y = 0; y < src->height; ++y)
        for (int x = 0; x < src->width; ++x) {
            const Bgra16Pixel in = Bgra16Row(src, y)[x], out = Bgra16Row(dst, y)[x];
            ASSERT_EQ(out.b, 2 * in.b - SoftAt(src, x, y, 0)) << x << "," << y;
            ASSERT_EQ(out.g, 2 * in.g - SoftAt(src, x, y, 1)) << x << "," << y;
            ASSERT_EQ(out.r, 2 * in.r - SoftAt(src, x, y, 2)) << x << "," << y;
            ASSERT_EQ(out.a, in.a);
        }
}

TEST_F(FilmTest, GrainNoiseRange)
{
    struct Case {
        int grain, low, high;
    } cases[] = {{1, 127, 129}, {50, 128 - 9, 128 + 9}, {100, 128 - 14, 128 + 14}};
    for (const Case& c : cases) {
        SeedRandom15(7);
        std::vector<uint8_t> plane(20000);
        CAFilmAdjust::FillGrainNoise(plane.data(), plane.size(), c.grain);
        const auto [lo, hi] = std::minmax_element(plane.begin(), plane.end());
        EXPECT_EQ(*lo, c.low) << c.grain;
        EXPECT_EQ(*hi, c.high) << c.grain;
        if (c.grain == 1) {
            EXPECT_EQ(std::set<uint8_t>(plane.begin(), plane.end()).size(), 3u);
        }
    }
}

TEST_F(FilmTest, GrainReachesEveryRowButNotTheOuterColumnsAndDiffersPerRun)
{
    ScopedPixelBuffer src, a, b;
    FillBgra16(src, 40, 30, Px(30000, 30000, 30000, 4321));
    ASSERT_EQ(RunFilm(Film(0, 0, 0, 0, 100, 0), src, a), 1);
    ASSERT_EQ(RunFilm(Film(0, 0, 0, 0, 100, 0), src, b), 1);
    EXPECT_FALSE(SamePixels(a, b));
    for (int y : {0, 29}) {
        int changed = 0;
        for (int x = 1; x < 39; ++x)
            changed += Bgra16Row(a, y)[x].g != 30000;
        EXPECT_GT(changed, 5) << "row " << y;
    }
    for (int y = 0; y < 30; ++y) {
        EXPECT_EQ(Bgra16Row(a, y)[0].g, 30000);
        EXPECT_EQ(Bgra16Row(a, y)[39].g, 30000);
    }
    EXPECT_TRUE(AlphaEqual(src, a));
    // Grain is grey: the three channels move together.
    const Bgra16Pixel p = Bgra16Row(a, 5)[5];
    EXPECT_EQ(p.b, p.g);
    EXPECT_EQ(p.r, p.g);
}

TEST_F(FilmTest, TiledBandsGetDifferentGrain)
{
    // Tiles start together on several workers: no two bands may repeat the same noise.
    ScopedPixelBuffer src, dst;
    FillBgra16(src, kTiledWidth, kTiledHeight, Px(30000, 30000, 30000));
    ASSERT_TRUE(AlgorithmThread.Start(3));
    const int ok = RunFilm(Film(0, 0, 0, 0, 60, 0), src, dst);
    AlgorithmThread.Shutdown();
    ASSERT_EQ(ok, 1);
    // Bands are 300 rows high; compare a row of each band with the same row of the next.
    const size_t rowBytes = kTiledWidth * sizeof(Bgra16Pixel);
    for (int y = 10; y + 300 < kTiledHeight; y += 300)
        EXPECT_NE(std::memcmp(Bgra16Row(dst, y), Bgra16Row(dst, y + 300), rowBytes), 0) << y;
}

TEST_F(FilmTest, SameResultWithAnyNumberOfWorkers)
{
    ScopedPixelBuffer src;
    ASSERT_TRUE(MakePatternBgra16(src, kTiledWidth, kTiledHeight, 6));
    ExpectSameResultWithWorkers([&](PixelBuffer* dst) { return RunFilm(Film(4, -20, 700, 25, 0, -30), src, dst); });
}

}  // namespace
}  // namespace film_adjust_test
