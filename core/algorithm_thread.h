// The algorithm thread: one long-lived thread that runs one algorithm at a time, with a pool of one
// to eight tile workers that compute the tiles of a tiled algorithm in parallel.
//
// Threads: StartAlgorithm, Cancel and WaitUntilIdle are called on the user-interface thread; Run and
// RunTiles execute on the algorithm thread; workers take tiles. running, cancel and the current
// request are atomics; the pool's queues and busy flags are guarded by the pool mutex, which is
// never held while an algorithm's lock is taken by the same code path.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/algorithm.h"
#include "core/sync.h"

class CSprite;

// Thread message that asks the algorithm thread to run the current request.
constexpr int32_t WM_RUN_ALGORITHM = 11101;

// The sprite that receives SM_ALGORITHM progress and completion; set by the starter.
extern std::atomic<CSprite*> AlgorithmNotifySprite;

class CAlgorithmThread {
public:
    CAlgorithmThread() = default;
    ~CAlgorithmThread();
    CAlgorithmThread(const CAlgorithmThread&) = delete;
    CAlgorithmThread& operator=(const CAlgorithmThread&) = delete;

    // Starts the thread and its workers (workers < 0: one per processor, at most 8). False when the
    // thread cannot be started; a worker that cannot be started is skipped.
    bool Start(int workers = -1);
    // Stops and joins the workers and the thread (a running algorithm finishes first; a pending
    // request is dropped). The object may be started again afterwards.
    void Shutdown();
    bool IsStarted() const { return started_.load(); }

    // Workers whose loop is running.
    int WorkerCount() const;
    // Pool size for a machine reporting the given number of processors: 1..8.
    static int WorkerCountFor(unsigned processors);

    // Hands an algorithm to the thread. Waits first until the thread is idle (a request already
    // handed over always runs), so callers never lose a run. False when the thread is not started or
    // the request cannot be posted.
    bool StartAlgorithm(CAlgorithm* algorithm, PixelBuffer* source, PixelBuffer* destination, void* params,
                        int jobCode);
    // Asks the running algorithm to stop; nothing when none runs.
    void Cancel();
    // Waits until no request is pending or running; false on timeout (negative waits for ever).
    bool WaitUntilIdle(int timeoutMs);
    bool IsIdle() const { return currentAlgorithm.load() == nullptr; }
    // True on the algorithm thread itself.
    bool OnAlgorithmThread() const { return started_.load() && std::this_thread::get_id() == threadId_.load(); }
    bool IsCancelled() const { return running.load() != 0 && cancel.load() != 0; }
    // True on the algorithm thread and on a thread inside a TileWorkersShared scope: there a step
    // that splits its rows into spans hands them to the idle tile workers (RunTiles works beside
    // them on a direct run); elsewhere such a step runs its rows on the calling thread.
    bool SharesTileWorkers() const;

    // Computes the tiles that MakeTiles made; called by a tiled Run on the algorithm thread (or any
    // thread for a direct run). On return every tile is done or failed, the list is empty, no worker
    // refers to the algorithm any more and cancel is 0.
    void RunTiles(CAlgorithm* algorithm);

    std::atomic<int32_t> running{0};
    std::atomic<int32_t> cancel{0};
    // Counts the cancel requests made while an algorithm ran: RunTiles clears `cancel` once the
    // tiles are done, so an algorithm that runs several steps compares this count instead.
    std::atomic<uint32_t> cancelRequests{0};
    std::atomic<CAlgorithm*> currentAlgorithm{nullptr};
    std::atomic<int32_t> jobCode{0};

private:
    struct Worker {
        std::thread thread;
        std::deque<CAlgorithm*> queue;  // at most one entry
        bool busy = false;
        CAlgorithm* serving = nullptr;  // while busy
        bool alive = true;
    };
    struct Message {
        int32_t id;
        int64_t wParam;
        int64_t lParam;
    };

    bool PostThreadMessage(int32_t id, int64_t wParam, int64_t lParam);
    void ThreadMain();
    void OnRunAlgorithm(int64_t wParam);
    void WorkerMain(Worker* worker);
    void ServeTiles(CAlgorithm* algorithm);
    bool PoolIdleFor(CAlgorithm* algorithm);
    void NotifyIdleChange();

    std::atomic<bool> started_{false};
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<Message> messages_;
    bool quit_ = false;

    mutable std::mutex poolMutex_;
    std::condition_variable workerWake_;
    std::condition_variable poolChanged_;
    std::vector<std::unique_ptr<Worker>> workers_;
    bool stopping_ = false;

    std::mutex idleMutex_;
    std::condition_variable idleChanged_;
};

extern CAlgorithmThread AlgorithmThread;

// Marks the calling thread as one whose steps share the tile workers for as long as it lives: a
// thread that runs whole photos beside others (a batch photo lane), whose steps would otherwise
// leave the workers idle while it works alone.
class TileWorkersShared {
public:
    TileWorkersShared();
    ~TileWorkersShared();
    TileWorkersShared(const TileWorkersShared&) = delete;
    TileWorkersShared& operator=(const TileWorkersShared&) = delete;

private:
    bool before_;
};

// The design's free functions over the one AlgorithmThread.
bool StartAlgorithm(CAlgorithm* algorithm, PixelBuffer* source, PixelBuffer* destination, void* params, int jobCode);
bool IsAlgorithmCancelled();
void RunTiles(CAlgorithm* algorithm);
