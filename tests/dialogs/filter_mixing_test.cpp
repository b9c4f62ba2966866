// The blend and mask arithmetic every filter dialog applies to a result, on the worked numbers.
#include <gtest/gtest.h>

#include <cstring>

#include "core/pixel_buffer.h"
#include "dialogs/filter_mixing.h"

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

}  // namespace
