// The skinned push button: a caption and an optional picture on a tinted "btn.png" frame whose
// tint follows a hover level. Also a toggle button (keeps an on/off state), an image button and
// the building block of tab frames, window frames and tool bars. A click posts sprite message 1
// (wparam = id) to a parent that takes input, otherwise window message 0x17F7 to the owner window.
//
// Threads: created and driven on the UI thread; the render thread calls Draw under the sprite's
// lock, and every change of the images takes that lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/pixel_buffer.h"
#include "ui/sprite.h"

// Sprite message of a button click (wparam = the button's id).
constexpr int32_t SM_BUTTON_CLICK = 1;
// Window message a button without an input-taking parent posts to its window (wparam = id).
constexpr UINT WM_BUTTON_CLICK = 0x17F7;

constexpr int kButtonTextCapacity = 64;
constexpr int kButtonTipCapacity = 128;
// Hover levels: 0..6 while the pointer comes and goes, 14 while pressed or switched on.
constexpr int kButtonHoverTop = 6;
constexpr int kButtonPressedLevel = 14;

// Alpha factor of the background tint at a hover level: 68 at 0, 240 at 6, 468 at 14.
constexpr int ButtonTintFactor(int level)
{
    return (level + 1) * 200 / 7 + 40;
}

class CSButton : public CDialogControl {
public:
    CSButton();
    ~CSButton() override;

    // Creates the button under parent (owner null: the parent's window). False when a buffer cannot
    // be allocated, the caption cannot be rendered or the image is in neither skin folder; the
    // caller then deletes the button. The caller appends it to the parent's children.
    bool Create(CSprite* parent, CRenderWindow* owner, int id, const RECT* rect, int zOrder, const char16_t* text,
                const char16_t* imageFile, int layoutMode);
    // Changes the caption (cut to 63 units with ".."; the full text, up to 127 units, becomes the
    // tip when the rendering had to shorten it). Keeps the old caption image when rendering fails.
    void SetText(const char16_t* text) override;
    // Loads a picture from the skin folder, else the basic folder; false (nothing changes) when
    // neither has it.
    bool SetImage(const char16_t* fileName);
    // Draws the button as a flat tint without the frame.
    void DropBackground();
    // Flips a toggle button and tells the parent (or the owner window) about the click.
    void OnClick();

    void SetRect(int x, int y, int w, int h) override;
    bool Draw(DWORD now) override;
    void ReleaseBuffers(bool release) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    // Return presses a button that has the keyboard focus; Space too in a dialog.
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    // A button with tabStop 0 (a dialog's title-bar close button) takes no focus, by Tab or click.
    bool CanFocus() override { return tabStop.load() != 0; }
    void OnCaptureLost(int) override;
    bool OnSetCursor(POINT point) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;

    const char16_t* Text() const { return text; }
    const char16_t* Tip() const { return tip; }
    const PixelBuffer* TextImage() const { return textImage.get(); }

    // Callers set these directly and mark the button dirty.
    ScopedPixelBuffer image;
    ScopedPixelBuffer textImage;
    ScopedPixelBuffer background;
    char16_t text[kButtonTextCapacity] = {};
    char16_t tip[kButtonTipCapacity] = {};
    std::atomic<int32_t> layoutMode{0};
    std::atomic<uint32_t> backgroundColour{0xFFEBEBEB};
    std::atomic<int32_t> textSize{0};
    std::atomic<int32_t> hovered{0};
    std::atomic<int32_t> hoverLevel{0};
    std::atomic<int32_t> pressed{0};
    std::atomic<int32_t> toggle{0};
    std::atomic<int32_t> state{0};
    std::atomic<int32_t> arrow{0};
    std::atomic<int32_t> wrap{1};
    std::atomic<int32_t> tabStop{1};

private:
    bool RenderCaption(const char16_t* caption, int maxWidth);
    bool FillBackground(int w, int h);
    bool Inside(POINT point) const;
    // A dialog's button with the keyboard focus: Return and Space press it, and it is drawn framed.
    bool HasDialogFocus() const;
};
