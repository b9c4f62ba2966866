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

// A file name is bytes: whatever they are, a path comes back from UTF-16 exactly, and a valid UTF-8
// name converts as text does, so stored records of such names read as before.
TEST(Text16, PathsKeepTheirBytes)
{
    const std::string names[] = {"bad\xe9name.jpg", "/a/\xff\xfe/\xc3", "\xed\xa0\x80 \xc0\xaf \xf4\x90\x80\x80",
                                 "\xe6\x97 \xe6\x97\xa5", ""};
    for (const std::string& name : names)
        EXPECT_EQ(PathFromUtf16(PathToUtf16(name)).native(), name) << name;
    EXPECT_EQ(PathToUtf16("bad\xe9name.jpg"), u"bad\xDCE9name.jpg");
    EXPECT_EQ(Utf16ToUtf8(PathToUtf16("bad\xe9name.jpg")), "bad\xef\xbf\xbdname.jpg") << "shown as U+FFFD";
    // Every byte value, alone and after a lead byte that expects more.
    std::string every;
    for (int b = 0; b < 256; ++b)
        every += {static_cast<char>(b), '\xe2', static_cast<char>(b)};
    EXPECT_EQ(PathBytesFromUtf16(PathBytesToUtf16(every)), every);
    const std::u16string valid = u"Fotos \u00e9t\u00e9 \u65e5\u672c \U0001F600";
    EXPECT_EQ(PathToUtf16(Utf16ToUtf8(valid)), valid);
    EXPECT_EQ(PathFromUtf16(valid).native(), Utf16ToUtf8(valid));
    // Other lone surrogates are no bytes: they write as U+FFFD, as text does.
    const char16_t lone[] = {u'x', 0xD800, u'y', 0xDC7F, 0};
    EXPECT_EQ(PathBytesFromUtf16(lone), "x\xef\xbf\xbdy\xef\xbf\xbd");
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
