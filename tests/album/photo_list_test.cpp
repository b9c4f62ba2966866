// The thumbnail list: orders and their tie-breaks, the date key, refills that keep thumbnails and
// drop late results, pipes left out, the loaders skipping items that scrolled away, a thumbnail
// arriving while the list draws, the menu's enabling and the EXIF tip's text.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <clocale>
#include <thread>

#include "album/photo_database.h"
#include "album/photo_scan.h"
#include "core/text16.h"
#include "formats/dng_fixture.h"
#include "photo_list_support.h"
#include "support/wait_until.h"
#include "album/album_messages.h"
#include "album_test_folder.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace photo_list_test {
namespace {

MetadataTime Date(int year, int month, int day, int hour = 0, int minute = 0)
{
    MetadataTime t;
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint16_t>(month);
    t.day = static_cast<uint16_t>(day);
    t.hour = static_cast<uint16_t>(hour);
    t.minute = static_cast<uint16_t>(minute);
    return t;
}

// Items made by hand, in a list that is never shown.
class PhotoOrderTest : public ::testing::Test {
public:
    CPhotoItem* Add(const std::string& path, int type)
    {
        return list.AddPhotoItem(type, path);
    }
    std::vector<std::string> SortedPaths(int mode)
    {
        list.sortMode = mode;
        list.SortItems();
        std::vector<std::string> paths;
        for (int i = 0; i < list.ItemCount(); ++i)
            paths.push_back(list.PhotoItem(i)->path.string());
        return paths;
    }
    CSPhotoList list;
};

TEST_F(PhotoOrderTest, NameOrderPutsFoldersFirstAndBreaksTiesByThePath)
{
    // Two refills in opposite orders must give the same order (an unstable sort without a tie-break
    // swaps IMG_1.JPG and IMG_1.CR2, a.jpg and A.jpg, at every refill).
    const std::vector<std::pair<std::string, int>> entries = {
        {"/p/IMG_1.JPG", 1}, {"/p/IMG_1.CR2", 8}, {"/p/a.jpg", 1}, {"/p/A.jpg", 1},
        {"/p/Zoo", kPhotoItemFolder}, {"/p/..", kPhotoItemFolder}, {"/p/b.png", 4}, {"/p/apple", kPhotoItemFolder}};
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        Add(it->first, it->second);
    const std::vector<std::string> expected = {"/p/..",  "/p/apple",     "/p/Zoo",      "/p/A.jpg",
                                               "/p/a.jpg", "/p/b.png", "/p/IMG_1.CR2", "/p/IMG_1.JPG"};
    EXPECT_EQ(SortedPaths(kSortByName), expected);
    list.StashItems();
    for (const auto& [path, type] : entries)
        list.AddOrReuseItem(type, path, {});
    list.DeleteStashedItems();
    EXPECT_EQ(SortedPaths(kSortByName), expected);
    // "a.jpg" and "A.jpg" are two files here: the refill kept both.
    EXPECT_EQ(list.ItemCount(), 8);
}

TEST_F(PhotoOrderTest, ShotDateAndModifiedOrders)
{
    CPhotoItem* old = Add("/p/old.jpg", 1);          // shot in 1990
    old->info.dateTimeOriginal = Date(1990, 6, 1, 12, 0);
    CPhotoItem* plain = Add("/p/plain.jpg", 1);      // no EXIF dates, changed in 2014
    plain->info.fileTime = Date(2014, 3, 2, 8, 0);
    CPhotoItem* digitised = Add("/p/scan.jpg", 1);   // digitised date wins over the shot date
    digitised->info.dateTimeOriginal = Date(2020, 1, 1);
    digitised->info.dateTimeDigitized = Date(1980, 1, 1);
    CPhotoItem* same1 = Add("/p/b_same.jpg", 1);
    CPhotoItem* same2 = Add("/p/a_same.jpg", 1);
    same1->info.fileTime = same2->info.fileTime = Date(2022, 5, 5, 10, 30);
    same1->info.fileTime.second = 59;  // the same minute
    Add("/p/folder", kPhotoItemFolder);
    // Photos without EXIF dates come before every photo with one (half their time as the key).
    EXPECT_EQ(SortedPaths(kSortByShotDate),
              (std::vector<std::string>{"/p/folder", "/p/plain.jpg", "/p/a_same.jpg", "/p/b_same.jpg", "/p/scan.jpg",
                                        "/p/old.jpg"}));
    // Newest change first; the same minute by name; no time at all last.
    EXPECT_EQ(SortedPaths(kSortByModified),
              (std::vector<std::string>{"/p/folder", "/p/a_same.jpg", "/p/b_same.jpg", "/p/plain.jpg", "/p/old.jpg",
                                        "/p/scan.jpg"}));
}

TEST(PhotoDateKey, FollowsTheCalendarToTheSecond)
{
    const auto at = [](int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
        MetadataTime t = Date(year, month, day, hour, minute);
        t.second = static_cast<uint16_t>(second);
        return t;
    };
    struct Case {
        const char* what;
        MetadataTime earlier, later;
    };
    const Case cases[] = {
        {"a week across New Year", at(2013, 12, 28), at(2014, 1, 4)},
        {"the last minute of a year and the first of the next", at(2013, 12, 31, 23, 59), at(2014, 1, 1)},
        {"the end of a short month and the next day", at(2014, 2, 28, 18), at(2014, 3, 1, 6)},
        {"the end of January and the first of February", at(2014, 1, 31), at(2014, 2, 1)},
        {"two seconds of one minute", at(2014, 5, 5, 10, 30, 1), at(2014, 5, 5, 10, 30, 2)},
        {"the last second of a day and the next day", at(2014, 5, 5, 23, 59, 59), at(2014, 5, 6)},
        {"years far beyond today", at(4000, 1, 1), at(4100, 12, 31, 23, 59, 59)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(PhotoDateKey(c.earlier), PhotoDateKey(c.later));
        EXPECT_NE(PhotoDateKey(c.earlier), 0u);
    }
    EXPECT_EQ(PhotoDateKey(at(0, 3, 2, 8, 1)), 0u);
    // A photo known only by its file's time keys at half that time's count, before every dated one.
    ImageMetadata info;
    info.fileTime = at(2014, 1, 1);
    EXPECT_EQ(PhotoShotDateKey(info), PhotoDateKey(at(2014, 1, 1)) / 2);
    info.dateTimeOriginal = at(1980, 1, 1);
    EXPECT_EQ(PhotoShotDateKey(info), PhotoDateKey(at(1980, 1, 1)));
}

// Photos shot over a New Year, in a minute, named against their order: the date sort shows them as
// they were taken.
TEST_F(PhotoOrderTest, ShotDateOrderHoldsAcrossNewYearAndWithinAMinute)
{
    const struct {
        const char* path;
        MetadataTime shot;
        int second;
    } photos[] = {
        {"/p/a.jpg", Date(2014, 1, 4, 9, 0), 0},      {"/p/b.jpg", Date(2013, 12, 31, 20, 15), 0},
        {"/p/c.jpg", Date(2013, 12, 28, 11, 0), 0},   {"/p/d.jpg", Date(2014, 1, 1, 0, 5), 40},
        {"/p/e.jpg", Date(2014, 1, 1, 0, 5), 10},     {"/p/f.jpg", Date(2014, 2, 1, 7, 0), 0},
        {"/p/g.jpg", Date(2014, 1, 31, 22, 0), 0},
    };
    for (const auto& photo : photos) {
        CPhotoItem* item = Add(photo.path, 1);
        item->info.dateTimeOriginal = photo.shot;
        item->info.dateTimeOriginal.second = static_cast<uint16_t>(photo.second);
    }
    EXPECT_EQ(SortedPaths(kSortByShotDate), (std::vector<std::string>{"/p/c.jpg", "/p/b.jpg", "/p/e.jpg", "/p/d.jpg",
                                                                      "/p/a.jpg", "/p/g.jpg", "/p/f.jpg"}));
    // The change time's order, newest first, holds across the year's end as well.
    for (int i = 0; i < list.ItemCount(); ++i) {
        CPhotoItem* item = list.PhotoItem(i);
        item->info.fileTime = item->info.dateTimeOriginal;
        item->info.dateTimeOriginal = {};
    }
    EXPECT_EQ(SortedPaths(kSortByModified), (std::vector<std::string>{"/p/f.jpg", "/p/g.jpg", "/p/a.jpg", "/p/d.jpg",
                                                                      "/p/e.jpg", "/p/b.jpg", "/p/c.jpg"}));
}

// Names in the order the desktop's locale gives them: a German desktop puts "Äpfel" beside "apfel"
// and "Öl" before "Zebra", in the list and in a folder's listing alike; a desktop on the C locale
// keeps the order without regard to case.
TEST(PhotoNameOrder, FollowsTheDesktopsCollation)
{
    struct Case {
        const char* locale;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", {"apfel", "Äpfel", "Öl", "Zebra", "zoo"}},
        {"C", {"apfel", "Zebra", "zoo", "Äpfel", "Öl"}},
    };
    const std::vector<std::string> names = {"Zebra", "Öl", "zoo", "Äpfel", "apfel"};
    const std::string before = setlocale(LC_COLLATE, nullptr);
    AlbumTestFolder folder;
    for (const std::string& name : names)
        ASSERT_TRUE(WriteAlbumTestFile(folder / (name + ".jpg"), {0xFF, 0xD8}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        ASSERT_NE(setlocale(LC_COLLATE, c.locale), nullptr) << "the locale is installed by scripts/install-deps.sh";
        CSPhotoList list;
        for (const std::string& name : names)
            list.AddPhotoItem(1, "/p/" + name + ".jpg");
        list.sortMode = kSortByName;
        list.SortItems();
        std::vector<std::string> shown, listed;
        for (int i = 0; i < list.ItemCount(); ++i)
            shown.push_back(list.PhotoItem(i)->path.stem().string());
        for (const FolderEntry& entry : ListFolderEntries(folder.Path(), false))
            listed.push_back(entry.path.stem().string());
        EXPECT_EQ(shown, c.expected);
        EXPECT_EQ(listed, c.expected);
    }
    setlocale(LC_COLLATE, before.c_str());
}

TEST(PhotoItemText, FoldersKeepTheirWholeNameFilesLoseTheExtension)
{
    EXPECT_EQ(PhotoItemText("/p/holiday.2019", kPhotoItemFolder), u"holiday.2019");
    EXPECT_EQ(PhotoItemText("/p/..", kPhotoItemFolder), u"..");
    EXPECT_EQ(PhotoItemText("/p/IMG_0001.JPG", 1), u"IMG_0001");
}

// ---- in a window, with the loaders ----

TEST_F(PhotoListTest, RefillKeepsThumbnailsAndDropsLateResultsOfGoneItems)
{
    WritePicture(temp / "red.png", 0xFFFF0000);
    WritePicture(temp / "green.png", 0xFF00FF00);
    WritePicture(temp / "blue.png", 0xFF0000FF);
    ShowFolder();
    ASSERT_EQ(Names(), (std::vector<std::string>{"blue.png", "green.png", "red.png"}));
    ASSERT_TRUE(WaitForThumbnails());
    CPhotoItem* green = list->PhotoItem(IndexOf("green.png"));
    const void* greenPixels = nullptr;
    {
        ListPictureLocks locks(*list);
        greenPixels = green->image.data;
    }
    const int32_t greenKey = green->key;
    const int32_t blueKey = list->PhotoItem(IndexOf("blue.png"))->key;
    EXPECT_EQ(green->info.width, 64);  // the loader filled the metadata too

    std::filesystem::remove(temp / "blue.png");
    WritePicture(temp / "white.png", 0xFFFFFFFF);
    ShowFolder();
    EXPECT_EQ(Names(), (std::vector<std::string>{"green.png", "red.png", "white.png"}));
    CPhotoItem* kept = list->PhotoItem(IndexOf("green.png"));
    EXPECT_EQ(kept, green);
    EXPECT_EQ(kept->key, greenKey);
    EXPECT_EQ(kept->image.data, greenPixels);
    EXPECT_FALSE(IsThumbnailTargetAlive(blueKey));
    // A loader that finishes the gone item late: its notice changes nothing.
    PostSpriteMessage(list.get(), SM_THUMBNAIL_READY, blueKey, 0, list.get());
    Settle();
    EXPECT_EQ(list->FindItemByKey(blueKey), nullptr);
    ASSERT_TRUE(WaitForThumbnails());
    // Each thumbnail shows its own file's colour.
    ListPictureLocks locks(*list);
    const uint8_t* white = static_cast<const uint8_t*>(list->PhotoItem(IndexOf("white.png"))->image.data);
    const uint8_t* red = static_cast<const uint8_t*>(list->PhotoItem(IndexOf("red.png"))->image.data);
    EXPECT_GT(white[0] + white[1], 400);
    EXPECT_LT(red[0] + red[1], 60);
    EXPECT_GT(red[2], 200);
}

// A photo replaced under its name (a paste answered "Yes" with another card's IMG_0001, a copy that
// keeps the time): the refill of F5 or the watcher shows the new photo's picture, never the old
// one's, and the tile stays selected.
TEST_F(PhotoListTest, ARefillShowsTheNewPictureOfAPhotoReplacedUnderItsName)
{
    struct Case {
        const char* what;
        bool keepTime;
        int width, height;  // of the new photo; the old one is 64 x 48
    };
    // Uncompressed: two pictures of one size make files of one length.
    const Case cases[] = {
        {"another length, the same time", true, 40, 30},
        {"the same length, another time", false, 40, 30},
    };
    uint32_t colour = 0xFFFF0000;
    const std::filesystem::path path = temp / "IMG_0001.bmp";
    WritePicture(path, colour);
    ShowFolder();
    ASSERT_TRUE(WaitForThumbnails());
    list->PhotoItem(0)->selected = 1;
    const auto shownColour = [&] {
        ListPictureLocks locks(*list);
        const CPhotoItem* item = list->PhotoItem(0);
        uint32_t pixel = 0;
        if (item->image.data)
            std::memcpy(&pixel, item->image.data, 4);
        return pixel;
    };
    ASSERT_EQ(shownColour(), colour);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct stat before{};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        colour = colour == 0xFFFF0000 ? 0xFF0000FF : 0xFFFF0000;
        WritePicture(path, colour, c.width, c.height);
        struct stat after{};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        if (c.keepTime) {
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
            ASSERT_NE(after.st_size, before.st_size);
        } else {
            ASSERT_EQ(after.st_size, before.st_size);
            const timespec times[2] = {before.st_atim, {before.st_mtim.tv_sec + 60, before.st_mtim.tv_nsec}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        ShowFolder();
        ASSERT_TRUE(WaitForThumbnails());
        ASSERT_EQ(list->ItemCount(), 1);
        EXPECT_EQ(shownColour(), colour) << "the tile kept the replaced photo's picture";
        EXPECT_EQ(list->PhotoItem(0)->info.width, c.width);
        EXPECT_TRUE(list->PhotoItem(0)->selected);
    }
}

// The sort by shooting date orders by the photos' own dates before any scroll: photos whose tiles the
// loaders have not reached yet are no undated photos, and neither is a RAW file without a preview
// picture, whose metadata a thumbnail does not bring.
TEST_F(PhotoListTest, SortByShotDateTakesEveryPhotosDateBeforeAnyScroll)
{
    const auto dated = [&](const char* name, const char* date) {
        const std::filesystem::path path = temp / name;
        WritePicture(path, 0xFF808080);
        ImageMetadata metadata;
        ASSERT_TRUE(metadata.ReadFromFile(path));
        metadata.dateTimeOriginal = ParseExifDate(date);
        ASSERT_TRUE(metadata.WriteFieldsToFile(path));
    };
    dated("a.jpg", "2021:07:01 10:00:00");
    dated("b.jpg", "2015:01:01 10:00:00");
    dated("c.jpg", "2010:03:03 08:00:00");
    dated("f.jpg", "2015:01:01 09:59:00");   // the same day as b.jpg, a minute before
    // Without EXIF dates: before every dated photo, by half its time.
    WritePicture(temp / "d.png", 0xFF808080);
    const timespec times[2] = {{1400000000, 0}, {1400000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (temp / "d.png").c_str(), times, 0), 0);
    open_test::DngFixture raw;
    raw.withPreview = false;
    raw.dateTime = "2019:05:06 12:00:00";
    ASSERT_TRUE(open_test::WriteDngFixture(temp / "e.dng", raw));

    list->SetRect(0, 0, 120, 140);   // one tile on screen
    list->sortMode = kSortByShotDate;
    ShowFolder();
    ASSERT_TRUE(WaitPumping([&] {
        Settle();
        return !list->ShotDatesPending();
    }));
    EXPECT_EQ(Names(), (std::vector<std::string>{"d.png", "c.jpg", "f.jpg", "b.jpg", "e.dng", "a.jpg"}));
    // The order holds once the loaders have read what they show.
    ASSERT_TRUE(WaitForThumbnails());
    list->SortItems();
    EXPECT_EQ(Names(), (std::vector<std::string>{"d.png", "c.jpg", "f.jpg", "b.jpg", "e.dng", "a.jpg"}));
}

// Search results sorted by shooting date follow the date and time, as the folder's own view does:
// the database keeps a photo's day but not its time, and the photos of one day stood in name order.
// A search run again keeps the times read of photos that did not change.
TEST_F(PhotoListTest, SearchViewOrderWithinADayFollowsTheTime)
{
    const struct {
        const char* name;
        const char* date;
    } photos[] = {
        {"a.jpg", "2019:08:10 18:00:05"}, {"b.jpg", "2019:08:10 18:00:04"}, {"c.jpg", "2019:08:10 12:30:00"},
        {"d.jpg", "2019:08:10 09:00:00"}, {"e.jpg", "2019:08:11 07:15:00"}, {"f.jpg", "2019:08:09 23:59:59"},
    };
    ASSERT_TRUE(PhotoDatabase::LoadFromBytes(nullptr, 0));
    CPhotoScanThread scan;
    std::vector<std::filesystem::path> found;
    for (const auto& photo : photos) {
        const std::filesystem::path path = temp / photo.name;
        WritePicture(path, 0xFF808080);
        ImageMetadata metadata;
        ASSERT_TRUE(metadata.ReadFromFile(path));
        metadata.dateTimeOriginal = metadata.dateTimeDigitized = ParseExifDate(photo.date);
        ASSERT_TRUE(metadata.WriteFieldsToFile(path));
        PhotoRecordData record;
        ASSERT_TRUE(scan.MakeRecord(PathToUtf16(path), &record));
        ASSERT_TRUE(PhotoDatabase::Append(record));
        found.push_back(path);
    }
    const std::vector<std::string> byTime = {"f.jpg", "d.jpg", "c.jpg", "b.jpg", "a.jpg", "e.jpg"};
    list->sortMode = kSortByShotDate;
    ShowFolder();
    ASSERT_TRUE(WaitPumping([&] {
        Settle();
        return !list->ShotDatesPending();
    }));
    EXPECT_EQ(Names(), byTime) << "the folder view";

    host.folderMode = false;
    list->ShowSearchResults(found, true);
    ASSERT_TRUE(WaitPumping([&] {
        Settle();
        return !list->ShotDatesPending();
    }));
    EXPECT_EQ(Names(), byTime) << "the search view";
    list->ShowSearchResults(found, false);
    EXPECT_FALSE(list->ShotDatesPending()) << "the times were read again";
    EXPECT_EQ(Names(), byTime) << "the search run again";
    PhotoDatabase::Clear();
}

TEST_F(PhotoListTest, PipesAndDotFilesAreLeftOutAndNothingBlocks)
{
    WritePicture(temp / "a.png", 0xFF808080);
    ASSERT_EQ(mkfifo((temp / "trap.jpg").c_str(), 0600), 0);
    WritePicture(temp / ".hidden.png", 0xFF808080);
    std::filesystem::create_directory(temp / "sub");
    ShowFolder(true);
    EXPECT_EQ(Names(), (std::vector<std::string>{"..", "sub", "a.png"}));
    ASSERT_TRUE(WaitForThumbnails());
    // ".." gets no thumbnail request; "sub" gets the folder picture.
    EXPECT_EQ(list->PhotoItem(0)->image.data, nullptr);
    EXPECT_NE(list->PhotoItem(1)->image.data, nullptr);
}

TEST_F(PhotoListTest, LoadersSkipQuickRequestsOfItemsThatLeftTheScreen)
{
    for (int i = 0; i < 60; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%02d.png", i);
        WritePicture(temp / name, 0xFF404040);
    }
    list->SetRect(0, 0, 300, 300);
    CPhotoItem* first = nullptr;
    CPhotoItem* last = nullptr;
    {
        // The loaders wait at their locks while the list is drawn at the top and scrolled to the
        // end (the drawing happens on this thread, which takes the locks again). They are taken in
        // the drawing's own order: the frame lock, the list's, then the loaders'.
        std::lock_guard<std::recursive_mutex> frame(window->frameLock);
        ListPictureLocks hold(*list);
        ShowFolder();
        ASSERT_GT(list->ContentHeight(), list->ViewHeight() * 3);
        list->OnMouseWheel({10, 10}, static_cast<short>(-list->ContentHeight()));
        Settle();
        first = list->PhotoItem(0);
        last = list->PhotoItem(list->ItemCount() - 1);
        ASSERT_EQ(first->shown.load(), 0);
        ASSERT_EQ(last->shown.load(), 1);
        ASSERT_GT(ThumbnailLoader(0).QueuedCount(), 0u);
    }
    ASSERT_TRUE(WaitForThumbnails());
    ASSERT_TRUE(WaitPumping([] { return ThumbnailLoader(0).QueuedCount() == 0; }));
    EXPECT_NE(last->image.data, nullptr);
    EXPECT_EQ(first->image.data, nullptr) << "a photo that went past was decoded";
    // Back at the top it asks again and gets its thumbnail.
    list->OnMouseWheel({10, 10}, static_cast<short>(list->ContentHeight()));
    ASSERT_TRUE(WaitForThumbnails());
    EXPECT_NE(first->image.data, nullptr);
}

// A photo twice as wide as high: its thumbnail, lower than the square placeholder drawn before it,
// leaves nothing of the placeholder in its tile. The tile as drawn when the thumbnail came is the
// tile drawn afresh.
TEST_F(PhotoListTest, AThumbnailOfAnotherShapeLeavesNothingOfThePlaceholder)
{
    WritePicture(temp / "wide.png", 0xFF2050A0, 400, 200);
    ShowFolder();
    ASSERT_TRUE(WaitForThumbnails());
    Settle();
    const auto tilePixels = [&] {
        std::lock_guard<std::recursive_mutex> guard(list->lock);
        const CPhotoItem* item = list->PhotoItem(0);
        const int left = item->currentX - list->scrollX.load(), top = item->currentY - list->ScrollY();
        std::vector<uint32_t> pixels;
        for (int y = std::max(top, 0); y < std::min(top + item->height, list->backBuffer.height); ++y)
            for (int x = std::max(left, 0); x < std::min(left + item->width, list->backBuffer.width); ++x) {
                uint32_t pixel;
                std::memcpy(&pixel, Bgra8PixelAddress(&list->backBuffer, x, y), 4);
                pixels.push_back(pixel);
            }
        return pixels;
    };
    const std::vector<uint32_t> arrived = tilePixels();
    ASSERT_FALSE(arrived.empty());
    list->dirty = 1;
    Settle();
    EXPECT_TRUE(tilePixels() == arrived) << "the tile kept what was drawn before the thumbnail";
}

TEST_F(PhotoListTest, ThumbnailArrivingWhileTheListDrawsIsShown)
{
    // The drawing thread takes the list's lock and clears each item's mark as it draws it: the
    // notice must drop the old scaled picture before it marks the item, else a drawing in between
    // shows the old picture, clears the mark, and the new thumbnail is never drawn.
    WritePicture(temp / "a.png", 0xFF808080);
    ShowFolder();
    ASSERT_TRUE(WaitForThumbnails());
    Settle();
    CPhotoItem* item = list->PhotoItem(0);
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread drawer([&] {
        // As the render thread draws frames (a nonzero time leaves the list's own mark alone).
        while (!stop.load()) {
            list->Render(1);
            ++frames;
        }
    });
    int stuck = 0;
    for (int i = 0; i < 300 && stuck == 0; ++i) {
        SpriteMessage notice{};
        notice.message = SM_THUMBNAIL_READY;
        notice.wparam = item->key;
        list->OnSpriteMessage(&notice);
        // Two whole frames after the notice: the item has been drawn from its new picture.
        const int after = frames.load() + 2;
        ASSERT_TRUE(test_support::WaitUntil([&] { return frames.load() >= after; }));
        ListPictureLocks locks(*list);
        if (item->dirty == 0 && item->scaledImage.data == nullptr)
            ++stuck;
    }
    stop = true;
    drawer.join();
    EXPECT_EQ(stuck, 0) << "a thumbnail notice was lost to a drawing in between";
}

// ---- menu and tip ----

std::map<int, bool> Enabling(const PhotoMenuContext& context)
{
    std::map<int, bool> rows;
    for (const PhotoMenuRow& row : BuildPhotoMenuRows(context))
        if (row.id != 0)
            rows[row.id] = row.enabled;
    return rows;
}

TEST(PhotoMenu, EnablingFollowsTheSelection)
{
    struct Case {
        PhotoMenuContext context;
        std::map<int, bool> expected;
    };
    const Case cases[] = {
        // Two photos: no single-photo commands; the multi-photo ones (noise reduction only once built).
        {{2, 0, true, false, false, false},
         {{kPhotoCmdView, false}, {kPhotoCmdEdit, false}, {kPhotoCmdBatch, true}, {kPhotoCmdNoiseReduction, false},
          {kPhotoCmdHdr, true}, {kPhotoCmd3D, true}, {kPhotoCmdProperties, false}, {kPhotoCmdPaste, false}}},
        {{2, 0, true, false, false, true}, {{kPhotoCmdNoiseReduction, true}}},
        {{3, 0, true, true, false, true}, {{kPhotoCmdHdr, true}, {kPhotoCmd3D, false}, {kPhotoCmdPaste, true}}},
        {{4, 0, true, false, false, true}, {{kPhotoCmdHdr, false}, {kPhotoCmdNoiseReduction, true}}},
        {{1, 0, true, false, false, false},
         {{kPhotoCmdView, true}, {kPhotoCmdEdit, true}, {kPhotoCmdChromaKey, true}, {kPhotoCmdAddTag, true},
          {kPhotoCmdHdr, false}, {kPhotoCmdRotateAsExif, true}}},
        // A folder alone: copy, cut, rename and delete, nothing for photos.
        {{0, 1, true, false, false, false},
         {{kPhotoCmdCopy, true}, {kPhotoCmdCut, true}, {kPhotoCmdRename, true}, {kPhotoCmdDelete, true},
          {kPhotoCmdBatch, false}, {kPhotoCmdPrint, false}, {kPhotoCmdRotateLeft, false}}},
        {{0, 0, true, false, false, false},
         {{kPhotoCmdCopy, false}, {kPhotoCmdRename, false}, {kPhotoCmdRefresh, true}, {kPhotoCmdNewFolder, true}}},
    };
    for (const Case& c : cases) {
        const std::map<int, bool> rows = Enabling(c.context);
        for (const auto& [id, enabled] : c.expected) {
            ASSERT_TRUE(rows.count(id)) << id;
            EXPECT_EQ(rows.at(id), enabled) << "command " << id << " with " << c.context.files << " files, "
                                           << c.context.folders << " folders";
        }
    }
    // Search mode: paste as tag instead of paste, no new folder.
    const std::map<int, bool> search = Enabling({1, 0, false, true, true, false});
    EXPECT_FALSE(search.count(kPhotoCmdPaste));
    EXPECT_FALSE(search.count(kPhotoCmdNewFolder));
    EXPECT_TRUE(search.at(kPhotoCmdPasteTag));
    EXPECT_FALSE(Enabling({1, 0, false, true, false, false}).at(kPhotoCmdPasteTag));
}

class ExifTipTest : public UiTest {
public:
    void SetUp() override
    {
        UiTest::SetUp();
        const char* old = std::getenv("TZ");
        if (old)
            oldZone_ = old;
        hadZone_ = old != nullptr;
        setenv("TZ", "America/New_York", 1);
        tzset();
    }
    void TearDown() override
    {
        if (hadZone_)
            setenv("TZ", oldZone_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        UiTest::TearDown();
    }

private:
    std::string oldZone_;
    bool hadZone_ = false;
};

TEST_F(ExifTipTest, ShotDateAsWrittenFileTimeInLocalTime)
{
    ASSERT_TRUE(Resources.Init(DV_PROGRAM_DATA)) << Resources.LastError();
    ImageMetadata info;
    info.width = 6000;
    info.height = 4000;
    info.fileSize = 2048;
    info.fNumber = {28, 10};
    info.exposureTime = {4, 1000};
    info.isoSpeed = 200;
    info.flash = 1;
    // Shot at 00:30 on the 3rd by the camera's own clock; the file was written at 02:00 UTC on the
    // 3rd, which is 22:00 on the 2nd in New York.
    info.dateTimeOriginal = Date(2020, 5, 3, 0, 30);
    info.fileTime = Date(2020, 5, 3, 2, 0);
    const std::u16string tip = BuildExifTipText(u"IMG_0001", info);
    EXPECT_EQ(tip, u"IMG_0001\r\n6000x4000 2.0K\r\nF2.8 1/250 ISO 200 Flash\r\nShot 2020-05-03\r\n"
                   u"Modified 2020-05-02 22:00");
    // A fraction that is no 1/n stays as it is; long exposures show seconds.
    info.exposureTime = {2, 5};
    EXPECT_NE(BuildExifTipText(u"x", info).find(u" 2/5 "), std::u16string::npos);
    info.exposureTime = {5, 2};
    EXPECT_NE(BuildExifTipText(u"x", info).find(u" 2.5 "), std::u16string::npos);
    // A long name is cut with two dots.
    const std::u16string name(60, u'n');
    EXPECT_EQ(BuildExifTipText(name, ImageMetadata{}), std::u16string(47, u'n') + u"..");
}

}  // namespace
}  // namespace photo_list_test
