#include "core/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "core/folder_reads.h"

namespace {

// Errors that say the folder takes no new name, whatever the file's own permissions.
bool RefusedByFolder(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

constexpr std::string_view kTemporaryMark = ".partial-";
// Keeps ".<base>.partial-<pid>-<start>-<random>" within the 255 bytes of a file name.
constexpr size_t kMaxBaseBytes = 160;
constexpr size_t kRandomChars = 8;
// A named temporary may end in an extension (".png"), for encoders that choose by the name.
constexpr size_t kMaxSuffixChars = 10;
constexpr int kMaxLinkHops = 40;

std::atomic<bool> g_unnamedAllowed{true};

struct ProcessState {
    bool zombie = false;
    uint64_t startTime = 0;
};

// State and start time (clock ticks after boot) from /proc/<pid>/stat. False when unreadable.
bool ReadProcessState(pid_t pid, ProcessState* state)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!in || !std::getline(in, line))
        return false;
    // The command name may hold spaces and parentheses; the fields start after the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 3)
            state->zombie = field == "Z" || field == "X";
        if (index == 22)
            return std::from_chars(field.data(), field.data() + field.size(), state->startTime).ec == std::errc{};
    }
    return false;
}

// Kept per process: a forked child must not name its files with its parent's start time.
uint64_t OwnStartTime()
{
    static std::atomic<pid_t> cachedPid{0};
    static std::atomic<uint64_t> cachedStart{0};
    const pid_t self = ::getpid();
    if (cachedPid.load() != self) {
        ProcessState state;
        cachedStart = ReadProcessState(self, &state) ? state.startTime : 0;
        cachedPid = self;
    }
    return cachedStart;
}

bool WriterRuns(pid_t pid, uint64_t startTime)
{
    ProcessState state;
    if (ReadProcessState(pid, &state))
        return !state.zombie && (startTime == 0 || state.startTime == startTime);
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::string RandomChars()
{
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator;
    thread_local pid_t seededFor = 0;
    if (seededFor != ::getpid()) {  // a forked child reseeds rather than repeat its parent's names
        seededFor = ::getpid();
        generator.seed(std::random_device{}() ^ (static_cast<uint64_t>(seededFor) << 32) ^
                       reinterpret_cast<uintptr_t>(&generator));
    }
    std::string text(kRandomChars, 'a');
    for (char& c : text)
        c = kAlphabet[generator() % (sizeof(kAlphabet) - 1)];
    return text;
}

std::filesystem::path TemporaryPath(const std::filesystem::path& target)
{
    return target.parent_path() / TemporaryNameFor(target.filename().string());
}

// Follows symbolic links until a name that is not one (or does not exist yet).
bool ResolveLinks(const std::filesystem::path& path, std::filesystem::path* resolved, int* error)
{
    std::filesystem::path current = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                *error = errno;
                return false;
            }
            *resolved = current;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            *resolved = current;
            return true;
        }
        std::vector<char> text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1);
        const ssize_t length = ::readlink(current.c_str(), text.data(), text.size());
        if (length < 0 || static_cast<size_t>(length) >= text.size()) {
            *error = length < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        const std::filesystem::path next(std::string(text.data(), static_cast<size_t>(length)));
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    *error = ELOOP;
    return false;
}

bool IsUserAttribute(std::string_view name)
{
    return name.substr(0, 5) == "user.";
}

// Removes the temporaries of writers that no longer run from the open folder `dir` (closed here).
size_t RemoveStaleTemporariesFrom(DIR* dir)
{
    size_t removed = 0;
    const int dirFd = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        pid_t pid = 0;
        uint64_t start = 0;
        if (!ParseTemporaryName(entry->d_name, &pid, &start) || WriterRuns(pid, start))
            continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::unlinkat(dirFd, entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

} // namespace

std::string TemporaryNameFor(const std::string& fileName)
{
    std::string base = fileName;
    if (base.size() > kMaxBaseBytes) {
        size_t cut = kMaxBaseBytes;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
            --cut;  // never split a UTF-8 character
        base.resize(cut);
    }
    return "." + base + std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" +
           std::to_string(OwnStartTime()) + "-" + RandomChars();
}

bool ParseTemporaryName(std::string_view name, pid_t* pid, uint64_t* startTime)
{
    if (name.empty() || name[0] != '.')
        return false;
    const size_t mark = name.rfind(kTemporaryMark);
    if (mark == std::string_view::npos || mark < 2)
        return false;
    std::string_view rest = name.substr(mark + kTemporaryMark.size());
    long long number = 0;
    auto [afterPid, pidError] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    if (pidError != std::errc{} || number <= 0 || afterPid == rest.data() + rest.size() || *afterPid != '-')
        return false;
    rest.remove_prefix(static_cast<size_t>(afterPid - rest.data()) + 1);
    uint64_t start = 0;
    auto [afterStart, startError] = std::from_chars(rest.data(), rest.data() + rest.size(), start);
    if (startError != std::errc{} || afterStart == rest.data() + rest.size() || *afterStart != '-')
        return false;
    rest.remove_prefix(static_cast<size_t>(afterStart - rest.data()) + 1);
    if (rest.size() < kRandomChars)
        return false;
    for (char c : rest.substr(0, kRandomChars))
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    const std::string_view suffix = rest.substr(kRandomChars);
    if (!suffix.empty()) {
        if (suffix.size() < 2 || suffix.size() > kMaxSuffixChars + 1 || suffix[0] != '.')
            return false;
        for (char c : suffix.substr(1))
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
                return false;
    }
    *pid = static_cast<pid_t>(number);
    *startTime = start;
    return static_cast<long long>(*pid) == number;
}

int WriteProtection(const std::filesystem::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    // access() lets a privileged process write anything: the mode's lack of any write bit is the
    // mark it would otherwise never see.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return EACCES;
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM))
        return errno;
    return 0;
}

size_t RemoveStaleTemporaries(const std::filesystem::path& folder)
{
    NoteFolderRead(folder.empty() ? std::filesystem::path(".") : folder);
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    return dir ? RemoveStaleTemporariesFrom(dir) : 0;
}

size_t RemoveStaleTemporariesAt(int folderFd)
{
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    return RemoveStaleTemporariesFrom(dir);
}

std::filesystem::path CreateNamedTemporary(const std::filesystem::path& target, std::string_view extension)
{
    if (extension.size() > kMaxSuffixChars + 1) {
        errno = ENAMETOOLONG;
        return {};
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = TemporaryPath(target);
        candidate += std::string(extension);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST)
            break;
    }
    return {};
}

void SetUnnamedTemporariesAllowed(bool allowed)
{
    g_unnamedAllowed = allowed;
}

bool UnnamedTemporariesAllowed()
{
    return g_unnamedAllowed && ::access("/proc/self/fd", X_OK) == 0;
}

SafeFileWriter::~SafeFileWriter()
{
    Abandon();
}

bool SafeFileWriter::Fail(const std::string& what, int error)
{
    error_ = what + ": " + std::strerror(error);
    return false;
}

void SafeFileWriter::Abandon()
{
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

bool SafeFileWriter::Open(const std::filesystem::path& path, LinkAtName links)
{
    Abandon();
    error_.clear();
    writtenDevice_ = 0;
    writtenInode_ = 0;
    direct_ = false;
    replaceLinks_ = links == LinkAtName::kReplace;
    folderNotWritable_ = false;
    targetWriteProtected_ = false;
    if (path.empty()) {
        error_ = "no file name";
        return false;
    }
    struct stat st {};
    bool exists = false;
    if (replaceLinks_) {
        target_ = path;
        exists = ::lstat(path.c_str(), &st) == 0;
        if (exists && st.st_uid != ::geteuid())
            return Fail(path.string() + " was made by another user and is not written through or over", EPERM);
        if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode))
            return Fail(path.string() + " is not a regular file", EINVAL);
        // A link of this user's goes as any old file would, by the rename; nothing reads it.
        if (exists && S_ISLNK(st.st_mode))
            exists = false;
    } else {
        int error = 0;
        if (!ResolveLinks(path, &target_, &error))
            return Fail("cannot follow the links of " + path.string(), error);
        exists = ::stat(target_.c_str(), &st) == 0;
    }
    if (exists && S_ISDIR(st.st_mode))
        return Fail(target_.string(), EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
        direct_ = true;
        stream_ = std::fopen(target_.c_str(), "wb");
        return stream_ ? true : Fail("cannot open " + target_.string(), errno);
    }
    if (exists && RefuseWriteProtectedTarget())
        return false;
    folder_ = target_.parent_path();
    if (folder_.empty())
        folder_ = ".";
    if (!keepStaleTemporaries_)
        RemoveStaleTemporaries(folder_);

    int fd = -1;
    // An unnamed temporary can only be named later through /proc when the caller lacks the right to
    // link by descriptor, so it is used only where /proc is there.
    if (UnnamedTemporariesAllowed())
        fd = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        // A new file gets 0666 less the umask from open itself; an old file's mode is copied at
        // commit, and until then its new contents are readable by the owner alone.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temporary_ = TemporaryPath(target_);
            fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        exists && !replaceLinks_ ? 0600 : 0666);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0) {
            const int openError = errno;
            temporary_.clear();
            folderNotWritable_ = RefusedByFolder(openError);
            return Fail("cannot create a file in " + folder_.string(), openError);
        }
    }
    stream_ = ::fdopen(fd, "wb");
    if (!stream_) {
        const int streamError = errno;
        ::close(fd);
        Abandon();
        return Fail("cannot write " + target_.string(), streamError);
    }
    return true;
}

bool SafeFileWriter::Write(const void* data, size_t size)
{
    if (!stream_)
        return false;
    errno = 0;
    if (size == 0 || std::fwrite(data, 1, size, stream_) == size)
        return true;
    // The system's reason is known now; by the commit a later call may have replaced it.
    if (error_.empty())
        Fail("cannot write " + target_.string(), errno ? errno : EIO);
    return false;
}

bool SafeFileWriter::CopyAttributesOfTarget()
{
    // A name in a shared folder was emptied by the program itself: whatever is there now was put
    // there since, perhaps as a hard link of another file, and lends the new file nothing.
    if (replaceLinks_)
        return true;
    struct stat old {};
    if (::stat(target_.c_str(), &old) != 0)
        return true;  // a new file keeps the mode it was created with
    const int fd = ::fileno(stream_);
    // Giving the file to another user needs privileges; the group alone may still be ours to give.
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);

    ssize_t listSize = ::listxattr(target_.c_str(), nullptr, 0);
    if (listSize < 0 && errno != ENOTSUP && errno != ENOSYS)
        return Fail("cannot read the attributes of " + target_.string(), errno);
    if (listSize > 0) {
        std::vector<char> names(static_cast<size_t>(listSize));
        listSize = ::listxattr(target_.c_str(), names.data(), names.size());
        if (listSize < 0)
            return Fail("cannot read the attributes of " + target_.string(), errno);
        for (size_t at = 0; at < static_cast<size_t>(listSize);) {
            const std::string name(names.data() + at);
            at += name.size() + 1;
            ssize_t valueSize = ::getxattr(target_.c_str(), name.c_str(), nullptr, 0);
            std::vector<char> value(valueSize > 0 ? static_cast<size_t>(valueSize) : 0);
            if (valueSize > 0)
                valueSize = ::getxattr(target_.c_str(), name.c_str(), value.data(), value.size());
            const bool copied =
                valueSize >= 0 && ::fsetxattr(fd, name.c_str(), value.data(), static_cast<size_t>(valueSize), 0) == 0;
            // The user's own attributes must survive; security and system ones are kept where this
            // process may set them and otherwise left to the folder's defaults.
            if (!copied && IsUserAttribute(name))
                return Fail("cannot keep attribute " + name + " of " + target_.string(), errno);
        }
    }
    // After the owner change, which clears set-id bits, and after an access list, whose mask this
    // sets back to the old group bits.
    if (::fchmod(fd, old.st_mode & 07777) != 0)
        return Fail("cannot keep the mode of " + target_.string(), errno);
    return true;
}

bool SafeFileWriter::RefuseWriteProtectedTarget()
{
    const int protection = WriteProtection(target_);
    if (protection == 0)
        return false;
    targetWriteProtected_ = true;
    Fail(target_.string() + " is write-protected", protection);
    return true;
}

bool SafeFileWriter::NameTemporary()
{
    const std::string descriptor = "/proc/self/fd/" + std::to_string(::fileno(stream_));
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = TemporaryPath(target_);
        if (::linkat(AT_FDCWD, descriptor.c_str(), AT_FDCWD, temporary_.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    const int linkError = errno;
    temporary_.clear();
    folderNotWritable_ = RefusedByFolder(linkError);
    return Fail("cannot name the new contents of " + target_.string(), linkError);
}

bool SafeFileWriter::Commit()
{
    if (!stream_) {
        if (error_.empty())
            error_ = "nothing to commit";
        return false;
    }
    // A write that failed earlier keeps the reason it gave then.
    const std::string earlier = error_;
    if (direct_) {
        errno = 0;
        bool ok = std::fflush(stream_) == 0;
        ok = std::ferror(stream_) == 0 && ok;
        const int writeError = errno;
        ok = std::fclose(stream_) == 0 && ok;
        stream_ = nullptr;
        if (ok)
            return true;
        if (!earlier.empty())
            return false;
        return Fail("cannot write " + target_.string(), writeError ? writeError : EIO);
    }
    errno = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) {
        const int writeError = errno ? errno : EIO;
        Abandon();
        if (!earlier.empty()) {
            error_ = earlier;
            return false;
        }
        return Fail("cannot write " + target_.string(), writeError);
    }
    // The mode may have changed while the contents were made.
    if (RefuseWriteProtectedTarget() || !CopyAttributesOfTarget()) {
        const std::string message = error_;
        Abandon();
        error_ = message;
        return false;
    }
    if (::fsync(::fileno(stream_)) != 0) {
        const int syncError = errno;
        Abandon();
        return Fail("cannot write " + target_.string(), syncError);
    }
    if (temporary_.empty() && !NameTemporary()) {
        const std::string message = error_;
        Abandon();
        error_ = message;
        return false;
    }
    struct stat written {};
    if (::fstat(::fileno(stream_), &written) == 0) {
        writtenDevice_ = written.st_dev;
        writtenInode_ = written.st_ino;
    }
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (closed != 0 || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int renameError = errno;
        Abandon();
        return Fail("cannot replace " + target_.string(), renameError);
    }
    temporary_.clear();
    // The rename itself reaches the disk with the folder.
    const int dirFd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool WriteFileSafely(const std::filesystem::path& path, const uint8_t* data, size_t size, std::string* error)
{
    SafeFileWriter writer;
    if (writer.Open(path) && writer.Write(data, size) && writer.Commit())
        return true;
    if (error)
        *error = writer.Error();
    return false;
}

bool ReadSmallFile(const std::filesystem::path& path, uint64_t maxBytes, const char* what, std::vector<uint8_t>* bytes,
                   bool* opened, std::string* error)
{
    *opened = false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    *opened = true;
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > maxBytes) {
        *error = path.string() + ": too large for " + what;
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad() || bytes->size() > maxBytes) {
        *error = path.string() + ": cannot be read";
        return false;
    }
    return true;
}

int RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: the check and the rename are two steps there.
    struct stat info;
    if (::lstat(to.c_str(), &info) == 0)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}
