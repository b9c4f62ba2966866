// Byte streams that the codec classes read and write.
//
// CRasterFile is the abstract stream; CRasterIOFile wraps an open stdio stream and CRasterMemFile a
// growable memory block. A stream belongs to one codec call on one thread; nothing here locks.
// Sizes and positions are 32-bit signed, so a stream never holds more than INT32_MAX bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

class CRasterFile {
public:
    virtual ~CRasterFile() = default;
    // True when the stream is closed (or had nothing to close); false when closing failed.
    virtual bool Close() = 0;
    // Number of whole items read; 0 at the end or on error.
    virtual size_t Read(void* buffer, size_t itemSize, size_t itemCount) = 0;
    // Number of items written; fewer than asked when the medium refused them.
    virtual size_t Write(const void* buffer, size_t itemSize, size_t itemCount) = 0;
    // origin 0 from the start, 1 from the current position, 2 from the end. False on failure.
    virtual bool Seek(int32_t offset, int origin) = 0;
    virtual int32_t Tell() = 0;
    // Length in bytes, -1 when unknown.
    virtual int32_t Size() = 0;
    virtual bool Flush() = 0;
    virtual bool Eof() = 0;
    // 0 when the stream is healthy, non-zero after an error or without a backing store.
    virtual int32_t Error() = 0;
    // Writes one byte; false when it was not written.
    virtual bool PutC(uint8_t byte);
    // The next byte 0..255, or -1 at the end.
    virtual int32_t GetC() = 0;
};

// Over an open stdio stream; closes it on Close() and destruction only when closeFile is set.
class CRasterIOFile : public CRasterFile {
public:
    explicit CRasterIOFile(std::FILE* file, bool closeFile = false) : file(file), closeFile(closeFile) {}
    ~CRasterIOFile() override;
    CRasterIOFile(const CRasterIOFile&) = delete;
    CRasterIOFile& operator=(const CRasterIOFile&) = delete;

    bool Close() override;
    size_t Read(void* buffer, size_t itemSize, size_t itemCount) override;
    size_t Write(const void* buffer, size_t itemSize, size_t itemCount) override;
    bool Seek(int32_t offset, int origin) override;
    int32_t Tell() override;
    int32_t Size() override;
    bool Flush() override;
    bool Eof() override;
    int32_t Error() override;
    bool PutC(uint8_t byte) override;
    int32_t GetC() override;

    std::FILE* file;
    bool closeFile;
};

// Over a memory block. Reading: over a caller's block of known length (not owned). Writing: starts
// empty and grows in whole pages of 4096 bytes, at least doubling; the block is then owned until
// Detach() hands it on.
class CRasterMemFile : public CRasterFile {
public:
    // An empty writing file.
    CRasterMemFile();
    // A reading file over data[0..length); the caller keeps the block alive.
    CRasterMemFile(const uint8_t* data, int32_t length);
    ~CRasterMemFile() override;
    CRasterMemFile(const CRasterMemFile&) = delete;
    CRasterMemFile& operator=(const CRasterMemFile&) = delete;

    bool Close() override;
    size_t Read(void* buffer, size_t itemSize, size_t itemCount) override;
    size_t Write(const void* buffer, size_t itemSize, size_t itemCount) override;
    bool Seek(int32_t offset, int origin) override;
    int32_t Tell() override;
    int32_t Size() override;
    bool Flush() override;
    bool Eof() override;
    int32_t Error() override;
    bool PutC(uint8_t byte) override;
    int32_t GetC() override;

    // Gives up the block (allocated with std::malloc; the caller frees it with std::free) and
    // leaves the file empty.
    uint8_t* Detach();

    uint8_t* buffer;
    int32_t size;
    bool ownsBuffer;
    int32_t position;
    int32_t capacity;

private:
    // Makes room for `needed` bytes; false when the block cannot grow (it then stays as it was).
    bool Grow(int64_t needed);
};
