// Shared pieces of the toolkit's tests: a headless render window that the test drives frame by
// frame, a sprite that paints one colour and records its messages, and a clock the test advances.
#pragma once

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>

#include <atomic>
#include <functional>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "support/wait_until.h"
#include "platform/ui_application.h"
#include "ui/blend_tables.h"
#include "ui/render_window.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

// Time moves only when something waits or sleeps; a wait for events succeeds only when all are set.
class FakeClock : public Clock {
public:
    uint32_t NowMs() override { return now.load(); }
    void SleepMs(uint32_t ms) override { now += ms; }
    bool WaitForAll(const std::vector<std::shared_ptr<AutoResetEvent>>& events, int timeoutMs) override
    {
        ++waits;
        bool all = true;
        for (const auto& e : events)
            all = all && (!e || e->IsSet());
        if (all) {
            for (const auto& e : events)
                if (e)
                    e->Wait(0);
            return true;
        }
        now += static_cast<uint32_t>(timeoutMs);
        return false;
    }
    std::atomic<uint32_t> now{1000};
    std::atomic<int> waits{0};
};

// The steady clock, except that a wait for thread events blocks until they are all set or the
// test's deadline passes, however short a slice the caller asked for; it records how each wait
// ended. Tests use it to show that a window's wait ended because its threads signalled, not
// because time ran out, without asserting how long anything took.
class EventWaitClock : public Clock {
public:
    uint32_t NowMs() override { return SteadyClock().NowMs(); }
    void SleepMs(uint32_t ms) override { SteadyClock().SleepMs(ms); }
    bool WaitForAll(const std::vector<std::shared_ptr<AutoResetEvent>>& events, int) override
    {
        const bool all = WaitForAllEvents(events, test_support::kDefaultWaitMs);
        ++(all ? signalled : timedOut);
        return all;
    }
    std::atomic<int> signalled{0};
    std::atomic<int> timedOut{0};
};

struct Bgra {
    uint8_t b, g, r, a;
    bool operator==(const Bgra& o) const { return b == o.b && g == o.g && r == o.r && a == o.a; }
};

inline std::ostream& operator<<(std::ostream& os, const Bgra& p)
{
    return os << "(b" << int(p.b) << " g" << int(p.g) << " r" << int(p.r) << " a" << int(p.a) << ")";
}

inline Bgra PixelAt(const PixelBuffer* buffer, int x, int y)
{
    const uint8_t* p = Bgra8PixelAddress(buffer, x, y);
    return {p[0], p[1], p[2], p[3]};
}

// A sprite that fills its back buffer with one colour when dirty and records what it receives.
class ColourSprite : public CDialogControl {
public:
    explicit ColourSprite(Bgra colour = {0, 0, 0, 0}, bool focusable = true) : colour(colour), focusable(focusable) {}
    ~ColourSprite() override { ++destroyed; }

    bool CanFocus() override { return focusable; }
    bool Draw(DWORD now) override
    {
        ++draws;
        if (!dirty.load() || !backBuffer.data)
            return false;
        const Bgra c = colour;
        for (int i = 0; i < backBuffer.pixelCount; ++i)
            std::memcpy(backBuffer.data + 4 * i, &c, 4);
        RECT whole{0, 0, 0, 0};
        InvalidateRect(&whole, 1);
        if (animate)
            redrawAgain = 1;
        return true;
    }
    int64_t OnSpriteMessage(SpriteMessage* message) override
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            received.push_back(*message);
        }
        return CMessageSprite::OnSpriteMessage(message);
    }
    void OnLButtonDown(POINT point, UINT flags) override
    {
        downs.push_back(point);
        CMessageSprite::OnLButtonDown(point, flags);
    }
    void OnMouseMove(POINT point, UINT flags) override
    {
        moves.push_back(point);
        CMessageSprite::OnMouseMove(point, flags);
    }
    int OnDragOver(POINT point) override { return acceptDrops ? DROPEFFECT_COPY : CMessageSprite::OnDragOver(point); }
    int64_t OnDrop(POINT point, HDROP drop) override
    {
        if (!acceptDrops)
            return CMessageSprite::OnDrop(point, drop);
        dropPoint = point;
        dropped = drop->files;
        return 1;
    }
    std::vector<SpriteMessage> Received()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return received;
    }

    Bgra colour;
    bool focusable;
    bool animate = false;
    bool acceptDrops = false;
    std::atomic<int> draws{0};
    std::mutex mutex;
    std::vector<SpriteMessage> received;
    std::vector<POINT> downs;
    std::vector<POINT> moves;
    POINT dropPoint{-1, -1};
    std::vector<std::filesystem::path> dropped;
    static inline std::atomic<int> destroyed{0};
};

// A render window without size limits, drawn by the test (no render thread) unless asked.
class TestWindow : public CRenderWindow {
public:
    explicit TestWindow(RenderWindowOptions options) : CRenderWindow(options) {}
    void OnGetMinMaxInfo(MINMAXINFO*) override {}
    void Layout(int w, int h) override
    {
        ++layouts;
        lastLayout = {w, h};
        CRenderWindow::Layout(w, h);
    }
    int layouts = 0;
    POINT lastLayout{0, 0};
};

inline RenderWindowOptions HeadlessOptions(int width = 320, int height = 200, int dpi = 96, Clock* clock = nullptr)
{
    RenderWindowOptions options;
    options.clock = clock;
    options.startRenderThread = false;
    options.maximise = false;
    options.dpi = dpi;
    options.width = width;
    options.height = height;
    options.loadResources = false;
    return options;
}

class UiTest : public ::testing::Test {
protected:
    static constexpr int kFocusWaitMs = 3000;

    void SetUp() override
    {
        ASSERT_TRUE(InitUiApplication());
        ASSERT_TRUE(BuildBlendTables());
    }
    void TearDown() override { PumpMessagesUntilIdle(); }

    // Creates, shows and activates a window of the given client size; the first frame composes it.
    static void OpenWindow(TestWindow& window, int width, int height)
    {
        ASSERT_TRUE(window.CreateAndInitialise(u"test"));
        window.host().Resize(width, height);
        // A real window system answers a resize when it gets round to it.
        WaitPumping([&] { return window.host().ClientWidth() == width && window.host().ClientHeight() == height; });
        // Focus also arrives when the window system sends it; a late focus change would turn the
        // window inactive after the test began. Where focus never comes, the posted activation holds.
        WaitPumping([&] {
            const QWindow* focus = QGuiApplication::focusWindow();
            return focus && focus->width() == width && focus->height() == height;
        }, kFocusWaitMs);
        window.host().PostMessage(WM_ACTIVATE, WA_ACTIVE, 0);
        PumpMessagesUntilIdle();
        ASSERT_EQ(window.host().ClientWidth(), width);
        ASSERT_EQ(window.host().ClientHeight(), height);
    }

    // Pumps the UI thread's events until `done` holds or the deadline passes; returns whether it held.
    static bool WaitPumping(const std::function<bool()>& done, int timeoutMs = test_support::kDefaultWaitMs)
    {
        return test_support::WaitUntil(done, timeoutMs, [] { PumpMessagesUntilIdle(); });
    }

    // Creates a top-level sprite of the window.
    static void AddTopLevel(TestWindow& window, CSprite& sprite, RECT rect, int zOrder)
    {
        ASSERT_TRUE(sprite.Create(nullptr, &window, 1, &rect, zOrder));
        window.AddTopLevel(&sprite);
    }

    static void AddChild(CSprite& parent, CSprite& child, RECT rect)
    {
        ASSERT_TRUE(child.Create(&parent, nullptr, 2, &rect, 0));
        parent.AddChild(&child);
    }

    // One frame, then the UI thread paints what the presenter received.
    static void FrameAndPaint(CRenderWindow& window, DWORD now = 1)
    {
        window.RenderFrame(now);
        PumpMessagesUntilIdle();
        EXPECT_TRUE(WaitPumping([&] { return !window.host().presenter().PaintRequested(); }))
            << "the UI thread never painted the frame";
    }

    // The presented pixel; all 0 (never presented: the window is opaque) when there is none.
    static Bgra Presented(CRenderWindow& window, int x, int y)
    {
        ScopedPixelBuffer frame;
        if (!window.host().presenter().CopyFrame(frame) || x >= frame->width || y >= frame->height)
            return {};
        return PixelAt(frame, x, y);
    }
};
