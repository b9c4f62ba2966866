// Check box and radio button: a glyph of the painter's table and a multi-line caption. A change
// posts sprite message 100 (wparam = id, lparam = the new state) to a parent that takes input.
// A radio button only ever switches itself on; the parent clears the others of its group.
//
// Threads: UI thread; the render thread calls Draw under the sprite's lock.
#pragma once

#include <atomic>
#include <string>

#include "core/pixel_buffer.h"
#include "ui/sprite.h"

// Sprite message of a check box or radio button change.
constexpr int32_t SM_CHECK_CHANGED = 100;
// The caption starts this far right of the control's left edge and is laid out this much narrower.
constexpr int kCheckCaptionInset = 35;

class CSCheckBox : public CDialogControl {
public:
    CSCheckBox() { flags = 3; }
    ~CSCheckBox() override;

    // Creates and registers the sprite (owner null: the parent's window), then lays the caption out
    // to width - 35. False when either fails; the caller then deletes the control. The caller
    // appends it to the parent's children. A CSRatioButton is created with the same function.
    bool Create(CSprite* parent, CRenderWindow* owner, int id, const RECT* rect, int zOrder, const char16_t* caption);

    // "1" when checked, "0" otherwise.
    void GetText(char16_t* buffer, int size, int) override;
    // Checked when the text reads as a nonzero integer.
    void SetText(const char16_t* text) override;
    bool Draw(DWORD now) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    bool CanFocus() override { return true; }

    const std::u16string& Caption() const { return caption; }

    std::u16string caption;
    ScopedPixelBuffer captionImage;
    std::atomic<int32_t> checked{0};

protected:
    // The first glyph of the control's four (unchecked, checked, and both disabled).
    virtual int FirstGlyph() const;
    // A click or space: flips the box.
    virtual void Activate();
    void Notify();
};

class CSRatioButton : public CSCheckBox {
protected:
    int FirstGlyph() const override;
    // Switches on; a button that is on ignores it.
    void Activate() override;
};
