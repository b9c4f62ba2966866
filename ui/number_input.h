// Numbers as users type them into fields: reals and fractions for sliders, whole numbers for
// bindings and SetText. Parsing never depends on the process's locale ("." is the decimal point
// everywhere).
//
// Threads: pure functions.
#pragma once

#include <cstdint>

// Reads "a" or "a/b" (a further "/" ends the denominator): each part a decimal real with optional
// leading blanks and sign, an empty or non-numeric part reading as 0. The first character must come
// before ':' in code order (a digit, sign, point, blank or the end). False when it does not, when
// |b| < 1e-8, or when a part or the result is not finite (" inf", "-nan").
bool ParseRational(const char16_t* text, double* out);

// The leading decimal integer of the text (blanks, sign, digits; nothing numeric reads as 0),
// saturated to the 32-bit range.
int32_t ReadDecimalInt32(const char16_t* text);
