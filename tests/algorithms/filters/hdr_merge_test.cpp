// HDR merge: the weight tables, the mix of two and three exposures checked against the worked
// proportions (then the same contrast stretch), pixels no exposure covers, and refusals.
#include "algorithms/filters/hdr_merge.h"

#include <vector>

#include "algorithms/tone/auto_level.h"
#include "photo_filter_test_util.h"

namespace hdr_merge_test {
namespace {

class HdrMergeTest : public PhotoFilterTest {
protected:
    static constexpr int kWidth = 96, kHeight = 64;

    // An exposure whose channels rise along x from `base` (so the stretch has a range to work on).
    static void MakeExposure(PixelBuffer* image, int base)
    {
        ASSERT_TRUE(AllocBgra16Buffer(image, kWidth, kHeight));
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                Bgra16Row(image, y)[x] = {static_cast<uint16_t>(base + 40 * x), static_cast<uint16_t>(base + 50 * x + y),
                                          static_cast<uint16_t>(base + 30 * x), static_cast<uint16_t>(1000 + x)};
    }

    // The expected result: the given per-pixel mix, then the merge's automatic contrast (clip 1).
    // The last column and row map to W - 1 and H - 1, which the sampler refuses: they keep the source.
    template <typename Mix>
    void ExpectMerged(const PixelBuffer* result, Mix mix)
    {
        ScopedPixelBuffer mixed, stretched;
        ASSERT_TRUE(CopyBgra16Buffer(mixed, source));
        for (int y = 0; y < kHeight - 1; ++y)
            for (int x = 0; x < kWidth - 1; ++x)
                mix(x, y, &Bgra16Row(mixed, y)[x]);
        CAutoLevel stretch;
        ASSERT_TRUE(stretch.AutoContrast(mixed, stretched, 1));
        ASSERT_TRUE(SameImage(result, stretched));
    }

    int Merge(HdrMergeParams* block)
    {
        CHDRMerge merge;
        return RunDirect(merge, source, destination, block);
    }

    ScopedPixelBuffer source, destination, e1, e2, e3, reference;
};

TEST_F(HdrMergeTest, WeightTables)
{
    std::vector<uint8_t> l1(65536), l3(65536);
    // Slider shares of 30 and 70 percent: 30 * 256 / 100 = 76 and 70 * 256 / 100 = 179.
    CHDRMerge::BuildWeightTables(0, 76, 179, l1.data(), l3.data());
    EXPECT_EQ(l1[32768], 76);
    EXPECT_EQ(256 - l3[32768], 179);
    EXPECT_EQ(l1[0], 76);
    EXPECT_EQ(l3[65535], 77);

    CHDRMerge::BuildWeightTables(20000, 76, 179, l1.data(), l3.data());
    for (int k : {-70, -5, -1, 0, 1, 5, 100}) {
        EXPECT_EQ(l1[32768 + k], std::clamp(76 + k, 0, 255)) << k;
        EXPECT_EQ(l3[32768 + k], std::clamp(77 + k, 0, 255)) << k;
    }
    EXPECT_EQ(l1[0], 0);
    EXPECT_EQ(l1[65535], 255);
    EXPECT_EQ(l3[0], 0);

    // The shift truncates toward zero on both sides of mid-grey.
    CHDRMerge::BuildWeightTables(3, 100, 100, l1.data(), l3.data());
    EXPECT_EQ(l1[32768 - 10000], 99);   // -1.5 -> -1
    EXPECT_EQ(l1[32768 + 10000], 101);  // 1.5 -> 1
    EXPECT_EQ(l1[32768 - 6000], 100);   // -0.9 -> 0
}

TEST_F(HdrMergeTest, SlopeZeroMixesThreeExposuresInFixedProportions)
{
    MakeExposure(source, 20000);
    MakeExposure(e1, 5000);
    MakeExposure(e2, 20000);
    MakeExposure(e3, 40000);
    HdrMergeParams block;
    block.exposureCount = 3;
    block.exposure1 = e1;
    block.exposure2 = e2;
    block.exposure3 = e3;
    block.reference = e2;
    block.weight1 = 51;  // 20 / 50 / 30 percent
    block.weight2 = 128;
    block.weight3 = 76;
    ASSERT_EQ(Merge(&block), 1);
    ExpectMerged(destination, [&](int x, int y, Bgra16Pixel* out) {
        const Bgra16Pixel a = Bgra16Row(e1, y)[x], b = Bgra16Row(e2, y)[x], c = Bgra16Row(e3, y)[x];
        out->b = static_cast<uint16_t>((51u * a.b + 129u * b.b + 76u * c.b) / 256);
        out->g = static_cast<uint16_t>((51u * a.g + 129u * b.g + 76u * c.g) / 256);
        out->r = static_cast<uint16_t>((51u * a.r + 129u * b.r + 76u * c.r) / 256);
    });
}

// Slope 20000: where the reference is black exposure 3 takes all, where it is white exposure 1
// takes 255 256ths.
TEST_F(HdrMergeTest, SteepSlopeHandsDarkAreasToTheBrighterExposure)
{
    MakeExposure(source, 20000);
    MakeExposure(e1, 3000);
    MakeExposure(e3, 30000);
    ASSERT_TRUE(AllocBgra16Buffer(reference, kWidth, kHeight));
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint16_t v = x < kWidth / 2 ? 0 : 65535;
            Bgra16Row(reference, y)[x] = {v, v, v, 65535};
        }
    HdrMergeParams block;
    block.exposure1 = e1;
    block.exposure3 = e3;
    block.reference = reference;
    block.slope = 20000;
    block.weight1 = 76;
    block.weight3 = 179;
    ASSERT_EQ(Merge(&block), 1);
    ExpectMerged(destination, [&](int x, int y, Bgra16Pixel* out) {
        const Bgra16Pixel a = Bgra16Row(e1, y)[x], c = Bgra16Row(e3, y)[x];
        if (x < kWidth / 2) {
            *out = {c.b, c.g, c.r, out->a};
        } else {
            out->b = static_cast<uint16_t>((255u * a.b + c.b) / 256);
            out->g = static_cast<uint16_t>((255u * a.g + c.g) / 256);
            out->r = static_cast<uint16_t>((255u * a.r + c.r) / 256);
        }
    });
}

// Exposures moved out of reach keep the source; so does the only exposure in reach when its weight
// is 0 (weight 1 of 0 with the exposure 3 moved away), which must not divide by zero.
TEST_F(HdrMergeTest, PixelsWithoutAWeightedExposureKeepTheSource)
{
    MakeExposure(source, 12000);
    MakeExposure(e1, 3000);
    MakeExposure(e3, 30000);
    HdrMergeParams block;
    block.exposure1 = e1;
    block.exposure3 = e3;
    block.reference = e1;
    block.weight1 = 76;
    block.weight3 = 179;
    block.alignment1.m2 = 1e6;
    block.alignment3.m5 = -1e6;
    ASSERT_EQ(Merge(&block), 1);
    ExpectMerged(destination, [](int, int, Bgra16Pixel*) {});

    block.alignment1.m2 = 0.0;
    block.weight1 = 0;
    block.slope = 0;
    ASSERT_EQ(Merge(&block), 1);
    ExpectMerged(destination, [](int, int, Bgra16Pixel*) {});

    // Half of the frame reaches exposure 3 (moved left by half the width): there it alone counts.
    block.alignment3.m5 = 0.0;
    block.alignment3.m2 = kWidth / 2;
    ASSERT_EQ(Merge(&block), 1);
    ExpectMerged(destination, [&](int x, int y, Bgra16Pixel* out) {
        if (x + kWidth / 2 < kWidth - 1 && y < kHeight - 1) {
            const Bgra16Pixel c = Bgra16Row(e3, y)[x + kWidth / 2];
            *out = {c.b, c.g, c.r, out->a};
        }
    });
}

TEST_F(HdrMergeTest, BlurredWeightMapSoftensAStep)
{
    ASSERT_TRUE(AllocBgra16Buffer(reference, kWidth, kHeight));
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint16_t v = x < kWidth / 2 ? 1000 : 50000;
            Bgra16Row(reference, y)[x] = {v, v, v, 0};
        }
    CHDRMerge merge;
    merge.block.reference = reference;
    merge.block.blur = 2;
    ASSERT_TRUE(merge.BuildWeightMap());
    const uint16_t* row = merge.weightMap.data() + static_cast<size_t>(kHeight / 2) * kWidth;
    EXPECT_NEAR(SrgbEncode(row[2]), SrgbEncode(1000), 1);
    EXPECT_NEAR(SrgbEncode(row[kWidth - 3]), SrgbEncode(50000), 1);
    EXPECT_GT(row[kWidth / 2 - 1], row[2]);
    EXPECT_LT(row[kWidth / 2], row[kWidth - 3]);
}

TEST_F(HdrMergeTest, RefusesMismatchedOrMissingExposures)
{
    MakeExposure(source, 12000);
    MakeExposure(e1, 3000);
    MakeExposure(e3, 30000);
    ScopedPixelBuffer smaller;
    ASSERT_TRUE(AllocBgra16Buffer(smaller, kWidth - 1, kHeight));
    struct Case {
        const char* what;
        int count;
        PixelBuffer *first, *middle, *last, *ref;
    } cases[] = {
        {"four exposures", 4, e1, e2, e3, e1},
        {"three without a middle one", 3, e1, nullptr, e3, e1},
        {"no exposure 3", 2, e1, nullptr, nullptr, e1},
        {"exposure of another size", 2, smaller, nullptr, e3, e3},
        {"reference of another size", 2, e1, nullptr, e3, smaller},
        {"no reference", 2, e1, nullptr, e3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HdrMergeParams block;
        block.exposureCount = c.count;
        block.exposure1 = c.first;
        block.exposure2 = c.middle;
        block.exposure3 = c.last;
        block.reference = c.ref;
        block.weight1 = 76;
        block.weight3 = 179;
        FreePixelBuffer(destination);
        EXPECT_EQ(Merge(&block), 0);
        EXPECT_TRUE(SameImage(destination, source));
    }
}

}  // namespace
}  // namespace hdr_merge_test
