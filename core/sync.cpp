#include "core/sync.h"

void AutoResetEvent::Set()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        signalled_ = true;
    }
    changed_.notify_all();
}

bool AutoResetEvent::Wait(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(mutex_);
    if (timeoutMs < 0)
        changed_.wait(guard, [this] { return signalled_; });
    else if (!changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; }))
        return false;
    signalled_ = false;
    return true;
}

bool AutoResetEvent::IsSet() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return signalled_;
}

bool WaitForAllEvents(const std::vector<std::shared_ptr<AutoResetEvent>>& events, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (const auto& event : events) {
        if (!event)
            continue;
        std::unique_lock<std::mutex> guard(event->mutex_);
        if (!event->changed_.wait_until(guard, deadline, [&] { return event->signalled_; }))
            return false;
    }
    for (const auto& event : events) {
        if (!event)
            continue;
        std::lock_guard<std::mutex> guard(event->mutex_);
        event->signalled_ = false;
    }
    return true;
}
