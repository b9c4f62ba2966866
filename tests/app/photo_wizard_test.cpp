// The photo-fix wizard in a headless window with real clicks: the board's cards and fix buttons,
// choosing a problem and then another, the single-fix cards, the check box written to the settings
// at once, missing pictures, and the way from an opened page through the edit view to the chosen
// fix's command. Under a virtual X server the drawn board is checked on the screen and saved.
#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/contracts/services.h"
#include "app/contracts/temp_files.h"
#include "app/edit_page.h"
#include "app/editor_commands.h"
#include "app/editor_pages.h"
#include "app/photo_wizard.h"
#include "app_test_support.h"
#include "core/colour.h"
#include "formats/pixel_file.h"
#include "history_test_support.h"
#include "ui/dialog_template.h"
#include "ui/dialog_test_support.h"
#include "ui/input_router.h"
#include "ui/settings_store.h"
#include "ui/tab_frame.h"
#include "ui/widget_test_window.h"
#include "page_command_window.h"

namespace photo_wizard_test {
namespace {

namespace fs = std::filesystem;

ScratchFolder& Home()
{
    static ScratchFolder home;
    return home;
}

class PhotoWizardTest : public WidgetTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    PhotoWizardTest()
    {
        width_ = 900;
        height_ = 640;
    }
    void SetUp() override
    {
        static const bool tempReady = [] {
            Home().UseAsHome();
            std::string error;
            return InitTempFiles(&error);
        }();
        ASSERT_TRUE(tempReady);
        BuildGammaTables();
        WidgetTest::SetUp();
        SetDialogTemplates(nullptr);
        AnimationsEnabled = 0;
        fs::remove_all(Home().path() / "config");
    }
    void TearDown() override
    {
        AnimationsEnabled = 1;
        WidgetTest::TearDown();
    }

    CWizardDlg* Wizard()
    {
        return window->popupStack.empty() ? nullptr : dynamic_cast<CWizardDlg*>(window->popupStack.back());
    }
    // A real click at the centre of a board item.
    void ClickBoardItem(int id)
    {
        CWizardDlg* wizard = Wizard();
        ASSERT_NE(wizard, nullptr);
        const PanelItem* item = wizard->board.FindItem(id);
        ASSERT_NE(item, nullptr) << id;
        POINT p;
        wizard->board.PointToWindow(&p, {(item->rect.left + item->rect.right) / 2, (item->rect.top + item->rect.bottom) / 2});
        Move(p.x, p.y);
        Click(p.x, p.y);
    }
    // Ends a wizard that a failed step left open, so that a fault fails the test instead of hanging it.
    void EndIfStillOpen()
    {
        CWizardDlg* wizard = Wizard();
        if (wizard && !WaitPumping([&] { return wizard->EndCode() != 0; })) {
            ADD_FAILURE() << "the wizard stayed open";
            wizard->EndDialog(99);
        }
    }
    // Runs the wizard with the action inside its modal loop; the wizard's end code.
    int RunWith(const std::function<void()>& action, int* fix)
    {
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            action();
            EndIfStillOpen();
        });
        const int code = RunPhotoWizard(fix);
        EXPECT_TRUE(responder.Done());
        return code;
    }
    bool Shown(int id)
    {
        const PanelItem* item = Wizard() ? Wizard()->board.FindItem(id) : nullptr;
        return item && item->visible;
    }
    // The ids of the board's visible items, in board order.
    std::vector<int> ShownIds()
    {
        std::vector<int> ids;
        if (CWizardDlg* wizard = Wizard()) {
            std::lock_guard<std::recursive_mutex> guard(wizard->board.lock);
            for (const PanelItem* item : wizard->board.items)
                if (item->visible)
                    ids.push_back(item->id);
        }
        return ids;
    }

    CommandRecordingPage* OpenPhoto(CSTabFrame& frame)
    {
        auto* page = new CommandRecordingPage(u"photo.jpg");
        if (!AddFlatLayer(&page->Document(), 40, 30, Px(9000, 30000, 50000), u"photo") || frame.AddPage(page) < 0) {
            delete page;
            return nullptr;
        }
        page->RefreshView();
        Frame();
        return page;
    }
};

const std::vector<int> kCardsView{10, 20, 30, 40, 50, 60, 70, 80, 90};

TEST_F(PhotoWizardTest, ChoosingAProblemShowsItsFixesAndAnotherRestoresItsCard)
{
    std::vector<std::vector<int>> views;
    std::vector<RECT> stair;
    auto action = [&] {
        CWizardDlg* wizard = Wizard();
        ASSERT_NE(wizard, nullptr);
        EXPECT_EQ(wizard->board.ItemCount(), 28);
        EXPECT_EQ(wizard->groupedIds, (std::vector<unsigned>{10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33, 40, 41, 42,
                                                              50, 51, 52, 53, 54, 60, 61, 62, 63, 64}));
        // The board covers the placeholder, which is 12 x 8 cells.
        for (const ControlDescriptor& d : wizard->descriptors)
            if (d.controlId == kWizardBoardPlaceholderId) {
                const RECT board = wizard->board.rect.Load();
                EXPECT_EQ(board.left, d.rect.left);
                EXPECT_EQ(board.bottom, d.rect.bottom);
            }
        views.push_back(ShownIds());
        for (int id : {11, 12, 13})
            stair.push_back(wizard->board.FindItem(id)->rect);
        ClickBoardItem(10);
        EXPECT_TRUE(WaitPumping([&] { return !Shown(10); }));
        views.push_back(ShownIds());
        ClickBoardItem(40);
        EXPECT_TRUE(WaitPumping([&] { return !Shown(40); }));
        views.push_back(ShownIds());
        ClickBoardItem(42);
    };
    int fix = -1;
    EXPECT_EQ(RunWith(action, &fix), 1);
    EXPECT_EQ(fix, 42);
    EXPECT_EQ(ModalDialogDepth.load(), 0);
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(views[0], kCardsView);
    EXPECT_EQ(views[1], (std::vector<int>{11, 12, 13, 20, 30, 40, 50, 60, 70, 80, 90}));
    EXPECT_EQ(views[2], (std::vector<int>{10, 20, 30, 41, 42, 50, 60, 70, 80, 90}));

    // Exposure's fixes step across the card, each 10 px lower than the one before.
    ASSERT_EQ(stair.size(), 3u);
    const int cw = (stair[0].right - stair[0].left) * 3 / 4;
    EXPECT_EQ(stair[0].left, 0);
    EXPECT_EQ(stair[0].top, 0);
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(stair[i].left - stair[i - 1].left, stair[0].right - stair[0].left) << i;
        EXPECT_EQ(stair[i].top - stair[i - 1].top, 10) << i;
        EXPECT_EQ(stair[i].bottom - stair[i].top, stair[0].bottom - stair[0].top) << i;
    }
    EXPECT_GE(cw, 1);
}

TEST_F(PhotoWizardTest, TheSingleFixCardsEndTheWizardAtOnceWithTheirId)
{
    for (int card : {70, 80, 90}) {
        SCOPED_TRACE(card);
        int fix = -1;
        EXPECT_EQ(RunWith([&] { ClickBoardItem(card); }, &fix), 1);
        EXPECT_EQ(fix, card);
    }
}

TEST_F(PhotoWizardTest, AFixsTipGoesWithTheChoiceAndWithTheWizard)
{
    InputRouter& router = InputRouterFor(window.get());
    // Hovers an item until its tip shows; false when it never does.
    const auto hoverUntilTip = [&](int id) {
        CWizardDlg* wizard = Wizard();
        const PanelItem* item = wizard ? wizard->board.FindItem(id) : nullptr;
        if (!item)
            return false;
        POINT p;
        wizard->board.PointToWindow(&p, {(item->rect.left + item->rect.right) / 2, (item->rect.top + item->rect.bottom) / 2});
        Move(p.x, p.y);
        return WaitPumping([&] {
            Frame();
            return router.TipShown();
        });
    };
    struct Case {
        const char* what;
        bool choose;  // click the hovered fix, or close the wizard with its close button
        int code;
    };
    for (const Case& c : {Case{"a fix chosen", true, 1}, Case{"the wizard closed", false, 2}}) {
        SCOPED_TRACE(c.what);
        int fix = -1;
        bool tipShown = false;
        const int code = RunWith(
            [&] {
                ClickBoardItem(20);
                tipShown = hoverUntilTip(23);
                if (c.choose)
                    ClickBoardItem(23);
                else
                    Wizard()->EndDialog(2);
            },
            &fix);
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(tipShown);
        EXPECT_FALSE(router.TipShown()) << "the tip stayed on the page";
        Frames(3);
        EXPECT_FALSE(router.TipShown()) << "a late tip request brought it back";
    }
}

TEST_F(PhotoWizardTest, TheCheckBoxIsStoredAsSoonAsItChangesWhateverWayTheWizardEnds)
{
    EXPECT_EQ(ReadSettingDword("Editor", "AutoWizard", 7), 7u);
    bool storedWhileOpen = false;
    std::u16string shownBefore;
    auto action = [&] {
        CSprite* box = Wizard()->GetControl(kWizardAutoStartId);
        ASSERT_NE(box, nullptr);
        auto* control = dynamic_cast<CDialogControl*>(box);
        char16_t text[8] = {};
        control->GetText(text, 8, 0);
        shownBefore = text;
        POINT p;
        box->PointToWindow(&p, {10, box->Height() / 2});
        Move(p.x, p.y);
        Click(p.x, p.y);
        // Stored while the wizard is still open.
        storedWhileOpen = WaitPumping([] { return ReadSettingDword("Editor", "AutoWizard", 7) == 0; });
        CSprite* close = Wizard()->GetControl(2);
        close->PointToWindow(&p, {close->Width() / 2, close->Height() / 2});
        Move(p.x, p.y);
        Click(p.x, p.y);
    };
    int fix = -1;
    EXPECT_EQ(RunWith(action, &fix), 2);
    EXPECT_EQ(fix, -1);
    EXPECT_EQ(shownBefore, u"1");  // no setting yet: the wizard starts after opening
    EXPECT_TRUE(storedWhileOpen);
    EXPECT_EQ(ReadSettingDword("Editor", "AutoWizard", 7), 0u);

    // The next wizard shows the stored choice; Enter closes it without a fix.
    std::u16string shownNext;
    auto next = [&] {
        char16_t text[8] = {};
        dynamic_cast<CDialogControl*>(Wizard()->GetControl(kWizardAutoStartId))->GetText(text, 8, 0);
        shownNext = text;
        Key(Qt::Key_Return);  // no fix chosen: nothing to run
    };
    EXPECT_EQ(RunWith(next, &fix), 2);
    EXPECT_EQ(fix, -1);
    EXPECT_EQ(shownNext, u"0");
}

TEST_F(PhotoWizardTest, AMissingIconStripOrCardPictureShowsNoWizard)
{
    for (const char* missing : {"wizard.png", "noise.jpg", "instantfilter.png"}) {
        SCOPED_TRACE(missing);
        ScratchFolder program;
        fs::copy(fs::path(DV_PROGRAM_DATA), program.path(), fs::copy_options::recursive);
        ASSERT_TRUE(fs::remove(program.path() / "skin" / missing));
        ASSERT_TRUE(Resources.Init(program.path()));
        SetDialogTemplates(nullptr);
        bool opened = false;
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            opened = true;
            Key(Qt::Key_Escape);
        });
        int fix = -1;
        EXPECT_EQ(RunPhotoWizard(&fix), 0);
        PumpMessagesUntilIdle();
        EXPECT_FALSE(opened);
        EXPECT_EQ(fix, -1);
        EXPECT_TRUE(window->popupStack.empty());
        EXPECT_EQ(ModalDialogDepth.load(), 0);
    }
    ASSERT_TRUE(Resources.Init(DV_PROGRAM_DATA));
    Resources.painter.SetTextRenderer(&text);
    SetDialogTemplates(nullptr);
}

// After a photo is opened the wizard starts from the page's edit view, and the fix clicked on its
// board reaches the page as the editor command of that fix.
TEST_F(PhotoWizardTest, TheOpenedPhotosWizardTurnsTheClickedFixIntoTheEditorCommand)
{
    CSTabFrame frame;
    const RECT r{0, 0, width_, height_};
    ASSERT_TRUE(frame.Create(&background, nullptr, 5, &r, 0));
    background.AddChild(&frame);
    Frame();
    CommandRecordingPage* page = OpenPhoto(frame);
    ASSERT_NE(page, nullptr);
    InstallPhotoWizard(services);
    ASSERT_TRUE(services.photoWizard);
    for (int card : {90, 70}) {
        bool opened = false;
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            opened = Wizard() != nullptr;
            ClickBoardItem(card);
            EndIfStillOpen();
        });
        services.photoWizard(page);
        ASSERT_TRUE(WaitPumping([&] { return responder.Done() && ModalDialogDepth.load() == 0; }));
        EXPECT_TRUE(opened);
        ASSERT_TRUE(WaitPumping([&] {
            Frame();
            return page->received.size() == (card == 90 ? 1u : 2u);
        }));
    }
    EXPECT_EQ(page->received, (std::vector<int>{cmd::kFilterGallery, cmd::kColourEnhance}));
    background.RemoveChild(&frame);
}

class PhotoWizardXvfbTest : public PhotoWizardTest {
};

// Distinct colours (4 bits a channel) in a rectangle of the screenshot.
int DistinctColours(const PixelBuffer& shot, int left, int top, int right, int bottom)
{
    std::set<int> seen;
    for (int y = std::max(0, top); y < std::min(bottom, shot.height); ++y)
        for (int x = std::max(0, left); x < std::min(right, shot.width); ++x) {
            const uint8_t* p = Bgra8PixelAddress(&shot, x, y);
            seen.insert((p[2] >> 4) << 8 | (p[1] >> 4) << 4 | p[0] >> 4);
        }
    return static_cast<int>(seen.size());
}

// On a real X server every card of the board shows its photo: many colours inside each card.
TEST_F(PhotoWizardXvfbTest, TheScreenShowsEveryCardsPicture)
{
    if (!std::getenv("DV_XVFB"))
        GTEST_SKIP() << "runs under a virtual X server (photo_wizard_under_xvfb)";
    Resources.painter.SetTextRenderer(&SystemTextRenderer());
    const char* dir = std::getenv("DV_SCREENSHOT_DIR");
    const fs::path folder = dir ? dir : DV_SCREENSHOT_DEFAULT_DIR;
    fs::create_directories(folder);
    const fs::path shotFile = folder / "photo_wizard.png";
    std::vector<std::pair<int, int>> colours;  // card, distinct colours
    bool shown = false;
    auto action = [&] {
        CWizardDlg* wizard = Wizard();
        ASSERT_NE(wizard, nullptr);
        const QPoint origin = native->mapToGlobal(QPoint(0, 0));
        ScopedPixelBuffer shot;
        auto cardColours = [&](int card) {
            const PanelItem* item = wizard->board.FindItem(card);
            RECT r;
            wizard->board.RectToWindow(&r, &item->rect);
            return DistinctColours(*shot.get(), origin.x() + r.left, origin.y() + r.top, origin.x() + r.right,
                                   origin.y() + r.bottom);
        };
        // The screen shows the board once every card holds a picture's many colours.
        shown = WaitPumping(
            [&] {
                Frame();
                FreePixelBuffer(shot);
                if (std::system(("import -window root '" + shotFile.string() + "'").c_str()) != 0 ||
                    !LoadBgra8Image(shot, shotFile))
                    return false;
                for (int card : kCardsView)
                    if (cardColours(card) < 40)
                        return false;
                return true;
            },
            20000);
        for (int card : kCardsView)
            colours.push_back({card, cardColours(card)});
        Key(Qt::Key_Escape);
    };
    int fix = -1;
    EXPECT_EQ(RunWith(action, &fix), 2);
    EXPECT_TRUE(shown) << "the screen never showed every card; see " << shotFile;
    for (const auto& [card, n] : colours)
        EXPECT_GE(n, 40) << "card " << card;
    EXPECT_TRUE(fs::exists(shotFile));
}

}  // namespace
}  // namespace photo_wizard_test
