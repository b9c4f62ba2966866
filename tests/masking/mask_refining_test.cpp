// The refining brushes on a workspace alone: the spill brush's hue weights (around the circle too)
// and what a stroke and a pick do, the re-matte brush's unmixing (a pixel equal to a backdrop
// sample, identical samples) and strokes, cancelled colour picks, and the feather brush's border
// and repeated softening.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "app/app_test_support.h"
#include "app/contracts/services.h"
#include "core/colour.h"
#include "masking/mask_brushes.h"
#include "platform/ui_application.h"
#include "ui/input_router.h"
#include "ui/panel.h"
#include "ui/sprite_message.h"

namespace mask_refining_test {
namespace {

constexpr int kRefineW = 48;
constexpr int kRefineH = 32;

// A 16-bit colour of an 8-bit sRGB triple.
Bgra16Pixel RefineSrgb(int r, int g, int b)
{
    return {SrgbDecode(static_cast<uint8_t>(b)), SrgbDecode(static_cast<uint8_t>(g)), SrgbDecode(static_cast<uint8_t>(r)), 0xFFFF};
}

Bgra16Pixel RefineFromHsl(int hue, int saturation, int lightness)
{
    Bgra16Pixel p{static_cast<uint16_t>(lightness), static_cast<uint16_t>(saturation), static_cast<uint16_t>(hue), 0xFFFF};
    HslToRgb16(&p.b, 1);
    return p;
}

int RefineHue(const Bgra16Pixel& colour)
{
    Bgra16Pixel p = colour;
    RgbToHsl16(&p.b, 1);
    return p.r;
}

class RefineBrushTest : public ::testing::Test {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitUiApplication());  // the brush preview labels its size
        BuildGammaTables();
        home.UseAsHome();
        ResetKeyState();
        ScopedPixelBuffer image;
        ASSERT_TRUE(AllocBgra16Buffer(image, kRefineW, kRefineH));
        ASSERT_TRUE(space.SetImage(image));
        savedPicker = services.maskColourPicker;
    }
    void TearDown() override { services.maskColourPicker = savedPicker; }
    // Every pixel of both images.
    void Fill(const Bgra16Pixel& colour)
    {
        for (int i = 0; i < kRefineW * kRefineH; ++i) {
            Bgra16Pixels(space.Working())[i] = colour;
            Bgra16Pixels(const_cast<PixelBuffer*>(space.Reference()))[i] = colour;
        }
    }
    void SetBoth(int x, int y, const Bgra16Pixel& colour)
    {
        Bgra16Row(space.Working(), y)[x] = colour;
        Bgra16Row(space.Reference(), y)[x] = colour;
    }
    static void Hard(CMaskPaintTool& tool, int size, int opacity = 100)
    {
        tool.SetRecordsUndo(false);
        ASSERT_TRUE(tool.Activate());
        tool.SetBrushValues(size, opacity, 0);
        ASSERT_TRUE(tool.RebuildTip());
    }
    Bgra16Pixel At(int x, int y) const { return Bgra16Row(space.Working(), y)[x]; }
    static SpriteMessage Message(int32_t code, int item)
    {
        return SpriteMessage{nullptr, nullptr, code, item, 0, 0};
    }

    ScratchFolder home;
    MaskWorkspace space;
    std::function<Bgra16Pixel(const Bgra16Pixel&)> savedPicker;
};

TEST_F(RefineBrushTest, SpillWeightsFallFromFullAt2500ToNoneAt5000AroundTheHueCircle)
{
    CMaskDesatTool spill;
    spill.Attach(&space, nullptr);
    ASSERT_TRUE(spill.Activate());
    struct Case {
        int hue;
        int offset;
        int weight;
    };
    const Case cases[] = {
        {30000, 0, 255},     {30000, 2499, 255},  {30000, 2500, 255}, {30000, 3750, 127},
        {30000, -3750, 127}, {30000, 4999, 0},    {30000, 5000, 0},   {30000, 20000, 0},
        // Across 0: 1000 - 3750 is 62786.
        {1000, -2500, 255},  {1000, -3750, 127},  {1000, -5000, 0},   {65000, 3750, 127},
    };
    for (const Case& c : cases) {
        spill.UseSpillHue(c.hue);
        const int at = ((c.hue + c.offset) % 65536 + 65536) % 65536;
        EXPECT_EQ(spill.HueWeight(at), c.weight) << c.hue << " + " << c.offset;
    }
    // The formula between: (50000 - 10 d) / 98.
    EXPECT_EQ(SpillWeight(3000), 204);
    EXPECT_EQ(HueDistance(65535, 0), 1);
}

TEST_F(RefineBrushTest, ASpillStrokeTakesNearHuesToTheTargetAndLeavesFarHuesAndAlpha)
{
    const int spillHue = 21845;  // green
    // Columns of hue at distance 0, 3750 and 6000 from the spill hue, half transparent.
    for (int y = 0; y < kRefineH; ++y)
        for (int x = 0; x < kRefineW; ++x) {
            const int offset = x < 16 ? 0 : x < 32 ? 3750 : 6000;
            Bgra16Pixel p = RefineFromHsl(spillHue + offset, 50000, 30000);
            p.a = 40000;
            SetBoth(x, y, p);
        }
    CMaskDesatTool spill;
    spill.Attach(&space, nullptr);
    ASSERT_TRUE(spill.Activate());
    Hard(spill, 80);

    // Without a picked hue nothing is painted.
    // (A target picked first leaves the tool painting.)
    SpriteMessage m = Message(SM_PANEL_CLICK, kDesatTargetId);
    ASSERT_TRUE(spill.OnOptionsMessage(&m));
    ASSERT_EQ(spill.State(), 2);
    spill.PickColour({40, 16});
    ASSERT_EQ(spill.State(), 0);
    ASSERT_EQ(spill.SpillHue(), -1);
    ASSERT_TRUE(spill.BeginStroke());
    spill.StrokeSegment({24, 16}, {24, 16});
    spill.EndStroke();
    EXPECT_EQ(At(8, 16).g, Bgra16Row(space.Reference(), 16)[8].g);

    m = Message(SM_PANEL_CLICK, kDesatHueId);
    ASSERT_TRUE(spill.OnOptionsMessage(&m));
    ASSERT_EQ(spill.State(), 1);
    spill.PickColour({8, 16});
    EXPECT_EQ(spill.State(), 0);
    EXPECT_NEAR(spill.SpillHue(), spillHue, 2);
    const Bgra16Pixel target = RefineSrgb(140, 90, 50);  // brown
    spill.SetTarget(target);
    const Bgra16Pixel before[3] = {At(8, 16), At(24, 16), At(40, 16)};
    ASSERT_TRUE(spill.BeginStroke());
    spill.StrokeSegment({24, 16}, {24, 16});
    spill.EndStroke();
    const int targetHue = RefineHue(target);
    // Full strength: the target's hue.
    EXPECT_NEAR(RefineHue(At(8, 16)), targetHue, 300);
    // About half strength: between the old colour and the full change.
    const Bgra16Pixel half = At(24, 16);
    EXPECT_NE(half.g, before[1].g);
    EXPECT_GT(std::abs(RefineHue(half) - RefineHue(before[1])), 500);
    EXPECT_GT(std::abs(RefineHue(half) - targetHue), 500);
    // Too far: untouched.
    EXPECT_EQ(At(40, 16).g, before[2].g);
    EXPECT_EQ(At(40, 16).r, before[2].r);
    for (int x : {8, 24, 40})
        EXPECT_EQ(At(x, 16).a, 40000);
}

TEST_F(RefineBrushTest, ASpillPickOnACutAwayAreaSamplesTheOriginal)
{
    const Bgra16Pixel original = RefineFromHsl(40000, 60000, 30000);
    Fill(original);
    for (int x = 0; x < 10; ++x)
        for (int y = 0; y < kRefineH; ++y) {
            // The cut-away area's working colour has another hue.
            Bgra16Row(space.Working(), y)[x] = RefineFromHsl(10000, 60000, 30000);
            Bgra16Row(space.Working(), y)[x].a = 0;
        }
    Bgra16Row(space.Working(), 5)[30] = RefineFromHsl(50000, 60000, 30000);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            Bgra16Row(space.Working(), 5 + dy)[30 + dx] = RefineFromHsl(50000, 60000, 30000);
    CMaskDesatTool spill;
    spill.Attach(&space, nullptr);
    ASSERT_TRUE(spill.Activate());
    spill.PickColour({4, 10});
    EXPECT_NEAR(spill.SpillHue(), 40000, 2);
    SpriteMessage m = Message(SM_PANEL_CLICK, kDesatHueId);
    ASSERT_TRUE(spill.OnOptionsMessage(&m));
    spill.PickColour({30, 5});
    EXPECT_NEAR(spill.SpillHue(), 50000, 2);
    // The hue button shows that hue at full saturation; a black target became a grey.
    EXPECT_EQ(spill.TargetColour().b, spill.TargetColour().g);
    EXPECT_EQ(spill.TargetColour().g, spill.TargetColour().r);
}

TEST_F(RefineBrushTest, CancelledColourPicksChangeNothingAndChosenOnesApply)
{
    Bgra16Pixel answer{100, 200, 300, 0};  // alpha 0: cancelled
    int asked = 0;
    services.maskColourPicker = [&](const Bgra16Pixel&) {
        ++asked;
        return answer;
    };
    CMaskReMatte matte;
    matte.Attach(&space, nullptr);
    CMaskDesatTool spill;
    spill.Attach(&space, nullptr);
    ASSERT_TRUE(spill.Activate());
    spill.UseSpillHue(20000);
    const Bgra16Pixel hueColour = spill.HueColour();
    const Bgra16Pixel target = spill.TargetColour();

    SpriteMessage m = Message(SM_PANEL_CLICK, kMatteForegroundSwatchId);
    EXPECT_TRUE(matte.OnOptionsMessage(&m));
    m = Message(SM_PANEL_CLICK, kMatteBackgroundSwatchId + 3);
    EXPECT_TRUE(matte.OnOptionsMessage(&m));
    EXPECT_TRUE(matte.Foreground().empty());
    EXPECT_TRUE(matte.Background().empty());
    m = Message(SM_PANEL_DOUBLE_CLICK, kDesatTargetId);
    EXPECT_TRUE(spill.OnOptionsMessage(&m));
    m = Message(SM_PANEL_DOUBLE_CLICK, kDesatHueId);
    EXPECT_TRUE(spill.OnOptionsMessage(&m));
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(spill.SpillHue(), 20000);
    EXPECT_EQ(spill.TargetColour().r, target.r);
    EXPECT_EQ(spill.TargetColour().g, target.g);
    EXPECT_EQ(spill.HueColour().g, hueColour.g);
    EXPECT_EQ(spill.State(), 0);

    answer.a = 0xFFFF;  // OK
    m = Message(SM_PANEL_CLICK, kMatteBackgroundSwatchId + 3);
    EXPECT_TRUE(matte.OnOptionsMessage(&m));
    ASSERT_EQ(matte.Background().size(), 1u);
    EXPECT_EQ(matte.Background()[0].r, 300);
    // A click on a swatch that holds a sample removes it without asking.
    m = Message(SM_PANEL_CLICK, kMatteBackgroundSwatchId);
    EXPECT_TRUE(matte.OnOptionsMessage(&m));
    EXPECT_TRUE(matte.Background().empty());
    EXPECT_EQ(asked, 5);
    m = Message(SM_PANEL_DOUBLE_CLICK, kDesatTargetId);
    EXPECT_TRUE(spill.OnOptionsMessage(&m));
    EXPECT_EQ(spill.TargetColour().r, 300);
    EXPECT_EQ(spill.SpillHue(), 20000);
    // Choosing the target keeps the hue button's colour.
    EXPECT_EQ(spill.HueColour().g, hueColour.g);
    // A click on the hue button forgets the hue: nothing is painted until a new pick.
    m = Message(SM_PANEL_CLICK, kDesatHueId);
    EXPECT_TRUE(spill.OnOptionsMessage(&m));
    EXPECT_EQ(spill.State(), 1);
    EXPECT_EQ(spill.SpillHue(), -1);
    EXPECT_EQ(spill.HueWeight(20000), 0);
}

TEST_F(RefineBrushTest, UnmixingPlacesPixelsBetweenTheirSamples)
{
    const Bgra16Pixel red = RefineSrgb(200, 40, 30);
    const Bgra16Pixel green = RefineSrgb(40, 180, 60);
    const Bgra16Pixel blue = RefineSrgb(30, 40, 200);
    Bgra16Pixel mix;
    mix.b = static_cast<uint16_t>((red.b + green.b) / 2);
    mix.g = static_cast<uint16_t>((red.g + green.g) / 2);
    mix.r = static_cast<uint16_t>((red.r + green.r) / 2);
    mix.a = 0xFFFF;
    struct Case {
        const char* what;
        Bgra16Pixel p;
        std::vector<Bgra16Pixel> fore, back;
        bool ok;
        int minAlpha, maxAlpha;
    };
    const Case cases[] = {
        {"on the backdrop sample", green, {red}, {green}, true, 0, 0},
        {"on a second backdrop sample", blue, {red}, {green, blue}, true, 0, 0},
        {"on the object sample", red, {red}, {green}, true, 0xFFFF, 0xFFFF},
        {"half way", mix, {red}, {green}, true, 13000, 52000},
        {"identical samples", mix, {green}, {green}, false, 0, 0},
        {"no backdrop sample", mix, {red}, {}, false, 0, 0},
    };
    for (const Case& c : cases) {
        Bgra16Pixel u{1, 2, 3, 4};
        EXPECT_EQ(CMaskReMatte::Unmix(c.p, c.fore, c.back, &u), c.ok) << c.what;
        if (!c.ok)
            continue;
        EXPECT_GE(u.a, c.minAlpha) << c.what;
        EXPECT_LE(u.a, c.maxAlpha) << c.what;
    }
}

TEST_F(RefineBrushTest, AReMatteStrokeCutsTheBackdropKeepsTheObjectAndNeedsTwoDistinctSamples)
{
    const Bgra16Pixel object = RefineSrgb(120, 70, 40);
    const Bgra16Pixel backdrop = RefineSrgb(40, 170, 60);
    for (int y = 0; y < kRefineH; ++y)
        for (int x = 0; x < kRefineW; ++x)
            SetBoth(x, y, x < 24 ? object : backdrop);  // a rough cut kept everything
    CMaskReMatte matte;
    matte.Attach(&space, nullptr);
    Hard(matte, 60);
    auto stroke = [&] {
        ASSERT_TRUE(matte.BeginStroke());
        matte.StrokeSegment({20, 16}, {28, 16});
        matte.EndStroke();
    };
    // One kind of sample only: nothing changes.
    matte.AddSample({5, 5}, true);
    stroke();
    EXPECT_EQ(At(40, 16).a, 0xFFFF);
    // Identical samples: nothing changes either.
    matte.AddSample({6, 6}, false);
    stroke();
    EXPECT_EQ(At(40, 16).a, 0xFFFF);

    matte.ClearSamples();
    matte.AddSample({5, 5}, true);
    matte.AddSample({40, 5}, false);
    // The refine area limits the change: its zero rows stay.
    for (int x = 0; x < kRefineW; ++x)
        matte.RefineArea()->data[2 * kRefineW + x] = 0;
    stroke();
    EXPECT_EQ(At(40, 16).a, 0);
    EXPECT_EQ(At(8, 16).a, 0xFFFF);
    EXPECT_EQ(At(8, 16).g, object.g);
    EXPECT_EQ(At(40, 2).a, 0xFFFF);

    // A soft stroke back and forth gives what one pass gives, and the next stroke over the same
    // place computes its pixels again.
    matte.SetBrushValues(matte.Brush().size, 60, 70);
    ASSERT_TRUE(matte.RebuildTip());
    auto reset = [&] {
        for (int y = 0; y < kRefineH; ++y)
            for (int x = 0; x < kRefineW; ++x)
                Bgra16Row(space.Working(), y)[x] = Bgra16Row(space.Reference(), y)[x];
    };
    auto alphas = [&] {
        std::vector<uint16_t> out;
        for (int i = 0; i < kRefineW * kRefineH; ++i)
            out.push_back(Bgra16Pixels(space.Working())[i].a);
        return out;
    };
    reset();
    ASSERT_TRUE(matte.BeginStroke());
    matte.StrokeSegment({10, 16}, {38, 16});
    matte.EndStroke();
    const std::vector<uint16_t> once = alphas();
    EXPECT_LT(once[16 * kRefineW + 40], 0xFFFF);
    reset();
    ASSERT_TRUE(matte.BeginStroke());
    matte.StrokeSegment({10, 16}, {24, 16});
    matte.StrokeSegment({24, 16}, {38, 16});
    matte.StrokeSegment({38, 16}, {10, 16});
    matte.EndStroke();
    EXPECT_EQ(alphas(), once);

    // Six samples of a kind at most.
    for (int i = 0; i < 8; ++i)
        matte.AddSample({1 + i, 1}, true);
    EXPECT_EQ(matte.Foreground().size(), 6u);
}

TEST_F(RefineBrushTest, FeatheringSoftensTheEdgeMoreAtEachSegmentAndNeverTouchesTheBorder)
{
    // Left half cut away, right half kept.
    for (int y = 0; y < kRefineH; ++y)
        for (int x = 0; x < kRefineW; ++x) {
            Bgra16Pixel p = RefineSrgb(100, 100, 100);
            p.a = x < 24 ? 0 : 0xFFFF;
            SetBoth(x, y, p);
        }
    // The border columns and rows have a jump too, which feathering must leave.
    for (int y = 0; y < kRefineH; ++y)
        Bgra16Row(space.Working(), y)[kRefineW - 1].a = 0;
    for (int x = 0; x < kRefineW; ++x)
        Bgra16Row(space.Working(), 0)[x].a = 0xFFFF;
    CMaskFeatherTool feather;
    feather.Attach(&space, nullptr);
    Hard(feather, 200);
    ASSERT_TRUE(feather.BeginStroke());
    feather.StrokeSegment({24, 16}, {24, 16});
    // Full coverage gives the 3 x 3 mean of the snapshot.
    EXPECT_EQ(At(23, 16).a, 3 * 65535 / 9);
    EXPECT_EQ(At(24, 16).a, 6 * 65535 / 9);
    EXPECT_EQ(At(10, 16).a, 0);
    feather.EndStroke();
    for (int i = 0; i < kRefineW; ++i) {
        EXPECT_EQ(At(i, 0).a, 0xFFFF) << i;
        EXPECT_EQ(At(i, kRefineH - 1).a, i < 24 || i == kRefineW - 1 ? 0 : 0xFFFF) << i;
    }
    for (int y = 0; y < kRefineH; ++y) {
        EXPECT_EQ(At(0, y).a, y == 0 ? 0xFFFF : 0) << y;
        EXPECT_EQ(At(kRefineW - 1, y).a, y == 0 ? 0xFFFF : 0) << y;
    }

    // At half opacity each segment blends the current alpha towards the mean again, over all the
    // stroke covered so far: here the second dab lies far from the edge.
    for (int y = 0; y < kRefineH; ++y)
        for (int x = 0; x < kRefineW; ++x)
            Bgra16Row(space.Working(), y)[x].a = x < 24 ? 0 : 0xFFFF;
    Hard(feather, 5, 50);
    ASSERT_TRUE(feather.BeginStroke());
    feather.StrokeSegment({23, 16}, {23, 16});
    const int once = At(23, 16).a;
    feather.StrokeSegment({40, 10}, {40, 10});
    const int twice = At(23, 16).a;
    feather.EndStroke();
    const int mean = 3 * 65535 / 9;
    EXPECT_GT(once, 0);
    EXPECT_LT(once, mean);
    EXPECT_GT(twice, once);
    EXPECT_LE(twice, mean);
}

}  // namespace

}  // namespace mask_refining_test
