#include "algorithms/resample/bicubic.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "algorithms/resample/image_size.h"
#include "algorithms/resample/resample_spans.h"
#include "core/vector_clones.h"

// The blending loops are plain C++; the compiler also builds them for AVX2 (twice the lanes) and the
// loader picks that build on processors that have it. Both builds give the same values.
#define DV_BLEND_CLONES DV_VECTOR_CLONES("avx2", "default")

float CubicWeight(float x, float s, float b, float c)
{
    const float t = std::fabs(x / s);
    if (t < 1.0f)
        return (12.0f - 9.0f * b - 6.0f * c) * t * t * t + (-18.0f + 12.0f * b + 6.0f * c) * t * t + (6.0f - 2.0f * b);
    if (t < 2.0f)
        return (-b - 6.0f * c) * t * t * t + (6.0f * b + 30.0f * c) * t * t + (-12.0f * b - 48.0f * c) * t +
               (8.0f * b + 24.0f * c);
    return 0.0f;
}

DV_BLEND_CLONES void MixRows(uint16_t* out, const uint16_t* a, const uint16_t* b, int values, int weightA, int weightB)
{
    for (int i = 0; i < values; ++i)
        out[i] = static_cast<uint16_t>((weightA * static_cast<int32_t>(a[i]) + weightB * static_cast<int32_t>(b[i])) >> 8);
}

void TransposeBgra16(Bgra16Pixel* dst, int dstStride, const Bgra16Pixel* src, int width, int height, int srcStride)
{
    constexpr int kBlock = 32;
    for (int i0 = 0; i0 < height; i0 += kBlock)
        for (int j0 = 0; j0 < width; j0 += kBlock) {
            const int i1 = std::min(height, i0 + kBlock);
            const int j1 = std::min(width, j0 + kBlock);
            for (int i = i0; i < i1; ++i)
                for (int j = j0; j < j1; ++j)
                    dst[static_cast<size_t>(j) * dstStride + i] = src[static_cast<size_t>(i) * srcStride + j];
        }
}

namespace {

// One set of rows (positive or negative weights): pairs are blended as they arrive.
class RowSet {
public:
    RowSet(uint16_t* store, int capacity, int values) : store_(store), capacity_(capacity), values_(values) {}

    void Reset()
    {
        held_ = nullptr;
        count_ = 0;
    }

    bool Add(const uint16_t* row, float weight)
    {
        if (!held_) {
            held_ = row;
            heldWeight_ = weight;
            return true;
        }
        if (count_ >= capacity_)
            return false;
        const float sum = heldWeight_ + weight;
        int v = 256;
        int32_t slotWeight = 0;
        if (sum != 0.0f) {
            v = static_cast<int>(std::floor(heldWeight_ * 256.0f / sum));
            slotWeight = static_cast<int32_t>(std::floor(sum * 256.0f));
        }
        MixRows(Slot(count_), held_, row, values_, v, 256 - v);
        weights_[count_++] = slotWeight;
        held_ = nullptr;
        return true;
    }

    bool Finish()
    {
        if (!held_)
            return true;
        if (count_ >= capacity_)
            return false;
        std::memcpy(Slot(count_), held_, static_cast<size_t>(values_) * sizeof(uint16_t));
        weights_[count_++] = static_cast<int32_t>(std::floor(heldWeight_ * 256.0f));
        held_ = nullptr;
        return true;
    }

    // Pairs of slots are blended into the lower slots, round after round. Slot k takes the blend
    // of slots 2k and 2k + 1 straight: slot k itself (below 2k for k > 0) was read by an earlier
    // pair of the round, and for k = 0 each value is read before it is written.
    void Reduce()
    {
        while (count_ > 1) {
            const int half = count_ / 2;
            for (int k = 0; k < half; ++k) {
                const int64_t w0 = weights_[2 * k];
                const int64_t w1 = weights_[2 * k + 1];
                const int r = (w0 + w1) == 0 ? 256 : static_cast<int>(w0 * 256 / (w0 + w1));
                MixRows(Slot(k), Slot(2 * k), Slot(2 * k + 1), values_, r, 256 - r);
                weights_[k] = static_cast<int32_t>(w0 + w1);
            }
            if (count_ % 2) {
                std::memmove(Slot(half), Slot(count_ - 1), static_cast<size_t>(values_) * sizeof(uint16_t));
                weights_[half] = weights_[count_ - 1];
            }
            count_ = (count_ + 1) / 2;
        }
    }

    int Count() const { return count_; }
    const uint16_t* Result() { return Slot(0); }
    int32_t Weight() const { return weights_[0]; }
    void SetWeightStore(std::vector<int32_t>* weights) { weights_ = weights->data(); }

private:
    uint16_t* Slot(int k) { return store_ + static_cast<size_t>(k) * values_; }

    uint16_t* store_;
    int capacity_;
    int values_;
    int32_t* weights_ = nullptr;
    const uint16_t* held_ = nullptr;
    float heldWeight_ = 0.0f;
    int count_ = 0;
};

}  // namespace

namespace {

// pos * p / d - neg * q / d with d = p - q > 0, rounded half up into 0..65535. The clamp works on
// the bit patterns: x is finite, positive floats order as their patterns do and negative ones (and
// minus zero) have negative patterns, so an integer max and min give exactly 0 and 65535 where the
// value leaves the range. The clamped value plus one half is positive, so truncation rounds it as
// floor would. No branch and no call: the loop runs over whole vectors.
DV_BLEND_CLONES void CombineRows(uint16_t* __restrict out, const uint16_t* __restrict pos,
                                  const uint16_t* __restrict neg, int values, float p, float q)
{
    constexpr int32_t kTop = std::bit_cast<int32_t>(65535.0f);
    const float d = p - q;
    for (int v = 0; v < values; ++v) {
        const float x = static_cast<float>(pos[v]) * p / d - static_cast<float>(neg[v]) * q / d;
        const int32_t bits = std::min(std::max(std::bit_cast<int32_t>(x), 0), kTop);
        out[v] = static_cast<uint16_t>(static_cast<int32_t>(std::bit_cast<float>(bits) + 0.5f));
    }
}

// The resampling of n rows into m along one axis, for any slice of the values of a row: every value
// is resampled from its own column only, so a slice of columns (or of output rows) comes out exactly
// as in a run over the whole rows. The working rows are made once and serve every call.
class CubicColumns {
public:
    CubicColumns(int n, int m, float b, float c) : n_(n), m_(m), b_(b), c_(c)
    {
        r_ = static_cast<float>(n) / static_cast<float>(m);
        s_ = std::max(1.0f, 1.05f * r_);
        w_ = 2.0f * s_;
        // A window holds at most 2w + 2 rows and never more than the source; pairs halve that.
        const double windowRows = std::min<double>(n, std::ceil(2.0 * w_) + 2.0);
        capacity_ = static_cast<int>(windowRows / 2) + 2;
    }

    // Room for slices of up to `values` values, and the centres of the m output rows (summed step by
    // step, as a pass from the first output row sums them). False when it cannot be allocated.
    bool Allocate(int values)
    {
        try {
            store_.resize(static_cast<size_t>(2 * capacity_) * static_cast<size_t>(values) + 4);
            posWeights_.resize(static_cast<size_t>(capacity_));
            negWeights_.resize(static_cast<size_t>(capacity_));
            centres_.resize(static_cast<size_t>(m_));
        } catch (...) {
            return false;
        }
        float centre = 0.0f;
        for (int i = 0; i < m_; ++i, centre += r_)
            centres_[static_cast<size_t>(i)] = centre;
        values_ = values;
        return true;
    }

    // Output rows [firstOut, endOut) of `values` values (at most those of Allocate): output row i
    // goes to out + (i - firstOut) * outStride, input row k is read at in + k * inStride.
    bool Run(uint16_t* out, size_t outStride, const uint16_t* in, size_t inStride, int values, int firstOut,
             int endOut)
    {
        if (values > values_)
            return false;
        RowSet positive(store_.data(), capacity_, values);
        RowSet negative(store_.data() + static_cast<size_t>(capacity_) * values, capacity_, values);
        positive.SetWeightStore(&posWeights_);
        negative.SetWeightStore(&negWeights_);
        const int n = n_;
        for (int i = firstOut; i < endOut; ++i) {
            const float centre = centres_[static_cast<size_t>(i)];
            int first = static_cast<int>(std::floor(std::max(0.0f, centre - w_)));
            int last = static_cast<int>(std::floor(std::min(static_cast<float>(n - 1), centre + w_)));
            first = std::clamp(first, 0, n - 1);
            last = std::clamp(last, first, n - 1);
            uint16_t* target = out + static_cast<size_t>(i - firstOut) * outStride;
            if (last - first + 1 <= 1) {
                std::memcpy(target, in + static_cast<size_t>(first) * inStride, static_cast<size_t>(values) * sizeof(uint16_t));
                continue;
            }
            positive.Reset();
            negative.Reset();
            bool fits = true;
            for (int row = first; row <= last && fits; ++row) {
                const float g = CubicWeight(static_cast<float>(row) - centre, s_, b_, c_);
                const uint16_t* line = in + static_cast<size_t>(row) * inStride;
                fits = g > 0.0f ? positive.Add(line, g) : negative.Add(line, -g);
            }
            if (!fits || !positive.Finish() || !negative.Finish())
                return false;
            positive.Reduce();
            negative.Reduce();
            if (positive.Count() == 0) {
                std::memcpy(target, in + static_cast<size_t>(first) * inStride, static_cast<size_t>(values) * sizeof(uint16_t));
                continue;
            }
            const uint16_t* pos = positive.Result();
            if (negative.Count() == 0) {
                std::memcpy(target, pos, static_cast<size_t>(values) * sizeof(uint16_t));
                continue;
            }
            const float p = static_cast<float>(positive.Weight());
            const float q = static_cast<float>(negative.Weight());
            if (!(p - q > 0.0f)) {
                // Negative weights that outweigh the positive ones would divide by zero or flip the sign.
                std::memcpy(target, pos, static_cast<size_t>(values) * sizeof(uint16_t));
                continue;
            }
            CombineRows(target, pos, negative.Result(), values, p, q);
        }
        return true;
    }

private:
    int n_, m_;
    float b_, c_;
    float r_ = 0, s_ = 0, w_ = 0;
    int capacity_ = 0;
    int values_ = 0;
    std::vector<uint16_t> store_;
    std::vector<int32_t> posWeights_, negWeights_;
    std::vector<float> centres_;
};

// CubicColumns over all m output rows of `values` u16 of rows `stride` apart.
bool CubicResampleColumns(uint16_t* out, const uint16_t* in, int values, size_t stride, int n, int m, float b,
                          float c)
{
    CubicColumns columns(n, m, b, c);
    return columns.Allocate(values) && columns.Run(out, stride, in, stride, values, 0, m);
}

}  // namespace

bool CubicResampleRows(uint16_t* out, const uint16_t* in, int values, int n, int m, float b, float c)
{
    if (m <= 0)
        return true;
    if (!out || !in || values <= 0 || n <= 0)
        return false;
    return CubicResampleColumns(out, in, values, static_cast<size_t>(values), n, m, b, c);
}

namespace {

// Pixel columns per span of a vertical pass: each output row then reads runs of at least 512 bytes of
// every source row it blends, in memory order.
constexpr int kMinColumnSpan = 64;
// Rows turned at a time by the horizontal pass: the turned block and its resampled form stay in the
// second-level cache, and the block is wide enough for the blends to run over whole vectors.
constexpr int kTurnRows = 32;
// Rows per span of the horizontal pass.
constexpr int kMinRowSpan = 32;
// Pixel columns per slice of the vertical step of the fused passes: the slice's working rows stay in
// the first-level cache.
constexpr int kVerticalSlice = 128;

}  // namespace

bool CubicResampleVertical(PixelBuffer* dst, const PixelBuffer* src, int height, float b, float c, bool useWorkers,
                           std::atomic<bool>* cancelled)
{
    if (!dst || !src || !src->data || src->width < 1 || src->height < 1 || height < 1 || dst == src)
        return false;
    const int pixels = src->width;
    if (!AllocBgra16Buffer(dst, pixels, height))
        return false;
    uint16_t* out = reinterpret_cast<uint16_t*>(dst->data);
    const uint16_t* in = reinterpret_cast<const uint16_t*>(src->data);
    const size_t stride = static_cast<size_t>(pixels) * 4;
    return RunResampleSpans(cancelled, pixels, kMinColumnSpan, useWorkers, [&](int first, int end) {
        const size_t offset = static_cast<size_t>(first) * 4;
        return CubicResampleColumns(out + offset, in + offset, (end - first) * 4, stride, src->height, height, b, c);
    });
}

// Each block of rows is turned so that its columns become rows, resampled as a stack of rows, and
// turned back into place. Every value is still blended from its own row alone, in the same order as
// in a pass over the whole turned image.
bool CubicResampleHorizontal(PixelBuffer* dst, const PixelBuffer* src, int width, float b, float c, bool useWorkers,
                             std::atomic<bool>* cancelled)
{
    if (!dst || !src || !src->data || src->width < 1 || src->height < 1 || width < 1 || dst == src)
        return false;
    const int srcW = src->width;
    const int height = src->height;
    if (!AllocBgra16Buffer(dst, width, height))
        return false;
    return RunResampleSpans(cancelled, height, kMinRowSpan, useWorkers, [&](int first, int end) {
        std::vector<Bgra16Pixel> turned, resampled;
        try {
            turned.resize(static_cast<size_t>(srcW) * kTurnRows);
            resampled.resize(static_cast<size_t>(width) * kTurnRows);
        } catch (...) {
            return false;
        }
        for (int y = first; y < end; y += kTurnRows) {
            const int rows = std::min(kTurnRows, end - y);
            TransposeBgra16(turned.data(), rows, Bgra16Row(src, y), srcW, rows, srcW);
            if (!CubicResampleColumns(reinterpret_cast<uint16_t*>(resampled.data()),
                                      reinterpret_cast<const uint16_t*>(turned.data()), rows * 4,
                                      static_cast<size_t>(rows) * 4, srcW, width, b, c))
                return false;
            TransposeBgra16(Bgra16Row(dst, y), width, resampled.data(), rows, width, rows);
        }
        return true;
    });
}

bool ResampleBicubic(CImageSize* owner, const PixelBuffer* src, PixelBuffer* dst, int width, int height, float b,
                     float c)
{
    if (!ResampleSizesValid(src, width, height) || !dst || dst == src)
        return false;
    const bool useWorkers = owner && owner->useWorkers;
    std::atomic<bool>* cancelled = owner ? &owner->cancelled : nullptr;
    // The two passes of CubicResampleVertical and CubicResampleHorizontal, fused: each block of
    // output rows is made by the vertical pass, turned, resampled across and turned into place while
    // it is in the cache, so the tall image between the passes is never made whole. Every value goes
    // through the same steps as in the separate passes and comes out the same.
    const int srcW = src->width;
    if (!AllocBgra16Buffer(dst, width, height))
        return false;
    AdviseTransparentHugePages(dst->data, static_cast<size_t>(dst->byteCount));
    const uint16_t* in = reinterpret_cast<const uint16_t*>(src->data);
    const size_t inStride = static_cast<size_t>(srcW) * 4;
    std::atomic<int> rowsDone{0};
    const bool ok = RunResampleSpans(cancelled, height, kMinRowSpan, useWorkers, [&](int first, int end) {
        CubicColumns down(src->height, height, b, c);
        CubicColumns across(srcW, width, b, c);
        std::vector<Bgra16Pixel> slice, turned, resampled;
        try {
            slice.resize(static_cast<size_t>(kVerticalSlice) * kTurnRows);
            turned.resize(static_cast<size_t>(srcW) * kTurnRows);
            resampled.resize(static_cast<size_t>(width) * kTurnRows);
        } catch (...) {
            return false;
        }
        if (!down.Allocate(kVerticalSlice * 4) || !across.Allocate(kTurnRows * 4))
            return false;
        for (int y = first; y < end; y += kTurnRows) {
            const int rows = std::min(kTurnRows, end - y);
            // The vertical pass over slices of columns that stay in the first-level cache, each slice
            // turned into its place of the block at once.
            for (int x = 0; x < srcW; x += kVerticalSlice) {
                const int columns = std::min(kVerticalSlice, srcW - x);
                if (!down.Run(reinterpret_cast<uint16_t*>(slice.data()), static_cast<size_t>(columns) * 4,
                              in + static_cast<size_t>(x) * 4, inStride, columns * 4, y, y + rows))
                    return false;
                TransposeBgra16(turned.data() + static_cast<size_t>(x) * rows, rows, slice.data(), columns, rows,
                                columns);
            }
            if (!across.Run(reinterpret_cast<uint16_t*>(resampled.data()), static_cast<size_t>(rows) * 4,
                            reinterpret_cast<const uint16_t*>(turned.data()), static_cast<size_t>(rows) * 4, rows * 4,
                            0, width))
                return false;
            TransposeBgra16(Bgra16Row(dst, y), width, resampled.data(), rows, width, rows);
            const int done = rowsDone.fetch_add(rows) + rows;
            if (owner && (done - rows) * int64_t{10} / height != done * int64_t{10} / height)
                owner->ReportKernelProgress(done, height);
        }
        return true;
    });
    return ok;
}
