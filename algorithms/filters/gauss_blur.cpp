#include "algorithms/filters/gauss_blur.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "core/algorithm_thread.h"
#include "core/resample8.h"
#include "core/vector_clones.h"

namespace {

// The weights are defined with this base, a little above Euler's number.
constexpr double kGaussBase = 2.7188282;
constexpr double kLargestDirectSigma = 2.5;

bool HasPixels(const PixelBuffer* buffer)
{
    return buffer && buffer->data && buffer->width > 0 && buffer->height > 0;
}

bool MakeBgra16Like(PixelBuffer* dst, const PixelBuffer* src)
{
    if (dst == src)
        return true;
    return CopyBgra16Buffer(dst, src);
}

bool CopyPlane8(PixelBuffer* dst, const PixelBuffer* src)
{
    if (dst == src)
        return true;
    if (!AllocPlane8Buffer(dst, src->width, src->height))
        return false;
    std::memcpy(dst->data, src->data, static_cast<size_t>(src->width) * static_cast<size_t>(src->height));
    return true;
}

int32_t KernelSum(const GaussKernel& k)
{
    int32_t sum = k.w[0];
    for (int i = 1; i < k.radius; ++i)
        sum += 2 * k.w[i];
    return sum;
}

// Samples accumulated per block of the vectorised passes: the sums stay in the first-level cache.
constexpr int kSampleBlock = 1024;
// Strips per tile worker of a parallel pass: enough to even out uneven workers, few enough that
// the rows every strip blurs twice at its ends stay a small share.
constexpr int kStripsPerWorker = 3;
constexpr int kMinStripRows = 16;

// Runs work(first, end) over rows [0, rows) of `image` (whose height is rows), in strips on the
// tile workers when allowed and more than one is running, else in one call on this thread. The
// strips read what they need in place and write their own rows, so the tile buffers stay a
// token pixel. False when a strip fails or a cancel request left rows undone.
class RowStrips : public CAlgorithm {
public:
    RowStrips(CAlgorithm* owner, const PixelBuffer* image, int progressEnd, std::function<bool(int, int)> work)
        : owner_(owner), progressEnd_(progressEnd), work_(std::move(work))
    {
        source = const_cast<PixelBuffer*>(image);
    }

    bool RunAll(bool useWorkers)
    {
        const int rows = source->height;
        const int workers = useWorkers ? AlgorithmThread.WorkerCount() : 0;
        if (workers <= 1 || rows < 2 * kMinStripRows)
            return work_(0, rows) && Report(rows, rows);
        const int strips = workers * kStripsPerWorker;
        const int rowsPerStrip = std::max(kMinStripRows, (rows + strips - 1) / strips);
        MakeTiles(0, rowsPerStrip);
        total_ = rows;
        ::RunTiles(this);
        return success && rowsDone_.load() == rows;
    }

    int PrepareTile(AlgorithmTile* tile, PixelBuffer* inBuf, PixelBuffer* outBuf) override
    {
        if (!inBuf->data && !AllocBgra16Buffer(inBuf, 1, 1))
            return 1;  // the framework fails the tile
        tile->inBuf = inBuf;
        tile->outBuf = outBuf;
        return 1;
    }

    int ProcessTile(AlgorithmTile* tile) override
    {
        if (!work_(tile->first, tile->end))
            return 0;
        const int done = rowsDone_.fetch_add(tile->end - tile->first) + (tile->end - tile->first);
        Report(done, total_);
        return 1;
    }

    void StoreTile(PixelBuffer*, int, int, int) override {}
    void OnTileDone(AlgorithmTile*) override {}

private:
    bool Report(int done, int total)
    {
        if (owner_ && progressEnd_ > 0 && total > 0)
            owner_->SetProgress(static_cast<int>(static_cast<int64_t>(progressEnd_) * done / total));
        return true;
    }

    CAlgorithm* owner_;
    int progressEnd_;
    std::function<bool(int, int)> work_;
    std::atomic<int> rowsDone_{0};
    int total_ = 0;
};

// n / d by a multiplication and a shift, exact for every n below 65536 d (the weighted sums of
// 16-bit samples) and d up to 2^14. With l = ceil(log2 d) and s = 16 + 2 l, m = ceil(2^s / d)
// exceeds 2^s / d by e / d with e < d <= 2^l, so n m / 2^s stays below the next whole number as
// long as n e < 2^s. m fits 32 bits, so the product is a plain 32 x 32 -> 64-bit multiply that
// vectorises.
struct Divider {
    uint32_t m = 1;
    int shift = 0;
    explicit Divider(uint32_t d)
    {
        int l = 0;
        while ((1u << l) < d)
            ++l;
        shift = 16 + 2 * l;
        m = static_cast<uint32_t>(((uint64_t{1} << shift) + d - 1) / d);
    }
};

constexpr uint32_t kLargestDivisor = 1u << 14;

// The loops below are plain C++; the compiler also builds them for AVX2 (whole 32-bit multiplies,
// twice the lanes) and the loader picks that build on processors that have it. Both builds give the
// same integers.
#define DV_GAUSS_CLONES DV_VECTOR_CLONES("avx2", "default")

// out[i] = min(65535, (w0 c[i] + sum over k of w[k] (lower[k][i] + upper[k][i])) / d), i < count.
// Plain loops over contiguous samples, a tap at a time over a block of sums.
DV_GAUSS_CLONES void SymmetricSums(const uint16_t* centre, const uint16_t* const* lower, const uint16_t* const* upper,
                   const GaussKernel& kernel, uint32_t d, uint16_t* out, int count)
{
    alignas(64) uint32_t sums[kSampleBlock];
    const Divider divider(d);
    const uint32_t m = divider.m;
    const int shift = divider.shift;
    const bool exact = d <= kLargestDivisor;
    for (int start = 0; start < count; start += kSampleBlock) {
        const int n = std::min(kSampleBlock, count - start);
        const uint32_t w0 = static_cast<uint32_t>(kernel.w[0]);
        const uint16_t* c = centre + start;
        for (int i = 0; i < n; ++i)
            sums[i] = w0 * c[i];
        // Four taps, then two, then one per sweep over the sums: fewer trips through memory, and
        // every sweep a plain loop (left to itself the compiler pairs the taps and sweeps an odd
        // one out unvectorised).
        int k = 1;
        for (; k + 3 < kernel.radius; k += 4) {
            const uint32_t w1 = static_cast<uint32_t>(kernel.w[k]), w2 = static_cast<uint32_t>(kernel.w[k + 1]);
            const uint32_t w3 = static_cast<uint32_t>(kernel.w[k + 2]), w4 = static_cast<uint32_t>(kernel.w[k + 3]);
            const uint16_t *p1 = lower[k] + start, *q1 = upper[k] + start;
            const uint16_t *p2 = lower[k + 1] + start, *q2 = upper[k + 1] + start;
            const uint16_t *p3 = lower[k + 2] + start, *q3 = upper[k + 2] + start;
            const uint16_t *p4 = lower[k + 3] + start, *q4 = upper[k + 3] + start;
            for (int i = 0; i < n; ++i)
                sums[i] += w1 * (static_cast<uint32_t>(p1[i]) + q1[i]) + w2 * (static_cast<uint32_t>(p2[i]) + q2[i]) +
                           w3 * (static_cast<uint32_t>(p3[i]) + q3[i]) + w4 * (static_cast<uint32_t>(p4[i]) + q4[i]);
        }
        for (; k + 1 < kernel.radius; k += 2) {
            const uint32_t w1 = static_cast<uint32_t>(kernel.w[k]), w2 = static_cast<uint32_t>(kernel.w[k + 1]);
            const uint16_t *p1 = lower[k] + start, *q1 = upper[k] + start;
            const uint16_t *p2 = lower[k + 1] + start, *q2 = upper[k + 1] + start;
            for (int i = 0; i < n; ++i)
                sums[i] += w1 * (static_cast<uint32_t>(p1[i]) + q1[i]) + w2 * (static_cast<uint32_t>(p2[i]) + q2[i]);
        }
        for (; k < kernel.radius; ++k) {
            const uint32_t w = static_cast<uint32_t>(kernel.w[k]);
            const uint16_t* p = lower[k] + start;
            const uint16_t* q = upper[k] + start;
            for (int i = 0; i < n; ++i)
                sums[i] += w * (static_cast<uint32_t>(p[i]) + q[i]);
        }
        uint16_t* o = out + start;
        if (exact) {
            for (int i = 0; i < n; ++i) {
                const uint32_t v = static_cast<uint32_t>((static_cast<uint64_t>(sums[i]) * m) >> shift);
                o[i] = static_cast<uint16_t>(std::min<uint32_t>(v, 65535));
            }
        } else {
            for (int i = 0; i < n; ++i)
                o[i] = static_cast<uint16_t>(std::min<uint32_t>(sums[i] / d, 65535));
        }
    }
}

// The same for any list of rows and weights (the cut kernel at the top and bottom edges).
DV_GAUSS_CLONES void WeightedSums(const uint16_t* const* rows, const uint32_t* weights, int taps, uint32_t d, uint16_t* out,
                  int count)
{
    alignas(64) uint32_t sums[kSampleBlock];
    const Divider divider(d);
    const uint32_t m = divider.m;
    const int shift = divider.shift;
    const bool exact = d <= kLargestDivisor;
    for (int start = 0; start < count; start += kSampleBlock) {
        const int n = std::min(kSampleBlock, count - start);
        std::fill(sums, sums + n, 0u);
        for (int t = 0; t < taps; ++t) {
            const uint32_t w = weights[t];
            const uint16_t* p = rows[t] + start;
            for (int i = 0; i < n; ++i)
                sums[i] += w * p[i];
        }
        uint16_t* o = out + start;
        if (exact) {
            for (int i = 0; i < n; ++i) {
                const uint32_t v = static_cast<uint32_t>((static_cast<uint64_t>(sums[i]) * m) >> shift);
                o[i] = static_cast<uint16_t>(std::min<uint32_t>(v, 65535));
            }
        } else {
            for (int i = 0; i < n; ++i)
                o[i] = static_cast<uint16_t>(std::min<uint32_t>(sums[i] / d, 65535));
        }
    }
}

// One row through the kernel: the interior through SymmetricSums on the interleaved samples (a
// tap is four samples away), the cut ends through the line rule.
void BlurRow16(const Bgra16Pixel* in, Bgra16Pixel* out, const GaussKernel& kernel, int width)
{
    const int r = kernel.radius;
    const int interiorFirst = r - 1;
    const int interiorEnd = width - r + 1;
    if (interiorFirst >= interiorEnd) {
        GaussBlurLine16(in, 1, out, 1, kernel, width);
        return;
    }
    const uint16_t* samples = reinterpret_cast<const uint16_t*>(in);
    const uint16_t* centre = samples + 4 * interiorFirst;
    const uint16_t* lower[kGaussMaxTaps];
    const uint16_t* upper[kGaussMaxTaps];
    for (int k = 1; k < r; ++k) {
        lower[k] = centre - 4 * k;
        upper[k] = centre + 4 * k;
    }
    SymmetricSums(centre, lower, upper, kernel, static_cast<uint32_t>(KernelSum(kernel)),
                  reinterpret_cast<uint16_t*>(out + interiorFirst), 4 * (interiorEnd - interiorFirst));
    // The ends: the line rule on a short stretch that holds every pixel their cut kernel reads.
    const int edge = std::min(width, 2 * r - 1);
    Bgra16Pixel head[2 * kGaussMaxTaps], tail[2 * kGaussMaxTaps];
    GaussBlurLine16(in, 1, head, 1, kernel, edge);
    std::memcpy(out, head, static_cast<size_t>(interiorFirst) * sizeof(Bgra16Pixel));
    GaussBlurLine16(in + width - edge, 1, tail, 1, kernel, edge);
    std::memcpy(out + interiorEnd, tail + edge - (width - interiorEnd),
                static_cast<size_t>(width - interiorEnd) * sizeof(Bgra16Pixel));
}

// Rows [first, end) of the separable blur of src into dst (which is not src). The rows the column
// pass reads, up to r - 1 beyond the strip on each side, go through the row pass into a ring of
// 2 r - 1 rows, so the column pass reads whole rows in order.
bool BlurStrip16(const PixelBuffer* src, PixelBuffer* dst, const GaussKernel& kernel, int first, int end)
{
    const int width = src->width;
    const int height = src->height;
    const int r = kernel.radius;
    const int ringRows = 2 * r - 1;
    std::vector<Bgra16Pixel> ring;
    try {
        ring.resize(static_cast<size_t>(ringRows) * width);
    } catch (...) {
        return false;
    }
    auto ringRow = [&](int y) { return ring.data() + static_cast<size_t>(y % ringRows) * width; };
    const uint32_t fullSum = static_cast<uint32_t>(KernelSum(kernel));
    const int count = 4 * width;
    int nextRow = std::max(0, first - r + 1);  // the next row the row pass fills into the ring
    for (int y = first; y < end; ++y) {
        const int lo = std::max(0, y - r + 1);
        const int hi = std::min(height, y + r) - 1;
        for (; nextRow <= hi; ++nextRow)
            BlurRow16(Bgra16Row(src, nextRow), ringRow(nextRow), kernel, width);
        uint16_t* out = reinterpret_cast<uint16_t*>(Bgra16Row(dst, y));
        if (lo == y - r + 1 && hi == y + r - 1) {
            const uint16_t* lower[kGaussMaxTaps];
            const uint16_t* upper[kGaussMaxTaps];
            for (int k = 1; k < r; ++k) {
                lower[k] = reinterpret_cast<const uint16_t*>(ringRow(y - k));
                upper[k] = reinterpret_cast<const uint16_t*>(ringRow(y + k));
            }
            SymmetricSums(reinterpret_cast<const uint16_t*>(ringRow(y)), lower, upper, kernel, fullSum, out, count);
        } else {
            const uint16_t* rows[2 * kGaussMaxTaps];
            uint32_t weights[2 * kGaussMaxTaps];
            uint32_t sum = 0;
            int taps = 0;
            for (int i = lo; i <= hi; ++i) {
                rows[taps] = reinterpret_cast<const uint16_t*>(ringRow(i));
                weights[taps] = static_cast<uint32_t>(kernel.w[i > y ? i - y : y - i]);
                sum += weights[taps];
                ++taps;
            }
            WeightedSums(rows, weights, taps, sum, out, count);
        }
    }
    return true;
}

// The blur of GaussBlurBgra16, on the tile workers when allowed.
bool BlurBgra16(CAlgorithm* owner, const PixelBuffer* src, PixelBuffer* dst, double sigma, bool useWorkers)
{
    if (!HasPixels(src) || !dst)
        return false;
    if (!(sigma >= 0.1))
        return MakeBgra16Like(dst, src);
    GaussKernel kernel;
    MakeGaussKernel(sigma, &kernel);
    const int width = src->width;
    const int height = src->height;
    // The strips read rows beyond their own, which a blur in place would already have replaced:
    // that one goes through a separate image and is copied back.
    const bool inPlace = dst == src;
    ScopedPixelBuffer separate;
    PixelBuffer* target = inPlace ? separate.get() : dst;
    if (!AllocBgra16Buffer(target, width, height))
        return false;
    // The strips fault in the new image as they write it: in 2 MiB pages where the kernel can.
    AdviseTransparentHugePages(target->data, static_cast<size_t>(target->byteCount));
    RowStrips strips(owner, target, 50,
                     [&](int first, int end) { return BlurStrip16(src, target, kernel, first, end); });
    if (!strips.RunAll(useWorkers))
        return false;
    if (inPlace)
        std::memcpy(dst->data, target->data, static_cast<size_t>(dst->byteCount));
    return true;
}

}  // namespace

void MakeGaussKernel(double sigma, GaussKernel* kernel)
{
    const double b = sigma * 2 * sigma;
    int32_t sum = 0;
    int k = 0;
    std::fill(std::begin(kernel->w), std::end(kernel->w), 0);
    for (; k < kGaussMaxTaps; ++k) {
        const int32_t w = static_cast<int32_t>(1024 * std::pow(kGaussBase, -static_cast<double>(k * k) / b));
        if (w == 0)
            break;
        kernel->w[k] = w;
        sum += k == 0 ? w : 2 * w;
    }
    kernel->radius = k;
    if (sum <= 0) {
        // Only a sigma that is not a number gets here; a one-tap kernel leaves the image as it is.
        kernel->w[0] = 2048;
        kernel->radius = 1;
        return;
    }
    for (int i = 0; i < k; ++i)
        kernel->w[i] = kernel->w[i] * 2048 / sum;
}

void GaussBlurLine16(const Bgra16Pixel* in, int inStep, Bgra16Pixel* out, int outStep, const GaussKernel& kernel,
                     int length)
{
    const int r = kernel.radius;
    const int32_t fullSum = KernelSum(kernel);
    // Where the whole kernel fits, the symmetric taps are summed in pairs and divided by the full
    // weight sum; integer sums make this exactly the general rule below.
    const int interiorFirst = r - 1;
    const int interiorEnd = length - r + 1;
    if (fullSum > 0 && interiorFirst < interiorEnd) {
        const uint32_t d = static_cast<uint32_t>(fullSum);
        for (int j = interiorFirst; j < interiorEnd; ++j) {
            const Bgra16Pixel* c = in + static_cast<ptrdiff_t>(j) * inStep;
            const uint32_t w0 = static_cast<uint32_t>(kernel.w[0]);
            uint32_t b = w0 * c->b, g = w0 * c->g, red = w0 * c->r, a = w0 * c->a;
            for (int k = 1; k < r; ++k) {
                const uint32_t w = static_cast<uint32_t>(kernel.w[k]);
                const Bgra16Pixel& p = c[-static_cast<ptrdiff_t>(k) * inStep];
                const Bgra16Pixel& q = c[static_cast<ptrdiff_t>(k) * inStep];
                b += w * (static_cast<uint32_t>(p.b) + q.b);
                g += w * (static_cast<uint32_t>(p.g) + q.g);
                red += w * (static_cast<uint32_t>(p.r) + q.r);
                a += w * (static_cast<uint32_t>(p.a) + q.a);
            }
            Bgra16Pixel& o = out[static_cast<ptrdiff_t>(j) * outStep];
            o.b = static_cast<uint16_t>(std::min<uint32_t>(b / d, 65535));
            o.g = static_cast<uint16_t>(std::min<uint32_t>(g / d, 65535));
            o.r = static_cast<uint16_t>(std::min<uint32_t>(red / d, 65535));
            o.a = static_cast<uint16_t>(std::min<uint32_t>(a / d, 65535));
        }
    }
    for (int j = 0; j < length; ++j) {
        if (fullSum > 0 && j >= interiorFirst && j < interiorEnd) {
            j = interiorEnd - 1;
            continue;
        }
        const int lo = std::max(0, j - r + 1);
        const int hi = std::min(length, j + r) - 1;
        uint32_t b = 0, g = 0, red = 0, a = 0;
        int32_t weights = 0;
        for (int i = lo; i <= hi; ++i) {
            const uint32_t w = static_cast<uint32_t>(kernel.w[i > j ? i - j : j - i]);
            const Bgra16Pixel& p = in[static_cast<ptrdiff_t>(i) * inStep];
            b += w * p.b;
            g += w * p.g;
            red += w * p.r;
            a += w * p.a;
        }
        weights = (lo == j - r + 1 && hi == j + r - 1) ? fullSum : 0;
        if (weights == 0)
            for (int i = lo; i <= hi; ++i)
                weights += kernel.w[i > j ? i - j : j - i];
        Bgra16Pixel& o = out[static_cast<ptrdiff_t>(j) * outStep];
        if (weights <= 0) {
            o = in[static_cast<ptrdiff_t>(j) * inStep];
            continue;
        }
        const uint32_t d = static_cast<uint32_t>(weights);
        o.b = static_cast<uint16_t>(std::min<uint32_t>(b / d, 65535));
        o.g = static_cast<uint16_t>(std::min<uint32_t>(g / d, 65535));
        o.r = static_cast<uint16_t>(std::min<uint32_t>(red / d, 65535));
        o.a = static_cast<uint16_t>(std::min<uint32_t>(a / d, 65535));
    }
}

namespace {

// Sample j of a line blurred by the line rule: the taps that fall on the line, renormalised by their
// weights (the sample itself when they weigh nothing).
uint8_t LineRuleAt(const uint8_t* in, int step, int j, int length, const GaussKernel& kernel)
{
    const int r = kernel.radius;
    const int lo = std::max(0, j - r + 1);
    const int hi = std::min(length, j + r) - 1;
    uint32_t sum = 0;
    int32_t weights = 0;
    for (int i = lo; i <= hi; ++i) {
        const int32_t w = kernel.w[i > j ? i - j : j - i];
        sum += static_cast<uint32_t>(w) * in[static_cast<ptrdiff_t>(i) * step];
        weights += w;
    }
    return weights > 0 ? static_cast<uint8_t>(std::min<uint32_t>(sum / static_cast<uint32_t>(weights), 255))
                       : in[static_cast<ptrdiff_t>(j) * step];
}

}  // namespace

void GaussBlurLine8(const uint8_t* in, int inStep, uint8_t* out, int outStep, const GaussKernel& kernel, int length)
{
    for (int j = 0; j < length; ++j)
        out[static_cast<ptrdiff_t>(j) * outStep] = LineRuleAt(in, inStep, j, length, kernel);
}

bool GaussBlurBgra16(CAlgorithm* owner, const PixelBuffer* src, PixelBuffer* dst, double sigma)
{
    return BlurBgra16(owner, src, dst, sigma, false);
}

namespace {

// The sums of a line's samples whose whole window lies on the line: sums[j] for j in
// radius - 1 .. length - radius.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void WindowSums8(const uint8_t* __restrict in, const GaussKernel& kernel, int length, int32_t* __restrict sums)
{
    const int r = kernel.radius;
    const int first = r - 1;
    const int end = length - r + 1;
    const int32_t w0 = kernel.w[0];
    for (int j = first; j < end; ++j)
        sums[j] = w0 * in[j];
    for (int k = 1; k < r; ++k) {
        const int32_t w = kernel.w[k];
        for (int j = first; j < end; ++j)
            sums[j] += w * (in[j - k] + in[j + k]);
    }
}

// sums += w row.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void AddWeightedRow8(const uint8_t* __restrict row, int32_t w, int n, int32_t* __restrict sums)
{
    for (int x = 0; x < n; ++x)
        sums[x] += w * row[x];
}

// out = sums / weights. Every sum is at most 255 times its positive weights, a sum of at most 31
// taps of at most 1024, so sum + weights < 2^24 and the float quotient truncates exactly as the
// integer one: a quotient that is not whole lies at least 1 / weights from the next whole number,
// more than its rounding error. No quotient exceeds 255.
DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")
void DivideRow8(const int32_t* __restrict sums, int first, int end, int32_t weights, uint8_t* __restrict out)
{
    const float divisor = static_cast<float>(weights);
    for (int x = first; x < end; ++x)
        out[x] = static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(sums[x]) / divisor));
}

// GaussBlurLine8 of a whole row (in and out apart): the samples near the ends by the line rule, the
// others from their full windows.
void BlurRow8(const uint8_t* in, uint8_t* out, const GaussKernel& kernel, int length, int32_t* sums)
{
    const int r = kernel.radius;
    int32_t total = kernel.w[0];
    for (int k = 1; k < r; ++k)
        total += 2 * kernel.w[k];
    if (length < 2 * r - 1 || total <= 0) {
        GaussBlurLine8(in, 1, out, 1, kernel, length);
        return;
    }
    WindowSums8(in, kernel, length, sums);
    DivideRow8(sums, r - 1, length - r + 1, total, out);
    for (int j = 0; j < length; ++j) {
        if (j == r - 1)
            j = length - r + 1;
        if (j >= length)
            break;
        out[j] = LineRuleAt(in, 1, j, length, kernel);
    }
}

}  // namespace

// The row pass and then the column pass of GaussBlurLine8, the columns a row at a time: the row
// pass's rows wait in a ring of the kernel's height, and each output row adds its rows' weighted
// values across the whole width (with the line's rule at the top and bottom: only the rows on the
// plane, renormalised by their weights).
bool GaussBlurPlane8(const PixelBuffer* src, PixelBuffer* dst, double sigma)
{
    if (!HasPixels(src) || !dst)
        return false;
    if (!(sigma >= 0.1))
        return CopyPlane8(dst, src);
    GaussKernel kernel;
    MakeGaussKernel(sigma, &kernel);
    if (!CopyPlane8(dst, src))
        return false;
    const int width = src->width;
    const int height = src->height;
    const int r = kernel.radius;
    const int span = 2 * r - 1;
    std::vector<uint8_t> ring;
    std::vector<int32_t> sums;
    try {
        ring.resize(static_cast<size_t>(span) * width);
        sums.resize(static_cast<size_t>(std::max(width, 1)));
    } catch (...) {
        return false;
    }
    auto slot = [&](int y) { return ring.data() + static_cast<size_t>(y % span) * width; };
    int blurred = 0;  // rows of the row pass in the ring: up to blurred - 1
    for (int y = 0; y < height; ++y) {
        const int lo = std::max(0, y - r + 1);
        const int hi = std::min(height, y + r) - 1;
        // dst's rows above y are written already: every row of the row pass is taken from src
        // (dst's copy of it) before its own output row, the first to be written, comes due.
        for (; blurred <= hi; ++blurred)
            BlurRow8(dst->data + static_cast<size_t>(blurred) * width, slot(blurred), kernel, width, sums.data());
        int32_t weights = 0;
        std::fill(sums.begin(), sums.end(), 0);
        for (int i = lo; i <= hi; ++i) {
            const int32_t w = kernel.w[i > y ? i - y : y - i];
            weights += w;
            AddWeightedRow8(slot(i), w, width, sums.data());
        }
        uint8_t* out = dst->data + static_cast<size_t>(y) * width;
        if (weights > 0)
            DivideRow8(sums.data(), 0, width, weights, out);
        else
            std::memcpy(out, slot(y), static_cast<size_t>(width));
    }
    return true;
}

void CGaussBlur::ApplyReductionRule(double sigma, int width, int height)
{
    reduction = 1;
    workingSigma = sigma;
    if (!(sigma > kLargestDirectSigma))
        return;
    // A reduced image keeps at least one pixel on its shorter side.
    const int limit = std::max(1, std::min(width, height));
    const double needed = std::ceil(sigma / kLargestDirectSigma);
    int n = needed > limit ? limit : std::max(2, static_cast<int>(needed) - 1);
    while (n < limit && sigma / n > kLargestDirectSigma)
        ++n;
    if (n < 2)
        return;
    reduction = n;
    workingSigma = sigma / n;
}

int CGaussBlur::Run()
{
    if (!params)
        return 0;
    double sigma = 0;
    std::memcpy(&sigma, params, sizeof(sigma));
    return BlurImageOnWorkers(source, destination, sigma) ? 1 : 0;
}

int CGaussBlur::ProcessTile(AlgorithmTile* tile)
{
    return BlurImage(tile->inBuf, tile->outBuf, workingSigma) ? 1 : 0;
}

bool CGaussBlur::BlurImage(const PixelBuffer* src, PixelBuffer* dst, double sigma)
{
    return Blur(src, dst, sigma, false);
}

bool CGaussBlur::BlurImageOnWorkers(const PixelBuffer* src, PixelBuffer* dst, double sigma)
{
    return Blur(src, dst, sigma, true);
}

bool CGaussBlur::Blur(const PixelBuffer* src, PixelBuffer* dst, double sigma, bool useWorkers)
{
    if (!HasPixels(src) || !dst)
        return false;
    if (!(sigma >= 0.1))
        return MakeBgra16Like(dst, src);
    ApplyReductionRule(sigma, src->width, src->height);
    if (reduction == 1)
        return BlurBgra16(this, src, dst, sigma, useWorkers);

    const int n = reduction;
    if (src->width / n < 1 || src->height / n < 1)
        return false;
    ScopedPixelBuffer small, blurred;
    if (!AllocBgra16Buffer(small, src->width / n, src->height / n))
        return false;
    RowStrips reduce(nullptr, small, 0, [&](int first, int end) { return ReduceRows(src, small, first, end); });
    if (!reduce.RunAll(useWorkers))
        return false;
    SetProgress(30);
    if (!BlurBgra16(this, small, blurred, workingSigma, useWorkers))
        return false;
    SetProgress(70);
    const int width = src->width;
    const int height = src->height;
    if (dst != src && !AllocBgra16Buffer(dst, width, height))
        return false;
    AdviseTransparentHugePages(dst->data, static_cast<size_t>(dst->byteCount));
    RowStrips enlarge(nullptr, dst, 0, [&](int first, int end) { return EnlargeRows(blurred, dst, first, end); });
    if (!enlarge.RunAll(useWorkers))
        return false;
    SetProgress(100);
    return true;
}

bool CGaussBlur::BlurMask(const PixelBuffer* src, PixelBuffer* dst, double sigma)
{
    if (!HasPixels(src) || !dst)
        return false;
    ApplyReductionRule(sigma, src->width, src->height);
    if (reduction == 1)
        return GaussBlurPlane8(src, dst, sigma);
    ScopedPixelBuffer small, blurred;
    if (!ReducePlane8(src, small) || !GaussBlurPlane8(small, blurred, workingSigma))
        return false;
    return ResizePlane8(blurred, dst, src->width, src->height);
}

bool CGaussBlur::ReduceBgra16(const PixelBuffer* src, PixelBuffer* small) const
{
    const int n = reduction;
    if (!HasPixels(src) || n < 1 || src->width / n < 1 || src->height / n < 1)
        return false;
    if (!AllocBgra16Buffer(small, src->width / n, src->height / n))
        return false;
    return ReduceRows(src, small, 0, small->height);
}

bool CGaussBlur::ReduceRows(const PixelBuffer* src, PixelBuffer* small, int first, int end) const
{
    const int n = reduction;
    const int w = small->width;
    // Per small row: the n source rows summed down each sample, then n pixels summed across.
    const size_t samples = static_cast<size_t>(w) * n * 4;
    std::vector<uint32_t> columns;
    try {
        columns.resize(samples);
    } catch (...) {
        return false;
    }
    const uint64_t area = static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
    for (int y = first; y < end; ++y) {
        std::fill(columns.begin(), columns.end(), 0u);
        for (int j = 0; j < n; ++j) {
            const uint16_t* in = reinterpret_cast<const uint16_t*>(Bgra16Row(src, y * n + j));
            uint32_t* sums = columns.data();
            for (size_t i = 0; i < samples; ++i)
                sums[i] += in[i];
        }
        Bgra16Pixel* out = Bgra16Row(small, y);
        for (int x = 0; x < w; ++x) {
            uint64_t total[4] = {0, 0, 0, 0};
            const uint32_t* block = columns.data() + static_cast<size_t>(x) * n * 4;
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < 4; ++c)
                    total[c] += block[4 * i + c];
            out[x] = {static_cast<uint16_t>(total[0] / area), static_cast<uint16_t>(total[1] / area),
                      static_cast<uint16_t>(total[2] / area), static_cast<uint16_t>(total[3] / area)};
        }
    }
    return true;
}

bool CGaussBlur::ReducePlane8(const PixelBuffer* src, PixelBuffer* small) const
{
    const int n = reduction;
    if (!HasPixels(src) || n < 1 || src->width / n < 1 || src->height / n < 1)
        return false;
    const int w = src->width / n;
    const int h = src->height / n;
    if (!AllocPlane8Buffer(small, w, h))
        return false;
    const uint64_t area = static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint64_t sum = 0;
            for (int j = 0; j < n; ++j) {
                const uint8_t* in = src->data + static_cast<size_t>(y * n + j) * src->width + static_cast<size_t>(x) * n;
                for (int i = 0; i < n; ++i)
                    sum += in[i];
            }
            small->data[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(sum / area);
        }
    return true;
}

bool CGaussBlur::EnlargeBgra16(const PixelBuffer* small, PixelBuffer* dst, int width, int height) const
{
    const int n = reduction;
    if (!HasPixels(small) || n < 1 || width < 1 || height < 1 || small == dst)
        return false;
    if ((!dst->data || dst->width != width || dst->height != height) && !AllocBgra16Buffer(dst, width, height))
        return false;
    return EnlargeRows(small, dst, 0, height);
}

namespace {

// p + (q - p) f / n for whole arrays, the quotient cut toward zero as integer division does: the
// magnitude through the exact Divider (|q - p| f < 65536 n), the sign put back after.
DV_GAUSS_CLONES void MixRows(const int32_t* p, const int32_t* q, const int32_t* f, int32_t* out, int count, int n)
{
    if (static_cast<uint32_t>(n) > kLargestDivisor) {
        for (int i = 0; i < count; ++i)
            out[i] = p[i] + (q[i] - p[i]) * f[i] / n;
        return;
    }
    const Divider divider(static_cast<uint32_t>(n));
    const uint32_t m = divider.m;
    const int shift = divider.shift;
    for (int i = 0; i < count; ++i) {
        const int32_t v = (q[i] - p[i]) * f[i];
        const uint32_t magnitude = static_cast<uint32_t>(v < 0 ? -v : v);
        const int32_t quotient = static_cast<int32_t>((static_cast<uint64_t>(magnitude) * m) >> shift);
        out[i] = p[i] + (v < 0 ? -quotient : quotient);
    }
}

}  // namespace

bool CGaussBlur::EnlargeRows(const PixelBuffer* small, PixelBuffer* dst, int first, int end) const
{
    const int n = reduction;
    const int width = dst->width;
    const int w = small->width;
    const int h = small->height;
    const size_t count = static_cast<size_t>(width) * 4;
    // Each source pair of a sample, its fraction, and the two rows mixed across (they serve n rows).
    std::vector<int32_t> left, right, across, top, bottom, upperLeft, upperRight, lowerLeft, lowerRight, down, mixed;
    std::vector<int32_t> fy;
    try {
        for (std::vector<int32_t>* v : {&across, &top, &bottom, &upperLeft, &upperRight, &lowerLeft, &lowerRight,
                                        &down, &mixed})
            v->resize(count);
        left.resize(count);
        right.resize(count);
    } catch (...) {
        return false;
    }
    for (int x = 0; x < width; ++x) {
        const int sx = std::min(x / n, w - 1);
        const int sx1 = sx < w - 1 ? sx + 1 : sx;
        for (int c = 0; c < 4; ++c) {
            left[static_cast<size_t>(x) * 4 + c] = sx * 4 + c;
            right[static_cast<size_t>(x) * 4 + c] = sx1 * 4 + c;
            across[static_cast<size_t>(x) * 4 + c] = x % n;
        }
    }
    auto gather = [&](int row, std::vector<int32_t>& l, std::vector<int32_t>& r) {
        const uint16_t* in = reinterpret_cast<const uint16_t*>(Bgra16Row(small, row));
        for (size_t i = 0; i < count; ++i) {
            l[i] = in[left[i]];
            r[i] = in[right[i]];
        }
    };
    int mixedFor = -1;
    for (int y = first; y < end; ++y) {
        const int sy = std::min(y / n, h - 1);
        if (sy != mixedFor) {
            const int sy1 = sy < h - 1 ? sy + 1 : sy;
            gather(sy, upperLeft, upperRight);
            gather(sy1, lowerLeft, lowerRight);
            MixRows(upperLeft.data(), upperRight.data(), across.data(), top.data(), static_cast<int>(count), n);
            MixRows(lowerLeft.data(), lowerRight.data(), across.data(), bottom.data(), static_cast<int>(count), n);
            mixedFor = sy;
        }
        std::fill(down.begin(), down.end(), y % n);
        MixRows(top.data(), bottom.data(), down.data(), mixed.data(), static_cast<int>(count), n);
        uint16_t* out = reinterpret_cast<uint16_t*>(Bgra16Row(dst, y));
        for (size_t i = 0; i < count; ++i)
            out[i] = static_cast<uint16_t>(mixed[i]);
    }
    return true;
}
