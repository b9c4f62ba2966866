// A headless window with the shipped resources (text table, basic skin, tip balloon), its router on
// a test clock, and real Qt mouse and key events sent to its native window. Frames are drawn by the
// test (no render thread), so what a widget animates moves only when the test asks.
#pragma once

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWindow>

#include <cstring>
#include <memory>
#include <string>

#include "platform/text_renderer.h"
#include "ui/input_router.h"
#include "ui/resource_manager.h"
#include "ui_test_support.h"

// Fixed metrics: every character is 7 pixels wide and a line is 14 high; each character is drawn as
// a box of coverage 200 one pixel narrower than its advance.
class BoxTextRenderer : public TextRenderer {
public:
    static constexpr int kCharWidth = 7;
    bool Measure(const TextFont& font, std::u16string_view text, int* width, int* height) override
    {
        *width = static_cast<int>(text.size()) * kCharWidth;
        *height = font.size;
        return true;
    }
    bool Draw(const TextFont&, std::u16string_view text, uint8_t* coverage, int width, int height) override
    {
        ++draws;
        std::memset(coverage, 0, static_cast<size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width && x < static_cast<int>(text.size()) * kCharWidth; ++x)
                if (x % kCharWidth != kCharWidth - 1)
                    coverage[y * width + x] = 200;
        return true;
    }
    int draws = 0;
};

class WidgetWindow : public TestWindow {
public:
    WidgetWindow(RenderWindowOptions options, Clock* clock) : TestWindow(options), router(InstallInputRouter(this, clock)) {}
    InputRouter& router;
};

class WidgetTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        ResetKeyState();
        clock.now = 100000;
        RenderWindowOptions options = HeadlessOptions(width_, height_, 96, &clock);
        options.loadResources = true;
        options.programFolder = DV_PROGRAM_DATA;
        window = std::make_unique<WidgetWindow>(options, &clock);
        OpenWindow(*window, width_, height_);
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible() && w->width() == width_ && w->height() == height_)
                native = w;
        ASSERT_NE(native, nullptr);
        Resources.painter.SetTextRenderer(&text);
        // The hover timer looks for the pointer where the test last put it.
        window->router.SetCursorSource([this] { return pointer; });
        AddTopLevel(*window, background, {0, 0, width_, height_}, 1);
        Frame();
        ASSERT_EQ(window->LogicalWidth(), width_);
    }
    void TearDown() override
    {
        Resources.painter.SetTextRenderer(&SystemTextRenderer());
        window->captureList.clear();
        window->popupStack.clear();
        window->focus = nullptr;
        UiTest::TearDown();
    }

    // One frame at the test clock's time (advanced by a frame interval), then delivery of what it
    // posted.
    void Frame()
    {
        clock.now += kFrameIntervalMs;
        window->RenderFrame(clock.now.load());
        PumpMessagesUntilIdle();
    }
    void Frames(int n)
    {
        for (int i = 0; i < n; ++i)
            Frame();
    }

    void Mouse(QEvent::Type type, int x, int y, Qt::MouseButtons held = Qt::NoButton,
               Qt::MouseButton button = Qt::NoButton)
    {
        pointer = {x, y};
        QMouseEvent event(type, QPointF(x, y), QPointF(x, y), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &event);
        PumpMessagesUntilIdle();
    }
    void Move(int x, int y, bool leftHeld = false)
    {
        Mouse(QEvent::MouseMove, x, y, leftHeld ? Qt::LeftButton : Qt::NoButton);
    }
    void Press(int x, int y, Qt::MouseButton button = Qt::LeftButton)
    {
        Mouse(QEvent::MouseButtonPress, x, y, button, button);
    }
    void Release(int x, int y, Qt::MouseButton button = Qt::LeftButton)
    {
        Mouse(QEvent::MouseButtonRelease, x, y, Qt::NoButton, button);
    }
    void Click(int x, int y, Qt::MouseButton button = Qt::LeftButton)
    {
        Press(x, y, button);
        Release(x, y, button);
    }
    void Wheel(int x, int y, int delta)
    {
        QWheelEvent event(QPointF(x, y), QPointF(x, y), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(native, &event);
        PumpMessagesUntilIdle();
    }
    void Key(int qtKey, const QString& text = {})
    {
        QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier, text);
        QCoreApplication::sendEvent(native, &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier, text);
        QCoreApplication::sendEvent(native, &release);
        clock.now += 150;  // past the router's auto-repeat limit
        PumpMessagesUntilIdle();
    }

    FakeClock clock;
    BoxTextRenderer text;
    std::unique_ptr<WidgetWindow> window;
    QWindow* native = nullptr;
    POINT pointer{0, 0};
    ColourSprite background{{40, 40, 40, 255}, false};
    int width_ = 320;
    int height_ = 200;
};
