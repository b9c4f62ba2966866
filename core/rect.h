// A rectangle of pixel coordinates. Whether right and bottom are inclusive is stated by each user.
#pragma once

#include <cstdint>

struct RectI32 {
    int32_t left, top, right, bottom;
};

inline bool operator==(const RectI32& a, const RectI32& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Swaps reversed edges so that left <= right and top <= bottom.
inline void NormaliseRect(RectI32* rect)
{
    if (rect->left > rect->right) {
        const int32_t t = rect->left;
        rect->left = rect->right;
        rect->right = t;
    }
    if (rect->top > rect->bottom) {
        const int32_t t = rect->top;
        rect->top = rect->bottom;
        rect->bottom = t;
    }
}
