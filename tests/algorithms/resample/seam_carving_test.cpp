#include "algorithms/resample/seam_carving.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algorithms/filters/magick_ppm.h"
#include "algorithms/filters/photo_filter_test_util.h"
#include "algorithms/resample/detail_resample.h"
#include "algorithms/resample/image_size.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"

namespace seam_carving_test {
namespace {

ContentAwareScaleParams Block(int width, int height, bool prepareOnly = false, const PixelBuffer* mask = nullptr)
{
    ContentAwareScaleParams p{};
    p.size = sizeof p;
    p.targetWidth = width;
    p.targetHeight = height;
    p.prepareOnly = prepareOnly ? 1 : 0;
    p.protect = mask;
    return p;
}

int RunScale(CContentAwareScale& scale, PixelBuffer* src, PixelBuffer* dst, ContentAwareScaleParams p)
{
    scale.source = src;
    scale.destination = dst;
    scale.params = &p;
    return scale.Run();
}

// Flat grey ground with a textured object of random levels: 8-bit.
constexpr uint8_t kGround = 128;
void MakeObjectScene8(PixelBuffer* image, int width, int height, int x0, int y0, int objectWidth, int objectHeight)
{
    ASSERT_TRUE(AllocBgra8Buffer(image, width, height));
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = Bgra8PixelAddress(image, x, y);
            const bool inside = x >= x0 && x < x0 + objectWidth && y >= y0 && y < y0 + objectHeight;
            const uint8_t v = inside ? static_cast<uint8_t>(20 + random() % 216) : kGround;
            p[0] = v;
            p[1] = static_cast<uint8_t>(255 - v);
            p[2] = v;
            p[3] = 255;
        }
}

// Columns (or rows) of an 8-bit image in which some pixel leaves the ground colour.
int ObjectExtent(const PixelBuffer* image, bool columns)
{
    const int lines = columns ? image->width : image->height;
    const int along = columns ? image->height : image->width;
    int extent = 0;
    for (int i = 0; i < lines; ++i) {
        bool object = false;
        for (int j = 0; j < along && !object; ++j) {
            const uint8_t* p = columns ? Bgra8PixelAddress(image, i, j) : Bgra8PixelAddress(image, j, i);
            object = std::abs(p[0] - kGround) > 12 || std::abs(p[2] - kGround) > 12;
        }
        extent += object;
    }
    return extent;
}

class SeamCarvingTest : public PhotoFilterTest {};

TEST_F(SeamCarvingTest, EqualSizeIsAnExactCopy)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 37, 21));
    CContentAwareScale scale;
    EXPECT_EQ(RunScale(scale, src, dst, Block(37, 21)), 1);
    EXPECT_TRUE(SameImage(src, dst));
    EXPECT_FALSE(scale.IsPrepared());
}

TEST_F(SeamCarvingTest, NarrowingFourHundredToThreeHundredDropsFortyNineSeams)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 400, 300));
    CContentAwareScale scale;
    ASSERT_EQ(RunScale(scale, src, dst, Block(300, 300)), 1);
    ASSERT_EQ(dst->width, 300);
    ASSERT_EQ(dst->height, 300);
    // Every map row holds seams 1..50 once each; the carve keeps entries 0 and 50.
    for (int y = 0; y < scale.HalfHeight(); ++y) {
        std::multiset<int> seams;
        for (int x = 0; x < scale.HalfWidth(); ++x)
            if (scale.VerticalOrder(x, y) != 0)
                seams.insert(scale.VerticalOrder(x, y));
        ASSERT_EQ(seams.size(), 50u) << y;
        ASSERT_EQ(std::set<int>(seams.begin(), seams.end()).size(), 50u);
        ASSERT_EQ(*seams.rbegin(), 50);
    }
    // Row 0 of the output: each kept map entry gives source columns 2c and 2c + 1, a dropped run
    // merging into its neighbours.
    int c = 0;
    while (scale.VerticalOrder(c, 0) >= 1 && scale.VerticalOrder(c, 0) < 50)
        ++c;
    const Bgra16Pixel* out = Bgra16Row(dst, 0);
    const Bgra16Pixel* in = Bgra16Row(src, 0);
    const int run = c;
    uint32_t sum = in[2 * c].g;
    for (int s = run; s < 2 * run; ++s)
        sum += in[s].g;
    EXPECT_EQ(out[0].g, sum / (run + 1));
}

TEST_F(SeamCarvingTest, ProtectedAreaIsRemovedOnlyWhenNothingCheaperIsLeft)
{
    ScopedPixelBuffer src, dst, mask;
    ASSERT_TRUE(MakePatternBgra16(src, 200, 120));
    ASSERT_TRUE(AllocPlane8Buffer(mask, 200, 120));
    std::memset(mask->data, 0, 200 * 120);
    for (int y = 0; y < 120; ++y)
        std::memset(mask->data + y * 200 + 80, 255, 40);  // half columns 40..59
    CContentAwareScale scale;
    ASSERT_EQ(RunScale(scale, src, dst, Block(0, 120, true, mask)), 1);
    for (int y = 1; y + 1 < scale.HalfHeight(); ++y)
        for (int x = 40; x < 60; ++x)
            EXPECT_EQ(scale.Energy()[static_cast<size_t>(y) * scale.HalfWidth() + x], 255);
    // The pattern's energy stays far below 255: the 80 unprotected columns go first.
    for (int y = 0; y < scale.HalfHeight(); ++y)
        for (int x = 40; x < 60; ++x)
            EXPECT_GT(scale.VerticalOrder(x, y), 80) << x << "," << y;
}

// After one preparation every carve to a size at least as large follows the same seam order as a
// fresh preparation for that size; a carve to a smaller size than prepared prepares again rather
// than cutting the picture off.
TEST_F(SeamCarvingTest, ReusedAndRenewedMapsCarveLikeAFreshPreparation)
{
    ScopedPixelBuffer src;
    ASSERT_TRUE(MakePatternBgra16(src, 260, 180, 3));
    struct Case {
        int preparedWidth, preparedHeight, width, height;
    };
    for (const Case& c : {Case{150, 180, 200, 180}, Case{150, 180, 150, 180}, Case{230, 180, 160, 180},
                          Case{260, 100, 260, 140}, Case{260, 150, 260, 90}}) {
        ScopedPixelBuffer reused, fresh, ignored;
        CContentAwareScale once;
        ASSERT_EQ(RunScale(once, src, ignored, Block(c.preparedWidth, c.preparedHeight, true)), 1);
        ASSERT_EQ(RunScale(once, src, reused, Block(c.width, c.height)), 1);
        CContentAwareScale direct;
        ASSERT_EQ(RunScale(direct, src, fresh, Block(c.width, c.height)), 1);
        EXPECT_TRUE(SameImage(reused, fresh)) << c.preparedWidth << "x" << c.preparedHeight << " -> " << c.width
                                              << "x" << c.height;
    }
}

TEST_F(SeamCarvingTest, FailuresReturnZero)
{
    ScopedPixelBuffer src, dst, smallMask, thin;
    ASSERT_TRUE(MakePatternBgra16(src, 40, 30));
    ASSERT_TRUE(AllocPlane8Buffer(smallMask, 20, 30));
    std::memset(smallMask->data, 255, 20 * 30);
    ASSERT_TRUE(MakePatternBgra16(thin, 1, 9));
    struct Case {
        const char* what;
        PixelBuffer* source;
        ContentAwareScaleParams block;
    };
    for (const Case& c : {Case{"wider", src, Block(41, 30)}, Case{"both sides", src, Block(30, 20)},
                          Case{"zero width carve", src, Block(0, 30)}, Case{"negative", src, Block(-2, 30, true)},
                          Case{"mask of another size", src, Block(20, 30, false, smallMask)},
                          Case{"no line to carve along", thin, Block(1, 5)}}) {
        CContentAwareScale scale;
        EXPECT_EQ(RunScale(scale, c.source, dst, c.block), 0) << c.what;
    }
    CContentAwareScale scale;
    scale.source = src;
    scale.destination = dst;
    scale.params = nullptr;
    EXPECT_EQ(scale.Run(), 0);

    // Half sizes and seam numbers are 16-bit: 131071 is the longest side.
    ScopedPixelBuffer longest, tooLong;
    ASSERT_TRUE(MakePatternBgra16(longest, kMaxContentAwareSide, 2));
    ASSERT_TRUE(MakePatternBgra16(tooLong, kMaxContentAwareSide + 1, 2));
    CContentAwareScale edge;
    EXPECT_EQ(RunScale(edge, longest, dst, Block(kMaxContentAwareSide - 4, 2)), 1);
    EXPECT_EQ(dst->width, kMaxContentAwareSide - 4);
    EXPECT_EQ(edge.HalfWidth(), 65535);
    EXPECT_EQ(RunScale(edge, tooLong, dst, Block(kMaxContentAwareSide, 2, true)), 0);
}

// Preparing for 0 x 0 removes every seam, down to a plane of width and height 0.
TEST_F(SeamCarvingTest, ZeroByZeroPreparationRemovesEverySeam)
{
    for (const auto& size : {std::pair{1, 9}, std::pair{9, 1}, std::pair{3, 3}, std::pair{2000, 1500}}) {
        ScopedPixelBuffer src, dst;
        ASSERT_TRUE(MakePatternBgra16(src, size.first, size.second, 5));
        CContentAwareScale scale;
        ASSERT_EQ(RunScale(scale, src, dst, Block(0, 0, true)), 1) << size.first;
        const int hw = scale.HalfWidth(), hh = scale.HalfHeight();
        for (int y = 0; y < hh; ++y) {
            std::vector<bool> seen(hw + 1, false);
            for (int x = 0; x < hw; ++x) {
                const int k = scale.VerticalOrder(x, y);
                ASSERT_TRUE(k >= 1 && k <= hw && !seen[k]) << x << "," << y;
                seen[k] = true;
            }
        }
        for (int x = 0; x < hw; ++x) {
            std::vector<bool> seen(hh + 1, false);
            for (int y = 0; y < hh; ++y) {
                const int k = scale.HorizontalOrder(x, y);
                ASSERT_TRUE(k >= 1 && k <= hh && !seen[k]) << x << "," << y;
                seen[k] = true;
            }
        }
        // The full order serves any carve of the picture.
        if (size.first >= 4 && size.second >= 4) {
            ASSERT_EQ(RunScale(scale, src, dst, Block(size.first / 3, size.second)), 1);
            EXPECT_EQ(dst->width, size.first / 3);
        }
    }
}

template <typename Algorithm>
class Cancelling : public Algorithm {
public:
    int Run() override
    {
        AlgorithmThread.Cancel();
        result = Algorithm::Run();
        return result;
    }
    int result = -1;
};

TEST_F(SeamCarvingTest, CancelledPreparationFails)
{
    ScopedPixelBuffer src, dst;
    ASSERT_TRUE(MakePatternBgra16(src, 500, 300));
    for (bool prepareOnly : {true, false}) {
        ASSERT_TRUE(AlgorithmThread.Start(1));
        ContentAwareScaleParams p = Block(200, 300, prepareOnly);
        Cancelling<CContentAwareScale> scale;
        ASSERT_TRUE(StartAlgorithm(&scale, src, dst, &p, 1));
        ASSERT_TRUE(AlgorithmThread.WaitUntilIdle(60000));
        EXPECT_EQ(scale.result, 0);
        EXPECT_FALSE(scale.IsPrepared());
        AlgorithmThread.Shutdown();
    }
}

// A textured object on a flat ground keeps its width when the picture is narrowed (or its height
// when it is lowered), as ImageMagick's liquid rescale keeps it, where a plain resize squeezes it.
TEST_F(SeamCarvingTest, KeepsATexturedObjectWhereAResizeSqueezesIt)
{
    constexpr int kObject = 80;
    for (bool narrow : {true, false}) {
        ScopedPixelBuffer scene8, scene16, carved16, carved8, resized16, resized8;
        if (narrow)
            MakeObjectScene8(scene8, 300, 200, 150, 60, kObject, 80);
        else
            MakeObjectScene8(scene8, 200, 300, 60, 150, 80, kObject);
        ASSERT_TRUE(ConvertToBgra16(scene16, scene8, kColourSpaceSrgb));
        CContentAwareScale scale;
        ASSERT_EQ(RunScale(scale, scene16, carved16, Block(200, 200)), 1);
        ASSERT_TRUE(ConvertToBgra8(carved16, carved8));
        const int kept = ObjectExtent(carved8, narrow);
        EXPECT_GE(kept, kObject - 4) << narrow;
        EXPECT_LE(kept, kObject + 4) << narrow;

        CImageSize sizer;
        ASSERT_TRUE(ResampleAdvanced(&sizer, scene16, resized16, 200, 200));
        ASSERT_TRUE(ConvertToBgra8(resized16, resized8));
        EXPECT_LE(ObjectExtent(resized8, narrow), kObject * 2 / 3 + 3) << narrow;
    }
}

TEST_F(SeamCarvingTest, NarrowsLikeImageMagicksLiquidRescale)
{
    if (!MagickInstalled())
        GTEST_SKIP() << "ImageMagick is not installed";
    ScopedPixelBuffer scene8, scene16, carved16, carved8, magick8;
    MakeObjectScene8(scene8, 300, 200, 40, 60, 80, 80);
    ASSERT_TRUE(ConvertToBgra16(scene16, scene8, kColourSpaceSrgb));
    CContentAwareScale scale;
    ASSERT_EQ(RunScale(scale, scene16, carved16, Block(200, 200)), 1);
    ASSERT_TRUE(ConvertToBgra8(carved16, carved8));

    char folder[] = "/tmp/seam_carving_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string in = std::string(folder) + "/in.ppm";
    const std::string out = std::string(folder) + "/out.ppm";
    ASSERT_TRUE(WritePpm(scene8, in));
    const std::string command = "/usr/bin/convert '" + in + "' -liquid-rescale '200x200!' '" + out + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    const bool read = status == 0 && ReadPpm(magick8, out);
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(folder);
    if (status != 0)
        GTEST_SKIP() << "this ImageMagick has no liquid rescale";
    ASSERT_TRUE(read);
    ASSERT_EQ(magick8->width, 200);
    const int ours = ObjectExtent(carved8, true);
    const int theirs = ObjectExtent(magick8, true);
    EXPECT_NEAR(ours, theirs, 6);
    EXPECT_NEAR(ours, 80, 4);
}

}  // namespace
}  // namespace seam_carving_test
