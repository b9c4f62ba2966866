// Camera-shake deblurring: the point search and its refinement, the kernel and its failures, a
// photo blurred along 30 degrees by ImageMagick, the bottom rows, tiny widths and the same result for
// every worker count.
#include "algorithms/filters/shake_deblur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "magick_pipe.h"
#include "photo_filter_test_util.h"

namespace shake_deblur_test {
namespace {

class ShakeDeblurTest : public PhotoFilterTest {};

constexpr double kSpeckSigma = 1.5;
constexpr int kSpeckSpacing = 64;
constexpr int kJitter = 17;

void FillPlane8(PixelBuffer* plane, int width, int height, uint8_t value)
{
    ASSERT_TRUE(AllocPlane8Buffer(plane, width, height));
    std::memset(plane->data, value, static_cast<size_t>(width) * height);
}

// The photo-like scene, softened so that its corners do not pass for points, with small soft round
// specks (glints): bright ones on dark ground, dark ones on bright.
void MakeSpeckledPhoto8(PixelBuffer* image, int width, int height, uint32_t seed)
{
    ScopedPixelBuffer scene;
    ASSERT_TRUE(MakePhotoLike8(scene, width, height));
    ASSERT_TRUE(magick::Convert(scene, "-blur 0x8", image));
    std::mt19937 random(seed);
    for (int cy = 40; cy + 40 < height; cy += kSpeckSpacing)
        for (int cx = 40; cx + 40 < width; cx += kSpeckSpacing) {
            const int x = cx + static_cast<int>(random() % kJitter) - kJitter / 2, y = cy + static_cast<int>(random() % kJitter) - kJitter / 2;
            const uint8_t* ground = Bgra8PixelAddress(image, x, y);
            const uint8_t v = ground[0] + ground[1] + ground[2] < 3 * 128 ? 255 : 0;
            for (int dy = -4; dy <= 4; ++dy)
                for (int dx = -4; dx <= 4; ++dx) {
                    const double w = std::min(1.0, 1.6 * std::exp(-(dx * dx + dy * dy) / (2.0 * kSpeckSigma * kSpeckSigma)));
                    uint8_t* p = Bgra8PixelAddress(image, x + dx, y + dy);
                    for (int c = 0; c < 3; ++c)
                        p[c] = static_cast<uint8_t>(std::lround(p[c] + w * (v - p[c])));
                }
        }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            Bgra8PixelAddress(image, x, y)[3] = 255;
}

// A 33 x 33 ImageMagick kernel: a line Gaussian of the given sigma along `degrees` (y down), as
// `-morphology Convolve Blur:0xSIGMA,DEGREES` describes it. The ImageMagick 6 of the test machines
// rotates such a 1-D kernel only by multiples of 90 degrees (30 leaves it horizontal), so the
// rotated line is spelled out here.
std::string LineBlurKernel(double sigma, double degrees)
{
    constexpr int side = 33, centre = 16;
    std::vector<double> k(side * side, 0.0);
    const double c = std::cos(degrees * 3.141592653589793 / 180), s = std::sin(degrees * 3.141592653589793 / 180);
    for (double t = -centre; t <= centre; t += 0.05) {
        const double w = std::exp(-t * t / (2 * sigma * sigma));
        const double x = centre + t * c, y = centre + t * s;
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const double fx = x - x0, fy = y - y0;
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
                const int xi = x0 + dx, yi = y0 + dy;
                if (xi >= 0 && xi < side && yi >= 0 && yi < side)
                    k[yi * side + xi] += w * (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
            }
    }
    double sum = 0;
    for (double v : k)
        sum += v;
    std::string text = "'33x33:";
    char number[32];
    for (int i = 0; i < side * side; ++i) {
        std::snprintf(number, sizeof(number), "%s%.6g", i ? "," : " ", k[i] / sum);
        text += number;
    }
    return text + "'";
}

// PSNR of the grey values (6 G + 3 R + B) / 10 of two 8-bit images: the filter deblurs the
// luminance only, so its colour differences would only dilute the figure.
double GreyPsnr8(const PixelBuffer* a, const PixelBuffer* b)
{
    double sum = 0;
    for (int y = 0; y < a->height; ++y)
        for (int x = 0; x < a->width; ++x) {
            const uint8_t* p = Bgra8PixelAddress(a, x, y);
            const uint8_t* q = Bgra8PixelAddress(b, x, y);
            const double d = ((6.0 * p[1] + 3.0 * p[2] + p[0]) - (6.0 * q[1] + 3.0 * q[2] + q[0])) / 10.0;
            sum += d * d;
        }
    return 10.0 * std::log10(255.0 * 255.0 * a->width * a->height / sum);
}

// Orientation of the kernel's main axis in degrees, 0..180, with y pointing down the picture.
double KernelAxisDegrees(const uint8_t* kernel)
{
    double sum = 0, mx = 0, my = 0;
    for (int j = 0; j < kShakeKernelSide; ++j)
        for (int i = 0; i < kShakeKernelSide; ++i) {
            const double w = kernel[j * kShakeKernelSide + i];
            sum += w;
            mx += w * i;
            my += w * j;
        }
    mx /= sum;
    my /= sum;
    double xx = 0, yy = 0, xy = 0;
    for (int j = 0; j < kShakeKernelSide; ++j)
        for (int i = 0; i < kShakeKernelSide; ++i) {
            const double w = kernel[j * kShakeKernelSide + i];
            xx += w * (i - mx) * (i - mx);
            yy += w * (j - my) * (j - my);
            xy += w * (i - mx) * (j - my);
        }
    double angle = 0.5 * std::atan2(2 * xy, xx - yy) * 180.0 / 3.141592653589793;
    return angle < 0 ? angle + 180 : angle;
}

TEST_F(ShakeDeblurTest, BlurredSpeckledPhotoGivesAKernelAlongThirtyDegreesAndGainsPsnr)
{
    ScopedPixelBuffer sharp8, blurred8, blurred16;
    MakeSpeckledPhoto8(sharp8, 960, 720, 8);
    ASSERT_TRUE(magick::Convert(sharp8, "-morphology Convolve " + LineBlurKernel(4, 30), blurred8)) << "ImageMagick convert failed";
    ASSERT_TRUE(ConvertToBgra16(blurred16, blurred8, kColourSpaceSrgb));
    CAntiShakeBlur deblur;
    ScopedPixelBuffer dst, dst8;
    ASSERT_EQ(1, RunDirect(deblur, blurred16, dst, nullptr));
    EXPECT_GE(deblur.points.size(), 5u);
    const double axis = KernelAxisDegrees(deblur.kernelImage);
    ASSERT_TRUE(ConvertToBgra8(dst, dst8));
    const double before = GreyPsnr8(sharp8, blurred8), after = GreyPsnr8(sharp8, dst8);
    std::fprintf(stderr, "points %zu, kernel axis %.1f degrees, PSNR blurred %.2f dB, deblurred %.2f dB\n",
                 deblur.points.size(), axis, before, after);
    EXPECT_NEAR(30.0, axis, 10.0);
    EXPECT_GT(after, before + 0.3);
}

// A horizontal box of `taps` placed as the kernel build places its kernel.
void SetBoxKernel(CAntiShakeBlur& deblur, int taps)
{
    ASSERT_TRUE(AllocFftPlane(&deblur.kernelPlane, 7));
    std::fill(deblur.kernelPlane.values, deblur.kernelPlane.values + 128 * 128, 0.0);
    for (int i = 0; i < taps; ++i)
        deblur.kernelPlane.values[64 * 128 + 60 + i] = 1.0 / taps;
    deblur.kernelSpectrum.resize(128 * 128);
    ASSERT_TRUE(ForwardFftComplex(&deblur.kernelPlane, deblur.kernelSpectrum.data()));
}

int RunTilesWithBox(CAntiShakeBlur& deblur, PixelBuffer* src, PixelBuffer* dst, int workers)
{
    SetBoxKernel(deblur, 9);
    AlgorithmThread.Shutdown();
    if (workers > 0) {
        EXPECT_TRUE(AlgorithmThread.Start(workers));
    }
    deblur.source = src;
    deblur.destination = dst;
    const int result = deblur.DeblurTiles();
    AlgorithmThread.Shutdown();
    return result;
}

TEST_F(ShakeDeblurTest, PointSearchFindsIsolatedPointsOnly)
{
    struct Case {
        const char* name;
        uint8_t ground;
        uint8_t centre;
        bool checkerboard;
        size_t found;
        bool bright;
    };
    for (const Case c : {Case{"bright point", 100, 200, false, 1, true}, Case{"dark point", 150, 20, false, 1, false},
                         Case{"weak point", 100, 105, false, 0, false}, Case{"flat", 100, 100, false, 0, false},
                         Case{"texture", 60, 200, true, 0, false}}) {
        ScopedPixelBuffer grey;
        FillPlane8(grey, 20, 12, c.ground);
        if (c.checkerboard)
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 20; ++x)
                    grey->data[y * 20 + x] = (x + y) % 2 ? c.centre : c.ground;
        else
            grey->data[5 * 20 + 7] = c.centre;
        CAntiShakeBlur deblur;
        deblur.FindShakePoints(grey);
        ASSERT_EQ(c.found, deblur.points.size()) << c.name;
        if (c.found) {
            EXPECT_EQ(6 * 7 + 3, deblur.points[0].x) << c.name;
            EXPECT_EQ(6 * 5 + 3, deblur.points[0].y) << c.name;
            EXPECT_EQ(c.bright, deblur.points[0].bright) << c.name;
        }
    }
}

TEST_F(ShakeDeblurTest, RefinementMovesToThePeakAndDropsPointsNearTheBorder)
{
    // Half-size plane 100 x 80 of a 200 x 160 photo with a dark peak at (40, 30) and a bright one at
    // (8, 30): the second maps to full-size column 17, inside the 26-pixel border.
    ScopedPixelBuffer grey;
    FillPlane8(grey, 100, 80, 120);
    grey->data[30 * 100 + 40] = 10;
    grey->data[30 * 100 + 8] = 250;
    CAntiShakeBlur deblur;
    deblur.points = {{84, 58, true}, {20, 60, true}, {150, 150, true}};
    deblur.RefineShakePoints(grey, 200, 160);
    ASSERT_EQ(1u, deblur.points.size());
    EXPECT_EQ(81, deblur.points[0].x);
    EXPECT_EQ(61, deblur.points[0].y);
    EXPECT_FALSE(deblur.points[0].bright);
}

TEST_F(ShakeDeblurTest, KernelWithoutWeightFailsInsteadOfSpreadingNaN)
{
    ScopedPixelBuffer grey;
    FillPlane8(grey, 120, 120, 90);
    CAntiShakeBlur deblur;
    deblur.points = {{60, 60, true}, {60, 60, false}};
    EXPECT_FALSE(deblur.BuildShakeKernel(grey)) << "a flat neighbourhood has no positive response";
    deblur.points = {{3, 3, true}};
    EXPECT_FALSE(deblur.BuildShakeKernel(grey)) << "a window reaching outside is skipped";

    // One bright pixel: a compact kernel that sums to 1, its peak shown as 255.
    grey->data[60 * 120 + 60] = 250;
    deblur.points = {{60, 60, true}};
    ASSERT_TRUE(deblur.BuildShakeKernel(grey));
    double sum = 0;
    for (int k = 0; k < 128 * 128; ++k)
        sum += deblur.kernelPlane.values[k];
    EXPECT_NEAR(1.0, sum, 1e-9);
    EXPECT_EQ(255, deblur.kernelImage[24 * 48 + 24]);
    EXPECT_NEAR(1.0, std::abs(deblur.kernelSpectrum[0]), 1e-9);

    // Whole photos without isolated points fail with no output.
    for (int width : {1, 5, 50, 300}) {
        ScopedPixelBuffer flat, dst;
        FillBgra16(flat, width, 200, Bgra16Pixel{20000, 20000, 20000, 65535});
        CAntiShakeBlur run;
        EXPECT_EQ(0, RunDirect(run, flat, dst, nullptr)) << width;
        EXPECT_EQ(nullptr, dst->data) << width;
    }
}

TEST_F(ShakeDeblurTest, EveryWidthReflectsInsideAndTheBottomRowsAreDeblurred)
{
    // A flat picture keeps its (quantised) value at every width: the only frequency it has is the
    // zero frequency, whose gain is 1.
    const Bgra16Pixel grey{21000, 30000, 12000, 40000};
    for (int width : {1, 2, 50, 56, 57, 97, 100, 104, 105, 200}) {
        ScopedPixelBuffer src, dst;
        FillBgra16(src, width, 150, grey);
        CAntiShakeBlur deblur;
        ASSERT_EQ(1, RunTilesWithBox(deblur, src, dst, 0)) << width;
        for (int32_t i = 0; i < dst->pixelCount; ++i) {
            const Bgra16Pixel p = Bgra16Pixels(dst)[i];
            ASSERT_EQ(0, std::memcmp(&p, Bgra16Pixels(dst), sizeof(p))) << width << " pixel " << i;
            ASSERT_NEAR(p.g, grey.g, grey.g / 50) << width << " pixel " << i;
            ASSERT_EQ(grey.a, p.a);
        }
    }
    // Vertical stripes are the same on every row, so every row, the last 12 included (a strip of
    // 28 rows), comes out as the rows above, and deblurred.
    ScopedPixelBuffer stripes, dst;
    ASSERT_TRUE(AllocBgra16Buffer(stripes, 230, 300));
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 230; ++x) {
            const uint16_t v = static_cast<uint16_t>(20000 + 10000 * std::sin(x * 0.35));
            Bgra16Row(stripes, y)[x] = {v, v, v, 65535};
        }
    CAntiShakeBlur deblur;
    ASSERT_EQ(1, RunTilesWithBox(deblur, stripes, dst, 0));
    const size_t rowBytes = 230 * sizeof(Bgra16Pixel);
    EXPECT_NE(0, std::memcmp(Bgra16Row(stripes, 299), Bgra16Row(dst, 299), rowBytes));
    for (int y : {0, 95, 96, 200, 288, 299})
        EXPECT_EQ(0, std::memcmp(Bgra16Row(dst, 150), Bgra16Row(dst, y), rowBytes)) << y;
}

TEST_F(ShakeDeblurTest, EachBlockWritesOnlyItsOwnColumns)
{
    // Block 0 reads columns -16..111 and owns 0..95: pictures that differ from column 112 on agree
    // in columns 0..95.
    ScopedPixelBuffer a, b;
    ASSERT_TRUE(MakePatternBgra16(a, 300, 40, 1));
    ASSERT_TRUE(CopyBgra16Buffer(b, a));
    std::mt19937 random(2);
    for (int y = 0; y < 40; ++y)
        for (int x = 112; x < 300; ++x)
            Bgra16Row(b, y)[x].r = static_cast<uint16_t>(random());
    CAntiShakeBlur da, db;
    ScopedPixelBuffer outA, outB;
    ASSERT_EQ(1, RunTilesWithBox(da, a, outA, 0));
    ASSERT_EQ(1, RunTilesWithBox(db, b, outB, 0));
    for (int y = 0; y < 40; ++y)
        ASSERT_EQ(0, std::memcmp(Bgra16Row(outA, y), Bgra16Row(outB, y), 96 * sizeof(Bgra16Pixel))) << y;
    EXPECT_NE(0, std::memcmp(Bgra16Row(outA, 20) + 96, Bgra16Row(outB, 20) + 96, 16 * sizeof(Bgra16Pixel)));
}

TEST_F(ShakeDeblurTest, OneAndEightWorkersGiveTheSameImage)
{
    ScopedPixelBuffer photo8, src;
    ASSERT_TRUE(MakePhotoLike8(photo8, 330, 700));
    AddGaussianNoise8(photo8, 8, 2);
    ASSERT_TRUE(ConvertToBgra16(src, photo8, kColourSpaceSrgb));
    for (int luma : {0, 1}) {
        CAntiShakeBlur a, b;
        a.settings.lumaOnly = b.settings.lumaOnly = luma;
        ScopedPixelBuffer one, eight;
        ASSERT_EQ(1, RunTilesWithBox(a, src, one, 1));
        ASSERT_EQ(1, RunTilesWithBox(b, src, eight, 8));
        EXPECT_TRUE(SameImage(one, eight)) << luma;
        EXPECT_FALSE(SameImage(src, one));
    }
}

TEST_F(ShakeDeblurTest, DeconvolutionUndoesAKnownKernelWhereItsGainAllows)
{
    // A horizontal line kernel of 9 taps put in place as the kernel build would.
    CAntiShakeBlur deblur;
    ASSERT_TRUE(AllocFftPlane(&deblur.kernelPlane, 7));
    std::fill(deblur.kernelPlane.values, deblur.kernelPlane.values + 128 * 128, 0.0);
    for (int i = 0; i < 9; ++i)
        deblur.kernelPlane.values[64 * 128 + 60 + i] = 1.0 / 9;
    deblur.kernelSpectrum.resize(128 * 128);
    ASSERT_TRUE(ForwardFftComplex(&deblur.kernelPlane, deblur.kernelSpectrum.data()));
    EXPECT_NEAR(1.0, std::abs(deblur.kernelSpectrum[0]), 1e-9) << "the zero frequency keeps the mean";

    // Waves of low frequencies (where the kernel's gain stays above 0.3), blurred circularly by the
    // same taps, centred.
    FftPlane sharp, blurred;
    ASSERT_TRUE(AllocFftPlane(&sharp, 7));
    ASSERT_TRUE(AllocFftPlane(&blurred, 7));
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            sharp.values[y * 128 + x] = 120 + 40 * std::sin(2 * 3.141592653589793 * (7 * x + 2 * y) / 128) +
                                        30 * std::cos(2 * 3.141592653589793 * (4 * x - 5 * y) / 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            double sum = 0;
            for (int i = -4; i <= 4; ++i)
                sum += sharp.values[y * 128 + ((x + i + 128) % 128)];
            blurred.values[y * 128 + x] = sum / 9;
        }
    double before = 0, after = 0, mean = 0, meanAfter = 0;
    std::vector<double> original(blurred.values, blurred.values + 128 * 128);
    ASSERT_TRUE(deblur.DeconvolveFftPlane(&blurred));
    for (int k = 0; k < 128 * 128; ++k) {
        before += (original[k] - sharp.values[k]) * (original[k] - sharp.values[k]);
        after += (blurred.values[k] - sharp.values[k]) * (blurred.values[k] - sharp.values[k]);
        mean += original[k];
        meanAfter += blurred.values[k];
    }
    EXPECT_LT(after, before * 0.01);
    EXPECT_NEAR(mean, meanAfter, 1e-6 * mean);
}

}  // namespace
}  // namespace shake_deblur_test
