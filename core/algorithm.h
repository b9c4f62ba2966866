// CAlgorithm: the base of every image algorithm, with the tile record, the tiling rule, band
// preparation with edge filling and progress mapping.
//
// Threads: Run executes on the algorithm thread (or on its parent's thread for a step);
// ProcessTile, StoreTile and OnTileDone run on several tile workers at once and must only read
// shared state of the algorithm and write their own tile's output. `lock` guards the tile list and
// every tile's state, nothing else.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "core/pixel_buffer.h"

class CAlgorithm;
class CSprite;

// Tile states.
constexpr uint8_t kTilePending = 0;
constexpr uint8_t kTileTaken = 1;
constexpr uint8_t kTileDone = 2;
constexpr uint8_t kTileFailed = 255;

// Told how a result is being made, for work that may begin on its finished rows while the rest
// is still made (the packing of the undo step that will store it): the result once it exists, the
// rows from its top that nothing writes any more, and now and then a thread of the run with no task
// of its own, for one short piece of that work. Called from the run's threads, any of them at once.
class ResultRowsObserver {
public:
    virtual ~ResultRowsObserver() = default;
    virtual void ResultStarted(const PixelBuffer* result) = 0;
    // Rows [0, rows) are final; never lowered.
    virtual void RowsFinal(int rows) = 0;
    // True when it did some work (the thread looks for a task again and may come back).
    virtual bool IdleWork() = 0;
};

// Edge modes: how band rows outside the image are filled.
constexpr int kEdgeZero = 0;
constexpr int kEdgeClamp = 1;
constexpr int kEdgeMirror = 2;

// One band of rows. Row k of a band buffer holds source row inFirst + k.
struct AlgorithmTile {
    int32_t inFirst;   // first source row read (may be negative)
    int32_t inEnd;     // end of the source rows read (may exceed the height)
    int32_t first;     // first destination row produced
    int32_t end;       // end of the destination rows produced
    PixelBuffer* inBuf;
    PixelBuffer* outBuf;
    uint8_t state;
    CAlgorithm* owner;
};

class CAlgorithm {
public:
    CAlgorithm() = default;
    virtual ~CAlgorithm() = default;
    CAlgorithm(const CAlgorithm&) = delete;
    CAlgorithm& operator=(const CAlgorithm&) = delete;

    // Runs the algorithm once; nonzero for success. The base returns 1.
    virtual int Run();
    // Computes one tile from its inBuf into its outBuf; 0 for failure. The base returns 1.
    virtual int ProcessTile(AlgorithmTile* tile);
    // Progress by finished tiles (nothing for a one-tile run).
    virtual void OnTileDone(AlgorithmTile* tile);
    // Copies band rows [bandRow, ...) into destination rows [firstRow, endRow); skips silently a band
    // that does not fit the destination.
    virtual void StoreTile(PixelBuffer* band, int firstRow, int endRow, int bandRow);
    // Nonzero when it prepared the tile's buffers itself; the base returns 0 (generic band).
    virtual int PrepareTile(AlgorithmTile* tile, PixelBuffer* inBuf, PixelBuffer* outBuf);

    // Maps percent into the progress sub-range and reports it (to the parent, or as SM_ALGORITHM to
    // the notify sprite at top level). Only values above the last one are reported: workers that
    // finish tiles at once may call in any order, and progress within a run never goes down.
    void SetProgress(int percent);
    // Starts a new run's progress at `value` (nothing is reported); the algorithm thread calls it
    // before Run, RunChild for the step.
    void ResetProgress(int value);

    // Prepares the destination and builds the tile list; rowsPerTile 0 is the automatic rule.
    // Returns the tile count. A split whose core height would be zero or less is not made: the whole
    // image becomes one tile.
    int MakeTiles(int margin, int rowsPerTile);

    // Takes the next pending tile and prepares its band in the worker's two buffers; edgeMode -1
    // means the algorithm's. Null when nothing is left, on cancel, or when the band cannot be
    // allocated (the tile is then failed and `success` cleared).
    AlgorithmTile* TakeTile(PixelBuffer* inBuf, PixelBuffer* outBuf, int edgeMode);

    // True when every tile is done or failed.
    bool AllTilesDone();

    // Called by the tile runner after ProcessTile failed: in a pass of row windows, or one that
    // stores every row (see storesEveryRow), the tile's rows receive the source's pixels, as the
    // copy a band pass starts from would have left them.
    void KeepFailedTileRows(const AlgorithmTile* tile);

    // Runs a step of this algorithm: sets the child's parent, progress range (from this algorithm's
    // last progress to progressEnd), nesting, source, destination and params, then its Run.
    int RunChild(CAlgorithm& child, PixelBuffer* childSource, PixelBuffer* childDestination,
                 void* childParams, int progressEnd);

    // Copies a caller's parameter block that starts with its u16 size: at most ownSize bytes, then
    // writes ownSize into the copy's size word. False when the caller's block is null or its size
    // word is smaller than the size word itself.
    static bool CopySizedParams(void* own, uint16_t ownSize, const void* callers);

    std::vector<AlgorithmTile> tiles;
    CAlgorithm* parent = nullptr;
    int32_t progressLow = 0;
    std::atomic<int32_t> lastProgress{0};
    int32_t progressHigh = 100;
    int32_t savedLow = 0;
    int32_t savedHigh = 100;
    int32_t edgeMode = kEdgeClamp;
    int32_t nesting = 0;
    std::atomic<int32_t> success{0};
    std::recursive_mutex lock;
    // Orders the check against lastProgress with the report, so that a report never overtakes a
    // higher one. Taken child before parent along the step chain.
    std::mutex progressLock;
    PixelBuffer* source = nullptr;
    PixelBuffer* destination = nullptr;
    void* params = nullptr;

    // Point operations (each output pixel depends on the same input pixel alone) set this before
    // MakeTiles with margin 0. Their tiles are then windows onto the source's and the destination's
    // own rows, with no band copies in or out; the destination is allocated at the source's size
    // without a copy of it (or kept when it already has that size), and its large blocks ask for
    // transparent huge pages. ProcessTile must then write all four samples of every pixel of its
    // outBuf from its inBuf (both may be the same memory when source and destination are one
    // buffer). Rows that a cancel or a failed tile leaves unwritten receive the source's pixels, as
    // a copy made beforehand would have given them. A pass that
    // only reads the source leaves `destination` null; its tiles' outBuf is then an empty record.
    bool pointTiles = false;
    // Band passes whose tiles each store all their own rows with the base StoreTile set this before
    // MakeTiles: an empty (or wrongly sized) destination is then allocated at the source's size
    // without the copy of the source that a cancel would otherwise need, and rows that a cancel or
    // a failed tile leaves unwritten receive the source's pixels afterwards, as for pointTiles.
    bool storesEveryRow = false;
    // Most tile workers that take this algorithm's tiles at once (0: all of them); the tiles are the
    // same whatever it is, so the result does not depend on it. For tiles with large working sets.
    int32_t tileWorkers = 0;

    // Core tiling rule, exposed for the algorithms that size their own passes.
    static constexpr int64_t kAutoTileCorePixels = 300000;
    static constexpr int64_t kAutoTileMaxMarginPixels = 150000;
    static constexpr int64_t kAutoTileMinImagePixels = 900000;

private:
    void FillBandRow(PixelBuffer* band, int bandRow, int sourceRow, int mode) const;
    bool PreparePointDestination();
    void CopySourceRows(int first, int end) const;

    // Set by MakeTiles: the current pass hands out row windows (see pointTiles).
    bool windowTiles_ = false;
    // Set by MakeTiles: rows the pass does not write get the source's pixels (see storesEveryRow).
    bool fillUnwrittenRows_ = false;
    // Two windows per tile (input, output), made with the tile list and kept until the next one.
    std::vector<PixelBuffer> rowWindows_;
};

// Asks the kernel to back the 2 MB-aligned part of a large block with transparent huge pages, which
// cuts the page faults of its first touch by a factor of 512. Only a hint: nothing changes where the
// kernel does not offer them.
void AdviseTransparentHugePages(void* start, size_t bytes);

// A record that refers to rows [first, end) of a buffer without owning them (its block is null).
PixelBuffer Bgra16RowWindow(const PixelBuffer* buffer, int first, int end);

// Source row that band row y reads in the given edge mode; -1 means "fill with zeros".
int EdgeSourceRow(int y, int height, int edgeMode);

// Band row bandRow of a Bgra16 band gets image row sourceRow of `image` (rows outside it by the
// edge mode); the band is as wide as the image.
void FillBandRowFrom(const PixelBuffer* image, PixelBuffer* band, int bandRow, int sourceRow, int edgeMode);

// CChannelOP, the owner of the mask operations, is declared in core/morphology.h.
