#include "album/folder_pane.h"

#include <algorithm>

#include "album/album_messages.h"
#include "ui/tab_page.h"
#include "ui/sprite_message.h"

AlbumFolderPane::~AlbumFolderPane()
{
    // The watcher posts to the album page: it stops before anything else goes.
    watcher.Stop();
}

bool AlbumFolderPane::Create(CSTabPage* page)
{
    const RECT rect{10, 5, kAlbumPaneWidth - 10, std::max(5, page->Height() - 10)};
    if (!folderPage.Create(page, nullptr, kFolderPageSpriteId, &rect, 2))
        return false;
    page->AddChild(&folderPage);
    folderPage.host = this;
    folderPage.watcher = &watcher;
    page_ = page;
    watcher.Start(page);
    return true;
}

void AlbumFolderPane::Layout(int width, int height)
{
    folderPage.SetRect(10, 5, kAlbumPaneWidth - 20, std::max(0, height - 15));
}

void AlbumFolderPane::Start()
{
    folderPage.InitFolderTree();
}

void AlbumFolderPane::OnPhotoSaved()
{
    if (page_)
        PostSpriteMessage(page_, SM_FOLDER_CHANGED, 0, 0);
}

int64_t AlbumFolderPane::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_FOLDER_CHANGED) {
        folderPage.OnFolderChanged();
        return 1;
    }
    return 0;
}

void AlbumFolderPane::OnFolderChosen(const std::filesystem::path&, const std::vector<FolderEntry>&) {}

void AlbumFolderPane::RelistFolder() {}
