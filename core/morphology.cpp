#include "core/morphology.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

uint64_t gMorphologyWindowBankLimit = uint64_t{96} << 20;

namespace {

struct Box {
    int left, top, right, bottom;   // [left, right) x [top, bottom); inverted when empty
};

Box BoundingBox(const PixelBuffer* plane)
{
    Box box{plane->width, plane->height, 0, 0};
    for (int y = 0; y < plane->height; ++y) {
        const uint8_t* row = plane->data + static_cast<size_t>(y) * static_cast<size_t>(plane->width);
        int first = -1, last = -1;
        for (int x = 0; x < plane->width; ++x)
            if (row[x]) {
                if (first < 0)
                    first = x;
                last = x;
            }
        if (first < 0)
            continue;
        box.left = std::min(box.left, first);
        box.right = std::max(box.right, last + 1);
        box.top = std::min(box.top, y);
        box.bottom = y + 1;
    }
    return box;
}

size_t PlaneBytes(const PixelBuffer* plane)
{
    return static_cast<size_t>(plane->width) * static_cast<size_t>(plane->height);
}

bool HasData(const PixelBuffer* plane)
{
    return plane && plane->data && plane->width > 0 && plane->height > 0;
}

// Range maximum or minimum over rows of a plane: each source row gets a sparse table (level k
// holds the extreme of 2^k pixels from each start), kept for the 2r + 1 rows a disc spans.
template <bool kMax>
class RowExtremes {
public:
    bool Init(const PixelBuffer* plane, int rowsKept)
    {
        plane_ = plane;
        width_ = plane->width;
        levels_ = 1;
        while ((1 << levels_) <= width_)
            ++levels_;
        slots_ = rowsKept;
        try {
            tables_.assign(static_cast<size_t>(slots_) * static_cast<size_t>(levels_) * static_cast<size_t>(width_), 0);
            slotRow_.assign(static_cast<size_t>(slots_), -1);
            log2_.resize(static_cast<size_t>(width_) + 1);
        } catch (const std::bad_alloc&) {
            return false;
        }
        log2_[1] = 0;
        for (int n = 2; n <= width_; ++n)
            log2_[static_cast<size_t>(n)] = log2_[static_cast<size_t>(n / 2)] + 1;
        return true;
    }

    // Extreme of row y over columns [a, b] (inclusive, inside the row).
    uint8_t Query(int y, int a, int b)
    {
        const uint8_t* table = Table(y);
        const int k = log2_[static_cast<size_t>(b - a + 1)];
        const uint8_t* level = table + static_cast<size_t>(k) * static_cast<size_t>(width_);
        return Pick(level[a], level[b - (1 << k) + 1]);
    }

private:
    static uint8_t Pick(uint8_t a, uint8_t b) { return kMax ? std::max(a, b) : std::min(a, b); }

    const uint8_t* Table(int y)
    {
        const size_t slot = static_cast<size_t>(y % slots_);
        uint8_t* table = &tables_[slot * static_cast<size_t>(levels_) * static_cast<size_t>(width_)];
        if (slotRow_[slot] != y) {
            slotRow_[slot] = y;
            std::memcpy(table, plane_->data + static_cast<size_t>(y) * static_cast<size_t>(width_),
                        static_cast<size_t>(width_));
            for (int k = 1; k < levels_; ++k) {
                const uint8_t* prev = table + static_cast<size_t>(k - 1) * static_cast<size_t>(width_);
                uint8_t* cur = table + static_cast<size_t>(k) * static_cast<size_t>(width_);
                const int half = 1 << (k - 1);
                for (int x = 0; x + (1 << k) <= width_; ++x)
                    cur[x] = Pick(prev[x], prev[x + half]);
            }
        }
        return table;
    }

    const PixelBuffer* plane_ = nullptr;
    int width_ = 0;
    int levels_ = 0;
    int slots_ = 0;
    std::vector<uint8_t> tables_;
    std::vector<int> slotRow_;
    std::vector<uint8_t> log2_;
};

// Sliding extremes of whole rows: for each source row kept, the extreme over [x - h, x + h]
// (clipped to the row) for every h = 0..maxHalf, built one width from the last. The disc is then
// the extreme of 2r + 1 such row lookups, all in straight loops over bytes.
template <bool kMax>
class RowWindows {
public:
    static constexpr uint8_t kNeutral = kMax ? 0 : 255;

    bool Init(const PixelBuffer* plane, int maxHalf, int rowsKept)
    {
        plane_ = plane;
        width_ = plane->width;
        maxHalf_ = maxHalf;
        slots_ = rowsKept;
        const size_t perRow = static_cast<size_t>(maxHalf_ + 1) * static_cast<size_t>(width_);
        try {
            windows_.assign(perRow * static_cast<size_t>(slots_), 0);
            slotRow_.assign(static_cast<size_t>(slots_), -1);
            padded_.assign(static_cast<size_t>(width_) + 2 * static_cast<size_t>(maxHalf_), kNeutral);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    // Extremes of row y over half-width h (h at most maxHalf), one per column.
    const uint8_t* Row(int y, int h)
    {
        const size_t w = static_cast<size_t>(width_);
        const size_t slot = static_cast<size_t>(y % slots_);
        uint8_t* bank = &windows_[slot * static_cast<size_t>(maxHalf_ + 1) * w];
        if (slotRow_[slot] != y) {
            slotRow_[slot] = y;
            const uint8_t* src = plane_->data + static_cast<size_t>(y) * w;
            std::memcpy(bank, src, w);
            std::memcpy(&padded_[static_cast<size_t>(maxHalf_)], src, w);
            for (int k = 1; k <= maxHalf_; ++k) {
                const uint8_t* prev = bank + static_cast<size_t>(k - 1) * w;
                uint8_t* cur = bank + static_cast<size_t>(k) * w;
                const uint8_t* left = &padded_[static_cast<size_t>(maxHalf_ - k)];
                const uint8_t* right = &padded_[static_cast<size_t>(maxHalf_ + k)];
                for (size_t x = 0; x < w; ++x)
                    cur[x] = Pick(Pick(prev[x], left[x]), right[x]);
            }
        }
        return bank + static_cast<size_t>(h) * w;
    }

    static uint8_t Pick(uint8_t a, uint8_t b) { return kMax ? (a > b ? a : b) : (a < b ? a : b); }

private:
    const PixelBuffer* plane_ = nullptr;
    int width_ = 0;
    int maxHalf_ = 0;
    int slots_ = 0;
    std::vector<uint8_t> windows_;
    std::vector<int> slotRow_;
    std::vector<uint8_t> padded_;
};


// Disc extreme of src at every candidate pixel of the box; others come from `other`.
// isCandidate(value) selects the pixels that are computed.
template <bool kMax, typename Candidate, typename Other>
bool DiscFilter(const PixelBuffer* src, uint8_t* out, int r, Box box, Candidate isCandidate, Other other)
{
    const int W = src->width;
    const int H = src->height;
    const int rows = static_cast<int>(std::min<int64_t>(int64_t{2} * r + 1, H));
    // A window reaching past both ends of a row is the whole row.
    const int maxHalf = std::min(r, W - 1);
    std::vector<int> halfWidths;
    std::vector<uint8_t> acc;
    try {
        halfWidths.resize(static_cast<size_t>(r) + 1);
        acc.resize(static_cast<size_t>(W));
    } catch (const std::bad_alloc&) {
        return false;
    }
    DiscHalfWidths(r, halfWidths.data());
    const bool useWindows =
        static_cast<uint64_t>(maxHalf + 1) * static_cast<uint64_t>(W) * static_cast<uint64_t>(rows) <= gMorphologyWindowBankLimit;
    RowWindows<kMax> windows;
    RowExtremes<kMax> extremes;
    if (useWindows ? !windows.Init(src, maxHalf, rows) : !extremes.Init(src, rows))
        return false;
    const size_t left = static_cast<size_t>(box.left);
    const size_t right = static_cast<size_t>(std::max(box.left, box.right));
    for (int y = 0; y < H; ++y) {
        const uint8_t* in = src->data + static_cast<size_t>(y) * static_cast<size_t>(W);
        uint8_t* o = out + static_cast<size_t>(y) * static_cast<size_t>(W);
        if (y < box.top || y >= box.bottom || right <= left) {
            for (int x = 0; x < W; ++x)
                o[x] = other(in[x]);
            continue;
        }
        const int firstDy = std::max(-r, -y);
        const int lastDy = std::min(r, H - 1 - y);
        if (useWindows) {
            std::memcpy(&acc[left], in + left, right - left);
            for (int dy = firstDy; dy <= lastDy; ++dy) {
                const int hw = std::min(halfWidths[static_cast<size_t>(std::abs(dy))], maxHalf);
                const uint8_t* s = windows.Row(y + dy, hw);
                for (size_t x = left; x < right; ++x)
                    acc[x] = RowWindows<kMax>::Pick(acc[x], s[x]);
            }
        }
        for (int x = 0; x < W; ++x) {
            const size_t ux = static_cast<size_t>(x);
            if (ux < left || ux >= right || !isCandidate(in[x])) {
                o[x] = other(in[x]);
                continue;
            }
            if (useWindows) {
                o[x] = acc[ux];
                continue;
            }
            uint8_t best = in[x];
            for (int dy = firstDy; dy <= lastDy; ++dy) {
                const int hw = halfWidths[static_cast<size_t>(std::abs(dy))];
                const int a = std::max(0, x - hw);
                const int b = static_cast<int>(std::min<int64_t>(W - 1, int64_t{x} + hw));
                const uint8_t v = extremes.Query(y + dy, a, b);
                best = kMax ? std::max(best, v) : std::min(best, v);
            }
            o[x] = best;
        }
    }
    return true;
}

// Writes made (W x H bytes) into dst, reusing dst's block when it has the same size.
bool StoreResult(PixelBuffer* dst, int width, int height, const std::vector<uint8_t>& made)
{
    if (!AllocPlane8Buffer(dst, width, height))
        return false;
    std::memcpy(dst->data, made.data(), made.size());
    return true;
}

bool MakeScratch(std::vector<uint8_t>* scratch, const PixelBuffer* src)
{
    try {
        scratch->assign(PlaneBytes(src), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

void DiscHalfWidths(int r, int* halfWidths)
{
    const int64_t r2 = int64_t{r} * r;
    int k = r;
    for (int dy = 0; dy <= r; ++dy) {
        const int64_t room = r2 - int64_t{dy} * dy;
        while (k > 0 && int64_t{k} * k > room)
            --k;
        halfWidths[dy] = k;
    }
}

bool CChannelOP::GrowPlane8(const PixelBuffer* src, PixelBuffer* dst, int r)
{
    if (!HasData(src) || !dst)
        return false;
    // Beyond the image's width plus height a larger disc covers nothing more.
    r = std::clamp(r, 0, src->width + src->height);
    std::vector<uint8_t> out;
    if (!MakeScratch(&out, src))
        return false;
    Box box = BoundingBox(src);
    if (box.right > box.left) {
        box = Box{static_cast<int>(std::max<int64_t>(0, int64_t{box.left} - r)),
                  static_cast<int>(std::max<int64_t>(0, int64_t{box.top} - r)),
                  static_cast<int>(std::min<int64_t>(src->width, int64_t{box.right} + r)),
                  static_cast<int>(std::min<int64_t>(src->height, int64_t{box.bottom} + r))};
        if (!DiscFilter<true>(
                src, out.data(), r, box, [](uint8_t v) { return v < 255; }, [](uint8_t v) { return v; }))
            return false;
    }
    return StoreResult(dst, src->width, src->height, out);
}

bool CChannelOP::ShrinkPlane8(const PixelBuffer* src, PixelBuffer* dst, int r, bool releaseIfEmpty)
{
    if (!HasData(src) || !dst)
        return false;
    // Beyond the image's width plus height a larger disc covers nothing more.
    r = std::clamp(r, 0, src->width + src->height);
    std::vector<uint8_t> out;
    if (!MakeScratch(&out, src))
        return false;
    const Box box = BoundingBox(src);
    if (box.right - box.left < int64_t{2} * r || box.bottom - box.top < int64_t{2} * r || box.right <= box.left)
        return StoreResult(dst, src->width, src->height, out);
    if (!DiscFilter<false>(
            src, out.data(), r, box, [](uint8_t v) { return v != 0; }, [](uint8_t) { return uint8_t{0}; }))
        return false;
    if (!StoreResult(dst, src->width, src->height, out))
        return false;
    if (releaseIfEmpty && std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0; }))
        FreePlane8Buffer(dst);
    return true;
}

bool CChannelOP::PlaneBorderBand(const PixelBuffer* src, PixelBuffer* dst, int width)
{
    if (!HasData(src) || !dst)
        return false;
    width = std::max(width, 0);
    const int g = width / 2;
    const int s = width - g;
    ScopedPixelBuffer grown, shrunk;
    const size_t count = PlaneBytes(src);
    auto copy = [count, src](PixelBuffer* to) {
        if (!AllocPlane8Buffer(to, src->width, src->height))
            return false;
        std::memcpy(to->data, src->data, count);
        return true;
    };
    if (!(g == 0 ? copy(grown) : GrowPlane8(src, grown, g)))
        return false;
    if (!(s == 0 ? copy(shrunk) : ShrinkPlane8(src, shrunk, s, true)))
        return false;
    std::vector<uint8_t> band;
    if (!MakeScratch(&band, src))
        return false;
    bool any = false;
    for (size_t i = 0; i < count; ++i) {
        const int inner = shrunk->data ? shrunk->data[i] : 0;
        band[i] = static_cast<uint8_t>(std::abs(grown->data[i] - inner));
        any |= band[i] != 0;
    }
    if (!StoreResult(dst, src->width, src->height, band))
        return false;
    if (!any)
        FreePlane8Buffer(dst);
    return true;
}
