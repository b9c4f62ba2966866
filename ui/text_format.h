// The checked formatter: every text from the text table or a translation that is used as a format
// goes through here, never through the C library's printf family.
//
// The caller passes the arguments with their types; a conversion is accepted only when it matches
// the type of the argument in its position. A format that asks for more arguments than given, a
// conversion of the wrong type, an unknown conversion (%n, %p, positional or '*' widths) or a width
// or precision above kMaxFormatField is rejected, and the raw text of the format is shown instead.
// A format that uses fewer arguments than given is fine (a translation may leave one out).
//
// Accepted: %% and the flags "-+ #0", a width and a precision of digits, the length modifiers
// h, hh, l, ll, I64, z (ignored), and the conversions
//   d i u x X o c   with an integer argument
//   f F e E g G     with a real argument
//   s S             with a text argument (UTF-16; precision counts code units)
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

class FormatArg {
public:
    enum class Kind { Integer, Real, Text };

    FormatArg(int value) : kind_(Kind::Integer), integer_(value) {}
    FormatArg(unsigned value) : kind_(Kind::Integer), integer_(value) {}
    FormatArg(long value) : kind_(Kind::Integer), integer_(value) {}
    FormatArg(long long value) : kind_(Kind::Integer), integer_(value) {}
    FormatArg(unsigned long value) : kind_(Kind::Integer), integer_(static_cast<int64_t>(value)) {}
    FormatArg(double value) : kind_(Kind::Real), real_(value) {}
    FormatArg(std::u16string_view value) : kind_(Kind::Text), text_(value) {}
    FormatArg(const char16_t* value) : kind_(Kind::Text), text_(value ? value : u"") {}
    FormatArg(const std::u16string& value) : kind_(Kind::Text), text_(value) {}

    Kind kind() const { return kind_; }
    int64_t integer() const { return integer_; }
    double real() const { return real_; }
    std::u16string_view text() const { return text_; }

private:
    Kind kind_;
    int64_t integer_ = 0;
    double real_ = 0;
    std::u16string_view text_;
};

constexpr int kMaxFormatField = 512;

// Formats into *out; false (out untouched) when the format is rejected.
bool TryFormatText(std::u16string_view format, std::initializer_list<FormatArg> args, std::u16string* out);

// Formats, or returns the format's raw text when it is rejected. Never fails.
std::u16string FormatText(std::u16string_view format, std::initializer_list<FormatArg> args);
