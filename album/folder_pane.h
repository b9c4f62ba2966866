// The album tab's folder pane: the folder page in the album's left pane with the folder watcher
// that follows it, the photo list of the chosen folder on the right and the large preview over
// both. It is what the album tab holds until the album page takes these over; that page implements
// FolderPageHost and PhotoListHost itself.
//
// Threads: UI thread; the watcher posts its notices to the album page, which hands them here.
#pragma once

#include "album/album_photo_list.h"
#include "album/album_preview.h"
#include "album/folder_page.h"
#include "album/folder_watcher.h"
#include "app/contracts/album_page_content.h"

// The album page's left pane is this wide; the folder page sits inside it with a margin.
constexpr int kAlbumPaneWidth = 300;
constexpr int kFolderPageSpriteId = 101;
constexpr int kPhotoListSpriteId = 102;
constexpr int kAlbumPreviewSpriteId = 109;
constexpr int kAlbumPreviewZOrder = 50;

class AlbumFolderPane : public AlbumPageContent, public FolderPageHost, public PhotoListHost {
public:
    ~AlbumFolderPane() override;

    bool Create(CSTabPage* page) override;
    void Layout(int width, int height) override;
    // Fills the tree and opens the stored start folder.
    void Start() override;
    // Posts SM_FOLDER_CHANGED to the page, as the watcher does.
    void OnPhotoSaved() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;

    // The chosen folder fills the photo list (keeping the thumbnails of files still there).
    void OnFolderChosen(const std::filesystem::path& folder, const std::vector<FolderEntry>& entries) override;
    void RelistFolder() override;

    bool InFolderMode() override { return true; }
    std::filesystem::path CurrentFolder() override;
    void RefreshListing() override;
    // A folder opens in the tree; a photo shows in the preview.
    void OpenItem(int index, CPhotoItem* item) override;
    void NewFolder() override;
    bool CanRunMultiPhoto(int command) override;
    void RunMultiPhoto(int command, const std::vector<std::filesystem::path>& photos) override;
    bool PreviewShowing() override { return preview.IsShowing(); }
    std::vector<MountedVolume> Volumes() override;

    CSFolderPage folderPage;
    CFolderWatchThread watcher;
    CSAlbumPhotoList photoList;
    CSAlbumPreview preview;

protected:
    CSTabPage* Page() const { return page_; }

private:
    CSTabPage* page_ = nullptr;
    std::filesystem::path shown_;
    bool shownHasParent_ = false;
};
