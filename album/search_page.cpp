#include "album/search_page.h"

#include <algorithm>
#include <mutex>

#include "album/album_dialog_parts.h"
#include "album/album_prompts.h"
#include "album/catalog_editor.h"
#include "album/catalog_file.h"
#include "album/file_operations.h"
#include "album/photo_database.h"
#include "album/photo_scan.h"
#include "album/photo_search.h"
#include "album/search_scope.h"
#include "album/search_tree.h"
#include "album/tag_words.h"
#include "core/text16.h"
#include "platform/window_types.h"
#include "ui/busy_ring.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

constexpr int kSearchBusySide = 90;
constexpr int kSearchTreeTop = 32;
constexpr int kSearchTreeBottomSpace = 80;
constexpr int kSearchProgressSide = 40;
constexpr int kSearchProgressFromBottom = 45;
// A message box holds 1024 units: the list of files that failed stops short of that.
constexpr size_t kSearchMessageRoom = 900;

void ShowSearchError(const std::u16string& text)
{
    ShowMessageBox(text.c_str(), kMessageIconError, kMessageButtonsOk);
}

// The text of a key, then one line per file, as many as a message box holds.
std::u16string SearchFileListText(const char16_t* key, const std::vector<std::filesystem::path>& files)
{
    std::u16string text = AlbumText(key);
    size_t shown = 0;
    for (const std::filesystem::path& file : files) {
        const std::u16string line = u"\n" + PathToUtf16(file);
        if (text.size() + line.size() > kSearchMessageRoom)
            break;
        text += line;
        ++shown;
    }
    if (shown < files.size())
        text += u"\n(+" + Utf8ToUtf16(std::to_string(files.size() - shown)) + u")";
    return text;
}

bool IsCatalogNode(const CSearchNode* node)
{
    return node && node->isCatalog && node->hasCriteria;
}

}  // namespace

ReplaceAnswer SearchReportList::AskReplace(const std::filesystem::path&, const std::filesystem::path&)
{
    return ReplaceAnswer::No;
}

void SearchReportList::ReportError(const std::filesystem::path& item, const char16_t* messageKey,
                                   const std::string& detail)
{
    reports_.push_back({item, messageKey, detail});
}

void SearchReportList::TellTo(FileOperationResponder* answers)
{
    std::vector<Report> told;
    told.swap(reports_);
    for (const Report& report : told)
        answers->ReportError(report.item, report.key, report.detail);
}

// ---------------------------------------------------------------------------------------------
// The tree.

int CSSearchTree::OnDragOver(POINT point)
{
    POINT barPoint;
    if (scrollBar.visible.load() && scrollBar.HitFromOwner(point, &barPoint))
        return 0;
    int row = RowFromPoint(point);
    const auto* node = dynamic_cast<const CSearchNode*>(NodeAt(row));
    if (!node || !node->isTagNode)
        row = -1;
    if (hoverRow.exchange(row) != row)
        dirty = 1;
    return row >= 0 ? DROPEFFECT_COPY : 0;
}

int64_t CSSearchTree::OnDrop(POINT point, HDROP drop)
{
    hoverRow = -1;
    dirty = 1;
    POINT barPoint;
    if (!drop || (scrollBar.visible.load() && scrollBar.HitFromOwner(point, &barPoint)))
        return drop ? 1 : 0;
    if (page)
        page->AddTagToDroppedFiles(RowFromPoint(point), drop->files);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The page.

CSSearchPage::CSSearchPage() : CSTabPage(AlbumText(u"SearchTab"))
{
    tree.page = this;
}

CSSearchPage::~CSSearchPage()
{
    std::lock_guard<std::recursive_mutex> guard(tree.lock);
    tree.rows.clear();
    tree.root = nullptr;
    root.DeleteChildren();
}

FileOperationResponder* CSSearchPage::Answers() const
{
    return responder ? responder : MessageBoxResponder();
}

FileOperationResponder* CSSearchPage::StartReports()
{
    return started_ ? Answers() : &heldReports_;
}

void CSSearchPage::TellHeldReports()
{
    started_ = true;
    heldReports_.TellTo(Answers());
}

bool CSSearchPage::OnCreate()
{
    const int w = Width();
    const int h = Height();
    const RECT progressRect{5, h - kSearchProgressFromBottom, 5 + kSearchProgressSide,
                            h - kSearchProgressFromBottom + kSearchProgressSide};
    if (!progress.Create(this, nullptr, kSearchProgressId, &progressRect, 3))
        return false;
    AddChild(&progress);
    const RECT treeRect{0, kSearchTreeTop, w, kSearchTreeTop + std::max(0, h - kSearchTreeBottomSpace)};
    if (!tree.Create(this, nullptr, kSearchTreeId, &treeRect, 2))
        return false;
    AddChild(&tree);
    if (!LoadImageStrip(&icons, Resources.painter.SkinPath(u"searchnode.png"), kSearchIconCellWidth) ||
        static_cast<int>(icons.images.size()) < kSearchIconCells)
        return false;
    if (!LoadImageStrip(&toolIcons, Resources.painter.SkinPath(u"searchpagetool.png"), kSearchToolCellWidth) ||
        static_cast<int>(toolIcons.images.size()) < kSearchToolCells)
        return false;
    const auto top = [this](const char16_t* key, int cell) {
        auto* node = new CSearchNode;
        node->SetText(AlbumText(key));
        node->icon = icons.images[static_cast<size_t>(cell)];
        node->parent = &root;
        root.children.push_back(node);
        return node;
    };
    {
        std::lock_guard<std::recursive_mutex> guard(tree.lock);
        timeRoot = top(u"timenode", kSearchIconTime);
        gpsRoot = top(u"gpsnode", kSearchIconPlace);
        tagRoot = top(u"tagnode", kSearchIconTagRoot);
        catalogRoot = top(u"searchnode", kSearchIconCatalog);
        catalogRoot->isCatalog = 1;
        tree.collapsedGlyph = icons.images[kSearchIconCollapsed];
        tree.expandedGlyph = icons.images[kSearchIconExpanded];
    }
    const int barWidth = std::max(kSearchToolSize, w - 10);
    const RECT barRect{0, 0, barWidth, kSearchToolSize};
    if (!toolBar.Create(this, nullptr, kSearchToolBarId, &barRect, 2))
        return false;
    AddChild(&toolBar);
    struct Tool {
        int id;
        int cell;
        int left;
        const char16_t* tip;
    };
    const Tool tools[] = {
        {kSearchToolNewCatalog, 0, 0, u"Createnewcatalog"},
        {kSearchToolEditCatalog, 1, 28, u"Setupcatalog"},
        {kSearchToolRemoveCatalog, 2, 56, u"Removecatalog"},
        {kSearchToolNamePlace, 3, 90, u"RenameGPS"},
        {kSearchToolScope, 5, 118, u"menuSetSearchScope"},
        {kSearchToolRefresh, 4, barWidth - kSearchToolSize, u"Refresh"},
    };
    for (const Tool& tool : tools) {
        const RECT r{tool.left, 0, tool.left + kSearchToolSize, kSearchToolSize};
        if (!toolBar.AddItem(tool.id, &r, 1, u"", AlbumText(tool.tip), toolIcons.images[static_cast<size_t>(tool.cell)]))
            return false;
    }
    // Names that cannot be read are told by the store and the places stay unnamed; the file stays
    // as it is until the user names a place.
    places.Load(StartReports());
    if (catalogFile.empty())
        catalogFile = CatalogFilePath();
    BuildTree();
    return true;
}

void CSSearchPage::SetRect(int x, int y, int w, int h)
{
    CSTabPage::SetRect(x, y, w, h);
    const int barWidth = std::max(kSearchToolSize, w - 10);
    if (IsSpriteAlive(&toolBar)) {
        toolBar.SetRect(0, 0, barWidth, kSearchToolSize);
        std::lock_guard<std::recursive_mutex> guard(toolBar.lock);
        if (PanelItem* refresh = toolBar.FindItem(kSearchToolRefresh))
            refresh->rect = RECT{barWidth - kSearchToolSize, 0, barWidth, kSearchToolSize};
        toolBar.dirty = 1;
    }
    if (IsSpriteAlive(&tree))
        tree.SetRect(0, kSearchTreeTop, w, std::max(0, h - kSearchTreeBottomSpace));
    if (IsSpriteAlive(&progress))
        progress.SetRect(5, h - kSearchProgressFromBottom, kSearchProgressSide, kSearchProgressSide);
}

void CSSearchPage::ReleaseBuffers(bool release)
{
    if (release) {
        {
            std::lock_guard<std::recursive_mutex> guard(tree.lock);
            tree.rows.clear();
            tree.root = nullptr;
            root.DeleteChildren();
            timeRoot = gpsRoot = tagRoot = catalogRoot = noExifRoot = current = nullptr;
            catalogsLoaded_ = false;
        }
        std::lock_guard<std::recursive_mutex> guard(lock);
        ClearImageList(&icons);
        ClearImageList(&toolIcons);
    }
    CSTabPage::ReleaseBuffers(release);
}

bool CSSearchPage::HoldsNode(const CTreeNode* node) const
{
    return root.HoldsDescendant(node);
}

CSearchNode* CSSearchPage::SelectedNode()
{
    return dynamic_cast<CSearchNode*>(tree.NodeAt(tree.selected.load()));
}

void CSSearchPage::BuildTree()
{
    if (!timeRoot)
        return;
    // The database is read first: its lock is never taken while the tree's is held.
    const SearchTreeFacts facts = CollectSearchTreeFacts();
    const std::vector<GpsPosition> positions = PhotoDatabasePositions();
    CSearchNode loaded;
    if (!catalogsLoaded_) {
        SearchReportList reports;
        LoadCatalogs(&loaded, catalogFile, &reports);
        catalogsLoaded_ = true;
        reports.TellTo(StartReports());
    }
    {
        std::lock_guard<std::recursive_mutex> guard(tree.lock);
        tree.rows.clear();
        MakeTimeNodes(timeRoot, facts, icons.images[kSearchIconTime]);
        BuildPlaceNodes(gpsRoot, positions, places, icons.images[kSearchIconPlace]);
        MakeTagNodes(tagRoot, facts, icons.images[kSearchIconTag]);
        if (!noExifRoot) {
            noExifRoot = new CSearchNode;
            noExifRoot->SetText(AlbumText(u"noexif"));
            noExifRoot->icon = icons.images[kSearchIconNoExif];
            noExifRoot->parent = &root;
            root.children.push_back(noExifRoot);
        }
        MakeTypeNodes(noExifRoot, facts);
        for (CTreeNode* catalog : loaded.children) {
            catalog->parent = catalogRoot;
            catalogRoot->children.push_back(catalog);
        }
        loaded.children.clear();
        current = nullptr;
    }
    tree.SetRoot(&root);
    UpdateButtons();
}

void CSSearchPage::RefreshTree()
{
    std::lock_guard<std::recursive_mutex> guard(tree.lock);
    tree.Refresh();
    tree.dirty = 1;
}

void CSSearchPage::RunSearch(bool clearFirst)
{
    CSearchNode* node = SelectedNode();
    if (!host || !node || !node->hasCriteria)
        return;
    std::vector<SearchResult> results;
    int matching = 0;
    {
        ScopedBusyRing busy(this, kSearchBusySide);
        SearchCallbacks callbacks;
        callbacks.add = [&results](std::u16string_view path, int fileType) {
            results.push_back({std::u16string(path), fileType});
        };
        // Every match is counted, so that a list that stops at its most can say how many it leaves.
        SearchPhotoDatabase(node, callbacks, kMaxSearchMatches, &matching);
    }
    host->OnSearchResults(results, clearFirst, matching);
}

bool CSSearchPage::AddTagToDroppedFiles(int row, const std::vector<std::filesystem::path>& files)
{
    const auto* node = dynamic_cast<const CSearchNode*>(tree.NodeAt(row));
    if (!node || !node->isTagNode)
        return false;
    TagWordList words;
    if (SplitTagWords(node->criteria.TagText(), &words) != 1) {
        ShowSearchError(AlbumText(u"AddTagFailed"));
        return true;
    }
    TagFilesResult result;
    bool written;
    {
        ScopedBusyRing busy(this, kSearchBusySide);
        written = AddTagToFiles(words[0].View(), files, &result);
        // A scan running has cleared the live bits of the photos it has not reached yet: it
        // compacts when it ends.
        if (written && result.tagged > 0 && PhotoScanThread().state.load() != CPhotoScanThread::kScanning)
            PhotoDatabase::Compact();
    }
    if (!written) {
        ShowSearchError(AlbumText(u"tagwordlong"));
        return true;
    }
    for (const char16_t* key : {u"AddTagFailed", u"TagTooLong"}) {
        std::vector<std::filesystem::path> failed;
        for (const TagFilesResult::Failure& failure : result.failed)
            if (std::u16string_view(failure.key) == key)
                failed.push_back(failure.file);
        if (!failed.empty())
            ShowSearchError(SearchFileListText(key, failed));
    }
    if (!result.notJpeg.empty())
        ShowSearchError(AlbumText(u"Cannotaddtag"));
    return true;
}

void CSSearchPage::NewCatalog()
{
    CSearchNode* parent = SelectedNode();
    if (!parent || !parent->isCatalog)
        return;
    SearchCriteria block{};
    std::u16string name;
    if (RunCatalogEditor(&block, &name) != 1)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(tree.lock);
        auto* catalog = new CSearchNode;
        catalog->criteria = block;
        catalog->SetText(name);
        catalog->hasCriteria = 1;
        catalog->isCatalog = 1;
        catalog->parent = parent;
        parent->children.push_back(catalog);
        parent->expanded = 1;
    }
    RefreshTree();
    SaveCatalogs();
}

void CSSearchPage::EditCatalog()
{
    CSearchNode* catalog = SelectedNode();
    if (!IsCatalogNode(catalog))
        return;
    SearchCriteria block = catalog->criteria;
    std::u16string name = catalog->text.value_or(u"");
    if (RunCatalogEditor(&block, &name) != 1)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(tree.lock);
        catalog->criteria = block;
        catalog->SetText(name);
    }
    RefreshTree();
    RunSearch(false);
    SaveCatalogs();
}

void CSSearchPage::RemoveCatalog()
{
    CSearchNode* catalog = SelectedNode();
    if (!IsCatalogNode(catalog) || !catalog->parent)
        return;
    if (ShowMessageBox(AlbumText(u"DeletecatalogWarning"), kMessageIconQuestion, kMessageButtonsYesNo, kMessageNoId) !=
        kMessageYesId)
        return;
    // The question's loop may have let the tree change: the catalog must still be there.
    if (!HoldsNode(catalog))
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(tree.lock);
        CTreeNode* parent = catalog->parent;
        parent->children.erase(std::find(parent->children.begin(), parent->children.end(), catalog));
        tree.rows.clear();
        if (current && (current == catalog || !HoldsNode(current)))
            current = nullptr;
        catalog->Clear();
        delete catalog;
    }
    RefreshTree();
    tree.SelectRow(-1, false, false);
    SaveCatalogs();
    UpdateButtons();
}

void CSSearchPage::NamePlace()
{
    CSearchNode* node = SelectedNode();
    if (!node || node->criteria.slots[kSlotLatitude].mode == kCriteriaAny)
        return;
    // The prompt runs with no lock held (its loop may even remake the tree); the label changes
    // under the tree's lock, and what the store reports is told once the lock is released.
    std::unique_lock<std::recursive_mutex> hold(tree.lock, std::defer_lock);
    SearchReportList reports;
    const PlaceNameAsker ask = [&](std::u16string* text, int maximumLength) {
        if (!AskPlaceName(text, maximumLength) || !HoldsNode(node) ||
            node->criteria.slots[kSlotLatitude].mode == kCriteriaAny)
            return false;
        hold.lock();
        return true;
    };
    RenamePlace(node, &places, ask, &reports);
    if (hold.owns_lock())
        hold.unlock();
    tree.dirty = 1;
    reports.TellTo(Answers());
}

void CSSearchPage::SaveCatalogs()
{
    if (catalogRoot)
        ::SaveCatalogs(*catalogRoot, catalogFile, Answers());
}

void CSSearchPage::OnScanState(int64_t state)
{
    if (state == 2)
        BuildTree();
    progress.ForgetPercent();
    progress.visible = 0;
    dirty = 1;
    if (state == 1 && !scanFailureTold_) {
        scanFailureTold_ = true;
        ShowSearchError(AlbumText(u"scanfailed"));
    }
}

void CSSearchPage::OnNodeExpanded(CTreeNode* node)
{
    CTreeNode* target = tree.NodeAt(tree.selected.load());
    if (!node->expanded)
        for (CTreeNode* above = target ? target->parent : nullptr; above; above = above->parent)
            if (above == node)
                target = node;
    RefreshTree();
    if (target)
        tree.SelectNode(target, false);
}

void CSSearchPage::UpdateButtons()
{
    const CSearchNode* node = SelectedNode();
    const bool catalog = node && node->isCatalog;
    toolBar.EnableItem(kSearchToolNewCatalog, catalog);
    toolBar.EnableItem(kSearchToolEditCatalog, catalog && node->hasCriteria);
    toolBar.EnableItem(kSearchToolRemoveCatalog, IsCatalogNode(node) && node->parent);
    toolBar.EnableItem(kSearchToolNamePlace, node && node->criteria.slots[kSlotLatitude].mode != kCriteriaAny);
    toolBar.EnableItem(kSearchToolRefresh, node && node->hasCriteria);
    toolBar.dirty = 1;
}

int64_t CSSearchPage::OnSpriteMessage(SpriteMessage* message)
{
    if (!message)
        return CSTabPage::OnSpriteMessage(message);
    switch (message->message) {
    case SM_TREE_EXPAND_TOGGLED:
        if (message->sender == &tree) {
            auto* node = reinterpret_cast<CTreeNode*>(message->lparam);
            if (tree.RowOfNode(node) >= 0)
                OnNodeExpanded(node);
            UpdateButtons();
        }
        break;
    case SM_TREE_SELECTION:
        if (message->sender == &tree) {
            auto* node = reinterpret_cast<CTreeNode*>(message->lparam);
            // A node that travelled in a posted message is used only while the tree still shows it.
            if (node && tree.RowOfNode(node) < 0)
                break;
            auto* chosen = dynamic_cast<CSearchNode*>(node);
            if (chosen != current) {
                current = chosen;
                if (current && current->hasCriteria)
                    RunSearch(true);
            }
            UpdateButtons();
        }
        break;
    case SM_PANEL_CLICK:
        if (message->sender == &toolBar) {
            switch (message->wparam) {
            case kSearchToolNewCatalog: NewCatalog(); break;
            case kSearchToolEditCatalog: EditCatalog(); break;
            case kSearchToolRemoveCatalog: RemoveCatalog(); break;
            case kSearchToolRefresh: RunSearch(false); break;
            case kSearchToolNamePlace: NamePlace(); break;
            case kSearchToolScope: ChooseSearchScope(volumes); break;
            default: break;
            }
            UpdateButtons();
        }
        break;
    case SM_SCAN_STATE:
        OnScanState(message->wparam);
        break;
    default:
        break;
    }
    return CSTabPage::OnSpriteMessage(message);
}
