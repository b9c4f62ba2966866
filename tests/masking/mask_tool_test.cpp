// The mask brush without a window: what a stroke writes (painting in with colours restored,
// painting out), that going back and forth within a stroke adds nothing, that the mode holds for a
// whole stroke, the size steps, and stored settings clamped before they shape a tip.
#include <gtest/gtest.h>

#include <vector>

#include "app/app_test_support.h"
#include "core/colour.h"
#include "platform/ui_application.h"
#include "masking/mask_tool.h"
#include "support/image_fixtures.h"
#include "ui/input_router.h"
#include "ui/settings_store.h"
#include "ui/sprite_message.h"

namespace mask_tool_test {
namespace {

constexpr int kW = 60;
constexpr int kH = 40;

class MaskBrushTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitUiApplication());  // the brush's preview labels its size
        home.UseAsHome();
        ResetKeyState();
        ScopedPixelBuffer image;
        ASSERT_TRUE(MakePatternBgra16(image, kW, kH, 9));
        ASSERT_TRUE(space.SetImage(image));
        // The working image starts cut away and dark; the reference keeps the photo's colours.
        for (int i = 0; i < kW * kH; ++i)
            Bgra16Pixels(space.Working())[i] = {1000, 2000, 3000, 0};
        brush.Attach(&space, nullptr);
        brush.SetRecordsUndo(false);
        ASSERT_TRUE(brush.Activate());
    }
    void Hard(int size)
    {
        brush.SetBrushValues(size, 100, 0);
        ASSERT_TRUE(brush.RebuildTip());
    }
    std::vector<uint16_t> Values() const
    {
        const uint16_t* v = reinterpret_cast<const uint16_t*>(space.Working()->data);
        return std::vector<uint16_t>(v, v + kW * kH * 4);
    }
    ScratchFolder home;
    MaskWorkspace space;
    CMaskFreePaint brush;
};

TEST_F(MaskBrushTest, PaintingInOverACutAwayAreaBringsBackTheMaskAndTheColours)
{
    Hard(5);
    ASSERT_TRUE(brush.BeginStroke());
    brush.StrokeSegment({30, 20}, {30, 20});
    brush.EndStroke();
    const Bgra16Pixel got = Bgra16Row(space.Working(), 20)[30];
    const Bgra16Pixel ref = Bgra16Row(space.Reference(), 20)[30];
    EXPECT_EQ(got.a, 0xFFFF);
    EXPECT_EQ(got.b, ref.b);
    EXPECT_EQ(got.g, ref.g);
    EXPECT_EQ(got.r, ref.r);
    // Away from the dab nothing changed.
    EXPECT_EQ(Bgra16Row(space.Working(), 20)[40].a, 0);
    EXPECT_EQ(Bgra16Row(space.Working(), 20)[40].r, 3000);

    // Without restoring colours the mask comes back over the old colours.
    SpriteMessage restoreClick{nullptr, nullptr, SM_PANEL_CLICK, kMaskRestoreColourItemId, 0, 0};
    ASSERT_TRUE(brush.OnOptionsMessage(&restoreClick));
    ASSERT_EQ(brush.RestoreColour(), 0);
    ASSERT_TRUE(brush.BeginStroke());
    brush.StrokeSegment({10, 10}, {10, 10});
    brush.EndStroke();
    EXPECT_EQ(Bgra16Row(space.Working(), 10)[10].a, 0xFFFF);
    EXPECT_EQ(Bgra16Row(space.Working(), 10)[10].r, 3000);

    // Painting out leaves colours and takes the mask.
    brush.SetPaintIn(false);
    ASSERT_TRUE(brush.BeginStroke());
    brush.StrokeSegment({30, 20}, {30, 20});
    brush.EndStroke();
    EXPECT_EQ(Bgra16Row(space.Working(), 20)[30].a, 0);
    EXPECT_EQ(Bgra16Row(space.Working(), 20)[30].r, ref.r);
}

TEST_F(MaskBrushTest, GoingBackAndForthInOneStrokeGivesWhatOnePassGives)
{
    brush.SetBrushValues(9, 40, 60);
    ASSERT_TRUE(brush.RebuildTip());
    const std::vector<uint16_t> start = Values();
    ASSERT_TRUE(brush.BeginStroke());
    brush.StrokeSegment({5, 20}, {50, 20});
    brush.EndStroke();
    const std::vector<uint16_t> once = Values();
    EXPECT_NE(once, start);
    for (int i = 0; i < kW * kH; ++i)
        Bgra16Pixels(space.Working())[i] = {1000, 2000, 3000, 0};
    ASSERT_TRUE(brush.BeginStroke());
    brush.StrokeSegment({5, 20}, {50, 20});
    brush.StrokeSegment({50, 20}, {5, 20});
    brush.StrokeSegment({20, 20}, {40, 20});
    brush.EndStroke();
    EXPECT_EQ(Values(), once);
    // The stroke's box covers what it painted, right and bottom exclusive.
    EXPECT_LE(brush.DirtyRect().left, 5 - 4);
    EXPECT_GE(brush.DirtyRect().right, 50 + 5);
}

TEST_F(MaskBrushTest, ShiftDuringAStrokeWaitsForTheStrokeToEnd)
{
    Hard(3);
    ASSERT_TRUE(brush.BeginStroke());
    TrackKeyMessage(WM_KEYDOWN, VK_SHIFT);
    brush.OnModifierKey(VK_SHIFT);
    EXPECT_EQ(brush.PaintIn(), 1);
    brush.StrokeSegment({20, 20}, {20, 20});
    EXPECT_EQ(Bgra16Row(space.Working(), 20)[20].a, 0xFFFF);
    brush.EndStroke();
    brush.OnModifierKey(VK_SHIFT);
    EXPECT_EQ(brush.PaintIn(), 0);
    TrackKeyMessage(WM_KEYUP, VK_SHIFT);
    brush.OnModifierKey(VK_SHIFT);
    EXPECT_EQ(brush.PaintIn(), 1);
}

TEST_F(MaskBrushTest, SizesStepByAThirdWithinTheImagesLimit)
{
    struct Case {
        int size;
        bool up;
        int width, height;
        int next;
    };
    const Case cases[] = {
        {6, true, 4000, 3000, 8}, {8, true, 4000, 3000, 11}, {11, true, 4000, 3000, 15},
        {6, false, 4000, 3000, 4}, {4, false, 4000, 3000, 2}, {2, false, 4000, 3000, 1}, {1, false, 4000, 3000, 1},
        {300, true, 4000, 3000, 375}, {375, true, 4000, 3000, 375}, {500, true, 8000, 6000, 512},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaskBrushSizeStep(c.size, c.up, c.width, c.height), c.next) << c.size << (c.up ? " up" : " down");
}

TEST_F(MaskBrushTest, StoredSettingsAreReadClampedAndWrittenBack)
{
    brush.SetSettingsName(u"MaskPaintTool");
    struct Case {
        uint32_t size, opacity, softness;
        int32_t wantSize, wantOpacity, wantSoftness;
    };
    const Case cases[] = {
        {0, 0, 500, 1, 1, 100},
        {100000, 250, 20, 512, 100, 20},
        {12, 70, 30, 12, 70, 30},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteSettingDword("PaintSettings", "PaintSize_MaskPaintTool", c.size));
        ASSERT_TRUE(WriteSettingDword("PaintSettings", "PaintOpacity_MaskPaintTool", c.opacity));
        ASSERT_TRUE(WriteSettingDword("PaintSettings", "PaintSoft_MaskPaintTool", c.softness));
        ASSERT_TRUE(brush.Activate());
        EXPECT_EQ(brush.Brush().size, c.wantSize);
        EXPECT_EQ(brush.Brush().opacity, c.wantOpacity);
        EXPECT_EQ(brush.Brush().softness, c.wantSoftness);
        EXPECT_GT(brush.Brush().mask.width, 0);
        brush.Deactivate(nullptr);
        EXPECT_EQ(ReadSettingDword("PaintSettings", "PaintSize_MaskPaintTool", 0), static_cast<uint32_t>(c.wantSize));
    }
}

}  // namespace
}  // namespace mask_tool_test
