// Popups: sprites that open above everything and take all mouse input while they are on top
// (dialogs and menus). The input router keeps the stack of open popups.
#pragma once

#include <atomic>
#include <cstdint>

#include "ui/sprite.h"

class CPopupSprite : public CDialogControl {
public:
    CPopupSprite() { flags = kSpriteTakesInput | 1 | kSpritePopup; }

    // Called when the popup is opened (after it joined the top-level list, before it gets the focus).
    virtual void OnPopup() {}
    // Called when a popup opened above this one has left the stack and this one has the focus again.
    // focusBefore is what had the focus when that popup opened; it may be gone by now.
    virtual void OnUncovered(CSprite* focusBefore) {}
    bool CanFocus() override { return true; }

    // Menus: the owner that receives the choice, the size the menu needs (false: it cannot be
    // shown) and the placement chosen for it.
    virtual void SetPopupOwner(void* owner) {}
    virtual bool MeasurePopup(int* width, int* height) { return false; }
    virtual void SetPopupPlacement(int anchorY, bool down, bool right) {}
    // The window's drawing area took a new size (logical pixels) while the popup is open.
    virtual void OnHostResized(int width, int height) {}

    // A dialog with this set dims the window behind it while it is open.
    std::atomic<int32_t> dimBackground{0};
};
