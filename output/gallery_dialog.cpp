#include "output/gallery_dialog.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>

#include "algorithms/resample/image_size.h"
#include "app/contracts/command_ids.h"
#include "app/contracts/history_store.h"
#include "app/contracts/services.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/pixel_buffer.h"
#include "core/text16.h"
#include "dialogs/filter_controls.h"
#include "formats/pixel_file.h"
#include "output/hdr_stereo_busy.h"
#include "output/nested_scheme_step.h"
#include "output/scheme_maker.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/text_format.h"

namespace {

namespace fs = std::filesystem;

constexpr int kIdleWaitMs = 30000;

// A folder path without a trailing separator, so that "a/b/" and "a/b" name one folder.
fs::path WithoutTrailingSeparator(fs::path folder)
{
    while (!folder.empty() && folder.filename().empty() && folder != folder.root_path())
        folder = folder.parent_path();
    return folder;
}

bool HasSchemeExtension(const std::u16string& name, std::u16string* stem)
{
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos)
        return false;
    if (!EqualIgnoringCase16(std::u16string_view(name).substr(dot + 1), u"ovscm"))
        return false;
    *stem = name.substr(0, dot);
    return true;
}

// Appends the entries of one folder; false when it cannot be listed.
bool ListOneFolder(const fs::path& folder, std::vector<std::unique_ptr<SchemeData>>* entries)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return false;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        const fs::path path = it->path();
        const std::u16string name = PathToUtf16(path.filename());
        // Hidden names, and the folder's own "." and "..", are not the user's schemes.
        if (name.empty() || name[0] == u'.')
            continue;
        std::error_code kindError;
        if (it->is_directory(kindError)) {
            auto entry = std::make_unique<SchemeData>();
            entry->isFolder = true;
            entry->path = path;
            entry->name = name;
            entries->push_back(std::move(entry));
            continue;
        }
        std::u16string stem;
        if (!it->is_regular_file(kindError) || !HasSchemeExtension(name, &stem))
            continue;
        auto entry = std::make_unique<SchemeData>();
        if (!entry->Load(path))
            continue;
        entry->name = stem;
        entries->push_back(std::move(entry));
    }
    return true;
}

}  // namespace

bool CompareGalleryEntries(const SchemeData& a, const SchemeData& b)
{
    if (a.isFolder != b.isFolder)
        return a.isFolder;
    const size_t n = std::min(a.name.size(), b.name.size());
    for (size_t i = 0; i < n; ++i) {
        const char16_t ca = FoldCase16(a.name[i]), cb = FoldCase16(b.name[i]);
        if (ca != cb)
            return ca < cb;
    }
    if (a.name.size() != b.name.size())
        return a.name.size() < b.name.size();
    return a.name < b.name;
}

void GalleryPreviewSize(int width, int height, int* previewWidth, int* previewHeight)
{
    const int64_t w = std::max(width, 1), h = std::max(height, 1);
    int64_t pw, ph;
    if (h < w) {
        pw = kGalleryPreviewSide;
        ph = h * kGalleryPreviewSide / w;
    } else {
        pw = w * kGalleryPreviewSide / h;
        ph = kGalleryPreviewSide;
    }
    // A sliver of a layer still gets a picture one pixel across.
    *previewWidth = static_cast<int>(std::max<int64_t>(pw, 1));
    *previewHeight = static_cast<int>(std::max<int64_t>(ph, 1));
}

bool ListGalleryFolder(const fs::path& folder, const std::vector<fs::path>& roots,
                       std::vector<std::unique_ptr<SchemeData>>* entries)
{
    std::vector<std::unique_ptr<SchemeData>> found;
    if (folder.empty()) {
        bool listed = false;
        std::vector<fs::path> seen;
        for (const fs::path& root : roots) {
            const fs::path clean = WithoutTrailingSeparator(root);
            if (clean.empty())
                continue;
            // One folder named twice (the program run from the user's folder) is listed once.
            std::error_code error;
            const bool twice = std::any_of(seen.begin(), seen.end(), [&](const fs::path& other) {
                return other == clean || fs::equivalent(other, clean, error);
            });
            if (twice)
                continue;
            seen.push_back(clean);
            listed = ListOneFolder(clean, &found) || listed;
        }
        if (!listed)
            return false;
    } else {
        const fs::path clean = WithoutTrailingSeparator(folder);
        if (!ListOneFolder(clean, &found))
            return false;
        fs::path parent = clean.parent_path();
        for (const fs::path& root : roots)
            if (WithoutTrailingSeparator(root) == parent)
                parent.clear();
        auto up = std::make_unique<SchemeData>();
        up->isFolder = true;
        up->path = parent;
        up->name = kGalleryUpName;
        found.push_back(std::move(up));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const std::unique_ptr<SchemeData>& a, const std::unique_ptr<SchemeData>& b) {
                         return CompareGalleryEntries(*a, *b);
                     });
    *entries = std::move(found);
    return true;
}

bool RenderSchemeThumbnail(const SchemeData& scheme, const PixelBuffer* preview16, PixelBuffer* out8)
{
    if (!preview16 || !preview16->data || !out8)
        return false;
    ScopedPixelBuffer result;
    if (!RunScheme(scheme, preview16, result, 100, true, nullptr) || !result->data)
        return false;
    if (!AllocBgra8Buffer(out8, result->width, result->height))
        return false;
    ConvertBgra16ToBgra8(result, out8);
    return true;
}

// ---- The player of the chosen scheme -------------------------------------------------------------

int CGalleryPlayer::Run()
{
    failure.clear();
    changedSize = false;
    ranOutOfMemory = false;
    PixelBuffer* live = destination;
    const PixelBuffer* from = source;
    const uint64_t refusedBefore = PixelBlocksRefused();
    const int done = CAutomationScheme::Run();
    if (done && live && from && live->width == from->width && live->height == from->height)
        return 1;
    changedSize = done != 0;
    ranOutOfMemory = done == 0 && PixelBlocksRefused() != refusedBefore;
    failure = done ? "the scheme changes the size of the layer" : Failure();
    // The layer goes back to the picture the run started from, in its own size.
    if (live && from && from->data && live != from) {
        if (live->data && live->width == from->width && live->height == from->height &&
            live->byteCount == from->byteCount) {
            std::memcpy(live->data, from->data, static_cast<size_t>(from->byteCount));
        } else {
            ScopedPixelBuffer copy;
            if (CopyBgra16Buffer(copy, from)) {
                FreePixelBuffer(live);
                *live = *copy.get();
                InitPixelBuffer(copy);
            }
        }
    }
    return 0;
}

// ---- The dialog -------------------------------------------------------------------------------------

CInstantFilterDlg::CInstantFilterDlg()
{
    roots = {UserSchemesFolder(), ProgramSchemesFolder()};
}

CInstantFilterDlg::~CInstantFilterDlg()
{
    ClearGallery();
}

bool CInstantFilterDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return false;
    if (!SetFilterSlider(this, kGalleryAmountSlider, 1, 100, 100, 1, u"%"))
        return false;
    CSprite* separator = GetControl(kGallerySeparator);
    if (!separator)
        return false;
    const RECT line = separator->rect.Load();
    // The gallery fills the controls' column below the separator, above the buttons.
    const int top = static_cast<int>(line.bottom) + 10;
    RECT place{10, top, std::max(baseWidth - 10, 11), std::max(height - 60, top + 1)};
    if (!list.Create(this, window, kGalleryListId, &place, 2))
        return false;
    AddChild(&list);
    currentFolder.clear();
    chosen.ClearSteps();
    chosen.path.clear();
    chosen.name.clear();
    refusedName.clear();
    keptPath.clear();
    keptName.clear();
    if (!PrepareThumbnails())
        return false;
    FillGallery();
    list.SetRect(place.left, place.top, place.right - place.left, place.bottom - place.top);
    return true;
}

bool CInstantFilterDlg::PrepareThumbnails()
{
    FreePixelBuffer(folderIcon);
    FreePixelBuffer(schemeIcon);
    if (!LoadBgra8Image(folderIcon, Resources.painter.SkinPath(u"folderthumb.png")) ||
        !LoadBgra8Image(schemeIcon, Resources.painter.SkinPath(u"unknownthumb.png")))
        return false;
    if (!savedCopy->data || savedCopy->width < 1 || savedCopy->height < 1)
        return false;
    int w = 0, h = 0;
    GalleryPreviewSize(savedCopy->width, savedCopy->height, &w, &h);
    FreePixelBuffer(preview);
    return ResampleBoxShrink(nullptr, savedCopy, preview, w, h);
}

void CInstantFilterDlg::ClearGallery()
{
    entries.clear();
}

void CInstantFilterDlg::FillGallery()
{
    std::vector<std::unique_ptr<SchemeData>> found;
    if (!ListGalleryFolder(currentFolder, roots, &found))
        return;
    // The thumbnails use the tile workers too: the preview's run ends first.
    SettleRuns();
    AlgorithmThread.WaitUntilIdle(kIdleWaitMs);

    list.DeleteAllItems();
    ClearGallery();
    entries = std::move(found);
    for (size_t i = 0; i < entries.size(); ++i)
        list.AddItem(entries[i]->name.c_str(), entries[i]->isFolder ? folderIcon.get() : schemeIcon.get(),
                     static_cast<int>(i));

    std::vector<PixelBuffer> pictures(entries.size());
    for (PixelBuffer& p : pictures)
        InitPixelBuffer(&p);
    std::vector<char> made(entries.size(), 0);
    // Nobody is told of the thumbnails' progress.
    CSprite* receiver = AlgorithmNotifySprite.exchange(nullptr);
    RunWhileBusy(window, [&] {
        for (size_t i = 0; i < entries.size(); ++i)
            if (!entries[i]->isFolder)
                made[i] = RenderSchemeThumbnail(*entries[i], preview, &pictures[i]) ? 1 : 0;
    });
    CSprite* none = nullptr;
    AlgorithmNotifySprite.compare_exchange_strong(none, receiver);

    {
        std::lock_guard<std::recursive_mutex> guard(list.lock);
        ListPictureGuard writers(list.pictureWriters);
        for (size_t i = 0; i < entries.size(); ++i) {
            CListItem* item = list.Item(static_cast<int>(i));
            if (!made[i] || !item)
                continue;
            FreePixelBuffer(&item->image);
            item->image = pictures[i];
            InitPixelBuffer(&pictures[i]);
            item->FreeScaledImages();
            item->FreeCachedImages();
            item->dirty = 1;
            ++thumbnailsMade;
        }
    }
    for (PixelBuffer& p : pictures)
        FreePixelBuffer(&p);
    list.SetViewMode(kGalleryViewMode);
    // A new folder's tiles start in place: no glide from where the last folder's were.
    list.Layout(true);
    list.dirty = 1;
    ++fills;
}

void CInstantFilterDlg::EnterFolder(size_t index)
{
    if (index >= entries.size() || !entries[index]->isFolder)
        return;
    const fs::path before = currentFolder;
    currentFolder = entries[index]->path;
    const int fillsBefore = fills;
    FillGallery();
    if (fills == fillsBefore)
        currentFolder = before;  // not listed: the gallery still shows the folder it showed
}

const SchemeData* CInstantFilterDlg::EntryOfItem(int listIndex)
{
    CListItem* item = list.Item(listIndex);
    if (!item || item->userData < 0 || static_cast<size_t>(item->userData) >= entries.size())
        return nullptr;
    return entries[static_cast<size_t>(item->userData)].get();
}

bool CInstantFilterDlg::Compute()
{
    if (!liveImage)
        return false;
    const int index = list.GetFirstSelected();
    const SchemeData* entry = index >= 0 ? EntryOfItem(index) : nullptr;
    if (entry && !entry->isFolder) {
        chosen.ClearSteps();
        for (const auto& step : entry->steps)
            if (!chosen.AppendStep(step->stepId, step->Bytes(), step->paramSize))
                return false;
        chosen.path = entry->path;
        chosen.name = entry->name;
        chosen.isFolder = false;
    } else if (chosen.path.empty()) {
        return false;
    }
    // Otherwise the gallery shows another folder, or a folder item is selected: a new amount
    // applies to the scheme chosen before.
    player.strength = FilterSliderField(this, kGalleryAmountSlider);
    player.skipImageSize = false;
    return StartRun(&player, savedCopy, liveImage, &chosen, 0);
}

void CInstantFilterDlg::OnComputeDone(int job, int64_t result)
{
    // A scheme that failed on the layer is no choice: OK and Apply keep nothing until one runs.
    if (job == 0 && result == 0 && !RestartPending()) {
        refusedName = chosen.name;
        chosen.path.clear();
    }
    CFilterDialog::OnComputeDone(job, result);
}

void CInstantFilterDlg::TellNothingToKeep()
{
    const std::u16string text = refusedName.empty()
                                    ? std::u16string(DialogText(u"galleryNoFilter"))
                                    : FormatText(DialogText(u"galleryFilterRefused"), {refusedName});
    ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsOk);
}

std::u16string CInstantFilterDlg::RunFailureText(int job)
{
    if (job == 0 && player.changedSize)
        return FormatText(DialogText(u"galleryChangesSize"), {chosen.name});
    if (job == 0 && player.ranOutOfMemory)
        return FormatText(DialogText(u"filternomemory"), {chosen.name});
    return CFilterDialog::RunFailureText(job);
}

int64_t CInstantFilterDlg::OnSpriteMessage(SpriteMessage* message)
{
    switch (message->message) {
    case SM_SLIDER_CHANGED:
        UpdateData(true);
        Recompute();
        return 0;
    case SM_LIST_SELECTION:
    case SM_LIST_ACTIVATE: {
        if (message->sender != &list)
            break;
        // Posted messages can outlive their item (the gallery was refilled since).
        auto* item = reinterpret_cast<CListItem*>(message->lparam);
        if (!item || !list.OwnsItem(item) || item->userData < 0 ||
            static_cast<size_t>(item->userData) >= entries.size())
            return 0;
        const size_t index = static_cast<size_t>(item->userData);
        if (!entries[index]->isFolder)
            Recompute();
        else if (message->message == SM_LIST_ACTIVATE)
            EnterFolder(index);
        return 0;
    }
    default:
        break;
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CInstantFilterDlg::OnOK()
{
    // A Cancel that found its run still going: the base dialog cancels again.
    if (Closing()) {
        CFilterDialog::OnOK();
        return;
    }
    if (!SettleRuns())
        return;
    // With no scheme run on the layer, the layer holds what Apply kept last, or the photo as the
    // dialog found it: the first is kept under its scheme's name, the second is no result at all.
    const bool ran = !chosen.path.empty();
    if (!ran && (!applied || keptPath.empty())) {
        TellNothingToKeep();
        return;
    }
    const std::filesystem::path path = ran ? chosen.path : keptPath;
    const std::u16string name = ran ? chosen.name : keptName;
    const int strength = ran ? player.strength : keptStrength;
    CFilterDialog::OnOK();
    if (endCode == 1) {
        // A step that cannot be recorded gives the layer back and says so.
        // The amount goes with the step, so that a replay gives what the user applied.
        const StepBytes bytes = NestedSchemeStepBytes(path, strength);
        RecordOrTakeBack(kStepLayer, name.c_str(), Replayable(), kNestedSchemeStep.id, bytes.data(),
                         static_cast<int32_t>(bytes.size()));
    }
}

void CInstantFilterDlg::Apply()
{
    // A run in flight may still fail and leave nothing to keep: it ends first.
    if (Closing() || !SettleRuns())
        return;
    if (chosen.path.empty()) {
        TellNothingToKeep();
        return;
    }
    CFilterDialog::Apply();
}

void CInstantFilterDlg::OnApplied()
{
    keptPath = chosen.path;
    keptName = chosen.name;
    keptStrength = player.strength;
}

void CInstantFilterDlg::ReleaseBuffers(bool release)
{
    ClearGallery();
    chosen.ClearSteps();
    CFilterDialog::ReleaseBuffers(release);
}

void InstallGalleryDialog(AppServices& services)
{
    services.RegisterEditorDialog(cmd::kFilterGallery, [](EditorCommandContext&) {
        CInstantFilterDlg dialog;
        RECT r{0, 0, 0, 0};
        if (dialog.Create(kGalleryTemplateId, &r))
            dialog.DoModal();
    });
}
