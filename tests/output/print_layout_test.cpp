// The batch print layout's numbers: the inch conversion, the fit test, halving into cells with its
// tolerance and minimum, the free cells it leaves, the arrangement of many copies, device
// rectangles, orientation in a cell and the preview's scrolling.
#include "output/print_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

namespace print_layout_test {
namespace {

PrintLayout PageOf(int32_t width, int32_t height)
{
    PrintLayout layout;
    layout.pageWidth = width;
    layout.pageHeight = height;
    layout.pageWidthInches = TenthMmToInches(width);
    layout.pageHeightInches = TenthMmToInches(height);
    return layout;
}

void AddPhoto(PrintLayout& layout, std::initializer_list<std::pair<double, double>> copies)
{
    auto photo = std::make_unique<BatchPrintPhoto>();
    photo->displayName = u"p" + std::u16string(1, static_cast<char16_t>(u'0' + layout.photos.size()));
    for (const auto& [w, h] : copies) {
        PrintCopy copy;
        copy.width = w;
        copy.height = h;
        photo->copies.push_back(copy);
    }
    layout.photos.push_back(std::move(photo));
}

std::set<std::tuple<int, int, int, int, int>> FreeCellsOf(const PrintLayout& layout)
{
    std::set<std::tuple<int, int, int, int, int>> cells;
    for (const FreeCell& c : layout.freeCells)
        cells.insert({c.page, c.rect.left, c.rect.top, c.rect.right, c.rect.bottom});
    return cells;
}

}  // namespace

TEST(PrintUnits, TenthsToInchesUseTheSinglePrecisionDivisor)
{
    // 2.54f is a little below 2.54: 2032 tenths come out a hair over 8 inches.
    const double eight = TenthMmToInches(2032);
    EXPECT_GT(eight, 8.0);
    EXPECT_LT(eight, 8.0 + 1e-6);
    EXPECT_EQ(eight, 2032 / 100.0 / static_cast<double>(2.54f));
    EXPECT_EQ(InchesToUnits(4), 1016);
    EXPECT_EQ(InchesToUnits(6), 1524);
    EXPECT_EQ(InchesToUnits(3.999), 1015);  // truncated
    // An 8-inch copy fits a 2032-tenth page only because of that hair.
    EXPECT_TRUE(FitsPage(8.0, 10.0, TenthMmToInches(2032), TenthMmToInches(2540), 0));
    EXPECT_FALSE(FitsPage(8.0, 10.0, 2032 / 254.0 - 1e-9, 2540 / 254.0, 0));
}

TEST(PrintUnits, FitsPageComparesLargerAndSmallerSides)
{
    struct Case {
        double w, h, pw, ph, tolerance;
        bool fits;
    } cases[] = {
        {4, 6, 8, 10, 0, true},   {6, 4, 8, 10, 0, true},    {10, 8, 8, 10, 0, true},  {8, 10.01, 8, 10, 0, false},
        {9, 9, 8, 10, 0, false},  {1016, 1524, 1011, 1519, 5, true}, {1016, 1524, 1010, 1519, 5, false},
        {1016, 1524, 1524, 1016, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitsPage(c.w, c.h, c.pw, c.ph, c.tolerance), c.fits) << c.w << "x" << c.h << " on " << c.pw << "x" << c.ph;
}

TEST(PrintArrangement, TwoFourBySixShareOnePageInTurnedHalves)
{
    PrintLayout layout = PageOf(2000, 2800);
    AddPhoto(layout, {{4, 6}, {4, 6}});
    layout.AutoArrange();
    ASSERT_EQ(layout.pageCount, 1);
    const PrintCopy& a = layout.photos[0]->copies[0];
    const PrintCopy& b = layout.photos[0]->copies[1];
    EXPECT_EQ(a.page, 0);
    EXPECT_EQ(b.page, 0);
    std::set<std::tuple<int, int, int, int>> cells{{a.cell.left, a.cell.top, a.cell.right, a.cell.bottom},
                                                   {b.cell.left, b.cell.top, b.cell.right, b.cell.bottom}};
    EXPECT_EQ(cells, (std::set<std::tuple<int, int, int, int>>{{0, 0, 2000, 1400}, {0, 1400, 2000, 2800}}));
    // Each prints turned: 1524 wide and 1016 high in its landscape cell.
    int32_t w = 1016, h = 1524;
    OrientToCell(&w, &h, a.cell);
    EXPECT_EQ(w, 1524);
    EXPECT_EQ(h, 1016);
}

TEST(PrintArrangement, TwoByThreeIsCutDownAndLeavesThreeFreeCells)
{
    PrintLayout layout = PageOf(2032, 2794);
    AddPhoto(layout, {{2, 3}});
    layout.AutoArrange();
    const PrintCopy& copy = layout.photos[0]->copies[0];
    EXPECT_EQ(copy.page, 0);
    EXPECT_EQ(copy.cell, (RectI32{0, 0, 1016, 698}));
    EXPECT_EQ(FreeCellsOf(layout), (std::set<std::tuple<int, int, int, int, int>>{
                                       {0, 0, 1397, 2032, 2794}, {0, 1016, 0, 2032, 1397}, {0, 0, 698, 1016, 1397}}));
    // 508 x 762 does not fit 1016 x 698 as made: it prints turned.
    int32_t w = 508, h = 762;
    OrientToCell(&w, &h, copy.cell);
    EXPECT_EQ(w, 762);
    EXPECT_EQ(h, 508);
}

TEST(PrintArrangement, ToleranceAndMinimumSide)
{
    // A cell up to 5 units short still takes the copy; 6 short does not (a new page opens).
    struct Case {
        int32_t cellShort;
        int pages;
    } cases[] = {{1011, 1}, {1010, 2}, {1016, 1}};
    for (const Case& c : cases) {
        PrintLayout layout = PageOf(1016, 1524);
        layout.freeCells.push_back(FreeCell{0, RectI32{0, 0, c.cellShort, 1524}});
        layout.pageCount = 1;
        PrintCopy copy;
        copy.width = 4;
        copy.height = 6;
        ASSERT_TRUE(layout.PlaceCopy(copy));
        EXPECT_EQ(layout.pageCount, c.pages) << c.cellShort;
        if (c.pages == 1) {
            EXPECT_EQ(copy.cell, (RectI32{0, 0, c.cellShort, 1524}));
            // Shrunk to the cell in preview and print, never overhanging it.
            int32_t w = 1016, h = 1524;
            OrientToCell(&w, &h, copy.cell);
            EXPECT_EQ(w, c.cellShort);
            EXPECT_EQ(h, 1524);
        }
    }
    // A copy of 0.2 x 0.39 inches (50 x 99 units) on a 100 x 200 page: the top half (100 x 100)
    // holds it, then 100 x 50, whose shorter side 50 is not below the minimum; the bottom 100 x 50
    // sibling is not above 50 on both sides, so it is not kept. 50 x 50 would not hold 99.
    PrintLayout layout = PageOf(100, 200);
    PrintCopy small;
    small.width = 0.2;
    small.height = 0.39;
    ASSERT_TRUE(layout.PlaceCopy(small));
    EXPECT_EQ(small.cell, (RectI32{0, 0, 100, 50}));
    EXPECT_EQ(FreeCellsOf(layout), (std::set<std::tuple<int, int, int, int, int>>{{0, 0, 100, 100, 200}}));
    // A half below 50 units on its shorter side stops the cutting even when the copy would fit.
    PrintLayout tiny = PageOf(98, 98);
    PrintCopy dot;
    dot.width = 0.01;
    dot.height = 0.01;
    ASSERT_TRUE(tiny.PlaceCopy(dot));
    EXPECT_EQ(dot.cell, (RectI32{0, 0, 98, 98}));
    EXPECT_TRUE(tiny.freeCells.empty());
}

TEST(PrintArrangement, EveryCopyIsPlacedOnceAndOversizedOnesStayOut)
{
    PrintLayout layout = PageOf(2032, 2794);
    AddPhoto(layout, {{2, 3}, {4, 6}, {20, 30}, {5, 7}});
    AddPhoto(layout, {{4, 6}, {2, 3}, {8, 10}, {3.5, 5}});
    layout.AutoArrange();  // would never end if the 20 x 30 copy were offered again and again
    EXPECT_EQ(layout.gathered.size(), 8u);
    // Largest first.
    for (size_t i = 1; i < layout.gathered.size(); ++i) {
        const PrintCopy& before = layout.At(layout.gathered[i - 1]);
        const PrintCopy& after = layout.At(layout.gathered[i]);
        EXPECT_GE(before.width * before.height, after.width * after.height);
    }
    EXPECT_EQ(layout.photos[0]->copies[2].page, -1);
    int placed = 0;
    for (const auto& photo : layout.photos)
        for (const PrintCopy& copy : photo->copies) {
            if (copy.page < 0)
                continue;
            ++placed;
            EXPECT_LT(copy.page, layout.pageCount);
            EXPECT_GE(copy.cell.left, 0);
            EXPECT_LE(copy.cell.right, 2032);
            EXPECT_LE(copy.cell.bottom, 2794);
            EXPECT_TRUE(FitsPage(InchesToUnits(copy.width), InchesToUnits(copy.height), copy.cell.right - copy.cell.left,
                                 copy.cell.bottom - copy.cell.top, kCellTolerance));
        }
    EXPECT_EQ(placed, 7);
    // No two placed copies overlap.
    for (const auto& p1 : layout.photos)
        for (const PrintCopy& a : p1->copies)
            for (const auto& p2 : layout.photos)
                for (const PrintCopy& b : p2->copies) {
                    if (&a == &b || a.page < 0 || a.page != b.page)
                        continue;
                    const bool apart = a.cell.right <= b.cell.left || b.cell.right <= a.cell.left ||
                                       a.cell.bottom <= b.cell.top || b.cell.bottom <= a.cell.top;
                    EXPECT_TRUE(apart);
                }
    // 8 x 10 keeps a whole page; 5 x 7 and one 4 x 6 share the second, turned; the other 4 x 6,
    // the 3.5 x 5 and both 2 x 3 share the third.
    EXPECT_EQ(layout.pageCount, 3);
    std::multiset<std::tuple<double, double, int, int, int, int, int>> where;
    for (const auto& photo : layout.photos)
        for (const PrintCopy& c : photo->copies)
            if (c.page >= 0)
                where.insert({c.width, c.height, c.page, c.cell.left, c.cell.top, c.cell.right, c.cell.bottom});
    EXPECT_EQ(where, (std::multiset<std::tuple<double, double, int, int, int, int, int>>{
                         {8, 10, 0, 0, 0, 2032, 2794},
                         {5, 7, 1, 0, 0, 2032, 1397},
                         {4, 6, 1, 0, 1397, 2032, 2794},
                         {4, 6, 2, 0, 0, 2032, 1397},
                         {3.5, 5, 2, 0, 1397, 1016, 2794},
                         {2, 3, 2, 1016, 1397, 2032, 2095},
                         {2, 3, 2, 1016, 2095, 2032, 2794}}));

    // Removing a copy or a photo clears the arrangement; adding keeps it.
    layout.AddCopy(1, PrintCopy{-1, 2, 2, 5, RectI32{1, 2, 3, 4}});
    EXPECT_EQ(layout.pageCount, 3);
    EXPECT_EQ(layout.photos[1]->copies.back().page, -1);
    layout.RemoveCopy(0, 1);
    EXPECT_EQ(layout.pageCount, 0);
    EXPECT_TRUE(layout.gathered.empty());
    EXPECT_EQ(layout.photos[1]->copies[2].page, -1);
    layout.AutoArrange();
    EXPECT_GT(layout.pageCount, 0);
    layout.RemovePhoto(0);
    EXPECT_TRUE(layout.gathered.empty());
    EXPECT_EQ(layout.photos.size(), 1u);
}

TEST(PrintArrangement, DeviceRectanglesScaleInSixtyFourBits)
{
    // The 2 x 3 copy in its cell on a 2032 x 2794 page at 300 dpi: turned to 762 x 508 units,
    // margins 127 and 95, Tx = int(300 x 8.0000...) = 2400, Ty = int(300 x 11.0) = 3299 or 3300.
    const double pw = TenthMmToInches(2032), ph = TenthMmToInches(2794);
    const int64_t ty = static_cast<int64_t>(300 * ph);
    const DeviceRect r = CopyDeviceRect(RectI32{0, 0, 1016, 698}, 762, 508, 300, 300, pw, ph, 2032, 2794);
    EXPECT_EQ(r.left, 127 * 2400 / 2032);
    EXPECT_EQ(r.right, (1016 - 127) * 2400 / 2032);
    EXPECT_EQ(r.top, 95 * ty / 2794);
    EXPECT_EQ(r.bottom, (698 - 95) * ty / 2794);
    // A printer of 600 x 300 dpi: across by the first, down by the second.
    const DeviceRect wide = CopyDeviceRect(RectI32{0, 0, 1016, 698}, 762, 508, 600, 300, pw, ph, 2032, 2794);
    const int64_t tx600 = static_cast<int64_t>(600 * pw);
    EXPECT_EQ(wide.left, 127 * tx600 / 2032);
    EXPECT_EQ(wide.right, (1016 - 127) * tx600 / 2032);
    EXPECT_EQ(wide.top, 95 * ty / 2794);
    EXPECT_EQ(wide.bottom, (698 - 95) * ty / 2794);
    // A plotter-sized page at a high resolution: the products pass 32 bits.
    const DeviceRect big = CopyDeviceRect(RectI32{0, 0, 30000, 30000}, 30000, 30000, 9600, 9600,
                                          TenthMmToInches(30000), TenthMmToInches(30000), 30000, 30000);
    EXPECT_EQ(big.right, static_cast<int64_t>(9600 * TenthMmToInches(30000)));
    EXPECT_GT(big.right * 30000, int64_t{INT32_MAX});
}

TEST(PrintPreview, ScrollingAnimatesAndStopsExactlyOnThePage)
{
    double position = 0;
    int frames = 0;
    while (StepScroll(&position, 1)) {
        ++frames;
        ASSERT_LT(frames, 20);
    }
    EXPECT_EQ(position, 1.0);
    EXPECT_EQ(frames, 5);  // 0.5, 0.75, 0.875, 0.9375, then snapped from 0.96875
    EXPECT_FALSE(StepScroll(&position, 1));
    position = 3.0;
    EXPECT_TRUE(StepScroll(&position, 2));
    EXPECT_EQ(position, 2.5);
}
}  // namespace print_layout_test
