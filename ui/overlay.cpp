#include "ui/overlay.h"

#include <cstring>

#include "ui/skin_drawing.h"

bool CSOverlay::Draw(DWORD now)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!dirty.load() || !backBuffer.data)
        return false;
    std::memset(backBuffer.data, 0, static_cast<size_t>(backBuffer.byteCount));
    if (overlayImage) {
        RECT clip{0, 0, 0, 0};
        BlendImage(&backBuffer, overlayImage, 0, 0, true, &clip, 256);
    } else if (overlayDrawer) {
        overlayDrawer->Draw(&backBuffer, now);
    }
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

void CSOverlay::SetContent(const PixelBuffer* image, ISOverlayDraw* drawer)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    overlayImage = image;
    overlayDrawer = drawer;
    dirty = 1;
}

bool CCursorSprite::Draw(DWORD now)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (overlayImage && ++redrawCount > kCursorPictureRedraws) {
            overlayImage = nullptr;
            overlayDrawer = nullptr;
            redrawCount = 0;
            dirty = 1;
        }
    }
    return CSOverlay::Draw(now);
}
