// Noise reduction on a luminance/chrominance copy of a Bgra16 image. The luminance is cleaned by
// block matching (each 5 x 5 block is pulled towards the weighted mean of its most similar blocks
// in a small window, after an edge-directed pre-smoothing); the chrominance is cleaned at half size
// by averaging neighbours of similar brightness and colour. One strength drives every threshold.
//
// Threads: Run on the algorithm thread (or its parent's); ProcessTile on the tile workers, each on
// its own band of block rows. A band's last block rows reach into the next band, so they are left
// to a seam pass after the bands (on the tile workers too when no two seams share a row): no two
// threads ever touch the same rows, and the result does not depend on the number of workers. One
// more tile of that pass halves the chroma for the colour pass meanwhile: the block matching
// changes only the luminance, and that tile reads only the chroma and writes only its own planes,
// on a worker the bands leave free when there are more workers than bands. The working copy is
// the destination itself (a separate image only when the destination is the source), so a run that
// ends early copies the source into it again. The converted copy of the source, the edge smoothing
// (two passes, the second reading the first's directions of neighbouring rows), the luminance's
// halving, the colour filtering at half size and the write-back into the destination run on the
// tile workers too, in bands of rows (or spans) that read only what no band writes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/algorithm.h"

#pragma pack(push, 1)
struct NoiseReductionParams {
    uint16_t size;  // 20
    uint8_t unused[2];
    int32_t strength;           // 1..100 from the dialog; 0 is accepted as the weakest setting
    int32_t reduceColourNoise;  // nonzero: run the colour pass
    int32_t colourOnly;         // nonzero: skip the block matching
    uint8_t style;              // 0, 1 or 2 (other values behave as 1)
    uint8_t unused2[3];
};
#pragma pack(pop)
static_assert(sizeof(NoiseReductionParams) == 20);
static_assert(offsetof(NoiseReductionParams, strength) == 4);
static_assert(offsetof(NoiseReductionParams, reduceColourNoise) == 8);
static_assert(offsetof(NoiseReductionParams, colourOnly) == 12);
static_assert(offsetof(NoiseReductionParams, style) == 16);

// Most candidates a block keeps, whatever the strength.
constexpr int kMaxKeptCandidates = 20;
// Rows and columns of the largest candidate window of the block matching.
constexpr int kMaxCandidateWindow = 8;

// The block matching's choice among the candidates of a window: dist[r * kMaxCandidateWindow + k]
// is the distance of the candidate in row r < rows, column k < cols (each distance below 2^22). At
// most limit (1..kMaxKeptCandidates) candidates are kept, the nearest first and, of equal
// distances, the earlier in window order (row by row); those within exclusion (city-block) of the
// centre (centreCol, centreRow, window coordinates, may lie outside) are never taken. Writes the
// distances and window indices (r * kMaxCandidateWindow + k) of the kept ones in that order and
// returns how many.
int NearestCandidates(const int32_t* dist, int rows, int cols, int centreCol, int centreRow, int exclusion,
                      int limit, uint32_t* distances, uint8_t* indices);

// The block matching's distance of a 5 x 5 reference block (refY, refEdge: 25 samples each, row by
// row, each 0..65535) to every candidate block of a window: dist[r * kMaxCandidateWindow + k] is the
// sum of |refY - luma| + |refEdge - edge| over the block whose top left sample is
// luma[r * stride + k] (and edge[r * stride + k]), for r < rows, k < cols (1..kMaxCandidateWindow).
// wide: the blocks of kMaxCandidateWindow columns lie inside the planes, so that the other entries
// of the rows may be written too (with values that mean nothing).
void WindowDistances(const int32_t* refY, const int32_t* refEdge, const uint16_t* luma, const uint16_t* edge,
                     size_t stride, int rows, int cols, bool wide, int32_t* dist);

// The block matching's new luminance (R) of the pixels of a 5 x 5 block (rows: its five rows, R the
// luminance; edges: their 25 edge strengths, row by row, 0..65535) inside margin (0..2): each is
// pulled towards the weighted mean of itself, weighing weights[0], and the kept candidates' pixels
// at its place (kept[k]: the top left of candidate k in a plane of the given stride, weighing
// weights[k], k < keptCount), truncated, by a share from edgeMix % (strong edges) to 100 % (none).
// Nothing changes when keptCount < 1.
void BlendBlockLuma(Bgra16Pixel* const* rows, const int32_t* edges, const uint16_t* const* kept, size_t stride,
                    const uint32_t* weights, int keptCount, int margin, int edgeMix);

// The edge smoothing's directions of one row's pixels 1..n from the rows above, at and below (each
// n + 2 long): the strongest of the four gradients |a + b + c - g - h - i|, |a + d + g - c - f - i|,
// |a + b + d - f - h - i|, |b + c + f - d - g - h| of the 3 x 3 neighbourhood
// (a b c / d . f / g h i), the first of equal ones, clamped to 65535 into strength[x], and its
// number 1..4 into direction[x].
void EdgeDirectionRow(const uint16_t* up, const uint16_t* mid, const uint16_t* down, int n, uint16_t* strength,
                      uint8_t* direction);
// The smoothed luminance of one row's pixels 1..n (rows and directions above, at and below, each
// n + 2 long; directions 1..4 at the pixels): the truncated mean of the pixel and its two neighbours
// along its direction (1: left and right, 2: above and below, 3: above right and below left,
// 4: above left and below right), a neighbour left out when its own direction is the one across
// (2, 1, 4 and 3 in turn).
void SmoothEdgeRow(const uint16_t* up, const uint16_t* mid, const uint16_t* down, const uint8_t* dirUp,
                   const uint8_t* dirMid, const uint8_t* dirDown, int n, uint16_t* out);

// Images up to this size on both sides are returned unchanged.
constexpr int kNoiseReductionMinSide = 255;

// The values a run accepts: a strength within 0..100.
bool NoiseReductionParamsValid(const NoiseReductionParams& p);

class CNoiseReduction : public CAlgorithm {
public:
    CNoiseReduction();
    ~CNoiseReduction() override;

    // Nonzero on success, also when it stops early on request (the destination then holds the
    // source's copy). 0 when the block is missing or its strength lies outside 0..100 (destination
    // untouched), or when a buffer cannot be allocated.
    int Run() override;
    // Works the tile's band in the current pass; in the block matching not its last block rows
    // (see above). Always 1.
    int ProcessTile(AlgorithmTile* tile) override;
    // The bands read and write the working image, not band buffers: no rows are copied for them and
    // nothing is stored back (a stopped run thus leaves the destination an exact copy).
    int PrepareTile(AlgorithmTile* tile, PixelBuffer* inBuf, PixelBuffer* outBuf) override;

    // Settings of the last run, derived from its block.
    struct Settings {
        int keptCandidates;
        int colourRadius;
        int colourThreshold;
        int edgeMix;
        int innerMargin;
        int exclusionDistance;
        int searchRadius;
        bool halfSizeCandidates;
    };
    static Settings DeriveSettings(int strength, int style);

    NoiseReductionParams block{};
    Settings settings{};

private:
    // How a pass of bands ended.
    enum class Outcome { kDone, kStopped, kFailed };
    // Everything up to the write-back: 1 done, 0 failed, -1 stopped (the destination then holds the
    // source's copy).
    int Filter();
    // The source's copy into the destination again (nothing to do when they are one image).
    void RestoreCopy();
    // The working copy of the source in luminance and chrominance (in the destination unless it is
    // the source), its luminance before the edge smoothing and the border of the planes the edge
    // passes write; false when a buffer cannot be made, stopped_ set on a stop (both leave the
    // destination's copy to the caller).
    bool PrepareWorkingCopy();
    void PrepareRows(int firstRow, int endRow);
    // The edge-directed pre-smoothing; false when a buffer cannot be made, stopped_ set on a stop.
    bool SmoothAlongEdges();
    void EdgeDirectionRows(int firstRow, int endRow);
    void SmoothEdgeRows(int firstRow, int endRow);
    // Block rows of a band in [firstRow, endRow); false when a stop request ended them.
    bool MatchBlockRows(int bandFirst, int fromRow, int endRow);
    // The block rows of a band (first and end row) that its tile left to the seam pass.
    bool MatchSeam(const std::pair<int, int>& band);
    // The colour pass: the luminance halved (and the chroma, unless the block matching's pass did
    // that), the half-size chroma filtered into outCb_ and outCr_. True when done, or stopped with
    // stopped_ set; false when a buffer cannot be made.
    bool ReduceChromaNoise();
    // The views of the chroma's halving in the scratch block.
    void PlaceColourPlanes();
    // The chroma of the working image halved into halfCb_ and halfCr_ (through chromaTall_); false
    // when a buffer cannot be made or a stop request ended it.
    bool HalveChroma(bool useWorkers, std::atomic<bool>* cancelled);
    Outcome FilterChromaHalfSize();
    // The working copy (after the colour pass its luminance, with the chroma enlarged from outCb_
    // and outCr_) back into the destination's B, G and R, converted to RGB, with the source's A: in
    // bands, and the rows of any band that did not run (a stop request cannot cut this short) on
    // this thread.
    bool WriteDestination();
    // Rows of the destination; lines: which of enlargedLines_' pairs of rows it may use.
    void DestinationRows(int firstRow, int endRow, int lines);
    // Cr (B) and Cb (G) of a half-size row of the colour pass's result, enlarged across to the
    // destination's width by the column taps.
    void EnlargeChromaRow(int halfRow, int32_t* b, int32_t* g) const;
    bool FilterChromaRows(int firstRow, int endRow);
    int BlockStep() const { return 5 - 2 * settings.innerMargin; }

    PixelBuffer working_{};  // Y in R, Cb in G, Cr in B, the source's A; owns nothing when it is the
                             // destination's pixels
    PixelBuffer luma_{};     // Plane16, in scratch_ (its own block once halved)
    PixelBuffer edge_{};     // Plane16, in scratch_ (its own block once halved)
    PixelBuffer halfCb_{};   // Plane16, the chroma of the half-size image, in scratch_
    PixelBuffer halfCr_{};   // Plane16, in scratch_
    PixelBuffer halfY_{};    // Plane16, the luminance of the half-size image, in scratch_
    PixelBuffer outCb_{};    // Plane16, the colour pass's result, in scratch_
    PixelBuffer outCr_{};    // Plane16, in scratch_
    uint16_t* chromaTall_ = nullptr;  // the chroma with its rows halved, in scratch_
    bool chromaHalved_ = false;       // the block matching's pass halved the chroma
    uint8_t* direction_ = nullptr;  // in scratch_ during the edge smoothing
    std::vector<std::pair<int, int>> bands_;  // first and end row of each band of the pass
    std::atomic<int> bandsCompleted_{0};
    // The pass the tiles belong to: block matching (and the chroma's halving), its seams, the
    // working copy, the two passes of the edge smoothing, the colour pass (rows of the half-size
    // image under each full-size band) or the write-back.
    enum class Pass {
        kMatching,
        kSeams,
        kPrepare,
        kEdgeDirections,
        kEdgeSmoothing,
        kColour,
        kDestination
    };
    // Runs the tiles of one pass over bands of rowsPerBand full-size rows, its progress mapped to
    // fromPercent..toPercent of the current range.
    Outcome RunBands(Pass pass, int rowsPerBand, int fromPercent, int toPercent);
    Pass pass_ = Pass::kMatching;
    std::atomic<int> passBandsCompleted_{0};
    uint16_t* edgeInput_ = nullptr;  // the luminance before the edge smoothing, in scratch_
    const uint16_t* strength_ = nullptr;  // the full-size edge strength (0 on the border), in scratch_
    std::unique_ptr<uint8_t[]> scratch_;  // the planes above that own nothing lie in it
    size_t scratchBytes_ = 0;
    bool stopped_ = false;             // a stop request ended a pass of bands
    // The colour pass's result: the destination takes B and G from outCr_ and outCb_, enlarged by
    // the bilinear taps of its columns and rows.
    struct Tap {
        uint16_t i0, i1, f;  // the two half-size indices and the 8-bit fraction of the second
    };
    static void BilinearTaps(std::vector<Tap>* taps, int size, int halfSize);
    bool chromaFromHalf_ = false;
    std::vector<Tap> colourColumns_;
    std::vector<Tap> colourRows_;
    bool workInDestination_ = false;   // working_ is a record of the destination's pixels
    std::unique_ptr<uint8_t[]> rowWritten_;  // rows the destination bands wrote
    std::unique_ptr<int32_t[]> enlargedLines_;  // see DestinationRows
};

// Halves a Plane16 in place: each pixel becomes the truncated mean of a 2 x 2 block. False when the
// allocation fails (the plane is then unchanged).
bool HalvePlane16(PixelBuffer* plane);

// The noise of a Bgra16 image as a starting strength, 8..100; 50 when nothing can be measured.
int EstimateNoiseLevel(const PixelBuffer* image);
