#include "output/stereo_search.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

namespace {

struct Candidate {
    uint64_t cost = std::numeric_limits<uint64_t>::max();
    int x = 0, y = 0;
    bool found = false;
};

bool IsBgra8Of(const PixelBuffer* p, int width, int height)
{
    return p && p->data && p->width == width && p->height == height &&
           static_cast<int64_t>(p->byteCount) >= static_cast<int64_t>(width) * height * 4;
}

// Rows [firstY, endY) of the candidates, scanned as the serial search scans them.
Candidate ScanRows(const PixelBuffer* left, const PixelBuffer* right, const RectI32& window,
                   const StereoSearchRange& range, int firstY, int endY)
{
    Candidate best;
    for (int y = firstY; y < endY; ++y)
        for (int x = range.firstX; x < range.endX; ++x) {
            const uint64_t cost = StereoWindowCost(left, right, window, x, y, range.step);
            if (!best.found || cost < best.cost)
                best = {cost, x, y, true};
        }
    return best;
}

}  // namespace

int StereoHalfWindow(int width, int height)
{
    return std::max(std::max(width, height) / 200, 4);
}

RectI32 StereoWindowAt(int x, int y, int c, int width, int height)
{
    auto place = [c](int centre, int extent, int32_t* first, int32_t* end) {
        int a = centre - c;
        if (2 * c >= extent) {
            *first = 0;
            *end = std::max(extent, 0);
            return;
        }
        a = std::clamp(a, 0, extent - 2 * c);
        *first = a;
        *end = a + 2 * c;
    };
    RectI32 r{};
    place(x, width, &r.left, &r.right);
    place(y, height, &r.top, &r.bottom);
    return r;
}

RectI32 CentredStereoWindow(int width, int height)
{
    return StereoWindowAt(width / 2, height / 2, StereoHalfWindow(width, height), width, height);
}

StereoSearchRange ComputeStereoSearchRange(const RectI32& window, int c, int width, int height)
{
    const int f = std::max(width, height) / 16;
    const int ww = window.right - window.left;
    const int wh = window.bottom - window.top;
    StereoSearchRange r;
    r.firstX = std::max(window.left - f, 0);
    r.endX = std::min(window.left + f, width - ww);
    r.firstY = std::max(window.top - f, 0);
    r.endY = std::min(window.top + f, height - wh);
    r.step = std::max(c / 16, 1);
    return r;
}

uint64_t StereoWindowCost(const PixelBuffer* left, const PixelBuffer* right, const RectI32& window, int x, int y,
                          int step)
{
    const int ww = window.right - window.left;
    const int wh = window.bottom - window.top;
    uint64_t cost = 0;
    for (int j = 0; j < wh; j += step) {
        const uint8_t* a = Bgra8PixelAddress(left, window.left, window.top + j);
        const uint8_t* b = Bgra8PixelAddress(right, x, y + j);
        for (int i = 0; i < ww; i += step) {
            const uint8_t* p = a + 4 * i;
            const uint8_t* q = b + 4 * i;
            cost += static_cast<uint64_t>(std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]));
        }
    }
    return cost;
}

bool FindBestStereoOffset(const PixelBuffer* left, const PixelBuffer* right, const RectI32& window, int c,
                          StereoOffset* offset, int bands)
{
    if (!offset || !left)
        return false;
    const int width = left->width, height = left->height;
    if (!IsBgra8Of(left, width, height) || !IsBgra8Of(right, width, height))
        return false;
    if (window.left < 0 || window.top < 0 || window.right > width || window.bottom > height ||
        window.right <= window.left || window.bottom <= window.top)
        return false;
    const StereoSearchRange range = ComputeStereoSearchRange(window, c, width, height);
    if (range.endX <= range.firstX || range.endY <= range.firstY)
        return false;

    const int rows = range.endY - range.firstY;
    if (bands <= 0)
        bands = static_cast<int>(std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
    bands = std::clamp(bands, 1, rows);
    std::vector<Candidate> winners(static_cast<size_t>(bands));
    auto band = [&](int b) {
        const int first = range.firstY + static_cast<int>(static_cast<int64_t>(rows) * b / bands);
        const int end = range.firstY + static_cast<int>(static_cast<int64_t>(rows) * (b + 1) / bands);
        winners[static_cast<size_t>(b)] = ScanRows(left, right, window, range, first, end);
    };
    std::vector<std::thread> workers;
    for (int b = 1; b < bands; ++b) {
        try {
            workers.emplace_back(band, b);
        } catch (...) {
            band(b);  // no thread to spare: the band runs here
        }
    }
    band(0);
    for (std::thread& t : workers)
        t.join();
    // Bands are in scan order, so a later band wins only when strictly cheaper.
    Candidate best;
    for (const Candidate& w : winners)
        if (w.found && (!best.found || w.cost < best.cost))
            best = w;
    if (!best.found)
        return false;
    offset->dx = best.x - window.left;
    offset->dy = best.y - window.top;
    return true;
}

RectI32 StereoOverlap(const StereoOffset& offset, int width, int height)
{
    return RectI32{std::max(-offset.dx, 0), std::max(-offset.dy, 0), std::min(width, width - offset.dx),
                   std::min(height, height - offset.dy)};
}
