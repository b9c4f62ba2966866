// The cut-out parameter pages and the region tools. Without a window: the mask-level table and
// preview size, the grey-key rule, the hue-spread drag and band numbers, tinted icon corners, what
// a region stroke and a seed write. In a main window offscreen, under real Qt mouse events: an
// inside/outside cut-out of a known object made from dragged strokes, and the chroma-key page's
// spread drags, apply and batch buttons and mask-level curve.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "algorithms/filters/stroke_grow.h"
#include "app/app_test_support.h"
#include "app/contracts/application_data.h"
#include "app/contracts/cutout_pages.h"
#include "app/main_window.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "masking/blue_mask_param_page.h"
#include "masking/cutout_page.h"
#include "masking/inout_param_page.h"
#include "masking/inout_tools.h"
#include "masking/mask_common.h"
#include "masking/mask_select_tools.h"
#include "masking/masking.h"
#include "masking/param_pages.h"
#include "platform/ui_application.h"
#include "support/cutout_page_support.h"
#include "support/image_fixtures.h"
#include "ui/animation_switch.h"
#include "ui/dialog_test_support.h"
#include "ui/engine_bridge.h"
#include "ui/input_router.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"

namespace inout_param_test {

// ---- Pure steps ------------------------------------------------------------------------------

TEST(MaskLevelSteps, TheTableTakesTheHighByteAt257TimesJ)
{
    std::vector<uint16_t> curve(65536);
    for (int i = 0; i < 65536; ++i)
        curve[i] = static_cast<uint16_t>(std::min(65535, 3 * i));  // steep: cuts the top third to full
    const std::array<uint8_t, 256> identity = MaskLevelTable(IdentityLevelTable());
    const std::array<uint8_t, 256> steep = MaskLevelTable(curve);
    struct Case {
        int j;
        int identity, steep;
    };
    // 257 * 1 * 3 = 771 -> 0x0303; 257 * 85 * 3 = 65535; anything above saturates.
    const Case cases[] = {{0, 0, 0}, {1, 1, 3}, {50, 50, 150}, {85, 85, 255}, {86, 86, 255}, {255, 255, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.j);
        EXPECT_EQ(identity[c.j], c.identity);
        EXPECT_EQ(steep[c.j], c.steep);
    }
    // A table of the wrong size is no curve.
    EXPECT_EQ(MaskLevelTable(std::vector<uint16_t>(10, 0))[200], 200);

    // Applied to a mask: identity keeps every alpha, the steep curve triples it.
    ScopedPixelBuffer image;
    ASSERT_TRUE(MakePatternBgra16(image, 16, 8, 3));
    std::vector<uint16_t> before;
    for (int i = 0; i < 16 * 8; ++i)
        before.push_back(Bgra16Pixels(image)[i].a = static_cast<uint16_t>(i * 500));
    ApplyMaskLevelTable(image, IdentityLevelTable());
    for (int i = 0; i < 16 * 8; ++i)
        ASSERT_EQ(Bgra16Pixels(image)[i].a, before[i]);
    ApplyMaskLevelTable(image, curve);
    EXPECT_EQ(Bgra16Pixels(image)[10].a, 15000);
    EXPECT_EQ(Bgra16Pixels(image)[100].a, 65535);
}

TEST(MaskLevelSteps, ThePreviewKeepsTheLongSideAt512AndNeverASideOfZero)
{
    struct Case {
        int w, h, pw, ph;
    };
    const Case cases[] = {
        {1000, 500, 512, 256}, {500, 1000, 256, 512}, {3000, 3000, 512, 512}, {100, 30, 512, 153},
        {5000, 2, 512, 1},     // 2 * 512 / 5000 = 0
        {3, 4000, 1, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        int pw = -1, ph = -1;
        MaskLevelPreviewSize(c.w, c.h, &pw, &ph);
        EXPECT_EQ(pw, c.pw);
        EXPECT_EQ(ph, c.ph);
    }
    // The preview of a thin strip is made, and shows the mask as grey.
    ScopedPixelBuffer strip, preview;
    ASSERT_TRUE(AllocBgra16Buffer(strip, 2000, 1));
    for (int x = 0; x < 2000; ++x)
        Bgra16Row(strip, 0)[x] = {1000, 2000, 3000, static_cast<uint16_t>(x < 1000 ? 0 : 65535)};
    ASSERT_TRUE(BuildMaskLevelPreview(strip, preview));
    ASSERT_EQ(preview->width, 512);
    ASSERT_EQ(preview->height, 1);
    const Bgra16Pixel right = Bgra16Row(preview, 0)[500];
    EXPECT_EQ(right.a, 65535);
    EXPECT_EQ(right.r, 65535);
    EXPECT_EQ(Bgra16Row(preview, 0)[10].g, 0);
}

TEST(ChromeRange, GreyKeysSpreadDragsAndTheBand)
{
    struct Grey {
        Bgra16Pixel colour;
        bool grey;
    };
    const Grey greys[] = {
        {{65535, 65535, 65535, 65535}, true},  // white
        {{30000, 30000, 30000, 65535}, true},  // mid grey
        {{0, 0, 0, 0}, true},                  // no key yet
        {{30300, 30000, 29700, 65535}, true},  // 210 + 120 + 390 = 720
        {{31000, 30000, 29000, 65535}, false}, // 700 + 400 + 1300
        {{3000, 50000, 4000, 65535}, false},   // green
    };
    for (const Grey& g : greys)
        EXPECT_EQ(IsGreyKeyColour(g.colour), g.grey) << g.colour.b << " " << g.colour.g << " " << g.colour.r;

    // A handle dragged in a widget 175 wide (centre 87).
    struct Drag {
        int x, spread;
    };
    const Drag drags[] = {{0, 10000}, {-40, 10000}, {174, 10000}, {87, 500}, {86, 500}, {80, 804}, {44, 4942}};
    for (const Drag& d : drags)
        EXPECT_EQ(ChromeSpreadAt(d.x, 87), d.spread) << d.x;

    // The band's Gaussian uses the base 2.7188282 (e would give 39748 at x = -0.5).
    struct Band {
        double x;
        int lower, upper, weight;
    };
    const Band bands[] = {{0.0, 5000, 3333, 65535}, {-0.5, 5000, 3333, 39744}, {0.5, 5000, 3333, 21266},
                          {1.0, 500, 10000, 39744}, {-1.0, 500, 10000, 0}};
    for (const Band& b : bands)
        EXPECT_EQ(ChromeBandWeight(b.x, b.lower, b.upper), b.weight) << b.x;
}

TEST(ToolIcons, TheCornerMovesTowardsTheColourByItsAlpha)
{
    ScopedPixelBuffer icon, tinted;
    ASSERT_TRUE(AllocBgra8Buffer(icon, 10, 10));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            uint8_t* p = Bgra8PixelAddress(icon, x, y);
            p[0] = p[1] = p[2] = 100;
            p[3] = x == 6 ? 0 : x == 7 ? 51 : 255;
        }
    ASSERT_TRUE(TintIconCorner(icon, kTintGreen, tinted));  // R 0, G 192, B 0
    auto at = [&](int x, int y) { return Bgra8PixelAddress(tinted, x, y); };
    // Opaque and fully transparent pixels take the colour; alpha 51 moves a fifth of the way.
    EXPECT_EQ(at(5, 5)[1], 192);
    EXPECT_EQ(at(5, 5)[2], 0);
    EXPECT_EQ(at(6, 9)[1], 192);
    EXPECT_EQ(at(6, 9)[3], 0);
    EXPECT_EQ(at(7, 5)[1], 100 + 51 * 92 / 255);
    EXPECT_EQ(at(7, 5)[2], 100 - 51 * 100 / 255);
    // Outside the corner, and the last column, stay.
    EXPECT_EQ(at(4, 9)[1], 100);
    EXPECT_EQ(at(8, 4)[1], 100);
    EXPECT_EQ(at(9, 9)[1], 100);
    EXPECT_EQ(Bgra8PixelAddress(icon, 5, 5)[1], 100);  // a copy
}

// ---- Region tools without a window -----------------------------------------------------------

constexpr int kW = 60;
constexpr int kH = 40;

class RegionToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitUiApplication());
        home.UseAsHome();
        ScopedPixelBuffer image;
        ASSERT_TRUE(MakePatternBgra16(image, kW, kH, 5));
        ASSERT_TRUE(space.SetImage(image));
        for (int i = 0; i < kW * kH; ++i)
            Bgra16Pixels(space.Working())[i] = {1000, 2000, 3000, 777};
        ASSERT_TRUE(space.AddRegionPlanes());
    }
    void Fill(int index, uint8_t value)
    {
        ASSERT_TRUE(AllocPlane8Buffer(space.Plane(index), kW, kH));
        std::memset(space.Plane(index)->data, value, kW * kH);
    }
    uint8_t At(int index, int x, int y) { return space.Plane(index)->data[y * kW + x]; }
    void Stroke(CStrokeTool& tool, int kind, POINT a, POINT b)
    {
        tool.SetKind(kind);
        tool.Attach(&space, nullptr);
        ASSERT_TRUE(tool.Activate());
        EXPECT_EQ(tool.Brush().size, 5);  // max(5, 0.4 * 60 / 8 or / 32)
        EXPECT_EQ(tool.Brush().softness, 1);
        tool.SetBrushValues(tool.Brush().size, tool.Brush().opacity, 0);
        ASSERT_TRUE(tool.RebuildTip());
        ASSERT_TRUE(tool.BeginStroke());
        tool.StrokeSegment(a, b);
        tool.EndStroke();
    }
    ScratchFolder home;
    MaskWorkspace space;
};

TEST(RegionToolSizes, TheBrushSizeFollowsTheImageAndTheKind)
{
    struct Case {
        int kind, w, h, size;
    };
    const Case cases[] = {{2, 1000, 600, 50}, {1, 1000, 600, 12}, {3, 600, 1000, 12}, {1, 100, 50, 5}, {2, 60, 40, 5},
                          {2, 4000, 100, 200}};
    for (const Case& c : cases)
        EXPECT_EQ(StrokeBrushSize(c.kind, c.w, c.h), c.size) << c.kind << " " << c.w << " " << c.h;
}

TEST_F(RegionToolTest, StrokesWriteTheirKindAndTheRegionBrushWritesBothPlanes)
{
    CStrokeTool tool;
    EXPECT_EQ(StrokeKindsOf(&space), 0);  // no stroke data
    Stroke(tool, kStrokeKindOutside, {10, 10}, {30, 10});
    EXPECT_EQ(At(2, 20, 10), kStrokeOutside);
    EXPECT_EQ(At(2, 20, 20), kStrokeNone);
    // Region planes stay empty: only strokes were painted.
    EXPECT_EQ(space.Plane(0)->data, nullptr);
    EXPECT_EQ(space.Plane(1)->data, nullptr);
    EXPECT_EQ(tool.StrokeKinds(), 2);
    Stroke(tool, kStrokeKindInside, {40, 30}, {40, 30});
    EXPECT_EQ(At(2, 40, 30), kStrokeInside);
    EXPECT_EQ(tool.StrokeKinds(), 3);
    // A stroke keeps the undo log out of it.
    EXPECT_EQ(tool.RecordsUndo(), 0);

    // Kind 2 with full coverage: plane 0 becomes 0 and plane 1 255 under it; elsewhere as before.
    Fill(0, 200);
    Fill(1, 90);
    Stroke(tool, kStrokeKindRegions, {20, 25}, {20, 25});
    EXPECT_EQ(At(0, 20, 25), 0);
    EXPECT_EQ(At(1, 20, 25), 255);
    EXPECT_EQ(At(0, 20, 15), 200);
    EXPECT_EQ(At(1, 20, 15), 90);
    EXPECT_EQ(At(2, 20, 25), kStrokeNone);  // the stroke plane is not a region edit's business
    // The working image never changes.
    EXPECT_EQ(Bgra16Row(space.Working(), 25)[20].a, 777);

    // Reset drops every stroke of kinds 1 and 3.
    tool.SetKind(kStrokeKindInside);
    tool.Reset();
    EXPECT_EQ(space.Plane(2)->data, nullptr);
    EXPECT_EQ(tool.StrokeKinds(), 0);
    EXPECT_EQ(space.Plane(0)->data[0], 200);
}

TEST_F(RegionToolTest, SeedsMarkAPlusRestoreColoursAndAreRefusedWhereTheyAddNothing)
{
    CInjectTool seed;
    seed.Attach(&space, nullptr);
    ASSERT_TRUE(seed.Activate());
    // Without region data every press is refused.
    EXPECT_FALSE(seed.CheckAllowed({5, 5}));
    EXPECT_FALSE(seed.Press(true, {5, 5}));
    Fill(0, 0);
    Fill(1, 255);

    // A seed at the corner: (0, 0), (1, 0) and (0, 1); the clamped neighbours fall on (0, 0).
    ASSERT_TRUE(seed.CheckAllowed({0, 0}));
    ASSERT_TRUE(seed.Press(true, {0, 0}));
    int marked = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            marked += At(0, x, y) == 255;
    EXPECT_EQ(marked, 3);
    EXPECT_EQ(At(0, 1, 0), 255);
    EXPECT_EQ(At(0, 0, 1), 255);
    for (POINT p : {POINT{0, 0}, POINT{1, 0}, POINT{0, 1}}) {
        const Bgra16Pixel w = Bgra16Row(space.Working(), p.y)[p.x];
        const Bgra16Pixel r = Bgra16Row(space.Reference(), p.y)[p.x];
        EXPECT_EQ(w.r, r.r);
        EXPECT_EQ(w.g, r.g);
        EXPECT_EQ(w.b, r.b);
        EXPECT_EQ(w.a, 777);  // the mask stays
    }
    EXPECT_EQ(Bgra16Row(space.Working(), 1)[1].r, 3000);
    // Over a seeded pixel another seed adds nothing and is refused.
    EXPECT_FALSE(seed.CheckAllowed({0, 0}));
    EXPECT_FALSE(seed.Press(true, {0, 0}));

    // The right button takes the last seed back out of the plane; the colours stay restored.
    ASSERT_TRUE(seed.CheckAllowed({30, 20}));
    ASSERT_TRUE(seed.Press(true, {30, 20}));
    ASSERT_EQ(seed.Seeds().size(), 2u);
    ASSERT_TRUE(seed.CheckAllowed({10, 10}));
    ASSERT_TRUE(seed.Press(false, {10, 10}));
    ASSERT_EQ(seed.Seeds().size(), 1u);
    EXPECT_EQ(At(0, 30, 20), 0);
    EXPECT_EQ(At(0, 31, 20), 0);
    EXPECT_EQ(At(0, 1, 0), 255);
    EXPECT_EQ(Bgra16Row(space.Working(), 20)[31].r, Bgra16Row(space.Reference(), 20)[31].r);

    // Outside seeds write 0 into plane 1 and are refused where plane 1 is 0 already.
    CInjectTool outside;
    outside.Attach(&space, nullptr);
    outside.SetPlane(1, nullptr);
    ASSERT_TRUE(outside.Activate());
    ASSERT_TRUE(outside.CheckAllowed({50, 5}));
    ASSERT_TRUE(outside.Press(true, {50, 5}));
    EXPECT_EQ(At(1, 50, 4), 0);
    EXPECT_EQ(At(1, 52, 5), 255);
    EXPECT_FALSE(outside.CheckAllowed({50, 5}));
    // A point beside the image is clamped into the planes.
    EXPECT_TRUE(outside.CheckAllowed({500, -3}));
    ASSERT_TRUE(outside.Press(true, {500, -3}));
    // All five points of the plus clamp onto the corner pixel.
    EXPECT_EQ(At(1, kW - 1, 0), 0);
    EXPECT_EQ(At(1, kW - 2, 0), 255);
    EXPECT_EQ(At(1, kW - 1, 1), 255);
}

// ---- Pages in a window -----------------------------------------------------------------------

constexpr int kWinW = 1000;
constexpr int kWinH = 700;

class ParamPageTest : public CutoutPageTestBase {
public:
    void SetUp() override
    {
        UiTest::SetUp();
        static ScratchFolder home;
        ASSERT_NO_FATAL_FAILURE(PrepareCutoutProgram(home));
        // Each case installs the batch keying it needs.
        services.batchChromakey = nullptr;
        window = std::make_unique<CutoutPageTestWindow>(HeadlessOptions(kWinW, kWinH));
        ASSERT_TRUE(window->CreateAndInitialise(u"test"));
        ASSERT_NO_FATAL_FAILURE(ShowCutoutWindow(*window, kWinW, kWinH));
        FrameAndPaint(*window);
    }
    void TearDown() override
    {
        AlgorithmThread.WaitUntilIdle(-1);
        window.reset();
        AnimationsEnabled = 1;
        ResetKeyState();
        UiTest::TearDown();
    }
    CCutoutPage* Open(const PixelBuffer* image, int kind) { return OpenCutoutPage(*window, image, kind); }
    void Drag(const std::vector<POINT>& path)
    {
        Mouse(QEvent::MouseMove, path.front(), Qt::NoButton);
        Mouse(QEvent::MouseButtonPress, path.front(), Qt::LeftButton);
        for (size_t i = 1; i < path.size(); ++i) {
            // In steps, as a hand moves.
            const POINT a = path[i - 1], b = path[i];
            for (int k = 1; k <= 8; ++k)
                Mouse(QEvent::MouseMove, {a.x + (b.x - a.x) * k / 8, a.y + (b.y - a.y) * k / 8}, Qt::LeftButton);
        }
        Mouse(QEvent::MouseButtonRelease, path.back(), Qt::NoButton);
        PumpMessagesUntilIdle();
    }
    std::unique_ptr<CutoutPageTestWindow> window;
};

TEST_F(ParamPageTest, DraggedStrokesGrowRegionsAndCreateCutsOutTheObject)
{
    // A warm ellipse on a cool, slightly shaded backdrop.
    constexpr int w = 200, h = 150;
    auto inObject = [](int x, int y) {
        const double dx = (x - 100) / 55.0, dy = (y - 75) / 40.0;
        return dx * dx + dy * dy <= 1.0;
    };
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra16Buffer(image, w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            Bgra16Row(image, y)[x] = inObject(x, y) ? Bgra16Pixel{6000, 14000, 50000, 0xFFFF}
                                                    : Bgra16Pixel{static_cast<uint16_t>(42000 + 40 * x), 20000, 5000, 0xFFFF};
    CCutoutPage* page = Open(image, kMaskPageInsideOutside);
    ASSERT_NE(page, nullptr);
    auto* inout = static_cast<CInOutMaskPage*>(page);
    auto* params = dynamic_cast<CInOutParamPage*>(inout->ParamPage());
    ASSERT_NE(params, nullptr);
    EXPECT_FALSE(params->CreateButton().enabled.load());
    EXPECT_FALSE(params->Panel().FindItem(kInOutMiddleStroke)->enabled);
    EXPECT_FALSE(params->Panel().FindItem(kInOutOutsideFill)->enabled);
    // The outline tools come with the cut-out library: each writes its own plane and tells the page.
    for (const auto& [tool, plane] : {std::pair{params->InsidePolygon(), 0}, std::pair{params->OutsidePolygon(), 1}}) {
        auto* polygon = dynamic_cast<CMaskInOutPolygon*>(tool);
        ASSERT_NE(polygon, nullptr);
        EXPECT_EQ(polygon->PlaneIndex(), plane);
        EXPECT_EQ(polygon->Params(), params);
    }
    EXPECT_TRUE(params->Panel().FindItem(kInOutInsidePolygon)->enabled);
    EXPECT_TRUE(params->Panel().FindItem(kInOutOutsidePolygon)->enabled);

    // Outside strokes first, around the border: the regions wait for the other kind.
    ClickItem(params->Panel(), kInOutOutsideStroke);
    ASSERT_EQ(page->ActiveTool(), &params->OutsideStroke());
    EXPECT_EQ(params->OutsideStroke().Kind(), kStrokeKindOutside);
    EXPECT_EQ(page->View().Mode(), kMaskViewReference);
    EXPECT_TRUE(params->Switches().showOutside.load());
    EXPECT_TRUE(params->Switches().strokesShown.load());
    EXPECT_TRUE(params->Panel().FindItem(kInOutShowOutside)->checked);
    EXPECT_TRUE(params->Panel().FindItem(kInOutOutsideStroke)->checked);
    Drag({WindowPointOf(page, {12, 12}), WindowPointOf(page, {188, 12}), WindowPointOf(page, {188, 138}),
          WindowPointOf(page, {12, 138}), WindowPointOf(page, {12, 14})});
    EXPECT_EQ(params->OutsideStroke().StrokeKinds(), 2);
    EXPECT_EQ(page->workspace.Plane(0)->data, nullptr);
    EXPECT_FALSE(params->CreateButton().enabled.load());

    // An inside stroke across the object grows both regions.
    ClickItem(params->Panel(), kInOutInsideStroke);
    ASSERT_EQ(page->ActiveTool(), &params->InsideStroke());
    EXPECT_EQ(params->InsideStroke().Kind(), kStrokeKindInside);
    Drag({WindowPointOf(page, {70, 75}), WindowPointOf(page, {130, 75}), WindowPointOf(page, {100, 55})});
    EXPECT_EQ(params->InsideStroke().StrokeKinds(), 3);
    ASSERT_NE(page->workspace.Plane(0)->data, nullptr);
    ASSERT_NE(page->workspace.Plane(1)->data, nullptr);
    EXPECT_TRUE(params->CreateButton().enabled.load());
    EXPECT_EQ(params->CreateButton().opacity.load(), 255);
    EXPECT_TRUE(params->Panel().FindItem(kInOutMiddleStroke)->enabled);
    EXPECT_TRUE(params->Panel().FindItem(kInOutOutsideFill)->enabled);
    // Nothing was cut yet: strokes and regions never touch the mask.
    EXPECT_EQ(Bgra16Row(page->WorkingImage(), 5)[5].a, 0xFFFF);

    // The edge brush turns both overlays on; the show items toggle them.
    params->Switches().showInside = 0;
    params->Switches().showOutside = 0;
    ClickItem(params->Panel(), kInOutMiddleStroke);
    ASSERT_EQ(page->ActiveTool(), &params->MiddleStroke());
    EXPECT_TRUE(params->Switches().showInside.load());
    EXPECT_TRUE(params->Switches().showOutside.load());
    EXPECT_EQ(params->MiddleStroke().Brush().size, StrokeBrushSize(kStrokeKindRegions, w, h));
    ClickItem(params->Panel(), kInOutShowOutside);
    EXPECT_FALSE(params->Switches().showOutside.load());
    EXPECT_FALSE(params->Panel().FindItem(kInOutShowOutside)->checked);

    // A real click of the inside seed tool on an undecided pixel marks it inside.
    ClickItem(params->Panel(), kInOutInsideFill);
    ASSERT_EQ(page->ActiveTool(), &params->InsideFill());
    EXPECT_TRUE(params->Switches().showInside.load());
    POINT undecided{-1, -1};
    const PixelBuffer* sure = page->workspace.Plane(0);
    const PixelBuffer* possible = page->workspace.Plane(1);
    for (int x = 100; x < w - 2 && undecided.x < 0; ++x)
        if (sure->data[75 * w + x] < 255 && possible->data[75 * w + x] > 0)
            undecided = {x, 75};
    ASSERT_GE(undecided.x, 0);
    Click(WindowPointOf(page, undecided));
    ASSERT_EQ(params->InsideFill().Seeds().size(), 1u);
    EXPECT_EQ(params->InsideFill().Seeds()[0].x, undecided.x);
    EXPECT_EQ(sure->data[75 * w + undecided.x], 255);
    EXPECT_EQ(sure->data[76 * w + undecided.x], 255);

    // Create: the view comes back from the reference image, the alpha is the object.
    ClickSprite(&params->CreateButton());
    EXPECT_EQ(page->ActiveTool(), nullptr);
    EXPECT_EQ(page->View().Mode(), kMaskViewNormal);
    ASSERT_TRUE(WaitPumping([&] { return RunFinished(page) && page->UndoLog().Count() == 1; }));
    EXPECT_EQ(page->ErrorsShown(), 0);
    EXPECT_EQ(inout->RunMode(), 2);
    EXPECT_EQ(std::u16string(params->CreateButton().Text()), MaskText(u"maskinoutapply"));
    int both = 0, either = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool ours = Bgra16Row(page->WorkingImage(), y)[x].a >= 0x8000;
            both += ours && inObject(x, y);
            either += ours || inObject(x, y);
        }
    ASSERT_GT(either, 0);
    EXPECT_GE(static_cast<double>(both) / either, 0.9) << both << " of " << either;
    // The overlays are off after the run; the curve shows the new mask.
    EXPECT_FALSE(params->Switches().showInside.load());
    ASSERT_TRUE(WaitPumping([&] { return params->Curve().Source() != nullptr; }));
    EXPECT_EQ(params->Curve().Source()->width, 512);
    EXPECT_EQ(params->Curve().Source()->height, 384);

    // The stroke brush's Reset item in the options bar drops every stroke.
    ClickItem(params->Panel(), kInOutOutsideStroke);
    ASSERT_EQ(page->ActiveTool(), &params->OutsideStroke());
    ASSERT_NE(page->workspace.Plane(2)->data, nullptr);
    ClickItem(params->OutsideStroke().Panel(), kMaskRestoreColourItemId);
    EXPECT_EQ(page->workspace.Plane(2)->data, nullptr);
    EXPECT_EQ(params->OutsideStroke().StrokeKinds(), 0);
    EXPECT_NE(page->workspace.Plane(0)->data, nullptr);  // the regions stay
}

TEST_F(ParamPageTest, TheChromaKeyPageDragsSpreadsWaitsForApplyAndOffersTheBatch)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra16Buffer(image, 160, 120));
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            Bgra16Row(image, y)[x] = x >= 60 && x < 100 && y >= 40 && y < 80 ? Bgra16Pixel{40000, 8000, 50000, 0xFFFF}
                                                                           : Bgra16Pixel{3000, 48000, 4000, 0xFFFF};
    CCutoutPage* page = Open(image, kMaskPageChromaKey);
    ASSERT_NE(page, nullptr);
    auto* blue = static_cast<CBlueMaskPage*>(page);
    auto* params = dynamic_cast<CBlueMaskParamPage*>(blue->ParamPage());
    ASSERT_NE(params, nullptr);
    EXPECT_FALSE(params->ApplyButton().enabled.load());
    EXPECT_FALSE(params->BatchButton().enabled.load());
    EXPECT_EQ(params->EdgeSlider().Value(), 2);

    // Before a key a changed slider leaves apply greyed, and the range is a flat grey.
    params->FeatherSlider().SetValue(3, true);
    PumpMessagesUntilIdle();
    EXPECT_FALSE(params->ApplyButton().enabled.load());
    EXPECT_TRUE(params->Range().Grey());

    // A press beside the picture picks nothing.
    ClickSprite(&params->PickerButton());
    ASSERT_EQ(page->ActiveTool(), &params->Picker());
    POINT beside = WindowPointOf(page, {159, 60});
    beside.x += 40;
    Click(beside);
    EXPECT_TRUE(blue->Samples().empty());
    EXPECT_FALSE(page->RunActive());
    Click(WindowPointOf(page, {10, 10}));
    ASSERT_TRUE(WaitPumping([&] { return blue->Samples().size() == 1 && RunFinished(page) && page->UndoLog().Count() == 1; }));
    EXPECT_EQ(blue->KeyParams().featherRadius, 3);
    EXPECT_FALSE(params->Range().Grey());
    EXPECT_FALSE(params->ApplyButton().enabled.load());
    // The batch keying is not installed: its button stays greyed after the run.
    EXPECT_FALSE(params->BatchButton().enabled.load());

    // Real drags of the handles: the lower one off the left edge, then onto the centre.
    FrameAndPaint(*window);
    CSChromeRange& range = params->Range();
    const int W = range.Width(), H = range.Height(), c = W / 2;
    auto handlePoint = [&](int k) {
        POINT at;
        const RECT r = range.HandleRect(k);
        range.PointToWindow(&at, {(r.left + r.right) / 2, H - 4});
        return at;
    };
    auto rangePoint = [&](int x) {
        POINT at;
        range.PointToWindow(&at, {x, H - 4});
        return at;
    };
    Drag({handlePoint(0), rangePoint(-20)});
    EXPECT_EQ(range.LowerSpread(), 10000);
    EXPECT_TRUE(params->ApplyButton().enabled.load());
    FrameAndPaint(*window);
    Drag({handlePoint(0), rangePoint(c)});
    EXPECT_EQ(range.LowerSpread(), 500);
    FrameAndPaint(*window);
    // The upper one never follows the pointer to the left of the centre.
    Mouse(QEvent::MouseMove, handlePoint(1), Qt::NoButton);
    Mouse(QEvent::MouseButtonPress, handlePoint(1), Qt::LeftButton);
    Mouse(QEvent::MouseMove, rangePoint(c - 30), Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, rangePoint(c - 30), Qt::NoButton);
    PumpMessagesUntilIdle();
    EXPECT_EQ(range.UpperSpread(), kChromeUpperStart);
    FrameAndPaint(*window);
    Drag({handlePoint(1), rangePoint(W + 20)});
    EXPECT_EQ(range.UpperSpread(), 10000);

    // Apply runs with the new spreads and greys itself; a curve raised to full keeps every pixel.
    std::vector<CurveBoxPoint> raised = params->Curve().Points();
    raised[0].y = 65535;
    params->Curve().SetPoints(std::move(raised));
    params->Curve().BuildLut(true);
    ClickSprite(&params->ApplyButton());
    EXPECT_FALSE(params->ApplyButton().enabled.load());
    ASSERT_TRUE(WaitPumping([&] { return RunFinished(page) && page->UndoLog().Count() == 1 && page->UndoLog().Current() == 0; }));
    EXPECT_EQ(blue->KeyParams().toleranceBelow, 500);
    EXPECT_EQ(blue->KeyParams().toleranceAbove, 10000);
    for (int y = 0; y < 120; y += 7)
        for (int x = 0; x < 160; x += 7)
            ASSERT_EQ(Bgra16Row(page->WorkingImage(), y)[x].a, 0xFFFF) << x << " " << y;

    // Installed, the batch keying is offered after a key run and gets the curve's table.
    std::vector<uint16_t> handed;
    services.batchChromakey = [&](CBlueMaskPage* p, const std::vector<uint16_t>& table) {
        EXPECT_EQ(p, blue);
        handed = table;
    };
    params->UpdateBatchButton();
    ASSERT_TRUE(params->BatchButton().enabled.load());
    ClickSprite(&params->BatchButton());
    ASSERT_EQ(handed.size(), 65536u);
    EXPECT_EQ(handed[0], 65535);
}

TEST_F(ParamPageTest, AGreyKeyShowsAFlatRangeThatCannotBeDragged)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(MakePatternBgra16(image, 64, 48));
    CCutoutPage* page = Open(image, kMaskPageChromaKey);
    ASSERT_NE(page, nullptr);
    auto* params = dynamic_cast<CBlueMaskParamPage*>(static_cast<CBlueMaskPage*>(page)->ParamPage());
    ASSERT_NE(params, nullptr);
    Bgra16Pixel grey{40000, 40000, 40000, 65535};
    Bgra16Pixel hsl = grey;
    RgbToHsl16(&hsl.b, 1);
    params->SetKeyColour(grey, hsl);
    FrameAndPaint(*window);
    CSChromeRange& range = params->Range();
    ASSERT_TRUE(range.Grey());
    {
        std::lock_guard<std::recursive_mutex> guard(range.lock);
        for (POINT p : {POINT{0, 0}, POINT{range.Width() / 2, range.Height() - 3}, POINT{range.Width() - 1, 10}}) {
            const uint8_t* px = Bgra8PixelAddress(&range.backBuffer, p.x, p.y);
            EXPECT_EQ(px[0], 200);
            EXPECT_EQ(px[1], 200);
            EXPECT_EQ(px[2], 200);
        }
    }
    // Where the lower handle would sit, a drag changes nothing.
    const int dl = range.Width() / 2 - range.Width() * kChromeLowerStart / 20000;
    POINT from, to;
    range.PointToWindow(&from, {dl, range.Height() - 4});
    range.PointToWindow(&to, {0, range.Height() - 4});
    Drag({from, to});
    EXPECT_EQ(range.LowerSpread(), kChromeLowerStart);
    EXPECT_FALSE(params->ApplyButton().enabled.load());

    // A coloured key draws the band: black handle columns, the key's hue in the top half.
    Bgra16Pixel green{3000, 48000, 4000, 65535};
    hsl = green;
    RgbToHsl16(&hsl.b, 1);
    params->SetKeyColour(green, hsl);
    FrameAndPaint(*window);
    std::lock_guard<std::recursive_mutex> guard(range.lock);
    const uint8_t* handleColumn = Bgra8PixelAddress(&range.backBuffer, dl, 2);
    EXPECT_EQ(handleColumn[0] + handleColumn[1] + handleColumn[2], 0);
    const uint8_t* centreTop = Bgra8PixelAddress(&range.backBuffer, range.Width() / 2 + 1, 2);
    EXPECT_GT(centreTop[1], 200);  // green, full saturation
    EXPECT_LT(centreTop[2], 60);
    // The bottom half at the centre is black: the key removes that hue fully.
    const uint8_t* centreBottom = Bgra8PixelAddress(&range.backBuffer, range.Width() / 2 + 1, range.Height() - 14);
    EXPECT_LT(centreBottom[1], 10);
}

}  // namespace inout_param_test
