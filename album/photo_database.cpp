#include "album/photo_database.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>

#include "core/own_files.h"
#include "core/program_folders.h"

std::recursive_mutex PhotoDatabaseLock;

namespace {

// What tells a file apart from the one read or written earlier: a file replaced, rewritten or
// removed since then gives another.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
};

bool ReadIdentity(const std::filesystem::path& path, FileIdentity* out)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    *out = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    return true;
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

constexpr uint64_t kNoChanges = ~uint64_t{0};

// The store. The hash index is never saved: it maps a path hash to the offsets of the records
// that FindByPath may return, so a rescan costs one lookup per file instead of a walk.
struct Store {
    bool hasBlob = false;
    std::vector<uint8_t> blob;
    std::unordered_multimap<int32_t, uint32_t> index;
    std::filesystem::path filePath;
    bool filePathSet = false;
    // Counts the changes to the records other than their live bits. When the file was last read or
    // written at the count the store still has, with every record live, and is still that file,
    // the store holds the file's very bytes once every record is live again (as after a whole
    // scan that found nothing changed): saving would write them once more.
    uint64_t changes = 0;
    uint64_t changesInFile = kNoChanges;
    FileIdentity file{};
    // For a save beside another program on the same file: the paths whose records this program
    // changed (built, tagged, used) since it last read or wrote the file, the paths the file held
    // then, and the file it was. Known only once the store came from the file (Load) or went to it.
    std::unordered_set<std::u16string> touched;
    std::unordered_set<std::u16string> basePaths;
    bool baseKnown = false;
    bool baseFileExisted = false;
    FileIdentity baseFile{};
};

Store& TheStore()
{
    static Store store;
    return store;
}

template <typename T>
T ReadAt(const uint8_t* bytes, size_t offset)
{
    T value;
    std::memcpy(&value, bytes + offset, sizeof(T));
    return value;
}

template <typename T>
void WriteAt(uint8_t* bytes, size_t offset, T value)
{
    std::memcpy(bytes + offset, &value, sizeof(T));
}

constexpr size_t kLengthWordOffset = offsetof(PhotoRecord, lengthWord);
constexpr size_t kUseCountOffset = offsetof(PhotoRecord, useCount);

char16_t UpperAscii(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

bool StoredPathEquals(const uint8_t* record, std::u16string_view path)
{
    const uint16_t pathBytes = ReadAt<uint16_t>(record, offsetof(PhotoRecord, pathBytes));
    if (pathBytes != path.size() * 2) return false;
    return std::memcmp(record + kPhotoRecordHeaderBytes, path.data(), pathBytes) == 0;
}

// Offsets of the sound records from the start, stopping at the first that is not.
template <typename Visit>
bool WalkRecords(const std::vector<uint8_t>& blob, Visit&& visit)
{
    size_t offset = 0;
    while (offset + kPhotoRecordHeaderBytes <= blob.size()) {
        if (!IsSoundPhotoRecord(blob.data() + offset, blob.size() - offset)) return false;
        const size_t length = ReadAt<uint16_t>(blob.data() + offset, kLengthWordOffset) & kPhotoRecordLengthMask;
        if (!visit(offset)) return true;
        offset += length;
    }
    return offset == blob.size();
}

bool EveryRecordLive(const std::vector<uint8_t>& blob)
{
    bool live = true;
    const bool sound = WalkRecords(blob, [&](size_t offset) {
        live = (ReadAt<uint16_t>(blob.data() + offset, kLengthWordOffset) & kPhotoRecordLiveBit) != 0;
        return live;
    });
    return sound && live;
}

// The paths of the records of a blob (records back to back, no version byte).
std::unordered_set<std::u16string> PathsOf(const std::vector<uint8_t>& blob)
{
    std::unordered_set<std::u16string> paths;
    WalkRecords(blob, [&](size_t offset) {
        paths.insert(PhotoRecordPath(blob.data() + offset));
        return true;
    });
    return paths;
}

// The records of a blob by path, in the order their paths first appear; of several records of one
// path the last live one, else the last.
struct RecordsByPath {
    std::vector<std::u16string> order;
    std::unordered_map<std::u16string, std::pair<size_t, size_t>> at;  // offset, length
};

RecordsByPath ListRecords(const std::vector<uint8_t>& blob)
{
    RecordsByPath records;
    WalkRecords(blob, [&](size_t offset) {
        const uint16_t word = ReadAt<uint16_t>(blob.data() + offset, kLengthWordOffset);
        std::u16string path = PhotoRecordPath(blob.data() + offset);
        auto [it, added] = records.at.try_emplace(path, offset, word & kPhotoRecordLengthMask);
        if (added) {
            records.order.push_back(std::move(path));
        } else {
            const bool oldLive = (ReadAt<uint16_t>(blob.data() + it->second.first, kLengthWordOffset) &
                                  kPhotoRecordLiveBit) != 0;
            if ((word & kPhotoRecordLiveBit) || !oldLive)
                it->second = {offset, word & kPhotoRecordLengthMask};
        }
        return true;
    });
    return records;
}

// The store's records brought into the file's as another program left it: a record this program
// changed is its own; one it did not change is the file's; one the file no longer has although it
// had it is gone (the other program dropped it), as is one of the file's that this program
// dropped; the other's new records are kept.
std::vector<uint8_t> MergedRecords(const Store& store, const std::vector<uint8_t>& fileBlob)
{
    const RecordsByPath ours = ListRecords(store.blob);
    const RecordsByPath theirs = ListRecords(fileBlob);
    std::vector<uint8_t> merged;
    merged.reserve(std::max(store.blob.size(), fileBlob.size()));
    const auto take = [&](const std::vector<uint8_t>& blob, std::pair<size_t, size_t> where) {
        merged.insert(merged.end(), blob.begin() + static_cast<ptrdiff_t>(where.first),
                      blob.begin() + static_cast<ptrdiff_t>(where.first + where.second));
    };
    for (const std::u16string& path : ours.order) {
        const auto there = theirs.at.find(path);
        if (store.touched.count(path) || (there == theirs.at.end() && !store.basePaths.count(path)))
            take(store.blob, ours.at.at(path));
        else if (there != theirs.at.end())
            take(fileBlob, there->second);
    }
    for (const std::u16string& path : theirs.order)
        if (!ours.at.count(path) && !store.basePaths.count(path))
            take(fileBlob, theirs.at.at(path));
    return merged;
}

// An exclusive hold on the folder of the database file while it is read again and written, so
// that another program's save waits; none when the folder cannot be opened.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& file)
    {
        const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
        // Only the user's own folder: another user's could be held locked for ever, and the save
        // into it is refused anyway.
        std::string error;
        fd_ = OpenOwnFolder(folder, &error);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

// The whole file, and whether it was there and read. Only a regular file of this user in the
// user's own data folder is read: never through a link or from a folder another user swapped in.
bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>* bytes, FileIdentity* identity)
{
    std::string why;
    struct stat st {};
    if (ReadOwnFile(path, std::numeric_limits<uint64_t>::max(), bytes, &why, nullptr, &st) != OwnFileRead::kRead)
        return false;
    *identity = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    return static_cast<uint64_t>(st.st_size) == bytes->size();
}

void RebuildIndex(Store& store)
{
    store.index.clear();
    store.index.reserve(store.blob.size() / 256 + 16);
    WalkRecords(store.blob, [&](size_t offset) {
        store.index.emplace(ReadAt<int32_t>(store.blob.data() + offset, offsetof(PhotoRecord, pathHash)),
                            static_cast<uint32_t>(offset));
        return true;
    });
}

std::optional<size_t> FindLocked(Store& store, std::u16string_view path)
{
    if (!store.hasBlob || store.blob.empty()) return std::nullopt;
    const int32_t hash = HashPhotoPath(path);
    std::optional<size_t> found;
    auto [first, last] = store.index.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        if ((found && it->second > *found) || !StoredPathEquals(store.blob.data() + it->second, path))
            continue;
        found = it->second;
    }
    return found;
}

void SetLiveBit(Store& store, size_t offset, bool live)
{
    uint16_t word = ReadAt<uint16_t>(store.blob.data() + offset, kLengthWordOffset);
    word = live ? (word | kPhotoRecordLiveBit) : (word & kPhotoRecordLengthMask);
    WriteAt(store.blob.data() + offset, kLengthWordOffset, word);
}

bool AppendLocked(Store& store, const std::vector<uint8_t>& bytes)
{
    if (!IsSoundPhotoRecord(bytes.data(), bytes.size())) return false;
    try {
        if (!store.hasBlob || store.blob.capacity() < store.blob.size() + bytes.size()) {
            // The first growth leaves the headroom free; later ones double.
            size_t capacity = std::max(store.blob.capacity() * 2, store.blob.size() + kPhotoDatabaseHeadroom);
            while (capacity < store.blob.size() + bytes.size()) capacity *= 2;
            store.blob.reserve(capacity);
            store.hasBlob = true;
        }
        const size_t offset = store.blob.size();
        ++store.changes;
        store.blob.insert(store.blob.end(), bytes.begin(), bytes.end());
        store.index.emplace(ReadAt<int32_t>(bytes.data(), offsetof(PhotoRecord, pathHash)),
                            static_cast<uint32_t>(offset));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void RemoveFromIndex(Store& store, size_t offset)
{
    const int32_t hash = ReadAt<int32_t>(store.blob.data() + offset, offsetof(PhotoRecord, pathHash));
    auto [first, last] = store.index.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        if (it->second == offset) {
            store.index.erase(it);
            return;
        }
    }
}

}  // namespace

void PhotoRecordData::UpdateLengths()
{
    header.pathBytes = static_cast<uint16_t>(path.size() * 2);
    header.tagBytes = static_cast<uint16_t>(tags.size() * 2);
    const size_t length = kPhotoRecordHeaderBytes + path.size() * 2 + tags.size() * 2;
    header.lengthWord = static_cast<uint16_t>((header.lengthWord & kPhotoRecordLiveBit) |
                                              (length & kPhotoRecordLengthMask));
}

std::vector<uint8_t> PhotoRecordData::Bytes() const
{
    std::vector<uint8_t> bytes(kPhotoRecordHeaderBytes + path.size() * 2 + tags.size() * 2);
    std::memcpy(bytes.data(), &header, kPhotoRecordHeaderBytes);
    std::memcpy(bytes.data() + kPhotoRecordHeaderBytes, path.data(), path.size() * 2);
    std::memcpy(bytes.data() + kPhotoRecordHeaderBytes + path.size() * 2, tags.data(), tags.size() * 2);
    return bytes;
}

PhotoRecord ReadPhotoRecordHeader(const uint8_t* bytes)
{
    PhotoRecord header;
    std::memcpy(&header, bytes, sizeof(header));
    return header;
}

bool IsSoundPhotoRecord(const uint8_t* bytes, size_t size)
{
    if (size < kPhotoRecordHeaderBytes) return false;
    if (ReadAt<uint32_t>(bytes, 0) != kPhotoRecordMarker) return false;
    const size_t length = ReadAt<uint16_t>(bytes, kLengthWordOffset) & kPhotoRecordLengthMask;
    const size_t pathBytes = ReadAt<uint16_t>(bytes, offsetof(PhotoRecord, pathBytes));
    const size_t tagBytes = ReadAt<uint16_t>(bytes, offsetof(PhotoRecord, tagBytes));
    return length == kPhotoRecordHeaderBytes + pathBytes + tagBytes && pathBytes % 2 == 0 &&
           tagBytes % 2 == 0 && length <= kPhotoRecordMaxBytes && length <= size;
}

std::u16string PhotoRecordPath(const uint8_t* record)
{
    const size_t pathBytes = ReadAt<uint16_t>(record, offsetof(PhotoRecord, pathBytes));
    std::u16string path(pathBytes / 2, u'\0');
    std::memcpy(path.data(), record + kPhotoRecordHeaderBytes, pathBytes);
    return path;
}

std::u16string PhotoRecordTags(const uint8_t* record)
{
    const size_t pathBytes = ReadAt<uint16_t>(record, offsetof(PhotoRecord, pathBytes));
    const size_t tagBytes = ReadAt<uint16_t>(record, offsetof(PhotoRecord, tagBytes));
    std::u16string tags(tagBytes / 2, u'\0');
    std::memcpy(tags.data(), record + kPhotoRecordHeaderBytes + pathBytes, tagBytes);
    return tags;
}

int32_t HashPhotoPath(std::u16string_view path)
{
    static constexpr uint32_t kWeights[13] = {2, 3, 5, 7, 11, 13, 17, 23, 29, 31, 37, 41, 43};
    uint32_t sum = 0;
    uint8_t x = 0;
    const size_t count = std::min<size_t>(path.size(), 1024);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t c = UpperAscii(path[i]);
        const uint32_t p = c * kWeights[i % 13];
        sum += (c << 22) + (p << 8);
        x ^= static_cast<uint8_t>(p);
    }
    return static_cast<int32_t>(sum + x);
}

int32_t HashPhotoPathInPlace(std::u16string* path)
{
    for (char16_t& c : *path) c = UpperAscii(c);
    return HashPhotoPath(*path);
}

uint64_t FileTimeTicks(int64_t seconds, int64_t nanoseconds)
{
    constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
    return static_cast<uint64_t>(seconds + kSecondsFrom1601To1970) * 10000000u +
           static_cast<uint64_t>(nanoseconds / 100);
}

namespace PhotoDatabase {

void SetFilePath(const std::filesystem::path& path)
{
    std::lock_guard lock(PhotoDatabaseLock);
    TheStore().filePath = path;
    TheStore().filePathSet = true;
    ++TheStore().changes;
}

std::filesystem::path FilePath()
{
    std::lock_guard lock(PhotoDatabaseLock);
    Store& store = TheStore();
    if (!store.filePathSet) {
        store.filePath = UserDataFolder() / "PhotoScan.db";
        store.filePathSet = true;
    }
    return store.filePath;
}

bool LoadFromBytes(const uint8_t* bytes, size_t size)
{
    std::lock_guard lock(PhotoDatabaseLock);
    Store& store = TheStore();
    Store fresh;
    fresh.filePath = FilePath();
    fresh.filePathSet = true;
    try {
        if (size >= 1 && bytes[0] == kPhotoDatabaseVersion) {
            // Keep the sound records from the start; a broken one ends the data kept.
            size_t kept = 0;
            const uint8_t* body = bytes + 1;
            const size_t bodySize = size - 1;
            while (kept + kPhotoRecordHeaderBytes <= bodySize && IsSoundPhotoRecord(body + kept, bodySize - kept))
                kept += ReadAt<uint16_t>(body + kept, kLengthWordOffset) & kPhotoRecordLengthMask;
            // The headroom is taken at the first append, so loading a file only to read it
            // (the search, a fuzzer) does not claim a megabyte.
            fresh.blob.assign(body, body + kept);
        } else {
            fresh.blob.reserve(1024);
        }
    } catch (const std::bad_alloc&) {
        store = Store{};
        store.filePath = fresh.filePath;
        store.filePathSet = true;
        return false;
    }
    fresh.hasBlob = true;
    try {
        RebuildIndex(fresh);
    } catch (const std::bad_alloc&) {
        Store empty;
        empty.filePath = fresh.filePath;
        empty.filePathSet = true;
        store = std::move(empty);
        return false;
    }
    store = std::move(fresh);
    return true;
}

bool Load()
{
    const std::filesystem::path path = FilePath();
    std::vector<uint8_t> bytes;
    FileIdentity identity{};
    // A file that changed size while it was read is taken as read but not as this program's base.
    const bool identified = ReadWholeFile(path, &bytes, &identity);
    std::lock_guard lock(PhotoDatabaseLock);
    if (!LoadFromBytes(bytes.data(), bytes.size())) return false;
    Store& store = TheStore();
    store.baseKnown = true;
    store.baseFileExisted = identified;
    store.baseFile = identity;
    store.basePaths = PathsOf(store.blob);
    // Kept whole, every record live: the store is the file's bytes.
    if (identified && bytes.size() == store.blob.size() + 1 && EveryRecordLive(store.blob)) {
        store.changesInFile = store.changes;
        store.file = identity;
    }
    return true;
}

std::vector<uint8_t> SavedBytes()
{
    std::lock_guard lock(PhotoDatabaseLock);
    const Store& store = TheStore();
    std::vector<uint8_t> bytes;
    if (!store.hasBlob || store.blob.empty()) return bytes;
    bytes.reserve(store.blob.size() + 1);
    bytes.push_back(kPhotoDatabaseVersion);
    bytes.insert(bytes.end(), store.blob.begin(), store.blob.end());
    return bytes;
}

bool Save()
{
    const std::filesystem::path path = FilePath();
    // Another program on the same folders may have saved since this one read the file: under the
    // lock the file is read again and what each program changed is kept (MergedRecords), so that
    // neither loses the other's tags.
    FolderLock folderLock(path);
    std::vector<uint8_t> bytes;
    uint64_t changes;
    bool everyRecordLive;
    std::unordered_set<std::u16string> saving;
    {
        std::lock_guard lock(PhotoDatabaseLock);
        Store& store = TheStore();
        if (!store.hasBlob) return false;
        FileIdentity now;
        const bool fileThere = ReadIdentity(path, &now);
        if (store.changes == store.changesInFile && !store.blob.empty() && fileThere &&
            SameIdentity(now, store.file) && EveryRecordLive(store.blob))
            return true;
        if (store.baseKnown && fileThere && !(store.baseFileExisted && SameIdentity(now, store.baseFile))) {
            std::vector<uint8_t> file;
            FileIdentity read;
            if (ReadWholeFile(path, &file, &read) && !file.empty() && file[0] == kPhotoDatabaseVersion) {
                try {
                    const std::vector<uint8_t> theirs(file.begin() + 1, file.end());
                    std::vector<uint8_t> merged = MergedRecords(store, theirs);
                    std::unordered_multimap<int32_t, uint32_t> oldIndex;
                    oldIndex.swap(store.index);
                    store.blob.swap(merged);
                    try {
                        RebuildIndex(store);
                    } catch (const std::bad_alloc&) {
                        store.blob.swap(merged);
                        store.index.swap(oldIndex);
                        throw;
                    }
                    ++store.changes;
                } catch (const std::bad_alloc&) {
                    // Without the memory to bring the two together this program's own records are
                    // written, as before another program was thought of.
                }
            }
        }
        everyRecordLive = EveryRecordLive(store.blob);
        changes = store.changes;
        bytes = SavedBytes();
        saving.swap(store.touched);
    }
    // Never through a link, and only into the user's own folder as it is now, whatever was done to
    // it since the start.
    OwnFileWriter writer;
    const bool written = writer.Open(path) && (bytes.empty() || writer.Write(bytes.data(), bytes.size())) &&
                         writer.Commit();
    std::lock_guard lock(PhotoDatabaseLock);
    Store& store = TheStore();
    if (!written) {
        // Not in the file: still this program's changes at the next save.
        store.touched.insert(saving.begin(), saving.end());
        return false;
    }
    FileIdentity identity;
    const bool identified = ReadIdentity(path, &identity);
    if (everyRecordLive && !bytes.empty() && identified && identity.size == static_cast<off_t>(bytes.size())) {
        store.changesInFile = changes;
        store.file = identity;
    } else {
        store.changesInFile = kNoChanges;
    }
    store.baseKnown = true;
    store.baseFileExisted = identified;
    store.baseFile = identity;
    store.basePaths = bytes.empty() ? std::unordered_set<std::u16string>()
                                    : PathsOf(std::vector<uint8_t>(bytes.begin() + 1, bytes.end()));
    return !bytes.empty();
}

bool Compact()
{
    std::lock_guard lock(PhotoDatabaseLock);
    Store& store = TheStore();
    if (!store.hasBlob || store.blob.empty()) return true;
    // Nothing dead (a rescan that found every photo): nothing to drop.
    if (EveryRecordLive(store.blob)) return true;
    try {
        std::vector<uint8_t> compacted;
        compacted.reserve(store.blob.size());
        const bool sound = WalkRecords(store.blob, [&](size_t offset) {
            const uint8_t* record = store.blob.data() + offset;
            const uint16_t word = ReadAt<uint16_t>(record, kLengthWordOffset);
            if (word & kPhotoRecordLiveBit)
                compacted.insert(compacted.end(), record, record + (word & kPhotoRecordLengthMask));
            return true;
        });
        if (!sound) return false;
        std::unordered_multimap<int32_t, uint32_t> oldIndex;
        oldIndex.swap(store.index);
        store.blob.swap(compacted);
        try {
            RebuildIndex(store);
        } catch (const std::bad_alloc&) {
            store.blob.swap(compacted);
            store.index.swap(oldIndex);
            return false;
        }
        ++store.changes;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

std::optional<size_t> FindByPath(std::u16string_view path)
{
    std::lock_guard lock(PhotoDatabaseLock);
    return FindLocked(TheStore(), path);
}

bool ReadRecord(std::u16string_view path, PhotoRecordData* out)
{
    std::lock_guard lock(PhotoDatabaseLock);
    Store& store = TheStore();
    const auto offset = FindLocked(store, path);
    if (!offset) return false;
    const uint8_t* record = store.blob.data() + *offset;
    out->header = ReadPhotoRecordHeader(record);
    out->path = PhotoRecordPath(record);
    out->tags = PhotoRecordTags(record);
    return true;
}

bool Append(const PhotoRecordData& record)
{
    const std::vector<uint8_t> bytes = record.Bytes();
    std::lock_guard lock(PhotoDatabaseLock);
    if (!AppendLocked(TheStore(), bytes)) return false;
    TheStore().touched.insert(record.path);
    return true;
}

bool Replace(const PhotoRecordData& record)
{
    std::vector<uint8_t> bytes = record.Bytes();
    if (!IsSoundPhotoRecord(bytes.data(), bytes.size())) return false;
    std::lock_guard lock(PhotoDatabaseLock);
    Store& store = TheStore();
    store.touched.insert(record.path);
    const auto offset = FindLocked(store, record.path);
    if (!offset) return AppendLocked(store, bytes);
    uint8_t* old = store.blob.data() + *offset;
    WriteAt(bytes.data(), kUseCountOffset, ReadAt<int32_t>(old, kUseCountOffset));
    if (ReadAt<uint16_t>(old, offsetof(PhotoRecord, pathBytes)) == record.header.pathBytes &&
        ReadAt<uint16_t>(old, offsetof(PhotoRecord, tagBytes)) == record.header.tagBytes) {
        std::memcpy(old, bytes.data(), bytes.size());
        ++store.changes;
        return true;
    }
    const size_t oldOffset = *offset;
    if (!AppendLocked(store, bytes)) return false;
    // The old record stays in the blob until the next compaction, dead and out of the index.
    SetLiveBit(store, oldOffset, false);
    RemoveFromIndex(store, oldOffset);
    return true;
}

uint32_t RecordFileLength(uint64_t size)
{
    return static_cast<uint32_t>(std::min<uint64_t>(size, 0xFFFFFFFFu));
}

bool MarkLiveIfUnchanged(std::u16string_view path, uint32_t writeTime, uint64_t fileLength)
{
    std::lock_guard lock(PhotoDatabaseLock);
    Store& store = TheStore();
    const auto offset = FindLocked(store, path);
    if (!offset)
        return false;
    const uint8_t* record = store.blob.data() + *offset;
    if (ReadAt<uint32_t>(record, offsetof(PhotoRecord, writeTime)) != writeTime ||
        ReadAt<uint32_t>(record, offsetof(PhotoRecord, fileLength)) != RecordFileLength(fileLength))
        return false;
    SetLiveBit(store, *offset, true);
    return true;
}

bool CountUse(std::u16string_view path)
{
    std::lock_guard lock(PhotoDatabaseLock);
    Store& store = TheStore();
    const auto offset = FindLocked(store, path);
    if (!offset) return false;
    const int32_t count = ReadAt<int32_t>(store.blob.data() + *offset, kUseCountOffset);
    store.touched.emplace(path);
    if (count < 0x7FFFFFFF) {
        WriteAt(store.blob.data() + *offset, kUseCountOffset,
                static_cast<int32_t>(std::min<int64_t>(int64_t{count} + 2, 0x7FFFFFFF)));
        ++store.changes;
    }
    return true;
}

void ClearLiveBits()
{
    std::lock_guard lock(PhotoDatabaseLock);
    Store& store = TheStore();
    WalkRecords(store.blob, [&](size_t offset) {
        SetLiveBit(store, offset, false);
        return true;
    });
}

void Clear()
{
    std::lock_guard lock(PhotoDatabaseLock);
    Store& store = TheStore();
    store.hasBlob = false;
    std::vector<uint8_t>().swap(store.blob);
    store.index.clear();
    store.touched.clear();
    store.basePaths.clear();
    store.baseKnown = false;
    ++store.changes;
}

const uint8_t* Data()
{
    return TheStore().blob.data();
}

size_t Size()
{
    return TheStore().blob.size();
}

bool HasBlob()
{
    return TheStore().hasBlob;
}

size_t RecordCount()
{
    std::lock_guard lock(PhotoDatabaseLock);
    size_t count = 0;
    WalkRecords(TheStore().blob, [&](size_t) {
        ++count;
        return true;
    });
    return count;
}

}  // namespace PhotoDatabase
