// The blend and mask arithmetic every filter dialog applies to a result, on the worked numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/pixel_buffer.h"
#include "dialogs/filter_mixing.h"

namespace filter_mixing_test {
namespace {

void Fill(PixelBuffer* image, int w, int h, Bgra16Pixel p)
{
    ASSERT_TRUE(AllocBgra16Buffer(image, w, h));
    auto* px = reinterpret_cast<Bgra16Pixel*>(image->data);
    for (int i = 0; i < w * h; ++i)
        px[i] = p;
}

Bgra16Pixel At(const PixelBuffer* image, int x, int y)
{
    return reinterpret_cast<const Bgra16Pixel*>(image->data)[y * image->width + x];
}

TEST(FilterMixing, BlendModesAndOpacity)
{
    struct Case {
        int mode, opacity;
        Bgra16Pixel result, saved, expected;
    } cases[] = {
        // Mode 0 at full opacity leaves the result alone.
        {0, 100, {100, 200, 300, 7}, {9, 9, 9, 9}, {100, 200, 300, 7}},
        // Opacity 0 gives the saved colours back; alpha stays the result's.
        {0, 0, {100, 200, 300, 7}, {9, 19, 29, 39}, {9, 19, 29, 7}},
        // Multiply at 50 %: (S + ((R * S + 0x7FFF) >> 16)) / 2 per channel.
        {5, 50, {65535, 32768, 1000, 65535}, {40000, 50000, 60000, 65535},
         {static_cast<uint16_t>((40000 + ((65535ll * 40000 + 0x7FFF) >> 16)) / 2),
          static_cast<uint16_t>((50000 + ((32768ll * 50000 + 0x7FFF) >> 16)) / 2),
          static_cast<uint16_t>((60000 + ((1000ll * 60000 + 0x7FFF) >> 16)) / 2), 65535}},
        // Darken keeps the darker channel, at full opacity.
        {1, 100, {100, 60000, 300, 5}, {200, 100, 300, 65535}, {100, 100, 300, 5}},
    };
    for (const Case& c : cases) {
        ScopedPixelBuffer result, saved;
        Fill(result, 3, 2, c.result);
        Fill(saved, 3, 2, c.saved);
        BlendFilterResult(result, saved, c.mode, c.opacity);
        const Bgra16Pixel got = At(result, 2, 1);
        EXPECT_EQ(got.b, c.expected.b) << "mode " << c.mode << " opacity " << c.opacity;
        EXPECT_EQ(got.g, c.expected.g) << "mode " << c.mode << " opacity " << c.opacity;
        EXPECT_EQ(got.r, c.expected.r) << "mode " << c.mode << " opacity " << c.opacity;
        EXPECT_EQ(got.a, c.expected.a) << "mode " << c.mode << " opacity " << c.opacity;
    }
}

TEST(FilterMixing, MaskRestrictionMixesTowardsTheSavedCopy)
{
    // A 4 x 1 white result over black, on a 3 x 1 document, the layer at x = 1: its last pixel lies
    // outside the document and keeps the result whatever the mask.
    ScopedPixelBuffer result, saved, mask;
    Fill(result, 4, 1, {65535, 65535, 65535, 1234});
    Fill(saved, 4, 1, {0, 0, 0, 65535});
    ASSERT_TRUE(AllocPlane8Buffer(mask, 3, 1));
    const uint8_t bytes[3] = {0, 128, 0};  // document x 0, 1, 2
    std::memcpy(mask->data, bytes, 3);
    mask->data[2] = 255;
    RestrictFilterResult(result, saved, mask, 3, 1, 1, 0);
    // Layer pixel 0 lies at document x 1 (mask 128): 65535 - 65535 * 127 / 255 = 32896.
    EXPECT_EQ(At(result, 0, 0).r, 32896);
    EXPECT_EQ(At(result, 0, 0).a, 1234);
    // Layer pixel 1 at document x 2 (mask 255): kept.
    EXPECT_EQ(At(result, 1, 0).g, 65535);
    // Layer pixels 2 and 3 lie outside the document.
    EXPECT_EQ(At(result, 2, 0).b, 65535);
    EXPECT_EQ(At(result, 3, 0).b, 65535);

    // Mask 0 restores the whole pixel, alpha too.
    mask->data[1] = 0;
    Fill(result, 4, 1, {65535, 65535, 65535, 1234});
    RestrictFilterResult(result, saved, mask, 3, 1, 1, 0);
    EXPECT_EQ(At(result, 0, 0).b, 0);
    EXPECT_EQ(At(result, 0, 0).a, 65535);
}

TEST(FilterMixing, LargePicturesMixEveryPixelAsSmallOnesDo)
{
    // Tall enough to be split into bands of rows, with a width that is no power of two: every
    // pixel, the last rows' included, gets the per-pixel formula.
    const int w = 37, h = 1001;
    ScopedPixelBuffer result, saved, mask;
    ASSERT_TRUE(AllocBgra16Buffer(result, w, h));
    ASSERT_TRUE(AllocBgra16Buffer(saved, w, h));
    ASSERT_TRUE(AllocPlane8Buffer(mask, w, h));
    auto* r = reinterpret_cast<Bgra16Pixel*>(result->data);
    auto* s = reinterpret_cast<Bgra16Pixel*>(saved->data);
    for (int i = 0; i < w * h; ++i) {
        r[i] = {static_cast<uint16_t>(i * 7), static_cast<uint16_t>(i * 13), static_cast<uint16_t>(65535 - i), 65535};
        s[i] = {static_cast<uint16_t>(i * 3), static_cast<uint16_t>(40000 - i), static_cast<uint16_t>(i * 11), 65535};
        mask->data[i] = static_cast<uint8_t>(i * 5);
    }
    const std::vector<Bgra16Pixel> before(r, r + w * h);
    BlendFilterResult(result, saved, 0, 37);
    RestrictFilterResult(result, saved, mask, w, h, 0, 0);
    for (int i = 0; i < w * h; ++i) {
        const auto mix = [&](uint16_t res, uint16_t sv) {
            const int64_t blended = (sv * 63ll + res * 37ll) / 100;
            const int m = mask->data[i];
            return m == 255 ? blended : m == 0 ? sv : blended + (sv - blended) * (255 - m) / 255;
        };
        ASSERT_EQ(r[i].b, mix(before[i].b, s[i].b)) << i;
        ASSERT_EQ(r[i].g, mix(before[i].g, s[i].g)) << i;
        ASSERT_EQ(r[i].r, mix(before[i].r, s[i].r)) << i;
    }
}

}  // namespace
}  // namespace filter_mixing_test
