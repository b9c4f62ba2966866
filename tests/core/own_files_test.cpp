// The writer and reader of the program's own files: what is at the name or what the folder became
// is never written through or over, the folder checked at Open is the one the rename lands in, and
// modes stay the user's alone whatever the umask.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "core/own_files.h"

namespace own_files_test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;

// Sets the process's umask for its lifetime.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }

private:
    mode_t old_;
};

class OwnFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "dv-own-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        folder_ = base_ / "Orvelle";
        std::string error;
        ASSERT_TRUE(MakeOwnFolder(folder_, &error)) << error;
    }
    void TearDown() override { fs::remove_all(base_); }

    static void Put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    static std::string Get(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static bool WriteText(const fs::path& path, const std::string& text, std::string* error = nullptr)
    {
        return WriteOwnFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), error);
    }
    static mode_t ModeOf(const fs::path& path)
    {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.insert(entry.path().filename().string());
        return names;
    }

    fs::path base_;
    fs::path folder_;
};

// Whatever is at the name that is not a regular file of the user's stays as it is, and so does
// every file it could lead to; no temporary is left beside. The reader refuses the same names,
// without waiting on a pipe.
TEST_F(OwnFilesTest, WhatIsNotARegularFileOfTheUsersIsNeitherWrittenThroughNorOver)
{
    const bool root = ::geteuid() == 0;
    const fs::path victim = base_ / "mine.txt";
    struct Case {
        const char* name;
        void (*plant)(const fs::path& at, const fs::path& victim);
        bool needsRoot;
    };
    const Case cases[] = {
        {"a link to the user's other file", [](const fs::path& at, const fs::path& v) { fs::create_symlink(v, at); }},
        {"a dangling link",
         [](const fs::path& at, const fs::path& v) { fs::create_symlink(v.parent_path() / "made-there", at); }},
        {"a pipe", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
        {"another user's file",
         [](const fs::path& at, const fs::path&) {
             Put(at, "theirs");
             ASSERT_EQ(::chown(at.c_str(), kOtherUser, kOtherUser), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root)
            continue;
        Put(victim, "mine");
        const fs::path file = folder_ / "settings";
        c.plant(file, victim);
        const fs::file_status before = fs::symlink_status(file);
        std::string error;
        EXPECT_FALSE(WriteText(file, "new", &error));
        EXPECT_NE(error.find(file.string()), std::string::npos) << error;
        EXPECT_EQ(fs::symlink_status(file).type(), before.type());
        EXPECT_EQ(Get(victim), "mine");
        EXPECT_FALSE(fs::exists(base_ / "made-there"));
        EXPECT_EQ(Names(), std::set<std::string>{"settings"});

        std::vector<uint8_t> bytes;
        std::string why;
        EXPECT_EQ(ReadOwnFile(file, 1024, &bytes, &why), OwnFileRead::kRefused);
        EXPECT_TRUE(bytes.empty());
        fs::remove_all(file);
    }
}

// The folder is checked at every write, and the rename lands in the folder that was checked: one
// swapped after Open for a link to another folder of the user's gets nothing; a folder of another
// user's, or one others may write, is refused.
TEST_F(OwnFilesTest, TheFolderIsCheckedAtEachWriteAndKeptByItsDescriptor)
{
    const fs::path file = folder_ / "config.dat";
    ASSERT_TRUE(WriteText(file, "first"));

    OwnFileWriter writer;
    ASSERT_TRUE(writer.Open(file)) << writer.Error();
    ASSERT_TRUE(writer.Write("second", 6));
    const fs::path moved = base_ / "moved";
    const fs::path elsewhere = base_ / "elsewhere";
    fs::create_directory(elsewhere);
    Put(elsewhere / "config.dat", "the user's other file");
    fs::rename(folder_, moved);
    fs::create_directory_symlink(elsewhere, folder_);
    ASSERT_TRUE(writer.Commit()) << writer.Error();
    EXPECT_EQ(Get(moved / "config.dat"), "second");
    EXPECT_EQ(Get(elsewhere / "config.dat"), "the user's other file");
    // Through the link the folder is refused now.
    std::string error;
    EXPECT_FALSE(WriteText(file, "third", &error));
    EXPECT_NE(error.find("is not a folder"), std::string::npos) << error;
    EXPECT_EQ(Get(elsewhere / "config.dat"), "the user's other file");
    fs::remove(folder_);
    fs::rename(moved, folder_);

    ASSERT_EQ(::chmod(folder_.c_str(), 0777), 0);
    EXPECT_FALSE(WriteText(file, "fourth", &error));
    EXPECT_NE(error.find("other users"), std::string::npos) << error;
    std::vector<uint8_t> bytes;
    std::string why;
    EXPECT_EQ(ReadOwnFile(file, 1024, &bytes, &why), OwnFileRead::kRefused);
    ASSERT_EQ(::chmod(folder_.c_str(), 0700), 0);

    // Made others' writable between Open and Commit: the commit is refused, the file stays.
    ASSERT_TRUE(writer.Open(file));
    ASSERT_TRUE(writer.Write("fifth", 5));
    ASSERT_EQ(::chmod(folder_.c_str(), 0770), 0);
    EXPECT_FALSE(writer.Commit());
    ASSERT_EQ(::chmod(folder_.c_str(), 0700), 0);
    EXPECT_EQ(Get(file), "second");
    EXPECT_EQ(Names(), std::set<std::string>{"config.dat"});

    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder_.c_str(), kOtherUser, kOtherUser), 0);
        EXPECT_FALSE(WriteText(file, "sixth", &error));
        EXPECT_NE(error.find("another user"), std::string::npos) << error;
        EXPECT_FALSE(MakeOwnFolder(folder_, &error));
        EXPECT_EQ(Get(file), "second");
    }
}

// Under umask 000 the folders made are 0700 and a new file 0600; a file that an earlier umask left
// writable by others loses those bits when it is rewritten, keeping the rest of its mode, and a
// folder of the user's that others may write is closed when it is made again.
TEST_F(OwnFilesTest, ModesAreTheUsersAloneWhateverTheUmask)
{
    UmaskScope umask(0);
    const fs::path deep = base_ / "new-base" / "share" / "Orvelle";
    std::string error;
    ASSERT_TRUE(MakeOwnFolder(deep, &error)) << error;
    for (const fs::path& made : {base_ / "new-base", base_ / "new-base" / "share", deep})
        EXPECT_EQ(ModeOf(made), 0700u) << made;
    ASSERT_TRUE(WriteText(deep / "settings", "new"));
    EXPECT_EQ(ModeOf(deep / "settings"), 0600u);

    const fs::path old = folder_ / "PhotoScan.db";
    Put(old, "written under umask 000");
    ASSERT_EQ(::chmod(old.c_str(), 0666), 0);
    ASSERT_TRUE(WriteText(old, "rewritten"));
    EXPECT_EQ(ModeOf(old), 0644u);
    ASSERT_EQ(::chmod(old.c_str(), 04640), 0);
    ASSERT_TRUE(WriteText(old, "again"));
    EXPECT_EQ(ModeOf(old), 0640u);

    ASSERT_EQ(::chmod(folder_.c_str(), 0777), 0);
    ASSERT_TRUE(MakeOwnFolder(folder_, &error)) << error;
    EXPECT_EQ(ModeOf(folder_), 0755u);

    // The lock and the log are made the same way, and never through a link.
    const int lock = OpenOwnLockFile(folder_ / "settings.lock", &error);
    ASSERT_GE(lock, 0) << error;
    ::close(lock);
    EXPECT_EQ(ModeOf(folder_ / "settings.lock"), 0600u);
    fs::create_symlink(base_ / "victim.log", folder_ / "program.log");
    EXPECT_LT(OpenOwnFileForAppend(folder_ / "program.log"), 0);
    EXPECT_FALSE(fs::exists(base_ / "victim.log"));
}

} // namespace
}  // namespace own_files_test
