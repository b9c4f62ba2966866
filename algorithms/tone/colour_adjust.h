// Colour adjustment (colour balance, or hue/saturation/lightness, optionally for a band of hues)
// and colour contrast (saturation pushed away from that of the blurred surroundings). Both run in
// tiles; their tables are built by Run on the algorithm thread and only read by the workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "algorithms/tone/white_balance.h"
#include "core/algorithm.h"

#pragma pack(push, 1)
struct ColorAdjustParams {
    uint16_t size;  // 56
    uint8_t unused[2];
    int32_t mode;  // not 0: colour balance; 0: hue, saturation, lightness
    int32_t red;   // -100..100 each
    int32_t green;
    int32_t blue;
    int32_t hue;
    int32_t saturation;
    int32_t lightness;
    int32_t hueRange;  // not 0: restrict to a band of hues (0..65535 scale)
    int32_t rangeStart;
    int32_t fullStart;
    int32_t fullEnd;
    int32_t rangeEnd;
    int32_t rangeOffset;
};

struct ColorContrastParams {
    uint16_t size;  // 8
    uint8_t unused[2];
    int32_t amount;  // percent, 0 = no change
};
#pragma pack(pop)
static_assert(sizeof(ColorAdjustParams) == 56);
static_assert(offsetof(ColorAdjustParams, mode) == 4);
static_assert(offsetof(ColorAdjustParams, red) == 8);
static_assert(offsetof(ColorAdjustParams, hue) == 20);
static_assert(offsetof(ColorAdjustParams, lightness) == 28);
static_assert(offsetof(ColorAdjustParams, hueRange) == 32);
static_assert(offsetof(ColorAdjustParams, rangeStart) == 36);
static_assert(offsetof(ColorAdjustParams, rangeEnd) == 48);
static_assert(offsetof(ColorAdjustParams, rangeOffset) == 52);
static_assert(sizeof(ColorContrastParams) == 8);
static_assert(offsetof(ColorContrastParams, amount) == 4);

// Band bounds and offset are accepted within +-kHueBoundLimit (two turns of the hue circle).
constexpr int32_t kHueBoundLimit = 131072;
// Colour contrast amounts accepted (percent).
constexpr int32_t kColorContrastLimit = 1000;

bool ColorAdjustParamsValid(const ColorAdjustParams& p);

class CColorAdjust : public CAlgorithm {
public:
    // Nonzero on success; 0 for a missing or out-of-range block (nothing written), a source that
    // cannot be copied, tables that cannot be allocated, or a failed tile.
    int Run() override;
    int ProcessTile(AlgorithmTile* tile) override;

    // The grey point colour balance passes to the white balance: 32768 + 256 v per channel.
    static GreyPointParams BalanceGreyPoint(int red, int green, int blue);
    // Table builders (65536 entries each).
    static void BuildHueTable(uint16_t* table, int hue);
    static void BuildSaturationTable(uint16_t* table, int saturation);
    static void BuildLightnessTable(uint16_t* table, int lightness);
    static void BuildWeightTable(uint8_t* weights, const ColorAdjustParams& p);

    ColorAdjustParams block{};

private:
    GreyPointParams grey_{};
    std::unique_ptr<uint16_t[]> tables_;  // hue, saturation, lightness
    std::unique_ptr<double[]> units_;     // the saturation and lightness tables as unit values
    std::unique_ptr<uint32_t[]> lightness32_;  // the lightness table in 32-bit entries
    std::unique_ptr<uint8_t[]> weights_;
};

class CColorContrast : public CAlgorithm {
public:
    // Nonzero on success; 0 for a missing or out-of-range block, an empty source or a failed tile.
    int Run() override;
    // A band of the image where the automatic rule cuts it into bands with margins: its rows in
    // HSL, blurred on their own.
    int PrepareTile(AlgorithmTile* tile, PixelBuffer* inBuf, PixelBuffer* outBuf) override;
    int ProcessTile(AlgorithmTile* tile) override;

    // sigma = min(width, height) / 50 and the tile margin trunc(4 sigma + 1 - n), n the blur's
    // reduction factor.
    static double SigmaFor(int width, int height);
    static int MarginFor(double sigma);

    ColorContrastParams block{};
    double sigma = 0.0;

private:
    // The one-band result (the whole image's blur) in passes on the tile workers.
    int RunWhole();
    // The destination as a copy of the source, for a run cut short before any row was written.
    bool KeepSourceRows();

    const PixelBuffer* hsl_ = nullptr;  // the whole image in HSL while bands run
};

// Hue and lightness of one Bgra16 pixel packed as B | G << 16 | R << 32: lightness (max + min) / 2,
// hue 0 for grey, else on sectors of 10922 with offsets 21760 (green) and 43520 (blue). The caller
// keeps the low 16 bits, so a negative hue wraps to the top of the circle.
int PixelHueLightness(uint64_t pixel, int* lightness);
