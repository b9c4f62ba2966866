#include "album/search_criteria.h"

#include <cstdlib>
#include <cstring>

#include "album/tag_words.h"

static size_t BoundedLength(const char16_t* text, size_t capacity)
{
    size_t length = 0;
    while (length < capacity && text[length] != 0) ++length;
    return length;
}

std::u16string_view CriteriaSlot::Text() const
{
    return {text, BoundedLength(text, kCriteriaTextUnits)};
}

bool CriteriaSlot::Matches(int32_t value, const std::u16string_view* textValue) const
{
    switch (mode) {
    case kCriteriaAny:
    case kCriteriaFlags:
        return true;
    case kCriteriaEqual:
        return value == a;
    case kCriteriaRange:
    case kCriteriaDateRange:
        return a <= value && value < b;
    case kCriteriaNear:
        // In 64 bits: the difference of two 32-bit values does not fit 32.
        return a == 0 || std::llabs(int64_t{value} - int64_t{a}) <= int64_t{b};
    case kCriteriaWords: {
        TagWordList words;
        const int count = SplitTagWords(Text(), &words);
        if (count == 0) return true;
        if (textValue == nullptr) return false;
        for (int k = 0; k < count; ++k) {
            const std::u16string_view word = words[k].View();
            if (textValue->find(word) == std::u16string_view::npos &&
                !EqualIgnoringAsciiCase(*textValue, word))
                return false;
        }
        return true;
    }
    default:
        return false;
    }
}

std::u16string_view SearchCriteria::TagText() const
{
    return {tagWords, BoundedLength(tagWords, kCriteriaTagUnits)};
}

void SearchCriteria::Combine(const SearchCriteria& ancestor)
{
    for (int k = 0; k < kCriteriaSlotCount; ++k) {
        CriteriaSlot& own = slots[k];
        const CriteriaSlot& theirs = ancestor.slots[k];
        if (own.mode == kCriteriaAny) {
            own = theirs;
        } else if (own.mode == theirs.mode && own.mode == kCriteriaWords) {
            const size_t ownLength = own.Text().size();
            const std::u16string_view add = theirs.Text();
            if (ownLength + add.size() < 62) {
                own.text[ownLength] = u' ';
                add.copy(own.text + ownLength + 1, add.size());
                own.text[ownLength + 1 + add.size()] = 0;
            }
        } else if (own.mode == theirs.mode && own.mode == kCriteriaFlags) {
            own.a |= theirs.a;
        }
    }
}

CSearchNode::CSearchNode()
{
    std::memset(&criteria, 0, sizeof(criteria));
}

void CSearchNode::CollectCriteria(SearchCriteria* out) const
{
    std::memset(out, 0, sizeof(*out));
    out->Combine(criteria);
    for (const CTreeNode* up = parent; up != nullptr; up = up->parent) {
        const auto* node = dynamic_cast<const CSearchNode*>(up);
        if (node == nullptr || !node->hasCriteria) break;
        out->Combine(node->criteria);
    }
}
