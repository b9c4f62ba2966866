// The enlargement's finishing passes against their plain forms kept here: peak softening from a
// whole copy of the image, the final smoothing as a convolution of a copy, the two-tone map by full
// window scans, crispening from whole channel copies, grain through a whole grain plane; on odd
// sizes with random data, two-tone data and class maps where peaks are rare, common or everywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algorithms/filters/gauss_blur.h"
#include "algorithms/filters/plane_ops.h"
#include "algorithms/resample/x3_enlarge.h"
#include "core/colour.h"
#include "core/convolution.h"
#include "core/random15.h"

namespace x3_finishing_test {
namespace {

using planeops::Clamp16;
using planeops::Plane16Row;

struct Size {
    int w, h;
};
const Size kSizes[] = {{1, 1}, {3, 3}, {1, 97}, {97, 1}, {4, 5}, {6, 7}, {111, 86}};

std::string Label(Size s, int variant)
{
    return std::to_string(s.w) + "x" + std::to_string(s.h) + " variant " + std::to_string(variant);
}

void FillRandom(PixelBuffer* image, int w, int h, uint32_t seed)
{
    ASSERT_TRUE(AllocBgra16Buffer(image, w, h));
    std::mt19937 rng(seed);
    for (int i = 0; i < w * h; ++i) {
        uint16_t v[4];
        for (uint16_t& c : v) {
            const uint32_t r = rng();
            c = (r & 7) == 0 ? 0 : (r & 7) == 1 ? 65535 : static_cast<uint16_t>(r >> 8);
        }
        Bgra16Pixels(image)[i] = {v[0], v[1], v[2], v[3]};
    }
}

// An enlargement of a w x h source whose class map carries peaks with the given odds (in 8).
void PrepareEnlargement(CX3Enlarge& x3, Size s, int peakOdds, uint32_t seed)
{
    x3.width = s.w;
    x3.height = s.h;
    x3.width3 = 3 * s.w;
    x3.height3 = 3 * s.h;
    ASSERT_TRUE(AllocPlane16Buffer(&x3.classMap, s.w, s.h));
    std::mt19937 rng(seed);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            const uint32_t r = rng();
            const int peak = static_cast<int>(r % 8) < peakOdds ? 1 + static_cast<int>((r >> 3) % 15) : 0;
            Plane16Row(&x3.classMap, y)[x] = static_cast<uint16_t>((peak << 12) | ((r >> 8) & 0x0fff));
        }
}

void ReferenceSoftenPeaks(const CX3Enlarge& x3, PixelBuffer* t)
{
    ScopedPixelBuffer copy;
    ASSERT_TRUE(CopyBgra16Buffer(copy, t));
    for (int y = 1; y <= x3.height - 2; ++y)
        for (int x = 1; x <= x3.width - 2; ++x) {
            const int p = EdgePeak(x3.ClassAt(y, x));
            if (p < 1)
                continue;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    if (i == 1 && j == 1)
                        continue;
                    const int oy = 3 * y + i, ox = 3 * x + j;
                    const Bgra16Pixel* up = Bgra16Row(copy, oy - 1) + ox;
                    const Bgra16Pixel* mid = Bgra16Row(copy, oy) + ox;
                    const Bgra16Pixel* down = Bgra16Row(copy, oy + 1) + ox;
                    auto blur = [&](uint16_t Bgra16Pixel::*f) {
                        const int edges = up[0].*f + down[0].*f + mid[-1].*f + mid[1].*f;
                        const int corners = up[-1].*f + up[1].*f + down[-1].*f + down[1].*f;
                        const int b = (4 * (mid[0].*f) + 2 * edges + corners) >> 4;
                        return static_cast<uint16_t>((p * b + (15 - p) * (mid[0].*f)) / 15);
                    };
                    Bgra16Pixel& out = Bgra16Row(t, oy)[ox];
                    out.b = blur(&Bgra16Pixel::b);
                    out.g = blur(&Bgra16Pixel::g);
                    out.r = blur(&Bgra16Pixel::r);
                }
        }
}

TEST(X3FinishingTest, SoftenPeaksMatchesBlurringFromAWholeCopy)
{
    for (Size s : kSizes)
        for (int odds : {0, 1, 4, 8}) {
            CX3Enlarge x3;
            PrepareEnlargement(x3, s, odds, 11 + odds);
            ScopedPixelBuffer fast, slow;
            FillRandom(fast, x3.width3, x3.height3, 3 + odds);
            ASSERT_TRUE(CopyBgra16Buffer(slow, fast));
            ASSERT_TRUE(x3.SoftenPeaks(fast));
            ReferenceSoftenPeaks(x3, slow);
            ASSERT_EQ(0, std::memcmp(fast->data, slow->data, static_cast<size_t>(fast->byteCount))) << Label(s, odds);
        }
}

void ReferenceTwoToneMap(const PixelBuffer* grey, PixelBuffer* map)
{
    const int w = grey->width, h = grey->height, r = 4;
    ScopedPixelBuffer raw;
    ASSERT_TRUE(AllocPlane8Buffer(raw, w, h));
    std::memset(raw->data, 128, static_cast<size_t>(w) * h);
    auto at = [&](int y, int x) { return static_cast<int>(grey->data[static_cast<size_t>(y) * w + x]); };
    for (int y = r; y <= h - r - 1; ++y)
        for (int x = r; x <= w - r - 1; ++x) {
            int hi = 0, lo = 255, sum = 0;
            for (int i = -r; i <= r; ++i)
                for (int j = -r; j <= r; ++j) {
                    hi = std::max(hi, at(y + i, x + j));
                    lo = std::min(lo, at(y + i, x + j));
                    sum += at(y + i, x + j);
                }
            if (lo >= hi)
                continue;
            const int t = ((hi + lo) / 2 + sum / 81) / 2;
            int above = 0, below = 0;
            for (int i = -r; i <= r; ++i)
                for (int j = -r; j <= r; ++j) {
                    above += at(y + i, x + j) > t;
                    below += at(y + i, x + j) < t;
                }
            const int value = ((81 - above) * 255 / 81 + below * 255 / 81) / 2;
            raw->data[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(value);
        }
    CGaussBlur blur;
    ASSERT_TRUE(blur.BlurMask(raw, map, 1.0));
}

void ReferenceCrispen(const PixelBuffer* src, PixelBuffer* t)
{
    const int w = src->width, h = src->height;
    ScopedPixelBuffer grey, map, channel;
    ASSERT_TRUE(AllocPlane8Buffer(grey, w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Bgra16Pixel& p = Bgra16Row(src, y)[x];
            const int value = (6 * p.g + 3 * p.r + p.b) / 10;
            grey->data[static_cast<size_t>(y) * w + x] = SrgbEncode(static_cast<uint16_t>(value));
        }
    ReferenceTwoToneMap(grey, map);
    for (int c = 0; c < 3; ++c) {
        ASSERT_TRUE(ExtractChannel16(channel, t, c));
        uint16_t* out = reinterpret_cast<uint16_t*>(t->data);
        for (int y = 1; y <= h - 2; ++y)
            for (int x = 1; x <= w - 2; ++x) {
                const int m = map->data[static_cast<size_t>(y) * w + x];
                const int d = std::abs(m - 128);
                const int e = 256 - 2 * d;
                const int weight = TwoToneWeight(2 * d);
                if (e + weight <= 0)
                    continue;
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) {
                        const int oy = 3 * y + i, ox = 3 * x + j;
                        const int v = Plane16Row(channel, oy)[ox];
                        const int n[4] = {Plane16Row(channel, oy - 1)[ox], Plane16Row(channel, oy + 1)[ox],
                                          Plane16Row(channel, oy)[ox - 1], Plane16Row(channel, oy)[ox + 1]};
                        int extreme = v;
                        for (int k : n)
                            extreme = m > 128 ? std::min(extreme, k) : std::max(extreme, k);
                        out[(static_cast<size_t>(oy) * t->width + ox) * 4 + c] =
                            static_cast<uint16_t>((e * v + weight * extreme) / (e + weight));
                    }
            }
    }
}

// Two tones in blocks with a ragged boundary and some noise, or plain random values.
void FillGrey(PixelBuffer* grey, int w, int h, bool twoTone, uint32_t seed)
{
    ASSERT_TRUE(AllocPlane8Buffer(grey, w, h));
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t r = rng();
            grey->data[static_cast<size_t>(y) * w + x] =
                twoTone ? static_cast<uint8_t>(((x + (r & 3)) / 7 + y / 5) % 2 ? 230 - (r >> 29) : 20 + (r >> 29))
                        : static_cast<uint8_t>(r >> 24);
        }
}

TEST(X3FinishingTest, TwoToneMapMatchesFullWindowScans)
{
    const Size sizes[] = {{1, 1}, {8, 30}, {9, 9}, {30, 8}, {10, 57}, {131, 77}};
    for (Size s : sizes)
        for (int twoTone = 0; twoTone < 2; ++twoTone) {
            ScopedPixelBuffer grey, fast, slow;
            FillGrey(grey, s.w, s.h, twoTone == 1, 21 + twoTone);
            ASSERT_TRUE(CX3Enlarge::MakeTwoToneMap(grey, fast));
            ReferenceTwoToneMap(grey, slow);
            ASSERT_EQ(0, std::memcmp(fast->data, slow->data, static_cast<size_t>(s.w) * s.h)) << Label(s, twoTone);
        }
}

TEST(X3FinishingTest, CrispenMatchesTheChannelByChannelPass)
{
    BuildGammaTables();
    const Size sizes[] = {{1, 1}, {3, 3}, {2, 40}, {40, 2}, {12, 11}, {61, 47}};
    for (Size s : sizes)
        for (int variant = 0; variant < 2; ++variant) {
            CX3Enlarge x3;
            PrepareEnlargement(x3, s, 0, 1);
            ScopedPixelBuffer src, fast, slow;
            FillRandom(src, s.w, s.h, 40 + variant);
            if (variant == 1)  // two flat tones: the map leaves 128 and crispens hard
                for (int i = 0; i < s.w * s.h; ++i) {
                    const uint16_t v = (i / 3 + i / s.w) % 2 ? 60000 : 3000;
                    Bgra16Pixels(src)[i] = {v, v, v, 65535};
                }
            FillRandom(fast, x3.width3, x3.height3, 50 + variant);
            ASSERT_TRUE(CopyBgra16Buffer(slow, fast));
            ASSERT_TRUE(x3.CrispenTwoTone(src, fast));
            ReferenceCrispen(src, slow);
            const size_t bytes = static_cast<size_t>(fast->byteCount);
            ASSERT_EQ(0, std::memcmp(fast->data, slow->data, bytes)) << Label(s, variant);
        }
}

TEST(X3FinishingTest, FinalSmoothMatchesTheConvolutionOfACopy)
{
    const int32_t weights[9] = {1, 1, 1, 1, 4, 1, 1, 1, 1};
    const ConvKernel k{weights, 12, 3, 3, 1, 1};
    const Size sizes[] = {{1, 1}, {1, 977}, {977, 1}, {2, 2}, {333, 257}};
    for (Size s : sizes) {
        CX3Enlarge x3;
        ScopedPixelBuffer fast, slow;
        FillRandom(fast, s.w, s.h, 60);
        ASSERT_TRUE(ConvolveBgra16(&k, fast, slow));
        ASSERT_TRUE(x3.FinalSmooth(fast));
        ASSERT_EQ(0, std::memcmp(fast->data, slow->data, static_cast<size_t>(fast->byteCount))) << Label(s, 0);
    }
}

TEST(X3FinishingTest, GrainMatchesTheWholeGrainPlaneAndLeavesTheSameDrawsBehind)
{
    BuildGammaTables();
    // 993 - 32 (v - 1) table entries for magnitude v, as the plain form looks them up.
    std::vector<uint8_t> magnitudes;
    for (int v = 1; v <= 31; ++v)
        magnitudes.insert(magnitudes.end(), static_cast<size_t>(993 - 32 * (v - 1)), static_cast<uint8_t>(v));
    for (Size s : kSizes)
        for (int grain : {40, 1, -70, 5000}) {
            CX3Enlarge x3;
            x3.block.grain = grain;
            PrepareEnlargement(x3, s, 0, 1);
            ScopedPixelBuffer src, fast, slow;
            FillRandom(src, s.w, s.h, 9);
            FillRandom(fast, x3.width3, x3.height3, 5);
            ASSERT_TRUE(CopyBgra16Buffer(slow, fast));

            SeedRandom15(77);
            ASSERT_TRUE(x3.AddGrain(src, fast));
            const int nextFast = Random15();

            SeedRandom15(77);
            const size_t count = static_cast<size_t>(x3.width3) * x3.height3;
            std::vector<uint16_t> plane(count);
            for (size_t i = 0; i < count; ++i) {
                const int v = magnitudes[static_cast<size_t>(Random15() % 15872)];
                const int64_t a = std::clamp<int64_t>(v * int64_t{grain} * 10 / 30, -32768, 32767);
                plane[i] = Clamp16((Random15() & 1) ? 32768 + a : 32768 - a);
            }
            const int nextSlow = Random15();
            RgbToYcc16(slow);
            for (size_t i = 0; i < count; ++i)
                Bgra16Pixels(slow)[i].r = Clamp16(static_cast<int>(Bgra16Pixels(slow)[i].r) + plane[i] - 32768);
            YccToRgb16(slow);

            ASSERT_EQ(0, std::memcmp(fast->data, slow->data, static_cast<size_t>(fast->byteCount))) << Label(s, grain);
            EXPECT_EQ(nextFast, nextSlow) << Label(s, grain);

            ScopedPixelBuffer grainPlane;
            SeedRandom15(77);
            ASSERT_TRUE(x3.MakeGrainPlane(grainPlane));
            ASSERT_EQ(0, std::memcmp(grainPlane->data, plane.data(), count * 2)) << Label(s, grain);
        }
}

// A band of grain rows made sixteen pixels at a time equals the draws made one by one from the
// band's first row on: on rows that are no whole number of lanes or chunks, with grains whose values
// reach the clamp at either end, and with every first and last index of each magnitude drawn at
// least once (the test checks that it saw them all).
TEST(X3FinishingTest, GrainRowsEqualTheDrawsOneByOneAtEveryMagnitudeBoundary)
{
    std::vector<uint8_t> magnitudes;
    for (int v = 1; v <= 31; ++v)
        magnitudes.insert(magnitudes.end(), static_cast<size_t>(993 - 32 * (v - 1)), static_cast<uint8_t>(v));
    std::vector<int> boundaries;
    for (int i = 0; i < 15872; ++i)
        if (i == 0 || i == 15871 || magnitudes[static_cast<size_t>(i)] != magnitudes[static_cast<size_t>(i) + 1] ||
            magnitudes[static_cast<size_t>(i)] != magnitudes[static_cast<size_t>(i - 1)])
            boundaries.push_back(i);
    const int w3 = 999, h3 = 160, first = 3, end = 157;
    for (int grain : {5000, -1234, 200000, -200000}) {
        CX3Enlarge x3;
        x3.block.grain = grain;
        ScopedPixelBuffer fast, slow;
        FillRandom(fast, w3, h3, 61);
        ASSERT_TRUE(CopyBgra16Buffer(slow, fast));
        const uint32_t state = 0x9e3779b9u;
        ASSERT_TRUE(x3.AddGrainRows(fast, first, end, state));

        Random15Generator draws(state);
        for (size_t i = 0; i < 2 * static_cast<size_t>(w3) * first; ++i)
            draws.Next();
        std::vector<bool> seen(15872);
        ScopedPixelBuffer band;
        ASSERT_TRUE(AllocBgra16Buffer(band, w3, end - first));
        std::memcpy(band->data, Bgra16Row(slow, first), static_cast<size_t>(band->byteCount));
        RgbToYcc16(band);
        for (int i = 0; i < band->pixelCount; ++i) {
            const int index = draws.Next() % 15872;
            seen[static_cast<size_t>(index)] = true;
            const int v = magnitudes[static_cast<size_t>(index)];
            const int64_t a = std::clamp<int64_t>(v * int64_t{grain} * 10 / 30, -32768, 32767);
            const int value = Clamp16((draws.Next() & 1) ? 32768 + a : 32768 - a);
            Bgra16Pixels(band)[i].r = Clamp16(static_cast<int>(Bgra16Pixels(band)[i].r) + value - 32768);
        }
        YccToRgb16(band);
        std::memcpy(Bgra16Row(slow, first), band->data, static_cast<size_t>(band->byteCount));
        for (int b : boundaries)
            ASSERT_TRUE(seen[static_cast<size_t>(b)]) << "index " << b << " never drawn";
        ASSERT_EQ(0, std::memcmp(fast->data, slow->data, static_cast<size_t>(fast->byteCount))) << grain;
    }
}

}  // namespace
}  // namespace x3_finishing_test
