// Brightness and contrast through one tone table, and the channel mixer. Both are point operations
// that run in row tiles on the tile workers; their blocks are stored byte for byte in history steps
// 18 and 19.
#pragma once

#include <cstddef>
#include <vector>
#include <cstdint>

#include "core/algorithm.h"

#pragma pack(push, 1)
struct BrightnessContrastParams {
    uint16_t size;  // 12
    uint8_t unused[2];
    int32_t brightness;  // -100..100
    int32_t contrast;    // -100..100
};

struct MixerRow {
    int32_t weightR;  // percent
    int32_t weightG;
    int32_t weightB;
    int32_t constant;  // percent of full scale
};

struct ColorMixerParams {
    uint16_t size;  // 72
    uint8_t unused[2];
    int32_t luminanceMode;  // 0 mix the colour channels, else replace only the luminance
    MixerRow red;
    MixerRow green;
    MixerRow blue;
    MixerRow luminance;
};
#pragma pack(pop)
static_assert(sizeof(BrightnessContrastParams) == 12);
static_assert(offsetof(BrightnessContrastParams, brightness) == 4);
static_assert(offsetof(BrightnessContrastParams, contrast) == 8);
static_assert(sizeof(ColorMixerParams) == 72);
static_assert(offsetof(ColorMixerParams, luminanceMode) == 4);
static_assert(offsetof(ColorMixerParams, red) == 8);
static_assert(offsetof(ColorMixerParams, green) == 24);
static_assert(offsetof(ColorMixerParams, blue) == 40);
static_assert(offsetof(ColorMixerParams, luminance) == 56);
static_assert(offsetof(ColorMixerParams, luminance) + offsetof(MixerRow, constant) == 68);

// Range accepted for every mixer weight and constant (the dialog offers -200..200).
constexpr int kMixerPercentLimit = 200;

// The mixer dialog's starting block: identity rows, luminance row 30, 60, 10.
ColorMixerParams IdentityMixerParams();
// The values a run accepts: brightness and contrast within -100..100; every mixer weight and
// constant within the mixer's percent limit.
bool BrightnessContrastParamsValid(const BrightnessContrastParams& p);
bool ColorMixerParamsValid(const ColorMixerParams& p);

class CBrightnessContrast : public CAlgorithm {
public:
    // Nonzero on success; 0 when the block is missing or out of range (destination untouched) or
    // the destination cannot be made a copy of the source.
    int Run() override;
    int ProcessTile(AlgorithmTile* tile) override;
    // The table the run applies for the given values.
    static void BuildTable(uint16_t* table, int brightness, int contrast);

    BrightnessContrastParams block{};

private:
    std::vector<uint16_t> table_;
};

class CColorMixer : public CAlgorithm {
public:
    // As CBrightnessContrast::Run; reports progress 100 at the end.
    int Run() override;
    int ProcessTile(AlgorithmTile* tile) override;

    ColorMixerParams block{};
};
