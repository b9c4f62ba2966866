// Colour enhancement: the current layer and three processed variants of it in a 2 x 2 grid of
// views; a click picks one and OK runs the picked processing on the full-size layer. CCompareDlg
// carries the grid, the thumbnails, the chain of variant runs and the check mark; CColorEnhanceDlg
// names the three variants (a film colour boost, more saturation, more colour contrast). The step
// it records is a whole-document one that is never replayed.
//
// Threads: UI thread; the algorithm thread reads a thumbnail (or the layer) and writes a variant
// thumbnail (or the full-size result) while a run is in flight.
#pragma once

#include <cstdint>

#include "algorithms/tone/colour_adjust.h"
#include "algorithms/tone/film_adjust.h"
#include "core/pixel_buffer.h"
#include "dialogs/algorithm_dialog.h"
#include "ui/overlay.h"

struct AppServices;

constexpr int kColourEnhanceTemplateId = 160;
constexpr int kCompareViewFirstId = 9990;
constexpr int kCompareCheckId = 9995;
constexpr int kCompareVariants = 3;
// Thumbnails are made no larger than this on their longer side.
constexpr int kCompareThumbnailSide = 1280;
// Job numbers: 1..3 the variant thumbnails, this one the full-size run.
constexpr int kCompareFullSizeJob = 5;

// The thumbnail size of a width x height layer: the larger side scaled down to
// kCompareThumbnailSide (the other in proportion, at least 1), or the size itself.
void CompareThumbnailSize(int width, int height, int* thumbWidth, int* thumbHeight);

class CCompareDlg : public CAlgorithmDialog {
public:
    CCompareDlg() = default;
    ~CCompareDlg() override = default;

    bool OnInitDialog() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    // Starts the chain of variant runs with the first variant.
    bool Compute() override;
    void OnComputeDone(int job, int64_t result) override;
    // Stops the thumbnail chain, then runs the chosen variant on the full-size layer; the dialog
    // ends once that run is in (or at once, like Cancel, for the original).
    void OnOK() override;

    // Starts step n: variant n (1..3) on the thumbnails, or kCompareFullSizeJob, the chosen
    // variant on the full-size layer. False when nothing was started.
    virtual bool OnApplied(int step) = 0;
    // Records the finished full-size result, now in the layer, and ends the dialog. False when the
    // step could not be recorded: the caller then takes the result back out of the layer.
    virtual bool Apply() = 0;

    // Picks the view of variant (0 the original) and moves the check mark onto it.
    void Choose(int variant);

    // The picked view (0 the original, 1..3 the variants).
    int Chosen() const { return chosen; }
    // The view of variant n (0 the original) and its thumbnail (Bgra16).
    CSPicView& View(int n) { return views[n]; }
    const PixelBuffer* Thumbnail(int n) const { return thumbnails[n].get(); }
    // Variant runs whose thumbnails came back.
    int VariantsDone() const { return variantsDone; }

protected:
    // Starts a variant's algorithm on the thumbnails (step 1..3) or on the full-size layer.
    bool StartVariant(CAlgorithm* algorithm, void* params, int step);
    PixelBuffer* LayerPixels();

    int chosen = 0;

private:
    CSPicView views[kCompareVariants + 1];
    RECT viewRects[kCompareVariants + 1]{};
    // The source thumbnail, then one per variant.
    ScopedPixelBuffer thumbnails[kCompareVariants + 1];
    ScopedPixelBuffer fullResult;
    CSOverlay checkMark;
    ScopedPixelBuffer checkImage;
    // Set by OK: the thumbnail chain takes no further step.
    bool chainStopped = false;
    int variantsDone = 0;
};

class CColorEnhanceDlg : public CCompareDlg {
public:
    bool OnApplied(int step) override;
    bool Apply() override;

private:
    CAFilmAdjust filmAlgorithm;
    FilmAdjustParams filmBlock{};
    CColorAdjust adjustAlgorithm;
    ColorAdjustParams adjustBlock{};
    CColorContrast contrastAlgorithm;
    ColorContrastParams contrastBlock{};
};

// The three variants' blocks as the dialog runs them.
FilmAdjustParams ColourEnhanceFilmBlock();
ColorAdjustParams ColourEnhanceSaturationBlock();
ColorContrastParams ColourEnhanceContrastBlock();
// The undo label key of a variant (1..3), null for the original.
const char16_t* ColourEnhanceLabelKey(int variant);

// The editor's opener of the colour enhancement.
void RegisterEnhanceDialogs(AppServices& services);
