// Drawing of the cut-out editor's own two-colour cursors (32 x 32, one bit a pixel), which the
// outline tools and the refining brushes register in the platform's cursor table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/custom_cursor.h"

class MaskCursorArt {
public:
    MaskCursorArt()
    {
        std::memset(andMask_, 0xFF, sizeof andMask_);
        std::memset(xorMask_, 0, sizeof xorMask_);
    }
    void Set(int x, int y, bool white)
    {
        if (x < 0 || y < 0 || x >= 32 || y >= 32)
            return;
        const int byte = y * 4 + x / 8;
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
        andMask_[byte] &= static_cast<uint8_t>(~bit);
        if (white)
            xorMask_[byte] |= bit;
        else
            xorMask_[byte] &= static_cast<uint8_t>(~bit);
    }
    // A black line with a white rim on both sides where the rim is still transparent, so that it
    // shows on dark and light pictures alike.
    void Line(int x0, int y0, int x1, int y1)
    {
        const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i <= n; ++i) {
                const int x = n ? x0 + (x1 - x0) * i / n : x0;
                const int y = n ? y0 + (y1 - y0) * i / n : y0;
                if (pass == 0) {
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            if (Transparent(x + dx, y + dy))
                                Set(x + dx, y + dy, true);
                } else {
                    Set(x, y, false);
                }
            }
    }
    void Box(int x0, int y0, int x1, int y1)
    {
        Line(x0, y0, x1, y0);
        Line(x1, y0, x1, y1);
        Line(x1, y1, x0, y1);
        Line(x0, y1, x0, y0);
    }
    void Ring(int cx, int cy, int radius)
    {
        for (int y = cy - radius - 1; y <= cy + radius + 1; ++y)
            for (int x = cx - radius - 1; x <= cx + radius + 1; ++x) {
                const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                if (d2 >= (radius - 1) * (radius - 1) && d2 <= radius * radius)
                    Set(x, y, false);
                else if (d2 > radius * radius && d2 <= (radius + 1) * (radius + 1) && Transparent(x, y))
                    Set(x, y, true);
            }
    }
    bool Transparent(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= 32 || y >= 32)
            return false;
        return (andMask_[y * 4 + x / 8] & (0x80 >> (x % 8))) != 0;
    }
    bool Register(int id, int hotX, int hotY) const { return RegisterMonochromeCursor(id, andMask_, xorMask_, hotX, hotY); }

private:
    uint8_t andMask_[128];
    uint8_t xorMask_[128];
};
