#include "algorithms/resample/x2_enlarge.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <new>
#include <utility>

#include "algorithms/resample/detail_resample.h"
#include "algorithms/resample/image_size.h"
#include "algorithms/resample/x3_enlarge.h"
#include "core/algorithm_thread.h"
#include "core/random15.h"

namespace {

constexpr size_t kLentAlignment = 64;

size_t AlignedBytes(size_t bytes)
{
    return (bytes + kLentAlignment - 1) / kLentAlignment * kLentAlignment;
}

// Memory owned outright and lent out as pixel records that own nothing. Freed, it goes straight
// back to the system: tile-sized blocks that the pixel allocator keeps for reuse would otherwise
// stay beside the result after the run, under whatever follows it (the history step's copy).
class LentMemory {
public:
    // Room for `bytes` from the aligned start; the block is kept when it is large enough (every
    // buffer lent from it is written whole before it is read). False when it cannot be made.
    bool Reserve(size_t bytes)
    {
        if (bytes <= capacity_)
            return true;
        bytes_.reset();
        capacity_ = 0;
        bytes_.reset(new (std::nothrow) uint8_t[bytes + kLentAlignment]);
        if (!bytes_)
            return false;
        capacity_ = bytes;
        AdviseTransparentHugePages(bytes_.get(), bytes + kLentAlignment);
        return true;
    }

    // The record becomes a buffer of width x height pixels of bytesPerPixel at `offset` (aligned) of
    // the reserved room; a block it had been given elsewhere is freed first.
    void Lend(PixelBuffer* record, size_t offset, int width, int height, int bytesPerPixel) const
    {
        FreePixelBuffer(record);
        const auto address = reinterpret_cast<uintptr_t>(bytes_.get());
        uint8_t* start = bytes_.get() + (kLentAlignment - address % kLentAlignment) % kLentAlignment;
        record->data = start + offset;
        record->width = width;
        record->height = height;
        record->byteCount = width * height * bytesPerPixel;
        record->pixelCount = width * height;
    }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t capacity_ = 0;
};

}  // namespace

struct C2XEnlarge::TileSet {
    CX3Enlarge x3;
    LentMemory memory;
    ScopedPixelBuffer tripled;

    bool Fit(int width3, int height3)
    {
        const int64_t bytes = PixelBufferBytes(width3, height3, sizeof(Bgra16Pixel));
        if (bytes < 0 || !memory.Reserve(static_cast<size_t>(bytes)))
            return false;
        memory.Lend(tripled, 0, width3, height3, sizeof(Bgra16Pixel));
        return true;
    }
};

// The planes the deblur of one tripled strip uses (see CIterAntiBlur::ImageWork): the channel, its
// result and the two working planes, in one block.
struct C2XEnlarge::DeblurPool::Set {
    LentMemory memory;
    CIterAntiBlur::ImageWork work;

    bool Fit(int width3, int height3)
    {
        const int64_t bytes = PixelBufferBytes(width3, height3, sizeof(uint16_t));
        if (bytes < 0)
            return false;
        const size_t plane = AlignedBytes(static_cast<size_t>(bytes));
        if (!memory.Reserve(4 * plane))
            return false;
        PixelBuffer* const records[4] = {work.plane, work.result, work.planes.s, work.planes.r};
        for (size_t i = 0; i < 4; ++i)
            memory.Lend(records[i], i * plane, width3, height3, sizeof(uint16_t));
        return true;
    }
};

C2XEnlarge::C2XEnlarge() = default;
C2XEnlarge::~C2XEnlarge() = default;

C2XEnlarge::DeblurPool::~DeblurPool() = default;

void C2XEnlarge::DeblurPool::Start(int limit, int deblurs)
{
    std::lock_guard<std::mutex> guard(lock_);
    limit_ = std::max(1, limit);
    toStart_ = deblurs;
    mostMade_ = 0;
}

void C2XEnlarge::DeblurPool::Clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    free_.clear();
    sets_.clear();
    made_ = 0;
}

int C2XEnlarge::DeblurPool::Made() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return mostMade_;
}

CIterAntiBlur::ImageWork* C2XEnlarge::DeblurPool::Take(int width3, int height3)
{
    Set* set = nullptr;
    {
        std::unique_lock<std::mutex> guard(lock_);
        // Every set lent is given back when its deblur ends, so the wait is bounded by one deblur.
        returned_.wait(guard, [&] { return !free_.empty() || made_ < limit_; });
        --toStart_;
        if (!free_.empty()) {
            set = free_.back();
            free_.pop_back();
        } else {
            ++made_;
        }
    }
    if (!set) {
        // A new set is made outside the lock: its planes are faulted in by its first deblur.
        std::unique_ptr<Set> fresh(new (std::nothrow) Set);
        std::lock_guard<std::mutex> guard(lock_);
        bool kept = false;
        if (fresh) {
            try {
                sets_.push_back(std::move(fresh));
                kept = true;
                free_.reserve(sets_.size());
            } catch (...) {
            }
        }
        if (!kept) {
            --made_;
            returned_.notify_one();
            return nullptr;
        }
        set = sets_.back().get();
        mostMade_ = std::max(mostMade_, made_);
    }
    if (!set->Fit(width3, height3)) {
        GiveBack(&set->work);
        return nullptr;
    }
    return &set->work;
}

void C2XEnlarge::DeblurPool::GiveBack(CIterAntiBlur::ImageWork* work)
{
    std::unique_ptr<Set> spent;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (size_t i = 0; i < sets_.size(); ++i) {
            if (&sets_[i]->work != work)
                continue;
            // A deblur that waits for a set has not started: it is among toStart_.
            if (static_cast<int>(free_.size()) >= toStart_) {
                spent = std::move(sets_[i]);
                sets_.erase(sets_.begin() + static_cast<ptrdiff_t>(i));
                --made_;
            } else {
                // free_ never outgrows sets_, whose size it reserved when the set was made.
                free_.push_back(sets_[i].get());
            }
            break;
        }
    }
    returned_.notify_one();
    // spent's planes go back to the system here, outside the lock.
}

int C2XEnlarge::DeblurSetsMade() const
{
    return deblurPool_.Made();
}

int C2XEnlarge::DeblurSetsFor(int workers)
{
    // The deblur takes about two fifths of a tile's time: five sets keep eight workers busy, and the
    // three tiles beside them are in their tripling, grain or reduction.
    return std::max(1, (workers * 5 + 7) / 8);
}

int C2XEnlarge::Run()
{
    tilesDone = 0;
    cancelled = false;
    if (!source || !source->data || !destination || destination == source)
        return 0;
    if (static_cast<int64_t>(source->width) * 2 > kMaxResampleSide ||
        static_cast<int64_t>(source->height) * 2 > kMaxResampleSide)
        return 0;
    if (!AllocBgra16Buffer(destination, 2 * source->width, 2 * source->height))
        return 0;
    // The tiles write every row once, scattered over the workers: huge pages spare most faults.
    AdviseTransparentHugePages(destination->data, static_cast<size_t>(destination->byteCount));
    grainSeed = (static_cast<uint32_t>(Random15()) << 15) | static_cast<uint32_t>(Random15());
    const int count = MakeTiles(kX2TileMargin, kX2TileRows);
    int tallest = 0;
    for (const AlgorithmTile& tile : tiles)
        tallest = std::max(tallest, tile.inEnd - tile.inFirst);
    tileWorkers = TileWorkersFor(source->width, source->height, tallest);
    // A direct run works on tiles itself beside the workers.
    const int threads = std::max(1, AlgorithmThread.WorkerCount() + (AlgorithmThread.OnAlgorithmThread() ? 0 : 1));
    const int inFlight = std::min(tileWorkers, threads);
    tileCount_ = count;
    tilesStarted_ = 0;
    deblurPool_.Start(deblurSets > 0 ? deblurSets : DeblurSetsFor(inFlight), count);
    RunTiles(this);
    // The sets' memory goes back to the system before the result's next step.
    pool_.clear();
    deblurPool_.Clear();
    // Tiles skipped after a cancel request count as not done.
    if (success && tilesDone.load() != count)
        cancelled = true;
    return success && tilesDone.load() == count ? 1 : 0;
}

int C2XEnlarge::TileWorkersFor(int width, int height, int stripRows)
{
    // A tile holds its strip, the tripled strip (9 strips) and the deblur's seven tripled 16-bit
    // planes (16 strips more). On a small picture eight of those would be several times the picture
    // itself: fewer workers then share the tiles, so the working sets stay within twice the input and
    // output.
    const int64_t pixels = static_cast<int64_t>(width) * height;
    const int64_t stripBytes = static_cast<int64_t>(stripRows) * width * static_cast<int64_t>(sizeof(Bgra16Pixel));
    const int64_t tileBytes = stripBytes * (1 + 9 + 16);
    const int64_t budget = 2 * (pixels + 4 * pixels) * static_cast<int64_t>(sizeof(Bgra16Pixel));
    return static_cast<int>(std::clamp<int64_t>(budget / std::max<int64_t>(tileBytes, 1), 1, INT32_MAX));
}

int C2XEnlarge::PrepareTile(AlgorithmTile* tile, PixelBuffer* inBuf, PixelBuffer* outBuf)
{
    const int width = source->width;
    if (AllocBgra16Buffer(inBuf, width, tile->inEnd - tile->inFirst))
        for (int y = tile->inFirst; y < tile->inEnd; ++y)
            FillBandRowFrom(source, inBuf, y - tile->inFirst, y, edgeMode);
    // A strip that could not be allocated has no pixels: the framework fails the tile.
    tile->inBuf = inBuf;
    tile->outBuf = outBuf;
    return 1;
}

int C2XEnlarge::ProcessTile(AlgorithmTile* tile)
{
    const PixelBuffer* strip = tile->inBuf;
    if (!strip || !strip->data)
        return 0;
    SeedRandom15(grainSeed + 2654435761u * static_cast<uint32_t>(tile->first + 1));
    ++tilesStarted_;
    std::unique_ptr<TileSet> set = TakeTileSet();
    if (!set)
        return 0;
    CX3Enlarge& x3 = set->x3;
    x3.block = {sizeof(X3EnlargeParams), 0, 40, 100, 1, 1, 0};
    x3.deblurPlanes = &deblurPool_;
    CImageSize shrink;
    shrink.block.sharpness = 100;
    shrink.block.detail = 50;
    // The tripled strip is made at its size before the first touch, so it can have huge pages; a
    // shorter last strip takes the front of the same memory.
    if (!set->Fit(3 * strip->width, 3 * strip->height) || !x3.Enlarge(strip, set->tripled))
        return 0;
    // Only the tile's own rows of the reduction are made, straight into the destination.
    const int coreFirst = 2 * (tile->first - tile->inFirst);
    const int coreEnd = 2 * (tile->end - tile->inFirst);
    if (!ShrinkRowsByAreaAverage(&shrink, set->tripled, 2 * strip->width, 2 * strip->height, coreFirst, coreEnd,
                                 destination, 2 * tile->first))
        return 0;
    GiveBack(std::move(set));
    ++tilesDone;
    return 1;
}

std::unique_ptr<C2XEnlarge::TileSet> C2XEnlarge::TakeTileSet()
{
    std::lock_guard<std::mutex> guard(poolLock_);
    if (!pool_.empty()) {
        std::unique_ptr<TileSet> set = std::move(pool_.back());
        pool_.pop_back();
        return set;
    }
    return std::unique_ptr<TileSet>(new (std::nothrow) TileSet);
}

void C2XEnlarge::GiveBack(std::unique_ptr<TileSet> set)
{
    std::lock_guard<std::mutex> guard(poolLock_);
    if (static_cast<int>(pool_.size()) >= tileCount_ - tilesStarted_.load())
        return;
    try {
        pool_.push_back(std::move(set));
    } catch (...) {
        // Simply freed; the next tile makes a new one.
    }
}
