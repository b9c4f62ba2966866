#include "algorithms/tone/auto_level.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "algorithms/tone/point_rows.h"
#include "algorithms/tone/tone_lut.h"
#include "core/algorithm_thread.h"

namespace {

using Histogram = std::unique_ptr<uint32_t[]>;

enum class Statistic { Channels, Luminance };
enum class Stretch { Srgb, Linear };

// Counts levels over tiles of the source's rows on the tile workers. Each tile counts into one of a
// few sets of histograms that no other worker holds at that moment; the sets are summed at the
// end, so the counts are the same however the tiles fell.
class CLevelCount : public CAlgorithm {
public:
    static constexpr int kSlots = 9;  // more than the workers, so a free set is always found

    CLevelCount(Statistic statistic, int histograms) : statistic_(statistic), histograms_(histograms)
    {
        pointTiles = true;
    }

    int ProcessTile(AlgorithmTile* tile) override
    {
        const PixelBuffer* in = tile->inBuf;
        if (!in || !in->data)
            return 0;
        for (;;) {
            for (Slot& slot : slots_) {
                std::unique_lock<std::mutex> held(slot.lock, std::try_to_lock);
                if (!held)
                    continue;
                if (!slot.counts)
                    slot.counts.reset(new (std::nothrow) uint32_t[static_cast<size_t>(histograms_) * kToneLutSize]());
                if (!slot.counts)
                    return 0;
                Count(in, slot.counts.get());
                return 1;
            }
            std::this_thread::yield();
        }
    }

    // Sums the sets into `out` (histograms_ x 65536 entries); false when a tile failed.
    bool Total(uint32_t* out)
    {
        if (!success.load())
            return false;
        const size_t n = static_cast<size_t>(histograms_) * kToneLutSize;
        std::fill(out, out + n, 0u);
        for (Slot& slot : slots_) {
            if (!slot.counts)
                continue;
            const uint32_t* counts = slot.counts.get();
            for (size_t i = 0; i < n; ++i)
                out[i] += counts[i];
        }
        return true;
    }

private:
    struct Slot {
        std::mutex lock;
        Histogram counts;
    };

    void Count(const PixelBuffer* in, uint32_t* counts) const
    {
        const Bgra16Pixel* p = Bgra16Pixels(in);
        const size_t count = static_cast<size_t>(in->pixelCount);
        if (statistic_ == Statistic::Channels) {
            uint32_t* blue = counts;
            uint32_t* green = counts + kToneLutSize;
            uint32_t* red = counts + 2 * kToneLutSize;
            for (size_t i = 0; i < count; ++i) {
                ++blue[p[i].b];
                ++green[p[i].g];
                ++red[p[i].r];
            }
        } else {
            for (size_t i = 0; i < count; ++i)
                ++counts[(6 * p[i].g + 3 * p[i].r + p[i].b) / 10];
        }
    }

    Statistic statistic_;
    int histograms_;
    Slot slots_[kSlots];
};

bool RunAutoLevel(const PixelBuffer* src, PixelBuffer* dst, Statistic statistic, Stretch stretch,
                  uint64_t threshold)
{
    if (!src || !src->data) {
        // Nothing to level: the result is an empty image, never a stale one.
        FreePixelBuffer(dst);
        return false;
    }
    if (!dst)
        return false;
    const int histogramCount = statistic == Statistic::Channels ? 3 : 1;
    Histogram histograms(new (std::nothrow) uint32_t[static_cast<size_t>(histogramCount) * kToneLutSize]);
    std::unique_ptr<uint16_t[]> tables(new (std::nothrow) uint16_t[static_cast<size_t>(histogramCount) * kToneLutSize]);
    if (!histograms || !tables)
        return false;
    {
        CLevelCount count(statistic, histogramCount);
        if (!RunPointPass(count, src, nullptr) || !count.Total(histograms.get()))
            return false;
    }

    for (int c = 0; c < histogramCount; ++c) {
        const uint32_t* histogram = histograms.get() + static_cast<size_t>(c) * kToneLutSize;
        const int black = CAutoLevel::BlackPoint(histogram, threshold);
        const int white = CAutoLevel::WhitePoint(histogram, threshold);
        uint16_t* table = tables.get() + static_cast<size_t>(c) * kToneLutSize;
        if (stretch == Stretch::Srgb)
            BuildLevelsLut(table, black, white);
        else
            CAutoLevel::BuildLinearLut(table, black, white);
    }
    const uint16_t* blue = tables.get();
    const uint16_t* green = histogramCount == 3 ? blue + kToneLutSize : blue;
    const uint16_t* red = histogramCount == 3 ? blue + 2 * kToneLutSize : blue;
    return MapLutsInTiles(src, dst, red, green, blue);
}

uint64_t PerMilleThreshold(const PixelBuffer* src, double clip)
{
    const double pixels = src && src->data ? src->pixelCount : 0;
    const double t = std::trunc(pixels * clip / 1000.0);
    return t > 0 ? static_cast<uint64_t>(std::min(t, 1.0e18)) : 0;
}

uint64_t PixelCount(const PixelBuffer* src)
{
    return src && src->data ? static_cast<uint64_t>(src->pixelCount) : 0;
}

}  // namespace

int CAutoLevel::BlackPoint(const uint32_t* histogram, uint64_t threshold)
{
    uint64_t sum = 0;
    for (int level = 0; level < 30000; ++level) {
        sum += histogram[level];
        if (sum > threshold)
            return level;
    }
    return 30000;
}

int CAutoLevel::WhitePoint(const uint32_t* histogram, uint64_t threshold)
{
    uint64_t sum = 0;
    for (int level = 65535; level > 40000; --level) {
        sum += histogram[level];
        if (sum > threshold)
            return level;
    }
    return 40000;
}

void CAutoLevel::BuildLinearLut(uint16_t* table, int black, int white)
{
    for (int v = 0; v < kToneLutSize; ++v) {
        if (v < black)
            table[v] = 0;
        else if (v < white)
            table[v] = static_cast<uint16_t>((v - black) * 65535.0 / (white - black));
        else
            table[v] = 65535;
    }
}

bool CAutoLevel::AutoLevels(const PixelBuffer* src, PixelBuffer* dst, double clipPerMille)
{
    return RunAutoLevel(src, dst, Statistic::Channels, Stretch::Srgb, PerMilleThreshold(src, clipPerMille));
}

bool CAutoLevel::AutoLevelsLinear(const PixelBuffer* src, PixelBuffer* dst, double clipPerMille)
{
    return RunAutoLevel(src, dst, Statistic::Channels, Stretch::Linear, PerMilleThreshold(src, clipPerMille));
}

bool CAutoLevel::AutoContrast(const PixelBuffer* src, PixelBuffer* dst, unsigned int clipPerMille)
{
    // Unsigned 32-bit as stored; a product that would wrap is taken in 64 bits instead.
    const uint64_t threshold = PixelCount(src) * clipPerMille / 1000;
    return RunAutoLevel(src, dst, Statistic::Luminance, Stretch::Srgb, threshold);
}

bool CAutoLevel::AutoContrastLinear(const PixelBuffer* src, PixelBuffer* dst)
{
    return RunAutoLevel(src, dst, Statistic::Luminance, Stretch::Linear, 2 * PixelCount(src) / 1000);
}

bool ReplayAutoLevelsStep(const PixelBuffer* src, PixelBuffer* dst, uint8_t linear)
{
    CAutoLevel levels;
    return linear ? levels.AutoLevelsLinear(src, dst, 2.0) : levels.AutoLevels(src, dst, 2.0);
}

bool ReplayAutoContrastStep(const PixelBuffer* src, PixelBuffer* dst, uint8_t linear)
{
    CAutoLevel levels;
    return linear ? levels.AutoContrastLinear(src, dst) : levels.AutoContrast(src, dst, 2);
}
