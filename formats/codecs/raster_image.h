// CRasterImage: the raster that every image file read or written by our own codecs passes through.
//
// The image holds a packed device-independent bitmap in `dib`: a 40-byte BITMAPINFOHEADER (stored
// little-endian, field by field), `biClrUsed` palette entries of four bytes (blue, green, red,
// reserved) and `biHeight` rows of `rowBytes` bytes, bottom-up: row 0 is the bottom row of the
// picture and every coordinate (x, y) of this class counts y from the bottom. Depths are 1, 4, 8
// (paletted) and 24 (blue, green, red); a 4-bit row holds the even x in the high nibble, a 1-bit row
// x mod 8 = 0 in the most significant bit. An optional alpha plane of biWidth x biHeight bytes
// (bottom-up, 0 transparent, 255 opaque) sits beside it.
//
// Codecs. One class per format derives from CRasterImage, adds no virtual operation and offers
//     bool Decode(CRasterFile* stream);   // fills *this; on failure throws nothing, sets lastError
//     bool Encode(CRasterFile* stream);   // writes *this (a borrowing copy of the caller's image)
// CRasterImage::Decode / Encode pick the codec by the caller's format number (never by sniffing),
// decode into a fresh codec object and take its content over on success (the caller's image is
// unchanged on failure), or encode through a codec object that borrows the caller's memory. A new
// codec is added by one `case` in raster_codecs.cpp (DecodeWith's takesFrame hands `frame` in and
// `frameCount` back for multi-frame formats). A decoder fills the header, palette, rows, alpha
// plane and the settings it reads (resolution, transparency); everything else keeps the defaults
// of Initialise, which the caller's image then takes over. Inside a codec a failure may be raised as a
// `const char*` (CodecFailure) and is caught at the codec's entry (RunCodec), which copies at most
// 255 characters into lastError.
//
// Hostile input: decoders compute sizes in 64 bits and call CheckedCreate(), which refuses sizes
// beyond the block limit (SetRasterImageByteLimit) before anything is allocated; Create() zeroes
// the new block, so rows a short file never reaches stay black.
//
// Threads: an image has no shared state and is used by one thread at a time; different images
// decode and encode on different threads at once without locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

class CRasterFile;

struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
constexpr uint32_t kBitmapInfoHeaderSize = 40;

struct RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};
static_assert(sizeof(RGBQUAD) == 4);

inline bool operator==(const RGBQUAD& a, const RGBQUAD& b)
{
    return a.rgbBlue == b.rgbBlue && a.rgbGreen == b.rgbGreen && a.rgbRed == b.rgbRed &&
           a.rgbReserved == b.rgbReserved;
}

// Red from bits 0-7, green 8-15, blue 16-23, reserved 0.
RGBQUAD PackedColorToRgbQuad(uint32_t color);

// Codec format numbers; the caller always names one.
enum RasterImageFormat : int32_t {
    kRasterBmp = 0,
    kRasterGif = 1,
    kRasterJpeg = 2,
    kRasterPng = 3,
    kRasterIco = 4,
    kRasterTiff = 5,
    kRasterTga = 6,
    kRasterPcx = 7,
    kRasterWbmp = 8,
    kRasterWmf = 9,
};
constexpr int32_t kRasterFormatCount = 10;

// Custom luminance quantisation table for the JPEG encoder: 64 values in natural order.
struct JpegQuantTable {
    uint32_t values[64];
};

// Codec settings and state that travel with an image.
struct RasterInfo {
    uint32_t rowBytes;                 // ((biWidth * biBitCount + 31) / 32) * 4
    uint8_t* pixels;                   // first pixel row inside dib
    class CRasterImage* borrowedFrom;  // image whose memory this one shares, or null
    uint32_t format;
    char lastError[256];               // NUL-terminated, at most 255 characters
    int32_t transparentIndex;          // -1 for none
    RGBQUAD transparentColor;
    uint8_t quality;                   // JPEG quality, default 75
    int32_t frame;                     // frame, page or icon to decode
    int32_t frameCount;
    uint32_t frameDelay;               // hundredths of a second
    int32_t xDpi;
    int32_t yDpi;
    uint8_t alphaMax;                  // opacity ceiling of encoders that write alpha, default 255
    bool paletteAlpha;                 // reserved bytes of the palette carry alpha
    int32_t xOffset;
    int32_t yOffset;
    bool jpegOption;                   // JPEG encoder: subsample chroma 4:2:0, default on
    const JpegQuantTable* jpegQuantTable;  // not owned
    bool dataMissing;                  // the last decode ran out of data: its lower rows are filler
    // Set before a decode to learn the picture's size alone: the decoder stops, successful and
    // without pixels, once its header states the size, before any check of that size against
    // the file or the block limit (BMP, GIF frame 0, JPEG, PNG, TIFF, TGA and PCX; the others
    // decode as usual). The stated size is kept in 64 bits, as a file may state sides no block
    // could hold.
    bool sizeOnly;
    int64_t statedWidth;
    int64_t statedHeight;
};

// Largest pixel block (header + palette + rows) a decoder may create; images beyond it are refused
// as damaged. The default is INT32_MAX (the block size field is 32-bit); fuzzers lower it.
void SetRasterImageByteLimit(int64_t bytes);
int64_t RasterImageByteLimit();

class CRasterImage {
public:
    explicit CRasterImage(uint32_t format);
    // A 24-bit image of this size (format GIF), used as a canvas.
    CRasterImage(int32_t width, int32_t height);
    // Copies geometry, palette, settings and alpha plane, not the pixel rows.
    CRasterImage(const CRasterImage& source);
    CRasterImage& operator=(const CRasterImage&) = delete;
    virtual ~CRasterImage();

    void Initialise(uint32_t format);
    void FreeMemory();

    // Frees the image and allocates a block of width x height at the normalised depth (1, 4, 8,
    // 24); the palette and pixel rows are zeroed. Null (image left empty) when the size is not
    // positive, the block would exceed the limit, or allocation fails.
    uint8_t* Create(int32_t width, int32_t height, uint32_t bitsPerPixel, uint32_t format);
    // Create() for decoders: sizes from a file arrive as 64-bit values; throws the codec's
    // message (a CodecFailure) when they are out of range or the block cannot be allocated.
    void CheckedCreate(int64_t width, int64_t height, uint32_t bitsPerPixel, uint32_t format,
                       const char* message);

    uint8_t* GetBits() const;
    int32_t GetBlockSize() const;
    uint32_t GetPaletteSize() const { return header.biClrUsed * 4; }
    bool IsInside(int32_t x, int32_t y) const;
    bool IsValid() const { return dib != nullptr; }
    int32_t GetWidth() const { return header.biWidth; }
    int32_t GetHeight() const { return header.biHeight; }
    uint16_t GetBpp() const { return header.biBitCount; }
    // Pointer to pixel row y (from the bottom); no bounds check beyond the block.
    uint8_t* RowAt(int32_t y) const { return info.pixels + static_cast<size_t>(y) * info.rowBytes; }

    void CopyFrom(const CRasterImage& source, bool withPixels);
    void CopyInfoFrom(const CRasterImage& source);
    void TakeOver(CRasterImage& from);
    void BorrowFrom(const CRasterImage& source);

    void SetXDpi(int32_t dpi);
    void SetYDpi(int32_t dpi);

    // Pixel access (x from the left, y from the bottom); writes outside are ignored.
    uint8_t GetPixelIndex(int32_t x, int32_t y) const;
    void SetPixelIndex(int32_t x, int32_t y, uint8_t index);
    RGBQUAD GetPixelColor(int32_t x, int32_t y) const;
    void SetPixelColor(int32_t x, int32_t y, RGBQUAD color);
    void SetPixelColor(int32_t x, int32_t y, uint32_t packedColor);
    void SwapRedBlue(uint8_t* buffer, uint32_t count) const;

    // Palette.
    RGBQUAD* GetPalette() const;
    RGBQUAD GetPaletteColor(uint8_t index) const;
    void SetPaletteColor(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
    void SetPaletteColor(uint8_t index, RGBQUAD color);
    void SetPalette(const RGBQUAD* entries, uint32_t count);
    void SetPalette(uint32_t count, const uint8_t* red, const uint8_t* green, const uint8_t* blue);
    // Entries from red, green, blue byte triples (reserved bytes unchanged).
    void SetPalette(const uint8_t* rgbTriples, uint32_t count) { SetPaletteFromTriples(rgbTriples, count); }
    void SetPaletteFromTriples(const uint8_t* rgbTriples, uint32_t count);
    void SetGreyRamp();
    bool HasIdentityGreyPalette() const;
    bool GetPaletteRgb(uint8_t index, uint8_t* red, uint8_t* green, uint8_t* blue) const;
    uint8_t NearestPaletteIndex(RGBQUAD color) const;
    bool PaletteHasAlpha() const;
    void SwapWithIndexZero(uint8_t index);
    RGBQUAD GetTransparentColor() const;
    uint8_t GetColorTypeBits() const;
    static int CompareByLuminance(RGBQUAD a, RGBQUAD b);

    // Alpha plane.
    uint8_t* CreateAlpha();
    void DeleteAlpha();
    void FillAlphaOpaque();
    void SetAlphaAt(int32_t x, int32_t y, uint8_t level);
    uint8_t GetAlphaAt(int32_t x, int32_t y) const;
    bool FlipAlphaRows();
    bool MirrorAlphaRows();
    bool HasAlpha() const { return alpha != nullptr; }

    // Codec dispatch. False with lastError set on failure ("Unsupported operation for this
    // format" for an unknown number); a failed decode leaves the image as it was.
    bool Encode(CRasterFile* stream, uint32_t format);
    bool Decode(CRasterFile* stream, uint32_t format);
    bool Encode(std::FILE* file, uint32_t format);
    bool Decode(std::FILE* file, uint32_t format);
    // By UTF-8 path. False without touching lastError when the file cannot be opened; SaveFile
    // also fails (and leaves any previous file in place) when the data cannot be written
    // completely: a regular file (a link's target) is replaced through SafeFileWriter.
    bool SaveFile(const char* path, uint32_t format);
    bool LoadFile(const char* path, uint32_t format);
    bool SaveFile(const std::filesystem::path& path, uint32_t format) { return SaveFile(path.c_str(), format); }
    bool LoadFile(const std::filesystem::path& path, uint32_t format) { return LoadFile(path.c_str(), format); }
    // Encodes JPEG into a new block (std::malloc; the caller frees it with std::free). Fails at
    // once when *block is not null; on failure both outputs are unchanged.
    bool EncodeToMemory(uint8_t** block, int32_t* length);

    // Geometric transforms (raster_transform.cpp). False, image unchanged, without a block or when
    // the result cannot be allocated.
    bool Flip();
    bool Mirror();
    bool RotateLeft();
    bool RotateRight();
    bool Resample(int32_t newWidth, int32_t newHeight);
    // Colour <-> 8-bit HSL (lightness in rgbBlue, saturation in rgbGreen, hue in rgbRed).
    static RGBQUAD RgbToHsl(RGBQUAD color);
    static RGBQUAD HslToRgb(RGBQUAD hsl);

    // Stores a message (at most 255 characters) as lastError.
    void SetLastError(const char* message);
    const char* GetLastError() const { return info.lastError; }

    uint8_t* dib;
    BITMAPINFOHEADER header;
    RasterInfo info;
    uint8_t* alpha;

private:
    // The two quarter turns; images of every depth, alpha plane included.
    bool QuarterTurn(bool clockwise);
    bool ResampleBilinear(CRasterImage& result, float sx, float sy) const;
    bool ResampleAreaAverage(CRasterImage& result, float sx, float sy) const;
};

// Index of pixel x in a row of 1, 4 or 8 bits, and its store: for loops that visit every pixel of a
// row they already hold, without the bounds checks of GetPixelIndex / SetPixelIndex.
inline uint8_t RowPixelIndex(const uint8_t* row, uint32_t bpp, int32_t x)
{
    if (bpp == 8)
        return row[x];
    if (bpp == 4)
        return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

inline void SetRowPixelIndex(uint8_t* row, uint32_t bpp, int32_t x, uint8_t index)
{
    if (bpp == 8) {
        row[x] = index;
    } else if (bpp == 4) {
        uint8_t& b = row[x >> 1];
        b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | (index & 0x0F)) : static_cast<uint8_t>((b & 0x0F) | (index << 4));
    } else {
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
        row[x >> 3] = static_cast<uint8_t>((index & 1) ? (row[x >> 3] | mask) : (row[x >> 3] & ~mask));
    }
}

// Writes the 40 bytes of a bitmap info header in file layout (little-endian), its size field as given.
void StoreInfoHeader(uint8_t* p, const BITMAPINFOHEADER& h);

// What a codec raises inside its decoder or encoder (a constant text).
using CodecFailure = const char*;

// Runs a codec body, turning a raised CodecFailure into false with lastError set (an empty text
// leaves a message stored earlier in place).
template <typename Body>
bool RunCodec(CRasterImage& image, Body&& body)
{
    try {
        return body();
    } catch (CodecFailure message) {
        if (message && message[0])
            image.SetLastError(message);
        return false;
    } catch (...) {
        image.SetLastError("Out of memory");
        return false;
    }
}

// Exposed for tests: one step of HslToRgb.
float HueToRgb(float m1, float m2, float hue);
