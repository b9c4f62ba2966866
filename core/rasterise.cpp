#include "core/rasterise.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr double kNoCrossing = 1000000.0;
constexpr double kCrossingLimit = 100000.0;
constexpr double kSubStep = 0.33;

struct Edge {
    double y0, x0;   // upper end
    double y1, x1;   // lower end
    double crossing[3];
    bool counted[3];
};

}  // namespace

int32_t RasterizePolygonMask(const RasterPoint* points, int count, PixelBuffer* mask)
{
    if (!points || count < 4 || points[count - 1].x != points[0].x || points[count - 1].y != points[0].y)
        return E_FAIL;
    std::vector<Edge> edges(static_cast<size_t>(count) - 1);
    for (int i = 0; i + 1 < count; ++i) {
        const RasterPoint a = points[i];
        const RasterPoint b = points[i + 1];
        Edge& e = edges[static_cast<size_t>(i)];
        // For equal y the segment's second point becomes the upper end.
        if (a.y < b.y)
            e = Edge{double(a.y), double(a.x), double(b.y), double(b.x), {}, {}};
        else
            e = Edge{double(b.y), double(b.x), double(a.y), double(a.x), {}, {}};
    }
    if (!mask || !mask->data || mask->width <= 0 || mask->height <= 0)
        return E_FAIL;
    const int W = mask->width;
    const int H = mask->height;
    std::memset(mask->data, 0, static_cast<size_t>(W) * static_cast<size_t>(H));

    std::vector<Edge*> active;
    for (int y = 0; y < H; ++y) {
        active.clear();
        double spanLeft = 0, spanRight = 0;
        for (Edge& e : edges) {
            bool crosses = false;
            for (int j = 0; j < 3; ++j) {
                const double yy = (y - kSubStep) + j * kSubStep;
                e.crossing[j] = (e.y0 <= yy && yy < e.y1) ? e.x0 + (yy - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0)
                                                          : kNoCrossing;
                e.counted[j] = false;
                crosses |= e.crossing[j] < kCrossingLimit;
            }
            if (!crosses)
                continue;
            const double lo = std::trunc(std::min(e.x0, e.x1));
            const double hi = std::trunc(std::max(e.x0, e.x1)) + 1;
            spanLeft = active.empty() ? lo : std::min(spanLeft, lo);
            spanRight = active.empty() ? hi : std::max(spanRight, hi);
            active.push_back(&e);
        }
        if (active.empty())
            continue;
        uint8_t* row = mask->data + static_cast<size_t>(y) * static_cast<size_t>(W);
        int counters[3] = {0, 0, 0};
        for (int x = 0; x < W; ++x) {
            if (x < spanLeft || x > spanRight)
                continue;
            int n = 0;
            for (int i = 0; i < 3; ++i) {
                const double p = i * kSubStep + (x - kSubStep);
                for (int j = 0; j < 3; ++j) {
                    for (Edge* e : active)
                        if (!e->counted[j] && e->crossing[j] <= p) {
                            e->counted[j] = true;
                            ++counters[j];
                        }
                    if (counters[j] & 1)
                        ++n;
                }
            }
            row[x] = CoverageValue(n);
        }
    }
    return S_OK;
}
