#include "algorithms/filters/res_enhance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "algorithms/filters/plane_ops.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"

namespace {

constexpr int kTileMargin = 16;

}  // namespace

int EnhanceWindowSize(double s)
{
    const double k = std::floor(2 * s * s);
    if (!(k >= 3))
        return 3;
    if (k >= 8)
        return 8;
    return static_cast<int>(k);
}

EnhanceWindow EnhanceWindowFor(int k)
{
    // Windows a = 2, 3, ... grow with a cumulative size; the first whose size reaches k is taken.
    int cumulative = 0;
    for (int a = 2;; ++a) {
        if (cumulative >= k || a >= 6)
            return {a / 4, (a + 2) / 4 - 1, (a + 1) / 4, (a + 3) / 4 - 1};
        cumulative += (a - 1) / 2 + 1;
    }
}

int CResEnhance::Run()
{
    tilesDone = 0;
    if (!source || !source->data || !destination)
        return 0;
    strength = 0.0;
    if (params)
        std::memcpy(&strength, params, sizeof(strength));
    const int count = MakeTiles(kTileMargin, rowsPerTile);
    windowSize = EnhanceWindowSize(strength);
    window = EnhanceWindowFor(windowSize);
    if (count <= 1) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (tiles.empty())
            return 0;
        AlgorithmTile tile = tiles[0];
        tiles.clear();
        return ProcessTile(&tile);
    }
    RunTiles(this);
    return success && tilesDone.load() == count ? 1 : 0;
}

int CResEnhance::ProcessTile(AlgorithmTile* tile)
{
    ScopedPixelBuffer edges;
    if (!MakeEdgeStrength(tile, edges) || !ShrinkEdges(tile, edges))
        return 0;
    ++tilesDone;
    return 1;
}

bool CResEnhance::MakeEdgeStrength(AlgorithmTile* tile, PixelBuffer* out) const
{
    const PixelBuffer* in = tile->inBuf;
    if (!in || !in->data)
        return false;
    const int w = in->width;
    const int h = in->height;
    // Every value is written below: no zeroing of the plane or of the grey copy.
    std::unique_ptr<uint8_t[]> grey(new (std::nothrow) uint8_t[static_cast<size_t>(w) * h]);
    if (!grey || !AllocPlane8Buffer(out, w, h))
        return false;
    for (int y = 0; y < h; ++y) {
        const Bgra16Pixel* row = Bgra16Row(in, y);
        for (int x = 0; x < w; ++x)
            grey[static_cast<size_t>(y) * w + x] = SrgbEncode(static_cast<uint16_t>((6 * row[x].g + 3 * row[x].r + row[x].b) / 10));
    }
    // The outermost rows and columns have no strength.
    if (h > 0) {
        std::memset(out->data, 0, static_cast<size_t>(w));
        std::memset(out->data + static_cast<size_t>(h - 1) * w, 0, static_cast<size_t>(w));
    }
    for (int y = 1; y < h - 1; ++y) {
        const uint8_t* up = grey.get() + static_cast<size_t>(y - 1) * w;
        const uint8_t* mid = up + w;
        const uint8_t* down = mid + w;
        uint8_t* e = out->data + static_cast<size_t>(y) * w;
        e[0] = 0;
        e[w - 1] = 0;
        for (int x = 1; x < w - 1; ++x) {
            const int gx = (up[x - 1] + mid[x - 1] + down[x - 1]) - (up[x + 1] + mid[x + 1] + down[x + 1]);
            const int gy = (up[x - 1] + up[x] + up[x + 1]) - (down[x - 1] + down[x] + down[x + 1]);
            const int m = std::min(255, std::max(std::abs(gx), std::abs(gy)));
            e[x] = static_cast<uint8_t>(m <= 16 ? 0 : (m - 16) * 255 / 240);
        }
    }
    return true;
}

bool CResEnhance::ShrinkEdges(AlgorithmTile* tile, const PixelBuffer* edges) const
{
    const PixelBuffer* in = tile->inBuf;
    PixelBuffer* out = tile->outBuf;
    if (!in || !in->data || !out || out == in)
        return false;
    const int w = in->width;
    const int h = in->height;
    // The pass changes only Y and reads it around each pixel as it was: a plane of the original Y
    // values is all it keeps, while out takes the YCbCr pixels and their new Y.
    if (!CopyBgra16Buffer(out, in))
        return false;
    RgbToYcc16(out);
    // Every value of the plane is written before it is read: no zeroing.
    std::unique_ptr<uint16_t[]> luma(new (std::nothrow) uint16_t[static_cast<size_t>(w) * h]);
    std::vector<uint16_t> colMax, colMin, rowMax, rowMin;
    try {
        colMax.resize(static_cast<size_t>(w));
        colMin.resize(static_cast<size_t>(w));
        rowMax.resize(static_cast<size_t>(w));
        rowMin.resize(static_cast<size_t>(w));
    } catch (...) {
        return false;
    }
    if (!luma)
        return false;
    for (int y = 0; y < h; ++y) {
        const Bgra16Pixel* row = Bgra16Row(out, y);
        uint16_t* l = luma.get() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x)
            l[x] = row[x].r;
    }
    const EnhanceWindow win = window;
    for (int y = win.up; y <= h - win.down - 2; ++y) {
        std::fill(colMax.begin(), colMax.end(), uint16_t{0});
        std::fill(colMin.begin(), colMin.end(), uint16_t{65535});
        for (int r = y - win.up; r <= y + win.down; ++r) {
            const uint16_t* l = luma.get() + static_cast<size_t>(r) * w;
            for (int x = 0; x < w; ++x) {
                colMax[x] = std::max(colMax[x], l[x]);
                colMin[x] = std::min(colMin[x], l[x]);
            }
        }
        const uint16_t* own = luma.get() + static_cast<size_t>(y) * w;
        Bgra16Pixel* dst = Bgra16Row(out, y);
        const uint8_t* e = edges->data + static_cast<size_t>(y) * w;
        const int x0 = win.left;
        const int x1 = w - win.right - 1;
        if (x0 >= x1)
            continue;
        // The window's extremes, a column offset at a time across the row so the loops vectorise.
        for (int x = x0; x < x1; ++x) {
            rowMax[x] = 0;
            rowMin[x] = 65535;
        }
        for (int dx = -win.left; dx <= win.right; ++dx) {
            const uint16_t* cMax = colMax.data() + dx;
            const uint16_t* cMin = colMin.data() + dx;
            for (int x = x0; x < x1; ++x) {
                rowMax[x] = std::max(rowMax[x], cMax[x]);
                rowMin[x] = std::min(rowMin[x], cMin[x]);
            }
        }
        for (int x = x0; x < x1; ++x) {
            const int hi = rowMax[x];
            const int lo = rowMin[x];
            const int weight = e[x] * 144 / 256 + 64;
            const int v = own[x];
            const int t = v + (((v - (lo + hi) / 2) * 500) >> 8);
            const int mixed = (t * weight + v * (255 - weight)) >> 8;
            dst[x].r = static_cast<uint16_t>(std::clamp(mixed, lo, hi));
        }
    }
    YccToRgb16(out);
    return true;
}
