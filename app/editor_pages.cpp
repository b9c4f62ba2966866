// Opening, closing and finding the editor pages of the main window.
#include "app/editor_pages.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "app/contracts/services.h"
#include "app/edit_page.h"
#include "app/main_window.h"
#include "core/algorithm_thread.h"
#include "core/name_shortening.h"
#include "core/text16.h"
#include "formats/image_codec.h"
#include "formats/open_document.h"
#include "formats/pixel_file.h"
#include "formats/project_file.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/sprite_message.h"
#include "ui/text_format.h"

namespace {

constexpr int kShortNameCapacity = 80;
// Tab titles longer than this keep their first kTitleKept units and "..".
constexpr size_t kTitleLimit = 30;
constexpr size_t kTitleKept = 29;

std::u16string EditorPagesText(std::u16string_view key)
{
    const char16_t* text = Resources.Text(key);
    return text ? std::u16string(text) : std::u16string();
}

std::u16string PageTitle(const std::u16string& path)
{
    std::u16string title;
    if (path.empty()) {
        title = EditorPagesText(u"Unknown");
    } else {
        char16_t shortName[kShortNameCapacity] = {};
        MakeShortFileName(path, shortName, kShortNameCapacity);
        title = shortName;
    }
    if (title.size() > kTitleLimit)
        title = title.substr(0, kTitleKept) + u"..";
    return title;
}

void ShowText(std::u16string_view key)
{
    const std::u16string text = EditorPagesText(key);
    ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsOk);
}

// The open page whose document has that path. A page whose path only proposes a name holds no
// file there: opening a file of that name is not a reason to show it, unless it is asked for too.
CSEditPage* FindOpenPage(COrvelleDlg* window, const std::u16string& path, bool withProposals)
{
    for (int i = 0; i < window->mainTabs.PageCount(); ++i) {
        CSTabPage* page = window->mainTabs.PageAt(i);
        if (!page || !(page->flags.load() & kEditPageFlag))
            continue;
        auto* editPage = static_cast<CSEditPage*>(page);
        if (editPage->Document().pathIsProposal && !withProposals)
            continue;
        // The path stays in the document while the page is swapped out.
        if (SameDocumentPath(ClampedText16(editPage->Document().path, kDocPathLength), path))
            return editPage;
    }
    return nullptr;
}

// The name a page that no file holds goes by: the one proposed, or, while another open page goes
// by it, the first of "name 2.ext", "name 3.ext", ... that none does, so that two pastes saved
// over are two files. A name that would not fit the document stays as it was proposed.
std::u16string UnusedPageName(COrvelleDlg* window, const std::u16string& proposed)
{
    if (proposed.empty() || !FindOpenPage(window, proposed, true))
        return proposed;
    const std::filesystem::path path = PathFromUtf16(proposed);
    const std::u16string stem = PathToUtf16(path.parent_path() / path.stem());
    const std::u16string extension = PathToUtf16(path.extension());
    constexpr int kMaxNumber = 999;
    for (int number = 2; number <= kMaxNumber; ++number) {
        const std::u16string candidate = stem + u' ' + Utf8ToUtf16(std::to_string(number)) + extension;
        if (candidate.size() >= static_cast<size_t>(kDocPathLength))
            break;
        if (!FindOpenPage(window, candidate, true))
            return candidate;
    }
    return proposed;
}

// A record read from the photo a page was made from describes that photo's file; the page's own
// file facts are its name and size, with no file behind them yet.
void DescribeUnsavedPage(ImageMetadata* record, const COVDoc& doc)
{
    const std::u16string name = PathToUtf16(PathFromUtf16(ClampedText16(doc.path, kDocPathLength)).filename());
    std::fill(std::begin(record->fileName), std::end(record->fileName), u'\0');
    CopyTextTruncated(record->fileName, static_cast<int>(std::size(record->fileName)), name.c_str());
    record->width = static_cast<uint16_t>(std::clamp(doc.width, 0, 0xFFFF));
    record->height = static_cast<uint16_t>(std::clamp(doc.height, 0, 0xFFFF));
    record->fileSize = 0;
    record->fileTime = MetadataTime{};
}

// Tells the user and forgets a page that never reached the tab strip.
void DropUnshownPage(CSEditPage* page, const std::u16string& message)
{
    page->ReleaseBuffers(true);
    delete page;
    ShowMessageBox(message.c_str(), kMessageIconInfo, kMessageButtonsOk);
}

// Takes a page that was added a moment ago out of the tabs again, as closing it would.
void RemoveShownPage(COrvelleDlg* window, CSEditPage* page)
{
    page->History().AbandonPendingStep();
    {
        std::lock_guard<std::recursive_mutex> guard(window->listLock);
        window->captureList.clear();
    }
    InputRouterFor(window).SetFocusSprite(nullptr, false);
    window->mainTabs.RemovePage(page);
    window->InvalidateAll();
}

}  // namespace

const char16_t* OpenFailureTextKey(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    return status.type() == std::filesystem::file_type::not_found ? u"filenotexist" : u"Cannotopenfile";
}

std::u16string PictureTooLargeText(const OpenImageRefusal& refusal)
{
    constexpr int64_t kMegapixel = 1000000;
    // A header may state sides whose product passes 64 bits; a long double holds it whole.
    const long long megapixels =
        std::llround(static_cast<long double>(refusal.width) * static_cast<long double>(refusal.height) / kMegapixel);
    return FormatText(EditorPagesText(u"picturetoolarge"),
                      {static_cast<long long>(refusal.width), static_cast<long long>(refusal.height),
                       megapixels, static_cast<long long>(MaxDocumentPixels() / kMegapixel),
                       static_cast<long long>(refusal.maxSide)});
}

size_t LongestPathToOpen(const std::filesystem::path& path)
{
    const int type = GetImageFileType(path);
    // JPEG and RAW files are read by path as it is; every other picture goes through the codec
    // classes. A name of no picture type is opened as a project.
    if (type != kImageFileNone && type != kImageFileJpeg && type != kImageFileRaw)
        return kMaxRasterPathUnits;
    return static_cast<size_t>(kDocPathLength - 1);
}

std::u16string OpenFailureText(const std::filesystem::path& path, const OpenImageRefusal& refusal)
{
    const size_t longest = LongestPathToOpen(path);
    if (PathToUtf16(path).size() > longest)
        return FormatText(EditorPagesText(u"pathtoolong"), {static_cast<long long>(longest)});
    if (refusal.tooLarge)
        return PictureTooLargeText(refusal);
    // A whole file that could not be held, or whose layout no reader takes, is not called damaged.
    if (refusal.outOfMemory)
        return EditorPagesText(u"opennomemory");
    if (!refusal.unreadLayout.empty())
        return FormatText(EditorPagesText(u"openunreadlayout"), {Utf8ToUtf16(refusal.unreadLayout)});
    return EditorPagesText(OpenFailureTextKey(path));
}

bool SameDocumentPath(std::u16string_view openPath, std::u16string_view wantedPath)
{
    if (openPath.empty() || wantedPath.empty())
        return false;
    if (openPath == wantedPath)
        return true;
    if (!EqualIgnoringCase16(openPath, wantedPath))
        return false;
    std::error_code error;
    return std::filesystem::equivalent(PathFromUtf16(openPath), PathFromUtf16(wantedPath), error) &&
           !error;
}

void OpenProjectInEditor(const std::u16string& projectPath)
{
    COrvelleDlg* window = MainWindow();
    if (!window)
        return;
    const std::filesystem::path path = PathFromUtf16(projectPath);
    ProjectReader reader;
    COVDoc doc;
    if (projectPath.empty() || projectPath.size() >= kDocPathLength || !reader.Open(path, &doc)) {
        if (!reader.Error().empty())
            WriteLogLine(&Resources, ("A project did not open: " + reader.Error()).c_str());
        const std::u16string told = OpenFailureText(path);
        ShowMessageBox(told.c_str(), kMessageIconInfo, kMessageButtonsOk);
        return;
    }
    std::fill(std::begin(doc.path), std::end(doc.path), u'\0');
    std::copy(projectPath.begin(), projectPath.end(), doc.path);
    CSEditPage* before = window->GetActiveEditPage();
    OpenInEditor(projectPath, kOpenCopy, &doc, kNoCutout);
    CSEditPage* page = window->GetActiveEditPage();
    if (reader.HasMetadata() && page && page != before)
        reader.ReadMetadata(&page->Metadata());
}

void OpenInEditor(const std::u16string& proposedPath, int mode, const COVDoc* doc, int cutoutKind,
                  const std::filesystem::path& recordSource)
{
    COrvelleDlg* window = MainWindow();
    if (!window)
        return;
    if (mode == kOpenFile) {
        if (CSEditPage* open = FindOpenPage(window, proposedPath, false)) {
            window->mainTabs.SelectPage(open, false);
            return;
        }
    }
    const std::u16string path = mode == kOpenUnsaved ? UnusedPageName(window, proposedPath) : proposedPath;

    const std::u16string title = PageTitle(path);
    // Memory that runs out at any stage of the open is told as such, and no tab is left behind.
    const uint64_t refusedBefore = PixelBlocksRefused();
    const auto failureText = [refusedBefore](const char16_t* otherwise) {
        return EditorPagesText(PixelBlocksRefused() != refusedBefore ? u"opennomemory" : otherwise);
    };
    CSEditPage* page = new (std::nothrow) CSEditPage(title.c_str());
    if (!page) {
        ShowText(u"opennomemory");
        return;
    }
    // The photo database's open counter comes with the album.

    bool damaged = false;
    if (mode == kOpenFile) {
        RECT centred{0, 0, 0, 0};
        window->ShowBusy(&centred);
        OpenImageRefusal refusal;
        const int opened = OpenImageFile(&page->Document(), PathFromUtf16(path), &damaged, &refusal);
        window->HideBusy();
        if (opened == kOpenFailed) {
            DropUnshownPage(page, OpenFailureText(PathFromUtf16(path), refusal));
            return;
        }
        page->Metadata().ReadForDecodedPicture(PathFromUtf16(path));
    } else if (const bool copied = doc && COVDoc::CopyFrom(&page->Document(), doc);
               doc && !copied && PixelBlocksRefused() != refusedBefore) {
        // A copy that memory could not hold is no page: an empty one would pass for the picture.
        DropUnshownPage(page, EditorPagesText(u"opennomemory"));
        return;
    } else if (copied) {
        COVDoc& opened = page->Document();
        // A result that no file holds is saved under the name its tab shows, never under the photo
        // it was made from, whatever path the copy brought along; a name too long for the field
        // leaves it without one.
        if (mode == kOpenUnsaved) {
            std::fill(std::begin(opened.path), std::end(opened.path), u'\0');
            if (path.size() < static_cast<size_t>(kDocPathLength))
                std::copy(path.begin(), path.end(), opened.path);
            opened.pathIsProposal = 1;
        }
        if (opened.pathIsProposal) {
            // A file that lies at the proposed name is someone else's: the record comes from the
            // photo the page was made from, or stays empty.
            page->recordSource = recordSource;
            if (!recordSource.empty() && GetImageFileType(recordSource) != -1)
                page->Metadata().ReadForDecodedPicture(recordSource);
            DescribeUnsavedPage(&page->Metadata(), opened);
        } else if (!path.empty() && GetImageFileType(PathFromUtf16(path)) != -1) {
            // Only a photo has metadata to read. A project's is the items it holds, read by its
            // opener: reading the project file itself as a photo would find nothing after going
            // through it all.
            page->Metadata().ReadForDecodedPicture(PathFromUtf16(path));
        }
    }

    page->pluginMode = window->pluginMode;
    page->hostPage = window->pluginMode != 0 ? 1 : 0;
    if (window->mainTabs.AddPage(page) < 0) {
        DropUnshownPage(page, failureText(u"unexpect"));
        return;
    }
    window->mainTabs.SelectPage(page, false);
    page->autoDelete = 1;

    const std::u16string label = EditorPagesText(u"hisopen");
    if (!page->History().AddHistoryStep(kStepDocument, 0, label.c_str(), false, 0, nullptr, 0)) {
        WriteLogLine(&Resources, ("The first history step of an opened page could not be written: " +
                                  page->History().Error()).c_str());
        if (PixelBlocksRefused() != refusedBefore) {
            // Without memory for its first step the page could not hold the next one either: it
            // goes, and the user learns why.
            RemoveShownPage(window, page);
            ShowText(u"opennomemory");
            return;
        }
        // The photo is open and can still be saved, but nothing can be undone back to it: say so
        // instead of letting the first edit pretend otherwise.
        ShowText(u"unexpect");
    }
    // The grey part is not the photo's: said once, when the page first shows.
    if (damaged)
        ShowText(u"filepartlyread");
    // Rebuilt work of a crashed run, a merge or a pasted picture exists in no file: it stays
    // unsaved until the user saves it, so closing its tab asks first.
    if (mode == kOpenRecovered || mode == kOpenUnsaved)
        page->savedStepIndex = -1;
    window->InvalidateAll();

    if (window->pluginMode != 0 || mode == kOpenRecovered)
        return;
    if (cutoutKind == kChromaKeyCutout) {
        PostSpriteMessage(page, kPageCommandMessage, kChromaKeyCutoutCommand, 0);
    } else if (cutoutKind == kInsideOutsideCutout) {
        PostSpriteMessage(page, kPageCommandMessage, kInsideOutsideCutoutCommand, 0);
    } else if (GetImageFileType(PathFromUtf16(path)) == kImageFileRaw &&
               ReadSettingDword("Editor", "FilmForRAW", 1) != 0) {
        if (Services().rawFilmDialog)
            Services().rawFilmDialog(page);
    } else if (ReadSettingDword("Editor", "AutoWizard", 1) != 0) {
        if (Services().photoWizard)
            Services().photoWizard(page);
    }
    if (Services().saveRecoveryFile)
        Services().saveRecoveryFile();
}

CSEditPage* COrvelleDlg::GetActiveEditPage()
{
    CSTabPage* page = mainTabs.CurrentPage();
    if (!page || !(page->flags.load() & kEditPageFlag))
        return nullptr;
    return static_cast<CSEditPage*>(page);
}

COVDoc* COrvelleDlg::GetActiveDoc()
{
    CSEditPage* page = GetActiveEditPage();
    return page ? &page->Document() : nullptr;
}

HistoryStore* COrvelleDlg::GetActiveHistory()
{
    CSEditPage* page = GetActiveEditPage();
    return page ? &page->History() : nullptr;
}

void COrvelleDlg::DropActiveTool()
{
    if (CSEditPage* page = GetActiveEditPage())
        page->DropActiveTool();
}

void COrvelleDlg::OpenCopy(const std::u16string& path, const COVDoc* doc, const std::filesystem::path& recordSource)
{
    OpenInEditor(path, kOpenUnsaved, doc, kNoCutout, recordSource);
}

EditPageFace* COrvelleDlg::ActiveEditPage()
{
    return GetActiveEditPage();
}

bool COrvelleDlg::HoldsPage(const CSTabPage* page)
{
    for (int i = 0; i < mainTabs.PageCount(); ++i)
        if (mainTabs.PageAt(i) == page)
            return true;
    return false;
}

bool COrvelleDlg::CloseTab(CSTabPage* page)
{
    return mainTabs.closePage ? mainTabs.closePage(page) : ClosePage(page);
}

bool COrvelleDlg::ClosePage(CSTabPage* page)
{
    if (!page)
        return false;
    const uint32_t pageFlags = page->flags.load();
    bool remove = false;
    if (pageFlags & kEditPageFlag) {
        auto* editPage = static_cast<CSEditPage*>(page);
        if (!editPage->CanClose())
            return false;
        // Its history goes with it: a photo-sized step still being written is given up now, while
        // the window stands, rather than waited for once the window has gone.
        editPage->History().AbandonPendingStep();
        remove = true;
    } else if (pageFlags & kCutoutPageFlag) {
        RemoveHotKeys(page);
        // The cut-out's algorithm writes into the page's buffers: it must have stopped first.
        StopAlgorithmWork();
        remove = true;
    }
    if (remove) {
        // Nothing may point into the page once it is gone.
        {
            std::lock_guard<std::recursive_mutex> guard(listLock);
            captureList.clear();
        }
        InputRouterFor(this).SetFocusSprite(nullptr, false);
        mainTabs.RemovePage(page);
    }
    InvalidateAll();
    return true;
}

void COrvelleDlg::OpenCommandLineFile()
{
    const std::filesystem::path path = PathFromUtf16(fileToOpen);
    // Only a file's contents come to an end: a FIFO or a device named here would hold the
    // program on its first read before the window ever answers.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() != std::filesystem::file_type::regular) {
        const std::u16string told = OpenFailureText(path);
        ShowMessageBox(told.c_str(), kMessageIconInfo, kMessageButtonsOk);
        return;
    }
    if (GetImageFileType(path) >= 1) {
        OpenInEditor(fileToOpen, kOpenFile, nullptr, kNoCutout);
        return;
    }
    // Anything else is a project: the document block, then the metadata the page takes over.
    OpenProjectInEditor(fileToOpen);
}
