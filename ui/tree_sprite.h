// The skinned tree view: one row per visible node of a CTreeNode tree, with indentation, expand
// glyphs that fade in while the pointer is over the tree, an optional icon per node, a selection bar
// that glides to a new row, drag-scrolling, the wheel, an embedded vertical scroll bar and keys.
// It tells its parent about expansion, selection, double clicks and Backspace with sprite messages
// and leaves loading children to the parent, which calls Refresh afterwards.
//
// Row texts are rendered when a row is first drawn, and the texts of rows that scroll out of view
// are freed again, so a list of 100,000 rows keeps only about a screenful of text images.
//
// Threads: rows and nodes change on the user-interface thread under the sprite's lock; the render
// thread's Draw reads them (and renders or frees text images) under the same lock. Messages to the
// parent are posted, never delivered inside the call; only the press query (code 881) calls the
// parent directly. The tip, the ripple and the capture are used with the lock released (the window's
// frame lock comes before sprite locks).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "ui/move_over_sprite.h"
#include "ui/scroll_bar.h"
#include "ui/tree_node.h"

// Messages a tree posts to its parent (sender the tree, except Backspace).
constexpr int32_t SM_TREE_EXPAND_TOGGLED = 2;  // wparam row, lparam node
constexpr int32_t SM_TREE_SELECTION = 3;       // wparam row or -1, lparam node or 0
constexpr int32_t SM_TREE_BACKSPACE = 4;       // no sender
constexpr int32_t SM_TREE_DOUBLE_CLICK = 99;   // wparam row, lparam node
// Asked of the parent (OnChildNotify) before a press is tracked: wparam row, lparam
// (y within the row) * 65536 + x. A nonzero answer stops the tree's own press handling.
constexpr int kTreePressQuery = 881;

constexpr int kTreeIndentPerLevel = 12;
constexpr int kTreeDefaultRowHeight = 20;
constexpr int kTreeScrollBarWidth = 17;
constexpr int kTreeScrollBarId = 9;
constexpr int kTreeNoGlyphWidth = 16;
constexpr int kTreeTextGap = 4;
constexpr int kTreeClickSlop = 5;      // a release this far from the press (x or y) is a drag
constexpr int kTreeMinScrollView = 32; // views this short or shorter never show the bar
constexpr int kTreeSelectionBrighten = 128;
constexpr int kTreeGlowBrighten = 160;
constexpr uint8_t kTreeTextGrey = 235;
constexpr uint32_t kTreeUnderline = 0xFF757575;

struct TreeRow {
    CTreeNode* node = nullptr;
    int depth = 0;
    uint8_t hasIcon = 0;
    uint8_t hasGlyph = 0;
    int glyphEnd = 0;  // where the icon or text part begins
    int indentX = 0;   // clicks left of it miss the row
    uint8_t textShownWhole = 1;
    int textX = 0;
    int textTop = 0;
};

class CSTree : public CMoveOverSprite {
public:
    CSTree();
    ~CSTree() override;

    void SetRect(int x, int y, int w, int h) override;
    // Creates the hidden scroll bar and takes the expand glyphs; false when the bar cannot be made.
    bool OnCreate() override;
    bool Draw(DWORD now) override;
    void ReleaseBuffers(bool release) override;
    void OnMouseWheel(POINT point, short delta) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    void OnLButtonDblClk(POINT point, UINT flags) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    void OnCaptureLost(int) override;
    bool OnSetCursor(POINT point) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    // Takes the keyboard focus (for its keys) while enabled.
    bool CanFocus() override { return enabled.load() != 0; }

    // Extra marks over a row (row index, row y in the view); nothing here.
    virtual void DrawRowOverlay(int row, int y) {}
    // Draws row i into the back buffer (lock held); nonzero stops the row loop.
    virtual int DrawRow(int row);

    // Stores the root, rebuilds the rows, clears the selection (message 3, unless it already is
    // -1 with the selection bar shown) and scrolls to the top.
    void SetRoot(CTreeNode* node);
    // Rebuilds the rows from the root and updates the bar; the selected row number stays.
    void Refresh();
    // Nothing when the row is already selected, for the node it holds now, with the bar shown, or
    // row >= the row count. (A rebuild keeps the row number: the same number may hold another node.)
    void SelectRow(int row, bool scrollIntoView, bool glide);
    void SelectNode(CTreeNode* node, bool scrollIntoView);
    // The selected row's node; a selection beyond the rows is reset (message 3) and null returned.
    CTreeNode* GetSelectedNode();
    void EnsureRowVisible(int row);
    void UpdateScrollBar();
    void ToggleExpand(int row);
    // Row under a point of the tree, or -1 (outside the rows or left of the row's indentX).
    int RowFromPoint(POINT point);
    // Brightens a band at content y, `height` tall, by `amount` (see the .cpp); lock held.
    void HighlightRows(int y, int amount, int height);

    int RowCount();
    // Row showing the node, or -1. A parent receiving a posted node checks with this that the node
    // is still one of the tree's rows before it touches it.
    int RowOfNode(const CTreeNode* node);
    CTreeNode* NodeAt(int row);
    // Number of rows whose text image is held now (drawn rows keep theirs).
    int RenderedTextCount();
    int ContentHeight();

    CTreeNode* root = nullptr;
    std::vector<TreeRow> rows;
    const PixelBuffer* expandedGlyph = nullptr;
    const PixelBuffer* collapsedGlyph = nullptr;
    std::atomic<int32_t> clickWave{1};
    std::atomic<int32_t> scrollY{0};
    std::atomic<int32_t> rowHeight{kTreeDefaultRowHeight};
    std::atomic<int32_t> selected{-1};
    std::atomic<int32_t> selectionBarY{0};
    std::atomic<int32_t> hoverRow{-1};
    std::atomic<int32_t> hoverGlyphRow{-1};
    std::atomic<int32_t> selectionBarFrom{0};
    std::atomic<int32_t> showSelection{1};
    CSScrollBar scrollBar;
    int pressScrollY = 0;
    POINT pressPoint{0, 0};
    std::atomic<int32_t> pressed{0};

protected:
    // Called after scrollY changed, on the user-interface thread (lists with boxes over their rows
    // move them); nothing here.
    virtual void OnScrolled() {}

    // True when the last Draw repainted the rows (derived lists paint over them then).
    bool repainted_ = false;
    // Scrolls to y, clamped to the content (OnScrolled when it moved).
    void SetScrollY(int64_t value);

private:
    void BuildRows();
    // The node the last SelectRow chose (compared by address only: it may be gone).
    const CTreeNode* selectedNode_ = nullptr;
    void PostToParent(int32_t message, int64_t wparam, int64_t lparam, bool fromTree = true);
    // Hover row and glyph row for a point; marks the tree dirty on a change. Returns the tip to
    // show: false when it must be hidden.
    bool UpdateHover(POINT point, POINT* tipAt, std::u16string* tipText);
    void ShowOrHideTip(bool show, POINT at, const std::u16string& text);
    void FreeTextsOutside(int first, int end);

    int drawnFirst_ = 0;  // rows [drawnFirst_, drawnEnd_) may hold text images
    int drawnEnd_ = 0;
};
