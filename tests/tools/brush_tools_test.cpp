// The brushes on an edit view under real Qt events: one dab per click, the clone offset, stored
// settings, and the runs of red eye and repair, completed, failed or cancelled.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include "tests/tools/tools_fixture.h"
#include "tools/brush_dialog.h"
#include "tools/brush_tools.h"
#include "ui/slider_sprite.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"

namespace brush_tools_test {
namespace {

Bgra16Pixel Pattern(int x, int y)
{
    return {static_cast<uint16_t>(1000 + 37 * x), static_cast<uint16_t>(200 * y), static_cast<uint16_t>(150 * x + 90 * y),
            0x8000};
}

bool Same(const Bgra16Pixel& a, const Bgra16Pixel& b)
{
    return a.b == b.b && a.g == b.g && a.r == b.r && a.a == b.a;
}

void SetBrush(const char* name, int size, int softness, int opacity)
{
    ASSERT_TRUE(WriteSettingDword("PaintSettings", std::string("PaintSize_") + name, static_cast<uint32_t>(size)));
    ASSERT_TRUE(WriteSettingDword("PaintSettings", std::string("PaintSoft_") + name, static_cast<uint32_t>(softness)));
    ASSERT_TRUE(WriteSettingDword("PaintSettings", std::string("PaintOpacity_") + name, static_cast<uint32_t>(opacity)));
}

std::u16string Text(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : u"";
}

class BrushToolTest : public ToolViewTest {
protected:
    void SetUp() override
    {
        ToolViewTest::SetUp();
        base = AddLayer(300, 200, 0, 0, Pattern);
        ShowDocument();
        original.assign(Bgra16Pixels(&base->pixels), Bgra16Pixels(&base->pixels) + 300 * 200);
    }
    const Bgra16Pixel& Px(int x, int y) { return Bgra16Row(&base->pixels, y)[x]; }
    const Bgra16Pixel& Was(int x, int y) { return original[static_cast<size_t>(y) * 300 + x]; }
    void SendEscape()
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &release);
    }
    bool TopIsMessageBox()
    {
        return !window->popupStack.empty() && dynamic_cast<CSMessageDlg*>(window->popupStack.back());
    }

    COVLayer* base = nullptr;
    std::vector<Bgra16Pixel> original;
    // Members, so that they outlive the view's tear-down.
    CFreePaintTool paint;
    CCameraTool camera;
    CRedeyeTool redeye;
    CRepairTool repair;
};

TEST_F(BrushToolTest, FreePaintClickPaintsOneFullDabAsOneStep)
{
    SetBrush("FreePaintTool", 8, 0, 100);
    ASSERT_TRUE(WriteSettingDword("FreePaintTool", "R", 0xFFFF));
    ASSERT_TRUE(WriteSettingDword("FreePaintTool", "G", 0));
    ASSERT_TRUE(WriteSettingDword("FreePaintTool", "B", 0));
    CFreePaintTool& tool = paint;
    ASSERT_TRUE(tool.Create(kFreePaintToolId, icon, u"paint"));
    ASSERT_TRUE(Choose(tool));
    const int steps = history.Count();
    ClickAt(100, 80);
    ASSERT_EQ(history.Count(), steps + 1);
    const HistoryStep& step = history.Steps().back();
    EXPECT_EQ(step.kind, kStepLayerRect);
    EXPECT_EQ(std::u16string(step.label), Text(u"hisFreePaint"));
    EXPECT_EQ(step.stepId, kFreePaintToolId);
    const StepRect r = step.Rect();
    // Mask side 9: 4 to the left and top, 5 to the right and bottom.
    EXPECT_EQ(r.left, 96);
    EXPECT_EQ(r.top, 76);
    EXPECT_EQ(r.right, 105);
    EXPECT_EQ(r.bottom, 85);
    // Full coverage gives the colour at full opacity (u x 257 reaches 65535).
    EXPECT_TRUE(Same(Px(100, 80), Bgra16Pixel{0, 0, 0xFFFF, 0xFFFF}));
    for (int y = 70; y < 90; ++y)
        for (int x = 90; x < 110; ++x) {
            const double d = std::hypot(x - 100, y - 80);
            if (d <= 3)
                EXPECT_EQ(Px(x, y).r, 0xFFFF) << x << "," << y;
            if (d >= 5.5)
                EXPECT_TRUE(Same(Px(x, y), Was(x, y))) << x << "," << y;
        }
}

TEST_F(BrushToolTest, StoredBrushValuesAreClampedAndTheTypedSizeIsKept)
{
    SetBrush("CameraTool", 0, 500, -1);
    CCameraTool& tool = camera;
    ASSERT_TRUE(tool.Create(kCameraToolId, icon, u"clone"));
    ASSERT_TRUE(Choose(tool));
    EXPECT_EQ(tool.Brush().size, 1);
    EXPECT_EQ(tool.Brush().softness, 100);
    EXPECT_EQ(tool.Brush().opacity, 1);
    MoveAt(150, 100, false);
    Key(Qt::Key_Plus, QStringLiteral("+"));
    Key(Qt::Key_A, QStringLiteral("a"));
    EXPECT_EQ(tool.Brush().size, 3);
    Key(Qt::Key_Z, QStringLiteral("z"));
    EXPECT_EQ(tool.Brush().size, 2);
    tool.Deactivate();
    view.SetTool(nullptr);
    UnregisterTool(&tool);
    EXPECT_EQ(ReadSettingDword("PaintSettings", "PaintSize_CameraTool", 0), 2u);
    EXPECT_EQ(ReadSettingDword("PaintSettings", "PaintSoft_CameraTool", 0), 100u);
    EXPECT_EQ(ReadSettingDword("PaintSettings", "PaintOpacity_CameraTool", 0), 1u);
}

TEST_F(BrushToolTest, CloneCopiesFromTheFixedOffsetUntilARightClick)
{
    // Opaque, so that the copy is exact (the source's alpha weighs the copy).
    for (size_t i = 0; i < original.size(); ++i)
        Bgra16Pixels(&base->pixels)[i].a = original[i].a = 0xFFFF;
    SetBrush("CameraTool", 5, 0, 100);
    CCameraTool& tool = camera;
    ASSERT_TRUE(tool.Create(kCameraToolId, icon, u"clone"));
    ASSERT_TRUE(Choose(tool));
    const int steps = history.Count();
    ClickAt(50, 100);  // the source: nothing painted
    EXPECT_EQ(history.Count(), steps);
    EXPECT_EQ(std::memcmp(base->pixels.data, original.data(), original.size() * 8), 0);

    ClickAt(150, 100);  // 100 to the right of the source
    ASSERT_EQ(history.Count(), steps + 1);
    EXPECT_EQ(std::u16string(history.Steps().back().label), Text(u"hisCamera"));
    EXPECT_EQ(Px(150, 100).r, Was(50, 100).r);
    EXPECT_EQ(Px(150, 100).b, Was(50, 100).b);
    EXPECT_EQ(Px(150, 100).a, Was(150, 100).a);  // alpha is left alone

    // A later stroke keeps the offset (an aligned clone).
    PressAt(160, 140);
    MoveAt(170, 140, true);
    ReleaseAt(170, 140);
    EXPECT_EQ(history.Count(), steps + 2);
    EXPECT_EQ(Px(165, 140).r, Was(65, 140).r);
    EXPECT_EQ(Px(165, 140).g, Was(65, 140).g);

    // The right button forgets both: the next click only picks a source again.
    ClickAt(10, 10, Qt::RightButton);
    const std::vector<uint8_t> now = Bytes(base->pixels);
    ClickAt(250, 50);
    EXPECT_EQ(Bytes(base->pixels), now);
    EXPECT_EQ(tool.Source().x, 250);
    EXPECT_EQ(tool.Source().y, 50);
}

TEST_F(BrushToolTest, RedEyeRunRecordsAStepAndACancelledRunRestoresTheLayer)
{
    // A red pupil on the pattern.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            if (std::hypot(x - 120, y - 90) < 6)
                Bgra16Row(&base->pixels, y)[x] = {5000, 5000, 60000, 0xFFFF};
    SetBrush("Redeye", 20, 0, 100);
    CRedeyeTool& tool = redeye;
    ASSERT_TRUE(tool.Create(kRedeyeToolId, icon, u"red eye"));
    ASSERT_TRUE(Choose(tool));
    const int steps = history.Count();
    ClickAt(120, 90);
    ASSERT_EQ(history.Count(), steps + 1);
    EXPECT_EQ(std::u16string(history.Steps().back().label), Text(u"hisTempPainting"));
    EXPECT_LT(Px(120, 90).r, 60000);
    EXPECT_EQ(Px(120, 90).g, 5000);  // the green tint of the marking is gone

    // With no algorithm thread the run never ends; Esc cancels it.
    const std::vector<uint8_t> beforeStroke = Bytes(base->pixels);
    AlgorithmThread.Shutdown();
    ScriptedResponder script;
    script.AtDepth(1, [&] { SendEscape(); });
    ClickAt(120, 90);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(history.Count(), steps + 1);
    EXPECT_EQ(Bytes(base->pixels), beforeStroke);
}

TEST_F(BrushToolTest, RepairFillsTheStrokeOrSaysItFailedAndRestores)
{
    SetBrush("Repair", 6, 0, 100);
    CRepairTool& tool = repair;
    ASSERT_TRUE(tool.Create(kRepairToolId, icon, u"repair"));
    ASSERT_TRUE(Choose(tool));
    // A dark blot on the smooth pattern.
    for (int y = 97; y < 104; ++y)
        for (int x = 197; x < 204; ++x)
            Bgra16Row(&base->pixels, y)[x] = {0, 0, 0, 0x8000};
    const int steps = history.Count();
    PressAt(198, 100);
    MoveAt(202, 100, true);
    ReleaseAt(202, 100);
    ASSERT_EQ(history.Count(), steps + 1);
    EXPECT_EQ(std::u16string(history.Steps().back().label), Text(u"hisTempPainting"));
    EXPECT_GT(Px(200, 100).b + Px(200, 100).g + Px(200, 100).r, 3000);  // filled from around

    // A cancelled run tells the user and leaves the layer as it was before the stroke.
    const std::vector<uint8_t> beforeStroke = Bytes(base->pixels);
    AlgorithmThread.Shutdown();
    ScriptedResponder script;
    script.AtDepth(1, [&] { SendEscape(); }).When([&] { return TopIsMessageBox(); }, [&] { SendEscape(); });
    ClickAt(60, 60);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(history.Count(), steps + 1);
    EXPECT_EQ(Bytes(base->pixels), beforeStroke);
}

// On a full disk a stroke's step cannot be recorded: the stroke (or the run it started) is taken
// off the layer and the user is told, for each way a brush records.
TEST_F(BrushToolTest, AStrokeWhoseStepCannotBeRecordedIsTakenBack)
{
    // The picture as the history gives it back (its stored form need not keep every bit).
    // A replay may replace the layers: the layer is looked up each time.
    ASSERT_TRUE(history.GoToHistoryStep(history.CurrentIndex(), false));
    const std::vector<uint8_t> atStart = Bytes(doc.GetLayer(0)->pixels);
    SetBrush("FreePaintTool", 8, 0, 100);
    SetBrush("Redeye", 20, 0, 100);
    SetBrush("Repair", 6, 0, 100);
    ASSERT_TRUE(paint.Create(kFreePaintToolId, icon, u"paint"));
    ASSERT_TRUE(redeye.Create(kRedeyeToolId, icon, u"red eye"));
    ASSERT_TRUE(repair.Create(kRepairToolId, icon, u"repair"));
    struct Case {
        const char* name;
        CPaintTool* tool;
    } cases[] = {{"free paint: the stroke's copy", &paint},
                 {"red eye: the stroke's copy after the run", &redeye},
                 {"repair: the history's step, the copy being filled", &repair}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Choose(*c.tool));
        const int steps = history.Count();
        history.makeFileName = [] { return std::filesystem::path(); };
        history.dataLimit = 0;
        std::u16string told;
        ScriptedResponder boxes;
        boxes.When([&] { return TopIsMessageBox(); },
                   [&] {
                       told = static_cast<CSMessageDlg*>(window->popupStack.back())->text;
                       SendEscape();
                   });
        PressAt(118, 90);
        MoveAt(124, 92, true);
        ReleaseAt(124, 92);
        EXPECT_TRUE(boxes.Done());
        EXPECT_EQ(told, Text(u"errorStepUndone"));
        EXPECT_EQ(history.Count(), steps);
        EXPECT_TRUE(Bytes(doc.GetLayer(0)->pixels) == atStart);
        history.dataLimit = UINT32_MAX;
        c.tool->Deactivate();
        view.SetTool(nullptr);
        UnregisterTool(c.tool);
    }
}

TEST_F(BrushToolTest, WideBrushStrokesFoldIntoOneLayerStepWhenTheToolIsLeft)
{
    // Size 512 at softness 100: a mask side of 1153, the stamping path.
    SetBrush("FreePaintTool", 512, 100, 50);
    // The picture as the history gives it back (its stored form need not keep every bit).
    ASSERT_TRUE(history.GoToHistoryStep(history.CurrentIndex(), false));
    const std::vector<uint8_t> atStart = Bytes(doc.GetLayer(0)->pixels);
    ASSERT_TRUE(paint.Create(kFreePaintToolId, icon, u"paint"));
    ASSERT_TRUE(Choose(paint));
    ASSERT_GE(paint.Brush().MaskSide(), kWideBrushSide);
    const int start = history.Count();
    const int startIndex = history.CurrentIndex();
    ClickAt(100, 100);
    ClickAt(200, 120);
    EXPECT_EQ(history.Count(), start + 2);
    EXPECT_TRUE(paint.WideBrushUsed());
    const std::vector<uint8_t> painted = Bytes(doc.GetLayer(0)->pixels);
    EXPECT_NE(painted, atStart);

    paint.Deactivate();
    view.SetTool(nullptr);
    UnregisterTool(&paint);
    ASSERT_EQ(history.Count(), start + 1);
    EXPECT_EQ(std::u16string(history.Steps().back().label), Text(u"hisFreePaint"));
    EXPECT_EQ(Bytes(doc.GetLayer(0)->pixels), painted);
    // One undo goes back to the picture before the tool was chosen.
    ASSERT_TRUE(history.GoToHistoryStep(startIndex, false));
    EXPECT_EQ(Bytes(doc.GetLayer(0)->pixels), atStart);
}

TEST_F(BrushToolTest, BrushDialogTakesTheSlidersOnOkAndNothingOnCancel)
{
    PaintBrush brush;
    brush.size = 20;
    brush.softness = 30;
    brush.opacity = 70;
    auto dialog = [&] { return dynamic_cast<CBrushDlg*>(window->popupStack.back()); };
    ScriptedResponder ok;
    int largest = 0;
    ok.AtDepth(1, [&] {
        CBrushDlg* d = dialog();
        ASSERT_NE(d, nullptr);
        auto* size = dynamic_cast<CSliderSprite*>(d->GetControl(kBrushSizeSliderId));
        auto* softness = dynamic_cast<CSliderSprite*>(d->GetControl(kBrushSoftnessSliderId));
        ASSERT_NE(size, nullptr);
        largest = size->max.load();
        size->SetValue(40, true);
        softness->SetValue(0, true);
        PumpMessagesUntilIdle();
        d->OnOK();
    });
    EXPECT_TRUE(brush.RunBrushDialog(100, {-1, -1}));
    EXPECT_TRUE(ok.Done());
    EXPECT_EQ(largest, 100);
    EXPECT_EQ(brush.size, 40);
    EXPECT_EQ(brush.softness, 0);
    EXPECT_EQ(brush.opacity, 70);
    EXPECT_EQ(brush.MaskSide(), 41);

    ScriptedResponder cancel;
    cancel.AtDepth(1, [&] {
        dynamic_cast<CSliderSprite*>(dialog()->GetControl(kBrushOpacitySliderId))->SetValue(5, true);
        dialog()->OnCancel();
    });
    EXPECT_FALSE(brush.RunBrushDialog(2000, {10, 10}));
    EXPECT_EQ(brush.opacity, 70);
}

TEST_F(BrushToolTest, ScreenShowsTheBrushCursorAtThePointer)
{
    SetBrush("FreePaintTool", 40, 0, 100);
    ASSERT_TRUE(paint.Create(kFreePaintToolId, icon, u"paint"));
    ASSERT_TRUE(Choose(paint));
    ScopedPixelBuffer without, with;
    Screen(without, "brush_no_cursor.png");
    MoveAt(150, 100, false);
    MoveAt(151, 100, false);
    Screen(with, "brush_cursor.png");
    const POINT centre = At(151, 100), far = At(151, 160);
    const Bgra a = PixelAt(without, centre.x, centre.y), b = PixelAt(with, centre.x, centre.y);
    EXPECT_NE(a, b);  // the view lays the overlay over the picture by exclusive or
    EXPECT_EQ(PixelAt(without, far.x, far.y), PixelAt(with, far.x, far.y));
}

TEST_F(BrushToolTest, StrokeLeavingThePictureAndComingBackIsOneStroke)
{
    SetBrush("FreePaintTool", 4, 0, 100);
    ASSERT_TRUE(paint.Create(kFreePaintToolId, icon, u"paint"));
    ASSERT_TRUE(Choose(paint));
    const int steps = history.Count();
    MoveAt(20, 50, false);
    PressAt(20, 50);
    MoveAt(5, 50, true);
    const POINT off = At(-30, 100);  // left of the picture, still in the view
    Move(off.x, off.y, true);
    MoveAt(3, 60, true);
    MoveAt(30, 60, true);
    ReleaseAt(30, 60);
    EXPECT_EQ(history.Count(), steps + 1);
    EXPECT_EQ(Px(12, 50).r, 0xFFFF);  // before leaving
    EXPECT_EQ(Px(20, 60).r, 0xFFFF);  // after coming back
    // Nothing is drawn along the way outside and back: (-30, 100) to (3, 60) would cross (0, 65).
    EXPECT_TRUE(Same(Px(0, 65), Was(0, 65)));
    EXPECT_TRUE(Same(Px(20, 55), Was(20, 55)));
}

TEST_F(BrushToolTest, CancelledColourChoiceKeepsTheColourForPainting)
{
    SetBrush("FreePaintTool", 6, 0, 100);
    ASSERT_TRUE(WriteSettingDword("FreePaintTool", "R", 0));
    ASSERT_TRUE(WriteSettingDword("FreePaintTool", "G", 0x9000));
    ASSERT_TRUE(WriteSettingDword("FreePaintTool", "B", 0));
    ASSERT_TRUE(paint.Create(kFreePaintToolId, icon, u"paint"));
    ASSERT_TRUE(Choose(paint));
    // The swatch on the options panel (shown at (300, 0) in the view) opens the picker.
    ScriptedResponder cancel;
    cancel.AtDepth(1, [&] {
        if (auto* picker = dynamic_cast<CDialogSprite*>(window->popupStack.back()))
            picker->OnCancel();
    });
    Click(300 + 137, 20);
    ASSERT_TRUE(WaitPumping([&] { return cancel.Done(); }));
    EXPECT_EQ(paint.Colour().g, 0x9000);
    EXPECT_EQ(paint.Colour().a, 0);
    ClickAt(100, 100);
    EXPECT_EQ(Px(100, 100).g, 0x9000);
    EXPECT_EQ(Px(100, 100).r, 0);
    EXPECT_EQ(Px(100, 100).a, 0xFFFF);
    // Leaving stores the colour.
    paint.Deactivate();
    view.SetTool(nullptr);
    UnregisterTool(&paint);
    EXPECT_EQ(ReadSettingDword("FreePaintTool", "G", 0), 0x9000u);
}

}  // namespace
}  // namespace brush_tools_test
