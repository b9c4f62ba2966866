// The one-line prompt answered by real typing: the answer comes back whole, the limit holds, cancel
// leaves the caller's buffer alone, and a prompt placed near the corner stays inside the window.
#include <QInputMethodEvent>

#include "ui/edit_sprite.h"
#include "ui/static_text.h"
#include "ui/string_prompt.h"
#include "dialog_test_support.h"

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

TEST_F(StringPromptTest, AnswerOfTheFullLengthComesBackWhole)
{
    char16_t buffer[5] = u"xy";
    std::u16string shownText;
    std::u16string title;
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
        EXPECT_EQ(std::u16string(field->GetTextPointer()), u"abcd");
        Key(Qt::Key_Return);
    });
    EXPECT_TRUE(AskString(buffer, 4, u"Layer name", u"Name of the new layer:"));
    EXPECT_EQ(std::u16string(buffer), u"abcd");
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

    char16_t small[4] = u"";
    responder.AtDepth(1, [&] {
        QInputMethodEvent commit;
        commit.setCommitString(QString::fromUtf8("日本😀"));
        QCoreApplication::sendEvent(native, &commit);
        Key(Qt::Key_Return);
    });
    EXPECT_TRUE(AskString(small, 3, u"Title", u"Prompt"));
    EXPECT_EQ(std::u16string(small), u"日本");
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
