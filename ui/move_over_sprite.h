// Hover controls: the base of every control that reacts to the pointer passing over it (scroll bar,
// lists, edit field, slider). It notes whether the pointer is over it, holds the mouse capture while
// it is (so that it sees the move that leaves it), and fades its own opacity between an idle level
// and a hover level.
//
// Threads: OnMouseMove on the user-interface thread; Draw on the render thread under the sprite's
// lock. `hovered` and the opacity are atomics read by both.
#pragma once

#include <atomic>

#include "ui/sprite.h"

class CMoveOverSprite : public CDialogControl {
public:
    CMoveOverSprite();

    // One step of the hover fade: the level L (idleLevel while the opacity is 0) moves to
    // (target + 2 L) / 3 while it is below the hover level when hovered, or above the idle level
    // when not. True when the opacity changed (the sprite is then invalidated and dirty).
    bool Draw(DWORD now) override;
    // Passes the move to the child under the point, then enters the hover state (taking the mouse
    // capture) when the point lies inside, or leaves it (releasing the capture) when it lies outside.
    void OnMouseMove(POINT point, UINT flags) override;
    bool CanFocus() override { return false; }

    std::atomic<int32_t> idleLevel{192};
    std::atomic<int32_t> hoverLevel{255};
    std::atomic<int32_t> hovered{0};
};
