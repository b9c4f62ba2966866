// Warps of a whole Bgra16 image: CMeshTransform moves pixels by a grid of displacement vectors,
// cell by cell; CShapeTransform maps the image into a free four-cornered shape with a mapping built
// from the shape's two vanishing points (lines through a vanishing point become source columns or
// rows, and the diagonals' crossing becomes the source's centre).
//
// Both run on the calling thread; an object is used by one thread at a time and keeps its state
// only for the run (the mesh grid excepted, which stays until the next SetMesh).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/algorithm.h"

struct MeshNode {
    double dx;
    double dy;
};
static_assert(sizeof(MeshNode) == 16);

// The shared bilinear sample of the warps at (sx, sy): indices floor(s) and floor(s) + 1, weights
// in 1/256; source pixels outside the image, and positions that are not finite, count as 0.
Bgra16Pixel SampleFloorBilinear(const PixelBuffer* src, double sx, double sy);

class CMeshTransform : public CAlgorithm {
public:
    // Copies columns x rows nodes in row order. False (the previous grid kept) for a null grid, a
    // cell size below 1 pixel, fewer than 1 column or row, a grid too large to hold, or a
    // displacement that is not finite or beyond 1e7 pixels.
    bool SetMesh(const MeshNode* grid, int cellSize, int columns, int rows);

    // 0 when no grid is set, the source is empty or the working copy cannot be allocated; the
    // destination is then untouched. The parameter pointer is not read.
    int Run() override;

    // Warps cell (column, row) from the source into `work` (the source's size).
    void WarpCell(PixelBuffer* work, int column, int row) const;

    int32_t cellSize = 0;
    int32_t columns = 0;
    int32_t rows = 0;
    std::vector<MeshNode> grid;
};

struct ShapeCorner {
    int32_t x;
    int32_t y;
};

// The block the free transform tool fills; this algorithm reads the leading fields only.
struct ShapeTransformParams {
    uint16_t size;  // 168
    uint8_t reserved0[2];
    ShapeCorner corner[4];  // top-left, top-right, bottom-left, bottom-right of the source
    int32_t outputWidth;
    int32_t outputHeight;
    uint8_t samplingStep;  // 1: final, four sub-samples a pixel; n >= 2: preview of every n-th pixel
    uint8_t reserved1[123];
};
static_assert(sizeof(ShapeTransformParams) == 168);
static_assert(offsetof(ShapeTransformParams, corner) == 4 && offsetof(ShapeTransformParams, outputWidth) == 36);
static_assert(offsetof(ShapeTransformParams, outputHeight) == 40 && offsetof(ShapeTransformParams, samplingStep) == 44);

ShapeTransformParams MakeShapeTransformParams(const ShapeCorner corners[4], int outputWidth, int outputHeight,
                                              int samplingStep);

// a x + b y + c = 0, oriented along the shape's edge.
struct ShapeLine {
    double a, b, c;
    double length;
};

struct ShapePoint {
    double x, y;
};

class CShapeTransform : public CAlgorithm {
public:
    // 0 for a missing block, an output size that cannot be allocated or an empty source (destination
    // untouched), or when SetupQuad refuses the shape (destination a zeroed canvas of the output size).
    int Run() override;

    // Edge lines, diagonal crossing, vanishing points and exponents. False when an edge has no length,
    // the diagonals cross outside the output canvas or not at all, an edge pair without a usable
    // vanishing point does not hold the crossing between its edges, or an exponent is not a finite
    // positive number.
    bool SetupQuad();
    // Fills `canvas` (the output size) with the sampling step of the block.
    void MapPixels(PixelBuffer* canvas);
    // The mapped pixel at output point (x, y); preview sampling rounds to the nearest source pixel.
    Bgra16Pixel SamplePoint(double x, double y, bool preview) const;

    // The design's angle measure seen from v between points p and q; the cosine is clamped to 0..1 and
    // a point on v gives 0.
    static double AngleMeasure(const ShapePoint& v, const ShapePoint& p, const ShapePoint& q);

    ShapeTransformParams block{};
    ShapeLine top{}, right{}, bottom{}, left{};
    ShapePoint diagonalCrossing{};
    ShapePoint vanishing1{}, vanishing2{};  // top/bottom edges, right/left edges
    bool vanishing1Usable = false;
    bool vanishing2Usable = false;
    double vanishing1Distance = 0.0;  // from corner 0
    double vanishing2Distance = 0.0;
    double vanishing1Angle = 0.0;  // full angle across the shape
    double vanishing2Angle = 0.0;
    double exponent1 = 1.0;  // source y
    double exponent2 = 1.0;  // source x
};
