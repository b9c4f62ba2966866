// The folder watcher: one worker per album page that watches the folder on show and posts
// SM_FOLDER_CHANGED to the page whenever a file or folder in it is created, deleted, renamed or
// written. Changes inside subfolders are not watched; creating, deleting or renaming a subfolder is.
// All the events that one wake of the thread finds are drained into one notice.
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

class CSprite;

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
    // Watches this folder from now on. The same path (compared exactly) changes nothing; a folder
    // that cannot be watched (empty, missing, not a folder) is not watched until another is set.
    void SetFolder(const std::filesystem::path& folder);

    std::filesystem::path Folder() const;
    // True while a watch is open on the folder.
    bool IsWatching() const { return watching_.load(); }
    // How many times a watch was opened (a re-arm opens a new one).
    uint64_t ArmCount() const { return armCount_.load(); }
    // How many change events the watches have read so far.
    uint64_t EventsSeen() const { return eventsSeen_.load(); }
    // True from Start until the worker ended (Stop, or the main window went).
    bool IsRunning() const { return running_.load(); }

private:
    void Run();
    void Wake();
    // Waits on the wake-up descriptor and, when open, the watch; -1 error, 0 timeout, else the
    // events seen as bits: 1 wake-up, 2 watch.
    int WaitForEvents(int watchFd, int timeoutMs);
    // Reads every queued event. True when the watched folder itself went away (deleted, moved,
    // unmounted) or the watch failed: the watch is then dead.
    bool DrainWatch(int fd);
    void DrainWakeUps();

    mutable std::mutex folderMutex_;
    std::filesystem::path folder_;
    std::atomic<bool> rearm_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> watching_{false};
    std::atomic<uint64_t> armCount_{0};
    std::atomic<uint64_t> eventsSeen_{0};
    std::atomic<bool> running_{false};
    CSprite* target_ = nullptr;
    int wakeFd_ = -1;
    std::thread thread_;
};
