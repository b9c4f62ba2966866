// The hue curves: the box's thirteen points (the two ends one hue, nothing inserted or deleted),
// and the dialog on the real algorithm thread: a lowered saturation at red greys the reds only,
// OK records the three tables, and opening then OK records three flat curves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/byte_io.h"
#include "core/pixel_samplers.h"
#include "dialogs/curves_dialog.h"
#include "dialogs/hsb_curves_dialog.h"
#include "tests/dialogs/filter_dialog_fixture.h"
#include "ui/sprite_message.h"

namespace hsb_curves_test {
namespace {

class HsbCurveBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BuildGammaTables();
        box.SetRect(0, 0, 300, 200);
        ASSERT_TRUE(box.AllocBuffers());
        box.SetScale(2, 2);
        box.SetChannel(kHsbChannelSaturation);
        std::vector<CurveBoxPoint> points;
        for (int i = 0; i < kHsbCurvePoints; ++i) {
            CurveBoxPoint p;
            p.x = i < 12 ? i * 65536 / 12 : 65535;
            p.y = kHsbNeutral;
            p.kind = kCurvePointVertical;
            points.push_back(p);
        }
        box.SetPoints(std::move(points));
        Redraw();
    }
    void Redraw()
    {
        box.BuildLut(false);
        box.dirty = 1;
        ASSERT_TRUE(box.Draw(1));
    }
    POINT Centre(int index) const
    {
        const RECT& m = box.Points()[index].marker;
        return {(m.left + m.right) / 2, (m.top + m.bottom) / 2};
    }
    CHSBCurveBox box;
};

TEST_F(HsbCurveBoxTest, EitherEndDraggedMovesTheOtherOnlyUpAndDown)
{
    for (int end : {0, 12}) {
        const POINT from = Centre(end);
        box.OnMouseMove(from, 0);
        ASSERT_EQ(box.Hover(), end);
        box.OnLButtonDown(from, MK_LBUTTON);
        const POINT to{from.x + 40, from.y - 50};  // sideways too: x must stay
        box.OnMouseMove(to, MK_LBUTTON);
        box.OnLButtonUp(to, 0);
        EXPECT_EQ(box.Points()[0].x, 0);
        EXPECT_EQ(box.Points()[12].x, 65535);
        EXPECT_GT(box.Points()[end].y, kHsbNeutral + 10000) << end;
        EXPECT_EQ(box.Points()[0].y, box.Points()[12].y) << end;
        EXPECT_EQ(box.Table()[0], box.Table()[65535]) << end;
        EXPECT_EQ(box.Table()[0], box.Points()[0].y);
        for (int i = 1; i < 12; ++i)
            EXPECT_EQ(box.Points()[i].y, kHsbNeutral) << i;
        Redraw();
    }
}

TEST_F(HsbCurveBoxTest, RightClickAndClicksOnTheCurveLeaveTheThirteenPoints)
{
    const std::vector<uint16_t> before = box.Table();
    for (int i = 0; i < kHsbCurvePoints; ++i) {
        box.OnMouseMove(Centre(i), 0);
        ASSERT_EQ(box.Hover(), i);
        box.OnRButtonDown(Centre(i), 0);
    }
    // Between two points, on the flat curve: no insertion offered, a click inserts nothing.
    const POINT between = box.ValuesToPosition(65536 / 24, kHsbNeutral);
    box.OnMouseMove(between, 0);
    EXPECT_EQ(box.Hover(), kCurveHoverNone);
    box.OnLButtonDown(between, MK_LBUTTON);
    box.OnLButtonUp(between, 0);
    EXPECT_EQ(box.Points().size(), 13u);
    EXPECT_EQ(box.Table(), before);
}

// Saturated red, yellow, green, cyan, blue and a grey, repeated over the layer.
constexpr Bgra16Pixel kColours[6] = {
    {4000, 4000, 50000, 65535}, {4000, 50000, 50000, 65535}, {4000, 50000, 4000, 65535},
    {50000, 50000, 4000, 65535}, {50000, 4000, 4000, 65535}, {20000, 20000, 20000, 65535},
};

class HsbCurvesDialogTest : public FilterDialogTest {
protected:
    void SetUp() override
    {
        FilterDialogTest::SetUp();
        auto* px = Bgra16Pixels(Layer());
        for (int i = 0; i < 24 * 16; ++i)
            px[i] = kColours[i % 6];
        original_.assign(Layer()->data, Layer()->data + Layer()->byteCount);
    }
};

TEST_F(HsbCurvesDialogTest, OkRightAfterOpeningRecordsThreeFlatCurves)
{
    CHSBCurveDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kHsbCurvesTemplateId, &r));
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.AtDepth(1, [&] {
        EXPECT_EQ(dialog.Box().Channel(), kHsbChannelSaturation);
        EXPECT_EQ(dialog.Box().Points().size(), 13u);
        EXPECT_EQ(std::u16string(dialog.ChannelButton()->Text()), std::u16string(DialogText(u"dlgSat")));
        const RECT box = dialog.Box().rect.Load(), panel = dialog.ToolPanel().rect.Load();
        EXPECT_LE(box.bottom, panel.top);
        // Both are drawn as the dialog's children.
        const std::vector<CSprite*> children = dialog.ChildrenSnapshot();
        for (CSprite* child : {static_cast<CSprite*>(&dialog.Box()), static_cast<CSprite*>(&dialog.ToolPanel())})
            EXPECT_NE(std::find(children.begin(), children.end(), child), children.end());
        dialog.OnOK();
    });
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_EQ(dialog.RunsStarted(), 0);
    EXPECT_TRUE(LayerIsOriginal());
    ASSERT_EQ(history_.Count(), 1);
    const HistoryStep& step = history_.Steps().back();
    EXPECT_EQ(step.stepId, kHsbCurvesStep.id);
    EXPECT_EQ(step.replayable, 1);
    ASSERT_EQ(step.paramSize, 792);
    for (int i = 0; i < 792; i += 2)
        ASSERT_EQ(LoadLE16(step.Parameters() + i), kHsbNeutral) << i;
}

TEST_F(HsbCurvesDialogTest, NoSaturationAtRedGreysTheRedsOnlyAndTheStepReplays)
{
    CHSBCurveDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kHsbCurvesTemplateId, &r));
    std::vector<uint8_t> expected;
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.AtDepth(1, [&] {
              // The first point dragged to the bottom; the thirteenth follows it.
              dialog.Box().MovePoint(0, dialog.Box().ValuesToPosition(0, 0));
              ASSERT_EQ(dialog.Box().Points()[12].y, 0);
              SpriteMessage m{&dialog.Box(), &dialog, SM_CURVE_CHANGED, 0, 0, 0};
              dialog.OnSpriteMessage(&m);
              // Another channel shows its own flat points; the saturation edit stays.
              SpriteMessage hue{&dialog.ChannelMenu(), &dialog, SM_MENU_CHOICE, kHsbChannelMenuFirst, 0, 0};
              dialog.OnSpriteMessage(&hue);
              EXPECT_EQ(dialog.Box().Channel(), kHsbChannelHue);
              EXPECT_EQ(dialog.Box().Points()[0].y, kHsbNeutral);
              EXPECT_EQ(dialog.Box().Points()[12].y, kHsbNeutral);
          })
        .When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog); },
              [&] {
                  expected = kHsbCurvesStep.Write(dialog.StepParams());
                  dialog.OnOK();
              });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    EXPECT_EQ(dialog.RunsStarted(), 1);
    const Bgra16Pixel* px = LayerPixels();
    const Bgra16Pixel red = px[0];
    EXPECT_LE(std::abs(red.r - red.g), 300);
    EXPECT_LE(std::abs(red.r - red.b), 300);
    for (int i = 2; i < 6; ++i) {
        // Green, cyan, blue and grey keep their colour; yellow sits between the red and green points
        // and loses some of its saturation to the spline.
        EXPECT_NEAR(px[i].r, kColours[i].r, 40) << i;
        EXPECT_NEAR(px[i].g, kColours[i].g, 40) << i;
        EXPECT_NEAR(px[i].b, kColours[i].b, 40) << i;
    }
    EXPECT_GT(px[1].g - px[1].b, 10000);

    const HistoryStep& step = history_.Steps().back();
    EXPECT_EQ(step.stepId, kHsbCurvesStep.id);
    ASSERT_EQ(step.paramSize, 792);
    ASSERT_EQ(expected.size(), 792u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), step.Parameters()));
    std::vector<uint16_t> tables;
    ASSERT_TRUE(DecodeHsbCurvesStep(step.Parameters(), step.paramSize, &tables));
    EXPECT_EQ(tables[65536], 0);
    EXPECT_EQ(tables[65536 + 65535], 0);
    EXPECT_EQ(tables[65536 + 30000], kHsbNeutral);  // saturation away from red
    for (int j = 0; j < 65536; j += 4099) {
        ASSERT_EQ(tables[j], kHsbNeutral) << j;  // hue and luminance flat
        ASSERT_EQ(tables[2 * 65536 + j], kHsbNeutral) << j;
    }
}

TEST_F(HsbCurvesDialogTest, PickerSamplesTheSavedCopyAndMarksItsHueUnderTheBox)
{
    CHSBCurveDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kHsbCurvesTemplateId, &r));
    int markerX = -1;
    auto markerDrawn = [&] {
        std::lock_guard<std::recursive_mutex> guard(dialog.lock);
        const RECT box = dialog.Box().rect.Load();
        if (markerX < 0 || !dialog.backBuffer.data || box.bottom >= dialog.backBuffer.height)
            return false;
        uint32_t tip = 0;
        std::memcpy(&tip, Bgra8PixelAddress(&dialog.backBuffer, markerX, box.bottom - 1), 4);
        return tip == 0xFFE6E6E6u;
    };
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.AtDepth(1, [&] {
              SpriteMessage click{&dialog.ToolPanel(), &dialog, SM_PANEL_CLICK, kCurveToolPicker, 0, 0};
              dialog.OnSpriteMessage(&click);
              EXPECT_EQ(dialog.Picking(), 1);
              EXPECT_EQ(dialog.ViewMode(), kViewBefore);
              SpriteMessage pick{&dialog.BeforeView(), &dialog, SM_PICVIEW_NOTIFY, kPicViewPicked, 2 | 5 << 16, 0};
              dialog.OnSpriteMessage(&pick);
              EXPECT_EQ(dialog.Picking(), 0);
              EXPECT_EQ(dialog.ViewMode(), kViewAfter);
              // The marker under the box sits at the sampled colour's hue.
              uint16_t hsl[4] = {dialog.Sampled().b, dialog.Sampled().g, dialog.Sampled().r, 65535};
              RgbToHsl16(hsl, 1);
              const RECT box = dialog.Box().rect.Load();
              markerX = box.left + 6 + static_cast<int>(int64_t{box.right - box.left - 13} * hsl[2] / 65535);
              EXPECT_FALSE(markerDrawn());  // not before the next frame
          })
        // Drawing happens when a frame is rendered: each poll renders one.
        .When(
            [&] {
                window->RenderFrame(1);
                return markerDrawn();
            },
            [&] { dialog.OnCancel(); });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_TRUE(script.Done());
    const Bgra16Pixel expected = SampleDiscColor(&doc_.GetCurrentLayer()->pixels, 2, 5, 5);
    EXPECT_EQ(dialog.Sampled().r, expected.r);
    EXPECT_EQ(dialog.Sampled().g, expected.g);
    EXPECT_EQ(dialog.Sampled().b, expected.b);
    EXPECT_TRUE(LayerIsOriginal());
}

}  // namespace
}  // namespace hsb_curves_test
