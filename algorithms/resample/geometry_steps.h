// The stored bytes of the geometry steps that replay: free rotation (8), lens correction (10) and
// image size (12). Writers lay the blocks out field by field, little-endian, whatever the
// compiler's layout; readers take stored bytes from a history file or a scheme and refuse any
// value a run must not see.
//
// Threads: any; no state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "algorithms/resample/free_rotation.h"
#include "algorithms/resample/image_size.h"

constexpr uint16_t kStepFreeRotate = 8;
constexpr uint16_t kStepLensDistortion = 10;
constexpr uint16_t kStepImageSize = 12;

// Largest side the image-size dialog and a replayed image-size step accept.
constexpr int32_t kImageSizeMaxSide = 32768;

std::array<uint8_t, 24> RotateStepBytes(const RotateParams& block);
std::array<uint8_t, 24> BarrelDistortStepBytes(const BarrelDistortParams& block);
// The document pointer is a run-time value: it is stored as zero.
std::array<uint8_t, 48> ImageSizeStepBytes(const ImageSizeParams& block);

// False for a size other than the block's, a size field that disagrees, or a value outside what
// the algorithm is checked against (RotateParamsValid, BarrelDistortParamsValid). out is written
// only on success.
bool ReadRotateStep(const uint8_t* bytes, size_t size, RotateParams* out);
bool ReadBarrelDistortStep(const uint8_t* bytes, size_t size, BarrelDistortParams* out);
// Also false for a side outside 1..32768, a kernel outside 1..5, a flag other than 0 or 1, a
// strength outside 0..100 or a size rule outside 0..4. The document pointer comes back null.
bool ReadImageSizeStep(const uint8_t* bytes, size_t size, ImageSizeParams* out);
