// Shared pieces of the dialog tests: a window with the program's resources and templates, real Qt
// input sent to it, and a scripted responder that acts inside modal loops.
#pragma once

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>

#include <deque>
#include <functional>
#include <memory>

#include "ui/dialog_sprite.h"
#include "ui/dialog_template.h"
#include "ui/input_router.h"
#include "ui/resource_manager.h"
#include "ui_test_support.h"

// Runs scripted steps from inside whatever event loop is running (a dialog's modal loop): each step
// waits for its condition, then acts once. Conditions are polled; nothing waits for a fixed time.
class ScriptedResponder {
public:
    ScriptedResponder()
    {
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    // Acts when the condition holds.
    ScriptedResponder& When(std::function<bool()> condition, std::function<void()> action)
    {
        steps_.push_back({std::move(condition), std::move(action)});
        return *this;
    }
    // Acts once the modal loop of that depth is running.
    ScriptedResponder& AtDepth(int depth, std::function<void()> action)
    {
        return When([depth] { return ModalDialogDepth.load() == depth; }, std::move(action));
    }
    bool Done() const { return steps_.empty(); }
    // How many steps have acted: on a timeout, the step after them is the one whose wait never ended.
    int Acted() const { return acted_; }

private:
    struct Step {
        std::function<bool()> condition;
        std::function<void()> action;
    };
    void Poll()
    {
        if (steps_.empty() || !steps_.front().condition())
            return;
        // The step leaves the list before it acts: an action that opens a dialog of its own runs
        // the next steps from inside that dialog's loop.
        Step step = std::move(steps_.front());
        steps_.pop_front();
        ++acted_;
        step.action();
    }
    QTimer timer_;
    std::deque<Step> steps_;
    int acted_ = 0;
};

// Routes through a router on the test's clock and records the button clicks posted to the window.
class DialogRoutedWindow : public TestWindow {
public:
    DialogRoutedWindow(RenderWindowOptions options, Clock* clock)
        : TestWindow(options), router(InstallInputRouter(this, clock))
    {
    }
    int64_t OnWindowMessage(UINT message, uint64_t wParam, int64_t lParam) override
    {
        if (message == WM_BUTTON_CLICK)
            windowClicks.push_back(static_cast<int>(wParam));
        return TestWindow::OnWindowMessage(message, wParam, lParam);
    }
    InputRouter& router;
    std::vector<int> windowClicks;
};

// A routed window on the test's clock with the program's resources and templates, for fixtures
// that need a window of their own size.
class RoutedWindowTest : public UiTest {
public:
    // Loads the resources and templates, then opens the window at that size, finds its Qt window
    // and paints the first frame. Call from SetUp under ASSERT_NO_FATAL_FAILURE.
    void OpenRoutedWindow(int width, int height)
    {
        ASSERT_TRUE(Resources.Init(DV_PROGRAM_DATA)) << Resources.LastError();
        SetDialogTemplates(nullptr);
        ResetKeyState();
        AnimationsEnabled = 0;
        // The router remembers the last key and its time across windows (the auto-repeat limit):
        // every test starts far later than the one before.
        static uint32_t start = 100000;
        start += 10000000;
        clock.now = start;
        window = std::make_unique<DialogRoutedWindow>(HeadlessOptions(width, height, 96, &clock), &clock);
        OpenWindow(*window, width, height);
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible() && w->width() == width && w->height() == height)
                native = w;
        ASSERT_NE(native, nullptr);
        FrameAndPaint(*window);
    }

    void Mouse(QEvent::Type type, int x, int y)
    {
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent event(type, QPointF(x, y), QPointF(x, y), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          held, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &event);
    }
    // A press and release at a point of a sprite, the clock then moved on so that the next click is
    // never taken for a double click.
    void ClickAt(CSprite* sprite, POINT local)
    {
        ASSERT_NE(sprite, nullptr);
        POINT p;
        sprite->PointToWindow(&p, local);
        Mouse(QEvent::MouseMove, p.x, p.y);
        Mouse(QEvent::MouseButtonPress, p.x, p.y);
        Mouse(QEvent::MouseButtonRelease, p.x, p.y);
        clock.now += 400;
    }

    FakeClock clock;
    std::unique_ptr<DialogRoutedWindow> window;
    QWindow* native = nullptr;
};

class DialogTest : public RoutedWindowTest {
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 400;

    void SetUp() override
    {
        UiTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenRoutedWindow(kWidth, kHeight));
        ASSERT_EQ(window->LogicalWidth(), kWidth);
    }
    void TearDown() override
    {
        window.reset();
        AnimationsEnabled = 1;
        UiTest::TearDown();
    }

    void Key(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {})
    {
        QKeyEvent press(QEvent::KeyPress, qtKey, modifiers, text);
        QCoreApplication::sendEvent(native, &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, modifiers, text);
        QCoreApplication::sendEvent(native, &release);
        clock.now += 150;  // past the auto-repeat limit, so that the same key counts again
    }
    // A press and release at a point of the window, with the move that brings the pointer there.
    void Click(int x, int y)
    {
        Mouse(QEvent::MouseMove, x, y);
        Mouse(QEvent::MouseButtonPress, x, y);
        Mouse(QEvent::MouseButtonRelease, x, y);
    }
    // Clicks the centre of a sprite.
    void ClickSprite(CSprite* sprite)
    {
        ASSERT_NE(sprite, nullptr);
        POINT centre;
        sprite->PointToWindow(&centre, {sprite->Width() / 2, sprite->Height() / 2});
        Click(centre.x, centre.y);
    }
};
