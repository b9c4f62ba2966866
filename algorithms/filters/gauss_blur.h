// Gaussian blur of Bgra16 images and Plane8 masks with an 11-bit integer kernel. Sigmas above 2.5
// are applied on an image reduced by a whole factor n (sigma / n <= 2.5) and enlarged again, so the
// kernel never has more than ten weights on each side.
//
// CGaussBlur is both the editor's filter (started with a parameter block of one f64 sigma, no size
// word) and a service object that other algorithms construct locally to call BlurImage or BlurMask
// on their own thread. One object is used by one thread at a time.
#pragma once

#include <cstdint>

#include "core/algorithm.h"

// Largest number of kernel distances (0..15).
constexpr int kGaussMaxTaps = 16;

struct GaussKernel {
    int32_t w[kGaussMaxTaps];  // 11-bit fixed point, sum of the used taps about 2048
    int32_t radius;            // taps are the offsets -(radius - 1) .. radius - 1
};

// Builds the kernel for sigma (> 0). A sigma whose weights reach past distance 15 is cut there.
void MakeGaussKernel(double sigma, GaussKernel* kernel);

// One 1-D pass over `length` samples: in[i * inStep] -> out[j * outStep]; the kernel is cut at the
// ends of the line and renormalised by the weights used. in and out must not overlap.
void GaussBlurLine16(const Bgra16Pixel* in, int inStep, Bgra16Pixel* out, int outStep, const GaussKernel& kernel,
                     int length);
void GaussBlurLine8(const uint8_t* in, int inStep, uint8_t* out, int outStep, const GaussKernel& kernel, int length);

// The blur without the reduction rule. dst gets src's size (its block reused when the byte count
// matches). False for a missing or empty source or a failed allocation. A sigma below 0.1 (or not a
// number) copies the source. owner may be null; otherwise it receives progress 50 after the rows.
bool GaussBlurBgra16(CAlgorithm* owner, const PixelBuffer* src, PixelBuffer* dst, double sigma);
bool GaussBlurPlane8(const PixelBuffer* src, PixelBuffer* dst, double sigma);

class CGaussBlur : public CAlgorithm {
public:
    CGaussBlur() = default;

    // params points to one f64 sigma. Nonzero on success.
    int Run() override;
    int ProcessTile(AlgorithmTile* tile) override;

    // Blurs all four channels of src into dst (src's size). False on a failed allocation or an
    // empty source; intermediate images are freed. Runs on the calling thread alone, so it may be
    // called from inside a tile.
    bool BlurImage(const PixelBuffer* src, PixelBuffer* dst, double sigma);
    // The same result with every pass cut into strips of rows on the tile workers; what Run uses.
    // Only for a caller on the algorithm thread or a direct run, never from inside a tile (the
    // workers would wait for themselves). Also false when a cancel request left rows undone.
    bool BlurImageOnWorkers(const PixelBuffer* src, PixelBuffer* dst, double sigma);
    // The same for a Plane8 mask; no progress.
    bool BlurMask(const PixelBuffer* src, PixelBuffer* dst, double sigma);

    // Reduction and enlargement by `reduction` (n): n x n block means, and corner-anchored linear
    // interpolation back to width x height.
    bool ReduceBgra16(const PixelBuffer* src, PixelBuffer* small) const;
    bool ReducePlane8(const PixelBuffer* src, PixelBuffer* small) const;
    bool EnlargeBgra16(const PixelBuffer* small, PixelBuffer* dst, int width, int height) const;
    // Rows [first, end) of the reduced image (already allocated) and of the enlarged one (dst
    // allocated at its final size); false on a failed allocation.
    bool ReduceRows(const PixelBuffer* src, PixelBuffer* small, int first, int end) const;
    bool EnlargeRows(const PixelBuffer* small, PixelBuffer* dst, int first, int end) const;

    // Sets `reduction` and `workingSigma` for sigma on an image of the given size: the first whole
    // n >= 2 with sigma / n <= 2.5 when sigma > 2.5, never more than the image's shorter side.
    void ApplyReductionRule(double sigma, int width, int height);

    double workingSigma = 0.0;
    int32_t reduction = 1;

private:
    bool Blur(const PixelBuffer* src, PixelBuffer* dst, double sigma, bool useWorkers);
};
