// Defogging: the reduced size, the encoded stretch, amount 0 as the identity, flat black and white
// left alone at full amount, empty windows, a hazy fixture regaining contrast, and the equality of
// results with one and with several tile workers.
#include "algorithms/filters/defog.h"

#include "photo_filter_test_util.h"

namespace defog_test {
namespace {

class DefogTest : public PhotoFilterTest {
protected:
    static DefogParams Block(int amount, int window = 40)
    {
        return DefogParams{sizeof(DefogParams), {}, window, amount};
    }
    ScopedPixelBuffer source, destination;
};

TEST_F(DefogTest, ReducedSize)
{
    const struct {
        int w, h, rw, rh;
    } cases[] = {{100, 400, 50, 200}, {400, 100, 200, 50}, {6000, 4000, 200, 133}, {300, 300, 200, 200},
                 {50, 40, 200, 160},  {1000, 4, 200, 1}};
    for (const auto& c : cases) {
        int rw = 0, rh = 0;
        CDefog::ReducedSize(c.w, c.h, &rw, &rh);
        EXPECT_EQ(rw, c.rw) << c.w << "x" << c.h;
        EXPECT_EQ(rh, c.rh) << c.w << "x" << c.h;
    }
}

TEST_F(DefogTest, EncodedStretch)
{
    for (int v = 0; v < 65536; v += 3)
        ASSERT_EQ(StretchEncoded(v, 0, 65535), v);
    EXPECT_EQ(StretchEncoded(9000, 10000, 50000), 0);
    EXPECT_EQ(StretchEncoded(10000, 10000, 50000), 0);
    EXPECT_EQ(StretchEncoded(50000, 10000, 50000), 65535);
    EXPECT_EQ(StretchEncoded(60000, 10000, 50000), 65535);
    int previous = 0;
    for (int v = 10000; v <= 50000; v += 100) {
        const int out = StretchEncoded(v, 10000, 50000);
        ASSERT_GE(out, previous) << v;
        previous = out;
    }
    // Half way in the encoded domain is half way in the encoded output.
    const auto encode = [](double x) { return 1.055 * std::pow(x, 1 / 2.4) - 0.055; };
    const double half = (encode(10000 / 65535.0) + encode(50000 / 65535.0)) / 2;
    const int v = static_cast<int>(65535 * std::pow((half + 0.055) / 1.055, 2.4));
    EXPECT_NEAR(StretchEncoded(v, 10000, 50000), 65535 * std::pow((0.5 + 0.055) / 1.055, 2.4), 40);
}

TEST_F(DefogTest, AmountZeroIsTheIdentity)
{
    ASSERT_TRUE(MakePatternBgra16(source, 90, 70));
    DefogParams p = Block(0);
    CDefog defog;
    ASSERT_EQ(RunDirect(defog, source, destination, &p), 1);
    EXPECT_TRUE(SameImage(source, destination));
}

TEST_F(DefogTest, FlatBlackAndWhiteStayAtFullAmount)
{
    for (uint16_t level : {uint16_t(0), uint16_t(65535)}) {
        FillBgra16(source, 80, 60, {level, level, level, 4321});
        DefogParams p = Block(100);
        CDefog defog;
        ASSERT_EQ(RunDirect(defog, source, destination, &p), 1);
        EXPECT_TRUE(SameImage(source, destination)) << level;
    }
}

TEST_F(DefogTest, WindowBelowTwoGivesEmptyWindows)
{
    ASSERT_TRUE(MakePatternBgra16(source, 40, 30));
    for (int window : {0, 1, -8}) {
        CDefog defog;
        defog.block.window = window;
        ScopedPixelBuffer reduced, haze;
        ASSERT_TRUE(CopyBgra16Buffer(reduced, source));
        ASSERT_TRUE(defog.EstimateHaze(reduced, haze));
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                ASSERT_EQ(Bgra16Row(haze, y)[x].r, 0);
                ASSERT_EQ(Bgra16Row(haze, y)[x].g, 65535);
            }
    }
}

TEST_F(DefogTest, HazeMapHoldsTheWindowExtremesOfTheBlurredGrey)
{
    // A bright square on a dark ground: inside the window of a pixel near the square the maximum is
    // high; far from it maximum and minimum are the ground's level.
    FillBgra16(source, 200, 200, {8000, 8000, 8000, 65535});
    for (int y = 90; y < 110; ++y)
        for (int x = 90; x < 110; ++x)
            Bgra16Row(source, y)[x] = {50000, 50000, 50000, 65535};
    CDefog defog;
    ScopedPixelBuffer reduced, haze;
    ASSERT_TRUE(CopyBgra16Buffer(reduced, source));
    ASSERT_TRUE(defog.EstimateHaze(reduced, haze));
    EXPECT_GT(Bgra16Row(haze, 100)[75].r, 20000);
    EXPECT_LT(Bgra16Row(haze, 100)[75].g, 8100);
    EXPECT_EQ(Bgra16Row(haze, 10)[10].r, 8000);
    EXPECT_EQ(Bgra16Row(haze, 10)[10].g, 8000);
}

TEST_F(DefogTest, HazyImageRegainsContrast)
{
    // A photo flattened into a milky band of levels.
    ScopedPixelBuffer photo8;
    ASSERT_TRUE(MakePhotoLike8(photo8, 240, 180));
    ASSERT_TRUE(ConvertToBgra16(source, photo8, kColourSpaceSrgb));
    auto greyRange = [](const PixelBuffer* image) {
        int low = 65535, high = 0;
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x) {
                const Bgra16Pixel p = Bgra16Row(image, y)[x];
                const int grey = (6 * p.g + 3 * p.r + p.b) / 10;
                low = std::min(low, grey);
                high = std::max(high, grey);
            }
        return high - low;
    };
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 240; ++x) {
            Bgra16Pixel& p = Bgra16Row(source, y)[x];
            p.b = static_cast<uint16_t>(25000 + p.b / 4);
            p.g = static_cast<uint16_t>(25000 + p.g / 4);
            p.r = static_cast<uint16_t>(25000 + p.r / 4);
        }
    DefogParams p = Block(80);
    CDefog defog;
    ASSERT_EQ(RunDirect(defog, source, destination, &p), 1);
    EXPECT_GT(greyRange(destination), greyRange(source) * 6 / 5);
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 240; ++x)
            ASSERT_EQ(Bgra16Row(destination, y)[x].a, Bgra16Row(source, y)[x].a);
}

TEST_F(DefogTest, AmountOutsideItsRangeIsRefused)
{
    ASSERT_TRUE(MakePatternBgra16(source, 30, 30));
    for (int amount : {-1, 101, 1 << 30}) {
        DefogParams p = Block(amount);
        CDefog defog;
        EXPECT_EQ(RunDirect(defog, source, destination, &p), 0);
    }
    EXPECT_EQ(destination->data, nullptr);
}

TEST_F(DefogTest, SameResultWithOneAndFourWorkers)
{
    ASSERT_TRUE(MakePatternBgra16(source, 1200, 760, 11));
    DefogParams p = Block(70);
    ScopedPixelBuffer one, four;
    CDefog defog;
    ASSERT_EQ(RunWithWorkers(defog, source, one, &p, 1), 1);
    ASSERT_EQ(RunWithWorkers(defog, source, four, &p, 4), 1);
    EXPECT_TRUE(SameImage(one, four));
    EXPECT_FALSE(SameImage(one, source));
}

}  // namespace
}  // namespace defog_test
