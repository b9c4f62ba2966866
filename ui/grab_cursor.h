// The grab cursor: a closed hand that views show while the user drags a picture.
#pragma once

#include <cstdint>

// Our own resource id of the grab cursor (the standard shapes use the classic IDC_ ids).
constexpr int IDC_GRAB = 30001;
constexpr int kGrabCursorHotX = 15;
constexpr int kGrabCursorHotY = 15;

// The cursor's AND and XOR masks (32 x 32, one bit a pixel, 4 bytes a row): black outline, white
// fill, transparent elsewhere.
void BuildGrabCursorMasks(uint8_t andMask[128], uint8_t xorMask[128]);
