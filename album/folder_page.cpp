#include "album/folder_page.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "album/album_messages.h"
#include "album/album_prompts.h"
#include "album/favourites.h"
#include "album/favourites_dialog.h"
#include "album/file_operations.h"
#include "album/file_progress.h"
#include "album/folder_watcher.h"
#include "app/contracts/application_data.h"
#include "core/folder_reads.h"
#include "core/text16.h"
#include "formats/image_codec.h"
#include "platform/volumes.h"
#include "ui/busy_ring.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"
#include "ui/string_prompt.h"
#include "ui/text_format.h"

namespace {

constexpr int kFolderButtonSize = 20;
constexpr int kFolderTreeTop = 23;
constexpr int kFolderBottomSpace = 45;
constexpr int kFolderPathBarHeight = 20;
constexpr int kFolderBusySide = 90;
constexpr int kFolderLineRow = 21;
constexpr int kFolderMenuZOrder = 201;
// The image count over a folder icon: small digit cells advance this far, from these offsets.
constexpr int kFolderCountAdvance = 5;
constexpr int kFolderCountTop = 7;
constexpr int kFolderCountManyFrom = 100;

std::string FolderPathWithSlash(const std::filesystem::path& folder)
{
    std::string text = folder.lexically_normal().string();
    if (text.empty() || text.back() != '/')
        text += '/';
    return text;
}

bool FolderPrefixOf(const std::string& prefix, const std::string& path)
{
    return path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

// A path stored in a UTF-16 field must come back as the same bytes.
bool FolderPathStorable(const std::filesystem::path& folder, size_t maxUnits, std::u16string* out)
{
    std::u16string text = PathToUtf16(folder);
    if (text.size() > maxUnits || PathFromUtf16(text) != folder)
        return false;
    *out = std::move(text);
    return true;
}

const CFolderNode* FolderNodeAt(CSTree* tree, int row)
{
    return dynamic_cast<const CFolderNode*>(tree->NodeAt(row));
}

// The name of the folder in `parent` that is this very folder (device and inode), empty when none
// is: a folder renamed in place keeps its inode. Hidden names are none, as the tree lists none.
std::string FolderNameByIdentity(const std::filesystem::path& parent, dev_t device, ino_t inode)
{
    NoteFolderRead(parent);
    DIR* dir = ::opendir(parent.c_str());
    if (!dir)
        return {};
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || entry->d_ino != inode)
            continue;
        struct stat st{};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            st.st_dev == device && st.st_ino == inode) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Replaces `from` and what lies below it with `to` in a stored path.
bool MovePathPrefix(std::filesystem::path* stored, const std::string& from, const std::string& to)
{
    const std::string& text = stored->native();
    if (text == from) {
        *stored = to;
        return true;
    }
    if (text.size() > from.size() && text.compare(0, from.size(), from) == 0 && text[from.size()] == '/') {
        *stored = to + text.substr(from.size());
        return true;
    }
    return false;
}

}  // namespace

std::u16string FolderText(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text && *text ? std::u16string(text) : std::u16string(key);
}

void ShowFolderMessage(const std::u16string& text)
{
    ShowMessageBox(text.c_str(), kMessageIconWarning, kMessageButtonsOk);
}

// ---------------------------------------------------------------------------------------------
// The tree.

int CSFolderTree::OnDragOver(POINT point)
{
    POINT barPoint;
    if (scrollBar.visible.load() && scrollBar.HitFromOwner(point, &barPoint))
        return 0;
    const int row = RowFromPoint(point);
    if (hoverRow.exchange(row) != row)
        dirty = 1;
    // The drag is welcome over every row: a drop is filtered when it lands.
    return row >= 0 ? DROPEFFECT_COPY : 0;
}

int64_t CSFolderTree::OnDrop(POINT point, HDROP drop)
{
    POINT barPoint;
    if (!drop || (scrollBar.visible.load() && scrollBar.HitFromOwner(point, &barPoint)))
        return 0;
    const CFolderNode* node = FolderNodeAt(this, RowFromPoint(point));
    if (!node)
        return 0;
    const std::filesystem::path target = node->FolderPath();
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::path& file : drop->files) {
        std::error_code error;
        if (GetImageFileType(file.filename()) == -1 || std::filesystem::is_directory(file, error))
            continue;
        // A file dropped on its own folder would come back as a numbered copy.
        if (std::filesystem::equivalent(file.parent_path(), target, error))
            continue;
        files.push_back(file);
    }
    hoverRow = -1;
    dirty = 1;
    if (files.empty())
        return 1;
    FileOperationResponder* answers = page && page->responder ? page->responder : MessageBoxResponder();
    const std::vector<MountedVolume> volumes = page ? page->Volumes() : std::vector<MountedVolume>{};
    TransferFilesShowingProgress(files, target, BothOnFixedDrives(files.front(), target, volumes), answers);
    return 1;
}

void CSFolderTree::DrawRowOverlay(int row, int y)
{
    const auto* node = dynamic_cast<const CFolderNode*>(rows[static_cast<size_t>(row)].node);
    if (!node || node->kind != kFolderNodeFolder || node->imageCount < 1 || !backBuffer.data)
        return;
    const ImageList& digits = Resources.painter.SmallDigitStrip();
    const int top = y + kFolderCountTop;
    const int glyphEnd = rows[static_cast<size_t>(row)].glyphEnd;
    RECT clip{0, 0, 0, 0};
    if (node->imageCount >= kFolderCountManyFrom) {
        // A black "+" in the place of the digits.
        const int left = glyphEnd + 6;
        for (int i = 0; i < 5; ++i) {
            for (const POINT p : {POINT{left + i, top + 3}, POINT{left + 2, top + 1 + i}}) {
                if (p.x < 0 || p.y < 0 || p.x >= backBuffer.width || p.y >= backBuffer.height)
                    continue;
                uint8_t* d = Bgra8PixelAddress(&backBuffer, p.x, p.y);
                d[0] = d[1] = d[2] = 0;
                d[3] = 255;
            }
        }
        return;
    }
    const std::string text = std::to_string(node->imageCount);
    int x = glyphEnd + (text.size() == 1 ? 6 : 3);
    for (char c : text) {
        const size_t cell = static_cast<size_t>(c - '0');
        if (cell < digits.images.size())
            BlendColorByMask(&backBuffer, digits.images[cell], x, top, &clip, 0, 0, 0);
        x += kFolderCountAdvance;
    }
}

// ---------------------------------------------------------------------------------------------
// The page.

CSFolderPage::CSFolderPage() : CSTabPage(FolderText(u"FolderTab").c_str())
{
    tree.page = this;
}

CSFolderPage::~CSFolderPage()
{
    if (subscribed_)
        subscribed_->Unsubscribe(volumeToken_);
    subscribed_ = nullptr;
    if (window && IsSpriteAlive(&favouritesMenu)) {
        const auto& stack = window->popupStack;
        if (std::find(stack.begin(), stack.end(), &favouritesMenu) != stack.end())
            favouritesMenu.Close(false);
    }
    ForgetTree();
}

void CSFolderPage::ForgetTree()
{
    pathBar.Reset();
    std::lock_guard<std::recursive_mutex> guard(tree.lock);
    tree.rows.clear();
    tree.root = nullptr;
    root.DeleteChildren();
    currentNode = nullptr;
}

bool CSFolderPage::CreateButton(CSButton& button, int id, const RECT& rect, const char16_t* image, const char16_t* tipKey)
{
    if (!button.Create(this, nullptr, id, &rect, 2, nullptr, image, 0))
        return false;
    if (tipKey)
        CopyTextTruncated(button.tip, kButtonTipCapacity, FolderText(tipKey));
    AddChild(&button);
    return true;
}

bool CSFolderPage::OnCreate()
{
    const int w = Width();
    const int h = Height();
    const RECT treeRect{0, kFolderTreeTop, w, kFolderTreeTop + std::max(0, h - kFolderBottomSpace)};
    if (!tree.Create(this, nullptr, kFolderTreeId, &treeRect, 2))
        return false;
    AddChild(&tree);
    const int s = kFolderButtonSize;
    if (!CreateButton(back, kFolderBackId, {0, 0, s, s}, u"prev.png", nullptr) ||
        !CreateButton(forward, kFolderForwardId, {20, 0, 20 + s, s}, u"next.png", nullptr) ||
        !CreateButton(up, kFolderUpId, {45, 0, 45 + s, s}, u"up.png", nullptr) ||
        !CreateButton(newFolder, kFolderNewFolderId, {w - 40, 0, w - 40 + s, s}, u"newfolder.png", u"newfolder") ||
        !CreateButton(favourites, kFolderFavouritesId, {w - 20, 0, w, s}, u"fav.png", u"favtip"))
        return false;
    const RECT barRect{2, h - kFolderPathBarHeight, std::max(2, w - 2), h};
    if (!pathBar.Create(this, nullptr, kFolderPathBarId, &barRect, 2))
        return false;
    AddChild(&pathBar);
    pathBar.visible = 0;
    const RECT menuRect{0, 0, 100, 100};
    if (!favouritesMenu.Create(nullptr, window, kFolderFavouritesMenuId, &menuRect, kFolderMenuZOrder))
        return false;
    UpdateButtons();
    return true;
}

void CSFolderPage::SetRect(int x, int y, int w, int h)
{
    CSTabPage::SetRect(x, y, w, h);
    if (IsSpriteAlive(&newFolder))
        newFolder.SetRect(w - 40, 0, kFolderButtonSize, kFolderButtonSize);
    if (IsSpriteAlive(&favourites))
        favourites.SetRect(w - 20, 0, kFolderButtonSize, kFolderButtonSize);
    if (IsSpriteAlive(&tree))
        tree.SetRect(0, kFolderTreeTop, w, std::max(0, h - kFolderBottomSpace));
    if (IsSpriteAlive(&pathBar))
        pathBar.SetRect(2, h - kFolderPathBarHeight, std::max(0, w - 4), kFolderPathBarHeight);
}

bool CSFolderPage::Draw(DWORD now)
{
    if (!dirty.load())
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!backBuffer.data)
        return false;
    std::memset(backBuffer.data, 0, static_cast<size_t>(backBuffer.byteCount));
    const int w = backBuffer.width;
    const int h = backBuffer.height;
    const int half = std::max(1, w / 2);
    for (const int row : {kFolderLineRow, h - kFolderLineRow}) {
        if (row < 0 || row >= h)
            continue;
        for (int x = 0; x < w; ++x) {
            const int level = 32 + 64 * (half - std::min(half, std::abs(x - w / 2))) / half;
            uint8_t* p = Bgra8PixelAddress(&backBuffer, x, row);
            p[0] = p[1] = p[2] = static_cast<uint8_t>(level);
            p[3] = 255;
        }
    }
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

void CSFolderPage::ReleaseBuffers(bool release)
{
    if (release) {
        ForgetTree();
        favouritesMenu.ReleaseBuffers(true);
        std::lock_guard<std::recursive_mutex> guard(lock);
        ClearImageList(&icons);
    }
    CSTabPage::ReleaseBuffers(release);
}

std::vector<MountedVolume> CSFolderPage::Volumes()
{
    return (volumes ? volumes : &SystemVolumes())->Volumes();
}

bool CSFolderPage::InitFolderTree()
{
    ImageList loaded;
    if (!LoadImageStrip(&loaded, Resources.painter.SkinPath(u"foldertree.png"), kFolderIconCellWidth) ||
        static_cast<int>(loaded.images.size()) < kFolderIconCells)
        return false;
    {
        std::lock_guard<std::recursive_mutex> guard(tree.lock);
        tree.rows.clear();
        root.DeleteChildren();
        ClearImageList(&icons);
        icons.images.swap(loaded.images);
        tree.collapsedGlyph = icons.images[kFolderIconCollapsed];
        tree.expandedGlyph = icons.images[kFolderIconExpanded];
    }
    WriteLogLine(&Resources, "Init Root Folder");
    VolumeSource* source = volumes ? volumes : &SystemVolumes();
    if (subscribed_)
        subscribed_->Unsubscribe(volumeToken_);
    subscribed_ = source;
    volumeToken_ = source->Subscribe([this] { PostSpriteMessage(this, SM_VOLUMES_CHANGED, 0, 0); });
    bool ready = false;
    const std::vector<MountedVolume> list = source->Volumes(&ready);
    BuildDriveNodes(&root, icons, false, list, &tree.lock);
    pathBar.Reset();
    pathBar.visible = 0;
    history.clear();
    historyIndex = -1;
    currentNode = nullptr;
    UpdateButtons();
    tree.SetRoot(&root);
    WriteLogLine(&Resources, "Goto Path");
    // With no folder kept, the tree opens at the pictures folder: one too long for config.dat's
    // root field is never kept there, and the album opens at it all the same.
    std::filesystem::path start = PathFromUtf16(AppData().config.root);
    if (start.empty())
        start = UserPicturesFolder();
    if (!start.empty()) {
        // Without a first list of volumes the start waits for it (RefreshDrives).
        if (ready)
            GotoPath(start);
        else
            pendingStart_ = start;
    }
    WriteLogLine(&Resources, "Folder Init over");
    return true;
}

bool CSFolderPage::HoldsNode(const CTreeNode* node) const
{
    return root.HoldsDescendant(node);
}

CFolderNode* CSFolderPage::FindChildForPath(CFolderNode* node, const std::string& path)
{
    bool relisted = false;
    for (;;) {
        if (node->children.empty())
            ListSubfolders(node, 1, icons, &tree.lock);
        CFolderNode* found = nullptr;
        std::string foundPath;
        for (CTreeNode* child : node->children) {
            auto* folder = static_cast<CFolderNode*>(child);
            std::string full = folder->GetFullPath();
            if (FolderPrefixOf(full, path)) {
                found = folder;
                foundPath = std::move(full);
                break;
            }
        }
        // A folder made since the node was listed (the existence of the whole path was checked).
        if (!found && !relisted && ListNewSubfolders(node, icons, &tree.lock) > 0) {
            relisted = true;
            continue;
        }
        if (!found)
            return nullptr;
        relisted = false;
        if (foundPath.size() < path.size()) {
            node = found;
            continue;
        }
        if (found->children.empty())
            ListSubfolders(found, 1, icons, &tree.lock);
        return found;
    }
}

bool CSFolderPage::GotoPath(const std::filesystem::path& folder)
{
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(folder, error))
        return false;
    WriteLogLine(&Resources, "Path check OK");
    const std::string path = FolderPathWithSlash(folder);
    // The volume whose mount point is the longest leading part of the path holds it.
    CFolderNode* drive = nullptr;
    size_t driveLength = 0;
    for (CTreeNode* child : root.children) {
        auto* candidate = static_cast<CFolderNode*>(child);
        if (FolderPrefixOf(candidate->path, path) && (!drive || candidate->path.size() > driveLength)) {
            drive = candidate;
            driveLength = candidate->path.size();
        }
    }
    if (!drive)
        return false;
    CFolderNode* target = drive;
    if (driveLength < path.size()) {
        target = FindChildForPath(drive, path);
        if (!target)
            return false;
        for (CTreeNode* ancestor = target->parent; ancestor; ancestor = ancestor->parent) {
            ancestor->expanded = 1;
            for (CTreeNode* child : ancestor->children) {
                auto* sibling = static_cast<CFolderNode*>(child);
                if (sibling->children.empty() && !sibling->listed)
                    ListSubfolders(sibling, 1, icons, &tree.lock);
            }
        }
    }
    {
        std::lock_guard<std::recursive_mutex> guard(tree.lock);
        tree.Refresh();
    }
    tree.SelectNode(target, true);
    WriteLogLine(&Resources, "Path Go to OK");
    return true;
}

void CSFolderPage::RememberInHistory(const std::filesystem::path& folder)
{
    const int e = historyIndex;
    const int n = static_cast<int>(history.size());
    const auto record = [this](int i) -> const std::filesystem::path& { return history[static_cast<size_t>(i)]; };
    if (e > 0 && e - 1 < n && record(e - 1) == folder) {
        historyIndex = e - 1;
    } else if (e + 1 >= 0 && e < n - 1 && record(e + 1) == folder) {
        historyIndex = e + 1;
    } else if (e >= 0 && n >= 1 && record(n - 1) == folder) {
        historyIndex = n - 1;
    } else if (e >= 0 && e < n && record(e) == folder) {
        // already the current record
    } else {
        if (e != -1 && e + 1 < n)
            history.erase(history.begin() + (e + 1), history.end());
        history.push_back(folder);
        historyIndex = static_cast<int>(history.size()) - 1;
    }
}

void CSFolderPage::SelectFolder(CFolderNode* node)
{
    if (node == currentNode)
        return;
    currentNode = node;
    if (!node) {
        pathBar.Reset();
        pathBar.visible = 0;
        UpdateButtons();
        return;
    }
    const std::filesystem::path folder = node->FolderPath();
    RememberShownChain();
    if (host)
        host->FolderGone(folder, false);
    if (watcher)
        watcher->SetFolder(folder);  // the same folder again re-arms a watch that ended
    ScopedBusyRing busy(this, kFolderBusySide);
    RememberInHistory(folder);
    pathBar.SetNode(node);
    pathBar.visible = 1;
    pathBar.dirty = 1;
    UpdateButtons();
    if (host)
        host->OnFolderChosen(folder, ListFolderEntries(folder, node->parent != nullptr));
    // A folder whose path the start folder's field cannot hold leaves the stored one as it was.
    std::u16string stored;
    if (FolderPathStorable(folder, kMaxRootFolderUnits, &stored))
        AppData().config.root = std::move(stored);
}

void CSFolderPage::RememberShownChain()
{
    shownChain_.clear();
    for (const CTreeNode* up = currentNode; up; up = up->parent) {
        const auto* folder = dynamic_cast<const CFolderNode*>(up);
        if (!folder || folder->kind != kFolderNodeFolder)
            break;
        struct stat st{};
        if (::stat(folder->FolderPath().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            shownChain_.clear();  // not all there: a rename cannot be told from a new folder
            return;
        }
        shownChain_.push_back({folder, st.st_dev, st.st_ino});
    }
}

CSFolderPage::ShownFolder CSFolderPage::FollowRenames()
{
    struct stat st{};
    if (::stat(currentNode->FolderPath().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        RememberShownChain();  // made again under its name, or back: this is the folder now
        return ShownFolder::kThere;
    }
    if (shownChain_.empty() || shownChain_.front().node != currentNode)
        return ShownFolder::kGone;
    bool renamed = false;
    // From the top down: a folder is looked for in its parent, which is where it was or was found.
    for (auto it = shownChain_.rbegin(); it != shownChain_.rend(); ++it) {
        auto* node = const_cast<CFolderNode*>(it->node);
        if (!HoldsNode(node))
            return ShownFolder::kGone;
        const std::filesystem::path path = node->FolderPath();
        if (::stat(path.c_str(), &st) == 0 && st.st_dev == it->device && st.st_ino == it->inode)
            continue;
        const std::string name = FolderNameByIdentity(path.parent_path(), it->device, it->inode);
        if (name.empty())
            return ShownFolder::kGone;
        const std::string from = path.native();
        const std::string to = (path.parent_path() / name).native();
        {
            std::lock_guard<std::recursive_mutex> guard(tree.lock);
            node->path = name + '/';
            node->SetText(FolderLabelOf(name));
            if (auto* parent = node->parent) {
                std::stable_sort(parent->children.begin(), parent->children.end(),
                                 [](const CTreeNode* a, const CTreeNode* b) {
                                     std::string left = static_cast<const CFolderNode*>(a)->path;
                                     std::string right = static_cast<const CFolderNode*>(b)->path;
                                     left.pop_back();
                                     right.pop_back();
                                     return FolderNameLess(left, right);
                                 });
            }
        }
        for (std::filesystem::path& record : history)
            MovePathPrefix(&record, from, to);
        renamed = true;
    }
    return renamed ? ShownFolder::kRenamed : ShownFolder::kGone;
}

void CSFolderPage::OnFolderChanged()
{
    if (currentNode && HoldsNode(currentNode)) {
        switch (FollowRenames()) {
        case ShownFolder::kRenamed: {
            // Chosen again under its new name: the watcher, the start folder, the path bar and the
            // list follow, and the history already holds the new name where it held the old.
            CFolderNode* node = currentNode;
            currentNode = nullptr;
            {
                std::lock_guard<std::recursive_mutex> guard(tree.lock);
                tree.Refresh();
            }
            SelectFolder(node);
            tree.SelectNode(node, false);
            return;
        }
        case ShownFolder::kGone:
            if (host)
                host->FolderGone(currentNode->FolderPath(), true);
            break;
        case ShownFolder::kThere:
            if (host)
                host->FolderGone(currentNode->FolderPath(), false);
            break;
        }
    }
    // F5 and every notice make the folder's watch again when it ended (the folder was moved away
    // and back): the files added later must still reach the list.
    if (watcher && currentNode && HoldsNode(currentNode))
        watcher->SetFolder(currentNode->FolderPath());
    if (host)
        host->RelistFolder();
    RelistCurrentFolder();
}

void CSFolderPage::RelistCurrentFolder()
{
    if (!currentNode || !HoldsNode(currentNode))
        return;
    ListSubfolders(currentNode, 1, icons, &tree.lock);
    {
        std::lock_guard<std::recursive_mutex> guard(tree.lock);
        tree.Refresh();
    }
    tree.SelectNode(currentNode, false);
}

void CSFolderPage::OnNodeExpanded(CFolderNode* node)
{
    CTreeNode* selectedNode = tree.GetSelectedNode();
    ScopedBusyRing busy(this, kFolderBusySide);
    CTreeNode* target = selectedNode;
    if (node->expanded) {
        for (CTreeNode* child : node->children) {
            auto* folder = static_cast<CFolderNode*>(child);
            if (folder->children.empty() && !folder->listed)
                ListSubfolders(folder, 1, icons, &tree.lock);
        }
    } else {
        for (CTreeNode* above = selectedNode ? selectedNode->parent : nullptr; above; above = above->parent)
            if (above == node)
                target = node;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(tree.lock);
        tree.Refresh();
    }
    if (target)
        tree.SelectNode(target, false);
}

void CSFolderPage::UpdateButtons()
{
    const auto set = [](CSButton& button, bool on) {
        if (button.enabled.exchange(on ? 1 : 0) != (on ? 1 : 0))
            button.dirty = 1;
    };
    set(back, historyIndex > 0);
    set(forward, historyIndex + 1 < static_cast<int>(history.size()));
    set(up, currentNode && currentNode->parent);
}

std::filesystem::path CSFolderPage::CurrentFolder() const
{
    return currentNode ? currentNode->FolderPath() : std::filesystem::path();
}

void CSFolderPage::OnCommand(int id)
{
    switch (id) {
    case kFolderBackId:
        if (historyIndex > 0 && historyIndex <= static_cast<int>(history.size()) &&
            !history[static_cast<size_t>(historyIndex - 1)].empty())
            GotoPath(history[static_cast<size_t>(historyIndex - 1)]);
        break;
    case kFolderForwardId:
        if (historyIndex + 1 < static_cast<int>(history.size()) && !history[static_cast<size_t>(historyIndex + 1)].empty())
            GotoPath(history[static_cast<size_t>(historyIndex + 1)]);
        break;
    case kFolderUpId:
        if (currentNode && currentNode->parent && currentNode->parent != &root)
            GotoPath(static_cast<CFolderNode*>(currentNode->parent)->FolderPath());
        break;
    case kFolderFavouritesId:
        if (AppData().config.favourites.empty())
            AddFavourite();
        else
            ShowFavouritesMenu();
        break;
    case kFolderNewFolderId: NewFolder(); break;
    default: break;
    }
}

POINT CSFolderPage::PromptPlace()
{
    POINT at;
    PointToWindow(&at, {Width(), 20});
    return at;
}

void CSFolderPage::ShowFavouritesMenu()
{
    if (!window || !IsSpriteAlive(&favouritesMenu))
        return;
    const auto& stack = window->popupStack;
    if (std::find(stack.begin(), stack.end(), &favouritesMenu) != stack.end())
        return;
    favouritesMenu.ReleaseBuffers(false);
    favouritesMenu.AddItem(nullptr, kFavouriteMenuAdd, FolderText(u"AddFav").c_str(), nullptr, nullptr, nullptr, nullptr);
    favouritesMenu.AddItem(nullptr, kFavouriteMenuManage, FolderText(u"ManagementFav").c_str(), nullptr, nullptr, nullptr,
                           nullptr);
    favouritesMenu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    const std::vector<FavouriteRecord>& list = AppData().config.favourites;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::u16string name = FavouriteName(list[i]);
        favouritesMenu.AddItem(nullptr, kFavouriteMenuFirst + static_cast<int>(i), name.c_str(), nullptr, nullptr, nullptr,
                               nullptr);
    }
    POINT corner;
    favourites.PointToWindow(&corner, {favourites.Width(), 0});
    InputRouterFor(window).TrackPopupMenu(&favouritesMenu, corner, true, true, this);
}

void CSFolderPage::AddFavourite()
{
    if (!currentNode)
        return;
    std::vector<FavouriteRecord>& list = AppData().config.favourites;
    // config.dat holds no more: a 257th would make the whole file refuse to save.
    if (list.size() >= kMaxFavourites) {
        ShowFolderMessage(FolderText(u"favfull"));
        return;
    }
    // The folder's name is proposed shortened where the record cannot hold it, in sight; what the
    // user then types is kept whole (the prompt refuses a longer name with the limit in words).
    char16_t name[kFolderPromptMaxLength + 1] = {};
    if (currentNode->text) {
        std::u16string proposed = *currentNode->text;
        if (proposed.size() > static_cast<size_t>(kFolderPromptMaxLength))
            proposed = proposed.substr(0, kFavouriteNameKept) + u"..";
        std::copy(proposed.begin(), proposed.end(), name);
    }
    const std::u16string title = FolderText(u"AddFav2");
    const std::u16string prompt = FolderText(u"AddFavTip");
    if (!AskString(name, kFolderPromptMaxLength, title.c_str(), prompt.c_str(), PromptPlace()))
        return;
    const std::u16string kept(name, Text16Length(name, kFolderPromptMaxLength + 1));
    std::u16string path;
    FavouriteRecord record;
    if (!FolderPathStorable(currentNode->FolderPath(), kFavouritePathUnits - 1, &path) ||
        !MakeFavouriteRecord(kept, path, &record)) {
        ShowFolderMessage(FolderText(u"favpathlong"));
        return;
    }
    for (const FavouriteRecord& existing : list)
        if (FavouritePath(existing) == path)
            return;
    list.push_back(record);
    if (!SaveConfigFile())
        ShowFolderMessage(Utf8ToUtf16(AppData().lastError));  // says why, after the general words
}

void CSFolderPage::NewFolder()
{
    if (!currentNode)
        return;
    const std::filesystem::path folder = currentNode->FolderPath();
    // Any name the disk takes: a longer one is told with the limit while the prompt stays open.
    char16_t name[kFolderNameMaxBytes + 1] = {};
    const std::u16string title = FolderText(u"New folder");
    const std::u16string prompt = FolderText(u"New Folder Tip");
    const auto oneName = [](const std::u16string& answer) {
        if (!IsSingleFolderName(answer)) {
            ShowFolderMessage(FolderText(HasControlCode(answer) ? u"folderControlCode" : u"badfoldername"));
            return false;
        }
        if (const int bytes = FolderNameBytes(answer); bytes > kFolderNameMaxBytes) {
            ShowFolderMessage(FormatText(FolderText(u"AlbumFolderNameLong"), {kFolderNameMaxBytes, bytes}));
            return false;
        }
        return true;
    };
    if (!AskString(name, kFolderNameMaxBytes, title.c_str(), prompt.c_str(), PromptPlace(), oneName))
        return;
    const std::u16string typed(name, Text16Length(name, kFolderNameMaxBytes + 1));
    if (!IsSingleFolderName(typed))
        return;
    std::error_code error;
    const std::filesystem::path made = folder / PathFromUtf16(typed);
    if (!std::filesystem::create_directory(made, error)) {
        if (error)
            ShowFolderMessage(FormatText(FolderText(u"newfolderfailed"), {Utf8ToUtf16(error.message())}));
        else
            ShowFolderMessage(FolderText(u"newfolderexists"));
        return;
    }
    OnFolderChanged();
}

CFolderNode* CSFolderPage::DriveNodeFor(const std::filesystem::path& rootPath)
{
    const std::string piece = FolderPathWithSlash(rootPath);
    for (CTreeNode* child : root.children)
        if (static_cast<CFolderNode*>(child)->path == piece)
            return static_cast<CFolderNode*>(child);
    return nullptr;
}

void CSFolderPage::RefreshDrives()
{
    if (icons.images.empty() || !subscribed_)
        return;
    bool ready = false;
    const std::vector<MountedVolume> list = subscribed_->Volumes(&ready);
    if (!ready)
        return;
    std::vector<CFolderNode*> added;
    for (const MountedVolume& volume : list) {
        if (DriveNodeFor(volume.root))
            continue;
        CFolderNode* drive = MakeDriveNode(volume, icons);
        ListSubfolders(drive, 1, icons);
        added.push_back(drive);
    }
    std::vector<CFolderNode*> gone;
    for (CTreeNode* child : root.children) {
        auto* drive = static_cast<CFolderNode*>(child);
        const bool listed = std::any_of(list.begin(), list.end(), [&](const MountedVolume& volume) {
            return FolderPathWithSlash(volume.root) == drive->path;
        });
        if (!listed)
            gone.push_back(drive);
    }
    if (added.empty() && gone.empty()) {
        if (!pendingStart_.empty() && !currentNode) {
            const std::filesystem::path start = std::move(pendingStart_);
            pendingStart_.clear();
            GotoPath(start);
        }
        return;
    }
    const std::filesystem::path remembered = currentNode ? currentNode->FolderPath() : pendingStart_;
    pendingStart_.clear();
    // The bar holds nodes of the tree (and its menu a parent of some): it lets go of them first.
    pathBar.Reset();
    pathBar.visible = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(tree.lock);
        for (CFolderNode* drive : gone) {
            root.children.erase(std::find(root.children.begin(), root.children.end(), drive));
            drive->Clear();
            delete drive;
        }
        root.children.insert(root.children.end(), added.begin(), added.end());
        std::stable_sort(root.children.begin(), root.children.end(), [](const CTreeNode* a, const CTreeNode* b) {
            return static_cast<const CFolderNode*>(a)->path < static_cast<const CFolderNode*>(b)->path;
        });
        tree.rows.clear();
    }
    history.clear();
    historyIndex = -1;
    currentNode = nullptr;
    UpdateButtons();
    tree.SetRoot(&root);
    if (!remembered.empty())
        GotoPath(remembered);
}

int64_t CSFolderPage::OnSpriteMessage(SpriteMessage* message)
{
    if (!message)
        return CSTabPage::OnSpriteMessage(message);
    switch (message->message) {
    case SM_BUTTON_CLICK:
        OnCommand(static_cast<int>(message->wparam));
        break;
    case SM_TREE_EXPAND_TOGGLED:
        if (message->sender == &tree) {
            auto* node = reinterpret_cast<CTreeNode*>(message->lparam);
            if (tree.RowOfNode(node) >= 0)
                OnNodeExpanded(static_cast<CFolderNode*>(node));
        }
        break;
    case SM_TREE_SELECTION:
        if (message->sender == &tree) {
            auto* node = reinterpret_cast<CTreeNode*>(message->lparam);
            if (!node)
                SelectFolder(nullptr);
            else if (tree.RowOfNode(node) >= 0)
                SelectFolder(static_cast<CFolderNode*>(node));
        }
        break;
    case SM_TREE_BACKSPACE:
        OnCommand(kFolderBackId);
        break;
    case SM_MENU_CHOICE:
        if (message->sender == &favouritesMenu) {
            const int64_t id = message->wparam;
            const std::vector<FavouriteRecord>& list = AppData().config.favourites;
            if (id == kFavouriteMenuAdd) {
                AddFavourite();
            } else if (id == kFavouriteMenuManage) {
                ShowFavouritesDialog();
            } else if (id >= kFavouriteMenuFirst && id - kFavouriteMenuFirst < static_cast<int64_t>(list.size())) {
                const std::u16string path = FavouritePath(list[static_cast<size_t>(id - kFavouriteMenuFirst)]);
                if (!path.empty())
                    GotoPath(PathFromUtf16(path));
            }
        }
        break;
    case SM_PATH_BAR_GO:
        if (message->sender == &pathBar) {
            auto* node = reinterpret_cast<CTreeNode*>(message->lparam);
            // The node travelled in a posted message: it is used only while the tree still has it.
            if (HoldsNode(node))
                GotoPath(static_cast<CFolderNode*>(node)->FolderPath());
        }
        break;
    case SM_VOLUMES_CHANGED:
        RefreshDrives();
        break;
    case SM_FOLDER_CHANGED:
        OnFolderChanged();
        break;
    default:
        break;
    }
    return CSTabPage::OnSpriteMessage(message);
}
