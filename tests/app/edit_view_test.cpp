// The editor canvas under real Qt events with the shipped skin: rendering against a slow per-pixel
// reference, zoom and scrolling geometry, the histogram, the ants and the top bar.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/contracts/edit_tool.h"
#include "app/edit_view.h"
#include "core/colour.h"
#include "core/compositing.h"
#include "core/document.h"
#include "ui/blend_tables.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"
#include "ui/widget_test_window.h"

namespace edit_view_test {
namespace {

// ------------------------------------------------------------------------------------------------
// Document fixtures.

// A Bgra16 image whose every pixel comes from fn(x, y).
template <typename Fn>
void FillImage(PixelBuffer* image, int w, int h, Fn fn)
{
    ASSERT_TRUE(AllocBgra16Buffer(image, w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            Bgra16Row(image, y)[x] = fn(x, y);
}

COVLayer* AddLayerAt(COVDoc& doc, int w, int h, int x, int y, Bgra16Pixel (*fn)(int, int))
{
    ScopedPixelBuffer image;
    FillImage(image, w, h, fn);
    EXPECT_TRUE(doc.AddLayer(image, u"layer", -1));
    COVLayer* layer = doc.GetLayer(doc.LayerCount() - 1);
    if (doc.LayerCount() > 1) {
        layer->x = x;
        layer->y = y;
    }
    return layer;
}

Bgra16Pixel BasePattern(int x, int y)
{
    return {static_cast<uint16_t>(x * 4111 + y * 97), static_cast<uint16_t>(x * 389 + y * 1543),
            static_cast<uint16_t>((x ^ y) * 977), static_cast<uint16_t>((x + y) % 5 == 0 ? 0x7F00 : 0xFFFF)};
}

Bgra16Pixel OverlayPattern(int x, int y)
{
    return {static_cast<uint16_t>(60000 - x * 900), static_cast<uint16_t>(y * 1500),
            static_cast<uint16_t>(x * y * 37), static_cast<uint16_t>(x * 1090 + y * 300)};
}

Bgra16Pixel Red(int, int)
{
    return {0, 0, 0xFFFF, 0xFFFF};
}

Bgra16Pixel Cyan(int, int)
{
    return {0xFFFF, 0xC000, 0x1000, 0xFFFF};
}

Bgra16Pixel Grey(int, int)
{
    return {0x8000, 0x8000, 0x8000, 0xFFFF};
}

// Base 157 x 103 and layers that test every edge: one hanging off the top-left, single pixels in
// both far corners and one just outside the top-left corner (its row shows, its column does not),
// blend modes, opacity and a hidden layer.
void BuildTestDocument(COVDoc& doc)
{
    AddLayerAt(doc, 157, 103, 0, 0, BasePattern);
    COVLayer* over = AddLayerAt(doc, 60, 40, -7, 13, OverlayPattern);
    over->opacity = 180;
    over->blendMode = kBlendMultiply;
    AddLayerAt(doc, 1, 1, 156, 102, Red);
    COVLayer* corner = AddLayerAt(doc, 1, 1, 0, 0, Cyan);
    corner->blendMode = kBlendDifference;
    AddLayerAt(doc, 1, 1, -1, -1, Red);
    COVLayer* soft = AddLayerAt(doc, 30, 30, 100, -20, OverlayPattern);
    soft->blendMode = kBlendSoftLight;
    COVLayer* hidden = AddLayerAt(doc, 50, 50, 20, 20, Red);
    hidden->visible = 0;
}

// ------------------------------------------------------------------------------------------------
// The slow reference: each display pixel found on its own, straight from the layers.

struct Px8 {
    uint8_t b, g, r, a;
    bool operator==(const Px8& o) const { return b == o.b && g == o.g && r == o.r && a == o.a; }
};

// Source cell of a display position: toward zero, one less for any negative position.
long Cell(double v)
{
    return v < 0 ? static_cast<long>(v) - 1 : static_cast<long>(v);
}

Bgra16Pixel LayerPixel(const COVLayer& l, long x, long y)
{
    return Bgra16Row(&l.pixels, static_cast<int>(y))[x];
}

std::vector<Px8> ReferenceRender(const COVDoc& doc, RECT src, double zoom, int W, int H)
{
    const int sw = src.right - src.left;
    const int sh = src.bottom - src.top;
    std::vector<Px8> out;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool odd = ((x / 8) + (y / 8)) % 2 == 1;
            const uint16_t c = odd ? 0xA0A0 : 0xF0F0;
            Bgra16Pixel p{c, c, c, 0xFFFF};
            for (const auto& lp : doc.layers) {
                const COVLayer& l = *lp;
                if (!l.visible || !l.pixels.data)
                    continue;
                const long lw = l.pixels.width, lh = l.pixels.height;
                const long cx = Cell(x * static_cast<double>(sw) / W + src.left - l.x);
                const long cy = Cell(y * static_cast<double>(sh) / H + src.top - l.y);
                if (cx < 0 || cx >= lw)
                    continue;
                if (cy < -1 || cy >= lh)
                    continue;
                const long dx = cx + 1 < lw ? cx + 1 : cx;
                const long y1 = cy < 0 ? 0 : cy;
                const long y2 = cy < 0 ? 0 : (cy + 1 < lh ? cy + 1 : cy);
                Bgra16Pixel s;
                int k;
                if (zoom >= 1) {
                    s = LayerPixel(l, cx, y1);
                    k = (s.a / 256) * l.opacity / 255;
                } else {
                    const Bgra16Pixel q[4] = {LayerPixel(l, cx, y1), LayerPixel(l, dx, y1), LayerPixel(l, cx, y2),
                                              LayerPixel(l, dx, y2)};
                    s.b = static_cast<uint16_t>((q[0].b + q[1].b + q[2].b + q[3].b) / 4);
                    s.g = static_cast<uint16_t>((q[0].g + q[1].g + q[2].g + q[3].g) / 4);
                    s.r = static_cast<uint16_t>((q[0].r + q[1].r + q[2].r + q[3].r) / 4);
                    s.a = static_cast<uint16_t>((q[0].a + q[1].a + q[2].a + q[3].a) / 4);
                    k = s.a * l.opacity / 65535;
                }
                if (l.blendMode >= 1 && l.blendMode <= 10) {
                    Bgra16Pixel m = s;
                    BlendPixels(p, s, &m, l.blendMode - 1);
                    s.b = m.b;
                    s.g = m.g;
                    s.r = m.r;
                }
                if (k != 0) {
                    p.b = static_cast<uint16_t>(p.b + (s.b - p.b) * k / 255);
                    p.g = static_cast<uint16_t>(p.g + (s.g - p.g) * k / 255);
                    p.r = static_cast<uint16_t>(p.r + (s.r - p.r) * k / 255);
                }
            }
            auto clamp16 = [](double v) { return static_cast<int>(std::min(65535.0, std::max(0.0, v))); };
            Px8 q;
            q.r = SrgbEncodeTable[clamp16(static_cast<int>(p.r + (p.r - p.g) * 0.39832))];
            q.g = SrgbEncodeTable[p.g];
            q.b = SrgbEncodeTable[clamp16(static_cast<int>(p.b + (p.b - p.g) * 0.0429289))];
            q.a = static_cast<uint8_t>(p.a / 256);
            out.push_back(q);
        }
    return out;
}

// ------------------------------------------------------------------------------------------------

class EditViewTest : public WidgetTest {
protected:
    void SetUp() override
    {
        width_ = 400;
        height_ = 300;
        WidgetTest::SetUp();
        BuildGammaTables();
        view.SetDocument(&doc);
        AddTopLevel(*window, view, {0, 0, width_, height_}, 2);
        view.storeDocMask = [this](COVDoc*, const char16_t* name) {
            storedNames.push_back(name);
            return storeSucceeds;
        };
    }
    void TearDown() override
    {
        window->DetachTopLevel(&view);
        Frame();
        view.SetTool(nullptr);
        WidgetTest::TearDown();
    }

    // The view's display image as pixels, with its size.
    std::vector<Px8> Shown(int* w, int* h)
    {
        ScopedPixelBuffer copy;
        EXPECT_TRUE(view.CopyDisplayImage(copy));
        *w = copy->width;
        *h = copy->height;
        std::vector<Px8> out(static_cast<size_t>(copy->width) * copy->height);
        if (copy->data)
            std::memcpy(out.data(), copy->data, out.size() * 4);
        return out;
    }

    COVDoc doc;
    CSEditView view;
    std::vector<std::u16string> storedNames;
    bool storeSucceeds = true;
    int refreshes = 0;
};

TEST_F(EditViewTest, CanvasEqualsSlowReferenceAtEveryZoomAndOffset)
{
    BuildTestDocument(doc);
    const double zooms[] = {0.1, 0.25, 0.333333333, 0.5, 0.66666666666, 0.8, 1, 1.5, 2, 2.5, 3, 4, 5, 6, 7, 8, 9};
    const POINT offsets[] = {{0, 0}, {13, 7}, {5000, 5000}};
    for (double z : zooms)
        for (POINT o : offsets) {
            SCOPED_TRACE(testing::Message() << "zoom " << z << " offset " << o.x << "," << o.y);
            view.zoom = z;
            ASSERT_TRUE(view.ScrollTo(o.x, o.y));
            const RECT src = view.sourceRect;
            const int sw = src.right - src.left, sh = src.bottom - src.top;
            const int W = std::max(1, std::abs(z - 1) > 1e-10 ? static_cast<int>(sw * z + 0.5) : sw);
            const int H = std::max(1, std::abs(z - 1) > 1e-10 ? static_cast<int>(sh * z + 0.5) : sh);
            int w = 0, h = 0;
            const std::vector<Px8> shown = Shown(&w, &h);
            ASSERT_EQ(w, W);
            ASSERT_EQ(h, H);
            const RECT ir = view.ImageRectNow();
            EXPECT_EQ(ir.left, (400 - W) / 2);
            EXPECT_EQ(ir.top, 40 + (260 - H) / 2);
            EXPECT_EQ(ir.right - ir.left, W);
            const std::vector<Px8> expected = ReferenceRender(doc, src, z, W, H);
            int bad = 0;
            for (size_t i = 0; i < expected.size() && bad < 5; ++i)
                if (!(shown[i] == expected[i])) {
                    ++bad;
                    ADD_FAILURE() << "pixel " << i % W << "," << i / W << " differs";
                }
        }
}

TEST_F(EditViewTest, ScrollClampsSourceToDocumentAndCentresSmallPictures)
{
    AddLayerAt(doc, 1000, 600, 0, 0, Grey);
    struct Case {
        double zoom;
        POINT to;
        RECT source;
    };
    // Canvas 400 x 260.
    const Case cases[] = {
        {1, {0, 0}, {0, 0, 400, 260}},
        {1, {-50, -9}, {0, 0, 400, 260}},
        {1, {900, 500}, {600, 340, 1000, 600}},
        {2, {100, 100}, {100, 100, 300, 230}},
        {0.5, {700, 0}, {200, 0, 1000, 520}},
        {0.3, {10, 10}, {0, 0, 1000, 600}},  // smaller than the canvas: the whole document
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " to " << c.to.x << "," << c.to.y);
        view.zoom = c.zoom;
        ASSERT_TRUE(view.ScrollTo(c.to.x, c.to.y));
        EXPECT_EQ(view.sourceRect.left, c.source.left);
        EXPECT_EQ(view.sourceRect.top, c.source.top);
        EXPECT_EQ(view.sourceRect.right, c.source.right);
        EXPECT_EQ(view.sourceRect.bottom, c.source.bottom);
    }
    // At 0.3 the 300 x 180 picture is centred and neither bar shows.
    const RECT ir = view.ImageRectNow();
    EXPECT_EQ(ir.left, 50);
    EXPECT_EQ(ir.top, 40 + 40);
    EXPECT_EQ(view.hScrollBar.visible.load(), 0);
    EXPECT_EQ(view.vScrollBar.visible.load(), 0);
    // Partly shown: both bars carry the document and the shown part.
    view.zoom = 1;
    view.ScrollTo(123, 45);
    EXPECT_EQ(view.hScrollBar.visible.load(), 1);
    EXPECT_EQ(view.hScrollBar.max.load(), 1000);
    EXPECT_EQ(view.hScrollBar.page.load(), 400);
    EXPECT_EQ(view.hScrollBar.pos.load(), 123);
    EXPECT_EQ(view.vScrollBar.visible.load(), 1);
    EXPECT_EQ(view.vScrollBar.pos.load(), 45);
}

TEST_F(EditViewTest, ScrollFailsWithoutPixelsAndChangesNothing)
{
    view.sourceRect = {1, 2, 3, 4};
    EXPECT_FALSE(view.ScrollTo(0, 0));
    EXPECT_EQ(view.sourceRect.left, 1);
    view.SetDocument(nullptr);
    EXPECT_FALSE(view.UpdateDocSize());
    EXPECT_EQ(view.docWidth, 0);
    ScopedPixelBuffer out;
    EXPECT_FALSE(view.CopyDisplayImage(out));
}

TEST_F(EditViewTest, ZoomLadderSteps)
{
    AddLayerAt(doc, 2000, 2000, 0, 0, Grey);
    struct Case {
        double from;
        bool in;
        double to;
    };
    const Case cases[] = {
        {9, true, 9},     {0.1, false, 0.1}, {0.05, true, 0.1},  {12, false, 9},  {1, true, 1.5},
        {1, false, 0.66666666666}, {2.5, true, 3}, {0.4, true, 0.5}, {0.4, false, 0.333333333},
        {8.5, true, 9},   {0.07, false, 0.07}, {20, true, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << (c.in ? " in" : " out"));
        view.zoom = c.from;
        view.ZoomStep(c.in, {1000, 1000});
        EXPECT_EQ(view.zoom, c.to);
    }
    // The anchor lands at the canvas centre: zoom 1 -> 1.5 around (1000, 1000) starts the source at
    // 1000 - trunc(400 / 3), 1000 - trunc(260 / 3).
    view.zoom = 1;
    view.ZoomStep(true, {1000, 1000});
    EXPECT_EQ(view.sourceRect.left, 1000 - 133);
    EXPECT_EQ(view.sourceRect.top, 1000 - 86);
}

TEST_F(EditViewTest, FitNeverEnlargesAndShrinksLargeDocumentsToTheCanvas)
{
    AddLayerAt(doc, 100, 100, 0, 0, Grey);
    view.zoom = 3;
    view.ZoomToFit();
    EXPECT_EQ(view.zoom, 1.0);

    COVDoc wide;
    AddLayerAt(wide, 3900, 500, 0, 0, Grey);
    view.SetDocument(&wide);
    view.ZoomToFit();
    // Canvas less 10: 390 x 250; the width limits.
    EXPECT_DOUBLE_EQ(view.zoom, 390.0 / 3900);
    EXPECT_EQ(view.sourceRect.left, 0);
    EXPECT_EQ(view.sourceRect.right, 3900);

    COVDoc tall;
    AddLayerAt(tall, 500, 2500, 0, 0, Grey);
    view.SetDocument(&tall);
    view.ZoomToFit();
    EXPECT_DOUBLE_EQ(view.zoom, 250.0 / 2500);
    view.SetDocument(&doc);

    // A canvas with no room after the margin keeps a usable zoom.
    view.SetRect(0, 0, 8, 45);
    view.zoom = 2;
    view.ZoomToFit();
    EXPECT_EQ(view.zoom, 2.0);
    EXPECT_EQ(view.sourceRect.left, 0);
}

TEST_F(EditViewTest, HostPageBarOffersApplyInsteadOfThePageCommands)
{
    CSEditView host;
    host.SetHostPage(true);
    const RECT r{0, 0, 400, 300};
    ASSERT_TRUE(host.Create(nullptr, window.get(), 5, &r, 1));
    std::lock_guard<std::recursive_mutex> guard(host.viewPanel.lock);
    for (int id : {kItemSave, kItemWizard, kItemInfo, kItemAddImage, kItemPrint})
        EXPECT_EQ(host.viewPanel.FindItem(id), nullptr) << id;
    const PanelItem* apply = host.viewPanel.FindItem(kItemPluginApply);
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(apply->rect.left, 50);
    EXPECT_EQ(apply->rect.right, 250);
    EXPECT_EQ(std::u16string(apply->name), std::u16string(Resources.Text(u"pluginapply")));
    // The read-out and the histogram follow the bar's right end.
    EXPECT_EQ(host.viewPanel.FindItem(kItemZoomReadout)->rect.left, 400 - 79);
    EXPECT_EQ(host.viewPanel.FindItem(kItemHistogram)->rect.left, 400 - 210);
}

TEST_F(EditViewTest, EveryTopBarButtonDrawsItsIcon)
{
    AddLayerAt(doc, 50, 40, 0, 0, Grey);
    view.RenderComposite();
    Frame();
    Frame();
    std::lock_guard<std::recursive_mutex> guard(view.viewPanel.lock);
    const PixelBuffer& bar = view.viewPanel.backBuffer;
    ASSERT_NE(bar.data, nullptr);
    for (int id : {kItemZoomIn, kItemZoomOut, kItemRealSize, kItemBestFit, kItemSave, kItemWizard, kItemInfo,
                   kItemAddImage, kItemPrint}) {
        const PanelItem* item = view.viewPanel.FindItem(id);
        ASSERT_NE(item, nullptr) << id;
        ASSERT_NE(item->icon.data, nullptr) << id;
        // Pixels that are not the bar's plain gradient: the icon drawn over it.
        int drawn = 0;
        for (int y = item->rect.top; y < item->rect.bottom; ++y) {
            const uint8_t plain = static_cast<uint8_t>(std::max(0, 200 * y / bar.height - 140));
            for (int x = item->rect.left; x < item->rect.right; ++x) {
                const uint8_t* p = Bgra8PixelAddress(&bar, x, y);
                drawn += p[0] != plain || p[1] != plain || p[2] != plain;
            }
        }
        EXPECT_GT(drawn, 20) << "bar button " << id << " shows no icon";
    }
}

TEST_F(EditViewTest, ViewToImageRoundsColumnsAndRowsAndClamps)
{
    AddLayerAt(doc, 1000, 1000, 0, 0, Grey);
    view.zoom = 2;
    view.ScrollTo(100, 200);
    const RECT ir = view.ImageRectNow();
    ASSERT_EQ(ir.left, 0);
    ASSERT_EQ(ir.top, 40);
    struct Case {
        POINT p;
        bool clamp;
        int x, y;
    };
    const Case cases[] = {
        {{0, 40}, true, 100, 200},   {{1, 41}, true, 101, 201}, {{3, 43}, true, 102, 202},
        {{-5, 40}, true, 0, 0},      {{-5, 40}, false, 98, 200}, {{399, 299}, true, 299, 329},
        {{401, 60}, false, 301, 210},
    };
    for (const Case& c : cases) {
        const ImagePoint q = view.ViewToImage(c.p, c.clamp);
        EXPECT_EQ(q.x, c.x) << c.p.x << "," << c.p.y;
        EXPECT_EQ(q.y, c.y) << c.p.x << "," << c.p.y;
    }
}

TEST_F(EditViewTest, CanvasSizeChangeScrollsBackToOrigin)
{
    COVLayer* base = AddLayerAt(doc, 1000, 800, 0, 0, Grey);
    view.zoom = 1;
    view.ScrollTo(300, 200);
    ASSERT_EQ(view.sourceRect.left, 300);
    // Another canvas size: the next render notices it and starts from the origin.
    std::lock_guard<std::recursive_mutex> guard(doc.lock);
    FreePixelBuffer(&base->pixels);
    FillImage(&base->pixels, 900, 800, Grey);
    view.RenderComposite();
    EXPECT_EQ(view.sourceRect.left, 0);
    EXPECT_EQ(view.sourceRect.top, 0);
    EXPECT_EQ(view.sourceRect.right, 400);
}

TEST_F(EditViewTest, WideDisplaysStillShowTheLayers)
{
    // Tables sized to the display: 4100 columns show the layer, not only the checkerboard.
    AddLayerAt(doc, 500, 2, 0, 0, Red);
    ScopedPixelBuffer out;
    ASSERT_TRUE(RenderDocumentView(doc, RECT{0, 0, 500, 2}, 8.2, 4100, 16, out));
    const uint8_t* last = Bgra8PixelAddress(out, 4099, 15);
    EXPECT_EQ(last[2], 255);
    EXPECT_EQ(last[1], 0);
    EXPECT_EQ(last[0], 0);
}

TEST_F(EditViewTest, HistogramDrawsBinsOfTheCurrentLayer)
{
    auto picture = [this](std::vector<Px8>* px, int* w, int* h) {
        std::lock_guard<std::recursive_mutex> guard(view.viewPanel.lock);
        const PanelItem* item = view.viewPanel.FindItem(kItemHistogram);
        ASSERT_NE(item, nullptr);
        *w = item->icon.width;
        *h = item->icon.height;
        px->assign(reinterpret_cast<const Px8*>(item->icon.data),
                   reinterpret_cast<const Px8*>(item->icon.data) + item->icon.width * item->icon.height);
    };
    // 40 x 50 = 2000 grey pixels: all four histograms have one full bin, 64; scale min(2000, 60).
    AddLayerAt(doc, 40, 50, 0, 0, Grey);
    view.DrawHistogram();
    std::vector<Px8> px;
    int w = 0, h = 0;
    picture(&px, &w, &h);
    ASSERT_EQ(w, 128);
    ASSERT_EQ(h, 38);
    for (int y = 0; y < h; ++y) {
        EXPECT_EQ(px[y * w + 64], (Px8{220, 220, 220, 255})) << y;
        EXPECT_EQ(px[y * w + 63], (Px8{0, 0, 0, 255})) << y;
    }
    // Fewer than 1280 visible pixels: an empty picture.
    COVDoc few;
    AddLayerAt(few, 35, 36, 0, 0, Grey);  // 1260
    view.SetDocument(&few);
    view.DrawHistogram();
    picture(&px, &w, &h);
    EXPECT_TRUE(std::all_of(px.begin(), px.end(), [](const Px8& p) { return p == Px8{0, 0, 0, 0}; }));
    view.SetDocument(&doc);
}

TEST_F(EditViewTest, SelectionOutlineNeedsStrengthAndDrawsAtIt)
{
    AddLayerAt(doc, 100, 100, 0, 0, Grey);
    view.zoom = 1;
    view.ScrollTo(0, 0);
    // Largest value 1: no outline.
    ASSERT_TRUE(AllocPlane8Buffer(&doc.selection, 100, 100));
    std::memset(doc.selection.data, 0, 100 * 100);
    for (int y = 20; y < 40; ++y)
        std::memset(doc.selection.data + y * 100 + 20, 1, 20);
    view.BuildSelectionOutline();
    EXPECT_EQ(view.outlinePlane.data, nullptr);

    // Constant 128 inside a square: its border is the outline, at strength 128.
    for (int y = 20; y < 40; ++y)
        std::memset(doc.selection.data + y * 100 + 20, 128, 20);
    view.RenderComposite();
    ASSERT_NE(view.outlinePlane.data, nullptr);
    EXPECT_EQ(view.outlineStrength, 128);
    auto on = [this](int x, int y) { return view.outlinePlane.data[y * view.outlinePlane.width + x]; };
    EXPECT_EQ(on(20, 20), 1);
    EXPECT_EQ(on(39, 30), 1);
    EXPECT_EQ(on(30, 30), 0);
    EXPECT_EQ(on(19, 30), 0);
    EXPECT_EQ(on(40, 30), 0);

    // Drawn into the back buffer: each outline pixel is white or black mixed at 128 with the picture.
    Frame();
    const RECT ir = view.ImageRectNow();
    ScopedPixelBuffer display;
    ASSERT_TRUE(view.CopyDisplayImage(display));
    const BlendTables* t = BlendTablesIfBuilt();
    ASSERT_NE(t, nullptr);
    int checked = 0;
    std::lock_guard<std::recursive_mutex> guard(view.lock);
    for (int x = 20; x < 40; ++x) {
        const uint8_t* shown = Bgra8PixelAddress(&view.backBuffer, ir.left + x, ir.top + 20);
        const uint8_t picture = Bgra8PixelAddress(display, x, 20)[1];
        const uint8_t white = static_cast<uint8_t>(t->T[128][255] + t->U[128][picture]);
        const uint8_t black = static_cast<uint8_t>(t->T[128][0] + t->U[128][picture]);
        EXPECT_TRUE(shown[1] == white || shown[1] == black) << x;
        checked += shown[1] == white;
    }
    EXPECT_GT(checked, 0);
    EXPECT_LT(checked, 20);
}

TEST_F(EditViewTest, TabPreviewFitsTwoHundredAndFadesItsLowerHalf)
{
    AddLayerAt(doc, 300, 150, 0, 0, Grey);
    view.zoom = 1;
    view.ScrollTo(0, 0);
    ASSERT_EQ(view.tabPreview.width, 200);
    ASSERT_EQ(view.tabPreview.height, 100);
    EXPECT_EQ(Bgra8PixelAddress(&view.tabPreview, 0, 0)[3], 255);
    EXPECT_EQ(Bgra8PixelAddress(&view.tabPreview, 0, 50)[3], 255);
    EXPECT_EQ(Bgra8PixelAddress(&view.tabPreview, 0, 75)[3], (100 - 75) * 512 / 100);
    EXPECT_EQ(Bgra8PixelAddress(&view.tabPreview, 0, 99)[3], 5);
}

TEST_F(EditViewTest, FirstDrawAndDocumentChangesRender)
{
    AddLayerAt(doc, 200, 100, 0, 0, Grey);
    view.onRefreshPanels = [this] { ++refreshes; };
    // The first frame finds no picture and asks for a render.
    Frame();
    ASSERT_TRUE(WaitPumping([&] {
        Frame();
        return refreshes > 0;
    }));
    ScopedPixelBuffer before;
    ASSERT_TRUE(view.CopyDisplayImage(before));
    // A change marked on the document reaches the screen through the next frame.
    const int seen = refreshes;
    Bgra16Row(&doc.GetLayer(0)->pixels, 0)[0] = {0, 0, 0xFFFF, 0xFFFF};
    doc.dirty = 1;
    ASSERT_TRUE(WaitPumping([&] {
        Frame();
        return refreshes > seen;
    }));
    EXPECT_EQ(doc.dirty, 0);
    ScopedPixelBuffer after;
    ASSERT_TRUE(view.CopyDisplayImage(after));
    const RECT ir = view.ImageRectNow();
    const uint8_t* p = Bgra8PixelAddress(after, 0, 0);
    EXPECT_EQ(p[2], 255);
    EXPECT_EQ(p[1], 0);
    // The next frame paints the new picture at imageRect.
    Frame();
    std::lock_guard<std::recursive_mutex> guard(view.lock);
    EXPECT_EQ(Bgra8PixelAddress(&view.backBuffer, ir.left, ir.top)[2], 255);
}

TEST_F(EditViewTest, TopBarButtonsZoomAroundThePictureCentre)
{
    AddLayerAt(doc, 2000, 1500, 0, 0, Grey);
    view.zoom = 1;
    view.ScrollTo(500, 400);
    Frame();
    const ImagePoint centre = view.CentreImagePoint();
    // Zoom in: item 1 at (1, 1, 20, 20).
    Click(10, 10);
    EXPECT_EQ(view.zoom, 1.5);
    const ImagePoint after = view.CentreImagePoint();
    EXPECT_LE(std::abs(after.x - centre.x), 1);
    EXPECT_LE(std::abs(after.y - centre.y), 1);
    // Zoom out twice: 1.5 -> 1 -> 0.666...
    Click(30, 10);
    Click(30, 10);
    EXPECT_EQ(view.zoom, 0.66666666666);
    // Real size, then fit.
    Click(10, 30);
    EXPECT_EQ(view.zoom, 1.0);
    EXPECT_EQ(view.sourceRect.left, 0);
    Click(30, 30);
    EXPECT_DOUBLE_EQ(view.zoom, 250.0 / 1500);
    // The read-out shows the rounded percentage.
    std::lock_guard<std::recursive_mutex> guard(view.viewPanel.lock);
    EXPECT_EQ(std::u16string(view.viewPanel.FindItem(kItemZoomReadout)->name), u"17%");
}

TEST_F(EditViewTest, ZoomMenuChoicesSetTheirZoom)
{
    AddLayerAt(doc, 2000, 1500, 0, 0, Grey);
    view.ZoomToFit();
    Frame();
    // The read-out sits at the bar's right end (w - 79 .. w - 1).
    Click(400 - 40, 20);
    Frames(10);
    ASSERT_TRUE(IsSpriteAlive(&view.zoomMenu));
    ASSERT_EQ(view.zoomMenu.ItemCount(), 11);
    // Choices come back as commands 1 to 10.
    const struct {
        int id;
        double zoom;
    } choices[] = {{2, 8}, {5, 1}, {9, 0.25}, {1, 250.0 / 1500}};
    for (const auto& c : choices) {
        SpriteMessage m{&view.zoomMenu, &view, SM_MENU_CHOICE, c.id, 0, 0};
        view.OnSpriteMessage(&m);
        EXPECT_DOUBLE_EQ(view.zoom, c.zoom) << c.id;
    }
}

TEST_F(EditViewTest, WheelZoomsOnlyOverThePicture)
{
    AddLayerAt(doc, 100, 80, 0, 0, Grey);
    view.zoom = 1;
    view.ScrollTo(0, 0);
    Frame();
    // The 100 x 80 picture is centred at (150, 130); the grey margin around it does not zoom.
    Wheel(20, 100, 120);
    EXPECT_EQ(view.zoom, 1.0);
    Wheel(200, 170, 120);
    EXPECT_EQ(view.zoom, 1.5);
    Wheel(200, 170, -120);
    EXPECT_EQ(view.zoom, 1.0);
}

TEST_F(EditViewTest, DraggingPansWithoutRoundingTheVerticalTerm)
{
    AddLayerAt(doc, 1000, 1000, 0, 0, Grey);
    view.zoom = 2;
    view.ScrollTo(100, 100);
    Frame();
    // Press at (101, 141): anchor = (100 + trunc(101 / 2 + 0.5), 100 + trunc(101 / 2 + 0.5)).
    Press(101, 141);
    ASSERT_EQ(view.panning, 1);
    EXPECT_EQ(view.panAnchor.x, 151);
    EXPECT_EQ(view.panAnchor.y, 151);
    // Move to (51, 91): x = 151 - trunc(51 / 2 + 0.5) = 125; y = 151 - trunc(51 / 2) = 126.
    Move(51, 91, true);
    EXPECT_EQ(view.sourceRect.left, 125);
    EXPECT_EQ(view.sourceRect.top, 126);
    Release(51, 91);
    EXPECT_EQ(view.panning, 0);
    // Losing the capture ends the drag: a later plain move does not scroll.
    Press(101, 141);
    ASSERT_EQ(view.panning, 1);
    InputRouterFor(window.get()).ReleaseMouse(&view);
    view.OnCaptureLost(0);
    EXPECT_EQ(view.panning, 0);
    const RECT before = view.sourceRect;
    Move(20, 60);
    EXPECT_EQ(view.sourceRect.left, before.left);
    Release(20, 60);
    // A picture that fits entirely does not pan.
    view.ZoomToFit();
    Frame();
    Press(200, 170);
    EXPECT_EQ(view.panning, 0);
    Release(200, 170);
}

TEST_F(EditViewTest, ScrollBarArrowsStepBySixteenDisplayPixels)
{
    AddLayerAt(doc, 3000, 3000, 0, 0, Grey);
    view.zoom = 2;
    view.ScrollTo(500, 500);
    Frame();
    struct Case {
        CSScrollBar* bar;
        int32_t code;
        int dx, dy;
    };
    const Case cases[] = {
        {&view.hScrollBar, SM_SCROLL_STEP_FORWARD, 8, 0},
        {&view.hScrollBar, SM_SCROLL_STEP_BACK, -8, 0},
        {&view.vScrollBar, SM_SCROLL_STEP_FORWARD, 0, 8},
    };
    for (const Case& c : cases) {
        const int x = view.sourceRect.left, y = view.sourceRect.top;
        SpriteMessage m{c.bar, &view, c.code, 0, 0, 0};
        view.OnSpriteMessage(&m);
        EXPECT_EQ(view.sourceRect.left, x + c.dx);
        EXPECT_EQ(view.sourceRect.top, y + c.dy);
    }
    // A drag of the bar: the view follows its position.
    view.vScrollBar.pos = 1234;
    SpriteMessage m{&view.vScrollBar, &view, SM_SCROLL_POSITION, 0, 0, 0};
    view.OnSpriteMessage(&m);
    EXPECT_EQ(view.sourceRect.top, 1234);
    // A real press on the horizontal bar's right arrow (the bar spans 0..383 at y 283..299); the
    // bar steps while it is held.
    const int x = view.sourceRect.left;
    Press(375, 290);
    ASSERT_TRUE(WaitPumping([&] {
        Frame();
        return view.sourceRect.left > x;
    }));
    Release(375, 290);
    EXPECT_EQ((view.sourceRect.left - x) % 8, 0);
}

class PanelTool : public CTool {
public:
    explicit PanelTool(int kind) : kind(kind) {}
    int GetKind() override { return kind; }
    int OnMessage(SpriteMessage* m) override
    {
        messages.push_back(m->message);
        return 1;
    }
    int kind;
    std::vector<int32_t> messages;
};

TEST_F(EditViewTest, SelectionPanelFollowsTheSelectionAndTheToolKind)
{
    AddLayerAt(doc, 300, 200, 0, 0, Grey);
    view.zoom = 1;
    ASSERT_TRUE(AllocPlane8Buffer(&doc.selection, 300, 200));
    std::memset(doc.selection.data, 0, 300 * 200);
    doc.selection.data[60 * 300 + 80] = 255;
    doc.selection.data[90 * 300 + 50] = 255;
    view.ScrollTo(0, 0);
    // Top-left of the selected pixels (50, 60) at imageRect (50, 70): the panel goes 20 px above.
    EXPECT_EQ(view.selectionPanel.visible.load(), 1);
    RECT r = view.selectionPanel.rect.Load();
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 40 + 30 + 60 - 20);
    EXPECT_EQ(r.right - r.left, 80);
    EXPECT_EQ(view.selectionPanel.opacity.load(), 192);
    EXPECT_TRUE(view.IsOverPanel({r.left + 1, r.top + 1}));

    PanelTool brush(kToolKindOrdinary);
    view.SetTool(&brush);
    view.PlaceSelectionPanel();
    EXPECT_EQ(view.selectionPanel.visible.load(), 0);
    PanelTool lasso(kToolKindSelection);
    view.SetTool(&lasso);
    view.PlaceSelectionPanel();
    EXPECT_EQ(view.selectionPanel.visible.load(), 1);
    EXPECT_EQ(lasso.view, &view);
    view.SetTool(nullptr);
    EXPECT_EQ(view.overlay.visible.load(), 0);

    // Deselect from the panel: stored as "Lastarea", then freed.
    Frame();
    Click(r.left + 10, r.top + 10);
    ASSERT_EQ(storedNames.size(), 1u);
    EXPECT_EQ(storedNames[0], std::u16string(Resources.Text(u"Lastarea")));
    EXPECT_EQ(doc.selection.data, nullptr);
    view.RenderComposite();
    EXPECT_EQ(view.selectionPanel.visible.load(), 0);
}

TEST_F(EditViewTest, DropSelectionKeepsASelectionThatCouldNotBeStored)
{
    AddLayerAt(doc, 50, 50, 0, 0, Grey);
    ASSERT_TRUE(AllocPlane8Buffer(&doc.selection, 50, 50));
    std::memset(doc.selection.data, 200, 50 * 50);
    storeSucceeds = false;
    EXPECT_EQ(view.DropSelection(), &doc);
    EXPECT_NE(doc.selection.data, nullptr);
    storeSucceeds = true;
    EXPECT_EQ(view.DropSelection(), &doc);
    EXPECT_EQ(doc.selection.data, nullptr);
    EXPECT_EQ(doc.dirty, 1);
}

TEST_F(EditViewTest, RegisteredToolGetsItsPanelAndItsMessages)
{
    AddLayerAt(doc, 50, 50, 0, 0, Grey);
    PanelTool tool(kToolKindOrdinary);
    CPanelSprite options;
    const RECT r{0, 0, 10, 10};
    ASSERT_TRUE(options.Create(&view, nullptr, 77, &r, 3));
    tool.optionsPanel = &options;
    // Unregistered: no panel in the bar.
    view.SetTool(&tool);
    EXPECT_EQ(view.toolPanel, nullptr);
    RegisterTool(&tool);
    view.SetTool(&tool);
    ASSERT_EQ(view.toolPanel, &options);
    RECT placed = options.rect.Load();
    EXPECT_EQ(placed.left, 300);
    EXPECT_EQ(placed.right - placed.left, 400);
    EXPECT_EQ(placed.bottom - placed.top, 40);
    SpriteMessage fromPanel{&options, &view, 96, 5, 0, 0};
    view.OnSpriteMessage(&fromPanel);
    SpriteMessage progress{nullptr, &view, 11101, 0, 0, 0};
    view.OnSpriteMessage(&progress);
    SpriteMessage command{nullptr, &view, SM_MENU_CHOICE, 12345, 0, 0};
    view.OnSpriteMessage(&command);
    EXPECT_EQ(tool.messages, (std::vector<int32_t>{96, 11101, SM_MENU_CHOICE}));
    view.SetTool(nullptr);
    EXPECT_EQ(view.toolPanel, nullptr);
    EXPECT_EQ(std::count(view.children.begin(), view.children.end(), &options), 0);
    UnregisterTool(&tool);
}

}  // namespace

namespace {

// A tool that records what reaches it and handles what it is told to.
class RecordingTool : public CTool {
public:
    int OnMouseDown(int left, POINT p, UINT) override
    {
        downs.push_back({left, p});
        return handles;
    }
    int OnMouseUp(int, POINT p, UINT) override
    {
        ups.push_back(p);
        return handles;
    }
    int OnMouseMove(int held, POINT previous, POINT p) override
    {
        moves.push_back(p);
        heldFlags.push_back(held);
        return handles;
    }
    int OnKey(UINT key, int press, UINT) override
    {
        keys.push_back(press ? static_cast<int>(key) : -static_cast<int>(key));
        return handlesKeys;
    }
    struct Down {
        int left;
        POINT p;
    };
    int handles = 1;
    int handlesKeys = 0;
    std::vector<Down> downs;
    std::vector<POINT> ups;
    std::vector<POINT> moves;
    std::vector<int> heldFlags;
    std::vector<int> keys;
};

class EditViewToolTest : public EditViewTest {
protected:
    void SetUp() override
    {
        EditViewTest::SetUp();
        AddLayerAt(doc, 1000, 1000, 0, 0, Grey);
        view.zoom = 1;
        view.ScrollTo(100, 100);
        view.onPageCommand = [this](int id) { commands.push_back(id); };
        view.SetTool(&tool);
        Frame();
    }
    void TearDown() override
    {
        view.SetTool(nullptr);
        EditViewTest::TearDown();
    }
    void SpaceKey(QEvent::Type type)
    {
        QKeyEvent event(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(native, &event);
        PumpMessagesUntilIdle();
    }

    RecordingTool tool;
    std::vector<int> commands;
};

TEST_F(EditViewToolTest, ToolGetsCanvasPointsAndTheHeldButton)
{
    Press(50, 90);
    Move(60, 100, true);
    Release(60, 100);
    ASSERT_EQ(tool.downs.size(), 1u);
    EXPECT_EQ(tool.downs[0].left, 1);
    EXPECT_EQ(tool.downs[0].p.x, 50);
    EXPECT_EQ(tool.downs[0].p.y, 50);
    ASSERT_FALSE(tool.moves.empty());
    EXPECT_EQ(tool.moves.back().y, 60);
    EXPECT_EQ(tool.heldFlags.back(), 1);
    ASSERT_EQ(tool.ups.size(), 1u);
    // The handled press started no panning and the picture stayed where it was.
    EXPECT_EQ(view.panning, 0);
    EXPECT_EQ(view.sourceRect.left, 100);
    Move(70, 100);
    EXPECT_EQ(tool.heldFlags.back(), 0);
    Press(70, 100, Qt::RightButton);
    Release(70, 100, Qt::RightButton);
    EXPECT_EQ(tool.downs.back().left, 0);
}

TEST_F(EditViewToolTest, SpaceBarPansAPartlyShownPictureInsteadOfTheTool)
{
    SpaceKey(QEvent::KeyPress);
    Press(200, 200);
    EXPECT_EQ(view.panning, 1);
    Move(150, 150, true);
    Release(150, 150);
    SpaceKey(QEvent::KeyRelease);
    EXPECT_TRUE(tool.downs.empty());
    EXPECT_EQ(view.sourceRect.left, 150);
    EXPECT_EQ(view.sourceRect.top, 150);
    // Released: the tool has the pointer again.
    Press(200, 200);
    Release(200, 200);
    EXPECT_EQ(tool.downs.size(), 1u);
}

TEST_F(EditViewToolTest, TopBarButtonsWorkUnlessTheToolHoldsTheMouse)
{
    // A tool that holds the mouse gets a press over the bar.
    tool.captured = 1;
    Press(30, 10);
    Release(30, 10);
    tool.captured = 0;
    EXPECT_EQ(view.zoom, 1.0);
    ASSERT_EQ(tool.downs.size(), 1u);
    EXPECT_EQ(tool.downs[0].p.y, 10 - 40);
    // Otherwise the bar's button gets it.
    Click(10, 10);  // zoom in
    EXPECT_EQ(view.zoom, 1.5);
    EXPECT_EQ(tool.downs.size(), 1u);
}

TEST_F(EditViewToolTest, KeysReachTheToolAndEscapeOrDeleteAct)
{
    Click(200, 200);  // the view takes the focus from the tool's move
    Move(201, 200);
    ASSERT_EQ(window->focus, &view);
    Key(Qt::Key_Left);
    Key(Qt::Key_A, QStringLiteral("a"));
    ASSERT_GE(tool.keys.size(), 2u);
    EXPECT_EQ(tool.keys[0], 37);
    EXPECT_EQ(tool.keys.back(), -'a');
    // Delete that the tool does not handle deletes the selected pixels (an upper layer loses them).
    COVLayer* layer = doc.GetCurrentLayer();
    layer->positioned = 1;
    ASSERT_TRUE(AllocPlane8Buffer(&doc.selection, doc.width, doc.height));
    std::fill_n(doc.selection.data, static_cast<size_t>(doc.width) * doc.height, uint8_t{0});
    doc.selection.data[5 * doc.width + 7] = 255;
    Key(Qt::Key_Delete);
    ASSERT_TRUE(WaitPumping([&] { return Bgra16Row(&layer->pixels, 5)[7].a == 0; }));
    EXPECT_EQ(Bgra16Row(&layer->pixels, 5)[8].a, 65535);
    EXPECT_TRUE(commands.empty());
    // Escape drops the tool.
    Key(Qt::Key_Escape);
    EXPECT_EQ(view.currentTool, nullptr);
    EXPECT_EQ(view.hasTool, 0);
}

}  // namespace
}  // namespace edit_view_test
