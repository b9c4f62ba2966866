// Multi-shot stacking: the average of aligned shots against sums worked by hand, what only one
// shot covers and what none covers, the refusals, and the 257-shot bound of the 16-bit sums.
#include "algorithms/filters/photo_stack.h"

#include <cstring>
#include <random>

#include "core/colour.h"
#include "photo_filter_test_util.h"

namespace photo_stack_test {
namespace {

// Random colours, so that every pixel and channel tells its own story.
bool RandomPhoto(PixelBuffer* photo, int width, int height, uint32_t seed)
{
    if (!AllocBgra8Buffer(photo, width, height))
        return false;
    std::mt19937 random(seed);
    for (int i = 0; i < photo->byteCount; ++i)
        photo->data[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : random() % 256);
    return true;
}

AlignmentMatrix Shifted(double dx, double dy)
{
    AlignmentMatrix m;
    m.m2 = dx;
    m.m5 = dy;
    return m;
}

class PhotoStackTest : public PhotoFilterTest {};

TEST_F(PhotoStackTest, AveragesWhereShotsOverlapAndKeepsTheReferenceWhereItIsAlone)
{
    constexpr int kW = 37, kH = 23, kDx = 4, kDy = 3;
    ScopedPixelBuffer reference, moved, result;
    ASSERT_TRUE(RandomPhoto(reference, kW, kH, 1));
    ASSERT_TRUE(RandomPhoto(moved, kW, kH, 2));
    PhotoStack stack;
    ASSERT_TRUE(stack.Start(kW, kH));
    ASSERT_TRUE(stack.Add(reference, AlignmentMatrix{}));
    ASSERT_TRUE(stack.Add(moved, Shifted(kDx, kDy)));
    EXPECT_EQ(stack.Added(), 2);
    ASSERT_TRUE(stack.TakeAverage(result));
    ASSERT_EQ(result->width, kW);
    ASSERT_EQ(result->height, kH);
    EXPECT_EQ(stack.Added(), 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint8_t* r = Bgra8PixelAddress(reference, x, y);
            // An integer shift samples the moved shot's pixel exactly; the sampler takes points
            // strictly inside its last column and row.
            const bool both = x + kDx < kW - 1 && y + kDy < kH - 1;
            const uint8_t* m = both ? Bgra8PixelAddress(moved, x + kDx, y + kDy) : nullptr;
            const Bgra16Pixel p = Bgra16Row(result, y)[x];
            uint8_t mean[3];
            for (int c = 0; c < 3; ++c)
                mean[c] = static_cast<uint8_t>(both ? (r[c] + m[c]) / 2 : r[c]);
            // In the working format as the mean codes would open.
            const Bgra16Pixel expected = SrgbToWorking16(mean[0], mean[1], mean[2]);
            ASSERT_EQ(p.b, expected.b) << x << ", " << y;
            ASSERT_EQ(p.g, expected.g) << x << ", " << y;
            ASSERT_EQ(p.r, expected.r) << x << ", " << y;
            ASSERT_EQ(p.a, 65535);
        }
}

TEST_F(PhotoStackTest, PixelsNoShotCoversAreOpaqueBlack)
{
    constexpr int kW = 20, kH = 10;
    ScopedPixelBuffer a, b, result;
    ASSERT_TRUE(RandomPhoto(a, kW, kH, 3));
    ASSERT_TRUE(RandomPhoto(b, kW, kH, 4));
    PhotoStack stack;
    ASSERT_TRUE(stack.Start(kW, kH));
    // Both read 5 columns further right: the result's last six columns lie outside both.
    ASSERT_TRUE(stack.Add(a, Shifted(5, 0)));
    ASSERT_TRUE(stack.Add(b, Shifted(5, 0)));
    ASSERT_TRUE(stack.TakeAverage(result));
    for (int y = 0; y < kH - 1; ++y)
        for (int x = 0; x < kW; ++x) {
            const Bgra16Pixel p = Bgra16Row(result, y)[x];
            if (x >= kW - 6) {
                EXPECT_TRUE(p.b == 0 && p.g == 0 && p.r == 0 && p.a == 65535) << x << ", " << y;
            } else {
                const int expected = (Bgra8PixelAddress(a, x + 5, y)[1] + Bgra8PixelAddress(b, x + 5, y)[1]) / 2;
                EXPECT_EQ(p.g, SrgbDecode(static_cast<uint8_t>(expected))) << x << ", " << y;
            }
        }
}

TEST_F(PhotoStackTest, RefusesWhatItCannotAdd)
{
    ScopedPixelBuffer photo, other, empty;
    ASSERT_TRUE(RandomPhoto(photo, 8, 6, 5));
    ASSERT_TRUE(RandomPhoto(other, 8, 7, 6));
    AlignmentMatrix invalid;
    invalid.valid = 0;
    PhotoStack unstarted;
    EXPECT_FALSE(unstarted.Add(photo, AlignmentMatrix{}));
    ScopedPixelBuffer untouched;
    EXPECT_FALSE(unstarted.TakeAverage(untouched));
    EXPECT_EQ(untouched->data, nullptr);
    EXPECT_FALSE(unstarted.Start(0, 5));

    PhotoStack stack;
    ASSERT_TRUE(stack.Start(8, 6));
    EXPECT_FALSE(stack.Add(photo, invalid));
    EXPECT_FALSE(stack.Add(other, AlignmentMatrix{}));
    EXPECT_FALSE(stack.Add(empty, AlignmentMatrix{}));
    EXPECT_FALSE(stack.Add(nullptr, AlignmentMatrix{}));
    EXPECT_EQ(stack.Added(), 0);
    // A fresh start forgets what was added.
    ASSERT_TRUE(stack.Add(photo, AlignmentMatrix{}));
    ASSERT_TRUE(stack.Start(8, 6));
    EXPECT_EQ(stack.Added(), 0);
}

TEST_F(PhotoStackTest, HoldsTwoHundredFiftySevenWhiteShotsAndRefusesOneMore)
{
    ScopedPixelBuffer white, result;
    ASSERT_TRUE(AllocBgra8Buffer(white, 3, 2));
    std::memset(white->data, 255, static_cast<size_t>(white->byteCount));
    PhotoStack stack;
    ASSERT_TRUE(stack.Start(3, 2));
    for (int i = 0; i < kMaxStackedPhotos; ++i)
        ASSERT_TRUE(stack.Add(white, AlignmentMatrix{})) << i;
    EXPECT_FALSE(stack.Add(white, AlignmentMatrix{}));
    EXPECT_EQ(stack.Added(), 257);
    ASSERT_TRUE(stack.TakeAverage(result));
    for (int i = 0; i < 6; ++i) {
        const Bgra16Pixel p = Bgra16Pixels(result)[i];
        EXPECT_EQ(p.b, SrgbDecode(255));
        EXPECT_EQ(p.r, SrgbDecode(255));
    }
}

}  // namespace
}  // namespace photo_stack_test
