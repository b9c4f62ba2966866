// Shared pieces of the dialog tests: a window with the program's resources and templates, real Qt
// input sent to it, and a scripted responder that acts inside modal loops.
#pragma once

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "core/text16.h"
#include "ui/dialog_sprite.h"
#include "ui/dialog_template.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui_test_support.h"

// Runs scripted steps from inside whatever event loop is running (a dialog's modal loop): each step
// waits for its condition, then acts once. Conditions are polled; nothing waits for a fixed time.
//
// A dialog that no step expects fails the test instead of holding its modal loop until the
// harness's timeout: when every step of every live responder has acted and a modal loop still runs
// kUnexpectedDialogMs after the last step acted, the dialogs still open are reported as failures
// and cancelled, innermost first. A responder without steps is such a guard by itself.
class ScriptedResponder {
public:
    static constexpr int kUnexpectedDialogMs = 30000;

    ScriptedResponder()
    {
        Live().push_back(this);
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            Poll();
            CancelUnexpectedDialogs();
        });
        timer_.start();
    }
    ~ScriptedResponder() { std::erase(Live(), this); }
    ScriptedResponder(const ScriptedResponder&) = delete;
    ScriptedResponder& operator=(const ScriptedResponder&) = delete;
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
        QuietSince() = {};
        step.action();
        QuietSince() = {};
    }
    static void CancelUnexpectedDialogs()
    {
        using Clock = std::chrono::steady_clock;
        CRenderWindow* window = CurrentRenderWindow.constructed.load();
        const bool waiting = std::any_of(Live().begin(), Live().end(), [](const ScriptedResponder* r) { return !r->Done(); });
        if (ModalDialogDepth.load() == 0 || waiting || !window) {
            QuietSince() = {};
            return;
        }
        if (QuietSince() == Clock::time_point{}) {
            QuietSince() = Clock::now();
            return;
        }
        if (Clock::now() - QuietSince() < std::chrono::milliseconds(kUnexpectedDialogMs))
            return;
        QuietSince() = {};
        const std::vector<CSprite*> popups(window->popupStack.rbegin(), window->popupStack.rend());
        for (CSprite* popup : popups)
            if (auto* dialog = dynamic_cast<CDialogSprite*>(popup); dialog && dialog->EndCode() == 0) {
                const auto* box = dynamic_cast<CSMessageDlg*>(dialog);
                const char16_t* title = dialog->Title();
                ADD_FAILURE() << "a dialog no scripted step expected was still open: "
                              << Utf16ToUtf8(box ? box->text : std::u16string(title ? title : u""));
                dialog->EndDialog(2);
            }
    }
    static std::vector<ScriptedResponder*>& Live()
    {
        static std::vector<ScriptedResponder*> live;
        return live;
    }
    static std::chrono::steady_clock::time_point& QuietSince()
    {
        static std::chrono::steady_clock::time_point since;
        return since;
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
        // Made here, once the application exists: its timer needs the event loop's thread.
        unexpectedDialogs = std::make_unique<ScriptedResponder>();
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
    // No steps of its own: a dialog that none of the test's steps expects fails the test.
    std::unique_ptr<ScriptedResponder> unexpectedDialogs;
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
