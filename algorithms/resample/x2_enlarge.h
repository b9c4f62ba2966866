// Exact two-times enlargement: each tile is enlarged three times with every finishing pass of the
// three-times enlargement, then reduced to two times by area averaging with a detail boost. Tiles
// of 128 source rows (3 margin rows each side) run in parallel on the tile workers and write
// straight into disjoint destination rows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "algorithms/resample/x3_enlarge.h"
#include "core/algorithm.h"

class C2XEnlarge : public CAlgorithm {
public:
    C2XEnlarge();
    ~C2XEnlarge() override;

    // Nonzero when every tile succeeded; 0 when the destination cannot be allocated, a tile fails or
    // the run was cancelled. The destination is always 2W x 2H.
    int Run() override;
    int ProcessTile(AlgorithmTile* tile) override;
    // Most workers that take tiles at once, so that their working sets stay within twice the input
    // and output of a width x height source (strips of stripRows rows); at least 1.
    static int TileWorkersFor(int width, int height, int stripRows);
    // Most deblurs that run at once among `workers` tiles in flight, at least 1: the deblur is a
    // part of each tile, so the tiles share fewer sets of its planes than there are workers.
    static int DeblurSetsFor(int workers);
    // Fills the strip only: the tripled strip and the enlargement's planes come from the run's sets.
    int PrepareTile(AlgorithmTile* tile, PixelBuffer* inBuf, PixelBuffer* outBuf) override;
    // Nothing to store: every tile writes its own destination rows.
    void StoreTile(PixelBuffer*, int, int, int) override {}

    std::atomic<int> tilesDone{0};
    // Drawn from the running thread's generator at the start of a run; each tile seeds its worker's
    // generator from it and its first row, so the grain does not depend on which worker took it.
    uint32_t grainSeed = 1;
    // Set when tiles were skipped because of a cancel request.
    std::atomic<bool> cancelled{false};
    // Most deblur plane sets of a run; 0 (the default) takes DeblurSetsFor the tile workers.
    int deblurSets = 0;
    // The most deblur plane sets the last run made (tests).
    int DeblurSetsMade() const;

private:
    // A tile's enlargement and its tripled strip, taken by one tile at a time: a worker's next tile
    // finds the planes of its last one made and faulted in. A set is kept only while tiles that
    // have not started could use it: the last tiles fill most of the result, and the memory of the
    // workers that have no tile left is given back beside them. Emptied at the end of a run.
    struct TileSet;
    std::unique_ptr<TileSet> TakeTileSet();
    void GiveBack(std::unique_ptr<TileSet> set);
    std::mutex poolLock_;
    std::vector<std::unique_ptr<TileSet>> pool_;
    int tileCount_ = 0;
    std::atomic<int> tilesStarted_{0};

    // The deblur's planes, lent to one tile's deblur at a time; at most `limit` sets exist, and a
    // deblur that finds them all lent waits for one. A set given back is kept only while deblurs
    // that have not started could take it.
    class DeblurPool final : public X3DeblurPlanes {
    public:
        ~DeblurPool();
        void Start(int limit, int deblurs);
        void Clear();
        int Made() const;
        CIterAntiBlur::ImageWork* Take(int width3, int height3) override;
        void GiveBack(CIterAntiBlur::ImageWork* work) override;

    private:
        struct Set;
        mutable std::mutex lock_;
        std::condition_variable returned_;
        std::vector<std::unique_ptr<Set>> sets_;
        std::vector<Set*> free_;
        int limit_ = 1;
        int made_ = 0;
        int toStart_ = 0;
        int mostMade_ = 0;
    };
    DeblurPool deblurPool_;
};

constexpr int kX2TileRows = 128;
constexpr int kX2TileMargin = 3;
