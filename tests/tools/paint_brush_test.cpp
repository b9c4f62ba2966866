// The brush's numbers: the tip mask, the size steps and their limits, and clamping of stored values.
#include <gtest/gtest.h>

#include <cmath>

#include "tools/paint_brush.h"

namespace paint_brush_test {
namespace {

uint8_t MaskAt(const PaintBrush& b, int x, int y)
{
    return b.mask.data[static_cast<size_t>(y) * b.mask.width + x];
}

TEST(PaintBrushTest, HardTipIsADiscAntiAliasedOverOnePixel)
{
    PaintBrush brush;
    brush.size = 9;
    brush.softness = 0;
    ASSERT_TRUE(brush.BuildMask());
    ASSERT_EQ(brush.mask.width, 10);  // trunc(9 + 1)
    ASSERT_EQ(brush.mask.height, 10);
    const double c = 4.5, r = 4.5;
    int between = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const double t = std::hypot(x - c, y - c);
            const int v = MaskAt(brush, x, y);
            if (t <= r - 0.5)
                EXPECT_EQ(v, 255) << x << "," << y;
            else if (t > r + 0.5)
                EXPECT_EQ(v, 0) << x << "," << y;
            else if (v > 0 && v < 255)
                ++between;
        }
    EXPECT_GT(between, 0);
}

TEST(PaintBrushTest, SoftTipIsWiderAndFadesOutward)
{
    PaintBrush brush;
    brush.size = 16;
    brush.softness = 80;
    ASSERT_TRUE(brush.BuildMask());
    ASSERT_EQ(brush.mask.width, 33);  // (80 / 80 + 1) x 16 + 1
    const int mid = brush.mask.width / 2;
    int previous = 256;
    for (int x = mid; x < brush.mask.width; ++x) {
        const int v = MaskAt(brush, x, mid);
        EXPECT_LE(v, previous + 4) << x;  // the reduced blur may ripple by a level or two
        previous = v;
    }
    EXPECT_GT(MaskAt(brush, mid, mid), 200);
    EXPECT_LT(MaskAt(brush, brush.mask.width - 1, mid), 8);
}

TEST(PaintBrushTest, StoredValuesOutsideTheirRangesAreClamped)
{
    struct Case {
        int size, softness, opacity;
        int wantSize, wantSoftness, wantOpacity;
    } cases[] = {
        {0, -1, 0, 1, 0, 1},
        {-40, 50, 100, 1, 50, 100},
        {1 << 30, 1000, 5000, 512, 100, 100},
        {37, 12, 64, 37, 12, 64},
    };
    for (const Case& c : cases) {
        PaintBrush brush;
        brush.size = c.size;
        brush.softness = c.softness;
        brush.opacity = c.opacity;
        ASSERT_TRUE(brush.BuildMask()) << c.size;
        EXPECT_EQ(brush.size, c.wantSize);
        EXPECT_EQ(brush.softness, c.wantSoftness);
        EXPECT_EQ(brush.opacity, c.wantOpacity);
        EXPECT_LE(brush.mask.width, static_cast<int>((100 / 80.0 + 1) * 512 + 1));
    }
}

TEST(PaintBrushTest, SizeStepsAndTheirLimits)
{
    int size = 1;
    const int up[] = {2, 3, 4, 6, 8, 11};
    for (int want : up) {
        size = SteppedBrushSize(size, true, 1000, 800);
        EXPECT_EQ(size, want);
    }
    EXPECT_EQ(SteppedBrushSize(1, false, 1000, 800), 1);
    EXPECT_EQ(SteppedBrushSize(11, false, 1000, 800), 7);

    struct Limit {
        int w, h, largest, cap;
    } limits[] = {
        {1000, 800, 100, 100},
        {6000, 4000, 500, 500},
        {8000, 6000, 750, 512},
        {200, 3000, 150, 150},
    };
    for (const Limit& l : limits) {
        EXPECT_EQ(LargestBrushSize(l.w, l.h), l.largest) << l.w << "x" << l.h;
        // Enlarging from anywhere near the top ends at the cap and stays there.
        int s = 400;
        for (int i = 0; i < 8; ++i)
            s = SteppedBrushSize(s, true, l.w, l.h);
        EXPECT_EQ(s, l.cap) << l.w << "x" << l.h;
    }
}

TEST(PaintBrushTest, PreviewCentresTheTipAndFollowsTheOpacity)
{
    PaintBrush brush;
    brush.size = 9;
    brush.softness = 0;
    brush.opacity = 100;
    ASSERT_TRUE(brush.MakePreview(35));
    ASSERT_EQ(brush.preview.width, 35);
    // Side 10 centred: offset 12; the core is opaque grey 240.
    const uint8_t* centre = Bgra8PixelAddress(&brush.preview, 12 + 5, 12 + 5);
    EXPECT_EQ(centre[2], 240);
    EXPECT_EQ(centre[3], 255);
    EXPECT_EQ(Bgra8PixelAddress(&brush.preview, 0, 0)[3], 0);
    brush.opacity = 1;
    ASSERT_TRUE(brush.MakePreview(35));
    EXPECT_EQ(Bgra8PixelAddress(&brush.preview, 17, 17)[3], 255 * 11 / 110);
}

}  // namespace
}  // namespace paint_brush_test
