#include "output/print_batch_dialog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <system_error>

#include "app/contracts/temp_files.h"
#include "core/algorithm_thread.h"
#include "core/engine_host.h"
#include "core/resample8.h"
#include "core/text16.h"
#include "dialogs/dialog_helpers.h"
#include "formats/image_codec.h"
#include "output/print_single_dialog.h"
#include "platform/file_dialog.h"
#include "ui/button.h"
#include "ui/edit_sprite.h"
#include "ui/flat_simple_list.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/number_input.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/string_prompt.h"
#include "ui/text_format.h"

namespace {

constexpr const char16_t* kCropKeys[4] = {u"dlgCropCrop", u"dlgCropLeave", u"dlgCropSmart", u"dlgCropCAR"};
constexpr int kCropMenuFirst = 200;
constexpr int kBatchIconCell = 16;
constexpr int kPresetIcon = 5;
constexpr int kTypedIcon = 6;
constexpr int kPageGap = 4;
constexpr int kCopyRowHeight = 24;
constexpr int kListIconSize = 22;
constexpr int kAlbumThumbnail = 120;
constexpr int kDialogThumbnail = 100;
constexpr size_t kMaxPathUnits = 1022;
constexpr size_t kMaxNameUnits = 38;
constexpr uint8_t kPreparingAlpha = 64;

const char16_t* BatchText(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : key;
}

std::u16string CropCaption(int mode)
{
    return BatchText(kCropKeys[std::clamp(mode, 0, 3)]);
}

void SetUpSizeEdit(CEditSprite* edit)
{
    if (!edit)
        return;
    edit->maxLength = 8;
    edit->filterMode = kEditFilterAllowed;
    // As in the single print: either separator is typed and read as the point.
    const std::u16string allowed = kDecimalFieldChars;
    std::copy(allowed.begin(), allowed.end(), edit->allowedChars);
    edit->allowedChars[allowed.size()] = 0;
}

bool MakeListIcon(const PixelBuffer* thumbnail, PixelBuffer* icon)
{
    if (!thumbnail->data)
        return false;
    const int side = std::min(thumbnail->width, thumbnail->height);
    RectI32 square{(thumbnail->width - side) / 2, (thumbnail->height - side) / 2, 0, 0};
    square.right = square.left + side;
    square.bottom = square.top + side;
    return ScaleBgra8Buffer(thumbnail, icon, kListIconSize, kListIconSize, 4, &square);
}

bool SameSize(double w1, double h1, double w2, double h2)
{
    return (w1 == w2 && h1 == h2) || (w1 == h2 && h1 == w2);
}

}  // namespace

std::vector<CopyListRow> BuildCopyRows(const PrintLayout& layout, const std::vector<PaperSizePreset>& presets, int* total)
{
    std::vector<CopyListRow> rows;
    int count = 0;
    const size_t counted = std::min<size_t>(presets.size(), kBatchPresetCountTable);
    std::vector<int> perPreset(counted);
    for (size_t p = 0; p < layout.photos.size(); ++p) {
        const BatchPrintPhoto& photo = *layout.photos[p];
        rows.push_back(CopyListRow{1, -1, static_cast<int32_t>(p), 0, 0});
        std::fill(perPreset.begin(), perPreset.end(), 0);
        for (const PrintCopy& copy : photo.copies) {
            ++count;
            if (copy.presetIndex < 0 || static_cast<size_t>(copy.presetIndex) >= counted)
                rows.push_back(CopyListRow{0, -1, static_cast<int32_t>(p), copy.width, copy.height});
            else
                ++perPreset[static_cast<size_t>(copy.presetIndex)];
        }
        for (size_t i = 0; i < counted; ++i)
            if (perPreset[i] > 0)
                rows.push_back(CopyListRow{0, static_cast<int32_t>(i), static_cast<int32_t>(p), presets[i].width,
                                           presets[i].height});
    }
    if (total)
        *total = count;
    return rows;
}

bool TurnQuarterAnticlockwise(const PixelBuffer* src, PixelBuffer* dst)
{
    if (!src->data || !AllocBgra8Buffer(dst, src->height, src->width))
        return false;
    const int w = src->width;
    const int h = src->height;
    // Source column x becomes destination row w - 1 - x.
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(Bgra8PixelAddress(src, 0, y));
        for (int x = 0; x < w; ++x)
            std::memcpy(Bgra8PixelAddress(dst, y, w - 1 - x), row + x, 4);
    }
    return true;
}

CBatchPrintDlg::CBatchPrintDlg()
{
    recordHistory = 0;
}

CBatchPrintDlg::~CBatchPrintDlg()
{
    ClosePopupIfOpen(window, &menu);
    DestroyImageList(&icons);
    for (const PrintJob& job : prepare.jobs) {
        std::error_code ec;
        std::filesystem::remove(job.outputPath, ec);
    }
}

bool CBatchPrintDlg::AddPhoto(const std::filesystem::path& path, int thumbnailSize)
{
    const int type = GetImageFileType(path);
    if (type == kImageFileNone || type == kImageFileRaw)
        return false;
    auto photo = std::make_unique<BatchPrintPhoto>();
    photo->path = path;
    photo->displayName = PathToUtf16(path.stem()).substr(0, 256);
    if (MakeThumbnail(path, thumbnailSize, photo->thumbnail, true) == kThumbnailFailed || !photo->thumbnail->data)
        return false;
    MakeListIcon(photo->thumbnail, photo->listIcon);
    std::lock_guard<std::recursive_mutex> guard(lock);
    layout.photos.push_back(std::move(photo));
    return true;
}

bool CBatchPrintDlg::OnInitDialog()
{
    if (!printer.ChoosePrinter())
        return false;
    printer.GetPageSizeInches(&layout.pageWidthInches, &layout.pageHeightInches);
    layout.pageWidth = printer.info.paperWidth;
    layout.pageHeight = printer.info.paperLength;
    AttachDocument();
    copyList = dynamic_cast<CFlatSimpleList*>(GetControl(kBatchCopyList));
    presetList = dynamic_cast<CFlatSimpleList*>(GetControl(kBatchPresetList));
    widthEdit = dynamic_cast<CEditSprite*>(GetControl(kBatchWidthEdit));
    heightEdit = dynamic_cast<CEditSprite*>(GetControl(kBatchHeightEdit));
    cropButton = dynamic_cast<CSButton*>(GetControl(kBatchCropButton));
    CSprite* panelPlace = GetControl(kBatchPanelPlace);
    CSprite* preview = GetControl(kBatchPreview);
    if (!copyList || !presetList || !widthEdit || !heightEdit || !cropButton || !panelPlace || !preview)
        return false;
    cropButton->arrow = 1;
    if (!LoadImageStrip(&icons, Resources.painter.SkinPath(u"batchprint.png"), kBatchIconCell) || icons.images.size() < 11)
        return false;
    const RECT place = panelPlace->rect.Load();
    if (!toolPanel.Create(this, window, kBatchPanelPlace + 10000, &place, 2))
        return false;
    AddChild(&toolPanel);
    const int panelWidth = place.right - place.left;
    const int editTop = widthEdit->rect.Load().top - place.top;
    const struct {
        int id, top;
        const char16_t* tip;
        int cell;
    } items[] = {
        {kBatchAddPhoto, 0, u"dlgAddPhoto", 0},         {kBatchRemoveCopy, 30, u"dlgRemoveCopy", 1},
        {kBatchAddCopy, 80, u"dlgAddCopy", 2},          {kBatchAddCopyAll, 110, u"dlgAddCopyAll", 3},
        {kBatchSavePreset, editTop - 30, u"dlgSavePapersize", 4}, {kBatchDeletePreset, editTop, u"dlgDeleteSizePreset", 7},
        {kBatchFullPageCopy, editTop + 30, u"addfullcopy", 10},
    };
    for (const auto& item : items) {
        RECT r{0, item.top, panelWidth, item.top + 30};
        if (!toolPanel.AddItem(item.id, &r, 1, u"", BatchText(item.tip), icons.images[static_cast<size_t>(item.cell)]))
            return false;
    }
    store.programFolder = Resources.programFolder / "basic";
    // A file that cannot be read is said so and left as it is; typed sizes still work.
    if (!store.Load())
        ShowMessageBox(BatchText(u"papersizeUnreadable"), kMessageIconError, kMessageButtonsOk);
    store.SortByArea();
    SetUpSizeEdit(widthEdit);
    SetUpSizeEdit(heightEdit);
    RECT menuRect{0, 0, 0, 0};
    if (!menu.Create(nullptr, window, 200, &menuRect, 201))
        return false;
    // Preview geometry: whole pages side by side, centred.
    previewRect = preview->rect.Load();
    const int pw = previewRect.right - previewRect.left;
    const int ph = previewRect.bottom - previewRect.top;
    previewScale = static_cast<double>(ph) / layout.pageHeight;
    // A page wider than the preview would not show at all: it is fitted to the width instead.
    if (static_cast<int>(layout.pageWidth * previewScale) + kPageGap > pw)
        previewScale = static_cast<double>(pw - kPageGap) / layout.pageWidth;
    const int pageWidthPixels = static_cast<int>(layout.pageWidth * previewScale);
    pagesVisible = std::max(1, pw / (pageWidthPixels + kPageGap));
    const int spare = (pw % (pageWidthPixels + kPageGap)) / 2;
    if (pw / (pageWidthPixels + kPageGap) >= 1) {
        previewRect.left += spare;
        previewRect.right -= spare;
    }
    SetProgressRect(RECT{0, 0, 0, 0});
    if (auto* previous = dynamic_cast<CSButton*>(GetControl(kBatchPreviousPage))) {
        std::lock_guard<std::recursive_mutex> guard(previous->lock);
        CopyBgra8Buffer(previous->image, icons.images[9]);
        previous->dirty = 1;
    }
    if (auto* next = dynamic_cast<CSButton*>(GetControl(kBatchNextPage))) {
        std::lock_guard<std::recursive_mutex> guard(next->lock);
        CopyBgra8Buffer(next->image, icons.images[8]);
        next->dirty = 1;
    }
    copyList->rowHeight = kCopyRowHeight;
    presetList->rowHeight = kCopyRowHeight;
    FillPresetList();
    FillCopyList();
    UpdateControls();
    return true;
}

void CBatchPrintDlg::SetDefaultFocus()
{
    if (presetList && presetList->RowCount() > 0)
        presetList->SelectRow(0, true, false);
    if (widthEdit && window)
        InputRouterFor(window).SetFocusSprite(widthEdit, false);
    UpdateControls();
}

int CBatchPrintDlg::SelectedCopyRow()
{
    const int row = copyList ? copyList->selected.load() : -1;
    return row >= 0 && static_cast<size_t>(row) < rows.size() ? row : -1;
}

int CBatchPrintDlg::SelectedPresetRow()
{
    const int row = presetList ? presetList->selected.load() : -1;
    return row >= 0 && static_cast<size_t>(row) <= presetRows.size() ? row : -1;
}

int CBatchPrintDlg::PresetOfRow(int row) const
{
    return row >= 1 && static_cast<size_t>(row) <= presetRows.size() ? presetRows[static_cast<size_t>(row - 1)] : -1;
}

void CBatchPrintDlg::FillPresetList()
{
    if (!presetList)
        return;
    presetList->DeleteAllItems();
    presetRows.clear();
    presetList->AddItem(BatchText(u"dlgCustomPrintSize"), icons.images[kTypedIcon]);
    const double longer = std::max(layout.pageWidthInches, layout.pageHeightInches);
    const double shorter = std::min(layout.pageWidthInches, layout.pageHeightInches);
    for (size_t i = 0; i < store.presets.size(); ++i) {
        const PaperSizePreset& preset = store.presets[i];
        if (std::max(preset.width, preset.height) <= longer && std::min(preset.width, preset.height) <= shorter) {
            presetList->AddItem(preset.Name(), icons.images[kPresetIcon]);
            presetRows.push_back(static_cast<int32_t>(i));
        }
    }
}

void CBatchPrintDlg::FillCopyList()
{
    if (!copyList)
        return;
    const int before = SelectedCopyRow();
    const int rememberedPhoto = before >= 0 ? rows[static_cast<size_t>(before)].photo : -1;
    copyList->DeleteAllItems();
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        rows = BuildCopyRows(layout, store.presets, &totalCopies);
    }
    int reselect = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
        const CopyListRow& row = rows[i];
        const BatchPrintPhoto& photo = *layout.photos[static_cast<size_t>(row.photo)];
        if (row.photoRow) {
            copyList->AddItem(photo.displayName, photo.listIcon->data ? photo.listIcon.get() : nullptr);
            if (row.photo == rememberedPhoto)
                reselect = static_cast<int>(i);
        } else if (row.presetIndex < 0) {
            copyList->AddItem(FormatText(BatchText(u"CustomizeCopy"), {row.width, row.height}), icons.images[kTypedIcon]);
        } else {
            int count = 0;
            for (const auto& copy : photo.copies)
                count += copy.presetIndex == row.presetIndex ? 1 : 0;
            copyList->AddItem(FormatText(u"%s(%d)", {store.presets[static_cast<size_t>(row.presetIndex)].Name(), count}),
                              icons.images[kPresetIcon]);
        }
    }
    if (reselect >= 0)
        copyList->SelectRow(reselect, true, false);
}

void CBatchPrintDlg::SetControlEnabled(int id, bool enable)
{
    if (auto* control = dynamic_cast<CMessageSprite*>(GetControl(id))) {
        if ((control->enabled.load() != 0) == enable)
            return;
        control->enabled = enable ? 1 : 0;
        control->opacity = enable ? 255 : 100;
        control->dirty = 1;
    }
}

void CBatchPrintDlg::UpdateControls()
{
    const bool idle = state.load() == kBatchIdle;
    const int copyRow = SelectedCopyRow();
    const int presetRow = SelectedPresetRow();
    const bool typed = presetRow == 0;
    const bool edited = widthEdit && heightEdit && widthEdit->CharCount() > 0 && heightEdit->CharCount() > 0;
    const int pages = layout.pageCount;
    const int first = firstVisible.load();
    toolPanel.EnableItem(kBatchRemoveCopy, idle && copyRow >= 0);
    toolPanel.EnableItem(kBatchAddCopy, idle && copyRow >= 0 && presetRow >= 0);
    toolPanel.EnableItem(kBatchAddCopyAll, idle && presetRow >= 0);
    toolPanel.EnableItem(kBatchSavePreset, idle && typed && edited);
    toolPanel.EnableItem(kBatchDeletePreset, idle && presetRow >= 0);
    toolPanel.EnableItem(kBatchFullPageCopy, idle);
    toolPanel.EnableItem(kBatchAddPhoto, idle);
    toolPanel.dirty = 1;
    SetControlEnabled(kBatchWidthEdit, idle && typed);
    SetControlEnabled(kBatchHeightEdit, idle && typed);
    SetControlEnabled(kBatchArrangeButton, idle && totalCopies >= 1);
    SetControlEnabled(kBatchPreviousPage, idle && first >= 1);
    SetControlEnabled(kBatchNextPage, idle && first + pagesVisible < pages);
    SetControlEnabled(1, idle && pages >= 1);
    SetControlEnabled(kBatchCropButton, idle);
    if (cropButton)
        cropButton->SetText(CropCaption(CropMode).c_str());
    if (auto* text = dynamic_cast<CDialogControl*>(GetControl(kBatchPageCount))) {
        const std::u16string shown = pages == 0 ? std::u16string()
                                                : FormatText(BatchText(u"pagescount"),
                                                             {first + 1, std::min(first + pagesVisible, pages), pages});
        text->SetText(shown.c_str());
    }
}

void CBatchPrintDlg::ShowCropMenu()
{
    if (!cropButton || !window)
        return;
    if (PopupIsOpen(window, &menu))
        return;
    menu.ReleaseBuffers(false);
    for (int i = 0; i < 3; ++i)
        menu.AddItem(nullptr, kCropMenuFirst + i, BatchText(kCropKeys[i]), nullptr, nullptr, nullptr, nullptr);
    TrackPopupBelow(this, &menu, cropButton);
}

void CBatchPrintDlg::AddPhotosFromFiles()
{
    std::vector<std::filesystem::path> chosen;
    const std::u16string filter = BuildOpenFileFilter(BatchText(u"AllSupportFile"), SupportedImageExtensions());
    const OpenFileAnswer answer = AskOpenFileNames(filter, &chosen);
    if (answer == OpenFileAnswer::kUnavailable) {
        ShowMessageBox(BatchText(u"prtNoPrintDialog"), kMessageIconError, kMessageButtonsOk);
        return;
    }
    if (answer != OpenFileAnswer::kChosen)
        return;
    for (const std::filesystem::path& path : chosen) {
        // A path too long for the photo record is refused rather than cut.
        if (path.empty() || PathToUtf16(path).size() > kMaxPathUnits)
            continue;
        if (std::any_of(layout.photos.begin(), layout.photos.end(),
                        [&](const auto& photo) { return photo->path == path; }))
            continue;
        if (AddPhoto(path, kDialogThumbnail)) {
            std::u16string& name = layout.photos.back()->displayName;
            if (name.size() > kMaxNameUnits)
                name = name.substr(0, kMaxNameUnits - 1) + u"..";
        }
    }
    FillCopyList();
    UpdateControls();
}

bool CBatchPrintDlg::TypedSize(double* width, double* height)
{
    if (!widthEdit || !heightEdit || widthEdit->CharCount() == 0 || heightEdit->CharCount() == 0)
        return false;
    if (!ParseInches(widthEdit->GetTextPointer(), width) || !ParseInches(heightEdit->GetTextPointer(), height))
        return false;
    return *width != 0 && *height != 0 && UsablePaperSide(*width) && UsablePaperSide(*height);
}

void CBatchPrintDlg::AddCopies(bool everyPhoto)
{
    const int presetRow = SelectedPresetRow();
    if (presetRow < 0)
        return;
    ::PrintCopy copy;
    if (presetRow == 0) {
        if (!TypedSize(&copy.width, &copy.height))
            return;
        if (!FitsPage(copy.width, copy.height, layout.pageWidthInches, layout.pageHeightInches, 0)) {
            ShowMessageBox(BatchText(u"Cannotfitin"), kMessageIconInfo, kMessageButtonsOk);
            return;
        }
    } else {
        copy.presetIndex = PresetOfRow(presetRow);
        if (copy.presetIndex < 0)
            return;
        copy.width = store.presets[static_cast<size_t>(copy.presetIndex)].width;
        copy.height = store.presets[static_cast<size_t>(copy.presetIndex)].height;
    }
    AddCopyToPhotos(copy, everyPhoto);
}

void CBatchPrintDlg::AddCopyToPhotos(const ::PrintCopy& copy, bool everyPhoto)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (everyPhoto) {
            for (size_t p = 0; p < layout.photos.size(); ++p)
                layout.AddCopy(p, copy);
        } else {
            const int row = SelectedCopyRow();
            if (row < 0)
                return;
            layout.AddCopy(static_cast<size_t>(rows[static_cast<size_t>(row)].photo), copy);
        }
    }
    FillCopyList();
    UpdateControls();
}

void CBatchPrintDlg::AddFullPageCopy()
{
    if (presetList && presetList->RowCount() > 0)
        presetList->SelectRow(0, true, false);
    if (widthEdit)
        widthEdit->SetText(FormatText(u"%g", {layout.pageWidthInches - 0.01}).c_str());
    if (heightEdit)
        heightEdit->SetText(FormatText(u"%g", {layout.pageHeightInches - 0.01}).c_str());
    // The size itself, not the edits' text, which their length may cut.
    ::PrintCopy copy;
    copy.width = layout.pageWidthInches - 0.01;
    copy.height = layout.pageHeightInches - 0.01;
    if (!FitsPage(copy.width, copy.height, layout.pageWidthInches, layout.pageHeightInches, 0)) {
        ShowMessageBox(BatchText(u"Cannotfitin"), kMessageIconInfo, kMessageButtonsOk);
        return;
    }
    AddCopyToPhotos(copy, SelectedCopyRow() < 0);
}

void CBatchPrintDlg::RemoveSelected()
{
    const int selected = SelectedCopyRow();
    if (selected < 0)
        return;
    const CopyListRow row = rows[static_cast<size_t>(selected)];
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (row.photoRow) {
            layout.RemovePhoto(static_cast<size_t>(row.photo));
        } else {
            const auto& copies = layout.photos[static_cast<size_t>(row.photo)]->copies;
            for (size_t c = 0; c < copies.size(); ++c) {
                const bool typedRow = row.presetIndex < 0;
                const bool matches = typedRow ? SameSize(copies[c].width, copies[c].height, row.width, row.height)
                                              : copies[c].presetIndex == row.presetIndex;
                if (matches) {
                    layout.RemoveCopy(static_cast<size_t>(row.photo), c);
                    break;
                }
            }
        }
    }
    MarkLayout();
    FillCopyList();
    UpdateControls();
}

void CBatchPrintDlg::TellPresetsNotSaved()
{
    if (store.unreadable) {
        ShowMessageBox(BatchText(u"papersizeUnreadable"), kMessageIconError, kMessageButtonsOk);
        return;
    }
    ShowMessageBox(FormatText(BatchText(u"prtPresetNotSaved"), {Utf8ToUtf16(store.lastError)}).c_str(),
                   kMessageIconError, kMessageButtonsOk);
}

void CBatchPrintDlg::SavePreset()
{
    double width = 0, height = 0;
    if (!TypedSize(&width, &height))
        return;
    // The sizes of a file that could not be read are not in the list: writing it would lose them.
    if (store.unreadable) {
        TellPresetsNotSaved();
        return;
    }
    for (const PaperSizePreset& preset : store.presets)
        if (SameSize(preset.width, preset.height, width, height))
            return;
    char16_t name[PaperSizePreset::kMaxNameLength + 1] = {};
    POINT at{-1, -1};
    if (widthEdit) {
        const RECT r = widthEdit->rect.Load();
        PointToWindow(&at, POINT{r.left, r.top});
    }
    if (!AskString(name, PaperSizePreset::kMaxNameLength, BatchText(u"dlgPreset"), BatchText(u"Give a name"), at))
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (PaperSizePreset* same = store.FindByName(name)) {
            // Copies made from the old size keep their own size as typed copies.
            const int32_t index = static_cast<int32_t>(same - store.presets.data());
            for (auto& photo : layout.photos)
                for (auto& copy : photo->copies)
                    if (copy.presetIndex == index)
                        copy.presetIndex = -1;
            same->width = width;
            same->height = height;
        } else {
            PaperSizePreset preset;
            preset.width = width;
            preset.height = height;
            preset.SetName(name);
            store.presets.push_back(preset);
        }
    }
    if (!store.Save())
        TellPresetsNotSaved();
    FillPresetList();
    FillCopyList();
    UpdateControls();
}

void CBatchPrintDlg::DeletePreset()
{
    const int row = SelectedPresetRow();
    const int index = PresetOfRow(row);
    if (row <= 0 || index < 0)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        store.presets.erase(store.presets.begin() + index);
        // Copies of the removed preset stay as typed copies of their size; later presets moved up.
        for (auto& photo : layout.photos)
            for (auto& copy : photo->copies) {
                if (copy.presetIndex == index)
                    copy.presetIndex = -1;
                else if (copy.presetIndex > index)
                    --copy.presetIndex;
            }
    }
    if (!store.Save())
        TellPresetsNotSaved();
    FillPresetList();
    FillCopyList();
    UpdateControls();
}

void CBatchPrintDlg::AutoArrange()
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        layout.AutoArrange();
        firstVisible = 0;
    }
    MarkLayout();
    UpdateControls();
}

void CBatchPrintDlg::ShowPage(int first)
{
    firstVisible = first;
    MarkLayout();
    UpdateControls();
}

void CBatchPrintDlg::MarkLayout()
{
    layoutDirty = 1;
}

int64_t CBatchPrintDlg::OnSpriteMessage(SpriteMessage* message)
{
    const bool busy = state.load() != kBatchIdle;
    switch (message->message) {
    case SM_BUTTON_CLICK:
        if (busy && message->wparam != 2)
            break;
        switch (message->wparam) {
        case kBatchArrangeButton:
            AutoArrange();
            return 0;
        case kBatchCropButton:
            ShowCropMenu();
            return 0;
        case kBatchPreviousPage:
            if (firstVisible.load() > 0)
                ShowPage(firstVisible.load() - 1);
            return 0;
        case kBatchNextPage:
            if (firstVisible.load() + pagesVisible < layout.pageCount)
                ShowPage(firstVisible.load() + 1);
            return 0;
        default:
            break;
        }
        break;
    case SM_TREE_SELECTION:
        if (!busy)
            UpdateControls();
        return 0;
    case SM_TEXT_CHANGED:
        UpdateControls();
        return 0;
    case SM_MENU_CHOICE:
        // Only the four modes the preparation knows reach it (and the caption table).
        if (message->wparam >= kCropMenuFirst && message->wparam <= kCropMenuFirst + kPrintContentAware) {
            CropMode = static_cast<int32_t>(message->wparam - kCropMenuFirst);
            UpdateControls();
        }
        return 0;
    case SM_PANEL_CLICK:
        if (busy)
            return 0;
        switch (message->wparam) {
        case kBatchAddPhoto:
            AddPhotosFromFiles();
            break;
        case kBatchRemoveCopy:
            RemoveSelected();
            break;
        case kBatchAddCopy:
            AddCopies(false);
            break;
        case kBatchAddCopyAll:
            AddCopies(true);
            break;
        case kBatchSavePreset:
            SavePreset();
            break;
        case kBatchDeletePreset:
            DeletePreset();
            break;
        case kBatchFullPageCopy:
            AddFullPageCopy();
            break;
        default:
            break;
        }
        return 0;
    case SM_TREE_DOUBLE_CLICK:
        if (busy)
            return 0;
        if (message->sender == presetList)
            AddCopies(SelectedCopyRow() < 0);
        else if (message->sender == copyList)
            RemoveSelected();
        return 0;
    case SM_ALGORITHM:
        if (message->wparam < 1000)
            MarkLayout();
        break;
    default:
        break;
    }
    return CAlgorithmDialog::OnSpriteMessage(message);
}

void CBatchPrintDlg::OnOK()
{
    if (state.load() != kBatchIdle || Closing() || layout.pageCount < 1)
        return;
    for (const PrintJob& job : prepare.jobs) {
        std::error_code ec;
        std::filesystem::remove(job.outputPath, ec);
    }
    prepare.jobs.clear();
    for (size_t i = 0; i < rows.size(); ++i) {
        const CopyListRow& row = rows[i];
        if (row.photoRow)
            continue;
        PrintJob job;
        job.sourcePath = layout.photos[static_cast<size_t>(row.photo)]->path;
        job.outputPath = MakeTempFileName(FormatText(u"prt%03d", {static_cast<int>(i)}));
        job.width = static_cast<int32_t>(row.width * kPrintPixelsPerInch);
        job.height = static_cast<int32_t>(row.height * kPrintPixelsPerInch);
        job.cropMode = CropMode;
        job.sourceNumber = row.photo;
        if (job.outputPath.empty()) {
            ShowMessageBox(BatchText(u"unexpect"), kMessageIconError, kMessageButtonsOk);
            return;
        }
        prepare.jobs.push_back(job);
    }
    AlgorithmThread.WaitUntilIdle(60000);
    if (!StartRun(&prepare, nullptr, nullptr, nullptr, 0)) {
        ShowMessageBox(BatchText(u"unexpect"), kMessageIconError, kMessageButtonsOk);
        return;
    }
    state = kBatchPreparing;
    MarkLayout();
    UpdateControls();
}

void CBatchPrintDlg::OnCancel()
{
    CAlgorithmDialog::OnCancel();
}

void CBatchPrintDlg::OnComputeDone(int, int64_t result)
{
    if (Closing())
        return;
    if (result == 0) {
        std::u16string name;
        if (prepare.failedJob >= 0 && static_cast<size_t>(prepare.failedJob) < prepare.jobs.size()) {
            const int photo = prepare.jobs[static_cast<size_t>(prepare.failedJob)].sourceNumber;
            if (photo >= 0 && static_cast<size_t>(photo) < layout.photos.size())
                name = layout.photos[static_cast<size_t>(photo)]->displayName;
        }
        ShowMessageBox(FormatText(BatchText(u"errwhenprintprepare"), {name}).c_str(), kMessageIconError,
                       kMessageButtonsOk);
        state = kBatchIdle;
        CAlgorithmDialog::OnCancel();
        return;
    }
    state = kBatchPrinting;
    CSprite* self = this;
    AlgorithmNotifySprite.compare_exchange_strong(self, nullptr);
    PrintPages();
    AlgorithmThread.WaitUntilIdle(60000);
    SetClosing(true);
    if (UpdateData(true))
        endCode = 1;
}

bool CBatchPrintDlg::PrintPages()
{
    pagesPrinted = 0;
    copiesPrinted = 0;
    if (!printer.StartJob() || !printer.HasPrinter()) {
        printer.EndDoc();
        ShowMessageBox(BatchText(u"unexpect"), kMessageIconError, kMessageButtonsOk);
        return false;
    }
    bool ok = true;
    for (int page = 0; page < layout.pageCount && ok; ++page) {
        printingPage = page;
        const int first = std::max(0, std::min(page - 1, layout.pageCount - pagesVisible));
        firstVisible = first;
        MarkLayout();
        if (!printer.StartPage()) {
            ok = false;
            break;
        }
        for (const CopyRef& ref : layout.gathered) {
            const auto& copy = layout.At(ref);
            if (copy.page != page)
                continue;
            if (!PrintCopy(copy, *layout.photos[static_cast<size_t>(ref.photo)])) {
                ok = false;
                break;
            }
            ++copiesPrinted;
        }
        printer.EndPage();
        ++pagesPrinted;
    }
    ok = printer.EndDoc() && ok;
    printingPage = -1;
    MarkLayout();
    if (!ok)
        ShowMessageBox(BatchText(u"unexpect"), kMessageIconError, kMessageButtonsOk);
    return ok;
}

bool CBatchPrintDlg::PrintCopy(const ::PrintCopy& copy, const BatchPrintPhoto& photo)
{
    const std::filesystem::path* file =
        prepare.FindPrepared(photo.path, static_cast<int>(copy.width * kPrintPixelsPerInch),
                             static_cast<int>(copy.height * kPrintPixelsPerInch));
    if (!file)
        return false;
    ScopedPixelBuffer image;
    if (!LoadRawBgr(image, *file) || !image->data)
        return false;
    const int cw = copy.cell.right - copy.cell.left;
    const int ch = copy.cell.bottom - copy.cell.top;
    const bool imageLandscape = image->height < image->width;
    const bool imagePortrait = image->width < image->height;
    ScopedPixelBuffer turned;
    const PixelBuffer* picture = image;
    if ((imageLandscape && cw < ch) || (imagePortrait && ch < cw)) {
        if (!TurnQuarterAnticlockwise(image, turned))
            return false;
        picture = turned;
    }
    int32_t w = InchesToUnits(copy.width);
    int32_t h = InchesToUnits(copy.height);
    OrientToCell(&w, &h, copy.cell);
    const DeviceRect device =
        CopyDeviceRect(copy.cell, w, h, printer.info.printQuality, printer.info.yResolution, layout.pageWidthInches,
                       layout.pageHeightInches, layout.pageWidth, layout.pageHeight);
    return printer.DrawImage(picture, device);
}

bool CBatchPrintDlg::Draw(DWORD now)
{
    const bool wasDirty = dirty.load() != 0;
    const bool drawn = CAlgorithmDialog::Draw(now);
    if (!backBuffer.data)
        return drawn;
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (StepScroll(&scrollPosition, firstVisible.load()))
        layoutDirty = 1;
    if (layoutDirty.load() || (wasDirty && drawn)) {
        layoutDirty = 0;
        DrawPreview();
        RECT all{0, 0, 0, 0};
        InvalidateRect(&all, 1);
        return true;
    }
    return drawn;
}

void CBatchPrintDlg::DrawPreview()
{
    RECT preview = previewRect;
    if (preview.right <= preview.left || preview.bottom <= preview.top)
        return;
    FillRectBlend(&backBuffer, &preview, 0x000000, 255);
    if (layout.pageCount == 0 || layout.pageWidth <= 0)
        return;
    const bool preparing = state.load() == kBatchPreparing;
    const uint8_t alpha = preparing ? kPreparingAlpha : 255;
    const int d = static_cast<int>(layout.pageWidth * previewScale);
    const int pageHeightPixels = static_cast<int>(layout.pageHeight * previewScale);
    const double p = scrollPosition;
    const int first = firstVisible.load();
    int page = static_cast<int>(p);
    int x = preview.left - static_cast<int>((p - page) * (d + kPageGap));
    const bool atRest = p == first;
    for (; page < first + pagesVisible + 2 && page < layout.pageCount && x < preview.right;
         ++page, x += d + kPageGap) {
        if (atRest && x + d > preview.right)
            break;
        RECT sheet{std::max<int>(x, preview.left), preview.top, std::min<int>(x + d, preview.right),
                   preview.top + pageHeightPixels};
        const bool printingThis = printingPage.load() == page;
        FillRectBlend(&backBuffer, &sheet, printingThis ? 0xFFFFFF : 0xE6E6E6, alpha);
        for (const CopyRef& ref : layout.gathered) {
            const auto& copy = layout.At(ref);
            if (copy.page == page)
                DrawCopy(copy, *layout.photos[static_cast<size_t>(ref.photo)], x, alpha);
        }
        if (printingThis) {
            RECT strip{sheet.left, sheet.bottom - 5, sheet.right, sheet.bottom};
            FillRectBlend(&backBuffer, &strip, 0xFF0000, 255);
        }
    }
    if (preparing) {
        ScopedPixelBuffer text;
        const std::u16string line = FormatText(BatchText(u"PreparingCopies"), {ProgressPercent()});
        if (Resources.painter.RenderText(line, text, u"Tahoma", 20)) {
            const int tx = (preview.left + preview.right - text->width) / 2;
            const int ty = (preview.top + preview.bottom - text->height) / 2;
            BlendColorByMask(&backBuffer, text, tx, ty, &preview, 230, 230, 230);
        }
    }
}

void CBatchPrintDlg::DrawCopy(const ::PrintCopy& copy, const BatchPrintPhoto& photo, int pageX, int alpha)
{
    if (!photo.thumbnail->data)
        return;
    int32_t w = InchesToUnits(copy.width);
    int32_t h = InchesToUnits(copy.height);
    OrientToCell(&w, &h, copy.cell);
    const int mx = (copy.cell.right - copy.cell.left - w) / 2;
    const int my = (copy.cell.bottom - copy.cell.top - h) / 2;
    const int left = pageX + static_cast<int>((copy.cell.left + mx) * previewScale);
    const int top = previewRect.top + static_cast<int>((copy.cell.top + my) * previewScale);
    const int right = pageX + static_cast<int>((copy.cell.right - mx) * previewScale);
    const int bottom = previewRect.top + static_cast<int>((copy.cell.bottom - my) * previewScale);
    const int pw = right - left;
    const int ph = bottom - top;
    if (pw < 1 || ph < 1)
        return;
    const PixelBuffer* thumb = photo.thumbnail;
    const bool thumbLandscape = thumb->width > thumb->height;
    const bool rectLandscape = pw > ph;
    const bool turn = thumb->width != thumb->height && pw != ph && thumbLandscape != rectLandscape;
    ScopedPixelBuffer scaled;
    ScopedPixelBuffer turned;
    RectI32 whole{0, 0, 0, 0};
    if (!ScaleBgra8Buffer(thumb, scaled, turn ? ph : pw, turn ? pw : ph, 2, &whole))
        return;
    const PixelBuffer* shown = scaled;
    if (turn) {
        if (!TurnQuarterAnticlockwise(scaled, turned))
            return;
        shown = turned;
    }
    RECT clip = previewRect;
    BlendImage(&backBuffer, shown, left, top, true, &clip, alpha >= 255 ? 256 : alpha);
}

void CBatchPrintDlg::ReleaseBuffers(bool release)
{
    if (release) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        layout.ClearArrangement();
        layout.photos.clear();
        rows.clear();
    }
    CAlgorithmDialog::ReleaseBuffers(release);
}

bool RunBatchPrintDialog(const std::vector<std::filesystem::path>& photos)
{
    CBatchPrintDlg dialog;
    for (const auto& path : photos)
        dialog.AddPhoto(path);
    RECT r{0, 0, 0, 0};
    if (!dialog.Create(kBatchPrintTemplateId, &r))
        return false;
    return dialog.DoModal() != 0;
}
