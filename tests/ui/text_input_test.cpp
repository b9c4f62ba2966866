// Text input of the host window: Ctrl with a letter arrives as its control character whatever the
// layout, input-method commits arrive as characters only while text input is on, the input method
// sees the caret, and the clipboard carries Unicode text both ways.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QWindow>

#include <vector>

#include "platform/clipboard.h"
#include "platform/host_window.h"
#include "platform/host_window_pvt.h"
#include "platform/ui_application.h"
#include "ui/clipboard_data.h"

namespace text_input_test {
namespace {

class CharSink : public WindowMessageSink {
public:
    int64_t OnWindowMessage(UINT message, uint64_t wParam, int64_t) override
    {
        if (message == WM_CHAR)
            chars.push_back(static_cast<UINT>(wParam));
        if (message == WM_KEYDOWN)
            keys.push_back(static_cast<UINT>(wParam));
        return 0;
    }
    std::vector<UINT> chars;
    std::vector<UINT> keys;
};

class TextInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitUiApplication());
        ASSERT_TRUE(host.Create(u"text input", 173, 91));
        host.ShowNormal();
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->title() == "text input")
                native = w;
        ASSERT_NE(native, nullptr);
    }
    void TearDown() override
    {
        host.Destroy();
        PumpMessagesUntilIdle();
    }
    void Press(int key, Qt::KeyboardModifiers modifiers, const QString& text, quint32 scanCode = 0)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, scanCode, 0, 0, text);
        QCoreApplication::sendEvent(native, &event);
    }
    void Commit(const QString& text)
    {
        QInputMethodEvent event;
        event.setCommitString(text);
        QCoreApplication::sendEvent(native, &event);
    }
    QVariant Query(Qt::InputMethodQuery query)
    {
        QInputMethodQueryEvent event(query);
        QCoreApplication::sendEvent(native, &event);
        return event.value(query);
    }

    CharSink sink;
    HostWindow host{&sink};
    QWindow* native = nullptr;
};

TEST_F(TextInputTest, CtrlWithALetterIsItsControlCharacterOnAnyLayout)
{
    Press(Qt::Key_A, Qt::ControlModifier, QString(QChar(1)));
    Press(Qt::Key_Z, Qt::ControlModifier, QString());  // a layout that gives no text
    Press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, QString("V"));
    // A Cyrillic layout: the key names no Latin letter; its place (X11 key code 54) is C.
    Press(0x0441, Qt::ControlModifier, QString(QChar(0x0441)), 54);
    // Delete and Ctrl+Backspace are keys: the DEL their text holds, or a C1 code, is no character.
    Press(Qt::Key_Backspace, Qt::ControlModifier, QString(QChar(0x7F)));
    Press(Qt::Key_Delete, Qt::NoModifier, QString(QChar(0x7F)));
    Press(Qt::Key_Delete, Qt::ControlModifier, QString(QChar(0x7F)));
    Press(Qt::Key_unknown, Qt::NoModifier, QString(QChar(0x85)));
    // Alt+Ctrl is not a control character; plain letters and the kept control keys still pass.
    Press(Qt::Key_A, Qt::ControlModifier | Qt::AltModifier, QString());
    Press(Qt::Key_A, Qt::NoModifier, "a");
    Press(Qt::Key_Return, Qt::NoModifier, "\r");
    Press(Qt::Key_Escape, Qt::NoModifier, QString(QChar(0x1B)));
    EXPECT_EQ(sink.chars, (std::vector<UINT>{1, 26, 22, 3, 'a', '\r', 0x1B}));
    EXPECT_EQ(ControlCharacterForKey(Qt::Key_M, Qt::ControlModifier, 0), 13u);
    EXPECT_EQ(ControlCharacterForKey(0x0441, Qt::ControlModifier, 0), 0u);  // no place known
    EXPECT_EQ(ControlCharacterForKey(Qt::Key_F1, Qt::ControlModifier, 38), 0u);
}

TEST_F(TextInputTest, InputMethodCommitsArriveAsUnitsOnlyWhileTextInputIsOn)
{
    EXPECT_FALSE(Query(Qt::ImEnabled).toBool());
    Commit("ignored");
    EXPECT_TRUE(sink.chars.empty());

    host.SetTextInput(true, {30, 40, 31, 54});
    EXPECT_TRUE(host.TextInputEnabled());
    EXPECT_TRUE(Query(Qt::ImEnabled).toBool());
    EXPECT_EQ(Query(Qt::ImCursorRectangle).toRect(), QRect(30, 40, 1, 14));
    Commit(QString::fromUtf8("日本😀\t"));
    // The pair stays two units in a row; a control code in a commit is dropped.
    EXPECT_EQ(sink.chars, (std::vector<UINT>{0x65E5, 0x672C, 0xD83D, 0xDE00}));

    host.SetTextInput(false, {0, 0, 0, 0});
    EXPECT_FALSE(Query(Qt::ImEnabled).toBool());
    Commit("x");
    EXPECT_EQ(sink.chars.size(), 4u);
}

TEST_F(TextInputTest, ClipboardCarriesUnicodeTextBothWays)
{
    const std::u16string text = u"Grüße 日本語 😀";
    ASSERT_TRUE(PutClipboardText(text));
    std::u16string back;
    ASSERT_TRUE(ReadClipboardText(&back));
    EXPECT_EQ(back, text);

    size_t bytes = 0;
    auto wide = CopyClipboardData(CF_UNICODETEXT, &bytes);
    ASSERT_TRUE(wide);
    ASSERT_EQ(bytes, 2 * text.size() + 2);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide.get()), text.size()), text);
    EXPECT_EQ(wide[bytes - 1], 0);
    EXPECT_EQ(wide[bytes - 2], 0);

    auto narrow = CopyClipboardData(CF_TEXT, &bytes);
    ASSERT_TRUE(narrow);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(narrow.get())), "Grüße 日本語 😀");
    EXPECT_EQ(bytes, std::string("Grüße 日本語 😀").size() + 1);

    // A format the clipboard does not hold: null and a count of 0.
    EXPECT_FALSE(CopyClipboardData(8, &bytes));
    EXPECT_EQ(bytes, 0u);
    QGuiApplication::clipboard()->clear();
    EXPECT_FALSE(CopyClipboardData(CF_UNICODETEXT, &bytes));
    EXPECT_FALSE(ReadClipboardText(&back));
}

}  // namespace
}  // namespace text_input_test
