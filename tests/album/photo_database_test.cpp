#include "album/photo_database.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "album_test_folder.h"

namespace photo_database_test {
namespace {

void Put16(std::vector<uint8_t>* bytes, size_t offset, uint16_t value)
{
    (*bytes)[offset] = value & 0xFF;
    (*bytes)[offset + 1] = value >> 8;
}

void Put32(std::vector<uint8_t>* bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = (value >> (8 * i)) & 0xFF;
}

// A record laid out by hand from the byte table, independent of the PhotoRecord struct.
std::vector<uint8_t> HandRecord(const std::u16string& path, const std::u16string& tags, bool live, uint8_t fill)
{
    std::vector<uint8_t> bytes(152 + 2 * (path.size() + tags.size()), 0);
    Put32(&bytes, 0, 0xFFFFFFFF);
    Put16(&bytes, 4, static_cast<uint16_t>(bytes.size() | (live ? 0x8000 : 0)));
    Put32(&bytes, 8, static_cast<uint32_t>(HashPhotoPath(path)));
    bytes[12] = 1;
    Put16(&bytes, 14, 4000);
    Put16(&bytes, 16, 3000);
    Put32(&bytes, 20, 123456);
    Put32(&bytes, 24, 0xCAFEBABE);
    Put32(&bytes, 28, 1 | (6 << 1) | (12 << 5) | (2024 << 10));
    std::memcpy(&bytes[32], "Canon", 5);
    std::memcpy(&bytes[48], "Canon EOS 5D", 12);
    bytes[80] = fill;
    bytes[81] = 4;
    bytes[82] = 56;
    Put16(&bytes, 84, 1);
    Put16(&bytes, 86, 250);
    bytes[88] = fill;
    Put16(&bytes, 122, static_cast<uint16_t>(path.size() * 2));
    Put16(&bytes, 124, static_cast<uint16_t>(tags.size() * 2));
    const double latitude = -33.8688, longitude = -151.2093;
    std::memcpy(&bytes[128], &latitude, 8);
    std::memcpy(&bytes[136], &longitude, 8);
    Put32(&bytes, 144, 6);
    for (size_t i = 0; i < path.size(); ++i) Put16(&bytes, 152 + 2 * i, path[i]);
    for (size_t i = 0; i < tags.size(); ++i) Put16(&bytes, 152 + 2 * (path.size() + i), tags[i]);
    return bytes;
}

std::vector<uint8_t> HandFile(const std::vector<std::vector<uint8_t>>& records)
{
    std::vector<uint8_t> file{3};
    for (const auto& record : records) file.insert(file.end(), record.begin(), record.end());
    return file;
}

class PhotoDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { PhotoDatabase::SetFilePath(folder / "PhotoScan.db"); }
    void TearDown() override { PhotoDatabase::Clear(); }
    AlbumTestFolder folder;
};

}  // namespace

TEST(HashPhotoPath, MatchesTheKnownValuesAndIgnoresAsciiCase)
{
    EXPECT_EQ(HashPhotoPath(u"abc"), 830641931);
    EXPECT_EQ(HashPhotoPath(u"ABC"), 830641931);
    EXPECT_EQ(HashPhotoPath(u""), 0);
    // Only a to z fold.
    EXPECT_NE(HashPhotoPath(u"\u00e9"), HashPhotoPath(u"\u00c9"));
    // Units past the 1024th do not count.
    const std::u16string longPath(1024, u'x');
    EXPECT_EQ(HashPhotoPath(longPath + u"tail"), HashPhotoPath(longPath));
    std::u16string inPlace = u"/home/a/Photo.jpg";
    EXPECT_EQ(HashPhotoPathInPlace(&inPlace), HashPhotoPath(u"/home/a/Photo.jpg"));
    EXPECT_EQ(inPlace, u"/HOME/A/PHOTO.JPG");
}

TEST_F(PhotoDatabaseTest, HandMadeFileRoundTripsByteForByte)
{
    const auto file = HandFile({HandRecord(u"/p/IMG_0001.JPG", u"cat dog", true, 0x5A),
                                HandRecord(u"/p/b.png", u"", true, 0xA5),
                                HandRecord(u"/p/c.tif", u"x", false, 0x01)});
    ASSERT_TRUE(WriteAlbumTestFile(folder / "PhotoScan.db", file));
    ASSERT_TRUE(PhotoDatabase::Load());
    EXPECT_EQ(PhotoDatabase::RecordCount(), 3u);
    ASSERT_TRUE(PhotoDatabase::Save());
    EXPECT_EQ(ReadAlbumTestFile(folder / "PhotoScan.db"), file);

    PhotoRecordData record;
    ASSERT_TRUE(PhotoDatabase::ReadRecord(u"/p/IMG_0001.JPG", &record));
    EXPECT_EQ(record.tags, u"cat dog");
    EXPECT_EQ(record.header.width, 4000);
    EXPECT_EQ(record.header.Year(), 2024);
    EXPECT_EQ(record.header.Month(), 6);
    EXPECT_EQ(record.header.Day(), 12);
    EXPECT_EQ(record.header.useCount, 6);
    EXPECT_EQ(std::string(record.header.model), "Canon EOS 5D");
    // Paths compare exactly: another case is another file.
    EXPECT_FALSE(PhotoDatabase::FindByPath(u"/P/IMG_0001.JPG"));
    EXPECT_FALSE(PhotoDatabase::FindByPath(u"/p/img_0001.jpg"));

    // Compaction keeps the live records as they were.
    ASSERT_TRUE(PhotoDatabase::Compact());
    const auto compacted = HandFile({HandRecord(u"/p/IMG_0001.JPG", u"cat dog", true, 0x5A),
                                     HandRecord(u"/p/b.png", u"", true, 0xA5)});
    EXPECT_EQ(PhotoDatabase::SavedBytes(), compacted);
}

TEST_F(PhotoDatabaseTest, EmptyMissingAndForeignFiles)
{
    // Only the version byte: empty; saving an empty store leaves an empty file and reports false.
    ASSERT_TRUE(WriteAlbumTestFile(folder / "PhotoScan.db", {3}));
    ASSERT_TRUE(PhotoDatabase::Load());
    EXPECT_EQ(PhotoDatabase::RecordCount(), 0u);
    EXPECT_FALSE(PhotoDatabase::Save());
    EXPECT_TRUE(ReadAlbumTestFile(folder / "PhotoScan.db").empty());

    ASSERT_TRUE(WriteAlbumTestFile(folder / "PhotoScan.db", HandFile({HandRecord(u"/a.jpg", u"", true, 0)})));
    auto foreign = ReadAlbumTestFile(folder / "PhotoScan.db");
    foreign[0] = 2;
    ASSERT_TRUE(WriteAlbumTestFile(folder / "PhotoScan.db", foreign));
    ASSERT_TRUE(PhotoDatabase::Load());
    EXPECT_EQ(PhotoDatabase::RecordCount(), 0u);

    std::filesystem::remove(folder / "PhotoScan.db");
    ASSERT_TRUE(PhotoDatabase::Load());
    EXPECT_EQ(PhotoDatabase::RecordCount(), 0u);

    PhotoDatabase::Clear();
    EXPECT_FALSE(PhotoDatabase::Save());   // no store at all: nothing written
    EXPECT_FALSE(std::filesystem::exists(folder / "PhotoScan.db"));
}

// A whole rescan that finds nothing changed leaves the file as it is (no rewrite); every other
// change is written, and so is a file that is no longer the one read or written.
TEST_F(PhotoDatabaseTest, SaveWritesEveryChangeAndLeavesOnlyTheSameBytesAlone)
{
    const std::filesystem::path path = folder / "PhotoScan.db";
    const auto a = HandRecord(u"/p/a.jpg", u"cat", true, 0x11), b = HandRecord(u"/p/b.jpg", u"", true, 0x22);
    const auto inode = [&] {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    const auto rescanUnchanged = [] {
        PhotoDatabase::ClearLiveBits();
        EXPECT_TRUE(PhotoDatabase::MarkLiveIfUnchanged(u"/p/a.jpg", 0xCAFEBABE, 123456));
        EXPECT_TRUE(PhotoDatabase::MarkLiveIfUnchanged(u"/p/b.jpg", 0xCAFEBABE, 123456));
        EXPECT_TRUE(PhotoDatabase::Compact());
    };
    ASSERT_TRUE(WriteAlbumTestFile(path, HandFile({a, b})));
    ASSERT_TRUE(PhotoDatabase::Load());
    const ino_t loaded = inode();
    rescanUnchanged();
    ASSERT_TRUE(PhotoDatabase::Save());
    EXPECT_EQ(inode(), loaded) << "the same bytes were written again";
    EXPECT_EQ(ReadAlbumTestFile(path), HandFile({a, b}));

    struct Change {
        const char* what;
        std::function<void()> change;
    };
    const Change changes[] = {
        {"a use counted", [] { EXPECT_TRUE(PhotoDatabase::CountUse(u"/p/a.jpg")); }},
        {"a record rebuilt in place",
         [] {
             PhotoRecordData record;
             ASSERT_TRUE(PhotoDatabase::ReadRecord(u"/p/b.jpg", &record));
             record.header.width = 77;
             ASSERT_TRUE(PhotoDatabase::Replace(record));
         }},
        {"the file removed", [&] { std::filesystem::remove(path); }},
        // As another program on the same folders saves it: its records are taken in (see
        // TwoProgramsKeepEachOthersRecords) and the result written.
        {"the file replaced", [&] { ASSERT_TRUE(WriteAlbumTestFile(path, HandFile({b, a}))); }},
        {"another file chosen", [&] { PhotoDatabase::SetFilePath(folder / "Other.db"); }},
    };
    for (const Change& c : changes) {
        c.change();
        rescanUnchanged();
        ASSERT_TRUE(PhotoDatabase::Save()) << c.what;
        EXPECT_EQ(ReadAlbumTestFile(PhotoDatabase::FilePath()), PhotoDatabase::SavedBytes()) << c.what;
    }
    PhotoDatabase::SetFilePath(path);

    // A file with a dead record: after a rescan that finds the photo it is live, unlike the file.
    ASSERT_TRUE(WriteAlbumTestFile(path, HandFile({a, HandRecord(u"/p/b.jpg", u"", false, 0x22)})));
    ASSERT_TRUE(PhotoDatabase::Load());
    rescanUnchanged();
    ASSERT_TRUE(PhotoDatabase::Save());
    EXPECT_EQ(ReadAlbumTestFile(path), HandFile({a, b}));
    // A photo gone: its record is dropped by the compaction and the file loses it.
    PhotoDatabase::ClearLiveBits();
    EXPECT_TRUE(PhotoDatabase::MarkLiveIfUnchanged(u"/p/b.jpg", 0xCAFEBABE, 123456));
    ASSERT_TRUE(PhotoDatabase::Compact());
    ASSERT_TRUE(PhotoDatabase::Save());
    EXPECT_EQ(ReadAlbumTestFile(path), HandFile({b}));
}

// Two programs on one database, each tagging a photo while the other runs, one closing after the
// other: the file keeps both tags (and the photo one of them found gone stays gone), and the
// program that saved last holds the other's tag too.
TEST_F(PhotoDatabaseTest, TwoProgramsKeepEachOthersRecords)
{
    const std::filesystem::path path = folder / "PhotoScan.db";
    ASSERT_TRUE(WriteAlbumTestFile(path, HandFile({HandRecord(u"/p/a.jpg", u"", true, 1),
                                                   HandRecord(u"/p/b.jpg", u"", true, 2),
                                                   HandRecord(u"/p/gone.jpg", u"", true, 3)})));
    ASSERT_TRUE(PhotoDatabase::Load());
    const auto tag = [](const std::u16string& photo, const std::u16string& tags) {
        PhotoRecordData record;
        if (!PhotoDatabase::ReadRecord(photo, &record))
            return false;
        record.tags = tags;
        record.UpdateLengths();
        return PhotoDatabase::Replace(record);
    };
    int started[2], go[2];
    ASSERT_EQ(::pipe(started), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // The second program: starts, tags b once the first saved, finds "gone" gone, and closes.
        char byte = 0;
        int code = PhotoDatabase::Load() ? 0 : 1;
        if (::write(started[1], "s", 1) != 1 || ::read(go[0], &byte, 1) != 1)
            code |= 2;
        if (!tag(u"/p/b.jpg", u"theirs"))
            code |= 4;
        PhotoDatabase::ClearLiveBits();
        for (const char16_t* kept : {u"/p/a.jpg", u"/p/b.jpg"})
            if (!PhotoDatabase::MarkLiveIfUnchanged(kept, 0xCAFEBABE, 123456))
                code |= 8;
        if (!PhotoDatabase::Compact() || !PhotoDatabase::Save())
            code |= 16;
        ::_exit(code);
    }
    char byte = 0;
    ASSERT_EQ(::read(started[0], &byte, 1), 1);
    ASSERT_TRUE(tag(u"/p/a.jpg", u"ours"));
    ASSERT_TRUE(PhotoDatabase::Save());
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "1: load, 2: pipe, 4: tag, 8: rescan, 16: save";
    for (int fd : {started[0], started[1], go[0], go[1]})
        ::close(fd);
    // The first program closes last, unaware of the other's changes.
    ASSERT_TRUE(PhotoDatabase::Save());
    const auto tagsOf = [](const std::u16string& photo) {
        PhotoRecordData record;
        return PhotoDatabase::ReadRecord(photo, &record) ? record.tags : u"(none)";
    };
    EXPECT_EQ(tagsOf(u"/p/a.jpg"), u"ours");
    EXPECT_EQ(tagsOf(u"/p/b.jpg"), u"theirs");
    EXPECT_EQ(tagsOf(u"/p/gone.jpg"), u"(none)");
    EXPECT_EQ(ReadAlbumTestFile(path), PhotoDatabase::SavedBytes());
    // What the file holds is what the next start reads.
    ASSERT_TRUE(PhotoDatabase::Load());
    EXPECT_EQ(tagsOf(u"/p/a.jpg"), u"ours");
    EXPECT_EQ(tagsOf(u"/p/b.jpg"), u"theirs");
    EXPECT_EQ(PhotoDatabase::RecordCount(), 2u);
}

TEST_F(PhotoDatabaseTest, DamagedRecordEndsTheDataKept)
{
    const auto good = HandRecord(u"/good.jpg", u"t", true, 0);
    struct Case {
        const char* what;
        std::vector<uint8_t> bad;
        bool atTheEnd = false;   // nothing may follow it
    };
    auto withWord = [&](size_t offset, uint16_t value) {
        auto record = HandRecord(u"/bad.jpg", u"tag", true, 0);
        Put16(&record, offset, value);
        return record;
    };
    auto noMarker = HandRecord(u"/bad.jpg", u"", true, 0);
    noMarker[0] = 0;
    const Case cases[] = {
        {"length zero", withWord(4, 0x8000)},
        {"length past the texts", withWord(4, 0x8000 | 200)},
        {"path length not adding up", withWord(122, 4000)},
        {"odd path length", withWord(122, 15)},
        {"longer than 2048", HandRecord(std::u16string(1000, u'p'), u"", true, 0)},
        {"past the end of the file", [&] {
             auto record = HandRecord(u"/bad.jpg", u"", true, 0);
             record.resize(record.size() - 2);
             return record;
         }(), true},
        {"no marker", noMarker},
        {"cut header", std::vector<uint8_t>(good.begin(), good.begin() + 100)},
    };
    for (const Case& c : cases) {
        const auto file = c.atTheEnd ? HandFile({good, c.bad}) : HandFile({good, c.bad, good});
        ASSERT_TRUE(PhotoDatabase::LoadFromBytes(file.data(), file.size())) << c.what;
        EXPECT_EQ(PhotoDatabase::RecordCount(), 1u) << c.what;
        EXPECT_TRUE(PhotoDatabase::Compact()) << c.what;
        EXPECT_EQ(PhotoDatabase::SavedBytes(), HandFile({good})) << c.what;
    }
}

TEST_F(PhotoDatabaseTest, ReplaceOverwritesOrAppendsUnderOneLockAndKeepsTheUseCount)
{
    ASSERT_TRUE(PhotoDatabase::LoadFromBytes(nullptr, 0));
    PhotoRecordData record;
    record.header.marker = kPhotoRecordMarker;
    record.header.lengthWord = kPhotoRecordLiveBit;
    record.path = u"/p/a.jpg";
    record.header.pathHash = HashPhotoPath(record.path);
    record.tags = u"cat";
    record.header.width = 10;
    record.UpdateLengths();
    ASSERT_TRUE(PhotoDatabase::Append(record));
    EXPECT_TRUE(PhotoDatabase::CountUse(u"/p/a.jpg"));
    EXPECT_FALSE(PhotoDatabase::CountUse(u"/p/none.jpg"));

    // Same text lengths: copied over in place.
    record.header.width = 20;
    record.tags = u"dog";
    ASSERT_TRUE(PhotoDatabase::Replace(record));
    EXPECT_EQ(PhotoDatabase::RecordCount(), 1u);
    PhotoRecordData read;
    ASSERT_TRUE(PhotoDatabase::ReadRecord(u"/p/a.jpg", &read));
    EXPECT_EQ(read.header.width, 20);
    EXPECT_EQ(read.header.useCount, 2);

    // Longer tags: a new record; the old one is dead and no longer found.
    record.tags = u"dog bird";
    record.UpdateLengths();
    ASSERT_TRUE(PhotoDatabase::Replace(record));
    EXPECT_EQ(PhotoDatabase::RecordCount(), 2u);
    ASSERT_TRUE(PhotoDatabase::ReadRecord(u"/p/a.jpg", &read));
    EXPECT_EQ(read.tags, u"dog bird");
    EXPECT_EQ(read.header.useCount, 2);
    ASSERT_TRUE(PhotoDatabase::Compact());
    EXPECT_EQ(PhotoDatabase::RecordCount(), 1u);
    ASSERT_TRUE(PhotoDatabase::ReadRecord(u"/p/a.jpg", &read));
    EXPECT_EQ(read.tags, u"dog bird");

    // The use count stops at the largest int.
    ASSERT_TRUE(PhotoDatabase::Compact());
    {
        std::lock_guard lock(PhotoDatabaseLock);
        const auto offset = PhotoDatabase::FindByPath(u"/p/a.jpg");
        ASSERT_TRUE(offset);
        const int32_t nearMax = 0x7FFFFFFE;
        std::memcpy(const_cast<uint8_t*>(PhotoDatabase::Data()) + *offset + 144, &nearMax, 4);
    }
    EXPECT_TRUE(PhotoDatabase::CountUse(u"/p/a.jpg"));
    ASSERT_TRUE(PhotoDatabase::ReadRecord(u"/p/a.jpg", &read));
    EXPECT_EQ(read.header.useCount, 0x7FFFFFFF);

    // An unsound record is refused.
    record.header.marker = 0;
    EXPECT_FALSE(PhotoDatabase::Append(record));
}
}  // namespace photo_database_test
