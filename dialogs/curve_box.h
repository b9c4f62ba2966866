// The curve editor control of the curves dialogs: up to ten control points of one tone curve,
// their 65536-entry lookup table (a cubic Hermite spline or a polyline, built on linear 16-bit
// values or on 8-bit sRGB codes), drawn over a histogram of the source image. The user drags,
// inserts (click on the curve) and deletes (right click) points; when an edit is finished the
// parent gets SM_CURVE_CHANGED and copies the table.
//
// Threads: UI thread, except Draw on the render thread under the sprite's lock. BuildLut rewrites
// the table under that lock so that the render thread never draws a half-built curve.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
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

    // The scale the curve is edited on. Bit mode 1 places the points on 8-bit sRGB codes, 2 on
    // linear 16-bit values; value range 1 shows 0..255, 3 rangeMin..rangeMax, any other 0..65535.
    void SetScale(int bitMode, int valueRange, int rangeMin = 0, int rangeMax = 65535)
    {
        bitMode_ = bitMode;
        valueRange_ = valueRange;
        rangeMin_ = rangeMin;
        rangeMax_ = rangeMax;
    }
    int BitMode() const { return bitMode_; }
    int ValueRange() const { return valueRange_; }
    // 0 RGB, 1 red, 2 green, 3 blue, 4 luminance; 5..7 hue, saturation, luminance.
    int Channel() const { return channel_; }
    void SetChannel(int channel) { channel_ = channel; }
    // 1 a spline through the points, 0 a polyline.
    int Smooth() const { return smooth_; }
    void SetSmooth(int smooth) { smooth_ = smooth; }
    void SetCurveColour(uint32_t colour) { curveColour_ = colour; }

    // The control points; replacing them leaves the table as it was until BuildLut.
    const std::vector<CurveBoxPoint>& Points() const { return points_; }
    void SetPoints(std::vector<CurveBoxPoint> points) { points_ = std::move(points); }
    // The 65536-entry curve built from the points.
    const std::vector<uint16_t>& Table() const { return table_; }
    // Takes a whole table from outside (an automatic curve), kept until the next BuildLut.
    void SetTable(const uint16_t* table) { std::copy(table, table + kCurveBoxTableSize, table_.begin()); }

    // The dialog's channel tables (RGB, red, green, blue, luminance; 65536 each) or null.
    void SetChannelTables(const uint16_t* tables) { channelTables_ = tables; }
    // The image whose histograms BuildHistograms counts, or null; the caller keeps it alive.
    void SetSource(const PixelBuffer* source) { source_ = source; }
    const PixelBuffer* Source() const { return source_; }
    // Histogram 0 luminance ((6 G + 3 R + B) / 160), 1..3 red, green, blue (/ 16); 4096 bins each.
    const uint32_t* Histogram(int which) const { return histograms_[which]; }

    // The point under the pointer, kCurveHoverInsert over the curve, else kCurveHoverNone.
    int Hover() const { return hover_; }
    // Nonzero while a point follows the mouse.
    int Dragging() const { return dragging_; }

protected:
    // Darkens the back buffer by each pixel's alpha and makes it opaque (all but the outer columns).
    void DrawBackground();
    void DrawCurve(const uint16_t* curve, uint32_t colour);
    void EndEdit();
    // The points for a derived box's drawing and moves (under the sprite lock where the render
    // thread may read them).
    std::vector<CurveBoxPoint>& EditablePoints() { return points_; }

private:
    void ValueLimits(int* lo, int* hi) const;
    void Build8Bit(const std::vector<CurveBoxPoint>& sorted);
    void DrawHistogram();

    uint32_t histograms_[4][4096] = {};
    int hover_ = kCurveHoverNone;
    int dragging_ = 0;
    POINT pressPosition_{-1000, -1000};
    int bitMode_ = 2;
    int valueRange_ = 2;
    int channel_ = 0;
    int rangeMin_ = 0;
    int rangeMax_ = 65535;
    int smooth_ = 1;
    uint32_t curveColour_ = 0xFF404040u;
    std::vector<CurveBoxPoint> points_;
    std::vector<uint16_t> table_;
    const uint16_t* channelTables_ = nullptr;
    const PixelBuffer* source_ = nullptr;
};
