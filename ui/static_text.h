// Static text: a multi-line caption laid out to the control's width and painted in grey; a control
// less than 5 pixels wide or high is a separator line instead.
//
// Threads: UI thread; the render thread calls Draw under the sprite's lock, which guards the text
// image.
#pragma once

#include <string>

#include "core/pixel_buffer.h"
#include "ui/sprite.h"

// The grey of a static text's lines: at least 4.5 : 1 against the dialog surface even where a
// fading dialog lets the page show through a little.
constexpr uint8_t kStaticTextGrey = 215;

class CSStaticText : public CDialogControl {
public:
    CSStaticText() { flags = 3; }
    ~CSStaticText() override;

    // Lays the text out to the rectangle's width, then creates the sprite under parent with the
    // parent's window and z-order 2. False when the layout or the sprite fails. The caller appends
    // it to the parent's children.
    bool Create(CSprite* parent, int id, const RECT* rect, const char16_t* text);
    // Replaces the text and lays it out again to the current width (the old image stays when the
    // layout fails).
    void SetText(const char16_t* text) override;
    // The text cut to size units (with ".." when longer); empty when there is none.
    void GetText(char16_t* buffer, int size, int) override;
    bool Draw(DWORD now) override;
    bool CanFocus() override { return false; }
    void OnKeyDown(UINT, UINT, UINT) override {}

    const std::u16string& Text() const { return text; }
    // Height of the laid-out text.
    int TextHeight();

    std::u16string text;
    ScopedPixelBuffer linesImage;

private:
    bool LayOut(int width);
};
