// Cursors the program draws itself (the grab hand), registered under our own resource ids so that
// the window shows them like the standard shapes.
//
// Threads: UI thread (needs the GUI application object).
#pragma once

#include <cstdint>

// A 32 x 32 two-colour cursor in the classic mask form, one bit a pixel, rows of 4 bytes, most
// significant bit first: AND 1 and XOR 0 transparent, AND 0 and XOR 0 black, AND 0 and XOR 1
// white (AND 1 and XOR 1, screen inversion, shows as transparent). False when the cursor cannot
// be made.
bool RegisterMonochromeCursor(int id, const uint8_t andMask[128], const uint8_t xorMask[128], int hotX, int hotY);
bool HasCustomCursor(int id);
