// The adjust panel's menus of a real editor page in a real main window (offscreen), with the hooks
// the program installs at start-up: every entry is enabled exactly when its command would run, and
// the enabled ones run when chosen.
#include <QGuiApplication>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/contracts/application_data.h"
#include "app/contracts/services.h"
#include "app/contracts/temp_files.h"
#include "app/edit_page.h"
#include "app/editor_commands.h"
#include "app/editor_hooks.h"
#include "app/editor_pages.h"
#include "app/layer_page.h"
#include "app/main_window.h"
#include "app_test_support.h"
#include "formats/pixel_file.h"
#include "menu_walk.h"
#include "page_command_window.h"
#include "platform/web_address.h"
#include "support/image_fixtures.h"
#include "ui/animation_switch.h"
#include "ui/dialog_test_support.h"
#include "ui/menu.h"
#include "ui/resource_manager.h"

namespace editor_live_menus_test {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1000;
constexpr int kHeight = 700;

// When a command of the live program does something.
enum class Runs {
    kNever,      // its dialog or tool is not built yet: always greyed
    kAlways,     // built, needs nothing more on an open photo
    kUndoStep,   // a step before the current one
    kRedoStep,   // a step after the current one
    kClipboard,  // a picture on the clipboard
    kSelection,  // a selection (the selection menu lists these only then)
};

const std::map<int, Runs>& LiveCommands()
{
    static const std::map<int, Runs> table = [] {
        std::map<int, Runs> t;
        for (int id : {cmd::kCrop, cmd::kRotateFree, cmd::kLensDistortion, cmd::kFreeCrop, cmd::kImageSize,
                       cmd::kCanvasSize, cmd::kContentResize, cmd::kShape, cmd::kVisualExposure, cmd::kSpotMetering,
                       cmd::kBrightnessContrast, cmd::kCurves, cmd::kThreshold, cmd::kFilm, cmd::kEnhanceDynamic,
                       cmd::kVisualColour, cmd::kClickWhiteBalance, cmd::kHsbCurves, cmd::kColourEnhance,
                       cmd::kColourMixer, cmd::kToneMaker, cmd::kColourAdjust, cmd::kNoiseReduction,
                       cmd::kSkinClean, cmd::kRepairTool, cmd::kAdvancedSharpen, cmd::kAdvancedBlur, cmd::kLensBlur,
                       cmd::kDiffuse, cmd::kStarlight, cmd::kGradient, cmd::kFilterGallery, cmd::kRedEyeTool,
                       cmd::kDefog, cmd::kPurpleFringe, cmd::kDescreen, cmd::kSave, cmd::kPrint,
                       cmd::kPhotoProperties, cmd::kApplyOnOthers})
            t[id] = Runs::kNever;
        for (int id : {cmd::kRotateRight, cmd::kRotateLeft, cmd::kMirror, cmd::kFlip, cmd::kAutoLevels,
                       cmd::kAutoContrast, cmd::kAutoLevelsLinear, cmd::kAutoContrastLinear, cmd::kAutoWhiteBalance,
                       cmd::kQuickSharpen, cmd::kQuickEdgeSharpen, cmd::kQuickBlur, cmd::kQuickTextureSharpen,
                       cmd::kSmartErase, cmd::kSelectAll, cmd::kCopy, cmd::kWizard, cmd::kClosePage, cmd::kHelp,
                       cmd::kSettings, cmd::kAbout, cmd::kDefaultLanguage, cmd::kChromaCutout, cmd::kInOutCutout,
                       cmd::kLoadLayer})
            t[id] = Runs::kAlways;
        for (int id : {cmd::kSelectNone, cmd::kSelectInverse, cmd::kExpand, cmd::kShrink, cmd::kEdge, cmd::kFeather,
                       cmd::kDeleteSelected, cmd::kInpaint, cmd::kSelectionToMask})
            t[id] = Runs::kSelection;
        t[cmd::kUndo] = Runs::kUndoStep;
        t[cmd::kRedo] = Runs::kRedoStep;
        t[cmd::kPaste] = Runs::kClipboard;
        return t;
    }();
    return table;
}

struct Situation {
    bool undoStep = false;
    bool redoStep = false;
    bool clipboard = false;
    bool selection = false;
};

bool Expected(int id, const Situation& s)
{
    if (id >= cmd::kFirstLanguage && id <= cmd::kLastLanguage)
        return true;
    const auto it = LiveCommands().find(id);
    if (it == LiveCommands().end())
        return false;
    switch (it->second) {
    case Runs::kNever: return false;
    case Runs::kAlways: return true;
    case Runs::kUndoStep: return s.undoStep;
    case Runs::kRedoStep: return s.redoStep;
    case Runs::kClipboard: return s.clipboard;
    case Runs::kSelection: return s.selection;
    }
    return false;
}

class EditorLiveMenusTest : public UiTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    void SetUp() override
    {
        UiTest::SetUp();
        scratch_.UseAsHome();
        ASSERT_TRUE(InitApplicationData()) << AppData().lastError;
        ASSERT_TRUE(Resources.Init(DV_PROGRAM_DATA)) << Resources.LastError();
        SetDialogTemplates(nullptr);
        AnimationsEnabled = 0;
        window = std::make_unique<PageCommandWindow>(HeadlessOptions(kWidth, kHeight));
        ASSERT_TRUE(window->CreateAndInitialise(u"test"));
        AnimationsEnabled = 0;
        window->host().Resize(kWidth, kHeight);
        ASSERT_TRUE(WaitPumping([&] { return window->host().ClientWidth() == kWidth; }));
        // What the program installs at start-up; then the outside world the test controls: the
        // clipboard's answer, the fill colour of Delete, the browser, and no wizard on opening.
        InstallEditorHooks(services);
        services.photoWizard = nullptr;
        services.menuSources.clipboardHasImage = [this] { return clipboardHasPicture; };
        services.fillColourPicker = [](uint16_t rgb[3]) {
            rgb[0] = 65535;
            rgb[1] = rgb[2] = 0;
            return true;
        };
        SetWebAddressHandler([this](const std::string& address) {
            opened.push_back(address);
            return true;
        });
    }
    void TearDown() override
    {
        window.reset();

        SetWebAddressHandler(nullptr);
        AnimationsEnabled = 1;
        // The temporary folder lived in this test's scratch home: the next test opens its own.
        DeleteTempFiles();
        ProcessTempFolder().Close();
        UiTest::TearDown();
    }

    CSEditPage* OpenPhoto()
    {
        ScopedPixelBuffer pixels;
        EXPECT_TRUE(MakePatternBgra8(pixels, 24, 16));
        const fs::path path = scratch_.path() / "pier.png";
        EXPECT_TRUE(SaveBgra8Image(pixels, path, false));
        OpenInEditor(path.u16string(), kOpenFile, nullptr, kNoCutout);
        CSTabPage* current = window->mainTabs.CurrentPage();
        return current && (current->flags.load() & kEditPageFlag) ? static_cast<CSEditPage*>(current) : nullptr;
    }

    // Opens the adjust panel's main menu as a press of its button does and reads every entry of
    // it, its sub-menus and their nested menus: command id -> enabled (sub-menu rows left out).
    std::map<int, bool> LiveMenus(CSEditPage* page)
    {
        std::map<int, bool> entries;
        CSAdjustPage& panel = page->adjustPage;
        if (!panel.OpenMenu(kAdjustButtonMenu)) {
            ADD_FAILURE() << "the main menu did not open";
            return entries;
        }
        EXPECT_TRUE(WalkMenuEntries(panel.mainMenu, -1, [&entries](int id, bool enabled) {
            // An id in two menus (copy, film, dynamic range, shape) is enabled alike in both.
            const auto [it, inserted] = entries.emplace(id, enabled);
            EXPECT_TRUE(inserted || it->second == enabled) << "id " << id << " differs between menus";
        }));
        panel.mainMenu.Close(false);
        PumpMessagesUntilIdle();
        return entries;
    }

    void ExpectMenusMatch(CSEditPage* page, const Situation& s, const char* name)
    {
        SCOPED_TRACE(name);
        const std::map<int, bool> entries = LiveMenus(page);
        ASSERT_FALSE(entries.empty());
        for (const auto& [id, enabled] : entries) {
            EXPECT_TRUE(LiveCommands().count(id) || (id >= cmd::kFirstLanguage && id <= cmd::kLastLanguage))
                << "entry " << id << " is missing from the table";
            EXPECT_EQ(enabled, Expected(id, s)) << "entry " << id;
        }
        // Every command of the table is offered (the selection's only with a selection).
        for (const auto& [id, runs] : LiveCommands())
            if (runs != Runs::kSelection || s.selection)
                EXPECT_TRUE(entries.count(id)) << "entry " << id << " is not offered";
        for (const auto& [id, runs] : LiveCommands())
            if (runs == Runs::kSelection && !s.selection)
                EXPECT_FALSE(entries.count(id)) << "entry " << id << " is offered without a selection";
    }

    // Chooses an entry as the menu does: message 11 to its owner, the page.
    void Choose(CSEditPage* page, int id)
    {
        PostSpriteMessage(page, SM_MENU_CHOICE, id, 0, &page->adjustPage.mainMenu);
        PumpMessagesUntilIdle();
    }

    ScratchFolder scratch_;
    std::unique_ptr<PageCommandWindow> window;
    bool clipboardHasPicture = false;
    std::vector<std::string> opened;
};

TEST_F(EditorLiveMenusTest, EveryEntryIsEnabledExactlyWhenItsCommandRuns)
{
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    HistoryStore& history = page->History();
    ASSERT_EQ(history.Count(), 1);

    ExpectMenusMatch(page, {}, "a freshly opened photo");

    // A quarter turn from the menu is a step to undo; select all gives a selection.
    Choose(page, cmd::kRotateRight);
    ASSERT_EQ(history.Count(), 2);
    EXPECT_EQ(page->Document().width, 16);
    Choose(page, cmd::kSelectAll);
    ASSERT_TRUE(WaitPumping([&] { return page->Document().selection.data != nullptr; }));
    clipboardHasPicture = true;
    ExpectMenusMatch(page, {true, false, true, true}, "after a turn, with a selection and a picture to paste");

    // Delete selected fills the base layer with the chosen colour.
    Choose(page, cmd::kDeleteSelected);
    ASSERT_TRUE(WaitPumping([&] { return Bgra16Row(&page->Document().GetLayer(0)->pixels, 3)[5].r == 65535; }));
    Choose(page, cmd::kSelectNone);
    ASSERT_TRUE(WaitPumping([&] { return page->Document().selection.data == nullptr; }));

    // Undo from the menu steps back; redo is then offered and undo is not.
    const int before = history.CurrentIndex();
    ASSERT_GE(before, 1);
    for (int i = before; i > 0; --i) {
        Choose(page, cmd::kUndo);
        ASSERT_TRUE(WaitPumping([&] { return history.CurrentIndex() == i - 1; })) << i;
    }
    EXPECT_EQ(page->Document().width, 24);
    clipboardHasPicture = false;
    ExpectMenusMatch(page, {false, true, false, false}, "undone to the opening step");
    Choose(page, cmd::kRedo);
    ASSERT_TRUE(WaitPumping([&] { return history.CurrentIndex() == 1; }));
    ExpectMenusMatch(page, {true, history.CurrentIndex() < history.Count() - 1, false, false}, "after a redo");

    // Help opens the help page in the browser.
    Choose(page, cmd::kHelp);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].rfind("https://", 0), 0u) << opened[0];
}

TEST_F(EditorLiveMenusTest, CloseFromTheMenuClosesThePageAsItsTabButtonDoes)
{
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    const int pages = window->mainTabs.PageCount();
    ASSERT_TRUE(LiveMenus(page)[cmd::kClosePage]);
    Choose(page, cmd::kClosePage);
    ASSERT_TRUE(WaitPumping([&] { return window->mainTabs.PageCount() == pages - 1; }));
    EXPECT_EQ(window->GetActiveEditPage(), nullptr);
}

}  // namespace
}  // namespace editor_live_menus_test
