#include "ui/run_controller.h"

#include <chrono>
#include <optional>

#include "core/algorithm_thread.h"
#include "platform/ui_application.h"
#include "ui/busy_ring.h"
#include "ui/render_window.h"

namespace {

constexpr int kRunSettleSliceMs = 30;

// Waits for the algorithm thread in short slices, presenting the window's frames between them.
bool RunWaitUntilIdlePresenting(CRenderWindow* window, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!AlgorithmThread.WaitUntilIdle(kRunSettleSliceMs)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (window && window->host().IsWindow())
            window->host().PresentNow();
    }
    return true;
}

}  // namespace

RunController::RunController(CSprite* owner, CancelScope scope, int idleProgress)
    : owner_(owner), scope_(scope), progress_(idleProgress)
{
}

RunController::~RunController()
{
    // An owner never leaves the thread holding it as the receiver of its reports.
    Detach();
}

void RunController::Claim()
{
    AlgorithmNotifySprite = owner_;
}

void RunController::Detach()
{
    CSprite* self = owner_;
    AlgorithmNotifySprite.compare_exchange_strong(self, nullptr);
}

bool RunController::Start(CAlgorithm* algorithm, PixelBuffer* source, PixelBuffer* destination, void* params,
                          int job)
{
    algorithm_ = algorithm;
    Claim();
    // The report is handled on this thread, so it cannot overtake the flag set after the posting.
    if (!::StartAlgorithm(algorithm, source, destination, params, job))
        return false;
    inFlight_ = 1;
    ++runsStarted_;
    return true;
}

void RunController::CancelRun()
{
    // A page's run may already have given the thread to another owner's: that one is not ours to stop.
    if (scope_ == CancelScope::AnyRun || AlgorithmThread.currentAlgorithm.load() == algorithm_)
        AlgorithmThread.Cancel();
}

bool RunController::Supersede()
{
    if (!InFlight())
        return false;
    restartPending_ = 1;
    CancelRun();
    return true;
}

void RunController::SupersedeAny()
{
    restartPending_ = 1;
    AlgorithmThread.Cancel();
}

bool RunController::ClearThread(int timeoutMs)
{
    if (AlgorithmThread.IsIdle())
        return true;
    AlgorithmThread.Cancel();
    return AlgorithmThread.WaitUntilIdle(timeoutMs);
}

void RunController::Abandon()
{
    restartPending_ = 0;
    CancelRun();
}

RunController::Report RunController::Read(int64_t wparam, int64_t lparam)
{
    Report report;
    if (wparam >= 1000) {
        report.finished = true;
        report.wasInFlight = inFlight_.exchange(0) != 0;
        report.job = static_cast<int>(wparam - 1000);
        report.result = lparam;
        report.percent = 0;
        ++runsCompleted_;
    } else {
        report.percent = wparam < 0 ? 0 : (wparam > 100 ? 100 : static_cast<int>(wparam));
    }
    return report;
}

bool RunController::MoveProgress(int percent)
{
    if (progress_.exchange(percent) == percent)
        return false;
    progressChanged_ = 1;
    return true;
}

bool RunController::Settle(CRenderWindow* window, int timeoutMs, const std::function<bool()>& mayRestart,
                           const std::function<void()>& restart)
{
    // The wait can be long (a whole photo being worked): the ring shows from its start.
    std::optional<ScopedBusyRing> ring;
    if (Busy())
        ring.emplace(window);
    for (int guard = 0; guard < 64 && Busy(); ++guard) {
        if (!RunWaitUntilIdlePresenting(window, timeoutMs))
            return false;
        // The report of the run that just ended is on its way through the window's queue.
        if (InFlight() && !RunNestedLoop([this] { return !InFlight(); }, timeoutMs))
            return false;
        if (InFlight())
            continue;
        if (RestartPending() && mayRestart()) {
            restartPending_ = 0;
            Claim();
            restart();
        } else {
            restartPending_ = 0;
        }
    }
    return !InFlight();
}

void RunController::Stop()
{
    // Only the owner's own run is stopped; the object it runs must outlive it.
    if (InFlight() && algorithm_) {
        if (AlgorithmThread.currentAlgorithm.load() == algorithm_)
            AlgorithmThread.Cancel();
        while (AlgorithmThread.currentAlgorithm.load() == algorithm_)
            AlgorithmThread.WaitUntilIdle(100);
    }
    restartPending_ = 0;
    inFlight_ = 0;
    Detach();
}
