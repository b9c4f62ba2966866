// Pixel buffers: the one plain record that holds every image, layer, mask, thumbnail and tile.
//
// The record is untagged; its owner knows which of the four formats it holds:
//   Plane8  1 byte per pixel  (masks, selections; 255 = fully selected)
//   Plane16 1 u16 per pixel
//   Bgra8   bytes B, G, R, A in 8-bit sRGB
//   Bgra16  u16 B, G, R, A, the linear working format
// Rows follow each other without padding and `data` is aligned to 16 bytes inside `block`.
// Nothing here locks: a buffer shared between threads is synchronised by its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

struct PixelBuffer {
    uint8_t* block;      // the allocation the record owns, or null
    uint8_t* data;       // first pixel, 16-byte aligned inside block; null when empty
    int32_t width;
    int32_t height;
    int32_t byteCount;   // bytes of pixel data
    int32_t pixelCount;  // width * height (not maintained for Plane8)
};

struct Bgra16Pixel {
    uint16_t b, g, r, a;
};
static_assert(sizeof(Bgra16Pixel) == 8);

// Largest byte count a buffer may hold: its size fields are signed 32-bit and the block carries
// 16 bytes of alignment slack.
constexpr int64_t kMaxPixelBufferBytes = INT32_MAX - 16;

// Byte count for width x height pixels of bytesPerPixel, or -1 when the size is not positive or
// does not fit a buffer.
int64_t PixelBufferBytes(int64_t width, int64_t height, int bytesPerPixel);

void InitPixelBuffer(PixelBuffer* buffer);

// Allocation: true on success; on failure `data` is null. An unchanged size keeps the block and its
// contents. Plane8 leaves pixelCount alone and keeps width/height on failure; the others leave the
// whole record zero on failure.
bool AllocPlane8Buffer(PixelBuffer* buffer, int width, int height);
bool AllocPlane16Buffer(PixelBuffer* buffer, int width, int height);
bool AllocBgra8Buffer(PixelBuffer* buffer, int width, int height);
bool AllocBgra16Buffer(PixelBuffer* buffer, int width, int height);

// Copies src into dst, reusing dst's block when its byte count matches (photo-sized copies run in
// bands on the row workers). False for an empty or null
// source (dst unchanged) or a failed allocation.
bool CopyBgra8Buffer(PixelBuffer* dst, const PixelBuffer* src);
bool CopyBgra16Buffer(PixelBuffer* dst, const PixelBuffer* src);

// Photo-sized blocks (16 MiB and more) that were freed are kept a short while for the next buffer
// of about their size, so that it is not cleared page by page by the kernel; their contents are
// whatever they held. A fresh 16-bit block of a layer's size (64 MiB and more) has one more of its
// size made ready this way (KeepSparePixelBlocks): the history step's copy of a new layer follows.
// This gives every kept block back now, and drops a spare waiting to be made.
void ReleaseRecycledPixelBlocks();
// Makes sure `count` blocks (at most 2) for pixelBytes wait among the kept ones: when fewer do, a
// thread of its own has the kernel clear fresh ones and keeps them, so that the next photo-sized
// buffers start warm. Returns at once; sizes below the kept blocks', or blocks that would take
// more than seven tenths of the store (an enlarged 24-megapixel layer still fits), are ignored.
// Asked while a spare of another size is being made, it is made next (the latest such ask only).
void KeepSparePixelBlocks(int64_t pixelBytes, int count);
// The largest block KeepSparePixelBlocks makes ready: a copy of more bytes always starts cold.
int64_t LargestSparePixelBlockBytes();
// While it lives, fresh layer-sized blocks made on this thread start no spare: a thread whose
// pictures never get a history step (a batch's photo) would only add the spare to its peak.
class NoLayerSparesScope {
public:
    NoLayerSparesScope();
    ~NoLayerSparesScope();
    NoLayerSparesScope(const NoLayerSparesScope&) = delete;
    NoLayerSparesScope& operator=(const NoLayerSparesScope&) = delete;

private:
    bool previous_;
};
// Sets the most bytes the kept blocks may hold at once (at most the store's own 640 MiB, 0 keeps
// none) and gives back the oldest at once to fit it; returns the limit it replaces. Work that counts
// every byte it holds (a batch's photos in flight) lowers it while it runs and puts it back after.
int64_t SetRecycledPixelLimit(int64_t bytes);
// Pixel blocks the allocators could not get, counted over the whole run: a caller whose work
// failed compares the count before and after to tell the user that memory ran out rather than
// that the input was bad.
uint64_t PixelBlocksRefused();
// Refuses every pixel block above `bytes` as if memory had run out (negative: no ceiling, the
// default); returns the ceiling it replaces. Lets the roads that meet a full memory be walked on
// a machine that has plenty.
int64_t SetPixelBlockCeiling(int64_t bytes);
// Spare blocks are still being made; and the bytes the kept blocks hold (tests).
bool SparePixelBlockPending();
int64_t RecycledPixelBytes();

// Frees any format and zeroes the record. Returns 0.
int FreePixelBuffer(PixelBuffer* buffer);
// Frees the block only: width, height and byteCount keep their values (a freed mask still reports
// its former size; code that tests for a mask tests `data`).
void FreePlane8Buffer(PixelBuffer* buffer);

// Address of pixel (x, y) of a Bgra8 buffer; no bounds checks.
inline uint8_t* Bgra8PixelAddress(const PixelBuffer* buffer, int x, int y)
{
    return buffer->data + (static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(buffer->width)) * 4;
}

inline Bgra16Pixel* Bgra16Pixels(const PixelBuffer* buffer)
{
    return reinterpret_cast<Bgra16Pixel*>(buffer->data);
}

inline Bgra16Pixel* Bgra16Row(const PixelBuffer* buffer, int y)
{
    return Bgra16Pixels(buffer) + static_cast<size_t>(y) * static_cast<size_t>(buffer->width);
}

// Channel extraction: byte/channel index 0 B, 1 G, 2 R, 3 A. False when the source is empty, the
// index is out of range or the allocation fails.
bool ExtractChannel8(PixelBuffer* dst, const PixelBuffer* src, int byteIndex);
bool ExtractChannel16(PixelBuffer* dst, const PixelBuffer* src, int channelIndex);
// All four channels of a Bgra16 buffer in one pass over it: planes[0] B .. planes[3] A.
bool ExtractChannels16(PixelBuffer* const planes[4], const PixelBuffer* src);

// Union and subtraction of selection planes. A destination without pixels or of another size becomes
// a copy of src. False when src is empty or the copy cannot be allocated.
bool AddPlane8(PixelBuffer* dst, const PixelBuffer* src);
bool SubtractPlane8(PixelBuffer* dst, const PixelBuffer* src);

// Raw BGR files (u32 width, u32 height, rows of B, G, R; the print code's temporary images).
// SaveRawBgr: false when the buffer is empty or the file cannot be written completely.
// LoadRawBgr: false only when the file cannot be opened; a header width or height outside 1..65535,
// or one whose rows the file is too short to hold, gives true with an empty buffer carrying the
// header's sizes (callers test `data`).
bool SaveRawBgr(const PixelBuffer* buffer, const std::filesystem::path& path);
bool LoadRawBgr(PixelBuffer* buffer, const std::filesystem::path& path);

// RAII owner for buffers that live in a scope (working buffers of algorithms, tests).
class ScopedPixelBuffer {
public:
    ScopedPixelBuffer() { InitPixelBuffer(&buffer_); }
    ~ScopedPixelBuffer() { FreePixelBuffer(&buffer_); }
    ScopedPixelBuffer(const ScopedPixelBuffer&) = delete;
    ScopedPixelBuffer& operator=(const ScopedPixelBuffer&) = delete;

    PixelBuffer* get() { return &buffer_; }
    const PixelBuffer* get() const { return &buffer_; }
    PixelBuffer* operator->() { return &buffer_; }
    const PixelBuffer* operator->() const { return &buffer_; }
    operator PixelBuffer*() { return &buffer_; }
    operator const PixelBuffer*() const { return &buffer_; }

private:
    PixelBuffer buffer_;
};
