#include "album/search_scope.h"

#include <algorithm>
#include <mutex>

#include "album/album_dialog_parts.h"
#include "app/contracts/application_data.h"
#include "core/text16.h"
#include "ui/busy_ring.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"
#include "ui/text_format.h"

namespace {

constexpr int kScopeTreeGap = 10;
constexpr int kScopeBottomSpace = 35;
constexpr int kScopeBusySide = 90;

bool ScopePrefixOf(const std::string& prefix, const std::string& path)
{
    return path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

void ShowScopeMessage(const std::u16string& text, int icon)
{
    ShowMessageBox(text.c_str(), icon, kMessageButtonsOk);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The tree.

CSCheckFolderTree::~CSCheckFolderTree()
{
    ClearImageList(&checkBoxes);
}

bool CSCheckFolderTree::OnCreate()
{
    if (!CSTree::OnCreate())
        return false;
    return LoadImageStrip(&checkBoxes, Resources.painter.BasicPath(u"checkbox.png"), kScopeCheckCellWidth) &&
           checkBoxes.images.size() >= 2;
}

int CSCheckFolderTree::DrawRow(int row)
{
    if (row >= 0 && row < static_cast<int>(rows.size()) && checkBoxes.images.size() >= 2)
        if (auto* node = dynamic_cast<CFolderNode*>(rows[static_cast<size_t>(row)].node))
            node->icon = checkBoxes.images[node->IsCheckedInChain() ? 1 : 0];
    return CSTree::DrawRow(row);
}

void CSCheckFolderTree::DrawRowOverlay(int row, int)
{
    const auto* node = dynamic_cast<const CFolderNode*>(rows[static_cast<size_t>(row)].node);
    if (node && node->checked)
        HighlightRows(row * rowHeight.load(), kScopeCheckedHighlight, rowHeight.load());
}

void SetCheckRecursive(CFolderNode* node, bool value)
{
    std::vector<CFolderNode*> pending{node};
    while (!pending.empty()) {
        CFolderNode* next = pending.back();
        pending.pop_back();
        next->checked = value;
        for (CTreeNode* child : next->children)
            pending.push_back(static_cast<CFolderNode*>(child));
    }
}

// ---------------------------------------------------------------------------------------------
// The dialog.

CSearchScopeDlg::~CSearchScopeDlg()
{
    std::lock_guard<std::recursive_mutex> guard(tree.lock);
    tree.rows.clear();
    tree.root = nullptr;
    root.DeleteChildren();
    ClearImageList(&icons);
}

void CSearchScopeDlg::ReleaseBuffers(bool release)
{
    if (release) {
        std::lock_guard<std::recursive_mutex> guard(tree.lock);
        tree.rows.clear();
        tree.root = nullptr;
        root.DeleteChildren();
    }
    CDialogSprite::ReleaseBuffers(release);
}

bool CSearchScopeDlg::OnInitDialog()
{
    if (!LoadImageStrip(&icons, Resources.painter.SkinPath(u"foldertree.png"), kFolderIconCellWidth) ||
        static_cast<int>(icons.images.size()) < kFolderIconCells)
        return false;
    const ControlDescriptor* tip = nullptr;
    for (const ControlDescriptor& descriptor : descriptors)
        if (descriptor.controlId == kScopeTipId)
            tip = &descriptor;
    if (!tip)
        return false;
    const RECT place{tip->rect.left, tip->rect.bottom + kScopeTreeGap, tip->rect.right,
                     std::max(tip->rect.bottom + kScopeTreeGap, Height() - kScopeBottomSpace)};
    if (!tree.Create(this, nullptr, kScopeTreeId, &place, 2))
        return false;
    AddChild(&tree);
    {
        std::lock_guard<std::recursive_mutex> guard(tree.lock);
        tree.collapsedGlyph = icons.images[kFolderIconCollapsed];
        tree.expandedGlyph = icons.images[kFolderIconExpanded];
    }
    BuildDriveNodes(&root, icons, true, volumes, &tree.lock);
    notFound.clear();
    for (const std::u16string& folder : folders)
        if (!CheckPath(folder))
            notFound.push_back(folder);
    tree.SetRoot(&root);
    tree.UpdateScrollBar();
    // Each told once; unless ticked again they are left out at OK.
    for (const std::u16string& folder : notFound)
        ShowScopeMessage(FormatText(AlbumText(u"pathnotfind"), {folder}), kMessageIconWarning);
    return true;
}

CFolderNode* CSearchScopeDlg::FindChildForPath(CFolderNode* node, const std::string& path)
{
    for (;;) {
        if (node->children.empty())
            ListSubfolders(node, 1, icons, &tree.lock);
        CFolderNode* found = nullptr;
        for (CTreeNode* child : node->children) {
            auto* folder = static_cast<CFolderNode*>(child);
            if (ScopePrefixOf(folder->GetFullPath(), path)) {
                found = folder;
                break;
            }
        }
        if (!found)
            return nullptr;
        if (found->GetFullPath().size() < path.size()) {
            node = found;
            continue;
        }
        if (found->children.empty())
            ListSubfolders(found, 1, icons, &tree.lock);
        return found;
    }
}

bool CSearchScopeDlg::CheckPath(const std::u16string& stored)
{
    std::string path = PathFromUtf16(stored).lexically_normal().string();
    if (path.empty() || path.front() != '/')
        return false;
    if (path.back() != '/')
        path += '/';
    // Volumes nest ("/" holds every path): the longest root that leads the path holds it, and a
    // stick mounted inside a fixed volume's folders is still a stick.
    const MountedVolume* holder = VolumeOfPath(volumes, PathFromUtf16(stored));
    if (!holder || holder->kind != kVolumeFixed)
        return false;
    std::string holderRoot = holder->root.string();
    if (holderRoot.empty() || holderRoot.back() != '/')
        holderRoot += '/';
    CFolderNode* drive = nullptr;
    for (CTreeNode* child : root.children)
        if (static_cast<CFolderNode*>(child)->path == holderRoot)
            drive = static_cast<CFolderNode*>(child);
    if (!drive)
        return false;
    CFolderNode* target = drive;
    if (drive->path.size() < path.size()) {
        target = FindChildForPath(drive, path);
        if (!target)
            return false;
    }
    std::lock_guard<std::recursive_mutex> guard(tree.lock);
    for (CTreeNode* ancestor = target->parent; ancestor; ancestor = ancestor->parent) {
        ancestor->expanded = 1;
        for (CTreeNode* child : ancestor->children) {
            auto* sibling = static_cast<CFolderNode*>(child);
            if (sibling->children.empty() && !sibling->listed)
                ListSubfolders(sibling, 1, icons, &tree.lock);
        }
    }
    SetCheckRecursive(target, true);
    return true;
}

void CSearchScopeDlg::ExpandNode(CFolderNode* node)
{
    ScopedBusyRing busy(this, kScopeBusySide);
    if (node->expanded)
        for (CTreeNode* child : node->children) {
            auto* folder = static_cast<CFolderNode*>(child);
            if (folder->children.empty() && !folder->listed)
                ListSubfolders(folder, 1, icons, &tree.lock);
        }
    {
        std::lock_guard<std::recursive_mutex> guard(tree.lock);
        tree.Refresh();
    }
    tree.UpdateScrollBar();
}

void CSearchScopeDlg::ToggleCheck(CFolderNode* node)
{
    std::lock_guard<std::recursive_mutex> guard(tree.lock);
    if (!node->checked) {
        SetCheckRecursive(node, true);
    } else {
        const auto* parent = dynamic_cast<const CFolderNode*>(node->parent);
        if (!parent || !parent->IsCheckedInChain())
            SetCheckRecursive(node, false);
    }
    tree.dirty = 1;
}

std::vector<std::u16string> CSearchScopeDlg::CollectCheckedFolders() const
{
    std::vector<std::u16string> found;
    std::vector<const CTreeNode*> pending(root.children.rbegin(), root.children.rend());
    while (!pending.empty()) {
        const auto* node = static_cast<const CFolderNode*>(pending.back());
        pending.pop_back();
        if (node->checked)
            found.push_back(PathToUtf16(node->GetFullPath()));
        else
            pending.insert(pending.end(), node->children.rbegin(), node->children.rend());
    }
    return found;
}

void CSearchScopeDlg::OnOK()
{
    const std::vector<std::u16string> chosen = CollectCheckedFolders();
    if (chosen.empty()) {
        ShowScopeMessage(AlbumText(u"nopathset"), kMessageIconWarning);
        return;
    }
    IndexedFolderRecord record;
    for (const std::u16string& folder : chosen) {
        if (!MakeIndexedFolderRecord(folder, &record)) {
            ShowScopeMessage(FormatText(AlbumText(u"scopepathlong"), {folder}), kMessageIconWarning);
            return;
        }
    }
    folders = chosen;
    EndDialog(1);
}

int64_t CSearchScopeDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->sender == &tree) {
        auto* node = reinterpret_cast<CTreeNode*>(message->lparam);
        // A node that travelled in a posted message is used only while the tree still shows it.
        const bool shown = node && tree.RowOfNode(node) >= 0;
        if (message->message == SM_TREE_EXPAND_TOGGLED && shown) {
            ExpandNode(static_cast<CFolderNode*>(node));
        } else if (message->message == SM_TREE_SELECTION && shown) {
            ToggleCheck(static_cast<CFolderNode*>(node));
            // No selection stays: a second click on the same row ticks it off again.
            tree.SelectRow(-1, false, false);
        }
    }
    return CDialogSprite::OnSpriteMessage(message);
}

ScopeChoice ChooseSearchScope(VolumeSource* source)
{
    ApplicationData& data = AppData();
    CSearchScopeDlg dialog;
    dialog.volumes = (source ? source : &SystemVolumes())->Volumes();
    for (const IndexedFolderRecord& record : data.config.indexedFolders)
        if (std::u16string path = IndexedFolderPath(record); !path.empty())
            dialog.folders.push_back(std::move(path));
    RECT place{0, 0, 0, 0};
    if (!dialog.Create(kSearchScopeTemplate, &place))
        return ScopeChoice::NotOpened;
    const int result = dialog.DoModal();
    if (result == 0)
        return ScopeChoice::NotOpened;
    if (result != 1)
        return ScopeChoice::Cancelled;
    std::vector<IndexedFolderRecord> records;
    for (const std::u16string& folder : dialog.folders) {
        IndexedFolderRecord record;
        if (!MakeIndexedFolderRecord(folder, &record))
            return ScopeChoice::NotSaved;  // OK refused these already
        records.push_back(record);
    }
    std::vector<IndexedFolderRecord> before = std::move(data.config.indexedFolders);
    data.config.indexedFolders = std::move(records);
    if (!SaveConfigFile()) {
        // Kept as config.dat still has it: what the next start scans.
        data.config.indexedFolders = std::move(before);
        ShowScopeMessage(FormatText(AlbumText(u"scopenotsaved"), {Utf8ToUtf16(data.lastError)}), kMessageIconError);
        return ScopeChoice::NotSaved;
    }
    ShowScopeMessage(AlbumText(u"restartneed"), kMessageIconInfo);
    return ScopeChoice::Saved;
}

bool HasSearchScope()
{
    return !AppData().config.indexedFolders.empty();
}
