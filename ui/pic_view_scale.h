// The picture viewer's box scaling of 8-bit and 16-bit BGRA images: the same pixels as
// ScaleBgra8Buffer and ScaleBgra16ToBgra8 (core/resample8.h), made for a redraw that must fit a
// frame. Each output row first adds its sampled source rows column by column (long, contiguous runs
// of samples), then adds the sampled columns of those sums per output pixel, and divides by a
// multiply: every sum and quotient is the one the per-pixel rule makes, so the result is bit for bit
// the same.
//
// Threads: any thread; rows run in bands on the shared row workers (core/parallel_rows.h).
#pragma once

#include <cstdint>

#include "core/pixel_buffer.h"
#include "core/rect.h"

// The arguments and the result of ScaleBgra8Buffer, srcRect included (read and written back).
bool ScaleBgra8ForView(const PixelBuffer* src, PixelBuffer* dst, int newWidth, int newHeight, int samples,
                       RectI32* srcRect);

// The arguments and the result of ScaleBgra16ToBgra8: the same box sums of the 16-bit samples, then
// the same conversion of each averaged pixel to 8-bit sRGB, bands of rows at once.
bool ScaleBgra16ForView(const PixelBuffer* src16, PixelBuffer* dst8, int newWidth, int newHeight, int samples,
                        RectI32* srcRect);

// floor(sum / divisor) for sums below 2^24 and divisors 1..256 by a 64-bit multiply and shift.
struct WideExactDivider {
    explicit WideExactDivider(uint32_t divisor);
    uint32_t Divide(uint32_t sum) const { return static_cast<uint32_t>((uint64_t{sum} * multiplier) >> kShift); }

    static constexpr int kShift = 32;
    uint64_t multiplier;
};

// floor(sum / divisor) for sums below 65536 and divisors 1..256 by a 64-bit multiply and shift.
struct ExactDivider {
    explicit ExactDivider(uint32_t divisor);
    uint32_t Divide(uint32_t sum) const { return static_cast<uint32_t>((uint64_t{sum} * multiplier) >> kShift); }

    static constexpr int kShift = 24;
    uint64_t multiplier;
};
