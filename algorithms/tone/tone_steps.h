// The replayable tone and colour steps: film look (1), automatic levels (13), automatic contrast
// (14), automatic white balance (15), brightness and contrast (18), colour mixer (19), colour
// adjustment (20), toning (21), curves (22), hue curves (23) and threshold (24). Each entry is the
// one writer and the one reader of its step's stored bytes (see core/step_entry.h); a block is read
// back only when its algorithm's ...ParamsValid accepts it.
//
// Threads: any; no state.
#pragma once

#include <cstdint>
#include <span>

#include "algorithms/tone/brightness_contrast.h"
#include "algorithms/tone/colour_adjust.h"
#include "algorithms/tone/curves.h"
#include "algorithms/tone/film_adjust.h"
#include "algorithms/tone/threshold.h"
#include "algorithms/tone/tone_maker.h"
#include "core/step_entry.h"

// The curves step as a dialog records it: the channel mode and its one table (modes 0 and 4) or
// three (1 to 3, red, green and blue one after the other), each kToneLutSize entries.
struct CurvesStepParams {
    int32_t channelMode = kCurveAll;
    const uint16_t* tables = nullptr;
};

// The hue curves step: three tables (hue shift, saturation, brightness), kToneLutSize entries each.
struct HsbCurvesStepParams {
    const uint16_t* tables = nullptr;
};

extern const StepEntryOf<FilmAdjustParams> kFilmStep;
// Automatic levels and contrast: one byte, 1 for the linear variant; replayed with a clip of 2 per
// mille as the editor runs them.
extern const StepEntryOf<uint8_t> kAutoLevelsStep;
extern const StepEntryOf<uint8_t> kAutoContrastStep;
// Automatic white balance: no parameters; the white point is found in the image.
extern const StepEntryOf<NoStepParams> kAutoWhiteBalanceStep;
extern const StepEntryOf<BrightnessContrastParams> kBrightnessContrastStep;
extern const StepEntryOf<ColorMixerParams> kColourMixerStep;
extern const StepEntryOf<ColorAdjustParams> kColourAdjustStep;
extern const StepEntryOf<ToneMakerParams> kToneMakerStep;
// Curves: the mode byte, then one compressed curve (modes 0 and 4) or three (1 to 3); a length
// that does not match the mode, or a mode above 4, is refused.
extern const StepEntryOf<CurvesStepParams> kCurvesStep;
// Hue curves: three compressed curves, 792 bytes.
extern const StepEntryOf<HsbCurvesStepParams> kHsbCurvesStep;
extern const StepEntryOf<ThresholdParams> kThresholdStep;

// This family's entries, by id.
std::span<const StepEntry* const> ToneSteps();
