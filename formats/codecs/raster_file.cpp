#include "formats/codecs/raster_file.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

bool CRasterFile::PutC(uint8_t byte)
{
    return Write(&byte, 1, 1) == 1;
}

// ---- CRasterIOFile -------------------------------------------------------------------------

CRasterIOFile::~CRasterIOFile()
{
    Close();
}

bool CRasterIOFile::Close()
{
    if (file && closeFile) {
        const bool ok = std::fclose(file) == 0;
        file = nullptr;
        return ok;
    }
    return true;
}

size_t CRasterIOFile::Read(void* buffer, size_t itemSize, size_t itemCount)
{
    if (!file || !buffer || itemSize == 0)
        return 0;
    return std::fread(buffer, itemSize, itemCount, file);
}

size_t CRasterIOFile::Write(const void* buffer, size_t itemSize, size_t itemCount)
{
    if (!file || !buffer || itemSize == 0)
        return 0;
    return std::fwrite(buffer, itemSize, itemCount, file);
}

bool CRasterIOFile::Seek(int32_t offset, int origin)
{
    if (!file)
        return false;
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0)
        return false;
    return std::fseek(file, offset, whence) == 0;
}

int32_t CRasterIOFile::Tell()
{
    if (!file)
        return 0;
    const long position = std::ftell(file);
    return position < 0 || position > INT32_MAX ? -1 : static_cast<int32_t>(position);
}

int32_t CRasterIOFile::Size()
{
    if (!file)
        return -1;
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    const long end = std::ftell(file);
    std::fseek(file, here, SEEK_SET);
    return end < 0 || end > INT32_MAX ? -1 : static_cast<int32_t>(end);
}

bool CRasterIOFile::Flush()
{
    return file && std::fflush(file) == 0;
}

bool CRasterIOFile::Eof()
{
    return !file || std::feof(file) != 0;
}

int32_t CRasterIOFile::Error()
{
    if (!file)
        return -1;
    return std::ferror(file);
}

bool CRasterIOFile::PutC(uint8_t byte)
{
    return file && std::fputc(byte, file) == byte;
}

int32_t CRasterIOFile::GetC()
{
    if (!file)
        return -1;
    const int c = std::fgetc(file);
    return c == EOF ? -1 : c;
}

// ---- CRasterMemFile ------------------------------------------------------------------------

CRasterMemFile::CRasterMemFile()
    : buffer(static_cast<uint8_t*>(std::malloc(1))), size(0), ownsBuffer(true), position(0), capacity(0)
{
}

CRasterMemFile::CRasterMemFile(const uint8_t* data, int32_t length)
    // A reading file never writes through this pointer while it does not own the block: any
    // write first copies the data into a block of its own (Grow).
    : buffer(const_cast<uint8_t*>(data)), size(data && length > 0 ? length : 0), ownsBuffer(false),
      position(0), capacity(0)
{
}

CRasterMemFile::~CRasterMemFile()
{
    Close();
}

bool CRasterMemFile::Close()
{
    if (buffer && ownsBuffer) {
        std::free(buffer);
        buffer = nullptr;
        size = 0;
        capacity = 0;
        position = 0;
    }
    return true;
}

uint8_t* CRasterMemFile::Detach()
{
    uint8_t* block = buffer;
    if (!ownsBuffer && block) {
        // Hand on a copy: the caller frees what it gets.
        block = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
        if (block && size > 0)
            std::memcpy(block, buffer, size);
    }
    buffer = nullptr;
    size = position = capacity = 0;
    ownsBuffer = false;
    return block;
}

bool CRasterMemFile::Grow(int64_t needed)
{
    if (needed <= capacity)
        return true;
    if (needed > INT32_MAX)
        return false;
    // Whole pages, and at least twice the block so far: a writer of many small pieces (a GIF of a
    // thousand tiles) must not copy the whole file again every few kilobytes.
    const int64_t steps = (needed - capacity + 4095) / 4096;
    const int64_t limit = INT32_MAX / 4096 * 4096;
    const int64_t newCapacity = std::max(capacity + 4096 * steps, std::min<int64_t>(2 * int64_t{capacity}, limit));
    if (newCapacity > INT32_MAX)
        return false;
    uint8_t* block;
    if (ownsBuffer) {
        block = static_cast<uint8_t*>(std::realloc(buffer, static_cast<size_t>(newCapacity)));
    } else {
        // The caller's block of a reading file is copied, never reallocated.
        block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(newCapacity)));
        if (block && buffer && size > 0)
            std::memcpy(block, buffer, static_cast<size_t>(size));
    }
    if (!block)
        return false;
    if (newCapacity > size)
        std::memset(block + size, 0, static_cast<size_t>(newCapacity - size));
    buffer = block;
    capacity = static_cast<int32_t>(newCapacity);
    ownsBuffer = true;
    return true;
}

size_t CRasterMemFile::Read(void* destination, size_t itemSize, size_t itemCount)
{
    if (!buffer || !destination || position > size || itemSize == 0 || itemCount == 0)
        return 0;
    if (itemCount > SIZE_MAX / itemSize)
        return 0;
    const size_t wanted = itemSize * itemCount;
    const size_t left = static_cast<size_t>(size - position);
    const size_t count = wanted < left ? wanted : left;
    if (count > 0)
        std::memcpy(destination, buffer + position, count);
    position += static_cast<int32_t>(count);
    return count / itemSize;
}

size_t CRasterMemFile::Write(const void* source, size_t itemSize, size_t itemCount)
{
    if (!buffer || !source || itemSize == 0 || itemCount == 0)
        return 0;
    if (itemCount > static_cast<size_t>(INT32_MAX) / itemSize)
        return 0;
    const int64_t bytes = static_cast<int64_t>(itemSize * itemCount);
    if (!Grow(static_cast<int64_t>(position) + bytes))
        return 0;
    std::memcpy(buffer + position, source, static_cast<size_t>(bytes));
    position += static_cast<int32_t>(bytes);
    if (position > size)
        size = position;
    return itemCount;
}

bool CRasterMemFile::Seek(int32_t offset, int origin)
{
    if (!buffer)
        return false;
    int64_t target;
    switch (origin) {
    case 0: target = offset; break;
    case 1: target = static_cast<int64_t>(position) + offset; break;
    case 2: target = static_cast<int64_t>(size) + offset; break;
    default: return false;
    }
    if (target < 0 || target > INT32_MAX)
        return false;
    position = static_cast<int32_t>(target);
    return true;
}

int32_t CRasterMemFile::Tell()
{
    return buffer ? position : -1;
}

int32_t CRasterMemFile::Size()
{
    return buffer ? size : -1;
}

bool CRasterMemFile::Flush()
{
    return buffer != nullptr;
}

bool CRasterMemFile::Eof()
{
    return !buffer || position >= size;
}

int32_t CRasterMemFile::Error()
{
    if (!buffer)
        return -1;
    return position > size ? 1 : 0;
}

bool CRasterMemFile::PutC(uint8_t byte)
{
    if (!buffer || !Grow(static_cast<int64_t>(position) + 1))
        return false;
    buffer[position++] = byte;
    if (position > size)
        size = position;
    return true;
}

int32_t CRasterMemFile::GetC()
{
    if (Eof())
        return -1;
    return buffer[position++];
}
