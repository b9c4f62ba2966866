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

namespace {

// Rows enhanced at a time: a strip's pixels stay in the second-level cache through the colour
// conversion, the luma rule and the conversion back.
constexpr int kStripRows = 16;

// The grey value the edge strength is measured on, per pixel of row y.
void GreyRow(const PixelBuffer* in, int y, uint8_t* grey)
{
    const Bgra16Pixel* row = Bgra16Row(in, y);
    for (int x = 0; x < in->width; ++x)
        grey[x] = SrgbEncode(static_cast<uint16_t>((6 * row[x].g + 3 * row[x].r + row[x].b) / 10));
}

// The Y of a pixel as RgbToYcc16 computes it.
void LumaRow(const PixelBuffer* in, int y, uint16_t* luma)
{
    const Bgra16Pixel* row = Bgra16Row(in, y);
    for (int x = 0; x < in->width; ++x)
        luma[x] = static_cast<uint16_t>((601 * row[x].g + 306 * row[x].r + 117 * row[x].b) >> 10);
}

// Edge strength of row y (1 .. h - 2) from the grey rows around it; 0 in the first and last column.
void EdgeRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int w, uint8_t* e)
{
    e[0] = 0;
    e[w - 1] = 0;
    for (int x = 1; x < w - 1; ++x) {
        const int gx = (up[x - 1] + mid[x - 1] + down[x - 1]) - (up[x + 1] + mid[x + 1] + down[x + 1]);
        const int gy = (up[x - 1] + up[x] + up[x + 1]) - (down[x - 1] + down[x] + down[x + 1]);
        const int m = std::min(255, std::max(std::abs(gx), std::abs(gy)));
        e[x] = static_cast<uint8_t>(m <= 16 ? 0 : (m - 16) * 255 / 240);
    }
}

}  // namespace

// The picture goes through in strips of rows. Each output pixel is converted to YCbCr, its Y is
// pushed away from the middle of its window's range of original Y values (read from a plane of
// them, made row by row as the strips need them) by an amount set by the edge strength, clamped
// into that range, and converted back; the strength comes from grey rows made the same way. The
// result is that of converting the whole picture, ruling every row and converting it back.
int CResEnhance::ProcessTile(AlgorithmTile* tile)
{
    const PixelBuffer* in = tile->inBuf;
    PixelBuffer* out = tile->outBuf;
    if (!in || !in->data || !out || out == in)
        return 0;
    const int w = in->width;
    const int h = in->height;
    // The destination keeps its memory when it has the right size (as CopyBgra16Buffer keeps it).
    if (out->data && out->byteCount == in->byteCount) {
        out->width = w;
        out->height = h;
        out->pixelCount = in->pixelCount;
    } else if (!AllocBgra16Buffer(out, w, h)) {
        return 0;
    }
    const size_t n = static_cast<size_t>(w);
    // Every value of the planes is written before it is read: no zeroing.
    std::unique_ptr<uint8_t[]> grey(new (std::nothrow) uint8_t[n * h]);
    std::unique_ptr<uint16_t[]> luma(new (std::nothrow) uint16_t[n * h]);
    std::vector<uint8_t> edges;
    std::vector<uint16_t> colMax, colMin, rowMax, rowMin;
    try {
        edges.resize(n * kStripRows);
        colMax.resize(n);
        colMin.resize(n);
        rowMax.resize(n);
        rowMin.resize(n);
    } catch (...) {
        return 0;
    }
    if (!grey || !luma)
        return 0;
    const EnhanceWindow win = window;
    int greyRows = 0;  // rows of the grey and luma planes made so far
    for (int a = 0; a < h; a += kStripRows) {
        const int b = std::min(h, a + kStripRows);
        // The strip's edges read grey rows up to b; its window rows luma rows up to b - 1 + down.
        const int need = std::min(h, std::max(b + 1, b + win.down));
        for (; greyRows < need; ++greyRows) {
            GreyRow(in, greyRows, grey.get() + static_cast<size_t>(greyRows) * n);
            LumaRow(in, greyRows, luma.get() + static_cast<size_t>(greyRows) * n);
        }
        for (int y = a; y < b; ++y) {
            uint8_t* e = edges.data() + static_cast<size_t>(y - a) * n;
            if (y == 0 || y == h - 1)
                std::memset(e, 0, n);
            else
                EdgeRow(grey.get() + static_cast<size_t>(y - 1) * n, grey.get() + static_cast<size_t>(y) * n,
                        grey.get() + static_cast<size_t>(y + 1) * n, w, e);
        }
        // In place (out shows the pixels of in) the strip is there already: every row of in is read
        // into the planes before its strip is changed.
        if (out->data != in->data)
            std::memcpy(Bgra16Row(out, a), Bgra16Row(in, a), static_cast<size_t>(b - a) * n * sizeof(Bgra16Pixel));
        PixelBuffer strip = Bgra16RowWindow(out, a, b);
        RgbToYcc16(&strip);
        for (int y = std::max(a, win.up); y < b && y <= h - win.down - 2; ++y) {
            std::fill(colMax.begin(), colMax.end(), uint16_t{0});
            std::fill(colMin.begin(), colMin.end(), uint16_t{65535});
            for (int r = y - win.up; r <= y + win.down; ++r) {
                const uint16_t* l = luma.get() + static_cast<size_t>(r) * n;
                for (int x = 0; x < w; ++x) {
                    colMax[x] = std::max(colMax[x], l[x]);
                    colMin[x] = std::min(colMin[x], l[x]);
                }
            }
            const uint16_t* own = luma.get() + static_cast<size_t>(y) * n;
            Bgra16Pixel* dst = Bgra16Row(out, y);
            const uint8_t* e = edges.data() + static_cast<size_t>(y - a) * n;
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
        YccToRgb16(&strip);
    }
    ++tilesDone;
    return 1;
}
