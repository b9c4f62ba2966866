// The folder page in a real window on a virtual X server, worked with xdotool: the rows clicked as
// a user clicks them, the history walked with the back button, and the path bar's sibling menu
// opened by resting the pointer on a tag. Screenshots go to DV_SCREENSHOT_DIR.
#include <cstdlib>

#include "folder_page_support.h"
#include "formats/pixel_file.h"

namespace folder_page_xvfb_test {
namespace {

class FolderPageXvfbTest : public FolderPageTest {
public:
    void SetUp() override
    {
        if (!std::getenv("DV_XDOTOOL"))
            GTEST_SKIP() << "runs under a virtual X server (folder_page_under_xvfb)";
        FolderPageTest::SetUp();
    }
    // xdotool relative to the window; the test clock moves on so that no two clicks pair up.
    void Xdotool(const std::string& arguments)
    {
        clock.now += 1000;
        ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
    }
    void ClickAtWindow(POINT at)
    {
        Xdotool("mousemove --window " + std::to_string(native->winId()) + " " + std::to_string(at.x) + " " +
                std::to_string(at.y) + " click 1");
    }
    void XClickRow(const std::filesystem::path& folder)
    {
        const int row = RowOf(folder);
        ASSERT_GE(row, 0) << folder;
        POINT at;
        const int rh = page->tree.rowHeight.load();
        page->tree.PointToWindow(&at, {page->tree.rows[static_cast<size_t>(row)].depth * kTreeIndentPerLevel + 60,
                                       row * rh - page->tree.scrollY.load() + rh / 2});
        ClickAtWindow(at);
        ASSERT_TRUE(WaitPumping([&] {
            Settle();
            return page->CurrentFolder() == folder;
        })) << "the click on " << folder << " did not select it";
    }
    void XClickSprite(CSprite* sprite, const std::filesystem::path& expected)
    {
        POINT at;
        sprite->PointToWindow(&at, {sprite->Width() / 2, sprite->Height() / 2});
        ClickAtWindow(at);
        ASSERT_TRUE(WaitPumping([&] {
            Settle();
            return page->CurrentFolder() == expected;
        })) << "expected " << expected;
    }
    void Screenshot(const char* name)
    {
        Settle();
        FrameAndPaint(*window, clock.now.load());
        ScopedPixelBuffer frame;
        ASSERT_TRUE(window->host().presenter().CopyFrame(frame));
        const char* dir = std::getenv("DV_SCREENSHOT_DIR");
        const std::filesystem::path folder = dir ? dir : DV_SCREENSHOT_DEFAULT_DIR;
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(SaveBgra8Image(frame.get(), folder / name, false));
    }
};

}  // namespace

TEST_F(FolderPageXvfbTest, XdotoolWalksTheTreeTheHistoryAndTheSiblingMenu)
{
    OpenPage();
    window->host().SetFocus();
    ASSERT_EQ(page->CurrentFolder(), fixed / "Photos");
    Screenshot("folder_page_start.png");
    // The album page opens the folder entry "Photos" (no final '/') after "Photos 2" was shown.
    XClickRow(fixed / "Photos 2");
    ASSERT_TRUE(Go(fixed / "Photos"));
    EXPECT_EQ(page->CurrentFolder(), fixed / "Photos");
    // P, Q, R, back twice, then S.
    XClickRow(fixed / "P");
    XClickRow(fixed / "Q");
    XClickRow(fixed / "R");
    XClickSprite(&page->back, fixed / "Q");
    XClickSprite(&page->back, fixed / "P");
    XClickRow(fixed / "S");
    EXPECT_EQ(page->History(), (std::vector<std::filesystem::path>{fixed / "Photos", fixed / "P", fixed / "S"}));
    EXPECT_EQ(page->HistoryIndex(), 2);
    Screenshot("folder_page_history.png");
    // Resting on the folder's tag opens its siblings; choosing one goes there.
    CSFolderTag& bar = page->pathBar;
    const std::vector<int> widths = bar.TagWidths();
    ASSERT_EQ(widths.size(), 2u);
    POINT over;
    bar.PointToWindow(&over, {widths[1] + widths[0] / 2, bar.Height() / 2});
    // The pointer comes from the tree, which keeps the capture until the pointer has left it, as
    // a hand moving over the bar does in several steps.
    const auto moveTo = [&](int x) {
        Xdotool("mousemove --window " + std::to_string(native->winId()) + " " + std::to_string(x) + " " +
                std::to_string(over.y));
    };
    moveTo(over.x - 4);
    const auto& captures = window->captureList;
    ASSERT_TRUE(WaitPumping([&] {
        return std::find(captures.begin(), captures.end(), &page->tree) == captures.end();
    })) << "the tree kept the pointer";
    moveTo(over.x);
    ASSERT_TRUE(WaitPumping([&] {
        Settle();
        return bar.MenuParent() != nullptr && !window->popupStack.empty();
    })) << "no sibling menu opened";
    Screenshot("folder_page_sibling_menu.png");
    const int photos = 2;  // media, P, Photos, ...
    int top = 0;
    ASSERT_TRUE(bar.menu.ItemTop(photos, &top));
    const RECT menuRect = bar.menu.rect.Load();
    const RECT rows = bar.menu.RowsRect();
    ClickAtWindow({menuRect.left + rows.left + 30, menuRect.top + top + kMenuItemHeight / 2});
    ASSERT_TRUE(WaitPumping([&] {
        Settle();
        return page->CurrentFolder() == fixed / "Photos";
    })) << "the menu's choice did not go to Photos";
    Screenshot("folder_page_after_menu.png");
}

}  // namespace folder_page_xvfb_test
