#include "algorithms/filters/noise_reduction.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "algorithms/filters/filter_support.h"
#include "algorithms/resample/bicubic.h"
#include "algorithms/resample/image_size.h"
#include "algorithms/resample/resample_spans.h"
#include "algorithms/tone/colour_runs.h"
#include "algorithms/tone/tone_params.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/vector_clones.h"

namespace {

constexpr int kBlock = 5;
constexpr int kAutoTileMargin = 6;
constexpr int kNeutralChroma = 32768;
constexpr int kNeutralBand = 2000;
// Full-size rows per band of the colour pass: small bands keep every worker busy to the end.
constexpr int kChromaBandRows = 32;
// Rows per band of the two edge passes (plain per-pixel work, cheap to split finely).
constexpr int kEdgeBandRows = 64;
// The colour pass halves the image by the bicubic passes with these parameters.
constexpr float kHalvingB = 0.33f;
constexpr float kHalvingC = 0.73f;
// Values per row of the halving's vertical pass (columns of pixels taken out of the working image
// at a time) and rows turned at a time for its horizontal pass: each resampled row is long enough
// to spread the cost of its weights, and the strips and blocks stay in the second-level cache.
constexpr int kHalvingValues = 256;
constexpr int kHalvingTurn = 64;

uint16_t* Plane16At(const PixelBuffer* plane, int x, int y)
{
    return reinterpret_cast<uint16_t*>(plane->data) + static_cast<size_t>(y) * plane->width + x;
}

// Places in the scratch block start on cache lines.
size_t ScratchBytes(size_t bytes)
{
    return (bytes + 63) / 64 * 64;
}

// Makes *buffer a record of width x height pixels of bytesPerPixel at data, owning nothing (a block
// it owned is freed first).
void ViewOf(PixelBuffer* buffer, uint8_t* data, int width, int height, int bytesPerPixel)
{
    FreePixelBuffer(buffer);
    buffer->data = data;
    buffer->width = width;
    buffer->height = height;
    buffer->byteCount = static_cast<int32_t>(static_cast<size_t>(width) * height * bytesPerPixel);
    buffer->pixelCount = width * height;
}

// Where the planes of a run lie in the scratch block. Up to the block matching: the luminance and
// edge planes, the luminance before the edge smoothing and the directions. The colour pass halves
// the chroma while the block matching runs, into the space of the edge smoothing's planes (which
// the matching no longer needs) and the two half-size planes after it; once the seams are done, it
// halves the luminance into the luminance plane's space and filters into the edge plane's.
struct ScratchLayout {
    size_t luma, edge, edgeInput, direction;  // full size
    size_t chromaTall;                        // Cr and Cb of each pixel, width x height / 2
    size_t halfCb, halfCr;                    // half size
    size_t lumaTall;                          // width x height / 2
    size_t halfY, outCb, outCr;               // half size
    size_t bytes;
};

ScratchLayout LayoutFor(int width, int height)
{
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t plane = ScratchBytes(count * sizeof(uint16_t));
    const size_t tallPixels = static_cast<size_t>(width) * static_cast<size_t>(height / 2);
    const size_t half =
        ScratchBytes(static_cast<size_t>(width / 2) * static_cast<size_t>(height / 2) * sizeof(uint16_t));
    ScratchLayout l{};
    l.luma = 0;
    l.edge = plane;
    l.edgeInput = 2 * plane;
    l.direction = 3 * plane;
    l.chromaTall = l.edgeInput;
    l.halfCb = std::max(l.direction + ScratchBytes(count),
                        l.chromaTall + ScratchBytes(tallPixels * 2 * sizeof(uint16_t)));
    l.halfCr = l.halfCb + half;
    // A tall plane holds half the rows of a full one, three half-size planes three quarters: each
    // fits the full plane it takes the place of.
    l.lumaTall = l.luma;
    l.halfY = l.edge;
    l.outCb = l.edge + half;
    l.outCr = l.edge + 2 * half;
    l.bytes = l.halfCr + half;
    return l;
}

// A half-size plane of the colour pass at its place in the scratch block of a working image.
void ViewHalfPlane(PixelBuffer* plane, uint8_t* scratch, const PixelBuffer& working, size_t ScratchLayout::*place)
{
    const ScratchLayout layout = LayoutFor(working.width, working.height);
    ViewOf(plane, scratch + layout.*place, working.width / 2, working.height / 2, 2);
}

// dst[x][y] = src[y][x] for pixels of Channels 16-bit values; strides in pixels.
template <int Channels>
void TurnBlock(uint16_t* dst, size_t dstStride, const uint16_t* src, size_t srcStride, int width, int height)
{
    constexpr int kTile = 32;
    constexpr size_t kBytes = Channels * sizeof(uint16_t);
    for (int y0 = 0; y0 < height; y0 += kTile)
        for (int x0 = 0; x0 < width; x0 += kTile) {
            const int y1 = std::min(height, y0 + kTile);
            const int x1 = std::min(width, x0 + kTile);
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    std::memcpy(dst + (static_cast<size_t>(x) * dstStride + y) * Channels,
                                src + (static_cast<size_t>(y) * srcStride + x) * Channels, kBytes);
        }
}

// Working rows for the spans of a pass: one set for each span that may run at once, in one block
// asked for huge pages, so that a run does not fault in fresh pages span after span. A span that
// finds no set free (more at once than the workers) makes its own.
class SpanSets {
public:
    bool Make(int sets, size_t values)
    {
        values_ = values;
        block_.reset(new (std::nothrow) uint16_t[static_cast<size_t>(sets) * values]);
        if (!block_)
            return false;
        AdviseTransparentHugePages(block_.get(), static_cast<size_t>(sets) * values * sizeof(uint16_t));
        for (int set = sets - 1; set >= 0; --set)
            free_.push_back(set);
        return true;
    }
    // A free set, or null when none is.
    uint16_t* Take()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (free_.empty())
            return nullptr;
        const int set = free_.back();
        free_.pop_back();
        return block_.get() + static_cast<size_t>(set) * values_;
    }
    void Give(const uint16_t* set)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        free_.push_back(static_cast<int>(static_cast<size_t>(set - block_.get()) / values_));
    }

private:
    std::unique_ptr<uint16_t[]> block_;
    size_t values_ = 0;
    std::mutex mutex_;
    std::vector<int> free_;
};

// A set of SpanSets for one span: taken on entry and given back on exit, or made for it alone.
class SpanSet {
public:
    SpanSet(SpanSets* sets, size_t values) : sets_(sets), set_(sets->Take())
    {
        if (!set_) {
            try {
                own_.resize(values);
                set_ = own_.data();
            } catch (...) {
                set_ = nullptr;
            }
        }
    }
    ~SpanSet()
    {
        if (set_ && own_.empty())
            sets_->Give(set_);
    }
    SpanSet(const SpanSet&) = delete;
    SpanSet& operator=(const SpanSet&) = delete;
    uint16_t* get() const { return set_; }

private:
    SpanSets* sets_;
    uint16_t* set_;
    std::vector<uint16_t> own_;
};

// The colour pass's bicubic halving of Channels values of each working pixel (1: Y from R; 2: Cr
// from B and Cb from G), into planes: tall takes the rows halved (width x height / 2 pixels of
// Channels values), then out[c] (half-size planes) the columns. Each value is resampled from its
// own column, then its own row, so it comes out exactly as that channel of the whole Bgra16
// image's halving by CubicResampleVertical and CubicResampleHorizontal. False when a buffer cannot
// be made or a stop request left spans undone (see RunResampleSpans).
template <int Channels>
bool HalveWorkingChannels(const PixelBuffer* working, uint16_t* tall, uint16_t* const* out, bool useWorkers,
                          std::atomic<bool>* cancelled)
{
    const int width = working->width;
    const int height = working->height;
    const int halfWidth = width / 2;
    const int halfHeight = height / 2;
    constexpr int kStrip = kHalvingValues / Channels;
    const size_t stripValues = static_cast<size_t>(kStrip) * Channels * static_cast<size_t>(height + halfHeight);
    const size_t turnValues = static_cast<size_t>(width + halfWidth) * kHalvingTurn * Channels;
    const size_t setValues = std::max(stripValues, turnValues);
    const int spans = std::max((width + kStrip - 1) / kStrip, (halfHeight + kHalvingTurn - 1) / kHalvingTurn);
    SpanSets sets;
    if (!sets.Make(useWorkers ? std::min(spans, AlgorithmThread.WorkerCount() + 1) : 1, setValues))
        return false;
    // The rows: strips of columns taken out of the working image, resampled as stacks of rows.
    const bool rowsHalved = RunResampleSpans(cancelled, width, kStrip, useWorkers, [&](int first, int end) {
        const SpanSet set(&sets, setValues);
        if (!set.get())
            return false;
        uint16_t* in = set.get();
        uint16_t* shrunk = in + static_cast<size_t>(kStrip) * Channels * static_cast<size_t>(height);
        for (int x0 = first; x0 < end; x0 += kStrip) {
            const int n = std::min(kStrip, end - x0);
            const int values = n * Channels;
            for (int y = 0; y < height; ++y) {
                const Bgra16Pixel* row = Bgra16Row(working, y) + x0;
                uint16_t* line = in + static_cast<size_t>(y) * values;
                for (int i = 0; i < n; ++i) {
                    if constexpr (Channels == 1) {
                        line[i] = row[i].r;
                    } else {
                        // B and G lie side by side in the pixel: one 4-byte copy.
                        std::memcpy(line + 2 * i, &row[i].b, 2 * sizeof(uint16_t));
                    }
                }
            }
            if (!CubicResampleRows(shrunk, in, values, height, halfHeight, kHalvingB, kHalvingC))
                return false;
            for (int y = 0; y < halfHeight; ++y)
                std::memcpy(tall + (static_cast<size_t>(y) * width + x0) * Channels,
                            shrunk + static_cast<size_t>(y) * values,
                            static_cast<size_t>(values) * sizeof(uint16_t));
        }
        return true;
    });
    if (!rowsHalved)
        return false;
    // The columns: blocks of rows turned, resampled as stacks of rows and turned back into the planes.
    return RunResampleSpans(cancelled, halfHeight, kHalvingTurn, useWorkers, [&](int first, int end) {
        const SpanSet set(&sets, setValues);
        if (!set.get())
            return false;
        uint16_t* turned = set.get();
        uint16_t* resampled = turned + static_cast<size_t>(width) * kHalvingTurn * Channels;
        for (int y0 = first; y0 < end; y0 += kHalvingTurn) {
            const int rows = std::min(kHalvingTurn, end - y0);
            TurnBlock<Channels>(turned, static_cast<size_t>(rows),
                                tall + static_cast<size_t>(y0) * width * Channels, static_cast<size_t>(width), width,
                                rows);
            if (!CubicResampleRows(resampled, turned, rows * Channels, width, halfWidth, kHalvingB, kHalvingC))
                return false;
            for (int y = 0; y < rows; ++y)
                for (int c = 0; c < Channels; ++c) {
                    uint16_t* line = out[c] + static_cast<size_t>(y0 + y) * halfWidth;
                    for (int x = 0; x < halfWidth; ++x)
                        line[x] = resampled[(static_cast<size_t>(x) * rows + y) * Channels + c];
                }
        }
        return true;
    });
}

// Rows and columns of the largest candidate window (twice the largest search radius).
constexpr int kMaxWindow = kMaxCandidateWindow;
// The largest distance: 25 samples of luminance and of edge strength, each differing by 65535 at
// most, 3 276 750 < 2^22. A distance shifted past the window index (< 64) thus fits 28 bits.
constexpr int kIndexBits = 6;
static_assert(kBlock * kBlock * 2 * 65535 < (1 << 22) && kMaxWindow * kMaxWindow <= (1 << kIndexBits));

// One copy of the loop below per vector width; the loader picks the widest the processor offers.
// Integer sums only, so every copy gives the same distances.
#define DV_DISTANCE_CLONES DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")

// The distances of one row of candidates, Cols of them (0: cols, at most kMaxWindow), summed in a
// local array: the compiler keeps it in registers, where sums written through dist (which might
// alias the reference block) would go through memory at every step. The block rows stay a loop and
// only the five samples of a row are unrolled: fully unrolled, the compiler pairs up the samples'
// sums across the block instead of running each across the candidates, several times slower.
template <int Cols>
[[gnu::always_inline]] inline void RowDistances(const int32_t* refY, const int32_t* refEdge, const uint16_t* luma,
                                                const uint16_t* edge, size_t stride, int cols, int32_t* d)
{
    const int n = Cols > 0 ? Cols : cols;
    int32_t acc[kMaxWindow] = {};
#pragma GCC unroll 1
    for (int j = 0; j < kBlock; ++j) {
        const uint16_t* l = luma + j * stride;
        const uint16_t* e = edge + j * stride;
#pragma GCC unroll 5
        for (int i = 0; i < kBlock; ++i) {
            const int32_t ry = refY[j * kBlock + i];
            const int32_t re = refEdge[j * kBlock + i];
            for (int k = 0; k < n; ++k)
                acc[k] += std::abs(ry - l[i + k]) + std::abs(re - e[i + k]);
        }
    }
    for (int k = 0; k < kMaxWindow; ++k)
        d[k] = acc[k];
}

// Sums across the candidates of a row, so that they fill the vector lanes; the interior windows of
// the three styles (8, 6 and 4 wide) get loops of constant length. A window 6 wide is summed 8 wide
// when the caller allows it, which beats the loop of 6; the two extra sums are never read.
[[gnu::always_inline]] inline void WindowDistancesOf(const int32_t* refY, const int32_t* refEdge,
                                                    const uint16_t* luma, const uint16_t* edge, size_t stride,
                                                    int rows, int cols, bool wide, int32_t* dist)
{
    if (cols == 6 && wide)
        cols = kMaxWindow;
    for (int r = 0; r < rows; ++r) {
        const uint16_t* l = luma + r * stride;
        const uint16_t* e = edge + r * stride;
        int32_t* d = dist + r * kMaxWindow;
        if (cols == kMaxWindow)
            RowDistances<kMaxWindow>(refY, refEdge, l, e, stride, cols, d);
        else if (cols == 6)
            RowDistances<6>(refY, refEdge, l, e, stride, cols, d);
        else if (cols == kMaxWindow / 2)
            RowDistances<kMaxWindow / 2>(refY, refEdge, l, e, stride, cols, d);
        else
            RowDistances<0>(refY, refEdge, l, e, stride, cols, d);
    }
}

}  // namespace

DV_DISTANCE_CLONES void WindowDistances(const int32_t* refY, const int32_t* refEdge, const uint16_t* luma,
                                        const uint16_t* edge, size_t stride, int rows, int cols, bool wide,
                                        int32_t* dist)
{
    WindowDistancesOf(refY, refEdge, luma, edge, stride, rows, cols, wide, dist);
}

namespace {

// The colour pass's samples of one row at one offset for a run of pixels i < n, across the pixels
// so that they fill the vector lanes: each sample whose luminance lies within limit of the pixel's
// and whose chroma lies within threshold (city-block) of the pixel's reference is added. 32-bit
// sums: the caller sees to it that they cannot overflow. The sums and counts alias nothing else.
DV_DISTANCE_CLONES void AddChromaSamples(const uint16_t* __restrict sampleY, const uint16_t* __restrict sampleCb,
                                         const uint16_t* __restrict sampleCr, const int32_t* __restrict yc,
                                         const int32_t* __restrict limit, const int32_t* __restrict refCb,
                                         const int32_t* __restrict refCr, int32_t threshold, int n,
                                         int32_t* __restrict sumCb, int32_t* __restrict sumCr,
                                         int32_t* __restrict count)
{
    for (int i = 0; i < n; ++i) {
        const int32_t v = sampleY[i];
        const int32_t cb = sampleCb[i];
        const int32_t cr = sampleCr[i];
        // Both tests always evaluated (& rather than &&): no branch in the lanes.
        const int32_t take = static_cast<int32_t>(std::abs(v - yc[i]) < limit[i]) &
                             static_cast<int32_t>(std::abs(cr - refCr[i]) + std::abs(cb - refCb[i]) < threshold);
        sumCb[i] += cb & -take;
        sumCr[i] += cr & -take;
        count[i] += take;
    }
}

// Each pixel's Cb and Cr become the truncated quotients of its sums by its count. In double
// precision: the sums are below 2^31 and the counts at most 2^15, so a quotient just below a whole
// number stays below it, and the truncation is the integer division's.
DV_DISTANCE_CLONES void QuotientsToChroma(const int32_t* __restrict sumCb, const int32_t* __restrict sumCr,
                                          const int32_t* __restrict count, int n, uint16_t* __restrict outCb,
                                          uint16_t* __restrict outCr)
{
    for (int i = 0; i < n; ++i) {
        const double c = count[i];
        outCb[i] = static_cast<uint16_t>(static_cast<int32_t>(sumCb[i] / c));
        outCr[i] = static_cast<uint16_t>(static_cast<int32_t>(sumCr[i] / c));
    }
}

}  // namespace

// Each candidate's key, distance << 6 | window index, is unique and orders as the choice wants:
// by distance, then window order. The kept candidates are taken smallest key first: each round
// finds the least key across the whole window in vectors and retires it, limit rounds at most.
// Left-out and excluded places take UINT32_MAX, above every key, and are never taken; the windows
// of fewer rows search their rows only.
namespace {

template <int Rows>
[[gnu::always_inline]] inline int SmallestCandidates(const int32_t* dist, int rows, int cols, int centreCol,
                                                   int centreRow, int exclusion, int limit, uint32_t* distances,
                                                   uint8_t* indices)
{
    constexpr int kPlaces = Rows * kMaxWindow;
    uint32_t keys[kPlaces];
    for (int p = 0; p < kPlaces; ++p) {
        const int r = p / kMaxWindow;
        const int k = p % kMaxWindow;
        const bool candidate = r < rows && k < cols && std::abs(r - centreRow) + std::abs(k - centreCol) > exclusion;
        keys[p] = candidate ? static_cast<uint32_t>(dist[p]) << kIndexBits | static_cast<uint32_t>(p) : UINT32_MAX;
    }
    int candidates = 0;
    for (int p = 0; p < kPlaces; ++p)
        candidates += static_cast<int>(keys[p] != UINT32_MAX);
    const int count = std::min(candidates, limit);
    for (int n = 0; n < count; ++n) {
        uint32_t least = UINT32_MAX;
        for (int p = 0; p < kPlaces; ++p)
            least = std::min(least, keys[p]);
        for (int p = 0; p < kPlaces; ++p)
            keys[p] = keys[p] == least ? UINT32_MAX : keys[p];
        distances[n] = least >> kIndexBits;
        indices[n] = static_cast<uint8_t>(least & ((1u << kIndexBits) - 1));
    }
    return count;
}

[[gnu::always_inline]] inline int NearestCandidatesOf(const int32_t* dist, int rows, int cols, int centreCol,
                                                     int centreRow, int exclusion, int limit, uint32_t* distances,
                                                     uint8_t* indices)
{
    if (rows <= 2)
        return SmallestCandidates<2>(dist, rows, cols, centreCol, centreRow, exclusion, limit, distances, indices);
    if (rows <= 4)
        return SmallestCandidates<4>(dist, rows, cols, centreCol, centreRow, exclusion, limit, distances, indices);
    if (rows <= 6)
        return SmallestCandidates<6>(dist, rows, cols, centreCol, centreRow, exclusion, limit, distances, indices);
    return SmallestCandidates<kMaxWindow>(dist, rows, cols, centreCol, centreRow, exclusion, limit, distances,
                                        indices);
}

}  // namespace

DV_DISTANCE_CLONES int NearestCandidates(const int32_t* dist, int rows, int cols, int centreCol, int centreRow,
                                         int exclusion, int limit, uint32_t* distances, uint8_t* indices)
{
    return NearestCandidatesOf(dist, rows, cols, centreCol, centreRow, exclusion, limit, distances, indices);
}

namespace {

// See BlendBlockLuma. Sums in Sum, which the caller sees can hold weightSum x 65535.
template <int Margin, typename Sum>
[[gnu::always_inline]] inline void BlendBlockSums(Bgra16Pixel* const* rows, const int32_t* edges,
                                                  const uint16_t* const* kept, size_t stride,
                                                  const uint32_t* weights, int keptCount, Sum weightSum,
                                                  int edgeMix)
{
    constexpr int kSide = kBlock - 2 * Margin;
    Sum sum[kSide][kSide];
    const Sum ownWeight = weights[0];
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i)
            sum[j][i] = ownWeight * rows[Margin + j][Margin + i].r;
    for (int k = 0; k < keptCount; ++k) {
        const Sum w = weights[k];
        const uint16_t* l = kept[k] + Margin * stride + Margin;
        for (int j = 0; j < kSide; ++j)
            for (int i = 0; i < kSide; ++i)
                sum[j][i] += w * l[static_cast<size_t>(j) * stride + i];
    }
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) {
            Bgra16Pixel& p = rows[Margin + j][Margin + i];
            const int cur = p.r;
            const int mean = static_cast<int>(sum[j][i] / weightSum);
            const int f = std::clamp(256 - edges[(Margin + j) * kBlock + Margin + i] / 40, 0, 256);
            const int percent = (f * 100 + (256 - f) * edgeMix) >> 8;
            p.r = static_cast<uint16_t>(std::clamp(cur + percent * (mean - cur) / 100, 0, 65535));
        }
}

template <int Margin>
[[gnu::always_inline]] inline void BlendBlock(Bgra16Pixel* const* rows, const int32_t* edges,
                                              const uint16_t* const* kept, size_t stride,
                                              const uint32_t* weights, int keptCount, uint64_t weightSum,
                                              int edgeMix)
{
    // Nearly always 32 bits hold every sum, and their sums and quotients are far cheaper; far
    // apart blocks give weights whose sums need 64.
    if (weightSum * 65535 <= UINT32_MAX)
        BlendBlockSums<Margin, uint32_t>(rows, edges, kept, stride, weights, keptCount,
                                         static_cast<uint32_t>(weightSum), edgeMix);
    else
        BlendBlockSums<Margin, uint64_t>(rows, edges, kept, stride, weights, keptCount, weightSum, edgeMix);
}

}  // namespace

void BlendBlockLuma(Bgra16Pixel* const* rows, const int32_t* edges, const uint16_t* const* kept, size_t stride,
                    const uint32_t* weights, int keptCount, int margin, int edgeMix)
{
    if (keptCount < 1)
        return;
    uint64_t weightSum = weights[0];
    for (int k = 0; k < keptCount; ++k)
        weightSum += weights[k];
    switch (margin) {
    case 1:
        BlendBlock<1>(rows, edges, kept, stride, weights, keptCount, weightSum, edgeMix);
        break;
    case 2:
        BlendBlock<2>(rows, edges, kept, stride, weights, keptCount, weightSum, edgeMix);
        break;
    default:
        BlendBlock<0>(rows, edges, kept, stride, weights, keptCount, weightSum, edgeMix);
        break;
    }
}

namespace {

// What the block matching of a band reads and writes: the working image (Y in R, the source's
// alpha in A), its edge strength, the planes its candidates come from and the settings.
struct MatchFrame {
    Bgra16Pixel* working;
    int width;  // of the working image, also its row stride in pixels
    const uint16_t* luma;
    const uint16_t* edge;
    const uint16_t* strength;  // the edge strength of the working image's pixels (0 on its border)
    int height;                // of the working image
    int planeWidth;
    int planeHeight;
    int step;
    int innerMargin;
    int searchRadius;
    int exclusion;
    int limit;  // 1..kMaxKeptCandidates
    int edgeMix;
    bool halfSizeCandidates;
};

// The block with top left pixel (x, y) pulled towards the weighted mean of its nearest candidates.
[[gnu::always_inline]] inline void MatchOneBlock(const MatchFrame& f, int x, int y)
{
    const int centreX = f.halfSizeCandidates ? x / 2 : x;
    const int centreY = f.halfSizeCandidates ? y / 2 : y;
    const int cyStart = std::max(0, centreY - f.searchRadius);
    const int cxStart = std::max(0, centreX - f.searchRadius);
    const int cyEnd = std::min(centreY + f.searchRadius, f.planeHeight - kBlock);
    const int cxEnd = std::min(centreX + f.searchRadius, f.planeWidth - kBlock);
    const int rows = cyEnd - cyStart;
    const int cols = cxEnd - cxStart;
    if (rows <= 0 || cols <= 0)
        return;

    Bgra16Pixel* blockRows[kBlock];
    int32_t refY[kBlock * kBlock];
    int32_t refEdge[kBlock * kBlock];
    // The edge strength of the pixels inside the border; on the border the working image's alpha.
    const bool inside = x >= 1 && y >= 1 && x + kBlock < f.width && y + kBlock < f.height;
    for (int j = 0; j < kBlock; ++j) {
        blockRows[j] = f.working + static_cast<size_t>(y + j) * f.width + x;
        const uint16_t* strength = f.strength + static_cast<size_t>(y + j) * f.width + x;
        for (int i = 0; i < kBlock; ++i) {
            refY[j * kBlock + i] = blockRows[j][i].r;
            const bool border = !inside && (x + i == 0 || y + j == 0 || x + i == f.width - 1 || y + j == f.height - 1);
            refEdge[j * kBlock + i] = border ? blockRows[j][i].a : strength[i];
        }
    }
    const size_t stride = static_cast<size_t>(f.planeWidth);
    const size_t windowOrigin = static_cast<size_t>(cyStart) * stride + cxStart;
    int32_t dist[kMaxWindow * kMaxWindow];
    // The last candidate column read 8 wide lies inside the row: cxStart + kMaxWindow - 1 + kBlock - 1.
    const bool wide = cxStart + kMaxWindow + kBlock - 1 <= f.planeWidth;
    WindowDistancesOf(refY, refEdge, f.luma + windowOrigin, f.edge + windowOrigin, stride, rows, cols, wide, dist);
    uint32_t keptDistance[kMaxKeptCandidates];
    uint8_t keptIndex[kMaxKeptCandidates];
    const int keptCount = NearestCandidatesOf(dist, rows, cols, centreX - cxStart, centreY - cyStart, f.exclusion,
                                              f.limit, keptDistance, keptIndex);
    if (keptCount == 0)
        return;
    const uint16_t* keptLuma[kMaxKeptCandidates];
    for (int k = 0; k < keptCount; ++k)
        keptLuma[k] = f.luma + windowOrigin + static_cast<size_t>(keptIndex[k] / kMaxWindow) * stride +
                      keptIndex[k] % kMaxWindow;

    const uint32_t dFirst = keptDistance[0];
    const uint32_t dLast = keptDistance[keptCount - 1];
    uint32_t weights[kMaxKeptCandidates];
    for (int k = 0; k < keptCount; ++k)
        weights[k] = (dLast + dFirst + 1 - keptDistance[k]) / 100 + 1;
    BlendBlockLuma(blockRows, refEdge, keptLuma, stride, weights, keptCount, f.innerMargin, f.edgeMix);
}

// The blocks of one block row, left to right (each reads what its left neighbour wrote).
DV_DISTANCE_CLONES void MatchBlockRow(const MatchFrame& f, int y)
{
    for (int x = 0; x < f.width - kBlock; x += f.step)
        MatchOneBlock(f, x, y);
}

}  // namespace

CNoiseReduction::CNoiseReduction()
{
    block.size = sizeof(NoiseReductionParams);
    settings = DeriveSettings(0, 1);
}

CNoiseReduction::~CNoiseReduction()
{
    FreePixelBuffer(&working_);
    FreePixelBuffer(&luma_);
    FreePixelBuffer(&edge_);
    FreePixelBuffer(&halfCb_);
    FreePixelBuffer(&halfCr_);
    FreePixelBuffer(&halfY_);
    FreePixelBuffer(&outCb_);
    FreePixelBuffer(&outCr_);
}

CNoiseReduction::Settings CNoiseReduction::DeriveSettings(int s, int style)
{
    Settings out{};
    out.keptCandidates = std::min(s / 10 + 1, kMaxKeptCandidates);
    out.colourRadius = s / 15 + 3;
    out.colourThreshold = s * 140 + 3000;
    out.edgeMix = s * 60 / 100 + 40;
    switch (style) {
    case 0:
        out.innerMargin = 2;
        out.exclusionDistance = 1;
        out.searchRadius = 3;
        out.halfSizeCandidates = false;
        break;
    case 2:
        out.innerMargin = 2;
        out.exclusionDistance = 0;
        out.searchRadius = 2;
        out.halfSizeCandidates = true;
        break;
    default:
        out.innerMargin = 1;
        out.exclusionDistance = 1;
        out.searchRadius = 4;
        out.halfSizeCandidates = false;
        break;
    }
    return out;
}

bool HalvePlane16(PixelBuffer* plane)
{
    if (!filters::HasPixels(plane))
        return false;
    const int w = plane->width / 2;
    const int h = plane->height / 2;
    ScopedPixelBuffer half;
    if (w < 1 || h < 1 || !AllocPlane16Buffer(half, w, h))
        return false;
    for (int y = 0; y < h; ++y) {
        const uint16_t* upper = Plane16At(plane, 0, 2 * y);
        const uint16_t* lower = Plane16At(plane, 0, 2 * y + 1);
        uint16_t* out = Plane16At(half, 0, y);
        for (int x = 0; x < w; ++x)
            out[x] = static_cast<uint16_t>(
                (upper[2 * x] + upper[2 * x + 1] + lower[2 * x] + lower[2 * x + 1]) / 4);
    }
    std::swap(*plane, *half.get());
    return true;
}

bool CNoiseReduction::PrepareWorkingCopy()
{
    const int width = source->width;
    const int height = source->height;
    // The planes of the run share one scratch block (see ScratchLayout), so that the colour pass
    // touches no new pages. Only allocated here: the bands fill every row, so that the first touch
    // of the pages (costly for buffers this large) is spread over the workers as well. A run of the
    // same size reuses the block.
    const ScratchLayout layout = LayoutFor(width, height);
    const size_t bytes = layout.bytes;
    if (!scratch_ || scratchBytes_ != bytes) {
        scratch_.reset();
        scratchBytes_ = 0;
        scratch_.reset(new (std::nothrow) uint8_t[bytes]);
        if (!scratch_)
            return false;
        scratchBytes_ = bytes;
        // Tens of megabytes touched once per run: huge pages save most of the page faults.
        AdviseTransparentHugePages(scratch_.get(), bytes);
    }
    ViewOf(&luma_, scratch_.get() + layout.luma, width, height, 2);
    ViewOf(&edge_, scratch_.get() + layout.edge, width, height, 2);
    // The halving of the smooth style makes edge_ a plane of its own; the full size stays here.
    strength_ = reinterpret_cast<const uint16_t*>(scratch_.get() + layout.edge);
    edgeInput_ = reinterpret_cast<uint16_t*>(scratch_.get() + layout.edgeInput);
    direction_ = scratch_.get() + layout.direction;
    // The working copy is the destination itself (a record that owns nothing), unless the source is
    // the destination: a stop must then still find the source whole.
    if (working_.block == nullptr)
        InitPixelBuffer(&working_);
    workInDestination_ = destination->data != source->data;
    if (workInDestination_) {
        FreePixelBuffer(&working_);
        working_ = *destination;
        working_.block = nullptr;
    }
    if (!AllocBgra16Buffer(&working_, width, height))
        return false;
    const Outcome outcome = RunBands(Pass::kPrepare, kEdgeBandRows, 0, 1);
    if (outcome == Outcome::kFailed)
        return false;
    stopped_ = outcome == Outcome::kStopped;
    return true;
}

void CNoiseReduction::PrepareRows(int firstRow, int endRow)
{
    const int width = source->width;
    const int height = source->height;
    const size_t rowPixels = static_cast<size_t>(width);
    for (int y = firstRow; y < endRow; ++y) {
        Bgra16Pixel* work = Bgra16Row(&working_, y);
        std::memcpy(work, Bgra16Row(source, y), rowPixels * sizeof(Bgra16Pixel));
        if (!workInDestination_)
            std::memcpy(Bgra16Row(destination, y), work, rowPixels * sizeof(Bgra16Pixel));
        // The conversion works pixel by pixel: a row of its own converts as in the whole image.
        RgbToYccRun(work, width);
        uint16_t* input = edgeInput_ + static_cast<size_t>(y) * rowPixels;
        for (int x = 0; x < width; ++x)
            input[x] = work[x].r;
        // The edge passes write the luminance, strength and direction of every pixel off the border.
        // On the border the luminance keeps its own value, the strength is 0 and so is the direction,
        // one no neighbour test matches, so border pixels always join.
        uint16_t* luma = Plane16At(&luma_, 0, y);
        uint8_t* direction = direction_ + static_cast<size_t>(y) * rowPixels;
        uint16_t* strength = Plane16At(&edge_, 0, y);
        if (y == 0 || y == height - 1 || width < 3) {
            std::memcpy(luma, input, rowPixels * sizeof(uint16_t));
            std::memset(direction, 0, rowPixels);
            std::memset(strength, 0, rowPixels * sizeof(uint16_t));
        } else {
            for (const int x : {0, width - 1}) {
                luma[x] = input[x];
                direction[x] = 0;
                strength[x] = 0;
            }
        }
    }
}

bool CNoiseReduction::SmoothAlongEdges()
{
    // The smoothing reads the directions of the rows above and below: the first pass ends before it.
    Outcome outcome = RunBands(Pass::kEdgeDirections, kEdgeBandRows, 1, 3);
    if (outcome == Outcome::kDone)
        outcome = RunBands(Pass::kEdgeSmoothing, kEdgeBandRows, 3, 5);
    edgeInput_ = nullptr;
    direction_ = nullptr;
    if (outcome == Outcome::kFailed)
        return false;
    stopped_ = outcome == Outcome::kStopped;
    return true;
}

// Plain selects across the pixels, so that they fill the vector lanes.
DV_DISTANCE_CLONES void EdgeDirectionRow(const uint16_t* __restrict up, const uint16_t* __restrict mid,
                                         const uint16_t* __restrict down, int n, uint16_t* __restrict strength,
                                         uint8_t* __restrict direction)
{
    for (int x = 1; x <= n; ++x) {
        const int32_t a = up[x - 1], b = up[x], c = up[x + 1];
        const int32_t d = mid[x - 1], f = mid[x + 1];
        const int32_t g = down[x - 1], h = down[x], i = down[x + 1];
        const int32_t g0 = std::abs(a + b + c - g - h - i);
        const int32_t g1 = std::abs(a + d + g - c - f - i);
        const int32_t g2 = std::abs(a + b + d - f - h - i);
        const int32_t g3 = std::abs(b + c + f - d - g - h);
        int32_t best = g0;
        int32_t which = 1;
        which = g1 > best ? 2 : which;
        best = g1 > best ? g1 : best;
        which = g2 > best ? 3 : which;
        best = g2 > best ? g2 : best;
        which = g3 > best ? 4 : which;
        best = g3 > best ? g3 : best;
        strength[x] = static_cast<uint16_t>(best < 65535 ? best : 65535);
        direction[x] = static_cast<uint8_t>(which);
    }
}

// Every direction's neighbours are read and the pixel's chosen by selects, across the pixels; the
// quotients by 2 and by 3 are exact integer divisions like the one by the count they stand for.
DV_DISTANCE_CLONES void SmoothEdgeRow(const uint16_t* __restrict up, const uint16_t* __restrict mid,
                                      const uint16_t* __restrict down, const uint8_t* __restrict dirUp,
                                      const uint8_t* __restrict dirMid, const uint8_t* __restrict dirDown, int n,
                                      uint16_t* __restrict out)
{
    for (int x = 1; x <= n; ++x) {
        const int32_t dir = dirMid[x];
        // Direction 1: left and right (across: 2); 2: above and below (across: 1); 3: above right
        // and below left (across: 4); 4: above left and below right (across: 3).
        const int32_t v0 = dir == 1 ? mid[x - 1] : dir == 2 ? up[x] : dir == 3 ? up[x + 1] : up[x - 1];
        const int32_t v1 = dir == 1 ? mid[x + 1] : dir == 2 ? down[x] : dir == 3 ? down[x - 1] : down[x + 1];
        const int32_t d0 = dir == 1 ? dirMid[x - 1] : dir == 2 ? dirUp[x] : dir == 3 ? dirUp[x + 1] : dirUp[x - 1];
        const int32_t d1 =
            dir == 1 ? dirMid[x + 1] : dir == 2 ? dirDown[x] : dir == 3 ? dirDown[x - 1] : dirDown[x + 1];
        const int32_t across = dir == 1 ? 2 : dir == 2 ? 1 : dir == 3 ? 4 : 3;
        const int32_t take0 = static_cast<int32_t>(d0 != across);
        const int32_t take1 = static_cast<int32_t>(d1 != across);
        const uint32_t sum = static_cast<uint32_t>(mid[x] + (v0 & -take0) + (v1 & -take1));
        const int32_t taken = 1 + take0 + take1;
        const uint32_t value = taken == 1 ? sum : taken == 2 ? sum / 2u : sum / 3u;
        out[x] = static_cast<uint16_t>(value);
    }
}

void CNoiseReduction::EdgeDirectionRows(int firstRow, int endRow)
{
    const int width = luma_.width;
    const size_t stride = static_cast<size_t>(width);
    const uint16_t* input = edgeInput_;
    for (int y = firstRow; y < endRow; ++y) {
        const uint16_t* mid = input + static_cast<size_t>(y) * stride;
        uint16_t* strength = Plane16At(&edge_, 0, y);
        EdgeDirectionRow(mid - stride, mid, mid + stride, width - 2, strength,
                         direction_ + static_cast<size_t>(y) * stride);
    }
}

void CNoiseReduction::SmoothEdgeRows(int firstRow, int endRow)
{
    const int width = luma_.width;
    const size_t stride = static_cast<size_t>(width);
    const uint16_t* input = edgeInput_;
    for (int y = firstRow; y < endRow; ++y) {
        const uint16_t* mid = input + static_cast<size_t>(y) * stride;
        const uint8_t* dirMid = direction_ + static_cast<size_t>(y) * stride;
        uint16_t* luma = Plane16At(&luma_, 0, y);
        SmoothEdgeRow(mid - stride, mid, mid + stride, dirMid - stride, dirMid, dirMid + stride, width - 2, luma);
        Bgra16Pixel* work = Bgra16Row(&working_, y);
        for (int x = 1; x < width - 1; ++x)
            work[x].r = luma[x];
    }
}

CNoiseReduction::Outcome CNoiseReduction::RunBands(Pass pass, int rowsPerBand, int fromPercent, int toPercent)
{
    const int low = progressLow, high = progressHigh;
    progressLow = low + (high - low) * fromPercent / 100;
    progressHigh = low + (high - low) * toPercent / 100;
    pass_ = pass;
    const int bandCount = MakeTiles(0, rowsPerBand);
    passBandsCompleted_ = 0;
    RunTiles(this);
    progressLow = low;
    progressHigh = high;
    pass_ = Pass::kMatching;
    if (!success)
        return Outcome::kFailed;
    return passBandsCompleted_.load() == bandCount ? Outcome::kDone : Outcome::kStopped;
}

bool CNoiseReduction::MatchSeam(const std::pair<int, int>& band)
{
    const int height = working_.height;
    if (band.second >= height)
        return true;
    return MatchBlockRows(band.first, band.second - (kBlock - 1), std::min(band.second, height - kBlock));
}

bool CNoiseReduction::MatchBlockRows(int bandFirst, int fromRow, int endRow)
{
    const int step = BlockStep();
    const Settings& st = settings;
    if (st.keptCandidates < 1)
        return !IsAlgorithmCancelled();
    const MatchFrame frame{Bgra16Row(&working_, 0),
                           working_.width,
                           Plane16At(&luma_, 0, 0),
                           Plane16At(&edge_, 0, 0),
                           strength_,
                           working_.height,
                           luma_.width,
                           luma_.height,
                           step,
                           st.innerMargin,
                           st.searchRadius,
                           st.exclusionDistance,
                           std::min(st.keptCandidates, kMaxKeptCandidates),
                           st.edgeMix,
                           st.halfSizeCandidates};
    int y = bandFirst;
    if (fromRow > y)
        y += (fromRow - y + step - 1) / step * step;
    for (; y < endRow; y += step) {
        MatchBlockRow(frame, y);
        if (IsAlgorithmCancelled())
            return false;
    }
    return true;
}

int CNoiseReduction::PrepareTile(AlgorithmTile* tile, PixelBuffer* inBuf, PixelBuffer* outBuf)
{
    // The framework wants a band with pixels before it hands the tile out; one pixel will do. The
    // output band stays empty, so the store after the tile finds nothing to copy.
    if (!inBuf->data && !AllocBgra16Buffer(inBuf, 1, 1))
        return 0;
    FreePixelBuffer(outBuf);
    tile->inBuf = inBuf;
    tile->outBuf = outBuf;
    return 1;
}

int CNoiseReduction::ProcessTile(AlgorithmTile* tile)
{
    if (pass_ == Pass::kColour) {
        const int halfHeight = halfY_.height;
        const int first = std::min(tile->first / 2, halfHeight);
        const int end = tile->end >= working_.height ? halfHeight : std::min(tile->end / 2, halfHeight);
        if (FilterChromaRows(first, end))
            passBandsCompleted_.fetch_add(1);
        return 1;
    }
    if (pass_ == Pass::kSeams) {
        bool done = true;
        for (const auto& band : bands_)
            if (band.second >= tile->first && band.second < tile->end)
                done = done && MatchSeam(band);
        if (done)
            passBandsCompleted_.fetch_add(1);
        return 1;
    }
    if (pass_ == Pass::kDestination) {
        DestinationRows(tile->first, std::min(tile->end, working_.height), tile->first / kEdgeBandRows);
        return 1;
    }
    if (pass_ == Pass::kPrepare) {
        PrepareRows(tile->first, std::min(tile->end, working_.height));
        passBandsCompleted_.fetch_add(1);
        return 1;
    }
    if (pass_ == Pass::kEdgeDirections || pass_ == Pass::kEdgeSmoothing) {
        // The outermost rows and columns keep their values and have no direction.
        const int first = std::max(tile->first, 1);
        const int end = std::min(tile->end, working_.height - 1);
        if (pass_ == Pass::kEdgeDirections)
            EdgeDirectionRows(first, end);
        else
            SmoothEdgeRows(first, end);
        passBandsCompleted_.fetch_add(1);
        return 1;
    }
    const int height = working_.height;
    if (tile->first >= height) {
        // The tile after the bands halves the chroma for the colour pass meanwhile.
        chromaHalved_ = HalveChroma(false, nullptr);
        return 1;
    }
    int endRow = std::min(tile->end, height - kBlock);
    // A band that another band follows stops where its blocks would reach into the next band; the
    // seam pass does those rows afterwards.
    if (tile->end < height)
        endRow = std::min(endRow, tile->end - (kBlock - 1));
    if (MatchBlockRows(tile->first, tile->first, endRow))
        bandsCompleted_.fetch_add(1);
    return 1;
}

bool CNoiseReduction::FilterChromaRows(int firstRow, int endRow)
{
    const int width = halfY_.width;
    const int height = halfY_.height;
    const int radius = settings.colourRadius;
    const int threshold = settings.colourThreshold;
    auto towardNeutral = [](int v) { return std::abs(v - kNeutralChroma) < kNeutralBand ? kNeutralChroma : v; };
    // The pixels from radius on take their samples at the offsets -radius, -radius + 2, ..,
    // radius (those inside the row): they are summed across the row in 32 bits, each offset over
    // the pixels whose sample it has. A pixel takes at most (radius + 1)^2 samples and itself, each
    // at most 65535 (the strength's largest radius, 9, gives 101 * 65535). Other radii and the
    // pixels before radius (whose samples start at the row's first pixel) take the 64-bit path one
    // by one.
    const bool narrowSums = (static_cast<int64_t>(radius + 1) * (radius + 1) + 1) * 65535 <= INT32_MAX;
    const int interiorFirst = radius;
    const int interiorEnd = narrowSums ? std::max(interiorFirst, width) : interiorFirst;
    const int n = interiorEnd - interiorFirst;
    std::vector<int32_t> lanes;
    try {
        lanes.resize(static_cast<size_t>(n) * 7);
    } catch (...) {
        return false;
    }
    int32_t* yc = lanes.data();
    int32_t* limit = yc + n;
    int32_t* refCb = limit + n;
    int32_t* refCr = refCb + n;
    int32_t* sumCb = refCr + n;
    int32_t* sumCr = sumCb + n;
    int32_t* count = sumCr + n;

    for (int y = firstRow; y < endRow; ++y) {
        if (IsAlgorithmCancelled())
            return false;
        // The results go to planes of their own: rows may be filtered in any order and on any thread.
        const uint16_t* rowY = Plane16At(&halfY_, 0, y);
        const uint16_t* rowCb = Plane16At(&halfCb_, 0, y);
        const uint16_t* rowCr = Plane16At(&halfCr_, 0, y);
        uint16_t* outCb = Plane16At(&outCb_, 0, y);
        uint16_t* outCr = Plane16At(&outCr_, 0, y);
        const int syStart = std::max(0, y - radius);
        const int syEnd = std::min(height, y + radius + 1);
        for (int x = 0; x < width; ++x) {
            if (x == interiorFirst && n > 0) {
                x = interiorEnd - 1;
                continue;
            }
            const int yc1 = rowY[x];
            const int refCb1 = towardNeutral(rowCb[x]);
            const int refCr1 = towardNeutral(rowCr[x]);
            const int yLimit = yc1 / 20;
            int64_t sumCb1 = rowCb[x];
            int64_t sumCr1 = rowCr[x];
            int64_t count1 = 1;
            const int sxEnd = std::min(width, x + radius + 1);
            for (int sy = syStart; sy < syEnd; sy += 2) {
                const uint16_t* sampleY = Plane16At(&halfY_, 0, sy);
                const uint16_t* cb = Plane16At(&halfCb_, 0, sy);
                const uint16_t* cr = Plane16At(&halfCr_, 0, sy);
                for (int sx = std::max(0, x - radius); sx < sxEnd; sx += 2) {
                    if (std::abs(sampleY[sx] - yc1) >= yLimit)
                        continue;
                    if (std::abs(cr[sx] - refCr1) + std::abs(cb[sx] - refCb1) >= threshold)
                        continue;
                    sumCb1 += cb[sx];
                    sumCr1 += cr[sx];
                    ++count1;
                }
            }
            outCb[x] = static_cast<uint16_t>(sumCb1 / count1);
            outCr[x] = static_cast<uint16_t>(sumCr1 / count1);
        }
        if (n <= 0)
            continue;
        const uint16_t* ownY = rowY + interiorFirst;
        const uint16_t* ownCb = rowCb + interiorFirst;
        const uint16_t* ownCr = rowCr + interiorFirst;
        for (int i = 0; i < n; ++i) {
            yc[i] = ownY[i];
            limit[i] = ownY[i] / 20;
            refCb[i] = towardNeutral(ownCb[i]);
            refCr[i] = towardNeutral(ownCr[i]);
            sumCb[i] = ownCb[i];
            sumCr[i] = ownCr[i];
            count[i] = 1;
        }
        for (int sy = syStart; sy < syEnd; sy += 2)
            for (int dx = -radius; dx <= radius; dx += 2) {
                const int from = interiorFirst + dx;
                const int lanes = std::min(n, width - from);
                AddChromaSamples(Plane16At(&halfY_, from, sy), Plane16At(&halfCb_, from, sy),
                                 Plane16At(&halfCr_, from, sy), yc, limit, refCb, refCr, threshold, lanes, sumCb,
                                 sumCr, count);
            }
        QuotientsToChroma(sumCb, sumCr, count, n, outCb + interiorFirst, outCr + interiorFirst);
    }
    return true;
}

void CNoiseReduction::PlaceColourPlanes()
{
    ViewHalfPlane(&halfCb_, scratch_.get(), working_, &ScratchLayout::halfCb);
    ViewHalfPlane(&halfCr_, scratch_.get(), working_, &ScratchLayout::halfCr);
    const ScratchLayout layout = LayoutFor(working_.width, working_.height);
    chromaTall_ = reinterpret_cast<uint16_t*>(scratch_.get() + layout.chromaTall);
}

bool CNoiseReduction::HalveChroma(bool useWorkers, std::atomic<bool>* cancelled)
{
    uint16_t* const planes[2] = {Plane16At(&halfCr_, 0, 0), Plane16At(&halfCb_, 0, 0)};
    return HalveWorkingChannels<2>(&working_, chromaTall_, planes, useWorkers, cancelled);
}

CNoiseReduction::Outcome CNoiseReduction::FilterChromaHalfSize()
{
    // The bands are bands of the full-size image; each filters the half-size rows under its band.
    ViewHalfPlane(&outCb_, scratch_.get(), working_, &ScratchLayout::outCb);
    ViewHalfPlane(&outCr_, scratch_.get(), working_, &ScratchLayout::outCr);
    return RunBands(Pass::kColour, kChromaBandRows, 70, 90);
}

bool CNoiseReduction::ReduceChromaNoise()
{
    const int width = working_.width;
    const int height = working_.height;
    // The halving splits its rows or columns over the tile workers (Run is never called inside a
    // tile); the split does not change a bit of its result. A stop request seen there ends the run
    // as any other stop does. The chroma was halved during the block matching, unless that did not
    // run.
    std::atomic<bool> cancelled{false};
    auto ended = [&] {
        stopped_ = cancelled.load() || IsAlgorithmCancelled();
        return stopped_;
    };
    if (!chromaHalved_ && !HalveChroma(true, &cancelled))
        return ended();
    SetProgress(65);
    // The luminance plane's space is free once the seams are done, and the edge plane's too.
    ViewHalfPlane(&halfY_, scratch_.get(), working_, &ScratchLayout::halfY);
    uint16_t* const lumaPlane[1] = {Plane16At(&halfY_, 0, 0)};
    uint16_t* lumaTall = reinterpret_cast<uint16_t*>(scratch_.get() + LayoutFor(width, height).lumaTall);
    if (!HalveWorkingChannels<1>(&working_, lumaTall, lumaPlane, true, &cancelled))
        return ended();
    if (IsAlgorithmCancelled())
        return true;
    SetProgress(70);
    const Outcome outcome = FilterChromaHalfSize();
    if (outcome != Outcome::kDone) {
        // The tile runner clears the stop request when it returns, so the stop is remembered here.
        stopped_ = outcome == Outcome::kStopped;
        return stopped_;
    }
    SetProgress(90);
    // The bilinear enlargement back to full size is left to the write-back, which takes only the
    // chroma from it: the same taps and the same integer mix as ResampleBilinear's (the half-size
    // image is smaller on both sides, so that is the enlarging path), one row at a time.
    try {
        BilinearTaps(&colourColumns_, width, width / 2);
        BilinearTaps(&colourRows_, height, height / 2);
    } catch (...) {
        return false;
    }
    chromaFromHalf_ = true;
    return true;
}

void CNoiseReduction::BilinearTaps(std::vector<Tap>* taps, int size, int halfSize)
{
    taps->resize(static_cast<size_t>(size));
    for (int t = 0; t < size; ++t) {
        const double p = static_cast<double>(t) * halfSize / size;
        const int i0 = static_cast<int>(std::floor(p));
        if (i0 < halfSize - 1)
            (*taps)[static_cast<size_t>(t)] = {static_cast<uint16_t>(i0), static_cast<uint16_t>(i0 + 1),
                                               static_cast<uint16_t>(std::floor((p - i0) * 256))};
        else
            (*taps)[static_cast<size_t>(t)] = {static_cast<uint16_t>(std::min(i0, halfSize - 1)),
                                               static_cast<uint16_t>(std::min(i0, halfSize - 1)), 0};
    }
}

bool NoiseReductionParamsValid(const NoiseReductionParams& p)
{
    return filters::InRange(p.strength, 0, 100);
}

int CNoiseReduction::Run()
{
    NoiseReductionParams copy{};
    if (!CAlgorithm::CopySizedParams(&copy, sizeof(copy), params))
        return 0;
    if (!NoiseReductionParamsValid(copy))
        return 0;
    block = copy;
    stopped_ = false;
    chromaFromHalf_ = false;
    SetProgress(1);
    settings = DeriveSettings(block.strength, block.style);

    if (!filters::HasPixels(source) || !destination)
        return 0;
    const int width = source->width;
    const int height = source->height;
    if (width <= kNoiseReductionMinSide && height <= kNoiseReductionMinSide)
        return CopyBgra16Buffer(destination, source) ? 1 : 0;

    // The bands of the working copy copy the source into the destination too (the first touch of a
    // new destination is spread over the workers as well). Wherever the run ends before the
    // destination is written back, the destination is made the source's copy again.
    if (!AllocBgra16Buffer(destination, width, height))
        return 0;
    AdviseTransparentHugePages(destination->data, static_cast<size_t>(destination->byteCount));
    const int result = Filter();
    if (result < 0)
        return 1;
    if (result == 0 || !WriteDestination()) {
        RestoreCopy();
        return 0;
    }
    return 1;
}

void CNoiseReduction::RestoreCopy()
{
    if (destination->data != source->data)
        std::memcpy(destination->data, source->data, static_cast<size_t>(destination->byteCount));
}

int CNoiseReduction::Filter()
{
    const int width = source->width;
    const int height = source->height;
    auto stop = [this] {
        RestoreCopy();
        return -1;
    };
    if (!PrepareWorkingCopy())
        return 0;
    if (stopped_ || IsAlgorithmCancelled())
        return stop();

    if (!SmoothAlongEdges())
        return 0;
    if (stopped_)
        return stop();
    // An image one pixel wide or high has no half size; it has no 5 x 5 block either, so neither
    // the halved planes nor the colour pass have anything to do.
    const bool halvable = width >= 2 && height >= 2;
    const bool colourPass = block.reduceColourNoise && halvable;
    chromaHalved_ = false;
    if (colourPass)
        PlaceColourPlanes();
    if (halvable && settings.halfSizeCandidates && (!HalvePlane16(&edge_) || !HalvePlane16(&luma_)))
        return 0;
    if (IsAlgorithmCancelled())
        return stop();
    SetProgress(5);

    if (!block.colourOnly) {
        savedLow = progressLow;
        savedHigh = progressHigh;
        const int span = progressHigh - progressLow;
        progressLow = savedLow + span * 5 / 100;
        progressHigh = savedLow + span * (block.reduceColourNoise ? 60 : 90) / 100;
        const int bandCount = MakeTiles(kAutoTileMargin, 0);
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            bands_.clear();
            for (const AlgorithmTile& t : tiles)
                bands_.emplace_back(t.first, t.end);
            // The chroma the colour pass halves does not change in the block matching: a tile of its
            // own after the bands halves it on a worker the bands leave free.
            if (colourPass)
                tiles.push_back({height, height, height, height, nullptr, nullptr, kTilePending, this});
        }
        bandsCompleted_ = 0;
        RunTiles(this);
        progressLow = savedLow;
        progressHigh = savedHigh;
        // A band whose buffers could not be made is a failure; a band that stopped or was never
        // taken means a stop request, and the copy stays.
        if (!success)
            return 0;
        if (bandsCompleted_.load() != bandCount)
            return stop();
        // A seam's blocks read and write the rows from kBlock - 1 above its band's end to kBlock - 2
        // below it. When every band is taller than twice that, no two seams share a row, so they
        // may run in any order: on the tile workers, each seam in the band of rows that holds its
        // band's end. Otherwise one after the other here.
        bool seamsApart = true;
        for (const auto& band : bands_)
            seamsApart = seamsApart && band.second - band.first >= 2 * kBlock;
        if (seamsApart) {
            const int percent = block.reduceColourNoise ? 60 : 90;
            const Outcome outcome = RunBands(Pass::kSeams, kEdgeBandRows, percent, percent);
            if (outcome == Outcome::kFailed)
                return 0;
            if (outcome == Outcome::kStopped)
                return stop();
        } else {
            for (const auto& band : bands_)
                if (!MatchSeam(band))
                    return stop();
        }
    }

    if (colourPass) {
        SetProgress(60);
        if (!ReduceChromaNoise())
            return 0;
        if (stopped_ || IsAlgorithmCancelled())
            return stop();
    }
    return 1;
}

bool CNoiseReduction::WriteDestination()
{
    const int height = working_.height;
    rowWritten_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(height)]);
    if (!rowWritten_)
        return false;
    std::memset(rowWritten_.get(), 0, static_cast<size_t>(height));
    // Two enlarged half-size rows of chroma (B and G) for each band, and for the rows done here.
    const int bands = (height + kEdgeBandRows - 1) / kEdgeBandRows;
    const size_t lineValues = static_cast<size_t>(working_.width) * 4;
    if (chromaFromHalf_) {
        enlargedLines_.reset(new (std::nothrow) int32_t[lineValues * static_cast<size_t>(bands + 1)]);
        if (!enlargedLines_) {
            rowWritten_.reset();
            return false;
        }
    }
    RunBands(Pass::kDestination, kEdgeBandRows, 90, 90);
    // Whatever ended the pass, the destination is made whole: a stop request comes too late here,
    // as it always has once the filtering was done.
    for (int y = 0; y < height; ++y)
        if (!rowWritten_[y])
            DestinationRows(y, y + 1, bands);
    rowWritten_.reset();
    enlargedLines_.reset();
    return true;
}

namespace {

// One destination row from the working row's luminance, the source's alpha and the chroma mixed
// between two enlarged half-size rows: BilinearMix's second step, across the row so that it fills
// the vector lanes. The working row may be the destination row: each pixel is read before it is
// written.
DV_DISTANCE_CLONES void MixChromaRow(const int32_t* __restrict topB, const int32_t* __restrict topG,
                                     const int32_t* __restrict bottomB, const int32_t* __restrict bottomG, int fy,
                                     const Bgra16Pixel* work, Bgra16Pixel* out, int n)
{
    for (int x = 0; x < n; ++x) {
        const uint16_t luminance = work[x].r;
        const uint16_t alpha = work[x].a;
        out[x].b = static_cast<uint16_t>(topB[x] + (((bottomB[x] - topB[x]) * fy) >> 8));
        out[x].g = static_cast<uint16_t>(topG[x] + (((bottomG[x] - topG[x]) * fy) >> 8));
        out[x].r = luminance;
        out[x].a = alpha;
    }
}

}  // namespace

void CNoiseReduction::EnlargeChromaRow(int halfRow, int32_t* b, int32_t* g) const
{
    const uint16_t* cr = Plane16At(&outCr_, 0, halfRow);
    const uint16_t* cb = Plane16At(&outCb_, 0, halfRow);
    const int width = working_.width;
    for (int x = 0; x < width; ++x) {
        const Tap& t = colourColumns_[static_cast<size_t>(x)];
        b[x] = cr[t.i0] + (((cr[t.i1] - cr[t.i0]) * t.f) >> 8);
        g[x] = cb[t.i0] + (((cb[t.i1] - cb[t.i0]) * t.f) >> 8);
    }
}

void CNoiseReduction::DestinationRows(int firstRow, int endRow, int lines)
{
    const int width = working_.width;
    // The chroma's enlargement mixes along each half-size row first, then between two such rows;
    // consecutive rows share their half-size rows, so the two last enlarged ones are kept.
    int32_t* enlarged = chromaFromHalf_ ? enlargedLines_.get() + static_cast<size_t>(lines) * 4 * width : nullptr;
    int slotRow[2] = {-1, -1};
    auto slot = [&](int halfRow, int keep) {
        if (slotRow[0] == halfRow)
            return 0;
        if (slotRow[1] == halfRow)
            return 1;
        const int k = slotRow[0] == keep ? 1 : 0;
        int32_t* b = enlarged + static_cast<size_t>(k) * 2 * width;
        EnlargeChromaRow(halfRow, b, b + width);
        slotRow[k] = halfRow;
        return k;
    };
    for (int y = firstRow; y < endRow; ++y) {
        const Bgra16Pixel* work = Bgra16Row(&working_, y);
        Bgra16Pixel* out = Bgra16Row(destination, y);
        // The working copy kept the source's alpha.
        if (chromaFromHalf_) {
            const Tap& ry = colourRows_[static_cast<size_t>(y)];
            const int top = slot(ry.i0, ry.i1);
            const int bottom = slot(ry.i1, ry.i0);
            const int32_t* t = enlarged + static_cast<size_t>(top) * 2 * width;
            const int32_t* d = enlarged + static_cast<size_t>(bottom) * 2 * width;
            MixChromaRow(t, t + width, d, d + width, ry.f, work, out, width);
        } else if (out != work) {
            std::memcpy(out, work, static_cast<size_t>(width) * sizeof(Bgra16Pixel));
        }
        // The conversion works pixel by pixel: a row of its own converts as in the whole image.
        YccToRgbRun(out, width);
        rowWritten_[y] = 1;
    }
}

int EstimateNoiseLevel(const PixelBuffer* image)
{
    constexpr int kFallback = 50;
    if (!filters::HasPixels(image))
        return kFallback;
    const int smallWidth = image->width / 32;
    const int smallHeight = image->height / 32;
    if (smallWidth < 1 || smallHeight < 1)
        return kFallback;
    ScopedPixelBuffer small;
    CImageSize sizer;
    if (!ResampleBilinear(&sizer, image, small, smallWidth, smallHeight))
        return kFallback;
    RgbToYcc16(small);

    std::vector<int> activity(static_cast<size_t>(smallWidth) * smallHeight, 65535);
    int lowest = 65535;
    for (int r = 1; r < smallHeight - 1; ++r) {
        for (int c = 1; c < smallWidth - 1; ++c) {
            const int y = Bgra16Row(small, r)[c].r;
            int a = 65535;
            if (y > 10000 && y < 50000) {
                a = std::abs(y - Bgra16Row(small, r - 1)[c].r) + std::abs(y - Bgra16Row(small, r + 1)[c].r) +
                    std::abs(y - Bgra16Row(small, r)[c - 1].r) + std::abs(y - Bgra16Row(small, r)[c + 1].r);
                a = std::min(a, 65535);
                lowest = std::min(lowest, a);
            }
            activity[static_cast<size_t>(r) * smallWidth + c] = a;
        }
    }
    const int flatness = std::max(2 * lowest, 128);

    double total = 0.0;
    double count = 0.0;
    for (int r = 1; r < smallHeight - 1; ++r) {
        for (int c = 1; c < smallWidth - 1; ++c) {
            if (activity[static_cast<size_t>(r) * smallWidth + c] >= flatness)
                continue;
            int grey[81];
            int sum = 0;
            for (int j = 0; j < 9; ++j) {
                const Bgra16Pixel* row = Bgra16Row(image, 32 * r - 4 + j) + (32 * c - 3);
                for (int i = 0; i < 9; ++i) {
                    grey[j * 9 + i] = (6 * row[i].g + 3 * row[i].r + row[i].b) / 10;
                    sum += grey[j * 9 + i];
                }
            }
            const int mean = sum / 81;
            for (int v : grey)
                total += static_cast<double>(v - mean) * (v - mean);
            count += 81;
        }
    }
    if (count == 0)
        return kFallback;
    const double deviation = std::sqrt(total / count);
    const int level = 8 + static_cast<int>((deviation - 1000) / 32);
    return std::clamp(level, 8, 100);
}
