// The search page: the album's second way of choosing photos. Its tree offers ready-made searches
// made from the photo database (photos by year and month, by place, by tag, photos without EXIF data
// by file type) and the user's saved catalogs, which its tool bar creates, edits and removes.
// Choosing a node searches the database and hands the photos found to the host (the album page,
// which fills its photo list). JPEG files dropped on a tag node get that tag written into them.
//
// The photo scan reports to the page (SM_SCAN_STATE): when it has finished the page makes its tree
// again from the database; when the database could not be set up it says so.
//
// Threads: UI thread. Nodes change under the tree's lock, which the render thread takes to draw;
// the database is read under PhotoDatabaseLock, never while the tree's lock is held.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "album/file_operations.h"
#include "album/gps_places.h"
#include "album/search_criteria.h"
#include "formats/image_list.h"
#include "ui/panel.h"
#include "ui/progress.h"
#include "ui/tab_page.h"
#include "ui/tree_sprite.h"

class VolumeSource;

// Control ids of the page.
constexpr int kSearchToolBarId = 100;
constexpr int kSearchProgressId = 101;
constexpr int kSearchTreeId = 102;
// Tool bar items.
constexpr int kSearchToolNewCatalog = 11;
constexpr int kSearchToolEditCatalog = 12;
constexpr int kSearchToolRemoveCatalog = 13;
constexpr int kSearchToolRefresh = 14;
constexpr int kSearchToolNamePlace = 15;
constexpr int kSearchToolScope = 16;
// Cells of "searchpagetool.png", 24 pixels wide, in the order of the items above.
constexpr int kSearchToolCellWidth = 24;
constexpr int kSearchToolCells = 6;
constexpr int kSearchToolSize = 28;

// One photo a search found: its stored path and ImageFileType.
struct SearchResult {
    std::u16string path;
    int fileType = 0;
    bool operator==(const SearchResult&) const = default;
};

// What the page tells the album page.
class SearchPageHost {
public:
    virtual ~SearchPageHost() = default;
    // A search from the chosen node found these photos, in database order: at most 512 of the
    // `matching` photos that match (0: as many as listed). With clearFirst the list is emptied
    // first; without it (a search run again) the old items go once the new ones are in.
    virtual void OnSearchResults(const std::vector<SearchResult>& results, bool clearFirst, int matching = 0) = 0;
};

// Keeps what a file step reports, to be told later: once no lock is held, or once the window
// shows. Answers no to every replace question.
class SearchReportList final : public FileOperationResponder {
public:
    ReplaceAnswer AskReplace(const std::filesystem::path&, const std::filesystem::path&) override;
    void ReportError(const std::filesystem::path& item, const char16_t* messageKey, const std::string& detail) override;
    // Hands every report kept, in order, to answers and forgets them.
    void TellTo(FileOperationResponder* answers);

private:
    struct Report {
        std::filesystem::path item;
        const char16_t* key;
        std::string detail;
    };
    std::vector<Report> reports_;
};

class CSSearchPage;

// The page's tree: image files dropped on a tag node are tagged.
class CSSearchTree : public CSTree {
public:
    int OnDragOver(POINT point) override;
    int64_t OnDrop(POINT point, HDROP drop) override;

    CSSearchPage* page = nullptr;
};

class CSSearchPage : public CSTabPage {
public:
    CSSearchPage();
    ~CSSearchPage() override;

    // The progress indicator, tree, icons, top nodes, tool bar, place names, catalogs and a first
    // tree; false at the first that cannot be made.
    bool OnCreate() override;
    void SetRect(int x, int y, int w, int h) override;
    void ReleaseBuffers(bool release) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;

    // Makes the time, place, tag and type nodes afresh from the database (catalogs are read from
    // their file the first time) and shows the tree with nothing selected.
    void BuildTree();
    // Searches from the selected node and hands the photos found to the host. Nothing without a
    // host or without a selected node that selects photos.
    void RunSearch(bool clearFirst);
    // Writes the tag of the tag node at the row into the files (see AddTagToFiles); the failures
    // are told file by file, then the files that are no JPEG. True when the row is a tag node.
    bool AddTagToDroppedFiles(int row, const std::vector<std::filesystem::path>& files);
    // A catalog made, edited or removed with the catalog editor; each rewrites the catalog file.
    void NewCatalog();
    void EditCatalog();
    void RemoveCatalog();
    void NamePlace();
    // SM_SCAN_STATE: 2 the scan finished (the tree is made again), 1 the database could not be set
    // up (said once). Either hides the progress indicator.
    void OnScanState(int64_t state);
    void OnNodeExpanded(CTreeNode* node);
    void UpdateButtons();
    // Tells what the page found wrong while it was made (a place names or catalog file that cannot
    // be read): the page is made with the main window, before it shows, where a message box would
    // wait unseen. The album calls this once the program has started; later faults are told at once.
    void TellHeldReports();

    CSearchNode* SelectedNode();
    // True when the node is part of the tree now (compared by address, never dereferenced).
    bool HoldsNode(const CTreeNode* node) const;

    // Set by the owner before creation; the defaults are message boxes and the system's volumes.
    SearchPageHost* host = nullptr;
    FileOperationResponder* responder = nullptr;
    VolumeSource* volumes = nullptr;
    // UserSearchTree.db in the data folder when left empty.
    std::filesystem::path catalogFile;

    GpsPlaceStore places;
    CSProgress progress;
    CSearchNode root;
    CSearchNode* timeRoot = nullptr;
    CSearchNode* gpsRoot = nullptr;
    CSearchNode* tagRoot = nullptr;
    CSearchNode* catalogRoot = nullptr;
    CSearchNode* noExifRoot = nullptr;
    CSearchNode* current = nullptr;
    ImageList icons;
    ImageList toolIcons;
    CSSearchTree tree;
    CPanelSprite toolBar;

private:
    FileOperationResponder* Answers() const;
    // Answers(), or the list of held reports until TellHeldReports.
    FileOperationResponder* StartReports();
    void SaveCatalogs();
    void RefreshTree();

    bool catalogsLoaded_ = false;
    bool scanFailureTold_ = false;
    bool started_ = false;
    SearchReportList heldReports_;
};
