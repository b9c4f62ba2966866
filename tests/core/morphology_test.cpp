#include "core/morphology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/random15.h"

namespace morphology_test {
namespace {

void MakePlane(PixelBuffer* plane, int width, int height, uint8_t value = 0)
{
    AllocPlane8Buffer(plane, width, height);
    std::memset(plane->data, value, static_cast<size_t>(width) * height);
}

uint8_t& At(PixelBuffer* plane, int x, int y)
{
    return plane->data[static_cast<size_t>(y) * plane->width + x];
}

int CountNonZero(const PixelBuffer* plane)
{
    return static_cast<int>(std::count_if(plane->data, plane->data + plane->width * plane->height,
                                          [](uint8_t v) { return v != 0; }));
}

// Disc extreme by brute force over the clipped disc (no candidate rules).
uint8_t ReferenceDisc(const PixelBuffer* src, int x, int y, int r, bool maximum)
{
    int best = maximum ? 0 : 255;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            if (dx * dx + dy * dy > r * r)
                continue;
            const int sx = x + dx, sy = y + dy;
            if (sx < 0 || sy < 0 || sx >= src->width || sy >= src->height)
                continue;
            const int v = src->data[sy * src->width + sx];
            best = maximum ? std::max(best, v) : std::min(best, v);
        }
    return static_cast<uint8_t>(best);
}

TEST(Morphology, GrowingAPixelMakesTheDisc)
{
    CChannelOP op;
    ScopedPixelBuffer src, dst;
    MakePlane(src, 9, 9);
    At(src, 4, 4) = 200;
    ASSERT_TRUE(op.GrowPlane8(src, dst, 2));
    EXPECT_EQ(CountNonZero(dst), 13);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) {
            const int d2 = (x - 4) * (x - 4) + (y - 4) * (y - 4);
            EXPECT_EQ(At(dst, x, y), d2 <= 4 ? 200 : 0) << x << "," << y;
        }
    ASSERT_TRUE(op.GrowPlane8(src, dst, 1));
    EXPECT_EQ(CountNonZero(dst), 5);
    EXPECT_EQ(At(dst, 4, 3), 200);
    EXPECT_EQ(At(dst, 3, 3), 0);
}

TEST(Morphology, ShrinkingTheSquareKeepsTheCentreOrNothing)
{
    CChannelOP op;
    ScopedPixelBuffer src, dst;
    MakePlane(src, 11, 11);
    for (int y = 3; y < 8; ++y)
        for (int x = 3; x < 8; ++x)
            At(src, x, y) = 255;
    ASSERT_TRUE(op.ShrinkPlane8(src, dst, 2, false));
    EXPECT_EQ(CountNonZero(dst), 1);
    EXPECT_EQ(At(dst, 5, 5), 255);
    ASSERT_TRUE(op.ShrinkPlane8(src, dst, 3, true));
    ASSERT_NE(dst->data, nullptr);  // the box is too narrow: cleared, not released
    EXPECT_EQ(CountNonZero(dst), 0);
}

TEST(Morphology, MaskAtTheBorderDoesNotShrinkAwayFromIt)
{
    CChannelOP op;
    ScopedPixelBuffer src, dst;
    MakePlane(src, 8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 4; ++x)
            At(src, x, y) = 255;
    ASSERT_TRUE(op.ShrinkPlane8(src, dst, 1, false));
    EXPECT_EQ(At(dst, 0, 0), 255);
    EXPECT_EQ(At(dst, 2, 7), 255);
    EXPECT_EQ(At(dst, 3, 4), 0);
}

TEST(Morphology, ThinDiagonalShrinksToAReleasedPlane)
{
    CChannelOP op;
    ScopedPixelBuffer src, dst;
    MakePlane(src, 30, 30);
    for (int i = 0; i < 20; ++i)
        At(src, i + 2, i + 3) = 255;
    ASSERT_TRUE(op.ShrinkPlane8(src, dst, 1, true));
    EXPECT_EQ(dst->data, nullptr);
    EXPECT_EQ(dst->width, 30);
    EXPECT_EQ(dst->height, 30);
}

TEST(Morphology, GrowAndShrinkMatchTheBruteForceDisc)
{
    const uint64_t savedLimit = gMorphologyWindowBankLimit;
    for (uint64_t limit : {savedLimit, uint64_t{0}}) {  // window banks, then range tables
        gMorphologyWindowBankLimit = limit;
        CChannelOP op;
        ScopedPixelBuffer src, grown, shrunk;
        for (int r : {1, 2, 3, 5, 9, 40}) {
            MakePlane(src, 37, 23);
            SeedRandom15(static_cast<uint32_t>(r));
            for (int y = 4; y < 20; ++y)
                for (int x = 6; x < 33; ++x)
                    At(src, x, y) = static_cast<uint8_t>(Random15() % 4 == 0 ? 255 : Random15() % 256);
            At(src, 0, 22) = 90;  // the box reaches the corners
            ASSERT_TRUE(op.GrowPlane8(src, grown, r));
            ASSERT_TRUE(op.ShrinkPlane8(src, shrunk, r, false));
            for (int y = 0; y < 23; ++y)
                for (int x = 0; x < 37; ++x) {
                    const uint8_t v = At(src, x, y);
                    const uint8_t grownExpected = v == 255 ? 255 : ReferenceDisc(src, x, y, r, true);
                    const bool boxHoldsDisc = 33 >= 2 * r && 19 >= 2 * r;  // box [0, 33) x [4, 23)
                    const uint8_t shrunkExpected = v == 0 || !boxHoldsDisc ? 0 : ReferenceDisc(src, x, y, r, false);
                    ASSERT_EQ(At(grown, x, y), grownExpected) << limit << " " << r << " " << x << "," << y;
                    ASSERT_EQ(At(shrunk, x, y), shrunkExpected) << limit << " " << r << " " << x << "," << y;
                }
        }
    }
    gMorphologyWindowBankLimit = savedLimit;
}

TEST(Morphology, BorderBandWidths)
{
    CChannelOP op;
    ScopedPixelBuffer src, band, expectedInner;
    MakePlane(src, 20, 20);
    for (int y = 5; y < 15; ++y)
        for (int x = 5; x < 15; ++x)
            At(src, x, y) = 255;
    ASSERT_TRUE(op.PlaneBorderBand(src, band, 1));
    // Width 1: the mask minus its erosion, just inside the edge.
    EXPECT_EQ(At(band, 5, 9), 255);
    EXPECT_EQ(At(band, 6, 9), 0);
    EXPECT_EQ(At(band, 4, 9), 0);
    ASSERT_TRUE(op.PlaneBorderBand(src, band, 4));
    // Width 4: two pixels outside and two inside.
    for (int x = 0; x < 20; ++x)
        EXPECT_EQ(At(band, x, 10), (x >= 3 && x <= 6) || (x >= 13 && x <= 16) ? 255 : 0) << x;

    ScopedPixelBuffer empty, grown, shrunk;
    MakePlane(empty, 6, 6);
    ASSERT_TRUE(op.GrowPlane8(empty, grown, 3));
    EXPECT_EQ(CountNonZero(grown), 0);
    ASSERT_TRUE(op.ShrinkPlane8(empty, shrunk, 3, true));
    ASSERT_NE(shrunk->data, nullptr);
    EXPECT_EQ(CountNonZero(shrunk), 0);
    ASSERT_TRUE(op.PlaneBorderBand(empty, band, 3));
    EXPECT_EQ(band->data, nullptr);
}

TEST(Morphology, OnePixelWideAndHugeRadiiStayInside)
{
    CChannelOP op;
    ScopedPixelBuffer src, dst;
    MakePlane(src, 1, 7);
    At(src, 0, 3) = 80;
    ASSERT_TRUE(op.GrowPlane8(src, dst, 2));
    EXPECT_EQ(At(dst, 0, 1), 80);
    EXPECT_EQ(At(dst, 0, 0), 0);
    ASSERT_TRUE(op.GrowPlane8(src, dst, 1000000));
    EXPECT_EQ(CountNonZero(dst), 7);
    ASSERT_TRUE(op.ShrinkPlane8(src, dst, 1000000, true));
    EXPECT_EQ(CountNonZero(dst), 0);
    // Growing into the source's own buffer leaves a correct result.
    ASSERT_TRUE(op.GrowPlane8(src, src, 1));
    EXPECT_EQ(At(src, 0, 2), 80);
    EXPECT_EQ(At(src, 0, 1), 0);
}

}  // namespace
}  // namespace morphology_test
