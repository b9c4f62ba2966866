// Straightening and lens correction of the current layer: one large live preview of the whole
// result with two guide lines the user drags to line up horizons and verticals, a slider and an
// auto-crop box. CFreeRotateDlg turns the layer by -180..180 degrees (step 8); CBarrelDistortDlg
// bends it by -100..100 (step 10). OK runs the algorithm once more at full size with the crop the
// user chose, replaces the layer, gives the document its size and drops the selection and masks.
//
// Threads: UI thread; Draw on the render thread under the dialog's lock, which also guards the
// display copy and the rectangles the mouse handlers read. The algorithm thread writes the result
// buffer while a run is in flight; the dialog reads it only in the completion.
#pragma once

#include <cstdint>

#include "algorithms/resample/free_rotation.h"
#include "dialogs/algorithm_dialog.h"
#include "formats/image_list.h"

struct AppServices;

class CSliderSprite;

constexpr int kRotateTemplateId = 141;
constexpr int kRotateSliderId = 1058;
constexpr int kRotateAutoCropId = 1059;
constexpr int kRotateSeparatorId = 1057;
constexpr int kRotatePreviewJob = 1;
constexpr int kRotateFinalJob = 100;

// Guide drag states.
constexpr int kGuideDragNone = 0;
constexpr int kGuideDragVertical = 1;
constexpr int kGuideDragHorizontal = 2;

// The fitted picture inside the preview area: the result's aspect kept, centred, inset by 10.
RECT FitPreviewRect(const RECT& area, int resultWidth, int resultHeight);

class CFreeRotateDlg : public CAlgorithmDialog {
public:
    CFreeRotateDlg();
    ~CFreeRotateDlg() override;

    void SetRect(int x, int y, int w, int h) override;
    bool Draw(DWORD now) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    void OnCaptureLost(int) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool Compute() override;
    void OnComputeDone(int job, int64_t result) override;

    // The slider's contribution: degrees for the rotation, the amount's hundredths for the lens.
    int SliderValue() const;
    RECT ImageRect();
    POINT Guides();

    CSliderSprite* Slider() const { return slider; }
    // The preview on show (Bgra8), and the slider value it was made for; INT32_MIN before the first.
    const PixelBuffer* Display() const { return display.get(); }
    int ShownValue() const { return shownValue; }
    int PreviewsShown() const { return previewsShown; }
    // OK has started the full-size run: no further preview starts.
    bool FinalRunStarted() const { return finalRunStarted; }
    // kGuideDragNone, kGuideDragVertical or kGuideDragHorizontal.
    int GuideDrag() const { return drag; }

protected:
    // Fills the block for a preview (no crop) or the final run, and starts the run.
    virtual bool StartPass(int job, bool final);
    virtual bool RecordStep();
    bool BaseInit();
    void SetUpSlider(int minimum, int maximum);

    ScopedPixelBuffer result;
    PixelBuffer* source = nullptr;
    uint32_t autoCrop = 1;
    int iconIndex = 0;

private:
    void RefitImage();
    void EnableOk(bool enable);

    CRotate rotate;
    RotateParams block{};
    ScopedPixelBuffer display;
    CSliderSprite* slider = nullptr;
    ImageList icons;
    RECT previewArea{0, 0, 0, 0};
    RECT imageRect{0, 0, 0, 0};
    int guideX = 0;
    int guideY = 0;
    int drag = kGuideDragNone;
    int shownValue = INT32_MIN;
    int previewsShown = 0;
    bool finalRunStarted = false;
    bool cancelling_ = false;
};

class CBarrelDistortDlg : public CFreeRotateDlg {
public:
    bool OnInitDialog() override;

    const BarrelDistortParams& Params() const { return barrelBlock; }

protected:
    bool StartPass(int job, bool final) override;
    bool RecordStep() override;

private:
    CBarrelDistort barrel;
    BarrelDistortParams barrelBlock{};
};

// Rotation: whole degrees turned into radians with the dialog's pi.
RotateParams RotateBlockFromSlider(int degrees, bool crop);
// Lens: the slider's -100..100 turned into the amount 1..-1.
BarrelDistortParams BarrelBlockFromSlider(int value, bool crop);

void RegisterRotateDialogs(AppServices& services);
