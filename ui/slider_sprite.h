// The skinned slider: an integer value within an integer range, shown divided by a divisor (10
// shows one decimal) and followed by a short unit. Besides the thumb it has a "-" button, a "+"
// button and a value label that opens a prompt for typing a value. It tells its parent with
// SM_SLIDER_CHANGED (wparam the value, lparam the divisor) after every user action that sets the
// value; a thumb drag reports once, when it ends.
//
// Arithmetic on the range runs in 64 bits, and a range of one value or a track no wider than the
// thumb leaves the thumb at the start instead of dividing by zero.
//
// Threads: everything on the UI thread except Draw, which the render thread calls under the
// sprite's lock; the fields Draw reads are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/pixel_buffer.h"
#include "ui/button.h"
#include "ui/move_over_sprite.h"

// To the parent: the value changed; wparam the value, lparam the divisor.
constexpr int32_t SM_SLIDER_CHANGED = 14;

constexpr int kSliderMinusId = 1;
constexpr int kSliderPlusId = 2;
constexpr int kSliderLabelId = 10;
constexpr int kSliderUnitCapacity = 8;
constexpr int kSliderTrackLeft = 20;
constexpr int kSliderTrackRightInset = 65;  // the track ends this far left of the slider's right edge
constexpr int kSliderHeight = 20;
constexpr int kSliderBarRightInset = 45;
constexpr int kSliderThumbTop = 3;
constexpr int kSliderThumbBottom = 17;
constexpr int kSliderInputCapacity = 32;

class CSliderSprite : public CMoveOverSprite {
public:
    CSliderSprite();
    ~CSliderSprite() override;

    void SetRect(int x, int y, int w, int h) override;
    bool OnCreate() override;
    bool Draw(DWORD now) override;
    bool CanFocus() override { return true; }
    void OnMouseWheel(POINT point, short delta) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    void OnCaptureLost(int) override;
    // The grab hand during a drag and over the thumb.
    bool OnSetCursor(POINT point) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    // "%d" of the value.
    void GetText(char16_t* buffer, int size, int) override;
    // The leading decimal integer (saturated at 32 bits), clamped to the range; tells the parent.
    void SetText(const char16_t* text) override;

    // Stores the numbers as given (no clamping) and the unit when given (cut with CopyTextTruncated
    // at 8); re-renders the label; sends nothing.
    void SetRange(int minimum, int maximum, int current, int scale, const char16_t* unitText);
    // value = x * divisor rounded half away from zero, clamped to the range. With notify the parent
    // hears of it even when the value stayed.
    void SetValue(double x, bool notify);
    // The label's text: "%d%s" for divisor 1, else "%g%s" of value / divisor.
    void UpdateValueText();
    // One step up (+1) or down (-1): (max - min) / track width / divisor, at least 1.
    void Step(int direction);
    int StepSize() const;
    // Asks for a value with the string prompt and sets it; a text that is not a number shows the
    // "sliderInputFormat" message.
    void AskValue();

    int Value() const { return value.load(); }
    RECT TrackRect() const { return trackRect.Load(); }
    RECT ThumbRect() const { return thumbRect.Load(); }
    int ThumbWidth() const;
    bool Dragging() const { return dragging.load() != 0; }

    std::atomic<int32_t> max{100};
    std::atomic<int32_t> min{0};
    std::atomic<int32_t> value{0};
    std::atomic<int32_t> divisor{1};
    char16_t unit[kSliderUnitCapacity] = {};
    CSButton minusButton;
    CSButton plusButton;
    CSButton labelButton;
    AtomicRect trackRect;
    AtomicRect thumbRect;
    std::atomic<int32_t> dragging{0};
    int dragStartX = 0;
    double dragStartValue = 0;

private:
    // The value a drag to x gives.
    int DragValue(int x) const;
    int Clamp(int64_t v) const;
    void FinishDrag(int x);
    void Notify();

    ScopedPixelBuffer barImage_;
    ScopedPixelBuffer barSkin_;
    ScopedPixelBuffer thumbImage_;
};

// The slider's thumb offset for a value: (value - min) * travel / (max - min), clamped to
// 0..travel; 0 when the range holds one value or there is no travel.
int SliderThumbOffset(int64_t value, int64_t minimum, int64_t maximum, int64_t travel);
