#include "app/contracts/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "core/byte_io.h"
#include "core/own_files.h"
#include "core/scoped_fd.h"

namespace {

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Has(size_t count) const { return size_ - pos_ >= count; }
    const uint8_t* Take(size_t count)
    {
        const uint8_t* p = data_ + pos_;
        pos_ += count;
        return p;
    }
    bool U16(uint16_t* value)
    {
        if (!Has(2))
            return false;
        *value = LoadLE16(Take(2));
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

void PutU16(std::vector<uint8_t>* out, uint16_t value)
{
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

} // namespace

std::u16string IndexedFolderPath(const IndexedFolderRecord& record)
{
    size_t length = 0;
    while (length < record.size() && record[length] != 0)
        ++length;
    return std::u16string(record.data(), length);
}

bool MakeIndexedFolderRecord(const std::u16string& path, IndexedFolderRecord* record)
{
    if (path.size() > kFolderPathUnits - 1)
        return false;
    record->fill(0);
    std::copy(path.begin(), path.end(), record->begin());
    return true;
}

ConfigParse ParseConfigData(const uint8_t* data, size_t size, ConfigContents* out)
{
    *out = ConfigContents{};
    Reader in(data, size);
    uint16_t count = 0;
    if (!in.Has(1))
        return ConfigParse::Damaged;
    in.Take(1);  // version
    if (!in.U16(&count))
        return ConfigParse::Damaged;
    if (count > kMaxFavourites)
        return ConfigParse::Refused;
    for (uint16_t i = 0; i < count; ++i) {
        if (!in.Has(kFavouriteRecordBytes)) {
            out->favourites.clear();
            return ConfigParse::Damaged;
        }
        FavouriteRecord record;
        std::copy_n(in.Take(kFavouriteRecordBytes), kFavouriteRecordBytes, record.begin());
        out->favourites.push_back(record);
    }
    uint16_t length = 0;
    // A root longer than its buffer cannot be kept whole: the file counts as damaged.
    if (!in.U16(&length) || length > kMaxRootFolderUnits || !in.Has(size_t{length} * 2)) {
        out->favourites.clear();
        return ConfigParse::Damaged;
    }
    const uint8_t* root = in.Take(size_t{length} * 2);
    for (uint16_t i = 0; i < length; ++i)
        out->root.push_back(static_cast<char16_t>(LoadLE16(root + 2 * i)));
    uint16_t folders = 0;
    if (!in.U16(&folders))
        return ConfigParse::Ok;
    for (uint16_t i = 0; i < folders && in.Has(kIndexedFolderBytes); ++i) {
        const uint8_t* p = in.Take(kIndexedFolderBytes);
        IndexedFolderRecord record;
        for (size_t k = 0; k < kFolderPathUnits; ++k)
            record[k] = static_cast<char16_t>(LoadLE16(p + 2 * k));
        out->indexedFolders.push_back(record);
    }
    return ConfigParse::Ok;
}

bool SerializeConfigData(const ConfigContents& contents, std::vector<uint8_t>* out, std::string* error)
{
    out->clear();
    if (contents.favourites.size() > kMaxFavourites) {
        *error = "more than 256 favourite folders";
        return false;
    }
    if (contents.root.size() > kMaxRootFolderUnits) {
        *error = "the album's root folder is longer than 1023 characters";
        return false;
    }
    if (contents.indexedFolders.size() > UINT16_MAX) {
        *error = "too many indexed folders";
        return false;
    }
    out->reserve(7 + contents.favourites.size() * kFavouriteRecordBytes + contents.root.size() * 2 +
                 contents.indexedFolders.size() * kIndexedFolderBytes);
    out->push_back(kConfigVersion);
    PutU16(out, static_cast<uint16_t>(contents.favourites.size()));
    for (const FavouriteRecord& record : contents.favourites)
        out->insert(out->end(), record.begin(), record.end());
    PutU16(out, static_cast<uint16_t>(contents.root.size()));
    for (char16_t unit : contents.root)
        PutU16(out, unit);
    PutU16(out, static_cast<uint16_t>(contents.indexedFolders.size()));
    for (const IndexedFolderRecord& record : contents.indexedFolders)
        for (char16_t unit : record)
            PutU16(out, unit);
    return true;
}

ConfigParse ReadConfigFile(const std::filesystem::path& path, ConfigContents* out, bool* missing, std::string* why)
{
    *out = ConfigContents{};
    *missing = false;
    const auto unreadable = [why](int error) {
        if (why)
            *why = std::strerror(error);
        return ConfigParse::Unreadable;
    };
    // Non-blocking, so that a pipe of that name cannot hold the start; it is refused below. A link
    // is never followed: whatever it names is not this program's file.
    const ScopedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
    if (file.get() < 0) {
        const int error = errno;
        // Only an absent file is a first start: one the user may not read is still the user's.
        *missing = error == ENOENT;
        struct stat link {};
        if (error == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            if (why)
                *why = "Is a symbolic link";
            return ConfigParse::Unreadable;
        }
        return *missing ? ConfigParse::Ok : unreadable(error);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return unreadable(errno);
    if (S_ISDIR(info.st_mode))
        return unreadable(EISDIR);
    if (!S_ISREG(info.st_mode))
        return unreadable(EINVAL);
    if (info.st_uid != ::geteuid()) {
        if (why)
            *why = "Belongs to another user";
        return ConfigParse::Unreadable;
    }
    // The largest file the reader takes whole; anything beyond it is ignored anyway.
    constexpr size_t kLargest = 3 + kMaxFavourites * kFavouriteRecordBytes + 2 + kMaxRootFolderUnits * 2 + 2 +
                                size_t{UINT16_MAX} * kIndexedFolderBytes;
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    while (bytes.size() < kLargest) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return unreadable(errno);
        if (got == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return ParseConfigData(bytes.data(), bytes.size(), out);
}

bool WriteConfigFile(const std::filesystem::path& path, const ConfigContents& contents, std::string* error)
{
    std::vector<uint8_t> bytes;
    if (!SerializeConfigData(contents, &bytes, error))
        return false;
    return WriteOwnFile(path, bytes.data(), bytes.size(), error);
}
