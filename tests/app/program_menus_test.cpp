// The editor's menus in the whole program: its parts installed as main() installs them, a real main
// window offscreen and a real editor page. Every entry of the adjust panel's menus whose work is
// built must be enabled where it can run and must do something when chosen; the entries whose work
// is not built yet are listed here with the reason, and must be greyed.
#include <QGuiApplication>

#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "album/album.h"
#include "app/clipboard_commands.h"
#include "app/about_box.h"
#include "app/app_test_support.h"
#include "app/contracts/services.h"
#include "app/menu_walk.h"
#include "app/application.h"
#include "app/contracts/application_data.h"
#include "app/edit_page.h"
#include "app/editor_commands.h"
#include "app/language_overlay.h"
#include "app/main_window.h"
#include "app/photo_wizard.h"
#include "app/contracts/temp_files.h"
#include "core/algorithm_thread.h"
#include "core/engine_host.h"
#include "dialogs/dialogs.h"
#include "formats/pixel_file.h"
#include "masking/masking.h"
#include "output/output.h"
#include "platform/file_dialog.h"
#include "platform/web_address.h"
#include "support/image_fixtures.h"
#include "support/program_services.h"
#include "tools/tools.h"
#include "platform/ui_application.h"
#include "ui/animation_switch.h"
#include "ui/clipboard_data.h"
#include "ui/dialog_test_support.h"
#include "ui/engine_bridge.h"
#include "ui/menu.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"

namespace program_menus_test {
namespace {

namespace fs = std::filesystem;

// Entries whose feature is not built yet, with what is missing. The menus must grey them; an entry
// leaves this list when its feature lands.
const std::map<int, const char*>& NotBuilt()
{
    static const std::map<int, const char*> list = {};
    return list;
}

uint64_t Fnv(uint64_t hash, const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

uint64_t HashBuffer(const PixelBuffer& buffer, uint64_t hash = 14695981039346656037ull)
{
    return buffer.data ? Fnv(hash, buffer.data, static_cast<size_t>(buffer.byteCount)) : hash;
}

std::string Demangled(const std::type_info& type)
{
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : type.name();
    std::free(name);
    return out;
}

std::string Utf8(std::u16string_view text)
{
    std::string out;
    for (char16_t c : text)
        out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// What a command can change that a user would see.
struct World {
    int pages = 0;
    const CSTabPage* current = nullptr;
    int steps = 0;
    int step = -1;
    int width = 0;
    int height = 0;
    int layers = 0;
    uint64_t pixels = 0;
    uint64_t selection = 0;
    size_t masks = 0;
    const CTool* tool = nullptr;
    uint64_t clipboard = 0;
    bool operator==(const World&) const = default;
};

class ProgramMenusTest : public UiTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

    static constexpr int kWidth = 1000;
    static constexpr int kHeight = 700;

    void SetUp() override
    {
        UiTest::SetUp();
        scratch_.UseAsHome();
        ASSERT_TRUE(InitApplicationData()) << AppData().lastError;
        ASSERT_TRUE(Resources.Init(DV_PROGRAM_DATA)) << Resources.LastError();
        SetDialogTemplates(nullptr);
        InstallProgramServices(services);
        // The user's choices: no wizard over every photo opened, no animations to wait out.
        ASSERT_TRUE(WriteSettingDword("Editor", "AutoWizard", 0));
        ASSERT_TRUE(WriteSettingDword("Program", "Animation", 0));
        // The world outside the program: the browser and the system's file dialogs.
        SetWebAddressHandler([this](const std::string& address) {
            events_.push_back("browser " + address);
            return true;
        });
        SetFileDialogResponder([this](const FileDialogRequest&, fs::path*, int*) {
            events_.push_back("file dialog");
            return OpenFileAnswer::kCancelled;
        });
        window_ = std::make_unique<COrvelleDlg>(HeadlessOptions(kWidth, kHeight));
        ASSERT_TRUE(window_->CreateAndInitialise(u"test"));
        window_->host().Resize(kWidth, kHeight);
        ASSERT_TRUE(WaitPumping([&] { return window_->host().ClientWidth() == kWidth; }));
        // The deferred start-up creates the tools.
        ASSERT_TRUE(WaitPumping([] { return FindTool(kToolCrop) != nullptr; }));
        ScopedPixelBuffer pixels;
        ASSERT_TRUE(MakePatternBgra8(pixels, 24, 16));
        photo_ = scratch_.path() / "pier.png";
        ASSERT_TRUE(SaveBgra8Image(pixels, photo_, false));
        ASSERT_TRUE(MakePatternBgra8(clipPicture_, 5, 3));
    }
    void TearDown() override
    {
        ClosePages();
        window_.reset();
        AlgorithmThread.Shutdown();
        InstallEngineHost(nullptr);
        SetWebAddressHandler(nullptr);
        SetFileDialogResponder(nullptr);
        AnimationsEnabled = 1;
        DeleteTempFiles();
        ProcessTempFolder().Close();
        UiTest::TearDown();
    }

    // A photo as the user has it when every entry can run: two quarter turns (replayable steps), one
    // of them undone, so that undo and redo both have a step; part of the picture selected; a picture
    // on the clipboard. The page of the entry before is kept when that entry changed nothing.
    CSEditPage* PreparedPhoto()
    {
        EXPECT_TRUE(PutImageOnClipboard(clipPicture_));
        if (page_ && Look() == prepared_)
            return page_;
        ClosePages();
        page_ = nullptr;
        OpenInEditor(photo_.u16string(), kOpenFile, nullptr, kNoCutout);
        CSTabPage* current = window_->mainTabs.CurrentPage();
        if (!current || !(current->flags.load() & kEditPageFlag)) {
            ADD_FAILURE() << "the photo did not open";
            return nullptr;
        }
        auto* page = static_cast<CSEditPage*>(current);
        page->RunCommand(cmd::kRotateRight);
        page->RunCommand(cmd::kRotateRight);
        page->RunCommand(cmd::kUndo);
        if (!WaitPumping([&] { return page->History().Count() == 3 && page->History().CurrentIndex() == 1; })) {
            ADD_FAILURE() << "the turns and their undo were not recorded";
            return nullptr;
        }
        COVDoc& doc = page->Document();
        EXPECT_TRUE(AllocPlane8Buffer(&doc.selection, doc.width, doc.height));
        std::memset(doc.selection.data, 0, static_cast<size_t>(doc.selection.byteCount));
        for (int y = 2; y < 9; ++y)
            std::memset(doc.selection.data + static_cast<size_t>(y) * doc.width + 3, 255, 6);
        page->RefreshView();
        PumpMessagesUntilIdle();
        page_ = page;
        prepared_ = Look();
        return page;
    }

    // Closes every page but the album's without asking; cut-out pages go too.
    void ClosePages()
    {
        if (!window_)
            return;
        for (int i = window_->mainTabs.PageCount() - 1; i >= 0; --i) {
            CSTabPage* tab = window_->mainTabs.PageAt(i);
            if (!tab || tab == window_->albumPage)
                continue;
            if (tab->flags.load() & kEditPageFlag) {
                auto* page = static_cast<CSEditPage*>(tab);
                page->savedStepIndex = page->History().CurrentIndex();
            }
            ScriptedResponder no;
            no.When([] { return ModalDialogDepth.load() > 0; },
                    [this] {
                        if (auto* box = dynamic_cast<CSMessageDlg*>(window_->popupStack.back()))
                            box->EndDialog(kMessageNoId);
                    });
            window_->mainTabs.closePage(tab);
        }
        PumpMessagesUntilIdle();
    }

    // Opens the adjust panel's main menu as a press of its button does and reads the entries of its
    // row `row` (a sub-menu with its nested menus, or the row itself; -1: every row): command id ->
    // enabled.
    std::map<int, bool> LiveMenus(CSEditPage* page, int row = -1)
    {
        std::map<int, bool> entries;
        CSAdjustPage& panel = page->adjustPage;
        if (!panel.OpenMenu(kAdjustButtonMenu)) {
            ADD_FAILURE() << "the main menu did not open";
            return entries;
        }
        EXPECT_TRUE(WalkMenuEntries(panel.mainMenu, row, [&entries](int id, bool enabled) {
            entries[id] = entries.count(id) ? entries[id] && enabled : enabled;
        }));
        panel.mainMenu.Close(false);
        PumpMessagesUntilIdle();
        return entries;
    }

    World Look()
    {
        World w;
        w.pages = window_->mainTabs.PageCount();
        w.current = window_->mainTabs.CurrentPage();
        if (w.current && (w.current->flags.load() & kEditPageFlag)) {
            auto* page = static_cast<CSEditPage*>(const_cast<CSTabPage*>(w.current));
            COVDoc& doc = page->Document();
            w.steps = page->History().Count();
            w.step = page->History().CurrentIndex();
            w.width = doc.width;
            w.height = doc.height;
            w.layers = doc.LayerCount();
            uint64_t hash = 14695981039346656037ull;
            for (int i = 0; i < doc.LayerCount(); ++i)
                hash = HashBuffer(doc.GetLayer(i)->pixels, hash);
            w.pixels = hash;
            w.selection = HashBuffer(doc.selection);
            w.masks = doc.masks.size();
            w.tool = page->editView.currentTool;
        }
        // A copy's picture is made on a thread of its own and reaches the clipboard from the event loop.
        EXPECT_TRUE(RunNestedLoop([] { return !ClipboardCopyPending(); }, 30000));
        size_t bytes = 0;
        const std::unique_ptr<uint8_t[]> data = CopyClipboardData(CF_DIB, &bytes);
        w.clipboard = data ? Fnv(14695981039346656037ull, data.get(), bytes) : 0;
        return w;
    }

    // Chooses an entry as the menu does (message 11 to its owner, the page). Every dialog it opens
    // goes first to `dialogAction` (when that returns false, or there is none, Cancel closes it),
    // every message is answered No, the about box is clicked away. Returns what happened that a
    // user would notice, empty when nothing did.
    std::vector<std::string> Choose(CSEditPage* page, int id,
                                    const std::function<bool(CDialogSprite*)>& dialogAction = {})
    {
        events_.clear();
        const World before = Look();
        std::set<CSprite*> seen;
        QTimer answer;
        answer.setInterval(2);
        QObject::connect(&answer, &QTimer::timeout, [&, this] {
            if (window_->popupStack.empty())
                return;
            CSprite* top = window_->popupStack.back();
            if (auto* about = dynamic_cast<CAboutSprite*>(top)) {
                if (about->running.load() && !about->closeRequested.exchange(1))
                    events_.push_back("about box");
                return;
            }
            auto* dialog = dynamic_cast<CDialogSprite*>(top);
            if (!dialog || ModalDialogDepth.load() == 0 || dialog->EndCode() != 0)
                return;
            if (auto* box = dynamic_cast<CSMessageDlg*>(dialog)) {
                events_.push_back("message \"" + Utf8(box->text) + "\"");
                box->EndDialog(kMessageNoId);
                return;
            }
            if (!seen.insert(dialog).second) {
                dialog->EndDialog(2);  // its Cancel asked and was told No
                return;
            }
            if (dialogAction && dialogAction(dialog))
                return;
            events_.push_back("dialog " + Demangled(typeid(*dialog)));
            dialog->OnCancel();
        });
        answer.start();
        PostSpriteMessage(page, SM_MENU_CHOICE, id, 0, &page->adjustPage.mainMenu);
        PumpMessagesUntilIdle();
        WaitPumping([] { return ModalDialogDepth.load() == 0; });
        answer.stop();
        const World after = Look();
        std::vector<std::string> happened = events_;
        if (after.pages != before.pages || after.current != before.current)
            happened.push_back("pages");
        if (after.steps != before.steps || after.step != before.step)
            happened.push_back("history");
        if (after.width != before.width || after.height != before.height || after.layers != before.layers ||
            after.pixels != before.pixels)
            happened.push_back("picture");
        if (after.selection != before.selection || after.masks != before.masks)
            happened.push_back("selection");
        if (after.tool != before.tool)
            happened.push_back("tool");
        if (after.clipboard != before.clipboard)
            happened.push_back("clipboard");
        return happened;
    }

    // A message that says the feature is not there counts as doing nothing.
    static void ExpectSomethingDone(const std::vector<std::string>& happened, const std::string& what)
    {
        EXPECT_FALSE(happened.empty()) << what << " does nothing";
        const char16_t* notAvailable = Resources.Text(u"toolNotAvailable");
        const std::string saysMissing = "message \"" + Utf8(notAvailable ? notAvailable : u"") + "\"";
        for (const std::string& event : happened)
            EXPECT_NE(event, saysMissing) << what;
    }

    ScratchFolder scratch_;
    std::unique_ptr<COrvelleDlg> window_;
    fs::path photo_;
    ScopedPixelBuffer clipPicture_;
    std::vector<std::string> events_;
    CSEditPage* page_ = nullptr;
    World prepared_;
};

std::string Joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : ", ") + p;
    return out.empty() ? "nothing" : out;
}

// The main menu: file, edit, program, separator, wizard, masking, transform, exposure, colour,
// enhancement, selection, photo properties, separator, close.
constexpr int kMainMenuRows = 14;

TEST_F(ProgramMenusTest, EveryBuiltEntryIsEnabledWhereItCanRun)
{
    CSEditPage* page = PreparedPhoto();
    ASSERT_NE(page, nullptr);
    const std::map<int, bool> entries = LiveMenus(page);
    ASSERT_FALSE(entries.empty());
    // The row cases below reach every entry.
    std::set<int> byRows;
    for (int row = 0; row < kMainMenuRows; ++row)
        for (const auto& [id, enabled] : LiveMenus(page, row))
            byRows.insert(id);
    EXPECT_EQ(byRows.size(), entries.size()) << "the main menu has more rows than the row cases";
    for (const auto& [id, reason] : NotBuilt())
        EXPECT_TRUE(entries.count(id)) << id << " is no menu entry";
    for (const auto& [id, enabled] : entries) {
        const auto missing = NotBuilt().find(id);
        if (missing == NotBuilt().end())
            EXPECT_TRUE(enabled) << id << " is greyed";
        else
            EXPECT_FALSE(enabled) << id << " is offered, but is listed as not built: " << missing->second;
    }
}

// One row of the main menu a case: its sub-menu with the nested ones, or the row itself.
class ProgramMenuRowTest : public ProgramMenusTest, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramMenuRowTest, EveryEnabledEntryDoesSomething)
{
    CSEditPage* page = PreparedPhoto();
    ASSERT_NE(page, nullptr);
    const std::map<int, bool> entries = LiveMenus(page, GetParam());
    for (const auto& [id, enabled] : entries) {
        if (!enabled)
            continue;
        page = PreparedPhoto();
        ASSERT_NE(page, nullptr);
        const std::vector<std::string> happened = Choose(page, id);
        SCOPED_TRACE(Joined(happened));
        ExpectSomethingDone(happened, "entry " + std::to_string(id));
    }
}

INSTANTIATE_TEST_SUITE_P(MainMenuRows, ProgramMenuRowTest, ::testing::Range(0, kMainMenuRows));

// The fixes of one problem card of the wizard's board a case (0: the three single-fix cards).
class ProgramWizardCardTest : public ProgramMenusTest, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramWizardCardTest, EveryFixDoesSomething)
{
    const int card = GetParam();
    CSEditPage* page = PreparedPhoto();
    ASSERT_NE(page, nullptr);
    std::vector<int> fixes;
    Choose(page, cmd::kWizard, [&](CDialogSprite* dialog) {
        auto* wizard = dynamic_cast<CWizardDlg*>(dialog);
        if (!wizard)
            return false;
        std::lock_guard<std::recursive_mutex> guard(wizard->board.lock);
        for (const PanelItem* item : wizard->board.items) {
            const bool single = item->id >= 70 && item->id % 10 == 0;
            if (card == 0 ? single : item->id / 10 == card / 10 && item->id % 10 != 0)
                fixes.push_back(item->id);
        }
        wizard->OnCancel();
        return true;
    });
    ASSERT_GE(fixes.size(), 2u);

    struct Run {
        int fix;
        bool selection;
    };
    std::vector<Run> runs;
    for (int fix : fixes)
        runs.push_back({fix, true});
    if (card == 0)
        runs.push_back({80, false});  // the spot remover: the repair brush without a selection
    for (const Run& run : runs) {
        page = PreparedPhoto();
        ASSERT_NE(page, nullptr);
        if (!run.selection)
            FreePixelBuffer(&page->Document().selection);
        bool clicked = false;
        std::vector<std::string> happened = Choose(page, cmd::kWizard, [&](CDialogSprite* dialog) {
            auto* wizard = dynamic_cast<CWizardDlg*>(dialog);
            if (!wizard || clicked)
                return false;
            // As a click on the fix's button: the board tells the wizard.
            clicked = true;
            PostSpriteMessage(wizard, SM_PANEL_CLICK, run.fix, 0, &wizard->board);
            return true;
        });
        EXPECT_TRUE(clicked);
        SCOPED_TRACE(Joined(happened));
        ExpectSomethingDone(happened, "fix " + std::to_string(run.fix) + (run.selection ? "" : " without a selection"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, ProgramWizardCardTest, ::testing::Values(10, 20, 30, 40, 50, 60, 0));

}  // namespace
}  // namespace program_menus_test
