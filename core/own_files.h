// The files the program keeps for the user in its own folders: the settings, config.dat, the photo
// database, the saved searches, the presets, the place names, the user's schemes, the log.
//
// Another user must neither change them nor lead a write of them into another file, whatever the
// umask and whatever was done to the folders since the start checked them. So every read and every
// write opens the folder first and keeps that descriptor for the rest of its work: the folder must
// be a real folder (not a link) of this user that no group or other user may write. Files are then
// opened in it by name without following links. A write makes its new contents in a temporary
// created there exclusively and renames it over the name; a name that holds anything but a regular
// file of this user (a link, a folder, a pipe or device, another user's file) is refused, never
// written through or over. New files get mode 0600; a rewritten file keeps its mode without group
// or world write and without set-id bits, so a mode an earlier umask gave is not kept.
//
// What the reader refuses is never overwritten: the caller keeps a damaged file aside
// (KeepAside) or leaves it as it is and says so.
//
// Threads: plain functions and one object per write; any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

// Mode of a file the program makes in its own folders, and of a folder it makes for itself.
constexpr mode_t kOwnFileMode = 0600;
constexpr mode_t kOwnFolderMode = 0700;
// Bits a file or folder of the program's own never keeps: with them another user could change it.
constexpr mode_t kOthersWriteBits = 0022;

// Opens `folder` for reading by descriptor when it is one of the program's own folders: a folder,
// not a link, owned by this process's user and writable by no group and no other user. -1 with a
// message in *error (naming the folder and what is wrong) otherwise.
int OpenOwnFolder(const std::filesystem::path& folder, std::string* error);

// Makes the folder with its parents when missing, each one it makes with mode 0700 whatever the
// umask, then requires what OpenOwnFolder does of the folder itself; a folder of this user that
// others may write (made under an earlier umask) loses those bits. False with *error otherwise.
bool MakeOwnFolder(const std::filesystem::path& folder, std::string* error);

enum class OwnFileRead {
    kMissing,  // nothing at the name
    kRead,     // the whole file is in *bytes
    kRefused,  // see ReadOwnFile; *bytes is empty
};
// What ReadOwnFile refused, for callers that treat a damaged file apart from one that is not a
// file of this user at all.
enum class OwnFileRefusal {
    kNone,
    kFolder,      // the folder is not the user's own (see OpenOwnFolder) or cannot be opened
    kNotAFile,    // a link, a folder, a pipe or a device at the name
    kOtherUsers,  // a regular file that another user owns
    kUnreadable,  // a file of this user that cannot be opened or read (no right to read it)
    kTooLarge,    // a file of this user larger than the reader takes
};

// Reads the regular file `path` whole, of at most maxBytes, from an own folder. Refused (with the
// reason in *why and, when given, *refusal) for anything listed in OwnFileRefusal. Never blocks on
// a pipe. *opened, when given, holds the status of the file read (for telling it from a later one).
OwnFileRead ReadOwnFile(const std::filesystem::path& path, uint64_t maxBytes, std::vector<uint8_t>* bytes,
                        std::string* why, OwnFileRefusal* refusal = nullptr, struct stat* opened = nullptr);

// One write of a file in an own folder, as described above. One object per write, one thread.
class OwnFileWriter {
public:
    OwnFileWriter() = default;
    // A write that was not committed is abandoned: its temporary goes, the file stays.
    ~OwnFileWriter();
    OwnFileWriter(const OwnFileWriter&) = delete;
    OwnFileWriter& operator=(const OwnFileWriter&) = delete;

    // Starts replacing `path`. False, with Error(), when its folder is not the user's own, when the
    // name holds anything but a regular file of this user or a file without any write bit (the
    // user's mark that it is to stay), or when no temporary can be made there.
    bool Open(const std::filesystem::path& path);
    // Appends bytes; false on a write error (Commit then fails too, keeping that reason).
    bool Write(const void* data, size_t size);
    // Puts the new contents in place, synced. False, with Error() and the old file whole, on any
    // failure, or when the folder or the name changed meanwhile into what Open refuses.
    bool Commit();
    // Drops the new contents; the old file stays.
    void Abandon();

    const std::string& Error() const { return error_; }

private:
    bool Fail(const std::string& what, int error);
    bool CheckName(mode_t* keptMode, bool* exists);

    int folderFd_ = -1;
    int fd_ = -1;
    std::filesystem::path path_;
    std::string name_;
    std::string temporary_;
    std::string error_;
};

// Writes `size` bytes as the whole new contents of `path` through an OwnFileWriter. False (old file
// unchanged) on any failure, with the writer's message in *error when given.
bool WriteOwnFile(const std::filesystem::path& path, const uint8_t* data, size_t size, std::string* error = nullptr);

// Opens the file `path` in an own folder for appending, creating it with mode 0600; never through
// a link. -1 (errno set) when the folder is not the user's own or the name is not a regular file
// of this user.
int OpenOwnFileForAppend(const std::filesystem::path& path);

// Opens (creating with mode 0600) the lock file `path` in an own folder, for flock; never through
// a link. -1 with *error otherwise.
int OpenOwnLockFile(const std::filesystem::path& path, std::string* error);

// Moves what is at `file` aside, byte for byte, to "<name>.damaged", or "<name>.damaged-N" when
// earlier copies hold that name (they are never replaced), and returns where it went; an empty
// path with *error when every name is taken or the move fails, the file then staying as it was.
std::filesystem::path KeepAside(const std::filesystem::path& file, std::string* error);
