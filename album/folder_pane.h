// The album tab's left pane: a vertical tab frame holding the folder page and the search page, the
// folder watcher that follows the folder page, and a line telling how many photos a search found.
// It is what the album tab holds until the album page with its photo list takes the two pages
// over; that page implements FolderPageHost and SearchPageHost itself.
//
// Threads: UI thread; the watcher posts its notices to the album page, which hands them here.
#pragma once

#include "album/folder_page.h"
#include "album/folder_watcher.h"
#include "album/search_page.h"
#include "app/contracts/album_page_content.h"
#include "ui/static_text.h"
#include "ui/tab_frame.h"

// The album page's left pane is this wide; the tab frame sits inside it with a margin.
constexpr int kAlbumPaneWidth = 300;
constexpr int kFolderPageSpriteId = 101;
constexpr int kAlbumPaneFrameId = 100;
constexpr int kSearchFoundLineId = 103;

class AlbumFolderPane : public AlbumPageContent, public FolderPageHost, public SearchPageHost {
public:
    ~AlbumFolderPane() override;

    // The frame with its two pages; false when either cannot be made.
    bool Create(CSTabPage* page) override;
    void Layout(int width, int height) override;
    // Fills the folder tree and opens the stored start folder.
    void Start() override;
    // Posts SM_FOLDER_CHANGED to the page, as the watcher does.
    void OnPhotoSaved() override;
    // Watcher notices; the photo scan's report (posted to the album page), handed to the search
    // page; and the switch to the search page: with no folder indexed yet the user is told and the
    // search scope dialog opens.
    int64_t OnSpriteMessage(SpriteMessage* message) override;

    // No photo list is shown yet: the chosen folder is watched and remembered only.
    void OnFolderChosen(const std::filesystem::path& folder, const std::vector<FolderEntry>& entries) override;
    void RelistFolder() override;
    // No photo list is shown yet: the number of photos found is.
    void OnSearchResults(const std::vector<SearchResult>& results, bool clearFirst) override;

    CSVerticalTabFrame frame;
    // Owned by the frame once added.
    CSFolderPage* folderPage = nullptr;
    CSSearchPage* searchPage = nullptr;
    CSStaticText foundLine;
    CFolderWatchThread watcher;
    VolumeSource* volumes = nullptr;   // the system's when null

private:
    CSTabPage* page_ = nullptr;
};
