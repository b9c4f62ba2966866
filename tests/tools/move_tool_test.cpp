// The move tool on an edit view under real Qt events: the selection outline, a whole layer and the
// selected content moved by dragging and by the arrow keys, and what leaving the tool records.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include "tests/tools/tools_fixture.h"
#include "tools/move_tool.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"

namespace move_tool_test {
namespace {

Bgra16Pixel Pattern(int x, int y)
{
    // The right third is transparent: a selection there covers no content.
    const uint16_t a = x >= 40 ? 0 : 0xFFFF;
    return {static_cast<uint16_t>(1000 + 700 * x), static_cast<uint16_t>(900 * y), static_cast<uint16_t>(300 * (x + y)), a};
}

std::u16string Text(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : u"";
}

class MoveToolTest : public ToolViewTest {
protected:
    void SetUp() override
    {
        ToolViewTest::SetUp();
        base = AddLayer(200, 150, 0, 0, [](int x, int y) {
            return Bgra16Pixel{static_cast<uint16_t>(100 * x), 20000, static_cast<uint16_t>(100 * y), 0xFFFF};
        });
        upper = AddLayer(60, 40, 50, 40, Pattern);
        ShowDocument();
        baseBytes = Bytes(base->pixels);
        upperBytes = Bytes(upper->pixels);
    }
    // A selection of value v over the document rectangle r, 0 elsewhere.
    void Select(RECT r, uint8_t v)
    {
        ASSERT_TRUE(AllocPlane8Buffer(&doc.selection, doc.width, doc.height));
        std::memset(doc.selection.data, 0, static_cast<size_t>(doc.width) * doc.height);
        for (int y = r.top; y < r.bottom; ++y)
            std::memset(doc.selection.data + static_cast<size_t>(y) * doc.width + r.left, v, r.right - r.left);
    }
    uint8_t Sel(int x, int y) { return doc.selection.data[static_cast<size_t>(y) * doc.width + x]; }
    // The layer's pixel at a document point; transparent off the layer.
    static Bgra16Pixel PixelOf(const COVLayer* layer, int x, int y)
    {
        const int lx = x - layer->x, ly = y - layer->y;
        if (lx < 0 || ly < 0 || lx >= layer->pixels.width || ly >= layer->pixels.height)
            return {0, 0, 0, 0};
        return Bgra16Row(&layer->pixels, ly)[lx];
    }
    void DragImage(POINT from, POINT to)
    {
        MoveAt(from.x, from.y, false);
        PressAt(from.x, from.y);
        MoveAt((from.x + to.x) / 2, (from.y + to.y) / 2, true);
        MoveAt(to.x, to.y, true);
        ReleaseAt(to.x, to.y);
    }
    void SendKey(int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &release);
        clock.now += 150;  // past the router's auto-repeat limit
        PumpMessagesUntilIdle();
    }
    // Leaves the tool as the tool page does.
    void Leave()
    {
        tool.Deactivate();
        view.SetTool(nullptr);
        UnregisterTool(&tool);
    }
    void ExpectUpperUnchanged()
    {
        COVLayer* layer = doc.GetLayer(1);
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->x, 50);
        EXPECT_EQ(layer->y, 40);
        EXPECT_EQ(layer->pixels.width, 60);
        EXPECT_EQ(layer->pixels.height, 40);
        EXPECT_TRUE(Bytes(layer->pixels) == upperBytes);
    }

    COVLayer* base = nullptr;
    COVLayer* upper = nullptr;
    std::vector<uint8_t> baseBytes, upperBytes;
    CMoveTool tool;
};

TEST_F(MoveToolTest, NothingToMoveOnTheBaseLayerIsRefusedWithAMessage)
{
    doc.SetCurrentLayer(0);
    std::u16string shown;
    ScriptedResponder ok;
    ok.AtDepth(1, [&] {
        if (auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back())) {
            shown = box->text;
            box->EndDialog(1);
        }
    });
    EXPECT_FALSE(Choose(tool));
    EXPECT_TRUE(ok.Done());
    EXPECT_EQ(shown, Text(u"toolMoveNothing"));
    EXPECT_EQ(view.currentTool, nullptr);
}

// A selection with the base layer current, or over transparent pixels only: the outline alone moves,
// pixels pushed off the canvas come back, and leaving records nothing.
TEST_F(MoveToolTest, SelectionOutlineMovesAloneAndComesBackWhole)
{
    struct Case {
        int currentLayer;
        RECT selected;
    };
    const Case cases[] = {{0, {150, 20, 170, 30}}, {1, {95, 45, 105, 55}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.currentLayer);
        doc.SetCurrentLayer(c.currentLayer);
        Select(c.selected, 255);
        const int steps = history.Count();
        ASSERT_TRUE(Choose(tool));
        EXPECT_EQ(tool.MoveKind(), kMoveSelection);
        EXPECT_EQ(doc.LayerCount(), 2);
        DragImage({c.selected.left + 2, c.selected.top + 2}, {c.selected.left + 17, c.selected.top + 7});
        EXPECT_EQ(Sel(c.selected.left + 15, c.selected.top + 5), 255);
        EXPECT_EQ(Sel(c.selected.left + 14, c.selected.top + 4), 0);
        EXPECT_EQ(Sel(c.selected.left, c.selected.top), 0);
        // Partly past the right edge and back: the part that left the canvas returns.
        const int shift = 195 - (c.selected.left + 15);
        DragImage({100, 100}, {100 + shift, 100});
        EXPECT_EQ(Sel(195, c.selected.top + 5), 255);
        EXPECT_EQ(Sel(199, c.selected.top + 5), 255);
        DragImage({100 + shift, 100}, {100, 100});
        int count = 0;
        for (int y = 0; y < doc.height; ++y)
            for (int x = 0; x < doc.width; ++x)
                count += Sel(x, y) == 255;
        EXPECT_EQ(count, (c.selected.right - c.selected.left) * (c.selected.bottom - c.selected.top));
        EXPECT_EQ(Sel(c.selected.left + 15, c.selected.top + 5), 255);
        Leave();
        EXPECT_EQ(history.Count(), steps);
        EXPECT_TRUE(Bytes(base->pixels) == baseBytes);
        ExpectUpperUnchanged();
        FreePixelBuffer(&doc.selection);
    }
}

TEST_F(MoveToolTest, WholeLayerFollowsTheMouseAndTheArrowsAndRecordsOneStep)
{
    const int steps = history.Count();
    ASSERT_TRUE(Choose(tool));
    EXPECT_EQ(tool.MoveKind(), kMoveLayer);
    DragImage({60, 50}, {80, 60});
    EXPECT_EQ(upper->x, 70);
    EXPECT_EQ(upper->y, 50);
    EXPECT_TRUE(Bytes(upper->pixels) == upperBytes);
    // A right press moves nothing.
    const POINT p = At(100, 100);
    Move(p.x, p.y);
    Press(p.x, p.y, Qt::RightButton);
    Move(p.x + 20, p.y + 20);
    Release(p.x + 20, p.y + 20, Qt::RightButton);
    EXPECT_EQ(upper->x, 70);
    // One arrow press moves by max(1, trunc(1 / zoom)) document pixels.
    const struct {
        double zoom;
        int step;
    } zooms[] = {{0.25, 4}, {1, 1}, {2, 1}};
    for (const auto& z : zooms) {
        view.ZoomTo(z.zoom);
        Frame();
        const int x = upper->x, y = upper->y;
        SendKey(Qt::Key_Right);
        EXPECT_EQ(upper->x, x + z.step) << z.zoom;
        SendKey(Qt::Key_Up);
        EXPECT_EQ(upper->y, y - z.step) << z.zoom;
    }
    Leave();
    ASSERT_EQ(history.Count(), steps + 1);
    EXPECT_EQ(history.Steps().back().kind, kStepAttributes);
    EXPECT_EQ(LastLabel(), Text(u"hisMove"));
    EXPECT_TRUE(Bytes(upper->pixels) == upperBytes);
}

TEST_F(MoveToolTest, SelectedContentIsCutIntoTempAndMergedBackWhereItWasMoved)
{
    Select({55, 45, 75, 65}, 255);
    const int steps = history.Count();
    ASSERT_TRUE(Choose(tool));
    EXPECT_EQ(tool.MoveKind(), kMoveContent);
    ASSERT_EQ(doc.LayerCount(), 3);
    COVLayer* temp = doc.GetLayer(2);
    EXPECT_EQ(std::u16string(temp->name), u"Temp");
    EXPECT_EQ(doc.currentLayer, 2);
    EXPECT_EQ(temp->x, 55);
    EXPECT_EQ(temp->y, 45);
    EXPECT_EQ(temp->pixels.width, 20);
    EXPECT_EQ(temp->pixels.height, 20);
    EXPECT_EQ(PixelOf(temp, 60, 50).r, Pattern(10, 10).r);
    EXPECT_EQ(PixelOf(temp, 60, 50).a, 0xFFFF);
    EXPECT_EQ(PixelOf(upper, 60, 50).a, 0);   // cut out of the layer
    EXPECT_EQ(PixelOf(upper, 54, 50).a, 0xFFFF);

    DragImage({60, 50}, {70, 53});
    EXPECT_EQ(temp->x, 65);
    EXPECT_EQ(temp->y, 48);
    EXPECT_EQ(Sel(65, 48), 255);
    EXPECT_EQ(Sel(64, 48), 0);
    Leave();
    ASSERT_EQ(doc.LayerCount(), 2);
    ASSERT_EQ(history.Count(), steps + 1);
    EXPECT_EQ(history.Steps().back().kind, kStepLayer);
    EXPECT_EQ(history.Steps().back().layerIndex, 1);
    EXPECT_EQ(LastLabel(), Text(u"hisMove"));
    COVLayer* merged = doc.GetLayer(1);
    for (const POINT q : {POINT{65, 48}, POINT{70, 60}, POINT{84, 67}}) {
        const Bgra16Pixel got = PixelOf(merged, q.x, q.y), want = Pattern(q.x - 10 - 50, q.y - 3 - 40);
        EXPECT_EQ(got.r, want.r) << q.x << "," << q.y;
        EXPECT_EQ(got.a, 0xFFFF) << q.x << "," << q.y;
    }
    EXPECT_EQ(PixelOf(merged, 56, 46).a, 0);   // left behind: empty
    EXPECT_EQ(PixelOf(merged, 54, 46).r, Pattern(4, 6).r);
}

// Under a soft selection the cut holds s * a / 255 of the alpha and the layer keeps the rest;
// leaving with the content back in place restores the layer exactly (blending the cut back over
// the rest would leave 75 % where it was opaque).
TEST_F(MoveToolTest, UnmovedSoftSelectionLeavesTheLayerByteIdentical)
{
    enum Way { kUntouched, kKeysThereAndBack, kDragThereAndBack };
    for (Way way : {kUntouched, kKeysThereAndBack, kDragThereAndBack}) {
        SCOPED_TRACE(way);
        Select({45, 35, 95, 70}, 128);
        const int steps = history.Count();
        ASSERT_TRUE(Choose(tool));
        ASSERT_EQ(tool.MoveKind(), kMoveContent);
        COVLayer* temp = doc.GetLayer(2);
        EXPECT_EQ(PixelOf(temp, 60, 50).a, 128 * 65535 / 255);
        EXPECT_EQ(PixelOf(doc.GetLayer(1), 60, 50).a, 65535 - 128 * 65535 / 255);
        if (way == kKeysThereAndBack) {
            MoveAt(60, 50, false);
            SendKey(Qt::Key_Down);
            EXPECT_EQ(temp->y, 41);
            SendKey(Qt::Key_Up);
        } else if (way == kDragThereAndBack) {
            DragImage({60, 50}, {80, 60});
            EXPECT_EQ(temp->x, 70);
            DragImage({80, 60}, {60, 50});
        }
        Leave();
        ASSERT_EQ(doc.LayerCount(), 2);
        ExpectUpperUnchanged();
        ASSERT_EQ(history.Count(), steps + 1);
        EXPECT_EQ(history.Steps().back().kind, kStepLayer);
        FreePixelBuffer(&doc.selection);
    }
}

TEST_F(MoveToolTest, TempLayerIsFoundByItsIdAfterTheLayerListWasRebuilt)
{
    Select({55, 45, 75, 65}, 255);
    ASSERT_TRUE(Choose(tool));
    ASSERT_EQ(doc.LayerCount(), 3);
    // The layer list rebuilt with fresh objects (as a replay does): the old one is destroyed.
    auto copy = std::make_unique<COVLayer>();
    ASSERT_TRUE(copy->CopyFrom(doc.GetLayer(2)));
    copy->id = doc.GetLayer(2)->id;
    doc.layers[2] = std::move(copy);
    MoveAt(60, 50, false);
    SendKey(Qt::Key_Right);
    EXPECT_EQ(doc.GetLayer(2)->x, 56);
    Leave();
    ASSERT_EQ(doc.LayerCount(), 2);
    EXPECT_EQ(PixelOf(doc.GetLayer(1), 56, 45).r, Pattern(5, 5).r);
    EXPECT_EQ(PixelOf(doc.GetLayer(1), 55, 45).a, 0);
}

}  // namespace
}  // namespace move_tool_test
