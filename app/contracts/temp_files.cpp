#include "app/contracts/temp_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/program_folders.h"
#include "core/text16.h"

namespace {

// Instance subfolders are named for their process; the random tail keeps a reused pid apart.
constexpr const char* kInstancePrefix = "run-";

bool HasTempSuffix(const std::filesystem::path& path)
{
    return path.extension() == kTempSuffix;
}

// Opens a folder and tries to take its lock without waiting. -1 when it cannot be opened; *held
// tells whether another process holds it.
int TryLockFolder(const std::filesystem::path& folder, bool* held)
{
    *held = false;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *held = true;
        ::close(fd);
        return -1;
    }
    return fd;
}

size_t PurgeFilesIn(const std::filesystem::path& folder, std::time_t now)
{
    size_t removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat info;
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !HasTempSuffix(it->path()))
            continue;
        if (TempFolder::CalendarDaysSince(info.st_mtime, now) > 1 && ::unlink(it->path().c_str()) == 0)
            ++removed;
    }
    return removed;
}

// An ended run's folder that holds nothing but the program's temporary files has no crash list
// (nor anything kept beside one) and so nothing any start can bring back: a run killed before its
// first step's list, with an empty or half-written history. Its files go at once rather than after
// two days, in which they count against the room the start asks for. Returns how many went.
size_t RemoveUnrecoverableRun(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat info;
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !HasTempSuffix(it->path()))
            return 0;
        files.push_back(it->path());
    }
    if (ec)
        return 0;
    size_t removed = 0;
    for (const std::filesystem::path& file : files)
        removed += ::unlink(file.c_str()) == 0 ? 1 : 0;
    return removed;
}

} // namespace

TempFolder::~TempFolder()
{
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

void TempFolder::Close()
{
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = -1;
    root_.clear();
    instance_.clear();
    files_.clear();
}

bool TempFolder::Open(const std::filesystem::path& root)
{
    if (IsOpen())
        return true;
    if (!EnsureFolder(root, true, &error_))
        return false;
    // Another instance's purge may take a new, still empty folder before it is locked: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::string pattern = (root / (kInstancePrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) {
            error_ = "cannot create a temporary folder in " + root.string() + ": " + std::strerror(errno);
            return false;
        }
        bool held = false;
        const int fd = TryLockFolder(pattern, &held);
        struct stat opened, named;
        if (fd >= 0 && ::fstat(fd, &opened) == 0 && ::stat(pattern.c_str(), &named) == 0 &&
            opened.st_ino == named.st_ino && opened.st_dev == named.st_dev) {
            root_ = root;
            instance_ = pattern;
            lockFd_ = fd;
            return true;
        }
        if (fd >= 0)
            ::close(fd);
        ::rmdir(pattern.c_str());
    }
    error_ = "cannot lock a temporary folder in " + root.string();
    return false;
}

std::filesystem::path TempFolder::MakeFileName(std::u16string_view prefix)
{
    if (!IsOpen()) {
        error_ = "the temporary folder is not open";
        return {};
    }
    const std::string stem = Utf16ToUtf8(prefix);
    if (stem.empty() || stem.find('/') != std::string::npos || stem.size() > 40) {
        error_ = "bad temporary file prefix";
        return {};
    }
    long long number = static_cast<long long>(std::time(nullptr));
    for (int attempt = 0; attempt < 100000; ++attempt, ++number) {
        const std::filesystem::path path = instance_ / (stem + std::to_string(number) + kTempSuffix);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            files_.push_back(path);
            return path;
        }
        if (errno != EEXIST) {
            error_ = "cannot create " + path.string() + ": " + std::strerror(errno);
            return {};
        }
    }
    error_ = "no free temporary file name";
    return {};
}

void TempFolder::DeleteFiles()
{
    for (const std::filesystem::path& path : files_)
        ::unlink(path.c_str());
    files_.clear();
    if (IsOpen())
        ::rmdir(instance_.c_str());  // fails, as it should, while other files remain
}

long long TempFolder::CalendarDaysSince(std::time_t written, std::time_t now)
{
    std::tm date{};
    if (!::localtime_r(&written, &date))
        return 0;
    date.tm_hour = 0;
    date.tm_min = 0;
    date.tm_sec = 0;
    date.tm_isdst = -1;
    const std::time_t midnight = std::mktime(&date);
    if (midnight == static_cast<std::time_t>(-1))
        return 0;
    return static_cast<long long>(now - midnight) / 86400;
}

size_t TempFolder::PurgeOld(const std::filesystem::path& root, std::time_t now)
{
    size_t removed = PurgeFilesIn(root, now);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kInstancePrefix, 0) != 0 || !it->is_directory(ec) || it->is_symlink(ec))
            continue;
        bool held = false;
        const int fd = TryLockFolder(it->path(), &held);
        if (fd < 0)
            continue;  // a running instance's files, or a folder we cannot open
        removed += PurgeFilesIn(it->path(), now);
        removed += RemoveUnrecoverableRun(it->path());
        ::rmdir(it->path().c_str());  // only when nothing is left
        ::close(fd);
    }
    return removed;
}

TempFolder& ProcessTempFolder()
{
    static TempFolder folder;
    return folder;
}

bool InitTempFiles(std::string* error)
{
    // The cache folder holds the private one: no one else may write it, or they could put a
    // folder of their own in its place.
    if (!EnsureOwnFolder(UserCacheFolder(), error))
        return false;
    if (ProcessTempFolder().Open(UserTempFolder()))
        return true;
    *error = ProcessTempFolder().Error();
    return false;
}

std::filesystem::path MakeTempFileName(std::u16string_view prefix)
{
    return ProcessTempFolder().MakeFileName(prefix);
}

void DeleteTempFiles()
{
    ProcessTempFolder().DeleteFiles();
}

size_t PurgeOldTempFiles()
{
    return TempFolder::PurgeOld(UserTempFolder(), std::time(nullptr));
}
