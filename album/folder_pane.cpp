#include "album/folder_pane.h"

#include <algorithm>

#include "album/album_dialog_parts.h"
#include "album/album_messages.h"
#include "album/file_operations.h"
#include "album/photo_list_jobs.h"
#include "album/photo_scan.h"
#include "album/search_scope.h"
#include "app/contracts/multi_photo_item.h"
#include "app/contracts/services.h"
#include "core/text16.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/settings_store.h"
#include "ui/sprite_message.h"
#include "ui/tab_page.h"
#include "ui/text_format.h"

namespace {

constexpr int kFoundLineLeft = kAlbumPaneWidth + 10;
constexpr int kFoundLineWidth = 400;
constexpr int kFoundLineHeight = 20;

}  // namespace

AlbumFolderPane::~AlbumFolderPane()
{
    // The watcher posts to the album page: it stops before anything else goes.
    watcher.Stop();
    if (operationEndToken_)
        RemoveFileOperationEndListener(operationEndToken_);
}

bool AlbumFolderPane::Create(CSTabPage* page)
{
    page_ = page;
    const RECT rect{10, 5, kAlbumPaneWidth - 10, std::max(5, page->Height() - 10)};
    if (!frame.Create(page, nullptr, kAlbumPaneFrameId, &rect, 2))
        return false;
    page->AddChild(&frame);
    frame.SetRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    auto* folders = new CSFolderPage;
    folders->host = this;
    folders->watcher = &watcher;
    folders->volumes = volumes;
    folders->responder = responder;
    if (frame.AddPage(folders) < 0) {
        delete folders;
        return false;
    }
    folderPage = folders;
    auto* search = new CSSearchPage;
    search->host = this;
    search->volumes = volumes;
    search->responder = responder;
    if (frame.AddPage(search) < 0) {
        delete search;
        return false;
    }
    searchPage = search;

    const RECT listRect{kAlbumPaneWidth, 5, std::max(kAlbumPaneWidth + 1, page->Width() - 10),
                        std::max(6, page->Height() - 10)};
    photoList.host = this;
    photoList.responder = responder;
    photoList.sortMode = static_cast<int32_t>(ReadSettingDword("Album", "Sort", kSortByName));
    if (!photoList.Create(page, nullptr, kPhotoListSpriteId, &listRect, 2))
        return false;
    page->AddChild(&photoList);
    const uint32_t mode = ReadSettingDword("Album", "ViewMode", kPhotoViewThumbnails);
    photoList.SetViewMode(mode >= kPhotoViewRows && mode <= kPhotoViewBig ? static_cast<int>(mode)
                                                                          : kPhotoViewThumbnails);

    const RECT line{kFoundLineLeft, 10, kFoundLineLeft + kFoundLineWidth, 10 + kFoundLineHeight};
    if (!foundLine.Create(page, kSearchFoundLineId, &line, u""))
        return false;
    page->AddChild(&foundLine);
    foundLine.visible = 0;

    const RECT whole{0, 0, std::max(1, page->Width()), std::max(1, page->Height())};
    if (!preview.Create(page, nullptr, kAlbumPreviewSpriteId, &whole, kAlbumPreviewZOrder))
        return false;
    page->AddChild(&preview);
    preview.visible = 0;
    watcher.Start(page);
    if (!operationEndToken_)
        operationEndToken_ = AddFileOperationEndListener([this] {
            if (relistAfterOperation_ && page_) {
                relistAfterOperation_ = false;
                PostSpriteMessage(page_, SM_FOLDER_CHANGED, 0, 0);
            }
        });
    return true;
}

void AlbumFolderPane::Layout(int width, int height)
{
    frame.SetRect(10, 5, kAlbumPaneWidth - 20, std::max(0, height - 15));
    photoList.SetRect(kAlbumPaneWidth, 5, std::max(1, width - kAlbumPaneWidth - 10), std::max(1, height - 15));
    preview.SetRect(0, 0, std::max(1, width), std::max(1, height));
}

void AlbumFolderPane::Start()
{
    if (folderPage)
        folderPage->InitFolderTree();
    // The window shows now: what the search page found wrong while it was made can be told.
    if (searchPage)
        searchPage->TellHeldReports();
}

void AlbumFolderPane::OnPhotoSaved()
{
    if (page_)
        PostSpriteMessage(page_, SM_FOLDER_CHANGED, 0, 0);
}

int64_t AlbumFolderPane::OnSpriteMessage(SpriteMessage* message)
{
    if (!message)
        return 0;
    if (message->message == SM_FOLDER_CHANGED) {
        // A paste of thousands of files brings a notice for nearly every one, and each listing of
        // a big folder takes a moment: the notices waiting are taken as one, and those that come
        // while the album's own operation runs as one after it.
        if (page_ && page_->window && page_->window->HasPendingSpriteMessage(page_, SM_FOLDER_CHANGED))
            return 1;
        if (FileOperationRunning()) {
            relistAfterOperation_ = true;
            return 1;
        }
        if (folderPage)
            folderPage->OnFolderChanged();
        return 1;
    }
    if (message->message == SM_SCAN_STATE) {
        // The scan posts to the album page, the target the program hands it; the search page makes
        // its tree again from what it found.
        if (searchPage)
            searchPage->OnSpriteMessage(message);
        return 1;
    }
    if (message->message == SM_TAB_PAGE_CHANGED && message->sender == &frame) {
        CSTabPage* shown = frame.PageFromMessage(message);
        const std::u16string& line = shown == searchPage ? searchLine_ : goneLine_;
        if (!line.empty()) {
            foundLine.SetText(line.c_str());
            FoundLineChanged();
        }
        ShowFoundLine(!line.empty());
        if (shown == folderPage) {
            RelistFolder();
        } else if (shown == searchPage && !HasSearchScope()) {
            ShowMessageBox(AlbumText(u"Firsttimesearching"), kMessageIconInfo, kMessageButtonsOk);
            ChooseSearchScope(volumes);
        }
        return 1;
    }
    return 0;
}

void AlbumFolderPane::OnFolderChosen(const std::filesystem::path& folder, const std::vector<FolderEntry>& entries)
{
    const bool other = folder != shown_;
    shown_ = folder;
    shownHasParent_ = !entries.empty() && entries.front().path.filename() == "..";
    // A folder chosen while a search is shown (the tree follows a rename or a watcher notice)
    // waits until the folder page is shown again.
    if (!InFolderMode())
        return;
    ++folderListings_;
    photoList.ShowFolder(folder, entries);
    if (other) {
        photoList.scrollY = 0;
        photoList.UpdateScrollBar();
    }
}

void AlbumFolderPane::RelistFolder()
{
    if (!InFolderMode()) {
        if (searchPage)
            searchPage->RunSearch(false);
        return;
    }
    if (!shown_.empty()) {
        ++folderListings_;
        photoList.ShowFolder(shown_, ListFolderEntries(shown_, shownHasParent_));
    }
}

void AlbumFolderPane::OnSearchResults(const std::vector<SearchResult>& results, bool clearFirst, int matching)
{
    std::vector<std::filesystem::path> photos;
    photos.reserve(results.size());
    for (const SearchResult& result : results)
        photos.push_back(PathFromUtf16(result.path));
    photoList.ShowSearchResults(photos, clearFirst);
    if (clearFirst) {
        photoList.scrollY = 0;
        photoList.UpdateScrollBar();
    }
    // A search lists at most 512 photos: the line says how many more match.
    const int listed = static_cast<int>(results.size());
    const std::u16string text = matching > listed ? FormatText(AlbumText(u"searchfoundmore"), {listed, matching})
                                                  : FormatText(AlbumText(u"searchfound"), {listed});
    searchLine_ = text;
    foundLine.SetText(text.c_str());
    FoundLineChanged();
    ShowFoundLine(true);
}

void AlbumFolderPane::FolderGone(const std::filesystem::path& folder, bool gone)
{
    const bool wasGone = !goneLine_.empty();
    goneLine_ = gone ? FormatText(AlbumText(u"foldergone"), {PathToUtf16(folder.filename())}) : std::u16string();
    if (!InFolderMode() || (!gone && !wasGone))
        return;
    if (gone) {
        foundLine.SetText(goneLine_.c_str());
        FoundLineChanged();
    }
    ShowFoundLine(gone);
}

void AlbumFolderPane::ShowFoundLine(bool show)
{
    if (show) {
        foundLine.visible = 1;
        foundLine.dirty = 1;
        return;
    }
    if (!foundLine.visible.load())
        return;
    // The toolbar under the line is composed again only where something is marked changed: a
    // line just hidden would stay on screen until the mouse crossed the toolbar.
    foundLine.visible = 0;
    RECT whole{0, 0, 0, 0};
    foundLine.InvalidateRect(&whole, 1);
}

bool AlbumFolderPane::InFolderMode()
{
    return !searchPage || frame.CurrentPage() != searchPage;
}

std::filesystem::path AlbumFolderPane::CurrentFolder()
{
    return folderPage && InFolderMode() ? folderPage->CurrentFolder() : std::filesystem::path();
}

void AlbumFolderPane::RefreshListing()
{
    if (!InFolderMode()) {
        if (searchPage)
            searchPage->RunSearch(false);
        return;
    }
    if (folderPage)
        folderPage->OnFolderChanged();
}

void AlbumFolderPane::OpenItem(int index, CPhotoItem* item)
{
    if (!item || !photoList.OwnsItem(item) || !page_)
        return;
    if (item->IsFolder()) {
        if (!folderPage || !InFolderMode())
            return;
        const std::filesystem::path target =
            item->path.filename() == ".." ? item->path.parent_path().parent_path() : item->path;
        folderPage->GotoPath(target);
        return;
    }
    photoList.FillPreview(index, &preview);
    RECT tile{item->currentX - photoList.scrollX.load(), item->currentY - photoList.ScrollY(), 0, 0};
    tile.right = tile.left + item->width;
    tile.bottom = tile.top + item->height;
    RECT from, page;
    photoList.RectToWindow(&from, &tile);
    const RECT own{0, 0, page_->Width(), page_->Height()};
    page_->RectToWindow(&page, &own);
    RECT to = preview.FitRect(page);
    to = {to.left - 1, to.top - 1, to.right + 1, to.bottom + 1};
    preview.OpenAnimated(from, to, own);
}

void AlbumFolderPane::NewFolder()
{
    if (folderPage && InFolderMode())
        folderPage->NewFolder();
}

bool AlbumFolderPane::CanRunMultiPhoto(int command)
{
    return (command == kPhotoCmdNoiseReduction || command == kPhotoCmdHdr || command == kPhotoCmd3D) &&
           static_cast<bool>(Services().multiPhotoCommand);
}

void AlbumFolderPane::RunMultiPhoto(int command, const std::vector<std::filesystem::path>& photos)
{
    if (!CanRunMultiPhoto(command))
        return;
    // The command checks the count and the photos itself and tells the user why it ends.
    std::vector<MultiPhotoItem> selection;
    selection.reserve(photos.size());
    for (const std::filesystem::path& photo : photos)
        selection.push_back({photo, false});
    Services().multiPhotoCommand(command, selection);
}

bool AlbumFolderPane::TagSelected()
{
    if (!searchPage || InFolderMode())
        return false;
    const CSearchNode* node = searchPage->SelectedNode();
    return node && node->isTagNode;
}

bool AlbumFolderPane::AddTagToFiles(const std::vector<std::filesystem::path>& files)
{
    if (!TagSelected())
        return false;
    return searchPage->AddTagToDroppedFiles(searchPage->tree.selected.load(), files);
}

const CTreeNode* AlbumFolderPane::TagNode()
{
    return searchPage ? searchPage->tagRoot : nullptr;
}

std::vector<MountedVolume> AlbumFolderPane::Volumes()
{
    return folderPage ? folderPage->Volumes() : std::vector<MountedVolume>();
}

void AlbumFolderPane::ShowFolderMode()
{
    if (folderPage)
        frame.SelectPage(folderPage, false);
}

void AlbumFolderPane::ShowSearchMode()
{
    if (searchPage)
        frame.SelectPage(searchPage, false);
}
