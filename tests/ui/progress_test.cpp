// The busy ring: every pixel of the rings against a slow reference, the centre where the angle is
// undefined, the number's cells and its scaling, and the indicator the window shows.
#include "ui/progress.h"

#include <cmath>

#include "ui/blend_tables.h"
#include "ui/skin_constants.h"
#include "widget_test_window.h"

namespace progress_test {
namespace {

// The rings written out directly: angles from atan2 folded into (-90, 90]. The radius limits are
// the products k x c in double, as the indicator computes them (0.4 x 50 lies just above 20).
int ReferenceRing(double x, double y, int c, uint32_t now)
{
    const double r = std::sqrt(x * x + y * y);
    auto angle = [&] {
        double a = std::atan2(y, x) * 180 / 3.14159265358979323846;
        if (a > 90)
            a -= 180;
        else if (a <= -90)
            a += 180;
        return static_cast<int>(a + 180);
    };
    const int d = static_cast<int>(now / 100), e = static_cast<int>((now / 50) % 360);
    auto gap = [&](int h) { return ((h - e + 360) % 180) < 11; };
    if (r < 0.5 * c)
        return r > 0.37 * c && r < 0.4 * c && !gap(angle()) ? 192 : 0;
    if (r < 0.75 * c) {
        const int t = (d + angle()) % 180;
        return t >= 11 && t <= 169 ? 144 : 0;
    }
    if (r > 0.8 * c && r < c)
        return gap(angle()) ? 0 : 96;
    return 0;
}

class ProgressTest : public WidgetTest {
protected:
    void Place(CSProgress& progress, int side)
    {
        const RECT r{0, 0, side, side};
        ASSERT_TRUE(progress.Create(nullptr, window.get(), 5, &r, 2));
        window->AddTopLevel(&progress);
    }
};

TEST_F(ProgressTest, RingsMatchTheReferenceAtEveryPixel)
{
    CSProgress progress;
    Place(progress, 100);
    for (uint32_t now : {0u, 1000u, 123456u}) {
        progress.dirty = 1;
        ASSERT_TRUE(progress.Render(now));
        const int c = 50;
        int mismatches = 0, lit = 0;
        for (int j = 0; j < 2 * c; ++j)
            for (int i = 0; i < 2 * c; ++i) {
                const double x = i - c, y = j - c;
                const int expected = (ReferenceRing(x + 0.5, y + 0.5, c, now) + ReferenceRing(x, y + 0.5, c, now) +
                                      ReferenceRing(x + 0.5, y, c, now) + ReferenceRing(x, y, c, now)) /
                                     4;
                const Bgra p = PixelAt(&progress.backBuffer, i, j);
                if (p != Bgra{255, 255, 255, uint8_t(expected)} && ++mismatches < 5)
                    ADD_FAILURE() << "at " << i << "," << j << " now " << now << ": " << p << " expected " << expected;
                lit += expected > 0;
            }
        EXPECT_EQ(mismatches, 0);
        EXPECT_GT(lit, 1000);
    }
}

TEST_F(ProgressTest, WorkedRingValuesAndTheCentre)
{
    // On the inner ring straight right of the centre the angle is 180: a gap at 0 ms, lit once the
    // gaps have turned 20 degrees (1000 ms).
    EXPECT_EQ(ProgressRingValue(38.5, 0, 100, 0), 0);
    EXPECT_EQ(ProgressRingValue(38.5, 0, 100, 1000), 192);
    EXPECT_EQ(ProgressRingValue(0, 60, 100, 0), 144);   // straight down: angle 270, d + h = 90
    EXPECT_EQ(ProgressRingValue(0, 90, 100, 0), 96);
    EXPECT_EQ(ProgressRingValue(0, 77, 100, 0), 0);     // between the middle and outer rings
    EXPECT_EQ(ProgressRingValue(0, 100, 100, 0), 0);    // the outer ring ends below c
    // No ring lies at the centre, where the angle is 0 / 0.
    EXPECT_EQ(ProgressRingValue(0, 0, 100, 0), 0);
    EXPECT_EQ(ProgressRingValue(0, 0, 0, 0), 0);
}

TEST_F(ProgressTest, NumberCellsScalingAndRepeatedValues)
{
    const BlendTables& t = *BlendTablesIfBuilt();
    const ImageList& strip = Resources.painter.DigitStrip();
    // The image expected for a row of cells painted at x = 20 k and cut at 42 px.
    auto expectCells = [&](const PixelBuffer* image, std::initializer_list<int> cells) {
        ASSERT_EQ(image->width, kProgressNumberWidth);
        ASSERT_EQ(image->height, kProgressNumberHeight);
        for (int y = 0; y < kProgressNumberHeight; ++y)
            for (int x = 0; x < kProgressNumberWidth; ++x) {
                const int k = x / kDigitCellWidth;
                Bgra expected{0, 0, 0, 0};
                if (k < static_cast<int>(cells.size()) && y < strip.images[0]->height) {
                    const uint8_t m = Bgra8PixelAddress(strip.images[cells.begin()[k]], x % kDigitCellWidth, y)[2];
                    const uint8_t v = BlendChannel(t, m, 220, 0);
                    expected = m ? Bgra{v, v, v, BlendChannel(t, m, 255, 0)} : Bgra{0, 0, 0, 0};
                }
                ASSERT_EQ(PixelAt(image, x, y), expected) << x << "," << y;
            }
    };
    CSProgress big;
    Place(big, 400);
    big.SetPercent(5);
    expectCells(big.NumberImage(), {0, 5});
    EXPECT_EQ(big.below100.load(), 1);
    big.SetPercent(100);
    expectCells(big.NumberImage(), {1, 0, 0});  // the third cell keeps 2 px
    EXPECT_EQ(big.below100.load(), 0);

    // The same value again paints nothing: a mark in the image survives.
    Bgra8PixelAddress(&big.numberImage, 41, 26)[0] = 7;
    big.SetPercent(100);
    EXPECT_EQ(Bgra8PixelAddress(&big.numberImage, 41, 26)[0], 7);
    // Hidden, it ignores new values.
    big.visible = 0;
    big.SetPercent(42);
    EXPECT_EQ(big.Value(), 100);

    CSProgress small;
    Place(small, 200);
    small.SetPercent(50);
    EXPECT_EQ(small.NumberImage()->width, 32);
    EXPECT_EQ(small.NumberImage()->height, 16);
}

TEST_F(ProgressTest, TheWindowsBusyIndicatorShowsRingsAndNumber)
{
    RECT r{100, 40, 220, 160};  // c = 60
    window->ShowBusy(&r);
    window->busyIndicator.SetPercent(50);
    Frame();
    // Straight below the centre on the outer ring (no gap at angle 270 early on) and on the middle one.
    const uint32_t now = clock.now.load();
    const BlendTables& t = *BlendTablesIfBuilt();
    for (int dy : {51, 40}) {
        const int a = (ProgressRingValue(0, dy, 60, now) + ProgressRingValue(0.5, dy, 60, now) +
                       ProgressRingValue(0, dy + 0.5, 60, now) + ProgressRingValue(0.5, dy + 0.5, 60, now)) /
                      4;
        ASSERT_GT(a, 0) << dy;
        EXPECT_EQ(Presented(*window, 160, 100 + dy).r, BlendChannel(t, a, 255, 40)) << dy;
    }
    // The number sits in the middle: some pixel there is lit, and only by the number.
    bool numberShown = false;
    for (int x = 145; x < 175; ++x)
        numberShown = numberShown || Presented(*window, x, 100).r > 40;
    EXPECT_TRUE(numberShown);
    // Hidden, the rings leave the screen at the next frame and the number is forgotten.
    window->HideBusy();
    Frame();
    EXPECT_EQ(Presented(*window, 160, 151), (Bgra{40, 40, 40, 255}));
    EXPECT_EQ(window->busyIndicator.Value(), -1);
    EXPECT_EQ(window->busyIndicator.NumberImage()->data, nullptr);
}

}  // namespace
}  // namespace progress_test
