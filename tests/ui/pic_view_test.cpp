// The picture viewer under real Qt events: best fit and the zoom table, the tool bar, the wheel and
// Ctrl+plus, panning with the 4-pixel click rule and pick mode, the navigator box against its rule
// at sample pixels, the zoom badge's menu, an empty view, and its pixels at 0.5 and 0.25 against
// ImageMagick's box scaling of the same crop.
#include "ui/pic_view.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/colour.h"
#include "formats/pixel_file.h"
#include "ui/animation_switch.h"
#include "ui/button.h"
#include "widget_test_window.h"

namespace pic_view_test {
namespace {

// A photo-like test card: smooth gradients with a fine pattern, so that both box averages and
// misplaced crops show.
void FillCard(PixelBuffer* image, int w, int h)
{
    ASSERT_TRUE(AllocBgra8Buffer(image, w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = Bgra8PixelAddress(image, x, y);
            p[0] = static_cast<uint8_t>((x * 7 + y * 3) & 255);
            p[1] = static_cast<uint8_t>(((x / 3) ^ (y / 5)) * 11 & 255);
            p[2] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.03));
            p[3] = 255;
        }
}

void FillFlat(PixelBuffer* image, int w, int h, uint8_t v)
{
    ASSERT_TRUE(AllocBgra8Buffer(image, w, h));
    for (int i = 0; i < image->pixelCount; ++i) {
        uint8_t* p = image->data + 4 * i;
        p[0] = p[1] = p[2] = v;
        p[3] = 255;
    }
}

class PicViewTest : public WidgetTest {
protected:
    PicViewTest()
    {
        width_ = 820;
        height_ = 640;
    }
    void SetUp() override
    {
        WidgetTest::SetUp();
        AnimationsEnabled = 0;
        BuildGammaTables();
        MakeView({10, 20, 810, 620});
    }
    void TearDown() override
    {
        AnimationsEnabled = 1;
        view.reset();
        WidgetTest::TearDown();
    }
    void MakeView(RECT r)
    {
        view.reset();
        view = std::make_unique<CSPicView>();
        ASSERT_TRUE(view->Create(&background, nullptr, 7, &r, 1));
        background.AddChild(view.get());
        origin = {r.left, r.top};
    }
    std::vector<SpriteMessage> Notes()
    {
        std::vector<SpriteMessage> found;
        for (const SpriteMessage& m : background.Received())
            if (m.message == SM_PICVIEW_NOTIFY)
                found.push_back(m);
        return found;
    }
    void ClearNotes()
    {
        std::lock_guard<std::mutex> guard(background.mutex);
        background.received.clear();
    }
    // Window point of a view point.
    POINT At(int x, int y) const { return {origin.x + x, origin.y + y}; }
    void ClickTool(int imageIndex)
    {
        const ToolBarTool* tool = nullptr;
        for (const ToolBarTool& t : view->toolBar.Tools())
            if (t.imageIndex == imageIndex)
                tool = &t;
        ASSERT_NE(tool, nullptr);
        const RECT bar = view->toolBar.rect.Load();
        const RECT b = tool->button->rect.Load();
        const POINT p = At(bar.left + (b.left + b.right) / 2, bar.top + (b.top + b.bottom) / 2);
        Move(p.x, p.y);
        Click(p.x, p.y);
        Frame();
    }
    void CtrlKey(int qtKey)
    {
        QKeyEvent ctrlDown(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
        QCoreApplication::sendEvent(native, &ctrlDown);
        Key(qtKey);
        QKeyEvent ctrlUp(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &ctrlUp);
        PumpMessagesUntilIdle();
    }

    std::unique_ptr<CSPicView> view;
    POINT origin{0, 0};
};

TEST_F(PicViewTest, OpensAtBestFitAndStepsThroughTheZoomTable)
{
    ScopedPixelBuffer photo;
    FillFlat(photo, 4000, 3000, 90);
    view->SetImage(photo, u"Harbour at dusk");
    EXPECT_EQ(view->ViewArea().right - view->ViewArea().left, 792);
    EXPECT_EQ(view->ViewArea().bottom - view->ViewArea().top, 561);
    EXPECT_DOUBLE_EQ(view->Zoom(), 561.0 / 3000);
    const PicSourceRect whole = view->SourceRect();
    EXPECT_EQ(whole.x0, 0);
    EXPECT_EQ(whole.x1, 4000);
    EXPECT_EQ(whole.y1, 3000);
    PumpMessagesUntilIdle();
    ASSERT_EQ(Notes().size(), 1u);
    EXPECT_EQ(Notes()[0].wparam, kPicViewChanging);
    EXPECT_EQ(Notes()[0].sender, view.get());

    ClickTool(0);  // zoom in
    EXPECT_DOUBLE_EQ(view->Zoom(), 0.25);
    ClickTool(1);  // zoom out
    ClickTool(1);
    EXPECT_DOUBLE_EQ(view->Zoom(), 0.1);
    ClearNotes();
    ClickTool(1);  // at 0.1: nothing, and no notification
    EXPECT_DOUBLE_EQ(view->Zoom(), 0.1);
    ClickTool(3);  // real size
    EXPECT_DOUBLE_EQ(view->Zoom(), 1.0);
    EXPECT_EQ(view->SourceRect().x0, 0);
    EXPECT_EQ(view->SourceRect().x1, 792);
    for (int i = 0; i < 10; ++i)
        ClickTool(0);
    EXPECT_DOUBLE_EQ(view->Zoom(), 20.0);
    ClearNotes();
    ClickTool(0);  // at 20: nothing, and no notification
    EXPECT_DOUBLE_EQ(view->Zoom(), 20.0);
    EXPECT_TRUE(Notes().empty());
    ClickTool(4);  // best fit
    EXPECT_DOUBLE_EQ(view->Zoom(), 561.0 / 3000);

    // Best fit never enlarges.
    ScopedPixelBuffer small;
    FillFlat(small, 200, 100, 30);
    view->SetImage(small, nullptr);
    EXPECT_DOUBLE_EQ(view->Zoom(), 1.0);
    Frame();
    const RECT r = view->ImageRect();
    EXPECT_EQ(r.right - r.left, 200);
    EXPECT_EQ(r.left, 4 + (792 - 200) / 2);
}

TEST_F(PicViewTest, WheelAndCtrlPlusZoomAboutThePointerAndTheCentre)
{
    ScopedPixelBuffer photo;
    FillCard(photo, 4000, 3000);
    view->SetImage(photo, nullptr);
    Frame();
    // The wheel over the image keeps the point under the pointer near the middle of the new view.
    const RECT ir = view->ImageRect();
    const POINT under = view->ScreenToImage({ir.left + 100, ir.top + 50});
    const POINT w = At(ir.left + 100, ir.top + 50);
    Move(w.x, w.y);
    Wheel(w.x, w.y, 120);
    EXPECT_DOUBLE_EQ(view->Zoom(), 0.25);
    PicSourceRect s = view->SourceRect();
    EXPECT_EQ(s.x0, std::max(0, under.x - static_cast<int>(792 / 0.5)));
    EXPECT_EQ(s.y0, std::max(0, under.y - static_cast<int>(561 / 0.5)));
    Wheel(w.x, w.y, -120);
    EXPECT_DOUBLE_EQ(view->Zoom(), 0.1);  // the last table value below 0.25
    // Outside the image rect the wheel does nothing.
    Wheel(At(400, 10).x, At(400, 10).y, 120);
    EXPECT_DOUBLE_EQ(view->Zoom(), 0.1);

    // Ctrl with "+" and "-" go to the focused view; the view took the focus with a click.
    const POINT c = At((ir.left + ir.right) / 2, (ir.top + ir.bottom) / 2);
    Click(c.x, c.y);
    ASSERT_EQ(window->focus.load(), view.get());
    CtrlKey(Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(view->Zoom(), 0.25);
    CtrlKey(Qt::Key_Plus);
    EXPECT_NEAR(view->Zoom(), 0.333333333, 1e-12);
    CtrlKey(Qt::Key_Minus);
    EXPECT_DOUBLE_EQ(view->Zoom(), 0.25);
    // Arrows move by 50 screen pixels' worth of image.
    s = view->SourceRect();
    Key(Qt::Key_Right);
    EXPECT_EQ(view->SourceRect().x0, s.x0 + 200);
    Key(Qt::Key_Up);
    EXPECT_EQ(view->SourceRect().y0, std::max(0, s.y0 - 200));
}

TEST_F(PicViewTest, DragsPanAndShortClicksPickInPickMode)
{
    ScopedPixelBuffer photo;
    FillCard(photo, 1600, 1200);
    view->SetImage(photo, nullptr);
    view->SetZoom(2.0);
    view->ScrollTo(400, 300);
    view->pickMode = 1;
    Frame();
    const RECT ir = view->ImageRect();
    ClearNotes();

    struct Case {
        int dx, dy;
        int64_t expected;  // notification, -1 none
    };
    const Case cases[] = {{3, 0, kPicViewPicked}, {4, -4, kPicViewPicked}, {6, 0, kPicViewDragEnded},
                          {0, -5, kPicViewDragEnded}};
    for (const Case& c : cases) {
        ClearNotes();
        const POINT press = At(ir.left + 201, ir.top + 101);
        const POINT anchor = view->ScreenToImage({ir.left + 201, ir.top + 101});
        const PicSourceRect before = view->SourceRect();
        Press(press.x, press.y);
        Move(press.x + c.dx, press.y + c.dy, true);
        Release(press.x + c.dx, press.y + c.dy);
        PumpMessagesUntilIdle();
        const auto notes = Notes();
        ASSERT_EQ(notes.size(), 1u) << c.dx << "," << c.dy;
        EXPECT_EQ(notes[0].wparam, c.expected);
        // The image point pressed stays under the pointer (to the pixel: x rounds, y truncates).
        const POINT under = view->ScreenToImage({ir.left + 201 + c.dx, ir.top + 101 + c.dy});
        EXPECT_LE(std::abs(under.x - anchor.x), 1);
        EXPECT_LE(std::abs(under.y - anchor.y), 1);
        EXPECT_NE(view->SourceRect().x0 * 10000 + view->SourceRect().y0, before.x0 * 10000 + before.y0);
        if (c.expected == kPicViewPicked)
            EXPECT_EQ(notes[0].lparam, int64_t{under.y} * 65536 + under.x);
        EXPECT_TRUE(window->captureList.empty());
    }

    // A whole image does not pan; a long drag reports nothing, a short click still picks.
    view->BestFit();
    Frame();
    ClearNotes();
    const RECT whole = view->ImageRect();
    const POINT p = At(whole.left + 40, whole.top + 40);
    Press(p.x, p.y);
    Move(p.x + 30, p.y, true);
    Release(p.x + 30, p.y);
    PumpMessagesUntilIdle();
    EXPECT_TRUE(Notes().empty());
    EXPECT_EQ(view->SourceRect().x0, 0);
}

// The navigator box of a flat grey image at zoom 2: halved outside the visible part, lifted inside
// it, brightened on the border, a half-opaque thumbnail over the inside and a black centre dot.
TEST_F(PicViewTest, NavigatorMatchesItsRuleAtSamplePixels)
{
    ScopedPixelBuffer photo;
    FillFlat(photo, 1500, 1000, 200);
    view->SetImage(photo, nullptr);
    view->SetZoom(2.0);
    view->ScrollTo(0, 0);
    Frame();
    const RECT box = view->NavigatorRect();
    const RECT va = view->ViewArea();
    ASSERT_EQ(box.right, va.right - 1);
    ASSERT_EQ(box.top, va.top + 1);
    ASSERT_EQ(box.right - box.left, 150);
    ASSERT_EQ(box.bottom - box.top, 100);
    // Visible: 396 x 280 of 1500 x 1000 from the origin, mapped to 39 x 28 box pixels.
    const PicSourceRect s = view->SourceRect();
    ASSERT_EQ(s.x1, 396);
    ASSERT_EQ(s.y1, 280);
    const double thumbWeight = ((128 * 255) >> 8) / 255.0;
    const auto blended = [&](double under) { return under + (200 - under) * thumbWeight; };
    struct Sample {
        int x, y;
        double expected;
    };
    const Sample samples[] = {
        {box.left, box.top + 50, (200 + 512) / 3},             // border
        {box.right - 1, box.bottom - 1, (200 + 512) / 3},      // border corner
        {box.left + 10, box.top + 10, blended((200 + 255) / 2)},  // inside the visible part
        {box.left + 100, box.top + 60, blended(200 / 2)},      // outside it
        {box.left + 38, box.top + 5, blended((200 + 255) / 2)},   // last mapped column
        {box.left + 40, box.top + 5, blended(200 / 2)},
        {box.left + 198 * 150 / 1500, box.top + 140 * 100 / 1000, 0},  // centre of the visible part
    };
    for (const Sample& sample : samples) {
        const Bgra p = PixelAt(&view->backBuffer, sample.x, sample.y);
        EXPECT_NEAR(p.g, sample.expected, 1.0) << sample.x - box.left << "," << sample.y - box.top;
        EXPECT_EQ(p.a, 255);
    }
    // Outside the box the image is untouched.
    EXPECT_EQ(PixelAt(&view->backBuffer, box.left - 2, box.top + 5).g, 200);

    // A click in the box centres the view there.
    const POINT click = At(box.left + 75, box.top + 50);
    Click(click.x, click.y);
    EXPECT_EQ(view->SourceRect().x0, 750 - 396 / 2);
    EXPECT_EQ(view->SourceRect().y0, 500 - 280 / 2);
    // With half or more visible there is no box.
    view->SetZoom(1.0);
    view->BestFit();
    Frame();
    EXPECT_TRUE(IsRectEmpty(view->NavigatorRect()));
}

TEST_F(PicViewTest, BadgeOpensTheZoomMenuWithNineZoomsEveryTime)
{
    ScopedPixelBuffer photo;
    FillCard(photo, 2000, 1500);
    view->SetImage(photo, u"Title");
    Frame();
    const RECT badge = view->BadgeRect();
    ASSERT_FALSE(IsRectEmpty(badge));
    EXPECT_EQ(badge.right, 800 - 4);
    EXPECT_EQ(badge.bottom - badge.top, 24);
    // "28%" in the 7-pixel test font, with 10 pixels of frame each side.
    EXPECT_EQ(badge.right - badge.left, 3 * 7 + 20);
    const POINT b = At((badge.left + badge.right) / 2, (badge.top + badge.bottom) / 2);
    for (int round = 0; round < 2; ++round) {
        Move(b.x, b.y);
        Click(b.x, b.y);
        Frames(3);
        ASSERT_FALSE(window->popupStack.empty());
        ASSERT_EQ(window->popupStack.back(), &view->zoomMenu);
        EXPECT_EQ(view->zoomMenu.ItemCount(), 11);
        for (int id = 2; id <= 10; ++id)
            EXPECT_GE(view->zoomMenu.FindItem(nullptr, id), 0);
        EXPECT_EQ(view->zoomMenu.FindItem(u"F", 0), 0);
        if (round == 0) {
            view->zoomMenu.Close(false);
            PumpMessagesUntilIdle();
        }
    }
    // Choosing "50%" with a click on its row; the menu opens down and to the left of the corner.
    const RECT menu = view->zoomMenu.rect.Load();
    const POINT corner = At(badge.right, badge.bottom);
    EXPECT_EQ(menu.right, corner.x);
    EXPECT_EQ(menu.top + view->zoomMenu.RowsRect().top, corner.y);
    const int fifty = view->zoomMenu.FindItem(nullptr, 7);
    int rowY = -1;
    for (int y = 0; y < menu.bottom - menu.top && rowY < 0; ++y)
        if (view->zoomMenu.ItemFromPoint({30, y}) == fifty)
            rowY = y + 5;
    ASSERT_GE(rowY, 0);
    Move(menu.left + 30, menu.top + rowY);
    Click(menu.left + 30, menu.top + rowY);
    Frames(10);
    EXPECT_DOUBLE_EQ(view->Zoom(), 0.5);
}

TEST_F(PicViewTest, EmptyViewAndClearedImageDrawNothing)
{
    ScopedPixelBuffer photo;
    FillCard(photo, 300, 200);
    // A view too small for its view area: best fit keeps the zoom and nothing is drawn.
    MakeView({10, 20, 16, 36});
    view->SetImage(photo, nullptr);
    EXPECT_DOUBLE_EQ(view->Zoom(), 1.0);
    EXPECT_TRUE(IsRectEmpty(view->ImageRect()));
    Frames(2);
    RECT focus;
    view->GetFocusRect(&focus);
    EXPECT_EQ(focus.right - focus.left, 0);

    MakeView({10, 20, 810, 620});
    view->SetImage(photo, u"x");
    Frame();
    EXPECT_FALSE(IsRectEmpty(view->ImageRect()));
    view->GetFocusRect(&focus);
    EXPECT_EQ(focus.left, 10 + 4);
    EXPECT_EQ(focus.top, 20 + 35);
    ScopedPixelBuffer empty;
    view->SetImage(empty, nullptr);
    Frame();
    EXPECT_FALSE(view->HasImage());
    EXPECT_TRUE(IsRectEmpty(view->ImageRect()));
    EXPECT_EQ(PixelAt(&view->backBuffer, 400, 300).a, 0);
    view->GetFocusRect(&focus);
    EXPECT_EQ(focus.right - focus.left, 0);

    // An image that changes size behind the view's back is re-clamped on the next frame.
    view->SetImage(photo, nullptr);
    Frame();
    FillCard(photo, 100, 50);
    view->dirty = 1;  // the owner redraws the view after changing its image
    Frames(2);
    EXPECT_EQ(view->SourceRect().x1, 100);
    EXPECT_EQ(view->ImageRect().right - view->ImageRect().left, 100);
}

TEST_F(PicViewTest, SixteenBitImagesShowAsSrgb)
{
    ScopedPixelBuffer deep;
    ASSERT_TRUE(AllocBgra16Buffer(deep, 64, 48));
    for (int i = 0; i < deep->pixelCount; ++i)
        Bgra16Pixels(deep)[i] = {static_cast<uint16_t>(i * 97 % 65536), 20000, 3000, 65535};
    view->SetImage16(deep, nullptr);
    Frame();
    ScopedPixelBuffer reference;
    ASSERT_TRUE(ConvertToBgra8(deep, reference));
    const RECT ir = view->ImageRect();
    ASSERT_EQ(ir.right - ir.left, 64);
    for (int i : {0, 77, 1000, 64 * 48 - 1})
        EXPECT_EQ(PixelAt(&view->backBuffer, ir.left + i % 64, ir.top + i / 64), PixelAt(reference, i % 64, i / 64));
}

// ImageMagick's -scale averages whole pixel boxes; at 0.5 and 0.25 the viewer's area average of the
// same crop must agree within one level.
TEST_F(PicViewTest, ZoomedOutMatchesImageMagickScale)
{
    if (std::system("convert -version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick is not installed (scripts/install-deps.sh)";
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "pic_view_magick";
    std::filesystem::create_directories(dir);
    ScopedPixelBuffer photo;
    FillCard(photo, 1800, 1000);
    ASSERT_TRUE(SaveBgra8Image(photo, dir / "card.png", false));
    MakeView({10, 20, 418, 255});  // view area 400 x 196
    view->SetImage(photo, nullptr);
    for (double zoom : {0.5, 0.25}) {
        view->SetZoom(zoom);
        view->ScrollTo(64, 48);
        Frame();
        const PicSourceRect s = view->SourceRect();
        ASSERT_EQ(s.x0, 64);
        ASSERT_EQ(s.y0, 48);
        const RECT ir = view->ImageRect();
        const int w = ir.right - ir.left;
        const int h = ir.bottom - ir.top;
        ASSERT_EQ(w, static_cast<int>(std::lround((s.x1 - s.x0) * zoom)));
        const std::string out = (dir / ("scaled" + std::to_string(w) + ".png")).string();
        const std::string command = "convert " + (dir / "card.png").string() + " -crop " +
                                    std::to_string(s.x1 - s.x0) + "x" + std::to_string(s.y1 - s.y0) + "+" +
                                    std::to_string(s.x0) + "+" + std::to_string(s.y0) + " +repage -scale " +
                                    std::to_string(w) + "x" + std::to_string(h) + "! " + out;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        ScopedPixelBuffer reference;
        ASSERT_TRUE(LoadBgra8Image(reference, out));
        ASSERT_EQ(reference->width, w);
        ASSERT_EQ(reference->height, h);
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Bgra mine = PixelAt(&view->backBuffer, ir.left + x, ir.top + y);
                const Bgra theirs = PixelAt(reference, x, y);
                worst = std::max({worst, std::abs(mine.b - theirs.b), std::abs(mine.g - theirs.g),
                                  std::abs(mine.r - theirs.r)});
            }
        EXPECT_LE(worst, 1) << "zoom " << zoom;
    }
}

}  // namespace

namespace {

// Under a virtual X server: xdotool clicks the zoom badge of a viewer, then "50%" in its menu; the
// screenshot with the menu open is saved.
TEST_F(PicViewTest, XdotoolClicksTheZoomBadge)
{
    if (!std::getenv("DV_XDOTOOL"))
        GTEST_SKIP() << "runs under a virtual X server (pic_view_under_xvfb)";
    Resources.painter.SetTextRenderer(&SystemTextRenderer());
    ScopedPixelBuffer photo;
    FillCard(photo, 2400, 1600);
    view->SetImage(photo, u"Test card");
    Frames(2);
    const RECT badge = view->BadgeRect();
    ASSERT_FALSE(IsRectEmpty(badge));
    window->host().SetFocus();
    const std::string id = std::to_string(native->winId());
    const auto xdotool = [](const std::string& arguments) { return std::system(("xdotool " + arguments).c_str()); };
    const POINT b = At((badge.left + badge.right) / 2, (badge.top + badge.bottom) / 2);
    ASSERT_EQ(xdotool("mousemove --window " + id + " " + std::to_string(b.x) + " " + std::to_string(b.y) + " click 1"), 0);
    ASSERT_TRUE(WaitPumping([&] { return !window->popupStack.empty() && window->popupStack.back() == &view->zoomMenu; }));
    Frames(6);
    ScopedPixelBuffer frame;
    ASSERT_TRUE(WaitPumping([&] { return window->host().presenter().CopyFrame(frame); }));
    const char* dir = std::getenv("DV_SCREENSHOT_DIR");
    const std::filesystem::path folder = dir ? dir : DV_SCREENSHOT_DEFAULT_DIR;
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(SaveBgra8Image(frame.get(), folder / "pic_view_zoom_menu.png", false));

    const RECT menu = view->zoomMenu.rect.Load();
    const int fifty = view->zoomMenu.FindItem(nullptr, 7);
    int rowY = -1;
    for (int y = 0; y < menu.bottom - menu.top && rowY < 0; ++y)
        if (view->zoomMenu.ItemFromPoint({30, y}) == fifty)
            rowY = y + 5;
    ASSERT_GE(rowY, 0);
    ASSERT_EQ(xdotool("mousemove --window " + id + " " + std::to_string(menu.left + 30) + " " +
                      std::to_string(menu.top + rowY) + " click 1"), 0);
    ASSERT_TRUE(WaitPumping([&] {
        Frame();
        return view->Zoom() == 0.5;
    }));
}

}  // namespace
}  // namespace pic_view_test
