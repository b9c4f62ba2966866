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
#include "core/vector_clones.h"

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

#define DV_ENHANCE_CLONES DV_VECTOR_CLONES("default", "avx2", "arch=x86-64-v4")

// Rows enhanced at a time: a strip's pixels stay in the second-level cache through the colour
// conversion, the luma rule and the conversion back.
constexpr int kStripRows = 16;

// Per pixel of a row: the grey value the edge strength is measured on, and the Y of the pixel as
// RgbToYcc16 computes it. The arithmetic runs in vectors over a chunk of the row; only the table
// look-ups of the grey values go one by one.
DV_ENHANCE_CLONES void GreyAndLumaRow(const Bgra16Pixel* __restrict row, int w, uint8_t* __restrict grey,
                                      uint16_t* __restrict luma)
{
    constexpr int kChunk = 1024;
    uint16_t linear[kChunk];
    for (int base = 0; base < w; base += kChunk) {
        const int n = std::min(kChunk, w - base);
        const Bgra16Pixel* __restrict p = row + base;
        uint16_t* __restrict y = luma + base;
        for (int i = 0; i < n; ++i) {
            const int b = p[i].b, g = p[i].g, r = p[i].r;
            linear[i] = static_cast<uint16_t>((6 * g + 3 * r + b) / 10);
            y[i] = static_cast<uint16_t>((601 * g + 306 * r + 117 * b) >> 10);
        }
        for (int i = 0; i < n; ++i)
            grey[base + i] = SrgbEncode(linear[i]);
    }
}

// Edge strength of row y (1 .. h - 2) from the grey rows around it; 0 in the first and last column.
DV_ENHANCE_CLONES void EdgeRow(const uint8_t* __restrict up, const uint8_t* __restrict mid,
                               const uint8_t* __restrict down, int w, uint8_t* __restrict e)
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

// The extremes of the window's luma rows, column by column.
DV_ENHANCE_CLONES void ColumnExtremes(const uint16_t* const* rows, int count, int w, uint16_t* __restrict colMax,
                                      uint16_t* __restrict colMin)
{
    for (int x = 0; x < w; ++x) {
        colMax[x] = 0;
        colMin[x] = 65535;
    }
    for (int r = 0; r < count; ++r) {
        const uint16_t* __restrict l = rows[r];
        for (int x = 0; x < w; ++x) {
            colMax[x] = std::max(colMax[x], l[x]);
            colMin[x] = std::min(colMin[x], l[x]);
        }
    }
}

// Columns x0 .. x1 - 1 of a row: the window's extremes, a column offset at a time, then each Y
// (in the r place of the converted pixel) pushed away from the middle of its range and clamped.
DV_ENHANCE_CLONES void RuleRow(const uint16_t* __restrict colMax, const uint16_t* __restrict colMin,
                               const uint16_t* __restrict own, const uint8_t* __restrict e, int x0, int x1,
                               int left, int right, uint16_t* __restrict rowMax, uint16_t* __restrict rowMin,
                               Bgra16Pixel* __restrict dst)
{
    for (int x = x0; x < x1; ++x) {
        rowMax[x] = 0;
        rowMin[x] = 65535;
    }
    for (int dx = -left; dx <= right; ++dx) {
        const uint16_t* cMax = colMax + dx;
        const uint16_t* cMin = colMin + dx;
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

}  // namespace

// The picture goes through in strips of rows. Each output pixel is converted to YCbCr, its Y is
// pushed away from the middle of its window's range of original Y values by an amount set by the
// edge strength, clamped into that range, and converted back; the strength comes from grey rows.
// The grey and original Y rows are made as the strips need them and kept in rings just deep enough
// for a strip and its window, so they stay in the cache and need no picture-sized memory. The
// result is that of converting the whole picture, ruling every row and converting it back.
bool ResEnhanceRows::Start(const PixelBuffer* in, PixelBuffer* out, const EnhanceWindow& window)
{
    in_ = in;
    out_ = out;
    w_ = in->width;
    h_ = in->height;
    win_ = window;
    made_ = 0;
    next_ = 0;
    if (win_.up < 0 || win_.down < 0 || win_.left < 0 || win_.right < 0)
        return false;
    const size_t n = static_cast<size_t>(w_);
    // A strip reads grey rows a - 1 .. b and Y rows a - up .. b - 1 + down: the ring holds them all.
    ringRows_ = kStripRows + std::max(1, win_.up) + std::max(1, win_.down) + 1;
    // Every value of the rings and rows is written before it is read, so they are not cleared.
    const size_t ringValues = n * static_cast<size_t>(ringRows_);
    const size_t edgeValues = n * kStripRows;
    words_.reset(new (std::nothrow) uint16_t[ringValues + 4 * n]);
    bytes_.reset(new (std::nothrow) uint8_t[ringValues + edgeValues]);
    try {
        windowRows_.resize(static_cast<size_t>(win_.up) + win_.down + 1);
    } catch (...) {
        return false;
    }
    return words_ && bytes_;
}

void ResEnhanceRows::Advance(int rows)
{
    const int w = w_;
    const int h = h_;
    const size_t n = static_cast<size_t>(w);
    const EnhanceWindow win = win_;
    const int ringRows = ringRows_;
    const size_t ringValues = n * static_cast<size_t>(ringRows);
    uint8_t* const grey = bytes_.get();
    uint8_t* const edges = grey + ringValues;
    uint16_t* const luma = words_.get();
    uint16_t* const colMax = luma + ringValues;
    uint16_t* const colMin = colMax + n;
    uint16_t* const rowMax = colMin + n;
    uint16_t* const rowMin = rowMax + n;
    auto greyRow = [&](int y) { return grey + static_cast<size_t>(y % ringRows) * n; };
    auto lumaRow = [&](int y) { return luma + static_cast<size_t>(y % ringRows) * n; };
    for (; next_ < h; next_ += kStripRows) {
        const int a = next_;
        const int b = std::min(h, a + kStripRows);
        // The strip's edges read grey rows up to b; its window rows luma rows up to b - 1 + down.
        const int need = std::min(h, std::max(b + 1, b + win.down));
        if (need > rows)
            return;
        for (; made_ < need; ++made_)
            GreyAndLumaRow(Bgra16Row(in_, made_), w, greyRow(made_), lumaRow(made_));
        for (int y = a; y < b; ++y) {
            uint8_t* e = edges + static_cast<size_t>(y - a) * n;
            if (y == 0 || y == h - 1)
                std::memset(e, 0, n);
            else
                EdgeRow(greyRow(y - 1), greyRow(y), greyRow(y + 1), w, e);
        }
        // In place (out shows the pixels of in) the strip is there already: every row of in is read
        // into the rings before its strip is changed.
        if (out_->data != in_->data)
            std::memcpy(Bgra16Row(out_, a), Bgra16Row(in_, a), static_cast<size_t>(b - a) * n * sizeof(Bgra16Pixel));
        PixelBuffer strip = Bgra16RowWindow(out_, a, b);
        RgbToYcc16(&strip);
        const int x0 = win.left;
        const int x1 = w - win.right - 1;
        for (int y = std::max(a, win.up); y < b && y <= h - win.down - 2 && x0 < x1; ++y) {
            for (int r = y - win.up; r <= y + win.down; ++r)
                windowRows_[static_cast<size_t>(r - (y - win.up))] = lumaRow(r);
            ColumnExtremes(windowRows_.data(), static_cast<int>(windowRows_.size()), w, colMax, colMin);
            RuleRow(colMax, colMin, lumaRow(y), edges + static_cast<size_t>(y - a) * n, x0, x1, win.left, win.right,
                    rowMax, rowMin, Bgra16Row(out_, y));
        }
        YccToRgb16(&strip);
    }
}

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
    ResEnhanceRows rows;
    if (!rows.Start(in, out, window))
        return 0;
    rows.Advance(h);
    ++tilesDone;
    return 1;
}
