// The render window driven headless: frames composed cell by cell and presented by the UI thread,
// the scale from the screen density, activation, closing top-level sprites, resizing, the dirty
// grid's bounds, drops, and shut-down waiting for thread events.
#include "ui/render_window.h"

#include <thread>

#include <QCoreApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <QWindow>

#include "platform/display_scale.h"
#include "ui_test_support.h"

namespace render_window_test {
namespace {

class RenderWindowTest : public UiTest {
protected:
    // A 160 x 100 window with its own render thread, timed by `clock`.
    static std::unique_ptr<TestWindow> OpenRenderingWindow(Clock* clock)
    {
        RenderWindowOptions options = HeadlessOptions(160, 100, 96, clock);
        options.startRenderThread = true;
        auto window = std::make_unique<TestWindow>(options);
        OpenWindow(*window, 160, 100);
        return window;
    }
};

TEST(DisplayScale, SnapsToOneOneAndAHalfOrTwo)
{
    const struct {
        int dpi;
        double scale;
    } cases[] = {{72, 1.0}, {96, 1.0}, {139, 1.0}, {140, 1.5}, {144, 1.5}, {179, 1.5}, {180, 2.0}, {288, 2.0}};
    for (const auto& c : cases)
        EXPECT_EQ(ScaleForDpi(c.dpi), c.scale) << c.dpi;
}

TEST_F(RenderWindowTest, FrameComposesSpritesByZOrderAndPresentsThem)
{
    TestWindow window(HeadlessOptions());
    OpenWindow(window, 200, 130);
    ColourSprite back({0, 0, 200, 255}), front({200, 0, 0, 128});
    AddTopLevel(window, front, {40, 40, 100, 100}, 20);  // added first, drawn last
    AddTopLevel(window, back, {10, 10, 80, 80}, 10);
    const uint64_t paintsBefore = window.host().presenter().PaintCount();
    FrameAndPaint(window);

    EXPECT_GT(window.host().presenter().PaintCount(), paintsBefore);  // painted on the UI thread
    EXPECT_EQ(window.LogicalWidth(), 200);
    EXPECT_EQ(Presented(window, 20, 20), (Bgra{0, 0, 200, 255}));
    // Half-transparent blue over red: T[128][200] + U[128][0], T[128][0] + U[128][200].
    EXPECT_EQ(Presented(window, 50, 50), (Bgra{100, 0, 100, 255}));
    EXPECT_EQ(Presented(window, 90, 90), (Bgra{100, 0, 0, 255}));
    EXPECT_EQ(Presented(window, 150, 120), (Bgra{0, 0, 0, 255}));
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 3; ++row)
            EXPECT_FALSE(window.IsCellDirty(col, row)) << col << "," << row;
}

TEST_F(RenderWindowTest, OnlyInvalidatedCellsAreRecomposed)
{
    TestWindow window(HeadlessOptions());
    OpenWindow(window, 256, 128);
    ColourSprite left({0, 0, 10, 255}), right({0, 0, 20, 255});
    AddTopLevel(window, left, {0, 0, 64, 64}, 1);
    AddTopLevel(window, right, {128, 64, 192, 128}, 1);
    FrameAndPaint(window);
    ASSERT_EQ(Presented(window, 130, 70), (Bgra{0, 0, 20, 255}));

    // Changing the pixels behind the compositor's back shows nothing until the cell is invalidated.
    {
        std::lock_guard<std::recursive_mutex> guard(right.lock);
        for (int i = 0; i < right.backBuffer.pixelCount; ++i)
            std::memcpy(right.backBuffer.data + 4 * i, "\x7F\x7F\x7F\xFF", 4);
    }
    left.dirty = 1;  // some sprite reports a change, so the frame blits dirty cells
    FrameAndPaint(window, 2);
    EXPECT_EQ(Presented(window, 130, 70), (Bgra{0, 0, 20, 255}));

    RECT part{0, 0, 10, 10};
    right.InvalidateRect(&part, 1);
    EXPECT_TRUE(window.IsCellDirty(2, 1));
    EXPECT_FALSE(window.IsCellDirty(3, 1));
    left.dirty = 1;
    FrameAndPaint(window, 3);
    EXPECT_EQ(Presented(window, 130, 70), (Bgra{0x7F, 0x7F, 0x7F, 255}));
    EXPECT_FALSE(window.IsCellDirty(2, 1));
}

TEST_F(RenderWindowTest, EveryTwoHundredthFrameRecomposesAMissedChange)
{
    TestWindow window(HeadlessOptions());
    OpenWindow(window, 128, 64);
    ColourSprite sprite({0, 0, 10, 255});
    AddTopLevel(window, sprite, {0, 0, 128, 64}, 1);
    FrameAndPaint(window);
    {
        // A change nobody invalidated.
        std::lock_guard<std::recursive_mutex> guard(sprite.lock);
        for (int i = 0; i < sprite.backBuffer.pixelCount; ++i)
            std::memcpy(sprite.backBuffer.data + 4 * i, "\x00\x00\x63\xFF", 4);
    }
    DWORD now = 2;
    int frames = 1;
    while (Presented(window, 5, 5) == (Bgra{0, 0, 10, 255}) && frames < 400) {
        FrameAndPaint(window, now++);
        ++frames;
    }
    EXPECT_EQ(Presented(window, 5, 5), (Bgra{0, 0, 0x63, 255}));
    EXPECT_EQ(frames, kFullRefreshFrames);  // not earlier: nothing reported a change
}

TEST_F(RenderWindowTest, InactiveWindowIsDrawnAtHalfBrightness)
{
    TestWindow window(HeadlessOptions());
    OpenWindow(window, 128, 64);
    ColourSprite sprite({200, 101, 50, 255});
    AddTopLevel(window, sprite, {0, 0, 128, 64}, 1);
    window.host().PostMessage(WM_ACTIVATE, WA_INACTIVE, 0);
    PumpMessagesUntilIdle();
    FrameAndPaint(window);
    EXPECT_EQ(Presented(window, 5, 5), (Bgra{100, 50, 25, 255}));
    window.host().PostMessage(WM_ACTIVATE, WA_ACTIVE, 0);
    PumpMessagesUntilIdle();
    EXPECT_TRUE(window.IsCellDirty(0, 0));  // activation recomposes everything
    FrameAndPaint(window, 2);
    EXPECT_EQ(Presented(window, 5, 5), (Bgra{200, 101, 50, 255}));
}

TEST_F(RenderWindowTest, ScaleTwoHalvesTheBackBufferAndEnlargesCells)
{
    TestWindow window(HeadlessOptions(320, 200, 192));
    OpenWindow(window, 1001, 700);
    EXPECT_EQ(window.Scale(), 2.0);
    ColourSprite sprite({10, 20, 30, 255});
    AddTopLevel(window, sprite, {100, 100, 200, 150}, 1);
    FrameAndPaint(window);
    EXPECT_EQ(window.LogicalWidth(), 500);
    EXPECT_EQ(window.LogicalHeight(), 350);
    EXPECT_EQ(window.host().presenter().FrameWidth(), 1001);
    EXPECT_EQ(Presented(window, 2 * 150, 2 * 120), (Bgra{10, 20, 30, 255}));
    EXPECT_EQ(Presented(window, 2 * 50, 2 * 50), (Bgra{0, 0, 0, 255}));
    // The left edge of the sprite averages with the black to its left.
    EXPECT_EQ(Presented(window, 200, 240), (Bgra{5, 10, 15, 255}));
}

TEST_F(RenderWindowTest, ScaleOneAndAHalfMapsCellsToThreeHalves)
{
    TestWindow window(HeadlessOptions(320, 200, 144));
    OpenWindow(window, 300, 150);
    EXPECT_EQ(window.Scale(), 1.5);
    ColourSprite sprite({40, 40, 40, 255});
    AddTopLevel(window, sprite, {64, 0, 128, 64}, 1);
    FrameAndPaint(window);
    EXPECT_EQ(window.LogicalWidth(), 200);
    EXPECT_EQ(window.LogicalHeight(), 100);
    EXPECT_EQ(Presented(window, 96 + 10, 10), (Bgra{40, 40, 40, 255}));
    EXPECT_EQ(Presented(window, 95, 10), (Bgra{0, 0, 0, 255}));
    EXPECT_EQ(Presented(window, 192, 10), (Bgra{0, 0, 0, 255}));
}

TEST_F(RenderWindowTest, ClosedAndDetachedSpritesLeaveAtTheEndOfTheFrame)
{
    TestWindow window(HeadlessOptions());
    OpenWindow(window, 128, 64);
    ColourSprite kept, detached;
    auto* popup = new ColourSprite({0, 0, 255, 255});
    AddTopLevel(window, kept, {0, 0, 10, 10}, 1);
    AddTopLevel(window, detached, {0, 0, 10, 10}, 1);
    AddTopLevel(window, *popup, {0, 0, 10, 10}, 1);
    popup->autoDelete = 1;
    FrameAndPaint(window);
    const size_t before = window.TopLevelSnapshot().size();

    const int destroyed = ColourSprite::destroyed.load();
    popup->closed = 1;
    window.DetachTopLevel(&detached);
    EXPECT_EQ(window.TopLevelSnapshot().size(), before);  // still listed until the frame ends
    FrameAndPaint(window, 2);
    const auto after = window.TopLevelSnapshot();
    EXPECT_EQ(after.size(), before - 2);
    EXPECT_NE(std::find(after.begin(), after.end(), &kept), after.end());
    EXPECT_EQ(ColourSprite::destroyed.load(), destroyed + 1);  // only the auto-delete one is deleted
    EXPECT_TRUE(IsSpriteAlive(&detached));
}

TEST_F(RenderWindowTest, MinimisingKeepsTheLayoutAndRestoringRelaysIt)
{
    TestWindow window(HeadlessOptions());
    OpenWindow(window, 300, 200);
    FrameAndPaint(window);
    const int layouts = window.layouts;
    window.host().PostMessage(WM_SIZE, SIZE_MINIMIZED, 0);
    PumpMessagesUntilIdle();
    EXPECT_EQ(window.layouts, layouts);

    window.host().Resize(400, 250);
    ASSERT_TRUE(WaitPumping([&] { return window.layouts > layouts; }));
    PumpMessagesUntilIdle();
    EXPECT_EQ(window.layouts, layouts + 1);
    EXPECT_EQ(window.lastLayout.x, 400);
    EXPECT_EQ(window.lastLayout.y, 250);
    EXPECT_EQ(window.frame.Width(), 400);
    EXPECT_TRUE(window.IsCellDirty(0, 0));
    EXPECT_TRUE(window.IsCellDirty(199, 199));
}

TEST_F(RenderWindowTest, DirtyGridIsNeverIndexedPastItsSize)
{
    TestWindow window(HeadlessOptions());
    OpenWindow(window, 64, 64);
    FrameAndPaint(window);
    const RECT rects[] = {{-100000, -100000, 100000000, 100000000}, {12800, 0, 13000, 64}, {0, 12800, 64, 13000},
                          {-500, -500, -64, -64},                   {INT32_MAX - 10, 0, INT32_MAX, 10}};
    for (const RECT& r : rects)
        window.InvalidateWindowRect(&r);
    EXPECT_TRUE(window.IsCellDirty(199, 199));
    EXPECT_FALSE(window.IsCellDirty(200, 0));

    // A window wider than the grid covers composes up to the grid and no further.
    window.host().Resize(12900, 70);
    ASSERT_TRUE(WaitPumping([&] { return window.host().ClientWidth() == 12900; }));
    {
        ColourSprite wide({9, 9, 9, 255});
        AddTopLevel(window, wide, {0, 0, 12900, 70}, 1);
        FrameAndPaint(window, 2);
        EXPECT_EQ(Presented(window, 12799, 5), (Bgra{9, 9, 9, 255}));
        EXPECT_EQ(Presented(window, 12850, 5), (Bgra{0, 0, 0, 255}));
    }
}

TEST_F(RenderWindowTest, DroppedFilesReachTheSpriteUnderThePoint)
{
    TestWindow window(HeadlessOptions());
    OpenWindow(window, 200, 100);
    ColourSprite target, other;
    AddTopLevel(window, target, {50, 20, 150, 80}, 5);
    AddTopLevel(window, other, {0, 0, 40, 40}, 6);
    target.acceptDrops = true;
    FrameAndPaint(window);

    QWindow* native = nullptr;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && w->width() == 200)
            native = w;
    ASSERT_NE(native, nullptr);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/photo one.jpg"), QUrl("https://example.com/x.jpg")});
    QDropEvent drop(QPointF(60, 30), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &drop);
    ASSERT_EQ(target.dropped.size(), 1u);  // only local files are offered
    EXPECT_EQ(target.dropped[0], std::filesystem::path("/tmp/photo one.jpg"));
    EXPECT_EQ(target.dropPoint.x, 10);
    EXPECT_EQ(target.dropPoint.y, 10);
}

TEST_F(RenderWindowTest, DestroyWaitsForThreadEventsUpToFiveSecondsWhilePresenting)
{
    FakeClock clock;
    auto window = std::make_unique<TestWindow>(HeadlessOptions(200, 100, 96, &clock));
    OpenWindow(*window, 200, 100);
    auto stuck = window->RegisterThreadEvent();
    auto finished = window->RegisterThreadEvent();
    finished->Set();
    const uint32_t start = clock.now.load();
    const uint64_t paints = window->host().presenter().PaintCount();
    window->DestroyWindow();
    EXPECT_EQ(clock.now.load() - start, static_cast<uint32_t>(kThreadExitWaitMs));
    EXPECT_GE(window->host().presenter().PaintCount(), paints + 50);  // frames kept coming
    EXPECT_EQ(CurrentRenderWindow.created.load(), nullptr);
    EXPECT_EQ(BlendTablesIfBuilt(), nullptr);
    window.reset();
    ASSERT_TRUE(BuildBlendTables());
}

TEST_F(RenderWindowTest, UiWaitsPresentFramesUntilDoneOrTimedOut)
{
    FakeClock clock;
    TestWindow window(HeadlessOptions(200, 100, 96, &clock));
    OpenWindow(window, 200, 100);
    const uint64_t paints = window.host().presenter().PaintCount();
    const uint32_t start = clock.now.load();
    EXPECT_FALSE(window.WaitPresenting([] { return false; }, 300));
    EXPECT_EQ(clock.now.load() - start, 300u);
    EXPECT_EQ(window.host().presenter().PaintCount(), paints + 6);  // one per 50 ms slice

    int checks = 0;
    EXPECT_TRUE(window.WaitPresenting([&] { return ++checks == 3; }, 1000));
    EXPECT_EQ(clock.now.load() - start, 400u);
}

TEST_F(RenderWindowTest, DestroyReturnsAtOnceWhenEveryWorkerHasEnded)
{
    EventWaitClock clock;
    TestWindow window(HeadlessOptions(200, 100, 96, &clock));
    OpenWindow(window, 200, 100);
    std::shared_ptr<AutoResetEvent> event = window.RegisterThreadEvent();
    std::thread worker([&] {
        // A polling worker: ends when the window pointer is cleared.
        while (CurrentRenderWindow.created.load() == &window)
            std::this_thread::yield();
        event->Set();
    });
    window.DestroyWindow();
    worker.join();
    // The window's wait ended on the worker's signal.
    EXPECT_EQ(clock.timedOut.load(), 0);
    EXPECT_EQ(clock.signalled.load(), 1);
}

TEST_F(RenderWindowTest, ModalLoopEndsWhenAPostedCloseDestroysTheWindow)
{
    class ClosingWindow : public TestWindow {
    public:
        using TestWindow::TestWindow;
        bool OnInitDialog() override
        {
            return TestWindow::OnInitDialog() && host().PostMessage(WM_CLOSE, 0, 0);
        }
    };
    RenderWindowOptions options = HeadlessOptions();
    options.startRenderThread = true;
    ClosingWindow window(options);
    window.ready = 1;
    EXPECT_EQ(window.DoModal(u"closing"), 1);
    EXPECT_FALSE(window.host().IsWindow());
    // The native window, closed from inside its own handler, is gone once the loop returns.
    for (QWindow* w : QGuiApplication::topLevelWindows())
        EXPECT_NE(w->title(), QString("closing"));
    EXPECT_EQ(CurrentRenderWindow.created.load(), nullptr);
    ASSERT_TRUE(BuildBlendTables());
}

TEST_F(RenderWindowTest, RenderThreadPresentsFramesAndEndsWithTheWindow)
{
    EventWaitClock clock;
    auto window = OpenRenderingWindow(&clock);
    ASSERT_TRUE(window);
    ColourSprite sprite({1, 2, 250, 255});
    sprite.animate = true;
    AddTopLevel(*window, sprite, {0, 0, 64, 64}, 1);
    window->ready = 1;
    EXPECT_TRUE(WaitPumping([&] { return Presented(*window, 10, 10) == (Bgra{1, 2, 250, 255}); }));
    window->DestroyWindow();
    // The render thread saw the cleared pointer and signalled its event: the wait did not time out.
    EXPECT_EQ(clock.timedOut.load(), 0);
    EXPECT_EQ(clock.signalled.load(), 1);
    sprite.~ColourSprite();
    new (&sprite) ColourSprite;
    window.reset();
    ASSERT_TRUE(BuildBlendTables());
}

TEST_F(RenderWindowTest, TheRenderThreadPausesAfterAFrameThatOverranSoThatWaitersGetTheFrameLock)
{
    // The frame lock is not fair: a render thread that started its next frame at once after one that
    // took the whole interval kept a waiting user-interface thread out (a dialog closing while its
    // fade drew slow frames froze the window for the whole fade). Frames here take 70 ms by the
    // window's clock, as such a fade's did.
    class OverrunClock : public EventWaitClock {
    public:
        uint32_t NowMs() override { return EventWaitClock::NowMs() + skew.load(); }
        void SleepMs(uint32_t ms) override
        {
            if (overran.exchange(false))
                ++pausesAfterOverrun;
            EventWaitClock::SleepMs(ms);
        }
        std::atomic<uint32_t> skew{0};
        std::atomic<bool> overran{false};
        std::atomic<int> pausesAfterOverrun{0};
    };
    class SlowSprite : public ColourSprite {
    public:
        using ColourSprite::ColourSprite;
        bool Draw(DWORD now) override
        {
            if (OverrunClock* c = clock.load()) {
                c->skew += kFrameIntervalMs + 20;
                c->overran = true;
            }
            return ColourSprite::Draw(now);
        }
        std::atomic<OverrunClock*> clock{nullptr};
    };
    OverrunClock clock;
    auto window = OpenRenderingWindow(&clock);
    ASSERT_TRUE(window);
    SlowSprite sprite({9, 9, 9, 255});
    sprite.animate = true;
    sprite.clock = &clock;
    AddTopLevel(*window, sprite, {0, 0, 64, 64}, 1);
    window->ready = 1;
    const bool paused = WaitPumping([&] { return clock.pausesAfterOverrun.load() >= 3; });
    EXPECT_TRUE(paused);
    if (paused) {
        // A thread waiting for the lock gets it while the frames still overrun.
        std::thread waiter([&] { std::lock_guard<std::recursive_mutex> frame(window->frameLock); });
        waiter.join();
    }
    sprite.clock = nullptr;
    window->DestroyWindow();
    sprite.~SlowSprite();
    new (&sprite) SlowSprite;
    window.reset();
    ASSERT_TRUE(BuildBlendTables());
}

}  // namespace
}  // namespace render_window_test
