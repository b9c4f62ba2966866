// The album's preview under real Qt events: the zoom steps, the image point under the mouse, the
// previous and next zones, wrap-around, clicks against swipes, and the ways it closes; then the
// album tab's pane from a chosen folder to the preview of a double-clicked photo, the album page
// with its toolbar and menus, and the album in the whole program.
#include <QKeyEvent>
#include <QWheelEvent>

#include <cstdlib>
#include <functional>
#include <cstring>
#include <optional>
#include <utility>

#include "album/add_tag_dialog.h"
#include "album/catalog_editor.h"
#include "album/exif_dialog.h"
#include "album/favourites_dialog.h"
#include "album/rename_dialog.h"
#include "album/search_scope.h"
#include "output/batch_dialog.h"
#include "output/print_batch_dialog.h"
#include "album/album_page_view.h"
#include "album/album_preview.h"
#include "album/album.h"
#include "album/folder_pane.h"
#include "album/album_dialog_parts.h"
#include "album/album_messages.h"
#include "album/clipboard_files.h"
#include "album/photo_database.h"
#include "album/photo_scan.h"
#include "album/photo_search.h"
#include "album/search_page.h"
#include "album/search_tree.h"
#include "app/contracts/config_file.h"
#include "app/album_page.h"
#include "app/app_test_support.h"
#include "app/contracts/application_data.h"
#include "app/contracts/edit_tool.h"
#include "app/contracts/services.h"
#include "app/contracts/temp_files.h"
#include "app/edit_page.h"
#include "app/main_window.h"
#include "core/algorithm_thread.h"
#include "core/engine_host.h"
#include "core/folder_reads.h"
#include "platform/file_dialog.h"
#include "platform/print_surface.h"
#include "platform/web_address.h"
#include "ui/message_box.h"
#include "ui/sprite_message.h"
#include "ui/text_format.h"
#include "ui/settings_store.h"
#include "folder_page_support.h"
#include "formats/dng_fixture.h"
#include "photo_list_support.h"
#include "support/program_services.h"
#include "support/unread_tiff.h"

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

// A camera RAW file without the preview picture the album shows RAW files by, and a damaged photo:
// the preview steps to each and says in its place why it shows no picture, never the photo before
// it under its turn; stepping goes on from there.
TEST_F(PreviewTest, APhotoThatCannotBeShownIsSteppedToWithANoticeInItsPlace)
{
    const std::filesystem::path red = temp / "a.png", raw = temp / "b.dng", blue = temp / "c.png",
                                broken = temp / "d.jpg";
    PhotoListTest::WritePicture(red, 0xFFFF0000, 400, 300);
    open_test::DngFixture dng;
    dng.withPreview = false;
    ASSERT_TRUE(open_test::WriteDngFixture(raw, dng));
    PhotoListTest::WritePicture(blue, 0xFF0000FF, 400, 300);
    album_test::WriteText(broken, std::string("\xFF\xD8\xFF\xE0 not really a photo"));
    for (const auto& path : {red, raw, blue, broken})
        preview.AddPath(path);
    const std::u16string rawNotice = FormatText(AlbumText(u"previewrawnopicture"), {u"b.dng"});
    const std::u16string brokenNotice = FormatText(AlbumText(u"previewcannotshow"), {u"d.jpg"});
    // Pixels of the shown frame: red or blue photo pixels, and the notice's light text.
    struct Seen {
        int red = 0, blue = 0, text = 0;
    };
    const auto seen = [&] {
        for (int i = 0; i < 3; ++i)
            Settle();   // the cross-fade ends
        Seen s;
        std::lock_guard<std::recursive_mutex> guard(preview.lock);
        const PixelBuffer& frame = preview.backBuffer;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                const uint8_t* p = Bgra8PixelAddress(&frame, x, y);
                s.red += p[2] > 150 && p[0] < 80;
                s.blue += p[0] > 150 && p[2] < 80;
                s.text += p[0] > 150 && p[1] > 150 && p[2] > 150;
            }
        return s;
    };
    ASSERT_TRUE(preview.SetCurrent(red));
    const RECT area{0, 0, kWidth, kHeight};
    preview.OpenAnimated({10, 10, 110, 140}, preview.FitRect(area), area);
    Settle();
    ASSERT_GT(seen().red, 1000);

    struct Step {
        int key;
        int current;
        const std::u16string* notice;  // null: the photo shows
        bool blue;
    };
    const Step steps[] = {
        {Qt::Key_Right, 1, &rawNotice, false}, {Qt::Key_Right, 2, nullptr, true},
        {Qt::Key_Right, 3, &brokenNotice, false}, {Qt::Key_Left, 2, nullptr, true},
        {Qt::Key_Left, 1, &rawNotice, false},
    };
    for (const Step& step : steps) {
        Key(step.key);
        SCOPED_TRACE(step.current);
        EXPECT_EQ(preview.Current(), step.current);
        const Seen s = seen();
        EXPECT_EQ(s.red, 0) << "another photo shows under this one's turn";
        if (step.notice) {
            EXPECT_FALSE(preview.HasImage());
            EXPECT_EQ(preview.Notice(), *step.notice);
            EXPECT_GT(s.text, 50) << "no notice is drawn";
            EXPECT_EQ(s.blue, 0);
        } else {
            EXPECT_TRUE(preview.HasImage());
            EXPECT_TRUE(preview.Notice().empty());
            EXPECT_GT(s.blue, 1000);
        }
    }
    // Opened on the RAW file itself: its notice, and a click on the notice's right fifth steps on.
    preview.Close();
    EXPECT_FALSE(preview.SetCurrent(raw));
    preview.OpenAnimated({10, 10, 110, 140}, preview.FitRect(area), area);
    Settle();
    EXPECT_EQ(preview.Notice(), rawNotice);
    EXPECT_GT(seen().text, 50);
    const RECT box = preview.DrawnRect();
    ASSERT_GT(box.right - box.left, 10);
    Click({box.right - 3, (box.top + box.bottom) / 2});
    EXPECT_EQ(preview.Current(), 2);
    EXPECT_TRUE(preview.IsShowing());
}

// A whole photo that the album has no reader for the layout of says that layout, as the editor's
// open does, rather than that it may be damaged; a damaged one still says so.
TEST_F(PreviewTest, AWholePhotoInALayoutNoReaderTakesSaysItsLayoutNotThatItMayBeDamaged)
{
    const std::filesystem::path floats = temp / "floats.tif", sampled = temp / "wide31.jpg",
                                source = temp / "source.bmp", broken = temp / "d.jpg";
    ASSERT_TRUE(WriteUnreadTiff(floats, PHOTOMETRIC_RGB, 3, 32, PLANARCONFIG_CONTIG, SAMPLEFORMAT_IEEEFP));
    // A JPEG whose chroma is sampled 3 x 1, as djpeg reads it.
    PhotoListTest::WritePicture(source, 0xFF0000FF, 24, 16);
    ASSERT_EQ(std::system(("cjpeg -sample 3x1,1x1,1x1 -outfile " + sampled.string() + " " + source.string()).c_str()), 0);
    album_test::WriteText(broken, std::string("\xFF\xD8\xFF\xE0 not really a photo"));
    const auto layout = [](const char16_t* name, const char16_t* words) {
        return FormatText(AlbumText(u"previewunreadlayout"), {name, words});
    };
    const struct {
        std::filesystem::path path;
        std::u16string notice;
    } cases[] = {
        {floats, layout(u"floats.tif", u"TIFF layout not supported: photometric 2, 3 floating-point samples of 32 bits")},
        {sampled, layout(u"wide31.jpg", u"JPEG sampling 3x1, 1x1, 1x1")},
        {broken, FormatText(AlbumText(u"previewcannotshow"), {u"d.jpg"})},
    };
    for (const auto& c : cases) {
        preview.ClearPaths();
        preview.AddPath(c.path);
        EXPECT_FALSE(preview.SetCurrent(c.path)) << c.path;
        EXPECT_EQ(preview.Notice(), c.notice) << c.path;
    }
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
// The folder watcher's worker runs at idle priority: a loaded machine may starve it for a while.
constexpr int kIdleWatcherWaitMs = 120000;

class AlbumPaneTest : public FolderPageTest {
public:
    void OpenPane()
    {
        // The program's own wiring: the album's content, the editor's program menu and the jobs
        // the photo list hands on.
        services = std::make_unique<AppServices>();
        InstallProgramServices(*services);
        servicesScope = std::make_unique<ServicesScope>(*services);
        albumPage = std::make_unique<CSAlbumPage>();
        const RECT rect{0, 0, kWidth, kHeight};
        ASSERT_TRUE(albumPage->Create(nullptr, window.get(), 1, &rect, 5));
        window->AddTopLevel(albumPage.get());
        pane = dynamic_cast<AlbumFolderPane*>(albumPage->Content());
        ASSERT_NE(pane, nullptr);
        pane->folderPage->volumes = &volumes;
        pane->folderPage->responder = &answers;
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
        servicesScope.reset();
        services.reset();
        FolderPageTest::TearDown();
    }
    // The child of a root of the search tree shown with that text, the root unfolded; null when
    // there is none.
    static CSearchNode* UnfoldedChild(CSSearchPage& search, CTreeNode* root, const std::u16string& text)
    {
        std::lock_guard<std::recursive_mutex> guard(search.tree.lock);
        root->expanded = 1;
        search.tree.Refresh();
        for (CTreeNode* child : root->children)
            if (child->text == text)
                return static_cast<CSearchNode*>(child);
        return nullptr;
    }
    std::unique_ptr<AppServices> services;
    std::unique_ptr<ServicesScope> servicesScope;
    std::unique_ptr<CSAlbumPage> albumPage;
    AlbumFolderPane* pane = nullptr;
};

TEST_F(AlbumPaneTest, ChoosingAFolderFillsTheListAndADoubleClickShowsThePhoto)
{
    PhotoListTest::WritePicture(fixed / "P" / "one.png", 0xFF2050A0, 300, 200);
    PhotoListTest::WritePicture(fixed / "P" / "two.png", 0xFFA05020, 300, 200);
    ASSERT_NO_FATAL_FAILURE(OpenPane());
    // The watcher works at idle priority: on a busy machine it takes its watches over late.
    CFolderWatchThread& watcher = pane->watcher;
    ASSERT_TRUE(WaitPumping([&] { return watcher.IsWatching(); }, kIdleWatcherWaitMs)) << "the start folder";
    const uint64_t arms = watcher.ArmCount();
    ASSERT_TRUE(pane->folderPage->GotoPath(fixed / "P"));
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
    ASSERT_TRUE(WaitPumping([&] { return watcher.ArmCount() > arms && watcher.IsWatching(); }, kIdleWatcherWaitMs))
        << "the watch on P";
    PhotoListTest::WritePicture(fixed / "P" / "three.png", 0xFF20A050);
    ASSERT_TRUE(WaitPumping([&] {
        Settle();
        return list.ItemCount() == 4;
    }, kIdleWatcherWaitMs)) << "the watcher's notice did not relist the folder";
}


// The shown folder renamed from outside, and back: the tree, the list and the watcher follow it.
// Deleted, it is said to be gone while the list is empty; made again, F5 watches it again at once,
// without waiting for the watcher's next look for it, and a file added afterwards comes in.
TEST_F(AlbumPaneTest, TheShownFolderRenamedOrDeletedFromOutsideKeepsItsListUpToDate)
{
    PhotoListTest::WritePicture(fixed / "P" / "one.png", 0xFF2050A0);
    ASSERT_NO_FATAL_FAILURE(OpenPane());
    CFolderWatchThread& watcher = pane->watcher;
    CSFolderPage& folders = *pane->folderPage;
    ASSERT_TRUE(folders.GotoPath(fixed / "P"));
    Settle();
    CSAlbumPhotoList& list = pane->photoList;
    ASSERT_EQ(list.ItemCount(), 2);  // "..", one
    ASSERT_TRUE(WaitPumping([&] { return watcher.Folder() == fixed / "P" && watcher.IsWatching(); }, kIdleWatcherWaitMs));
    const auto listed = [&](int count) {
        return WaitPumping([&] {
            Settle();
            return list.ItemCount() == count;
        }, kIdleWatcherWaitMs);
    };
    for (const char* name : {"P-away", "P"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path from = folders.CurrentFolder(), to = fixed / name;
        std::filesystem::rename(from, to);
        ASSERT_TRUE(WaitPumping([&] {
            Settle();
            return folders.CurrentFolder() == to;
        }, kIdleWatcherWaitMs)) << "the rename was not followed";
        ASSERT_EQ(list.ItemCount(), 2);
        EXPECT_EQ(list.PhotoItem(1)->path, to / "one.png");
        EXPECT_EQ(folders.currentNode->text, Utf8ToUtf16(name));
        EXPECT_EQ(folders.History().back(), to);
        EXPECT_FALSE(pane->foundLine.visible.load());
        ASSERT_TRUE(WaitPumping([&] { return watcher.Folder() == to && watcher.IsWatching(); }, kIdleWatcherWaitMs));
    }
    PhotoListTest::WritePicture(fixed / "P" / "two.png", 0xFF20A050);
    ASSERT_TRUE(listed(3)) << "a file added after the renames";

    // Deleted: said to be gone. Made again, and F5 pressed: only F5 can make the watch again now.
    watcher.SetReturnPollInterval(24 * 3600 * 1000);
    std::filesystem::remove_all(fixed / "P");
    ASSERT_TRUE(listed(0));
    EXPECT_TRUE(pane->foundLine.visible.load());
    EXPECT_EQ(pane->foundLine.text, FormatText(AlbumText(u"foldergone"), {u"P"}));
    EXPECT_EQ(folders.CurrentFolder(), fixed / "P") << "the gone folder stays chosen for its return";
    ASSERT_TRUE(WaitPumping([&] { return !watcher.IsWatching(); }, kIdleWatcherWaitMs));
    std::filesystem::create_directory(fixed / "P");
    PhotoListTest::WritePicture(fixed / "P" / "three.png", 0xFF20A050);
    pane->RefreshListing();
    ASSERT_TRUE(listed(2));
    EXPECT_FALSE(pane->foundLine.visible.load());
    ASSERT_TRUE(WaitPumping([&] { return watcher.IsWatching(); }, kIdleWatcherWaitMs)) << "F5 did not watch it again";
    PhotoListTest::WritePicture(fixed / "P" / "four.png", 0xFF20A050);
    ASSERT_TRUE(listed(3)) << "a file added after F5";
}

// Files dropped on the shown folder's row in the tree: the drop lists nothing itself, and every
// notice of the watcher arrives while the copy still runs, when the pane holds it back. The one
// listing after the copy's end must bring the files in.
TEST_F(AlbumPaneTest, NoticesHeldWhileTheAlbumsOwnCopyRunsListTheFolderWhenItEnds)
{
    constexpr int kFiles = 30;
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < kFiles; ++i) {
        files.push_back(stick / "Trip" / ("IMG_" + std::to_string(100 + i) + ".jpg"));
        Write(files.back(), "\xFF\xD8\xFF\xD9");
    }
    ASSERT_NO_FATAL_FAILURE(OpenPane());
    CFolderWatchThread& watcher = pane->watcher;
    CSFolderPage& folders = *pane->folderPage;
    ASSERT_TRUE(folders.GotoPath(fixed / "P"));
    Settle();
    ASSERT_TRUE(WaitPumping([&] { return watcher.Folder() == fixed / "P" && watcher.IsWatching(); }, kIdleWatcherWaitMs));
    CSAlbumPhotoList& list = pane->photoList;
    ASSERT_EQ(list.ItemCount(), 1);  // ".."

    // Before its end the copy waits until the watcher has told everything and the pane took it.
    class HoldingAnswers final : public FileOperationResponder {
    public:
        ReplaceAnswer AskReplace(const std::filesystem::path&, const std::filesystem::path&) override
        {
            return ReplaceAnswer::No;
        }
        void ReportError(const std::filesystem::path&, const char16_t*, const std::string&) override { ++errors; }
        bool Proceed(int done, int total) override
        {
            if (done == total && total > 0)
                held = held || atEnd();
            return true;
        }
        std::function<bool()> atEnd;
        bool held = false;
        int errors = 0;
    } answers;
    const uint64_t eventsBefore = watcher.EventsSeen();
    int listedWhileRunning = -1;
    answers.atEnd = [&] {
        const bool told = WaitPumping([&] {
            return watcher.EventsSeen() >= eventsBefore + kFiles && watcher.EventsReported() == watcher.EventsSeen() &&
                   !watcher.WriteNoticePending() &&
                   !window->HasPendingSpriteMessage(albumPage.get(), SM_FOLDER_CHANGED);
        }, kIdleWatcherWaitMs);
        listedWhileRunning = list.ItemCount();
        return told;
    };
    folders.responder = &answers;
    const int row = [&] {
        for (int r = 0; r < folders.tree.RowCount(); ++r)
            if (auto* node = dynamic_cast<CFolderNode*>(folders.tree.NodeAt(r)); node && node->FolderPath() == fixed / "P")
                return r;
        return -1;
    }();
    ASSERT_GE(row, 0);
    POINT at;
    folders.tree.PointToWindow(&at, {60, row * folders.tree.rowHeight.load() - folders.tree.scrollY.load() + 5});
    DroppedFiles dropped{at, files};
    window->host().SendMessage(WM_DROPFILES, reinterpret_cast<uint64_t>(&dropped), 0);
    ASSERT_TRUE(answers.held) << "the watcher's notices did not all come while the copy ran";
    EXPECT_EQ(answers.errors, 0);
    EXPECT_EQ(listedWhileRunning, 1) << "the folder was listed while the copy ran";
    ASSERT_TRUE(WaitPumping([&] {
        Settle();
        return list.ItemCount() == kFiles + 1;
    }, kIdleWatcherWaitMs)) << "the folder was not listed after the copy";
}

// A paste of 2,000 files into the folder on show: the watcher reports nearly every file, but the
// folder is listed again a handful of times, not once a file, and ends up listing every one.
TEST_F(AlbumPaneTest, ABigPasteListsTheShownFolderAHandfulOfTimes)
{
    constexpr int kFiles = 2000;
    std::filesystem::create_directories(fixed / "Src");
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < kFiles; ++i) {
        files.push_back(fixed / "Src" / ("IMG_" + std::to_string(10000 + i) + ".jpg"));
        Write(files.back(), "\xFF\xD8\xFF\xD9");
    }
    ASSERT_NO_FATAL_FAILURE(OpenPane());
    CFolderWatchThread& watcher = pane->watcher;
    ASSERT_TRUE(pane->folderPage->GotoPath(fixed / "P"));
    Settle();
    ASSERT_TRUE(WaitPumping([&] { return watcher.Folder() == fixed / "P" && watcher.IsWatching(); }, kIdleWatcherWaitMs));
    CSAlbumPhotoList& list = pane->photoList;
    ASSERT_EQ(list.ItemCount(), 1);  // ".."
    ASSERT_TRUE(PutFilesOnClipboard(files, false));
    const uint64_t listingsBefore = pane->FolderListings();
    const uint64_t eventsBefore = watcher.EventsSeen();
    // Every reading of the folder's whole list, by the copy and by the listings after it.
    CountFolderReads(fixed / "P");
    // The copy shows how far it got while it runs, in a dialog that closes by itself.
    bool progressShown = false;
    ScriptedResponder script;
    script
        .When([&] {
                  auto* dialog = window->popupStack.empty() ? nullptr
                                                            : dynamic_cast<CDialogSprite*>(window->popupStack.back());
                  return dialog && dialog->Title() &&
                         std::u16string(dialog->Title()).find(u"of 2000") != std::u16string::npos;
              },
              [&] { progressShown = true; })
        .When([] { return ModalDialogDepth.load() == 0; }, [] {});
    list.RunCommand(kPhotoCmdPaste);
    EXPECT_TRUE(progressShown);
    // Every file's creation reaches the watcher, and its notices are all taken.
    ASSERT_TRUE(WaitPumping([&] {
        Settle();
        return watcher.EventsSeen() >= eventsBefore + kFiles && !window->HasPendingSpriteMessage(albumPage.get(), SM_FOLDER_CHANGED);
    }, kIdleWatcherWaitMs));
    Settle();
    EXPECT_EQ(list.ItemCount(), kFiles + 1);
    EXPECT_LE(pane->FolderListings() - listingsBefore, 6u);
    const uint64_t reads = CountedFolderReads();
    StopCountingFolderReads();
    EXPECT_LE(reads, 2 * (pane->FolderListings() - listingsBefore) + 1) << "the paste read its folder once a file";
}

TEST_F(AlbumPaneTest, ASearchFillsThePhotoListAndTheFolderPageListsItsFolderAgain)
{
    const std::filesystem::path folder = fixed / "S";
    for (const char* name : {"beach.png", "hill.png", "home.png"})
        PhotoListTest::WritePicture(folder / name, 0xFF3060A0);
    // The database as a scan leaves it: two photos tagged "Trip" (in either case), one not.
    ASSERT_TRUE(PhotoDatabase::LoadFromBytes(nullptr, 0));
    for (const auto& [name, tags] : {std::pair{"beach.png", u"Trip sea"}, std::pair{"hill.png", u"trip"},
                                     std::pair{"home.png", u"garden"}}) {
        PhotoRecordData record;
        record.header.marker = kPhotoRecordMarker;
        record.header.lengthWord = kPhotoRecordLiveBit;
        record.header.width = 64;
        record.header.height = 48;
        record.path = PathToUtf16(folder / name);
        record.tags = tags;
        record.header.pathHash = HashPhotoPath(record.path);
        record.UpdateLengths();
        ASSERT_TRUE(PhotoDatabase::Append(record));
    }
    IndexedFolderRecord indexed;
    ASSERT_TRUE(MakeIndexedFolderRecord(PathToUtf16(folder), &indexed));
    AppData().config.indexedFolders = {indexed};
    ASSERT_NO_FATAL_FAILURE(OpenPane());
    auto* view = dynamic_cast<AlbumPageView*>(pane);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(pane->folderPage->GotoPath(fixed / "Photos"));
    Settle();
    CSAlbumPhotoList& list = pane->photoList;
    const auto listed = [&list] {
        std::vector<std::filesystem::path> paths;
        for (int i = 0; i < list.ItemCount(); ++i)
            paths.push_back(list.PhotoItem(i)->path);
        return paths;
    };
    const std::vector<std::filesystem::path> photosFolder = listed();
    ASSERT_EQ(photosFolder.size(), 3u);  // "..", a.jpg, b.JPG
    // The window's pixels where the search's found line shows: its column over the toolbar's
    // height, as it takes the rows its text needs (the album page lies at the window's top).
    const auto foundLinePixels = [&] {
        RECT place;
        const RECT own{0, 0, pane->foundLine.Width(), pane->foundLine.Height()};
        pane->foundLine.RectToWindow(&place, &own);
        place.top = 0;
        place.bottom = kAlbumToolbarHeight;
        ScopedPixelBuffer shown;
        FrameAndPaint(*window, clock.now += kFrameIntervalMs);
        EXPECT_TRUE(WaitPumping([&] { return window->host().presenter().CopyFrame(shown); }));
        std::vector<uint32_t> pixels;
        for (int y = place.top; y < place.bottom && shown->data; ++y)
            for (int x = place.left; x < place.right; ++x) {
                uint32_t pixel;
                std::memcpy(&pixel, Bgra8PixelAddress(shown.get(), x, y), 4);
                pixels.push_back(pixel);
            }
        return pixels;
    };
    const std::vector<uint32_t> withoutLine = foundLinePixels();

    // The album menu's search row shows the search page; choosing the tag node fills the list.
    view->RunAlbumCommand(kAlbumCmdSearchMode);
    Settle();
    EXPECT_FALSE(pane->InFolderMode());
    CSSearchPage& search = *pane->searchPage;
    CSearchNode* trip = UnfoldedChild(search, search.tagRoot, u"Trip");
    ASSERT_NE(trip, nullptr);
    Settle();
    const int row = search.tree.RowOfNode(trip);
    ASSERT_GE(row, 0);
    const int rh = search.tree.rowHeight.load();
    ClickAt(&search.tree, {search.tree.rows[static_cast<size_t>(row)].depth * kTreeIndentPerLevel + 50,
                           row * rh - search.tree.scrollY.load() + rh / 2});
    Settle();
    EXPECT_EQ(listed(), (std::vector<std::filesystem::path>{folder / "beach.png", folder / "hill.png"}));
    EXPECT_TRUE(foundLinePixels() != withoutLine) << "the found line does not show";
    EXPECT_EQ(list.PhotoItem(0)->info.width, 64u);
    EXPECT_EQ(list.MenuContext().folderMode, false);
    EXPECT_TRUE(pane->TagSelected());

    // F5 runs the search again: a photo tagged since joins the list, the others keep their places.
    PhotoListTest::WritePicture(folder / "cove.png", 0xFF3060A0);
    PhotoRecordData cove;
    ASSERT_TRUE(PhotoDatabase::ReadRecord(PathToUtf16(folder / "hill.png"), &cove));
    cove.path = PathToUtf16(folder / "cove.png");
    cove.header.pathHash = HashPhotoPath(cove.path);
    cove.UpdateLengths();
    ASSERT_TRUE(PhotoDatabase::Append(cove));
    // A click on a photo gives the list the keys.
    CPhotoItem* first = list.PhotoItem(0);
    ClickAt(&list, {first->targetX + first->width / 2, first->targetY - list.ScrollY() + first->height / 2});
    Settle();
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent f5(type, Qt::Key_F5, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &f5);
    }
    Settle();
    EXPECT_EQ(listed(), (std::vector<std::filesystem::path>{folder / "beach.png", folder / "cove.png",
                                                            folder / "hill.png"}));

    // The tag dialog of a photo offers the tags known in the album: the tag node's children.
    std::vector<std::u16string> known;
    for (const CTreeNode* child : search.tagRoot->children)
        known.push_back(child->text.value_or(u""));
    ASSERT_FALSE(known.empty());
    std::vector<std::u16string> offered;
    ScriptedResponder tagScript;
    tagScript.When([this] { return dynamic_cast<CAddTagDlg*>(TopDialog()) != nullptr; },
                   [&] {
                       offered = dynamic_cast<CAddTagDlg*>(TopDialog())->definedTags;
                       TopDialog()->EndDialog(2);
                   });
    first = list.PhotoItem(0);
    ClickAt(&list, {first->targetX + first->width / 2, first->targetY - list.ScrollY() + first->height / 2});
    Settle();
    ASSERT_EQ(list.MenuContext().files, 1);
    list.RunCommand(kPhotoCmdAddTag);
    Settle();
    EXPECT_TRUE(tagScript.Done()) << "no tag dialog opened";
    EXPECT_EQ(offered, known);

    // Back on the folder page the list shows its folder again, and the found line goes at once.
    view->RunAlbumCommand(kAlbumCmdFolderMode);
    Settle();
    EXPECT_TRUE(pane->InFolderMode());
    EXPECT_EQ(listed(), photosFolder);
    EXPECT_TRUE(foundLinePixels() == withoutLine) << "the found line stayed on the toolbar";
    PhotoDatabase::Clear();
}

// A search stops listing at 512 photos: the found line says so when more match, and counts the
// photos when they are all listed.
TEST_F(AlbumPaneTest, TheFoundLineSaysWhenMorePhotosMatchThanTheListShows)
{
    const std::filesystem::path folder = fixed / "S";
    std::filesystem::create_directories(folder);
    IndexedFolderRecord indexed;
    ASSERT_TRUE(MakeIndexedFolderRecord(PathToUtf16(folder), &indexed));
    AppData().config.indexedFolders = {indexed};
    ASSERT_NO_FATAL_FAILURE(OpenPane());
    auto* view = dynamic_cast<AlbumPageView*>(pane);
    ASSERT_NE(view, nullptr);
    view->RunAlbumCommand(kAlbumCmdSearchMode);
    Settle();
    CSSearchPage& search = *pane->searchPage;
    struct Case {
        int matching;
        std::u16string line;
    };
    const Case cases[] = {
        {kMaxSearchMatches, FormatText(AlbumText(u"searchfound"), {kMaxSearchMatches})},
        {kMaxSearchMatches + 1, FormatText(AlbumText(u"searchfoundmore"), {kMaxSearchMatches, kMaxSearchMatches + 1})},
        {837, FormatText(AlbumText(u"searchfoundmore"), {kMaxSearchMatches, 837})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.matching);
        ASSERT_TRUE(PhotoDatabase::LoadFromBytes(nullptr, 0));
        for (int i = 0; i < c.matching; ++i) {
            PhotoRecordData record;
            record.header.marker = kPhotoRecordMarker;
            record.header.lengthWord = kPhotoRecordLiveBit;
            record.header.width = 64;
            record.header.height = 48;
            record.header.dateWord = 1u | 2019u << 10 | 5u << 5 | 6u << 1;
            record.path = PathToUtf16(folder / ("IMG_" + std::to_string(1000 + i) + ".jpg"));
            record.header.pathHash = HashPhotoPath(record.path);
            record.UpdateLengths();
            ASSERT_TRUE(PhotoDatabase::Append(record));
        }
        // The scan's end makes the tree again from the database.
        PostSpriteMessage(&search, SM_SCAN_STATE, 2, 0);
        Settle();
        CSearchNode* year = UnfoldedChild(search, search.timeRoot, u"2019");
        ASSERT_NE(year, nullptr);
        search.tree.SelectNode(year, false);
        search.RunSearch(true);
        Settle();
        EXPECT_EQ(pane->photoList.ItemCount(), kMaxSearchMatches);
        EXPECT_EQ(pane->foundLine.Text(), c.line);
    }
    PhotoDatabase::Clear();
}

// The album tab in a real window on a virtual X server, worked with xdotool: thumbnails of
// ImageMagick photos (one with EXIF data written by exiftool) in their cells, a double click to the
// preview, the wheel, Esc and the right-click menu. Screenshots go to DV_SCREENSHOT_DIR.
class AlbumViewXvfbTest : public AlbumPaneTest {
public:
    void SetUp() override
    {
        if (!std::getenv("DV_XDOTOOL"))
            GTEST_SKIP() << "runs under a virtual X server (album_view_under_xvfb)";
        if (!album_test::HaveTool("convert") || !album_test::HaveTool("exiftool"))
            GTEST_SKIP() << "ImageMagick and exiftool are needed";
        AlbumPaneTest::SetUp();
    }
    void Xdotool(const std::string& arguments)
    {
        clock.now += 1000;
        ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
    }
    std::string At(POINT p) { return std::to_string(native->winId()) + " " + std::to_string(p.x) + " " + std::to_string(p.y); }
    // The window as shown, saved under the name.
    void Screenshot(const char* name, PixelBuffer* frame)
    {
        Settle();
        FrameAndPaint(*window, clock.now.load());
        ASSERT_TRUE(window->host().presenter().CopyFrame(frame));
        const char* dir = std::getenv("DV_SCREENSHOT_DIR");
        const std::filesystem::path folder = dir ? dir : DV_SCREENSHOT_DEFAULT_DIR;
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(SaveBgra8Image(frame, folder / name, false));
    }
    // Which of blue, green and red is strongest at the point, as 0, 1 or 2.
    static int Strongest(const PixelBuffer* frame, POINT p)
    {
        const uint8_t* px = Bgra8PixelAddress(const_cast<PixelBuffer*>(frame), p.x, p.y);
        return static_cast<int>(std::max_element(px, px + 3) - px);
    }
};

TEST_F(AlbumViewXvfbTest, ThumbnailsInTheirCellsThePreviewTheWheelEscapeAndTheMenu)
{
    const std::filesystem::path folder = fixed / "P";
    const std::vector<std::pair<std::string, int>> photos = {{"blue", 0}, {"green", 1}, {"red", 2}};
    for (const auto& [colour, channel] : photos)
        ASSERT_EQ(std::system(("convert -size 320x240 xc:" + colour + " " +
                               album_test::Quote((folder / (colour + ".jpg")).string())).c_str()), 0);
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -FNumber=2.8 -ExposureTime=0.004 "
                           "-DateTimeOriginal='2020:05:03 00:30:00' " +
                           album_test::Quote((folder / "green.jpg").string())).c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(OpenPane());
    window->host().SetFocus();
    // The X server maps the window and hands it the focus after these calls return, later still on
    // a busy machine; xdotool's pointer lands where the window is, and the router takes the wheel
    // and the keys only in an active window.
    ASSERT_TRUE(WaitPumping([&] { return native->isExposed() && window->IsActive(); }))
        << "the window was not shown and active";
    ASSERT_TRUE(pane->folderPage->GotoPath(folder));
    CSAlbumPhotoList& list = pane->photoList;
    // A loader stores the picture before it posts its notice: both must be done before the shot.
    ASSERT_TRUE(WaitPumping([&] {
        Settle();
        if (ThumbnailLoader(0).QueuedCount() != 0 || ThumbnailLoader(1).QueuedCount() != 0)
            return false;
        for (int i = 1; i < list.ItemCount(); ++i)
            if (!list.PhotoItem(i)->image.data)
                return false;
        return list.ItemCount() == 4;
    })) << "the thumbnails did not arrive";
    ScopedPixelBuffer frame;
    ASSERT_NO_FATAL_FAILURE(Screenshot("album_thumbnails.png", frame));
    // Each photo's colour sits in the middle of the picture in its own cell.
    for (int i = 1; i < 4; ++i) {
        CPhotoItem* item = list.PhotoItem(i);
        const int pictureHeight = 100 * 240 / 320;
        POINT centre;
        list.PointToWindow(&centre, {item->targetX + item->width / 2, item->targetY + item->height - 20 - pictureHeight / 2});
        EXPECT_EQ(Strongest(frame, centre), photos[static_cast<size_t>(i - 1)].second) << item->path;
    }
    // Only the photo with exposure data wears the badge.
    EXPECT_GT(list.PhotoItem(2)->exifBadgeRect.right, 0);
    EXPECT_EQ(list.PhotoItem(3)->exifBadgeRect.right, 0);

    CPhotoItem* red = list.PhotoItem(3);
    POINT redAt;
    list.PointToWindow(&redAt, {red->targetX + red->width / 2, red->targetY + red->height / 2});
    Xdotool("mousemove --window " + At(redAt) + " click --repeat 2 --delay 80 1");
    ASSERT_TRUE(WaitPumping([&] {
        Settle();
        return pane->preview.IsShowing() && pane->preview.HasImage();
    })) << "the double click did not open the preview";
    EXPECT_EQ(pane->preview.Current(), 2);
    ScopedPixelBuffer shown;
    ASSERT_NO_FATAL_FAILURE(Screenshot("album_preview.png", shown));
    const RECT drawn = pane->preview.DrawnRect();
    POINT middle;
    pane->preview.PointToWindow(&middle, {(drawn.left + drawn.right) / 2, (drawn.top + drawn.bottom) / 2});
    EXPECT_EQ(Strongest(shown, middle), 2);
    // A 320 x 240 photo shows at 100 %; the wheel zooms in one step.
    EXPECT_DOUBLE_EQ(pane->preview.Zoom(), 1.0);
    Xdotool("mousemove --window " + At(middle) + " click 4");
    ASSERT_TRUE(WaitPumping([&] {
        Settle();
        return pane->preview.Zoom() == 2.0;
    })) << "the wheel did not zoom";
    ScopedPixelBuffer zoomed;
    ASSERT_NO_FATAL_FAILURE(Screenshot("album_preview_zoomed.png", zoomed));
    Xdotool("key --window " + std::to_string(native->winId()) + " Escape");
    ASSERT_TRUE(WaitPumping([&] {
        Settle();
        return !pane->preview.IsShowing();
    })) << "Esc did not close the preview";
    // The right button on a photo opens the menu.
    Xdotool("mousemove --window " + At(redAt) + " click 3");
    ASSERT_TRUE(WaitPumping([&] {
        Settle();
        const auto& stack = window->popupStack;
        return std::find(stack.begin(), stack.end(), &list.contextMenu) != stack.end();
    })) << "no menu opened";
    ScopedPixelBuffer menu;
    ASSERT_NO_FATAL_FAILURE(Screenshot("album_menu.png", menu));
    EXPECT_TRUE(list.PhotoItem(3)->selected);
}

// ---- the album page: its toolbar, menus and notice line ----

TEST(AlbumPageRules, ToolbarEnablingFollowsTheSelectedPhotos)
{
    struct Case {
        int files;
        bool one, batch, multi;
    };
    for (const Case& c : {Case{0, false, false, false}, Case{1, true, true, false}, Case{2, false, true, true},
                          Case{256, false, true, true}}) {
        for (int item : {kAlbumToolView, kAlbumToolEdit, kAlbumToolChromaKey, kAlbumToolInsideOutside})
            EXPECT_EQ(AlbumToolEnabled(item, c.files), c.one) << item << " with " << c.files;
        for (int item : {kAlbumToolBatch, kAlbumToolPrint})
            EXPECT_EQ(AlbumToolEnabled(item, c.files), c.batch) << item << " with " << c.files;
        EXPECT_EQ(AlbumToolEnabled(kAlbumToolMulti, c.files), c.multi) << c.files;
        EXPECT_TRUE(AlbumToolEnabled(kAlbumToolMenu, c.files));
    }
}

TEST(AlbumPageRules, MenuChecksNoticeCaptionAndLinks)
{
    AlbumMenuState state;
    state.viewMode = kPhotoViewBig;
    state.sortMode = kSortByModified;
    std::vector<int> checked, grey;
    for (const AlbumMenuRow& row : BuildAlbumMenuRows(state)) {
        if (row.checked)
            checked.push_back(row.id);
        if (row.id != 0 && !row.enabled)
            grey.push_back(row.id);
    }
    EXPECT_EQ(checked, (std::vector<int>{kAlbumCmdFolderMode, kAlbumCmdViewBig, kAlbumCmdSortModified}));
    // No clipboard picture, and no search page yet.
    EXPECT_EQ(grey, (std::vector<int>{kAlbumCmdPasteImage, kAlbumCmdSearchMode, kAlbumCmdSearchScope}));

    const std::u16string longHeadline(300, u'n');
    const std::u16string caption = AlbumNoticeCaption(longHeadline);
    EXPECT_EQ(caption.size(), 255u);
    EXPECT_EQ(caption.substr(253), u"..");
    EXPECT_EQ(AlbumNoticeCaption(std::u16string(254, u'n')).size(), 254u);
    for (const auto& [link, openable] : std::vector<std::pair<std::u16string, bool>>{
             {u"https://example.org/news", true}, {u"HTTP://example.org", true}, {u"http://", false},
             {u"file:///etc/passwd", false}, {u"javascript:alert(1)", false}, {u"", false},
             // An http prefix is not a web address: these the opening refuses.
             {u"http://exa mple.org", false}, {u"https://?q=1", false}, {u"http:///news", false}})
        EXPECT_EQ(IsOpenableNoticeLink(link), openable) << Utf16ToUtf8(link);
}

class AlbumPageTest : public AlbumPaneTest {
public:
    // The album's settings go to a folder of the test's own.
    void SetUp() override
    {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        if (old)
            savedConfig_ = old;
        hadConfig_ = old != nullptr;
        setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        AlbumPaneTest::SetUp();
    }
    void TearDown() override
    {
        AlbumPaneTest::TearDown();
        if (hadConfig_)
            setenv("XDG_CONFIG_HOME", savedConfig_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    AlbumPageView* View() { return dynamic_cast<AlbumPageView*>(pane); }
    void Click(POINT at)
    {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at.x, at.y), QPointF(at.x, at.y), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at.x, at.y), QPointF(at.x, at.y), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &release);
        clock.now += 600;
        Settle();
    }
    void ClickTool(int id)
    {
        PanelItem* item = View()->toolbar.FindItem(id);
        ASSERT_NE(item, nullptr);
        POINT at;
        View()->toolbar.PointToWindow(&at, {(item->rect.left + item->rect.right) / 2, (item->rect.top + item->rect.bottom) / 2});
        Click(at);
    }
    void ClickItem(int index, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        CSAlbumPhotoList& list = pane->photoList;
        CPhotoItem* item = list.PhotoItem(index);
        POINT at;
        list.PointToWindow(&at, {item->targetX + item->width / 2, item->targetY - list.ScrollY() + item->height / 2});
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at.x, at.y), QPointF(at.x, at.y), Qt::LeftButton,
                          Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(native, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at.x, at.y), QPointF(at.x, at.y), Qt::LeftButton,
                            Qt::NoButton, modifiers);
        QCoreApplication::sendEvent(native, &release);
        clock.now += 600;
        Settle();
    }
    bool Enabled(int id) { return View()->toolbar.FindItem(id)->enabled != 0; }
    bool MenuOpen(CSMenu* menu)
    {
        const auto& stack = window->popupStack;
        return std::find(stack.begin(), stack.end(), menu) != stack.end();
    }

private:
    album_test::TempFolder config_;
    std::string savedConfig_;
    bool hadConfig_ = false;
};

TEST_F(AlbumPageTest, ToolbarFollowsTheSelectionAndItsButtonsCycleAndKeepTheModes)
{
    const std::filesystem::path folder = fixed / "P";
    PhotoListTest::WritePicture(folder / "a.png", 0xFF405060, 80, 60);
    PhotoListTest::WritePicture(folder / "b.png", 0xFF605040, 80, 60);
    std::filesystem::create_directory(folder / "sub");
    ASSERT_NO_FATAL_FAILURE(OpenPane());
    ASSERT_NE(View(), nullptr);
    ASSERT_TRUE(pane->folderPage->GotoPath(folder));
    Settle();
    CSAlbumPhotoList& list = pane->photoList;
    ASSERT_EQ(list.ItemCount(), 4);  // "..", sub, a, b
    // Nothing stored: thumbnails sorted by name.
    EXPECT_EQ(list.viewMode.load(), kPhotoViewThumbnails);
    EXPECT_EQ(list.sortMode.load(), kSortByName);
    EXPECT_FALSE(Enabled(kAlbumToolEdit));
    EXPECT_FALSE(Enabled(kAlbumToolBatch));

    // One photo and one folder: the one-photo buttons and batch, not the multi-photo menu.
    ClickItem(2);
    ClickItem(1, Qt::ControlModifier);
    EXPECT_TRUE(list.PhotoItem(1)->selected && list.PhotoItem(2)->selected);
    for (int id : {kAlbumToolView, kAlbumToolEdit, kAlbumToolChromaKey, kAlbumToolInsideOutside, kAlbumToolBatch,
                   kAlbumToolPrint})
        EXPECT_TRUE(Enabled(id)) << id;
    EXPECT_FALSE(Enabled(kAlbumToolMulti));
    ClickItem(3, Qt::ControlModifier);
    EXPECT_TRUE(Enabled(kAlbumToolMulti));
    EXPECT_FALSE(Enabled(kAlbumToolEdit));
    // Ctrl+A selects every photo, and the toolbar follows it as it follows clicks.
    ClickItem(0);
    ClickItem(2);
    EXPECT_TRUE(Enabled(kAlbumToolEdit));
    EXPECT_FALSE(Enabled(kAlbumToolMulti));
    // Ctrl goes down first: the toolkit keeps the key state the list reads.
    for (const auto& [type, key] : {std::pair{QEvent::KeyPress, Qt::Key_Control}, std::pair{QEvent::KeyPress, Qt::Key_A},
                                    std::pair{QEvent::KeyRelease, Qt::Key_A},
                                    std::pair{QEvent::KeyRelease, Qt::Key_Control}}) {
        QKeyEvent event(type, key, Qt::ControlModifier);
        QCoreApplication::sendEvent(native, &event);
    }
    Settle();
    EXPECT_TRUE(list.PhotoItem(2)->selected && list.PhotoItem(3)->selected);
    EXPECT_FALSE(list.PhotoItem(0)->selected || list.PhotoItem(1)->selected);
    EXPECT_TRUE(Enabled(kAlbumToolMulti));
    EXPECT_FALSE(Enabled(kAlbumToolEdit));

    // The sort button steps the order and stores both modes.
    ClickTool(kAlbumToolSort);
    EXPECT_EQ(list.sortMode.load(), kSortByShotDate);
    EXPECT_EQ(ReadSettingDword("Album", "Sort", 99), 1u);
    EXPECT_EQ(ReadSettingDword("Album", "ViewMode", 99), 3u);
    ClickTool(kAlbumToolViewMode);
    EXPECT_EQ(list.viewMode.load(), kPhotoViewBig);
    EXPECT_EQ(ReadSettingDword("Album", "ViewMode", 99), 4u);
    ClickTool(kAlbumToolViewMode);
    EXPECT_EQ(list.viewMode.load(), kPhotoViewRows);
    // The menu's view mode holds for the session only; its sort is kept for the next start, as
    // the sort button's is.
    View()->RunAlbumCommand(kAlbumCmdViewThumbnails);
    View()->RunAlbumCommand(kAlbumCmdSortModified);
    EXPECT_EQ(list.viewMode.load(), kPhotoViewThumbnails);
    EXPECT_EQ(list.sortMode.load(), kSortByModified);
    EXPECT_EQ(ReadSettingDword("Album", "ViewMode", 99), 2u);
    EXPECT_EQ(ReadSettingDword("Album", "Sort", 99), 2u);
    View()->RunAlbumCommand(kAlbumCmdSortName);
    EXPECT_EQ(ReadSettingDword("Album", "Sort", 99), 0u);
}

// F2 and F5 belong to the whole album page: with the focus in the folder tree they still rename the
// list's selection and list the folder again, and the list gets them once when it has the focus.
TEST_F(AlbumPageTest, RenameAndRefreshKeysWorkWhereverTheFocusIsOnThePage)
{
    std::filesystem::create_directories(fixed / "P" / "trip");
    Write(fixed / "P" / "one.jpg");
    ASSERT_NO_FATAL_FAILURE(OpenPane());
    pane->watcher.Stop();  // the listing below must come from the key, not from a notice
    ASSERT_TRUE(pane->folderPage->GotoPath(fixed / "P"));
    Settle();
    CSAlbumPhotoList& list = pane->photoList;
    ASSERT_EQ(list.ItemCount(), 3);  // "..", trip, one
    const auto key = [&](int qtKey) {
        QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &release);
        clock.now += 200;
        Settle();
    };
    const auto indexOf = [&](const std::filesystem::path& path) {
        for (int i = 0; i < list.ItemCount(); ++i)
            if (list.PhotoItem(i)->path == path)
                return i;
        return -1;
    };
    ScriptedResponder script;
    int prompts = 0;
    const auto renameTo = [&](std::u16string name) {
        script.AtDepth(1, [&, name] {
            ++prompts;
            auto* prompt = dynamic_cast<CSStringDialog*>(window->popupStack.empty() ? nullptr : window->popupStack.back());
            ASSERT_NE(prompt, nullptr);
            dynamic_cast<CEditSprite*>(prompt->GetControl(kStringPromptEditId))->SetText(name.c_str());
            prompt->OnOK();
        });
    };
    CSTree& tree = pane->folderPage->tree;
    for (const bool listFocused : {false, true}) {
        SCOPED_TRACE(listFocused ? "focus in the list" : "focus in the folder tree");
        const std::filesystem::path from = fixed / "P" / (listFocused ? "Trip" : "trip");
        const std::filesystem::path to = fixed / "P" / (listFocused ? "tour" : "Trip");
        ClickItem(indexOf(from));
        InputRouterFor(window.get()).SetFocusSprite(listFocused ? static_cast<CSprite*>(&list) : &tree, false);
        ASSERT_EQ(window->focus.load(), listFocused ? static_cast<CSprite*>(&list) : &tree);

        const std::filesystem::path added = fixed / "P" / (listFocused ? "three.jpg" : "two.jpg");
        Write(added);
        const int before = list.ItemCount();
        key(Qt::Key_F5);
        EXPECT_EQ(list.ItemCount(), before + 1);
        EXPECT_GE(indexOf(added), 0);

        const int promptsBefore = prompts;
        renameTo(to.filename().u16string());
        key(Qt::Key_F2);
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(prompts, promptsBefore + 1) << "one prompt for one key";
        EXPECT_TRUE(std::filesystem::is_directory(to));
        EXPECT_GE(indexOf(to), 0) << "the list shows the new name";
    }
}

TEST_F(AlbumPageTest, MenusOpenFromTheToolbarAndAProjectIsAskedForInTheFileDialog)
{
    const std::filesystem::path folder = fixed / "P";
    PhotoListTest::WritePicture(folder / "a.png", 0xFF405060, 80, 60);
    PhotoListTest::WritePicture(folder / "b.png", 0xFF605040, 80, 60);
    ASSERT_NO_FATAL_FAILURE(OpenPane());
    ASSERT_TRUE(pane->folderPage->GotoPath(folder));
    Settle();
    ClickTool(kAlbumToolMenu);
    AlbumPageView& view = *View();
    ASSERT_TRUE(MenuOpen(&view.albumMenu));
    int id = 0;
    bool enabled = false;
    CSMenu* sub = nullptr;
    ASSERT_TRUE(view.albumMenu.ItemState(view.albumMenu.FindItem(nullptr, kAlbumCmdPhotoMenu), &id, &enabled, &sub));
    EXPECT_EQ(sub, &view.photoMenu);
    EXPECT_GE(view.photoMenu.FindItem(nullptr, kPhotoCmdPaste), 0);
    ASSERT_TRUE(view.albumMenu.ItemState(view.albumMenu.FindItem(nullptr, kAlbumCmdSystemMenu), &id, &enabled, &sub));
    EXPECT_EQ(sub, &view.systemMenu);
    EXPECT_GT(view.systemMenu.ItemCount(), 0);
    view.albumMenu.Close(false);
    Settle();

    // Two photos: the multi-photo menu has all three commands.
    ClickItem(1);
    ClickItem(2, Qt::ControlModifier);
    ClickTool(kAlbumToolMulti);
    ASSERT_TRUE(MenuOpen(&view.multiMenu));
    for (int command : {kPhotoCmdNoiseReduction, kPhotoCmdHdr, kPhotoCmd3D}) {
        ASSERT_TRUE(view.multiMenu.ItemState(view.multiMenu.FindItem(nullptr, command), &id, &enabled, &sub));
        EXPECT_TRUE(enabled) << command;
    }
    view.multiMenu.Close(false);
    Settle();

    // "Open project" asks for a project file; cancelling opens nothing.
    std::vector<FileDialogRequest> asked;
    SetFileDialogResponder([&](const FileDialogRequest& request, std::filesystem::path*, int*) {
        asked.push_back(request);
        return OpenFileAnswer::kCancelled;
    });
    view.RunAlbumCommand(kAlbumCmdOpenProject);
    SetFileDialogResponder(nullptr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, FileDialogKind::kOpen);
    EXPECT_NE(asked[0].filters.find(u"*.ovoc"), std::u16string::npos);
}

TEST_F(AlbumPageTest, EachMultiPhotoCommandRunsTheProgramsJobOverTheSelection)
{
    const std::filesystem::path folder = fixed / "P";
    PhotoListTest::WritePicture(folder / "a.png", 0xFF405060, 80, 60);
    PhotoListTest::WritePicture(folder / "b.png", 0xFF605040, 80, 40);
    ASSERT_NO_FATAL_FAILURE(OpenPane());
    ASSERT_TRUE(pane->folderPage->GotoPath(folder));
    Settle();
    AlbumPageView& view = *View();
    ClickItem(1);
    ClickItem(2, Qt::ControlModifier);
    ASSERT_EQ(pane->photoList.MenuContext().files, 2);
    // Photos of two heights are no series: each job asks about the second before it decodes a
    // pixel, which shows that the album's choice reached the program's own command.
    for (int command : {kPhotoCmdNoiseReduction, kPhotoCmdHdr, kPhotoCmd3D}) {
        ClickTool(kAlbumToolMulti);
        ASSERT_TRUE(MenuOpen(&view.multiMenu));
        std::vector<std::u16string> asked;
        ScriptedResponder script;
        script.When([this] {
            const auto* box = dynamic_cast<CSMessageDlg*>(TopDialog());
            return box && box->EndCode() == 0;
        }, [&] { asked.push_back(TakeMessage()); });
        view.multiMenu.ChooseItem(view.multiMenu.FindItem(nullptr, command));
        ASSERT_TRUE(WaitPumping([&] {
            Settle();
            return script.Done();
        })) << command;
        Settle();
        ASSERT_EQ(asked.size(), 1u) << command;
        EXPECT_NE(asked[0].find(u"b.png"), std::u16string::npos) << Utf16ToUtf8(asked[0]);
    }
}

// Every album dialog opens in the program as the user reaches it: from the album menu's photo
// sub-menu with a photo selected, from the toolbar, from the search and folder pages.
TEST_F(AlbumPageTest, EachAlbumDialogOpensFromWhereTheUserReachesIt)
{
    const std::filesystem::path folder = fixed / "P";
    PhotoListTest::WritePicture(folder / "a.jpg", 0xFF405060, 80, 60);
    ASSERT_NO_FATAL_FAILURE(OpenPane());
    ASSERT_TRUE(pane->folderPage->GotoPath(folder));
    Settle();
    AlbumPageView& view = *View();
    ClickItem(1);
    ASSERT_EQ(pane->photoList.MenuContext().files, 1);

    // Waits for a dialog the check accepts on top, cancels it and tells whether one came.
    const auto opens = [&](const std::function<bool(CDialogSprite*)>& isIt, const std::function<void()>& act) {
        bool seen = false;
        ScriptedResponder script;
        script.When([&] { return TopDialog() != nullptr && TopDialog()->EndCode() == 0; }, [&] {
            seen = isIt(TopDialog());
            if (auto* box = dynamic_cast<CSMessageDlg*>(TopDialog()))
                ADD_FAILURE() << "message: " << Utf16ToUtf8(box->text);
            TopDialog()->EndDialog(2);
        });
        act();
        const bool done = WaitPumping([&] {
            Settle();
            return script.Done();
        });
        Settle();
        return done && seen;
    };
    // The photo sub-menu's row is enabled; its choice reaches the page as the menu's does.
    const auto fromPhotoMenu = [&](int command) {
        return [&view, this, command] {
            ClickTool(kAlbumToolMenu);
            int id = 0;
            bool enabled = false;
            CSMenu* sub = nullptr;
            const int row = view.photoMenu.FindItem(nullptr, command);
            EXPECT_TRUE(view.photoMenu.ItemState(row, &id, &enabled, &sub) && enabled) << command;
            view.albumMenu.Close(false);
            Settle();
            view.RunAlbumCommand(command);
        };
    };
    const auto is = [](auto* typed) {
        return [](CDialogSprite* dialog) { return dynamic_cast<decltype(typed)>(dialog) != nullptr; };
    };
    EXPECT_TRUE(opens(is(static_cast<CExifDlg*>(nullptr)), fromPhotoMenu(kPhotoCmdProperties))) << "EXIF";
    EXPECT_TRUE(opens(is(static_cast<CAddTagDlg*>(nullptr)), fromPhotoMenu(kPhotoCmdAddTag))) << "add tag";
    EXPECT_TRUE(opens(is(static_cast<CRenameDlg*>(nullptr)), fromPhotoMenu(kPhotoCmdRename))) << "rename";
    EXPECT_TRUE(opens(is(static_cast<CBatchDlg*>(nullptr)), fromPhotoMenu(kPhotoCmdBatch))) << "batch";
    // The batch print dialog starts from the system's printer choice, answered with a PDF printer.
    SetPrinterResponder([&](ScriptedPrinter* printer) {
        printer->pdfFile = temp / "unused.pdf";
        return PrinterAnswer::kChosen;
    });
    EXPECT_TRUE(opens(is(static_cast<CBatchPrintDlg*>(nullptr)), fromPhotoMenu(kPhotoCmdPrint))) << "print";
    EXPECT_TRUE(opens(is(static_cast<CBatchDlg*>(nullptr)), [this] { ClickTool(kAlbumToolBatch); })) << "button 3";
    EXPECT_TRUE(opens(is(static_cast<CBatchPrintDlg*>(nullptr)), [this] { ClickTool(kAlbumToolPrint); }))
        << "button 4";
    SetPrinterResponder(nullptr);
    EXPECT_TRUE(opens(is(static_cast<CSearchScopeDlg*>(nullptr)), [&view] {
        view.RunAlbumCommand(kAlbumCmdSearchScope);
    })) << "search scope";
    EXPECT_TRUE(opens(is(static_cast<CFavManageDlg*>(nullptr)), [this] {
        pane->folderPage->ShowFavouritesMenu();
        Settle();
        pane->folderPage->favouritesMenu.ChooseItem(
            pane->folderPage->favouritesMenu.FindItem(nullptr, kFavouriteMenuManage));
    })) << "favourites";
    // The catalog editor from the search page's tool bar.
    AppData().config.indexedFolders.resize(1);
    view.RunAlbumCommand(kAlbumCmdSearchMode);
    Settle();
    ASSERT_FALSE(pane->InFolderMode());
    CSSearchPage& search = *pane->searchPage;
    search.tree.SelectNode(search.catalogRoot, true);
    Settle();
    EXPECT_TRUE(opens(is(static_cast<CAddCatalogDlg*>(nullptr)), [this] {
        const PanelItem* tool = pane->searchPage->toolBar.FindItem(kSearchToolNewCatalog);
        ASSERT_NE(tool, nullptr);
        EXPECT_TRUE(tool->enabled);
        ClickAt(&pane->searchPage->toolBar,
                {(tool->rect.left + tool->rect.right) / 2, (tool->rect.top + tool->rect.bottom) / 2});
    })) << "catalog editor";
}

TEST_F(AlbumPageTest, TheNoticeLineAppearsWithTheHeadline)
{
    ASSERT_NO_FATAL_FAILURE(OpenPane());
    AlbumPageView& view = *View();
    EXPECT_FALSE(view.toolbar.FindItem(kAlbumToolNotice)->visible);
    ServerNews news;
    news.headline = std::u16string(300, u'h');
    news.message = u"A new version";
    news.link = u"https://example.org/v2";
    albumPage->ShowServerNews(news);
    Settle();
    PanelItem* item = view.toolbar.FindItem(kAlbumToolNotice);
    EXPECT_TRUE(item->visible);
    EXPECT_EQ(std::u16string(item->tip).substr(0, 4), u"hhhh");
}

// The notice asks to open its link only when the link is one that opens; Yes to it opens the link
// or, when the desktop refuses it, says so. A link it will not open is no question: the notice
// shows with OK alone.
TEST_F(AlbumPageTest, TheNoticeOffersOnlyALinkThatOpensAndTellsARefusal)
{
    ASSERT_NO_FATAL_FAILURE(OpenPane());
    struct Case {
        const char* name;
        std::u16string link;
        bool desktopOpens;
        bool asked;       // the notice's box has Yes and No
        bool told;        // after Yes, a second box says the page cannot be opened
    };
    const Case cases[] = {
        {"a web address", u"https://example.org/v2", true, true, false},
        {"a web address the desktop refuses", u"https://example.org/v3", false, true, true},
        {"a space in the host", u"http://exa mple.org", true, false, false},
        {"no host", u"https://?q=1", true, false, false},
        {"a file", u"file:///etc/passwd", true, false, false},
    };
    std::vector<std::string> opened;
    bool desktopOpens = true;
    SetWebAddressHandler([&](const std::string& address) {
        opened.push_back(address);
        return desktopOpens;
    });
    for (const Case& c : cases) {
        ServerNews news;
        news.headline = u"News";
        news.message = u"A new version";
        news.link = c.link;
        albumPage->ShowServerNews(news);
        Settle();
        opened.clear();
        desktopOpens = c.desktopOpens;
        bool yesNo = false, okOnly = false;
        std::vector<std::u16string> told;
        ScriptedResponder script;
        script.AtDepth(1, [&] {
            auto* box = dynamic_cast<CSMessageDlg*>(TopDialog());
            ASSERT_NE(box, nullptr);
            yesNo = box->GetControl(kMessageYesId)->visible.load() && box->GetControl(kMessageNoId)->visible.load();
            okOnly = box->GetControl(1)->visible.load() && !box->GetControl(kMessageYesId)->visible.load();
            box->EndDialog(yesNo ? kMessageYesId : 1);
        });
        script.When([&] { return TopDialog() && TopDialog()->EndCode() == 0 && ModalDialogDepth.load() == 1; },
                    [&] { told.push_back(TakeMessage()); });
        // The notice's button as its press reaches the page (at this window's width the sort buttons
        // lie over it).
        SpriteMessage press{};
        press.message = SM_PANEL_CLICK;
        press.wparam = kAlbumToolNotice;
        press.sender = &View()->toolbar;
        View()->OnSpriteMessage(&press);
        ASSERT_TRUE(WaitPumping([&] {
            Settle();
            return script.Acted() > 0 && ModalDialogDepth.load() == 0 && window->popupStack.empty();
        })) << c.name;
        EXPECT_EQ(yesNo, c.asked) << c.name;
        EXPECT_EQ(okOnly, !c.asked) << c.name;
        EXPECT_EQ(opened, c.asked ? std::vector<std::string>{Utf16ToUtf8(c.link)} : std::vector<std::string>{})
            << c.name;
        const std::u16string refusal = FormatText(Resources.Text(u"pageOpenFailed"), {c.link});
        EXPECT_EQ(told, c.told ? std::vector<std::u16string>{refusal} : std::vector<std::u16string>{}) << c.name;
    }
    SetWebAddressHandler(nullptr);
}

// The preview covers the whole page, the toolbar included: the top of a large photo shows.
TEST_F(AlbumPageTest, ThePreviewIsDrawnOverTheToolbar)
{
    const std::filesystem::path folder = fixed / "P";
    PhotoListTest::WritePicture(folder / "big.png", 0xFF2040C0, 1600, 1200);
    ASSERT_NO_FATAL_FAILURE(OpenPane());
    ASSERT_TRUE(pane->folderPage->GotoPath(folder));
    Settle();
    CSAlbumPhotoList& list = pane->photoList;
    ASSERT_EQ(list.ItemCount(), 2);  // "..", big.png
    pane->OpenItem(1, list.PhotoItem(1));
    Settle();
    ASSERT_TRUE(pane->preview.IsShowing() && pane->preview.HasImage());
    // The middle of the toolbar lies on the fitted photo.
    CAlbumToolbar& toolbar = View()->toolbar;
    POINT at;
    toolbar.PointToWindow(&at, {toolbar.Width() / 2, toolbar.Height() / 2});
    const RECT drawn = pane->preview.DrawnRect();
    POINT topLeft, bottomRight;
    pane->preview.PointToWindow(&topLeft, {drawn.left, drawn.top});
    pane->preview.PointToWindow(&bottomRight, {drawn.right, drawn.bottom});
    ASSERT_TRUE(at.x > topLeft.x && at.x < bottomRight.x && at.y > topLeft.y && at.y < bottomRight.y);
    ScopedPixelBuffer frame;
    FrameAndPaint(*window, clock.now += kFrameIntervalMs);
    ASSERT_TRUE(WaitPumping([&] { return window->host().presenter().CopyFrame(frame); }));
    const uint8_t* px = Bgra8PixelAddress(frame.get(), at.x, at.y);
    EXPECT_NEAR(px[0], 0xC0, 4);
    EXPECT_NEAR(px[1], 0x40, 4);
    EXPECT_NEAR(px[2], 0x20, 4);
}

// ---- the album in the whole program ----

// The program's parts installed as main() installs them and its main window offscreen, in a home
// of the test's own: what the photo list hands on reaches the editor and the batch dialog.
class AlbumInProgramTest : public UiTest {
protected:
    static constexpr int kWidth = 1000;
    static constexpr int kHeight = 700;

    void SetUp() override
    {
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_PICTURES_DIR"}) {
            const char* value = std::getenv(name);
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
        UiTest::SetUp();
        unexpectedDialogs = std::make_unique<ScriptedResponder>();
        scratch_.UseAsHome();
        ASSERT_TRUE(InitApplicationData()) << AppData().lastError;
        ASSERT_TRUE(Resources.Init(DV_PROGRAM_DATA)) << Resources.LastError();
        SetDialogTemplates(nullptr);
        InstallProgramServices(services);
        ASSERT_TRUE(WriteSettingDword("Editor", "AutoWizard", 0));
        ASSERT_TRUE(WriteSettingDword("Program", "Animation", 0));
        window_ = std::make_unique<COrvelleDlg>(HeadlessOptions(kWidth, kHeight));
        ASSERT_TRUE(window_->CreateAndInitialise(u"test"));
        window_->host().Resize(kWidth, kHeight);
        ASSERT_TRUE(WaitPumping([&] { return window_->host().ClientWidth() == kWidth; }));
        // The deferred start-up makes the tools and starts the album.
        ASSERT_TRUE(WaitPumping([] { return FindTool(kToolCrop) != nullptr; }));
    }
    void TearDown() override
    {
        window_.reset();
        AlgorithmThread.Shutdown();
        InstallEngineHost(nullptr);
        AnimationsEnabled = 1;
        DeleteTempFiles();
        ProcessTempFolder().Close();
        AppData().config = ConfigContents{};
        AppData().configPath.clear();
        UiTest::TearDown();
        for (const auto& [name, value] : saved_)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }
    CDialogSprite* TopDialog()
    {
        const auto& stack = window_->popupStack;
        return stack.empty() ? nullptr : dynamic_cast<CDialogSprite*>(stack.back());
    }

    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};
    ScratchFolder scratch_;
    // No steps of its own: a dialog that none of the test's steps expects fails the test.
    std::unique_ptr<ScriptedResponder> unexpectedDialogs;
    std::unique_ptr<COrvelleDlg> window_;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(AlbumInProgramTest, EditOpensOnePhotoInTheEditorAndMoreInTheBatchDialog)
{
    const std::filesystem::path folder = scratch_.path() / "shots";
    std::filesystem::create_directories(folder);
    PhotoListTest::WritePicture(folder / "a.png", 0xFF405060, 80, 60);
    PhotoListTest::WritePicture(folder / "b.png", 0xFF605040, 80, 60);
    auto* album = dynamic_cast<CSAlbumPage*>(window_->albumPage);
    ASSERT_NE(album, nullptr);
    auto* pane = dynamic_cast<AlbumFolderPane*>(album->Content());
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pane->folderPage->GotoPath(folder));
    CSAlbumPhotoList& list = pane->photoList;
    ASSERT_TRUE(WaitPumping([&] { return list.ItemCount() == 3; }));  // "..", a, b
    ASSERT_EQ(list.PhotoItem(1)->path, folder / "a.png");

    // The batch dialog is expected only for the second Edit.
    size_t entries = 0;
    ScriptedResponder script;
    script.When([this] { return dynamic_cast<CBatchDlg*>(TopDialog()) != nullptr; },
                [&] {
                    entries = dynamic_cast<CBatchDlg*>(TopDialog())->entries.size();
                    TopDialog()->EndDialog(2);
                });
    list.SelectItem(1, 0);
    list.RunCommand(kPhotoCmdEdit);
    PumpMessagesUntilIdle();
    ASSERT_EQ(entries, 0u) << "one photo went to the batch dialog";
    ASSERT_EQ(window_->mainTabs.PageCount(), 2);
    CSTabPage* page = window_->mainTabs.PageAt(1);
    ASSERT_TRUE(page && (page->flags.load() & kEditPageFlag));
    EXPECT_EQ(std::u16string(static_cast<CSEditPage*>(page)->title), u"a.png");

    list.SelectItem(2, 2);
    list.RunCommand(kPhotoCmdEdit);
    EXPECT_TRUE(script.Done()) << "no batch dialog opened";
    EXPECT_EQ(entries, 2u);
    EXPECT_EQ(window_->mainTabs.PageCount(), 2);
}

}  // namespace
}  // namespace album_preview_test
