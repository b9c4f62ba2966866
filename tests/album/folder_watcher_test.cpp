// The folder watcher on real folders: which changes bring a notice, switching folders and ending.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "album/album_messages.h"
#include "album/folder_watcher.h"
#include "platform/clock.h"
#include "album_test_support.h"
#include "support/fake_engine_host.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;
using album_test::TempFolder;
using album_test::WriteText;
using test_support::WaitUntil;

namespace folder_watcher_test {
namespace {

size_t Notices(FakeEngineHost& host)
{
    size_t count = 0;
    for (const PostedMessage& m : host.Messages())
        if (m.message == SM_FOLDER_CHANGED && m.target == FakeSprite() && m.wParam == 0 && m.lParam == 0 &&
            m.sender == nullptr)
            ++count;
    return count;
}

// Inotify queues an event while the changing call runs, so once the watcher has reported a change
// made after `action`, it has also read anything `action` caused.
void ExpectNoNoticeFor(FakeEngineHost& host, CFolderWatchThread& watcher, const fs::path& watched,
                       const std::function<void()>& action, const std::string& what)
{
    host.Clear();
    const uint64_t seen = watcher.EventsSeen();
    action();
    const fs::path sentinel = watched / ("sentinel-" + std::to_string(seen));
    fs::create_directory(sentinel);
    ASSERT_TRUE(WaitUntil([&] { return Notices(host) > 0 && watcher.EventsSeen() > seen; })) << what;
    EXPECT_EQ(watcher.EventsSeen(), seen + 1) << what << " was reported";
    fs::remove(sentinel);
    ASSERT_TRUE(WaitUntil([&] { return watcher.EventsSeen() == seen + 2; }));
}

// Time moves only when the test moves it; the watcher reads it from its own thread.
class HeldClock : public Clock {
public:
    uint32_t NowMs() override { return now.load(); }
    void SleepMs(uint32_t ms) override { now += ms; }
    std::atomic<uint32_t> now{5000};
};

}  // namespace

TEST(FolderWatcher, ReportsNamesAndWritesInTheFolderNotInsideSubfolders)
{
    FakeEngineHost host;
    TempFolder folder;
    fs::create_directory(folder / "sub");
    WriteText(folder / "sub" / "inside.jpg", "x");
    WriteText(folder.path().parent_path() / (folder.path().filename().string() + "-outside.jpg"), "photo");
    const fs::path outside = folder.path().parent_path() / (folder.path().filename().string() + "-outside.jpg");

    CFolderWatchThread watcher;
    ASSERT_TRUE(watcher.Start(FakeSprite()));
    watcher.SetFolder(folder.path());
    ASSERT_TRUE(WaitUntil([&] { return watcher.IsWatching(); }));

    const struct {
        const char* what;
        std::function<void()> change;
    } noticed[] = {
        {"copy in", [&] { fs::copy_file(outside, folder / "a.jpg"); }},
        {"rewrite", [&] { WriteText(folder / "a.jpg", "changed"); }},
        {"rename", [&] { fs::rename(folder / "a.jpg", folder / "b.jpg"); }},
        {"delete", [&] { fs::remove(folder / "b.jpg"); }},
        {"move in", [&] { fs::rename(outside, folder / "c.jpg"); }},
        {"create subfolder", [&] { fs::create_directory(folder / "new"); }},
        {"rename subfolder", [&] { fs::rename(folder / "new", folder / "renamed"); }},
    };
    for (const auto& c : noticed) {
        host.Clear();
        c.change();
        EXPECT_TRUE(WaitUntil([&] { return Notices(host) > 0; })) << c.what;
    }

    ExpectNoNoticeFor(host, watcher, folder.path(), [&] { WriteText(folder / "sub" / "inside.jpg", "new"); },
                      "a write inside a subfolder");
    ExpectNoNoticeFor(host, watcher, folder.path(), [&] { WriteText(folder / "sub" / "more.jpg", "x"); },
                      "a file created inside a subfolder");
    ExpectNoNoticeFor(host, watcher, folder.path(), [&] { chmod((folder / "sub").c_str(), 0700); },
                      "a subfolder's attributes");
    watcher.Stop();
    EXPECT_FALSE(watcher.IsWatching());
}

TEST(FolderWatcher, FollowsTheShownFolderAndEndsWithTheMainWindow)
{
    FakeEngineHost host;
    TempFolder first, second;
    CFolderWatchThread watcher;
    // A folder set before the start is watched once the thread runs.
    watcher.SetFolder(first.path());
    ASSERT_TRUE(watcher.Start(FakeSprite()));
    ASSERT_TRUE(WaitUntil([&] { return watcher.IsWatching() && watcher.ArmCount() == 1; }));

    watcher.SetFolder(second.path());
    ASSERT_TRUE(WaitUntil([&] { return watcher.ArmCount() == 2 && watcher.IsWatching(); }));
    ExpectNoNoticeFor(host, watcher, second.path(), [&] { WriteText(first / "old.jpg", "x"); },
                      "a change in the folder shown before");

    // The same path again does not open another watch.
    watcher.SetFolder(second.path());
    host.Clear();
    WriteText(second / "n.jpg", "x");
    ASSERT_TRUE(WaitUntil([&] { return Notices(host) > 0; }));
    EXPECT_EQ(watcher.ArmCount(), 2u);

    // A folder that cannot be watched is not watched until another one is named.
    watcher.SetFolder(first / "missing");
    ASSERT_TRUE(WaitUntil([&] { return !watcher.IsWatching(); }));
    watcher.SetFolder(first.path());
    ASSERT_TRUE(WaitUntil([&] { return watcher.IsWatching() && watcher.ArmCount() == 3; }));

    // The shown folder itself going away ends its watch after one notice.
    host.Clear();
    fs::remove_all(first.path());
    EXPECT_TRUE(WaitUntil([&] { return Notices(host) > 0 && !watcher.IsWatching(); }));

    watcher.SetFolder(second.path());
    ASSERT_TRUE(WaitUntil([&] { return watcher.IsWatching(); }));
    host.windowAlive = false;
    EXPECT_TRUE(WaitUntil([&] { return !watcher.IsRunning(); }));
    watcher.Stop();
}

TEST(FolderWatcher, ABurstOfChangesBringsOneNotice)
{
    FakeEngineHost host;
    TempFolder folder;
    CFolderWatchThread watcher;
    ASSERT_TRUE(watcher.Start(FakeSprite()));
    watcher.SetFolder(folder.path());
    ASSERT_TRUE(WaitUntil([&] { return watcher.IsWatching(); }));

    // The first notice holds the watcher inside its post while a burst of changes queues up.
    std::mutex gate;
    std::unique_lock<std::mutex> closed(gate);
    std::atomic<bool> held{false};
    host.SetPostHook([&](const PostedMessage&) {
        if (!held.exchange(true))
            std::lock_guard<std::mutex> wait(gate);
    });
    fs::create_directory(folder / "first");
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    const uint64_t before = watcher.EventsSeen();
    for (int i = 0; i < 20; ++i)
        fs::create_directory(folder / ("burst" + std::to_string(i)));
    closed.unlock();
    ASSERT_TRUE(WaitUntil([&] { return watcher.EventsSeen() == before + 20 && Notices(host) == 2; }));
    // A later change brings the third notice: the burst did not bring two.
    fs::create_directory(folder / "after");
    ASSERT_TRUE(WaitUntil([&] { return watcher.EventsSeen() == before + 21 && Notices(host) >= 3; }));
    EXPECT_EQ(Notices(host), 3u);
    watcher.Stop();
}

// A file that stays open while it is written (a long copy): its first write is reported at once,
// later writes fold into one notice per interval, and closing it brings the last one.
TEST(FolderWatcher, WritesToAFileThatStaysOpenAreReportedAndFolded)
{
    FakeEngineHost host;
    TempFolder folder;
    HeldClock clock;
    CFolderWatchThread watcher;
    watcher.SetClock(&clock);
    ASSERT_TRUE(watcher.Start(FakeSprite()));
    watcher.SetFolder(folder.path());
    ASSERT_TRUE(WaitUntil([&] { return watcher.IsWatching(); }));

    FILE* file = std::fopen((folder / "long.jpg").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Notices(host) == 1; }));
    host.Clear();
    const std::string block(4096, 'x');
    const auto writeBlock = [&] {
        std::fwrite(block.data(), 1, block.size(), file);
        std::fflush(file);
    };
    writeBlock();
    ASSERT_TRUE(WaitUntil([&] { return Notices(host) == 1; })) << "the first write of an open file";

    // While the clock stands, every further write waits for the interval to end.
    for (int i = 0; i < 50; ++i)
        writeBlock();
    ASSERT_TRUE(WaitUntil([&] { return watcher.WriteNoticePending(); }));
    EXPECT_EQ(Notices(host), 1u);
    clock.now += kWriteNoticeIntervalMs;
    ASSERT_TRUE(WaitUntil([&] { return Notices(host) == 2; }));

    std::fclose(file);
    ASSERT_TRUE(WaitUntil([&] { return Notices(host) == 3; })) << "closing the written file";
    watcher.Stop();
    EXPECT_EQ(Notices(host), 3u);
}

// The page lists a folder right after choosing it: a file made after SetFolder returned is reported
// however late the worker takes the watch over (here it is not even running yet), and a folder
// chosen in turn drops the watch of the one before.
TEST(FolderWatcher, AFileMadeRightAfterChoosingTheFolderIsReported)
{
    FakeEngineHost host;
    TempFolder first, second;
    CFolderWatchThread watcher;
    watcher.SetFolder(first.path());
    watcher.SetFolder(second.path());
    WriteText(first / "before-the-second-choice.jpg", "x");
    WriteText(second / "between-listing-and-watch.jpg", "x");
    ASSERT_TRUE(watcher.Start(FakeSprite()));
    ASSERT_TRUE(WaitUntil([&] { return Notices(host) == 1; })) << "the file made before the worker ran";

    ExpectNoNoticeFor(host, watcher, second.path(), [&] { WriteText(first / "later.jpg", "x"); },
                      "a change in the folder chosen before");
    watcher.Stop();
}

// The shown folder moved away and back, or deleted and made again: the watcher finds it again by
// itself, tells the page, and later files in it are reported.
TEST(FolderWatcher, AFolderThatWentAndCameBackIsWatchedAgain)
{
    FakeEngineHost host;
    TempFolder parent;
    const fs::path shown = parent / "shown";
    fs::create_directory(shown);
    CFolderWatchThread watcher;
    ASSERT_TRUE(watcher.Start(FakeSprite()));
    watcher.SetFolder(shown);
    ASSERT_TRUE(WaitUntil([&] { return watcher.IsWatching(); }));
    const struct {
        const char* what;
        std::function<void()> away, back;
    } cases[] = {
        {"moved away and back", [&] { fs::rename(shown, parent / "away"); }, [&] { fs::rename(parent / "away", shown); }},
        {"deleted and made again", [&] { fs::remove_all(shown); }, [&] { fs::create_directory(shown); }},
    };
    int added = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.Clear();
        c.away();
        ASSERT_TRUE(WaitUntil([&] { return Notices(host) > 0 && !watcher.IsWatching(); }));
        const uint64_t arms = watcher.ArmCount();
        host.Clear();
        c.back();
        ASSERT_TRUE(WaitUntil([&] { return watcher.IsWatching() && watcher.ArmCount() > arms && Notices(host) > 0; }))
            << "the folder's return";
        host.Clear();
        WriteText(shown / ("later" + std::to_string(++added) + ".jpg"), "x");
        EXPECT_TRUE(WaitUntil([&] { return Notices(host) > 0; })) << "a file added after the return";
    }
    // Naming the same folder again while its watch stands opens no other.
    const uint64_t arms = watcher.ArmCount();
    watcher.SetFolder(shown);
    host.Clear();
    WriteText(shown / "again.jpg", "x");
    ASSERT_TRUE(WaitUntil([&] { return Notices(host) > 0; }));
    EXPECT_EQ(watcher.ArmCount(), arms);
    watcher.Stop();
}
}  // namespace folder_watcher_test
