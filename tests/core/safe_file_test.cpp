#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "core/safe_file.h"

namespace safe_file_test {
namespace {

namespace fs = std::filesystem;

class SafeFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "dv-safe-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override
    {
        SetUnnamedTemporariesAllowed(true);
        fs::remove_all(folder_);
    }

    static void Put(const fs::path& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string Get(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static bool WriteText(const fs::path& path, const std::string& text)
    {
        return WriteFileSafely(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    std::set<std::string> Names(const fs::path& folder = {}) const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.empty() ? folder_ : folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    fs::path folder_;
};

// Whether the folder's filesystem takes user attributes; the checks that need them say so when not.
bool TakesUserAttributes(const fs::path& file)
{
    return ::setxattr(file.c_str(), "user.dv.probe", "1", 1, 0) == 0 &&
           ::removexattr(file.c_str(), "user.dv.probe") == 0;
}

std::string Attribute(const fs::path& file, const char* name)
{
    char value[256];
    const ssize_t n = ::getxattr(file.c_str(), name, value, sizeof(value));
    return n < 0 ? std::string("<none>") : std::string(value, static_cast<size_t>(n));
}

unsigned ModeOf(const fs::path& file)
{
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(SafeFileTest, ReplacesTheTargetOfLinksKeepingModeAndAttributes)
{
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporary" : "named temporary");
        SetUnnamedTemporariesAllowed(unnamed);
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "photos");
        const fs::path photo = folder_ / "photos" / "photo.jpg";
        Put(photo, "old contents");
        ASSERT_EQ(::chmod(photo.c_str(), 0640), 0);
        const bool attributes = TakesUserAttributes(photo);
        if (attributes)
            ASSERT_EQ(::setxattr(photo.c_str(), "user.dv.note", "kept", 4, 0), 0);
        else
            std::printf("[  NOTE    ] %s takes no user attributes: their check is skipped\n", folder_.c_str());
        // A relative link, a link to that link, and a link from another folder.
        fs::create_symlink("photos/photo.jpg", folder_ / "near.jpg");
        fs::create_symlink("near.jpg", folder_ / "chain.jpg");
        fs::create_directories(folder_ / "album");
        fs::create_symlink(photo, folder_ / "album" / "far.jpg");

        for (const char* link : {"near.jpg", "chain.jpg", "album/far.jpg"}) {
            const std::string text = std::string("written through ") + link;
            ASSERT_TRUE(WriteText(folder_ / link, text)) << link;
            EXPECT_TRUE(fs::is_symlink(folder_ / link)) << link;
            EXPECT_EQ(Get(photo), text);
            EXPECT_EQ(ModeOf(photo), 0640u);
            if (attributes) {
                EXPECT_EQ(Attribute(photo, "user.dv.note"), "kept");
            }
        }
        EXPECT_EQ(fs::read_symlink(folder_ / "near.jpg"), "photos/photo.jpg");
        EXPECT_EQ(fs::read_symlink(folder_ / "chain.jpg"), "near.jpg");
        EXPECT_EQ(Names(), (std::set<std::string>{"album", "chain.jpg", "near.jpg", "photos"}));
        EXPECT_EQ(Names(folder_ / "photos"), std::set<std::string>{"photo.jpg"}) << "a temporary was left";

        // A dangling link gets its target created; the link stays.
        fs::create_symlink("photos/new.jpg", folder_ / "dangling.jpg");
        ASSERT_TRUE(WriteText(folder_ / "dangling.jpg", "new"));
        EXPECT_TRUE(fs::is_symlink(folder_ / "dangling.jpg"));
        EXPECT_EQ(Get(folder_ / "photos" / "new.jpg"), "new");
        const mode_t mask = ::umask(022);
        ::umask(mask);
        EXPECT_EQ(ModeOf(folder_ / "photos" / "new.jpg"), 0666u & ~mask);
    }
}

TEST_F(SafeFileTest, FailuresLeaveTheOldFileAndNoTemporary)
{
    const fs::path photo = folder_ / "photo.png";
    Put(photo, "old contents");
    for (bool unnamed : {true, false}) {
        SetUnnamedTemporariesAllowed(unnamed);
        {
            SafeFileWriter writer;
            ASSERT_TRUE(writer.Open(photo));
            ASSERT_TRUE(writer.Write("partial", 7));
        }  // abandoned without commit
        EXPECT_EQ(Get(photo), "old contents");
        EXPECT_EQ(Names(), std::set<std::string>{"photo.png"});
    }

    fs::create_symlink("loop-b", folder_ / "loop-a");
    fs::create_symlink("loop-a", folder_ / "loop-b");
    SafeFileWriter looped;
    EXPECT_FALSE(looped.Open(folder_ / "loop-a"));
    EXPECT_FALSE(looped.Error().empty());
    SafeFileWriter intoFolder;
    EXPECT_FALSE(intoFolder.Open(folder_));
    EXPECT_FALSE(WriteText(folder_ / "missing" / "photo.png", "x"));
    EXPECT_FALSE(SafeFileWriter().Commit());

    // Devices are written directly, and a full one is a failure that says why.
    if (fs::exists("/dev/full")) {
        SafeFileWriter full;
        ASSERT_TRUE(full.Open("/dev/full"));
        std::string block(1 << 16, 'x');
        full.Write(block.data(), block.size());
        EXPECT_FALSE(full.Commit());
        EXPECT_NE(full.Error().find(std::strerror(ENOSPC)), std::string::npos) << full.Error();
    }

    // A disk that fills up while the new contents are written: the system's reason reaches the
    // caller, and the old file stays.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit full = before;
    full.rlim_cur = 4096;
    const sighandler_t oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    const std::string large(1 << 16, 'y');
    std::string why;
    const bool written =
        WriteFileSafely(photo, reinterpret_cast<const uint8_t*>(large.data()), large.size(), &why);
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_NE(why.find(std::strerror(EFBIG)), std::string::npos) << why;
    EXPECT_EQ(Get(photo), "old contents");
    EXPECT_EQ(Names(), (std::set<std::string>{"loop-a", "loop-b", "photo.png"}));
}

// A photo the user may write, in a folder the user may not: nothing is replaced, and the writer
// says that the folder is the obstacle. Run in a child as an unprivileged user when the test runs
// as root (whom no folder mode stops); other failures do not say so.
TEST_F(SafeFileTest, AFolderThatTakesNoNewFileIsToldApart)
{
    const fs::path photo = folder_ / "photo.jpg";
    Put(photo, "old contents");
    ASSERT_EQ(::chmod(photo.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(10);
        int code = 0;
        for (bool unnamed : {true, false}) {
            SetUnnamedTemporariesAllowed(unnamed);
            SafeFileWriter writer;
            if (writer.Open(photo))
                code |= 1;
            else if (!writer.FolderNotWritable())
                code |= 2;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(folder_.c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened anyway, 2: not told as the folder, 10: no user to switch to";
    EXPECT_EQ(Get(photo), "old contents");
    EXPECT_EQ(Names(), std::set<std::string>{"photo.jpg"});

    SafeFileWriter missing;
    EXPECT_FALSE(missing.Open(folder_ / "gone" / "photo.jpg"));
    EXPECT_FALSE(missing.FolderNotWritable());
    SafeFileWriter intoFolder;
    EXPECT_FALSE(intoFolder.Open(folder_));
    EXPECT_FALSE(intoFolder.FolderNotWritable());
}

// A file its user may not write stays as it is, although its folder would take the new one: one
// without any write bit (the user's read-only mark, kept from root too) and, for an unprivileged
// user, one whose owner's bits lack the write bit, or one owned by another user. The unprivileged cases run in a child that drops to nobody when
// the test runs as root; a file the user may write is still replaced, and nothing is left behind.
TEST_F(SafeFileTest, AFileTheUserMayNotWriteIsNotReplaced)
{
    const bool root = ::geteuid() == 0;
    ASSERT_EQ(::chmod(folder_.c_str(), 0777), 0);
    struct Case {
        const char* name;
        mode_t mode;
        bool ownedByRoot;  // made so only when the test runs as root
        bool replaced;
    };
    const Case cases[] = {
        {"read-only.jpg", 0444, false, false},
        {"owner-read-only.jpg", 0464, false, false},
        {"others.jpg", 0644, true, false},
        {"writable.jpg", 0644, false, true},
    };
    for (const Case& c : cases) {
        const fs::path file = folder_ / c.name;
        Put(file, "old contents");
        if (root && !c.ownedByRoot)
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0) << c.name;
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0) << c.name;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        int code = 0;
        for (size_t i = 0; i < std::size(cases); ++i) {
            if (cases[i].ownedByRoot && !root)
                continue;
            for (bool unnamed : {true, false}) {
                SetUnnamedTemporariesAllowed(unnamed);
                SafeFileWriter writer;
                const bool written = writer.Open(folder_ / cases[i].name) && writer.Write("new", 3) && writer.Commit();
                if (written != cases[i].replaced || writer.TargetWriteProtected() == cases[i].replaced ||
                    writer.FolderNotWritable())
                    code |= 1 << i;
            }
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bit i: case i went wrong for an unprivileged user; 100: no user to switch to";
    for (const Case& c : cases)
        if (!c.ownedByRoot || root)
            EXPECT_EQ(Get(folder_ / c.name), c.replaced ? "new" : "old contents") << c.name;

    // This process's own user, root or not: a file without any write bit is refused with a reason
    // that says so, and is written again once it has a write bit.
    const fs::path marked = folder_ / "read-only.jpg";
    std::string why;
    EXPECT_FALSE(WriteFileSafely(marked, reinterpret_cast<const uint8_t*>("x"), 1, &why));
    EXPECT_NE(why.find("write-protected"), std::string::npos) << why;
    EXPECT_EQ(Get(marked), "old contents");
    EXPECT_EQ(ModeOf(marked), 0444u);
    EXPECT_EQ(WriteProtection(marked), EACCES);
    // A write that began before the mark was set does not replace the file either.
    ASSERT_EQ(::chmod(marked.c_str(), 0644), 0);
    SafeFileWriter late;
    ASSERT_TRUE(late.Open(marked));
    ASSERT_TRUE(late.Write("late", 4));
    ASSERT_EQ(::chmod(marked.c_str(), 0444), 0);
    EXPECT_FALSE(late.Commit());
    EXPECT_TRUE(late.TargetWriteProtected());
    EXPECT_EQ(Get(marked), "old contents");
    ASSERT_EQ(::chmod(marked.c_str(), 0644), 0);
    EXPECT_EQ(WriteProtection(marked), 0);
    EXPECT_TRUE(WriteText(marked, "mine"));
    EXPECT_EQ(Get(marked), "mine");
    for (const std::string& name : Names())
        EXPECT_EQ(name.find(".partial-"), std::string::npos) << name;
}

TEST_F(SafeFileTest, TemporaryNamesAreRecognised)
{
    struct Case {
        const char* name;
        bool recognised;
        pid_t pid;
        uint64_t start;
    } cases[] = {
        {".photo.jpg.partial-1234-5678-abcd0123", true, 1234, 5678},
        {".a.partial-b.partial-7-0-zzzzzzzz", true, 7, 0},
        {"photo.jpg.partial-1234-5678-abcd0123", false, 0, 0},    // not hidden
        {".photo.jpg.partial-1234-5678-abcd012", false, 0, 0},    // short random part
        {".photo.jpg.partial-1234-5678-ABCD0123", false, 0, 0},   // foreign alphabet
        {".photo.jpg.partial-0-5678-abcd0123", false, 0, 0},      // no process 0
        {".photo.jpg.partial--5-5678-abcd0123", false, 0, 0},
        {".photo.jpg.partial-99999999999999-1-abcd0123", false, 0, 0},
        {".photo.jpg.partial-12-abcd0123", false, 0, 0},
        {".partial-12-3-abcd0123", false, 0, 0},                 // no file name before the mark
        {".a.png.partial-12-3-abcd0123.png", true, 12, 3},       // an encoder's, with its extension
        {".a.png.partial-12-3-abcd0123png", false, 0, 0},
        {".a.png.partial-12-3-abcd0123.", false, 0, 0},
        {".a.png.partial-12-3-abcd0123.p-g", false, 0, 0},
        {".a.png.partial-12-3-abcd0123.abcdefghijk", false, 0, 0},  // longer than any extension
    };
    for (const Case& c : cases) {
        pid_t pid = 0;
        uint64_t start = 0;
        EXPECT_EQ(ParseTemporaryName(c.name, &pid, &start), c.recognised) << c.name;
        if (c.recognised) {
            EXPECT_EQ(pid, c.pid) << c.name;
            EXPECT_EQ(start, c.start) << c.name;
        }
    }
}

TEST_F(SafeFileTest, NextWriteRemovesTemporariesOfDeadWritersOnly)
{
    SetUnnamedTemporariesAllowed(false);
    const fs::path photo = folder_ / "photo.jpg";
    Put(photo, "old contents");
    // A writer that dies in the middle of its write.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SafeFileWriter writer;
        _exit(writer.Open(photo) && writer.Write("half", 4) && std::fflush(writer.Stream()) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::set<std::string> names = Names();
    ASSERT_EQ(names.size(), 2u);
    names.erase("photo.jpg");
    pid_t pid = 0;
    uint64_t start = 0;
    ASSERT_TRUE(ParseTemporaryName(*names.begin(), &pid, &start));
    EXPECT_EQ(pid, child);

    // A temporary of a process that reused a live pid (ours) but started at another time is stale
    // too; an unrelated hidden file stays.
    const std::string reused = ".other.jpg.partial-" + std::to_string(::getpid()) + "-1-abcdefgh";
    Put(folder_ / reused, "stale");
    Put(folder_ / ".photo.jpg.partial-notes", "mine");

    // A writer of this process, still at work, keeps its temporary.
    SafeFileWriter live;
    ASSERT_TRUE(live.Open(folder_ / "other.jpg"));
    ASSERT_TRUE(live.Write("live", 4));

    ASSERT_TRUE(WriteText(photo, "new contents"));
    names = Names();
    EXPECT_EQ(names.count(reused), 0u);
    EXPECT_EQ(names.count(".photo.jpg.partial-notes"), 1u);
    EXPECT_EQ(names.size(), 3u) << "the live writer's temporary must stay";
    EXPECT_EQ(Get(photo), "new contents");

    ASSERT_TRUE(live.Commit());
    EXPECT_EQ(Get(folder_ / "other.jpg"), "live");
    EXPECT_EQ(Names(), (std::set<std::string>{".photo.jpg.partial-notes", "other.jpg", "photo.jpg"}));
}

} // namespace
}  // namespace safe_file_test
