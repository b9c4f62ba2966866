#include "ui/tree_sprite.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "ui/animation_switch.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"

namespace {

constexpr UINT kVkOemPlus = 0xBB;
constexpr UINT kVkOemMinus = 0xBD;
constexpr int kExpandedGlyphIndex = 5;
constexpr int kCollapsedGlyphIndex = 4;

int32_t TreeClampToInt32(int64_t value)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void TreeInvalidateWhole(CSprite* sprite)
{
    RECT whole{0, 0, 0, 0};
    sprite->InvalidateRect(&whole, 1);
}

}  // namespace

CSTree::CSTree()
{
    scrollBar.idleLevel = 100;
    scrollBar.hoverLevel = 255;
}

CSTree::~CSTree()
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        rows.clear();
    }
    RemoveChild(&scrollBar);
}

bool CSTree::OnCreate()
{
    const RECT barRect{0, 0, kTreeScrollBarWidth, 100};
    if (!scrollBar.Create(this, nullptr, kTreeScrollBarId, &barRect, 2))
        return false;
    AddChild(&scrollBar);
    scrollBar.visible = 0;
    scrollBar.FreeBackBuffers();
    expandedGlyph = Resources.painter.Glyph(kExpandedGlyphIndex);
    collapsedGlyph = Resources.painter.Glyph(kCollapsedGlyphIndex);
    scrollBar.SetRect(Width() - kTreeScrollBarWidth, 0, kTreeScrollBarWidth, Height());
    return true;
}

void CSTree::SetRect(int x, int y, int w, int h)
{
    CSprite::SetRect(x, y, w, h);
    scrollBar.SetRect(w - kTreeScrollBarWidth, 0, kTreeScrollBarWidth, h);
    UpdateScrollBar();
}

void CSTree::ReleaseBuffers(bool release)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        rows.clear();
        drawnFirst_ = drawnEnd_ = 0;
    }
    CSprite::ReleaseBuffers(release);
}

void CSTree::PostToParent(int32_t message, int64_t wparam, int64_t lparam, bool fromTree)
{
    if (parent && (parent->flags.load() & kSpriteTakesInput))
        PostSpriteMessage(parent, message, wparam, lparam, fromTree ? this : nullptr);
}

int CSTree::RowCount()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return static_cast<int>(rows.size());
}

int CSTree::RowOfNode(const CTreeNode* node)
{
    if (!node)
        return -1;
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].node == node)
            return static_cast<int>(i);
    return -1;
}

CTreeNode* CSTree::NodeAt(int row)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return row >= 0 && row < static_cast<int>(rows.size()) ? rows[row].node : nullptr;
}

int CSTree::RenderedTextCount()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    int count = 0;
    for (const TreeRow& row : rows)
        if (row.node->textImage->data)
            ++count;
    return count;
}

int CSTree::ContentHeight()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return TreeClampToInt32(static_cast<int64_t>(rows.size()) * rowHeight.load());
}

void CSTree::BuildRows()
{
    std::vector<TreeRow> built;
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (root) {
        // Depth first in display order with an explicit stack; the root itself counts as expanded.
        std::vector<CTreeNode*> pending(root->children.rbegin(), root->children.rend());
        while (!pending.empty()) {
            CTreeNode* node = pending.back();
            pending.pop_back();
            if (!node)
                continue;
            TreeRow row;
            row.node = node;
            row.depth = node->Depth();
            row.indentX = row.glyphEnd = row.depth * kTreeIndentPerLevel;
            built.push_back(row);
            if (node->expanded)
                pending.insert(pending.end(), node->children.rbegin(), node->children.rend());
            else
                node->FreeSubtreeTextImages();
        }
    }
    // Only rows about to be drawn keep their text images; the others render again when shown.
    const int rh = std::max(1, rowHeight.load());
    const int first = std::max(0, scrollY.load() / rh - 1);
    const int end = std::min(static_cast<int>(built.size()), (scrollY.load() + Height()) / rh + 2);
    for (int i = 0; i < static_cast<int>(built.size()); ++i)
        if (i < first || i >= end)
            FreePixelBuffer(built[i].node->textImage);
    rows.swap(built);
    drawnFirst_ = first;
    drawnEnd_ = std::max(first, end);
}

void CSTree::FreeTextsOutside(int first, int end)
{
    const int count = static_cast<int>(rows.size());
    for (int i = std::max(0, drawnFirst_); i < std::min(drawnEnd_, count); ++i)
        if (i < first || i >= end)
            FreePixelBuffer(rows[i].node->textImage);
}

void CSTree::SetRoot(CTreeNode* node)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        root = node;
        BuildRows();
    }
    if (!(selected.load() == -1 && showSelection.load())) {
        selected = -1;
        PostToParent(SM_TREE_SELECTION, -1, 0);
    }
    EnsureRowVisible(-1);
    dirty = 1;
}

void CSTree::Refresh()
{
    BuildRows();
    UpdateScrollBar();
    dirty = 1;
}

void CSTree::SetScrollY(int64_t value)
{
    const int64_t limit = std::max<int64_t>(0, static_cast<int64_t>(ContentHeight()) - Height());
    if (scrollY.exchange(TreeClampToInt32(std::clamp<int64_t>(value, 0, limit))) != scrollY.load())
        OnScrolled();
}

void CSTree::UpdateScrollBar()
{
    const int view = Height();
    if (view <= kTreeMinScrollView) {
        if (scrollBar.visible.load()) {
            scrollBar.visible = 0;
            TreeInvalidateWhole(&scrollBar);
            scrollBar.FreeBackBuffers();
        }
        return;
    }
    const int content = ContentHeight();
    SetScrollY(scrollY.load());
    scrollBar.min = 0;
    scrollBar.max = content;
    scrollBar.page = view;
    scrollBar.pos = scrollY.load();
    if (view < content) {
        scrollBar.visible = 1;
        scrollBar.dirty = 1;
    } else if (scrollBar.visible.load()) {
        scrollBar.visible = 0;
        TreeInvalidateWhole(&scrollBar);
        scrollBar.FreeBackBuffers();
    }
}

void CSTree::EnsureRowVisible(int row)
{
    const int rh = rowHeight.load();
    const int view = Height();
    const int64_t top = static_cast<int64_t>(row) * rh - scrollY.load();
    if (top >= 0 && top <= view)
        return;
    SetScrollY(static_cast<int64_t>(row) * rh - view / 2);
    UpdateScrollBar();
    dirty = 1;
}

void CSTree::SelectRow(int row, bool scrollIntoView, bool glide)
{
    CTreeNode* node = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (row >= static_cast<int>(rows.size()))
            return;
        if (row == selected.load() && showSelection.load() && (row < 0 || rows[row].node == selectedNode_))
            return;
        const int from = (glide ? selected.load() : row) * rowHeight.load();
        selectionBarFrom = from;
        selectionBarY = from;
        selected = row;
        node = row >= 0 ? rows[row].node : nullptr;
        selectedNode_ = node;
    }
    PostToParent(SM_TREE_SELECTION, row, reinterpret_cast<int64_t>(node));
    dirty = 1;
    if (scrollIntoView)
        EnsureRowVisible(row);
}

void CSTree::SelectNode(CTreeNode* node, bool scrollIntoView)
{
    const int row = RowOfNode(node);
    if (row >= 0) {
        SelectRow(row, scrollIntoView, true);
        return;
    }
    if (selected.load() == -1 && showSelection.load())
        return;
    selected = -1;
    PostToParent(SM_TREE_SELECTION, -1, 0);
    dirty = 1;
}

CTreeNode* CSTree::GetSelectedNode()
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        const int row = selected.load();
        if (row < 0)
            return nullptr;
        if (row < static_cast<int>(rows.size()))
            return rows[row].node;
        selected = -1;
    }
    PostToParent(SM_TREE_SELECTION, -1, 0);
    dirty = 1;
    return nullptr;
}

void CSTree::ToggleExpand(int row)
{
    CTreeNode* node = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (row < 0 || row >= static_cast<int>(rows.size()))
            return;
        node = rows[row].node;
        node->expanded = !node->expanded;
    }
    PostToParent(SM_TREE_EXPAND_TOGGLED, row, reinterpret_cast<int64_t>(node));
    dirty = 1;
}

int CSTree::RowFromPoint(POINT point)
{
    const int rh = rowHeight.load();
    const int64_t y = static_cast<int64_t>(point.y) + scrollY.load();
    if (point.y < 0 || y < 0 || rh <= 0)
        return -1;
    std::lock_guard<std::recursive_mutex> guard(lock);
    const int64_t row = y / rh;
    if (row >= static_cast<int64_t>(rows.size()) || point.x < rows[row].indentX)
        return -1;
    return static_cast<int>(row);
}

void CSTree::HighlightRows(int y, int amount, int height)
{
    const int rh = rowHeight.load();
    if (!backBuffer.data || height <= 0 || rh <= 0)
        return;
    if (height > rh)
        amount = amount * (256 - std::min(256, (height - rh) * 256 / rh)) / 256;
    const int top = std::max(0, y - scrollY.load());
    const int bottom = std::min(backBuffer.height, y - scrollY.load() + height);
    for (int py = top; py < bottom; ++py) {
        uint8_t* p = Bgra8PixelAddress(&backBuffer, 1, py);
        for (int px = 1; px <= backBuffer.width - 2; ++px, p += 4) {
            p[3] = 255;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(std::min(255, p[c] + amount));
        }
    }
}

int CSTree::DrawRow(int i)
{
    if (i < 0 || i >= static_cast<int>(rows.size()))
        return 1;
    TreeRow& row = rows[i];
    CTreeNode* node = row.node;
    const int rh = rowHeight.load();
    const int W = backBuffer.width;
    const int H = backBuffer.height;
    const int y = i * rh - scrollY.load();
    if (!node->textImage->data) {
        // Texts are rendered only for rows that reach the view.
        if (y + rh <= 0)
            return 0;
        if (y >= H)
            return 1;
        const std::u16string_view text = node->text ? std::u16string_view(*node->text) : std::u16string_view();
        if (!Resources.painter.RenderText(text, node->textImage))
            return 0;  // the row stays blank
    }
    const PixelBuffer* textImage = node->textImage;
    const int th = textImage->height;
    const int tw = textImage->width;
    const int textTop = y + (rh - th) / 2;
    if (textTop + th <= 0)
        return 0;
    if (textTop >= H)
        return textTop > H ? 1 : 0;
    int x = row.depth * kTreeIndentPerLevel;
    row.indentX = x;
    if (W < x)
        return 0;
    RECT clip{0, 0, 0, 0};
    row.hasGlyph = 0;
    row.hasIcon = 0;
    if (!node->children.empty()) {
        const PixelBuffer* glyph = node->expanded ? expandedGlyph : collapsedGlyph;
        if (glyph && glyph->data) {
            const int idle = idleLevel.load();
            const int hover = hoverLevel.load();
            const int factor = i == hoverGlyphRow.load() ? 255 : 192;
            // Levels that never differ (a control that does not fade) show the glyphs as hovered.
            const int strength = hover > idle ? (opacity.load() - idle) * factor / (hover - idle) : factor;
            BlendImage(&backBuffer, glyph, x, y + (rh - glyph->height) / 2, true, &clip, std::clamp(strength, 0, 256));
            row.hasGlyph = 1;
            x += glyph->width + 1;
        } else {
            x += kTreeNoGlyphWidth + 1;
        }
    } else {
        const int empty = collapsedGlyph && collapsedGlyph->data ? collapsedGlyph->width : kTreeNoGlyphWidth;
        x += empty + 1;
        row.indentX = x;
    }
    row.glyphEnd = x;
    if (node->icon && node->icon->data) {
        BlendImage(&backBuffer, node->icon, x, y + (rh - node->icon->height) / 2, true, &clip, 256);
        row.hasIcon = 1;
        x += node->icon->width + 1;
    }
    const int textX = x + kTreeTextGap;
    row.textX = textX;
    row.textTop = std::max(0, textTop);
    for (int ty = std::max(0, -textTop); ty < th && textTop + ty < H; ++ty) {
        const uint8_t* s = Bgra8PixelAddress(textImage, 0, ty);
        for (int tx = 0; tx < tw && textX + tx < W; ++tx, s += 4) {
            if (textX + tx < 0 || s[2] <= 1)
                continue;
            uint8_t* d = Bgra8PixelAddress(&backBuffer, textX + tx, textTop + ty);
            const uint8_t grey = static_cast<uint8_t>(s[2] * kTreeTextGrey / 256);
            d[0] = d[1] = d[2] = grey;
            d[3] = 255;
        }
    }
    if (i == hoverRow.load() && i != selected.load() && i != hoverGlyphRow.load()) {
        const int line = textTop + th - 1;
        if (line >= 0 && line < H)
            for (int px = std::max(0, textX); px < textX + tw && px < W; ++px)
                std::memcpy(Bgra8PixelAddress(&backBuffer, px, line), &kTreeUnderline, 4);
        row.textShownWhole = textX + tw <= W;
    }
    DrawRowOverlay(i, y);
    return textTop > H ? 1 : 0;
}

bool CSTree::Draw(DWORD now)
{
    const bool faded = CMoveOverSprite::Draw(now);
    std::lock_guard<std::recursive_mutex> guard(lock);
    repainted_ = false;
    const int rh = std::max(1, rowHeight.load());
    const int chosen = selected.load();
    const int target = chosen * rh;
    int glow = 0;
    if (chosen >= 0) {
        const int barY = selectionBarY.load();
        if (barY != target) {
            const int distance = std::abs(barY - target);
            if (AnimationsEnabled.load() && distance > 1) {
                const int span = std::abs(selectionBarFrom.load() - target);
                selectionBarY = (barY + target) / 2;
                glow = span > 0 ? 256 - distance * 256 / span : 0;
            } else {
                selectionBarY = target;
            }
            dirty = 1;
        }
    } else {
        selectionBarY = target;
    }
    if (!dirty.load() || !backBuffer.data)
        return faded;
    std::memset(backBuffer.data, 0, static_cast<size_t>(backBuffer.byteCount));
    TreeInvalidateWhole(this);
    const int count = static_cast<int>(rows.size());
    const int first = std::min(count, std::max(0, scrollY.load() / rh - 1));
    int end = first;
    for (int i = first; i < count; ++i) {
        end = i + 1;
        if (DrawRow(i))
            break;
    }
    FreeTextsOutside(first, end);
    drawnFirst_ = first;
    drawnEnd_ = end;
    if (showSelection.load()) {
        HighlightRows(selectionBarY.load(), kTreeSelectionBrighten, rh);
        if (glow > 0) {
            const int height = rh + glow * rh / 256;
            HighlightRows(target - glow / 3, kTreeGlowBrighten, height);
            HighlightRows(target + glow / 3, kTreeGlowBrighten, height);
        }
    }
    repainted_ = true;
    return true;
}

bool CSTree::UpdateHover(POINT point, POINT* tipAt, std::u16string* tipText)
{
    const int row = RowFromPoint(point);
    std::lock_guard<std::recursive_mutex> guard(lock);
    int glyphRow = -1;
    bool showTip = false;
    if (row >= 0) {
        const TreeRow& r = rows[row];
        if (point.x > r.indentX && point.x < r.glyphEnd)
            glyphRow = row;
        if (!r.textShownWhole) {
            showTip = true;
            PointToWindow(tipAt, {r.textX - kTreeTextGap, r.textTop - kTreeTextGap});
            *tipText = r.node->text ? *r.node->text : std::u16string();
        }
    }
    if (hoverRow.exchange(row) != row)
        dirty = 1;
    if (hoverGlyphRow.exchange(glyphRow) != glyphRow)
        dirty = 1;
    return showTip;
}

void CSTree::ShowOrHideTip(bool show, POINT at, const std::u16string& text)
{
    if (!window)
        return;
    InputRouter& router = InputRouterFor(window);
    if (show)
        router.ShowTip(at.x, at.y, text, true, false);
    else if (router.TipShown())
        router.HideTip();
}

void CSTree::OnMouseMove(POINT point, UINT flags)
{
    CMoveOverSprite::OnMouseMove(point, flags);
    if (pressed.load()) {
        if (!(flags & MK_LBUTTON)) {
            pressed = 0;
        } else {
            SetScrollY(static_cast<int64_t>(pressScrollY) + pressPoint.y - point.y);
            UpdateScrollBar();
            dirty = 1;
        }
    }
    POINT barPoint;
    if (!pressed.load() && scrollBar.HitFromOwner(point, &barPoint))
        return;
    const bool inside = point.x >= 0 && point.y >= 0 && point.x < Width() && point.y < Height();
    if (!inside) {
        ShowOrHideTip(false, {}, {});
        if (hoverRow.exchange(-1) != -1 || hoverGlyphRow.exchange(-1) != -1)
            dirty = 1;
        return;
    }
    const int before = hoverRow.load();
    POINT at{0, 0};
    std::u16string text;
    const bool show = UpdateHover(point, &at, &text);
    if (!show || hoverRow.load() != before || !window || !InputRouterFor(window).TipShown())
        ShowOrHideTip(show, at, text);
    OnSetCursor(point);
}

void CSTree::OnLButtonDown(POINT point, UINT flags)
{
    POINT barPoint;
    if (scrollBar.HitFromOwner(point, &barPoint)) {
        // A hovered bar holds the capture and receives the press itself.
        if (!(flags & kCapturedDelivery) || !scrollBar.hovered.load())
            scrollBar.OnLButtonDown(barPoint, flags);
        return;
    }
    if (auto* owner = dynamic_cast<CMessageSprite*>(parent)) {
        const int rh = std::max(1, rowHeight.load());
        const int within = static_cast<int>((static_cast<int64_t>(point.y) + scrollY.load()) % rh);
        if (owner->OnChildNotify(kTreePressQuery, RowFromPoint(point), static_cast<int64_t>(within) * 65536 + point.x))
            return;
    }
    pressed = 1;
    pressPoint = point;
    pressScrollY = scrollY.load();
    if (window)
        InputRouterFor(window).CaptureMouse(this);
    CMessageSprite::OnLButtonDown(point, flags);
    ShowOrHideTip(false, {}, {});
}

void CSTree::OnLButtonUp(POINT point, UINT flags)
{
    POINT barPoint;
    if (!pressed.load() && scrollBar.HitFromOwner(point, &barPoint)) {
        if (!(flags & kCapturedDelivery) || !scrollBar.hovered.load())
            scrollBar.OnLButtonUp(barPoint, flags);
        return;
    }
    if (pressed.exchange(0)) {
        if (std::abs(point.x - pressPoint.x) < kTreeClickSlop && std::abs(point.y - pressPoint.y) < kTreeClickSlop) {
            POINT at;
            std::u16string text;
            UpdateHover(point, &at, &text);
            const int glyphRow = hoverGlyphRow.load();
            const int row = hoverRow.load();
            if (glyphRow != -1) {
                ToggleExpand(glyphRow);
            } else if (row != -1) {
                SelectRow(row, true, true);
                if (clickWave.load() && window)
                    window->ShowClickWave();
            }
        }
        // The capture stays while the pointer is over the tree: hover tracking needs it.
        const bool inside = point.x >= 0 && point.y >= 0 && point.x < Width() && point.y < Height();
        if (window && (!inside || !hovered.load())) {
            hovered = 0;
            InputRouterFor(window).ReleaseMouse(this);
        }
    }
    CMessageSprite::OnLButtonUp(point, flags);
}

void CSTree::OnLButtonDblClk(POINT point, UINT flags)
{
    if (!ChildFromPoint(point)) {
        const int row = RowFromPoint(point);
        if (CTreeNode* node = NodeAt(row))
            PostToParent(SM_TREE_DOUBLE_CLICK, row, reinterpret_cast<int64_t>(node));
    }
    CMessageSprite::OnLButtonDblClk(point, flags);
}

void CSTree::OnCaptureLost(int)
{
    pressed = 0;
}

bool CSTree::OnSetCursor(POINT point)
{
    POINT childPoint;
    if (CMessageSprite* child = ForwardTarget(point, &childPoint))
        return child->OnSetCursor(childPoint);
    if (!window)
        return true;
    const int row = RowFromPoint(point);
    bool hand = false;
    if (row >= 0) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        hand = !(point.x > rows[row].indentX && point.x < rows[row].glyphEnd);
    }
    window->SetCursorId(hand ? IDC_HAND : IDC_ARROW);
    return true;
}

void CSTree::OnMouseWheel(POINT, short delta)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (!backBuffer.data)
            return;
    }
    SetScrollY(static_cast<int64_t>(scrollY.load()) - delta);
    UpdateScrollBar();
    dirty = 1;
}

void CSTree::OnKeyDown(UINT key, UINT, UINT)
{
    const int count = RowCount();
    if (count == 0)
        return;
    const int current = selected.load();
    const int page = Height() / std::max(1, rowHeight.load());
    int next = -2;
    switch (key) {
    case VK_BACK:
        PostToParent(SM_TREE_BACKSPACE, 0, 0, false);
        return;
    case VK_PRIOR: next = std::max(0, current - page); break;
    case VK_NEXT: next = std::min(count - 1, current + page); break;
    case VK_END: next = count - 1; break;
    case VK_HOME: next = 0; break;
    case VK_UP: next = current <= 0 ? count - 1 : current - 1; break;
    case VK_DOWN: next = current + 1 >= count ? 0 : current + 1; break;
    case VK_ADD:
    case kVkOemPlus:
    case VK_SUBTRACT:
    case kVkOemMinus: {
        const bool expand = key == VK_ADD || key == kVkOemPlus;
        CTreeNode* node = GetSelectedNode();
        bool toggle = false;
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            toggle = node && !node->children.empty() && (node->expanded != 0) != expand;
        }
        if (toggle)
            ToggleExpand(selected.load());
        return;
    }
    default:
        return;
    }
    SelectRow(next, true, true);
}

int64_t CSTree::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->sender == &scrollBar) {
        const int quarter = rowHeight.load() / 4;
        switch (message->message) {
        case SM_SCROLL_STEP_BACK:
            if (scrollY.load() > 0)
                SetScrollY(static_cast<int64_t>(scrollY.load()) - quarter);
            break;
        case SM_SCROLL_STEP_FORWARD:
            if (scrollY.load() < ContentHeight() - Height()) {
                scrollY = TreeClampToInt32(static_cast<int64_t>(scrollY.load()) + quarter);
                OnScrolled();
            }
            break;
        case SM_SCROLL_POSITION:
            if (scrollY.exchange(scrollBar.pos.load()) != scrollBar.pos.load())
                OnScrolled();
            break;
        default:
            break;
        }
        UpdateScrollBar();
        dirty = 1;
    }
    return CMessageSprite::OnSpriteMessage(message);
}
