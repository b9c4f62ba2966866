// Exact two-times enlargement: each tile is enlarged three times with every finishing pass of the
// three-times enlargement, then reduced to two times by area averaging with a detail boost. Tiles
// of 128 source rows (3 margin rows each side) are made a few at a time: the workers share each
// tile's passes in bands of rows, so only those tiles' tripled strips and deblur planes are held
// beside the result. Every tile writes its own destination rows.
#pragma once

#include <atomic>
#include <cstdint>

#include "algorithms/resample/x3_enlarge.h"
#include "core/algorithm.h"

class C2XEnlarge : public CAlgorithm {
public:
    C2XEnlarge();
    ~C2XEnlarge() override;

    // Nonzero when every tile succeeded; 0 when the destination cannot be allocated, a tile fails or
    // the run was cancelled. The destination is always 2W x 2H.
    int Run() override;
    // Most tiles in flight for a width x height source (strips of stripRows rows), so that their
    // working sets stay within twice the input and output; at least 1.
    static int TileWorkersFor(int width, int height, int stripRows);
    // Most deblurs that run at once among `tiles` in flight, at least 1; a set is made only while
    // the run's memory budget holds it, else a tile waits for another's.
    static int DeblurSetsFor(int tiles);

    std::atomic<int> tilesDone{0};
    // Drawn from the running thread's generator at the start of a run; each tile's grain starts
    // from it and the tile's first row, so it does not depend on which thread drew it.
    uint32_t grainSeed = 1;
    // Set when tiles were skipped because of a cancel request.
    std::atomic<bool> cancelled{false};
    // Most deblur plane sets of a run; 0 (the default) takes DeblurSetsFor the tiles in flight.
    int deblurSets = 0;
    // The most deblur plane sets the last run made (tests).
    int DeblurSetsMade() const;
    // Whether the working blocks a run gives back while rows of the result are still unwritten take
    // the place of those rows' pages, which the system would otherwise clear (tests turn it off).
    bool recycleBlocks = true;
    // Bytes of the result the last run took from its working blocks (tests).
    int64_t BytesRecycled() const;
    // Whether a tile alone in flight, once past its deblur, may hand its working set and its set of
    // planes to the next tile, which then starts beside it where the budget holds no second lane
    // (tests turn it off).
    bool startBesideFinishing = true;
    // Tiles the last run started that way (tests).
    int TilesStartedBesideFinishing() const;
    // Whether threads with no task, while one tile alone deblurs, make and fault in the memory the
    // next tile would otherwise fault in while it starts (tests turn it off).
    bool warmNextTile = true;
    // Bytes the last run faulted in that way (tests).
    int64_t BytesWarmed() const;
    // Told of the result's finished rows; threads without a task in the run's last tiles, where
    // one tile alone leaves some idle, do its work. Not owned; outlives the run.
    ResultRowsObserver* rowsObserver = nullptr;

private:
    // The tiles of one run and the threads that share them (x2_enlarge.cpp).
    class Team;
    std::atomic<int> setsMade_{0};
    std::atomic<int64_t> recycled_{0};
    std::atomic<int> besideFinishing_{0};
    std::atomic<int64_t> warmed_{0};
};

constexpr int kX2TileRows = 128;
constexpr int kX2TileMargin = 3;
