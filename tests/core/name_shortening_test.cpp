#include "core/name_shortening.h"

#include <gtest/gtest.h>

#include <string>

namespace name_shortening_test {
namespace {

std::u16string Repeat(char16_t c, size_t n)
{
    return std::u16string(n, c);
}

TEST(NameShortening, CopyTextTruncated)
{
    struct Case {
        int capacity;
        size_t length;
        std::u16string expected;
    } cases[] = {
        {32, 30, Repeat(u'a', 30)},
        {32, 31, Repeat(u'a', 29) + u".."},
        {32, 100, Repeat(u'a', 29) + u".."},
        {4, 2, u"aa"},
        {4, 3, u"a.."},
        {2, 5, u"a"},
        {1, 5, u""},
    };
    for (const Case& c : cases) {
        char16_t dest[128];
        std::fill(std::begin(dest), std::end(dest), u'#');
        const std::u16string src = Repeat(u'a', c.length);
        CopyTextTruncated(dest, c.capacity, src.c_str());
        EXPECT_EQ(std::u16string(dest), c.expected) << c.capacity << " " << c.length;
        EXPECT_EQ(dest[c.capacity], u'#') << "wrote past the capacity";
    }
    char16_t dest[8] = {u'x'};
    CopyTextTruncated(dest, 8, nullptr);
    EXPECT_EQ(dest[0], 0);
}

TEST(NameShortening, MakeShortFileName)
{
    struct Case {
        std::u16string path;
        int capacity;
        std::u16string expected;
    } cases[] = {
        {u"/photos/" + Repeat(u't', 62) + u".jpg", 80, Repeat(u't', 62) + u".jpg"},
        {u"/photos/" + Repeat(u't', 63) + u".jpg", 80, Repeat(u't', 61) + u".." + u".jpg"},
        {u"/photos/holiday", 80, u"holiday"},
        {u"relative.name.png", 80, u"relative.name.png"},
        {u"/a/" + Repeat(u'x', 300) + u".tiff", 256, Repeat(u'x', 237) + u"...tiff"},
        // An "extension" longer than 15 characters belongs to the title.
        {u"/a/b." + Repeat(u'e', 20), 20, u"b.."},
    };
    for (const Case& c : cases) {
        char16_t dest[300];
        std::fill(std::begin(dest), std::end(dest), u'#');
        MakeShortFileName(c.path, dest, c.capacity);
        EXPECT_EQ(std::u16string(dest), c.expected) << c.capacity;
        EXPECT_LE(std::u16string(dest).size(), static_cast<size_t>(c.capacity - 1));
        EXPECT_EQ(dest[c.capacity], u'#');
    }
}

}  // namespace
}  // namespace name_shortening_test
