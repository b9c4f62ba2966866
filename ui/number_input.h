// Numbers as users type them into fields: reals and fractions for sliders, whole numbers for
// bindings and SetText. The program shows numbers with "." as the decimal point whatever the
// locale, and "." is read as one everywhere; where the desktop writes decimals with a comma, a
// typed "," is read as the point too.
//
// Threads: pure functions.
#pragma once

#include <cstdint>

// The desktop's decimal separator when it is a comma (the C library's LC_NUMERIC, which the GUI
// library sets from the environment), else 0.
char16_t DesktopDecimalComma();

// Reads "a" or "a/b" (a further "/" ends the denominator): each part a decimal real with optional
// leading blanks and sign, an empty or non-numeric part reading as 0. The first character must come
// before ':' in code order (a digit, sign, point, blank or the end). False when it does not, when
// |b| < 1e-8, when a part or the result is not finite (" inf", "-nan"), or when a comma follows a
// part's digits on a desktop that does not write decimals with one ("1,5" is never read as 1).
bool ParseRational(const char16_t* text, double* out);

// The leading decimal integer of the text (blanks, sign, digits; nothing numeric reads as 0),
// saturated to the 32-bit range.
int32_t ReadDecimalInt32(const char16_t* text);
