// The photo scan: one background thread that loads the photo database at start-up, walks the
// indexed folders once at idle priority, brings every record up to date without opening unchanged
// photos, drops the records of photos that are gone and saves the database.
//
// The walk follows no symbolic link to a folder, skips folders and files whose names begin with "."
// (what the album's list leaves out) and opens regular files only (a FIFO or a device would block or never end). A path whose UTF-16
// passes the 948 units a record can hold is not indexed. Names that are not UTF-8 are indexed with
// their bytes kept (PathToUtf16), so the record leads back to the very file.
//
// Threads: Start and Join on the user-interface thread; the scan on its own thread; MakeRecord on
// any thread (tagging rebuilds a record on the user-interface thread). The thread takes only
// PhotoDatabaseLock, and that only inside the database's functions.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "album/photo_database.h"

class CSprite;
class AutoResetEvent;

// Posted to the scan's target: wParam 2 when the scan finished, 1 when the database could not be
// set up; lParam 0.
constexpr int32_t SM_SCAN_STATE = 10011;

class CPhotoScanThread {
public:
    // kStopped: the scan was cut short (the program closing); the database was neither compacted
    // nor saved, and the exit must not save the half-scanned records either.
    enum State : int32_t { kFailed = 0, kScanning = 1, kDone = 2, kStopped = 3 };

    CPhotoScanThread() = default;
    ~CPhotoScanThread();
    CPhotoScanThread(const CPhotoScanThread&) = delete;
    CPhotoScanThread& operator=(const CPhotoScanThread&) = delete;

    // Builds the record of one photo: header, path and keyword text (cut at a word to fit 2048
    // bytes). False when the path is too long for a record, is not an image type, the file is not
    // a regular file, its metadata cannot be read, or its width or height is 0. Fields too wide
    // for their bytes saturate; a position outside 90 / 180 degrees counts as none.
    bool MakeRecord(std::u16string_view path, PhotoRecordData* record);

    // Starts the thread: load, scan `folders` (each a folder path; a missing trailing '/' is
    // added), save, then post SM_SCAN_STATE to `target` when there is one. The thread lowers
    // itself to SCHED_IDLE.
    void Start(std::vector<std::u16string> folders, CSprite* target);
    // Asks a running scan to stop (it then neither compacts nor saves) and waits for the thread.
    void Join();

    // The scan itself, on the calling thread: clears the live bits, walks the folders, compacts
    // and saves. With no folder the database is left as it is. Stops early, without compacting or
    // saving, when the keep-running test turns false. True when it ran to the end.
    bool ScanIndexedFolders(const std::vector<std::u16string>& folders);

    // The test the walk polls between entries and folders; by default the main window's presence
    // and Join's stop request.
    void SetKeepRunning(std::function<bool()> keepRunning) { keepRunning_ = std::move(keepRunning); }

    std::atomic<int32_t> state{kFailed};
    std::atomic<int32_t> recordCounter{0};
    // The scheduling policy the thread obtained (SCHED_IDLE when lowering succeeded), -1 before.
    std::atomic<int> schedulingPolicy{-1};

private:
    bool KeepRunning() const;
    void ScanFolder(const std::u16string& folder, int depth);
    void ScanFile(const std::u16string& path, int directoryFd, const char* name, bool followLink);
    void Run(std::vector<std::u16string> folders, CSprite* target);

    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    std::function<bool()> keepRunning_;
};

// The one scan of the program.
CPhotoScanThread& PhotoScanThread();
