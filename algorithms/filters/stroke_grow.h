// Stroke growing: turns rough inside and outside brush strokes into the two region planes that the
// inside/outside matting builds its trimap from. Both labels flood the photo through its cheapest
// colour edges first, so that the regions meet along the strongest edges; a band of uncertain
// width is then laid along the inside region's border, narrow on strong edges, wide on weak ones.
//
// CStrokeGrow is built on its caller's stack for one Grow call on the caller's thread; it shares
// nothing with other threads and locks nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "core/algorithm.h"
#include "core/pixel_buffer.h"

// Stroke plane values; anything else counts as not stroked.
constexpr uint8_t kStrokeNone = 0;
constexpr uint8_t kStrokeOutside = 1;
constexpr uint8_t kStrokeInside = 3;

// Labels of the flood: stroke value x 80.
constexpr uint8_t kLabelOutside = 80;
constexpr uint8_t kLabelInside = 240;

// Long side above which the flood runs on a reduced copy, and that copy's long side.
constexpr int kStrokeGrowFullSizeLimit = 2000;
constexpr int kStrokeGrowWorkingSide = 1024;

// Edge-cost byte of each direction inside a pixel's four cost bytes.
constexpr int kCostRight = 0;
constexpr int kCostLeft = 1;
constexpr int kCostDown = 2;
constexpr int kCostUp = 3;

class CStrokeGrow : public CAlgorithm {
public:
    CStrokeGrow();
    ~CStrokeGrow() override;

    // Grows the strokes (Plane8 of the image's size) over the Bgra16 image into `sure` (255 =
    // surely inside) and `possible` (255 = possibly inside, 0 = surely outside). The two planes are
    // replaced only when everything succeeded; on false (empty image, strokes of another size, a
    // failed allocation or blur) both keep their previous contents.
    bool Grow(const PixelBuffer* strokes, PixelBuffer* sure, PixelBuffer* possible, const PixelBuffer* image);

    // Steps, public for tests. BuildEdgeCosts fills `costs` for the image (false on a failed
    // allocation or blur); ShrinkLabels resamples the labels to w x h by nearest sample; GrowRegions
    // floods the labels over the costs; MakeTrimap writes both planes (allocated at the label
    // plane's size) from labels thresholded to 0/255, false on a failed allocation.
    bool BuildEdgeCosts(const PixelBuffer* image);
    bool ShrinkLabels(int width, int height);
    void GrowRegions();
    void SeedLevel(int level);
    bool MakeTrimap(PixelBuffer* sure, PixelBuffer* possible);

    // The band's half-width for a border pixel whose 7x7 window has mean cost m, on a working
    // image whose band reach is b.
    static int BandHalfWidth(int meanCost, int reach);

    PixelBuffer labels;  // Plane8: strokes x 80, then the grown labels
    PixelBuffer costs;   // Bgra8-sized: four 8-bit costs per pixel (right, left, down, up)

private:
    std::vector<uint64_t> queue_;
};
