#include "ui/number_input.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

// The leading decimal real of [begin, end): blanks, a sign, then what std::from_chars reads in the
// C conventions, a comma read as the point whatever the desktop writes. 0 when nothing numeric
// follows; false when a second separator ends the digits ("1,234.5", "1.2.3"): whether it groups
// thousands or was mistyped cannot be told, and reading either part alone would change the value.
bool LeadingReal(const char16_t* begin, const char16_t* end, double* out)
{
    while (begin < end && IsBlank(*begin))
        ++begin;
    bool negative = false;
    if (begin < end && (*begin == u'+' || *begin == u'-')) {
        negative = *begin == u'-';
        ++begin;
    }
    // Only ASCII can be part of a number; the first other character ends it.
    std::string ascii;
    for (const char16_t* p = begin; p < end && *p < 0x80 && *p > 0x20; ++p)
        ascii.push_back(*p == u',' ? '.' : static_cast<char>(*p));
    double value = 0;
    const auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (result.ec == std::errc::result_out_of_range)
        value = std::numeric_limits<double>::infinity();
    else if (result.ec != std::errc())
        value = 0;
    if (result.ec == std::errc() && result.ptr < ascii.data() + ascii.size() && *result.ptr == '.')
        return false;
    *out = negative ? -value : value;
    return true;
}

}  // namespace

char16_t DesktopDecimalComma()
{
    const lconv* conventions = std::localeconv();
    return conventions && conventions->decimal_point && std::strcmp(conventions->decimal_point, ",") == 0 ? u',' : 0;
}

bool ParseRational(const char16_t* text, double* out)
{
    if (!text || !out)
        return false;
    if (text[0] >= u':')
        return false;
    const char16_t* end = text;
    while (*end)
        ++end;
    const char16_t* slash = text;
    while (slash < end && *slash != u'/')
        ++slash;
    double numerator = 0;
    if (!LeadingReal(text, slash, &numerator))
        return false;
    double denominator = 1;
    if (slash < end) {
        const char16_t* second = slash + 1;
        while (second < end && *second != u'/')
            ++second;
        if (!LeadingReal(slash + 1, second, &denominator))
            return false;
    }
    if (!std::isfinite(numerator) || !std::isfinite(denominator) || std::fabs(denominator) < 1e-8)
        return false;
    const double value = numerator / denominator;
    if (!std::isfinite(value))
        return false;
    *out = value;
    return true;
}

int32_t ReadDecimalInt32(const char16_t* text)
{
    if (!text)
        return 0;
    while (IsBlank(*text))
        ++text;
    bool negative = false;
    if (*text == u'+' || *text == u'-') {
        negative = *text == u'-';
        ++text;
    }
    int64_t magnitude = 0;
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; *text >= u'0' && *text <= u'9'; ++text)
        magnitude = std::min<int64_t>(magnitude * 10 + (*text - u'0'), kLimit);
    const int64_t value = negative ? -magnitude : magnitude;
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

bool IsWholeNumberText(const char16_t* text)
{
    if (!text)
        return false;
    while (IsBlank(*text))
        ++text;
    if (*text == u'+' || *text == u'-')
        ++text;
    const char16_t* digits = text;
    while (*text >= u'0' && *text <= u'9')
        ++text;
    if (text == digits)
        return false;
    while (IsBlank(*text))
        ++text;
    return *text == 0;
}
