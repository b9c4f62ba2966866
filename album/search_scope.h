// The search scope dialog: the user ticks, in a tree of the fixed volumes and their folders, the
// folders the photo scan indexes (the indexed folders of config.dat). Ticking a folder ticks
// everything below it; only the topmost ticked folders are kept. The new scope is scanned at the
// program's next start.
//
// Threads: UI thread; the tree's nodes change under its lock, which the render thread takes to draw.
#pragma once

#include <string>
#include <vector>

#include "album/folder_tree.h"
#include "formats/image_list.h"
#include "platform/volumes.h"
#include "ui/dialog_sprite.h"
#include "ui/tree_sprite.h"

constexpr int kSearchScopeTemplate = 133;
constexpr int kScopeTreeId = 1001;
constexpr int kScopeTipId = 1002;
// "checkbox.png" of the basic folder: 20-pixel cells, 0 unticked, 1 ticked.
constexpr int kScopeCheckCellWidth = 20;
constexpr int kScopeCheckedHighlight = 64;

// The dialog's tree: each row shows a tick box in place of its icon, ticked when the folder or one
// above it is ticked; a folder ticked itself has its row brightened.
class CSCheckFolderTree : public CSTree {
public:
    ~CSCheckFolderTree() override;
    // The tree, then the tick boxes; false when either cannot be made.
    bool OnCreate() override;
    int DrawRow(int row) override;
    void DrawRowOverlay(int row, int y) override;

    ImageList checkBoxes;
};

// Sets the ticked flag of the node and of every node listed below it.
void SetCheckRecursive(CFolderNode* node, bool value);

class CSearchScopeDlg : public CDialogSprite {
public:
    ~CSearchScopeDlg() override;

    // Icons, the tree of the fixed volumes (one level listed), then each stored folder opened and
    // ticked. False when the icons or control 1002 are missing or the tree cannot be made.
    bool OnInitDialog() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    // Keeps the ticked folders in `folders` and ends with 1; with none ticked ("nopathset") or one
    // whose path is too long for config.dat ("scopepathlong") it stays open.
    void OnOK() override;
    void ReleaseBuffers(bool release) override;

    // Lists the folders under the children of a node just opened.
    void ExpandNode(CFolderNode* node);
    // Opens the tree down to a stored folder and ticks it with everything below it. The volume
    // whose root is the longest leading part of the path holds it, and paths are compared whole
    // component by component. False when no fixed volume holds it or a folder on the way is gone.
    bool CheckPath(const std::u16string& path);
    CFolderNode* FindChildForPath(CFolderNode* node, const std::string& path);
    // A row chosen: an unticked folder is ticked with everything below it; a ticked one is unticked
    // with everything below it unless a folder above it is ticked.
    void ToggleCheck(CFolderNode* node);
    // The ticked folders in tree order, each ending in '/'; nothing below a ticked folder.
    std::vector<std::u16string> CollectCheckedFolders() const;

    // Set before Create: the volumes to show (the fixed ones are) and the stored folders. After OK
    // `folders` holds the chosen ones.
    std::vector<MountedVolume> volumes;
    std::vector<std::u16string> folders;
    // The stored folders that could not be found, each told with "pathnotfind".
    std::vector<std::u16string> notFound;

    CFolderNode root;
    CSCheckFolderTree tree;
    ImageList icons;
};

// What choosing the scope came to.
enum class ScopeChoice { Saved, Cancelled, NotSaved, NotOpened };

// Runs the dialog over AppData()'s indexed folders and the volumes of the source (the system's when
// null). On OK the folders are replaced and config.dat is saved, then "restartneed" is shown; when
// the save fails the folders stay as they were and the failure is told instead.
ScopeChoice ChooseSearchScope(VolumeSource* source = nullptr);
// True when the user has chosen folders to search (the program's start scans them).
bool HasSearchScope();
