// The cancel-and-restart protocol of a sprite that runs an algorithm on the algorithm thread: an
// adjustment dialog and a cut-out page alike. A changed setting never waits for the run in flight:
// that run is cancelled and exactly one fresh run follows once its report has been handled, however
// many changes came meanwhile. The controller counts a run as in flight from its posting until its
// report reached the owner, not only while the thread runs it: the thread posts its report before
// it lets go of the run, so its own flags drop too early to decide whether a restart is still due.
//
// Threads: UI thread. The reports arrive as SM_ALGORITHM messages at the owner, which hands them to
// Read; the flags are atomics because batch code waits on them from nested loops.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

class CAlgorithm;
class CRenderWindow;
class CSprite;
struct PixelBuffer;

class RunController {
public:
    // Which run a newer request cancels: whatever the thread runs (a modal dialog owns the thread
    // while it is open), or only the owner's own run (a page shares the thread with others).
    enum class CancelScope { AnyRun, OwnRun };

    // One SM_ALGORITHM message as the owner sees it.
    struct Report {
        bool finished = false;     // the run's end; otherwise progress
        bool wasInFlight = false;  // the end of a run this controller started and had not yet seen end
        int job = 0;
        int64_t result = 0;
        int percent = 0;  // the progress to show: 0 after the end
    };

    RunController(CSprite* owner, CancelScope scope, int idleProgress);
    ~RunController();
    RunController(const RunController&) = delete;
    RunController& operator=(const RunController&) = delete;

    // Hands the algorithm to the thread with the owner as the receiver of its reports; false when
    // the thread refused it (nothing is then in flight).
    bool Start(CAlgorithm* algorithm, PixelBuffer* source, PixelBuffer* destination, void* params, int job);
    // A newer request: while a run is in flight it is cancelled and one restart is left pending
    // (true); false when nothing was in flight and the caller may start at once.
    bool Supersede();
    // Cancels whatever the thread runs and leaves a restart pending even when no run of the owner
    // is in flight, so that the run ending now is taken for superseded and not shown.
    void SupersedeAny();
    // Cancels another owner's run still on the thread and waits for it; false when it did not end
    // within the time.
    bool ClearThread(int timeoutMs);
    // True once per pending restart, which it clears.
    bool TakeRestart() { return restartPending_.exchange(0) != 0; }
    void DropRestart() { restartPending_ = 0; }
    // Drops a pending restart and cancels the run in flight (scope as for Supersede), not waiting.
    void Abandon();
    // Reads one SM_ALGORITHM message: a run's end clears the in-flight state and is counted.
    Report Read(int64_t wparam, int64_t lparam);
    // The progress to show; true when it moved (the owner redraws its bar).
    bool MoveProgress(int percent);
    // Waits until no run is in flight and its report has been handled, starting a pending restart
    // through `restart` whenever `mayRestart` allows and dropping it otherwise. The busy ring shows
    // over `window` and its frames keep being presented meanwhile. False when the thread or the
    // report did not come within timeoutMs.
    bool Settle(CRenderWindow* window, int timeoutMs, const std::function<bool()>& mayRestart,
                const std::function<void()>& restart);
    // Stops the owner's own run and waits for the thread to let go of it (its algorithm object must
    // outlive it); nothing is then in flight or pending and the owner receives no further reports.
    void Stop();
    // The owner receives the thread's reports / no longer does (when it still does).
    void Claim();
    void Detach();

    bool InFlight() const { return inFlight_.load() != 0; }
    bool RestartPending() const { return restartPending_.load() != 0; }
    // In flight or about to run again.
    bool Busy() const { return InFlight() || RestartPending(); }
    int Progress() const { return progress_.load(); }
    bool ProgressChanged() const { return progressChanged_.load() != 0; }
    // Set when the owner draws progress of its own (a batch's) into the same bar.
    void MarkProgressChanged() { progressChanged_ = 1; }
    // True once per change, which it clears.
    bool TakeProgressChanged() { return progressChanged_.exchange(0) != 0; }
    int RunsStarted() const { return runsStarted_; }
    int RunsCompleted() const { return runsCompleted_; }

private:
    void CancelRun();

    CSprite* owner_;
    CancelScope scope_;
    CAlgorithm* algorithm_ = nullptr;
    std::atomic<int32_t> inFlight_{0};
    std::atomic<int32_t> restartPending_{0};
    std::atomic<int32_t> progress_;
    std::atomic<int32_t> progressChanged_{0};
    int runsStarted_ = 0;
    int runsCompleted_ = 0;
};
