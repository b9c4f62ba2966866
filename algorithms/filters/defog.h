// Defogging: stretches every pixel's tones between a raised black point and a lowered white point
// taken from the darkest and brightest grey of its wide neighbourhood, so that milky regions regain
// contrast while contrasty ones change little. The neighbourhood statistics come from a copy reduced
// to at most 200 pixels a side; the stretch runs in bands on the tile workers, each reading only the
// source, the haze map and the shared strength table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/algorithm.h"

#pragma pack(push, 1)
struct DefogParams {
    uint16_t size;  // 12
    uint8_t reserved[2];
    int32_t window;  // side of the statistics window on the reduced copy, in pixels (dialog: 40)
    int32_t amount;  // 0..100
};
#pragma pack(pop)
static_assert(sizeof(DefogParams) == 12);
static_assert(offsetof(DefogParams, window) == 4);
static_assert(offsetof(DefogParams, amount) == 8);

// Longer side of the reduced copy the statistics are taken on.
constexpr int kDefogStatisticsSide = 200;

// The values a run accepts: an amount within 0..100.
bool DefogParamsValid(const DefogParams& p);

class CDefog : public CAlgorithm {
public:
    CDefog();
    ~CDefog() override;

    // Nonzero when every band succeeded. 0 when the block is missing or its amount lies outside
    // 0..100 (destination untouched), or when a reduction, blur or enlargement fails.
    int Run() override;
    int ProcessTile(AlgorithmTile* tile) override;

    // Local maximum (R) and minimum (G) grey of the blurred reduced copy over a window of side
    // 2 * (window / 2); false when the blur or an allocation fails.
    bool EstimateHaze(PixelBuffer* reduced, PixelBuffer* haze);

    // Size of the reduced copy for an image (each side at least 1).
    static void ReducedSize(int width, int height, int* reducedWidth, int* reducedHeight);

    DefogParams block{};
    PixelBuffer hazeMap{};  // photo size: R local maximum, G local minimum

private:
    std::vector<uint8_t> strengthTable_;
};

// Stretches v between lower and upper in the sRGB-encoded domain and decodes the result; the
// identity stretch (0, 65535) returns v itself.
uint16_t StretchEncoded(int v, int lower, int upper);
