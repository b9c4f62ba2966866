// Push buttons, static texts, check boxes and radio buttons on a container sprite, driven by real
// mouse and key events: clicks and where they are reported, the tint of the hover levels against
// the skin's own pixels, shortened captions with their tip, separators, and check states.
#include <QCoreApplication>

#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/resource_manager.h"
#include "ui/skin_constants.h"
#include "ui/skin_drawing.h"
#include "ui/static_text.h"
#include "dialog_test_support.h"

namespace basic_controls_test {
namespace {

class BasicControlsTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        containerOwner = std::make_unique<ColourSprite>(Bgra{0, 0, 0, 0}, false);
        AddTopLevel(*window, Container(), {0, 0, kWidth, kHeight}, 5);
    }
    void TearDown() override
    {
        window->captureList.clear();
        containerOwner.reset();  // with its auto-delete children, before the window goes
        DialogTest::TearDown();
    }
    // Messages the container received with this code.
    std::vector<SpriteMessage> Received(int32_t code)
    {
        PumpMessagesUntilIdle();
        std::vector<SpriteMessage> out;
        for (const SpriteMessage& m : Container().Received())
            if (m.message == code)
                out.push_back(m);
        return out;
    }
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
            window->RenderFrame(clock.now += 50);
        PumpMessagesUntilIdle();
    }
    Bgra ButtonPixel(CSButton& button, int x, int y)
    {
        std::lock_guard<std::recursive_mutex> hold(button.lock);
        return PixelAt(&button.backBuffer, x, y);
    }

    ColourSprite& Container() { return *containerOwner; }
    std::unique_ptr<ColourSprite> containerOwner;
};

}  // namespace

TEST_F(BasicControlsTest, ButtonClicksOnlyWhenReleasedInsideAndOnce)
{
    auto* button = new CSButton;
    const RECT r{100, 100, 200, 130};
    ASSERT_TRUE(button->Create(&Container(), nullptr, 42, &r, 2, u"Open", nullptr, 0));
    button->autoDelete = 1;
    Container().AddChild(button);

    Mouse(QEvent::MouseMove, 150, 115);
    EXPECT_EQ(button->hovered.load(), 1);
    Mouse(QEvent::MouseButtonPress, 150, 115);
    EXPECT_EQ(button->pressed.load(), 1);
    Mouse(QEvent::MouseMove, 300, 300);  // the pressed button keeps the mouse
    Mouse(QEvent::MouseButtonRelease, 300, 300);
    EXPECT_TRUE(Received(SM_BUTTON_CLICK).empty());
    EXPECT_EQ(button->pressed.load(), 0);

    Click(150, 115);
    const auto clicks = Received(SM_BUTTON_CLICK);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].wparam, 42);
    EXPECT_EQ(clicks[0].sender, button);

    // Disabled: no click at all.
    button->enabled = 0;
    Click(150, 115);
    EXPECT_EQ(Received(SM_BUTTON_CLICK).size(), 1u);
}

TEST_F(BasicControlsTest, ButtonOnAParentWithoutInputPostsTheWindowMessage)
{
    Container().flags = 1;
    CSButton button;
    const RECT r{10, 10, 90, 40};
    ASSERT_TRUE(button.Create(&Container(), nullptr, 77, &r, 2, u"Go", nullptr, 0));
    button.OnClick();
    button.toggle = 1;
    button.OnKeyDown(VK_RETURN, 1, 0);
    PumpMessagesUntilIdle();
    EXPECT_EQ(window->windowClicks, (std::vector<int>{77, 77}));
    EXPECT_TRUE(Received(SM_BUTTON_CLICK).empty());
    EXPECT_EQ(button.state.load(), 1);  // the toggle flipped once
}

TEST_F(BasicControlsTest, TintFollowsTheHoverLevelOverTheSkinsRedChannel)
{
    auto* button = new CSButton;
    const RECT r{100, 100, 200, 140};
    ASSERT_TRUE(button->Create(&Container(), nullptr, 1, &r, 2, nullptr, nullptr, 0));
    button->autoDelete = 1;
    Container().AddChild(button);
    // The oracle: the skin's frame at the button's size.
    ScopedPixelBuffer frame;
    ASSERT_TRUE(AllocBgra8Buffer(frame, 100, 40));
    ASSERT_TRUE(DrawNinePartFrame(frame, Resources.painter.ButtonImage(), 0, 0));
    auto expected = [&](int x, int y, int f) { return std::min(255, (PixelAt(frame, x, y).r * f) >> 8); };
    ASSERT_EQ(ButtonTintFactor(0), 68);
    ASSERT_EQ(ButtonTintFactor(6), 240);
    ASSERT_EQ(ButtonTintFactor(14), 468);

    Frames(1);
    EXPECT_EQ(ButtonPixel(*button, 50, 20).a, expected(50, 20, 68));
    EXPECT_EQ(ButtonPixel(*button, 50, 20).r, 0xEB);
    EXPECT_EQ(ButtonPixel(*button, 1, 20).a, expected(1, 20, 68));

    Mouse(QEvent::MouseMove, 150, 120);
    Frames(5);
    EXPECT_EQ(button->hoverLevel.load(), 5);
    Frames(3);
    EXPECT_EQ(button->hoverLevel.load(), 6);
    EXPECT_EQ(ButtonPixel(*button, 50, 20).a, expected(50, 20, 240));

    Mouse(QEvent::MouseButtonPress, 150, 120);
    Frames(1);
    EXPECT_EQ(button->hoverLevel.load(), 14);
    EXPECT_EQ(ButtonPixel(*button, 50, 20).a, expected(50, 20, 468));
    EXPECT_EQ(ButtonPixel(*button, 1, 20).a, expected(1, 20, 468));

    // Released and left: the level falls by one a frame.
    Mouse(QEvent::MouseButtonRelease, 150, 120);
    Mouse(QEvent::MouseMove, 400, 300);
    Frames(3);
    EXPECT_EQ(button->hoverLevel.load(), 11);
    Frames(11);
    EXPECT_EQ(button->hoverLevel.load(), 0);
}

TEST_F(BasicControlsTest, ToggleThatIsOnKeepsItsLevelAfterTheMouseLeaves)
{
    auto* button = new CSButton;
    const RECT r{100, 100, 200, 140};
    ASSERT_TRUE(button->Create(&Container(), nullptr, 1, &r, 2, u"Pin", nullptr, 0));
    button->autoDelete = 1;
    button->toggle = 1;
    Container().AddChild(button);
    Click(150, 120);
    Mouse(QEvent::MouseMove, 150, 121);
    Frames(2);
    EXPECT_EQ(button->state.load(), 1);
    EXPECT_EQ(button->hoverLevel.load(), 14);
    Mouse(QEvent::MouseMove, 400, 300);
    Frames(10);
    EXPECT_EQ(button->hovered.load(), 0);
    EXPECT_EQ(button->hoverLevel.load(), 14);
}

TEST_F(BasicControlsTest, CaptionTooWideIsShortenedAndShownWholeAsATip)
{
    auto* button = new CSButton;
    const RECT r{100, 100, 180, 130};
    const char16_t* caption = u"Remove the red eyes of every face";
    ASSERT_TRUE(button->Create(&Container(), nullptr, 1, &r, 2, caption, nullptr, 0));
    button->autoDelete = 1;
    Container().AddChild(button);
    EXPECT_EQ(std::u16string(button->Tip()), caption);
    EXPECT_LE(button->TextImage()->width, 80 - 20);
    EXPECT_EQ(std::u16string(button->Text()), caption);  // the stored caption fits 63 units

    EXPECT_FALSE(window->router.TipShown());
    Mouse(QEvent::MouseMove, 140, 115);
    Frames(5);
    EXPECT_FALSE(window->router.TipShown());
    Frames(1);
    EXPECT_TRUE(WaitPumping([&] { return window->router.TipShown(); }));
    Mouse(QEvent::MouseMove, 400, 300);
    EXPECT_FALSE(window->router.TipShown());

    // A caption that fits has no tip; SetText renders the new one.
    CSButton fits;
    ASSERT_TRUE(fits.Create(&Container(), nullptr, 2, &r, 2, u"OK", nullptr, 0));
    EXPECT_EQ(fits.Tip()[0], u'\0');
    const int before = fits.TextImage()->width;
    fits.SetText(u"OK OK");
    EXPECT_GT(fits.TextImage()->width, before);
}

TEST_F(BasicControlsTest, ThinStaticTextsAreSeparatorLines)
{
    struct Case {
        RECT rect;
        std::vector<POINT> opaque;
        std::vector<POINT> clear;
    };
    const Case cases[] = {
        {{10, 10, 310, 12}, {{0, 0}, {150, 0}, {299, 1}}, {}},
        {{10, 10, 12, 310}, {{0, 0}, {1, 150}, {0, 299}}, {}},
        {{10, 10, 310, 11}, {{150, 0}}, {}},
        {{10, 10, 310, 50}, {}, {{299, 0}, {299, 39}}},  // text: the far right stays clear
    };
    for (const Case& c : cases) {
        CSStaticText text;
        ASSERT_TRUE(text.Create(&Container(), 1000, &c.rect, u"Photo"));
        text.Render(1);
        std::lock_guard<std::recursive_mutex> hold(text.lock);
        for (POINT p : c.opaque)
            EXPECT_EQ(PixelAt(&text.backBuffer, p.x, p.y).a, 255) << p.x << "," << p.y;
        for (POINT p : c.clear)
            EXPECT_EQ(PixelAt(&text.backBuffer, p.x, p.y).a, 0) << p.x << "," << p.y;
    }
    // Text is painted in its grey, as strong as its coverage.
    CSStaticText text;
    const RECT r{10, 10, 310, 50};
    ASSERT_TRUE(text.Create(&Container(), 1000, &r, u"Photo"));
    text.Render(1);
    int strong = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 300; ++x) {
            const Bgra p = PixelAt(&text.backBuffer, x, y);
            if (p.a == 0)
                continue;
            EXPECT_TRUE(p.r == p.g && p.g == p.b && p.r <= kStaticTextGrey) << x << "," << y;
            strong += p.a > 200 && p.r >= kStaticTextGrey - 20;
        }
    EXPECT_GT(strong, 10);
    char16_t out[4];
    text.GetText(out, 4, 0);
    EXPECT_EQ(std::u16string(out), u"P..");
}

TEST_F(BasicControlsTest, CheckBoxAndRadioButtonStates)
{
    auto* box = new CSCheckBox;
    auto* radio = new CSRatioButton;
    const RECT boxRect{10, 10, 200, 34};
    const RECT radioRect{10, 50, 200, 74};
    ASSERT_TRUE(box->Create(&Container(), nullptr, 11, &boxRect, 2, u"Keep size"));
    ASSERT_TRUE(radio->Create(&Container(), nullptr, 12, &radioRect, 2, u"Inches"));
    box->autoDelete = 1;
    radio->autoDelete = 1;
    Container().AddChild(box);
    Container().AddChild(radio);

    box->SetText(u"2");
    char16_t text[8];
    box->GetText(text, 8, 0);
    EXPECT_EQ(std::u16string(text), u"1");
    box->SetText(u" 0");
    box->GetText(text, 8, 0);
    EXPECT_EQ(std::u16string(text), u"0");

    Click(20, 20);
    Click(20, 20);
    Key(Qt::Key_Space);  // the box has the focus after the clicks
    auto changes = Received(SM_CHECK_CHANGED);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].wparam, 11);
    EXPECT_EQ(changes[0].lparam, 1);
    EXPECT_EQ(changes[1].lparam, 0);
    EXPECT_EQ(changes[2].lparam, 1);

    Click(20, 60);
    Click(20, 60);  // a radio button that is on ignores the click
    Key(Qt::Key_Space);
    changes = Received(SM_CHECK_CHANGED);
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[3].wparam, 12);
    EXPECT_EQ(changes[3].lparam, 1);
    EXPECT_EQ(radio->checked.load(), 1);

    // Disabled controls are drawn grey and take no input.
    box->enabled = 0;
    Click(20, 20);
    EXPECT_EQ(Received(SM_CHECK_CHANGED).size(), 4u);
    EXPECT_EQ(box->checked.load(), 1);
    box->Render(0);
    // Glyph 3 (checked, disabled) sits at (2, 2).
    const PixelBuffer* glyph = Resources.painter.Glyph(kGlyphCheckBox + 3);
    ASSERT_NE(glyph, nullptr);
    const Bgra centre = PixelAt(glyph, glyph->width / 2, glyph->height / 2);
    EXPECT_EQ(PixelAt(&box->backBuffer, 2 + glyph->width / 2, 2 + glyph->height / 2), centre);
}
}  // namespace basic_controls_test
