// 8 x 8 integer discrete cosine transform pair (the slow-integer JPEG transform, scaled so that
// a constant block v has the DC coefficient 8v). Coefficients are kept in JPEG zigzag order.
#pragma once

#include <cstdint>

// Zigzag index of each natural (row-major) position.
extern const uint8_t kZigzagOfNatural[64];

// samples: 64 values row by row; coefficients: 64 values in zigzag order (saturated to 16 bits).
void ForwardDct8x8(const int32_t samples[64], int16_t coefficients[64]);
// The inverse: not clamped, not level-shifted.
void InverseDct8x8(const int16_t coefficients[64], int32_t samples[64]);
