// Image size: the plain kernels, the dispatch, the started run on an image and on a whole
// document (with its restore on failure and on cancel), and a 12,000-row image.
#include "algorithms/resample/image_size.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/document.h"
#include "support/fake_engine_host.h"
#include "support/image_fixtures.h"

namespace image_size_test {
namespace {

// Column x holds blue x * 1000 + row, so every sampled source pixel can be read back.
void MakeIndexImage(PixelBuffer* image, int width, int height)
{
    ASSERT_TRUE(AllocBgra16Buffer(image, width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            Bgra16Row(image, y)[x] = {static_cast<uint16_t>(x * 1000 + y), static_cast<uint16_t>(y), 0, 65535};
}

bool Uniform(const PixelBuffer* image, Bgra16Pixel value)
{
    for (int i = 0; i < image->pixelCount; ++i)
        if (std::memcmp(&Bgra16Pixels(image)[i], &value, sizeof(value)) != 0)
            return false;
    return true;
}

class ImageSizeTest : public ::testing::Test {
protected:
    void SetUp() override { BuildGammaTables(); }
    void TearDown() override
    {
        AlgorithmThread.Shutdown();
        AlgorithmNotifySprite = nullptr;
    }
};

TEST_F(ImageSizeTest, NearestTakesTheDesignColumns)
{
    struct Case {
        int from, to;
        std::vector<int> columns;
    } cases[] = {{3, 2, {0, 1}}, {2, 5, {0, 0, 0, 1, 1}}, {10, 4, {0, 2, 5, 7}}};
    for (const Case& c : cases) {
        ScopedPixelBuffer src, dst;
        MakeIndexImage(src, c.from, 1);
        ASSERT_TRUE(ResampleNearest(nullptr, src, dst, c.to, 1));
        for (int x = 0; x < c.to; ++x)
            EXPECT_EQ(Bgra16Row(dst, 0)[x].b / 1000, c.columns[x]) << c.from << " to " << c.to << " column " << x;
    }
}

TEST_F(ImageSizeTest, BilinearSwitchesToTheBoxSamplerUnlessBothSidesGrow)
{
    ScopedPixelBuffer src, viaBilinear, viaBox;
    ASSERT_TRUE(MakePatternBgra16(src, 4, 4));
    ASSERT_TRUE(ResampleBilinear(nullptr, src, viaBilinear, 8, 3));
    ASSERT_TRUE(ResampleBoxShrink(nullptr, src, viaBox, 8, 3));
    ASSERT_EQ(viaBilinear->byteCount, viaBox->byteCount);
    EXPECT_EQ(0, std::memcmp(viaBilinear->data, viaBox->data, static_cast<size_t>(viaBox->byteCount)));
}

TEST_F(ImageSizeTest, BilinearFractionsAndTheLastColumn)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(AllocBgra16Buffer(src, 2, 2));
    Bgra16Row(src, 0)[0] = {0, 0, 0, 0};
    Bgra16Row(src, 0)[1] = {1000, 0, 0, 0};
    Bgra16Row(src, 1)[0] = {0, 2000, 0, 0};
    Bgra16Row(src, 1)[1] = {1000, 2000, 0, 0};
    ASSERT_TRUE(ResampleBilinear(nullptr, src, dst, 4, 4));
    // Target 0 sits on source 0; 1 halfway; from 2 on p >= src - 1, so both taps are the last column.
    const int expectedB[4] = {0, 500, 1000, 1000};
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(Bgra16Row(dst, 0)[x].b, expectedB[x]) << x;
    EXPECT_EQ(Bgra16Row(dst, 1)[0].g, 1000);
    EXPECT_EQ(Bgra16Row(dst, 3)[3].g, 2000);
}

TEST_F(ImageSizeTest, DetailKernelSumsToOne)
{
    for (int detail : {0, 35, 50, 100}) {
        const DetailKernel k = MakeDetailKernel(detail);
        double sum = 0;
        for (const auto& row : k.k)
            for (double w : row)
                sum += w;
        EXPECT_NEAR(sum, 1.0, 1e-12) << detail;
    }
    const DetailKernel zero = MakeDetailKernel(0);
    EXPECT_DOUBLE_EQ(zero.k[0][0], 0.0);
    EXPECT_DOUBLE_EQ(zero.k[2][2], 1.0 / 9);
    const DetailKernel sixty = MakeDetailKernel(60);  // t = 1: e = 2/9, r = 1/32
    EXPECT_DOUBLE_EQ(sixty.k[1][1], 2.0 / 9);
    EXPECT_DOUBLE_EQ(sixty.k[0][2], -3.0 / 32);
}

TEST_F(ImageSizeTest, WeightedSamplerTablesMatchDirectCoordinates)
{
    ScopedPixelBuffer src;
    ASSERT_TRUE(MakePatternBgra16(src, 23, 17));
    const DetailKernel k = MakeDetailKernel(35);
    WeightedAxis columns, rows;
    ASSERT_TRUE(columns.Build(9, 23, 0.4));
    ASSERT_TRUE(rows.Build(7, 17, 0.4));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            const Bgra16Pixel a = SampleWeighted5x5(src, x, y, columns, rows, k);
            const Bgra16Pixel b = SampleWeighted5x5(src, x, y, 9, 7, k, 0.4);
            EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a))) << x << "," << y;
        }
}

// Random samples with the extremes 0 and 65535 in every channel of the first pixels.
void MakeNoiseImage(PixelBuffer* image, int width, int height, uint32_t seed)
{
    ASSERT_TRUE(AllocBgra16Buffer(image, width, height));
    uint16_t* samples = reinterpret_cast<uint16_t*>(image->data);
    for (int i = 0; i < 4 * image->pixelCount; ++i) {
        seed = seed * 1664525u + 1013904223u;
        samples[i] = i < 4 ? 0 : (i < 8 ? 65535 : static_cast<uint16_t>(seed >> 16));
        if ((seed >> 8) % 7 == 0)
            samples[i] = (seed >> 12) % 2 ? 65535 : 0;
    }
}

// The whole-row sampler against the per-pixel one, on odd sizes, shrinking and growing, with a kernel
// that has zero taps (detail 0, whose nine equal taps the rows sum in integers) and one with a
// negative ring that clamps (detail 100); strong reductions read rows far apart.
TEST_F(ImageSizeTest, WeightedRowsMatchThePerPixelSampler)
{
    const int sizes[][4] = {{1, 1, 1, 1},     {1, 977, 1, 400},   {977, 1, 300, 1},  {333, 257, 170, 129},
                            {333, 257, 111, 70}, {37, 29, 80, 61}, {333, 257, 332, 256},
                            {334, 258, 167, 129},  // exactly half: whole-number taps at spacing 0.5
                            // taps that span about 1,500 source rows, and a span too wide to keep
                            {40, 3000, 40, 2}, {1000, 2100, 1000, 1}};
    for (const auto& size : sizes)
        for (int detail : {0, 100})
            for (double spacing : {0.5, 0.3}) {
                ScopedPixelBuffer src, out;
                MakeNoiseImage(src, size[0], size[1], static_cast<uint32_t>(size[0] * 7 + size[1] + detail));
                const DetailKernel k = MakeDetailKernel(detail);
                ASSERT_TRUE(ResampleWeighted(nullptr, src, out, size[2], size[3], k, spacing, false));
                for (int y = 0; y < size[3]; ++y)
                    for (int x = 0; x < size[2]; ++x) {
                        const Bgra16Pixel want = SampleWeighted5x5(src, x, y, size[2], size[3], k, spacing);
                        ASSERT_EQ(0, std::memcmp(&want, &Bgra16Row(out, y)[x], sizeof(want)))
                            << size[0] << "x" << size[1] << " -> " << size[2] << "x" << size[3] << " detail "
                            << detail << " spacing " << spacing << " at " << x << "," << y;
                    }
            }
}

// A rectangle of a larger buffer resamples as its copy would, both through the box sampler and the
// bilinear enlargement, also into a row window of a larger destination.
TEST_F(ImageSizeTest, ViewOfARectangleResamplesLikeItsCopy)
{
    ScopedPixelBuffer big, crop;
    MakeNoiseImage(big, 61, 47, 5);
    const int x0 = 7, y0 = 5, w = 41, h = 33;
    ASSERT_TRUE(AllocBgra16Buffer(crop, w, h));
    for (int y = 0; y < h; ++y)
        std::memcpy(Bgra16Row(crop, y), Bgra16Row(big, y0 + y) + x0, static_cast<size_t>(w) * sizeof(Bgra16Pixel));
    for (auto [tw, th] : {std::pair{20, 17}, std::pair{100, 90}, std::pair{100, 30}}) {
        ScopedPixelBuffer want, whole;
        ASSERT_TRUE(ResampleBilinear(nullptr, crop, want, tw, th));
        ASSERT_TRUE(AllocBgra16Buffer(whole, tw, th + 4));
        PixelBuffer window = Bgra16RowWindow(whole, 2, 2 + th);
        ASSERT_TRUE(ResampleBilinear(nullptr, ViewOf(big, x0, y0, w, h), &window, tw, th));
        EXPECT_EQ(window.data, reinterpret_cast<uint8_t*>(Bgra16Row(whole, 2)));  // written in place
        EXPECT_EQ(0, std::memcmp(want->data, window.data, static_cast<size_t>(want->byteCount))) << tw << "x" << th;
    }
}

// Rows fed one at a time through a small ring give what the bilinear reduction of the whole
// rectangle gives, where its box taps are whole pixels (reductions by half with the first column
// clamped, too narrow for the direct halving or wide enough for it); other sizes are declined.
TEST_F(ImageSizeTest, RowByRowBoxFitMatchesTheBilinearReduction)
{
    struct Case {
        int srcW, srcH, w, h;
        bool taken;
    };
    const Case cases[] = {{40, 30, 20, 15, true},  {80, 60, 20, 15, true},    {4, 2, 2, 1, true},
                          {32, 6, 16, 3, true},    {34, 6, 17, 3, true},      {402, 8, 201, 4, true},
                          {41, 33, 20, 17, false}, {20, 15, 40, 30, false},   {40, 30, 20, 30, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " to " << c.w << "x" << c.h);
        ScopedPixelBuffer big, want, got;
        const int offset = 3;
        MakeNoiseImage(big, c.srcW + offset + 2, c.srcH, 11);
        BoxRowFit fit;
        ASSERT_EQ(c.taken, fit.Init(c.srcW, c.srcH, c.w, c.h, big->width, offset));
        if (!c.taken)
            continue;
        ASSERT_TRUE(ResampleBilinear(nullptr, ViewOf(big, offset, 0, c.srcW, c.srcH), want, c.w, c.h));
        ASSERT_TRUE(AllocBgra16Buffer(got, c.w, c.h));
        std::memset(got->data, 0, static_cast<size_t>(got->byteCount));
        ASSERT_LE(fit.RowsNeeded(), c.srcH);
        for (int y = 0; y < fit.RowsNeeded(); ++y) {
            std::memcpy(fit.Slot(y), Bgra16Row(big, y), static_cast<size_t>(big->width) * sizeof(Bgra16Pixel));
            fit.Add(y, got);
        }
        EXPECT_EQ(0, std::memcmp(want->data, got->data, static_cast<size_t>(want->byteCount)));
    }
}

TEST_F(ImageSizeTest, OnePixelEnlargesUniformlyWithThePlainKernels)
{
    ScopedPixelBuffer src;
    ASSERT_TRUE(AllocBgra16Buffer(src, 1, 1));
    const Bgra16Pixel value{1234, 40000, 65535, 30000};
    Bgra16Pixels(src)[0] = value;
    for (int kernel = kResampleNearest; kernel <= kResampleExactDouble; ++kernel) {
        CImageSize sizer;
        sizer.block.kernel = kernel;
        ScopedPixelBuffer dst;
        ASSERT_TRUE(sizer.Resample(src, dst, 5, 4)) << kernel;
        if (kernel == kResampleExactDouble) {
            // The exact double size always doubles, and adds film grain.
            EXPECT_EQ(dst->width, 2);
            EXPECT_EQ(dst->height, 2);
        } else if (kernel != kResampleAdvanced) {
            // (The detail-preserving enlargement leans its outer columns toward a white margin.)
            EXPECT_TRUE(Uniform(dst, value)) << kernel;
        }
    }
}

TEST_F(ImageSizeTest, StartedRunOnAnImageAndBadKernels)
{
    ScopedPixelBuffer src;
    ASSERT_TRUE(MakePatternBgra16(src, 100, 100));
    ImageSizeParams p = DefaultImageSizeParams();
    p.width = 300;
    p.height = 200;
    p.kernel = kResampleExactDouble;
    {
        ScopedPixelBuffer dst;
        CImageSize sizer;
        sizer.source = src;
        sizer.destination = dst;
        sizer.params = &p;
        ASSERT_EQ(sizer.Run(), 1);
        EXPECT_EQ(dst->width, 200);
        EXPECT_EQ(dst->height, 200);
    }
    for (int kernel : {0, 6, -1}) {
        p.kernel = kernel;
        ScopedPixelBuffer dst;
        CImageSize sizer;
        sizer.source = src;
        sizer.destination = dst;
        sizer.params = &p;
        EXPECT_EQ(sizer.Run(), 0) << kernel;
        EXPECT_EQ(dst->data, nullptr) << kernel;
    }
    // Sides the 16-bit tables cannot hold are refused.
    p.kernel = kResampleBilinear;
    p.width = 70000;
    ScopedPixelBuffer dst;
    CImageSize sizer;
    sizer.source = src;
    sizer.destination = dst;
    sizer.params = &p;
    EXPECT_EQ(sizer.Run(), 0);
}

TEST_F(ImageSizeTest, ShortBlockKeepsConstructionValues)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 10, 10));
    ImageSizeParams p = DefaultImageSizeParams();
    p.width = 5;
    p.height = 5;
    p.kernel = kResampleNearest;
    p.detail = 77;
    p.size = 16;  // reaches up to the kernel only
    CImageSize sizer;
    sizer.block.detail = 99;
    sizer.source = src;
    sizer.destination = dst;
    sizer.params = &p;
    ASSERT_EQ(sizer.Run(), 1);
    EXPECT_EQ(sizer.block.size, 48);
    EXPECT_EQ(sizer.block.detail, 0);
    EXPECT_EQ(sizer.block.sharpness, 100);
    EXPECT_EQ(dst->width, 5);
}

TEST_F(ImageSizeTest, ConstructedProgressRangeReportsNothing)
{
    FakeEngineHost host;
    AlgorithmNotifySprite = FakeSprite();
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 30, 200));
    CImageSize sizer;
    ASSERT_TRUE(ResampleNearest(&sizer, src, dst, 30, 130));
    ASSERT_TRUE(ResampleBoxShrink(&sizer, src, dst, 20, 130));
    EXPECT_TRUE(host.Messages().empty());
    sizer.kernelHigh = 100;
    ASSERT_TRUE(ResampleNearest(&sizer, src, dst, 30, 130));
    std::vector<int64_t> seen;
    for (const PostedMessage& m : host.Messages())
        seen.push_back(m.wParam);
    EXPECT_EQ(seen, (std::vector<int64_t>{30, 61, 92}));  // rows 40, 80, 120 of 130; row 0 reports 0
}

// A document of a base layer and a positioned layer, a selection and a stored mask.
class DocumentSizeTest : public ImageSizeTest {
protected:
    void SetUp() override
    {
        ImageSizeTest::SetUp();
        ScopedPixelBuffer base, top;
        ASSERT_TRUE(MakePatternBgra16(base, 40, 30));
        ASSERT_TRUE(MakePatternBgra16(top, 10, 6, 7));
        ASSERT_TRUE(doc.AddLayer(base, u"base", -1));
        ASSERT_TRUE(doc.AddLayer(top, u"top", -1));
        doc.GetLayer(1)->x = 15;
        doc.GetLayer(1)->y = -3;
        ASSERT_TRUE(AllocPlane8Buffer(&doc.selection, 40, 30));
        std::memset(doc.selection.data, 200, 1200);
        auto mask = std::make_unique<DocMask>();
        ASSERT_TRUE(AllocPlane8Buffer(&mask->mask, 8, 8));
        std::memset(mask->mask.data, 255, 64);
        mask->x = 9;
        mask->y = 4;
        doc.masks.push_back(std::move(mask));
        doc.dirty = 0;
        ASSERT_TRUE(CopyBgra16Buffer(basePixels, &doc.GetLayer(0)->pixels));
    }

    ImageSizeParams Request(int width, int height, int kernel)
    {
        ImageSizeParams p = DefaultImageSizeParams();
        p.width = width;
        p.height = height;
        p.kernel = kernel;
        p.document = &doc;
        return p;
    }

    void ExpectUnchanged()
    {
        EXPECT_EQ(doc.width, 40);
        EXPECT_EQ(doc.height, 30);
        ASSERT_EQ(doc.LayerCount(), 2);
        const PixelBuffer& base = doc.GetLayer(0)->pixels;
        ASSERT_EQ(base.byteCount, basePixels->byteCount);
        EXPECT_EQ(0, std::memcmp(base.data, basePixels->data, static_cast<size_t>(base.byteCount)));
        EXPECT_EQ(doc.GetLayer(1)->x, 15);
        EXPECT_EQ(doc.GetLayer(1)->y, -3);
        EXPECT_EQ(doc.selection.width, 40);
        EXPECT_EQ(doc.masks[0]->mask.width, 8);
    }

    COVDoc doc;
    ScopedPixelBuffer basePixels;
};

TEST_F(DocumentSizeTest, HalvingScalesLayersSelectionAndMasks)
{
    ImageSizeParams p = Request(20, 15, kResampleBilinear);
    CImageSize sizer;
    sizer.params = &p;
    ASSERT_EQ(sizer.Run(), 1);
    EXPECT_EQ(doc.width, 20);
    EXPECT_EQ(doc.height, 15);
    EXPECT_EQ(doc.GetLayer(0)->pixels.width, 20);
    EXPECT_EQ(doc.GetLayer(0)->pixels.height, 15);
    EXPECT_EQ(doc.GetLayer(0)->x, 0);
    EXPECT_EQ(doc.GetLayer(1)->pixels.width, 5);
    EXPECT_EQ(doc.GetLayer(1)->pixels.height, 3);
    EXPECT_EQ(doc.GetLayer(1)->x, 8);
    EXPECT_EQ(doc.GetLayer(1)->y, -1);
    EXPECT_EQ(doc.selection.width, 20);
    EXPECT_EQ(doc.selection.height, 15);
    EXPECT_EQ(doc.masks[0]->mask.width, 4);
    EXPECT_EQ(doc.masks[0]->x, 5);
    EXPECT_EQ(doc.masks[0]->y, 2);
    EXPECT_EQ(doc.dirty, 1);
}

TEST_F(DocumentSizeTest, ExactDoubleSizeDoublesTheWholeDocument)
{
    ImageSizeParams p = Request(50, 50, kResampleExactDouble);
    CImageSize sizer;
    sizer.params = &p;
    ASSERT_EQ(sizer.Run(), 1);
    EXPECT_EQ(doc.width, 80);
    EXPECT_EQ(doc.height, 60);
    EXPECT_EQ(doc.GetLayer(0)->pixels.width, 80);
    EXPECT_EQ(doc.GetLayer(0)->pixels.height, 60);
    EXPECT_EQ(doc.GetLayer(1)->pixels.width, 20);
    EXPECT_EQ(doc.GetLayer(1)->x, 30);
    EXPECT_EQ(doc.GetLayer(1)->y, -5);  // -3 x 2 + 0.5, truncated toward zero
    EXPECT_EQ(doc.selection.width, 80);
}

TEST_F(DocumentSizeTest, SameSizeLeavesTheDocumentAlone)
{
    ImageSizeParams p = Request(40, 30, kResampleBicubic);
    CImageSize sizer;
    sizer.params = &p;
    ASSERT_EQ(sizer.Run(), 1);
    ExpectUnchanged();
    EXPECT_EQ(doc.dirty, 0);
}

TEST_F(DocumentSizeTest, UnknownKernelKeepsSizeAndPixels)
{
    for (int kernel : {0, 6}) {
        ImageSizeParams p = Request(20, 15, kernel);
        CImageSize sizer;
        sizer.params = &p;
        EXPECT_EQ(sizer.Run(), 0);
        ExpectUnchanged();
    }
}

// Cancels itself on the algorithm thread, then runs: the box sampler sees the request at row 10.
class CancellingImageSize : public CImageSize {
public:
    int Run() override
    {
        AlgorithmThread.Cancel();
        result = CImageSize::Run();
        return result;
    }
    int result = -1;
};

TEST_F(DocumentSizeTest, CancelledKernelRestoresTheDocument)
{
    AlgorithmThread.Start(2);
    ImageSizeParams p = Request(20, 15, kResampleBilinear);
    CancellingImageSize sizer;
    ASSERT_TRUE(StartAlgorithm(&sizer, nullptr, nullptr, &p, 1));
    ASSERT_TRUE(AlgorithmThread.WaitUntilIdle(60000));
    EXPECT_EQ(sizer.result, 0);
    EXPECT_TRUE(sizer.WasCancelled());
    ExpectUnchanged();
}

// The base layer (and its layer mask) is already resized when the second layer fails (its doubled
// width passes the largest side): both go back to their own pixels, not to a copy.
TEST_F(DocumentSizeTest, LaterLayerFailureRestoresLayersResizedBefore)
{
    COVLayer* base = doc.GetLayer(0);
    ASSERT_TRUE(AllocPlane8Buffer(&base->mask, 40, 30));
    for (int i = 0; i < 1200; ++i)
        base->mask.data[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> maskBefore(base->mask.data, base->mask.data + 1200);
    ScopedPixelBuffer wide;
    ASSERT_TRUE(MakePatternBgra16(wide, kMaxResampleSide / 2 + 1, 1, 3));
    PixelBuffer& top = doc.GetLayer(1)->pixels;
    std::swap(top, *wide.get());
    ImageSizeParams p = Request(80, 60, kResampleBilinear);
    CImageSize sizer;
    sizer.params = &p;
    EXPECT_EQ(sizer.Run(), 0);
    std::swap(top, *wide.get());  // the fixture's own top layer back, for the common checks
    ExpectUnchanged();
    ASSERT_EQ(base->mask.width, 40);
    ASSERT_EQ(base->mask.height, 30);
    EXPECT_EQ(std::vector<uint8_t>(base->mask.data, base->mask.data + 1200), maskBefore);
    EXPECT_EQ(wide->width, kMaxResampleSide / 2 + 1);  // the failed layer kept its pixels too
    EXPECT_EQ(doc.dirty, 0);
}

TEST_F(ImageSizeTest, CancelledImageRunIsNoSuccess)
{
    AlgorithmThread.Start(2);
    // The box sampler polls every 40 rows; the exact double size skips the tiles left after the
    // request (its image must be taller than one tile of 128 rows).
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 30, 300));
    // The detail-preserving enlargement skips the bands left after the request.
    for (int kernel : {kResampleBilinear, kResampleExactDouble, kResampleAdvanced}) {
        ImageSizeParams p = DefaultImageSizeParams();
        p.width = kernel == kResampleAdvanced ? 45 : 30;
        p.height = kernel == kResampleAdvanced ? 450 : 30;
        p.kernel = kernel;
        CancellingImageSize sizer;
        ASSERT_TRUE(StartAlgorithm(&sizer, src, dst, &p, 1));
        ASSERT_TRUE(AlgorithmThread.WaitUntilIdle(60000));
        EXPECT_EQ(sizer.result, 0) << kernel;
        EXPECT_TRUE(sizer.WasCancelled()) << kernel;
    }
}

// Taller than any fixed-size row or column buffer could hold; narrow so that it stays fast.
TEST_F(ImageSizeTest, TwelveThousandRowsResampleClean)
{
    ScopedPixelBuffer tall;
    ASSERT_TRUE(MakePatternBgra16(tall, 3, 12000));
    struct Case {
        int kernel, width, height;
    } cases[] = {{kResampleNearest, 5, 13000}, {kResampleBilinear, 6, 12500}, {kResampleBilinear, 2, 6000},
                 {kResampleBicubic, 4, 12800}, {kResampleBicubic, 2, 4000},  {kResampleAdvanced, 1, 5000},
                 {kResampleAdvanced, 4, 12400}, {kResampleExactDouble, 0, 0}};
    for (const Case& c : cases) {
        CImageSize sizer;
        sizer.block.kernel = c.kernel;
        ScopedPixelBuffer dst;
        ASSERT_TRUE(sizer.Resample(tall, dst, c.kernel == kResampleExactDouble ? 1 : c.width,
                                   c.kernel == kResampleExactDouble ? 1 : c.height))
            << c.kernel << " " << c.width << "x" << c.height;
        if (c.kernel == kResampleExactDouble) {
            EXPECT_EQ(dst->width, 6);
            EXPECT_EQ(dst->height, 24000);
        } else {
            EXPECT_EQ(dst->width, c.width);
            EXPECT_EQ(dst->height, c.height);
        }
    }
}


// The kernels split over the tile workers give, for every worker count, exactly what they give on
// one thread: nearest both ways, bilinear enlarging and its box sampler, shrinking and enlarging
// bicubic, the area average (with its detail boost) and the weighted sampler of the advanced kernel.
TEST_F(ImageSizeTest, KernelsOnWorkersMatchOneThread)
{
    ScopedPixelBuffer src;
    ASSERT_TRUE(MakePatternBgra16(src, 601, 263));
    struct Case {
        int kernel, width, height, detail;
    } cases[] = {{kResampleNearest, 300, 131, 0},   {kResampleNearest, 901, 394, 0},  {kResampleBilinear, 901, 394, 0},
                 {kResampleBilinear, 300, 131, 0},  {kResampleBicubic, 300, 131, 0},  {kResampleBicubic, 901, 394, 0},
                 {kResampleAdvanced, 300, 131, 35}, {kResampleAdvanced, 420, 184, 0}, {kResampleAdvanced, 420, 184, 60}};
    std::vector<ScopedPixelBuffer> alone(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        CImageSize sizer;
        sizer.block.kernel = cases[i].kernel;
        sizer.block.detail = cases[i].detail;
        ASSERT_TRUE(sizer.Resample(src, alone[i], cases[i].width, cases[i].height));
    }
    for (int workers : {3, 8}) {
        AlgorithmThread.Shutdown();
        ASSERT_TRUE(AlgorithmThread.Start(workers));
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            CImageSize sizer;
            sizer.block.kernel = c.kernel;
            sizer.block.detail = c.detail;
            sizer.useWorkers = true;
            ScopedPixelBuffer split;
            ASSERT_TRUE(sizer.Resample(src, split, c.width, c.height)) << c.kernel;
            ASSERT_EQ(split->width, c.width);
            ASSERT_EQ(split->height, c.height);
            EXPECT_EQ(std::memcmp(split->data, alone[i]->data, static_cast<size_t>(split->byteCount)), 0)
                << "kernel " << c.kernel << " to " << c.width << "x" << c.height << ", " << workers << " workers";
        }
    }
}

// A run on a thread that shares the tile workers (a batch photo lane) splits its rows over them
// beside other such threads doing the same, and every result is the one thread's; a thread outside
// the scope keeps its rows to itself.
TEST_F(ImageSizeTest, RunsOnThreadsThatShareTheWorkersSplitTheirRowsToTheSameBytes)
{
    ScopedPixelBuffer src;
    ASSERT_TRUE(MakePatternBgra16(src, 601, 263));
    const int kernels[] = {kResampleNearest, kResampleBilinear, kResampleBicubic};
    std::vector<ScopedPixelBuffer> alone(std::size(kernels));
    for (size_t i = 0; i < std::size(kernels); ++i) {
        CImageSize sizer;
        sizer.block.kernel = kernels[i];
        ASSERT_TRUE(sizer.Resample(src, alone[i], 300, 131));
    }
    AlgorithmThread.Shutdown();
    ASSERT_TRUE(AlgorithmThread.Start(4));
    const auto run = [&](int kernel, PixelBuffer* dst, bool* split) {
        ImageSizeParams block = DefaultImageSizeParams();
        block.width = 300, block.height = 131, block.kernel = kernel;
        CImageSize sizer;
        sizer.source = src;
        sizer.destination = dst;
        sizer.params = &block;
        const bool ok = sizer.Run() == 1;
        *split = sizer.useWorkers;
        return ok;
    };
    {
        ScopedPixelBuffer dst;
        bool split = true;
        ASSERT_TRUE(run(kResampleBicubic, dst, &split));
        EXPECT_FALSE(split);
    }
    std::vector<ScopedPixelBuffer> shared(std::size(kernels) * 2);
    std::vector<int> ok(shared.size(), 0), split(shared.size(), 0);
    {
        std::vector<std::thread> lanes;
        for (size_t i = 0; i < shared.size(); ++i)
            lanes.emplace_back([&, i] {
                TileWorkersShared scope;
                bool didSplit = false;
                ok[i] = run(kernels[i % std::size(kernels)], shared[i], &didSplit);
                split[i] = didSplit;
            });
        for (std::thread& lane : lanes)
            lane.join();
    }
    for (size_t i = 0; i < shared.size(); ++i) {
        const PixelBuffer* expected = alone[i % std::size(kernels)];
        ASSERT_TRUE(ok[i]) << i;
        EXPECT_TRUE(split[i]) << i;
        ASSERT_EQ(shared[i]->byteCount, expected->byteCount) << i;
        EXPECT_EQ(std::memcmp(shared[i]->data, expected->data, static_cast<size_t>(expected->byteCount)), 0)
            << "kernel " << kernels[i % std::size(kernels)];
    }
}

// A cancel request stops the split passes: failure and a remembered cancel, not a partial image.
TEST_F(ImageSizeTest, CancelledSplitPassesReportCancel)
{
    ScopedPixelBuffer src;
    ASSERT_TRUE(MakePatternBgra16(src, 400, 300));
    ASSERT_TRUE(AlgorithmThread.Start(4));
    for (int kernel : {kResampleBicubic, kResampleAdvanced}) {
        AlgorithmThread.running = 1;
        AlgorithmThread.cancel = 1;
        CImageSize sizer;
        sizer.block.kernel = kernel;
        sizer.useWorkers = true;
        ScopedPixelBuffer dst;
        EXPECT_FALSE(sizer.Resample(src, dst, 200, 150)) << kernel;
        EXPECT_TRUE(sizer.WasCancelled()) << kernel;
        AlgorithmThread.running = 0;
        AlgorithmThread.cancel = 0;
    }
}
}  // namespace
}  // namespace image_size_test
