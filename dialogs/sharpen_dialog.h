// Advanced sharpening: unsharp masking with a radius in pixels or in percent of the picture's
// smaller side, an amount, and a curve that weights the sharpening by the strength of the detail.
// Four presets set all three. OK records the block with the curve packed into 132 points.
//
// Threads: UI thread. A run reads its own copy of the curve table, taken when it starts, so that
// editing the curve during a run never changes the table under it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "algorithms/filters/effect_steps.h"
#include "algorithms/filters/sharpen.h"
#include "algorithms/tone/tone_lut.h"
#include "app/contracts/command_ids.h"
#include "app/contracts/services.h"
#include "dialogs/algorithm_dialog.h"
#include "dialogs/curve_box.h"
#include "ui/button.h"
#include "ui/menu.h"

struct AppServices;

constexpr int kSharpenTemplateId = 167;
constexpr int kSharpenCurveBoxId = 9990;
constexpr int kSharpenPresetMenuId = 9991;
constexpr int kSharpenUnitButton = 1132;
constexpr int kSharpenPresetButton = 1052;
constexpr int kSharpenPresetPixel = 201;
constexpr int kSharpenPresetCamera = 202;
constexpr int kSharpenPresetContrast = 203;
constexpr int kSharpenPresetTexture = 204;

// The radius a slider value gives: value / 10 pixels, or value percent of a third of the smaller
// side (value x min(width, height) / 300); never 0 (0 becomes 0.1).
double SharpenRadius(int sliderValue, bool pixels, int width, int height);

class CSharpenDlg : public CFilterDialog {
public:
    explicit CSharpenDlg(int openingArgument = 0);
    ~CSharpenDlg() override;
    bool OnInitDialog() override;
    bool Compute() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    void Apply() override;

    // The radius slider's range, value and unit, and the unit button's text, for the unit flag.
    void ShowUnit();
    void SetStandardCurve();
    void SetTextureCurve();
    void ChoosePreset(int id);
    // The step of the last run; it points into the dialog's curve points.
    SharpenStepParams StepParams() const { return {block, runPoints}; }

    const SharpenParams& Params() const { return block; }
    // The curve box, for tests that drag it as the user would.
    CCurveBox& CurveBox() { return box; }
    // 1 pixels, 0 per cent.
    int PixelUnit() const { return pixels; }
    // The unit button and the preset menu, for tests that use them as the user would.
    CSButton* UnitButton() const { return unitButton; }
    CSMenu& PresetMenu() { return presetMenu; }
    CSButton* PresetButton() const { return presetButton; }
    // The argument the dialog was opened with (1 from the view's sharpen command).
    int OpeningArgument() const { return openingArgument; }

private:
    CCurveBox box;
    CSharpen algorithm;
    SharpenParams block{};
    CSMenu presetMenu;
    CSButton* unitButton = nullptr;
    CSButton* presetButton = nullptr;
    int pixels = 1;
    int openingArgument = 0;
    // The curve of the run in flight (or last run): its packed points and the table built from
    // them, which is what a replay of the step builds too.
    uint16_t runPoints[kCurvePointCount] = {};
    std::vector<uint16_t> runTable;
};

void RegisterSharpenDialog(AppServices& services);
