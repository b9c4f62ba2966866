#include "core/algorithm.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>

#include "core/algorithm_thread.h"
#include "core/byte_io.h"
#include "core/engine_host.h"

int CAlgorithm::Run()
{
    return 1;
}

int CAlgorithm::ProcessTile(AlgorithmTile*)
{
    return 1;
}

int CAlgorithm::PrepareTile(AlgorithmTile*, PixelBuffer*, PixelBuffer*)
{
    return 0;
}

void CAlgorithm::SetProgress(int percent)
{
    int32_t value = percent;
    if (progressLow > 0 || progressHigh < 100)
        value = progressLow + (progressHigh - progressLow) * percent / 100;
    std::lock_guard<std::mutex> guard(progressLock);
    if (value <= lastProgress.load())
        return;
    lastProgress = value;
    if (parent) {
        if (progressHigh > progressLow)
            parent->SetProgress(value);
        return;
    }
    if (CSprite* sprite = AlgorithmNotifySprite.load())
        PostEngineSpriteMessage(sprite, SM_ALGORITHM, value, 0, nullptr);
}

void CAlgorithm::ResetProgress(int value)
{
    std::lock_guard<std::mutex> guard(progressLock);
    lastProgress = value;
}

void CAlgorithm::OnTileDone(AlgorithmTile* tile)
{
    int done = 0;
    int count = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        count = static_cast<int>(tiles.size());
        if (count <= 1)
            return;
        tile->inBuf = nullptr;
        tile->outBuf = nullptr;
        for (const AlgorithmTile& t : tiles)
            done += t.state == kTileDone;
    }
    SetProgress(done * 100 / count);
}

void CAlgorithm::StoreTile(PixelBuffer* band, int firstRow, int endRow, int bandRow)
{
    if (!destination || !destination->data || !band || !band->data)
        return;
    if (endRow > destination->height || band->width != destination->width || firstRow < 0 || bandRow < 0)
        return;
    if (static_cast<int64_t>(bandRow) + (endRow - firstRow) > band->height)
        return;
    const size_t rowBytes = static_cast<size_t>(destination->width) * sizeof(Bgra16Pixel);
    for (int y = firstRow; y < endRow; ++y)
        std::memcpy(Bgra16Row(destination, y), Bgra16Row(band, bandRow + (y - firstRow)), rowBytes);
}

int CAlgorithm::MakeTiles(int margin, int rowsPerTile)
{
    const int64_t width = source && source->data ? source->width : 0;
    const int64_t height = source && source->data ? source->height : 0;
    const int64_t m = margin < 0 ? 0 : margin;

    bool split = false;
    int64_t tilePixels = 0;
    if (rowsPerTile != 0) {
        split = rowsPerTile < height;
        tilePixels = width * rowsPerTile;
    } else {
        split = AlgorithmThread.WorkerCount() > 0 && m * width * 2 <= kAutoTileMaxMarginPixels &&
                width * height >= kAutoTileMinImagePixels;
        tilePixels = m * width * 2 + kAutoTileCorePixels;
    }
    int64_t core = 0;
    if (split && width > 0) {
        core = tilePixels / width - 2 * m;
        if (core <= 0)
            split = false;  // a band with no core rows would never finish the image
    }

    const bool window = pointTiles && m == 0 && source && source->data;
    const bool fill = (window || storesEveryRow) && source && source->data && destination;
    if (fill)
        PreparePointDestination();
    else if (destination && !destination->data && source && source->data)
        CopyBgra16Buffer(destination, source);

    std::lock_guard<std::recursive_mutex> guard(lock);
    windowTiles_ = window;
    fillUnwrittenRows_ = fill;
    tiles.clear();
    if (!split) {
        tiles.push_back({0, static_cast<int32_t>(height), 0, static_cast<int32_t>(height), source, destination,
                         kTilePending, this});
    } else {
        tiles.reserve(static_cast<size_t>((height + core - 1) / core));
        for (int64_t first = 0; first < height; first += core) {
            const int64_t end = std::min(first + core, height);
            tiles.push_back({static_cast<int32_t>(first - m), static_cast<int32_t>(end + m),
                             static_cast<int32_t>(first), static_cast<int32_t>(end), nullptr, nullptr,
                             kTilePending, this});
        }
    }
    rowWindows_.assign(window ? 2 * tiles.size() : 0, PixelBuffer{});
    return static_cast<int>(tiles.size());
}

bool CAlgorithm::PreparePointDestination()
{
    const int width = source->width, height = source->height;
    if (destination->data && destination->width == width && destination->height == height &&
        destination->byteCount == source->byteCount)
        return true;  // the last run's result has the size: its pages are mapped already
    if (destination == source || !AllocBgra16Buffer(destination, width, height))
        return false;
    AdviseTransparentHugePages(destination->data, static_cast<size_t>(destination->byteCount));
    return true;
}

void CAlgorithm::CopySourceRows(int first, int end) const
{
    if (!source || !source->data || !destination || !destination->data || source == destination)
        return;
    first = std::max(first, 0);
    end = std::min({end, source->height, destination->height});
    if (end <= first || source->width != destination->width)
        return;
    std::memcpy(Bgra16Row(destination, first), Bgra16Row(source, first),
                static_cast<size_t>(end - first) * static_cast<size_t>(source->width) * sizeof(Bgra16Pixel));
}

void AdviseTransparentHugePages(void* start, size_t bytes)
{
    constexpr uintptr_t kHugePage = 2u << 20;
    if (!start || bytes < kHugePage)
        return;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(kHugePage - 1);
#ifdef MADV_HUGEPAGE
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)first;
    (void)end;
#endif
}

PixelBuffer Bgra16RowWindow(const PixelBuffer* buffer, int first, int end)
{
    PixelBuffer window{};
    if (!buffer || !buffer->data || first < 0 || end > buffer->height || end <= first)
        return window;
    window.data = reinterpret_cast<uint8_t*>(Bgra16Row(buffer, first));
    window.width = buffer->width;
    window.height = end - first;
    window.pixelCount = window.width * window.height;
    window.byteCount = window.pixelCount * static_cast<int32_t>(sizeof(Bgra16Pixel));
    return window;
}

int EdgeSourceRow(int y, int height, int edgeMode)
{
    if (y >= 0 && y < height)
        return y;
    if (height <= 0)
        return -1;
    if (edgeMode == kEdgeZero)
        return -1;
    if (edgeMode == kEdgeClamp)
        return y < 0 ? 0 : height - 1;
    const int64_t period = 2 * static_cast<int64_t>(height);
    int64_t t = std::llabs(static_cast<int64_t>(y)) % period;
    if (t > height - 1)
        t = period - t - 2;
    // One-row images and very wide margins reflect outside the image; stay inside it.
    if (t < 0)
        t = 0;
    if (t > height - 1)
        t = height - 1;
    return static_cast<int>(t);
}

void FillBandRowFrom(const PixelBuffer* image, PixelBuffer* band, int bandRow, int sourceRow, int edgeMode)
{
    const size_t rowBytes = static_cast<size_t>(band->width) * sizeof(Bgra16Pixel);
    const int row = EdgeSourceRow(sourceRow, image->height, edgeMode);
    if (row < 0)
        std::memset(Bgra16Row(band, bandRow), 0, rowBytes);
    else
        std::memcpy(Bgra16Row(band, bandRow), Bgra16Row(image, row), rowBytes);
}

void CAlgorithm::FillBandRow(PixelBuffer* band, int bandRow, int sourceRow, int mode) const
{
    FillBandRowFrom(source, band, bandRow, sourceRow, mode);
}

AlgorithmTile* CAlgorithm::TakeTile(PixelBuffer* inBuf, PixelBuffer* outBuf, int mode)
{
    AlgorithmTile* tile = nullptr;
    {
        std::unique_lock<std::recursive_mutex> guard(lock);
        if (tiles.empty())
            return nullptr;
        if (mode == -1)
            mode = edgeMode;
        if (IsAlgorithmCancelled()) {
            std::vector<std::pair<int, int>> untouched;
            for (AlgorithmTile& t : tiles) {
                if (t.state == kTileTaken)
                    continue;
                if (fillUnwrittenRows_ && t.state != kTileDone)
                    untouched.emplace_back(t.first, t.end);
                t.state = kTileDone;
            }
            // Rows no tile reached hold the source, never a stale or unwritten row.
            guard.unlock();
            for (const auto& [first, end] : untouched)
                CopySourceRows(first, end);
            return nullptr;
        }
        for (AlgorithmTile& t : tiles) {
            if (t.state == kTilePending) {
                t.state = kTileTaken;
                tile = &t;
                break;
            }
        }
    }
    if (!tile)
        return nullptr;

    auto fail = [&]() -> AlgorithmTile* {
        std::lock_guard<std::recursive_mutex> guard(lock);
        tile->state = kTileFailed;
        tile->inBuf = nullptr;
        tile->outBuf = nullptr;
        success = 0;
        return nullptr;
    };

    if (windowTiles_) {
        // A pass that only reads (a count over the source) has no destination.
        if (destination && (!destination->data || destination->height < tile->end ||
                            destination->width != source->width))
            return fail();
        PixelBuffer* windows = &rowWindows_[2 * static_cast<size_t>(tile - tiles.data())];
        windows[0] = Bgra16RowWindow(source, tile->first, tile->end);
        windows[1] = Bgra16RowWindow(destination, tile->first, tile->end);
        std::lock_guard<std::recursive_mutex> guard(lock);
        tile->inBuf = &windows[0];
        tile->outBuf = &windows[1];
        return tile;
    }

    // A band stored nowhere would count as done: a destination that could not be made fails the pass.
    if (fillUnwrittenRows_ && (!destination || !destination->data))
        return fail();

    if (PrepareTile(tile, inBuf, outBuf) != 0)
        return inBuf && inBuf->data ? tile : fail();

    if (!source || !source->data)
        return fail();
    const int width = source->width;
    const int bandHeight = tile->inEnd - tile->inFirst;
    if (!AllocBgra16Buffer(inBuf, width, bandHeight))
        return fail();
    if ((!outBuf->data || outBuf->pixelCount != inBuf->pixelCount) && !AllocBgra16Buffer(outBuf, width, bandHeight))
        return fail();
    for (int y = tile->inFirst; y < tile->inEnd; ++y)
        FillBandRow(inBuf, y - tile->inFirst, y, mode);
    tile->inBuf = inBuf;
    tile->outBuf = outBuf;
    const Bgra16Pixel* in = Bgra16Pixels(inBuf);
    Bgra16Pixel* out = Bgra16Pixels(outBuf);
    for (int32_t i = 0; i < inBuf->pixelCount; ++i)
        out[i].a = in[i].a;
    return tile;
}

void CAlgorithm::KeepFailedTileRows(const AlgorithmTile* tile)
{
    if (tile && fillUnwrittenRows_)
        CopySourceRows(tile->first, tile->end);
}

bool CAlgorithm::AllTilesDone()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (const AlgorithmTile& t : tiles)
        if (t.state == kTilePending || t.state == kTileTaken)
            return false;
    return true;
}

int CAlgorithm::RunChild(CAlgorithm& child, PixelBuffer* childSource, PixelBuffer* childDestination,
                         void* childParams, int progressEnd)
{
    child.parent = this;
    child.progressLow = lastProgress.load();
    child.progressHigh = progressEnd;
    child.ResetProgress(child.progressLow);
    child.nesting = nesting + 1;
    child.source = childSource;
    child.destination = childDestination;
    child.params = childParams;
    return child.Run();
}

bool CAlgorithm::CopySizedParams(void* own, uint16_t ownSize, const void* callers)
{
    if (!own || !callers || ownSize < 2)
        return false;
    const uint16_t callerSize = LoadLE16(static_cast<const uint8_t*>(callers));
    if (callerSize < 2)
        return false;
    std::memcpy(own, callers, callerSize < ownSize ? callerSize : ownSize);
    StoreLE16(static_cast<uint8_t*>(own), ownSize);
    return true;
}
