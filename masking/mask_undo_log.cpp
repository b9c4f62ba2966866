#include "masking/mask_undo_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "app/contracts/temp_files.h"
#include "core/block_stream.h"
#include "core/byte_io.h"
#include "core/project_block.h"

// A block stream over the undo file at a 64-bit position; reads stop at a limit (the entry's
// block), so a packed block can never run into the next one. Its image blocks keep every pixel as
// it is: an undo must give back the very colours and mask of its step, and the file never outlives
// the run, so nothing needs the smaller packed colour words.
class MaskUndoFile : public BlockStream {
public:
    MaskUndoFile(int fd, uint64_t position, uint64_t limit) : fd_(fd), position_(position), limit_(limit) {}

    size_t Read(void* buffer, size_t count) override
    {
        count = static_cast<size_t>(std::min<uint64_t>(count, limit_ - std::min(limit_, position_)));
        size_t done = 0;
        while (done < count) {
            const ssize_t n = pread(fd_, static_cast<uint8_t*>(buffer) + done, count - done,
                                    static_cast<off_t>(position_ + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        position_ += done;
        return done;
    }
    bool Write(const void* buffer, size_t count) override
    {
        size_t done = 0;
        while (done < count) {
            const ssize_t n = pwrite(fd_, static_cast<const uint8_t*>(buffer) + done, count - done,
                                     static_cast<off_t>(position_ + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                position_ += done;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        position_ += done;
        return true;
    }
    uint64_t Remaining() const override { return limit_ > position_ ? limit_ - position_ : 0; }
    bool ExactPixels() const override { return true; }
    uint64_t Position() const { return position_; }

private:
    int fd_;
    uint64_t position_;
    uint64_t limit_;
};

namespace {

class ScopedFd {
public:
    explicit ScopedFd(int fd) : fd_(fd) {}
    ~ScopedFd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool IsBgra16(const PixelBuffer* image)
{
    return image && image->data && image->width > 0 && image->height > 0 &&
           static_cast<int64_t>(image->byteCount) == PixelBufferBytes(image->width, image->height, 8);
}

void CopyRows(const PixelBuffer* from, int fromX, int fromY, PixelBuffer* to, int toX, int toY, int w, int h)
{
    for (int y = 0; y < h; ++y)
        std::memcpy(Bgra16Row(to, toY + y) + toX, Bgra16Row(from, fromY + y) + fromX, static_cast<size_t>(w) * 8);
}

}  // namespace

MaskUndoLog::~MaskUndoLog()
{
    RemoveFile();
}

void MaskUndoLog::RemoveFile()
{
    if (ownsFile_ && !path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    ownsFile_ = false;
}

void MaskUndoLog::Changed()
{
    if (onChange_)
        onChange_();
}

bool MaskUndoLog::Create(MaskWorkspace* workspace)
{
    if (!workspace)
        return false;
    // The temporary folder makes the name unique and creates the file exclusively.
    std::filesystem::path path = MakeTempFileName(u"his");
    if (path.empty())
        return false;
    {
        ScopedFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (fd.get() < 0)
            return false;
    }
    RemoveFile();
    path_ = std::move(path);
    ownsFile_ = true;
    workspace_ = workspace;
    entries_.clear();
    current_ = -1;
    rectsSinceBase_ = 0;
    keyframesSinceFull_ = 0;
    return true;
}

void MaskUndoLog::AdoptForReplay(MaskWorkspace* workspace, const std::filesystem::path& path,
                                 std::vector<MaskUndoEntry> entries, int current)
{
    RemoveFile();
    workspace_ = workspace;
    path_ = path;
    entries_ = std::move(entries);
    current_ = entries_.empty() ? -1 : std::clamp(current, 0, Count() - 1);
}

uint64_t MaskUndoLog::WriteRect(const RECT& given, MaskUndoFile* file)
{
    const PixelBuffer* image = workspace_->Working();
    const uint64_t start = file->Position();
    uint8_t header[kMaskUndoRectBytes];
    if (given.left == given.right || given.top == given.bottom) {
        StoreLE32(header, static_cast<uint32_t>(given.left));
        StoreLE32(header + 4, static_cast<uint32_t>(given.top));
        StoreLE32(header + 8, static_cast<uint32_t>(given.right));
        StoreLE32(header + 12, static_cast<uint32_t>(given.bottom));
        if (!file->Write(header, sizeof header) || !WritePackedImage(image, file))
            return 0;
        return file->Position() - start;
    }
    RECT r{std::min(given.left, given.right), std::min(given.top, given.bottom), std::max(given.left, given.right),
           std::max(given.top, given.bottom)};
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, image->width);
    r.bottom = std::min(r.bottom, image->height);
    if (r.left >= r.right || r.top >= r.bottom)
        return 0;
    ScopedPixelBuffer part;
    if (!AllocBgra16Buffer(part, r.right - r.left, r.bottom - r.top))
        return 0;
    CopyRows(image, r.left, r.top, part, 0, 0, r.right - r.left, r.bottom - r.top);
    StoreLE32(header, static_cast<uint32_t>(r.left));
    StoreLE32(header + 4, static_cast<uint32_t>(r.top));
    StoreLE32(header + 8, static_cast<uint32_t>(r.right));
    StoreLE32(header + 12, static_cast<uint32_t>(r.bottom));
    if (!file->Write(header, sizeof header) || !WritePackedImage(part, file))
        return 0;
    return file->Position() - start;
}

bool MaskUndoLog::Add(int kind, const RECT* rect)
{
    if (!workspace_ || path_.empty() || !IsBgra16(workspace_->Working()))
        return false;
    ScopedFd fd(open(path_.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    struct stat info {};
    if (fstat(fd.get(), &info) != 0)
        return false;
    uint64_t offset = static_cast<uint64_t>(info.st_size);

    bool reset = false;
    uint8_t stored;
    if (kind == kMaskUndoRect) {
        stored = kMaskUndoRect;
        if (current_ < 0 || rectsSinceBase_ > kMaskUndoRectsPerBase) {
            stored = kMaskUndoKeyframe;
            rectsSinceBase_ = 0;
        }
    } else if (kind == kMaskUndoKeyframe) {
        stored = kMaskUndoKeyframe;
        if (keyframesSinceFull_ > kMaskUndoKeyframesPerFull)
            stored = kMaskUndoFull;
    } else if (kind == kMaskUndoReset) {
        stored = kMaskUndoFull;
        reset = true;
        offset = 0;
    } else if (kind == kMaskUndoFull) {
        stored = kMaskUndoFull;
    } else {
        return false;
    }

    MaskUndoFile file(fd.get(), offset, UINT64_MAX);
    uint64_t size = 0;
    const RECT empty{0, 0, 0, 0};
    {
        // The view may draw meanwhile; writers of the image are on this thread, so reading it
        // needs no lock here.
        if (stored == kMaskUndoFull) {
            if (WritePackedImage(workspace_->Working(), &file))
                size = file.Position() - offset;
        } else {
            size = WriteRect(stored == kMaskUndoRect && rect ? *rect : empty, &file);
        }
    }
    if (size == 0) {
        if (reset) {
            // The start of the file may hold part of the failed block now.
            entries_.clear();
            current_ = -1;
            rectsSinceBase_ = 0;
            keyframesSinceFull_ = 0;
            Changed();
        }
        return false;
    }
    if (reset)
        entries_.clear();
    else if (current_ + 1 < Count())
        entries_.resize(static_cast<size_t>(current_ + 1));
    if (stored == kMaskUndoFull) {
        rectsSinceBase_ = 0;
        keyframesSinceFull_ = 0;
    } else if (stored == kMaskUndoRect) {
        ++rectsSinceBase_;
    } else {
        ++keyframesSinceFull_;
        rectsSinceBase_ = 0;
    }
    entries_.push_back({stored, offset, size});
    current_ = Count() - 1;
    Changed();
    return true;
}

bool MaskUndoLog::ReadRect(BlockStream* file, PixelBuffer* target)
{
    uint8_t header[kMaskUndoRectBytes];
    if (file->Read(header, sizeof header) != sizeof header)
        return false;
    const int32_t left = static_cast<int32_t>(LoadLE32(header));
    const int32_t top = static_cast<int32_t>(LoadLE32(header + 4));
    const int32_t right = static_cast<int32_t>(LoadLE32(header + 8));
    const int32_t bottom = static_cast<int32_t>(LoadLE32(header + 12));
    ScopedPixelBuffer part;
    if (!ReadPackedImage(file, part) || file->Remaining() != 0)
        return false;
    if (left == right || top == bottom) {
        if (part->width != target->width || part->height != target->height)
            return false;
        CopyRows(part, 0, 0, target, 0, 0, target->width, target->height);
        return true;
    }
    // The rectangle must lie in the image and match the block it carries.
    if (left < 0 || top < 0 || left >= right || top >= bottom || right > target->width || bottom > target->height)
        return false;
    if (part->width != right - left || part->height != bottom - top)
        return false;
    CopyRows(part, 0, 0, target, left, top, right - left, bottom - top);
    return true;
}

bool MaskUndoLog::RestoreEntry(int fd, int index, PixelBuffer* target)
{
    const MaskUndoEntry& entry = entries_[static_cast<size_t>(index)];
    // The block must lie in the file: its size then bounds every allocation the reader makes.
    struct stat info {};
    if (fstat(fd, &info) != 0 || entry.size == 0 || entry.offset > UINT64_MAX - entry.size ||
        entry.offset + entry.size > static_cast<uint64_t>(info.st_size))
        return false;
    MaskUndoFile file(fd, entry.offset, entry.offset + entry.size);
    if (entry.kind == kMaskUndoFull) {
        ScopedPixelBuffer whole;
        if (!ReadPackedImage(&file, whole) || file.Remaining() != 0)
            return false;
        if (whole->width != target->width || whole->height != target->height)
            return false;
        CopyRows(whole, 0, 0, target, 0, 0, target->width, target->height);
        return true;
    }
    if (entry.kind == kMaskUndoRect || entry.kind == kMaskUndoKeyframe)
        return ReadRect(&file, target);
    return false;
}

bool MaskUndoLog::GoTo(int index)
{
    if (!workspace_ || index < 0 || index >= Count() || !IsBgra16(workspace_->Working()))
        return false;
    int base = index;
    while (base >= 0 && entries_[static_cast<size_t>(base)].kind == kMaskUndoRect)
        --base;
    if (base < 0)
        return false;
    ScopedFd fd(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    PixelBuffer* working = workspace_->Working();
    ScopedPixelBuffer scratch;
    if (!AllocBgra16Buffer(scratch, working->width, working->height))
        return false;
    std::memcpy(scratch->data, working->data, working->byteCount);
    for (int i = base; i <= index; ++i)
        if (!RestoreEntry(fd.get(), i, scratch))
            return false;
    {
        std::lock_guard<std::mutex> guard(workspace_->imageLock);
        std::memcpy(working->data, scratch->data, working->byteCount);
    }
    current_ = index;
    return true;
}

void MaskUndoLog::Undo()
{
    if (current_ > 0 && GoTo(current_ - 1)) {
        workspace_->changed = 1;
        Changed();
    }
}

void MaskUndoLog::Redo()
{
    if (current_ >= 0 && current_ < Count() - 1 && GoTo(current_ + 1)) {
        workspace_->changed = 1;
        Changed();
    }
}
