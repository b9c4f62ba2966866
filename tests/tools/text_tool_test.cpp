// The text layer's style record, the text layout and composition with fixed glyph metrics, and the
// text tool in an edit view under real Qt mouse and key events offscreen: creating, typing,
// editing, pasting, reopening, committing and leaving, the panel's style changes and the stored
// style. The same tool on a real X server, driven by xdotool, with screenshots kept.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPoint>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "app/contracts/history_store.h"
#include "core/block_stream.h"
#include "core/text_layer.h"
#include "platform/clipboard.h"
#include "tests/support/wait_until.h"
#include "tools/text_tool.h"
#include "tools/tool_common.h"
#include "tools_fixture.h"
#include "ui/clipboard_data.h"
#include "ui/edit_sprite.h"
#include "ui/settings_store.h"
#include "ui/string_prompt.h"
#include "ui/text_format.h"

namespace text_tool_test {
namespace {

namespace fs = std::filesystem;

using Box = std::tuple<int, int, int, int>;

Box B(const RECT& r)
{
    return {r.left, r.top, r.right, r.bottom};
}

TextSettings Plain(int size = 20, int spacing = 20, int alignment = 0, bool antialias = false)
{
    TextSettings s;
    s.size = size;
    s.lineSpacing = spacing;
    s.alignment = static_cast<uint8_t>(alignment);
    s.antialias = antialias ? 1 : 0;
    return s;
}

std::vector<uint8_t> Record(const TextSettings& s)
{
    std::vector<uint8_t> bytes(kTextLayerSettingsBytes);
    WriteTextSettings(s, bytes.data());
    return bytes;
}

// ------------------------------------------------------------------------------------------------
// The stored record.

TEST(TextSettingsRecord, FieldsSitAtTheirOffsetsAndEveryByteRoundTrips)
{
    std::vector<uint8_t> bytes(kTextLayerSettingsBytes);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    TextSettings s;
    ReadTextSettings(bytes.data(), &s);
    EXPECT_EQ(s.face[0], 11 | (48 << 8));
    EXPECT_EQ(static_cast<uint32_t>(s.size),
              bytes[128] | bytes[129] << 8 | bytes[130] << 16 | static_cast<uint32_t>(bytes[131]) << 24);
    EXPECT_EQ(s.bold, bytes[132]);
    EXPECT_EQ(s.alignment, bytes[135]);
    EXPECT_EQ(s.colour[2], bytes[140] | bytes[141] << 8);  // red
    EXPECT_EQ(s.antialias, bytes[148]);
    EXPECT_EQ(s.charset, static_cast<int32_t>(bytes[152] | bytes[153] << 8 | bytes[154] << 16 |
                                               static_cast<uint32_t>(bytes[155]) << 24));
    EXPECT_EQ(Record(s), bytes);

    // Defaults of a new layer, as the project file holds them.
    const std::vector<uint8_t> fresh = Record(TextSettings{});
    EXPECT_EQ(fresh[128], 20);
    EXPECT_EQ(fresh[144], 20);
    EXPECT_EQ(fresh[148], 1);
    EXPECT_EQ(fresh[142], 0xFF);
    EXPECT_EQ(fresh[143], 0xFF);
}

TEST(TextSettingsRecord, StylesOutOfRangeAreBroughtBack)
{
    struct Case {
        int32_t size, spacing;
        uint8_t alignment, bold;
        int32_t wantSize, wantSpacing;
        uint8_t wantAlignment, wantBold;
    };
    const Case cases[] = {
        {0, -11, 3, 2, 1, -10, 0, 1},
        {257, 71, 2, 1, 256, 70, 2, 1},
        {-5, 1000, 255, 0, 1, 70, 0, 0},
        {20, 20, 1, 0, 20, 20, 1, 0},
    };
    for (const Case& c : cases) {
        TextSettings s = Plain(c.size, c.spacing, c.alignment);
        s.bold = c.bold;
        std::fill(s.face, s.face + kTextFaceUnits, u'X');
        EXPECT_FALSE(TextSettingsInRange(s));
        ClampTextSettings(&s);
        EXPECT_TRUE(TextSettingsInRange(s));
        EXPECT_EQ(s.size, c.wantSize);
        EXPECT_EQ(s.lineSpacing, c.wantSpacing);
        EXPECT_EQ(s.alignment, c.wantAlignment);
        EXPECT_EQ(s.bold, c.wantBold);
        EXPECT_EQ(s.face[kTextFaceUnits - 1], 0);
    }
}

// ------------------------------------------------------------------------------------------------
// The tool in an edit view. The window's fixed renderer draws each character 7 pixels wide and
// as high as the font's size, with coverage 200 except in its last column.

class TextToolTest : public ToolViewTest {
protected:
    void SetUp() override
    {
        ToolViewTest::SetUp();
        AddLayer(300, 200, 0, 0, [](int, int) { return Bgra16Pixel{30000, 30000, 30000, 0xFFFF}; });
        ShowDocument();
        tool.SetFontSource([] {
            return std::vector<FontFamilyInfo>{{u"Liberation Sans", true, 0}, {u"DejaVu Sans", true, 0}};
        });
        ASSERT_TRUE(tool.Create(kToolText, icon, u"text"));
        // Dropped as the tool page drops a tool: deactivated first.
        view.onDropTool = [this] {
            if (view.currentTool)
                view.currentTool->Deactivate();
            view.SetTool(nullptr);
        };
    }
    void TearDown() override
    {
        if (view.currentTool == &tool) {
            ScriptedResponder answer;
            answer.AtDepth(1, [this] { EndBox(kMessageNoId); });
            tool.Deactivate();
            UnregisterTool(&tool);
            view.SetTool(nullptr);
        }
        ToolViewTest::TearDown();
    }
    void EndBox(int button)
    {
        if (auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back())) {
            asked.push_back(box->text);
            box->EndDialog(button);
        }
    }

    // Lays the text out in a text layer of the document and returns the glyph boxes.
    std::vector<Box> LayOut(std::u16string_view text, const TextSettings& s, CTextLayer** made = nullptr)
    {
        auto owned = std::make_unique<CTextLayer>();
        CTextLayer* l = owned.get();
        doc.layers.push_back(std::move(owned));
        l->x = 10;
        l->y = 10;
        std::copy(text.begin(), text.end(), l->text);
        l->settings = s;
        tool.TakeLayer(&doc, l);
        std::vector<Box> boxes;
        for (const TextGlyph* g : tool.Layout().glyphs)
            boxes.push_back(B(g->box));
        if (made)
            *made = l;
        return boxes;
    }

    // Types the characters as key presses with their text.
    void Type(std::u16string_view text)
    {
        for (char16_t c : text) {
            const int key = c >= u'a' && c <= u'z' ? Qt::Key_A + (c - u'a') : Qt::Key_unknown;
            Key(key, QString(QChar(c)));
        }
    }
    void PressKey(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, qtKey, modifiers);
        QCoreApplication::sendEvent(native, &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, modifiers);
        QCoreApplication::sendEvent(native, &release);
        clock.now += 150;
        PumpMessagesUntilIdle();
    }
    // The key with Ctrl held, the Ctrl key itself going down first and up last.
    void ControlKey(int qtKey)
    {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
        QCoreApplication::sendEvent(native, &down);
        PressKey(qtKey, Qt::ControlModifier);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &up);
        PumpMessagesUntilIdle();
    }
    void DoubleClickAt(int x, int y)
    {
        const POINT p = At(x, y);
        Move(p.x, p.y);
        Click(p.x, p.y);
        Mouse(QEvent::MouseButtonPress, p.x, p.y, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonDblClick, p.x, p.y, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, p.x, p.y, Qt::NoButton, Qt::LeftButton);
        Frame();
    }
    void ClickItem(int id)
    {
        const PanelItem* item = tool.Panel().FindItem(id);
        ASSERT_NE(item, nullptr) << id;
        POINT p;
        tool.Panel().PointToWindow(&p, {(item->rect.left + item->rect.right) / 2, (item->rect.top + item->rect.bottom) / 2});
        Move(p.x, p.y);
        Click(p.x, p.y);
        Frame();
    }
    // Leaves the tool as the tool page does, answering its question with button.
    void Leave(int button)
    {
        ScriptedResponder answer;
        answer.AtDepth(1, [this, button] { EndBox(button); });
        tool.Deactivate();
        UnregisterTool(&tool);
        view.SetTool(nullptr);
        Frame();
    }
    CTextLayer* TextLayerAt(int index) { return dynamic_cast<CTextLayer*>(doc.GetLayer(index)); }
    void Menu(int id)
    {
        SpriteMessage message{};
        message.message = SM_MENU_CHOICE;
        message.wparam = static_cast<uint64_t>(id);
        tool.OnMessage(&message);
    }

    CTextTool tool;
    std::vector<std::u16string> asked;
};

TEST_F(TextToolTest, LayoutPlacesGlyphsOnLinesAsDesigned)
{
    struct Case {
        const char16_t* name;
        std::u16string text;
        TextSettings style;
        std::vector<Box> boxes;
        int width, height;
    };
    const Case cases[] = {
        {u"empty", u"", Plain(), {}, 8, 8},
        {u"second line at 20 + 20 %", u"A\nB", Plain(), {{0, 0, 7, 20}, {7, 0, 7, 20}, {0, 24, 7, 44}}, 8, 44},
        {u"empty line is size high", u"A\r\rB", Plain(), {{0, 0, 7, 20}, {7, 0, 7, 20}, {0, 24, 0, 44}, {0, 48, 7, 68}},
         8, 68},
        {u"spacing -10", u"A\nB", Plain(20, -10), {{0, 0, 7, 20}, {7, 0, 7, 20}, {0, 18, 7, 38}}, 8, 38},
        {u"spacing 70", u"A\nB", Plain(20, 70), {{0, 0, 7, 20}, {7, 0, 7, 20}, {0, 34, 7, 54}}, 8, 54},
        {u"centred", u"ABCD\nE", Plain(20, 20, 1),
         {{0, 0, 7, 20}, {7, 0, 14, 20}, {14, 0, 21, 20}, {21, 0, 28, 20}, {28, 0, 28, 20}, {10, 24, 17, 44}}, 28, 44},
        {u"right", u"ABCD\nE", Plain(20, 20, 2),
         {{0, 0, 7, 20}, {7, 0, 14, 20}, {14, 0, 21, 20}, {21, 0, 28, 20}, {28, 0, 28, 20}, {21, 24, 28, 44}}, 28, 44},
        {u"centred single last character", u"AB\nC", Plain(20, 0, 1),
         {{0, 0, 7, 20}, {7, 0, 14, 20}, {14, 0, 14, 20}, {3, 20, 10, 40}}, 14, 40},
        // Antialiased: drawn at 4 times (size < 25) or twice (size < 50) and reduced.
        {u"antialiased 20", u"AB", Plain(20, 20, 0, true), {{0, 0, 1, 20}, {1, 0, 2, 20}}, 8, 20},
        {u"antialiased 30", u"AB", Plain(30, 20, 0, true), {{0, 0, 3, 30}, {3, 0, 6, 30}}, 8, 30},
        {u"antialiased 50", u"AB", Plain(50, 20, 0, true), {{0, 0, 7, 50}, {7, 0, 14, 50}}, 14, 50},
    };
    for (const Case& c : cases) {
        CTextLayer* l = nullptr;
        EXPECT_EQ(LayOut(c.text, c.style, &l), c.boxes) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
        EXPECT_EQ(l->pixels.width, c.width);
        EXPECT_EQ(l->pixels.height, c.height);
        EXPECT_EQ(std::u16string(l->text), c.text);
        if (c.text.empty())
            for (int i = 0; i < l->pixels.pixelCount; ++i)
                EXPECT_EQ(Bgra16Pixels(&l->pixels)[i].a, 0);
    }
}

TEST_F(TextToolTest, CompositionUsesTheCoverageCurveTheColourAndOurUnderline)
{
    TextSettings s = Plain();
    s.colour[0] = 1000;
    s.colour[1] = 2000;
    s.colour[2] = 3000;
    s.underline = 1;
    CTextLayer* l = nullptr;
    LayOut(u"AB", s, &l);
    ASSERT_EQ(l->pixels.width, 14);
    const auto at = [&](int x, int y) { return Bgra16Row(&l->pixels, y)[x]; };
    const Bgra16Pixel inked = at(2, 3);
    EXPECT_EQ(inked.b, 1000);
    EXPECT_EQ(inked.g, 2000);
    EXPECT_EQ(inked.r, 3000);
    EXPECT_EQ(inked.a, static_cast<uint16_t>(std::sqrt(200 / 255.0) * 65535));
    EXPECT_EQ(TextCoverageAlpha(255), 65535);
    EXPECT_EQ(TextCoverageAlpha(0), 0);
    // The gap column between the letters stays clear, except in the underline row.
    EXPECT_EQ(at(6, 3).a, 0);
    for (int x = 0; x < 14; ++x)
        EXPECT_EQ(at(x, 19).a, 65535) << x;
}

TEST_F(TextToolTest, StoredTextIsCheckedWhenReopened)
{
    // A pair is one glyph, a lone surrogate none; control characters other than the breaks drop.
    std::u16string text = u"a";
    text += u"\U0001F600";
    text += u"\xD800";
    text += u"b\x01\tc";
    TextSettings wild = Plain(999, 500, 9);
    wild.bold = 7;
    std::fill(wild.face, wild.face + kTextFaceUnits, u'F');
    CTextLayer* l = nullptr;
    LayOut(text, wild, &l);
    ASSERT_EQ(tool.GlyphCount(), 4);
    EXPECT_EQ(tool.Layout().glyphs[1]->character, U'\U0001F600');
    std::u16string kept = u"a";
    kept += u"\U0001F600";
    kept += u"bc";
    EXPECT_EQ(std::u16string(l->text), kept);
    EXPECT_TRUE(TextSettingsInRange(l->settings));
    EXPECT_EQ(l->settings.size, 256);
    EXPECT_EQ(l->settings.lineSpacing, 70);
    EXPECT_EQ(l->settings.alignment, 0);
    EXPECT_EQ(l->settings.bold, 1);

    // At most 1023 units come back.
    LayOut(std::u16string(1024, u'x'), Plain());
    EXPECT_EQ(tool.GlyphCount(), 1023);
}

TEST_F(TextToolTest, StoredStyleIsRangeCheckedAndWrittenOnCommit)
{
    WriteSettingDword("TextTool", "Size", 999);
    WriteSettingDword("TextTool", "Alignment", 7);
    WriteSettingDword("TextTool", "Linespace", static_cast<uint32_t>(-300));
    WriteSettingDword("TextTool", "Bold", 5);
    WriteSettingString("TextTool", "Font", std::u16string(100, u'Q'));
    const TextSettings s = ReadStoredTextSettings();
    EXPECT_TRUE(TextSettingsInRange(s));
    EXPECT_EQ(s.size, 256);
    EXPECT_EQ(s.alignment, 0);
    EXPECT_EQ(s.lineSpacing, -10);
    EXPECT_EQ(s.bold, 1);
    EXPECT_EQ(s.colour[3], 0xFFFF);

    WriteSettingString("TextTool", "Font", u"Liberation Sans");
    WriteSettingDword("TextTool", "Size", 30);
    ASSERT_TRUE(Choose(tool));
    ClickAt(40, 50);
    Type(u"ok");
    Leave(kMessageYesId);
    EXPECT_EQ(ReadSettingDword("TextTool", "Size", 0), 30u);
    EXPECT_EQ(ReadSettingDword("TextTool", "Alignment", 9), 0u);
    EXPECT_EQ(ReadSettingDword("TextTool", "Linespace", 0), static_cast<uint32_t>(-10));
    char16_t face[64] = {};
    ReadSettingString("TextTool", "Font", nullptr, face, 64);
    EXPECT_EQ(std::u16string(face), u"Liberation Sans");
}

TEST_F(TextToolTest, FontMenuSkipsBitmapVerticalAndSymbolFamiliesAndSorts)
{
    tool.SetFontSource([] {
        return std::vector<FontFamilyInfo>{{u"Zeta Sans", true, 0},  {u"@Vertical", true, 0}, {u"Symbols", true, 2},
                                           {u"Fixed", false, 0},     {u"Alpha Serif", true, 0},
                                           {std::u16string(70, u'L'), true, 0}};
    });
    ASSERT_TRUE(Choose(tool));
    std::vector<std::u16string> names;
    for (const FontEntry* f : tool.Fonts()) {
        names.emplace_back(f->name);
        EXPECT_NE(f->sample->data, nullptr);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha Serif", std::u16string(61, u'L') + u"..", u"Zeta Sans"}));

    // Only commands below the font count choose a face.
    ClickAt(40, 50);
    Type(u"a");
    Menu(kTextFontCommandBase + 3);
    EXPECT_EQ(std::u16string(tool.Settings()->face), u"Tahoma");
    Menu(kTextFontCommandBase + 2);
    EXPECT_EQ(std::u16string(tool.Settings()->face), u"Zeta Sans");
    EXPECT_EQ(tool.Layout().font.face, u"Zeta Sans");
    // The line-spacing rows -10 % .. 70 %, nothing past them.
    Menu(kTextSpacingCommandBase + 8);
    EXPECT_EQ(tool.Settings()->lineSpacing, 70);
    Menu(kTextSpacingCommandBase + 9);
    EXPECT_EQ(tool.Settings()->lineSpacing, 70);
    Menu(kTextSpacingCommandBase);
    EXPECT_EQ(tool.Settings()->lineSpacing, -10);
}

TEST_F(TextToolTest, TypingAndCaretKeysEditANewLayer)
{
    ASSERT_TRUE(Choose(tool));
    ClickAt(50, 60);
    ASSERT_EQ(doc.LayerCount(), 2);
    CTextLayer* l = TextLayerAt(1);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(doc.currentLayer, 1);
    EXPECT_EQ(l->x, 50);
    EXPECT_EQ(l->y, 60);
    EXPECT_EQ(l->pixels.width, 8);

    Type(u"abcd");
    PressKey(Qt::Key_Return);
    Type(u"ef");
    EXPECT_EQ(std::u16string(l->text), u"abcd\ref");
    // Home and End keep to the caret's line; with Ctrl they go to the text's start and end.
    PressKey(Qt::Key_Home);
    EXPECT_EQ(tool.Caret(), 5);
    // Down from the last character of the long line lands on the last glyph of the shorter one.
    ControlKey(Qt::Key_Home);
    for (int i = 0; i < 3; ++i)
        PressKey(Qt::Key_Right);
    PressKey(Qt::Key_Down);
    EXPECT_EQ(tool.Caret(), 6);
    PressKey(Qt::Key_Up);
    EXPECT_EQ(tool.Caret(), 1);
    Type(u"x");
    EXPECT_EQ(std::u16string(l->text), u"axbcd\ref");
    PressKey(Qt::Key_End);
    EXPECT_EQ(tool.Caret(), 5);  // before the line's break
    ControlKey(Qt::Key_End);
    EXPECT_EQ(tool.Caret(), 8);
    PressKey(Qt::Key_Backspace);
    ControlKey(Qt::Key_Home);
    PressKey(Qt::Key_Delete);
    EXPECT_EQ(std::u16string(l->text), u"xbcd\re");
    PressKey(Qt::Key_Left);
    EXPECT_EQ(tool.Caret(), 0);
    // A pair typed through the input method is one glyph; a lone half is dropped.
    PressKey(Qt::Key_End);
    Key(Qt::Key_unknown, QString::fromUtf16(u"\U0001F600"));
    Key(Qt::Key_unknown, QString(QChar(0xDC00)));
    EXPECT_EQ(tool.GlyphCount(), 7);
    EXPECT_EQ(std::u16string(l->text).size(), 8u);
    // The layer grew from its top-left corner: two lines of 20 + 20 %.
    EXPECT_EQ(l->x, 50);
    EXPECT_EQ(l->pixels.height, 44);

    const size_t stepsBefore = history.Steps().size();
    Leave(kMessageYesId);
    EXPECT_EQ(asked, std::vector<std::u16string>{ToolText(u"textConfirm")});
    ASSERT_EQ(history.Steps().size(), stepsBefore + 1);
    EXPECT_EQ(history.Steps().back().kind, kStepDocument);
    EXPECT_EQ(LastLabel(), ToolText(u"hisText"));
    EXPECT_EQ(doc.LayerCount(), 2);
}

TEST_F(TextToolTest, LeavingDecidesWhatStays)
{
    ASSERT_TRUE(Choose(tool));
    // Untouched: no layer left behind, nothing asked.
    ClickAt(50, 60);
    EXPECT_EQ(doc.LayerCount(), 2);
    Leave(kMessageYesId);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(doc.LayerCount(), 1);

    // Typed, then No: the layer goes.
    ASSERT_TRUE(Choose(tool));
    ClickAt(50, 60);
    Type(u"hi");
    Leave(kMessageNoId);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(doc.LayerCount(), 1);

    // Every character deleted and committed: the layer goes without an undo step.
    ASSERT_TRUE(Choose(tool));
    ClickAt(50, 60);
    Type(u"a");
    PressKey(Qt::Key_Backspace);
    const size_t steps = history.Steps().size();
    DoubleClickAt(55, 65);
    EXPECT_EQ(view.currentTool, nullptr);
    EXPECT_EQ(tool.Layer(), nullptr);
    EXPECT_EQ(doc.LayerCount(), 1);
    EXPECT_EQ(history.Steps().size(), steps);

    // The commit icon at the text box's bottom-right corner keeps the text and leaves the tool.
    ASSERT_TRUE(Choose(tool));
    ClickAt(50, 60);
    Type(u"q");
    const CTextLayer* l = TextLayerAt(1);
    ASSERT_NE(l, nullptr);
    const int size = l->settings.size;
    ClickAt(l->x + l->pixels.width + size - 8, l->y + l->pixels.height + size - 8);
    EXPECT_EQ(view.currentTool, nullptr);
    EXPECT_EQ(tool.Layer(), nullptr);  // nothing left to ask about, however the tool is dropped
    EXPECT_EQ(doc.LayerCount(), 2);
    EXPECT_EQ(history.Steps().size(), steps + 1);
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(TextToolTest, ReopeningEditsTheStoredTextAndNoRestoresIt)
{
    WriteSettingDword("TextTool", "Antialias", 0);  // glyphs 7 pixels wide
    ASSERT_TRUE(Choose(tool));
    ClickAt(50, 60);
    Type(u"abc");
    Leave(kMessageYesId);
    CTextLayer* l = TextLayerAt(1);
    ASSERT_NE(l, nullptr);
    const std::vector<uint8_t> pixels = Bytes(l->pixels);
    const TextSettings style = l->settings;

    // Opened and left at once: asked all the same; No gives back every byte.
    ASSERT_TRUE(Choose(tool));
    ClickAt(52, 62);
    EXPECT_EQ(tool.Layer(), l);
    EXPECT_EQ(tool.GlyphCount(), 3);
    ClickItem(kTextItemBold);
    EXPECT_NE(Bytes(l->pixels), pixels);
    Leave(kMessageNoId);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(Bytes(l->pixels), pixels);
    EXPECT_EQ(l->settings, style);
    EXPECT_EQ(std::u16string(l->text), u"abc");
    EXPECT_EQ(l->x, 50);
    EXPECT_EQ(l->y, 60);

    // Opened, a click on b puts the caret before it, one right of b before c; typing goes in, a
    // double click commits one layer step.
    ASSERT_TRUE(Choose(tool));
    ClickAt(52, 62);
    ClickAt(50 + 4, 62);
    EXPECT_EQ(tool.Caret(), 1);
    ClickAt(50 + 10, 62);
    EXPECT_EQ(tool.Caret(), 2);
    Type(u"z");
    EXPECT_EQ(std::u16string(l->text), u"abzc");
    const size_t steps = history.Steps().size();
    DoubleClickAt(51, 61);
    EXPECT_EQ(view.currentTool, nullptr);
    ASSERT_EQ(history.Steps().size(), steps + 1);
    EXPECT_EQ(LastLabel(), ToolText(u"hisText"));
    EXPECT_EQ(std::u16string(l->text), u"abzc");
}

TEST_F(TextToolTest, TheBaseLayerIsNeverOpenedAndDraggingOutsideMovesTheText)
{
    ASSERT_TRUE(Choose(tool));
    ClickAt(100, 100);
    ASSERT_EQ(doc.LayerCount(), 2);
    EXPECT_NE(dynamic_cast<CTextLayer*>(doc.GetLayer(1)), nullptr);
    Type(u"move");
    CTextLayer* l = TextLayerAt(1);
    // Outside the text box (the layer grown by the size) the pointer drags the layer.
    MoveAt(200, 150, false);
    EXPECT_EQ(tool.HoverState(), kTextHoverOutside);
    PressAt(200, 150);
    MoveAt(210, 170, true);
    ReleaseAt(210, 170);
    EXPECT_EQ(l->x, 110);
    EXPECT_EQ(l->y, 120);
    EXPECT_FALSE(tool.Moving());
    MoveAt(111, 121, false);
    EXPECT_EQ(tool.HoverState(), kTextHoverInBox);
}

// Qt sends a double click as press, release, press, double click, release. Outside the text box
// each press starts moving the text; the double click commits and leaves the tool with no move
// and no hold on the mouse behind.
TEST_F(TextToolTest, DoubleClickOutsideTheBoxCommitsAndLeavesNoMoveBehind)
{
    ASSERT_TRUE(Choose(tool));
    ClickAt(100, 100);
    Type(u"hi");
    CTextLayer* l = TextLayerAt(1);
    ASSERT_NE(l, nullptr);
    const size_t steps = history.Steps().size();
    MoveAt(200, 150, false);
    ASSERT_EQ(tool.HoverState(), kTextHoverOutside);
    DoubleClickAt(200, 150);
    EXPECT_EQ(view.currentTool, nullptr);
    EXPECT_EQ(history.Steps().size(), steps + 1);
    EXPECT_FALSE(tool.Moving());
    EXPECT_EQ(tool.captured.load(), 0);
    EXPECT_TRUE(window->captureList.empty());

    // Chosen again, a click in the box opens the text where it was.
    ASSERT_TRUE(Choose(tool));
    ClickAt(102, 102);
    EXPECT_EQ(tool.Layer(), l);
    EXPECT_EQ(l->x, 100);
    EXPECT_EQ(l->y, 100);
    EXPECT_FALSE(tool.Moving());
}

TEST_F(TextToolTest, PasteTakesClipboardTextWithoutCarriageReturnsOrControlCodes)
{
    ASSERT_TRUE(Choose(tool));
    ClickAt(50, 60);
    ASSERT_TRUE(PutClipboardText(u"a\r\n\x7f\u0085b"));
    ASSERT_TRUE(WaitPumping([] { return GetClipboardDataSize(CF_TEXT) > 0; }, 5000));
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
        QCoreApplication::sendEvent(native, &press);
    }
    PressKey(Qt::Key_Insert, Qt::ShiftModifier);
    {
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &release);
        PumpMessagesUntilIdle();
    }
    EXPECT_EQ(tool.GlyphCount(), 3);
    EXPECT_EQ(std::u16string(TextLayerAt(1)->text), u"a\nb");
    EXPECT_EQ(tool.Caret(), 3);
}

TEST_F(TextToolTest, PanelChangesTheStyle)
{
    ASSERT_TRUE(Choose(tool));
    // Without a layer the panel shows nothing.
    for (const PanelItem* item : tool.Panel().items)
        EXPECT_FALSE(item->visible) << item->id;
    ClickAt(50, 60);
    Type(u"ab");
    for (const PanelItem* item : tool.Panel().items)
        EXPECT_TRUE(item->visible) << item->id;

    // The alignment button cycles left, centre, right, left.
    for (int want : {1, 2, 0}) {
        ClickItem(kTextItemAlign);
        EXPECT_EQ(tool.Settings()->alignment, want);
    }
    // The size prompt takes whole pixels from 1 to 256. A size it cannot take is told while the
    // prompt stays open with the text, so that the next keys mend it; the size stays until one
    // is taken.
    const std::u16string whole = Resources.Text(u"dlgUpdateWhole");
    const std::u16string range = Resources.Text(u"dlgUpdateRange");
    const struct {
        const char16_t* typed;
        std::u16string told;
    } wrongs[] = {
        {u"12.5", FormatText(whole, {u"12.5"})}, {u"12,5", FormatText(whole, {u"12,5"})},
        {u"1x5", FormatText(whole, {u"1x5"})},   {u"abc", FormatText(whole, {u"abc"})},
        {u"300", FormatText(range, {1, 256, 300})}, {u"0", FormatText(range, {1, 256, 0})},
    };
    const auto field = [this]() -> CEditSprite* {
        auto* prompt = window->popupStack.empty() ? nullptr : dynamic_cast<CSStringDialog*>(window->popupStack.back());
        return prompt ? dynamic_cast<CEditSprite*>(prompt->GetControl(kStringPromptEditId)) : nullptr;
    };
    // Posted, so that the message box it opens runs its loop from the event queue; each step's keys
    // come well after the last one's, past the router's repeat limit.
    const auto answer = [&, this](const char16_t* text) {
        clock.now += 1000;
        ASSERT_NE(field(), nullptr);
        field()->SetText(text);
        QCoreApplication::postEvent(native, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r"));
        QCoreApplication::postEvent(native, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r"));
    };
    std::vector<std::u16string> told, kept;
    std::u16string offered;
    ScriptedResponder responder;
    for (size_t i = 0; i < std::size(wrongs); ++i) {
        responder.AtDepth(1, [&, i] {
            if (i == 0)
                offered = field() ? field()->GetTextPointer() : u"(no prompt)";
            else
                kept.push_back(field() ? field()->GetTextPointer() : u"(no prompt)");
            answer(wrongs[i].typed);
        });
        responder.AtDepth(2, [&] {
            clock.now += 1000;
            auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
            told.push_back(box ? box->text : u"(no message box)");
            EXPECT_EQ(tool.Settings()->size, 20);
            Key(Qt::Key_Escape);
        });
    }
    responder.AtDepth(1, [&] {
        kept.push_back(field() ? field()->GetTextPointer() : u"(no prompt)");
        answer(u"12");
    });
    ClickItem(kTextItemSize);
    ASSERT_TRUE(test_support::WaitUntil([&] { return responder.Done() && ModalDialogDepth.load() == 0; },
                                        test_support::kDefaultWaitMs, [] { PumpMessagesUntilIdle(); }))
        << "step " << responder.Acted();
    EXPECT_EQ(offered, u"20");
    ASSERT_EQ(told.size(), std::size(wrongs));
    ASSERT_EQ(kept.size(), std::size(wrongs));
    for (size_t i = 0; i < std::size(wrongs); ++i) {
        EXPECT_EQ(told[i], wrongs[i].told) << i;
        EXPECT_EQ(kept[i], wrongs[i].typed) << i;
    }
    EXPECT_EQ(tool.Settings()->size, 12);
    EXPECT_EQ(TextLayerAt(1)->pixels.height, 12);  // redrawn at the new size
    ClickItem(kTextItemUnderline);
    ClickItem(kTextItemItalic);
    ClickItem(kTextItemAntialias);
    EXPECT_EQ(tool.Settings()->underline, 1);
    EXPECT_EQ(tool.Settings()->italic, 1);
    EXPECT_EQ(tool.Settings()->antialias, 0);
    EXPECT_TRUE(tool.Panel().FindItem(kTextItemUnderline)->checked);
    EXPECT_FALSE(tool.Layout().font.antialias);
}

TEST_F(TextToolTest, ProjectBlockKeepsTheTextLayerByteForByte)
{
    ASSERT_TRUE(Choose(tool));
    ClickAt(50, 60);
    Type(u"save me");
    Leave(kMessageYesId);
    CTextLayer* l = TextLayerAt(1);
    ASSERT_NE(l, nullptr);
    // Bytes the format leaves open are carried as they were read.
    l->settings.reserved[5] = 0xA5;
    l->settings.padding149[1] = 0x5A;
    l->settings.padding220[3] = 0x77;
    MemoryBlockStream first;
    ASSERT_TRUE(doc.Serialize(&first, false, true));
    // The text layer's record ends with its text and settings blocks.
    const std::vector<uint8_t>& bytes = first.Written();
    const std::vector<uint8_t> settings = Record(l->settings);
    const auto at = std::search(bytes.begin(), bytes.end(), settings.begin(), settings.end());
    ASSERT_NE(at, bytes.end());
    const size_t textAt = static_cast<size_t>(at - bytes.begin()) - kTextLayerTextBytes;
    EXPECT_EQ(bytes[textAt], 's');
    EXPECT_EQ(bytes[textAt + 2], 'a');

    COVDoc back;
    MemoryBlockStream reader(bytes.data(), bytes.size());
    ASSERT_TRUE(back.Serialize(&reader, true, true));
    auto* reloaded = dynamic_cast<CTextLayer*>(back.GetLayer(1));
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(reloaded->settings, l->settings);
    // The pixels come back as stored (8 bits a channel), without drawing.
    ASSERT_EQ(reloaded->pixels.pixelCount, l->pixels.pixelCount);
    for (int i = 0; i < l->pixels.pixelCount; ++i)
        ASSERT_EQ(Bgra16Pixels(&reloaded->pixels)[i].a >> 8, Bgra16Pixels(&l->pixels)[i].a >> 8) << i;
    MemoryBlockStream second;
    ASSERT_TRUE(back.Serialize(&second, false, true));
    EXPECT_EQ(second.Written(), bytes);

    // A copy of the document keeps the text and the style.
    COVDoc copy;
    ASSERT_TRUE(COVDoc::CopyFrom(&copy, &back));
    auto* copied = dynamic_cast<CTextLayer*>(copy.GetLayer(1));
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(std::u16string(copied->text), u"save me");
    EXPECT_EQ(copied->settings, l->settings);
}

// ------------------------------------------------------------------------------------------------
// On a real X server with the system's fonts, driven by xdotool: text typed, pasted, committed and
// reopened. The screenshots are kept under the build folder.

int RunCommand(const std::string& command)
{
    return std::system(command.c_str());
}

class TextToolXvfbTest : public TextToolTest {
protected:
    void SetUp() override
    {
        width_ = 640;
        height_ = 480;
        TextToolTest::SetUp();
        Resources.painter.SetTextRenderer(&SystemTextRenderer());
    }
    std::string ScreenPoint(POINT window) const
    {
        const QPoint origin = native->mapToGlobal(QPoint(0, 0));
        return std::to_string(origin.x() + window.x) + " " + std::to_string(origin.y() + window.y);
    }
    // Pumps until the condition holds, drawing frames meanwhile.
    bool Until(const std::function<bool()>& condition)
    {
        return WaitPumping(
            [&] {
                Frame();
                return condition();
            },
            20000);
    }
    void Shot(const char* name)
    {
        ScopedPixelBuffer shot;
        Screen(shot, name);
        const char* dir = std::getenv("DV_SCREENSHOT_DIR");
        const fs::path folder = dir ? dir : DV_SCREENSHOT_DEFAULT_DIR;
        fs::create_directories(folder);
        RunCommand("import -window root '" + (folder / (std::string("x_") + name)).string() + "'");
    }
};

TEST_F(TextToolXvfbTest, TextTypedPastedAndReopenedOnTheScreen)
{
    if (!std::getenv("DV_XVFB"))
        GTEST_SKIP() << "runs under a virtual X server (text_tool_under_xvfb)";
    ASSERT_EQ(RunCommand("command -v xdotool >/dev/null && command -v xclip >/dev/null"), 0);
    tool.SetFontSource([] { return SystemFontFamilies(); });
    ASSERT_TRUE(Choose(tool));
    EXPECT_GE(tool.Fonts().size(), 2u);
    Shot("text_empty.png");

    ASSERT_EQ(RunCommand("xdotool mousemove " + ScreenPoint(At(40, 40)) + " click 1"), 0);
    ASSERT_TRUE(Until([&] { return tool.Layer() != nullptr; }));
    ASSERT_EQ(RunCommand("xdotool type --delay 30 'Hello'"), 0);
    ASSERT_TRUE(Until([&] { return tool.GlyphText() == u"Hello"; }));
    CTextLayer* l = tool.Layer();
    EXPECT_GT(l->pixels.width, 20);
    // Real glyphs: some pixel is inked, in the default black.
    const Bgra16Pixel* p = Bgra16Pixels(&l->pixels);
    EXPECT_TRUE(std::any_of(p, p + l->pixels.pixelCount, [](const Bgra16Pixel& q) { return q.a > 60000 && q.r == 0; }));
    Shot("text_typed.png");

    // Another program's clipboard, pasted with Shift+Insert.
    ASSERT_EQ(RunCommand("(printf ' world' | timeout 60 xclip -quiet -selection clipboard >/dev/null 2>&1 &)"), 0);
    ASSERT_TRUE(Until([] { return GetClipboardDataSize(CF_TEXT) > 0; }));
    ASSERT_EQ(RunCommand("xdotool key shift+Insert"), 0);
    ASSERT_TRUE(Until([&] { return tool.GlyphText() == u"Hello world"; }));
    Shot("text_pasted.png");

    // Committed with a double click, then reopened and edited at the end.
    ASSERT_EQ(RunCommand("xdotool mousemove " + ScreenPoint(At(42, 45)) + " click --repeat 2 --delay 80 1"), 0);
    ASSERT_TRUE(Until([&] { return view.currentTool == nullptr; }));
    EXPECT_EQ(std::u16string(l->text), u"Hello world");
    const std::vector<uint8_t> committed = Bytes(l->pixels);
    ASSERT_TRUE(Choose(tool));
    ASSERT_EQ(RunCommand("xdotool mousemove " + ScreenPoint(At(45, 45)) + " click 1"), 0);
    ASSERT_TRUE(Until([&] { return tool.Layer() == l && tool.GlyphCount() == 11; }));
    EXPECT_EQ(Bytes(l->pixels), committed);  // drawn again from the stored text alike
    ASSERT_EQ(RunCommand("xdotool key End type '!'"), 0);
    ASSERT_TRUE(Until([&] { return tool.GlyphText() == u"Hello world!"; }));
    Shot("text_reopened.png");
    Leave(kMessageYesId);
    EXPECT_EQ(std::u16string(l->text), u"Hello world!");
}

}  // namespace
}  // namespace text_tool_test
