// The window frame: frame zones and the 980 x 610 drag limits as a table, and under real Qt events
// the zone cursors (none while maximised), the title double click and the buttons that maximise,
// restore and close through WM_CLOSE, a title drag whose pointer runs ahead. Under a virtual X
// server xdotool drags real edges and the title band.
#include "ui/window_frame.h"

#include <QCursor>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "formats/pixel_file.h"
#include "widget_test_window.h"

namespace window_frame_test {
namespace {

TEST(FrameZones, ZonesCursorsAndDragLimits)
{
    struct ZoneCase {
        POINT p;
        int zone;
        int cursor;
    };
    // A 1000 x 700 frame: edges are x <= 7 / x > 992 and y <= 7 / y > 692.
    const ZoneCase zones[] = {
        {{7, 7}, 0, IDC_SIZENWSE},   {{8, 0}, 1, IDC_SIZENS},     {{993, 7}, 2, IDC_SIZENESW},
        {{0, 8}, 4, IDC_SIZEWE},     {{500, 300}, 5, 0},          {{993, 692}, 6, IDC_SIZEWE},
        {{992, 693}, 9, IDC_SIZENS}, {{7, 693}, 8, IDC_SIZENESW}, {{999, 699}, 10, IDC_SIZENWSE},
    };
    for (const ZoneCase& c : zones) {
        EXPECT_EQ(FrameZoneAt(c.p, 1000, 700), c.zone) << c.p.x << "," << c.p.y;
        EXPECT_EQ(FrameZoneCursor(c.zone), c.cursor) << c.zone;
    }

    struct DragCase {
        int zone;
        POINT cursor;
        RECT expected;
    };
    const RECT start{100, 50, 1200, 750};  // 1100 x 700
    const DragCase drags[] = {
        {kFrameZoneLeft, {219, 400}, {219, 50, 1200, 750}},     // 981 wide: still above the limit
        {kFrameZoneLeft, {220, 400}, start},                    // 980 would be reached: refused
        {kFrameZoneRight, {1081, 400}, {100, 50, 1081, 750}},
        {kFrameZoneRight, {1080, 400}, start},
        {kFrameZoneTop, {600, 139}, {100, 139, 1200, 750}},     // 611 high
        {kFrameZoneTop, {600, 140}, start},
        {kFrameZoneBottom, {600, 661}, {100, 50, 1200, 661}},
        {kFrameZoneBottom, {600, 660}, start},
        // Corners move each of their edges on its own rule.
        {kFrameZoneTopLeft, {219, 140}, {219, 50, 1200, 750}},
        {kFrameZoneBottomRight, {1300, 900}, {100, 50, 1300, 900}},
        {kFrameZoneInterior, {0, 0}, start},
        // The title band puts the top-left at the cursor less the drag start.
        {kFrameZoneTitle, {400, 300}, {390, 285, 1490, 985}},
    };
    for (const DragCase& d : drags) {
        const RECT r = DraggedWindowRect(start, d.cursor, d.zone, {10, 15}, kMinTrackWidth, kMinTrackHeight);
        EXPECT_TRUE(r.left == d.expected.left && r.top == d.expected.top && r.right == d.expected.right &&
                    r.bottom == d.expected.bottom)
            << "zone " << d.zone << " cursor " << d.cursor.x << "," << d.cursor.y << ": " << r.left << "," << r.top
            << "," << r.right << "," << r.bottom;
    }
}

class FrameWindow : public WidgetWindow {
public:
    using WidgetWindow::WidgetWindow;
    void OnClose() override { ++closes; }
    int closes = 0;
};

class WindowFrameTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        ResetKeyState();
        clock.now = 100000;
        RenderWindowOptions options = HeadlessOptions(kWidth, kHeight, 96, &clock);
        options.loadResources = true;
        options.programFolder = DV_PROGRAM_DATA;
        window = std::make_unique<FrameWindow>(options, &clock);
        OpenWindow(*window, kWidth, kHeight);
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible() && w->width() == kWidth && w->height() == kHeight)
                native = w;
        ASSERT_NE(native, nullptr);
        window->router.SetCursorSource([this] { return pointer; });
        Frame();
    }
    void TearDown() override
    {
        window->captureList.clear();
        UiTest::TearDown();
    }
    void Frame()
    {
        clock.now += kFrameIntervalMs;
        window->RenderFrame(clock.now.load());
        PumpMessagesUntilIdle();
    }
    void Mouse(QEvent::Type type, int x, int y, Qt::MouseButtons held, Qt::MouseButton button)
    {
        pointer = {x, y};
        QMouseEvent event(type, QPointF(x, y), native->mapToGlobal(QPointF(x, y)), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &event);
        PumpMessagesUntilIdle();
    }
    void Move(int x, int y) { Mouse(QEvent::MouseMove, x, y, Qt::NoButton, Qt::NoButton); }
    void Click(int x, int y)
    {
        Mouse(QEvent::MouseButtonPress, x, y, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, x, y, Qt::NoButton, Qt::LeftButton);
    }
    void DoubleClick(int x, int y)
    {
        Click(x, y);
        Mouse(QEvent::MouseButtonPress, x, y, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonDblClick, x, y, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, x, y, Qt::NoButton, Qt::LeftButton);
    }
    bool RestoreShows(const char16_t* name)
    {
        ScopedPixelBuffer expected;
        if (!Resources.painter.LoadSkinFile(expected, name))
            return false;
        std::lock_guard<std::recursive_mutex> guard(window->frame.restoreButton.lock);
        const PixelBuffer* shown = window->frame.restoreButton.image.get();
        return shown->data && shown->byteCount == expected->byteCount &&
               std::memcmp(shown->data, expected->data, static_cast<size_t>(shown->byteCount)) == 0;
    }

    static constexpr int kWidth = 1000;
    static constexpr int kHeight = 640;
    FakeClock clock;
    std::unique_ptr<FrameWindow> window;
    QWindow* native = nullptr;
    POINT pointer{0, 0};
};

TEST_F(WindowFrameTest, ZoneCursorsOnlyWhileRestored)
{
    CFrame& frame = window->frame;
    ASSERT_EQ(frame.maximised.load(), 0) << "a window shown restored";
    EXPECT_TRUE(RestoreShows(u"maximal.png"));
    struct Case {
        int x, y;
        Qt::CursorShape shape;
        int zone;
    };
    const Case cases[] = {{3, 3, Qt::SizeFDiagCursor, 0},     {500, 2, Qt::SizeVerCursor, 1},
                          {kWidth - 2, 300, Qt::SizeHorCursor, 6}, {500, 20, Qt::ArrowCursor, 3},
                          {500, 300, Qt::ArrowCursor, 5},     {3, kHeight - 3, Qt::SizeBDiagCursor, 8}};
    for (const Case& c : cases) {
        Move(c.x, c.y);
        EXPECT_EQ(native->cursor().shape(), c.shape) << c.x << "," << c.y;
        EXPECT_EQ(frame.zone.load(), c.zone) << c.x << "," << c.y;
    }
    // Maximised: edges show no resize cursor and keep the zone they had.
    Move(500, 20);
    DoubleClick(500, 20);
    ASSERT_EQ(frame.maximised.load(), 1);
    EXPECT_TRUE(RestoreShows(u"restore.png"));
    Move(3, 300);
    EXPECT_EQ(native->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(frame.zone.load(), 3);
}

TEST_F(WindowFrameTest, TitleDoubleClickAndButtonsMaximiseRestoreAndClose)
{
    CFrame& frame = window->frame;
    Move(500, 20);
    DoubleClick(500, 20);
    EXPECT_EQ(frame.maximised.load(), 1);
    EXPECT_TRUE(WaitPumping([&] { return window->host().IsMaximized(); }));
    EXPECT_EQ(frame.dragging.load(), 0);
    // The maximised flag follows the window's size messages.
    EXPECT_TRUE(WaitPumping([&] { return frame.maximised.load() == 1 && RestoreShows(u"restore.png"); }));
    Frame();
    const int w = frame.Width();
    // The restore button (x = W - 51) restores; the picture follows.
    const RECT restore = frame.restoreButton.rect.Load();
    ASSERT_EQ(restore.left, w - 51);
    Move(restore.left + 10, restore.top + 7);
    Click(restore.left + 10, restore.top + 7);
    EXPECT_TRUE(WaitPumping([&] { return frame.maximised.load() == 0 && !window->host().IsMaximized(); }));
    EXPECT_TRUE(RestoreShows(u"maximal.png"));
    // A double click below the title band does nothing.
    Move(500, 300);
    DoubleClick(500, 300);
    EXPECT_EQ(frame.maximised.load(), 0);

    // Close sends WM_CLOSE: the window's own handler decides (here it only counts).
    Frame();
    const RECT close = frame.closeButton.rect.Load();
    Move(close.left + 10, close.top + 7);
    Click(close.left + 10, close.top + 7);
    EXPECT_TRUE(WaitPumping([&] { return window->closes == 1; }));
    EXPECT_TRUE(window->host().IsWindow());
}

// The pointer runs ahead of a window that follows it, and motion events get merged on the way: a
// title drag whose pointer is seen over the top edge still moves the window and never resizes it.
TEST_F(WindowFrameTest, TitleDragKeepsItsZoneWhenThePointerRunsAhead)
{
    CFrame& frame = window->frame;
    HostWindow& host = window->host();
    ASSERT_TRUE(host.MoveWindow({100, 400, 100 + kWidth, 400 + kHeight}));
    ASSERT_TRUE(WaitPumping([&] { return host.WindowRect().top == 400; }));
    const RECT start = host.WindowRect();
    Move(500, 20);
    ASSERT_EQ(frame.zone.load(), kFrameZoneTitle);
    QCursor::setPos(start.left + 500, start.top + 20);
    Mouse(QEvent::MouseButtonPress, 500, 20, Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(frame.dragging.load(), 1);
    // 5-px steps of which only every third reaches the window: the pointer is then 15 px above the
    // press, inside the top edge zone of the window's last position.
    for (int step = 1; step <= 40; ++step) {
        const POINT cursor{start.left + 500, start.top + 20 - 5 * step};
        QCursor::setPos(cursor.x, cursor.y);
        if (step % 3 != 0 && step != 40)
            continue;
        const RECT now = host.WindowRect();
        Mouse(QEvent::MouseMove, cursor.x - now.left, cursor.y - now.top, Qt::LeftButton, Qt::NoButton);
        EXPECT_EQ(frame.zone.load(), kFrameZoneTitle) << "step " << step;
        EXPECT_EQ(native->cursor().shape(), Qt::ArrowCursor) << "step " << step;
    }
    Mouse(QEvent::MouseButtonRelease, 500, 20, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(frame.dragging.load(), 0);
    ASSERT_TRUE(WaitPumping([&] { return host.WindowRect().top == start.top - 200; }))
        << "top " << host.WindowRect().top;
    const RECT end = host.WindowRect();
    EXPECT_EQ(end.left, start.left);
    EXPECT_EQ(end.right - end.left, kWidth);
    EXPECT_EQ(end.bottom - end.top, kHeight);
}

// Under a virtual X server (frame_under_xvfb sets DV_XDOTOOL): xdotool drags the left and bottom
// edges far in and the window stops just above 980 x 610; a double click on the title maximises.
TEST_F(WindowFrameTest, XdotoolDragsEdgesToTheLimits)
{
    if (!std::getenv("DV_XDOTOOL"))
        GTEST_SKIP() << "runs under a virtual X server (frame_under_xvfb)";
    window->host().MoveWindow({0, 0, 1100, 700});
    ASSERT_TRUE(WaitPumping([&] { return window->host().ClientWidth() == 1100 && window->host().ClientHeight() == 700; }));
    Frame();
    const std::string id = std::to_string(native->winId());
    const auto xdotool = [](const std::string& arguments) { return std::system(("xdotool " + arguments).c_str()); };
    const auto geometry = [&id](int* w, int* h) {
        FILE* pipe = popen(("xdotool getwindowgeometry " + id).c_str(), "r");
        if (!pipe)
            return false;
        char line[256];
        bool found = false;
        while (fgets(line, sizeof line, pipe))
            if (std::sscanf(line, " Geometry: %dx%d", w, h) == 2)
                found = true;
        pclose(pipe);
        return found;
    };
    const auto screenshot = [&](const char* name) {
        Frame();
        ScopedPixelBuffer shot;
        ASSERT_TRUE(WaitPumping([&] { return window->host().presenter().CopyFrame(shot); }));
        const char* dir = std::getenv("DV_SCREENSHOT_DIR");
        const std::filesystem::path folder = dir ? dir : DV_SCREENSHOT_DEFAULT_DIR;
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(SaveBgra8Image(shot.get(), folder / name, false));
    };
    // One step at a time: each move is seen (its cursor position read) before the next.
    constexpr int kStepWaitMs = 400;
    const auto dragStep = [&](int x, int y, const std::function<bool()>& seen) {
        ASSERT_EQ(xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y)), 0);
        // A motion event may be dropped on its way while the window moves under the pointer (every
        // other one, seen under Xvfb); a step that is not seen briefly is left for the next.
        WaitPumping([&] {
            const POINT c = window->host().CursorScreenPosition();
            return c.x == x && c.y == y && seen();
        }, kStepWaitMs);
    };

    RECT r = window->host().WindowRect();
    dragStep(r.left + 3, r.top + 300, [&] { return window->frame.zone.load() == kFrameZoneLeft; });
    ASSERT_EQ(window->frame.zone.load(), kFrameZoneLeft);
    ASSERT_EQ(xdotool("mousedown 1"), 0);
    ASSERT_TRUE(WaitPumping([&] { return window->frame.dragging.load() == 1; }));
    for (int x = r.left + 3; x <= r.left + 160; x += 4)
        dragStep(x, r.top + 300, [&] {
            const RECT now = window->host().WindowRect();
            return now.left == x || now.right - x <= kMinTrackWidth;
        });
    ASSERT_EQ(xdotool("mouseup 1"), 0);
    ASSERT_TRUE(WaitPumping([&] { return window->frame.dragging.load() == 0; }));
    int w = 0, h = 0;
    ASSERT_TRUE(WaitPumping([&] { return geometry(&w, &h) && w < 1100; }));
    EXPECT_GT(w, kMinTrackWidth);
    EXPECT_LE(w, kMinTrackWidth + 2 * 4);  // within two steps of the limit
    EXPECT_EQ(h, 700);

    r = window->host().WindowRect();
    dragStep(r.left + 400, r.bottom - 2, [&] { return window->frame.zone.load() == kFrameZoneBottom; });
    ASSERT_EQ(xdotool("mousedown 1"), 0);
    ASSERT_TRUE(WaitPumping([&] { return window->frame.dragging.load() == 1; }));
    for (int y = r.bottom - 2; y >= r.bottom - 130; y -= 4)
        dragStep(r.left + 400, y, [&] {
            const RECT now = window->host().WindowRect();
            return now.bottom == y || y - now.top <= kMinTrackHeight;
        });
    ASSERT_EQ(xdotool("mouseup 1"), 0);
    ASSERT_TRUE(WaitPumping([&] { return geometry(&w, &h) && h < 700; }));
    EXPECT_GT(h, kMinTrackHeight);
    EXPECT_LE(h, kMinTrackHeight + 2 * 4);
    EXPECT_GT(w, kMinTrackWidth);
    screenshot("frame_dragged_to_limits.png");

    // A double click on the title band maximises.
    r = window->host().WindowRect();
    dragStep(r.left + 500, r.top + 20, [&] { return window->frame.zone.load() == kFrameZoneTitle; });
    ASSERT_EQ(xdotool("click --repeat 2 --delay 80 1"), 0);
    EXPECT_TRUE(WaitPumping([&] { return window->frame.maximised.load() == 1 && window->host().IsMaximized(); }));
    EXPECT_TRUE(WaitPumping([&] {
        Frame();
        return window->frame.Width() > 1100;
    }));
    screenshot("frame_maximised.png");
}

// Under a virtual X server: xdotool drags the title band 200 px up in 5-px steps without waiting for
// the window between steps; the window ends 200 px higher, its size kept.
TEST_F(WindowFrameTest, XdotoolDragsTheTitleUpFast)
{
    if (!std::getenv("DV_XDOTOOL"))
        GTEST_SKIP() << "runs under a virtual X server (frame_under_xvfb)";
    HostWindow& host = window->host();
    host.MoveWindow({100, 300, 1200, 1000});
    ASSERT_TRUE(WaitPumping([&] {
        const RECT r = host.WindowRect();
        return r.left == 100 && r.top == 300 && host.ClientWidth() == 1100 && host.ClientHeight() == 700;
    }));
    Frame();
    const RECT start = host.WindowRect();
    const int x = start.left + 500;
    const int y = start.top + 20;
    ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)).c_str()), 0);
    ASSERT_TRUE(WaitPumping([&] { return window->frame.zone.load() == kFrameZoneTitle; }));
    ASSERT_EQ(std::system("xdotool mousedown 1"), 0);
    ASSERT_TRUE(WaitPumping([&] { return window->frame.dragging.load() == 1; }));
    // Two bursts of 20 steps, each sent as fast as xdotool goes: the window falls behind and the
    // pointer is seen far above the title band, where a new drag would grab the top edge.
    for (int burst = 0; burst < 2; ++burst) {
        std::string steps = "xdotool";
        for (int step = 20 * burst + 1; step <= 20 * burst + 20; ++step)
            steps += " mousemove " + std::to_string(x) + " " + std::to_string(y - 5 * step);
        ASSERT_EQ(std::system(steps.c_str()), 0);
        const int top = start.top - 100 * (burst + 1);
        ASSERT_TRUE(WaitPumping([&] { return host.WindowRect().top == top; }))
            << "burst " << burst << ": top " << host.WindowRect().top << ", height "
            << host.WindowRect().bottom - host.WindowRect().top;
    }
    ASSERT_EQ(std::system("xdotool mouseup 1"), 0);
    ASSERT_TRUE(WaitPumping([&] { return window->frame.dragging.load() == 0; }));
    const RECT end = host.WindowRect();
    EXPECT_EQ(end.left, start.left);
    EXPECT_EQ(end.right - end.left, 1100);
    EXPECT_EQ(end.bottom - end.top, 700);
    EXPECT_EQ(host.ClientHeight(), 700);
}

}  // namespace
}  // namespace window_frame_test
