// The album's preview under real Qt events: the zoom steps, the image point under the mouse, the
// previous and next zones, wrap-around, clicks against swipes, and the ways it closes; then the
// album tab's pane from a chosen folder to the preview of a double-clicked photo.
#include <QWheelEvent>

#include "album/album_preview.h"
#include "album/album.h"
#include "album/folder_pane.h"
#include "folder_page_support.h"
#include "photo_list_support.h"

namespace album_preview_test {
namespace {

TEST(PreviewZoom, WalksTheStepsAndStops)
{
    std::vector<double> in{1};
    for (double z = 1;;) {
        const double next = NextPreviewZoom(z, true, false);
        if (next == z)
            break;
        in.push_back(z = next);
    }
    EXPECT_EQ(in, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20}));
    std::vector<double> out{20};
    for (double z = 20;;) {
        const double next = NextPreviewZoom(z, false, false);
        if (next == z)
            break;
        out.push_back(z = next);
    }
    EXPECT_EQ(out, (std::vector<double>{20, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0.66666666666, 0.5, 0.333333333, 0.25, 0.1}));
    EXPECT_EQ(NextPreviewZoom(0.05, true, false), 0.1);
    EXPECT_EQ(NextPreviewZoom(0.4, true, false), 0.5);
    EXPECT_EQ(NextPreviewZoom(25, false, false), 20);
    EXPECT_EQ(NextPreviewZoom(0.4, false, true), 0.4);  // the whole photo in view: no further out
}

class PreviewTest : public RoutedWindowTest {
public:
    void SetUp() override
    {
        UiTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenRoutedWindow(kWidth, kHeight));
        const RECT rect{0, 0, kWidth, kHeight};
        ASSERT_TRUE(preview.Create(nullptr, window.get(), 1, &rect, 5));
        window->AddTopLevel(&preview);
        preview.visible = 0;
    }
    void TearDown() override
    {
        window->DetachTopLevel(&preview);
        preview.ReleaseBuffers(true);
        window.reset();
        AnimationsEnabled = 1;
        UiTest::TearDown();
    }
    void Settle()
    {
        for (int i = 0; i < 3; ++i) {
            clock.now += kFrameIntervalMs;
            window->RenderFrame(clock.now.load());
            PumpMessagesUntilIdle();
        }
    }
    // Photos of the sizes given, each its own grey.
    void Open(const std::vector<std::pair<int, int>>& sizes, int current = 0)
    {
        for (size_t i = 0; i < sizes.size(); ++i) {
            const std::filesystem::path path = temp / ("p" + std::to_string(i) + ".png");
            PhotoListTest::WritePicture(path, 0xFF000000u | (0x202020u * static_cast<uint32_t>(i + 1)), sizes[i].first,
                                        sizes[i].second);
            preview.AddPath(path);
        }
        ASSERT_TRUE(preview.SetCurrent(temp / ("p" + std::to_string(current) + ".png")));
        const RECT area{0, 0, kWidth, kHeight};
        preview.OpenAnimated({10, 10, 110, 140}, preview.FitRect(area), area);
        Settle();
        ASSERT_TRUE(preview.IsShowing());
    }
    void MouseAt(QEvent::Type type, POINT p, Qt::MouseButton button = Qt::LeftButton)
    {
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
        QMouseEvent event(type, QPointF(p.x, p.y), QPointF(p.x, p.y), type == QEvent::MouseMove ? Qt::NoButton : button,
                          type == QEvent::MouseMove ? Qt::MouseButtons(pressed_ ? Qt::LeftButton : Qt::NoButton) : held,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(native, &event);
        Settle();
    }
    // Press, move in steps and release: a drag of dx pixels.
    void Drag(POINT from, int dx)
    {
        MouseAt(QEvent::MouseMove, from);
        MouseAt(QEvent::MouseButtonPress, from);
        pressed_ = true;
        for (int k = 1; k <= 4; ++k)
            MouseAt(QEvent::MouseMove, {from.x + dx * k / 4, from.y});
        pressed_ = false;
        MouseAt(QEvent::MouseButtonRelease, {from.x + dx, from.y});
        clock.now += 400;
    }
    void Click(POINT p) { Drag(p, 0); }
    void Wheel(POINT p, int delta)
    {
        QWheelEvent event(QPointF(p.x, p.y), QPointF(p.x, p.y), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(native, &event);
        Settle();
    }
    void Key(int qtKey)
    {
        QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &release);
        clock.now += 200;
        Settle();
    }
    POINT Centre() const
    {
        const RECT d = preview.DrawnRect();
        return {(d.left + d.right) / 2, (d.top + d.bottom) / 2};
    }

    static constexpr int kWidth = 800;
    static constexpr int kHeight = 600;
    album_test::TempFolder temp;
    CSAlbumPreview preview;

private:
    bool pressed_ = false;
};

TEST_F(PreviewTest, FitsZoomsAroundTheMouseAndMapsPoints)
{
    Open({{2000, 1500}});
    EXPECT_DOUBLE_EQ(preview.Zoom(), 0.4);  // 600 / 1500 limits
    const RECT drawn = preview.DrawnRect();
    EXPECT_EQ(drawn.right - drawn.left, 800);
    EXPECT_EQ(drawn.bottom - drawn.top, 600);
    const POINT inside = preview.PointToImage({drawn.left + 10, drawn.top + 4});
    EXPECT_EQ(inside.x, 25);
    EXPECT_EQ(inside.y, 10);
    const POINT outside = preview.PointToImage({drawn.left - 1, drawn.top + 4});
    EXPECT_EQ(outside.x, 0);
    EXPECT_EQ(outside.y, 0);
    // The wheel zooms in one step around the point under the mouse, which goes to the centre as far
    // as the photo's edges allow.
    const POINT at{drawn.left + 600, drawn.top + 450};  // image (1500, 1125)
    Wheel(at, 120);
    EXPECT_DOUBLE_EQ(preview.Zoom(), 0.5);
    const RECT v = preview.Visible();
    EXPECT_EQ(v.left, 400);
    EXPECT_EQ(v.top, 300);
    EXPECT_EQ(v.right, 2000);
    EXPECT_EQ(v.bottom, 1500);
    // Out goes to the step below, past the fitted zoom; then the whole photo is in view.
    Wheel(at, -120);
    EXPECT_DOUBLE_EQ(preview.Zoom(), 0.333333333);
    Wheel(Centre(), -120);
    EXPECT_DOUBLE_EQ(preview.Zoom(), 0.333333333);
}

TEST_F(PreviewTest, SmallPhotosShowAtFullSize)
{
    Open({{100, 80}});
    EXPECT_DOUBLE_EQ(preview.Zoom(), 1.0);
    Wheel(Centre(), -120);
    EXPECT_DOUBLE_EQ(preview.Zoom(), 1.0);
    // One photo: no previous or next zone, a click on its left edge does nothing.
    const RECT d = preview.DrawnRect();
    Click({d.left + 3, (d.top + d.bottom) / 2});
    EXPECT_TRUE(preview.IsShowing());
    EXPECT_EQ(preview.HoverZone(), kZoneWhole);
    EXPECT_EQ(preview.Current(), 0);
}

TEST_F(PreviewTest, StepsWrapAndSwipesNeedNinetyPixels)
{
    Open({{400, 300}, {400, 300}, {400, 300}});
    Key(Qt::Key_Left);
    EXPECT_EQ(preview.Current(), 2);  // back from the first shows the last
    Key(Qt::Key_Right);
    EXPECT_EQ(preview.Current(), 0);  // forward from the last shows the first
    const POINT middle = Centre();
    Drag(middle, -50);
    EXPECT_EQ(preview.Current(), 0);
    EXPECT_EQ(preview.Visible().left, 0);  // nor did it pan
    Drag(middle, -90);
    EXPECT_EQ(preview.Current(), 1);
    Drag(middle, 90);
    EXPECT_EQ(preview.Current(), 0);
    // Clicks on the left and right fifths step.
    const RECT d = preview.DrawnRect();
    Click({d.right - 5, middle.y});
    EXPECT_EQ(preview.Current(), 1);
    Click({d.left + 5, middle.y});
    EXPECT_EQ(preview.Current(), 0);
}

TEST_F(PreviewTest, ClosesOnEscapeRightButtonAndClicksBesideThePhoto)
{
    Open({{400, 300}, {400, 300}});
    Key(Qt::Key_Escape);
    EXPECT_FALSE(preview.IsShowing());
    const RECT area{0, 0, kWidth, kHeight};
    preview.OpenAnimated({0, 0, 10, 10}, preview.FitRect(area), area);
    Settle();
    MouseAt(QEvent::MouseButtonPress, Centre(), Qt::RightButton);
    EXPECT_FALSE(preview.IsShowing());
    preview.OpenAnimated({0, 0, 10, 10}, preview.FitRect(area), area);
    Settle();
    Click({5, 5});
    EXPECT_FALSE(preview.IsShowing());
}

TEST_F(PreviewTest, APipeNamedLikeAPhotoNeverBlocks)
{
    ASSERT_EQ(mkfifo((temp / "trap.jpg").c_str(), 0600), 0);
    preview.AddPath(temp / "trap.jpg");
    EXPECT_FALSE(preview.SetCurrent(temp / "trap.jpg"));
    EXPECT_FALSE(preview.HasImage());
}

// The album tab as the program builds it: the album's content in the album page, with the folder
// page over the test's volumes.
class AlbumPaneTest : public FolderPageTest {
public:
    void OpenPane()
    {
        InstallToolkitEngineHost();
        InstallAlbum();
        albumPage = std::make_unique<CSAlbumPage>();
        const RECT rect{0, 0, kWidth, kHeight};
        ASSERT_TRUE(albumPage->Create(nullptr, window.get(), 1, &rect, 5));
        window->AddTopLevel(albumPage.get());
        pane = dynamic_cast<AlbumFolderPane*>(albumPage->Content());
        ASSERT_NE(pane, nullptr);
        pane->folderPage.volumes = &volumes;
        pane->folderPage.responder = &answers;
        albumPage->SetRect(0, 0, kWidth, kHeight);
        albumPage->StartContent();
        Settle();
    }
    void TearDown() override
    {
        ThumbnailLoader(0).Stop();
        ThumbnailLoader(1).Stop();
        if (albumPage) {
            window->DetachTopLevel(albumPage.get());
            albumPage.reset();
        }
        CSAlbumPage::ContentFactory() = nullptr;
        FolderPageTest::TearDown();
    }
    std::unique_ptr<CSAlbumPage> albumPage;
    AlbumFolderPane* pane = nullptr;
};

TEST_F(AlbumPaneTest, ChoosingAFolderFillsTheListAndADoubleClickShowsThePhoto)
{
    PhotoListTest::WritePicture(fixed / "P" / "one.png", 0xFF2050A0, 300, 200);
    PhotoListTest::WritePicture(fixed / "P" / "two.png", 0xFFA05020, 300, 200);
    ASSERT_NO_FATAL_FAILURE(OpenPane());
    ASSERT_TRUE(pane->folderPage.GotoPath(fixed / "P"));
    Settle();
    CSAlbumPhotoList& list = pane->photoList;
    ASSERT_EQ(list.ItemCount(), 3);  // "..", one, two
    EXPECT_EQ(list.PhotoItem(2)->path, fixed / "P" / "two.png");
    CPhotoItem* two = list.PhotoItem(2);
    POINT at;
    list.PointToWindow(&at, {two->targetX + two->width / 2, two->targetY + two->height / 2});
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at.x, at.y), QPointF(at.x, at.y), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at.x, at.y), QPointF(at.x, at.y), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &release);
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(at.x, at.y), QPointF(at.x, at.y), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &twice);
    Settle();
    ASSERT_TRUE(pane->preview.IsShowing());
    EXPECT_EQ(pane->preview.Paths().size(), 2u);
    EXPECT_EQ(pane->preview.Current(), 1);
    EXPECT_EQ(pane->preview.ImageWidth(), 300);
    // A new file in the folder reaches the list through the watcher.
    PhotoListTest::WritePicture(fixed / "P" / "three.png", 0xFF20A050);
    ASSERT_TRUE(WaitPumping([&] {
        Settle();
        return list.ItemCount() == 4;
    })) << "the watcher's notice did not relist the folder";
}

}  // namespace
}  // namespace album_preview_test
