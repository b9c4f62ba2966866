#include "album/folder_tree.h"

#include <algorithm>
#include <memory>

#include "album/name_order.h"
#include "core/file_names.h"
#include "core/folder_reads.h"
#include "core/text16.h"
#include "formats/image_codec.h"

namespace {

constexpr size_t kFolderLabelKeptUnits = 125;

const PixelBuffer* FolderTreeIcon(const ImageList& icons, int cell)
{
    return cell >= 0 && cell < static_cast<int>(icons.images.size()) ? icons.images[static_cast<size_t>(cell)] : nullptr;
}

CFolderNode* MakeFolderNode(CFolderNode* parent, const std::string& name, const ImageList& icons)
{
    auto child = std::make_unique<CFolderNode>();
    child->kind = kFolderNodeFolder;
    child->path = name + '/';
    child->SetText(FolderLabelOf(name));
    child->icon = FolderTreeIcon(icons, kFolderIconFolder);
    child->parent = parent;
    child->checked = parent->checked;
    return child.release();
}

// A file the album lists: a regular file (links followed; a pipe named like a photo would block
// its reader) of a known image type whose name does not begin with '.'. Hidden names are sidecars
// ("._a.jpg") and what a writer leaves while it writes or when it was stopped, no photos even with
// a photo's extension.
int ListedPhotoType(const std::filesystem::directory_entry& entry, const std::string& name)
{
    if (name.empty() || name[0] == '.')
        return -1;
    const int type = GetImageFileType(entry.path().filename());
    std::error_code error;
    return type != -1 && entry.is_regular_file(error) ? type : -1;
}

struct FolderScan {
    bool readable = false;
    std::vector<std::string> folders;
    int imageCount = 0;
};

FolderScan ScanFolder(const std::filesystem::path& folder)
{
    FolderScan scan;
    NoteFolderRead(folder);
    std::error_code error;
    std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, error);
    if (error)
        return scan;
    scan.readable = true;
    for (const std::filesystem::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        std::error_code typeError;
        if (entry.is_directory(typeError)) {
            if (!name.empty() && name[0] != '.')
                scan.folders.push_back(name);
        } else if (ListedPhotoType(entry, name) != -1) {
            ++scan.imageCount;
        }
    }
    SortFolderNames(&scan.folders);
    return scan;
}

}  // namespace

std::u16string FolderLabelOf(const std::string& name)
{
    std::u16string label = Utf8ToUtf16(name);
    if (label.size() > kFolderLabelMaxUnits)
        label = label.substr(0, kFolderLabelKeptUnits) + u"..";
    return label;
}

CFolderNode::~CFolderNode()
{
    kind = 0;
    path.clear();
}

void CFolderNode::Clear()
{
    CTreeNode::Clear();
    kind = 0;
    path.clear();
    path.shrink_to_fit();
}

bool CFolderNode::IsCheckedInChain() const
{
    for (const CTreeNode* node = this; node; node = node->parent)
        if (const auto* folder = dynamic_cast<const CFolderNode*>(node); folder && folder->checked)
            return true;
    return false;
}

std::string CFolderNode::GetFullPath() const
{
    std::vector<const std::string*> pieces;
    for (const CTreeNode* node = this; node; node = node->parent)
        if (const auto* folder = dynamic_cast<const CFolderNode*>(node))
            pieces.push_back(&folder->path);
    std::string full;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
        full += **it;
    return full;
}

std::filesystem::path CFolderNode::FolderPath() const
{
    std::string full = GetFullPath();
    while (full.size() > 1 && full.back() == '/')
        full.pop_back();
    return full;
}

CFolderNode* MakeDriveNode(const MountedVolume& volume, const ImageList& icons)
{
    auto node = std::make_unique<CFolderNode>();
    node->kind = volume.kind;
    node->path = volume.root.string();
    if (node->path.empty() || node->path.back() != '/')
        node->path += '/';
    node->SetText(VolumeLabel(volume));
    switch (volume.kind) {
    case kVolumeRemovable: node->icon = FolderTreeIcon(icons, kFolderIconRemovableDrive); break;
    case kVolumeFixed:
    case kVolumeRamDisk: node->icon = FolderTreeIcon(icons, kFolderIconFixedDrive); break;
    case kVolumeCdRom: node->icon = FolderTreeIcon(icons, kFolderIconCdDrive); break;
    default: break;  // network volumes have no icon
    }
    return node.release();
}

bool BuildDriveNodes(CFolderNode* root, const ImageList& icons, bool fixedOnly, const std::vector<MountedVolume>& volumes,
                     std::recursive_mutex* treeLock)
{
    std::vector<CFolderNode*> drives;
    for (const MountedVolume& volume : volumes) {
        if (fixedOnly && volume.kind != kVolumeFixed)
            continue;
        CFolderNode* drive = MakeDriveNode(volume, icons);
        drive->checked = root->checked;
        ListSubfolders(drive, 1, icons);
        drives.push_back(drive);
    }
    std::unique_lock<std::recursive_mutex> guard;
    if (treeLock)
        guard = std::unique_lock<std::recursive_mutex>(*treeLock);
    root->DeleteChildren();
    root->children.assign(drives.begin(), drives.end());
    return true;
}

void ListSubfolders(CFolderNode* node, int depth, const ImageList& icons, std::recursive_mutex* treeLock)
{
    const FolderScan scan = ScanFolder(node->GetFullPath());
    std::vector<CFolderNode*> made;
    if (scan.readable) {
        for (const std::string& name : scan.folders)
            made.push_back(MakeFolderNode(node, name, icons));
    }
    {
        std::unique_lock<std::recursive_mutex> guard;
        if (treeLock)
            guard = std::unique_lock<std::recursive_mutex>(*treeLock);
        node->DeleteChildren();
        node->imageCount = 0;
        if (!scan.readable)
            return;
        node->children.assign(made.begin(), made.end());
        node->imageCount = scan.imageCount;
        // The mark stays when a later listing finds no image.
        if (scan.imageCount > 0)
            node->icon = FolderTreeIcon(icons, kFolderIconWithImages);
        node->listed = 1;
    }
    if (depth >= 2)
        for (CFolderNode* child : made)
            ListSubfolders(child, depth - 1, icons, treeLock);
}

int ListNewSubfolders(CFolderNode* node, const ImageList& icons, std::recursive_mutex* treeLock)
{
    const FolderScan scan = ScanFolder(node->GetFullPath());
    if (!scan.readable)
        return 0;
    std::unique_lock<std::recursive_mutex> guard;
    if (treeLock)
        guard = std::unique_lock<std::recursive_mutex>(*treeLock);
    int added = 0;
    for (const std::string& name : scan.folders) {
        const std::string piece = name + '/';
        const bool known = std::any_of(node->children.begin(), node->children.end(), [&](const CTreeNode* child) {
            return static_cast<const CFolderNode*>(child)->path == piece;
        });
        if (known)
            continue;
        const auto at = std::find_if(node->children.begin(), node->children.end(), [&](const CTreeNode* other) {
            std::string otherName = static_cast<const CFolderNode*>(other)->path;
            otherName.pop_back();
            return FolderNameLess(name, otherName);
        });
        node->children.insert(at, MakeFolderNode(node, name, icons));
        ++added;
    }
    node->listed = 1;
    return added;
}

bool BothOnFixedDrives(const std::filesystem::path& first, const std::filesystem::path& target,
                       const std::vector<MountedVolume>& volumes)
{
    const MountedVolume* from = VolumeOfPath(volumes, first);
    const MountedVolume* to = VolumeOfPath(volumes, target);
    return from && to && from->kind == kVolumeFixed && to->kind == kVolumeFixed;
}

std::vector<FolderEntry> ListFolderEntries(const std::filesystem::path& folder, bool withParent)
{
    std::vector<FolderEntry> entries;
    NoteFolderRead(folder);
    std::error_code error;
    std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, error);
    if (error)
        return entries;
    std::vector<std::pair<std::string, int>> found;
    for (const std::filesystem::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        std::error_code typeError;
        if (entry.is_directory(typeError)) {
            if (!name.empty() && name[0] != '.')
                found.emplace_back(name, kFolderEntryType);
        } else if (const int type = ListedPhotoType(entry, name); type != -1) {
            found.emplace_back(name, type);
        }
    }
    // Each name's key is made once: a comparison that converted both names each time cost a folder
    // of 5,000 photos a good part of a second at every listing.
    const std::shared_ptr<const NameCollation> collation = DesktopNameCollation();
    std::vector<std::pair<std::wstring, size_t>> order;
    order.reserve(found.size());
    for (size_t i = 0; i < found.size(); ++i)
        order.emplace_back(collation->Key(std::string_view(found[i].first)), i);
    std::sort(order.begin(), order.end());
    entries.reserve(found.size() + 1);
    if (withParent)
        entries.push_back({folder / "..", kFolderEntryType});
    for (const auto& [key, index] : order)
        entries.push_back({folder / found[index].first, found[index].second});
    return entries;
}

bool IsSingleFolderName(std::u16string_view name)
{
    return IsSingleFileName(name);
}

int FolderNameBytes(std::u16string_view name)
{
    return static_cast<int>(PathBytesFromUtf16(name).size());
}

bool FolderNameLess(const std::string& a, const std::string& b)
{
    return DesktopNameCollation()->Less(a, b);
}

void SortFolderNames(std::vector<std::string>* names)
{
    const std::shared_ptr<const NameCollation> collation = DesktopNameCollation();
    std::vector<std::pair<std::wstring, std::string>> keyed;
    keyed.reserve(names->size());
    for (std::string& name : *names)
        keyed.emplace_back(collation->Key(std::string_view(name)), std::move(name));
    std::sort(keyed.begin(), keyed.end());
    for (size_t i = 0; i < keyed.size(); ++i)
        (*names)[i] = std::move(keyed[i].second);
}
