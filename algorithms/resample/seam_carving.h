// CContentAwareScale: narrows or flattens a Bgra16 image by removing its least visible seams of
// pixels instead of squeezing everything. Seams are searched once on a half-resolution luminance
// plane and remembered as seam-order maps, so one preparation serves every carve to a size at least
// as large as the one prepared for (the content-aware resize dialog and print preparation).
//
// Threads: Run works wholly on its caller's thread (the algorithm thread), without tiles. The
// object keeps its planes and maps between runs; it is not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/algorithm.h"

// The 32-byte block. It carries a pointer and is never stored.
struct ContentAwareScaleParams {
    uint16_t size;
    uint16_t reserved0;
    int32_t targetWidth;
    int32_t targetHeight;
    int32_t prepareOnly;         // not 0: build the seam-order maps and stop
    const PixelBuffer* protect;  // Plane8 of the source's size, 255 = protect fully; null for none
    int32_t reserved1;
    int32_t reserved2;
};
static_assert(sizeof(ContentAwareScaleParams) == 32);
static_assert(offsetof(ContentAwareScaleParams, targetWidth) == 4 &&
              offsetof(ContentAwareScaleParams, prepareOnly) == 12 &&
              offsetof(ContentAwareScaleParams, protect) == 16);

// Half sizes and seam numbers are u16: a source side may be at most this long.
constexpr int32_t kMaxContentAwareSide = 131071;

class CContentAwareScale : public CAlgorithm {
public:
    CContentAwareScale() = default;
    ~CContentAwareScale() override = default;

    // 1 on success, 0 on any failure (bad block or sizes, no memory, cancel, a failed carve).
    // Equal sizes without prepare-only copy the source. Carving changes one side, downward only:
    // a target that grows a side or shrinks both is refused. Maps prepared for another source size
    // or for a larger target than asked are prepared again first.
    int Run() override;

    // Builds the planes and both seam-order maps for the block's target size.
    bool Prepare();
    // Builds the destination from the source and the prepared maps.
    bool Carve();
    // Frees both seam-order maps, so that the next carve prepares afresh.
    void FreeWorkBuffers();

    bool IsPrepared() const { return prepared_; }
    // Seam-order maps: 0 = never removed, k = removed by the k-th seam. The vertical map is in row
    // order (halfWidth entries per row); the horizontal map in column order (halfHeight entries per
    // column), so that each carved line of either direction is contiguous.
    int HalfWidth() const { return halfWidth_; }
    int HalfHeight() const { return halfHeight_; }
    uint16_t VerticalOrder(int x, int y) const { return vertical_[static_cast<size_t>(y) * halfWidth_ + x]; }
    uint16_t HorizontalOrder(int x, int y) const { return horizontal_[static_cast<size_t>(x) * halfHeight_ + y]; }
    // The energy plane as Prepare built it (before any seam was removed), row order.
    const std::vector<uint8_t>& Energy() const { return energy_; }

    ContentAwareScaleParams block{};

private:
    bool RemoveSeams(std::vector<uint8_t>& luma, std::vector<uint8_t>& energy, std::vector<uint8_t>& protect,
                     int width, int height, int target, std::vector<uint16_t>& order, bool transposed);

    std::vector<uint8_t> luma_;
    std::vector<uint8_t> energy_;
    std::vector<uint8_t> protect_;  // the mask at half resolution; empty without a mask
    std::vector<uint16_t> vertical_;
    std::vector<uint16_t> horizontal_;
    bool prepared_ = false;
    int32_t halfWidth_ = 0;
    int32_t halfHeight_ = 0;
    // What the maps were prepared for: the source size and the half target sizes reached.
    int32_t preparedSourceWidth_ = -1;
    int32_t preparedSourceHeight_ = -1;
    int32_t preparedHalfTargetWidth_ = 0;
    int32_t preparedHalfTargetHeight_ = 0;
};
