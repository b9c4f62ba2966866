// The slider through the real window: thumb geometry, steps from the buttons, the wheel and the
// keys, track clicks, drags that report once, text reads that saturate, and degenerate ranges; and
// the number rules of typed input in the C and a German locale.
#include "ui/slider_sprite.h"

#include <QTimer>
#include <QWheelEvent>

#include <clocale>
#include <cstring>
#include <cstdio>
#include <cmath>
#include <string>

#include "ui/dialog_sprite.h"
#include "ui/edit_sprite.h"
#include "ui/message_box.h"
#include "ui/number_input.h"
#include "ui/text_format.h"
#include "text_widget_test_support.h"

namespace slider_test {
namespace {

constexpr RECT kSliderRect{20, 40, 320, 60};  // 300 x 20: track x 20..235 in the slider, 215 wide

class SliderTest : public TextWidgetTest {
protected:
    void SetUp() override
    {
        TextWidgetTest::SetUp();
        ASSERT_TRUE(slider.Create(&panel, nullptr, 9, &kSliderRect, 0));
        panel.AddChild(&slider);
        FrameAndPaint(*window);
        ASSERT_EQ(slider.ThumbWidth(), 11);
    }
    std::vector<std::pair<int64_t, int64_t>> Reports()
    {
        std::vector<std::pair<int64_t, int64_t>> out;
        for (const SpriteMessage& m : panel.Of(SM_SLIDER_CHANGED)) {
            EXPECT_EQ(m.sender, &slider);
            out.emplace_back(m.wparam, m.lparam);
        }
        return out;
    }
    std::u16string Label() { return slider.labelButton.Text(); }
    // Window x of a point of the slider.
    static int X(int sliderX) { return kSliderRect.left + sliderX; }
    static int Y() { return kSliderRect.top + 10; }
    void Redraw()
    {
        slider.dirty = 1;
        FrameAndPaint(*window, ++frame);
    }

    CSliderSprite slider;
    DWORD frame = 10;
};

// Answers the modal dialogs the slider opens, with real keys, as a user would: the prompt gets a
// typed text and Enter (or Escape), a message box is read and closed with Enter. It looks at the
// window from a timer while the dialog's loop runs.
class DialogResponder {
public:
    DialogResponder(SliderTest* test, CRenderWindow* window) : test_(test), window_(window)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(10);
    }
    // The prompt's answer: a text to type and Enter, or cancel with Escape.
    void Answer(const QString& typed) { answers_.push_back(typed); }
    void Cancel() { answers_.push_back(QString()); cancels_.push_back(answers_.size() - 1); }

    std::vector<std::u16string> prompts;   // the prompt's initial text, as shown
    std::vector<std::u16string> messages;  // message boxes shown

private:
    void Poll()
    {
        if (window_->popupStack.empty() || busy_)
            return;
        auto* dialog = dynamic_cast<CDialogSprite*>(window_->popupStack.back());
        if (!dialog || dialog == handled_ || dialog->EndCode() != 0)
            return;
        busy_ = true;
        handled_ = dialog;
        // Past the repeat limit of the posted Return that may have opened this dialog.
        test_->clock.now += 1000;
        if (auto* box = dynamic_cast<CSMessageDlg*>(dialog)) {
            messages.push_back(box->text);
            test_->Key(Qt::Key_Return, Qt::NoModifier, "\r");
        } else if (auto* edit = dynamic_cast<CEditSprite*>(dialog->GetControl(1003))) {
            prompts.push_back(edit->GetTextPointer());
            const size_t index = next_++;
            const bool cancel = std::find(cancels_.begin(), cancels_.end(), index) != cancels_.end();
            if (cancel || index >= answers_.size()) {
                test_->Key(Qt::Key_Escape, Qt::NoModifier, QString(QChar(0x1B)));
            } else {
                test_->Ctrl('A');
                test_->Type(answers_[index]);
                // Posted: a message the answer brings opens over the prompt from the event queue,
                // where this poll answers it, rather than inside this poll.
                QCoreApplication::postEvent(test_->native,
                                            new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r"));
                QCoreApplication::postEvent(test_->native,
                                            new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r"));
            }
        }
        busy_ = false;
    }

    SliderTest* test_;
    CRenderWindow* window_;
    QTimer timer_;
    std::vector<QString> answers_;
    std::vector<size_t> cancels_;
    size_t next_ = 0;
    CDialogSprite* handled_ = nullptr;
    bool busy_ = false;
};

TEST_F(SliderTest, ThumbFollowsTheValueAndTheLabelShowsItScaled)
{
    const int travel = 215 - 11;
    struct Case {
        int minimum, maximum, value, divisor;
        const char16_t* unit;
        int thumbLeft;
        const char16_t* label;
    } cases[] = {
        {0, 100, 50, 1, nullptr, 20 + 50 * travel / 100, u"50"},
        {0, 100, 25, 10, nullptr, 20 + 25 * travel / 100, u"2.5"},
        {-50, 50, -50, 1, u"px", 20, u"-50px"},
        {0, 100, 100, 100, u"%", 20 + travel, u"1%"},
        // Values outside the range (owners set fields directly) keep the thumb on the track.
        {0, 10, 40, 1, u"", 20 + travel, u"40"},
        // A range of one value: no division by zero, the thumb at the start.
        {5, 5, 5, 1, u"", 20, u"5"},
        // A range wider than 31 bits of product: 64-bit arithmetic.
        {-2000000000, 2000000000, 2000000000, 1, u"", 20 + travel, u"2000000000"},
    };
    for (const Case& c : cases) {
        slider.SetRange(c.minimum, c.maximum, c.value, c.divisor, c.unit);
        Redraw();
        EXPECT_EQ(slider.ThumbRect().left, c.thumbLeft) << c.value;
        EXPECT_EQ(slider.ThumbRect().right - slider.ThumbRect().left, 11);
        EXPECT_EQ(slider.ThumbRect().top, 3);
        EXPECT_EQ(slider.ThumbRect().bottom, 17);
        EXPECT_EQ(Label(), c.label);
    }
    // The label shows the whole number even where it is wider than the label.
    {
        std::lock_guard<std::recursive_mutex> hold(slider.labelButton.lock);
        EXPECT_GT(slider.labelButton.textImage->width, 35);
    }
    // A unit of 7 characters or more keeps 5 and "..".
    slider.SetRange(0, 10, 3, 1, u"abcdefg");
    EXPECT_EQ(Label(), u"3abcde..");
    EXPECT_TRUE(Reports().empty());

    // The fill grows toward the thumb: transparent white at the start, brighter further on.
    slider.SetRange(0, 100, 50, 1, u"");
    Redraw();
    SaveScreenshot("slider.png");
    std::lock_guard<std::recursive_mutex> hold(slider.lock);
    const Bgra start = PixelAt(&slider.backBuffer, 20, 10);
    const Bgra later = PixelAt(&slider.backBuffer, 100, 10);
    EXPECT_EQ(start.a, 0);
    EXPECT_EQ(later.r, 255);
    EXPECT_EQ(later.a, (100 - 20) * 128 / (slider.ThumbRect().left - 20 + 11 / 2));
}

TEST_F(SliderTest, ButtonsWheelAndKeysStepByTheRangePerPixel)
{
    struct Case {
        int maximum;
        int step;
    } cases[] = {
        {100, 1},      // narrow range: one value a step
        {10000, 46},   // 10000 / 215 px = 46.5: several values a step
    };
    for (const Case& c : cases) {
        slider.SetRange(0, c.maximum, 0, 1, u"");
        panel.Clear();
        Click(X(10), Y());  // "-" (3 .. 19), at the start already
        Click(X(300 - 56), Y());  // "+" (w - 64 .. w - 47)
        EXPECT_EQ(slider.Value(), c.step) << c.maximum;
        Click(X(10), Y());
        EXPECT_EQ(slider.Value(), 0);
        window->router.SetFocusSprite(&slider, false);
        QWheelEvent down(QPointF(X(100), Y()), QPointF(X(100), Y()), QPoint(), QPoint(0, -120), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(native, &down);
        PumpMessagesUntilIdle();
        EXPECT_EQ(slider.Value(), c.step);
        Key(Qt::Key_Right);
        EXPECT_EQ(slider.Value(), 2 * c.step);
        Key(Qt::Key_Left);
        EXPECT_EQ(slider.Value(), c.step);
        const auto reports = Reports();
        ASSERT_EQ(reports.size(), 6u);
        EXPECT_EQ(reports.back(), (std::pair<int64_t, int64_t>{c.step, 1}));
    }
    // At the end of the range a step still reports, with the value unchanged.
    slider.SetRange(0, 10, 10, 1, u"");
    panel.Clear();
    Key(Qt::Key_Right);
    EXPECT_EQ(slider.Value(), 10);
    EXPECT_EQ(Reports().size(), 1u);
}

TEST_F(SliderTest, TrackClickCentresTheThumbAndADragReportsOnceAtTheRelease)
{
    // 204 values over a travel of 204 px: one value a pixel.
    slider.SetRange(0, 204, 0, 1, u"");
    Redraw();
    Click(X(20 + 5 + 100), Y());
    EXPECT_EQ(slider.Value(), 100);
    Redraw();
    EXPECT_EQ(slider.ThumbRect().left, 20 + 100);
    EXPECT_EQ(Reports().size(), 1u);

    panel.Clear();
    const int grabX = slider.ThumbRect().left + 4;
    Press(X(grabX), Y());
    EXPECT_TRUE(slider.Dragging());
    EXPECT_EQ(native->cursor().shape(), Qt::BitmapCursor);  // the grab hand
    DragTo(X(grabX + 30), Y());
    // 30 px of 215 move 204 * 30 / 215 values, shown at once and not yet reported.
    EXPECT_EQ(slider.Value(), 100 + static_cast<int>(std::lround(30.0 * 204 / 215)));
    EXPECT_EQ(Label(), FormatText(u"%d", {slider.Value()}));
    DragTo(X(grabX - 40), Y());
    EXPECT_TRUE(Reports().empty());
    Release(X(grabX - 40), Y());
    EXPECT_FALSE(slider.Dragging());
    const int expected = 100 + static_cast<int>(std::lround(-40.0 * 204 / 215));
    EXPECT_EQ(slider.Value(), expected);
    EXPECT_EQ(Reports(), (std::vector<std::pair<int64_t, int64_t>>{{expected, 1}}));

    // Leaving the slider during a drag ends it like a release.
    panel.Clear();
    Press(X(slider.ThumbRect().left + 2), Y());
    ASSERT_TRUE(slider.Dragging());
    DragTo(X(150), kSliderRect.bottom + 30);
    EXPECT_FALSE(slider.Dragging());
    EXPECT_EQ(Reports().size(), 1u);

    // Disabled: no thumb and no reaction.
    slider.enabled = 0;
    Redraw();
    const int before = slider.Value();
    Click(X(200), Y());
    EXPECT_EQ(slider.Value(), before);
    EXPECT_TRUE(IsRectEmpty(slider.ThumbRect()));
}

TEST_F(SliderTest, TextReadsSaturateAndValuesRoundHalfAwayFromZero)
{
    slider.SetRange(-10, 10, 0, 1, u"");
    struct Case {
        const char16_t* text;
        int value;
    } cases[] = {
        {u"7", 7}, {u"  -3xyz", -3}, {u"99999999999999999999", 10}, {u"-99999999999", -10}, {u"abc", 0}, {u"+4", 4},
    };
    for (const Case& c : cases) {
        panel.Clear();
        slider.SetText(c.text);
        EXPECT_EQ(slider.Value(), c.value);
        PumpMessagesUntilIdle();
        EXPECT_EQ(Reports().size(), 1u);
        char16_t text[16];
        slider.GetText(text, 16, 0);
        EXPECT_EQ(std::u16string(text), FormatText(u"%d", {c.value}));
    }
    EXPECT_EQ(ReadDecimalInt32(u"2147483648"), 2147483647);
    EXPECT_EQ(ReadDecimalInt32(u"-2147483649"), -2147483647 - 1);

    slider.SetRange(-100, 100, 0, 10, u"");
    struct Rounding {
        double x;
        int value;
    } rounding[] = {{2.54, 25}, {-0.25, -3}, {0.25, 3}, {1e30, 100}, {-1e30, -100}};
    for (const Rounding& r : rounding) {
        slider.SetValue(r.x, false);
        EXPECT_EQ(slider.Value(), r.value) << r.x;
    }
}

TEST_F(SliderTest, NarrowSliderHasNoTravelAndNeverDividesByZero)
{
    CSliderSprite narrow;
    const RECT rect{20, 80, 90, 100};  // 70 wide: the track is 20..5, no room for the thumb
    ASSERT_TRUE(narrow.Create(&panel, nullptr, 10, &rect, 0));
    panel.AddChild(&narrow);
    narrow.SetRange(0, 1000, 500, 1, u"");
    FrameAndPaint(*window, 50);
    EXPECT_EQ(narrow.ThumbRect().left, 20);
    EXPECT_EQ(narrow.StepSize(), 1);
    Click(rect.left + 4, rect.top + 10);  // on the "-" button only
    EXPECT_EQ(narrow.Value(), 499);
    narrow.OnLButtonDown({26, 10}, MK_LBUTTON);  // between the buttons, where the track would be
    EXPECT_EQ(narrow.Value(), 499);
    panel.RemoveChild(&narrow);
}

// The value label opens the prompt. A value the slider holds is taken as typed, on any desktop
// with either separator; one it cannot hold (between its steps, beyond its range) is taken to the
// nearest it can and said so; text that is no number is told while the prompt stays open with it
// (then cancelled here), changing nothing; a cancelled prompt sends nothing.
void CheckTypedValues(SliderTest* test, CSliderSprite& slider, RecordingParent& panel, CRenderWindow* window)
{
    const int labelX = kSliderRect.left + 300 - 20;
    enum Told { kNothing, kNotANumber, kTaken };
    struct Case {
        int divisor;
        const char* typed;  // null: cancel
        int value;          // expected afterwards
        bool reported;
        Told told;
        const char16_t* takenAs;
    } cases[] = {
        {10, "2.5", 25, true, kNothing, nullptr},
        {10, "1,5", 15, true, kNothing, nullptr},
        {10, "2.54", 25, true, kTaken, u"2.5"},
        {10, "1,234.5", 25, false, kNotANumber, nullptr},
        {100, "1/3", 33, true, kTaken, u"0.33"},
        {100, "5/0", 33, false, kNotANumber, nullptr},
        {100, "1e30", 33, false, kNotANumber, nullptr},
        {100, " inf", 33, false, kNotANumber, nullptr},
        {100, "-nan", 33, false, kNotANumber, nullptr},
        {1, "1.5", 2, true, kTaken, u"2"},    // the straightening angle: whole degrees
        {1, "150", 100, true, kTaken, u"100"},  // above the range
        {1, nullptr, 100, false, kNothing, nullptr},
    };
    int previous = 0;
    for (const Case& c : cases) {
        const char* name = c.typed ? c.typed : "cancel";
        const int start = c.divisor == 10 && c.told != kNotANumber ? 0 : previous;
        slider.SetRange(0, 100, start, c.divisor, u"");
        panel.Clear();
        DialogResponder responder(test, window);
        if (c.typed)
            responder.Answer(c.typed);
        else
            responder.Cancel();
        test->Click(labelX, kSliderRect.top + 10);
        ASSERT_TRUE(test_support::WaitUntil([&] { return ModalDialogDepth.load() == 0 && !responder.prompts.empty(); },
                                            test_support::kDefaultWaitMs, [] { PumpMessagesUntilIdle(); }))
            << name;
        PumpMessagesUntilIdle();
        EXPECT_EQ(responder.prompts.front(), FormatText(u"%g", {static_cast<double>(start) / c.divisor}));
        EXPECT_EQ(slider.Value(), c.value) << name;
        previous = slider.Value();
        EXPECT_EQ(panel.Of(SM_SLIDER_CHANGED).size(), c.reported ? 1u : 0u) << name;
        ASSERT_EQ(responder.messages.size(), c.told == kNothing ? 0u : 1u) << name;
        if (c.told == kNotANumber) {
            EXPECT_EQ(responder.messages.front(), Resources.Text(u"sliderInputFormat")) << name;
            // The prompt came back with what was typed, and was then cancelled.
            ASSERT_EQ(responder.prompts.size(), 2u) << name;
            EXPECT_EQ(responder.prompts[1], std::u16string(c.typed, c.typed + std::strlen(c.typed))) << name;
        } else if (c.told == kTaken) {
            const std::u16string typed(c.typed, c.typed + std::strlen(c.typed));
            EXPECT_EQ(responder.messages.front(), FormatText(Resources.Text(u"sliderInputTaken"),
                                                             {typed, c.takenAs, 0.0, 100.0 / c.divisor, 1.0 / c.divisor}))
                << name;
            EXPECT_EQ(responder.prompts.size(), 1u) << name;
        }
    }
}

TEST_F(SliderTest, TypedValuesThroughThePrompt)
{
    CheckTypedValues(this, slider, panel, window.get());
}

TEST_F(SliderTest, TypedValuesThroughThePromptUnderAGermanLocale)
{
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (scripts/install-deps.sh generates it)";
    CheckTypedValues(this, slider, panel, window.get());
    std::setlocale(LC_ALL, previous.c_str());
}

// Typed numbers: the same results whatever the locale's decimal point is. Either "." or "," is the
// point ("1,5" is 1.5 on an English desktop too, never 15 or 1); a part with two separators is
// refused, since "1,234.5" cannot be told a grouped thousand from a slip.
void CheckNumberRules()
{
    struct Case {
        const char16_t* text;
        bool ok;
        double value;
    } cases[] = {
        {u"2.54", true, 2.54}, {u"1/3", true, 1.0 / 3}, {u"3/2", true, 1.5}, {u"7", true, 7},
        {u"-1.5/-0.5", true, 3}, {u"1/2/3", true, 0.5}, {u" 2", true, 2}, {u"", true, 0},
        {u"1e30", true, 1e30}, {u"/4", true, 0},
        {u"5/0", false, 0}, {u"1/1e-9", false, 0}, {u"abc", false, 0}, {u":1", false, 0},
        {u" inf", false, 0}, {u"-nan", false, 0}, {u"1e999", false, 0}, {u"1/inf", false, 0},
        {u"1,5", true, 1.5}, {u"-0,25/2", true, -0.125}, {u"3/1,5", true, 2}, {u"7,", true, 7},
        {u"5,6", true, 5.6}, {u"1,234", true, 1.234},
        {u"1,234.5", false, 0}, {u"1.234,5", false, 0}, {u"1.2.3", false, 0}, {u"1,2,3", false, 0},
        {u"3/1,2.5", false, 0},
    };
    for (const Case& c : cases) {
        double value = -12345;
        const bool ok = ParseRational(c.text, &value);
        const std::string name(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        EXPECT_EQ(ok, c.ok) << '"' << name << '"';
        if (ok && c.ok)
            EXPECT_DOUBLE_EQ(value, c.value) << name;
        if (!ok)
            EXPECT_EQ(value, -12345) << "untouched on failure: " << name;
    }
    EXPECT_EQ(FormatText(u"%g", {2.5}), u"2.5");
    EXPECT_EQ(FormatText(u"%.2f%s", {0.25, u"x"}), u"0.25x");
}

TEST(NumberInput, RationalsParseInTheCLocale)
{
    EXPECT_EQ(DesktopDecimalComma(), 0);
    CheckNumberRules();
}

TEST(NumberInput, RationalsParseTheSameUnderAnEnglishLocale)
{
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "en_US.UTF-8"))
        GTEST_SKIP() << "locale en_US.UTF-8 is not installed (scripts/install-deps.sh generates it)";
    EXPECT_EQ(DesktopDecimalComma(), 0);
    CheckNumberRules();
    std::setlocale(LC_ALL, previous.c_str());
}

TEST(NumberInput, RationalsParseAndRealsPrintWithAPointUnderAGermanLocale)
{
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (scripts/install-deps.sh generates it)";
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%g", 2.5);
    EXPECT_STREQ(buffer, "2,5") << "the locale is in force for the C library";
    EXPECT_EQ(DesktopDecimalComma(), u',');
    CheckNumberRules();
    std::setlocale(LC_ALL, previous.c_str());
}

TEST(NumberInput, WholeNumberTextHoldsDigitsAndNothingElse)
{
    for (const char16_t* whole : {u"320", u" 320 ", u"-5", u"+7", u"0"})
        EXPECT_TRUE(IsWholeNumberText(whole)) << std::string(whole, whole + std::char_traits<char16_t>::length(whole));
    for (const char16_t* other : {u"320,5", u"320.5", u"1,234", u"12 KB", u"", u" ", u"-", u"3 2"})
        EXPECT_FALSE(IsWholeNumberText(other)) << std::string(other, other + std::char_traits<char16_t>::length(other));
}

}  // namespace
}  // namespace slider_test
