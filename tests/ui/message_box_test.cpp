// The message box answered through real keys and clicks: button sets and their results, Escape as
// the close button, keys that must not close it, growing for long texts, the text's contrast, a
// missing icon strip, and the lines a wrapped text is laid out in.
#include "ui/message_box.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "platform/text_renderer.h"
#include "ui/static_text.h"
#include "ui/text_format.h"
#include "dialog_test_support.h"

namespace message_box_test {
namespace {

class MessageBoxTest : public DialogTest {
public:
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
        {"Yes/No box answers y with Yes", kMessageButtonsYesNo, {{Qt::Key_A, Qt::NoModifier, "a"}},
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

// Return and keypad Enter press the default button of every kind of box; Tab and Shift+Tab move the
// focus between its buttons (never to the title bar's close button) and Space or Return press the
// focused one; Escape is the close button. A box without buttons takes no Return.
TEST_F(MessageBoxTest, ReturnPressesTheDefaultButtonAndTabSpaceTheFocusedOne)
{
    using Keys = std::function<void(MessageBoxTest&)>;
    const Keys ret = [](MessageBoxTest& t) { t.Key(Qt::Key_Return, Qt::NoModifier, "\r"); };
    const Keys enter = [](MessageBoxTest& t) { t.Key(Qt::Key_Enter, Qt::KeypadModifier, "\r"); };
    const Keys space = [](MessageBoxTest& t) { t.Key(Qt::Key_Space, Qt::NoModifier, " "); };
    const Keys tab = [](MessageBoxTest& t) { t.Key(Qt::Key_Tab, Qt::NoModifier, "\t"); };
    const Keys backTab = [](MessageBoxTest& t) {
        QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
        QCoreApplication::sendEvent(t.native, &shift);
        t.Key(Qt::Key_Backtab, Qt::ShiftModifier);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
        QCoreApplication::sendEvent(t.native, &up);
    };
    const Keys escape = [](MessageBoxTest& t) { t.Key(Qt::Key_Escape); };
    // A click on the message itself: the box, not a button, has the focus then.
    const Keys clickText = [](MessageBoxTest& t) {
        t.ClickSprite(t.OpenBox()->GetControl(kMessageTextId));
        PumpMessagesUntilIdle();
    };
    struct Case {
        const char* box;
        int buttons;
        int defaultButton;
        const char* keys;
        std::vector<Keys> press;
        int expected;  // 0: the keys leave the box open (then Escape closes it)
    };
    const int yes = kMessageYesId, no = kMessageNoId, ok = 1, closed = 2;
    const Case cases[] = {
        {"OK", kMessageButtonsOk, 0, "Return", {ret}, ok},
        {"OK", kMessageButtonsOk, 0, "keypad Enter", {enter}, ok},
        {"OK", kMessageButtonsOk, 0, "Space", {space}, ok},
        {"OK", kMessageButtonsOk, 0, "Tab, Space", {tab, space}, ok},
        {"OK", kMessageButtonsOk, 0, "click on the text, Return", {clickText, ret}, ok},
        {"OK", kMessageButtonsOk, 0, "Escape", {escape}, closed},
        {"Yes/No", kMessageButtonsYesNo, 0, "Return", {ret}, yes},
        {"Yes/No", kMessageButtonsYesNo, 0, "keypad Enter", {enter}, yes},
        {"Yes/No", kMessageButtonsYesNo, 0, "Space", {space}, yes},
        {"Yes/No", kMessageButtonsYesNo, 0, "Tab, Space", {tab, space}, no},
        {"Yes/No", kMessageButtonsYesNo, 0, "Tab, Return", {tab, ret}, no},
        {"Yes/No", kMessageButtonsYesNo, 0, "Tab, Tab, Space", {tab, tab, space}, yes},
        {"Yes/No", kMessageButtonsYesNo, 0, "Shift+Tab, Space", {backTab, space}, no},
        {"Yes/No", kMessageButtonsYesNo, 0, "click on the text, Return", {clickText, ret}, yes},
        {"Yes/No", kMessageButtonsYesNo, 0, "Escape", {escape}, closed},
        {"Yes/No, No by default", kMessageButtonsYesNo, no, "Return", {ret}, no},
        {"Yes/No, No by default", kMessageButtonsYesNo, no, "keypad Enter", {enter}, no},
        {"Yes/No, No by default", kMessageButtonsYesNo, no, "Tab, Space", {tab, space}, yes},
        {"Yes/No, No by default", kMessageButtonsYesNo, no, "click on the text, Return", {clickText, ret}, no},
        {"Yes/No, No by default", kMessageButtonsYesNo, no, "Escape", {escape}, closed},
        {"no buttons", 0, 0, "Return", {ret}, 0},
        {"no buttons", 0, 0, "Tab, Space", {tab, space}, 0},
        {"no buttons", 0, 0, "Escape", {escape}, closed},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.box) + " box, " + c.keys;
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            CSMessageDlg* box = OpenBox();
            ASSERT_NE(box, nullptr) << name;
            PumpMessagesUntilIdle();
            for (const Keys& press : c.press) {
                press(*this);
                PumpMessagesUntilIdle();
            }
            EXPECT_EQ(box->EndCode(), c.expected) << name;
            if (box->EndCode() == 0)
                Key(Qt::Key_Escape);
        });
        EXPECT_EQ(ShowMessageBox(u"Replace the photo?", kMessageIconQuestion, c.buttons, c.defaultButton),
                  c.expected ? c.expected : closed)
            << name;
        EXPECT_TRUE(responder.Done()) << name;
    }
}

// The button Return and Space press is drawn framed: the same button looks different with and
// without the focus, along its top edge where no caption lies.
TEST_F(MessageBoxTest, TheFocusedButtonIsDrawnFramed)
{
    // The brightest pixel along the button's top edge, 3 pixels inside, on the composed window.
    const auto edgeBrightness = [this](CSprite* button) {
        FrameAndPaint(*window, clock.now += 2000);
        ScopedPixelBuffer shot;
        if (!window->CopyBackBuffer(shot))
            return -1;
        POINT origin;
        button->PointToWindow(&origin, {0, 0});
        int brightest = 0;
        for (int x = origin.x + 6; x < origin.x + button->Width() - 6; ++x)
            brightest = std::max<int>(brightest, Bgra8PixelAddress(shot.get(), x, origin.y + 3)[1]);
        return brightest;
    };
    int yesFocused = 0, yesUnfocused = 0, noFocused = 0, noUnfocused = 0;
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        CSMessageDlg* box = OpenBox();
        ASSERT_NE(box, nullptr);
        PumpMessagesUntilIdle();
        CSprite* yes = box->GetControl(kMessageYesId);
        CSprite* no = box->GetControl(kMessageNoId);
        EXPECT_EQ(window->focus.load(), yes);
        yesFocused = edgeBrightness(yes);
        noUnfocused = edgeBrightness(no);
        Key(Qt::Key_Tab, Qt::NoModifier, "\t");
        PumpMessagesUntilIdle();
        EXPECT_EQ(window->focus.load(), no);
        yesUnfocused = edgeBrightness(yes);
        noFocused = edgeBrightness(no);
        Key(Qt::Key_Escape);
    });
    EXPECT_EQ(ShowMessageBox(u"Replace the photo?", kMessageIconQuestion, kMessageButtonsYesNo), 2);
    EXPECT_GE(yesFocused - yesUnfocused, 60) << yesFocused << " focused, " << yesUnfocused << " not";
    EXPECT_GE(noFocused - noUnfocused, 60) << noFocused << " focused, " << noUnfocused << " not";
}

TEST_F(MessageBoxTest, LongMessageGrowsTheBoxAndMovesTheButtonsDown)
{
    std::u16string message;
    for (int i = 0; i < 8; ++i)
        message += u"Line of the message\n";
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

// A box asked while the window is still far smaller than the box (the window not yet at its size
// on the screen, as at start-up under load) starts within the window's left and top edges, and
// once the window has its size the box is in its middle.
TEST_F(MessageBoxTest, ABoxAskedBeforeTheWindowHasItsSizeEndsInItsMiddle)
{
    window->host().Resize(200, 120);
    ASSERT_TRUE(WaitPumping([&] { return window->host().ClientWidth() == 200 && window->host().ClientHeight() == 120; }));
    // A frame at the small size, so that the window's drawing area is small when the box is asked.
    FrameAndPaint(*window);
    ASSERT_EQ(window->LogicalWidth(), 200);
    RECT first{0, 0, 0, 0}, last{0, 0, 0, 0};
    int areaWidth = 0, areaHeight = 0;
    auto centred = [&](const RECT& r) {
        return r.left == (window->AreaWidth() - (r.right - r.left)) / 2 &&
               r.top == (window->AreaHeight() - (r.bottom - r.top)) / 2;
    };
    // A box that never moves is looked at once the wait is over, and the checks below tell.
    std::chrono::steady_clock::time_point givenUp{};
    ScriptedResponder responder;
    responder
        .AtDepth(1, [&] {
            CSMessageDlg* box = OpenBox();
            ASSERT_NE(box, nullptr);
            first = box->rect.Load();
            givenUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_support::kDefaultWaitMs);
            window->host().Resize(kWidth, kHeight);
        })
        .When(
            [&] {
                CSMessageDlg* box = OpenBox();
                return box && window->host().ClientWidth() == kWidth && window->host().ClientHeight() == kHeight &&
                       (centred(box->rect.Load()) || std::chrono::steady_clock::now() > givenUp);
            },
            [&] {
                last = OpenBox()->rect.Load();
                areaWidth = window->AreaWidth();
                areaHeight = window->AreaHeight();
                Key(Qt::Key_Return);
            });
    EXPECT_EQ(ShowMessageBox(u"Reopen the photos kept from the last run?", kMessageIconQuestion, kMessageButtonsOk),
              1);
    EXPECT_TRUE(responder.Done());
    EXPECT_GT(first.right - first.left, 200) << "the box is wider than the small window";
    EXPECT_GE(first.left, 0);
    EXPECT_GE(first.top, 0);
    EXPECT_EQ(areaWidth, kWidth);
    const char* unmoved = "the box did not move to the middle of the window";
    EXPECT_EQ(last.left, (areaWidth - (last.right - last.left)) / 2) << unmoved;
    EXPECT_EQ(last.top, (areaHeight - (last.bottom - last.top)) / 2) << unmoved;
}

// WCAG contrast of two sRGB colours (0..255 each).
double ContrastRatio(const uint8_t* a, const uint8_t* b)
{
    const auto luminance = [](const uint8_t* p) {
        const auto channel = [](uint8_t v) {
            const double c = v / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(p[2]) + 0.7152 * channel(p[1]) + 0.0722 * channel(p[0]);
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The message stands out from the box: its strongest pixels against the box's own grey beside the
// text reach at least 4.5 : 1 on the composed window, over a light page that a translucent box lets
// through a little.
TEST_F(MessageBoxTest, MessageTextStandsOutFromTheBox)
{
    ColourSprite page({235, 235, 235, 255}, false);
    AddTopLevel(*window, page, {0, 0, kWidth, kHeight}, 1);
    double ratio = 0;
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        CSMessageDlg* box = OpenBox();
        ASSERT_NE(box, nullptr);
        CSprite* text = box->GetControl(kMessageTextId);
        ASSERT_NE(text, nullptr);
        // Past the fade-in: the box is drawn at its final opacity.
        clock.now += 2000;
        FrameAndPaint(*window, clock.now.load());
        ScopedPixelBuffer shot;
        ASSERT_TRUE(window->CopyBackBuffer(shot));
        POINT origin;
        text->PointToWindow(&origin, {0, 0});
        const uint8_t* brightest = nullptr;
        for (int y = origin.y; y < origin.y + text->Height() && y < shot->height; ++y)
            for (int x = origin.x; x < origin.x + text->Width() && x < shot->width; ++x) {
                const uint8_t* p = Bgra8PixelAddress(shot.get(), x, y);
                if (!brightest || p[1] > brightest[1])
                    brightest = p;
            }
        ASSERT_NE(brightest, nullptr);
        // The box's grey just left of the text control.
        const uint8_t* surface = Bgra8PixelAddress(shot.get(), origin.x - 3, origin.y + text->Height() - 2);
        ratio = ContrastRatio(brightest, surface);
        Key(Qt::Key_Return);
    });
    EXPECT_EQ(ShowMessageBox(u"The photo has changed.", kMessageIconInfo, kMessageButtonsOk), 1);
    EXPECT_GE(ratio, 4.5);
}

// The system's renderer, keeping every text it draws while it is the painter's.
class DrawnTexts : public TextRenderer {
public:
    DrawnTexts() { Resources.painter.SetTextRenderer(this); }
    ~DrawnTexts() override { Resources.painter.SetTextRenderer(&SystemTextRenderer()); }
    bool Measure(const TextFont& font, std::u16string_view text, int* width, int* height) override
    {
        return SystemTextRenderer().Measure(font, text, width, height);
    }
    bool Draw(const TextFont& font, std::u16string_view text, uint8_t* coverage, int width, int height) override
    {
        drawn.emplace_back(text);
        return SystemTextRenderer().Draw(font, text, coverage, width, height);
    }
    std::vector<std::u16string> drawn;
};

// Texts of the text table as the program wraps them, in the interface's face: each line starts with
// its first word, and the lines read together give the text as written.
TEST_F(MessageBoxTest, WrappedTextsStartEveryLineWithAWord)
{
    struct Case {
        const char* what;
        const char16_t* key;
        std::function<void(MessageBoxTest&, const char16_t* text)> show;
    };
    const Case cases[] = {
        {"a message box", u"unexpect",
         [](MessageBoxTest& t, const char16_t* text) {
             ScriptedResponder responder;
             responder.AtDepth(1, [&t] { t.Key(Qt::Key_Return); });
             EXPECT_EQ(ShowMessageBox(text, kMessageIconWarning, kMessageButtonsOk), 1);
         }},
        {"the help text of the tone curves", u"dlgCurveTip",
         [](MessageBoxTest&, const char16_t*) {
             CDialogSprite dialog;
             RECT place{0, 0, 0, 0};
             EXPECT_TRUE(dialog.Create(162, &place));
         }},
    };
    DrawnTexts recorder;
    for (const Case& c : cases) {
        const std::u16string text = Resources.Text(c.key);
        recorder.drawn.clear();
        c.show(*this, text.c_str());
        std::vector<std::u16string> lines;
        for (const std::u16string& drawn : recorder.drawn)
            if (!drawn.empty() && drawn != text && text.find(drawn) != std::u16string::npos)
                lines.push_back(drawn);
        std::u16string joined;
        for (const std::u16string& line : lines) {
            EXPECT_NE(line.front(), u' ') << c.what << ": \"" << Utf16ToUtf8(line) << "\"";
            joined += (joined.empty() ? u"" : u" ") + line;
        }
        EXPECT_GE(lines.size(), 2u) << c.what << " is not wrapped";
        EXPECT_EQ(Utf16ToUtf8(joined), Utf16ToUtf8(text)) << c.what;
    }
}

// Text from outside put into a message (a server's notice, a path, a file name) is shown as
// written: its backslashes are no escapes, never break a line and never eat the message's own line
// break, which comes from the text table.
TEST_F(MessageBoxTest, TextFromOutsideShowsItsBackslashesAsWritten)
{
    struct Case {
        const char* what;
        const char16_t* key;
        std::u16string outside;
        std::vector<std::u16string> lines;  // drawn one after the other
    };
    const std::u16string question = u"Do you want to open its web page?";
    const Case cases[] = {
        {"a notice naming a folder", u"newversionfind", u"C:\\new", {u"Version 9.12 is available.", u"C:\\new", question}},
        {"a notice ending in a backslash", u"newversionfind", u"see\\", {u"Version 9.12 is available.", u"see\\", question}},
        {"a notice with \\r and \\x", u"newversionfind", u"a\\rb\\x41", {u"Version 9.12 is available.", u"a\\rb\\x41", question}},
        {"a file name with a backslash and n", u"fileop_replace", u"a\\nb.jpg", {u"a\\nb.jpg is there already. Replace it?"}},
        {"a path ending in a backslash", u"fileop_replace", u"x\\", {u"x\\ is there already. Replace it?"}},
    };
    DrawnTexts recorder;
    for (const Case& c : cases) {
        const std::u16string text =
            c.key == std::u16string_view(u"newversionfind") ? FormatText(Resources.Text(c.key), {9.12, c.outside})
                                                             : FormatText(Resources.Text(c.key), {c.outside});
        recorder.drawn.clear();
        ScriptedResponder responder;
        responder.AtDepth(1, [this] { Key(Qt::Key_Escape); });
        EXPECT_EQ(ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsYesNo), 2) << c.what;
        const auto first = std::find(recorder.drawn.begin(), recorder.drawn.end(), c.lines.front());
        const std::vector<std::u16string> shown(
            first, first + std::min<ptrdiff_t>(recorder.drawn.end() - first, static_cast<ptrdiff_t>(c.lines.size())));
        std::string all;
        for (const std::u16string& line : recorder.drawn)
            all += "\"" + Utf16ToUtf8(line) + "\" ";
        EXPECT_EQ(shown, c.lines) << c.what << ": drawn " << all;
    }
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
}  // namespace message_box_test
