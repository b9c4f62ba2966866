// Keyword text split into words, as the photo database, the search and the tag nodes compare them.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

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

// The keyword text after the tag editor's changes: the words of `original` in their order, less
// every word whose first 33 units equal a removed word ignoring case, then the added words, one
// blank between words. With nothing removed or added the original comes back as it was: words the
// editor never showed (past the 16th, case repeats, the rest of a long word) are never lost.
std::u16string EditTagText(std::u16string_view original, const std::vector<std::u16string>& removed,
                           const std::vector<std::u16string>& added);
