// Reading and writing helpers shared by the BMP, ICO, GIF, TGA, PCX, WBMP and metafile codecs.
//
// StreamByteReader buffers a CRasterFile for byte-at-a-time decoders (run-length and LZW data) and
// knows the logical position, so a decoder can hand the stream back exactly after what it consumed.
// StreamWriter remembers whether every write went through: an encoder asks Finish() at the end,
// which also flushes the stream, so a full disk is reported as a failed save and never as success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "formats/codecs/raster_file.h"
#include "formats/codecs/raster_image.h"

class StreamByteReader {
public:
    explicit StreamByteReader(CRasterFile* stream) : stream_(stream) {}

    // The next byte, or -1 at the end of the data.
    int Get()
    {
        if (next_ == end_ && !Refill())
            return -1;
        return buffer_[next_++];
    }

    // Copies up to n bytes; returns how many were available.
    size_t Read(uint8_t* out, size_t n)
    {
        size_t done = 0;
        while (done < n) {
            if (next_ == end_ && !Refill())
                break;
            const size_t take = std::min(n - done, end_ - next_);
            std::memcpy(out + done, buffer_ + next_, take);
            next_ += take;
            done += take;
        }
        return done;
    }

    bool ReadExact(uint8_t* out, size_t n) { return Read(out, n) == n; }

    // Skips n bytes; false when the data ends first.
    bool Skip(uint64_t n)
    {
        while (n > 0) {
            if (next_ == end_ && !Refill())
                return false;
            const size_t take = static_cast<size_t>(std::min<uint64_t>(n, end_ - next_));
            next_ += take;
            n -= take;
        }
        return true;
    }

    // Moves the underlying stream back to just after the last byte this reader handed out.
    void Sync()
    {
        if (next_ != end_)
            stream_->Seek(-static_cast<int32_t>(end_ - next_), 1);
        next_ = end_ = 0;
    }

    bool AtEnd()
    {
        return next_ == end_ && !Refill();
    }

private:
    bool Refill()
    {
        if (!stream_ || exhausted_)
            return false;
        next_ = 0;
        end_ = stream_->Read(buffer_, 1, sizeof buffer_);
        if (end_ == 0)
            exhausted_ = true;
        return end_ > 0;
    }

    CRasterFile* stream_;
    uint8_t buffer_[16384];
    size_t next_ = 0;
    size_t end_ = 0;
    bool exhausted_ = false;
};

class StreamWriter {
public:
    explicit StreamWriter(CRasterFile* stream) : stream_(stream) {}

    bool Write(const void* data, size_t n)
    {
        if (n == 0)
            return ok_;
        if (!ok_ || !stream_ || stream_->Write(data, 1, n) != n)
            ok_ = false;
        return ok_;
    }
    bool Put(uint8_t byte) { return Write(&byte, 1); }
    bool PutLE16(uint16_t v)
    {
        const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        return Write(b, 2);
    }
    bool PutLE32(uint32_t v)
    {
        const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
        return Write(b, 4);
    }

    bool ok() const { return ok_; }
    // True when every write went through and the stream accepted the flush.
    bool Finish()
    {
        if (ok_ && (!stream_->Flush() || stream_->Error() > 0))
            ok_ = false;
        return ok_;
    }

private:
    CRasterFile* stream_;
    bool ok_ = true;
};

// Reads exactly n bytes from a stream; false on a short read.
inline bool ReadExact(CRasterFile* stream, void* out, size_t n)
{
    return n == 0 || stream->Read(out, 1, n) == n;
}

// CRasterImage::CheckedCreate with the size checked first in overflow-free arithmetic, so that
// any width and height a file declares are refused cleanly when the block would pass the limit.
inline void CreateForDecode(CRasterImage& image, int64_t width, int64_t height, uint32_t bitsPerPixel,
                            uint32_t format, const char* message)
{
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
        throw CodecFailure(message);
    const int64_t depth = bitsPerPixel <= 1 ? 1 : bitsPerPixel <= 4 ? 4 : bitsPerPixel <= 8 ? 8 : 24;
    const int64_t rowBytes = ((width * depth + 31) / 32) * 4;
    const int64_t limit = RasterImageByteLimit();
    if (rowBytes > limit || height > limit / rowBytes)
        throw CodecFailure(message);
    image.CheckedCreate(width, height, bitsPerPixel, format, message);
}

// Notes the picture size a decoder has read from its file's header, and whether the decode was
// asked for no more than that (RasterInfo::sizeOnly): the decoder then returns true at once.
inline bool StopAtStatedSize(CRasterImage& image, int64_t width, int64_t height)
{
    image.info.statedWidth = width;
    image.info.statedHeight = height;
    return image.info.sizeOnly;
}

// Bounds the work of one decode by what the input can account for, before the work is done: a
// short file must not make a decoder create, fill or draw gigabytes. Any file may spend `floor`
// units (pixels or bytes, as the decoder counts them) and every byte of input `perByte` more; each
// decoder picks `perByte` above the most its format can expand one byte, so no valid file is
// refused. Past the bound Charge throws `message`.
class DecodeBudget {
public:
    DecodeBudget(int64_t inputBytes, int64_t perByte, int64_t floor, const char* message)
        : left_(floor + std::max<int64_t>(inputBytes, 0) * perByte), message_(message)
    {
    }

    void Charge(int64_t units)
    {
        if (units < 0 || units > left_)
            throw CodecFailure(message_);
        left_ -= units;
    }

private:
    int64_t left_;
    const char* message_;
};

// What a stream holds from its current position to its end (0 when unknown).
inline int64_t BytesLeftIn(CRasterFile* stream)
{
    const int32_t size = stream->Size();
    const int32_t at = stream->Tell();
    return size > at && at >= 0 ? static_cast<int64_t>(size) - at : 0;
}

// Any decoder may make a block of this many bytes whatever its input; the rest must be accounted
// for by the bytes left in the stream.
constexpr int64_t kRasterByteFloor = int64_t{64} << 20;
// Block bytes one input byte may stand for in run-length formats (BMP, TGA and PCX runs reach at
// most 128 pixels of 3 bytes for 2 to 4 bytes of input), with room for row skips.
constexpr int64_t kRunLengthBytesPerByte = 1024;
// Deflate expands a byte at most about 1032 times, and packed depths double in our blocks. (JPEG
// has its own bound, in jpeg/jpeg_limits.h.)
constexpr int64_t kDeflateBytesPerByte = 4096;

// Refuses, before anything is allocated, a width x height block at `bitsPerPixel` that the bytes
// left in `stream` cannot account for at `perByte` block bytes each beyond kRasterByteFloor.
inline void CheckStreamHoldsRaster(CRasterFile* stream, int64_t width, int64_t height, uint32_t bitsPerPixel,
                                   int64_t perByte, const char* message)
{
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
        return;
    const int64_t depth = bitsPerPixel <= 1 ? 1 : bitsPerPixel <= 4 ? 4 : bitsPerPixel <= 8 ? 8 : 24;
    const int64_t rowBytes = ((width * depth + 31) / 32) * 4;
    const int64_t limit = RasterImageByteLimit();
    if (rowBytes > limit || height > limit / rowBytes)
        return;  // beyond any block: CreateForDecode refuses it with the codec's own message
    DecodeBudget budget(BytesLeftIn(stream), perByte, kRasterByteFloor, message);
    budget.Charge(rowBytes * height);
}
