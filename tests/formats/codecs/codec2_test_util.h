// Helpers for the codec tests of the BMP, ICO, GIF, TIFF, TGA, PCX, WBMP and metafile codecs: run a
// codec class the way the format dispatch does, build small images and compare them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_io.h"
#include "formats/codecs/raster_file.h"
#include "formats/codecs/raster_image.h"

using Bytes = std::vector<uint8_t>;

// Decodes bytes with codec class C into `image` as the dispatch does: a fresh codec object, the
// caller's frame number handed in, its content taken over on success.
template <typename C>
bool DecodeWithCodec(CRasterImage& image, const Bytes& bytes, int32_t frame = 0)
{
    CRasterMemFile stream(bytes.data(), static_cast<int32_t>(bytes.size()));
    C codec;
    codec.info.frame = frame;
    if (codec.Decode(&stream)) {
        image.TakeOver(codec);
        return true;
    }
    image.SetLastError(codec.info.lastError);
    image.info.frameCount = codec.info.frameCount;
    return false;
}

// Encodes `image` with codec class C through a borrowing codec object into memory.
template <typename C>
bool EncodeWithCodec(const CRasterImage& image, Bytes& out, std::string* error = nullptr)
{
    CRasterMemFile stream;
    C codec;
    codec.BorrowFrom(image);
    const bool ok = codec.Encode(&stream);
    if (error)
        *error = codec.info.lastError;
    if (ok)
        out.assign(stream.buffer, stream.buffer + stream.size);
    return ok;
}

// Encodes into /dev/full: every codec must report the lost data as a failure.
template <typename C>
bool EncodeToDevFull(const CRasterImage& image)
{
    std::FILE* file = std::fopen("/dev/full", "wb");
    if (!file)
        return false;
    bool ok;
    {
        CRasterIOFile stream(file, false);
        C codec;
        codec.BorrowFrom(image);
        ok = codec.Encode(&stream);
    }
    std::fclose(file);
    return ok;
}

// A deterministic image of the given depth; paletted images get a distinct palette.
inline void MakeTestImage(CRasterImage& image, int32_t width, int32_t height, uint32_t bpp, uint32_t seed = 7)
{
    ASSERT_NE(image.Create(width, height, bpp, image.info.format), nullptr);
    const uint32_t entries = image.header.biClrUsed;
    for (uint32_t i = 0; i < entries; ++i)
        image.SetPaletteColor(static_cast<uint8_t>(i), static_cast<uint8_t>(i * 37 + seed),
                              static_cast<uint8_t>(255 - i * 11), static_cast<uint8_t>(i * 5 + 1));
    uint32_t state = seed;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            if (entries)
                image.SetPixelIndex(x, y, static_cast<uint8_t>((state >> 24) % entries));
            else
                image.SetPixelColor(x, y, RGBQUAD{static_cast<uint8_t>(x * 9 + y), static_cast<uint8_t>(state >> 24),
                                                  static_cast<uint8_t>(y * 13 + (x & 3)), 0});
        }
}

inline void ExpectSamePixels(const CRasterImage& a, const CRasterImage& b)
{
    ASSERT_TRUE(a.IsValid());
    ASSERT_TRUE(b.IsValid());
    ASSERT_EQ(a.GetWidth(), b.GetWidth());
    ASSERT_EQ(a.GetHeight(), b.GetHeight());
    int mismatches = 0;
    for (int32_t y = 0; y < a.GetHeight(); ++y)
        for (int32_t x = 0; x < a.GetWidth(); ++x) {
            const RGBQUAD p = a.GetPixelColor(x, y), q = b.GetPixelColor(x, y);
            if ((p.rgbBlue != q.rgbBlue || p.rgbGreen != q.rgbGreen || p.rgbRed != q.rgbRed) && ++mismatches < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(p.rgbRed) << "," << int(p.rgbGreen) << ","
                              << int(p.rgbBlue) << " vs " << int(q.rgbRed) << "," << int(q.rgbGreen) << ","
                              << int(q.rgbBlue);
        }
    EXPECT_EQ(mismatches, 0);
}

// Byte buffer builder for hand-made fixtures.
struct ByteBuilder {
    Bytes bytes;
    ByteBuilder& u8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); return *this; }
    ByteBuilder& le16(uint32_t v) { u8(v); return u8(v >> 8); }
    ByteBuilder& le32(uint32_t v) { le16(v); return le16(v >> 16); }
    ByteBuilder& be16(uint32_t v) { u8(v >> 8); return u8(v); }
    ByteBuilder& be32(uint32_t v) { be16(v >> 16); return be16(v); }
    ByteBuilder& raw(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); return *this; }
    ByteBuilder& text(const char* s) { while (*s) u8(static_cast<uint8_t>(*s++)); return *this; }
    ByteBuilder& fill(size_t n, uint8_t v = 0) { bytes.insert(bytes.end(), n, v); return *this; }
    size_t size() const { return bytes.size(); }
};

// Every prefix of a valid file must decode or fail cleanly; the sanitizers catch overruns.
template <typename C>
void DecodeEveryPrefix(const Bytes& file, size_t step = 1)
{
    for (size_t n = 0; n < file.size(); n += step) {
        Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        CRasterImage image(0);
        DecodeWithCodec<C>(image, prefix);
    }
}
