// Tile panels under real Qt mouse events: the hover fade and its one tip, press/click/double-click
// messages, disabled and checked items, the gradient, and where icon and name go in each layout.
#include "ui/panel.h"

#include <cstring>
#include <vector>

#include "ui/blend_tables.h"
#include "ui/skin_constants.h"
#include "ui/skin_drawing.h"
#include "widget_test_window.h"

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace panel_test {
namespace {

constexpr RECT kPanelRect{20, 20, 300, 180};  // 280 x 160 in the background

class PanelTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        AddChild(background, panel, kPanelRect);
        Frame();
    }
    std::vector<SpriteMessage> Messages(int code)
    {
        std::vector<SpriteMessage> found;
        for (const SpriteMessage& m : background.Received())
            if (m.message == code && m.sender == &panel)
                found.push_back(m);
        return found;
    }
    // A point of the panel in window coordinates.
    void MoveTo(int x, int y) { Move(kPanelRect.left + x, kPanelRect.top + y); }
    void PressAt(int x, int y) { Press(kPanelRect.left + x, kPanelRect.top + y); }
    void ReleaseAt(int x, int y) { Release(kPanelRect.left + x, kPanelRect.top + y); }
    Bgra Own(int x, int y) { return PixelAt(&panel.backBuffer, x, y); }
    static uint8_t GradientAt(int y) { return static_cast<uint8_t>(std::max(0, 200 * y / 160 - 140)); }
    static Bgra Grey(int g) { return {uint8_t(g), uint8_t(g), uint8_t(g), 255}; }

    static void SolidImage(ScopedPixelBuffer& image, int w, int h, Bgra colour)
    {
        ASSERT_TRUE(AllocBgra8Buffer(image, w, h));
        for (int i = 0; i < w * h; ++i)
            std::memcpy(image->data + 4 * i, &colour, 4);
    }

    CPanelSprite panel;
};

TEST_F(PanelTest, HoverFadesInOverFourFramesShowsTheTipOnceAndFadesOut)
{
    const RECT a{0, 0, 100, 60}, b{110, 0, 210, 60};
    ASSERT_TRUE(panel.AddItem(1, &a, 1, u"A", u"first tip", nullptr));
    ASSERT_TRUE(panel.AddItem(2, &b, 1, u"B", nullptr, nullptr));
    Frame();
    EXPECT_EQ(Own(2, 2), Grey(GradientAt(2)));
    MoveTo(50, 30);
    EXPECT_EQ(panel.HoverIndex(), 0);
    const int rising[] = {32, 64, 96, 128};
    for (int level : rising) {
        EXPECT_FALSE(window->router.TipShown()) << level;
        Frame();
        EXPECT_EQ(Own(2, 2), Grey(level * 220 / 255));
    }
    ASSERT_TRUE(window->router.TipShown());
    EXPECT_EQ(std::u16string(window->tip.TipText()), u"first tip");
    // Full level is reached once: the tip is not asked for again while the pointer stays.
    window->router.HideTip();
    Frames(3);
    EXPECT_FALSE(window->router.TipShown());

    MoveTo(150, 30);
    EXPECT_EQ(panel.HoverIndex(), 1);
    for (int level : {96, 64, 32, 0}) {
        Frame();
        EXPECT_EQ(Own(2, 2), Grey(level ? level * 220 / 255 : GradientAt(2)));
    }
    EXPECT_EQ(Own(112, 2), Grey(128 * 220 / 255));
    EXPECT_FALSE(window->router.TipShown());  // B has no tip

    // Over the panel but over no item; from an item (which holds the capture) straight outside.
    MoveTo(250, 100);
    EXPECT_EQ(panel.HoverIndex(), kPanelHoverNoItem);
    MoveTo(50, 30);
    Move(5, 5);
    EXPECT_EQ(panel.HoverIndex(), kPanelHoverOutside);
}

TEST_F(PanelTest, PressClickAndDoubleClickMessages)
{
    const RECT a{0, 0, 100, 60}, b{110, 0, 210, 60}, c{0, 70, 100, 130};
    ASSERT_TRUE(panel.AddItem(1, &a, 1, u"A", nullptr, nullptr));
    ASSERT_TRUE(panel.AddItem(2, &b, 2, u"B", nullptr, nullptr));
    ASSERT_TRUE(panel.AddItem(3, &c, 1, u"C", nullptr, nullptr));
    panel.EnableItem(3, false);

    // Press and release on one item: 97, then 96 with the offset inside the item.
    MoveTo(30, 20);
    PressAt(30, 20);
    EXPECT_EQ(panel.PressedIndex(), 0);
    ReleaseAt(33, 25);
    ASSERT_EQ(Messages(SM_PANEL_PRESS).size(), 1u);
    EXPECT_EQ(Messages(SM_PANEL_PRESS)[0].wparam, 1);
    ASSERT_EQ(Messages(SM_PANEL_CLICK).size(), 1u);
    EXPECT_EQ(Messages(SM_PANEL_CLICK)[0].wparam, 1);
    EXPECT_EQ(Messages(SM_PANEL_CLICK)[0].lparam, 33 + 25 * 65536);
    EXPECT_EQ(panel.PressedIndex(), -1);

    // Pressed on A, released on B: only the press.
    MoveTo(30, 20);
    PressAt(30, 20);
    MoveTo(150, 20);
    ReleaseAt(150, 20);
    EXPECT_EQ(Messages(SM_PANEL_PRESS).size(), 2u);
    EXPECT_EQ(Messages(SM_PANEL_CLICK).size(), 1u);

    // A disabled item reports the press but never a click.
    MoveTo(30, 100);
    PressAt(30, 100);
    ReleaseAt(30, 100);
    ASSERT_EQ(Messages(SM_PANEL_PRESS).size(), 3u);
    EXPECT_EQ(Messages(SM_PANEL_PRESS)[2].wparam, 3);
    EXPECT_EQ(Messages(SM_PANEL_CLICK).size(), 1u);

    // A double click reports the last pressed item.
    Mouse(QEvent::MouseButtonDblClick, kPanelRect.left + 30, kPanelRect.top + 100, Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(Messages(SM_PANEL_DOUBLE_CLICK).size(), 1u);
    EXPECT_EQ(Messages(SM_PANEL_DOUBLE_CLICK)[0].wparam, 3);

    // Pressing empty space sends nothing.
    MoveTo(250, 150);
    PressAt(250, 150);
    ReleaseAt(250, 150);
    EXPECT_EQ(Messages(SM_PANEL_PRESS).size(), 3u);
}

TEST_F(PanelTest, DisabledAndCheckedItemsDrawAtTheirStrength)
{
    // Icon 20 x 20 beside the name "Ab" (14 x 14) in a 100 x 60 item: icon at (28, 20), name at (58, 23).
    ScopedPixelBuffer icon;
    SolidImage(icon, 20, 20, {0, 0, 255, 255});
    const RECT r{0, 90, 100, 150};
    ASSERT_TRUE(panel.AddItem(7, &r, 1, u"Ab", nullptr, icon));
    const BlendTables& t = *BlendTablesIfBuilt();
    struct Case {
        const char* what;
        bool enabled, checked;
        int tile;     // grey of the tile, -1 for none
        int opacity;  // of the icon
        int grey;     // of the name
    };
    const Case cases[] = {
        {"normal", true, false, -1, 243, 243},
        {"disabled", false, false, -1, 128, 128},
        {"checked", true, true, 160 * 220 / 255, 255, 255},
    };
    for (const Case& c : cases) {
        panel.EnableItem(7, c.enabled);
        panel.SetItemChecked(7, c.checked);
        Frame();
        const int y = 90 + 25;
        const uint8_t under = c.tile >= 0 ? uint8_t(c.tile) : GradientAt(y);
        EXPECT_EQ(Own(2, y), Grey(under)) << c.what;
        const int w = (c.opacity * 255) >> 8;
        EXPECT_EQ(Own(28, y), (Bgra{BlendChannel(t, w, 0, under), BlendChannel(t, w, 0, under),
                                    BlendChannel(t, w, 255, under), 255}))
            << c.what;
        EXPECT_EQ(Own(27, y), Grey(under)) << c.what;
        const uint8_t name = BlendChannel(t, 200, c.grey, under);
        EXPECT_EQ(Own(58, y), Grey(name)) << c.what;
        EXPECT_EQ(Own(57, y), Grey(under)) << c.what;
    }
    panel.UncheckAll();
    Frame();
    EXPECT_EQ(Own(2, 115), Grey(GradientAt(115)));
}

TEST_F(PanelTest, IconAndNameArrangementByLayoutMode)
{
    ScopedPixelBuffer icon;
    SolidImage(icon, 20, 20, {0, 0, 255, 255});
    struct Case {
        int mode;
        RECT item;
        POINT iconAt;  // top-left, or (-1, -1) when the icon is dropped
        POINT nameAt;
        const char16_t* name = u"Ab";  // 14 x 14
    };
    const Case cases[] = {
        {0, {0, 0, 100, 60}, {28, 20}, {58, 23}},   // side by side
        {2, {0, 0, 100, 60}, {40, 8}, {43, 38}},    // stacked
        {0, {0, 0, 40, 60}, {10, 8}, {13, 38}},     // too narrow beside: stacked
        {1, {0, 0, 40, 60}, {-1, -1}, {13, 23}},    // too narrow beside, no stacking: icon dropped
        {0, {0, 0, 40, 40}, {-1, -1}, {13, 13}},    // neither fits: icon dropped
        {0, {0, 0, 20, 20}, {0, 0}, {-1, -1}, u""},  // an empty name leaves an exactly fitting icon
        {0, {0, 0, 21, 21}, {0, 0}, {-1, -1}, u""},
    };
    for (const Case& c : cases) {
        panel.ReleaseBuffers(false);
        ASSERT_TRUE(panel.AllocBuffers());
        panel.layoutMode = c.mode;
        panel.background = 0;
        ASSERT_TRUE(panel.AddItem(1, &c.item, 1, c.name, nullptr, icon));
        Frame();
        int redX = -1, redY = -1, nameX = -1, nameY = -1;
        for (int y = 0; y < c.item.bottom && (redX < 0 || nameX < 0); ++y)
            for (int x = 0; x < c.item.right; ++x) {
                const Bgra p = Own(x, y);
                if (redX < 0 && p.r > 200 && p.g < 50)
                    redX = x, redY = y;
                if (nameX < 0 && p.r == p.g && p.r > 0)
                    nameX = x, nameY = y;
            }
        EXPECT_EQ(redX, c.iconAt.x) << c.mode << " " << c.item.right;
        EXPECT_EQ(redY, c.iconAt.y) << c.mode << " " << c.item.right;
        EXPECT_EQ(nameX, c.nameAt.x) << c.mode << " " << c.item.right;
        EXPECT_EQ(nameY, c.nameAt.y) << c.mode << " " << c.item.right;
    }
}

TEST_F(PanelTest, LongNamesWrapAtTwelveAndOversizedIconsAreNotDrawn)
{
    const RECT narrow{0, 0, 60, 60};
    ASSERT_TRUE(panel.AddItem(1, &narrow, 1, u"abc def ghi", nullptr, nullptr));
    const PanelItem* item = panel.FindItem(1);
    ASSERT_NE(item, nullptr);
    const size_t lines = Resources.painter.WrapSegments(u"abc def ghi", 50, 12).size();
    EXPECT_GE(lines, 2u);
    EXPECT_EQ(item->nameImage.height, static_cast<int>(12 * lines));
    EXPECT_LE(item->nameImage.width, 50);

    // A name longer than the field keeps 29 characters and "..".
    const RECT wide{0, 70, 280, 100};
    ASSERT_TRUE(panel.AddItem(2, &wide, 1, u"0123456789012345678901234567890123456789", nullptr, nullptr));
    EXPECT_EQ(std::u16string(panel.FindItem(2)->name), u"01234567890123456789012345678..");

    ScopedPixelBuffer big;
    SolidImage(big, 30, 30, {0, 0, 255, 255});
    const RECT small{100, 0, 120, 20};
    ASSERT_TRUE(panel.AddItem(3, &small, 1, nullptr, nullptr, big));
    Frame();
    for (int y = 0; y < 30; ++y)
        for (int x = 95; x < 130; ++x)
            ASSERT_EQ(Own(x, y).r, Own(x, y).g) << x << "," << y;
    // Swapped for one that fits, it is drawn centred.
    ScopedPixelBuffer fits;
    SolidImage(fits, 10, 10, {0, 0, 255, 255});
    panel.SetItemImage(3, fits);
    Frame();
    EXPECT_GT(Own(105, 5).r, 200);
    EXPECT_EQ(Own(104, 5).r, 0);
}

TEST_F(PanelTest, FramedImageItemsShowTheSkinFrameWithThePictureCentred)
{
    ScopedPixelBuffer red;
    SolidImage(red, 10, 6, {0, 0, 255, 255});
    const RECT r{0, 0, 40, 30};
    ASSERT_TRUE(panel.AddFramedImageItem(5, &r, red, u"a tip"));
    const PanelItem* item = panel.FindItem(5);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->kind, 1);
    EXPECT_EQ(std::u16string(item->name), u"");
    EXPECT_EQ(std::u16string(item->tip), u"a tip");
    // The picture is 2 px smaller than the item; the frame's corner is copied, the image centred.
    ASSERT_EQ(item->icon.width, 38);
    ASSERT_EQ(item->icon.height, 28);
    const PixelBuffer* frame = Resources.painter.Glyph(kGlyphFramedItem);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(std::memcmp(Bgra8PixelAddress(&item->icon, 0, 0), Bgra8PixelAddress(frame, 0, 0), 4), 0);
    for (int y = 0; y < 28; ++y)
        for (int x = 0; x < 38; ++x) {
            const bool inside = x >= 14 && x < 24 && y >= 11 && y < 17;
            const uint8_t* p = Bgra8PixelAddress(&item->icon, x, y);
            ASSERT_EQ(p[2] == 255 && p[1] == 0 && p[0] == 0, inside) << x << "," << y;
        }
    // No room for a frame: nothing is added.
    const RECT tiny{50, 0, 52, 2};
    EXPECT_FALSE(panel.AddFramedImageItem(6, &tiny, red, nullptr));
    EXPECT_EQ(panel.ItemCount(), 1);
}

}  // namespace
}  // namespace panel_test
