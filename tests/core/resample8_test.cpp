#include "core/resample8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/colour.h"
#include "support/image_fixtures.h"

namespace resample8_test {
namespace {

void Fill8(PixelBuffer* image, int width, int height, uint8_t value)
{
    AllocBgra8Buffer(image, width, height);
    std::memset(image->data, value, static_cast<size_t>(width) * height * 4);
}

TEST(ScaleBgra8, RectangleRulesAndSameSizeCopy)
{
    ScopedPixelBuffer src, dst;
    MakePatternBgra8(src, 10, 6);
    RectI32 rect{3, 3, 3, 5};
    ASSERT_TRUE(ScaleBgra8Buffer(src, dst, 5, 3, 1, &rect));
    EXPECT_EQ(rect, (RectI32{0, 0, 10, 6}));
    // No rectangle at all is the whole image too (the previews pass none).
    ScopedPixelBuffer whole;
    ASSERT_TRUE(ScaleBgra8Buffer(src, whole, 5, 3, 1, nullptr));
    EXPECT_EQ(std::memcmp(whole->data, dst->data, 5 * 3 * 4), 0);
    RectI32 part{2, 2, 4, 4};
    ASSERT_TRUE(ScaleBgra8Buffer(src, dst, 10, 6, 1, &part));
    EXPECT_EQ(std::memcmp(dst->data, src->data, 240), 0);
    ASSERT_TRUE(ScaleBgra8Buffer(src, dst, 0, 0, 1, &part));
    EXPECT_EQ(dst->width, 1);
    RectI32 outside{-2, 0, 10, 6};
    EXPECT_FALSE(ScaleBgra8Buffer(src, dst, 4, 4, 1, &outside));
    EXPECT_FALSE(ScaleBgra8Buffer(src, dst, 4, 4, 0, &rect));
}

TEST(ScaleBgra8, PointSamplingPicksTheTableColumns)
{
    ScopedPixelBuffer src, dst;
    MakePatternBgra8(src, 10, 1);
    RectI32 rect{0, 0, 0, 0};
    ASSERT_TRUE(ScaleBgra8Buffer(src, dst, 4, 1, 1, &rect));
    const int columns[4] = {0, 2, 5, 7};
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(std::memcmp(Bgra8PixelAddress(dst, j, 0), Bgra8PixelAddress(src, columns[j], 0), 4), 0) << j;
}

TEST(ScaleBgra8, BoxAveragingTruncates)
{
    ScopedPixelBuffer src, dst;
    Fill8(src, 4, 4, 2);
    Bgra8PixelAddress(src, 0, 0)[1] = 1;  // block values 1, 2, 2, 2
    Bgra8PixelAddress(src, 3, 3)[3] = 6;  // alpha is averaged too: 2, 2, 2, 6
    RectI32 rect{0, 0, 0, 0};
    ASSERT_TRUE(ScaleBgra8Buffer(src, dst, 2, 2, 2, &rect));
    EXPECT_EQ(Bgra8PixelAddress(dst, 0, 0)[1], 1);
    EXPECT_EQ(Bgra8PixelAddress(dst, 0, 0)[0], 2);
    EXPECT_EQ(Bgra8PixelAddress(dst, 1, 1)[3], 3);
}

TEST(ScaleBgra16ToBgra8, ConvertsWithTheChromaBoost)
{
    BuildGammaTables();
    ScopedPixelBuffer src, dst, direct;
    AllocBgra16Buffer(src, 4, 2);
    for (int i = 0; i < 8; ++i)
        Bgra16Pixels(src)[i] = Bgra16Pixel{10000, 20000, 40000, 0x8000};
    Bgra16Pixels(src)[7] = Bgra16Pixel{60000, 5000, 65000, 0x8000};
    RectI32 rect{0, 0, 0, 0};
    ASSERT_TRUE(ScaleBgra16ToBgra8(src, dst, 2, 1, 1, &rect));
    const uint8_t* p = dst->data;
    EXPECT_EQ(p[0], SrgbEncode(static_cast<uint16_t>(10000 + 0.0429289 * (10000 - 20000))));
    EXPECT_EQ(p[1], SrgbEncode(20000));
    EXPECT_EQ(p[2], SrgbEncode(static_cast<uint16_t>(40000 + 0.39832 * 20000)));
    EXPECT_EQ(p[3], 0x80);
    ScopedPixelBuffer unbounded;
    ASSERT_TRUE(ScaleBgra16ToBgra8(src, unbounded, 2, 1, 1, nullptr));
    EXPECT_EQ(std::memcmp(unbounded->data, dst->data, 8), 0);
    // R' above 65535 is clamped.
    ASSERT_TRUE(ScaleBgra16ToBgra8(src, dst, 1, 1, 1, &rect));
    RectI32 corner{3, 1, 4, 2};
    ASSERT_TRUE(ScaleBgra16ToBgra8(src, dst, 1, 1, 1, &corner));
    EXPECT_EQ(dst->data[2], SrgbEncode(65535));
    // The own size converts the whole source directly.
    ASSERT_TRUE(ScaleBgra16ToBgra8(src, dst, 4, 2, 1, &rect));
    ASSERT_TRUE(ConvertToBgra8(src, direct));
    EXPECT_EQ(std::memcmp(dst->data, direct->data, 32), 0);
    EXPECT_FALSE(ScaleBgra16ToBgra8(src, dst, 0, 3, 1, &rect));
}

TEST(ResizeBgra8Bilinear, FlatWhiteShowsTheWeightQuirk)
{
    ScopedPixelBuffer src, dst;
    Fill8(src, 2, 2, 255);
    AllocBgra8Buffer(dst, 2, 257);
    ASSERT_TRUE(ResizeBgra8Bilinear(src, dst, 2, 257, 0, 0, -1, -1));
    EXPECT_EQ(Bgra8PixelAddress(dst, 0, 0)[0], 253);    // fraction 0
    EXPECT_EQ(Bgra8PixelAddress(dst, 0, 1)[2], 252);    // fraction 1
    EXPECT_EQ(Bgra8PixelAddress(dst, 1, 256)[3], 253);  // the last row uses that row only
    EXPECT_EQ(Bgra8PixelAddress(dst, 1, 128)[1], 253);  // fraction 0 again half way
    ScopedPixelBuffer wrong;
    AllocBgra8Buffer(wrong, 3, 3);
    EXPECT_FALSE(ResizeBgra8Bilinear(src, wrong, 2, 257, 0, 0, -1, -1));
}

TEST(ResizePlane8, MiddleColumnIsHalfWay)
{
    ScopedPixelBuffer src, dst;
    AllocPlane8Buffer(src, 2, 2);
    const uint8_t values[4] = {0, 200, 100, 100};
    std::memcpy(src->data, values, 4);
    ASSERT_TRUE(ResizePlane8(src, dst, 3, 3));
    ASSERT_EQ(dst->width, 3);
    // Column 1 uses fraction 128 between source columns 0 and 1.
    EXPECT_EQ(dst->data[1], (0 * 127 + 200 * 128) * 255 / 65536);
    EXPECT_EQ(dst->data[0], 0);
    EXPECT_EQ(dst->data[2], 200 * 255 * 255 / 65536);
    // Row 1, column 0: fraction 128 between rows: top 0, bottom 100 * 255.
    EXPECT_EQ(dst->data[3], 0 + (100 * 255 * 128) / 65536);
    // One-pixel sources stay inside.
    ScopedPixelBuffer one, big;
    AllocPlane8Buffer(one, 1, 1);
    one->data[0] = 77;
    ASSERT_TRUE(ResizePlane8(one, big, 4, 5));
    EXPECT_EQ(big->data[19], (77 * 255 * 255) >> 16);
}

TEST(GaussianBlurBgra8, KernelTaps)
{
    int taps[16], raw[16];
    ASSERT_EQ(MakeGaussianTaps8(1, taps, raw), 4);
    const int raw1[4] = {1024, 621, 138, 11}, norm1[4] = {817, 496, 110, 8};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(raw[i], raw1[i]);
        EXPECT_EQ(taps[i], norm1[i]);
    }
    ASSERT_EQ(MakeGaussianTaps8(2, taps, raw), 8);
    const int raw2[8] = {1024, 903, 621, 332, 138, 44, 11, 2};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(raw[i], raw2[i]) << i;
    EXPECT_EQ(taps[7], 0);
    EXPECT_EQ(MakeGaussianTaps8(100, taps, raw), 16);
    EXPECT_EQ(MakeGaussianTaps8(0, taps, raw), 0);
}

TEST(GaussianBlurBgra8, FlatImageLosesALittleAwayFromEdges)
{
    ScopedPixelBuffer src, dst, horizontalOnly;
    Fill8(src, 12, 12, 255);
    ASSERT_TRUE(GaussianBlurBgra8(src, dst, 1));
    EXPECT_EQ(Bgra8PixelAddress(dst, 6, 6)[0], 253);
    EXPECT_EQ(Bgra8PixelAddress(dst, 6, 6)[3], 253);
    EXPECT_EQ(Bgra8PixelAddress(dst, 0, 0)[1], 255);  // both windows clipped
    EXPECT_EQ(Bgra8PixelAddress(dst, 0, 6)[1], 254);  // only the horizontal window clipped
    // A single row: only the horizontal pass has a full window: 254 inside, 255 at the ends.
    Fill8(src, 12, 1, 255);
    ASSERT_TRUE(GaussianBlurBgra8(src, dst, 1));
    EXPECT_EQ(Bgra8PixelAddress(dst, 6, 0)[2], 254);
    EXPECT_EQ(Bgra8PixelAddress(dst, 0, 0)[2], 255);
    EXPECT_FALSE(GaussianBlurBgra8(src, dst, 0));
}

TEST(GaussianBlurBgra8, TallAndNarrowImagesStayInside)
{
    ScopedPixelBuffer src, dst;
    Fill8(src, 1, 5000, 100);
    Bgra8PixelAddress(src, 0, 4999)[0] = 0;
    ASSERT_TRUE(GaussianBlurBgra8(src, dst, 3));
    EXPECT_EQ(Bgra8PixelAddress(dst, 0, 10)[1], 100);
    EXPECT_LT(Bgra8PixelAddress(dst, 0, 4999)[0], 100);
    EXPECT_GT(Bgra8PixelAddress(dst, 0, 4999)[0], 0);
}

// The blur's rule one sample at a time: a window of taps clipped by the image's ends, shifted by 11
// bits when whole and divided by the weights it used when clipped; rows first, then columns.
std::vector<uint8_t> ReferenceBlur(const PixelBuffer* src, int radius)
{
    int taps[16], raw[16];
    const int m = MakeGaussianTaps8(radius, taps, raw);
    const int w = src->width, h = src->height;
    auto blur = [&](auto at, int count, int j) {
        int64_t sum = 0, weights = 0;
        for (int k = std::max(0, j - (m - 1)); k <= std::min(count - 1, j + (m - 1)); ++k) {
            sum += int64_t{taps[std::abs(k - j)]} * at(k);
            weights += taps[std::abs(k - j)];
        }
        const bool whole = j - (m - 1) >= 0 && j + (m - 1) <= count - 1;
        return static_cast<uint8_t>(std::min<int64_t>(255, whole ? sum >> 11 : sum / weights));
    };
    std::vector<uint8_t> rows(static_cast<size_t>(w) * h * 4), out(rows.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                rows[(static_cast<size_t>(y) * w + x) * 4 + c] =
                    blur([&](int k) { return Bgra8PixelAddress(src, k, y)[c]; }, w, x);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                out[(static_cast<size_t>(y) * w + x) * 4 + c] =
                    blur([&](int k) { return rows[(static_cast<size_t>(k) * w + x) * 4 + c]; }, h, y);
    return out;
}

TEST(GaussianBlurBgra8, MatchesTheRuleAtEverySample)
{
    // Sizes below, at and past the window, and ones split into several bands of rows.
    const struct {
        int width, height, radius;
    } cases[] = {{1, 1, 1}, {3, 2, 1}, {7, 1, 2}, {1, 9, 2}, {6, 6, 1}, {9, 17, 3}, {17, 9, 3},
                 {40, 333, 1}, {333, 40, 2}, {257, 300, 1}, {129, 150, 2}};
    for (const auto& c : cases) {
        ScopedPixelBuffer src, dst;
        ASSERT_TRUE(AllocBgra8Buffer(src, c.width, c.height));
        uint32_t state = static_cast<uint32_t>(c.width * 7919 + c.height * 31 + c.radius);
        for (int32_t i = 0; i < src->byteCount; ++i) {
            state = state * 1664525u + 1013904223u;
            // Runs of white push the sums to the clamp at 255.
            src->data[i] = (state >> 29) == 0 ? 255 : static_cast<uint8_t>(state >> 24);
        }
        ASSERT_TRUE(GaussianBlurBgra8(src, dst, c.radius));
        ASSERT_EQ(dst->width, c.width);
        ASSERT_EQ(dst->height, c.height);
        const std::vector<uint8_t> expected = ReferenceBlur(src, c.radius);
        EXPECT_EQ(std::vector<uint8_t>(dst->data, dst->data + dst->byteCount), expected)
            << c.width << " x " << c.height << " radius " << c.radius;
    }
}

}  // namespace
}  // namespace resample8_test
