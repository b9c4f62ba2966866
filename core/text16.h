// UTF-16 text helpers. Every text a record or file stores is char16_t; paths and the C libraries
// speak UTF-8.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// Length of a terminated UTF-16 string, reading at most maxLength units (for fixed-capacity fields).
size_t Text16Length(const char16_t* text, size_t maxLength = SIZE_MAX);

// Conversions; invalid sequences become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// Paths in UTF-16 without loss. A file name here is any bytes, not always UTF-8: what decodes
// converts as text, and each byte that does not becomes a lone surrogate U+DC80 + (byte - 0x80),
// which turns back into that byte. So a name such as "bad\xE9name.jpg" survives a record, the
// clipboard or an edit field exactly, and a valid UTF-8 name converts as Utf8ToUtf16 does. Shown
// as text, an escaped byte reads as U+FFFD.
std::u16string PathBytesToUtf16(std::string_view bytes);
std::string PathBytesFromUtf16(std::u16string_view text);
std::filesystem::path PathFromUtf16(std::u16string_view text);
std::u16string PathToUtf16(const std::filesystem::path& path);
// Whether a unit is such an escaped byte.
constexpr bool IsEscapedPathByte(char32_t unit)
{
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

// A control code: C0 (below U+0020), DEL or C1 (U+007F..U+009F). None belongs in a name or a field.
constexpr bool IsControlCode(char32_t unit)
{
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F);
}
bool HasControlCode(std::u16string_view text);

// Copies a fixed-capacity name read from a file: stops at the first terminator and at capacity.
std::u16string ClampedText16(const char16_t* field, size_t capacity);

// Case folding for the letters of the scripts names are usually written in (ASCII, Latin-1, Latin
// Extended-A, Greek, Cyrillic), independent of the system locale; other units stay as they are.
char16_t FoldCase16(char16_t c);
bool EqualIgnoringCase16(std::u16string_view a, std::u16string_view b);
