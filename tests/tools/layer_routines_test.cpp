#include "tools/layer_routines.h"

#include <gtest/gtest.h>

#include "app/edit_view.h"
#include "core/document.h"
#include "tools/tool_common.h"

namespace layer_routines_test {
namespace {

Bgra16Pixel Numbered(int x, int y)
{
    return {static_cast<uint16_t>(x + 1), static_cast<uint16_t>(y + 1), 7, 0xFFFF};
}

// A 6 x 5 document whose second layer (4 x 3, pixels numbered by position) hangs off the left edge.
void BuildDocument(COVDoc* doc)
{
    ScopedPixelBuffer base, upper;
    ASSERT_TRUE(AllocBgra16Buffer(base, 6, 5));
    ASSERT_TRUE(AllocBgra16Buffer(upper, 4, 3));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            Bgra16Row(base, y)[x] = {1, 1, 1, 0xFFFF};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            Bgra16Row(upper, y)[x] = Numbered(x, y);
    ASSERT_TRUE(doc->AddLayer(base, u"base", -1));
    ASSERT_TRUE(doc->AddLayer(upper, u"upper", -1));
    doc->layers[1]->x = -2;
    doc->layers[1]->y = 1;
}

bool Same(Bgra16Pixel a, Bgra16Pixel b)
{
    return a.b == b.b && a.g == b.g && a.r == b.r && a.a == b.a;
}

TEST(LayerRoutines, LayerToCanvasAndBackKeepsWhatTheCanvasNeverSaw)
{
    COVDoc doc;
    BuildDocument(&doc);
    COVLayer* layer = doc.layers[1].get();
    ScopedPixelBuffer canvas;
    ASSERT_TRUE(CopyLayerToCanvas(&doc, layer, canvas));
    ASSERT_EQ(canvas->width, 6);
    ASSERT_EQ(canvas->height, 5);
    EXPECT_TRUE(Same(Bgra16Row(canvas, 1)[0], Numbered(2, 0)));
    EXPECT_TRUE(Same(Bgra16Row(canvas, 3)[1], Numbered(3, 2)));
    EXPECT_EQ(Bgra16Row(canvas, 0)[0].a, 0);
    EXPECT_EQ(Bgra16Row(canvas, 1)[2].a, 0);

    // A stroke reaching the far corner grows the layer to it; the columns off the canvas stay.
    Bgra16Row(canvas, 4)[5] = {9, 9, 9, 0xFFFF};
    ASSERT_TRUE(CopyCanvasToLayer(layer, canvas));
    EXPECT_EQ(layer->x, -2);
    EXPECT_EQ(layer->y, 1);
    ASSERT_EQ(layer->pixels.width, 8);
    ASSERT_EQ(layer->pixels.height, 4);
    EXPECT_TRUE(Same(Bgra16Row(&layer->pixels, 0)[0], Numbered(0, 0)));
    EXPECT_TRUE(Same(Bgra16Row(&layer->pixels, 2)[1], Numbered(1, 2)));
    EXPECT_TRUE(Same(Bgra16Row(&layer->pixels, 1)[3], Numbered(3, 1)));
    EXPECT_TRUE(Same(Bgra16Row(&layer->pixels, 3)[7], Bgra16Pixel{9, 9, 9, 0xFFFF}));
    EXPECT_EQ(Bgra16Row(&layer->pixels, 0)[7].a, 0);

    COVLayer stranger;
    EXPECT_FALSE(CopyLayerToCanvas(&doc, &stranger, canvas));
    EXPECT_FALSE(CopyCanvasToLayer(&stranger, canvas));
}

TEST(ToolGeometry, GrabAndNudgeFollowTheZoom)
{
    struct Case {
        double zoom;
        int grab, nudge;
    };
    const Case cases[] = {{0.25, 24, 4}, {0.5, 12, 2}, {1, 6, 1}, {2, 3, 1}, {8, 3, 1}};
    CSEditView view;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        view.zoom = c.zoom;
        EXPECT_EQ(GrabSize(view), c.grab);
        EXPECT_EQ(NudgeStep(view), c.nudge);
    }
}

TEST(ToolGeometry, QuadrilateralCrossingTest)
{
    // Corners in the order top-left, top-right, bottom-left, bottom-right.
    const POINT quad[4] = {{10, 0}, {20, 10}, {0, 10}, {10, 20}};
    struct Case {
        POINT p;
        bool inside;
    };
    const Case cases[] = {{{10, 10}, true}, {{10, 0}, false}, {{10, 1}, true}, {{2, 3}, false}, {{19, 10}, true}, {{21, 10}, false},
                          {{10, 20}, false}, {{10, 19}, true}};
    for (const Case& c : cases)
        EXPECT_EQ(PointInQuad(quad, c.p), c.inside) << c.p.x << "," << c.p.y;
}

}  // namespace
}  // namespace layer_routines_test
