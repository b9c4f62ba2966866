#include "ui/sprite.h"

#include <algorithm>
#include <cstring>

#include "ui/blend_tables.h"
#include "ui/render_window.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

int CellsFor(int pixels)
{
    return (pixels + kCellSize - 1) / kCellSize;
}

}  // namespace

CSprite::CSprite()
{
    InitPixelBuffer(&cellGrid);
    InitPixelBuffer(&backBuffer);
    children.reserve(32);
}

CSprite::~CSprite()
{
    // A sprite can outlive its window (a dialog held by an object destroyed after the window).
    const bool windowAlive = IsRenderWindowAlive(window);
    if (windowAlive)
        window->RemoveHotKeys(this);
    // Leave the lists the render thread walks before anything is freed: the parent's child list
    // under the parent's lock, the window's top-level list under its frame lock.
    if (parent) {
        if (IsSpriteAlive(parent))
            parent->RemoveChild(this);
    } else if (windowAlive) {
        window->ForgetTopLevel(this);
    }
    if (const int32_t key = registryKey.exchange(0))
        UnregisterSprite(key);
    CSprite::ReleaseBuffers(true);
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(&backBuffer);
    FreePixelBuffer(&cellGrid);
}

bool CSprite::Create(CSprite* parentSprite, CRenderWindow* hostWindow, int spriteId, const RECT* spriteRect, int z)
{
    parent = parentSprite;
    window = hostWindow ? hostWindow : (parentSprite ? parentSprite->window : nullptr);
    if (!window && !parent)
        return false;
    id = spriteId;
    rect.Store(spriteRect ? *spriteRect : RECT{0, 0, 0, 0});
    zOrder = z;
    children.reserve(32);
    if (!AllocBuffers() || !OnCreate())
        return false;
    registryKey = RegisterSprite(this);
    return true;
}

int CSprite::Width() const
{
    const RECT r = rect.Load();
    return r.right - r.left;
}

int CSprite::Height() const
{
    const RECT r = rect.Load();
    return r.bottom - r.top;
}

bool CSprite::AllocBuffers()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const int w = Width();
    const int h = Height();
    if (w <= 0 || h <= 0) {
        // A sprite shrunk to nothing must not keep composing its old pixels.
        FreePixelBuffer(&backBuffer);
        FreePixelBuffer(&cellGrid);
        return true;
    }
    if (backBuffer.data && backBuffer.width == w && backBuffer.height == h && cellGrid.data)
        return true;
    if (!AllocPlane8Buffer(&cellGrid, CellsFor(w), CellsFor(h)))
        return false;
    if (!AllocBgra8Buffer(&backBuffer, w, h))
        return false;
    std::memset(backBuffer.data, 0, static_cast<size_t>(backBuffer.byteCount));
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    dirty = 1;
    return true;
}

bool CSprite::Render(DWORD now)
{
    if (now == 0)
        dirty = 1;
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!AllocBuffers())
        return false;
    if (cellGrid.data)
        std::memset(cellGrid.data, dirty.load() ? 1 : 0, static_cast<size_t>(cellGrid.byteCount));
    bool changed = false;
    for (CSprite* child : children)
        if (child->visible.load() && child->Render(now))
            changed = true;
    redrawAgain = 0;
    const bool drawn = Draw(now);
    dirty = redrawAgain.load();
    return drawn || changed;
}

void CSprite::SetRect(int x, int y, int w, int h)
{
    rect.Store({x, y, x + w, y + h});
    dirty = 1;
}

RECT* CSprite::GetFocusRect(RECT* out)
{
    *out = {0, 0, 0, 0};
    return out;
}

bool CSprite::OnCreate()
{
    return true;
}

bool CSprite::HasPixelsIn(const RECT*)
{
    return true;
}

bool CSprite::Draw(DWORD)
{
    return false;
}

void CSprite::ReleaseBuffers(bool release)
{
    std::vector<CSprite*> released;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(&backBuffer);
        FreePixelBuffer(&cellGrid);
        released.swap(children);
        children.reserve(32);
    }
    for (CSprite* child : released) {
        if (!IsSpriteAlive(child))
            continue;
        child->ReleaseBuffers(release);
        if (child->autoDelete.load())
            delete child;
    }
}

namespace {

// Under the sprite's lock: sets the grid cells under r (own coordinates). False when the sprite has
// no grid or r covers no cell of it.
bool MarkCells(PixelBuffer& grid, const RECT& r, uint8_t value)
{
    if (!grid.data)
        return false;
    int firstCol = r.left / kCellSize;
    int firstRow = r.top / kCellSize;
    int endCol = static_cast<int>((static_cast<int64_t>(r.right) + kCellSize - 1) / kCellSize);
    int endRow = static_cast<int>((static_cast<int64_t>(r.bottom) + kCellSize - 1) / kCellSize);
    if (endCol < 0 || endRow < 0)
        return false;
    firstCol = std::max(firstCol, 0);
    firstRow = std::max(firstRow, 0);
    if (firstCol >= grid.width || firstRow >= grid.height)
        return false;
    endCol = std::min(endCol, grid.width);
    endRow = std::min(endRow, grid.height);
    for (int row = firstRow; row < endRow; ++row)
        std::memset(grid.data + static_cast<size_t>(row) * grid.width + firstCol, value, static_cast<size_t>(endCol - firstCol));
    return true;
}

}  // namespace

void CSprite::InvalidateRect(RECT* ownRect, uint8_t value)
{
    if (ownRect->right == ownRect->left)
        *ownRect = {0, 0, Width(), Height()};
    RECT r = *ownRect;
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (!cellGrid.data)
            return;
        MarkCells(cellGrid, r, value);
    }
    // Upward, locks are only tried: locks nest parent before child, so a caller holding a child's
    // lock must never block on an ancestor's. The render thread already holds the ancestors it
    // composes (re-entrant); an ancestor busy on another thread keeps its grid as it is, and the
    // window's cells, which decide what is recomposed, are marked without a lock.
    const CSprite* sprite = this;
    for (;;) {
        const RECT origin = sprite->rect.Load();
        r = {r.left + origin.left, r.top + origin.top, r.right + origin.left, r.bottom + origin.top};
        CSprite* above = sprite->parent;
        if (!above) {
            if (sprite->window)
                sprite->window->InvalidateWindowRect(&r);
            return;
        }
        std::unique_lock<std::recursive_mutex> guard(above->lock, std::try_to_lock);
        if (guard.owns_lock() && !above->cellGrid.data)
            return;
        if (guard.owns_lock())
            MarkCells(above->cellGrid, r, 1);
        sprite = above;
    }
}

void CSprite::PointToWindow(POINT* out, POINT ownPoint) const
{
    POINT p = ownPoint;
    for (const CSprite* s = this; s; s = s->parent) {
        const RECT r = s->rect.Load();
        p.x += r.left;
        p.y += r.top;
    }
    *out = p;
}

void CSprite::PointFromWindow(POINT* out, POINT windowPoint) const
{
    POINT origin;
    PointToWindow(&origin, {0, 0});
    *out = {windowPoint.x - origin.x, windowPoint.y - origin.y};
}

void CSprite::RectToWindow(RECT* out, const RECT* ownRect) const
{
    POINT origin;
    PointToWindow(&origin, {0, 0});
    *out = {ownRect->left + origin.x, ownRect->top + origin.y, ownRect->right + origin.x, ownRect->bottom + origin.y};
}

void CSprite::RectFromWindow(RECT* out, const RECT* windowRect) const
{
    POINT origin;
    PointToWindow(&origin, {0, 0});
    *out = {windowRect->left - origin.x, windowRect->top - origin.y, windowRect->right - origin.x,
            windowRect->bottom - origin.y};
}

int CSprite::IsVisibleInTree() const
{
    for (const CSprite* p = parent; p; p = p->parent) {
        if (!IsSpriteAlive(p))
            break;
        if (!p->visible.load())
            return 0;
    }
    return visible.load();
}

uint8_t CSprite::EffectiveOpacity() const
{
    const int own = std::clamp(opacity.load(), 0, 255);
    if (!parent)
        return static_cast<uint8_t>(own);
    return static_cast<uint8_t>(parent->EffectiveOpacity() * own / 255);
}

CSprite* CSprite::ChildFromPoint(POINT ownPoint)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const bool treeVisible = IsVisibleInTree() != 0;
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        CSprite* child = *it;
        if (!(child->flags.load() & kSpriteTakesInput) || !treeVisible || !child->visible.load() || child->closed.load())
            continue;
        if (PtInRect(child->rect.Load(), ownPoint))
            return child;
    }
    return nullptr;
}

void CSprite::ComposeOwnPixels(PixelBuffer* target, const RECT& ownIn, int targetX, int targetY)
{
    const BlendTables* tables = BlendTablesIfBuilt();
    if (!tables)
        return;
    // Bound every write by the target as well as by the back buffer.
    RECT own = ownIn;
    if (targetX < 0) { own.left -= targetX; targetX = 0; }
    if (targetY < 0) { own.top -= targetY; targetY = 0; }
    own.right = std::min(own.right, own.left + (target->width - targetX));
    own.bottom = std::min(own.bottom, own.top + (target->height - targetY));
    if (own.right <= own.left || own.bottom <= own.top)
        return;
    const int m = EffectiveOpacity();
    const bool xorMode = xorCompose.load() != 0;
    const int w = own.right - own.left;
    const uint8_t* weightOf = tables->T[m];
    for (int y = own.top; y < own.bottom; ++y) {
        const uint8_t* s = Bgra8PixelAddress(&backBuffer, own.left, y);
        uint8_t* d = Bgra8PixelAddress(target, targetX, targetY + (y - own.top));
        if (!xorMode) {
            // Runs of opaque pixels are copied and runs of clear ones skipped whole; only the
            // pixels between them are blended.
            // Runs of one weight are handled whole: opaque ones copied, clear ones skipped, and
            // the rest (a fading dialog is one long run) blended through that weight's two table
            // rows.
            for (int x = 0; x < w;) {
                const int a = weightOf[s[4 * x + 3]];
                int end = x + 1;
                while (end < w && weightOf[s[4 * end + 3]] == a)
                    ++end;
                if (a == 255) {
                    std::memcpy(d + 4 * x, s + 4 * x, static_cast<size_t>(end - x) * 4);
                } else if (a != 0) {
                    const uint8_t* ownPart = tables->T[a];
                    const uint8_t* belowPart = tables->U[a];
                    for (int i = 4 * x; i < 4 * end; i += 4) {
                        d[i] = static_cast<uint8_t>(ownPart[s[i]] + belowPart[d[i]]);
                        d[i + 1] = static_cast<uint8_t>(ownPart[s[i + 1]] + belowPart[d[i + 1]]);
                        d[i + 2] = static_cast<uint8_t>(ownPart[s[i + 2]] + belowPart[d[i + 2]]);
                    }
                }
                x = end;
            }
            continue;
        }
        for (int x = 0; x < w; ++x, s += 4, d += 4) {
            if (xorMode) {
                const int a = (s[3] * m) >> 8;
                if (a == 0)
                    continue;
                for (int c = 0; c < 3; ++c)
                    d[c] = BlendChannel(*tables, a, s[c] ^ d[c], d[c]);
                continue;
            }
            const int a = tables->T[m][s[3]];
            if (a == 0)
                continue;
            if (a == 255) {
                std::memcpy(d, s, 4);
                continue;
            }
            for (int c = 0; c < 3; ++c)
                d[c] = BlendChannel(*tables, a, s[c], d[c]);
        }
    }
}

void CSprite::Compose(PixelBuffer* target, int left, int top, int right, int bottom, bool windowClip, const RECT* source)
{
    // Each sprite's own lock is held while its buffer is read, so that a change made under that lock
    // on another thread (freeing, reallocating) never meets a reader.
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!backBuffer.data || !target || !target->data)
        return;
    const int bw = backBuffer.width;
    const int bh = backBuffer.height;
    RECT own;
    if (windowClip) {
        const RECT clip{left, top, right, bottom};
        RectFromWindow(&own, &clip);
        if (own.left > bw || own.top > bh || own.right < 0 || own.bottom < 0)
            return;
        own.left = std::max(own.left, 0);
        own.top = std::max(own.top, 0);
        own.right = std::min(own.right, bw);
        own.bottom = std::min(own.bottom, bh);
        if (own.right <= own.left || own.bottom <= own.top || !BlendTablesIfBuilt())
            return;
        if (HasPixelsIn(&own)) {
            POINT origin;
            PointToWindow(&origin, {own.left, own.top});
            ComposeOwnPixels(target, own, origin.x, origin.y);
        }
        for (CSprite* child : children)
            if (IsSpriteAlive(child) && child->visible.load() && !child->closed.load())
                child->Compose(target, left, top, right, bottom, true, nullptr);
    } else {
        if (!source)
            return;
        const RECT origin = rect.Load();
        own = {source->left - origin.left, source->top - origin.top, source->right - origin.left,
               source->bottom - origin.top};
        if (own.left < 0) { left -= own.left; own.left = 0; }
        if (own.top < 0) { top -= own.top; own.top = 0; }
        own.right = std::min({own.right, bw, own.left + (right - left)});
        own.bottom = std::min({own.bottom, bh, own.top + (bottom - top)});
        if (own.right <= own.left || own.bottom <= own.top || !BlendTablesIfBuilt())
            return;
        if (HasPixelsIn(&own))
            ComposeOwnPixels(target, own, left, top);
        for (CSprite* child : children)
            if (IsSpriteAlive(child) && child->visible.load() && !child->closed.load())
                child->Compose(target, left, top, right, bottom, false, &own);
    }
    InvalidateRect(&own, 0);
}

void CSprite::FreeBackBuffers()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(&backBuffer);
    for (CSprite* child : children)
        if (IsSpriteAlive(child))
            child->FreeBackBuffers();
}

void CSprite::FreeBuffersIfHidden()
{
    if (!IsVisibleInTree())
        FreeBackBuffers();
}

void CSprite::CollectFocusable(std::vector<CSprite*>& out)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (CSprite* child : children) {
        const bool treeVisible = child->IsVisibleInTree() != 0;
        if (treeVisible && (child->flags.load() & kSpriteTakesInput)) {
            auto* messageSprite = dynamic_cast<CMessageSprite*>(child);
            if (messageSprite && messageSprite->CanFocus())
                out.push_back(child);
        }
        if (treeVisible)
            child->CollectFocusable(out);
    }
}

void CSprite::AddChild(CSprite* child)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    children.push_back(child);
}

bool CSprite::RemoveChild(CSprite* child)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto it = std::find(children.begin(), children.end(), child);
    if (it == children.end())
        return false;
    children.erase(it);
    return true;
}

std::vector<CSprite*> CSprite::ChildrenSnapshot()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return children;
}

// ---- CMessageSprite ----

CMessageSprite::CMessageSprite()
{
    flags = 3;
}

CMessageSprite* CMessageSprite::ForwardTarget(POINT point, POINT* childPoint)
{
    CSprite* child = ChildFromPoint(point);
    if (!child)
        return nullptr;
    auto* target = dynamic_cast<CMessageSprite*>(child);
    if (!target)
        return nullptr;
    const RECT r = child->rect.Load();
    *childPoint = {point.x - r.left, point.y - r.top};
    return target;
}

void CMessageSprite::OnMouseWheel(POINT point, short delta)
{
    POINT p;
    if (CMessageSprite* child = ForwardTarget(point, &p))
        child->OnMouseWheel(p, delta);
}

void CMessageSprite::OnMouseMove(POINT point, UINT flags)
{
    // Moves reach the child under the point even while this sprite holds the capture.
    POINT p;
    if (CMessageSprite* child = ForwardTarget(point, &p))
        child->OnMouseMove(p, flags);
}

#define DV_FORWARD_BUTTON(Slot)                                     \
    void CMessageSprite::Slot(POINT point, UINT flags)              \
    {                                                               \
        if (flags & kCapturedDelivery)                              \
            return;                                                 \
        POINT p;                                                    \
        if (CMessageSprite* child = ForwardTarget(point, &p))       \
            child->Slot(p, flags);                                  \
    }
DV_FORWARD_BUTTON(OnLButtonDown)
DV_FORWARD_BUTTON(OnLButtonUp)
DV_FORWARD_BUTTON(OnRButtonDown)
DV_FORWARD_BUTTON(OnRButtonUp)
DV_FORWARD_BUTTON(OnLButtonDblClk)
#undef DV_FORWARD_BUTTON

bool CMessageSprite::OnSetCursor(POINT point)
{
    POINT p;
    if (CMessageSprite* child = ForwardTarget(point, &p))
        return child->OnSetCursor(p);
    if (window)
        window->SetCursorId(IDC_ARROW);
    return true;
}

int64_t CMessageSprite::OnSpriteMessage(SpriteMessage* message)
{
    if (!message || message->message != SM_REFRESH)
        return 0;
    dirty = 1;
    for (CSprite* child : ChildrenSnapshot())
        if (child->flags.load() & kSpriteTakesInput)
            PostSpriteMessage(child, SM_REFRESH, 0, 0, nullptr);
    return 1;
}

int CMessageSprite::OnDragOver(POINT point)
{
    POINT p;
    if (CMessageSprite* child = ForwardTarget(point, &p))
        return child->OnDragOver(p);
    return 0;
}

int64_t CMessageSprite::OnDrop(POINT point, HDROP drop)
{
    POINT p;
    if (CMessageSprite* child = ForwardTarget(point, &p))
        return child->OnDrop(p, drop);
    return 0;
}

bool CMessageSprite::SetActiveState(uint8_t state)
{
    if (activeState.load() == state)
        return true;
    const std::vector<CSprite*> list = ChildrenSnapshot();
    const int remembered = activeChild.load();
    if (remembered >= 0 && remembered < static_cast<int>(list.size())) {
        if (auto* child = dynamic_cast<CMessageSprite*>(list[remembered]))
            child->SetActiveState(state);
    } else {
        for (size_t i = 0; i < list.size(); ++i) {
            if (!(list[i]->flags.load() & kSpriteTakesInput))
                continue;
            if (auto* child = dynamic_cast<CMessageSprite*>(list[i])) {
                child->SetActiveState(state);
                activeChild = static_cast<int32_t>(i);
            }
        }
    }
    activeState = state;
    dirty = 1;
    return true;
}

void CDialogControl::GetText(char16_t* buffer, int size, int)
{
    if (buffer && size > 0)
        buffer[0] = u'\0';
}
