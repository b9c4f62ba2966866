#include "ui/scroll_bar.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"

std::atomic<uint32_t> CSScrollBar::lastRepeatTick{0};

namespace {

constexpr uint8_t kThumbGrey = 235;

int32_t ClampToInt32(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

CSScrollBar::CSScrollBar()
{
    idleLevel = 100;
    hoverLevel = 255;
}

bool CSScrollBar::ThumbExtent(int* start, int* end) const
{
    const int64_t lo = min.load();
    const int64_t span = static_cast<int64_t>(max.load()) - lo;
    const int64_t t = TrackLength();
    if (span <= 0 || t <= 0)
        return false;
    const int64_t p = pos.load();
    int64_t s = std::max<int64_t>(0, t * p / span);
    int64_t e = std::clamp<int64_t>(t * (p + page.load()) / span, 0, t);
    if (s > t)
        e = t;
    *start = ClampToInt32(s + kScrollArrowZone);
    *end = ClampToInt32(e + kScrollArrowZone);
    return true;
}

int CSScrollBar::ValueAt(int coordinate) const
{
    const int64_t t = TrackLength();
    const int64_t lo = min.load();
    if (t <= 0)
        return static_cast<int>(lo);
    const int64_t c = std::clamp<int64_t>(static_cast<int64_t>(coordinate) - kScrollArrowZone, 0, t);
    return ClampToInt32(lo + (static_cast<int64_t>(max.load()) - lo) * c / t);
}

int CSScrollBar::PartAt(int coordinate)
{
    if (coordinate < kScrollArrowZone)
        return 1;
    if (coordinate > Length() - kScrollArrowZone)
        return 2;
    trackPart = coordinate < thumbStart.load() ? 1 : coordinate > thumbEnd.load() ? 2 : 0;
    return -1;
}

void CSScrollBar::NotifyParent(int32_t message)
{
    if (parent && (parent->flags.load() & kSpriteTakesInput))
        PostSpriteMessage(parent, message, 0, 0, this);
}

void CSScrollBar::PaintBackground()
{
    const PixelBuffer* skin = Resources.painter.ScrollBarImage();
    if (!skin || !skin->data) {
        std::memset(backBuffer.data, 0, static_cast<size_t>(backBuffer.byteCount));
        return;
    }
    if (!IsHorizontal()) {
        DrawNinePartFrame(&backBuffer, skin, 0, 0);
        return;
    }
    // The skin is drawn upright and turned a quarter: bar (x, y) takes scratch (y, W - 1 - x).
    const int w = backBuffer.width;
    const int h = backBuffer.height;
    ScopedPixelBuffer scratch;
    if (!AllocBgra8Buffer(scratch.get(), h, w) || !DrawNinePartFrame(scratch.get(), skin, 0, 0)) {
        std::memset(backBuffer.data, 0, static_cast<size_t>(backBuffer.byteCount));
        return;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::memcpy(Bgra8PixelAddress(&backBuffer, x, y), Bgra8PixelAddress(scratch.get(), y, w - 1 - x), 4);
}

void CSScrollBar::PaintThumb()
{
    const bool horizontal = IsHorizontal();
    const int w = backBuffer.width;
    const int h = backBuffer.height;
    const int from = std::max(thumbStart.load(), 0);
    const int to = std::min(thumbEnd.load(), horizontal ? w : h);
    for (int along = from; along < to; ++along)
        for (int across = 2; across <= (horizontal ? h : w) - 3; ++across) {
            uint8_t* p = horizontal ? Bgra8PixelAddress(&backBuffer, along, across) : Bgra8PixelAddress(&backBuffer, across, along);
            p[0] = p[1] = p[2] = kThumbGrey;
        }
}

void CSScrollBar::PaintPressedArrow()
{
    const int part = pressedPart.load();
    if (part != 1 && part != 2)
        return;
    const bool horizontal = IsHorizontal();
    const int length = horizontal ? backBuffer.width : backBuffer.height;
    const int thickness = horizontal ? backBuffer.height : backBuffer.width;
    const int from = part == 1 ? 0 : std::max(0, length - kScrollArrowZone);
    const int to = part == 1 ? std::min(kScrollArrowZone, length) : length;
    for (int along = from; along < to; ++along)
        for (int across = 0; across < thickness; ++across) {
            uint8_t* p = horizontal ? Bgra8PixelAddress(&backBuffer, along, across) : Bgra8PixelAddress(&backBuffer, across, along);
            if (p[3] == 0)
                continue;
            p[3] = 255;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>((p[c] + kThumbGrey) / 2);
        }
}

bool CSScrollBar::Draw(DWORD now)
{
    bool changed = CMoveOverSprite::Draw(now);
    const int part = pressedPart.load();
    if ((part == 1 || part == 2) && parent && (parent->flags.load() & kSpriteTakesInput) &&
        now - lastRepeatTick.load() > kScrollRepeatMs) {
        PostSpriteMessage(parent, part == 1 ? SM_SCROLL_STEP_BACK : SM_SCROLL_STEP_FORWARD, 0, 0, this);
        lastRepeatTick = now;
    }
    if (!dirty.load() || !backBuffer.data)
        return changed;
    PaintBackground();
    int start = 0, end = 0;
    if (ThumbExtent(&start, &end)) {
        thumbStart = start;
        thumbEnd = end;
        PaintThumb();
    }
    PaintPressedArrow();
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

void CSScrollBar::EndPress()
{
    dragging = 0;
    if (pressedPart.load() != -1) {
        pressedPart = -1;
        dirty = 1;
    }
}

void CSScrollBar::OnMouseMove(POINT point, UINT flags)
{
    if (dragging.load()) {
        if (!(flags & MK_LBUTTON)) {
            dragging = 0;
            return;
        }
        int64_t next = static_cast<int64_t>(ValueAt(CoordinateOf(point))) + dragStartPos.load() - dragStartValue.load();
        next = std::min<int64_t>(next, static_cast<int64_t>(max.load()) - page.load());
        next = std::max<int64_t>(next, min.load());
        if (next != pos.load()) {
            pos = ClampToInt32(next);
            dirty = 1;
            NotifyParent(SM_SCROLL_POSITION);
        }
        return;
    }
    CMoveOverSprite::OnMouseMove(point, flags);
    if (!hovered.load()) {
        hotPart = -1;
        return;
    }
    hotPart = PartAt(CoordinateOf(point));
    if (hotPart.load() == -1 && pressedPart.load() != -1) {
        pressedPart = -1;
        dirty = 1;
    }
    OnSetCursor(point);
}

void CSScrollBar::OnLButtonDown(POINT point, UINT)
{
    const int part = PartAt(CoordinateOf(point));
    hotPart = part;
    if (part != pressedPart.load()) {
        pressedPart = part;
        dirty = 1;
    }
    if (part != -1)
        return;  // an arrow: the steps come from the repeat in Draw
    const int64_t lo = min.load();
    const int64_t hi = max.load();
    const int64_t p = pos.load();
    const int64_t pg = page.load();
    switch (trackPart.load()) {
    case 0:
        dragging = 1;
        dragStartValue = ValueAt(CoordinateOf(point));
        dragStartPos = pos.load();
        return;
    case 1:
        pos = ClampToInt32(std::max(lo, p - pg));
        break;
    case 2:
        // Never below min, even when the page is longer than the range.
        pos = ClampToInt32(std::max(lo, std::min(hi - pg, p + pg)));
        break;
    default:
        return;
    }
    dirty = 1;
    NotifyParent(SM_SCROLL_POSITION);
}

void CSScrollBar::OnLButtonUp(POINT, UINT)
{
    EndPress();
}

void CSScrollBar::OnCaptureLost(int)
{
    EndPress();
}

bool CSScrollBar::OnSetCursor(POINT point)
{
    if (point.x < 0 || point.y < 0 || point.x >= Width() || point.y >= Height())
        return CMessageSprite::OnSetCursor(point);
    if (window) {
        const int part = hotPart.load();
        window->SetCursorId(part == 1 || part == 2 ? IDC_HAND : IDC_ARROW);
    }
    return true;
}

bool CSScrollBar::HitFromOwner(POINT point, POINT* barPoint) const
{
    if (!visible.load())
        return false;
    const RECT r = rect.Load();
    if (point.x < r.left || point.x >= r.right || point.y < r.top || point.y >= r.bottom)
        return false;
    *barPoint = {point.x - r.left, point.y - r.top};
    return true;
}
