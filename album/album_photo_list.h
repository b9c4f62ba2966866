// The album's photo list: the thumbnail list with everything the user does to photos and folders
// in it. A context menu rebuilt at every right click (its enabling follows the selection, the
// clipboard and the album's mode), keys, double clicks, the EXIF badge and tip, dragging files out
// and dropping files in, and the jobs it starts: the editor and the cut-outs, batch processing and
// printing, the multi-photo jobs, the EXIF, tag and rename dialogs, lossless rotation, copy, cut,
// paste, the trash and deleting for good.
//
// The list reaches the album page through PhotoListHost: the folder shown, a new listing, opening
// an item, the multi-photo jobs and the search page's tags.
//
// Threads: UI thread (the base list draws on the render thread under the sprite's lock).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "album/folder_tree.h"
#include "album/photo_list.h"
#include "app/contracts/command_ids.h"
#include "platform/volumes.h"
#include "ui/menu.h"

class FileOperationResponder;

// Commands of the context menu (sprite message 11 with the id in wParam).
constexpr int kPhotoCmdView = 101;
constexpr int kPhotoCmdEdit = 102;
constexpr int kPhotoCmdBatch = 103;
constexpr int kPhotoCmdRotateLeft = 104;
constexpr int kPhotoCmdRotateRight = 105;
constexpr int kPhotoCmdRotateAsExif = 106;
constexpr int kPhotoCmdRename = 107;
constexpr int kPhotoCmdDelete = 108;
constexpr int kPhotoCmdCopy = 109;
constexpr int kPhotoCmdCut = 110;
constexpr int kPhotoCmdPaste = 111;
constexpr int kPhotoCmdProperties = 112;
constexpr int kPhotoCmdAddTag = 113;
constexpr int kPhotoCmdPasteTag = 121;
constexpr int kPhotoCmdNewFolder = 122;
constexpr int kPhotoCmdPrint = 131;
constexpr int kPhotoCmdChromaKey = 132;
constexpr int kPhotoCmdInsideOutside = 133;
constexpr int kPhotoCmdRefresh = 1011;
constexpr int kPhotoCmdNoiseReduction = cmd::kMultiNoiseReduction;
constexpr int kPhotoCmdHdr = cmd::kMultiHdr;
constexpr int kPhotoCmd3D = cmd::kMulti3D;
constexpr int kPhotoMenuId = 100;
constexpr int kPhotoMenuZOrder = 100;

// What the menu's enabling depends on.
struct PhotoMenuContext {
    int files = 0;              // selected items that are not folders
    int folders = 0;            // selected folders, ".." included
    bool folderMode = true;     // the folder page shows (else the search page)
    bool clipboardHasFiles = false;
    bool tagSelected = false;   // the search tree's selected node is a tag
    bool noiseReductionReady = false;  // multi-shot noise reduction is built
};

// One row of the menu: id 0 is a separator.
struct PhotoMenuRow {
    int id;
    const char16_t* key;
    const char16_t* icon;  // basic-folder image, or null
    bool enabled;
};
// The rows in order for this context (paste rows only in their own mode).
std::vector<PhotoMenuRow> BuildPhotoMenuRows(const PhotoMenuContext& context);

// The EXIF tip's lines, joined by "\r\n". The shot date is shown as the camera wrote it; only the
// file's last-write time (stored in UTC) is turned into local time.
std::u16string BuildExifTipText(const std::u16string& itemText, const ImageMetadata& info);

// The album page, as the list sees it.
class PhotoListHost {
public:
    virtual ~PhotoListHost() = default;
    virtual bool InFolderMode() = 0;
    // The folder the list shows in folder mode; empty when none.
    virtual std::filesystem::path CurrentFolder() = 0;
    // The folder's content changed here (a rename, a paste, a drop, F5): list it again, the photo
    // list and the folder tree alike.
    virtual void RefreshListing() = 0;
    // Activation of an item (double click, Enter, "View"): a folder opens, a photo shows large.
    virtual void OpenItem(int index, CPhotoItem* item) = 0;
    // The folder page's new-folder command.
    virtual void NewFolder() = 0;
    // Multi-photo jobs 2001 to 2003 with the selected photos in list order.
    virtual bool CanRunMultiPhoto(int command) = 0;
    virtual void RunMultiPhoto(int command, const std::vector<std::filesystem::path>& photos) = 0;
    // True while the album's preview shows (the EXIF tip stays off).
    virtual bool PreviewShowing() { return false; }
    // Search mode: whether a tag node is selected, and adding its tag to files (false on failure).
    virtual bool TagSelected() { return false; }
    virtual bool AddTagToFiles(const std::vector<std::filesystem::path>& files) { return false; }
    // The search page's tag node, whose children are the tags known in the album; null without one.
    virtual const CTreeNode* TagNode() { return nullptr; }
    // The volumes that decide whether a drop moves or copies.
    virtual std::vector<MountedVolume> Volumes() = 0;
};

class CSAlbumPreview;

class CSAlbumPhotoList : public CSPhotoList {
public:
    CSAlbumPhotoList();
    ~CSAlbumPhotoList() override;

    RECT* GetFocusRect(RECT* out) override;
    bool ShowsFocusFrame() override { return false; }
    bool OnCreate() override;
    void ReleaseBuffers(bool release) override;
    void OnMouseWheel(POINT point, short delta) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnRButtonDown(POINT point, UINT flags) override;
    void OnLButtonDblClk(POINT point, UINT flags) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    int OnDragOver(POINT point) override;
    int64_t OnDrop(POINT point, HDROP drop) override;
    void ClearBackground(const RECT& area) override;
    RECT FixedBackgroundRect() override;
    void OnItemHover(CListItem* item, bool full) override;

    // Fills the list from a folder's listing (the folder page's entries), keeping what it can.
    // Entries that are not folders or regular files (a pipe named x.jpg) are left out.
    void ShowFolder(const std::filesystem::path& folder, const std::vector<FolderEntry>& entries);
    // Fills the list with search results (photo paths), facts from the database. With clearFirst
    // the old items go first; else they go once the new ones are in.
    void ShowSearchResults(const std::vector<std::filesystem::path>& photos, bool clearFirst);
    // Reads and stores the sort mode ("Sort") and view mode ("ViewMode").
    void SetSortMode(int mode);
    void SetPhotoViewMode(int mode);

    void RunCommand(int id);
    void BuildContextMenu();
    PhotoMenuContext MenuContext();
    // Paths of the selected items in list order: files, and with folders also the selected folders
    // whose names do not begin with '.'.
    std::vector<std::filesystem::path> CollectSelectedPaths(bool withFolders);
    void ShowExifTip(bool show, CPhotoItem* item);
    void ShowExifDialog(int index);
    void EditSelected(int cutoutKind);
    void BatchSelection();
    void PrintSelection();
    void RenameSelection();
    void DeleteSelection(bool recycle);
    void CopySelection();
    void CutSelection();
    // Copy (cut false) and cut: the selected files and folders go on the clipboard, unless a folder
    // among them cannot be read, which is told while the clipboard keeps what it held.
    void OfferSelection(bool cut);
    void PasteFiles();
    void PasteTag();
    void RotateLossless(bool left);
    void RotateAsExif();
    void SelectAllFiles();
    void AddTagToSelected();
    // Files dropped on the list in folder mode: when one dropped path lies outside the shown
    // folder and its subfolders, every dropped photo not already in the folder is moved there
    // (both on fixed volumes) or copied; otherwise nothing happens.
    void DropFiles(const std::vector<std::filesystem::path>& files);
    // Fills the preview with the photos' paths in list order and makes the indexed one current.
    void FillPreview(int index, CSAlbumPreview* preview);

    PhotoListHost* host = nullptr;
    // Questions and errors of file operations (message boxes when null).
    FileOperationResponder* responder = nullptr;
    // Starts a drag of files out of the window; the host window's by default.
    std::function<void(const std::vector<std::filesystem::path>&)> startDrag;
    CSMenu contextMenu;
    PixelBuffer backgroundImage;
    int32_t listKey = 0;

private:
    FileOperationResponder* Answers();
    std::vector<CPhotoItem*> SelectedItems(bool files, bool folders);
    void PostCommand(int id);
    void FadeOutGone(const std::vector<std::filesystem::path>& paths);

    bool dragArmed_ = false;
    CPhotoItem* tipItem_ = nullptr;
};
