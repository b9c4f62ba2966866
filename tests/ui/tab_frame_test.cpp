// Tab frames under real Qt events: the cube transition's numbers against a per-pixel reference,
// title images, page switches by click and key with animations off, on without frames (no render
// thread) and on with a render thread that plays the transition, refusals, removal, scrolling and
// the hover highlight.
#include "ui/tab_frame.h"

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/animation_switch.h"
#include "ui/cube_transition.h"
#include "widget_test_window.h"

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace tab_frame_test {
namespace {

// A page that paints one colour and records what the frame asks of it.
class TestPage : public CSTabPage {
public:
    TestPage(const char16_t* title, Bgra colour) : CSTabPage(title), colour(colour) {}
    bool OnActivate() override
    {
        ++activations;
        return !refuse;
    }
    void OnDeactivate() override { ++deactivations; }
    bool Draw(DWORD) override
    {
        if (!dirty.load() || !backBuffer.data)
            return false;
        for (int i = 0; i < backBuffer.pixelCount; ++i)
            std::memcpy(backBuffer.data + 4 * static_cast<size_t>(i), &colour, 4);
        RECT whole{0, 0, 0, 0};
        InvalidateRect(&whole, 1);
        return true;
    }
    ~TestPage() override
    {
        if (deletions)
            ++*deletions;
    }
    int64_t OnSpriteMessage(SpriteMessage* message) override
    {
        if (message->message == SM_REFRESH)
            ++refreshes;
        if (message->message == SM_BUTTON_CLICK && onClick)
            onClick();
        return CSTabPage::OnSpriteMessage(message);
    }
    Bgra colour;
    int* deletions = nullptr;
    std::function<void()> onClick;
    bool refuse = false;
    int activations = 0;
    int deactivations = 0;
    int refreshes = 0;
};

// Records every transition frame it is asked to draw.
class RecordingTabFrame : public CSTabFrame {
public:
    void DrawTransition(const PixelBuffer* l, const PixelBuffer* r, const RECT* area) override
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            progresses.push_back(transitionProgress.load());
        }
        CSTabFrame::DrawTransition(l, r, area);
    }
    std::vector<int> Progresses()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return progresses;
    }
    std::mutex mutex;
    std::vector<int> progresses;
};

// ---------------------------------------------------------------------------------------------
// The cube frame against a reference that works every pixel out from the formulas on its own.

Bgra Pattern(int face, int x, int y)
{
    return {static_cast<uint8_t>(x * 3 + face * 50), static_cast<uint8_t>(y * 5), static_cast<uint8_t>(face ? 200 : 20),
            255};
}

Bgra ReferenceCubePixel(int n, int h, int p, bool movingLeft, int i, int yRel)
{
    const int c = movingLeft ? n - (n * p >> 8) : n * p >> 8;
    const int leftWidth = n - c;
    const int dl = h * (leftWidth + 100) / (n + 100);
    const int dr = h * (c + 100) / (n + 100);
    const bool leftFace = i < leftWidth;
    double height, source;
    int shade;
    if (leftFace) {
        const double f = double(i) / leftWidth;
        height = (1 - f) * dl + f * h;
        source = n * std::pow(f, std::log(0.5) / std::log(double(dl) / (dl + h)));
        shade = std::abs(64 - dl * 64 / h) + 8;
    } else {
        const double g = double(i - leftWidth) / c;
        height = (1 - g) * h + g * dr;
        source = n * std::pow(g, std::log(0.5) / std::log(double(h) / (h + dr)));
        shade = std::abs(64 - dr * 64 / h) + 8;
    }
    const int column = int(source);
    const int row = h / 2 + h * (yRel - h / 2) / int(height);
    if (!(column > 0 && column < n && row > 0 && row < h))
        return {0, 0, 0, 255};
    const Bgra s = Pattern(leftFace ? 0 : 1, column, row);
    return {uint8_t((s.b + shade) / 2), uint8_t((s.g + shade) / 2), uint8_t((s.r + shade) / 2), 255};
}

TEST(CubeTransition, FramesMatchThePerPixelReference)
{
    ASSERT_TRUE(BuildBlendTables());
    struct Case {
        int n, h, progress;
        bool movingLeft;
    };
    const Case cases[] = {{200, 100, 64, false}, {200, 100, 128, false}, {200, 100, 224, true},
                          {37, 51, 96, true},    {300, 12, 160, false}};
    for (const Case& k : cases) {
        ScopedPixelBuffer left, right, target;
        ASSERT_TRUE(AllocBgra8Buffer(left, k.n, k.h));
        ASSERT_TRUE(AllocBgra8Buffer(right, k.n, k.h));
        ASSERT_TRUE(AllocBgra8Buffer(target, k.n + 20, k.h + 10));
        for (int y = 0; y < k.h; ++y)
            for (int x = 0; x < k.n; ++x) {
                const Bgra a = Pattern(0, x, y), b = Pattern(1, x, y);
                std::memcpy(Bgra8PixelAddress(left, x, y), &a, 4);
                std::memcpy(Bgra8PixelAddress(right, x, y), &b, 4);
            }
        const RECT area{7, 3, 7 + k.n, 3 + k.h};
        ASSERT_TRUE(DrawCubeFrame(target, left, right, area, k.progress, k.movingLeft));
        for (int y = 0; y < k.h; y += 3)
            for (int x = 0; x < k.n; x += 5)
                ASSERT_EQ(PixelAt(target, area.left + x, area.top + y),
                          ReferenceCubePixel(k.n, k.h, k.progress, k.movingLeft, x, y))
                    << "n " << k.n << " p " << k.progress << " at " << x << "," << y;
    }
}

TEST(CubeTransition, WorkedNumbersAndFramesThatDrawNothing)
{
    // 200 x 100 half turned: both edges 100 x 200 / 300 = 66 high, both shades |64 - 42| + 8 = 30,
    // the seam column at full height showing the right face's first column (black: column 0).
    const CubeFrameTable table = BuildCubeFrameTable(200, 100, 128, false);
    ASSERT_EQ(table.columns.size(), 200u);
    EXPECT_EQ(table.split, 100);
    EXPECT_EQ(table.shadeLeft, 30);
    EXPECT_EQ(table.shadeRight, 30);
    EXPECT_EQ(table.columns[0].height, 66);
    EXPECT_EQ(table.columns[100].height, 100);
    EXPECT_FALSE(table.columns[99].leftFace == false);
    EXPECT_EQ(table.columns[100].sourceColumn, 0);

    EXPECT_TRUE(BuildCubeFrameTable(200, 100, 0, false).columns.empty());    // c = 0
    EXPECT_TRUE(BuildCubeFrameTable(200, 100, 0, true).columns.empty());     // c = n
    EXPECT_TRUE(BuildCubeFrameTable(200, 0, 128, false).columns.empty());    // no height
    EXPECT_TRUE(BuildCubeFrameTable(200, -30, 128, false).columns.empty());  // negative height
    ScopedPixelBuffer a, b, target;
    ASSERT_TRUE(AllocBgra8Buffer(a, 10, 10));
    ASSERT_TRUE(AllocBgra8Buffer(b, 12, 10));
    ASSERT_TRUE(AllocBgra8Buffer(target, 40, 40));
    EXPECT_FALSE(DrawCubeFrame(target, a, b, RECT{0, 0, 10, 10}, 128, false));  // snapshots differ in size
}

// ---------------------------------------------------------------------------------------------

class TabFrameTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        AnimationsEnabled = 0;
        const RECT r{0, 0, 320, 200};
        ASSERT_TRUE(frame.Create(&background, nullptr, 5, &r, 0));
        background.AddChild(&frame);
        Frame();
    }
    void TearDown() override
    {
        AnimationsEnabled = 1;
        WidgetTest::TearDown();
    }
    TestPage* Add(const char16_t* title, Bgra colour = {0, 0, 200, 255})
    {
        auto* page = new TestPage(title, colour);
        if (frame.AddPage(page) < 0) {
            delete page;
            return nullptr;
        }
        return page;
    }
    // Window x of the middle of tab i (strip coordinates shifted by the strip's left edge).
    int TabX(int i)
    {
        int l, r;
        frame.GetTabExtent(i, &l, &r);
        return (l + r) / 2 + frame.stripLeft.load() - frame.scroll.load();
    }
    void ClickTab(int i)
    {
        Move(TabX(i), 16);
        Click(TabX(i), 16);
        Frames(2);
    }
    std::vector<SpriteMessage> PageChanges()
    {
        std::vector<SpriteMessage> found;
        for (const SpriteMessage& m : background.Received())
            if (m.message == SM_TAB_PAGE_CHANGED && m.sender == &frame)
                found.push_back(m);
        return found;
    }

    RecordingTabFrame frame;
};

TEST_F(TabFrameTest, TitleImages)
{
    struct Case {
        const char16_t* title;
        bool created;
        int width;  // label 7 px a character; the icon 20 px, then 5 px
    };
    const Case cases[] = {
        {u"Layers", true, 42},
        {u"icon:[left.png]Tools", true, 20 + 5 + 35},
        {u"icon:[left.png]", true, 20},
        {u"icon:[left.png Tools", false, 0},                        // no "]"
        {u"icon:[missing-picture.png]Tools", false, 0},             // no such picture
        {u"icon:[abcdefghijklmnopqrstuvwxyz0123456.png]x", false, 0},  // name over 31 units
        {u"", false, 0},                                            // neither icon nor label
    };
    for (const Case& c : cases) {
        TestPage* page = Add(c.title);
        ASSERT_EQ(page != nullptr, c.created) << QString::fromUtf16(c.title).toStdString();
        if (page) {
            EXPECT_EQ(page->TitleWidth(), c.width);
        }
    }
    // The icon is copied at the top left; the label starts 5 px after it in grey 235 with the
    // text's coverage as alpha, and the gap between them is transparent.
    TestPage* page = frame.PageAt(1) ? static_cast<TestPage*>(frame.PageAt(1)) : nullptr;
    ASSERT_NE(page, nullptr);
    ScopedPixelBuffer icon;
    ASSERT_TRUE(Resources.painter.LoadSkinFile(icon, u"left.png"));
    EXPECT_EQ(PixelAt(page->TitleImage(), 10, 10), PixelAt(icon, 10, 10));
    EXPECT_EQ(PixelAt(page->TitleImage(), 22, 5).a, 0);
    EXPECT_EQ(PixelAt(page->TitleImage(), 26, 5), (Bgra{235, 235, 235, 200}));
}

TEST_F(TabFrameTest, SwitchesWithAnimationsOffByClickAndKey)
{
    TestPage* one = Add(u"One", {0, 0, 200, 255});
    TestPage* two = Add(u"Two", {0, 200, 0, 255});
    TestPage* three = Add(u"Three", {200, 0, 0, 255});
    ASSERT_TRUE(one && two && three);
    Frames(2);
    EXPECT_EQ(frame.currentIndex.load(), 0);
    EXPECT_EQ(one->visible.load(), 1);
    EXPECT_EQ(two->visible.load(), 0);
    const RECT area = frame.PageArea();
    EXPECT_EQ(Presented(*window, area.left + 5, area.top + 5), (Bgra{0, 0, 200, 255}));

    ClickTab(1);
    EXPECT_EQ(frame.currentIndex.load(), 1);
    EXPECT_EQ(frame.previousIndex.load(), 0);
    EXPECT_EQ(one->visible.load(), 0);
    EXPECT_EQ(two->visible.load(), 1);
    EXPECT_EQ(one->deactivations, 1);
    EXPECT_EQ(two->activations, 1);
    EXPECT_TRUE(frame.Progresses().empty()) << "no transition with animations off";
    EXPECT_EQ(Presented(*window, area.left + 5, area.top + 5), (Bgra{0, 200, 0, 255}));
    // The direct change tells the parent as the animated one does (the first page added was the
    // first change).
    auto changes = PageChanges();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(frame.PageFromMessage(&changes[0]), one);
    EXPECT_EQ(changes[1].wparam, 1);
    EXPECT_EQ(frame.PageFromMessage(&changes[1]), two);

    // Keys: Right/Down forward, Left/Up back, stopping at both ends.
    window->router.SetFocusSprite(&frame, false);
    struct Step {
        int key;
        int expected;
    };
    const Step steps[] = {{Qt::Key_Right, 2}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1}, {Qt::Key_Left, 0}, {Qt::Key_Left, 0}};
    for (const Step& s : steps) {
        Key(s.key);
        EXPECT_EQ(frame.currentIndex.load(), s.expected) << s.key;
    }
    EXPECT_EQ(three->activations, 1);

    // A page that refuses keeps the old one current; a disabled frame ignores clicks.
    three->refuse = true;
    ClickTab(2);
    EXPECT_EQ(frame.currentIndex.load(), 0);
    EXPECT_EQ(three->visible.load(), 0);
    frame.enabled = 0;
    ClickTab(1);
    EXPECT_EQ(frame.currentIndex.load(), 0);
    EXPECT_FALSE(frame.SelectPage(two, false));
    EXPECT_TRUE(frame.SelectPage(two, true));
}

TEST_F(TabFrameTest, AnimatedSwitchWithoutFramesFinishesPastItsEnd)
{
    // No render thread draws the transition: the wait gives up past the 2500-ms end on the window's
    // clock and finishes the change itself.
    AnimationsEnabled = 1;
    TestPage* one = Add(u"One");
    TestPage* two = Add(u"Two", {0, 200, 0, 255});
    ASSERT_TRUE(one && two);
    Frames(2);
    const uint32_t before = clock.now.load();
    ClickTab(1);
    EXPECT_GE(clock.now.load() - before, kTabTransitionMs);
    EXPECT_EQ(frame.currentIndex.load(), 1);
    EXPECT_EQ(frame.animMode.load(), 0);
    EXPECT_EQ(frame.transitionProgress.load(), 255);
    EXPECT_EQ(one->visible.load(), 0);
    EXPECT_EQ(two->visible.load(), 1);
    EXPECT_FALSE(frame.oldSnapshot.get()->data || frame.newSnapshot.get()->data);
    ASSERT_EQ(PageChanges().size(), 2u);
    EXPECT_EQ(frame.PageFromMessage(&PageChanges()[1]), two);
    EXPECT_GE(two->refreshes, 1);
    const RECT area = frame.PageArea();
    EXPECT_EQ(Presented(*window, area.left + 5, area.top + 5), (Bgra{0, 200, 0, 255}));
}

TEST_F(TabFrameTest, RemovingPagesKeepsTheCurrentDesignationAndStalePagesAreRefused)
{
    TestPage* a = Add(u"A");
    TestPage* b = Add(u"B");
    TestPage* c = Add(u"C");
    TestPage* d = Add(u"D");
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(frame.AddPage(b), 1);  // the same page twice: its index
    ASSERT_TRUE(frame.SelectPage(b, false));
    ASSERT_TRUE(frame.SelectPage(d, false));
    PumpMessagesUntilIdle();
    const SpriteMessage toD = PageChanges().back();

    // Removing the current page selects the previously current one.
    frame.RemovePage(d);
    EXPECT_EQ(frame.CurrentPage(), b);
    EXPECT_EQ(b->visible.load(), 1);
    EXPECT_EQ(frame.PageFromMessage(&toD), nullptr) << "a posted page that was removed is not ours";
    // Removing a page before the current one keeps designating the same page.
    frame.RemovePage(a);
    EXPECT_EQ(frame.CurrentPage(), b);
    EXPECT_EQ(frame.currentIndex.load(), 0);
    // The first page, current, gives way to the next.
    frame.RemovePage(b);
    EXPECT_EQ(frame.CurrentPage(), c);
    EXPECT_EQ(c->visible.load(), 1);
    frame.RemovePage(c);
    EXPECT_EQ(frame.currentIndex.load(), -1);
    EXPECT_EQ(frame.PageCount(), 0);
    Frames(2);
}

// A page that removes itself from its own handler is still whole until the handler has returned;
// the frame deletes it when its message comes back, and deletes pages still waiting when it goes.
TEST_F(TabFrameTest, RemovedPagesAreDeletedAfterTheRemovingCallReturns)
{
    int deletions = 0;
    TestPage* a = Add(u"A");
    TestPage* b = Add(u"B");
    ASSERT_TRUE(a && b);
    a->deletions = b->deletions = &deletions;
    a->onClick = [&] {
        frame.RemovePage(a);
        // Still inside the page: its members are there to use.
        a->colour = {1, 2, 3, 255};
        a->refreshes = -1;
    };
    PostSpriteMessage(a, SM_BUTTON_CLICK, 0, 0, a);
    ASSERT_TRUE(WaitPumping([&] { return frame.PageCount() == 1; }));
    EXPECT_EQ(frame.CurrentPage(), b);
    EXPECT_TRUE(WaitPumping([&] { return deletions == 1; }));
    EXPECT_EQ(frame.RemovedPagesWaiting(), 0u);
    // A page removed while no message is delivered any more goes with the frame.
    frame.RemovePage(b);
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(frame.RemovedPagesWaiting(), 1u);
    b->deletions = nullptr;  // the counter ends before the frame; the leak check sees b deleted
}

// Under a virtual X server (frame_under_xvfb sets DV_XDOTOOL): a real click on a tab turns to its
// page.
TEST_F(TabFrameTest, XdotoolClicksATab)
{
    if (!std::getenv("DV_XDOTOOL"))
        GTEST_SKIP() << "runs under a virtual X server (frame_under_xvfb)";
    TestPage* one = Add(u"One", {0, 0, 200, 255});
    TestPage* two = Add(u"Two", {0, 200, 0, 255});
    ASSERT_TRUE(one && two);
    Frames(2);
    window->host().SetFocus();
    const std::string click = "xdotool mousemove --window " + std::to_string(native->winId()) + " " +
                              std::to_string(TabX(1)) + " 16 click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    EXPECT_TRUE(WaitPumping([&] {
        Frame();
        return frame.currentIndex.load() == 1;
    }));
    EXPECT_EQ(two->visible.load(), 1);
    EXPECT_EQ(one->visible.load(), 0);
}

TEST_F(TabFrameTest, ArrowsScrollANarrowStripByWholeTabs)
{
    ASSERT_NE(Add(u"Alone"), nullptr);
    Frames(2);
    EXPECT_EQ(frame.leftArrow.visible.load(), 0);
    EXPECT_EQ(frame.rightArrow.visible.load(), 0);
    // Tabs of 10 characters: 90 px each, three fit the 262-px strip.
    for (int i = 0; i < 5; ++i)
        ASSERT_NE(Add(u"ABCDEFGHIJ"), nullptr);
    Frames(2);
    EXPECT_EQ(frame.leftArrow.visible.load(), 0);
    EXPECT_EQ(frame.rightArrow.visible.load(), 1);
    const RECT right = frame.rightArrow.rect.Load();
    Move(right.left + 10, right.top + 10);
    Click(right.left + 10, right.top + 10);
    Frames(3);
    int l, r;
    frame.GetTabExtent(0, &l, &r);
    EXPECT_EQ(frame.scrollTarget.load(), r);
    EXPECT_EQ(frame.scroll.load(), r);
    EXPECT_EQ(frame.leftArrow.visible.load(), 1);
    Click(right.left + 10, right.top + 10);
    Frames(3);
    frame.GetTabExtent(1, &l, &r);
    EXPECT_EQ(frame.scrollTarget.load(), r);
    const RECT left = frame.leftArrow.rect.Load();
    Move(left.left + 10, left.top + 10);
    Click(left.left + 10, left.top + 10);
    Frames(3);
    frame.GetTabExtent(1, &l, &r);
    EXPECT_EQ(frame.scrollTarget.load(), l);
    // A tab scrolled out of the strip cannot be hit where it would lie.
    frame.GetTabExtent(0, &l, &r);
    EXPECT_EQ(frame.TabFromPoint({frame.stripLeft.load() + 2, 16}), 1);
}

TEST_F(TabFrameTest, HoveredTabBrightensAndShowsTheHand)
{
    ASSERT_NE(Add(u"One"), nullptr);
    ASSERT_NE(Add(u"Two"), nullptr);
    Frames(2);
    // Title pixels add (235 x 200) >> 9 = 91 to the strip, >> 8 = 183 while hovered, capped at 235.
    int l, r;
    frame.GetTabExtent(1, &l, &r);
    const int x = frame.stripLeft.load() + l + (r - l - 21) / 2 + 1;  // inside the first letter
    const int y = (32 - 14) / 2 + 3;
    const uint8_t base = PixelAt(&frame.backBuffer, frame.stripLeft.load() - 1, y).r;
    EXPECT_EQ(PixelAt(&frame.backBuffer, x, y).r, std::min(base + 91, 235));
    Move(TabX(1), 16);
    Frames(2);
    EXPECT_EQ(frame.hoveredTab.load(), 1);
    EXPECT_EQ(PixelAt(&frame.backBuffer, x, y).r, std::min(base + 183, 235));
    EXPECT_EQ(native->cursor().shape(), Qt::PointingHandCursor);
    Move(TabX(1), 120);  // onto the page: the hover ends
    Frames(2);
    EXPECT_EQ(frame.hoveredTab.load(), -1);
    EXPECT_EQ(PixelAt(&frame.backBuffer, x, y).r, std::min(base + 91, 235));
}

// ---------------------------------------------------------------------------------------------
// With a render thread: time moves only as the render thread draws frames, so the UI thread's wait
// for the transition ends by the transition's own end however slowly the machine runs.

class FrameStepClock : public Clock {
public:
    uint32_t NowMs() override { return now.load(); }
    void SleepMs(uint32_t ms) override
    {
        std::unique_lock<std::mutex> guard(mutex_);
        if (std::this_thread::get_id() != uiThread_) {
            now += ms;
            changed_.notify_all();
            // Pace the render thread a little instead of letting it spin.
            changed_.wait_for(guard, std::chrono::milliseconds(2));
            return;
        }
        const uint32_t target = now.load() + ms;
        changed_.wait_for(guard, std::chrono::milliseconds(test_support::kDefaultWaitMs),
                          [&] { return static_cast<int32_t>(now.load() - target) >= 0; });
    }
    bool WaitForAll(const std::vector<std::shared_ptr<AutoResetEvent>>& events, int) override
    {
        return WaitForAllEvents(events, test_support::kDefaultWaitMs);
    }
    std::atomic<uint32_t> now{100000};

private:
    std::thread::id uiThread_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable changed_;
};

TEST_F(UiTest, TabSwitchPlaysTheCubeOnTheRenderThread)
{
    FrameStepClock clock;
    RenderWindowOptions options = HeadlessOptions(320, 200, 96, &clock);
    options.startRenderThread = true;
    options.loadResources = true;
    options.programFolder = DV_PROGRAM_DATA;
    auto window = std::make_unique<WidgetWindow>(options, &clock);
    OpenWindow(*window, 320, 200);
    BoxTextRenderer text;
    Resources.painter.SetTextRenderer(&text);
    ColourSprite background{{40, 40, 40, 255}, false};
    AddTopLevel(*window, background, {0, 0, 320, 200}, 1);
    RecordingTabFrame frame;
    const RECT r{0, 0, 320, 200};
    ASSERT_TRUE(frame.Create(&background, nullptr, 5, &r, 0));
    background.AddChild(&frame);
    auto* one = new TestPage(u"One", {0, 0, 200, 255});
    auto* two = new TestPage(u"Two", {0, 200, 0, 255});
    ASSERT_EQ(frame.AddPage(one), 0);
    ASSERT_EQ(frame.AddPage(two), 1);
    // The render thread stops before the sprites it draws go, however the test ends.
    struct Teardown {
        WidgetWindow& window;
        ~Teardown()
        {
            window.DestroyWindow();
            Resources.painter.SetTextRenderer(&SystemTextRenderer());
        }
    } teardown{*window};
    window->ready = 1;
    AnimationsEnabled = 1;

    ASSERT_TRUE(frame.SelectPage(two, false));
    // Every transition frame from 64 up by 32 was drawn and the last one ended the animation.
    EXPECT_EQ(frame.Progresses(), (std::vector<int>{64, 96, 128, 160, 192, 224}));
    EXPECT_EQ(frame.animMode.load(), 0);
    EXPECT_EQ(two->visible.load(), 1);
    EXPECT_EQ(one->visible.load(), 0);
    EXPECT_EQ(frame.transitionDirection.load(), 0);
    // Back to the left: the cube turns the other way.
    ASSERT_TRUE(frame.SelectPage(one, false));
    EXPECT_EQ(frame.transitionDirection.load(), 1);
    EXPECT_EQ(frame.Progresses().size(), 12u);
    const RECT area = frame.PageArea();
    EXPECT_TRUE(WaitPumping([&] { return Presented(*window, area.left + 5, area.top + 5) == Bgra{0, 0, 200, 255}; }));
}

}  // namespace
}  // namespace tab_frame_test
