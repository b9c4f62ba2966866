#include "core/parallel_rows.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr int64_t kMaxBands = 8;

// Set while this thread runs a band: a call made from inside a band runs its rows itself.
thread_local bool insideBand = false;
// Set while this thread's calls are background work (BackgroundBandsScope).
thread_local bool backgroundCaller = false;

// How long a call waits for the workers to end a background call before it runs its rows alone:
// far longer than one of its batches takes, so only a stalled one is given up on.
constexpr auto kBackgroundWaitLimit = std::chrono::seconds(2);

struct BandScope {
    BandScope() { insideBand = true; }
    ~BandScope() { insideBand = false; }
};

int64_t BandCount(int64_t count, int64_t minRows)
{
    const int64_t cores = std::clamp<int64_t>(std::thread::hardware_concurrency(), 1, kMaxBands);
    return std::clamp<int64_t>(count / std::max<int64_t>(minRows, 1), 1, cores);
}

// Workers kept for the life of the process: starting threads for every frame's bands costs more
// than a small band's work. One call at a time owns them; a call made while they are busy (from
// another thread, or from inside a band) runs its bands itself.
class BandWorkers {
public:
    static BandWorkers& Instance()
    {
        static BandWorkers* workers = new BandWorkers;  // never destroyed: workers outlive statics
        return *workers;
    }

    // Runs bands 1 .. bands-1 on the workers and band 0 here; false (nothing run) when busy, and
    // in a child made by fork, which has none of the workers and a copy of their locks in
    // whatever state the fork found them.
    bool Run(int64_t count, int64_t bands, const std::function<void(int64_t, int64_t)>& work)
    {
        if (::getpid() != process_)
            return false;
        if (backgroundCaller && waiting_.load() > 0)
            return false;
        std::unique_lock<std::timed_mutex> owner(callLock_, std::try_to_lock);
        if (!owner.owns_lock()) {
            if (backgroundCaller || !ownerIsBackground_.load())
                return false;
            ++waiting_;
            const bool got = owner.try_lock_for(kBackgroundWaitLimit);
            --waiting_;
            if (!got)
                return false;
        }
        ownerIsBackground_ = backgroundCaller;
        {
            std::lock_guard<std::mutex> guard(lock_);
            while (static_cast<int64_t>(threads_.size()) < bands - 1) {
                try {
                    threads_.emplace_back([this] { Serve(); });
                } catch (const std::system_error&) {
                    break;
                }
            }
            work_ = &work;
            count_ = count;
            bands_ = bands;
            next_ = 1;
            pending_ = bands - 1;
            ++generation_;
        }
        wake_.notify_all();
        {
            BandScope scope;
            work(0, count / bands);
        }
        // Bands no worker took (fewer threads than bands) run here.
        for (;;) {
            int64_t band;
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (next_ >= bands_)
                    break;
                band = next_++;
            }
            {
                BandScope scope;
                work(count * band / bands, count * (band + 1) / bands);
            }
            std::lock_guard<std::mutex> guard(lock_);
            --pending_;
        }
        std::unique_lock<std::mutex> guard(lock_);
        done_.wait(guard, [this] { return pending_ == 0; });
        work_ = nullptr;
        ownerIsBackground_ = false;
        return true;
    }

    int Waiting() const { return waiting_.load(); }

private:
    void Serve()
    {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            wake_.wait(guard, [&] { return generation_ != seen && work_ && next_ < bands_; });
            while (work_ && next_ < bands_) {
                const int64_t band = next_++;
                const auto* work = work_;
                const int64_t count = count_;
                const int64_t bands = bands_;
                guard.unlock();
                {
                    BandScope scope;
                    (*work)(count * band / bands, count * (band + 1) / bands);
                }
                guard.lock();
                if (--pending_ == 0)
                    done_.notify_one();
            }
            seen = generation_;
        }
    }

    const pid_t process_ = ::getpid();
    std::timed_mutex callLock_;
    std::atomic<bool> ownerIsBackground_{false};
    std::atomic<int> waiting_{0};
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> threads_;
    const std::function<void(int64_t, int64_t)>* work_ = nullptr;
    int64_t count_ = 0;
    int64_t bands_ = 0;
    int64_t next_ = 0;
    int64_t pending_ = 0;
    uint64_t generation_ = 0;
};

}  // namespace

void ParallelRows(int64_t count, int64_t minRows, const std::function<void(int64_t first, int64_t end)>& work)
{
    if (count <= 0)
        return;
    const int64_t bands = BandCount(count, minRows);
    if (bands == 1 || insideBand || !BandWorkers::Instance().Run(count, bands, work)) {
        work(0, count);
        return;
    }
}

BackgroundBandsScope::BackgroundBandsScope() : before_(backgroundCaller)
{
    backgroundCaller = true;
}

BackgroundBandsScope::~BackgroundBandsScope()
{
    backgroundCaller = before_;
}

int ParallelRowsWaitingCalls()
{
    return BandWorkers::Instance().Waiting();
}
