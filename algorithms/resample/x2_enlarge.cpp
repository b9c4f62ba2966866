#include "algorithms/resample/x2_enlarge.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "algorithms/resample/detail_resample.h"
#include "algorithms/resample/image_size.h"
#include "algorithms/resample/x3_enlarge.h"
#include "core/algorithm_thread.h"
#include "algorithms/filters/iter_anti_blur.h"
#include "algorithms/filters/system_block.h"
#include "core/random15.h"

namespace {

constexpr size_t kLentAlignment = 64;

size_t AlignedBytes(size_t bytes)
{
    return (bytes + kLentAlignment - 1) / kLentAlignment * kLentAlignment;
}

constexpr uintptr_t kHugePageBytes = uintptr_t{2} << 20;

uintptr_t HugePageAbove(const uint8_t* at)
{
    return (reinterpret_cast<uintptr_t>(at) + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
}

uintptr_t HugePageBelow(const uint8_t* at)
{
    return reinterpret_cast<uintptr_t>(at) & ~(kHugePageBytes - 1);
}

// Moves the pages of [from, from + bytes) to [to, to + bytes) with what they hold, in place of
// whatever was mapped there; [from, from + bytes) is left unmapped. False where the system does not
// do it (nothing moved then).
bool MovePages(uintptr_t from, uintptr_t to, size_t bytes)
{
#if defined(MREMAP_FIXED) && defined(MREMAP_MAYMOVE)
    void* moved = mremap(reinterpret_cast<void*>(from), bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED,
                         reinterpret_cast<void*>(to));
    return moved != MAP_FAILED;
#else
    (void)from;
    (void)to;
    (void)bytes;
    return false;
#endif
}

}  // namespace

namespace {

// Most tiles in flight: while one waits for a stage's last band, a merge of the deblur's statistics
// or the deblur planes, the other keeps the threads busy (the deblur's bands no longer wait for
// each other at every pass, which a third tile used to cover for one more tripled strip).
constexpr int kTilesInFlight = 2;
// Beside the result, the tiles in flight may hold this share of it (or one tile's whole working
// set, where that is more): a tile starts, or a deblur makes planes of its own, only while the
// rows written by then and the memory held stay within it. Early in a run every lane deblurs at
// once; the last tiles, with the result nearly whole, go one at a time. A quarter keeps the peak
// (with the scratch the budget does not count) under 1.3 times the result, and lets the second
// lane run a few tiles longer than a fifth did: the tail where one tile leaves threads idle is shorter.
constexpr int64_t kWorkingShareOfResult = 4;  // one quarter
constexpr int kMostBands = 8;
// The reduction holds its rows' sums while it runs: in short runs of rows, the threads at work hold
// a few MB each instead of the whole strip's.
constexpr int kShrinkTasksPerBand = 4;
// The tripling of a band of source rows reads this many rows around it (its edge classes, block
// rebuilds and junctions reach four rows; two more for safety); bands of fewer rows than
// kLeastTripleRows would spend more on those rows than they save.
constexpr int kTripleContext = 6;
constexpr int kLeastTripleRows = 24;
constexpr int kMostTripleBands = 3;

// The stages of one tile; all but the first two run in bands of rows.
enum class TileStage { Fill, Triple, Soften, FinalSmooth, Crispen, DeblurStart, Deblur, Grain, Shrink };

// Pages of the result made ready at a time by a thread with no task: one huge page, so a task that
// comes meanwhile waits at most a few milliseconds.
constexpr int64_t kPopulateBytes = int64_t{2} << 20;

// Faults in the pages of [start, start + bytes) for writing without changing what they hold, so
// another thread may write them meanwhile. False where the system does not do it.
bool PopulateForWriting(uint8_t* start, size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(start) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes + page - 1) / page * page;
    return madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0;
#else
    (void)start;
    (void)bytes;
    return false;
#endif
}

// Advance's answer for a tile whose next stage needs a set of deblur planes.
constexpr int kNeedsPlanes = -2;

// Rows into one tripled strip.
class StripSink final : public X3RowSink {
public:
    explicit StripSink(PixelBuffer* strip) : strip_(strip) {}
    Bgra16Pixel* Row(int y) override { return Bgra16Row(strip_, y); }
    void Done(int) override {}

private:
    PixelBuffer* strip_;
};

// Rows handed to the threads that share the work: one per thread, each runs Team::Serve.
class ShareTiles final : public CAlgorithm {
public:
    explicit ShareTiles(const std::function<void()>& serve) : serve_(serve) {}

    void RunAll(int threads)
    {
        if (!AllocBgra16Buffer(index_, 1, threads))
            return;
        source = index_;
        MakeTiles(0, 1);
        ::RunTiles(this);
    }
    int PrepareTile(AlgorithmTile* tile, PixelBuffer* inBuf, PixelBuffer* outBuf) override
    {
        if (!inBuf->data && !AllocBgra16Buffer(inBuf, 1, 1))
            return 1;  // the framework fails the tile
        tile->inBuf = inBuf;
        tile->outBuf = outBuf;
        return 1;
    }
    int ProcessTile(AlgorithmTile*) override
    {
        serve_();
        return 1;
    }
    void StoreTile(PixelBuffer*, int, int, int) override {}
    void OnTileDone(AlgorithmTile*) override {}

private:
    const std::function<void()>& serve_;
    ScopedPixelBuffer index_;
};

}  // namespace

// The tiles of one run, made a few at a time by every thread that serves it. Each tile moves
// through its stages; a stage is a number of tasks (bands of rows) that any thread may take, and
// the thread that ends a stage's last task moves the tile on (the stage's serial part). A thread
// that finds no task starts the next tile in a free lane, or waits for a stage to end; one thread
// alone finishes the whole run.
class C2XEnlarge::Team {
public:
    Team(C2XEnlarge& owner, std::vector<AlgorithmTile> tiles, int lanes, int bands, int planeSets)
        : owner_(owner), tiles_(std::move(tiles)), bands_(bands), setLimit_(std::max(1, planeSets)),
          recycling_(owner.recycleBlocks)
    {
        lanes_.resize(static_cast<size_t>(lanes));
        // What a lane holds for a strip of the tallest tile: the strip, its tripling (9 strips), the
        // tripling's planes and the crispening map (about 3 strips more); a deblur set is 4 planes
        // of the tripled size (as much as the tripled strip).
        int tallest = 0;
        for (const AlgorithmTile& tile : tiles_)
            tallest = std::max(tallest, tile.inEnd - tile.inFirst);
        const int64_t strip = static_cast<int64_t>(owner_.source->width) * tallest * sizeof(Bgra16Pixel);
        laneBytes_ = 13 * strip;
        setBytes_ = 9 * strip;
        // Once its tripling memory and class maps are given back, a lane holds its strip, the
        // tripled strip and the rows kept around its bands.
        const int64_t keptRows = 2 * static_cast<int64_t>(std::max(bands_, kMostTripleBands));
        finishingBytes_ = 10 * strip + keptRows * 3 * owner_.source->width * static_cast<int64_t>(sizeof(Bgra16Pixel));
        resultRowBytes_ = 4 * static_cast<int64_t>(owner_.source->width) * sizeof(Bgra16Pixel);
        const int64_t result = resultRowBytes_ * owner_.source->height;
        budget_ = result + std::max(result / kWorkingShareOfResult, laneBytes_ + setBytes_);
    }

    void Serve()
    {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            if (failed_ || (nextTile_ == static_cast<int>(tiles_.size()) && active_ == 0))
                break;
            Lane* pick = nullptr;
            int task = -1;
            // A set dropped under the lock; one whose memory became a strip is let go here cheaply.
            std::unique_ptr<PlaneSet> spentSet;
            for (Lane& lane : lanes_) {
                if (!lane.active || lane.advancing || (pick && lane.tile > pick->tile))
                    continue;
                // A deblurring tile's bands each go at their own pace.
                const int ready = lane.stage == TileStage::Deblur ? lane.work->deblurBands.ReadyBand()
                                  : lane.next < lane.tasks           ? lane.next
                                                                     : -1;
                if (ready >= 0) {
                    pick = &lane;
                    task = ready;
                }
            }
            // A tile waiting for deblur planes starts its deblur once a set is free.
            if (!pick)
                for (Lane& lane : lanes_)
                    if (lane.active && lane.waitsForPlanes && (!pick || lane.tile < pick->tile))
                        pick = &lane;
            // A tile whose planes became its strip makes new ones once the tiles beside it are done.
            if (pick && pick->waitsForPlanes && freeSets_.empty() &&
                !(made_ < setLimit_ &&
                  (pick->owesSet || made_ == 0 ? !Finishing() : Fits(setBytes_))))
                pick = nullptr;
            if (pick && pick->waitsForPlanes) {
                pick->waitsForPlanes = false;
                if (!freeSets_.empty()) {
                    if (pick->owesSet)
                        held_ -= setBytes_;
                    pick->owesSet = false;
                    pick->work->set = freeSets_.back();
                    freeSets_.pop_back();
                } else {
                    ++made_;
                    if (!pick->owesSet)
                        held_ += setBytes_;
                    pick->owesSet = false;
                    pick->work->set = nullptr;
                }
                pick->stage = TileStage::DeblurStart;
                pick->tasks = 1;
                pick->next = 0;
                pick->finished = 0;
            }
            const int count = static_cast<int>(tiles_.size());
            if (!pick && nextTile_ < count) {
                // A lane that kept its memory from its last tile is taken first.
                for (Lane& lane : lanes_)
                    if (!lane.active && (!pick || (!pick->holds && lane.holds)))
                        pick = &lane;
                bool fromSet = false;
                if (pick && active_ > 0 && !Fits(pick->holds ? 0 : laneBytes_, nextTile_)) {
                    // The tiles in flight are past their deblur and a set is free: its planes hold
                    // the next tile's tripled strip, which may then start beside them. The set's
                    // bytes stay counted for the planes the new tile makes once those tiles are
                    // done, so until then they count twice; a tile that handed on its working set
                    // (SplitForNext) counts less.
                    fromSet = owner_.startBesideFinishing && !pick->holds && !freeSets_.empty() && !NeedsPlanes() &&
                              Fits(laneBytes_ - setBytes_ - Released(), nextTile_);
                    if (!fromSet)
                        pick = nullptr;
                }
                if (pick) {
                    if (fromSet) {
                        PlaneSet* set = freeSets_.back();
                        freeSets_.pop_back();
                        spentSet = DropSet(set, &pick->inherited);
                        held_ += setBytes_;
                        pick->owesSet = true;
                        ++startedBeside_;
                    }
                    if (!pick->holds) {
                        pick->holds = true;
                        held_ += laneBytes_;
                    }
                    pick->released = false;
                    pick->active = true;
                    pick->tile = nextTile_++;
                    pick->stage = TileStage::Fill;
                    pick->filling = true;
                    pick->tasks = 1;
                    pick->next = 0;
                    pick->finished = 0;
                    ++active_;
                }
            }
            if (!pick) {
                if (!WarmNextTile(guard) && !PopulateResultAhead(guard) && !ObserverWork(guard))
                    changed_.wait(guard);
                continue;
            }
            const bool deblurBand = pick->stage == TileStage::Deblur;
            if (deblurBand)
                pick->work->deblurBands.TakeBand(task);
            else
                task = pick->next++;
            guard.unlock();
            bool ok = false;
            if (IsAlgorithmCancelled())
                owner_.cancelled = true;
            else
                ok = RunTask(*pick, task);
            if (ok && deblurBand)
                pick->work->deblurBands.KeepRows(task);
            guard.lock();
            // A band's end may let its neighbours go on.
            bool news = !ok || deblurBand;
            bool stageDone = false;
            if (ok)
                stageDone = deblurBand ? pick->work->deblurBands.EndBand(task) : ++pick->finished == pick->tasks;
            if (stageDone) {
                news = true;
                // No task of the lane is left to take: its stage's serial part runs without the lock.
                pick->advancing = true;
                guard.unlock();
                const int tasks = Advance(*pick);
                guard.lock();
                pick->advancing = false;
                pick->filling = false;
                ok = tasks >= 0 || tasks == kNeedsPlanes;
                if (tasks == kNeedsPlanes) {
                    pick->waitsForPlanes = true;
                    pick->tasks = 0;
                    pick->next = 0;
                    pick->finished = 0;
                } else if (ok && tasks == 0) {
                    pick->active = false;
                    --active_;
                    if (pick->owesSet)
                        held_ -= setBytes_;
                    pick->owesSet = false;
                    Rejoin(*pick);
                    ++owner_.tilesDone;
                    TileFinal(pick->tile);
                    owner_.SetProgress(owner_.tilesDone.load() * 100 / count);
                    // A lane with no tile left to start, or that could not start the next beside
                    // the others (it would wait for them to finish), gives back its memory.
                    std::unique_ptr<Work> spent;
                    if (nextTile_ == count || (active_ > 0 && !Fits(0, nextTile_))) {
                        spent = std::move(pick->work);
                        pick->holds = false;
                        held_ -= laneBytes_;
                        // A tile whose strip took a set's memory makes its planes in the tripled
                        // strip given back here, instead of in fresh pages.
                        if (!handed_.bytes() && freeSets_.empty() &&
                            std::any_of(lanes_.begin(), lanes_.end(), [](const Lane& lane) {
                                return lane.active && lane.owesSet;
                            }))
                            handed_ = std::move(spent->tripledMemory);
                        for (SystemBlock* block : {&spent->tripledMemory, &spent->stripMemory, &spent->kept})
                            RecycleIntoResult(*block);
                        spentSet = TakeSurplusSet();
                    }
                    guard.unlock();
                    spent.reset();
                    spentSet.reset();
                    // The result grows with every tile: blocks that the pixel allocator keeps for
                    // buffers of other sizes (the photo's, made ready off this thread after the
                    // opening step) would sit beside it at its peak.
                    if (RecycledPixelBytes() > 0)
                        ReleaseRecycledPixelBlocks();
                    guard.lock();
                } else if (ok) {
                    // From here on the tile's reduction writes its rows of the result.
                    if (pick->stage == TileStage::Shrink)
                        writtenEnd_ =
                            std::max(writtenEnd_, resultRowBytes_ * tiles_[static_cast<size_t>(pick->tile)].end);
                    pick->tasks = tasks;
                    pick->next = 0;
                    pick->finished = 0;
                }
            }
            if (!ok)
                failed_ = true;
            // Waiting threads wake only for new tasks, a free lane or the end.
            if (news) {
                ++news_;
                changed_.notify_all();
            }
        }
    }

    int SetsMade() const { return setsMade_.load(); }
    int64_t Recycled() const { return recycled_; }
    int64_t Warmed() const { return warmed_; }
    int StartedBeside() const { return startedBeside_; }

private:
    // The deblur's planes, lent to one tile's deblur at a time.
    struct PlaneSet {
        SystemBlock memory;
        CIterAntiBlur::ImageWork planes;
    };
    // What a tile in flight holds; kept from tile to tile of a lane.
    struct Work {
        // One enlargement per band of the tripling; each keeps the class map of its rows.
        std::vector<std::unique_ptr<CX3Enlarge>> parts;
        int tripleBands = 1;
        SystemBlock tripledMemory, stripMemory, mapMemory;
        ScopedPixelBuffer tripled, strip, map;
        // The rows above and below each band as they were before a pass that changes them.
        SystemBlock kept;
        // The deblur's planes while the tile's deblur runs.
        PlaneSet* set = nullptr;
        CIterAntiBlur deblur;
        DeblurParams deblurParams{};
        DeblurBands deblurBands;
        // WarmNextTile's blocks while the tile deblurs (the parts' tripling memory, the crispening
        // map's, the next tile's strip), made at once, and how far they are faulted in; and the
        // size of the map's memory given back.
        bool warmMade = false;
        std::array<std::pair<uint8_t*, size_t>, kMostTripleBands + 2> warmBlocks{};
        size_t warmCount = 0, warmBlock = 0, warmFrom = 0;
        size_t mapGivenBack = 0;
    };
    struct Lane {
        bool active = false;
        bool waitsForPlanes = false;
        // Its stage's serial part is running: nothing of the lane may be read.
        bool advancing = false;
        // Its tile has started and its strip and memory are not made yet.
        bool filling = false;
        // Counted in held_: the lane has, or is making, its working memory.
        bool holds = false;
        // Its tile has given back its tripling memory (held_ still counts the whole lane).
        bool released = false;
        // Its tile's strip took a set's memory: held_ counts the planes its deblur makes later.
        bool owesSet = false;
        // A free set's memory taken for the lane's next tripled strip.
        SystemBlock inherited;
        int tile = -1;
        TileStage stage = TileStage::Fill;
        int tasks = 0, next = 0, finished = 0;
        std::unique_ptr<Work> work;
    };

    static int BandOf(int rows, int bands, int band)
    {
        return static_cast<int>(static_cast<int64_t>(rows) * band / bands);
    }
    int Band(int rows, int band) const { return BandOf(rows, bands_, band); }

    // The first draw of a tile's grain: each tile draws its own, whichever thread or pass adds it.
    uint32_t GrainSeed(const AlgorithmTile& tile) const
    {
        return owner_.grainSeed + 2654435761u * static_cast<uint32_t>(tile.first + 1);
    }

    bool RunTask(Lane& lane, int task)
    {
        // The first stage has no work of its own: its serial part fills the strip.
        if (lane.stage == TileStage::Fill)
            return true;
        const AlgorithmTile& tile = tiles_[static_cast<size_t>(lane.tile)];
        Work& w = *lane.work;
        switch (lane.stage) {
        case TileStage::Fill:
            return true;
        case TileStage::Triple: {
            if (task == w.tripleBands)
                return CX3Enlarge::MakeCrispenMap(w.strip, w.map, &w.mapMemory);
            // A band's rows are tripled from the source rows around it alone; its part keeps the
            // class map of those rows.
            const int h = w.strip->height;
            const int first = BandOf(h, w.tripleBands, task);
            const int end = BandOf(h, w.tripleBands, task + 1);
            const int readFirst = std::max(0, first - kTripleContext);
            const int readEnd = std::min(h, end + kTripleContext);
            const PixelBuffer rows = Bgra16RowWindow(w.strip, readFirst, readEnd);
            PixelBuffer tripledRows = Bgra16RowWindow(w.tripled, 3 * readFirst, 3 * readEnd);
            StripSink sink(&tripledRows);
            return w.parts[static_cast<size_t>(task)]->TripleRows(&rows, 3 * (first - readFirst),
                                                                   3 * (end - readFirst), sink);
        }
        case TileStage::Soften:
        case TileStage::Crispen: {
            const int h = w.strip->height;
            const int bands = lane.stage == TileStage::Soften ? w.tripleBands : bands_;
            const int first = BandOf(h, bands, task);
            const int end = BandOf(h, bands, task + 1);
            const size_t row = static_cast<size_t>(w.tripled->width);
            const Bgra16Pixel* keptRows = w.kept.As<Bgra16Pixel>();
            const Bgra16Pixel* above = first > 0 ? keptRows + 2 * static_cast<size_t>(task) * row : nullptr;
            const Bgra16Pixel* below = end < h ? keptRows + (2 * static_cast<size_t>(task) + 1) * row : nullptr;
            if (lane.stage == TileStage::Crispen)
                return w.parts[0]->CrispenTwoToneRows(w.map, w.tripled, first, end, above, below);
            // The peaks are read from the class map of the part that tripled the band, in its rows.
            const int readFirst = std::max(0, first - kTripleContext);
            const int readEnd = std::min(h, end + kTripleContext);
            PixelBuffer tripledRows = Bgra16RowWindow(w.tripled, 3 * readFirst, 3 * readEnd);
            return w.parts[static_cast<size_t>(task)]->SoftenPeakRows(&tripledRows, first - readFirst,
                                                                      end - readFirst, above, below);
        }
        case TileStage::FinalSmooth:
            return w.parts[0]->FinalSmooth(w.tripled);
        case TileStage::DeblurStart: {
            if (!TakePlanes(w))
                return false;
            w.parts[0]->PrepareDeblur(&w.deblur, &w.deblurParams);
            // The grain goes on each row as the deblur's last pass puts it back to RGB, instead of
            // in a sweep of its own over the tripled strip (NextFinishing).
            std::function<bool(int, int32_t*)> grain;
            if (w.parts[0]->block.grain) {
                const CX3Enlarge* part = w.parts[0].get();
                const int width3 = w.tripled->width;
                const uint32_t seed = GrainSeed(tile);
                grain = [part, width3, seed](int y, int32_t* offsets) {
                    return part->GrainOfRow(width3, y, seed, offsets);
                };
            }
            return w.deblurBands.Start(&w.deblur, w.tripled, &w.set->planes, bands_, std::move(grain));
        }
        case TileStage::Deblur:
            return w.deblurBands.RunBand(task);
        case TileStage::Grain: {
            const int h3 = w.tripled->height;
            return w.parts[0]->AddGrainRows(w.tripled, Band(h3, task), Band(h3, task + 1), GrainSeed(tile));
        }
        case TileStage::Shrink: {
            // Only the tile's own rows of the reduction are made, straight into the destination.
            const int coreFirst = 2 * (tile.first - tile.inFirst);
            const int coreEnd = 2 * (tile.end - tile.inFirst);
            const int tasks = kShrinkTasksPerBand * bands_;
            const int rows = coreEnd - coreFirst;
            const int first = coreFirst + static_cast<int>(static_cast<int64_t>(rows) * task / tasks);
            const int end = coreFirst + static_cast<int>(static_cast<int64_t>(rows) * (task + 1) / tasks);
            if (first >= end)
                return true;
            CImageSize shrink;
            shrink.block.sharpness = 100;
            shrink.block.detail = 50;
            return ShrinkRowsByAreaAverage(&shrink, w.tripled, 2 * w.strip->width, 2 * w.strip->height, first, end,
                                           owner_.destination, 2 * tile.first + (first - coreFirst));
        }
        }
        return false;
    }

    // Keeps rows 3 first - 1 and 3 end of every band of block rows, as they are now.
    bool KeepBandEdges(Work& w, int bands)
    {
        const int h = w.strip->height;
        const size_t row = static_cast<size_t>(w.tripled->width);
        if (!w.kept.Reserve(2 * static_cast<size_t>(bands) * row * sizeof(Bgra16Pixel)))
            return false;
        Bgra16Pixel* const kept = w.kept.As<Bgra16Pixel>();
        for (int b = 0; b < bands; ++b) {
            const int first = BandOf(h, bands, b);
            const int end = BandOf(h, bands, b + 1);
            if (first > 0)
                std::memcpy(kept + 2 * static_cast<size_t>(b) * row, Bgra16Row(w.tripled, 3 * first - 1),
                            row * sizeof(Bgra16Pixel));
            if (end < h)
                std::memcpy(kept + (2 * static_cast<size_t>(b) + 1) * row, Bgra16Row(w.tripled, 3 * end),
                            row * sizeof(Bgra16Pixel));
        }
        return true;
    }

    // The serial part after a stage: the next stage's task count, 0 when the tile is done, -1 on
    // failure.
    int Advance(Lane& lane)
    {
        const AlgorithmTile& tile = tiles_[static_cast<size_t>(lane.tile)];
        switch (lane.stage) {
        case TileStage::Fill: {
            if (!lane.work) {
                std::lock_guard<std::mutex> guard(lock_);
                lane.work = std::move(spareWork_);
            }
            if (!lane.work)
                lane.work.reset(new (std::nothrow) Work);
            if (!lane.work)
                return -1;
            Work& w = *lane.work;
            // What WarmNextTile made for this tile is used from here on; it warms afresh for the
            // tile after.
            w.warmMade = false;
            w.warmCount = 0;
            const int width = owner_.source->width;
            if (tile.inFirst >= 0 && tile.inEnd <= owner_.source->height) {
                // Every pass only reads the strip: a tile inside the picture reads its rows in place.
                FreePixelBuffer(w.strip);
                *w.strip.get() = Bgra16RowWindow(owner_.source, tile.inFirst, tile.inEnd);
            } else {
                // The strip, like the tripled strip, takes the front of the lane's memory for it.
                const int64_t stripBytes = PixelBufferBytes(width, tile.inEnd - tile.inFirst, sizeof(Bgra16Pixel));
                if (stripBytes < 0 || !w.stripMemory.Reserve(static_cast<size_t>(stripBytes)))
                    return -1;
                w.stripMemory.Lend(w.strip, 0, width, tile.inEnd - tile.inFirst, sizeof(Bgra16Pixel));
                for (int y = tile.inFirst; y < tile.inEnd; ++y)
                    FillBandRowFrom(owner_.source, w.strip, y - tile.inFirst, y, owner_.edgeMode);
            }
            w.tripleBands = std::clamp(w.strip->height / kLeastTripleRows, 1, std::min(bands_, kMostTripleBands));
            while (static_cast<int>(w.parts.size()) < w.tripleBands) {
                w.parts.emplace_back(new (std::nothrow) CX3Enlarge);
                if (!w.parts.back())
                    return -1;
            }
            for (auto& part : w.parts)
                part->block = {sizeof(X3EnlargeParams), 0, 40, 100, 1, 1, 0};
            // The tripled strip is made at its size before the first touch, so it can have huge
            // pages; a shorter last strip takes the front of the same memory.
            const int64_t bytes = PixelBufferBytes(3 * w.strip->width, 3 * w.strip->height, sizeof(Bgra16Pixel));
            if (bytes < 0)
                return -1;
            // Room for the deblur's four planes of the same size as well, which may take it later.
            const size_t room = std::max(static_cast<size_t>(bytes), 4 * AlignedBytes(static_cast<size_t>(bytes) / 4));
            if (lane.inherited.size() >= room && w.tripledMemory.size() < room)
                w.tripledMemory = std::move(lane.inherited);
            lane.inherited.Release();
            if (!w.tripledMemory.Reserve(room))
                return -1;
            w.tripledMemory.Lend(w.tripled, 0, 3 * w.strip->width, 3 * w.strip->height, sizeof(Bgra16Pixel));
            lane.stage = TileStage::Triple;
            return w.tripleBands + 1;
        }
        case TileStage::Triple:
            // The last tiles fill most of the result: each gives back its working memory as soon
            // as it is done with it, where the others keep it for the lane's next tile.
            if (AmongLast(lane)) {
                for (auto& part : lane.work->parts)
                    part->ReleaseTriplingMemory();
                lane.work->mapGivenBack = lane.work->mapMemory.size();
                lane.work->mapMemory.Release();
                std::lock_guard<std::mutex> guard(lock_);
                lane.released = true;
            }
            return NextFinishing(lane);
        case TileStage::Soften:
        case TileStage::FinalSmooth:
        case TileStage::Crispen:
            return NextFinishing(lane);
        case TileStage::DeblurStart:
            lane.stage = TileStage::Deblur;
            return lane.work->deblurBands.Bands();
        case TileStage::Deblur:
            if (AmongLast(lane))
                lane.work->deblurBands.Release();
            GiveBackPlanes(lane);
            SplitForNext(lane);
            lane.stage = TileStage::DeblurStart;
            return NextFinishing(lane);
        case TileStage::Grain:
            lane.stage = TileStage::Shrink;
            return kShrinkTasksPerBand * bands_;
        case TileStage::Shrink:
            return 0;
        }
        return -1;
    }

    // The lane will not start another tile beside the others with its memory: it gives back what
    // it holds as soon as it is done with it.
    bool AmongLast(const Lane& lane)
    {
        std::lock_guard<std::mutex> guard(lock_);
        return nextTile_ == static_cast<int>(tiles_.size()) || !Fits(0, std::max(nextTile_, lane.tile + 1));
    }

    // Under lock_: whether an active lane is past its deblur (it gives back memory without waiting
    // for any). A lane whose serial part runs changes its stage without the lock, so it counts as
    // past its deblur until its thread takes the lock again and wakes the others.
    bool Finishing() const
    {
        return std::any_of(lanes_.begin(), lanes_.end(), [](const Lane& lane) {
            return lane.active && (lane.advancing || (!lane.waitsForPlanes && lane.stage > TileStage::Deblur));
        });
    }

    // Under lock_: whether an active lane has not yet had its deblur; one whose serial part runs
    // counts as one that has not (see Finishing).
    bool NeedsPlanes() const
    {
        return std::any_of(lanes_.begin(), lanes_.end(), [](const Lane& lane) {
            return lane.active && (lane.advancing || lane.waitsForPlanes || lane.stage < TileStage::DeblurStart);
        });
    }

    // After the deblur of a tile alone in flight, followed by one that does not fit beside it with
    // a lane of its own: the tile keeps its strips, and its tripling parts, maps and deblur state go
    // to the next tile, whose tripled strip takes the set just given back (Serve starts it).
    void SplitForNext(Lane& lane)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!owner_.startBesideFinishing || active_ != 1 || nextTile_ == static_cast<int>(tiles_.size()) ||
            freeSets_.empty() || spareWork_ ||
            Fits(laneBytes_, nextTile_) || !Fits(finishingBytes_ - setBytes_, nextTile_))
            return;
        Work& hot = *lane.work;
        std::unique_ptr<Work> slim(new (std::nothrow) Work);
        if (!slim)
            return;
        slim->parts.emplace_back(new (std::nothrow) CX3Enlarge);
        if (!slim->parts.back())
            return;
        // The grain reads the block alone.
        slim->parts.back()->block = hot.parts[0]->block;
        slim->tripleBands = 1;
        slim->tripledMemory = std::move(hot.tripledMemory);
        slim->stripMemory = std::move(hot.stripMemory);
        std::swap(*slim->tripled.get(), *hot.tripled.get());
        std::swap(*slim->strip.get(), *hot.strip.get());
        spareWork_ = std::move(lane.work);
        lane.work = std::move(slim);
        lane.released = true;
    }

    // Under lock_, for a split tile that is done: its strips go back to the working set it gave
    // away, when no tile took it.
    void Rejoin(Lane& lane)
    {
        if (!lane.released || !spareWork_ || !lane.work)
            return;
        spareWork_->tripledMemory = std::move(lane.work->tripledMemory);
        spareWork_->stripMemory = std::move(lane.work->stripMemory);
        lane.work = std::move(spareWork_);
    }

    // Under lock_: bytes that held_ counts for active lanes whose tiles gave back their tripling
    // memory, above what they still hold.
    int64_t Released() const
    {
        int64_t bytes = 0;
        for (const Lane& lane : lanes_)
            if (lane.active && lane.released)
                bytes += laneBytes_ - finishingBytes_;
        return bytes;
    }

    int LanesHolding() const
    {
        return static_cast<int>(std::count_if(lanes_.begin(), lanes_.end(), [](const Lane& lane) { return lane.holds; }));
    }

    // Under lock_: a free set more than the lanes that hold memory could use leaves the sets.
    std::unique_ptr<PlaneSet> TakeSurplusSet()
    {
        std::unique_ptr<PlaneSet> spent;
        if (freeSets_.empty() || static_cast<int>(sets_.size()) <= LanesHolding())
            return spent;
        PlaneSet* set = freeSets_.back();
        freeSets_.pop_back();
        return DropSet(set);
    }

    // Under lock_: the set leaves the sets; its planes go back to the system when the caller lets
    // the result go, outside the lock.
    std::unique_ptr<PlaneSet> DropSet(PlaneSet* set, SystemBlock* keep = nullptr)
    {
        std::unique_ptr<PlaneSet> spent;
        for (size_t i = 0; i < sets_.size(); ++i)
            if (sets_[i].get() == set) {
                spent = std::move(sets_[i]);
                if (keep)
                    *keep = std::move(spent->memory);
                else
                    RecycleIntoResult(spent->memory);
                sets_.erase(sets_.begin() + static_cast<ptrdiff_t>(i));
                --made_;
                held_ -= setBytes_;
                break;
            }
        return spent;
    }

    // Under lock_: whether `extra` bytes more may be held while the rows of tiles up to `through`
    // (the last started, by default) are written; rows made ready ahead of their tiles count as
    // written.
    bool Fits(int64_t extra, int through = -1) const
    {
        const int last = std::clamp(through < 0 ? nextTile_ - 1 : through, 0, static_cast<int>(tiles_.size()) - 1);
        const int64_t written = std::max(resultRowBytes_ * tiles_[static_cast<size_t>(last)].end, populated_);
        return written + held_ + extra <= budget_;
    }

    // Under lock_, for a thread that found no task: makes the next pages of the result ready to
    // write, as far as the rows of the tiles started. The system clears every fresh page of the
    // result (about a second of processor time for a 24-megapixel photo); done here, the clearing
    // falls into time the thread would wait anyway instead of into the reduction's first touch. The
    // pages made ready and the memory held stay within the run's budget less three quarters of a
    // lane, room for the scratch of the tripling and the deblur that held_ does not count (with a
    // quarter of a lane the 24-megapixel peak rose by some 30 MiB). False when there is nothing to
    // do, and the thread waits.
    bool PopulateResultAhead(std::unique_lock<std::mutex>& guard)
    {
        // A tile's first serial part maps its memory, which waits for every populating call in
        // flight to let the map go: at the start of a run that held the first tiles up for up to
        // some 25 ms, with the other threads idle.
        if (!populating_ || nextTile_ == 0 || remakeWaits_ ||
            std::any_of(lanes_.begin(), lanes_.end(), [](const Lane& lane) { return lane.filling; }))
            return false;
        const int64_t limit = resultRowBytes_ * tiles_[static_cast<size_t>(nextTile_ - 1)].end;
        if (populated_ >= limit)
            return false;
        const int64_t from = populated_;
        const int64_t to = std::min(limit, from + kPopulateBytes);
        if (to + held_ + laneBytes_ * 3 / 4 > budget_)
            return false;
        populated_ = to;
        ++faulting_;
        guard.unlock();
        const bool ok = PopulateForWriting(owner_.destination->data + from, static_cast<size_t>(to - from));
        guard.lock();
        --faulting_;
        if (!ok)
            populating_ = false;
        return true;
    }

    // Under lock_, for a thread with no task while one tile alone deblurs, with tiles left to start:
    // the memory the next tile would fault in while it starts, with the other threads waiting, is
    // made and faulted in here, a huge page at a time. That is the tripling memory this tile gave
    // back (its tripling parts go to the next tile, SplitForNext) and, before the last tile, which
    // lies on the picture's edge, the memory of its strip. A tile alone holds far less than the
    // two in flight at the run's peak did. False when there is nothing to do.
    bool WarmNextTile(std::unique_lock<std::mutex>& guard)
    {
        remakeWaits_ = false;
        if (!owner_.warmNextTile || active_ != 1 || nextTile_ >= static_cast<int>(tiles_.size()))
            return false;
        const auto alone = std::find_if(lanes_.begin(), lanes_.end(), [](const Lane& lane) { return lane.active; });
        if (alone == lanes_.end() || alone->advancing || alone->stage != TileStage::Deblur || !alone->work)
            return false;
        Work& w = *alone->work;
        if (!w.warmMade) {
            // Making the blocks maps memory, which waits for every call that faults pages in: with
            // the lock held, that would hold up every thread. No result pages are faulted in
            // meanwhile, so the calls in flight end soon, and the thread of the last one comes back.
            remakeWaits_ = faulting_ > 0;
            if (remakeWaits_)
                return false;
            w.warmMade = true;
            w.warmCount = 0;
            w.warmBlock = 0;
            w.warmFrom = 0;
            for (size_t which = 0; which < w.parts.size() + 2 && w.warmCount < w.warmBlocks.size(); ++which)
                if (RemakeForNextTile(w, which, &w.warmBlocks[w.warmCount].first, &w.warmBlocks[w.warmCount].second))
                    ++w.warmCount;
        }
        for (; w.warmBlock < w.warmCount; ++w.warmBlock, w.warmFrom = 0) {
            const auto [data, size] = w.warmBlocks[w.warmBlock];
            if (w.warmFrom >= size)
                continue;
            uint8_t* const from = data + w.warmFrom;
            const size_t bytes = std::min(size - w.warmFrom, static_cast<size_t>(kPopulateBytes));
            w.warmFrom += bytes;
            warmed_ += static_cast<int64_t>(bytes);
            ++faulting_;
            guard.unlock();
            PopulateForWriting(from, bytes);
            guard.lock();
            --faulting_;
            return true;
        }
        return false;
    }

    // Under lock_: WarmNextTile's block `which` (a part's tripling memory, the crispening map's,
    // the next tile's strip), made again; false when there is none to make.
    bool RemakeForNextTile(Work& w, size_t which, uint8_t** data, size_t* size)
    {
        if (which < w.parts.size())
            return w.parts[which]->RemakeTriplingMemory(data, size);
        SystemBlock* block = &w.mapMemory;
        size_t bytes = 0;
        if (which == w.parts.size()) {
            bytes = std::exchange(w.mapGivenBack, 0);
        } else {
            // A tile inside the picture reads its strip in place.
            const AlgorithmTile& next = tiles_[static_cast<size_t>(nextTile_)];
            if (next.inFirst >= 0 && next.inEnd <= owner_.source->height)
                return false;
            const int64_t stripBytes = PixelBufferBytes(owner_.source->width, next.inEnd - next.inFirst,
                                                        sizeof(Bgra16Pixel));
            // A block the lane has already is left as it is: its tile's strip may lie in it.
            if (stripBytes <= 0 || w.stripMemory.size() > 0)
                return false;
            block = &w.stripMemory;
            bytes = static_cast<size_t>(stripBytes);
        }
        if (bytes == 0 || !block->Reserve(bytes))
            return false;
        *data = block->bytes();
        *size = block->size();
        return true;
    }

    // Under lock_, for a thread with no task while one tile alone is in flight (it leaves threads
    // idle; with two, the threads are busy and the working memory at its peak): a piece of the
    // observer's work. False when there was none and nothing changed meanwhile (the lock was let
    // go: news that came then must not be slept through), and the thread waits.
    bool ObserverWork(std::unique_lock<std::mutex>& guard)
    {
        ResultRowsObserver* const observer = owner_.rowsObserver;
        if (!observer || active_ > 1 || finalRows_ == 0)
            return false;
        const uint64_t seen = news_;
        guard.unlock();
        const bool worked = observer->IdleWork();
        guard.lock();
        return worked || news_ != seen;
    }

    // Under lock_, for a tile whose rows are all written: the rows from the top with no tile left to
    // write them go to the observer.
    void TileFinal(int tile)
    {
        if (!owner_.rowsObserver)
            return;
        const size_t count = tiles_.size();
        if (tileFinal_.size() != count)
            tileFinal_.assign(count, 0);
        tileFinal_[static_cast<size_t>(tile)] = 1;
        size_t open = 0;
        while (open < count && tileFinal_[open])
            ++open;
        const int rows = open == 0 ? 0 : 2 * tiles_[open - 1].end;
        if (rows > finalRows_) {
            finalRows_ = rows;
            owner_.rowsObserver->RowsFinal(rows);
        }
    }

    // Under lock_, for a block about to be given back: its whole huge pages take the place of the
    // result's next pages that no tile writes yet, with what they hold (every row is written whole
    // by its tile's reduction before anything reads it). The system then clears that much less of
    // the result, and the pages never leave the process, so the run's peak stays where it was. The
    // block is given back either way.
    void RecycleIntoResult(SystemBlock& block)
    {
        if (recycling_ && block.bytes()) {
            uint8_t* const result = owner_.destination->data;
            const uintptr_t to = HugePageAbove(result + std::max(populated_, writtenEnd_));
            const uintptr_t resultEnd = HugePageBelow(result + resultRowBytes_ * owner_.source->height);
            const uintptr_t from = HugePageAbove(block.bytes());
            const uintptr_t fromEnd = HugePageBelow(block.bytes() + block.size());
            if (to < resultEnd && from < fromEnd) {
                const size_t bytes = std::min(resultEnd - to, fromEnd - from);
                if (MovePages(from, to, bytes)) {
                    populated_ = static_cast<int64_t>(to + bytes - reinterpret_cast<uintptr_t>(result));
                    recycled_ += static_cast<int64_t>(bytes);
                } else {
                    recycling_ = false;
                }
            }
        }
        block.Release();
    }

    // The finishing stage after the lane's current one that the block asks for.
    int NextFinishing(Lane& lane)
    {
        Work& w = *lane.work;
        const X3EnlargeParams& b = w.parts[0]->block;
        const TileStage order[] = {TileStage::Triple,  TileStage::Soften,      TileStage::FinalSmooth,
                                   TileStage::Crispen, TileStage::DeblurStart, TileStage::Grain};
        size_t at = 0;
        while (order[at] != lane.stage)
            ++at;
        for (++at; at < std::size(order); ++at) {
            const TileStage next = order[at];
            lane.stage = next;
            switch (next) {
            case TileStage::Soften:
                if (!b.peakPasses)
                    continue;
                return KeepBandEdges(w, w.tripleBands) ? w.tripleBands : -1;
            case TileStage::FinalSmooth:
                if (!b.finalSmooth)
                    continue;
                return 1;
            case TileStage::Crispen:
                if (!b.twoTonePass)
                    continue;
                return KeepBandEdges(w, bands_) ? bands_ : -1;
            case TileStage::DeblurStart:
                if (!b.deblur)
                    continue;
                return kNeedsPlanes;
            case TileStage::Grain:
                // A deblurred tile took its grain in the deblur's last pass.
                if (!b.grain || b.deblur)
                    break;
                return bands_;
            default:
                break;
            }
        }
        lane.stage = TileStage::Shrink;
        return kShrinkTasksPerBand * bands_;
    }

    // The deblur's channel, result and two working planes, in one block; a tile takes the set
    // Serve handed it, or a new one when Serve found the sets below their limit.
    bool TakePlanes(Work& w)
    {
        if (!w.set) {
            std::unique_ptr<PlaneSet> fresh(new (std::nothrow) PlaneSet);
            if (!fresh)
                return false;
            std::lock_guard<std::mutex> guard(lock_);
            try {
                sets_.push_back(std::move(fresh));
                freeSets_.reserve(sets_.size());
            } catch (...) {
                return false;
            }
            w.set = sets_.back().get();
            w.set->memory = std::move(handed_);
            setsMade_ = std::max(setsMade_.load(), static_cast<int>(sets_.size()));
        }
        const int width3 = w.tripled->width;
        const int height3 = w.tripled->height;
        const int64_t bytes = PixelBufferBytes(width3, height3, sizeof(uint16_t));
        if (bytes < 0)
            return false;
        const size_t plane = AlignedBytes(static_cast<size_t>(bytes));
        CIterAntiBlur::ImageWork& planes = w.set->planes;
        if (!w.set->memory.Reserve(4 * plane))
            return false;
        PixelBuffer* const records[4] = {planes.plane, planes.result, planes.planes.s, planes.planes.r};
        for (size_t i = 0; i < 4; ++i)
            w.set->memory.Lend(records[i], i * plane, width3, height3, sizeof(uint16_t));
        return true;
    }

    // A set given back by the lane whose deblur ended is kept only while tiles that have not reached
    // their deblur could take it, no more sets than lanes holding memory are kept, and the budget
    // still holds them. Another lane whose serial part runs changes its stage without the lock: it
    // counts as one that may still take the set.
    void GiveBackPlanes(Lane& own)
    {
        Work& w = *own.work;
        PlaneSet* set = w.set;
        w.set = nullptr;
        if (!set)
            return;
        std::unique_ptr<PlaneSet> spent;
        std::lock_guard<std::mutex> guard(lock_);
        int before = static_cast<int>(tiles_.size()) - nextTile_;
        for (const Lane& lane : lanes_)
            if (lane.active && &lane != &own &&
                (lane.advancing || lane.waitsForPlanes || lane.stage < TileStage::DeblurStart))
                ++before;
        if (static_cast<int>(freeSets_.size()) < before && static_cast<int>(sets_.size()) <= LanesHolding() &&
            Fits(0)) {
            freeSets_.push_back(set);  // reserved when the set was made
            return;
        }
        spent = DropSet(set);
    }

    C2XEnlarge& owner_;
    std::vector<AlgorithmTile> tiles_;
    const int bands_;
    const int setLimit_;
    // Tiles whose rows are written, and the rows from the top that are final.
    std::vector<char> tileFinal_;
    int finalRows_ = 0;
    // Counts the news that wake waiting threads.
    uint64_t news_ = 0;
    // Bytes of a lane's working memory, of a deblur set and of a result row per source row, and
    // the most that the written rows and the memory held (held_, under lock_) may add up to.
    int64_t laneBytes_ = 0, setBytes_ = 0, resultRowBytes_ = 0, budget_ = 0;
    // What a lane holds once it has given back its tripling memory.
    int64_t finishingBytes_ = 0;
    // Under lock_: a tripled strip given back, kept for the planes of a tile whose strip took a set.
    SystemBlock handed_;
    // Under lock_: the working set a split tile gave away, for the next tile to start.
    std::unique_ptr<Work> spareWork_;
    int startedBeside_ = 0;
    int64_t held_ = 0;
    // Under lock_: bytes from the start of the result that a thread has made ready to write or is
    // making ready; populating_ goes off where the system cannot do it.
    int64_t populated_ = 0;
    bool populating_ = true;
    // Under lock_: where the rows of the tiles that reached their reduction end (no page below it
    // may be taken from a block), whether blocks given back still go into the result, and the bytes
    // they gave.
    int64_t writtenEnd_ = 0;
    bool recycling_;
    int64_t recycled_ = 0;
    int64_t warmed_ = 0;
    // Calls faulting pages in (PopulateResultAhead, WarmNextTile) in flight, without the lock; and
    // whether WarmNextTile waits for them to end before it maps its blocks.
    int faulting_ = 0;
    bool remakeWaits_ = false;
    // Under lock_: the sets made, those no tile holds, and how many exist or are being made.
    std::vector<std::unique_ptr<PlaneSet>> sets_;
    std::vector<PlaneSet*> freeSets_;
    int made_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Lane> lanes_;
    int nextTile_ = 0;
    int active_ = 0;
    bool failed_ = false;
    std::atomic<int> setsMade_{0};
};

C2XEnlarge::C2XEnlarge() = default;
C2XEnlarge::~C2XEnlarge() = default;

int C2XEnlarge::DeblurSetsMade() const
{
    return setsMade_.load();
}

int64_t C2XEnlarge::BytesRecycled() const
{
    return recycled_.load();
}

int64_t C2XEnlarge::BytesWarmed() const
{
    return warmed_.load();
}

int C2XEnlarge::TilesStartedBesideFinishing() const
{
    return besideFinishing_.load();
}

int C2XEnlarge::DeblurSetsFor(int tiles)
{
    // The deblur is about half of a tile's work, and its bands go at their neighbours' pace: a tile
    // that waited for the other's planes left threads idle. Each tile may have its own set; the
    // memory budget decides whether it is made.
    return std::max(1, tiles);
}

int C2XEnlarge::Run()
{
    tilesDone = 0;
    cancelled = false;
    setsMade_ = 0;
    recycled_ = 0;
    besideFinishing_ = 0;
    warmed_ = 0;
    if (!source || !source->data || !destination || destination == source)
        return 0;
    if (static_cast<int64_t>(source->width) * 2 > kMaxResampleSide ||
        static_cast<int64_t>(source->height) * 2 > kMaxResampleSide)
        return 0;
    if (!AllocBgra16Buffer(destination, 2 * source->width, 2 * source->height))
        return 0;
    // The tiles write every row once, scattered over the workers: huge pages spare most faults.
    AdviseTransparentHugePages(destination->data, static_cast<size_t>(destination->byteCount));
    if (rowsObserver)
        rowsObserver->ResultStarted(destination);
    grainSeed = (static_cast<uint32_t>(Random15()) << 15) | static_cast<uint32_t>(Random15());
    const int count = MakeTiles(kX2TileMargin, kX2TileRows);
    std::vector<AlgorithmTile> strips;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        strips = tiles;
        tiles.clear();
    }
    int tallest = 0;
    for (const AlgorithmTile& tile : strips)
        tallest = std::max(tallest, tile.inEnd - tile.inFirst);
    // A direct run works on the tiles itself beside the workers.
    const bool direct = !AlgorithmThread.OnAlgorithmThread();
    const int workers = AlgorithmThread.IsStarted() ? AlgorithmThread.WorkerCount() : 0;
    const int threads = std::max(1, workers + (direct ? 1 : 0));
    const int lanes =
        std::max(1, std::min({kTilesInFlight, TileWorkersFor(source->width, source->height, tallest), count}));
    const int planeSets = deblurSets > 0 ? deblurSets : DeblurSetsFor(lanes);
    // The tile framework hands no thread to the team after a cancel request, and clears the
    // request when it returns: the count of requests tells whether one came meanwhile.
    const uint32_t requests = AlgorithmThread.cancelRequests.load();
    if (IsAlgorithmCancelled()) {
        cancelled = true;
        return 0;
    }
    Team team(*this, std::move(strips), lanes, std::clamp(threads, 1, kMostBands), planeSets);
    const std::function<void()> serve = [&team] { team.Serve(); };
    if (threads == 1) {
        serve();
    } else {
        ShareTiles share(serve);
        share.parent = this;
        share.nesting = nesting + 1;
        share.progressLow = 0;
        share.progressHigh = 0;
        share.RunAll(threads);
    }
    setsMade_ = team.SetsMade();
    recycled_ = team.Recycled();
    warmed_ = team.Warmed();
    besideFinishing_ = team.StartedBeside();
    // Tiles skipped after a cancel request count as not done.
    if (tilesDone.load() != count && (IsAlgorithmCancelled() || AlgorithmThread.cancelRequests.load() != requests))
        cancelled = true;
    success = tilesDone.load() == count ? 1 : 0;
    return success.load();
}

int C2XEnlarge::TileWorkersFor(int width, int height, int stripRows)
{
    // A tile holds its strip, the tripled strip (9 strips) and at most the deblur's planes and
    // scratch (16 strips more, counted generously). On a small picture two of those would be several
    // times the picture itself: fewer tiles are in flight then, so the working sets stay within twice
    // the input and output.
    const int64_t pixels = static_cast<int64_t>(width) * height;
    const int64_t stripBytes = static_cast<int64_t>(stripRows) * width * static_cast<int64_t>(sizeof(Bgra16Pixel));
    const int64_t tileBytes = stripBytes * (1 + 9 + 16);
    const int64_t budget = 2 * (pixels + 4 * pixels) * static_cast<int64_t>(sizeof(Bgra16Pixel));
    return static_cast<int>(std::clamp<int64_t>(budget / std::max<int64_t>(tileBytes, 1), 1, INT32_MAX));
}
