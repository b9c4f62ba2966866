#include "album/folder_pane.h"

#include <algorithm>

#include "album/photo_list_jobs.h"
#include "album/album_messages.h"
#include "ui/settings_store.h"
#include "ui/tab_page.h"
#include "ui/sprite_message.h"

AlbumFolderPane::~AlbumFolderPane()
{
    // The watcher posts to the album page: it stops before anything else goes.
    watcher.Stop();
}

bool AlbumFolderPane::Create(CSTabPage* page)
{
    page_ = page;
    const RECT rect{10, 5, kAlbumPaneWidth - 10, std::max(5, page->Height() - 10)};
    if (!folderPage.Create(page, nullptr, kFolderPageSpriteId, &rect, 2))
        return false;
    page->AddChild(&folderPage);
    folderPage.host = this;
    folderPage.watcher = &watcher;
    const RECT listRect{kAlbumPaneWidth, 5, std::max(kAlbumPaneWidth + 1, page->Width() - 10),
                        std::max(6, page->Height() - 10)};
    photoList.host = this;
    photoList.sortMode = static_cast<int32_t>(ReadSettingDword("Album", "Sort", kSortByName));
    if (!photoList.Create(page, nullptr, kPhotoListSpriteId, &listRect, 2))
        return false;
    page->AddChild(&photoList);
    const uint32_t mode = ReadSettingDword("Album", "ViewMode", kPhotoViewThumbnails);
    photoList.SetViewMode(mode >= kPhotoViewRows && mode <= kPhotoViewBig ? static_cast<int>(mode)
                                                                          : kPhotoViewThumbnails);
    const RECT whole{0, 0, std::max(1, page->Width()), std::max(1, page->Height())};
    if (!preview.Create(page, nullptr, kAlbumPreviewSpriteId, &whole, kAlbumPreviewZOrder))
        return false;
    page->AddChild(&preview);
    preview.visible = 0;
    watcher.Start(page);
    return true;
}

void AlbumFolderPane::Layout(int width, int height)
{
    folderPage.SetRect(10, 5, kAlbumPaneWidth - 20, std::max(0, height - 15));
    photoList.SetRect(kAlbumPaneWidth, 5, std::max(1, width - kAlbumPaneWidth - 10), std::max(1, height - 15));
    preview.SetRect(0, 0, std::max(1, width), std::max(1, height));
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

void AlbumFolderPane::OnFolderChosen(const std::filesystem::path& folder, const std::vector<FolderEntry>& entries)
{
    const bool other = folder != shown_;
    shown_ = folder;
    shownHasParent_ = !entries.empty() && entries.front().path.filename() == "..";
    photoList.ShowFolder(folder, entries);
    if (other) {
        photoList.scrollY = 0;
        photoList.UpdateScrollBar();
    }
}

void AlbumFolderPane::RelistFolder()
{
    if (!shown_.empty())
        photoList.ShowFolder(shown_, ListFolderEntries(shown_, shownHasParent_));
}

std::filesystem::path AlbumFolderPane::CurrentFolder()
{
    return folderPage.CurrentFolder();
}

void AlbumFolderPane::RefreshListing()
{
    folderPage.OnFolderChanged();
}

void AlbumFolderPane::OpenItem(int index, CPhotoItem* item)
{
    if (!item || !photoList.OwnsItem(item) || !page_)
        return;
    if (item->IsFolder()) {
        const std::filesystem::path target =
            item->path.filename() == ".." ? item->path.parent_path().parent_path() : item->path;
        folderPage.GotoPath(target);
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
    folderPage.NewFolder();
}

bool AlbumFolderPane::CanRunMultiPhoto(int command)
{
    // Multi-shot noise reduction is not built yet: its row stays grey.
    return command == kPhotoCmdHdr || command == kPhotoCmd3D;
}

void AlbumFolderPane::RunMultiPhoto(int command, const std::vector<std::filesystem::path>& photos)
{
    if (command == kPhotoCmdHdr && (photos.size() == 2 || photos.size() == 3))
        RunHdrForPhotos(photos);
    else if (command == kPhotoCmd3D && photos.size() == 2)
        RunStereoForPhotos(photos[0], photos[1]);
}

std::vector<MountedVolume> AlbumFolderPane::Volumes()
{
    return folderPage.Volumes();
}
