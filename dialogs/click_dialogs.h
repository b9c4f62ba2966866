// The adjustments driven by one click into the picture: white balance (the clicked colour becomes
// neutral) and spot metering (the exposure follows the clicked spot's brightness). CClickDlg turns
// the before view into a picking tool, averages the saved copy over a small disc around the picked
// pixel and hands that mean colour to the algorithm as its whole parameter block. Both record an
// undo step that is never replayed.
//
// Threads: UI thread.
#pragma once

#include <cstdint>

#include "algorithms/tone/white_balance.h"
#include "core/pixel_buffer.h"
#include "dialogs/algorithm_dialog.h"

struct AppServices;

class CSStaticText;

constexpr int kClickTemplateId = 155;
constexpr int kClickTipControlId = 1002;
constexpr int kClickTipCapacity = 1024;
// The cursor over the before view while picking: the toolkit's cross-hair.
constexpr int kPickCursorId = IDC_CROSS;

// The mean of a BGRA16 image over the disc of radius r (below 1 counts as 1) around (x, y): every
// position with a distance below r counts once, with four zeros where it lies outside the image;
// each channel's integer sum is divided by the count, truncated. All zeros when the mean alpha is 0;
// otherwise (blue, green, red, alpha). All zeros as well for a missing image.
GreyPointParams SampleImageDisc(const PixelBuffer* image, int x, int y, int radius);

class CClickDlg : public CFilterDialog {
public:
    bool OnInitDialog() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    // The default completion, and after the first successful result the before and after views
    // side by side.
    void OnComputeDone(int job, int64_t result) override;
    // A picked image pixel, x | y << 32.
    virtual void OnPickPoint(uint64_t point) = 0;

    // The saved copy's mean colour around the point (SampleImageDisc).
    GreyPointParams SampleDisc(POINT point, int radius);

    // The sampled colour, which is also the algorithm's block.
    const GreyPointParams& Params() const { return block; }
    // The tip's text control (null before OnInitDialog).
    CSStaticText* TipControl() const { return tipControl; }

protected:
    char16_t tipText[kClickTipCapacity] = {};
    // The sampled colour, which is also the algorithm's block.
    GreyPointParams block{};
    // The copy the last run reads, made when it starts: a click during a run changes only block.
    GreyPointParams runBlock{};
    CSStaticText* tipControl = nullptr;

protected:
    // Copies the tip, runs OnInitDialog and shows the title; false when either fails.
    bool InitClickDialog(const char16_t* tipKey, const char16_t* titleKey);
    // The radius in image pixels of a disc that is `screenPixels` wide on screen at the before
    // view's zoom.
    int PickRadius(double screenPixels);
    // Records the undo step under that label once OK has ended the dialog.
    void RecordStep(const char16_t* labelKey);
};

class CWBDlg : public CClickDlg {
public:
    bool OnInitDialog() override;
    bool Compute() override;
    void OnPickPoint(uint64_t point) override;
    void OnOK() override;

private:
    CWhiteBalance algorithm;
};

class CSpotMeteringDlg : public CClickDlg {
public:
    bool OnInitDialog() override;
    bool Compute() override;
    void OnPickPoint(uint64_t point) override;
    void OnOK() override;

private:
    CSpotMetering algorithm;
};

// The editor's openers of the two dialogs.
void RegisterClickDialogs(AppServices& services);
