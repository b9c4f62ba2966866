// The edit field driven through the real window: typed keys, Ctrl shortcuts, the clipboard, input
// method commits, the mouse, the history, filters, limits, scrolling and the caret's drawing.
#include "ui/edit_sprite.h"

#include <QInputMethodQueryEvent>

#include "platform/clipboard.h"
#include "text_widget_test_support.h"

namespace edit_field_test {
namespace {

constexpr RECT kFieldRect{10, 10, 210, 34};  // 200 x 24: text area 190 px wide from x = 15

class EditFieldTest : public TextWidgetTest {
protected:
    void SetUp() override
    {
        TextWidgetTest::SetUp();
        ASSERT_TRUE(edit.Create(&panel, nullptr, 7, &kFieldRect, 0, nullptr));
        panel.AddChild(&edit);
        FrameAndPaint(*window);
        window->router.SetFocusSprite(&edit, false);
        PumpMessagesUntilIdle();
    }

    std::u16string Text() { return edit.GetTextPointer(); }
    std::vector<int64_t> Counts()
    {
        std::vector<int64_t> out;
        for (const SpriteMessage& m : panel.Of(SM_TEXT_CHANGED)) {
            EXPECT_EQ(m.sender, &edit);
            out.push_back(m.wparam);
        }
        return out;
    }
    // The window x of a character boundary: the left edge of the character at index.
    int CharLeft(int index)
    {
        return kFieldRect.left + edit.TextRect().left + edit.cells[static_cast<size_t>(index)].x - edit.ScrollX();
    }
    int TextY() { return kFieldRect.top + 12; }
    static std::u16string ClipboardText()
    {
        std::u16string text;
        EXPECT_TRUE(ReadClipboardText(&text));
        return text;
    }

    CEditSprite edit;
};

TEST_F(EditFieldTest, TypingAndTheCtrlShortcutsEditCopyAndUndoThroughRealKeys)
{
    Type("abcd");
    EXPECT_EQ(Text(), u"abcd");
    EXPECT_EQ(Counts(), (std::vector<int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(edit.Caret(), 4);

    Ctrl('A');
    EXPECT_EQ(edit.SelectionStart(), 0);
    EXPECT_EQ(edit.SelectionEnd(), 4);
    PutClipboardText(u"zz");
    Ctrl('C');
    EXPECT_EQ(ClipboardText(), u"abcd");
    EXPECT_EQ(Text(), u"abcd");

    panel.Clear();
    Ctrl('X');
    EXPECT_EQ(Text(), u"");
    EXPECT_EQ(ClipboardText(), u"abcd");
    EXPECT_EQ(Counts(), (std::vector<int64_t>{0}));

    // Undo gives the cut selection back one character at a time, the last deleted first.
    Ctrl('Z');
    EXPECT_EQ(Text(), u"d");
    Ctrl('Z');
    Ctrl('Z');
    Ctrl('Z');
    EXPECT_EQ(Text(), u"abcd");

    // A paste of three characters is three undo steps: one undo takes only the last.
    PutClipboardText(u"xyz");
    Key(Qt::Key_Home);
    Ctrl('V');
    EXPECT_EQ(Text(), u"xyzabcd");
    Ctrl('Z');
    EXPECT_EQ(Text(), u"xyabcd");
    Ctrl('Y');
    EXPECT_EQ(Text(), u"xyzabcd");
    // Redo is gone after a new edit (undo leaves the caret where it was: after "xya").
    Ctrl('Z');
    Type("Q");
    EXPECT_EQ(Text(), u"xyaQbcd");
    EXPECT_EQ(edit.RedoCount(), 0u);
    Ctrl('Y');
    EXPECT_EQ(Text(), u"xyaQbcd");

    // Keys: Backspace before the caret, Delete at it; each reports the count.
    panel.Clear();
    Key(Qt::Key_Backspace);
    EXPECT_EQ(Text(), u"xyabcd");
    Key(Qt::Key_Delete);
    EXPECT_EQ(Text(), u"xyacd");
    EXPECT_EQ(Counts(), (std::vector<int64_t>{6, 5}));
    // Backspace at the start changes nothing but still reports.
    Key(Qt::Key_Home);
    Key(Qt::Key_Backspace);
    EXPECT_EQ(Text(), u"xyacd");
    EXPECT_EQ(Counts().size(), 3u);
}

// A key as the desktop sends it: Delete, and Backspace or Delete with Ctrl, come with DEL (0x7F)
// as their text; Shift and Ctrl are held around the key as a hand holds them.
struct KeyStroke {
    int key;
    Qt::KeyboardModifiers modifiers;
    const char16_t* text;
};
constexpr KeyStroke kHome{Qt::Key_Home, Qt::NoModifier, u""};
constexpr KeyStroke kEnd{Qt::Key_End, Qt::NoModifier, u""};
constexpr KeyStroke kRight{Qt::Key_Right, Qt::NoModifier, u""};
constexpr KeyStroke kDelete{Qt::Key_Delete, Qt::NoModifier, u"\x7f"};
constexpr KeyStroke kCtrlDelete{Qt::Key_Delete, Qt::ControlModifier, u"\x7f"};
constexpr KeyStroke kBackspace{Qt::Key_Backspace, Qt::NoModifier, u"\b"};
constexpr KeyStroke kCtrlBackspace{Qt::Key_Backspace, Qt::ControlModifier, u"\x7f"};
constexpr KeyStroke kShiftLeft{Qt::Key_Left, Qt::ShiftModifier, u""};
constexpr KeyStroke kShiftRight{Qt::Key_Right, Qt::ShiftModifier, u""};
constexpr KeyStroke kShiftHome{Qt::Key_Home, Qt::ShiftModifier, u""};
constexpr KeyStroke kShiftEnd{Qt::Key_End, Qt::ShiftModifier, u""};

TEST_F(EditFieldTest, EditingKeysDeleteAndSelectAsDesktopFieldsDoAndNeverInsertAControlCode)
{
    struct Case {
        const char* name;
        const char16_t* start;  // the caret at its end
        std::vector<KeyStroke> keys;
        const char16_t* text;
        int caret;
        int selStart;
        int selEnd;
    } cases[] = {
        {"Delete at the start", u"xyz.jpg", {kHome, kDelete}, u"yz.jpg", 0, -1, -1},
        {"Delete at the end", u"xyz", {kDelete}, u"xyz", 3, -1, -1},
        {"Backspace", u"xyz", {kBackspace}, u"xy", 2, -1, -1},
        {"Ctrl+Delete takes the word after the caret and its blanks", u"old name.jpg", {kHome, kCtrlDelete},
         u"name.jpg", 0, -1, -1},
        {"Ctrl+Delete inside a word", u"old name", {kHome, kRight, kCtrlDelete}, u"oname", 1, -1, -1},
        {"Ctrl+Backspace takes the word before the caret", u"my photo.jpg", {kCtrlBackspace}, u"my photo.", 9, -1,
         -1},
        {"Ctrl+Backspace twice", u"my photo.jpg", {kCtrlBackspace, kCtrlBackspace}, u"my photo", 8, -1, -1},
        {"Ctrl+Backspace over blanks", u"my  \u00e4pfel  ", {kCtrlBackspace}, u"my  ", 4, -1, -1},
        {"Ctrl+Backspace at the start", u"abc", {kHome, kCtrlBackspace}, u"abc", 0, -1, -1},
        {"Shift+Left twice", u"hello", {kShiftLeft, kShiftLeft}, u"hello", 3, 3, 5},
        {"Shift+Left and back", u"hello", {kShiftLeft, kShiftLeft, kShiftRight}, u"hello", 4, 4, 5},
        {"Shift+Right twice, then Shift+End", u"hello", {kHome, kShiftRight, kShiftRight, kShiftEnd}, u"hello", 5, 0,
         5},
        {"Shift+Home, then Shift+Right", u"hello", {kShiftHome, kShiftRight}, u"hello", 1, 1, 5},
        {"Shift+End after Shift+Left", u"hello", {kHome, kRight, kRight, kShiftLeft, kShiftEnd}, u"hello", 5, 2, 5},
        {"Shift back over the anchor", u"hello", {kHome, kRight, kShiftRight, kShiftLeft, kShiftLeft}, u"hello", 0, 0,
         1},
        {"Delete takes the selection", u"hello", {kShiftLeft, kShiftLeft, kDelete}, u"hel", 3, -1, -1},
        {"Ctrl+Backspace takes the selection only", u"hello", {kShiftLeft, kCtrlBackspace}, u"hell", 4, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(edit.TrySetText(c.start));
        for (const KeyStroke& stroke : c.keys) {
            if (stroke.modifiers & Qt::ControlModifier)
                HoldKey(Qt::Key_Control, true);
            if (stroke.modifiers & Qt::ShiftModifier)
                HoldKey(Qt::Key_Shift, true);
            Key(stroke.key, stroke.modifiers, QString::fromStdU16String(stroke.text));
            if (stroke.modifiers & Qt::ShiftModifier)
                HoldKey(Qt::Key_Shift, false);
            if (stroke.modifiers & Qt::ControlModifier)
                HoldKey(Qt::Key_Control, false);
        }
        EXPECT_EQ(Text(), c.text);
        EXPECT_EQ(edit.Caret(), c.caret);
        EXPECT_EQ(edit.SelectionStart(), c.selStart);
        EXPECT_EQ(edit.SelectionEnd(), c.selEnd);
    }

    // A word deleted with Ctrl comes back by undo, and typing replaces a Shift selection.
    ASSERT_TRUE(edit.TrySetText(u"one two"));
    HoldKey(Qt::Key_Control, true);
    Key(Qt::Key_Backspace, Qt::ControlModifier, QString(QChar(0x7F)));
    HoldKey(Qt::Key_Control, false);
    EXPECT_EQ(Text(), u"one ");
    for (int i = 0; i < 3; ++i)
        Ctrl('Z');
    EXPECT_EQ(Text(), u"one two");
    Key(Qt::Key_Home);
    HoldKey(Qt::Key_Shift, true);
    Key(Qt::Key_End, Qt::ShiftModifier);
    HoldKey(Qt::Key_Shift, false);
    Type("J");
    EXPECT_EQ(Text(), u"J");
}

TEST_F(EditFieldTest, MouseClicksDragsAndDoubleClicks)
{
    Type("abcdef");
    ASSERT_GT(edit.cells[0].glyph->get()->width, 3);
    // A click over the left half of the first character puts the caret before it.
    Click(CharLeft(0) + 1, TextY());
    EXPECT_EQ(edit.Caret(), 0);
    EXPECT_EQ(window->focus.load(), &edit);
    // A click past the end puts it after the last character.
    Click(kFieldRect.right - 8, TextY());
    EXPECT_EQ(edit.Caret(), 6);

    // Drag from before "b" to before "e": "bcd" selected, then back to before "c".
    Press(CharLeft(1), TextY());
    DragTo(CharLeft(4), TextY());
    EXPECT_EQ(edit.SelectionStart(), 1);
    EXPECT_EQ(edit.SelectionEnd(), 4);
    DragTo(CharLeft(2), TextY());
    EXPECT_EQ(edit.SelectionStart(), 1);
    EXPECT_EQ(edit.SelectionEnd(), 2);
    Release(CharLeft(2), TextY());
    EXPECT_EQ(edit.SelectionEnd(), 2);

    // A click that does not move clears the selection.
    Click(CharLeft(3), TextY());
    EXPECT_EQ(edit.SelectionStart(), -1);
    EXPECT_EQ(edit.Caret(), 3);

    Mouse(QEvent::MouseButtonDblClick, CharLeft(2), TextY(), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(edit.SelectionStart(), 0);
    EXPECT_EQ(edit.SelectionEnd(), 6);

    // The I-beam shows over the text area while enabled.
    MoveTo(CharLeft(1), TextY());
    EXPECT_EQ(native->cursor().shape(), Qt::IBeamCursor);
    edit.enabled = 0;
    MoveTo(CharLeft(2), TextY());
    EXPECT_EQ(native->cursor().shape(), Qt::ArrowCursor);
    Type("x");
    EXPECT_EQ(Text(), u"abcdef");
}

TEST_F(EditFieldTest, LimitsOfTypingPastingAndSetText)
{
    edit.maxLength = 6;
    Type("abcdefgh");
    EXPECT_EQ(Text(), u"abcdef");

    // A paste stops one character earlier than typing.
    edit.TrySetText(u"ab");
    PutClipboardText(u"123456");
    Ctrl('V');
    EXPECT_EQ(Text(), u"ab123");

    struct Case {
        const char16_t* text;
        const char16_t* kept;
    } cases[] = {
        {u"abcd", u"abcd"},
        {u"abcdef", u"abcdef"},  // as many as the field holds: whole, never another text
        {u"abcdefg", u"abc.."},  // longer: cut to maxLength - 3 and ".."
        {u"abcdefghij", u"abc.."},
        {u"", u""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(edit.TrySetText(c.text));
        EXPECT_EQ(Text(), c.kept) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        EXPECT_EQ(edit.Caret(), edit.CharCount());
        EXPECT_EQ(edit.ScrollX(), 0);
    }
    // GetText cuts at the caller's capacity the same way.
    edit.TrySetText(u"abcd");
    char16_t small[4];
    edit.GetText(small, 4, 0);
    EXPECT_EQ(std::u16string(small), u"a..");
}

TEST_F(EditFieldTest, FiltersApplyToTypingAndPastingAlike)
{
    struct Case {
        int mode;
        const char16_t* allowed;
        const char* typed;
        const char16_t* kept;
    } cases[] = {
        {kEditFilterNone, u"", "a/b?", u"a/b?"},
        {kEditFilterFileName, u"", "a/b:c*d|e\"f<>g\\h'", u"abcdefgh"},
        {kEditFilterAllowed, u"0123456789.", "1a.5-", u"1.5"},
        {kEditFilterAscii, u"", "a\u00e9b", u"ab"},
    };
    for (const Case& c : cases) {
        edit.TrySetText(u"");
        edit.filterMode = c.mode;
        std::u16string allowed(c.allowed);
        std::copy(allowed.begin(), allowed.end(), edit.allowedChars);
        edit.allowedChars[allowed.size()] = 0;
        panel.Clear();
        Type(QString::fromUtf8(c.typed));
        EXPECT_EQ(Text(), c.kept) << "mode " << c.mode;
        // A refused character sends nothing.
        EXPECT_EQ(panel.Of(SM_TEXT_CHANGED).size(), std::u16string(c.kept).size()) << "mode " << c.mode;

        // The same text pasted, with control codes that typing never inserts.
        edit.TrySetText(u"");
        const std::u16string typed = QString::fromUtf8(c.typed).toStdU16String();
        PutClipboardText(u"\t" + typed + u"\r\n\x01\x7f\u0085\u009f");
        Ctrl('V');
        EXPECT_EQ(Text(), c.kept) << "pasted, mode " << c.mode;
    }

}

TEST_F(EditFieldTest, InputMethodCommitsAndSurrogatePairsAreWholeCharacters)
{
    // The input method is on while the field has the focus, its caret where the field's is.
    QInputMethodQueryEvent enabledQuery(Qt::ImEnabled | Qt::ImCursorRectangle);
    QCoreApplication::sendEvent(native, &enabledQuery);
    EXPECT_TRUE(enabledQuery.value(Qt::ImEnabled).toBool());

    Commit(QString::fromUtf8("日本語"));
    EXPECT_EQ(Text(), u"日本語");
    Commit(QString::fromUtf8("😀"));
    EXPECT_EQ(Text(), u"日本語😀");
    EXPECT_EQ(edit.CharCount(), 4);
    EXPECT_EQ(edit.Caret(), 4);
    // A typed pair (two key texts in a row) is one character too.
    Type(QString::fromUtf8("🎉"));
    EXPECT_EQ(edit.CharCount(), 5);

    QInputMethodQueryEvent caretQuery(Qt::ImCursorRectangle);
    QCoreApplication::sendEvent(native, &caretQuery);
    const QRect caret = caretQuery.value(Qt::ImCursorRectangle).toRect();
    EXPECT_EQ(caret.left(), Device(kFieldRect.left + edit.TextRect().left + edit.CaretX() - edit.ScrollX()));
    EXPECT_EQ(caret.top(), Device(kFieldRect.top + edit.TextRect().top));

    // One Backspace, one Left, one undo step each take a whole pair.
    Key(Qt::Key_Backspace);
    EXPECT_EQ(Text(), u"日本語😀");
    Key(Qt::Key_Left);
    EXPECT_EQ(edit.Caret(), 3);
    Ctrl('Z');
    EXPECT_EQ(Text(), u"日本語😀🎉");
    Ctrl('A');
    Ctrl('C');
    EXPECT_EQ(ClipboardText(), u"日本語😀🎉");

    // Focus elsewhere: the input method goes off and commits no longer arrive.
    window->router.SetFocusSprite(nullptr, false);
    PumpMessagesUntilIdle();
    QInputMethodQueryEvent offQuery(Qt::ImEnabled);
    QCoreApplication::sendEvent(native, &offQuery);
    EXPECT_FALSE(offQuery.value(Qt::ImEnabled).toBool());
    Commit("x");
    EXPECT_EQ(edit.CharCount(), 5);
}

TEST_F(EditFieldTest, TypingPastTheRightEdgeKeepsTheCaretTenPixelsInside)
{
    const int textWidth = edit.TextRect().right - edit.TextRect().left;
    ASSERT_EQ(textWidth, 190);
    while (edit.CaretX() <= textWidth + 40)
        Type("W");
    EXPECT_GT(edit.ScrollX(), 0);
    EXPECT_EQ(edit.CaretX() - edit.ScrollX(), textWidth - kEditScrollMargin);
    // Home brings the start back into view, End the end again.
    Key(Qt::Key_Home);
    EXPECT_EQ(edit.ScrollX(), 0);
    Key(Qt::Key_End);
    EXPECT_EQ(edit.CaretX() - edit.ScrollX(), textWidth - kEditScrollMargin);
    // SetText shows the start of the text with the caret at the end.
    edit.TrySetText(edit.GetTextPointer());
    EXPECT_EQ(edit.ScrollX(), 0);
}

TEST_F(EditFieldTest, EnterGoesToTheParent)
{
    Type("ok");
    Key(Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(panel.keys, (std::vector<UINT>{VK_RETURN}));
    EXPECT_EQ(Text(), u"ok");
}

TEST_F(EditFieldTest, CaretBlinksOnlyInOddPhasesWithTheFocusAndSelectionRaisesTheBox)
{
    Type("ab");
    const int caretX = edit.TextRect().left + edit.CaretX() - edit.ScrollX();
    const int y = edit.TextRect().top + 5;
    auto caretShown = [&](DWORD now) {
        edit.Render(now);
        std::lock_guard<std::recursive_mutex> hold(edit.lock);
        return PixelAt(&edit.backBuffer, caretX, y) == (Bgra{0xEB, 0xEB, 0xEB, 255});
    };
    EXPECT_TRUE(caretShown(350 * 11));
    EXPECT_FALSE(caretShown(350 * 12));
    EXPECT_TRUE(caretShown(350 * 13 + 10));
    // Another redraw in the same phase draws no caret.
    edit.dirty = 1;
    EXPECT_FALSE(caretShown(350 * 13 + 20));
    window->router.SetFocusSprite(nullptr, false);
    EXPECT_FALSE(caretShown(350 * 15));
    // Without the focus the field stays still as the phases pass; a caret on screen when the focus
    // leaves goes at the next phase.
    EXPECT_FALSE(edit.Render(350 * 16));
    EXPECT_FALSE(edit.Render(350 * 17));
    window->router.SetFocusSprite(&edit, false);
    EXPECT_TRUE(caretShown(350 * 19));
    window->router.SetFocusSprite(nullptr, false);
    EXPECT_TRUE(edit.Render(350 * 20));
    EXPECT_FALSE(caretShown(350 * 20 + 10));
    EXPECT_FALSE(edit.Render(350 * 21));

    // A selected character's box is lighter than the same place unselected.
    const int x = edit.TextRect().left + 1;
    edit.Render(350 * 22);
    Bgra before;
    {
        std::lock_guard<std::recursive_mutex> hold(edit.lock);
        before = PixelAt(&edit.backBuffer, x, edit.TextRect().top);
    }
    edit.SelectAll();
    edit.Render(350 * 22 + 1);
    FrameAndPaint(*window, 350 * 23);
    SaveScreenshot("edit_field.png");
    std::lock_guard<std::recursive_mutex> hold(edit.lock);
    const Bgra after = PixelAt(&edit.backBuffer, x, edit.TextRect().top);
    EXPECT_EQ(after.a, 255);
    EXPECT_EQ(after.g, static_cast<uint8_t>(before.g + 64));
}

TEST_F(EditFieldTest, ContextMenuHasNineEntriesEveryTimeAndItsChoicesEdit)
{
    Type("abc");
    const int y = TextY();
    for (int round = 0; round < 3; ++round) {
        Press(CharLeft(1), y, Qt::RightButton);
        ASSERT_FALSE(window->popupStack.empty()) << "round " << round;
        ASSERT_EQ(window->popupStack.back(), &edit.ContextMenu());
        CSMenu& menu = edit.ContextMenu();
        ASSERT_EQ(menu.ItemCount(), 9);
        EXPECT_EQ(menu.FindItem(u"C", 0), 0);
        EXPECT_EQ(menu.FindItem(u"R", 0), 5);
        EXPECT_EQ(menu.FindItem(nullptr, kEditMenuSelectAll), 7);
        EXPECT_EQ(menu.FindItem(nullptr, kEditMenuReset), 8);
        menu.Close(false);
        PumpMessagesUntilIdle();
        ASSERT_TRUE(window->popupStack.empty());
        window->router.SetFocusSprite(&edit, false);
        if (round == 0)
            Ctrl('Z');
    }
    EXPECT_EQ(Text(), u"ab");

    // What the menu sends back: message 11 with the command id.
    window->router.SetFocusSprite(nullptr, false);
    edit.SelectAll();
    panel.Clear();
    PostSpriteMessage(&edit, SM_MENU_CHOICE, kEditMenuCut, 0, &edit.ContextMenu());
    PumpMessagesUntilIdle();
    EXPECT_EQ(Text(), u"");
    EXPECT_EQ(ClipboardText(), u"ab");
    EXPECT_EQ(window->focus.load(), &edit);
    PostSpriteMessage(&edit, SM_MENU_CHOICE, kEditMenuPaste, 0, &edit.ContextMenu());
    PostSpriteMessage(&edit, SM_MENU_CHOICE, kEditMenuUndo, 0, &edit.ContextMenu());
    PumpMessagesUntilIdle();
    EXPECT_EQ(Text(), u"a");
    EXPECT_EQ(Counts(), (std::vector<int64_t>{0, 2, 1}));
    // Emptying from the menu is not an edit: nothing is sent and the history stays.
    panel.Clear();
    PostSpriteMessage(&edit, SM_MENU_CHOICE, kEditMenuReset, 0, &edit.ContextMenu());
    PumpMessagesUntilIdle();
    EXPECT_EQ(Text(), u"");
    EXPECT_TRUE(Counts().empty());
    EXPECT_GT(edit.UndoCount(), 0u);

    // A right click outside the text area opens nothing.
    Press(kFieldRect.left + 2, kFieldRect.top + 2, Qt::RightButton);
    EXPECT_TRUE(window->popupStack.empty());
}

// A change lays out the cells from the first one it moved on, and a selection goes in one step: in a
// long text, after edits in its middle, every cell sits where laying out the whole text puts it,
// and undo still gives a deleted selection back one character at a time.
TEST_F(EditFieldTest, EditsInTheMiddleOfALongTextKeepTheLayoutAndTheHistory)
{
    std::u16string text;
    for (int i = 0; i < 600; ++i)
        text += i % 9 == 8 ? u'\n' : static_cast<char16_t>(u'a' + i % 26);
    ASSERT_TRUE(edit.TrySetText(text.c_str()));
    edit.DeleteChar(20, true);
    edit.MoveCaret(100, false, true);
    edit.MoveCaret(250, true, false);
    edit.DeleteSelection();
    edit.MoveCaret(300, false, true);
    for (char16_t c : std::u16string(u"WIDE mmm"))
        ASSERT_TRUE(edit.InsertChar(c, true));
    const std::u16string edited = Text();
    ASSERT_EQ(edited.size(), 600u + 8 - 150 - 1);

    CEditSprite fresh;
    ASSERT_TRUE(fresh.Create(&panel, nullptr, 8, &kFieldRect, 0, edited.c_str()));
    ASSERT_EQ(fresh.cells.size(), edit.cells.size());
    for (size_t i = 0; i < edit.cells.size(); ++i)
        ASSERT_EQ(edit.cells[i].x, fresh.cells[i].x) << i;

    for (int i = 0; i < 8; ++i)
        edit.Undo();  // the typed characters
    for (int i = 0; i < 150; ++i)
        edit.Undo();
    std::u16string expected = text;
    expected.erase(20, 1);
    EXPECT_EQ(Text(), expected);
}

// A paste goes in at once but ends as typing its characters one at a time would: the same text,
// caret, scroll position, layout and undo records, at the end of a text, in its middle and at the
// length limit.
TEST_F(EditFieldTest, APasteEndsAsTypingItsCharactersOneByOne)
{
    std::u16string pasted;
    for (int i = 0; i < 700; ++i)
        pasted += i % 50 == 49 ? u'\t' : static_cast<char16_t>(u'A' + i % 26);  // tabs are dropped
    struct Case {
        int initial, caret, maxLength;
    } cases[] = {{0, 0, kEditDefaultMaxLength}, {40, 40, kEditDefaultMaxLength}, {300, 120, kEditDefaultMaxLength},
                 {300, 7, 650}};
    int id = 20;
    for (const Case& c : cases) {
        const std::u16string start(static_cast<size_t>(c.initial), u'w');
        CEditSprite typed;
        ASSERT_TRUE(typed.Create(&panel, nullptr, id++, &kFieldRect, 0, start.c_str()));
        ASSERT_TRUE(edit.TrySetText(start.c_str()));
        for (CEditSprite* field : {&edit, &typed}) {
            field->maxLength = c.maxLength;
            field->MoveCaret(c.caret, false, true);
        }
        const size_t undoBefore = edit.UndoCount();
        ASSERT_TRUE(PutClipboardText(pasted));
        edit.Paste();
        for (char16_t unit : pasted) {
            if (typed.CharCount() >= c.maxLength - 1)
                break;
            if (unit != u'\t')
                typed.InsertChar(unit, true);
        }
        const std::string name = "case " + std::to_string(c.initial) + "/" + std::to_string(c.caret);
        EXPECT_EQ(Text(), std::u16string(typed.GetTextPointer())) << name;
        EXPECT_EQ(edit.Caret(), typed.Caret()) << name;
        EXPECT_EQ(edit.ScrollX(), typed.ScrollX()) << name;
        EXPECT_EQ(edit.UndoCount() - undoBefore, typed.UndoCount()) << name;
        ASSERT_EQ(edit.cells.size(), typed.cells.size()) << name;
        for (size_t i = 0; i < edit.cells.size(); ++i)
            ASSERT_EQ(edit.cells[i].x, typed.cells[i].x) << name << " cell " << i;
    }
}

}  // namespace
}  // namespace edit_field_test
