// Inside/outside matting: the alpha matte of a photo from two region planes (surely inside,
// possibly inside), as stroke growing makes them. Every undecided pixel gets a plausible inside and
// outside colour from nearby, its opacity from where its own colour lies between the two, a colour
// cleaned of the outside's tint, and the matte is finally refined by CLaplasianMattingOptimize.
//
// Threads: Run executes on the algorithm thread; only the refinement's iterations use the tile
// workers. The object keeps its working planes between runs and frees them in its destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/algorithm.h"
#include "core/pixel_buffer.h"

// In-memory block (it holds pointers, so it is never stored).
struct InOutParams {
    uint16_t size;                // 32
    uint8_t reserved0;            // a flag of the page; not read
    PixelBuffer* surePlane;       // Plane8 of the photo's size, above 128 = surely inside
    PixelBuffer* possiblePlane;   // Plane8 of the photo's size, below 128 = surely outside
    int32_t reserved1;            // 2; not read
};
static_assert(sizeof(InOutParams) == 32);
static_assert(offsetof(InOutParams, surePlane) == 8);
static_assert(offsetof(InOutParams, possiblePlane) == 16);
static_assert(offsetof(InOutParams, reserved1) == 24);

// Trimap values.
constexpr uint8_t kTrimapUndecided = 0;
constexpr uint8_t kTrimapOutside = 64;
constexpr uint8_t kTrimapInside = 128;

// Colour-cell flags: the bin was seen among inside or outside pixels.
constexpr uint8_t kCellSeenInside = 0x80;
constexpr uint8_t kCellSeenOutside = 0x40;
constexpr int kColourBins = 32768;
// Refinement iterations of the last step.
constexpr int kInOutRefineIterations = 10;

// Opponent-space distance of ColorDistance16, on packed 8-bit B, G, R colours.
double ColorDistance8(const uint8_t* a, const uint8_t* b);
// UnmixForegroundColor with the opacity used for unmixing raised to at least 0.3 (where the plain
// unmixing overshoots on nearly transparent pixels); the result's alpha is the given opacity.
Bgra16Pixel UnmixForegroundColorFloor(const Bgra16Pixel& background, const Bgra16Pixel& observed, double alpha);
// 15-bit colour bin of a working-format colour through the plain sRGB table.
int ColourBin(const Bgra16Pixel& colour);

class CInOutMatting : public CAlgorithm {
public:
    CInOutMatting();
    ~CInOutMatting() override;

    // source: the Bgra16 photo; destination: a Bgra16 image of the same size holding the photo's
    // colours; params: InOutParams. On success writes every destination alpha and the colour of
    // every undecided pixel and returns 1. Returns 0, with the destination untouched, when a plane
    // is missing, empty or of another size than the photo, or when memory runs out.
    int Run() override;

    struct ColourCell {
        int32_t left, top, right, bottom;
        std::vector<uint8_t> flags;  // by colour bin
    };

    // Steps, public for tests; each works on the members below. False on a failed allocation.
    bool InitTrimap(const PixelBuffer* photo, const PixelBuffer* sure, const PixelBuffer* possible);
    bool BuildColourCells(const PixelBuffer* photo);
    void AssignOwnColours(const PixelBuffer* photo);
    bool FillCandidates(PixelBuffer* candidates);
    // Fills alpha8 (the matte's high bytes) and the known plane, then the cleaned colours of the
    // undecided pixels (in raster order) into `colours`.
    bool ComputeAlpha(const PixelBuffer* photo, PixelBuffer* alpha8, std::vector<Bgra16Pixel>* colours);
    bool DecontaminateColours(const PixelBuffer* photo, const PixelBuffer* alpha8, std::vector<Bgra16Pixel>* colours);

    // Side of the square colour cells for a photo: a thirtieth of its long side, at least 16.
    static int CellSizeFor(int width, int height);
    // Cell row or column index whose pair (index, next) holds a pixel at coordinate v.
    int CellIndexFor(int v, int cellCount) const;

    InOutParams block{};
    PixelBuffer trimap{};
    PixelBuffer known{};
    PixelBuffer insideCandidates{};   // Bgra8-sized: B, G, R, 255 when present, all 0 when absent
    PixelBuffer outsideCandidates{};
    std::vector<ColourCell> cells;    // row by row, cellColumns per row
    int cellSize = 0;
    int cellColumns = 0;
    int cellRows = 0;
};
