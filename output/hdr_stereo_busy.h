// Synchronous work of the HDR, stereo and multi-photo commands: the work runs on a helper thread
// while the UI thread keeps presenting frames; input waits in the queue until the work is done.
//
// Threads: called on the UI thread; `work` runs on the helper and must not touch sprites.
#pragma once

#include <chrono>
#include <functional>
#include <future>

#include "ui/render_window.h"

// Without a window the work runs on the calling thread.
inline void RunWhilePresenting(CRenderWindow* window, const std::function<void()>& work)
{
    if (!window) {
        work();
        return;
    }
    std::future<void> done;
    try {
        done = std::async(std::launch::async, work);
    } catch (...) {
        work();  // no thread to spare: the work runs here
        return;
    }
    while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        window->host().PresentNow();
    done.get();
}

// The same under the busy indicator.
inline void RunWhileBusy(CRenderWindow* window, const std::function<void()>& work)
{
    if (window) {
        RECT centred{0, 0, 0, 0};
        window->ShowBusy(&centred);
    }
    RunWhilePresenting(window, work);
    if (window)
        window->HideBusy();
}
