// The scroll bar and the hover control under real Qt mouse events: thumb geometry (also over
// 4,000,000 px of content), orientation, page steps, drags that stay in range, the arrow repeat on
// the one shared clock, the hover fade and the capture that follows the pointer out.
#include "ui/scroll_bar.h"

#include <vector>

#include "ui/move_over_sprite.h"
#include "widget_test_window.h"

// Fontconfig keeps a small cache for the life of the process; it is not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace scroll_bar_test {
namespace {

class ScrollBarTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        AddChild(background, bar, {250, 10, 267, 190});  // vertical, 180 long: track 150
        Frame();
    }
    std::vector<SpriteMessage> Messages(int code, const CSprite* sender = nullptr)
    {
        std::vector<SpriteMessage> found;
        for (const SpriteMessage& m : background.Received())
            if (m.message == code && m.sender == (sender ? sender : &bar))
                found.push_back(m);
        return found;
    }
    void SetRange(int max, int page, int pos)
    {
        bar.min = 0;
        bar.max = max;
        bar.page = page;
        bar.pos = pos;
        bar.dirty = 1;
        Frame();
    }

    CSScrollBar bar;
};

TEST_F(ScrollBarTest, ThumbGeometryRunsInSixtyFourBits)
{
    struct Case {
        int length, max, page, pos;
        bool thumb;
        int start, end;
    };
    const Case cases[] = {
        {180, 1000, 250, 0, true, 15, 15 + 37},
        {180, 1000, 250, 750, true, 15 + 112, 165},
        {180, 1000, 250, 2000, true, 15 + 300, 165},  // start past the track: the end is the track's end
        // 4,000,000 px of content on a 630-px bar: T x pos is past 2^31.
        {630, 4000000, 630, 2000000, true, 15 + 300, 15 + 300},
        {630, 4000000, 630, 3999370, true, 15 + 599, 15 + 600},
        {180, 0, 250, 0, false, 0, 0},    // empty range: no thumb
        {30, 1000, 250, 0, false, 0, 0},  // no track: no thumb
    };
    for (const Case& c : cases) {
        bar.SetRect(0, 0, 17, c.length);
        bar.max = c.max;
        bar.page = c.page;
        bar.pos = c.pos;
        int start = -1, end = -1;
        ASSERT_EQ(bar.ThumbExtent(&start, &end), c.thumb) << c.length << " " << c.pos;
        if (c.thumb) {
            EXPECT_EQ(start, c.start) << c.pos;
            EXPECT_EQ(end, c.end) << c.pos;
        }
    }
    // The range value under a point maps back through the same 64-bit arithmetic.
    bar.SetRect(0, 0, 17, 630);
    bar.max = 4000000;
    EXPECT_EQ(bar.ValueAt(15 + 300), 2000000);
    EXPECT_EQ(bar.ValueAt(10000), 4000000);
    EXPECT_EQ(bar.ValueAt(-5), 0);

    EXPECT_FALSE(CSScrollBar().IsHorizontal());
    bar.SetRect(0, 0, 20, 100);
    EXPECT_FALSE(bar.IsHorizontal());
    bar.SetRect(0, 0, 21, 100);
    EXPECT_TRUE(bar.IsHorizontal());
}

TEST_F(ScrollBarTest, DrawsTheThumbAndAPressedArrowIntoItsSkin)
{
    SetRange(1000, 250, 750);  // thumb rows 127..164
    ASSERT_EQ(bar.thumbStart.load(), 127);
    ASSERT_EQ(bar.thumbEnd.load(), 165);
    const Bgra thumb = PixelAt(&bar.backBuffer, 8, 140);
    EXPECT_EQ(thumb.b, 235);
    EXPECT_EQ(thumb.g, 235);
    EXPECT_EQ(thumb.r, 235);
    EXPECT_NE(PixelAt(&bar.backBuffer, 8, 100).r, 235);  // the track above it keeps the skin
    EXPECT_NE(PixelAt(&bar.backBuffer, 1, 140).r, 235);  // 2 px inset from the long sides

    const Bgra before = PixelAt(&bar.backBuffer, 3, 175);
    Move(258, 185);
    Press(258, 185);  // the second arrow
    Frame();
    const Bgra pressed = PixelAt(&bar.backBuffer, 3, 175);
    EXPECT_EQ(pressed.a, 255);
    EXPECT_EQ(pressed.r, (before.r + 235) / 2);
    Release(258, 185);

    // A horizontal bar: the skin turned a quarter, the thumb along x.
    CSScrollBar across;
    AddChild(background, across, {10, 170, 190, 187});
    across.max = 1000;
    across.page = 250;
    across.pos = 0;
    Frame();
    EXPECT_EQ(across.thumbEnd.load(), 52);
    EXPECT_EQ(PixelAt(&across.backBuffer, 30, 8).r, 235);
    EXPECT_NE(PixelAt(&across.backBuffer, 100, 8).r, 235);
    background.RemoveChild(&across);
}

TEST_F(ScrollBarTest, TrackClicksPageAndDragsStayInsideTheRange)
{
    SetRange(1000, 250, 250);  // thumb rows 52..89 of the bar, window y 62..99
    Move(258, 150);
    Click(258, 150);  // after the thumb
    EXPECT_EQ(bar.pos.load(), 500);
    Frame();
    Click(258, 150);
    EXPECT_EQ(bar.pos.load(), 750);
    Frame();
    Click(258, 40);  // before the thumb
    EXPECT_EQ(bar.pos.load(), 500);
    EXPECT_EQ(Messages(SM_SCROLL_POSITION).size(), 3u);

    // Drag the thumb (window y 102..139) far down and far up.
    Frame();
    Move(258, 120);
    Press(258, 120);
    ASSERT_EQ(bar.dragging.load(), 1);
    Move(258, 135, true);
    EXPECT_EQ(bar.pos.load(), 600);
    Move(258, 5000, true);
    EXPECT_EQ(bar.pos.load(), 750);
    Move(258, -5000, true);
    EXPECT_EQ(bar.pos.load(), 0);
    Move(258, 120);  // a move without the button ends the drag
    EXPECT_EQ(bar.dragging.load(), 0);
    Release(258, 120);

    // An empty range draws no thumb; clicks page around the extent drawn last.
    SetRange(0, 250, 0);
    bar.pos = 100;
    Click(258, 150);
    EXPECT_EQ(bar.pos.load(), 0);  // after the old thumb: min(max - page, ...) but never below min
}

TEST_F(ScrollBarTest, ArrowsRepeatOnTheSharedClock)
{
    SetRange(1000, 250, 0);
    CSScrollBar::lastRepeatTick = clock.now.load();
    Move(258, 185);
    Press(258, 185);
    EXPECT_TRUE(Messages(SM_SCROLL_STEP_FORWARD).empty());  // nothing at once
    Frames(4);                                              // 200 ms: not more than 200
    EXPECT_TRUE(Messages(SM_SCROLL_STEP_FORWARD).empty());
    Frame();
    EXPECT_EQ(Messages(SM_SCROLL_STEP_FORWARD).size(), 1u);
    Frames(5);
    EXPECT_EQ(Messages(SM_SCROLL_STEP_FORWARD).size(), 2u);
    // Moving onto the track ends the press and the repeat.
    Move(258, 100);
    EXPECT_EQ(bar.pressedPart.load(), -1);
    Frames(10);
    EXPECT_EQ(Messages(SM_SCROLL_STEP_FORWARD).size(), 2u);
    Release(258, 100);

    // Another bar pressed 100 ms after this one stepped waits for the rest of that interval.
    CSScrollBar other;
    AddChild(background, other, {220, 10, 237, 190});
    other.max = 1000;
    other.page = 250;
    const uint32_t stepped = clock.now.load();
    CSScrollBar::lastRepeatTick = stepped;
    Move(228, 15);
    Press(228, 15);
    clock.now = stepped + 100 - kFrameIntervalMs;
    Frame();  // 100 ms after the other bar's step
    Frame();  // 150 ms
    Frame();  // 200 ms
    EXPECT_TRUE(Messages(SM_SCROLL_STEP_BACK, &other).empty());
    Frame();  // 250 ms
    EXPECT_EQ(Messages(SM_SCROLL_STEP_BACK, &other).size(), 1u);
    Release(228, 15);
    Move(5, 5);
    background.RemoveChild(&other);
}

TEST_F(ScrollBarTest, HoverFadesAndTheCaptureFollowsThePointerOut)
{
    // The scroll bar idles faint and shows fully under the pointer.
    EXPECT_EQ(bar.opacity.load(), 100);
    Move(258, 100);
    EXPECT_EQ(bar.hovered.load(), 1);
    ASSERT_EQ(window->captureList.size(), 1u);
    EXPECT_EQ(window->captureList[0], &bar);
    Frames(30);
    EXPECT_EQ(bar.opacity.load(), 253);

    // A generic hover control: 192 rising to 253 in the designed steps, falling back to 192.
    CMoveOverSprite control;
    AddChild(background, control, {10, 10, 60, 40});
    std::vector<int> levels;
    Frame();
    levels.push_back(control.opacity.load());
    Move(30, 20);
    Move(258, 100);  // the bar holds the capture: moves go to it, the control stays idle
    Move(5, 5);      // out of the bar: released
    EXPECT_EQ(bar.hovered.load(), 0);
    EXPECT_TRUE(window->captureList.empty());
    Move(30, 20);
    EXPECT_EQ(control.hovered.load(), 1);
    for (int i = 0; i < 12; ++i) {
        Frame();
        levels.push_back(control.opacity.load());
    }
    const std::vector<int> rise{192, 213, 227, 236, 242, 246, 249, 251, 252, 253, 253, 253, 253};
    EXPECT_EQ(levels, rise);

    // Leaving with the button held: the capture still delivers the move, and hovered turns 0 on it.
    Press(30, 20);
    Move(150, 150, true);
    EXPECT_EQ(control.hovered.load(), 0);
    EXPECT_TRUE(window->captureList.empty());
    Release(150, 150);
    Frames(20);
    EXPECT_EQ(control.opacity.load(), 192);
    background.RemoveChild(&control);
}

}  // namespace
}  // namespace scroll_bar_test
