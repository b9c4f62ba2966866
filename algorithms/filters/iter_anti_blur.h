// Iterative deblurring with a known blur kernel (at most 32 x 32 integer weights): deconvolution of
// the residual in YCbCr, then correction passes limited to the local range of the blurred photo so
// that edges do not ring. Luma gets the full iteration count, the colour differences a third.
//
// CIterAntiBlur runs in bands of 128 rows on the tile workers, or as one piece on the calling thread
// (RunUntiled for each piece of CDeblurForDlg; RunInPlace for the enlargement). CDeblurForDlg deblurs a
// rectangle of the image in independent pieces of about 400 x 400 pixels, each with a margin of two
// kernel sizes, and writes each piece's centre straight into the destination.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/algorithm.h"
#include "core/convolution.h"

constexpr int kMaxDeblurKernel = 32;

// trunc(sum / 65) for every sum in 0 .. 65 x 65535 (the sums of a kernel of nonnegative weights
// adding up to 65 over 16-bit values), by one float multiply. Such a sum is exact in a float, and
// r = 1 / 65 rounded to float is above 1 / 65 by a factor 1 + e, 0 < e < 1e-9. With sum = 65 q + k
// (0 <= k <= 64, q <= 65535): sum r >= q, and rounding is monotonic and q a float, so the product
// never falls below q; sum r <= (q + 64 / 65)(1 + e) < q + 1 - 2^-9, and floats within 2^-9 below
// q + 1 <= 2^16 round to at most the float below q + 1, so the product stays below q + 1.
inline int32_t QuotientBy65(int32_t sum)
{
    return static_cast<int32_t>(static_cast<float>(sum) * (1.0f / 65.0f));
}

// trunc(sum / 65) - 32768 for the same sums, by one fused multiply-add and a rounding down, as the
// wide deblur sums take it. sum / 65 - 32768 = q - 32768 + k / 65 with 0 <= k <= 64; the product
// sum r lies in [sum / 65, sum / 65 + 2^-8) (see QuotientBy65), so before its one rounding the value
// lies in [q - 32768, q - 32767 - 2^-7), and every float it can round to, down or up, stays in
// [q - 32768, q - 32767): the gap to the next whole number is above the rounding error 2^-9.
inline int32_t BiasedQuotientBy65(int32_t sum)
{
    return static_cast<int32_t>(std::floor(std::fma(static_cast<float>(sum), 1.0f / 65.0f, -32768.0f)));
}

// In-memory block (never stored); size word 56.
struct DeblurParams {
    uint16_t size;
    const int32_t* weights;  // kernelWidth x kernelHeight, row by row
    int32_t kernelWidth;
    int32_t kernelHeight;
    int32_t originX;
    int32_t originY;
    int32_t divisor;
    int32_t iterations;
    int32_t tiled;      // 1: bands of 128 rows; 0: one piece
    int32_t limitMode;  // 0, 1, 2: correction strength 60, 90, 100 %; other values: no correction
    uint8_t reserved[8];
};
static_assert(sizeof(DeblurParams) == 56);
static_assert(offsetof(DeblurParams, weights) == 8 && offsetof(DeblurParams, kernelWidth) == 16);
static_assert(offsetof(DeblurParams, limitMode) == 44);

// Interior: max(|left column - right column|, |top row - bottom row|) / 3 over the 3 x 3 sums;
// outer ring 32896. dst is allocated at src's size.
bool EdgeMagnitude16(const PixelBuffer* src, PixelBuffer* dst);
// Interior pixels with f = weight >> 8 above 0 move toward the 3 x 3 weighted mean (2 x cross + diagonals)
// / 14 of a copy taken first: ((255 - f) x value + f x mean) / 255.
bool SmoothWhereWeighted(PixelBuffer* plane, const PixelBuffer* weights);

class SystemBlock;

class CIterAntiBlur : public CAlgorithm {
public:
    // Nonzero when every band was deblurred; 0 for a kernel larger than 32, a bad block, a failed
    // band or a cancel request.
    int Run() override;
    int ProcessTile(AlgorithmTile* tile) override;

    // Copies the block and deblurs source into destination as one piece on the calling thread,
    // without the tile workers (and without touching the algorithm thread's cancel flag).
    bool RunUntiled();

    // The same on `image` itself (source and destination are not used).
    bool RunInPlace(PixelBuffer* image);

    // Validates and copies the caller's block, flips the kernel. False for a refused block.
    bool PrepareBlock(const void* callersBlock);
    // One band: YCC, the three planes, back to RGB. False on allocation failure or cancel.
    bool DeblurBand(const PixelBuffer* in, PixelBuffer* out);
    bool DeblurImage(PixelBuffer* image);

    void FlipKernel();
    ConvKernel BlurKernel() const;
    ConvKernel RotatedKernel() const;
    // Working planes of one band, kept for its three channels (bands run on several workers at once,
    // so they cannot live in the object).
    struct PlaneWork {
        ScopedPixelBuffer lower, upper, s, r, t, u;
    };
    // Every plane a deblur of one image uses. A caller that deblurs image after image of one size
    // keeps it: the planes are then made (and their pages cleared by the system) once, not per
    // image. Every plane is written whole before it is read.
    struct ImageWork {
        PlaneWork planes;
        ScopedPixelBuffer plane, result;
    };
    bool DeblurImage(PixelBuffer* image, ImageWork* work);
    bool RunInPlace(PixelBuffer* image, ImageWork* work);
    bool DeconvolvePlane(const PixelBuffer* observed, PixelBuffer* result, int iterations, PlaneWork* work);
    // Per pixel (high byte of the window maximum) << 8 | high byte of the window minimum.
    bool BuildLimits(const PixelBuffer* observed, PixelBuffer* limits) const;
    // The same bytes a row at a time: put(y, high bytes, low bytes). Not for mode 0.
    template <typename Put>
    bool ScanLimits(const PixelBuffer* observed, Put put) const;
    // ScanLimits in parts, for rows run on several threads: the edge levels of rows [first, end)
    // counted into a histogram (four of 256 entries; `level` holds a row), the threshold of the
    // image's counts, and the limits of rows [first, end) for that threshold. The scan's rows come
    // from `scratch` when given (kept for the next call), else from the heap.
    static void CountEdgeLevels(const PixelBuffer* observed, int first, int end, uint32_t (*histogram)[256],
                                uint8_t* level);
    static int EdgeThreshold(const uint32_t (*histogram)[256], int width, int height);
    template <typename Put>
    bool ScanLimitRows(const PixelBuffer* observed, int threshold, int first, int end, Put put,
                       SystemBlock* scratch = nullptr) const;
    bool SolveResidual(const PixelBuffer* residual, PixelBuffer* estimate, int iterations, PlaneWork* work);
    static void ApplyLimitedUpdate(const PixelBuffer* limits, PixelBuffer* estimate, const PixelBuffer* correction,
                                   int strength);
    // Uses the work's s and r planes.
    bool SuppressRinging(PixelBuffer* result, PlaneWork* work);
    bool BuildRingKernel(std::vector<int32_t>* ring, int32_t* divisor, int* width, int* height) const;

    DeblurParams block{};
    std::vector<int32_t> kernel;   // the caller's weights (copied: the caller's array may go away)
    std::vector<int32_t> rotated;  // the kernel turned by 180 degrees
    std::atomic<int> bandsDone{0};
    std::atomic<bool> cancelled{false};
};

// One image's deblur, as RunInPlace with its planes, split into steps over bands of rows. Each band
// goes through the steps on its own: it may start its next step once the bands whose rows it reads
// have finished the step before (a few steps wait for every band: those that merge the bands'
// statistics and the ring sums over the whole plane). Where every band is tall enough, a run of
// deconvolution or correction steps is two steps of a band: its rows away from its borders through
// the whole run, then the rows around its border with the band above. The bytes are those of
// RunInPlace for any number of bands and any order the rule allows. The deblur object, the image and the planes must
// outlive it. Not locked: ReadyBand, TakeBand and EndBand must be called under one lock of the
// caller's; RunBand and KeepRows run without it, on any thread.
class DeblurBands {
public:
    DeblurBands();
    ~DeblurBands();
    DeblurBands(const DeblurBands&) = delete;
    DeblurBands& operator=(const DeblurBands&) = delete;

    // Converts the block and makes the planes at the image's size. False for a refused block, planes
    // or rings that cannot be made, or a kernel whose passes do not run by rows.
    // lumaOffsets(y, offsets), when given, is called on the band's thread as image row y goes back
    // to RGB: it fills one offset per pixel of the row, added to each pixel's final luma as a sweep
    // over the RGB row would add it (RgbToYcc16's steps, the sum held to 16 bits, YccToRgb16's
    // steps back; the enlargement's grain). False from it fails the band. Until its rows are RGB
    // again, the image holds the channels in a layout of the bands' own (a run that fails or is
    // cancelled leaves them so).
    bool Start(CIterAntiBlur* deblur, PixelBuffer* image, CIterAntiBlur::ImageWork* work, int bands,
               std::function<bool(int y, int32_t* offsets)> lumaOffsets = nullptr);
    int Bands() const;
    // The pairs of rows whose updates the bands' steps made at once, so far, and those of the first
    // blur's rows.
    size_t UpdatePairs() const;
    size_t FirstPairs() const;
    // Band `band`'s next step; false when a buffer cannot be made or on a cancel request (which
    // also sets the deblur's cancelled flag).
    bool RunBand(int band);
    // After RunBand: keeps the band's rows that its neighbours read in its following step.
    void KeepRows(int band);
    // After KeepRows: the band's step is done. True once every band has finished every step.
    bool EndBand(int band);
    // Whether band `band` has a step left that may start now and is not taken.
    bool MayRun(int band) const;
    // The band furthest behind of those that MayRun, or -1.
    int ReadyBand() const;
    void TakeBand(int band);
    // Every band in lockstep: after RunBand for each band, ends the step of all of them. True while
    // another step follows. Ending a step cannot fail (the kept rows are made by Start): *failed is
    // cleared.
    bool Advance(bool* failed);
    // Gives back the rows kept from run to run (the next Start makes them again).
    void Release();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The deblur dialog's wrapper: pieces of about 400 x 400 of the area (right and bottom exclusive).
class CDeblurForDlg : public CAlgorithm {
public:
    struct Rect {
        int32_t left, top, right, bottom;
    };

    int Run() override;
    int ProcessTile(AlgorithmTile* tile) override;
    void StoreTile(PixelBuffer* band, int firstRow, int endRow, int bandRow) override;
    int PrepareTile(AlgorithmTile* tile, PixelBuffer* inBuf, PixelBuffer* outBuf) override;

    // Cuts the area into pieces row by row (columns of (right - left) / ceil((right - left) / 400)).
    void MakeRectTiles();

    Rect area{0, 0, 0, 0};
    DeblurParams block{};
    std::vector<Rect> pieces;  // parallel to `tiles`
    std::atomic<int> piecesDone{0};

private:
    bool FillPieceInput(const Rect& piece, PixelBuffer* in) const;
};
