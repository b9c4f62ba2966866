#include "algorithms/filters/photo_align.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kGlobalStep = 4;
constexpr int kGlobalGrid = 20;
constexpr int kBlockGrid = 10;
constexpr int kBlockReach = 16;
constexpr int kMinBlockRms = 7;
constexpr int kMinFitBlocks = 9;
constexpr double kStrayBlock = 2.0;  // pixels between a block's found place and the fitted one
// Grey noise (its deviation in levels) from which a failed alignment is tried again on smoothed
// copies, and the widest smoothing (the radius of each box).
constexpr double kNoiseToSmooth = 2.5;
constexpr int kMaxSmoothing = 6;

inline int Edge(const PixelBuffer* image, int x, int y)
{
    return Bgra8PixelAddress(image, x, y)[3];
}

// A pixel clipped to white, its grey at full scale: in a brighter bracket whole areas clip flat and
// lose their edges, while the darker shot still shows them there. Such a place says nothing about
// the shift and is left out of every comparison; a pixel that is not clipped in either shot counts as
// ever. One saturated channel is not enough: a vivid colour keeps its edges in the other two.
inline bool ShakeClipped(const uint8_t* pixel)
{
    return (pixel[0] & pixel[1] & pixel[2]) == 255;
}

bool SameSizeBgra8(const PixelBuffer* a, const PixelBuffer* b)
{
    return a && b && a->data && b->data && a->width > 0 && a->height > 0 && a->width == b->width &&
           a->height == b->height;
}

using EdgeScale = std::array<int, 256>;

// Mean |edgeA - edgeB| (as compared) between the block and the block moved by (ox, oy), every
// `step` pixels; a negative result when the moved block does not lie inside the moving photo.
double BlockDifference(const PixelBuffer* a, const PixelBuffer* b, const EdgeScale& scaleA, const EdgeScale& scaleB,
                       const CShakeMap::Block& block, int ox, int oy, int step)
{
    if (block.left + ox < 0 || block.top + oy < 0 || block.right + ox > b->width || block.bottom + oy > b->height)
        return -1.0;
    int64_t sum = 0, count = 0;
    for (int y = block.top; y < block.bottom; y += step) {
        const uint8_t* rowA = Bgra8PixelAddress(a, 0, y);
        const uint8_t* rowB = Bgra8PixelAddress(b, 0, y + oy);
        for (int x = block.left; x < block.right; x += step) {
            const uint8_t* pa = rowA + x * 4;
            const uint8_t* pb = rowB + (x + ox) * 4;
            if (ShakeClipped(pa) || ShakeClipped(pb))
                continue;
            sum += std::abs(scaleA[pa[3]] - scaleB[pb[3]]);
            ++count;
        }
    }
    return count ? static_cast<double>(sum) / static_cast<double>(count) : -1.0;
}

struct Slopes {
    double sumX = 0, sumY = 0, weight = 0;
    int blocks = 0;
};

// Least-squares slopes of x' and y' against t over one group of blocks, weighted by its size.
void AddGroupSlopes(const std::vector<const CShakeMap::Block*>& group, bool againstY, Slopes* slopes)
{
    const int k = static_cast<int>(group.size());
    if (k <= 2)
        return;
    double st = 0, stt = 0, sx = 0, sy = 0, stx = 0, sty = 0;
    for (const CShakeMap::Block* block : group) {
        const double cx = (block->left + block->right) / 2;
        const double cy = (block->top + block->bottom) / 2;
        const double t = againstY ? cy : cx;
        const double px = cx + block->sx, py = cy + block->sy;
        st += t;
        stt += t * t;
        sx += px;
        sy += py;
        stx += t * px;
        sty += t * py;
    }
    const double mean = st / k;
    const double denominator = stt - k * mean * mean;
    if (!(std::fabs(denominator) > 0.0))
        return;
    slopes->sumX += k * (stx - mean * sx) / denominator;
    slopes->sumY += k * (sty - mean * sy) / denominator;
    slopes->weight += k;
    slopes->blocks += k;
}

}  // namespace

namespace {

// One pass of a box of 2 r + 1 pixels along the rows (stride 1) or the columns (stride width) of a
// grey plane, the edges repeated, rounded to the nearest level.
void BoxPass(std::vector<uint8_t>* plane, int width, int height, int r, bool alongRows)
{
    const int lines = alongRows ? height : width, length = alongRows ? width : height;
    const size_t step = alongRows ? 1 : static_cast<size_t>(width);
    std::vector<uint8_t> line(static_cast<size_t>(length));
    const int span = 2 * r + 1;
    for (int l = 0; l < lines; ++l) {
        uint8_t* first = plane->data() + (alongRows ? static_cast<size_t>(l) * width : static_cast<size_t>(l));
        for (int i = 0; i < length; ++i)
            line[static_cast<size_t>(i)] = first[static_cast<size_t>(i) * step];
        const auto at = [&](int i) { return static_cast<int>(line[static_cast<size_t>(std::clamp(i, 0, length - 1))]); };
        int sum = 0;
        for (int i = -r; i <= r; ++i)
            sum += at(i);
        for (int i = 0; i < length; ++i) {
            first[static_cast<size_t>(i) * step] = static_cast<uint8_t>((sum + span / 2) / span);
            sum += at(i + r + 1) - at(i - r);
        }
    }
}

}  // namespace

void CShakeMap::EdgeStrengthToAlpha(PixelBuffer* image, int smoothing)
{
    const int width = image->width, height = image->height;
    std::vector<uint8_t> grey(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = Bgra8PixelAddress(image, x, y);
            grey[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>((6 * p[1] + 3 * p[2] + p[0]) / 10);
            p[3] = 0;
        }
    // Twice a box: a tent of 4 r + 1 pixels, which leaves noise a fraction of its strength and
    // broad edges most of theirs.
    for (int pass = 0; pass < 2 && smoothing > 0; ++pass) {
        BoxPass(&grey, width, height, smoothing, true);
        BoxPass(&grey, width, height, smoothing, false);
    }
    auto g = [&](int x, int y) { return static_cast<int>(grey[static_cast<size_t>(y) * width + x]); };
    for (int y = 1; y + 1 < height; ++y)
        for (int x = 1; x + 1 < width; ++x) {
            const int gx = g(x - 1, y - 1) + g(x - 1, y) + g(x - 1, y + 1) - g(x + 1, y - 1) - g(x + 1, y) -
                           g(x + 1, y + 1);
            const int gy = g(x - 1, y - 1) + g(x, y - 1) + g(x + 1, y - 1) - g(x - 1, y + 1) - g(x, y + 1) -
                           g(x + 1, y + 1);
            Bgra8PixelAddress(image, x, y)[3] = static_cast<uint8_t>(std::min(255, std::max(std::abs(gx), std::abs(gy))));
        }
}

double CShakeMap::NoiseLevel(const PixelBuffer* image)
{
    // The grey's response to a kernel that cancels every plane and every straight ramp
    // (1 -2 1 / -2 4 -2 / 1 -2 1): what is left is noise, or fine texture that noise resembles.
    const int width = image->width, height = image->height;
    if (width < 3 || height < 3)
        return 0.0;
    const auto grey = [&](int x, int y) {
        const uint8_t* p = Bgra8PixelAddress(image, x, y);
        return (6 * p[1] + 3 * p[2] + p[0]) / 10;
    };
    int64_t sum = 0;
    for (int y = 1; y + 1 < height; ++y)
        for (int x = 1; x + 1 < width; ++x) {
            const int v = grey(x - 1, y - 1) - 2 * grey(x, y - 1) + grey(x + 1, y - 1) - 2 * grey(x - 1, y) +
                          4 * grey(x, y) - 2 * grey(x + 1, y) + grey(x - 1, y + 1) - 2 * grey(x, y + 1) +
                          grey(x + 1, y + 1);
            sum += std::abs(v);
        }
    const double count = static_cast<double>(width - 2) * static_cast<double>(height - 2);
    return std::sqrt(M_PI / 2.0) * static_cast<double>(sum) / (6.0 * count);
}

void CShakeMap::Fail()
{
    matrix = AlignmentMatrix{};
    matrix.valid = 0;
}

int CShakeMap::Run()
{
    blocks.clear();
    globalDx = globalDy = 0;
    failure = AlignFailure::kNone;
    const auto* block = static_cast<const ShakeMapParams*>(params);
    if (!block || !SameSizeBgra8(block->reference, block->moving)) {
        Fail();
        failure = AlignFailure::kMissingOrSizesDiffer;
        return 0;
    }
    if (block->reference->width < kMinAlignSide || block->reference->height < kMinAlignSide) {
        Fail();
        failure = AlignFailure::kTooSmall;
        return 0;
    }
    PixelBuffer* a = block->reference;
    PixelBuffer* b = block->moving;
    if (AlignEdges(a, b, 0, true))
        return 1;
    // Noise at the level of a dim room's high ISO gives every pixel an edge of its own, which the
    // other shot does not share: the blocks then find noise and no common movement, though the
    // scene did not move. Such shots are aligned again by the edges of smoothed copies; a scene
    // that truly moved fails again, and says so.
    const int smoothing = SmoothingFor(std::max(NoiseLevel(a), NoiseLevel(b)));
    if (smoothing > 0 && AlignEdges(a, b, smoothing, false)) {
        SetProgress(100);
        return 1;
    }
    Fail();
    return 0;
}

int CShakeMap::SmoothingFor(double noise)
{
    return noise < kNoiseToSmooth ? 0 : std::min(kMaxSmoothing, static_cast<int>(std::ceil(noise / 3.0)));
}

bool CShakeMap::AlignEdges(PixelBuffer* a, PixelBuffer* b, int smoothing, bool reportProgress)
{
    blocks.clear();
    globalDx = globalDy = 0;
    failure = AlignFailure::kNone;
    smoothed = smoothing;
    reportsProgress = reportProgress;
    EdgeStrengthToAlpha(b, smoothing);
    EdgeStrengthToAlpha(a, smoothing);
    MatchEdgeGains(a, b);
    Report(2);
    FindGlobalShift(a, b);
    Report(80);
    PlaceBlocks(a, b);
    RefineBlocks(a, b);
    Report(90);
    if (!FitMatrix()) {
        failure = AlignFailure::kTooLittleDetail;
        return false;
    }
    if (!DropStrayBlocks()) {
        failure = AlignFailure::kNoCommonMovement;
        return false;
    }
    Report(100);
    return true;
}

void CShakeMap::Report(int percent)
{
    if (reportsProgress)
        SetProgress(percent);
}

// With a plain |edgeA - edgeB| a photo exposed twice as bright has edges twice as strong, and the
// difference is then about mean(B) - mean(A) at every shift: no shift stands out and the search ends
// wherever the overlap's border tips it. Scaling the weaker edges to the stronger mean restores a
// clear minimum.
void CShakeMap::MatchEdgeGains(const PixelBuffer* a, const PixelBuffer* b)
{
    // Over the places where neither shot clips: the clipped area of the bright shot would otherwise
    // pull its mean far down and the gain with it.
    uint64_t sumA = 0, sumB = 0;
    for (int y = 0; y < a->height; ++y) {
        const uint8_t* rowA = Bgra8PixelAddress(a, 0, y);
        const uint8_t* rowB = Bgra8PixelAddress(b, 0, y);
        for (int x = 0; x < a->width; ++x)
            if (!ShakeClipped(rowA + x * 4) && !ShakeClipped(rowB + x * 4)) {
                sumA += rowA[x * 4 + 3];
                sumB += rowB[x * 4 + 3];
            }
    }
    for (int e = 0; e < 256; ++e)
        comparedA[e] = comparedB[e] = e;
    if (sumA == sumB || sumA == 0 || sumB == 0)
        return;
    EdgeScale& weaker = sumA < sumB ? comparedA : comparedB;
    const double gain = static_cast<double>(std::max(sumA, sumB)) / static_cast<double>(std::min(sumA, sumB));
    for (int e = 0; e < 256; ++e)
        weaker[e] = static_cast<int>(std::lround(e * gain));
}

void CShakeMap::FindGlobalShift(const PixelBuffer* a, const PixelBuffer* b)
{
    const int width = a->width, height = a->height;
    const int r = std::max(width, height) * 5 / 100;
    globalDx = globalDy = 0;
    if (r == 0)
        return;
    double best = 10000.0;
    int k = 0;
    for (int dy = -r; dy < r; dy += kGlobalStep, ++k) {
        const int y0 = std::max(0, -dy), y1 = std::min(height, height - dy);
        for (int dx = -r; dx < r; dx += kGlobalStep) {
            const int x0 = std::max(0, -dx), x1 = std::min(width, width - dx);
            int64_t sum = 0, count = 0;
            for (int y = y0; y < y1; y += kGlobalGrid) {
                const uint8_t* rowA = Bgra8PixelAddress(a, 0, y);
                const uint8_t* rowB = Bgra8PixelAddress(b, 0, y + dy);
                for (int x = x0; x < x1; x += kGlobalGrid) {
                    const uint8_t* pa = rowA + x * 4;
                    const uint8_t* pb = rowB + (x + dx) * 4;
                    if (ShakeClipped(pa) || ShakeClipped(pb))
                        continue;
                    sum += std::abs(comparedA[pa[3]] - comparedB[pb[3]]);
                    ++count;
                }
            }
            if (!count)
                continue;
            const double mean = static_cast<double>(sum) / static_cast<double>(count);
            if (mean < best) {
                best = mean;
                globalDx = dx;
                globalDy = dy;
            }
        }
        Report(2 + 156 * k / r);
    }
}

bool CShakeMap::BlockHasTexture(const PixelBuffer* a, const PixelBuffer* b, const Block& block) const
{
    const int width = a->width, height = a->height;
    if (block.left < 0 || block.top < 0 || block.right > width || block.bottom > height)
        return false;
    if (block.left + globalDx < 0 || block.top + globalDy < 0 || block.right + globalDx > width ||
        block.bottom + globalDy > height)
        return false;
    int64_t sumA = 0, sumB = 0, count = 0;
    for (int y = block.top; y < block.bottom; ++y)
        for (int x = block.left; x < block.right; ++x) {
            if (ShakeClipped(Bgra8PixelAddress(a, x, y)) ||
                ShakeClipped(Bgra8PixelAddress(b, x + globalDx, y + globalDy)))
                continue;
            const int ea = Edge(a, x, y), eb = Edge(b, x + globalDx, y + globalDy);
            sumA += ea * ea;
            sumB += eb * eb;
            ++count;
        }
    // A block mostly clipped in either shot has too little left to be placed by.
    const int64_t area = static_cast<int64_t>(block.right - block.left) * (block.bottom - block.top);
    if (!count || count * 2 < area)
        return false;
    const int64_t limit = static_cast<int64_t>(kMinBlockRms) * kMinBlockRms * count;
    return sumA >= limit && sumB >= limit;
}

void CShakeMap::PlaceBlocks(const PixelBuffer* a, const PixelBuffer* b)
{
    const int width = a->width, height = a->height;
    const int h = std::min(width, height) / 40;
    const int inset = h + kBlockReach;
    const int left = std::max(0, -globalDx) + inset, right = std::min(width, width - globalDx) - inset;
    const int top = std::max(0, -globalDy) + inset, bottom = std::min(height, height - globalDy) - inset;
    if (right <= left || bottom <= top || h <= 0)
        return;
    const int stepX = (right - left) / kBlockGrid, stepY = (bottom - top) / kBlockGrid;
    // Centres sit inside the inset overlap, so a block moved by its refined shift stays in both photos.
    for (int i = 0; i < kBlockGrid; ++i)
        for (int j = 0; j < kBlockGrid; ++j) {
            const int cx = left + j * stepX, cy = top + i * stepY;
            Block block{j, i, cx - h, cy - h, cx + h, cy + h, globalDx, globalDy};
            if (block.left >= 0 && BlockHasTexture(a, b, block))
                blocks.push_back(block);
        }
}

void CShakeMap::RefineBlocks(const PixelBuffer* a, const PixelBuffer* b)
{
    for (Block& block : blocks) {
        double best = 1000000.0;
        int bestX = 0, bestY = 0;
        for (int ky = -kBlockReach; ky < kBlockReach; ky += 2)
            for (int kx = -kBlockReach; kx < kBlockReach; kx += 2) {
                const double cost = BlockDifference(a, b, comparedA, comparedB, block, globalDx + kx, globalDy + ky, 2);
                if (cost >= 0.0 && cost < best) {
                    best = cost;
                    bestX = kx;
                    bestY = ky;
                }
            }
        double polished = 100000.0;
        int sx = globalDx + bestX, sy = globalDy + bestY;
        for (int ky = bestY - 1; ky <= bestY + 1; ++ky)
            for (int kx = bestX - 1; kx <= bestX + 1; ++kx) {
                const double cost = BlockDifference(a, b, comparedA, comparedB, block, globalDx + kx, globalDy + ky, 1);
                if (cost >= 0.0 && cost < polished) {
                    polished = cost;
                    sx = globalDx + kx;
                    sy = globalDy + ky;
                }
            }
        block.sx = sx;
        block.sy = sy;
    }
}

bool CShakeMap::FitMatrix()
{
    std::vector<std::vector<const Block*>> rows(kBlockGrid), columns(kBlockGrid);
    for (const Block& block : blocks) {
        rows[block.row].push_back(&block);
        columns[block.column].push_back(&block);
    }
    Slopes alongRows, alongColumns;
    for (const auto& row : rows)
        AddGroupSlopes(row, false, &alongRows);
    for (const auto& column : columns)
        AddGroupSlopes(column, true, &alongColumns);
    if (alongRows.blocks < kMinFitBlocks || alongColumns.blocks < kMinFitBlocks)
        return false;
    matrix.m0 = alongRows.sumX / alongRows.weight;
    matrix.m3 = alongRows.sumY / alongRows.weight;
    matrix.m1 = alongColumns.sumX / alongColumns.weight;
    matrix.m4 = alongColumns.sumY / alongColumns.weight;
    double meanCx = 0, meanCy = 0, meanX = 0, meanY = 0;
    for (const Block& block : blocks) {
        const int cx = (block.left + block.right) / 2, cy = (block.top + block.bottom) / 2;
        meanCx += cx;
        meanCy += cy;
        meanX += cx + block.sx;
        meanY += cy + block.sy;
    }
    const double n = static_cast<double>(blocks.size());
    meanCx /= n;
    meanCy /= n;
    meanX /= n;
    meanY /= n;
    matrix.m2 = meanX - meanCx * matrix.m0 - meanCy * matrix.m1;
    matrix.m5 = meanY - meanCx * matrix.m3 - meanCy * matrix.m4;
    matrix.valid = 1;
    return true;
}

// A block whose found place lies more than two pixels from where the fit puts it saw something else
// (a clipped highlight, a moving subject, a stretch of texture where any shift fits). The farthest
// such block is dropped and the fit made again, one at a time, so that a crowd of strays cannot drag
// the fit away from the blocks that agree. When half of the blocks or more had to go, the photos
// share no common motion that the blocks could see, and the run fails instead of reporting an
// arbitrary matrix.
bool CShakeMap::DropStrayBlocks()
{
    const size_t found = blocks.size();
    const auto offset = [this](const Block& block) {
        const double cx = (block.left + block.right) / 2, cy = (block.top + block.bottom) / 2;
        return std::hypot(matrix.m0 * cx + matrix.m1 * cy + matrix.m2 - (cx + block.sx),
                          matrix.m3 * cx + matrix.m4 * cy + matrix.m5 - (cy + block.sy));
    };
    for (;;) {
        const auto farthest = std::max_element(blocks.begin(), blocks.end(), [&](const Block& p, const Block& q) {
            return offset(p) < offset(q);
        });
        if (farthest == blocks.end() || offset(*farthest) <= kStrayBlock)
            return true;
        blocks.erase(farthest);
        if (blocks.size() * 2 <= found || !FitMatrix())
            return false;
    }
}

namespace {

struct HalfMeans {
    int first, second;
};

// Mean grey of the two halves of a photo, split at the middle column or row, each taken as a byte.
HalfMeans GreyHalves(const std::vector<uint8_t>& grey, int width, int height, bool vertical)
{
    const int split = vertical ? height / 2 : width / 2;
    uint64_t sum[2] = {0, 0}, count[2] = {0, 0};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int half = (vertical ? y : x) < split ? 0 : 1;
            sum[half] += grey[static_cast<size_t>(y) * width + x];
            ++count[half];
        }
    return {count[0] ? static_cast<uint8_t>(sum[0] / count[0]) : 0, count[1] ? static_cast<uint8_t>(sum[1] / count[1]) : 0};
}

bool HalvesAgree(HalfMeans a, HalfMeans b)
{
    if (a.first > a.second + 32 && b.first < b.second)
        return false;
    if (a.first < a.second - 32 && b.second < b.first)
        return false;
    return std::abs((a.first - a.second) - (b.first - b.second)) <= 16;
}

std::vector<uint8_t> GreyPlane(const PixelBuffer* image)
{
    std::vector<uint8_t> grey(static_cast<size_t>(image->width) * image->height);
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const uint8_t* p = Bgra8PixelAddress(image, x, y);
            grey[static_cast<size_t>(y) * image->width + x] = static_cast<uint8_t>((6 * p[1] + 3 * p[2] + p[0]) / 10);
        }
    return grey;
}

}  // namespace

bool IsSameScene(const PixelBuffer* a, const PixelBuffer* b, int skip)
{
    if (!a || !b || a->height != b->height || a->width != b->width)
        return false;
    if (skip)
        return true;
    if (!SameSizeBgra8(a, b))
        return false;
    const std::vector<uint8_t> greyA = GreyPlane(a), greyB = GreyPlane(b);
    const int w = a->width, h = a->height;
    return HalvesAgree(GreyHalves(greyA, w, h, false), GreyHalves(greyB, w, h, false)) &&
           HalvesAgree(GreyHalves(greyA, w, h, true), GreyHalves(greyB, w, h, true));
}

namespace {

struct AlignedPosition {
    int x, y, fx, fy;
};

bool AlignedCorner(const PixelBuffer* image, int x, int y, const AlignmentMatrix* matrix, AlignedPosition* position)
{
    if (!image || !image->data || !matrix)
        return false;
    const double u = matrix->m0 * x + matrix->m1 * y + matrix->m2;
    const double v = matrix->m3 * x + matrix->m4 * y + matrix->m5;
    if (!(u >= 0.0 && u < image->width - 1 && v >= 0.0 && v < image->height - 1))
        return false;
    const double fu = std::floor(u), fv = std::floor(v);
    position->x = static_cast<int>(fu);
    position->y = static_cast<int>(fv);
    position->fx = static_cast<int>((u - fu) * 256.0);
    position->fy = static_cast<int>((v - fv) * 256.0);
    return true;
}

inline int Mix(int p00, int p10, int p01, int p11, int fx, int fy)
{
    return ((((p00 * (256 - fx) + p10 * fx) >> 8) * (256 - fy)) + (((p01 * (256 - fx) + p11 * fx) >> 8) * fy)) >> 8;
}

}  // namespace

bool SampleAffineBilinear(const PixelBuffer* image, int x, int y, const AlignmentMatrix* matrix, uint8_t out[4])
{
    AlignedPosition at;
    if (!AlignedCorner(image, x, y, matrix, &at))
        return false;
    const uint8_t* p00 = Bgra8PixelAddress(image, at.x, at.y);
    const uint8_t* p10 = p00 + 4;
    const uint8_t* p01 = Bgra8PixelAddress(image, at.x, at.y + 1);
    const uint8_t* p11 = p01 + 4;
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<uint8_t>(Mix(p00[c], p10[c], p01[c], p11[c], at.fx, at.fy));
    out[3] = 255;
    return true;
}

bool SampleAffineBilinear16(const PixelBuffer* image, int x, int y, const AlignmentMatrix* matrix, Bgra16Pixel* out)
{
    AlignedPosition at;
    if (!AlignedCorner(image, x, y, matrix, &at))
        return false;
    const Bgra16Pixel* row0 = Bgra16Row(image, at.y) + at.x;
    const Bgra16Pixel* row1 = Bgra16Row(image, at.y + 1) + at.x;
    out->b = static_cast<uint16_t>(Mix(row0[0].b, row0[1].b, row1[0].b, row1[1].b, at.fx, at.fy));
    out->g = static_cast<uint16_t>(Mix(row0[0].g, row0[1].g, row1[0].g, row1[1].g, at.fx, at.fy));
    out->r = static_cast<uint16_t>(Mix(row0[0].r, row0[1].r, row1[0].r, row1[1].r, at.fx, at.fy));
    out->a = 0;
    return true;
}
