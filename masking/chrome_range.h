// The chroma-key page's hue spread (CSChromeRange): a band of the hues around the key colour, its
// weight falling off with the spread on either side, and two handles that set the lower and upper
// spread. A grey key has no hue: the band is plain grey and takes no drags.
//
// Threads: UI thread; Draw on the render thread under the sprite's lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/pixel_buffer.h"
#include "ui/sprite.h"

// Sent by the chroma range to its parent when a drag ended: wparam lower, lparam upper spread.
constexpr int32_t SM_CHROME_RANGE_CHANGED = 14;
constexpr int kChromeSpreadMin = 500;
constexpr int kChromeSpreadMax = 10000;
constexpr int kChromeLowerStart = 5000;
constexpr int kChromeUpperStart = 3333;
// The range band's Gaussian uses this base, not e.
constexpr double kChromeBandBase = 2.7188282;

// |B - Y| + |G - Y| + |R - Y| <= 999 with Y = (6 G + 3 R + B) / 10.
bool IsGreyKeyColour(const Bgra16Pixel& colour);
// A handle dragged to x in a range widget centred at c: |x - c| * 10000 / c within 500..10000.
int ChromeSpreadAt(int x, int centre);
// The band's weight at x in -1..1: base^(-x^2 / (2 sigma^2)) scaled to 0..65535, with sigma the
// lower spread / 10000 left of the centre and the upper one right of it.
int ChromeBandWeight(double x, int lowerSpread, int upperSpread);

class CSChromeRange : public CMessageSprite {
public:
    CSChromeRange();
    ~CSChromeRange() override;

    bool OnCreate() override;
    bool Draw(DWORD now) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    void OnCaptureLost(int) override;
    bool OnSetCursor(POINT point) override;
    bool CanFocus() override { return false; }

    // Sets the key (its colour and HSL hue) and redraws.
    void SetKey(const Bgra16Pixel& colour, uint16_t hue);
    bool Grey() const { return IsGreyKeyColour(keyColour); }
    // The handle under a point: 0 lower, 1 upper, -1 none.
    int HandleAt(POINT point);
    // The spreads the handles set (kChromeSpreadMin..kChromeSpreadMax), read by the page when it runs.
    int32_t LowerSpread() const { return lowerSpread.load(); }
    int32_t UpperSpread() const { return upperSpread.load(); }
    // Where the last drawing put handle 0 (lower) or 1 (upper), in the sprite's coordinates.
    RECT HandleRect(int index) const { return handleRects[index]; }

private:
    Bgra16Pixel keyColour{0, 0, 0, 0};
    uint16_t keyHue = 0;
    std::atomic<int32_t> lowerSpread{kChromeLowerStart};
    std::atomic<int32_t> upperSpread{kChromeUpperStart};
    int dragging = 0;
    int handle = -1;
    RECT handleRects[2]{};

    void DrawBand();
    ScopedPixelBuffer handleImage_;
};
