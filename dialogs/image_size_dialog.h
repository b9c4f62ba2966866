// The image size dialog resamples the whole document (every layer with its position, the
// selection and the stored masks) with one of five kernels; OK runs CImageSize once and records
// the replayable step 12. The advanced kernel's settings sit right of the separator and are cut off
// while another kernel is chosen. CAskImageSizeTypeDlg asks, when the history's steps are copied
// for other photos, which dimension a recorded image-size step keeps.
//
// Threads: UI thread. The run resizes the document on the algorithm thread; the dialog touches the
// document only once the run reported back.
#pragma once

#include <cstdint>
#include <string>

#include "algorithms/resample/image_size.h"
#include "dialogs/algorithm_dialog.h"
#include "ui/menu.h"

struct AppServices;

class CSButton;

constexpr int kImageSizeTemplateId = 152;
constexpr int kImageSizeTypeTemplateId = 180;
constexpr int kImageSizeJob = 100;
constexpr int kImageSizeKernelButton = 1069;
// Above this many pixels OK asks first.
constexpr int64_t kImageSizeLargePixels = 30000000;

// The other side while proportions are kept: int(n / aspect + 0.5) for a typed width, int(n *
// aspect + 0.5) for a typed height; -1 when n is outside 11..32767 (the other edit stays).
int ProportionalSide(int64_t typed, double aspect, bool typedWidth);

class CImageSizeDlg : public CAlgorithmDialog {
public:
    CImageSizeDlg();
    ~CImageSizeDlg() override;

    bool OnInitDialog() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    void SetDefaultFocus() override;
    bool Compute() override;
    void OnComputeDone(int job, int64_t result) override;

    void ChooseKernel(int id);
    // True while the dialog shows the advanced settings (its full width).
    bool Widened() const { return width >= fullWidth; }

    // The chosen kernel (kResample...) and the menu that offers them.
    int32_t Kernel() const { return kernel; }
    CSMenu& KernelMenu() { return menu; }

private:
    void SyncProportion(int changedId);
    void EnableOk(bool enable);

    int32_t kernel = kResampleAdvanced;
    COVDoc* doc = nullptr;
    CSMenu menu;
    CImageSize algorithm;
    ImageSizeParams block{};
    uint32_t details = 75;
    uint32_t sharpen = 35;
    uint32_t clearEdge = 1;
    int32_t newWidth = 0;
    int32_t newHeight = 0;
    uint32_t keepProportion = 1;
    CSButton* kernelButton = nullptr;
    double aspect = 1.0;
    RECT fullRect{0, 0, 0, 0};
    int fullWidth = 0;
    // The selection as OK found it: the history keeps none, so taking back a resize whose step
    // could not be recorded puts this one back.
    ScopedPixelBuffer selectionBefore_;
};

class CAskImageSizeTypeDlg : public CDialogSprite {
public:
    bool OnInitDialog() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void UpdateChoice();

    // The 48-byte block inside a copied step that the answer is written into: width at 4, height
    // at 8, size type at 40. Before Create.
    void SetBlock(uint8_t* stepBlock) { block = stepBlock; }

private:
    uint8_t* block = nullptr;
};

// Runs the question on a copied step's block; true only when it ends with OK.
bool AskImageSizeType(uint8_t* block);

void RegisterImageSizeDialog(AppServices& services);
