// White balance (neutralising a colour cast from a grey point) and spot metering (moving a metered
// colour to a fixed level). Both do all their work in Run on the calling thread, without tiles:
// the algorithm thread for dialogs and schemes, a tile worker when colour adjustment runs a white
// balance per band. Everything they allocate is per call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/algorithm.h"

// The block of both algorithms has the layout of one Bgra16 pixel and no size word.
#pragma pack(push, 1)
struct GreyPointParams {
    uint16_t blue;
    uint16_t green;
    uint16_t red;
    uint16_t mode;
};
#pragma pack(pop)
static_assert(sizeof(GreyPointParams) == 8);
static_assert(offsetof(GreyPointParams, mode) == 6);

// White balance modes; any other value (the dialogs write -1) is a manual grey point.
constexpr uint16_t kWhiteBalanceAuto = 0;
constexpr uint16_t kWhiteBalancePartial = 1;
constexpr uint16_t kWhiteBalanceNone = 2;
constexpr uint16_t kWhiteBalanceManual = 0xffff;
// Spot metering: 0 automatic levels, anything else the metered colour.
constexpr uint16_t kSpotMeteringAuto = 0;

class CWhiteBalance : public CAlgorithm {
public:
    // 0 when the block is missing or the source has no pixels (destination untouched), or when the
    // manual copy of the source fails; otherwise nonzero. Mode 2 writes nothing.
    int Run() override;
    // Levels-stretches the source into the destination (clip 0) and chooses a grey point from the
    // least coloured pixels into `block`. False when the stretch or the marks fail.
    bool FindGreyPoint();
    // Scales the destination's colour channels so that `block`'s grey point becomes neutral.
    void ApplyGreyPointGains(double exponent);
    // The gain of each channel (blue, green, red) that ApplyGreyPointGains uses.
    static void GreyPointGains(const GreyPointParams& grey, double exponent, double gains[3]);

    GreyPointParams block{};

private:
    // destination becomes `from` (the source, or destination itself) through the gain tables.
    bool MapGreyPointGains(const PixelBuffer* from, double exponent);
};

class CSpotMetering : public CAlgorithm {
public:
    // 0 for a missing block or a source that cannot be copied; otherwise nonzero.
    int Run() override;
    // Gain that moves the metered colour's luminance (clamped to 10000..50000) to 25000.
    static double MeteringGain(const GreyPointParams& spot);

    GreyPointParams block{};
};
