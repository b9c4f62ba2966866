#include "core/algorithm_thread.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "core/engine_host.h"

std::atomic<CSprite*> AlgorithmNotifySprite{nullptr};
CAlgorithmThread AlgorithmThread;

namespace {

// Set while the thread is inside a TileWorkersShared scope.
thread_local bool sharesTileWorkers = false;

constexpr auto kIdlePoll = std::chrono::milliseconds(200);
constexpr auto kWaitSlice = std::chrono::milliseconds(100);

// With no toolkit installed (tests, command-line use) the workers run until Shutdown.
bool MainWindowAlive()
{
    EngineHostCall host;
    return !host || host->IsMainWindowAlive();
}

int ProcessTileGuarded(CAlgorithm* algorithm, AlgorithmTile* tile)
{
    try {
        return algorithm->ProcessTile(tile);
    } catch (...) {
        return 0;
    }
}

}  // namespace

CAlgorithmThread::~CAlgorithmThread()
{
    Shutdown();
}

int CAlgorithmThread::WorkerCountFor(unsigned processors)
{
    if (processors < 1)
        return 1;
    return processors > 8 ? 8 : static_cast<int>(processors);
}

bool CAlgorithmThread::Start(int workers)
{
    if (started_.load())
        return true;
    if (workers < 0)
        workers = WorkerCountFor(std::thread::hardware_concurrency());
    {
        std::lock_guard<std::mutex> guard(queueMutex_);
        quit_ = false;
        messages_.clear();
    }
    try {
        thread_ = std::thread(&CAlgorithmThread::ThreadMain, this);
    } catch (...) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(poolMutex_);
        stopping_ = false;
        for (int i = 0; i < workers; ++i) {
            auto worker = std::make_unique<Worker>();
            try {
                worker->thread = std::thread(&CAlgorithmThread::WorkerMain, this, worker.get());
            } catch (...) {
                continue;
            }
            workers_.push_back(std::move(worker));
        }
    }
    cancel = 0;
    started_ = true;
    return true;
}

void CAlgorithmThread::Shutdown()
{
    if (!started_.exchange(false))
        return;
    {
        std::lock_guard<std::mutex> guard(queueMutex_);
        quit_ = true;
        messages_.clear();
    }
    queueChanged_.notify_all();
    if (thread_.joinable())
        thread_.join();
    threadId_ = std::thread::id();
    {
        std::lock_guard<std::mutex> guard(poolMutex_);
        stopping_ = true;
    }
    workerWake_.notify_all();
    for (auto& worker : workers_)
        if (worker->thread.joinable())
            worker->thread.join();
    std::lock_guard<std::mutex> guard(poolMutex_);
    workers_.clear();
    currentAlgorithm = nullptr;
    running = 0;
    cancel = 0;
}

int CAlgorithmThread::WorkerCount() const
{
    std::lock_guard<std::mutex> guard(poolMutex_);
    int count = 0;
    for (const auto& worker : workers_)
        count += worker->alive;
    return count;
}

bool CAlgorithmThread::PostThreadMessage(int32_t id, int64_t wParam, int64_t lParam)
{
    {
        std::lock_guard<std::mutex> guard(queueMutex_);
        if (quit_ || !thread_.joinable())
            return false;
        messages_.push_back({id, wParam, lParam});
    }
    queueChanged_.notify_one();
    return true;
}

void CAlgorithmThread::ThreadMain()
{
    threadId_ = std::this_thread::get_id();
    for (;;) {
        Message message;
        {
            std::unique_lock<std::mutex> guard(queueMutex_);
            queueChanged_.wait(guard, [this] { return quit_ || !messages_.empty(); });
            if (quit_)
                return;
            message = messages_.front();
            messages_.pop_front();
        }
        if (message.id == WM_RUN_ALGORITHM)
            OnRunAlgorithm(message.wParam);
    }
}

void CAlgorithmThread::OnRunAlgorithm(int64_t wParam)
{
    CAlgorithm* algorithm = currentAlgorithm.load();
    if (!algorithm || wParam != 0)
        return;
    running = 1;
    cancel = 0;
    algorithm->ResetProgress(0);
    int result = 0;
    try {
        result = algorithm->Run();
    } catch (...) {
        result = 0;
    }
    if (CSprite* sprite = AlgorithmNotifySprite.load())
        PostEngineSpriteMessage(sprite, SM_ALGORITHM, static_cast<int64_t>(jobCode.load()) + 1000,
                                static_cast<int64_t>(result), nullptr);
    cancel = 0;
    running = 0;
    currentAlgorithm = nullptr;
    NotifyIdleChange();
}

void CAlgorithmThread::NotifyIdleChange()
{
    { std::lock_guard<std::mutex> guard(idleMutex_); }
    idleChanged_.notify_all();
}

bool CAlgorithmThread::WaitUntilIdle(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(idleMutex_);
            auto until = std::chrono::steady_clock::now() + kWaitSlice;
            if (timeoutMs >= 0 && deadline < until)
                until = deadline;
            if (idleChanged_.wait_until(guard, until, [this] { return currentAlgorithm.load() == nullptr; }))
                return true;
        }
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline)
            return false;
        // The user-interface thread keeps presenting frames while it waits.
        if (EngineHostCall host; host)
            host->KeepUiAlive();
    }
}

bool CAlgorithmThread::StartAlgorithm(CAlgorithm* algorithm, PixelBuffer* source, PixelBuffer* destination,
                                      void* params, int code)
{
    if (!algorithm || !started_.load())
        return false;
    // A request already handed over must run before the next replaces it.
    WaitUntilIdle(-1);
    algorithm->source = source;
    algorithm->destination = destination;
    algorithm->params = params;
    jobCode = code;
    currentAlgorithm = algorithm;
    if (!PostThreadMessage(WM_RUN_ALGORITHM, 0, 0)) {
        currentAlgorithm = nullptr;
        return false;
    }
    return true;
}

void CAlgorithmThread::Cancel()
{
    if (running.load()) {
        cancel = 1;
        cancelRequests.fetch_add(1);
    }
}

void CAlgorithmThread::ServeTiles(CAlgorithm* algorithm)
{
    ScopedPixelBuffer inBuf;
    ScopedPixelBuffer outBuf;
    while (AlgorithmTile* tile = algorithm->TakeTile(inBuf, outBuf, algorithm->edgeMode)) {
        const int ok = ProcessTileGuarded(algorithm, tile);
        if (ok) {
            {
                std::lock_guard<std::recursive_mutex> guard(algorithm->lock);
                tile->state = kTileDone;
            }
            algorithm->StoreTile(outBuf, tile->first, tile->end, tile->first - tile->inFirst);
            algorithm->OnTileDone(tile);
        } else {
            algorithm->KeepFailedTileRows(tile);
            std::lock_guard<std::recursive_mutex> guard(algorithm->lock);
            tile->state = kTileFailed;
            algorithm->success = 0;
        }
        {
            std::lock_guard<std::recursive_mutex> guard(algorithm->lock);
            tile->inBuf = nullptr;
            tile->outBuf = nullptr;
        }
        poolChanged_.notify_all();
    }
}

void CAlgorithmThread::WorkerMain(Worker* worker)
{
    std::shared_ptr<AutoResetEvent> exitEvent;
    if (EngineHostCall host; host && host->IsMainWindowAlive())
        exitEvent = host->RegisterThreadEvent();
    for (;;) {
        const bool windowAlive = MainWindowAlive();
        std::unique_lock<std::mutex> guard(poolMutex_);
        if (stopping_ || !windowAlive)
            break;
        if (worker->queue.empty()) {
            workerWake_.wait_for(guard, kIdlePoll);
            continue;
        }
        CAlgorithm* algorithm = worker->queue.front();
        worker->queue.pop_front();
        if (!algorithm)
            continue;
        worker->busy = true;
        worker->serving = algorithm;
        guard.unlock();
        ServeTiles(algorithm);
        guard.lock();
        worker->busy = false;
        worker->serving = nullptr;
        guard.unlock();
        poolChanged_.notify_all();
    }
    {
        std::lock_guard<std::mutex> guard(poolMutex_);
        worker->alive = false;
        worker->queue.clear();
    }
    poolChanged_.notify_all();
    if (exitEvent)
        exitEvent->Set();
}

// Under poolMutex_: no live worker holds or serves the algorithm. Direct runs on other threads
// (batch photos) may share the pool meanwhile; their tiles do not hold this one up.
bool CAlgorithmThread::PoolIdleFor(CAlgorithm* algorithm)
{
    for (const auto& worker : workers_) {
        if (!worker->alive)
            continue;
        if (worker->busy && worker->serving == algorithm)
            return false;
        if (std::find(worker->queue.begin(), worker->queue.end(), algorithm) != worker->queue.end())
            return false;
    }
    return true;
}

void CAlgorithmThread::RunTiles(CAlgorithm* algorithm)
{
    algorithm->success = 1;
    size_t count;
    {
        std::lock_guard<std::recursive_mutex> guard(algorithm->lock);
        count = algorithm->tiles.size();
    }
    if (count == 1) {
        AlgorithmTile* tile = &algorithm->tiles[0];
        if (tile->state == kTilePending) {
            const int ok = ProcessTileGuarded(algorithm, tile);
            if (!ok)
                algorithm->KeepFailedTileRows(tile);
            std::lock_guard<std::recursive_mutex> guard(algorithm->lock);
            tile->state = ok ? kTileDone : kTileFailed;
            if (!ok)
                algorithm->success = 0;
        }
    } else if (count > 1) {
        // A direct run (a photo lane's step) works on its tiles on its own thread too, beside the
        // workers it finds free: it never waits for a worker still busy with another photo's
        // tiles, and counts as one of the workers an algorithm with a worker limit asks for. The
        // algorithm thread hands its tiles to the workers alone.
        const bool direct = !OnAlgorithmThread();
        // An algorithm whose tiles need much memory asks for fewer workers at once.
        int limit = algorithm->tileWorkers > 0 ? algorithm->tileWorkers : INT32_MAX;
        if (direct)
            --limit;
        std::unique_lock<std::mutex> guard(poolMutex_);
        int handedOut = 0;
        for (auto& worker : workers_) {
            if (handedOut >= limit)
                break;
            if (!direct)
                poolChanged_.wait(guard, [&] { return !worker->alive || worker->queue.empty(); });
            if (worker->alive && worker->queue.empty()) {
                worker->queue.push_back(algorithm);
                ++handedOut;
            }
        }
        guard.unlock();
        workerWake_.notify_all();
        if (direct)
            ServeTiles(algorithm);
        guard.lock();
        for (;;) {
            // A worker still busy with another thread's algorithm may hold this one in its queue
            // after every tile is done: it is taken back rather than waited for.
            if (algorithm->AllTilesDone()) {
                bool taken = false;
                for (auto& worker : workers_) {
                    auto& queue = worker->queue;
                    const auto end = std::remove(queue.begin(), queue.end(), algorithm);
                    taken = taken || end != queue.end();
                    queue.erase(end, queue.end());
                }
                if (taken)
                    poolChanged_.notify_all();
            }
            const bool poolIdle = PoolIdleFor(algorithm);
            if (poolIdle && algorithm->AllTilesDone())
                break;
            if (poolIdle) {
                // Every worker has ended (the main window closed) with tiles left: finish them here.
                guard.unlock();
                ServeTiles(algorithm);
                guard.lock();
                continue;
            }
            poolChanged_.wait_for(guard, kWaitSlice);
        }
    }
    {
        std::lock_guard<std::recursive_mutex> guard(algorithm->lock);
        algorithm->tiles.clear();
    }
    cancel = 0;
}

bool CAlgorithmThread::SharesTileWorkers() const
{
    return OnAlgorithmThread() || sharesTileWorkers;
}

TileWorkersShared::TileWorkersShared() : before_(sharesTileWorkers)
{
    sharesTileWorkers = true;
}

TileWorkersShared::~TileWorkersShared()
{
    sharesTileWorkers = before_;
}

bool StartAlgorithm(CAlgorithm* algorithm, PixelBuffer* source, PixelBuffer* destination, void* params, int jobCode)
{
    return AlgorithmThread.StartAlgorithm(algorithm, source, destination, params, jobCode);
}

bool IsAlgorithmCancelled()
{
    return AlgorithmThread.IsCancelled();
}

void RunTiles(CAlgorithm* algorithm)
{
    AlgorithmThread.RunTiles(algorithm);
}
