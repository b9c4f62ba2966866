// Skin smoothing: the integer Gaussian, the neutral settings, pixels outside the skin mask, the
// smoothing of noisy skin by both methods, the nested progress, the grain and the range checks.
#include "algorithms/filters/skin_clean.h"

#include <vector>

#include "photo_filter_test_util.h"
#include "support/fake_engine_host.h"

namespace skin_clean_test {
namespace {

class SkinCleanTest : public PhotoFilterTest {
protected:
    // Left part skin-coloured with noise, right part saturated blue (nothing like skin).
    void MakePortrait(int width, int height)
    {
        ASSERT_TRUE(AllocBgra16Buffer(source, width, height));
        std::mt19937 random(5);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int n = static_cast<int>(random() % 2001) - 1000;
                Bgra16Row(source, y)[x] = x < width / 2
                                              ? Bgra16Pixel{static_cast<uint16_t>(12000 + n), static_cast<uint16_t>(18000 + n),
                                                            static_cast<uint16_t>(30000 + n), 60000}
                                              : Bgra16Pixel{static_cast<uint16_t>(40000 + n / 4), 3000, 2000, 50000};
            }
    }

    // Standard deviation of G over a rectangle.
    static double Deviation(const PixelBuffer* image, int x0, int x1, int y0, int y1)
    {
        double sum = 0, squares = 0, n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const double v = Bgra16Row(image, y)[x].g;
                sum += v;
                squares += v * v;
                ++n;
            }
        return std::sqrt(squares / n - (sum / n) * (sum / n));
    }

    ScopedPixelBuffer source, destination;
};

TEST_F(SkinCleanTest, GaussianWeightsAndTaps)
{
    int w[256];
    EXPECT_EQ(CSkinClean::BuildWeights(1, w), 4);
    EXPECT_EQ(w[128], 255);
    EXPECT_EQ(w[129], 154);
    EXPECT_EQ(w[127], 154);
    EXPECT_EQ(w[130], 34);
    EXPECT_EQ(w[131], 2);
    EXPECT_EQ(w[125], 2);
    EXPECT_EQ(w[132], 0);
    EXPECT_EQ(w[124], 0);
    EXPECT_EQ(CSkinClean::BuildWeights(16, w), 54);
    EXPECT_GT(w[128 + 53], 0);
    EXPECT_EQ(w[128 + 54], 0);
    EXPECT_EQ(CSkinClean::BuildWeights(4, w), 14);
}

TEST_F(SkinCleanTest, MaskedLineKeepsUnmaskedPixelsAndAlpha)
{
    int w[256];
    const int taps = CSkinClean::BuildWeights(1, w);
    const Bgra16Pixel in[5] = {{1000, 1000, 1000, 1}, {2000, 2000, 2000, 2}, {9000, 9000, 9000, 3},
                               {4000, 4000, 4000, 4}, {5000, 5000, 5000, 5}};
    const uint8_t mask[5] = {0, 255, 255, 255, 0};
    Bgra16Pixel out[5];
    CSkinClean::SmoothLineMasked(in, out, mask, 5, w, taps);
    EXPECT_EQ(out[0].g, 1000);
    EXPECT_EQ(out[4].g, 5000);
    // Position 2: neighbours 1 and 3 with weight 154, 0 and 4 masked out.
    EXPECT_EQ(out[2].g, (154 * 2000 + 255 * 9000 + 154 * 4000) / (154 + 255 + 154));
    EXPECT_EQ(out[2].a, 3);
    // Position 1: pixel 0 has mask 0 and adds nothing.
    EXPECT_EQ(out[1].g, (255 * 2000 + 154 * 9000 + 34 * 4000) / (255 + 154 + 34));
}

TEST_F(SkinCleanTest, NeutralSettingsReturnTheSource)
{
    MakePortrait(120, 90);
    SkinCleanParams p = DefaultSkinCleanParams();
    p.amount = 0;
    CSkinClean skin;
    ASSERT_EQ(RunDirect(skin, source, destination, &p), 1);
    EXPECT_TRUE(SameImage(source, destination));
}

TEST_F(SkinCleanTest, SmoothsSkinAndLeavesTheRestAlone)
{
    MakePortrait(160, 120);
    for (int method : {0, 1}) {
        SkinCleanParams p = DefaultSkinCleanParams();
        p.amount = 100;
        p.moreLight = 3;
        p.morePink = 40;
        p.useNoiseReduction = method;
        CSkinClean skin;
        ASSERT_EQ(RunDirect(skin, source, destination, &p), 1);
        // The mask is 255 on the noisy skin and 0 on the blue part.
        EXPECT_EQ(skin.skinMask.data[60 * 160 + 30], 255);
        EXPECT_EQ(skin.skinMask.data[60 * 160 + 130], 0);
        for (int y = 0; y < 120; ++y)
            for (int x = 110; x < 160; ++x) {
                const Bgra16Pixel a = Bgra16Row(source, y)[x], b = Bgra16Row(destination, y)[x];
                ASSERT_TRUE(a.b == b.b && a.g == b.g && a.r == b.r && a.a == b.a) << x << "," << y;
            }
        // Lighter and pinker (more blue, less green) on the skin.
        const Bgra16Pixel s = Bgra16Row(source, 60)[30], d = Bgra16Row(destination, 60)[30];
        EXPECT_GT(d.b, s.b);
        EXPECT_EQ(d.a, s.a);
        if (method == 0) {
            EXPECT_LT(Deviation(destination, 10, 60, 10, 110), Deviation(source, 10, 60, 10, 110) / 2);
        }
    }
}

TEST_F(SkinCleanTest, NoiseReductionMethodSmoothsLargeSkinAndReportsInsideItsRange)
{
    FakeEngineHost host;
    AlgorithmNotifySprite = FakeSprite();
    MakePortrait(400, 300);
    SkinCleanParams p = DefaultSkinCleanParams();
    p.amount = 100;
    p.useNoiseReduction = 1;
    CSkinClean skin;
    ASSERT_EQ(RunDirect(skin, source, destination, &p), 1);
    AlgorithmNotifySprite = nullptr;
    EXPECT_LT(Deviation(destination, 20, 180, 20, 280), Deviation(source, 20, 180, 20, 280) * 0.8);

    std::vector<int64_t> progress;
    for (const PostedMessage& m : host.Messages())
        progress.push_back(m.wParam);
    ASSERT_FALSE(progress.empty());
    bool sawNested = false;
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_GE(progress[i], 0);
        EXPECT_LE(progress[i], 90);
        if (i > 0) {
            EXPECT_GE(progress[i], progress[i - 1]) << "progress goes back at " << i;
        }
        sawNested |= progress[i] > 30 && progress[i] <= 90;
    }
    EXPECT_TRUE(sawNested) << "the nested noise reduction reports inside 30..90";
}

TEST_F(SkinCleanTest, GrainOnlyOnSkinAndDependsOnTheSeed)
{
    MakePortrait(100, 80);
    SkinCleanParams p = DefaultSkinCleanParams();
    p.amount = 0;
    p.fakeTexture = 1;
    ScopedPixelBuffer other;
    CSkinClean a, b;
    a.grainSeed = 17;
    b.grainSeed = 18;
    ASSERT_EQ(RunDirect(a, source, destination, &p), 1);
    ASSERT_EQ(RunDirect(b, source, other, &p), 1);
    EXPECT_FALSE(SameImage(destination, other));
    int changed = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) {
            const Bgra16Pixel s = Bgra16Row(source, y)[x], d = Bgra16Row(destination, y)[x];
            if (x >= 60) {
                ASSERT_EQ(s.g, d.g) << x << "," << y;
            }
            changed += s.g != d.g;
            // Blue moves by half of what red and green move.
            ASSERT_LE(std::abs(d.b - s.b), std::abs(d.g - s.g) / 2 + 1);
        }
    EXPECT_GT(changed, 1000);
}

TEST_F(SkinCleanTest, RefusesOutOfRangeBlocks)
{
    MakePortrait(40, 30);
    for (int i = 0; i < 6; ++i) {
        SkinCleanParams p = DefaultSkinCleanParams();
        if (i == 0)
            p.radius = 0;
        if (i == 1)
            p.radius = 17;
        if (i == 2)
            p.amount = 101;
        if (i == 3)
            p.moreLight = 8;
        if (i == 4)
            p.morePink = -1;
        if (i == 5)
            p.radius = -4;
        CSkinClean skin;
        EXPECT_EQ(RunDirect(skin, source, destination, &p), 0) << i;
    }
    EXPECT_EQ(destination->data, nullptr);
}

}  // namespace
}  // namespace skin_clean_test
