// Sharpening: an unsharp mask with a gain curve. Every colour sample is pushed away from its
// Gaussian-blurred value by the gain that a 65536-entry table gives for the size of the
// difference, scaled by a percentage; the bright side of an edge gains twice what the dark side
// loses. Tiles run on the tile workers; each reads only its strip and the shared table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/algorithm.h"

#pragma pack(push, 1)
struct SharpenParams {
    uint16_t size;  // 40
    uint8_t unused[6];
    double sigma;    // blur sigma in pixels
    int32_t amount;  // 0..100
    uint8_t unused2[4];
    const uint16_t* gainTable;  // the caller's 65536 gains, by |sample - blurred|; zero when stored
    uint8_t reserved[8];
};
#pragma pack(pop)
static_assert(sizeof(SharpenParams) == 40);
static_assert(offsetof(SharpenParams, sigma) == 8);
static_assert(offsetof(SharpenParams, amount) == 16);
static_assert(offsetof(SharpenParams, gainTable) == 24);

// The stored form of a sharpening step: the block with a zero table address, then the 132 curve
// points of the gain table.
constexpr size_t kSharpenStepBytes = 304;

class CSharpen : public CAlgorithm {
public:
    CSharpen();

    // Nonzero when every tile succeeded. 0 when the block is missing, has no gain table, or
    // carries a sigma that is not a finite value in 0..2000 or an amount outside 0..100
    // (destination untouched).
    int Run() override;
    int ProcessTile(AlgorithmTile* tile) override;

    SharpenParams block{};
};

// The per-pixel operation on a whole buffer; owner (may be null) only parents the silent blur.
// False when the copy or the blur fails.
bool SharpenImage(CAlgorithm* owner, const PixelBuffer* src, PixelBuffer* dst, const SharpenParams& block);

// The stored step: writes 304 bytes (block with a zero table address, then the curve points).
void EncodeSharpenStep(const SharpenParams& block, const uint16_t* curvePoints, uint8_t* bytes);
// Reads a stored step of `length` bytes: the block (its size word gives its length; below 40 counts
// as 40) and the 132 curve points after it, rebuilt into a 65536-entry table that `block.gainTable`
// then points at. False when the bytes are too short for the block and the points.
bool DecodeSharpenStep(const uint8_t* bytes, size_t length, SharpenParams* block, std::vector<uint16_t>* table);
