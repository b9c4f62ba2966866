// CBatchDlg: applies a scheme to a list of photos and saves each result as JPEG (through a JPEG
// preset), BMP or PNG under a naming rule. Naming, the refusals and the overwrite question happen
// on the UI thread in the list's order; each photo's open, scheme, dither and write then run on
// photo lanes (BatchPhotoLanes), several photos at once within a memory budget, and come back as
// kBatchPhotoMessage. Outcomes are settled in the list's order, so statuses and messages come as
// they would one photo after the other.
//
// Every entry that a run reaches ends done or failed (or pending again when the user stops the run
// at the overwrite question), and no entry keeps pointing at the shared source buffer once another
// photo is loaded into it. A result whose name another entry of the dialog already wrote, or that
// would replace another entry's source, is refused rather than lost, saying which photo holds the
// name. Before a run first replaces a file it did not write (other than an entry's own source, which
// has its own question), it asks once: Yes replaces such files for the rest of the run, No stops it.
//
// Threads: UI thread; Draw on the render thread under the dialog's lock, which every change of the
// entries takes as well.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/algorithm_dialog.h"
#include "formats/image_list.h"
#include "output/batch_job.h"
#include "output/jpeg_save_presets.h"
#include "output/scheme_file.h"
#include "ui/menu.h"
#include "ui/panel.h"

struct AppServices;

class CFlatSimpleList;

constexpr int kBatchTemplateId = 183;
constexpr int kBatchFileList = 1004;
constexpr int kBatchFilePanelPlace = 1121;
constexpr int kBatchSchemeButton = 1185;
constexpr int kBatchSchemeTipButton = 1188;
constexpr int kBatchSaveOnlyButton = 1189;
constexpr int kBatchSaveOverBox = 1173;
constexpr int kBatchFormatButton = 1174;
constexpr int kBatchPresetButton = 1052;
constexpr int kBatchPresetTipButton = 1176;
constexpr int kBatchFolderEdit = 1001;
constexpr int kBatchBrowseButton = 1148;
constexpr int kBatchSourceFolderBox = 1187;
constexpr int kBatchSourceNameBox = 1183;
constexpr int kBatchNumberBox = 1178;
constexpr int kBatchAdditionEdit = 1179;
constexpr int kBatchPositionButton = 1180;
constexpr int kBatchProgressBox = 1186;
constexpr int kBatchFilePanel = 9990;
constexpr int kBatchAddItem = 9991;
constexpr int kBatchRemoveItem = 9992;
// Menu commands.
constexpr int kBatchFormatMenuFirst = 400;
constexpr int kBatchPositionMenuFirst = 500;
constexpr int kBatchPresetMenuFirst = 600;

// Entry states.
constexpr int32_t kBatchPending = 0;
constexpr int32_t kBatchInProgress = 1;
constexpr int32_t kBatchDone = 2;
constexpr int32_t kBatchFailed = -1;

constexpr size_t kBatchEntryNameUnits = 63;

// Posted by the photo lanes: wparam the entry whose outcome is ready, or -1 when a photo moved on.
constexpr int32_t kBatchPhotoMessage = 11240;

struct BatchEntry {
    std::u16string name;            // shown in the list, at most 63 units
    std::filesystem::path path;     // the source file; empty for an in-memory entry without one
    std::unique_ptr<ScopedPixelBuffer> thumbnail;  // made when the entry is processed
    PixelBuffer* image = nullptr;   // in-memory source (not owned), or the dialog's source buffer
    int32_t skipScheme = 0;         // 1: saved without running the scheme
    // 1: path only proposes a name for an in-memory entry that no file holds yet (a page not saved):
    // it names the result, but a file there is not the entry's, so none of its metadata is taken
    // and it is not replaced without asking, whether the results go over their sources or not.
    int32_t pathIsProposal = 0;
    int32_t status = kBatchPending;
    std::u16string notice;          // shown after the name: the source was damaged, say
};

// What the end of a run tells when not every entry came through whole: the entries that failed and
// those written from a damaged file, each named once, in list order (a long list ends with how many
// more there are). Empty when every entry is whole.
std::u16string BatchEndSummary(const std::vector<BatchEntry>& entries);

// The list name of an added file: its stem (longer than 38 units: the first 37 and "..") and its
// extension.
std::u16string BatchDisplayName(const std::filesystem::path& path);
// A text cut to `units` (the last two of them "..") when longer.
std::u16string CutBatchText(const std::u16string& text, size_t units);

class CBatchDlg : public CAlgorithmDialog {
public:
    CBatchDlg();
    ~CBatchDlg() override;

    // False when a bound control or an icon file is missing.
    bool OnInitDialog() override;
    // The texts of the menu buttons and which controls may be used now.
    virtual void UpdateControls();
    bool Draw(DWORD now) override;
    void DrawProgress() override;
    void ReleaseBuffers(bool release) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    // Start ("Go!").
    void OnOK() override;
    // Closes when idle; during a run only asks the run to stop before its next entry.
    void OnCancel() override;
    bool Compute() override { return false; }
    void OnComputeDone(int job, int64_t result) override;

    // Appends an entry (status pending). The list shows it once the dialog is open.
    void AddEntry(BatchEntry entry);
    void AddFiles();
    void RemoveFile();
    void FillFileList();
    void ChooseOutputFolder();
    void ChooseScheme();
    void ShowFormatMenu();
    void ShowNamingMenu();
    void ShowPresetMenu();
    void ChoosePreset(int index);

    bool Running() const { return running != 0; }
    int SelectedEntry();

    std::vector<BatchEntry> entries;
    std::unique_ptr<SchemeData> scheme;
    // Bound values.
    std::u16string outputFolder;
    std::u16string addition;
    uint32_t saveOverSource = 0;
    uint32_t useSourceName = 1;
    // Set when the dialog opens: on exactly when no output folder was given, so that an empty
    // folder never stands for one.
    uint32_t saveIntoSourceFolder = 0;
    uint32_t number = 0;
    int32_t outputFormat = kBatchJpeg;
    int32_t additionPosition = kBatchAdditionAfter;

    JpegPresetStore presets;
    int32_t chosenPreset = -1;
    JpegOptimizeParams jpegBlock{};

    int32_t running = 0;
    int32_t cancelRequested = 0;
    int32_t overwriteConfirmed = 0;
    // Yes to replacing an existing file that this batch did not write: asked once per run.
    int32_t replaceConfirmed = 0;
    // Yes to saving 8 bits over a 16-bit source: asked once per run.
    int32_t depthConfirmed = 0;
    // Entries that no file holds whose result may replace the file at the name they go by.
    std::set<int> proposalConfirmed;
    std::atomic<int32_t> currentIndex{0};
    std::atomic<int32_t> filePercent{0};
    std::atomic<int32_t> overall{0};

    ImageList icons;
    CPanelSprite filePanel;
    CSMenu menu;
    CFlatSimpleList* fileList = nullptr;
    RECT progressBox{0, 0, 0, 0};

protected:
    // Runs the entries from i on (the dialog closes with 1 once every one is settled).
    void RunFrom(int i);
    // Settles what has come back in order, then hands more entries to the lanes; re-entered from a
    // message box's loop, it only asks the outer call to go round again.
    void Pump();
    void SettleInOrder();
    void PlanMore();
    // The questions a run can know before it writes anything (a result over its own source, over
    // a file this batch did not write, 8 bits over a 16-bit source), each asked once, in the order
    // of the entries. False when the user said No: nothing was written and the run does not start.
    bool AskBeforeFirstWrite();
    // Asks one of those questions about entry i and its target; asked during a run, it names the
    // photos already saved by then. True on Yes; the confirmation is kept for the run.
    bool AskAboutTarget(int i, const BatchTarget& target, bool duringRun);
    // Which question entry i's result at `target` needs now; 0 none.
    int QuestionFor(int i, const BatchTarget& target) const;
    void StartLanes();
    // Waits for the lanes to stop and forgets the run's unsettled entries.
    void StopLanes();
    // Marks an entry failed (telling the user with key, formatted with its name, when given).
    void FailEntry(int e, const char16_t* key);
    // Marks an entry failed, telling the user `text` when it is not empty.
    void FailEntryWith(int e, const std::u16string& text);
    // Why entry e's result may not go to `target`, which another photo of the batch holds (its
    // source, or the result this batch wrote for it); empty when nothing of the batch is there.
    std::u16string SameNameRefusal(int e, const std::filesystem::path& target) const;
    // Fails an entry whose result could not be written, telling the system's reason when known.
    void FailSave(int e, const std::string& reason);
    void SetStatus(int e, int32_t status);
    void Tell(const char16_t* key, const BatchEntry& entry);
    // Before the dialog closes on a run's end: one message naming the entries that failed or were
    // read only in part, so that none of them passes for a success.
    void TellUnfinishedEntries();
    BatchOutputRule OutputRule() const;
    // Enables or greys a control (opacity 100 when greyed).
    void SetUsable(int id, bool usable);
    void SetCaption(int id, const std::u16string& text);
    // Before a run into an output folder that is not there: asks whether to make it. False when
    // the user said No (the folder field then has the focus).
    bool AskToMakeOutputFolder();

private:
    // Where each entry's result goes in this run, and the image its result is made from.
    std::vector<BatchTarget> targets_;
    // Results this dialog wrote, with the entry each was written for.
    std::vector<std::pair<std::filesystem::path, int>> written_;
    std::unique_ptr<BatchPhotoLanes> lanes_;  // swapped under `lock` (Draw reads its progress)
    std::deque<int> order_;                    // entries handed out and not yet settled, in order
    std::map<int, std::u16string> refusals_;  // of those, the ones refused before running: what to tell
    std::mutex outcomesMutex_;
    std::map<int, BatchPhotoOutcome> outcomes_;  // come back from the lanes, not yet settled
    int next_ = 0;
    std::atomic<int> settledBefore_{0};  // entries settled without a lane (for the progress)
    bool pumping_ = false;
    bool pumpAgain_ = false;
};

// Opens the batch dialog on an in-memory scheme with the current photo (its composite, already
// edited, so it is saved without running the scheme again) as the first entry; the output folder
// starts as the photo's folder. The composite stays the caller's. pathIsProposal: the photo's path
// only proposes a name (see BatchEntry).
int RunBatchDialogForPhoto(std::unique_ptr<SchemeData> scheme, const PixelBuffer* composite,
                           const std::u16string& photoPath, bool pathIsProposal = false);
// Fills the services' schemeBatch: the scheme maker's "apply to photos".
void InstallBatchDialog(AppServices& services);
