// The base of every adjustment and filter dialog. CAlgorithmDialog ties a modal sprite dialog to
// runs of one algorithm on the algorithm thread: a changed control cancels the run in progress and
// starts one fresh run once it has stopped, progress is drawn as a striped bar, and OK and Cancel
// wait until the thread is idle. CFilterDialog adds what the tone, colour and filter dialogs share:
// the dialog stretched over the editor's page area, a before and an after view in five view
// modes, the saved copy of the current layer that every run reads while it writes the layer
// itself, the blend and mask restriction of each result, Apply, and the undo step on OK.
//
// Threads: UI thread. The algorithm thread reads the saved copy and writes the live image while a
// run is in flight; the dialog touches both only once the thread is idle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app/contracts/dialog_workspace.h"
#include "core/pixel_buffer.h"
#include "core/step_entry.h"
#include "formats/image_list.h"
#include "ui/dialog_sprite.h"
#include "ui/menu.h"
#include "ui/panel.h"
#include "ui/pic_view.h"
#include "ui/run_controller.h"

class CAlgorithm;
class COVDoc;
class HistoryStore;


// Sub-sprite ids of the filter dialogs.
constexpr int kViewPanelId = 10000;
constexpr int kViewBeforeItem = 10001;
constexpr int kViewPreviewItem = 10005;
constexpr int kViewBlendItem = 10006;
constexpr int kViewMaskItem = 10007;
constexpr int kBeforeViewId = 10011;
constexpr int kAfterViewId = 10012;
constexpr int kMaskMenuId = 10013;
constexpr int kApplyButtonId = 1049;
// Mask menu commands.
constexpr int kMaskMenuAll = 100;
constexpr int kMaskMenuSelection = 101;
constexpr int kMaskMenuStoredFirst = 9001;
constexpr int kMaskMenuStoredCount = 98;

// View modes.
constexpr int kViewBefore = 0;
constexpr int kViewAfter = 1;
constexpr int kViewSideBySide = 2;
constexpr int kViewAboveBelow = 3;
constexpr int kViewLivePreview = 4;

class CAlgorithmDialog : public CDialogSprite {
public:
    CAlgorithmDialog() = default;
    ~CAlgorithmDialog() override;

    // Fills the parameter block from the controls and starts the algorithm (StartRun). False when
    // nothing could be started.
    virtual bool Compute() = 0;
    // A run ended on the UI thread. The default tells the user of a failure (RunFailureText) and
    // takes up a pending restart.
    virtual void OnComputeDone(int job, int64_t result);
    // What the user is told when run `job` failed: "algorithmerror", unless the dialog knows why.
    virtual std::u16string RunFailureText(int job);
    // Paints the bar while a run is in flight; between runs it leaves the dialog's frame showing.
    virtual void DrawProgress();
    virtual COVDoc* GetDocument();

    // Takes the workspace's document and, when recording, its history. Always true.
    bool AttachDocument();
    // Records the replayable undo step of `step` as `kind` under its label, with the bytes its
    // writer stores for `params`. False when there is no history or it could not record the step.
    template <typename Params>
    bool RecordEntryStep(int kind, const StepEntryOf<Params>& step, const Params& params)
    {
        return RecordEntryStepBytes(kind, step, step.Write(params));
    }
    bool RecordEntryStepBytes(int kind, const StepEntry& step, const StepBytes& bytes);
    // The one entry point for a changed control: reads the controls, then starts a run, or, while
    // one is in flight, cancels it and starts one more when it has stopped.
    void Recompute();
    // Covers the page area inset by margin (left, right) and margin / 2 (top, bottom).
    void PlaceBesideView(int margin);

    bool Draw(DWORD now) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    void OnCancel() override;

    // Hands the algorithm to the thread with this dialog as the one told of its progress; false when
    // the thread refused it.
    bool StartRun(CAlgorithm* algorithm, PixelBuffer* source, PixelBuffer* destination, void* params, int job);
    // Waits until no run is in flight and every completion has been handled (a pending restart runs
    // first). False when the algorithm thread did not become idle in time.
    bool SettleRuns();
    // How long SettleRuns waits for the thread and for the run's report (tests shorten it).
    void SetSettleTimeout(int ms) { settleTimeoutMs_ = ms; }
    bool RunInFlight() const { return run_.InFlight(); }
    // A run was cancelled for a newer setting and runs again once its report is handled.
    bool RestartPending() const { return run_.RestartPending(); }
    int ProgressPercent() const { return run_.Progress(); }
    // Runs started, and completions handled (tests and diagnostics).
    int RunsStarted() const { return run_.RunsStarted(); }
    int RunsCompleted() const { return run_.RunsCompleted(); }
    // Set once OK or Cancel has begun: later completions change nothing.
    bool Closing() const { return closing_; }
    // What must be ready before the thread may read and write the buffers of a run; false (the run
    // is not started) when it cannot be made ready.
    virtual bool PrepareRun() { return true; }

    // The document and history AttachDocument took (null before, and the history while the dialog
    // records none).
    COVDoc* Document() const { return document; }
    HistoryStore* History() const { return history; }
    // False for a dialog that keeps its runs out of the history (set by the dialog before it opens).
    bool RecordsHistory() const { return recordHistory != 0; }

protected:
    COVDoc* document = nullptr;
    HistoryStore* history = nullptr;
    int recordHistory = 1;

    // Cancels the run in flight and waits for it; false (the user is told) while it still runs,
    // and then the dialog must not end.
    bool StopRunsForCancel();
    // The restart protocol for completions that take up or drop a pending restart themselves:
    // TakeRestart is true once per pending restart; RestartRun starts Compute with this dialog as
    // the receiver of the reports.
    bool TakeRestart() { return run_.TakeRestart(); }
    void DropRestart() { run_.DropRestart(); }
    void RestartRun();
    // Cancels whatever the thread runs and takes its end for superseded, so it is not shown.
    void SupersedeRuns() { run_.SupersedeAny(); }
    // Drops a pending restart and cancels the run in flight without waiting.
    void AbandonRuns() { run_.Abandon(); }
    // The dialog no longer receives the thread's reports (when it still did).
    void ReleaseReports() { run_.Detach(); }
    // The bar drawn by DrawProgress, in dialog coordinates; empty draws none.
    void SetProgressRect(const RECT& r) { progressRect_ = r; }
    // A dialog that draws progress of its own into the bar marks it changed, and clears it once drawn.
    bool ProgressChanged() const { return run_.ProgressChanged(); }
    void MarkProgressChanged() { run_.MarkProgressChanged(); }
    void MarkProgressDrawn() { run_.TakeProgressChanged(); }

    // OK and Cancel set it as they begin; an OK that could not finish (its step was not recorded)
    // clears it again and the dialog stays open.
    void SetClosing(bool closing) { closing_ = closing; }

private:
    bool closing_ = false;
    RunController run_{this, RunController::CancelScope::AnyRun, 0};
    int settleTimeoutMs_ = 60000;
    RECT progressRect_{0, 0, 0, 0};
    RECT pageArea_{0, 0, 0, 0};
};

class CFilterDialog : public CAlgorithmDialog {
public:
    CFilterDialog();
    ~CFilterDialog() override;

    bool OnInitDialog() override;
    bool Draw(DWORD now) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnComputeDone(int job, int64_t result) override;
    void OnOK() override;
    void OnCancel() override;
    // Keeps the current result and goes on adjusting on top of it; Cancel still restores the layer
    // as it was when the dialog opened.
    virtual void Apply();
    virtual void OnApplied() {}

    // Takes the document's current layer as the live image and a copy of it as the saved copy; null
    // detaches. The dialog opens without waiting for the copy: until the first run the saved copy
    // reads the layer itself (nothing writes it meanwhile) while the copy is made on a thread of its
    // own, and the first run waits for it. False when the layer has no pixels.
    bool SetSource(COVDoc* doc);
    // Makes the saved copy the dialog's own (waits for the copy being made). False when it could
    // not be allocated.
    bool OwnSavedCopy();
    // The saved copy still reads the layer itself.
    bool SavedCopyShared() const { return savedCopyShared_; }
    bool PrepareRun() override;
    void SetViewMode(int mode);
    // Runs the blend dialog; a changed mode or opacity recomputes.
    void ChooseBlend();
    void ShowMaskMenu();
    // Records the undo step of `step` under its label with the bytes its writer stores for
    // `params`; replayable only without mask, blend or Apply. False when recording was asked for
    // and failed: the layer is then as the dialog opened it and the dialog ends with 2.
    template <typename Params>
    bool AddHistory(const StepEntryOf<Params>& step, const Params& params)
    {
        return AddHistory(step, step.Write(params));
    }
    bool AddHistory(const StepEntry& step, const StepBytes& bytes);
    // The same for any step kind and label, after OK.
    bool RecordOrTakeBack(int kind, const char16_t* label, bool replayable, uint16_t stepId, const void* params,
                          int32_t size);
    // The blend and mask restriction of a finished result (the completion does this).
    void BlendResult();
    void RestrictToMask();
    // A mask menu command (100, 101, 9001 + i).
    void ChooseMask(int command);
    bool Replayable() const;

    // The view mode shown (kViewBefore...), and the views themselves for tests that drive them as
    // the user would.
    int ViewMode() const { return viewMode_; }
    CSPicView& BeforeView() { return beforeView; }
    CSPicView& AfterView() { return afterView; }
    // The runs whose results were blended and masked.
    int ResultsMixed() const { return resultsMixed_; }
    // Applies made so far (0 before the first), and the file that keeps the layer as the dialog
    // opened it once there was one (empty before).
    int AppliedCount() const { return applied; }
    const std::filesystem::path& TakeBackFile() const { return tempPath; }
    // The copy every run reads and the layer it writes; null and empty before SetSource.
    const PixelBuffer* SavedCopy() const { return savedCopy.get(); }
    const PixelBuffer* LiveImage() const { return liveImage; }
    // The restriction of each result: the chosen mask plane (null for the whole layer), and the
    // blend mode and opacity (0..100) its result is mixed with.
    const PixelBuffer* MaskPlane() const { return mask; }
    uint16_t BlendMode() const { return blendMode; }
    uint16_t BlendOpacity() const { return opacity; }
    // Sets the blend as the blend dialog does, without recomputing.
    void SetBlend(uint16_t mode, uint16_t newOpacity)
    {
        blendMode = mode;
        opacity = newOpacity;
    }

protected:
    std::filesystem::path tempPath;
    int applied = 0;
    ScopedPixelBuffer savedCopy;
    // False for a dialog that never changes the layer: SetSource then makes no saved copy.
    bool keepsSavedCopy = true;
    PixelBuffer* liveImage = nullptr;
    const PixelBuffer* mask = nullptr;
    uint16_t blendMode = 0;
    uint16_t opacity = 100;

    // The dialog's width before it was stretched over the page: the controls' column.
    int baseWidth = 0;
    CPanelSprite viewPanel;
    CSPicView beforeView;
    CSPicView afterView;

private:
    bool ApplyButtonPresent();
    void EnableApply(bool enable);
    void UpdateMaskIcon();
    void RestoreLayer();
    // Waits for the copy being made and lets go of it; a shared saved copy reads nothing any more.
    void DropSavedCopyThread();

    ScopedPixelBuffer ownCopy_;
    std::thread copyThread_;
    bool copyMade_ = false;
    bool savedCopyShared_ = false;

    int baseHeight = 0;
    RECT viewArea{0, 0, 0, 0};
    ImageList viewStrip;
    int viewMode_ = -1;
    CSMenu maskMenu;
    int storedMaskIndex = -1;
    ScopedPixelBuffer storedMaskPlane;
    int resultsMixed_ = 0;
};

// Text of a key from the text table (the key itself when missing).
const char16_t* DialogText(const char16_t* key);
