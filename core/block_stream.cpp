#include "core/block_stream.h"

#include <algorithm>
#include <cstring>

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
    writer_ = std::make_unique<SafeFileWriter>();
    if (!writer_->Open(path)) {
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
    return writer_ && writer_->Write(buffer, count);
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
