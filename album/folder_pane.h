// The album tab's pane: a vertical tab frame on the left holding the folder page and the search
// page, the folder watcher that follows the folder page, the photo list on the right (filled from
// the chosen folder or from a search) and the large preview over both. The album page adds its
// toolbar and menus on top.
//
// Threads: UI thread; the watcher posts its notices to the album page, which hands them here.
#pragma once

#include "album/album_photo_list.h"
#include "album/album_preview.h"
#include "album/folder_page.h"
#include "album/folder_watcher.h"
#include "album/search_page.h"
#include "app/contracts/album_page_content.h"
#include "ui/static_text.h"
#include "ui/tab_frame.h"

// The album page's left pane is this wide; the tab frame sits inside it with a margin.
constexpr int kAlbumPaneWidth = 300;
constexpr int kAlbumPaneFrameId = 100;
constexpr int kFolderPageSpriteId = 101;
constexpr int kPhotoListSpriteId = 102;
constexpr int kSearchFoundLineId = 104;
constexpr int kAlbumPreviewSpriteId = 109;
constexpr int kAlbumPreviewZOrder = 50;

class AlbumFolderPane : public AlbumPageContent,
                        public FolderPageHost,
                        public SearchPageHost,
                        public PhotoListHost {
public:
    ~AlbumFolderPane() override;

    // The frame with its two pages, the photo list and the preview; false when one cannot be made.
    bool Create(CSTabPage* page) override;
    void Layout(int width, int height) override;
    // Fills the folder tree, opens the stored start folder and tells what the search page found
    // wrong while it was made.
    void Start() override;
    // Posts SM_FOLDER_CHANGED to the page, as the watcher does.
    void OnPhotoSaved() override;
    // Watcher notices; the photo scan's report (posted to the album page), handed to the search
    // page; and the switch of page: the folder page lists its folder again; the search page, with
    // no folder indexed yet, tells the user and opens the search scope dialog. A notice lists the
    // folder again only when no later one waits in the queue, and not while the album's own file
    // operation runs: one notice follows its end.
    int64_t OnSpriteMessage(SpriteMessage* message) override;

    // The chosen folder fills the photo list (keeping the thumbnails of files still there).
    void OnFolderChosen(const std::filesystem::path& folder, const std::vector<FolderEntry>& entries) override;
    void RelistFolder() override;
    // The line over the list says the folder is gone while it is (in folder mode; the search's
    // line has the place in search mode).
    void FolderGone(const std::filesystem::path& folder, bool gone) override;
    // How many times a folder was listed into the photo list.
    uint64_t FolderListings() const { return folderListings_; }
    // The photos a search found fill the photo list; the found line tells how many.
    void OnSearchResults(const std::vector<SearchResult>& results, bool clearFirst, int matching = 0) override;

    // Folder mode while the folder page is the frame's current page, else search mode.
    bool InFolderMode() override;
    // The folder page's folder; empty in search mode.
    std::filesystem::path CurrentFolder() override;
    // Folder mode lists the folder again; search mode runs the search again.
    void RefreshListing() override;
    // A folder opens in the tree; a photo shows in the preview.
    void OpenItem(int index, CPhotoItem* item) override;
    void NewFolder() override;
    bool CanRunMultiPhoto(int command) override;
    void RunMultiPhoto(int command, const std::vector<std::filesystem::path>& photos) override;
    bool PreviewShowing() override { return preview.IsShowing(); }
    bool TagSelected() override;
    bool AddTagToFiles(const std::vector<std::filesystem::path>& files) override;
    const CTreeNode* TagNode() override;
    std::vector<MountedVolume> Volumes() override;

    // Selects the folder page or the search page in the frame.
    void ShowFolderMode();
    void ShowSearchMode();
    // Shows the search's found line, or hides it and has what lies under it drawn again.
    void ShowFoundLine(bool show);

    CSVerticalTabFrame frame;
    // Owned by the frame once added.
    CSFolderPage* folderPage = nullptr;
    CSSearchPage* searchPage = nullptr;
    CSStaticText foundLine;
    CFolderWatchThread watcher;
    CSAlbumPhotoList photoList;
    CSAlbumPreview preview;
    // Set before Create; the defaults are the system's volumes and message boxes.
    VolumeSource* volumes = nullptr;
    FileOperationResponder* responder = nullptr;

protected:
    CSTabPage* Page() const { return page_; }
    // The found line got a new text: a view that places the line gives it the rows it needs.
    virtual void FoundLineChanged() {}

private:
    CSTabPage* page_ = nullptr;
    int operationEndToken_ = 0;
    bool relistAfterOperation_ = false;
    uint64_t folderListings_ = 0;
    std::filesystem::path shown_;
    bool shownHasParent_ = false;
    // What the line over the list says in each mode (empty: nothing, the line hidden).
    std::u16string searchLine_;
    std::u16string goneLine_;
};
