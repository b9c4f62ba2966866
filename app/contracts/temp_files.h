// Temporary files of every subsystem (undo histories, swapped pages, filter sources, probes).
//
// Each running instance keeps its files in a subfolder of its own inside the private temporary
// folder and holds a lock (flock) on that subfolder for as long as it runs, so that another
// instance's purge never takes files that are still in use. Names are "<prefix><seconds>.ovtmp";
// the file is created exclusively, and the number is raised until a free name is found, so two
// names made in the same second never collide. Files of runs that did not end normally stay until
// a later start purges them: the purge deletes, in subfolders no instance holds, every ".ovtmp"
// file last written two or more calendar days before today, and every one of a subfolder that holds
// nothing else (no crash list: nothing there can be recovered).
//
// Threads: one TempFolder is used from the UI thread; the process-wide one is set up at start.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

constexpr const char* kTempSuffix = ".ovtmp";

class TempFolder {
public:
    TempFolder() = default;
    // Releases the instance's lock; the files stay (DeleteFiles removes them).
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Makes `root` (mode 0700) and this instance's locked subfolder inside it. False with Error().
    bool Open(const std::filesystem::path& root);
    bool IsOpen() const { return lockFd_ >= 0; }
    // Releases the lock and forgets the folder and the names made (the files stay); a later Open
    // makes a new instance folder.
    void Close();
    const std::filesystem::path& InstanceFolder() const { return instance_; }

    // Creates a new empty file "<prefix><seconds>.ovtmp" in the instance folder and remembers it
    // for DeleteFiles; returns its full path, or an empty path (with Error()) when no file could be
    // created.
    std::filesystem::path MakeFileName(std::u16string_view prefix);
    // Deletes every remembered file, in order, ignoring failures, then the instance folder when it
    // is empty.
    void DeleteFiles();
    // Names made in this run, oldest first.
    const std::vector<std::filesystem::path>& Files() const { return files_; }

    // Deletes old ".ovtmp" files of earlier runs below `root` (see above); `now` is the current
    // time. Subfolders left empty by runs that have ended are removed. Returns how many files went.
    static size_t PurgeOld(const std::filesystem::path& root, std::time_t now);
    // Whole calendar days between the local date of `written` and `now`'s instant, as the purge
    // counts them: (now - local midnight of written's date) / 86400.
    static long long CalendarDaysSince(std::time_t written, std::time_t now);

    const std::string& Error() const { return error_; }

private:
    std::filesystem::path root_;
    std::filesystem::path instance_;
    int lockFd_ = -1;
    std::vector<std::filesystem::path> files_;
    std::string error_;
};

// The process-wide temporary folder in UserTempFolder(); opened by InitTempFiles.
TempFolder& ProcessTempFolder();
// Opens the process-wide folder, after making the user's cache folder as one of the program's own
// (core/own_files.h); false with *error when either cannot be made or belongs to another user.
bool InitTempFiles(std::string* error);
// Full path of a new temporary file with the prefix (see TempFolder::MakeFileName); empty on
// failure.
std::filesystem::path MakeTempFileName(std::u16string_view prefix);
void DeleteTempFiles();
// Purges the user's temporary folder at the current time.
size_t PurgeOldTempFiles();
