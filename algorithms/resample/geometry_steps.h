// The replayable geometry steps: the quarter turns and flips (2 to 5), free rotation (8), lens
// correction (10) and image size (12). Each entry is the one writer and the one reader of its
// step's stored bytes (see core/step_entry.h); writers lay the blocks out field by field,
// little-endian, whatever the compiler's layout.
//
// Threads: any; no state.
#pragma once

#include <cstdint>
#include <span>

#include "algorithms/resample/free_rotation.h"
#include "algorithms/resample/image_size.h"
#include "core/step_entry.h"

// Largest side the image-size dialog and a replayed image-size step accept.
constexpr int32_t kImageSizeMaxSide = 32768;

// Quarter turns and flips of the whole image: no parameters.
extern const StepEntryOf<NoStepParams> kRotateRightStep;
extern const StepEntryOf<NoStepParams> kRotateLeftStep;
extern const StepEntryOf<NoStepParams> kMirrorStep;
extern const StepEntryOf<NoStepParams> kFlipStep;
// Free rotation and lens correction: 24-byte blocks (size, the angle or amount as a float64 at 8,
// the crop flag at 16); values outside what RotateParamsValid and BarrelDistortParamsValid accept
// are refused.
extern const StepEntryOf<RotateParams> kFreeRotateStep;
extern const StepEntryOf<BarrelDistortParams> kLensDistortionStep;
// Image size: the 48-byte block, its document pointer stored as zero. Read back with the
// construction values where the stored block stops; refused for a side outside 1..32768, a kernel
// outside 1..5, a flag other than 0 or 1, a strength outside 0..100 or a size rule outside 0..4. A
// run computes the new size from the size rule and the image (SchemeImageSize); rule 0 fails.
extern const StepEntryOf<ImageSizeParams> kImageSizeStep;
// An image-size step's stored block as the step runs it; false where the step refuses it.
bool ImageSizeFromBlock(const std::vector<uint8_t>& bytes, ImageSizeParams* out);

// This family's entries, by id.
std::span<const StepEntry* const> GeometrySteps();

// New width and height for an image-size step of size rule `rule` recorded at w x h, applied to a
// W x H image; false for rule 0 or an unknown one, or a side below 1 or above kImageSizeMaxSide.
// Rule 4 keeps w x h pixels at the image's aspect.
bool SchemeImageSize(int rule, int64_t w, int64_t h, int64_t W, int64_t H, int32_t* newWidth, int32_t* newHeight);
