// The tree view and the one-level list under real Qt mouse, wheel and key events: selection by
// click and keys, the 5-px click rule, the wheel and the bar, expansion by glyph and keys, the
// gliding bar against the design's numbers, texts rendered only for rows in view, and posted nodes
// that their receiver checks before use.
#include "ui/tree_sprite.h"

#include <memory>
#include <string>
#include <vector>

#include "ui/animation_switch.h"
#include "ui/flat_simple_list.h"
#include "widget_test_window.h"

namespace tree_test {
namespace {

// A parent that records what the tree posts and, like the program's own owners, rebuilds the rows
// when a node was expanded or collapsed. It acts on a posted node only while the node is still
// the tree's row of that number.
class TreeOwner : public ColourSprite {
public:
    TreeOwner() : ColourSprite({40, 40, 40, 255}, false) {}
    int64_t OnSpriteMessage(SpriteMessage* message) override
    {
        if (tree && message->sender == tree && IsSpriteAlive(tree)) {
            auto* node = reinterpret_cast<CTreeNode*>(message->lparam);
            const bool current = node && tree->RowOfNode(node) == message->wparam;
            if (message->message == SM_TREE_EXPAND_TOGGLED && current)
                tree->Refresh();
            if (node && !current)
                ++stale;
            else if (node)
                usedTexts.push_back(*node->text);
        }
        return ColourSprite::OnSpriteMessage(message);
    }
    std::vector<SpriteMessage> Messages(int code)
    {
        std::vector<SpriteMessage> found;
        for (const SpriteMessage& m : Received())
            if (m.message == code)
                found.push_back(m);
        return found;
    }
    CSTree* tree = nullptr;
    int stale = 0;
    std::vector<std::u16string> usedTexts;
};

CTreeNode* AddNode(CTreeNode* parent, const std::u16string& text, bool hasParentLink = true)
{
    auto* node = new CTreeNode;
    node->SetText(text);
    node->parent = hasParentLink ? parent : nullptr;
    parent->children.push_back(node);
    return node;
}

// Content of the back buffer of the tree at (x, y).
Bgra TreePixel(CSTree& tree, int x, int y)
{
    return PixelAt(&tree.backBuffer, x, y);
}

class TreeTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        AddChild(background, owner, {0, 0, 320, 200});
        AnimationsEnabled = 1;
    }
    void TearDown() override
    {
        AnimationsEnabled = 1;
        WidgetTest::TearDown();
    }

    // A list of n items "item i" at window (10, 10), 200 x 100: five rows of 20 px.
    void MakeList(CFlatSimpleList& list, int n, RECT rect = {10, 10, 210, 110})
    {
        AddChild(owner, list, rect);
        owner.tree = &list;
        for (int i = 0; i < n; ++i)
            list.AddItem(u"item " + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)), nullptr);
        Frame();
    }
    // Window y of the middle of row r.
    static int RowY(int r, int scroll = 0) { return 10 + r * 20 + 10 - scroll; }

    TreeOwner owner;
};

TEST_F(TreeTest, ClicksAndKeysSelectRowsAndWrap)
{
    CFlatSimpleList list;
    MakeList(list, 10);
    ASSERT_EQ(list.RowCount(), 10);
    ASSERT_EQ(owner.Messages(SM_TREE_SELECTION).size(), 0u);  // already -1 with the bar shown

    Move(60, RowY(2));
    Click(60, RowY(2));
    auto selections = owner.Messages(SM_TREE_SELECTION);
    ASSERT_EQ(selections.size(), 1u);
    EXPECT_EQ(selections[0].wparam, 2);
    EXPECT_EQ(reinterpret_cast<CTreeNode*>(selections[0].lparam), list.rootNode.children[2]);
    EXPECT_EQ(window->focus.load(), &list);  // the click gave it the keys

    // The same row again: nothing while the bar is shown, a message each time without it.
    Click(60, RowY(2));
    EXPECT_EQ(owner.Messages(SM_TREE_SELECTION).size(), 1u);
    list.showSelection = 0;
    Click(60, RowY(2));
    Click(60, RowY(2));
    EXPECT_EQ(owner.Messages(SM_TREE_SELECTION).size(), 3u);
    list.showSelection = 1;

    struct Step {
        int qtKey;
        int selected;
        int scrollY;
    };
    // Five rows fill the 100-px view; rows scrolled into view sit in its middle, within the content.
    const Step steps[] = {
        {Qt::Key_Home, 0, 0},   {Qt::Key_Up, 9, 100},       {Qt::Key_Down, 0, 0},
        {Qt::Key_PageDown, 5, 0}, {Qt::Key_PageDown, 9, 100}, {Qt::Key_PageUp, 4, 30},
        {Qt::Key_End, 9, 100},  {Qt::Key_Down, 0, 0},       {Qt::Key_PageUp, 0, 0},
    };
    for (const Step& s : steps) {
        Key(s.qtKey);
        EXPECT_EQ(list.selected.load(), s.selected) << s.qtKey;
        EXPECT_EQ(list.scrollY.load(), s.scrollY) << s.qtKey;
    }
    // Home on the selected first row and keys without a meaning here send nothing.
    const size_t before = owner.Messages(SM_TREE_SELECTION).size();
    Key(Qt::Key_Home);
    Key(Qt::Key_Left);
    Key(Qt::Key_Right);
    EXPECT_EQ(owner.Messages(SM_TREE_SELECTION).size(), before);

    Key(Qt::Key_Backspace);
    const auto back = owner.Messages(SM_TREE_BACKSPACE);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].sender, nullptr);

    // A double click reports the row under the pointer; below the rows nothing.
    list.DeleteAllItems();
    list.AddItem(u"only", nullptr);
    Frame();
    Mouse(QEvent::MouseButtonDblClick, 60, RowY(0), Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonDblClick, 60, RowY(3), Qt::LeftButton, Qt::LeftButton);
    const auto doubles = owner.Messages(SM_TREE_DOUBLE_CLICK);
    ASSERT_EQ(doubles.size(), 1u);
    EXPECT_EQ(doubles[0].wparam, 0);
    EXPECT_EQ(reinterpret_cast<CTreeNode*>(doubles[0].lparam), list.rootNode.children[0]);
}

TEST_F(TreeTest, ReleasesFiveOrMorePixelsAwayScrollInsteadOfSelecting)
{
    CFlatSimpleList list;
    MakeList(list, 10);
    struct Case {
        int dx, dy;
    };
    const Case cases[] = {{4, 4}, {-4, -4}, {5, 0}, {0, 5}, {-5, 0}, {0, -5}};
    for (const Case& c : cases) {
        list.SelectRow(-1, false, false);
        list.scrollY = 40;
        list.UpdateScrollBar();
        Frame();
        const int x = 60, y = RowY(2, 40);
        Move(x, y);
        Press(x, y);
        Move(x + c.dx, y + c.dy, true);
        // The content follows the pointer while the button is held.
        EXPECT_EQ(list.scrollY.load(), 40 - c.dy) << c.dx << "," << c.dy;
        Release(x + c.dx, y + c.dy);
        const bool expected = std::abs(c.dx) < 5 && std::abs(c.dy) < 5;
        EXPECT_EQ(list.selected.load() == 2, expected) << c.dx << "," << c.dy;
    }
}

TEST_F(TreeTest, WheelAndScrollBarMoveTheContentWithinItsRange)
{
    CFlatSimpleList list;
    MakeList(list, 10);  // 200 px of content in a 100-px view
    ASSERT_EQ(list.scrollBar.visible.load(), 1);
    EXPECT_EQ(list.scrollBar.max.load(), 200);
    EXPECT_EQ(list.scrollBar.page.load(), 100);
    const RECT bar = list.scrollBar.rect.Load();
    EXPECT_EQ(bar.left, 200 - 17);
    EXPECT_EQ(bar.bottom - bar.top, 100);

    Move(60, 50);
    Wheel(60, 50, -120);
    EXPECT_EQ(list.scrollY.load(), 100);  // 120 px asked, 100 left
    EXPECT_EQ(list.scrollBar.pos.load(), 100);
    Wheel(60, 50, 30);
    EXPECT_EQ(list.scrollY.load(), 70);
    Wheel(60, 50, 120);
    EXPECT_EQ(list.scrollY.load(), 0);

    // A page click on the bar's track below the thumb: the list takes the bar's position.
    Frame();
    Move(10 + 200 - 8, 80);
    Click(10 + 200 - 8, 80);
    EXPECT_EQ(list.scrollBar.pos.load(), 100);
    EXPECT_EQ(list.scrollY.load(), 100);
    EXPECT_EQ(list.selected.load(), -1);  // the click on the bar selected nothing

    // A view of 32 px or less never shows the bar and leaves the offset as it is.
    CFlatSimpleList small;
    MakeList(small, 10, {220, 10, 300, 42});
    EXPECT_EQ(small.scrollBar.visible.load(), 0);
    small.scrollY = 5000;
    small.UpdateScrollBar();
    EXPECT_EQ(small.scrollY.load(), 5000);
    EXPECT_EQ(small.scrollBar.visible.load(), 0);
}

TEST_F(TreeTest, GlyphClicksAndKeysExpandAndCollapseAndFreeHiddenTexts)
{
    CTreeNode root;
    CTreeNode* a = AddNode(&root, u"Alpha");
    CTreeNode* a1 = AddNode(a, u"Alpha one");
    CTreeNode* a2 = AddNode(a, u"Alpha two");
    CTreeNode* a2a = AddNode(a2, u"Deep");
    AddNode(&root, u"Beta");
    CSTree tree;
    AddChild(owner, tree, {10, 10, 210, 150});
    owner.tree = &tree;
    tree.SetRoot(&root);
    Frame();
    ASSERT_EQ(tree.RowCount(), 2);

    // Glyphs are invisible while the tree is idle and fade in while the pointer is over it.
    const int glyphX = 12 + 8;  // depth 1: the glyph zone is 12..29
    EXPECT_EQ(TreePixel(tree, glyphX, 10).a, 0);
    Move(10 + 150, RowY(1));
    Frames(12);
    EXPECT_GT(TreePixel(tree, glyphX, 10).a, 0);

    Move(10 + glyphX, RowY(0));
    EXPECT_EQ(tree.hoverGlyphRow.load(), 0);
    Click(10 + glyphX, RowY(0));
    auto toggles = owner.Messages(SM_TREE_EXPAND_TOGGLED);
    ASSERT_EQ(toggles.size(), 1u);
    EXPECT_EQ(reinterpret_cast<CTreeNode*>(toggles[0].lparam), a);
    EXPECT_EQ(a->expanded, 1);
    EXPECT_EQ(tree.selected.load(), -1);  // a glyph click selects nothing
    ASSERT_EQ(tree.RowCount(), 4);        // the owner refreshed: Alpha, Alpha one, Alpha two, Beta
    EXPECT_EQ(tree.NodeAt(2), a2);
    EXPECT_EQ(tree.rows[2].depth, 2);

    // Keys: + on a collapsed node with children expands it, - collapses it; neither on a leaf.
    tree.SelectRow(2, true, false);
    window->router.SetFocusSprite(&tree, false);
    Key(Qt::Key_Plus);
    EXPECT_EQ(a2->expanded, 1);
    ASSERT_EQ(tree.RowCount(), 5);
    Frame();
    EXPECT_NE(a2a->textImage->data, nullptr);
    Key(Qt::Key_Plus);  // already expanded
    Key(Qt::Key_Down);
    Key(Qt::Key_Minus);  // "Deep" has no children
    EXPECT_EQ(owner.Messages(SM_TREE_EXPAND_TOGGLED).size(), 2u);

    // Collapsing Alpha frees the texts of its whole subtree; expanding renders them again.
    Frame();
    EXPECT_NE(a1->textImage->data, nullptr);
    tree.SelectRow(0, false, false);
    Key(Qt::Key_Minus);
    EXPECT_EQ(tree.RowCount(), 2);
    EXPECT_EQ(a1->textImage->data, nullptr);
    EXPECT_EQ(a2->textImage->data, nullptr);
    EXPECT_EQ(a2a->textImage->data, nullptr);
    Key(Qt::Key_Plus);
    Frame();
    EXPECT_NE(a1->textImage->data, nullptr);
    EXPECT_NE(a2a->textImage->data, nullptr);
    owner.RemoveChild(&tree);
}

TEST_F(TreeTest, SelectionBarGlidesAndGlowsAsDesigned)
{
    CTreeNode root;
    for (int i = 0; i < 8; ++i)
        AddNode(&root, u"r" + std::u16string(1, static_cast<char16_t>(u'0' + i)), false);
    CSTree tree;
    AddChild(owner, tree, {10, 10, 210, 170});
    owner.tree = &tree;
    tree.SetRoot(&root);
    tree.SelectRow(0, false, false);
    Frame();

    tree.SelectRow(4, false, true);  // target 80, from 0
    const int expected[] = {40, 60, 70, 75, 77, 78, 79, 80, 80};
    for (size_t step = 0; step < std::size(expected); ++step) {
        Frame();
        EXPECT_EQ(tree.selectionBarY.load(), expected[step]) << step;
        if (step != 1)
            continue;
        // Second step: distance 40 of 80 gives glow 128: bands at 80 -/+ 42, 30 px tall, raised by
        // 160 x (256 - 128) / 256 = 80; the bar itself (60..79) by 128. The rows' cells are empty.
        struct Sample {
            int y;
            int value;  // 0: untouched
        };
        const Sample samples[] = {{37, 0}, {38, 80}, {59, 80}, {65, 208}, {67, 208}, {68, 128},
                                  {79, 128}, {80, 0}, {121, 0}, {122, 80}, {151, 80}, {152, 0}};
        for (const Sample& s : samples) {
            const Bgra p = TreePixel(tree, 150, s.y);
            EXPECT_EQ(p.r, s.value) << s.y;
            EXPECT_EQ(p.a, s.value ? 255 : 0) << s.y;
        }
        EXPECT_EQ(TreePixel(tree, 0, 65).a, 0);    // columns 1 .. width - 2 only
        EXPECT_EQ(TreePixel(tree, 199, 65).a, 0);
    }
    // Without animations the bar jumps.
    AnimationsEnabled = 0;
    tree.SelectRow(1, false, true);
    Frame();
    EXPECT_EQ(tree.selectionBarY.load(), 20);
    owner.RemoveChild(&tree);
}

TEST_F(TreeTest, RowsShowTextIconUnderlineAndATipForCutTexts)
{
    CFlatSimpleList list;
    AddChild(owner, list, {10, 10, 210, 110});
    owner.tree = &list;
    ScopedPixelBuffer icon;
    ASSERT_TRUE(AllocBgra8Buffer(icon, 10, 10));
    for (int i = 0; i < 100; ++i) {
        uint8_t* p = icon->data + 4 * i;
        p[0] = 0; p[1] = 0; p[2] = 250; p[3] = 255;
    }
    list.AddItem(u"short", icon);
    list.AddItem(std::u16string(40, u'w'), nullptr);  // 280 px: wider than the list
    Frame();

    // Row 0: leaf glyph space 0..16, icon at 17 (centred: y 5), text at 17 + 11 + 4 = 32, 3 px down.
    EXPECT_EQ(TreePixel(list, 20, 8), (Bgra{0, 0, 250, 255}));
    EXPECT_EQ(list.rows[0].textX, 32);
    EXPECT_EQ(list.rows[0].textTop, 3);
    const uint8_t grey = 200 * 235 / 256;
    EXPECT_EQ(TreePixel(list, 32, 3), (Bgra{grey, grey, grey, 255}));
    EXPECT_EQ(TreePixel(list, 38, 3).a, 0);  // the gap between two characters
    // The list's frame: white at alpha 64 on the outermost pixels.
    EXPECT_EQ(TreePixel(list, 0, 50), (Bgra{255, 255, 255, 64}));
    EXPECT_EQ(TreePixel(list, 100, 99), (Bgra{255, 255, 255, 64}));

    // Hovering row 0 underlines its text's last pixel row; the whole text fits: no tip.
    Move(10 + 60, RowY(0));
    Frame();
    EXPECT_EQ(TreePixel(list, 38, 16), (Bgra{0x75, 0x75, 0x75, 0xFF}));
    EXPECT_FALSE(window->router.TipShown());
    // Row 1's text is cut at the list's edge: once drawn under the pointer, the tip shows it whole.
    Move(10 + 60, RowY(1));
    Frame();
    EXPECT_EQ(list.rows[1].textShownWhole, 0);
    Move(10 + 61, RowY(1));
    EXPECT_TRUE(window->router.TipShown());
    const RECT tip = window->tip.rect.Load();
    EXPECT_EQ(tip.left, 10 + 21 - 4);
    EXPECT_EQ(tip.top, 10 + 23 - 4);
    Move(10 + 60, RowY(0));
    EXPECT_FALSE(window->router.TipShown());
    Move(300, 190);
    EXPECT_FALSE(window->router.TipShown());
}

TEST_F(TreeTest, TextsAreRenderedOnlyForRowsInView)
{
    CFlatSimpleList list;
    AddChild(owner, list, {10, 10, 210, 110});
    owner.tree = &list;
    for (int i = 0; i < 100000; ++i)
        list.AddItem(u"row", nullptr);
    ASSERT_EQ(list.RowCount(), 100000);
    EXPECT_EQ(text.draws, 0);
    Frame();
    EXPECT_LE(list.RenderedTextCount(), 7);
    EXPECT_LE(text.draws, 7);

    window->router.SetFocusSprite(&list, false);
    Key(Qt::Key_End);
    Frame();
    EXPECT_EQ(list.scrollY.load(), 100000 * 20 - 100);
    EXPECT_LE(list.RenderedTextCount(), 7);  // the first screen's texts were freed
    EXPECT_EQ(list.rootNode.children[0]->textImage->data, nullptr);
    EXPECT_NE(list.rootNode.children[99999]->textImage->data, nullptr);
    Move(60, 50);
    Wheel(60, 50, 120 * 100);
    Frame();
    EXPECT_LE(list.RenderedTextCount(), 7);
}

TEST_F(TreeTest, PostedNodesAreCheckedByTheirReceiver)
{
    CFlatSimpleList list;
    MakeList(list, 4);
    // Posted, then the items are deleted before delivery: the owner sees the node is gone.
    list.SelectRow(1, false, false);
    list.DeleteAllItems();
    list.AddItem(u"new", nullptr);
    PumpMessagesUntilIdle();
    EXPECT_EQ(owner.stale, 1);
    EXPECT_TRUE(owner.usedTexts.empty());
    // Delivered while current: used.
    list.SelectRow(0, false, false);
    PumpMessagesUntilIdle();
    ASSERT_EQ(owner.usedTexts.size(), 1u);
    EXPECT_EQ(owner.usedTexts[0], u"new");

    // DeleteAllItems clears the selection without a message; a selection past the rows is reset
    // and announced when asked for.
    const size_t before = owner.Messages(SM_TREE_SELECTION).size();
    list.DeleteAllItems();
    EXPECT_EQ(list.selected.load(), -1);
    PumpMessagesUntilIdle();
    EXPECT_EQ(owner.Messages(SM_TREE_SELECTION).size(), before);
    list.AddItem(u"a", nullptr);
    list.selected = 3;
    EXPECT_EQ(list.GetSelectedNode(), nullptr);
    EXPECT_EQ(list.selected.load(), -1);
    PumpMessagesUntilIdle();
    const auto after = owner.Messages(SM_TREE_SELECTION);
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.back().wparam, -1);
    EXPECT_EQ(after.back().lparam, 0);

    // A node that has no row clears the selection.
    list.SelectRow(0, false, false);
    CTreeNode stranger;
    list.SelectNode(&stranger, false);
    EXPECT_EQ(list.selected.load(), -1);
}

TEST(TreeNodeOrder, CompareByTextAndByKey)
{
    CTreeNode none, apple, banana, upper, longer;
    apple.SetText(u"apple");
    banana.SetText(u"banana");
    upper.SetText(u"APPLE");
    longer.SetText(u"Apples");
    struct Case {
        const CTreeNode* a;
        const CTreeNode* b;
        bool less;
    };
    const Case byText[] = {
        {&none, &apple, true},  {&apple, &none, false}, {&none, &none, false}, {&apple, &banana, true},
        {&banana, &upper, false}, {&upper, &apple, false}, {&apple, &upper, false}, {&upper, &longer, true},
    };
    for (const Case& c : byText)
        EXPECT_EQ(CompareTreeNodesByText(c.a, c.b), c.less);
    CTreeNode low, high;
    low.sortKey = 1;
    high.sortKey = 0xFFFFFFFFu;  // unsigned: the largest key
    EXPECT_TRUE(CompareTreeNodesByKey(&low, &high));
    EXPECT_FALSE(CompareTreeNodesByKey(&high, &low));
    EXPECT_FALSE(CompareTreeNodesByKey(&low, &low));

    // Clear deletes the subtree, collapses and drops the text; ClearTree does the same directly.
    CTreeNode top;
    top.SetText(u"top");
    top.expanded = 1;
    AddNode(AddNode(&top, u"child"), u"grandchild");
    top.Clear();
    EXPECT_TRUE(top.children.empty());
    EXPECT_FALSE(top.text.has_value());
    EXPECT_EQ(top.expanded, 0);
    CTreeNode* grandchild = AddNode(AddNode(&top, u"child"), u"grandchild");
    CTreeNode elsewhere;
    // Nodes below at any depth are held; the node itself and strangers are not.
    EXPECT_TRUE(top.HoldsDescendant(grandchild));
    EXPECT_FALSE(top.HoldsDescendant(&top));
    EXPECT_FALSE(top.HoldsDescendant(&elsewhere));
    EXPECT_FALSE(top.HoldsDescendant(nullptr));
    top.ClearTree();
    EXPECT_TRUE(top.children.empty());
}

}  // namespace
}  // namespace tree_test
