// The cut-out editor's page: the working image with its undo log, the mask view on the left, the
// tool palette and the kind's parameter page on the right, OK and Cancel, a status line and a
// progress strip; and its two kinds, the chroma-key page (a picked key colour keys out the
// background) and the inside/outside page (strokes grow into regions that the matting turns into
// a mask).
//
// The page runs its kind's algorithm on the algorithm thread into a result buffer of its own and
// copies the result into the working image on the UI thread when the run succeeded, so the view
// never shows a half-written image. A pick or a create during a run cancels that run (only when it
// is the page's own) and starts again once it has ended.
//
// Threads: UI thread; the render thread draws the view (see mask_view.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/filters/chroma_key.h"
#include "algorithms/filters/inout_matting.h"
#include "app/contracts/cutout_pages.h"
#include "masking/mask_tool.h"
#include "masking/mask_tool_page.h"
#include "masking/mask_undo_log.h"
#include "masking/mask_view.h"
#include "ui/button.h"
#include "ui/run_controller.h"
#include "ui/static_text.h"
#include "ui/vertical_frames.h"

// Sprite ids.
constexpr int kCutoutViewId = 10;
constexpr int kCutoutFramesId = 11;
constexpr int kCutoutStatusId = 101;
// Sprite message of the key-colour picker: lParam = y * 65536 + x in image pixels.
constexpr int32_t SM_MASK_KEY_POINT = 10133;
// The right-hand column.
constexpr int kCutoutColumnWidth = 250;
constexpr uint32_t kCutoutInOutFlag = 0x800;
constexpr int kKeySampleRadius = 5;

class CCutoutPage;
class CBlueMaskPage;
class CInOutMaskPage;

// The parameter page of a kind (the second frame on the right). The cut-out page reads its settings
// when it runs and calls its result step when a run ended well.
class CMaskParamPage : public CSTabPage {
public:
    explicit CMaskParamPage(const char16_t* title) : CSTabPage(title) {}
    // Maps every alpha of the working image through the mask-level curve (the caller holds the
    // workspace's image lock).
    virtual void ApplyMaskLevel(PixelBuffer* working) = 0;
    // After a run: success or not.
    virtual void OnRunDone(bool success) {}
    // The page this one belongs to; the page sets itself when it makes its parameter page.
    CCutoutPage* OwnerPage() const { return owner; }
    void SetOwnerPage(CCutoutPage* page) { owner = page; }

protected:
    CCutoutPage* owner = nullptr;
};

// The chroma-key settings the page reads from its parameter page.
struct ChromaKeySettings {
    int lowerSpread = 2000;
    int upperSpread = 2000;
    int edgeRefinement = 2;
    int reflectionRemoval = 0;
    int feather = 0;
};

class CBlueMaskParamPageBase : public CMaskParamPage {
public:
    using CMaskParamPage::CMaskParamPage;
    virtual ChromaKeySettings Settings() = 0;
    // A key colour was picked: the colour and its H, S, L (RgbToHsl16).
    virtual void SetKeyColour(const Bgra16Pixel& colour, const Bgra16Pixel& hsl) = 0;
};

class CInOutParamPageBase : public CMaskParamPage {
public:
    using CMaskParamPage::CMaskParamPage;
    // The region planes changed (grown from strokes or edited).
    virtual void OnPlanesChanged() {}
    // Which regions and strokes the view overlays; the view reads them while it draws.
    MaskRegionSwitches& Switches() { return switches; }

protected:
    MaskRegionSwitches switches;
};

// The parameter pages come from the services' blueParamPageMaker and inOutParamPageMaker (the
// cut-out library fills them, param_pages.h, unless a test did first). Batch keying with the
// page's current key and the parameter page's mask-level table (65536 entries) is the services'
// batchChromakey; while it is empty the batch button stays greyed.

class CCutoutPage : public CMaskPage {
public:
    explicit CCutoutPage(const char16_t* title);
    ~CCutoutPage() override;

    // Workspace image and undo file; false when either fails.
    bool Prepare(const PixelBuffer& source16);

    bool OnCreate() override;
    void SetRect(int x, int y, int w, int h) override;
    bool Draw(DWORD now) override;
    void ReleaseBuffers(bool release) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    std::filesystem::path UndoFilePath() const override { return undoLog.Path(); }
    void StopWork() override;

    virtual bool CreateParameterPage() { return true; }
    virtual void OnAlgorithmDone(int jobCode, int result);
    // Starts the kind's run; false when nothing was started.
    virtual bool RunMaskAlgorithm() { return false; }
    // The area the re-matte brush may change: a plane of the image's size, all 255.
    virtual bool FillRefineArea(PixelBuffer* plane);

    bool SetActiveTool(CMaskTool* tool);
    CMaskTool* ActiveTool() const { return view.Tool(); }
    void RequestRun();
    void UncheckToolButtons();
    void RegisterTool(CMaskTool* tool) { tools.push_back(tool); }
    // A tool that goes before the page (a parameter page's own) is no longer reached.
    void UnregisterTool(CMaskTool* tool) { std::erase(tools, tool); }
    // The page's run is on the algorithm thread (its completion not yet handled).
    bool RunActive() const { return run_.InFlight(); }
    // A run was cancelled for a newer pick or create and runs again once its report is handled.
    bool RestartPending() const { return run_.RestartPending(); }
    int Progress() const { return run_.Progress(); }
    const std::u16string& StatusText() const { return statusText_; }

    // The page's parts, for the parameter pages and for tests that drive them as the user would.
    MaskUndoLog& UndoLog() { return undoLog; }
    CMaskView& View() { return view; }
    CMaskToolPage& Palette() { return palette; }
    // Errors shown by this page.
    int ErrorsShown() const { return errorsShown_; }

protected:
    MaskUndoLog undoLog;
    CMaskView view;
    CMaskToolPage palette;
    // The right-hand column: the palette, then the kind's parameter page.
    CSVerticalFrames frames;

    // Hands an algorithm to the thread with the reference image as source and the page's result
    // buffer as destination.
    bool StartRun(CAlgorithm* algorithm, void* params);
    void DrawProgress();
    // Copies the finished run's result into the working image (under the image lock) and runs the
    // mask-level step; false when there is none of the right size.
    bool TakeRunResult(CMaskParamPage* params);

    ScopedPixelBuffer runResult_;

private:
    CSStaticText status;
    std::vector<CMaskTool*> tools;
    int errorsShown_ = 0;
    // The page shares the thread with the editor: a newer request cancels only the page's own run.
    // The strip starts at 1%, drawn before the first run.
    RunController run_{this, RunController::CancelScope::OwnRun, 1};
    std::u16string statusText_;
};

struct KeySample {
    POINT point;
    Bgra16Pixel colour;
};

class CBlueMaskPage : public CCutoutPage {
public:
    explicit CBlueMaskPage(const char16_t* title);
    ~CBlueMaskPage() override;

    bool CreateParameterPage() override;
    void OnAlgorithmDone(int jobCode, int result) override;
    bool RunMaskAlgorithm() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;

    // Samples the key colour in a disc of radius 5 of the reference image around the point; a
    // sample with alpha 0 is ignored. Replaces the key and runs.
    void SetKeyPoint(POINT point);

    // The key colours sampled so far, oldest first (empty before the first pick).
    const std::vector<KeySample>& Samples() const { return samples; }
    // The block of the last run (keys, tolerances, edge, feather).
    const ChromaKeyParams& KeyParams() const { return block; }
    CBlueMaskParamPageBase* ParamPage() const { return params.get(); }

private:
    std::vector<KeySample> samples;
    CChromakey chromakey;
    ChromaKeyParams block{};
    std::unique_ptr<CBlueMaskParamPageBase> params;
    int warnOnce = 1;
};

class CInOutMaskPage : public CCutoutPage {
public:
    explicit CInOutMaskPage(const char16_t* title);
    ~CInOutMaskPage() override;

    bool CreateParameterPage() override;
    void OnAlgorithmDone(int jobCode, int result) override;
    bool RunMaskAlgorithm() override;
    // Grows the stroke plane into region planes 0 and 1 on a helper thread under the busy
    // indicator; the UI thread keeps handling its messages meanwhile. False when there are no
    // strokes or the growing failed (the planes then stay as they were).
    bool GrowStrokes();

    // The mode the page stores in its run's block (the matting does not read it); a create sets 2.
    int RunMode() const { return runMode; }
    void SetRunMode(int mode) { runMode = mode; }
    // The block of the last run.
    const InOutParams& MattingParams() const { return block; }
    CInOutParamPageBase* ParamPage() const { return params.get(); }

private:
    int runMode = 2;
    CInOutMatting matting;
    InOutParams block{};
    std::unique_ptr<CInOutParamPageBase> params;
    bool growing_ = false;
};

// Makes a page of a kind for the shell (the services' maskPageMaker).
CMaskPage* MakeCutoutPage(int kind, const char16_t* title, const PixelBuffer& source16);
