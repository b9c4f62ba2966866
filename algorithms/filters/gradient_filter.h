// Graduated filter: two versions of the image (two exposures through the film adjustment, or two
// tints through the tone maker) are mixed pixel by pixel by the pixel's position along a rotatable
// gradient line, with a flat stretch at each end and a linear transition between; the result is
// mixed with the source by an amount. The two versions are made on the calling thread as nested
// steps; the mixing runs in bands on the tile workers, each reading and writing only its own rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/algorithm.h"

#pragma pack(push, 1)
struct GradientFilterParams {
    uint16_t size;  // 48
    uint8_t unused[2];
    int32_t gradientMode;  // nonzero: exposure gradient; 0: colour gradient
    double exposureBias;   // -1.0..1.0 EV
    Bgra16Pixel fromColour;  // tint at the gradient's start
    Bgra16Pixel toColour;    // tint at the gradient's end
    int32_t amount;          // 0..100, share of the graduated result
    int32_t angle;           // degrees
    int32_t transitionStart;  // per cent of the gradient's length, 0..100
    int32_t transitionEnd;    // per cent, 0..100
};
#pragma pack(pop)
static_assert(sizeof(GradientFilterParams) == 48);
static_assert(offsetof(GradientFilterParams, gradientMode) == 4);
static_assert(offsetof(GradientFilterParams, exposureBias) == 8);
static_assert(offsetof(GradientFilterParams, fromColour) == 16);
static_assert(offsetof(GradientFilterParams, toColour) == 24);
static_assert(offsetof(GradientFilterParams, amount) == 32);
static_assert(offsetof(GradientFilterParams, angle) == 36);
static_assert(offsetof(GradientFilterParams, transitionStart) == 40);
static_assert(offsetof(GradientFilterParams, transitionEnd) == 44);

// The dialog's starting block: exposure gradient, bias -1.0, black to near white, amount 50,
// angle 0, transition 33 to 66.
GradientFilterParams DefaultGradientFilterParams();

class CGradientFilter : public CAlgorithm {
public:
    CGradientFilter();
    ~CGradientFilter() override;

    // Nonzero when both versions were made and every band succeeded. 0 when the block is missing or
    // out of range (bias not within -1..1, amount or a transition end outside 0..100; destination
    // untouched), or when a nested adjustment fails (the destination then holds what it left).
    int Run() override;
    int ProcessTile(AlgorithmTile* tile) override;

    // Position 0..1000 of pixel (x, y) along the gradient of an image of the given size.
    static int GradientPosition(int x, int y, int width, int height, int angle);
    // Weight 0..255 of the "to" version at a position for a transition given in per cent.
    static int ToWeight(int position, int transitionStart, int transitionEnd);

    GradientFilterParams block{};
    PixelBuffer fromImage{};
};
