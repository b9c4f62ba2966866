// Effect sprites: feedback the render window lays over or under everything else. The keyboard-focus
// marker and the dimmed background behind dialogs are members of the window; click ripples and the
// after-image of a closing dialog are auto-delete top-level sprites that ask the window to drop them
// when their animation ends. None of them takes input.
//
// Threads: created and placed on the user-interface thread; Draw and Render run on the render
// thread under the sprite's lock. The focus marker's target is an atomic pointer that only the
// input router writes.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/pixel_buffer.h"
#include "ui/sprite.h"

// The focus marker fades from full strength to this opacity, 12 a frame.
constexpr int kFocusMarkerRestOpacity = 32;
constexpr int kFocusMarkerFadeStep = 12;
// Only a marker wider and taller than this shows "kbd.png".
constexpr int kFocusMarkerImageAbove = 40;

constexpr uint32_t kClickWaveMs = 500;
constexpr int kClickWaveSide = 200;
constexpr int kClickWaveZOrder = 205;

constexpr int kFadeEffectMargin = 10;
constexpr int kFadeEffectZOrder = 170;
constexpr int kFadeEffectStep = 24;
constexpr int kFadeEffectMaxSteps = 11;

// Copies source into the sprite's back buffer (allocated at the sprite's size; the overlap is
// copied, anything beyond it stays black) and turns every pixel into opaque grey
// (6 G + 3 R + B) / 20, half the brightness of the weighted grey. Marks the sprite dirty. False,
// with the sprite unchanged, when the source has no pixels or the buffers cannot be allocated.
bool MakeGreyBackground(CSprite* sprite, const PixelBuffer* source);

// The keyboard-focus marker over the focused control.
class CSFocusIndicate : public CSprite {
public:
    // Full strength, old area invalidated, new rectangle, dirty.
    void SetRect(int x, int y, int w, int h) override;
    // Loads "kbd.png" from the basic skin folder; false when it cannot be loaded.
    bool OnCreate() override;
    // Fades toward the rest opacity; hides the marker while its control (or the control's parent)
    // is hidden or gone; repaints when dirty.
    bool Draw(DWORD now) override;

    ScopedPixelBuffer markerImage;
    // The control the marker belongs to; null when none.
    std::atomic<CSprite*> focusSprite{nullptr};
};

// The grey, half-bright copy of the window behind dimming dialogs. Its pixels come only from
// MakeGreyBackground.
class CDialogBaseLayer : public CMessageSprite {
public:
    // Invalidates the whole layer once after it changed; never repaints its pixels.
    bool Render(DWORD now) override;
    bool CanFocus() override { return false; }
};

// A white ring that grows from radius 10 to about 100 while it fades out over 500 ms.
class CClickWave : public CAnimationSprite {
public:
    // Animation from now (the window's clock) to now + 500 ms, then the sprite's creation. False
    // when the creation fails.
    bool Create(CSprite* parentSprite, CRenderWindow* ownerWindow, int spriteId, const RECT* spriteRect, int z);
    // Paints the ring for `now`; at or after the end asks the window to drop the ripple. False only
    // when the buffers cannot be made.
    bool Render(DWORD now) override;
};

// The after-image of a closing dialog or view: the picture brightens, blurs and fades out over at
// most 12 frames, then asks the window to drop it.
class CSFadeEffect : public CSprite {
public:
    // The glow image: (source width + 20) x (source height + 20), transparent, with the source at
    // (10, 10) brightened to (3c + 255) >> 2 in every channel (alpha 255 when opaque). Leaves no
    // glow image when the source is empty or the image cannot be allocated.
    void PrepareGlow(const PixelBuffer* source, bool opaque);
    bool Render(DWORD now) override;

    ScopedPixelBuffer glowImage;
    std::atomic<int32_t> step{0};

private:
    bool CopyGlowToBackBuffer(const PixelBuffer* image);
};
