#include "ui/text_table.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

constexpr std::u16string_view kMarker = u"[StringTab]";

std::u16string ClampField(std::u16string_view field)
{
    if (field.size() <= kTextTableFieldLimit)
        return std::u16string(field);
    std::u16string cut(field.substr(0, kTextTableFieldLimit - 1));
    cut += u"..";
    return cut;
}

bool KeyLess(const std::u16string& a, std::u16string_view b)
{
    // char16_t is unsigned, so the standard comparison is the table's order.
    return std::u16string_view(a) < b;
}

}  // namespace

std::u16string ExpandTextTableEscapes(std::u16string_view value)
{
    std::u16string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const char16_t next = i + 1 < value.size() ? value[i + 1] : u'\0';
        if (value[i] == u'\\' && (next == u'n' || next == u'r' || next == u'\\')) {
            out.push_back(next == u'n' ? u'\n' : next == u'r' ? u'\r' : u'\\');
            ++i;
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

std::u16string DecodeUtf16Le(const uint8_t* bytes, size_t count)
{
    std::u16string out;
    out.resize(count / 2);
    for (size_t i = 0; i < count / 2; ++i)
        out[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

bool TextTable::Fail(std::u16string message)
{
    lastError_ = std::move(message);
    if (reporter_)
        reporter_(lastError_);
    return false;
}

bool TextTable::ParseText(std::u16string_view text)
{
    lastError_.clear();
    // The text ends at the first zero code unit.
    if (const size_t zero = text.find(u'\0'); zero != std::u16string_view::npos)
        text = text.substr(0, zero);
    if (text.empty()) {
        lastError_ = u"empty text table";
        return false;
    }
    const size_t marker = text.find(kMarker);
    if (marker == std::u16string_view::npos) {
        lastError_ = u"no [StringTab] marker";
        return false;
    }
    // Reading starts right after the marker; the line break that follows it is skipped like every
    // other, so a table with LF-only line ends keeps its first entry.
    size_t pos = marker + kMarker.size();
    while (pos < text.size()) {
        size_t end = pos;
        while (end < text.size() && end - pos < kTextTableLineLimit && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        const std::u16string_view line = text.substr(pos, end - pos);
        pos = end;
        while (pos < text.size() && (text[pos] == u'\r' || text[pos] == u'\n'))
            ++pos;

        if (line.size() <= 7 || line[0] != u'"')
            continue;
        // "key"="value": the key ends at the next quote; an equals sign before it is malformed.
        size_t keyEnd = 1;
        while (keyEnd < line.size() && line[keyEnd] != u'"' && line[keyEnd] != u'=')
            ++keyEnd;
        const size_t lastQuote = line.rfind(u'"');
        const bool wellFormed = keyEnd < line.size() && line[keyEnd] == u'"' && keyEnd + 2 < line.size() &&
                                line[keyEnd + 1] == u'=' && line[keyEnd + 2] == u'"' && lastQuote > keyEnd + 3;
        if (!wellFormed)
            return Fail(u"Error in parse string resource:'" + std::u16string(line) + u"'");
        Add(line.substr(1, keyEnd - 1), ExpandTextTableEscapes(line.substr(keyEnd + 3, lastQuote - keyEnd - 3)));
    }
    return true;
}

bool TextTable::ParseFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        lastError_ = u"cannot open the text table";
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        lastError_ = u"cannot read the text table";
        return false;
    }
    return ParseText(DecodeUtf16Le(bytes.data(), bytes.size()));
}

void TextTable::Add(std::u16string_view key, std::u16string_view text)
{
    auto entry = std::make_unique<TextEntry>();
    entry->key = ClampField(key);
    entry->text = ClampField(text);
    entries_.push_back(std::move(entry));
}

void TextTable::Sort()
{
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const std::unique_ptr<TextEntry>& a, const std::unique_ptr<TextEntry>& b) {
                         return KeyLess(a->key, b->key);
                     });
}

const TextEntry* TextTable::Find(std::u16string_view key) const
{
    // Binary search with middle = (low + high) / 2, as the table has always been searched.
    size_t low = 0;
    size_t high = entries_.size();
    while (low < high) {
        const size_t middle = (low + high) / 2;
        const std::u16string& candidate = entries_[middle]->key;
        if (KeyLess(candidate, key))
            low = middle + 1;
        else if (std::u16string_view(candidate) == key)
            return entries_[middle].get();
        else
            high = middle;
    }
    return nullptr;
}

const char16_t* TextTable::LookUp(std::u16string_view key) const
{
    const TextEntry* entry = Find(key);
    if (!entry)
        return key == u"errinit" ? u"Error init string" : nullptr;
    const_cast<TextEntry*>(entry)->used.store(true, std::memory_order_relaxed);
    return entry->text.c_str();
}

bool TextTable::HasKey(std::u16string_view key) const
{
    return Find(key) != nullptr;
}

const char16_t* LookUpText(const TextTable* table, std::u16string_view key)
{
    if (!table)
        return key == u"errinit" ? u"Error init string" : nullptr;
    return table->LookUp(key);
}
