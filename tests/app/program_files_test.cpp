// The program's own folders and files as a start and the writers of the run leave them: the
// settings file the reader refuses kept aside, folders another user made or swapped refused, links
// never written through, and modes the user's alone whatever the umask.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "album/catalog_file.h"
#include "album/file_operations.h"
#include "album/gps_places.h"
#include "album/photo_database.h"
#include "album/search_criteria.h"
#include "app/contracts/application_data.h"
#include "app/contracts/config_file.h"
#include "app/contracts/temp_files.h"
#include "app_test_support.h"
#include "core/program_folders.h"
#include "dialogs/ratio_presets.h"
#include "output/jpeg_save_presets.h"
#include "output/paper_sizes.h"
#include "ui/settings_store.h"

namespace program_files_test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;
// The most the settings reader takes.
constexpr size_t kSettingsLimit = size_t{16} << 20;

class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }

private:
    mode_t old_;
};

mode_t ModeOf(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Runs `body` in a child process, as the other user when this test runs as root; its exit code
// (100: no user to switch to).
int RunInChild(bool asOtherUser, const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (asOtherUser && (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0))
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

struct ReportingResponder : FileOperationResponder {
    ReplaceAnswer AskReplace(const fs::path&, const fs::path&) override { return ReplaceAnswer::No; }
    void ReportError(const fs::path& item, const char16_t* key, const std::string& detail) override
    {
        reports.push_back(item.string() + " " + std::string(key, key + std::char_traits<char16_t>::length(key)) +
                          " " + detail);
    }
    std::vector<std::string> reports;
};

class ProgramFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_.UseAsHome();
        FreeApplicationData();
        TakeSettingsNotices();
        PhotoDatabase::Clear();
        PhotoDatabase::SetFilePath(scratch_.path() / "data" / kUserFolderName / "PhotoScan.db");
    }
    void TearDown() override
    {
        DeleteTempFiles();
        ProcessTempFolder().Close();
        PhotoDatabase::Clear();
    }
    fs::path Settings() const { return scratch_.path() / "config" / kUserFolderName / "settings"; }

    ScratchFolder scratch_;
};

// A settings file the reader refuses is never replaced by the start's own write: one too large, or
// one the user may not read (run as another user when the test runs as root, whom no mode stops),
// is kept beside byte for byte and told once; the start goes on with the default settings. A file
// just under the reader's limit is not grown past it, so the next start still reads it.
TEST_F(ProgramFilesTest, ASettingsFileTheReaderRefusesIsKeptAsideAndNeverReplaced)
{
    fs::create_directories(Settings().parent_path());
    const std::vector<uint8_t> oversized(kSettingsLimit + 4096, 'x');
    WriteBytes(Settings(), oversized);
    ASSERT_TRUE(InitApplicationData()) << AppData().lastError;
    std::error_code missing;
    EXPECT_EQ(fs::file_size(Settings().string() + ".damaged", missing), oversized.size());
    std::vector<SettingsNotice> notices = TakeSettingsNotices();
    EXPECT_EQ(notices.size(), 1u);
    if (!notices.empty()) {
        EXPECT_EQ(notices[0].keptAs, Settings().string() + ".damaged");
        EXPECT_NE(notices[0].why.find("larger"), std::string::npos) << notices[0].why;
    }
    char16_t path[1024];
    EXPECT_TRUE(ReadSettingString("Program", "Path", nullptr, path, 1024));
    DeleteTempFiles();
    ProcessTempFolder().Close();

    // Near the limit: the start's Path would take it past, so it is not written and the file stays.
    fs::remove(Settings().string() + ".damaged", missing);
    const std::string head = "[Notes]\nLong=string:", tail = "\nShort=dword:7\n";
    std::vector<uint8_t> nearLimit(head.begin(), head.end());
    nearLimit.resize(kSettingsLimit - tail.size() - 40, 'n');
    nearLimit.insert(nearLimit.end(), tail.begin(), tail.end());
    WriteBytes(Settings(), nearLimit);
    for (int start = 0; start < 2; ++start) {
        FreeApplicationData();
        ASSERT_TRUE(InitApplicationData()) << AppData().lastError;
        DeleteTempFiles();
        ProcessTempFolder().Close();
        EXPECT_EQ(fs::file_size(Settings(), missing), nearLimit.size()) << "start " << start;
        EXPECT_FALSE(fs::exists(Settings().string() + ".damaged")) << "start " << start;
    }
    EXPECT_EQ(UserSettings().ReadDword("Notes", "Short"), 7u);
    EXPECT_TRUE(TakeSettingsNotices().empty());

    // Write-only for its owner.
    fs::remove(Settings());
    const std::vector<uint8_t> values = {'[', 'E', 'd', 'i', 't', 'o', 'r', ']', '\n'};
    WriteBytes(Settings(), values);
    ASSERT_EQ(::chmod(Settings().c_str(), 0200), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chmod(scratch_.path().c_str(), 0755), 0);
        for (const char* base : {"config", "data", "cache"})
            for (const auto& entry : fs::recursive_directory_iterator(scratch_.path() / base))
                ASSERT_EQ(::lchown(entry.path().c_str(), kOtherUser, kOtherUser), 0);
        for (const char* base : {"config", "data", "cache"})
            ASSERT_EQ(::chown((scratch_.path() / base).c_str(), kOtherUser, kOtherUser), 0);
    }
    const int code = RunInChild(root, [&] {
        FreeApplicationData();
        int result = InitApplicationData() ? 0 : 1;
        const std::vector<SettingsNotice> told = TakeSettingsNotices();
        if (told.size() != 1 || told[0].keptAs != Settings().string() + ".damaged")
            result |= 2;
        char16_t written[1024];
        if (!ReadSettingString("Program", "Path", nullptr, written, 1024))
            result |= 4;
        DeleteTempFiles();
        return result;
    });
    EXPECT_EQ(code, 0) << "1: start failed, 2: not kept aside and told, 4: no fresh settings; 100: no user";
    const fs::path kept = Settings().string() + ".damaged";
    EXPECT_EQ(ModeOf(kept), 0200u);
    ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
    EXPECT_EQ(ReadBytes(kept), values);
}

// Folders that another user made where the program's would be, before its first start, in base
// folders anyone may write: the settings and the cache folder refuse the start as the data folder
// does, and the place names folder is neither read nor written. The other user is a real process.
TEST_F(ProgramFilesTest, FoldersAnotherUserMadeAreRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's process needs root to start";
    ASSERT_EQ(::chmod(scratch_.path().c_str(), 0755), 0);
    struct Case {
        const char* name;
        const char* variable;
        const char* folder;
        const char* file;      // what the other user leaves inside, if anything
        const char* contents;  // its text; null: place names of theirs
    };
    const Case cases[] = {
        {"settings", "XDG_CONFIG_HOME", kUserFolderName, "settings", "[Editor]\nAutoWizard=dword:0\n"},
        {"cache", "XDG_CACHE_HOME", kUserFolderName, nullptr, nullptr},
        {"place names", "XDG_DATA_HOME", kPlaceNamesFolder, kPlaceNamesFile, nullptr},
    };
    GpsPlaceStore theirs;
    theirs.records.resize(1);
    const std::string theirBytes = theirs.ToBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_.UseAsHome();
        const fs::path shared = scratch_.path() / (std::string("shared-") + c.name);
        fs::create_directories(shared);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        const fs::path planted = shared / c.folder;
        ASSERT_EQ(RunInChild(true, [&] {
                      if (::mkdir(planted.c_str(), 0777) != 0 || ::chmod(planted.c_str(), 0777) != 0)
                          return 1;
                      if (!c.file)
                          return 0;
                      const fs::path inside = planted / c.file;
                      const std::string bytes = c.contents ? c.contents : theirBytes;
                      WriteBytes(inside, std::vector<uint8_t>(bytes.begin(), bytes.end()));
                      return fs::exists(inside) ? 0 : 3;
                  }),
                  0);
        setenv(c.variable, shared.c_str(), 1);
        FreeApplicationData();
        if (std::string(c.name) == "place names") {
            ASSERT_TRUE(InitApplicationData()) << AppData().lastError;
            GpsPlaceStore store;
            ReportingResponder responder;
            EXPECT_FALSE(store.Load(&responder));
            EXPECT_TRUE(store.records.empty());
            ASSERT_EQ(responder.reports.size(), 1u);
            EXPECT_NE(responder.reports[0].find("another user"), std::string::npos) << responder.reports[0];
            store.records.resize(2);
            EXPECT_FALSE(store.Save(&responder));
        } else {
            EXPECT_FALSE(InitApplicationData());
            EXPECT_NE(AppData().lastError.find("another user"), std::string::npos) << AppData().lastError;
            EXPECT_EQ(ReadSettingDword("Editor", "AutoWizard", 1), 1u);
        }
        DeleteTempFiles();
        ProcessTempFolder().Close();
        // Nothing of this user's went into their folder.
        for (const auto& entry : fs::recursive_directory_iterator(planted)) {
            struct stat info {};
            ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, kOtherUser) << entry.path();
        }
        if (c.file && !c.contents)
            EXPECT_EQ(ReadBytes(planted / c.file), std::vector<uint8_t>(theirBytes.begin(), theirBytes.end()));
    }
}

// With the data and settings folders in a base folder another user may write, that user swaps
// them after the start for folders of their own whose config.dat, PhotoScan.db and settings link
// to the user's other files: every save is refused and those files stay as they were. A link the
// user's own folder holds in config.dat's place is not written through either.
TEST_F(ProgramFilesTest, FoldersSwappedAfterTheStartAndLinksGetNoWrite)
{
    const fs::path victims = scratch_.path() / "documents";
    fs::create_directories(victims);
    const std::vector<uint8_t> mine = {'m', 'i', 'n', 'e'};
    for (const char* name : {"one", "two", "three"})
        WriteBytes(victims / name, mine);
    const auto untouched = [&] {
        for (const char* name : {"one", "two", "three"})
            EXPECT_EQ(ReadBytes(victims / name), mine) << name;
    };

    // A link in the user's own folder, made while the program runs.
    ASSERT_TRUE(InitApplicationData()) << AppData().lastError;
    ASSERT_TRUE(PhotoDatabase::LoadFromBytes(nullptr, 0));
    const fs::path config = AppData().configPath;
    fs::remove(config);
    fs::create_symlink(victims / "one", config);
    fs::create_symlink(victims / "two", PhotoDatabase::FilePath());
    fs::remove(Settings());
    fs::create_symlink(victims / "three", Settings());
    AppData().config.favourites.push_back(FavouriteRecord{});
    EXPECT_FALSE(SaveConfigFile());
    EXPECT_NE(AppData().lastError.find("symbolic link"), std::string::npos) << AppData().lastError;
    EXPECT_FALSE(PhotoDatabase::Save());
    EXPECT_FALSE(WriteSettingDword("Editor", "AutoWizard", 0));
    untouched();
    EXPECT_TRUE(fs::is_symlink(config));
    DeleteTempFiles();
    ProcessTempFolder().Close();

    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's process needs root to start";
    for (const char* name : {"one", "two", "three"})
        WriteBytes(victims / name, mine);
    ASSERT_EQ(::chmod(scratch_.path().c_str(), 0777), 0);  // the user's home, writable by anyone
    for (const char* base : {"data", "config"})
        ASSERT_EQ(::chmod((scratch_.path() / base).c_str(), 0777), 0);
    fs::remove(config);
    fs::remove(PhotoDatabase::FilePath());
    fs::remove(Settings());
    FreeApplicationData();
    ASSERT_TRUE(InitApplicationData()) << AppData().lastError;
    ASSERT_TRUE(PhotoDatabase::LoadFromBytes(nullptr, 0));
    const fs::path data = AppData().dataFolder;
    const fs::path settingsFolder = Settings().parent_path();
    ASSERT_EQ(RunInChild(true, [&] {
                  std::error_code error;
                  for (const fs::path& folder : {data, settingsFolder}) {
                      fs::rename(folder, folder.string() + ".old", error);
                      if (error || ::mkdir(folder.c_str(), 0755) != 0)
                          return 1;
                  }
                  fs::create_symlink(victims / "one", data / "config.dat", error);
                  fs::create_symlink(victims / "two", data / "PhotoScan.db", error);
                  fs::create_symlink(victims / "three", settingsFolder / "settings", error);
                  return error ? 2 : 0;
              }),
              0);
    AppData().config.favourites.push_back(FavouriteRecord{});
    EXPECT_FALSE(SaveConfigFile());
    EXPECT_NE(AppData().lastError.find("another user"), std::string::npos) << AppData().lastError;
    EXPECT_FALSE(PhotoDatabase::Save());
    EXPECT_FALSE(WriteSettingDword("Editor", "AutoWizard", 0));
    untouched();
}

// The photo database is read only from the user's own file: a link at its name, even to a database
// of the user's elsewhere, gives no records, as a link there is never written through either; the
// same bytes in a file of its own are read.
TEST_F(ProgramFilesTest, ADatabaseLinkedFromElsewhereIsNotRead)
{
    ASSERT_TRUE(InitApplicationData()) << AppData().lastError;
    ASSERT_TRUE(PhotoDatabase::LoadFromBytes(nullptr, 0));
    PhotoRecordData record;
    record.header.marker = kPhotoRecordMarker;
    record.header.lengthWord = kPhotoRecordLiveBit;
    record.path = u"/elsewhere/a.jpg";
    record.header.pathHash = HashPhotoPath(record.path);
    record.UpdateLengths();
    ASSERT_TRUE(PhotoDatabase::Append(record));
    const fs::path elsewhere = scratch_.path() / "elsewhere.db";
    const std::vector<uint8_t> bytes = PhotoDatabase::SavedBytes();
    WriteBytes(elsewhere, bytes);
    fs::create_symlink(elsewhere, PhotoDatabase::FilePath());

    ASSERT_TRUE(PhotoDatabase::LoadFromBytes(nullptr, 0));
    ASSERT_TRUE(PhotoDatabase::Load());
    EXPECT_EQ(PhotoDatabase::RecordCount(), 0u);
    EXPECT_FALSE(PhotoDatabase::Save());
    EXPECT_EQ(ReadBytes(elsewhere), bytes);

    fs::remove(PhotoDatabase::FilePath());
    WriteBytes(PhotoDatabase::FilePath(), bytes);
    ASSERT_TRUE(PhotoDatabase::Load());
    EXPECT_EQ(PhotoDatabase::RecordCount(), 1u);
}

// Under umask 000 every folder and file the program makes for itself is the user's alone: folders
// 0700, files 0600. A file an earlier umask left writable by others loses those bits when it is
// written again.
TEST_F(ProgramFilesTest, UnderUmask000FoldersAndFilesAreTheUsersAlone)
{
    {
        UmaskScope umask(0);
        ASSERT_TRUE(InitApplicationData()) << AppData().lastError;
        ASSERT_TRUE(WriteSettingDword("Editor", "AutoWizard", 0));
        ASSERT_TRUE(SaveConfigFile());
        ASSERT_TRUE(PhotoDatabase::LoadFromBytes(nullptr, 0));
        PhotoDatabase::Save();  // an empty store writes an empty file
        CSearchNode catalogs;
        ASSERT_TRUE(SaveCatalogs(catalogs));
        GpsPlaceStore places;
        ASSERT_TRUE(places.MakePath());
        ASSERT_TRUE(places.Save());
        JpegPresetStore jpeg;
        ASSERT_TRUE(jpeg.Save()) << jpeg.lastError;
        PaperSizeStore papers;
        ASSERT_TRUE(papers.Save()) << papers.lastError;
        RatioPresetList ratios;
        ASSERT_TRUE(ratios.Save()) << ratios.LastError();
    }
    const fs::path home = scratch_.path();
    const fs::path data = home / "data" / kUserFolderName;
    const std::vector<fs::path> folders = {home / "data",  data,          home / "config", Settings().parent_path(),
                                           home / "cache", home / "cache" / kUserFolderName, UserTempFolder(),
                                           ProcessTempFolder().InstanceFolder(), home / "data" / kPlaceNamesFolder};
    for (const fs::path& folder : folders)
        EXPECT_EQ(ModeOf(folder), 0700u) << folder;
    const std::vector<fs::path> files = {Settings(),
                                         Settings().string() + ".lock",
                                         data / "config.dat",
                                         data / "PhotoScan.db",
                                         data / "UserSearchTree.db",
                                         data / JpegPresetStore::kFileName,
                                         data / PaperSizeStore::kFileName,
                                         data / RatioPresetList::kFileName,
                                         home / "data" / kPlaceNamesFolder / kPlaceNamesFile};
    for (const fs::path& file : files)
        EXPECT_EQ(ModeOf(file), 0600u) << file;

    for (const fs::path& file : {Settings(), data / "config.dat"})
        ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    ASSERT_TRUE(WriteSettingDword("Editor", "AutoWizard", 1));
    ASSERT_TRUE(SaveConfigFile());
    EXPECT_EQ(ModeOf(Settings()), 0644u);
    EXPECT_EQ(ModeOf(data / "config.dat"), 0644u);
}

} // namespace
}  // namespace program_files_test
