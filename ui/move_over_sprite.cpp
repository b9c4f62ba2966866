#include "ui/move_over_sprite.h"

#include "ui/input_router.h"
#include "ui/render_window.h"

CMoveOverSprite::CMoveOverSprite()
{
    flags = 3;
    enabled = 1;
    opacity = 0;
}

bool CMoveOverSprite::Draw(DWORD)
{
    const int stored = opacity.load();
    int level = stored == 0 ? idleLevel.load() : stored;
    const bool over = hovered.load() != 0;
    const int target = over ? hoverLevel.load() : idleLevel.load();
    if ((over && level < target) || (!over && level > target))
        level = (target + 2 * level) / 3;
    if (level == stored)
        return false;
    opacity = level;
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    dirty = 1;
    return true;
}

void CMoveOverSprite::OnMouseMove(POINT point, UINT flags)
{
    CMessageSprite::OnMouseMove(point, flags);
    const bool inside = point.x >= 0 && point.y >= 0 && point.x < Width() && point.y < Height();
    if (!window)
        return;
    if (inside && !hovered.load()) {
        hovered = 1;
        InputRouterFor(window).CaptureMouse(this);
    } else if (!inside && hovered.load()) {
        hovered = 0;
        InputRouterFor(window).ReleaseMouse(this);
    }
}
