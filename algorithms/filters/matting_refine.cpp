#include "algorithms/filters/matting_refine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/algorithm_thread.h"
#include "core/parallel_rows.h"
#include "core/vector_clones.h"

namespace {

inline uint16_t* RefinePlane16Row(const PixelBuffer* plane, int y)
{
    return reinterpret_cast<uint16_t*>(plane->data) + static_cast<size_t>(y) * static_cast<size_t>(plane->width);
}

inline uint8_t* RefinePlane8Row(const PixelBuffer* plane, int y)
{
    return plane->data + static_cast<size_t>(y) * static_cast<size_t>(plane->width);
}

constexpr uint16_t kNoWindowStat = 0xffff;

inline int Channel(const Bgra16Pixel& p, int c)
{
    return c == 0 ? p.b : (c == 1 ? p.g : p.r);
}

#define DV_MATTING_CLONES DV_VECTOR_CLONES("avx2", "default")

#define DV_MATTING_WIDE_CLONES DV_VECTOR_CLONES("avx512f", "avx2", "default")

constexpr int kWeightLanes = 8;
// Eight doubles, one per lane of ForwardOfEight.
typedef double MattingLanes __attribute__((vector_size(8 * sizeof(double))));

// The forward neighbours (dy, dx) of a pixel: those after it in row order. Each pair of pixels is
// weighted once, by the first of the two.
constexpr int kForwardCount = 12;
constexpr int kForward[kForwardCount][2] = {{0, 1},  {0, 2},  {1, -2}, {1, -1}, {1, 0}, {1, 1},
                                            {1, 2},  {2, -2}, {2, -1}, {2, 0},  {2, 1}, {2, 2}};

// The forward index of (dy, dx), -1 for the pixel itself or a neighbour before it.
constexpr int ForwardIndex(int dy, int dx)
{
    return dy < 0 || (dy == 0 && dx <= 0) ? -1 : (dy == 0 ? dx - 1 : 2 + 5 * (dy - 1) + (dx + 2));
}

// ComputeWeights' forward weights of the eight pixels x .. x + 7 of row y, all at least two pixels
// inside the image (so every neighbour and window is), side by side in the lanes of the arithmetic,
// into forward[k * width + x + lane]. deviation[j] and denominator[j] are the window row y - 1 + j
// (see WeightScratch), position-major. Each weight is made by the same operations in the same order
// as ComputeWeights': the deviations are integers below 2^17, held exactly in floats and doubles,
// and their product is exact in doubles.
DV_MATTING_WIDE_CLONES void ForwardOfEight(const float* const deviation[3], const double* const denominator[3],
                                           int width, int x, int16_t* forward)
{
    constexpr int kLanes = kWeightLanes;
    MattingLanes one, nine;
    for (int lane = 0; lane < kLanes; ++lane) {
        one[lane] = 1.0;
        nine[lane] = 9.0;
    }
    for (int k = 0; k < kForwardCount; ++k) {
        const int dy = kForward[k][0], dx = kForward[k][1];
        // The window centred on column x - 1 + i + lane of row y - 1 + j holds the pixel at its
        // position (2 - j, 2 - i) and the neighbour at (2 - j + dy, 2 - i + dx). Element-wise, each
        // operation rounds as the scalar one.
        MattingLanes g = {};
        for (int j = std::max(0, dy); j <= std::min(0, dy) + 2; ++j)
            for (int i = std::max(0, dx); i <= std::min(0, dx) + 2; ++i) {
                const size_t column = static_cast<size_t>(x - 1 + i);
                const float* own = deviation[j] + static_cast<size_t>((2 - j) * 3 + (2 - i)) * width + column;
                const float* other = deviation[j] + static_cast<size_t>((2 - j + dy) * 3 + (2 - i + dx)) * width + column;
                MattingLanes p, q, d;
                std::memcpy(&d, denominator[j] + column, sizeof d);
                for (int lane = 0; lane < kLanes; ++lane) {
                    p[lane] = own[lane];
                    q[lane] = other[lane];
                }
                g += -(one + q * p / d) / nine;
            }
        int16_t* out = forward + static_cast<size_t>(k) * width + x;
        for (int lane = 0; lane < kLanes; ++lane) {
            const double scaled = std::trunc(1000.0 * g[lane] + 0.5);
            out[lane] = static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0));
        }
    }
}

// Over the three rows of a window row, per column and channel (B, G, R): the least and the largest
// value, their sum and the sum of their squares.
struct MattingColumn {
    int32_t lo[3], hi[3], sum[3];
    int64_t squares[3];
};

DV_MATTING_CLONES void MattingColumnSums(const Bgra16Pixel* const rows[3], int width, MattingColumn* columns)
{
    for (int x = 0; x < width; ++x) {
        MattingColumn& c = columns[x];
        const Bgra16Pixel& p0 = rows[0][x];
        const Bgra16Pixel& p1 = rows[1][x];
        const Bgra16Pixel& p2 = rows[2][x];
        const int32_t v[3][3] = {{p0.b, p1.b, p2.b}, {p0.g, p1.g, p2.g}, {p0.r, p1.r, p2.r}};
        for (int k = 0; k < 3; ++k) {
            c.lo[k] = std::min({v[k][0], v[k][1], v[k][2]});
            c.hi[k] = std::max({v[k][0], v[k][1], v[k][2]});
            c.sum[k] = v[k][0] + v[k][1] + v[k][2];
            c.squares[k] = int64_t{v[k][0]} * v[k][0] + int64_t{v[k][1]} * v[k][1] + int64_t{v[k][2]} * v[k][2];
        }
    }
}

// The Jacobi step of the undecided pixels among columns [x, end) of a row whose 5 x 5
// neighbourhoods all lie inside the image; returns the weights after theirs. The own weight (12)
// takes no part: it counts as 0 in sums that are exact in any order.
DV_MATTING_CLONES const int16_t* StepInnerPixels(const int16_t* w, const uint8_t* const previous[5],
                                                 const uint8_t* knownRow, uint8_t* alphaRow, int x, int end)
{
    for (; x < end; ++x) {
        if (knownRow[x] == kMattingKnown)
            continue;
        int16_t weight[kMattingWeightCount];
        int16_t value[kMattingWeightCount];
        std::memcpy(weight, w, sizeof weight);
        weight[12] = 0;
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 5; ++c)
                value[r * 5 + c] = previous[r][x - 2 + c];
        int32_t total = 0, acc = 0, magnitude = 0;
        for (int k = 0; k < kMattingWeightCount; ++k) {
            total += weight[k];
            acc += static_cast<int32_t>(weight[k]) * value[k];
            magnitude += std::abs(static_cast<int32_t>(weight[k]));
        }
        if ((total < 0 ? -total : total) > magnitude / 10)
            alphaRow[x] = static_cast<uint8_t>(std::clamp<int32_t>((acc + total / 2) / total, 0, 255));
        w += kMattingWeightCount;
    }
    return w;
}

constexpr int kStepLanes = 16;
// Sixteen columns of StepForwardPixels: their weights, alphas and sums.
typedef int16_t StepWeights __attribute__((vector_size(kStepLanes * sizeof(int16_t))));
typedef uint8_t StepValues __attribute__((vector_size(kStepLanes * sizeof(uint8_t))));
typedef int32_t StepSums __attribute__((vector_size(kStepLanes * sizeof(int32_t))));
// The alphas widen through 16 bits: a direct byte-to-int conversion of the vector is made lane by
// lane by the compiler, which took most of the step's time.
typedef uint16_t StepWide __attribute__((vector_size(kStepLanes * sizeof(uint16_t))));
typedef double StepQuotients __attribute__((vector_size(kStepLanes * sizeof(double))));

// The forward index of (dy, dx), -1 for the pixel itself or a neighbour before it.
constexpr int StepForwardIndex(int dy, int dx)
{
    return dy < 0 || (dy == 0 && dx <= 0) ? -1 : (dy == 0 ? dx - 1 : 2 + 5 * (dy - 1) + (dx + 2));
}

// The Jacobi step of the undecided pixels among columns [x, end) of an inner row from the forward
// weights of rows y - 2 .. y (forward[0 .. 2], 12 planes of width each): the weight towards a
// neighbour before the pixel is that neighbour's forward weight towards it. Sixteen columns side by
// side; the sums are exact integers, and the quotient of two integers below 2^31 is exact after
// truncation of its double, so each pixel moves as in StepInnerPixels.
DV_MATTING_WIDE_CLONES void StepForwardPixels(const int16_t* const forward[3], int width,
                                              const uint8_t* const previous[5], const uint8_t* knownRow,
                                              uint8_t* alphaRow, int x, int end)
{
    for (; x < end; x += kStepLanes) {
        const int lanes = std::min(kStepLanes, end - x);
        bool any = false;
        for (int lane = 0; lane < lanes; ++lane)
            any = any || knownRow[x + lane] != kMattingKnown;
        if (!any)
            continue;
        StepSums total = {}, acc = {}, magnitude = {};
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                if (dx == 0 && dy == 0)
                    continue;
                const int own = StepForwardIndex(dy, dx);
                const int16_t* weights =
                    own >= 0 ? forward[2] + static_cast<size_t>(own) * width + x
                             : forward[2 + dy] + static_cast<size_t>(StepForwardIndex(-dy, -dx)) * width + x + dx;
                const uint8_t* values = previous[dy + 2] + x + dx;
                StepSums weight, value;
                if (lanes == kStepLanes) {
                    StepWeights w16;
                    StepValues v8;
                    std::memcpy(&w16, weights, sizeof w16);
                    std::memcpy(&v8, values, sizeof v8);
                    weight = __builtin_convertvector(w16, StepSums);
                    value = __builtin_convertvector(__builtin_convertvector(v8, StepWide), StepSums);
                } else {
                    weight = StepSums{};
                    value = StepSums{};
                    for (int lane = 0; lane < lanes; ++lane) {
                        weight[lane] = weights[lane];
                        value[lane] = values[lane];
                    }
                }
                const StepSums sign = weight >> 31;
                total += weight;
                acc += weight * value;
                magnitude += (weight ^ sign) - sign;
            }
        // The quotients of all sixteen side by side: |acc + t / 2| stays below 2^28 and |t| >= 1
        // where a quotient is taken, so the truncated double fits 32 bits, and lanes that take none
        // divide by 1 instead of 0. |t| > magnitude / 10 is 10 |t| > magnitude in integers (10 |t|
        // stays below 2^23).
        const StepSums absolute = (total ^ (total >> 31)) - (total >> 31);
        const StepSums moves = 10 * absolute > magnitude;
        const StepSums divisor = total == 0 ? StepSums{} + 1 : total;
        const StepQuotients quotient = __builtin_convertvector(acc + total / 2, StepQuotients) /
                                       __builtin_convertvector(divisor, StepQuotients);
        StepSums moved = __builtin_convertvector(quotient, StepSums);
        moved = moved < 0 ? StepSums{} : moved;
        moved = moved > 255 ? StepSums{} + 255 : moved;
        for (int lane = 0; lane < lanes; ++lane)
            if (knownRow[x + lane] != kMattingKnown && moves[lane])
                alphaRow[x + lane] = static_cast<uint8_t>(moved[lane]);
    }
}

}  // namespace

CLaplasianMattingOptimize::CLaplasianMattingOptimize()
{
    block.size = sizeof(MattingParams);
    InitPixelBuffer(&meanPlane);
    InitPixelBuffer(&spreadPlane);
    InitPixelBuffer(&previousAlpha);
}

CLaplasianMattingOptimize::~CLaplasianMattingOptimize()
{
    FreePixelBuffer(&meanPlane);
    FreePixelBuffer(&spreadPlane);
    FreePixelBuffer(&previousAlpha);
}

bool CLaplasianMattingOptimize::PlaneMatches(const PixelBuffer* plane, const PixelBuffer* image)
{
    return plane && plane->data && plane->width == image->width && plane->height == image->height &&
           static_cast<int64_t>(plane->byteCount) >= static_cast<int64_t>(image->width) * image->height;
}

bool CLaplasianMattingOptimize::IndexUndecidedRows()
{
    const PixelBuffer* known = block.known;
    const int width = known->width;
    const int height = known->height;
    try {
        rowIndex.assign(static_cast<size_t>(height), -1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Each row's count on all cores (held in rowIndex for the moment), then the running total of
    // the rows before it, in order, on this thread.
    ParallelRows(height, 64, [&](int64_t first, int64_t end) {
        for (int64_t y = first; y < end; ++y) {
            const uint8_t* row = RefinePlane8Row(known, static_cast<int>(y));
            int64_t n = 0;
            for (int x = 0; x < width; ++x)
                n += row[x] != kMattingKnown;
            rowIndex[static_cast<size_t>(y)] = n;
        }
    });
    int64_t count = 0;
    for (int y = 0; y < height; ++y) {
        const int64_t n = rowIndex[static_cast<size_t>(y)];
        rowIndex[static_cast<size_t>(y)] = n > 0 ? count : -1;
        count += n;
    }
    undecided = static_cast<int>(count);
    return true;
}

bool CLaplasianMattingOptimize::CountUndecided()
{
    if (!IndexUndecidedRows())
        return false;
    const int64_t count = undecided;
    try {
        // Not zeroed: the weights pass writes every entry. Zeroing hundreds of megabytes here, on
        // one thread, took longer than the weights themselves.
        weights.clear();
        weights.resize(static_cast<size_t>(count) * kMattingWeightCount);
        AdviseTransparentHugePages(weights.data(), weights.size() * sizeof(int16_t));
    } catch (const std::bad_alloc&) {
        weights.clear();
        weights.shrink_to_fit();
        return false;
    }
    return true;
}

void CLaplasianMattingOptimize::WindowStat(int x, int y)
{
    const PixelBuffer* image = block.image;
    const int width = image->width;
    const int height = image->height;
    const Bgra16Pixel* rows[3] = {Bgra16Row(image, std::max(0, y - 1)), Bgra16Row(image, y),
                                  Bgra16Row(image, std::min(height - 1, y + 1))};
    const int xs[3] = {std::max(0, x - 1), x, std::min(width - 1, x + 1)};
    int lo[3] = {65535, 65535, 65535};
    int hi[3] = {0, 0, 0};
    int64_t sum[3] = {0, 0, 0};
    for (const Bgra16Pixel* row : rows)
        for (int cx : xs)
            for (int c = 0; c < 3; ++c) {
                const int v = Channel(row[cx], c);
                lo[c] = std::min(lo[c], v);
                hi[c] = std::max(hi[c], v);
                sum[c] += v;
            }
    const int rangeB = hi[0] - lo[0], rangeG = hi[1] - lo[1], rangeR = hi[2] - lo[2];
    int channel = 0;
    if (rangeR >= rangeG && rangeR >= rangeB)
        channel = 2;
    else if (rangeG > rangeB)
        channel = 1;
    const int64_t mean = sum[channel] / 9;
    int64_t squares = 0;
    for (const Bgra16Pixel* row : rows)
        for (int cx : xs) {
            const int64_t d = Channel(row[cx], channel) - mean;
            squares += d * d;
        }
    const int sd = static_cast<int>(std::sqrt(static_cast<double>(squares) / 9.0));
    RefinePlane16Row(&meanPlane, y)[x] = static_cast<uint16_t>(mean);
    RefinePlane16Row(&spreadPlane, y)[x] = static_cast<uint16_t>((channel << 14) | (sd >> 2));
}

bool CLaplasianMattingOptimize::BuildWindowStats(bool withWeights)
{
    const PixelBuffer* image = block.image;
    const int width = image->width;
    const int height = image->height;
    if (!AllocPlane16Buffer(&meanPlane, width, height) || !AllocPlane16Buffer(&spreadPlane, width, height))
        return false;

    // Only the windows centred within one pixel of an undecided pixel are ever read; the others keep
    // a spread of all ones (channel 3). Every row of windows, then every row of weights, is made on
    // its own from read-only planes: bands of rows run on the tile workers.
    // The bands report nothing of their own: the run's progress stays at its own points.
    source = block.image;
    destination = nullptr;
    savedLow = progressLow;
    savedHigh = progressHigh;
    auto pass = [this](int phase, int percent) {
        const int point = savedLow + (savedHigh - savedLow) * percent / 100;
        progressLow = point;
        progressHigh = point;
        phase_ = phase;
        rowsDone_ = 0;
        MakeTiles(0, 0);
        RunTiles(this);
        phase_ = kStepPhase;
        // Rows a cancel request skipped were never made: the weights would read them.
        if (rowsDone_.load() != block.image->height)
            success = 0;
        progressLow = savedLow;
        progressHigh = savedHigh;
    };
    pass(kStatsPhase, 0);
    SetProgress(5);
    if (success && withWeights)
        pass(kWeightsPhase, 5);
    SetProgress(10);
    return success != 0;
}

void CLaplasianMattingOptimize::WindowStatRows(int first, int end)
{
    const int width = block.image->width;
    const int height = block.image->height;
    std::vector<uint8_t> needed(static_cast<size_t>(width));
    std::vector<MattingColumn> columns(static_cast<size_t>(width));
    for (int wy = first; wy < end; ++wy) {
        uint16_t* spreadRow = RefinePlane16Row(&spreadPlane, wy);
        bool any = false;
        std::fill(needed.begin(), needed.end(), uint8_t{0});
        for (int y = std::max(0, wy - 1); y <= std::min(height - 1, wy + 1); ++y) {
            if (rowIndex[y] < 0)
                continue;
            const uint8_t* knownRow = RefinePlane8Row(block.known, y);
            for (int x = 0; x < width; ++x)
                if (knownRow[x] != kMattingKnown) {
                    for (int wx = std::max(0, x - 1); wx <= std::min(width - 1, x + 1); ++wx)
                        needed[wx] = 1;
                    any = true;
                }
        }
        if (!any) {
            std::fill(spreadRow, spreadRow + width, kNoWindowStat);
            continue;
        }
        const Bgra16Pixel* rows[3] = {Bgra16Row(block.image, std::max(0, wy - 1)), Bgra16Row(block.image, wy),
                                      Bgra16Row(block.image, std::min(height - 1, wy + 1))};
        MattingColumnSums(rows, width, columns.data());
        uint16_t* meanRow = RefinePlane16Row(&meanPlane, wy);
        for (int wx = 0; wx < width; ++wx) {
            if (!needed[wx]) {
                spreadRow[wx] = kNoWindowStat;
                continue;
            }
            // The same window as WindowStat's, from the sums of its three (clamped) columns.
            const MattingColumn* c[3] = {&columns[static_cast<size_t>(std::max(0, wx - 1))], &columns[wx],
                                         &columns[static_cast<size_t>(std::min(width - 1, wx + 1))]};
            int range[3];
            int64_t sum[3], squares[3];
            for (int k = 0; k < 3; ++k) {
                const int lo = std::min({c[0]->lo[k], c[1]->lo[k], c[2]->lo[k]});
                const int hi = std::max({c[0]->hi[k], c[1]->hi[k], c[2]->hi[k]});
                range[k] = hi - lo;
                sum[k] = int64_t{c[0]->sum[k]} + c[1]->sum[k] + c[2]->sum[k];
                squares[k] = c[0]->squares[k] + c[1]->squares[k] + c[2]->squares[k];
            }
            int channel = 0;
            if (range[2] >= range[1] && range[2] >= range[0])
                channel = 2;
            else if (range[1] > range[0])
                channel = 1;
            const int64_t mean = sum[channel] / 9;
            // The sum of (v - mean)^2 over the nine values, exactly, from the sums of v and v^2.
            const int64_t deviations = squares[channel] - 2 * mean * sum[channel] + 9 * mean * mean;
            const int sd = static_cast<int>(std::sqrt(static_cast<double>(deviations) / 9.0));
            meanRow[wx] = static_cast<uint16_t>(mean);
            spreadRow[wx] = static_cast<uint16_t>((channel << 14) | (sd >> 2));
        }
    }
    rowsDone_ += end - first;
}

bool CLaplasianMattingOptimize::WeightScratch::Prepare(int width, int slots)
{
    try {
        deviation.resize(static_cast<size_t>(3) * 9 * width);
        denominator.resize(static_cast<size_t>(3) * width);
        forward.resize(static_cast<size_t>(slots) * kForwardCount * width);
        needed.resize(static_cast<size_t>(width));
        forwardRow.assign(static_cast<size_t>(slots), -1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::fill(std::begin(windowRow), std::end(windowRow), -1);
    return true;
}

const int16_t* CLaplasianMattingOptimize::WeightScratch::Forward(int y) const
{
    const size_t width = needed.size();
    return forward.data() + static_cast<size_t>(y) % forwardRow.size() * kForwardCount * width;
}

int CLaplasianMattingOptimize::ForwardGroupsEnd(int width)
{
    return width >= kWeightLanes + 4 ? 2 + (width - 4) / kWeightLanes * kWeightLanes : 0;
}

void CLaplasianMattingOptimize::WeightRows(int first, int end)
{
    WeightScratch scratch;
    if (!scratch.Prepare(block.image->width, 3))
        return;  // without memory the rows stay undone, and the run fails
    for (int y = first; y < end; ++y)
        if (rowIndex[y] >= 0 && !RowWeights(y, weights.data() + rowIndex[y] * kMattingWeightCount, &scratch))
            return;  // without memory the rows stay undone, and the run fails
    rowsDone_ += end - first;
}

void CLaplasianMattingOptimize::FillWindowRow(WeightScratch* scratch, int wy) const
{
    const int width = block.image->width;
    const int slot = wy % 3;
    if (scratch->windowRow[slot] == wy)
        return;
    float* deviation = scratch->deviation.data() + static_cast<size_t>(slot) * 9 * width;
    double* denominator = scratch->denominator.data() + static_cast<size_t>(slot) * width;
    const uint16_t* meanRow = RefinePlane16Row(&meanPlane, wy);
    const uint16_t* spreadRow = RefinePlane16Row(&spreadPlane, wy);
    const Bgra16Pixel* rows[3] = {Bgra16Row(block.image, wy - 1), Bgra16Row(block.image, wy),
                                  Bgra16Row(block.image, wy + 1)};
    for (int cx = 0; cx < width; ++cx) {
        // Windows without a statistic (and those on the side columns, which inner pixels never
        // read) get neutral values: only weights between two known pixels, never read, use them.
        if (spreadRow[cx] == kNoWindowStat || cx == 0 || cx == width - 1) {
            for (int k = 0; k < 9; ++k)
                deviation[static_cast<size_t>(k) * width + cx] = 0.0f;
            denominator[cx] = 1000.0;
            continue;
        }
        const int channel = std::min(spreadRow[cx] >> 14, 2);
        const int mean = meanRow[cx];
        const int64_t sd = spreadRow[cx] & 0x3FFF;
        denominator[cx] = static_cast<double>((4 * sd) * (4 * sd) + 1000);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                deviation[static_cast<size_t>(r * 3 + c) * width + cx] =
                    static_cast<float>(Channel(rows[r][cx - 1 + c], channel) - mean);
    }
    scratch->windowRow[slot] = wy;
}

void CLaplasianMattingOptimize::FillForwardRow(WeightScratch* scratch, int y) const
{
    const int width = block.image->width;
    const int height = block.image->height;
    const size_t slot = static_cast<size_t>(y) % scratch->forwardRow.size();
    if (scratch->forwardRow[slot] == y)
        return;
    // A group of eight columns is made when an undecided pixel of this row or of the two below
    // reads it: those within two columns of the group.
    uint8_t* needed = scratch->needed.data();
    std::fill(needed, needed + width, uint8_t{0});
    bool any = false;
    for (int r = y; r <= std::min(height - 1, y + 2); ++r) {
        const uint8_t* knownRow = RefinePlane8Row(block.known, r);
        for (int x = 0; x < width; ++x)
            if (knownRow[x] != kMattingKnown) {
                needed[x] = 1;
                any = true;
            }
    }
    if (any) {
        const float* deviation[3];
        const double* denominator[3];
        for (int j = 0; j < 3; ++j) {
            const int wy = y - 1 + j;
            FillWindowRow(scratch, wy);
            deviation[j] = scratch->deviation.data() + static_cast<size_t>(wy % 3) * 9 * width;
            denominator[j] = scratch->denominator.data() + static_cast<size_t>(wy % 3) * width;
        }
        int16_t* forward = scratch->forward.data() + slot * kForwardCount * width;
        for (int x = 2; x + kWeightLanes - 1 < width - 2; x += kWeightLanes) {
            bool read = false;
            for (int c = std::max(0, x - 2); c < std::min(width, x + kWeightLanes + 2) && !read; ++c)
                read = needed[c] != 0;
            if (read)
                ForwardOfEight(deviation, denominator, width, x, forward);
        }
    }
    scratch->forwardRow[slot] = y;
}

bool CLaplasianMattingOptimize::RowWeights(int y, int16_t* w, WeightScratch* scratch) const
{
    const int width = block.image->width;
    const int height = block.image->height;
    const uint8_t* knownRow = RefinePlane8Row(block.known, y);
    // Inner pixels whose neighbours' forward weights are made (columns 2 .. groupsEnd of rows 2
    // and below) take their weights from them; the others are weighted one by one.
    const int groupsEnd = ForwardGroupsEnd(width);
    const bool innerRow = block.singleWindow != 1 && y >= 4 && y < height - 2 && groupsEnd > 0;
    const int16_t* forward[3] = {};
    if (innerRow) {
        for (int r = 0; r < 3; ++r) {
            FillForwardRow(scratch, y - 2 + r);
            forward[r] = scratch->Forward(y - 2 + r);
        }
    }
    for (int x = 0; x < width; ++x) {
        if (knownRow[x] == kMattingKnown)
            continue;
        if (innerRow && x >= 4 && x + 2 < groupsEnd) {
            int32_t others = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    if (dx == 0 && dy == 0)
                        continue;
                    const int own = ForwardIndex(dy, dx);
                    const int16_t weight =
                        own >= 0 ? forward[2][static_cast<size_t>(own) * width + x]
                                 : forward[2 + dy][static_cast<size_t>(ForwardIndex(-dy, -dx)) * width + x + dx];
                    w[(dy + 2) * 5 + (dx + 2)] = weight;
                    others += weight;
                }
            w[12] = static_cast<int16_t>(-others);
        } else {
            ComputeWeights(x, y, w);
        }
        w += kMattingWeightCount;
    }
    return true;
}

void CLaplasianMattingOptimize::ComputeWeights(int x, int y, int16_t* w) const
{
    const PixelBuffer* image = block.image;
    const int width = image->width;
    const int height = image->height;
    const int reach = block.singleWindow == 1 ? 1 : 2;
    const Bgra16Pixel& p = Bgra16Row(image, y)[x];
    std::fill(w, w + kMattingWeightCount, int16_t{0});

    // Every window a neighbour shares with p is one of the (up to nine) windows centred around p:
    // their channel, mean, denominator and p's deviation from the mean are taken once.
    int channel[3][3] = {};
    int64_t mean[3][3] = {};
    double denominator[3][3] = {};
    int64_t deviation[3][3] = {};
    const int pc[3] = {p.b, p.g, p.r};
    for (int j = 0; j < 3; ++j) {
        const int wy = y - 1 + j;
        if (wy < 0 || wy >= height)
            continue;
        const uint16_t* meanRow = RefinePlane16Row(&meanPlane, wy);
        const uint16_t* spreadRow = RefinePlane16Row(&spreadPlane, wy);
        for (int i = 0; i < 3; ++i) {
            const int wx = x - 1 + i;
            if (wx < 0 || wx >= width)
                continue;
            // A spread of all ones (no statistic) reads channel 3, which Channel() takes as red.
            const int c = std::min(spreadRow[wx] >> 14, 2);
            const int64_t mu = meanRow[wx];
            const int64_t sd = spreadRow[wx] & 0x3FFF;
            channel[j][i] = c;
            mean[j][i] = mu;
            denominator[j][i] = static_cast<double>((4 * sd) * (4 * sd) + 1000);
            deviation[j][i] = pc[c] - mu;
        }
    }

    int32_t others = 0;
    for (int dy = -reach; dy <= reach; ++dy) {
        const int qy = y + dy;
        if (qy < 0 || qy >= height)
            continue;
        const Bgra16Pixel* qRow = Bgra16Row(image, qy);
        for (int dx = -reach; dx <= reach; ++dx) {
            const int qx = x + dx;
            if (qx < 0 || qx >= width)
                continue;
            const Bgra16Pixel& q = qRow[qx];
            const int qc[3] = {q.b, q.g, q.r};
            int wx0 = x, wx1 = x, wy0 = y, wy1 = y;
            if (block.singleWindow != 1) {
                wx0 = std::max(0, std::max(x, qx) - 1);
                wx1 = std::min(width - 1, std::min(x, qx) + 1);
                wy0 = std::max(0, std::max(y, qy) - 1);
                wy1 = std::min(height - 1, std::min(y, qy) + 1);
            }
            // The pixel's own weight is the negated sum of the others (below).
            if (dx == 0 && dy == 0)
                continue;
            double g = 0.0;
            for (int wy = wy0; wy <= wy1; ++wy) {
                const int j = wy - y + 1;
                for (int wx = wx0; wx <= wx1; ++wx) {
                    const int i = wx - x + 1;
                    const int64_t product = (qc[channel[j][i]] - mean[j][i]) * deviation[j][i];
                    g += -(1.0 + static_cast<double>(product) / denominator[j][i]) / 9.0;
                }
            }
            // A pixel lies in at most nine windows and deviates from a window's mean by at most
            // three of its deviations, so the weight stays well inside 16 bits; saturate anyway.
            const double scaled = std::trunc(1000.0 * g + 0.5);
            const int16_t value = static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0));
            w[(dy + 2) * 5 + (dx + 2)] = value;
            others += value;
        }
    }
    w[12] = static_cast<int16_t>(-others);
}

int CLaplasianMattingOptimize::Run()
{
    MattingParams copy{};
    if (!CAlgorithm::CopySizedParams(&copy, sizeof(copy), params))
        return 0;
    const PixelBuffer* image = copy.image;
    if (!image || !image->data || image->width <= 0 || image->height <= 0 ||
        static_cast<int64_t>(image->byteCount) < static_cast<int64_t>(image->width) * image->height * 8)
        return 0;
    // A matte of another size than the photo would be read and written out of bounds.
    if (!PlaneMatches(copy.alpha, image) || !PlaneMatches(copy.known, image))
        return 0;
    if (copy.iterations < 0 || copy.iterations > kMattingMaxIterations)
        return 0;
    block = copy;
    // The bands only give the rows; nothing is stored back into an image.
    source = block.image;
    destination = nullptr;

    const int n = block.iterations;
    // Weights of the own window only are rare: they keep the whole photo's weights.
    if (fuseIterations && n >= 1 && n <= kMattingFusedIterations && block.singleWindow != 1) {
        // Few iterations: each band makes the weights of its rows (widened by two rows per
        // iteration) and runs every iteration on them while they are in cache, instead of keeping
        // the weights of the whole photo (50 bytes per undecided pixel) between the iterations.
        if (!IndexUndecidedRows())
            return 0;
        success = 1;
        if (!BuildWindowStats(false))
            return 0;
        if (!AllocPlane8Buffer(&previousAlpha, image->width, image->height))
            return 0;
        std::memcpy(previousAlpha.data, block.alpha->data,
                    static_cast<size_t>(image->width) * static_cast<size_t>(image->height));
        savedLow = progressLow;
        savedHigh = progressHigh;
        progressLow = savedLow + (savedHigh - savedLow) * 10 / 100;
        phase_ = kFusedPhase;
        const int workers = AlgorithmThread.WorkerCount();
        MakeTiles(0, workers > 0 ? std::max(kMattingFusedMinRows, (image->height + 4 * workers - 1) / (4 * workers))
                                 : 0);
        RunTiles(this);
        phase_ = kStepPhase;
        progressLow = savedLow;
        progressHigh = savedHigh;
        SetProgress(100);
        return success ? 1 : 0;
    }
    if (!CountUndecided())
        return 0;
    success = 1;
    if (!BuildWindowStats()) {
        weights.clear();
        return 0;
    }
    if (!AllocPlane8Buffer(&previousAlpha, image->width, image->height)) {
        weights.clear();
        return 0;
    }

    success = 1;
    const size_t planeBytes = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
    for (int i = 0; i < n; ++i) {
        std::memcpy(previousAlpha.data, block.alpha->data, planeBytes);
        savedLow = progressLow;
        savedHigh = progressHigh;
        const int point = savedLow + (savedHigh - savedLow) * (10 + 90 * i / n) / 100;
        progressLow = point;
        progressHigh = point;
        MakeTiles(3, 0);
        RunTiles(this);
        progressLow = savedLow;
        progressHigh = savedHigh;
        SetProgress(10 + 90 * (i + 1) / n);
        if (!success)
            break;
    }
    weights.clear();
    weights.shrink_to_fit();
    return success ? 1 : 0;
}

int CLaplasianMattingOptimize::PrepareTile(AlgorithmTile* tile, PixelBuffer* inBuf, PixelBuffer* outBuf)
{
    // A step reads the planes directly: the worker's band buffers stay a token pixel instead of a
    // copy of the photo's rows.
    if (!inBuf->data && !AllocBgra16Buffer(inBuf, 1, 1))
        return 1;
    tile->inBuf = inBuf;
    tile->outBuf = outBuf;
    return 1;
}

int CLaplasianMattingOptimize::ProcessTile(AlgorithmTile* tile)
{
    if (phase_ == kStatsPhase) {
        WindowStatRows(tile->first, tile->end);
        return 1;
    }
    if (phase_ == kWeightsPhase) {
        WeightRows(tile->first, tile->end);
        return 1;
    }
    if (phase_ == kFusedPhase) {
        FusedRows(tile->first, tile->end);
        return 1;
    }
    const int height = block.image->height;
    for (int y = std::max(0, tile->first); y < std::min(height, tile->end); ++y) {
        if (rowIndex[y] < 0)
            continue;
        const uint8_t* previous[5] = {};
        for (int k = 0; k < 5; ++k)
            if (y - 2 + k >= 0 && y - 2 + k < height)
                previous[k] = RefinePlane8Row(&previousAlpha, y - 2 + k);
        StepRow(y, weights.data() + rowIndex[y] * kMattingWeightCount, previous, RefinePlane8Row(block.alpha, y));
    }
    return 1;
}

void CLaplasianMattingOptimize::StepRow(int y, const int16_t* w, const uint8_t* const previous[5],
                                        uint8_t* alphaRow) const
{
    const int width = block.image->width;
    const int height = block.image->height;
    const uint8_t* knownRow = RefinePlane8Row(block.known, y);
    // Away from the borders every neighbour is inside the image: the 24 weights (those beyond
    // the reach are 0) are taken without bounds checks. Every sum fits 32 bits: 24 weights of
    // at most 2^15 times alpha 255.
    const bool innerRow = y >= 2 && y < height - 2;
    for (int x = 0; x < width; ++x) {
        if (knownRow[x] == kMattingKnown)
            continue;
        if (innerRow && x >= 2 && x < width - 2) {
            const int end = width - 2;
            w = StepInnerPixels(w, previous, knownRow, alphaRow, x, end);
            x = end - 1;
            continue;
        }
        StepPixel(x, y, w, previous, alphaRow);
        w += kMattingWeightCount;
    }
}

void CLaplasianMattingOptimize::StepPixel(int x, int y, const int16_t* w, const uint8_t* const previous[5],
                                          uint8_t* alphaRow) const
{
    const int width = block.image->width;
    const int height = block.image->height;
    const int reach = block.singleWindow == 1 ? 1 : 2;
    int64_t total = 0, acc = 0, magnitude = 0;
    for (int dy = -reach; dy <= reach; ++dy) {
        const int qy = y + dy;
        if (qy < 0 || qy >= height)
            continue;
        const uint8_t* previousRow = previous[dy + 2];
        for (int dx = -reach; dx <= reach; ++dx) {
            const int qx = x + dx;
            if (qx < 0 || qx >= width || (dx == 0 && dy == 0))
                continue;
            const int64_t weight = w[(dy + 2) * 5 + (dx + 2)];
            total += weight;
            acc += weight * previousRow[qx];
            magnitude += weight < 0 ? -weight : weight;
        }
    }
    if ((total < 0 ? -total : total) > magnitude / 10)
        alphaRow[x] = static_cast<uint8_t>(std::clamp<int64_t>((acc + total / 2) / total, 0, 255));
}

void CLaplasianMattingOptimize::ForwardStepRow(int y, const WeightScratch& scratch, const uint8_t* const previous[5],
                                               uint8_t* alphaRow) const
{
    const int width = block.image->width;
    const int height = block.image->height;
    const uint8_t* knownRow = RefinePlane8Row(block.known, y);
    const int groupsEnd = ForwardGroupsEnd(width);
    const bool innerRow = block.singleWindow != 1 && y >= 4 && y < height - 2 && groupsEnd > 0;
    const int spanFirst = innerRow ? 4 : width;
    const int spanEnd = innerRow ? groupsEnd - 2 : width;
    int16_t w[kMattingWeightCount];
    for (int x = 0; x < width; ++x) {
        if (x == spanFirst) {
            const int16_t* forward[3] = {scratch.Forward(y - 2), scratch.Forward(y - 1), scratch.Forward(y)};
            StepForwardPixels(forward, width, previous, knownRow, alphaRow, spanFirst, spanEnd);
            x = spanEnd - 1;
            continue;
        }
        if (knownRow[x] == kMattingKnown)
            continue;
        ComputeWeights(x, y, w);
        StepPixel(x, y, w, previous, alphaRow);
    }
}

void CLaplasianMattingOptimize::FusedRows(int first, int end)
{
    const int width = block.image->width;
    const int height = block.image->height;
    const int n = block.iterations;
    // Iteration k (1..n) of this band is needed over its rows widened by two rows per iteration
    // still to come; iteration 0 is the snapshot in previousAlpha, n is written into the matte.
    auto lo = [&](int k) { return std::max(0, first - 2 * (n - k)); };
    auto hi = [&](int k) { return std::min(height, end + 2 * (n - k)); };
    const int planeRows = hi(1) - lo(1);
    // A row's forward weights serve the steps of its row and the two below, the last of them
    // 2 (n - 1) rows of weights later.
    const int slots = 2 * n + 4;

    std::unique_ptr<FusedScratch> scratch;
    {
        std::lock_guard<std::mutex> guard(scratchLock_);
        if (!spareScratch_.empty()) {
            scratch = std::move(spareScratch_.back());
            spareScratch_.pop_back();
        }
    }
    try {
        if (!scratch)
            scratch = std::make_unique<FusedScratch>();
        const size_t alphaSize = static_cast<size_t>(std::max(0, n - 1)) * planeRows * width;
        if (scratch->alpha.size() < alphaSize)
            scratch->alpha.resize(alphaSize);
    } catch (const std::bad_alloc&) {
        success = 0;
        return;
    }
    // The rows of an earlier run or band may hold other statistics.
    if (!scratch->made.Prepare(width, slots)) {
        success = 0;
        return;
    }
    uint8_t* const planes = scratch->alpha.data();
    auto rowOf = [&](int k, int y) -> uint8_t* {
        if (k == 0)
            return RefinePlane8Row(&previousAlpha, y);
        if (k == n)
            return RefinePlane8Row(block.alpha, y);
        return planes + (static_cast<size_t>(k - 1) * planeRows + (y - lo(1))) * width;
    };

    std::vector<int> next(static_cast<size_t>(n) + 1);
    for (int k = 1; k <= n; ++k)
        next[k] = lo(k);
    const int weightsEnd = hi(1);
    // Inner rows (2 .. height - 3) have forward weights; the steps of the band's first rows read
    // those of the two rows above it.
    auto forwardRow = [&](int t) {
        if (t >= 2 && t < height - 2)
            FillForwardRow(&scratch->made, t);
    };
    forwardRow(lo(1) - 2);
    forwardRow(lo(1) - 1);
    for (int t = lo(1); t < weightsEnd; ++t) {
        forwardRow(t);
        // Every step whose neighbours and weights are ready, iteration by iteration.
        for (int k = 1; k <= n; ++k) {
            while (next[k] < hi(k)) {
                const int y = next[k];
                if (y > t || (k > 1 && next[k - 1] < std::min(hi(k - 1), y + 3)))
                    break;
                uint8_t* out = rowOf(k, y);
                std::memcpy(out, rowOf(k - 1, y), static_cast<size_t>(width));
                if (rowIndex[y] >= 0) {
                    const uint8_t* previous[5] = {};
                    for (int j = 0; j < 5; ++j)
                        if (y - 2 + j >= 0 && y - 2 + j < height)
                            previous[j] = rowOf(k - 1, y - 2 + j);
                    ForwardStepRow(y, scratch->made, previous, out);
                }
                ++next[k];
            }
        }
    }
    std::lock_guard<std::mutex> guard(scratchLock_);
    spareScratch_.push_back(std::move(scratch));
}
