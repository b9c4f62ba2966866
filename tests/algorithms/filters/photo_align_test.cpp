// Photo alignment: the matrix found for identical, shifted and turned photos (the turn made by
// ImageMagick) and for exposures of one scene, refusals that reset the matrix, the scene check and
// the samplers.
#include "algorithms/filters/photo_align.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "photo_filter_test_util.h"
#include "restoration_fixtures.h"

namespace photo_align_test {
namespace {

// One exposure of `scene`: every channel times `gain`, clipped at 255, and the whole moved by
// (dx, dy) with the uncovered border repeating the scene's edge.
bool Expose(const PixelBuffer* scene, PixelBuffer* out, double gain, int dx, int dy)
{
    if (!AllocBgra8Buffer(out, scene->width, scene->height))
        return false;
    for (int y = 0; y < scene->height; ++y)
        for (int x = 0; x < scene->width; ++x) {
            const uint8_t* from = Bgra8PixelAddress(scene, std::clamp(x - dx, 0, scene->width - 1),
                                                    std::clamp(y - dy, 0, scene->height - 1));
            uint8_t* to = Bgra8PixelAddress(out, x, y);
            for (int c = 0; c < 3; ++c)
                to[c] = static_cast<uint8_t>(std::min(255.0, std::floor(from[c] * gain + 0.5)));
            to[3] = 255;
        }
    return true;
}

class PhotoAlignTest : public PhotoFilterTest {
protected:
    int Align(PixelBuffer* reference, PixelBuffer* moving)
    {
        ShakeMapParams block{{1, 2, 1, 0}, reference, moving};
        return RunDirect(shake, nullptr, nullptr, &block);
    }

    // Where the found matrix puts a reference point, against where it truly lies.
    void ExpectMapsNear(double x, double y, double wantX, double wantY, double tolerance)
    {
        const AlignmentMatrix& m = shake.matrix;
        EXPECT_NEAR(m.m0 * x + m.m1 * y + m.m2, wantX, tolerance) << "at " << x << ", " << y;
        EXPECT_NEAR(m.m3 * x + m.m4 * y + m.m5, wantY, tolerance) << "at " << x << ", " << y;
    }

    void ExpectResetMatrix()
    {
        EXPECT_EQ(shake.matrix.valid, 0);
        EXPECT_EQ(shake.matrix.m0, 1.0);
        EXPECT_EQ(shake.matrix.m1, 0.0);
        EXPECT_EQ(shake.matrix.m2, 0.0);
        EXPECT_EQ(shake.matrix.m3, 0.0);
        EXPECT_EQ(shake.matrix.m4, 1.0);
        EXPECT_EQ(shake.matrix.m5, 0.0);
    }

    CShakeMap shake;
};

TEST_F(PhotoAlignTest, IdenticalPhotosGiveTheIdentity)
{
    ScopedPixelBuffer a, b;
    ASSERT_TRUE(MakeTexturedPhoto8(a, 2000, 1500, 7));
    ASSERT_TRUE(CopyBgra8Buffer(b, a));
    ASSERT_EQ(Align(a, b), 1);
    EXPECT_EQ(shake.globalDx, 0);
    EXPECT_EQ(shake.globalDy, 0);
    EXPECT_GE(shake.blocks.size(), 90u);
    for (const CShakeMap::Block& block : shake.blocks) {
        EXPECT_EQ(block.sx, 0);
        EXPECT_EQ(block.sy, 0);
    }
    EXPECT_EQ(shake.matrix.valid, 1);
    EXPECT_NEAR(shake.matrix.m0, 1.0, 1e-12);
    EXPECT_NEAR(shake.matrix.m1, 0.0, 1e-12);
    EXPECT_NEAR(shake.matrix.m2, 0.0, 1e-9);
    EXPECT_NEAR(shake.matrix.m3, 0.0, 1e-12);
    EXPECT_NEAR(shake.matrix.m4, 1.0, 1e-12);
    EXPECT_NEAR(shake.matrix.m5, 0.0, 1e-9);
}

TEST_F(PhotoAlignTest, ShiftOfEightRightAndFourDown)
{
    ScopedPixelBuffer a, b;
    ASSERT_TRUE(MakeTexturedPhoto8(a, 2000, 1500, 11));
    ASSERT_TRUE(MakeTexturedPhoto8(b, 2000, 1500, 12));  // the strip uncovered by the shift differs
    for (int y = 0; y + 4 < 1500; ++y)
        for (int x = 0; x + 8 < 2000; ++x)
            std::memcpy(Bgra8PixelAddress(b, x + 8, y + 4), Bgra8PixelAddress(a, x, y), 4);
    ASSERT_EQ(Align(a, b), 1);
    EXPECT_EQ(shake.globalDx, 8);
    EXPECT_EQ(shake.globalDy, 4);
    EXPECT_NEAR(shake.matrix.m0, 1.0, 1e-12);
    EXPECT_NEAR(shake.matrix.m1, 0.0, 1e-12);
    EXPECT_NEAR(shake.matrix.m2, 8.0, 1e-9);
    EXPECT_NEAR(shake.matrix.m3, 0.0, 1e-12);
    EXPECT_NEAR(shake.matrix.m4, 1.0, 1e-12);
    EXPECT_NEAR(shake.matrix.m5, 4.0, 1e-9);
}

// ImageMagick turns the photo by 0.5 degree about its centre and moves it by (13, -6); the matrix
// must put every point within half a pixel of where ImageMagick put it.
TEST_F(PhotoAlignTest, FindsImageMagickTurnAndShift)
{
    constexpr int kWidth = 1600, kHeight = 1200;
    constexpr double kAngle = 0.5, kMoveX = 13.0, kMoveY = -6.0;
    ScopedPixelBuffer a, b;
    ASSERT_TRUE(MakeTexturedPhoto8(a, kWidth, kHeight, 21));
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("dv_align_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path in = folder / "in.bgra", out = folder / "out.bgra";
    {
        std::ofstream file(in, std::ios::binary);
        file.write(reinterpret_cast<const char*>(a->data), a->byteCount);
        ASSERT_TRUE(file.good());
    }
    const double cx = kWidth / 2.0, cy = kHeight / 2.0;
    char command[1024];
    std::snprintf(command, sizeof command,
                  "convert -size %dx%d -depth 8 bgra:%s -virtual-pixel edge -filter triangle "
                  "-distort SRT '%.3f,%.3f 1 %.3f %.3f,%.3f' -depth 8 bgra:%s",
                  kWidth, kHeight, in.c_str(), cx, cy, kAngle, cx + kMoveX, cy + kMoveY, out.c_str());
    ASSERT_EQ(std::system(command), 0) << command;
    ASSERT_TRUE(AllocBgra8Buffer(b, kWidth, kHeight));
    {
        std::ifstream file(out, std::ios::binary);
        file.read(reinterpret_cast<char*>(b->data), b->byteCount);
        ASSERT_EQ(file.gcount(), b->byteCount);
    }
    std::filesystem::remove_all(folder);

    ASSERT_EQ(Align(a, b), 1);
    // ImageMagick maps pixel centres (i + 0.5) through the turn about (cx, cy) onto (cx + mx, cy + my).
    const double c = std::cos(kAngle * M_PI / 180.0), s = std::sin(kAngle * M_PI / 180.0);
    for (double y : {100.0, 600.0, 1100.0})
        for (double x : {100.0, 800.0, 1500.0}) {
            const double px = x + 0.5 - cx, py = y + 0.5 - cy;
            ExpectMapsNear(x, y, c * px - s * py + cx + kMoveX - 0.5, s * px + c * py + cy + kMoveY - 0.5, 0.5);
        }
}

// Bracketed shots: the darker one's edges are weaker everywhere and the brighter one loses its edges
// where it clips, yet the shift between them is the same (3, 2) as between equal exposures.
TEST_F(PhotoAlignTest, ExposuresOfOneSceneGiveTheirShift)
{
    ScopedPixelBuffer scene;
    ASSERT_TRUE(MakeTexturedPhoto8(scene, 1024, 1024, 5));
    const struct {
        double reference, moving;
    } exposures[] = {
        {0.8, 1.0},    // a small step
        {0.55, 1.15},  // two stops apart, the bright one clipped
        {1.15, 0.55},  // the same with the bright shot as reference
        {0.3, 1.0},    // the dark shot's edges a third as strong
        {1.0, 2.0},    // half of the bright shot clipped flat
    };
    for (const auto& e : exposures) {
        SCOPED_TRACE(testing::Message() << e.reference << " against " << e.moving);
        ScopedPixelBuffer a, b;
        ASSERT_TRUE(Expose(scene, a, e.reference, 0, 0));
        ASSERT_TRUE(Expose(scene, b, e.moving, 3, 2));
        ASSERT_EQ(Align(a, b), 1);
        EXPECT_EQ(shake.matrix.valid, 1);
        for (double y : {40.0, 980.0})
            for (double x : {40.0, 980.0})
                ExpectMapsNear(x, y, x + 3.0, y + 2.0, 0.25);
    }
}

// The scene lit from one side: the texture dimmed to a quarter at the left edge and full at the right,
// so that a bracket four times brighter clips everything but the darkest strip.
bool LightGradientScene(PixelBuffer* scene, int side, uint32_t seed)
{
    if (!MakeTexturedPhoto8(scene, side, side, seed))
        return false;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            uint8_t* p = Bgra8PixelAddress(scene, x, y);
            const double light = 0.25 + 0.75 * x / (side - 1);
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(std::floor(p[c] * light + 0.5));
        }
    return true;
}

// Strong brackets, as users shoot them at one and two stops: where the bright shot clips it has no
// edges at all, and the found shift must still be the true one, whole pixels, nothing fitted off it.
TEST_F(PhotoAlignTest, StronglyBracketedShotsGiveTheirTrueShift)
{
    ScopedPixelBuffer textured, lit;
    ASSERT_TRUE(MakeTexturedPhoto8(textured, 1024, 1024, 5));
    ASSERT_TRUE(LightGradientScene(lit, 1024, 9));
    const struct {
        const char* what;
        const PixelBuffer* scene;
        double reference, moving;
        int dx, dy;
    } cases[] = {
        {"textured, x2, in place", textured, 1.0, 2.0, 0, 0},
        {"textured, x2, moved", textured, 1.0, 2.0, 3, -2},
        {"textured, x2 as reference, in place", textured, 2.0, 1.0, 0, 0},
        {"light gradient, x4 brighter, in place", lit, 1.0, 4.0, 0, 0},
        {"light gradient, x4 brighter, moved", lit, 1.0, 4.0, -4, 3},
        {"light gradient, x4 darker, in place", lit, 1.0, 0.25, 0, 0},
        {"light gradient, x4 darker, moved", lit, 1.0, 0.25, 2, 5},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ScopedPixelBuffer a, b;
        ASSERT_TRUE(Expose(k.scene, a, k.reference, 0, 0));
        ASSERT_TRUE(Expose(k.scene, b, k.moving, k.dx, k.dy));
        EXPECT_EQ(Align(a, b), 1);
        EXPECT_EQ(shake.matrix.valid, 1);
        for (double y : {40.0, 980.0})
            for (double x : {40.0, 980.0})
                ExpectMapsNear(x, y, x + k.dx, y + k.dy, 0.25);
    }
}

// Two different scenes have no common shift: the blocks each find some place of their own, and the
// run must fail rather than fit a matrix through them.
TEST_F(PhotoAlignTest, UnrelatedPhotosFailInsteadOfFittingNoise)
{
    ScopedPixelBuffer a, b;
    ASSERT_TRUE(MakeTexturedPhoto8(a, 1024, 1024, 31));
    ASSERT_TRUE(MakeTexturedPhoto8(b, 1024, 1024, 32));
    shake.matrix.valid = 1;
    EXPECT_EQ(Align(a, b), 0);
    ExpectResetMatrix();
}

// Shots of one unmoved scene in dim light differ by noise alone (about 24 dB), and the noise gives
// every pixel an edge the other shot does not share: they align by the edges of smoothed copies, in
// place or moved by a few pixels, while noisy shots of two scenes are still refused.
TEST_F(PhotoAlignTest, NoisyShotsAlignByTheirSceneAndNotByTheirNoise)
{
    ScopedPixelBuffer scene, other;
    ASSERT_TRUE(MakeSoftScene8(scene, 1100, 1100, 41));
    ASSERT_TRUE(MakeSoftScene8(other, 1100, 1100, 42));
    const struct {
        const char* what;
        const PixelBuffer* movingScene;
        int dx, dy;
        bool aligns;
    } cases[] = {
        {"in place", scene, 0, 0, true},
        {"moved a little", scene, 3, -2, true},
        {"another scene", other, 0, 0, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ScopedPixelBuffer a, moved, b;
        ASSERT_TRUE(NoisyShot8(scene, 16.0, 1, a));
        ASSERT_TRUE(Expose(k.movingScene, moved, 1.0, k.dx, k.dy));
        ASSERT_TRUE(NoisyShot8(moved, 16.0, 2, b));
        EXPECT_GT(CShakeMap::NoiseLevel(a), 8.0);
        EXPECT_EQ(Align(a, b), k.aligns ? 1 : 0);
        if (!k.aligns) {
            EXPECT_EQ(shake.failure, AlignFailure::kNoCommonMovement);
            ExpectResetMatrix();
            continue;
        }
        EXPECT_GT(shake.smoothed, 0);
        for (double y : {60.0, 1040.0})
            for (double x : {60.0, 1040.0})
                ExpectMapsNear(x, y, x + k.dx, y + k.dy, 0.35);
    }
    // A clean photo is not taken for a noisy one.
    EXPECT_EQ(CShakeMap::SmoothingFor(CShakeMap::NoiseLevel(scene)), 0);
}

TEST_F(PhotoAlignTest, RefusalsResetTheMatrix)
{
    ScopedPixelBuffer textured, flatA, flatB, small, other, wide;
    ASSERT_TRUE(MakeTexturedPhoto8(textured, 1200, 1100, 3));
    ASSERT_TRUE(AllocBgra8Buffer(flatA, 1200, 1100));
    std::memset(flatA->data, 120, static_cast<size_t>(flatA->byteCount));
    ASSERT_TRUE(CopyBgra8Buffer(flatB, flatA));
    ASSERT_TRUE(MakeTexturedPhoto8(small, 1023, 1100, 3));
    ASSERT_TRUE(CopyBgra8Buffer(other, small));
    ASSERT_TRUE(MakeTexturedPhoto8(wide, 1300, 1100, 3));
    struct Case {
        const char* what;
        PixelBuffer* reference;
        PixelBuffer* moving;
    } cases[] = {
        {"flat pair: no block has texture", flatA, flatB},
        {"reference narrower than 1024", small, other},
        {"photos of different sizes", textured, wide},
        {"no moving photo", textured, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shake.matrix.m2 = 99.0;  // as a previous run may have left it
        shake.matrix.valid = 1;
        EXPECT_EQ(Align(c.reference, c.moving), 0);
        ExpectResetMatrix();
    }
}

TEST_F(PhotoAlignTest, SameSceneCompareHalves)
{
    auto halves = [](PixelBuffer* image, int w, int h, uint8_t left, uint8_t right) {
        ASSERT_TRUE(AllocBgra8Buffer(image, w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t g = x < w / 2 ? left : right;
                uint8_t* p = Bgra8PixelAddress(image, x, y);
                p[0] = p[1] = p[2] = g;
                p[3] = 255;
            }
    };
    ScopedPixelBuffer day, dayBrighter, night, narrower;
    halves(day, 64, 48, 200, 80);          // bright left, dark right
    halves(dayBrighter, 64, 48, 220, 95);  // the same composition, exposed more
    halves(night, 64, 48, 30, 120);        // another composition: bright right
    halves(narrower, 60, 48, 200, 80);
    EXPECT_TRUE(IsSameScene(day, dayBrighter, 0));
    EXPECT_FALSE(IsSameScene(day, night, 0));
    EXPECT_TRUE(IsSameScene(day, night, 1));
    EXPECT_FALSE(IsSameScene(day, narrower, 0));
    EXPECT_FALSE(IsSameScene(day, narrower, 1));
}

TEST_F(PhotoAlignTest, SamplersMixFourPixelsAndRefuseTheLastColumn)
{
    ScopedPixelBuffer image8, image16;
    ASSERT_TRUE(AllocBgra8Buffer(image8, 4, 3));
    ASSERT_TRUE(AllocBgra16Buffer(image16, 4, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = Bgra8PixelAddress(image8, x, y);
            p[0] = p[1] = p[2] = static_cast<uint8_t>(10 * x + 100 * y);
            p[3] = 7;
            const uint16_t v = static_cast<uint16_t>(1000 * x + 20000 * y);
            Bgra16Row(image16, y)[x] = {v, v, v, 9};
        }
    AlignmentMatrix m;
    m.m2 = 0.25;  // x + 0.25: fx = 64
    m.m5 = 0.5;   // y + 0.5: fy = 128
    uint8_t out8[4];
    Bgra16Pixel out16{};
    ASSERT_TRUE(SampleAffineBilinear(image8, 1, 0, &m, out8));
    // ((10 * 192 + 20 * 64) >> 8) = 12, ((110 * 192 + 120 * 64) >> 8) = 112; (12 * 128 + 112 * 128) >> 8 = 62
    EXPECT_EQ(out8[1], 62);
    EXPECT_EQ(out8[3], 255);
    ASSERT_TRUE(SampleAffineBilinear16(image16, 1, 0, &m, &out16));
    EXPECT_EQ(out16.g, 11250);
    EXPECT_EQ(out16.a, 0);
    m.m2 = 0.0;
    m.m5 = 0.0;
    EXPECT_TRUE(SampleAffineBilinear(image8, 2, 1, &m, out8));
    EXPECT_FALSE(SampleAffineBilinear(image8, 3, 1, &m, out8));   // maps to W - 1
    EXPECT_FALSE(SampleAffineBilinear16(image16, 1, 2, &m, &out16));  // maps to H - 1
    m.m2 = -0.01;
    EXPECT_FALSE(SampleAffineBilinear16(image16, 0, 0, &m, &out16));
    m.m2 = std::nan("");
    EXPECT_FALSE(SampleAffineBilinear(image8, 1, 1, &m, out8));
}

}  // namespace
}  // namespace photo_align_test
