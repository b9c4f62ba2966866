#include "core/rational.h"

#include <cmath>
#include <cstdlib>

void SimplifyRational(Rational32* value)
{
    if (!value || value->numerator == 0 || value->denominator == 0)
        return;
    const int64_t n = std::llabs(static_cast<int64_t>(value->numerator));
    const int64_t d = std::llabs(static_cast<int64_t>(value->denominator));
    if (n >= d)
        return;
    const double quotient = static_cast<double>(d) / static_cast<double>(n);
    const double nearest = std::round(quotient);
    // n < d keeps the quotient above 1, and d <= 2^31 keeps the nearest whole number within int.
    if (std::fabs(quotient - nearest) > 0.01 || nearest > 2147483647.0)
        return;
    // The sign of the fraction goes to the numerator: a negative denominator must not flip it.
    value->numerator = (value->numerator < 0) != (value->denominator < 0) ? -1 : 1;
    value->denominator = static_cast<int32_t>(nearest);
}
