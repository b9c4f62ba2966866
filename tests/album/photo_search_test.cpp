#include "album/photo_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "album/catalog_file.h"
#include "core/text16.h"
#include "formats/image_codec.h"
#include "album_test_folder.h"

namespace photo_search_test {
namespace {

struct Photo {
    std::u16string path;
    std::u16string tags;
    int year = 0, month = 0, day = 0;
    bool exif = true;
    int isoBy50 = 0;
    double latitude = 0, longitude = 0;
    const char* make = "";
    bool live = true;
    int width = 400, height = 300;
};

PhotoRecordData MakeRecord(const Photo& photo)
{
    PhotoRecordData record;
    PhotoRecord& h = record.header;
    h.marker = kPhotoRecordMarker;
    h.lengthWord = photo.live ? kPhotoRecordLiveBit : 0;
    h.width = static_cast<uint16_t>(photo.width);
    h.height = static_cast<uint16_t>(photo.height);
    h.dateWord = (photo.exif ? 1u : 0u) | uint32_t(photo.year) << 10 | uint32_t(photo.day) << 5 |
                 uint32_t(photo.month) << 1;
    h.isoBy50 = static_cast<uint8_t>(photo.isoBy50);
    h.latitude = photo.latitude;
    h.longitude = photo.longitude;
    std::strncpy(h.make, photo.make, sizeof(h.make) - 1);
    record.path = photo.path;
    record.tags = photo.tags;
    h.pathHash = HashPhotoPath(photo.path);
    record.UpdateLengths();
    return record;
}

CriteriaSlot Slot(int32_t mode, int32_t a, int32_t b, std::u16string_view text = {})
{
    CriteriaSlot slot{};
    slot.mode = mode;
    slot.a = a;
    slot.b = b;
    text.copy(slot.text, std::min<size_t>(text.size(), kCriteriaTextUnits));
    return slot;
}

void SetTags(CSearchNode* node, std::u16string_view words, bool all)
{
    std::fill(std::begin(node->criteria.tagWords), std::end(node->criteria.tagWords), u'\0');
    words.copy(node->criteria.tagWords, words.size());
    node->criteria.allTags = all ? 1 : 0;
}

class PhotoSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(PhotoDatabase::LoadFromBytes(nullptr, 0));
        const Photo photos[] = {
            {u"/photos/IMG_0001.JPG", u"cat Dog", 2024, 6, 12, true, 4, -33.8688, -151.2093, "Canon"},
            {u"/photos/img.png", u"CAT", 2024, 7, 1, true, 64, 40.7128, 74.006, "NIKON"},
            {u"/photos/other/Beach.jpg", u"dog sea", 2023, 12, 31, true, 2, 0, 0, "Canon"},
            // A date without camera fields (a scan, an export): no EXIF, yet found by its date.
            {u"/photos/noexif.jpg", u"", 2024, 6, 12, false},
            {u"/photos/scan-1987.jpg", u"", 1987, 8, 9, false},
            // Dead records are still searched.
            {u"/photos/dead.jpg", u"cat", 2024, 6, 20, true, 4, 0, 0, "", false},
            // Square, and a name with a dot of its own.
            {u"/photos/IMG.2024.JPG", u"", 2022, 3, 4, true, 0, 0, 0, "", true, 300, 300},
            // The last letter, which upper-casing the name must reach too: found by a word inside the
            // name, not by the whole name (which matches ignoring case anyway).
            {u"/photos/zoo_1.jpg", u"", 0, 0, 0},
        };
        for (const Photo& photo : photos) ASSERT_TRUE(PhotoDatabase::Append(MakeRecord(photo)));
    }
    void TearDown() override { PhotoDatabase::Clear(); }

    std::set<std::u16string> Search(CSearchNode* node)
    {
        std::set<std::u16string> found;
        SearchPhotoDatabase(node, {[&](std::u16string_view path, int) { found.emplace(path); }, {}});
        EXPECT_EQ(node->matchCount, static_cast<int>(found.size()));
        return found;
    }
};

using Paths = std::set<std::u16string>;

}  // namespace

TEST_F(PhotoSearchTest, SingleNodeConditions)
{
    struct Case {
        const char* what;
        int slot;
        CriteriaSlot condition;
        Paths expected;
    };
    const Case cases[] = {
        {"all zero", 0, Slot(kCriteriaAny, 0, 0),
         {u"/photos/IMG_0001.JPG", u"/photos/img.png", u"/photos/other/Beach.jpg", u"/photos/noexif.jpg",
          u"/photos/scan-1987.jpg", u"/photos/dead.jpg", u"/photos/IMG.2024.JPG", u"/photos/zoo_1.jpg"}},
        {"year", kSlotDate, Slot(kCriteriaDateRange, 20240000, 20249999),
         {u"/photos/IMG_0001.JPG", u"/photos/img.png", u"/photos/dead.jpg", u"/photos/noexif.jpg"}},
        {"month", kSlotDate, Slot(kCriteriaDateRange, 20240600, 20240632),
         {u"/photos/IMG_0001.JPG", u"/photos/dead.jpg", u"/photos/noexif.jpg"}},
        {"a year of photos without camera fields only", kSlotDate, Slot(kCriteriaDateRange, 19870000, 19879999),
         {u"/photos/scan-1987.jpg"}},
        {"to date excluded", kSlotDate, Slot(kCriteriaDateRange, 20240101, 20240612), {}},
        {"file name IMG", kSlotFileName, Slot(kCriteriaWords, 0, 0, u"IMG"),
         {u"/photos/IMG_0001.JPG", u"/photos/img.png", u"/photos/IMG.2024.JPG"}},
        {"file name: only the last dot starts the extension", kSlotFileName, Slot(kCriteriaWords, 0, 0, u"2024"),
         {u"/photos/IMG.2024.JPG"}},
        {"file name img: whole name only", kSlotFileName, Slot(kCriteriaWords, 0, 0, u"img"), {u"/photos/img.png"}},
        {"file name ZOO: z is upper-cased too", kSlotFileName, Slot(kCriteriaWords, 0, 0, u"ZOO"), {u"/photos/zoo_1.jpg"}},
        {"file type PNG", kSlotFileType, Slot(kCriteriaEqual, 4, 0), {u"/photos/img.png"}},
        {"a square photo is not landscape", kSlotLandscape, Slot(kCriteriaEqual, 0, 0), {u"/photos/IMG.2024.JPG"}},
        {"no EXIF", kSlotHasExif, Slot(kCriteriaEqual, 0, 0), {u"/photos/noexif.jpg", u"/photos/scan-1987.jpg"}},
        {"ISO 100 to 400", kSlotIso, Slot(kCriteriaRange, 2, 8),
         {u"/photos/IMG_0001.JPG", u"/photos/other/Beach.jpg", u"/photos/dead.jpg"}},
        {"make Canon", kSlotMake, Slot(kCriteriaWords, 0, 0, u"Canon"),
         {u"/photos/IMG_0001.JPG", u"/photos/other/Beach.jpg"}},
        {"make nikon: whole text ignoring case", kSlotMake, Slot(kCriteriaWords, 0, 0, u"nikon"), {u"/photos/img.png"}},
        {"near Sydney", kSlotLatitude, Slot(kCriteriaNear, -338688, 1000), {u"/photos/IMG_0001.JPG"}},
        {"words slot on a number never matches", kSlotWidth, Slot(kCriteriaWords, 0, 0, u"400"), {}},
    };
    for (const Case& c : cases) {
        CSearchNode node;
        node.hasCriteria = 1;
        node.criteria.slots[c.slot] = c.condition;
        EXPECT_EQ(Search(&node), c.expected) << c.what;
    }

    CSearchNode noCriteria;
    EXPECT_EQ(SearchPhotoDatabase(&noCriteria, {}), 0);
}

TEST_F(PhotoSearchTest, CatalogsCombineSlotsButTestTagsOnEachLevel)
{
    CSearchNode root, parent, child;
    root.isCatalog = 1;
    parent.hasCriteria = parent.isCatalog = child.hasCriteria = child.isCatalog = 1;
    parent.parent = &root;
    child.parent = &parent;
    parent.criteria.slots[kSlotDate] = Slot(kCriteriaDateRange, 20240000, 20249999);
    child.criteria.slots[kSlotIso] = Slot(kCriteriaRange, 2, 8);
    EXPECT_EQ(Search(&child), (Paths{u"/photos/IMG_0001.JPG", u"/photos/dead.jpg"}));

    // The child's own date range wins over its parent's.
    child.criteria.slots[kSlotDate] = Slot(kCriteriaDateRange, 20231200, 20231232);
    EXPECT_EQ(Search(&child), (Paths{u"/photos/other/Beach.jpg"}));
    child.criteria.slots[kSlotDate] = Slot(kCriteriaAny, 0, 0);

    struct TagCase {
        const char16_t* parentWords;
        bool parentAll;
        const char16_t* childWords;
        bool childAll;
        Paths expected;
    };
    const TagCase tagCases[] = {
        {u"", false, u"cat dog", true, {u"/photos/IMG_0001.JPG"}},
        {u"", false, u"cat dog", false, {u"/photos/IMG_0001.JPG", u"/photos/dead.jpg"}},
        {u"DOG", false, u"", false, {u"/photos/IMG_0001.JPG"}},
        {u"cat", false, u"dog", false, {u"/photos/IMG_0001.JPG"}},
        {u"bird", false, u"cat", false, {}},
    };
    for (const TagCase& c : tagCases) {
        SetTags(&parent, c.parentWords, c.parentAll);
        SetTags(&child, c.childWords, c.childAll);
        EXPECT_EQ(Search(&child), c.expected) << std::string(c.childWords, c.childWords + std::char_traits<char16_t>::length(c.childWords));
    }
    // A photo without tags fails a node that has tag words; a parent that is no catalog is not asked.
    EXPECT_FALSE(MatchPhotoTags(u"", child));
    root.isCatalog = 0;
    SetTags(&root, u"bird", false);
    SetTags(&parent, u"", false);
    SetTags(&child, u"", false);
    EXPECT_TRUE(MatchPhotoTags(u"", child));
    // Case is ignored over the whole alphabet, "z" included.
    SetTags(&child, u"jazz", true);
    EXPECT_TRUE(MatchPhotoTags(u"JAZZ", child));
    EXPECT_FALSE(MatchPhotoTags(u"JAZ", child));
    parent.parent = child.parent = nullptr;
}

TEST_F(PhotoSearchTest, WalkStopsAtTheCapAndReportsProgress)
{
    for (int k = 0; k < 600; ++k)
        ASSERT_TRUE(PhotoDatabase::Append(MakeRecord({u"/many/" + std::u16string(1, u'a' + k % 26) +
                                                          std::u16string(k / 26 + 1, u'x') + u".jpg"})));
    CSearchNode node;
    node.hasCriteria = 1;
    int lastPercent = -1;
    bool ordered = true;
    const int found = SearchPhotoDatabase(&node, {{}, [&](int percent) {
                                                      ordered = ordered && percent >= lastPercent && percent <= 100;
                                                      lastPercent = percent;
                                                  }});
    EXPECT_EQ(found, kMaxSearchMatches);
    EXPECT_TRUE(ordered);
    EXPECT_GT(lastPercent, 50);
}

// A database large enough that the walk is split over the cores: every search lists the photos a
// plain walk from the first record lists, in its order and up to the cap, with their file types,
// whether or not it reports progress.
TEST_F(PhotoSearchTest, LargeDatabaseListsWhatAWalkInRecordOrderLists)
{
    static const char16_t* const kTags[] = {u"", u"cat", u"dog sea", u"Beach cat", u"party"};
    static const char* const kMakes[] = {"Canon", "NIKON", "SONY"};
    static const char16_t* const kExtensions[] = {u".jpg", u".PNG", u".tif"};
    for (int k = 0; k < 20000; ++k) {
        Photo photo;
        photo.path = u"/big/" + std::u16string(1, u'a' + k % 26) + u"/IMG_" +
                     Utf8ToUtf16(std::to_string(k)) + kExtensions[k % 3];
        photo.tags = kTags[k % 5];
        photo.year = 2015 + k % 10;
        photo.month = 1 + k % 12;
        photo.day = 1 + k % 28;
        photo.exif = k % 11 != 0;
        photo.isoBy50 = k % 64;
        photo.latitude = k % 7 == 0 ? -33.8688 + (k % 13) * 0.0001 : 0;
        photo.make = kMakes[k % 3];
        photo.live = k % 17 != 0;
        ASSERT_TRUE(PhotoDatabase::Append(MakeRecord(photo)));
    }
    struct Case {
        const char* what;
        int slot;
        CriteriaSlot condition;
        const char16_t* tags;
    };
    const Case cases[] = {
        {"every record: the cap ends the walk in the first chunk", 0, Slot(kCriteriaAny, 0, 0), u""},
        // Records 60 apart (May 2021 and a "cat"), about 300 spread over every part of the walk.
        {"a month and a tag, the cap never reached", kSlotDate, Slot(kCriteriaDateRange, 20210500, 20210532), u"cat"},
        {"two name words", kSlotFileName, Slot(kCriteriaWords, 0, 0, u"IMG 7"), u""},
        {"file type PNG and a make", kSlotFileType, Slot(kCriteriaEqual, 4, 0), u""},
        {"make and ISO range", kSlotMake, Slot(kCriteriaWords, 0, 0, u"nikon"), u"dog"},
        {"near a place, the cap reached midway", kSlotLatitude, Slot(kCriteriaNear, -338688, 5), u""},
        {"a word slot over a number matches nothing", kSlotIso, Slot(kCriteriaWords, 0, 0, u"4"), u""},
    };
    for (const Case& c : cases) {
        CSearchNode node;
        node.hasCriteria = 1;
        node.criteria.slots[c.slot] = c.condition;
        if (c.slot == kSlotFileType) node.criteria.slots[kSlotMake] = Slot(kCriteriaWords, 0, 0, u"NIKON");
        if (c.slot == kSlotMake) node.criteria.slots[kSlotIso] = Slot(kCriteriaRange, 4, 40);
        SetTags(&node, c.tags, false);
        SearchCriteria block;
        node.CollectCriteria(&block);

        std::vector<std::pair<std::u16string, int>> expected;
        {
            std::lock_guard lock(PhotoDatabaseLock);
            const uint8_t* blob = PhotoDatabase::Data();
            for (size_t offset = 0; offset < PhotoDatabase::Size() && expected.size() < kMaxSearchMatches;) {
                const PhotoRecord record = ReadPhotoRecordHeader(blob + offset);
                const std::u16string path = PhotoRecordPath(blob + offset);
                const int type = GetImageFileTypeOfText(path);
                if (MatchPhotoRecord(record, SearchFileName(path), type, block) &&
                    MatchPhotoTags(PhotoRecordTags(blob + offset), node))
                    expected.emplace_back(path, type);
                offset += record.Length();
            }
        }
        for (const bool progress : {false, true}) {
            std::vector<std::pair<std::u16string, int>> listed;
            int lastPercent = -1;
            const int found = SearchPhotoDatabase(
                &node, {[&](std::u16string_view path, int type) { listed.emplace_back(path, type); },
                        progress ? std::function<void(int)>([&](int percent) { lastPercent = percent; }) : nullptr});
            EXPECT_EQ(listed, expected) << c.what << (progress ? ", with progress" : "");
            EXPECT_EQ(found, static_cast<int>(expected.size())) << c.what;
            if (progress && expected.size() < kMaxSearchMatches) EXPECT_EQ(lastPercent, 99) << c.what;
        }
    }
}

TEST_F(PhotoSearchTest, PlacesAreBuiltFromThePositionsOfThePhotosThatHaveOne)
{
    // Records without a position (latitude 0) take no part; the rest come in record order.
    const std::vector<GpsPosition> positions = PhotoDatabasePositions();
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_EQ(positions[0].latitude, -33.8688);
    EXPECT_EQ(positions[0].longitude, -151.2093);
    EXPECT_EQ(positions[1].latitude, 40.7128);
    EXPECT_EQ(positions[1].longitude, 74.006);
}

TEST(SearchFileName, TakesTheUpperCaseNameWithoutFolderAndExtension)
{
    EXPECT_EQ(SearchFileName(u"/a/b.c/img_0001.jpg"), u"IMG_0001");
    EXPECT_EQ(SearchFileName(u"/a/b.c/noext"), u"NOEXT");
    EXPECT_EQ(SearchFileName(u"/a/.hidden"), u"");
    EXPECT_EQ(SearchFileName(u"/" + std::u16string(300, u'n') + u".jpg").size(), 256u);
}
}  // namespace photo_search_test
