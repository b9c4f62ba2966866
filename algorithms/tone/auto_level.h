// Automatic levels and automatic contrast. CAutoLevel is a service object: the caller constructs it
// and calls one operation directly on its own thread; no progress is reported and the cancel flag
// is not read. The count and the stretch run in row tiles on the tile workers when the caller may
// use them (on the algorithm thread, or while no algorithm runs), else on the calling thread alone.
// Histograms are allocated per call and freed before it returns.
#pragma once

#include <cstdint>

#include "core/algorithm.h"

class CAutoLevel : public CAlgorithm {
public:
    // Each leaves src unchanged and writes dst (src and dst may be one buffer). False for an empty
    // source (dst is emptied) or when the histograms, tables or dst cannot be allocated.
    // Per-channel black and white points, stretch in the sRGB-encoded domain.
    bool AutoLevels(const PixelBuffer* src, PixelBuffer* dst, double clipPerMille);
    // One luminance black and white point for all three channels, sRGB-encoded stretch.
    bool AutoContrast(const PixelBuffer* src, PixelBuffer* dst, unsigned int clipPerMille);
    // As AutoLevels with a straight linear stretch.
    bool AutoLevelsLinear(const PixelBuffer* src, PixelBuffer* dst, double clipPerMille);
    // As AutoContrast with a straight stretch and the clip fixed at 2 per mille.
    bool AutoContrastLinear(const PixelBuffer* src, PixelBuffer* dst);

    // Black point of a 65536-bin histogram: first level below 30000 at which the count from the
    // bottom exceeds the threshold, else 30000. White point: from the top, above 40000, else 40000.
    static int BlackPoint(const uint32_t* histogram, uint64_t threshold);
    static int WhitePoint(const uint32_t* histogram, uint64_t threshold);
    // The straight stretch table of the linear variants.
    static void BuildLinearLut(uint16_t* table, int black, int white);
};

// History steps 13 (automatic levels) and 14 (automatic contrast) store one byte: 0 the sRGB
// variant, 1 the linear one. Replays with clip 2 as the editor does.
bool ReplayAutoLevelsStep(const PixelBuffer* src, PixelBuffer* dst, uint8_t linear);
bool ReplayAutoContrastStep(const PixelBuffer* src, PixelBuffer* dst, uint8_t linear);
