// The replayable restoration steps: noise reduction (29), haze removal (30), descreening (32),
// purple-fringe removal (34), shadows and highlights (35), skin smoothing (37) and the chroma key
// (38, which only in-memory schemes of the batch cut-out hold). Each entry is the one writer and the
// one reader of its step's stored bytes (see core/step_entry.h); the blocks are stored field by
// field, little-endian, and read back only when the algorithm's ...ParamsValid accepts them.
//
// Threads: any; no state.
#pragma once

#include <span>

#include "algorithms/filters/chroma_key.h"
#include "algorithms/filters/defog.h"
#include "algorithms/filters/descreen.h"
#include "algorithms/filters/enhance_dynamic.h"
#include "algorithms/filters/noise_reduction.h"
#include "algorithms/filters/purple_fringe.h"
#include "algorithms/filters/skin_clean.h"
#include "core/step_entry.h"

extern const StepEntryOf<NoiseReductionParams> kNoiseReductionStep;
extern const StepEntryOf<DefogParams> kDefogStep;
extern const StepEntryOf<DescreenParams> kDescreenStep;
extern const StepEntryOf<PurpleFringeParams> kPurpleFringeStep;
extern const StepEntryOf<EnhanceDynamicParams> kEnhanceDynamicStep;
extern const StepEntryOf<SkinCleanParams> kSkinCleanStep;
// The 360-byte block, checked by ChromaKeyParamsInRange.
extern const StepEntryOf<ChromaKeyParams> kChromaKeyStep;

// This family's entries, by id.
std::span<const StepEntry* const> RestoreSteps();
