// Detail-preserving resampling ("Advanced"): the method follows the scale factor. Strong
// reductions use an area average, mild ones the weighted 5 x 5 sampler with a tap spacing set by
// the sharpness and an unsharp ring set by the detail, and enlargements a band-wise three-times
// edge-directed enlargement fitted to the target size and optionally sharpened by resolution
// enhancement. Reads sharpness, detail and edgeEnhance of the owner. Reductions run on the calling
// thread; an enlargement spreads its bands over the tile workers and waits for them, so it must not
// be called from inside a tile (a worker waiting on the pool would wait on itself).
#pragma once

#include <cstdint>

#include "core/pixel_buffer.h"

class CImageSize;

// The methods, as chosen for a source and target size.
enum class AdvancedMethod {
    kCopy,
    kBoxShrink,
    kAreaAverage,
    kWeightedSampler,
    kBandedEnlargement,
};
AdvancedMethod ChooseAdvancedMethod(int srcWidth, int srcHeight, int width, int height);

// False on a failed allocation, a failed nested step, a band that would cover no destination row
// or a cancel request; the destination then holds the bands finished so far (the rows of a band
// that failed may hold part of its work).
bool ResampleAdvanced(CImageSize* owner, const PixelBuffer* src, PixelBuffer* dst, int width, int height);

// Separable average over each output pixel's footprint (widened by up to a quarter pixel at low
// sharpness), then an optional detail boost. False on a failed allocation.
bool ShrinkByAreaAverage(CImageSize* owner, const PixelBuffer* src, PixelBuffer* dst, int width, int height);
// True when the footprints of an axis of srcSize pixels averaged to `size` at that sharpness weigh
// whole quarters of a pixel each (at sharpness 100 a 3 -> 2 or 2 -> 1 reduction, among others): the
// average is then summed in integers, with the same result. False for sizes below 1.
bool AreaAverageInQuarters(int srcSize, int size, int sharpness);
// Rows [firstRow, endRow) of that result, made without a picture-sized buffer and written into rows
// dstRow... of dst (which must be `width` wide and already allocated). False on bad rows, a failed
// allocation or a cancel request. The calling thread keeps the footprints of its last call for the
// next one with the same sizes (about 80 bytes per result column).
bool ShrinkRowsByAreaAverage(CImageSize* owner, const PixelBuffer* src, int width, int height, int firstRow,
                             int endRow, PixelBuffer* dst, int dstRow);

// Destination rows [first, end) that the band starting at source row `bandFirst` covers.
void AdvancedBandRows(int64_t bandFirst, int srcHeight, int height, int64_t* first, int64_t* end);

// Source rows per band of the enlargement, and the rows of context each band reads around them.
constexpr int kAdvancedBandRows = 100;
constexpr int kAdvancedBandContext = 3;
