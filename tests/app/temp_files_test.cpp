#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <set>

#include "app/contracts/temp_files.h"
#include "app_test_support.h"

namespace temp_files_test {
namespace {

namespace fs = std::filesystem;

// Local time of day `daysAgo` days before today at hh:mm.
std::time_t LocalTime(std::time_t now, int daysAgo, int hour, int minute)
{
    std::tm date{};
    localtime_r(&now, &date);
    date.tm_mday -= daysAgo;
    date.tm_hour = hour;
    date.tm_min = minute;
    date.tm_sec = 0;
    date.tm_isdst = -1;
    return std::mktime(&date);
}

void Touch(const fs::path& path, const char* when)
{
    const std::string command = "touch -d '" + std::string(when) + "' '" + path.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(TempFiles, NamesMadeInOneSecondNeverCollide)
{
    ScratchFolder scratch;
    TempFolder folder;
    ASSERT_TRUE(folder.Open(scratch.path() / "tmp")) << folder.Error();
    struct stat info;
    ASSERT_EQ(stat((scratch.path() / "tmp").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    std::set<fs::path> names;
    for (int i = 0; i < 20; ++i) {
        const fs::path path = folder.MakeFileName(u"his");
        ASSERT_FALSE(path.empty()) << folder.Error();
        EXPECT_EQ(path.parent_path(), folder.InstanceFolder());
        EXPECT_EQ(path.filename().string().rfind("his", 0), 0u);
        EXPECT_EQ(path.extension(), ".ovtmp");
        EXPECT_TRUE(fs::is_regular_file(path));
        names.insert(path);
    }
    EXPECT_EQ(names.size(), 20u);
    EXPECT_TRUE(folder.MakeFileName(u"a/b").empty());

    folder.DeleteFiles();
    for (const fs::path& path : names)
        EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(folder.InstanceFolder()));
}

TEST(TempFiles, ClosedFolderFreesItsLockAndOpensAnew)
{
    ScratchFolder first, second;
    TempFolder folder;
    ASSERT_TRUE(folder.Open(first.path() / "tmp")) << folder.Error();
    const fs::path firstInstance = folder.InstanceFolder();
    ASSERT_FALSE(folder.MakeFileName(u"his").empty()) << folder.Error();
    folder.Close();
    EXPECT_FALSE(folder.IsOpen());
    EXPECT_TRUE(folder.Files().empty());
    EXPECT_TRUE(folder.MakeFileName(u"his").empty());
    // The released folder is no running instance's any more: a purge may lock it and take its
    // old files.
    const int fd = ::open(firstInstance.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);

    // Opened again below another root, names are made there.
    ASSERT_TRUE(folder.Open(second.path() / "tmp")) << folder.Error();
    const fs::path path = folder.MakeFileName(u"his");
    ASSERT_FALSE(path.empty()) << folder.Error();
    EXPECT_EQ(path.parent_path().parent_path(), second.path() / "tmp");
}

TEST(TempFiles, CalendarDaysCountDatesNotHours)
{
    const std::time_t now = LocalTime(std::time(nullptr), 0, 0, 30);  // just after midnight
    struct Case {
        int daysAgo, hour, minute;
        long long days;
    } cases[] = {
        {0, 0, 5, 0}, {1, 23, 59, 1}, {1, 0, 1, 1}, {2, 23, 59, 2}, {3, 12, 0, 3}, {-1, 10, 0, 0},  // written "tomorrow": kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.daysAgo);
        EXPECT_EQ(TempFolder::CalendarDaysSince(LocalTime(now, c.daysAgo, c.hour, c.minute), now), c.days);
    }
}

TEST(TempFiles, PurgeTakesOldFilesOfEndedRunsOnly)
{
    ScratchFolder scratch;
    const fs::path root = scratch.path() / "tmp";
    TempFolder self;
    ASSERT_TRUE(self.Open(root)) << self.Error();
    const fs::path mine = self.MakeFileName(u"his");
    Touch(mine, "3 days ago");

    // An ended run's folder: nobody holds its lock.
    const fs::path ended = root / "run-1-abcdef";
    fs::create_directories(ended);
    const fs::path old = ended / "pagemem100.ovtmp";
    const fs::path yesterday = ended / "his200.ovtmp";
    const fs::path notOurs = ended / "notes.txt";
    for (const fs::path& path : {old, yesterday, notOurs})
        WriteBytes(path, {1});
    Touch(old, "3 days ago");
    Touch(yesterday, "yesterday");
    Touch(notOurs, "5 days ago");
    const fs::path loose = root / "filter5.ovtmp";
    WriteBytes(loose, {1});
    Touch(loose, "4 days ago");

    // A live instance in another process holds its folder.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        close(release[1]);
        TempFolder other;
        char byte = 0;
        if (other.Open(root)) {
            const fs::path path = other.MakeFileName(u"his");
            const std::string command = "touch -d '3 days ago' '" + path.string() + "'";
            byte = std::system(command.c_str()) == 0 ? 1 : 0;
            const std::string folder = other.InstanceFolder().string();
            if (write(ready[1], &byte, 1) != 1 || write(ready[1], folder.c_str(), folder.size()) < 0)
                _exit(2);
            close(ready[1]);
            if (read(release[0], &byte, 1) < 0)
                _exit(3);
        }
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char buffer[4096] = {};
    ssize_t got = 0, total = 0;
    while ((got = read(ready[0], buffer + total, sizeof buffer - 1 - static_cast<size_t>(total))) > 0)
        total += got;
    close(ready[0]);
    ASSERT_GT(total, 1);
    ASSERT_EQ(buffer[0], 1);
    const fs::path live(buffer + 1);
    ASSERT_TRUE(fs::is_directory(live));

    const std::time_t now = std::time(nullptr);
    EXPECT_EQ(TempFolder::PurgeOld(root, now), 2u);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(loose));
    EXPECT_TRUE(fs::exists(yesterday));
    EXPECT_TRUE(fs::exists(notOurs));
    EXPECT_TRUE(fs::exists(mine));  // this instance's own folder is held too
    EXPECT_EQ(std::distance(fs::directory_iterator(live), fs::directory_iterator()), 1);

    // Once the other instance has ended, its old file goes and its emptied folder with it.
    close(release[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(TempFolder::PurgeOld(root, now), 1u);
    EXPECT_FALSE(fs::exists(live));
    EXPECT_TRUE(fs::exists(ended));
    EXPECT_TRUE(fs::exists(mine));
}

// A run killed before its first step had a list leaves an empty or half-written history and no
// list: nothing can bring it back, so its files and folder go at the next start, however recent,
// instead of counting against the room the start asks for. A folder with anything else beside its
// temporary files (a crash list, say) keeps its recent files, and a running instance's are never
// touched.
TEST(TempFiles, AnEndedRunWithNothingButTemporaryFilesIsRemovedAtOnce)
{
    ScratchFolder scratch;
    const fs::path root = scratch.path() / "tmp";
    TempFolder self;
    ASSERT_TRUE(self.Open(root)) << self.Error();
    const fs::path mine = self.MakeFileName(u"his");

    const fs::path killed = root / "run-7-killed";
    fs::create_directories(killed);
    WriteBytes(killed / "his100.ovtmp", {});
    WriteBytes(killed / "pagemem101.ovtmp", std::vector<uint8_t>(4096, 7));
    const fs::path listed = root / "run-8-listed";
    fs::create_directories(listed);
    WriteBytes(listed / "his100.ovtmp", {1, 2, 3});
    WriteBytes(listed / "OVStatus.flg", {1, 0});

    EXPECT_EQ(TempFolder::PurgeOld(root, std::time(nullptr)), 2u);
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_EQ(ReadBytes(listed / "his100.ovtmp"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(fs::exists(listed / "OVStatus.flg"));
    EXPECT_TRUE(fs::exists(mine));
}

} // namespace
}  // namespace temp_files_test
