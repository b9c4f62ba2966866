// The curve editor control of the curves dialogs: up to ten control points of one tone curve,
// their 65536-entry lookup table (a cubic Hermite spline or a polyline, built on linear 16-bit
// values or on 8-bit sRGB codes), drawn over a histogram of the source image. The user drags,
// inserts (click on the curve) and deletes (right click) points; when an edit is finished the
// parent gets SM_CURVE_CHANGED and copies the table.
//
// Threads: UI thread, except Draw on the render thread under the sprite's lock. BuildLut rewrites
// the table under that lock so that the render thread never draws a half-built curve.
#pragma once

#include <cstdint>
#include <vector>

#include "core/pixel_buffer.h"
#include "ui/sprite.h"

// To the parent when a drag ends and after a point was deleted: wparam 0, lparam 0.
constexpr int32_t SM_CURVE_CHANGED = 10005;

constexpr int kCurveBoxMaxPoints = 10;
constexpr int kCurveBoxTableSize = 65536;
// Hover states besides a point index.
constexpr int kCurveHoverNone = -1;
constexpr int kCurveHoverInsert = -2;

// Point kinds.
constexpr int kCurvePointFixed = 0;
constexpr int kCurvePointHorizontal = 1;
constexpr int kCurvePointVertical = 2;
constexpr int kCurvePointEnd = 3;  // slides along the box's edges, cannot be deleted
constexpr int kCurvePointFree = 4;

struct CurveBoxPoint {
    int x = 0, y = 0;  // linear 16-bit values
    int kind = kCurvePointFree;
    uint64_t tag = 0;  // kept for the dialogs (start 0, end all ones); the box does not read it
    double slope = 1.0;
    RECT marker{0, 0, 0, 0};  // centre +- 5, set when the points are drawn
};

class CCurveBox : public CMessageSprite {
public:
    CCurveBox();
    ~CCurveBox() override = default;

    bool Draw(DWORD now) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    void OnRButtonDown(POINT point, UINT flags) override;
    void OnCaptureLost(int) override;
    bool CanFocus() override { return false; }

    // Moves one point by its kind towards the mouse position, then rebuilds the table.
    virtual void MovePoint(int index, POINT point);

    // Rebuilds the table from the points; with lock, under the sprite lock, and marks the box dirty.
    void BuildLut(bool lock);
    // Clears and refills the four histograms from source (nothing without one).
    void BuildHistograms();

    // Plot rectangle in box coordinates, and the conversion of a box position to linear 16-bit
    // values (x, y) through the value range and, in bit mode 1, the 8-bit sRGB codes.
    virtual RECT PlotRect() const;
    void PositionToValues(POINT point, int* x, int* y) const;
    // Box position of linear 16-bit values (the inverse, for markers and tests).
    POINT ValuesToPosition(int x, int y) const;

    // Histograms: luminance (6 G + 3 R + B) / 160, red / 16, green / 16, blue / 16.
    uint32_t histograms[4][4096] = {};
    int hover = kCurveHoverNone;
    int dragging = 0;
    POINT pressPosition{-1000, -1000};
    int bitMode = 2;     // 1 8-bit sRGB, 2 linear 16-bit
    int valueRange = 2;  // 1 0..255, 3 rangeMin..rangeMax, other 0..65535
    int channel = 0;     // 0 RGB, 1 red, 2 green, 3 blue, 4 luminance; 5..7 hue, saturation, luminance
    int rangeMin = 0;
    int rangeMax = 65535;
    int smooth = 1;
    uint32_t curveColour = 0xFF404040u;
    std::vector<CurveBoxPoint> points;
    std::vector<uint16_t> table;
    // The dialog's channel tables (RGB, red, green, blue, luminance; 65536 each) or null.
    const uint16_t* channelTables = nullptr;
    const PixelBuffer* source = nullptr;

protected:
    // Darkens the back buffer by each pixel's alpha and makes it opaque (all but the outer columns).
    void DrawBackground();
    void DrawCurve(const uint16_t* curve, uint32_t colour);
    void EndEdit();

private:
    void ValueLimits(int* lo, int* hi) const;
    void Build8Bit(const std::vector<CurveBoxPoint>& sorted);
    void DrawHistogram();
};
