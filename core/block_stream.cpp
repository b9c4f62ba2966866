#include "core/block_stream.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <new>

#include "core/parallel_rows.h"

namespace {

// Bytes made per batch: large enough for the cores to share, small enough to stay in the caches.
constexpr size_t kMadeBatchBytes = size_t{4} << 20;
constexpr int64_t kMadeBandBytes = 64 * 1024;

}  // namespace

bool BlockStream::WriteMade(uint64_t count, const ByteMaker& make)
{
    if (count == 0)
        return true;
    // Two batches: while one is written, the workers make the next.
    const size_t size = static_cast<size_t>(std::min<uint64_t>(count, kMadeBatchBytes));
    std::unique_ptr<uint8_t[]> batches[2];
    for (auto& batch : batches) {
        batch.reset(new (std::nothrow) uint8_t[size]);
        if (!batch)
            return false;
    }
    std::future<bool> writing;
    int current = 0;
    for (uint64_t done = 0; done < count; current ^= 1) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, count - done));
        uint8_t* batch = batches[current].get();
        ParallelRows(static_cast<int64_t>(n), kMadeBandBytes, [&](int64_t first, int64_t end) {
            make(done + static_cast<uint64_t>(first), static_cast<size_t>(end - first), batch + first);
        });
        if (writing.valid() && !writing.get())
            return false;
        writing = std::async(std::launch::async | std::launch::deferred, [this, batch, n] { return Write(batch, n); });
        done += n;
    }
    return writing.get();
}

size_t MemoryBlockStream::Read(void* buffer, size_t count)
{
    const size_t n = std::min(count, readSize_ - readPos_);
    if (n > 0)
        std::memcpy(buffer, readData_ + readPos_, n);
    readPos_ += n;
    return n;
}

bool MemoryBlockStream::Write(const void* buffer, size_t count)
{
    if (count > writeLimit_ || written_.size() > writeLimit_ - count)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    written_.insert(written_.end(), bytes, bytes + count);
    return true;
}

uint64_t MemoryBlockStream::Remaining() const
{
    return readSize_ - readPos_;
}

FileBlockStream::~FileBlockStream()
{
    if (writer_)
        writer_->Abandon();
    writer_.reset();
    Close();
}

bool FileBlockStream::OpenForReading(const std::filesystem::path& path)
{
    Close();
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_)
        return false;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    size_ = error ? 0 : static_cast<uint64_t>(size);
    return true;
}

bool FileBlockStream::OpenForWriting(const std::filesystem::path& path)
{
    Close();
    size_ = 0;
    writeError_.clear();
    writer_ = std::make_unique<SafeFileWriter>();
    if (!writer_->Open(path)) {
        writeError_ = writer_->Error();
        writer_.reset();
        return false;
    }
    return true;
}

bool FileBlockStream::OpenScratchForWriting(const std::filesystem::path& path)
{
    Close();
    size_ = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_)
        return false;
    scratchWrite_ = true;
    scratchFailed_ = false;
    return true;
}

bool FileBlockStream::Close()
{
    if (writer_) {
        const bool committed = writer_->Commit();
        if (!committed)
            writeError_ = writer_->Error();
        writer_.reset();
        return committed;
    }
    if (!file_)
        return true;
    const bool failed = scratchWrite_ && (scratchFailed_ || std::ferror(file_) != 0);
    scratchWrite_ = false;
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok && !failed;
}

size_t FileBlockStream::Read(void* buffer, size_t count)
{
    return file_ && !scratchWrite_ ? std::fread(buffer, 1, count, file_) : 0;
}

bool FileBlockStream::Write(const void* buffer, size_t count)
{
    if (scratchWrite_) {
        scratchFailed_ = scratchFailed_ || std::fwrite(buffer, 1, count, file_) != count;
        return !scratchFailed_;
    }
    if (!writer_)
        return false;
    if (writer_->Write(buffer, count))
        return true;
    writeError_ = writer_->Error();
    return false;
}

uint64_t FileBlockStream::Remaining() const
{
    if (!file_)
        return 0;
    const long pos = std::ftell(file_);
    if (pos < 0 || static_cast<uint64_t>(pos) >= size_)
        return 0;
    return size_ - static_cast<uint64_t>(pos);
}
