// The collapsible frame column under real Qt clicks: the column layout by priority (refill on
// add and resize, collapse-first on expand, nothing changed when a page cannot fit), title bands
// and their hover and press looks.
#include "ui/vertical_frames.h"

#include <string>

#include "widget_test_window.h"

namespace vertical_frames_test {
namespace {

class ColumnPage : public CSTabPage {
public:
    explicit ColumnPage(const char16_t* title) : CSTabPage(title) {}
};

class VerticalFramesTest : public WidgetTest {
protected:
    VerticalFramesTest()
    {
        width_ = 400;
        height_ = 460;
    }
    void SetUp() override
    {
        WidgetTest::SetUp();
        AddChild(background, column, {kLeft, 0, kLeft + 200, 460});
        // The editor's right-hand column: (priority, height).
        const std::pair<int, int> pages[] = {{3, 120}, {5, 200}, {4, 120}, {2, 180}};
        for (auto [priority, height] : pages) {
            const int expected = static_cast<int>(column.entries.size());
            ASSERT_EQ(column.AddFrame(new ColumnPage(u"Tools"), priority, height), expected);
        }
        Frame();
    }
    std::string Expanded()
    {
        std::string s;
        for (const VerticalFrameEntry& e : column.Entries())
            s += e.expanded ? '1' : '0';
        return s;
    }
    void ClickTitle(int index)
    {
        const int y = column.Entries()[static_cast<size_t>(index)].titleY + 10;
        Move(kLeft + 100, y);
        Click(kLeft + 100, y);
        Frame();
    }

    static constexpr int kLeft = 10;
    CSVerticalFrames column;
};

TEST_F(VerticalFramesTest, ColumnLayoutByPriority)
{
    // 460 high, four titles: 364 px for pages. Refilled highest priority first: 200 (5), 120 (4);
    // the 120 of priority 3 no longer fits below 44.
    EXPECT_EQ(Expanded(), "0110");
    const auto entries = column.Entries();
    const int titles[] = {8, 28, 248, 388};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(entries[static_cast<size_t>(i)].titleY, titles[i]) << i;
    EXPECT_EQ(entries[1].frame->rect.Load().top, 48);
    EXPECT_EQ(entries[1].frame->Width(), 184);
    EXPECT_EQ(entries[0].frame->visible.load(), 0);

    // Expanding priority 3 collapses the lowest expanded priority (4) and stops once it fits.
    ClickTitle(0);
    EXPECT_EQ(Expanded(), "1100");
    EXPECT_EQ(column.Entries()[0].frame->visible.load(), 1);
    EXPECT_EQ(column.Entries()[2].frame->visible.load(), 0);
    // Collapsing by click expands nothing else.
    ClickTitle(1);
    EXPECT_EQ(Expanded(), "1000");
    // Expanding 180 (priority 2) beside 120: fits without collapsing anything.
    ClickTitle(3);
    EXPECT_EQ(Expanded(), "1001");
    // A resize refills by priority.
    column.SetRect(kLeft, 0, 200, 460);
    EXPECT_EQ(Expanded(), "0110");
    column.SetRect(kLeft, 0, 200, 300);  // 204 px: only the 200 fits
    EXPECT_EQ(Expanded(), "0100");
}

TEST_F(VerticalFramesTest, APageTallerThanTheColumnNeverExpandsAndChangesNothing)
{
    auto* tall = new ColumnPage(u"Tall");
    ASSERT_EQ(column.AddFrame(tall, 9, 500), 4);
    EXPECT_EQ(column.AddFrame(tall, 9, 500), 4);  // the same page again: its index
    EXPECT_EQ(column.entries.size(), 5u);
    EXPECT_EQ(Expanded(), "01100");
    ClickTitle(4);
    // Collapsing the others would not make room: they stay expanded and placed.
    EXPECT_EQ(Expanded(), "01100");
    EXPECT_EQ(column.Entries()[1].frame->visible.load(), 1);
    EXPECT_EQ(tall->visible.load(), 0);
    ClickTitle(0);  // the column stays usable
    EXPECT_EQ(Expanded(), "11000");
}

TEST_F(VerticalFramesTest, TitleBandsShowHoverAndPress)
{
    const int y = column.Entries()[0].titleY;
    // Rows: the first two grey 64, then 64 x r / 18; idle alpha 200.
    EXPECT_EQ(PixelAt(&column.backBuffer, 20, y), (Bgra{64, 64, 64, 200}));
    EXPECT_EQ(PixelAt(&column.backBuffer, 20, y + 10), (Bgra{35, 35, 35, 200}));
    EXPECT_EQ(PixelAt(&column.backBuffer, 20, y + 19), (Bgra{67, 67, 67, 200}));
    Move(kLeft + 20, y + 10);
    Frame();
    EXPECT_EQ(column.hoverTitle.load(), 0);
    EXPECT_EQ(PixelAt(&column.backBuffer, 20, y + 10).a, 230);
    EXPECT_EQ(native->cursor().shape(), Qt::PointingHandCursor);
    Press(kLeft + 20, y + 10);
    Frame();
    EXPECT_EQ(PixelAt(&column.backBuffer, 20, y + 10).a, 255);
    // Released away from the title: nothing toggles.
    Move(kLeft + 20, y + 25, true);
    Release(kLeft + 20, y + 25);
    Frame();
    EXPECT_EQ(Expanded(), "0110");
    // Over a page the title hover ends; outside the column everything is reset.
    Move(kLeft + 100, 100);
    EXPECT_EQ(column.hoverTitle.load(), kFrameNoTitle);
    Move(kLeft + 100, 10);
    Move(kLeft + 250, 10);
    EXPECT_EQ(column.hoverTitle.load(), -1);
}

}  // namespace
}  // namespace vertical_frames_test
