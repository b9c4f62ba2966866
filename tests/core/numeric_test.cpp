#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/colour.h"
#include "core/colour_distance.h"
#include "core/convolution.h"
#include "core/dct8x8.h"
#include "core/fft.h"
#include "core/random15.h"
#include "support/image_fixtures.h"

namespace numeric_test {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(Dct8x8, ZigzagTableFollowsTheDiagonalWalk)
{
    int index = 0;
    for (int sum = 0; sum < 15; ++sum)
        for (int i = 0; i <= sum; ++i) {
            const int row = sum % 2 ? i : sum - i;
            const int col = sum - row;
            if (row > 7 || col > 7)
                continue;
            EXPECT_EQ(kZigzagOfNatural[row * 8 + col], index) << row << "," << col;
            ++index;
        }
    EXPECT_EQ(index, 64);
}

TEST(Dct8x8, ConstantBlocksHaveOnlyDc)
{
    for (int v : {100, -128, 0, 255}) {
        int32_t samples[64];
        std::fill_n(samples, 64, v);
        int16_t coefficients[64];
        ForwardDct8x8(samples, coefficients);
        EXPECT_EQ(coefficients[0], 8 * v);
        for (int k = 1; k < 64; ++k)
            ASSERT_EQ(coefficients[k], 0) << v << " " << k;
        int32_t back[64];
        InverseDct8x8(coefficients, back);
        for (int k = 0; k < 64; ++k)
            ASSERT_EQ(back[k], v);
    }
}

TEST(Dct8x8, MatchesTheOrthonormalTransformAndInverts)
{
    SeedRandom15(5);
    int32_t samples[64];
    for (int32_t& s : samples)
        s = Random15() % 256 - 128;
    int16_t coefficients[64];
    ForwardDct8x8(samples, coefficients);
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sum += samples[y * 8 + x] * std::cos((2 * x + 1) * u * kPi / 16) * std::cos((2 * y + 1) * v * kPi / 16);
            const double cu = u ? 0.5 : std::sqrt(0.125), cv = v ? 0.5 : std::sqrt(0.125);
            EXPECT_NEAR(coefficients[kZigzagOfNatural[v * 8 + u]], cu * cv * sum, 1.0) << u << "," << v;
        }
    int32_t back[64];
    InverseDct8x8(coefficients, back);
    for (int k = 0; k < 64; ++k)
        EXPECT_NEAR(back[k], samples[k], 1) << k;
}

TEST(Convolution, IdentityKernelCopiesOnEveryPath)
{
    const int32_t one = 1;
    const ConvKernel identity{&one, 1, 1, 1, 0, 0};
    ScopedPixelBuffer src16, dst16, src8, dst8, plane, planeOut;
    MakePatternBgra16(src16, 7, 5);
    ASSERT_TRUE(ConvolveBgra16(&identity, src16, dst16));
    EXPECT_EQ(std::memcmp(src16->data, dst16->data, 7 * 5 * 8), 0);
    MakePatternBgra8(src8, 7, 5);
    AllocBgra8Buffer(dst8, 7, 5);
    std::memset(dst8->data, 0xAB, 140);
    ASSERT_TRUE(ConvolveBgra8(&identity, src8, dst8));
    for (int i = 0; i < 35; ++i) {
        EXPECT_EQ(std::memcmp(dst8->data + i * 4, src8->data + i * 4, 3), 0);
        EXPECT_EQ(dst8->data[i * 4 + 3], 0xAB);  // alpha untouched
    }
}

TEST(Convolution, BorderReplicationAndClamping)
{
    // 3 x 3 box with origin (1, 1) on a one-pixel-wide plane: every tap replicates the border.
    const int32_t box[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    const ConvKernel blur{box, 9, 3, 3, 1, 1};
    ScopedPixelBuffer plane, out;
    AllocPlane16Buffer(plane, 1, 3);
    const uint16_t values[3] = {900, 0, 90};
    std::memcpy(plane->data, values, 6);
    AllocPlane16Buffer(out, 1, 3);
    ASSERT_TRUE(ConvolvePlane16(&blur, plane, out));
    const auto* o = reinterpret_cast<const uint16_t*>(out->data);
    EXPECT_EQ(o[0], (3 * 900 + 3 * 900 + 3 * 0) / 9);
    EXPECT_EQ(o[1], (3 * 900 + 0 + 3 * 90) / 9);
    EXPECT_EQ(o[2], (0 + 6 * 90) / 9);

    const int32_t negative[1] = {-1};
    const ConvKernel minus{negative, 1, 1, 1, 0, 0};
    const int32_t big[1] = {7};
    const ConvKernel times{big, 1, 1, 1, 0, 0};
    std::memcpy(plane->data, (const uint16_t[3]){5, 10000, 0}, 6);
    ASSERT_TRUE(ConvolvePlane16(&minus, plane, out));
    EXPECT_EQ(o[0], 0);   // -5 becomes 0
    ASSERT_TRUE(ConvolvePlane16(&times, plane, out));
    EXPECT_EQ(o[1], 65535);  // 70000 becomes 65535

    const ConvKernel zeroDivisor{box, 0, 3, 3, 1, 1};
    EXPECT_FALSE(ConvolvePlane16(&zeroDivisor, plane, out));
}

TEST(Convolution, SmoothingKernelMatchesAClampedReference)
{
    const int32_t w[25] = {1, 2, 2, 2, 1, 2, 4, 4, 4, 2, 2, 4, 8, 4, 2, 2, 4, 4, 4, 2, 1, 2, 2, 2, 1};
    const ConvKernel smooth{w, 68, 5, 5, 2, 2};
    ScopedPixelBuffer src, dst;
    MakePatternBgra16(src, 9, 6);
    ASSERT_TRUE(ConvolveBgra16(&smooth, src, dst));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x) {
            int64_t sum = 0;
            for (int ky = 0; ky < 5; ++ky)
                for (int kx = 0; kx < 5; ++kx) {
                    const int sx = std::clamp(x - 2 + kx, 0, 8), sy = std::clamp(y - 2 + ky, 0, 5);
                    sum += w[ky * 5 + kx] * Bgra16Row(src, sy)[sx].g;
                }
            ASSERT_EQ(Bgra16Row(dst, y)[x].g, sum / 68) << x << "," << y;
            ASSERT_EQ(Bgra16Row(dst, y)[x].a, Bgra16Row(src, y)[x].a);
        }
}

// The defining formula for one value: 64-bit sums over replicated borders, truncating quotient.
int64_t ReferenceConvolved(const ConvKernel& k, const std::vector<int64_t>& in, int w, int h, int stride, int x, int y,
                           int c, int64_t maxValue)
{
    int64_t sum = 0;
    for (int ky = 0; ky < k.kernelHeight; ++ky)
        for (int kx = 0; kx < k.kernelWidth; ++kx) {
            const int sx = std::clamp(x - k.originX + kx, 0, w - 1), sy = std::clamp(y - k.originY + ky, 0, h - 1);
            sum += int64_t{k.weights[ky * k.kernelWidth + kx]} * in[(static_cast<size_t>(sy) * w + sx) * stride + c];
        }
    return std::clamp<int64_t>(sum / k.divisor, 0, maxValue);
}

// Random kernels (negative, zero and large weights, origins on and off the kernel, divisors of both
// signs) over odd sizes and extreme values: every path of the three convolutions, including the
// 32-bit row sums with float or double division and the fallback to 64-bit sums, gives the formula.
TEST(Convolution, RandomKernelsMatchTheDefiningFormulaOnEverySize)
{
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{1, 1}, {1, 97}, {977, 1}, {333, 7}, {31, 29}};
    SeedRandom15(77);
    auto draw = [](int span) { return static_cast<int>(Random15() % span); };
    for (int round = 0; round < 60; ++round) {
        const int kw = 1 + draw(7), kh = 1 + draw(7);
        std::vector<int32_t> weights(static_cast<size_t>(kw) * kh);
        const int scale = round % 3 == 0 ? 1 : (round % 3 == 1 ? 300 : 40000);
        for (int32_t& v : weights)
            v = draw(4) == 0 ? 0 : (draw(32) - 10) * scale + draw(scale);
        int32_t divisor = 1 + draw(round % 2 ? 70 : 70000);
        if (round % 5 == 4)
            divisor = -divisor;
        const ConvKernel k{weights.data(), divisor, kw, kh, draw(kw + 2) - 1, draw(kh + 2) - 1};
        const Size s = sizes[round % 5];
        const int extreme = round % 4;  // 0 random, 1 all 0, 2 all maximum, 3 mixed extremes
        auto sample = [&](int maxValue) {
            if (extreme == 1)
                return 0;
            if (extreme == 2)
                return maxValue;
            if (extreme == 3)
                return draw(2) ? maxValue : 0;
            return (Random15() << 1 | Random15() >> 14) % (maxValue + 1);
        };
        ScopedPixelBuffer plane, planeOut, colour, colourOut, colour8, colour8Out;
        ASSERT_TRUE(AllocPlane16Buffer(plane, s.w, s.h) && AllocPlane16Buffer(planeOut, s.w, s.h));
        ASSERT_TRUE(AllocBgra16Buffer(colour, s.w, s.h));
        ASSERT_TRUE(AllocBgra8Buffer(colour8, s.w, s.h) && AllocBgra8Buffer(colour8Out, s.w, s.h));
        const size_t n = static_cast<size_t>(s.w) * s.h;
        std::vector<int64_t> p(n), c16(4 * n), c8(4 * n);
        uint16_t* pv = reinterpret_cast<uint16_t*>(plane->data);
        uint16_t* cv = reinterpret_cast<uint16_t*>(colour->data);
        for (size_t i = 0; i < n; ++i)
            pv[i] = static_cast<uint16_t>(p[i] = sample(65535));
        for (size_t i = 0; i < 4 * n; ++i) {
            cv[i] = static_cast<uint16_t>(c16[i] = sample(65535));
            colour8->data[i] = static_cast<uint8_t>(c8[i] = sample(255));
            colour8Out->data[i] = 0xA5;
        }
        ASSERT_TRUE(ConvolvePlane16(&k, plane, planeOut));
        ASSERT_TRUE(ConvolveBgra16(&k, colour, colourOut));
        ASSERT_TRUE(ConvolveBgra8(&k, colour8, colour8Out));
        const uint16_t* po = reinterpret_cast<const uint16_t*>(planeOut->data);
        const uint16_t* co = reinterpret_cast<const uint16_t*>(colourOut->data);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                const size_t i = static_cast<size_t>(y) * s.w + x;
                ASSERT_EQ(po[i], ReferenceConvolved(k, p, s.w, s.h, 1, x, y, 0, 65535))
                    << "round " << round << " at " << x << "," << y;
                for (int ch = 0; ch < 3; ++ch) {
                    ASSERT_EQ(co[4 * i + ch], ReferenceConvolved(k, c16, s.w, s.h, 4, x, y, ch, 65535))
                        << "round " << round << " at " << x << "," << y << " channel " << ch;
                    ASSERT_EQ(colour8Out->data[4 * i + ch], ReferenceConvolved(k, c8, s.w, s.h, 4, x, y, ch, 255))
                        << "round " << round << " at " << x << "," << y << " channel " << ch;
                }
                ASSERT_EQ(co[4 * i + 3], c16[4 * i + 3]);
                ASSERT_EQ(colour8Out->data[4 * i + 3], 0xA5);
            }
    }
}

// Kernels symmetric about their middle row and column take the mirrored row sums: every size they
// cover, weights of both signs and sums past 2^24, origins off the centre, images with fewer rows or
// columns than the kernel and rows of several blocks, for the three convolutions. The 9 x 9 kernels
// with the ring kernels' zeros (and maybe more) skip those products: they are checked on the same
// sizes, with odd widths and fewer columns than a vector. Small 9 x 9 weights, whose sums divide in
// floats, take the plane's sums held in vector registers: a row of a few vectors, one shorter than a
// vector and one not a whole number of them.
TEST(Convolution, MirroredKernelsMatchTheDefiningFormula)
{
    struct Case {
        int n, w, h, scale, divisor;
        bool ringZeros = false;
        bool small = false;  // weights 0 .. 2
    };
    const Case cases[] = {{3, 1500, 5, 1, 48},          {5, 37, 3, 300, -70},         {7, 300, 11, 40000, 9000},
                          {9, 700, 9, 1, 116},          {9, 6, 4, 1, 116},            {3, 2, 1, 1, 5},
                          {9, 1300, 10, 1, 116, true},  {9, 37, 13, 300, -70, true},  {9, 5, 3, 40000, 9000, true},
                          {9, 203, 11, 1, 116, true, true}, {9, 12, 10, 1, -37, true, true}, {9, 64, 9, 1, 97, false, true}};
    // (row, column) of the quarter's zeros in the ring kernels.
    const auto ringZero = [](int i, int j) {
        return (i == 0 && j <= 2) || (i == 1 && j <= 1) || (i == 2 && j == 0) || (i == 3 && j == 4) ||
               (i == 4 && j >= 3);
    };
    SeedRandom15(31);
    auto draw = [](int span) { return static_cast<int>(Random15() % span); };
    for (const Case& c : cases) {
        const int half = c.n / 2;
        std::vector<int32_t> weights(static_cast<size_t>(c.n) * c.n);
        for (int i = 0; i <= half; ++i)
            for (int j = 0; j <= half; ++j) {
                const int32_t drawn =
                    c.small ? draw(3) : draw(4) == 0 ? 0 : (draw(32) - 10) * c.scale + draw(c.scale);
                const int32_t v = c.ringZeros && ringZero(i, j) ? 0 : drawn;
                for (int y : {i, c.n - 1 - i})
                    for (int x : {j, c.n - 1 - j})
                        weights[static_cast<size_t>(y) * c.n + x] = v;
            }
        for (const auto& [ox, oy] : {std::pair{half, half}, std::pair{0, 0}, std::pair{c.n - 1, 1}}) {
            const ConvKernel k{weights.data(), c.divisor, c.n, c.n, ox, oy};
            ScopedPixelBuffer plane, planeOut, colour, colourOut, colour8, colour8Out;
            ASSERT_TRUE(AllocPlane16Buffer(plane, c.w, c.h) && AllocPlane16Buffer(planeOut, c.w, c.h));
            ASSERT_TRUE(AllocBgra16Buffer(colour, c.w, c.h));
            ASSERT_TRUE(AllocBgra8Buffer(colour8, c.w, c.h) && AllocBgra8Buffer(colour8Out, c.w, c.h));
            const size_t n = static_cast<size_t>(c.w) * c.h;
            std::vector<int64_t> p(n), c16(4 * n), c8(4 * n);
            auto sample = [&](int maxValue) {
                return draw(3) == 0 ? (draw(2) ? maxValue : 0) : (Random15() << 1 | Random15() >> 14) % (maxValue + 1);
            };
            uint16_t* pv = reinterpret_cast<uint16_t*>(plane->data);
            uint16_t* cv = reinterpret_cast<uint16_t*>(colour->data);
            for (size_t i = 0; i < n; ++i)
                pv[i] = static_cast<uint16_t>(p[i] = sample(65535));
            for (size_t i = 0; i < 4 * n; ++i) {
                cv[i] = static_cast<uint16_t>(c16[i] = sample(65535));
                colour8->data[i] = static_cast<uint8_t>(c8[i] = sample(255));
            }
            ASSERT_TRUE(ConvolvePlane16(&k, plane, planeOut));
            ASSERT_TRUE(ConvolveBgra16(&k, colour, colourOut));
            ASSERT_TRUE(ConvolveBgra8(&k, colour8, colour8Out));
            const uint16_t* po = reinterpret_cast<const uint16_t*>(planeOut->data);
            const uint16_t* co = reinterpret_cast<const uint16_t*>(colourOut->data);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) {
                    const size_t i = static_cast<size_t>(y) * c.w + x;
                    const std::string at = std::to_string(c.n) + " at " + std::to_string(x) + "," + std::to_string(y);
                    ASSERT_EQ(po[i], ReferenceConvolved(k, p, c.w, c.h, 1, x, y, 0, 65535)) << at;
                    for (int ch = 0; ch < 3; ++ch) {
                        ASSERT_EQ(co[4 * i + ch], ReferenceConvolved(k, c16, c.w, c.h, 4, x, y, ch, 65535)) << at;
                        ASSERT_EQ(colour8Out->data[4 * i + ch], ReferenceConvolved(k, c8, c.w, c.h, 4, x, y, ch, 255))
                            << at;
                    }
                }
        }
    }
}

// A range of rows is exactly those rows of the whole convolution (the rows near the top and bottom
// too), and the rows outside it are left as they were; ranges outside the image are refused.
TEST(Convolution, RowRangeGivesTheWholeConvolutionsRows)
{
    const int32_t ring[9] = {1, 3, 1, 3, 0, 3, 1, 3, 1};
    const int32_t lopsided[12] = {-1, 2, 0, 5, 3, 1, -2, 4, 2, 0, 1, 7};
    const ConvKernel kernels[] = {{ring, 20, 3, 3, 1, 1}, {lopsided, 17, 4, 3, 3, 0}};
    ScopedPixelBuffer src, whole, part;
    ASSERT_TRUE(AllocPlane16Buffer(src, 50, 23));
    ASSERT_TRUE(AllocPlane16Buffer(whole, 50, 23) && AllocPlane16Buffer(part, 50, 23));
    for (int i = 0; i < 50 * 23; ++i)
        reinterpret_cast<uint16_t*>(src->data)[i] = static_cast<uint16_t>((i * 7919 + (i / 50) * 104729) % 65536);
    for (const ConvKernel& k : kernels) {
        ASSERT_TRUE(ConvolvePlane16(&k, src, whole));
        for (const auto& [first, end] : {std::pair{0, 23}, std::pair{0, 1}, std::pair{22, 23}, std::pair{3, 12},
                                        std::pair{5, 5}}) {
            std::fill_n(reinterpret_cast<uint16_t*>(part->data), 50 * 23, uint16_t{0xBEEF});
            ASSERT_TRUE(ConvolvePlane16Rows(&k, src, part, first, end));
            for (int y = 0; y < 23; ++y)
                for (int x = 0; x < 50; ++x) {
                    const uint16_t got = reinterpret_cast<const uint16_t*>(part->data)[y * 50 + x];
                    const uint16_t* wholeRows = reinterpret_cast<const uint16_t*>(whole->data);
                    const uint16_t want = y >= first && y < end ? wholeRows[y * 50 + x] : uint16_t{0xBEEF};
                    ASSERT_EQ(got, want) << first << ".." << end << " at " << x << "," << y;
                }
        }
        EXPECT_FALSE(ConvolvePlane16Rows(&k, src, part, -1, 4));
        EXPECT_FALSE(ConvolvePlane16Rows(&k, src, part, 0, 24));
        EXPECT_FALSE(ConvolvePlane16Rows(&k, src, part, 6, 5));
    }
}

std::vector<FftComplex> ReferenceDft(const std::vector<FftComplex>& x)
{
    const size_t n = x.size();
    std::vector<FftComplex> out(n);
    for (size_t k = 0; k < n; ++k)
        for (size_t j = 0; j < n; ++j)
            out[k] += x[j] * std::polar(1.0, -2 * kPi * double(j * k % n) / double(n));
    return out;
}

TEST(Fft, MatchesTheStraightforwardTransform)
{
    SeedRandom15(11);
    for (int log2n : {0, 1, 3, 6, 9, 10}) {  // 10: past the 512-point work buffers of old
        const size_t n = size_t{1} << log2n;
        std::vector<FftComplex> x(n), fast(n), back(n);
        for (auto& v : x)
            v = FftComplex(Random15() / 327.68 - 50, Random15() / 327.68 - 50);
        ASSERT_TRUE(FftForward1D(x.data(), fast.data(), log2n));
        const auto slow = ReferenceDft(x);
        for (size_t k = 0; k < n; ++k)
            ASSERT_LT(std::abs(fast[k] - slow[k]), 1e-3 * double(n)) << log2n << " " << k;
        ASSERT_TRUE(FftInverse1D(fast.data(), back.data(), log2n));
        for (size_t k = 0; k < n; ++k)
            ASSERT_LT(std::abs(back[k] - x[k]), 1e-4) << log2n << " " << k;
    }
    std::vector<FftComplex> x(4);
    EXPECT_FALSE(FftForward1D(x.data(), x.data(), -1));
    EXPECT_FALSE(FftForward1D(x.data(), x.data(), kMaxFftLog2 + 1));
}

TEST(Fft, CosineTransformIsTheOrthonormalDct)
{
    for (int log2n : {4, 9}) {  // 9 needs a 1024-point transform underneath
        const int n = 1 << log2n;
        std::vector<double> x(static_cast<size_t>(n)), out(x.size()), back(x.size());
        for (int i = 0; i < n; ++i)
            x[static_cast<size_t>(i)] = std::sin(i * 0.7) * 40 + i % 50;
        ASSERT_TRUE(DctForward1D(x.data(), out.data(), log2n));
        for (int k = 0; k < n; ++k) {
            double sum = 0;
            for (int j = 0; j < n; ++j)
                sum += x[static_cast<size_t>(j)] * std::cos(kPi * k * (2 * j + 1) / (2.0 * n));
            const double expected = sum * (k ? std::sqrt(2.0 / n) : std::sqrt(1.0 / n));
            ASSERT_NEAR(out[static_cast<size_t>(k)], expected, 1e-3) << log2n << " " << k;
        }
        ASSERT_TRUE(DctInverse1D(out.data(), back.data(), log2n));
        for (int j = 0; j < n; ++j)
            ASSERT_NEAR(back[static_cast<size_t>(j)], x[static_cast<size_t>(j)], 1e-3) << log2n << " " << j;
    }
}

TEST(Fft, PlaneTransforms)
{
    FftPlane plane;
    ASSERT_TRUE(AllocFftPlane(&plane, 3));
    ASSERT_EQ(plane.n, 8);
    std::fill_n(plane.values, 64, 5.0);
    ASSERT_TRUE(TransformFftPlane(&plane, true));
    EXPECT_NEAR(plane.values[0], 40.0, 1e-4);
    for (int i = 1; i < 64; ++i)
        ASSERT_NEAR(plane.values[i], 0.0, 1e-4) << i;

    std::fill_n(plane.values, 64, 3.0);
    std::vector<FftComplex> spectrum(64);
    ASSERT_TRUE(ForwardFftComplex(&plane, spectrum.data()));
    EXPECT_NEAR(spectrum[0].real(), 64 * 3.0, 1e-6);
    for (int i = 1; i < 64; ++i)
        ASSERT_LT(std::abs(spectrum[static_cast<size_t>(i)]), 1e-3) << i;
    std::fill_n(plane.values, 64, 0.0);
    ASSERT_TRUE(InverseFftComplex(&plane, spectrum.data()));
    for (int i = 0; i < 64; ++i)
        ASSERT_NEAR(plane.values[i], 3.0, 1e-6);

    ASSERT_TRUE(AllocFftPlane(&plane, 8));
    EXPECT_EQ(plane.n, 256);
    SeedRandom15(3);
    std::vector<double> original(256 * 256);
    for (size_t i = 0; i < original.size(); ++i)
        plane.values[i] = original[i] = Random15() % 256;
    ASSERT_TRUE(TransformFftPlane(&plane, true));
    ASSERT_TRUE(TransformFftPlane(&plane, false));
    double worst = 0;
    for (size_t i = 0; i < original.size(); ++i)
        worst = std::max(worst, std::abs(plane.values[i] - original[i]));
    EXPECT_LT(worst, 0.01);

    // A strip padded by repeating its last row (rows that take their predecessor's result) and an
    // inverse that finishes only the strip's rows: the same bits as transforms line by line.
    FftPlane padded;
    ASSERT_TRUE(AllocFftPlane(&padded, 5));
    std::vector<double> reference(32 * 32), line(32), out(32);
    for (size_t y = 0; y < 32; ++y)
        for (size_t x = 0; x < 32; ++x)
            padded.values[y * 32 + x] = reference[y * 32 + x] = original[std::min<size_t>(y, 5) * 256 + x];
    auto rowsOf = [&](bool forward, size_t count) {
        for (size_t y = 0; y < count; ++y) {
            forward ? DctForward1D(&reference[y * 32], out.data(), 5) : DctInverse1D(&reference[y * 32], out.data(), 5);
            std::copy(out.begin(), out.end(), reference.begin() + static_cast<std::ptrdiff_t>(y * 32));
        }
    };
    auto columnsOf = [&](bool forward) {
        for (size_t x = 0; x < 32; ++x) {
            for (size_t y = 0; y < 32; ++y)
                line[y] = reference[y * 32 + x];
            forward ? DctForward1D(line.data(), out.data(), 5) : DctInverse1D(line.data(), out.data(), 5);
            for (size_t y = 0; y < 32; ++y)
                reference[y * 32 + x] = out[y];
        }
    };
    rowsOf(true, 32);
    columnsOf(true);
    ASSERT_TRUE(TransformFftPlane(&padded, true));
    EXPECT_EQ(0, std::memcmp(padded.values, reference.data(), 32 * 32 * sizeof(double)));
    columnsOf(false);
    rowsOf(false, 6);
    ASSERT_TRUE(TransformFftPlane(&padded, false, 6));
    EXPECT_EQ(0, std::memcmp(padded.values, reference.data(), 6 * 32 * sizeof(double)));

    EXPECT_FALSE(AllocFftPlane(&plane, -1));
    EXPECT_EQ(plane.values, nullptr);
}

TEST(ColourDistance, OpponentSpaceValues)
{
    BuildGammaTables();
    const Bgra16Pixel black{0, 0, 0, 65535}, white{65535, 65535, 65535, 65535}, red{0, 0, 65535, 65535};
    EXPECT_DOUBLE_EQ(ColorDistance16(red, red), 0.0);
    EXPECT_NEAR(ColorDistance16(black, white), 127.5, 1e-9);
    const double r = SrgbEncode(65535);
    EXPECT_NEAR(ColorDistance16(black, red),
                std::sqrt(std::pow(0.33 * r, 2) + std::pow(0.2126 * r / 2, 2) + std::pow(0.12 * r, 2)), 1e-9);
}

TEST(UnmixForeground, AlphaRulesAndRatio)
{
    const Bgra16Pixel observed{1000, 20000, 30000, 1234};
    const Bgra16Pixel low = UnmixForegroundColor(Bgra16Pixel{0, 0, 0, 65535}, observed, 0.04);
    EXPECT_EQ(low.a, 2621);
    EXPECT_EQ(low.g, 20000);
    const Bgra16Pixel high = UnmixForegroundColor(Bgra16Pixel{0, 0, 0, 65535}, observed, 0.96);
    EXPECT_EQ(high.a, 1234);
    const Bgra16Pixel half = UnmixForegroundColor(Bgra16Pixel{0, 0, 0, 65535}, observed, 0.5);
    EXPECT_EQ(half.b, 1000);
    EXPECT_EQ(half.r, 30000);
    EXPECT_EQ(half.a, 32767);
    const Bgra16Pixel same = UnmixForegroundColor(observed, observed, 0.5);
    EXPECT_EQ(same.r, 30000);
    // Over a grey background the ratio is -(1 - a) / a, always negative: the observed colour stays.
    const Bgra16Pixel grey{30000, 30000, 30000, 65535};
    const Bgra16Pixel kept = UnmixForegroundColor(grey, Bgra16Pixel{30000, 30000, 50000, 0}, 0.3);
    EXPECT_EQ(kept.r, 50000);
    EXPECT_EQ(kept.a, 19660);
    EXPECT_EQ(UnmixForegroundColor(grey, observed, std::nan("")).a, 0);
}

}  // namespace
}  // namespace numeric_test
