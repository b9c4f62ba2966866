// The folder watcher: one worker per album page that watches the folder on show and posts
// SM_FOLDER_CHANGED to the page whenever a file or folder in it is created, deleted, renamed or
// written. Changes inside subfolders are not watched; creating, deleting or renaming a subfolder is.
// All the events that one wake of the thread finds are drained into one notice. A file written
// while it stays open (a long copy, a download) brings a notice at its first write, then at most
// one every kWriteNoticeIntervalMs while the writes go on, one after the last, and one when it is
// closed: the page re-lists a growing file without re-listing at every block written.
//
// Threads: Start, Stop and SetFolder on the user-interface thread; the worker only posts messages.
// It runs at idle priority until Stop (or the destructor) joins it, or until the main window goes.
// Its folder is guarded by a small mutex; an eventfd wakes it to re-arm or to stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>

class Clock;
class CSprite;

constexpr uint32_t kWriteNoticeIntervalMs = 500;
// How often a folder that went away (or could not be watched) is looked for again.
constexpr uint32_t kReturnPollMs = 250;

class CFolderWatchThread {
public:
    CFolderWatchThread();
    // Joins the worker: the page that owns the watcher may go right after.
    ~CFolderWatchThread();
    CFolderWatchThread(const CFolderWatchThread&) = delete;
    CFolderWatchThread& operator=(const CFolderWatchThread&) = delete;

    // Starts the worker, idle until a folder is set. target receives the notices (null: none are
    // posted). False when the worker or its wake-up descriptor cannot be made; true when running.
    bool Start(CSprite* target);
    // Stops and joins the worker; a later Start runs it again with the folder it had.
    void Stop();
    // Watches this folder from now on. The watch is open when this returns, so that a listing made
    // after it misses nothing: a change made after the call brings a notice, even one made before
    // the worker takes the watch over. The same path (compared exactly) changes nothing while its
    // watch stands, and makes it again when it ended. A folder that goes away (moved, deleted) or
    // cannot be watched yet (missing) is looked for a few times a second: when it is there again
    // it is watched again, with a notice.
    void SetFolder(const std::filesystem::path& folder);
    // The clock that spaces write notices (the steady clock unless set before Start).
    void SetClock(Clock* clock) { clock_ = clock; }
    // How often a folder that went away is looked for (kReturnPollMs unless set).
    void SetReturnPollInterval(uint32_t ms) { returnPollMs_ = ms; }

    std::filesystem::path Folder() const;
    // True while a watch is open on the folder.
    bool IsWatching() const { return watching_.load(); }
    // How many times a watch was opened (a re-arm opens a new one).
    uint64_t ArmCount() const { return armCount_.load(); }
    // How many change events the watches have read so far.
    uint64_t EventsSeen() const { return eventsSeen_.load(); }
    // How many of them a notice has been posted for (all, once the watcher has nothing to tell).
    uint64_t EventsReported() const { return eventsReported_.load(); }
    // True from Start until the worker ended (Stop, or the main window went).
    bool IsRunning() const { return running_.load(); }
    // True while writes were seen that no notice has reported yet.
    bool WriteNoticePending() const { return writePending_.load(); }

private:
    void Run();
    void Wake();
    // Waits on the wake-up descriptor and, when open, the watch; -1 error, 0 timeout, else the
    // events seen as bits: 1 wake-up, 2 watch.
    int WaitForEvents(int watchFd, int timeoutMs);
    struct Drained {
        bool gone = false;   // the watched folder itself went away or the watch failed
        bool names = false;  // an event other than a write to an open file
        bool writes = false;
    };
    // Reads every queued event. A gone watch is dead.
    Drained DrainWatch(int fd);
    void PostNotice();
    void DrainWakeUps();

    mutable std::mutex folderMutex_;
    std::filesystem::path folder_;
    // The watch SetFolder opened for folder_, until the worker takes it (-1: none).
    int openedFd_ = -1;
    std::atomic<bool> rearm_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> watching_{false};
    std::atomic<uint64_t> armCount_{0};
    std::atomic<uint64_t> eventsSeen_{0};
    std::atomic<uint64_t> eventsReported_{0};
    std::atomic<uint32_t> returnPollMs_;
    std::atomic<bool> running_{false};
    std::atomic<bool> writePending_{false};
    Clock* clock_ = nullptr;
    CSprite* target_ = nullptr;
    int wakeFd_ = -1;
    std::thread thread_;
};
