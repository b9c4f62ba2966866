#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/program_folders.h"
#include "core/text16.h"
#include "ui/resource_manager.h"
#include "ui/text_format.h"
#include "ui/text_table.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace text_table_test {
namespace {

std::u16string Text(const TextTable& table, std::u16string_view key)
{
    const char16_t* text = table.LookUp(key);
    return text ? std::u16string(text) : u"<null>";
}

TextTable ParsedSorted(std::u16string_view source, bool* ok = nullptr)
{
    TextTable table;
    const bool parsed = table.ParseText(source);
    if (ok)
        *ok = parsed;
    table.Sort();
    return table;
}

}  // namespace

TEST(TextTable, ParsesPairsShortLinesQuotesAndLineEnds)
{
    const std::u16string source =
        u"\xFEFF; heading text before the marker \"x\"=\"ignored\"\r\n"
        u"[StringTab]\r\n"
        u"\"a\"=\"b\"\r\n"                 // 7 characters: ignored
        u"\"ab\"=\"cd\"\r\n"               // 9 characters: an entry
        u"// a comment line of some length\r\n"
        u"\r\n\r\n"
        u"\"quoted\"=\"say \"hi\" now\"\n"  // quotes inside the value
        u"\"esc\"=\"one\\ntwo\\\\three\\x\\\"\r" // the table's escapes expanded; CR-only end
        u"\"title\"=\"Dorvantis Pro\"\r\n"
        u"\"Title\"=\"other case\"";
    bool ok = false;
    const TextTable table = ParsedSorted(source, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(table.Size(), 5u);
    EXPECT_EQ(Text(table, u"a"), u"<null>");
    EXPECT_EQ(Text(table, u"x"), u"<null>");
    EXPECT_EQ(Text(table, u"ab"), u"cd");
    EXPECT_EQ(Text(table, u"quoted"), u"say \"hi\" now");
    // "\n" and "\\" are the table's own; any other backslash stays, a last one too.
    EXPECT_EQ(Text(table, u"esc"), u"one\ntwo\\three\\x\\");
    EXPECT_EQ(Text(table, u"title"), u"Dorvantis Pro");
    EXPECT_EQ(Text(table, u"Title"), u"other case");
    EXPECT_EQ(Text(table, u"TITLE"), u"<null>");
}

TEST(TextTable, LfOnlyTableKeepsItsFirstEntry)
{
    const TextTable table = ParsedSorted(u"[StringTab]\n\"first\"=\"one\"\n\"second\"=\"two\"\n");
    EXPECT_EQ(Text(table, u"first"), u"one");
    EXPECT_EQ(Text(table, u"second"), u"two");
}

TEST(TextTable, MalformedLinesStopParsingWithTheirMessage)
{
    struct Case {
        const char16_t* line;
    } cases[] = {
        {u"\"key\"=\"\""},           // empty value
        {u"\"key=value\"=\"x\""},    // equals sign inside the key
        {u"\"key\" = \"value\""},    // space between the quote and the equals sign
        {u"\"key\"=\"unterminated"}, // the value has no closing quote
        {u"\"no closing quote at all"},
    };
    for (const Case& c : cases) {
        TextTable table;
        std::u16string reported;
        table.SetErrorReporter([&](const std::u16string& message) { reported = message; });
        const std::u16string source = u"[StringTab]\r\n\"before\"=\"kept\"\r\n" + std::u16string(c.line) +
                                      u"\r\n\"after\"=\"lost\"\r\n";
        EXPECT_FALSE(table.ParseText(source)) << Utf16ToUtf8(c.line);
        EXPECT_EQ(reported, u"Error in parse string resource:'" + std::u16string(c.line) + u"'");
        table.Sort();
        EXPECT_EQ(Text(table, u"before"), u"kept");
        EXPECT_EQ(Text(table, u"after"), u"<null>");
    }
}

TEST(TextTable, RejectsTextsWithoutMarkerOrContent)
{
    TextTable table;
    EXPECT_FALSE(table.ParseText(u""));
    EXPECT_FALSE(table.ParseText(u"\"key\"=\"value\"\r\n"));
    // The text ends at a zero code unit, marker or not behind it.
    EXPECT_FALSE(table.ParseText(u"abc\0[StringTab]\r\n\"key\"=\"value\""s));
    EXPECT_EQ(table.Size(), 0u);
}

TEST(TextTable, LongLinesAreSplitAndLongFieldsCut)
{
    // A value of 1500 units: the line is cut after 1023 units and the rest becomes a line that
    // does not start with a quote (ignored); the first part has no closing quote and is malformed.
    std::u16string longValue(1500, u'v');
    TextTable broken;
    EXPECT_FALSE(broken.ParseText(u"[StringTab]\r\n\"k\"=\"" + longValue + u"\"\r\n"));

    // A value of exactly 1022 units fits the line and the field limit and is kept whole; field
    // clamping itself is seen through Add.
    std::u16string fits(1016, u'w');
    TextTable table;
    ASSERT_TRUE(table.ParseText(u"[StringTab]\r\n\"k\"=\"" + fits + u"\"\r\n"));
    table.Add(u"long", std::u16string(1023, u'x'));
    table.Sort();
    EXPECT_EQ(Text(table, u"k"), fits);
    const std::u16string cut = Text(table, u"long");
    EXPECT_EQ(cut.size(), 1023u);
    EXPECT_EQ(cut.substr(1019), u"xx..");
}

TEST(TextTable, SortsByUnsignedCodeUnitsAndFindsEveryKey)
{
    TextTable table;
    const std::u16string keys[] = {u"b", u"a", u"ab", u"\u00e9", u"\uffff", u"A", u"", u"zz", u"z"};
    for (const auto& key : keys)
        table.Add(key, u"text of " + key);
    table.Sort();
    for (size_t i = 1; i < table.Size(); ++i)
        EXPECT_LT(table.EntryAt(i - 1).key, table.EntryAt(i).key);
    EXPECT_EQ(table.EntryAt(table.Size() - 1).key, u"\uffff");
    for (const auto& key : keys) {
        EXPECT_TRUE(table.HasKey(key));
        EXPECT_EQ(Text(table, key), u"text of " + key);
    }
    EXPECT_FALSE(table.HasKey(u"c"));
}

TEST(TextTable, DuplicateKeysStayAndLookUpFindsOne)
{
    const TextTable table = ParsedSorted(u"[StringTab]\r\n\"dup\"=\"first\"\r\n\"dup\"=\"second\"\r\n");
    EXPECT_EQ(table.Size(), 2u);
    const std::u16string found = Text(table, u"dup");
    EXPECT_TRUE(found == u"first" || found == u"second");
}

TEST(TextTable, MissingKeysAndTheErrinitFallback)
{
    TextTable empty;
    EXPECT_EQ(empty.LookUp(u"title"), nullptr);
    EXPECT_EQ(std::u16string(empty.LookUp(u"errinit")), u"Error init string");
    EXPECT_EQ(std::u16string(LookUpText(nullptr, u"errinit")), u"Error init string");
    EXPECT_EQ(LookUpText(nullptr, u"title"), nullptr);

    TextTable table = ParsedSorted(u"[StringTab]\r\n\"title\"=\"Dorvantis Pro\"\r\n");
    EXPECT_FALSE(table.EntryAt(0).used.load());
    EXPECT_TRUE(table.HasKey(u"title"));
    EXPECT_FALSE(table.EntryAt(0).used.load());
    table.LookUp(u"title");
    EXPECT_TRUE(table.EntryAt(0).used.load());
}

TEST(TextFormat, ChecksConversionsAgainstTheArguments)
{
    struct Case {
        const char16_t* format;
        std::u16string expected;
    } cases[] = {
        {u"%s has %d layers", u"photo has 3 layers"},
        {u"100%% %.3s", u"100% pho"},
        {u"%s", u"photo"},              // fewer conversions than arguments
        {u"%ls %I64d", u"photo 3"},     // length modifiers are accepted and ignored
        {u"%d layers in %s", u"%d layers in %s"},  // wrong order: raw text
        {u"%s %d %s", u"%s %d %s"},     // more conversions than arguments
        {u"%n", u"%n"},
        {u"%p", u"%p"},
        {u"%*d", u"%*d"},
        {u"%1$s", u"%1$s"},
        {u"%99999d", u"%99999d"},       // width above the limit
        {u"%.99999s", u"%.99999s"},
        {u"trailing %", u"trailing %"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatText(c.format, {u"photo", 3, 65}), c.expected) << Utf16ToUtf8(c.format);

    EXPECT_EQ(FormatText(u"%-8s|%5d|%05d|%x|%X|%c|%6s", {u"photo", 3, 3, 255, 255, 65, u"ab"}),
              u"photo   |    3|00003|ff|FF|A|    ab");
    EXPECT_EQ(FormatText(u"%.2f MB", {1.5}), u"1.50 MB");
    EXPECT_EQ(FormatText(u"%d MB", {1.5}), u"%d MB");
    EXPECT_EQ(FormatText(u"%u", {-1}), u"4294967295");
    std::u16string out = u"unchanged";
    EXPECT_FALSE(TryFormatText(u"%s", {}, &out));
    EXPECT_EQ(out, u"unchanged");
}

TEST(Log, LineFormatAndLimit)
{
    EXPECT_EQ(FormatLogLine(42, "Resource loaded."), "00000042 Resource loaded.\r\n");
    EXPECT_EQ(FormatLogLine(123456789u, "x"), "123456789 x\r\n");
    EXPECT_EQ(FormatLogLine(3000000000u, ""), "3000000000 \r\n");  // never a negative tick count
    const std::string line = FormatLogLine(7, std::string(5000, 'a').c_str());
    EXPECT_EQ(line.size(), kLogLineLimit);
    EXPECT_EQ(line.substr(line.size() - 3), "a\r\n");
}

TEST(Log, LogPathOnlyNamesAFileInTheDataFolder)
{
    const fs::path data = "/data";
    EXPECT_EQ(ResourceManager::ResolveLogPath(u"run.log", data), fs::path("/data/run.log"));
    EXPECT_TRUE(ResourceManager::ResolveLogPath(u"/etc/passwd", data).empty());
    EXPECT_TRUE(ResourceManager::ResolveLogPath(u"../run.log", data).empty());
    EXPECT_TRUE(ResourceManager::ResolveLogPath(u"C:\\log.txt", data).empty());
    EXPECT_TRUE(ResourceManager::ResolveLogPath(u"..", data).empty());
    EXPECT_TRUE(ResourceManager::ResolveLogPath(u"", data).empty());
}

TEST(ProgramFolders, XdgBaseFoldersAndThePrivateTemporaryFolder)
{
    const fs::path root = fs::temp_directory_path() / "dv_folders_test";
    fs::remove_all(root);
    const std::string home = (root / "home").string();
    const std::string data = (root / "data").string();
    const char* savedHome = std::getenv("HOME");
    const std::string keptHome = savedHome ? savedHome : "";
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string keptConfig = savedConfig ? savedConfig : "";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(UserDataFolder(), fs::path(data) / kUserFolderName);
    EXPECT_EQ(UserConfigFolder(), fs::path(home) / ".config" / kUserFolderName);
    EXPECT_EQ(UserTempFolder(), fs::path(home) / ".cache" / kUserFolderName / "tmp");
    EXPECT_EQ(SystemConfigFolder(), fs::path("/etc/xdg") / kUserFolderName);

    std::string error;
    ASSERT_TRUE(EnsureFolder(UserTempFolder(), true, &error)) << error;
    EXPECT_EQ(fs::status(UserTempFolder()).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::permissions(UserTempFolder(), fs::perms::all);  // loosened by someone: tightened again
    ASSERT_TRUE(EnsureFolder(UserTempFolder(), true, &error)) << error;
    EXPECT_EQ(fs::status(UserTempFolder()).permissions() & fs::perms::all, fs::perms::owner_all);
    std::ofstream(root / "file") << "x";
    EXPECT_FALSE(EnsureFolder(root / "file" / "below", false, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(ExecutableFolder().empty());

    unsetenv("XDG_DATA_HOME");
    if (keptConfig.empty())
        unsetenv("XDG_CONFIG_HOME");
    else
        setenv("XDG_CONFIG_HOME", keptConfig.c_str(), 1);
    setenv("HOME", keptHome.c_str(), 1);
    fs::remove_all(root);
}
}  // namespace text_table_test
