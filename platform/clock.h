// A steady millisecond clock with the waits the toolkit's threads make, behind an interface so
// that tests drive time themselves and never sleep.
//
// Threads: any. The steady clock holds no state.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/sync.h"

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start; wraps like a 32-bit tick count.
    virtual uint32_t NowMs() = 0;
    virtual void SleepMs(uint32_t ms) = 0;
    // True when every event was signalled within timeoutMs (signals consumed only then).
    virtual bool WaitForAll(const std::vector<std::shared_ptr<AutoResetEvent>>& events, int timeoutMs)
    {
        return WaitForAllEvents(events, timeoutMs);
    }
};

// The process's steady clock.
Clock& SteadyClock();
uint32_t SteadyMilliseconds();
