#include "core/compositing.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/document.h"
#include "document_fixtures.h"

namespace compositing_test {
namespace {

struct BlendCase {
    int kind;
    uint16_t bottom, top, expected;
};

TEST(Compositing, BlendFormulasMatchTheirWorkedValues)
{
    const BlendCase cases[] = {
        {0, 2000, 1000, 1000},   {0, 1000, 2000, 1000},   // darken
        {1, 2000, 1000, 2000},                            // lighten
        {9, 2000, 1000, 1000},   {9, 1000, 2000, 1000},   // difference, either order
        {4, 65535, 65535, 65534}, {4, 65535, 32768, 32767}, {4, 0, 65535, 0},  // multiply
        {5, 0, 0, 0},            {5, 1234, 65535, 65535}, {5, 65535, 0, 65535},  // screen
        {6, 32767, 65535, 65533}, {6, 32768, 0, 2},       // overlay decides on the bottom
        {7, 65535, 32767, 65533}, {7, 0, 32768, 2},       // hard light decides on the top
        {8, 0, 1000, 1000},      {8, 0, 30000, 29999},    // soft light over black: top (or one less)
        {8, 65535, 16384, 32767},                         // over white: the root of the top
    };
    for (const BlendCase& c : cases) {
        Bgra16Pixel out{0, 0, 0, 77};
        BlendPixels(Px(c.bottom, c.bottom, c.bottom), Px(c.top, c.top, c.top, 5), &out, c.kind);
        EXPECT_EQ(out.b, c.expected) << "kind " << c.kind << " bottom " << c.bottom << " top " << c.top;
        EXPECT_EQ(out.r, c.expected);
        EXPECT_EQ(out.a, 77) << "kind " << c.kind;  // the caller's alpha stays
    }
    Bgra16Pixel out{0, 0, 0, 0};
    BlendPixels(Px(1, 2, 3, 4), Px(5, 6, 7, 8), &out, 2);
    EXPECT_TRUE(SamePixel(out, Px(5, 6, 7, 8)));
    BlendPixels(Px(1, 2, 3, 4), Px(9, 6, 7, 8), &out, 3);
    EXPECT_TRUE(SamePixel(out, Px(9, 6, 7, 8)));
}

TEST(Compositing, SoftLightDarkBranchUsesTheCubicOfTheRoot)
{
    // Bottom above middle grey and a top whose root is at most 0.25.
    const uint16_t top = 2000, bottom = 50000;
    const double c = std::sqrt(top / 65535.0);
    const double s = bottom / 65535.0;
    const double d = ((16 * c - 12) * c + 4) * c;
    EXPECT_EQ(BlendChannel(bottom, top, 8), static_cast<uint16_t>((c + (2 * s - 1) * (d - c)) * 65535));
}

// The composite runs in row bands on the workers: layers that start and end inside bands, hang
// over the edges and blend in different modes must give what blending them whole, one after the
// other, gives.
TEST(Compositing, BandsGiveTheWholeLayerBlend)
{
    COVDoc doc;
    doc.width = 90;
    doc.height = 300;
    COVLayer* base = AddFlatLayer(&doc, 90, 300, Px(20000, 30000, 40000));
    COVLayer* over = AddFlatLayer(&doc, 70, 150, Px(60000, 1000, 30000, 40000), u"over");
    COVLayer* multiply = AddFlatLayer(&doc, 120, 80, Px(30000, 50000, 10000, 65535), u"multiply");
    ASSERT_TRUE(base && over && multiply);
    for (int i = 0; i < 70 * 150; ++i)
        Bgra16Pixels(&over->pixels)[i].g = static_cast<uint16_t>(i * 37 % 65536);
    over->x = -5;
    over->y = 37;
    over->opacity = 200;
    multiply->x = 30;
    multiply->y = 250;
    multiply->blendMode = 5;
    ScopedPixelBuffer banded, whole;
    const uint64_t background = (uint64_t{65535} << 48) | 1234;
    ASSERT_TRUE(doc.Composite(banded, background));
    ASSERT_TRUE(AllocBgra16Buffer(whole, 90, 300));
    for (int i = 0; i < 90 * 300; ++i)
        Bgra16Pixels(whole)[i] = Px(1234, 0, 0, 65535);
    for (const auto& layer : doc.layers)
        doc.BlendLayer(whole, layer.get());
    for (int i = 0; i < 90 * 300; ++i)
        ASSERT_TRUE(SamePixel(Bgra16Pixels(banded)[i], Bgra16Pixels(whole)[i])) << "pixel " << i;
}

// A picture saved without edits is its one opaque layer at full opacity composited: it must come
// out as it is, whatever lies below.
TEST(Compositing, AnOpaqueLayerAtFullOpacityGivesItsOwnValue)
{
    const uint16_t values[] = {0, 1, 14027, 64955, 65535};
    for (uint16_t below : {uint16_t{0}, uint16_t{65535}})
        for (uint16_t value : values) {
            COVDoc doc;
            AddFlatLayer(&doc, 3, 2, Px(value, value, value));
            ScopedPixelBuffer out;
            ASSERT_TRUE(doc.Composite(out, (uint64_t{65535} << 48) | (uint64_t{below} << 32) | (uint64_t{below} << 16) | below));
            ASSERT_EQ(out->width, 3);
            for (int i = 0; i < 6; ++i)
                EXPECT_TRUE(SamePixel(Bgra16Pixels(out)[i], Px(value, value, value, 65535))) << value << " over " << below;
        }
}

TEST(Compositing, LayerWeightComesFromOpacityAndAlphaHighByte)
{
    struct Case {
        uint8_t opacity;
        uint16_t alpha;
        uint8_t mode;
        uint8_t visible;
        uint16_t expected;  // over a background of 10000 with a layer of 30000
    };
    const Case cases[] = {
        {128, 65535, kBlendNormal, 1, 10000 + ((128 * 20000) >> 8)},  // half way
        {255, 255, kBlendNormal, 1, 10000},                           // alpha high byte 0: no effect
        {255, 65535, kBlendNormal, 0, 10000},                         // hidden
        {255, 65535, kBlendNormal, 1, 30000},                         // opaque at full opacity: all of it
        {255, 65280, kBlendNormal, 1, 30000},                         // only the high byte counts
        {254, 65535, kBlendNormal, 1, 10000 + ((254 * 20000) >> 8)},  // a step below full opacity
        {255, 65279, kBlendNormal, 1, 10000 + ((254 * 20000) >> 8)},  // or below full alpha
        {255, 65535, 3, 1, 30000},                                    // mode 3 blends like normal
        {255, 65535, 200, 1, 30000},                                  // unknown mode: normal
        {255, 65535, kBlendDarken, 1, 10000},
        {255, 65535, kBlendDifference, 1, 20000},                     // |10000 - 30000|
    };
    for (const Case& c : cases) {
        COVDoc doc;
        AddFlatLayer(&doc, 2, 2, Px(0, 0, 0, 0));
        COVLayer* layer = AddFlatLayer(&doc, 2, 2, Px(30000, 30000, 30000, c.alpha));
        doc.GetLayer(0)->visible = 0;
        layer->opacity = c.opacity;
        layer->blendMode = c.mode;
        layer->visible = c.visible;
        ScopedPixelBuffer out;
        ASSERT_TRUE(doc.Composite(out, 0x1234000000000000ull | (10000ull << 32) | (10000ull << 16) | 10000ull));
        EXPECT_EQ(Bgra16Pixels(out)[3].g, c.expected) << int(c.opacity) << " " << c.alpha << " " << int(c.mode);
        EXPECT_EQ(Bgra16Pixels(out)[3].a, 0x1234);
    }
}

TEST(Compositing, NegativeShiftRoundsTowardMinusInfinity)
{
    COVDoc doc;
    AddFlatLayer(&doc, 1, 1, Px(0, 0, 0))->opacity = 128;
    ScopedPixelBuffer out;
    ASSERT_TRUE(doc.Composite(out, (uint64_t{65535} << 48) | 1001));
    // 1001 + ((128 * -1001) >> 8) = 1001 - 501 (floor of -500.5)
    EXPECT_EQ(Bgra16Pixels(out)[0].b, 500);
}

TEST(Compositing, OffsetLayersAreClippedToTheDocument)
{
    COVDoc doc;
    AddFlatLayer(&doc, 20, 20, Px(0, 0, 0));
    COVLayer* layer = AddFlatLayer(&doc, 15, 15, Px(0, 0, 0));
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 15; ++x)
            Bgra16Row(&layer->pixels, y)[x] = Px(static_cast<uint16_t>(x * 256), static_cast<uint16_t>(y * 256), 0);
    layer->x = -10;
    layer->y = -10;
    ScopedPixelBuffer out;
    ASSERT_TRUE(doc.Composite(out, uint64_t{65535} << 48));
    // Document (0, 0) shows layer pixel (10, 10); (4, 4) shows (14, 14); (5, 5) is outside the layer.
    EXPECT_EQ(Bgra16Row(out, 0)[0].b, 2560);
    EXPECT_EQ(Bgra16Row(out, 0)[0].g, 2560);
    EXPECT_EQ(Bgra16Row(out, 4)[4].b, 14 * 256);
    EXPECT_EQ(Bgra16Row(out, 5)[5].b, 0);

    layer->x = 18;
    layer->y = 19;
    ASSERT_TRUE(doc.Composite(out, uint64_t{65535} << 48));
    EXPECT_EQ(Bgra16Row(out, 19)[19].b, 256);
}

}  // namespace
}  // namespace compositing_test
