// Skin smoothing: a soft mask of the pixels whose hue, saturation and lightness resemble a chosen
// skin colour; the image is brightened and tinted inside the mask, smoothed (by a mask-weighted
// Gaussian or by a nested noise reduction), blended back by mask and amount, and can be given a
// fine grain so that smoothed skin does not look plastic.
//
// Runs on the calling thread; the nested film adjustment and noise reduction use the tile workers
// themselves and report inside this algorithm's progress (5..30 and 30..90).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/algorithm.h"

#pragma pack(push, 1)
struct SkinCleanParams {
    uint16_t size;  // 40
    uint8_t unused[2];
    int32_t radius;             // 1..16, Gaussian smoothing radius in pixels
    int32_t amount;             // 0..100; 0 switches smoothing off
    int32_t moreLight;          // -3..7, exposure for the skin
    int32_t morePink;           // 0..100, pink tint for the skin
    int32_t useNoiseReduction;  // nonzero: smooth with a nested noise reduction
    int32_t fakeTexture;        // nonzero: add grain on the skin at the end
    uint8_t unused2[4];
    Bgra16Pixel skinColour;  // the colour the mask looks for
};
#pragma pack(pop)
static_assert(sizeof(SkinCleanParams) == 40);
static_assert(offsetof(SkinCleanParams, radius) == 4);
static_assert(offsetof(SkinCleanParams, amount) == 8);
static_assert(offsetof(SkinCleanParams, moreLight) == 12);
static_assert(offsetof(SkinCleanParams, morePink) == 16);
static_assert(offsetof(SkinCleanParams, useNoiseReduction) == 20);
static_assert(offsetof(SkinCleanParams, fakeTexture) == 24);
static_assert(offsetof(SkinCleanParams, skinColour) == 32);

// The skin dialog's starting block: radius 4, amount 50, skin colour B 12000, G 18000, R 30000.
SkinCleanParams DefaultSkinCleanParams();
// The values a run accepts: radius 1..16, amount 0..100, more light -3..7, more pink 0..100.
bool SkinCleanParamsValid(const SkinCleanParams& p);

class CSkinClean : public CAlgorithm {
public:
    CSkinClean();
    ~CSkinClean() override;

    // Nonzero on success and when it stops on request. 0 when the block is missing or out of range
    // (a radius outside 1..16, amount or pink outside 0..100, light outside -3..7; destination
    // untouched), or when an allocation or a nested step fails.
    int Run() override;

    // The integer Gaussian of a radius: weights at 128 - i .. 128 + i of a 256-entry table (the
    // rest 0); returns the tap count.
    static int BuildWeights(int radius, int* weights);
    // One line of n pixels (stride in pixels) smoothed with the weights of its mask values.
    static void SmoothLineMasked(const Bgra16Pixel* in, Bgra16Pixel* out, const uint8_t* mask, int n,
                                 const int* weights, int taps);

    SkinCleanParams block{};
    PixelBuffer skinMask{};   // Plane8, source size
    PixelBuffer tonedImage{}; // Bgra16, source size
    // Seed of the grain; 0 seeds from the clock, as the dialog does.
    uint32_t grainSeed = 0;

private:
    bool BuildSkinMask();
    bool ToneSkin();
    bool SmoothSkinGaussian();
    void BlendSmoothedSkin();
    bool AddFakeTexture();

    int weights_[256] = {};
    int taps_ = 0;
};
