// The skinned scroll bar that other sprites embed as a child. It scrolls nothing itself: the owner
// writes min, max, page and pos (and the bar's rectangle), and the bar tells its parent what the
// user did with sprite messages 6 (one step toward the start), 7 (one step toward the end) and 8
// (pos changed by a page step or a drag; the parent reads pos).
//
// A bar wider than 20 px is horizontal, any other vertical. Each end holds a 15-px arrow zone; the
// track between them is length - 30 px long. Thumb arithmetic runs in 64 bits, so content of
// millions of pixels maps exactly.
//
// Threads: mouse handlers and the owner's writes on the user-interface thread; Draw on the render
// thread under the sprite's lock. The fields both read are atomics.
#pragma once

#include <atomic>
#include <cstdint>

#include "ui/move_over_sprite.h"

// Messages a scroll bar posts to its parent (sender: the bar).
constexpr int32_t SM_SCROLL_STEP_BACK = 6;
constexpr int32_t SM_SCROLL_STEP_FORWARD = 7;
constexpr int32_t SM_SCROLL_POSITION = 8;

constexpr int kScrollArrowZone = 15;
constexpr uint32_t kScrollRepeatMs = 200;
constexpr int kScrollHorizontalAbove = 20;  // a bar wider than this is horizontal

class CSScrollBar : public CMoveOverSprite {
public:
    CSScrollBar();

    bool Draw(DWORD now) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    void OnCaptureLost(int) override;
    bool OnSetCursor(POINT point) override;

    // Whether `point`, in the owner's coordinates, lies on the visible bar; then `barPoint` is the
    // same point in the bar's own coordinates. Lists and trees route their presses with it.
    bool HitFromOwner(POINT point, POINT* barPoint) const;

    bool IsHorizontal() const { return Width() > kScrollHorizontalAbove; }
    // Width of a horizontal bar, height of a vertical one.
    int Length() const { return IsHorizontal() ? Width() : Height(); }
    int TrackLength() const { return Length() - 2 * kScrollArrowZone; }
    // The range value under a bar coordinate: min + (max - min) * c / T with c clamped to 0..T.
    int ValueAt(int coordinate) const;
    // 1 first arrow, 2 second arrow, -1 the track (trackPart then says where on the track).
    int PartAt(int coordinate);
    // Thumb extent in bar pixels for the current values; false (nothing written) when the range is
    // empty or the track has no room.
    bool ThumbExtent(int* start, int* end) const;

    // The time of the last arrow repeat, one value shared by every scroll bar of the program.
    static std::atomic<uint32_t> lastRepeatTick;

    std::atomic<int32_t> min{0};
    std::atomic<int32_t> max{0};
    std::atomic<int32_t> page{0};
    std::atomic<int32_t> pos{0};
    std::atomic<int32_t> hotPart{-1};
    std::atomic<int32_t> pressedPart{-1};
    std::atomic<int32_t> thumbStart{0};
    std::atomic<int32_t> thumbEnd{0};
    std::atomic<int32_t> trackPart{-1};
    std::atomic<int32_t> dragging{0};
    std::atomic<int32_t> dragStartValue{0};
    std::atomic<int32_t> dragStartPos{0};

private:
    int CoordinateOf(POINT point) const { return IsHorizontal() ? point.x : point.y; }
    void PaintBackground();
    void PaintThumb();
    void PaintPressedArrow();
    void NotifyParent(int32_t message);
    void EndPress();
};
