// Overlays: plain sprites (no input) laid over a view that show a fixed picture or whatever an
// attached drawer paints each time they are redrawn; the cursor sprite is the overlay that carries
// the brush picture and drops it by itself after a number of redraws.
//
// Threads: the owner sets the content on the user-interface thread under the sprite's lock; Draw
// runs on the render thread under that lock.
#pragma once

#include <cstdint>

#include "core/pixel_buffer.h"
#include "ui/sprite.h"

// Anything that paints itself on an overlay (tools, cut-out mask tools).
class ISOverlayDraw {
public:
    virtual ~ISOverlayDraw() = default;
    virtual void Draw(PixelBuffer* target, DWORD now) = 0;
};

class CSOverlay : public CSprite {
public:
    // When dirty: clears the back buffer, then blends the picture at (0, 0), or else lets the
    // drawer paint; false when not dirty.
    bool Draw(DWORD now) override;
    // Stores both (neither is owned) and marks the overlay dirty.
    void SetContent(const PixelBuffer* image, ISOverlayDraw* drawer);

    const PixelBuffer* overlayImage = nullptr;
    ISOverlayDraw* overlayDrawer = nullptr;
};

// A cursor picture set once disappears at this redraw.
constexpr int kCursorPictureRedraws = 30;

class CCursorSprite : public CSOverlay {
public:
    // Counts the redraws that find a picture; past kCursorPictureRedraws the picture and the drawer
    // are dropped. Then draws as an overlay.
    bool Draw(DWORD now) override;

    int redrawCount = 0;
};
