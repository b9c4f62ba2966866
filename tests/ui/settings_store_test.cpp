#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/wait_until.h"
#include "ui/settings_store.h"

namespace settings_store_test {
namespace {

namespace fs = std::filesystem;

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "dv-settings-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    static std::string Get(const fs::path& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    fs::path folder_;
};

TEST_F(SettingsStoreTest, FileIsByteExactAndTypesStayApart)
{
    SettingsStore store(folder_ / "user" / "settings", folder_ / "system" / "settings");
    ASSERT_TRUE(store.WriteDword("Program", "Animation", 0)) << store.Error();
    ASSERT_TRUE(store.WriteString("Program", "Path", u"/opt/dv/bin/dorvantis"));
    ASSERT_TRUE(store.WriteString("TextTool", "Font", u"DejaVu Sans"));
    ASSERT_TRUE(store.WriteDword("Program", "LastCheckVersion", 4294967295u));
    ASSERT_TRUE(store.WriteString("Last Path", "Save=JPG", u"C:\\x\n\u00e9\u65e5"));
    ASSERT_TRUE(store.WriteString("Editor", "Empty", u""));
    ASSERT_TRUE(store.WriteDword("", "AllowUpgrade", 1));
    ASSERT_TRUE(store.WriteDword("Program", "Animation", 1));  // replaces, keeps its place

    const std::string expected =
        "[]\nAllowUpgrade=dword:1\n"
        "[Editor]\nEmpty=string:\n"
        "[Last Path]\nSave\\x3DJPG=string:C:\\x5Cx\\x0A\xc3\xa9\xe6\x97\xa5\n"
        "[Program]\nAnimation=dword:1\nLastCheckVersion=dword:4294967295\nPath=string:/opt/dv/bin/dorvantis\n"
        "[TextTool]\nFont=string:DejaVu Sans\n";
    EXPECT_EQ(Get(store.UserFile()), expected);
    EXPECT_EQ(SerializeSettings(ParseSettings(expected)), expected);

    EXPECT_EQ(store.ReadDword("Program", "Animation"), 1u);
    EXPECT_EQ(store.ReadString("Last Path", "Save=JPG"), u"C:\\x\n\u00e9\u65e5");
    EXPECT_EQ(store.ReadString("Editor", "Empty"), u"");
    EXPECT_FALSE(store.ReadString("Program", "Animation"));  // a number is not a text
    EXPECT_FALSE(store.ReadDword("Program", "Path"));
    EXPECT_FALSE(store.ReadDword("Program", "Missing"));
    EXPECT_FALSE(store.ReadDword("Program", "Animation", false));  // the machine-wide file is apart

    // Lines the store does not understand are skipped; the rest still reads.
    const auto settings = ParseSettings("junk\n[A]\nx=dword:12a\ny=dword:007\nz=string:\\q\nw=dword:7\n=string:n\n");
    ASSERT_EQ(settings.count("A"), 1u);
    EXPECT_EQ(settings.at("A").size(), 1u);
    EXPECT_EQ(std::get<uint32_t>(settings.at("A").at("w")), 7u);
}

TEST_F(SettingsStoreTest, MachineWideValuesAreReadOnlyWhereAsked)
{
    fs::create_directories(folder_ / "system");
    std::ofstream(folder_ / "system" / "settings") << "[Version]\nHelp=string:https://example.org/help\n";
    SettingsStore store(folder_ / "user" / "settings", folder_ / "system" / "settings");
    ASSERT_TRUE(store.WriteString("Version", "Help", u"https://user.example/"));
    EXPECT_EQ(store.ReadString("Version", "Help", false), u"https://example.org/help");
    EXPECT_EQ(store.ReadString("Version", "Help", true), u"https://user.example/");
    EXPECT_EQ(Get(folder_ / "system" / "settings"), "[Version]\nHelp=string:https://example.org/help\n");
}

TEST_F(SettingsStoreTest, ReadSettingStringCutsAndKeepsTheDefault)
{
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    ASSERT_TRUE(WriteSettingString("Program", "Language", u"abcdefghijkl"));  // 12 characters
    char16_t out[10];
    EXPECT_TRUE(ReadSettingString("Program", "Language", u"x", out, 10));
    EXPECT_EQ(std::u16string(out), u"abcdefg..");
    char16_t fits[13];
    EXPECT_TRUE(ReadSettingString("Program", "Language", nullptr, fits, 13));
    EXPECT_EQ(std::u16string(fits), u"abcdefghijkl");
    EXPECT_FALSE(ReadSettingString("Program", "Missing", u"Deutsch", out, 10));
    EXPECT_EQ(std::u16string(out), u"Deutsch");
    EXPECT_FALSE(ReadSettingString("Program", "Missing", u"Portugu\u00easBR", out, 10));
    EXPECT_EQ(std::u16string(out), u"Portugu..");
    EXPECT_EQ(ReadSettingDword("Program", "Missing", 810), 810u);
    ASSERT_TRUE(WriteSettingDword("Program", "LastCheckVersion", 900));
    EXPECT_EQ(ReadSettingDword("Program", "LastCheckVersion", 810), 900u);
}

TEST_F(SettingsStoreTest, AWriteThatCannotLandLeavesTheFile)
{
    std::ofstream(folder_ / "blocker") << "a file where the folder should be";
    SettingsStore blocked(folder_ / "blocker" / "settings", folder_ / "none");
    EXPECT_FALSE(blocked.WriteDword("Program", "Animation", 1));
    EXPECT_FALSE(blocked.Error().empty());
    EXPECT_EQ(Get(folder_ / "blocker"), "a file where the folder should be");
}

// A pipe where either settings file should be (another user may make one in a shared folder) reads
// as a damaged file, without waiting for a writer, and is never written through; the files beside
// it stay as they were. The reads run in a child so that a store that blocks fails the test instead
// of hanging it.
TEST_F(SettingsStoreTest, APipeInPlaceOfTheFileReadsAsDamagedAndIsNotWritten)
{
    fs::create_directories(folder_ / "user");
    fs::create_directories(folder_ / "system");
    const fs::path user = folder_ / "user" / "settings", system = folder_ / "system" / "settings";
    ASSERT_EQ(::mkfifo(user.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(system.c_str(), 0600), 0);
    std::ofstream(folder_ / "user" / "notes") << "kept";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SettingsStore store(user, system);
        const bool readNothing = !store.ReadDword("Program", "Animation") &&
                                 !store.ReadString("Version", "Help", false);
        const bool refused = !store.WriteDword("Program", "Animation", 1) && !store.Error().empty();
        _exit(readNothing && refused ? 0 : 1);
    }
    int status = 0;
    const bool ended = test_support::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        ::kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "the store waited on the pipe";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::is_fifo(user));
    EXPECT_TRUE(fs::is_fifo(system));
    EXPECT_EQ(Get(folder_ / "user" / "notes"), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "user"), fs::directory_iterator()), 3);  // and the lock
}

TEST_F(SettingsStoreTest, TwoProcessesWritingKeepEachOthersValues)
{
    const fs::path file = folder_ / "settings";
    constexpr int kWrites = 40;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            SettingsStore store(file, folder_ / "none");
            bool ok = true;
            for (int i = 0; i < kWrites; ++i)
                ok = store.WriteDword("Proc" + std::to_string(c), "v" + std::to_string(i), static_cast<uint32_t>(i)) && ok;
            _exit(ok ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    SettingsStore store(file, folder_ / "none");
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(store.ReadDword("Proc" + std::to_string(c), "v" + std::to_string(i)), static_cast<uint32_t>(i));
}

} // namespace
}  // namespace settings_store_test
