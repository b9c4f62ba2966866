// The algorithm thread and its tile workers: determinism across pool sizes, messages, cancel,
// failures and shut-down.
#include "core/algorithm_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "support/fake_engine_host.h"
#include "support/image_fixtures.h"
#include "support/wait_until.h"

namespace algorithm_thread_test {
namespace {

using test_support::WaitUntil;

// A local filter: each output pixel mixes the pixel with its vertical neighbours, so wrong margins
// or wrong band rows show up in the result.
class VerticalMix : public CAlgorithm {
public:
    explicit VerticalMix(int rowsPerTile = 0) : rowsPerTile_(rowsPerTile) {}
    int Run() override
    {
        MakeTiles(2, rowsPerTile_);
        RunTiles(this);
        return success ? 1 : 0;
    }
    int ProcessTile(AlgorithmTile* tile) override
    {
        ++tilesProcessed;
        const PixelBuffer* in = tile->inBuf;
        PixelBuffer* out = tile->outBuf;
        const bool banded = in != source;
        for (int y = tile->first; y < tile->end; ++y) {
            const int row = banded ? y - tile->inFirst : y;
            for (int x = 0; x < in->width; ++x) {
                auto at = [&](int r) -> const Bgra16Pixel& {
                    if (!banded)
                        r = std::clamp(r, 0, in->height - 1);
                    return Bgra16Row(in, r)[x];
                };
                Bgra16Pixel& o = Bgra16Row(out, row)[x];
                o.b = static_cast<uint16_t>((at(row - 2).b + 2 * at(row).b + at(row + 2).b) / 4);
                o.g = static_cast<uint16_t>((at(row - 1).g + at(row).g * 2 + at(row + 1).g) / 4);
                o.r = static_cast<uint16_t>(65535 - at(row).r);
            }
        }
        return 1;
    }
    std::atomic<int> tilesProcessed{0};

private:
    int rowsPerTile_;
};

// Bands of ten rows on the tile workers; the tests give them their own ProcessTile.
class TenRowBands : public CAlgorithm {
public:
    int Run() override
    {
        MakeTiles(0, 10);
        RunTiles(this);
        return success ? 1 : 0;
    }
};

class AlgorithmThreadTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        AlgorithmThread.Shutdown();
        AlgorithmNotifySprite = nullptr;
    }

    // Outlives the threads: it is destroyed only after TearDown has joined them.
    FakeEngineHost host;

    // Starts an algorithm and waits for it; fails the test on a hang.
    static void RunToCompletion(CAlgorithm* algorithm, PixelBuffer* source, PixelBuffer* destination, int jobCode = 0)
    {
        ASSERT_TRUE(StartAlgorithm(algorithm, source, destination, nullptr, jobCode));
        ASSERT_TRUE(AlgorithmThread.WaitUntilIdle(60000));
    }
};

TEST_F(AlgorithmThreadTest, WorkerCountFollowsProcessors)
{
    EXPECT_EQ(CAlgorithmThread::WorkerCountFor(0), 1);
    EXPECT_EQ(CAlgorithmThread::WorkerCountFor(1), 1);
    EXPECT_EQ(CAlgorithmThread::WorkerCountFor(6), 6);
    EXPECT_EQ(CAlgorithmThread::WorkerCountFor(16), 8);
}

TEST_F(AlgorithmThreadTest, SameOutputWithOneAndEightWorkersAndTileSizes)
{
    ScopedPixelBuffer source, reference;
    ASSERT_TRUE(MakePatternBgra16(source, 1200, 900));
    {
        // Reference: the whole image as one tile on the calling thread.
        VerticalMix whole(100000);
        whole.source = source;
        whole.destination = reference;
        ASSERT_EQ(whole.Run(), 1);
        EXPECT_EQ(whole.tilesProcessed, 1);
    }
    for (int workers : {1, 8}) {
        for (int rows : {0, 64, 101}) {
            AlgorithmThread.Start(workers);
            ScopedPixelBuffer destination;
            VerticalMix mix(rows);
            RunToCompletion(&mix, source, destination);
            EXPECT_GT(mix.tilesProcessed, 1);
            ASSERT_NE(destination->data, nullptr);
            EXPECT_EQ(0, std::memcmp(destination->data, reference->data, reference->byteCount))
                << workers << " workers, rows " << rows;
            AlgorithmThread.Shutdown();
        }
    }
}

TEST_F(AlgorithmThreadTest, ProgressFromWorkersThenCompletionLast)
{
    AlgorithmThread.Start(4);
    AlgorithmNotifySprite = FakeSprite(3);
    ScopedPixelBuffer source, destination;
    ASSERT_TRUE(MakePatternBgra16(source, 1000, 1000));
    VerticalMix mix;
    RunToCompletion(&mix, source, destination, 5);
    const auto messages = host.Messages();
    ASSERT_GE(messages.size(), 2u);
    const PostedMessage& last = messages.back();
    EXPECT_EQ(last.wParam, 1005);
    EXPECT_EQ(last.lParam, 1);
    std::set<std::thread::id> threads;
    int64_t previous = -1;
    for (size_t i = 0; i + 1 < messages.size(); ++i) {
        EXPECT_EQ(messages[i].message, SM_ALGORITHM);
        EXPECT_EQ(messages[i].target, FakeSprite(3));
        EXPECT_LE(messages[i].wParam, 100);
        EXPECT_GT(messages[i].wParam, previous);
        previous = messages[i].wParam;
        threads.insert(messages[i].thread);
    }
    EXPECT_EQ(messages[messages.size() - 2].wParam, 100);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// Two workers finish the last two of four bands: the report of 75 is held in the host until 100 has
// been posted (or, when reports are ordered, until a deadline). A late 75 after 100 is the fault.
TEST_F(AlgorithmThreadTest, ADelayedLowerReportNeverFollowsTheLastOne)
{
    class LastBandWaits : public TenRowBands {
    public:
        int ProcessTile(AlgorithmTile*) override
        {
            if (calls.fetch_add(1) == 3)
                WaitUntil([this] { return lowerReportPosting.load(); });
            return 1;
        }
        std::atomic<int> calls{0};
        std::atomic<bool> lowerReportPosting{false};
    } algorithm;
    auto reported = [&](int64_t value) {
        for (const PostedMessage& m : host.Messages())
            if (m.wParam == value)
                return true;
        return false;
    };
    host.SetPostHook([&](const PostedMessage& posted) {
        if (posted.wParam != 75)
            return;
        algorithm.lowerReportPosting = true;
        WaitUntil([&] { return reported(100); }, 2000);
    });
    AlgorithmThread.Start(2);
    AlgorithmNotifySprite = FakeSprite();
    ScopedPixelBuffer source, destination;
    ASSERT_TRUE(MakePatternBgra16(source, 4, 40));
    RunToCompletion(&algorithm, source, destination, 1);
    // Two bands finishing at once may share one report; the order is what matters.
    const auto messages = host.Messages();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_TRUE(reported(75));
    EXPECT_EQ(messages.back().wParam, 1001);
    EXPECT_EQ(messages[messages.size() - 2].wParam, 100);
    for (size_t i = 1; i + 1 < messages.size(); ++i)
        EXPECT_GT(messages[i].wParam, messages[i - 1].wParam) << "message " << i;
}

// A second run of the same object reports its progress from the start again.
TEST_F(AlgorithmThreadTest, EachRunReportsItsOwnProgress)
{
    AlgorithmThread.Start(1);  // one worker: every band reports on its own
    AlgorithmNotifySprite = FakeSprite();
    ScopedPixelBuffer source, first, second;
    ASSERT_TRUE(MakePatternBgra16(source, 4, 40));
    VerticalMix mix(14);  // cores of 10 rows: four bands
    RunToCompletion(&mix, source, first, 1);
    RunToCompletion(&mix, source, second, 2);
    std::vector<int64_t> values;
    for (const PostedMessage& m : host.Messages())
        values.push_back(m.wParam);
    EXPECT_EQ(values, (std::vector<int64_t>{25, 50, 75, 100, 1001, 25, 50, 75, 100, 1002}));
}

TEST_F(AlgorithmThreadTest, SmallImageRunsAsOneTileWithoutTileProgress)
{
    AlgorithmThread.Start(2);
    AlgorithmNotifySprite = FakeSprite();
    ScopedPixelBuffer source, destination;
    ASSERT_TRUE(MakePatternBgra16(source, 100, 100));
    VerticalMix mix;
    RunToCompletion(&mix, source, destination);
    EXPECT_EQ(mix.tilesProcessed, 1);
    const auto messages = host.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].wParam, 1000);
}

TEST_F(AlgorithmThreadTest, NoCompletionWithoutNotifySprite)
{
    AlgorithmThread.Start(2);
    ScopedPixelBuffer source, destination;
    ASSERT_TRUE(MakePatternBgra16(source, 1000, 1000));
    VerticalMix mix;
    RunToCompletion(&mix, source, destination);
    EXPECT_TRUE(host.Messages().empty());
    EXPECT_NE(destination->data, nullptr);
}

void FillBgra16Value(PixelBuffer* image, int width, int height, uint16_t value)
{
    ASSERT_TRUE(AllocBgra16Buffer(image, width, height));
    for (int32_t i = 0; i < image->pixelCount; ++i)
        Bgra16Pixels(image)[i] = {value, value, value, value};
}

// Blocks in its first tile until released, so a test can act while tiles are pending.
class GatedAlgorithm : public CAlgorithm {
public:
    int Run() override
    {
        MakeTiles(0, 10);
        RunTiles(this);
        afterRunTilesCancelled = IsAlgorithmCancelled();
        return success ? 1 : 0;
    }
    int ProcessTile(AlgorithmTile* tile) override
    {
        started.fetch_add(1);
        WaitUntil([this] { return released.load(); });
        for (int y = tile->first; y < tile->end; ++y)
            Bgra16Row(tile->outBuf, y - tile->inFirst)[0].g = 4242;
        processed.fetch_add(1);
        return failTiles ? 0 : 1;
    }
    std::atomic<int> started{0};
    std::atomic<int> processed{0};
    std::atomic<bool> released{false};
    bool failTiles = false;
    bool afterRunTilesCancelled = true;
};

TEST_F(AlgorithmThreadTest, CancelSkipsPendingTilesAndLeavesSourceRows)
{
    AlgorithmThread.Start(2);
    AlgorithmNotifySprite = FakeSprite();
    ScopedPixelBuffer source, destination;
    ASSERT_TRUE(MakePatternBgra16(source, 4, 200));
    GatedAlgorithm gated;
    ASSERT_TRUE(StartAlgorithm(&gated, source, destination, nullptr, 0));
    ASSERT_TRUE(WaitUntil([&] { return gated.started.load() >= 2; }));
    EXPECT_TRUE(IsAlgorithmCancelled() == false);
    AlgorithmThread.Cancel();
    EXPECT_TRUE(IsAlgorithmCancelled());
    gated.released = true;
    ASSERT_TRUE(AlgorithmThread.WaitUntilIdle(60000));
    EXPECT_EQ(gated.processed.load(), 2);  // the two taken tiles finished, the other 18 were skipped
    EXPECT_EQ(gated.success.load(), 1);
    EXPECT_FALSE(gated.afterRunTilesCancelled);
    EXPECT_EQ(AlgorithmThread.cancel.load(), 0);
    int stored = 0;
    for (int y = 0; y < 200; ++y) {
        const uint16_t g = Bgra16Row(destination, y)[0].g;
        if (g == 4242)
            ++stored;
        else
            EXPECT_EQ(g, Bgra16Row(source, y)[0].g) << "row " << y;
    }
    EXPECT_EQ(stored, 20);
    EXPECT_EQ(host.Messages().back().wParam, 1000);
    EXPECT_EQ(host.Messages().back().lParam, 1);
}

TEST_F(AlgorithmThreadTest, FailingTilesReportFailure)
{
    AlgorithmThread.Start(3);
    AlgorithmNotifySprite = FakeSprite();
    ScopedPixelBuffer source, destination;
    ASSERT_TRUE(MakePatternBgra16(source, 4, 50));
    GatedAlgorithm gated;
    gated.failTiles = true;
    gated.released = true;
    RunToCompletion(&gated, source, destination, 2);
    EXPECT_EQ(gated.processed.load(), 5);
    EXPECT_EQ(host.Messages().back().wParam, 1002);
    EXPECT_EQ(host.Messages().back().lParam, 0);
}

TEST_F(AlgorithmThreadTest, SecondStartWaitsAndBothRun)
{
    AlgorithmThread.Start(2);
    ScopedPixelBuffer source, first, second;
    ASSERT_TRUE(MakePatternBgra16(source, 4, 40));
    GatedAlgorithm slow;
    ASSERT_TRUE(StartAlgorithm(&slow, source, first, nullptr, 0));
    // The second start keeps the window alive while it waits: that is where the first is released.
    std::atomic<bool> secondStartWaited{false};
    host.SetKeepUiAliveHook([&] {
        secondStartWaited = true;
        slow.released = true;
    });
    GatedAlgorithm next;
    next.released = true;
    // Returns only once the first request has run; the first is never replaced.
    ASSERT_TRUE(StartAlgorithm(&next, source, second, nullptr, 0));
    EXPECT_TRUE(secondStartWaited.load());
    ASSERT_TRUE(AlgorithmThread.WaitUntilIdle(60000));
    EXPECT_EQ(slow.processed.load(), 4);
    EXPECT_EQ(next.processed.load(), 4);
}

TEST_F(AlgorithmThreadTest, TileWhoseBandCannotBeAllocatedFailsWithoutHanging)
{
    // PrepareTile claims to have prepared the tile but leaves no pixels: the tile must end failed.
    class NoBand : public TenRowBands {
    public:
        int PrepareTile(AlgorithmTile*, PixelBuffer*, PixelBuffer*) override { return 1; }
    };
    AlgorithmThread.Start(2);
    ScopedPixelBuffer source, destination;
    ASSERT_TRUE(MakePatternBgra16(source, 4, 40));
    NoBand algorithm;
    algorithm.source = source;
    algorithm.destination = destination;
    EXPECT_EQ(algorithm.Run(), 0);
    EXPECT_TRUE(algorithm.tiles.empty());
}

TEST_F(AlgorithmThreadTest, TileWorkerLimitCapsTilesInFlight)
{
    // Each tile stays until more tiles than the limit are in flight (or a short while has passed):
    // without the cap the four workers would soon have three at once.
    class Crowd : public TenRowBands {
    public:
        int ProcessTile(AlgorithmTile*) override
        {
            const int now = ++inFlight;
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            while (inFlight.load() <= tileWorkers && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            --inFlight;
            ++processed;
            return 1;
        }
        std::atomic<int> inFlight{0};
        std::atomic<int> most{0};
        std::atomic<int> processed{0};
    };
    AlgorithmThread.Start(4);
    ScopedPixelBuffer source, destination;
    ASSERT_TRUE(MakePatternBgra16(source, 4, 80));
    Crowd crowd;
    crowd.tileWorkers = 2;
    RunToCompletion(&crowd, source, destination);
    EXPECT_EQ(crowd.processed.load(), 8);
    EXPECT_LE(crowd.most.load(), 2);
    EXPECT_GE(crowd.most.load(), 1);
}

TEST_F(AlgorithmThreadTest, DirectRunsOnTwoThreadsDoNotWaitForEachOthersTiles)
{
    // A holds its one worker with a tile that waits until B has returned; B, run from another
    // thread meanwhile, finishes on the other worker. Waiting for the whole pool to empty would
    // keep B until A's tile gave up, failing A.
    class Held : public TenRowBands {
    public:
        int ProcessTile(AlgorithmTile*) override
        {
            if (entered.exchange(true))
                return 1;
            return WaitUntil([this] { return released.load(); }, 10000) ? 1 : 0;
        }
        std::atomic<bool> entered{false};
        std::atomic<bool> released{false};
    };
    AlgorithmThread.Start(2);
    ScopedPixelBuffer heldSource, heldDestination, mixSource, mixDestination;
    ASSERT_TRUE(MakePatternBgra16(heldSource, 4, 40));
    ASSERT_TRUE(MakePatternBgra16(mixSource, 16, 80));
    Held held;
    held.tileWorkers = 1;
    held.source = heldSource;
    held.destination = heldDestination;
    std::atomic<int> heldResult{-1};
    std::thread first([&] { heldResult = held.Run(); });
    ASSERT_TRUE(WaitUntil([&] { return held.entered.load(); }, 20000));
    VerticalMix mix(10);
    mix.source = mixSource;
    mix.destination = mixDestination;
    const int mixResult = mix.Run();
    held.released = true;
    first.join();
    EXPECT_EQ(mixResult, 1);
    EXPECT_GT(mix.tilesProcessed.load(), 1) << "one tile would not reach the pool";
    EXPECT_EQ(heldResult.load(), 1);
}

TEST_F(AlgorithmThreadTest, ADirectRunComputesItsOwnTilesWhileEveryWorkerIsHeld)
{
    // The one worker holds a tile of A until B has returned: B, run from another thread meanwhile,
    // must compute its tiles on its own thread rather than wait for the worker.
    class HeldTiles : public TenRowBands {
    public:
        int ProcessTile(AlgorithmTile*) override
        {
            ++entered;
            return WaitUntil([this] { return released.load(); }, 10000) ? 1 : 0;
        }
        std::atomic<int> entered{0};
        std::atomic<bool> released{false};
    };
    AlgorithmThread.Start(1);
    ScopedPixelBuffer heldSource, heldDestination, mixSource, mixDestination, alone;
    ASSERT_TRUE(MakePatternBgra16(heldSource, 4, 40));
    ASSERT_TRUE(MakePatternBgra16(mixSource, 16, 80));
    HeldTiles held;
    held.source = heldSource;
    held.destination = heldDestination;
    std::atomic<int> heldResult{-1};
    std::thread first([&] { heldResult = held.Run(); });
    // Both the worker and A's own thread are inside A's tiles.
    ASSERT_TRUE(WaitUntil([&] { return held.entered.load() == 2; }, 20000));
    VerticalMix mix(10);
    mix.source = mixSource;
    mix.destination = mixDestination;
    const int mixResult = mix.Run();
    held.released = true;
    first.join();
    EXPECT_EQ(mixResult, 1);
    EXPECT_EQ(heldResult.load(), 1) << "B waited for the held worker";
    EXPECT_EQ(held.entered.load(), 4);
    // B's result is the one a run with the whole pool gives.
    VerticalMix again(10);
    again.source = mixSource;
    again.destination = alone;
    ASSERT_EQ(again.Run(), 1);
    EXPECT_EQ(std::memcmp(mixDestination->data, alone->data, static_cast<size_t>(alone->byteCount)), 0);
}

TEST_F(AlgorithmThreadTest, ClosingTheWindowEndsWorkersAndSignalsTheirEvents)
{
    AlgorithmThread.Start(3);
    EXPECT_EQ(AlgorithmThread.WorkerCount(), 3);
    ASSERT_TRUE(WaitUntil([&] { return host.Events().size() >= 3; }));
    host.windowAlive = false;
    const auto events = host.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(WaitForAllEvents(events, 5000));
    ASSERT_TRUE(WaitUntil([] { return AlgorithmThread.WorkerCount() == 0; }));
    // Tiled work still completes on the calling thread.
    ScopedPixelBuffer source, destination;
    ASSERT_TRUE(MakePatternBgra16(source, 8, 100));
    VerticalMix mix(20);
    RunToCompletion(&mix, source, destination);
    EXPECT_EQ(mix.tilesProcessed, 7);  // cores of 20 - 2 * 2 rows
}

// A point operation: its tiles must be windows onto the source's and destination's own rows.
class PointInvert : public CAlgorithm {
public:
    int Run() override
    {
        pointTiles = true;
        MakeTiles(0, 0);
        RunTiles(this);
        return success ? 1 : 0;
    }
    int ProcessTile(AlgorithmTile* tile) override
    {
        tiles_.fetch_add(1);
        const PixelBuffer* in = tile->inBuf;
        PixelBuffer* out = tile->outBuf;
        if (in->data != reinterpret_cast<uint8_t*>(Bgra16Row(source, tile->first)) ||
            (destination && out->data != reinterpret_cast<uint8_t*>(Bgra16Row(destination, tile->first))) ||
            in->height != tile->end - tile->first)
            notWindows.fetch_add(1);
        if (!destination) {
            counted.fetch_add(in->pixelCount);
            return 1;
        }
        for (int32_t i = 0; i < in->pixelCount; ++i) {
            const Bgra16Pixel p = Bgra16Pixels(in)[i];
            Bgra16Pixels(out)[i] = {uint16_t(~p.b), uint16_t(~p.g), uint16_t(~p.r), p.a};
        }
        return 1;
    }
    std::atomic<int> tiles_{0};
    std::atomic<int> notWindows{0};
    std::atomic<int64_t> counted{0};
};

TEST_F(AlgorithmThreadTest, PointTilesWorkOnTheImagesOwnRows)
{
    AlgorithmThread.Start(3);
    ScopedPixelBuffer source, destination;
    ASSERT_TRUE(MakePatternBgra16(source, 1000, 1000));
    PointInvert invert;
    RunToCompletion(&invert, source, destination);
    EXPECT_GT(invert.tiles_.load(), 1);
    EXPECT_EQ(invert.notWindows.load(), 0);
    ASSERT_EQ(destination->pixelCount, source->pixelCount);
    for (int32_t i = 0; i < source->pixelCount; i += 997) {
        const Bgra16Pixel s = Bgra16Pixels(source)[i], d = Bgra16Pixels(destination)[i];
        ASSERT_EQ(d.b, uint16_t(~s.b)) << i;
        ASSERT_EQ(d.r, uint16_t(~s.r)) << i;
        ASSERT_EQ(d.a, s.a) << i;
    }
    // A pass that only reads: no destination, every source row seen once.
    PointInvert count;
    RunToCompletion(&count, source, nullptr);
    EXPECT_EQ(count.notWindows.load(), 0);
    EXPECT_EQ(count.counted.load(), int64_t{1000} * 1000);
}

// A cancel or a failed tile in a point pass leaves the source's pixels in the rows it did not
// finish, even in a reused destination that held other pixels.
TEST_F(AlgorithmThreadTest, PointTilesLeaveSourceRowsOnCancelAndFailure)
{
    AlgorithmThread.Start(2);
    ScopedPixelBuffer source, destination;
    ASSERT_TRUE(MakePatternBgra16(source, 4, 200));
    FillBgra16Value(destination, 4, 200, 7);
    GatedAlgorithm gated;
    gated.pointTiles = true;
    ASSERT_TRUE(StartAlgorithm(&gated, source, destination, nullptr, 0));
    ASSERT_TRUE(WaitUntil([&] { return gated.started.load() >= 2; }));
    AlgorithmThread.Cancel();
    gated.released = true;
    ASSERT_TRUE(AlgorithmThread.WaitUntilIdle(60000));
    EXPECT_EQ(gated.success.load(), 1);
    int stored = 0;
    for (int y = 0; y < 200; ++y) {
        const uint16_t g = Bgra16Row(destination, y)[0].g;
        if (g == 4242)
            ++stored;
        else
            EXPECT_EQ(g, Bgra16Row(source, y)[0].g) << "row " << y;
        EXPECT_EQ(Bgra16Row(destination, y)[3].b == 7, g == 4242) << "row " << y;
    }
    EXPECT_EQ(stored, 20);

    FillBgra16Value(destination, 4, 200, 7);
    GatedAlgorithm failing;
    failing.pointTiles = true;
    failing.failTiles = true;
    failing.released = true;
    RunToCompletion(&failing, source, destination);
    EXPECT_EQ(failing.success.load(), 0);
    EXPECT_EQ(0, std::memcmp(destination->data, source->data, static_cast<size_t>(source->byteCount)));

    // The same for band passes that store every row, into a fresh destination made without a copy.
    ScopedPixelBuffer fresh;
    GatedAlgorithm failingBands;
    failingBands.storesEveryRow = true;
    failingBands.failTiles = true;
    failingBands.released = true;
    RunToCompletion(&failingBands, source, fresh);
    EXPECT_EQ(failingBands.success.load(), 0);
    ASSERT_EQ(fresh->byteCount, source->byteCount);
    EXPECT_EQ(0, std::memcmp(fresh->data, source->data, static_cast<size_t>(source->byteCount)));
}

TEST_F(AlgorithmThreadTest, IgnoresRequestsWhenNotStarted)
{
    VerticalMix mix;
    EXPECT_FALSE(StartAlgorithm(&mix, nullptr, nullptr, nullptr, 0));
    EXPECT_FALSE(IsAlgorithmCancelled());
}

}  // namespace
}  // namespace algorithm_thread_test
