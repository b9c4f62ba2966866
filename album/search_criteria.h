// The condition block of the album's search: 25 slots over the fields of a photo record, a list of
// tag words and an any/all switch. Search-tree nodes, saved catalogs and place names carry it; the
// bytes below are the same in memory and in files (little-endian).
//
// Threads: plain data; the search runs on the user-interface thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/tree_node.h"

static_assert(std::endian::native == std::endian::little, "stored blocks are little-endian");

// Slot modes.
constexpr int32_t kCriteriaAny = 0;
constexpr int32_t kCriteriaEqual = 1;       // v == a
constexpr int32_t kCriteriaRange = 2;       // a <= v < b
constexpr int32_t kCriteriaDateRange = 3;   // a <= v < b over yyyymmdd
constexpr int32_t kCriteriaWords = 4;       // the text's words against a text value
constexpr int32_t kCriteriaFlags = 5;       // always (combining ORs a)
constexpr int32_t kCriteriaNear = 6;        // a == 0 or |v - a| <= b

constexpr int kCriteriaTextUnits = 64;

struct CriteriaSlot {
    int32_t mode;
    int32_t a;
    int32_t b;
    char16_t text[kCriteriaTextUnits];   // NUL-terminated when shorter than 64 units

    // The slot's text up to its terminator (at most 64 units).
    std::u16string_view Text() const;
    // Whether value v (and, for the words mode, the text value; null when the field has none)
    // satisfies the slot. A mode outside 0..6 matches nothing.
    bool Matches(int32_t value, const std::u16string_view* textValue) const;
};
static_assert(sizeof(CriteriaSlot) == 140);

// Slots by the record field they test.
enum CriteriaSlotIndex : int {
    kSlotFileName = 0, kSlotFileType = 1, kSlotWidth = 2, kSlotHeight = 3, kSlotLongerSide = 4,
    kSlotLandscape = 5, kSlotFileLength = 6, kSlotHasExif = 7, kSlotDate = 8, kSlotMake = 9,
    kSlotModel = 10, kSlotColorSpace = 11, kSlotMetering = 12, kSlotFlash = 13, kSlotIso = 14,
    kSlotFNumber = 15, kSlotExposure = 16, kSlotExtra0 = 17, kSlotExtra1 = 18, kSlotExtra2 = 19,
    kSlotExtra3 = 20, kSlotExtra4 = 21, kSlotUnused = 22, kSlotLatitude = 23, kSlotLongitude = 24,
};
constexpr int kCriteriaSlotCount = 25;
constexpr int kCriteriaTagUnits = 256;

struct SearchCriteria {
    CriteriaSlot slots[kCriteriaSlotCount];
    char16_t tagWords[kCriteriaTagUnits];   // blank-separated, NUL-terminated, at most 255 units
    int32_t allTags;                         // 1: every tag word must be found; 0: one suffices

    // The tag words up to their terminator (at most 256 units).
    std::u16string_view TagText() const;
    // Merges an ancestor's block into this accumulating one, slot by slot: an empty slot takes the
    // ancestor's, equal word slots join their texts while they fit, equal flag slots OR their a;
    // otherwise this block's own condition wins. The tag part is left alone.
    void Combine(const SearchCriteria& ancestor);
};
static_assert(sizeof(SearchCriteria) == 4016);
static_assert(offsetof(SearchCriteria, tagWords) == 3500);
static_assert(offsetof(SearchCriteria, allTags) == 4012);

// A search-tree node. Every field is zero after construction.
class CSearchNode : public CTreeNode {
public:
    CSearchNode();

    // Zeroes *out and combines the blocks of this node and of its ancestors while they have
    // hasCriteria (the node's own first).
    void CollectCriteria(SearchCriteria* out) const;

    uint8_t hasCriteria = 0;
    uint8_t isTagNode = 0;
    SearchCriteria criteria;
    int32_t matchCount = 0;
    uint8_t isCatalog = 0;
};
