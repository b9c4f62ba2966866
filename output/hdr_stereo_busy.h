// Synchronous work of the HDR and stereo commands under the busy indicator: the work runs on a
// helper thread while the UI thread keeps presenting frames; input waits in the queue until the
// work is done.
//
// Threads: called on the UI thread; `work` runs on the helper and must not touch sprites.
#pragma once

#include <chrono>
#include <functional>
#include <future>

#include "ui/render_window.h"

inline void RunWhileBusy(CRenderWindow* window, const std::function<void()>& work)
{
    if (window) {
        RECT centred{0, 0, 0, 0};
        window->ShowBusy(&centred);
    }
    std::future<void> done;
    try {
        done = std::async(std::launch::async, work);
    } catch (...) {
        work();  // no thread to spare: the work runs here
    }
    if (done.valid()) {
        while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
            if (window)
                window->host().PresentNow();
        done.get();
    }
    if (window)
        window->HideBusy();
}
