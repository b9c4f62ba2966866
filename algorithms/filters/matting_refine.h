// Matting refinement: settles the undecided pixels of an 8-bit alpha matte from the colours of the
// photo. Over every 3x3 window the colours are taken to lie on a line along the window's dominant
// channel; two pixels that vary together along that line get similar alpha. Pixels marked known are
// fixed boundary values, the others relax towards a weighted mean of their 5x5 neighbours by Jacobi
// steps.
//
// The affinities (25 signed 16-bit weights per undecided pixel, scaled by 1000) are computed once
// per run, and each iteration runs, in bands on the tile workers. A band
// reads the previous iteration's matte, the weights and the statistics and writes only its own
// rows, so the result is the same for any tiling.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "core/algorithm.h"

// An allocator whose vectors leave new elements uninitialised (for buffers whose every element is
// written before it is read).
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <typename U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// In-memory block (it holds pointers, so it is never stored).
struct MattingParams {
    uint16_t size;  // 56
    PixelBuffer* image;     // Bgra16 photo whose colours drive the affinities (required)
    void* reserved;         // not read
    int32_t singleWindow;   // 0: 5x5 neighbours through every shared 3x3 window; 1: own 3x3 window only
    PixelBuffer* alpha;     // Plane8 of the image's size: initial matte in, refined matte out
    PixelBuffer* known;     // Plane8 of the image's size: 255 = fixed, anything else = undecided
    int32_t iterations;
};
static_assert(sizeof(MattingParams) == 56);
static_assert(offsetof(MattingParams, image) == 8);
static_assert(offsetof(MattingParams, singleWindow) == 24);
static_assert(offsetof(MattingParams, alpha) == 32);
static_assert(offsetof(MattingParams, known) == 40);
static_assert(offsetof(MattingParams, iterations) == 48);

// Weights per undecided pixel: a 5x5 array in row order, index 12 is the pixel itself.
constexpr int kMattingWeightCount = 25;
// Value of a known pixel in the known plane.
constexpr uint8_t kMattingKnown = 255;
// Largest iteration count a caller may ask for.
constexpr int32_t kMattingMaxIterations = 1000;
// Up to this many iterations, each band runs them all on its own rows (and a margin of two rows
// per iteration); more would widen the margins past the bands themselves.
constexpr int32_t kMattingFusedIterations = 8;
// The least rows of such a band: the margins cost at most about half of it again.
constexpr int kMattingFusedMinRows = 64;

class CLaplasianMattingOptimize : public CAlgorithm {
public:
    CLaplasianMattingOptimize();
    ~CLaplasianMattingOptimize() override;

    // Refines the alpha plane of the block in `params`. The image is also the tiling source. Returns
    // 1 when every band succeeded, 0 when the block is missing or inconsistent (no image, an alpha or
    // known plane missing or of another size than the image, iterations outside
    // 0..kMattingMaxIterations; the alpha plane is then untouched) or when memory runs out. Zero
    // iterations leave the alpha plane as it is.
    int Run() override;
    // One Jacobi step over the tile's own rows (or, while the weights are made, the tile's rows of
    // window statistics or of weights).
    int ProcessTile(AlgorithmTile* tile) override;
    // Bands carry no pixels: a step reads the planes of the block.
    int PrepareTile(AlgorithmTile* tile, PixelBuffer* inBuf, PixelBuffer* outBuf) override;

    // Counts the undecided pixels and indexes their rows (rowIndex); false without memory.
    bool IndexUndecidedRows();
    // The same, and sizes the weights; false when they cannot be allocated.
    bool CountUndecided();
    // Window statistics (of the windows the undecided pixels use), then, unless withWeights is
    // false, the weights of every undecided pixel.
    bool BuildWindowStats(bool withWeights = true);
    // The statistic of the clamped 3x3 window centred on (x, y) into the two planes.
    void WindowStat(int x, int y);
    // The 25 weights of the undecided pixel (x, y) into w.
    void ComputeWeights(int x, int y, int16_t* w) const;

    MattingParams block{};
    // Up to kMattingFusedIterations iterations run band by band, all of them on each band's rows;
    // false makes the weights of the whole photo first and keeps them for every iteration, as
    // longer runs do. The matte is the same either way.
    bool fuseIterations = true;
    int undecided = 0;
    // Made by CountUndecided without zeroing them.
    std::vector<int16_t, DefaultInitAllocator<int16_t>> weights;
    std::vector<int64_t> rowIndex;  // first weight array of each row, -1 for none
    // Window statistics, made for the windows around undecided pixels (elsewhere the spread is
    // 0xffff):
    PixelBuffer meanPlane{};        // Plane16: mean of the window's dominant channel
    PixelBuffer spreadPlane{};      // Plane16: (channel << 14) | (sd >> 2), channel 0 B, 1 G, 2 R
    PixelBuffer previousAlpha{};    // Plane8

private:
    static constexpr int kStepPhase = 0;
    static constexpr int kStatsPhase = 1;
    static constexpr int kWeightsPhase = 2;

    static constexpr int kFusedPhase = 3;

    // What the weights of a band's inner rows are made from, row by row. For three rows of window
    // centres, each window's deviation of each of its nine pixels' dominant channel from the
    // window's mean (an integer, held exactly) and its denominator; for three pixel rows, the
    // forward weights (towards the 12 neighbours below and to the right) of every pixel in the
    // column groups that undecided pixels read. A pixel's other 12 weights are its neighbours'
    // forward weights towards it: a weight is symmetric, bit for bit.
    struct WeightScratch {
        std::vector<float, DefaultInitAllocator<float>> deviation;     // 3 slots x 9 positions x width
        std::vector<double, DefaultInitAllocator<double>> denominator;  // 3 slots x width
        std::vector<int16_t, DefaultInitAllocator<int16_t>> forward;   // slots x 12 x width
        std::vector<uint8_t> needed;                                   // width
        std::vector<int> forwardRow;                                   // the row in each slot
        int windowRow[3] = {-1, -1, -1};
        // Sizes the rows for an image width and the forward rows for `slots` rows (at least 3) and
        // forgets what they held; false without memory.
        bool Prepare(int width, int slots);
        // The forward weights of row y (its slot).
        const int16_t* Forward(int y) const;
    };
    // The slot of window row wy, made when it is not there yet.
    void FillWindowRow(WeightScratch* scratch, int wy) const;
    // The slot of the forward weights of row y (an inner row), made when it is not there yet.
    void FillForwardRow(WeightScratch* scratch, int y) const;

    // Per band: the weights of the rows it is between iterations on, and its intermediate mattes.
    struct FusedScratch {
        WeightScratch made;
        std::vector<uint8_t, DefaultInitAllocator<uint8_t>> alpha;
    };

    void WindowStatRows(int first, int end);
    void WeightRows(int first, int end);
    // The weights of the undecided pixels of row y, in order, into w; scratch is the band's own
    // (false without memory for it).
    bool RowWeights(int y, int16_t* w, WeightScratch* scratch) const;
    // One Jacobi step of row y from the forward weights of rows y - 2 .. y in scratch (those of the
    // pixels near the borders are made on the spot), as StepRow with the row's weights.
    void ForwardStepRow(int y, const WeightScratch& scratch, const uint8_t* const previous[5],
                        uint8_t* alphaRow) const;
    // The Jacobi step of the undecided pixel (x, y) from its weights w.
    void StepPixel(int x, int y, const int16_t* w, const uint8_t* const previous[5], uint8_t* alphaRow) const;
    // First column past the forward weights' column groups (0 for an image too narrow for one).
    static int ForwardGroupsEnd(int width);
    // One Jacobi step of row y: w holds the row's weights, previous the rows y - 2 .. y + 2 of the
    // previous iteration (null outside the image); writes the pixels that move into alphaRow.
    void StepRow(int y, const int16_t* w, const uint8_t* const previous[5], uint8_t* alphaRow) const;
    // Every iteration for rows [first, end), from the snapshot in previousAlpha into the matte.
    void FusedRows(int first, int end);

    // Kept between runs: a repeated run reuses its bands' memory.
    std::mutex scratchLock_;
    std::vector<std::unique_ptr<FusedScratch>> spareScratch_;

    int phase_ = kStepPhase;
    std::atomic<int> rowsDone_{0};
    static bool PlaneMatches(const PixelBuffer* plane, const PixelBuffer* image);
};
