// The HDR merge dialog: two or three exposures of one scene, each with its brightness and its
// alignment to the reference photo, merged by CHDRMerge into a document of the dialog's own, with
// sliders for how much highlight, middle and shadow detail each contributes.
//
// The three weight sliders are kept summing to 100; the weights reach the merge in 256ths of their
// sum. With every weight at 0 nothing is merged and the last result stays.
//
// Threads: UI thread; the merge runs on the algorithm thread through CFilterDialog.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/filters/hdr_merge.h"
#include "algorithms/filters/photo_align.h"
#include "core/document.h"
#include "dialogs/algorithm_dialog.h"

constexpr int kHdrTemplateId = 190;
constexpr int kHdrHighlightSlider = 1203;
constexpr int kHdrMiddleSlider = 1204;
constexpr int kHdrShadowSlider = 1141;
constexpr int kHdrEnhanceSlider = 1205;
constexpr int kHdrRadiusSlider = 1130;

// The three weight sliders' values.
struct HdrSliderWeights {
    int highlight = 0;
    int middle = 0;
    int shadow = 0;
};

// The weights in 256ths of their sum (integer division); the middle counts 0 with two exposures.
// False, *out untouched, when the sum is 0.
bool HdrWeightsIn256ths(const HdrSliderWeights& sliders, bool three, HdrSliderWeights* out);

// The other weights after one weight slider moved to `value`; `before` holds the values before the
// move. A slider id that is not a weight slider changes nothing.
HdrSliderWeights MoveHdrWeightSlider(int sliderId, int value, const HdrSliderWeights& before, bool three);

struct HdrExposure {
    std::filesystem::path path;
    std::u16string displayName;  // at most 256 units
    ScopedPixelBuffer image;     // Bgra16
    int brightness = 0;          // 0..255
    AlignmentMatrix alignment;
};

// Why an exposure could not be added.
struct ExposureRefusal {
    enum class Kind { kNone, kUnreadable, kUnreadLayout, kNoMemory };
    Kind kind = Kind::kNone;
    // The reader's words for a layout it does not take (kUnreadLayout).
    std::string layout;
};

// Darkest first by brightness as an unsigned byte; equal brightness keeps the given order.
void SortExposuresByBrightness(std::vector<std::unique_ptr<HdrExposure>>* exposures);

class CHDRDialog : public CFilterDialog {
public:
    CHDRDialog();
    ~CHDRDialog() override;

    // Decodes the photo and adds it to the list. False when it cannot be decoded or converted;
    // *refusal (when given) then says whether the file could not be read, holds a layout no reader
    // takes, or memory ran out.
    bool AddExposure(const std::filesystem::path& path, const std::u16string& displayName, int brightness,
                     const AlignmentMatrix& alignment, ExposureRefusal* refusal = nullptr);

    // False (the dialog does not open) with fewer than 2 or more than 3 exposures, exposures of
    // different sizes, or a base layer that cannot be made.
    bool OnInitDialog() override;
    bool Compute() override;
    COVDoc* GetDocument() override { return &document_; }
    int64_t OnSpriteMessage(SpriteMessage* message) override;

    // The slider values (tests read them, the sliders are the truth).
    HdrSliderWeights SliderWeights();
    bool ThreeExposures() const { return exposures.size() == 3; }

    std::vector<std::unique_ptr<HdrExposure>> exposures;
    HdrExposure* darkest = nullptr;
    HdrExposure* middle = nullptr;
    HdrExposure* brightest = nullptr;
    HdrMergeParams block;
    CHDRMerge merge;
    // Runs skipped because every weight was 0 (tests).
    int zeroWeightSkips = 0;

private:
    bool SetBaseLayer(HdrExposure* base);
    void SetWeightSliders(const HdrSliderWeights& weights);

    COVDoc document_;
    HdrSliderWeights shown_;
};

// Receives the merged document, the path it is shown under and the photo whose metadata it takes;
// the default opens a copy of it in a new editor page.
using HdrResultSink = std::function<void(const std::u16string& path, const COVDoc* merged,
                                         const std::filesystem::path& recordSource)>;

// The HDR command (MergeHdr, output/multi_photo.h) over these photos with the program's host, the
// merge going to the sink when one is given. True when a merge was handed on.
bool RunHdrMerge(const std::vector<std::filesystem::path>& photos, const HdrResultSink& sink = {});
