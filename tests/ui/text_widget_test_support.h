// A window for the text widgets' tests: the real skin and text table from the program data, a
// parent panel that takes input and records what its children tell it, and helpers that send real
// Qt key, mouse and input-method events to the native window.
#pragma once

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "formats/pixel_file.h"
#include "ui/input_router.h"
#include "ui/resource_manager.h"
#include "ui_test_support.h"

#ifndef DV_PROGRAM_DATA
#error "DV_PROGRAM_DATA must name the program data folder"
#endif

// Loads the shipped text table and basic skin once per process.
inline bool LoadProgramResources()
{
    static const bool loaded = [] {
        Resources.programFolder = DV_PROGRAM_DATA;
        return Resources.ReadResourceFile() && Resources.LoadTextTable() &&
               Resources.painter.LoadBasicImages(DV_PROGRAM_DATA) && Resources.CreateCustomCursor();
    }();
    return loaded;
}

// A panel that takes input and records the sprite messages and the keys its children pass up.
class RecordingParent : public CDialogControl {
public:
    RecordingParent() { flags = kSpriteTakesInput | 1; }
    bool CanFocus() override { return false; }
    int64_t OnSpriteMessage(SpriteMessage* message) override
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            received.push_back(*message);
        }
        return CMessageSprite::OnSpriteMessage(message);
    }
    void OnKeyDown(UINT key, UINT, UINT) override { keys.push_back(key); }
    std::vector<SpriteMessage> Of(int32_t code)
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<SpriteMessage> out;
        for (const SpriteMessage& m : received)
            if (m.message == code)
                out.push_back(m);
        return out;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(mutex);
        received.clear();
    }

    std::mutex mutex;
    std::vector<SpriteMessage> received;
    std::vector<UINT> keys;
};

class RoutedTestWindow : public TestWindow {
public:
    RoutedTestWindow(RenderWindowOptions options, Clock* clock)
        : TestWindow(options), router(InstallInputRouter(this, clock))
    {
    }
    InputRouter& router;
};

class TextWidgetTest : public UiTest {
public:  // the helpers also serve responders that answer dialogs
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 160;

    void SetUp() override
    {
        UiTest::SetUp();
        ASSERT_TRUE(LoadProgramResources()) << Resources.painter.LastError();
        ResetKeyState();
        clock.now = 100000;
        window = std::make_unique<RoutedTestWindow>(HeadlessOptions(kWidth, kHeight), &clock);
        OpenWindow(*window, kWidth, kHeight);
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible() && w->width() == kWidth && w->height() == kHeight)
                native = w;
        ASSERT_NE(native, nullptr);
        AddTopLevel(*window, panel, {0, 0, kWidth, kHeight}, 5);
    }
    void TearDown() override
    {
        window->captureList.clear();
        window->popupStack.clear();
        window->focus = nullptr;
        UiTest::TearDown();
    }

    void Mouse(QEvent::Type type, int x, int y, Qt::MouseButton button = Qt::LeftButton,
               Qt::MouseButtons held = Qt::NoButton, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent event(type, QPointF(x, y), QPointF(x, y), button, held, modifiers);
        QCoreApplication::sendEvent(native, &event);
        PumpMessagesUntilIdle();
    }
    void Press(int x, int y, Qt::MouseButton button = Qt::LeftButton)
    {
        Mouse(QEvent::MouseButtonPress, x, y, button, button);
    }
    void Release(int x, int y, Qt::MouseButton button = Qt::LeftButton)
    {
        Mouse(QEvent::MouseButtonRelease, x, y, button, Qt::NoButton);
    }
    void Click(int x, int y)
    {
        Press(x, y);
        Release(x, y);
    }
    void DragTo(int x, int y) { Mouse(QEvent::MouseMove, x, y, Qt::NoButton, Qt::LeftButton); }
    void MoveTo(int x, int y) { Mouse(QEvent::MouseMove, x, y, Qt::NoButton, Qt::NoButton); }

    // A key pressed and released; the clock moves on so that the router's repeat limit never
    // swallows a deliberate second press.
    void Key(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {})
    {
        QKeyEvent press(QEvent::KeyPress, qtKey, modifiers, text);
        QCoreApplication::sendEvent(native, &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, modifiers, text);
        QCoreApplication::sendEvent(native, &release);
        clock.now += 150;
        PumpMessagesUntilIdle();
    }
    void HoldKey(int qtKey, bool down)
    {
        QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, qtKey,
                        qtKey == Qt::Key_Shift && down ? Qt::ShiftModifier : Qt::NoModifier);
        QCoreApplication::sendEvent(native, &event);
        clock.now += 150;
    }
    // Ctrl with a letter, as the keyboard sends it (the control character as the text).
    void Ctrl(char letter)
    {
        HoldKey(Qt::Key_Control, true);
        Key(Qt::Key_A + (letter - 'A'), Qt::ControlModifier, QString(QChar(letter - 'A' + 1)));
        HoldKey(Qt::Key_Control, false);
    }
    // Each character as a key press with its text (no virtual key: the text decides).
    void Type(const QString& text)
    {
        for (QChar c : text)
            Key(Qt::Key_unknown, Qt::NoModifier, QString(c));
    }
    // What an input method commits (the whole text at once).
    void Commit(const QString& text)
    {
        QInputMethodEvent event;
        event.setCommitString(text);
        QCoreApplication::sendEvent(native, &event);
        PumpMessagesUntilIdle();
    }
    // With DV_SCREENSHOT_DIR set, the presented frame is saved there as a PNG file for a look.
    void SaveScreenshot(const char* name)
    {
        const char* folder = std::getenv("DV_SCREENSHOT_DIR");
        if (!folder)
            return;
        ScopedPixelBuffer frame;
        ASSERT_TRUE(window->host().presenter().CopyFrame(frame));
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        EXPECT_TRUE(SaveBgra8Image(frame, std::filesystem::path(folder) / name, false));
    }
    // Window coordinates to the device pixels the native window receives.
    int Device(int logical) const { return static_cast<int>(logical * window->Scale()); }

    FakeClock clock;
    std::unique_ptr<RoutedTestWindow> window;
    QWindow* native = nullptr;
    RecordingParent panel;
};
