// Helpers shared by the photo filters: the blur reach that tiled filters add as a tile margin,
// range checks for stored parameter blocks, and silencing a service blur's own progress.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/algorithm.h"

namespace filters {

// Largest sigma the Gaussian applies directly; wider blurs run on a reduced image.
constexpr double kDirectBlurSigma = 2.5;

// The reduction factor of the Gaussian for a sigma: 1 up to 2.5, else the smallest n >= 2 with
// sigma / n <= 2.5.
inline int BlurShrinkFactor(double sigma)
{
    if (!(sigma > kDirectBlurSigma))
        return 1;
    int n = static_cast<int>(std::ceil(sigma / kDirectBlurSigma));
    if (n < 2)
        n = 2;
    while (n > 2 && sigma / (n - 1) <= kDirectBlurSigma)
        --n;
    while (sigma / n > kDirectBlurSigma)
        ++n;
    return n;
}

// Rows a tile needs above and below its core so that a blur of this sigma sees all it reads:
// trunc(4 sigma + 1 - n), never negative.
inline int BlurTileMargin(double sigma)
{
    const double m = std::trunc(4.0 * sigma + 1.0 - BlurShrinkFactor(sigma));
    return m > 0 ? static_cast<int>(m) : 0;
}

// Sigmas a stored block may carry: finite, not negative and not absurdly wide.
constexpr double kLargestStoredSigma = 2000.0;
inline bool SigmaInRange(double sigma)
{
    return std::isfinite(sigma) && sigma >= 0.0 && sigma <= kLargestStoredSigma;
}

inline bool InRange(int64_t value, int64_t low, int64_t high)
{
    return value >= low && value <= high;
}

// Makes a service object a silent step of owner: it may call SetProgress, nothing is reported.
inline void SilenceAsStepOf(CAlgorithm& service, CAlgorithm* owner)
{
    service.parent = owner;
    service.nesting = owner ? owner->nesting + 1 : 0;
    service.progressLow = 0;
    service.progressHigh = 0;
}

inline bool HasPixels(const PixelBuffer* buffer)
{
    return buffer && buffer->data && buffer->width > 0 && buffer->height > 0;
}

// Makes the destination a Bgra16 image of the source's size (a copy of the source) unless it is one
// already, so that tiles and single-tile runs can write it row by row. False when that fails.
inline bool PrepareDestination(const PixelBuffer* source, PixelBuffer* destination)
{
    if (!HasPixels(source) || !destination)
        return false;
    if (destination->data && destination->width == source->width && destination->height == source->height &&
        destination->byteCount == source->byteCount)
        return true;
    return CopyBgra16Buffer(destination, source);
}

}  // namespace filters
