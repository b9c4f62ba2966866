// The colour picker driven by real clicks and keys inside its modal loop (wheel, rim, lightness bar,
// palette, the system dialog's button through an answer the test passes in, every way out), the wheel's hue and
// saturation formula, and the range selector's handles, band, marker and disabled state. With
// DV_SCREENSHOT_DIR set (the run under a virtual X server) the drawn picker and selector are saved.
#include <cmath>
#include <cstdlib>
#include <set>
#include <filesystem>

#include "core/colour.h"
#include "formats/pixel_file.h"
#include "ui/colour_picker.h"
#include "ui/range_selector.h"
#include "dialog_test_support.h"

namespace colour_picker_test {
namespace {

bool SameColour(const Bgra16Pixel& a, const Bgra16Pixel& b)
{
    return a.b == b.b && a.g == b.g && a.r == b.r && a.a == b.a;
}

std::string Show(const Bgra16Pixel& p)
{
    return "(b" + std::to_string(p.b) + " g" + std::to_string(p.g) + " r" + std::to_string(p.r) + " a" +
           std::to_string(p.a) + ")";
}

Bgra16Pixel FromHsl(uint16_t l, uint16_t s, uint16_t h, uint16_t a)
{
    Bgra16Pixel p{l, s, h, a};
    HslToRgb16(&p.b, 1);
    return p;
}

class ColourPickerTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        BuildGammaTables();
    }
    CColorPickerDlg* Picker()
    {
        return window->popupStack.empty() ? nullptr : dynamic_cast<CColorPickerDlg*>(window->popupStack.back());
    }
    // A click at a point of the open picker, in its own coordinates.
    void ClickInPicker(int x, int y)
    {
        CColorPickerDlg* picker = Picker();
        ASSERT_NE(picker, nullptr);
        POINT p;
        picker->PointToWindow(&p, {x, y});
        Click(p.x, p.y);
    }
    // Paints a few frames and returns the presented one (saved when screenshots are asked for).
    void Capture(const char* name, ScopedPixelBuffer& frame)
    {
        for (int i = 0; i < 3; ++i)
            FrameAndPaint(*window, clock.now += 50);
        ASSERT_TRUE(WaitPumping([&] { return window->host().presenter().CopyFrame(frame); }));
        if (const char* folder = std::getenv("DV_SCREENSHOT_DIR")) {
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            EXPECT_TRUE(SaveBgra8Image(frame, std::filesystem::path(folder) / name, false));
        }
    }
};

}  // namespace

TEST(ColourWheelFormula, HueNeverNegativeAndSaturationClampedAtTheRim)
{
    struct Case {
        int dx, dy;
        uint16_t hue, saturation;
    } cases[] = {
        {0, 0, 49153, 0},          // the centre: dx 0 and dy not above 0 count as straight down
        {50, 0, 0, 32767},         // right: red, half way out
        {0, 100, 16383, 65535},    // straight up, on the rim
        {-100, 0, 32767, 65535},   // left: the opposite hue
        {0, -100, 49153, 65535},   // straight down
        {100, -100, 57345, 65535}, // below right: a negative angle wraps, it never goes negative
        {300, 0, 0, 65535},        // far past the rim: still full saturation, not an overflow
    };
    for (const Case& c : cases) {
        uint16_t hue = 1, saturation = 1;
        ColourWheelHueSaturation(c.dx, c.dy, 100.0, &hue, &saturation);
        EXPECT_EQ(hue, c.hue) << c.dx << "," << c.dy;
        EXPECT_EQ(saturation, c.saturation) << c.dx << "," << c.dy;
    }
}

TEST_F(ColourPickerTest, EveryWayOutButOkGivesTheInColourWithAlphaZero)
{
    const Bgra16Pixel in{0x1234, 0x5678, 0x9ABC, 0xFFFF};
    for (int way = 0; way < 3; ++way) {
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            ClickInPicker(Picker()->wheelX, Picker()->wheelY);  // a change that must not come back
            if (way == 0)
                Key(Qt::Key_Escape);
            else if (way == 1)
                ClickSprite(Picker()->GetControl(2));
            else
                ClickSprite(&Picker()->closeButton);
        });
        const Bgra16Pixel out = ShowColorPicker(in);
        EXPECT_TRUE(SameColour(out, {0x1234, 0x5678, 0x9ABC, 0})) << way << " " << Show(out);
        EXPECT_TRUE(responder.Done()) << way;
    }
    EXPECT_EQ(ModalDialogDepth.load(), 0);
}

TEST_F(ColourPickerTest, OkReturnsThePresetClickedInThePalette)
{
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        CColorPickerDlg* picker = Picker();
        ASSERT_NE(picker, nullptr);
        ASSERT_EQ(picker->palette.ItemCount(), 16);
        // Preset 11 sits in the second row, fourth column.
        POINT p;
        picker->palette.PointToWindow(&p, {16 * 3 + 8, 16 + 8});
        Click(p.x, p.y);
        PumpMessagesUntilIdle();
        ClickSprite(picker->GetControl(1));
    });
    const Bgra16Pixel out = ShowColorPicker({0, 0, 0, 0xFFFF});
    EXPECT_TRUE(SameColour(out, {0x7FFF, 0xFFFF, 0x7FFF, 0xFFFF})) << Show(out);
}

// Presses on the wheel and around the bar, each followed by OK; the result is the colour the press
// made, with alpha 0xFFFF, whatever the colour was before.
TEST_F(ColourPickerTest, WheelAndBarPressesSetTheColour)
{
    struct Case {
        const char* what;
        int kind;  // 0 wheel offset (dx, dy) from the centre; 1 bar, dy from its top (or bottom if 2)
        int dx, dy;
        Bgra16Pixel expected;  // alpha 0xFFFF
        bool changes;
    };
    const Bgra16Pixel start{0x0800, 0x1000, 0x0400, 0xFFFF};  // dark: lightness far from the middle
    Bgra16Pixel startHsl = start;
    RgbToHsl16(&startHsl.b, 1);
    const Case cases[] = {
        {"wheel centre: mid grey", 0, 0, 0, FromHsl(0x8000, 0, 49153, 0xFFFF), true},
        {"3 px past the rim: full red", 0, 3, 0, FromHsl(0x8000, 0xFFFF, 0, 0xFFFF), true},
        {"6 px past the rim: nothing", 0, 6, 0, start, false},
        {"3 px above the bar: black", 1, 0, -3, FromHsl(0, startHsl.g, startHsl.r, 0xFFFF), true},
        {"3 px below the bar: white", 2, 0, 3, FromHsl(0xFFFF, startHsl.g, startHsl.r, 0xFFFF), true},
    };
    for (const Case& c : cases) {
        Bgra16Pixel hslSeen{};
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            CColorPickerDlg* picker = Picker();
            ASSERT_NE(picker, nullptr);
            if (c.kind == 0)
                ClickInPicker(picker->wheelX + (c.dx ? picker->wheelRadius + c.dx : 0), picker->wheelY - c.dy);
            else {
                const RECT bar = picker->barRect;
                ClickInPicker((bar.left + bar.right) / 2, (c.kind == 1 ? bar.top : bar.bottom) + c.dy);
            }
            hslSeen = picker->CurrentHsl();
            ClickSprite(picker->GetControl(1));
        });
        const Bgra16Pixel out = ShowColorPicker(start);
        EXPECT_TRUE(SameColour(out, c.expected)) << c.what << ": " << Show(out) << " expected " << Show(c.expected);
        if (c.kind == 0 && c.changes) {
            EXPECT_EQ(hslSeen.b, 0x8000) << c.what;  // a wheel press always gives mid lightness
        }
        if (!c.changes) {
            EXPECT_TRUE(SameColour(hslSeen, startHsl)) << c.what;
        }
    }
}

// The system dialog's button: it is offered the colour as the swatch shows it, and its answer comes
// back through the 8-bit decoding table; a cancel or a session without the dialog changes nothing.
TEST_F(ColourPickerTest, SystemDialogButtonTakesItsAnswerAndIgnoresACancel)
{
    const Bgra16Pixel in{0x2000, 0x4000, 0xFFFF, 0xFFFF};
    uint8_t shown[4];
    ConvertBgra16RunToBgra8(&in, shown, 1);
    for (ColourAnswer answer : {ColourAnswer::kChosen, ColourAnswer::kCancelled, ColourAnswer::kUnavailable}) {
        uint16_t offered[3] = {1, 1, 1};
        int calls = 0;
        const SystemColourDialog systemDialog = [&](uint16_t rgb[3]) {
            ++calls;
            std::copy_n(rgb, 3, offered);
            rgb[0] = 10 * 257;
            rgb[1] = 128 * 257;
            rgb[2] = 250 * 257;
            return answer;
        };
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            ClickSprite(Picker()->GetControl(kColourPickerSystemButtonId));
            PumpMessagesUntilIdle();
            ClickSprite(Picker()->GetControl(1));
        });
        const Bgra16Pixel out = ShowColorPicker(in, systemDialog);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(offered[0], shown[2] * 257);
        EXPECT_EQ(offered[1], shown[1] * 257);
        EXPECT_EQ(offered[2], shown[0] * 257);
        const Bgra16Pixel expected =
            answer == ColourAnswer::kChosen ? Bgra16Pixel{SrgbDecode(250), SrgbDecode(128), SrgbDecode(10), 0xFFFF} : in;
        EXPECT_TRUE(SameColour(out, expected)) << static_cast<int>(answer) << " " << Show(out);
    }
}

TEST_F(ColourPickerTest, DrawsTheSwatchAndPutsTheWheelMarkerAtTheColour)
{
    Bgra16Pixel hsl{};
    RECT swatch{}, dialogRect{};
    POINT marker{}, expectedMarker{}, centre{};
    Bgra inRedPreset{};
    RECT paletteRect{};
    int separator = 0;
    int barMarker = 0, expectedBarMarker = 0;
    ScopedPixelBuffer frame;
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        CColorPickerDlg* picker = Picker();
        ASSERT_NE(picker, nullptr);
        // Pure red sits on the rim straight right of the centre, at mid lightness.
        ClickInPicker(picker->wheelX + picker->wheelRadius + 2, picker->wheelY);
        hsl = picker->CurrentHsl();
        Capture("colour_picker.png", frame);
        // The preset palette lies between the wheel and the separator, showing its swatches.
        POINT red;
        picker->palette.PointToWindow(&red, {16 * 2 + 6, 6});
        inRedPreset = PixelAt(frame, red.x, red.y);
        paletteRect = picker->palette.rect.Load();
        separator = picker->separatorTop;
        swatch = picker->swatchRect;
        dialogRect = picker->rect.Load();
        marker = picker->wheelMarker;
        centre = {picker->wheelX, picker->wheelY};
        expectedMarker = {picker->wheelX + picker->wheelRadius - 1, picker->wheelY};
        barMarker = picker->barMarkerY;
        const RECT bar = picker->barRect;
        expectedBarMarker = bar.top + 1 + (bar.bottom - bar.top - 2) / 2;
        Key(Qt::Key_Escape);
    });
    ShowColorPicker({0, 0, 0, 0xFFFF});
    ASSERT_NE(frame->data, nullptr);
    EXPECT_EQ(hsl.g, 0xFFFF);
    EXPECT_EQ(marker.x, expectedMarker.x);
    EXPECT_NEAR(marker.y, expectedMarker.y, 1);
    EXPECT_NEAR(barMarker, expectedBarMarker, 1);
    const Bgra inSwatch = PixelAt(frame, dialogRect.left + (swatch.left + swatch.right) / 2,
                                  dialogRect.top + (swatch.top + swatch.bottom) / 2);
    EXPECT_EQ(inSwatch, (Bgra{0, 0, 255, 255}));
    EXPECT_EQ(paletteRect.bottom, separator - 8);
    // The panel blends its icons at a little under full strength.
    EXPECT_GT(inRedPreset.r, 200);
    EXPECT_EQ(inRedPreset.g, 0);
    EXPECT_EQ(inRedPreset.b, 0);
    // The wheel shows many hues: count distinct colours along a circle half way out.
    std::set<uint32_t> colours;
    for (int i = 0; i < 64; ++i) {
        const double angle = i * 6.2831853 / 64;
        const int x = dialogRect.left + centre.x + static_cast<int>(40 * std::cos(angle));
        const int y = dialogRect.top + centre.y - static_cast<int>(40 * std::sin(angle));
        const Bgra p = PixelAt(frame, x, y);
        colours.insert(p.b | (p.g << 8) | (p.r << 16));
    }
    EXPECT_GT(colours.size(), 30u);
}

namespace {

// A selector of 272 x 40 pixels: the bar runs from x 8 to 264 (256 pixels) and y 8 to 32.
class RangeSelectorTest : public DialogTest {
protected:
    static constexpr RECT kRect{20, 40, 292, 80};
    void SetUp() override
    {
        DialogTest::SetUp();
        BuildGammaTables();
        parent.flags = kSpriteTakesInput | 1;
        AddTopLevel(*window, parent, {0, 0, kWidth, kHeight}, 5);
        AddChild(parent, selector, kRect);
        selector.id = 77;
        Redraw();
    }
    void Redraw()
    {
        selector.dirty = 1;
        FrameAndPaint(*window, clock.now += 50);
    }
    void Send(QEvent::Type type, int x, int y, Qt::MouseButtons held)
    {
        QMouseEvent event(type, QPointF(kRect.left + x, kRect.top + y), QPointF(kRect.left + x, kRect.top + y),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &event);
        PumpMessagesUntilIdle();
    }
    // Hover, press, a few moves and a release, in the selector's coordinates.
    void Drag(int fromX, int y, int toX)
    {
        Send(QEvent::MouseMove, fromX, y, Qt::NoButton);
        Send(QEvent::MouseButtonPress, fromX, y, Qt::LeftButton);
        for (int step = 1; step <= 4; ++step)
            Send(QEvent::MouseMove, fromX + (toX - fromX) * step / 4, y, Qt::LeftButton);
        Send(QEvent::MouseButtonRelease, toX, y, Qt::NoButton);
        Redraw();
    }
    static int HandleX(int value) { return 8 + 256 * value / 0xFFFF; }
    std::vector<SpriteMessage> Reports()
    {
        std::vector<SpriteMessage> out;
        for (const SpriteMessage& m : parent.Received())
            if (m.message == SM_RANGE_CHANGED)
                out.push_back(m);
        return out;
    }

    void TearDown() override
    {
        // The sprites go before the window they are drawn in.
        owned.reset();
        DialogTest::TearDown();
    }

    struct Sprites {
        ColourSprite parent{{30, 30, 30, 255}, false};
        CRangeSelector selector;
    };
    std::unique_ptr<Sprites> owned = std::make_unique<Sprites>();
    ColourSprite& parent = owned->parent;
    CRangeSelector& selector = owned->selector;
};

}  // namespace

TEST_F(RangeSelectorTest, HandlesStopAtTheirNeighboursAndTheBarEnds)
{
    EXPECT_EQ(selector.values[0].load(), 35000);
    EXPECT_EQ(selector.values[3].load(), 46000);
    Drag(HandleX(39000), 30, 250);  // inner left far past inner right
    EXPECT_EQ(selector.values[1].load(), 43000);
    EXPECT_EQ(selector.values[2].load(), 43000);
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].wparam, 77);
    EXPECT_EQ(reports[0].lparam, 0);
    EXPECT_EQ(reports[0].sender, &selector);

    Drag(HandleX(35000), 30, -40);  // outer left beyond the bar's left end
    EXPECT_EQ(selector.values[0].load(), 0);
    Drag(HandleX(46000), 30, 400);
    EXPECT_EQ(selector.values[3].load(), 0xFFFF);
    EXPECT_EQ(Reports().size(), 3u);
}

TEST_F(RangeSelectorTest, BandDragStopsWithTheOuterRightHandleAtTheBarEnd)
{
    const int before[4] = {selector.values[0], selector.values[1], selector.values[2], selector.values[3]};
    Drag(HandleX(41000), 12, 600);
    EXPECT_EQ(selector.values[3].load(), 0xFFFF);
    const int pixelValue = 0xFFFF / 256 + 1;
    for (int i = 1; i < 4; ++i)
        EXPECT_NEAR(selector.values[i] - selector.values[i - 1], before[i] - before[i - 1], 2 * pixelValue) << i;
    // And back to the left end: the outer left handle's centre stops at the bar's left end.
    Drag(HandleX(selector.values[1] + 100), 12, -600);
    EXPECT_EQ(selector.values[0].load(), 0);
    EXPECT_EQ(Reports().size(), 2u);
}

TEST_F(RangeSelectorTest, MarkerSetsTheOffsetAndOppositeHueStartsTheBar)
{
    Drag(8, 5, 8 + 128);  // the marker sits at the left end with offset 0
    EXPECT_EQ(selector.offset.load(), 0x8000);
    const uint32_t first = selector.ColorAt(0);
    EXPECT_EQ(first & 0xFFFFFF, 0x00FFFFu) << std::hex << first;  // B and G full, R none: cyan
    std::lock_guard<std::recursive_mutex> guard(selector.lock);
    const Bgra leftEnd = PixelAt(&selector.backBuffer, 8, 20);
    EXPECT_EQ(leftEnd, (Bgra{255, 255, 0, 255}));
    // A value below the offset wraps round the circle instead of going negative.
    selector.offset = 0xFFFF;
    const uint32_t wrapped = selector.ColorAt(0);
    selector.offset = 0;
    EXPECT_EQ(wrapped, selector.ColorAt(1));
}

TEST_F(RangeSelectorTest, DisabledSelectorIgnoresTheMouseAndDrawsFaded)
{
    selector.enabled = 0;
    Redraw();
    Drag(HandleX(39000), 30, 250);
    Drag(HandleX(41000), 12, 600);
    EXPECT_EQ(selector.values[1].load(), 39000);
    EXPECT_EQ(selector.values[3].load(), 46000);
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(selector.opacity.load(), 128);
    std::lock_guard<std::recursive_mutex> guard(selector.lock);
    EXPECT_EQ(PixelAt(&selector.backBuffer, 100, 12).a, 20000 >> 8);
}

TEST_F(RangeSelectorTest, DrawnBarShowsTheHuesForAScreenshot)
{
    ScopedPixelBuffer frame;
    Redraw();
    ASSERT_TRUE(WaitPumping([&] { return window->host().presenter().CopyFrame(frame); }));
    if (const char* folder = std::getenv("DV_SCREENSHOT_DIR")) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        EXPECT_TRUE(SaveBgra8Image(frame, std::filesystem::path(folder) / "range_selector.png", false));
    }
    std::set<uint32_t> colours;
    for (int x = 8; x < 264; x += 4) {
        const Bgra p = PixelAt(frame, kRect.left + x, kRect.top + 12);
        colours.insert(p.b | (p.g << 8) | (p.r << 16));
    }
    EXPECT_GT(colours.size(), 40u);
    // Red at the left end (hue 0), with the outline around the bar.
    EXPECT_EQ(PixelAt(frame, kRect.left + 8, kRect.top + 12), (Bgra{0, 0, 255, 255}));
    EXPECT_EQ(PixelAt(frame, kRect.left + 100, kRect.top + 7), (Bgra{230, 230, 230, 255}));
}
}  // namespace colour_picker_test
