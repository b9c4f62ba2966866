// Popup menus under real Qt keys and mouse events: item rules, measuring, opening up and scrolled
// near the bottom, keys that wrap and skip, letters that reach the parent menu, sub-menus that stay
// open for the adjacent row, choices reported by id, clicks outside replayed underneath, tips, and a
// screenshot of a scrolled menu.
#include "ui/menu.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "formats/pixel_file.h"
#include "ui/animation_switch.h"
#include "widget_test_window.h"

namespace menu_test {
namespace {

class MenuTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        AnimationsEnabled = 1;
        RECT r{0, 0, 10, 10};
        ASSERT_TRUE(menu.Create(nullptr, window.get(), 50, &r, 200));
        ASSERT_TRUE(sub.Create(nullptr, window.get(), 51, &r, 201));
    }
    void TearDown() override
    {
        AnimationsEnabled = 1;
        window->ForgetTopLevel(&menu);
        window->ForgetTopLevel(&sub);
        WidgetTest::TearDown();
    }
    // Frames until the opening fade is over.
    void Opened(CSMenu& m)
    {
        for (int i = 0; i < 20 && m.animMode.load() != kMenuIdle; ++i)
            Frame();
        ASSERT_EQ(m.animMode.load(), kMenuIdle);
        ASSERT_EQ(m.opacity.load(), 255);
    }
    void Track(CSMenu& m, POINT at, bool down = true)
    {
        ASSERT_TRUE(window->router.TrackPopupMenu(&m, at, down, true, &background));
        Opened(m);
    }
    std::vector<SpriteMessage> Choices()
    {
        std::vector<SpriteMessage> found;
        for (const SpriteMessage& m : background.Received())
            if (m.message == SM_MENU_CHOICE)
                found.push_back(m);
        return found;
    }
    // Frames until the menu has closed (a choice or dismissal fade ends in a posted message).
    void Closed(CSMenu& m)
    {
        for (int i = 0; i < 20 && m.visible.load(); ++i)
            Frame();
        ASSERT_EQ(m.visible.load(), 0);
    }
    void FillKeys()
    {
        menu.AddItem(u"a", 11, u"Alpha", nullptr, nullptr, nullptr, nullptr);
        menu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        menu.AddItem(u"b", 12, u"Bravo", nullptr, nullptr, nullptr, nullptr);
        menu.AddItem(u"C", 13, u"Charlie", nullptr, nullptr, nullptr, nullptr);
        menu.AddItem(u"d", 14, u"Delta", nullptr, nullptr, nullptr, nullptr);
        menu.AddItem(u"e", 15, u"Echo", nullptr, nullptr, nullptr, nullptr);
        menu.EnableItem(12, false);
        menu.EnableItem(15, false);
    }
    void FillWithSubMenu()
    {
        sub.AddItem(u"f", 21, u"First", nullptr, nullptr, nullptr, nullptr);
        sub.AddItem(u"s", 22, u"Second", nullptr, nullptr, nullptr, nullptr);
        menu.AddItem(u"o", 1, u"Open", nullptr, u"Ctrl+O", nullptr, nullptr);
        menu.AddItem(u"r", 2, u"Recent", nullptr, nullptr, nullptr, &sub);
        menu.AddItem(u"v", 3, u"Save", nullptr, nullptr, nullptr, nullptr);
        menu.AddItem(u"x", 4, u"Export", nullptr, nullptr, nullptr, nullptr);
        menu.AddItem(u"q", 5, u"Quit", nullptr, nullptr, nullptr, nullptr);
    }

    CSMenu menu;
    CSMenu sub;
};

TEST_F(MenuTest, ItemRulesAndMeasuring)
{
    EXPECT_EQ(menu.AddItem(u"o", 1, u"Open", nullptr, u"Ctrl+O", nullptr, nullptr), 0);
    EXPECT_EQ(menu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 1);  // separator
    EXPECT_EQ(menu.AddItem(u"o", 7, u"Other", nullptr, nullptr, nullptr, nullptr), 0);    // same key
    EXPECT_EQ(menu.AddItem(u"z", 1, u"Again", nullptr, nullptr, nullptr, nullptr), 0);    // same id
    // Keyless items differ by id only: an empty key never matches another empty key.
    EXPECT_EQ(menu.AddItem(u"", 2, u"Close", nullptr, nullptr, nullptr, nullptr), 2);
    EXPECT_EQ(menu.AddItem(u"", 3, u"Recent", nullptr, nullptr, nullptr, &sub), 3);
    EXPECT_EQ(sub.parentMenu, &menu);
    const std::u16string longIcon(32, u'i');
    EXPECT_EQ(menu.AddItem(u"i", 4, u"Icon", longIcon.c_str(), nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(menu.AddItem(u"l", 5, std::u16string(70, u'L').c_str(), nullptr, u"Umschalt+Strg+S", nullptr, nullptr), 4);
    EXPECT_EQ(menu.ItemCount(), 5);
    EXPECT_EQ(menu.FindItem(u"l", 0), 4);
    EXPECT_EQ(menu.FindItem(nullptr, 3), 3);
    EXPECT_EQ(menu.FindItem(u"nothing", 99), -1);

    menu.SetItemTip(5, std::u16string(600, u't').c_str());
    EXPECT_EQ(menu.ItemTip(4), std::u16string(509, u't') + u"..");
    menu.SetItemTip(5, nullptr);
    EXPECT_EQ(menu.ItemTip(4), u"");

    // Widths: text + 13, accelerator or arrow + 50, + 5, widest wins, then the icon column.
    // "Open"/"Ctrl+O": 28 + 13 + 42 + 50 + 5 = 138; "Recent" with the 16-px arrow: 126; the long
    // label is cut to 61 characters and "..", its accelerator to 7 and "..": 441 + 13 + 63 + 50 + 5.
    int w = 0, h = 0;
    ASSERT_TRUE(menu.MeasurePopup(&w, &h));
    EXPECT_EQ(w, 572 + kMenuMinIconColumn);
    EXPECT_EQ(h, 2 + 20 + 10 + 20 + 20 + 20);
    menu.ReleaseBuffers(false);
    menu.AddItem(u"o", 1, u"Open", nullptr, u"Ctrl+O", nullptr, nullptr);
    menu.AddItem(u"r", 3, u"Recent", nullptr, nullptr, nullptr, &sub);
    ASSERT_TRUE(menu.MeasurePopup(&w, &h));
    EXPECT_EQ(w, 138 + kMenuMinIconColumn);
    EXPECT_EQ(h, 2 + 20 + 20);

    // An icon in neither skin folder: the menu is not shown.
    menu.AddItem(u"m", 6, u"Missing", u"nosuchicon.png", nullptr, nullptr, nullptr);
    EXPECT_FALSE(window->router.TrackPopupMenu(&menu, {10, 10}, true, true, &background));
    EXPECT_TRUE(window->popupStack.empty());
}

TEST_F(MenuTest, TwelveItemsNearTheBottomOpenUpwardScrolledToTheirEnd)
{
    for (int i = 0; i < 12; ++i) {
        const std::u16string label = u"Item " + std::u16string(1, u'A' + i);
        menu.AddItem(nullptr, 100 + i, label.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    ASSERT_TRUE(window->router.TrackPopupMenu(&menu, {50, 150}, true, true, &background));
    // Rows start spread out (k = 2 for 12 items) and converge while the menu opens.
    int top = 0;
    ASSERT_TRUE(menu.ItemTop(11, &top));
    EXPECT_EQ(top, 129);
    Opened(menu);
    EXPECT_EQ(window->popupStack.back(), &menu);
    const RECT rows = menu.RowsRect();
    EXPECT_EQ(rows.top, 20);
    EXPECT_EQ(rows.bottom, 150);
    EXPECT_EQ(menu.TotalHeight(), 242);
    EXPECT_EQ(menu.ScrollOffset(), 242 - 150 + 20);
    EXPECT_EQ(menu.scrollBar.visible.load(), 1);
    EXPECT_EQ(menu.scrollBar.max.load(), 242);
    EXPECT_EQ(menu.scrollBar.page.load(), 130);
    EXPECT_EQ(menu.scrollBar.pos.load(), 112);

    // The wheel scrolls by 20 px, never past either end.
    Wheel(60, 100, 120);
    EXPECT_EQ(menu.ScrollOffset(), 92);
    ASSERT_TRUE(menu.ItemTop(11, &top));
    EXPECT_EQ(top, 149);
    Wheel(60, 100, -120);
    Wheel(60, 100, -120);
    EXPECT_EQ(menu.ScrollOffset(), 112);
    for (int i = 0; i < 8; ++i)
        Wheel(60, 100, 120);
    EXPECT_EQ(menu.ScrollOffset(), 0);

    // The embedded bar's arrow steps the menu by 4 px through its messages.
    Wheel(60, 100, -120);
    Frame();
    const RECT bar = menu.scrollBar.rect.Load();
    const int barX = menu.rect.Load().left + bar.left + 8;
    CSScrollBar::lastRepeatTick = 0;
    Move(barX, bar.top + bar.bottom - bar.top - 5);
    Press(barX, bar.top + bar.bottom - bar.top - 5);  // the second arrow
    Frame();
    EXPECT_EQ(menu.ScrollOffset(), 24);
    Release(barX, bar.bottom - 5);
    Move(60, 100);
    // A click on the track after the thumb takes the bar's new position.
    Move(barX, bar.top + 110);
    Click(barX, bar.top + 110);
    EXPECT_EQ(menu.ScrollOffset(), std::min(24 + 130, 112));
    Move(60, 100);
    menu.Close(false);
}

// A window the size of a desktop's, for menus longer than any room in it.
class LongMenuTest : public MenuTest {
protected:
    LongMenuTest()
    {
        width_ = 1600;
        height_ = 1000;
    }
};

TEST_F(LongMenuTest, AMenuThatFitsNowhereOpensWhereTheRoomIs)
{
    // A folder star's menu with 256 favourites, asked to open downward from the top of the window:
    // it scrolls in the 900 px below, not in the strip above the star.
    const auto fill = [this] {
        for (int i = 0; i < 256; ++i) {
            const std::u16string label =
                u"Favourite " + std::u16string(1, u'A' + i % 26) + std::u16string(1, u'a' + i / 26);
            menu.AddItem(nullptr, 100 + i, label.c_str(), nullptr, nullptr, nullptr, nullptr);
        }
    };
    fill();
    Track(menu, {40, 80});
    EXPECT_EQ(menu.RowsRect().top, 80);
    EXPECT_EQ(menu.RowsRect().bottom, 1000 - 20);
    EXPECT_EQ(menu.ScrollOffset(), 0);  // the first entries show first
    menu.Close(false);
    Closed(menu);

    // Near the bottom the room is above: upward, as tall as the room there, scrolled to its end.
    fill();
    Track(menu, {40, 900});
    EXPECT_EQ(menu.RowsRect().top, 20);
    EXPECT_EQ(menu.RowsRect().bottom, 900);
    menu.Close(false);
    Closed(menu);

    // Asked upward near the top: down is the larger side.
    fill();
    Track(menu, {40, 80}, false);
    EXPECT_EQ(menu.RowsRect().top, 80);
    EXPECT_EQ(menu.RowsRect().bottom, 1000 - 20);
    menu.Close(false);
}

TEST_F(MenuTest, KeysWrapSkipAndChooseByIdOrLetter)
{
    FillKeys();
    Track(menu, {10, 10});
    const auto hotAfter = [&](int qtKey) {
        Key(qtKey);
        return menu.HotItem();
    };
    EXPECT_EQ(hotAfter(Qt::Key_Up), 4);    // nothing hot: from the last, Echo is disabled
    EXPECT_EQ(hotAfter(Qt::Key_Down), 0);  // past the last selectable: round to the first
    EXPECT_EQ(hotAfter(Qt::Key_Up), 4);    // up on the first wraps to the last selectable
    EXPECT_EQ(hotAfter(Qt::Key_Home), 0);
    EXPECT_EQ(hotAfter(Qt::Key_Down), 3);  // the separator and disabled Bravo are skipped
    EXPECT_EQ(hotAfter(Qt::Key_End), 4);
    Key(Qt::Key_B, "b");  // disabled: no choice
    Key(Qt::Key_Up);
    Key(Qt::Key_Return);
    Closed(menu);
    auto choices = Choices();
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].wparam, 13);
    EXPECT_EQ(choices[0].lparam, 0);  // never the released item
    EXPECT_EQ(choices[0].sender, &menu);
    EXPECT_EQ(menu.ItemCount(), 0);  // a choice empties the menu
    EXPECT_TRUE(window->popupStack.empty());

    // A typed letter chooses the item whose key is that letter in either case.
    FillKeys();
    Track(menu, {10, 10});
    Key(Qt::Key_C, "c");
    Closed(menu);
    choices = Choices();
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[1].wparam, 13);

    // Escape closes without a choice; without animations a choice ends on the next frame.
    FillKeys();
    Track(menu, {10, 10});
    Key(Qt::Key_Escape);
    Closed(menu);
    EXPECT_EQ(Choices().size(), 2u);
    AnimationsEnabled = 0;
    FillKeys();
    ASSERT_TRUE(window->router.TrackPopupMenu(&menu, {10, 10}, true, true, &background));
    Frame();
    EXPECT_EQ(menu.opacity.load(), 255);
    Key(Qt::Key_Home);
    Key(Qt::Key_Return);
    Frame();
    EXPECT_EQ(menu.visible.load(), 0);
    ASSERT_EQ(Choices().size(), 3u);
    EXPECT_EQ(Choices()[2].wparam, 11);
}

// The command runs while the menu fades: the owner has the choice before any frame of the fade,
// input has left the menus (parent included), and the end of the fade sends nothing more.
TEST_F(MenuTest, AChoiceReachesTheOwnerAtOnceWhileTheMenuFadesOut)
{
    FillWithSubMenu();
    Track(menu, {10, 10});
    Move(30, 36);  // "Recent" opens the sub-menu
    ASSERT_EQ(window->popupStack.back(), &sub);
    Opened(sub);
    Key(Qt::Key_S, "s");
    ASSERT_EQ(Choices().size(), 1u);
    EXPECT_EQ(Choices()[0].wparam, 22);
    EXPECT_EQ(sub.visible.load(), 1);
    EXPECT_EQ(sub.animMode.load(), kMenuChosen);
    EXPECT_TRUE(window->popupStack.empty());
    Key(Qt::Key_F, "f");  // keys during the fade choose nothing more
    Closed(sub);
    Closed(menu);
    EXPECT_EQ(Choices().size(), 1u);
    EXPECT_EQ(sub.ItemCount(), 0);
}

TEST_F(MenuTest, SubMenusStayOpenForTheNextRowAndLettersReachTheParent)
{
    FillWithSubMenu();
    Track(menu, {10, 10});
    // Rows start at 11 + 20 i in the window.
    Move(30, 36);  // "Recent"
    EXPECT_EQ(menu.HotItem(), 1);
    ASSERT_EQ(window->popupStack.back(), &sub);
    EXPECT_EQ(sub.rect.Load().left, 10 + menu.MenuWidth() + 1);
    Opened(sub);
    Move(30, 56);  // the adjacent row: the sub-menu stays
    EXPECT_EQ(menu.HotItem(), 2);
    EXPECT_EQ(window->popupStack.back(), &sub);
    EXPECT_EQ(sub.visible.load(), 1);
    Move(30, 76);  // two rows away: it closes
    EXPECT_EQ(menu.HotItem(), 3);
    EXPECT_EQ(window->popupStack.back(), &menu);
    EXPECT_EQ(sub.visible.load(), 0);

    // In the sub-menu, a letter only the parent has chooses the parent's item.
    Move(30, 36);
    ASSERT_EQ(window->popupStack.back(), &sub);
    Opened(sub);
    Key(Qt::Key_X, "x");
    Closed(menu);
    ASSERT_EQ(Choices().size(), 1u);
    EXPECT_EQ(Choices()[0].wparam, 4);
    EXPECT_EQ(sub.visible.load(), 0);
    EXPECT_TRUE(window->popupStack.empty());

    // A click on a sub-menu row chooses it and closes both.
    FillWithSubMenu();
    Track(menu, {10, 10});
    Move(30, 36);
    Opened(sub);
    const int subX = sub.rect.Load().left + 20;
    Move(subX, 31 + 1 + 5);
    Click(subX, 31 + 1 + 5);
    Closed(sub);
    Closed(menu);
    ASSERT_EQ(Choices().size(), 2u);
    EXPECT_EQ(Choices()[1].wparam, 21);
    EXPECT_EQ(Choices()[1].sender, &sub);
    EXPECT_TRUE(window->popupStack.empty());
}

TEST_F(MenuTest, ClickOutsideClosesAndReachesWhatLiesUnderneath)
{
    FillKeys();
    Track(menu, {10, 10});
    const uint32_t before = clock.now.load();
    const size_t downs = background.downs.size();
    Click(300, 180);
    EXPECT_EQ(menu.visible.load(), 0);
    EXPECT_TRUE(window->popupStack.empty());
    EXPECT_TRUE(Choices().empty());
    EXPECT_GE(clock.now.load() - before, static_cast<uint32_t>(kMenuReplayWaitMs));
    ASSERT_TRUE(WaitPumping([&] { return background.downs.size() > downs; }));
    EXPECT_EQ(background.downs.back().x, 300);
    EXPECT_EQ(background.downs.back().y, 180);

    // A right click inside does nothing; outside it closes the menu too.
    FillKeys();
    Track(menu, {10, 10});
    Click(30, 15, Qt::RightButton);
    EXPECT_EQ(menu.visible.load(), 1);
    Click(300, 180, Qt::RightButton);
    EXPECT_EQ(menu.visible.load(), 0);
}

TEST_F(MenuTest, ARowWithATipShowsItOnceTheBarSettles)
{
    FillKeys();
    menu.SetItemTip(14, u"Removes the\nselection");
    Track(menu, {10, 10});
    Move(30, 81 + 5);  // "Delta": rows at 11, 31 (the 10-px separator), 41, 61, 81
    ASSERT_EQ(menu.HotItem(), 4);
    EXPECT_FALSE(window->router.TipShown());
    Frames(6);
    ASSERT_TRUE(window->router.TipShown());
    EXPECT_EQ(std::u16string(window->tip.TipText()), u"Removes the\nselection");
    const RECT tip = window->tip.rect.Load();
    EXPECT_EQ(tip.left, 10 + menu.MenuWidth());
    Move(30, 16);  // another row hides it
    EXPECT_FALSE(window->router.TipShown());
    menu.Close(false);
}

// Under a virtual X server (the menu_under_xvfb test sets DV_XDOTOOL): xdotool moves the real
// pointer and types; the X events reach the menu through the window system.
TEST_F(MenuTest, XdotoolDrivesAMenu)
{
    if (!std::getenv("DV_XDOTOOL"))
        GTEST_SKIP() << "runs under a virtual X server (menu_under_xvfb)";
    FillWithSubMenu();
    Track(menu, {10, 10});
    window->host().SetFocus();
    const std::string id = std::to_string(native->winId());
    const auto xdotool = [](const std::string& arguments) { return std::system(("xdotool " + arguments).c_str()); };
    ASSERT_EQ(xdotool("mousemove --window " + id + " 30 36"), 0);  // "Recent" opens its sub-menu
    ASSERT_TRUE(WaitPumping([&] { return !window->popupStack.empty() && window->popupStack.back() == &sub; }));
    Opened(sub);
    ASSERT_EQ(xdotool("mousemove --window " + id + " 30 76"), 0);  // two rows away: it closes
    ASSERT_TRUE(WaitPumping([&] { return menu.HotItem() == 3 && sub.visible.load() == 0; }));
    ASSERT_EQ(xdotool("key --clearmodifiers Down"), 0);
    ASSERT_TRUE(WaitPumping([&] { return menu.HotItem() == 4; }));
    ASSERT_EQ(xdotool("key --clearmodifiers Return"), 0);
    ASSERT_TRUE(WaitPumping([&] {
        Frame();
        return !Choices().empty();
    }));
    EXPECT_EQ(Choices()[0].wparam, 5);

    // A click on a row chooses it.
    FillWithSubMenu();
    Track(menu, {10, 10});
    ASSERT_EQ(xdotool("mousemove --window " + id + " 30 56 click 1"), 0);  // "Save"
    ASSERT_TRUE(WaitPumping([&] {
        Frame();
        return Choices().size() == 2;
    }));
    EXPECT_EQ(Choices()[1].wparam, 3);
}

TEST_F(MenuTest, ScreenshotOfAScrolledMenu)
{
    Resources.painter.SetTextRenderer(&SystemTextRenderer());
    const char16_t* labels[] = {u"Open photo", u"Open recent", u"Save", u"Save as", u"Export", u"Print",
                                u"Rotate left", u"Rotate right", u"Crop", u"Resize", u"Sharpen", u"Blur",
                                u"Curves", u"Levels"};
    int id = 300;
    for (const char16_t* label : labels) {
        ++id;
        menu.AddItem(nullptr, id, label, nullptr, id % 3 == 0 ? u"Ctrl+K" : nullptr, nullptr, nullptr);
        if (id == 304)
            menu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    menu.CheckItem(309, true);
    menu.EnableItem(306, false);
    Track(menu, {60, 180});
    Wheel(80, 100, 120);
    Wheel(80, 100, 120);
    Move(80, 100);
    Frames(8);
    ASSERT_EQ(menu.scrollBar.visible.load(), 1);
    EXPECT_GT(menu.ScrollOffset(), 0);
    ScopedPixelBuffer frame;
    ASSERT_TRUE(window->host().presenter().CopyFrame(frame));
    const char* dir = std::getenv("DV_SCREENSHOT_DIR");
    const std::filesystem::path folder = dir ? dir : DV_SCREENSHOT_DEFAULT_DIR;
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(SaveBgra8Image(frame.get(), folder / "menu_scrolled.png", false));
    menu.Close(false);
}

}  // namespace
}  // namespace menu_test
