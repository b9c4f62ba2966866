// Dynamic enhancement: lifts shadows and tames highlights, either through one global tone curve
// (a cubic Hermite through five knots) or locally through two widely blurred luminance masks.
// Runs wholly on the calling thread; no tiles, no progress, no cancel (a run is short).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/algorithm.h"

#pragma pack(push, 1)
struct EnhanceDynamicParams {
    uint16_t size;  // 16
    uint8_t unused[2];
    int32_t enhanceMode;  // 0 global curve, 1 local masks, other values: no change
    int32_t shadows;      // 0..100
    int32_t highlights;   // 0..100
};
#pragma pack(pop)
static_assert(sizeof(EnhanceDynamicParams) == 16);
static_assert(offsetof(EnhanceDynamicParams, enhanceMode) == 4);
static_assert(offsetof(EnhanceDynamicParams, shadows) == 8);
static_assert(offsetof(EnhanceDynamicParams, highlights) == 12);

constexpr int kEnhanceModeGlobal = 0;
constexpr int kEnhanceModeLocal = 1;

// The values a run accepts: shadows and highlights within 0..100.
bool EnhanceDynamicParamsValid(const EnhanceDynamicParams& p);

class CEnhanceDynamic : public CAlgorithm {
public:
    CEnhanceDynamic();

    // Nonzero on success. 0 when the block is missing, `shadows` or `highlights` lies outside
    // 0..100 (destination untouched), the copy cannot be made or the local masks cannot be
    // allocated or blurred.
    int Run() override;

    // The global method's table for the two amounts (each 0..100).
    static void BuildHermiteTable(uint16_t* table, int shadows, int highlights);

    EnhanceDynamicParams block{};
    std::vector<uint16_t> table;

private:
    bool EnhanceDynamicGlobal();
    bool EnhanceDynamicLocal();
};
