// Small rational numbers as metadata stores them (a 32-bit numerator and denominator).
//
// Threads: pure functions.
#pragma once

#include <cstdint>

struct Rational32 {
    int32_t numerator;
    int32_t denominator;
};

// When both parts are nonzero, |numerator| < |denominator| and |denominator| / |numerator| lies
// within 0.01 of the whole number n nearest to it, the pair becomes (+-1, n) with the sign of the
// fraction (5000/10000 becomes 1/2, 3000/10000 stays). Magnitudes are taken in 64 bits, so
// INT32_MIN is a valid part. Otherwise nothing changes.
void SimplifyRational(Rational32* value);
