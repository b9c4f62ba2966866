// Exact two-times enlargement: each tile is enlarged three times with every finishing pass of the
// three-times enlargement, then reduced to two times by area averaging with a detail boost. Tiles
// of 128 source rows (3 margin rows each side) run in parallel on the tile workers and write
// straight into disjoint destination rows.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "algorithms/resample/x3_enlarge.h"
#include "core/algorithm.h"

class C2XEnlarge : public CAlgorithm {
public:
    // Nonzero when every tile succeeded; 0 when the destination cannot be allocated, a tile fails or
    // the run was cancelled. The destination is always 2W x 2H.
    int Run() override;
    int ProcessTile(AlgorithmTile* tile) override;
    // Most workers that take tiles at once, so that their working sets stay within twice the input
    // and output of a width x height source (strips of stripRows rows); at least 1.
    static int TileWorkersFor(int width, int height, int stripRows);
    // Fills the strip only: the worker's other buffer holds its tripled strip from tile to tile.
    int PrepareTile(AlgorithmTile* tile, PixelBuffer* inBuf, PixelBuffer* outBuf) override;
    // Nothing to store: every tile writes its own destination rows.
    void StoreTile(PixelBuffer*, int, int, int) override {}

    std::atomic<int> tilesDone{0};
    // Drawn from the running thread's generator at the start of a run; each tile seeds its worker's
    // generator from it and its first row, so the grain does not depend on which worker took it.
    uint32_t grainSeed = 1;
    // Set when tiles were skipped because of a cancel request.
    std::atomic<bool> cancelled{false};

private:
    // The three-times enlargements of the tiles, each taken by one tile at a time: a worker's next
    // tile finds the planes of its last one made and faulted in. Emptied at the end of a run.
    std::unique_ptr<CX3Enlarge> TakeEnlargement();
    void GiveBack(std::unique_ptr<CX3Enlarge> x3);
    std::mutex poolLock_;
    std::vector<std::unique_ptr<CX3Enlarge>> pool_;
};

constexpr int kX2TileRows = 128;
constexpr int kX2TileMargin = 3;
