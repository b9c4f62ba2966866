// CImageSize: the resampler of the whole system. Started as an algorithm it resizes one Bgra16
// image (or a whole document) to the requested size with one of five kernels; other algorithms
// construct it locally only to call a kernel directly, with the object supplying sharpness, detail,
// the edge flag and the kernel progress range.
//
// Threads: Run on the algorithm thread; the kernels on their caller's thread. Kernels share no state,
// so several threads may resample at once with their own objects.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "algorithms/resample/x3_enlarge.h"
#include "core/algorithm.h"

class COVDoc;

enum ResampleKernel : int32_t {
    kResampleNearest = 1,
    kResampleBilinear = 2,
    kResampleBicubic = 3,
    kResampleAdvanced = 4,
    kResampleExactDouble = 5,
};

// Largest side the kernels accept: the bilinear index tables hold 16-bit entries.
constexpr int kMaxResampleSide = 65535;

// The 48-byte block that history steps and schemes store byte for byte (little-endian).
struct ImageSizeParams {
    uint16_t size;
    uint16_t reserved0;
    int32_t width;
    int32_t height;
    int32_t kernel;
    COVDoc* document;  // stored steps keep whatever value it had; replay sets it to null
    int32_t edgeEnhance;
    int32_t sharpness;
    int32_t detail;
    int32_t reserved1;
    int32_t sizeRule;
    int32_t reserved2;
};
static_assert(sizeof(ImageSizeParams) == 48);
static_assert(offsetof(ImageSizeParams, width) == 4 && offsetof(ImageSizeParams, kernel) == 12);
static_assert(offsetof(ImageSizeParams, document) == 16 && offsetof(ImageSizeParams, edgeEnhance) == 24);
static_assert(offsetof(ImageSizeParams, detail) == 32 && offsetof(ImageSizeParams, sizeRule) == 40);

// The construction values of the block.
ImageSizeParams DefaultImageSizeParams();

class CImageSize : public CAlgorithm {
public:
    CImageSize();

    // Copies the caller's block (at most 48 bytes), then resizes the source image or the document.
    // Nonzero on success; 0 on a failed or cancelled kernel (the document is then restored).
    int Run() override;

    // The kernel named by the block's `kernel` field; false for an unknown kernel (the destination is
    // untouched), a source without pixels, a side outside 1..65535 or a failure.
    bool Resample(const PixelBuffer* src, PixelBuffer* dst, int width, int height);

    // Reports low + (high - low) * done / total through SetProgress.
    void ReportKernelProgress(int64_t done, int64_t total);
    // Polls the algorithm thread; once a cancel request was seen the object remembers it.
    bool PollCancel();
    bool WasCancelled() const { return cancelled.load(); }

    ImageSizeParams block;
    int32_t kernelLow = 0;
    int32_t kernelHigh = 0;
    std::atomic<bool> cancelled{false};
    // The kernels split their passes over the tile workers. Off for an object that may run inside a
    // tile (the workers would wait for themselves); Run sets it when it runs on the algorithm thread
    // or a thread that shares the tile workers (a batch photo lane).
    bool useWorkers = false;
    // Told of the exact double's finished rows when the run resizes a one-layer document, so that
    // the undo step storing it can be packed meanwhile. Kept for the caller; held while it runs.
    std::shared_ptr<ResultRowsObserver> rowsObserver;
    // The observer of the layer being resized now, or null.
    ResultRowsObserver* LayerRowsObserver() const { return layerObserver_; }

private:
    int RunOnDocument();
    ResultRowsObserver* layerObserver_ = nullptr;
};

// Shared validation of every kernel: a source of at least 1 x 1 and a target of 1..65535 per side.
bool ResampleSizesValid(const PixelBuffer* src, int width, int height);

// A read-only rectangle of a Bgra16 buffer: lets a kernel read part of a larger buffer (a band's
// core inside its context) without copying it out first.
struct Bgra16View {
    const Bgra16Pixel* origin;  // pixel (0, 0) of the rectangle
    size_t stride;              // pixels from one row to the next
    int width;
    int height;
    const Bgra16Pixel* Row(int y) const { return origin + static_cast<size_t>(y) * stride; }
};
// The whole buffer, or columns [x, x + width) of rows [y, y + height) (the caller keeps them inside).
Bgra16View ViewOf(const PixelBuffer* buffer);
Bgra16View ViewOf(const PixelBuffer* buffer, int x, int y, int width, int height);

bool ResampleNearest(CImageSize* owner, const PixelBuffer* src, PixelBuffer* dst, int width, int height);
// Falls back to ResampleBoxShrink unless both sides grow.
bool ResampleBilinear(CImageSize* owner, const PixelBuffer* src, PixelBuffer* dst, int width, int height);
// The same from a rectangle of a buffer; dst may be a row window of a larger buffer when it has the
// target size already (it is then written in place).
bool ResampleBilinear(CImageSize* owner, const Bgra16View& src, PixelBuffer* dst, int width, int height);
// The weighted 5 x 5 sampler with the detail-0 kernel and spacing 0.5. Polls for cancellation every
// 40 rows: a cancelled run returns false with the remaining rows unwritten.
bool ResampleBoxShrink(CImageSize* owner, const PixelBuffer* src, PixelBuffer* dst, int width, int height);
// Always exactly twice the source width and height (the target size is ignored). Runs its tiles on
// the tile workers: not to be called from inside a tile.
bool ResampleISX2(CImageSize* owner, const PixelBuffer* src, PixelBuffer* dst);

struct DetailKernel {
    double k[5][5];
};
DetailKernel MakeDetailKernel(int detail);

// Per-axis taps of the weighted sampler for the five kernel offsets, so that the inner loop does no
// floating-point index arithmetic. Identical to evaluating the sampler's coordinates per pixel.
struct WeightedTap {
    uint16_t i0;
    uint16_t i1;
    uint16_t f;
};
class WeightedAxis {
public:
    bool Build(int dstCount, int srcCount, double spacing);
    const WeightedTap& At(int k, int t) const { return taps_[static_cast<size_t>(k) * count_ + t]; }

private:
    std::vector<WeightedTap> taps_;
    size_t count_ = 0;
};

// One destination pixel of the weighted sampler from prebuilt axes.
Bgra16Pixel SampleWeighted5x5(const PixelBuffer* src, int column, int row, const WeightedAxis& columns,
                              const WeightedAxis& rows, const DetailKernel& kernel);
// The same, computing the coordinates directly (destination size and spacing given).
Bgra16Pixel SampleWeighted5x5(const PixelBuffer* src, int column, int row, int dstWidth, int dstHeight,
                              const DetailKernel& kernel, double spacing);

// Every destination pixel through the weighted sampler; reports every 40 rows (y mod 40 = 10) and,
// with pollCancel, stops with false on a cancel request.
bool ResampleWeighted(CImageSize* owner, const PixelBuffer* src, PixelBuffer* dst, int width, int height,
                      const DetailKernel& kernel, double spacing, bool pollCancel);
bool ResampleWeighted(CImageSize* owner, const Bgra16View& src, PixelBuffer* dst, int width, int height,
                      const DetailKernel& kernel, double spacing, bool pollCancel);

// Where a reduction by exactly half sums its three columns straight from the rows.
struct BoxHalvingRun {
    int first = 0;        // output columns from here on halve the rows; none when it is the width
    int leftColumns = 0;  // the columns before them read source pixels below this one
};

// ResampleBilinear of a source that arrives a row at a time, for the reductions it makes with box
// taps on whole pixels of both axes (halving, for one): each output row is made as soon as its last
// source row is in, from a ring of the few rows it reads, with the values ResampleBilinear gives.
class BoxRowFit {
public:
    // Source rows are rowPixels wide and the source starts `offset` pixels into each. False when
    // ResampleBilinear would reduce otherwise, or on lack of memory.
    bool Init(int srcWidth, int srcHeight, int width, int height, int rowPixels, int offset);
    // Source rows 0 .. RowsNeeded() - 1 make every output row.
    int RowsNeeded() const { return rowsNeeded_; }
    // Output rows made so far (rows 0 .. RowsMade() - 1 are final).
    int RowsMade() const { return next_; }
    // Where source row `row` goes; valid until row + RingRows() is asked for.
    Bgra16Pixel* Slot(int row) { return ring_.data() + static_cast<size_t>(row % ringRows_) * rowPixels_; }
    // Source row `row` (rows come in order) is in: the output rows it completes go to dst.
    void Add(int row, PixelBuffer* dst);

private:
    int LastRow(int j) const;

    WeightedAxis columns_, rows_;
    std::vector<uint32_t> sums_;
    std::vector<uint32_t> columnsOf_[3];
    std::vector<Bgra16Pixel> ring_;
    int srcWidth_ = 0, width_ = 0, height_ = 0, rowPixels_ = 0, offset_ = 0;
    int ringRows_ = 1, rowsNeeded_ = 0, next_ = 0;
    BoxHalvingRun halving_;
};

// Hands an enlargement's output rows, from row `first` on, straight to a BoxRowFit writing `out`.
class BoxRowFitSink final : public X3RowSink {
public:
    BoxRowFitSink(BoxRowFit& fit, int first, PixelBuffer* out) : fit_(fit), first_(first), out_(out) {}
    Bgra16Pixel* Row(int y) override { return fit_.Slot(y - first_); }
    void Done(int y) override { fit_.Add(y - first_, out_); }

private:
    BoxRowFit& fit_;
    int first_;
    PixelBuffer* out_;
};

// Integer bilinear mix of four 16-bit values with 8-bit fractions (arithmetic shifts).
inline int BilinearMix(int p00, int p10, int p01, int p11, int fx, int fy)
{
    const int top = p00 + (((p10 - p00) * fx) >> 8);
    const int bottom = p01 + (((p11 - p01) * fx) >> 8);
    return top + (((bottom - top) * fy) >> 8);
}
