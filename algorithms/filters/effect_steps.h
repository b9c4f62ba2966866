// The stored form of the blur, diffuse glow and graduated filter steps: the bytes an undo step
// keeps (little-endian, field by field) and the checks a replay makes before it runs them. A block
// read back from a history or scheme file is untrusted: each reader refuses a wrong length, a size
// word that does not match, a radius that is not finite, not positive (diffuse: negative) or out
// of bounds, and a mode or percentage outside its range.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "algorithms/filters/diffuse_filter.h"
#include "algorithms/filters/gradient_filter.h"

constexpr uint16_t kStepGaussBlur = 27;
constexpr uint16_t kStepDiffuse = 28;
constexpr uint16_t kStepGradient = 31;

// The widest radius a stored blur or glow may ask for, in pixels.
constexpr double kLargestStepRadius = 2000.0;

// The Gaussian blur step is the bare float64 radius, without a size word.
std::array<uint8_t, 8> GaussBlurStepBytes(double radius);
bool GaussBlurStepFromBytes(const uint8_t* bytes, size_t length, double* radius);

std::array<uint8_t, 32> DiffuseStepBytes(const DiffuseParams& block);
bool DiffuseStepFromBytes(const uint8_t* bytes, size_t length, DiffuseParams* block);

std::array<uint8_t, 48> GradientStepBytes(const GradientFilterParams& block);
bool GradientStepFromBytes(const uint8_t* bytes, size_t length, GradientFilterParams* block);
