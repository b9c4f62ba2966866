// Places: grouping positions into coarse and fine places, their labels, the stored names and the
// "gpsname.set" file.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "album/gps_places.h"
#include "album_test_support.h"

namespace fs = std::filesystem;
using album_test::TempFolder;

namespace gps_places_test {
namespace {

std::vector<std::u16string> Labels(const CTreeNode& node)
{
    std::vector<std::u16string> labels;
    for (const CTreeNode* child : node.children)
        labels.push_back(child->text.value_or(u""));
    return labels;
}

// A record as its bytes, for hand-made files.
std::string RecordBytes(int32_t latitude, int32_t longitude, int32_t radius, std::u16string_view name)
{
    std::string bytes;
    const auto put32 = [&bytes](int32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
    };
    for (const int32_t a : {latitude, longitude}) {
        put32(kCriteriaNear);
        put32(a);
        put32(radius);
        bytes.append(128, '\0');
    }
    for (int i = 0; i < kPlaceNameUnits; ++i) {
        const char16_t unit = i < static_cast<int>(name.size()) ? name[static_cast<size_t>(i)] : 0;
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

std::string FileBytes(uint16_t recordSize, const std::string& records)
{
    return std::string{static_cast<char>(recordSize & 0xFF), static_cast<char>(recordSize >> 8)} + records;
}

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

TEST(GpsPlaces, GroupingAndLabels)
{
    const struct {
        const char* what;
        std::vector<GpsPosition> photos;
        std::vector<std::u16string> coarse;
        std::vector<std::vector<std::u16string>> fine;
    } cases[] = {
        {"two photos near each other (north, east)",
         {{48.8566, -2.3522}, {48.8966, -2.3722}},
         {u"48.9N,2.4E"},
         {{u"48.86N,2.35E", u"48.90N,2.37E"}}},
        {"southern and western hemispheres",
         {{-33.8688, -151.2093}, {40.7128, 74.0060}},
         {u"33.9S,151.2E", u"40.7N,74.0W"},
         {{u"33.87S,151.21E"}, {u"40.71N,74.01W"}}},
        {"no position, or none that can be", {{0, 12.5}, {91, 10}, {10, 181}, {NAN, 1}}, {}, {}},
        {"the first photo of a place is its centre",
         {{10.05, 1.0}, {10.0, 1.0}, {10.01, 1.0}},
         {u"10.1N,1.0W"},
         {{u"10.05N,1.00W", u"10.00N,1.00W"}}},
        {"a fine place within reach of two coarse places is under both",
         {{10.0, 0.5}, {10.15, 0.5}, {10.05, 0.5}},
         {u"10.0N,0.5W", u"10.2N,0.5W"},
         {{u"10.00N,0.50W", u"10.05N,0.50W"}, {u"10.15N,0.50W", u"10.05N,0.50W"}}},
    };
    GpsPlaceStore noNames;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CSearchNode root;
        BuildPlaceNodes(&root, c.photos, noNames, nullptr);
        ASSERT_EQ(Labels(root), c.coarse);
        for (size_t i = 0; i < c.coarse.size(); ++i) {
            const auto* node = static_cast<const CSearchNode*>(root.children[i]);
            EXPECT_EQ(Labels(*node), c.fine[i]);
            EXPECT_EQ(node->hasCriteria, 1);
            EXPECT_EQ(node->criteria.slots[kSlotLatitude].mode, kCriteriaNear);
            EXPECT_EQ(node->criteria.slots[kSlotLatitude].b, kCoarsePlaceRadius);
            EXPECT_EQ(node->parent, &root);
            for (const CTreeNode* fine : node->children)
                EXPECT_EQ(static_cast<const CSearchNode*>(fine)->criteria.slots[kSlotLongitude].b, kFinePlaceRadius);
        }
    }
    // The slots hold the truncated coordinates times 10000.
    CSearchNode root;
    BuildPlaceNodes(&root, {{-33.86889, -151.20939}}, noNames, nullptr);
    const auto* sydney = static_cast<const CSearchNode*>(root.children[0]);
    EXPECT_EQ(sydney->criteria.slots[kSlotLatitude].a, -338688);
    EXPECT_EQ(sydney->criteria.slots[kSlotLongitude].a, -1512093);
}

TEST(GpsPlaces, NamesApplyToTheirLevelWithinTheRadius)
{
    TempFolder folder;
    PrivateDataHome home(folder.path());
    album_test::ReportList reports;
    GpsPlaceStore names;
    CSearchNode root;
    const std::vector<GpsPosition> photos{{48.8566, -2.3522}, {48.8966, -2.3722}};
    BuildPlaceNodes(&root, photos, names, nullptr);
    auto* coarse = static_cast<CSearchNode*>(root.children[0]);
    const PlaceNameAsker answer = [](std::u16string* text, int maximumLength) {
        EXPECT_EQ(*text, u"48.9N,2.4E");
        EXPECT_EQ(maximumLength, 31);
        *text = u"Paris";
        return true;
    };
    ASSERT_TRUE(RenamePlace(coarse, &names, answer, &reports));
    EXPECT_EQ(coarse->text, u"Paris");
    ASSERT_EQ(names.records.size(), 1u);

    // After the next build the coarse place is named again, its fine places are not.
    BuildPlaceNodes(&root, photos, names, nullptr);
    EXPECT_EQ(Labels(root), std::vector<std::u16string>{u"Paris"});
    EXPECT_EQ(Labels(*root.children[0]), (std::vector<std::u16string>{u"48.86N,2.35E", u"48.90N,2.37E"}));

    // Renaming the same place replaces its name; a long label is offered cut; cancel changes nothing.
    coarse = static_cast<CSearchNode*>(root.children[0]);
    coarse->SetText(u"A label that is longer than thirty units");
    ASSERT_TRUE(RenamePlace(
        coarse, &names,
        [](std::u16string* text, int) {
            EXPECT_EQ(*text, u"A label that is longer than t..");
            *text = u"Paris centre";
            return true;
        },
        &reports));
    EXPECT_EQ(names.records.size(), 1u);
    EXPECT_EQ(names.records[0].Name(), u"Paris centre");
    GpsPlaceStore saved;
    ASSERT_TRUE(saved.Load());
    ASSERT_EQ(saved.records.size(), 1u);
    EXPECT_EQ(saved.records[0].Name(), u"Paris centre");
    EXPECT_FALSE(RenamePlace(coarse, &names, [](std::u16string*, int) { return false; }, &reports));
    EXPECT_FALSE(RenamePlace(nullptr, &names, answer, &reports));
    EXPECT_TRUE(reports.keys.empty());

    // Within the radius (strictly), on the same level, in 64 bits.
    const struct {
        const char* what;
        int32_t recordA, nodeA, recordRadius, nodeRadius;
        bool found;
    } cases[] = {
        {"same centre", 488566, 488566, 1000, 1000, true},
        {"999 away", 488566, 489565, 1000, 1000, true},
        {"1000 away", 488566, 489566, 1000, 1000, false},
        {"another level", 488566, 488566, 1000, 200, false},
        {"ends of the range", INT32_MAX, -INT32_MAX, 1000, 1000, false},
    };
    for (const auto& c : cases) {
        GpsPlaceStore store;
        std::string bytes = FileBytes(kPlaceRecordSize, RecordBytes(c.recordA, 0, c.recordRadius, u"x"));
        ASSERT_TRUE(store.ParseBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        CSearchNode node;
        node.criteria.slots[kSlotLatitude] = {kCriteriaNear, c.nodeA, c.nodeRadius, {}};
        node.criteria.slots[kSlotLongitude] = {kCriteriaNear, 0, c.nodeRadius, {}};
        EXPECT_EQ(store.FindPlaceName(node) == 0, c.found) << c.what;
    }
}

TEST(GpsPlaces, FileRoundTripAndBadSizes)
{
    const std::string two = RecordBytes(488566, -23522, 1000, u"Paris") + RecordBytes(-338688, -1512093, 200, u"Quay");
    const std::string exact = FileBytes(344, two);
    GpsPlaceStore store;
    ASSERT_TRUE(store.ParseBytes(reinterpret_cast<const uint8_t*>(exact.data()), exact.size()));
    ASSERT_EQ(store.records.size(), 2u);
    EXPECT_EQ(store.records[1].Name(), u"Quay");
    EXPECT_EQ(store.records[1].longitude.a, -1512093);
    EXPECT_EQ(store.ToBytes(), exact);

    const struct {
        const char* what;
        std::string bytes;
        bool loads;
        size_t records;
    } cases[] = {
        {"size 0 never advances", FileBytes(0, two), false, 2},
        {"size 345 does not fit", FileBytes(345, two + "x"), false, 2},
        {"no size at all", std::string(1, '\x58'), false, 2},
        {"a partial record at the end is dropped", FileBytes(344, two + "partial"), true, 2},
        {"a smaller size leaves the end zero", FileBytes(300, two.substr(0, 600)), true, 2},
        {"no records", FileBytes(344, ""), true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GpsPlaceStore loaded;
        ASSERT_TRUE(loaded.ParseBytes(reinterpret_cast<const uint8_t*>(exact.data()), exact.size()));
        EXPECT_EQ(loaded.ParseBytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.loads);
        EXPECT_EQ(loaded.records.size(), c.records);
    }
    GpsPlaceStore shorter;
    const std::string small = FileBytes(270, two.substr(0, 540));
    ASSERT_TRUE(shorter.ParseBytes(reinterpret_cast<const uint8_t*>(small.data()), small.size()));
    EXPECT_EQ(shorter.records[0].latitude.a, 488566);
    EXPECT_EQ(shorter.records[0].Name(), u"") << "the name lay past the stored size";

    // A name without its terminator ends within its field.
    std::string unterminated = FileBytes(344, RecordBytes(1, 1, 1000, std::u16string(32, u'n')));
    ASSERT_TRUE(shorter.ParseBytes(reinterpret_cast<const uint8_t*>(unterminated.data()), unterminated.size()));
    EXPECT_EQ(shorter.records[0].Name().size(), 31u);
}

TEST(GpsPlaces, LoadsAndSavesInTheUsersDataFolder)
{
    TempFolder folder;
    PrivateDataHome home(folder / "data");
    GpsPlaceStore store;
    store.programFile = folder / "program" / "gpsname.set";
    // Neither file: no names, yet a loaded store.
    ASSERT_TRUE(store.Load());
    EXPECT_TRUE(store.records.empty());
    EXPECT_EQ(store.file, folder / "data" / "Quorvane Softwares" / "gpsname.set");
    EXPECT_TRUE(fs::is_directory(folder / "data" / "Quorvane Softwares"));

    // The program folder's copy is read while the user has none, and never written.
    fs::create_directories(folder / "program");
    const std::string shipped = FileBytes(344, RecordBytes(100000, 200000, 1000, u"Shipped"));
    album_test::WriteText(store.programFile, shipped);
    ASSERT_TRUE(store.Load());
    ASSERT_EQ(store.records.size(), 1u);
    store.records[0].name[0] = u's';
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(album_test::ReadText(store.programFile), shipped);
    GpsPlaceStore again;
    again.programFile = store.programFile;
    ASSERT_TRUE(again.Load());
    ASSERT_EQ(again.records.size(), 1u);
    EXPECT_EQ(again.records[0].Name(), u"shipped");

    // A bad size in the user's file fails the load and keeps the names there were.
    album_test::WriteText(store.file, FileBytes(0, ""));
    EXPECT_FALSE(again.Load());
    EXPECT_EQ(again.records.size(), 1u);
}

// A damaged or unreadable "gpsname.set" is reported and never replaced by the few names this run
// has; a name that cannot be saved is reported too.
TEST(GpsPlaces, AnUnreadableFileIsToldAndLeftAsItIs)
{
    TempFolder folder;
    PrivateDataHome home(folder / "data");
    const fs::path file = folder / "data" / "Quorvane Softwares" / "gpsname.set";
    fs::create_directories(file.parent_path());
    const std::string good = FileBytes(344, RecordBytes(488566, -23522, 1000, u"Paris"));
    const std::vector<GpsPosition> photos{{48.8566, -2.3522}};
    const auto nameFirstPlace = [&](GpsPlaceStore* names, album_test::ReportList* reports) {
        CSearchNode root;
        BuildPlaceNodes(&root, photos, *names, nullptr);
        auto* place = static_cast<CSearchNode*>(root.children.at(0));
        EXPECT_TRUE(RenamePlace(
            place, names, [](std::u16string* text, int) { return *text = u"Home", true; }, reports));
        EXPECT_EQ(place->text, u"Home") << "kept for this run";
    };
    for (const char* what : {"record size 0", "a folder in its place"}) {
        SCOPED_TRACE(what);
        const bool damaged = std::string(what) == "record size 0";
        if (damaged)
            album_test::WriteText(file, FileBytes(0, good.substr(2)));
        else
            fs::create_directory(file);
        album_test::ReportList reports;
        GpsPlaceStore names;
        names.programFile = folder / "none.set";
        EXPECT_FALSE(names.Load(&reports));
        ASSERT_EQ(reports.keys, std::vector<std::u16string>{u"placesUnreadable"});
        EXPECT_EQ(reports.items[0], file);

        nameFirstPlace(&names, &reports);
        EXPECT_EQ(reports.keys.size(), 2u);
        EXPECT_EQ(reports.keys.back(), u"placesUnreadable");
        if (damaged)
            EXPECT_EQ(album_test::ReadText(file), FileBytes(0, good.substr(2)));
        else
            EXPECT_TRUE(fs::is_directory(file));
        fs::remove_all(file);
    }

    // A save that fails is told.
    album_test::ReportList reports;
    GpsPlaceStore names;
    ASSERT_TRUE(names.Load(&reports));
    names.file = folder / "gone" / "gpsname.set";
    nameFirstPlace(&names, &reports);
    EXPECT_EQ(reports.keys, std::vector<std::u16string>{u"placesNotSaved"});
}
}  // namespace gps_places_test
