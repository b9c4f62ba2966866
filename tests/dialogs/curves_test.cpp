// The curve box: its tables in both bit modes, and points moved, inserted and deleted through its
// mouse handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "app/app_test_support.h"
#include "app/contracts/history_store.h"
#include "app/contracts/services.h"
#include "app/contracts/temp_files.h"
#include "core/algorithm_thread.h"
#include "core/document.h"
#include "core/pixel_samplers.h"
#include "dialogs/curves_dialog.h"
#include "ui/panel.h"
#include "ui/pic_view.h"

#include "core/colour.h"
#include "dialogs/curve_box.h"
#include "tests/dialogs/filter_dialog_fixture.h"
#include "ui/dialog_test_support.h"
#include "ui/engine_bridge.h"
#include "ui/sprite_message.h"

namespace curves_test {
namespace {

CurveBoxPoint Pt(int x, int y, int kind = kCurvePointFree)
{
    CurveBoxPoint p;
    p.x = x;
    p.y = y;
    p.kind = kind;
    return p;
}

double Decode(double x)
{
    return x < 0.0404499 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

class CurveBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BuildGammaTables();
        box.SetRect(0, 0, 276, 276);
        ASSERT_TRUE(box.AllocBuffers());
    }
    void Use(int bitMode, std::vector<CurveBoxPoint> points, int smooth = 1)
    {
        box.SetScale(bitMode, bitMode);
        box.SetSmooth(smooth);
        box.SetPoints(std::move(points));
        box.BuildLut(false);
        box.dirty = 1;
        box.Draw(1);  // places the point markers
    }
    POINT Centre(int index) const
    {
        const RECT& m = box.Points()[index].marker;
        return {(m.left + m.right) / 2, (m.top + m.bottom) / 2};
    }
    void Drag(int index, POINT to)
    {
        box.OnMouseMove(Centre(index), 0);
        ASSERT_EQ(box.Hover(), index);
        box.OnLButtonDown(Centre(index), MK_LBUTTON);
        ASSERT_EQ(box.Dragging(), 1);
        box.OnMouseMove(to, MK_LBUTTON);
        box.OnLButtonUp(to, 0);
        EXPECT_EQ(box.Dragging(), 0);
    }
    CCurveBox box;
};

TEST_F(CurveBoxTest, TwoCornerPointsGiveTheIdentityInBothBitModes)
{
    for (int smooth : {0, 1}) {
        Use(2, {Pt(0, 0, kCurvePointEnd), Pt(65535, 65535, kCurvePointEnd)}, smooth);
        for (int j = 0; j < 65536; ++j)
            ASSERT_EQ(box.Table()[j], j) << j;
        // The 8-bit build goes to sRGB codes and back: the identity within that rounding, and the
        // top input, which sits on the last code of the curve, exactly white.
        Use(1, {Pt(0, 0, kCurvePointEnd), Pt(65535, 65535, kCurvePointEnd)}, smooth);
        EXPECT_EQ(box.Table()[0], 0);
        EXPECT_EQ(box.Table()[65535], 65535);
        for (int j = 0; j < 65536; j += 7)
            ASSERT_NEAR(box.Table()[j], j, 1 + j / 100) << j;
    }
}

TEST_F(CurveBoxTest, TablesFollowTheSegmentsInBothBitModes)
{
    // Polyline in linear values: straight segments, the last point's level held to the end.
    Use(2, {Pt(0, 0), Pt(32768, 16384), Pt(49152, 40000)}, 0);
    EXPECT_EQ(box.Table()[16384], 8192);
    EXPECT_EQ(box.Table()[32768], 16384);
    EXPECT_EQ(box.Table()[40960], 28192);
    EXPECT_EQ(box.Table()[65535], 40000);
    // Spline through three points: exact at each point, smooth and rising between them.
    Use(2, {Pt(0, 0), Pt(20000, 40000), Pt(65535, 65535)}, 1);
    EXPECT_EQ(box.Table()[20000], 40000);
    EXPECT_EQ(box.Table()[65535], 65535);
    for (int j = 1; j < 65536; ++j)
        ASSERT_GE(box.Table()[j], box.Table()[j - 1]) << j;
    EXPECT_GT(box.Table()[10000], 20000);  // above the straight line of the first segment

    // A flat 8-bit curve at code 128: every entry, the last one included, decodes that code.
    const int mid = SrgbDecodeTable[128];
    ASSERT_EQ(SrgbEncodeTable[mid], 128);
    for (int smooth : {0, 1}) {
        Use(1, {Pt(0, mid), Pt(65535, mid)}, smooth);
        const auto expected = static_cast<uint16_t>(std::trunc(Decode(128.0 / 255) * 65535 + 0.5));
        for (int j = 0; j < 65536; ++j)
            ASSERT_EQ(box.Table()[j], expected) << j;
    }
    // 8-bit polyline from black to code 128 at the top: half-way in code terms at input code 128.
    Use(1, {Pt(0, 0), Pt(65535, mid)}, 0);
    const int in = SrgbDecodeTable[128];
    const double P = (1.055 * std::pow(in / 65535.0, 1 / 2.4) - 0.055) * 256;
    const double v = 128.0 * P / 255;  // the curve rises by 128 / 255 per code
    EXPECT_NEAR(box.Table()[in], std::trunc(Decode(v / 255) * 65535 + 0.5), 1.0);
}

TEST_F(CurveBoxTest, PointsOnOneEightBitCodeDoNotBreakTheTable)
{
    // x 0 and x 3 share code 0, x 65530 and 65535 share code 255: the segments between them are
    // empty and are skipped, whichever end of the curve they lie at.
    ASSERT_EQ(SrgbEncodeTable[3], SrgbEncodeTable[0]);
    ASSERT_EQ(SrgbEncodeTable[65530], 255);
    const int level = SrgbDecodeTable[150];
    Use(1, {Pt(3, level), Pt(65535, 65535)}, 0);
    const std::vector<uint16_t> withoutFirst = box.Table();
    Use(1, {Pt(0, 0), Pt(3, level), Pt(65535, 65535)}, 0);
    EXPECT_EQ(box.Table(), withoutFirst);

    Use(1, {Pt(0, 0), Pt(65530, level), Pt(65535, 65535)}, 0);
    EXPECT_EQ(box.Table()[65535], 65535);
    EXPECT_EQ(box.Table()[65000], 65535);  // code 255 holds the last point's level
    const auto top = static_cast<uint16_t>(std::trunc(Decode(150.0 / 255) * 65535 + 0.5));
    EXPECT_NEAR(box.Table()[SrgbDecodeTable[254]], top, 300);

    Use(1, {Pt(0, 0), Pt(3, level), Pt(65535, 65535)}, 1);
    EXPECT_EQ(box.Table()[0], top);
    EXPECT_EQ(box.Table()[65535], 65535);
    for (int j = 1; j < 65536; ++j)
        ASSERT_GE(box.Table()[j], box.Table()[j - 1]) << j;
}

TEST_F(CurveBoxTest, DraggingAPointReshapesTheTableAndKeepsItsNeighboursDistance)
{
    Use(2, {Pt(0, 0, kCurvePointEnd), Pt(32768, 32768), Pt(65535, 65535, kCurvePointEnd)});
    ASSERT_EQ(box.Table()[32768], 32768);
    const POINT up = box.ValuesToPosition(32768, 50000);
    Drag(1, up);
    int x = 0, y = 0;
    box.PositionToValues(up, &x, &y);
    EXPECT_EQ(box.Points()[1].x, x);
    EXPECT_EQ(box.Points()[1].y, y);
    EXPECT_GT(y, 45000);
    EXPECT_EQ(box.Table()[x], y);
    EXPECT_GT(box.Table()[20000], 25000);

    // Far past the right end: stops 100 units before the end point.
    box.dirty = 1;
    box.Draw(1);
    Drag(1, {400, 100});
    EXPECT_EQ(box.Points()[1].x, 65535 - 100);

    // The start point dragged below the diagonal slides along the bottom edge.
    box.dirty = 1;
    box.Draw(1);
    Drag(0, box.ValuesToPosition(20000, 5000));
    EXPECT_EQ(box.Points()[0].y, 0);
    EXPECT_NEAR(box.Points()[0].x, 20000, 300);
    EXPECT_EQ(box.Table()[0], 0);
}

TEST_F(CurveBoxTest, ClickOnTheCurveInsertsAndRightClickDeletesExceptEndPoints)
{
    Use(2, {Pt(0, 0, kCurvePointEnd), Pt(65535, 65535, kCurvePointEnd)});
    const POINT onCurve = box.ValuesToPosition(20000, 20000);
    box.OnMouseMove(onCurve, 0);
    ASSERT_EQ(box.Hover(), kCurveHoverInsert);
    box.OnLButtonDown(onCurve, MK_LBUTTON);
    box.OnLButtonUp(onCurve, 0);
    ASSERT_EQ(box.Points().size(), 3u);
    EXPECT_NEAR(box.Points()[1].x, 20000, 300);
    EXPECT_EQ(box.Points()[1].kind, kCurvePointFree);
    for (int j = 0; j < 65536; j += 97)
        ASSERT_NEAR(box.Table()[j], j, 2) << j;  // the curve keeps its shape
    // The pointer has not moved off the new point: the next press grabs it.
    EXPECT_EQ(box.Hover(), 1);
    box.OnLButtonDown(onCurve, MK_LBUTTON);
    EXPECT_EQ(box.Dragging(), 1);
    box.OnLButtonUp(onCurve, 0);
    EXPECT_EQ(box.Dragging(), 0);

    // Right click: end points stay, a stale index past the end deletes nothing, the free point goes.
    for (int end : {0, 2}) {
        box.OnMouseMove(Centre(end), 0);
        ASSERT_EQ(box.Hover(), end);
        box.OnRButtonDown(Centre(end), 0);
        ASSERT_EQ(box.Points().size(), 3u) << end;
    }
    const std::vector<CurveBoxPoint> three = box.Points();
    for (int stale : {3, 9}) {
        // The pointer rests on a point of a longer curve when the dialog puts three points back.
        std::vector<CurveBoxPoint> ten;
        for (int i = 0; i < 10; ++i)
            ten.push_back(Pt(i * 65535 / 9, i * 65535 / 9, i == 0 || i == 9 ? kCurvePointEnd : kCurvePointFree));
        Use(2, ten);
        const POINT at = Centre(stale);
        box.OnMouseMove(at, 0);
        ASSERT_EQ(box.Hover(), stale);
        Use(2, three);
        box.OnRButtonDown(at, 0);
        ASSERT_EQ(box.Points().size(), 3u) << stale;
    }
    box.OnMouseMove(Centre(1), 0);
    ASSERT_EQ(box.Hover(), 1);
    box.OnRButtonDown(Centre(1), 0);
    EXPECT_EQ(box.Points().size(), 2u);

    // Ten points: the curve offers no insertion and a click inserts nothing.
    std::vector<CurveBoxPoint> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back(Pt(i * 65535 / 9, i * 65535 / 9, i == 0 || i == 9 ? kCurvePointEnd : kCurvePointFree));
    Use(2, ten);
    const POINT between = box.ValuesToPosition(65535 / 18, 65535 / 18);
    box.OnMouseMove(between, 0);
    EXPECT_EQ(box.Hover(), kCurveHoverNone);
    box.OnLButtonDown(between, MK_LBUTTON);
    box.OnLButtonUp(between, 0);
    EXPECT_EQ(box.Points().size(), 10u);
    // Pressed on a curve of nine, released after the curve filled up: still no eleventh point.
    std::vector<CurveBoxPoint> nine(ten.begin(), ten.begin() + 8);
    nine.push_back(ten.back());
    Use(2, nine);
    box.OnMouseMove(between, 0);
    ASSERT_EQ(box.Hover(), kCurveHoverInsert);
    box.OnLButtonDown(between, MK_LBUTTON);
    Use(2, ten);
    box.OnLButtonUp(between, 0);
    EXPECT_EQ(box.Points().size(), 10u);
}

TEST_F(CurveBoxTest, HistogramBarsOfALargeImageStayInsideThePlot)
{
    // Heights multiply counts by the plot's area; a big flat image overflows 32 bits there.
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra16Buffer(image, 2000, 1500));
    auto* px = Bgra16Pixels(image);
    for (int i = 0; i < 2000 * 1500; ++i)
        px[i] = {30000, 30000, 30000, 65535};
    box.SetSource(image);
    box.BuildHistograms();
    EXPECT_EQ(box.Histogram(0)[30000 * 10 / 160], 3000000u);
    box.SetCurveColour(0xFF123456u);
    Use(2, {Pt(0, 0, kCurvePointEnd), Pt(65535, 65535, kCurvePointEnd)});
    const RECT plot = box.PlotRect();
    const int column = box.ValuesToPosition(30000, 0).x;
    int bar = 0;
    for (int c = plot.left; c < plot.right; ++c)
        if (*reinterpret_cast<uint32_t*>(Bgra8PixelAddress(&box.backBuffer, c, plot.bottom - 1)) == 0xFF123456u) {
            ++bar;
            EXPECT_NEAR(c, column, 2);
        }
    EXPECT_GE(bar, 1);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(Bgra8PixelAddress(&box.backBuffer, column, plot.top + 2)) & 0xFFFFFF,
              0x123456u);
    box.SetSource(nullptr);
}

// In a window: the parent hears of a finished drag and of a deletion, once each.
class CurveBoxWindowTest : public DialogTest {
protected:
    static constexpr RECT kRect{40, 40, 316, 316};
    void SetUp() override
    {
        DialogTest::SetUp();
        BuildGammaTables();
        parent.flags = kSpriteTakesInput | 1;
        AddTopLevel(*window, parent, {0, 0, kWidth, kHeight}, 5);
        AddChild(parent, box, kRect);
        box.SetScale(2, 2);
        box.SetPoints({Pt(0, 0, kCurvePointEnd), Pt(32768, 32768), Pt(65535, 65535, kCurvePointEnd)});
        box.BuildLut(true);
        FrameAndPaint(*window, clock.now += 50);
    }
    void TearDown() override
    {
        owned.reset();
        DialogTest::TearDown();
    }
    void Send(QEvent::Type type, POINT at, Qt::MouseButton button, Qt::MouseButtons held)
    {
        const QPointF p(kRect.left + at.x, kRect.top + at.y);
        QMouseEvent event(type, p, p, button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &event);
        PumpMessagesUntilIdle();
    }
    int Changes()
    {
        int n = 0;
        for (const SpriteMessage& m : parent.Received())
            n += m.message == SM_CURVE_CHANGED && m.sender == &box;
        return n;
    }
    struct Sprites {
        ColourSprite parent{{30, 30, 30, 255}, false};
        CCurveBox box;
    };
    std::unique_ptr<Sprites> owned = std::make_unique<Sprites>();
    ColourSprite& parent = owned->parent;
    CCurveBox& box = owned->box;
};

TEST_F(CurveBoxWindowTest, DragAndDeleteTellTheParent)
{
    const POINT from = box.ValuesToPosition(32768, 32768), to = box.ValuesToPosition(30000, 50000);
    Send(QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
    ASSERT_EQ(box.Hover(), 1);
    Send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    Send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(Changes(), 0);  // not while the drag goes on
    Send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(box.Dragging(), 0);
    EXPECT_NEAR(box.Points()[1].y, 50000, 400);
    EXPECT_EQ(box.Table()[box.Points()[1].x], box.Points()[1].y);
    EXPECT_EQ(Changes(), 1);

    FrameAndPaint(*window, clock.now += 50);
    const POINT at = box.ValuesToPosition(box.Points()[1].x, box.Points()[1].y);
    Send(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    ASSERT_EQ(box.Hover(), 1);
    Send(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
    Send(QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(box.Points().size(), 2u);
    EXPECT_EQ(box.Table()[30000], 30000);
    EXPECT_EQ(Changes(), 2);
}

// A hand's click on the curve, then at once a press on the new point and a drag: Qt delivers the
// quick second press as a press followed by a double click. The points fill their storage, so
// the insertion moves them in memory.
TEST_F(CurveBoxWindowTest, ClickThenDragMovesTheInsertedPoint)
{
    box.SetPoints(std::vector<CurveBoxPoint>{Pt(0, 0, kCurvePointEnd), Pt(65535, 65535, kCurvePointEnd)});
    ASSERT_EQ(box.Points().capacity(), 2u);
    box.BuildLut(true);
    FrameAndPaint(*window, clock.now += 50);
    const POINT at = box.ValuesToPosition(20000, 20000), to = box.ValuesToPosition(20000, 40000);
    Send(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    Send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    Send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(box.Points().size(), 3u);
    EXPECT_EQ(box.Hover(), 1);

    Send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    Send(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(box.Dragging(), 1);
    Send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    Send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(box.Dragging(), 0);
    ASSERT_EQ(box.Points().size(), 3u);
    EXPECT_NEAR(box.Points()[1].x, 20000, 400);
    EXPECT_NEAR(box.Points()[1].y, 40000, 400);
    EXPECT_GT(box.Table()[20000], 38000);
    EXPECT_EQ(Changes(), 1);
}

// The curves dialog on a real algorithm thread with the shipped template, skin and texts.
class CurvesDialogTest : public DialogTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    // The binary's one home and temporary folder: a suite that removed them would leave the later
    // suites unable to make a temporary file (Apply).
    static void SetUpTestSuite()
    {
        std::string error;
        ASSERT_TRUE(FilterDialogEnvironment::Prepare(&error)) << error;
    }
    void SetUp() override
    {
        DialogTest::SetUp();
        BuildGammaTables();
        InstallToolkitEngineHost();
        ASSERT_TRUE(AlgorithmThread.Start(2));
        ScopedPixelBuffer image;
        ASSERT_TRUE(AllocBgra16Buffer(image, 24, 16));
        auto* px = Bgra16Pixels(image);
        for (int i = 0; i < 24 * 16; ++i)
            px[i] = {static_cast<uint16_t>(i * 37), 2000, 3000, 65535};
        ASSERT_TRUE(doc_.AddLayer(image, u"photo", 0));
        doc_.width = 24;
        doc_.height = 16;
        doc_.SetCurrentLayer(0);
        history_.makeFileName = [this] {
            const std::filesystem::path path = scratch_.path() / ("his" + std::to_string(++files_) + ".ovtmp");
            WriteBytes(path, {});
            return path;
        };
        ASSERT_TRUE(history_.CreateHistoryFile(&doc_));
        services.dialogWorkspace = [this] { return DialogWorkspace{&doc_, &history_, RECT{0, 0, kWidth, kHeight}}; };
    }
    void TearDown() override
    {
        AlgorithmThread.Shutdown();
        DialogTest::TearDown();
    }
    static bool Idle(CAlgorithmDialog& dialog) { return !dialog.RunInFlight() && !dialog.RestartPending(); }
    const HistoryStep& LastStep() { return history_.Steps().back(); }

    ScratchFolder scratch_;
    COVDoc doc_;
    HistoryStore history_;
    int files_ = 0;
};

TEST_F(CurvesDialogTest, OkRightAfterOpeningRecordsOneIdentityTable)
{
    CCurveDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kCurvesTemplateId, &r));
    ScriptedResponder script;
    script.AtDepth(1, [&] {
        // The box is square above the tool panel, whose seven items fit inside it.
        const RECT box = dialog.Box().rect.Load(), panel = dialog.ToolPanel().rect.Load();
        EXPECT_EQ(box.right - box.left, box.bottom - box.top);
        EXPECT_LE(box.bottom, panel.top);
        EXPECT_GE(panel.right - panel.left, 240);
        EXPECT_GE(panel.bottom - panel.top, 30);
        const std::vector<CSprite*> children = dialog.ChildrenSnapshot();
        EXPECT_NE(std::find(children.begin(), children.end(), &dialog.ToolPanel()), children.end());
        dialog.OnOK();
    });
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_EQ(dialog.RunsStarted(), 0);
    ASSERT_EQ(history_.Count(), 1);
    const HistoryStep& step = LastStep();
    EXPECT_EQ(step.stepId, kCurvesStep.id);
    ASSERT_EQ(step.paramSize, 265);
    int32_t mode = -1;
    std::vector<uint16_t> tables;
    ASSERT_TRUE(DecodeCurvesStep(step.Parameters(), step.paramSize, &mode, &tables));
    EXPECT_EQ(mode, 0);
    ASSERT_EQ(tables.size(), 65536u);
    for (int j = 0; j < 65536; j += 101)
        ASSERT_NEAR(tables[j], j, 1) << j;
}

TEST_F(CurvesDialogTest, TheGroupShownIsAppliedAndRecordedWithEveryChannelsEdits)
{
    CCurveDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kCurvesTemplateId, &r));
    std::vector<uint16_t> red;
    auto edit = [&](int y) {
        std::vector<CurveBoxPoint> points = dialog.Box().Points();
        points.insert(points.begin() + 1, Pt(32768, y));
        dialog.Box().SetPoints(std::move(points));
        dialog.Box().BuildLut(true);
        SpriteMessage m{&dialog.Box(), &dialog, SM_CURVE_CHANGED, 0, 0, 0};
        dialog.OnSpriteMessage(&m);
    };
    ScriptedResponder script;
    script.AtDepth(1, [&] {
              dialog.SelectChannel(1, true);  // red
              edit(50000);
              red = dialog.Box().Table();
          })
        .When([&] { return dialog.RunsCompleted() == 1 && Idle(dialog); },
              [&] {
                  EXPECT_EQ(dialog.Params().channelMode, kCurveRed);
                  EXPECT_GT(Bgra16Pixels(&doc_.GetCurrentLayer()->pixels)[0].r, 3000);
                  dialog.SelectChannel(0, true);  // RGB: only its own curve
                  edit(20000);
              })
        .When([&] { return dialog.RunsCompleted() == 2 && Idle(dialog); },
              [&] {
                  EXPECT_EQ(dialog.Params().channelMode, kCurveAll);
                  EXPECT_LT(Bgra16Pixels(&doc_.GetCurrentLayer()->pixels)[0].r, 3000);
                  dialog.SelectChannel(1, true);  // back to red, as edited
                  EXPECT_EQ(dialog.Box().Points().size(), 3u);
                  dialog.Recompute();
              })
        .When([&] { return dialog.RunsCompleted() == 3 && Idle(dialog); }, [&] { dialog.OnOK(); });
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    const HistoryStep& step = LastStep();
    ASSERT_EQ(step.paramSize, 1 + 264 * 3);
    int32_t mode = -1;
    std::vector<uint16_t> tables;
    ASSERT_TRUE(DecodeCurvesStep(step.Parameters(), step.paramSize, &mode, &tables));
    EXPECT_EQ(mode, kCurveRed);
    ASSERT_EQ(tables.size(), 3u * 65536);
    for (int j = 0; j < 65536; j += 997) {
        ASSERT_NEAR(tables[j], red[j], 600) << j;          // red as edited
        ASSERT_NEAR(tables[65536 + j], j, 1) << j;         // green and blue untouched
        ASSERT_NEAR(tables[2 * 65536 + j], j, 1) << j;
    }
}

TEST_F(CurvesDialogTest, PickerSamplesTheSavedCopyAfterEditsAndEndsPickMode)
{
    CCurveDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kCurvesTemplateId, &r));
    const Bgra16Pixel expected = SampleDiscColor(&doc_.GetCurrentLayer()->pixels, 10, 8, 5);
    ScriptedResponder script;
    script.AtDepth(1, [&] {
              // Darken everything first: the picker still reads the unadjusted image.
              std::vector<CurveBoxPoint> points = dialog.Box().Points();
              points[1].y = 20000;
              dialog.Box().SetPoints(std::move(points));
              dialog.Box().BuildLut(true);
              SpriteMessage m{&dialog.Box(), &dialog, SM_CURVE_CHANGED, 0, 0, 0};
              dialog.OnSpriteMessage(&m);
          })
        .When([&] { return dialog.RunsCompleted() == 1 && Idle(dialog); },
              [&] {
                  EXPECT_NE(Bgra16Pixels(&doc_.GetCurrentLayer()->pixels)[0].g, 2000);
                  SpriteMessage click{&dialog.ToolPanel(), &dialog, SM_PANEL_CLICK, kCurveToolPicker, 0, 0};
                  dialog.OnSpriteMessage(&click);
                  EXPECT_EQ(dialog.Picking(), 1);
                  EXPECT_EQ(dialog.BeforeView().pickMode.load(), 1);
                  EXPECT_EQ(dialog.ViewMode(), kViewBefore);
                  SpriteMessage pick{&dialog.BeforeView(), &dialog, SM_PICVIEW_NOTIFY, kPicViewPicked, 10 | 8 << 16, 0};
                  dialog.OnSpriteMessage(&pick);
                  dialog.OnCancel();
              });
    EXPECT_EQ(dialog.DoModal(), 2);
    ASSERT_TRUE(script.Done());
    EXPECT_EQ(dialog.Picking(), 0);
    EXPECT_EQ(dialog.ViewMode(), kViewAfter);
    EXPECT_EQ(dialog.Sampled().g, 2000);  // the saved copy's green, not the darkened one
    EXPECT_EQ(dialog.Sampled().r, expected.r);
    EXPECT_EQ(dialog.Sampled().b, expected.b);
}

TEST(CurveComputations, AutomaticCurveOfFewSamplesIsTheIdentityStretch)
{
    std::vector<uint64_t> bins(65536, 0);
    bins[100] = 150;
    bins[60000] = 149;
    std::vector<uint16_t> table(65536);
    int black = -1, white = -1;
    AutoCurveTable(bins, 299, 2, table.data(), &black, &white);
    EXPECT_EQ(black, 0);
    EXPECT_EQ(white, 65535);
    EXPECT_EQ(table[30000], 30000);
    // 3000 samples: the black point passes the first 10 at bin 100, the white point at 60000.
    bins[100] = 1500;
    bins[60000] = 1500;
    AutoCurveTable(bins, 3000, 2, table.data(), &black, &white);
    EXPECT_EQ(black, 100);
    EXPECT_EQ(white, 60000);
    EXPECT_EQ(table[100], 0);
    EXPECT_EQ(table[60000], 65535);
}

}  // namespace
}  // namespace curves_test
