// The range selector: a horizontal hue bar on which the user sets a soft-edged band of hues with
// four handles (outer left, inner left, inner right, outer right; values 0..65535, in that order)
// and shifts the hue the bar shows with a marker. The colour dialogs use it to limit their work to
// a band of hues. When a drag ends the parent gets SM_RANGE_CHANGED.
//
// Threads: UI thread, except Draw on the render thread under the sprite's lock. Owners change the
// public fields on the UI thread and mark the sprite dirty.
#pragma once

#include <atomic>
#include <cstdint>

#include "ui/sprite.h"

// To the parent when a drag ends: wparam the selector's sprite id, lparam 0, sender the selector.
constexpr int32_t SM_RANGE_CHANGED = 102;

constexpr int kRangeNone = -1;
constexpr int kRangeMarker = 4;
constexpr int kRangeBand = 5;
constexpr uint16_t kRangeDisabledAlpha = 20000;

class CRangeSelector : public CMessageSprite {
public:
    CRangeSelector();

    bool OnCreate() override;
    bool Draw(DWORD now) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    void OnCaptureLost(int) override;
    bool CanFocus() override { return false; }

    // Handle values 35000, 39000, 43000, 46000.
    virtual void SetDefaults();
    // 8-bit B, G, R, A of hue (value - offset) mod 65536 at full saturation and mid lightness; the
    // alpha is the 8-bit form of 0xFFFF, or of 20000 while disabled.
    virtual uint32_t ColorAt(int value);

    RECT BarRect() const;

    std::atomic<int32_t> rangeStart{0};
    std::atomic<int32_t> rangeEnd{0xFFFF};
    std::atomic<int32_t> offset{0};
    std::atomic<int32_t> values[4] = {0, 0, 0, 0};
    std::atomic<int32_t> dragging{kRangeNone};
    std::atomic<int32_t> hover{kRangeNone};

    // Hit rectangles of the last drawing.
    RECT handleRects[4] = {};
    RECT markerRect{0, 0, 0, 0};

private:
    int HitTest(POINT point);
    void DragTo(int x);

    int pressX_ = 0;
    int handle0LeftAtPress_ = 0;
};
