// Bicubic resampling: a separable Mitchell-Netravali cubic (parameters b and c per call), widened
// when the image shrinks. Rows with positive and with negative weights are merged separately, two at
// a time, by 8-bit fractional blends; only the final combination of the two uses floating point.
// Single precision throughout. No shared state: several threads may resample at once.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/pixel_buffer.h"

class CImageSize;

// Resizes a Bgra16 image to width x height; dst is (re)allocated. Reports progress through the
// owner's kernel range (owner may be null). False for a source without pixels, a side outside
// 1..65535 or a failed allocation.
bool ResampleBicubic(CImageSize* owner, const PixelBuffer* src, PixelBuffer* dst, int width, int height, float b,
                     float c);

// The two passes of ResampleBicubic: the rows of src become `height` rows, or the columns of src
// become `width` columns; dst is (re)allocated. Spans of columns (or rows) run on the tile workers
// when useWorkers is set (never from inside a tile); a cancel request seen there sets *cancelled
// (may be null). False on a failed allocation or a cancel.
bool CubicResampleVertical(PixelBuffer* dst, const PixelBuffer* src, int height, float b, float c, bool useWorkers,
                           std::atomic<bool>* cancelled);
bool CubicResampleHorizontal(PixelBuffer* dst, const PixelBuffer* src, int width, float b, float c, bool useWorkers,
                             std::atomic<bool>* cancelled);

// Resamples a stack of n rows of `values` u16 each (rows follow each other) into m rows. False only
// when the working rows cannot be allocated (out untouched). m <= 0 does nothing.
bool CubicResampleRows(uint16_t* out, const uint16_t* in, int values, int n, int m, float b, float c);

// Six times the Mitchell-Netravali cubic of |x / s|.
float CubicWeight(float x, float s, float b, float c);

// Each value becomes (weightA * a + weightB * b) >> 8.
void MixRows(uint16_t* out, const uint16_t* a, const uint16_t* b, int values, int weightA, int weightB);

// destination(row j, column i) = source(row i, column j), strides in pixels.
void TransposeBgra16(Bgra16Pixel* dst, int dstStride, const Bgra16Pixel* src, int width, int height, int srcStride);
