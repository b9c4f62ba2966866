// The round brush shared by the painting tools, the mesh warp and the cut-out brushes: its size,
// softness and opacity, the square tip mask built from them and the picture shown on panels and in
// the brush dialog.
//
// Threads: a brush is a plain value owned by one thread at a time (the UI thread).
#pragma once

#include <cstdint>

#include "core/pixel_buffer.h"
#include "platform/window_types.h"

// The ranges of the three values; stored settings outside them are clamped on reading, since a
// size of 0, a negative or a huge one would build an absurd tip.
constexpr int kBrushSizeMin = 1;
constexpr int kBrushSizeMax = 512;
constexpr int kBrushSoftnessMax = 100;
constexpr int kBrushOpacityMin = 1;
constexpr int kBrushOpacityMax = 100;

// A mask side from this on switches the stroke engine to stamping the tip along the segment.
constexpr int kWideBrushSide = 1024;

struct PaintBrush {
    PaintBrush();
    ~PaintBrush();
    PaintBrush(const PaintBrush& other);
    PaintBrush& operator=(const PaintBrush& other);

    // The anti-aliased disc of the core size, blurred by the softness, with its faint outer values
    // pulled down further so that the edge fades without a visible rim. False when memory runs out
    // (the mask is then empty). Without capSize a size above the brush range is kept (the mesh
    // warp's first brush follows the document); its side is then checked against what a buffer
    // can hold.
    bool BuildMask(bool capSize = true);
    // The n x n picture of the brush (built from the mask, which is built first when empty); a mask
    // larger than n is scaled down and labelled with the size. False when memory runs out.
    bool MakePreview(int n);
    // Runs the brush dialog on a copy; OK copies the three values back and rebuilds the mask.
    bool RunBrushDialog(int largestSize, POINT position);

    // Clamps the three values into their ranges.
    void Clamp();
    int MaskSide() const { return mask.width; }

    int32_t size = 1;
    int32_t softness = 50;
    int32_t opacity = 100;
    PixelBuffer preview{};  // Bgra8
    PixelBuffer mask{};     // Plane8, square
};

// The largest size the brush dialog offers for a document of width x height.
int LargestBrushSize(int width, int height);
// The size after one step up or down on a document of width x height: up is capped by
// min(512, LargestBrushSize), down never goes below 1.
int SteppedBrushSize(int size, bool enlarge, int width, int height);
