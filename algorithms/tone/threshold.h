// Black-and-white conversion by one of four methods: a fixed threshold with a soft band, an
// adaptive threshold from the local luminance range, error diffusion and a 4 x 4 halftone. The fixed
// threshold is a point operation in row tiles. The adaptive threshold reduces the image on the tile
// workers, builds its small local-range map on the algorithm thread and thresholds bands of rows on
// the workers against the map enlarged on the way; the halftone averages its cells and writes its
// pixels in bands of rows on the workers, with the error diffusion between cells in between. Error
// diffusion, sequential by nature, runs on the algorithm thread (its random numbers are that
// thread's) after a pass on the workers that puts each pixel's luminance in its alpha. Every result
// is the same for any number of workers; the temporary images are freed before Run returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/algorithm.h"

#pragma pack(push, 1)
struct ThresholdParams {
    uint16_t size;  // 20
    uint8_t unused[2];
    int32_t method;    // 0 fixed, 1 adaptive, 2 diffusion, 3 halftone
    int32_t level;     // 0..100
    int32_t softness;  // 0..100
    int32_t area;      // 0..100
};
#pragma pack(pop)
static_assert(sizeof(ThresholdParams) == 20);
static_assert(offsetof(ThresholdParams, method) == 4);
static_assert(offsetof(ThresholdParams, level) == 8);
static_assert(offsetof(ThresholdParams, softness) == 12);
static_assert(offsetof(ThresholdParams, area) == 16);

constexpr int32_t kThresholdFixed = 0;
constexpr int32_t kThresholdAdaptive = 1;
constexpr int32_t kThresholdDiffusion = 2;
constexpr int32_t kThresholdHalftone = 3;

// The values a run accepts: level, softness and area within 0..100.
bool ThresholdParamsValid(const ThresholdParams& p);

class CThreshold : public CAlgorithm {
public:
    // Nonzero on success; 0 for a missing block, level, softness or area outside 0..100 (nothing
    // written), or a source that cannot be copied. An unknown method leaves the copy.
    int Run() override;
    // The fixed method, a point operation in row tiles.
    int ProcessTile(AlgorithmTile* tile) override;

    // The methods after Run's checks (source present). A cancel request leaves the source's pixels
    // in the rows not yet written; the result is 1 then too, and 0 only for a failed band.
    int AdaptiveThreshold();
    int DiffusionThreshold();
    int HalftoneThreshold();

    // The halftone matrix entry for a pixel at (dx, dy) inside its 4 x 4 cell.
    static int HalftoneMatrix(int dx, int dy);

    ThresholdParams block{};

private:
    // The destination as a copy of the source (a step cut short); 0 when that copy fails.
    int KeepSource();
};
