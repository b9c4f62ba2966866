// The Gaussian blur and the diffuse glow dialogs. The blur takes its radius in pixels or in per
// cent of the picture's shorter side (a unit button switches); the glow always in per cent, with
// an amount, a highlight and a shadow level and two blending modes. Both follow the filter-dialog
// protocol: a change recomputes, OK records a replayable step.
//
// Threads: UI thread.
#pragma once

#include <cstdint>

#include "algorithms/filters/diffuse_filter.h"
#include "algorithms/filters/effect_steps.h"
#include "algorithms/filters/gauss_blur.h"
#include "dialogs/algorithm_dialog.h"
#include "ui/button.h"
#include "ui/slider_sprite.h"

struct AppServices;

constexpr int kGaussBlurTemplateId = 169;
constexpr int kDiffuseTemplateId = 170;

constexpr int kBlurRadiusSliderId = 1130;
constexpr int kBlurUnitButtonId = 1132;
constexpr int kDiffuseAmountSliderId = 1118;
constexpr int kDiffuseHighlightSliderId = 1140;
constexpr int kDiffuseShadowSliderId = 1141;
constexpr int kDiffuseNormalRadioId = 1137;
constexpr int kDiffuseHighlightRadioId = 1041;

// The blur radius in pixels of a slider value: value / 10 in pixels, or value per cent of a third
// of the shorter side (value x min(width, height) / 300).
double BlurRadiusFromSlider(int value, bool pixels, int width, int height);

class CAdvBlurDlg : public CFilterDialog {
public:
    bool OnInitDialog() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    bool Compute() override;
    void Apply() override;
    void OnOK() override;

    // The radius slider's range, value and unit, and the unit button's text, for the unit flag.
    void RefreshUnit();

    // The radius in pixels of the next run.
    double Radius() const { return radius; }
    // 1 pixels, 0 per cent.
    int PixelUnit() const { return pixelUnit; }

private:
    CGaussBlur algorithm;
    double radius = 0.5;
    CSliderSprite* radiusSlider = nullptr;
    CSButton* unitButton = nullptr;
    int pixelUnit = 1;  // 1 pixels, 0 per cent
};

class CDiffuseDlg : public CFilterDialog {
public:
    CDiffuseDlg();
    bool OnInitDialog() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    bool Compute() override;
    void Apply() override;
    void OnOK() override;

    // The radio buttons show the mode; the shadow slider works only when blending.
    void RefreshMode();

    const DiffuseParams& Params() const { return block; }
    // 0 blend (normal), 1 highlight glow.
    int Mode() const { return mode; }

private:
    CDiffuseFilter algorithm;
    DiffuseParams block{};
    int mode = 0;  // 0 blend (normal), 1 highlight glow
};

void RegisterBlurDialogs(AppServices& services);
