// Starlight: star-shaped rays on the bright point-like highlights of a picture. Spots are found
// on a copy whose longer side is 1024 pixels, thinned to one per neighbourhood, and a rotatable
// star shape tinted by the colour under each spot is stamped onto a ray image that is then added
// to the picture.
//
// Threads: Run on the algorithm thread; no tiles. The spot jitter draws from the calling thread's
// 15-bit generator, which this algorithm never seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/algorithm.h"

// The caller's parameter block: no size word, it lives only in memory.
struct StarlightParams {
    int32_t rayLength;   // half size L of the star bitmap (2L + 1 square), 1..64
    int32_t intensity;   // 0..100
    int32_t threshold;   // 0..100: the higher, the smaller the thinning window
    uint8_t unused[4];
    double angle;        // rotation of the star shape in radians
    uint8_t colourful;   // nonzero: rainbow rays; 0: rays in the spot's colour
    uint8_t unused2[7];
    const PixelBuffer* starShape;  // Plane8 of 128 x 128, 0 transparent to 255 full
};
static_assert(sizeof(StarlightParams) == 40);
static_assert(offsetof(StarlightParams, angle) == 16 && offsetof(StarlightParams, colourful) == 24);
static_assert(offsetof(StarlightParams, starShape) == 32);

// Longer side of the copy on which spots are searched.
constexpr int kStarSearchSide = 1024;

struct Star {
    int32_t x;         // full-size pixels
    int32_t y;
    uint8_t strength;  // 1..255
};

// Half side R of the thinning window for a threshold: (100 - threshold) / 4 + 5.
int StarThinningRadius(int threshold);

// Spot values of a search copy and its blur (both Bgra16 of one size) into a Plane8 (allocated
// here), before the jitter. False when an allocation fails.
bool ComputeStarSpots(const PixelBuffer* copy, const PixelBuffer* blurred, PixelBuffer* spots);
// Jitters every nonzero spot with the calling thread's generator: up by 0..15, at most 255.
void JitterStarSpots(PixelBuffer* spots);
// Thins the spots in place in row-major order: a spot survives only when the last position of its
// window's largest value is its own; spots zeroed earlier count as 0.
void ThinStarSpots(PixelBuffer* spots, int radius);

class CStarlight : public CAlgorithm {
public:
    CStarlight() = default;

    // Nonzero on success. 0, destination untouched, when the block is missing, the star shape is
    // not a 128 x 128 plane, the destination is not a Bgra16 image of the source's size, or the
    // ray length, intensity, threshold or angle lie outside their ranges; 0 also when the resize,
    // the blur or an allocation fails (the destination may then hold the source's colours).
    int Run() override;

    // Fills `stars` from the search copy (a Bgra16 image); the positions are scaled to the source.
    // False when the blur or an allocation fails.
    bool FindStars(const PixelBuffer* copy);
    // The star bitmap ((2L + 1) square Bgra8) and the ray image (Bgra16 of the source's size) with
    // every star stamped. False when an allocation fails.
    bool DrawStarRays(PixelBuffer* rays);
    // Stamps the bitmap centred on (x, y) with strength a into rays, tinted by the source there.
    void StampStar(PixelBuffer* rays, int x, int y, int a) const;
    // destination = source + intensity x rays / 10 for B, G and R, limited to 0..65535.
    void AddStarRays(const PixelBuffer* rays);

    StarlightParams block{};
    std::vector<Star> stars;
    ScopedPixelBuffer bitmap;  // Bgra8, (2L + 1) square
};
