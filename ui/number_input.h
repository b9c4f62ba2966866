// Numbers as users type them into fields: reals and fractions for sliders, whole numbers for
// bindings and SetText. The program shows numbers with "." as the decimal point whatever the
// locale, and a decimal field reads either "." or "," as the point whatever the desktop writes:
// a separator typed the other way round is never dropped to make another number of it.
//
// Threads: pure functions.
#pragma once

#include <cstdint>

// The desktop's decimal separator when it is a comma (the C library's LC_NUMERIC, which the GUI
// library sets from the environment), else 0.
char16_t DesktopDecimalComma();

// The characters a decimal field takes as typed: digits, and both "." and ",".
constexpr const char16_t* kDecimalFieldChars = u"0123456789.,";
// The characters a whole-number field takes as typed: the same, so that a separator typed into a
// count of pixels is refused by the field's check with a message ("320,5" is not a whole number),
// never dropped to make 3205 of it.
constexpr const char16_t* kWholeFieldChars = u"0123456789.,";

// True for a whole number as a field's check takes it: blanks, an optional sign, digits, blanks.
// An empty or blank text is not one.
bool IsWholeNumberText(const char16_t* text);

// Reads "a" or "a/b" (a further "/" ends the denominator): each part a decimal real with optional
// leading blanks and sign, an empty or non-numeric part reading as 0. The first character must come
// before ':' in code order (a digit, sign, point, blank or the end). False when it does not, when
// |b| < 1e-8, when a part or the result is not finite (" inf", "-nan"), or when a part holds two
// separators ("1,234.5" and "1.2.3" are refused, not read as 1.234 or 1.2). "1,5" reads 1.5.
bool ParseRational(const char16_t* text, double* out);

// The leading decimal integer of the text (blanks, sign, digits; nothing numeric reads as 0),
// saturated to the 32-bit range.
int32_t ReadDecimalInt32(const char16_t* text);
