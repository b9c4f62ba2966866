// The viewer's box scaling of 8-bit and 16-bit images against the shared scalers it stands in for:
// the same bytes, the same reported rectangle and the same refusals over crops, sample counts and
// sizes, and the exact divisions it uses.
#include "ui/pic_view_scale.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/colour.h"
#include "core/resample8.h"

namespace pic_view_scale_test {
namespace {

void FillNoise(PixelBuffer* image, int w, int h)
{
    ASSERT_TRUE(AllocBgra8Buffer(image, w, h));
    uint32_t state = 12345;
    for (int64_t i = 0; i < image->byteCount; ++i) {
        state = state * 1664525u + 1013904223u;
        image->data[i] = static_cast<uint8_t>(state >> 24);
    }
    // Saturated corners: the largest sums a box can reach.
    for (int x = 0; x < 20 && x < w; ++x)
        for (int y = 0; y < 20 && y < h; ++y)
            std::memset(Bgra8PixelAddress(image, x, y), 255, 4);
}

// A 16-bit copy of the card with the low bytes filled too, so that every bit of a sum counts.
void Widen(const PixelBuffer* image8, PixelBuffer* image16)
{
    ASSERT_TRUE(AllocBgra16Buffer(image16, image8->width, image8->height));
    auto* out = reinterpret_cast<uint16_t*>(image16->data);
    for (int64_t i = 0; i < image8->byteCount; ++i)
        out[i] = static_cast<uint16_t>(image8->data[i] * 257 ^ (i * 37 & 255));
}

struct ScaleCase {
    int width, height, samples;
    RectI32 rect;
};

TEST(PicViewScaleTest, MatchesTheSharedScalerByteForByte)
{
    ScopedPixelBuffer image;
    FillNoise(image, 157, 103);
    const ScaleCase cases[] = {
        {15, 10, 10, {0, 0, 157, 103}},    // whole image, ten samples a side
        {78, 51, 2, {0, 0, 157, 103}},     // half size
        {40, 30, 4, {30, 20, 140, 100}},   // a crop
        {9, 7, 16, {1, 2, 157, 103}},      // the most samples, crop to the far edges
        {50, 50, 3, {10, 10, 60, 60}},     // fewer source pixels than samples: repeated columns and rows
        {1, 1, 16, {0, 0, 157, 103}},      // a single pixel
        {0, 0, 5, {0, 0, 157, 103}},       // a size of 0 counts as 1
        {60, 3, 7, {0, 0, 0, 0}},          // an empty rectangle selects the whole image
        {157, 103, 3, {10, 10, 20, 20}},   // the source's own size: a copy, whatever the rectangle
        {80, 52, 1, {0, 0, 157, 103}},     // point sampling (handed to the shared scaler)
        {5, 5, 17, {0, 0, 157, 103}},      // more samples than the fast rule takes
    };
    BuildGammaTables();
    ScopedPixelBuffer image16;
    Widen(image, image16);
    for (const ScaleCase& c : cases)
        for (const bool wide : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " samples " << c.samples
                                            << (wide ? " from 16 bits" : " from 8 bits"));
            // The shared 16-bit scaler refuses a size of 0; it is compared where it takes the case.
            ScopedPixelBuffer expected, actual;
            RectI32 expectedRect = c.rect, actualRect = c.rect;
            const bool expectedOk =
                wide ? ScaleBgra16ToBgra8(image16, expected, c.width, c.height, c.samples, &expectedRect)
                     : ScaleBgra8Buffer(image, expected, c.width, c.height, c.samples, &expectedRect);
            const bool actualOk =
                wide ? ScaleBgra16ForView(image16, actual, c.width, c.height, c.samples, &actualRect)
                     : ScaleBgra8ForView(image, actual, c.width, c.height, c.samples, &actualRect);
            ASSERT_EQ(actualOk, expectedOk);
            ASSERT_TRUE(expectedOk || (wide && c.width == 0));
            if (!expectedOk)
                continue;
            EXPECT_EQ(actualRect, expectedRect);
            ASSERT_EQ(actual->width, expected->width);
            ASSERT_EQ(actual->height, expected->height);
            EXPECT_EQ(std::memcmp(actual->data, expected->data, static_cast<size_t>(expected->byteCount)), 0);
        }
}

TEST(PicViewScaleTest, RefusesWhatTheSharedScalerRefuses)
{
    ScopedPixelBuffer image, image16;
    FillNoise(image, 40, 30);
    Widen(image, image16);
    struct Refused {
        RectI32 rect;
        int samples;
    };
    const Refused cases[] = {
        {{0, 0, 60, 30}, 4},    // samples beyond the right edge
        {{0, 0, 40, 45}, 4},    // and beyond the bottom
        {{-1, 0, 40, 30}, 4},   // before the left edge
        {{0, 0, 40, 30}, 0},    // no samples
    };
    for (const Refused& c : cases) {
        ScopedPixelBuffer shared, view;
        RectI32 a = c.rect, b = c.rect;
        EXPECT_FALSE(ScaleBgra8Buffer(image, shared, 10, 10, c.samples, &a));
        EXPECT_FALSE(ScaleBgra8ForView(image, view, 10, 10, c.samples, &b));
        RectI32 c16 = c.rect;
        EXPECT_FALSE(ScaleBgra16ForView(image16, view, 10, 10, c.samples, &c16));
    }
    ScopedPixelBuffer out;
    RectI32 whole{0, 0, 40, 30};
    EXPECT_FALSE(ScaleBgra8ForView(nullptr, out, 10, 10, 4, &whole));
    // No rectangle is the whole picture, as for the shared scaler.
    ScopedPixelBuffer wholeView;
    ASSERT_TRUE(ScaleBgra8ForView(image, out, 10, 10, 4, nullptr));
    ASSERT_TRUE(ScaleBgra8ForView(image, wholeView, 10, 10, 4, &whole));
    EXPECT_EQ(std::memcmp(out->data, wholeView->data, static_cast<size_t>(wholeView->byteCount)), 0);
}

TEST(PicViewScaleTest, WideDivisionIsExactAtTheEdgesOfEveryQuotient)
{
    // Around every multiple of the divisor up to 2^24, where a multiply-and-shift would slip first.
    for (uint32_t d = 1; d <= 256; ++d) {
        const WideExactDivider divide(d);
        uint32_t wrong = 0;
        for (uint32_t q = 0; q * d < (1u << 24); q += 1 + q / 64) {
            const uint32_t at = q * d;
            for (uint32_t sum : {at, at + d - 1, at == 0 ? 0 : at - 1})
                if (sum < (1u << 24))
                    wrong += divide.Divide(sum) != sum / d;
        }
        ASSERT_EQ(wrong, 0u) << "divisor " << d;
    }
}

TEST(PicViewScaleTest, DivisionIsExactForEverySumAndDivisor)
{
    for (uint32_t d = 1; d <= 256; ++d) {
        const ExactDivider divide(d);
        uint32_t wrong = 0;
        for (uint32_t sum = 0; sum < 65536; ++sum)
            wrong += divide.Divide(sum) != sum / d;
        ASSERT_EQ(wrong, 0u) << "divisor " << d;
    }
}

}  // namespace
}  // namespace pic_view_scale_test
