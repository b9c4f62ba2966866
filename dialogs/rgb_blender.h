// The mix bar (CRGBBlender): three coloured segments (red, green, blue) whose widths are weights in
// percent, with two draggable dividers between them. The toning dialog mixes its grey with it; the
// gradient dialog's transition strip derives from it.
//
// Threads: UI thread; Draw on the render thread under the sprite's lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/pixel_buffer.h"
#include "ui/sprite.h"

// To the parent when a divider drag of the mix bar ends: wparam the bar's sprite id.
constexpr int32_t SM_MIX_BAR_RELEASED = 10003;

class CRGBBlender : public CMessageSprite {
public:
    CRGBBlender();
    ~CRGBBlender() override;

    // Loads the divider image; false without it.
    bool OnCreate() override;
    bool Draw(DWORD now) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    void OnCaptureLost(int) override;
    bool CanFocus() override { return false; }

    // Brings weights that do not add up to 100 back to a sum of 100, in proportion.
    void Normalise();

    // The weights in percent (red, green, blue), read without the lock.
    int Red() const { return red.load(); }
    int Green() const { return green.load(); }
    int Blue() const { return blue.load(); }
    // Sets the three weights (the next draw brings a sum other than 100 back to 100).
    void SetWeights(int newRed, int newGreen, int newBlue);
    // Where the two dividers were last drawn, in bar coordinates.
    int FirstDividerX() const { return firstX.load(); }
    int SecondDividerX() const { return secondX.load(); }

protected:
    ScopedPixelBuffer dividerImage;
    std::atomic<int32_t> firstX{0};
    std::atomic<int32_t> secondX{0};
    std::atomic<int32_t> red{31};
    std::atomic<int32_t> green{60};
    std::atomic<int32_t> blue{9};

private:
    std::atomic<int32_t> dragging{0};
    std::atomic<int32_t> handle{-1};  // -1 none, 1 first divider, 2 second
};
