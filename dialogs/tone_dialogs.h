// The adjustments whose whole interface is a few sliders: film look, brightness and contrast, and
// the black-and-white threshold with its method menu. Each follows the filter-dialog protocol: a
// slider change recomputes, OK records a replayable step with the algorithm's parameter block.
//
// Threads: UI thread.
#pragma once

#include <array>
#include <cstdint>

#include "algorithms/tone/tone_steps.h"
#include "dialogs/algorithm_dialog.h"
#include "ui/button.h"
#include "ui/menu.h"

struct AppServices;

constexpr int kFilmTemplateId = 136;
constexpr int kBrightnessContrastTemplateId = 157;
constexpr int kThresholdTemplateId = 166;

class CFilmFilter : public CFilterDialog {
public:
    CFilmFilter();
    bool OnInitDialog() override;
    bool Compute() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;

    const FilmAdjustParams& Params() const { return block; }

private:
    CAFilmAdjust algorithm;
    FilmAdjustParams block{};
};

class CBrightnessContrastDlg : public CFilterDialog {
public:
    CBrightnessContrastDlg();
    bool OnInitDialog() override;
    bool Compute() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    void Apply() override;

    const BrightnessContrastParams& Params() const { return block; }

private:
    CBrightnessContrast algorithm;
    BrightnessContrastParams block{};
};

class CThresholdDlg : public CFilterDialog {
public:
    CThresholdDlg();
    ~CThresholdDlg() override;
    bool OnInitDialog() override;
    bool Compute() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    void UpdateMethodControls();

    const ThresholdParams& Params() const { return block; }

private:
    CThreshold algorithm;
    ThresholdParams block{};
    CSButton* methodButton = nullptr;
    CSMenu methodMenu;
};

// The editor's openers of the three dialogs.
void RegisterToneDialogs(AppServices& services);
