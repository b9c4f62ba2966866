#include "core/pixel_buffer.h"

#include "core/pixel_block_limits.h"


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/algorithm.h"
#include "core/byte_io.h"
#include "core/parallel_rows.h"
#include "core/safe_file.h"

namespace {

// A block starts with its capacity (8 bytes), then up to 16 bytes of slack before the aligned data.
constexpr size_t kBlockHeadBytes = 8;
constexpr size_t kBlockSlackBytes = kBlockHeadBytes + 24;

uint8_t* AlignedData(uint8_t* block)
{
    const auto address = reinterpret_cast<uintptr_t>(block + kBlockHeadBytes);
    return block + kBlockHeadBytes - (address % 16) + 16;
}

int64_t BlockCapacity(const uint8_t* block)
{
    int64_t capacity;
    std::memcpy(&capacity, block, sizeof capacity);
    return capacity;
}

// Photo-sized blocks freed a moment ago wait here for the next buffer of about their size: an
// undo, a turn or a dialog's saved copy would otherwise have the kernel clear every page of a
// fresh block before the first byte is written, which costs more than filling it. A few blocks and
// a bounded total are kept, none for long. A copy to the clipboard frees two or three blocks of
// its own on the way (8-bit and dithering buffers): with room for only two they pushed out the
// layer-sized block that the paste right after wanted.
constexpr int64_t kRecycledMinBytes = int64_t{16} << 20;
constexpr int64_t kRecycledTotalBytes = int64_t{640} << 20;
// A fresh 16-bit block of at least this size (a layer of eight megapixels and more) starts a spare of
// its own size: a new layer is followed by its history step's copy, which would otherwise have the
// kernel clear every page of a fresh block while the user waits.
constexpr int64_t kLayerSpareMinBytes = int64_t{64} << 20;
constexpr size_t kRecycledBlockCount = 5;
constexpr auto kRecycledKeep = std::chrono::seconds(30);
// Set on a thread whose layers never get a history step (NoLayerSparesScope).
thread_local bool noLayerSpares = false;

struct RecycledBlock {
    uint8_t* block;
    std::chrono::steady_clock::time_point since;
};

struct RecycledBlocks {
    std::mutex lock;
    std::vector<RecycledBlock> blocks;  // oldest first
    int64_t bytes = 0;
    // What the kept blocks may hold at once (SetRecycledPixelLimit).
    int64_t limit = kRecycledTotalBytes;

    // Gives back the oldest blocks until the kept ones hold at most keepBytes.
    void TrimTo(int64_t keepBytes)
    {
        while (!blocks.empty() && bytes > keepBytes) {
            bytes -= BlockCapacity(blocks.front().block);
            delete[] blocks.front().block;
            blocks.erase(blocks.begin());
        }
    }

    void DropOlderThan(std::chrono::steady_clock::time_point limit)
    {
        for (auto it = blocks.begin(); it != blocks.end();) {
            if (it->since < limit) {
                bytes -= BlockCapacity(it->block);
                delete[] it->block;
                it = blocks.erase(it);
            } else {
                ++it;
            }
        }
    }
};

// Never destroyed: buffers of static lifetime may still be freed while the program exits.
RecycledBlocks& Recycled()
{
    static RecycledBlocks* recycled = new RecycledBlocks;
    return *recycled;
}

// A kept block that holds pixelBytes without wasting more than a quarter of itself, or null.
uint8_t* TakeRecycledBlock(int64_t pixelBytes)
{
    if (pixelBytes < kRecycledMinBytes)
        return nullptr;
    RecycledBlocks& recycled = Recycled();
    std::lock_guard<std::mutex> guard(recycled.lock);
    recycled.DropOlderThan(std::chrono::steady_clock::now() - kRecycledKeep);
    for (auto it = recycled.blocks.rbegin(); it != recycled.blocks.rend(); ++it) {
        const int64_t capacity = BlockCapacity(it->block);
        if (capacity >= pixelBytes && capacity - capacity / 4 <= pixelBytes) {
            uint8_t* block = it->block;
            recycled.bytes -= capacity;
            recycled.blocks.erase(std::next(it).base());
            return block;
        }
    }
    return nullptr;
}

void ReleaseBlock(uint8_t* block)
{
    if (!block)
        return;
    const int64_t capacity = BlockCapacity(block);
    if (capacity < kRecycledMinBytes) {
        delete[] block;
        return;
    }
    RecycledBlocks& recycled = Recycled();
    std::lock_guard<std::mutex> guard(recycled.lock);
    if (capacity > recycled.limit) {
        delete[] block;
        return;
    }
    recycled.DropOlderThan(std::chrono::steady_clock::now() - kRecycledKeep);
    while (!recycled.blocks.empty() &&
           (recycled.blocks.size() >= kRecycledBlockCount || recycled.bytes + capacity > recycled.limit)) {
        recycled.bytes -= BlockCapacity(recycled.blocks.front().block);
        delete[] recycled.blocks.front().block;
        recycled.blocks.erase(recycled.blocks.begin());
    }
    recycled.blocks.push_back({block, std::chrono::steady_clock::now()});
    recycled.bytes += capacity;
}

// Photo-sized blocks ask for huge pages: a fresh 24-megapixel layer is otherwise first touched
// through some fifty thousand page faults, which cost more than the work that fills it.
std::atomic<int64_t> BlockCeiling{INT64_MAX};
std::atomic<uint64_t> RefusedBlocks{0};

std::atomic<int64_t> BlocksBeforeRefusal{-1};

// Whether SetPixelBlocksBeforeRefusal refuses this block (the one it counted down to, once).
bool RefusedByCount()
{
    int64_t left = BlocksBeforeRefusal.load(std::memory_order_relaxed);
    while (left >= 0 && !BlocksBeforeRefusal.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
    }
    return left == 0;
}

uint8_t* NewBlock(int64_t pixelBytes, bool* fresh = nullptr)
{
    if (pixelBytes > BlockCeiling.load(std::memory_order_relaxed) || RefusedByCount()) {
        RefusedBlocks.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    if (uint8_t* block = TakeRecycledBlock(pixelBytes))
        return block;
    if (fresh)
        *fresh = true;
    const size_t bytes = static_cast<size_t>(pixelBytes) + kBlockSlackBytes;
    uint8_t* block = new (std::nothrow) uint8_t[bytes];
    if (!block) {
        ReleaseRecycledPixelBlocks();
        block = new (std::nothrow) uint8_t[bytes];
    }
    if (!block) {
        RefusedBlocks.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    std::memcpy(block, &pixelBytes, sizeof pixelBytes);
    AdviseTransparentHugePages(block, bytes);
    return block;
}

// Shared rule of the Plane8 and Plane16 allocators.
bool AllocPlane(PixelBuffer* buffer, int width, int height, int bytesPerPixel)
{
    if (buffer->data && buffer->width == width && buffer->height == height)
        return true;
    ReleaseBlock(buffer->block);
    buffer->block = nullptr;
    buffer->data = nullptr;
    const int64_t bytes = PixelBufferBytes(width, height, bytesPerPixel);
    if (bytes < 0)
        return false;
    uint8_t* block = NewBlock(bytes);
    if (!block)
        return false;
    buffer->block = block;
    buffer->data = AlignedData(block);
    buffer->width = width;
    buffer->height = height;
    buffer->byteCount = static_cast<int32_t>(bytes);
    if (bytesPerPixel != 1)
        buffer->pixelCount = width * height;
    return true;
}

// Shared rule of the Bgra8 and Bgra16 allocators.
bool AllocBgra(PixelBuffer* buffer, int width, int height, int bytesPerPixel)
{
    const int64_t bytes = PixelBufferBytes(width, height, bytesPerPixel);
    const bool keep = buffer->data && buffer->width == width && buffer->height == height &&
                      bytes >= 0 && buffer->byteCount == bytes;
    if (!keep) {
        if (buffer->data || buffer->block)
            ReleaseBlock(buffer->block);
        InitPixelBuffer(buffer);
        if (bytes < 0)
            return false;
        bool fresh = false;
        uint8_t* block = NewBlock(bytes, &fresh);
        if (!block)
            return false;
        buffer->block = block;
        buffer->data = AlignedData(block);
        if (fresh && bytesPerPixel == 8 && bytes >= kLayerSpareMinBytes && !noLayerSpares)
            KeepSparePixelBlocks(bytes, 1);
    }
    buffer->width = width;
    buffer->height = height;
    buffer->pixelCount = width * height;
    buffer->byteCount = static_cast<int32_t>(bytes);
    return true;
}

// A photo-sized copy runs in bands on the row workers: the pages of a fresh block are then
// faulted in on every core at once rather than one after another.
void CopyBytesInBands(uint8_t* dst, const uint8_t* src, int64_t bytes)
{
    constexpr int64_t kBandBytes = int64_t{1} << 20;
    if (bytes < 8 * kBandBytes) {
        std::memcpy(dst, src, static_cast<size_t>(bytes));
        return;
    }
    ParallelRows((bytes + kBandBytes - 1) / kBandBytes, 4, [&](int64_t first, int64_t end) {
        const int64_t from = first * kBandBytes;
        const int64_t to = std::min(end * kBandBytes, bytes);
        std::memcpy(dst + from, src + from, static_cast<size_t>(to - from));
    });
}

bool CopyBgra(PixelBuffer* dst, const PixelBuffer* src, int bytesPerPixel)
{
    if (!src || !src->data || !dst)
        return false;
    if (dst->data && dst->byteCount == src->byteCount) {
        dst->width = src->width;
        dst->height = src->height;
        dst->pixelCount = src->pixelCount;
    } else if (!AllocBgra(dst, src->width, src->height, bytesPerPixel)) {
        return false;
    }
    dst->byteCount = src->byteCount;
    CopyBytesInBands(dst->data, src->data, src->byteCount);
    return true;
}

bool CopyPlane8(PixelBuffer* dst, const PixelBuffer* src)
{
    if (!AllocPlane8Buffer(dst, src->width, src->height))
        return false;
    std::memcpy(dst->data, src->data, static_cast<size_t>(dst->byteCount));
    return true;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Spare blocks are made by one thread at a time; the size it makes, or 0.
std::atomic<int64_t> SpareBeingMade{0};
// A spare of another size asked for while that thread works: it makes this one next. A layer whose
// size just changed (an image size's result) asks while the old size's spare is still being made,
// and its history copy would otherwise find none.
struct WantedSpare {
    std::mutex lock;
    int64_t pixelBytes = 0;
    int count = 0;
};
WantedSpare& NextSpare()
{
    static WantedSpare* wanted = new WantedSpare;
    return *wanted;
}

int KeptBlocksFor(int64_t pixelBytes)
{
    RecycledBlocks& recycled = Recycled();
    std::lock_guard<std::mutex> guard(recycled.lock);
    int count = 0;
    for (const RecycledBlock& kept : recycled.blocks) {
        const int64_t capacity = BlockCapacity(kept.block);
        count += capacity >= pixelBytes && capacity - capacity / 4 <= pixelBytes;
    }
    return count;
}

}  // namespace

NoLayerSparesScope::NoLayerSparesScope() : previous_(noLayerSpares)
{
    noLayerSpares = true;
}

NoLayerSparesScope::~NoLayerSparesScope()
{
    noLayerSpares = previous_;
}

void KeepSparePixelBlocks(int64_t pixelBytes, int count)
{
    count = std::min(count, 2);
    if (pixelBytes < kRecycledMinBytes || pixelBytes * count > LargestSparePixelBlockBytes() ||
        KeptBlocksFor(pixelBytes) >= count)
        return;
    {
        WantedSpare& next = NextSpare();
        std::lock_guard<std::mutex> guard(next.lock);
        int64_t idle = 0;
        if (!SpareBeingMade.compare_exchange_strong(idle, pixelBytes)) {
            if (idle != pixelBytes) {
                next.pixelBytes = pixelBytes;
                next.count = count;
            }
            return;
        }
    }
    // Detached: it touches only its own blocks and the store, which is never destroyed. No thread
    // can be had when memory runs short: then no spare is made.
    try {
        std::thread([pixelBytes, count] {
            int64_t size = pixelBytes;
            int wanted = count;
            for (;;) {
                const size_t bytes = static_cast<size_t>(size) + kBlockSlackBytes;
                for (int made = KeptBlocksFor(size); made < wanted; ++made) {
                    uint8_t* block = new (std::nothrow) uint8_t[bytes];
                    if (!block)
                        break;
                    std::memcpy(block, &size, sizeof size);
                    AdviseTransparentHugePages(block, bytes);
                    // One write a page has the kernel clear it now, here, instead of under the next fill.
                    for (size_t at = kBlockHeadBytes; at < bytes; at += 4096)
                        block[at] = 0;
                    ReleaseBlock(block);
                }
                WantedSpare& next = NextSpare();
                std::lock_guard<std::mutex> guard(next.lock);
                if (next.pixelBytes == 0) {
                    SpareBeingMade = 0;
                    return;
                }
                size = std::exchange(next.pixelBytes, 0);
                wanted = next.count;
                SpareBeingMade = size;
            }
        }).detach();
    } catch (const std::system_error&) {
        SpareBeingMade = 0;
    }
}

int64_t LargestSparePixelBlockBytes()
{
    return kRecycledTotalBytes * 7 / 10;
}

bool SparePixelBlockPending()
{
    return SpareBeingMade.load() != 0;
}

int64_t RecycledPixelBytes()
{
    RecycledBlocks& recycled = Recycled();
    std::lock_guard<std::mutex> guard(recycled.lock);
    return recycled.bytes;
}

int64_t SetRecycledPixelLimit(int64_t bytes)
{
    RecycledBlocks& recycled = Recycled();
    std::lock_guard<std::mutex> guard(recycled.lock);
    const int64_t previous = recycled.limit;
    recycled.limit = std::clamp<int64_t>(bytes, 0, kRecycledTotalBytes);
    recycled.TrimTo(recycled.limit);
    return previous;
}

void ReleaseRecycledPixelBlocks()
{
    {
        WantedSpare& next = NextSpare();
        std::lock_guard<std::mutex> guard(next.lock);
        next.pixelBytes = 0;
    }
    RecycledBlocks& recycled = Recycled();
    std::lock_guard<std::mutex> guard(recycled.lock);
    recycled.DropOlderThan(std::chrono::steady_clock::time_point::max());
}

int64_t PixelBufferBytes(int64_t width, int64_t height, int bytesPerPixel)
{
    if (width <= 0 || height <= 0 || bytesPerPixel <= 0)
        return -1;
    if (width > kMaxPixelBufferBytes || height > kMaxPixelBufferBytes)
        return -1;
    const int64_t pixels = width * height;
    if (pixels > kMaxPixelBufferBytes / bytesPerPixel)
        return -1;
    return pixels * bytesPerPixel;
}

void InitPixelBuffer(PixelBuffer* buffer)
{
    *buffer = PixelBuffer{};
}

bool AllocPlane8Buffer(PixelBuffer* buffer, int width, int height)
{
    return AllocPlane(buffer, width, height, 1);
}

bool AllocPlane16Buffer(PixelBuffer* buffer, int width, int height)
{
    return AllocPlane(buffer, width, height, 2);
}

bool AllocBgra8Buffer(PixelBuffer* buffer, int width, int height)
{
    return AllocBgra(buffer, width, height, 4);
}

bool AllocBgra16Buffer(PixelBuffer* buffer, int width, int height)
{
    return AllocBgra(buffer, width, height, 8);
}

bool CopyBgra8Buffer(PixelBuffer* dst, const PixelBuffer* src)
{
    return CopyBgra(dst, src, 4);
}

bool CopyBgra16Buffer(PixelBuffer* dst, const PixelBuffer* src)
{
    return CopyBgra(dst, src, 8);
}

int FreePixelBuffer(PixelBuffer* buffer)
{
    if (!buffer)
        return 0;
    // The pointer is cleared with an ordered store before the block goes back: a thread that only
    // looks for a picture without the owner's lock (a watcher of a list item's picture) reads a
    // pointer that is written in order, and one that finds it cleared never reaches the block.
    uint8_t* block = buffer->block;
    std::atomic_ref<uint8_t*>(buffer->data).store(nullptr, std::memory_order_release);
    buffer->block = nullptr;
    buffer->width = buffer->height = 0;
    buffer->byteCount = buffer->pixelCount = 0;
    ReleaseBlock(block);
    return 0;
}

void FreePlane8Buffer(PixelBuffer* buffer)
{
    if (!buffer)
        return;
    ReleaseBlock(buffer->block);
    buffer->block = nullptr;
    buffer->data = nullptr;
}

bool ExtractChannel8(PixelBuffer* dst, const PixelBuffer* src, int byteIndex)
{
    if (!src || !src->data || byteIndex < 0 || byteIndex > 3)
        return false;
    if (!AllocPlane8Buffer(dst, src->width, src->height))
        return false;
    const size_t count = static_cast<size_t>(src->width) * static_cast<size_t>(src->height);
    const uint8_t* in = src->data + byteIndex;
    for (size_t i = 0; i < count; ++i)
        dst->data[i] = in[i * 4];
    return true;
}

bool ExtractChannel16(PixelBuffer* dst, const PixelBuffer* src, int channelIndex)
{
    if (!src || !src->data || channelIndex < 0 || channelIndex > 3)
        return false;
    if (!AllocPlane16Buffer(dst, src->width, src->height))
        return false;
    const size_t count = static_cast<size_t>(src->width) * static_cast<size_t>(src->height);
    const auto* in = reinterpret_cast<const uint16_t*>(src->data) + channelIndex;
    auto* out = reinterpret_cast<uint16_t*>(dst->data);
    for (size_t i = 0; i < count; ++i)
        out[i] = in[i * 4];
    return true;
}

bool ExtractChannels16(PixelBuffer* const planes[4], const PixelBuffer* src)
{
    if (!src || !src->data)
        return false;
    for (int c = 0; c < 4; ++c)
        if (!planes[c] || !AllocPlane16Buffer(planes[c], src->width, src->height))
            return false;
    const size_t count = static_cast<size_t>(src->width) * static_cast<size_t>(src->height);
    const auto* in = reinterpret_cast<const uint16_t*>(src->data);
    uint16_t* out[4];
    for (int c = 0; c < 4; ++c)
        out[c] = reinterpret_cast<uint16_t*>(planes[c]->data);
    for (size_t i = 0; i < count; ++i) {
        out[0][i] = in[4 * i];
        out[1][i] = in[4 * i + 1];
        out[2][i] = in[4 * i + 2];
        out[3][i] = in[4 * i + 3];
    }
    return true;
}

bool AddPlane8(PixelBuffer* dst, const PixelBuffer* src)
{
    if (!src || !src->data)
        return false;
    if (!dst->data || dst->width != src->width || dst->height != src->height)
        return CopyPlane8(dst, src);
    for (int32_t i = 0; i < dst->byteCount; ++i) {
        const int s = src->data[i];
        if (s != 0) {
            const int d = dst->data[i];
            dst->data[i] = static_cast<uint8_t>(d + (255 - d) * s / 255);
        }
    }
    return true;
}

bool SubtractPlane8(PixelBuffer* dst, const PixelBuffer* src)
{
    if (!src || !src->data)
        return false;
    if (!dst->data || dst->width != src->width || dst->height != src->height)
        return CopyPlane8(dst, src);
    for (int32_t i = 0; i < dst->byteCount; ++i) {
        const int s = src->data[i];
        if (s != 0) {
            const int d = dst->data[i];
            dst->data[i] = static_cast<uint8_t>(d - d * s / 255);
        }
    }
    return true;
}

bool SaveRawBgr(const PixelBuffer* buffer, const std::filesystem::path& path)
{
    if (!buffer || !buffer->data)
        return false;
    SafeFileWriter file;
    if (!file.Open(path))
        return false;
    uint8_t header[8];
    StoreLE32(header, static_cast<uint32_t>(buffer->width));
    StoreLE32(header + 4, static_cast<uint32_t>(buffer->height));
    if (!file.Write(header, sizeof header))
        return false;
    const size_t rowBytes = static_cast<size_t>(buffer->width) * 3;
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[rowBytes]);
    if (!row)
        return false;
    for (int y = 0; y < buffer->height; ++y) {
        const uint8_t* in = Bgra8PixelAddress(buffer, 0, y);
        for (int x = 0; x < buffer->width; ++x) {
            row[x * 3] = in[x * 4];
            row[x * 3 + 1] = in[x * 4 + 1];
            row[x * 3 + 2] = in[x * 4 + 2];
        }
        if (!file.Write(row.get(), rowBytes))
            return false;
    }
    // A full disk shows up at the commit; the old file then stays as it was.
    return file.Commit();
}

bool LoadRawBgr(PixelBuffer* buffer, const std::filesystem::path& path)
{
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    FreePixelBuffer(buffer);
    uint8_t header[8];
    if (std::fread(header, 1, sizeof header, file.get()) != sizeof header)
        return true;
    const uint32_t width = LoadLE32(header);
    const uint32_t height = LoadLE32(header + 4);
    // The values read stay in the record so callers can report them; there are no pixels.
    buffer->width = static_cast<int32_t>(width);
    buffer->height = static_cast<int32_t>(height);
    if (width < 1 || width > 65535 || height < 1 || height > 65535)
        return true;
    // A header the file's length cannot hold is refused before anything is allocated: a few bytes
    // must not make us reserve and fill gigabytes.
    const uint64_t rowBytes = static_cast<uint64_t>(width) * 3;
    std::error_code error;
    const uintmax_t fileSize = std::filesystem::file_size(path, error);
    if (error || fileSize < sizeof header || (fileSize - sizeof header) / rowBytes < height)
        return true;
    buffer->width = buffer->height = 0;
    if (!AllocBgra8Buffer(buffer, static_cast<int>(width), static_cast<int>(height)))
        return true;
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[rowBytes]);
    int y = 0;
    if (row) {
        for (; y < static_cast<int>(height); ++y) {
            if (std::fread(row.get(), 1, rowBytes, file.get()) != rowBytes)
                break;
            uint8_t* out = Bgra8PixelAddress(buffer, 0, y);
            for (uint32_t x = 0; x < width; ++x) {
                out[x * 4] = row[x * 3];
                out[x * 4 + 1] = row[x * 3 + 1];
                out[x * 4 + 2] = row[x * 3 + 2];
                out[x * 4 + 3] = 255;
            }
        }
    }
    // A file that shrank while it was read: the rows it no longer delivers are black and opaque,
    // never left uninitialised.
    for (; y < static_cast<int>(height); ++y) {
        uint8_t* out = Bgra8PixelAddress(buffer, 0, y);
        for (uint32_t x = 0; x < width; ++x) {
            out[x * 4] = out[x * 4 + 1] = out[x * 4 + 2] = 0;
            out[x * 4 + 3] = 255;
        }
    }
    return true;
}

int64_t SetPixelBlockCeiling(int64_t bytes)
{
    return BlockCeiling.exchange(bytes < 0 ? INT64_MAX : bytes);
}

int64_t SetPixelBlocksBeforeRefusal(int64_t count)
{
    return BlocksBeforeRefusal.exchange(count < 0 ? -1 : count);
}

uint64_t PixelBlocksRefused()
{
    return RefusedBlocks.load(std::memory_order_relaxed);
}
