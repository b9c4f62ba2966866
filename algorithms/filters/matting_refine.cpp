#include "algorithms/filters/matting_refine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/algorithm_thread.h"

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
        weights.assign(static_cast<size_t>(count) * kMattingWeightCount, 0);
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

    // Only the windows centred within one pixel of an undecided pixel are ever read: their
    // statistics are made on first use. A spread of all ones (channel 3) marks "not made yet".
    std::memset(spreadPlane.data, 0xff, static_cast<size_t>(width) * static_cast<size_t>(height) * 2);
    for (int y = 0; y < height; ++y) {
        if (rowIndex[y] < 0)
            continue;
        const uint8_t* knownRow = RefinePlane8Row(block.known, y);
        for (int x = 0; x < width; ++x) {
            if (knownRow[x] == kMattingKnown)
                continue;
            for (int wy = std::max(0, y - 1); wy <= std::min(height - 1, y + 1); ++wy) {
                const uint16_t* spreadRow = RefinePlane16Row(&spreadPlane, wy);
                for (int wx = std::max(0, x - 1); wx <= std::min(width - 1, x + 1); ++wx)
                    if (spreadRow[wx] == kNoWindowStat)
                        WindowStat(wx, wy);
            }
        }
    }
    SetProgress(5);

    int64_t next = 0;
    for (int y = 0; y < height; ++y) {
        if (rowIndex[y] < 0)
            continue;
        const uint8_t* knownRow = RefinePlane8Row(block.known, y);
        for (int x = 0; x < width; ++x) {
            if (knownRow[x] == kMattingKnown)
                continue;
            ComputeWeights(x, y, weights.data() + next * kMattingWeightCount);
            ++next;
        }
    }
    SetProgress(10);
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

    int32_t others = 0;
    for (int dy = -reach; dy <= reach; ++dy) {
        const int qy = y + dy;
        if (qy < 0 || qy >= height)
            continue;
        for (int dx = -reach; dx <= reach; ++dx) {
            const int qx = x + dx;
            if (qx < 0 || qx >= width)
                continue;
            const Bgra16Pixel& q = Bgra16Row(image, qy)[qx];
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
                const uint16_t* meanRow = RefinePlane16Row(&meanPlane, wy);
                const uint16_t* spreadRow = RefinePlane16Row(&spreadPlane, wy);
                for (int wx = wx0; wx <= wx1; ++wx) {
                    const int channel = spreadRow[wx] >> 14;
                    const int64_t mu = meanRow[wx];
                    const int64_t s = spreadRow[wx] & 0x3FFF;
                    const int64_t denominator = (4 * s) * (4 * s) + 1000;
                    const int64_t product = (Channel(q, channel) - mu) * (Channel(p, channel) - mu);
                    g += -(1.0 + static_cast<double>(product) / static_cast<double>(denominator)) / 9.0;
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
    const int width = block.image->width;
    const int height = block.image->height;
    const int reach = block.singleWindow == 1 ? 1 : 2;
    for (int y = std::max(0, tile->first); y < std::min(height, tile->end); ++y) {
        if (rowIndex[y] < 0)
            continue;
        const int16_t* w = weights.data() + rowIndex[y] * kMattingWeightCount;
        const uint8_t* knownRow = RefinePlane8Row(block.known, y);
        uint8_t* alphaRow = RefinePlane8Row(block.alpha, y);
        for (int x = 0; x < width; ++x) {
            if (knownRow[x] == kMattingKnown)
                continue;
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
