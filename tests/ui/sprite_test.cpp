// Sprite core: blend tables, composition with opacity, invalidation into cells, hit tests, Tab
// order, active state and event forwarding.
#include "ui/sprite.h"

#include <future>
#include <thread>

#include "ui/input_router.h"
#include "ui_test_support.h"

namespace sprite_test {
namespace {

class SpriteTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        window = std::make_unique<TestWindow>(HeadlessOptions());
    }
    std::unique_ptr<TestWindow> window;
};

TEST(BlendTables, EdgeValuesAndRounding)
{
    ASSERT_TRUE(BuildBlendTables());
    const BlendTables& t = *BlendTablesIfBuilt();
    for (int b : {0, 1, 127, 128, 254, 255}) {
        EXPECT_EQ(t.T[0][b], 0);
        EXPECT_EQ(t.T[255][b], b);
        EXPECT_EQ(t.U[0][b], b);
        EXPECT_EQ(t.U[255][b], 0);
    }
    EXPECT_EQ(t.T[128][255], 128);
    EXPECT_EQ(t.T[128][200], 100);  // (25600 + 127) / 255
    EXPECT_EQ(t.U[128][200], 100);  // (127 * 200 + 127) / 255
    EXPECT_EQ(t.T[1][127], 0);      // (127 + 127) / 255
    EXPECT_EQ(t.T[1][128], 1);      // (128 + 127) / 255
    EXPECT_EQ(t.U[254][128], 1);
}

TEST_F(SpriteTest, OpacityMultipliesDownTheTree)
{
    ColourSprite parent, child({0, 0, 200, 255});
    AddTopLevel(*window, parent, {0, 0, 8, 8}, 0);
    AddChild(parent, child, {0, 0, 4, 4});
    parent.opacity = 128;
    child.opacity = 128;
    EXPECT_EQ(child.EffectiveOpacity(), 64);  // 128 * 128 / 255
    parent.Render(1);

    ScopedPixelBuffer target;
    ASSERT_TRUE(AllocBgra8Buffer(target, 8, 8));
    std::memset(target->data, 0, target->byteCount);
    target->data[3] = 77;  // the target's alpha survives a partial blend
    parent.Compose(target, 0, 0, 8, 8, true, nullptr);
    // a = T[64][255] = 64; red = T[64][200] + U[64][0] = 50.
    EXPECT_EQ(PixelAt(target, 0, 0), (Bgra{0, 0, 50, 77}));
    EXPECT_EQ(PixelAt(target, 5, 5), (Bgra{0, 0, 0, 0}));  // the parent is transparent black
}

TEST_F(SpriteTest, OpaquePixelCopiesWholeOnlyAtFullOpacity)
{
    struct Case {
        int opacity;
        Bgra expected;
    } cases[] = {
        {255, {10, 20, 30, 255}},
        // a = T[254][255] = 254: each channel T[254][s] + U[254][100]; alpha stays 40.
        {254, {10, 20, 30, 40}},
    };
    for (const Case& c : cases) {
        ColourSprite sprite({10, 20, 30, 255});
        AddTopLevel(*window, sprite, {2, 2, 6, 6}, 0);
        sprite.opacity = c.opacity;
        sprite.Render(1);
        ScopedPixelBuffer target;
        ASSERT_TRUE(AllocBgra8Buffer(target, 8, 8));
        for (int i = 0; i < 64; ++i) {
            const Bgra grey{200, 200, 200, 40};
            std::memcpy(target->data + 4 * i, &grey, 4);
        }
        sprite.Compose(target, 0, 0, 8, 8, true, nullptr);
        Bgra expected = c.expected;
        if (c.opacity != 255) {
            const BlendTables& t = *BlendTablesIfBuilt();
            expected.b = static_cast<uint8_t>(t.T[254][10] + t.U[254][200]);
            expected.g = static_cast<uint8_t>(t.T[254][20] + t.U[254][200]);
            expected.r = static_cast<uint8_t>(t.T[254][30] + t.U[254][200]);
            EXPECT_EQ(expected.b, 11);
        }
        EXPECT_EQ(PixelAt(target, 3, 3), expected) << "opacity " << c.opacity;
        EXPECT_EQ(PixelAt(target, 1, 1), (Bgra{200, 200, 200, 40}));
    }
}

TEST_F(SpriteTest, XorModeBlendsTheDifference)
{
    ColourSprite sprite({0xF0, 0x0F, 0xFF, 255});
    AddTopLevel(*window, sprite, {0, 0, 2, 2}, 0);
    sprite.xorCompose = 1;
    sprite.Render(1);
    ScopedPixelBuffer target;
    ASSERT_TRUE(AllocBgra8Buffer(target, 2, 2));
    std::memset(target->data, 0xFF, target->byteCount);
    sprite.Compose(target, 0, 0, 2, 2, true, nullptr);
    // a = (255 * 255) >> 8 = 254: T[254][s ^ 0xFF] + U[254][0xFF].
    const BlendTables& t = *BlendTablesIfBuilt();
    EXPECT_EQ(PixelAt(target, 1, 1),
              (Bgra{static_cast<uint8_t>(t.T[254][0x0F] + t.U[254][255]), static_cast<uint8_t>(t.T[254][0xF0] + t.U[254][255]),
                    static_cast<uint8_t>(t.T[254][0] + t.U[254][255]), 255}));
}

TEST_F(SpriteTest, ChildOutsideParentIsDrawnOnlyWhereParentTouchesTheClip)
{
    ColourSprite parent, child({0, 255, 0, 255});
    AddTopLevel(*window, parent, {0, 0, 64, 64}, 0);
    AddChild(parent, child, {32, 32, 128, 128});
    parent.Render(1);
    ScopedPixelBuffer target;
    ASSERT_TRUE(AllocBgra8Buffer(target, 192, 192));
    std::memset(target->data, 0, target->byteCount);
    parent.Compose(target, 0, 0, 64, 64, true, nullptr);     // the parent's cell: child drawn
    parent.Compose(target, 64, 64, 128, 128, true, nullptr);  // parent outside: child not drawn
    EXPECT_EQ(PixelAt(target, 40, 40), (Bgra{0, 255, 0, 255}));
    EXPECT_EQ(PixelAt(target, 63, 63), (Bgra{0, 255, 0, 255}));
    EXPECT_EQ(PixelAt(target, 70, 70), (Bgra{0, 0, 0, 0}));
}

TEST_F(SpriteTest, SnapshotModeDrawsASourceRectangleAtATargetPosition)
{
    ColourSprite sprite({1, 2, 3, 255});
    AddTopLevel(*window, sprite, {10, 10, 20, 20}, 0);
    sprite.Render(1);
    ScopedPixelBuffer target;
    ASSERT_TRUE(AllocBgra8Buffer(target, 8, 8));
    std::memset(target->data, 0, target->byteCount);
    const RECT source{5, 5, 15, 15};  // starts 5 pixels before the sprite: clipped and shifted
    sprite.Compose(target, 0, 0, 8, 8, false, &source);
    EXPECT_EQ(PixelAt(target, 4, 4), (Bgra{0, 0, 0, 0}));
    EXPECT_EQ(PixelAt(target, 5, 5), (Bgra{1, 2, 3, 255}));
    EXPECT_EQ(PixelAt(target, 7, 7), (Bgra{1, 2, 3, 255}));
}

TEST_F(SpriteTest, InvalidateEmptyRectMeansWholeSpriteAndClampsToItsGrid)
{
    ColourSprite sprite;
    AddTopLevel(*window, sprite, {0, 0, 130, 70}, 0);  // 3 x 2 cells
    ASSERT_EQ(sprite.cellGrid.width, 3);
    ASSERT_EQ(sprite.cellGrid.height, 2);
    std::memset(sprite.cellGrid.data, 0, 6);

    RECT r{5, 0, 5, 0};
    sprite.InvalidateRect(&r, 1);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 130);
    EXPECT_EQ(r.bottom, 70);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(sprite.cellGrid.data[i], 1);

    struct Case {
        RECT rect;
        std::vector<uint8_t> cells;
    } cases[] = {
        {{70, 10, 80, 20}, {0, 1, 0, 0, 0, 0}},
        {{-50, -50, 10, 10}, {1, 0, 0, 0, 0, 0}},
        {{100, 60, 100000, 100000}, {0, 1, 1, 0, 1, 1}},
        {{-100, -100, -1, -1}, {0, 0, 0, 0, 0, 0}},  // rounds to no cell: the end is 0
        {{200, 0, 300, 10}, {0, 0, 0, 0, 0, 0}},      // first column past the grid
    };
    for (const Case& c : cases) {
        std::memset(sprite.cellGrid.data, 0, 6);
        RECT rect = c.rect;
        sprite.InvalidateRect(&rect, 1);
        EXPECT_EQ(std::vector<uint8_t>(sprite.cellGrid.data, sprite.cellGrid.data + 6), c.cells)
            << c.rect.left << "," << c.rect.top;
    }
}

// Regression: invalidating a child while holding its lock used to wait for the parent's lock, which
// the render thread holds while it waits for the child's: the two threads deadlocked.
TEST_F(SpriteTest, InvalidatingUnderAChildLockNeverWaitsForAnAncestorHeldElsewhere)
{
    ColourSprite parent, child;
    AddTopLevel(*window, parent, {0, 0, 128, 128}, 0);
    AddChild(parent, child, {64, 64, 128, 128});
    std::promise<void> parentHeld;
    std::promise<void> release;
    std::thread renderer([&] {
        std::lock_guard<std::recursive_mutex> guard(parent.lock);
        parentHeld.set_value();
        release.get_future().wait();
    });
    parentHeld.get_future().wait();
    child.cellGrid.data[0] = 0;
    auto invalidate = std::async(std::launch::async, [&] {
        std::lock_guard<std::recursive_mutex> guard(child.lock);
        RECT whole{0, 0, 0, 0};
        child.InvalidateRect(&whole, 1);
    });
    const bool finished = invalidate.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    release.set_value();
    renderer.join();
    invalidate.wait();
    EXPECT_TRUE(finished);
    EXPECT_EQ(child.cellGrid.data[0], 1);
}

TEST_F(SpriteTest, ZeroAreaSpriteHasNoBuffersAndRendersChildren)
{
    ColourSprite empty, child({9, 9, 9, 255});
    AddTopLevel(*window, empty, {5, 5, 5, 40}, 0);
    AddChild(empty, child, {0, 0, 4, 4});
    EXPECT_EQ(empty.backBuffer.data, nullptr);
    EXPECT_TRUE(empty.Render(1));
    EXPECT_NE(child.backBuffer.data, nullptr);
    RECT r{0, 0, 0, 0};
    empty.InvalidateRect(&r, 1);  // nothing to mark, nothing to crash on
}

TEST_F(SpriteTest, ChildFromPointPrefersTheLastAndSkipsHiddenClosedAndPassive)
{
    ColourSprite root, first, second, hidden, closed;
    CWindowPartSprite passive;
    AddTopLevel(*window, root, {0, 0, 100, 100}, 0);
    AddChild(root, first, {0, 0, 50, 50});
    AddChild(root, second, {25, 25, 75, 75});
    AddChild(root, hidden, {0, 0, 100, 100});
    AddChild(root, closed, {0, 0, 100, 100});
    AddChild(root, passive, {0, 0, 100, 100});
    hidden.visible = 0;
    closed.closed = 1;
    passive.flags = 0;
    second.enabled = 0;  // enabled is not tested by the hit test

    EXPECT_EQ(root.ChildFromPoint({30, 30}), &second);
    EXPECT_EQ(root.ChildFromPoint({10, 10}), &first);
    EXPECT_EQ(root.ChildFromPoint({75, 75}), nullptr);  // right and bottom are exclusive
    EXPECT_EQ(root.ChildFromPoint({74, 74}), &second);
    root.visible = 0;
    EXPECT_EQ(root.ChildFromPoint({10, 10}), nullptr);
}

TEST_F(SpriteTest, TabOrderIsDepthFirstWithContainersFirst)
{
    ColourSprite root, a, b, hiddenBox, insideHidden;
    ColourSprite panel({0, 0, 0, 0}, false), insidePanel;
    AddTopLevel(*window, root, {0, 0, 100, 100}, 0);
    AddChild(root, a, {0, 0, 10, 10});
    AddChild(a, b, {0, 0, 5, 5});
    AddChild(root, panel, {20, 0, 40, 10});
    AddChild(panel, insidePanel, {0, 0, 5, 5});
    AddChild(root, hiddenBox, {50, 0, 60, 10});
    AddChild(hiddenBox, insideHidden, {0, 0, 5, 5});
    hiddenBox.visible = 0;

    std::vector<CSprite*> order;
    root.CollectFocusable(order);
    EXPECT_EQ(order, (std::vector<CSprite*>{&a, &b, &insidePanel}));
}

TEST_F(SpriteTest, VisibilityWalkStopsAtADeadAncestor)
{
    ColourSprite root;
    AddTopLevel(*window, root, {0, 0, 10, 10}, 0);
    auto* middle = new ColourSprite;
    ColourSprite leaf;
    AddChild(root, *middle, {0, 0, 10, 10});
    AddChild(*middle, leaf, {0, 0, 5, 5});
    root.visible = 0;
    EXPECT_EQ(leaf.IsVisibleInTree(), 0);
    middle->visible = 1;
    delete middle;  // the walk ends at the dead parent as if it were visible
    EXPECT_EQ(leaf.IsVisibleInTree(), 1);
}

TEST_F(SpriteTest, SetActiveStateReachesInputChildrenOnce)
{
    ColourSprite root, a, b;
    CWindowPartSprite passive;
    AddTopLevel(*window, root, {0, 0, 10, 10}, 0);
    AddChild(root, a, {0, 0, 5, 5});
    AddChild(root, passive, {0, 0, 5, 5});
    AddChild(root, b, {0, 0, 5, 5});
    passive.flags = 0;
    root.dirty = 0;
    EXPECT_TRUE(root.SetActiveState(0));  // already held: nothing, dirty untouched
    EXPECT_EQ(root.dirty.load(), 0);

    EXPECT_TRUE(root.SetActiveState(1));
    EXPECT_EQ(a.activeState.load(), 1);
    EXPECT_EQ(b.activeState.load(), 1);
    EXPECT_EQ(passive.activeState.load(), 0);
    EXPECT_EQ(root.activeChild.load(), 2);  // the last input child stays remembered
    EXPECT_EQ(root.dirty.load(), 1);

    EXPECT_TRUE(root.SetActiveState(2));  // only the remembered child now
    EXPECT_EQ(a.activeState.load(), 1);
    EXPECT_EQ(b.activeState.load(), 2);
}

TEST_F(SpriteTest, MouseEventsForwardToTheChildUnderThePoint)
{
    ColourSprite root, child, grandchild;
    AddTopLevel(*window, root, {0, 0, 100, 100}, 0);
    AddChild(root, child, {10, 20, 60, 70});
    AddChild(child, grandchild, {5, 5, 15, 15});

    root.OnLButtonDown({17, 27}, MK_LBUTTON);
    ASSERT_EQ(child.downs.size(), 1u);
    EXPECT_EQ(child.downs[0].x, 7);
    EXPECT_EQ(child.downs[0].y, 7);
    ASSERT_EQ(grandchild.downs.size(), 1u);
    EXPECT_EQ(grandchild.downs[0].x, 2);

    // Captured deliveries: moves still reach the child, buttons do not.
    root.OnLButtonDown({17, 27}, MK_LBUTTON | kCapturedDelivery);
    EXPECT_EQ(child.downs.size(), 1u);
    root.OnMouseMove({17, 27}, kCapturedDelivery);
    EXPECT_EQ(grandchild.moves.size(), 1u);
}

TEST_F(SpriteTest, RenderRedrawsDirtySpritesAndKeepsAnimationsGoing)
{
    ColourSprite root, child({1, 1, 1, 255});
    AddTopLevel(*window, root, {0, 0, 10, 10}, 0);
    AddChild(root, child, {0, 0, 5, 5});
    EXPECT_TRUE(root.Render(1));
    EXPECT_FALSE(root.Render(2));  // nothing dirty any more
    child.animate = true;
    child.dirty = 1;
    EXPECT_TRUE(root.Render(3));
    EXPECT_TRUE(root.Render(4));  // redrawAgain keeps it dirty
    child.animate = false;
    EXPECT_TRUE(root.Render(5));
    EXPECT_FALSE(root.Render(6));
    EXPECT_TRUE(root.Render(0));  // time 0 forces a redraw
}

TEST_F(SpriteTest, FreeBackBuffersKeepsTheGridAndRenderReallocates)
{
    ColourSprite root({3, 3, 3, 255}), child;
    AddTopLevel(*window, root, {0, 0, 70, 10}, 0);
    AddChild(root, child, {0, 0, 5, 5});
    root.visible = 0;
    root.FreeBuffersIfHidden();
    EXPECT_EQ(root.backBuffer.data, nullptr);
    EXPECT_EQ(child.backBuffer.data, nullptr);
    EXPECT_NE(root.cellGrid.data, nullptr);
    root.visible = 1;
    EXPECT_TRUE(root.Render(1));
    ASSERT_NE(root.backBuffer.data, nullptr);
    EXPECT_EQ(PixelAt(&root.backBuffer, 69, 9), (Bgra{3, 3, 3, 255}));
}

// A sprite held by an object that is destroyed after the window (a dialog member of a page, say)
// leaves the gone window's hot keys and lists alone; the sanitizer build sees any touch.
TEST_F(SpriteTest, SpriteThatOutlivesItsWindowLeavesTheWindowAlone)
{
    auto top = std::make_unique<ColourSprite>(Bgra{3, 3, 3, 255});
    auto child = std::make_unique<ColourSprite>();
    AddTopLevel(*window, *top, {0, 0, 70, 10}, 0);
    AddChild(*top, *child, {0, 0, 5, 5});
    InputRouterFor(window.get()).AddHotKey(top.get(), 'K', false, false, true);
    InputRouterFor(window.get()).AddHotKey(child.get(), 'J', false, false, true);
    const CRenderWindow* gone = window.get();
    EXPECT_TRUE(IsRenderWindowAlive(gone));
    window.reset();
    EXPECT_FALSE(IsRenderWindowAlive(gone));
    child.reset();
    top.reset();
}

TEST_F(SpriteTest, DialogControlTextDefaults)
{
    ColourSprite control;
    char16_t buffer[4] = {u'x', u'y', 0, 0};
    control.GetText(buffer, 4, 0);
    EXPECT_EQ(buffer[0], u'\0');
    control.GetText(nullptr, 4, 0);  // a null buffer is left alone
}

}  // namespace
}  // namespace sprite_test
