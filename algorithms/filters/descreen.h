// Descreening: removes the regular dot pattern of a printed halftone screen from a scanned picture.
// Each strip of 256 rows (192 own rows and 32 of context above and below) is cut into 256 x 256
// blocks 192 columns apart; each block goes through a 2-D cosine transform, the coefficients that
// stand far above the typical magnitude of their frequency band are damped or removed outside a
// protected low-frequency zone, and the block is transformed back.
//
// Threads: Run on the algorithm thread; ProcessTile on the tile workers, each with its own planes and
// strips; the spectrum functions use only their arguments.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/algorithm.h"
#include "core/fft.h"

#pragma pack(push, 1)
// The 16-byte block of history step 32, stored byte for byte (the padding bytes are kept as given).
struct DescreenParams {
    uint16_t size;  // 16
    uint8_t padding[2];
    int32_t patternSize;       // 0 small, 1 medium, 2 big dots; other values filter nothing
    int32_t descreenStrength;  // 0..100
    int32_t lumaOnly;          // nonzero: filter the luminance only
};
#pragma pack(pop)
static_assert(sizeof(DescreenParams) == 16);
static_assert(offsetof(DescreenParams, patternSize) == 4);
static_assert(offsetof(DescreenParams, descreenStrength) == 8);
static_assert(offsetof(DescreenParams, lumaOnly) == 12);

constexpr uint16_t kDescreenStepId = 32;
constexpr int kDescreenBlock = 256;
constexpr int kDescreenMargin = 32;
constexpr int kDescreenBlockStep = kDescreenBlock - 2 * kDescreenMargin;  // 192 own columns per block
constexpr int kDescreenProfileSize = 512;

// The dialog's values: medium dots, strength 50, luminance only.
DescreenParams DefaultDescreenParams();
// True when a stored block may be replayed: strength 0..100 (any pattern size, any flag).
bool DescreenParamsValid(const DescreenParams& p);
// Radius of the untouched low frequencies for a pattern size: 85, 51, 21, or 256 (nothing filtered).
double DescreenProtectedRadius(int patternSize);

class CDescreen : public CAlgorithm {
public:
    CDescreen();

    // 0 when the block is missing or out of range (destination untouched), or when a tile fails.
    int Run() override;
    // 0 when a plane or the padded strip cannot be allocated.
    int ProcessTile(AlgorithmTile* tile) override;

    DescreenParams block{};
};

// Band index of the coefficient at row i, column j of a 256 x 256 spectrum: (i + j) / 2.
inline int SpectrumBand(int i, int j)
{
    return (i + j) / 2;
}

// Typical magnitude per band of 256 x 256 magnitudes: the mean of those below four times the band's
// plain mean (0 for an empty band). profile holds kDescreenProfileSize entries.
void RadialSpectrumProfile(const double* magnitudes, double* profile);

// Damps the coefficients of a forward-transformed 256 x 256 plane that stand out above their band's
// profile, outside the protected radius. False for a plane of another size.
bool FilterScreenSpectrum(FftPlane* plane, double protectedRadius, int strength);
