#include "algorithms/filters/inpaint.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "algorithms/filters/filter_support.h"
#include "algorithms/filters/gauss_blur.h"
#include "core/algorithm_thread.h"

namespace {

constexpr int kHoleLevel = 128;
constexpr int kSearchReach = 4;  // cell sizes searched around a cell
constexpr double kSkipBlurSigma = 8.0;
constexpr int kSoftEdgeLow = 17, kSoftEdgeHigh = 249;
constexpr int64_t kNoCost = std::numeric_limits<int64_t>::max();
// Cost of a window that may not be copied (it overlaps the hole, or the reduced image ends). Every
// other cost is 0 or more, and 0 is a perfect match: on a flat surround that is the right source.
constexpr int64_t kNoWindow = -1;

template <typename T>
bool Resize(std::vector<T>& v, size_t n, T value)
{
    try {
        v.assign(n, value);
    } catch (...) {
        return false;
    }
    return true;
}

int Ramp(int t, int p, int b)
{
    if (t < b)
        return t * 255 / b;
    if (t > b + p)
        return (p + 2 * b - t) * 255 / b;
    return 255;
}

// Count of unknown pixels over a region, so the "window lies in known pixels" test costs four reads.
class UnknownCounts {
public:
    bool Build(const std::vector<uint8_t>& known, int imageWidth, int x0, int y0, int x1, int y1)
    {
        x0_ = x0;
        y0_ = y0;
        w_ = x1 - x0 + 1;
        if (!Resize(sum_, static_cast<size_t>(w_) * (y1 - y0 + 1), 0))
            return false;
        for (int y = y0; y < y1; ++y) {
            int run = 0;
            const uint8_t* row = known.data() + static_cast<size_t>(y) * imageWidth;
            int* above = &sum_[static_cast<size_t>(y - y0) * w_];
            int* out = above + w_;
            for (int x = x0; x < x1; ++x) {
                run += row[x] ? 0 : 1;
                out[x - x0 + 1] = above[x - x0 + 1] + run;
            }
        }
        return true;
    }
    int Count(int x, int y, int side) const
    {
        const int ax = x - x0_, ay = y - y0_;
        auto at = [&](int cx, int cy) { return sum_[static_cast<size_t>(cy) * w_ + cx]; };
        return at(ax + side, ay + side) - at(ax, ay + side) - at(ax + side, ay) + at(ax, ay);
    }

private:
    std::vector<int> sum_;
    int x0_ = 0, y0_ = 0, w_ = 0;
};

struct ComparedPixel {
    int u, v;
    int b, g, r;
};

// Exact: a coarser difference would make faint shading (a sky, a grey wall) compare as equal
// everywhere and the match fall on the first window searched.
inline int PixelDistance(const Bgra16Pixel& a, const ComparedPixel& c)
{
    return std::abs(a.r - c.r) + std::abs(a.g - c.g) + std::abs(a.b - c.b);
}

// Running cost of one window; once above `best` it gives up with the partial sum, which loses too.
int64_t WindowCost(const PixelBuffer* image, int x, int y, const std::vector<ComparedPixel>& compared, int64_t best)
{
    int64_t sum = 0;
    for (const ComparedPixel& c : compared) {
        sum += PixelDistance(Bgra16Row(image, y + c.v)[x + c.u], c);
        if (sum > best)
            return sum;
    }
    return sum;
}

}  // namespace

CImageInpainting::~CImageInpainting()
{
    FreePixelBuffer(&reduced_);
}

int CImageInpainting::ChooseStep(int patchSize)
{
    if (patchSize < 12)
        return 1;
    return patchSize <= 24 ? 2 : 3;
}

bool CImageInpainting::FindHole(const PixelBuffer* mask)
{
    minX = mask->width;
    minY = mask->height;
    maxX = maxY = -1;
    holePixels = 0;
    for (int y = 0; y < mask->height; ++y) {
        const uint8_t* row = mask->data + static_cast<size_t>(y) * mask->width;
        for (int x = 0; x < mask->width; ++x) {
            if (row[x] < kHoleLevel)
                continue;
            ++holePixels;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    return holePixels > 0;
}

int CImageInpainting::Run()
{
    if (!params)
        return 0;
    std::memcpy(&block_, params, sizeof block_);
    PixelBuffer* mask = block_.holeMask;
    if (!filters::HasPixels(source) || !destination || !mask || !mask->data)
        return 0;
    const int p = block_.patchSize;
    // A cell size below 1 would divide by zero in the grid; a huge one only wastes the search.
    if (p < 1 || p > kLargestInpaintPatch)
        return 0;
    width_ = source->width;
    height_ = source->height;
    if (mask->width != width_ || mask->height != height_)
        return 0;
    // A cell larger than the picture both ways has no source window in it, only the black of a
    // padded copy the picture's size plus twice the cell each way, which would be searched whole.
    // It fails as a cell without a source does, before that work: nothing filled.
    if (p > std::max(width_, height_)) {
        CopyBgra16Buffer(destination, source);
        return 0;
    }
    if (!FindHole(mask))
        return CopyBgra16Buffer(destination, source) ? 1 : 0;
    border = p / 5;
    if (!block_.keepGoing && static_cast<int64_t>(width_) * height_ < 3 * holePixels)
        return 0;
    const int d = p / 2 + p / 5;
    if (minX < d || maxX > width_ - d || minY < d || maxY > height_ - d)
        return RunPadded();

    SetProgress(1);
    border = std::clamp(border, 2, 8);
    if (block_.softenMask) {
        ScopedPixelBuffer softened;
        CGaussBlur blur;
        if (!blur.BlurMask(mask, softened, border * 0.25))
            return 0;
        std::memcpy(mask->data, softened->data, static_cast<size_t>(width_) * height_);
    }
    if (!BuildMasks())
        return 0;
    SetProgress(3);
    if (!CopyBgra16Buffer(destination, source))
        return 0;
    SetProgress(4);
    step = ChooseStep(p);
    if (step > 1 && !BuildReduced())
        return 0;
    BuildCells();
    if (!Resize(feather_, static_cast<size_t>(p + 2 * border) * (p + 2 * border), uint8_t{0}))
        return 0;
    const int side = p + 2 * border;
    for (int v = 0; v < side; ++v)
        for (int u = 0; u < side; ++u)
            feather_[static_cast<size_t>(v) * side + u] =
                static_cast<uint8_t>(Ramp(v, p, border) * Ramp(u, p, border) / 255);
    SetProgress(5);
    return FillLoop();
}

int CImageInpainting::RunPadded()
{
    const int p = block_.patchSize;
    const int paddedWidth = width_ + 2 * p, paddedHeight = height_ + 2 * p;
    ScopedPixelBuffer paddedSource, paddedMask, paddedResult;
    if (!AllocBgra16Buffer(paddedSource, paddedWidth, paddedHeight) ||
        !AllocPlane8Buffer(paddedMask, paddedWidth, paddedHeight))
        return 0;
    // The added border is opaque black and known: no cell fills it, and a window may overlap it as
    // long as none of its black is pasted (FillCell), so cells next to the edge find sources there.
    const Bgra16Pixel black{0, 0, 0, 65535};
    std::fill(Bgra16Pixels(paddedSource), Bgra16Pixels(paddedSource) + static_cast<size_t>(paddedWidth) * paddedHeight,
              black);
    std::memset(paddedMask->data, 0, static_cast<size_t>(paddedWidth) * paddedHeight);
    for (int y = 0; y < height_; ++y) {
        std::memcpy(Bgra16Row(paddedSource, y + p) + p, Bgra16Row(source, y), static_cast<size_t>(width_) * 8);
        std::memcpy(paddedMask->data + static_cast<size_t>(y + p) * paddedWidth + p,
                    block_.holeMask->data + static_cast<size_t>(y) * width_, static_cast<size_t>(width_));
    }
    SetProgress(10);
    CImageInpainting child;
    child.padding_ = p;
    InpaintParams childBlock = block_;
    childBlock.holeMask = paddedMask;
    const int result = RunChild(child, paddedSource, paddedResult, &childBlock, 100);
    if (!paddedResult->data || paddedResult->width != paddedWidth || paddedResult->height != paddedHeight)
    {
        CopyBgra16Buffer(destination, source);
        return 0;
    }
    if (!AllocBgra16Buffer(destination, width_, height_))
        return 0;
    for (int y = 0; y < height_; ++y)
        std::memcpy(Bgra16Row(destination, y), Bgra16Row(paddedResult, y + p) + p, static_cast<size_t>(width_) * 8);
    // The softened mask is the caller's result as on the direct path.
    if (block_.softenMask)
        for (int y = 0; y < height_; ++y)
            std::memcpy(block_.holeMask->data + static_cast<size_t>(y) * width_,
                        paddedMask->data + static_cast<size_t>(y + p) * paddedWidth + p, static_cast<size_t>(width_));
    return result;
}

bool CImageInpainting::BuildMasks()
{
    const size_t count = static_cast<size_t>(width_) * height_;
    const uint8_t* mask = block_.holeMask->data;
    ScopedPixelBuffer hole, blurred;
    if (!Resize(known_, count, uint8_t{0}) || !Resize(ring_, count, uint8_t{0}) ||
        !AllocPlane8Buffer(hole, width_, height_))
        return false;
    for (size_t i = 0; i < count; ++i) {
        known_[i] = mask[i] < kHoleLevel ? 255 : 0;
        hole->data[i] = static_cast<uint8_t>(255 - known_[i]);
    }
    CGaussBlur blur;
    if (!blur.BlurMask(hole, blurred, border / 1.3))
        return false;
    for (size_t i = 0; i < count; ++i)
        ring_[i] = known_[i] && blurred->data[i] ? 255 : 0;
    // The black added around a hole at the edge is known (no cell fills it), but it is no scene to
    // match: compared, it would pull every window of an edge cell onto that same edge, and in a
    // corner towards black windows.
    if (padding_ > 0)
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                if (x < padding_ || y < padding_ || x >= width_ - padding_ || y >= height_ - padding_)
                    ring_[static_cast<size_t>(y) * width_ + x] = 0;
    return true;
}

bool CImageInpainting::BuildReduced()
{
    if (width_ / step < 1 || height_ / step < 1 || !AllocBgra16Buffer(&reduced_, width_ / step, height_ / step))
        return false;
    RefreshReduced(0, 0, reduced_.width, reduced_.height);
    return true;
}

void CImageInpainting::RefreshReduced(int x0, int y0, int x1, int y1)
{
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    x1 = std::min(reduced_.width, x1);
    y1 = std::min(reduced_.height, y1);
    const uint32_t area = static_cast<uint32_t>(step * step);
    for (int y = y0; y < y1; ++y) {
        Bgra16Pixel* out = Bgra16Row(&reduced_, y);
        for (int x = x0; x < x1; ++x) {
            uint32_t b = 0, g = 0, r = 0, a = 0;
            for (int j = 0; j < step; ++j) {
                const Bgra16Pixel* in = Bgra16Row(destination, y * step + j) + static_cast<size_t>(x) * step;
                for (int i = 0; i < step; ++i) {
                    b += in[i].b;
                    g += in[i].g;
                    r += in[i].r;
                    a += in[i].a;
                }
            }
            out[x] = {static_cast<uint16_t>(b / area), static_cast<uint16_t>(g / area), static_cast<uint16_t>(r / area),
                      static_cast<uint16_t>(a / area)};
        }
    }
}

void CImageInpainting::BuildCells()
{
    const int p = block_.patchSize;
    // A hole one pixel high or wide still gets one row or column of cells.
    const int rows = std::max(1, (p + maxY - minY - 1) / p);
    const int columns = std::max(1, (p + maxX - minX - 1) / p);
    const int x0 = minX - (p * columns + minX - maxX) / 2;
    const int y0 = minY - (p * rows + minY - maxY) / 2;
    gridX_ = x0;
    gridY_ = y0;
    gridColumns_ = columns;
    gridRows_ = rows;
    cells.clear();
    cells.reserve(static_cast<size_t>(rows) * columns);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            Cell cell;
            cell.left = x0 + j * p;
            cell.top = y0 + i * p;
            cell.right = cell.left + p;
            cell.bottom = cell.top + p;
            cells.push_back(cell);
        }
}

bool CImageInpainting::MarkSkippedCells()
{
    const size_t count = static_cast<size_t>(width_) * height_;
    ScopedPixelBuffer hole, blurred;
    if (!AllocPlane8Buffer(hole, width_, height_))
        return false;
    for (size_t i = 0; i < count; ++i)
        hole->data[i] = static_cast<uint8_t>(255 - known_[i]);
    CGaussBlur blur;
    if (!blur.BlurMask(hole, blurred, kSkipBlurSigma))
        return false;
    // Only cells deep inside are left: a hole smaller than the blur's reach never rises to the
    // soft edge's band at all, and is filled like any other.
    for (Cell& cell : cells) {
        if (cell.done || cell.skipped)
            continue;
        bool nearEdge = false, deep = false;
        for (int y = std::max(0, cell.top); y < std::min(height_, cell.bottom) && !nearEdge; ++y)
            for (int x = std::max(0, cell.left); x < std::min(width_, cell.right); ++x) {
                const int value = blurred->data[static_cast<size_t>(y) * width_ + x];
                if (value >= kSoftEdgeLow && value <= kSoftEdgeHigh) {
                    nearEdge = true;
                    break;
                }
                deep = deep || value > kSoftEdgeHigh;
            }
        if (!nearEdge && deep)
            cell.skipped = true;
    }
    return true;
}

CImageInpainting::Cell* CImageInpainting::NextCell(bool recount)
{
    Cell* best = nullptr;
    for (Cell& cell : cells) {
        if (cell.done)
            continue;
        if (recount) {
            const int b = border;
            int64_t ring = 0;
            bool allKnown = true;
            for (int y = std::max(0, cell.top - b); y < std::min(height_, cell.bottom + b); ++y)
                for (int x = std::max(0, cell.left - b); x < std::min(width_, cell.right + b); ++x) {
                    const size_t i = static_cast<size_t>(y) * width_ + x;
                    ring += ring_[i] ? 1 : 0;
                    allKnown = allKnown && known_[i];
                }
            cell.context = ring;
            if (allKnown) {
                cell.done = true;
                cell.context = 0;
                continue;
            }
        }
        if (!cell.skipped && cell.context > 0 && (!best || cell.context > best->context))
            best = &cell;
    }
    return best;
}

int CImageInpainting::FillLoop()
{
    Cell* cell = NextCell(true);
    if (block_.keepGoing && !MarkSkippedCells())
        return 0;
    if (cell && cell->skipped)
        cell = NextCell(false);
    const int total = static_cast<int>(cells.size());
    int filled = 0;
    // A cell whose search area holds no wholly known window yet is set aside and tried again once
    // its neighbours are filled: the pixels they add are sources too. Only a round that fills
    // nothing gives up on the cells left.
    for (;;) {
        bool progress = false, setAside = false;
        while (cell) {
            while (cell) {
                if (FillCell(*cell)) {
                    progress = true;
                    filled = std::min(filled + 1, total);
                    SetProgress(5 + static_cast<int>(95LL * filled / std::max(1, total)));
                } else {
                    cell->skipped = true;
                    cell->failed = true;
                    setAside = true;
                }
                cell->done = true;
                if (IsAlgorithmCancelled())
                    return 1;
                cell = NextCell(false);
            }
            cell = NextCell(true);
        }
        if (!setAside || !progress)
            break;
        for (Cell& c : cells)
            if (c.failed)
                c.done = c.skipped = c.failed = false;
        cell = NextCell(true);
    }
    return HoleLeft() ? 0 : 1;
}

bool CImageInpainting::HoleLeft() const
{
    const int p = block_.patchSize;
    for (int y = minY; y <= maxY; ++y)
        for (int x = minX; x <= maxX; ++x) {
            if (known_[static_cast<size_t>(y) * width_ + x])
                continue;
            // The grid starts at or before the box, so the offsets are not negative.
            const int column = (x - gridX_) / p, row = (y - gridY_) / p;
            if (column < gridColumns_ && row < gridRows_) {
                const Cell& cell = cells[static_cast<size_t>(row) * gridColumns_ + column];
                if (cell.skipped && !cell.failed)
                    continue;
            }
            return true;
        }
    return false;
}

bool CImageInpainting::FillCell(const Cell& cell)
{
    const int p = block_.patchSize, b = border, s = step;
    const int side = p + 2 * b;
    const int originX = cell.left - b, originY = cell.top - b;
    const PixelBuffer* image = destination;

    // Target: ring pixels are compared, hole pixels are to be filled, the rest is ignored. The
    // widened cell may reach past the image for small cells; such pixels take no part. The box of
    // the scene pixels the paste will change is noted too.
    std::vector<Bgra16Pixel> patch(static_cast<size_t>(side) * side, Bgra16Pixel{0, 0, 0, 0});
    std::vector<ComparedPixel> compared;
    const uint8_t* mask = block_.holeMask->data;
    int pastedLeft = side, pastedRight = -1, pastedTop = side, pastedBottom = -1;
    for (int v = 0; v < side; ++v)
        for (int u = 0; u < side; ++u) {
            const int x = originX + u, y = originY + v;
            if (x < 0 || y < 0 || x >= width_ || y >= height_)
                continue;
            Bgra16Pixel pixel = Bgra16Row(image, y)[x];
            const size_t i = static_cast<size_t>(y) * width_ + x;
            pixel.a = ring_[i] ? 255 : (!known_[i] ? 128 : 0);
            patch[static_cast<size_t>(v) * side + u] = pixel;
            if (pixel.a == 255)
                compared.push_back({u, v, pixel.b, pixel.g, pixel.r});
            // A softened mask reaches into the black, but what is pasted there is cut away.
            const bool scene = x >= padding_ && y >= padding_ && x < width_ - padding_ && y < height_ - padding_;
            if (scene && mask[i] && feather_[static_cast<size_t>(v) * side + u]) {
                pastedLeft = std::min(pastedLeft, u);
                pastedRight = std::max(pastedRight, u);
                pastedTop = std::min(pastedTop, v);
                pastedBottom = std::max(pastedBottom, v);
            }
        }

    // Reduced target: the same s x s box means as the reduced image, so coarse costs compare alike.
    std::vector<ComparedPixel> comparedReduced;
    const int reducedSide = side / s;
    if (s > 1) {
        for (int v = 0; v < reducedSide; ++v)
            for (int u = 0; u < reducedSide; ++u) {
                uint32_t sb = 0, sg = 0, sr = 0, sa = 0;
                for (int j = 0; j < s; ++j)
                    for (int i = 0; i < s; ++i) {
                        const Bgra16Pixel& q = patch[static_cast<size_t>(v * s + j) * side + u * s + i];
                        sb += q.b;
                        sg += q.g;
                        sr += q.r;
                        sa += q.a;
                    }
                const uint32_t area = static_cast<uint32_t>(s * s);
                if (sa / area == 255)
                    comparedReduced.push_back({u, v, static_cast<int>(sb / area), static_cast<int>(sg / area),
                                               static_cast<int>(sr / area)});
            }
    }

    const int areaX0 = std::max(0, cell.left - kSearchReach * p);
    const int areaX1 = std::min(width_, cell.right + kSearchReach * p) - side;
    const int areaY0 = std::max(0, cell.top - kSearchReach * p);
    const int areaY1 = std::min(height_, cell.bottom + kSearchReach * p) - side;
    if (areaX1 <= areaX0 || areaY1 <= areaY0)
        return false;

    UnknownCounts unknown;
    const int countX0 = std::max(0, areaX0 - s), countY0 = std::max(0, areaY0 - s);
    const int countX1 = std::min(width_, areaX1 + s + side), countY1 = std::min(height_, areaY1 + s + side);
    if (!unknown.Build(known_, width_, countX0, countY0, countX1, countY1))
        return false;
    // A window may reach into the added black, being known, but only where nothing is pasted: the
    // black must never show in the fill.
    const bool pastes = pastedRight >= 0;
    auto blackPasted = [&](int x, int y) {
        return pastes && (x + pastedLeft < padding_ || y + pastedTop < padding_ ||
                          x + pastedRight >= width_ - padding_ || y + pastedBottom >= height_ - padding_);
    };
    auto fineCost = [&](int x, int y, int64_t best) -> int64_t {
        if (blackPasted(x, y) || unknown.Count(x, y, side) > 0)
            return kNoWindow;
        return WindowCost(image, x, y, compared, best);
    };
    auto coarseCost = [&](int x, int y, int64_t best) -> int64_t {
        const int rx = x / s, ry = y / s;
        if (rx + reducedSide > reduced_.width || ry + reducedSide > reduced_.height)
            return kNoWindow;
        if (blackPasted(x, y) || unknown.Count(x, y, side) > 0)
            return kNoWindow;
        return WindowCost(&reduced_, rx, ry, comparedReduced, best);
    };
    // A context too thin to fill a whole s x s box has nothing to compare at the reduced scale; the
    // same corners are then compared at full resolution.
    const bool coarse = s > 1 && !comparedReduced.empty();

    int64_t best = kNoCost;
    int bestX = -1, bestY = -1;
    for (int y = areaY0; y < areaY1; y += s)
        for (int x = areaX0; x < areaX1; x += s) {
            const int64_t cost = coarse ? coarseCost(x, y, best) : fineCost(x, y, best);
            if (cost != kNoWindow && cost < best) {
                best = cost;
                bestX = x;
                bestY = y;
            }
        }
    if (bestX < 0)
        return false;

    int64_t refined = kNoCost;
    int windowX = bestX, windowY = bestY;
    const int refineY1 = std::min(bestY + s + 1, height_ - side), refineX1 = std::min(bestX + s + 1, width_ - side);
    for (int y = std::max(0, bestY - s); y < refineY1; ++y)
        for (int x = std::max(0, bestX - s); x < refineX1; ++x) {
            if (x < countX0 || y < countY0 || x + side > countX1 || y + side > countY1)
                continue;
            const int64_t cost = fineCost(x, y, refined);
            if (cost != kNoWindow && cost < refined) {
                refined = cost;
                windowX = x;
                windowY = y;
            }
        }

    // The window is copied first: soft-edge pixels it may share with the target change as we paste.
    std::vector<Bgra16Pixel> window(static_cast<size_t>(side) * side);
    for (int v = 0; v < side; ++v)
        std::memcpy(&window[static_cast<size_t>(v) * side], Bgra16Row(image, windowY + v) + windowX,
                    static_cast<size_t>(side) * sizeof(Bgra16Pixel));
    for (int v = 0; v < side; ++v)
        for (int u = 0; u < side; ++u) {
            const int x = originX + u, y = originY + v;
            if (x < 0 || y < 0 || x >= width_ || y >= height_)
                continue;
            const size_t i = static_cast<size_t>(y) * width_ + x;
            const int m = mask[i];
            if (!m)
                continue;
            const int w = feather_[static_cast<size_t>(v) * side + u] * m / 255;
            if (w <= 0)
                continue;
            const Bgra16Pixel& from = window[static_cast<size_t>(v) * side + u];
            Bgra16Pixel& to = Bgra16Row(destination, y)[x];
            to.b = static_cast<uint16_t>((w * from.b + (255 - w) * to.b) / 255);
            to.g = static_cast<uint16_t>((w * from.g + (255 - w) * to.g) / 255);
            to.r = static_cast<uint16_t>((w * from.r + (255 - w) * to.r) / 255);
            known_[i] = 255;
            ring_[i] = 255;
        }
    // The paste reaches b past the cell, so the refresh covers the widened cell.
    if (s > 1)
        RefreshReduced(originX / s - 1, originY / s - 1, (cell.right + b) / s + 2, (cell.bottom + b) / s + 2);
    return true;
}

int EstimateInpaintPatchSize(const PixelBuffer* mask)
{
    constexpr int kSmallest = 8;
    if (!mask || !mask->data || mask->width <= 0 || mask->height <= 0)
        return kSmallest;
    ScopedPixelBuffer twoLevel;
    if (!AllocPlane8Buffer(twoLevel, mask->width, mask->height))
        return kSmallest;
    const size_t count = static_cast<size_t>(mask->width) * mask->height;
    for (size_t i = 0; i < count; ++i)
        twoLevel->data[i] = mask->data[i] >= kHoleLevel ? 255 : 0;
    // 1 pass, 0 fail, -1 the blur could not allocate.
    auto test = [&](int sigma) {
        ScopedPixelBuffer blurred;
        CGaussBlur blur;
        if (!blur.BlurMask(twoLevel, blurred, sigma))
            return -1;
        return *std::max_element(blurred->data, blurred->data + count) <= 229 ? 1 : 0;
    };
    int t = kSmallest;
    int result = 0;
    for (; t <= 32; t *= 2) {
        result = test(t);
        if (result != 0)
            break;
    }
    if (result < 0 || t == kSmallest)
        return t;
    int lo = t / 2, hi = t;
    while (hi - lo >= 2) {
        const int mid = (lo + hi) / 2;
        const int r = test(mid);
        if (r < 0)
            return mid;
        if (r > 0)
            hi = mid;
        else
            lo = mid;
    }
    return (lo + hi) / 2;
}
