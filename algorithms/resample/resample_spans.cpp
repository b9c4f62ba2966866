#include "algorithms/resample/resample_spans.h"

#include <algorithm>
#include <atomic>

#include "core/algorithm.h"
#include "core/algorithm_thread.h"
#include "core/pixel_buffer.h"

namespace {

// Spans per worker: enough to even out uneven workers and spans of uneven cost.
constexpr int kSpansPerWorker = 4;

// The tile framework hands out row ranges of its source image; a one-pixel-wide image of `count`
// rows stands for the spans. The spans read and write the caller's buffers themselves.
class SpanTiles : public CAlgorithm {
public:
    explicit SpanTiles(const std::function<bool(int, int)>& work) : work_(work) {}

    bool RunAll(int count, int span)
    {
        if (!AllocBgra16Buffer(index_, 1, count))
            return false;
        source = index_;
        MakeTiles(0, span);
        ::RunTiles(this);
        // Spans the framework skipped after a cancel request count as cancelled too.
        if (success && done_.load() != count)
            sawCancel = true;
        return success && done_.load() == count;
    }

    int PrepareTile(AlgorithmTile* tile, PixelBuffer* inBuf, PixelBuffer* outBuf) override
    {
        if (!inBuf->data && !AllocBgra16Buffer(inBuf, 1, 1))
            return 1;  // the framework fails the tile
        tile->inBuf = inBuf;
        tile->outBuf = outBuf;
        return 1;
    }

    int ProcessTile(AlgorithmTile* tile) override
    {
        if (IsAlgorithmCancelled()) {
            sawCancel = true;
            return 0;
        }
        if (!work_(tile->first, tile->end))
            return 0;
        done_.fetch_add(tile->end - tile->first);
        return 1;
    }

    void StoreTile(PixelBuffer*, int, int, int) override {}
    void OnTileDone(AlgorithmTile*) override {}

    std::atomic<bool> sawCancel{false};

private:
    const std::function<bool(int, int)>& work_;
    ScopedPixelBuffer index_;
    std::atomic<int> done_{0};
};

}  // namespace

bool RunResampleSpans(std::atomic<bool>* cancelled, int count, int minSpan, bool useWorkers,
                      const std::function<bool(int, int)>& work)
{
    if (count <= 0)
        return true;
    minSpan = std::max(1, minSpan);
    const int workers = useWorkers && AlgorithmThread.IsStarted() ? AlgorithmThread.WorkerCount() : 0;
    if (workers <= 1 || count < 2 * minSpan)
        return work(0, count);
    const int spans = workers * kSpansPerWorker;
    const int span = std::max(minSpan, (count + spans - 1) / spans);
    SpanTiles tiles(work);
    const bool ok = tiles.RunAll(count, span);
    if (tiles.sawCancel.load() && cancelled)
        *cancelled = true;
    return ok;
}
