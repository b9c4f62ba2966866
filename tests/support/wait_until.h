// Waiting in tests for something that happens elsewhere: another thread, the window system, a
// timer. A slow or busy machine only makes the wait longer; it never turns into a failure unless
// the deadline passes, and the test then asserts on the outcome, not on how long it took.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// Long enough for a loaded two-core machine (a sanitised build beside seven others has taken over
// ten seconds for one stroke); a condition that holds returns at once.
inline constexpr int kDefaultWaitMs = 30000;

// Calls `step` (pumping events, say) and re-checks `done` until it holds or `timeoutMs` passes.
// Returns whether `done` held. Without a step it yields between checks instead of spinning.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kDefaultWaitMs,
                      const std::function<void()>& step = {})
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        if (step)
            step();
        else
            std::this_thread::yield();
    }
}

} // namespace test_support
