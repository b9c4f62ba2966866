// Every photo filter on images of one row, one column and a single pixel: each either works and
// keeps the size and alpha, or refuses cleanly.
#include <vector>

#include "algorithms/filters/defog.h"
#include "algorithms/filters/diffuse_filter.h"
#include "algorithms/filters/enhance_dynamic.h"
#include "algorithms/filters/gradient_filter.h"
#include "algorithms/filters/noise_reduction.h"
#include "algorithms/filters/red_eye.h"
#include "algorithms/filters/sharpen.h"
#include "algorithms/filters/skin_clean.h"
#include "photo_filter_test_util.h"

namespace tiny_images_test {
namespace {

class TinyImageTest : public PhotoFilterTest {};

template <typename Algorithm, typename Block>
void ExpectWorks(const PixelBuffer* source, Block block, const char* name)
{
    ScopedPixelBuffer destination;
    Algorithm algorithm;
    algorithm.source = const_cast<PixelBuffer*>(source);
    algorithm.destination = destination;
    algorithm.params = &block;
    ASSERT_EQ(algorithm.Run(), 1) << name << " on " << source->width << "x" << source->height;
    ASSERT_EQ(destination->width, source->width) << name;
    ASSERT_EQ(destination->height, source->height) << name;
    for (int y = 0; y < source->height; ++y)
        for (int x = 0; x < source->width; ++x)
            ASSERT_EQ(Bgra16Row(destination, y)[x].a, Bgra16Row(source, y)[x].a) << name;
}

TEST_F(TinyImageTest, EveryFilterHandlesDegenerateSizes)
{
    std::vector<uint16_t> gain(65536, 3000);
    gain[0] = 0;
    const int sizes[][2] = {{1, 1}, {2, 3}, {7, 1}, {1, 300}, {300, 2}};
    for (const auto& size : sizes) {
        ScopedPixelBuffer source;
        ASSERT_TRUE(MakePatternBgra16(source, size[0], size[1]));
        SharpenParams sharpen{};
        sharpen.size = sizeof(sharpen);
        sharpen.sigma = 3.0;
        sharpen.amount = 50;
        sharpen.gainTable = gain.data();
        ExpectWorks<CSharpen>(source, sharpen, "sharpen");
        DiffuseParams diffuse{};
        diffuse.size = sizeof(diffuse);
        diffuse.sigma = 6.0;
        diffuse.amount = 40;
        ExpectWorks<CDiffuseFilter>(source, diffuse, "diffuse");
        ExpectWorks<CDefog>(source, DefogParams{sizeof(DefogParams), {}, 40, 60}, "defog");
        ExpectWorks<CEnhanceDynamic>(source, EnhanceDynamicParams{sizeof(EnhanceDynamicParams), {}, 1, 60, 40},
                                     "local enhancement");
        ExpectWorks<CEnhanceDynamic>(source, EnhanceDynamicParams{sizeof(EnhanceDynamicParams), {}, 0, 60, 40},
                                     "global enhancement");
        GradientFilterParams gradient = DefaultGradientFilterParams();
        gradient.gradientMode = 0;
        ExpectWorks<CGradientFilter>(source, gradient, "gradient");
        NoiseReductionParams noise{};
        noise.size = sizeof(noise);
        noise.strength = 70;
        noise.reduceColourNoise = 1;
        for (uint8_t style : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
            noise.style = style;
            ExpectWorks<CNoiseReduction>(source, noise, "noise reduction");
        }
        EXPECT_GE(EstimateNoiseLevel(source), 8);
        SkinCleanParams skin = DefaultSkinCleanParams();
        skin.fakeTexture = 1;
        ExpectWorks<CSkinClean>(source, skin, "skin");
        skin.useNoiseReduction = 1;
        ExpectWorks<CSkinClean>(source, skin, "skin with noise reduction");

        // A region of a tiny image is always too small for red-eye removal.
        ScopedPixelBuffer mask, destination;
        ASSERT_TRUE(AllocPlane8Buffer(mask, size[0], size[1]));
        std::memset(mask->data, 255, static_cast<size_t>(size[0]) * size[1]);
        CRedEye redEye;
        EXPECT_EQ(RunDirect(redEye, source, destination, mask.get()), 0);
    }
}

}  // namespace
}  // namespace tiny_images_test
