// Camera-shake deblurring without user input. Small isolated bright or dark points (lamps, glints,
// specks), which a shaken camera smears into copies of the shake path, are searched on a sixth-size
// copy, refined on a half-size copy, and their smeared shapes in the full-size picture are averaged
// into a 48 x 48 blur kernel. Strips of 128 rows (96 own rows, 16 of context above and below) are
// then cut into 128 x 128 blocks 96 columns apart and the magnitude of the kernel's spectrum is
// divided out of each block where it exceeds 0.3.
//
// Threads: Run on the algorithm thread; ProcessTile on the tile workers, each with its own planes,
// reading the kernel spectrum that no tile changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/algorithm.h"
#include "core/fft.h"

#pragma pack(push, 1)
// The algorithm's own settings record (the operation is not a replayable step and takes no block).
struct AntiShakeSettings {
    uint16_t size;  // 12
    uint8_t padding[2];
    int32_t lumaOnly;  // the dialog always sets 1
    int32_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(AntiShakeSettings) == 12);

struct ShakePoint {
    int32_t x;
    int32_t y;
    bool bright;  // brighter than its surroundings
};

constexpr int kShakeKernelSide = 48;
constexpr int kShakeBlock = 128;
constexpr int kShakeMargin = 16;
constexpr int kShakeBlockStep = kShakeBlock - 2 * kShakeMargin;  // 96 own columns per block
constexpr int kShakeKernelPoints = 76;                            // kernel entries kept above the threshold
constexpr int kShakeBorder = 26;                                  // refined points nearer the border are dropped
constexpr double kShakeMinimumGain = 0.3;

class CAntiShakeBlur : public CAlgorithm {
public:
    CAntiShakeBlur();

    // 0 when no usable point is found, when the kernel has no weight, when an allocation fails or a
    // tile fails; the destination is then not a result.
    int Run() override;
    // The block deconvolution on the tile workers with the kernel spectrum already built (Run's last
    // step). 0 when there is no kernel spectrum, the destination cannot be prepared or a tile fails.
    int DeblurTiles();
    // 0 when a plane or the padded strip cannot be allocated.
    int ProcessTile(AlgorithmTile* tile) override;

    // Isolated contrasty points of a Plane8 grey plane at 1/6 scale, as full-size positions.
    void FindShakePoints(const PixelBuffer* grey);
    // Moves every point to the best peak near it on a Plane8 grey plane at 1/2 scale; drops points
    // without a peak or within kShakeBorder of the full-size border (width x height).
    void RefineShakePoints(const PixelBuffer* grey, int width, int height);
    // Kernel from the full-size Plane8 grey plane around the points; false when the points carry no
    // weight (an all-zero kernel) or an allocation fails.
    bool BuildShakeKernel(const PixelBuffer* grey);
    // Divides the kernel spectrum's magnitude out of a 128 x 128 plane where it exceeds 0.3.
    bool DeconvolveFftPlane(FftPlane* plane) const;

    AntiShakeSettings settings{};
    std::vector<ShakePoint> points;
    uint8_t kernelImage[kShakeKernelSide * kShakeKernelSide]{};  // each value x 255, for display
    FftPlane kernelPlane;                                        // the normalised kernel at rows/columns 40..87
    std::vector<FftComplex> kernelSpectrum;                      // 128 x 128
};
