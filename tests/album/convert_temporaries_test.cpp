// A conversion killed in the middle of its write: whatever it left in the photo's folder goes with
// the next conversion there, and no converted file is ever half-written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "album/rename_convert.h"
#include "album_test_support.h"
#include "core/colour.h"
#include "core/pixel_buffer.h"
#include "formats/image_codec.h"
#include "formats/pixel_file.h"
#include "support/wait_until.h"

namespace convert_temporaries_test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> HiddenNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().native()[0] == '.')
            names.push_back(entry.path().filename().native());
    return names;
}

// Noise, so that encoding it as PNG takes long enough to be caught in the middle.
bool WriteNoisyPhoto(const fs::path& path, int width, int height)
{
    ScopedPixelBuffer picture;
    if (!AllocBgra8Buffer(picture, width, height))
        return false;
    std::mt19937 random(7);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        const uint32_t pixel = random() | 0xFF000000u;
        std::memcpy(picture->data + 4 * i, &pixel, 4);
    }
    return SaveBgra8Image(picture.get(), path, false);
}

// Kills the child however the test ends.
struct ChildGuard {
    pid_t pid = -1;
    ~ChildGuard()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace

TEST(ConvertTemporaries, AConvertKilledWhileWritingLeavesNothingAfterTheNextConvert)
{
    BuildGammaTables();
    album_test::TempFolder folder;
    const fs::path source = folder / "source.jpg";
    ASSERT_TRUE(WriteNoisyPhoto(source, 1600, 1200));

    ChildGuard child;
    child.pid = ::fork();
    ASSERT_GE(child.pid, 0);
    if (child.pid == 0) {
        for (int i = 0;; ++i)
            if (!ConvertPhotoFile(source, folder / ("copy" + std::to_string(i) + ".png"), kImageFilePng))
                ::_exit(1);
    }
    // Caught in the middle of a write: stopped while its temporary is there, then killed.
    bool caught = false, exited = false;
    const bool done = test_support::WaitUntil(
        [&] {
            if (::waitpid(child.pid, nullptr, WNOHANG) == child.pid) {
                exited = true;
                return true;
            }
            if (HiddenNames(folder.path()).empty())
                return false;
            ::kill(child.pid, SIGSTOP);
            ::waitpid(child.pid, nullptr, WUNTRACED);
            if (HiddenNames(folder.path()).empty()) {
                ::kill(child.pid, SIGCONT);
                return false;
            }
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, nullptr, 0);
            child.pid = -1;
            caught = true;
            return true;
        },
        60000, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    ASSERT_TRUE(done && caught) << (exited ? "the converting child failed" : "no write was caught");
    ASSERT_FALSE(HiddenNames(folder.path()).empty());

    // The next conversion in the folder, as a later run of the program makes it.
    ASSERT_TRUE(ConvertPhotoFile(source, folder / "later.png", kImageFilePng));
    EXPECT_EQ(HiddenNames(folder.path()), std::vector<std::string>{}) << "the killed write's leftovers stayed";
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        ScopedPixelBuffer read;
        EXPECT_TRUE(LoadBgra8Image(read, entry.path())) << entry.path() << " is not whole";
    }
}

}  // namespace convert_temporaries_test
