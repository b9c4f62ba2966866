#include "core/text16.h"

#include "core/file_names.h"

size_t Text16Length(const char16_t* text, size_t maxLength)
{
    if (!text)
        return 0;
    size_t length = 0;
    while (length < maxLength && text[length] != 0)
        ++length;
    return length;
}

namespace {

// Lone surrogates become U+FFFD, except escaped bytes when those are asked for.
std::string EncodeUtf8(std::u16string_view text, bool escapedBytes)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (escapedBytes && IsEscapedPathByte(c)) {
            out += static_cast<char>(c - 0xDC00);
            continue;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Bytes that do not decode become U+FFFD, or with escapeBytes a lone surrogate each.
std::u16string DecodeUtf8(std::string_view text, bool escapeBytes)
{
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        uint32_t c;
        size_t extra;
        if (lead < 0x80) {
            c = lead;
            extra = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            c = lead & 0x1F;
            extra = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            c = lead & 0x0F;
            extra = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            c = lead & 0x07;
            extra = 3;
        } else {
            out += escapeBytes ? static_cast<char16_t>(0xDC00 + lead) : u'\uFFFD';
            ++i;
            continue;
        }
        bool valid = i + extra < text.size();
        for (size_t k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                valid = false;
            else
                c = (c << 6) | (next & 0x3F);
        }
        const bool overlong = (extra == 1 && c < 0x80) || (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000);
        if (!valid || overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += escapeBytes ? static_cast<char16_t>(0xDC00 + lead) : u'\uFFFD';
            ++i;
            continue;
        }
        i += extra + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text)
{
    return EncodeUtf8(text, false);
}

std::u16string Utf8ToUtf16(std::string_view text)
{
    return DecodeUtf8(text, false);
}

std::u16string PathBytesToUtf16(std::string_view bytes)
{
    return DecodeUtf8(bytes, true);
}

std::string PathBytesFromUtf16(std::u16string_view text)
{
    return EncodeUtf8(text, true);
}

std::filesystem::path PathFromUtf16(std::u16string_view text)
{
    return std::filesystem::path(PathBytesFromUtf16(text));
}

std::u16string PathToUtf16(const std::filesystem::path& path)
{
    return PathBytesToUtf16(path.native());
}

std::u16string ClampedText16(const char16_t* field, size_t capacity)
{
    return std::u16string(field, Text16Length(field, capacity));
}

char16_t FoldCase16(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return static_cast<char16_t>(c + 32);
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F))
        return static_cast<char16_t>(c + 32);
    if (c >= 0x400 && c <= 0x40F)
        return static_cast<char16_t>(c + 80);
    if (c == 0x178)
        return 0xFF;
    if (c >= 0x100 && c <= 0x17E && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149) {
        // Latin Extended-A pairs an upper-case letter with the next unit; the upper ones are odd
        // from 0x139 to 0x148 and from 0x179, even elsewhere.
        const bool oddUppers = (c >= 0x139 && c <= 0x148) || c >= 0x179;
        const bool upper = ((c & 1) != 0) == oddUppers;
        return upper ? static_cast<char16_t>(c + 1) : c;
    }
    return c;
}

bool EqualIgnoringCase16(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase16(a[i]) != FoldCase16(b[i]))
            return false;
    return true;
}

bool HasControlCode(std::u16string_view text)
{
    for (char16_t unit : text)
        if (IsControlCode(unit))
            return true;
    return false;
}

bool IsSingleFileName(std::u16string_view name)
{
    if (name.empty() || name == u"." || name == u"..")
        return false;
    return name.find(u'/') == std::u16string_view::npos && !HasControlCode(name);
}
