// The tip balloon as the window's tip: lines and backslashes as written, the same text rendered
// once, the cut at 1024, an empty text that shows nothing, and what the balloon paints (opaque or
// not, or a picture).
#include "ui/tip_sprite.h"

#include <string>

#include "widget_test_window.h"

namespace tip_test {
namespace {

using TipTest = WidgetTest;

TEST_F(TipTest, LineBreaksMakeLinesAndTheSameTextRendersOnce)
{
    CSTip& tip = window->tip;
    struct Case {
        std::u16string text;
        std::u16string stored;
        int lines;
    };
    const Case cases[] = {
        {u"First\nSecond", u"First\nSecond", 2},
        // Backslashes are shown as written: a tip may name a path.
        {u"C:\\new\\table", u"C:\\new\\table", 1},
        {u"ends\\", u"ends\\", 1},
        {u"one\r\n\ntwo", u"one\r\n\ntwo", 2},  // a run of breaks is one break
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(tip.SetText(c.text));
        EXPECT_EQ(std::u16string(tip.TipText()), c.stored);
        ASSERT_NE(tip.TextImage()->data, nullptr);
        EXPECT_EQ(tip.TextImage()->height, 14 * c.lines) << std::string(c.text.begin(), c.text.end());
    }
    EXPECT_EQ(tip.TextImage()->width, 3 * BoxTextRenderer::kCharWidth);

    const int draws = text.draws;
    ASSERT_TRUE(tip.SetText(u"one\r\n\ntwo"));
    EXPECT_EQ(text.draws, draws);
    ASSERT_TRUE(tip.SetText(u"three"));
    EXPECT_EQ(text.draws, draws + 1);

    const std::u16string longText(1100, u'x');
    ASSERT_TRUE(tip.SetText(longText));
    const std::u16string stored = tip.TipText();
    EXPECT_EQ(stored, std::u16string(1021, u'x') + u"..");
    EXPECT_EQ(tip.TextImage()->height, 14);  // 1023 characters still fit one line

    // An empty text makes no image: the router shows nothing and the tip draws nothing.
    EXPECT_FALSE(tip.SetText(u""));
    EXPECT_EQ(tip.TextImage()->data, nullptr);
    EXPECT_FALSE(window->router.ShowTip(10, 10, u"", false, false));
    EXPECT_FALSE(window->router.TipShown());
}

TEST_F(TipTest, TheBalloonPaintsItsTextOpaqueOrTranslucentAndPictures)
{
    CSTip& tip = window->tip;
    ASSERT_TRUE(window->router.ShowTip(20, 30, u"Crop", true, false));
    RECT r = tip.rect.Load();
    EXPECT_EQ(r.right - r.left, 4 * BoxTextRenderer::kCharWidth + 8);
    EXPECT_EQ(r.bottom - r.top, 14 + 8);
    Frame();
    ASSERT_NE(tip.backBuffer.data, nullptr);
    EXPECT_EQ(PixelAt(&tip.backBuffer, 3, 3).a, 255);  // opaque inside
    const Bgra letter = PixelAt(&tip.backBuffer, 4, 5);  // text starts at ((36 - 28) / 2, (22 - 14) / 2)
    EXPECT_GT(letter.r, 150);
    const Bgra gap = PixelAt(&tip.backBuffer, 4 + 6, 5);  // the renderer's gap between characters
    EXPECT_LT(gap.r, 60);
    const Bgra shown = Presented(*window, 20 + 4, 30 + 5);
    EXPECT_GT(shown.r, 150);

    ASSERT_TRUE(window->router.ShowTip(20, 30, u"Crop", false, false));
    Frame();
    EXPECT_EQ(PixelAt(&tip.backBuffer, 3, 3).a, 235);  // the balloon's own alpha

    ScopedPixelBuffer picture;
    ASSERT_TRUE(AllocBgra8Buffer(picture.get(), 10, 6));
    for (int i = 0; i < picture->pixelCount; ++i) {
        const uint8_t red[4] = {0, 0, 255, 255};
        std::memcpy(picture->data + 4 * i, red, 4);
    }
    ASSERT_TRUE(window->router.ShowImageTip(100, 100, picture.get()));
    EXPECT_EQ(tip.TextImage()->data, nullptr);
    EXPECT_EQ(tip.TipContentWidth(), 10);
    Frame();
    EXPECT_EQ(PixelAt(&tip.backBuffer, 5, 3), (Bgra{0, 0, 255, 255}));
    EXPECT_EQ(Presented(*window, 105, 103), (Bgra{0, 0, 255, 255}));
    window->router.HideTip();
}

}  // namespace
}  // namespace tip_test
