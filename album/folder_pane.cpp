#include "album/folder_pane.h"

#include <algorithm>

#include "album/album_dialog_parts.h"
#include "album/album_messages.h"
#include "album/photo_scan.h"
#include "album/search_scope.h"
#include "ui/message_box.h"
#include "ui/tab_page.h"
#include "ui/sprite_message.h"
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
}

bool AlbumFolderPane::Create(CSTabPage* page)
{
    const RECT rect{10, 5, kAlbumPaneWidth - 10, std::max(5, page->Height() - 10)};
    if (!frame.Create(page, nullptr, kAlbumPaneFrameId, &rect, 2))
        return false;
    page->AddChild(&frame);
    frame.SetRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    auto* folders = new CSFolderPage;
    folders->host = this;
    folders->watcher = &watcher;
    folders->volumes = volumes;
    if (frame.AddPage(folders) < 0) {
        delete folders;
        return false;
    }
    folderPage = folders;
    auto* search = new CSSearchPage;
    search->host = this;
    search->volumes = volumes;
    if (frame.AddPage(search) < 0) {
        delete search;
        return false;
    }
    searchPage = search;
    const RECT line{kFoundLineLeft, 10, kFoundLineLeft + kFoundLineWidth, 10 + kFoundLineHeight};
    if (!foundLine.Create(page, kSearchFoundLineId, &line, u""))
        return false;
    page->AddChild(&foundLine);
    foundLine.visible = 0;
    page_ = page;
    watcher.Start(page);
    return true;
}

void AlbumFolderPane::Layout(int width, int height)
{
    frame.SetRect(10, 5, kAlbumPaneWidth - 20, std::max(0, height - 15));
}

void AlbumFolderPane::Start()
{
    if (folderPage)
        folderPage->InitFolderTree();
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
        foundLine.visible = shown == searchPage && !foundLine.text.empty() ? 1 : 0;
        if (shown == searchPage && !HasSearchScope()) {
            ShowMessageBox(AlbumText(u"Firsttimesearching"), kMessageIconInfo, kMessageButtonsOk);
            ChooseSearchScope(volumes);
        }
        return 1;
    }
    return 0;
}

void AlbumFolderPane::OnFolderChosen(const std::filesystem::path&, const std::vector<FolderEntry>&) {}

void AlbumFolderPane::RelistFolder() {}

void AlbumFolderPane::OnSearchResults(const std::vector<SearchResult>& results, bool)
{
    const std::u16string text = FormatText(AlbumText(u"searchfound"), {static_cast<int>(results.size())});
    foundLine.SetText(text.c_str());
    foundLine.visible = 1;
    foundLine.dirty = 1;
}
