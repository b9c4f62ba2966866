#include "album/file_operations.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "core/folder_reads.h"
#include "core/safe_file.h"
#include "core/text16.h"
#include "platform/file_list_text.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kCopyChunk = 1 << 20;
// A move to another file system deletes the sources of this many copies at most together, after
// one sync of the folders that name them.
constexpr size_t kMovesPerSync = 256;
constexpr int kMaxNameTries = 100000;

enum class Outcome { Done, Skipped, Failed, Cancelled };

std::string SystemError(int error)
{
    return std::strerror(error);
}

void Report(FileOperationResponder* responder, const fs::path& item, const char16_t* key, const std::string& detail)
{
    if (responder)
        responder->ReportError(item, key, detail);
}

ReplaceAnswer Ask(FileOperationResponder* responder, const fs::path& source, const fs::path& target)
{
    return responder ? responder->AskReplace(source, target) : ReplaceAnswer::No;
}

bool LStat(const fs::path& path, struct stat* st)
{
    return ::lstat(path.c_str(), st) == 0;
}

bool Exists(const fs::path& path)
{
    struct stat st{};
    return LStat(path, &st);
}

bool SameItem(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The item's own name, also for a path that ends in a separator.
fs::path NameOf(const fs::path& item)
{
    fs::path normal = item.lexically_normal();
    if (!normal.has_filename())
        normal = normal.parent_path();
    return normal.filename();
}

// True when `folder` is the folder `item` or lies inside it.
bool IsInsideItem(const fs::path& folder, const fs::path& item)
{
    std::error_code error;
    const fs::path inner = fs::weakly_canonical(folder, error);
    if (error)
        return false;
    const fs::path outer = fs::weakly_canonical(item, error);
    if (error)
        return false;
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i)
        if (i == inner.end() || *o != *i)
            return false;
    return true;
}

bool RemoveItem(const fs::path& item, std::string* detail)
{
    std::error_code error;
    fs::remove_all(item, error);
    if (error) {
        *detail = error.message();
        return false;
    }
    return true;
}

// The operations running now and who waits for their end (user-interface thread only).
int runningOperations = 0;
int lastListenerToken = 0;
std::vector<std::pair<int, std::function<void()>>>& EndListeners()
{
    static std::vector<std::pair<int, std::function<void()>>> listeners;
    return listeners;
}

class RunningOperation {
public:
    RunningOperation() { ++runningOperations; }
    ~RunningOperation()
    {
        if (--runningOperations != 0)
            return;
        // A copy: a listener may remove itself while it is told.
        const auto listeners = EndListeners();
        for (const auto& [token, listener] : listeners)
            if (listener)
                listener();
    }
    RunningOperation(const RunningOperation&) = delete;
    RunningOperation& operator=(const RunningOperation&) = delete;
};

struct Operation {
    FileOperationResponder* responder;
    FileOperationResult result;
    int total = 0;  // the items given
    // A copy that a move deletes the source of must be on disk first: its data is synced as it is
    // written, and its name with its folder before the source goes (SettleMoves). A plain copy's
    // files reach the disk together at the end (SyncWrittenFolders), as a copy followed by sync does.
    bool durable = false;
    // Moves to another file system whose copies are whole and whose data is on disk, waiting for
    // the folders that name them to be synced before their sources go; `item` is the given item
    // each belongs to.
    struct PendingMove {
        fs::path source, copy;
        size_t item;
    };
    std::vector<PendingMove> pendingMoves;
    std::set<fs::path> pendingFolders;
    size_t item = 0;                // the given item being handled
    std::set<size_t> failedItems;   // given items whose sources could not go after their copy
    std::map<size_t, fs::path> madeBy;  // given items counted done, with what they made
    std::unique_ptr<char[]> buffer;
    // Folders whose leftover temporaries were swept (once each), and one folder of every file
    // system written to without a sync yet.
    std::set<std::string> swept;
    std::set<std::string> unsyncedFolders;
    std::map<dev_t, fs::path> unsynced;
    // Asks the responder whether to take on the next item; a refusal cancels the operation.
    bool Proceed()
    {
        if (!result.cancelled && responder && !responder->Proceed(result.done + result.skipped + result.failed, total))
            result.cancelled = true;
        return !result.cancelled;
    }
};

// Leftover temporaries of writers that died are removed from each folder the operation writes in,
// once: a sweep reads the whole folder, which for every file would make a paste of n files cost n
// squared.
void SweepOnce(Operation& op, const fs::path& folder)
{
    if (op.swept.insert(folder.lexically_normal().string()).second)
        RemoveStaleTemporaries(folder);
}

char* CopyBuffer(Operation& op)
{
    if (!op.buffer)
        op.buffer.reset(new (std::nothrow) char[kCopyChunk]);
    return op.buffer.get();
}

bool WriteAllTo(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The bytes of `in` appended to `out`: by the kernel where it can, else through the buffer.
// `size` is what the source's status says it holds.
bool CopyBytes(Operation& op, int in, int out, off_t size, std::string* detail)
{
    bool kernel = true;
    off_t copied = 0;
    for (;;) {
        if (kernel) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kCopyChunk, 0);
            if (n > 0) {
                copied += n;
                continue;
            }
            // Some file systems copy nothing this way without saying why: the plain way reads it.
            if (n == 0 && copied == 0 && size > 0) {
                kernel = false;
                continue;
            }
            if (n == 0)
                return true;
            if (errno == EINTR)
                continue;
            // Kinds of file or pairs of file systems the kernel does not copy between: these come
            // before any byte was copied, and the plain way takes over.
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
                kernel = false;
                continue;
            }
            *detail = SystemError(errno);
            return false;
        }
        char* buffer = CopyBuffer(op);
        if (!buffer) {
            *detail = SystemError(ENOMEM);
            return false;
        }
        const ssize_t n = ::read(in, buffer, kCopyChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *detail = SystemError(errno);
            return false;
        }
        if (n == 0)
            return true;
        if (!WriteAllTo(out, buffer, static_cast<size_t>(n))) {
            *detail = SystemError(errno ? errno : EIO);
            return false;
        }
    }
}

enum class Placed { Done, Failed, NameTaken };

// A copy under a name nothing holds: written where no one sees it (a file without a name, or a
// hidden temporary), given the source's mode and times, and only then named, by a call that never
// replaces. A failure or a stop leaves no part of it; a name taken meanwhile (another program)
// gives NameTaken with nothing changed.
Placed CopyToNewName(Operation& op, int in, const struct stat& sourceStat, const fs::path& target, std::string* detail)
{
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    SweepOnce(op, folder);
    fs::path temporary;
    int out = -1;
    if (UnnamedTemporariesAllowed())
        out = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (out < 0) {
        temporary = CreateNamedTemporary(target, "");
        if (!temporary.empty())
            out = ::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
        if (out < 0) {
            *detail = SystemError(errno);
            if (!temporary.empty())
                ::unlink(temporary.c_str());
            return Placed::Failed;
        }
    }
    const auto drop = [&](int error) {
        ::close(out);
        if (!temporary.empty())
            ::unlink(temporary.c_str());
        if (error)
            *detail = SystemError(error);
        return Placed::Failed;
    };
    if (!CopyBytes(op, in, out, sourceStat.st_size, detail))
        return drop(0);
    const timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
    if (::fchmod(out, sourceStat.st_mode & 07777) != 0 || ::futimens(out, times) != 0)
        return drop(errno);
    if (op.durable && ::fsync(out) != 0)
        return drop(errno);
    int error = 0;
    if (temporary.empty()) {
        const std::string descriptor = "/proc/self/fd/" + std::to_string(out);
        if (::linkat(AT_FDCWD, descriptor.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0)
            error = errno;
    } else {
        error = RenameNoReplace(temporary, target);
    }
    if (error == EEXIST) {
        drop(0);
        return Placed::NameTaken;
    }
    if (error != 0)
        return drop(error);
    if (::close(out) != 0) {
        const int closeError = errno;
        ::unlink(target.c_str());
        *detail = SystemError(closeError);
        return Placed::Failed;
    }
    if (op.durable) {
        op.pendingFolders.insert(folder);
    } else if (op.unsyncedFolders.insert(folder.lexically_normal().string()).second) {
        struct stat st{};
        if (::stat(folder.c_str(), &st) == 0)
            op.unsynced.emplace(st.st_dev, folder);
    }
    return Placed::Done;
}

// Replaces an existing file (the user said yes) through SafeFileWriter: synced before it takes the
// name, so the old file goes only for a whole new one.
bool CopyOverExisting(Operation& op, int in, const struct stat& sourceStat, const fs::path& target, std::string* detail)
{
    SweepOnce(op, target.has_parent_path() ? target.parent_path() : fs::path("."));
    SafeFileWriter writer;
    writer.LeaveStaleTemporaries();
    bool ok = writer.Open(target);
    if (!ok)
        *detail = writer.Error();
    char* buffer = ok ? CopyBuffer(op) : nullptr;
    if (ok && !buffer) {
        *detail = SystemError(ENOMEM);
        ok = false;
    }
    while (ok) {
        const ssize_t n = ::read(in, buffer, kCopyChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *detail = SystemError(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else if (!writer.Write(buffer, static_cast<size_t>(n))) {
            *detail = writer.Error();
            ok = false;
        }
    }
    if (!ok) {
        writer.Abandon();
        return false;
    }
    if (!writer.Commit()) {
        *detail = writer.Error();
        return false;
    }
    ::chmod(target.c_str(), sourceStat.st_mode & 07777);
    const timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
    ::utimensat(AT_FDCWD, target.c_str(), times, 0);
    return true;
}

// Copies a regular file with the source's mode and times. A name that another program took while
// the copy was made is asked about as any clash is.
Outcome CopyRegularFile(Operation& op, const fs::path& source, const struct stat& sourceStat, const fs::path& target,
                        bool replacing)
{
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0) {
        Report(op.responder, source, u"fileop_copyfailed", SystemError(errno));
        return Outcome::Failed;
    }
    std::string detail;
    Outcome outcome = Outcome::Done;
    if (!replacing) {
        const Placed placed = CopyToNewName(op, in, sourceStat, target, &detail);
        if (placed == Placed::NameTaken) {
            const ReplaceAnswer answer = Ask(op.responder, source, target);
            if (answer == ReplaceAnswer::Cancel)
                outcome = Outcome::Cancelled;
            else if (answer == ReplaceAnswer::No)
                outcome = Outcome::Skipped;
            else if (::lseek(in, 0, SEEK_SET) != 0)
                detail = SystemError(errno), outcome = Outcome::Failed;
            else
                replacing = true;
        } else if (placed == Placed::Failed) {
            outcome = Outcome::Failed;
        }
    }
    if (replacing && !CopyOverExisting(op, in, sourceStat, target, &detail))
        outcome = Outcome::Failed;
    ::close(in);
    if (outcome == Outcome::Failed)
        Report(op.responder, source, u"fileop_copyfailed", detail);
    return outcome;
}

// The files a plain copy wrote reach the disk now, one sync for each file system written to. A
// failure is told: the files are in place, yet the system could not promise they are on disk.
void SyncWrittenFolders(Operation& op)
{
    for (const auto& [device, folder] : op.unsynced) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (::syncfs(fd) != 0)
            Report(op.responder, folder, u"fileop_copyfailed", SystemError(errno));
        ::close(fd);
    }
    op.unsynced.clear();
}

// Syncs a folder's names; 0, or why it could not be. A folder that cannot be opened for it, or a
// file system that keeps no folder to sync, is taken as it was before this sync existed: the names
// are as safe as that file system makes them.
int SyncFolderNames(const fs::path& folder)
{
    NoteFolderSync(folder);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int error = ::fsync(fd) == 0 ? 0 : errno;
    if (error == EINVAL || error == EROFS || error == ENOTSUP || error == EOPNOTSUPP)
        error = 0;
    ::close(fd);
    return error;
}

// The moves to another file system waiting: once every folder that names one of their copies is
// synced, their sources go, so that a crash at any point leaves each file whole on one side at
// least, and a finished move on one side only. A folder that could not be synced keeps the sources
// and takes the copies away again: the move of those files failed, and is told.
void SettleMoves(Operation& op)
{
    int error = 0;
    for (const fs::path& folder : op.pendingFolders)
        if (const int failed = SyncFolderNames(folder); failed && !error)
            error = failed;
    op.pendingFolders.clear();
    std::vector<Operation::PendingMove> moves;
    moves.swap(op.pendingMoves);
    for (const Operation::PendingMove& move : moves) {
        std::string detail;
        if (error) {
            ::unlink(move.copy.c_str());
            Report(op.responder, move.source, u"fileop_movefailed", SystemError(error));
        } else if (!RemoveItem(move.source, &detail)) {
            Report(op.responder, move.source, u"fileop_deletefailed", detail);
        } else {
            continue;
        }
        // A given item counted done already is counted failed now.
        if (op.failedItems.insert(move.item).second) {
            if (const auto made = op.madeBy.find(move.item); made != op.madeBy.end()) {
                --op.result.done;
                ++op.result.failed;
                auto& list = op.result.made;
                if (const auto at = std::find(list.begin(), list.end(), made->second); at != list.end())
                    list.erase(at);
                op.madeBy.erase(made);
            }
        }
    }
}

Outcome CopyItem(Operation& op, const fs::path& source, const fs::path& target, bool replacing);

using ItemAction = Outcome (*)(Operation& op, const fs::path& source, const fs::path& target, bool replacing);

// The folder's items, in name order; false, reported with failureKey, when it cannot be read.
bool ListChildren(Operation& op, const fs::path& source, const char16_t* failureKey, std::vector<fs::path>* children)
{
    NoteFolderRead(source);
    std::error_code error;
    for (fs::directory_iterator it(source, error), end; !error && it != end; it.increment(error))
        children->push_back(it->path());
    if (error) {
        Report(op.responder, source, failureKey, error.message());
        return false;
    }
    std::sort(children->begin(), children->end());
    return true;
}

// Copies or moves a folder's items into an existing folder, asking before each replacement.
Outcome EachChild(Operation& op, const std::vector<fs::path>& children, const fs::path& target, ItemAction action)
{
    Outcome outcome = Outcome::Done;
    for (const fs::path& child : children) {
        if (!op.Proceed())
            return Outcome::Cancelled;
        const fs::path to = target / child.filename();
        bool replacing = false;
        if (Exists(to)) {
            const ReplaceAnswer answer = Ask(op.responder, child, to);
            if (answer == ReplaceAnswer::Cancel)
                return Outcome::Cancelled;
            if (answer == ReplaceAnswer::No) {
                outcome = outcome == Outcome::Done ? Outcome::Skipped : outcome;
                continue;
            }
            replacing = true;
        }
        const Outcome one = action(op, child, to, replacing);
        if (one == Outcome::Cancelled)
            return one;
        if (one == Outcome::Failed)
            outcome = Outcome::Failed;
        else if (one == Outcome::Skipped && outcome == Outcome::Done)
            outcome = Outcome::Skipped;
    }
    return outcome;
}

Outcome CopyItem(Operation& op, const fs::path& source, const fs::path& target, bool replacing)
{
    struct stat from{};
    if (!LStat(source, &from)) {
        Report(op.responder, source, u"fileop_missing", SystemError(errno));
        return Outcome::Failed;
    }
    struct stat to{};
    const bool targetExists = replacing && LStat(target, &to);
    if (targetExists && S_ISDIR(from.st_mode) != S_ISDIR(to.st_mode)) {
        Report(op.responder, target, u"fileop_kindclash", {});
        return Outcome::Failed;
    }
    if (S_ISREG(from.st_mode)) {
        if (targetExists && S_ISLNK(to.st_mode) && ::unlink(target.c_str()) != 0) {
            Report(op.responder, target, u"fileop_copyfailed", SystemError(errno));
            return Outcome::Failed;
        }
        return CopyRegularFile(op, source, from, target, targetExists && !S_ISLNK(to.st_mode));
    }
    if (S_ISLNK(from.st_mode)) {
        std::error_code error;
        const fs::path link = fs::read_symlink(source, error);
        if (!error && targetExists)
            fs::remove(target, error);
        if (!error)
            fs::create_symlink(link, target, error);
        if (error) {
            Report(op.responder, source, u"fileop_copyfailed", error.message());
            return Outcome::Failed;
        }
        if (op.durable)
            op.pendingFolders.insert(target.has_parent_path() ? target.parent_path() : fs::path("."));
        return Outcome::Done;
    }
    if (S_ISDIR(from.st_mode)) {
        // Read before the copy's folder is made: a folder that cannot be read would leave an
        // empty one behind, looking like its copy.
        std::vector<fs::path> children;
        if (!ListChildren(op, source, u"fileop_copyfailed", &children))
            return Outcome::Failed;
        if (!targetExists) {
            if (::mkdir(target.c_str(), (from.st_mode & 07777) | S_IRWXU) != 0) {
                Report(op.responder, target, u"fileop_copyfailed", SystemError(errno));
                return Outcome::Failed;
            }
            op.swept.insert(target.lexically_normal().string());  // new: nothing left in it to sweep
        }
        return EachChild(op, children, target, CopyItem);
    }
    Report(op.responder, source, u"fileop_notregular", {});
    return Outcome::Failed;
}

Outcome MoveItem(Operation& op, const fs::path& source, const fs::path& target, bool replacing);

Outcome MoveChildren(Operation& op, const fs::path& source, const fs::path& target)
{
    std::vector<fs::path> children;
    if (!ListChildren(op, source, u"fileop_movefailed", &children))
        return Outcome::Failed;
    const Outcome outcome = EachChild(op, children, target, MoveItem);
    // The folder goes only when everything in it moved (the sources of copies on another file
    // system go once those are on disk).
    if (outcome == Outcome::Done) {
        SettleMoves(op);
        ::rmdir(source.c_str());
    }
    return outcome;
}

Outcome MoveItem(Operation& op, const fs::path& source, const fs::path& target, bool replacing)
{
    struct stat from{};
    if (!LStat(source, &from)) {
        Report(op.responder, source, u"fileop_missing", SystemError(errno));
        return Outcome::Failed;
    }
    struct stat to{};
    const bool targetExists = replacing && LStat(target, &to);
    if (targetExists && S_ISDIR(from.st_mode) != S_ISDIR(to.st_mode)) {
        Report(op.responder, target, u"fileop_kindclash", {});
        return Outcome::Failed;
    }
    if (targetExists && S_ISDIR(from.st_mode))
        return MoveChildren(op, source, target);  // folders merge, each clash asked
    const int error = targetExists ? (::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno)
                                   : RenameNoReplace(source, target);
    if (error == 0)
        return Outcome::Done;
    if (error != EXDEV) {
        Report(op.responder, source, u"fileop_movefailed", SystemError(error));
        return Outcome::Failed;
    }
    if (S_ISDIR(from.st_mode)) {
        // A folder to another file system moves file by file, so that a cancel or a failure on
        // the way leaves each file on one side only, whole. Read before the new folder is made.
        std::vector<fs::path> children;
        if (!ListChildren(op, source, u"fileop_movefailed", &children))
            return Outcome::Failed;
        if (!targetExists) {
            if (::mkdir(target.c_str(), (from.st_mode & 07777) | S_IRWXU) != 0) {
                Report(op.responder, target, u"fileop_movefailed", SystemError(errno));
                return Outcome::Failed;
            }
            // The new folder's own name, and the folder itself, reach the disk before any file
            // in it is taken from its source.
            op.pendingFolders.insert(target.has_parent_path() ? target.parent_path() : fs::path("."));
            op.pendingFolders.insert(target);
        }
        const Outcome outcome = EachChild(op, children, target, MoveItem);
        if (outcome == Outcome::Done) {
            SettleMoves(op);
            ::rmdir(source.c_str());
        }
        return outcome;
    }
    // Another file system: the source goes only once its copy is whole and on disk, data and name.
    // The data is synced file by file; the names with their folder, for many files at a time.
    const bool wasDurable = std::exchange(op.durable, true);
    const Outcome copied = CopyItem(op, source, target, targetExists);
    op.durable = wasDurable;
    if (copied != Outcome::Done)
        return copied;
    op.pendingMoves.push_back({source, target, op.item});
    if (op.pendingMoves.size() >= kMovesPerSync)
        SettleMoves(op);
    return Outcome::Done;  // counted failed after all when its source cannot go (op.failedItems)
}

void Count(Operation& op, Outcome outcome, const fs::path& made)
{
    FileOperationResult* result = &op.result;
    // A move whose source could not go after its copy (settled later) failed, whatever came of the
    // rest of its item.
    if (outcome != Outcome::Cancelled && op.failedItems.count(op.item))
        outcome = Outcome::Failed;
    switch (outcome) {
    case Outcome::Done:
        ++result->done;
        result->made.push_back(made);
        op.madeBy.emplace(op.item, made);
        break;
    case Outcome::Skipped:
        ++result->skipped;
        break;
    case Outcome::Failed:
        ++result->failed;
        break;
    case Outcome::Cancelled:
        result->cancelled = true;
        break;
    }
}

FileOperationResult Transfer(const std::vector<fs::path>& items, const fs::path& folder,
                             FileOperationResponder* responder, bool move)
{
    RunningOperation running;
    Operation op{responder, {}, static_cast<int>(items.size())};
    for (size_t index = 0; index < items.size(); ++index) {
        const fs::path& item = items[index];
        op.item = index;
        if (!op.Proceed())
            break;
        struct stat from{};
        if (!LStat(item, &from)) {
            Report(responder, item, u"fileop_missing", SystemError(errno));
            ++op.result.failed;
            continue;
        }
        const fs::path name = NameOf(item);
        fs::path target = folder / name;
        if (S_ISDIR(from.st_mode) && IsInsideItem(folder, item)) {
            Report(responder, item, u"fileop_intoitself", {});
            ++op.result.failed;
            continue;
        }
        bool replacing = false;
        struct stat there{};
        if (LStat(target, &there)) {
            if (SameItem(from, there)) {
                if (move) {
                    ++op.result.skipped;  // already where it should go
                    continue;
                }
                target = UniqueCopyName(folder, name);
                if (target.empty()) {
                    Report(responder, item, u"fileop_copyfailed", SystemError(EEXIST));
                    ++op.result.failed;
                    continue;
                }
            } else {
                const ReplaceAnswer answer = Ask(responder, item, target);
                if (answer == ReplaceAnswer::Cancel) {
                    op.result.cancelled = true;
                    break;
                }
                if (answer == ReplaceAnswer::No) {
                    ++op.result.skipped;
                    continue;
                }
                replacing = true;
            }
        }
        const Outcome outcome = move ? MoveItem(op, item, target, replacing) : CopyItem(op, item, target, replacing);
        Count(op, outcome, target);
    }
    // A stop too: every copy made is whole, and its source goes.
    SettleMoves(op);
    SyncWrittenFolders(op);
    if (!op.result.cancelled && responder)
        responder->Proceed(op.total, op.total);
    return op.result;
}

// --- Trash ---

fs::path UserDataHome()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return data;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return fs::path(home) / ".local" / "share";
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return fs::path(entry->pw_dir) / ".local" / "share";
    return {};
}

// A folder of ours: made with mode 0700 when missing; an existing one must be a real folder of
// this user.
bool EnsurePrivateFolder(const fs::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    struct stat st{};
    return LStat(folder, &st) && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

bool EnsureTrash(const fs::path& trash)
{
    return EnsurePrivateFolder(trash) && EnsurePrivateFolder(trash / "files") && EnsurePrivateFolder(trash / "info");
}

// The highest folder above `folder` (itself included) on the same device.
fs::path DeviceTop(const fs::path& folder, dev_t device)
{
    fs::path top = folder;
    while (top.has_relative_path()) {
        const fs::path parent = top.parent_path();
        struct stat st{};
        if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device)
            break;
        top = parent;
    }
    return top;
}

ptrdiff_t Depth(const fs::path& path)
{
    return std::distance(path.begin(), path.end());
}

// Whether `outer` is `path` or one of its folders, compared component by component.
bool IsPathPrefix(const fs::path& outer, const fs::path& path)
{
    auto p = path.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++p) {
        if (o->empty() && std::next(o) == outer.end())
            break;  // a trailing separator
        if (p == path.end() || *o != *p)
            return false;
    }
    return true;
}

// The mount point that holds `resolved` (a path whose links are resolved): the table's longest
// one above it. Empty when the table has none.
fs::path TableMountTop(const fs::path& resolved, const MountTable& mounts)
{
    fs::path best;
    for (const fs::path& point : mounts.points)
        if (IsPathPrefix(point, resolved) && Depth(point) > Depth(best))
            best = point;
    return best;
}

// The folder a path names once every link on the way is followed; the path as given when that
// cannot be found out.
fs::path Resolved(const fs::path& folder)
{
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    return error ? folder : real;
}

// The top of the file system that holds `folder` (resolved): the deeper of the mount table's
// mount point and the highest folder of the same device, which also tells apart bind mounts of
// one file system (the table) and sub-volumes that are not mounted of their own (the device).
fs::path MountTop(const fs::path& folder, dev_t device, const MountTable& mounts)
{
    const fs::path byDevice = DeviceTop(folder, device);
    const fs::path byTable = TableMountTop(folder, mounts);
    return Depth(byTable) > Depth(byDevice) ? byTable : byDevice;
}

struct TrashPlace {
    fs::path trash;
    fs::path top;  // empty for the user's trash, whose info paths are absolute
};

// `folder` is the item's folder with its links resolved: a link to another file system leads
// to that file system's trash, as the desktop's own tools look for it.
bool FindTrash(const fs::path& folder, const struct stat& itemStat, const MountTable& mounts, TrashPlace* place)
{
    const fs::path dataHome = UserDataHome();
    struct stat home{};
    if (!dataHome.empty()) {
        std::error_code ignored;
        fs::create_directories(dataHome, ignored);
        // The user's trash takes what a rename can bring there: the same device and, where the
        // table tells, the same mount.
        const bool sameMount = mounts.points.empty() ||
                               TableMountTop(Resolved(dataHome), mounts) == TableMountTop(folder, mounts);
        if (::stat(dataHome.c_str(), &home) == 0 && home.st_dev == itemStat.st_dev && sameMount) {
            place->trash = dataHome / "Trash";
            place->top.clear();
            return EnsureTrash(place->trash);
        }
    }
    const fs::path top = MountTop(folder, itemStat.st_dev, mounts);
    const std::string uid = std::to_string(::getuid());
    struct stat shared{};
    if (LStat(top / ".Trash", &shared) && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX)) {
        place->trash = top / ".Trash" / uid;
        place->top = top;
        if (EnsureTrash(place->trash))
            return true;
    }
    place->trash = top / (".Trash-" + uid);
    place->top = top;
    return EnsureTrash(place->trash);
}

std::string DeletionDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

bool WriteAll(int fd, const std::string& text)
{
    size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

constexpr size_t kFileNameMax = 255;  // bytes, on every file system a trash lives on
constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr size_t kTrashExtensionMax = 32;

// Name in the trash: the item's own, else "stem.2.ext", "stem.3.ext" and so on. Its info file
// is the name and ".trashinfo", so a name longer than the file system leaves room for that is
// cut at a character boundary; the info file's Path= keeps the real name, and the numbers keep
// cut names apart.
std::string TrashName(const fs::path& name, int n)
{
    const std::string whole = name.string();
    const std::string number = n == 1 ? std::string() : "." + std::to_string(n);
    constexpr size_t room = kFileNameMax - kInfoSuffix.size();
    if (n == 1 && whole.size() <= room)
        return whole;
    std::string stem = name.stem().string();
    std::string extension = name.extension().string();
    if (extension.size() > kTrashExtensionMax) {
        stem = whole;
        extension.clear();
    }
    size_t keep = room - number.size() - extension.size();
    if (stem.size() > keep) {
        while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80)
            --keep;
        stem.resize(keep);
    }
    return stem + number + extension;
}

bool TrashItem(const fs::path& item, FileOperationResponder* responder, const MountTable& mounts, fs::path* made)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(item, error).lexically_normal();
    struct stat st{};
    if (error || !LStat(absolute, &st)) {
        Report(responder, item, u"fileop_missing", SystemError(errno));
        return false;
    }
    const fs::path name = NameOf(absolute);
    // The item itself stays as named (a link goes to the trash, not what it points to); its folder
    // is followed to where it really lies.
    const fs::path parent =
        Resolved(absolute.has_filename() ? absolute.parent_path() : absolute.parent_path().parent_path());
    const fs::path original = parent / name;
    TrashPlace place;
    if (name.empty() || !FindTrash(parent, st, mounts, &place)) {
        Report(responder, item, u"fileop_notrash", SystemError(errno));
        return false;
    }
    const std::string recorded = place.top.empty() ? original.string() : original.lexically_relative(place.top).string();
    const std::string info = "[Trash Info]\nPath=" + PercentEncodePath(recorded) + "\nDeletionDate=" + DeletionDate() + "\n";
    for (int n = 1; n <= kMaxNameTries; ++n) {
        const std::string trashName = TrashName(name, n);
        const fs::path infoPath = place.trash / "info" / (trashName + ".trashinfo");
        const fs::path filePath = place.trash / "files" / trashName;
        // The info file claims the name first: O_EXCL makes two programs trashing at once take
        // different names.
        const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            Report(responder, item, u"fileop_notrash", SystemError(errno));
            return false;
        }
        const bool written = WriteAll(fd, info) && ::fsync(fd) == 0;
        ::close(fd);
        if (!written) {
            const int cause = errno;
            ::unlink(infoPath.c_str());
            Report(responder, item, u"fileop_notrash", SystemError(cause));
            return false;
        }
        const int moved = RenameNoReplace(original, filePath);
        if (moved == EEXIST) {
            ::unlink(infoPath.c_str());  // a stray file without info holds this name
            continue;
        }
        if (moved != 0) {
            ::unlink(infoPath.c_str());
            Report(responder, item, u"fileop_notrash", SystemError(moved));
            return false;
        }
        *made = filePath;
        return true;
    }
    Report(responder, item, u"fileop_notrash", SystemError(EEXIST));
    return false;
}

}  // namespace

fs::path UniqueCopyName(const fs::path& folder, const fs::path& name)
{
    const bool isFolder = fs::is_directory(folder / name);
    const std::string stem = isFolder ? name.string() : name.stem().string();
    const std::string extension = isFolder ? std::string() : name.extension().string();
    for (int n = 2; n <= kMaxNameTries; ++n) {
        const fs::path candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
        if (!Exists(candidate))
            return candidate;
    }
    return {};
}

FileOperationResult CopyFiles(const std::vector<fs::path>& items, const fs::path& folder,
                              FileOperationResponder* responder)
{
    return Transfer(items, folder, responder, false);
}

FileOperationResult MoveFiles(const std::vector<fs::path>& items, const fs::path& folder,
                              FileOperationResponder* responder)
{
    return Transfer(items, folder, responder, true);
}

bool FileOperationRunning()
{
    return runningOperations > 0;
}

int AddFileOperationEndListener(std::function<void()> listener)
{
    EndListeners().emplace_back(++lastListenerToken, std::move(listener));
    return lastListenerToken;
}

void RemoveFileOperationEndListener(int token)
{
    auto& listeners = EndListeners();
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                   [token](const auto& entry) { return entry.first == token; }),
                    listeners.end());
}

bool RenameFile(const fs::path& from, const fs::path& to, FileOperationResponder* responder)
{
    RunningOperation running;
    const int error = RenameNoReplace(from, to);
    if (error == 0)
        return true;
    Report(responder, from, error == EEXIST ? u"fileop_exists" : u"fileop_renamefailed", SystemError(error));
    return false;
}

FileOperationResult DeleteFiles(const std::vector<fs::path>& items, FileOperationResponder* responder)
{
    RunningOperation running;
    FileOperationResult result;
    for (const fs::path& item : items) {
        std::string detail;
        if (!Exists(item)) {
            Report(responder, item, u"fileop_missing", SystemError(errno));
            ++result.failed;
        } else if (!RemoveItem(item, &detail)) {
            Report(responder, item, u"fileop_deletefailed", detail);
            ++result.failed;
        } else {
            ++result.done;
        }
    }
    return result;
}

MountTable ParseMountTable(std::string_view mountinfo)
{
    MountTable table;
    size_t at = 0;
    while (at < mountinfo.size()) {
        size_t end = mountinfo.find('\n', at);
        if (end == std::string_view::npos)
            end = mountinfo.size();
        const std::string_view line = mountinfo.substr(at, end - at);
        at = end + 1;
        // "id parent major:minor root mount-point options ...": the fifth field, its blanks,
        // tabs, line feeds and backslashes written as \ooo.
        size_t field = 0;
        for (int i = 0; i < 4 && field != std::string_view::npos; ++i) {
            field = line.find(' ', field);
            if (field != std::string_view::npos)
                ++field;
        }
        if (field == std::string_view::npos)
            continue;
        const size_t fieldEnd = std::min(line.find(' ', field), line.size());
        const std::string_view escaped = line.substr(field, fieldEnd - field);
        std::string point;
        for (size_t i = 0; i < escaped.size(); ++i) {
            if (escaped[i] == '\\' && i + 3 < escaped.size() && escaped[i + 1] >= '0' && escaped[i + 1] <= '3' &&
                escaped[i + 2] >= '0' && escaped[i + 2] <= '7' && escaped[i + 3] >= '0' && escaped[i + 3] <= '7') {
                point.push_back(static_cast<char>((escaped[i + 1] - '0') * 64 + (escaped[i + 2] - '0') * 8 +
                                                  (escaped[i + 3] - '0')));
                i += 3;
            } else {
                point.push_back(escaped[i]);
            }
        }
        if (!point.empty() && point[0] == '/')
            table.points.emplace_back(point);
    }
    return table;
}

MountTable SystemMountTable()
{
    std::string text;
    if (FILE* file = std::fopen("/proc/self/mountinfo", "re")) {
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
            text.append(chunk, n);
        std::fclose(file);
    }
    return ParseMountTable(text);
}

FileOperationResult TrashFiles(const std::vector<fs::path>& items, FileOperationResponder* responder)
{
    return TrashFiles(items, responder, SystemMountTable());
}

FileOperationResult TrashFiles(const std::vector<fs::path>& items, FileOperationResponder* responder,
                               const MountTable& mounts)
{
    RunningOperation running;
    FileOperationResult result;
    for (const fs::path& item : items) {
        fs::path made;
        if (TrashItem(item, responder, mounts, &made)) {
            ++result.done;
            result.made.push_back(made);
        } else {
            ++result.failed;
        }
    }
    return result;
}
