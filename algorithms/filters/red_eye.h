// Red-eye removal inside a marked region: every pixel of the region is rated as red pupil by its
// hue, saturation and lightness, the rating is softened with a small Gaussian, and the red channel
// of rated pixels is pulled towards the larger of green and blue.
//
// Runs wholly on the calling thread (the algorithm thread, or directly); no tiles.
#pragma once

#include <cstdint>

#include "core/algorithm.h"

class CRedEye : public CAlgorithm {
public:
    CRedEye() = default;
    ~CRedEye() override;

    // params is the eye mask itself: a Plane8 of the image's size whose nonzero pixels form the
    // region (the value weights the correction). 1 when the red was removed; 0 when the mask is
    // missing or not of the image's size, its box is smaller than 4 pixels or larger than half the
    // image on either side (nothing written), or memory runs out.
    int Run() override;

    // The weight tables over 16-bit hue, saturation and lightness (hue 0 = red).
    static uint8_t HueWeight(int hue);
    static uint8_t SaturationWeight(int saturation);
    static uint8_t LightnessWeight(int lightness);

    // Bounding box of the nonzero mask pixels, right and bottom exclusive.
    int boxLeft = 0, boxTop = 0, boxRight = 0, boxBottom = 0;

private:
    bool FindEyeBox(const PixelBuffer* mask);
    bool BuildRednessMap(const PixelBuffer* mask);
    void RemoveRed();

    PixelBuffer redness_{};  // Plane8 the size of the box
};
