// "papersize.set": record sizes, hostile values, the byte-exact round trip, the user's copy before
// the shipped one, and a save that cannot complete.
#include "output/paper_sizes.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "core/byte_io.h"

namespace fs = std::filesystem;

namespace paper_sizes_test {
namespace {

std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PutDouble(uint8_t* p, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    StoreLE64(p, bits);
}

// A full 80-byte record: width, height, name.
std::vector<uint8_t> Record(double width, double height, std::u16string_view name)
{
    std::vector<uint8_t> record(80, 0);
    PutDouble(record.data(), width);
    PutDouble(record.data() + 8, height);
    for (size_t i = 0; i < name.size() && i < 32; ++i)
        StoreLE16(record.data() + 16 + 2 * i, name[i]);
    return record;
}

// Records cut (or padded with 0xEE) to the record size.
std::vector<uint8_t> FileOf(size_t recordSize, const std::vector<std::vector<uint8_t>>& records)
{
    std::vector<uint8_t> bytes(2);
    StoreLE16(bytes.data(), static_cast<uint16_t>(recordSize));
    for (const auto& record : records) {
        std::vector<uint8_t> cut = record;
        cut.resize(recordSize, 0xEE);
        bytes.insert(bytes.end(), cut.begin(), cut.end());
    }
    return bytes;
}

PaperSizePreset Preset(double w, double h, std::u16string_view name)
{
    PaperSizePreset preset;
    preset.width = w;
    preset.height = h;
    preset.SetName(name);
    return preset;
}

class PaperSizeStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "dv-paper-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        store.userFolder = root / "user";
        store.programFolder = root / "program";
        fs::create_directories(store.programFolder);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::permissions(root / "user", fs::perms::owner_all, ec);
        fs::remove_all(root);
    }

    fs::path root;
    PaperSizeStore store;
};

}  // namespace

TEST(PaperSizeFile, RecordSizes)
{
    const auto a = Record(4, 6, u"4x6");
    const auto b = Record(5, 7, u"5x7 long name");
    struct Case {
        size_t recordSize;
        bool accepted;
        size_t count;
    } cases[] = {{0, false, 0}, {81, false, 0}, {0xFFFF, false, 0}, {80, true, 2}, {64, true, 2}, {16, true, 2},
                 {8, true, 0}};  // 8 bytes hold no height: the records are dropped as unusable
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recordSize);
        std::vector<uint8_t> bytes = FileOf(c.recordSize, {a, b});
        std::vector<PaperSizePreset> presets{Preset(1, 1, u"kept")};
        ASSERT_EQ(ParsePaperSizes(bytes.data(), bytes.size(), &presets), c.accepted);
        if (!c.accepted) {
            ASSERT_EQ(presets.size(), 1u);
            EXPECT_EQ(presets[0].Name(), u"kept");
            continue;
        }
        ASSERT_EQ(presets.size(), c.count);
        if (c.count == 0)
            continue;
        EXPECT_EQ(presets[1].width, 5);
        EXPECT_EQ(presets[1].height, 7);
        // 64 bytes keep 24 name units; the last 16 bytes are zero, not the file's next bytes.
        const std::u16string expected = c.recordSize == 80 ? u"5x7 long name" : c.recordSize == 64 ? u"5x7 long name" : u"";
        EXPECT_EQ(presets[1].Name(), expected);
        for (size_t i = (c.recordSize - 16) / 2; i < 32 && c.recordSize < 80; ++i)
            EXPECT_EQ(presets[1].name[i], 0) << i;
    }
    // A 64-byte record with a name of 30 units: the units past 24 read as zero.
    const auto longName = Record(2, 3, u"abcdefghijklmnopqrstuvwxyz0123");
    std::vector<uint8_t> bytes = FileOf(64, {longName});
    std::vector<PaperSizePreset> presets;
    ASSERT_TRUE(ParsePaperSizes(bytes.data(), bytes.size(), &presets));
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].Name(), u"abcdefghijklmnopqrstuvwx");
}

TEST(PaperSizeFile, HostileRecordsAreDroppedOrTerminated)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<uint8_t> unterminated = Record(4, 6, u"");
    for (size_t i = 0; i < 32; ++i)
        StoreLE16(unterminated.data() + 16 + 2 * i, u'x');
    std::vector<uint8_t> bytes = FileOf(80, {Record(nan, 6, u"nan"), Record(4, inf, u"inf"), Record(0, 6, u"zero"),
                                             Record(-4, 6, u"negative"), Record(1e300, 6, u"absurd"),
                                             Record(1000.5, 2, u"too big"), unterminated, Record(1000, 0.01, u"edge")});
    bytes.push_back(1);  // a partial last record is dropped
    std::vector<PaperSizePreset> presets;
    ASSERT_TRUE(ParsePaperSizes(bytes.data(), bytes.size(), &presets));
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[0].Name(), std::u16string(31, u'x'));
    EXPECT_EQ(presets[0].name[31], 0);
    EXPECT_EQ(presets[1].Name(), u"edge");

    const uint8_t one = 80;
    EXPECT_FALSE(ParsePaperSizes(&one, 1, &presets));
    EXPECT_TRUE(ParsePaperSizes(nullptr, 0, &presets));
    EXPECT_TRUE(presets.empty());

    PaperSizePreset named;
    named.SetName(std::u16string(40, u'n'));
    EXPECT_EQ(named.Name().size(), 31u);
}

TEST_F(PaperSizeStoreTest, RoundTripIsByteExactAndTheUserCopyComesFirst)
{
    // Nothing in either folder: no presets, no error.
    store.presets = {Preset(9, 9, u"old")};
    ASSERT_TRUE(store.Load()) << store.lastError;
    EXPECT_EQ(store.presets.size(), 1u);

    // The shipped copy is read while the user has none.
    WriteBytes(store.programFolder / "papersize.set", FileOf(80, {Record(2.5, 3.5, u"Wallet")}));
    ASSERT_TRUE(store.Load());
    ASSERT_EQ(store.presets.size(), 1u);
    EXPECT_EQ(store.presets[0].Name(), u"Wallet");

    store.presets = {Preset(4, 6, u"4x6"), Preset(8.27, 11.69, u"A4 \u00e9\u4e2d"), Preset(0.1, 999.99, std::u16string(31, u'L'))};
    ASSERT_TRUE(store.Save()) << store.lastError;
    EXPECT_EQ(store.filePath, root / "user" / "papersize.set");
    const std::vector<uint8_t> written = ReadBytes(store.filePath);
    ASSERT_EQ(written.size(), 2u + 3 * 80);
    EXPECT_EQ(LoadLE16(written.data()), 80);
    EXPECT_EQ(std::vector<uint8_t>(written.begin() + 2, written.begin() + 82), Record(4, 6, u"4x6"));

    PaperSizeStore again;
    again.userFolder = store.userFolder;
    again.programFolder = store.programFolder;
    ASSERT_TRUE(again.Load());
    ASSERT_EQ(again.presets.size(), 3u);
    EXPECT_EQ(again.presets[1].width, 8.27);
    EXPECT_EQ(again.presets[1].Name(), u"A4 \u00e9\u4e2d");
    ASSERT_TRUE(again.Save());
    EXPECT_EQ(ReadBytes(again.filePath), written);
    // The shipped copy is never written.
    EXPECT_EQ(ReadBytes(store.programFolder / "papersize.set"), FileOf(80, {Record(2.5, 3.5, u"Wallet")}));

    again.SortByArea();
    EXPECT_EQ(again.presets[0].Name(), u"4x6");
    EXPECT_EQ(again.presets[2].Name(), std::u16string(31, u'L'));

    // A refused user file keeps the list and does not fall back to the shipped one.
    WriteBytes(store.filePath, FileOf(81, {Record(1, 1, u"x")}));
    ASSERT_FALSE(again.Load());
    EXPECT_EQ(again.presets.size(), 3u);
}

TEST_F(PaperSizeStoreTest, ASaveThatCannotCompleteLeavesTheOldFile)
{
    store.presets = {Preset(4, 6, u"4x6")};
    ASSERT_TRUE(store.Save());
    const std::vector<uint8_t> before = ReadBytes(store.filePath);
    store.presets.push_back(Preset(5, 7, u"5x7"));
    if (::geteuid() != 0) {
        fs::permissions(root / "user", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(store.Save());
        EXPECT_FALSE(store.lastError.empty());
        EXPECT_EQ(ReadBytes(store.filePath), before);
        fs::permissions(root / "user", fs::perms::owner_all);
    }
    // A full disk: the write to a device that is always full must fail, not report success.
    if (fs::exists("/dev/full")) {
        PaperSizeStore full;
        full.filePath = "/dev/full";
        full.presets = store.presets;
        EXPECT_FALSE(full.Save());
    }
}
}  // namespace paper_sizes_test
