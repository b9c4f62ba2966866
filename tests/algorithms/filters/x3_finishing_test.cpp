// The enlargement's finishing passes against their plain forms kept here: peak softening from a
// whole copy of the image, grain through a whole grain plane, on odd sizes with random data and
// class maps where peaks are rare, common or everywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algorithms/filters/plane_ops.h"
#include "algorithms/resample/x3_enlarge.h"
#include "core/colour.h"
#include "core/random15.h"

namespace {

using planeops::Clamp16;
using planeops::Plane16Row;

struct Size {
    int w, h;
};
const Size kSizes[] = {{1, 1}, {3, 3}, {1, 97}, {97, 1}, {4, 5}, {111, 86}};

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

}  // namespace
