// Edge classification of the source before a three-times enlargement: per pixel the direction a
// line through it follows best (16 directions), per 2 x 2 cell the orientation and the better
// diagonal, and per pixel how strongly it is an isolated peak or dip. B, G and R are compared
// together; alpha is ignored.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algorithms/filters/plane_ops.h"
#include "algorithms/resample/x3_enlarge.h"

namespace {

constexpr int64_t kCostCap = 16777215;

struct Direction {
    bool xMajor;
    int quarters;  // minor offset per step, in quarters of a pixel (signed)
};

// Sample s (major step) of direction d lies at minor offset s * quarters / 4.
constexpr Direction kDirections[16] = {
    {true, 0},  {true, -1}, {true, -2}, {true, -3}, {true, -4}, {false, -3}, {false, -2}, {false, -1},
    {false, 0}, {false, 1}, {false, 2}, {false, 3}, {true, 4},  {true, 3},   {true, 2},   {true, 1},
};

const Bgra16Pixel& Pixel(const PixelBuffer* image, int y, int x)
{
    return Bgra16Row(image, y)[x];
}

int Channel(const Bgra16Pixel& p, int c)
{
    return c == 0 ? p.b : (c == 1 ? p.g : p.r);
}

// Value of one direction sample for channel c: interpolated on the minor axis between the pixel
// toward the centre line and the next one away from it, with truncation toward zero.
int DirectionSample(const PixelBuffer* image, int y, int x, const Direction& d, int step, int c)
{
    const int minorQuarters = step * d.quarters;
    const int whole = minorQuarters / 4;
    const int fraction = std::abs(minorQuarters % 4);
    const int away = minorQuarters > 0 ? 1 : -1;
    int y0 = y, x0 = x, y1 = y, x1 = x;
    if (d.xMajor) {
        x0 = x1 = x + step;
        y0 = y + whole;
        y1 = y0 + away;
    } else {
        y0 = y1 = y + step;
        x0 = x + whole;
        x1 = x0 + away;
    }
    const int p0 = Channel(Pixel(image, y0, x0), c);
    if (fraction == 0)
        return p0;
    const int p1 = Channel(Pixel(image, y1, x1), c);
    return p0 + (p1 - p0) * fraction / 4;
}

int64_t PairCost(const PixelBuffer* image, int ya, int xa, int yb, int xb)
{
    const Bgra16Pixel& a = Pixel(image, ya, xa);
    const Bgra16Pixel& b = Pixel(image, yb, xb);
    return std::abs(a.b - b.b) + std::abs(a.g - b.g) + std::abs(a.r - b.r);
}

int Grey(const Bgra16Pixel& p)
{
    return (6 * p.g + 3 * p.r + p.b) / 10;
}

}  // namespace

bool CX3Enlarge::ClassifyEdges(const PixelBuffer* src)
{
    if (!src || !src->data)
        return false;
    const int w = src->width;
    const int h = src->height;
    if (!AllocPlane16Buffer(&classMap, w, h))
        return false;
    std::memset(classMap.data, 0, static_cast<size_t>(w) * h * sizeof(uint16_t));
    uint16_t* map = reinterpret_cast<uint16_t*>(classMap.data);
    auto entry = [&](int y, int x) -> uint16_t& { return map[static_cast<size_t>(y) * w + x]; };

    static constexpr int kSteps[4] = {-2, -1, 1, 2};
    for (int y = 2; y <= h - 3; ++y)
        for (int x = 2; x <= w - 3; ++x) {
            const Bgra16Pixel& centre = Pixel(src, y, x);
            int64_t best = 0;
            int bestDirection = 0;
            for (int d = 0; d < 16; ++d) {
                int64_t cost = 0;
                for (int step : kSteps)
                    for (int c = 0; c < 3; ++c)
                        cost += std::abs(DirectionSample(src, y, x, kDirections[d], step, c) - Channel(centre, c));
                if (d == 0)
                    cost = std::min(cost, kCostCap);
                if (d == 0 || cost < best) {
                    best = cost;
                    bestDirection = d;
                }
            }
            entry(y, x) = static_cast<uint16_t>(bestDirection);
        }

    for (int y = 1; y <= h - 3; ++y)
        for (int x = 1; x <= w - 3; ++x) {
            const int64_t rising =
                std::min(kCostCap, (PairCost(src, y, x, y - 1, x + 1) + PairCost(src, y, x + 1, y - 1, x + 2) +
                                    PairCost(src, y + 1, x - 1, y, x) + PairCost(src, y + 1, x, y, x + 1) +
                                    PairCost(src, y + 1, x + 1, y, x + 2) + PairCost(src, y + 2, x - 1, y + 1, x) +
                                    PairCost(src, y + 2, x, y + 1, x + 1)) /
                                       7);
            const int64_t falling =
                (PairCost(src, y - 1, x - 1, y, x) + PairCost(src, y - 1, x, y, x + 1) +
                 PairCost(src, y, x - 1, y + 1, x) + PairCost(src, y, x, y + 1, x + 1) +
                 PairCost(src, y, x + 1, y + 1, x + 2) + PairCost(src, y + 1, x, y + 2, x + 1) +
                 PairCost(src, y + 1, x + 1, y + 2, x + 2)) /
                7;
            int64_t horizontal = 0;
            for (int r = y; r <= y + 1; ++r)
                for (int c = x - 1; c <= x + 1; ++c)
                    horizontal += PairCost(src, r, c, r, c + 1);
            horizontal /= 6;
            int64_t vertical = 0;
            for (int c = x; c <= x + 1; ++c)
                for (int r = y - 1; r <= y + 1; ++r)
                    vertical += PairCost(src, r, c, r + 1, c);
            vertical /= 6;
            const int diagonal = falling < rising ? 3 : 1;
            int orientation = 0;
            int64_t best = rising;
            const int64_t others[3] = {falling, horizontal, vertical};
            for (int k = 0; k < 3; ++k)
                if (others[k] < best) {
                    best = others[k];
                    orientation = k + 1;
                }
            entry(y, x) = static_cast<uint16_t>(entry(y, x) | (diagonal << 8) | (orientation << 10));
        }

    for (int y = 1; y <= h - 2; ++y)
        for (int x = 1; x <= w - 2; ++x) {
            int g[9];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    g[i * 3 + j] = Grey(Pixel(src, y - 1 + i, x - 1 + j));
            const int lo = *std::min_element(g, g + 9);
            const int hi = *std::max_element(g, g + 9);
            if (hi - lo <= 500)
                continue;
            const int c = g[4];
            static constexpr int kPairs[4][2] = {{3, 5}, {1, 7}, {0, 8}, {6, 2}};
            int64_t sum = 0;
            for (const auto& pair : kPairs) {
                const int64_t product = static_cast<int64_t>(c - g[pair[0]]) * (c - g[pair[1]]);
                if (product > 0)
                    sum += static_cast<int64_t>(std::sqrt(static_cast<double>(product)));
            }
            const int64_t peak = std::min<int64_t>(15, sum * 8 / (hi - lo));
            entry(y, x) = static_cast<uint16_t>(entry(y, x) | (peak << 12));
        }
    return true;
}
