// Replacing a file's contents in one step, the way every in-place writer of the program does it.
//
// SafeFileWriter follows symbolic links to the real file first, so a link stays a link and the
// edit reaches its target. The new contents go to a temporary in the target's folder and take the
// target's place by rename only when every byte is on disk, with the old file's mode, owner (as far
// as this process may give it) and extended attributes. A failure, a full disk or a killed process
// leaves the old file whole.
//
// The rename needs only the folder's permission, yet a file the user may not write is never
// replaced: its mode (or its owner) says the user means it to stay as it is. Refused are a file
// this process's user may not write, and a file without any write bit, which an administrator's
// process, allowed to write anything, must respect too.
//
// Where the filesystem allows, the temporary has no name while it is written (O_TMPFILE) and is
// named only for the instant before the rename; elsewhere it is named for the whole write. The name
// is recognisable, ".<file>.partial-<pid>-<start>-<random>", and every Open removes the ones in its
// folder whose writer process (pid and start time) no longer runs (unless its caller swept them). Devices, pipes and other files
// that are not regular are written directly: there is nothing to rename over.
//
// One object per write, used by one thread; objects on different threads are independent.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class SafeFileWriter {
public:
    SafeFileWriter() = default;
    // An open write that was not committed is abandoned: its temporary goes, the file stays.
    ~SafeFileWriter();
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    // What Open does with a symbolic link at the name itself.
    enum class LinkAtName {
        kFollow,   // the edit reaches the link's target, as described above
        // The link itself is replaced by the new file and its target left alone: for a name in a
        // shared folder that the program emptied itself, where a link can only have been made
        // since. Refused there, as something this process must not write through or over: a link
        // or file that another user owns, and a device, pipe or socket. Nothing of what was at the
        // name (a hard link of another file, say) is kept: the new file has the mode new files
        // get, 0666 less the umask.
        kReplace,
    };
    // Starts replacing `path`. False, with Error(), for an empty path, a folder, a link loop, a
    // write-protected file, or a folder that takes no new file (and what kReplace refuses).
    bool Open(const std::filesystem::path& path, LinkAtName links = LinkAtName::kFollow);
    // The stream the new contents go to; null before Open and after Commit.
    std::FILE* Stream() const { return stream_; }
    // Appends bytes. False on a write error, with Error() giving the system's reason (Commit then
    // fails too and keeps that reason).
    bool Write(const void* data, size_t size);
    // Puts the new contents in place. False, with Error() and the old file unchanged, when any
    // write, flush, sync, attribute copy or the rename failed, or the file became write-protected
    // meanwhile.
    bool Commit();
    // Drops the new contents; the old file stays.
    void Abandon();

    const std::string& Error() const { return error_; }
    // Whether the last failure was the target's folder refusing the new file or its name (no right
    // to write there, or a read-only filesystem): the file itself may still be writable, yet it
    // cannot be replaced safely.
    bool FolderNotWritable() const { return folderNotWritable_; }
    // Whether the last failure was the file itself being write-protected (see above).
    bool TargetWriteProtected() const { return targetWriteProtected_; }
    // The file the contents go to once links are followed.
    const std::filesystem::path& Target() const { return target_; }
    // For a caller that writes many files into one folder and has swept its stale temporaries
    // once itself (RemoveStaleTemporaries): the next Opens leave them, so that a file costs no
    // reading of the whole folder.
    void LeaveStaleTemporaries() { keepStaleTemporaries_ = true; }
    // After a Commit that replaced a file through a temporary: the new file's device and inode, to
    // tell it later from anything put at its name since; zero otherwise.
    dev_t WrittenDevice() const { return writtenDevice_; }
    ino_t WrittenInode() const { return writtenInode_; }

private:
    bool Fail(const std::string& what, int error);
    bool CopyAttributesOfTarget();
    bool NameTemporary();
    bool RefuseWriteProtectedTarget();

    std::filesystem::path target_;
    std::filesystem::path folder_;
    std::filesystem::path temporary_;  // empty while the temporary has no name
    std::FILE* stream_ = nullptr;
    bool direct_ = false;
    bool replaceLinks_ = false;
    bool keepStaleTemporaries_ = false;
    bool folderNotWritable_ = false;
    bool targetWriteProtected_ = false;
    dev_t writtenDevice_ = 0;
    ino_t writtenInode_ = 0;
    std::string error_;
};

// Writes `size` bytes as the whole new contents of `path` through a SafeFileWriter. False (old file
// unchanged) on any failure, with the writer's message in *error when one is given.
bool WriteFileSafely(const std::filesystem::path& path, const uint8_t* data, size_t size,
                     std::string* error = nullptr);

// The read side of the small settings files written through WriteFileSafely: the whole file of at
// most `maxBytes`. *opened is set when the file could be opened (a missing file is not an error for
// callers that fall back to a shipped copy); *error gets "<path>: <why>" when an opened file is too
// large for a `what` or cannot be read.
bool ReadSmallFile(const std::filesystem::path& path, uint64_t maxBytes, const char* what, std::vector<uint8_t>* bytes,
                   bool* opened, std::string* error);

// Why the regular file `path` (links not followed) must not be replaced: EACCES for a file without
// any write bit, the system's EACCES or EPERM for one this process's user may not write; 0 when it
// may be replaced, does not exist, or is not a regular file.
int WriteProtection(const std::filesystem::path& path);

// rename(2) that never replaces: 0, or the errno (EEXIST when `to` names anything already).
int RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the temporaries of writers that no longer run from `folder`; returns how many it removed.
size_t RemoveStaleTemporaries(const std::filesystem::path& folder);

// The same for the folder open at `folderFd`.
size_t RemoveStaleTemporariesAt(int folderFd);

// The name a writer gives its temporary for the file `fileName` (no folder):
// ".<file>.partial-<pid>-<start>-<random>", which RemoveStaleTemporaries takes once the writer is gone.
std::string TemporaryNameFor(const std::string& fileName);

// Whether `name` is a writer's temporary, with or without an extension of up to 10 letters and
// digits after it; its writer's pid and start time (0 when unknown) then.
bool ParseTemporaryName(std::string_view name, pid_t* pid, uint64_t* startTime);

// For a writer that must hand an encoder a path: a new empty file beside `target`, named
// ".<file>.partial-<pid>-<start>-<random><extension>" (created exclusively, 0666 less the umask),
// so that RemoveStaleTemporaries takes it once this process is gone, however the write ended.
// Empty, with errno set, when no such file can be made; `extension` ("" or like ".png") is at
// most 11 bytes.
std::filesystem::path CreateNamedTemporary(const std::filesystem::path& target, std::string_view extension);

// Whether writers may keep their temporaries unnamed (on by default). Off makes every temporary
// named for its whole write, as on filesystems without O_TMPFILE; tests use it to reach that path.
void SetUnnamedTemporariesAllowed(bool allowed);
// Whether they may now: on, and /proc is there to name them by (other writers ask too).
bool UnnamedTemporariesAllowed();
