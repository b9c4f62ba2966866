// The deblur's working passes against plain per-pixel formulas kept here: the limits (window
// extremes that skip edge pixels) and the whole band (residual solve, correction passes, ringing
// suppression) on odd sizes, random and structured data, every limit mode, and kernels with
// negative weights and off-centre origins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "algorithms/filters/iter_anti_blur.h"
#include "algorithms/filters/plane_ops.h"
#include "core/colour.h"
#include "core/convolution.h"
#include "core/vector_clones.h"

namespace iter_anti_blur_fast_test {
namespace {

using planeops::Clamp16;
using planeops::Plane16Row;

constexpr int kOffset = 32768;

uint16_t* Values(PixelBuffer* p)
{
    return reinterpret_cast<uint16_t*>(p->data);
}

size_t Count(const PixelBuffer* p)
{
    return static_cast<size_t>(p->width) * p->height;
}

// ---- the plain formulas ----

void ReferenceLimits(const PixelBuffer* observed, const DeblurParams& b, PixelBuffer* limits)
{
    const int w = observed->width;
    const int h = observed->height;
    ASSERT_TRUE(AllocPlane16Buffer(limits, w, h));
    uint16_t* out = Values(limits);
    if (b.limitMode == 0) {
        std::fill(out, out + Count(observed), static_cast<uint16_t>(0xFF00));
        return;
    }
    std::vector<uint8_t> e(Count(observed), 0);
    int64_t histogram[256] = {};
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const int c = Plane16Row(observed, y)[x];
            const uint16_t* up = Plane16Row(observed, y - 1);
            const uint16_t* mid = Plane16Row(observed, y);
            const uint16_t* down = Plane16Row(observed, y + 1);
            const int d = std::max({std::abs(c - mid[x - 1]), std::abs(c - mid[x + 1]), std::abs(c - up[x]),
                                    std::abs(c - down[x])});
            e[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(d / 256);
            ++histogram[d / 256];
        }
    const int64_t needed = 8 * static_cast<int64_t>(w) * h / 100;
    int threshold = 7;
    int64_t atLeast = 0;
    for (int k = 255; k >= 8; --k) {
        atLeast += histogram[k];
        if (atLeast >= needed) {
            threshold = k;
            break;
        }
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool edge = e[static_cast<size_t>(y) * w + x] > threshold;
            int hi = Plane16Row(observed, y)[x];
            int lo = hi;
            const int x0 = std::max(0, x - b.originX), x1 = std::min(w - 1, x - b.originX + b.kernelWidth - 1);
            const int y0 = std::max(0, y - b.originY), y1 = std::min(h - 1, y - b.originY + b.kernelHeight - 1);
            for (int yy = y0; yy <= y1; ++yy)
                for (int xx = x0; xx <= x1; ++xx) {
                    if (!edge && e[static_cast<size_t>(yy) * w + xx] > threshold)
                        continue;
                    hi = std::max(hi, static_cast<int>(Plane16Row(observed, yy)[xx]));
                    lo = std::min(lo, static_cast<int>(Plane16Row(observed, yy)[xx]));
                }
            out[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(((hi >> 8) << 8) | (lo >> 8));
        }
}

void ReferenceEdgeMagnitude(const PixelBuffer* src, PixelBuffer* dst)
{
    const int w = src->width, h = src->height;
    ASSERT_TRUE(AllocPlane16Buffer(dst, w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
                Plane16Row(dst, y)[x] = 32896;
                continue;
            }
            auto at = [&](int dy, int dx) { return static_cast<int>(Plane16Row(src, y + dy)[x + dx]); };
            const int left = at(-1, -1) + at(0, -1) + at(1, -1);
            const int right = at(-1, 1) + at(0, 1) + at(1, 1);
            const int top = at(-1, -1) + at(-1, 0) + at(-1, 1);
            const int bottom = at(1, -1) + at(1, 0) + at(1, 1);
            Plane16Row(dst, y)[x] = static_cast<uint16_t>(std::max(std::abs(left - right), std::abs(top - bottom)) / 3);
        }
}

void ReferenceSmoothWhereWeighted(PixelBuffer* plane, const PixelBuffer* weights)
{
    const int w = plane->width, h = plane->height;
    std::vector<uint16_t> copy(Values(plane), Values(plane) + Count(plane));
    auto at = [&](int y, int x) { return static_cast<int>(copy[static_cast<size_t>(y) * w + x]); };
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const int f = Plane16Row(weights, y)[x] >> 8;
            if (f <= 0)
                continue;
            const int cross = at(y, x) + at(y, x - 1) + at(y, x + 1) + at(y - 1, x) + at(y + 1, x);
            const int diagonals = at(y - 1, x - 1) + at(y - 1, x + 1) + at(y + 1, x - 1) + at(y + 1, x + 1);
            const int s = (2 * cross + diagonals) / 14;
            Plane16Row(plane, y)[x] = static_cast<uint16_t>(((255 - f) * at(y, x) + f * s) / 255);
        }
}

struct ReferenceDeblur {
    DeblurParams b;
    std::vector<int32_t> kernel, rotated;
    CIterAntiBlur ringing;  // builds the ring kernel

    void SuppressRinging(PixelBuffer* result)
    {
        ScopedPixelBuffer g, y;
        ReferenceEdgeMagnitude(result, g);
        std::vector<int32_t> ring;
        int32_t divisor = 0;
        int rw = 0, rh = 0;
        ASSERT_TRUE(ringing.BuildRingKernel(&ring, &divisor, &rw, &rh));
        const ConvKernel k{ring.data(), divisor, rw, rh, b.originX + 2, b.originY + 2};
        ASSERT_TRUE(AllocPlane16Buffer(y, result->width, result->height));
        ASSERT_TRUE(ConvolvePlane16(&k, g, y));
        uint16_t* z = Values(y);
        const uint16_t* gv = Values(g);
        int lo = 65535, hi = 0;
        for (size_t i = 0; i < Count(result); ++i) {
            const int sum = std::min(65535, static_cast<int>(z[i]) + gv[i]);
            const int v = std::max(0, sum - 3 * gv[i] / 2);
            z[i] = static_cast<uint16_t>(v);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        if (hi > lo)
            for (size_t i = 0; i < Count(result); ++i) {
                const int64_t v = static_cast<int64_t>(z[i] - lo) * 65535 / (hi - lo);
                z[i] = static_cast<uint16_t>(v < 16384 ? 4 * v : 65535);
            }
        ReferenceSmoothWhereWeighted(result, y);
    }

    ConvKernel Blur() const { return {kernel.data(), b.divisor, b.kernelWidth, b.kernelHeight, b.originX, b.originY}; }
    ConvKernel Rotated() const
    {
        return {rotated.data(), b.divisor, b.kernelWidth, b.kernelHeight, b.kernelWidth - b.originX - 1,
                b.kernelHeight - b.originY - 1};
    }

    explicit ReferenceDeblur(const DeblurParams& p) : b(p)
    {
        kernel.assign(p.weights, p.weights + p.kernelWidth * p.kernelHeight);
        rotated.resize(kernel.size());
        for (size_t i = 0; i < kernel.size(); ++i)
            rotated[i] = kernel[kernel.size() - 1 - i];
        EXPECT_TRUE(ringing.PrepareBlock(&p));
    }

    void Solve(const PixelBuffer* residual, PixelBuffer* estimate, int iterations)
    {
        const ConvKernel k = Blur(), kr = Rotated();
        ScopedPixelBuffer t, u;
        ASSERT_TRUE(AllocPlane16Buffer(t, estimate->width, estimate->height));
        ASSERT_TRUE(AllocPlane16Buffer(u, estimate->width, estimate->height));
        const uint16_t* rv = reinterpret_cast<const uint16_t*>(residual->data);
        for (int n = 0; n < iterations; ++n) {
            ASSERT_TRUE(ConvolvePlane16(&k, estimate, t));
            for (size_t i = 0; i < Count(estimate); ++i)
                Values(u)[i] = Clamp16(static_cast<int>(rv[i]) - Values(t)[i] + kOffset);
            ASSERT_TRUE(ConvolvePlane16(&kr, u, t));
            for (size_t i = 0; i < Count(estimate); ++i)
                Values(estimate)[i] = Clamp16(static_cast<int>(Values(estimate)[i]) + Values(t)[i] - kOffset);
        }
    }

    void Plane(const PixelBuffer* observed, PixelBuffer* result, int iterations)
    {
        const ConvKernel k = Blur(), kr = Rotated();
        const int w = observed->width, h = observed->height;
        ScopedPixelBuffer limits, s, r;
        ASSERT_TRUE(AllocPlane16Buffer(result, w, h));
        std::memcpy(result->data, observed->data, Count(observed) * 2);
        ReferenceLimits(observed, b, limits);
        ASSERT_TRUE(AllocPlane16Buffer(s, w, h));
        ASSERT_TRUE(AllocPlane16Buffer(r, w, h));
        const uint16_t* p = reinterpret_cast<const uint16_t*>(observed->data);
        ASSERT_TRUE(ConvolvePlane16(&k, result, s));
        for (size_t i = 0; i < Count(observed); ++i)
            Values(r)[i] = Clamp16(static_cast<int>(p[i]) - Values(s)[i] + kOffset);
        Solve(r, s, iterations);
        for (size_t i = 0; i < Count(observed); ++i)
            Values(result)[i] = Clamp16(static_cast<int>(Values(result)[i]) + Values(s)[i] - kOffset);
        const int passes = iterations >= b.iterations ? 8 : 4;
        static constexpr int kStrength[3] = {60, 90, 100};
        for (int pass = 0; pass < passes; ++pass) {
            ASSERT_TRUE(ConvolvePlane16(&k, result, s));
            for (size_t i = 0; i < Count(observed); ++i)
                Values(r)[i] = Clamp16(static_cast<int>(p[i]) - Values(s)[i] + kOffset);
            ASSERT_TRUE(ConvolvePlane16(&kr, r, s));
            if (b.limitMode < 0 || b.limitMode > 2)
                continue;
            const int strength = kStrength[b.limitMode];
            for (size_t i = 0; i < Count(observed); ++i) {
                const int hi = Values(limits)[i] >> 8;
                const int lo = Values(limits)[i] & 0xff;
                const int v = static_cast<int>(Values(result)[i]) + Values(s)[i] - kOffset;
                const int upper = (strength * (256 * hi - 65535) + 6553500) / 100;
                const int lower = (256 * lo * strength) / 100;
                Values(result)[i] = Clamp16(std::max(lower, std::min(upper, v)));
            }
        }
    }

    void Band(const PixelBuffer* in, PixelBuffer* out)
    {
        ASSERT_TRUE(CopyBgra16Buffer(out, in));
        RgbToYcc16(out);
        ScopedPixelBuffer plane, result;
        const int channels[3] = {2, 1, 0};
        for (int k = 0; k < 3; ++k) {
            ASSERT_TRUE(ExtractChannel16(plane, out, channels[k]));
            Plane(plane, result, k == 0 ? b.iterations : b.iterations / 3);
            if (k == 2)
                SuppressRinging(result);
            planeops::InsertPlane16(result, channels[k], out);
        }
        YccToRgb16(out);
    }
};

// ---- data ----

enum class Data { kRandom, kExtremes, kBlocks };

void Fill(PixelBuffer* image, int w, int h, Data data, uint32_t seed)
{
    ASSERT_TRUE(AllocBgra16Buffer(image, w, h));
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Bgra16Pixel& p = Bgra16Row(image, y)[x];
            uint16_t v[4];
            for (uint16_t& c : v) {
                switch (data) {
                case Data::kRandom:
                    c = static_cast<uint16_t>(rng());
                    break;
                case Data::kExtremes:
                    c = (rng() & 1) ? 65535 : 0;
                    break;
                case Data::kBlocks:
                    // Flat tiles with a little noise: few edge pixels, long flat runs.
                    c = static_cast<uint16_t>(((x / 13 + y / 7) % 3) * 30000 + (rng() & 255));
                    break;
                }
            }
            p = {v[0], v[1], v[2], v[3]};
        }
}

struct KernelCase {
    const char* name;
    std::vector<int32_t> weights;
    int w, h, ox, oy, divisor;
};

const std::vector<KernelCase>& Kernels()
{
    static const std::vector<KernelCase> kernels = {
        {"binomial5", {0, 1, 2, 1, 0, 1, 4, 6, 4, 1, 2, 6, 9, 6, 2, 1, 4, 6, 4, 1, 0, 1, 2, 1, 0}, 5, 5, 2, 2, 65},
        {"box3", {1, 2, 1, 2, 4, 2, 1, 2, 1}, 3, 3, 1, 1, 16},
        {"sharpen-corner", {-1, -2, 0, -1, 12, 1, -3, 5, 2, 0, -1, 4}, 4, 3, 0, 2, 16},
        {"row7-right", {1, 2, 3, 4, 3, 2, 1}, 7, 1, 6, 0, -16},
        {"column6", {3, -1, 2, 2, -1, 3}, 1, 6, 0, 1, 8},
        {"single", {1}, 1, 1, 0, 0, 1},
        // Sums beyond 2^24 (quotients in double) and beyond 32 bits (the 64-bit plane passes).
        {"heavy", {100, 300, 100, 300, 1000, 300, 100, 300, 100}, 3, 3, 1, 1, 2600},
        {"huge", {20000, -5000, 30000, 1000}, 2, 2, 1, 0, 46000},
        // Centred 5 x 5 kernels: symmetric with negative weights (the folded rows and columns), and
        // one corner off the symmetry (the general sums).
        {"symmetric5-signed",
         {-1, 0, 2, 0, -1, 0, 3, -4, 3, 0, 2, -4, 20, -4, 2, 0, 3, -4, 3, 0, -1, 0, 2, 0, -1}, 5, 5, 2, 2, 20},
        {"lopsided5", {1, 1, 2, 1, 0, 1, 4, 6, 4, 1, 2, 6, 9, 6, 2, 1, 4, 6, 4, 1, 0, 1, 2, 1, 0}, 5, 5, 2, 2, 66},
    };
    return kernels;
}

DeblurParams Block(const KernelCase& k, int iterations, int mode)
{
    DeblurParams p{};
    p.size = sizeof(DeblurParams);
    p.weights = k.weights.data();
    p.kernelWidth = k.w;
    p.kernelHeight = k.h;
    p.originX = k.ox;
    p.originY = k.oy;
    p.divisor = k.divisor;
    p.iterations = iterations;
    p.limitMode = mode;
    return p;
}

struct Size {
    int w, h;
};
const Size kSizes[] = {{1, 1}, {1, 977}, {977, 1}, {2, 3}, {333, 257}};

std::string Label(const KernelCase& k, Size s, int data, int mode)
{
    return std::string(k.name) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) + " data " +
           std::to_string(data) + " mode " + std::to_string(mode);
}

// The enlargement's kernel divides its sums by one multiply: every sum its weights can give on 16-bit
// values has the integer quotient.
TEST(IterAntiBlurPassesTest, QuotientBy65IsTheIntegerQuotientOfEverySum)
{
    int32_t wrong = -1;
    for (int32_t sum = 0; sum <= 65 * 65535 && wrong < 0; ++sum)
        if (QuotientBy65(sum) != sum / 65)
            wrong = sum;
    EXPECT_EQ(wrong, -1);
}

// The wide sums take the quotient less 32768 by a multiply-add rounded down, with no integer step:
// every sum, the ends 0 and 65 x 65535 and each multiple of 65 among them, gives the integer's.
TEST(IterAntiBlurPassesTest, BiasedQuotientBy65IsTheIntegerQuotientLess32768OfEverySum)
{
    int32_t wrong = -1;
    for (int32_t sum = 0; sum <= 65 * 65535 && wrong < 0; ++sum)
        if (BiasedQuotientBy65(sum) != sum / 65 - 32768)
            wrong = sum;
    EXPECT_EQ(wrong, -1);
}

// Five-wide and five-tall windows go in one pass along the rows and one down the columns: off-centre
// origins clip them at different sides, and planes narrower than a vector, or of a few more rows
// than the window, take both the whole windows and the clipped ones. Windows of 5 x 5 go down the
// columns first, along the row in pieces of 2048: rows just over one and two pieces put windows
// across the pieces' seams and a last piece of 1 to 4 pixels.
TEST(IterAntiBlurPassesTest, LimitsMatchThePlainWindowScan)
{
    std::vector<KernelCase> kernels = Kernels();
    std::vector<int32_t> wide(32 * 32, 1);
    kernels.push_back({"wide32", wide, 32, 32, 31, 0, 1024});
    std::vector<int32_t> box5(25, 1);
    kernels.push_back({"box5-top-left", box5, 5, 5, 0, 0, 25});
    kernels.push_back({"box5-low-right", box5, 5, 5, 4, 3, 25});
    std::vector<Size> sizes(std::begin(kSizes), std::end(kSizes));
    sizes.insert(sizes.end(), {{17, 9}, {70, 6}, {5, 5}, {2049, 7}, {4100, 6}});
    for (const KernelCase& k : kernels)
        for (Size s : sizes)
            for (int data = 0; data < 3; ++data) {
                ScopedPixelBuffer image, plane, fast, slow;
                Fill(image, s.w, s.h, static_cast<Data>(data), 17 + data);
                ASSERT_TRUE(ExtractChannel16(plane, image, data));
                for (int mode : {0, 1, 2}) {
                    const DeblurParams p = Block(k, 3, mode);
                    CIterAntiBlur deblur;
                    ASSERT_TRUE(deblur.PrepareBlock(&p));
                    ASSERT_TRUE(deblur.BuildLimits(plane, fast));
                    ReferenceLimits(plane, p, slow);
                    ASSERT_EQ(0, std::memcmp(fast->data, slow->data, Count(plane) * 2)) << Label(k, s, data, mode);
                }
            }
}

// The edge levels of 8 and above are counted whole however they fall: runs of eight levels are
// listed in batches of 256 before they are counted, so rows a little past one and two batches wide
// check a run at a batch's end and the runs after it, with no edges, every run an edge, and edges
// that come and go in clusters; rows of 1 to 3 pixels have no run at all.
TEST(IterAntiBlurPassesTest, EdgeLevelsOfEveryRunAreCounted)
{
    enum class Edges { kNone, kEverywhere, kClusters };
    for (int w : {1, 3, 10, 17, 2058, 2067, 4133})
        for (Edges edges : {Edges::kNone, Edges::kEverywhere, Edges::kClusters}) {
            constexpr int h = 6;
            ScopedPixelBuffer plane;
            ASSERT_TRUE(AllocPlane16Buffer(plane, w, h));
            std::mt19937 rng(static_cast<uint32_t>(w * 3 + static_cast<int>(edges)));
            bool on = false;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    if (rng() % 24 == 0)
                        on = !on;
                    const bool edge = edges == Edges::kEverywhere || (edges == Edges::kClusters && on);
                    // Steps of up to 2047 stay below level 8; a pixel far from its neighbours is above.
                    uint16_t v = static_cast<uint16_t>(30000 + rng() % 1000);
                    if (edge && rng() % 3 == 0)
                        v = static_cast<uint16_t>(rng() % 2 ? 65535 - rng() % 9000 : rng() % 9000);
                    Values(plane)[static_cast<size_t>(y) * w + x] = v;
                }
            int64_t expected[256] = {};
            for (int y = 1; y < h - 1; ++y)
                for (int x = 1; x < w - 1; ++x) {
                    const uint16_t* up = Plane16Row(plane, y - 1);
                    const uint16_t* mid = Plane16Row(plane, y);
                    const uint16_t* down = Plane16Row(plane, y + 1);
                    const int c = mid[x];
                    const int d = std::max({std::abs(c - mid[x - 1]), std::abs(c - mid[x + 1]),
                                            std::abs(c - up[x]), std::abs(c - down[x])});
                    ++expected[d / 256];
                }
            uint32_t histogram[4][256] = {};
            std::vector<uint8_t> level(static_cast<size_t>(w));
            // In two calls, as the bands count theirs.
            CIterAntiBlur::CountEdgeLevels(plane, 0, 3, histogram, level.data());
            CIterAntiBlur::CountEdgeLevels(plane, 3, h, histogram, level.data());
            int wrong = -1;
            for (int k = 255; k >= 8 && wrong < 0; --k)
                if (int64_t{histogram[0][k]} + histogram[1][k] + histogram[2][k] + histogram[3][k] != expected[k])
                    wrong = k;
            EXPECT_EQ(wrong, -1) << "width " << w << " edges " << static_cast<int>(edges);
            if (edges != Edges::kNone && w > 100) {
                EXPECT_GT(std::accumulate(expected + 8, expected + 256, int64_t{0}), 0) << "width " << w;
            }
        }
}

// The edge levels go 32 pixels at a time where the processor can, with a masked group at a row's
// end and the counts listed a segment of 1024 at a time: rows whose inner pixels number just under,
// at and over one and two groups and a segment, with steps of 0 to 65535 (level 255) and steps of
// 2047 and 2048 (levels 7 and 8, the least that is counted) up to the row ends. The counts of 8 and
// above and the limits are those of the plain formulas.
TEST(IterAntiBlurPassesTest, EdgeLevelsHoldAtRowEndsAndExtremes)
{
    enum class Steps { kExtremes, kAroundLevel8, kRandom };
    for (int w : {3, 4, 33, 34, 35, 65, 66, 67, 1025, 1026, 1058, 1059})
        for (Steps steps : {Steps::kExtremes, Steps::kAroundLevel8, Steps::kRandom}) {
            constexpr int h = 5;
            ScopedPixelBuffer plane, fast, slow;
            ASSERT_TRUE(AllocPlane16Buffer(plane, w, h));
            std::mt19937 rng(static_cast<uint32_t>(w * 7 + static_cast<int>(steps)));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    uint16_t v = static_cast<uint16_t>(rng());
                    if (steps == Steps::kExtremes)
                        v = rng() % 2 ? 65535 : 0;
                    else if (steps == Steps::kAroundLevel8)
                        v = static_cast<uint16_t>(30000 + ((x + y) % 2) * (2047 + rng() % 2));
                    Plane16Row(plane, y)[x] = v;
                }
            int64_t expected[256] = {};
            for (int y = 1; y < h - 1; ++y)
                for (int x = 1; x < w - 1; ++x) {
                    const uint16_t* mid = Plane16Row(plane, y);
                    const int c = mid[x];
                    const int d = std::max({std::abs(c - mid[x - 1]), std::abs(c - mid[x + 1]),
                                            std::abs(c - Plane16Row(plane, y - 1)[x]),
                                            std::abs(c - Plane16Row(plane, y + 1)[x])});
                    ++expected[d / 256];
                }
            uint32_t histogram[4][256] = {};
            std::vector<uint8_t> level(static_cast<size_t>(w));
            CIterAntiBlur::CountEdgeLevels(plane, 0, h, histogram, level.data());
            const std::string label = "width " + std::to_string(w) + " steps " + std::to_string(static_cast<int>(steps));
            for (int k = 8; k < 256; ++k)
                ASSERT_EQ(int64_t{histogram[0][k]} + histogram[1][k] + histogram[2][k] + histogram[3][k], expected[k])
                    << label << " level " << k;
            const DeblurParams p = Block(Kernels()[0], 3, 2);
            CIterAntiBlur deblur;
            ASSERT_TRUE(deblur.PrepareBlock(&p));
            ASSERT_TRUE(deblur.BuildLimits(plane, fast));
            ReferenceLimits(plane, p, slow);
            ASSERT_EQ(0, std::memcmp(fast->data, slow->data, Count(plane) * 2)) << label;
        }
}

TEST(IterAntiBlurPassesTest, LimitsSkipEdgePixelsAroundFlatOnes)
{
    // A thin bright line across a dim field: the line and the rows beside it are the edge set. A dim
    // pixel two rows off keeps its own dim range; a line pixel sees the whole window.
    ScopedPixelBuffer plane, limits;
    ASSERT_TRUE(AllocPlane16Buffer(plane, 40, 40));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            Plane16Row(plane, y)[x] = static_cast<uint16_t>(y == 20 ? 60000 : 1000 + 256 * ((x + y) % 3));
    const KernelCase& k = Kernels()[0];
    const DeblurParams p = Block(k, 3, 2);
    CIterAntiBlur deblur;
    ASSERT_TRUE(deblur.PrepareBlock(&p));
    ASSERT_TRUE(deblur.BuildLimits(plane, limits));
    EXPECT_EQ(Plane16Row(limits, 18)[10] >> 8, (1000 + 512) >> 8);
    EXPECT_EQ(Plane16Row(limits, 17)[10] >> 8, (1000 + 512) >> 8);
    EXPECT_EQ(Plane16Row(limits, 20)[10] >> 8, 60000 >> 8);
    EXPECT_EQ(Plane16Row(limits, 20)[10] & 0xff, 1000 >> 8);
}

TEST(IterAntiBlurPassesTest, WholeBandMatchesThePlainPasses)
{
    BuildGammaTables();
    struct Run {
        size_t kernel;
        int iterations;
        int mode;
    } runs[] = {{0, 3, 2}, {0, 4, 1}, {1, 3, 0}, {2, 3, 2}, {2, 1, 1}, {3, 6, 2},
                {4, 3, 3}, {5, 0, 2}, {0, 0, 0}, {6, 3, 2}, {7, 3, 1}, {8, 3, 2}, {9, 3, 2}};
    int turn = 0;
    for (const Run& run : runs) {
        const KernelCase& k = Kernels()[run.kernel];
        ++turn;
        for (Size s : kSizes)
            for (int data = 0; data < 3; ++data) {
                // The large size takes one kind of data per run, in turn.
                if (s.w * s.h > 10000 && data != turn % 3)
                    continue;
                ScopedPixelBuffer image, fast, slow;
                Fill(image, s.w, s.h, static_cast<Data>(data), 5 + data);
                DeblurParams p = Block(k, run.iterations, run.mode);
                CIterAntiBlur deblur;
                deblur.source = image;
                deblur.destination = fast;
                deblur.params = &p;
                ASSERT_TRUE(deblur.RunUntiled()) << Label(k, s, data, run.mode);
                ScopedPixelBuffer inPlace;
                ASSERT_TRUE(CopyBgra16Buffer(inPlace, image));
                CIterAntiBlur again;
                again.params = &p;
                ASSERT_TRUE(again.RunInPlace(inPlace));
                ASSERT_EQ(0, std::memcmp(fast->data, inPlace->data, Count(image) * 8)) << Label(k, s, data, run.mode);
                ReferenceDeblur reference(p);
                reference.Band(image, slow);
                ASSERT_EQ(0, std::memcmp(fast->data, slow->data, Count(image) * 8))
                    << Label(k, s, data, run.mode) << " iterations " << run.iterations;
            }
    }
}

// Whether the deblur's 512-bit sums run here.
bool WideSumsRun()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    return HasWide512();
#else
    return false;
#endif
}

// The deblur of `image` in one piece and in `bands` lockstep bands gives what the plain passes give;
// *pairs takes the rows the bands updated two at a time, *firstPairs the rows of the first blur they
// made two at a time.
void ExpectThePlainPassesResult(DeblurParams p, PixelBuffer* image, int bands, const std::string& label,
                                size_t* pairs = nullptr, size_t* firstPairs = nullptr)
{
    ScopedPixelBuffer slow;
    ReferenceDeblur reference(p);
    reference.Band(image, slow);

    ScopedPixelBuffer inPlace;
    ASSERT_TRUE(CopyBgra16Buffer(inPlace, image));
    CIterAntiBlur whole;
    whole.params = &p;
    ASSERT_TRUE(whole.RunInPlace(inPlace));
    EXPECT_EQ(0, std::memcmp(slow->data, inPlace->data, Count(image) * 8)) << label;

    CIterAntiBlur deblur;
    deblur.params = &p;
    CIterAntiBlur::ImageWork work;
    DeblurBands passes;
    ASSERT_TRUE(passes.Start(&deblur, image, &work, bands));
    bool failed = false;
    do
        for (int b = 0; b < bands; ++b)
            ASSERT_TRUE(passes.RunBand(b)) << label;
    while (passes.Advance(&failed));
    ASSERT_FALSE(failed);
    EXPECT_EQ(0, std::memcmp(slow->data, image->data, Count(image) * 8)) << label << " in bands";
    if (pairs)
        *pairs = passes.UpdatePairs();
    if (firstPairs)
        *firstPairs = passes.FirstPairs();
}

// The enlargement's kernel runs 32 outputs at a time where the processor can, a block's last
// group from the columns its rows hold, and blocks under 16 outputs one by one: rows whose inner
// outputs (all but two at each end) number just under, at and over 16, 32 and 64, rows whose first
// group holds fewer than, just or more than 32 columns (27, 28, 59 and 60 outputs), rows that end
// with a block of 3 or 16 after a whole one of 1024, and whole rows whose ends the sums pad
// themselves: the first group padded at both ends (20 to 29 values), a last group of only the
// copies of the end value (29, 30, 61, 62) or of 32 columns (60), on data that saturates the clamps
// both ways. The deblur in one piece takes the residual and the
// plain update, the bands at full strength the update bounded by the limits' bytes (the bands also run several steps at once).
TEST(IterAntiBlurPassesTest, EnlargementKernelMatchesThePlainPassesAtEveryBlockEdge)
{
    BuildGammaTables();
    const KernelCase& k = Kernels()[0];
    for (int w : {19, 20, 21, 28, 29, 30, 31, 32, 35, 36, 37, 52, 60, 61, 62, 63, 64, 67, 68, 69, 1031, 1044, 2071})
        for (Data data : {Data::kExtremes, Data::kRandom})
            for (int mode : {2, 0}) {
                ScopedPixelBuffer image;
                Fill(image, w, 40, data, static_cast<uint32_t>(w));
                ExpectThePlainPassesResult(Block(k, 4, mode), image, 1, Label(k, {w, 40}, static_cast<int>(data), mode));
            }
}

// The enlargement's first blur and residual rows are made, and the estimate's rows updated, two at
// a time where the rows are long enough for the 512-bit sums: pairs that end on the image's last row
// or at a band's end, single rows left over on odd counts, bands of one row and bands whose runs of
// steps start and end at seams, and rows too short for pairs, each in one piece and in lockstep
// bands. The bands must make the first blur's rows and update rows in pairs wherever a band holds
// two rows that are long enough.
TEST(IterAntiBlurPassesTest, EnlargementKernelMatchesThePlainPassesForEveryRowPairing)
{
    BuildGammaTables();
    const KernelCase& k = Kernels()[0];
    struct Shape {
        int w, h, bands, iterations;
        bool pairs;
    } shapes[] = {
        {20, 1, 1, 4, false},   // one row
        {21, 2, 1, 4, true},    // one pair
        {20, 3, 3, 4, false},   // bands of one row
        {37, 7, 2, 3, true},    // bands of 3 and 4 rows
        {20, 41, 1, 4, true},   // an odd height, four steps at once
        {35, 43, 2, 3, true},   // bands of 21 and 22 rows: two steps at once, then one
        {52, 57, 2, 4, true},   // bands of 28 and 29 rows: three steps at once, then one
        {67, 73, 2, 4, true},   // bands of 36 and 37 rows: four steps at once
        {21, 112, 3, 4, true},  // bands of 37, 37 and 38 rows
        {19, 45, 1, 4, false},  // rows too short for pairs
    };
    for (const Shape& shape : shapes)
        for (Data data : {Data::kExtremes, Data::kRandom})
            for (int mode : {2, 0}) {
                ScopedPixelBuffer image;
                Fill(image, shape.w, shape.h, data, static_cast<uint32_t>(shape.h));
                const std::string label = Label(k, {shape.w, shape.h}, static_cast<int>(data), mode) + " bands " +
                                          std::to_string(shape.bands);
                size_t pairs = 0, firstPairs = 0;
                ExpectThePlainPassesResult(Block(k, shape.iterations, mode), image, shape.bands, label, &pairs,
                                           &firstPairs);
                EXPECT_EQ(pairs > 0, shape.pairs && WideSumsRun()) << label << ": " << pairs << " pairs";
                EXPECT_EQ(firstPairs > 0, shape.pairs && WideSumsRun())
                    << label << ": " << firstPairs << " pairs of the first blur";
            }
}

}  // namespace
}  // namespace iter_anti_blur_fast_test
