// The tone-curve adjustment: five curves (RGB, red, green, blue, luminance), each edited in a
// curve box with up to ten points, in 8-bit sRGB or linear 16-bit terms, with automatic and
// adaptive curves from the image's histogram and a picker that marks a sampled colour on the
// curve. Only the group shown is applied: the RGB curve alone, the three colour curves together,
// or the luminance curve alone. OK records the tables in their 132-point form.
//
// Threads: UI thread.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/tone/curves.h"
#include "algorithms/tone/tone_steps.h"
#include "dialogs/algorithm_dialog.h"
#include "dialogs/curve_box.h"
#include "formats/image_list.h"
#include "ui/button.h"
#include "ui/menu.h"
#include "ui/panel.h"

struct AppServices;

constexpr int kCurvesTemplateId = 162;

constexpr int kCurveBoxId = 9990;
constexpr int kCurvePanelId = 9991;
constexpr int kCurveChannelMenuId = 200;
constexpr int kCurveChannelButton = 1119;
constexpr int kCurveResetButton = 1122;
constexpr int kCurveTool8Bit = 3001;
constexpr int kCurveTool16Bit = 3002;
constexpr int kCurveToolPolyline = 3003;
constexpr int kCurveToolSpline = 3004;
constexpr int kCurveToolPicker = 3005;
constexpr int kCurveToolAuto = 3006;
constexpr int kCurveToolAdaptive = 3007;
constexpr int kCurveChannels = 5;

// The picker item's icon: a copy of cell with a swatch of the sampled colour in its top left
// corner. False (icon untouched) when nothing was sampled (luminance 0) or the copy fails.
bool PickerSwatchIcon(ScopedPixelBuffer& icon, const PixelBuffer* cell, Bgra16Pixel sampled);

// The automatic (black and white points at 1/300 of the samples) and adaptive (equalising)
// curves of a histogram of 65536 bins holding samples samples; black and white receive the end
// points of the curve.
void AutoCurveTable(const std::vector<uint64_t>& bins, uint64_t samples, int bitMode, uint16_t* table, int* black,
                    int* white);
void AdaptiveCurveTable(const std::vector<uint64_t>& bins, uint64_t samples, uint16_t* table);

class CCurveDlg : public CFilterDialog {
public:
    CCurveDlg();
    ~CCurveDlg() override;
    bool OnInitDialog() override;
    bool Compute() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    void Apply() override;
    bool Draw(DWORD now) override;
    void ReleaseBuffers(bool release) override;

    void Reset();
    void SelectChannel(int channel, bool save);
    void UpdateButtons();
    void SetPicking(bool on);
    void ComputedCurve(bool adaptive);
    uint16_t* ChannelTable(int channel) { return tables.data() + static_cast<size_t>(channel) * kCurveBoxTableSize; }
    // The step of the group last computed (or of the channel shown before any run); it points
    // into the dialog's tables.
    CurvesStepParams StepParams() const;

    CCurveBox& Box() { return box; }
    CPanelSprite& ToolPanel() { return toolPanel; }
    const CurveParams& Params() const { return block; }
    // 1 while the picker waits for a click on the photo.
    int Picking() const { return picking; }
    // The colour the picker last sampled from the saved copy.
    Bgra16Pixel Sampled() const { return sampled; }
    // Point index of the points kept for channel (0 RGB .. 4 luminance) while another is shown.
    const CurveBoxPoint& StoredPoint(int channel, int index) const { return stored[channel][index]; }

private:
    CPanelSprite toolPanel;
    CCurveBox box;
    ImageList toolStrip;
    CSMenu channelMenu;
    CurveBoxPoint stored[kCurveChannels][kCurveBoxMaxPoints];
    std::vector<uint16_t> tables;
    // The group's tables as the last run reads them (copied when it starts).
    std::vector<uint16_t> runTables;
    CSButton* channelButton = nullptr;
    int picking = 0;
    int rememberedViewMode = kViewAfter;
    Bgra16Pixel sampled{0, 0, 0, 0xFFFF};
    CCurve algorithm;
    CurveParams block{};
    int computedMode = -1;
    ScopedPixelBuffer pickerIcon_;
};

void RegisterCurvesDialog(AppServices& services);
