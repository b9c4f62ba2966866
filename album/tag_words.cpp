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
