#include "album/search_criteria.h"
#include "album/tag_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace search_criteria_test {
namespace {

std::vector<std::u16string> Split(std::u16string_view text)
{
    TagWordList words;
    const int count = SplitTagWords(text, &words);
    std::vector<std::u16string> out;
    for (int k = 0; k < count; ++k) out.emplace_back(words[k].View());
    return out;
}

CriteriaSlot Slot(int32_t mode, int32_t a, int32_t b, std::u16string_view text = {})
{
    CriteriaSlot slot{};
    slot.mode = mode;
    slot.a = a;
    slot.b = b;
    text.copy(slot.text, std::min<size_t>(text.size(), kCriteriaTextUnits));
    return slot;
}

}  // namespace

TEST(TagWords, SplitDropsRepeatsCutsLongWordsAndStopsAtSixteen)
{
    EXPECT_EQ(Split(u"  cat Dog  cat dog  "), (std::vector<std::u16string>{u"cat", u"Dog"}));
    EXPECT_TRUE(Split(u"").empty());
    EXPECT_TRUE(Split(u"    ").empty());
    const std::u16string forty(40, u'w');
    EXPECT_EQ(Split(u"a " + forty + u" b"),
              (std::vector<std::u16string>{u"a", std::u16string(33, u'w'), u"b"}));
    std::u16string twenty;
    for (int k = 0; k < 20; ++k) twenty += u"w" + std::u16string(1, char16_t(u'a' + k)) + u" ";
    const auto words = Split(twenty);
    ASSERT_EQ(words.size(), 16u);
    EXPECT_EQ(words.front(), u"wa");
    EXPECT_EQ(words.back(), u"wp");
    // Only a to z fold: other letters count as different words.
    EXPECT_EQ(Split(u"\u00e9t\u00e9 \u00c9T\u00c9").size(), 2u);
}

TEST(CriteriaSlot, ModesMatchAsTheTableSays)
{
    struct Case {
        CriteriaSlot slot;
        int32_t value;
        const char16_t* text;   // null: the field has no text
        bool expected;
    };
    const Case cases[] = {
        {Slot(kCriteriaAny, 5, 9), 123, nullptr, true},
        {Slot(kCriteriaEqual, 7, 0), 7, nullptr, true},
        {Slot(kCriteriaEqual, 7, 0), 8, nullptr, false},
        {Slot(kCriteriaRange, 10, 20), 10, nullptr, true},
        {Slot(kCriteriaRange, 10, 20), 20, nullptr, false},
        {Slot(kCriteriaRange, 10, 20), 9, nullptr, false},
        {Slot(kCriteriaDateRange, 20240000, 20249999), 20240612, nullptr, true},
        {Slot(kCriteriaDateRange, 20240600, 20240632), 20240701, nullptr, false},
        {Slot(kCriteriaDateRange, 20240101, 20240612), 20240612, nullptr, false},   // end excluded
        {Slot(kCriteriaFlags, 3, 0), 0, nullptr, true},
        {Slot(kCriteriaNear, 0, 0), 99, nullptr, true},
        {Slot(kCriteriaNear, -338688, 1000), -338000, nullptr, true},
        {Slot(kCriteriaNear, -338688, 1000), -339689, nullptr, false},
        // A difference past 32 bits must not wrap into a small one.
        {Slot(kCriteriaNear, INT32_MIN + 1, 1000), INT32_MAX, nullptr, false},
        {Slot(kCriteriaNear, INT32_MAX, INT32_MAX), 0, nullptr, true},
        {Slot(kCriteriaNear, INT32_MAX, INT32_MAX), -1, nullptr, false},
        {Slot(kCriteriaWords, 0, 0, u"IMG"), 0, u"IMG_0001", true},
        {Slot(kCriteriaWords, 0, 0, u"img"), 0, u"IMG_0001", false},
        {Slot(kCriteriaWords, 0, 0, u"img"), 0, u"IMG", true},
        {Slot(kCriteriaWords, 0, 0, u"IMG 0001"), 0, u"IMG_0001", true},
        {Slot(kCriteriaWords, 0, 0, u"IMG 0002"), 0, u"IMG_0001", false},
        {Slot(kCriteriaWords, 0, 0, u"   "), 0, nullptr, true},
        {Slot(kCriteriaWords, 0, 0, u"IMG"), 0, nullptr, false},
        {Slot(7, 0, 0), 0, nullptr, false},
        {Slot(-1, 0, 0), 0, nullptr, false},
    };
    for (const Case& c : cases) {
        std::u16string_view text = c.text ? std::u16string_view(c.text) : std::u16string_view();
        EXPECT_EQ(c.slot.Matches(c.value, c.text ? &text : nullptr), c.expected)
            << "mode " << c.slot.mode << " a " << c.slot.a << " b " << c.slot.b << " v " << c.value;
    }
}

TEST(CriteriaSlot, UnterminatedTextIsReadToItsCapacityOnly)
{
    CriteriaSlot slot = Slot(kCriteriaWords, 0, 0);
    std::fill(std::begin(slot.text), std::end(slot.text), u'Q');
    EXPECT_EQ(slot.Text().size(), 64u);
    const std::u16string value(64, u'Q');
    std::u16string_view view(value);
    EXPECT_TRUE(slot.Matches(0, &view));   // its one word, cut to 33 units, occurs in the value
}

TEST(SearchCriteria, CombineKeepsOwnConditionsFillsOpenSlotsAndJoinsWords)
{
    SearchCriteria own{}, parent{};
    own.slots[kSlotIso] = Slot(kCriteriaRange, 2, 8);
    own.slots[kSlotDate] = Slot(kCriteriaDateRange, 20240600, 20240632);
    own.slots[kSlotMake] = Slot(kCriteriaWords, 0, 0, u"CANON");
    own.slots[kSlotUnused] = Slot(kCriteriaFlags, 1, 0);
    parent.slots[kSlotDate] = Slot(kCriteriaDateRange, 20230000, 20239999);
    parent.slots[kSlotFlash] = Slot(kCriteriaEqual, 1, 0);
    parent.slots[kSlotMake] = Slot(kCriteriaWords, 0, 0, u"EOS");
    parent.slots[kSlotUnused] = Slot(kCriteriaFlags, 4, 0);
    std::u16string_view parentTags = u"cat";
    parentTags.copy(parent.tagWords, parentTags.size());

    own.Combine(parent);
    EXPECT_EQ(own.slots[kSlotIso].mode, kCriteriaRange);
    EXPECT_EQ(own.slots[kSlotDate].a, 20240600);            // own wins
    EXPECT_EQ(own.slots[kSlotFlash].mode, kCriteriaEqual);  // open slot takes the parent's
    EXPECT_EQ(own.slots[kSlotMake].Text(), u"CANON EOS");
    EXPECT_EQ(own.slots[kSlotUnused].a, 5);
    EXPECT_EQ(own.TagText(), u"");                          // tags are not combined

    // Texts that would reach 62 units together are left as they were.
    SearchCriteria longOwn{}, longParent{};
    longOwn.slots[0] = Slot(kCriteriaWords, 0, 0, std::u16string(40, u'A'));
    longParent.slots[0] = Slot(kCriteriaWords, 0, 0, std::u16string(22, u'B'));
    longOwn.Combine(longParent);
    EXPECT_EQ(longOwn.slots[0].Text(), std::u16string(40, u'A'));
    longParent.slots[0] = Slot(kCriteriaWords, 0, 0, std::u16string(21, u'B'));
    longOwn.Combine(longParent);
    EXPECT_EQ(longOwn.slots[0].Text().size(), 62u);
}

TEST(CSearchNode, CollectStopsAtTheFirstAncestorWithoutCriteria)
{
    CSearchNode root, year, month, sub;
    year.hasCriteria = month.hasCriteria = sub.hasCriteria = 1;
    root.criteria.slots[kSlotWidth] = Slot(kCriteriaRange, 1, 2);   // root has no hasCriteria
    year.criteria.slots[kSlotDate] = Slot(kCriteriaDateRange, 20240000, 20249999);
    year.criteria.slots[kSlotFlash] = Slot(kCriteriaEqual, 1, 0);
    month.criteria.slots[kSlotDate] = Slot(kCriteriaDateRange, 20240600, 20240632);
    sub.criteria.slots[kSlotIso] = Slot(kCriteriaRange, 2, 8);
    year.parent = &root;
    month.parent = &year;
    sub.parent = &month;

    SearchCriteria out;
    std::memset(&out, 0x55, sizeof(out));
    sub.CollectCriteria(&out);
    EXPECT_EQ(out.slots[kSlotIso].mode, kCriteriaRange);
    EXPECT_EQ(out.slots[kSlotDate].a, 20240600);
    EXPECT_EQ(out.slots[kSlotFlash].mode, kCriteriaEqual);
    EXPECT_EQ(out.slots[kSlotWidth].mode, kCriteriaAny);
    EXPECT_EQ(out.allTags, 0);
    year.parent = month.parent = sub.parent = nullptr;
}
}  // namespace search_criteria_test
