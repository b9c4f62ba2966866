#include "core/own_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/safe_file.h"

namespace fs = std::filesystem;

namespace {

constexpr int kKeptNameTries = 100;

std::string FolderOf(const fs::path& path)
{
    const fs::path parent = path.parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// Why an existing name in an own folder may not be read or replaced; empty when it is a regular
// file of this user.
std::string RefusalOfName(const struct stat& info, const fs::path& path, OwnFileRefusal* kind)
{
    if (S_ISLNK(info.st_mode)) {
        *kind = OwnFileRefusal::kNotAFile;
        return path.string() + " is a symbolic link";
    }
    if (S_ISDIR(info.st_mode)) {
        *kind = OwnFileRefusal::kNotAFile;
        return path.string() + " is a folder";
    }
    if (!S_ISREG(info.st_mode)) {
        *kind = OwnFileRefusal::kNotAFile;
        return path.string() + " is not a regular file";
    }
    if (info.st_uid != ::geteuid()) {
        *kind = OwnFileRefusal::kOtherUsers;
        return path.string() + " belongs to another user";
    }
    *kind = OwnFileRefusal::kNone;
    return {};
}

// The folder's own state as OpenOwnFolder requires it; empty when it is fine.
std::string FolderRefusal(const struct stat& info, const std::string& folder)
{
    if (!S_ISDIR(info.st_mode))
        return folder + " is not a folder";
    if (info.st_uid != ::geteuid())
        return folder + " belongs to another user";
    if ((info.st_mode & kOthersWriteBits) != 0)
        return folder + " may be changed by other users";
    return {};
}

int RenameAsideAt(int folderFd, const char* from, const char* to)
{
    if (::renameat2(folderFd, from, folderFd, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: the check and the rename are two steps there.
    struct stat info {};
    if (::fstatat(folderFd, to, &info, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(folderFd, from, folderFd, to) == 0 ? 0 : errno;
}

// Opens `name` in the folder for writing as `flags` says (O_CREAT with mode 0600), never through a
// link; -1 with errno when the name is not a regular file of this user.
int OpenNameInOwnFolder(const fs::path& path, int flags)
{
    std::string error;
    const int folderFd = OpenOwnFolder(FolderOf(path), &error);
    if (folderFd < 0)
        return -1;
    const int fd = ::openat(folderFd, path.filename().c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                            kOwnFileMode);
    const int openError = errno;
    ::close(folderFd);
    if (fd < 0) {
        errno = openError;
        return -1;
    }
    struct stat info {};
    OwnFileRefusal kind;
    if (::fstat(fd, &info) != 0 || !RefusalOfName(info, path, &kind).empty()) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

int OpenOwnFolder(const fs::path& folder, std::string* error)
{
    const std::string name = folder.empty() ? std::string(".") : folder.string();
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int openError = errno;
        if (openError == ELOOP || openError == ENOTDIR)
            *error = name + " is not a folder";
        else
            *error = "cannot open " + name + ": " + std::strerror(openError);
        errno = openError;
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int statError = errno;
        *error = "cannot examine " + name + ": " + std::strerror(statError);
        ::close(fd);
        errno = statError;
        return -1;
    }
    const std::string refusal = FolderRefusal(info, name);
    if (!refusal.empty()) {
        *error = refusal;
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

bool MakeOwnFolder(const fs::path& folder, std::string* error)
{
    if (folder.empty()) {
        *error = "no folder";
        return false;
    }
    fs::path made;
    for (const fs::path& part : folder) {
        made /= part;
        struct stat info {};
        if (::lstat(made.c_str(), &info) == 0)
            continue;
        if (errno != ENOENT) {
            *error = "cannot examine " + made.string() + ": " + std::strerror(errno);
            return false;
        }
        // The umask may take bits of 0700 too; the folder gets exactly that mode.
        if (::mkdir(made.c_str(), kOwnFolderMode) != 0 && errno != EEXIST) {
            *error = "cannot create " + made.string() + ": " + std::strerror(errno);
            return false;
        }
        if (::lstat(made.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
            (info.st_mode & 07777) != kOwnFolderMode)
            (void)::chmod(made.c_str(), kOwnFolderMode);
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = errno == ELOOP || errno == ENOTDIR ? folder.string() + " is not a folder"
                                                    : "cannot open " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    if (!ok) {
        *error = "cannot examine " + folder.string() + ": " + std::strerror(errno);
    } else if (S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & kOthersWriteBits) != 0 &&
               ::fchmod(fd, info.st_mode & 07777 & ~kOthersWriteBits) == 0) {
        // A folder of this user's that an earlier umask left open to others: closed again.
        info.st_mode &= ~kOthersWriteBits;
    }
    if (ok) {
        *error = FolderRefusal(info, folder.string());
        ok = error->empty();
    }
    ::close(fd);
    return ok;
}

OwnFileRead ReadOwnFile(const fs::path& path, uint64_t maxBytes, std::vector<uint8_t>* bytes, std::string* why,
                        OwnFileRefusal* refusal, struct stat* opened)
{
    bytes->clear();
    why->clear();
    OwnFileRefusal ignored;
    OwnFileRefusal& kind = refusal ? *refusal : ignored;
    kind = OwnFileRefusal::kNone;
    const int folderFd = OpenOwnFolder(FolderOf(path), why);
    if (folderFd < 0) {
        if (errno == ENOENT) {
            why->clear();
            return OwnFileRead::kMissing;
        }
        kind = OwnFileRefusal::kFolder;
        return OwnFileRead::kRefused;
    }
    const std::string name = path.filename().string();
    // Not blocking on a pipe at the name, which is refused below.
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int openError = errno;
    struct stat info {};
    if (fd < 0) {
        const bool there = ::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        ::close(folderFd);
        if (openError == ENOENT && !there)
            return OwnFileRead::kMissing;
        if (there && !(*why = RefusalOfName(info, path, &kind)).empty())
            return OwnFileRead::kRefused;
        *why = path.string() + " cannot be read: " + std::strerror(openError);
        kind = OwnFileRefusal::kUnreadable;
        return OwnFileRead::kRefused;
    }
    ::close(folderFd);
    OwnFileRead result = OwnFileRead::kRead;
    if (::fstat(fd, &info) != 0) {
        *why = path.string() + " cannot be read: " + std::strerror(errno);
        kind = OwnFileRefusal::kUnreadable;
        result = OwnFileRead::kRefused;
    } else if (!(*why = RefusalOfName(info, path, &kind)).empty()) {
        result = OwnFileRead::kRefused;
    } else if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        *why = path.string() + " is larger than the program reads (" + std::to_string(info.st_size) + " bytes)";
        kind = OwnFileRefusal::kTooLarge;
        result = OwnFileRead::kRefused;
    } else {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        try {
            bytes->resize(static_cast<size_t>(info.st_size));
        } catch (const std::bad_alloc&) {
            *why = path.string() + " cannot be read: not enough memory for its " + std::to_string(info.st_size) +
                   " bytes";
            kind = OwnFileRefusal::kTooLarge;
            result = OwnFileRead::kRefused;
        }
        size_t have = 0;
        while (result == OwnFileRead::kRead && have < bytes->size()) {
            const ssize_t got = ::read(fd, bytes->data() + have, bytes->size() - have);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                *why = path.string() + " cannot be read: " + std::strerror(errno);
                kind = OwnFileRefusal::kUnreadable;
                result = OwnFileRead::kRefused;
                break;
            }
            if (got == 0)
                break;  // shrunk meanwhile: what was read is the file
            have += static_cast<size_t>(got);
        }
        bytes->resize(have);
    }
    ::close(fd);
    if (result != OwnFileRead::kRead)
        bytes->clear();
    else if (opened)
        *opened = info;
    return result;
}

OwnFileWriter::~OwnFileWriter()
{
    Abandon();
}

bool OwnFileWriter::Fail(const std::string& what, int error)
{
    error_ = error != 0 ? what + ": " + std::strerror(error) : what;
    return false;
}

void OwnFileWriter::Abandon()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (folderFd_ >= 0) {
        if (!temporary_.empty())
            ::unlinkat(folderFd_, temporary_.c_str(), 0);
        ::close(folderFd_);
        folderFd_ = -1;
    }
    temporary_.clear();
}

bool OwnFileWriter::CheckName(mode_t* keptMode, bool* exists)
{
    struct stat info {};
    *exists = false;
    *keptMode = kOwnFileMode;
    if (::fstatat(folderFd_, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        return Fail("cannot examine " + path_.string(), errno);
    }
    *exists = true;
    OwnFileRefusal kind;
    const std::string refusal = RefusalOfName(info, path_, &kind);
    if (!refusal.empty())
        return Fail(refusal + "; it is not written through or over", 0);
    // A file without any write bit is the user's mark that it is to stay as it is.
    if ((info.st_mode & 0222) == 0)
        return Fail(path_.string() + " is write-protected", EACCES);
    *keptMode = info.st_mode & 0777 & ~kOthersWriteBits;
    return true;
}

bool OwnFileWriter::Open(const fs::path& path)
{
    Abandon();
    error_.clear();
    path_ = path;
    name_ = path.filename().string();
    if (name_.empty() || name_ == "." || name_ == "..")
        return Fail("no file name in " + path.string(), 0);
    folderFd_ = OpenOwnFolder(FolderOf(path), &error_);
    if (folderFd_ < 0)
        return false;
    mode_t mode = kOwnFileMode;
    bool exists = false;
    if (!CheckName(&mode, &exists)) {
        const std::string message = error_;
        Abandon();
        error_ = message;
        return false;
    }
    RemoveStaleTemporariesAt(folderFd_);
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporary_ = TemporaryNameFor(name_);
        fd_ = ::openat(folderFd_, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       kOwnFileMode);
        if (fd_ < 0 && errno != EEXIST)
            break;
    }
    if (fd_ < 0) {
        const int createError = errno;
        temporary_.clear();
        Abandon();
        return Fail("cannot create a file in " + FolderOf(path), createError);
    }
    return true;
}

bool OwnFileWriter::Write(const void* data, size_t size)
{
    if (fd_ < 0)
        return false;
    const auto* at = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t put = ::write(fd_, at, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (error_.empty())
                Fail("cannot write " + path_.string(), put < 0 ? errno : EIO);
            return false;
        }
        at += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

bool OwnFileWriter::Commit()
{
    if (fd_ < 0) {
        if (error_.empty())
            error_ = "nothing to commit";
        return false;
    }
    const auto fail = [this](const std::string& what, int error) {
        Abandon();
        if (error_.empty())
            Fail(what, error);
        return false;
    };
    if (!error_.empty())
        return fail("", 0);  // an earlier write failed and gave its reason
    // The folder and the name are checked again: the file takes the name only where they are
    // still as Open found them.
    struct stat folderInfo {};
    if (::fstat(folderFd_, &folderInfo) != 0)
        return fail("cannot examine " + FolderOf(path_), errno);
    const std::string folderRefusal = FolderRefusal(folderInfo, FolderOf(path_));
    if (!folderRefusal.empty())
        return fail(folderRefusal, 0);
    mode_t mode = kOwnFileMode;
    bool exists = false;
    if (!CheckName(&mode, &exists)) {
        const std::string message = error_;
        Abandon();
        error_ = message;
        return false;
    }
    if (::fchmod(fd_, mode) != 0)
        return fail("cannot set the mode of " + path_.string(), errno);
    if (::fsync(fd_) != 0)
        return fail("cannot write " + path_.string(), errno);
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0)
        return fail("cannot write " + path_.string(), errno);
    if (::renameat(folderFd_, temporary_.c_str(), folderFd_, name_.c_str()) != 0)
        return fail("cannot replace " + path_.string(), errno);
    temporary_.clear();
    (void)::fsync(folderFd_);
    ::close(folderFd_);
    folderFd_ = -1;
    return true;
}

bool WriteOwnFile(const fs::path& path, const uint8_t* data, size_t size, std::string* error)
{
    OwnFileWriter writer;
    if (writer.Open(path) && writer.Write(data, size) && writer.Commit())
        return true;
    if (error)
        *error = writer.Error();
    return false;
}

int OpenOwnFileForAppend(const fs::path& path)
{
    return OpenNameInOwnFolder(path, O_WRONLY | O_APPEND);
}

int OpenOwnLockFile(const fs::path& path, std::string* error)
{
    const int fd = OpenNameInOwnFolder(path, O_RDWR);
    if (fd < 0)
        *error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return fd;
}

fs::path KeepAside(const fs::path& file, std::string* error)
{
    const int folderFd = OpenOwnFolder(FolderOf(file), error);
    if (folderFd < 0)
        return {};
    const std::string name = file.filename().string();
    for (int n = 1; n <= kKeptNameTries; ++n) {
        const std::string kept = name + (n == 1 ? std::string(".damaged") : ".damaged-" + std::to_string(n));
        const int failed = RenameAsideAt(folderFd, name.c_str(), kept.c_str());
        if (failed == 0) {
            (void)::fsync(folderFd);
            ::close(folderFd);
            return file.parent_path() / kept;
        }
        if (failed != EEXIST) {
            *error = std::strerror(failed);
            ::close(folderFd);
            return {};
        }
    }
    ::close(folderFd);
    *error = "every name for the kept copy is taken";
    return {};
}
