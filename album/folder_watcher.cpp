#include "album/folder_watcher.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "album/album_messages.h"
#include "core/engine_host.h"
#include "platform/clock.h"

namespace {

// How often a wait wakes to see whether the main window is still there.
constexpr int kWaitStepMs = 1000;

// Names created, deleted or moved, files written (also while they stay open), and the folder
// itself going away. Attribute changes are left out: a subfolder's time changing with its contents
// must not re-list.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;

// With no toolkit installed (tests, command-line use) the watcher runs until Stop.
bool MainWindowAlive()
{
    EngineHostCall host;
    return !host || host->IsMainWindowAlive();
}

void LowerToIdlePriority()
{
    sched_param param{};
    param.sched_priority = 0;
    sched_setscheduler(0, SCHED_IDLE, &param);  // the calling thread only; failure keeps normal
}

// A non-blocking watch on the folder; -1 when it cannot be made.
int OpenFolderWatch(const std::filesystem::path& folder)
{
    if (folder.empty())
        return -1;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd >= 0 && inotify_add_watch(fd, folder.c_str(), kWatchMask) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct WatchDescriptor {
    int fd = -1;
    ~WatchDescriptor() { Close(); }
    void Close()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

}  // namespace

CFolderWatchThread::CFolderWatchThread() : returnPollMs_(kReturnPollMs) {}

CFolderWatchThread::~CFolderWatchThread()
{
    Stop();
}

bool CFolderWatchThread::Start(CSprite* target)
{
    if (thread_.joinable() && running_)
        return true;
    if (thread_.joinable())
        thread_.join();  // ended by itself when the main window went
    if (wakeFd_ < 0)
        wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0)
        return false;
    target_ = target;
    stop_ = false;
    // A folder set before the start (or kept from an earlier run) is watched at once.
    if (!Folder().empty())
        rearm_ = true;
    running_ = true;
    try {
        thread_ = std::thread(&CFolderWatchThread::Run, this);
    } catch (...) {
        running_ = false;
        return false;
    }
    return true;
}

void CFolderWatchThread::Stop()
{
    if (thread_.joinable()) {
        stop_ = true;
        Wake();
        thread_.join();
    }
    if (wakeFd_ >= 0)
        close(wakeFd_);
    wakeFd_ = -1;
    std::lock_guard<std::mutex> guard(folderMutex_);
    if (openedFd_ >= 0)
        close(openedFd_);
    openedFd_ = -1;
}

void CFolderWatchThread::SetFolder(const std::filesystem::path& folder)
{
    {
        std::lock_guard<std::mutex> guard(folderMutex_);
        // The same folder again re-arms a watch that ended (the folder went and came back).
        if (folder.native() == folder_.native() && (watching_ || rearm_ || openedFd_ >= 0))
            return;
        folder_ = folder;
        // Opened here rather than by the worker: the caller lists the folder next, and a file made
        // between that listing and a later opening would go unreported until the next change.
        if (openedFd_ >= 0)
            close(openedFd_);
        openedFd_ = OpenFolderWatch(folder);
        rearm_ = true;  // with the path, so that the worker never takes one without the other
    }
    Wake();
}

std::filesystem::path CFolderWatchThread::Folder() const
{
    std::lock_guard<std::mutex> guard(folderMutex_);
    return folder_;
}

void CFolderWatchThread::Wake()
{
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
    }
}

void CFolderWatchThread::DrainWakeUps()
{
    uint64_t count = 0;
    while (read(wakeFd_, &count, sizeof count) > 0) {
    }
}

int CFolderWatchThread::WaitForEvents(int watchFd, int timeoutMs)
{
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {watchFd, POLLIN, 0}};
    const int n = poll(fds, watchFd >= 0 ? 2 : 1, timeoutMs);
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    int seen = 0;
    if (fds[0].revents)
        seen |= 1;
    if (watchFd >= 0 && fds[1].revents)
        seen |= 2;
    return seen;
}

CFolderWatchThread::Drained CFolderWatchThread::DrainWatch(int fd)
{
    alignas(inotify_event) char buffer[16384];
    Drained drained;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            drained.gone = drained.gone || errno != EAGAIN;
            return drained;
        }
        if (n == 0)
            return drained;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                drained.gone = true;
            } else {
                ++eventsSeen_;
                if (event->mask & IN_MODIFY)
                    drained.writes = true;
                else
                    drained.names = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void CFolderWatchThread::PostNotice()
{
    writePending_ = false;
    if (target_)
        PostEngineSpriteMessage(target_, SM_FOLDER_CHANGED, 0, 0, nullptr);
    eventsReported_ = eventsSeen_.load();
}

void CFolderWatchThread::Run()
{
    LowerToIdlePriority();
    Clock& clock = clock_ ? *clock_ : SteadyClock();
    WatchDescriptor watch;
    bool wroteBefore = false;
    uint32_t lastWriteNotice = 0;
    const auto writeNoticeDue = [&] {
        return !wroteBefore || clock.NowMs() - lastWriteNotice >= kWriteNoticeIntervalMs;
    };
    const auto postWriteNotice = [&] {
        wroteBefore = true;
        lastWriteNotice = clock.NowMs();
        PostNotice();
    };
    while (!stop_ && MainWindowAlive()) {
        std::filesystem::path folder;
        bool arm = false;
        int opened = -1;
        if (watch.fd < 0) {
            std::lock_guard<std::mutex> guard(folderMutex_);
            arm = rearm_.exchange(false);
            if (arm) {
                folder = folder_;
                opened = std::exchange(openedFd_, -1);
            }
        }
        if (arm) {
            // The watch SetFolder opened holds every event since; a restart opens a new one.
            watch.fd = opened >= 0 ? opened : OpenFolderWatch(folder);
            watching_ = watch.fd >= 0;
            if (watch.fd >= 0)
                ++armCount_;
            continue;
        }
        // A folder without a watch (it went away, or was not there yet) is looked for until it is
        // back: the watch is made again and the page lists what the folder holds now.
        const bool awaitingReturn = watch.fd < 0 && !rearm_ && !Folder().empty();
        if (awaitingReturn) {
            const std::filesystem::path lost = Folder();
            const int fd = OpenFolderWatch(lost);
            if (fd >= 0) {
                std::lock_guard<std::mutex> guard(folderMutex_);
                if (rearm_ || lost.native() != folder_.native()) {
                    close(fd);  // another folder was set meanwhile; its watch is taken next
                    continue;
                }
                watch.fd = fd;
                watching_ = true;
                ++armCount_;
                PostNotice();
                continue;
            }
        }
        int timeoutMs = awaitingReturn ? static_cast<int>(std::min<uint32_t>(returnPollMs_.load(), INT32_MAX))
                                       : kWaitStepMs;
        if (writePending_) {
            const uint32_t waited = clock.NowMs() - lastWriteNotice;
            timeoutMs = waited >= kWriteNoticeIntervalMs
                            ? 0
                            : std::min<int>(kWaitStepMs, static_cast<int>(kWriteNoticeIntervalMs - waited));
        }
        const int seen = WaitForEvents(watch.fd, timeoutMs);
        if (seen < 0)
            break;
        if (seen & 1) {
            DrainWakeUps();
            if (rearm_) {
                watch.Close();
                watching_ = false;
                writePending_ = false;
            }
        }
        if ((seen & 2) && watch.fd >= 0) {
            const Drained drained = DrainWatch(watch.fd);
            if (drained.gone || drained.names)
                PostNotice();
            else if (drained.writes && writeNoticeDue())
                postWriteNotice();
            else if (drained.writes)
                writePending_ = true;
            if (drained.gone) {
                watch.Close();
                watching_ = false;
            }
        } else if (writePending_ && writeNoticeDue()) {
            postWriteNotice();
        }
    }
    watching_ = false;
    running_ = false;
}
