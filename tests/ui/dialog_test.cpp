// Sprite dialogs driven headless through real Qt input: building from templates, the control
// kinds, modal loops with their end codes, bindings, nested dialogs and the window going away.
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/text16.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/flat_simple_list.h"
#include "ui/message_box.h"
#include "ui/static_text.h"
#include "dialog_test_support.h"

namespace dialog_test {
namespace {

// Templates of the tests themselves, installed over the program's.
std::unique_ptr<DialogTemplateSet> TestTemplates(const std::string& extra = {})
{
    std::string text;
    {
        std::ifstream in(std::filesystem::path(DV_PROGRAM_DATA) / "basic" / "dialogs.txt", std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    text += "DIALOG 300 \"Plain\" 200 100\n"
            "CONTROL \"Button\" 1 \"OK\" 10 70 50 14\n"
            "CONTROL \"Button\" 2 \"Cancel\" 70 70 50 14\n"
            "CONTROL \"Static\" 1200 \"first\" 10 10 80 10\n"
            "CONTROL \"Static\" 1201 \"second\" 10 22 80 10\n"
            "CONTROL \"Button\" 1300 \"#C\" 100 10 60 14\n"
            "CONTROL \"Button\" 1301 \"#RPick me\" 100 30 80 14\n"
            "END\n";
    text += extra;
    auto set = std::make_unique<DialogTemplateSet>();
    std::string error;
    EXPECT_TRUE(ParseDialogTemplates(text, set.get(), &error)) << error;
    return set;
}

class ProbeDialog : public CDialogSprite {
public:
    bool OnInitDialog() override
    {
        ++inits;
        return acceptInit;
    }
    void OnCommand(int commandId, int64_t wparam, int64_t lparam) override
    {
        commands.push_back(commandId);
        if (commandId == 500 && onCommand500)
            onCommand500();
        CDialogSprite::OnCommand(commandId, wparam, lparam);
    }
    int64_t OnSpriteMessage(SpriteMessage* message) override
    {
        if (message->message == SM_DIALOG_TICK)
            ++ticks;
        return CDialogSprite::OnSpriteMessage(message);
    }
    bool acceptInit = true;
    int inits = 0;
    int ticks = 0;
    std::vector<int> commands;
    std::function<void()> onCommand500;
};

class DialogSpriteTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        SetDialogTemplates(TestTemplates());
    }
};

}  // namespace

TEST_F(DialogSpriteTest, MessageBoxTemplateLaysOutCentredWithControlsBelowTheTitle)
{
    CDialogSprite dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kMessageBoxTemplate, &r));
    EXPECT_EQ(dialog.width, 438);
    EXPECT_EQ(dialog.height, 178);
    EXPECT_EQ(r.left, (kWidth - 438) / 2);
    EXPECT_EQ(r.top, (kHeight - 178) / 2);
    EXPECT_EQ(r.right - r.left, 438);
    EXPECT_EQ(r.bottom - r.top, 178);
    CSprite* ok = dialog.GetControl(1);
    ASSERT_NE(ok, nullptr);
    const RECT okRect = ok->rect.Load();
    EXPECT_EQ(okRect.left, 179);
    EXPECT_EQ(okRect.top, 149);
    EXPECT_EQ(okRect.right - okRect.left, 75);
    EXPECT_EQ(okRect.bottom - okRect.top, 23);
    // The caption "title" is a text key; the close button sits in the title bar.
    EXPECT_EQ(std::u16string(dialog.Title()), u"Dorvantis Pro");
    const RECT close = dialog.closeButton.rect.Load();
    EXPECT_EQ(close.left, 438 - 27);
    EXPECT_EQ(close.top, 7);
    EXPECT_EQ(close.right - close.left, 20);
    // Invisible until run; the OK button got the focus by keyboard.
    EXPECT_EQ(dialog.visible.load(), 0);
    EXPECT_EQ(window->focus.load(), ok);
}

TEST_F(DialogSpriteTest, GivenRectangleIsKeptAndCaptionPrefixesChooseTheControl)
{
    CDialogSprite dialog;
    RECT r{20, 30, 320, 230};
    ASSERT_TRUE(dialog.Create(300, &r));
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(dialog.rect.Load().top, 30);

    auto* check = dynamic_cast<CSCheckBox*>(dialog.GetControl(1301));
    ASSERT_NE(check, nullptr);  // "#RPick me"
    EXPECT_NE(dynamic_cast<CSRatioButton*>(check), nullptr);
    EXPECT_EQ(check->Caption(), u"Pick me");
    // Exactly "#C" is too short for a prefix: a push button captioned "#C".
    auto* plain = dynamic_cast<CSButton*>(dialog.GetControl(1300));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(std::u16string(plain->Text()), u"#C");
    // Static texts carry sprite ids 1000 + their place in the template, yet are found by template id.
    auto* second = dynamic_cast<CSStaticText*>(dialog.GetControl(1201));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->id, 1003);
    EXPECT_EQ(second->Text(), u"second");
    EXPECT_EQ(dialog.GetControl(4242), nullptr);

    CDialogSprite box;
    RECT centred{0, 0, 0, 0};
    ASSERT_TRUE(box.Create(kMessageBoxTemplate, &centred));
    auto* showNext = dynamic_cast<CSCheckBox*>(box.GetControl(kMessageCheckId));
    ASSERT_NE(showNext, nullptr);
    EXPECT_EQ(dynamic_cast<CSRatioButton*>(showNext), nullptr);
    EXPECT_EQ(showNext->Caption(), u"Show next time");
}

TEST_F(DialogSpriteTest, UnsupportedControlClassesAndMissingTemplatesFailCreate)
{
    SetDialogTemplates(TestTemplates("DIALOG 301 \"x\" 100 50\nCONTROL \"Button\" 1 \"OK\" 1 1 20 10\n"
                                     "CONTROL \"SysListView32\" 5 \"\" 1 20 50 20\nEND\n"
                                     "DIALOG 302 \"x\" 100 50\nCONTROL \"ListBox\" 5 \"\" 1 20 50 20\nEND\n"));
    for (int templateId : {301, 999}) {
        auto dialog = std::make_unique<CDialogSprite>();
        RECT r{0, 0, 0, 0};
        EXPECT_FALSE(dialog->Create(templateId, &r)) << templateId;
        dialog.reset();  // frees the controls built before the failing one (the leak check sees it)
    }
    EXPECT_EQ(ModalDialogDepth.load(), 0);
    // A "ListBox" is supported: it becomes a one-level list.
    auto withList = std::make_unique<CDialogSprite>();
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(withList->Create(302, &r));
    EXPECT_NE(dynamic_cast<CFlatSimpleList*>(withList->GetControl(5)), nullptr);
}

TEST_F(DialogSpriteTest, KeysAndTheCloseButtonEndTheLoopWithTheirCodes)
{
    struct Case {
        const char* name;
        std::function<void(DialogSpriteTest&, ProbeDialog&)> act;
        int expected;
    };
    const Case cases[] = {
        {"Enter on the focused OK button", [](DialogSpriteTest& t, ProbeDialog&) { t.Key(Qt::Key_Return); }, 1},
        {"Escape through the hot key", [](DialogSpriteTest& t, ProbeDialog&) { t.Key(Qt::Key_Escape); }, 2},
        {"click on Cancel", [](DialogSpriteTest& t, ProbeDialog& d) { t.ClickSprite(d.GetControl(2)); }, 2},
        {"click on OK", [](DialogSpriteTest& t, ProbeDialog& d) { t.ClickSprite(d.GetControl(1)); }, 1},
        {"click on the close button", [](DialogSpriteTest& t, ProbeDialog& d) { t.ClickSprite(&d.closeButton); }, 2},
    };
    for (const Case& c : cases) {
        ProbeDialog dialog;
        RECT r{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(300, &r));
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            EXPECT_EQ(dialog.visible.load(), 1);
            EXPECT_EQ(window->popupStack.back(), &dialog);
            FrameAndPaint(*window);
            c.act(*this, dialog);
        });
        EXPECT_EQ(dialog.DoModal(), c.expected) << c.name;
        EXPECT_TRUE(responder.Done()) << c.name;
        EXPECT_EQ(ModalDialogDepth.load(), 0);
        // Run once: closed, unregistered, controls gone.
        EXPECT_FALSE(IsSpriteAlive(&dialog));
        EXPECT_EQ(dialog.GetControl(1), nullptr);
        EXPECT_TRUE(window->popupStack.empty());
        EXPECT_TRUE(window->hotKeys.empty());
    }
}

TEST_F(DialogSpriteTest, RefusedInitialisationReturnsZeroWithoutShowing)
{
    ProbeDialog dialog;
    dialog.acceptInit = false;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(300, &r));
    bool shown = false;
    ScriptedResponder responder;
    responder.AtDepth(1, [&] { shown = true; });
    EXPECT_EQ(dialog.DoModal(), 0);
    PumpMessagesUntilIdle();
    EXPECT_FALSE(shown);
    EXPECT_EQ(dialog.inits, 1);
    EXPECT_EQ(ModalDialogDepth.load(), 0);
    EXPECT_FALSE(IsSpriteAlive(&dialog));
}

TEST_F(DialogSpriteTest, BindingsLoadIntoControlsAndSaveBack)
{
    ProbeDialog dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(300, &r));
    int32_t number = -42;
    uint32_t count = 4000000000u;
    std::u16string words = u"unchanged";
    int32_t picked = 7;
    ASSERT_TRUE(dialog.BindValue(1200, &number, kBindInt));
    ASSERT_TRUE(dialog.BindValue(1201, &count, kBindUnsigned));
    ASSERT_TRUE(dialog.BindValue(1301, &picked, kBindRange, 100, 0));
    EXPECT_FALSE(dialog.BindValue(4242, &number, kBindInt));
    ASSERT_TRUE(dialog.UpdateData(false));
    auto* first = dynamic_cast<CSStaticText*>(dialog.GetControl(1200));
    auto* second = dynamic_cast<CSStaticText*>(dialog.GetControl(1201));
    auto* radio = dynamic_cast<CSCheckBox*>(dialog.GetControl(1301));
    EXPECT_EQ(first->Text(), u"-42");
    EXPECT_EQ(second->Text(), u"4000000000");
    EXPECT_EQ(radio->checked.load(), 1);  // "7" reads as checked

    // Saving: integers saturate at 32 bits, leading blanks and signs read as the C library does.
    first->SetText(u"  +99999999999");
    second->SetText(u"12abc");
    ASSERT_TRUE(dialog.UpdateData(true));
    EXPECT_EQ(number, INT32_MAX);
    EXPECT_EQ(count, 12u);
    EXPECT_EQ(picked, 1);

    CDialogSprite other;
    RECT r2{0, 0, 0, 0};
    ASSERT_TRUE(other.Create(300, &r2));
    ASSERT_TRUE(other.BindValue(1200, &words, kBindString));
    dynamic_cast<CSStaticText*>(other.GetControl(1200))->SetText(u"日本語 text");
    ASSERT_TRUE(other.UpdateData(true));
    EXPECT_EQ(words, u"日本語 text");
}

TEST_F(DialogSpriteTest, ParseInteger32ReadsLikeWcstolSaturated)
{
    const struct {
        const char16_t* text;
        int32_t value;
    } cases[] = {
        {u"", 0}, {u"abc", 0}, {u"  42", 42}, {u"\t-17x", -17}, {u"+8", 8}, {u"- 3", 0},
        {u"2147483647", INT32_MAX}, {u"2147483648", INT32_MAX}, {u"-2147483648", INT32_MIN},
        {u"-99999999999999999999", INT32_MIN}, {u"007", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseInteger32(c.text), c.value) << Utf16ToUtf8(c.text);
    EXPECT_EQ(ParseInteger32(nullptr), 0);
}

TEST_F(DialogSpriteTest, OutOfRangeEntryShowsTheRangeMessageAndKeepsTheDialogOpen)
{
    ProbeDialog dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(300, &r));
    int32_t percent = 50;
    int32_t untouched = 5;
    ASSERT_TRUE(dialog.BindValue(1200, &percent, kBindRange, 100, 0));
    ASSERT_TRUE(dialog.BindValue(1201, &untouched, kBindInt));
    std::u16string shownMessage;
    ScriptedResponder responder;
    responder
        .AtDepth(1, [&] {
            dynamic_cast<CSStaticText*>(dialog.GetControl(1200))->SetText(u"150");
            dynamic_cast<CSStaticText*>(dialog.GetControl(1201))->SetText(u"6");
            Key(Qt::Key_Return);  // OK: saving fails and a message box opens above the dialog
        })
        .AtDepth(2, [&] {
            auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
            ASSERT_NE(box, nullptr);
            shownMessage = box->text;
            EXPECT_EQ(box->iconKind, kMessageIconError);
            EXPECT_GT(box->zOrder.load(), dialog.zOrder.load());
            Key(Qt::Key_Return);  // closes the message box
        })
        .When([&] { return ModalDialogDepth.load() == 1 && !shownMessage.empty(); },
              [&] {
                  EXPECT_EQ(dialog.EndCode(), 0);  // still open
                  Key(Qt::Key_Escape);
              });
    EXPECT_EQ(dialog.DoModal(), 2);
    EXPECT_TRUE(responder.Done());
    EXPECT_EQ(shownMessage, u"Please enter a number from 0 to 100 (you entered 150).");
    EXPECT_EQ(percent, 50);
    EXPECT_EQ(untouched, 5);
}

TEST_F(DialogSpriteTest, ClosingTheWindowEndsNestedDialogs)
{
    ProbeDialog outer;
    ProbeDialog inner;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(outer.Create(300, &r));
    int innerResult = -1;
    outer.onCommand500 = [&] {
        RECT ri{0, 0, 0, 0};
        ASSERT_TRUE(inner.Create(300, &ri));
        innerResult = inner.DoModal();
    };
    ScriptedResponder responder;
    responder.AtDepth(1, [&] { PostSpriteMessage(&outer, SM_BUTTON_CLICK, 500, 0); })
        .AtDepth(2, [&] {
            // The inner dialog lies above the outer one and holds the keys.
            EXPECT_EQ(inner.zOrder.load(), kDialogZOrderBase + 1);
            EXPECT_EQ(outer.zOrder.load(), kDialogZOrderBase);
            // The busy ring of a job the inner dialog starts shows above it.
            EXPECT_GT(window->busyIndicator.zOrder.load(), inner.zOrder.load());
            EXPECT_EQ(window->popupStack.size(), 2u);
            native->close();
        });
    EXPECT_EQ(outer.DoModal(), 2);
    EXPECT_EQ(innerResult, 2);
    EXPECT_EQ(ModalDialogDepth.load(), 0);
    EXPECT_FALSE(window->host().IsWindow());
    EXPECT_TRUE(window->popupStack.empty());
}

TEST(DialogZOrder, EveryDepthLiesBelowTheBusyRingAndAboveTheDimLayer)
{
    for (int depth : {0, 1, 2, 8, 9, 40})
        EXPECT_TRUE(DialogZOrderAt(depth) > kRootLayerZOrder && DialogZOrderAt(depth) < kBusyZOrder) << depth;
    EXPECT_EQ(DialogZOrderAt(1), kDialogZOrderBase + 1);
}

TEST_F(DialogSpriteTest, TickIntervalPostsTheTickEveryNthFrame)
{
    ProbeDialog dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(300, &r));
    dialog.tickInterval = 3;
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        for (int i = 0; i < 9; ++i)
            window->RenderFrame(clock.now += 50);
    }).When([&] { return dialog.ticks >= 3; }, [&] { Key(Qt::Key_Escape); });
    EXPECT_EQ(dialog.DoModal(), 2);
    EXPECT_EQ(dialog.ticks, 3);
}

TEST_F(DialogSpriteTest, FadeInAndTheAlphaCapOfSmallDialogs)
{
    AnimationsEnabled = 1;
    ProbeDialog dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(300, &r));
    std::vector<int> opacities;
    std::vector<Bgra> shown;
    Bgra corner{}, middle{};
    Bgra drawn{};
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        const uint32_t start = dialog.animStart.load();
        for (uint32_t t : {0u, 250u, 499u, 500u}) {
            window->RenderFrame(start + t);
            opacities.push_back(dialog.opacity.load());
            if (t == 0) {
                // A pixel no drawing of the dialog makes: a fade step that redrew the dialog
                // would paint over it.
                std::lock_guard<std::recursive_mutex> hold(dialog.lock);
                drawn = PixelAt(&dialog.backBuffer, dialog.width / 2, dialog.height - 8);
                Bgra8PixelAddress(&dialog.backBuffer, dialog.width / 2, dialog.height - 8)[1] ^= 0x55;
            }
            ScopedPixelBuffer frame;
            ASSERT_TRUE(window->CopyBackBuffer(frame));
            const RECT at = dialog.rect.Load();
            shown.push_back(PixelAt(frame, at.left + dialog.width / 2, at.bottom - 8));
        }
        std::lock_guard<std::recursive_mutex> hold(dialog.lock);
        middle = PixelAt(&dialog.backBuffer, dialog.width / 2, dialog.height - 8);
        corner = PixelAt(&dialog.backBuffer, 0, 0);
        Key(Qt::Key_Escape);
    });
    EXPECT_EQ(dialog.DoModal(), 2);
    EXPECT_EQ(opacities, (std::vector<int>{0, 127, 254, 255}));
    // Each step recomposes the window with the dialog's new weight, from the dialog as first drawn.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_NE(shown[1], shown[0]);
    EXPECT_NE(shown[2], shown[1]);
    EXPECT_EQ(middle.g, drawn.g ^ 0x55);
    EXPECT_EQ(dialog.animMode.load(), 0);
    // 300 x 175 pixels is under 200000: every alpha is capped at 220.
    EXPECT_EQ(middle.a, 220);
    EXPECT_LE(corner.a, 220);
}

TEST_F(DialogSpriteTest, TitleDragMovesTheDialog)
{
    ProbeDialog dialog;
    RECT r{100, 100, 400, 275};
    ASSERT_TRUE(dialog.Create(300, &r));
    RECT moved{};
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        Mouse(QEvent::MouseMove, 150, 110);
        Mouse(QEvent::MouseButtonPress, 150, 110);
        Mouse(QEvent::MouseMove, 170, 140);
        Mouse(QEvent::MouseButtonRelease, 170, 140);
        moved = dialog.rect.Load();
        Key(Qt::Key_Escape);
    });
    EXPECT_EQ(dialog.DoModal(), 2);
    EXPECT_EQ(moved.left, 120);
    EXPECT_EQ(moved.top, 130);
    EXPECT_EQ(moved.right - moved.left, 300);
}

TEST_F(DialogSpriteTest, LargeDialogsStayOpaqueUnlessTranslucent)
{
    SetDialogTemplates(TestTemplates("DIALOG 303 \"Big\" 400 200\nCONTROL \"Button\" 1 \"OK\" 10 10 50 14\nEND\n"));
    for (int translucent : {0, 1}) {
        CDialogSprite dialog;
        RECT r{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(303, &r));
        ASSERT_GE(static_cast<int64_t>(dialog.width) * dialog.height, kDialogOpaquePixels);  // 600 x 350
        dialog.translucent = translucent;
        dialog.Render(1);
        std::lock_guard<std::recursive_mutex> hold(dialog.lock);
        const Bgra inside = PixelAt(&dialog.backBuffer, dialog.width / 2, dialog.height - 8);
        const Bgra skin = PixelAt(Resources.painter.RoundFrameImage(), 24, 40);
        EXPECT_EQ(inside.a, translucent ? std::min<uint8_t>(skin.a, kDialogAlphaCap) : skin.a) << translucent;
    }
}
}  // namespace dialog_test
