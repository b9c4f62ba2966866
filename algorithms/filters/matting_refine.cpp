#include "algorithms/filters/matting_refine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/algorithm_thread.h"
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

// ComputeWeights for the four pixels x .. x + 3 of row y, all at least two pixels inside the image
// (so every neighbour and window is), side by side in the lanes of the arithmetic. Each weight is
// made by the same operations in the same order: the products of two integers below 2^17 are exact
// in doubles, as the 64-bit products converted are.
DV_MATTING_CLONES void WeightsOfFour(const Bgra16Pixel* const rows[5], const uint16_t* const meanRows[3],
                                     const uint16_t* const spreadRows[3], int x, int16_t* w)
{
    constexpr int kLanes = 4;
    // The windows centred on columns x - 1 .. x + 4 of rows y - 1 .. y + 1.
    int channel[3][kLanes + 2];
    double mean[3][kLanes + 2];
    double denominator[3][kLanes + 2];
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < kLanes + 2; ++k) {
            const uint16_t spread = spreadRows[j][x - 1 + k];
            const int64_t sd = spread & 0x3FFF;
            channel[j][k] = std::min(spread >> 14, 2);
            mean[j][k] = meanRows[j][x - 1 + k];
            denominator[j][k] = static_cast<double>((4 * sd) * (4 * sd) + 1000);
        }
    // Each pixel's deviation from the mean of each of its windows.
    double deviation[3][3][kLanes];
    for (int lane = 0; lane < kLanes; ++lane)
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i)
                deviation[j][i][lane] = Channel(rows[2][x + lane], channel[j][lane + i]) - mean[j][lane + i];
    int32_t others[kLanes] = {};
    for (int dy = -2; dy <= 2; ++dy) {
        const Bgra16Pixel* q = rows[dy + 2] + x;
        for (int dx = -2; dx <= 2; ++dx) {
            const bool self = dx == 0 && dy == 0;
            double g[kLanes] = {};
            for (int j = std::max(0, dy); j <= std::min(0, dy) + 2; ++j)
                for (int i = std::max(0, dx); i <= std::min(0, dx) + 2; ++i) {
                    double value[kLanes], mu[kLanes], d[kLanes];
                    for (int lane = 0; lane < kLanes; ++lane) {
                        value[lane] = Channel(q[lane + dx], channel[j][lane + i]);
                        mu[lane] = mean[j][lane + i];
                        d[lane] = denominator[j][lane + i];
                    }
                    for (int lane = 0; lane < kLanes; ++lane) {
                        g[lane] += -(1.0 + (value[lane] - mu[lane]) * deviation[j][i][lane] / d[lane]) / 9.0;
                        if (self)
                            g[lane] += 1.0;
                    }
                }
            for (int lane = 0; lane < kLanes; ++lane) {
                const double scaled = std::trunc(1000.0 * g[lane] + 0.5);
                const int16_t weight = static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0));
                w[lane * kMattingWeightCount + (dy + 2) * 5 + (dx + 2)] = weight;
                if (!self)
                    others[lane] += weight;
            }
        }
    }
    for (int lane = 0; lane < kLanes; ++lane)
        w[lane * kMattingWeightCount + 12] = static_cast<int16_t>(-others[lane]);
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

bool CLaplasianMattingOptimize::CountUndecided()
{
    const PixelBuffer* known = block.known;
    const int width = known->width;
    const int height = known->height;
    int64_t count = 0;
    try {
        rowIndex.assign(static_cast<size_t>(height), -1);
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = RefinePlane8Row(known, y);
            for (int x = 0; x < width; ++x) {
                if (row[x] == kMattingKnown)
                    continue;
                if (rowIndex[y] < 0)
                    rowIndex[y] = count;
                ++count;
            }
        }
        undecided = static_cast<int>(count);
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

bool CLaplasianMattingOptimize::BuildWindowStats()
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
    if (success)
        pass(kWeightsPhase, 5);
    SetProgress(10);
    return success != 0;
}

void CLaplasianMattingOptimize::WindowStatRows(int first, int end)
{
    const int width = block.image->width;
    const int height = block.image->height;
    std::vector<uint8_t> needed(static_cast<size_t>(width));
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
        for (int wx = 0; wx < width; ++wx) {
            if (needed[wx])
                WindowStat(wx, wy);
            else
                spreadRow[wx] = kNoWindowStat;
        }
    }
    rowsDone_ += end - first;
}

void CLaplasianMattingOptimize::WeightRows(int first, int end)
{
    const int width = block.image->width;
    const int height = block.image->height;
    for (int y = first; y < end; ++y) {
        if (rowIndex[y] < 0)
            continue;
        int16_t* w = weights.data() + rowIndex[y] * kMattingWeightCount;
        const uint8_t* knownRow = RefinePlane8Row(block.known, y);
        // Four undecided pixels in a row, away from the borders, are weighted together.
        const bool innerRow = block.singleWindow != 1 && y >= 2 && y < height - 2;
        const Bgra16Pixel* rows[5] = {};
        const uint16_t* meanRows[3] = {};
        const uint16_t* spreadRows[3] = {};
        if (innerRow) {
            for (int k = 0; k < 5; ++k)
                rows[k] = Bgra16Row(block.image, y - 2 + k);
            for (int k = 0; k < 3; ++k) {
                meanRows[k] = RefinePlane16Row(&meanPlane, y - 1 + k);
                spreadRows[k] = RefinePlane16Row(&spreadPlane, y - 1 + k);
            }
        }
        for (int x = 0; x < width;) {
            if (knownRow[x] == kMattingKnown) {
                ++x;
                continue;
            }
            if (innerRow && x >= 2 && x + 3 < width - 2 && knownRow[x + 1] != kMattingKnown &&
                knownRow[x + 2] != kMattingKnown && knownRow[x + 3] != kMattingKnown) {
                WeightsOfFour(rows, meanRows, spreadRows, x, w);
                w += 4 * kMattingWeightCount;
                x += 4;
                continue;
            }
            ComputeWeights(x, y, w);
            w += kMattingWeightCount;
            ++x;
        }
    }
    rowsDone_ += end - first;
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
            const bool self = dx == 0 && dy == 0;
            double g = 0.0;
            for (int wy = wy0; wy <= wy1; ++wy) {
                const int j = wy - y + 1;
                for (int wx = wx0; wx <= wx1; ++wx) {
                    const int i = wx - x + 1;
                    const int64_t product = (qc[channel[j][i]] - mean[j][i]) * deviation[j][i];
                    g += -(1.0 + static_cast<double>(product) / denominator[j][i]) / 9.0;
                    if (self)
                        g += 1.0;
                }
            }
            // A pixel lies in at most nine windows and deviates from a window's mean by at most
            // three of its deviations, so the weight stays well inside 16 bits; saturate anyway.
            const double scaled = std::trunc(1000.0 * g + 0.5);
            const int16_t value = static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0));
            w[(dy + 2) * 5 + (dx + 2)] = value;
            if (!self)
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
    const int n = block.iterations;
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
    const int width = block.image->width;
    const int height = block.image->height;
    const int reach = block.singleWindow == 1 ? 1 : 2;
    for (int y = std::max(0, tile->first); y < std::min(height, tile->end); ++y) {
        if (rowIndex[y] < 0)
            continue;
        const int16_t* w = weights.data() + rowIndex[y] * kMattingWeightCount;
        const uint8_t* knownRow = RefinePlane8Row(block.known, y);
        uint8_t* alphaRow = RefinePlane8Row(block.alpha, y);
        // Away from the borders every neighbour is inside the image: the 24 weights (those beyond
        // the reach are 0) are taken without bounds checks. Every sum fits 32 bits: 24 weights of
        // at most 2^15 times alpha 255.
        const bool innerRow = y >= 2 && y < height - 2;
        const uint8_t* previous[5] = {};
        if (innerRow)
            for (int k = 0; k < 5; ++k)
                previous[k] = RefinePlane8Row(&previousAlpha, y - 2 + k);
        for (int x = 0; x < width; ++x) {
            if (knownRow[x] == kMattingKnown)
                continue;
            if (innerRow && x >= 2 && x < width - 2) {
                int32_t total = 0, acc = 0, magnitude = 0;
                for (int k = 0; k < kMattingWeightCount; ++k) {
                    if (k == 12)
                        continue;
                    const int32_t weight = w[k];
                    total += weight;
                    acc += weight * previous[k / 5][x - 2 + k % 5];
                    magnitude += weight < 0 ? -weight : weight;
                }
                if ((total < 0 ? -total : total) > magnitude / 10)
                    alphaRow[x] = static_cast<uint8_t>(std::clamp<int32_t>((acc + total / 2) / total, 0, 255));
                w += kMattingWeightCount;
                continue;
            }
            int64_t total = 0, acc = 0, magnitude = 0;
            for (int dy = -reach; dy <= reach; ++dy) {
                const int qy = y + dy;
                if (qy < 0 || qy >= height)
                    continue;
                const uint8_t* previousRow = RefinePlane8Row(&previousAlpha, qy);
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
            w += kMattingWeightCount;
        }
    }
    return 1;
}
