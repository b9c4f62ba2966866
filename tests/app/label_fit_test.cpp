// Every label of the program at 1024 x 768 with its own text table and the interface's face: each
// dialog template laid out as the toolkit lays it out, and the whole program's panels and dialogs
// as a user meets them (the album, the editor page, every dialog its menus open, the save
// dialogs). Lists every text wider or taller than the control that shows it, every text the
// painter had to cut with ".." to make it fit, and every panel name shown cut to the length a panel
// keeps; the list must be empty.
#include <QGuiApplication>
#include <QTimer>

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "album/album.h"
#include "album/add_tag_dialog.h"
#include "album/album_page_view.h"
#include "album/catalog_editor.h"
#include "album/exif_dialog.h"
#include "album/favourites_dialog.h"
#include "album/rename_dialog.h"
#include "album/search_criteria.h"
#include "album/search_scope.h"
#include "app/about_box.h"
#include "app/contracts/multi_photo_item.h"
#include "app/app_test_support.h"
#include "app/application.h"
#include "app/contracts/application_data.h"
#include "app/contracts/services.h"
#include "app/contracts/temp_files.h"
#include "app/edit_page.h"
#include "app/editor_commands.h"
#include "app/main_window.h"
#include "app/menu_walk.h"
#include "core/algorithm_thread.h"
#include "core/text16.h"
#include "core/engine_host.h"
#include "dialogs/algorithm_dialog.h"
#include "formats/pixel_file.h"
#include "output/jpeg_save_dialog.h"
#include "output/multi_photo.h"
#include "output/print_batch_dialog.h"
#include "platform/file_dialog.h"
#include "platform/text_renderer.h"
#include "platform/web_address.h"
#include "support/image_fixtures.h"
#include "support/program_services.h"
#include "tools/tools.h"
#include "ui/animation_switch.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/dialog_template.h"
#include "ui/dialog_test_support.h"
#include "ui/edit_sprite.h"
#include "ui/message_box.h"
#include "ui/panel.h"
#include "ui/property_list.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/static_text.h"

namespace label_fit_test {
namespace {

namespace fs = std::filesystem;

std::string Utf8(std::u16string_view text)
{
    std::string out;
    for (char16_t c : text)
        out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

std::string Demangled(const std::type_info& type)
{
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : type.name();
    std::free(name);
    return out;
}

// The system's renderer, noting each text the painter cuts: it measures the whole text, then
// shorter and shorter heads ending in "..", so a head with ".." as long as the text measured just
// before it, and beginning as it does, is a cut of that text.
class CutRecorder : public TextRenderer {
public:
    bool Measure(const TextFont& font, std::u16string_view text, int* width, int* height) override
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // The first head is as long as the text: its last two characters become "..".
            const std::u16string_view dots = u"..";
            if (text.size() >= 2 && text.size() == last_.size() && text.substr(text.size() - 2) == dots &&
                std::u16string_view(last_) != text &&
                std::u16string_view(last_).substr(0, text.size() - 2) == text.substr(0, text.size() - 2))
                cuts_.push_back(last_);
            last_.assign(text);
        }
        return SystemTextRenderer().Measure(font, text, width, height);
    }
    bool Draw(const TextFont& font, std::u16string_view text, uint8_t* coverage, int width, int height) override
    {
        return SystemTextRenderer().Draw(font, text, coverage, width, height);
    }
    std::vector<std::u16string> Take()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        std::vector<std::u16string> out;
        out.swap(cuts_);
        return out;
    }

private:
    std::mutex mutex_;
    std::u16string last_;
    std::vector<std::u16string> cuts_;
};

// The text's lines as the painter lays them out (its escapes resolved).
std::vector<std::u16string> TextLines(std::u16string_view source)
{
    std::vector<std::u16string> lines(1);
    for (size_t i = 0; i < source.size(); ++i) {
        char16_t c = source[i];
        if (c == u'\\' && i + 1 < source.size()) {
            const char16_t next = source[++i];
            c = next == u'\\' ? u'\\' : next == u'n' ? u'\n' : next == u'r' ? u'\r' : u' ';
        }
        if (c == u'\n' || c == u'\r') {
            if (!lines.back().empty())
                lines.emplace_back();
            continue;
        }
        lines.back().push_back(c);
    }
    return lines;
}

// Whether wrapping the text to the width breaks a word in two (a word wider than the width).
bool SplitsAWord(std::u16string_view text, int wrapWidth)
{
    for (const std::u16string& line : TextLines(text))
        for (const auto& [from, to] : Resources.painter.WrapSegments(line, std::max(wrapWidth, 1), 0))
            if (to < line.size() && !IsWrapBreak(line[to]))
                return true;
    return false;
}

int TextWidth(std::u16string_view text, int size)
{
    ScopedPixelBuffer image;
    if (!Resources.painter.RenderText(text, image.get(), nullptr, size, 0, nullptr))
        return 0;
    return image->width;
}

struct Finding {
    std::string where;
    std::string text;
    std::string why;
};

class Audit {
public:
    // Every control of the sprite's tree that shows a text it has no room for. Hidden sprites and
    // their children are left out.
    void Tree(CSprite* sprite, const std::string& where)
    {
        if (!sprite || !sprite->visible.load() || sprite->closed.load())
            return;
        Control(sprite, where);
        if (auto* filter = dynamic_cast<CFilterDialog*>(sprite))
            Column(filter, where);
        for (CSprite* child : sprite->ChildrenSnapshot())
            Tree(child, where);
    }
    // Texts the painter cut since the last call.
    void Cuts(CutRecorder& recorder, const std::string& where)
    {
        for (const std::u16string& text : recorder.Take())
            if (!wrappedPanelNames_.count(text) && !IsContent(text))
                Add(where, text, "cut with \"..\"");
    }
    // The user's own names (of photos and folders) are cut to the room of a thumbnail or a list
    // row by design; they are not labels.
    std::vector<std::u16string> contentNames;
    // The dialogs looked at, in order.
    std::vector<std::string> dialogs;

    std::vector<Finding> findings;

private:
    bool IsContent(std::u16string_view text) const
    {
        for (const std::u16string& name : contentNames)
            if (text.find(name) != std::u16string_view::npos)
                return true;
        return false;
    }
    void Add(const std::string& where, std::u16string_view text, const std::string& why)
    {
        const std::string line = where + ": \"" + Utf8(text) + "\" " + why;
        if (seen_.insert(line).second)
            findings.push_back({where, Utf8(text), why});
    }
    static std::string Size(int w, int h) { return std::to_string(w) + " x " + std::to_string(h); }

    void Control(CSprite* sprite, const std::string& where)
    {
        const RECT r = sprite->rect.Load();
        const int W = r.right - r.left, H = r.bottom - r.top;
        const std::string at = where + " #" + std::to_string(sprite->id);
        if (auto* st = dynamic_cast<CSStaticText*>(sprite)) {
            if (st->text.empty())
                return;
            if (W < 5 || H < 5) {
                Add(at, st->text, "in a control of " + Size(W, H));
                return;
            }
            std::lock_guard<std::recursive_mutex> guard(st->lock);
            if (st->linesImage->data && (st->linesImage->width > W || st->linesImage->height > H))
                Add(at, st->text,
                    "laid out " + Size(st->linesImage->width, st->linesImage->height) + " in " + Size(W, H));
            else if (SplitsAWord(st->text, W))
                Add(at, st->text, "breaks a word to fit " + std::to_string(W));
        } else if (auto* box = dynamic_cast<CSCheckBox*>(sprite)) {
            if (box->caption.empty())
                return;
            std::lock_guard<std::recursive_mutex> guard(box->lock);
            const PixelBuffer& laid = *box->captionImage.get();
            if (laid.data && (28 + laid.width > W || 4 + laid.height > H))
                Add(at, box->caption, "laid out " + Size(laid.width, laid.height) + " from (28, 4) in " + Size(W, H));
            else if (SplitsAWord(box->caption, W - kCheckCaptionInset))
                Add(at, box->caption, "breaks a word to fit " + std::to_string(W - kCheckCaptionInset));
        } else if (auto* button = dynamic_cast<CSButton*>(sprite)) {
            std::u16string text;
            int shown = 0, shownHeight = 0, picture = 0;
            {
                std::lock_guard<std::recursive_mutex> guard(button->lock);
                if (!button->text[0] || !button->textImage->data)
                    return;
                text = button->text;
                shown = button->textImage->width;
                shownHeight = button->textImage->height;
                if (button->image->data && button->layoutMode.load() == 0)
                    picture = button->image->width + 4;
            }
            const int whole = TextWidth(text, button->textSize.load());
            if (shown < whole)
                Add(at, text, "cut to " + std::to_string(shown) + " of " + std::to_string(whole) + " px");
            else if (whole + picture > W || shownHeight > H)
                Add(at, text, Size(whole + picture, shownHeight) + " on a button of " + Size(W, H));
        } else if (auto* edit = dynamic_cast<CEditSprite*>(sprite)) {
            const std::u16string text = edit->GetTextPointer();
            if (!text.empty() && TextWidth(text, 0) > W - 2 * kEditTextInsetX)
                Add(at, text, "wider than its field of " + std::to_string(W));
        } else if (auto* grid = dynamic_cast<CSPropertyList*>(sprite)) {
            // Names are clipped at the value column.
            // Names are clipped at the value column; collapsed groups count as opened.
            std::lock_guard<std::recursive_mutex> guard(grid->lock);
            if (grid->root)
                GridNames(grid, grid->root, 0, at);
        } else if (auto* panel = dynamic_cast<CPanelSprite*>(sprite)) {
            std::lock_guard<std::recursive_mutex> guard(panel->lock);
            for (const PanelItem* item : panel->items) {
                if (!item->visible || !item->name[0] || !item->nameImage.data)
                    continue;
                const int iw = item->rect.right - item->rect.left, ih = item->rect.bottom - item->rect.top;
                if (iw <= 0 || ih <= 0)
                    continue;  // an item the layout leaves out
                if (item->nameImage.height > 16)
                    wrappedPanelNames_.insert(item->name);
                if (item->nameImage.width > iw || item->nameImage.height > ih)
                    Add(at + "." + std::to_string(item->id), item->name,
                        "laid out " + Size(item->nameImage.width, item->nameImage.height) + " in an item of " +
                            Size(iw, ih));
                else if (ShowsCutName(*item, iw))
                    Add(at + "." + std::to_string(item->id), item->name,
                        "keeps only the first " + std::to_string(kPanelNameCapacity - 3) + " characters");
            }
        }
    }

    // A dialog stretched beside its views keeps its controls left of the line that divides them
    // from the views (at the column's width above the view buttons, 30 px right of it below).
    void Column(CFilterDialog* dialog, const std::string& where)
    {
        // The column ends 10 px left of the view buttons.
        int column = 0;
        for (CSprite* child : dialog->ChildrenSnapshot())
            if (child->id == kViewPanelId)
                column = child->rect.Load().left - 10;
        if (column <= 0 || dialog->Width() <= column + 30)
            return;
        for (CSprite* child : dialog->ChildrenSnapshot()) {
            if (!child->visible.load() || child->id == kViewPanelId || child == &dialog->BeforeView() ||
                child == &dialog->AfterView())
                continue;
            const RECT r = child->rect.Load();
            if (r.left < column && (r.right > column + 30 || (r.right > column && r.top < 250)))
                Add(where + " #" + std::to_string(child->id), u"",
                    "crosses the line at " + std::to_string(column) + " (" + std::to_string(r.left) + ".." +
                        std::to_string(r.right) + ")");
        }
    }

    // A panel keeps a name of up to 30 characters and cuts a longer one to 29 and ".." before the
    // painter sees it, so no cut of the painter shows it: a name at that length whose picture is
    // the panel's own rendering of it shows the cut text (an owner that draws the whole text into
    // the item's picture shows something else).
    static bool ShowsCutName(const PanelItem& item, int itemWidth)
    {
        if (Text16Length(item.name) != kPanelNameCapacity - 1)
            return false;
        const int limit = std::max(1, itemWidth - 10);
        ScopedPixelBuffer laid;
        int cut = 0;
        if (!Resources.painter.RenderText(item.name, laid.get(), nullptr, 0, limit, &cut) ||
            (cut && !Resources.painter.RenderMultilineText(laid.get(), item.name, limit, 12)))
            return false;
        return laid->byteCount == item.nameImage.byteCount &&
               std::memcmp(laid->data, item.nameImage.data, static_cast<size_t>(laid->byteCount)) == 0;
    }

    void GridNames(CSPropertyList* grid, CTreeNode* node, int depth, const std::string& at)
    {
        for (CTreeNode* child : node->children) {
            if (!child->children.empty()) {
                GridNames(grid, child, depth + 1, at);
                continue;
            }
            if (!child->text || child->text->empty())
                continue;
            int used = depth * kTreeIndentPerLevel + 16 + TextWidth(*child->text, 0);
            if (child->icon && child->icon->data)
                used += child->icon->width + 4;
            if (used > grid->nameColumnWidth)
                Add(at, *child->text,
                    "needs " + std::to_string(used) + " of a name column of " + std::to_string(grid->nameColumnWidth));
        }
    }

    std::set<std::string> seen_;
    std::set<std::u16string> wrappedPanelNames_;
};

class LabelFitTest : public UiTest {
protected:
    AppServices services;
    ServicesScope servicesScope{services};

    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 768;

    void SetUp() override
    {
        UiTest::SetUp();
        scratch_.UseAsHome();
        ASSERT_TRUE(InitApplicationData()) << AppData().lastError;
        ASSERT_TRUE(Resources.Init(DV_PROGRAM_DATA)) << Resources.LastError();
        SetDialogTemplates(nullptr);
        InstallProgramServices(services);
        ASSERT_TRUE(WriteSettingDword("Editor", "AutoWizard", 0));
        ASSERT_TRUE(WriteSettingDword("Program", "Animation", 0));
        SetWebAddressHandler([](const std::string&) { return true; });
        SetFileDialogResponder([](const FileDialogRequest&, fs::path*, int*) { return OpenFileAnswer::kCancelled; });
        Resources.painter.SetTextRenderer(&recorder_);
        window_ = std::make_unique<COrvelleDlg>(HeadlessOptions(kWidth, kHeight));
        ASSERT_TRUE(window_->CreateAndInitialise(u"test"));
        window_->host().Resize(kWidth, kHeight);
        ASSERT_TRUE(WaitPumping([&] { return window_->host().ClientWidth() == kWidth; }));
        ASSERT_TRUE(WaitPumping([] { return FindTool(kToolCrop) != nullptr; }));
        // The back buffer takes the client's size at the next frame.
        ASSERT_TRUE(WaitPumping([&] {
            FrameAndPaint(*window_);
            return window_->LogicalWidth() == kWidth && window_->LogicalHeight() == kHeight;
        }));
        ScopedPixelBuffer pixels;
        ASSERT_TRUE(MakePatternBgra8(pixels, 640, 480));
        photo_ = scratch_.path() / "Harbour at dusk.png";
        audit_.contentNames = {u"Harbour at", scratch_.path().filename().u16string()};
        ASSERT_TRUE(SaveBgra8Image(pixels, photo_, false));
    }
    void TearDown() override
    {
        if (window_)
            ClosePages();
        window_.reset();
        Resources.painter.SetTextRenderer(&SystemTextRenderer());
        AlgorithmThread.Shutdown();
        InstallEngineHost(nullptr);
        SetWebAddressHandler(nullptr);
        SetFileDialogResponder(nullptr);
        AnimationsEnabled = 1;
        DeleteTempFiles();
        ProcessTempFolder().Close();
        UiTest::TearDown();
    }

    // The window as it shows now: every top-level sprite's tree.
    void AuditWindow(const std::string& where)
    {
        PumpMessagesUntilIdle();
        for (int i = 0; i < 3; ++i)
            FrameAndPaint(*window_);
        for (CSprite* sprite : window_->TopLevelSnapshot())
            audit_.Tree(sprite, where);
        audit_.Cuts(recorder_, where);
    }

    // Runs `open`, auditing each dialog as it opens (after its own set-up), then closes it with
    // Cancel, or No for a message box.
    void AuditDialogsOf(const std::function<void()>& open, const std::string& where,
                        const std::function<bool(CDialogSprite*)>& ready = {})
    {
        std::set<CSprite*> seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        QTimer answer;
        answer.setInterval(2);
        QObject::connect(&answer, &QTimer::timeout, [&, this] {
            if (window_->popupStack.empty())
                return;
            if (auto* about = dynamic_cast<CAboutSprite*>(window_->popupStack.back())) {
                if (about->running.load())
                    about->closeRequested = 1;
                return;
            }
            auto* dialog = dynamic_cast<CDialogSprite*>(window_->popupStack.back());
            if (!dialog || ModalDialogDepth.load() == 0 || dialog->EndCode() != 0)
                return;
            if (seen.count(dialog)) {
                dialog->EndDialog(2);
                return;
            }
            // What a dialog shows once its work is done (sizes, previews) is drawn then.
            if (ready && !dynamic_cast<CSMessageDlg*>(dialog) && !ready(dialog) &&
                std::chrono::steady_clock::now() < deadline)
                return;
            seen.insert(dialog);
            PumpMessagesUntilIdle();
            for (int i = 0; i < 3; ++i)
                FrameAndPaint(*window_);
            const std::string name = where + " > " + Demangled(typeid(*dialog)) + " " + std::to_string(dialog->id);
            audit_.dialogs.push_back(name);
            if (auto* box = dynamic_cast<CSMessageDlg*>(dialog))
                audit_.dialogs.back() += " \"" + Utf8(box->text) + "\"";
            audit_.Cuts(recorder_, name);
            audit_.Tree(dialog, name);
            if (auto* box = dynamic_cast<CSMessageDlg*>(dialog))
                box->EndDialog(kMessageNoId);
            else
                dialog->OnCancel();
        });
        answer.start();
        open();
        PumpMessagesUntilIdle();
        WaitPumping([] { return ModalDialogDepth.load() == 0; });
        answer.stop();
        audit_.Cuts(recorder_, where);
    }

    // Closes every page but the album's without asking.
    void ClosePages()
    {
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

    CSEditPage* OpenPhoto()
    {
        OpenInEditor(photo_.u16string(), kOpenFile, nullptr, kNoCutout);
        CSTabPage* current = window_->mainTabs.CurrentPage();
        if (!current || !(current->flags.load() & kEditPageFlag))
            return nullptr;
        PumpMessagesUntilIdle();
        return static_cast<CSEditPage*>(current);
    }

    std::string Report() const
    {
        std::string out;
        for (const Finding& f : audit_.findings)
            out += "\n  " + f.where + ": \"" + f.text + "\" " + f.why;
        return out;
    }

    ScratchFolder scratch_;
    CutRecorder recorder_;
    Audit audit_;
    std::unique_ptr<COrvelleDlg> window_;
    fs::path photo_;
};

TEST_F(LabelFitTest, NoLabelIsCutAt1024x768)
{
    // Every template as the toolkit lays it out, with its captions from the text table.
    const DialogTemplateSet* templates = DialogTemplates();
    ASSERT_NE(templates, nullptr) << DialogTemplatesError();
    for (const DialogTemplate& t : templates->dialogs) {
        CDialogSprite dialog;
        RECT place{0, 0, 0, 0};
        const std::string where = "template " + std::to_string(t.id);
        ASSERT_TRUE(dialog.Create(t.id, &place)) << where;
        audit_.Cuts(recorder_, where);
        dialog.visible = 1;
        audit_.Tree(&dialog, where);
        dialog.visible = 0;
    }

    // The album as it opens, and with a search's three photos found.
    AuditWindow("album");
    CAlbumToolbar* toolbar = nullptr;
    for (CSprite* child : window_->albumPage->ChildrenSnapshot())
        if (auto* found = dynamic_cast<CAlbumToolbar*>(child))
            toolbar = found;
    ASSERT_TRUE(toolbar && toolbar->view);
    toolbar->view->OnSearchResults({{photo_.u16string(), 2}, {photo_.u16string(), 2}, {photo_.u16string(), 2}}, true);
    AuditWindow("album search");
    // A search whose matches pass the 512 photos the list takes.
    toolbar->view->OnSearchResults(std::vector<SearchResult>(512, {photo_.u16string(), 2}), true, 999999);
    AuditWindow("album search that more photos match");

    // The editor page with a photo, and every dialog its menus open.
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    AuditWindow("editor");
    CSAdjustPage& panel = page->adjustPage;
    ASSERT_TRUE(panel.OpenMenu(kAdjustButtonMenu));
    std::vector<int> entries;
    EXPECT_TRUE(WalkMenuEntries(panel.mainMenu, -1, [&](int id, bool enabled) {
        if (enabled)
            entries.push_back(id);
    }));
    panel.mainMenu.Close(false);
    PumpMessagesUntilIdle();
    for (int id : entries) {
        // An entry that opened another page (the cut-out editor, a copy) leaves the photo's page
        // behind: the next one starts from a fresh photo.
        if (window_->mainTabs.CurrentPage() != page) {
            ClosePages();
            page = OpenPhoto();
            ASSERT_NE(page, nullptr);
        }
        AuditDialogsOf([&] { PostSpriteMessage(page, SM_MENU_CHOICE, id, 0, &page->adjustPage.mainMenu); },
                       "menu entry " + std::to_string(id));
    }

    ASSERT_EQ(window_->mainTabs.CurrentPage(), page);

    // The JPEG dialog once its sizes show.
    AuditDialogsOf([&] { RunJpegSaveDialog(&page->Document(), &page->Metadata()); }, "save as JPEG",
                   [](CDialogSprite* dialog) {
                       auto* jpeg = dynamic_cast<CJpgSaveDlg*>(dialog);
                       return !jpeg || (jpeg->PictureReady() && jpeg->LastEncodedSize() > 0);
                   });

    // The album's dialogs, printing and the 3D photo over photos chosen in it.
    // A darker shot of the same scene.
    const fs::path second = scratch_.path() / "Harbour at night.png";
    {
        ScopedPixelBuffer darker;
        ASSERT_TRUE(MakePatternBgra8(darker, 640, 480));
        for (int64_t i = 0; i < darker->byteCount; ++i)
            if (i % 4 != 3)
                darker->data[i] = static_cast<uint8_t>(darker->data[i] * 2 / 5);
        ASSERT_TRUE(SaveBgra8Image(darker, second, false));
    }
    const std::vector<MultiPhotoItem> two{{photo_, false}, {second, false}};
    AuditDialogsOf([] {
        SearchCriteria criteria;
        std::u16string name = u"Harbour";
        RunCatalogEditor(&criteria, &name);
    }, "catalog editor");
    AuditDialogsOf([&] { RunRenameConvertDialog({photo_, second}); }, "rename");
    AuditDialogsOf([&] { RunExifDialog(photo_, nullptr); }, "photo properties");
    AuditDialogsOf([&] { RunAddTagDialog(photo_, nullptr); }, "tags");
    AuditDialogsOf([] { ShowFavouritesDialog(); }, "favourites");
    AuditDialogsOf([] { ChooseSearchScope(); }, "search scope");
    AuditDialogsOf([&] { RunBatchPrintDialog({photo_, second}); }, "batch print");
    AuditDialogsOf([&] { RunMultiPhotoCommand(kMulti3DCommand, two); }, "3D photo");

    // The walk reached the dialogs: the adjustments, filters, saving, the album's and the merges.
    std::string looked;
    for (const std::string& name : audit_.dialogs)
        looked += "\n  " + name;
    EXPECT_GE(audit_.dialogs.size(), 50u) << looked;
    for (const char* kind : {"CJpgSaveDlg", "CAddCatalogDlg", "C3DMergeDlg", "CColorAdjDlg", "CPurpleFringeDlg"})
        EXPECT_NE(looked.find(kind), std::string::npos) << kind << " was never opened:" << looked;
    EXPECT_TRUE(audit_.findings.empty()) << audit_.findings.size() << " labels do not fit:" << Report();
}

}  // namespace
}  // namespace label_fit_test
