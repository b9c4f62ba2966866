#include "album/photo_scan.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>

#include "album/album.h"
#include "album/photo_search.h"
#include "album_test_folder.h"
#include "app/contracts/application_data.h"
#include "app/contracts/config_file.h"
#include "app/contracts/services.h"
#include "app/main_window.h"
#include "core/text16.h"
#include "formats/image_metadata.h"
#include "support/wait_until.h"

namespace photo_scan_test {
namespace {

// A small grey JPEG tagged by exiftool with `tags` (stripped of every tag when tags is empty).
bool MakeTaggedJpeg(const std::filesystem::path& path, const std::string& tags)
{
    std::filesystem::create_directories(path.parent_path());
    const std::string quoted = "'" + path.string() + "'";
    if (std::system(("convert -size 32x24 xc:gray -strip " + quoted).c_str()) != 0) return false;
    if (tags.empty()) return true;
    return std::system(("exiftool -q -overwrite_original " + tags + " " + quoted).c_str()) == 0;
}

const char* const kSydneyTags =
    "-Make=Canon '-Model=Canon EOS 5D Mark IV' '-DateTimeOriginal=2023:01:15 09:30:00' -ExposureTime=1/250 "
    "-FNumber=5.6 -ISO=200 -ExifIFD:Flash#=1 -MeteringMode#=5 -ColorSpace#=1 -GPSLatitude=33.8688 -GPSLatitudeRef=S "
    "-GPSLongitude=151.2093 -GPSLongitudeRef=E";
const char* const kNewYorkTags =
    "'-Make=NIKON CORPORATION' '-Model=NIKON D850' '-DateTimeOriginal=2021:01:01 10:00:00' "
    "'-CreateDate=2022:07:04 20:00:00' -GPSLatitude=40.7128 -GPSLatitudeRef=N -GPSLongitude=74.0060 "
    "-GPSLongitudeRef=W";
const char* const kIsoTags = "-Make=Sony -ISO=12800 -FNumber=32 -ExposureTime=1/100000";

// The scan runs at idle priority: on a busy machine it gets the processor last.
constexpr int kIdleThreadWaitMs = 120000;

std::u16string Wide(const std::filesystem::path& path)
{
    return PathToUtf16(path);
}

class PhotoScanTest : public ::testing::Test {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    void SetUp() override
    {
        PhotoDatabase::SetFilePath(data / "PhotoScan.db");
        ASSERT_TRUE(PhotoDatabase::LoadFromBytes(nullptr, 0));
        scan.SetKeepRunning([] { return true; });
    }
    void TearDown() override { PhotoDatabase::Clear(); }

    AlbumTestFolder photos;
    AlbumTestFolder data;
    CPhotoScanThread scan;
};

}  // namespace

TEST_F(PhotoScanTest, RecordsOfTaggedPhotos)
{
    struct Expected {
        const char* name;
        const char* tags;
        bool exif;
        int year, month, day;
        const char* make;
        const char* model;
        int exposureNumerator, exposureDenominator, fNumberBy10, isoBy50, exifBits;
        double latitude, longitude;
    };
    const Expected cases[] = {
        {"sydney.jpg", kSydneyTags, true, 2023, 1, 15, "Canon", "Canon EOS 5D Mark IV", 1, 250, 56, 4,
         1 | (5 << 2) | (1 << 6), -33.8688, -151.2093},
        // The digitised date wins over the capture date; the make is cut to 15 characters. The
        // EXIF folder exiftool adds declares the colour space uncalibrated (0xFFFE: low bits 2).
        {"newyork.jpg", kNewYorkTags, true, 2022, 7, 4, "NIKON CORPORATI", "NIKON D850", 0, 0, 0, 0, 2, 40.7128,
         74.0060},
        {"plain.jpg", "", false, 0, 0, 0, "", "", 0, 0, 0, 0, 0, 0.0, 0.0},
        // ISO 12800 and f/32 saturate instead of wrapping; 1/100000 s is reduced to fit 16 bits.
        {"iso.jpg", kIsoTags, true, 0, 0, 0, "Sony", "", 1, 50000, 255, 255, 2, 0.0, 0.0},
        // A longitude past 180 degrees is no position at all.
        {"far.jpg", "-Make=X -GPSLatitude=45 -GPSLatitudeRef=N -GPSLongitude=200 -GPSLongitudeRef=W", true, 0, 0,
         0, "X", "", 0, 0, 0, 0, 0, 0.0, 0.0},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = photos / c.name;
        ASSERT_TRUE(MakeTaggedJpeg(path, c.tags));
        PhotoRecordData record;
        ASSERT_TRUE(scan.MakeRecord(Wide(path), &record));
        const PhotoRecord& h = record.header;
        EXPECT_EQ(h.marker, kPhotoRecordMarker);
        EXPECT_TRUE(h.IsLive());
        EXPECT_EQ(h.Length(), 152 + 2 * record.path.size());
        EXPECT_EQ(record.path, Wide(path));   // kept as found
        EXPECT_EQ(h.pathHash, HashPhotoPath(Wide(path)));
        EXPECT_EQ(h.fileType, 1);
        EXPECT_EQ(h.width, 32);
        EXPECT_EQ(h.height, 24);
        EXPECT_EQ(h.fileLength, std::filesystem::file_size(path));
        EXPECT_EQ(h.HasExif(), c.exif);
        EXPECT_EQ(h.Year(), c.year);
        EXPECT_EQ(h.Month(), c.month);
        EXPECT_EQ(h.Day(), c.day);
        EXPECT_EQ(std::string(h.make), c.make);
        EXPECT_EQ(std::string(h.model), c.model);
        EXPECT_EQ(h.exposureNumerator, c.exposureNumerator);
        EXPECT_EQ(h.exposureDenominator, c.exposureDenominator);
        EXPECT_EQ(h.fNumberBy10, c.fNumberBy10);
        EXPECT_EQ(h.isoBy50, c.isoBy50);
        EXPECT_EQ(h.exifBits, c.exifBits);
        EXPECT_NEAR(h.latitude, c.latitude, 1e-5);
        EXPECT_NEAR(h.longitude, c.longitude, 1e-5);
        EXPECT_EQ(h.useCount, 0);
    }

    // Not indexed: unreadable contents, another type, a FIFO, a folder.
    WriteAlbumTestFile(photos / "broken.jpg", {0xFF, 0xD8, 0x00, 0x01});
    WriteAlbumTestFile(photos / "notes.txt", {'x'});
    ASSERT_EQ(::mkfifo((photos / "pipe.jpg").c_str(), 0600), 0);
    std::filesystem::create_directory(photos / "dir.jpg");
    for (const char* name : {"broken.jpg", "notes.txt", "pipe.jpg", "dir.jpg", "missing.jpg"}) {
        PhotoRecordData record;
        EXPECT_FALSE(scan.MakeRecord(Wide(photos / name), &record)) << name;
    }
    PhotoRecordData record;
    EXPECT_FALSE(scan.MakeRecord(u"/" + std::u16string(kMaxIndexedPathUnits, u'a') + u".jpg", &record));
}

TEST_F(PhotoScanTest, KeywordsAreStoredAndCutAtAWordToFit)
{
    const auto path = photos / "tagged.jpg";
    ASSERT_TRUE(MakeTaggedJpeg(path, "-Make=Canon"));
    ImageMetadata metadata;
    ASSERT_TRUE(metadata.AddKeyword(path, u"beach"));
    ASSERT_TRUE(metadata.AddKeyword(path, u"harbour"));
    PhotoRecordData record;
    ASSERT_TRUE(scan.MakeRecord(Wide(path), &record));
    EXPECT_NE(record.tags.find(u"beach"), std::u16string::npos);
    EXPECT_NE(record.tags.find(u"harbour"), std::u16string::npos);
    EXPECT_EQ(record.header.tagBytes, record.tags.size() * 2);

    // A path that leaves room for the first word and part of the second keeps the first word only.
    const size_t room = record.tags.find(u' ') + 3;
    std::filesystem::path longFolder = photos.Path();
    const size_t want = kMaxIndexedPathUnits - room - std::string("/t.jpg").size();
    while (Wide(longFolder).size() + 101 <= want) longFolder /= std::string(100, 'd');
    longFolder /= std::string(want - Wide(longFolder).size() - 1, 'e');
    std::filesystem::create_directories(longFolder);
    std::filesystem::copy_file(path, longFolder / "t.jpg");
    ASSERT_TRUE(scan.MakeRecord(Wide(longFolder / "t.jpg"), &record));
    EXPECT_EQ(record.path.size() + room, kMaxIndexedPathUnits);
    EXPECT_EQ(record.tags, record.tags.substr(0, record.tags.find(u' ')));
    EXPECT_LE(record.header.Length(), kPhotoRecordMaxBytes);
}

TEST_F(PhotoScanTest, ScanWalksFoldersOnceAndRescansWithoutOpeningUnchangedPhotos)
{
    AlbumTestFolder outside;
    ASSERT_TRUE(MakeTaggedJpeg(photos / "sydney.jpg", kSydneyTags));
    ASSERT_TRUE(MakeTaggedJpeg(photos / "sub" / "newyork.jpg", kNewYorkTags));
    ASSERT_TRUE(MakeTaggedJpeg(photos / ".hidden" / "x.jpg", ""));
    ASSERT_TRUE(MakeTaggedJpeg(outside / "y.jpg", ""));
    // Hidden files, which the album's list leaves out: whole photos, yet not indexed.
    ASSERT_TRUE(MakeTaggedJpeg(photos / ".hidden.jpg", ""));
    std::filesystem::copy_file(photos / "sydney.jpg", photos / ".sydney.jpg.partial-4321-99-abcd0123.jpg");
    WriteAlbumTestFile(photos / "notes.txt", {'x'});
    ASSERT_EQ(::mkfifo((photos / "pipe.jpg").c_str(), 0600), 0);
    std::filesystem::create_directory_symlink(outside.Path(), photos / "linked");
    std::filesystem::create_symlink(photos / "sub" / "newyork.jpg", photos / "link.jpg");
    const std::vector<std::u16string> folders{Wide(photos.Path())};   // no trailing '/'

    ASSERT_TRUE(scan.ScanIndexedFolders(folders));
    EXPECT_EQ(scan.recordCounter, 3);
    EXPECT_EQ(PhotoDatabase::RecordCount(), 3u);
    for (const char* name : {"sydney.jpg", "sub/newyork.jpg", "link.jpg"})
        EXPECT_TRUE(PhotoDatabase::FindByPath(Wide(photos / name))) << name;
    const auto saved = ReadAlbumTestFile(data / "PhotoScan.db");
    EXPECT_EQ(saved, PhotoDatabase::SavedBytes());

    // Unchanged: nothing is opened, nothing changes.
    ASSERT_TRUE(scan.ScanIndexedFolders(folders));
    EXPECT_EQ(scan.recordCounter, 3);
    EXPECT_EQ(ReadAlbumTestFile(data / "PhotoScan.db"), saved);

    // New tags make a longer record: appended, and after the scan's compaction the only one.
    ImageMetadata metadata;
    ASSERT_TRUE(metadata.AddKeyword(photos / "sydney.jpg", u"opera"));
    ASSERT_TRUE(scan.ScanIndexedFolders(folders));
    EXPECT_EQ(scan.recordCounter, 4);
    EXPECT_EQ(PhotoDatabase::RecordCount(), 3u);
    PhotoRecordData record;
    ASSERT_TRUE(PhotoDatabase::ReadRecord(Wide(photos / "sydney.jpg"), &record));
    EXPECT_EQ(record.tags, u"opera");

    // What was saved loads back the same.
    const auto before = PhotoDatabase::SavedBytes();
    ASSERT_TRUE(PhotoDatabase::Load());
    EXPECT_EQ(PhotoDatabase::SavedBytes(), before);

    // A scan cut short neither compacts nor saves.
    const auto fileBefore = ReadAlbumTestFile(data / "PhotoScan.db");
    std::filesystem::remove_all(photos / "sub");
    int checks = 0;
    scan.SetKeepRunning([&] { return ++checks < 2; });
    EXPECT_FALSE(scan.ScanIndexedFolders(folders));
    EXPECT_EQ(ReadAlbumTestFile(data / "PhotoScan.db"), fileBefore);
    scan.SetKeepRunning([] { return true; });

    // A folder gone from disk leaves no records (the dangling link goes too).
    ASSERT_TRUE(scan.ScanIndexedFolders(folders));
    EXPECT_EQ(PhotoDatabase::RecordCount(), 1u);
    EXPECT_FALSE(PhotoDatabase::FindByPath(Wide(photos / "sub/newyork.jpg")));

    // No indexed folder: the database is left as it is.
    const auto last = ReadAlbumTestFile(data / "PhotoScan.db");
    std::filesystem::remove(photos / "sydney.jpg");
    ASSERT_TRUE(scan.ScanIndexedFolders({}));
    EXPECT_EQ(PhotoDatabase::RecordCount(), 1u);
    EXPECT_EQ(ReadAlbumTestFile(data / "PhotoScan.db"), last);
}

// cp -p, rsync -a, exiftool -P and a restore from a backup put another photo in place under the
// old one's time: the file's length tells the scan it must read it again.
TEST_F(PhotoScanTest, APhotoReplacedKeepingItsTimeIsReadAgain)
{
    AlbumTestFolder card;
    const auto path = photos / "IMG_0001.jpg";
    ASSERT_TRUE(MakeTaggedJpeg(path, "'-DateTimeOriginal=2015:05:05 10:00:00'"));
    ASSERT_TRUE(MakeTaggedJpeg(card / "IMG_0001.jpg", kSydneyTags));
    const std::vector<std::u16string> folders{Wide(photos.Path())};
    ASSERT_TRUE(scan.ScanIndexedFolders(folders));
    PhotoRecordData record;
    ASSERT_TRUE(PhotoDatabase::ReadRecord(Wide(path), &record));
    ASSERT_EQ(record.header.Year(), 2015);

    struct stat before{};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::filesystem::copy_file(card / "IMG_0001.jpg", path, std::filesystem::copy_options::overwrite_existing);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_NE(std::filesystem::file_size(path), static_cast<uintmax_t>(before.st_size));

    ASSERT_TRUE(scan.ScanIndexedFolders(folders));
    ASSERT_TRUE(PhotoDatabase::ReadRecord(Wide(path), &record));
    EXPECT_EQ(record.header.Year(), 2023) << "the replaced photo's record was kept";
    EXPECT_EQ(record.header.fileLength, std::filesystem::file_size(path));
    EXPECT_EQ(PhotoDatabase::RecordCount(), 1u);
}

TEST_F(PhotoScanTest, ThreadLoadsScansAndSavesAtIdlePriority)
{
    ASSERT_TRUE(MakeTaggedJpeg(photos / "a.jpg", kSydneyTags));
    PhotoDatabase::Clear();
    scan.Start({Wide(photos.Path())}, nullptr);
    EXPECT_TRUE(test_support::WaitUntil([&] { return scan.state == CPhotoScanThread::kDone; }, kIdleThreadWaitMs));
    scan.Join();
    EXPECT_EQ(scan.schedulingPolicy, SCHED_IDLE);
    EXPECT_EQ(PhotoDatabase::RecordCount(), 1u);
    EXPECT_EQ(ReadAlbumTestFile(data / "PhotoScan.db"), PhotoDatabase::SavedBytes());
}

TEST_F(PhotoScanTest, TheProgramScansItsIndexedFoldersAtStartAndKeepsTheDatabaseAtExit)
{
    ASSERT_TRUE(MakeTaggedJpeg(photos / "a.jpg", kSydneyTags));
    PhotoDatabase::Clear();
    InstallAlbum(services);
    ASSERT_TRUE(services.photoScanStart && services.photoScanStop);
    const auto saved = AppData().config.indexedFolders;
    IndexedFolderRecord record{};
    ASSERT_TRUE(MakeIndexedFolderRecord(Wide(photos.Path()), &record));
    AppData().config.indexedFolders = {record};
    // The scan runs while a main window exists; here there is none.
    PhotoScanThread().SetKeepRunning([] { return true; });
    services.photoScanStart(nullptr);
    EXPECT_TRUE(test_support::WaitUntil([] { return PhotoScanThread().state == CPhotoScanThread::kDone; },
                                        kIdleThreadWaitMs));
    // A use counted during the session is kept by the exit's save.
    std::filesystem::remove(data / "PhotoScan.db");
    services.photoScanStop();
    AppData().config.indexedFolders = saved;
    PhotoScanThread().SetKeepRunning(nullptr);
    services.photoScanStart = nullptr;
    services.photoScanStop = nullptr;
    EXPECT_EQ(PhotoDatabase::RecordCount(), 1u);
    EXPECT_EQ(ReadAlbumTestFile(data / "PhotoScan.db"), PhotoDatabase::SavedBytes());
}

// Closing during the start-up scan: the thread stops early and the exit hook must keep the file
// as it was (a half-scanned database has most live bits cleared and would lose records).
TEST_F(PhotoScanTest, ClosingDuringTheScanLeavesTheSavedDatabaseAsItWas)
{
    ASSERT_TRUE(MakeTaggedJpeg(photos / "a.jpg", kSydneyTags));
    ASSERT_TRUE(scan.ScanIndexedFolders({Wide(photos.Path())}));
    const auto before = ReadAlbumTestFile(data / "PhotoScan.db");
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(MakeTaggedJpeg(photos / "b.jpg", kNewYorkTags));
    PhotoDatabase::Clear();

    InstallAlbum(services);
    const auto saved = AppData().config.indexedFolders;
    IndexedFolderRecord record{};
    ASSERT_TRUE(MakeIndexedFolderRecord(Wide(photos.Path()), &record));
    AppData().config.indexedFolders = {record};
    // The main window is gone before the walk reads its first entry.
    PhotoScanThread().SetKeepRunning([] { return false; });
    services.photoScanStart(nullptr);
    services.photoScanStop();
    const int32_t state = PhotoScanThread().state.load();
    AppData().config.indexedFolders = saved;
    PhotoScanThread().SetKeepRunning(nullptr);
    services.photoScanStart = nullptr;
    services.photoScanStop = nullptr;
    EXPECT_EQ(state, CPhotoScanThread::kStopped);
    EXPECT_EQ(ReadAlbumTestFile(data / "PhotoScan.db"), before);
}

TEST_F(PhotoScanTest, SearchesWhileTheThreadScansSeeWholeRecords)
{
    ASSERT_TRUE(MakeTaggedJpeg(photos / "base.jpg", kSydneyTags));
    for (int k = 0; k < 60; ++k)
        std::filesystem::create_hard_link(photos / "base.jpg", photos / ("f" + std::to_string(k) + ".jpg"));
    PhotoDatabase::Clear();
    scan.Start({Wide(photos.Path())}, nullptr);
    CSearchNode node;
    node.hasCriteria = 1;
    node.criteria.slots[kSlotLatitude] = {kCriteriaNear, -338688, 10, {}};
    bool whole = true;
    EXPECT_TRUE(test_support::WaitUntil(
        [&] { return scan.state == CPhotoScanThread::kDone; }, kIdleThreadWaitMs, [&] {
            SearchPhotoDatabase(&node, {[&](std::u16string_view path, int type) {
                                            whole = whole && type == 1 && path.size() > photos.Path().native().size();
                                        },
                                        {}});
            // Leave the idle-priority scan some processor time between searches.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }));
    scan.Join();
    EXPECT_TRUE(whole);
    EXPECT_EQ(SearchPhotoDatabase(&node, {}), 61);
}
}  // namespace photo_scan_test
