// Geometric and colour transforms of CRasterImage. Each geometric operation builds its result in
// a separate image and takes it over, so a failure leaves the image as it was.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/codecs/raster_image.h"

namespace {

// A new image of the given size with the source's depth, format, settings and palette.
bool MakeLike(CRasterImage& result, const CRasterImage& source, int32_t width, int32_t height)
{
    result.info = source.info;
    result.info.borrowedFrom = nullptr;
    result.info.pixels = nullptr;
    result.header.biXPelsPerMeter = source.header.biXPelsPerMeter;
    result.header.biYPelsPerMeter = source.header.biYPelsPerMeter;
    if (!result.Create(width, height, source.header.biBitCount, source.info.format))
        return false;
    if (source.GetPalette())
        result.SetPalette(source.GetPalette(), std::min<uint32_t>(source.header.biClrUsed, 256));
    return true;
}

}  // namespace

bool CRasterImage::Flip()
{
    if (!dib)
        return false;
    CRasterImage copy(*this);
    if (!copy.dib || (alpha && !copy.alpha))
        return false;
    const int32_t h = header.biHeight;
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(copy.RowAt(y), RowAt(h - 1 - y), info.rowBytes);
    if (copy.alpha && !copy.FlipAlphaRows())
        return false;
    TakeOver(copy);
    return true;
}

bool CRasterImage::Mirror()
{
    if (!dib)
        return false;
    CRasterImage copy(*this);
    if (!copy.dib || (alpha && !copy.alpha))
        return false;
    const int32_t w = header.biWidth;
    for (int32_t y = 0; y < header.biHeight; ++y) {
        const uint8_t* src = RowAt(y);
        uint8_t* dst = copy.RowAt(y);
        switch (header.biBitCount) {
        case 24:
            for (int32_t x = 0; x < w; ++x)
                std::memcpy(dst + 3 * static_cast<size_t>(x), src + 3 * static_cast<size_t>(w - 1 - x), 3);
            break;
        case 8:
            for (int32_t x = 0; x < w; ++x)
                dst[x] = src[w - 1 - x];
            break;
        case 1: {
            // The row's bytes in reverse order, each with its bits reversed, hold the pixels
            // mirrored after the padding bits of the last byte; shifting those out gives the row.
            static const auto reversed = [] {
                std::array<uint8_t, 256> table{};
                for (int v = 0; v < 256; ++v)
                    for (int b = 0; b < 8; ++b)
                        if (v & (1 << b))
                            table[v] |= static_cast<uint8_t>(0x80 >> b);
                return table;
            }();
            const int32_t bytes = (w + 7) / 8;
            const int pad = bytes * 8 - w;
            for (int32_t k = 0; k < bytes; ++k) {
                const uint8_t current = reversed[src[bytes - 1 - k]];
                const uint8_t next = k + 1 < bytes ? reversed[src[bytes - 2 - k]] : 0;
                dst[k] = pad ? static_cast<uint8_t>((current << pad) | (next >> (8 - pad))) : current;
            }
            break;
        }
        default:
            for (int32_t x = 0; x < w; ++x)
                SetRowPixelIndex(dst, header.biBitCount, x, RowPixelIndex(src, header.biBitCount, w - 1 - x));
            break;
        }
    }
    if (copy.alpha && !copy.MirrorAlphaRows())
        return false;
    TakeOver(copy);
    return true;
}

bool CRasterImage::RotateLeft()
{
    return QuarterTurn(false);
}

bool CRasterImage::RotateRight()
{
    return QuarterTurn(true);
}

bool CRasterImage::QuarterTurn(bool clockwise)
{
    if (!dib)
        return false;
    const int32_t w = header.biWidth;
    const int32_t h = header.biHeight;
    CRasterImage result(info.format);
    if (!MakeLike(result, *this, h, w))
        return false;
    if (alpha && !result.CreateAlpha())
        return false;
    // Clockwise: new (x', y') = old (w - 1 - y', x'); anticlockwise: new (x', y') = old (y', h - 1 - x').
    const uint32_t bpp = header.biBitCount;
    const bool paletted = bpp <= 8;
    for (int32_t ny = 0; ny < w; ++ny) {
        uint8_t* out = result.RowAt(ny);
        uint8_t* alphaOut = alpha ? result.alpha + static_cast<size_t>(ny) * h : nullptr;
        const int32_t ox = clockwise ? w - 1 - ny : ny;
        if (bpp == 1) {
            // One bit of a fixed source column per new pixel, packed eight at a time: pages of
            // fax size are turned without a call per pixel.
            const uint8_t* column = info.pixels + (ox >> 3);
            const int shift = 7 - (ox & 7);
            uint8_t packed = 0;
            for (int32_t nx = 0; nx < h; ++nx) {
                const int32_t oy = clockwise ? nx : h - 1 - nx;
                packed = static_cast<uint8_t>((packed << 1) | ((column[static_cast<size_t>(oy) * info.rowBytes] >> shift) & 1));
                if ((nx & 7) == 7) {
                    out[nx >> 3] = packed;
                    packed = 0;
                }
            }
            if (h & 7)
                out[h >> 3] = static_cast<uint8_t>(packed << (8 - (h & 7)));
        }
        for (int32_t nx = 0; (bpp != 1 || alphaOut) && nx < h; ++nx) {
            const int32_t oy = clockwise ? nx : h - 1 - nx;
            const uint8_t* in = RowAt(oy);
            if (bpp == 1)
                ;  // packed above
            else if (paletted)
                SetRowPixelIndex(out, bpp, nx, RowPixelIndex(in, bpp, ox));
            else
                std::memcpy(out + 3 * static_cast<size_t>(nx), in + 3 * static_cast<size_t>(ox), 3);
            if (alphaOut)
                alphaOut[nx] = alpha[static_cast<size_t>(oy) * w + ox];
        }
    }
    TakeOver(result);
    return true;
}

bool CRasterImage::Resample(int32_t newWidth, int32_t newHeight)
{
    if (!dib || newWidth <= 0 || newHeight <= 0)
        return false;
    if (newWidth == header.biWidth && newHeight == header.biHeight)
        return true;
    const float sx = static_cast<float>(header.biWidth) / static_cast<float>(newWidth);
    const float sy = static_cast<float>(header.biHeight) / static_cast<float>(newHeight);
    CRasterImage result(info.format);
    if (!MakeLike(result, *this, newWidth, newHeight))
        return false;
    const bool shrink = header.biBitCount == 24 && newWidth < header.biWidth && newHeight < header.biHeight;
    if (!(shrink ? ResampleAreaAverage(result, sx, sy) : ResampleBilinear(result, sx, sy)))
        return false;
    if (alpha) {
        if (!result.CreateAlpha())
            return false;
        for (int32_t y = 0; y < newHeight; ++y)
            for (int32_t x = 0; x < newWidth; ++x) {
                const int32_t ox = std::min(static_cast<int32_t>(x * sx), header.biWidth - 1);
                const int32_t oy = std::min(static_cast<int32_t>(y * sy), header.biHeight - 1);
                result.SetAlphaAt(x, y, GetAlphaAt(ox, oy));
            }
    }
    TakeOver(result);
    return true;
}

bool CRasterImage::ResampleBilinear(CRasterImage& result, float sx, float sy) const
{
    const int32_t w = result.header.biWidth;
    const int32_t h = result.header.biHeight;
    const int32_t oldW = header.biWidth;
    const int32_t oldH = header.biHeight;
    for (int32_t y = 0; y < h; ++y) {
        const float fy = y * sy;
        const int32_t iy = std::min(static_cast<int32_t>(fy), oldH - 1);
        const int32_t iy1 = std::min(iy + 1, oldH - 1);
        const float dy = fy - iy;
        for (int32_t x = 0; x < w; ++x) {
            const float fx = x * sx;
            const int32_t ix = std::min(static_cast<int32_t>(fx), oldW - 1);
            const int32_t ix1 = std::min(ix + 1, oldW - 1);
            const float dx = fx - ix;
            const RGBQUAD c00 = GetPixelColor(ix, iy);
            const RGBQUAD c10 = GetPixelColor(ix1, iy);
            const RGBQUAD c01 = GetPixelColor(ix, iy1);
            const RGBQUAD c11 = GetPixelColor(ix1, iy1);
            auto mix = [&](uint8_t a00, uint8_t a10, uint8_t a01, uint8_t a11) {
                const float v = (1 - dx) * (a01 * dy + a00 * (1 - dy)) + (a11 * dy + a10 * (1 - dy)) * dx;
                return static_cast<uint8_t>(static_cast<int>(v));
            };
            RGBQUAD out;
            out.rgbBlue = mix(c00.rgbBlue, c10.rgbBlue, c01.rgbBlue, c11.rgbBlue);
            out.rgbGreen = mix(c00.rgbGreen, c10.rgbGreen, c01.rgbGreen, c11.rgbGreen);
            out.rgbRed = mix(c00.rgbRed, c10.rgbRed, c01.rgbRed, c11.rgbRed);
            out.rgbReserved = 0;
            result.SetPixelColor(x, y, out);
        }
    }
    return true;
}

// Area average in thousandths of a source pixel, one pass over the source with two accumulator
// rows (the current output row and the next one, which straddling source rows feed).
bool CRasterImage::ResampleAreaAverage(CRasterImage& result, float sx, float sy) const
{
    constexpr int64_t kAccuracy = 1000;
    const int32_t w = result.header.biWidth;
    const int32_t h = result.header.biHeight;
    const int64_t divisor = static_cast<int64_t>(sx * 1000 * sy);
    if (divisor <= 0)
        return false;
    std::vector<int64_t> current, next;
    try {
        current.assign(3 * static_cast<size_t>(w) + 3, 0);
        next.assign(3 * static_cast<size_t>(w) + 3, 0);
    } catch (...) {
        return false;
    }
    auto put = [&](int32_t row, int32_t column, const std::vector<int64_t>& acc) {
        if (row >= h || column >= w)
            return;
        uint8_t* p = result.RowAt(row) + 3 * static_cast<size_t>(column);
        for (int j = 0; j < 3; ++j)
            p[j] = static_cast<uint8_t>(acc[3 * static_cast<size_t>(column) + j] / divisor);
    };

    int32_t outRow = 0;
    float rowEnd = sy - 1.0f;
    for (int32_t l = 0; l < header.biHeight; ++l) {
        const uint8_t* src = RowAt(l);
        int32_t column = 0;
        float columnEnd = sx - 1.0f;
        if (static_cast<float>(l) < rowEnd) {
            for (int32_t i = 0; i < header.biWidth; ++i, src += 3) {
                const size_t k = 3 * static_cast<size_t>(column);
                if (static_cast<float>(i) < columnEnd) {
                    for (int j = 0; j < 3; ++j)
                        current[k + j] += src[j] * kAccuracy;
                } else {
                    const int64_t u = static_cast<int64_t>((static_cast<float>(i) - columnEnd) * kAccuracy);
                    for (int j = 0; j < 3; ++j) {
                        current[k + j] += (kAccuracy - u) * src[j];
                        if (k + 3 + j < current.size())
                            current[k + 3 + j] += u * src[j];
                    }
                    columnEnd += sx;
                    if (column < w)
                        ++column;
                }
            }
        } else {
            const int64_t t = static_cast<int64_t>((static_cast<float>(l) - rowEnd) * kAccuracy);
            for (int32_t i = 0; i < header.biWidth; ++i, src += 3) {
                const size_t k = 3 * static_cast<size_t>(column);
                if (static_cast<float>(i) < columnEnd) {
                    for (int j = 0; j < 3; ++j) {
                        current[k + j] += (kAccuracy - t) * src[j];
                        next[k + j] += t * src[j];
                    }
                } else {
                    const int64_t u = static_cast<int64_t>((static_cast<float>(i) - columnEnd) * kAccuracy);
                    for (int j = 0; j < 3; ++j) {
                        const int64_t v = src[j];
                        current[k + j] += (kAccuracy - u) * (kAccuracy - t) * v / kAccuracy;
                        next[k + j] += (kAccuracy - u) * t * v / kAccuracy;
                        if (k + 3 + j < current.size()) {
                            current[k + 3 + j] += u * (kAccuracy - t) * v / kAccuracy;
                            next[k + 3 + j] += u * t * v / kAccuracy;
                        }
                    }
                    put(outRow, column, current);
                    columnEnd += sx;
                    if (column < w)
                        ++column;
                }
            }
            if (column < w)
                put(outRow, column, current);
            std::swap(current, next);
            std::fill(next.begin(), next.end(), 0);
            ++outRow;
            rowEnd += sy;
        }
    }
    if (outRow < h)
        for (int32_t c = 0; c < w; ++c)
            put(outRow, c, current);
    return true;
}

RGBQUAD CRasterImage::RgbToHsl(RGBQUAD color)
{
    const int r = color.rgbRed, g = color.rgbGreen, b = color.rgbBlue;
    const int mx = std::max({r, g, b});
    const int mn = std::min({r, g, b});
    const int l = ((mx + mn) * 255 + 255) / 510;
    int s, hue;
    if (mx == mn) {
        s = 0;
        hue = 170;
    } else {
        if (l <= 127)
            s = ((mx - mn) * 255 + (mx + mn) / 2) / (mx + mn);
        else
            s = ((mx - mn) * 255 + (510 - mx - mn) / 2) / (510 - mx - mn);
        const int d = mx - mn;
        const int dr = ((mx - r) * 42 + d / 2) / d;
        const int dg = ((mx - g) * 42 + d / 2) / d;
        const int db = ((mx - b) * 42 + d / 2) / d;
        if (r == mx)
            hue = db - dg;
        else if (g == mx)
            hue = 85 + dr - db;
        else
            hue = 170 + dg - dr;
        hue = ((hue % 256) + 256) % 256;
    }
    return RGBQUAD{static_cast<uint8_t>(l), static_cast<uint8_t>(s), static_cast<uint8_t>(hue), 0};
}

float HueToRgb(float m1, float m2, float hue)
{
    if (hue > 360)
        hue -= 360;
    else if (hue < 0)
        hue += 360;
    if (hue < 60)
        return m1 + (m2 - m1) * hue / 60;
    if (hue < 180)
        return m2;
    if (hue < 240)
        return m1 + (m2 - m1) * (240 - hue) / 60;
    return m1;
}

RGBQUAD CRasterImage::HslToRgb(RGBQUAD hsl)
{
    const float l = hsl.rgbBlue / 255.0f;
    const float s = hsl.rgbGreen / 255.0f;
    const float m2 = l <= 0.5f ? l * (1 + s) : l + s - l * s;
    if (s == 0) {
        const uint8_t v = static_cast<uint8_t>(static_cast<int>(l * 255));
        return RGBQUAD{v, v, v, 0};
    }
    const float m1 = 2 * l - m2;
    const float h = hsl.rgbRed * 360.0f / 255.0f;
    auto channel = [&](float hue) {
        return static_cast<uint8_t>(std::clamp(static_cast<int>(HueToRgb(m1, m2, hue) * 255), 0, 255));
    };
    return RGBQUAD{channel(h - 120), channel(h), channel(h + 120), 0};
}
