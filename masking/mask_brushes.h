// The cut-out editor's refining brushes, for the edges of a result:
// - CMaskReMatte estimates mask and colour again under the brush from up to six foreground and six
//   background colour samples taken from the picture;
// - CMaskDesatTool moves pixels of a picked spill hue towards a target colour's hue and saturation;
// - CMaskFeatherTool softens the mask with a 3 x 3 mean, more the longer the brush stays.
// Each recomputes the pixels a stroke segment covers from the stroke's snapshot and its coverage
// (the feather brush from the current alpha, over the whole stroke so far).
//
// Threads: UI thread; strokes write the working image under the workspace's image lock, spread
// over the processor's cores by rows.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/pixel_buffer.h"
#include "masking/mask_tool.h"

struct AppServices;


// Cursors of the re-matte brush: take a foreground sample, take a background sample, and "no
// sample can be taken here" (that list is full, or no sample exists yet to paint with).
constexpr int kCursorMatteForeground = kCutoutCursorBase + 197;
constexpr int kCursorMatteBackground = kCutoutCursorBase + 198;
constexpr int kCursorMatteRefused = kCutoutCursorBase + 199;
void RegisterBrushCursors();

// Options items.
constexpr int kMatteLabelId = 30000;
constexpr int kMatteForegroundSwatchId = 30030;  // + i
constexpr int kMatteBackgroundSwatchId = 30050;  // + i
constexpr int kMatteResetId = 30002;
constexpr int kMatteSampleLimit = 6;
constexpr int kMatteSwatchSide = 16;
constexpr int kDesatHueId = 30002;
constexpr int kDesatToLabelId = 30003;
constexpr int kDesatTargetId = 30004;
constexpr int kDesatIconSide = 24;

constexpr int kMatteHoverNone = -1;
constexpr int kMatteHoverPaint = 0;
constexpr int kMatteHoverForeground = 1;
constexpr int kMatteHoverBackground = 2;

class CMaskReMatte : public CMaskPaintTool {
public:
    CMaskReMatte();
    ~CMaskReMatte() override;

    bool Create(int toolId, const PixelBuffer* toolIcon, const char16_t* toolName) override;
    bool Activate() override;
    void Deactivate(CMaskTool* next) override;
    bool OnMouseMove(bool leftDown, POINT last, POINT point) override;
    bool OnMouseDown(bool left, POINT point, UINT flags) override;
    bool OnModifierKey(UINT key) override;
    bool OnOptionsMessage(SpriteMessage* message) override;
    void ApplyStroke(const RECT& rect) override;
    void OnStrokeEnd() override;
    void UpdateCursor() override;

    // The foreground colour and alpha of pixel p seen against the sample pairs: the pair that
    // explains p best (highest distance between its samples over p's distances to them) gives the
    // alpha estimate, and the foreground colour is unmixed from its background sample. False when
    // no pair explains p (best score below 0.01, e.g. identical samples). A pixel equal to a
    // background sample is background (alpha 0).
    static bool Unmix(const Bgra16Pixel& p, const std::vector<Bgra16Pixel>& foreground,
                      const std::vector<Bgra16Pixel>& background, Bgra16Pixel* result);

    // Takes the mean colour around an image point of the reference image as a sample (ignored when
    // that list is full).
    void AddSample(POINT imagePoint, bool foregroundSample);
    void ClearSamples();
    void UpdateHover();
    void RefreshSwatches();

    // The object and backdrop samples, at most kMatteSampleLimit of each.
    const std::vector<Bgra16Pixel>& Foreground() const { return foreground_; }
    const std::vector<Bgra16Pixel>& Background() const { return background_; }
    // What a press would do where the pointer is (kMatteHover...).
    int Hover() const { return hover_; }
    // The plane of pixels a stroke may change (255) or must keep (0), one byte a pixel, filled on
    // activation from the page (the whole picture without one); a caller may narrow it before a
    // stroke.
    PixelBuffer* RefineArea() { return refineArea_; }

private:
    bool PointInImage(POINT areaPoint, POINT* image) const;
    void ShowReference(bool show);
    void SwatchClicked(std::vector<Bgra16Pixel>* list, size_t index);

    ScopedPixelBuffer checker_;
    ScopedPixelBuffer swatch_;
    // The coverage each pixel was last recomputed with in this stroke: a pixel whose coverage did
    // not change since would come out the same, so it is skipped.
    ScopedPixelBuffer appliedCoverage_;
    bool showingReference_ = false;
    std::vector<Bgra16Pixel> foreground_;
    std::vector<Bgra16Pixel> background_;
    int hover_ = kMatteHoverNone;
    ScopedPixelBuffer refineArea_;
    int savedViewMode_ = 1;
};

class CMaskDesatTool : public CMaskPaintTool {
public:
    CMaskDesatTool();
    ~CMaskDesatTool() override;

    bool Create(int toolId, const PixelBuffer* toolIcon, const char16_t* toolName) override;
    bool Activate() override;
    bool OnMouseMove(bool leftDown, POINT last, POINT point) override;
    bool OnMouseDown(bool left, POINT point, UINT flags) override;
    bool OnOptionsMessage(SpriteMessage* message) override;
    void ApplyStroke(const RECT& rect) override;

    // Samples the colour around an image point (the reference image where the working image is cut
    // away) as the spill hue (state 1) or the target (state 2); then painting (state 0).
    void PickColour(POINT imagePoint);
    // The hue colour and the weight of every hue by its circular distance d from the spill hue:
    // 255 up to 2499, (50000 - 10 d) / 98 up to 4999, then 0.
    void BuildHueTable();
    void RefreshButtons();
    void SetTarget(const Bgra16Pixel& colour);
    // Forgets the spill hue: nothing is painted until a new one is picked.
    void ForgetHue();
    // Takes hue (0..65535) as the spill hue, as a choice in the colour dialog does, and paints next.
    void UseSpillHue(int hue);

    // 0 painting, 1 picking the spill hue, 2 picking the target colour.
    int State() const { return state_; }
    // The spill hue, -1 for none.
    int SpillHue() const { return spillHue_; }
    // The weight (0..255) a hue is changed with.
    int HueWeight(int hue) const { return weights_[static_cast<size_t>(hue)]; }
    const Bgra16Pixel& HueColour() const { return hueColour_; }
    const Bgra16Pixel& TargetColour() const { return targetColour_; }

private:
    ScopedPixelBuffer hueIcon_;
    ScopedPixelBuffer targetIcon_;
    int state_ = 1;
    int spillHue_ = -1;
    std::vector<uint8_t> weights_;
    Bgra16Pixel hueColour_{0, 0, 0, 0xFFFF};
    Bgra16Pixel targetColour_{0, 0, 0, 0xFFFF};
    Bgra16Pixel targetHsl_{0, 0, 0, 0xFFFF};
};

class CMaskFeatherTool : public CMaskPaintTool {
public:
    void ApplyStroke(const RECT& rect) override;
};

// The weight of a hue at circular distance d from the spill hue.
int SpillWeight(int distance);
// Circular distance of two hues (0..65535).
int HueDistance(int a, int b);

// Fills the palette's tool maker with the area tool and the three brushes.
void InstallMaskRefiningTools(AppServices& services);
