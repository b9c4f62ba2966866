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

#include "app/contracts/dialog_workspace.h"
#include "core/pixel_buffer.h"
#include "core/step_entry.h"
#include "formats/image_list.h"
#include "ui/dialog_sprite.h"
#include "ui/menu.h"
#include "ui/panel.h"
#include "ui/pic_view.h"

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
    // A run ended on the UI thread. The default tells the user of a failure ("algorithmerror") and
    // takes up a pending restart.
    virtual void OnComputeDone(int job, int64_t result);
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
    int settleTimeoutMs = 60000;
    bool RunInFlight() const { return runInFlight_; }
    int ProgressPercent() const { return progressPercent; }

    int restartPending = 0;
    int progressPercent = 0;
    int progressChanged = 0;
    COVDoc* document = nullptr;
    HistoryStore* history = nullptr;
    RECT progressRect{0, 0, 0, 0};
    int recordHistory = 1;
    // Runs started, and completions handled (tests and diagnostics).
    int runsStarted = 0;
    int runsCompleted = 0;

protected:
    // Cancels the run in flight and waits for it; false (the user is told) while it still runs,
    // and then the dialog must not end.
    bool StopRunsForCancel();

    // Set once OK or Cancel has begun: later completions change nothing.
    bool closing_ = false;
    RECT pageArea_{0, 0, 0, 0};

private:
    void HandleCompletion(int job, int64_t result);
    bool runInFlight_ = false;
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

    // Takes the document's current layer as the live image and a copy of it as the saved copy
    // (false when the copy fails); null detaches.
    bool SetSource(COVDoc* doc);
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

    int baseWidth = 0;
    int baseHeight = 0;
    CPanelSprite viewPanel;
    CSPicView beforeView;
    CSPicView afterView;
    RECT viewArea{0, 0, 0, 0};
    ImageList viewStrip;
    int viewMode = -1;
    std::filesystem::path tempPath;
    int applied = 0;
    ScopedPixelBuffer savedCopy;
    // False for a dialog that never changes the layer: SetSource then makes no saved copy.
    bool keepsSavedCopy = true;
    PixelBuffer* liveImage = nullptr;
    const PixelBuffer* mask = nullptr;
    CSMenu maskMenu;
    int storedMaskIndex = -1;
    ScopedPixelBuffer storedMaskPlane;
    uint16_t blendMode = 0;
    uint16_t opacity = 100;
    // The runs whose results were blended and masked (tests).
    int resultsMixed = 0;

private:
    bool ApplyButtonPresent();
    void EnableApply(bool enable);
    void UpdateMaskIcon();
    void RestoreLayer();
};

// Text of a key from the text table (the key itself when missing).
const char16_t* DialogText(const char16_t* key);
