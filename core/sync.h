// Thread events shared by the engine and the user interface: an auto-reset event (a waiter that
// wakes consumes the signal) and a wait for a set of them with a timeout.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class AutoResetEvent {
public:
    void Set();
    // True when the event was signalled within timeoutMs (a negative timeout waits for ever); the
    // signal is consumed.
    bool Wait(int timeoutMs);
    // True when signalled; does not consume the signal.
    bool IsSet() const;

private:
    friend bool WaitForAllEvents(const std::vector<std::shared_ptr<AutoResetEvent>>&, int);
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_ = false;
};

// Waits until every event has been signalled, at most timeoutMs in all. True when all were; the
// signals are consumed only when all arrived in time.
bool WaitForAllEvents(const std::vector<std::shared_ptr<AutoResetEvent>>& events, int timeoutMs);
