// Keyword text split into words, as the photo database, the search and the tag nodes compare them.
#pragma once

#include <array>
#include <string_view>

// One word: at most 33 UTF-16 units and a terminator.
struct TagWord {
    char16_t text[34] = {};
    std::u16string_view View() const;
};

constexpr int kMaxTagWords = 16;
constexpr int kMaxTagWordUnits = 33;
using TagWordList = std::array<TagWord, kMaxTagWords>;

// Splits blank-separated text into at most 16 distinct words (a repeat, ignoring the case of a to z,
// is dropped), each cut to its first 33 units, in text order. Returns the number stored; 0 for an
// empty or all-blank text.
int SplitTagWords(std::u16string_view text, TagWordList* words);

// Equality ignoring the case of a to z only.
bool EqualIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);
