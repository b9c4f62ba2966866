#include "ui/text_format.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <locale.h>
#include <string>
#include <vector>

namespace {

// Reals print with "." whatever LC_NUMERIC the process runs under (the GUI library sets it from
// the environment): the C locale is switched in for this thread only, around the one call.
int FormatRealInCLocale(char* buffer, size_t size, const char* spec, double value)
{
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    const locale_t previous = cLocale ? uselocale(cLocale) : static_cast<locale_t>(nullptr);
    const int written = std::snprintf(buffer, size, spec, value);
    if (cLocale)
        uselocale(previous);
    return written;
}

}  // namespace

namespace {

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Reads a decimal field; false when it exceeds the limit.
bool ReadField(std::u16string_view format, size_t* pos, int* value)
{
    *value = 0;
    while (*pos < format.size() && IsDigit(format[*pos])) {
        *value = *value * 10 + (format[*pos] - u'0');
        if (*value > kMaxFormatField)
            return false;
        ++*pos;
    }
    return true;
}

void AppendAscii(std::u16string* out, const char* text, int length)
{
    for (int i = 0; i < length; ++i)
        out->push_back(static_cast<char16_t>(static_cast<unsigned char>(text[i])));
}

}  // namespace

bool TryFormatText(std::u16string_view format, std::initializer_list<FormatArg> args, std::u16string* out)
{
    const std::vector<FormatArg> list(args);
    std::u16string result;
    size_t next = 0;
    size_t pos = 0;
    while (pos < format.size()) {
        const char16_t c = format[pos++];
        if (c != u'%') {
            result.push_back(c);
            continue;
        }
        if (pos < format.size() && format[pos] == u'%') {
            result.push_back(u'%');
            ++pos;
            continue;
        }
        std::string flags;
        while (pos < format.size() && std::u16string_view(u"-+ #0").find(format[pos]) != std::u16string_view::npos) {
            if (flags.size() >= 5)
                return false;
            flags.push_back(static_cast<char>(format[pos++]));
        }
        int width = 0;
        if (!ReadField(format, &pos, &width))
            return false;
        int precision = -1;
        if (pos < format.size() && format[pos] == u'.') {
            ++pos;
            if (!ReadField(format, &pos, &precision))
                return false;
        }
        // Length modifiers carry no meaning here: the argument's own type decides.
        while (pos < format.size() && (format[pos] == u'h' || format[pos] == u'l' || format[pos] == u'z'))
            ++pos;
        if (format.substr(pos, 3) == u"I64")
            pos += 3;
        if (pos >= format.size() || next >= list.size())
            return false;
        const char16_t conversion = format[pos++];
        const FormatArg& arg = list[next++];

        std::string spec = "%" + flags;
        if (width > 0)
            spec += std::to_string(width);
        if (precision >= 0)
            spec += "." + std::to_string(precision);
        char buffer[2 * kMaxFormatField + 64];
        int written = 0;
        switch (conversion) {
        case u'd': case u'i': case u'u': case u'x': case u'X': case u'o':
            if (arg.kind() != FormatArg::Kind::Integer)
                return false;
            spec += "ll";
            spec += static_cast<char>(conversion);
            if (conversion == u'd' || conversion == u'i')
                written = std::snprintf(buffer, sizeof buffer, spec.c_str(), static_cast<long long>(arg.integer()));
            else
                written = std::snprintf(buffer, sizeof buffer, spec.c_str(),
                                        arg.integer() < 0 ? static_cast<unsigned long long>(static_cast<uint32_t>(arg.integer()))
                                                         : static_cast<unsigned long long>(arg.integer()));
            if (written < 0)
                return false;
            AppendAscii(&result, buffer, std::min<int>(written, sizeof buffer - 1));
            break;
        case u'f': case u'F': case u'e': case u'E': case u'g': case u'G':
            if (arg.kind() != FormatArg::Kind::Real)
                return false;
            spec += static_cast<char>(conversion);
            written = FormatRealInCLocale(buffer, sizeof buffer, spec.c_str(), arg.real());
            if (written < 0)
                return false;
            AppendAscii(&result, buffer, std::min<int>(written, sizeof buffer - 1));
            break;
        case u'c':
        case u's':
        case u'S': {
            std::u16string text;
            if (conversion == u'c') {
                if (arg.kind() != FormatArg::Kind::Integer)
                    return false;
                text.push_back(static_cast<char16_t>(arg.integer()));
            } else {
                if (arg.kind() != FormatArg::Kind::Text)
                    return false;
                text = std::u16string(arg.text());
                if (precision >= 0 && text.size() > static_cast<size_t>(precision))
                    text.resize(precision);
            }
            const size_t pad = text.size() < static_cast<size_t>(width) ? width - text.size() : 0;
            const bool left = flags.find('-') != std::string::npos;
            if (!left)
                result.append(pad, u' ');
            result += text;
            if (left)
                result.append(pad, u' ');
            break;
        }
        default:
            return false;
        }
    }
    *out = std::move(result);
    return true;
}

std::u16string FormatText(std::u16string_view format, std::initializer_list<FormatArg> args)
{
    std::u16string out;
    if (TryFormatText(format, args, &out))
        return out;
    return std::u16string(format);
}
