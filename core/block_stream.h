// Sequential byte streams for the document block and the packed image and plane blocks: the same
// reader and writer serve project files, undo steps, swap files and in-memory copies.
//
// Not thread-safe: a stream belongs to the one caller that reads or writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/safe_file.h"

class BlockStream {
public:
    virtual ~BlockStream() = default;
    // Reads up to count bytes; returns how many arrived (fewer at the end of the data or on error).
    virtual size_t Read(void* buffer, size_t count) = 0;
    // Writes count bytes; false when not all of them could be written (full disk, closed file).
    virtual bool Write(const void* buffer, size_t count) = 0;
    // Bytes left to read from the current position; readers bound sizes by it before allocating.
    virtual uint64_t Remaining() const = 0;

    // Makes bytes [offset, offset + count) of a run into out. Calls may come from several threads
    // at once, each for its own range.
    using ByteMaker = std::function<void(uint64_t offset, size_t count, uint8_t* out)>;
    // Writes count bytes that `make` produces: packed pixels made while they are written. Here
    // the row workers make one batch while the one before is written; a stream that packs its
    // bytes in pieces of its own makes each piece where it packs it. False as for Write.
    virtual bool WriteMade(uint64_t count, const ByteMaker& make);
    // Whether the packed image blocks of this stream keep every pixel as it is (16 bits a channel)
    // instead of packing its colour into a 32-bit word. Files that outlive the run (projects) pack;
    // the run's own undo steps keep pixels exactly, so that an undo gives back the very picture.
    virtual bool ExactPixels() const { return false; }
};

// Reads from a caller's memory, or writes into its own growing vector.
class MemoryBlockStream : public BlockStream {
public:
    MemoryBlockStream() = default;
    MemoryBlockStream(const uint8_t* data, size_t size) : readData_(data), readSize_(size) {}

    size_t Read(void* buffer, size_t count) override;
    bool Write(const void* buffer, size_t count) override;
    uint64_t Remaining() const override;

    const std::vector<uint8_t>& Written() const { return written_; }
    // Refuses writes once the written data would exceed limit bytes (tests of a full disk).
    void SetWriteLimit(size_t limit) { writeLimit_ = limit; }

private:
    const uint8_t* readData_ = nullptr;
    size_t readSize_ = 0;
    size_t readPos_ = 0;
    std::vector<uint8_t> written_;
    size_t writeLimit_ = SIZE_MAX;
};

// A file opened for reading, or for writing its whole new contents. Writing goes through a
// SafeFileWriter: the old file stays as it was until Close succeeds, and a stream destroyed without
// Close (a writer that gave up half way) leaves it untouched.
class FileBlockStream : public BlockStream {
public:
    FileBlockStream() = default;
    ~FileBlockStream() override;
    FileBlockStream(const FileBlockStream&) = delete;
    FileBlockStream& operator=(const FileBlockStream&) = delete;

    // False when the file cannot be opened.
    bool OpenForReading(const std::filesystem::path& path);
    bool OpenForWriting(const std::filesystem::path& path);
    // Writes a scratch file of this run (a page's swap file) straight in place, without the safe
    // writer's copy and sync: nothing is kept of what it held, and a crash needs none of it. Close
    // is false when any byte could not be written.
    bool OpenScratchForWriting(const std::filesystem::path& path);
    // Closes; for a write, puts the new contents in place. False when any byte could not be
    // written or the file could not be replaced (the old file is then unchanged).
    bool Close();
    // Why the last write could not be opened, written or put in place, with the system's reason;
    // empty when nothing failed.
    const std::string& WriteError() const { return writeError_; }

    size_t Read(void* buffer, size_t count) override;
    bool Write(const void* buffer, size_t count) override;
    uint64_t Remaining() const override;

private:
    std::FILE* file_ = nullptr;
    std::unique_ptr<SafeFileWriter> writer_;
    uint64_t size_ = 0;
    bool scratchWrite_ = false;
    bool scratchFailed_ = false;
    std::string writeError_;
};
