// Lens blur: every pixel becomes the weighted mean of its neighbourhood under an aperture shape
// (rotatable), after the highlights were boosted so that they bloom into that shape. An optional
// depth map gives every pixel its own diameter.
//
// Threads: Run on the algorithm thread; tiles on the tile workers. Tiles read the kernel table,
// the boosted copy, the depth map and the source, which nothing changes during the run, and write
// only their own output strips.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/algorithm.h"

// The caller's parameter block: no size word, it lives only in memory.
struct LensBlurParams {
    const PixelBuffer* depthMap;       // Plane8 of the source's size (diameters in pixels), or null
    const PixelBuffer* apertureShape;  // Plane8 of 128 x 128, 0 transparent to 255 full
    double radius;                     // blur radius in pixels; the diameter is 2 x min(trunc, 64)
    double angle;                      // rotation of the aperture in radians
    int32_t highlightBoost;            // 0..100
};
static_assert(sizeof(LensBlurParams) == 40);
static_assert(offsetof(LensBlurParams, radius) == 16 && offsetof(LensBlurParams, angle) == 24);
static_assert(offsetof(LensBlurParams, highlightBoost) == 32);

// Side of an aperture shape and of a kernel cell.
constexpr int kApertureSide = 128;
// Largest blur radius; the largest diameter is twice this.
constexpr int kLensBlurMaxRadius = 64;
// Diameters from here on compute only pixels with even x and even y.
constexpr int kLensBlurSparseDiameter = 33;
// Diameters from here on also sample the kernel at every second row and column.
constexpr int kLensBlurCoarseDiameter = 65;

// Rotates src by angle (radians) about its centre into dst (src's size, allocated here) with
// bilinear sampling, indices limited to the image. False for an empty source or a failed
// allocation.
bool RotatePlane8Bilinear(const PixelBuffer* src, PixelBuffer* dst, double angle);

// The boost table: identity up to 32767, then a ramp that reaches 65535 at 65535 - 200 x boost.
// boost must be 0..100 (the divisor of the ramp is zero or negative from 164 on).
void BuildHighlightBoostTable(int boost, uint16_t* table65536);

class CLensBlur : public CAlgorithm {
public:
    CLensBlur() = default;

    // Nonzero when every tile succeeded. 0, destination untouched, when the block is missing, the
    // aperture is not a 128 x 128 plane, the depth map is not a plane of the source's size, the
    // radius or angle is not finite or the boost lies outside 0..100; 0 also when an allocation
    // fails or the run is stopped.
    int Run() override;
    // The blur of the tile's rows into its output strip; 0 on a stop request in a one-tile run.
    int ProcessTile(AlgorithmTile* tile) override;

    // Rotates the aperture and fills the kernel table: cell i holds the kernel of diameter
    // maxDiameter - 2i, centred in its 128 x 128 cell. False when an allocation fails.
    bool BuildApertureKernels();

    // The diameter used at (x, y): the depth map's byte (odd raised by one) limited to the
    // maximum diameter, or the maximum diameter without a map.
    int DiameterAt(int x, int y) const;

    LensBlurParams block{};
    int32_t maxDiameter = 0;
    ScopedPixelBuffer kernels;  // Plane8, 128 wide, 128 x cell count high
    ScopedPixelBuffer boosted;  // Bgra16 copy of the source with the boost applied to B, G and R
    // Per kernel-table row: the kernel columns from the first to after the last nonzero weight.
    std::vector<uint8_t> spanFirst;
    std::vector<uint8_t> spanEnd;

private:
    // Row y of the result into out; above is the result of row y - 1 (needed for odd y when the
    // diameter reaches 33).
    void BlurRow(int y, Bgra16Pixel* out, const Bgra16Pixel* above) const;
    Bgra16Pixel BlurPixel(int x, int y, int diameter) const;
};
