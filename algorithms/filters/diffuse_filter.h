// Diffuse glow: the tones above a ramp are isolated, blurred with a Gaussian and either blended
// with the image or added on top as a highlight glow. Tiles run on the tile workers; each builds
// its own ramp and touches only its own strips.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/algorithm.h"

#pragma pack(push, 1)
struct DiffuseParams {
    uint16_t size;     // 32
    uint8_t glowMode;  // 0 blend the glow with the image, nonzero add a highlight glow
    uint8_t unused[5];
    double sigma;        // glow sigma in pixels
    int32_t amount;      // 0..100, share of the glow
    int32_t highlight;   // 0..100, lowers the ramp's upper end
    int32_t shadow;      // 0..100, raises the ramp's lower end (blend mode only)
    uint8_t unused2[4];
};
#pragma pack(pop)
static_assert(sizeof(DiffuseParams) == 32);
static_assert(offsetof(DiffuseParams, glowMode) == 2);
static_assert(offsetof(DiffuseParams, sigma) == 8);
static_assert(offsetof(DiffuseParams, amount) == 16);
static_assert(offsetof(DiffuseParams, highlight) == 20);
static_assert(offsetof(DiffuseParams, shadow) == 24);

class CDiffuseFilter : public CAlgorithm {
public:
    CDiffuseFilter();

    // Nonzero when every tile succeeded. 0 when the block is missing or carries a sigma that is not
    // a finite value in 0..2000 or an amount, highlight or shadow outside 0..100 (destination
    // untouched).
    int Run() override;
    int ProcessTile(AlgorithmTile* tile) override;

    // The ramp's ends for a block: levels below lo give no glow, levels from hi on give full glow.
    static void RampEnds(const DiffuseParams& block, int* lo, int* hi);
    static void BuildRamp(uint16_t* table, int lo, int hi);

    DiffuseParams block{};
};

// Output = input strip with B, G and R passed through the block's ramp; false when the copy fails.
bool PrepareGlowSource(CAlgorithm* algorithm, const PixelBuffer* input, PixelBuffer* output);
// Mixes the blurred glow into the image by the block's mode and amount; alpha is the input's.
void CombineGlow(const DiffuseParams& block, const PixelBuffer* input, const PixelBuffer* blurred,
                 PixelBuffer* output);
