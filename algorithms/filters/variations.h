// Visual variations: brightness, contrast and red, green and blue steps of one step size, turned
// into three tone curves and applied by table lookup. The variations dialog renders each grid cell
// through ApplyCurves on its own thread; Run applies a variation in tiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/algorithm.h"

// An in-memory block (variations are not recorded as replayable steps).
#pragma pack(push, 1)
struct VisualParams {
    uint16_t size;  // 28
    uint8_t unused[2];
    int32_t contrastSteps;  // negative = less contrast
    int32_t brightnessSteps;
    int32_t redSteps;
    int32_t greenSteps;
    int32_t blueSteps;
    int32_t stepSize;  // percent
};
#pragma pack(pop)
static_assert(sizeof(VisualParams) == 28);
static_assert(offsetof(VisualParams, contrastSteps) == 4);
static_assert(offsetof(VisualParams, brightnessSteps) == 8);
static_assert(offsetof(VisualParams, redSteps) == 12);
static_assert(offsetof(VisualParams, blueSteps) == 20);
static_assert(offsetof(VisualParams, stepSize) == 24);

constexpr int32_t kVisualMaxSteps = 100;
constexpr int32_t kVisualMaxStepSize = 100;

// Counts within +-100, a step size of 0..100, and colour weights that stay positive.
bool VisualParamsValid(const VisualParams& p);

class CVisual : public CAlgorithm {
public:
    CVisual() = default;
    explicit CVisual(const VisualParams& params) : block(params) {}

    // Nonzero on success; 0 for a missing or invalid block (nothing written), curves that cannot
    // be allocated or a failed tile. All five counts 0: the destination is a copy of the source.
    int Run() override;
    int ProcessTile(AlgorithmTile* tile) override;

    // out becomes in through the curves (built on first use from `block` and kept for later calls).
    // False for an invalid block, an empty input or a failed allocation.
    bool ApplyCurves(const PixelBuffer* in, PixelBuffer* out);
    // Builds the R, G and B curves; false when the block is invalid or allocation fails.
    bool BuildCurves();
    void FreeCurves();
    // Curve of channel 0 red, 1 green, 2 blue; null before BuildCurves.
    const uint16_t* Curve(int channel) const;

    // Gain and knee of the brightness stage, and the contrast factor.
    static void BrightnessGain(int steps, int stepSize, double* gain, int* knee);
    static double ContrastFactor(int steps, int stepSize);
    // Gain and knee of each colour channel (red, green, blue).
    static void ColourGains(const VisualParams& p, double gains[3], int knees[3]);

    VisualParams block{sizeof(VisualParams), {}, 0, 0, 0, 0, 0, 0};

private:
    bool AllCountsZero() const;
    std::unique_ptr<uint16_t[]> curves_;
};
