// The album tab's folder pane: the folder page in the album's left pane with the folder watcher
// that follows it. It is what the album tab holds until the album page with its photo list takes
// the folder page over; that page implements FolderPageHost itself.
//
// Threads: UI thread; the watcher posts its notices to the album page, which hands them here.
#pragma once

#include "album/folder_page.h"
#include "album/folder_watcher.h"
#include "app/contracts/album_page_content.h"

// The album page's left pane is this wide; the folder page sits inside it with a margin.
constexpr int kAlbumPaneWidth = 300;
constexpr int kFolderPageSpriteId = 101;

class AlbumFolderPane : public AlbumPageContent, public FolderPageHost {
public:
    ~AlbumFolderPane() override;

    bool Create(CSTabPage* page) override;
    void Layout(int width, int height) override;
    // Fills the tree and opens the stored start folder.
    void Start() override;
    // Posts SM_FOLDER_CHANGED to the page, as the watcher does.
    void OnPhotoSaved() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;

    // No photo list is shown yet: the chosen folder is watched and remembered only.
    void OnFolderChosen(const std::filesystem::path& folder, const std::vector<FolderEntry>& entries) override;
    void RelistFolder() override;

    CSFolderPage folderPage;
    CFolderWatchThread watcher;

private:
    CSTabPage* page_ = nullptr;
};
