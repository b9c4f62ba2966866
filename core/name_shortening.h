// Copying names into fixed-capacity UTF-16 fields so that a cut is always visible as "..".
#pragma once

#include <string_view>

// Copies src (null gives the empty string) into dest of capacity units including the terminator.
// A source of capacity - 1 units or more becomes its first capacity - 3 units and "..".
void CopyTextTruncated(char16_t* dest, int capacity, const char16_t* src);

// Writes the file name of path (folders end at '/') into dest of capacity units, shortening the
// title so the extension stays visible. An "extension" of more than 15 units counts as part of the
// title.
void MakeShortFileName(std::u16string_view path, char16_t* dest, int capacity);
