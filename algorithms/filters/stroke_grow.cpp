#include "algorithms/filters/stroke_grow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "algorithms/filters/gauss_blur.h"
#include "algorithms/resample/image_size.h"
#include "core/colour.h"
#include "core/resample8.h"

namespace {

bool HasPixels(const PixelBuffer* buffer)
{
    return buffer && buffer->data && buffer->width > 0 && buffer->height > 0;
}

size_t Index(int x, int y, int width)
{
    return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

uint64_t PackPosition(int x, int y)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32) | static_cast<uint32_t>(x);
}

uint8_t LabelOfStroke(uint8_t stroke)
{
    // The stroke tool paints only 1 and 3; any other value would become a third label (2 x 80 =
    // 160) or wrap around in 8 bits, so it is treated as not stroked.
    if (stroke == kStrokeOutside)
        return kLabelOutside;
    if (stroke == kStrokeInside)
        return kLabelInside;
    return 0;
}

}  // namespace

CStrokeGrow::CStrokeGrow()
{
    InitPixelBuffer(&labels);
    InitPixelBuffer(&costs);
}

CStrokeGrow::~CStrokeGrow()
{
    FreePixelBuffer(&labels);
    FreePixelBuffer(&costs);
}

bool CStrokeGrow::Grow(const PixelBuffer* strokes, PixelBuffer* sure, PixelBuffer* possible, const PixelBuffer* image)
{
    if (!HasPixels(image) || !HasPixels(strokes) || !sure || !possible)
        return false;
    const int w = image->width;
    const int h = image->height;
    if (strokes->width != w || strokes->height != h)
        return false;

    if (!AllocPlane8Buffer(&labels, w, h))
        return false;
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    for (size_t i = 0; i < count; ++i)
        labels.data[i] = LabelOfStroke(strokes->data[i]);

    const bool reduced = std::max(w, h) > kStrokeGrowFullSizeLimit;
    if (reduced) {
        int ws, hs;
        if (w >= h) {
            ws = kStrokeGrowWorkingSide;
            hs = std::max(1, static_cast<int>(static_cast<int64_t>(h) * kStrokeGrowWorkingSide / w));
        } else {
            hs = kStrokeGrowWorkingSide;
            ws = std::max(1, static_cast<int>(static_cast<int64_t>(w) * kStrokeGrowWorkingSide / h));
        }
        ScopedPixelBuffer small;
        if (!ResampleBilinear(nullptr, image, small, ws, hs) || !BuildEdgeCosts(small) || !ShrinkLabels(ws, hs))
            return false;
    } else if (!BuildEdgeCosts(image)) {
        return false;
    }

    GrowRegions();
    const size_t workCount = static_cast<size_t>(labels.width) * static_cast<size_t>(labels.height);
    for (size_t i = 0; i < workCount; ++i)
        labels.data[i] = labels.data[i] > 200 ? 255 : 0;

    // The page keeps its previous layers when anything fails, so the result is built in planes of
    // our own and handed over only at the end.
    ScopedPixelBuffer newSure, newPossible;
    if (!MakeTrimap(newSure, newPossible))
        return false;
    if (reduced) {
        ScopedPixelBuffer bigSure, bigPossible;
        if (!ResizePlane8(newSure, bigSure, w, h) || !ResizePlane8(newPossible, bigPossible, w, h))
            return false;
        std::swap(*bigSure.get(), *newSure.get());
        std::swap(*bigPossible.get(), *newPossible.get());
    }
    std::swap(*sure, *newSure.get());
    std::swap(*possible, *newPossible.get());
    return true;
}

bool CStrokeGrow::BuildEdgeCosts(const PixelBuffer* image)
{
    if (!HasPixels(image))
        return false;
    const int w = image->width;
    const int h = image->height;
    ScopedPixelBuffer ycc;
    if (!ConvertToBgra8(image, ycc))
        return false;
    RgbToYcc8(ycc);

    // Luma range over each pixel's 3x3 neighbourhood, into the fourth byte. The outer ring takes
    // the range of its neighbourhood clamped into the image: keeping its alpha byte there would
    // blur into a wall of fake edges along the frame that strokes near the frame cannot cross.
    ScopedPixelBuffer range;
    if (!AllocPlane8Buffer(range, w, h))
        return false;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int lo = 255, hi = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                const int yy = std::clamp(y + dy, 0, h - 1);
                for (int dx = -1; dx <= 1; ++dx) {
                    const int luma = Bgra8PixelAddress(ycc, std::clamp(x + dx, 0, w - 1), yy)[2];
                    lo = std::min(lo, luma);
                    hi = std::max(hi, luma);
                }
            }
            range->data[Index(x, y, w)] = static_cast<uint8_t>(hi - lo);
        }
    }
    ScopedPixelBuffer gradient;
    CGaussBlur blur;
    if (!blur.BlurMask(range, gradient, 2.0) || gradient->width != w || gradient->height != h)
        return false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            Bgra8PixelAddress(ycc, x, y)[3] = gradient->data[Index(x, y, w)];

    if (!AllocBgra8Buffer(&costs, w, h))
        return false;
    std::memset(costs.data, 0, static_cast<size_t>(costs.byteCount));
    auto cost = [&](const uint8_t* p, const uint8_t* n) {
        const int c = std::max(std::abs(n[0] - p[0]), std::abs(n[1] - p[1]));
        const int v = 4 * c + std::abs(n[2] - p[2]) / 2 + 6 * std::abs(n[3] - p[3]);
        return static_cast<uint8_t>(std::min(255, v));
    };
    for (int y = 1; y + 1 < h; ++y) {
        for (int x = 1; x + 1 < w; ++x) {
            const uint8_t* p = Bgra8PixelAddress(ycc, x, y);
            uint8_t* out = Bgra8PixelAddress(&costs, x, y);
            out[kCostRight] = cost(p, Bgra8PixelAddress(ycc, x + 1, y));
            out[kCostLeft] = cost(p, Bgra8PixelAddress(ycc, x - 1, y));
            out[kCostDown] = cost(p, Bgra8PixelAddress(ycc, x, y + 1));
            out[kCostUp] = cost(p, Bgra8PixelAddress(ycc, x, y - 1));
        }
    }
    return true;
}

bool CStrokeGrow::ShrinkLabels(int width, int height)
{
    if (!labels.data || width < 1 || height < 1)
        return false;
    ScopedPixelBuffer small;
    if (!AllocPlane8Buffer(small, width, height))
        return false;
    const int64_t w = labels.width;
    const int64_t h = labels.height;
    for (int y = 0; y < height; ++y) {
        const int sy = static_cast<int>(y * h / height);
        for (int x = 0; x < width; ++x) {
            const int sx = static_cast<int>(x * w / width);
            small->data[Index(x, y, width)] = labels.data[Index(sx, sy, labels.width)];
        }
    }
    std::swap(labels, *small.get());
    return true;
}

void CStrokeGrow::SeedLevel(int level)
{
    queue_.clear();
    const int w = labels.width;
    const int h = labels.height;
    const uint8_t* lab = labels.data;
    for (int y = 1; y + 1 < h; ++y) {
        for (int x = 1; x + 1 < w; ++x) {
            const size_t i = Index(x, y, w);
            if (lab[i])
                continue;
            const uint8_t* c = costs.data + i * 4;
            if ((lab[i - w] && c[kCostUp] < level) || (lab[i + w] && c[kCostDown] < level) ||
                (lab[i - 1] && c[kCostLeft] < level) || (lab[i + 1] && c[kCostRight] < level))
                queue_.push_back(PackPosition(x, y));
        }
    }
}

void CStrokeGrow::GrowRegions()
{
    const int w = labels.width;
    const int h = labels.height;
    if (w < 3 || h < 3 || !costs.data || costs.width != w || costs.height != h)
        return;
    uint8_t* lab = labels.data;
    for (int level = 4; level <= 260; level += 4) {
        SeedLevel(level);
        // A plain index walks the queue while the entries appended behind it wait their turn; the
        // vector keeps its capacity from level to level.
        for (size_t head = 0; head < queue_.size(); ++head) {
            const uint64_t packed = queue_[head];
            const int x = static_cast<int>(packed & 0xffffffffu);
            const int y = static_cast<int>(packed >> 32);
            const size_t i = Index(x, y, w);
            if (lab[i])
                continue;
            if (lab[i - w])
                lab[i] = lab[i - w];
            else if (lab[i + w])
                lab[i] = lab[i + w];
            else if (lab[i - 1])
                lab[i] = lab[i - 1];
            else
                lab[i] = lab[i + 1];
            const uint8_t* c = costs.data + i * 4;
            if (y < h - 2 && !lab[i + w] && c[kCostDown] < level)
                queue_.push_back(PackPosition(x, y + 1));
            if (y > 1 && !lab[i - w] && c[kCostUp] < level)
                queue_.push_back(PackPosition(x, y - 1));
            if (x < w - 2 && !lab[i + 1] && c[kCostRight] < level)
                queue_.push_back(PackPosition(x + 1, y));
            if (x >= 2 && !lab[i - 1] && c[kCostLeft] < level)
                queue_.push_back(PackPosition(x - 1, y));
        }
    }
    queue_.clear();
    queue_.shrink_to_fit();
}

int CStrokeGrow::BandHalfWidth(int meanCost, int reach)
{
    if (meanCost >= 128)
        return 5;
    const double weakness = (128.0 - meanCost) / 128.0;
    return 5 + static_cast<int>(reach * std::pow(weakness, 4));
}

bool CStrokeGrow::MakeTrimap(PixelBuffer* sure, PixelBuffer* possible)
{
    if (!labels.data || !costs.data || costs.width != labels.width || costs.height != labels.height)
        return false;
    const int w = labels.width;
    const int h = labels.height;
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (!AllocPlane8Buffer(sure, w, h) || !AllocPlane8Buffer(possible, w, h))
        return false;
    std::memcpy(sure->data, labels.data, count);
    std::memcpy(possible->data, labels.data, count);
    const int reach = std::max(5, std::max(w, h) / 20);

    try {
        // Window sums of the four cost bytes through a summed-area table.
        const size_t stride = static_cast<size_t>(w) + 1;
        std::vector<int64_t> area(stride * (static_cast<size_t>(h) + 1), 0);
        for (int y = 0; y < h; ++y) {
            int64_t rowSum = 0;
            for (int x = 0; x < w; ++x) {
                const uint8_t* c = Bgra8PixelAddress(&costs, x, y);
                rowSum += c[0] + c[1] + c[2] + c[3];
                area[(y + 1) * stride + x + 1] = area[y * stride + x + 1] + rowSum;
            }
        }
        // Each border pixel clears a square; the squares are gathered as per-row spans in a
        // difference table so that a wide band costs its rows, not its area.
        std::vector<int32_t> spans(stride * static_cast<size_t>(h), 0);
        bool any = false;
        const uint8_t* lab = labels.data;
        for (int y = 1; y + 1 < h; ++y) {
            for (int x = 1; x + 1 < w; ++x) {
                const size_t i = Index(x, y, w);
                if (lab[i] != 255 || (lab[i - w] && lab[i + w] && lab[i - 1] && lab[i + 1]))
                    continue;
                const int x0 = std::max(0, x - 3), x1 = std::min(w, x + 4);
                const int y0 = std::max(0, y - 3), y1 = std::min(h, y + 4);
                const int64_t sum = area[y1 * stride + x1] - area[y0 * stride + x1] - area[y1 * stride + x0] +
                                    area[y0 * stride + x0];
                const int mean = static_cast<int>(sum / ((x1 - x0) * (y1 - y0)));
                const int d = BandHalfWidth(mean, reach);
                const int left = std::max(0, x - d), right = std::min(w - 1, x + d);
                const int top = std::max(0, y - d), bottom = std::min(h - 1, y + d);
                for (int r = top; r <= bottom; ++r) {
                    ++spans[r * stride + left];
                    --spans[r * stride + right + 1];
                }
                any = true;
            }
        }
        if (any) {
            for (int y = 0; y < h; ++y) {
                int32_t open = 0;
                for (int x = 0; x < w; ++x) {
                    open += spans[y * stride + x];
                    if (open > 0) {
                        sure->data[Index(x, y, w)] = 0;
                        possible->data[Index(x, y, w)] = 255;
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
