// The outline tools and the refining brushes on cut-out pages in a real main window: where an
// outline closes at 100 % and 25 %, what adding and cutting write with and without restored
// colours, lassos (one drag pixel changes nothing) and a right click that cancels, the region-plane
// outline's replace, union and subtract, and a re-matte and a spill stroke dragged over hair. The
// same hair scenario runs under a virtual X server with xdotool (cutout_editor_under_xvfb), saving
// a screenshot after each step.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/app_test_support.h"
#include "app/contracts/application_data.h"
#include "app/contracts/cutout_pages.h"
#include "app/main_window.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/resample8.h"
#include "formats/pixel_file.h"
#include "masking/cutout_page.h"
#include "masking/mask_brushes.h"
#include "masking/mask_select_tools.h"
#include "masking/masking.h"
#include "platform/presenter.h"
#include "support/cutout_page_support.h"
#include "ui/animation_switch.h"
#include "ui/dialog_test_support.h"
#include "ui/engine_bridge.h"
#include "ui/input_router.h"
#include "ui/resource_manager.h"
#include "ui/sprite_registry.h"

namespace mask_refining_page_test {
namespace {

namespace fs = std::filesystem;

constexpr int kRefinePageW = 1000;
constexpr int kRefinePageH = 700;

Bgra16Pixel RefinePageSrgb(int r, int g, int b)
{
    return {SrgbDecode(static_cast<uint8_t>(b)), SrgbDecode(static_cast<uint8_t>(g)), SrgbDecode(static_cast<uint8_t>(r)), 0xFFFF};
}

// Hair over a green backdrop: a brown head at the bottom and 3-px strands rising from it, their
// upper part tinted by the backdrop's green. A rough key kept everything below row 30 opaque,
// the gaps between the strands too.
constexpr int kHairW = 240;
constexpr int kHairH = 180;
constexpr int kHairTop = 30;
constexpr int kHeadTop = 130;
constexpr int kTintBottom = 75;

int StrandLeft(int strand, int y)
{
    return 14 + 16 * strand + static_cast<int>(std::lround(3 * std::sin(y / 15.0 + strand)));
}

bool OnStrand(int x, int y)
{
    if (y < 40 || y >= kHeadTop)
        return false;
    for (int s = 0; s < 14; ++s)
        if (x >= StrandLeft(s, y) && x < StrandLeft(s, y) + 3)
            return true;
    return false;
}

// Functions, not constants: the transfer tables are built when the test starts.
Bgra16Pixel HairBackdrop()
{
    return RefinePageSrgb(40, 170, 60);
}
Bgra16Pixel HairColour()
{
    return RefinePageSrgb(110, 75, 45);
}
Bgra16Pixel HairTinted()
{
    return RefinePageSrgb(95, 140, 85);
}

bool MakeHairFixture(PixelBuffer* image)
{
    if (!AllocBgra16Buffer(image, kHairW, kHairH))
        return false;
    for (int y = 0; y < kHairH; ++y)
        for (int x = 0; x < kHairW; ++x) {
            Bgra16Pixel p = HairBackdrop();
            if (y >= kHeadTop)
                p = RefinePageSrgb(90, 60, 40);
            else if (OnStrand(x, y))
                p = y < kTintBottom ? HairTinted() : HairColour();
            p.a = y >= kHairTop ? 0xFFFF : 0;
            Bgra16Row(image, y)[x] = p;
        }
    return true;
}

// Moves and presses the pointer: by Qt events, or through the X server with xdotool.
class RefinePointer {
public:
    virtual ~RefinePointer() = default;
    virtual void Move(POINT at) = 0;
    virtual void Down() = 0;
    virtual void Up() = 0;
    void Click(POINT at)
    {
        Move(at);
        Down();
        Up();
    }
};

class RefinePageTest : public CutoutPageTestBase {
public:
    void SetUp() override
    {
        UiTest::SetUp();
        static ScratchFolder home;
        ASSERT_NO_FATAL_FAILURE(PrepareCutoutProgram(home));
        window = std::make_unique<CutoutPageTestWindow>(HeadlessOptions(kRefinePageW, kRefinePageH));
        ASSERT_TRUE(window->CreateAndInitialise(u"test"));
        ASSERT_NO_FATAL_FAILURE(ShowCutoutWindow(*window, kRefinePageW, kRefinePageH));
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
    void Mouse(QEvent::Type type, POINT at, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent event(type, QPointF(at.x, at.y), QPointF(at.x, at.y), button, held, modifiers);
        QCoreApplication::sendEvent(native, &event);
    }
    void Key(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers)
    {
        QKeyEvent event(type, key, modifiers);
        QCoreApplication::sendEvent(native, &event);
        PumpMessagesUntilIdle();
    }
    // The view's image-area point over an image pixel (what the view hands its tool).
    static POINT AreaPointOf(CCutoutPage* page, POINT image)
    {
        const RECT display = page->View().DisplayRect();
        const RECT source = page->View().SourceRect();
        const RECT area = page->View().ImageArea();
        const double s = page->View().Scale();
        return {display.left - area.left + static_cast<int>((image.x - source.left) * s),
                display.top - area.top + static_cast<int>((image.y - source.top) * s)};
    }
    static POINT WindowPointOf(CCutoutPage* page, POINT image)
    {
        const RECT area = page->View().ImageArea();
        const POINT a = AreaPointOf(page, image);
        POINT at;
        page->View().PointToWindow(&at, {a.x + area.left, a.y + area.top});
        return at;
    }
    static POINT ItemPoint(CPanelSprite& panel, int id)
    {
        const PanelItem* item = panel.FindItem(id);
        POINT c{0, 0};
        if (item)
            panel.PointToWindow(&c, {(item->rect.left + item->rect.right) / 2, (item->rect.top + item->rect.bottom) / 2});
        return c;
    }
    static uint16_t AlphaAt(CCutoutPage* page, int x, int y) { return Bgra16Row(page->WorkingImage(), y)[x].a; }
    static void SetWorking(CCutoutPage* page, const std::function<void(int x, int y, Bgra16Pixel& p)>& change)
    {
        std::lock_guard<std::mutex> guard(page->workspace.imageLock);
        PixelBuffer* working = page->WorkingImage();
        for (int y = 0; y < working->height; ++y)
            for (int x = 0; x < working->width; ++x)
                change(x, y, Bgra16Row(working, y)[x]);
    }

    // Re-matte, then spill, over the hair fixture, by pointer moves and presses only.
    void RunHairScenario(RefinePointer& pointer, const std::function<void(const char*)>& shot);

    std::unique_ptr<CutoutPageTestWindow> window;
};

class RefineQtPointer : public RefinePointer {
public:
    explicit RefineQtPointer(RefinePageTest* test) : test_(test) {}
    void Move(POINT at) override
    {
        at_ = at;
        test_->Mouse(QEvent::MouseMove, at, Qt::NoButton, down_ ? Qt::LeftButton : Qt::NoButton, modifiers);
        PumpMessagesUntilIdle();
    }
    void Down() override
    {
        down_ = true;
        test_->Mouse(QEvent::MouseButtonPress, at_, Qt::LeftButton, Qt::LeftButton, modifiers);
        PumpMessagesUntilIdle();
    }
    void Up() override
    {
        down_ = false;
        test_->Mouse(QEvent::MouseButtonRelease, at_, Qt::LeftButton, Qt::NoButton, modifiers);
        PumpMessagesUntilIdle();
    }

    // Held keys the events carry.
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;

private:
    RefinePageTest* test_;
    POINT at_{0, 0};
    bool down_ = false;
};

void RefinePageTest::RunHairScenario(RefinePointer& pointer, const std::function<void(const char*)>& shot)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(MakeHairFixture(image));
    CCutoutPage* page = Open(image, kMaskPageChromaKey);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->View().Scale(), 1.0);
    shot("refine_hair_start.png");

    // The re-matte brush: an object sample on the head, a backdrop sample above the key.
    pointer.Click(ItemPoint(page->Palette().Panel(), kMaskItemMatteTool));
    auto* matte = dynamic_cast<CMaskReMatte*>(page->Palette().ToolOf(kMaskItemMatteTool));
    ASSERT_NE(matte, nullptr);
    ASSERT_TRUE(WaitPumping([&] { return page->ActiveTool() == matte; }));
    // The first motion after the click reaches the window as its leaving the palette; a later one
    // moves over the picture. A busy X server can merge the two, so the pointer is nudged back and
    // forth until the brush has taken it.
    pointer.Move(WindowPointOf(page, {118, 150}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool hovering = false;
    for (int nudge = 0; !hovering && std::chrono::steady_clock::now() < deadline; ++nudge) {
        pointer.Move(WindowPointOf(page, {nudge % 2 ? 119 : 120, 150}));
        hovering = WaitPumping([&] { return matte->Hover() == kMatteHoverForeground; }, 1000);
    }
    ASSERT_TRUE(hovering) << matte->Hover();
    // Offering a sample shows the original.
    EXPECT_EQ(page->View().Mode(), kMaskViewReference);
    pointer.Down();
    pointer.Up();
    ASSERT_TRUE(WaitPumping([&] { return matte->Foreground().size() == 1; }));
    pointer.Move(WindowPointOf(page, {120, 10}));
    ASSERT_TRUE(WaitPumping([&] { return matte->Hover() == kMatteHoverBackground; })) << matte->Hover();
    pointer.Down();
    pointer.Up();
    ASSERT_TRUE(WaitPumping([&] { return matte->Background().size() == 1; }));
    shot("refine_hair_samples.png");

    // With both kinds the brush paints over the opaque hair: a drag across the strands.
    const int row = 100;  // below the tinted part
    const int undoBefore = page->UndoLog().Count();
    pointer.Move(WindowPointOf(page, {6, row}));
    ASSERT_TRUE(WaitPumping([&] { return matte->Hover() == kMatteHoverPaint; })) << matte->Hover();
    EXPECT_EQ(page->View().Mode(), kMaskViewNormal);
    pointer.Down();
    ASSERT_TRUE(WaitPumping([&] { return matte->Stroking() != 0; }));
    for (int x = 6; x <= 234; x += 6)
        pointer.Move(WindowPointOf(page, {x, row}));
    pointer.Up();
    ASSERT_TRUE(WaitPumping([&] { return matte->Stroking() == 0; }));
    // The first edit also stored the state before it.
    EXPECT_EQ(page->UndoLog().Count(), undoBefore + (undoBefore == 0 ? 2 : 1));
    EXPECT_EQ(page->UndoLog().Entries().back().kind, kMaskUndoRect);
    // Between the strands the backdrop went; the strands stayed.
    int gaps = 0, strands = 0;
    for (int x = 10; x < 230; ++x) {
        if (OnStrand(x, row)) {
            ++strands;
            EXPECT_GT(AlphaAt(page, x, row), 0x8000) << x;
        } else if (!OnStrand(x - 1, row) && !OnStrand(x + 1, row)) {
            ++gaps;
            EXPECT_LT(AlphaAt(page, x, row), 0x1000) << x;
        }
    }
    EXPECT_GT(strands, 20);
    EXPECT_GT(gaps, 100);
    // Off the stroke the rough key stays.
    EXPECT_EQ(AlphaAt(page, 9, 85), 0xFFFF);
    shot("refine_hair_rematted.png");

    // The spill brush: the spill hue from a tinted strand, the target from an untinted one.
    pointer.Click(ItemPoint(page->Palette().Panel(), kMaskItemDesatTool));
    auto* spill = dynamic_cast<CMaskDesatTool*>(page->Palette().ToolOf(kMaskItemDesatTool));
    ASSERT_NE(spill, nullptr);
    ASSERT_TRUE(WaitPumping([&] { return page->ActiveTool() == spill; }));
    EXPECT_EQ(spill->State(), 1);
    const int tintRow = 50;
    const POINT tinted{StrandLeft(5, tintRow) + 1, tintRow};
    pointer.Move(WindowPointOf(page, {tinted.x - 2, tinted.y}));
    pointer.Click(WindowPointOf(page, tinted));
    ASSERT_TRUE(WaitPumping([&] { return spill->State() == 0; }));
    Bgra16Pixel hsl = HairTinted();
    RgbToHsl16(&hsl.b, 1);
    EXPECT_NEAR(spill->SpillHue(), hsl.r, 2);
    pointer.Click(ItemPoint(spill->Panel(), kDesatTargetId));
    ASSERT_TRUE(WaitPumping([&] { return spill->State() == 2; }));
    const POINT brown{StrandLeft(7, 110) + 1, 110};
    pointer.Move(WindowPointOf(page, {brown.x - 2, brown.y}));
    pointer.Click(WindowPointOf(page, brown));
    ASSERT_TRUE(WaitPumping([&] { return spill->State() == 0; }));
    shot("refine_hair_spill_chosen.png");

    const int undoSpill = page->UndoLog().Count();
    pointer.Move(WindowPointOf(page, {6, tintRow}));
    pointer.Move(WindowPointOf(page, {8, tintRow}));
    ASSERT_TRUE(WaitPumping([&] { return spill->Capturing() != 0; }));
    pointer.Down();
    ASSERT_TRUE(WaitPumping([&] { return spill->Stroking() != 0; }));
    for (int x = 8; x <= 234; x += 6)
        pointer.Move(WindowPointOf(page, {x, tintRow}));
    pointer.Up();
    ASSERT_TRUE(WaitPumping([&] { return page->UndoLog().Count() == undoSpill + 1; }));
    int changed = 0;
    for (int x = 10; x < 230; ++x) {
        if (!OnStrand(x, tintRow) || !OnStrand(x - 1, tintRow) || !OnStrand(x + 1, tintRow))
            continue;
        const Bgra16Pixel p = Bgra16Row(page->WorkingImage(), tintRow)[x];
        // The green cast is gone: red leads green as in the untinted hair; the mask stays.
        EXPECT_GT(p.r, p.g) << x;
        EXPECT_EQ(p.a, 0xFFFF) << x;
        ++changed;
    }
    EXPECT_GT(changed, 8);
    // Below the stroke the tint stays.
    const Bgra16Pixel untouched = Bgra16Row(page->WorkingImage(), 70)[StrandLeft(5, 70) + 1];
    EXPECT_GT(untouched.g, untouched.r);
    shot("refine_hair_spill_removed.png");
}

TEST_F(RefinePageTest, AReMatteAndASpillStrokeDraggedOverHairCutTheGapsAndTheCast)
{
    RefineQtPointer pointer(this);
    RunHairScenario(pointer, [](const char*) {});
}

TEST_F(RefinePageTest, AReMatteStrokeEndsWhereThePointerLeavesThePicture)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(MakeHairFixture(image));
    CCutoutPage* page = Open(image, kMaskPageChromaKey);
    ASSERT_NE(page, nullptr);
    RefineQtPointer pointer(this);
    pointer.Click(ItemPoint(page->Palette().Panel(), kMaskItemMatteTool));
    auto* matte = dynamic_cast<CMaskReMatte*>(page->Palette().ToolOf(kMaskItemMatteTool));
    ASSERT_NE(matte, nullptr);
    ASSERT_TRUE(WaitPumping([&] { return page->ActiveTool() == matte; }));
    matte->AddSample({120, 150}, true);
    matte->AddSample({120, 10}, false);
    // The first motion after the palette's click leaves the palette; the second reaches the view.
    pointer.Move(WindowPointOf(page, {18, 100}));
    pointer.Move(WindowPointOf(page, {20, 100}));
    ASSERT_TRUE(WaitPumping([&] { return matte->Hover() == kMatteHoverPaint; })) << matte->Hover();
    pointer.Down();
    ASSERT_TRUE(WaitPumping([&] { return matte->Stroking() != 0; }));
    pointer.Move(WindowPointOf(page, {60, 100}));
    const int entries = page->UndoLog().Count();
    // Off the picture the stroke ends; the button comes up over the palette.
    pointer.Move(WindowPointOf(page, {60, -40}));
    ASSERT_TRUE(WaitPumping([&] { return matte->Stroking() == 0; }));
    EXPECT_EQ(page->UndoLog().Count(), entries + 1);
    EXPECT_LT(AlphaAt(page, StrandLeft(2, 100) + 8, 100), 0x1000);
    pointer.Move(ItemPoint(page->Palette().Panel(), kMaskItemPaintTool));
    pointer.Up();
    EXPECT_EQ(page->ActiveTool(), matte);
    // Back over the picture with the button up nothing is painted.
    const int x = StrandLeft(9, 100) + 6;  // x + 2 lies between two strands
    pointer.Move(WindowPointOf(page, {x, 100}));
    pointer.Move(WindowPointOf(page, {x + 4, 100}));
    EXPECT_EQ(AlphaAt(page, x + 2, 100), 0xFFFF);
}

TEST_F(RefinePageTest, TheBrushFootprintAndTheZoomReadoutShowAtEveryZoom)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra16Buffer(image, 400, 300));
    for (int i = 0; i < 400 * 300; ++i)
        Bgra16Pixels(image)[i] = {20000, 20000, 20000, 0xFFFF};
    CCutoutPage* page = Open(image, kMaskPageChromaKey);
    ASSERT_NE(page, nullptr);
    auto* brush = dynamic_cast<CMaskPaintTool*>(page->Palette().ToolOf(kMaskItemPaintTool));
    ASSERT_NE(brush, nullptr);
    ASSERT_TRUE(page->SetActiveTool(brush));
    const PixelBuffer& tip = brush->Brush().mask;
    ASSERT_NE(tip.data, nullptr);
    // The footprint is the tip in white, its alpha the tip's, scaled to the view's zoom.
    ScopedPixelBuffer white;
    ASSERT_TRUE(AllocBgra8Buffer(white, tip.width, tip.height));
    for (int i = 0; i < tip.width * tip.height; ++i) {
        uint8_t* px = white->data + 4 * i;
        px[0] = px[1] = px[2] = 255;
        px[3] = tip.data[i];
    }
    const RECT area = page->View().ImageArea();
    for (const double scale : {0.5, 2.0}) {
        SCOPED_TRACE(scale);
        page->View().SetScale(scale);
        page->View().SetOrigin(0, 0);
        const POINT at = AreaPointOf(page, {100, 100});
        brush->OnMouseMove(false, at, at);
        ScopedPixelBuffer overlay, footprint;
        ASSERT_TRUE(AllocBgra8Buffer(overlay, area.right - area.left, area.bottom - area.top));
        brush->Draw(overlay, 0);
        const int side = std::max(1, static_cast<int>(tip.width * scale));
        RectI32 whole{0, 0, 0, 0};
        ASSERT_TRUE(ScaleBgra8Buffer(white, footprint, side, side, 2, &whole));
        const POINT centre = brush->LastPoint();
        int worst = 0, shown = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const int ox = centre.x - side / 2 + x, oy = centre.y - side / 2 + y;
                ASSERT_TRUE(ox >= 0 && oy >= 0 && ox < overlay->width && oy < overlay->height);
                const int got = Bgra8PixelAddress(overlay, ox, oy)[3];
                worst = std::max(worst, std::abs(got - 64 * Bgra8PixelAddress(footprint, x, y)[3] / 256));
                shown += got > 0;
            }
        EXPECT_LE(worst, 1);
        EXPECT_GT(shown, side * side / 4);

        // The readout above the picture says the zoom, and the panel draws it.
        FrameAndPaint(*window);
        CPanelSprite& panel = page->View().ZoomPanel();
        std::lock_guard<std::recursive_mutex> guard(panel.lock);
        const PanelItem* readout = panel.FindItem(kMaskViewZoomItemReadout);
        ASSERT_NE(readout, nullptr);
        EXPECT_EQ(std::u16string(readout->name), scale == 0.5 ? u"50%" : u"200%");
        ASSERT_NE(readout->nameImage.data, nullptr);
        const RECT r = readout->rect;
        ASSERT_NE(panel.backBuffer.data, nullptr);
        const uint8_t* corner = Bgra8PixelAddress(&panel.backBuffer, r.left + 1, r.top + 1);
        int text = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                text += std::abs(Bgra8PixelAddress(&panel.backBuffer, x, y)[1] - corner[1]) > 40;
        EXPECT_GT(text, 10);
    }
}

TEST_F(RefinePageTest, AnOutlineClosesWithinThreeScreenPixelsOfItsFirstCorner)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra16Buffer(image, 400, 300));
    for (int i = 0; i < 400 * 300; ++i)
        Bgra16Pixels(image)[i] = {20000, 20000, 20000, 0xFFFF};
    CCutoutPage* page = Open(image, kMaskPageChromaKey);
    ASSERT_NE(page, nullptr);
    auto* tool = dynamic_cast<CModifySelectTool*>(page->Palette().ToolOf(kMaskItemSelectTool));
    ASSERT_NE(tool, nullptr);
    ASSERT_TRUE(page->SetActiveTool(tool));
    struct Case {
        double scale;
        int offset;  // image pixels from the first corner, in x and in y
        bool closes;
    };
    const Case cases[] = {{1.0, 3, true}, {1.0, 4, false}, {1.0, -3, true}, {0.25, 12, true}, {0.25, 16, false}};
    for (const Case& c : cases) {
        page->View().SetScale(c.scale);
        page->View().SetOrigin(0, 0);
        SetWorking(page, [](int, int, Bgra16Pixel& p) { p.a = 0xFFFF; });
        const POINT corners[] = {{100, 100}, {200, 100}, {200, 200}, {100 + c.offset, 100 + c.offset}};
        for (const POINT& corner : corners) {
            const POINT at = AreaPointOf(page, corner);
            tool->OnMouseMove(false, at, at);
            tool->OnMouseDown(true, at, 0);
        }
        EXPECT_EQ(!tool->Drawing(), c.closes) << c.scale << " " << c.offset;
        EXPECT_EQ(AlphaAt(page, 180, 120) == 0, c.closes) << c.scale << " " << c.offset;
        if (!c.closes) {
            EXPECT_EQ(tool->Points().size(), 4u);
            // Right clicks take the corners back one by one; the last one ends the outline.
            for (int i = 0; i < 4; ++i)
                tool->OnMouseDown(false, AreaPointOf(page, {150, 150}), 0);
            EXPECT_FALSE(tool->Drawing());
            EXPECT_EQ(AlphaAt(page, 180, 120), 0xFFFF);
        }
    }
}

TEST_F(RefinePageTest, AddingAndCuttingWriteTheMaskAndRestoreColoursOnlyWhenAsked)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra16Buffer(image, 120, 100));
    for (int i = 0; i < 120 * 100; ++i)
        Bgra16Pixels(image)[i] = {40000, 30000, 20000, 0xFFFF};
    CCutoutPage* page = Open(image, kMaskPageChromaKey);
    ASSERT_NE(page, nullptr);
    auto* tool = dynamic_cast<CModifySelectTool*>(page->Palette().ToolOf(kMaskItemSelectTool));
    ASSERT_NE(tool, nullptr);
    ASSERT_TRUE(page->SetActiveTool(tool));
    ASSERT_GE(page->UndoLog().Count(), 1);  // the state before the first edit
    EXPECT_TRUE(tool->RestoresColours());
    const Bgra16Pixel start{1000, 2000, 3000, 30000};
    struct Case {
        int add, restore;
        uint16_t alpha;
        bool colourFromReference;
    };
    const Case cases[] = {{0, 1, 0, false}, {0, 0, 0, false}, {1, 1, 0xFFFF, true}, {1, 0, 0xFFFF, false}};
    // A triangle: its slanted side covers pixels in part.
    const std::vector<POINT> triangle{{20, 20}, {80, 20}, {20, 80}};
    for (const Case& c : cases) {
        SetWorking(page, [&](int, int, Bgra16Pixel& p) { p = start; });
        tool->SetAdds(c.add != 0);
        tool->SetRestoresColours(c.restore != 0);
        const int entries = page->UndoLog().Count();
        ASSERT_TRUE(tool->ApplyOutline(triangle));
        const Bgra16Pixel inside = Bgra16Row(page->WorkingImage(), 30)[30];
        EXPECT_EQ(inside.a, c.alpha) << c.add << c.restore;
        EXPECT_EQ(inside.r, c.colourFromReference ? 20000 : 3000) << c.add << c.restore;
        EXPECT_EQ(inside.b, c.colourFromReference ? 40000 : 1000) << c.add << c.restore;
        // Outside: untouched.
        const Bgra16Pixel outside = Bgra16Row(page->WorkingImage(), 70)[70];
        EXPECT_EQ(outside.a, 30000);
        EXPECT_EQ(outside.r, 3000);
        // On the slanted side the change is partial.
        int partial = 0;
        for (int x = 20; x < 80; ++x) {
            const Bgra16Pixel p = Bgra16Row(page->WorkingImage(), 100 - x)[x];
            if (p.a == start.a || p.a == c.alpha)
                continue;
            ++partial;
            EXPECT_TRUE(c.add ? p.a > start.a : p.a < start.a) << x;
            if (c.colourFromReference) {
                EXPECT_GT(p.r, 3000) << x;
                EXPECT_LT(p.r, 20000) << x;
            } else {
                EXPECT_EQ(p.r, 3000) << x;
            }
        }
        EXPECT_GT(partial, 10);
        // One undo entry: the covered box.
        ASSERT_EQ(page->UndoLog().Count(), entries + 1);
        EXPECT_EQ(page->UndoLog().Entries().back().kind, kMaskUndoRect);
    }
    // Fewer than four points with the closing one: refused, nothing changes.
    const int entries = page->UndoLog().Count();
    EXPECT_FALSE(tool->ApplyOutline({{10, 10}, {50, 50}}));
    EXPECT_EQ(page->UndoLog().Count(), entries);
}

TEST_F(RefinePageTest, ALassoWithCtrlAppliesOnReleaseAndOneDragPixelChangesNothing)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra16Buffer(image, 200, 150));
    for (int i = 0; i < 200 * 150; ++i)
        Bgra16Pixels(image)[i] = {20000, 30000, 40000, 0xFFFF};
    CCutoutPage* page = Open(image, kMaskPageChromaKey);
    ASSERT_NE(page, nullptr);
    auto* tool = dynamic_cast<CModifySelectTool*>(page->Palette().ToolOf(kMaskItemSelectTool));
    ASSERT_NE(tool, nullptr);
    RefineQtPointer pointer(this);
    pointer.Click(ItemPoint(page->Palette().Panel(), kMaskItemSelectTool));
    ASSERT_EQ(page->ActiveTool(), tool);
    const int entries = page->UndoLog().Count();

    // A click, then a right click on the only corner: the outline is gone.
    pointer.Click(WindowPointOf(page, {50, 50}));
    EXPECT_TRUE(tool->Drawing());
    const POINT at = WindowPointOf(page, {50, 50});
    Mouse(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
    Mouse(QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
    PumpMessagesUntilIdle();
    EXPECT_FALSE(tool->Drawing());
    EXPECT_TRUE(tool->Points().empty());

    Key(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    pointer.modifiers = Qt::ControlModifier;
    pointer.Move(WindowPointOf(page, {60, 60}));
    EXPECT_TRUE(tool->Lasso());
    EXPECT_FALSE(tool->Adds());
    pointer.Down();
    pointer.Move(WindowPointOf(page, {61, 60}));
    pointer.Up();
    EXPECT_FALSE(tool->Drawing());
    EXPECT_EQ(AlphaAt(page, 60, 60), 0xFFFF);
    EXPECT_EQ(page->UndoLog().Count(), entries);

    // A lasso around a square cuts it as soon as the button is up.
    pointer.Move(WindowPointOf(page, {40, 40}));
    pointer.Down();
    for (int x = 40; x <= 120; x += 5)
        pointer.Move(WindowPointOf(page, {x, 40}));
    for (int y = 40; y <= 100; y += 5)
        pointer.Move(WindowPointOf(page, {120, y}));
    for (int x = 120; x >= 40; x -= 5)
        pointer.Move(WindowPointOf(page, {x, 100}));
    EXPECT_TRUE(tool->Drawing());
    EXPECT_EQ(AlphaAt(page, 80, 70), 0xFFFF);
    pointer.Up();
    Key(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    pointer.modifiers = Qt::NoModifier;
    EXPECT_FALSE(tool->Drawing());
    EXPECT_EQ(AlphaAt(page, 80, 70), 0);
    EXPECT_EQ(AlphaAt(page, 150, 70), 0xFFFF);
    EXPECT_EQ(page->UndoLog().Count(), entries + 1);

    // Without Ctrl the corners are clicked and a double click closes; with Shift held when the
    // outline starts it adds the area back.
    Key(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    pointer.modifiers = Qt::ShiftModifier;
    pointer.Move(WindowPointOf(page, {60, 50}));
    EXPECT_TRUE(tool->Adds());
    EXPECT_FALSE(tool->Lasso());
    for (const POINT p : {POINT{60, 50}, POINT{100, 50}, POINT{100, 90}})
        pointer.Click(WindowPointOf(page, p));
    Key(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
    pointer.modifiers = Qt::NoModifier;
    pointer.Move(WindowPointOf(page, {60, 90}));
    EXPECT_TRUE(tool->Adds());  // frozen while drawing
    const POINT last = WindowPointOf(page, {60, 90});
    Mouse(QEvent::MouseButtonPress, last, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, last, Qt::LeftButton, Qt::NoButton);
    Mouse(QEvent::MouseButtonDblClick, last, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, last, Qt::LeftButton, Qt::NoButton);
    PumpMessagesUntilIdle();
    EXPECT_FALSE(tool->Drawing());
    EXPECT_EQ(AlphaAt(page, 80, 70), 0xFFFF);
    EXPECT_EQ(AlphaAt(page, 110, 95), 0);
}

TEST_F(RefinePageTest, ARegionOutlineReplacesUnitesOrSubtractsByItsModifiers)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra16Buffer(image, 160, 120));
    for (int i = 0; i < 160 * 120; ++i)
        Bgra16Pixels(image)[i] = {20000, 30000, 40000, 0xFFFF};
    CCutoutPage* page = Open(image, kMaskPageInsideOutside);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->workspace.PlaneCount(), 3);
    auto* inout = static_cast<CInOutMaskPage*>(page);
    CMaskInOutPolygon tool;
    struct Release {
        CCutoutPage* page;
        ~Release() { page->SetActiveTool(nullptr); }
    } release{page};
    tool.Attach(&page->workspace, &page->View());
    ASSERT_TRUE(tool.Create(1234, nullptr, u"outline"));
    tool.SetPlane(1, inout->ParamPage());
    ASSERT_TRUE(page->SetActiveTool(&tool));
    EXPECT_EQ(page->View().Mode(), kMaskViewReference);

    PixelBuffer* plane = page->workspace.Plane(1);
    auto fillLeftHalf = [&] {
        ASSERT_TRUE(AllocPlane8Buffer(plane, 160, 120));
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x)
                plane->data[y * 160 + x] = x < 80 ? 255 : 0;
    };
    auto outline = [&](UINT key) {
        if (key)
            TrackKeyMessage(WM_KEYDOWN, key);
        tool.OnModifierKey(key);
        for (const POINT p : {POINT{60, 20}, POINT{120, 20}, POINT{120, 80}, POINT{60, 80}}) {
            const POINT at = AreaPointOf(page, p);
            tool.OnMouseMove(false, at, at);
            tool.OnMouseDown(true, at, 0);
        }
        tool.OnDoubleClick(true, AreaPointOf(page, {60, 80}), 0);
        if (key)
            TrackKeyMessage(WM_KEYUP, key);
        tool.OnModifierKey(key);
    };
    auto value = [&](int x, int y) { return plane->data[y * 160 + x]; };
    struct Case {
        UINT key;
        int mode;
        uint8_t left, square, right;  // at (20, 50), (100, 50), (140, 50)
    };
    const Case cases[] = {{0, 0, 0, 255, 0}, {VK_SHIFT, 1, 255, 255, 0}, {VK_CONTROL, -1, 255, 0, 0}};
    for (const Case& c : cases) {
        fillLeftHalf();
        outline(c.key);
        EXPECT_EQ(value(20, 50), c.left) << c.mode;
        EXPECT_EQ(value(100, 50), c.square) << c.mode;
        EXPECT_EQ(value(140, 50), c.right) << c.mode;
        EXPECT_EQ(value(70, 50), c.mode == -1 ? 0 : 255) << c.mode;
    }
    // Onto an empty plane every mode writes the outline.
    FreePixelBuffer(page->workspace.Plane(0));
    tool.SetPlane(0, inout->ParamPage());
    outline(VK_CONTROL);
    ASSERT_NE(page->workspace.Plane(0)->data, nullptr);
    EXPECT_EQ(page->workspace.Plane(0)->data[50 * 160 + 100], 255);
    ASSERT_TRUE(page->SetActiveTool(nullptr));
    EXPECT_EQ(page->View().Mode(), kMaskViewNormal);
    ASSERT_TRUE(page->SetActiveTool(&tool));
    EXPECT_EQ(page->View().Mode(), kMaskViewReference);
}

// Under a virtual X server (cutout_editor_under_xvfb): the hair scenario by xdotool, with a
// screenshot after each step.
class RefineXdoPointer : public RefinePointer {
public:
    explicit RefineXdoPointer(std::string windowId) : id_(std::move(windowId)) {}
    void Move(POINT at) override
    {
        Run("mousemove --window " + id_ + " " + std::to_string(at.x) + " " + std::to_string(at.y));
    }
    void Down() override { Run("mousedown 1"); }
    void Up() override { Run("mouseup 1"); }

private:
    static void Run(const std::string& arguments)
    {
        ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
        PumpMessagesUntilIdle();
    }
    std::string id_;
};

TEST_F(RefinePageTest, XdotoolReMattesAndRemovesSpillOnHair)
{
    if (!std::getenv("DV_XDOTOOL"))
        GTEST_SKIP() << "runs under a virtual X server (cutout_editor_under_xvfb)";
    const char* dir = std::getenv("DV_SCREENSHOT_DIR");
    const fs::path folder = dir ? dir : DV_SCREENSHOT_DEFAULT_DIR;
    fs::create_directories(folder);
    window->host().SetFocus();
    RefineXdoPointer pointer(std::to_string(native->winId()));
    RunHairScenario(pointer, [&](const char* name) {
        ScopedPixelBuffer frame;
        FrameAndPaint(*window, 2);
        ASSERT_TRUE(WaitPumping([&] { return window->host().presenter().CopyFrame(frame); }));
        ASSERT_TRUE(SaveBgra8Image(frame.get(), folder / name, false));
    });
}

}  // namespace

}  // namespace mask_refining_page_test
