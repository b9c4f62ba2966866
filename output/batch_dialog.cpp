#include "output/batch_dialog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/contracts/services.h"
#include "core/algorithm_thread.h"
#include "core/document.h"
#include "core/engine_host.h"
#include "core/program_folders.h"
#include "core/resample8.h"
#include "core/text16.h"
#include "dialogs/dialog_helpers.h"
#include "formats/image_codec.h"
#include "output/save_dialog.h"
#include "output/save_writers.h"
#include "output/scheme_maker.h"
#include "platform/file_dialog.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/flat_simple_list.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/progress.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/text_format.h"

namespace fs = std::filesystem;

namespace {

constexpr const char16_t* kBatchFormatKeys[3] = {u"fmtJpg", u"fmtBmp", u"fmtPng"};
constexpr const char16_t* kBatchPositionKeys[2] = {u"AsSubfix", u"AsPrefix"};
constexpr size_t kBatchStemUnits = 38;
constexpr size_t kBatchPresetNameUnits = 30;
constexpr int kBatchIconInProgress = 2;
constexpr int kBatchIconDone = 3;
constexpr int kBatchIconFailed = 5;
constexpr int kBatchPanelItemSide = 30;
constexpr int kBatchThumbnailGap = 10;
constexpr int kBatchWaitMs = 60000;
// The names one line of the end summary lists before it only counts the rest: the message box
// holds 1024 units.
constexpr size_t kBatchSummaryNameUnits = 400;

bool BatchSchemeHasSteps(SchemeData* scheme, const fs::path& file)
{
    return scheme->Load(file) && !scheme->steps.empty();
}

// The format and naming buttons open a menu of their choices under themselves.
void ShowChoiceMenu(CBatchDlg* dialog, int button, int firstId, const char16_t* const* keys, int count)
{
    if (!dialog->window || PopupIsOpen(dialog->window, &dialog->menu))
        return;
    dialog->menu.ReleaseBuffers(false);
    for (int i = 0; i < count; ++i)
        dialog->menu.AddItem(nullptr, firstId + i, DialogText(keys[i]), nullptr, nullptr, nullptr, nullptr);
    TrackPopupBelow(dialog, &dialog->menu, dialog->GetControl(button));
}

// "a.jpg, b.jpg" for the line's key, or "a.jpg, b.jpg and 7 more" once the names pass the budget.
std::u16string BatchSummaryLine(const char16_t* key, const std::vector<const std::u16string*>& names)
{
    std::u16string list;
    size_t listed = 0;
    for (; listed < names.size(); ++listed) {
        const std::u16string& name = *names[listed];
        if (listed > 0 && list.size() + name.size() + 2 > kBatchSummaryNameUnits)
            break;
        if (listed > 0)
            list += u", ";
        list += name;
    }
    if (listed < names.size())
        list = FormatText(DialogText(u"batEndMore"), {list, static_cast<int>(names.size() - listed)});
    return FormatText(DialogText(key), {list});
}

}  // namespace

std::u16string BatchEndSummary(const std::vector<BatchEntry>& entries)
{
    std::vector<const std::u16string*> failed, partly;
    for (const BatchEntry& entry : entries) {
        if (entry.status == kBatchFailed)
            failed.push_back(&entry.name);
        else if (entry.status == kBatchDone && !entry.notice.empty())
            partly.push_back(&entry.name);
    }
    if (failed.empty() && partly.empty())
        return {};
    std::u16string text = DialogText(u"batEndNotWhole");
    if (!failed.empty())
        text += u"\n" + BatchSummaryLine(u"batEndFailed", failed);
    if (!partly.empty())
        text += u"\n" + BatchSummaryLine(u"batEndPartly", partly);
    return text;
}

std::u16string CutBatchText(const std::u16string& text, size_t units)
{
    if (text.size() <= units || units < 2)
        return text.substr(0, units);
    return text.substr(0, units - 2) + u"..";
}

std::u16string BatchDisplayName(const fs::path& path)
{
    std::u16string stem = PathToUtf16(path.stem());
    if (stem.size() > kBatchStemUnits)
        stem = stem.substr(0, kBatchStemUnits - 1) + u"..";
    return CutBatchText(stem + PathToUtf16(path.extension()), kBatchEntryNameUnits);
}

CBatchDlg::CBatchDlg()
{
    recordHistory = 0;
    entries.reserve(32);
    jpegBlock = DefaultBatchJpegBlock();
}

CBatchDlg::~CBatchDlg()
{
    // The lanes hand outcomes and thumbnails to members: they stop before those go.
    StopLanes();
    ClosePopupIfOpen(window, &menu);
    DestroyImageList(&icons);
}

void CBatchDlg::AddEntry(BatchEntry entry)
{
    entry.status = kBatchPending;
    entry.name = CutBatchText(entry.name, kBatchEntryNameUnits);
    std::lock_guard<std::recursive_mutex> guard(lock);
    entries.push_back(std::move(entry));
}

bool CBatchDlg::OnInitDialog()
{
    AttachDocument();
    saveIntoSourceFolder = outputFolder.empty() ? 1 : 0;
    if (!BindValue(kBatchFolderEdit, &outputFolder, kBindString, static_cast<int>(kBatchFolderUnits)) ||
        !BindValue(kBatchAdditionEdit, &addition, kBindString, static_cast<int>(kBatchAdditionUnits)) ||
        !BindValue(kBatchSaveOverBox, &saveOverSource, kBindUnsigned) ||
        !BindValue(kBatchSourceNameBox, &useSourceName, kBindUnsigned) ||
        !BindValue(kBatchSourceFolderBox, &saveIntoSourceFolder, kBindUnsigned) ||
        !BindValue(kBatchNumberBox, &number, kBindUnsigned))
        return false;
    RECT menuRect{0, 0, 0, 0};
    if (!menu.Create(nullptr, window, 200, &menuRect, 201))
        return false;
    for (int id : {kBatchFormatButton, kBatchPresetButton, kBatchPositionButton, kBatchSchemeButton})
        if (auto* button = dynamic_cast<CSButton*>(GetControl(id)))
            button->arrow = 1;
    if (!presets.Load())
        TellJpegPresetsUnreadable();
    JpegPreset fallback;
    fallback.SetName(CutBatchText(DialogText(u"Defaultjpgpreset"), kBatchPresetNameUnits));
    fallback.block = DefaultBatchJpegBlock();
    presets.Add(fallback);
    chosenPreset = static_cast<int32_t>(presets.presets.size()) - 1;
    jpegBlock = presets.presets.back().block;
    if (!LoadImageStrip(&icons, Resources.painter.BasicPath(u"add.png"), 12) ||
        !AppendImageFile(&icons, Resources.painter.BasicPath(u"sub.png")) ||
        !LoadImageStrip(&icons, Resources.painter.BasicPath(u"menuicon.png"), 16) ||
        !LoadImageStrip(&icons, Resources.painter.BasicPath(u"close.png"), 19) || icons.images.size() <= kBatchIconFailed)
        return false;
    CSprite* place = GetControl(kBatchFilePanelPlace);
    fileList = dynamic_cast<CFlatSimpleList*>(GetControl(kBatchFileList));
    CSprite* box = GetControl(kBatchProgressBox);
    if (!place || !fileList || !box)
        return false;
    const RECT panelRect = place->rect.Load();
    if (!filePanel.Create(this, window, kBatchFilePanel, &panelRect, 2))
        return false;
    AddChild(&filePanel);
    const RECT addRect{0, 0, kBatchPanelItemSide, kBatchPanelItemSide};
    const RECT removeRect{kBatchPanelItemSide, 0, 2 * kBatchPanelItemSide, kBatchPanelItemSide};
    if (!filePanel.AddItem(kBatchAddItem, &addRect, 1, u"", DialogText(u"Addfile"), icons.images[0]) ||
        !filePanel.AddItem(kBatchRemoveItem, &removeRect, 1, u"", DialogText(u"DelFile"), icons.images[1]))
        return false;
    progressBox = box->rect.Load();
    SetProgressRect(RECT{0, 0, 0, 0});
    UpdateControls();
    FillFileList();
    return UpdateData(false);
}

void CBatchDlg::SetCaption(int id, const std::u16string& text)
{
    if (auto* button = dynamic_cast<CSButton*>(GetControl(id))) {
        button->SetText(text.c_str());
        button->dirty = 1;
    }
}

void CBatchDlg::SetUsable(int id, bool usable)
{
    if (auto* control = dynamic_cast<CMessageSprite*>(GetControl(id))) {
        control->enabled = usable ? 1 : 0;
        control->opacity = usable ? 255 : 100;
        control->dirty = 1;
    }
}

void CBatchDlg::UpdateControls()
{
    SetCaption(kBatchFormatButton, DialogText(kBatchFormatKeys[std::clamp(outputFormat, 0, 2)]));
    SetCaption(kBatchPositionButton, DialogText(kBatchPositionKeys[std::clamp(additionPosition, 0, 1)]));
    if (chosenPreset >= 0 && static_cast<size_t>(chosenPreset) < presets.presets.size())
        SetCaption(kBatchPresetButton, presets.presets[static_cast<size_t>(chosenPreset)].Name());
    SetCaption(kBatchSchemeButton, scheme ? scheme->name : std::u16string(DialogText(u"Noscheme")));
    const bool idle = !running;
    for (int id : {kBatchSchemeButton, kBatchSchemeTipButton, kBatchSaveOverBox, kBatchFormatButton,
                   kBatchPresetTipButton, kBatchSourceFolderBox, kBatchSourceNameBox, kBatchNumberBox,
                   kBatchAdditionEdit, kBatchPositionButton, kBatchFileList, 1})
        SetUsable(id, idle);
    SetUsable(kBatchPresetButton, idle && outputFormat == kBatchJpeg);
    SetUsable(kBatchFolderEdit, idle && !saveIntoSourceFolder);
    SetUsable(kBatchBrowseButton, idle && !saveIntoSourceFolder);
    SetUsable(kBatchSaveOnlyButton, idle && scheme != nullptr);
    filePanel.EnableItem(kBatchAddItem, idle);
    filePanel.EnableItem(kBatchRemoveItem, idle && SelectedEntry() >= 0);
    filePanel.dirty = 1;
}

int CBatchDlg::SelectedEntry()
{
    const int row = fileList ? fileList->selected.load() : -1;
    return row >= 0 && static_cast<size_t>(row) < entries.size() ? row : -1;
}

void CBatchDlg::FillFileList()
{
    if (!fileList)
        return;
    const int selected = SelectedEntry();
    fileList->DeleteAllItems();
    for (const BatchEntry& entry : entries) {
        const PixelBuffer* icon = nullptr;
        if (entry.status == kBatchInProgress)
            icon = icons.images[kBatchIconInProgress];
        else if (entry.status == kBatchDone)
            icon = icons.images[kBatchIconDone];
        else if (entry.status == kBatchFailed)
            icon = icons.images[kBatchIconFailed];
        fileList->AddItem(entry.notice.empty() ? entry.name : entry.name + u": " + entry.notice, icon);
    }
    fileList->Refresh();
    if (selected >= 0 && static_cast<size_t>(selected) < entries.size())
        fileList->SelectRow(selected, false, false);
}

void CBatchDlg::AddFiles()
{
    if (running)
        return;
    const std::u16string filter = BuildOpenFileFilter(DialogText(u"AllSupportFile"), SupportedImageExtensions());
    std::vector<fs::path> chosen;
    const OpenFileAnswer answer = AskOpenFileNames(filter, &chosen);
    if (answer == OpenFileAnswer::kUnavailable)
        ShowMessageBox(DialogText(u"batNoFileDialog"), kMessageIconError, kMessageButtonsOk);
    if (answer != OpenFileAnswer::kChosen)
        return;
    bool tooLong = false;
    for (const fs::path& path : chosen) {
        if (path.empty())
            continue;
        // A path the entry's field could not hold is refused, not cut into another name.
        if (PathToUtf16(path).size() > kBatchPathUnits) {
            tooLong = true;
            continue;
        }
        if (std::any_of(entries.begin(), entries.end(), [&](const BatchEntry& entry) { return entry.path == path; }))
            continue;
        BatchEntry entry;
        entry.name = BatchDisplayName(path);
        entry.path = path;
        AddEntry(std::move(entry));
    }
    FillFileList();
    UpdateControls();
    if (tooLong)
        ShowMessageBox(DialogText(u"batPathTooLong"), kMessageIconError, kMessageButtonsOk);
}

void CBatchDlg::RemoveFile()
{
    const int row = SelectedEntry();
    if (running || row < 0)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        entries.erase(entries.begin() + row);
    }
    FillFileList();
    UpdateControls();
}

void CBatchDlg::ChooseOutputFolder()
{
    UpdateData(true);
    fs::path chosen;
    if (AskFolderName(PathFromUtf16(outputFolder), &chosen) != OpenFileAnswer::kChosen || chosen.empty())
        return;
    if (PathToUtf16(chosen).size() > kBatchFolderUnits) {
        ShowFieldError(kBatchFolderEdit, DialogText(u"batPathTooLong"));
        return;
    }
    outputFolder = PathToUtf16(chosen);
    UpdateData(false);
}

void CBatchDlg::ChooseScheme()
{
    const std::u16string filter = BuildOpenFileFilter(DialogText(u"schemeFilter"), {u"ovscm"});
    // Where the scheme maker saves, with the schemes the program comes with one click away; the
    // program's own folder when the user's cannot be made.
    fs::path start = UserSchemesFolder();
    std::string error;
    if (!EnsureOwnFolder(start, &error))
        start = ProgramSchemesFolder();
    fs::path chosen;
    const OpenFileAnswer answer = AskOpenFileName(filter, &chosen, start, {ProgramSchemesFolder()});
    if (answer == OpenFileAnswer::kChosen) {
        scheme.reset();
        auto loaded = std::make_unique<SchemeData>();
        if (BatchSchemeHasSteps(loaded.get(), chosen))
            scheme = std::move(loaded);
        else
            ShowMessageBox(DialogText(u"FailedToLoadScheme"), kMessageIconError, kMessageButtonsOk);
    }
    UpdateControls();
}

void CBatchDlg::ShowFormatMenu()
{
    ShowChoiceMenu(this, kBatchFormatButton, kBatchFormatMenuFirst, kBatchFormatKeys, 3);
}

void CBatchDlg::ShowNamingMenu()
{
    ShowChoiceMenu(this, kBatchPositionButton, kBatchPositionMenuFirst, kBatchPositionKeys, 2);
}

void CBatchDlg::ShowPresetMenu()
{
    if (!window || presets.presets.empty())
        return;
    if (PopupIsOpen(window, &menu))
        return;
    menu.ReleaseBuffers(false);
    for (size_t i = 0; i < presets.presets.size(); ++i)
        menu.AddItem(nullptr, kBatchPresetMenuFirst + static_cast<int>(i), presets.presets[i].Name().c_str(), nullptr,
                     nullptr, nullptr, nullptr);
    TrackPopupBelow(this, &menu, GetControl(kBatchPresetButton));
}

void CBatchDlg::ChoosePreset(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= presets.presets.size())
        return;
    chosenPreset = index;
    jpegBlock = presets.presets[static_cast<size_t>(index)].block;
}

int64_t CBatchDlg::OnSpriteMessage(SpriteMessage* message)
{
    const int64_t w = message->wparam;
    switch (message->message) {
    case SM_BUTTON_CLICK:
        if (running && w != 2)
            break;
        switch (w) {
        case kBatchPresetButton: ShowPresetMenu(); break;
        case kBatchBrowseButton: ChooseOutputFolder(); break;
        case kBatchFormatButton: ShowFormatMenu(); break;
        case kBatchPresetTipButton:
            ShowMessageBox(DialogText(u"jpgpresettip"), kMessageIconInfo, kMessageButtonsOk);
            break;
        case kBatchPositionButton: ShowNamingMenu(); break;
        case kBatchSchemeButton: ChooseScheme(); break;
        case kBatchSchemeTipButton:
            ShowMessageBox(DialogText(u"schemetip"), kMessageIconInfo, kMessageButtonsOk);
            break;
        case kBatchSaveOnlyButton:
            scheme.reset();
            break;
        default:
            break;
        }
        UpdateControls();
        break;
    case SM_TREE_SELECTION:
        UpdateControls();
        break;
    case SM_MENU_CHOICE:
        if (!running) {
            if (w >= kBatchFormatMenuFirst && w <= kBatchFormatMenuFirst + 2)
                outputFormat = static_cast<int32_t>(w - kBatchFormatMenuFirst);
            else if (w >= kBatchPositionMenuFirst && w <= kBatchPositionMenuFirst + 1)
                additionPosition = static_cast<int32_t>(w - kBatchPositionMenuFirst);
            else if (w >= kBatchPresetMenuFirst)
                ChoosePreset(static_cast<int>(w - kBatchPresetMenuFirst));
            UpdateControls();
        }
        return 0;
    case SM_PANEL_CLICK:
        if (w == kBatchAddItem)
            AddFiles();
        else if (w == kBatchRemoveItem)
            RemoveFile();
        return 0;
    case SM_CHECK_CHANGED:
        if (w == kBatchSourceFolderBox && !running) {
            UpdateData(true);
            UpdateControls();
        }
        break;
    case kBatchPhotoMessage:
        MarkProgressChanged();
        dirty = 1;
        if (w >= 0 && running)
            Pump();
        return 0;
    default:
        break;
    }
    return CAlgorithmDialog::OnSpriteMessage(message);
}

BatchOutputRule CBatchDlg::OutputRule() const
{
    BatchOutputRule rule;
    rule.naming.addition = addition;
    rule.naming.additionPosition = additionPosition;
    rule.naming.useSourceName = useSourceName != 0;
    rule.naming.number = number != 0;
    rule.format = outputFormat;
    rule.saveOverSource = saveOverSource != 0;
    rule.intoSourceFolder = saveIntoSourceFolder != 0;
    rule.outputFolder = PathFromUtf16(outputFolder);
    return rule;
}

// A path typed wrong would otherwise become a folder of its own, holding the results, without a
// word. Asked only where making it can work (a folder is the nearest part of the path that is
// there): anything else gets its reason when the folder cannot be made. No goes back to the field
// with its text selected, so that what the user types next corrects it.
bool CBatchDlg::AskToMakeOutputFolder()
{
    if (saveIntoSourceFolder)
        return true;
    fs::path there = PathFromUtf16(outputFolder);
    for (;;) {
        std::error_code error;
        const fs::file_status status = fs::status(there, error);
        if (status.type() != fs::file_type::not_found) {
            if (error || there == PathFromUtf16(outputFolder) || !fs::is_directory(status))
                return true;
            break;
        }
        if (!there.has_relative_path())
            return true;
        there = there.parent_path();
    }
    const std::u16string question = FormatText(DialogText(u"batMakeFolder"), {outputFolder});
    if (ShowMessageBox(question.c_str(), kMessageIconQuestion, kMessageButtonsYesNo) == kMessageYesId)
        return true;
    FocusField(kBatchFolderEdit);
    return false;
}

void CBatchDlg::OnOK()
{
    if (running || Closing() || !UpdateData(true))
        return;
    // An empty or relative folder would put the files wherever the program happens to run.
    if (!saveIntoSourceFolder && (outputFolder.empty() || !PathFromUtf16(outputFolder).is_absolute())) {
        ShowFieldError(kBatchFolderEdit, DialogText(u"batNeedFolder"));
        return;
    }
    // A folder typed here is made below when it is not there: its names are file names too.
    if (!saveIntoSourceFolder && HasControlCode(outputFolder)) {
        ShowMessageBox(DialogText(u"batFolderControlCode"), kMessageIconError, kMessageButtonsOk);
        return;
    }
    // The addition goes into every result's name: said once, here, rather than once for every
    // photo. Saving over the sources names nothing (but a camera RAW file, refused on its own).
    if (!saveOverSource && (addition.find(u'/') != std::u16string::npos || HasControlCode(addition))) {
        ShowFieldError(kBatchAdditionEdit,
                       DialogText(HasControlCode(addition) ? u"batAdditionControlCode" : u"batAdditionSeparator"));
        return;
    }
    if (!AskToMakeOutputFolder())
        return;
    // A folder that is not there yet is made now, with its parents; one that cannot be made is
    // said once, here, rather than once for every photo.
    if (!saveIntoSourceFolder) {
        std::error_code error;
        const fs::path folder = PathFromUtf16(outputFolder);
        if (!fs::create_directories(folder, error) && !fs::is_directory(folder)) {
            const std::string why = error ? error.message() : std::strerror(ENOTDIR);
            ShowFieldError(kBatchFolderEdit,
                           FormatText(DialogText(u"batFolderNotMade"), {outputFolder, Utf8ToUtf16(why)}).c_str());
            return;
        }
    }
    overwriteConfirmed = 0;
    replaceConfirmed = 0;
    depthConfirmed = 0;
    proposalConfirmed.clear();
    // Everything the run can know it would ask is asked now, while every file is as it was.
    if (!AskBeforeFirstWrite())
        return;
    running = 1;
    cancelRequested = 0;
    filePercent = 0;
    currentIndex = 0;
    if (!scheme)
        for (BatchEntry& entry : entries)
            entry.skipScheme = 1;
    UpdateControls();
    RunFrom(0);
}

void CBatchDlg::OnCancel()
{
    if (running) {
        cancelRequested = 1;
        // The photo the run has reached finishes, as it would alone; the others stop before
        // their write.
        if (lanes_) {
            auto first = std::find_if(order_.begin(), order_.end(), [&](int e) { return !refusals_.count(e); });
            lanes_->CancelAllBut(first == order_.end() ? -1 : *first);
        }
        Pump();
        return;
    }
    CAlgorithmDialog::OnCancel();
}

void CBatchDlg::SetStatus(int e, int32_t status)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        entries[static_cast<size_t>(e)].status = status;
    }
    FillFileList();
    dirty = 1;
}

void CBatchDlg::Tell(const char16_t* key, const BatchEntry& entry)
{
    ShowMessageBox(FormatText(DialogText(key), {entry.name}).c_str(), kMessageIconError, kMessageButtonsOk);
}

void CBatchDlg::TellUnfinishedEntries()
{
    const std::u16string summary = BatchEndSummary(entries);
    if (!summary.empty())
        ShowMessageBox(summary.c_str(), kMessageIconWarning, kMessageButtonsOk);
}

void CBatchDlg::FailEntry(int e, const char16_t* key)
{
    SetStatus(e, kBatchFailed);
    if (key)
        Tell(key, entries[static_cast<size_t>(e)]);
}

void CBatchDlg::FailEntryWith(int e, const std::u16string& text)
{
    SetStatus(e, kBatchFailed);
    if (!text.empty())
        ShowMessageBox(text.c_str(), kMessageIconError, kMessageButtonsOk);
}

std::u16string CBatchDlg::SameNameRefusal(int e, const fs::path& target) const
{
    const std::u16string name = entries[static_cast<size_t>(e)].name;
    const std::u16string fileName = PathToUtf16(target.filename());
    // The other photo by its path: photos of one name from two folders look alike in the list.
    const auto photo = [this](size_t k) {
        return entries[k].path.empty() ? entries[k].name : PathToUtf16(entries[k].path);
    };
    for (const auto& [path, writer] : written_)
        if (SameBatchFile(path, target))
            return FormatText(DialogText(u"batSameNameWritten"), {name, fileName, photo(static_cast<size_t>(writer))});
    for (size_t other = 0; other < entries.size(); ++other)
        if (static_cast<int>(other) != e && SameBatchFile(entries[other].path, target))
            return FormatText(DialogText(u"batSameNameSource"), {name, fileName, photo(other)});
    return {};
}

void CBatchDlg::FailSave(int e, const std::string& reason)
{
    SetStatus(e, kBatchFailed);
    const BatchEntry& entry = entries[static_cast<size_t>(e)];
    if (reason.empty()) {
        Tell(u"ErrBatSave", entry);
        return;
    }
    ShowMessageBox(FormatText(DialogText(u"ErrBatSaveWhy"), {entry.name, Utf8ToUtf16(reason)}).c_str(),
                   kMessageIconError, kMessageButtonsOk);
}

void CBatchDlg::StartLanes()
{
    std::unique_ptr<BatchPhotoLanes> lanes;
    try {
        lanes = MakeBatchLanes(
            [this](BatchPhotoOutcome outcome) {
                const int e = outcome.entry;
                {
                    std::lock_guard<std::mutex> guard(outcomesMutex_);
                    outcomes_[e] = std::move(outcome);
                }
                PostSpriteMessage(this, kBatchPhotoMessage, e, 0, this);
            },
            [this](int e, std::unique_ptr<ScopedPixelBuffer> thumbnail) {
                std::lock_guard<std::recursive_mutex> guard(lock);
                entries[static_cast<size_t>(e)].thumbnail = std::move(thumbnail);
            },
            [this] { PostSpriteMessage(this, kBatchPhotoMessage, -1, 0, this); });
    } catch (const std::system_error&) {
        return;  // no thread could be started: the run says so and ends
    }
    std::lock_guard<std::recursive_mutex> guard(lock);
    lanes_ = std::move(lanes);
}

void CBatchDlg::StopLanes()
{
    std::unique_ptr<BatchPhotoLanes> lanes;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        lanes = std::move(lanes_);
    }
    // Joined outside the lock: a lane may be handing over a thumbnail under it.
    lanes.reset();
    order_.clear();
    refusals_.clear();
    std::lock_guard<std::mutex> guard(outcomesMutex_);
    outcomes_.clear();
}

void CBatchDlg::RunFrom(int i)
{
    MarkProgressChanged();
    filePercent = 100;
    currentIndex = i;
    overall = i * 100;
    settledBefore_ = i;
    next_ = i;
    targets_.resize(entries.size());
    if (!lanes_)
        StartLanes();
    if (!lanes_) {
        running = 0;
        if (i < static_cast<int>(entries.size()))
            Tell(u"Errinbat", entries[static_cast<size_t>(i)]);
        UpdateControls();
        return;
    }
    Pump();
}

void CBatchDlg::Pump()
{
    if (pumping_) {
        pumpAgain_ = true;
        return;
    }
    pumping_ = true;
    do {
        pumpAgain_ = false;
        SettleInOrder();
        if (!running)
            break;
        if (cancelRequested) {
            if (order_.empty()) {
                running = 0;
                StopLanes();
                TellUnfinishedEntries();
                CAlgorithmDialog::OnCancel();
                break;
            }
            continue;
        }
        PlanMore();
    } while (pumpAgain_);
    pumping_ = false;
}

void CBatchDlg::SettleInOrder()
{
    while (!order_.empty()) {
        const int e = order_.front();
        const auto refused = refusals_.find(e);
        if (refused != refusals_.end()) {
            const std::u16string text = std::move(refused->second);
            refusals_.erase(refused);
            order_.pop_front();
            FailEntryWith(e, text);
            continue;
        }
        BatchPhotoOutcome outcome;
        {
            std::lock_guard<std::mutex> guard(outcomesMutex_);
            const auto found = outcomes_.find(e);
            if (found == outcomes_.end())
                return;
            outcome = std::move(found->second);
            outcomes_.erase(found);
        }
        order_.pop_front();
        // Written as far as it could be read, as the editor shows such a file; its row says so.
        if (outcome.damaged) {
            std::lock_guard<std::recursive_mutex> guard(lock);
            entries[static_cast<size_t>(e)].notice = DialogText(u"filepartlyread");
        }
        switch (outcome.result) {
        case BatchPhotoResult::kDone:
            written_.emplace_back(targets_[static_cast<size_t>(e)].path, e);
            SetStatus(e, kBatchDone);
            break;
        case BatchPhotoResult::kOpenFailed:
            FailEntry(e, u"ErrOpeninbat");
            break;
        case BatchPhotoResult::kRunFailed:
            FailEntry(e, u"Errinbat");
            break;
        case BatchPhotoResult::kSaveFailed:
            // Told before the next entry's message.
            FailSave(e, outcome.reason);
            break;
        case BatchPhotoResult::kSeveralPages:
            FailEntry(e, u"batSaveOverPages");
            break;
        case BatchPhotoResult::kCancelled:
            // Stopped before its write: it waits for the next start.
            SetStatus(e, kBatchPending);
            break;
        }
    }
}

void CBatchDlg::PlanMore()
{
    const BatchOutputRule rule = OutputRule();
    const int count = static_cast<int>(entries.size());
    const int thumbnailHeight = std::max(0, static_cast<int>(progressBox.bottom - progressBox.top) - 10);
    // One photo queued beyond the lanes, so that no lane waits for this thread between photos.
    while (next_ < count && lanes_ && lanes_->Unfinished() <= lanes_->LaneCount()) {
        const int i = next_;
        BatchEntry& entry = entries[static_cast<size_t>(i)];
        if (entry.status == kBatchDone || entry.status == kBatchFailed) {
            ++next_;
            ++settledBefore_;
            continue;
        }
        BatchTarget target;
        const BatchPathProblem problem = MakeBatchTarget(rule, entry.path, i, &target);
        std::u16string refusal;
        if (problem == BatchPathProblem::kNoSourcePath)
            refusal = FormatText(DialogText(u"IgnoreNoFileinbat"), {entry.name});
        else if (problem == BatchPathProblem::kBadName)
            refusal = FormatText(DialogText(u"ErrBatBadName"), {entry.name});
        else if (problem != BatchPathProblem::kNone)
            refusal = FormatText(DialogText(u"ErrBatSave"), {entry.name});
        if (problem == BatchPathProblem::kNone) {
            // A photo still running writes this name: whether that write lands decides this entry.
            const bool runningClash = std::any_of(order_.begin(), order_.end(), [&](int other) {
                return !refusals_.count(other) && SameBatchFile(targets_[static_cast<size_t>(other)].path, target.path);
            });
            if (runningClash)
                return;
            // Two results under one name, or a result over a photo still to be read, would lose one.
            refusal = SameNameRefusal(i, target.path);
        }
        if (problem == BatchPathProblem::kNone && refusal.empty() && QuestionFor(i, target) != 0) {
            // Asked before the run when it could be known then; here only what came about since
            // (a file that appeared at a result's name). A question, like every message, comes
            // after those of the photos before.
            if (!order_.empty())
                return;
            SetStatus(i, kBatchInProgress);
            currentIndex = i;
            if (!AskAboutTarget(i, target, true)) {
                // Stopped here: the entry waits for the next start.
                SetStatus(i, kBatchPending);
                running = 0;
                StopLanes();
                UpdateControls();
                return;
            }
            if (cancelRequested || !running) {
                // Cancelled while the question was open: nothing of it ran.
                SetStatus(i, kBatchPending);
                return;
            }
        }
        SetStatus(i, kBatchInProgress);
        currentIndex = i;
        targets_[static_cast<size_t>(i)] = target;
        order_.push_back(i);
        ++next_;
        if (!refusal.empty()) {
            refusals_[i] = std::move(refusal);
            ++settledBefore_;
            pumpAgain_ = true;
            continue;
        }
        BatchPhotoJob job;
        job.entry = i;
        job.path = entry.pathIsProposal ? fs::path() : entry.path;
        job.image = entry.image;
        job.scheme = scheme && !entry.skipScheme ? scheme.get() : nullptr;
        job.target = target;
        job.jpegBlock = jpegBlock;
        job.thumbnailHeight = thumbnailHeight;
        lanes_->Submit(std::move(job));
    }
    if (next_ >= count && order_.empty() && running) {
        StopLanes();
        AlgorithmThread.WaitUntilIdle(kBatchWaitMs);
        CSprite* self = this;
        AlgorithmNotifySprite.compare_exchange_strong(self, nullptr);
        UpdateData(true);
        // Not running while the summary is open: a pump its loop lets through must not end the
        // run a second time.
        running = 0;
        TellUnfinishedEntries();
        SetClosing(true);
        endCode = 1;
    }
}

namespace {

enum BatchQuestion { kNoQuestion, kAskProposalTaken, kAskOverOwnSource, kAskReplaceOther, kAskDropsDepth };

}  // namespace

int CBatchDlg::QuestionFor(int i, const BatchTarget& target) const
{
    const BatchEntry& entry = entries[static_cast<size_t>(i)];
    const bool atOwnPath = SameBatchFile(target.path, entry.path);
    std::error_code error;
    const fs::file_status there = fs::symlink_status(target.path, error);
    const bool occupied = !error && fs::exists(there) && !fs::is_directory(there);
    // An entry that no file holds has no source to replace: a file at the name it goes by is
    // another's, and is replaced only when the user says so, whatever the rule.
    if (entry.pathIsProposal && atOwnPath && occupied && !proposalConfirmed.count(i))
        return kAskProposalTaken;
    if (!entry.pathIsProposal && !saveOverSource && !overwriteConfirmed && atOwnPath)
        return kAskOverOwnSource;
    // Any other file already there is someone's too: a photo of another card with the same camera
    // name, an earlier batch's output. It is replaced only once the user agreed.
    if (!atOwnPath && !replaceConfirmed && occupied)
        return kAskReplaceOther;
    // Saving over the sources writes 8 bits a sample: a 16-bit PNG or TIFF would lose the steps
    // between its tones.
    if (!entry.pathIsProposal && saveOverSource && atOwnPath && !depthConfirmed &&
        SaveOverDropsSampleDepth(target.path, target.fileType))
        return kAskDropsDepth;
    return kNoQuestion;
}

bool CBatchDlg::AskAboutTarget(int i, const BatchTarget& target, bool duringRun)
{
    const int question = QuestionFor(i, target);
    if (question == kNoQuestion)
        return true;
    const BatchEntry& entry = entries[static_cast<size_t>(i)];
    std::u16string text;
    switch (question) {
    case kAskProposalTaken:
        text = FormatText(DialogText(u"batReplaceOther"), {entry.name, PathToUtf16(target.path.filename())});
        break;
    case kAskOverOwnSource: text = FormatText(DialogText(u"Askoverwrite"), {entry.name}); break;
    case kAskDropsDepth: text = FormatText(DialogText(u"batSaveOverDepth"), {entry.name}); break;
    default:
        text = FormatText(DialogText(u"batAskReplace"), {entry.name, PathToUtf16(target.path)});
        break;
    }
    // What No leaves: nothing written yet, or the photos this run has already saved.
    std::vector<const std::u16string*> done;
    if (duringRun)
        for (const BatchEntry& other : entries)
            if (other.status == kBatchDone)
                done.push_back(&other.name);
    text += u"\n";
    text += done.empty() ? std::u16string(DialogText(u"batStopsBeforeAny")) : BatchSummaryLine(u"batStopsAfterSome", done);
    if (ShowMessageBox(text.c_str(), kMessageIconQuestion, kMessageButtonsYesNo, kMessageNoId) != kMessageYesId)
        return false;
    switch (question) {
    case kAskProposalTaken: proposalConfirmed.insert(i); break;
    case kAskOverOwnSource: overwriteConfirmed = 1; break;
    case kAskDropsDepth: depthConfirmed = 1; break;
    default: replaceConfirmed = 1; break;
    }
    return true;
}

bool CBatchDlg::AskBeforeFirstWrite()
{
    const BatchOutputRule rule = OutputRule();
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        const BatchEntry& entry = entries[static_cast<size_t>(i)];
        if (entry.status == kBatchDone || entry.status == kBatchFailed)
            continue;
        BatchTarget target;
        // An entry refused for its name or its place asks nothing: it is told when the run
        // reaches it.
        if (MakeBatchTarget(rule, entry.path, i, &target) != BatchPathProblem::kNone ||
            !SameNameRefusal(i, target.path).empty())
            continue;
        if (!AskAboutTarget(i, target, false))
            return false;
    }
    return true;
}

void CBatchDlg::OnComputeDone(int, int64_t)
{
    // The photos run on lanes of their own (kBatchPhotoMessage); the algorithm thread runs none.
}

bool CBatchDlg::Draw(DWORD now)
{
    const bool drawn = CDialogSprite::Draw(now);
    bool moved = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (running && lanes_) {
            const int value = (settledBefore_.load() + lanes_->Finished()) * 100 + lanes_->PercentSum();
            moved = value != overall.exchange(value);
        }
    }
    if (backBuffer.data && (drawn || moved || ProgressChanged())) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        DrawProgress();
    }
    return drawn;
}

void CBatchDlg::DrawProgress()
{
    RECT box = progressBox;
    PixelBuffer* pixels = &backBuffer;
    if (box.right <= box.left || box.bottom <= box.top || !pixels->data || box.left < 0 || box.top < 0 ||
        box.right > pixels->width || box.bottom > pixels->height)
        return;
    MarkProgressDrawn();
    FillRectBlend(pixels, &box, 0x000000, 160);
    if (running && !entries.empty()) {
        const int current = std::clamp(currentIndex.load(), 0, static_cast<int>(entries.size()) - 1);
        // The percentage sits at the right; the thumbnails run leftwards from beside it.
        int right = box.right - 80;
        for (int k = current; k >= 0 && right > box.left; --k) {
            const BatchEntry& entry = entries[static_cast<size_t>(k)];
            if (!entry.thumbnail || !entry.thumbnail->get()->data)
                continue;
            const PixelBuffer* thumb = entry.thumbnail->get();
            int shownWidth = thumb->width;
            if (k == current)
                shownWidth = thumb->width * std::clamp(filePercent.load(), 0, 100) / 100;
            const int left = right - thumb->width;
            if (left < box.left)
                break;
            RECT clip{left, box.top, left + shownWidth, box.bottom};
            BlendImage(pixels, thumb, left, box.top + 5, false, &clip, 256);
            right = left - kBatchThumbnailGap;
        }
        const int total = static_cast<int>(entries.size()) * 100;
        const int percent = std::clamp(overall.load() * 100 / std::max(total, 1), 0, 99);
        ScopedPixelBuffer digits;
        if (PaintProgressNumber(percent, digits)) {
            const int x = box.right - 70;
            const int y = box.top + (box.bottom - box.top - digits->height) / 2;
            BlendColorByMask(pixels, digits, x, y, &box, 230, 230, 230);
            // A small per-cent sign: two dots and a slash.
            const int px = x + digits->width + 2, py = y + digits->height - 12;
            RECT dot1{px, py, px + 3, py + 3};
            RECT dot2{px + 7, py + 9, px + 10, py + 12};
            FillRectBlend(pixels, &dot1, 0xE6E6E6, 255);
            FillRectBlend(pixels, &dot2, 0xE6E6E6, 255);
            for (int s = 0; s < 12; ++s) {
                RECT dot{px + 9 - s * 10 / 12, py + s, px + 10 - s * 10 / 12, py + s + 1};
                FillRectBlend(pixels, &dot, 0xE6E6E6, 255);
            }
        }
    }
    InvalidateRect(&box, 1);
}

void CBatchDlg::ReleaseBuffers(bool release)
{
    if (release) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        scheme.reset();
    }
    CAlgorithmDialog::ReleaseBuffers(release);
}

int RunBatchDialogForPhoto(std::unique_ptr<SchemeData> scheme, const PixelBuffer* composite,
                           const std::u16string& photoPath, bool pathIsProposal)
{
    if (!composite || !composite->data)
        return 0;
    CBatchDlg dialog;
    const fs::path path = PathFromUtf16(photoPath);
    if (!photoPath.empty() && path.has_parent_path())
        dialog.outputFolder = PathToUtf16(path.parent_path());
    dialog.scheme = std::move(scheme);
    BatchEntry entry;
    entry.name = DialogText(u"CurrentPhoto");
    entry.path = path;
    entry.image = const_cast<PixelBuffer*>(composite);
    entry.skipScheme = 1;
    entry.pathIsProposal = pathIsProposal ? 1 : 0;
    dialog.AddEntry(std::move(entry));
    RECT placement{0, 0, 0, 0};
    if (!dialog.Create(kBatchTemplateId, &placement))
        return 0;
    return dialog.DoModal();
}

void InstallBatchDialog(AppServices& services)
{
    services.schemeBatch = [](COVDoc* doc, std::unique_ptr<SchemeData> scheme) {
        if (!doc || !scheme)
            return;
        ScopedPixelBuffer composite;
        std::u16string path;
        bool proposal = false;
        {
            std::lock_guard<std::recursive_mutex> guard(doc->lock);
            if (!doc->Composite(composite, 0xFFFF000000000000ull))
                return;
            path.assign(doc->path, std::find(doc->path, doc->path + kDocPathLength, u'\0'));
            proposal = doc->pathIsProposal != 0;
        }
        RunBatchDialogForPhoto(std::move(scheme), composite, path, proposal);
    };
}
