// The one-line prompt answered by real typing: the answer comes back whole, the limit holds, cancel
// leaves the caller's buffer alone, a prompt placed near the corner stays inside the window, and a
// number prompt keeps asking with the range message until it gets a number in its range.
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>

#include <cstring>
#include <iterator>
#include <vector>

#include "ui/edit_sprite.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/static_text.h"
#include "ui/string_prompt.h"
#include "ui/text_format.h"
#include "dialog_test_support.h"

namespace string_prompt_test {
namespace {

class StringPromptTest : public DialogTest {
protected:
    CSStringDialog* OpenPrompt()
    {
        return window->popupStack.empty() ? nullptr : dynamic_cast<CSStringDialog*>(window->popupStack.back());
    }
    CEditSprite* Field()
    {
        CSStringDialog* prompt = OpenPrompt();
        return prompt ? dynamic_cast<CEditSprite*>(prompt->GetControl(kStringPromptEditId)) : nullptr;
    }
    void Type(const QString& text)
    {
        for (QChar c : text)
            Key(c.isLetter() ? Qt::Key_A + (c.toUpper().unicode() - 'A') : Qt::Key_unknown, Qt::NoModifier, QString(c));
    }
};

}  // namespace

// A letter past the limit is not dropped as it is typed: OK tells the limit and the count, the
// prompt stays with the whole text, and the answer shortened to the limit comes back whole.
TEST_F(StringPromptTest, AnswerOfTheFullLengthComesBackWholeAndALongerOneIsToldNotCut)
{
    char16_t buffer[5] = u"xy";
    std::u16string shownText;
    std::u16string title;
    std::u16string keptAfterMessage;
    std::vector<std::u16string> told;
    const auto postEnter = [this] {
        QCoreApplication::postEvent(native, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
        QCoreApplication::postEvent(native, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
    };
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        CSStringDialog* prompt = OpenPrompt();
        ASSERT_NE(prompt, nullptr);
        title = prompt->Title();
        shownText = dynamic_cast<CSStaticText*>(prompt->GetControl(kStringPromptTextId))->Text();
        CEditSprite* field = Field();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(window->focus.load(), field);
        EXPECT_EQ(std::u16string(field->GetTextPointer()), u"xy");
        EXPECT_EQ(field->Caret(), 2);
        Key(Qt::Key_Backspace);
        Key(Qt::Key_Backspace);
        Type("abcde");  // the fifth letter is one too many
        EXPECT_EQ(std::u16string(field->GetTextPointer()), u"abcde");
        postEnter();
    });
    responder.AtDepth(2, [&] {
        clock.now += 1000;
        auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
        told.push_back(box ? box->text : u"(no message box)");
        Key(Qt::Key_Escape);
    });
    responder.AtDepth(1, [&] {
        clock.now += 1000;
        ASSERT_NE(Field(), nullptr);
        keptAfterMessage = Field()->GetTextPointer();
        EXPECT_EQ(window->focus.load(), Field());
        Key(Qt::Key_Backspace);
        postEnter();
    });
    EXPECT_TRUE(AskString(buffer, 4, u"Layer name", u"Name of the new layer:"));
    EXPECT_TRUE(responder.Done());
    EXPECT_EQ(std::u16string(buffer), u"abcd");
    EXPECT_EQ(keptAfterMessage, u"abcde");
    EXPECT_EQ(told, std::vector<std::u16string>{FormatText(Resources.Text(u"textTooLong"), {4, 5})});
    EXPECT_EQ(title, u"Layer name");
    EXPECT_EQ(shownText, u"Name of the new layer:");
    EXPECT_EQ(ModalDialogDepth.load(), 0);
}

TEST_F(StringPromptTest, CancelAndTheCloseButtonLeaveTheBufferUnchanged)
{
    for (int way = 0; way < 3; ++way) {
        char16_t buffer[16] = u"keep me";
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            Type("zz");
            if (way == 0)
                Key(Qt::Key_Escape);
            else if (way == 1)
                ClickSprite(OpenPrompt()->GetControl(2));
            else
                ClickSprite(&OpenPrompt()->closeButton);
        });
        EXPECT_FALSE(AskString(buffer, 15, u"Title", u"Prompt")) << way;
        EXPECT_EQ(std::u16string(buffer), u"keep me") << way;
    }
}

TEST_F(StringPromptTest, CommittedTextOutsideTheBasicPlaneIsNeverSplit)
{
    // Four characters fit the field's limit of 4, but an emoji takes two units of the buffer.
    char16_t buffer[5] = u"";
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        QInputMethodEvent commit;
        commit.setCommitString(QString::fromUtf8("日本😀"));
        QCoreApplication::sendEvent(native, &commit);
        ClickSprite(OpenPrompt()->GetControl(1));
    });
    EXPECT_TRUE(AskString(buffer, 4, u"Title", u"Prompt"));
    EXPECT_EQ(std::u16string(buffer), u"日本😀");

    // Three units hold neither the emoji nor half of it: the answer is refused, not split.
    char16_t small[4] = u"";
    std::vector<std::u16string> told;
    responder.AtDepth(1, [&] {
        QInputMethodEvent commit;
        commit.setCommitString(QString::fromUtf8("日本😀"));
        QCoreApplication::sendEvent(native, &commit);
        QCoreApplication::postEvent(native, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
        QCoreApplication::postEvent(native, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
    });
    responder.AtDepth(2, [&] {
        clock.now += 1000;
        auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
        told.push_back(box ? box->text : u"(no message box)");
        Key(Qt::Key_Escape);
    });
    responder.AtDepth(1, [&] {
        clock.now += 1000;
        Key(Qt::Key_Escape);
    });
    EXPECT_FALSE(AskString(small, 3, u"Title", u"Prompt"));
    EXPECT_TRUE(responder.Done());
    EXPECT_EQ(std::u16string(small), u"");
    EXPECT_EQ(told, std::vector<std::u16string>{FormatText(Resources.Text(u"textTooLong"), {3, 4})});
}

TEST_F(StringPromptTest, PromptNearTheBottomRightCornerStaysInsideTheWindow)
{
    char16_t buffer[8] = u"";
    RECT placed{};
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        placed = OpenPrompt()->rect.Load();
        Key(Qt::Key_Escape);
    });
    EXPECT_FALSE(AskString(buffer, 7, u"Title", u"Prompt", {kWidth - 20, kHeight - 10}));
    EXPECT_EQ(placed.right, kWidth);
    EXPECT_EQ(placed.bottom, kHeight);
    EXPECT_EQ(placed.right - placed.left, 231);  // 154 dialog units
    EXPECT_EQ(placed.bottom - placed.top, 162);  // 84 units and the title bar

    responder.AtDepth(1, [&] {
        placed = OpenPrompt()->rect.Load();
        Key(Qt::Key_Escape);
    });
    EXPECT_FALSE(AskString(buffer, 7, u"Title", u"Prompt", {30, 40}));
    EXPECT_EQ(placed.left, 30);
    EXPECT_EQ(placed.top, 40);
}

// A number the range does not hold gets the range message; text that is no whole number gets the
// whole-number message naming it, never "you entered 12" for "12.5" or "12x".
TEST_F(StringPromptTest, ANumberPromptStaysOpenWithItsMessageUntilItGetsOne)
{
    const char16_t* format = Resources.Text(u"dlgUpdateRange");
    const char16_t* whole = Resources.Text(u"dlgUpdateWhole");
    ASSERT_NE(format, nullptr);
    ASSERT_NE(whole, nullptr);
    struct Wrong {
        const char* typed;
        bool whole;  // a whole number, outside the range
        int shownAsEntered;
    };
    const Wrong wrongs[] = {{"abc", false, 0}, {"", true, 0},       {"0", true, 0},      {"300", true, 300},
                            {"12x", false, 0}, {"12.5", false, 0}, {"1,5", false, 0}, {"-3", true, -3}};
    std::vector<std::u16string> told;
    bool stillOpen = true;
    // Enter is posted: the message box it opens runs its loop from the event queue, where the
    // responder's timer still fires, rather than inside the responder's own step.
    const auto postEnter = [this] {
        QCoreApplication::postEvent(native, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
        QCoreApplication::postEvent(native, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
    };
    // Each step's keys come well after the last one's, which may have been delivered late.
    const auto later = [this] { clock.now += 1000; };
    ScriptedResponder responder;
    for (const Wrong& w : wrongs) {
        responder.AtDepth(1, [&, w] {
            later();
            ASSERT_NE(Field(), nullptr);
            Field()->SetText(u"");
            Type(w.typed);
            postEnter();
        });
        // The message over the prompt, closed with Escape; the prompt stays.
        responder.AtDepth(2, [&] {
            later();
            auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
            told.push_back(box ? box->text : u"(no message box)");
            stillOpen = stillOpen && dynamic_cast<CSStringDialog*>(window->popupStack.front()) != nullptr;
            Key(Qt::Key_Escape);
        });
    }
    responder.AtDepth(1, [&] {
        later();
        stillOpen = stillOpen && OpenPrompt() != nullptr && window->focus.load() == Field();
        Field()->SetText(u"");
        Type(" 32");
        postEnter();
    });
    int value = -7;
    EXPECT_TRUE(AskNumber(&value, 1, 256, 4, u"Feather", u"Radius in pixels (1-256):"));
    EXPECT_TRUE(responder.Done());
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(value, 32);
    ASSERT_EQ(told.size(), std::size(wrongs));
    for (size_t i = 0; i < told.size(); ++i) {
        const std::u16string typed(wrongs[i].typed, wrongs[i].typed + std::strlen(wrongs[i].typed));
        EXPECT_EQ(told[i], wrongs[i].whole ? FormatText(format, {1, 256, wrongs[i].shownAsEntered})
                                           : FormatText(whole, {typed}))
            << wrongs[i].typed;
    }

    // Cancel after a wrong answer leaves the value alone.
    responder.AtDepth(1, [&] {
        later();
        Type("x");
        postEnter();
    });
    responder.AtDepth(2, [&] {
        later();
        Key(Qt::Key_Return);
    });
    responder.AtDepth(1, [&] {
        later();
        Key(Qt::Key_Escape);
    });
    EXPECT_FALSE(AskNumber(&value, 1, 32, 4, u"Expand", u"Radius in pixels (1-32):"));
    EXPECT_TRUE(responder.Done());
    EXPECT_EQ(value, 32);
    EXPECT_EQ(ModalDialogDepth.load(), 0);
}
}  // namespace string_prompt_test
