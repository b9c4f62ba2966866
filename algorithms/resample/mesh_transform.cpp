#include "algorithms/resample/mesh_transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Positions far outside any image sample zeros; bounding them keeps the integer conversion defined.
constexpr double kMeshPositionLimit = 1.0e9;
// Displacements beyond this move every pixel off any image; larger ones are refused as nonsense.
constexpr double kMaxDisplacement = 1.0e7;
// A grid larger than this many nodes is refused (16 bytes each).
constexpr int64_t kMaxMeshNodes = int64_t{1} << 24;
// Stand-in position of an intersection that does not exist or cannot be computed stably.
constexpr double kFarAway = 999999.0;
constexpr double kUsableVanishingLimit = 100000.0;
constexpr double kMinFullAngle = 0.05;
constexpr double kDegenerate = 1e-4;

bool MeshHasPixels(const PixelBuffer* image)
{
    return image && image->data && image->width > 0 && image->height > 0;
}

inline Bgra16Pixel MeshFetchOrZero(const PixelBuffer* src, int64_t x, int64_t y)
{
    if (x < 0 || y < 0 || x >= src->width || y >= src->height)
        return {0, 0, 0, 0};
    return Bgra16Row(src, static_cast<int>(y))[x];
}

inline uint16_t MeshMix(unsigned a, unsigned b, unsigned f)
{
    return static_cast<uint16_t>((a * (256 - f) + b * f) >> 8);
}

inline Bgra16Pixel MeshMixPixels(const Bgra16Pixel& a, const Bgra16Pixel& b, unsigned f)
{
    return {MeshMix(a.b, b.b, f), MeshMix(a.g, b.g, f), MeshMix(a.r, b.r, f), MeshMix(a.a, b.a, f)};
}

ShapeLine LineThrough(const ShapePoint& p, const ShapePoint& q)
{
    ShapeLine line;
    line.a = q.y - p.y;
    line.b = p.x - q.x;
    line.c = -(line.a * p.x + line.b * p.y);
    line.length = std::sqrt(line.a * line.a + line.b * line.b);
    return line;
}

double SignedDistance(const ShapeLine& line, double x, double y)
{
    return (line.a * x + line.b * y + line.c) / line.length;
}

// Intersection of two lines; kFarAway when they are (nearly) parallel or when `extent`, the y extent
// of the first line's defining edge, is too small for the design's solution.
ShapePoint Intersect(const ShapeLine& first, const ShapeLine& second, double extent)
{
    const double det = first.a * second.b - second.a * first.b;
    if (std::fabs(det) < kDegenerate || std::fabs(extent) < kDegenerate)
        return {kFarAway, kFarAway};
    return {(second.c * first.b - first.c * second.b) / det, (first.c * second.a - second.c * first.a) / det};
}

double Distance(const ShapePoint& p, const ShapePoint& q)
{
    // Not hypot: this runs a dozen times for every sub-sample, and the coordinates are far from
    // overflow.
    const double dx = p.x - q.x, dy = p.y - q.y;
    return std::sqrt(dx * dx + dy * dy);
}

bool UsableExponent(double exponent)
{
    return std::isfinite(exponent) && exponent > 0.0;
}

}  // namespace

Bgra16Pixel SampleFloorBilinear(const PixelBuffer* src, double sx, double sy)
{
    if (!std::isfinite(sx) || !std::isfinite(sy))
        return {0, 0, 0, 0};
    // floor, not trunc: trunc of a negative position would give the weights 384 and -128.
    sx = std::clamp(sx, -kMeshPositionLimit, kMeshPositionLimit);
    sy = std::clamp(sy, -kMeshPositionLimit, kMeshPositionLimit);
    const double fx0 = std::floor(sx);
    const double fy0 = std::floor(sy);
    const int64_t i = static_cast<int64_t>(fx0);
    const int64_t j = static_cast<int64_t>(fy0);
    const unsigned fx = std::min(256u, static_cast<unsigned>((sx - fx0) * 256.0));
    const unsigned fy = std::min(256u, static_cast<unsigned>((sy - fy0) * 256.0));
    const Bgra16Pixel row0 = MeshMixPixels(MeshFetchOrZero(src, i, j), MeshFetchOrZero(src, i + 1, j), fx);
    const Bgra16Pixel row1 = MeshMixPixels(MeshFetchOrZero(src, i, j + 1), MeshFetchOrZero(src, i + 1, j + 1), fx);
    return MeshMixPixels(row0, row1, fy);
}

bool CMeshTransform::SetMesh(const MeshNode* nodes, int cell, int columnCount, int rowCount)
{
    if (!nodes || cell < 1 || columnCount < 1 || rowCount < 1)
        return false;
    const int64_t count = static_cast<int64_t>(columnCount) * rowCount;
    if (count > kMaxMeshNodes)
        return false;
    for (int64_t n = 0; n < count; ++n)
        if (!(std::fabs(nodes[n].dx) <= kMaxDisplacement) || !(std::fabs(nodes[n].dy) <= kMaxDisplacement))
            return false;
    grid.assign(nodes, nodes + count);
    cellSize = cell;
    columns = columnCount;
    rows = rowCount;
    return true;
}

void CMeshTransform::WarpCell(PixelBuffer* work, int column, int row) const
{
    const int64_t s = cellSize;
    const int64_t x0 = column * s;
    const int64_t y0 = row * s;
    if (x0 >= work->width || y0 >= work->height)
        return;
    const MeshNode& p00 = grid[static_cast<size_t>(row) * columns + column];
    const MeshNode& p10 = grid[static_cast<size_t>(row) * columns + column + 1];
    const MeshNode& p01 = grid[static_cast<size_t>(row + 1) * columns + column];
    const MeshNode& p11 = grid[static_cast<size_t>(row + 1) * columns + column + 1];
    const int64_t uEnd = std::min<int64_t>(s, work->width - x0);
    const int64_t vEnd = std::min<int64_t>(s, work->height - y0);
    const double sd = static_cast<double>(s);
    for (int64_t v = 0; v < vEnd; ++v) {
        Bgra16Pixel* out = Bgra16Row(work, static_cast<int>(y0 + v)) + x0;
        for (int64_t u = 0; u < uEnd; ++u) {
            const double topX = (u * p10.dx + (s - u) * p00.dx) / sd;
            const double topY = (u * p10.dy + (s - u) * p00.dy) / sd;
            const double bottomX = (u * p11.dx + (s - u) * p01.dx) / sd;
            const double bottomY = (u * p11.dy + (s - u) * p01.dy) / sd;
            const double dx = (v * bottomX + (s - v) * topX) / sd;
            const double dy = (v * bottomY + (s - v) * topY) / sd;
            out[u] = SampleFloorBilinear(source, static_cast<double>(x0 + u) + dx, static_cast<double>(y0 + v) + dy);
        }
    }
}

int CMeshTransform::Run()
{
    if (grid.empty() || cellSize < 1 || !MeshHasPixels(source) || !destination)
        return 0;
    ScopedPixelBuffer work;
    if (!CopyBgra16Buffer(work, source))
        return 0;
    auto moved = [this](int c, int r) {
        const MeshNode& node = grid[static_cast<size_t>(r) * columns + c];
        return node.dx != 0.0 || node.dy != 0.0;
    };
    for (int r = 0; r + 1 < rows; ++r) {
        for (int c = 0; c + 1 < columns; ++c)
            if (moved(c, r) || moved(c + 1, r) || moved(c, r + 1) || moved(c + 1, r + 1))
                WarpCell(work, c, r);
        SetProgress(static_cast<int>(static_cast<int64_t>(r + 1) * 100 / rows));
    }
    if (destination == source) {
        std::memcpy(destination->data, work->data, static_cast<size_t>(work->byteCount));
        return 1;
    }
    return CopyBgra16Buffer(destination, work) ? 1 : 0;
}

ShapeTransformParams MakeShapeTransformParams(const ShapeCorner corners[4], int outputWidth, int outputHeight,
                                              int samplingStep)
{
    ShapeTransformParams block{};
    block.size = sizeof(ShapeTransformParams);
    for (int k = 0; k < 4; ++k)
        block.corner[k] = corners[k];
    block.outputWidth = outputWidth;
    block.outputHeight = outputHeight;
    block.samplingStep = static_cast<uint8_t>(samplingStep);
    return block;
}

double CShapeTransform::AngleMeasure(const ShapePoint& v, const ShapePoint& p, const ShapePoint& q)
{
    const double a = Distance(v, p);
    const double b = Distance(v, q);
    const double d = Distance(p, q);
    if (a * b <= 0.0)
        return 0.0;
    // Rounding (or a point behind the vanishing point) can push the cosine outside 0..1, where the
    // root or acos would give NaN.
    const double cosine = std::clamp((a * a + b * b - d * d) / (2.0 * a * b), 0.0, 1.0);
    return std::acos(std::sqrt(cosine));
}

bool CShapeTransform::SetupQuad()
{
    ShapePoint c[4];
    for (int k = 0; k < 4; ++k)
        c[k] = {static_cast<double>(block.corner[k].x), static_cast<double>(block.corner[k].y)};
    top = LineThrough(c[0], c[1]);
    right = LineThrough(c[1], c[3]);
    bottom = LineThrough(c[3], c[2]);
    left = LineThrough(c[2], c[0]);
    if (top.length <= 0.0 || right.length <= 0.0 || bottom.length <= 0.0 || left.length <= 0.0)
        return false;

    const ShapeLine diagonal0 = LineThrough(c[0], c[3]);
    const ShapeLine diagonal1 = LineThrough(c[1], c[2]);
    diagonalCrossing = Intersect(diagonal1, diagonal0, c[2].y - c[1].y);
    const double roundedX = std::round(diagonalCrossing.x);
    const double roundedY = std::round(diagonalCrossing.y);
    if (!(roundedX >= 0.0 && roundedY >= 0.0 && roundedX < block.outputWidth && roundedY < block.outputHeight))
        return false;

    vanishing1 = Intersect(top, bottom, c[1].y - c[0].y);
    vanishing2 = Intersect(right, left, c[3].y - c[1].y);
    vanishing1Usable = std::fabs(vanishing1.x) <= kUsableVanishingLimit && std::fabs(vanishing1.y) <= kUsableVanishingLimit;
    vanishing2Usable = std::fabs(vanishing2.x) <= kUsableVanishingLimit && std::fabs(vanishing2.y) <= kUsableVanishingLimit;
    vanishing1Distance = Distance(c[0], vanishing1);
    vanishing2Distance = Distance(c[0], vanishing2);
    if (vanishing1Usable) {
        vanishing1Angle = AngleMeasure(vanishing1, c[0], c[2]);
        vanishing1Usable = vanishing1Angle >= kMinFullAngle;
    }
    if (vanishing2Usable) {
        vanishing2Angle = AngleMeasure(vanishing2, c[0], c[1]);
        vanishing2Usable = vanishing2Angle >= kMinFullAngle;
    }

    auto exponentFor = [&](bool usable, const ShapePoint& v, double fullAngle, const ShapeLine& near,
                           const ShapeLine& far, double* exponent) {
        if (usable) {
            double g = AngleMeasure(v, c[0], diagonalCrossing);
            if (g <= 0.0)
                g = 0.01;
            *exponent = std::log(0.5) / std::log(g / fullAngle);
        } else {
            const double h = SignedDistance(near, diagonalCrossing.x, diagonalCrossing.y);
            const double k = SignedDistance(far, diagonalCrossing.x, diagonalCrossing.y);
            if (h * k < 0.0)
                return false;
            *exponent = std::log(0.5) / std::log(h / (h + k));
        }
        return UsableExponent(*exponent);
    };
    return exponentFor(vanishing1Usable, vanishing1, vanishing1Angle, top, bottom, &exponent1) &&
           exponentFor(vanishing2Usable, vanishing2, vanishing2Angle, left, right, &exponent2);
}

Bgra16Pixel CShapeTransform::SamplePoint(double x, double y, bool preview) const
{
    const double h = SignedDistance(top, x, y);
    const double k = SignedDistance(bottom, x, y);
    const double l = SignedDistance(left, x, y);
    const double r = SignedDistance(right, x, y);
    if (h * k < 0.0 || l * r < 0.0)
        return {0, 0, 0, 0};
    const ShapePoint corner0{static_cast<double>(block.corner[0].x), static_cast<double>(block.corner[0].y)};
    const ShapePoint point{x, y};
    auto fraction = [&](bool usable, const ShapePoint& v, double fullAngle, double near, double far) {
        if (usable) {
            const double measure = AngleMeasure(v, corner0, point);
            return measure > 0.0 ? measure / fullAngle : 0.0;
        }
        return near + far != 0.0 ? near / (near + far) : 0.0;
    };
    const double fx = fraction(vanishing2Usable, vanishing2, vanishing2Angle, l, r);
    const double fy = fraction(vanishing1Usable, vanishing1, vanishing1Angle, h, k);
    const double sx = source->width * std::pow(fx, exponent2);
    const double sy = source->height * std::pow(fy, exponent1);
    if (preview) {
        const double px = std::trunc(sx + 0.5);
        const double py = std::trunc(sy + 0.5);
        if (!(px >= 0.0 && py >= 0.0 && px < source->width && py < source->height))
            return {0, 0, 0, 0};
        return Bgra16Row(source, static_cast<int>(py))[static_cast<int>(px)];
    }
    // The position, not just the index, is held inside the source: clamping only the index would
    // extrapolate past the last pixel and read index -1 in a source one pixel wide.
    return SampleFloorBilinear(source, std::clamp(sx, 0.0, source->width - 1.0),
                               std::clamp(sy, 0.0, source->height - 1.0));
}

void CShapeTransform::MapPixels(PixelBuffer* canvas)
{
    const int n = std::max<int>(1, block.samplingStep);
    for (int y = 0; y < canvas->height; ++y) {
        Bgra16Pixel* row = Bgra16Row(canvas, y);
        const bool computedRow = y % n == 0;
        const Bgra16Pixel* anchorRow = Bgra16Row(canvas, n * (y / n));
        for (int x = 0; x < canvas->width; ++x) {
            if (!computedRow || x % n != 0) {
                row[x] = anchorRow[n * (x / n)];
                continue;
            }
            if (n >= 2) {
                row[x] = SamplePoint(x, y, true);
                continue;
            }
            const Bgra16Pixel s[4] = {SamplePoint(x, y, false), SamplePoint(x + 0.25, y, false),
                                      SamplePoint(x, y + 0.25, false), SamplePoint(x + 0.25, y + 0.25, false)};
            row[x] = {static_cast<uint16_t>((s[0].b + s[1].b + s[2].b + s[3].b) >> 2),
                      static_cast<uint16_t>((s[0].g + s[1].g + s[2].g + s[3].g) >> 2),
                      static_cast<uint16_t>((s[0].r + s[1].r + s[2].r + s[3].r) >> 2),
                      static_cast<uint16_t>((s[0].a + s[1].a + s[2].a + s[3].a) >> 2)};
        }
        if (n == 1 && y % 100 == 0)
            SetProgress(static_cast<int>(static_cast<int64_t>(y) * 100 / canvas->height));
    }
}

int CShapeTransform::Run()
{
    ShapeTransformParams copy{};
    if (!CopySizedParams(&copy, sizeof(copy), params))
        return 0;
    if (!MeshHasPixels(source) || !destination)
        return 0;
    if (PixelBufferBytes(copy.outputWidth, copy.outputHeight, sizeof(Bgra16Pixel)) < 0)
        return 0;
    block = copy;
    ScopedPixelBuffer canvas;
    if (!AllocBgra16Buffer(canvas, block.outputWidth, block.outputHeight))
        return 0;
    std::memset(canvas->data, 0, static_cast<size_t>(canvas->byteCount));
    const bool ready = SetupQuad();
    if (ready)
        MapPixels(canvas);
    std::swap(*destination, *canvas.get());
    if (!ready)
        return 0;
    SetProgress(100);
    return 1;
}
