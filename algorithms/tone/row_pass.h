// A pass over bands of an image's rows on the tile workers, for the steps of an algorithm that is
// not one point operation: a reduction that only reads the source, or a pass that writes each pixel
// from the same source pixel and from values that depend on its position (a map built beforehand).
// Its tiles are windows onto the image's own rows, as for CAlgorithm::pointTiles, and start at whole
// multiples of a given number of rows, so that work done per group of rows (a 4 x 4 cell, an n x n
// block of a reduction) never straddles two tiles.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

#include "core/algorithm.h"
#include "core/algorithm_thread.h"

class CRowPass : public CAlgorithm {
public:
    // work(tile) handles rows [tile.first, tile.end): tile.inBuf holds those source rows, tile.outBuf
    // the destination's (an empty record for a pass without destination). False fails the pass.
    using Work = std::function<bool(const AlgorithmTile& tile)>;

    // Finished tiles report progressLow..progressHigh of owner (nothing when owner is null).
    CRowPass(CAlgorithm* owner, int progressLow, int progressHigh, Work work)
        : owner_(owner), low_(progressLow), high_(progressHigh), work_(std::move(work))
    {
    }

    // Runs the pass from src into dst (null for a pass that only reads; else src's size, made so
    // when it is not, and src itself for a run in place). Tiles start at multiples of align rows.
    // On the tile workers when the caller is the algorithm thread, or when no algorithm holds them;
    // else as one tile on the calling thread (inside a tile, the workers would wait for themselves).
    // True when every row was done: false for a failed tile, or for rows a cancel request left
    // undone (the tile run clears the request, so the caller learns of it only here). Rows of dst
    // that no tile reached then hold the source's pixels.
    bool RunRows(const PixelBuffer* src, PixelBuffer* dst, int align)
    {
        if (!src || !src->data || align < 1)
            return false;
        source = const_cast<PixelBuffer*>(src);
        destination = dst;
        pointTiles = true;
        const bool shared =
            AlgorithmThread.OnAlgorithmThread() || (AlgorithmThread.IsStarted() && AlgorithmThread.IsIdle());
        const int64_t width = std::max(src->width, 1);
        const int64_t wanted = std::max<int64_t>(1, kAutoTileCorePixels / width);
        const int64_t rows = (wanted + align - 1) / align * align;
        MakeTiles(0, shared && rows < src->height ? static_cast<int>(rows) : src->height);
        tileCount_ = static_cast<int>(tiles.size());
        RunTiles(this);
        return success.load() != 0 && rowsDone_.load() == src->height;
    }

    int ProcessTile(AlgorithmTile* tile) override
    {
        if (!tile || !tile->inBuf || !tile->inBuf->data || !work_(*tile))
            return 0;
        rowsDone_.fetch_add(tile->end - tile->first);
        return 1;
    }

    void OnTileDone(AlgorithmTile*) override
    {
        const int done = tilesDone_.fetch_add(1) + 1;
        if (owner_ && tileCount_ > 0 && high_ > low_)
            owner_->SetProgress(low_ + (high_ - low_) * done / tileCount_);
    }

private:
    CAlgorithm* owner_;
    int low_;
    int high_;
    Work work_;
    int tileCount_ = 0;
    std::atomic<int> rowsDone_{0};
    std::atomic<int> tilesDone_{0};
};
