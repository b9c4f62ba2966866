// Working memory taken from the system and given straight back to it.
//
// A block the allocator hands out below its mapping threshold (which grows with every large block
// freed) is kept in the allocating thread's pool once freed, and each worker's pool keeps its
// largest working set for the rest of the process. Buffers of a few hundred KB and more that live
// for a stage or a band of the photo-sized passes come from here instead: released, they leave
// nothing behind beside the result.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/pixel_buffer.h"

class SystemBlock {
public:
    SystemBlock() = default;
    ~SystemBlock() { Release(); }
    SystemBlock(const SystemBlock&) = delete;
    SystemBlock& operator=(const SystemBlock&) = delete;
    SystemBlock(SystemBlock&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
    {
    }
    SystemBlock& operator=(SystemBlock&& other) noexcept
    {
        if (this != &other) {
            Release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }

    // Room for at least `bytes`, page-aligned; a block already large enough is kept with its
    // contents (a fresh one reads as zeros). False when the system has none to give.
    bool Reserve(size_t bytes)
    {
        if (bytes <= size_ && data_)
            return true;
        Release();
        if (bytes == 0)
            bytes = 1;
        // Blocks of several MB are made for each run: in huge pages their first touch costs a
        // fault per 2 MB instead of per 4 KB. They start on a huge page, so that only their last
        // part short of one takes small pages (a block's unaligned head of up to 2 MB cost some
        // 500 faults more, about as long as the band's work in it under a virtual machine).
        constexpr uintptr_t kHugePage = 2u << 20;
        const size_t slack = bytes >= kHugePage ? kHugePage : 0;
        void* p = mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return false;
        const uintptr_t mapped = reinterpret_cast<uintptr_t>(p);
        const uintptr_t start = slack ? (mapped + kHugePage - 1) & ~(kHugePage - 1) : mapped;
        if (slack) {
            const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
            const uintptr_t used = start + ((bytes + page - 1) & ~(page - 1));
            if (start > mapped)
                munmap(p, start - mapped);
            if (mapped + bytes + slack > used)
                munmap(reinterpret_cast<void*>(used), mapped + bytes + slack - used);
        }
        data_ = reinterpret_cast<uint8_t*>(start);
        size_ = bytes;
        const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
        const uintptr_t end = (start + bytes) & ~(kHugePage - 1);
#ifdef MADV_HUGEPAGE
        if (end > first)
            madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
        return true;
    }

    void Release()
    {
        if (data_)
            munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }

    uint8_t* bytes() const { return data_; }
    size_t size() const { return size_; }
    template <typename T>
    T* As(size_t byteOffset = 0) const
    {
        return reinterpret_cast<T*>(data_ + byteOffset);
    }

    // The record becomes a buffer of width x height pixels of bytesPerPixel at byteOffset, owning
    // nothing (block stays null); a block it had been given elsewhere is freed first. byteOffset
    // keeps the 16-byte alignment of pixel rows when it is a multiple of 16.
    void Lend(PixelBuffer* record, size_t byteOffset, int width, int height, int bytesPerPixel) const
    {
        FreePixelBuffer(record);
        record->data = data_ + byteOffset;
        record->width = width;
        record->height = height;
        record->byteCount = width * height * bytesPerPixel;
        record->pixelCount = width * height;
    }

    // Bytes rounded up so that a buffer placed after them stays 64-byte aligned.
    static size_t Aligned(size_t bytes) { return (bytes + 63) / 64 * 64; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};
