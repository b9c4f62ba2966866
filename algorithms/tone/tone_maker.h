// Monochrome toning: each pixel is blended toward a weighted grey and passed through three colour
// curves built from a shadow, a midtone and a highlight colour. Run builds the curves on the
// algorithm thread; tile workers only read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/algorithm.h"

#pragma pack(push, 1)
struct ToneMakerParams {
    uint16_t size;  // 48
    uint8_t unused[2];
    int32_t redWeight;  // percent of R in the grey; the three are >= 0 and sum to 100
    int32_t greenWeight;
    int32_t blueWeight;
    int32_t monochrome;  // 0..100
    int32_t strength;    // 0..100, toning strength
    uint64_t shadow;     // Bgra16 pixel: B bits 0-15, G 16-31, R 32-47, alpha ignored
    uint64_t midtone;
    uint64_t highlight;
};
#pragma pack(pop)
static_assert(sizeof(ToneMakerParams) == 48);
static_assert(offsetof(ToneMakerParams, redWeight) == 4);
static_assert(offsetof(ToneMakerParams, monochrome) == 16);
static_assert(offsetof(ToneMakerParams, strength) == 20);
static_assert(offsetof(ToneMakerParams, shadow) == 24);
static_assert(offsetof(ToneMakerParams, midtone) == 32);
static_assert(offsetof(ToneMakerParams, highlight) == 40);

// Packs B, G, R into a zone colour.
constexpr uint64_t ToneColour(uint16_t b, uint16_t g, uint16_t r)
{
    return static_cast<uint64_t>(b) | (static_cast<uint64_t>(g) << 16) | (static_cast<uint64_t>(r) << 32);
}

// Zone borders: the linear levels of the 8-bit sRGB codes 64, 120, 160 and 192.
constexpr int kToneShadowLevel = 3334;
constexpr int kToneMid1Level = 12206;
constexpr int kToneMid2Level = 22840;
constexpr int kToneHighlightLevel = 34244;

// The toning dialog's starting block: weights 31, 60, 9, monochrome 100, strength 20, grey zones.
ToneMakerParams DefaultToneMakerParams();
bool ToneMakerParamsValid(const ToneMakerParams& p);

class CToneMaker : public CAlgorithm {
public:
    // Nonzero on success; 0 for a missing or out-of-range block (nothing written), tables that
    // cannot be allocated or a failed tile. Monochrome and strength both 0: a plain copy.
    int Run() override;
    int ProcessTile(AlgorithmTile* tile) override;

    // Fills the red, green and blue tables (65536 entries each) from the block's three colours.
    bool BuildToneCurves(uint16_t* red, uint16_t* green, uint16_t* blue) const;
    // Zone weights on 0..256 at level i.
    static int ShadowWeight(int i);
    static int MidtoneWeight(int i);
    static int HighlightWeight(int i);

    ToneMakerParams block{};

private:
    std::unique_ptr<uint16_t[]> tables_;
};
