// Stroke growing: the flood's order and reach, the uncertain band's widths, the working copy of
// large photos, stray stroke values and the rule that a failed call leaves the caller's planes.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "algorithms/filters/stroke_grow.h"
#include "photo_filter_test_util.h"
#include "stroke_matting_test_util.h"

namespace stroke_grow_test {
namespace {

class StrokeGrowTest : public PhotoFilterTest {};

TEST_F(StrokeGrowTest, BandHalfWidthFollowsTheEdgeStrength)
{
    struct Case {
        int mean, reach, expected;
    } cases[] = {
        {128, 51, 5}, {255, 51, 5}, {1020, 100, 5},  // strong edges: the 11-pixel band
        {0, 51, 56},  {0, 100, 105}, {0, 5, 10},     // featureless: 2 b + 11 wide
        {64, 100, 11},                               // (64 / 128)^4 = 1/16 of b
        {96, 100, 5},                                // (1/4)^4 * 100 = 0.39, truncated
        {127, 100, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CStrokeGrow::BandHalfWidth(c.mean, c.reach), c.expected) << c.mean << " " << c.reach;
}

TEST_F(StrokeGrowTest, CostsAreSymmetricAndTheOuterRingCostsNothing)
{
    ScopedPixelBuffer photo;
    ASSERT_TRUE(MakePhotoLike16(photo, 61, 47));
    CStrokeGrow grow;
    ASSERT_TRUE(grow.BuildEdgeCosts(photo));
    const int w = 61, h = 47;
    int nonzero = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* c = Bgra8PixelAddress(&grow.costs, x, y);
            const bool ring = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            if (ring) {
                ASSERT_EQ(c[0] | c[1] | c[2] | c[3], 0) << x << "," << y;
                continue;
            }
            nonzero += c[kCostRight] != 0;
            if (x + 2 < w) {
                EXPECT_EQ(c[kCostRight], Bgra8PixelAddress(&grow.costs, x + 1, y)[kCostLeft]) << x << "," << y;
            }
            if (y + 2 < h) {
                EXPECT_EQ(c[kCostDown], Bgra8PixelAddress(&grow.costs, x, y + 1)[kCostUp]) << x << "," << y;
            }
        }
    }
    EXPECT_GT(nonzero, 100);  // the scene's edges cost something
}

// A 3x3 flat photo has one interior pixel; its label comes from its first labelled neighbour in
// the order above, below, left, right.
TEST_F(StrokeGrowTest, APixelReachedFromBothSidesTakesItsFirstLabelledNeighbour)
{
    struct Case {
        uint8_t above, below, left, right, expected;
    } cases[] = {
        {kLabelOutside, kLabelInside, kLabelInside, kLabelInside, kLabelOutside},
        {0, kLabelInside, kLabelOutside, kLabelOutside, kLabelInside},
        {0, 0, kLabelInside, kLabelOutside, kLabelInside},
        {0, 0, 0, kLabelOutside, kLabelOutside},
        {0, 0, 0, 0, 0},  // nothing reaches it
    };
    ScopedPixelBuffer photo;
    FillBgra16(photo, 3, 3, Bgra16Pixel{9000, 20000, 30000, 65535});
    for (const Case& c : cases) {
        CStrokeGrow grow;
        ASSERT_TRUE(grow.BuildEdgeCosts(photo));
        ASSERT_TRUE(AllocPlane8Buffer(&grow.labels, 3, 3));
        std::memset(grow.labels.data, 0, 9);
        grow.labels.data[1] = c.above;
        grow.labels.data[7] = c.below;
        grow.labels.data[3] = c.left;
        grow.labels.data[5] = c.right;
        grow.GrowRegions();
        EXPECT_EQ(grow.labels.data[4], c.expected) << int(c.above) << int(c.below) << int(c.left) << int(c.right);
    }
}

// Two colour halves meet at a sharp edge; the regions stop there and the band is 11 pixels wide.
TEST_F(StrokeGrowTest, RegionsMeetAtTheStrongEdgeWithAnElevenPixelBand)
{
    const int w = 120, h = 60, edge = 70;
    ScopedPixelBuffer photo;
    ASSERT_TRUE(AllocBgra16Buffer(photo, w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            Bgra16Row(photo, y)[x] = x < edge ? Bgra16Pixel{4000, 9000, 50000, 65535} : Bgra16Pixel{45000, 30000, 3000, 65535};
    ScopedPixelBuffer strokes;
    ASSERT_TRUE(AllocPlane8Buffer(strokes, w, h));
    std::memset(strokes->data, 0, static_cast<size_t>(w * h));
    for (int y = 20; y < 40; ++y) {
        strokes->data[y * w + 10] = kStrokeInside;
        strokes->data[y * w + 110] = kStrokeOutside;
    }
    ScopedPixelBuffer sure, possible;
    CStrokeGrow grow;
    ASSERT_TRUE(grow.Grow(strokes, sure, possible, photo));
    ASSERT_EQ(sure->width, w);
    ASSERT_EQ(possible->height, h);
    // Away from the frame, whose unstroked ring borders the inside region with a band of its own.
    for (int y = 20; y < 40; ++y) {
        int first = -1, last = -1;
        for (int x = 15; x < w; ++x) {
            const uint8_t s = sure->data[y * w + x], p = possible->data[y * w + x];
            if (x < edge - 6) {
                ASSERT_EQ(s, 255) << x << "," << y;
            }
            if (x > edge + 5) {
                ASSERT_EQ(p, 0) << x << "," << y;
            }
            if (s == 0 && p == 255) {
                if (first < 0)
                    first = x;
                last = x;
            }
        }
        // The outside flood queues the first column past the edge, but a pixel takes the label of its
        // first labelled neighbour when it leaves the queue: its left one, inside. So the inside
        // region ends one column past the edge and the band is centred there.
        EXPECT_EQ(first, edge - 5) << y;
        EXPECT_EQ(last, edge + 5) << y;
    }
}

// Inside and outside strokes on a flat photo: the regions meet half way and, with no edge to
// hold them, the band widens to 2 b + 11 (b = 200 / 20).
TEST_F(StrokeGrowTest, AFeaturelessBorderGetsTheWidestBand)
{
    const int w = 200, h = 40;
    ScopedPixelBuffer photo;
    FillBgra16(photo, w, h, Bgra16Pixel{20000, 20000, 20000, 65535});
    ScopedPixelBuffer strokes;
    ASSERT_TRUE(AllocPlane8Buffer(strokes, w, h));
    std::memset(strokes->data, 0, static_cast<size_t>(w * h));
    for (int y = 1; y < h - 1; ++y) {
        strokes->data[y * w + 40] = kStrokeInside;
        strokes->data[y * w + 160] = kStrokeOutside;
    }
    ScopedPixelBuffer sure, possible;
    CStrokeGrow grow;
    ASSERT_TRUE(grow.Grow(strokes, sure, possible, photo));
    const int y = h / 2;
    int band = 0;
    for (int x = 50; x < 150; ++x)  // away from the band along the unstroked frame
        band += sure->data[y * w + x] == 0 && possible->data[y * w + x] == 255;
    EXPECT_EQ(band, 2 * 10 + 11);
}

TEST_F(StrokeGrowTest, OuterRingStrokesStayAndUnreachedPixelsEndOutside)
{
    const int w = 9, h = 7;
    ScopedPixelBuffer photo;
    ASSERT_TRUE(MakePhotoLike16(photo, w, h));
    ScopedPixelBuffer strokes;
    ASSERT_TRUE(AllocPlane8Buffer(strokes, w, h));
    std::memset(strokes->data, 0, static_cast<size_t>(w * h));
    strokes->data[0] = kStrokeInside;  // a corner: its neighbours are ring pixels, never grown
    ScopedPixelBuffer sure, possible;
    CStrokeGrow grow;
    ASSERT_TRUE(grow.Grow(strokes, sure, possible, photo));
    for (int i = 0; i < w * h; ++i) {
        EXPECT_EQ(sure->data[i], i == 0 ? 255 : 0) << i;
        EXPECT_EQ(possible->data[i], i == 0 ? 255 : 0) << i;
    }
}

// An outside stroke along the frame of an opaque photo floods the flat background: the frame must
// not read as an edge (its alpha byte blurred into the gradient would wall the stroke in, and the
// inside would take the whole photo).
TEST_F(StrokeGrowTest, AnOutsideStrokeAlongTheFrameIsNotWalledIn)
{
    const int w = 80, h = 60;
    ScopedPixelBuffer photo;
    FillBgra16(photo, w, h, Bgra16Pixel{20000, 20000, 20000, 65535});
    for (int y = 20; y < 40; ++y)
        for (int x = 30; x < 50; ++x)
            Bgra16Row(photo, y)[x] = Bgra16Pixel{17000, 20000, 24000, 65535};  // a weak edge
    ScopedPixelBuffer strokes;
    ASSERT_TRUE(AllocPlane8Buffer(strokes, w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            strokes->data[y * w + x] = (x == 0 || y == 0 || x == w - 1 || y == h - 1) ? kStrokeOutside
                                       : (x == 40 && y > 25 && y < 35)               ? kStrokeInside
                                                                                     : kStrokeNone;
    ScopedPixelBuffer sure, possible;
    CStrokeGrow grow;
    ASSERT_TRUE(grow.Grow(strokes, sure, possible, photo));
    for (const auto& [x, y] : {std::pair{3, 3}, std::pair{10, 30}, std::pair{70, 50}, std::pair{40, 5}})
        EXPECT_EQ(possible->data[y * w + x], 0) << x << "," << y;
    EXPECT_EQ(possible->data[30 * w + 40], 255);
}

// The stroke tool paints 1 and 3 only; a stray 2 would become a third label (160) that blocks the
// inside flood, and a stray 6 would wrap to 224 and count as inside.
TEST_F(StrokeGrowTest, StrayStrokeValuesCountAsUnstroked)
{
    const int w = 40, h = 30;
    ScopedPixelBuffer photo;
    FillBgra16(photo, w, h, Bgra16Pixel{30000, 30000, 30000, 65535});
    struct Case {
        uint8_t real, stray, expected;
    } cases[] = {{kStrokeInside, 2, 255}, {kStrokeOutside, 6, 0}, {kStrokeOutside, 255, 0}};
    for (const Case& c : cases) {
        ScopedPixelBuffer strokes;
        ASSERT_TRUE(AllocPlane8Buffer(strokes, w, h));
        std::memset(strokes->data, 0, static_cast<size_t>(w * h));
        // The frame carries the real stroke so that no band forms along it.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                strokes->data[y * w + x] = (x == 0 || y == 0 || x == w - 1 || y == h - 1) ? c.real : 0;
        for (int y = 5; y < 25; ++y)
            strokes->data[y * w + 30] = c.stray;
        ScopedPixelBuffer sure, possible;
        CStrokeGrow grow;
        ASSERT_TRUE(grow.Grow(strokes, sure, possible, photo));
        for (int i = 0; i < w * h; ++i) {
            ASSERT_EQ(sure->data[i], c.expected) << int(c.stray) << " at " << i;
            ASSERT_EQ(possible->data[i], c.expected) << int(c.stray) << " at " << i;
        }
    }
}

// 2000 pixels on the long side is processed at full size (a hard 0/255 band); 2001 runs on the
// 1024-pixel copy and the enlarged planes have soft borders.
TEST_F(StrokeGrowTest, OnlyPhotosLongerThan2000PixelsUseTheWorkingCopy)
{
    for (const int w : {2000, 2001}) {
        const int h = 40;
        ScopedPixelBuffer photo;
        ASSERT_TRUE(MakePhotoLike16(photo, w, h));
        ScopedPixelBuffer strokes;
        ASSERT_TRUE(AllocPlane8Buffer(strokes, w, h));
        std::memset(strokes->data, 0, static_cast<size_t>(w) * h);
        for (int x = 100; x < 300; ++x)
            strokes->data[20 * w + x] = kStrokeInside;
        for (int x = 1500; x < 1900; ++x)
            strokes->data[20 * w + x] = kStrokeOutside;
        ScopedPixelBuffer sure, possible;
        CStrokeGrow grow;
        ASSERT_TRUE(grow.Grow(strokes, sure, possible, photo));
        ASSERT_EQ(sure->width, w);
        ASSERT_EQ(possible->width, w);
        EXPECT_EQ(grow.labels.width, w == 2000 ? 2000 : 1024);
        EXPECT_EQ(grow.labels.height, w == 2000 ? 40 : 40 * 1024 / 2001);
        int soft = 0;
        for (int i = 0; i < w * h; ++i)
            soft += (possible->data[i] != 0 && possible->data[i] != 255) + (sure->data[i] != 0 && sure->data[i] != 255);
        if (w == 2000)
            EXPECT_EQ(soft, 0);
        else
            EXPECT_GT(soft, 0);
    }
}

TEST_F(StrokeGrowTest, AFailedCallKeepsTheCallersPlanes)
{
    ScopedPixelBuffer photo;
    ASSERT_TRUE(MakePhotoLike16(photo, 50, 40));
    ScopedPixelBuffer sure, possible, wrongStrokes, empty;
    ASSERT_TRUE(AllocPlane8Buffer(sure, 50, 40));
    ASSERT_TRUE(AllocPlane8Buffer(possible, 50, 40));
    std::memset(sure->data, 77, 2000);
    std::memset(possible->data, 99, 2000);
    ASSERT_TRUE(AllocPlane8Buffer(wrongStrokes, 49, 40));
    std::memset(wrongStrokes->data, kStrokeInside, static_cast<size_t>(wrongStrokes->byteCount));
    CStrokeGrow grow;
    EXPECT_FALSE(grow.Grow(wrongStrokes, sure, possible, photo));
    EXPECT_FALSE(grow.Grow(wrongStrokes, sure, possible, empty));
    EXPECT_FALSE(grow.Grow(empty, sure, possible, photo));
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(sure->data[i], 77);
        ASSERT_EQ(possible->data[i], 99);
    }
}

// Narrow and small photos, with strokes everywhere they fit: run under the sanitizers.
TEST_F(StrokeGrowTest, TinyAndNarrowPhotosGrowCleanly)
{
    for (const int w : {1, 2, 3, 50, 100, 200}) {
        for (const int h : {1, 2, 3, 37}) {
            ScopedPixelBuffer photo;
            ASSERT_TRUE(MakePhotoLike16(photo, w, h));
            ScopedPixelBuffer strokes;
            ASSERT_TRUE(AllocPlane8Buffer(strokes, w, h));
            for (int i = 0; i < w * h; ++i)
                strokes->data[i] = (i % 11 == 0) ? kStrokeInside : (i % 13 == 0) ? kStrokeOutside : 0;
            ScopedPixelBuffer sure, possible;
            CStrokeGrow grow;
            ASSERT_TRUE(grow.Grow(strokes, sure, possible, photo)) << w << "x" << h;
            ASSERT_EQ(sure->width, w);
            ASSERT_EQ(possible->height, h);
            for (int i = 0; i < w * h; ++i)
                ASSERT_LE(sure->data[i], possible->data[i]) << w << "x" << h << " at " << i;
        }
    }
}

}  // namespace
}  // namespace stroke_grow_test
