// The message box answered through real keys and clicks: button sets and their results, Escape as
// the close button, keys that must not close it, growing for long texts, and a missing icon strip.
#include <filesystem>

#include "ui/message_box.h"
#include "ui/static_text.h"
#include "dialog_test_support.h"

namespace {

class MessageBoxTest : public DialogTest {
protected:
    CSMessageDlg* OpenBox()
    {
        return window->popupStack.empty() ? nullptr : dynamic_cast<CSMessageDlg*>(window->popupStack.back());
    }
};

struct KeyPress {
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
};

}  // namespace

TEST_F(MessageBoxTest, ButtonSetsAnswerWithTheirCodesAndIgnoreOtherKeys)
{
    struct Case {
        const char* name;
        int buttons;
        std::vector<KeyPress> ignored;  // keys that must leave the box open
        std::function<void(MessageBoxTest&, CSMessageDlg&)> answer;
        int expected;
    };
    const Case cases[] = {
        {"OK box closes on Enter", kMessageButtonsOk, {{Qt::Key_A, Qt::NoModifier, "a"}},
         [](MessageBoxTest& t, CSMessageDlg&) { t.Key(Qt::Key_Return); }, 1},
        {"Escape closes an OK box as its close button", kMessageButtonsOk, {},
         [](MessageBoxTest& t, CSMessageDlg&) { t.Key(Qt::Key_Escape); }, 2},
        {"Yes/No box answers y with Yes", kMessageButtonsYesNo, {{Qt::Key_Return, Qt::NoModifier, ""}},
         [](MessageBoxTest& t, CSMessageDlg&) { t.Key(Qt::Key_Y, Qt::NoModifier, "y"); }, kMessageYesId},
        // Never "No": a "save before closing?" answered No throws the edits away.
        {"Escape closes a Yes/No box as its close button", kMessageButtonsYesNo, {},
         [](MessageBoxTest& t, CSMessageDlg&) { t.Key(Qt::Key_Escape); }, 2},
        {"Yes/No box answers N with No", kMessageButtonsYesNo, {{Qt::Key_A, Qt::NoModifier, "a"}},
         [](MessageBoxTest& t, CSMessageDlg&) {
             QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
             QCoreApplication::sendEvent(t.native, &shift);
             t.Key(Qt::Key_N, Qt::ShiftModifier, "N");
             QKeyEvent up(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
             QCoreApplication::sendEvent(t.native, &up);
         },
         kMessageNoId},
        {"Yes/No box: click on No", kMessageButtonsYesNo, {},
         [](MessageBoxTest& t, CSMessageDlg& box) { t.ClickSprite(box.GetControl(kMessageNoId)); }, kMessageNoId},
        {"Yes/No box: the close button", kMessageButtonsYesNo, {},
         [](MessageBoxTest& t, CSMessageDlg& box) { t.ClickSprite(&box.closeButton); }, 2},
        {"no buttons but the close button", 0, {{Qt::Key_Return, Qt::NoModifier, ""}, {Qt::Key_Y, Qt::NoModifier, "y"}},
         [](MessageBoxTest& t, CSMessageDlg& box) { t.ClickSprite(&box.closeButton); }, 2},
        {"Escape closes a box without buttons", 0, {}, [](MessageBoxTest& t, CSMessageDlg&) { t.Key(Qt::Key_Escape); },
         2},
    };
    for (const Case& c : cases) {
        bool answered = false;
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            CSMessageDlg* box = OpenBox();
            ASSERT_NE(box, nullptr);
            // Only the buttons of the set are shown.
            EXPECT_EQ(box->GetControl(1)->visible.load(), c.buttons == kMessageButtonsOk) << c.name;
            EXPECT_EQ(box->GetControl(kMessageYesId)->visible.load(), c.buttons == kMessageButtonsYesNo) << c.name;
            EXPECT_EQ(box->GetControl(kMessageCheckId)->visible.load(), 0);
            for (const KeyPress& k : c.ignored) {
                Key(k.key, k.modifiers, k.text);
                PumpMessagesUntilIdle();
                EXPECT_EQ(box->EndCode(), 0) << c.name << ": key " << k.key;
            }
            c.answer(*this, *box);
            answered = true;
        });
        EXPECT_EQ(ShowMessageBox(u"Delete the photo?", kMessageIconWarning, c.buttons), c.expected) << c.name;
        EXPECT_TRUE(answered) << c.name;
        EXPECT_EQ(ModalDialogDepth.load(), 0);
        EXPECT_TRUE(window->hotKeys.empty());
    }
}

TEST_F(MessageBoxTest, LongMessageGrowsTheBoxAndMovesTheButtonsDown)
{
    std::u16string message;
    for (int i = 0; i < 8; ++i)
        message += u"Line of the message\\n";
    int grownHeight = 0, okTop = 0, margin = 0, iconCells = 0;
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        CSMessageDlg* box = OpenBox();
        ASSERT_NE(box, nullptr);
        auto* text = dynamic_cast<CSStaticText*>(box->GetControl(kMessageTextId));
        grownHeight = box->height;
        okTop = box->GetControl(1)->rect.Load().top;
        margin = text->Height() - text->TextHeight();
        iconCells = static_cast<int>(box->iconStrip.images.size());
        FrameAndPaint(*window);
        Key(Qt::Key_Return);
    });
    EXPECT_EQ(ShowMessageBox(message.c_str(), kMessageIconInfo, kMessageButtonsOk), 1);
    const int d = grownHeight - 178;
    EXPECT_GT(d, 0);
    EXPECT_EQ(okTop, 149 + d);
    EXPECT_EQ(margin, 10);
    EXPECT_EQ(iconCells, 4);
}

TEST_F(MessageBoxTest, MissingIconStripOrTemplateGivesMinusOne)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("dv_message_box_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::copy(std::filesystem::path(DV_PROGRAM_DATA) / "basic", folder / "basic",
                          std::filesystem::copy_options::recursive);
    ASSERT_TRUE(Resources.Init(folder));  // no skin folder: no "messagebox.png"
    EXPECT_EQ(ShowMessageBox(u"x", kMessageIconInfo, kMessageButtonsOk), -1);
    std::filesystem::remove(folder / "basic" / "dialogs.txt");
    SetDialogTemplates(nullptr);
    EXPECT_EQ(ShowMessageBox(u"x", kMessageIconInfo, kMessageButtonsOk), -1);
    EXPECT_EQ(ModalDialogDepth.load(), 0);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(Resources.Init(DV_PROGRAM_DATA));
    SetDialogTemplates(nullptr);
}
