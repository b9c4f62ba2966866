#include "algorithms/resample/mesh_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "geometry_test_util.h"
#include "support/background_command.h"
#include "support/image_fixtures.h"

namespace mesh_transform_test {
namespace {

using geometry_test::Number;

int RunAlgorithm(CAlgorithm& algorithm, PixelBuffer* source, PixelBuffer* destination, void* params)
{
    algorithm.source = source;
    algorithm.destination = destination;
    algorithm.params = params;
    return algorithm.Run();
}

bool SamePixel(const Bgra16Pixel& a, const Bgra16Pixel& b)
{
    return a.b == b.b && a.g == b.g && a.r == b.r && a.a == b.a;
}

Bgra16Pixel At(const PixelBuffer* image, int x, int y)
{
    return Bgra16Row(image, y)[x];
}

// --- Mesh -------------------------------------------------------------------------------------

TEST(MeshTransform, RefusesBadGridsAndRunsOnlyWithOne)
{
    ScopedPixelBuffer source, destination;
    ASSERT_TRUE(MakePatternBgra16(source, 16, 16));
    CMeshTransform mesh;
    EXPECT_EQ(RunAlgorithm(mesh, source, destination, nullptr), 0);
    EXPECT_EQ(destination->data, nullptr);

    std::vector<MeshNode> nodes(9, MeshNode{0, 0});
    EXPECT_FALSE(mesh.SetMesh(nodes.data(), 0, 3, 3));
    EXPECT_FALSE(mesh.SetMesh(nodes.data(), -4, 3, 3));
    EXPECT_FALSE(mesh.SetMesh(nodes.data(), 8, 0, 3));
    EXPECT_FALSE(mesh.SetMesh(nullptr, 8, 3, 3));
    nodes[4].dx = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(mesh.SetMesh(nodes.data(), 8, 3, 3));
    nodes[4].dx = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(mesh.SetMesh(nodes.data(), 8, 3, 3));
    nodes[4].dx = -1e300;  // interpolating it with its neighbours would overflow to NaN
    EXPECT_FALSE(mesh.SetMesh(nodes.data(), 8, 3, 3));
    EXPECT_TRUE(SamePixel(SampleFloorBilinear(source, std::numeric_limits<double>::quiet_NaN(), 3), {0, 0, 0, 0}));
    EXPECT_EQ(RunAlgorithm(mesh, source, destination, nullptr), 0);
    nodes[4].dx = 0;
    ASSERT_TRUE(mesh.SetMesh(nodes.data(), 8, 3, 3));
    ASSERT_EQ(RunAlgorithm(mesh, source, destination, nullptr), 1);
    EXPECT_EQ(std::memcmp(destination->data, source->data, static_cast<size_t>(source->byteCount)), 0);
}

TEST(MeshTransform, OneDisplacedNodeMovesOnlyItsFourCells)
{
    ScopedPixelBuffer source, warped;
    ASSERT_TRUE(MakePatternBgra16(source, 50, 45));
    const int cell = 10, columns = 6, rows = 5;
    std::vector<MeshNode> nodes(columns * rows, MeshNode{0, 0});
    nodes[2 * columns + 2] = {10, 0};  // the node at (20, 20)
    CMeshTransform mesh;
    ASSERT_TRUE(mesh.SetMesh(nodes.data(), cell, columns, rows));
    ASSERT_EQ(RunAlgorithm(mesh, source, warped, nullptr), 1);
    ASSERT_EQ(warped->width, 50);
    for (int y = 0; y < 45; ++y)
        for (int x = 0; x < 50; ++x) {
            const bool nearNode = x >= 10 && x < 30 && y >= 10 && y < 30;
            if (!nearNode) {
                ASSERT_TRUE(SamePixel(At(warped, x, y), At(source, x, y))) << x << "," << y;
            }
        }
    // At the node the whole displacement applies and it falls off linearly towards the cells' far
    // sides: along the node's row, pixel 10 + k reads k pixels further right.
    for (int k = 0; k <= 10; ++k)
        EXPECT_TRUE(SamePixel(At(warped, 10 + k, 20), At(source, 10 + 2 * k, 20))) << k;
    // Diagonally half-way, a quarter of the displacement: 2.5 pixels, a blend.
    EXPECT_TRUE(SamePixel(At(warped, 25, 25), SampleFloorBilinear(source, 27.5, 25)));
}

TEST(MeshTransform, WholePixelShiftMovesThePictureWithZerosOutside)
{
    ScopedPixelBuffer source, warped;
    ASSERT_TRUE(MakePatternBgra16(source, 33, 27));
    const int cell = 8, columns = 6, rows = 5;  // the grid covers 40 x 32, past the image
    std::vector<MeshNode> nodes(columns * rows, MeshNode{3, -2});
    CMeshTransform mesh;
    ASSERT_TRUE(mesh.SetMesh(nodes.data(), cell, columns, rows));
    ASSERT_EQ(RunAlgorithm(mesh, source, warped, nullptr), 1);
    for (int y = 0; y < 27; ++y)
        for (int x = 0; x < 33; ++x) {
            const int sx = x + 3, sy = y - 2;
            const Bgra16Pixel expected = sx < 33 && sy >= 0 ? At(source, sx, sy) : Bgra16Pixel{0, 0, 0, 0};
            ASSERT_TRUE(SamePixel(At(warped, x, y), expected)) << x << "," << y;
        }
}

TEST(MeshTransform, NegativePositionsBlendWithTheZeroOutside)
{
    // Every pixel reads half a pixel to its left. At column 0 that is -0.5: floor gives the pixels -1
    // (zero) and 0 with equal weights; trunc would weight pixel 0 by 384/256 and pixel 1 by -128/256.
    ScopedPixelBuffer source, warped;
    ASSERT_TRUE(MakePatternBgra16(source, 12, 6));
    std::vector<MeshNode> nodes(3 * 2, MeshNode{-0.5, 0});
    CMeshTransform mesh;
    ASSERT_TRUE(mesh.SetMesh(nodes.data(), 6, 3, 2));
    ASSERT_EQ(RunAlgorithm(mesh, source, warped, nullptr), 1);
    for (int y = 0; y < 6; ++y) {
        const Bgra16Pixel s = At(source, 0, y), w = At(warped, 0, y);
        EXPECT_EQ(w.b, s.b / 2);
        EXPECT_EQ(w.g, s.g / 2);
        EXPECT_EQ(w.r, s.r / 2);
        EXPECT_EQ(w.a, s.a / 2);
        for (int x = 1; x < 12; ++x) {
            const Bgra16Pixel a = At(source, x - 1, y), b = At(source, x, y), m = At(warped, x, y);
            EXPECT_EQ(m.b, (a.b * 128 + b.b * 128) >> 8);
            EXPECT_EQ(m.a, (a.a * 128 + b.a * 128) >> 8);
        }
    }
}

// --- Shape ------------------------------------------------------------------------------------

struct Quad {
    ShapeCorner c[4];
};

ShapeTransformParams ShapeBlock(const Quad& quad, int width, int height, int step)
{
    return MakeShapeTransformParams(quad.c, width, height, step);
}

TEST(ShapeTransform, TheSourceRectangleReproducesTheSource)
{
    ScopedPixelBuffer source, mapped;
    ASSERT_TRUE(MakePatternBgra16(source, 40, 30));
    ShapeTransformParams block = ShapeBlock({{{0, 0}, {40, 0}, {0, 30}, {40, 30}}}, 40, 30, 1);
    CShapeTransform shape;
    ASSERT_EQ(RunAlgorithm(shape, source, mapped, &block), 1);
    EXPECT_FALSE(shape.vanishing1Usable);
    EXPECT_FALSE(shape.vanishing2Usable);
    EXPECT_DOUBLE_EQ(shape.exponent1, 1.0);
    EXPECT_DOUBLE_EQ(shape.exponent2, 1.0);
    ASSERT_EQ(mapped->width, 40);
    ASSERT_EQ(mapped->height, 30);
    // The identity mapping, averaged over the four sub-samples a quarter pixel apart.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            auto sample = [&](double sx, double sy) {
                return SampleFloorBilinear(source, std::min(sx, 39.0), std::min(sy, 29.0));
            };
            const Bgra16Pixel s[4] = {sample(x, y), sample(x + 0.25, y), sample(x, y + 0.25),
                                      sample(x + 0.25, y + 0.25)};
            const Bgra16Pixel got = At(mapped, x, y);
            // A whole position may come out a rounding step below its integer, which moves the weight
            // to the left neighbour by 1/256: a few levels of the fixture's noisy green.
            EXPECT_NEAR(got.b, (s[0].b + s[1].b + s[2].b + s[3].b) >> 2, 2) << x << "," << y;
            EXPECT_NEAR(got.g, (s[0].g + s[1].g + s[2].g + s[3].g) >> 2, 20) << x << "," << y;
            EXPECT_NEAR(got.r, (s[0].r + s[1].r + s[2].r + s[3].r) >> 2, 2) << x << "," << y;
            EXPECT_NEAR(got.a, (s[0].a + s[1].a + s[2].a + s[3].a) >> 2, 2) << x << "," << y;
        }
}

TEST(ShapeTransform, RefusedShapesLeaveAZeroedCanvas)
{
    ScopedPixelBuffer source;
    ASSERT_TRUE(MakePatternBgra16(source, 20, 20));
    struct Case {
        const char* name;
        Quad quad;
    };
    const Case cases[] = {
        {"diagonals cross outside the canvas", {{{100, 100}, {140, 100}, {100, 140}, {140, 140}}}},
        {"two corners on one point", {{{5, 5}, {5, 5}, {5, 40}, {40, 40}}}},
        {"all corners on a line", {{{0, 0}, {10, 10}, {20, 20}, {30, 30}}}},
        {"parallel diagonals (bow tie)", {{{0, 0}, {40, 0}, {40, 40}, {0, 40}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedPixelBuffer mapped;
        ASSERT_TRUE(MakePatternBgra16(mapped, 3, 3));
        ShapeTransformParams block = ShapeBlock(c.quad, 50, 50, 1);
        CShapeTransform shape;
        EXPECT_EQ(RunAlgorithm(shape, source, mapped, &block), 0);
        ASSERT_EQ(mapped->width, 50);
        ASSERT_EQ(mapped->height, 50);
        for (int32_t i = 0; i < mapped->byteCount; ++i)
            ASSERT_EQ(mapped->data[i], 0);
    }
    // A block too short to hold the size word, or an output that cannot exist, is refused before the
    // destination is touched.
    ScopedPixelBuffer untouched;
    ShapeTransformParams huge = ShapeBlock({{{0, 0}, {9, 0}, {0, 9}, {9, 9}}}, 70000, 70000, 1);
    CShapeTransform shape;
    EXPECT_EQ(RunAlgorithm(shape, source, untouched, &huge), 0);
    ShapeTransformParams empty = ShapeBlock({{{0, 0}, {9, 0}, {0, 9}, {9, 9}}}, 0, 10, 1);
    EXPECT_EQ(RunAlgorithm(shape, source, untouched, &empty), 0);
    EXPECT_EQ(untouched->data, nullptr);
}

TEST(ShapeTransform, OutsideTheShapeIsTransparentBlack)
{
    ScopedPixelBuffer source, mapped;
    ASSERT_TRUE(geometry_test::MakeSmoothPicture(source, 60, 40));
    const Quad quad{{{10, 4}, {70, 12}, {6, 50}, {64, 44}}};
    ShapeTransformParams block = ShapeBlock(quad, 80, 60, 1);
    CShapeTransform shape;
    ASSERT_EQ(RunAlgorithm(shape, source, mapped, &block), 1);
    int inside = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            // Edge sides by cross products, for the whole pixel footprint of the four sub-samples.
            auto side = [](ShapeCorner p, ShapeCorner q, double px, double py) {
                return (q.x - p.x) * (py - p.y) - (q.y - p.y) * (px - p.x);
            };
            bool anyInside = false, allInside = true;
            for (double oy : {0.0, 0.25})
                for (double ox : {0.0, 0.25}) {
                    const double px = x + ox, py = y + oy;
                    const bool in = side(quad.c[0], quad.c[1], px, py) >= 0 && side(quad.c[1], quad.c[3], px, py) >= 0 &&
                                    side(quad.c[3], quad.c[2], px, py) >= 0 && side(quad.c[2], quad.c[0], px, py) >= 0;
                    anyInside |= in;
                    allInside &= in;
                }
            const Bgra16Pixel p = At(mapped, x, y);
            if (!anyInside) {
                ASSERT_TRUE(SamePixel(p, {0, 0, 0, 0})) << x << "," << y;
            }
            if (allInside) {
                ASSERT_EQ(p.a, 65535) << x << "," << y;
                ++inside;
            }
        }
    EXPECT_GT(inside, 2000);
}

TEST(ShapeTransform, PreviewStepComputesEveryNthPixelAndRepeatsIt)
{
    ScopedPixelBuffer source, mapped;
    ASSERT_TRUE(MakePatternBgra16(source, 30, 30));
    const Quad quad{{{3, 2}, {50, 6}, {1, 41}, {47, 45}}};
    ShapeTransformParams block = ShapeBlock(quad, 51, 47, 4);
    CShapeTransform shape;
    ASSERT_EQ(RunAlgorithm(shape, source, mapped, &block), 1);
    int distinctAnchors = 0;
    for (int y = 0; y < 47; ++y)
        for (int x = 0; x < 51; ++x) {
            const int ax = 4 * (x / 4), ay = 4 * (y / 4);
            if (x == ax && y == ay) {
                ASSERT_TRUE(SamePixel(At(mapped, x, y), shape.SamplePoint(x, y, true))) << x << "," << y;
                if (ax > 0 && !SamePixel(At(mapped, x, y), At(mapped, ax - 4, ay)))
                    ++distinctAnchors;
            } else {
                ASSERT_TRUE(SamePixel(At(mapped, x, y), At(mapped, ax, ay))) << x << "," << y;
            }
        }
    EXPECT_GT(distinctAnchors, 50);
}

TEST(ShapeTransform, OnePixelSourcesStayInsideTheirPixels)
{
    // The last index is held at width - 2; for one pixel that is -1. Holding the position instead
    // samples the one pixel everywhere inside the shape.
    for (const auto& size : {std::pair{1, 1}, std::pair{1, 7}, std::pair{5, 1}}) {
        SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
        ScopedPixelBuffer source, mapped;
        ASSERT_TRUE(AllocBgra16Buffer(source, size.first, size.second));
        for (int y = 0; y < size.second; ++y)
            for (int x = 0; x < size.first; ++x)
                Bgra16Row(source, y)[x] = {1000, 2000, 3000, 65535};
        ShapeTransformParams block = ShapeBlock({{{2, 1}, {30, 3}, {1, 25}, {28, 27}}}, 32, 30, 1);
        CShapeTransform shape;
        ASSERT_EQ(RunAlgorithm(shape, source, mapped, &block), 1);
        const Bgra16Pixel centre = At(mapped, 15, 14);
        EXPECT_TRUE(SamePixel(centre, {1000, 2000, 3000, 65535}));
    }
}

TEST(ShapeTransform, AngleMeasureHoldsItsCosineInRange)
{
    const ShapePoint v{0, 0};
    EXPECT_DOUBLE_EQ(CShapeTransform::AngleMeasure(v, {10, 0}, {20, 0}), 0.0);
    // An obtuse angle has a negative cosine: held at 0, the measure is acos(0).
    EXPECT_DOUBLE_EQ(CShapeTransform::AngleMeasure(v, {10, 0}, {-10, 1}), std::acos(0.0));
    EXPECT_DOUBLE_EQ(CShapeTransform::AngleMeasure(v, v, {3, 4}), 0.0);
    EXPECT_NEAR(CShapeTransform::AngleMeasure(v, {10, 0}, {0, 10}), std::acos(0.0), 1e-12);
    EXPECT_FALSE(std::isnan(CShapeTransform::AngleMeasure({1e5, 1e5}, {1e5 + 1e-9, 1e5}, {1e5 + 2e-9, 1e5})));
}

TEST(ShapeTransform, PerspectiveMatchesImageMagick)
{
    ASSERT_TRUE(test_support::HaveTool("convert"));
    // Blue and green are the source position (800 and 1000 levels a pixel): bilinear sampling keeps
    // them exact, so each output pixel tells where in the source it was read.
    constexpr double kPerX = 800, kPerY = 1000;
    ScopedPixelBuffer source;
    ASSERT_TRUE(AllocBgra16Buffer(source, 80, 60));
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x)
            Bgra16Row(source, y)[x] = {static_cast<uint16_t>(x * kPerX), static_cast<uint16_t>(y * kPerY), 30000, 65535};
    struct Case {
        const char* name;
        Quad quad;
        double maxError;  // in source pixels
        double meanError;
    };
    // The design's mapping matches a true perspective at the corners and the diagonals' crossing and
    // bends a little between them; a plain rectangle is matched exactly.
    const Case cases[] = {
        {"keystone", {{{20, 5}, {80, 5}, {2, 70}, {98, 70}}}, 2.6, 1.2},
        {"both vanishing points", {{{8, 6}, {90, 14}, {4, 66}, {84, 58}}}, 2.6, 1.2},
        {"moved rectangle", {{{10, 8}, {90, 8}, {10, 68}, {90, 68}}}, 0.05, 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedPixelBuffer mapped, theirs;
        ShapeTransformParams block = ShapeBlock(c.quad, 100, 76, 1);
        CShapeTransform shape;
        ASSERT_EQ(RunAlgorithm(shape, source, mapped, &block), 1);
        // Source corners onto the shape. ImageMagick samples pixel centres (x + 0.5) and reads
        // source index i at i + 0.5; our four sub-samples average around x + 0.125.
        const double sourceCorners[4][2] = {{0, 0}, {80, 0}, {0, 60}, {80, 60}};
        std::string points;
        for (int k = 0; k < 4; ++k)
            points += Number(sourceCorners[k][0] + 0.5) + "," + Number(sourceCorners[k][1] + 0.5) + " " +
                      Number(c.quad.c[k].x + 0.375) + "," + Number(c.quad.c[k].y + 0.375) + " ";
        ASSERT_TRUE(geometry_test::RunMagick(source,
                                             "-virtual-pixel transparent -background none -filter point "
                                             "-interpolate bilinear -define distort:viewport=100x76+0+0 "
                                             "-distort Perspective '" +
                                                 points + "'",
                                             theirs));
        ASSERT_EQ(theirs->width, 100);
        ASSERT_EQ(theirs->height, 76);
        double errorSum = 0, maxError = 0;
        int compared = 0, oursCovered = 0, theirsCovered = 0;
        for (int y = 0; y < 76; ++y)
            for (int x = 0; x < 100; ++x) {
                const Bgra16Pixel a = At(mapped, x, y), b = At(theirs, x, y);
                oursCovered += a.a >= 32768;
                theirsCovered += b.a >= 32768;
                if (a.a != 65535 || b.a != 65535)
                    continue;
                const double error = std::hypot((a.b - b.b) / kPerX, (a.g - b.g) / kPerY);
                errorSum += error;
                maxError = std::max(maxError, error);
                ++compared;
            }
        ASSERT_GT(compared, 2500);
        EXPECT_LT(maxError, c.maxError);
        EXPECT_LT(errorSum / compared, c.meanError);
        // Both fill the same shape.
        EXPECT_NEAR(oursCovered, theirsCovered, 0.02 * theirsCovered);
    }
}

}  // namespace
}  // namespace mesh_transform_test
