// Inpainting: fills a marked hole of a 16-bit image with texture from the rest of the image. The
// hole's box is covered by a grid of square cells, filled one at a time, most-surrounded first: each
// copies the best-matching window of known pixels, found by comparing the pixels around the cell, and
// blends it in with feathered edges. Filled pixels become known and serve later cells. A hole near
// the image border is filled by a nested instance on a copy padded with opaque black; the black is
// known (no cell fills it) and windows may overlap it, but it is neither compared nor pasted.
//
// Runs wholly on the calling thread (the algorithm thread, or directly); no tiles. Polls the
// algorithm thread's cancel flag after every cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/algorithm.h"

// The callers' block (no size word).
struct InpaintParams {
    PixelBuffer* holeMask;  // Plane8 of the image's size; 128 and above is filled, the value weights the paste
    int32_t patchSize;      // cell side in pixels, 1 .. kLargestInpaintPatch
    int32_t keepGoing;      // nonzero: large holes accepted, cells deep inside left; a cell with no source still fails
    int32_t reserved;       // callers pass 1; not read
    int32_t softenMask;     // nonzero: the caller's mask is blurred in place before filling
};
static_assert(sizeof(InpaintParams) == 24);
static_assert(offsetof(InpaintParams, patchSize) == 8 && offsetof(InpaintParams, softenMask) == 20);

// Cells larger than this are refused: the search around a cell grows with its square.
constexpr int kLargestInpaintPatch = 2048;

class CImageInpainting : public CAlgorithm {
public:
    struct Cell {
        int left, top, right, bottom;  // core square, right and bottom exclusive
        bool done = false;
        bool skipped = false;  // not eligible: deep inside a keepGoing hole, or failed
        bool failed = false;   // found no source window (keepGoing went on without it)
        int64_t context = 0;
    };

    // Fills the hole of `source` into `destination` (the source's size). 1 on success (every hole
    // pixel filled, except the cells keepGoing leaves deep inside a hole), when the mask marks
    // nothing, and when cancelled (cells filled so far stay). 0 when the block, the source or the mask
    // is missing, the mask's size differs, the cell size is outside 1 .. kLargestInpaintPatch, the
    // hole covers more than a third of the image without keepGoing, memory runs out, or a cell finds
    // no source window (with keepGoing the other cells are filled first); the destination then
    // holds what was filled so far. A cell larger than the image's longer side has no source window
    // at all: 0 at once, the destination a copy of the source.
    int Run() override;

    // Search step of a cell size: 1 below 12, 2 up to 24, 3 above.
    static int ChooseStep(int patchSize);

    // What the run used, for callers and tests.
    int minX = 0, minY = 0, maxX = -1, maxY = -1;
    int64_t holePixels = 0;
    int border = 0;
    int step = 1;
    std::vector<Cell> cells;

private:
    bool FindHole(const PixelBuffer* mask);
    int RunPadded();
    bool BuildMasks();
    bool BuildReduced();
    void RefreshReduced(int x0, int y0, int x1, int y1);
    void BuildCells();
    bool MarkSkippedCells();
    Cell* NextCell(bool recount);
    bool FillCell(const Cell& cell);
    int FillLoop();
    bool HoleLeft() const;

    InpaintParams block_{};
    std::vector<uint8_t> known_;    // 255 known, 0 hole
    std::vector<uint8_t> ring_;     // 255: known pixel near the hole, or a filled one
    std::vector<uint8_t> feather_;  // (p + 2b) square
    PixelBuffer reduced_{};         // Bgra16, W / s x H / s
    int width_ = 0, height_ = 0;
    int gridX_ = 0, gridY_ = 0, gridColumns_ = 0, gridRows_ = 0;
    int padding_ = 0;  // black border the parent added around a hole at the edge

public:
    ~CImageInpainting() override;
};

// A cell size for the smart-erase command (8 .. 64): the smallest Gaussian sigma, found by doubling
// and bisection, that lowers the two-level mask to 229 or less everywhere. 8 for an empty or missing
// mask.
int EstimateInpaintPatchSize(const PixelBuffer* mask);
