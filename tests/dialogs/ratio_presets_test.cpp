#include "dialogs/ratio_presets.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/byte_io.h"

namespace fs = std::filesystem;

namespace ratio_presets_test {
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

// A file of the given record size holding `count` records, each a full 72-byte record cut to the
// record size: name "Pn", width 16 + n, height 9 + n.
std::vector<uint8_t> FileWithRecordSize(size_t recordSize, int count)
{
    std::vector<uint8_t> bytes(2);
    StoreLE16(bytes.data(), static_cast<uint16_t>(recordSize));
    for (int n = 0; n < count; ++n) {
        uint8_t record[72] = {};
        StoreLE16(record, u'P');
        StoreLE16(record + 2, static_cast<uint16_t>(u'0' + n));
        StoreLE32(record + 64, static_cast<uint32_t>(16 + n));
        StoreLE32(record + 68, static_cast<uint32_t>(9 + n));
        bytes.insert(bytes.end(), record, record + std::min<size_t>(recordSize, 72));
        bytes.resize(bytes.size() + (recordSize > 72 ? recordSize - 72 : 0));
    }
    return bytes;
}

RatioPreset Preset(std::u16string_view name, int32_t width, int32_t height)
{
    RatioPreset preset;
    preset.SetName(name);
    preset.width = width;
    preset.height = height;
    return preset;
}

class RatioPresetListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "dv-ratio-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        list.SetUserFolder(root / "user");
        list.SetProgramFolder(root / "program");
        fs::create_directories(list.ProgramFolder());
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
    RatioPresetList list;
};

}  // namespace

TEST(RatioPresetFile, RecordSizes)
{
    struct Case {
        size_t recordSize;
        bool accepted;
        int32_t width, height;  // of the second record
    };
    // 40 bytes hold only the name: the sizes stay zero. 0 would loop for ever in a naive reader and
    // 73 or more does not fit a record: both refused.
    const Case cases[] = {{0, false, 0, 0}, {40, true, 0, 0}, {66, true, 17 & 0xFFFF, 0},
                          {72, true, 17, 10}, {73, false, 0, 0}, {0xFFFF, false, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recordSize);
        const std::vector<uint8_t> bytes = FileWithRecordSize(c.recordSize, 2);
        std::vector<RatioPreset> presets(1, Preset(u"kept", 1, 1));
        EXPECT_EQ(ParseRatioPresets(bytes.data(), bytes.size(), &presets), c.accepted);
        if (!c.accepted) {
            ASSERT_EQ(presets.size(), 1u);
            EXPECT_EQ(presets[0].Name(), u"kept");
            continue;
        }
        ASSERT_EQ(presets.size(), 2u);
        EXPECT_EQ(presets[1].Name(), u"P1");
        EXPECT_EQ(presets[1].width, c.width);
        EXPECT_EQ(presets[1].height, c.height);
    }
}

TEST(RatioPresetFile, HostileRecordsAreClamped)
{
    std::vector<uint8_t> bytes = FileWithRecordSize(72, 1);
    for (size_t i = 0; i < 32; ++i)
        StoreLE16(bytes.data() + 2 + 2 * i, u'x');  // no terminator in the whole field
    StoreLE32(bytes.data() + 2 + 64, static_cast<uint32_t>(-5));
    StoreLE32(bytes.data() + 2 + 68, 0x80000000u);
    bytes.push_back(7);  // a trailing partial record is dropped

    std::vector<RatioPreset> presets;
    ASSERT_TRUE(ParseRatioPresets(bytes.data(), bytes.size(), &presets));
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].Name(), std::u16string(31, u'x'));
    EXPECT_EQ(presets[0].name[31], 0);
    EXPECT_EQ(presets[0].width, 0);
    EXPECT_EQ(presets[0].height, 0);

    const uint8_t oneByte = 72;
    EXPECT_FALSE(ParseRatioPresets(&oneByte, 1, &presets));
    EXPECT_TRUE(ParseRatioPresets(nullptr, 0, &presets));
    EXPECT_TRUE(presets.empty());
}

TEST(RatioPresetFile, WriterZeroesTheNameTail)
{
    RatioPreset preset = Preset(u"4:3", 4, 3);
    preset.name[10] = u'z';  // garbage after the terminator, as an old file may hold
    const std::vector<uint8_t> bytes = SerializeRatioPresets({preset});
    ASSERT_EQ(bytes.size(), 2u + 72u);
    EXPECT_EQ(LoadLE16(bytes.data()), 72);
    for (size_t i = 3; i < 32; ++i)
        EXPECT_EQ(LoadLE16(bytes.data() + 2 + 2 * i), 0) << i;
    EXPECT_EQ(LoadLE32s(bytes.data() + 2 + 64), 4);
    EXPECT_EQ(LoadLE32s(bytes.data() + 2 + 68), 3);

    RatioPreset longName;
    longName.SetName(std::u16string(40, u'n'));
    EXPECT_EQ(longName.Name().size(), RatioPreset::kMaxNameLength);
}

TEST_F(RatioPresetListTest, SaveAndLoadRoundTripByteExact)
{
    list.SetPresets({Preset(u"Wide", 16, 9), Preset(u"Photo \u00e9\u4e2d", 3, 2), Preset(std::u16string(30, u'L'), 1, 1)});
    ASSERT_TRUE(list.Save()) << list.LastError();
    EXPECT_EQ(list.FilePath(), root / "user" / "lockratio.set");
    const std::vector<uint8_t> written = ReadBytes(list.FilePath());
    EXPECT_EQ(written, SerializeRatioPresets(list.Presets()));

    RatioPresetList again;
    again.SetUserFolder(root / "user");
    ASSERT_TRUE(again.Load()) << again.LastError();
    ASSERT_EQ(again.Presets().size(), 3u);
    EXPECT_EQ(again.Presets()[1].Name(), u"Photo \u00e9\u4e2d");
    EXPECT_EQ(again.Presets()[2].width, 1);
    ASSERT_TRUE(again.Save());
    EXPECT_EQ(ReadBytes(again.FilePath()), written);
}

TEST_F(RatioPresetListTest, ProgramCopyIsReadWhenTheUserHasNone)
{
    // Neither file: no error and the list stays as it was.
    list.SetPresets({Preset(u"mine", 5, 4)});
    ASSERT_TRUE(list.Load());
    ASSERT_EQ(list.Presets().size(), 1u);

    const std::vector<uint8_t> shipped = FileWithRecordSize(72, 3);
    WriteBytes(list.ProgramFolder() / "lockratio.set", shipped);
    ASSERT_TRUE(list.Load());
    ASSERT_EQ(list.Presets().size(), 3u);
    EXPECT_EQ(list.Presets()[2].Name(), u"P2");

    // Saving writes the user's copy only; afterwards that copy is the one read.
    std::vector<RatioPreset> shorter = list.Presets();
    shorter.pop_back();
    list.SetPresets(shorter);
    ASSERT_TRUE(list.Save());
    EXPECT_EQ(ReadBytes(list.ProgramFolder() / "lockratio.set"), shipped);
    ASSERT_TRUE(list.Load());
    EXPECT_EQ(list.Presets().size(), 2u);
}

TEST_F(RatioPresetListTest, RefusedFileLeavesListAndFileAlone)
{
    ASSERT_TRUE(list.EnsurePath());
    const std::vector<uint8_t> broken = FileWithRecordSize(73, 2);
    WriteBytes(list.FilePath(), broken);
    list.SetPresets({Preset(u"mine", 5, 4)});
    EXPECT_FALSE(list.Load());
    EXPECT_FALSE(list.LastError().empty());
    ASSERT_EQ(list.Presets().size(), 1u);
    EXPECT_EQ(ReadBytes(list.FilePath()), broken);

    // A folder that cannot be made (a file stands in its place) fails the save cleanly.
    RatioPresetList blocked;
    WriteBytes(root / "plain", {1});
    blocked.SetUserFolder(root / "plain" / "sub");
    blocked.SetPresets(list.Presets());
    EXPECT_FALSE(blocked.Save());
    EXPECT_FALSE(blocked.LastError().empty());
}

TEST(RatioPresetList, SortAndFind)
{
    RatioPresetList list;
    list.SetPresets({Preset(u"b", 1, 1), Preset(u"B", 2, 2), Preset(u"\u00e4", 3, 3), Preset(u"a", 4, 4)});
    list.SortByName();
    // Ordinal code-unit order: upper case before lower, U+00E4 last.
    EXPECT_EQ(list.Presets()[0].Name(), u"B");
    EXPECT_EQ(list.Presets()[1].Name(), u"a");
    EXPECT_EQ(list.Presets()[3].Name(), u"\u00e4");
    ASSERT_NE(list.FindByName(u"a"), nullptr);
    EXPECT_EQ(list.FindByName(u"a")->width, 4);
    EXPECT_EQ(list.FindByName(u"A"), nullptr);
}
}  // namespace ratio_presets_test
