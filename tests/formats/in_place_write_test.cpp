// Every writer that replaces a photo in place: through links, keeping mode and attributes, and
// leaving no temporary behind even when killed.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/pixel_buffer.h"
#include "core/safe_file.h"
#include "formats/image_codec.h"
#include "formats/image_metadata.h"
#include "formats/metadata_container.h"
#include "formats/pixel_file.h"
#include "formats/psd_export.h"
#include "support/image_fixtures.h"

namespace in_place_write_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

class InPlaceWriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "dv-inplace-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override
    {
        SetUnnamedTemporariesAllowed(true);
        fs::remove_all(folder_);
    }
    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.insert(entry.path().filename().string());
        return names;
    }

    fs::path folder_;
};

Bytes ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool SavePattern8(const fs::path& path, int width, int height)
{
    ScopedPixelBuffer pixels;
    return MakePatternBgra8(pixels, width, height) && SaveBgra8Image(pixels, path, false);
}

bool SaveJpegPattern(const fs::path& path, int width, int height)
{
    ScopedPixelBuffer pixels;
    return MakePatternBgra8(pixels, width, height) && SaveBufferAsJpeg(JpegQuantTable{}, path, pixels, 90);
}

bool SavePsdPattern(const fs::path& path, int width, int height)
{
    ScopedPixelBuffer pixels;
    CPSDLayerSave psd;
    return MakePatternBgra16(pixels, width, height) && psd.Save(path, pixels);
}

bool DecodesToSize(const fs::path& path, int width, int height)
{
    ScopedPixelBuffer pixels;
    return LoadBgra8Image(pixels, path) && pixels->width == width && pixels->height == height;
}

TEST_F(InPlaceWriteTest, EveryWriterEditsTheTargetOfALinkAndKeepsItsModeAndAttributes)
{
    struct Writer {
        const char* name;
        const char* extension;
        std::function<bool(const fs::path&)> make;    // the original, 64 x 48
        std::function<bool(const fs::path&)> edit;    // through the link
        std::function<bool(const fs::path&)> edited;  // read from the target
    };
    const auto jpeg = [](const fs::path& p) { return SaveJpegPattern(p, 64, 48); };
    const auto raster = [](const fs::path& p) { return SavePattern8(p, 64, 48); };
    const auto smaller = [](const fs::path& p) { return SavePattern8(p, 32, 16); };
    const auto isSmaller = [](const fs::path& p) { return DecodesToSize(p, 32, 16); };
    const Writer writers[] = {
        {"metadata", "jpg", jpeg,
         [](const fs::path& p) {
             ImageMetadata md;
             if (!md.ReadFromFile(p))
                 return false;
             md.isoSpeed = 400;
             return md.WriteFieldsToFile(p);
         },
         [](const fs::path& p) {
             ImageMetadata md;
             return md.ReadFromFile(p) && md.isoSpeed == 400;
         }},
        {"lossless rotation", "jpg", jpeg, [](const fs::path& p) { return RotateJpegLossless(p, 1); },
         [](const fs::path& p) { return DecodesToSize(p, 48, 64); }},
        {"JPEG save", "jpg", raster, smaller, isSmaller},
        {"PNG save", "png", raster, smaller, isSmaller},
        {"BMP save", "bmp", raster, smaller, isSmaller},
        {"PSD save", "psd", [](const fs::path& p) { return SavePsdPattern(p, 64, 48); },
         [](const fs::path& p) { return SavePsdPattern(p, 32, 16); },
         [](const fs::path& p) {
             const Bytes b = ReadBytes(p);  // big-endian height and width at 14 and 18
             return b.size() > 22 && b[16] == 0 && b[17] == 16 && b[20] == 0 && b[21] == 32;
         }},
    };
    bool attributesNoted = false;
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "originals");
        const fs::path target = folder_ / "originals" / (std::string("photo.") + w.extension);
        const fs::path link = folder_ / (std::string("link.") + w.extension);
        ASSERT_TRUE(w.make(target));
        ASSERT_FALSE(w.edited(target));
        ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
        const bool attributes = ::setxattr(target.c_str(), "user.dv.album", "Summer", 6, 0) == 0;
        if (!attributes && !attributesNoted) {
            attributesNoted = true;
            std::printf("[  NOTE    ] %s takes no user attributes: their check is skipped\n", folder_.c_str());
        }
        fs::create_symlink(fs::path("originals") / target.filename(), link);

        ASSERT_TRUE(w.edit(link));
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), fs::path("originals") / target.filename());
        EXPECT_TRUE(w.edited(target));
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0604u);
        if (attributes) {
            char value[16] = {};
            EXPECT_EQ(::getxattr(target.c_str(), "user.dv.album", value, sizeof(value)), 6);
            EXPECT_STREQ(value, "Summer");
        }
        EXPECT_EQ(Names(), (std::set<std::string>{"link." + std::string(w.extension), "originals"}));
        EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "originals"), fs::directory_iterator()), 1);
    }
}

// Waits for one byte from the child with a deadline; false when none came.
bool WaitForByte(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    char byte = 0;
    return ::poll(&p, 1, timeoutMs) == 1 && ::read(fd, &byte, 1) == 1;
}

TEST_F(InPlaceWriteTest, KilledWritersLeaveTheFileWholeAndTheNextWriteLeavesNoTemporary)
{
    // A 24-megapixel JPEG, rewritten whole the way metadata edits and rotations rewrite it (the
    // savers go through the same writer).
    constexpr int kWidth = 6000, kHeight = 4000, kKills = 50;
    const fs::path photo = folder_ / "photo.jpg";
    ASSERT_TRUE(SaveJpegPattern(photo, kWidth, kHeight));
    const Bytes encoded = ReadBytes(photo);
    Bytes edited = encoded;
    edited.insert(edited.end(), {'e', 'd', 'i', 't'});
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ReplaceFileContents(photo, edited));
    ASSERT_TRUE(ReplaceFileContents(photo, encoded));
    // Kill points spread over about two rounds of writes.
    const auto round = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::mt19937 random(20261212);
    std::uniform_int_distribution<int64_t> delay(0, 2 * round.count());

    size_t leftByKills = 0;  // each next writer removes them; counted to show the kills hit writes
    for (int kill = 0; kill < kKills; ++kill) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            SetUnnamedTemporariesAllowed(kill % 2 == 0);
            (void)!::write(ready[1], "r", 1);
            for (unsigned turn = 0;; ++turn) {
                ReplaceFileContents(photo, turn % 2 ? edited : encoded);
            }
        }
        ::close(ready[1]);
        const bool started = WaitForByte(ready[0], 30000);
        ::close(ready[0]);
        if (started)  // the kill point itself, not a wait for anything
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(started) << "writer " << kill << " never started";
        leftByKills += Names().size() - 1;
    }

    const Bytes left = ReadBytes(photo);
    EXPECT_TRUE(left == encoded || left == edited) << "the photo was left half-written";
    std::printf("[  NOTE    ] %zu of %d kills left a named temporary\n", leftByKills, kKills);

    ASSERT_TRUE(ReplaceFileContents(photo, encoded));
    EXPECT_EQ(Names(), std::set<std::string>{"photo.jpg"});
    EXPECT_EQ(ReadBytes(photo), encoded);
}

} // namespace
}  // namespace in_place_write_test
