#include "album/album_photo_list.h"
#include "album/album_prompts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "album/add_tag_dialog.h"
#include "album/album_preview.h"
#include "album/clipboard_files.h"
#include "album/exif_dialog.h"
#include "album/file_operations.h"
#include "album/file_progress.h"
#include "album/folder_tree.h"
#include "album/photo_list_jobs.h"
#include "album/rename_dialog.h"
#include "core/rational.h"
#include "core/text16.h"
#include "formats/image_codec.h"
#include "formats/pixel_file.h"
#include "platform/clipboard.h"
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
#include "album/thumbnail_loader_locks.h"

namespace {

constexpr int kPhotoDragStart = 4;  // pixels the pointer moves with the button held before a drag

std::u16string PhotoListText(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text && *text ? std::u16string(text) : std::u16string(key);
}

void PhotoListMessage(const std::u16string& text)
{
    ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsOk);
}

// A message box holds 1024 units: a list of names stops short of that.
constexpr size_t kPhotoListMessageRoom = 900;

// The text of a key, then one line per name, as many as a message box holds.
std::u16string PhotoNameListText(const char16_t* key, const std::vector<std::u16string>& names)
{
    std::u16string text = PhotoListText(key);
    size_t shown = 0;
    for (const std::u16string& name : names) {
        if (text.size() + 1 + name.size() > kPhotoListMessageRoom)
            break;
        text += u"\n" + name;
        ++shown;
    }
    if (shown < names.size())
        text += u"\n(+" + Utf8ToUtf16(std::to_string(names.size() - shown)) + u")";
    return text;
}

// Says which photos a lossless turn left as they were, one box for each reason.
void TellPhotosLeftUnturned(const std::vector<std::pair<std::u16string, LosslessRotateRefusal>>& left)
{
    static constexpr struct {
        LosslessRotateRefusal refusal;
        const char16_t* key;
    } kReasons[] = {
        {LosslessRotateRefusal::WriteProtected, u"llrWriteProtected"},
        {LosslessRotateRefusal::FolderNotWritable, u"llrFolderLocked"},
        {LosslessRotateRefusal::EdgeBlocks, u"llrEdgeBlocks"},
        {LosslessRotateRefusal::Unreadable, u"llrUnreadable"},
        {LosslessRotateRefusal::Damaged, u"llrDamaged"},
        {LosslessRotateRefusal::WriteFailed, u"llrWriteFailed"},
        {LosslessRotateRefusal::NotTurnable, u"errorllr"},
    };
    for (const auto& reason : kReasons) {
        std::vector<std::u16string> names;
        for (const auto& [name, refusal] : left)
            if (refusal == reason.refusal)
                names.push_back(name);
        if (!names.empty())
            PhotoListMessage(PhotoNameListText(reason.key, names));
    }
}

// defaultButton: the button Return presses (ShowMessageBox).
bool PhotoListAsk(const std::u16string& text, int defaultButton = 0)
{
    return ShowMessageBox(text.c_str(), kMessageIconQuestion, kMessageButtonsYesNo, defaultButton) == kMessageYesId;
}

// The local time of a time stored in UTC fields; the fields themselves when that fails.
MetadataTime PhotoListLocalTime(const MetadataTime& utc)
{
    std::tm broken{};
    broken.tm_year = utc.year - 1900;
    broken.tm_mon = utc.month - 1;
    broken.tm_mday = utc.day;
    broken.tm_hour = utc.hour;
    broken.tm_min = utc.minute;
    broken.tm_sec = utc.second;
    const time_t seconds = timegm(&broken);
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        return utc;
    MetadataTime out = utc;
    out.year = static_cast<uint16_t>(local.tm_year + 1900);
    out.month = static_cast<uint16_t>(local.tm_mon + 1);
    out.day = static_cast<uint16_t>(local.tm_mday);
    out.hour = static_cast<uint16_t>(local.tm_hour);
    out.minute = static_cast<uint16_t>(local.tm_min);
    return out;
}

std::u16string PhotoListPrintf(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return Utf8ToUtf16(text);
}

bool SameFolder(const std::filesystem::path& file, const std::filesystem::path& folder)
{
    if (file.parent_path().lexically_normal() == folder.lexically_normal())
        return true;
    std::error_code error;
    return std::filesystem::equivalent(file.parent_path(), folder, error);
}

std::filesystem::path ResolvedFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
    if (error)
        resolved = folder.lexically_normal();
    if (!resolved.has_filename() && resolved.has_relative_path())
        resolved = resolved.parent_path();
    return resolved;
}

// Whether the path lies in the folder or below it, compared by whole names (so "/a/photos2/x.jpg"
// is not in "/a/photos") and exactly, as the file system compares them. Links in the folders
// above the path are followed.
bool LiesWithin(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    const std::filesystem::path relative = ResolvedFolder(path.parent_path()).lexically_relative(ResolvedFolder(folder));
    return !relative.empty() && *relative.begin() != "..";
}

bool PathIsGone(const std::filesystem::path& path)
{
    std::error_code error;
    return !std::filesystem::exists(std::filesystem::symlink_status(path, error)) &&
           (error == std::errc::no_such_file_or_directory || !error);
}

}  // namespace

std::vector<PhotoMenuRow> BuildPhotoMenuRows(const PhotoMenuContext& c)
{
    const int files = c.files, any = c.files + c.folders;
    std::vector<PhotoMenuRow> rows = {
        {kPhotoCmdView, u"AlbumView", nullptr, files == 1},
        {kPhotoCmdEdit, u"AlbumEdit", nullptr, files == 1},
        {kPhotoCmdChromaKey, u"maskBlue", nullptr, files == 1},
        {kPhotoCmdInsideOutside, u"maskInout", nullptr, files == 1},
        {kPhotoCmdPrint, u"menuBatchPrint", nullptr, files >= 1},
        {0, nullptr, nullptr, true},
        {kPhotoCmdBatch, u"Batch", nullptr, files >= 1},
        {kPhotoCmdRotateLeft, u"LLRL", nullptr, files >= 1},
        {kPhotoCmdRotateRight, u"LLRR", nullptr, files >= 1},
        {kPhotoCmdRotateAsExif, u"Rotate as Exif", nullptr, true},
        {0, nullptr, nullptr, true},
        {kPhotoCmdRename, u"AlbumRename", nullptr, any >= 1},
        {kPhotoCmdDelete, u"AlbumDelete", nullptr, any >= 1},
        {kPhotoCmdCopy, u"FileCopy", u"menucopy.png", any >= 1},
        {kPhotoCmdCut, u"FileCut", u"menucut.png", any >= 1},
    };
    if (c.folderMode)
        rows.push_back({kPhotoCmdPaste, u"FilePaste", u"menupaste.png", c.clipboardHasFiles});
    else
        rows.push_back({kPhotoCmdPasteTag, u"FilePasteTag", u"menupaste.png", c.tagSelected && c.clipboardHasFiles});
    rows.push_back({0, nullptr, nullptr, true});
    rows.push_back({kPhotoCmdNoiseReduction, u"menuMultiNr", nullptr, files >= 2 && c.noiseReductionReady});
    rows.push_back({kPhotoCmdHdr, u"menuMultiHDR", nullptr, files == 2 || files == 3});
    rows.push_back({kPhotoCmd3D, u"menuMulti3D", nullptr, files == 2});
    rows.push_back({0, nullptr, nullptr, true});
    rows.push_back({kPhotoCmdAddTag, u"AddTag", nullptr, files == 1});
    rows.push_back({kPhotoCmdProperties, u"Property", nullptr, files == 1});
    if (c.folderMode)
        rows.push_back({kPhotoCmdNewFolder, u"menuNewFolder", nullptr, true});
    rows.push_back({kPhotoCmdRefresh, u"Refresh", nullptr, true});
    return rows;
}

std::u16string BuildExifTipText(const std::u16string& itemText, const ImageMetadata& info)
{
    std::u16string tip = itemText.size() > 48 ? itemText.substr(0, 47) + u".." : itemText;
    int lines = 0;
    auto newLine = [&] {
        tip += u"\r\n";
        ++lines;
    };
    if (info.width != 0) {
        newLine();
        tip += Utf8ToUtf16(std::to_string(info.width) + "x" + std::to_string(info.height) + " ");
        if (info.fileSize != 0)
            tip += PhotoListPrintf("%.1fK", info.fileSize / 1024.0);
    }
    const bool exposure = info.fNumber.denominator != 0 || info.exposureTime.denominator != 0 ||
                          info.isoSpeed != 0xFFFF || info.flash == 1;
    if (exposure) {
        newLine();
        if (info.fNumber.denominator != 0)
            tip += PhotoListPrintf("F%.1f ", static_cast<double>(info.fNumber.numerator) / info.fNumber.denominator);
        if (info.exposureTime.denominator != 0) {
            const double seconds = static_cast<double>(info.exposureTime.numerator) / info.exposureTime.denominator;
            if (seconds > 1) {
                tip += PhotoListPrintf("%.1f ", seconds);
            } else {
                // Parts beyond int32 cannot be shown as a fraction; they are shown as a number.
                if (info.exposureTime.numerator <= INT32_MAX && info.exposureTime.denominator <= INT32_MAX) {
                    Rational32 r{static_cast<int32_t>(info.exposureTime.numerator),
                                 static_cast<int32_t>(info.exposureTime.denominator)};
                    SimplifyRational(&r);
                    tip += Utf8ToUtf16(std::to_string(r.numerator) + "/" + std::to_string(r.denominator) + " ");
                } else {
                    tip += PhotoListPrintf("%.4f ", seconds);
                }
            }
        }
        if (info.isoSpeed != 0xFFFF)
            tip += Utf8ToUtf16("ISO " + std::to_string(info.isoSpeed) + " ");
        if (info.flash == 1)
            tip += PhotoListText(u"exifFlash");
    }
    // The camera writes its own clock's time: the shot date is shown as written.
    const MetadataTime& shot = info.dateTimeOriginal.year ? info.dateTimeOriginal : info.dateTimeDigitized;
    if (shot.year != 0) {
        newLine();
        tip += FormatText(PhotoListText(u"ShotTime"), {int{shot.year}, int{shot.month}, int{shot.day}});
    }
    if (info.fileTime.year != 0) {
        const MetadataTime local = PhotoListLocalTime(info.fileTime);
        newLine();
        tip += FormatText(PhotoListText(u"LastModify"),
                          {int{local.year}, int{local.month}, int{local.day}, int{local.hour}, int{local.minute}});
    }
    (void)lines;
    return tip;
}

// ---- the list ----

CSAlbumPhotoList::CSAlbumPhotoList()
{
    InitPixelBuffer(&backgroundImage);
}

CSAlbumPhotoList::~CSAlbumPhotoList()
{
    if (window && IsSpriteAlive(&contextMenu)) {
        const auto& stack = window->popupStack;
        if (std::find(stack.begin(), stack.end(), &contextMenu) != stack.end())
            contextMenu.Close(false);
    }
    if (listKey)
        UnregisterSprite(listKey);
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(&backgroundImage);
}

RECT* CSAlbumPhotoList::GetFocusRect(RECT* out)
{
    *out = {0, 0, 0, 0};
    return out;
}

bool CSAlbumPhotoList::OnCreate()
{
    if (!CSPhotoList::OnCreate())
        return false;
    const RECT menuRect{0, 0, 100, 100};
    if (!contextMenu.Create(nullptr, window, kPhotoMenuId, &menuRect, kPhotoMenuZOrder))
        return false;
    if (!LoadBgra8Image(&backgroundImage, SkinFile("camera.png")))
        return false;
    listKey = RegisterSprite(this);
    // Rename and refresh work wherever the focus is on the album page (the list takes them only
    // while it is shown and no dialog is open).
    if (window) {
        InputRouter& router = InputRouterFor(window);
        for (UINT key : {static_cast<UINT>(VK_ESCAPE), static_cast<UINT>(VK_F1 + 1), static_cast<UINT>(VK_F1 + 4)})
            router.AddHotKey(this, key, false, false, false);
    }
    return true;
}

void CSAlbumPhotoList::ReleaseBuffers(bool release)
{
    tipItem_ = nullptr;
    if (release && listKey) {
        UnregisterSprite(listKey);
        listKey = 0;
    }
    if (release && window)
        InputRouterFor(window).RemoveHotKeys(this);
    CSPhotoList::ReleaseBuffers(release);
}

FileOperationResponder* CSAlbumPhotoList::Answers()
{
    return responder ? responder : MessageBoxResponder();
}

void CSAlbumPhotoList::ClearBackground(const RECT& area)
{
    CSPhotoList::ClearBackground(area);
    if (!backBuffer.data || !backgroundImage.data || area.right <= area.left || area.bottom <= area.top)
        return;
    RECT clip = area;
    BlendImage(&backBuffer, &backgroundImage, backBuffer.width - backgroundImage.width,
               backBuffer.height - backgroundImage.height, true, &clip, 256);
}

RECT CSAlbumPhotoList::FixedBackgroundRect()
{
    // The camera sits in the view's bottom-right corner whatever the scroll position.
    if (!backBuffer.data || !backgroundImage.data)
        return {0, 0, 0, 0};
    return {backBuffer.width - backgroundImage.width, backBuffer.height - backgroundImage.height, backBuffer.width,
            backBuffer.height};
}

// ---- filling ----

void CSAlbumPhotoList::ShowFolder(const std::filesystem::path& folder, const std::vector<FolderEntry>& entries)
{
    StashItems();
    for (const FolderEntry& entry : entries) {
        const std::filesystem::path name = entry.path.filename();
        const bool parentEntry = name == "..";
        if (!parentEntry && name.native().starts_with('.'))
            continue;
        struct stat st;
        if (::stat(entry.path.c_str(), &st) != 0)
            continue;
        // Only folders and regular files: opening a pipe or a device named like a photo blocks.
        const bool folderEntry = entry.type == kPhotoItemFolder;
        if (folderEntry ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
            continue;
        PhotoFileStamp stamp;
        if (!folderEntry)
            stamp = {int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec, static_cast<uint64_t>(st.st_size)};
        AddOrReuseItem(entry.type, entry.path, UtcTimeOfSeconds(st.st_mtim.tv_sec), stamp);
    }
    DeleteStashedItems();
    SortItems();
    (void)folder;
}

void CSAlbumPhotoList::ShowSearchResults(const std::vector<std::filesystem::path>& photos, bool clearFirst)
{
    // Search results always come as new items with the database's facts: a search run again
    // (clearFirst false) drops the old items only once the new ones are in.
    StashItems();
    if (clearFirst)
        DeleteStashedItems();
    for (const std::filesystem::path& photo : photos) {
        const int type = GetImageFileType(photo);
        if (type > 0)
            AddPhotoFromDatabase(type, photo);
    }
    DeleteStashedItems();
    SortItems();
}

void CSAlbumPhotoList::SetSortMode(int mode)
{
    sortMode = mode;
    WriteSettingDword("Album", "Sort", static_cast<uint32_t>(mode));
    SortItems();
}

void CSAlbumPhotoList::SetPhotoViewMode(int mode)
{
    if (mode < kPhotoViewRows || mode > kPhotoViewBig)
        return;
    WriteSettingDword("Album", "ViewMode", static_cast<uint32_t>(mode));
    SetViewMode(mode);
}

// ---- selection ----

std::vector<CPhotoItem*> CSAlbumPhotoList::SelectedItems(bool files, bool folders)
{
    std::vector<CPhotoItem*> out;
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (CListItem* base : items) {
        auto* item = static_cast<CPhotoItem*>(base);
        if (item->selected && (item->IsFolder() ? folders : files))
            out.push_back(item);
    }
    return out;
}

std::vector<std::filesystem::path> CSAlbumPhotoList::CollectSelectedPaths(bool withFolders)
{
    std::vector<std::filesystem::path> paths;
    for (CPhotoItem* item : SelectedItems(true, withFolders))
        if (!item->IsFolder() || !item->path.filename().native().starts_with('.'))
            paths.push_back(item->path);
    return paths;
}

PhotoMenuContext CSAlbumPhotoList::MenuContext()
{
    PhotoMenuContext c;
    c.files = static_cast<int>(SelectedItems(true, false).size());
    c.folders = static_cast<int>(SelectedItems(false, true).size());
    c.folderMode = !host || host->InFolderMode();
    c.tagSelected = host && host->TagSelected();
    std::vector<std::u16string> clipboard;
    c.clipboardHasFiles = ReadClipboardFilePaths(&clipboard) && !clipboard.empty();
    c.noiseReductionReady = host && host->CanRunMultiPhoto(kPhotoCmdNoiseReduction);
    return c;
}

void CSAlbumPhotoList::SelectAllFiles()
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        for (CListItem* base : items) {
            base->selected = static_cast<CPhotoItem*>(base)->IsFolder() ? 0 : 1;
            base->dirty = 1;
        }
    }
    dirty = 1;
    // The page enables its toolbar by the selection, as it does after a click.
    PostToParent(SM_LIST_SELECTION, -1);
}

// ---- menu and commands ----

void CSAlbumPhotoList::BuildContextMenu()
{
    contextMenu.ReleaseBuffers(false);
    for (const PhotoMenuRow& row : BuildPhotoMenuRows(MenuContext())) {
        if (row.id == 0) {
            contextMenu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
            continue;
        }
        const std::u16string text = PhotoListText(row.key);
        contextMenu.AddItem(row.key, row.id, text.c_str(), row.icon, row.id == kPhotoCmdRefresh ? u"F5" : nullptr,
                            nullptr, nullptr);
        contextMenu.EnableItem(row.id, row.enabled);
    }
}

void CSAlbumPhotoList::PostCommand(int id)
{
    PostSpriteMessage(this, SM_MENU_CHOICE, id, 0, this);
}

void CSAlbumPhotoList::RunCommand(int id)
{
    const std::vector<CPhotoItem*> files = SelectedItems(true, false);
    switch (id) {
    case kPhotoCmdView: {
        const int index = GetFirstSelected();
        CPhotoItem* item = PhotoItem(index);
        if (item && !item->IsFolder() && host)
            host->OpenItem(index, item);
        break;
    }
    case kPhotoCmdEdit:
        if (files.size() > 1)
            BatchSelection();
        else
            EditSelected(0);
        break;
    case kPhotoCmdBatch: BatchSelection(); break;
    case kPhotoCmdRotateLeft: RotateLossless(true); break;
    case kPhotoCmdRotateRight: RotateLossless(false); break;
    case kPhotoCmdRotateAsExif: RotateAsExif(); break;
    case kPhotoCmdRename: RenameSelection(); break;
    case kPhotoCmdDelete: DeleteSelection(true); break;
    case kPhotoCmdCopy: CopySelection(); break;
    case kPhotoCmdCut: CutSelection(); break;
    case kPhotoCmdPaste: PasteFiles(); break;
    case kPhotoCmdProperties: ShowExifDialog(GetFirstSelected()); break;
    case kPhotoCmdAddTag: AddTagToSelected(); break;
    case kPhotoCmdPasteTag: PasteTag(); break;
    case kPhotoCmdNewFolder:
        if (host)
            host->NewFolder();
        break;
    case kPhotoCmdPrint: PrintSelection(); break;
    case kPhotoCmdChromaKey:
    case kPhotoCmdInsideOutside:
        if (files.size() == 1)
            EditSelected(id == kPhotoCmdChromaKey ? 1 : 2);
        break;
    case kPhotoCmdRefresh:
        if (host)
            host->RefreshListing();
        break;
    case kPhotoCmdNoiseReduction:
    case kPhotoCmdHdr:
    case kPhotoCmd3D:
        if (host && host->CanRunMultiPhoto(id)) {
            std::vector<std::filesystem::path> photos;
            for (CPhotoItem* item : files)
                photos.push_back(item->path);
            host->RunMultiPhoto(id, photos);
        }
        break;
    default: break;
    }
}

int64_t CSAlbumPhotoList::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_MENU_CHOICE &&
        (message->sender == &contextMenu || message->sender == this)) {
        RunCommand(static_cast<int>(message->wparam));
        return 0;
    }
    return CSPhotoList::OnSpriteMessage(message);
}

// ---- input ----

void CSAlbumPhotoList::OnRButtonDown(POINT point, UINT flags)
{
    const int index = ItemFromPoint(point);
    CListItem* item = Item(index);
    if (!item || !item->selected)
        SelectItem(index, (flags & MK_CONTROL) ? 2 : (flags & MK_SHIFT) ? 1 : 0);
    if (!window || !IsSpriteAlive(&contextMenu))
        return;
    const auto& stack = window->popupStack;
    if (std::find(stack.begin(), stack.end(), &contextMenu) != stack.end())
        return;
    ShowExifTip(false, nullptr);
    BuildContextMenu();
    POINT at;
    PointToWindow(&at, point);
    InputRouterFor(window).TrackPopupMenu(&contextMenu, at, true, true, this);
}

void CSAlbumPhotoList::OnLButtonDblClk(POINT point, UINT flags)
{
    POINT barPoint;
    if (scrollBar.visible.load() && scrollBar.HitFromOwner(point, &barPoint))
        return;
    if (ReadSettingDword("Editor", "DbClickForEdit", 0) != 0) {
        const int first = GetFirstSelected();
        if (first < 0)
            return;
        if (CPhotoItem* item = PhotoItem(first); item && !item->IsFolder()) {
            PostCommand(kPhotoCmdEdit);
            return;
        }
    }
    const int index = ItemFromPoint(point);
    if (host)
        host->OpenItem(index, PhotoItem(index));
}

void CSAlbumPhotoList::OnLButtonDown(POINT point, UINT flags)
{
    const int index = ItemFromPoint(point);
    if (CPhotoItem* item = PhotoItem(index)) {
        RECT tile, badge;
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            tile = TileRect(item);
            badge = item->exifBadgeRect;
        }
        if (badge.right > badge.left && point.x >= tile.left + badge.left && point.x < tile.left + badge.right &&
            point.y >= tile.top + badge.top && point.y < tile.top + badge.bottom) {
            ShowExifDialog(index);
            return;
        }
        dragArmed_ = item->selected && !SelectedItems(true, false).empty();
    } else {
        dragArmed_ = false;
    }
    if (window)
        InputRouterFor(window).SetFocusSprite(this, false);
    CSPhotoList::OnLButtonDown(point, flags);
}

void CSAlbumPhotoList::OnMouseMove(POINT point, UINT flags)
{
    if (dragArmed_ && (flags & MK_LBUTTON) && pressState.load() == 1 &&
        (std::abs(point.x - pressPoint.x) > kPhotoDragStart || std::abs(point.y - pressPoint.y) > kPhotoDragStart)) {
        dragArmed_ = false;
        const std::vector<std::filesystem::path> files = CollectSelectedPaths(false);
        // The press ends here: the list neither scrolls nor selects for it afterwards.
        pressState = 0;
        if (window)
            InputRouterFor(window).ReleaseMouse(this);
        if (!files.empty()) {
            if (startDrag)
                startDrag(files);
            else if (window)
                window->host().DragFilesOut(files);
        }
        return;
    }
    if (!(flags & MK_LBUTTON))
        dragArmed_ = false;
    CSPhotoList::OnMouseMove(point, flags);
}

void CSAlbumPhotoList::OnMouseWheel(POINT point, short delta)
{
    ShowExifTip(false, nullptr);
    CSPhotoList::OnMouseWheel(point, delta);
}

void CSAlbumPhotoList::OnKeyDown(UINT key, UINT repeat, UINT flags)
{
    const bool ctrl = IsVirtualKeyDown(VK_CONTROL), shift = IsVirtualKeyDown(VK_SHIFT);
    switch (key) {
    case VK_DELETE: DeleteSelection(!shift); return;
    case VK_F1 + 1: RenameSelection(); return;
    case VK_F1 + 4:
        if (host)
            host->RefreshListing();
        return;
    case 'A':
        if (ctrl)
            SelectAllFiles();
        return;
    case 'C':
        if (ctrl)
            CopySelection();
        return;
    case 'V':
        if (ctrl)
            PasteFiles();
        return;
    case 'X':
        if (ctrl)
            CutSelection();
        return;
    case VK_RETURN:
        if (!ctrl && !shift) {
            const int hot = HotItem();
            SelectItem(hot, 0);
            if (host && hot >= 0)
                host->OpenItem(hot, PhotoItem(hot));
            return;
        }
        break;
    default: break;
    }
    CSPhotoList::OnKeyDown(key, repeat, flags);
}

void CSAlbumPhotoList::OnItemHover(CListItem* item, bool full)
{
    ShowExifTip(full, static_cast<CPhotoItem*>(item));
}

void CSAlbumPhotoList::ShowExifTip(bool show, CPhotoItem* item)
{
    if (!window)
        return;
    const int mode = viewMode.load();
    if (mode != kPhotoViewThumbnails && mode != kPhotoViewBig)
        return;
    if (host && host->PreviewShowing())
        return;
    InputRouter& router = InputRouterFor(window);
    if (!item || !OwnsItem(item) || !IsVisibleInTree()) {
        router.HideTip();
        tipItem_ = nullptr;
        return;
    }
    if (item->IsFolder())
        return;
    if (!show) {
        if (tipItem_ == item)
            router.HideTip();
        tipItem_ = nullptr;
        return;
    }
    std::u16string text;
    RECT tile, badge;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        ThumbnailLoaderLocks loaders;
        text = BuildExifTipText(item->text, item->info);
        tile = TileRect(item);
        badge = item->exifBadgeRect;
    }
    int extraLines = 0;
    for (size_t at = text.find(u"\r\n"); at != std::u16string::npos; at = text.find(u"\r\n", at + 2))
        ++extraLines;
    POINT corner;
    const int left = badge.right > badge.left ? tile.left + badge.left : tile.left + 8;
    const int top = badge.right > badge.left ? tile.top + badge.top : tile.top + 8;
    PointToWindow(&corner, {left, top - 14 * extraLines - 10});
    if (router.ShowTip(corner.x, corner.y, text, false, false))
        tipItem_ = item;
}

// ---- jobs ----

void CSAlbumPhotoList::ShowExifDialog(int index)
{
    CPhotoItem* item = PhotoItem(index);
    if (!item || item->IsFolder())
        return;
    const std::filesystem::path path = item->path;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return;
    ImageMetadata record;
    if (!record.ReadFromFile(path))
        return;
    ShowExifTip(false, nullptr);
    RunExifDialog(path, &record);
}

void CSAlbumPhotoList::AddTagToSelected()
{
    const std::vector<CPhotoItem*> files = SelectedItems(true, false);
    if (files.empty())
        return;
    ShowExifTip(false, nullptr);
    if (RunAddTagDialog(files.front()->path, host ? host->TagNode() : nullptr) == 1 && host)
        host->RefreshListing();
}

void CSAlbumPhotoList::EditSelected(int cutoutKind)
{
    CPhotoItem* item = PhotoItem(GetFirstSelected());
    if (!item || item->IsFolder())
        return;
    ShowExifTip(false, nullptr);
    OpenPhotoInEditor(item->path, cutoutKind);
}

void CSAlbumPhotoList::BatchSelection()
{
    const std::vector<CPhotoItem*> files = SelectedItems(true, false);
    if (files.empty())
        return;
    std::vector<std::filesystem::path> paths;
    std::vector<std::u16string> names;
    for (CPhotoItem* item : files) {
        paths.push_back(item->path);
        names.emplace_back(item->text);
    }
    RunBatchForPhotos(paths, names, paths.front().parent_path());
}

void CSAlbumPhotoList::PrintSelection()
{
    std::vector<std::filesystem::path> photos;
    bool raw = false;
    if (window) {
        RECT busy{0, 0, 0, 0};
        window->ShowBusy(&busy);
    }
    for (CPhotoItem* item : SelectedItems(true, false)) {
        if (item->fileType == kImageFileRaw)
            raw = true;
        else
            photos.push_back(item->path);
    }
    if (window)
        window->HideBusy();
    if (raw && !PhotoListAsk(PhotoListText(u"RawCannotprint")))
        return;
    if (!photos.empty())
        RunPrintForPhotos(photos);
}

void CSAlbumPhotoList::RenameSelection()
{
    const std::vector<CPhotoItem*> files = SelectedItems(true, false);
    if (!files.empty()) {
        std::vector<std::filesystem::path> paths;
        for (CPhotoItem* item : files)
            paths.push_back(item->path);
        if (RunRenameConvertDialog(paths) == 1 && host)
            host->RefreshListing();
        return;
    }
    CPhotoItem* folder = PhotoItem(GetFirstSelected());
    if (!folder || !folder->IsFolder())
        return;
    const std::string oldName = folder->path.filename().native();
    if (oldName == "..") {
        PhotoListMessage(PhotoListText(u"AlbumRenameParent"));
        return;
    }
    // The prompt holds the folder's whole name and takes any name the disk does: a name cut to
    // the prompt's size would come back as another name. A name the disk cannot hold, or that is
    // not one name, is told while the prompt stays open with what was typed.
    const std::u16string shown = PathBytesToUtf16(oldName);
    const int room = std::max(kFolderNameMaxBytes, static_cast<int>(shown.size()));
    std::vector<char16_t> name(static_cast<size_t>(room) + 1, u'\0');
    std::copy(shown.begin(), shown.end(), name.begin());
    const std::u16string title = PhotoListText(u"renamefolder");
    const auto usable = [&oldName](const std::u16string& typed) {
        if (typed.empty() || PathBytesFromUtf16(typed) == oldName)
            return true;
        if (!IsSingleFolderName(typed)) {
            PhotoListMessage(PhotoListText(HasControlCode(typed) ? u"folderControlCode" : u"AlbumFolderNameBad"));
            return false;
        }
        if (const int bytes = FolderNameBytes(typed); bytes > kFolderNameMaxBytes) {
            PhotoListMessage(FormatText(PhotoListText(u"AlbumFolderNameLong"), {kFolderNameMaxBytes, bytes}));
            return false;
        }
        return true;
    };
    if (!AskString(name.data(), room, title.c_str(), title.c_str(), POINT{-1, -1}, usable))
        return;
    const std::u16string answer = name.data();
    if (answer.empty() || PathBytesFromUtf16(answer) == oldName)
        return;
    // A change of letter case is a real rename here.
    const std::filesystem::path target = folder->path.parent_path() / PathFromUtf16(answer);
    if (RenameFile(folder->path, target, Answers()) && host)
        host->RefreshListing();
}

void CSAlbumPhotoList::FadeOutGone(const std::vector<std::filesystem::path>& gone)
{
    if (!window || gone.empty())
        return;
    std::vector<RECT> places;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        for (CListItem* base : items) {
            auto* item = static_cast<CPhotoItem*>(base);
            if (!item->selected || !item->onScreen ||
                std::find(gone.begin(), gone.end(), item->path) == gone.end())
                continue;
            RECT tile = TileRect(item), onWindow;
            RectToWindow(&onWindow, &tile);
            places.push_back(onWindow);
        }
    }
    for (const RECT& place : places)
        window->FadeOutRect(&place, nullptr);
}

void CSAlbumPhotoList::DeleteSelection(bool recycle)
{
    const std::vector<std::filesystem::path> paths = CollectSelectedPaths(true);
    if (paths.empty())
        return;
    const std::u16string question =
        FormatText(PhotoListText(recycle ? u"AlbumTrashAsk" : u"AlbumDeleteAsk"), {static_cast<int>(paths.size())});
    if (!PhotoListAsk(question, kMessageNoId))
        return;
    ShowExifTip(false, nullptr);
    if (recycle)
        TrashFiles(paths, Answers());
    else
        DeleteFiles(paths, Answers());
    // Only what really went fades; failures were told per file by the responder.
    std::vector<std::filesystem::path> gone;
    for (const std::filesystem::path& path : paths)
        if (PathIsGone(path))
            gone.push_back(path);
    FadeOutGone(gone);
    if (!gone.empty() && host)
        host->RefreshListing();
}

void CSAlbumPhotoList::CopySelection()
{
    OfferSelection(false);
}

void CSAlbumPhotoList::CutSelection()
{
    OfferSelection(true);
}

void CSAlbumPhotoList::OfferSelection(bool cut)
{
    // A cut takes the folders a copy takes, as the desktop's file managers do; a paste moves them.
    const std::vector<std::filesystem::path> paths = CollectSelectedPaths(true);
    if (paths.empty())
        return;
    const auto unreadable = FoldersThatCannotBeRead(paths);
    if (!unreadable.empty()) {
        std::vector<std::u16string> lines;
        for (const auto& [folder, why] : unreadable)
            lines.push_back(PathToUtf16(folder.filename()) + u": " + Utf8ToUtf16(why));
        PhotoListMessage(PhotoNameListText(u"clipFolderUnreadable", lines));
        return;
    }
    PutFilesOnClipboard(paths, cut);
}

void CSAlbumPhotoList::PasteFiles()
{
    if (!host || !host->InFolderMode())
        return;
    const std::filesystem::path folder = host->CurrentFolder();
    if (folder.empty())
        return;
    if (PasteFilesFromClipboard(folder, Answers()))
        host->RefreshListing();
}

void CSAlbumPhotoList::PasteTag()
{
    if (!host || host->InFolderMode() || !host->TagSelected())
        return;
    std::vector<std::u16string> offered;
    if (!ReadClipboardFilePaths(&offered) || offered.empty())
        return;
    std::vector<std::filesystem::path> files;
    for (const std::u16string& path : offered)
        files.push_back(PathFromUtf16(path));
    if (host->AddTagToFiles(files))
        host->RefreshListing();
}

void CSAlbumPhotoList::RotateLossless(bool left)
{
    bool otherTypes = false;
    if (window) {
        RECT busy{0, 0, 0, 0};
        window->ShowBusy(&busy);
    }
    std::vector<std::pair<std::u16string, LosslessRotateRefusal>> failed;
    for (CPhotoItem* item : SelectedItems(true, false)) {
        if (item->fileType != kImageFileJpeg) {
            otherTypes = true;
            continue;
        }
        // The photo turns as its thumbnail shows it, stood up by its Orientation.
        LosslessRotateRefusal refusal;
        if (TurnJpegAsShownLossless(item->path, left ? 3 : 1, &refusal)) {
            std::lock_guard<std::recursive_mutex> guard(lock);
            ThumbnailLoaderLocks loaders;
            FreePixelBuffer(&item->image);
            FreePixelBuffer(&item->scaledImage);
            item->dirty = 1;
        } else {
            failed.emplace_back(item->text, refusal);
        }
    }
    if (window)
        window->HideBusy();
    TellPhotosLeftUnturned(failed);
    if (otherTypes)
        PhotoListMessage(PhotoListText(u"nonjpgcannotllr"));
    dirty = 1;
}

void CSAlbumPhotoList::RotateAsExif()
{
    if (window) {
        RECT busy{0, 0, 0, 0};
        window->ShowBusy(&busy);
    }
    std::vector<CPhotoItem*> jpegs;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        for (CListItem* base : items)
            if (static_cast<CPhotoItem*>(base)->fileType == kImageFileJpeg)
                jpegs.push_back(static_cast<CPhotoItem*>(base));
    }
    std::vector<std::pair<std::u16string, LosslessRotateRefusal>> left;
    for (CPhotoItem* item : jpegs) {
        ImageMetadata record;
        if (!record.ReadFromFile(item->path) || record.height >= record.width)
            continue;
        const int turn = record.orientation == 6 ? 1 : record.orientation == 8 ? 3 : 0;
        if (turn == 0)
            continue;
        // A photo the camera marked as turned that stays sideways is named, with the reason.
        LosslessRotateRefusal refusal;
        if (!RotateJpegLossless(item->path, turn, &refusal)) {
            left.emplace_back(item->text, refusal);
            continue;
        }
        std::lock_guard<std::recursive_mutex> guard(lock);
        ThumbnailLoaderLocks loaders;
        FreePixelBuffer(&item->image);
        FreePixelBuffer(&item->scaledImage);
        item->dirty = 1;
    }
    if (window)
        window->HideBusy();
    TellPhotosLeftUnturned(left);
    dirty = 1;
}

// ---- drag and drop ----

int CSAlbumPhotoList::OnDragOver(POINT point)
{
    if (ChildFromPoint(point))
        return DROPEFFECT_NONE;
    if (!host || (!host->InFolderMode() && !host->TagSelected()))
        return DROPEFFECT_NONE;
    return DROPEFFECT_COPY;
}

int64_t CSAlbumPhotoList::OnDrop(POINT point, HDROP drop)
{
    if (!drop || ChildFromPoint(point) || !host)
        return 0;
    if (host->InFolderMode()) {
        DropFiles(drop->files);
    } else if (host->TagSelected()) {
        if (host->AddTagToFiles(drop->files))
            host->RefreshListing();
    }
    return 1;
}

void CSAlbumPhotoList::DropFiles(const std::vector<std::filesystem::path>& dropped)
{
    if (!host)
        return;
    const std::filesystem::path target = host->CurrentFolder();
    if (target.empty())
        return;
    // Photos dragged about within the folder and its subfolders stay where they are: the drop
    // copies or moves only when something (of any kind) comes from outside, and then it takes
    // every photo of the drop.
    bool fromOutside = false;
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::path& file : dropped) {
        if (!LiesWithin(file, target))
            fromOutside = true;
        std::error_code error;
        if (GetImageFileType(file.filename()) == kImageFileNone || !std::filesystem::is_regular_file(file, error))
            continue;
        // A file of the target itself would come back as a numbered copy of itself.
        if (SameFolder(file, target))
            continue;
        files.push_back(file);
    }
    if (!fromOutside || files.empty())
        return;
    TransferFilesShowingProgress(files, target, BothOnFixedDrives(files.front(), target, host->Volumes()), Answers());
    host->RefreshListing();
}

void CSAlbumPhotoList::FillPreview(int index, CSAlbumPreview* preview)
{
    if (!preview)
        return;
    preview->ClearPaths();
    std::filesystem::path chosen;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        for (size_t i = 0; i < items.size(); ++i) {
            auto* item = static_cast<CPhotoItem*>(items[i]);
            if (item->IsFolder())
                continue;
            preview->AddPath(item->path);
            if (static_cast<int>(i) == index)
                chosen = item->path;
        }
    }
    preview->SetCurrent(chosen);
}
