// The mesh-warp tool on an edit view under real Qt events, with the real algorithm thread: the
// first brush and grid, strokes that push the content while the border stays, the panel's undo/redo
// and reset, and leaving the tool while a warp is still running.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>

#include "tests/support/wait_until.h"
#include "tests/tools/tools_fixture.h"
#include "tools/brush_dialog.h"
#include "tools/mesh_warp_tool.h"
#include "ui/slider_sprite.h"
#include "ui/resource_manager.h"

namespace mesh_warp_tool_test {
namespace {

constexpr uint16_t kDark = 0, kLight = 0xFFFF;

// White with a black vertical bar over columns [90, 110).
Bgra16Pixel Bar(int x, int)
{
    const uint16_t v = x >= 90 && x < 110 ? kDark : kLight;
    return {v, v, v, 0xFFFF};
}

std::u16string Text(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : u"";
}

// The first brush of a large document keeps its size; one beyond any buffer is refused, not
// wrapped round in 32 bits.
TEST(MeshWarpBrushTest, UncappedMaskKeepsItsSizeAndRefusesWhatNoBufferHolds)
{
    PaintBrush brush;
    brush.size = 600;
    ASSERT_TRUE(brush.BuildMask(false));
    EXPECT_EQ(brush.size, 600);
    EXPECT_EQ(brush.mask.width, static_cast<int>((50 / 80.0 + 1) * 600 + 1));
    ASSERT_TRUE(brush.BuildMask());
    EXPECT_EQ(brush.size, kBrushSizeMax);
    for (int size : {60000, 2000000000}) {
        brush.size = size;
        EXPECT_FALSE(brush.BuildMask(false)) << size;
        EXPECT_EQ(brush.mask.data, nullptr);
    }
}

class MeshWarpToolTest : public ToolViewTest {
protected:
    void TearDown() override
    {
        view.onDropTool = nullptr;
        ToolViewTest::TearDown();
    }
    // A stroke from a to b in document pixels through three moves with the button held.
    void Stroke(POINT a, POINT b)
    {
        MoveAt(a.x, a.y, false);
        PressAt(a.x, a.y);
        for (int k = 1; k <= 3; ++k)
            MoveAt(a.x + (b.x - a.x) * k / 3, a.y + (b.y - a.y) * k / 3, true);
        ReleaseAt(b.x, b.y);
    }
    // Every finished warp's completion delivered.
    void Settle()
    {
        EXPECT_TRUE(test_support::WaitUntil([this] { return !tool.WarpInFlight(); }, test_support::kDefaultWaitMs,
                                            [] { PumpMessagesUntilIdle(); }));
    }
    void ClickItem(int itemId)
    {
        const PanelItem* item = tool.Panel().FindItem(itemId);
        ASSERT_NE(item, nullptr);
        POINT p;
        tool.Panel().PointToWindow(&p, {(item->rect.left + item->rect.right) / 2, (item->rect.top + item->rect.bottom) / 2});
        Move(p.x, p.y);
        Click(p.x, p.y);
        Frame();
    }
    void Leave()
    {
        tool.Deactivate();
        view.SetTool(nullptr);
        UnregisterTool(&tool);
    }
    int HisShapeSteps()
    {
        int n = 0;
        for (const HistoryStep& step : history.Steps())
            n += std::u16string(step.label) == Text(u"hisShape");
        return n;
    }

    CShapeChangeTool tool;
};

TEST_F(MeshWarpToolTest, FirstBrushFollowsTheDocumentAndTheKeysStepIt)
{
    AddLayer(3000, 2000, 0, 0, [](int, int) { return Bgra16Pixel{30000, 30000, 30000, 0xFFFF}; });
    view.ZoomToFit();
    Frame();
    ASSERT_TRUE(tool.Create(kMeshWarpToolId, icon, u"mesh"));
    ASSERT_TRUE(Choose(tool));
    // Not capped at the brush range: max(2000 / 3, 3000 / 10).
    EXPECT_EQ(tool.Brush().size, 666);
    EXPECT_EQ(tool.Brush().mask.width, static_cast<int>((50 / 80.0 + 1) * 666 + 1));
    EXPECT_EQ(tool.Spacing(), 166);
    EXPECT_EQ(tool.Columns(), 19);
    EXPECT_EQ(tool.Rows(), 13);
    MoveAt(1500, 1000, false);
    Key(Qt::Key_Plus, QStringLiteral("+"));
    EXPECT_EQ(tool.Brush().size, 512);
    EXPECT_EQ(tool.Spacing(), 166);  // the grid keeps its spacing
    Leave();
    ASSERT_TRUE(Choose(tool));
    MoveAt(1500, 1000, false);
    Key(Qt::Key_Minus, QStringLiteral("-"));
    EXPECT_EQ(tool.Brush().size, 444);
    EXPECT_EQ(tool.Brush().mask.width, static_cast<int>((50 / 80.0 + 1) * 444 + 1));
}

TEST_F(MeshWarpToolTest, ContentFollowsTheStrokeTheBorderStaysAndOneStepIsRecorded)
{
    COVLayer* base = AddLayer(200, 160, 0, 0, Bar);
    AddLayer(10, 10, 180, 140, [](int, int) { return Bgra16Pixel{0, 0, 0xFFFF, 0xFFFF}; });
    doc.SetCurrentLayer(0);
    ShowDocument();
    const std::vector<uint8_t> before = Bytes(base->pixels);
    ASSERT_TRUE(tool.Create(kMeshWarpToolId, icon, u"mesh"));
    ASSERT_TRUE(Choose(tool));
    EXPECT_EQ(tool.Brush().size, 53);
    EXPECT_EQ(tool.Spacing(), 13);
    // Hovering shows the brush as a faint white disc over the black bar, and only there.
    MoveAt(100, 78, false);
    ScopedPixelBuffer shot;
    Screen(shot, "mesh_warp_cursor.png");
    const POINT centre = At(100, 78), far = At(100, 150);
    EXPECT_GT(PixelAt(shot, centre.x, centre.y).r, 40);
    EXPECT_LT(PixelAt(shot, far.x, far.y).r, 10);
    const int steps = history.Count();
    Stroke({100, 78}, {130, 78});
    Settle();
    EXPECT_TRUE(tool.Modified());
    // The node at (117, 78) moved by about half the stroke against it: it shows the bar now.
    const auto px = [&](int x, int y) -> const Bgra16Pixel& { return Bgra16Row(&base->pixels, y)[x]; };
    EXPECT_LT(px(117, 78).r, 20000);
    EXPECT_LT(px(104, 78).r, 20000);
    EXPECT_GT(px(86, 78).r, 45000);  // behind the stroke the white closes in
    // The outermost rows and columns, and what lies beyond the brush, are untouched.
    const auto sameRow = [&](int y) {
        return std::memcmp(Bgra16Row(&base->pixels, y), before.data() + static_cast<size_t>(y) * 200 * 8, 200 * 8) == 0;
    };
    EXPECT_TRUE(sameRow(0));
    EXPECT_TRUE(sameRow(159));
    EXPECT_TRUE(sameRow(10));
    for (int y = 0; y < 160; ++y) {
        const Bgra16Pixel* was = reinterpret_cast<const Bgra16Pixel*>(before.data()) + static_cast<size_t>(y) * 200;
        ASSERT_EQ(std::memcmp(&px(0, y), &was[0], 8), 0) << y;
        ASSERT_EQ(std::memcmp(&px(199, y), &was[199], 8), 0) << y;
    }
    EXPECT_EQ(history.Count(), steps);  // nothing recorded while the tool is on
    Leave();
    ASSERT_EQ(history.Count(), steps + 1);
    EXPECT_EQ(LastLabel(), Text(u"hisShape"));
    EXPECT_EQ(history.Steps().back().kind, kStepLayer);
    EXPECT_EQ(history.Steps().back().layerIndex, 0);
}

// Leaving while a warp still runs (its completion not yet delivered): the leaving completes it, so
// the positioned layer gets the final warp and the step is recorded; the late message changes nothing.
TEST_F(MeshWarpToolTest, LeavingDuringAWarpCompletesItAndRecordsTheStep)
{
    AddLayer(200, 160, 0, 0, [](int, int) { return Bgra16Pixel{20000, 20000, 20000, 0xFFFF}; });
    COVLayer* layer = AddLayer(140, 120, 30, 20, [](int x, int y) { return Bar(x + 30, y); });
    ShowDocument();
    const std::vector<uint8_t> before = Bytes(layer->pixels);
    ASSERT_TRUE(tool.Create(kMeshWarpToolId, icon, u"mesh"));
    // Esc drops the tool as the tool page does: deactivation first.
    view.onDropTool = [this] {
        tool.Deactivate();
        view.SetTool(nullptr);
    };
    ASSERT_TRUE(Choose(tool));
    const int steps = history.Count();
    MoveAt(100, 78, false);
    PressAt(100, 78);
    // The moves without delivering anything posted: the completions stay queued.
    for (int x : {108, 116, 124}) {
        const POINT p = At(x, 78);
        QMouseEvent move(QEvent::MouseMove, QPointF(p.x, p.y), QPointF(p.x, p.y), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(native, &move);
    }
    ASSERT_TRUE(tool.WarpInFlight());
    // What the warp of the last grid gives, on the canvas copy.
    CMeshTransform reference;
    ASSERT_TRUE(reference.SetMesh(tool.Grid().data(), tool.Spacing(), tool.Columns(), tool.Rows()));
    ScopedPixelBuffer source, expected;
    ASSERT_TRUE(CopyBgra16Buffer(source, &tool.StrokeSource()));
    reference.source = source.get();
    reference.destination = expected.get();
    ASSERT_EQ(reference.Run(), 1);

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &escape);
    EXPECT_EQ(view.currentTool, nullptr);
    ASSERT_EQ(history.Count(), steps + 1);
    EXPECT_EQ(LastLabel(), Text(u"hisShape"));
    EXPECT_EQ(history.Steps().back().layerIndex, 1);
    EXPECT_NE(Bytes(layer->pixels), before);
    for (int y = 0; y < layer->pixels.height; ++y)
        for (int x = 0; x < layer->pixels.width; ++x) {
            const int cx = x + layer->x, cy = y + layer->y;
            ASSERT_EQ(std::memcmp(&Bgra16Row(&layer->pixels, y)[x], &Bgra16Row(expected, cy)[cx], 8), 0)
                << cx << "," << cy;
        }
    const std::vector<uint8_t> written = Bytes(layer->pixels);
    QKeyEvent escapeUp(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &escapeUp);
    ReleaseAt(124, 78);
    ASSERT_TRUE(AlgorithmThread.WaitUntilIdle(test_support::kDefaultWaitMs));
    Frames(3);
    EXPECT_EQ(Bytes(layer->pixels), written);
    EXPECT_EQ(history.Count(), steps + 1);
}

TEST_F(MeshWarpToolTest, UndoRedoSwapsTheStrokeAndResetTakesTheReplayedLayer)
{
    AddLayer(200, 160, 0, 0, Bar);
    AddLayer(10, 10, 180, 140, [](int, int) { return Bgra16Pixel{0, 0, 0xFFFF, 0xFFFF}; });
    doc.SetCurrentLayer(0);
    ShowDocument();
    // The document as a replay of its step gives it (the stored form rounds the low bits).
    ASSERT_TRUE(history.GoToHistoryStep(history.CurrentIndex(), false));
    doc.SetCurrentLayer(0);
    COVLayer* base = doc.GetLayer(0);
    const std::vector<uint8_t> before = Bytes(base->pixels);
    ASSERT_TRUE(tool.Create(kMeshWarpToolId, icon, u"mesh"));
    ASSERT_TRUE(Choose(tool));
    const int steps = history.Count();
    Stroke({100, 78}, {130, 78});
    Settle();
    const std::vector<uint8_t> warped = Bytes(base->pixels);
    ASSERT_NE(warped, before);
    ClickItem(kMeshUndoRedoItem);
    EXPECT_EQ(Bytes(base->pixels), before);
    ClickItem(kMeshUndoRedoItem);
    EXPECT_EQ(Bytes(base->pixels), warped);

    ClickItem(kMeshResetItem);
    // The replay rebuilt the layers: the tool works on the new base layer.
    COVLayer* replayed = doc.GetLayer(0);
    EXPECT_EQ(Bytes(replayed->pixels), before);
    EXPECT_EQ(tool.Target(), &replayed->pixels);
    EXPECT_FALSE(tool.Modified());
    Stroke({100, 100}, {130, 100});
    Settle();
    EXPECT_NE(Bytes(doc.GetLayer(0)->pixels), before);
    Leave();
    EXPECT_EQ(history.Count(), steps + 1);
    EXPECT_EQ(HisShapeSteps(), 1);
}

TEST_F(MeshWarpToolTest, BrushButtonOffersTheDocumentsLargestSizeAndRegridsOnOk)
{
    AddLayer(200, 160, 0, 0, Bar);
    ShowDocument();
    ASSERT_TRUE(tool.Create(kMeshWarpToolId, icon, u"mesh"));
    ASSERT_TRUE(Choose(tool));
    ScriptedResponder ok;
    int largest = 0;
    ok.AtDepth(1, [&] {
        auto* dialog = dynamic_cast<CBrushDlg*>(window->popupStack.back());
        ASSERT_NE(dialog, nullptr);
        auto* size = dynamic_cast<CSliderSprite*>(dialog->GetControl(kBrushSizeSliderId));
        ASSERT_NE(size, nullptr);
        largest = size->max.load();
        size->SetValue(40, true);
        PumpMessagesUntilIdle();
        dialog->OnOK();
    });
    ClickItem(kMeshBrushItem);
    EXPECT_TRUE(ok.Done());
    EXPECT_EQ(largest, 80);  // max(160 / 2, 200 / 5)
    EXPECT_EQ(tool.Brush().size, 40);
    EXPECT_EQ(tool.Spacing(), 10);
    EXPECT_EQ(tool.Columns(), 20);
    EXPECT_EQ(tool.Rows(), 16);
    EXPECT_EQ(tool.Grid().size(), 320u);
}

}  // namespace
}  // namespace mesh_warp_tool_test
