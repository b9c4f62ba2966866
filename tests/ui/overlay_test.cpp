// Overlays and the cursor sprite: what each draws, the picture before the drawer, drawing only when
// dirty, and the cursor picture that leaves by itself.
#include "ui/overlay.h"

#include "widget_test_window.h"

namespace overlay_test {
namespace {

class RecordingDrawer : public ISOverlayDraw {
public:
    void Draw(PixelBuffer* target, DWORD now) override
    {
        ++calls;
        lastTick = now;
        std::memset(Bgra8PixelAddress(target, 1, 1), 0x80, 4);
    }
    int calls = 0;
    DWORD lastTick = 0;
};

class OverlayTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        ASSERT_TRUE(AllocBgra8Buffer(picture, 2, 2));
        const Bgra red{0, 0, 255, 255};
        for (int i = 0; i < 4; ++i)
            std::memcpy(picture->data + 4 * i, &red, 4);
    }
    static bool AllTransparent(const PixelBuffer& b)
    {
        for (int i = 0; i < b.byteCount; ++i)
            if (b.data[i])
                return false;
        return true;
    }
    ScopedPixelBuffer picture;
    RecordingDrawer drawer;
};

TEST_F(OverlayTest, PictureComesBeforeTheDrawerAndNothingDrawsTransparent)
{
    CSOverlay overlay;
    AddChild(background, overlay, {10, 10, 30, 30});

    overlay.SetContent(picture, &drawer);
    ASSERT_TRUE(overlay.Render(500));
    EXPECT_EQ(PixelAt(&overlay.backBuffer, 1, 1), (Bgra{0, 0, 255, 255}));
    EXPECT_EQ(PixelAt(&overlay.backBuffer, 2, 2), (Bgra{0, 0, 0, 0}));
    EXPECT_EQ(drawer.calls, 0);
    // Not dirty: nothing is drawn.
    EXPECT_FALSE(overlay.Render(550));

    overlay.SetContent(nullptr, &drawer);
    ASSERT_TRUE(overlay.Render(600));
    EXPECT_EQ(drawer.calls, 1);
    EXPECT_EQ(drawer.lastTick, 600u);
    EXPECT_EQ(PixelAt(&overlay.backBuffer, 0, 0), (Bgra{0, 0, 0, 0}));  // cleared before the drawer

    overlay.SetContent(nullptr, nullptr);
    ASSERT_TRUE(overlay.Render(650));
    EXPECT_TRUE(AllTransparent(overlay.backBuffer));
    EXPECT_EQ(drawer.calls, 1);
}

TEST_F(OverlayTest, CursorPictureLeavesAtTheThirtyFirstRedraw)
{
    CCursorSprite cursor;
    AddChild(background, cursor, {40, 40, 60, 60});
    cursor.SetContent(picture, &drawer);
    for (int redraw = 1; redraw <= kCursorPictureRedraws; ++redraw) {
        cursor.Render(1000 + redraw);
        ASSERT_EQ(cursor.overlayImage, picture.get()) << redraw;
    }
    EXPECT_EQ(PixelAt(&cursor.backBuffer, 1, 1), (Bgra{0, 0, 255, 255}));
    ASSERT_TRUE(cursor.Render(2000));
    EXPECT_EQ(cursor.overlayImage, nullptr);
    EXPECT_EQ(cursor.overlayDrawer, nullptr);
    EXPECT_EQ(cursor.redrawCount, 0);
    EXPECT_TRUE(AllTransparent(cursor.backBuffer));
    EXPECT_EQ(drawer.calls, 0);
    // Redraws without a picture are not counted: a new picture gets its full 30.
    cursor.Render(2050);
    cursor.SetContent(picture, nullptr);
    for (int redraw = 1; redraw <= kCursorPictureRedraws; ++redraw)
        cursor.Render(3000 + redraw);
    EXPECT_EQ(cursor.overlayImage, picture.get());
}

}  // namespace
}  // namespace overlay_test
