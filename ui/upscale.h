// Fixed enlargements of one composed cell for dense screens: neighbour averages instead of general
// resampling. Pixels are 8-bit BGRA; strides are in bytes. Neighbours come from inside the block
// only: a block edge repeats its own pixels.
#pragma once

#include <cstdint>

// w x h -> 2w x 2h. Each pixel p with its upper neighbour u, left l and upper-left d becomes
// [(d+u+l+p)/4, (p+u)/2; (p+l)/2, p] per colour channel; alpha is p's.
void Upscale2x(const uint8_t* src, int srcStride, int w, int h, uint8_t* dst, int dstStride);

// w x h -> 3 * ceil(w/2) x 3 * ceil(h/2). Each 2 x 2 block p0 p1 / q0 q1 becomes
// p0, (p0+p1)/2, p1 / m0, (m0+m2)/2, m2 / q0, (q0+q1)/2, q1 with m0 = (p0+q0)/2, m2 = (p1+q1)/2;
// a missing second column or row repeats the first.
void Upscale3Halves(const uint8_t* src, int srcStride, int w, int h, uint8_t* dst, int dstStride);
