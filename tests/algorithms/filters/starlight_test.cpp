// Starlight: spot values, the thinning windows, stamping numbers, whole runs on night scenes
// (stars at the lamps and only there, tinted rays, rainbow rays) and refused blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "algorithms/filters/lens_blur.h"
#include "algorithms/filters/starlight.h"
#include "core/random15.h"
#include "photo_filter_test_util.h"

namespace starlight_test {
namespace {

uint8_t& SpotAt(PixelBuffer* plane, int x, int y)
{
    return plane->data[static_cast<size_t>(y) * plane->width + x];
}

// A plus-shaped star: a horizontal and a vertical bar through the centre, 8 pixels thick.
void MakeCrossShape(PixelBuffer* plane)
{
    ASSERT_TRUE(AllocPlane8Buffer(plane, kApertureSide, kApertureSide));
    for (int y = 0; y < kApertureSide; ++y)
        for (int x = 0; x < kApertureSide; ++x)
            SpotAt(plane, x, y) = (std::abs(x - 64) < 4 || std::abs(y - 64) < 4) ? 255 : 0;
}

// A dark night scene with 5 x 5 lamps (small points once the search copy is 1024 wide) of the given colour.
void MakeNightScene(PixelBuffer* image, int width, int height, const std::vector<std::pair<int, int>>& lamps,
                    Bgra16Pixel lamp)
{
    FillBgra16(image, width, height, Bgra16Pixel{2500, 2500, 2500, 65535});
    for (const auto& [lx, ly] : lamps)
        for (int y = ly - 2; y <= ly + 2; ++y)
            for (int x = lx - 2; x <= lx + 2; ++x)
                Bgra16Row(image, y)[x] = lamp;
}

class StarlightTest : public PhotoFilterTest {};

TEST_F(StarlightTest, ThinningWindowFollowsTheThreshold)
{
    struct Case {
        int threshold;
        int window;
    };
    for (const Case c : {Case{100, 11}, Case{99, 11}, Case{50, 35}, Case{1, 59}, Case{0, 61}})
        EXPECT_EQ(c.window, 2 * StarThinningRadius(c.threshold) + 1) << c.threshold;
}

// Spots at a distance within the window thin to the larger one; one step further both stay.
TEST_F(StarlightTest, ThinningKeepsOneSpotPerWindow)
{
    struct Case {
        int radius;
        int dx, dy;
        bool bothStay;
    };
    const Case cases[] = {{5, 5, 0, false}, {5, 6, 0, true}, {5, 5, 5, false}, {5, 0, 6, true},
                          {30, 30, 0, false}, {30, 31, 0, true}, {30, -30, 30, false}, {30, -31, 30, true}};
    for (const Case& c : cases) {
        ScopedPixelBuffer spots;
        ASSERT_TRUE(AllocPlane8Buffer(spots, 130, 130));
        std::memset(spots->data, 0, 130 * 130);
        SpotAt(spots, 50, 50) = 200;
        SpotAt(spots, 50 + c.dx, 50 + c.dy) = 150;
        ThinStarSpots(spots, c.radius);
        EXPECT_EQ(200, SpotAt(spots, 50, 50)) << c.radius << " " << c.dx << "," << c.dy;
        EXPECT_EQ(c.bothStay ? 150 : 0, SpotAt(spots, 50 + c.dx, 50 + c.dy)) << c.radius << " " << c.dx << "," << c.dy;
    }
}

TEST_F(StarlightTest, ThinningWorksInPlaceAndPrefersTheLaterOfEqualSpots)
{
    ScopedPixelBuffer spots;
    ASSERT_TRUE(AllocPlane8Buffer(spots, 60, 20));
    std::memset(spots->data, 0, 60 * 20);
    // 200, 150 and 100 four columns apart: 150 falls to 200; 100 then sees only a zeroed 150.
    SpotAt(spots, 10, 5) = 200;
    SpotAt(spots, 14, 5) = 150;
    SpotAt(spots, 18, 5) = 100;
    // Equal spots: the later in row-major order remains.
    SpotAt(spots, 40, 5) = 90;
    SpotAt(spots, 38, 8) = 90;
    ThinStarSpots(spots, 5);
    EXPECT_EQ(200, SpotAt(spots, 10, 5));
    EXPECT_EQ(0, SpotAt(spots, 14, 5));
    EXPECT_EQ(100, SpotAt(spots, 18, 5));
    EXPECT_EQ(0, SpotAt(spots, 40, 5));
    EXPECT_EQ(90, SpotAt(spots, 38, 8));
}

// The thinning as written: scan the whole window in row-major order, a later equal value taking the
// place of the largest so far.
void ReferenceThinning(PixelBuffer* spots, int radius)
{
    for (int y = 0; y < spots->height; ++y)
        for (int x = 0; x < spots->width; ++x) {
            int best = -1, bx = 0, by = 0;
            for (int wy = std::max(0, y - radius); wy <= std::min(spots->height - 1, y + radius); ++wy)
                for (int wx = std::max(0, x - radius); wx <= std::min(spots->width - 1, x + radius); ++wx)
                    if (SpotAt(spots, wx, wy) >= best) {
                        best = SpotAt(spots, wx, wy);
                        bx = wx;
                        by = wy;
                    }
            if (bx != x || by != y)
                SpotAt(spots, x, y) = 0;
        }
}

TEST_F(StarlightTest, ThinningMatchesTheFullWindowScan)
{
    std::mt19937 random(17);
    for (int radius : {5, 17, 30}) {
        ScopedPixelBuffer spots, want;
        ASSERT_TRUE(AllocPlane8Buffer(spots, 97, 71));
        std::memset(spots->data, 0, 97 * 71);
        // Scattered spots of few distinct values, and bright plateaus where neighbours tie.
        for (int i = 0; i < 300; ++i)
            SpotAt(spots, static_cast<int>(random() % 97), static_cast<int>(random() % 71)) =
                static_cast<uint8_t>(200 + random() % 4 * 10);
        for (int y = 30; y < 38; ++y)
            for (int x = 40; x < 52; ++x)
                SpotAt(spots, x, y) = 255;
        ASSERT_TRUE(AllocPlane8Buffer(want, 97, 71));
        std::memcpy(want->data, spots->data, 97 * 71);
        ThinStarSpots(spots, radius);
        ReferenceThinning(want, radius);
        EXPECT_EQ(0, std::memcmp(spots->data, want->data, 97 * 71)) << radius;
    }
}

TEST_F(StarlightTest, SpotValuesFromLocalExcessAndBrightness)
{
    struct Case {
        int level, blurred, expected;
    };
    // e = (v - vb - 10000) / 100 in 0..255, b = (v - 40000) / 80 up to 255 above 40000.
    const Case cases[] = {{60000, 20000, 250}, {45000, 30000, 62 * 50 / 255}, {40000, 0, 0},
                          {40080, 0, 1},       {50000, 45000, 0},             {65535, 0, 255}};
    for (const Case& c : cases) {
        ScopedPixelBuffer copy, blurred, spots;
        const uint16_t v = static_cast<uint16_t>(c.level), vb = static_cast<uint16_t>(c.blurred);
        FillBgra16(copy, 1, 1, Bgra16Pixel{v, v, v, 65535});
        FillBgra16(blurred, 1, 1, Bgra16Pixel{vb, vb, vb, 65535});
        ASSERT_TRUE(ComputeStarSpots(copy, blurred, spots));
        EXPECT_EQ(c.expected, spots->data[0]) << c.level << " over " << c.blurred;
    }
    // Grey is (6 G + 3 R + B) / 10: pure red at full level is too dark for a spot.
    ScopedPixelBuffer copy, blurred, spots;
    FillBgra16(copy, 1, 1, Bgra16Pixel{0, 0, 65535, 65535});
    FillBgra16(blurred, 1, 1, Bgra16Pixel{0, 0, 0, 65535});
    ASSERT_TRUE(ComputeStarSpots(copy, blurred, spots));
    EXPECT_EQ(0, spots->data[0]);
}

// The test that decides for 255 draws another value than the one added: a spot near 255 could pass
// it and wrap round to a faint one.
TEST_F(StarlightTest, JitterRaisesSpotsByLessThanSixteenAndNeverWraps)
{
    ScopedPixelBuffer spots;
    ASSERT_TRUE(AllocPlane8Buffer(spots, 256, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 256; ++x)
            SpotAt(spots, x, y) = static_cast<uint8_t>(x);
    SeedRandom15(11);
    JitterStarSpots(spots);
    bool raised = false;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 256; ++x) {
            const int v = SpotAt(spots, x, y);
            if (x == 0) {
                EXPECT_EQ(0, v);
                continue;
            }
            EXPECT_TRUE(v == 255 || (v >= x && v <= x + 15)) << x << " became " << v;
            raised |= v > x;
        }
    EXPECT_TRUE(raised);
}

TEST_F(StarlightTest, StampAddsTheBitmapTintedBySourceColour)
{
    ScopedPixelBuffer source, rays;
    FillBgra16(source, 9, 9, Bgra16Pixel{0, 30000, 60000, 65535});
    Bgra16Row(source, 4)[4] = Bgra16Pixel{65535, 65535, 65535, 65535};
    CStarlight star;
    star.source = source;
    ASSERT_TRUE(AllocBgra8Buffer(star.bitmap, 3, 3));
    std::memset(star.bitmap->data, 255, 3 * 3 * 4);
    FillBgra16(rays, 9, 9, Bgra16Pixel{0, 0, 0, 0});

    // White centre, strength 100: 255 x 65535 / 30000 = 557 on every channel of the 3 x 3.
    star.StampStar(rays, 4, 4, 100);
    EXPECT_EQ(557, Bgra16Row(rays, 3)[5].r);
    EXPECT_EQ(557, Bgra16Row(rays, 5)[3].b);
    EXPECT_EQ(0, Bgra16Row(rays, 2)[4].g);
    // Red-orange centre, clipped at the corner: R gains 255 x 60000 / 30000, G half, B nothing.
    star.StampStar(rays, 0, 0, 100);
    EXPECT_EQ(510, Bgra16Row(rays, 1)[1].r);
    EXPECT_EQ(255, Bgra16Row(rays, 1)[1].g);
    EXPECT_EQ(0, Bgra16Row(rays, 1)[1].b);
    // Strength 0 and positions outside do nothing.
    ScopedPixelBuffer before;
    ASSERT_TRUE(CopyBgra16Buffer(before, rays));
    star.StampStar(rays, 8, 8, 0);
    star.StampStar(rays, -1, 4, 255);
    star.StampStar(rays, 4, 9, 255);
    EXPECT_TRUE(SameImage(before, rays));
    // Sums are limited to 65535.
    for (int i = 0; i < 200; ++i)
        star.StampStar(rays, 4, 4, 255);
    EXPECT_EQ(65535, Bgra16Row(rays, 4)[4].r);
}

struct RunResult {
    int ok;
    std::vector<Star> stars;
};

RunResult RunStarlight(const PixelBuffer* source, PixelBuffer* destination, StarlightParams p)
{
    SeedRandom15(5);
    CStarlight star;
    star.source = const_cast<PixelBuffer*>(source);
    star.destination = destination;
    star.params = &p;
    const int ok = star.Run();
    return {ok, star.stars};
}

TEST_F(StarlightTest, StarsSitOnTheLampsOfANightScene)
{
    // 1600 x 900 is searched at 1024 x 576; stars come back at full-size positions.
    const std::vector<std::pair<int, int>> lamps = {{300, 200}, {1200, 250}, {800, 700}};
    ScopedPixelBuffer scene, out, cross;
    MakeNightScene(scene, 1600, 900, lamps, Bgra16Pixel{65535, 65535, 65535, 65535});
    ASSERT_TRUE(CopyBgra16Buffer(out, scene));
    MakeCrossShape(cross);
    StarlightParams p{};
    p.rayLength = 30;
    p.intensity = 50;
    p.threshold = 50;
    p.angle = 0;
    p.starShape = cross;
    const RunResult r = RunStarlight(scene, out, p);
    ASSERT_EQ(1, r.ok);
    ASSERT_FALSE(r.stars.empty());
    for (const Star& s : r.stars) {
        bool near = false;
        for (const auto& [lx, ly] : lamps)
            near |= std::abs(s.x - lx) <= 4 && std::abs(s.y - ly) <= 4;
        EXPECT_TRUE(near) << "star at " << s.x << ", " << s.y;
    }
    for (const auto& [lx, ly] : lamps) {
        // Along the rays the picture brightens, evenly for a white lamp; off them it stays.
        for (const auto& [x, y] : {std::pair{lx + 15, ly}, std::pair{lx, ly - 20}}) {
            const Bgra16Pixel before = Bgra16Row(scene, y)[x], after = Bgra16Row(out, y)[x];
            EXPECT_GT(after.g, before.g + 1000) << x << ", " << y;
            EXPECT_EQ(after.r - before.r, after.b - before.b) << x << ", " << y;
        }
        EXPECT_EQ(Bgra16Row(scene, ly + 20)[lx + 20].g, Bgra16Row(out, ly + 20)[lx + 20].g);
        EXPECT_EQ(Bgra16Row(scene, ly)[lx + 40].g, Bgra16Row(out, ly)[lx + 40].g);
    }
    // Alpha is never written.
    Bgra16Row(out, 10)[10].a = 1234;
    ASSERT_EQ(1, RunStarlight(scene, out, p).ok);
    EXPECT_EQ(1234, Bgra16Row(out, 10)[10].a);
}

TEST_F(StarlightTest, RaysTakeTheLampsColourOrTheRainbow)
{
    ScopedPixelBuffer scene, cross;
    MakeNightScene(scene, 1600, 1200, {{800, 600}}, Bgra16Pixel{20000, 52000, 65535, 65535});
    MakeCrossShape(cross);
    StarlightParams p{};
    p.rayLength = 40;
    p.intensity = 100;
    p.threshold = 50;
    p.starShape = cross;

    ScopedPixelBuffer tinted;
    ASSERT_TRUE(CopyBgra16Buffer(tinted, scene));
    ASSERT_EQ(1, RunStarlight(scene, tinted, p).ok);
    const Bgra16Pixel before = Bgra16Row(scene, 600)[815], after = Bgra16Row(tinted, 600)[815];
    const int gainR = after.r - before.r, gainG = after.g - before.g, gainB = after.b - before.b;
    EXPECT_GT(gainR, gainG);
    EXPECT_GT(gainG, gainB);
    EXPECT_GT(gainB, 0);

    // Rainbow rays: hues that change along the ray.
    p.colourful = 1;
    ScopedPixelBuffer rainbow;
    ASSERT_TRUE(CopyBgra16Buffer(rainbow, scene));
    ASSERT_EQ(1, RunStarlight(scene, rainbow, p).ok);
    auto dominant = [&](int x) {
        const Bgra16Pixel a = Bgra16Row(rainbow, 600)[x], b = Bgra16Row(scene, 600)[x];
        const int gains[3] = {a.b - b.b, a.g - b.g, a.r - b.r};
        return static_cast<int>(std::max_element(gains, gains + 3) - gains);
    };
    std::vector<int> seen;
    for (int x = 804; x < 840; ++x)
        seen.push_back(dominant(x));
    std::sort(seen.begin(), seen.end());
    EXPECT_GE(std::unique(seen.begin(), seen.end()) - seen.begin(), 2);
}

TEST_F(StarlightTest, NothingChangesWithoutBrightSpotsOrIntensity)
{
    ScopedPixelBuffer cross;
    MakeCrossShape(cross);
    StarlightParams p{};
    p.rayLength = 20;
    p.intensity = 60;
    p.threshold = 50;
    p.starShape = cross;
    // Lamps at grey 39000 (below 40000): no stars.
    ScopedPixelBuffer dim, out;
    MakeNightScene(dim, 2048, 1024, {{1000, 500}}, Bgra16Pixel{39000, 39000, 39000, 65535});
    ASSERT_TRUE(CopyBgra16Buffer(out, dim));
    RunResult r = RunStarlight(dim, out, p);
    ASSERT_EQ(1, r.ok);
    EXPECT_TRUE(r.stars.empty());
    EXPECT_TRUE(SameImage(dim, out));
    // Intensity 0: stars, but nothing added.
    ScopedPixelBuffer bright, out2;
    MakeNightScene(bright, 2048, 1024, {{1000, 500}}, Bgra16Pixel{65535, 65535, 65535, 65535});
    FillBgra16(out2, 2048, 1024, Bgra16Pixel{1, 1, 1, 65535});
    p.intensity = 0;
    r = RunStarlight(bright, out2, p);
    ASSERT_EQ(1, r.ok);
    EXPECT_FALSE(r.stars.empty());
    EXPECT_TRUE(SameImage(bright, out2));
}

TEST_F(StarlightTest, NarrowPicturesRunClean)
{
    ScopedPixelBuffer cross;
    MakeCrossShape(cross);
    StarlightParams p{};
    p.rayLength = 64;
    p.intensity = 100;
    p.threshold = 0;
    p.angle = 0.8;
    p.colourful = 1;
    p.starShape = cross;
    for (int width : {1, 50, 100, 200, 3000})
        for (int height : {1, 7, 60}) {
            ScopedPixelBuffer scene, out;
            ASSERT_TRUE(MakePatternBgra16(scene, width, height, 2));
            for (int y = 0; y < height; y += 3)
                for (int x = 0; x < width; x += 5)
                    Bgra16Row(scene, y)[x] = Bgra16Pixel{65535, 65535, 65535, 65535};
            ASSERT_TRUE(CopyBgra16Buffer(out, scene));
            EXPECT_EQ(1, RunStarlight(scene, out, p).ok) << width << "x" << height;
        }
}

TEST_F(StarlightTest, RefusesBadBlocksAndLeavesTheDestination)
{
    ScopedPixelBuffer cross, small;
    MakeCrossShape(cross);
    ASSERT_TRUE(AllocPlane8Buffer(small, 128, 64));
    std::memset(small->data, 255, 128 * 64);
    ScopedPixelBuffer scene;
    MakeNightScene(scene, 60, 40, {{30, 20}}, Bgra16Pixel{65535, 65535, 65535, 65535});
    StarlightParams good{};
    good.rayLength = 10;
    good.intensity = 50;
    good.threshold = 50;
    good.starShape = cross;
    struct Case {
        const char* name;
        StarlightParams p;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, auto change) {
        StarlightParams p = good;
        change(p);
        cases.push_back({name, p});
    };
    add("no shape", [](StarlightParams& p) { p.starShape = nullptr; });
    add("shape 128 x 64", [&](StarlightParams& p) { p.starShape = small; });
    add("ray length 0", [](StarlightParams& p) { p.rayLength = 0; });
    add("ray length 65", [](StarlightParams& p) { p.rayLength = 65; });
    add("intensity 101", [](StarlightParams& p) { p.intensity = 101; });
    add("threshold -1", [](StarlightParams& p) { p.threshold = -1; });
    add("angle not a number", [](StarlightParams& p) { p.angle = std::nan(""); });
    for (const Case& c : cases) {
        ScopedPixelBuffer out;
        FillBgra16(out, 60, 40, Bgra16Pixel{7, 7, 7, 7});
        EXPECT_EQ(0, RunStarlight(scene, out, c.p).ok) << c.name;
        EXPECT_EQ(7, Bgra16Row(out, 20)[30].g) << c.name;
    }
    // A destination of another size or none at all.
    ScopedPixelBuffer wrong, empty;
    FillBgra16(wrong, 40, 60, Bgra16Pixel{7, 7, 7, 7});
    EXPECT_EQ(0, RunStarlight(scene, wrong, good).ok);
    EXPECT_EQ(7, Bgra16Row(wrong, 20)[30].g);
    EXPECT_EQ(0, RunStarlight(scene, empty, good).ok);
    ScopedPixelBuffer out;
    ASSERT_TRUE(CopyBgra16Buffer(out, scene));
    EXPECT_EQ(1, RunStarlight(scene, out, good).ok);
}

}  // namespace
}  // namespace starlight_test
