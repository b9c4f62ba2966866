#include "formats/codecs/raster_image.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/byte_io.h"

namespace {

std::atomic<int64_t> g_byteLimit{INT32_MAX};

int32_t PelsPerMeter(int32_t dpi)
{
    return static_cast<int32_t>(std::floor(dpi * 10000.0 / 254.0 + 0.5));
}

}  // namespace

void StoreInfoHeader(uint8_t* p, const BITMAPINFOHEADER& h)
{
    StoreLE32(p + 0, h.biSize);
    StoreLE32(p + 4, static_cast<uint32_t>(h.biWidth));
    StoreLE32(p + 8, static_cast<uint32_t>(h.biHeight));
    StoreLE16(p + 12, h.biPlanes);
    StoreLE16(p + 14, h.biBitCount);
    StoreLE32(p + 16, h.biCompression);
    StoreLE32(p + 20, h.biSizeImage);
    StoreLE32(p + 24, static_cast<uint32_t>(h.biXPelsPerMeter));
    StoreLE32(p + 28, static_cast<uint32_t>(h.biYPelsPerMeter));
    StoreLE32(p + 32, h.biClrUsed);
    StoreLE32(p + 36, h.biClrImportant);
}

void SetRasterImageByteLimit(int64_t bytes)
{
    g_byteLimit = std::clamp<int64_t>(bytes, 0, INT32_MAX);
}

int64_t RasterImageByteLimit()
{
    return g_byteLimit;
}

RGBQUAD PackedColorToRgbQuad(uint32_t color)
{
    return RGBQUAD{static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 8),
                   static_cast<uint8_t>(color), 0};
}

// ---- construction and memory ----------------------------------------------------------------

CRasterImage::CRasterImage(uint32_t format)
{
    Initialise(format);
}

CRasterImage::CRasterImage(int32_t width, int32_t height)
{
    Initialise(kRasterGif);
    Create(width, height, 24, kRasterGif);
}

CRasterImage::CRasterImage(const CRasterImage& source)
{
    Initialise(source.info.format);
    CopyFrom(source, false);
}

CRasterImage::~CRasterImage()
{
    FreeMemory();
}

void CRasterImage::Initialise(uint32_t format)
{
    dib = nullptr;
    alpha = nullptr;
    std::memset(&header, 0, sizeof(header));
    std::memset(&info, 0, sizeof(info));
    header.biSize = kBitmapInfoHeaderSize;
    info.format = format;
    info.quality = 75;
    info.alphaMax = 255;
    info.transparentIndex = -1;
    info.jpegOption = true;
    info.jpegQuantTable = nullptr;
    SetXDpi(72);
    SetYDpi(72);
}

void CRasterImage::FreeMemory()
{
    if (info.borrowedFrom)
        return;
    std::free(alpha);
    alpha = nullptr;
    std::free(dib);
    dib = nullptr;
}

uint8_t* CRasterImage::Create(int32_t width, int32_t height, uint32_t bitsPerPixel, uint32_t format)
{
    FreeMemory();
    if (info.borrowedFrom) {
        // A borrowing image never replaces the lender's block.
        dib = nullptr;
        alpha = nullptr;
        info.borrowedFrom = nullptr;
    }
    uint32_t depth;
    if (bitsPerPixel <= 1)
        depth = 1;
    else if (bitsPerPixel <= 4)
        depth = 4;
    else if (bitsPerPixel <= 8)
        depth = 8;
    else
        depth = 24;
    const uint32_t entries = depth == 1 ? 2 : depth == 4 ? 16 : depth == 8 ? 256 : 0;
    if (width <= 0 || height <= 0)
        return nullptr;
    const int64_t rowBytes = ((static_cast<int64_t>(width) * depth + 31) / 32) * 4;
    // Checked before multiplying: near-INT32_MAX sides would overflow 64 bits.
    if (rowBytes > RasterImageByteLimit() / height)
        return nullptr;
    const int64_t imageBytes = rowBytes * height;
    const int64_t blockBytes = header.biSize + 4 * static_cast<int64_t>(entries) + imageBytes;
    if (blockBytes > RasterImageByteLimit())
        return nullptr;

    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<uint16_t>(depth);
    header.biCompression = 0;
    header.biClrUsed = entries;
    header.biClrImportant = 0;
    header.biSizeImage = static_cast<uint32_t>(imageBytes);
    info.rowBytes = static_cast<uint32_t>(rowBytes);
    info.format = format;

    // Zeroed so that rows a damaged file never delivers hold black, not old memory.
    dib = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(blockBytes)));
    if (!dib) {
        info.pixels = nullptr;
        return nullptr;
    }
    // The block starts with the header in its file layout, so the BMP encoder can write it verbatim.
    StoreInfoHeader(dib, header);
    info.pixels = dib + header.biSize + GetPaletteSize();
    return dib;
}

void CRasterImage::CheckedCreate(int64_t width, int64_t height, uint32_t bitsPerPixel, uint32_t format,
                                 const char* message)
{
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
        throw CodecFailure(message);
    if (!Create(static_cast<int32_t>(width), static_cast<int32_t>(height), bitsPerPixel, format))
        throw CodecFailure(message);
}

uint8_t* CRasterImage::GetBits() const
{
    return dib ? dib + header.biSize + GetPaletteSize() : nullptr;
}

int32_t CRasterImage::GetBlockSize() const
{
    return static_cast<int32_t>(header.biSize + GetPaletteSize() + header.biSizeImage);
}

bool CRasterImage::IsInside(int32_t x, int32_t y) const
{
    return x >= 0 && y >= 0 && x < header.biWidth && y < header.biHeight;
}

void CRasterImage::CopyFrom(const CRasterImage& source, bool withPixels)
{
    if (&source == this)
        return;
    FreeMemory();
    dib = nullptr;
    alpha = nullptr;
    info = source.info;
    info.borrowedFrom = nullptr;
    info.pixels = nullptr;
    header.biXPelsPerMeter = source.header.biXPelsPerMeter;
    header.biYPelsPerMeter = source.header.biYPelsPerMeter;
    if (!source.dib)
        return;
    if (!Create(source.header.biWidth, source.header.biHeight, source.header.biBitCount, source.info.format))
        return;
    if (withPixels && source.GetBlockSize() == GetBlockSize()) {
        std::memcpy(dib, source.dib, static_cast<size_t>(GetBlockSize()));
    } else if (source.GetPalette()) {
        SetPalette(source.GetPalette(), std::min<uint32_t>(source.header.biClrUsed, 256));
    }
    if (source.alpha) {
        const size_t bytes = static_cast<size_t>(header.biWidth) * header.biHeight;
        alpha = static_cast<uint8_t*>(std::malloc(bytes));
        if (alpha)
            std::memcpy(alpha, source.alpha, bytes);
    }
}

void CRasterImage::CopyInfoFrom(const CRasterImage& source)
{
    if (dib)
        return;
    info = source.info;
    info.borrowedFrom = nullptr;
    info.pixels = nullptr;
}

void CRasterImage::TakeOver(CRasterImage& from)
{
    if (&from == this)
        return;
    FreeMemory();
    header = from.header;
    info = from.info;
    dib = from.dib;
    alpha = from.alpha;
    std::memset(&from.header, 0, sizeof(from.header));
    std::memset(&from.info, 0, sizeof(from.info));
    from.dib = nullptr;
    from.alpha = nullptr;
}

void CRasterImage::BorrowFrom(const CRasterImage& source)
{
    FreeMemory();
    header = source.header;
    info = source.info;
    dib = source.dib;
    alpha = source.alpha;
    info.borrowedFrom = const_cast<CRasterImage*>(&source);
}

void CRasterImage::SetXDpi(int32_t dpi)
{
    info.xDpi = dpi;
    header.biXPelsPerMeter = PelsPerMeter(dpi);
}

void CRasterImage::SetYDpi(int32_t dpi)
{
    info.yDpi = dpi;
    header.biYPelsPerMeter = PelsPerMeter(dpi);
}

void CRasterImage::SetLastError(const char* message)
{
    if (!message)
        message = "";
    std::strncpy(info.lastError, message, sizeof(info.lastError) - 1);
    info.lastError[sizeof(info.lastError) - 1] = '\0';
}

// ---- pixels ---------------------------------------------------------------------------------

uint8_t CRasterImage::GetPixelIndex(int32_t x, int32_t y) const
{
    if (!dib || header.biClrUsed == 0)
        return 0;
    if (!IsInside(x, y))
        return info.transparentIndex != -1 ? static_cast<uint8_t>(info.transparentIndex) : 0;
    const uint8_t* row = RowAt(y);
    switch (header.biBitCount) {
    case 8: return row[x];
    case 4: return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    default: return 0;
    }
}

void CRasterImage::SetPixelIndex(int32_t x, int32_t y, uint8_t index)
{
    if (!dib || header.biClrUsed == 0 || !IsInside(x, y))
        return;
    uint8_t* row = RowAt(y);
    switch (header.biBitCount) {
    case 8: row[x] = index; break;
    case 4:
        if (x & 1)
            row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & 0xF0) | (index & 0x0F));
        else
            row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & 0x0F) | ((index & 0x0F) << 4));
        break;
    case 1: {
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
        row[x >> 3] = static_cast<uint8_t>((index & 1) ? (row[x >> 3] | mask) : (row[x >> 3] & ~mask));
        break;
    }
    default: break;
    }
}

RGBQUAD CRasterImage::GetPixelColor(int32_t x, int32_t y) const
{
    if (!dib || !IsInside(x, y)) {
        if (info.transparentIndex != -1 && header.biBitCount < 24)
            return GetPaletteColor(static_cast<uint8_t>(info.transparentIndex));
        return info.transparentColor;
    }
    if (header.biClrUsed)
        return GetPaletteColor(GetPixelIndex(x, y));
    const uint8_t* p = RowAt(y) + static_cast<size_t>(x) * 3;
    return RGBQUAD{p[0], p[1], p[2], info.transparentColor.rgbReserved};
}

void CRasterImage::SetPixelColor(int32_t x, int32_t y, RGBQUAD color)
{
    if (!dib || !IsInside(x, y))
        return;
    if (header.biClrUsed) {
        SetPixelIndex(x, y, NearestPaletteIndex(color));
        return;
    }
    uint8_t* p = RowAt(y) + static_cast<size_t>(x) * 3;
    p[0] = color.rgbBlue;
    p[1] = color.rgbGreen;
    p[2] = color.rgbRed;
}

void CRasterImage::SetPixelColor(int32_t x, int32_t y, uint32_t packedColor)
{
    SetPixelColor(x, y, PackedColorToRgbQuad(packedColor));
}

void CRasterImage::SwapRedBlue(uint8_t* buffer, uint32_t count) const
{
    if (header.biClrUsed || !buffer)
        return;
    count = std::min(count, info.rowBytes);
    // Only whole groups: a trailing partial group would reach past the caller's data.
    for (uint32_t i = 0; i + 2 < count; i += 3)
        std::swap(buffer[i], buffer[i + 2]);
}

// ---- palette --------------------------------------------------------------------------------

RGBQUAD* CRasterImage::GetPalette() const
{
    if (!dib || header.biClrUsed == 0)
        return nullptr;
    return reinterpret_cast<RGBQUAD*>(dib + header.biSize);
}

RGBQUAD CRasterImage::GetPaletteColor(uint8_t index) const
{
    const RGBQUAD* palette = GetPalette();
    if (!palette || index >= header.biClrUsed)
        return RGBQUAD{0, 0, 0, 0};
    return palette[index];
}

void CRasterImage::SetPaletteColor(uint8_t index, uint8_t red, uint8_t green, uint8_t blue)
{
    SetPaletteColor(index, RGBQUAD{blue, green, red, 0});
}

void CRasterImage::SetPaletteColor(uint8_t index, RGBQUAD color)
{
    RGBQUAD* palette = GetPalette();
    if (palette && index < header.biClrUsed)
        palette[index] = color;
}

void CRasterImage::SetPalette(const RGBQUAD* entries, uint32_t count)
{
    RGBQUAD* palette = GetPalette();
    if (!palette || !entries)
        return;
    const size_t bytes = std::min<size_t>(static_cast<size_t>(count) * 4, GetPaletteSize());
    std::memmove(palette, entries, bytes);
}

void CRasterImage::SetPalette(uint32_t count, const uint8_t* red, const uint8_t* green, const uint8_t* blue)
{
    RGBQUAD* palette = GetPalette();
    if (!palette || !red)
        return;
    const uint32_t n = std::min(count, header.biClrUsed);
    for (uint32_t i = 0; i < n; ++i) {
        palette[i].rgbRed = red[i];
        palette[i].rgbGreen = green ? green[i] : red[i];
        palette[i].rgbBlue = blue ? blue[i] : green ? green[i] : red[i];
    }
}

void CRasterImage::SetPaletteFromTriples(const uint8_t* rgb, uint32_t count)
{
    RGBQUAD* palette = GetPalette();
    if (!palette || !rgb)
        return;
    const uint32_t n = std::min(count, header.biClrUsed);
    for (uint32_t i = 0; i < n; ++i) {
        palette[i].rgbRed = rgb[3 * i];
        palette[i].rgbGreen = rgb[3 * i + 1];
        palette[i].rgbBlue = rgb[3 * i + 2];
    }
}

void CRasterImage::SetGreyRamp()
{
    RGBQUAD* palette = GetPalette();
    if (!palette || header.biClrUsed < 2)
        return;
    const uint32_t step = 255 / (header.biClrUsed - 1);
    for (uint32_t i = 0; i < header.biClrUsed; ++i) {
        const uint8_t v = static_cast<uint8_t>(i * step);
        palette[i] = RGBQUAD{v, v, v, 0};
    }
}

bool CRasterImage::HasIdentityGreyPalette() const
{
    const RGBQUAD* palette = GetPalette();
    if (!palette)
        return false;
    for (uint32_t i = 0; i < header.biClrUsed; ++i)
        if (palette[i].rgbBlue != i || palette[i].rgbGreen != i || palette[i].rgbRed != i)
            return false;
    return true;
}

bool CRasterImage::GetPaletteRgb(uint8_t index, uint8_t* red, uint8_t* green, uint8_t* blue) const
{
    const RGBQUAD* palette = GetPalette();
    // The index is bounded here too: a caller's mistake must not read past the palette.
    if (!palette || index >= header.biClrUsed)
        return false;
    if (red)
        *red = palette[index].rgbRed;
    if (green)
        *green = palette[index].rgbGreen;
    if (blue)
        *blue = palette[index].rgbBlue;
    return true;
}

uint8_t CRasterImage::NearestPaletteIndex(RGBQUAD color) const
{
    const RGBQUAD* palette = GetPalette();
    if (!palette)
        return 0;
    int64_t best = 200000;
    uint8_t bestIndex = 0;
    const uint32_t n = std::min<uint32_t>(header.biClrUsed, 256);
    for (uint32_t i = 0; i < n; ++i) {
        const RGBQUAD& e = palette[i];
        if (e.rgbBlue == color.rgbBlue && e.rgbGreen == color.rgbGreen && e.rgbRed == color.rgbRed)
            return static_cast<uint8_t>(i);
        const int64_t dr = e.rgbRed - color.rgbRed;
        const int64_t dg = e.rgbGreen - color.rgbGreen;
        const int64_t db = e.rgbBlue - color.rgbBlue;
        const int64_t distance = dr * dr + dg * dg + db * db;
        if (distance < best) {
            best = distance;
            bestIndex = static_cast<uint8_t>(i);
        }
    }
    return bestIndex;
}

bool CRasterImage::PaletteHasAlpha() const
{
    const RGBQUAD* palette = GetPalette();
    if (!palette)
        return false;
    for (uint32_t i = 0; i < header.biClrUsed; ++i)
        if (palette[i].rgbReserved)
            return true;
    return false;
}

void CRasterImage::SwapWithIndexZero(uint8_t index)
{
    RGBQUAD* palette = GetPalette();
    if (!palette || index == 0 || index >= header.biClrUsed)
        return;
    std::swap(palette[0], palette[index]);
    for (int32_t y = 0; y < header.biHeight; ++y)
        for (int32_t x = 0; x < header.biWidth; ++x) {
            const uint8_t v = GetPixelIndex(x, y);
            if (v == 0)
                SetPixelIndex(x, y, index);
            else if (v == index)
                SetPixelIndex(x, y, 0);
        }
}

RGBQUAD CRasterImage::GetTransparentColor() const
{
    if (header.biBitCount < 24 && info.transparentIndex != -1)
        return GetPaletteColor(static_cast<uint8_t>(info.transparentIndex));
    return info.transparentColor;
}

uint8_t CRasterImage::GetColorTypeBits() const
{
    if (alpha)
        return 4;
    return header.biBitCount <= 8 ? 1 : 2;
}

int CRasterImage::CompareByLuminance(RGBQUAD a, RGBQUAD b)
{
    const int la = (30 * a.rgbRed + 59 * a.rgbGreen + 11 * a.rgbBlue) / 100;
    const int lb = (30 * b.rgbRed + 59 * b.rgbGreen + 11 * b.rgbBlue) / 100;
    return la == lb ? 0 : la > lb ? 1 : -1;
}

// ---- alpha ----------------------------------------------------------------------------------

uint8_t* CRasterImage::CreateAlpha()
{
    DeleteAlpha();
    if (header.biWidth <= 0 || header.biHeight <= 0)
        return nullptr;
    alpha = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(header.biWidth), static_cast<size_t>(header.biHeight)));
    return alpha;
}

void CRasterImage::DeleteAlpha()
{
    if (!info.borrowedFrom)
        std::free(alpha);
    alpha = nullptr;
}

void CRasterImage::FillAlphaOpaque()
{
    if (alpha)
        std::memset(alpha, 255, static_cast<size_t>(header.biWidth) * header.biHeight);
}

void CRasterImage::SetAlphaAt(int32_t x, int32_t y, uint8_t level)
{
    if (alpha && IsInside(x, y))
        alpha[static_cast<size_t>(y) * header.biWidth + x] = level;
}

uint8_t CRasterImage::GetAlphaAt(int32_t x, int32_t y) const
{
    if (!alpha || !IsInside(x, y))
        return 0;
    return alpha[static_cast<size_t>(y) * header.biWidth + x];
}

bool CRasterImage::FlipAlphaRows()
{
    if (!alpha)
        return false;
    const size_t w = static_cast<size_t>(header.biWidth);
    const size_t h = static_cast<size_t>(header.biHeight);
    uint8_t* flipped = static_cast<uint8_t*>(std::malloc(w * h));
    if (!flipped)
        return false;
    for (size_t y = 0; y < h; ++y)
        std::memcpy(flipped + y * w, alpha + (h - 1 - y) * w, w);
    if (!info.borrowedFrom)
        std::free(alpha);
    alpha = flipped;
    return true;
}

bool CRasterImage::MirrorAlphaRows()
{
    if (!alpha)
        return false;
    const size_t w = static_cast<size_t>(header.biWidth);
    const size_t h = static_cast<size_t>(header.biHeight);
    uint8_t* mirrored = static_cast<uint8_t*>(std::malloc(w * h));
    if (!mirrored)
        return false;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            mirrored[y * w + x] = alpha[y * w + (w - 1 - x)];
    if (!info.borrowedFrom)
        std::free(alpha);
    alpha = mirrored;
    return true;
}
