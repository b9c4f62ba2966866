// The replayable sharpening, blur and effect steps: sharpen with its gain curve (25), edge shrink
// (26), Gaussian blur (27), diffuse glow (28) and the graduated filter (31). Each entry is the one
// writer and the one reader of its step's stored bytes (see core/step_entry.h): a read refuses a
// wrong length, a radius or amount that is not finite or out of bounds, and a mode or percentage
// outside its range.
//
// Threads: any; no state.
#pragma once

#include <cstdint>
#include <span>

#include "algorithms/filters/diffuse_filter.h"
#include "algorithms/filters/gradient_filter.h"
#include "algorithms/filters/sharpen.h"
#include "core/step_entry.h"

// The widest radius a stored blur or glow may ask for, in pixels.
constexpr double kLargestStepRadius = 2000.0;
// The strongest edge shrink a stored step may ask for; the window stops growing long before.
constexpr double kLargestEdgeShrink = 100.0;

// The sharpen step as its dialog and the quick presets record it: the block (its table address is
// never stored) and the 132 points of its gain curve.
struct SharpenStepParams {
    SharpenParams block{};
    const uint16_t* curvePoints = nullptr;
};

// Sharpen: the 40-byte block followed by the compressed curve, 304 bytes.
extern const StepEntryOf<SharpenStepParams> kSharpenStep;
// Edge shrink and Gaussian blur: the bare float64 (amount, radius), 8 bytes without a size word.
extern const StepEntryOf<double> kEdgeShrinkStep;
extern const StepEntryOf<double> kGaussBlurStep;
// Diffuse glow (32 bytes) and the graduated filter (48 bytes).
extern const StepEntryOf<DiffuseParams> kDiffuseStep;
extern const StepEntryOf<GradientFilterParams> kGradientStep;

// This family's entries, by id.
std::span<const StepEntry* const> EffectSteps();
