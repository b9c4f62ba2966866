// Detail-preserving resampling: the method per factor, the band rows of an enlargement, the area
// average's footprints, the detail boost and the white margin of the bands.
#include "algorithms/resample/detail_resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "algorithms/filters/res_enhance.h"
#include "algorithms/resample/image_size.h"
#include "algorithms/resample/x3_enlarge.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "support/image_fixtures.h"

namespace detail_resample_test {
namespace {

void FillBgra16(PixelBuffer* image, int width, int height, Bgra16Pixel value)
{
    ASSERT_TRUE(AllocBgra16Buffer(image, width, height));
    for (int i = 0; i < image->pixelCount; ++i)
        Bgra16Pixels(image)[i] = value;
}

class DetailResampleTest : public ::testing::Test {
protected:
    void SetUp() override { BuildGammaTables(); }
};

TEST_F(DetailResampleTest, MethodPerFactor)
{
    struct Case {
        int sw, sh, w, h;
        AdvancedMethod method;
    } cases[] = {
        {1000, 1000, 1000, 1000, AdvancedMethod::kCopy},
        {1000, 1000, 400, 400, AdvancedMethod::kAreaAverage},
        {1000, 1000, 500, 500, AdvancedMethod::kAreaAverage},
        {1000, 1000, 600, 600, AdvancedMethod::kWeightedSampler},
        {1000, 1000, 1000, 800, AdvancedMethod::kBoxShrink},
        {1000, 1000, 450, 900, AdvancedMethod::kAreaAverage},
        {1000, 1000, 900, 450, AdvancedMethod::kWeightedSampler},
        {1000, 1000, 1001, 1000, AdvancedMethod::kBandedEnlargement},
        {100, 100, 50, 300, AdvancedMethod::kBandedEnlargement},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseAdvancedMethod(c.sw, c.sh, c.w, c.h), c.method) << c.w << "x" << c.h;
}

TEST_F(DetailResampleTest, BandsCoverTheDesignRows)
{
    const int64_t expected[3][2] = {{0, 200}, {200, 400}, {400, 500}};
    for (int k = 0; k < 3; ++k) {
        int64_t first = 0, end = 0;
        AdvancedBandRows(100 * k, 250, 500, &first, &end);
        EXPECT_EQ(first, expected[k][0]);
        EXPECT_EQ(end, expected[k][1]);
    }
}

TEST_F(DetailResampleTest, AreaAverageFootprintsBySharpness)
{
    ScopedPixelBuffer src;
    ASSERT_TRUE(AllocBgra16Buffer(src, 4, 1));
    for (int x = 0; x < 4; ++x)
        Bgra16Row(src, 0)[x] = {static_cast<uint16_t>(100 * x), 0, 0, 65535};
    struct Case {
        int sharpness;
        int out0, out1;
    } cases[] = {{100, 0, 150}, {0, 33, 120}};  // 0 x 1 + 100 x 0.5 over 1.5; 0 x 0.5 + 100 + 200 over 2.5
    for (const Case& c : cases) {
        CImageSize owner;
        owner.block.sharpness = c.sharpness;
        owner.block.detail = 0;
        ScopedPixelBuffer dst;
        ASSERT_TRUE(ShrinkByAreaAverage(&owner, src, dst, 2, 1));
        EXPECT_EQ(Bgra16Row(dst, 0)[0].b, c.out0) << c.sharpness;
        EXPECT_EQ(Bgra16Row(dst, 0)[1].b, c.out1) << c.sharpness;
        // A one-row image keeps its row: its footprint lands on the last pixel at a whole coordinate.
        EXPECT_EQ(Bgra16Row(dst, 0)[0].a, 65535) << c.sharpness;
    }
}

// The area average without the detail boost, as plain loops: each output sample averages its
// footprint's columns, then its footprint's rows, each weighted sum added in index order.
void AreaAverageReference(const PixelBuffer* src, PixelBuffer* dst, int width, int height, int sharpness)
{
    const double c = (100 - sharpness) / 400.0;
    struct Span {
        int i0, i1;
        double first, last;
    };
    auto spans = [c](int out, int in) {
        std::vector<Span> result;
        for (int j = 0; j < out; ++j) {
            const double lo = std::max(0.0, (j - 0.5 - c) * in / out);
            const double hi = std::min(static_cast<double>(in - 1), (j + 0.5 + c) * in / out);
            Span s{static_cast<int>(std::floor(lo)), static_cast<int>(std::floor(hi)), 0, 0};
            s.first = 1 - (lo - s.i0);
            s.last = hi - s.i1;
            if (s.i0 == s.i1 && s.last == 0)
                s.last = 1;
            result.push_back(s);
        }
        return result;
    };
    auto weight = [](const Span& s, int i) { return i == s.i1 ? s.last : (i == s.i0 ? s.first : 1.0); };
    auto average = [](double sum, double weights) -> uint16_t {
        if (weights == 0)
            return 0;
        const double v = std::trunc(sum / weights);
        return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
    };
    const std::vector<Span> columns = spans(width, src->width), rows = spans(height, src->height);
    std::vector<uint16_t> across(static_cast<size_t>(width) * src->height * 4);
    for (int y = 0; y < src->height; ++y)
        for (int j = 0; j < width; ++j)
            for (int ch = 0; ch < 4; ++ch) {
                double sum = 0, weights = 0;
                for (int i = columns[j].i0; i <= columns[j].i1; ++i) {
                    sum += weight(columns[j], i) * reinterpret_cast<const uint16_t*>(Bgra16Row(src, y) + i)[ch];
                    weights += weight(columns[j], i);
                }
                across[(static_cast<size_t>(y) * width + j) * 4 + ch] = average(sum, weights);
            }
    ASSERT_TRUE(AllocBgra16Buffer(dst, width, height));
    for (int k = 0; k < height; ++k)
        for (int x = 0; x < width; ++x)
            for (int ch = 0; ch < 4; ++ch) {
                double sum = 0, weights = 0;
                for (int i = rows[k].i0; i <= rows[k].i1; ++i) {
                    sum += weight(rows[k], i) * across[(static_cast<size_t>(i) * width + x) * 4 + ch];
                    weights += weight(rows[k], i);
                }
                reinterpret_cast<uint16_t*>(Bgra16Row(dst, k) + x)[ch] = average(sum, weights);
            }
}

// The detail boost as plain loops: each inner sample against the truncated 3 x 3 blur of the
// unboosted result (4 at the corners, 6 at the sides, 8 in the middle, over 48); the outermost rows
// and columns and the alpha keep their values.
void DetailBoostReference(PixelBuffer* image, int detail)
{
    const int w = image->width, h = image->height;
    std::vector<Bgra16Pixel> plain(Bgra16Pixels(image), Bgra16Pixels(image) + image->pixelCount);
    auto at = [&](int x, int y, int ch) {
        return static_cast<int64_t>(reinterpret_cast<const uint16_t*>(&plain[static_cast<size_t>(y) * w + x])[ch]);
    };
    const int weights[3][3] = {{4, 6, 4}, {6, 8, 6}, {4, 6, 4}};
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                int64_t sum = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        sum += weights[dy + 1][dx + 1] * at(x + dx, y + dy, ch);
                const int64_t value = at(x, y, ch), d = value - sum / 48;
                const int64_t a = (d < 0 ? -d : d) * detail / 100;
                reinterpret_cast<uint16_t*>(Bgra16Row(image, y) + x)[ch] =
                    static_cast<uint16_t>(std::clamp<int64_t>(d >= 0 ? value + a : value - a / 2, 0, 65535));
            }
}

// Sizes and sharpness values whose footprints weigh whole quarters (summed in integers) and ones
// that keep the double pass, per axis, against the plain loops in doubles: every byte the same,
// with and without the detail boost, for the whole picture and for rows of it.
TEST_F(DetailResampleTest, AreaAverageMatchesPlainLoops)
{
    struct Case {
        int sw, sh, w, h, sharpness;
        bool quarterColumns, quarterRows;
    } cases[] = {
        {111, 75, 74, 50, 100, true, true},       // 3 -> 2, as the exact enlargement reduces its tiles
        {9, 6, 6, 4, 100, true, true},            // 3 -> 2 with a single inner pair
        {3, 3, 2, 2, 100, true, true},            // 3 -> 2 with no inner pair
        {300, 200, 150, 100, 50, true, true},     // 2 -> 1, widened by an eighth of a pixel on each side
        {300, 200, 150, 100, 0, true, true},      // and by a quarter
        {450, 300, 150, 100, 0, true, true},      // 3 -> 1 to the same size: footprints made afresh
        {100, 41, 40, 20, 100, true, false},      // 5 -> 2 across, 41 -> 20 down
        {90, 60, 60, 40, 99, false, false},       // 3 -> 2 widened by 1/400: not quarters
        {333, 257, 160, 101, 100, false, false},
        {333, 257, 33, 25, 100, false, false},
        {200, 160, 20, 16, 100, false, false},    // whole quarters, but footprints of eleven pixels
        {1, 977, 1, 300, 100, true, false},
        {977, 1, 400, 1, 0, false, true},
        {1, 1, 1, 1, 100, true, true},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.w) +
                                 "x" + std::to_string(c.h) + " sharpness " + std::to_string(c.sharpness);
        EXPECT_EQ(AreaAverageInQuarters(c.sw, c.w, c.sharpness), c.quarterColumns) << name;
        EXPECT_EQ(AreaAverageInQuarters(c.sh, c.h, c.sharpness), c.quarterRows) << name;
        ScopedPixelBuffer src, want;
        ASSERT_TRUE(MakePatternBgra16(src, c.sw, c.sh, 7));
        // Extremes in every channel of the first and last pixels.
        Bgra16Pixels(src)[0] = {0, 65535, 0, 65535};
        Bgra16Pixels(src)[src->pixelCount - 1] = {65535, 0, 65535, 0};
        AreaAverageReference(src, want, c.w, c.h, c.sharpness);
        for (int detail : {0, 35, 100}) {
            ScopedPixelBuffer boosted, got, rows;
            ASSERT_TRUE(CopyBgra16Buffer(boosted, want));
            DetailBoostReference(boosted, detail);
            CImageSize owner;
            owner.block.sharpness = c.sharpness;
            owner.block.detail = detail;
            ASSERT_TRUE(ShrinkByAreaAverage(&owner, src, got, c.w, c.h));
            ASSERT_EQ(boosted->byteCount, got->byteCount);
            EXPECT_EQ(0, std::memcmp(boosted->data, got->data, static_cast<size_t>(got->byteCount)))
                << name << " detail " << detail;
            ASSERT_TRUE(AllocBgra16Buffer(rows, c.w, c.h));
            for (int first = 0; first < c.h; first += 7)
                ASSERT_TRUE(
                    ShrinkRowsByAreaAverage(&owner, src, c.w, c.h, first, std::min(c.h, first + 7), rows, first));
            EXPECT_EQ(0, std::memcmp(boosted->data, rows->data, static_cast<size_t>(rows->byteCount)))
                << name << " detail " << detail << ", rows by sevens";
        }
    }
}

// A 3 -> 2 reduction in whole quarters averages pixel pairs 3m - 1, 3m by 3 and 3 quarters and
// pixels 3m .. 3m + 2 by 1, 4 and 1: over runs of three equal pixels the odd outputs weigh six
// times one value, a sum that lands exactly on a multiple of its total, and the even outputs are
// the halved sum of two neighbouring values. Every 16-bit value (the channels share them out
// between them), across and down.
TEST_F(DetailResampleTest, ThreeToTwoInQuartersIsExactForEveryValue)
{
    const auto valueAt = [](int m, int channel) { return static_cast<uint16_t>((m + channel * 16384) % 65536); };
    for (const bool across : {true, false}) {
        ScopedPixelBuffer src, dst;
        const int runs = kMaxResampleSide / 3;
        const int w = across ? 3 * runs : 3;
        const int h = across ? 3 : 3 * runs;
        ASSERT_TRUE(AllocBgra16Buffer(src, w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int m = (across ? x : y) / 3;
                Bgra16Row(src, y)[x] = {valueAt(m, 0), valueAt(m, 1), valueAt(m, 2), valueAt(m, 3)};
            }
        CImageSize owner;
        owner.block.sharpness = 100;
        owner.block.detail = 0;
        ASSERT_TRUE(ShrinkByAreaAverage(&owner, src, dst, 2 * w / 3, 2 * h / 3));
        int wrong = 0;
        for (int m = 1; m < runs - 1; ++m)
            for (int other = 0; other < 2; ++other) {
                const Bgra16Pixel odd = across ? Bgra16Row(dst, other)[2 * m + 1] : Bgra16Row(dst, 2 * m + 1)[other];
                const Bgra16Pixel even = across ? Bgra16Row(dst, other)[2 * m] : Bgra16Row(dst, 2 * m)[other];
                const uint16_t* o = reinterpret_cast<const uint16_t*>(&odd);
                const uint16_t* e = reinterpret_cast<const uint16_t*>(&even);
                for (int c = 0; c < 4; ++c) {
                    wrong += o[c] != valueAt(m, c);
                    wrong += e[c] != (valueAt(m - 1, c) + valueAt(m, c)) / 2;
                }
            }
        EXPECT_EQ(wrong, 0) << (across ? "across" : "down");
    }
}

TEST_F(DetailResampleTest, RowsOfTheAreaAverageEqualTheWholeResult)
{
    // Sizes, target sizes, and row ranges that start and end on chunk seams, at the picture's edges
    // and inside; the detail boost blurs across the seams the rows are made in.
    const int cases[][4] = {{4500, 480, 3000, 320}, {333, 257, 160, 101}, {977, 1, 400, 1}, {7, 977, 4, 600}};
    for (const auto& size : cases)
        for (int detail : {0, 50, 100}) {
            ScopedPixelBuffer src, whole, rows;
            ASSERT_TRUE(MakePatternBgra16(src, size[0], size[1], 11));
            Bgra16Pixels(src)[0] = {0, 65535, 0, 65535};
            Bgra16Pixels(src)[src->pixelCount - 1] = {65535, 0, 65535, 0};
            CImageSize owner;
            owner.block.sharpness = 100;
            owner.block.detail = detail;
            ASSERT_TRUE(ShrinkByAreaAverage(&owner, src, whole, size[2], size[3]));
            const int h = size[3];
            const int ranges[][2] = {{0, h}, {0, 1}, {h - 1, h}, {h / 3, h - h / 4}, {1, std::min(h, 33)},
                                     {std::min(h - 1, 31), std::min(h, 97)}};
            for (const auto& r : ranges) {
                if (r[0] >= r[1])
                    continue;
                ASSERT_TRUE(AllocBgra16Buffer(rows, size[2], r[1] - r[0] + 2));
                std::memset(rows->data, 0x5a, static_cast<size_t>(rows->byteCount));
                ASSERT_TRUE(ShrinkRowsByAreaAverage(&owner, src, size[2], h, r[0], r[1], rows, 1));
                EXPECT_EQ(0, std::memcmp(Bgra16Row(rows, 1), Bgra16Row(whole, r[0]),
                                         static_cast<size_t>(r[1] - r[0]) * size[2] * sizeof(Bgra16Pixel)))
                    << size[0] << "x" << size[1] << " rows " << r[0] << ".." << r[1] << " detail " << detail;
                // Rows around the asked ones are left alone.
                EXPECT_EQ(0x5a5a, Bgra16Row(rows, 0)[0].b);
                EXPECT_EQ(0x5a5a, Bgra16Row(rows, r[1] - r[0] + 1)[size[2] - 1].a);
            }
            // Rows outside the result or past the destination's end are refused.
            ASSERT_TRUE(AllocBgra16Buffer(rows, size[2], 2));
            EXPECT_FALSE(ShrinkRowsByAreaAverage(&owner, src, size[2], h, 0, h + 1, rows, 0));
            EXPECT_FALSE(ShrinkRowsByAreaAverage(&owner, src, size[2], h, 0, 1, rows, 2));
        }
}

// The 2 -> 1 and 3 -> 2 reductions and the detail boost against the plain loops where their sums and
// clamps are at their ends: sources of mostly 0 and 65535 (averages of such values land on the
// extremes as often as between), at widths around every multiple of four and eight pixels and at
// the ends of the detail's range.
TEST_F(DetailResampleTest, ReductionAndBoostMatchPlainLoopsOnExtremeValues)
{
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (const int factor : {2, 3})
        for (int w = 2; w <= 72; w += factor == 2 ? 1 : 2) {
            const int sw = factor == 2 ? 2 * w : 3 * w / 2;
            const int sh = factor == 2 ? 12 : 9;
            ScopedPixelBuffer src, want;
            ASSERT_TRUE(AllocBgra16Buffer(src, sw, sh));
            uint16_t* values = reinterpret_cast<uint16_t*>(src->data);
            for (size_t i = 0; i < 4 * static_cast<size_t>(src->pixelCount); ++i) {
                const uint32_t r = next();
                values[i] = static_cast<uint16_t>(r % 5 < 2 ? 0 : (r % 5 < 4 ? 65535 : r >> 4));
            }
            AreaAverageReference(src, want, w, 6, 100);
            for (int detail : {0, 1, 35, 50, 99, 100}) {
                ScopedPixelBuffer boosted, got;
                ASSERT_TRUE(CopyBgra16Buffer(boosted, want));
                DetailBoostReference(boosted, detail);
                CImageSize owner;
                owner.block.sharpness = 100;
                owner.block.detail = detail;
                ASSERT_TRUE(ShrinkByAreaAverage(&owner, src, got, w, 6));
                EXPECT_EQ(0, std::memcmp(boosted->data, got->data, static_cast<size_t>(got->byteCount)))
                    << sw << " -> " << w << " detail " << detail;
            }
        }
}

TEST_F(DetailResampleTest, DetailBoostsBrightTwiceAsMuchAsDark)
{
    ScopedPixelBuffer src;
    FillBgra16(src, 40, 40, {30000, 30000, 30000, 65535});
    for (int y = 18; y < 22; ++y)
        for (int x = 18; x < 22; ++x)
            Bgra16Row(src, y)[x] = {40000, 40000, 40000, 65535};
    CImageSize plain, detailed;
    plain.block.detail = 0;
    detailed.block.detail = 100;
    ScopedPixelBuffer a, b;
    ASSERT_TRUE(ShrinkByAreaAverage(&plain, src, a, 20, 20));
    ASSERT_TRUE(ShrinkByAreaAverage(&detailed, src, b, 20, 20));
    const int centre = Bgra16Row(a, 10)[10].g;
    EXPECT_GT(Bgra16Row(b, 10)[10].g, centre);
    EXPECT_EQ(Bgra16Row(b, 0)[0].g, Bgra16Row(a, 0)[0].g);  // outermost rows and columns keep their value
    EXPECT_EQ(Bgra16Row(b, 10)[10].a, 65535);
    int darker = 0;
    for (int x = 0; x < 20; ++x)
        darker += Bgra16Row(b, 10)[x].g < Bgra16Row(a, 10)[x].g;
    EXPECT_GT(darker, 0);  // the dark side of the edge is pushed down, by half as much
}

TEST_F(DetailResampleTest, FlatImagesThroughEveryMethod)
{
    ScopedPixelBuffer white, grey;
    FillBgra16(white, 30, 250, {65535, 65535, 65535, 65535});
    FillBgra16(grey, 30, 250, {20000, 30000, 40000, 65535});
    const int sizes[][2] = {{12, 100}, {24, 200}, {30, 200}, {60, 500}, {45, 260}};
    for (int edge : {0, 1}) {
        for (const auto& size : sizes) {
            CImageSize owner;
            owner.block.edgeEnhance = edge;
            owner.block.detail = 35;
            owner.block.sharpness = 75;
            ScopedPixelBuffer w, g;
            ASSERT_TRUE(ResampleAdvanced(&owner, white, w, size[0], size[1]));
            ASSERT_TRUE(ResampleAdvanced(&owner, grey, g, size[0], size[1]));
            ASSERT_EQ(w->width, size[0]);
            ASSERT_EQ(g->height, size[1]);
            for (int i = 0; i < w->pixelCount; ++i)
                ASSERT_EQ(Bgra16Pixels(w)[i].g, 65535) << size[0] << " edge " << edge;
            // Away from the outermost columns, which lean toward the white margin of the bands, a flat
            // image stays flat up to the YCC round trip of the edge enhancement.
            const Bgra16Pixel ref = Bgra16Row(g, size[1] / 2)[size[0] / 2];
            EXPECT_NEAR(ref.g, 30000, 8);
            for (int y = 0; y < size[1]; ++y)
                for (int x = 3; x < size[0] - 3; ++x)
                    ASSERT_EQ(0, std::memcmp(&Bgra16Row(g, y)[x], &ref, sizeof(ref)))
                        << size[0] << "x" << size[1] << " edge " << edge << " at " << x << "," << y;
        }
    }
}

TEST_F(DetailResampleTest, EnlargedOuterColumnsLeanToTheWhiteMargin)
{
    ScopedPixelBuffer grey, out;
    FillBgra16(grey, 20, 20, {10000, 10000, 10000, 65535});
    CImageSize owner;
    owner.block.edgeEnhance = 0;
    ASSERT_TRUE(ResampleAdvanced(&owner, grey, out, 40, 40));
    EXPECT_GT(Bgra16Row(out, 20)[0].g, Bgra16Row(out, 20)[20].g);
    EXPECT_GT(Bgra16Row(out, 20)[39].g, Bgra16Row(out, 20)[20].g);
}

TEST_F(DetailResampleTest, BandsGiveTheSameResultWithOneOrFourWorkers)
{
    ScopedPixelBuffer src, one, four;
    ASSERT_TRUE(MakePatternBgra16(src, 40, 330));  // four bands
    for (PixelBuffer* dst : {one.get(), four.get()}) {
        if (dst == four.get())
            AlgorithmThread.Start(4);
        CImageSize owner;
        owner.block.edgeEnhance = 1;
        ASSERT_TRUE(ResampleAdvanced(&owner, src, dst, 70, 600));
    }
    AlgorithmThread.Shutdown();
    ASSERT_EQ(one->byteCount, four->byteCount);
    EXPECT_EQ(0, std::memcmp(one->data, four->data, static_cast<size_t>(one->byteCount)));
}

// The enlargement as plain steps, band by band, each in fresh buffers: the band with its context
// and white margins, its tripling, the core cut out, fitted, enhanced and copied to its rows.
void EnlargeBandByBand(const PixelBuffer* src, PixelBuffer* dst, int width, int height, bool enhance)
{
    const int srcW = src->width, srcH = src->height, context = kAdvancedBandContext;
    ASSERT_TRUE(AllocBgra16Buffer(dst, width, height));
    const double factor = std::max(static_cast<double>(width) / srcW, static_cast<double>(height) / srcH);
    for (int first = 0; first < srcH; first += kAdvancedBandRows) {
        int64_t j0 = 0, j1 = 0;
        AdvancedBandRows(first, srcH, height, &j0, &j1);
        const int n = std::min(srcH, first + kAdvancedBandRows) - first;
        ScopedPixelBuffer band, tripled, crop, fitted, enhanced;
        FillBgra16(band, srcW + 2 * context, kAdvancedBandRows + 2 * context, {65535, 65535, 65535, 65535});
        for (int r = 0; r < band->height; ++r)
            std::memcpy(Bgra16Row(band, r) + context, Bgra16Row(src, std::clamp(first - context + r, 0, srcH - 1)),
                        static_cast<size_t>(srcW) * sizeof(Bgra16Pixel));
        CX3Enlarge x3;
        x3.block = {sizeof(X3EnlargeParams), 0, 0, 0, 0, 0, enhance ? 0 : 1};
        ASSERT_TRUE(x3.Enlarge(band, tripled));
        ASSERT_TRUE(AllocBgra16Buffer(crop, 3 * srcW, 3 * n));
        for (int r = 0; r < 3 * n; ++r)
            std::memcpy(Bgra16Row(crop, r), Bgra16Row(tripled, 3 * context + r) + 3 * context,
                        static_cast<size_t>(3 * srcW) * sizeof(Bgra16Pixel));
        ASSERT_TRUE(ResampleBilinear(nullptr, crop, fitted, width, static_cast<int>(j1 - j0)));
        const PixelBuffer* rows = fitted;
        if (enhance) {
            double strength = 0.66 * factor + 0.33;
            CResEnhance e;
            e.rowsPerTile = INT32_MAX;
            e.source = fitted;
            e.destination = enhanced;
            e.params = &strength;
            ASSERT_TRUE(e.Run());
            rows = enhanced;
        }
        for (int64_t r = j0; r < j1; ++r)
            std::memcpy(Bgra16Row(dst, static_cast<int>(r)), Bgra16Row(rows, static_cast<int>(r - j0)),
                        static_cast<size_t>(width) * sizeof(Bgra16Pixel));
    }
}

// Bands that reuse their worker's buffers (bands of different destination heights in turn, on this
// thread and on four workers), fit straight from the tripled band and write straight into the
// destination give what the plain steps give, with and without the enhancement.
TEST_F(DetailResampleTest, BandsMatchThePlainStepsBandByBand)
{
    const int cases[][4] = {{37, 250, 55, 375}, {37, 250, 131, 1013}, {37, 250, 40, 700}, {1, 1, 3, 2}, {5, 3, 16, 11}};
    for (int workers : {0, 4}) {
        if (workers) {
            ASSERT_TRUE(AlgorithmThread.Start(workers));
        }
        for (const auto& c : cases)
            for (int enhance : {0, 1}) {
                ScopedPixelBuffer src, want, got;
                ASSERT_TRUE(MakePatternBgra16(src, c[0], c[1], 11));
                EnlargeBandByBand(src, want, c[2], c[3], enhance != 0);
                CImageSize owner;
                owner.block.edgeEnhance = enhance;
                ASSERT_TRUE(ResampleAdvanced(&owner, src, got, c[2], c[3]));
                ASSERT_EQ(want->byteCount, got->byteCount);
                EXPECT_EQ(0, std::memcmp(want->data, got->data, static_cast<size_t>(want->byteCount)))
                    << c[0] << "x" << c[1] << " -> " << c[2] << "x" << c[3] << " enhance " << enhance << " workers "
                    << workers;
            }
    }
    AlgorithmThread.Shutdown();
}

TEST_F(DetailResampleTest, BandThatCoversNoRowFails)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 4, 300));
    CImageSize owner;
    EXPECT_FALSE(ResampleAdvanced(&owner, src, dst, 20, 2));  // horizontal factor 5, vertical below 1/100
}

}  // namespace
}  // namespace detail_resample_test
