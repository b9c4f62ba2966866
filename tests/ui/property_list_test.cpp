// The property grid: rational simplification (with the 32-bit extremes), the row builders and the
// choice parser against their rules, and in-place commits typed and clicked with real Qt events:
// "0.5", "2.5", "0", an empty number, "x12", "-nan", "1e30", INT_MIN, a 300-character text, a
// narrowed row that opens nothing, a choice from the menu, and message 5 at every commit.
#include "ui/property_list.h"

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/rational.h"
#include "ui/animation_switch.h"
#include "ui/resource_manager.h"
#include "ui/text_format.h"
#include "widget_test_window.h"

namespace property_list_test {
namespace {

TEST(SimplifyRational, FractionsNearAUnitFractionBecomeOneOverN)
{
    struct Case {
        int32_t n, d, wantN, wantD;
    };
    const Case cases[] = {
        {5000, 10000, 1, 2},     {3000, 10000, 3000, 10000}, {333, 1000, 1, 3},
        {-5000, 10000, -1, 2},   {5000, -10000, -1, 2},      {-5000, -10000, 1, 2},
        {0, 7, 0, 7},            {7, 0, 7, 0},               {10000, 5000, 10000, 5000},
        {INT_MIN, INT_MIN, INT_MIN, INT_MIN},                // |n| == |d|: unchanged
        {INT_MIN / 2, INT_MIN, 1, 2},                        // |INT_MIN| taken in 64 bits
        {1, INT_MIN, 1, INT_MIN},                            // 2^31 does not fit a denominator
        {-1, INT_MAX, -1, INT_MAX},
    };
    for (const Case& c : cases) {
        Rational32 r{c.n, c.d};
        SimplifyRational(&r);
        EXPECT_EQ(r.numerator, c.wantN) << c.n << "/" << c.d;
        EXPECT_EQ(r.denominator, c.wantD) << c.n << "/" << c.d;
    }
}

uint64_t Pack(int32_t n, int32_t d)
{
    return (uint64_t{static_cast<uint32_t>(d)} << 32) | static_cast<uint32_t>(n);
}

CPropItem* Last(CTreeNode& root)
{
    return static_cast<CPropItem*>(root.children.back());
}

TEST(PropertyBuilders, ValueTextsSkipsAndUnknowns)
{
    CPropItem root;
    EXPECT_EQ(AddUIntPropItem(1, 5, u"Width", &root, 5, false), 0);  // the default is skipped
    EXPECT_EQ(AddUIntPropItem(1, 5, u"Width", &root, 5, true), 1);   // unless forced: no value then
    EXPECT_EQ(Last(root)->hasValue, 0);
    EXPECT_EQ(AddUIntPropItem(2, 4000000000u, u"Big", &root, 0, false), 1);
    EXPECT_EQ(std::u16string(Last(root)->valueText), u"4000000000");
    EXPECT_EQ(Last(root)->kind, kPropUnsigned);
    EXPECT_EQ(Last(root)->maxValue, 0xFFFFFE);
    EXPECT_EQ(AddIntPropItem(3, INT_MIN, u"Bias", &root, 0, false), 1);
    EXPECT_EQ(std::u16string(Last(root)->valueText), u"-2147483648");
    EXPECT_EQ(Last(root)->parent, &root);
    EXPECT_EQ(Last(root)->editable, 0);
    EXPECT_EQ(Last(root)->canEdit, 1);

    struct RationalCase {
        int32_t n, d;
        const char16_t* text;
    };
    const RationalCase rationals[] = {
        {1, 250, u"1/250"},        {5000, 10000, u"1/2"},   {3, 2, u"1.5"},         {0, 9, u"0"},
        {28, 10, u"2.8"},          {INT_MAX, 1, u"2147483647.0"}, {INT_MIN, 1, u"-2147483648/1"},
        {INT_MIN / 2, INT_MIN, u"1/2"}, {1, INT_MIN, u"1/-2147483648"}, {10, 10, u"10/10"},
    };
    for (const RationalCase& c : rationals) {
        ASSERT_EQ(AddRationalPropItem(9, Pack(c.n, c.d), u"Exposure", &root, false), 1);
        EXPECT_EQ(std::u16string(Last(root)->valueText), c.text) << c.n << "/" << c.d;
    }
    EXPECT_EQ(AddRationalPropItem(9, Pack(3, 0), u"Exposure", &root, false), 0);
    ASSERT_EQ(AddRationalPropItem(9, Pack(3, 0), u"Exposure", &root, true), 1);
    EXPECT_EQ(Last(root)->hasValue, 0);

    EXPECT_EQ(AddTextPropItem(4, u"", u"Title", &root, false), 0);
    ASSERT_EQ(AddTextPropItem(4, std::u16string(300, u'a').c_str(), u"Title", &root, false), 1);
    EXPECT_EQ(std::u16string(Last(root)->valueText), std::u16string(253, u'a') + u"..");
    EXPECT_EQ(Last(root)->minValue, 255);
    EXPECT_EQ(Last(root)->maxValue, kEditFilterAscii);

    ASSERT_EQ(AddDateTimePropItem(5, {2024, 3, 7, 9, 5, 2}, u"Taken", &root, false), 1);
    EXPECT_EQ(std::u16string(Last(root)->valueText), u"2024-03-07 09:05:02");
    ASSERT_EQ(AddDateTimePropItem(5, {2024, 3, 7, 0, 5, 2}, u"Taken", &root, false), 1);
    EXPECT_EQ(std::u16string(Last(root)->valueText), u"2024-03-07");
    EXPECT_EQ(AddDateTimePropItem(5, {}, u"Taken", &root, false), 0);
    ASSERT_EQ(AddDateTimePropItem(5, {}, u"Taken", &root, true), 1);
    EXPECT_EQ(Last(root)->hasValue, 0);

    EXPECT_EQ(AddEnumPropItem(6, u"Flash", u"Off^0|On^1", -1, &root, false), 0);
    ASSERT_EQ(AddEnumPropItem(6, u"Flash", u"Off^0|On^1|broken|Auto^2", 1, &root, false), 1);
    EXPECT_EQ(Last(root)->choices.size(), 2u);  // parsing stops at the entry without "^"
    EXPECT_EQ(Last(root)->choiceIndex, 1);
    EXPECT_EQ(AddIntPropItem(7, 1, u"x", nullptr, 0, true), 0);
}

TEST(PropertyChoices, NamesAndTextAreCut)
{
    CPropItem item;
    const std::u16string longName(70, u'n');
    EXPECT_EQ(item.SetChoices((longName + u"^-3|" + std::u16string(61, u'm') + u"^12").c_str()), 2);
    EXPECT_EQ(std::u16string(item.choices[0].name), std::u16string(61, u'n') + u"..");
    EXPECT_EQ(item.choices[0].value, -3);
    EXPECT_EQ(std::u16string(item.choices[1].name), std::u16string(61, u'm'));
    EXPECT_EQ(item.choices[1].value, 12);
    // 1023 characters or more: the text keeps 1021 and "..", which ends the last entry's value.
    std::u16string many;
    for (int i = 0; i < 300; ++i)
        many += u"c" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u"^" + std::u16string(1, u'0' + i % 10) + u"|";
    const int count = item.SetChoices(many.c_str());
    EXPECT_EQ(count, 1020 / 5);  // the cut entry "c.." has no "^"
    EXPECT_EQ(item.SetChoices(nullptr), 0);
    EXPECT_TRUE(item.choices.empty());
}

class PropertyListTest : public WidgetTest {
protected:
    PropertyListTest()
    {
        width_ = 420;
        height_ = 300;
    }
    void SetUp() override
    {
        WidgetTest::SetUp();
        AnimationsEnabled = 0;
        list = std::make_unique<CSPropertyList>();
        list->showError = [this](const std::u16string& text) { errors.push_back(text); };
        const RECT r{10, 10, 410, 290};
        ASSERT_TRUE(list->Create(&background, nullptr, 5, &r, 1));
        background.AddChild(list.get());
        AddRationalPropItem(10, Pack(1, 250), u"Exposure", &root, false);            // row 0
        AddIntPropItem(11, 3, u"Bias", &root, 0, false);                             // row 1
        AddUIntPropItem(12, 100, u"ISO", &root, 0, false);                           // row 2
        AddTextPropItem(13, u"Harbour", u"Title", &root, false);                     // row 3
        AddIntPropItem(14, 3, u"Narrow", &root, 0, false);                           // row 4
        AddEnumPropItem(15, u"Flash", u"Off^0|On^1|Auto^24", 0, &root, false);       // row 5
        AddIntPropItem(16, 1, u"Locked", &root, 0, false);                           // row 6
        AddTextPropItem(17, u"", u"Caption", &root, true);                           // row 7, "Unknown"
        for (CTreeNode* node : root.children)
            static_cast<CPropItem*>(node)->editable = 1;
        Item(4)->minValue = -10;
        Item(4)->maxValue = 10;
        Item(6)->canEdit = 0;
        list->SetRoot(&root);
        Frame();
    }
    void TearDown() override
    {
        AnimationsEnabled = 1;
        list.reset();
        root.DeleteChildren();
        WidgetTest::TearDown();
    }
    CPropItem* Item(int row) { return static_cast<CPropItem*>(root.children[static_cast<size_t>(row)]); }
    POINT ValuePoint(int row) const { return {10 + 200, 10 + row * 20 + 10}; }
    void ClickValue(int row)
    {
        const POINT p = ValuePoint(row);
        Move(p.x, p.y);
        Click(p.x, p.y);
        Frame();
    }
    void Type(const std::u16string& text)
    {
        for (char16_t c : text) {
            const QString s(QChar(static_cast<ushort>(c)));
            int key = Qt::Key_unknown;
            if (c >= u'0' && c <= u'9')
                key = Qt::Key_0 + (c - u'0');
            else if (c >= u'a' && c <= u'z')
                key = Qt::Key_A + (c - u'a');
            else if (c == u'.')
                key = Qt::Key_Period;
            else if (c == u'-')
                key = Qt::Key_Minus;
            Key(key, s);
        }
    }
    void ClearField()
    {
        for (int i = 0; i < 40; ++i)
            Key(Qt::Key_Backspace);
    }
    // Opens the row's editor, replaces its text by typing, and commits with a click elsewhere.
    void TypeAndCommit(int row, const std::u16string& text)
    {
        ClickValue(row);
        ASSERT_EQ(list->activeEditor, &list->editor) << row;
        ClearField();
        Type(text);
        Click(10 + 50, 10 + 260);  // below the rows: closes the edit
        Frame();
    }
    int Commits()
    {
        int n = 0;
        for (const SpriteMessage& m : background.Received())
            if (m.message == SM_PROPERTY_COMMIT && m.sender == nullptr)
                ++n;
        return n;
    }

    CPropItem root;
    std::unique_ptr<CSPropertyList> list;
    std::vector<std::u16string> errors;
};

TEST_F(PropertyListTest, TypedNumbersCommitByTheirKind)
{
    struct Case {
        int row;
        std::u16string typed;
        std::u16string stored;  // empty: refused
    };
    const Case cases[] = {
        {0, u"0.5", u"1/2"},   {0, u"2.5", u"2.5"},       {0, u"0", u"0"},         {0, u"-0.5", u"-1/2"},
        {0, u"0.3", u"3000/10000"},  {0, u"1/3", u"1/3"},       {0, u"", u""},           {1, u"", u"0"},
        {1, u"-42", u"-42"},   {1, u"-2147483648", u""},  {2, u"16777214", u"16777214"},
        {2, u"16777215", u""}, {2, u"-1", u""},
        // A whole number and nothing else: never its leading digits.
        {1, u"1-5", u""},      {2, u"12+", u""},          {1, u"-", u""},
    };
    for (const Case& c : cases) {
        errors.clear();
        const std::u16string before = Item(c.row)->valueText;
        const int commits = Commits();
        TypeAndCommit(c.row, c.typed);
        EXPECT_EQ(Commits(), commits + 1) << "message 5 at every commit";
        if (c.stored.empty()) {
            EXPECT_EQ(errors.size(), 1u) << std::string(c.typed.begin(), c.typed.end());
            EXPECT_EQ(std::u16string(Item(c.row)->valueText), before);
            // The box stays open over its row with what was typed, and takes the keys again.
            EXPECT_EQ(list->editor.visible.load(), 1);
            EXPECT_EQ(list->editItem, Item(c.row));
            EXPECT_EQ(std::u16string(list->editor.GetTextPointer()), c.typed);
            EXPECT_EQ(window->focus.load(), &list->editor);
            ClearField();
            Type(before);
            Click(10 + 50, 10 + 260);
            Frame();
            EXPECT_EQ(std::u16string(Item(c.row)->valueText), before);
        } else {
            EXPECT_TRUE(errors.empty()) << std::string(c.typed.begin(), c.typed.end());
            EXPECT_EQ(std::u16string(Item(c.row)->valueText), c.stored);
            EXPECT_EQ(Item(c.row)->hasValue, 1);
        }
        EXPECT_EQ(list->editor.visible.load(), 0);
    }
    // The range message names the limits and what was typed.
    errors.clear();
    TypeAndCommit(1, u"-2147483648");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], u"Please enter a number from -2147483647 to 2147483647 (you entered -2147483648).");
}

// Values that reach the editor from metadata rather than the keyboard (the filter keeps letters out
// of typing) are checked the same way when committed.
TEST_F(PropertyListTest, ValuesFromMetadataThatAreNotNumbersAreRefused)
{
    struct Case {
        int row;
        const char16_t* value;
    };
    const Case cases[] = {{1, u"x12"}, {0, u"-nan"}, {0, u"1e30"}, {0, u"inf"}, {0, u"-1e9"}};
    const std::u16string propUpdateErr = Resources.Text(u"propUpdateErr");
    for (const Case& c : cases) {
        errors.clear();
        std::u16string(c.value).copy(Item(c.row)->valueText, kPropValueCapacity - 1);
        Item(c.row)->valueText[std::char_traits<char16_t>::length(c.value)] = 0;
        ClickValue(c.row);
        ASSERT_EQ(list->activeEditor, &list->editor);
        Click(10 + 50, 10 + 260);
        ASSERT_EQ(errors.size(), 1u) << std::string(c.value, c.value + std::char_traits<char16_t>::length(c.value));
        EXPECT_EQ(errors[0], propUpdateErr);
        EXPECT_EQ(std::u16string(Item(c.row)->valueText), c.value);
        // Mended in the box that stayed open, the value is taken.
        ASSERT_EQ(list->editItem, Item(c.row));
        list->editor.TrySetText(u"0");
        Click(10 + 50, 10 + 260);
        EXPECT_EQ(std::u16string(Item(c.row)->valueText), u"0");
    }
    // Letters cannot be typed into a number row.
    ClickValue(1);
    ClearField();
    Type(u"x12");
    char16_t text[32] = {};
    list->editor.GetText(text, 32, 0);
    EXPECT_EQ(std::u16string(text), u"12");
    list->BeginEdit(-1);
}

TEST_F(PropertyListTest, TextRowsChoicesAndBlockedRows)
{
    // A text row: characters above 127 are refused while typing.
    ClickValue(3);
    ASSERT_EQ(list->activeEditor, &list->editor);
    ClearField();
    Type(u"ab");
    Key(Qt::Key_unknown, QString(QChar(0x00E9)));
    char16_t text[32] = {};
    list->editor.GetText(text, 32, 0);
    EXPECT_EQ(std::u16string(text), u"ab");
    Click(10 + 50, 10 + 260);
    ASSERT_EQ(std::u16string(Item(3)->valueText), u"ab");
    // The box takes any length; a text longer than the row keeps whole (254 units of the value) is
    // refused at its commit with the limit, and stays in the box, never cut to 253 and "..".
    const std::u16string textTooLong = Resources.Text(u"textTooLong");
    for (const int limit : {255, 5000}) {
        errors.clear();
        Item(3)->minValue = limit;
        ClickValue(3);
        list->editor.TrySetText(std::u16string(300, u'z').c_str());
        Click(10 + 50, 10 + 260);
        EXPECT_EQ(errors, std::vector<std::u16string>{FormatText(textTooLong, {254, 300})}) << limit;
        EXPECT_EQ(std::u16string(Item(3)->valueText), u"ab") << limit;
        EXPECT_EQ(list->editItem, Item(3)) << limit;
        EXPECT_EQ(std::u16string(list->editor.GetTextPointer()), std::u16string(300, u'z')) << limit;
        list->editor.TrySetText(std::u16string(254, u'z').c_str());
        Click(10 + 50, 10 + 260);
        EXPECT_EQ(std::u16string(Item(3)->valueText), std::u16string(254, u'z')) << limit;
        EXPECT_EQ(list->editItem, nullptr) << limit;
        std::u16string(u"ab").copy(Item(3)->valueText, 3);
        Item(3)->valueText[2] = 0;
    }
    // A row limited by its owner to 5 takes a sixth letter as typed and refuses it at the commit.
    errors.clear();
    Item(3)->minValue = 5;
    ClickValue(3);
    ClearField();
    Type(u"abcdef");
    EXPECT_EQ(std::u16string(list->editor.GetTextPointer()), u"abcdef");
    Click(10 + 50, 10 + 260);
    EXPECT_EQ(errors, std::vector<std::u16string>{FormatText(textTooLong, {5, 6})});
    EXPECT_EQ(window->focus.load(), &list->editor);
    Key(Qt::Key_Backspace);
    Click(10 + 50, 10 + 260);
    EXPECT_EQ(std::u16string(Item(3)->valueText), u"abcde");
    // A value longer than the limit that came with the row (a file's, shown cut) is kept as it is
    // when the box closes on it untouched.
    errors.clear();
    const std::u16string shown = std::u16string(253, u'y') + u"..";
    shown.copy(Item(3)->valueText, shown.size());
    Item(3)->valueText[shown.size()] = 0;
    ClickValue(3);
    Click(10 + 50, 10 + 260);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(list->editItem, nullptr);
    EXPECT_EQ(std::u16string(Item(3)->valueText), shown);

    // A signed row whose limits the owner narrowed opens nothing; the commit message still comes.
    const int commits = Commits();
    ClickValue(4);
    EXPECT_EQ(list->editKind, kPropEditBlocked);
    EXPECT_EQ(list->activeEditor, nullptr);
    EXPECT_EQ(list->editor.visible.load(), 0);
    ClickValue(4);  // a second click on a value column closes the open edit
    EXPECT_EQ(list->editItem, nullptr);
    EXPECT_EQ(Commits(), commits + 1);

    // A row that cannot be edited opens nothing and is not even marked as edited.
    ClickValue(6);
    EXPECT_EQ(list->editItem, nullptr);

    // A choice row opens the menu; choosing "Auto" stores its name and value.
    ClickValue(5);
    ASSERT_FALSE(window->popupStack.empty());
    ASSERT_EQ(window->popupStack.back(), &list->choiceMenu);
    EXPECT_EQ(list->choiceMenu.ItemCount(), 3);
    const int autoIndex = list->choiceMenu.FindItem(nullptr, 1024);
    ASSERT_GE(autoIndex, 0);
    const RECT menu = list->choiceMenu.rect.Load();
    int rowY = -1;
    for (int y = 0; y < menu.bottom - menu.top && rowY < 0; ++y)
        if (list->choiceMenu.ItemFromPoint({30, y}) == autoIndex)
            rowY = y + 5;
    ASSERT_GE(rowY, 0);
    const int before = Commits();
    Move(menu.left + 30, menu.top + rowY);
    Click(menu.left + 30, menu.top + rowY);
    Frames(8);
    EXPECT_EQ(Item(5)->choiceIndex, 24);
    EXPECT_EQ(std::u16string(Item(5)->valueText), u"Auto");
    EXPECT_EQ(Commits(), before + 1);
    // The value is drawn from the choice in the value column.
    Frame();
    EXPECT_EQ(Item(5)->valueX, 100 + 1 + Item(5)->Depth() * 12 + 16 + 5);
}

// The edit box opens over the value it edits, and its inside lets a quarter of what lies below show
// through: the grid leaves the value and the edit marker out under the open box, or an empty box
// would show "Unknown" behind the caret. The typed value shows once the edit closes.
TEST_F(PropertyListTest, AnOpenEditBoxHidesTheValueItCovers)
{
    CPropItem* caption = Item(7);
    ASSERT_EQ(caption->hasValue, 0);
    ScopedPixelBuffer frame;
    const auto shown = [&] {
        FrameAndPaint(*window, clock.now += kFrameIntervalMs);
        return WaitPumping([&] { return window->host().presenter().CopyFrame(frame); });
    };
    // Window coordinates of the value's and the marker's places in the row.
    const auto valueRect = [&] {
        return RECT{10 + caption->valueX, 10 + caption->valueY, 10 + caption->valueX + caption->valueImage->width,
                    10 + caption->valueY + caption->valueImage->height};
    };
    const int rowTop = 10 + 7 * list->rowHeight.load();
    const RECT marker{10 + list->Width() - 32, rowTop + 2, 10 + list->Width() - 32 + list->editMarker->width,
                      rowTop + 2 + list->editMarker->height};
    // How far the pixels of a rectangle stray from the colour at the box's inside, right of both.
    const auto spread = [&](const RECT& r) {
        int most = 0;
        for (int y = r.top; y < r.bottom; ++y) {
            const Bgra plain = PixelAt(frame, 10 + list->Width() - 44, y);
            for (int x = r.left; x < r.right; ++x) {
                const Bgra p = PixelAt(frame, x, y);
                most = std::max({most, std::abs(p.r - plain.r), std::abs(p.g - plain.g), std::abs(p.b - plain.b)});
            }
        }
        return most;
    };
    ASSERT_TRUE(shown());
    const RECT value = valueRect();
    ASSERT_GT(value.right - value.left, 20);
    EXPECT_GT(spread(value), 40) << "the value is drawn while nothing is edited";

    ClickValue(7);
    ASSERT_EQ(list->activeEditor, &list->editor);
    ASSERT_EQ(list->editor.GetTextPointer()[0], u'\0');
    // The pointer rests elsewhere, so the box keeps the opacity it opened with.
    Move(10 + 50, 10 + 260);
    ASSERT_LT(list->editor.opacity.load(), 255);
    ASSERT_TRUE(shown());
    const RECT field = list->editor.rect.Load();
    ASSERT_TRUE(field.left + 10 <= value.left && field.right + 10 >= value.right);
    EXPECT_LE(spread(value), 8) << "the value shows through the open edit box";
    // Where the marker lies within the box's plain inside: its last column meets the box's border,
    // its top and bottom rows the box's rounded corners.
    const RECT coveredMarker{marker.left, std::max<int>(marker.top, field.top + 10 + 6),
                             std::min<int>(marker.right, field.right + 10 - 1),
                             std::min<int>(marker.bottom, field.bottom + 10 - 6)};
    ASSERT_GT(coveredMarker.bottom - coveredMarker.top, 8);
    EXPECT_LE(spread(coveredMarker), 8) << "the edit marker shows through the open edit box";

    Type(u"harbour");
    Click(10 + 50, 10 + 260);  // closes the edit
    ASSERT_EQ(list->editor.visible.load(), 0);
    ASSERT_EQ(std::u16string(caption->valueText), u"harbour");
    ASSERT_TRUE(shown());
    EXPECT_GT(spread(valueRect()), 40) << "the value is drawn again after the edit";
}

TEST_F(PropertyListTest, AnOpenEditBoxScrollsWithItsRow)
{
    // Enough rows for the grid to scroll.
    for (int i = 0; i < 20; ++i)
        AddTextPropItem(20 + i, u"Pier", u"Note", &root, false);
    for (CTreeNode* node : root.children)
        static_cast<CPropItem*>(node)->editable = 1;
    list->Refresh();
    Frame();
    ASSERT_GT(list->ContentHeight(), list->Height());
    const int rh = list->rowHeight.load();

    // The grid's scroll bar, pressed and dragged as its own input reaches it: a press that comes
    // through the grid closes the edit before the bar moves.
    CSScrollBar& bar = list->scrollBar;
    const int across = bar.Width() / 2;
    const auto press = [&](int along) {
        // Where the window's hover timer looks for the pointer: on the bar, which keeps its capture.
        const RECT r = bar.rect.Load();
        pointer = {10 + r.left + across, 10 + r.top + along};
        bar.OnMouseMove({across, along}, 0);
        bar.OnLButtonDown({across, along}, MK_LBUTTON);
    };
    const auto release = [&](int along) {
        bar.OnLButtonUp({across, along}, 0);
        Frame();
    };
    // Holds a step arrow down, frame by frame, until the grid scrolled past `beyond`.
    const auto holdDownArrow = [&](int beyond) {
        press(bar.Height() - kScrollArrowZone / 2);
        for (int i = 0; i < 200 && list->scrollY.load() <= beyond; ++i)
            Frame();
        release(bar.Height() - kScrollArrowZone / 2);
    };
    const auto holdUpArrow = [&](int beyond) {
        press(kScrollArrowZone / 2);
        for (int i = 0; i < 200 && list->scrollY.load() >= beyond; ++i)
            Frame();
        release(kScrollArrowZone / 2);
    };
    int start = 0;  // where the grid stood when the box opened
    struct Way {
        const char* name;
        bool upward;                          // opens near the grid's end and scrolls back
        std::function<void()> scrollALittle;  // less than the three rows beside the edited one
        std::function<void()> scrollAway;     // more than four rows
    };
    const Way ways[] = {
        {"the wheel", false, [&] { Wheel(10 + 50, 10 + 200, -40); }, [&] { Wheel(10 + 50, 10 + 200, -240); }},
        {"the bar's thumb dragged, then a press on its track below the thumb", false,
         [&] {
             const int from = (bar.thumbStart.load() + bar.thumbEnd.load()) / 2;
             press(from);
             bar.OnMouseMove({across, from + 6}, MK_LBUTTON);
             release(from + 6);
         },
         [&] {
             press(bar.thumbEnd.load() + 5);
             release(bar.thumbEnd.load() + 5);
         }},
        {"the bar's lower step arrow held", false, [&] { holdDownArrow(0); }, [&] { holdDownArrow(4 * rh); }},
        {"the bar's upper step arrow held", true, [&] { holdUpArrow(start); },
         [&] { holdUpArrow(start - 4 * rh); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        Wheel(10 + 50, 10 + 200, way.upward ? -10000 : 10000);  // to the end or back to the top
        Frame();
        start = list->scrollY.load();
        ASSERT_EQ(start, way.upward ? list->ContentHeight() - list->Height() : 0);
        ASSERT_EQ(start % rh, 0);
        // The fourth row from the top, or the fourth from the bottom.
        const int shownRow = way.upward ? list->Height() / rh - 4 : 3;
        const int row = shownRow + start / rh;
        ClickValue(shownRow);
        ASSERT_EQ(list->activeEditor, &list->editor);
        ASSERT_EQ(list->editItem, Item(row));
        const RECT opened = list->editor.rect.Load();
        EXPECT_EQ(opened.top, row * rh - start - 2);
        const std::u16string typed = std::u16string(Item(row)->valueText) + u"s";
        Type(u"s");

        // The box stays over its row, in the grid's new place of that row.
        way.scrollALittle();
        Frame();
        const int scrolled = list->scrollY.load();
        ASSERT_GT(std::abs(scrolled - start), 0);
        ASSERT_LT(std::abs(scrolled - start), 3 * rh);
        ASSERT_EQ(list->editor.visible.load(), 1);
        const RECT moved = list->editor.rect.Load();
        EXPECT_EQ(moved.top, row * rh - scrolled - 2);
        EXPECT_EQ(moved.bottom - moved.top, opened.bottom - opened.top);
        EXPECT_EQ(moved.left, opened.left);

        // Scrolled out of the view, the row takes what was typed and the box closes.
        way.scrollAway();
        Frame();
        ASSERT_GT(std::abs(list->scrollY.load() - start), 4 * rh);
        EXPECT_EQ(list->editor.visible.load(), 0);
        EXPECT_EQ(list->editItem, nullptr);
        EXPECT_EQ(std::u16string(Item(row)->valueText), typed);
    }
    EXPECT_TRUE(errors.empty());
}

// A text the row cannot keep is refused also when its row is scrolled out of the view: the grid
// brings the row back with its box still holding the text, and the text mended is taken.
TEST_F(PropertyListTest, ARefusedEditBringsItsRowBackWhenScrolledAway)
{
    for (int i = 0; i < 20; ++i)
        AddTextPropItem(20 + i, u"Pier", u"Note", &root, false);
    for (CTreeNode* node : root.children)
        static_cast<CPropItem*>(node)->editable = 1;
    list->Refresh();
    Frame();
    ASSERT_GT(list->ContentHeight(), list->Height());
    const int rh = list->rowHeight.load();
    Item(3)->minValue = 5;
    ClickValue(3);
    ASSERT_EQ(list->editItem, Item(3));
    ClearField();
    Type(u"harbour");
    Wheel(10 + 50, 10 + 200, -240);
    Frame();
    EXPECT_EQ(errors, std::vector<std::u16string>{FormatText(Resources.Text(u"textTooLong"), {5, 7})});
    EXPECT_EQ(std::u16string(Item(3)->valueText), u"Harbour");
    ASSERT_EQ(list->editItem, Item(3));
    EXPECT_EQ(list->editor.visible.load(), 1);
    EXPECT_EQ(std::u16string(list->editor.GetTextPointer()), u"harbour");
    const RECT box = list->editor.rect.Load();
    EXPECT_EQ(box.top, 3 * rh - list->scrollY.load() - 2);
    EXPECT_GE(box.top, 0);
    EXPECT_LE(box.bottom, list->Height());
    Key(Qt::Key_Backspace);
    Key(Qt::Key_Backspace);
    Click(10 + 50, 10 + 260);
    EXPECT_EQ(std::u16string(Item(3)->valueText), u"harbo");
    EXPECT_EQ(list->editItem, nullptr);
    EXPECT_EQ(errors.size(), 1u);
}

}  // namespace
}  // namespace property_list_test
