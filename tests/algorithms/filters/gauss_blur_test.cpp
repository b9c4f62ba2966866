// Gaussian blur: kernels, reduction factors, the cut-and-renormalised line pass, progress, the
// reduction and enlargement steps, the strips on the tile workers, cancelling, masks and tall
// images.
#include "algorithms/filters/gauss_blur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "support/fake_engine_host.h"
#include "support/image_fixtures.h"

namespace gauss_blur_test {
namespace {

void FillBgra16(PixelBuffer* image, int width, int height, Bgra16Pixel value)
{
    ASSERT_TRUE(AllocBgra16Buffer(image, width, height));
    for (int i = 0; i < image->pixelCount; ++i)
        Bgra16Pixels(image)[i] = value;
}

bool SamePixels(const PixelBuffer* a, const PixelBuffer* b)
{
    return a->width == b->width && a->height == b->height && a->byteCount == b->byteCount &&
           std::memcmp(a->data, b->data, static_cast<size_t>(a->byteCount)) == 0;
}

TEST(GaussKernelTest, WeightsForTheDesignSigmas)
{
    struct Case {
        double sigma;
        int radius;
        std::vector<int> weights;
    } cases[] = {
        {0.1, 1, {2048}},
        {0.5, 2, {1613, 217}},
        {1.0, 4, {817, 496, 110, 8}},
        {2.5, 10, {327, 302, 237, 159, 90, 44, 18, 6, 1, 0}},
    };
    for (const Case& c : cases) {
        GaussKernel k;
        MakeGaussKernel(c.sigma, &k);
        ASSERT_EQ(k.radius, c.radius) << c.sigma;
        for (int i = 0; i < c.radius; ++i)
            EXPECT_EQ(k.w[i], c.weights[i]) << "sigma " << c.sigma << " distance " << i;
    }
}

TEST(GaussKernelTest, LargeSigmaIsCutAtDistanceFifteen)
{
    GaussKernel k;
    MakeGaussKernel(40.0, &k);
    EXPECT_EQ(k.radius, kGaussMaxTaps);
}

TEST(GaussReductionTest, FactorsAndWorkingSigmas)
{
    struct Case {
        double sigma;
        int n;
        double working;
    } cases[] = {{2.0, 1, 2.0}, {2.5, 1, 2.5}, {2.51, 2, 1.255}, {5.0, 2, 2.5}, {5.01, 3, 5.01 / 3},
                 {12.0, 5, 2.4}, {40.0, 16, 2.5}};
    for (const Case& c : cases) {
        CGaussBlur blur;
        blur.ApplyReductionRule(c.sigma, 1000, 1000);
        EXPECT_EQ(blur.reduction, c.n) << c.sigma;
        EXPECT_DOUBLE_EQ(blur.workingSigma, c.working) << c.sigma;
    }
}

TEST(GaussReductionTest, NeverReducesBelowOnePixel)
{
    CGaussBlur blur;
    blur.ApplyReductionRule(1e300, 7, 3);
    EXPECT_EQ(blur.reduction, 3);
    blur.ApplyReductionRule(50.0, 1, 400);
    EXPECT_EQ(blur.reduction, 1);
}

TEST(GaussLineTest, InteriorAndCutKernel)
{
    GaussKernel k;
    MakeGaussKernel(0.5, &k);  // 1613, 217: full sum 2047
    std::vector<Bgra16Pixel> in(5, Bgra16Pixel{0, 0, 0, 0}), out(5);
    in[2] = {65535, 0, 0, 0};
    in[0] = {0, 65535, 0, 0};
    GaussBlurLine16(in.data(), 1, out.data(), 1, k, 5);
    EXPECT_EQ(out[2].b, 65535 * 1613 / 2047);
    EXPECT_EQ(out[1].b, 65535 * 217 / 2047);
    // At the line's start only w0 and w1 are used and the sum is renormalised by them.
    EXPECT_EQ(out[0].g, 65535 * 1613 / 1830);
    EXPECT_EQ(out[1].g, 65535 * 217 / 2047);
}

// The pass against the rule written out: weights over the positions inside the line, divided by
// the sum of exactly those weights.
TEST(GaussLineTest, MatchesTheCutKernelRuleEverywhere)
{
    for (double sigma : {0.5, 1.0, 2.5, 4.5}) {
        GaussKernel k;
        MakeGaussKernel(sigma, &k);
        for (int length : {1, 3, 7, 40}) {
            std::vector<Bgra16Pixel> in(static_cast<size_t>(length)), out(static_cast<size_t>(length));
            uint32_t state = 7;
            for (Bgra16Pixel& p : in) {
                state = state * 1664525u + 1013904223u;
                p = {static_cast<uint16_t>(state >> 16), static_cast<uint16_t>(state >> 8), static_cast<uint16_t>(state),
                     static_cast<uint16_t>(65535 - (state >> 16))};
            }
            GaussBlurLine16(in.data(), 1, out.data(), 1, k, length);
            for (int j = 0; j < length; ++j) {
                uint64_t sum = 0, weights = 0;
                for (int i = std::max(0, j - k.radius + 1); i <= std::min(length, j + k.radius) - 1; ++i) {
                    sum += static_cast<uint64_t>(k.w[std::abs(i - j)]) * in[i].g;
                    weights += k.w[std::abs(i - j)];
                }
                ASSERT_EQ(out[j].g, sum / weights) << sigma << " length " << length << " at " << j;
            }
        }
    }
}

class GaussBlurTest : public ::testing::Test {
protected:
    void SetUp() override { BuildGammaTables(); }
    void TearDown() override { AlgorithmNotifySprite = nullptr; }
};

TEST_F(GaussBlurTest, ConstantImageStaysConstantForEverySigma)
{
    ScopedPixelBuffer flat, out;
    FillBgra16(flat, 37, 23, {1234, 40000, 65535, 777});
    for (double sigma : {0.5, 1.0, 2.5, 2.51, 6.0, 12.0}) {
        CGaussBlur blur;
        ASSERT_TRUE(blur.BlurImage(flat, out, sigma)) << sigma;
        EXPECT_TRUE(SamePixels(flat, out)) << sigma;
    }
}

TEST_F(GaussBlurTest, TinySigmasReproduceTheImage)
{
    ScopedPixelBuffer image, out;
    ASSERT_TRUE(MakePatternBgra16(image, 20, 15));
    for (double sigma : {0.09, 0.1, 0.0, -3.0}) {
        CGaussBlur blur;
        ASSERT_TRUE(blur.BlurImage(image, out, sigma));
        EXPECT_TRUE(SamePixels(image, out)) << sigma;
    }
}

TEST_F(GaussBlurTest, AlphaIsBlurredLikeColour)
{
    ScopedPixelBuffer image, out;
    FillBgra16(image, 10, 10, {0, 0, 0, 0});
    for (int y = 0; y < 10; ++y)
        for (int x = 5; x < 10; ++x)
            Bgra16Row(image, y)[x].a = 65535;
    CGaussBlur blur;
    ASSERT_TRUE(blur.BlurImage(image, out, 1.0));
    const uint16_t left = Bgra16Row(out, 5)[4].a;
    const uint16_t right = Bgra16Row(out, 5)[5].a;
    EXPECT_GT(left, 0);
    EXPECT_LT(right, 65535);
    EXPECT_EQ(Bgra16Row(out, 5)[0].a, 0);
}

TEST_F(GaussBlurTest, ProgressSequencesDependOnReduction)
{
    FakeEngineHost host;
    AlgorithmNotifySprite = FakeSprite();
    ScopedPixelBuffer image, out;
    ASSERT_TRUE(MakePatternBgra16(image, 40, 30));
    struct Case {
        double sigma;
        std::vector<int64_t> progress;
    } cases[] = {{2.0, {50}}, {6.0, {30, 50, 70, 100}}};
    for (const Case& c : cases) {
        host.Clear();
        CGaussBlur blur;
        ASSERT_TRUE(blur.BlurImage(image, out, c.sigma));
        std::vector<int64_t> seen;
        for (const PostedMessage& m : host.Messages())
            seen.push_back(m.wParam);
        EXPECT_EQ(seen, c.progress) << c.sigma;
    }
}

TEST_F(GaussBlurTest, ReduceAndEnlargeByThree)
{
    ScopedPixelBuffer image, small, big;
    ASSERT_TRUE(AllocBgra16Buffer(image, 10, 7));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 10; ++x)
            Bgra16Row(image, y)[x] = {static_cast<uint16_t>(x * 100 + y), static_cast<uint16_t>(y * 1000), 0, 65535};
    CGaussBlur blur;
    blur.reduction = 3;
    ASSERT_TRUE(blur.ReduceBgra16(image, small));
    ASSERT_EQ(small->width, 3);
    ASSERT_EQ(small->height, 2);
    // Block (1, 1): columns 3..5, rows 3..5.
    EXPECT_EQ(Bgra16Row(small, 1)[1].b, (3 * (300 + 400 + 500) + 3 * (3 + 4 + 5)) / 9);
    ASSERT_TRUE(blur.EnlargeBgra16(small, big, 10, 7));
    ASSERT_EQ(big->width, 10);
    ASSERT_EQ(big->height, 7);
    // Corners of blocks sit on the small pixels; beyond the last block the last column and row repeat.
    EXPECT_EQ(Bgra16Row(big, 3)[3].b, Bgra16Row(small, 1)[1].b);
    for (int y = 0; y < 7; ++y)
        for (int x = 6; x < 10; ++x)
            EXPECT_EQ(Bgra16Row(big, y)[x].b, Bgra16Row(big, y)[6].b);
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(Bgra16Row(big, 6)[x].g, Bgra16Row(big, 3)[x].g);
    // Between samples: a third of the way from small (0,0) to (1,0).
    const int a = Bgra16Row(small, 0)[0].b, b = Bgra16Row(small, 0)[1].b;
    EXPECT_EQ(Bgra16Row(big, 0)[1].b, a + (b - a) * 1 / 3);
}

TEST_F(GaussBlurTest, MaskBlurAtSmallAndLargeSigma)
{
    ScopedPixelBuffer mask, out;
    ASSERT_TRUE(AllocPlane8Buffer(mask, 30, 20));
    std::memset(mask->data, 0, 600);
    for (int y = 0; y < 20; ++y)
        for (int x = 15; x < 30; ++x)
            mask->data[y * 30 + x] = 255;
    CGaussBlur blur;
    ASSERT_TRUE(blur.BlurMask(mask, out, 1.0));
    EXPECT_EQ(out->width, 30);
    EXPECT_GT(out->data[10 * 30 + 14], 0);
    EXPECT_LT(out->data[10 * 30 + 15], 255);
    EXPECT_EQ(out->data[10 * 30 + 0], 0);
    ASSERT_TRUE(blur.BlurMask(mask, out, 6.0));
    EXPECT_EQ(blur.reduction, 3);
    EXPECT_EQ(out->width, 30);
    EXPECT_EQ(out->height, 20);
    EXPECT_GT(out->data[10 * 30 + 12], 0);
    // Zero and negative sigmas copy the mask.
    ASSERT_TRUE(GaussBlurPlane8(mask, out, 0.0));
    EXPECT_EQ(0, std::memcmp(out->data, mask->data, 600));
}

// The plane blur takes its rows and columns a row at a time; each value must be the line rule's
// along the rows and then down the columns: planes narrower or shorter than the kernel, sigmas up
// to the cut kernel, and the blur in place.
TEST_F(GaussBlurTest, PlaneBlurMatchesTheLineRuleRowsThenColumns)
{
    struct Case {
        int w, h;
        double sigma;
    } cases[] = {{37, 23, 1.0}, {1, 40, 2.0}, {40, 1, 2.0}, {5, 3, 3.0}, {300, 41, 7.5}, {64, 64, 0.3}};
    for (const Case& c : cases) {
        ScopedPixelBuffer plane, out;
        ASSERT_TRUE(AllocPlane8Buffer(plane, c.w, c.h));
        for (int i = 0; i < c.w * c.h; ++i)
            plane->data[i] = static_cast<uint8_t>((i % 7 == 0) ? 255 : (i * 37 + i / c.w * 11) % 256);
        GaussKernel kernel;
        MakeGaussKernel(c.sigma, &kernel);
        std::vector<uint8_t> rows(static_cast<size_t>(c.w) * c.h), expected(rows.size());
        for (int y = 0; y < c.h; ++y)
            GaussBlurLine8(plane->data + y * c.w, 1, rows.data() + y * c.w, 1, kernel, c.w);
        for (int x = 0; x < c.w; ++x)
            GaussBlurLine8(rows.data() + x, c.w, expected.data() + x, c.w, kernel, c.h);
        ASSERT_TRUE(GaussBlurPlane8(plane, out, c.sigma));
        ASSERT_EQ(0, std::memcmp(out->data, expected.data(), expected.size())) << c.w << "x" << c.h << " " << c.sigma;
        ASSERT_TRUE(GaussBlurPlane8(plane, plane, c.sigma));
        ASSERT_EQ(0, std::memcmp(plane->data, expected.data(), expected.size())) << "in place " << c.w << "x" << c.h;
    }
}

TEST_F(GaussBlurTest, StartedAlgorithmReadsItsSigma)
{
    ScopedPixelBuffer image, direct, started;
    ASSERT_TRUE(MakePatternBgra16(image, 25, 25));
    CGaussBlur a;
    ASSERT_TRUE(a.BlurImage(image, direct, 3.0));
    CGaussBlur b;
    double sigma = 3.0;
    b.source = image;
    b.destination = started;
    b.params = &sigma;
    ASSERT_EQ(b.Run(), 1);
    EXPECT_TRUE(SamePixels(direct, started));
    b.params = nullptr;
    EXPECT_EQ(b.Run(), 0);
}

TEST_F(GaussBlurTest, InPlaceBlurMatchesSeparateBuffers)
{
    ScopedPixelBuffer image, separate;
    ASSERT_TRUE(MakePatternBgra16(image, 33, 21));
    for (double sigma : {1.0, 7.0}) {
        CGaussBlur a, b;
        ASSERT_TRUE(a.BlurImage(image, separate, sigma));
        ScopedPixelBuffer same;
        ASSERT_TRUE(CopyBgra16Buffer(same, image));
        ASSERT_TRUE(b.BlurImage(same, same, sigma));
        EXPECT_TRUE(SamePixels(separate, same)) << sigma;
    }
}

// The row-then-column rule written out with the line pass: what every strip split, worker count
// and blur in place must reproduce bit for bit.
void ReferenceBlur(const PixelBuffer* src, PixelBuffer* dst, double sigma)
{
    GaussKernel k;
    MakeGaussKernel(sigma, &k);
    ASSERT_TRUE(AllocBgra16Buffer(dst, src->width, src->height));
    std::vector<Bgra16Pixel> column(static_cast<size_t>(src->height)), blurred(static_cast<size_t>(src->height));
    for (int y = 0; y < src->height; ++y)
        GaussBlurLine16(Bgra16Row(src, y), 1, Bgra16Row(dst, y), 1, k, src->width);
    for (int x = 0; x < src->width; ++x) {
        for (int y = 0; y < src->height; ++y)
            column[y] = Bgra16Row(dst, y)[x];
        GaussBlurLine16(column.data(), 1, blurred.data(), 1, k, src->height);
        for (int y = 0; y < src->height; ++y)
            Bgra16Row(dst, y)[x] = blurred[y];
    }
}

// Noise with long runs of the extremes 0 and 65535, where a wrong quotient would show first.
void MakeHarshImage(PixelBuffer* image, int width, int height)
{
    ASSERT_TRUE(AllocBgra16Buffer(image, width, height));
    uint32_t state = 99;
    uint16_t* samples = reinterpret_cast<uint16_t*>(image->data);
    for (int64_t i = 0; i < int64_t{4} * image->pixelCount; ++i) {
        state = state * 1664525u + 1013904223u;
        const uint32_t pick = state >> 28;
        samples[i] = pick < 6 ? 65535 : (pick < 10 ? 0 : static_cast<uint16_t>(state >> 8));
    }
}

TEST_F(GaussBlurTest, WorkerStripsMatchTheRuleForEverySplit)
{
    struct Case {
        int width, height;
        double sigma;
    } cases[] = {{1, 1, 2.0}, {1, 301, 2.0}, {301, 1, 2.5}, {7, 260, 2.0}, {97, 130, 0.8},
                 {150, 149, 2.5}, {29, 333, 1.7}, {260, 40, 2.2}};
    for (int workers : {1, 3, 8}) {
        AlgorithmThread.Shutdown();
        ASSERT_TRUE(AlgorithmThread.Start(workers));
        for (const Case& c : cases) {
            ScopedPixelBuffer image, expected, separate, same;
            MakeHarshImage(image, c.width, c.height);
            ReferenceBlur(image, expected, c.sigma);
            CGaussBlur blur;
            ASSERT_TRUE(blur.BlurImageOnWorkers(image, separate, c.sigma));
            EXPECT_TRUE(SamePixels(expected, separate)) << c.width << "x" << c.height << " sigma " << c.sigma << ", "
                                                        << workers << " workers";
            ASSERT_TRUE(CopyBgra16Buffer(same, image));
            ASSERT_TRUE(blur.BlurImageOnWorkers(same, same, c.sigma));
            EXPECT_TRUE(SamePixels(expected, same)) << "in place " << c.width << "x" << c.height << ", " << workers;
        }
    }
    AlgorithmThread.Shutdown();
}

// Reduced blurs (the reduction, the small blur and the enlargement all cut into strips) give on
// the workers what they give on one thread.
TEST_F(GaussBlurTest, ReducedBlurOnWorkersMatchesOneThread)
{
    ScopedPixelBuffer image;
    MakeHarshImage(image, 211, 197);
    ASSERT_TRUE(AlgorithmThread.Start(8));
    for (double sigma : {3.0, 9.5, 40.0, 180.0}) {
        ScopedPixelBuffer alone, strips;
        CGaussBlur a, b;
        ASSERT_TRUE(a.BlurImage(image, alone, sigma));
        ASSERT_TRUE(b.BlurImageOnWorkers(image, strips, sigma));
        EXPECT_GT(b.reduction, 1);
        EXPECT_TRUE(SamePixels(alone, strips)) << sigma;
    }
    AlgorithmThread.Shutdown();
}

// A cancel request stops the strips: the run reports failure instead of a half-blurred image.
TEST_F(GaussBlurTest, CancelledStripsReportFailure)
{
    ScopedPixelBuffer image, out;
    MakeHarshImage(image, 64, 400);
    ASSERT_TRUE(AlgorithmThread.Start(4));
    AlgorithmThread.running = 1;
    AlgorithmThread.cancel = 1;
    CGaussBlur blur;
    EXPECT_FALSE(blur.BlurImageOnWorkers(image, out, 2.0));
    AlgorithmThread.running = 0;
    AlgorithmThread.cancel = 0;
    EXPECT_TRUE(blur.BlurImageOnWorkers(image, out, 2.0));
    AlgorithmThread.Shutdown();
}

TEST_F(GaussBlurTest, EmptySourceFails)
{
    ScopedPixelBuffer empty, out;
    CGaussBlur blur;
    EXPECT_FALSE(blur.BlurImage(empty, out, 2.0));
    EXPECT_FALSE(blur.BlurMask(empty, out, 2.0));
    EXPECT_FALSE(GaussBlurBgra16(nullptr, nullptr, out, 2.0));
}

// Taller than a fixed column buffer of 10000 pixels would hold.
TEST_F(GaussBlurTest, TwelveThousandRowsBlurClean)
{
    ScopedPixelBuffer tall, out;
    ASSERT_TRUE(AllocBgra16Buffer(tall, 3, 12000));
    for (int y = 0; y < 12000; ++y)
        for (int x = 0; x < 3; ++x)
            Bgra16Row(tall, y)[x] = {static_cast<uint16_t>(y < 11990 ? 1000 : 60000), 500, 500, 65535};
    CGaussBlur blur;
    ASSERT_TRUE(blur.BlurImage(tall, out, 2.0));
    EXPECT_EQ(Bgra16Row(out, 100)[1].b, 1000);
    EXPECT_GT(Bgra16Row(out, 11989)[1].b, 1000);
    EXPECT_EQ(Bgra16Row(out, 11999)[1].b, 60000);
    ScopedPixelBuffer mask, maskOut;
    ASSERT_TRUE(AllocPlane8Buffer(mask, 2, 12000));
    std::memset(mask->data, 200, 24000);
    ASSERT_TRUE(blur.BlurMask(mask, maskOut, 2.0));
    EXPECT_EQ(maskOut->data[2 * 11999 + 1], 200);
}

}  // namespace
}  // namespace gauss_blur_test
