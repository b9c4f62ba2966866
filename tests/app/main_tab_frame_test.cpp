// The main window's tab frame under real Qt events: the "Go Album" button of a scrolled strip, the
// close button and preview of hovered editor tabs, switching held while a cut-out page is current,
// dropped files, page removal back to the album, and creation without the frame's skin image.
#include "app/main_tab_frame.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/edit_page.h"
#include "core/text16.h"
#include "ui/animation_switch.h"
#include "ui/widget_test_window.h"

namespace fs = std::filesystem;

namespace main_tab_frame_test {
namespace {

// A page that paints one colour, offers a preview picture and records presses and drops.
class TestPage : public CSTabPage {
public:
    TestPage(const char16_t* title, uint32_t extraFlags) : CSTabPage(title)
    {
        flags = flags.load() | extraFlags;
        if (AllocBgra8Buffer(preview, 40, 30))
            for (int i = 0; i < preview->pixelCount; ++i) {
                const Bgra c{10, 150, 250, 255};
                std::memcpy(preview->data + 4 * static_cast<size_t>(i), &c, 4);
            }
    }
    const PixelBuffer* PreviewImage() override { return offersPreview ? preview.get() : nullptr; }
    bool Draw(DWORD) override
    {
        if (!dirty.load() || !backBuffer.data)
            return false;
        const Bgra c{60, 60, 60, 255};
        for (int i = 0; i < backBuffer.pixelCount; ++i)
            std::memcpy(backBuffer.data + 4 * static_cast<size_t>(i), &c, 4);
        RECT whole{0, 0, 0, 0};
        InvalidateRect(&whole, 1);
        return true;
    }
    void OnLButtonDown(POINT point, UINT) override { presses.push_back(point); }
    int OnDragOver(POINT) override { return DROPEFFECT_COPY; }
    int64_t OnDrop(POINT point, HDROP drop) override
    {
        dropPoint = point;
        dropped = drop->files;
        return 1;
    }

    ScopedPixelBuffer preview;
    bool offersPreview = true;
    std::vector<POINT> presses;
    POINT dropPoint{-1, -1};
    std::vector<fs::path> dropped;
};

constexpr uint32_t kAlbumFlags = 0x4000;
// The frame's place in the window: tests click at frame coordinates plus this offset.
constexpr int kFrameX = 4;
constexpr int kFrameY = 6;
constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 300;

class MainTabFrameTest : public WidgetTest {
protected:
    MainTabFrameTest()
    {
        width_ = 700;
        height_ = 360;
    }
    void SetUp() override
    {
        WidgetTest::SetUp();
        AnimationsEnabled = 0;
        // A top-level sprite, as in the main window: the window's own hit test decides what it gets.
        const RECT r{kFrameX, kFrameY, kFrameX + kFrameWidth, kFrameY + kFrameHeight};
        ASSERT_TRUE(frame.Create(nullptr, window.get(), 100, &r, 2));
        window->AddTopLevel(&frame);
        frame.openFile = [this](const std::u16string& path) { opened.push_back(path); };
        frame.closePage = [this](CSTabPage* page) {
            closeRequests.push_back(page);
            frame.RemovePage(page);
            return true;
        };
        Frame();
    }
    void TearDown() override
    {
        AnimationsEnabled = 1;
        WidgetTest::TearDown();
    }

    TestPage* Add(const char16_t* title, uint32_t extraFlags)
    {
        auto* page = new TestPage(title, extraFlags);
        if (frame.AddPage(page) < 0) {
            delete page;
            return nullptr;
        }
        return page;
    }
    // The album ("Album": 35 px, a 100-px tab) and editor pages titled "Photo NN" (56 px, 121-px
    // tabs); with 7-px characters every tab's extent is known in advance.
    void AddAlbumAndEditors(int editors, uint32_t albumFlags = kAlbumFlags)
    {
        ASSERT_NE(Add(u"Album", albumFlags), nullptr);
        for (int i = 1; i <= editors; ++i) {
            const std::u16string title = u"Photo " + Utf8ToUtf16(std::to_string(100 + i).substr(1));
            ASSERT_NE(Add(title.c_str(), kEditPageFlag), nullptr);
        }
        Frames(2);
    }
    TestPage* Page(int i) { return static_cast<TestPage*>(frame.PageAt(i)); }

    // Real events at frame coordinates.
    void MoveTo(int x, int y) { Move(kFrameX + x, kFrameY + y); }
    void ClickAt(int x, int y)
    {
        MoveTo(x, y);
        Click(kFrameX + x, kFrameY + y);
        Frames(2);
    }
    // Middle of tab i on the strip, in frame coordinates.
    int TabX(int i)
    {
        int l, r;
        frame.GetTabExtent(i, &l, &r);
        return (l + r) / 2 + frame.stripLeft.load() - frame.scroll.load();
    }
    void ClickButton(const CSButton& button)
    {
        const RECT r = button.rect.Load();
        ClickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }

    CSMainTabFrame frame;
    std::vector<std::u16string> opened;
    std::vector<CSTabPage*> closeRequests;
};

TEST_F(MainTabFrameTest, StripGeometryAndWideTabs)
{
    AddAlbumAndEditors(2);
    EXPECT_EQ(frame.stripLeft.load(), 150);
    EXPECT_EQ(frame.stripRight.load(), kFrameWidth - 50);
    struct Case {
        int index, left, right;
    };
    const Case cases[] = {{0, 0, 100}, {1, 100, 221}, {2, 221, 342}, {-1, -1, -1}};
    for (const Case& c : cases) {
        int l, r;
        frame.GetTabExtent(c.index, &l, &r);
        EXPECT_EQ(l, c.left) << "tab " << c.index;
        EXPECT_EQ(r, c.right) << "tab " << c.index;
    }
    // A real click in the middle of the second tab (150 + 160) selects it.
    ClickAt(310, 16);
    EXPECT_EQ(frame.currentIndex.load(), 1);
    // The frame is painted from its own skin image: the tab band left of the "Go Album" button.
    EXPECT_EQ(Presented(*window, kFrameX + 20, kFrameY + 16), (Bgra{0x24, 0x21, 0x20, 255}));
    EXPECT_EQ(frame.goAlbumButton.rect.Load().left, 45);
    EXPECT_EQ(frame.goAlbumButton.Text(), std::u16string(Resources.Text(u"Go Album")));
}

TEST_F(MainTabFrameTest, GoAlbumShowsOnceTheAlbumTabScrollsAwayAndBringsItBack)
{
    AddAlbumAndEditors(12);
    EXPECT_EQ(frame.goAlbumButton.visible.load(), 0);
    ASSERT_EQ(frame.rightArrow.visible.load(), 1);

    // One click on the right arrow moves the strip by exactly one tab: past the album.
    ClickButton(frame.rightArrow);
    EXPECT_EQ(frame.scrollTarget.load(), 100);
    EXPECT_EQ(frame.scroll.load(), 100);
    EXPECT_EQ(frame.goAlbumButton.visible.load(), 1);
    ClickButton(frame.rightArrow);
    ClickButton(frame.rightArrow);
    EXPECT_EQ(frame.scroll.load(), 342);
    ASSERT_TRUE(frame.SelectPage(Page(5), false));

    // Plug-in modes keep it hidden whatever the scroll.
    frame.SetAutoGoAlbum(false);
    Frames(2);
    EXPECT_EQ(frame.goAlbumButton.visible.load(), 0);
    frame.SetAutoGoAlbum(true);
    EXPECT_EQ(frame.goAlbumButton.visible.load(), 1);

    ClickButton(frame.goAlbumButton);
    Frames(2);
    EXPECT_EQ(frame.currentIndex.load(), 0);
    EXPECT_EQ(frame.scrollTarget.load(), 0);
    EXPECT_EQ(frame.scroll.load(), 0);
    EXPECT_EQ(frame.goAlbumButton.visible.load(), 0);
    EXPECT_EQ(Page(0)->visible.load(), 1);
    EXPECT_EQ(Page(5)->visible.load(), 0);

    // With the album current but scrolled out of sight the button still brings the strip back.
    ClickButton(frame.rightArrow);
    ASSERT_EQ(frame.goAlbumButton.visible.load(), 1);
    ClickButton(frame.goAlbumButton);
    Frames(2);
    EXPECT_EQ(frame.currentIndex.load(), 0);
    EXPECT_EQ(frame.scroll.load(), 0);
}

TEST_F(MainTabFrameTest, HoveredEditorTabShowsItsCloseButtonAndInactiveTabsTheirPreview)
{
    AddAlbumAndEditors(3);
    ASSERT_TRUE(frame.SelectPage(Page(1), false));
    Frames(2);

    // Inactive editor tab 2 (221..342): the close button at 342 + 150 - 20, the preview at the
    // tab's left edge, 40 px down, in window coordinates.
    MoveTo(TabX(2), 16);
    EXPECT_EQ(frame.CloseButtonTab(), 2);
    EXPECT_EQ(frame.closeButton.visible.load(), 1);
    const RECT close = frame.closeButton.rect.Load();
    EXPECT_EQ(close.left, 472);
    EXPECT_EQ(close.top, 8);
    EXPECT_EQ(close.right - close.left, 16);
    ASSERT_TRUE(window->router.TipShown());
    const RECT tip = window->tip.rect.Load();
    EXPECT_EQ(tip.left, kFrameX + 150 + 221);
    EXPECT_EQ(tip.top, kFrameY + 40);
    EXPECT_EQ(tip.right - tip.left, 40);
    EXPECT_EQ(tip.bottom - tip.top, 30);

    // The album tab: neither.
    MoveTo(TabX(0), 16);
    EXPECT_EQ(frame.closeButton.visible.load(), 0);
    EXPECT_FALSE(window->router.TipShown());

    // The current editor tab: the close button, no preview.
    MoveTo(TabX(1), 16);
    EXPECT_EQ(frame.closeButton.visible.load(), 1);
    EXPECT_EQ(frame.closeButton.rect.Load().left, 221 + 150 - 20);
    EXPECT_FALSE(window->router.TipShown());

    // An inactive editor page without a preview: the close button only.
    Page(2)->offersPreview = false;
    MoveTo(TabX(2), 16);
    EXPECT_EQ(frame.CloseButtonTab(), 2);
    EXPECT_FALSE(window->router.TipShown());

    // Tab 3 (342..463) runs past the strip's right end (590 - 150 = 440): its preview shows, but
    // no close button over the arrows.
    MoveTo(TabX(3), 16);
    EXPECT_EQ(frame.hoveredTab.load(), 3);
    EXPECT_EQ(frame.closeButton.visible.load(), 0);
    EXPECT_EQ(frame.CloseButtonTab(), -1);
    EXPECT_TRUE(window->router.TipShown());

    // Off the strip onto the page: everything goes.
    MoveTo(300, 150);
    EXPECT_EQ(frame.closeButton.visible.load(), 0);
    EXPECT_EQ(frame.CloseButtonTab(), -1);
}

TEST_F(MainTabFrameTest, CloseButtonClosesEditorTabsAndNeverUnclosablePages)
{
    AddAlbumAndEditors(2);
    ASSERT_NE(Add(u"Locked", kEditPageFlag | 0x8000), nullptr);
    Frames(2);
    CSTabPage* second = Page(2);

    // Onto tab 2, then onto its close button: the button stays and closes that tab.
    MoveTo(TabX(2), 16);
    ASSERT_EQ(frame.CloseButtonTab(), 2);
    const RECT close = frame.closeButton.rect.Load();
    ClickAt(close.left + 8, close.top + 8);
    ASSERT_EQ(closeRequests.size(), 1u);
    EXPECT_EQ(closeRequests[0], second);
    EXPECT_EQ(frame.PageCount(), 3);
    EXPECT_EQ(frame.closeButton.visible.load(), 0);

    // The page marked unclosable shows the button (it is an editor page) but is never closed.
    const int locked = frame.PageCount() - 1;
    MoveTo(TabX(locked), 16);
    ASSERT_EQ(frame.CloseButtonTab(), locked);
    const RECT lockedClose = frame.closeButton.rect.Load();
    ClickAt(lockedClose.left + 8, lockedClose.top + 8);
    EXPECT_EQ(closeRequests.size(), 1u);
    EXPECT_EQ(frame.PageCount(), 3);
}

TEST_F(MainTabFrameTest, CutoutPageHoldsTabSwitchingButKeepsItsOwnInput)
{
    AddAlbumAndEditors(2);
    TestPage* cutout = Add(u"Cut out", kCutoutPageFlag);
    ASSERT_NE(cutout, nullptr);
    // The program opens the cut-out page while the pointer rests on a tab (the strip holds the
    // pointer for that tab).
    MoveTo(TabX(1), 16);
    ASSERT_EQ(frame.hoveredTab.load(), 1);
    ASSERT_TRUE(frame.SelectPage(cutout, true));
    Frames(2);
    EXPECT_TRUE(frame.UserSwitchingLocked());

    // The cut-out page itself gets the mouse: the frame stays enabled in the window and lets go.
    const RECT area = frame.PageArea();
    ClickAt(area.left + 30, area.top + 40);
    ASSERT_EQ(cutout->presses.size(), 1u);
    EXPECT_EQ(cutout->presses[0].x, 30);
    EXPECT_EQ(cutout->presses[0].y, 40);

    ClickAt(TabX(1), 16);
    EXPECT_EQ(frame.CurrentPage(), cutout);
    window->router.SetFocusSprite(&frame, false);
    Key(Qt::Key_Left);
    EXPECT_EQ(frame.CurrentPage(), cutout);
    EXPECT_FALSE(frame.SelectPage(Page(0), false));
    // No close button and no hand on the strip meanwhile.
    MoveTo(TabX(1), 16);
    EXPECT_EQ(frame.closeButton.visible.load(), 0);
    EXPECT_NE(native->cursor().shape(), Qt::PointingHandCursor);

    // The program may still switch (forced); then the user may again.
    ASSERT_TRUE(frame.SelectPage(Page(1), true));
    EXPECT_FALSE(frame.UserSwitchingLocked());
    Frames(2);
    ClickAt(TabX(2), 16);
    EXPECT_EQ(frame.currentIndex.load(), 2);
}

TEST_F(MainTabFrameTest, RemovingTheCurrentPageFallsBackToTheAlbumUnlessACutoutGoes)
{
    struct Case {
        const char* name;
        uint32_t albumFlags;
        uint32_t removedFlags;
        int expectedCurrent;  // index after the removal
    };
    const Case cases[] = {
        {"editor page goes: the album", kAlbumFlags, kEditPageFlag, 0},
        {"cut-out page goes: the page it came from", kAlbumFlags, kCutoutPageFlag, 2},
        {"closable first tab (no album): the page before", 0, kEditPageFlag, 2},
    };
    for (const Case& c : cases) {
        while (frame.PageCount() > 0)
            frame.RemovePage(Page(frame.PageCount() - 1));
        AddAlbumAndEditors(2, c.albumFlags);
        TestPage* removed = Add(u"Leaving", c.removedFlags);
        ASSERT_NE(removed, nullptr);
        ASSERT_TRUE(frame.SelectPage(Page(2), true));
        ASSERT_TRUE(frame.SelectPage(removed, true));
        EXPECT_EQ(frame.RemovePage(removed), 3) << c.name;
        EXPECT_EQ(frame.currentIndex.load(), c.expectedCurrent) << c.name;
        EXPECT_FALSE(frame.UserSwitchingLocked()) << c.name;
    }
    // A page that is not the frame's changes nothing.
    TestPage stranger(u"Stranger", kEditPageFlag);
    EXPECT_EQ(frame.RemovePage(&stranger), 3);
}

TEST_F(MainTabFrameTest, DroppedFilesOpenOnlyKnownImagesAndPagesGetTheirOwnDrops)
{
    AddAlbumAndEditors(1);
    const fs::path folder = fs::temp_directory_path() / ("dv_main_tabs_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path textFile = folder / "notes.txt";
    const fs::path photo = folder / "holiday photo.JPG";
    std::ofstream(textFile) << "not a picture";
    std::ofstream(photo) << "\xFF\xD8\xFF";
    const auto sendDrop = [this](QPointF at, const std::vector<fs::path>& files) {
        QMimeData data;
        QList<QUrl> urls;
        for (const fs::path& f : files)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(f.string())));
        data.setUrls(urls);
        QDragMoveEvent over(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &over);
        const bool accepted = over.isAccepted();
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &drop);
        return accepted;
    };

    // Onto the strip: the text file is skipped without a word, the photo opens.
    EXPECT_TRUE(sendDrop(QPointF(kFrameX + 400, kFrameY + 16), {textFile, photo}));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], PathToUtf16(photo));

    // Paths longer than 512 units are skipped; 512 itself opens.
    opened.clear();
    const auto pathOfLength = [](size_t length) {
        std::string p = "/tmp/";
        p += std::string(length - p.size() - 4, 'a');
        return fs::path(p + ".png");
    };
    EXPECT_TRUE(sendDrop(QPointF(kFrameX + 400, kFrameY + 16), {pathOfLength(513), pathOfLength(512)}));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].size(), 512u);

    // Onto the current page: the page gets the drop in its own coordinates, nothing opens here.
    opened.clear();
    const RECT area = frame.PageArea();
    EXPECT_TRUE(sendDrop(QPointF(kFrameX + area.left + 20, kFrameY + area.top + 25), {photo}));
    EXPECT_TRUE(opened.empty());
    TestPage* album = Page(0);
    ASSERT_EQ(album->dropped.size(), 1u);
    EXPECT_EQ(album->dropPoint.x, 20);
    EXPECT_EQ(album->dropPoint.y, 25);
    fs::remove_all(folder);
}

TEST_F(MainTabFrameTest, OwnPixelsAreTheBorderAndTheStrip)
{
    AddAlbumAndEditors(1);
    Frames(2);
    ASSERT_EQ(frame.animMode.load(), 0);
    struct Case {
        RECT rect;
        bool expected;
    };
    const Case cases[] = {
        {{200, 100, 300, 200}, false},   // inside the page area
        {{200, 41, 300, 60}, true},      // within 10 px below the strip
        {{200, 42, 300, 60}, false},
        {{9, 100, 50, 120}, true},       // near the left edge
        {{600, 100, 631, 120}, true},    // near the right edge
        {{200, 250, 300, 291}, true},    // near the bottom
        {{200, 250, 300, 290}, false},
    };
    for (const Case& c : cases) {
        RECT r = c.rect;
        EXPECT_EQ(frame.HasPixelsIn(&r), c.expected) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
    frame.animMode = kTabMarkerMoves;
    RECT inside{200, 100, 300, 200};
    EXPECT_TRUE(frame.HasPixelsIn(&inside));
    frame.animMode = 0;
}

TEST_F(MainTabFrameTest, CreationFailsWithoutThePageFrameImage)
{
    const fs::path folder = fs::temp_directory_path() / ("dv_main_tabs_skin_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::copy(DV_PROGRAM_DATA, folder, fs::copy_options::recursive);
    fs::remove(folder / "skin" / "maintabframe.png");
    struct RestoreSkin {
        ~RestoreSkin() { Resources.painter.LoadBasicImages(DV_PROGRAM_DATA); }
    } restore;
    ASSERT_TRUE(Resources.painter.LoadBasicImages(folder));

    CSMainTabFrame bare;
    const RECT r{0, 0, 400, 200};
    EXPECT_FALSE(bare.Create(nullptr, window.get(), 100, &r, 2));
    EXPECT_EQ(bare.registryKey.load(), 0) << "a failed creation leaves nothing registered";

    // The same folder with the image: creation succeeds.
    fs::copy_file(fs::path(DV_PROGRAM_DATA) / "skin" / "maintabframe.png", folder / "skin" / "maintabframe.png");
    CSMainTabFrame complete;
    EXPECT_TRUE(complete.Create(nullptr, window.get(), 100, &r, 2));
    EXPECT_NE(complete.GetPageFrameImage()->data, nullptr);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace main_tab_frame_test
