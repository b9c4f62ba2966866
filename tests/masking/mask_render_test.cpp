// The mask view's arithmetic: zoom steps, best fit, the view-to-image mapping, and the rendering
// rules that show on screen (the averaging below 100 %, the mask and colour modes).
#include <gtest/gtest.h>

#include <cstring>

#include "core/colour.h"
#include "masking/mask_render.h"

namespace mask_render_test {
namespace {

uint32_t PixelOf(const PixelBuffer* image, int x, int y)
{
    uint32_t v;
    std::memcpy(&v, image->data + (static_cast<size_t>(y) * image->width + x) * 4, 4);
    return v;
}

void Fill(PixelBuffer* image, Bgra16Pixel p)
{
    for (int i = 0; i < image->width * image->height; ++i)
        Bgra16Pixels(image)[i] = p;
}

TEST(MaskRenderTest, ZoomStepsRunFromTenPercentToTwoThousandAndStopAtTheEnds)
{
    std::vector<int> percents;
    double scale = 0.1;
    for (int i = 0; i < 20; ++i) {
        scale = MaskZoomStep(scale, true);
        percents.push_back(static_cast<int>(scale * 100 + 0.5));
    }
    EXPECT_EQ(percents, (std::vector<int>{25, 33, 50, 67, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 2000,
                                          2000, 2000, 2000, 2000, 2000}));
    struct Case {
        double from;
        bool in;
        double to;
    };
    const Case cases[] = {
        {0.05, true, 0.1}, {0.1, false, 0.1}, {25, false, 20}, {1.5, true, 2}, {1.5, false, 1}, {0.3, false, 0.25},
        {20, true, 20},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(MaskZoomStep(c.from, c.in), c.to) << c.from << (c.in ? " in" : " out");
}

TEST(MaskRenderTest, BestFitNeverEnlargesAndLeavesTenPixelsOnTheLimitingSide)
{
    struct Case {
        int areaW, areaH, imageW, imageH;
        double scale;
    };
    const Case cases[] = {
        {820, 640, 300, 200, 1.0},                  // smaller than the area: 100 %
        {820, 640, 2000, 500, 800.0 / 2000},        // width limits
        {820, 640, 500, 2000, 620.0 / 2000},        // height limits
        {820, 640, 6000, 4000, 800.0 / 6000},       // image relatively wider than the area
        {1000, 500, 600, 400, 480.0 / 400 > 1 ? 1.0 : 0},  // fits: 100 %
        {1000, 300, 600, 400, 280.0 / 400},         // area relatively wider: height limits
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(MaskFitScale(c.areaW, c.areaH, c.imageW, c.imageH), c.scale)
            << c.imageW << " x " << c.imageH;
}

TEST(MaskRenderTest, ViewPointsMapToImagePointsRoundedToTheNearest)
{
    struct Case {
        int v, origin;
        double scale;
        int source, image;
    };
    const Case cases[] = {
        {10, 0, 0.5, 0, 20}, {11, 0, 0.5, 0, 22}, {3, 0, 2, 5, 7}, {2, 0, 4, 5, 6},
        {1, 0, 4, 5, 5}, {-1, 0, 1, 0, 0}, {100, 40, 1, 10, 70},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaskViewToImage(c.v, c.origin, c.scale, c.source), c.image) << c.v << " at " << c.scale;
}

TEST(MaskRenderTest, ModesAndTheHalfSizeEdgeShowWhatTheMaskHolds)
{
    BuildGammaTables();
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra16Buffer(image, 3, 3));
    Fill(image, {65535, 65535, 65535, 65535});
    ScopedPixelBuffer out;
    MaskRenderInput input;
    input.image = image;
    input.source = {0, 0, 3, 3};

    // Mode 3 of an opaque result is white; at 50 % the last column averages with two samples
    // beyond the image, so it turns half transparent and half as bright.
    input.scale = 0.5;
    input.mode = kMaskViewMask;
    ASSERT_TRUE(RenderMaskDisplay(input, out));
    ASSERT_EQ(out->width, 2);
    ASSERT_EQ(out->height, 2);
    EXPECT_EQ(PixelOf(out, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(PixelOf(out, 1, 0), 0xFF7F7F7Fu);  // alpha (2 x 65535) >> 10 = 127
    EXPECT_EQ(PixelOf(out, 1, 1), 0xFF3F3F3Fu);  // one sample of four inside
    input.mode = kMaskViewNormal;
    ASSERT_TRUE(RenderMaskDisplay(input, out));
    uint8_t half[4];
    const Bgra16Pixel dim{32767, 32767, 32767, 0};
    ConvertBgra16RunToBgra8(&dim, half, 1);
    // Colour 32767 at alpha 127 over the light check (240): (240 x 128 + c x 127) / 255.
    const uint32_t expected = (240 * 128 + half[0] * 127) / 255;
    EXPECT_EQ(PixelOf(out, 1, 0) & 0xFF, expected);

    // 100 %: nearest pixel, alpha's high byte. Mode 4 with the registry values missing (black)
    // shows black behind a transparent pixel; modes 1 and 2 show their checks.
    Bgra16Row(image, 0)[0].a = 0;
    Bgra16Row(image, 0)[1].a = 0x8000;
    input.scale = 1.0;
    struct Case {
        int mode;
        uint32_t clear;
    };
    const Case cases[] = {
        {kMaskViewColour, 0xFF000000u},
        {kMaskViewNormal, 0xFFF0F0F0u},
        {kMaskViewBlackWhite, 0xFFFFFFFFu},
        {kMaskViewMask, 0xFF000000u},
    };
    for (const Case& c : cases) {
        input.mode = c.mode;
        ASSERT_TRUE(RenderMaskDisplay(input, out));
        EXPECT_EQ(PixelOf(out, 0, 0), c.clear) << "mode " << c.mode;
        EXPECT_EQ(PixelOf(out, 2, 2), c.mode == kMaskViewMask ? 0xFFFFFFFFu : 0xFFFFFFFFu) << "mode " << c.mode;
    }
    input.mode = kMaskViewColour;
    input.background = {0, 0, 65535, 65535};
    ASSERT_TRUE(RenderMaskDisplay(input, out));
    EXPECT_EQ(PixelOf(out, 0, 0), 0xFFFF0000u);
    input.mode = kMaskViewMask;
    ASSERT_TRUE(RenderMaskDisplay(input, out));
    EXPECT_EQ(PixelOf(out, 1, 0), 0xFF808080u);

    // The checkerboard's cells are 8 pixels, counted from the display corner.
    ScopedPixelBuffer clear;
    ASSERT_TRUE(AllocBgra16Buffer(clear, 20, 4));
    Fill(clear, {0, 0, 0, 0});
    input.image = clear;
    input.source = {0, 0, 20, 4};
    input.mode = kMaskViewNormal;
    ASSERT_TRUE(RenderMaskDisplay(input, out));
    EXPECT_EQ(PixelOf(out, 7, 0), 0xFFF0F0F0u);
    EXPECT_EQ(PixelOf(out, 8, 0), 0xFFA0A0A0u);
    EXPECT_EQ(PixelOf(out, 16, 3), 0xFFF0F0F0u);
}

}  // namespace
}  // namespace mask_render_test
