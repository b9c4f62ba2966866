// The album's file operations on real folders: names never put onto themselves, replacing only
// after yes, moves across file systems, renames that never replace, and the trash as the desktop's
// own tools read it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "album/file_operations.h"
#include "album_test_support.h"
#include "core/folder_reads.h"
#include "core/safe_file.h"

namespace fs = std::filesystem;
using album_test::ReadText;
using album_test::TempFolder;
using album_test::WriteText;

namespace file_operations_test {
namespace {

class ScriptedResponder final : public FileOperationResponder {
public:
    explicit ScriptedResponder(std::vector<ReplaceAnswer> answers = {}) : answers_(std::move(answers)) {}

    ReplaceAnswer AskReplace(const fs::path& source, const fs::path& target) override
    {
        asked.push_back(target);
        return next_ < answers_.size() ? answers_[next_++] : ReplaceAnswer::No;
    }
    void ReportError(const fs::path& item, const char16_t* messageKey, const std::string& detail) override
    {
        errors.emplace_back(messageKey);
    }

    std::vector<fs::path> asked;
    std::vector<std::u16string> errors;

private:
    std::vector<ReplaceAnswer> answers_;
    size_t next_ = 0;
};

// Points the user's data folder at a private one for the scope of a test.
class PrivateDataHome {
public:
    explicit PrivateDataHome(const fs::path& folder)
    {
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            old_ = old, had_ = true;
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~PrivateDataHome()
    {
        if (had_)
            setenv("XDG_DATA_HOME", old_.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

private:
    std::string old_;
    bool had_ = false;
};

}  // namespace

TEST(FileOperations, NothingIsPutOntoItself)
{
    TempFolder folder;
    WriteText(folder / "a.jpg", "photo");
    fs::create_directories(folder / "album" / "inner");
    WriteText(folder / "album" / "inner" / "x.png", "x");
    ScriptedResponder responder;

    // A copy into its own folder takes the next free "(n)" name; folders keep their whole name.
    FileOperationResult r = CopyFiles({folder / "a.jpg", folder / "a.jpg", folder / "album"}, folder.path(), &responder);
    EXPECT_EQ(r.done, 3);
    EXPECT_EQ(ReadText(folder / "a (2).jpg"), "photo");
    EXPECT_EQ(ReadText(folder / "a (3).jpg"), "photo");
    EXPECT_EQ(ReadText(folder / "album (2)" / "inner" / "x.png"), "x");
    EXPECT_TRUE(responder.asked.empty());

    // A move into its own folder does nothing; a folder never goes into itself.
    r = MoveFiles({folder / "a.jpg"}, folder.path(), &responder);
    EXPECT_EQ(r.skipped, 1);
    EXPECT_TRUE(fs::exists(folder / "a.jpg"));
    const struct {
        const char* what;
        fs::path into;
        bool move;
    } intoItself[] = {
        {"copy into itself", folder / "album", false},
        {"copy into its subfolder", folder / "album" / "inner", false},
        {"move into its subfolder", folder / "album" / "inner", true},
        {"move by a path with a dot", folder / "album" / "." / "inner", true},
    };
    for (const auto& c : intoItself) {
        responder.errors.clear();
        r = c.move ? MoveFiles({folder / "album"}, c.into, &responder) : CopyFiles({folder / "album"}, c.into, &responder);
        EXPECT_EQ(r.failed, 1) << c.what;
        ASSERT_EQ(responder.errors.size(), 1u) << c.what;
        EXPECT_EQ(responder.errors[0], u"fileop_intoitself") << c.what;
        EXPECT_FALSE(fs::exists(folder / "album" / "inner" / "album")) << c.what;
    }
    EXPECT_EQ(ReadText(folder / "album" / "inner" / "x.png"), "x");
}

TEST(FileOperations, ReplacesOnlyAfterYes)
{
    TempFolder from, to;
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) {
        WriteText(from / name, std::string("new ") + name);
        WriteText(to / name, std::string("old ") + name);
    }
    const std::vector<fs::path> items{from / "1.jpg", from / "2.jpg", from / "3.jpg"};

    // No keeps the old file; Yes replaces it; Cancel stops before the rest.
    ScriptedResponder copyAnswers({ReplaceAnswer::No, ReplaceAnswer::Yes, ReplaceAnswer::Cancel});
    FileOperationResult r = CopyFiles(items, to.path(), &copyAnswers);
    EXPECT_EQ(copyAnswers.asked.size(), 3u);
    EXPECT_EQ(r.skipped, 1);
    EXPECT_EQ(r.done, 1);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(ReadText(to / "1.jpg"), "old 1.jpg");
    EXPECT_EQ(ReadText(to / "2.jpg"), "new 2.jpg");
    EXPECT_EQ(ReadText(to / "3.jpg"), "old 3.jpg");

    // Without a responder nothing is replaced.
    r = MoveFiles(items, to.path(), nullptr);
    EXPECT_EQ(r.skipped, 3);
    EXPECT_EQ(ReadText(from / "1.jpg"), "new 1.jpg");

    ScriptedResponder moveAnswers({ReplaceAnswer::Yes, ReplaceAnswer::No});
    r = MoveFiles({from / "1.jpg", from / "3.jpg"}, to.path(), &moveAnswers);
    EXPECT_EQ(ReadText(to / "1.jpg"), "new 1.jpg");
    EXPECT_FALSE(fs::exists(from / "1.jpg"));
    EXPECT_EQ(ReadText(to / "3.jpg"), "old 3.jpg");
    EXPECT_TRUE(fs::exists(from / "3.jpg"));

    // A folder and a file never replace each other, even after yes.
    fs::create_directory(from / "2.jpg.d");
    fs::create_directory(to / "clash");
    WriteText(from / "clash", "file");
    ScriptedResponder yes({ReplaceAnswer::Yes});
    r = CopyFiles({from / "clash"}, to.path(), &yes);
    EXPECT_EQ(r.failed, 1);
    EXPECT_TRUE(fs::is_directory(to / "clash"));
    ASSERT_EQ(yes.errors.size(), 1u);
    EXPECT_EQ(yes.errors[0], u"fileop_kindclash");
}

TEST(FileOperations, MovesFoldersAndCrossesFileSystems)
{
    TempFolder from, to;
    fs::create_directories(from / "trip" / "day1");
    WriteText(from / "trip" / "day1" / "a.jpg", "a");
    fs::create_symlink("day1/a.jpg", from / "trip" / "latest.jpg");
    ScriptedResponder responder;
    FileOperationResult r = MoveFiles({from / "trip"}, to.path(), &responder);
    EXPECT_EQ(r.done, 1);
    EXPECT_FALSE(fs::exists(from / "trip"));
    EXPECT_EQ(ReadText(to / "trip" / "latest.jpg"), "a");

    // A pipe is refused rather than read (which would block).
    ASSERT_EQ(mkfifo((from / "pipe").c_str(), 0600), 0);
    r = CopyFiles({from / "pipe"}, to.path(), &responder);
    EXPECT_EQ(r.failed, 1);
    EXPECT_FALSE(fs::exists(to / "pipe"));

    struct stat shm{}, tmp{};
    if (stat("/dev/shm", &shm) != 0 || stat(to.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "needs /dev/shm on another file system than the temporary folder";
    std::string pattern = "/dev/shm/dv-album-XXXXXX";
    const fs::path other = mkdtemp(pattern.data());
    WriteText(other / "b.jpg", "bytes of b");
    fs::create_directories(other / "set" / "inner");
    WriteText(other / "set" / "inner" / "c.jpg", "c");
    const auto mtime = fs::last_write_time(other / "b.jpg") - std::chrono::hours(30);
    fs::last_write_time(other / "b.jpg", mtime);
    r = MoveFiles({other / "b.jpg", other / "set"}, to.path(), &responder);
    EXPECT_EQ(r.done, 2);
    EXPECT_EQ(ReadText(to / "b.jpg"), "bytes of b");
    EXPECT_EQ(fs::last_write_time(to / "b.jpg"), mtime);
    EXPECT_EQ(ReadText(to / "set" / "inner" / "c.jpg"), "c");
    EXPECT_FALSE(fs::exists(other / "b.jpg"));
    EXPECT_FALSE(fs::exists(other / "set"));
    fs::remove_all(other);
}

// A move of many files to another file system syncs each copy's data as it is written, but the
// folder that names the copies once for many files rather than once a file (which made such a move
// crawl), and takes no source away before that sync, so that a crash leaves each file whole on one
// side at least. Every file arrives whole with its mode and time, a folder with its contents, and
// the sources are gone.
TEST(FileOperations, AMoveToAnotherFileSystemSyncsTheTargetFolderOnceForManyFiles)
{
    TempFolder to;
    struct stat shm{}, tmp{};
    if (stat("/dev/shm", &shm) != 0 || stat(to.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "needs /dev/shm on another file system than the temporary folder";
    std::string pattern = "/dev/shm/dv-album-XXXXXX";
    const fs::path from = mkdtemp(pattern.data());
    constexpr int kFiles = 300;
    std::vector<fs::path> items;
    std::vector<std::string> contents;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "photo%03d.jpg", i);
        items.push_back(from / name);
        contents.push_back(std::string(1000 + i, char('a' + i % 26)));
        WriteText(items.back(), contents.back());
    }
    ASSERT_EQ(::chmod(items[4].c_str(), 0640), 0);
    const auto mtime = fs::last_write_time(items[6]) - std::chrono::hours(30);
    fs::last_write_time(items[6], mtime);
    fs::create_directories(from / "set");
    WriteText(from / "set" / "inner.jpg", "inner");
    items.push_back(from / "set");

    class Watching final : public FileOperationResponder {
    public:
        explicit Watching(const std::vector<fs::path>& sources) : sources_(sources) {}
        ReplaceAnswer AskReplace(const fs::path&, const fs::path&) override { return ReplaceAnswer::No; }
        void ReportError(const fs::path&, const char16_t* key, const std::string&) override { errors.emplace_back(key); }
        bool Proceed(int done, int) override
        {
            const auto gone = std::count_if(sources_.begin(), sources_.begin() + done,
                                            [](const fs::path& source) { return !fs::exists(source); });
            if (gone > 0 && CountedFolderSyncs() == 0)
                goneBeforeSync = true;
            return true;
        }
        std::vector<std::u16string> errors;
        bool goneBeforeSync = false;

    private:
        const std::vector<fs::path>& sources_;
    } watching(items);
    CountFolderReads(to.path());
    const FileOperationResult r = MoveFiles(items, to.path(), &watching);
    const uint64_t syncs = CountedFolderSyncs();
    StopCountingFolderReads();
    EXPECT_EQ(r.done, kFiles + 1);
    EXPECT_TRUE(watching.errors.empty());
    EXPECT_FALSE(watching.goneBeforeSync) << "a source went before the folder naming its copy was synced";
    EXPECT_GE(syncs, 1u) << "the names of the copies were never synced";
    EXPECT_LE(syncs, 3u) << "the target folder was synced for every file";
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_FALSE(fs::exists(items[i])) << items[i];
        EXPECT_EQ(ReadText(to / items[i].filename()), contents[i]) << items[i];
    }
    EXPECT_EQ(fs::status(to / "photo004.jpg").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(fs::last_write_time(to / "photo006.jpg"), mtime);
    EXPECT_EQ(ReadText(to / "set" / "inner.jpg"), "inner");
    EXPECT_FALSE(fs::exists(from / "set"));
    fs::remove_all(from);
}

// A move to another file system whose sources may not be deleted (another user's folder) leaves
// the copies and the sources, says so for each, and counts those files failed and the others done,
// although the sources go only after the copies were all made.
TEST(FileOperations, AMoveWhoseSourcesCannotGoIsCountedFailed)
{
    TempFolder folder;
    struct stat shm{}, tmp{};
    if (stat("/dev/shm", &shm) != 0 || stat(folder.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "needs /dev/shm on another file system than the temporary folder";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the files to another user";
    std::string pattern = "/dev/shm/dv-album-XXXXXX";
    const fs::path from = mkdtemp(pattern.data());
    fs::create_directories(from / "free");
    fs::create_directories(from / "kept");
    WriteText(from / "free" / "x.jpg", "x");
    WriteText(from / "kept" / "a.jpg", "a");
    WriteText(from / "kept" / "b.jpg", "b");
    fs::create_directories(folder / "to");
    ASSERT_EQ(chmod(from.c_str(), 0755), 0);
    ASSERT_EQ(chmod((from / "free").c_str(), 0777), 0);
    ASSERT_EQ(chown((from / "free" / "x.jpg").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((folder / "to").c_str(), 0777), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        ScriptedResponder responder;
        const FileOperationResult r =
            MoveFiles({from / "kept" / "a.jpg", from / "free" / "x.jpg", from / "kept" / "b.jpg"}, folder / "to",
                      &responder);
        int code = 0;
        if (r.done != 1 || r.failed != 2 || r.made != std::vector<fs::path>{folder / "to" / "x.jpg"})
            code |= 1;
        if (responder.errors != std::vector<std::u16string>(2, u"fileop_deletefailed"))
            code |= 2;
        if (!fs::exists(from / "kept" / "a.jpg") || !fs::exists(from / "kept" / "b.jpg") ||
            fs::exists(from / "free" / "x.jpg"))
            code |= 4;
        if (ReadText(folder / "to" / "a.jpg") != "a" || ReadText(folder / "to" / "x.jpg") != "x")
            code |= 8;
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    fs::remove_all(from);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: counted wrong, 2: not told, 4: a source went or stayed wrongly, "
                                         "8: a copy is not whole, 10: no user to switch to";
}

// A paste of many files reads its target folder once, however many files it brings: reading it for
// every file (to sweep what dead writers left) made a paste of n files cost n squared. The sweep
// itself still happens, a name that is taken is asked about, a copy onto its own folder is
// numbered, and every file lands whole with its mode and time, written with or without a nameless
// temporary.
TEST(FileOperations, APasteReadsItsTargetFolderOnce)
{
    constexpr int kFiles = 200;
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "nameless temporaries" : "named temporaries");
        SetUnnamedTemporariesAllowed(unnamed);
        TempFolder from, to;
        std::vector<fs::path> items;
        for (int i = 0; i < kFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "photo%03d.jpg", i);
            items.push_back(from / name);
            WriteText(items.back(), std::string(100 + i, char('a' + i % 26)));
        }
        ASSERT_EQ(::chmod(items[3].c_str(), 0640), 0);
        const auto mtime = fs::last_write_time(items[5]) - std::chrono::hours(30);
        fs::last_write_time(items[5], mtime);
        WriteText(to / "photo007.jpg", "already there");
        const fs::path leftover = to / ".photo009.jpg.partial-999999999-1-abcdefgh";
        WriteText(leftover, "a dead writer's");

        ScriptedResponder no;
        CountFolderReads(to.path());
        FileOperationResult r = CopyFiles(items, to.path(), &no);
        const uint64_t reads = CountedFolderReads();
        EXPECT_EQ(reads, 1u);
        EXPECT_EQ(r.done, kFiles - 1);
        EXPECT_EQ(r.skipped, 1);
        EXPECT_TRUE(no.errors.empty());
        EXPECT_EQ(no.asked, std::vector<fs::path>{to / "photo007.jpg"});
        EXPECT_EQ(ReadText(to / "photo007.jpg"), "already there");
        EXPECT_FALSE(fs::exists(leftover));
        for (const fs::path& item : items)
            if (item.filename() != "photo007.jpg")
                EXPECT_EQ(ReadText(to / item.filename()), ReadText(item)) << item;
        EXPECT_EQ(fs::status(to / "photo003.jpg").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(fs::last_write_time(to / "photo005.jpg"), mtime);

        CountFolderReads(to.path());
        r = CopyFiles({to / "photo001.jpg", to / "photo002.jpg"}, to.path(), &no);
        EXPECT_EQ(CountedFolderReads(), 1u);
        EXPECT_EQ(r.done, 2);
        EXPECT_EQ(ReadText(to / "photo001 (2).jpg"), ReadText(items[1]));
        StopCountingFolderReads();
        int count = 0;
        for (const auto& entry : fs::directory_iterator(to.path())) {
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
            ++count;
        }
        EXPECT_EQ(count, kFiles + 2);
    }
    SetUnnamedTemporariesAllowed(true);
}

// The progress a copy or move reports, and a cancel given at a chosen question: every file is then
// either where it was or whole where it went (for a copy: still where it was, and whole or absent
// in the target), and nothing after the cancel is begun.
TEST(FileOperations, ACancelLeavesEveryFileWholeOnOneSide)
{
    class Cancelling final : public FileOperationResponder {
    public:
        explicit Cancelling(int at) : at_(at) {}
        ReplaceAnswer AskReplace(const fs::path&, const fs::path&) override { return ReplaceAnswer::No; }
        void ReportError(const fs::path&, const char16_t* key, const std::string&) override { errors.emplace_back(key); }
        bool Proceed(int done, int total) override
        {
            steps.emplace_back(done, total);
            return static_cast<int>(steps.size()) != at_;
        }
        std::vector<std::pair<int, int>> steps;
        std::vector<std::u16string> errors;

    private:
        int at_;
    };
    struct stat shm{}, tmp{};
    const bool otherFileSystem = stat("/dev/shm", &shm) == 0 && stat(fs::temp_directory_path().c_str(), &tmp) == 0 &&
                                 shm.st_dev != tmp.st_dev;
    const struct {
        const char* what;
        bool move;
        bool crossing;
        int cancelAt;  // the question answered "stop"; 0: none
    } cases[] = {
        {"a copy stopped among the files", false, false, 3},
        {"a copy stopped inside a folder", false, false, 6},
        {"a move stopped among the files", true, false, 4},
        {"a move to another file system stopped inside a folder", true, true, 7},
        {"a copy run to its end", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.crossing && !otherFileSystem)
            continue;
        TempFolder to;
        std::string pattern = "/dev/shm/dv-album-XXXXXX";
        TempFolder local;
        const fs::path from = c.crossing ? fs::path(mkdtemp(pattern.data())) : local.path();
        std::vector<fs::path> items;
        std::vector<fs::path> files;  // relative to from
        for (int i = 0; i < 4; ++i) {
            files.push_back("photo" + std::to_string(i) + ".jpg");
            WriteText(from / files.back(), std::string(70000 + i, char('a' + i)));
            items.push_back(from / files.back());
        }
        fs::create_directories(from / "set");
        for (int i = 0; i < 4; ++i) {
            files.push_back(fs::path("set") / ("inner" + std::to_string(i) + ".jpg"));
            WriteText(from / files.back(), std::string(50000 + i, char('k' + i)));
        }
        items.push_back(from / "set");
        std::vector<std::string> contents;
        for (const fs::path& file : files)
            contents.push_back(ReadText(from / file));
        Cancelling responder(c.cancelAt);
        const FileOperationResult r =
            c.move ? MoveFiles(items, to.path(), &responder) : CopyFiles(items, to.path(), &responder);
        EXPECT_EQ(r.cancelled, c.cancelAt != 0);
        EXPECT_TRUE(responder.errors.empty());
        if (c.cancelAt != 0)
            EXPECT_EQ(static_cast<int>(responder.steps.size()), c.cancelAt) << "asked again after the stop";
        else
            EXPECT_EQ(responder.steps.back(), std::make_pair(5, 5));
        for (size_t k = 1; k < responder.steps.size(); ++k) {
            EXPECT_GE(responder.steps[k].first, responder.steps[k - 1].first);
            EXPECT_EQ(responder.steps[k].second, 5);
        }
        int arrived = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i].string());
            const bool inSource = fs::exists(from / files[i]);
            const bool inTarget = fs::exists(to / files[i]);
            if (inTarget) {
                EXPECT_EQ(ReadText(to / files[i]), contents[i]) << "a file in the target is whole";
                ++arrived;
            }
            if (inSource)
                EXPECT_EQ(ReadText(from / files[i]), contents[i]);
            if (c.move)
                EXPECT_NE(inSource, inTarget) << "a moved file is on exactly one side";
            else
                EXPECT_TRUE(inSource);
        }
        if (c.cancelAt != 0)
            EXPECT_LT(arrived, static_cast<int>(files.size()));
        else
            EXPECT_EQ(arrived, static_cast<int>(files.size()));
        // No temporary of an unfinished copy is left in the target.
        for (const auto& entry : fs::recursive_directory_iterator(to.path()))
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
        if (c.crossing)
            fs::remove_all(from);
    }
}

// A folder the user may not read: the copy fails and says why, and leaves no empty folder that
// would pass for its copy. Run in a child as an unprivileged user when the test runs as root
// (whom no folder mode stops).
TEST(FileOperations, AFolderThatCannotBeReadIsNotCopiedAsAnEmptyOne)
{
    TempFolder folder;
    fs::create_directories(folder / "locked" / "inner");
    WriteText(folder / "locked" / "a.jpg", "a");
    fs::create_directories(folder / "to");
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((folder / "to").c_str(), 0777), 0);
    ASSERT_EQ(chmod((folder / "locked").c_str(), 0), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(10);
        ScriptedResponder responder;
        const FileOperationResult r = CopyFiles({folder / "locked"}, folder / "to", &responder);
        int code = 0;
        if (r.failed != 1 || r.done != 0)
            code |= 1;
        if (responder.errors != std::vector<std::u16string>{u"fileop_copyfailed"})
            code |= 2;
        if (fs::exists(folder / "to" / "locked"))
            code |= 4;
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    chmod((folder / "locked").c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not counted as failed, 2: not told, 4: an empty folder was left, "
                                         "10: no user to switch to";
}

TEST(FileOperations, RenameNeverReplacesAndDeleteRemovesFolders)
{
    TempFolder folder;
    WriteText(folder / "a.jpg", "a");
    WriteText(folder / "b.jpg", "b");
    ScriptedResponder responder;
    EXPECT_FALSE(RenameFile(folder / "a.jpg", folder / "b.jpg", &responder));
    ASSERT_EQ(responder.errors.size(), 1u);
    EXPECT_EQ(responder.errors[0], u"fileop_exists");
    EXPECT_EQ(ReadText(folder / "a.jpg"), "a");
    EXPECT_EQ(ReadText(folder / "b.jpg"), "b");
    EXPECT_TRUE(RenameFile(folder / "a.jpg", folder / "c.jpg", &responder));
    EXPECT_EQ(ReadText(folder / "c.jpg"), "a");

    fs::create_directories(folder / "d" / "e");
    WriteText(folder / "d" / "e" / "f.jpg", "f");
    const FileOperationResult r = DeleteFiles({folder / "d", folder / "c.jpg", folder / "gone.jpg"}, &responder);
    EXPECT_EQ(r.done, 2);
    EXPECT_EQ(r.failed, 1);
    EXPECT_FALSE(fs::exists(folder / "d"));
    EXPECT_FALSE(fs::exists(folder / "c.jpg"));
}

TEST(FileOperations, TrashedItemsAreListedByTheDesktopTools)
{
    TempFolder folder;
    const fs::path data = folder / "data";
    fs::create_directories(data);
    PrivateDataHome home(data);
    fs::create_directories(folder / "one");
    fs::create_directories(folder / "two");
    WriteText(folder / "one" / "Photo 1.jpg", "1");
    WriteText(folder / "two" / "Photo 1.jpg", "2");
    fs::create_directories(folder / "old shots" / "inner");
    WriteText(folder / "old shots" / "inner" / "x.jpg", "x");
    // Names of the file system's 255 bytes, two alike in their first 250 and one with a character
    // of two bytes where the name must be cut: no room for ".trashinfo" after any of them.
    const std::string longest = std::string(251, 'l') + ".jpg";
    const std::string longest2 = std::string(250, 'l') + "m.jpg";
    const std::string accented = std::string(240, 'l') + "\xC3\xA9" + std::string(9, 'e') + ".jpg";
    for (const std::string& name : {longest, longest2, accented})
        WriteText(folder / name, name.substr(249));

    ScriptedResponder responder;
    const FileOperationResult r =
        TrashFiles({folder / "one" / "Photo 1.jpg", folder / "two" / "Photo 1.jpg", folder / "old shots",
                    folder / longest, folder / longest2, folder / accented},
                   &responder);
    EXPECT_EQ(r.done, 6);
    EXPECT_TRUE(responder.errors.empty());
    ASSERT_EQ(r.made.size(), 6u);
    // Shortened in the trash, each under a name of its own, never in the middle of a character;
    // the info file keeps the real name.
    const struct {
        size_t made;
        std::string original, encoded, inTrash;
    } shortened[] = {
        {3, longest, longest, std::string(241, 'l') + ".jpg"},
        {4, longest2, longest2, std::string(239, 'l') + ".2.jpg"},
        {5, accented, std::string(240, 'l') + "%C3%A9" + std::string(9, 'e') + ".jpg", std::string(240, 'l') + ".jpg"},
    };
    for (const auto& c : shortened) {
        EXPECT_EQ(r.made[c.made].filename().string(), c.inTrash);
        EXPECT_EQ(ReadText(r.made[c.made]), c.original.substr(249));
        const std::string longInfo = ReadText(data / "Trash" / "info" / (c.inTrash + ".trashinfo"));
        EXPECT_NE(longInfo.find("/" + c.encoded + "\nDeletionDate="), std::string::npos) << longInfo;
    }
    const fs::path trash = data / "Trash";
    // The second item of the same name gets a name of its own; each has its info file.
    EXPECT_EQ(ReadText(trash / "files" / "Photo 1.jpg"), "1");
    EXPECT_EQ(ReadText(trash / "files" / "Photo 1.2.jpg"), "2");
    EXPECT_EQ(ReadText(trash / "files" / "old shots" / "inner" / "x.jpg"), "x");
    const std::string info = ReadText(trash / "info" / "Photo 1.2.jpg.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
    EXPECT_NE(info.find("/two/Photo%201.jpg\nDeletionDate="), std::string::npos) << info;
    EXPECT_FALSE(fs::exists(folder / "one" / "Photo 1.jpg"));
    struct stat st{};
    ASSERT_EQ(stat(trash.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A name whose info file another program holds is not taken.
    WriteText(trash / "info" / "held.jpg.trashinfo", "[Trash Info]\n");
    WriteText(folder / "held.jpg", "h");
    ASSERT_EQ(TrashFiles({folder / "held.jpg"}, &responder).done, 1);
    EXPECT_EQ(ReadText(trash / "files" / "held.2.jpg"), "h");
    EXPECT_EQ(TrashFiles({folder / "held.jpg"}, &responder).failed, 1);

    const std::vector<std::string> originals{(folder / "one" / "Photo 1.jpg").string(),
                                             (folder / "two" / "Photo 1.jpg").string(),
                                             (folder / "old shots").string(), (folder / longest).string(),
                                             (folder / longest2).string()};
    if (album_test::HaveTool("trash-list")) {
        int status = -1;
        const std::string listed = album_test::RunCommand("trash-list 2>/dev/null", &status);
        EXPECT_EQ(status, 0);
        for (const std::string& original : originals)
            EXPECT_NE(listed.find(original), std::string::npos) << original << " not in\n" << listed;
    }
    if (album_test::HaveTool("gio") && album_test::HaveTool("dbus-run-session")) {
        int status = -1;
        const std::string listed =
            album_test::RunCommand("dbus-run-session -- gio trash --list 2>/dev/null", &status);
        EXPECT_EQ(status, 0);
        for (const std::string& original : originals)
            EXPECT_NE(listed.find("\t" + original + "\n"), std::string::npos) << original << " not in\n" << listed;
    }
}

TEST(FileOperations, ItemsOnAnotherFileSystemGoToItsOwnTrash)
{
    TempFolder folder;
    PrivateDataHome home(folder / "data");
    struct stat shm{}, tmp{};
    if (stat("/dev/shm", &shm) != 0 || stat(folder.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
        access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "needs a writable /dev/shm on another file system than the temporary folder";
    std::string pattern = "/dev/shm/dv-album-XXXXXX";
    const fs::path other = mkdtemp(pattern.data());
    const fs::path trash = "/dev/shm/.Trash-" + std::to_string(getuid());
    const bool trashExisted = fs::exists(trash);
    WriteText(other / "far.jpg", "far");
    ScriptedResponder responder;
    const FileOperationResult r = TrashFiles({other / "far.jpg"}, &responder);
    ASSERT_EQ(r.done, 1);
    ASSERT_EQ(r.made.size(), 1u);
    // Nothing crossed into the user's trash; the info file names the item from the top folder.
    EXPECT_FALSE(fs::exists(folder / "data" / "Trash" / "files"));
    EXPECT_EQ(r.made[0].parent_path(), trash / "files");
    EXPECT_EQ(ReadText(r.made[0]), "far");
    const fs::path info = trash / "info" / (r.made[0].filename().string() + ".trashinfo");
    EXPECT_NE(ReadText(info).find("\nPath=" + other.filename().string() + "/far.jpg\n"), std::string::npos)
        << ReadText(info);
    fs::remove(r.made[0]);
    fs::remove(info);
    fs::remove_all(other);
    if (!trashExisted)
        fs::remove_all(trash);
}
// A folder reached through a link to another file system (~/Pictures/L to /mnt/x/sub): its photos
// go to the trash at the top of that file system, where the desktop's tools look, not to a
// ".Trash-<uid>" in the folder the link names. Tests cannot mount, so the mount table says where
// one is.
TEST(FileOperations, ItemsReachedThroughALinkGoToTheTrashOfTheFileSystemTheyLieOn)
{
    TempFolder folder;
    fs::create_directories(folder / "data");
    PrivateDataHome home(folder / "data");
    const fs::path mount = folder / "mnt" / "x y";
    fs::create_directories(mount / "sub");
    fs::create_directories(folder / "Pictures");
    fs::create_directory_symlink(mount / "sub", folder / "Pictures" / "L");
    WriteText(mount / "sub" / "c0.jpg", "c0");
    fs::create_symlink(mount / "sub" / "c0.jpg", folder / "Pictures" / "shortcut.jpg");
    std::string escaped = mount.string();
    escaped.replace(escaped.find(' '), 1, "\\040");
    const MountTable mounts = ParseMountTable("22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                              "not a mount line\n"
                                              "97 22 8:17 /export " + escaped + " rw,nosuid - ext4 /dev/sdb1 rw\n");
    ASSERT_EQ(mounts.points, (std::vector<fs::path>{"/", mount}));
    const std::vector<fs::path> system = SystemMountTable().points;
    EXPECT_NE(std::find(system.begin(), system.end(), fs::path("/")), system.end());

    ScriptedResponder responder;
    FileOperationResult r = TrashFiles({folder / "Pictures" / "L" / "c0.jpg"}, &responder, mounts);
    ASSERT_EQ(r.done, 1);
    const fs::path trash = mount / (".Trash-" + std::to_string(getuid()));
    EXPECT_EQ(r.made, std::vector<fs::path>{trash / "files" / "c0.jpg"});
    const std::string info = ReadText(trash / "info" / "c0.jpg.trashinfo");
    EXPECT_NE(info.find("\nPath=sub/c0.jpg\n"), std::string::npos) << info;
    EXPECT_FALSE(fs::exists(mount / "sub" / (".Trash-" + std::to_string(getuid()))));
    EXPECT_FALSE(fs::exists(folder / "data" / "Trash"));

    // A link itself goes to the trash of the folder it lies in; what it points to stays.
    WriteText(mount / "sub" / "c0.jpg", "again");
    r = TrashFiles({folder / "Pictures" / "shortcut.jpg"}, &responder, mounts);
    ASSERT_EQ(r.done, 1);
    EXPECT_EQ(r.made, std::vector<fs::path>{folder / "data" / "Trash" / "files" / "shortcut.jpg"});
    EXPECT_TRUE(fs::is_symlink(r.made[0]));
    EXPECT_EQ(ReadText(mount / "sub" / "c0.jpg"), "again");
    EXPECT_TRUE(responder.errors.empty());
}
}  // namespace file_operations_test
