// User-drawn tone curves (CCurve) and hue-indexed curves (CHSBCurve), both run in tiles. The
// caller owns the tables and keeps them unchanged until the run has finished; tile workers only
// read them. History steps store the tables in the 132-point form (see the step helpers below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "algorithms/tone/tone_lut.h"
#include "core/algorithm.h"

// Channel modes of CCurve.
constexpr int32_t kCurveAll = 0;       // one table for B, G and R
constexpr int32_t kCurveRed = 1;       // 1..3: three tables (red, green, blue), whichever was chosen
constexpr int32_t kCurveGreen = 2;
constexpr int32_t kCurveBlue = 3;
constexpr int32_t kCurveLuminance = 4; // one table on the YCbCr luminance

// An in-memory block (it carries a pointer and is never stored).
#pragma pack(push, 1)
struct CurveParams {
    uint16_t size;  // 32
    uint8_t unused[2];
    int32_t channelMode;
    uint32_t entryCount;  // 65536 for modes 0 and 4, 196608 for modes 1..3
    uint8_t unused2[4];
    const uint16_t* tables;  // red, green, blue one after the other, or the one table
    uint8_t reserved[8];
};
#pragma pack(pop)
static_assert(sizeof(CurveParams) == 32);
static_assert(offsetof(CurveParams, channelMode) == 4);
static_assert(offsetof(CurveParams, entryCount) == 8);
static_assert(offsetof(CurveParams, tables) == 16);

// Number of table entries a mode reads (0 for a mode that reads none).
uint32_t CurveEntryCount(int32_t channelMode);

class CCurve : public CAlgorithm {
public:
    // Nonzero on success. 0 for a missing block, a null table pointer or an entry count that does
    // not match the mode (nothing is written then), or when a tile fails. A mode outside 0..4 gives
    // an unchanged copy and never reads the tables.
    int Run() override;
    int ProcessTile(AlgorithmTile* tile) override;

    CurveParams block{};
};

// Hue-indexed curves: params points to three consecutive 65536-entry tables (hue shift,
// saturation, brightness; 32768 is neutral in each), indexed by the pixel's hue.
class CHSBCurve : public CAlgorithm {
public:
    // 0 when params is null or a tile fails.
    int Run() override;
    int ProcessTile(AlgorithmTile* tile) override;

private:
    static void ApplyHsbCurves(Bgra16Pixel* run, int count, const uint16_t* hueTable, const uint16_t* satTable,
                               const uint16_t* briTable);
};

// History step 22: the mode byte, then one 264-byte curve block (modes 0 and 4) or three (1..3):
// 265 or 793 bytes. Empty for a mode outside 0..4.
std::vector<uint8_t> EncodeCurvesStep(int32_t channelMode, const uint16_t* tables);
// Reads a step back: false when the length does not match its mode byte or the mode is unknown.
// tables receives one or three expanded tables (65536 entries each).
bool DecodeCurvesStep(const uint8_t* bytes, size_t length, int32_t* channelMode, std::vector<uint16_t>* tables);

// History step 23: three curve blocks (hue shift, saturation, brightness), 792 bytes.
constexpr size_t kHsbCurvesStepBytes = 3 * kCurvePointsBytes;
std::vector<uint8_t> EncodeHsbCurvesStep(const uint16_t* tables);
bool DecodeHsbCurvesStep(const uint8_t* bytes, size_t length, std::vector<uint16_t>* tables);
