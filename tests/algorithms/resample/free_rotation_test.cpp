#include "algorithms/resample/free_rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "geometry_test_util.h"
#include "support/background_command.h"
#include "support/image_fixtures.h"

namespace free_rotation_test {
namespace {

using geometry_test::Number;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

int RunAlgorithm(CAlgorithm& algorithm, PixelBuffer* source, PixelBuffer* destination, void* params)
{
    algorithm.source = source;
    algorithm.destination = destination;
    algorithm.params = params;
    return algorithm.Run();
}

bool SameImage(const PixelBuffer* a, const PixelBuffer* b)
{
    return a->data && b->data && a->width == b->width && a->height == b->height &&
           std::memcmp(a->data, b->data, static_cast<size_t>(a->byteCount)) == 0;
}

void FillOpaque(PixelBuffer* image, int width, int height, uint16_t alpha = 65535)
{
    ASSERT_TRUE(geometry_test::MakeSmoothPicture(image, width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            Bgra16Row(image, y)[x].a = alpha;
}

uint16_t AlphaAt(const PixelBuffer* image, int x, int y)
{
    return Bgra16Row(image, y)[x].a;
}

TEST(GeometryBlocks, DialogValuesAndReplayChecks)
{
    const RotateParams ninety = MakeRotateParamsFromDegrees(90, true);
    EXPECT_EQ(ninety.size, 24);
    EXPECT_EQ(ninety.angle, 90 * 3.1415926 / 180);
    EXPECT_EQ(ninety.crop, 1);
    unsigned char bytes[24];
    std::memcpy(bytes, &ninety, sizeof bytes);
    double stored = 0;
    std::memcpy(&stored, bytes + 8, 8);
    EXPECT_EQ(stored, ninety.angle);
    EXPECT_EQ(bytes[16], 1);

    struct Case {
        double angle;
        double amount;
        bool accepted;
    };
    const Case cases[] = {
        {0.3, 0.5, true},   {-7.0, -1.0, true},   {1e6, 1.0, true},        {kNaN, 1.0000001, false},
        {kInf, -1.5, false}, {-kInf, kNaN, false}, {1e300, kInf, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.angle) + " / " + std::to_string(c.amount));
        EXPECT_EQ(RotateParamsValid(MakeRotateParams(c.angle, false)), std::isfinite(c.angle));
        EXPECT_EQ(BarrelDistortParamsValid(MakeBarrelDistortParams(c.amount, false)), c.accepted);
    }
}

TEST(GeometryBlocks, RefusedBlocksLeaveTheDestinationAlone)
{
    ScopedPixelBuffer source, destination, before;
    ASSERT_TRUE(MakePatternBgra16(source, 20, 10));
    ASSERT_TRUE(MakePatternBgra16(destination, 5, 5, 7));
    ASSERT_TRUE(CopyBgra16Buffer(before, destination));
    RotateParams turn = MakeRotateParams(kNaN, true);
    CRotate rotate;
    EXPECT_EQ(RunAlgorithm(rotate, source, destination, &turn), 0);
    BarrelDistortParams lens = MakeBarrelDistortParams(-1.25, false);
    CBarrelDistort barrel;
    EXPECT_EQ(RunAlgorithm(barrel, source, destination, &lens), 0);
    EXPECT_EQ(RunAlgorithm(barrel, source, destination, nullptr), 0);
    EXPECT_TRUE(SameImage(destination, before));
}

TEST(FreeRotation, ZeroAngleAndZeroAmountCopyExactly)
{
    ScopedPixelBuffer source;
    ASSERT_TRUE(MakePatternBgra16(source, 37, 23));
    for (bool crop : {false, true}) {
        ScopedPixelBuffer turned, corrected;
        RotateParams turn = MakeRotateParams(0.0, crop);
        CRotate rotate;
        ASSERT_EQ(RunAlgorithm(rotate, source, turned, &turn), 1);
        EXPECT_TRUE(SameImage(turned, source));
        BarrelDistortParams lens = MakeBarrelDistortParams(0.0, crop);
        CBarrelDistort barrel;
        ASSERT_EQ(RunAlgorithm(barrel, source, corrected, &lens), 1);
        EXPECT_TRUE(SameImage(corrected, source));
    }
}

TEST(FreeRotation, CanvasSizesOfTheDesignAndImageMagick)
{
    ASSERT_TRUE(test_support::HaveTool("convert"));
    struct Case {
        int width, height;
        double angle;
        int expectedWidth, expectedHeight;  // 0: no fixed figure
    };
    const Case cases[] = {
        {100, 50, 90 * 3.1415926 / 180, 50, 100},
        {200, 100, 0.5, 223, 183},
        {64, 48, -2.5, 0, 0},
        {31, 77, 1.0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " by " + Number(c.angle));
        ScopedPixelBuffer source, turned, theirs;
        FillOpaque(source, c.width, c.height);
        RotateParams turn = MakeRotateParams(c.angle, false);
        CRotate rotate;
        ASSERT_EQ(RunAlgorithm(rotate, source, turned, &turn), 1);
        if (c.expectedWidth) {
            EXPECT_EQ(turned->width, c.expectedWidth);
            EXPECT_EQ(turned->height, c.expectedHeight);
        }
        // ImageMagick's fitted canvas covers the exact bounds plus a margin for its filter; ours is
        // the exact bounds cut to whole pixels.
        ASSERT_TRUE(geometry_test::RunMagick(
            source, "-virtual-pixel transparent -background none +distort SRT " + Number(c.angle * 180 / M_PI), theirs));
        const double exactWidth = std::fabs(c.width * std::cos(c.angle)) + std::fabs(c.height * std::sin(c.angle));
        const double exactHeight = std::fabs(c.height * std::cos(c.angle)) + std::fabs(c.width * std::sin(c.angle));
        EXPECT_EQ(turned->width, static_cast<int>(exactWidth));
        EXPECT_EQ(turned->height, static_cast<int>(exactHeight));
        EXPECT_GE(theirs->width, turned->width);
        EXPECT_LE(theirs->width, turned->width + 4);
        EXPECT_GE(theirs->height, turned->height);
        EXPECT_LE(theirs->height, turned->height + 4);
    }
}

// The same turn by ImageMagick: the source centre (in its pixel-edge coordinates) placed on the
// output centre of our canvas, plain bilinear interpolation and transparent black outside.
void ExpectTurnLikeMagick(const PixelBuffer* source, double angle)
{
    ScopedPixelBuffer turned, theirs;
    RotateParams turn = MakeRotateParams(angle, false);
    CRotate rotate;
    ASSERT_EQ(RunAlgorithm(rotate, const_cast<PixelBuffer*>(source), turned, &turn), 1);
    const std::string srt = Number(source->width / 2 + 0.5) + "," + Number(source->height / 2 + 0.5) + " 1 " +
                            Number(angle * 180 / M_PI) + " " + Number(turned->width / 2 + 0.5) + "," +
                            Number(turned->height / 2 + 0.5);
    const std::string viewport = std::to_string(turned->width) + "x" + std::to_string(turned->height) + "+0+0";
    ASSERT_TRUE(geometry_test::RunMagick(source,
                                         "-virtual-pixel transparent -background none -filter point "
                                         "-interpolate bilinear -define distort:viewport=" +
                                             viewport + " -distort SRT '" + srt + "'",
                                         theirs));
    ASSERT_EQ(theirs->width, turned->width);
    ASSERT_EQ(theirs->height, turned->height);
    const auto diff = geometry_test::ComparePremultiplied(turned, theirs);
    // Our weights are cut to 1/256: up to 1/256 of the step across the sharpest edge, a few levels on
    // average.
    EXPECT_LT(diff.meanColour, 10);
    EXPECT_LT(diff.meanAlpha, 10);
    EXPECT_LT(diff.maxColour, 400);
    EXPECT_LT(diff.maxAlpha, 400);
}

TEST(FreeRotation, PixelsMatchImageMagickSrt)
{
    ASSERT_TRUE(test_support::HaveTool("convert"));
    ScopedPixelBuffer source;
    ASSERT_TRUE(geometry_test::MakeSmoothPicture(source, 90, 61));
    for (double angle : {0.5, -1.2, 90 * 3.1415926 / 180, 3.0, 0.01}) {
        SCOPED_TRACE(Number(angle));
        ExpectTurnLikeMagick(source, angle);
    }
}

TEST(FreeRotation, CoverageBecomesAlphaAndSourceAlphaIsIgnored)
{
    for (uint16_t sourceAlpha : {uint16_t{65535}, uint16_t{0}, uint16_t{1234}}) {
        SCOPED_TRACE(sourceAlpha);
        ScopedPixelBuffer source, turned;
        FillOpaque(source, 80, 50, sourceAlpha);
        const double angle = 0.05;
        RotateParams turn = MakeRotateParams(angle, false);
        CRotate rotate;
        ASSERT_EQ(RunAlgorithm(rotate, source, turned, &turn), 1);
        const double s = std::sin(angle), c = std::cos(angle);
        int soft = 0;
        for (int y = 0; y < turned->height; ++y)
            for (int x = 0; x < turned->width; ++x) {
                const double dx = x - turned->width / 2, dy = y - turned->height / 2;
                const double sx = dx * c + dy * s + 40, sy = -dx * s + dy * c + 25;
                const uint16_t alpha = AlphaAt(turned, x, y);
                if (sx >= 0 && sy >= 0 && sx < 79 && sy < 49) {
                    ASSERT_EQ(alpha, 65535) << x << "," << y;
                } else if (sx <= -1 || sy <= -1 || sx >= 80 || sy >= 50) {
                    ASSERT_EQ(alpha, 0) << x << "," << y;
                } else {
                    ++soft;
                }
            }
        // The soft edge is one pixel wide: about the picture's perimeter.
        EXPECT_GT(soft, 2 * (80 + 50) / 2);
        EXPECT_LT(soft, 2 * 2 * (80 + 50));
    }
}

TEST(LensDistortion, AmountOneKeepsCentreAndCorners)
{
    ScopedPixelBuffer source, corrected;
    ASSERT_TRUE(MakePatternBgra16(source, 60, 40));
    BarrelDistortParams lens = MakeBarrelDistortParams(1.0, false);
    CBarrelDistort barrel;
    ASSERT_EQ(RunAlgorithm(barrel, source, corrected, &lens), 1);
    ASSERT_EQ(corrected->width, 60);
    ASSERT_EQ(corrected->height, 40);
    auto same = [&](int x, int y) {
        const Bgra16Pixel a = Bgra16Row(corrected, y)[x], b = Bgra16Row(source, y)[x];
        return a.b == b.b && a.g == b.g && a.r == b.r && a.a == b.a;
    };
    EXPECT_TRUE(same(30, 20));
    EXPECT_TRUE(same(0, 0));
    // Half-way to the corner the source is read at 0.8 x (1 + 0.0625) = 0.85 of the distance.
    const Bgra16Pixel expected = SampleSignedBilinear(source, 30 - 15 * 0.85, 20 - 10 * 0.85, false);
    const Bgra16Pixel got = Bgra16Row(corrected, 10)[15];
    EXPECT_EQ(got.b, expected.b);
    EXPECT_EQ(got.g, expected.g);
    EXPECT_EQ(got.r, expected.r);
    EXPECT_EQ(got.a, expected.a);
}

TEST(LensDistortion, PixelsMatchImageMagickBarrel)
{
    ASSERT_TRUE(test_support::HaveTool("convert"));
    ScopedPixelBuffer source;
    ASSERT_TRUE(geometry_test::MakeSmoothPicture(source, 96, 64));
    for (double amount : {1.0, 0.4, -0.7, -1.0}) {
        SCOPED_TRACE(Number(amount));
        ScopedPixelBuffer corrected, theirs;
        BarrelDistortParams lens = MakeBarrelDistortParams(amount, false);
        CBarrelDistort barrel;
        ASSERT_EQ(RunAlgorithm(barrel, source, corrected, &lens), 1);
        // Ours: offset x g x (1 + amount x (r / D)^2); ImageMagick's radius is in units of half the
        // shorter side, so its B = g x amount x (N / D)^2 and D = g, centred on our centre.
        const double w = 96, h = 64, d = std::sqrt(w * w + h * h), n = std::min(w, h) / 2, g = 1 - amount / 5;
        const std::string coefficients = "0 " + Number(g * amount * (n / d) * (n / d)) + " 0 " + Number(g) + " " +
                                         Number(w * 0.5 + 0.5) + " " + Number(h * 0.5 + 0.5);
        ASSERT_TRUE(geometry_test::RunMagick(source,
                                             "-virtual-pixel transparent -background none -filter point "
                                             "-interpolate bilinear -distort Barrel '" +
                                                 coefficients + "'",
                                             theirs));
        ASSERT_EQ(theirs->width, 96);
        ASSERT_EQ(theirs->height, 64);
        const auto diff = geometry_test::ComparePremultiplied(corrected, theirs);
        EXPECT_LT(diff.meanColour, 10);
        EXPECT_LT(diff.meanAlpha, 10);
        EXPECT_LT(diff.maxColour, 400);
        EXPECT_LT(diff.maxAlpha, 400);
    }
}

void ExpectOpaqueCrop(const PixelBuffer* cropped, int uncroppedWidth, int uncroppedHeight, bool edgeMiddles)
{
    ASSERT_TRUE(cropped->data);
    const int w = cropped->width, h = cropped->height;
    EXPECT_NE(AlphaAt(cropped, 0, 0), 0);
    EXPECT_NE(AlphaAt(cropped, w - 1, 0), 0);
    EXPECT_NE(AlphaAt(cropped, 0, h - 1), 0);
    EXPECT_NE(AlphaAt(cropped, w - 1, h - 1), 0);
    if (edgeMiddles) {
        EXPECT_NE(AlphaAt(cropped, 0, h / 2), 0);
        EXPECT_NE(AlphaAt(cropped, w - 1, h / 2), 0);
        EXPECT_NE(AlphaAt(cropped, w / 2, 0), 0);
        EXPECT_NE(AlphaAt(cropped, w / 2, h - 1), 0);
    }
    // The candidates keep the uncropped proportions up to the rounding of their bounds.
    EXPECT_NEAR(static_cast<double>(w) / uncroppedWidth, static_cast<double>(h) / uncroppedHeight,
                2.5 / std::min(uncroppedWidth, uncroppedHeight));
}

TEST(FreeRotation, CropHasNoTransparentCornerAtAnyAngle)
{
    ScopedPixelBuffer source;
    ASSERT_TRUE(geometry_test::MakeSmoothPicture(source, 71, 40));
    for (int degrees = -180; degrees <= 180; degrees += 7) {
        SCOPED_TRACE(degrees);
        RotateParams full = MakeRotateParamsFromDegrees(degrees, false);
        RotateParams cropped = MakeRotateParamsFromDegrees(degrees, true);
        ScopedPixelBuffer uncut, cut;
        CRotate first, second;
        ASSERT_EQ(RunAlgorithm(first, source, uncut, &full), 1);
        ASSERT_EQ(RunAlgorithm(second, source, cut, &cropped), 1);
        ExpectOpaqueCrop(cut, uncut->width, uncut->height, false);
        EXPECT_LE(cut->width, uncut->width);
        // Not a needlessly small crop.
        EXPECT_GT(std::min(cut->width, cut->height), 10);
    }
}

TEST(LensDistortion, CropHasNoTransparentCornerOrEdgeMiddle)
{
    ScopedPixelBuffer source;
    ASSERT_TRUE(geometry_test::MakeSmoothPicture(source, 80, 53));
    for (double amount : {-1.0, -0.55, -0.2, 0.3, 1.0}) {
        SCOPED_TRACE(amount);
        BarrelDistortParams full = MakeBarrelDistortParams(amount, false);
        BarrelDistortParams cropped = MakeBarrelDistortParams(amount, true);
        ScopedPixelBuffer uncut, cut;
        CBarrelDistort first, second;
        ASSERT_EQ(RunAlgorithm(first, source, uncut, &full), 1);
        ASSERT_EQ(RunAlgorithm(second, source, cut, &cropped), 1);
        ExpectOpaqueCrop(cut, uncut->width, uncut->height, true);
    }
}

TEST(LensDistortion, CropOfAPictureWithoutOpaqueCentreKeepsTheResult)
{
    ScopedPixelBuffer source, cut;
    FillOpaque(source, 30, 20, 0);
    BarrelDistortParams lens = MakeBarrelDistortParams(-0.5, true);
    CBarrelDistort barrel;
    ASSERT_EQ(RunAlgorithm(barrel, source, cut, &lens), 1);
    EXPECT_EQ(cut->width, 30);
    EXPECT_EQ(cut->height, 20);
}

TEST(CropSearch, KeepsTheLastPassingCandidate)
{
    // Opaque only in an 11 x 8 block at (15, 11) of a 41 x 31 image. The bisection's last test is
    // the candidate (14, 11)-(26, 19), one column too wide on each side; the crop must be the last
    // candidate that passed, (15, 11)-(25, 19), not that one.
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra16Buffer(image, 41, 31));
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 41; ++x)
            Bgra16Row(image, y)[x] = {1, 2, 3, static_cast<uint16_t>(x >= 15 && x < 26 && y >= 11 && y < 19 ? 65535 : 0)};
    CropRect rect{};
    ASSERT_TRUE(FindOpaqueCrop(image, false, &rect));
    EXPECT_EQ(rect.left, 15);
    EXPECT_EQ(rect.top, 11);
    EXPECT_EQ(rect.right, 25);
    EXPECT_EQ(rect.bottom, 19);
    ASSERT_TRUE(CropBgra16InPlace(image, rect));
    ASSERT_EQ(image->width, 10);
    ASSERT_EQ(image->height, 8);
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            ASSERT_EQ(AlphaAt(image, x, y), 65535);
}

TEST(CropSearch, HalfDiagonalCandidateIsTheWholeImage)
{
    const double d = std::sqrt(223.0 * 223 + 183.0 * 183);
    const CropRect whole = CropCandidate(223, 183, d / 2);
    EXPECT_EQ(whole.left, 0);
    EXPECT_EQ(whole.top, 0);
    EXPECT_EQ(whole.right, 223);
    EXPECT_EQ(whole.bottom, 183);
}

}  // namespace
}  // namespace free_rotation_test
