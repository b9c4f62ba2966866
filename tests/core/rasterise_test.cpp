#include "core/rasterise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace rasterise_test {
namespace {

// Even-odd coverage of one pixel, sample by sample, without any of the rasteriser's bookkeeping.
uint8_t ReferenceCoverage(const std::vector<RasterPoint>& poly, int x, int y)
{
    int n = 0;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            const double sy = (y - 0.33) + j * 0.33;
            const double sx = i * 0.33 + (x - 0.33);
            int crossings = 0;
            for (size_t k = 0; k + 1 < poly.size(); ++k) {
                RasterPoint a = poly[k], b = poly[k + 1];
                if (!(a.y < b.y))
                    std::swap(a, b);
                if (a.y <= sy && sy < b.y) {
                    const double cx = a.x + (sy - a.y) * (b.x - a.x) / double(b.y - a.y);
                    if (cx <= sx)
                        ++crossings;
                }
            }
            n += crossings & 1;
        }
    return CoverageValue(n);
}

TEST(Rasterise, SquareHasTheDocumentedEdgeValues)
{
    const std::vector<RasterPoint> square = {{2, 2}, {6, 2}, {6, 6}, {2, 6}, {2, 2}};
    std::vector<uint8_t> pixels(100, 0xEE);
    PixelBuffer mask{pixels.data(), pixels.data(), 10, 10, 100, 100};
    ASSERT_EQ(RasterizePolygonMask(square.data(), 5, &mask), S_OK);
    auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y * 10 + x)]; };
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            int expected = 0;
            const bool innerX = x >= 3 && x <= 5, innerY = y >= 3 && y <= 5;
            if (innerX && innerY)
                expected = 255;
            else if ((x == 2 && innerY) || (y == 2 && innerX))
                expected = 171;
            else if ((x == 6 && innerY) || (y == 6 && innerX))
                expected = 87;
            else if (x == 2 && y == 2)
                expected = 115;
            else if (x == 6 && y == 6)
                expected = 31;
            else if ((x == 2 && y == 6) || (x == 6 && y == 2))
                expected = 59;
            EXPECT_EQ(at(x, y), expected) << x << "," << y;
        }
}

TEST(Rasterise, StarLeavesItsCentreEmptyAndMatchesTheReference)
{
    std::vector<RasterPoint> star;
    for (int k = 0; k <= 5; ++k) {
        const double angle = (-90.0 + 144.0 * (k % 5)) * 3.14159265358979 / 180.0;
        star.push_back({static_cast<int32_t>(std::lround(30 + 25 * std::cos(angle))),
                        static_cast<int32_t>(std::lround(30 + 25 * std::sin(angle)))});
    }
    std::vector<uint8_t> pixels(60 * 60);
    PixelBuffer mask{pixels.data(), pixels.data(), 60, 60, 3600, 3600};
    ASSERT_EQ(RasterizePolygonMask(star.data(), static_cast<int>(star.size()), &mask), S_OK);
    EXPECT_EQ(pixels[30 * 60 + 30], 0);   // the central pentagon
    EXPECT_EQ(pixels[10 * 60 + 30], 255);  // inside the top point
    int mismatches = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            mismatches += pixels[static_cast<size_t>(y * 60 + x)] != ReferenceCoverage(star, x, y);
    EXPECT_EQ(mismatches, 0);
}

TEST(Rasterise, VerticesOutsideTheMaskAreClipped)
{
    const std::vector<RasterPoint> big = {{-50, -20}, {200, 3}, {4, 90}, {-50, -20}};
    std::vector<uint8_t> pixels(12 * 9);
    PixelBuffer mask{pixels.data(), pixels.data(), 12, 9, 108, 108};
    ASSERT_EQ(RasterizePolygonMask(big.data(), 4, &mask), S_OK);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(pixels[static_cast<size_t>(y * 12 + x)], ReferenceCoverage(big, x, y)) << x << "," << y;
}

TEST(Rasterise, RefusesOpenOrShortPolygonsWithoutTouchingTheMask)
{
    std::vector<uint8_t> pixels(16, 7);
    PixelBuffer mask{pixels.data(), pixels.data(), 4, 4, 16, 16};
    const RasterPoint triangle[3] = {{0, 0}, {3, 0}, {0, 0}};
    EXPECT_EQ(RasterizePolygonMask(triangle, 3, &mask), E_FAIL);
    const RasterPoint open[4] = {{0, 0}, {3, 0}, {3, 3}, {0, 1}};
    EXPECT_EQ(RasterizePolygonMask(open, 4, &mask), E_FAIL);
    EXPECT_EQ(pixels[5], 7);
    const RasterPoint closed[4] = {{0, 0}, {3, 0}, {3, 3}, {0, 0}};
    PixelBuffer empty{nullptr, nullptr, 4, 4, 0, 0};
    EXPECT_EQ(RasterizePolygonMask(closed, 4, &empty), E_FAIL);
    // A horizontal-only outline crosses no sub-scanline.
    const RasterPoint flat[4] = {{0, 1}, {3, 1}, {1, 1}, {0, 1}};
    ASSERT_EQ(RasterizePolygonMask(flat, 4, &mask), S_OK);
    for (uint8_t v : pixels)
        EXPECT_EQ(v, 0);
}

}  // namespace
}  // namespace rasterise_test
