// The film-style adjustment: exposure, dynamic range, colour temperature, colour boost, grain and
// sharpness in one tiled pass. Run builds five tone tables (red, green, blue, Cb, Cr) on the
// algorithm thread before any tile starts; tile workers only read them. Grain draws from the
// worker's own 15-bit generator, seeded per tile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/algorithm.h"

#pragma pack(push, 1)
struct FilmAdjustParams {
    uint16_t size;  // 28
    uint8_t unused[2];
    int32_t exposure;      // -10..10, tenths of a stop
    int32_t dynamicRange;  // -70..30, positive compresses
    int32_t temperature;   // -1500..1500, positive cools
    int32_t colourBoost;   // -50..50
    int32_t grain;         // 0..100
    int32_t sharpness;     // -50..50
};
#pragma pack(pop)
static_assert(sizeof(FilmAdjustParams) == 28);
static_assert(offsetof(FilmAdjustParams, exposure) == 4);
static_assert(offsetof(FilmAdjustParams, dynamicRange) == 8);
static_assert(offsetof(FilmAdjustParams, temperature) == 12);
static_assert(offsetof(FilmAdjustParams, colourBoost) == 16);
static_assert(offsetof(FilmAdjustParams, grain) == 20);
static_assert(offsetof(FilmAdjustParams, sharpness) == 24);

// True when every value lies in its slider range.
bool FilmAdjustParamsValid(const FilmAdjustParams& p);

class CAFilmAdjust : public CAlgorithm {
public:
    enum Table { kRed = 0, kGreen = 1, kBlue = 2, kCb = 3, kCr = 4, kTableCount = 5 };

    // Nonzero on success. 0 for a missing or out-of-range block (nothing written), an empty
    // source, tables that cannot be allocated, or a failed tile. All six values 0: an exact copy
    // and progress 100.
    int Run() override;
    int ProcessTile(AlgorithmTile* tile) override;

    // Builds the five tables from `block`; false when they cannot be allocated.
    bool BuildLuts();
    const uint16_t* Lut(int table) const;
    void FreeLuts();

    // Adds grain to rows [firstRow, endRow) of the strip (the other rows only feed the noise).
    bool AddGrain(PixelBuffer* strip, int firstRow, int endRow, uint32_t seed) const;
    // Fills a noise plane with 128 +- trunc(sqrt(r mod 2G)) from the calling thread's generator;
    // grain is 1..100.
    static void FillGrainNoise(uint8_t* plane, size_t count, int grain);
    // 5 x 5 weighted mean (weights 0 0 1 0 0 / 0 1 2 1 0 / 1 2 4 2 1 / ..., divisor 20) of B, G and
    // R with rows and columns clamped to the strip; alpha copied.
    static bool SoftenBgra16(const PixelBuffer* src, PixelBuffer* dst);

    FilmAdjustParams block{};

private:
    // out becomes in through the five tables (in and out may be one buffer).
    void MapTones(const PixelBuffer* in, PixelBuffer* out) const;
    // Rows [firstRow, endRow) of out: the toned strip sharpened by k against its softened self, as
    // SoftenBgra16 softens, for those rows alone.
    static void SharpenRows(const PixelBuffer* toned, PixelBuffer* out, int firstRow, int endRow, int k);

    std::unique_ptr<uint16_t[]> tables_;
};
