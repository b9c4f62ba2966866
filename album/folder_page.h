// The folder page: the album's page of drives and folders. A lazily filled tree of the mounted
// volumes and their folders, back/forward/up buttons over a history of the folders visited,
// favourite folders, a new-folder button, image files dropped on a folder row (moved between
// fixed volumes, copied otherwise), and a path bar under the tree.
//
// Whenever the user selects a folder the page hands its listing to its host (the album page, which
// fills the photo list), points the folder watcher at it and keeps it as the folder the album opens
// at the next start. The host answers a change of the folder's content (RelistFolder) and the page
// then lists the folder's node again.
//
// Threads: UI thread. Nodes change under the tree's lock, which the render thread takes to draw.
// The volume source tells of mounts from its own thread only by a posted message.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "album/folder_tree.h"
#include "album/path_bar.h"
#include "formats/image_list.h"
#include "ui/button.h"
#include "ui/menu.h"
#include "ui/tab_page.h"
#include "ui/tree_sprite.h"

class CFolderWatchThread;
class FileOperationResponder;
class VolumeSource;

// Control ids of the page.
constexpr int kFolderTreeId = 2;
constexpr int kFolderBackId = 13;
constexpr int kFolderForwardId = 14;
constexpr int kFolderUpId = 15;
constexpr int kFolderFavouritesId = 16;
constexpr int kFolderPathBarId = 17;
constexpr int kFolderNewFolderId = 18;
constexpr int kFolderFavouritesMenuId = 100;
// Favourites menu items: add, manage, then one per favourite from kFavouriteMenuFirst.
constexpr int kFavouriteMenuAdd = 101;
constexpr int kFavouriteMenuManage = 102;
constexpr int kFavouriteMenuFirst = 103;
// Posted to the page by the volume source's thread when the mounted volumes changed.
constexpr int32_t SM_VOLUMES_CHANGED = 11140;
// Longest name a favourite's record holds; a folder name proposed for a favourite that is longer
// shows its first kFavouriteNameKept units and "..".
constexpr int kFolderPromptMaxLength = 31;
constexpr size_t kFavouriteNameKept = 29;

// What the page tells the album page.
class FolderPageHost {
public:
    virtual ~FolderPageHost() = default;
    // A folder became the current one: its entries for the photo list (a ".." entry first unless
    // it is a volume's root, then subfolders and image files in name order).
    virtual void OnFolderChosen(const std::filesystem::path& folder, const std::vector<FolderEntry>& entries) = 0;
    // The current folder's content changed (a folder made here, a watcher notice): list it again.
    virtual void RelistFolder() = 0;
    // The folder shown is not where its path says and was not found renamed (moved elsewhere or
    // deleted): the user is told so while it stays away. Told with gone false once it lists again.
    virtual void FolderGone(const std::filesystem::path& folder, bool gone) {}
};

class CSFolderPage;

// The page's tree: drops of image files on a folder row, and the image count over folder icons.
class CSFolderTree : public CSTree {
public:
    int OnDragOver(POINT point) override;
    int64_t OnDrop(POINT point, HDROP drop) override;
    void DrawRowOverlay(int row, int y) override;

    CSFolderPage* page = nullptr;
};

class CSFolderPage : public CSTabPage {
public:
    CSFolderPage();
    ~CSFolderPage() override;

    // Tree, buttons, path bar and menu; false at the first that cannot be made.
    bool OnCreate() override;
    void SetRect(int x, int y, int w, int h) override;
    bool Draw(DWORD now) override;
    void ReleaseBuffers(bool release) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;

    // Loads the icons, builds the drive nodes from the volume source, watches it, and opens the
    // stored start folder. False when the icons cannot be loaded.
    bool InitFolderTree();
    // Selects the node of an existing folder (with or without a final '/'), listing and expanding
    // what lies on the way. False when it is no folder or no volume holds it.
    bool GotoPath(const std::filesystem::path& folder);
    // Makes a node the current folder: history, host, watcher, start folder, path bar.
    void SelectFolder(CFolderNode* node);
    // The host's list, then the current node's subfolders, after the folder's content changed. A
    // folder on show (or above it) renamed from outside is followed: its node takes the new name,
    // with the history, the watcher, the start folder and the path bar; one that went elsewhere or
    // was deleted is told to the host as gone, and stays chosen so that its return is seen.
    void OnFolderChanged();
    // Lists the current node's subfolders again and selects it again without scrolling.
    void RelistCurrentFolder();
    void OnCommand(int id);
    void OnNodeExpanded(CFolderNode* node);
    // Asks for a name and adds the current folder as a favourite. A folder that is a favourite
    // already (same path, exactly) is not added twice; a 257th favourite and a path that does not
    // fit its record are refused with a message.
    void AddFavourite();
    // Asks for one folder name and makes it in the current folder; a failure is told.
    void NewFolder();
    // Brings the drive nodes in line with the volume source: gone volumes are removed, new ones
    // added. When any changed the history is emptied and the current folder selected again.
    void RefreshDrives();
    void ShowFavouritesMenu();

    // The folder shown; empty when none.
    std::filesystem::path CurrentFolder() const;
    const std::vector<std::filesystem::path>& History() const { return history; }
    int HistoryIndex() const { return historyIndex; }
    // True when the node is part of the tree now (compared by address, never dereferenced).
    bool HoldsNode(const CTreeNode* node) const;
    std::vector<MountedVolume> Volumes();

    // Set by the owner before InitFolderTree; the defaults are the system's volumes and message
    // boxes.
    FolderPageHost* host = nullptr;
    CFolderWatchThread* watcher = nullptr;
    VolumeSource* volumes = nullptr;
    FileOperationResponder* responder = nullptr;

    CFolderNode root;
    CSFolderTree tree;
    CSButton back;
    CSButton forward;
    CSButton up;
    CSButton newFolder;
    CSButton favourites;
    CSFolderTag pathBar;
    CSMenu favouritesMenu;
    std::vector<std::filesystem::path> history;
    int historyIndex = -1;
    ImageList icons;
    CFolderNode* currentNode = nullptr;

private:
    bool CreateButton(CSButton& button, int id, const RECT& rect, const char16_t* image, const char16_t* tipKey);
    CFolderNode* FindChildForPath(CFolderNode* node, const std::string& path);
    void UpdateButtons();
    void RememberInHistory(const std::filesystem::path& folder);
    // Where the prompts open: left edge at the page's right, 20 pixels below its top.
    POINT PromptPlace();
    CFolderNode* DriveNodeFor(const std::filesystem::path& rootPath);
    // Lets the path bar go of the nodes, then deletes them with the tree's rows.
    void ForgetTree();
    // Keeps which folder (device and inode) each folder node from the current one up is.
    void RememberShownChain();
    enum class ShownFolder { kThere, kRenamed, kGone };
    // Where the current folder is now: there under its path, found renamed (the nodes on the way
    // renamed, and the history with them), or gone.
    ShownFolder FollowRenames();

    struct FolderIdentity {
        const CFolderNode* node;
        dev_t device;
        ino_t inode;
    };
    // From the current node up to the drive's first folder.
    std::vector<FolderIdentity> shownChain_;

    int volumeToken_ = 0;
    VolumeSource* subscribed_ = nullptr;
    // The start folder to open once the volume source has its first list.
    std::filesystem::path pendingStart_;
};

// Shows text (a text-table key, or the text itself) in a message box with an OK button.
void ShowFolderMessage(const std::u16string& text);
// The text of a key, or the key itself when the table lacks it.
std::u16string FolderText(const char16_t* key);
