// The editor's menus in the whole program: its parts installed as main() installs them, a real main
// window offscreen and a real editor page. Every entry of the adjust panel's menus whose work is
// built must be enabled where it can run and must do something when chosen; the entries whose work
// is not built yet are listed here with the reason, and must be greyed. Every dialog an entry opens
// is applied once with its OK on a small photo: the picture changes in one undo step, which Ctrl+Z
// takes back.
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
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
#include "dialogs/algorithm_dialog.h"
#include "dialogs/canvas_size_dialog.h"
#include "dialogs/click_dialogs.h"
#include "dialogs/content_resize_dialog.h"
#include "dialogs/curves_dialog.h"
#include "dialogs/dialogs.h"
#include "dialogs/enhance_dialogs.h"
#include "dialogs/hsb_curves_dialog.h"
#include "dialogs/image_size_dialog.h"
#include "dialogs/variations_dialog.h"
#include "formats/pixel_file.h"
#include "masking/masking.h"
#include "output/gallery_dialog.h"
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
#include "ui/slider_sprite.h"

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

constexpr int kPhotoWidth = 64;
constexpr int kPhotoHeight = 48;

// A photo on which every adjustment shows: skin tones with grain, a darker band, and a few bright
// highlights, inside the selection too.
bool MakeSmallPhoto(PixelBuffer* image)
{
    if (!AllocBgra8Buffer(image, kPhotoWidth, kPhotoHeight))
        return false;
    uint32_t seed = 12345;
    for (int y = 0; y < kPhotoHeight; ++y)
        for (int x = 0; x < kPhotoWidth; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int grain = static_cast<int>((seed >> 16) % 49) - 24;
            const int shade = y < kPhotoHeight / 3 ? 0 : y < kPhotoHeight * 2 / 3 ? -60 : -120;
            uint8_t* p = Bgra8PixelAddress(image, x, y);
            const bool highlight = ((x / 2) * 7 + (y / 2) * 3) % 19 == 0;
            p[0] = static_cast<uint8_t>(highlight ? 255 : std::clamp(140 + shade + grain, 0, 255));
            p[1] = static_cast<uint8_t>(highlight ? 255 : std::clamp(172 + shade + grain, 0, 255));
            p[2] = static_cast<uint8_t>(highlight ? 255 : std::clamp(224 + shade + grain + x, 0, 255));
            p[3] = 255;
        }
    return true;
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
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible() && w->width() == kWidth && w->height() == kHeight)
                native_ = w;
        ScopedPixelBuffer pixels;
        ASSERT_TRUE(MakeSmallPhoto(pixels));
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
        for (int y = 4; y < 28; ++y)
            std::memset(doc.selection.data + static_cast<size_t>(y) * doc.width + 6, 255, 30);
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

    // What pressing OK in the dialog a command opened did.
    struct OkRun {
        std::string dialog;  // the dialog's class; empty when the command opened none
        bool hasOk = false;
        bool pressed = false;
        bool cancelled = false;             // closed with Cancel: it never opened right, said why not, or hung
        std::vector<std::string> messages;  // what message boxes said after the OK
        std::vector<std::string> nested;    // dialogs its OK opened (closed with Cancel)
        World after;
    };

    // A press at `from` of the sprite, moves to `to` and a release there, delivered to the sprite
    // as the window's input router delivers them; from == to clicks.
    static void Drag(CMessageSprite& sprite, POINT from, POINT to)
    {
        sprite.OnMouseMove(from, 0);
        sprite.OnLButtonDown(from, MK_LBUTTON);
        if (from.x != to.x || from.y != to.y) {
            sprite.OnMouseMove({(from.x + to.x) / 2, (from.y + to.y) / 2}, MK_LBUTTON);
            sprite.OnMouseMove(to, MK_LBUTTON);
        }
        sprite.OnLButtonUp(to, 0);
    }
    void CtrlKey(int qtKey)
    {
        QKeyEvent control(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
        QCoreApplication::sendEvent(native_, &control);
        QKeyEvent press(QEvent::KeyPress, qtKey, Qt::ControlModifier);
        QCoreApplication::sendEvent(native_, &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::ControlModifier);
        QCoreApplication::sendEvent(native_, &release);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
        QCoreApplication::sendEvent(native_, &up);
    }

    // The first change a user makes before OK, one action a call; true once the dialog is ready for
    // its OK. A dialog that opens on a setting that changes nothing gets one; every slider moves to
    // the top of its range (or halfway down from it).
    bool ChangeSomething(CDialogSprite* dialog, int& stage)
    {
        auto* algorithm = dynamic_cast<CAlgorithmDialog*>(dialog);
        const bool idle = !algorithm || (!algorithm->RunInFlight() && !algorithm->RestartPending());
        auto setText = [dialog](int id, const std::u16string& text) {
            if (auto* control = dynamic_cast<CDialogControl*>(dialog->GetControl(id)))
                control->SetText(text.c_str());
        };
        if (auto* vivid = dynamic_cast<CColorEnhanceDlg*>(dialog)) {
            if (stage == 0 && vivid->View(2).HasImage()) {
                const RECT ir = vivid->View(2).ImageRect();
                const POINT centre{(ir.left + ir.right) / 2, (ir.top + ir.bottom) / 2};
                Drag(vivid->View(2), centre, centre);
                stage = 1;
            }
            return vivid->Chosen() == 2;
        }
        if (auto* carve = dynamic_cast<CContentResizeDlg*>(dialog)) {
            if (!idle || carve->Analysing())
                return false;
            if (stage++ == 0) {
                const RECT f = carve->Frame();
                Drag(*carve, {f.right - 3, f.bottom - 3}, {f.left + (f.right - f.left) * 3 / 4, f.bottom - 3});
                return false;
            }
            return true;
        }
        if (dynamic_cast<CImageSizeDlg*>(dialog)) {
            setText(1001, u"12");
            return true;
        }
        if (dynamic_cast<CCavasSizeDlg*>(dialog)) {
            setText(1001, u"30");
            return true;
        }
        if (auto* click = dynamic_cast<CClickDlg*>(dialog)) {
            if (stage == 0) {
                if (!click->BeforeView().HasImage())
                    return false;
                const RECT ir = click->BeforeView().ImageRect();
                const POINT at{ir.left + 1, ir.top + 1};
                Drag(click->BeforeView(), at, at);
                stage = 1;
                return false;
            }
            return click->RunsCompleted() >= 1 && idle;
        }
        // A curve's point dragged from its marker, once the box has drawn the markers.
        auto dragPoint = [](CCurveBox& box, size_t index, int x, int y) {
            if (box.Points().size() <= index)
                return false;
            if (box.Points()[index].marker.right <= box.Points()[index].marker.left) {
                // The markers are placed as the box draws its points.
                box.dirty = 1;
                box.Draw(1);
            }
            const RECT m = box.Points()[index].marker;
            if (m.right <= m.left)
                return false;
            Drag(box, {(m.left + m.right) / 2, (m.top + m.bottom) / 2}, box.ValuesToPosition(x, y));
            return true;
        };
        if (auto* curves = dynamic_cast<CCurveDlg*>(dialog)) {
            // The black point to the right: the shadows go darker.
            if (stage == 0 && dragPoint(curves->Box(), 0, 16000, 0))
                stage = 1;
            return stage == 1;
        }
        if (auto* hue = dynamic_cast<CHSBCurveDlg*>(dialog)) {
            CCurveBox& box = hue->Box();
            if (stage == 0 && box.Points().size() > 6 &&
                dragPoint(box, 6, box.Points()[6].x, std::min(box.Points()[6].y + 16000, 65535)))
                stage = 1;
            return stage == 1;
        }
        if (auto* variations = dynamic_cast<CVisualDlg*>(dialog)) {
            // A click on the neighbour above the middle once the grid is drawn; OK once it glided
            // there. The window has no render thread: each look draws a frame, as that thread would.
            window_->RenderFrame(1);
            if (stage == 0 && variations->ThumbnailsMade() > 0 && variations->Animation() == 0) {
                const RECT view = variations->View();
                const double middle[5] = {0, 0, 0, 0, 0};
                const double cx = (view.left + view.right) / 2.0, cy = (view.top + view.bottom) / 2.0;
                const std::vector<VisualCell> cells =
                    variations->Mode() == 0 ? ExposureGridCells(middle, cx, cy, variations->CellSize(), 1.0)
                                            : ColourGridCells(middle, cx, cy, variations->CellSize(), 1.0);
                const VisualCell* top = nullptr;
                for (const VisualCell& cell : cells)
                    if (cell.opacity == 255 && !cell.centre && (!top || cell.y < top->y))
                        top = &cell;
                if (!top)
                    return false;
                const POINT at{static_cast<int>(std::lround(top->x)), static_cast<int>(std::lround(top->y))};
                Drag(*variations, at, at);
                stage = variations->Animation() == 101 ? 1 : 2;
                return false;
            }
            // A neighbour that did not answer its click leaves the photo as it was: OK shows that.
            return stage == 2 || (stage == 1 && variations->Animation() == 0);
        }
        if (auto* gallery = dynamic_cast<CInstantFilterDlg*>(dialog)) {
            if (stage == 0 && gallery->fills >= 1) {
                for (int i = 0; i < gallery->list.ItemCount(); ++i)
                    if (const SchemeData* entry = gallery->EntryOfItem(i); entry && !entry->isFolder) {
                        const CListItem* item = gallery->list.Item(i);
                        const POINT at{item->currentX + item->width / 2,
                                       item->currentY - gallery->list.ScrollY() + item->height / 2};
                        Drag(gallery->list, at, at);
                        stage = 1;
                        break;
                    }
                return false;
            }
            return !gallery->chosen.path.empty() && idle;
        }
        if (stage++ == 0)
            for (const ControlDescriptor& d : dialog->Descriptors())
                if (auto* slider = dynamic_cast<CSliderSprite*>(d.sprite); slider && slider->enabled.load()) {
                    const int high = slider->max.load(), low = slider->min.load();
                    const int target = slider->Value() != high ? high : low + (high - low) / 2;
                    slider->SetValue(static_cast<double>(target) / std::max(slider->divisor.load(), 1), true);
                }
        return true;
    }

    // Chooses an entry as the menu does and, in the dialog it opens, makes a first change and
    // presses OK as its button's click does. Message boxes are answered No; a dialog the OK opens
    // is cancelled; a dialog still open after a message, or long after its OK, is cancelled.
    OkRun PressOk(CSEditPage* page, int id)
    {
        OkRun run;
        CDialogSprite* opened = nullptr;
        int stage = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        QTimer answer;
        answer.setInterval(2);
        QObject::connect(&answer, &QTimer::timeout, [&, this] {
            if (window_->popupStack.empty())
                return;
            CSprite* top = window_->popupStack.back();
            if (auto* about = dynamic_cast<CAboutSprite*>(top)) {
                if (about->running.load())
                    about->closeRequested = 1;
                return;
            }
            auto* dialog = dynamic_cast<CDialogSprite*>(top);
            if (!dialog || ModalDialogDepth.load() == 0 || dialog->EndCode() != 0)
                return;
            if (auto* box = dynamic_cast<CSMessageDlg*>(dialog)) {
                if (run.pressed)
                    run.messages.push_back(Utf8(box->text));
                box->EndDialog(kMessageNoId);
                return;
            }
            if (!opened) {
                opened = dialog;
                run.dialog = Demangled(typeid(*dialog));
                run.hasOk = dialog->GetControl(1) != nullptr;
                if (!run.hasOk) {
                    run.cancelled = true;
                    dialog->OnCancel();
                }
                return;
            }
            if (dialog != opened) {
                run.nested.push_back(Demangled(typeid(*dialog)));
                dialog->OnCancel();
                return;
            }
            if (!run.pressed) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ADD_FAILURE() << run.dialog << " never became ready for its OK";
                    run.cancelled = true;
                    dialog->OnCancel();
                } else if (ChangeSomething(dialog, stage)) {
                    run.pressed = true;
                    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
                    PostSpriteMessage(dialog, SM_BUTTON_CLICK, 1, 0, dialog->GetControl(1));
                }
                return;
            }
            // Still open after its OK: it said why, or it never finished.
            if (!run.messages.empty() || std::chrono::steady_clock::now() > deadline) {
                run.cancelled = true;
                dialog->OnCancel();
            }
        });
        answer.start();
        PostSpriteMessage(page, SM_MENU_CHOICE, id, 0, &page->adjustPage.mainMenu);
        PumpMessagesUntilIdle();
        WaitPumping([] { return ModalDialogDepth.load() == 0; });
        answer.stop();
        run.after = Look();
        return run;
    }

    ScratchFolder scratch_;
    std::unique_ptr<COrvelleDlg> window_;
    QWindow* native_ = nullptr;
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

// Entries whose dialog has an OK that changes no picture in a step, with what it does instead.
const std::map<int, const char*>& OkChangesNoPicture()
{
    static const std::map<int, const char*> list = {
        {cmd::kSettings, "keeps the program's settings"},
        {cmd::kPrint, "prints the photo"},
        {cmd::kPhotoProperties, "edits the file's metadata"},
        {cmd::kApplyOnOthers, "applies the steps to other photos"},
        {cmd::kSelectionToMask, "stores the selection as a named mask, which is no step"},
    };
    return list;
}

// Entries whose dialog has no OK: each of its own buttons acts and closes it.
const std::map<int, const char*>& WithoutOk()
{
    static const std::map<int, const char*> list = {
        {cmd::kSave, "every way of saving is a button of its own"},
        {cmd::kWizard, "a fix is chosen on its card"},
    };
    return list;
}

// Entries whose OK here keeps the photo as it is and still records the step.
const std::map<int, const char*>& OkKeepsThisPhoto()
{
    static const std::map<int, const char*> list = {
        {cmd::kNoiseReduction, "a photo of at most 255 pixels on both sides comes back unchanged"},
    };
    return list;
}

TEST_P(ProgramMenuRowTest, EveryDialogsOkChangesThePictureInOneStepThatCtrlZTakesBack)
{
    CSEditPage* page = PreparedPhoto();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(native_, nullptr);
    const std::map<int, bool> entries = LiveMenus(page, GetParam());
    for (const auto& [id, enabled] : entries) {
        if (!enabled || OkChangesNoPicture().count(id))
            continue;
        page = PreparedPhoto();
        ASSERT_NE(page, nullptr);
        const World before = prepared_;
        const OkRun run = PressOk(page, id);
        if (run.dialog.empty())
            continue;  // no dialog: the entry's own case holds what it does
        SCOPED_TRACE("entry " + std::to_string(id) + ", " + run.dialog + "; after OK: " + Joined(run.messages));
        if (WithoutOk().count(id)) {
            EXPECT_FALSE(run.hasOk) << "listed as without OK";
            continue;
        }
        if (!run.hasOk) {
            ADD_FAILURE() << "the dialog has no OK: it can never be applied";
            continue;
        }
        EXPECT_TRUE(run.nested.empty()) << "its OK opened " << Joined(run.nested);
        const World& after = run.after;
        const bool picture = after.width != before.width || after.height != before.height ||
                             after.layers != before.layers || after.pixels != before.pixels ||
                             after.selection != before.selection || after.masks != before.masks;
        if (!run.messages.empty() && after.steps == before.steps && after.step == before.step) {
            // It said why not, and left everything as it was.
            EXPECT_FALSE(picture);
            continue;
        }
        EXPECT_FALSE(run.cancelled) << "still open after its OK";
        EXPECT_TRUE(picture || OkKeepsThisPhoto().count(id)) << "OK changed nothing";
        EXPECT_EQ(after.step, before.step + 1) << "not one new step";
        EXPECT_EQ(after.steps, before.step + 2) << "not one new step";
        if (after.step != before.step + 1)
            continue;
        CtrlKey(Qt::Key_Z);
        EXPECT_TRUE(WaitPumping([&] { return page->History().CurrentIndex() == before.step; })) << "Ctrl+Z did not undo";
        const World undone = Look();
        EXPECT_EQ(undone.width, before.width);
        EXPECT_EQ(undone.height, before.height);
        EXPECT_EQ(undone.layers, before.layers);
        EXPECT_EQ(undone.pixels, before.pixels) << "Ctrl+Z did not put the picture back";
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
