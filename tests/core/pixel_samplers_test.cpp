#include "core/pixel_samplers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace pixel_samplers_test {
namespace {

// A 4 x 3 image whose pixel (x, y) has blue 100 * x, green 1000 * y, red 7 and alpha 10 * (x + y).
void FillRamp(PixelBuffer* image)
{
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            Bgra16Row(image, y)[x] = {static_cast<uint16_t>(100 * x), static_cast<uint16_t>(1000 * y), 7,
                                      static_cast<uint16_t>(10 * (x + y))};
}

// The disc is clipped to the image: only the pixels inside it are averaged, so a corner sample
// is not darkened by the outside, and a point off the image samples nothing.
TEST(PixelSamplers, DiscAveragesOnlyItsPixelsInsideTheImage)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra16Buffer(image, 4, 3));
    FillRamp(image);

    const Bgra16Pixel one = SampleDiscColor(image, 2, 1, 0);
    EXPECT_EQ(one.b, 200);
    EXPECT_EQ(one.g, 1000);
    EXPECT_EQ(one.r, 7);
    EXPECT_EQ(one.a, 0xFFFF);  // the sample is opaque whatever the alpha

    // Radius 1 at the corner (0, 0): (0, 0), (1, 0) and (0, 1); the diagonal is outside the disc.
    const Bgra16Pixel corner = SampleDiscColor(image, 0, 0, 1);
    EXPECT_EQ(corner.b, 100 / 3);
    EXPECT_EQ(corner.g, 1000 / 3);
    EXPECT_EQ(corner.r, 7);
    EXPECT_EQ(DiscMeanAlpha(image, 0, 0, 1), (0 + 10 + 10) / 3);

    // Radius 2 in the middle reaches every row but not the corners of the 5 x 5 square.
    const Bgra16Pixel middle = SampleDiscColor(image, 1, 1, 2);
    uint32_t blue = 0, count = 0;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            if ((x - 1) * (x - 1) + (y - 1) * (y - 1) <= 4)
                blue += 100 * x, ++count;
    EXPECT_EQ(middle.b, blue / count);

    for (const auto& [x, y] : {std::pair{-1, 0}, std::pair{0, -1}, std::pair{4, 0}, std::pair{0, 3}}) {
        const Bgra16Pixel off = SampleDiscColor(image, x, y, 1);
        EXPECT_EQ(off.b + off.g + off.r, 0) << x << "," << y;
        EXPECT_EQ(off.a, 0xFFFF);
    }
    EXPECT_EQ(DiscMeanAlpha(image, -5, -5, 1), 0);
    const Bgra16Pixel none = SampleDiscColor(nullptr, 0, 0, 1);
    EXPECT_EQ(none.a, 0xFFFF);
}

}  // namespace
}  // namespace pixel_samplers_test
