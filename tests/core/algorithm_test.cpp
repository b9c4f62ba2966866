// Tiling, band preparation and progress mapping, run directly on the test thread.
#include "core/algorithm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/parallel_rows.h"

#include "core/algorithm_thread.h"
#include "support/fake_engine_host.h"
#include "support/image_fixtures.h"
#include "support/wait_until.h"

namespace algorithm_test {
namespace {

struct TileRange {
    int inFirst, inEnd, first, end;
};

std::vector<TileRange> Ranges(CAlgorithm& algorithm)
{
    std::vector<TileRange> ranges;
    for (const AlgorithmTile& t : algorithm.tiles)
        ranges.push_back({t.inFirst, t.inEnd, t.first, t.end});
    return ranges;
}

bool operator==(const TileRange& a, const TileRange& b)
{
    return a.inFirst == b.inFirst && a.inEnd == b.inEnd && a.first == b.first && a.end == b.end;
}

class Tiling : public ::testing::Test {
protected:
    // The automatic rule needs at least one worker.
    static void SetUpTestSuite() { AlgorithmThread.Start(2); }
    static void TearDownTestSuite() { AlgorithmThread.Shutdown(); }
};

TEST_F(Tiling, AutomaticRule)
{
    struct Case {
        int width, height, margin;
        std::vector<TileRange> expected;
    } cases[] = {
        {1000, 899, 10, {{0, 899, 0, 899}}},
        {1000, 900, 10, {{-10, 310, 0, 300}, {290, 610, 300, 600}, {590, 910, 600, 900}}},
        {1000, 1000, 0, {{0, 300, 0, 300}, {300, 600, 300, 600}, {600, 900, 600, 900}, {900, 1000, 900, 1000}}},
        {1000, 1000, 75, {{-75, 375, 0, 300}, {225, 675, 300, 600}, {525, 975, 600, 900}, {825, 1075, 900, 1000}}},
        {1000, 1000, 76, {{0, 1000, 0, 1000}}},
        // Wider than the core pixels: no core rows, so the image stays one tile.
        {300001, 3, 0, {{0, 3, 0, 3}}},
    };
    for (const Case& c : cases) {
        ScopedPixelBuffer source, destination;
        ASSERT_TRUE(AllocBgra16Buffer(source, c.width, c.height));
        CAlgorithm algorithm;
        algorithm.source = source;
        algorithm.destination = destination;
        EXPECT_EQ(algorithm.MakeTiles(c.margin, 0), static_cast<int>(c.expected.size())) << c.width << "x" << c.height;
        EXPECT_EQ(Ranges(algorithm), c.expected) << c.width << "x" << c.height << " margin " << c.margin;
    }
}

TEST_F(Tiling, GivenRowsPerTile)
{
    ScopedPixelBuffer source;
    ASSERT_TRUE(AllocBgra16Buffer(source, 10, 300));
    CAlgorithm algorithm;
    algorithm.source = source;
    ASSERT_EQ(algorithm.MakeTiles(3, 128), 3);
    EXPECT_EQ(Ranges(algorithm), (std::vector<TileRange>{{-3, 125, 0, 122}, {119, 247, 122, 244}, {241, 303, 244, 300}}));
    EXPECT_EQ(algorithm.MakeTiles(3, 300), 1);
    // rowsPerTile not above twice the margin has no core: one tile, never a hang.
    EXPECT_EQ(algorithm.MakeTiles(3, 6), 1);
    EXPECT_EQ(Ranges(algorithm), (std::vector<TileRange>{{0, 300, 0, 300}}));
}

TEST(TilingWithoutWorkers, AutomaticRuleNeverSplits)
{
    ASSERT_FALSE(AlgorithmThread.IsStarted());
    ScopedPixelBuffer source;
    ASSERT_TRUE(AllocBgra16Buffer(source, 1000, 1000));
    CAlgorithm algorithm;
    algorithm.source = source;
    EXPECT_EQ(algorithm.MakeTiles(0, 0), 1);
}

TEST(TilingDirect, EmptyDestinationBecomesACopyOfTheSource)
{
    ScopedPixelBuffer source, destination;
    ASSERT_TRUE(MakePatternBgra16(source, 20, 10));
    CAlgorithm algorithm;
    algorithm.source = source;
    algorithm.destination = destination;
    algorithm.MakeTiles(0, 4);
    ASSERT_NE(destination->data, nullptr);
    EXPECT_EQ(0, std::memcmp(destination->data, source->data, source->byteCount));
}

TEST(EdgeFilling, ModesTable)
{
    struct Case {
        int y;
        int clamp, mirror, zero;
    } cases[] = {
        {-3, 0, 3, -1}, {-2, 0, 2, -1}, {-1, 0, 1, -1}, {0, 0, 0, 0},
        {9, 9, 9, 9},   {10, 9, 8, -1}, {11, 9, 7, -1}, {12, 9, 6, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EdgeSourceRow(c.y, 10, kEdgeClamp), c.clamp) << c.y;
        EXPECT_EQ(EdgeSourceRow(c.y, 10, kEdgeMirror), c.mirror) << c.y;
        EXPECT_EQ(EdgeSourceRow(c.y, 10, kEdgeZero), c.zero) << c.y;
    }
    // One-row images and margins beyond twice the height stay inside the image.
    for (int y = -50; y < 50; ++y) {
        EXPECT_EQ(EdgeSourceRow(y, 1, kEdgeMirror), 0);
        const int row = EdgeSourceRow(y, 3, kEdgeMirror);
        EXPECT_GE(row, 0);
        EXPECT_LE(row, 2);
    }
}

TEST(EdgeFilling, TakeTilePreparesBandAndCopiesAlpha)
{
    ScopedPixelBuffer source, inBuf, outBuf;
    ASSERT_TRUE(AllocBgra16Buffer(source, 2, 10));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 2; ++x)
            Bgra16Row(source, y)[x] = {uint16_t(y), uint16_t(y), uint16_t(y), uint16_t(1000 + y)};
    for (int mode : {kEdgeZero, kEdgeClamp, kEdgeMirror}) {
        CAlgorithm algorithm;
        algorithm.source = source;
        ASSERT_EQ(algorithm.MakeTiles(3, 7), 10);
        AlgorithmTile* tile = algorithm.TakeTile(inBuf, outBuf, mode);
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->state, kTileTaken);
        EXPECT_EQ(inBuf->height, 7);
        const int expected[] = {EdgeSourceRow(-3, 10, mode), EdgeSourceRow(-2, 10, mode), EdgeSourceRow(-1, 10, mode)};
        for (int k = 0; k < 3; ++k) {
            const Bgra16Pixel p = Bgra16Row(inBuf, k)[1];
            EXPECT_EQ(p.g, expected[k] < 0 ? 0 : expected[k]) << "mode " << mode << " row " << k;
            EXPECT_EQ(Bgra16Row(outBuf, k)[1].a, p.a);
        }
    }
}

TEST(Progress, MappingIntoASubRange)
{
    FakeEngineHost host;
    AlgorithmNotifySprite = FakeSprite();
    CAlgorithm algorithm;
    algorithm.progressLow = 20;
    algorithm.progressHigh = 80;
    algorithm.SetProgress(33);
    EXPECT_EQ(algorithm.lastProgress, 39);
    algorithm.SetProgress(50);
    EXPECT_EQ(algorithm.lastProgress, 50);
    algorithm.SetProgress(50);
    algorithm.SetProgress(33);  // never backwards
    EXPECT_EQ(algorithm.lastProgress, 50);
    algorithm.SetProgress(100);
    EXPECT_EQ(algorithm.lastProgress, 80);
    const auto messages = host.Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].wParam, 39);
    EXPECT_EQ(messages[0].message, SM_ALGORITHM);
    EXPECT_EQ(messages[0].target, FakeSprite());
    EXPECT_EQ(messages[0].sender, nullptr);
    EXPECT_EQ(messages[1].wParam, 50);
    EXPECT_EQ(messages[2].wParam, 80);
    AlgorithmNotifySprite = nullptr;
}

TEST(Progress, ChildReportsThroughItsParent)
{
    FakeEngineHost host;
    AlgorithmNotifySprite = FakeSprite();
    struct Child : CAlgorithm {
        int Run() override
        {
            SetProgress(50);
            SetProgress(100);
            return 7;
        }
    };
    struct Parent : CAlgorithm {
        int Run() override
        {
            SetProgress(40);
            Child child;
            const int result = RunChild(child, source, destination, nullptr, 60);
            EXPECT_EQ(child.nesting, 1);
            return result;
        }
    } parent;
    EXPECT_EQ(parent.Run(), 7);
    std::vector<int64_t> values;
    for (const auto& m : host.Messages())
        values.push_back(m.wParam);
    // The child's range is 40..60 of the parent's: its 50 lands at 50, its 100 at 60.
    EXPECT_EQ(values, (std::vector<int64_t>{40, 50, 60}));
    AlgorithmNotifySprite = nullptr;
}

TEST(Progress, OnTileDoneCountsFinishedTiles)
{
    FakeEngineHost host;
    AlgorithmNotifySprite = FakeSprite();
    ScopedPixelBuffer source;
    ASSERT_TRUE(AllocBgra16Buffer(source, 4, 40));
    CAlgorithm algorithm;
    algorithm.source = source;
    ASSERT_EQ(algorithm.MakeTiles(0, 10), 4);
    for (auto& tile : algorithm.tiles) {
        tile.state = kTileDone;
        algorithm.OnTileDone(&tile);
    }
    std::vector<int64_t> values;
    for (const auto& m : host.Messages())
        values.push_back(m.wParam);
    EXPECT_EQ(values, (std::vector<int64_t>{25, 50, 75, 100}));
    AlgorithmNotifySprite = nullptr;
}

TEST(Params, SizedBlocksAreCopiedUpToTheReceiversSize)
{
    struct Block {
        uint8_t bytes[8];
    };
    Block own{};
    const uint8_t larger[12] = {12, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_TRUE(CAlgorithm::CopySizedParams(&own, sizeof own, larger));
    EXPECT_EQ(own.bytes[0], 8);
    EXPECT_EQ(own.bytes[7], 6);
    Block small{};
    const uint8_t shorter[4] = {4, 0, 9, 9};
    ASSERT_TRUE(CAlgorithm::CopySizedParams(&small, sizeof small, shorter));
    EXPECT_EQ(small.bytes[3], 9);
    EXPECT_EQ(small.bytes[4], 0);
    const uint8_t broken[2] = {1, 0};
    EXPECT_FALSE(CAlgorithm::CopySizedParams(&small, sizeof small, broken));
    EXPECT_FALSE(CAlgorithm::CopySizedParams(&small, sizeof small, nullptr));
}

}  // namespace

// Row bands cover every row exactly once, whatever the count, from any thread and from inside a
// band (where the inner call runs alone).
TEST(ParallelRows, EveryRowOnceIncludingNestedAndConcurrentCalls)
{
    for (int64_t count : {int64_t{1}, int64_t{7}, int64_t{100}, int64_t{1000}, int64_t{12345}}) {
        std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
        ParallelRows(count, 3, [&](int64_t first, int64_t end) {
            for (int64_t i = first; i < end; ++i)
                seen[static_cast<size_t>(i)]++;
            ParallelRows(4, 1, [&](int64_t a, int64_t b) { EXPECT_TRUE(a < b); });
        });
        for (auto& s : seen)
            EXPECT_EQ(s.load(), 1) << count;
    }
    std::atomic<int64_t> total{0};
    std::thread other([&] {
        for (int k = 0; k < 50; ++k)
            ParallelRows(1000, 1, [&](int64_t first, int64_t end) { total += end - first; });
    });
    for (int k = 0; k < 50; ++k)
        ParallelRows(1000, 1, [&](int64_t first, int64_t end) { total += end - first; });
    other.join();
    EXPECT_EQ(total.load(), 100 * 1000);
}

// The workers serve the user first: a call that finds them on background work (an undo step being
// packed) waits for that call to end and then gets them, rather than running its rows alone; a
// background call made meanwhile leaves them to it and runs alone.
TEST(ParallelRows, AWaitingCallGetsTheWorkersOnceABackgroundCallEnds)
{
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one processor: every call runs its rows alone";
    std::atomic<bool> release{false};
    std::atomic<int> backgroundBands{0};
    std::thread background([&] {
        BackgroundBandsScope scope;
        ParallelRows(2, 1, [&](int64_t, int64_t) {
            ++backgroundBands;
            test_support::WaitUntil([&] { return release.load(); });
        });
    });
    // Both bands run at once: the background call holds the workers.
    ASSERT_TRUE(test_support::WaitUntil([&] { return backgroundBands.load() == 2; }));

    std::mutex lock;
    std::set<std::thread::id> foregroundThreads;
    std::atomic<int> foregroundBands{0};
    std::thread foreground([&] {
        ParallelRows(64, 1, [&](int64_t, int64_t) {
            {
                std::lock_guard<std::mutex> guard(lock);
                foregroundThreads.insert(std::this_thread::get_id());
            }
            // A band waits for a second one to start: alone, the call could never get past here.
            ++foregroundBands;
            test_support::WaitUntil([&] { return foregroundBands.load() >= 2; });
        });
    });
    ASSERT_TRUE(test_support::WaitUntil([] { return ParallelRowsWaitingCalls() == 1; }));
    std::set<std::thread::id> laterBackground;
    {
        BackgroundBandsScope scope;
        ParallelRows(64, 1, [&](int64_t, int64_t) { laterBackground.insert(std::this_thread::get_id()); });
    }
    EXPECT_EQ(laterBackground, std::set<std::thread::id>{std::this_thread::get_id()});
    release = true;
    background.join();
    foreground.join();
    EXPECT_GE(foregroundThreads.size(), 2u);
    EXPECT_EQ(ParallelRowsWaitingCalls(), 0);
}
}  // namespace algorithm_test
