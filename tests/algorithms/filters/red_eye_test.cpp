// Red-eye removal: the weight tables, the region limits and the correction of a red pupil.
#include "algorithms/filters/red_eye.h"

#include "photo_filter_test_util.h"

namespace red_eye_test {
namespace {

class RedEyeTest : public PhotoFilterTest {
protected:
    // A 64 x 64 grey image with a red pupil (R 20000, G = B = 3000: hue 0, full saturation weight,
    // lightness 11500) on [pupil0, pupil1) in both axes, and a mask of `maskValue` on [mask0, mask1).
    void MakeEye(int pupil0, int pupil1, int mask0, int mask1, uint8_t maskValue)
    {
        FillBgra16(source, 64, 64, {20000, 20000, 20000, 50000});
        for (int y = pupil0; y < pupil1; ++y)
            for (int x = pupil0; x < pupil1; ++x)
                Bgra16Row(source, y)[x] = {3000, 3000, 20000, static_cast<uint16_t>(40000 + x)};
        ASSERT_TRUE(AllocPlane8Buffer(mask, 64, 64));
        std::memset(mask->data, 0, 64 * 64);
        for (int y = mask0; y < mask1; ++y)
            std::memset(mask->data + y * 64 + mask0, maskValue, static_cast<size_t>(mask1 - mask0));
    }

    ScopedPixelBuffer source, destination, mask;
};

TEST_F(RedEyeTest, WeightTables)
{
    struct Case {
        int level, hue, saturation, lightness;
    };
    const Case cases[] = {
        {0, 255, 0, 0},         {999, 255, 0, 0},         {2000, 255, 0, 85},       {2999, 255, 0, 169},
        {3000, 255, 0, 255},    {7999, 255, 0, 255},      {8000, 255, 0, 255},      {10000, 128, 0, 255},
        {11999, 1, 0, 255},     {12000, 0, 0, 255},       {17000, 0, 127, 255},     {19999, 0, 203, 255},
        {20000, 0, 204, 255},   {22000, 0, 255, 221},     {27500, 0, 255, 127},     {35000, 0, 255, 0},
        {56536, 192, 255, 0},   {65535, 255, 255, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CRedEye::HueWeight(c.level), c.hue) << c.level;
        EXPECT_EQ(CRedEye::SaturationWeight(c.level), c.saturation) << c.level;
        EXPECT_EQ(CRedEye::LightnessWeight(c.level), c.lightness) << c.level;
    }
}

TEST_F(RedEyeTest, PupilLosesItsRedAndNothingOutsideTheMaskChanges)
{
    MakeEye(26, 38, 24, 40, 255);
    CRedEye redEye;
    ASSERT_EQ(RunDirect(redEye, source, destination, mask.get()), 1);
    EXPECT_EQ(redEye.boxLeft, 24);
    EXPECT_EQ(redEye.boxRight, 40);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const Bgra16Pixel in = Bgra16Row(source, y)[x];
            const Bgra16Pixel out = Bgra16Row(destination, y)[x];
            const bool inPupil = x >= 26 && x < 38 && y >= 26 && y < 38;
            const bool corner = (x == 26 || x == 37) && (y == 26 || y == 37);
            // Red becomes the larger of green and blue (the softened corners almost); grey stays
            // grey, even where the softened redness spills onto it.
            if (corner) {
                EXPECT_LT(out.r, 3500) << x << "," << y;
            } else {
                EXPECT_EQ(out.r, inPupil ? 3000 : in.r) << x << "," << y;
            }
            EXPECT_EQ(out.g, in.g);
            EXPECT_EQ(out.b, in.b);
            EXPECT_EQ(out.a, in.a);
        }
}

TEST_F(RedEyeTest, RedOutsideTheMaskStaysRed)
{
    // The pupil is larger than the marked region: only the marked part is corrected.
    MakeEye(16, 48, 26, 38, 255);
    CRedEye redEye;
    ASSERT_EQ(RunDirect(redEye, source, destination, mask.get()), 1);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool marked = x >= 26 && x < 38 && y >= 26 && y < 38;
            const int r = Bgra16Row(destination, y)[x].r;
            if (marked && x >= 28 && x < 36 && y >= 28 && y < 36) {
                EXPECT_EQ(r, 3000);
            } else if (!marked) {
                EXPECT_EQ(r, Bgra16Row(source, y)[x].r) << x << "," << y;
            }
        }
}

TEST_F(RedEyeTest, WeakMaskPullsPartWay)
{
    // Mask 64 gives redness 64, so c = 128: R = (128 * 3000 + 127 * 20000) / 255 where the blur
    // leaves the map flat (three pixels in from the region's edge).
    MakeEye(8, 40, 8, 40, 64);
    CRedEye redEye;
    ASSERT_EQ(RunDirect(redEye, source, destination, mask.get()), 1);
    for (int y = 11; y < 37; ++y)
        for (int x = 11; x < 37; ++x)
            ASSERT_EQ(Bgra16Row(destination, y)[x].r, 11466) << x << "," << y;
}

TEST_F(RedEyeTest, UnsuitableRegionsFailWithoutWriting)
{
    struct Case {
        int x0, y0, x1, y1;
    };
    const Case cases[] = {
        {20, 20, 23, 30},  // 3 wide
        {20, 20, 30, 23},  // 3 high
        {0, 10, 33, 20},   // wider than half the image
        {10, 0, 20, 33},   // taller than half the image
        {0, 0, 0, 0},      // empty
    };
    for (const Case& c : cases) {
        MakeEye(26, 38, 0, 0, 0);
        for (int y = c.y0; y < c.y1; ++y)
            std::memset(mask->data + y * 64 + c.x0, 255, static_cast<size_t>(c.x1 - c.x0));
        ScopedPixelBuffer out;
        CRedEye redEye;
        EXPECT_EQ(RunDirect(redEye, source, out, mask.get()), 0) << c.x0 << "," << c.y0;
        EXPECT_EQ(out->data, nullptr);
    }
    // A mask of another size is refused as well.
    ScopedPixelBuffer smallMask;
    ASSERT_TRUE(AllocPlane8Buffer(smallMask, 32, 32));
    std::memset(smallMask->data, 255, 32 * 32);
    CRedEye redEye;
    EXPECT_EQ(RunDirect(redEye, source, destination, smallMask.get()), 0);
    EXPECT_EQ(RunDirect(redEye, source, destination, nullptr), 0);
}

}  // namespace
}  // namespace red_eye_test
