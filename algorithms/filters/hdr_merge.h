// HDR merge: two or three aligned exposures of one scene blended into one image. Each output pixel
// is a weighted mean of the exposures, the weights following the smoothed brightness of a reference
// exposure, so that dark areas come from the brighter exposure and bright ones from the darker; the
// result is then contrast-stretched.
//
// Exposures are read through their matrices with SampleAffineBilinear16, which needs a pixel to the
// right and below: through the identity the last column and row read none and keep the source.
//
// Runs wholly on the calling thread (the algorithm thread); no tiles. The block carries pointers and
// is never stored.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/filters/photo_align.h"
#include "core/algorithm.h"

struct HdrMergeParams {
    int32_t exposureCount = 2;            // 2 or 3
    PixelBuffer* exposure1 = nullptr;     // the darker exposure: takes over where the reference is bright
    PixelBuffer* exposure2 = nullptr;     // the middle one (null with two)
    PixelBuffer* exposure3 = nullptr;     // the brighter exposure: takes over where the reference is dark
    PixelBuffer* reference = nullptr;     // its luminance drives the weights
    int32_t slope = 0;                    // how fast the weights move with brightness
    int32_t weight1 = 0;                  // share of exposure 1 at mid-grey, in 256ths
    int32_t weight2 = 0;                  // not read: exposure 2 takes what 1 and 3 leave
    int32_t weight3 = 0;                  // share of exposure 3 at mid-grey, in 256ths
    AlignmentMatrix alignment1;           // where exposure 1 is read for an output pixel
    AlignmentMatrix alignment2;
    AlignmentMatrix alignment3;
    int32_t blur = 0;                     // sigma of the weight-map blur; below 1 none
};

class CHDRMerge : public CAlgorithm {
public:
    // True with the merged, stretched image in the destination. False when the block or the source
    // is missing, the count is not 2 or 3, an exposure it needs is missing, an exposure or the
    // reference is not the source's size, or memory runs out; the destination then holds the copy of
    // the source (or nothing when even that failed).
    int Run() override;

    // The u16 weight map from the reference exposure; false on an allocation or blur failure.
    bool BuildWeightMap();

    // The two weight tables over a 16-bit linear level.
    static void BuildWeightTables(int slope, int weight1, int weight3, uint8_t* l1, uint8_t* l3);

    HdrMergeParams block;
    std::vector<uint16_t> weightMap;
};
