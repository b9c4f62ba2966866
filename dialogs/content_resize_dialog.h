// The content-aware resize dialog: the current layer is made narrower or lower by removing its
// least visible seams. The user drags the bottom-right handle of a frame over the preview (one
// dimension per drag, only smaller), may protect the selection or a stored mask, and may impose a
// crop proportion. An analysis pass runs first and again whenever the protected area changes; OK
// takes the last result and records a whole-document step that does not replay.
//
// Threads: UI thread; Draw on the render thread under the dialog's lock, which also guards the
// display copy, the rectangles and the handle. The algorithm thread writes the result buffer while
// a pass is in flight; the dialog reads it only in the completion.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "algorithms/resample/seam_carving.h"
#include "dialogs/algorithm_dialog.h"
#include "dialogs/ratio_presets.h"
#include "ui/menu.h"

struct AppServices;

class CSButton;

constexpr int kContentResizeTemplateId = 151;
constexpr int kContentAnalysisJob = 100;
constexpr int kContentResizeJob = 0;
constexpr int kContentProtectButton = 1066;
constexpr int kContentPresetButton = 1052;
constexpr int kContentAnalysingStatic = 1002;
constexpr int kContentPresetCustom = 200;
constexpr int kContentPresetFirst = 201;
constexpr int kContentHandleSize = 24;

// The presets offered for a picture: all for a square one, those at least as wide as high for a
// landscape one, those at least as high as wide for a portrait one, in file order. A preset with a
// zero part has no proportion and is never offered.
std::vector<RatioPreset> OfferedRatioPresets(const std::vector<RatioPreset>& all, int width, int height);
// The target size for a handle at (hx, hy) in a frame, rounded to nearest, at least 1 x 1.
void ContentTargetFromFrame(const RECT& frame, POINT handle, int sourceWidth, int sourceHeight, int* width,
                            int* height);
// Where a drag to (x, y) puts the handle: on the frame's right edge when the pointer is farther
// inside from the bottom edge than from the right one, else on the bottom edge; never outside.
POINT ContentHandleForPointer(const RECT& frame, POINT pointer);

class CContentResizeDlg : public CAlgorithmDialog {
public:
    CContentResizeDlg();
    ~CContentResizeDlg() override;

    void SetRect(int x, int y, int w, int h) override;
    bool Draw(DWORD now) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    void OnCaptureLost(int) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    bool OnInitDialog() override;
    void OnOK() override;
    bool Compute() override;
    void OnComputeDone(int job, int64_t result) override;

    void StartAnalysis();
    // Sets the target from the frame and handle and recomputes.
    void TargetFromFrame();
    void ApplyPresetRatio(int a, int b);
    RECT Frame();
    POINT Handle();

    // Sets the target size and recomputes, as a finished drag of the handle does.
    void ResizeTo(int width, int height);
    // Replaces the presets the preset menu offers (those of the preset file by default).
    void OfferPresets(std::vector<RatioPreset> presets) { offered = std::move(presets); }
    // The chosen preset's proportion (0 : 0 for a free frame) and the target size.
    int RatioWidth() const { return ratioA; }
    int RatioHeight() const { return ratioB; }
    int TargetWidth() const { return targetWidth; }
    int TargetHeight() const { return targetHeight; }
    // The size of the result on show; 0 before the first.
    int ShownWidth() const { return shownWidth; }
    int ShownHeight() const { return shownHeight; }
    // True while the picture's energy is being analysed (no resize runs until it is done).
    bool Analysing() const { return analysing != 0; }
    // The pointer's drag: 0 none, 1 the handle.
    int Dragging() const { return drag; }
    // The plane the resize keeps (a stored mask or the selection), null for none.
    const PixelBuffer* Protection() const { return protect; }
    // The preview's picture and where it is drawn (read them under the dialog's lock).
    const PixelBuffer* Display() const { return display.get(); }
    RECT ImageRect() const { return imageRect; }
    // The dialog's one menu (the protect and preset choices), for tests that choose as the user would.
    CSMenu& ChoiceMenu() { return menu; }

private:
    RatioPresetList allPresets;
    std::vector<RatioPreset> offered;
    CSMenu menu;
    const PixelBuffer* protect = nullptr;
    ScopedPixelBuffer protectCopy;
    int maskIndex = -1;
    int ratioA = 0;
    int ratioB = 0;
    ScopedPixelBuffer result;
    ScopedPixelBuffer display;
    PixelBuffer* source = nullptr;
    CContentAwareScale algorithm;
    ContentAwareScaleParams block{};
    int targetWidth = 0;
    int targetHeight = 0;
    int analysing = 0;
    RECT previewArea{0, 0, 0, 0};
    RECT imageRect{0, 0, 0, 0};
    RECT frame{0, 0, 0, 0};
    POINT handle{-1, -1};
    int drag = 0;
    ScopedPixelBuffer handleImage;
    int shownWidth = 0;
    int shownHeight = 0;

    void LayOutFrame();
    void EnableChoices(bool enable);
    void SetButtonText(int id, const char16_t* text);
    void ProtectChanged();
    void ChooseMenu(int id);
};

void RegisterContentResizeDialog(AppServices& services);
