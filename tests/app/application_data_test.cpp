#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <utility>

#include "app/contracts/application_data.h"
#include "app/contracts/config_file.h"
#include "app/contracts/temp_files.h"
#include "app_test_support.h"
#include "core/program_folders.h"
#include "core/text16.h"
#include "ui/settings_store.h"

namespace application_data_test {
namespace {

ConfigContents SampleContents()
{
    ConfigContents contents;
    for (int f = 0; f < 2; ++f) {
        FavouriteRecord record;
        for (size_t i = 0; i < record.size(); ++i)
            record[i] = static_cast<uint8_t>(i * 7 + f);
        contents.favourites.push_back(record);
    }
    contents.root = u"/home/ana/Bilder/\u00e9t\u00e9";
    for (const char16_t* path : {u"/photos/a", u"/photos/b", u"/mnt/\u65e5\u672c"}) {
        IndexedFolderRecord record;
        EXPECT_TRUE(MakeIndexedFolderRecord(path, &record));
        contents.indexedFolders.push_back(record);
    }
    // Bytes after a path's terminator are kept as they were.
    contents.indexedFolders[1][1000] = u'x';
    return contents;
}

TEST(ConfigFile, RoundTripIsByteExactAndLaidOutAsStored)
{
    const ConfigContents contents = SampleContents();
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(SerializeConfigData(contents, &bytes, &error)) << error;
    const size_t rootAt = 3 + 2 * kFavouriteRecordBytes;
    const size_t foldersAt = rootAt + 2 + contents.root.size() * 2;
    ASSERT_EQ(bytes.size(), foldersAt + 2 + 3 * kIndexedFolderBytes);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1] | bytes[2] << 8, 2);
    EXPECT_EQ(bytes[3 + kFavouriteRecordBytes + 5], static_cast<uint8_t>(5 * 7 + 1));
    EXPECT_EQ(bytes[rootAt] | bytes[rootAt + 1] << 8, static_cast<int>(contents.root.size()));
    EXPECT_EQ(bytes[foldersAt] | bytes[foldersAt + 1] << 8, 3);
    // The third folder starts exactly 2 x 2048 bytes after the count.
    const size_t third = foldersAt + 2 + 2 * kIndexedFolderBytes;
    EXPECT_EQ(bytes[third + 10] | bytes[third + 11] << 8, 0x65e5);

    ConfigContents back;
    ASSERT_EQ(ParseConfigData(bytes.data(), bytes.size(), &back), ConfigParse::Ok);
    EXPECT_EQ(back.favourites, contents.favourites);
    EXPECT_EQ(back.root, contents.root);
    ASSERT_EQ(back.indexedFolders.size(), 3u);
    EXPECT_EQ(IndexedFolderPath(back.indexedFolders[2]), u"/mnt/\u65e5\u672c");
    std::vector<uint8_t> again;
    ASSERT_TRUE(SerializeConfigData(back, &again, &error));
    EXPECT_EQ(again, bytes);
}

TEST(ConfigFile, DamagedAndRefusedFiles)
{
    std::vector<uint8_t> good;
    std::string error;
    ASSERT_TRUE(SerializeConfigData(SampleContents(), &good, &error));
    const size_t rootAt = 3 + 2 * kFavouriteRecordBytes;
    const size_t foldersAt = rootAt + 2 + SampleContents().root.size() * 2;

    std::vector<uint8_t> many = {1, 0x01, 0x01};  // 257 favourites
    many.resize(3 + 257 * kFavouriteRecordBytes + 6, 0);
    std::vector<uint8_t> longRoot = {1, 0, 0, 0x00, 0x04};  // root of 1024 units
    longRoot.resize(5 + 2048 + 2, 0x41);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        ConfigParse result;
        size_t favourites;
        bool rootKept;
        size_t folders;
    } cases[] = {
        {"empty file", {}, ConfigParse::Damaged, 0, false, 0},
        {"cut in a favourite", {good.begin(), good.begin() + 3 + kFavouriteRecordBytes + 100}, ConfigParse::Damaged, 0, false, 0},
        {"cut in the root", {good.begin(), good.begin() + rootAt + 5}, ConfigParse::Damaged, 0, false, 0},
        {"no folder count", {good.begin(), good.begin() + foldersAt}, ConfigParse::Ok, 2, true, 0},
        {"cut in the second folder", {good.begin(), good.begin() + foldersAt + 2 + kIndexedFolderBytes + 9}, ConfigParse::Ok, 2, true, 1},
        {"257 favourites", many, ConfigParse::Refused, 0, false, 0},
        {"root beyond its buffer", longRoot, ConfigParse::Damaged, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigContents out;
        EXPECT_EQ(ParseConfigData(c.bytes.data(), c.bytes.size(), &out), c.result);
        EXPECT_EQ(out.favourites.size(), c.favourites);
        EXPECT_EQ(!out.root.empty(), c.rootKept);
        EXPECT_EQ(out.indexedFolders.size(), c.folders);
    }
}

TEST(ConfigFile, NeverWritesWhatTheReaderRefuses)
{
    ScratchFolder scratch;
    const auto path = scratch.path() / "config.dat";
    std::string error;
    ASSERT_TRUE(WriteConfigFile(path, SampleContents(), &error)) << error;
    const auto before = ReadBytes(path);

    ConfigContents many = SampleContents();
    many.favourites.resize(257);
    EXPECT_FALSE(WriteConfigFile(path, many, &error));
    ConfigContents longRoot = SampleContents();
    longRoot.root.assign(1024, u'a');
    EXPECT_FALSE(WriteConfigFile(path, longRoot, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadBytes(path), before);

    // Exactly at the limits is fine and reads back.
    ConfigContents limits;
    limits.favourites.resize(256);
    limits.root.assign(1023, u'r');
    ASSERT_TRUE(WriteConfigFile(path, limits, &error)) << error;
    ConfigContents back;
    bool missing = true;
    EXPECT_EQ(ReadConfigFile(path, &back, &missing), ConfigParse::Ok);
    EXPECT_FALSE(missing);
    EXPECT_EQ(back.favourites.size(), 256u);
    EXPECT_EQ(back.root, limits.root);
}

class ApplicationDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_.UseAsHome();
        FreeApplicationData();
    }
    ScratchFolder scratch_;
};

TEST_F(ApplicationDataTest, FirstStartWritesAFreshConfigAndRecordsThePath)
{
    ASSERT_TRUE(InitApplicationData()) << AppData().lastError;
    const auto configPath = scratch_.path() / "data" / kUserFolderName / "config.dat";
    EXPECT_EQ(AppData().configPath, configPath);
    const std::u16string pictures = PathToUtf16(scratch_.path() / "My Pictures");
    std::vector<uint8_t> expected = {1, 0, 0, static_cast<uint8_t>(pictures.size()), 0};
    for (char16_t unit : pictures) {
        expected.push_back(static_cast<uint8_t>(unit));
        expected.push_back(static_cast<uint8_t>(unit >> 8));
    }
    expected.push_back(0);
    expected.push_back(0);
    EXPECT_EQ(ReadBytes(configPath), expected);

    char16_t path[1024];
    ASSERT_TRUE(ReadSettingString("Program", "Path", nullptr, path, 1024));
    EXPECT_NE(std::u16string(path).find(u"app_data_tests"), std::u16string::npos);
    EXPECT_TRUE(ProcessTempFolder().IsOpen());

    // Changes survive a save and a later load.
    AppData().config.root = u"/elsewhere";
    ASSERT_TRUE(SaveConfigFile());
    AppData().config.root.clear();
    ASSERT_TRUE(LoadConfigFile());
    EXPECT_EQ(AppData().config.root, u"/elsewhere");
}

// A config.dat the reader cannot take whole is moved beside, byte for byte, and the start goes on
// as a first start: the user cannot mend the file from the program. Each damaged start keeps its own
// copy; an empty file has nothing to keep.
TEST_F(ApplicationDataTest, ADamagedConfigIsKeptBesideAndTheStartGoesOnWithDefaults)
{
    const auto folder = scratch_.path() / "data" / kUserFolderName;
    std::filesystem::create_directories(folder);
    const auto config = folder / "config.dat";
    std::vector<uint8_t> cut;
    std::string error;
    ASSERT_TRUE(SerializeConfigData(SampleContents(), &cut, &error));
    cut.resize(3 + kFavouriteRecordBytes + 10);
    std::vector<uint8_t> many = {1, 0x01, 0x01};
    many.resize(3 + 257 * kFavouriteRecordBytes, 0);
    std::mt19937 random(7);
    std::vector<uint8_t> noise(300);
    for (uint8_t& byte : noise)
        byte = static_cast<uint8_t>(random());
    noise[1] = 0xC5;  // a count of favourites far over 256, as most random bytes give
    noise[2] = 0x9E;

    ConfigContents fresh;
    fresh.root = PathToUtf16(scratch_.path() / "My Pictures");
    std::vector<uint8_t> freshBytes;
    ASSERT_TRUE(SerializeConfigData(fresh, &freshBytes, &error));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* keptAs;  // null: nothing kept
    };
    const Case cases[] = {
        {"cut in a favourite", cut, "config.dat.damaged"},
        {"257 favourites", many, "config.dat.damaged-2"},
        {"random bytes", noise, "config.dat.damaged-3"},
        {"empty", {}, nullptr},
    };
    for (const Case& c : cases) {
        FreeApplicationData();
        WriteBytes(config, c.bytes);
        ASSERT_TRUE(InitApplicationData()) << c.name << ": " << AppData().lastError;
        EXPECT_TRUE(AppData().config.favourites.empty()) << c.name;
        EXPECT_EQ(AppData().config.root, fresh.root) << c.name;
        EXPECT_TRUE(AppData().config.indexedFolders.empty()) << c.name;
        EXPECT_EQ(AppData().keptDamagedConfig, c.keptAs ? folder / c.keptAs : std::filesystem::path()) << c.name;
        if (c.keptAs) {
            EXPECT_EQ(ReadBytes(folder / c.keptAs), c.bytes) << c.name;
            // The defaults are in place at once, as after a first start.
            EXPECT_EQ(ReadBytes(config), freshBytes) << c.name;
        }
    }
    // The copies kept earlier are never written over.
    EXPECT_EQ(ReadBytes(folder / "config.dat.damaged"), cut);
    EXPECT_EQ(ReadBytes(folder / "config.dat.damaged-2"), many);

    // With no name left for a copy the start stops, saying why, and the file stays as it was.
    for (int n = 4; n <= 100; ++n)
        WriteBytes(folder / ("config.dat.damaged-" + std::to_string(n)), {1});
    FreeApplicationData();
    WriteBytes(config, noise);
    EXPECT_FALSE(InitApplicationData());
    EXPECT_NE(AppData().lastError.find("cannot be moved aside"), std::string::npos) << AppData().lastError;
    EXPECT_EQ(ReadBytes(config), noise);
}

// Only a config.dat that is not there is a first start. One that is there but cannot be read (the
// user may write it but not read it, may not read it at all, or it is a folder) stays where and as
// it is: the start goes on with the default folders and says why, and no save of this run writes
// over it. Run as nobody when the test runs as root, whom no file mode stops.
TEST_F(ApplicationDataTest, AConfigThatCannotBeReadIsLeftAsItIsAndNeverReplaced)
{
    const bool root = ::geteuid() == 0;
    const uid_t nobody = 65534;
    const auto folder = scratch_.path() / "data" / kUserFolderName;
    std::filesystem::create_directories(folder);
    std::vector<uint8_t> good;
    std::string error;
    ASSERT_TRUE(SerializeConfigData(SampleContents(), &good, &error));
    struct Case {
        const char* name;
        bool folder;  // a folder named config.dat, else a file of the mode
        mode_t mode;
        bool othersFile;  // owned by root, made only when the test runs as root
        const char* reason;
    };
    const Case cases[] = {
        {"write-only", false, 0200, false, "Permission denied"},
        {"no rights", false, 0000, false, "Permission denied"},
        {"another user's", false, 0600, true, "Permission denied"},
        {"a folder", true, 0755, false, "Is a directory"},
    };
    for (const auto& part : {scratch_.path(), scratch_.path() / "data", folder})
        ASSERT_EQ(::chmod(part.c_str(), 0755), 0);
    if (root)
        ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
    const auto config = folder / "config.dat";
    const std::u16string pictures = PathToUtf16(scratch_.path() / "My Pictures");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.othersFile && !root)
            continue;
        std::filesystem::remove_all(config);
        if (c.folder) {
            std::filesystem::create_directory(config);
            WriteBytes(config / "inside", {1, 2, 3});
        } else {
            WriteBytes(config, good);
            ASSERT_EQ(::chmod(config.c_str(), c.mode), 0);
        }
        if (root && !c.othersFile)
            ASSERT_EQ(::chown(config.c_str(), nobody, nobody), 0);
        FreeApplicationData();
        AppData().configPath = config;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (root && (::setgid(nobody) != 0 || ::setuid(nobody) != 0))
                ::_exit(100);
            int code = 0;
            if (!LoadConfigFile())
                code |= 1;
            if (!AppData().configLeftUnread || AppData().unreadConfigReason != c.reason)
                code |= 2;
            if (AppData().config.root != pictures || !AppData().config.favourites.empty() ||
                !AppData().config.indexedFolders.empty() || !AppData().keptDamagedConfig.empty())
                code |= 4;
            // The album's changes are refused, saying why, and the file stays.
            AppData().config.root = u"/elsewhere";
            if (SaveConfigFile() || AppData().lastError.find("could not be read") == std::string::npos)
                code |= 8;
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "1: start failed, 2: not told, 4: not the defaults, 8: saved over; 100: no user to switch to";
        struct stat info {};
        ASSERT_EQ(::lstat(config.c_str(), &info), 0);
        if (c.folder) {
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(ReadBytes(config / "inside"), (std::vector<uint8_t>{1, 2, 3}));
        } else {
            EXPECT_EQ(info.st_mode & 07777, c.mode);
            // Readable again for this test's own user, root or not.
            ASSERT_EQ(::chmod(config.c_str(), 0600), 0);
            EXPECT_EQ(ReadBytes(config), good);
        }
        size_t names = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names += entry.path() != config ? 1 : 0;
        EXPECT_EQ(names, 0u) << "a copy or a temporary was left beside";
    }
    // Once it can be read again, the next start reads it as it was.
    std::filesystem::remove_all(config);
    WriteBytes(config, good);
    FreeApplicationData();
    AppData().configPath = config;
    ASSERT_TRUE(LoadConfigFile());
    EXPECT_FALSE(AppData().configLeftUnread);
    EXPECT_EQ(AppData().config.root, SampleContents().root);
}

// Two programs on one data folder, each adding a favourite while the other runs, then closing one
// after the other: config.dat keeps both favourites, and the program that saved last holds the
// other's too. What one removed stays removed.
TEST_F(ApplicationDataTest, TwoProgramsOnOneDataFolderKeepEachOthersChanges)
{
    ASSERT_TRUE(InitApplicationData()) << AppData().lastError;
    FavouriteRecord first{}, ours{}, theirs{};
    first[0] = 1;
    ours[0] = 2;
    theirs[0] = 3;
    IndexedFolderRecord folder;
    ASSERT_TRUE(MakeIndexedFolderRecord(u"/photos/theirs", &folder));
    AppData().config.favourites = {first};
    ASSERT_TRUE(SaveConfigFile());

    int started[2], go[2];
    ASSERT_EQ(::pipe(started), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // The second program: starts, waits until the first saved its favourite, adds its own and an
        // indexed folder, removes the favourite both had, and closes.
        char byte = 0;
        int code = LoadConfigFile() ? 0 : 1;
        if (::write(started[1], "s", 1) != 1 || ::read(go[0], &byte, 1) != 1)
            code |= 2;
        AppData().config.favourites = {theirs};
        AppData().config.indexedFolders.push_back(folder);
        if (!SaveConfigFile())
            code |= 4;
        if (!SaveConfigFile())  // at its close
            code |= 8;
        ::_exit(code);
    }
    char byte = 0;
    ASSERT_EQ(::read(started[0], &byte, 1), 1);
    AppData().config.favourites.push_back(ours);
    ASSERT_TRUE(SaveConfigFile());
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "1: start, 2: pipe, 4: save, 8: save at close";
    for (int fd : {started[0], started[1], go[0], go[1]})
        ::close(fd);
    // The first program closes last, holding only what it read and added itself.
    ASSERT_TRUE(SaveConfigFile());
    const std::vector<FavouriteRecord> both = {ours, theirs};
    EXPECT_EQ(AppData().config.favourites, both);
    ConfigContents file;
    bool missing = true;
    ASSERT_EQ(ReadConfigFile(AppData().configPath, &file, &missing), ConfigParse::Ok);
    EXPECT_EQ(file.favourites, both);
    EXPECT_EQ(file.indexedFolders, std::vector<IndexedFolderRecord>{folder});
    EXPECT_EQ(file.root, AppData().config.root);
}

TEST_F(ApplicationDataTest, FailedSaveKeepsTheOldFile)
{
    ASSERT_TRUE(InitApplicationData()) << AppData().lastError;
    const auto before = ReadBytes(AppData().configPath);
    AppData().config.favourites.resize(300);
    EXPECT_FALSE(SaveConfigFile());
    EXPECT_EQ(AppData().lastError.rfind(kConfigWriteFailedText, 0), 0u);
    EXPECT_EQ(ReadBytes(AppData().configPath), before);
}

TEST_F(ApplicationDataTest, OverlongDataFolderIsRefusedNotCut)
{
    const std::string deep = (scratch_.path() / std::string(1100, 'd')).string();
    setenv("XDG_DATA_HOME", deep.c_str(), 1);
    EXPECT_FALSE(InitApplicationData());
    EXPECT_NE(AppData().lastError.find("too long"), std::string::npos);
}

// Sets environment variables (null: unset) for its lifetime, then puts the old values back.
class EnvironmentScope {
public:
    EnvironmentScope(std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
    }
    ~EnvironmentScope()
    {
        for (const auto& [name, old] : saved_) {
            if (old)
                setenv(name.c_str(), old->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Without HOME (or with an empty or relative one) the program's folders lie in the home the
// password database gives the user, never in the shared temporary folder, where another user could
// make config.dat, the settings or the photo database first, or links in their place.
TEST(ProgramFolders, WithoutHomeTheFoldersLieInTheUsersHomeFromThePasswordDatabase)
{
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_TRUE(entry && entry->pw_dir && entry->pw_dir[0] == '/');
    const std::filesystem::path home = entry->pw_dir;
    ScratchFolder shared;
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home"}) {
        EnvironmentScope environment{{"HOME", value},
                                     {"XDG_DATA_HOME", nullptr},
                                     {"XDG_CONFIG_HOME", nullptr},
                                     {"XDG_CACHE_HOME", nullptr},
                                     {"TMPDIR", shared.path().c_str()}};
        const std::string label = value ? std::string("HOME=\"") + value + "\"" : "HOME unset";
        EXPECT_EQ(UserDataFolder(), home / ".local/share" / kUserFolderName) << label;
        EXPECT_EQ(UserConfigFolder(), home / ".config" / kUserFolderName) << label;
        EXPECT_EQ(UserTempFolder(), home / ".cache" / kUserFolderName / "tmp") << label;
        EXPECT_EQ(UserSettings().UserFile(), home / ".config" / kUserFolderName / "settings") << label;
    }
}

// A program folder that another user owns (made there before the user's first start, say) is
// refused: config.dat and the settings are neither read from it nor written into it, and the
// user's file that a link there names stays as it was.
TEST_F(ApplicationDataTest, ADataOrSettingsFolderOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    constexpr uid_t kOtherUser = 65534;
    const std::filesystem::path victim = scratch_.path() / "mine.txt";
    WriteBytes(victim, {'m', 'i', 'n', 'e'});
    for (const char* which : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        const std::filesystem::path base = scratch_.path() / (std::string("shared-") + which);
        const std::filesystem::path folder = base / kUserFolderName;
        std::filesystem::create_directories(folder);
        std::filesystem::create_symlink(victim, folder / "config.dat");
        std::filesystem::create_symlink(victim, folder / "settings");
        ASSERT_EQ(::lchown((folder / "config.dat").c_str(), kOtherUser, kOtherUser), 0);
        ASSERT_EQ(::lchown((folder / "settings").c_str(), kOtherUser, kOtherUser), 0);
        ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
        EnvironmentScope environment{{which, base.c_str()}};
        FreeApplicationData();
        if (std::string(which) == "XDG_DATA_HOME") {
            EXPECT_FALSE(InitApplicationData());
            EXPECT_NE(AppData().lastError.find("another user"), std::string::npos) << AppData().lastError;
        } else {
            EXPECT_FALSE(WriteSettingDword("Program", "Animation", 1));
        }
        EXPECT_EQ(ReadBytes(victim), (std::vector<uint8_t>{'m', 'i', 'n', 'e'})) << which;
        EXPECT_TRUE(std::filesystem::is_symlink(folder / "config.dat")) << which;
        EXPECT_TRUE(std::filesystem::is_symlink(folder / "settings")) << which;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()),
                  2)
            << which;
    }
}

} // namespace
}  // namespace application_data_test
