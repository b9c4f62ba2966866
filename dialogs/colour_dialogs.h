// The colour dialogs: the channel mixer (each output channel, or one grey output, as a weighted sum
// of red, green and blue plus a constant, edited one row at a time through an output menu) and the
// colour adjustment (colour balance or hue, saturation and lightness, optionally limited to a band
// of hues set on a range selector). Both follow the filter-dialog protocol: a change recomputes,
// OK records a replayable step with the algorithm's parameter block.
//
// Threads: UI thread, except Draw (render thread, under the dialog's lock).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "algorithms/tone/tone_steps.h"
#include "dialogs/algorithm_dialog.h"
#include "dialogs/rgb_blender.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/menu.h"
#include "ui/panel.h"
#include "ui/range_selector.h"
#include "ui/slider_sprite.h"

struct AppServices;

constexpr int kColourMixerTemplateId = 158;
constexpr int kColourAdjustTemplateId = 159;
constexpr int kToneMakerTemplateId = 161;


// Channel mixer: the rows the output menu shows, its button and its commands.
constexpr int kMixerRed = 0;
constexpr int kMixerGreen = 1;
constexpr int kMixerBlue = 2;
constexpr int kMixerGrey = 3;
constexpr int kMixerOutputButtonId = 1102;
constexpr int kMixerSliderIds[4] = {1103, 1104, 1105, 1106};  // red, green, blue, constant
constexpr int kMixerMenuId = 100;
constexpr int kMixerMenuColour = 200;
constexpr int kMixerMenuMonochrome = 201;
constexpr int kMixerMenuRowFirst = 202;  // + kMixerRed .. kMixerGrey

// Colour adjustment: radio buttons, check box, sliders and the range selector.
constexpr int kAdjustRgbRadioId = 1104;
constexpr int kAdjustHslRadioId = 1105;
constexpr int kAdjustHueRangeCheckId = 1106;
// In the order of the block: red/cyan, green/magenta, blue/yellow, hue, saturation, lightness.
constexpr int kAdjustSliderIds[6] = {1109, 1108, 1110, 1111, 1112, 1113};
constexpr int kAdjustRangeSelectorId = 9999;

class CColorMixerDlg : public CFilterDialog {
public:
    CColorMixerDlg();
    ~CColorMixerDlg() override;
    bool OnInitDialog() override;
    bool Compute() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    void Apply() override;

    // The row of the output shown.
    MixerRow& ShownRow();
    // The button shows the row's name and the sliders its values; with notify each slider tells
    // the dialog, which stores them back and recomputes.
    void UpdateOutputControls(bool notify);
    // An output menu command (200..205).
    void ChooseOutput(int command);
    void ShowOutputMenu();

    const ColorMixerParams& Params() const { return block; }
    // The row of the output shown (kMixerRed..kMixerGrey).
    int OutputShown() const { return outputShown; }
    CSButton* OutputButton() const { return outputButton; }
    CSMenu& OutputMenu() { return outputMenu; }

private:
    CColorMixer algorithm;
    // The rows as edited, and the copy the last run reads (made when it starts: a slider moved
    // during a run changes only the former).
    ColorMixerParams block{};
    ColorMixerParams runBlock{};
    int outputShown = kMixerRed;
    CSButton* outputButton = nullptr;
    CSMenu outputMenu;
};

class CColorAdjDlg : public CFilterDialog {
public:
    CColorAdjDlg();
    ~CColorAdjDlg() override;
    bool OnInitDialog() override;
    bool Compute() override;
    bool Draw(DWORD now) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    void Apply() override;

    // Enables the sliders of the mode, checks its radio button and enables the selector while the
    // hue range is on.
    void UpdateControls();

    const ColorAdjustParams& Params() const { return block; }
    // 1 colour balance, 0 hue, saturation and lightness.
    int Mode() const { return mode.load(); }
    const CRangeSelector& RangeSelector() const { return rangeSelector; }

private:
    CColorAdjust algorithm;
    ColorAdjustParams block{};
    // 1 colour balance, 0 hue, saturation and lightness; read by Draw.
    std::atomic<int32_t> mode{0};
    uint32_t hueRangeOn = 0;  // bound to the check box
    CRangeSelector rangeSelector;
};

// The toning dialog: a grey mix set on the mix bar with an opacity, then three reference colours
// for shadows, midtones and highlights with an amount; a ramp previews the toning.
class CToneMakerDlg : public CFilterDialog {
public:
    CToneMakerDlg();
    ~CToneMakerDlg() override;
    bool OnInitDialog() override;
    bool Compute() override;
    bool Draw(DWORD now) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;

    // Remakes the three swatch icons from the reference colours.
    bool MakeSwatches();
    // Replaces reference colour index (0 shadow, 1 midtone, 2 highlight) and recomputes; a
    // cancelled choice (alpha 0) changes nothing.
    void SetReferenceColour(int index, const Bgra16Pixel& chosen);

    const ToneMakerParams& Params() const { return block; }
    // Reference colour index (0 shadow, 1 midtone, 2 highlight) and its swatch icon (Bgra8).
    const Bgra16Pixel& ReferenceColour(int index) const { return colours[index]; }
    const PixelBuffer* Swatch(int index) const { return swatches[index].get(); }
    CRGBBlender& MixBar() { return blender; }
    CPanelSprite& Panel() { return panel; }
    // The ramp's place in the dialog.
    RECT RampRect() const { return rampRect; }
    // Replaces the colour picker the swatches open (tests answer it themselves).
    void SetColourPicker(Bgra16Pixel (*picker)(const Bgra16Pixel&)) { pickColour = picker; }

private:
    CPanelSprite panel;
    Bgra16Pixel colours[3] = {{15000, 15000, 15000, 65535}, {32768, 32768, 32768, 65535}, {50000, 50000, 50000, 65535}};
    ScopedPixelBuffer swatches[3];
    CSliderSprite* opacitySlider = nullptr;
    CSliderSprite* amountSlider = nullptr;
    CRGBBlender blender;
    CToneMaker algorithm;
    ToneMakerParams block{};
    RECT rampRect{0, 0, 0, 0};
    // Picks a colour for a swatch; the colour picker by default.
    Bgra16Pixel (*pickColour)(const Bgra16Pixel&) = nullptr;
};

// The editor's openers of the dialogs.
void RegisterColourDialogs(AppServices& services);
