// The thumbnail loaders: montage placement, folder montages, and requests through both threads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "album/album_messages.h"
#include "album/thumbnail_loader.h"
#include "album/thumbnail_loader_locks.h"
#include "album_test_support.h"
#include "core/pixel_buffer.h"
#include "formats/image_codec.h"
#include "formats/dng_fixture.h"
#include "formats/image_metadata.h"
#include "formats/pixel_file.h"
#include "support/fake_engine_host.h"
#include "support/wait_until.h"
#include "ui/blend_tables.h"
#include "ui/sprite_registry.h"

namespace fs = std::filesystem;
using album_test::TempFolder;
using test_support::WaitUntil;

namespace thumbnail_loader_test {
namespace {

struct Colour {
    uint8_t b, g, r;
};
constexpr Colour kBackground{200, 200, 200};

void Fill(PixelBuffer* image, int width, int height, Colour c)
{
    ASSERT_TRUE(AllocBgra8Buffer(image, width, height));
    for (int i = 0; i < width * height; ++i) {
        uint8_t* p = image->data + 4 * i;
        p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255;
    }
}

bool PixelIs(const PixelBuffer* image, int x, int y, Colour c, int tolerance = 0)
{
    const uint8_t* p = Bgra8PixelAddress(const_cast<PixelBuffer*>(image), x, y);
    return std::abs(p[0] - c.b) <= tolerance && std::abs(p[1] - c.g) <= tolerance && std::abs(p[2] - c.r) <= tolerance;
}

void WritePhoto(const fs::path& path, int width, int height, Colour c)
{
    ScopedPixelBuffer photo;
    Fill(photo, width, height, c);
    ASSERT_TRUE(SaveBgra8Image(photo, path, false)) << path;
}

// A pixel that only cell i of the montage covers.
constexpr int kCellOnly[4][2] = {{190, 60}, {166, 134}, {140, 150}, {60, 167}};

// Registers a stand-in sprite key for a list item for the scope of a test.
struct ItemKey {
    int32_t key = RegisterSprite(FakeSprite(7));
    ~ItemKey() { UnregisterSprite(key); }
};

size_t ReadyMessages(FakeEngineHost& host, int32_t value)
{
    size_t n = 0;
    for (const PostedMessage& m : host.Messages())
        if (m.message == SM_THUMBNAIL_READY && m.wParam == value && m.target == FakeSprite(3) &&
            m.sender == FakeSprite(3))
            ++n;
    return n;
}

}  // namespace

TEST(ThumbnailLoader, MontagePlacementRules)
{
    ASSERT_TRUE(BuildBlendTables());
    const struct {
        int index, bgSize, w, h;
        bool counted, drawn;
    } cases[] = {
        {0, 200, 64, 64, true, true},
        {1, 200, 64, 32, true, true},
        {3, 200, 60, 20, true, true},     // exactly 3 to 1
        {2, 200, 61, 20, false, false},   // more elongated than 3 to 1
        {2, 200, 20, 61, false, false},
        {0, 200, 65, 40, false, false},   // over 64
        {0, 197, 64, 64, true, false},    // a small folder picture takes nothing but counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " bg " << c.bgSize << " " << c.w << "x" << c.h);
        ScopedPixelBuffer background, thumb;
        Fill(background, c.bgSize, c.bgSize, kBackground);
        Fill(thumb, c.w, c.h, {0, 0, 255});
        EXPECT_EQ(PlaceMontageThumb(c.index, thumb, background), c.counted);
        // The thumbnail is centred in its 64-pixel cell at (130 - 24 i, 57 + 16 i).
        const int x = 130 - 24 * c.index + (64 - c.w) / 2, y = 57 + 16 * c.index + (64 - c.h) / 2;
        if (c.drawn) {
            EXPECT_TRUE(PixelIs(background, x, y, {0, 0, 255}));
            EXPECT_TRUE(PixelIs(background, x + c.w - 1, y + c.h - 1, {0, 0, 255}));
            EXPECT_TRUE(PixelIs(background, x - 1, y, kBackground));
            EXPECT_TRUE(PixelIs(background, x, y - 1, kBackground));
        } else if (c.bgSize >= 198) {
            EXPECT_TRUE(PixelIs(background, x, y, kBackground));
        }
    }
    ScopedPixelBuffer thumb;
    Fill(thumb, 10, 10, {0, 0, 255});
    EXPECT_TRUE(PlaceMontageThumb(0, thumb, nullptr));
}

TEST(ThumbnailLoader, FolderMontageShowsUpToFourPhotos)
{
    TempFolder skin;
    {
        ScopedPixelBuffer picture;
        Fill(picture, 200, 200, kBackground);
        ASSERT_TRUE(SaveBgra8Image(picture, skin / "folderthumb.png", true));
    }
    const Colour colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}};
    const struct {
        const char* what;
        int photos;
        bool panoramaFirst;
        int expectedCells;
    } cases[] = {
        {"empty folder", 0, false, 0},
        {"two photos", 2, false, 2},
        {"ten photos", 10, false, 4},
        {"a panorama is skipped", 1, true, 1},
    };
    CHelpLoaderThread loader(0);
    loader.SetSkinFolder(skin.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        fs::create_directory(folder / "a-subfolder.png");  // a folder is never a photo
        album_test::WriteText(folder / "b-notes.txt", "not a photo");
        if (c.panoramaFirst)
            WritePhoto(folder / "0-panorama.png", 400, 100, {1, 2, 3});
        for (int i = 0; i < c.photos; ++i)
            WritePhoto(folder / ("photo" + std::to_string(i) + ".png"), 100, 100, colours[i % 5]);
        ScopedPixelBuffer montage;
        ASSERT_TRUE(loader.MakeFolderThumbnail(folder.path(), montage));
        ASSERT_EQ(montage->width, 200);
        for (int cell = 0; cell < 4; ++cell) {
            const int x = kCellOnly[cell][0], y = kCellOnly[cell][1];
            if (cell < c.expectedCells)
                EXPECT_TRUE(PixelIs(montage, x, y, colours[cell], 2)) << "cell " << cell;
            else
                EXPECT_TRUE(PixelIs(montage, x, y, kBackground)) << "cell " << cell;
        }
    }
    // Without the folder picture no montage is made.
    CHelpLoaderThread bare(1);
    bare.SetSkinFolder(skin / "nowhere");
    ScopedPixelBuffer montage;
    EXPECT_FALSE(bare.MakeFolderThumbnail(skin.path(), montage));
}

TEST(ThumbnailLoader, RoughPreviewIsReplacedByTheSecondLoader)
{
    if (!album_test::HaveTool("exiftool"))
        GTEST_SKIP() << "exiftool comes from scripts/install-deps.sh";
    FakeEngineHost host;
    TempFolder folder;
    // A large photo with a small embedded preview of another colour: the quick pass shows the
    // preview, the full pass the photo itself.
    const fs::path photo = folder / "large.jpg";
    {
        ScopedPixelBuffer pixels;
        Fill(pixels, 2400, 1600, {30, 160, 40});
        JpegQuantTable none{};
        ASSERT_TRUE(SaveBufferAsJpeg(none, photo, pixels, 90));
        Fill(pixels, 160, 120, {200, 40, 40});
        ASSERT_TRUE(SaveBufferAsJpeg(none, folder / "preview.jpg", pixels, 90));
    }
    int status = -1;
    album_test::RunCommand("exiftool -q -overwrite_original '-ThumbnailImage<=" + (folder / "preview.jpg").string() +
                               "' " + album_test::Quote(photo.string()),
                           &status);
    ASSERT_EQ(status, 0);
    ScopedPixelBuffer probe;
    ASSERT_EQ(MakeThumbnail(photo, 200, probe, false), kThumbnailFromPreview);

    ItemKey item;
    ScopedPixelBuffer target;
    ImageMetadata metadata;
    ThumbnailLoader(0).QueueRequest(item.key, target, kThumbnailRequestQuick, photo, FakeSprite(3), item.key,
                                    &metadata);
    ASSERT_TRUE(WaitUntil([&] { return ReadyMessages(host, item.key) == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return ThumbnailLoader(0).QueuedCount() == 0 && ThumbnailLoader(1).QueuedCount() == 0; }));
    {
        ThumbnailLoaderLocks locks;
        ASSERT_NE(target->data, nullptr);
        EXPECT_EQ(target->width, 200);
        EXPECT_TRUE(PixelIs(target, 100, 60, {30, 160, 40}, 12)) << "the full decode replaced the preview";
        EXPECT_EQ(metadata.width, 2400);
        EXPECT_EQ(metadata.height, 1600);
    }
    // The full pass got a sharp picture and asked for nothing more.
    EXPECT_EQ(ReadyMessages(host, item.key), 2u);
    const auto messages = host.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].lParam, reinterpret_cast<intptr_t>(&ThumbnailLoader(0)));
    EXPECT_EQ(messages[1].lParam, reinterpret_cast<intptr_t>(&ThumbnailLoader(1)));

    // A full request for which the photo again has only a rough picture is made once, not requeued.
    host.Clear();
    ThumbnailLoader(1).QueueRequest(item.key, target, kThumbnailRequestFull, folder / "preview.jpg", FakeSprite(3), 5,
                                    nullptr);
    ASSERT_TRUE(WaitUntil([&] { return ReadyMessages(host, 5) == 1 && ThumbnailLoader(1).QueuedCount() == 0; }));
    ThumbnailLoader(0).Stop();
    ThumbnailLoader(1).Stop();
}

TEST(ThumbnailLoader, FailuresAndGoneItemsPostNothing)
{
    FakeEngineHost host;
    TempFolder folder;
    album_test::WriteText(folder / "broken.jpg", "\xFF\xD8\xFF\xE0 not really a photo");
    WritePhoto(folder / "fine.png", 50, 40, {0, 0, 255});

    ScopedPixelBuffer unknown;
    Fill(unknown, 30, 30, {9, 9, 9});
    CHelpLoaderThread loader(0);
    ItemKey item;

    // A corrupt photo gets the failure picture, or a blank one without it, and no message.
    ScopedPixelBuffer target;
    loader.ProcessRequest({item.key, kThumbnailRequestQuick, target, FakeSprite(3), nullptr, 1, folder / "broken.jpg"});
    ASSERT_NE(target->data, nullptr);
    EXPECT_EQ(target->width, 200);
    EXPECT_TRUE(PixelIs(target, 10, 10, {0, 0, 0}));
    loader.SetFailureImage(unknown);
    loader.ProcessRequest({item.key, kThumbnailRequestQuick, target, FakeSprite(3), nullptr, 1, folder / "broken.jpg"});
    EXPECT_EQ(target->width, 30);
    EXPECT_TRUE(PixelIs(target, 10, 10, {9, 9, 9}));
    EXPECT_TRUE(host.Messages().empty());
    // A RAW file without a preview picture has no thumbnail, yet its metadata, which the list
    // shows and sorts by.
    open_test::DngFixture dng;
    dng.withPreview = false;
    dng.dateTime = "2019:05:06 12:00:00";
    ASSERT_TRUE(open_test::WriteDngFixture(folder / "raw.dng", dng));
    ImageMetadata rawMetadata;
    ScopedPixelBuffer rawTarget;
    loader.ProcessRequest({item.key, kThumbnailRequestQuick, rawTarget, FakeSprite(3), &rawMetadata, 1, folder / "raw.dng"});
    EXPECT_EQ(rawTarget->width, 30);
    EXPECT_EQ(rawMetadata.make, u"Acme");
    EXPECT_EQ(rawMetadata.dateTimeOriginal.year, 2019);
    EXPECT_TRUE(host.Messages().empty());

    // Unknown kinds do nothing; a good photo is stored and announced.
    ScopedPixelBuffer fresh;
    loader.ProcessRequest({item.key, 3, fresh, FakeSprite(3), nullptr, 2, folder / "fine.png"});
    EXPECT_EQ(fresh->data, nullptr);
    loader.ProcessRequest({item.key, kThumbnailRequestQuick, fresh, FakeSprite(3), nullptr, 2, folder / "fine.png"});
    EXPECT_EQ(fresh->width, 50);  // small photos are not enlarged
    EXPECT_EQ(ReadyMessages(host, 2), 1u);

    // An item that went (the list left the folder) is neither written nor announced.
    host.Clear();
    ScopedPixelBuffer gone;
    const int32_t key = RegisterSprite(FakeSprite(8));
    UnregisterSprite(key);
    loader.ProcessRequest({key, kThumbnailRequestFull, gone, FakeSprite(3), nullptr, 4, folder / "fine.png"});
    loader.ProcessRequest({key, kThumbnailRequestQuick, gone, FakeSprite(3), nullptr, 4, folder / "broken.jpg"});
    EXPECT_EQ(gone->data, nullptr);
    EXPECT_TRUE(host.Messages().empty());
}

// A picture is whole the moment an item shows it: a reader that finds the block finds the photo in
// it, to the last pixel. A watcher looks at the item's picture without the loader locks, as often
// as it can, while the loader stores a 200-pixel thumbnail (the longest copy); a block handed over
// before its pixels were copied in shows the allocator's filler. Two colours in turn, so that a
// block recycled from the round before shows the wrong one. In every other pair of rounds the item
// already shows a small picture, which the loader replaces: its pointer must be cleared in order
// before its block is freed (ThreadSanitizer sees a plain clear race with the watcher).
TEST(ThumbnailLoader, APictureIsWholeTheMomentItShows)
{
    FakeEngineHost host;
    TempFolder folder;
    constexpr int kSide = kThumbnailSize;
    const Colour colours[2] = {{30, 160, 90}, {220, 20, 140}};
    for (int i = 0; i < 2; ++i)
        WritePhoto(folder / ("photo" + std::to_string(i) + ".png"), kSide, kSide, colours[i]);
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        const Colour colour = colours[round % 2];
        ScopedPixelBuffer target;
        // A quick request leaves an item with a picture alone: the full one replaces it.
        const bool replacing = round % 4 >= 2;
        CHelpLoaderThread& loader = ThumbnailLoader(replacing ? 1 : 0);
        if (replacing)
            Fill(target, 16, 16, {0, 0, 0});
        const uint8_t* shown = target->data;
        bool whole = false;
        {
            ItemKey item;
            std::atomic<bool> watching{false};
            std::thread watcher([&] {
                watching = true;
                uint8_t* data = nullptr;
                // A short sleep between looks, not a bare yield: spinning flat out, the watcher
                // overruns the race detector's history of its thread within milliseconds, and a
                // race with its first look is then dropped because that look's stack is gone.
                if (!WaitUntil(
                        [&] {
                            data = std::atomic_ref<uint8_t*>(target->data).load(std::memory_order_acquire);
                            return data != nullptr && data != shown;
                        },
                        test_support::kDefaultWaitMs, [] { std::this_thread::sleep_for(std::chrono::microseconds(50)); }))
                    return;
                const uint8_t* last = data + 4 * (kSide * kSide - 1);
                whole = last[0] == colour.b && last[1] == colour.g && last[2] == colour.r;
            });
            ASSERT_TRUE(WaitUntil([&] { return watching.load(); }));
            loader.QueueRequest(item.key, target, replacing ? kThumbnailRequestFull : kThumbnailRequestQuick,
                                folder / ("photo" + std::to_string(round % 2) + ".png"), FakeSprite(3), round,
                                nullptr);
            watcher.join();
            ASSERT_TRUE(WaitUntil([&] { return ReadyMessages(host, round) == 1; })) << round;
            ASSERT_TRUE(WaitUntil([&] { return loader.QueuedCount() == 0; }));
        }
        ASSERT_TRUE(whole) << "round " << round << ": the item showed a picture still being filled";
        ThumbnailLoaderLocks locks;
        FreePixelBuffer(target);
    }
    ThumbnailLoader(0).Stop();
    ThumbnailLoader(1).Stop();
}

// The first loader's workers make photos side by side: a photo whose bytes are slow to come (a
// pipe that nobody writes yet) does not hold back the photos queued after it, and an item queued
// twice in a row is made and announced once.
TEST(ThumbnailLoader, WorkersMakePhotosSideBySideAndEachItemOnce)
{
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one core: a single worker";
    FakeEngineHost host;
    TempFolder folder;
    const fs::path slow = folder / "slow.jpg";
    ASSERT_EQ(mkfifo(slow.c_str(), 0600), 0);
    ItemKey slowItem;
    ScopedPixelBuffer slowTarget;
    ThumbnailLoader(0).QueueRequest(slowItem.key, slowTarget, kThumbnailRequestQuick, slow, FakeSprite(3), 100,
                                    nullptr);
    constexpr int kPhotos = 6;
    std::vector<ItemKey> items(kPhotos);
    std::vector<ScopedPixelBuffer> targets(kPhotos);
    for (int i = 0; i < kPhotos; ++i) {
        const fs::path photo = folder / ("photo" + std::to_string(i) + ".png");
        WritePhoto(photo, 60, 40, {static_cast<uint8_t>(40 * i), 90, 200});
        for (int twice = 0; twice < 2; ++twice)
            ThumbnailLoader(0).QueueRequest(items[i].key, targets[i], kThumbnailRequestQuick, photo, FakeSprite(3), i,
                                            nullptr);
    }
    EXPECT_TRUE(WaitUntil([&] {
        for (int i = 0; i < kPhotos; ++i)
            if (ReadyMessages(host, i) == 0)
                return false;
        return true;
    })) << "the photos waited behind the slow one";
    for (int i = 0; i < kPhotos; ++i) {
        EXPECT_EQ(ReadyMessages(host, i), 1u) << i;
        ThumbnailLoaderLocks locks;
        ASSERT_NE(targets[i]->data, nullptr);
        EXPECT_TRUE(PixelIs(targets[i], 30, 20, {static_cast<uint8_t>(40 * i), 90, 200}, 2)) << i;
    }
    // The second requests are let go once their items have pictures; the slow photo stays in a
    // worker's hands.
    EXPECT_TRUE(WaitUntil([] { return ThumbnailLoader(0).QueuedCount() == 1; }))
        << ThumbnailLoader(0).QueuedCount();
    // Its bytes come at last (to every opening of it), and they are no photo: the failure
    // picture, no announcement.
    std::atomic<bool> drained{false};
    std::thread feeder([&] {
        // A reader that closes early makes a write fail here, not end the test run.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        while (!drained.load()) {
            const int writer = open(slow.c_str(), O_WRONLY);  // waits for a reader
            if (writer < 0)
                return;
            if (!drained.load())
                (void)!write(writer, "not a photo", 11);
            close(writer);
        }
    });
    EXPECT_TRUE(WaitUntil([&] { return ThumbnailLoader(0).QueuedCount() == 0; }));
    drained = true;
    // The feeder may be waiting for a reader: one that gives up at once lets it go.
    const int reader = open(slow.c_str(), O_RDONLY | O_NONBLOCK);
    feeder.join();
    if (reader >= 0)
        close(reader);
    EXPECT_EQ(ReadyMessages(host, 100), 0u);
    {
        ThumbnailLoaderLocks locks;
        EXPECT_NE(slowTarget->data, nullptr);
    }
    ThumbnailLoader(0).Stop();
    ThumbnailLoader(1).Stop();
}

}  // namespace thumbnail_loader_test
