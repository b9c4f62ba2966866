#include "ui/skin_drawing.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/blend_tables.h"

namespace {

bool HasPixels(const PixelBuffer* image)
{
    return image && image->data && image->width > 0 && image->height > 0;
}

uint8_t Red(int colour) { return static_cast<uint8_t>(colour >> 16 & 0xFF); }
uint8_t Green(int colour) { return static_cast<uint8_t>(colour >> 8 & 0xFF); }
uint8_t Blue(int colour) { return static_cast<uint8_t>(colour & 0xFF); }

// The clip intersected with the destination; an empty clip stands for the whole destination.
RECT EffectiveClip(const PixelBuffer* dst, const RECT* clip)
{
    RECT whole{0, 0, dst->width, dst->height};
    if (!clip || clip->right == clip->left)
        return whole;
    return {std::max(clip->left, 0), std::max(clip->top, 0), std::min(clip->right, dst->width),
            std::min(clip->bottom, dst->height)};
}

}  // namespace

void BlendImage(PixelBuffer* dst, const PixelBuffer* src, int x, int y, bool blendAlpha, RECT* clip, int opacity)
{
    if (clip && clip->right == clip->left)
        *clip = {0, 0, dst ? dst->width : 0, dst ? dst->height : 0};
    const BlendTables* tables = BlendTablesIfBuilt();
    if (!tables || !HasPixels(dst) || !HasPixels(src))
        return;
    const RECT area = EffectiveClip(dst, clip);
    const int x0 = std::max(area.left, x), x1 = std::min(area.right, x + src->width);
    const int y0 = std::max(area.top, y), y1 = std::min(area.bottom, y + src->height);
    opacity = std::clamp(opacity, 0, 256);
    for (int ty = y0; ty < y1; ++ty) {
        const uint8_t* s = Bgra8PixelAddress(src, x0 - x, ty - y);
        uint8_t* d = Bgra8PixelAddress(dst, x0, ty);
        for (int tx = x0; tx < x1; ++tx, s += 4, d += 4) {
            const int weighted = opacity * s[3];
            if (weighted <= 255)
                continue;
            const int w = weighted >> 8;
            d[0] = BlendChannel(*tables, w, s[0], d[0]);
            d[1] = BlendChannel(*tables, w, s[1], d[1]);
            d[2] = BlendChannel(*tables, w, s[2], d[2]);
            if (blendAlpha)
                d[3] = BlendChannel(*tables, w, 255, d[3]);
        }
    }
}

void BlendColorByMask(PixelBuffer* dst, const PixelBuffer* mask, int x, int y, const RECT* clip, uint8_t b,
                      uint8_t g, uint8_t r)
{
    const BlendTables* tables = BlendTablesIfBuilt();
    if (!tables || !HasPixels(dst) || !HasPixels(mask))
        return;
    const RECT area = EffectiveClip(dst, clip);
    const int x0 = std::max(area.left, x), x1 = std::min(area.right, x + mask->width);
    const int y0 = std::max(area.top, y), y1 = std::min(area.bottom, y + mask->height);
    for (int ty = y0; ty < y1; ++ty) {
        const uint8_t* m = Bgra8PixelAddress(mask, x0 - x, ty - y);
        uint8_t* d = Bgra8PixelAddress(dst, x0, ty);
        for (int tx = x0; tx < x1; ++tx, m += 4, d += 4) {
            const int w = m[2];
            if (w == 0)
                continue;
            d[0] = BlendChannel(*tables, w, b, d[0]);
            d[1] = BlendChannel(*tables, w, g, d[1]);
            d[2] = BlendChannel(*tables, w, r, d[2]);
            d[3] = BlendChannel(*tables, w, 255, d[3]);
        }
    }
}

bool DrawNinePartFrame(PixelBuffer* dst, const PixelBuffer* src, int cornerWidth, int cornerHeight)
{
    if (!HasPixels(dst) || !HasPixels(src))
        return false;
    const int W = src->width, H = src->height, w = dst->width, h = dst->height;
    const int c = std::max(10, (W - cornerWidth - 30) / 2);
    const int d = std::max(10, (H - cornerHeight - 30) / 2);
    if (cornerWidth == 0)
        cornerWidth = (W - c) / 2;
    if (cornerHeight == 0)
        cornerHeight = (H - d) / 2;
    const int R = W - cornerWidth - c;
    const int B = H - cornerHeight - d;
    // Images smaller than the tiles they are cut into would be read outside; every source index is
    // kept inside the image.
    auto sourceRow = [&](int i) {
        int row = i < cornerHeight ? i : (i >= h - B ? H - h + i : cornerHeight + (i - cornerHeight) % d);
        return std::clamp(row, 0, H - 1);
    };
    auto sourceColumn = [&](int j) {
        int column = j < cornerWidth ? j : (j >= w - R ? W - w + j : cornerWidth + (j - cornerWidth) % c);
        return std::clamp(column, 0, W - 1);
    };
    std::vector<int> columns(w);
    for (int j = 0; j < w; ++j)
        columns[j] = sourceColumn(j);
    for (int i = 0; i < h; ++i) {
        const int row = sourceRow(i);
        const uint32_t* s = reinterpret_cast<const uint32_t*>(Bgra8PixelAddress(src, 0, row));
        uint32_t* out = reinterpret_cast<uint32_t*>(Bgra8PixelAddress(dst, 0, i));
        for (int j = 0; j < w; ++j)
            out[j] = s[columns[j]];
    }
    return true;
}

void DrawFrameRect(PixelBuffer* image, const RECT* rect, int colour, uint8_t alpha)
{
    const BlendTables* tables = BlendTablesIfBuilt();
    if (!tables || !HasPixels(image) || !rect || alpha == 0)
        return;
    auto plot = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= image->width || y >= image->height)
            return;
        uint8_t* p = Bgra8PixelAddress(image, x, y);
        p[0] = BlendChannel(*tables, alpha, Blue(colour), p[0]);
        p[1] = BlendChannel(*tables, alpha, Green(colour), p[1]);
        p[2] = BlendChannel(*tables, alpha, Red(colour), p[2]);
        p[3] = BlendChannel(*tables, alpha, 255, p[3]);
    };
    const int left = rect->left, top = rect->top, right = rect->right - 1, bottom = rect->bottom - 1;
    if (right < left || bottom < top)
        return;
    for (int x = left + 1; x < right; ++x) {
        plot(x, top);
        if (bottom != top)
            plot(x, bottom);
    }
    for (int y = top + 1; y < bottom; ++y) {
        plot(left, y);
        if (right != left)
            plot(right, y);
    }
}

void FillRectBlend(PixelBuffer* image, const RECT* rect, int colour, uint8_t alpha)
{
    if (!HasPixels(image) || !rect)
        return;
    const int x0 = std::max(rect->left, 1), x1 = std::min(rect->right, image->width - 1);
    const int y0 = std::max(rect->top, 0), y1 = std::min(rect->bottom, image->height);
    if (x0 >= x1 || y0 >= y1)
        return;
    const int target[3] = {Blue(colour), Green(colour), Red(colour)};
    // Opaque pixels, nearly all of them, take the same weight: their results come from a table.
    uint8_t opaque[3][256];
    for (int i = 0; i < 3; ++i)
        for (int v = 0; v < 256; ++v)
            opaque[i][v] = static_cast<uint8_t>(v + (target[i] - v) * alpha / 255);
    for (int y = y0; y < y1; ++y) {
        uint8_t* p = Bgra8PixelAddress(image, x0, y);
        for (int x = x0; x < x1; ++x, p += 4) {
            if (alpha == 255 && p[3] == 0)
                p[3] = 255;
            if (p[3] == 255) {
                p[0] = opaque[0][p[0]];
                p[1] = opaque[1][p[1]];
                p[2] = opaque[2][p[2]];
                continue;
            }
            const int w = alpha * p[3] / 255;
            for (int i = 0; i < 3; ++i)
                p[i] = static_cast<uint8_t>(p[i] + (target[i] - p[i]) * w / 255);
        }
    }
}

void DrawGradientLine(PixelBuffer* image, POINT from, POINT to, int colour1, int colour2, int mode, double exponent)
{
    if (!HasPixels(image) || (from.x == to.x && from.y == to.y) || from.x < 0 || to.x < 0)
        return;
    const bool vertical = from.x == to.x;
    const int length = vertical ? std::abs(to.y - from.y) : to.x - from.x;
    if (length <= 0)
        return;
    const int step = to.y >= from.y ? 1 : -1;
    const int c1[3] = {Blue(colour1), Green(colour1), Red(colour1)};
    const int c2[3] = {Blue(colour2), Green(colour2), Red(colour2)};
    for (int i = 0; i < length; ++i) {
        const int x = vertical ? from.x : from.x + i;
        const int y = vertical ? from.y + i * step : from.y;
        if (x >= image->width || y < 0 || y >= image->height) {
            if (vertical)
                break;  // the line stops at the image's edge
            continue;
        }
        double s = mode == 1 ? std::abs(i - length / 2.0) / (length / 2.0) : static_cast<double>(i) / length;
        s = std::pow(s, exponent);
        const int k = std::min(255, static_cast<int>(s * 256));
        uint8_t* p = Bgra8PixelAddress(image, x, y);
        for (int ch = 0; ch < 3; ++ch)
            p[ch] = static_cast<uint8_t>(c1[ch] + ((c2[ch] - c1[ch]) * k >> 8));
        p[3] = 255;
    }
}
