// Inpainting: filling a hole in a noisy periodic texture, holes at the border and one pixel high,
// flat and shaded surrounds, the refusals, holes left unfilled, the search step, and the cell size
// estimate.
#include "algorithms/filters/inpaint.h"

#include <cmath>
#include <cstring>

#include "algorithms/filters/gauss_blur.h"
#include "core/algorithm_thread.h"
#include "photo_filter_test_util.h"
#include "restoration_fixtures.h"

namespace inpaint_test {
namespace {

constexpr Bgra16Pixel kMarker{65535, 0, 65535, 65535};

class InpaintTest : public PhotoFilterTest {
protected:
    // A mask of `value` on the rectangle [x0, x1) x [y0, y1); the source gets the marker colour there.
    void MarkHole(int x0, int y0, int x1, int y1, uint8_t value = 255)
    {
        if (!mask->data) {
            ASSERT_TRUE(AllocPlane8Buffer(mask, source->width, source->height));
            std::memset(mask->data, 0, static_cast<size_t>(source->width) * source->height);
        }
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                mask->data[static_cast<size_t>(y) * source->width + x] = value;
                Bgra16Row(source, y)[x] = kMarker;
            }
    }

    int Fill(int patchSize, int keepGoing = 0, int softenMask = 0)
    {
        InpaintParams block{mask, patchSize, keepGoing, 1, softenMask};
        return RunDirect(inpaint, source, destination, &block);
    }

    // Mean of |d| over B, G and R between the destination and `truth` inside the mask.
    double HoleError(const PixelBuffer* truth) const
    {
        double sum = 0;
        int64_t count = 0;
        for (int y = 0; y < truth->height; ++y)
            for (int x = 0; x < truth->width; ++x) {
                if (mask->data[static_cast<size_t>(y) * truth->width + x] < 128)
                    continue;
                const Bgra16Pixel a = Bgra16Row(destination, y)[x], b = Bgra16Row(truth, y)[x];
                sum += std::abs(a.b - b.b) + std::abs(a.g - b.g) + std::abs(a.r - b.r);
                count += 3;
            }
        return count ? sum / count : 0.0;
    }

    // Mean |d| of a flat fill with the mean colour of the texture: what a fill that ignores the
    // texture would get.
    double FlatFillError(const PixelBuffer* truth) const
    {
        double mean[3] = {0, 0, 0};
        const double n = static_cast<double>(truth->width) * truth->height;
        for (int y = 0; y < truth->height; ++y)
            for (int x = 0; x < truth->width; ++x) {
                const Bgra16Pixel p = Bgra16Row(truth, y)[x];
                mean[0] += p.b / n;
                mean[1] += p.g / n;
                mean[2] += p.r / n;
            }
        double sum = 0;
        int64_t count = 0;
        for (int y = 0; y < truth->height; ++y)
            for (int x = 0; x < truth->width; ++x) {
                if (mask->data[static_cast<size_t>(y) * truth->width + x] < 128)
                    continue;
                const Bgra16Pixel p = Bgra16Row(truth, y)[x];
                sum += std::fabs(p.b - mean[0]) + std::fabs(p.g - mean[1]) + std::fabs(p.r - mean[2]);
                count += 3;
            }
        return sum / count;
    }

    int MarkersLeft() const
    {
        int left = 0;
        for (int y = 0; y < destination->height; ++y)
            for (int x = 0; x < destination->width; ++x) {
                const Bgra16Pixel p = Bgra16Row(destination, y)[x];
                left += p.b == kMarker.b && p.g == kMarker.g && p.r == kMarker.r;
            }
        return left;
    }

    CImageInpainting inpaint;
    ScopedPixelBuffer source, destination, mask;
};

// The texture repeats every 13 x 11 pixels under noise of 600 levels: a fill that copies the right
// phase errs by about the noise of two pixels (2 / sqrt(pi) x 600 = 677 on average), far below a flat
// fill. Full-resolution search (cell 9) and reduced search (cells 16 and 30) alike.
TEST_F(InpaintTest, NoisyPeriodicTextureIsContinued)
{
    constexpr double kNoise = 600.0;
    for (int patch : {9, 16, 30}) {
        SCOPED_TRACE(patch);
        ScopedPixelBuffer truth;
        ASSERT_TRUE(MakeNoisyPeriodic16(truth, 200, 160, kNoise, 5));
        ASSERT_TRUE(CopyBgra16Buffer(source, truth));
        FreePixelBuffer(mask);
        MarkHole(80, 60, 120, 95);
        ASSERT_EQ(Fill(patch), 1);
        EXPECT_EQ(destination->width, 200);
        EXPECT_EQ(destination->height, 160);
        EXPECT_EQ(MarkersLeft(), 0);
        const double error = HoleError(truth);
        EXPECT_LT(error, 2.0 * kNoise) << "flat fill " << FlatFillError(truth);
        EXPECT_LT(error, 0.2 * FlatFillError(truth));
        // Outside the hole and its feathered edge nothing changes.
        EXPECT_EQ(std::memcmp(Bgra16Row(destination, 10), Bgra16Row(truth, 10), 200 * 8), 0);
    }
}

TEST_F(InpaintTest, HolesAtTheBorderAndOnePixelHighAreFilled)
{
    struct Case {
        const char* what;
        int x0, y0, x1, y1, patch;
    } cases[] = {
        {"touching the left and top border (padded copy)", 0, 0, 20, 14, 10},
        {"touching the right border, reduced search", 170, 60, 200, 80, 16},
        {"one pixel high", 40, 70, 140, 71, 12},
        {"one pixel wide", 100, 20, 101, 130, 8},
        {"a single pixel with small cells", 100, 100, 101, 101, 4},
        {"a corner, cells of 12", 185, 150, 200, 160, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedPixelBuffer truth;
        ASSERT_TRUE(MakeNoisyPeriodic16(truth, 200, 160, 600.0, 9));
        ASSERT_TRUE(CopyBgra16Buffer(source, truth));
        FreePixelBuffer(mask);
        MarkHole(c.x0, c.y0, c.x1, c.y1);
        ASSERT_EQ(Fill(c.patch), 1);
        ASSERT_EQ(destination->width, 200);
        ASSERT_EQ(destination->height, 160);
        EXPECT_EQ(MarkersLeft(), 0);
        EXPECT_LT(HoleError(truth), 0.5 * FlatFillError(truth));
        // The black border added for holes at the edge is never copied in.
        int black = 0;
        for (int y = c.y0; y < c.y1; ++y)
            for (int x = c.x0; x < c.x1; ++x)
                black += Bgra16Row(destination, y)[x].g < 2000;
        EXPECT_EQ(black, 0);
    }
}

TEST_F(InpaintTest, Refusals)
{
    ASSERT_TRUE(MakeNoisyPeriodic16(source, 90, 60, 600.0, 3));
    MarkHole(30, 20, 50, 40);
    for (int patch : {0, -8, kLargestInpaintPatch + 1}) {
        SCOPED_TRACE(patch);
        EXPECT_EQ(Fill(patch), 0);
    }
    // A cell larger than the picture's longer side has no source in it: it fails before the
    // padded copy, which would be mostly black, is built, and nothing is filled. The narrow hole
    // leaves room for a window reaching into that black beside it, which is never searched.
    FreePixelBuffer(mask);
    MarkHole(80, 20, 85, 40);
    for (int patch : {91, 299}) {
        SCOPED_TRACE(patch);
        FreePixelBuffer(destination);
        EXPECT_EQ(Fill(patch), 0);
        ASSERT_NE(destination->data, nullptr);
        ASSERT_EQ(destination->byteCount, source->byteCount);
        EXPECT_EQ(std::memcmp(destination->data, source->data, static_cast<size_t>(source->byteCount)), 0);
    }
    ScopedPixelBuffer otherMask;
    ASSERT_TRUE(AllocPlane8Buffer(otherMask, 89, 60));
    std::memset(otherMask->data, 255, 89 * 60);
    InpaintParams block{otherMask, 8, 1, 1, 0};
    EXPECT_EQ(RunDirect(inpaint, source, destination, &block), 0);
    EXPECT_EQ(RunDirect(inpaint, source, destination, nullptr), 0);
}

TEST_F(InpaintTest, HoleOverAThirdNeedsKeepGoing)
{
    ASSERT_TRUE(MakeNoisyPeriodic16(source, 120, 90, 600.0, 4));
    MarkHole(20, 15, 90, 70);  // 70 x 55 = 3850 > 10800 / 3
    EXPECT_EQ(Fill(12, 0), 0);
    CImageInpainting again;
    InpaintParams block{mask, 12, 1, 1, 0};
    EXPECT_EQ(RunDirect(again, source, destination, &block), 1);
    // keepGoing skips the cells far from the hole's edge: what stays unfilled lies deep inside.
    EXPECT_GT(std::count_if(again.cells.begin(), again.cells.end(), [](const auto& c) { return c.skipped; }), 0);
    for (int y = 15; y < 70; ++y)
        for (int x = 20; x < 90; ++x) {
            const Bgra16Pixel p = Bgra16Row(destination, y)[x];
            const bool marker = p.b == kMarker.b && p.g == kMarker.g && p.r == kMarker.r;
            const bool deep = x >= 20 + 12 && x < 90 - 12 && y >= 15 + 12 && y < 70 - 12;
            EXPECT_TRUE(!marker || deep) << x << ", " << y;
        }
}

// Flat and gently shaded surrounds: every window matches the context exactly (flat) or nearly (a
// slope of a few levels per pixel, which a coarse difference would see as flat). Each run fills
// every hole pixel with the surround's value; on the flat grey exactly. The cases cover the repair
// brush (keepGoing 0), object removal (cells of 32 with keepGoing, a hole smaller than the blur that
// picks the cells to leave) and a hole at the border.
TEST_F(InpaintTest, FlatAndShadedSurroundsAreFilled)
{
    struct Case {
        const char* what;
        double slope;  // levels per pixel along x (half of it along y)
        int x0, y0, side, patch, keepGoing;
        double largestError;  // mean |d| allowed in the hole, in 16-bit levels
    } cases[] = {
        {"flat, 7 x 7", 0.0, 60, 50, 7, 8, 0, 0.0},
        {"flat, 41 x 41", 0.0, 60, 50, 41, 8, 0, 0.0},
        {"flat, 41 x 41, reduced search", 0.0, 60, 50, 41, 16, 0, 0.0},
        {"flat, 41 x 41, object removal", 0.0, 60, 50, 41, 32, 1, 0.0},
        {"flat, 5 x 5, object removal", 0.0, 60, 50, 5, 32, 1, 0.0},
        {"flat, at the left border", 0.0, 0, 50, 30, 12, 0, 0.0},
        {"faint slope, 41 x 41", 0.5, 60, 50, 41, 8, 0, 10.0},
        {"faint slope, 41 x 41, object removal", 0.5, 60, 50, 41, 32, 1, 10.0},
        {"steep slope, 41 x 41", 150.0, 60, 50, 41, 16, 0, 300.0},
        {"faint slope, at the top border", 0.5, 70, 0, 30, 12, 0, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedPixelBuffer truth;
        ASSERT_TRUE(AllocBgra16Buffer(truth, 180, 140));
        for (int y = 0; y < 140; ++y)
            for (int x = 0; x < 180; ++x) {
                const auto level = static_cast<uint16_t>(20000 + c.slope * x + c.slope * 0.5 * y);
                Bgra16Row(truth, y)[x] = {level, level, level, 65535};
            }
        ASSERT_TRUE(CopyBgra16Buffer(source, truth));
        FreePixelBuffer(mask);
        MarkHole(c.x0, c.y0, c.x0 + c.side, c.y0 + c.side);
        CImageInpainting run;
        InpaintParams block{mask, c.patch, c.keepGoing, 1, 0};
        EXPECT_EQ(RunDirect(run, source, destination, &block), 1);
        EXPECT_EQ(MarkersLeft(), 0);
        EXPECT_LE(HoleError(truth), c.largestError);
    }
}

// Holes with no source anywhere fail, and nothing of them is filled: a grid of one-pixel lines 8
// apart that crosses every window (repair brush), and a hole that leaves a known frame thinner than
// a window (object removal, keepGoing). Neither is ever reported as success.
TEST_F(InpaintTest, AHoleLeftUnfilledIsAFailure)
{
    ASSERT_TRUE(MakeNoisyPeriodic16(source, 64, 64, 600.0, 2));
    for (int i = 4; i < 64; i += 8) {
        MarkHole(i, 0, i + 1, 64);
        MarkHole(0, i, 64, i + 1);
    }
    ASSERT_EQ(Fill(8), 0);
    EXPECT_EQ(MarkersLeft(), 2 * 8 * 64 - 8 * 8);

    FreePixelBuffer(mask);
    ASSERT_TRUE(MakeNoisyPeriodic16(source, 40, 40, 600.0, 2));
    MarkHole(3, 3, 37, 37);
    CImageInpainting again;
    InpaintParams block{mask, 8, 1, 1, 0};
    ASSERT_EQ(RunDirect(again, source, destination, &block), 0);
    EXPECT_EQ(MarkersLeft(), 34 * 34);
}

// A wide box near a corner, like a logo: the cells of its first row see no wholly known window
// within their reach until the rows below are filled. They wait for them instead of failing.
TEST_F(InpaintTest, CellsWithoutASourceWaitForTheirNeighbours)
{
    ScopedPixelBuffer truth;
    ASSERT_TRUE(MakeNoisyPeriodic16(truth, 300, 200, 600.0, 11));
    ASSERT_TRUE(CopyBgra16Buffer(source, truth));
    MarkHole(6, 6, 126, 56);
    ASSERT_EQ(Fill(15), 1);
    EXPECT_EQ(MarkersLeft(), 0);
    EXPECT_LT(HoleError(truth), FlatFillError(truth));
}

// A cancel request ends the fill after the current cell: success, with that cell filled only.
TEST_F(InpaintTest, CancelKeepsTheCellsFilledSoFar)
{
    ASSERT_TRUE(MakeNoisyPeriodic16(source, 160, 120, 600.0, 6));
    MarkHole(60, 40, 100, 80);
    const int marked = 40 * 40;
    AlgorithmThread.running = 1;
    AlgorithmThread.cancel = 1;
    const int result = Fill(10);
    AlgorithmThread.cancel = 0;
    AlgorithmThread.running = 0;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(std::count_if(inpaint.cells.begin(), inpaint.cells.end(), [](const auto& c) { return c.done; }), 1);
    EXPECT_GT(MarkersLeft(), marked / 2);
    EXPECT_LT(MarkersLeft(), marked);
}

TEST_F(InpaintTest, SearchStepFollowsTheCellSize)
{
    const struct {
        int patch, step;
    } cases[] = {{1, 1}, {11, 1}, {12, 2}, {24, 2}, {25, 3}, {64, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(CImageInpainting::ChooseStep(c.patch), c.step) << c.patch;
}

TEST_F(InpaintTest, SoftenedMaskIsWrittenBack)
{
    ASSERT_TRUE(MakeNoisyPeriodic16(source, 120, 100, 600.0, 8));
    MarkHole(50, 40, 70, 60);
    ASSERT_EQ(Fill(12, 0, 1), 1);
    // Sigma b / 4 = 0.5 leaves a soft edge: values between 0 and 255 around the hole.
    const uint8_t edge = mask->data[static_cast<size_t>(40) * 120 + 49];
    EXPECT_GT(edge, 0);
    EXPECT_LT(edge, 128);
    EXPECT_EQ(MarkersLeft(), 0);
}

// The estimate is the sigma at which a blur of the two-level mask first stays at 229 or below: the
// blur at the result fails and one above passes (8 when 8 passes already).
TEST_F(InpaintTest, PatchSizeEstimate)
{
    auto passes = [](const PixelBuffer* m, int sigma) {
        ScopedPixelBuffer blurred;
        CGaussBlur blur;
        EXPECT_TRUE(blur.BlurMask(m, blurred, sigma));
        const size_t n = static_cast<size_t>(m->width) * m->height;
        return *std::max_element(blurred->data, blurred->data + n) <= 229;
    };
    const struct {
        int side;  // a square hole of this side in a 400 x 400 mask
        bool thin;
    } cases[] = {{3, true}, {30, true}, {60, false}, {120, false}, {200, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        ScopedPixelBuffer m;
        ASSERT_TRUE(AllocPlane8Buffer(m, 400, 400));
        std::memset(m->data, 0, 400 * 400);
        for (int y = 200 - c.side / 2; y < 200 - c.side / 2 + c.side; ++y)
            std::memset(m->data + static_cast<size_t>(y) * 400 + 200 - c.side / 2, 200, static_cast<size_t>(c.side));
        const int size = EstimateInpaintPatchSize(m);
        EXPECT_GE(size, 8);
        EXPECT_LE(size, 64);
        if (c.thin) {
            EXPECT_EQ(size, 8);
            continue;
        }
        EXPECT_GT(size, 8);
        if (size < 64 && passes(m, 64)) {
            // Test on the two-level copy, as the estimate does.
            for (size_t i = 0; i < 400u * 400u; ++i)
                m->data[i] = m->data[i] >= 128 ? 255 : 0;
            EXPECT_FALSE(passes(m, size));
            EXPECT_TRUE(passes(m, size + 1));
        }
    }
    EXPECT_EQ(EstimateInpaintPatchSize(nullptr), 8);
}

}  // namespace
}  // namespace inpaint_test
