#include "core/text16.h"

#include <gtest/gtest.h>

namespace text16_test {
namespace {

TEST(Text16, RoundTripsAndRepairsBadSequences)
{
    const std::u16string samples[] = {u"", u"plain", u"Fotos \u00e9t\u00e9 \u65e5\u672c", u"emoji \U0001F600"};
    for (const auto& s : samples)
        EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(s)), s);
    EXPECT_EQ(Utf8ToUtf16("a\xff" "b"), u"a\uFFFDb");
    EXPECT_EQ(Utf8ToUtf16("\xe6\x97"), u"\uFFFD\uFFFD");
    EXPECT_EQ(Utf8ToUtf16("\xc0\xaf"), u"\uFFFD\uFFFD");  // overlong '/'
    const char16_t lone[] = {u'x', 0xD800, u'y', 0};
    EXPECT_EQ(Utf16ToUtf8(lone), "x\xef\xbf\xbdy");
}

TEST(Text16, ClampedFieldsStopAtTerminatorOrCapacity)
{
    const char16_t field[4] = {u'a', u'b', u'c', u'd'};  // no terminator
    EXPECT_EQ(ClampedText16(field, 4), u"abcd");
    const char16_t shortField[4] = {u'a', 0, u'c', u'd'};
    EXPECT_EQ(ClampedText16(shortField, 4), u"a");
    EXPECT_EQ(Text16Length(nullptr), 0u);
}

}  // namespace
}  // namespace text16_test
