// The folder tree's data: drive and folder nodes filled lazily from the file system, the listing of
// one folder for the photo list, and the checks a drop and a typed folder name need. Shared by the
// folder page and the search-scope tree.
//
// A node keeps only its own piece of the path: a drive its mount point followed by '/', a folder
// its name followed by '/'; the full path is the pieces from the drive down, so it always ends in
// '/'. Drive nodes have no parent: they are the children of an invisible root that holds no path.
// Pieces are the file system's own bytes, so every name, valid UTF-8 or not, is kept exactly.
//
// Threads: nodes shown by a tree change on the user-interface thread under that tree's lock (the
// render thread reads them under it). Listing reads the folder first and takes the lock (when
// given) only to swap the children.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "formats/image_list.h"
#include "platform/volumes.h"
#include "ui/tree_node.h"

// Cells of "foldertree.png", 16 pixels wide.
constexpr int kFolderIconCellWidth = 16;
constexpr int kFolderIconCells = 8;
constexpr int kFolderIconFixedDrive = 0;  // fixed drives and RAM disks
constexpr int kFolderIconCdDrive = 1;
constexpr int kFolderIconRemovableDrive = 3;
constexpr int kFolderIconFolder = 4;
constexpr int kFolderIconWithImages = 5;  // a folder or drive that holds image files
constexpr int kFolderIconCollapsed = 6;
constexpr int kFolderIconExpanded = 7;

// Node kinds: 1 a folder; a drive takes its volume kind (platform/volumes.h); 0 after Clear.
constexpr int kFolderNodeFolder = 1;
// Labels longer than this show their first 125 units and "..".
constexpr size_t kFolderLabelMaxUnits = 127;
// The type of a folder entry of a listing (image files carry their image type).
constexpr int kFolderEntryType = -2;

class CFolderNode : public CTreeNode {
public:
    ~CFolderNode() override;
    // The base clear, then kind 0 and no path.
    void Clear() override;
    // True when the node or one of its ancestors is checked (the search-scope tree).
    bool IsCheckedInChain() const;
    // The pieces from the drive down to the node, ending in '/'.
    std::string GetFullPath() const;
    // The same without the final '/' ("/" stays "/").
    std::filesystem::path FolderPath() const;

    int kind = 0;
    int listed = 0;
    int imageCount = 0;
    std::string path;  // this node's piece
    bool checked = false;
};

// The label of a folder node of that name: the name, or its first 125 units and "..".
std::u16string FolderLabelOf(const std::string& name);
// A drive node for a volume (kind, piece, label and icon), not yet listed.
CFolderNode* MakeDriveNode(const MountedVolume& volume, const ImageList& icons);
// Replaces the root's children with one drive node per volume (fixed volumes only when asked),
// each listed one level. Returns true.
bool BuildDriveNodes(CFolderNode* root, const ImageList& icons, bool fixedOnly, const std::vector<MountedVolume>& volumes,
                     std::recursive_mutex* treeLock = nullptr);
// Lists the node's subfolders as new children sorted by name (names beginning with '.' left out),
// counts the photos ListFolderEntries lists and marks it listed; with depth 2 or more the children
// are listed too. A folder that cannot be read loses its children and count and stays as listed as
// it was.
void ListSubfolders(CFolderNode* node, int depth, const ImageList& icons, std::recursive_mutex* treeLock = nullptr);

// Adds nodes for subfolders made since the node was listed, in name order; the children it has
// stay as they are (the path bar and the selection may hold them). Returns how many were added.
int ListNewSubfolders(CFolderNode* node, const ImageList& icons, std::recursive_mutex* treeLock = nullptr);

// Both paths lie on fixed volumes (a drop between them moves instead of copying).
bool BothOnFixedDrives(const std::filesystem::path& first, const std::filesystem::path& target,
                       const std::vector<MountedVolume>& volumes);

// One entry of a folder as the photo list shows it.
struct FolderEntry {
    std::filesystem::path path;  // folder path / name ("folder/.." for the parent entry)
    int type = kFolderEntryType; // kFolderEntryType for folders, else the image file type
};
// The folder's subfolders and photos (regular files of a known image type) in name order, after a
// ".." entry when withParent is set; names beginning with '.' are left out. Empty when the folder
// cannot be read.
std::vector<FolderEntry> ListFolderEntries(const std::filesystem::path& folder, bool withParent);

// True for a name that makes exactly one new folder: the file names' check (IsSingleFileName).
bool IsSingleFolderName(std::u16string_view name);
// The most bytes a folder's own name may take on the disk (a Linux file system's name limit).
constexpr int kFolderNameMaxBytes = 255;
// The bytes the name takes on the disk.
int FolderNameBytes(std::u16string_view name);
// Name order of the tree and the listings: the desktop's collation without regard to case first,
// then exactly (album/name_order.h).
bool FolderNameLess(const std::string& a, const std::string& b);
// Sorts names in that order, each name's key made once.
void SortFolderNames(std::vector<std::string>* names);
