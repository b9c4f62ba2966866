#include "album/tag_words.h"

#include <algorithm>

std::u16string_view TagWord::View() const
{
    size_t length = 0;
    while (length < kMaxTagWordUnits && text[length] != 0) ++length;
    return {text, length};
}

static char16_t TagUpperAscii(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

bool EqualIgnoringAsciiCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (TagUpperAscii(a[i]) != TagUpperAscii(b[i])) return false;
    return true;
}

int SplitTagWords(std::u16string_view text, TagWordList* words)
{
    int count = 0;
    size_t i = 0;
    while (i < text.size() && count < kMaxTagWords) {
        while (i < text.size() && text[i] == u' ') ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != u' ') ++i;
        if (i == start) break;
        const std::u16string_view word =
            text.substr(start, std::min<size_t>(i - start, kMaxTagWordUnits));
        bool repeated = false;
        for (int k = 0; k < count && !repeated; ++k)
            repeated = EqualIgnoringAsciiCase((*words)[k].View(), word);
        if (repeated) continue;
        TagWord& stored = (*words)[count++];
        stored = TagWord{};
        word.copy(stored.text, word.size());
    }
    return count;
}

std::u16string EditTagText(std::u16string_view original, const std::vector<std::u16string>& removed,
                           const std::vector<std::u16string>& added)
{
    if (removed.empty() && added.empty()) return std::u16string(original);
    std::u16string text;
    const auto append = [&text](std::u16string_view word) {
        if (!text.empty()) text.push_back(u' ');
        text.append(word);
    };
    size_t i = 0;
    while (i < original.size()) {
        while (i < original.size() && original[i] == u' ') ++i;
        const size_t start = i;
        while (i < original.size() && original[i] != u' ') ++i;
        if (i == start) break;
        const std::u16string_view word = original.substr(start, i - start);
        const std::u16string_view key = word.substr(0, kMaxTagWordUnits);
        const bool gone = std::any_of(removed.begin(), removed.end(),
                                      [key](const std::u16string& r) { return EqualIgnoringAsciiCase(r, key); });
        if (!gone) append(word);
    }
    for (const std::u16string& word : added) append(word);
    return text;
}
