#include "algorithms/resample/seam_carving.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/algorithm_thread.h"

namespace {

// Gradient energy of an interior pixel of a one-byte plane: the larger of the horizontal and the
// vertical 3 x 3 differences, scaled back to a byte.
inline uint8_t GradientEnergy(const uint8_t* plane, size_t stride, int x, int y)
{
    const uint8_t* a = plane + static_cast<size_t>(y - 1) * stride;
    const uint8_t* b = a + stride;
    const uint8_t* c = b + stride;
    const int gx = (a[x - 1] + b[x - 1] + c[x - 1]) - (a[x + 1] + b[x + 1] + c[x + 1]);
    const int gy = (a[x - 1] + a[x] + a[x + 1]) - (c[x - 1] + c[x] + c[x + 1]);
    return static_cast<uint8_t>(std::min(255, std::max(std::abs(gx) / 3, std::abs(gy) / 3)));
}

inline uint8_t ProtectedEnergy(uint32_t energy, uint32_t protect)
{
    return static_cast<uint8_t>(((255 - protect) * energy + protect * 255) / 255);
}

void Transpose(const std::vector<uint8_t>& in, int width, int height, std::vector<uint8_t>& out)
{
    out.resize(in.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out[static_cast<size_t>(x) * height + y] = in[static_cast<size_t>(y) * width + x];
}

struct Accumulator {
    uint64_t sum[4] = {0, 0, 0, 0};
    uint32_t count = 0;
    void Add(const Bgra16Pixel& p)
    {
        sum[0] += p.b;
        sum[1] += p.g;
        sum[2] += p.r;
        sum[3] += p.a;
        ++count;
    }
    Bgra16Pixel Mean() const
    {
        return {static_cast<uint16_t>(sum[0] / count), static_cast<uint16_t>(sum[1] / count),
                static_cast<uint16_t>(sum[2] / count), static_cast<uint16_t>(sum[3] / count)};
    }
};

}  // namespace

int CContentAwareScale::Run()
{
    if (!CopySizedParams(&block, sizeof block, params))
        return 0;
    if (!source || !source->data || source->width < 1 || source->height < 1)
        return 0;
    if (!block.prepareOnly && !destination)
        return 0;
    const int W = source->width;
    const int H = source->height;
    const int tw = block.targetWidth;
    const int th = block.targetHeight;

    if (!block.prepareOnly) {
        if (tw == W && th == H) {
            SetProgress(100);
            return CopyBgra16Buffer(destination, source) ? 1 : 0;
        }
        // One side changes per carve, and only downward.
        const bool narrower = tw < W && th == H;
        const bool lower = th < H && tw == W;
        if (tw < 1 || th < 1 || !(narrower || lower))
            return 0;
        // Maps made for another picture size, or for a larger target, hold too few seams: a carve
        // with them would cut the picture off instead of narrowing it.
        const bool stale = !prepared_ || preparedSourceWidth_ != W || preparedSourceHeight_ != H ||
                           (narrower && preparedHalfTargetWidth_ > tw / 2) ||
                           (lower && preparedHalfTargetHeight_ > th / 2);
        if (stale && !Prepare())
            return 0;
        return Carve() ? 1 : 0;
    }
    return Prepare() ? 1 : 0;
}

void CContentAwareScale::FreeWorkBuffers()
{
    std::vector<uint16_t>().swap(vertical_);
    std::vector<uint16_t>().swap(horizontal_);
    prepared_ = false;
}

bool CContentAwareScale::Prepare()
{
    FreeWorkBuffers();
    if (!source || !source->data || source->width < 1 || source->height < 1)
        return false;
    const int W = source->width;
    const int H = source->height;
    if (W > kMaxContentAwareSide || H > kMaxContentAwareSide || block.targetWidth < 0 || block.targetHeight < 0)
        return false;
    const PixelBuffer* mask = block.protect;
    if (mask && (!mask->data || mask->width != W || mask->height != H))
        return false;

    const int hw = W / 2;
    const int hh = H / 2;
    halfWidth_ = hw;
    halfHeight_ = hh;
    try {
        luma_.assign(static_cast<size_t>(hw) * hh, 0);
        energy_.assign(static_cast<size_t>(hw) * hh, 0);
        for (int y = 0; y < hh; ++y) {
            const Bgra16Pixel* r0 = Bgra16Row(source, 2 * y);
            const Bgra16Pixel* r1 = Bgra16Row(source, 2 * y + 1);
            uint8_t* out = luma_.data() + static_cast<size_t>(y) * hw;
            for (int x = 0; x < hw; ++x) {
                auto lum = [](const Bgra16Pixel& p) { return (6u * p.g + 3u * p.r + p.b) / 10u; };
                const uint32_t sum = lum(r0[2 * x]) + lum(r0[2 * x + 1]) + lum(r1[2 * x]) + lum(r1[2 * x + 1]);
                out[x] = static_cast<uint8_t>(sum >> 10);
            }
        }
        for (int y = 1; y + 1 < hh; ++y)
            for (int x = 1; x + 1 < hw; ++x)
                energy_[static_cast<size_t>(y) * hw + x] = GradientEnergy(luma_.data(), hw, x, y);
        protect_.clear();
        if (mask) {
            protect_.resize(static_cast<size_t>(hw) * hh);
            for (int y = 0; y < hh; ++y)
                for (int x = 0; x < hw; ++x) {
                    const uint8_t a = mask->data[static_cast<size_t>(2 * y) * W + 2 * x];
                    protect_[static_cast<size_t>(y) * hw + x] = a;
                    uint8_t& e = energy_[static_cast<size_t>(y) * hw + x];
                    e = ProtectedEnergy(e, a);
                }
        }

        std::vector<uint8_t> lumaWork = luma_;
        std::vector<uint8_t> energyWork = energy_;
        std::vector<uint8_t> protectWork = protect_;
        SetProgress(10);
        if (IsAlgorithmCancelled())
            return false;
        const int halfTargetWidth = std::min(hw, block.targetWidth / 2);
        const int halfTargetHeight = std::min(hh, block.targetHeight / 2);
        if (!RemoveSeams(lumaWork, energyWork, protectWork, hw, hh, halfTargetWidth, vertical_, false))
            return false;
        SetProgress(55);
        if (IsAlgorithmCancelled())
            return false;
        // Horizontal seams are searched on the unshrunken planes, turned so that rows become columns.
        Transpose(luma_, hw, hh, lumaWork);
        Transpose(energy_, hw, hh, energyWork);
        if (!protect_.empty())
            Transpose(protect_, hw, hh, protectWork);
        if (!RemoveSeams(lumaWork, energyWork, protectWork, hh, hw, halfTargetHeight, horizontal_, true))
            return false;
        SetProgress(100);
        prepared_ = true;
        preparedSourceWidth_ = W;
        preparedSourceHeight_ = H;
        preparedHalfTargetWidth_ = halfTargetWidth;
        preparedHalfTargetHeight_ = halfTargetHeight;
        return true;
    } catch (const std::bad_alloc&) {
        FreeWorkBuffers();
        return false;
    }
}

// Removes vertical seams from a width x height plane pair until `target` columns are left, marking
// each removed pixel's original position in `order` with its seam's number.
bool CContentAwareScale::RemoveSeams(std::vector<uint8_t>& luma, std::vector<uint8_t>& energy,
                                     std::vector<uint8_t>& protect, int width, int height, int target,
                                     std::vector<uint16_t>& order, bool transposed)
{
    order.assign(static_cast<size_t>(width) * height, 0);
    if (width == 0 || height == 0)
        return true;
    const size_t stride = static_cast<size_t>(width);
    std::vector<uint32_t> cumulative(static_cast<size_t>(width) * height);
    // Original column of every compacted column, shifted along with the planes.
    std::vector<uint16_t> origin(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            origin[y * stride + x] = static_cast<uint16_t>(x);
    std::vector<int> seam(static_cast<size_t>(height));
    const int progressEnd = transposed ? 100 : 55;
    uint8_t* L = luma.data();
    uint8_t* E = energy.data();
    uint32_t* C = cumulative.data();
    uint8_t* P = protect.empty() ? nullptr : protect.data();

    int w = width;
    while (w > std::max(target, 0)) {
        for (int x = 0; x < w; ++x)
            C[x] = E[x];
        for (int y = 1; y < height; ++y) {
            const uint32_t* up = C + (y - 1) * stride;
            uint32_t* row = C + y * stride;
            const uint8_t* e = E + y * stride;
            if (w == 1) {
                row[0] = e[0] + up[0];
                continue;
            }
            row[0] = e[0] + std::min(up[0], up[1]);
            for (int x = 1; x + 1 < w; ++x)
                row[x] = e[x] + std::min(std::min(up[x - 1], up[x]), up[x + 1]);
            row[w - 1] = e[w - 1] + std::min(up[w - 2], up[w - 1]);
        }
        const uint32_t* bottom = C + (height - 1) * stride;
        int c = 0;
        for (int x = 1; x < w; ++x)
            if (bottom[x] < bottom[c])
                c = x;

        const auto number = static_cast<uint16_t>(width - w + 1);
        for (int y = height - 1;; --y) {
            seam[y] = c;
            const size_t at = y * stride + c;
            const size_t tail = static_cast<size_t>(w - c - 1);
            order[y * stride + origin[at]] = number;
            std::memmove(L + at, L + at + 1, tail);
            std::memmove(E + at, E + at + 1, tail);
            if (P)
                std::memmove(P + at, P + at + 1, tail);
            std::memmove(origin.data() + at, origin.data() + at + 1, tail * sizeof(uint16_t));
            if (y == 0)
                break;
            // Up to the least of the three above; ties go right, then straight up, then left.
            const uint32_t* up = C + (y - 1) * stride;
            int next = c;
            uint32_t best = up[c];
            if (c + 1 < w && up[c + 1] <= best) {
                next = c + 1;
                best = up[c + 1];
            }
            if (c > 0 && up[c - 1] < best)
                next = c - 1;
            c = next;
        }
        --w;

        // Only the two pixels beside the seam see new neighbours. Border pixels of the narrowed
        // plane stay as they are, which also keeps the update inside the row down to width 0. The
        // protection is weighed in again, or each seam passing a protected area would wear its
        // edge down to plain gradient energy.
        for (int y = 1; y + 1 < height; ++y) {
            for (int x = seam[y] - 1; x <= seam[y]; ++x)
                if (x >= 1 && x + 1 < w) {
                    const size_t at = y * stride + x;
                    E[at] = GradientEnergy(L, stride, x, y);
                    if (P)
                        E[at] = ProtectedEnergy(E[at], P[at]);
                }
        }
        if (w % 100 == 0) {
            SetProgress(progressEnd - w * 45 / width);
            if (IsAlgorithmCancelled())
                return false;
        }
    }
    return true;
}

bool CContentAwareScale::Carve()
{
    if (!prepared_ || !source || !source->data || !destination)
        return false;
    const int W = source->width;
    const int H = source->height;
    const bool narrower = block.targetWidth < W;
    const int target = narrower ? block.targetWidth : block.targetHeight;
    const int length = narrower ? W : H;     // pixels along a carved line
    const int lines = narrower ? H : W;      // carved lines
    const int mapLength = narrower ? halfWidth_ : halfHeight_;
    const int mapLines = narrower ? halfHeight_ : halfWidth_;
    if (target < 1 || target > length || W != preparedSourceWidth_ || H != preparedSourceHeight_)
        return false;
    // A source one pixel across has no half-resolution line to take the seam order from.
    if (mapLines == 0)
        return false;
    const std::vector<uint16_t>& map = narrower ? vertical_ : horizontal_;
    const int outWidth = narrower ? target : W;
    const int outHeight = narrower ? H : target;
    if (!AllocBgra16Buffer(destination, outWidth, outHeight))
        return false;
    std::memset(destination->data, 0, static_cast<size_t>(destination->byteCount));

    // Pixel addressing along a line and across lines, for both directions.
    const size_t srcAlong = narrower ? 1 : static_cast<size_t>(W);
    const size_t srcAcross = narrower ? static_cast<size_t>(W) : 1;
    const size_t dstAlong = narrower ? 1 : static_cast<size_t>(W);
    const size_t dstAcross = narrower ? static_cast<size_t>(outWidth) : 1;
    const Bgra16Pixel* src = Bgra16Pixels(source);
    Bgra16Pixel* dst = Bgra16Pixels(destination);
    const int e = length / 2 - target / 2;

    for (int line = 0; line < lines; ++line) {
        const uint16_t* m = map.data() + static_cast<size_t>(std::min(line / 2, mapLines - 1)) * mapLength;
        const Bgra16Pixel* in = src + line * srcAcross;
        Bgra16Pixel* out = dst + line * dstAcross;
        int produced = 0;
        auto emit = [&](const Accumulator& a) {
            if (produced < target)
                out[produced * dstAlong] = a.Mean();
            ++produced;
        };
        Accumulator previous;  // the second output pixel of the last kept entry, still open to merges
        bool hasPrevious = false;
        int run = 0;
        for (int c = 0; c < mapLength && produced < target; ++c) {
            if (m[c] >= 1 && m[c] < e) {
                ++run;
                continue;
            }
            Accumulator first;
            first.Add(in[2 * c * srcAlong]);
            const int runStart = 2 * (c - run);
            // Of the run's 2j columns the first j join the pixel before it, the last j the one after.
            if (hasPrevious)
                for (int s = runStart; s < runStart + run; ++s)
                    previous.Add(in[s * srcAlong]);
            for (int s = runStart + run; s < 2 * c; ++s)
                first.Add(in[s * srcAlong]);
            if (hasPrevious)
                emit(previous);
            emit(first);
            previous = Accumulator();
            previous.Add(in[(2 * c + 1) * srcAlong]);
            hasPrevious = true;
            run = 0;
        }
        if (hasPrevious && produced < target) {
            const int runStart = 2 * (mapLength - run);
            for (int s = runStart; s < runStart + run; ++s)
                previous.Add(in[s * srcAlong]);
            emit(previous);
        }
        // Too few kept pixels would leave zeroed pixels where picture belongs: refuse instead.
        if (produced < target)
            return false;
    }
    return true;
}
