#include "album/album_page_view.h"

#include <algorithm>

#include "album/album_messages.h"
#include "album/photo_list_jobs.h"
#include "album/search_scope.h"
#include "app/contracts/command_ids.h"
#include "app/contracts/services.h"
#include "app/contracts/shell_face.h"
#include "core/document.h"
#include "core/name_shortening.h"
#include "core/text16.h"
#include "formats/image_codec.h"
#include "formats/project_file.h"
#include "platform/clipboard.h"
#include "platform/file_dialog.h"
#include "platform/web_address.h"
#include "ui/input_router.h"
#include "ui/list_sprite.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/sprite_message.h"
#include "ui/text_format.h"

namespace {

constexpr int kAlbumToolCell = 32;
constexpr int kAlbumToolMessageCell = 14;  // message.png follows the strip's 14 cells
constexpr size_t kAlbumNoticeCaptionMax = 254;

std::u16string AlbumPageText(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text && *text ? std::u16string(text) : std::u16string(key);
}

struct AlbumToolSpec {
    int id;
    const char16_t* caption;
    const char16_t* tip;
    int cell;
    RECT wide;
};

// The toolbar in its wide layout; the sort and size buttons sit at the right edge.
constexpr AlbumToolSpec kAlbumTools[] = {
    {kAlbumToolMenu, u"menu", nullptr, 0, {0, 0, 70, 70}},
    {kAlbumToolView, u"AlbumView", nullptr, 1, {70, 0, 140, 70}},
    {kAlbumToolEdit, u"devit", nullptr, 2, {140, 0, 210, 70}},
    {kAlbumToolChromaKey, u"Chromakeyshort", u"maskBlue", 12, {210, 0, 280, 70}},
    {kAlbumToolInsideOutside, u"InoutShort", u"maskInout", 13, {280, 0, 350, 70}},
    {kAlbumToolBatch, u"Batchshort", u"BatchTool", 3, {350, 0, 420, 70}},
    {kAlbumToolMulti, u"Multishort", u"Multishot", 11, {420, 0, 490, 70}},
    {kAlbumToolPrint, u"BatchPrintshort", u"Batchprint", 4, {490, 0, 560, 70}},
    {kAlbumToolNotice, nullptr, nullptr, kAlbumToolMessageCell, {570, 0, 640, 70}},
    {kAlbumToolSort, nullptr, u"Sort", 8, {0, 0, 35, 35}},
    {kAlbumToolViewMode, nullptr, u"ListSizeChange", 6, {0, 35, 35, 70}},
};

// The search's found line sits in the toolbar's free middle: right of the last tool shown (the
// notice's place is taken only while a notice shows), left of the sort and size buttons.
void PlaceFoundLine(CSStaticText& line, CPanelSprite& toolbar)
{
    int toolsEnd = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(toolbar.lock);
        for (const PanelItem* item : toolbar.items)
            if (item->visible && item->id != kAlbumToolSort && item->id != kAlbumToolViewMode)
                toolsEnd = std::max<int>(toolsEnd, item->rect.right);
    }
    const int lineLeft = kAlbumPaneWidth + toolsEnd + 10;
    const int lineRight = kAlbumPaneWidth + toolbar.Width() - 45;
    const int width = std::max(1, lineRight - lineLeft);
    line.SetRect(lineLeft, 25, width, 20);
    // Laid out again for its width; a text that wraps (the toolbar leaves little room beside its
    // tools in a narrow window) gets its rows, centred on the toolbar's middle.
    line.SetText(line.text.c_str());
    const int height = std::clamp(line.TextHeight(), 20, kAlbumToolbarHeight - 10);
    line.SetRect(lineLeft, 35 - height / 2, width, height);
}

int SortCell(int sort)
{
    return 8 + std::clamp(sort, kSortByName, kSortByModified);
}

int ViewModeCell(int mode)
{
    return mode == kPhotoViewRows ? 7 : mode == kPhotoViewBig ? 5 : 6;
}

}  // namespace

int CAlbumToolbar::OnDragOver(POINT)
{
    return DROPEFFECT_COPY;
}

int64_t CAlbumToolbar::OnDrop(POINT, HDROP drop)
{
    return drop && view && view->OpenDroppedFiles(drop->files) ? 1 : 0;
}

bool AlbumToolEnabled(int item, int files)
{
    switch (item) {
    case kAlbumToolView:
    case kAlbumToolEdit:
    case kAlbumToolChromaKey:
    case kAlbumToolInsideOutside:
        return files == 1;
    case kAlbumToolBatch:
    case kAlbumToolPrint:
        return files >= 1;
    case kAlbumToolMulti:
        return files >= 2;
    default:
        return true;
    }
}

std::vector<AlbumMenuRow> BuildAlbumMenuRows(const AlbumMenuState& s)
{
    return {
        {kAlbumCmdPhotoMenu, u"albumphotomenu", true, false},
        {kAlbumCmdSystemMenu, u"albumsysmenu", true, false},
        {0, nullptr, false, false},
        {kAlbumCmdPasteImage, u"menuPasteEdit", s.clipboardHasImage, false},
        {kAlbumCmdOpenProject, u"menuLoadProj", true, false},
        {0, nullptr, false, false},
        {kAlbumCmdFolderMode, u"menuFolderMode", true, s.folderMode},
        // Grey when the search page could not be made.
        {kAlbumCmdSearchMode, u"menuSearchMode", s.searchBuilt, !s.folderMode},
        {kAlbumCmdSearchScope, u"menuSetSearchScope", s.searchBuilt, false},
        {0, nullptr, false, false},
        {kAlbumCmdViewRows, u"menuViewList", true, s.viewMode == kPhotoViewRows},
        {kAlbumCmdViewThumbnails, u"menuViewThumb", true, s.viewMode == kPhotoViewThumbnails},
        {kAlbumCmdViewBig, u"menuViewThumbBig", true, s.viewMode == kPhotoViewBig},
        {0, nullptr, false, false},
        {kAlbumCmdSortName, u"menuSortName", true, s.sortMode == kSortByName},
        {kAlbumCmdSortDate, u"menuSortDate", true, s.sortMode == kSortByShotDate},
        {kAlbumCmdSortModified, u"menuSortModify", true, s.sortMode == kSortByModified},
        {0, nullptr, false, false},
        {kAlbumCmdExit, u"menuExit", true, false},
    };
}

std::u16string AlbumNoticeCaption(const std::u16string& headline)
{
    if (headline.size() <= kAlbumNoticeCaptionMax)
        return headline;
    return headline.substr(0, kAlbumNoticeCaptionMax - 1) + u"..";
}

bool IsOpenableNoticeLink(const std::u16string& link)
{
    // The one test the opening applies: a link that passed a looser one was offered and then
    // refused without a word.
    return IsWebAddress(Utf16ToUtf8(link));
}

AlbumPageView::~AlbumPageView()
{
    watcher.Stop();
}

bool AlbumPageView::Create(CSTabPage* page)
{
    if (!AlbumFolderPane::Create(page))
        return false;
    toolbar.view = this;
    ClearImageList(&toolImages);
    if (!LoadImageStrip(&toolImages, Resources.painter.SkinPath(u"albumtools.png"), kAlbumToolCell) ||
        toolImages.images.size() != kAlbumToolMessageCell)
        return false;
    if (!AppendImageFile(&toolImages, Resources.painter.SkinPath(u"message.png")))
        return false;
    const RECT barRect{kAlbumPaneWidth, 0, std::max(kAlbumPaneWidth + 1, page->Width()), kAlbumToolbarHeight};
    if (!toolbar.Create(page, nullptr, kAlbumToolbarSpriteId, &barRect, 2))
        return false;
    page->AddChild(&toolbar);
    // Children draw in the order they were added: the found line goes over the toolbar, and the
    // preview, which covers the whole page, over both.
    page->RemoveChild(&foundLine);
    page->AddChild(&foundLine);
    page->RemoveChild(&preview);
    page->AddChild(&preview);
    for (const AlbumToolSpec& spec : kAlbumTools) {
        const std::u16string caption = spec.caption ? AlbumPageText(spec.caption) : std::u16string();
        const std::u16string tip = spec.tip ? AlbumPageText(spec.tip) : std::u16string();
        if (!toolbar.AddItem(spec.id, &spec.wide, 1, spec.caption ? caption.c_str() : nullptr,
                               spec.tip ? tip.c_str() : nullptr, toolImages.images[static_cast<size_t>(spec.cell)]))
            return false;
    }
    toolbar.ShowItem(kAlbumToolNotice, false);
    for (CSMenu* menu : {&albumMenu, &photoMenu, &systemMenu, &multiMenu}) {
        const int id = menu == &albumMenu ? kAlbumMenuSpriteId
                       : menu == &photoMenu ? kAlbumPhotoMenuSpriteId
                       : menu == &systemMenu ? kAlbumSystemMenuSpriteId
                                             : kAlbumMultiMenuSpriteId;
        const RECT none{0, 0, 10, 10};
        if (!menu->Create(nullptr, page->window, id, &none, kPhotoMenuZOrder))
            return false;
    }
    UpdateToolbar();
    return true;
}

void AlbumPageView::Layout(int width, int height)
{
    frame.SetRect(10, 5, kAlbumPaneWidth - 20, std::max(0, height - 15));
    photoList.SetRect(kAlbumPaneWidth, kAlbumToolbarHeight, std::max(1, width - kAlbumPaneWidth),
                      std::max(1, height - kAlbumToolbarHeight));
    preview.SetRect(0, 0, std::max(1, width), std::max(1, height));
    const int barWidth = std::max(1, width - kAlbumPaneWidth);
    toolbar.SetRect(kAlbumPaneWidth, 0, barWidth, kAlbumToolbarHeight);
    std::lock_guard<std::recursive_mutex> guard(toolbar.lock);
    const bool wide = barWidth > kAlbumToolbarHeight + 100;
    for (PanelItem* item : toolbar.items) {
        RECT r{0, 0, 0, 0};
        for (const AlbumToolSpec& spec : kAlbumTools)
            if (spec.id == item->id)
                r = spec.wide;
        if (item->id == kAlbumToolSort || item->id == kAlbumToolViewMode)
            r = {barWidth - 35, r.top, barWidth, r.bottom};
        if (!wide) {
            if (item->id == kAlbumToolMenu)
                r = {0, 0, 70, 35};
            else if (item->id == kAlbumToolView)
                r = {0, 35, 70, 70};
            else if (item->id == kAlbumToolEdit)
                r = {70, 0, 140, 70};
            else
                r = {0, 0, 0, 0};
        }
        item->rect = r;
    }
    toolbar.dirty = 1;
    PlaceFoundLine(foundLine, toolbar);
}

void AlbumPageView::FoundLineChanged()
{
    PlaceFoundLine(foundLine, toolbar);
}

int64_t AlbumPageView::OnSpriteMessage(SpriteMessage* message)
{
    if (!message)
        return 0;
    if (message->message == SM_PANEL_CLICK && message->sender == &toolbar) {
        PressTool(static_cast<int>(message->wparam));
        return 1;
    }
    if (message->message == SM_MENU_CHOICE &&
        (message->sender == &albumMenu || message->sender == &photoMenu || message->sender == &systemMenu ||
         message->sender == &multiMenu)) {
        RunAlbumCommand(static_cast<int>(message->wparam));
        return 1;
    }
    if (message->message == SM_LIST_SELECTION && message->sender == &photoList) {
        UpdateToolbar();
        return 0;
    }
    const int64_t handled = AlbumFolderPane::OnSpriteMessage(message);
    if (message->message == SM_FOLDER_CHANGED)
        UpdateToolbar();
    return handled;
}

void AlbumPageView::UpdateToolbar()
{
    const int files = photoList.MenuContext().files;
    for (int item : {kAlbumToolView, kAlbumToolEdit, kAlbumToolChromaKey, kAlbumToolInsideOutside, kAlbumToolBatch,
                     kAlbumToolPrint, kAlbumToolMulti})
        toolbar.EnableItem(item, AlbumToolEnabled(item, files));
    toolbar.SetItemImage(kAlbumToolSort, toolImages.images[static_cast<size_t>(SortCell(photoList.sortMode.load()))]);
    toolbar.SetItemImage(kAlbumToolViewMode,
                           toolImages.images[static_cast<size_t>(ViewModeCell(photoList.viewMode.load()))]);
}

void AlbumPageView::PressTool(int item)
{
    if (!AlbumToolEnabled(item, photoList.MenuContext().files))
        return;
    switch (item) {
    case kAlbumToolMenu: ShowAlbumMenu(); break;
    case kAlbumToolView: photoList.RunCommand(kPhotoCmdView); break;
    case kAlbumToolEdit: photoList.RunCommand(kPhotoCmdEdit); break;
    case kAlbumToolChromaKey: photoList.RunCommand(kPhotoCmdChromaKey); break;
    case kAlbumToolInsideOutside: photoList.RunCommand(kPhotoCmdInsideOutside); break;
    case kAlbumToolBatch: photoList.RunCommand(kPhotoCmdBatch); break;
    case kAlbumToolPrint: photoList.RunCommand(kPhotoCmdPrint); break;
    case kAlbumToolMulti: ShowMultiMenu(); break;
    case kAlbumToolNotice: ShowNotice(); break;
    case kAlbumToolSort: {
        const int next = (photoList.sortMode.load() + 1) % 3;
        photoList.SetSortMode(next);
        WriteSettingDword("Album", "ViewMode", static_cast<uint32_t>(photoList.viewMode.load()));
        UpdateToolbar();
        break;
    }
    case kAlbumToolViewMode: {
        const int mode = photoList.viewMode.load();
        photoList.SetPhotoViewMode(mode >= kPhotoViewBig || mode < kPhotoViewRows ? kPhotoViewRows : mode + 1);
        WriteSettingDword("Album", "Sort", static_cast<uint32_t>(photoList.sortMode.load()));
        UpdateToolbar();
        break;
    }
    default: break;
    }
}

void AlbumPageView::SetViewModeFromMenu(int mode)
{
    photoList.SetViewMode(mode);
    UpdateToolbar();
}

void AlbumPageView::SetSortFromMenu(int mode)
{
    // Kept for the next start as the sort button's choice is: the user cannot tell the two apart.
    if (photoList.sortMode.load() != mode)
        photoList.SetSortMode(mode);
    else
        WriteSettingDword("Album", "Sort", static_cast<uint32_t>(mode));
    UpdateToolbar();
}

void AlbumPageView::RunAlbumCommand(int id)
{
    if (id >= 101 && id <= 198) {
        photoList.RunCommand(id);
        UpdateToolbar();
        return;
    }
    switch (id) {
    case kAlbumCmdFolderMode: ShowFolderMode(); break;
    case kAlbumCmdSearchMode: ShowSearchMode(); break;
    case kAlbumCmdSearchScope: ChooseSearchScope(volumes); break;
    case kAlbumCmdViewRows: SetViewModeFromMenu(kPhotoViewRows); break;
    case kAlbumCmdViewThumbnails: SetViewModeFromMenu(kPhotoViewThumbnails); break;
    case kAlbumCmdViewBig: SetViewModeFromMenu(kPhotoViewBig); break;
    case kAlbumCmdSortName: SetSortFromMenu(kSortByName); break;
    case kAlbumCmdSortDate: SetSortFromMenu(kSortByShotDate); break;
    case kAlbumCmdSortModified: SetSortFromMenu(kSortByModified); break;
    case kAlbumCmdPasteImage: PasteImageAsNew(); break;
    case kAlbumCmdOpenProject: OpenProject(); break;
    case kPhotoCmdNoiseReduction:
    case kPhotoCmdHdr:
    case kPhotoCmd3D: photoList.RunCommand(id); break;
    case kAlbumCmdExit:
        if (photoList.window)
            photoList.window->host().PostMessage(WM_CLOSE, 0, 0);
        break;
    default:
        // The program menu: help, languages, settings and the about box.
        if (Services().runProgramCommand)
            Services().runProgramCommand(id);
        break;
    }
}

void AlbumPageView::FillPhotoMenu()
{
    photoList.BuildContextMenu();
    photoMenu.ReleaseBuffers(false);
    for (const PhotoMenuRow& row : BuildPhotoMenuRows(photoList.MenuContext())) {
        if (row.id == 0) {
            photoMenu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
            continue;
        }
        const std::u16string text = AlbumPageText(row.key);
        photoMenu.AddItem(row.key, row.id, text.c_str(), row.icon, nullptr, nullptr, nullptr);
        photoMenu.EnableItem(row.id, row.enabled);
    }
}

void AlbumPageView::ShowAlbumMenu()
{
    CRenderWindow* window = toolbar.window;
    if (!window)
        return;
    FillPhotoMenu();
    if (Services().buildEditorMenu)
        Services().buildEditorMenu(&systemMenu, kMenuProgram);
    AlbumMenuState state;
    state.viewMode = photoList.viewMode.load();
    state.sortMode = photoList.sortMode.load();
    state.folderMode = InFolderMode();
    state.searchBuilt = searchPage != nullptr;
    int width = 0, height = 0;
    state.clipboardHasImage = ClipboardDecodedImageSize(&width, &height) && width > 0 && height > 0;
    albumMenu.ReleaseBuffers(false);
    for (const AlbumMenuRow& row : BuildAlbumMenuRows(state)) {
        if (row.id == 0) {
            albumMenu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
            continue;
        }
        CSMenu* sub = row.id == kAlbumCmdPhotoMenu ? &photoMenu : row.id == kAlbumCmdSystemMenu ? &systemMenu : nullptr;
        const std::u16string text = AlbumPageText(row.key);
        albumMenu.AddItem(row.key, row.id, text.c_str(), nullptr, row.id == kAlbumCmdExit ? u"X" : nullptr, nullptr,
                          sub);
        albumMenu.EnableItem(row.id, row.enabled);
        albumMenu.CheckItem(row.id, row.checked);
    }
    POINT at;
    toolbar.PointToWindow(&at, {75, 35});
    InputRouterFor(window).TrackPopupMenu(&albumMenu, at, true, true, Page());
}

void AlbumPageView::ShowMultiMenu()
{
    CRenderWindow* window = toolbar.window;
    if (!window)
        return;
    multiMenu.ReleaseBuffers(false);
    for (const auto& [id, key] : {std::pair{kPhotoCmdNoiseReduction, u"menuMultiNr"}, std::pair{kPhotoCmdHdr, u"menuMultiHDR"},
                                  std::pair{kPhotoCmd3D, u"menuMulti3D"}}) {
        const std::u16string text = AlbumPageText(key);
        multiMenu.AddItem(key, id, text.c_str(), nullptr, nullptr, nullptr, nullptr);
        multiMenu.EnableItem(id, CanRunMultiPhoto(id));
    }
    POINT at;
    toolbar.PointToWindow(&at, {280, 35});
    InputRouterFor(window).TrackPopupMenu(&multiMenu, at, true, true, Page());
}

void AlbumPageView::OpenProject()
{
    std::filesystem::path chosen;
    const std::u16string filter = BuildOpenFileFilter(AlbumPageText(u"projectFilter"), {u"ovoc"});
    if (AskOpenFileName(filter, &chosen) != OpenFileAnswer::kChosen)
        return;
    if (Services().openProject)
        Services().openProject(PathToUtf16(chosen));
}

void AlbumPageView::PasteImageAsNew()
{
    auto layer = std::make_unique<COVLayer>();
    if (!Services().readClipboardImage || !Services().readClipboardImage(&layer->pixels) || !layer->pixels.data)
        return;
    const std::u16string name = AlbumPageText(u"pastelayer");
    CopyTextTruncated(layer->name, kLayerNameLength, name.c_str());
    COVDoc doc;
    doc.width = layer->pixels.width;
    doc.height = layer->pixels.height;
    doc.layers.push_back(std::move(layer));
    doc.currentLayer = 0;
    std::filesystem::path folder = CurrentFolder();
    if (folder.empty())
        folder = std::filesystem::current_path();
    const std::u16string path = PathToUtf16(folder / (PathFromUtf16(name).string() + ".jpg"));
    if (path.size() < static_cast<size_t>(kDocPathLength))
        std::copy(path.begin(), path.end(), doc.path);
    if (ShellFace* shell = MainShell())
        shell->OpenCopy(path, &doc, {});
}

bool AlbumPageView::OpenDroppedFiles(const std::vector<std::filesystem::path>& files)
{
    const AppServices& services = Services();
    if (!services.openProject || !services.openPhoto)
        return false;
    int opened = 0;
    for (const std::filesystem::path& file : files) {
        if (IsProjectFileName(file))
            services.openProject(PathToUtf16(file));
        else if (GetImageFileType(file) != -1)
            services.openPhoto(PathToUtf16(file), 0);
        else
            continue;
        ++opened;
    }
    return opened > 0;
}

void AlbumPageView::ShowServerNews(const ServerNews& news)
{
    notice = news;
    hasNotice = true;
    PanelItem* item = toolbar.FindItem(kAlbumToolNotice);
    if (!item)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(toolbar.lock);
        const std::u16string caption = AlbumNoticeCaption(news.headline);
        CopyTextTruncated(item->tip, kPanelTipCapacity, caption.c_str());
    }
    toolbar.ShowItem(kAlbumToolNotice, true);
    PlaceFoundLine(foundLine, toolbar);
}

void AlbumPageView::ShowNotice()
{
    if (!hasNotice)
        return;
    const std::u16string text = AlbumNoticeCaption(notice.headline) + u"\n" + notice.message;
    if (!IsOpenableNoticeLink(notice.link)) {
        ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsOk);
        return;
    }
    if (ShowMessageBox(text.c_str(), kMessageIconQuestion, kMessageButtonsYesNo) != kMessageYesId ||
        OpenWebAddress(Utf16ToUtf8(notice.link)))
        return;
    const char16_t* failed = Resources.Text(u"pageOpenFailed");
    const std::u16string told = FormatText(failed ? failed : u"The page cannot be opened: %s", {notice.link});
    ShowMessageBox(told.c_str(), kMessageIconInfo, kMessageButtonsOk);
}
