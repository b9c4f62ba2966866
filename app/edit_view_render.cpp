// The document to the displayed picture: every visible layer resampled straight from its own pixels
// into a work image of the display size over a checkerboard, then converted to display values.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "app/edit_view.h"
#include "core/colour.h"
#include "core/compositing.h"
#include "core/document.h"
#include "core/parallel_rows.h"

namespace {

constexpr uint16_t kCheckerDark = 0xA0A0;
constexpr uint16_t kCheckerLight = 0xF0F0;
constexpr int kCheckerSquare = 8;
// Rows a core takes at least: a display row is a few microseconds of work.
constexpr int64_t kMinBandRows = 32;

struct SourcePair {
    int64_t first;
    int64_t second;
};

// Integer part toward zero, one less for negative positions; computed in 64 bits so that a layer far
// outside the document cannot overflow.
int64_t SourceCell(double v)
{
    int64_t c = static_cast<int64_t>(v);
    if (v < 0)
        c -= 1;
    return c;
}

void FillCheckerboard(PixelBuffer* work)
{
    ParallelRows(work->height, kMinBandRows, [work](int64_t first, int64_t end) {
    for (int y = static_cast<int>(first); y < end; ++y) {
        Bgra16Pixel* row = Bgra16Row(work, y);
        for (int x = 0; x < work->width; ++x) {
            const uint16_t v = ((x / kCheckerSquare + y / kCheckerSquare) & 1) ? kCheckerDark : kCheckerLight;
            row[x] = {v, v, v, 0xFFFF};
        }
    }
    });
}

// Display column j shows source column j * sw / W + left - layer x; a position before the layer's
// first column shows nothing.
void BuildColumnTable(std::vector<SourcePair>& table, int W, int sw, int left, int layerX, int layerWidth)
{
    table.resize(static_cast<size_t>(W));
    for (int j = 0; j < W; ++j) {
        const double v = static_cast<double>(j) * sw / W + left - static_cast<double>(layerX);
        const int64_t c = SourceCell(v);
        const int64_t d = c + 1;
        if (c < 0)
            table[j] = {-1, -1};
        else if (d < layerWidth)
            table[j] = {c, d};
        else if (c < layerWidth)
            table[j] = {c, c};
        else
            table[j] = {-1, -1};
    }
}

// Rows differ from columns on purpose: a row whose source position lies in -1..0 shows the layer's
// first row, where a column in the same position shows nothing.
void BuildRowTable(std::vector<SourcePair>& table, int H, int sh, int top, int layerY, int layerHeight)
{
    table.resize(static_cast<size_t>(H));
    for (int i = 0; i < H; ++i) {
        const double v = static_cast<double>(i) * sh / H + top - static_cast<double>(layerY);
        const int64_t c = SourceCell(v);
        const int64_t d = c + 1;
        if (d < 0)
            table[i] = {-1, -1};
        else if (c < 0)
            table[i] = {0, 0};
        else if (d < layerHeight)
            table[i] = {c, d};
        else if (c < layerHeight)
            table[i] = {c, c};
        else
            table[i] = {-1, -1};
    }
}

inline void BlendInto(Bgra16Pixel& dst, Bgra16Pixel src, int k, int blendMode)
{
    if (blendMode >= 1 && blendMode <= 10) {
        Bgra16Pixel mixed = src;
        BlendPixels(dst, src, &mixed, blendMode - 1);
        src = mixed;
    }
    if (k == 0)
        return;
    dst.b = static_cast<uint16_t>(dst.b + (static_cast<int>(src.b) - dst.b) * k / 255);
    dst.g = static_cast<uint16_t>(dst.g + (static_cast<int>(src.g) - dst.g) * k / 255);
    dst.r = static_cast<uint16_t>(dst.r + (static_cast<int>(src.r) - dst.r) * k / 255);
}

// One layer into the W x H work image. The index tables have one entry per display column and row,
// whatever the display's size.
void BlendZoomedLayer(PixelBuffer* work, const COVLayer& layer, const RECT& source, double zoom)
{
    const int W = work->width;
    const int H = work->height;
    const PixelBuffer& px = layer.pixels;
    std::vector<SourcePair> columns;
    std::vector<SourcePair> rows;
    BuildColumnTable(columns, W, source.right - source.left, source.left, layer.x, px.width);
    BuildRowTable(rows, H, source.bottom - source.top, source.top, layer.y, px.height);
    const int opacity = layer.opacity;
    const int mode = layer.blendMode;
    const bool nearest = zoom >= 1.0;
    ParallelRows(H, kMinBandRows, [&](int64_t firstRow, int64_t endRow) {
    for (int i = static_cast<int>(firstRow); i < endRow; ++i) {
        const SourcePair r = rows[i];
        if (r.first < 0)
            continue;
        Bgra16Pixel* out = Bgra16Row(work, i);
        const Bgra16Pixel* row1 = Bgra16Row(&px, static_cast<int>(r.first));
        const Bgra16Pixel* row2 = Bgra16Row(&px, static_cast<int>(r.second));
        for (int j = 0; j < W; ++j) {
            const SourcePair c = columns[j];
            if (c.first < 0)
                continue;
            Bgra16Pixel src;
            int k;
            if (nearest) {
                src = row1[c.first];
                k = (src.a / 256) * opacity / 255;
            } else {
                const Bgra16Pixel& p1 = row1[c.first];
                const Bgra16Pixel& p2 = row1[c.second];
                const Bgra16Pixel& p3 = row2[c.first];
                const Bgra16Pixel& p4 = row2[c.second];
                src.b = static_cast<uint16_t>((p1.b + p2.b + p3.b + p4.b) / 4);
                src.g = static_cast<uint16_t>((p1.g + p2.g + p3.g + p4.g) / 4);
                src.r = static_cast<uint16_t>((p1.r + p2.r + p3.r + p4.r) / 4);
                src.a = static_cast<uint16_t>((p1.a + p2.a + p3.a + p4.a) / 4);
                k = static_cast<int>(static_cast<int64_t>(src.a) * opacity / 65535);
            }
            BlendInto(out[j], src, k, mode);
        }
    }
    });
}

}  // namespace

bool RenderDocumentView(const COVDoc& doc, const RECT& sourceRect, double zoom, int W, int H, PixelBuffer* out8)
{
    if (W < 1 || H < 1 || sourceRect.right <= sourceRect.left || sourceRect.bottom <= sourceRect.top)
        return false;
    // The work image's block is kept between renders and grown when a larger one is needed: a
    // fresh block would be cleared by the kernel on every zoom step and scroll.
    thread_local ScopedPixelBuffer workStore;
    const int64_t workBytes = PixelBufferBytes(W, H, 8);
    if (workBytes < 0)
        return false;
    if (!workStore->data || workStore->byteCount < workBytes) {
        FreePixelBuffer(workStore);
        if (!AllocBgra16Buffer(workStore, W, H))
            return false;
    }
    PixelBuffer workView = *workStore.get();
    workView.block = nullptr;
    workView.width = W;
    workView.height = H;
    workView.pixelCount = W * H;
    workView.byteCount = static_cast<int32_t>(workBytes);
    PixelBuffer* work = &workView;
    FillCheckerboard(work);
    {
        std::lock_guard<std::recursive_mutex> docGuard(doc.lock);
        for (const auto& layer : doc.layers) {
            std::lock_guard<std::recursive_mutex> layerGuard(layer->lock);
            if (layer->visible && layer->pixels.data && layer->pixels.width > 0 && layer->pixels.height > 0)
                BlendZoomedLayer(work, *layer, sourceRect, zoom);
        }
    }
    if (!AllocBgra8Buffer(out8, W, H))
        return false;
    ParallelRows(H, kMinBandRows, [&](int64_t first, int64_t end) {
        ConvertBgra16RunToBgra8(Bgra16Row(work, static_cast<int>(first)), out8->data + first * W * 4,
                                static_cast<int>((end - first) * W));
    });
    return true;
}
