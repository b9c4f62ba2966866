// Metadata read from and written to files, checked against exiftool.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <map>
#include <sstream>

#include "core/block_stream.h"
#include "core/byte_io.h"
#include "core/text16.h"
#include "formats/image_metadata.h"
#include "formats/metadata_container.h"
#include "formats/picture_orientation.h"
#include "formats/pixel_file.h"
#include "formats/tag_directory.h"
#include "dng_fixture.h"
#include "open_test_support.h"

using namespace open_test;

namespace metadata_test {
namespace {

std::u16string U(const char* text) { return Utf8ToUtf16(text); }

// Every tag exiftool reports (group and name to value), without the file-system facts.
std::map<std::string, std::string> ExiftoolTags(const std::filesystem::path& config, const std::filesystem::path& file)
{
    std::map<std::string, std::string> tags;
    std::istringstream lines(RunTool("exiftool -config " + Quote(config.string()) + " -a -G1 -s -n -x System:all " +
                                 "-x ExifTool:all " + Quote(file.string())));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(" : ");
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        key.erase(key.find_last_not_of(' ') + 1);
        std::string compact;
        for (char c : key)
            if (c != ' ')
                compact += c;
        tags[compact] = line.substr(colon + 3);
    }
    return tags;
}

struct GpsCase {
    const char* latRef;
    const char* lonRef;
};

void WriteFixture(const std::filesystem::path& config, const std::filesystem::path& file, const GpsCase& gps)
{
    RunTool("exiftool -config " + Quote(config.string()) +
        " -q -overwrite_original -ExposureTime=1/250 -FNumber=5.6 -ApertureValue=5.6 -ISO=400"
        " -DateTimeOriginal='2014:02:18 10:30:45' -CreateDate='2014:02:18 10:30:46' -ModifyDate='2015:03:04 05:06:07'"
        " -GPSLatitude=48.5 -GPSLatitudeRef=" + gps.latRef + " -GPSLongitude=11.25 -GPSLongitudeRef=" + gps.lonRef +
        " -GPSAltitude=120 -DvKeywords='cat dog' -ColorSpace=sRGB -Orientation#=6 -Make=Acme -Model='Acme X1'"
        " -Artist='Ann Example' -ExposureCompensation=-0.5 " + Quote(file.string()));
}

void MakeImageFile(const std::filesystem::path& path)
{
    ScopedPixels pixels;
    FillPattern(pixels.get(), 48, 32);
    if (GetImageFileType(path) == kImageFileJpeg) {
        JpegQuantTable none {};
        ASSERT_TRUE(SaveBufferAsJpeg(none, path, pixels.get(), 90));
    } else if (GetImageFileType(path) == kImageFileTiff) {
        WriteTiff(path, pixels.get(), false);
    } else {
        ASSERT_TRUE(SaveBgra8Image(pixels.get(), path, false));
    }
}

double Value(const MetadataRational& r) { return r.denominator ? static_cast<double>(r.numerator) / r.denominator : -1; }

}  // namespace

class MetadataFiles : public ::testing::TestWithParam<std::string> {};

TEST_P(MetadataFiles, ReaderReturnsWhatExiftoolWrote)
{
    DV_REQUIRE_TOOL("exiftool");
    TempFolder folder;
    const auto config = WriteExiftoolConfig(folder);
    for (const GpsCase gps : {GpsCase{"S", "W"}, GpsCase{"N", "E"}}) {
        const auto file = folder / ("fixture." + GetParam());
        MakeImageFile(file);
        WriteFixture(config, file, gps);
        ImageMetadata md;
        ASSERT_TRUE(md.ReadFromFile(file));
        EXPECT_EQ(md.width, 48);
        EXPECT_EQ(md.height, 32);
        EXPECT_EQ(md.exposureTime.numerator * 250, md.exposureTime.denominator);
        EXPECT_DOUBLE_EQ(Value(md.fNumber), 5.6);
        EXPECT_EQ(md.isoSpeed, 400);
        EXPECT_EQ(md.exposureBias.numerator * 2, -md.exposureBias.denominator);
        EXPECT_EQ(md.dateTimeOriginal, (MetadataTime{2014, 2, 0, 18, 10, 30, 45, 0}));
        EXPECT_EQ(md.dateTimeDigitized, (MetadataTime{2014, 2, 0, 18, 10, 30, 46, 0}));
        EXPECT_EQ(md.dateTime, (MetadataTime{2015, 3, 0, 4, 5, 6, 7, 0}));
        EXPECT_EQ(md.gpsLatitudeRef, gps.latRef[0]);
        EXPECT_EQ(md.gpsLongitudeRef, gps.lonRef[0]);
        EXPECT_DOUBLE_EQ(Value(md.gpsLatitude[0]) + Value(md.gpsLatitude[1]) / 60 + Value(md.gpsLatitude[2]) / 3600, 48.5);
        EXPECT_DOUBLE_EQ(Value(md.gpsLongitude[0]) + Value(md.gpsLongitude[1]) / 60 + Value(md.gpsLongitude[2]) / 3600,
                         11.25);
        EXPECT_DOUBLE_EQ(Value(md.gpsAltitude), 120);
        EXPECT_EQ(md.keywords, U("cat dog"));
        EXPECT_EQ(md.make, U("Acme"));
        EXPECT_EQ(md.model, U("Acme X1"));
        EXPECT_EQ(md.artist, U("Ann Example"));
        EXPECT_EQ(md.colorSpace, 1);
        EXPECT_EQ(md.orientation, 6);
        EXPECT_EQ(std::u16string(md.fileName), PathToUtf16(file.filename()));
        EXPECT_EQ(md.fileSize, std::filesystem::file_size(file));
    }
}

TEST_P(MetadataFiles, WriterChangesOnlyTheEditedTags)
{
    DV_REQUIRE_TOOL("exiftool");
    TempFolder folder;
    const auto config = WriteExiftoolConfig(folder);
    const auto file = folder / ("edit." + GetParam());
    MakeImageFile(file);
    WriteFixture(config, file, {"S", "E"});
    const auto before = ExiftoolTags(config, file);
    const auto bytesBefore = ReadBytes(file);
    ScopedPixels pixelsBefore, pixelsAfter;
    ASSERT_TRUE(DecodeImageFile(file, pixelsBefore.get()));

    ImageMetadata md;
    ASSERT_TRUE(md.ReadFromFile(file));
    md.fNumber = {80, 10};
    md.isoSpeed = 800;
    md.artist = U("Bo Other");
    md.dateTimeOriginal = {2016, 7, 0, 9, 8, 7, 6, 0};
    ASSERT_TRUE(md.WriteFieldsToFile(file));
    ImageMetadata again;
    ASSERT_TRUE(again.AddKeyword(file, U("bird")));

    auto after = ExiftoolTags(config, file);
    EXPECT_EQ(after["[ExifIFD]FNumber"], "8");
    EXPECT_EQ(after["[ExifIFD]ISO"], "800");
    EXPECT_EQ(after["[IFD0]Artist"], "Bo Other");
    EXPECT_EQ(after["[ExifIFD]DateTimeOriginal"], "2016:07:09 08:07:06");
    EXPECT_EQ(after["[IFD0]DvKeywords"], "cat dog bird");
    // The stale APEX aperture goes with the new F-number; everything else is as exiftool wrote it.
    EXPECT_EQ(after.count("[ExifIFD]ApertureValue"), 0u);
    for (const char* changed : {"[ExifIFD]FNumber", "[ExifIFD]ISO", "[IFD0]Artist", "[ExifIFD]DateTimeOriginal",
                                "[IFD0]DvKeywords", "[ExifIFD]ApertureValue", "[Composite]Aperture",
                                "[Composite]LightValue"}) {
        after.erase(changed);
    }
    auto expected = before;
    for (const char* changed : {"[ExifIFD]FNumber", "[ExifIFD]ISO", "[IFD0]Artist", "[ExifIFD]DateTimeOriginal",
                                "[IFD0]DvKeywords", "[ExifIFD]ApertureValue", "[Composite]Aperture",
                                "[Composite]LightValue"})
        expected.erase(changed);
    for (auto it = expected.begin(); it != expected.end();) {
        // Where the values sit in the file moves; exiftool reports a few of those positions.
        if (it->first.find("Offset") != std::string::npos || it->first.find("FileSize") != std::string::npos)
            it = expected.erase(it);
        else
            ++it;
    }
    for (auto it = after.begin(); it != after.end();) {
        if (it->first.find("Offset") != std::string::npos || it->first.find("FileSize") != std::string::npos)
            it = after.erase(it);
        else
            ++it;
    }
    EXPECT_EQ(after, expected);

    const auto bytesAfter = ReadBytes(file);
    if (GetParam() == "jpg") {
        size_t scanBefore = 0, scanAfter = 0;
        ASSERT_TRUE(FindJpegScanData(bytesBefore, &scanBefore));
        ASSERT_TRUE(FindJpegScanData(bytesAfter, &scanAfter));
        EXPECT_TRUE(std::equal(bytesBefore.begin() + scanBefore, bytesBefore.end(), bytesAfter.begin() + scanAfter,
                               bytesAfter.end()))
            << "compressed image data changed";
    }
    ASSERT_TRUE(DecodeImageFile(file, pixelsAfter.get()));
    ASSERT_EQ(pixelsBefore->byteCount, pixelsAfter->byteCount);
    EXPECT_EQ(0, std::memcmp(pixelsBefore->data, pixelsAfter->data, pixelsBefore->byteCount));
}

INSTANTIATE_TEST_SUITE_P(Formats, MetadataFiles, ::testing::Values("jpg", "png", "tif"));

TEST(Metadata, StandInsAndColourSpaceRules)
{
    DV_REQUIRE_TOOL("exiftool");
    TempFolder folder;
    const auto config = WriteExiftoolConfig(folder);
    struct Case {
        const char* arguments;
        MetadataRational fNumber;
        MetadataRational exposureTime;
        uint16_t colorSpace;
    } cases[] = {
        {"-ColorSpace= -ApertureValue=4 -ShutterSpeedValue=1/128", {40000, 10000}, {78, 10000}, 0xFFFF},
        {"-ColorSpace= -ApertureValue=4 -FNumber=2.8", {28, 10}, {}, 0xFFFF},
        {"-ColorSpace#=65535 -Make=Acme -InteropIndex=R03", {}, {}, 2},
        {"-ColorSpace#=65535 -Make=Acme", {}, {}, 0xFFFE},
        {"-ColorSpace#=65535", {}, {}, 0xFFFE},
        {"-ColorSpace#=2", {}, {}, 2},
    };
    std::vector<std::vector<std::string>> commands;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto file = folder / ("rules" + std::to_string(i) + ".jpg");
        WriteJpeg(file, 16, 16);
        std::istringstream words(cases[i].arguments);
        commands.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
        commands.back().push_back(file.string());
    }
    RunExiftoolBatch(folder / "arguments", commands);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ImageMetadata md;
        ASSERT_TRUE(md.ReadFromFile(folder / ("rules" + std::to_string(i) + ".jpg")));
        EXPECT_EQ(md.fNumber.numerator * 10000ULL / std::max(1u, md.fNumber.denominator),
                  c.fNumber.numerator * 10000ULL / std::max(1u, c.fNumber.denominator)) << c.arguments;
        EXPECT_EQ(md.exposureTime, c.exposureTime) << c.arguments;
        EXPECT_EQ(md.colorSpace, c.colorSpace) << c.arguments;
    }
}

TEST(Metadata, ParseExifDateTable)
{
    struct Case {
        const char* text;
        MetadataTime expected;
    } cases[] = {
        {"2014:02:18 10:30:45", {2014, 2, 0, 18, 10, 30, 45, 0}},
        {"2014:2:3 4:5:6", {2014, 2, 0, 3, 4, 5, 6, 0}},
        {"2014:13:01 00:00:00", {}},
        {"2014:02:18 10:61:00", {}},
        {"2014:02:18 24:00:00", {2014, 2, 0, 18, 24, 0, 0, 0}},
        {"1970:01:01 00:00:00", {}},
        {"2014::02  18 10:30:45", {2014, 2, 0, 18, 10, 30, 45, 0}},
        {"", {}},
        {"    ", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseExifDate(c.text), c.expected) << c.text;
}

TEST(Metadata, MakerNoteIso)
{
    // Nikon type 3: "Nikon\0", version, TIFF header at byte 10, big-endian entries.
    // Tag 1 (skipped; the walk moves 8 + count bytes on), then tag 2 with value 0x00000190 (400).
    std::vector<uint8_t> note = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                                 0, 2,                                                     // two entries
                                 0, 1, 0, 7, 0, 0, 0, 4, 0, 0, 0, 0,                       // tag 1, k 4
                                 0, 2, 0, 3, 0, 0, 0, 2, 0, 0, 0x01, 0x90, 0, 0, 0, 0};   // tag 2
    ImageMetadata md;
    md.ParseMakerNote(note.data(), static_cast<uint32_t>(note.size()));
    EXPECT_EQ(md.isoSpeed, 400);

    ImageMetadata little;
    note[10] = note[11] = 'I';
    note[12] = 42;
    note[13] = 0;
    little.ParseMakerNote(note.data(), static_cast<uint32_t>(note.size()));
    EXPECT_EQ(little.isoSpeed, 0xFFFF);

    // Tag 4 of a plain directory: 50 * 2^(160 / 32 - 4) = 100.
    std::vector<uint8_t> plain = {0, 1, 0, 4, 0, 3, 0, 0, 0, 30, 0, 0, 0, 160};
    plain.resize(60, 0);
    ImageMetadata canon;
    canon.ParseMakerNote(plain.data(), static_cast<uint32_t>(plain.size()));
    EXPECT_EQ(canon.isoSpeed, 100);

    // Damaged: a Nikon offset far past the note, huge counts, a note of two bytes.
    ImageMetadata damaged;
    std::vector<uint8_t> far = note;
    far[14] = 0x7F;
    damaged.ParseMakerNote(far.data(), static_cast<uint32_t>(far.size()));
    damaged.ParseMakerNote(plain.data(), 2);
    EXPECT_EQ(damaged.isoSpeed, 0xFFFF);
}

TEST(Metadata, ProjectBlockRoundTripAndSizeEstimate)
{
    ImageMetadata md;
    auto add = [&](uint32_t tag, uint16_t type, uint32_t widthCode, std::vector<uint8_t> value) {
        auto item = std::make_unique<MetadataItem>();
        item->tag = tag;
        item->type = type;
        item->widthCode = widthCode;
        ASSERT_TRUE(item->SetData(value.data(), static_cast<uint32_t>(value.size())));
        md.items.push_back(std::move(item));
    };
    add(kTagThumbnailData, 1, kWidthBytes, std::vector<uint8_t>(5000, 7));
    std::vector<uint8_t> make(20, 'A');
    make.back() = 0;
    add(271, 2, kWidthBytes, make);
    add(34855, 3, kWidth16, {0x90, 0x01});
    DecodeMetadataItems(&md);
    EXPECT_EQ(md.EstimateSize(2), 256u + 32u + 14u);
    EXPECT_EQ(md.EstimateSize(1), 256u + 32u + 14u);
    EXPECT_EQ(md.EstimateSize(0), 256u);

    MemoryBlockStream out;
    ASSERT_TRUE(md.Serialize(&out, false));
    std::vector<uint8_t> block = out.Written();
    // A zero-length item ends the list; what follows is not read.
    const uint8_t terminator[18] = {};
    block.insert(block.end(), terminator, terminator + 18);
    block.insert(block.end(), out.Written().begin(), out.Written().begin() + 40);
    MemoryBlockStream in(block.data(), block.size());
    ImageMetadata loaded;
    ASSERT_TRUE(loaded.Serialize(&in, true));
    ASSERT_EQ(loaded.items.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(loaded.items[i]->tag, md.items[i]->tag);
        EXPECT_EQ(loaded.items[i]->type, md.items[i]->type);
        EXPECT_EQ(loaded.items[i]->widthCode, md.items[i]->widthCode);
        EXPECT_EQ(loaded.items[i]->count, md.items[i]->count);
        ASSERT_EQ(loaded.items[i]->length, md.items[i]->length);
        EXPECT_EQ(0, std::memcmp(loaded.items[i]->Value(), md.items[i]->Value(), md.items[i]->length));
    }
    EXPECT_EQ(loaded.isoSpeed, 400);
    EXPECT_EQ(loaded.make, Utf8ToUtf16(std::string(19, 'A')));

    // An item claiming more bytes than the stream holds ends the list without reading past it.
    std::vector<uint8_t> damaged(out.Written().begin(), out.Written().begin() + 18);
    StoreLE32(damaged.data() + 14, 0xFFFFFFF0u);
    MemoryBlockStream bad(damaged.data(), damaged.size());
    ImageMetadata none;
    ASSERT_TRUE(none.Serialize(&bad, true));
    EXPECT_TRUE(none.items.empty());
}

TEST(Metadata, AddKeywordRules)
{
    TempFolder folder;
    const auto file = folder / "words.jpg";
    struct Case {
        const char* existing;   // null: no keywords
        const char* keyword;
        bool result;
        const char* after;      // null: no keywords
    } cases[] = {
        {"concatenate", "cat", false, "concatenate"},
        {"Cat", "dog", true, "Cat dog"},
        {"Cat", "CAT", false, "Cat"},
        {nullptr, "dog", true, "dog"},
        {nullptr, "two words", true, nullptr},
        {nullptr, "", false, nullptr},
    };
    for (const Case& c : cases) {
        WriteJpeg(file, 16, 16);
        if (c.existing) {
            ImageMetadata md;
            ASSERT_TRUE(md.ReadFromFile(file));
            md.keywords = U(c.existing);
            ASSERT_TRUE(md.WriteFieldsToFile(file));
        }
        ImageMetadata md;
        EXPECT_EQ(md.AddKeyword(file, U(c.keyword)), c.result) << c.keyword;
        ImageMetadata check;
        ASSERT_TRUE(check.ReadFromFile(file));
        if (c.after)
            EXPECT_EQ(check.keywords, U(c.after)) << c.keyword;
        else
            EXPECT_FALSE(check.keywords.has_value()) << c.keyword;
    }
    // The keyword text stays within 255 characters.
    WriteJpeg(file, 16, 16);
    ImageMetadata longWords;
    ASSERT_TRUE(longWords.ReadFromFile(file));
    longWords.keywords = std::u16string(250, u'x');
    ASSERT_TRUE(longWords.WriteFieldsToFile(file));
    ImageMetadata more;
    EXPECT_FALSE(more.AddKeyword(file, U("yyyyy")));
}

TEST(Metadata, UnwritableTypesAndDamagedFiles)
{
    TempFolder folder;
    ScopedPixels pixels;
    FillPattern(pixels.get(), 8, 8);
    const auto tga = folder / "a.tga";
    ASSERT_TRUE(SaveBgra8Image(pixels.get(), tga, false));
    const auto bytes = ReadBytes(tga);
    ImageMetadata md;
    ASSERT_TRUE(md.ReadFromFile(tga));
    EXPECT_EQ(md.width, 8);
    EXPECT_TRUE(md.WriteAllToFile(tga));
    EXPECT_FALSE(md.WriteFieldsToFile(tga));
    EXPECT_EQ(ReadBytes(tga), bytes);

    // An APP1 whose directories point outside it: the file reads, without items from it (its JFIF
    // density gives the resolution), and is left alone by a failed write.
    const auto jpg = folder / "damaged.jpg";
    WriteJpeg(jpg, 16, 16);
    auto jpeg = ReadBytes(jpg);
    const uint8_t app1[] = {0xFF, 0xE1, 0, 22, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                            0x40, 0x00, 1, 1, 2, 0};
    jpeg.insert(jpeg.begin() + 2, app1, app1 + sizeof(app1));
    WriteBytes(jpg, jpeg);
    ImageMetadata damaged;
    ASSERT_TRUE(damaged.ReadFromFile(jpg));
    EXPECT_TRUE(std::all_of(damaged.items.begin(), damaged.items.end(),
                            [](const auto& item) { return item->tag == kTagResolution; }));
    EXPECT_EQ(damaged.width, 16);

    EXPECT_FALSE(md.ReadFromFile(folder / "missing.jpg"));
}

// A colour profile split over JPEG segments is taken only whole: chunks in any order make it, a
// missing or repeated chunk leaves it out rather than give a profile that is not the file's. A
// packet too large for one JPEG segment stays out of a JPEG, whose other metadata is still
// written, and goes whole into a PNG.
TEST(Metadata, CarriedBlocksComeWholeOrNotAtAll)
{
    TempFolder folder;
    std::vector<uint8_t> profile(300);
    for (size_t i = 0; i < profile.size(); ++i)
        profile[i] = static_cast<uint8_t>(i * 7 + 1);
    // Whole by its own header: its size, the signature and an empty tag table.
    const uint8_t header[4] = {0, 0, 300 >> 8, 300 & 255};
    std::copy(header, header + 4, profile.begin());
    std::copy_n("acsp", 4, profile.begin() + 36);
    std::fill_n(profile.begin() + 128, 4, 0);
    const auto chunk = [&](int sequence) {
        std::vector<uint8_t> payload = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0,
                                        static_cast<uint8_t>(sequence), 2};
        payload.insert(payload.end(), profile.begin() + (sequence == 1 ? 0 : 150),
                       profile.begin() + (sequence == 1 ? 150 : 300));
        return payload;
    };
    const auto profileOf = [](const ImageMetadata& md) {
        for (const auto& item : md.items)
            if (item->tag == kTagIccProfile)
                return std::vector<uint8_t>(item->Value(), item->Value() + item->length);
        return std::vector<uint8_t>();
    };
    const struct {
        const char* what;
        std::vector<int> chunks;
        bool whole;
    } cases[] = {
        {"in order", {1, 2}, true},
        {"out of order", {2, 1}, true},
        {"a chunk missing", {1}, false},
        {"a chunk twice", {1, 1, 2}, false},
    };
    const auto plain = folder / "plain.jpg";
    WriteJpeg(plain, 16, 16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto jpeg = ReadBytes(plain);
        size_t at = 2;
        for (int sequence : c.chunks) {
            const std::vector<uint8_t> payload = chunk(sequence);
            std::vector<uint8_t> segment = {0xFF, 0xE2, static_cast<uint8_t>((payload.size() + 2) >> 8),
                                            static_cast<uint8_t>(payload.size() + 2)};
            segment.insert(segment.end(), payload.begin(), payload.end());
            jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), segment.begin(), segment.end());
            at += segment.size();
        }
        const auto file = folder / "profile.jpg";
        WriteBytes(file, jpeg);
        ImageMetadata md;
        ASSERT_TRUE(md.ReadFromFile(file));
        EXPECT_EQ(profileOf(md), c.whole ? profile : std::vector<uint8_t>());
        // Written into a new file, read back the same.
        std::vector<uint8_t> written = ReadBytes(plain);
        ASSERT_TRUE(md.ApplyAllToBytes(&written));
        WriteBytes(file, written);
        ImageMetadata back;
        ASSERT_TRUE(back.ReadFromFile(file));
        EXPECT_EQ(profileOf(back), profileOf(md));
    }

    ImageMetadata big;
    big.artist = U("Ann Example");
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>" + std::string(70000, ' ') + "</x:xmpmeta>";
    auto item = std::make_unique<MetadataItem>();
    item->tag = kTagXmpPacket;
    item->type = 1;
    item->widthCode = kWidthBytes;
    ASSERT_TRUE(item->SetData(reinterpret_cast<const uint8_t*>(packet.data()), static_cast<uint32_t>(packet.size())));
    big.items.push_back(std::move(item));
    ScopedPixels pixels;
    FillPattern(pixels.get(), 8, 8);
    for (const char* name : {"big.jpg", "big.png"}) {
        SCOPED_TRACE(name);
        const auto file = folder / name;
        ASSERT_TRUE(SaveBgra8Image(pixels.get(), file, false));
        std::vector<uint8_t> bytes = ReadBytes(file);
        ASSERT_TRUE(big.ApplyAllToBytes(&bytes));
        WriteBytes(file, bytes);
        ImageMetadata back;
        ASSERT_TRUE(back.ReadFromFile(file));
        EXPECT_EQ(back.artist, U("Ann Example"));
        const bool png = std::string(name) == "big.png";
        const auto kept = std::find_if(back.items.begin(), back.items.end(),
                                       [](const auto& i) { return i->tag == kTagXmpPacket; });
        ASSERT_EQ(kept != back.items.end(), png);
        if (png)
            EXPECT_EQ(std::string(reinterpret_cast<const char*>((*kept)->Value()), (*kept)->length), packet);
    }
}

TEST(Metadata, MakerNoteKeepsItsOffset)
{
    // Maker notes often point into themselves with offsets that count from the TIFF header, so a
    // rewrite must leave the note where it was.
    TempFolder folder;
    for (const char* name : {"note.jpg", "note.tif"}) {
        const auto file = folder / name;
        MakeImageFile(file);
        std::vector<uint8_t> bytes = ReadBytes(file);
        ContainerInfo info = InspectContainer(bytes.data(), bytes.size());
        TagTree tree = info.hasTree ? info.tree : TagTree{};
        std::vector<uint8_t> note(64);
        for (size_t i = 0; i < note.size(); ++i)
            note[i] = static_cast<uint8_t>(i * 7 + 1);
        tree.hasExif = true;
        tree.exif.Set(kTagMakerNote, kTiffUndefined, static_cast<uint32_t>(note.size()), note);
        tree.main.Set(270, kTiffAscii, 4, {'a', 'b', 'c', 0});
        std::vector<uint8_t> withNote;
        std::string error;
        ASSERT_TRUE(ReplaceTagTree(bytes, tree, &withNote, &error)) << error;
        WriteBytes(file, withNote);
        info = InspectContainer(withNote.data(), withNote.size());
        ASSERT_TRUE(info.hasTree);
        const uint32_t offset = info.tree.exif.Find(kTagMakerNote)->sourceOffset;
        ASSERT_NE(offset, 0u) << name;

        for (const char* artist : {"A much longer artist name than any before, so the directories grow", "B"}) {
            ImageMetadata md;
            ASSERT_TRUE(md.ReadFromFile(file));
            md.artist = Utf8ToUtf16(artist);
            md.description.reset();
            ASSERT_TRUE(md.WriteFieldsToFile(file)) << name;
            const auto rewritten = ReadBytes(file);
            const ContainerInfo after = InspectContainer(rewritten.data(), rewritten.size());
            ASSERT_TRUE(after.hasTree) << name;
            const TagEntry* kept = after.tree.exif.Find(kTagMakerNote);
            ASSERT_NE(kept, nullptr) << name;
            EXPECT_EQ(kept->sourceOffset, offset) << name;
            EXPECT_EQ(kept->value, note) << name;
            ImageMetadata check;
            ASSERT_TRUE(check.ReadFromFile(file));
            EXPECT_EQ(check.artist, Utf8ToUtf16(artist));
            EXPECT_FALSE(check.description.has_value());
        }
    }
}

namespace {

// Tags of several files from one exiftool run (perl starts slowly), in the form ExiftoolTags gives.
std::vector<std::map<std::string, std::string>> ExiftoolTagsOfFiles(const std::filesystem::path& config,
                                                                    const std::vector<std::filesystem::path>& files)
{
    std::string command = "exiftool -config " + Quote(config.string()) +
                          " -a -G1 -s -n -x System:all -x ExifTool:all";
    for (const auto& file : files)
        command += " " + Quote(file.string());
    std::istringstream lines(RunTool(command));
    std::vector<std::map<std::string, std::string>> tags;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("========", 0) == 0) {
            tags.emplace_back();
            continue;
        }
        const size_t colon = line.find(" : ");
        if (colon == std::string::npos || (files.size() > 1 && tags.empty()))
            continue;
        if (tags.empty())
            tags.emplace_back();
        std::string key;
        for (char c : line.substr(0, colon))
            if (c != ' ')
                key += c;
        tags.back()[key] = line.substr(colon + 3);
    }
    tags.resize(files.size());
    return tags;
}

// What changed between two tag lists, as "key: before -> after" lines.
std::vector<std::string> TagDifferences(const std::map<std::string, std::string>& before,
                                        const std::map<std::string, std::string>& after)
{
    std::vector<std::string> changes;
    for (const auto& [key, value] : before) {
        const auto it = after.find(key);
        if (it == after.end())
            changes.push_back(key + ": " + value + " -> (gone)");
        else if (it->second != value)
            changes.push_back(key + ": " + value + " -> " + it->second);
    }
    for (const auto& [key, value] : after)
        if (!before.count(key))
            changes.push_back(key + ": (none) -> " + value);
    return changes;
}

// A Nikon maker note (its own big-endian TIFF header at byte 10) whose tag 2 holds ISO 400.
std::vector<uint8_t> NikonNoteWithIso400()
{
    return {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
            0, 2,
            0, 1, 0, 7, 0, 0, 0, 4, 0, 0, 0, 0,
            0, 2, 0, 3, 0, 0, 0, 2, 0, 0, 0x01, 0x90, 0, 0, 0, 0};
}

}  // namespace

// Values the record cannot hold must survive a write that did not edit them, and a write without
// any edit must not touch the file at all.
TEST(Metadata, UneditedTagsSurviveWritesByteForByte)
{
    DV_REQUIRE_TOOL("exiftool");
    TempFolder folder;
    const auto config = WriteExiftoolConfig(folder);
    // exiftool writes the maker note as plain bytes under a name of our own; read back without
    // this, it is parsed as the Nikon note it is.
    const auto noteConfig = folder / "note.config";
    {
        std::ofstream out(noteConfig);
        out << "%Image::ExifTool::UserDefined = (\n"
               "  'Image::ExifTool::Exif::Main' => {\n"
               "    0x927c => { Name => 'DvMakerNote', Writable => 'undef', WriteGroup => 'ExifIFD', Binary => 1 },\n"
               "  },\n);\n1;\n";
    }
    const auto note = folder / "note.bin";
    WriteBytes(note, NikonNoteWithIso400());

    using Edit = void (*)(ImageMetadata*);
    struct Case {
        const char* name;
        const char* extension;
        std::vector<std::string> arguments;   // for exiftool
        Edit edit;
        std::vector<std::string> changes;     // TagDifferences after the edit
    } cases[] = {
        {"iso65535", "jpg", {"-ISO=65535", "-RecommendedExposureIndex=102400", "-SensitivityType#=2"},
         [](ImageMetadata* md) { md->artist = U("Bo"); }, {"[IFD0]Artist: (none) -> Bo"}},
        {"date1975", "png", {"-ModifyDate=1975:06:01 12:00:00", "-DateTimeOriginal=1975:06:01 12:00:01", "-ISO=100"},
         [](ImageMetadata* md) { md->isoSpeed = 200; }, {"[ExifIFD]ISO: 100 -> 200"}},
        {"zeroDate", "tif", {"-DateTimeOriginal#=0000:00:00 00:00:00", "-ModifyDate#=0000:00:00 00:00:00"},
         [](ImageMetadata* md) { md->model = U("X2"); }, {"[IFD0]Model: (none) -> X2"}},
        {"apexOnly", "jpg", {"-ApertureValue=4", "-ShutterSpeedValue=1/128", "-Make=Acme"},
         [](ImageMetadata* md) { md->artist = U("Bo"); }, {"[IFD0]Artist: (none) -> Bo"}},
        {"zeroFNumber", "jpg", {"-FNumber=undef", "-ExposureTime=undef", "-FocalLength=undef"},
         [](ImageMetadata* md) { md->description = U("Lake"); }, {"[IFD0]ImageDescription: (none) -> Lake"}},
        {"makerNoteIso", "jpg", {"-Make=NIKON CORPORATION", "-DvMakerNote<=" + note.string()},
         [](ImageMetadata* md) { md->keywords = U("lake"); }, {"[IFD0]DvKeywords: (none) -> lake"}},
        // A new EXIF block brings its byte order with it.
        {"bareJfif", "jpg", {"-all=", "--JFIF:all"}, [](ImageMetadata* md) { md->artist = U("Bo"); },
         {"[File]ExifByteOrder: (none) -> II", "[IFD0]Artist: (none) -> Bo"}},
        {"barePng", "png", {"-all="}, [](ImageMetadata* md) { md->artist = U("Bo"); },
         {"[File]ExifByteOrder: (none) -> II", "[IFD0]Artist: (none) -> Bo"}},
    };

    std::vector<std::filesystem::path> files;
    std::vector<std::vector<std::string>> commands;
    for (const Case& c : cases) {
        files.push_back(folder / (std::string(c.name) + "." + c.extension));
        MakeImageFile(files.back());
        commands.push_back(c.arguments);
        commands.back().push_back(files.back().string());
    }
    {
        std::ofstream out(folder / "arguments");
        for (size_t i = 0; i < commands.size(); ++i) {
            if (i)
                out << "-execute\n";
            for (const std::string& argument : commands[i])
                out << argument << "\n";
        }
    }
    RunTool("exiftool -config " + Quote(noteConfig.string()) + " -q -overwrite_original -@ " +
            Quote((folder / "arguments").string()));
    const auto before = ExiftoolTagsOfFiles(config, files);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = cases[i].name;
        if (name.rfind("bare", 0) == 0) {
            EXPECT_EQ(before[i].count("[File]ExifByteOrder"), 0u) << name << " has an EXIF block";
        }
        if (name == "bareJfif") {
            EXPECT_EQ(before[i].count("[JFIF]JFIFVersion"), 1u) << name;
        }
    }

    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto bytes = ReadBytes(files[i]);
        ImageMetadata md;
        ASSERT_TRUE(md.ReadFromFile(files[i])) << cases[i].name;
        ASSERT_TRUE(md.WriteFieldsToFile(files[i])) << cases[i].name;
        EXPECT_TRUE(ReadBytes(files[i]) == bytes) << cases[i].name << ": a write without an edit changed the file";
        cases[i].edit(&md);
        ASSERT_TRUE(md.WriteFieldsToFile(files[i])) << cases[i].name;
    }
    const auto after = ExiftoolTagsOfFiles(config, files);
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_FALSE(before[i].empty()) << cases[i].name;
        EXPECT_EQ(TagDifferences(before[i], after[i]), cases[i].changes) << cases[i].name;
    }
}

TEST(Metadata, AddKeywordOnAReusedRecordTakesNothingFromThePreviousFile)
{
    DV_REQUIRE_TOOL("exiftool");
    TempFolder folder;
    const auto config = WriteExiftoolConfig(folder);
    const auto first = folder / "first.jpg";
    const auto second = folder / "second.jpg";
    MakeImageFile(first);
    WriteFixture(config, first, {"N", "E"});
    WriteJpeg(second, 16, 16);

    ImageMetadata md;
    ASSERT_TRUE(md.AddKeyword(first, U("bird")));
    ASSERT_TRUE(md.AddKeyword(second, U("fish")));

    ImageMetadata check;
    ASSERT_TRUE(check.ReadFromFile(second));
    EXPECT_EQ(check.keywords, U("fish"));
    EXPECT_FALSE(check.make.has_value());
    EXPECT_FALSE(check.artist.has_value());
    EXPECT_EQ(check.dateTimeOriginal.year, 0);
    EXPECT_EQ(check.isoSpeed, 0xFFFF);
    EXPECT_EQ(check.fNumber.denominator, 0u);
}

// Every typed field of a record, the items' tags and the size estimate's count, as text.
std::string RecordFields(const ImageMetadata& md)
{
    std::ostringstream out;
    const auto time = [&](const char* name, const MetadataTime& t) {
        out << name << ' ' << t.year << '-' << t.month << '-' << t.day << ' ' << t.hour << ':' << t.minute << ':'
            << t.second << '\n';
    };
    const auto rational = [&](const char* name, uint32_t n, uint32_t d) { out << name << ' ' << n << '/' << d << '\n'; };
    const auto text = [&](const char* name, const std::optional<std::u16string>& value) {
        out << name << ' ' << (value ? Utf16ToUtf8(*value) : std::string("(none)")) << '\n';
    };
    out << "size " << md.width << 'x' << md.height << " colour " << md.colorSpace << " orientation " << md.orientation
        << " comment " << md.userComment << '\n';
    time("dateTime", md.dateTime);
    time("original", md.dateTimeOriginal);
    time("digitized", md.dateTimeDigitized);
    text("description", md.description);
    text("make", md.make);
    text("model", md.model);
    text("software", md.software);
    text("artist", md.artist);
    text("rights", md.rightsNotice);
    text("keywords", md.keywords);
    rational("fNumber", md.fNumber.numerator, md.fNumber.denominator);
    rational("exposure", md.exposureTime.numerator, md.exposureTime.denominator);
    rational("bias", static_cast<uint32_t>(md.exposureBias.numerator), static_cast<uint32_t>(md.exposureBias.denominator));
    rational("distance", md.subjectDistance.numerator, md.subjectDistance.denominator);
    rational("focal", md.focalLength.numerator, md.focalLength.denominator);
    rational("flashEnergy", md.flashEnergy.numerator, md.flashEnergy.denominator);
    out << "program " << md.exposureProgram << " iso " << md.isoSpeed << " metering " << md.meteringMode
        << " illuminant " << md.illuminant << " flash " << md.flash << '\n';
    out << "gps " << int{md.gpsLatitudeRef} << int{md.gpsLongitudeRef} << int{md.gpsAltitudeRef};
    for (int i = 0; i < 3; ++i)
        out << ' ' << md.gpsLatitude[i].numerator << '/' << md.gpsLatitude[i].denominator << ' '
            << md.gpsLongitude[i].numerator << '/' << md.gpsLongitude[i].denominator;
    out << ' ' << md.gpsAltitude.numerator << '/' << md.gpsAltitude.denominator << '\n';
    out << "items";
    for (const auto& item : md.items)
        out << ' ' << item->tag;
    out << " bytes " << md.itemBytes << '\n';
    return out.str();
}

// One record read from photo after photo, as the batch, the editor's properties and the album's
// readers reuse theirs: each read gives the record of that file alone, whatever the file before it
// held, for every kind of file the reader takes (the TGA and RAW readers set only some fields).
// A cleared record is a fresh one.
TEST(Metadata, AReusedRecordHoldsOnlyTheFileReadLast)
{
    DV_REQUIRE_TOOL("exiftool");
    TempFolder folder;
    const auto config = WriteExiftoolConfig(folder);
    const auto rich = folder / "rich.jpg";
    MakeImageFile(rich);
    WriteFixture(config, rich, {"S", "W"});
    RunTool("exiftool -q -overwrite_original -Software=Editor -ImageDescription=Sunset -Copyright=Ann -Flash=1 "
            "-ExposureProgram=2 -MeteringMode=5 -SubjectDistance=3 -FocalLength=85 " + Quote(rich.string()));

    struct Case {
        const char* name;
        const char* exiftool;  // tags the file gets, or null
    } cases[] = {
        {"bare.jpg", nullptr},
        {"bare.png", nullptr},
        {"bare.tif", nullptr},
        {"bare.tga", nullptr},
        {"make-and-date.jpg", "-Make=Other '-DateTimeOriginal=2019:06:07 08:09:10'"},
        {"apex-only.jpg", "-ShutterSpeedValue=1/60 -ApertureValue=4"},
        {"raw.dng", nullptr},
    };
    ImageMetadata reused;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder / c.name;
        if (GetImageFileType(file) == kImageFileRaw)
            ASSERT_TRUE(WriteDngFixture(file, {}));
        else
            MakeImageFile(file);
        if (c.exiftool)
            RunTool("exiftool -q -overwrite_original " + std::string(c.exiftool) + " " + Quote(file.string()));
        ASSERT_TRUE(reused.ReadFromFile(rich));
        ASSERT_EQ(reused.isoSpeed, 400);
        ASSERT_TRUE(reused.ReadFromFile(file));
        ImageMetadata fresh;
        ASSERT_TRUE(fresh.ReadFromFile(file));
        EXPECT_EQ(RecordFields(reused), RecordFields(fresh));
        ASSERT_TRUE(reused.ReadForDecodedPicture(rich));
        ASSERT_TRUE(reused.ReadForDecodedPicture(file));
        EXPECT_EQ(RecordFields(reused), RecordFields(fresh));
    }
    ASSERT_TRUE(reused.ReadFromFile(rich));
    reused.Clear();
    EXPECT_EQ(RecordFields(reused), RecordFields(ImageMetadata()));

    // A project's items make the record they are loaded into, as a file's tags do.
    ImageMetadata itemsOnly;
    ASSERT_TRUE(itemsOnly.ReadFromFile(folder / "make-and-date.jpg"));
    MemoryBlockStream out;
    ASSERT_TRUE(itemsOnly.Serialize(&out, false));
    ASSERT_TRUE(reused.ReadFromFile(rich));
    MemoryBlockStream in(out.Written().data(), out.Written().size());
    ASSERT_TRUE(reused.Serialize(&in, true));
    ImageMetadata loaded;
    MemoryBlockStream again(out.Written().data(), out.Written().size());
    ASSERT_TRUE(loaded.Serialize(&again, true));
    EXPECT_EQ(RecordFields(reused), RecordFields(loaded));
}

// Each edit once appended a new set of directories and left the old ones behind.
TEST(Metadata, RepeatedTiffEditsReuseTheDirectoriesPlace)
{
    DV_REQUIRE_TOOL("exiftool");
    DV_REQUIRE_TOOL("tiffinfo");
    DV_REQUIRE_TOOL("convert");
    TempFolder folder;
    const auto config = WriteExiftoolConfig(folder);
    // libtiff puts the directory after the pixels, exiftool before them; ImageMagick's second page
    // follows the first page's directory.
    const auto atEnd = folder / "at-end.tif";
    const auto beforePixels = folder / "before-pixels.tif";
    const auto twoPages = folder / "two-pages.tif";
    MakeImageFile(atEnd);
    MakeImageFile(beforePixels);
    WriteFixture(config, beforePixels, {"N", "E"});
    RunTool("convert -size 48x32 gradient:red-blue xc:green -depth 8 " + Quote(twoPages.string()));

    // exiftool leaves room enough for a shorter artist in the old place, the other two have no
    // EXIF directory to begin with.
    const std::pair<std::filesystem::path, bool> files[] = {{atEnd, false}, {beforePixels, true}, {twoPages, false}};
    for (const auto& [file, fitsInPlace] : files) {
        const std::string name = file.filename().string();
        const auto original = std::filesystem::file_size(file);
        const std::string pagesBefore = RunTool("tiffinfo " + Quote(file.string()));
        ScopedPixels pixelsBefore;
        ASSERT_TRUE(DecodeImageFile(file, pixelsBefore.get())) << name;
        std::string artist;
        std::vector<uintmax_t> sizes;
        for (int edit = 0; edit < 10; ++edit) {
            ImageMetadata md;
            ASSERT_TRUE(md.ReadFromFile(file)) << name;
            // Long and short values in turn: the directories grow and shrink.
            artist = edit % 2 == 0 ? "Bo" : "Ann Example of a name long enough to outgrow the old place " +
                                                 std::to_string(edit);
            md.artist = U(artist.c_str());
            md.isoSpeed = static_cast<uint16_t>(100 + edit);
            ASSERT_TRUE(md.WriteFieldsToFile(file)) << name << " edit " << edit;
            sizes.push_back(std::filesystem::file_size(file));
            if (edit == 0 && fitsInPlace) {
                EXPECT_EQ(sizes[0], original) << name;
                // The rest of the old place is cleared: the replaced value is gone from the file.
                const auto bytes = ReadBytes(file);
                const std::string old = "Ann Example";
                EXPECT_EQ(std::search(bytes.begin(), bytes.end(), old.begin(), old.end()), bytes.end()) << name;
            }
            // Once the directories end the file, the same values give the same size again: nothing
            // is left behind per edit.
            if (edit >= 3) {
                EXPECT_EQ(sizes[edit], sizes[edit - 2]) << name << " edit " << edit;
            }
            EXPECT_LE(sizes[edit], original + 2048) << name << " edit " << edit;
        }
        const std::string info = RunTool("tiffinfo " + Quote(file.string()));
        EXPECT_NE(info.find("Artist: " + artist), std::string::npos) << info;
        const auto countPages = [](const std::string& text) {
            size_t pages = 0;
            for (size_t at = text.find("Image Width: "); at != std::string::npos; at = text.find("Image Width: ", at + 1))
                ++pages;
            return pages;
        };
        EXPECT_EQ(countPages(info), countPages(pagesBefore)) << info;
        EXPECT_NE(info.find("Image Width: 48 Image Length: 32"), std::string::npos) << info;
        const auto tags = ExiftoolTags(config, file);
        EXPECT_EQ(tags.count("[ExifTool]Warning"), 0u);
        EXPECT_EQ(tags.at("[IFD0]Artist"), artist) << name;
        EXPECT_EQ(tags.at("[ExifIFD]ISO"), "109") << name;
        ScopedPixels pixelsAfter;
        ASSERT_TRUE(DecodeImageFile(file, pixelsAfter.get())) << name;
        ASSERT_EQ(pixelsBefore->byteCount, pixelsAfter->byteCount) << name;
        EXPECT_EQ(0, std::memcmp(pixelsBefore->data, pixelsAfter->data, pixelsBefore->byteCount)) << name;
    }
}

TEST(Metadata, BitmapSizesFromEitherHeader)
{
    DV_REQUIRE_TOOL("convert");
    TempFolder folder;
    // BMP2 writes the 12-byte core header with 16-bit sizes, BMP3 the 40-byte header with 32-bit ones.
    for (const char* kind : {"BMP2", "BMP3"}) {
        const auto file = folder / (std::string(kind) + ".bmp");
        RunTool("convert -size 97x61 gradient: -type TrueColor " + std::string(kind) + ":" + Quote(file.string()));
        const auto bytes = ReadBytes(file);
        ASSERT_GE(bytes.size(), 26u);
        EXPECT_EQ(LoadLE32(bytes.data() + 14), std::string(kind) == "BMP2" ? 12u : 40u);
        const ContainerInfo info = InspectContainer(bytes.data(), bytes.size());
        EXPECT_EQ(info.width, 97) << kind;
        EXPECT_EQ(info.height, 61) << kind;
        ImageMetadata md;
        ASSERT_TRUE(md.ReadFromFile(file)) << kind;
        EXPECT_EQ(md.width, 97) << kind;
        EXPECT_EQ(md.height, 61) << kind;
    }
}
}  // namespace metadata_test

namespace metadata_test {

// The IPTC record goes into a TIFF file's directory with its bytes as they are: in a little-endian
// directory as LONG values, the count the record's length in whole values and the padding zero
// bytes; in a big-endian one (the program's own TIFF writer) as bytes, which readers that turn LONG
// values to their own byte order leave alone. A record of any length is never cut. (Where the
// count was read after the value was handed over, a compiler that evaluates the handing over first
// wrote a count of 0, and readers found no record.)
TEST(Metadata, AnIptcRecordOfAnyLengthGoesWholeIntoATiffDirectory)
{
    TempFolder folder;
    ScopedPixels pixels;
    FillPattern(pixels.get(), 8, 8);
    const auto little = folder / "little.tif";
    const auto big = folder / "big.tif";
    WriteTiff(little, pixels.get(), false);
    ASSERT_TRUE(SaveBgra8Image(pixels.get(), big, false));
    for (const auto& tiff : {little, big})
        for (size_t length : {31u, 32u, 1u}) {
            SCOPED_TRACE(tiff.filename().string() + " " + std::to_string(length));
            std::vector<uint8_t> record(length);
            for (size_t i = 0; i < length; ++i)
                record[i] = static_cast<uint8_t>(0x1C + i);
            ImageMetadata md;
            auto item = std::make_unique<MetadataItem>();
            item->tag = kTagIptcRecord;
            item->type = kTiffUndefined;
            item->widthCode = kWidthOther;
            ASSERT_TRUE(item->SetData(record.data(), static_cast<uint32_t>(record.size())));
            md.items.push_back(std::move(item));
            std::vector<uint8_t> file = ReadBytes(tiff);
            ASSERT_TRUE(md.ApplyAllToBytes(&file));
            const ContainerInfo info = InspectContainer(file.data(), file.size());
            ASSERT_TRUE(info.hasTree);
            const TagEntry* entry = info.tree.main.Find(kTagIptcRecord);
            ASSERT_NE(entry, nullptr);
            const bool asLongs = !info.tree.bigEndian;
            EXPECT_EQ(asLongs, tiff == little);
            EXPECT_EQ(entry->type, asLongs ? kTiffLong : kTiffUndefined);
            EXPECT_EQ(entry->count, asLongs ? (length + 3) / 4 : length);
            ASSERT_EQ(entry->value.size(), asLongs ? entry->count * 4u : length);
            EXPECT_TRUE(std::equal(record.begin(), record.end(), entry->value.begin()));
            EXPECT_TRUE(std::all_of(entry->value.begin() + static_cast<std::ptrdiff_t>(length), entry->value.end(),
                                    [](uint8_t b) { return b == 0; }));
        }
}

// A directory entry whose count does not describe its value is never written: a reader would take
// a count of 0 for no value, or read past the value.
TEST(Metadata, EntriesWhoseCountDisagreesWithTheirValueAreNotWritten)
{
    TagTree tree;
    std::vector<uint8_t> block;
    tree.main.Set(270, kTiffAscii, 4, {'a', 'b', 'c', 0});
    ASSERT_TRUE(WriteTagTree(tree, TagBlockKind::Exif, 0, &block));
    for (uint32_t count : {0u, 3u, 5u}) {
        SCOPED_TRACE(count);
        TagTree wrong = tree;
        wrong.main.Set(33723, kTiffLong, count, std::vector<uint8_t>(16, 0x1C));
        EXPECT_FALSE(WriteTagTree(wrong, TagBlockKind::Exif, 0, &block));
    }
}

// The outside fixtures: an Orientation stored as one LONG 6, and one of count 0 whose value field
// holds a 6. The first turns the picture as it does for every other reader; the second turns
// nothing. A file written from either picture holds exactly one Orientation, a SHORT 1.
TEST(Metadata, AnOrientationOfAnotherFormIsReadAsItsValueAndWrittenOnceAsOne)
{
    TempFolder folder;
    const struct {
        const char* file;
        int recorded;
        int width, height;   // as decoded
    } cases[] = {
        {"jpeg-orientation-long-6.jpg", 6, 48, 64},
        {"jpeg-orientation-count-0.jpg", 1, 64, 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto source = std::filesystem::path(DV_TEST_DATA_DIR) / c.file;
        EXPECT_EQ(RecordedOrientationOfFile(source), c.recorded);
        ScopedPixels decoded;
        ASSERT_TRUE(DecodeImageFile(source, decoded.get()));
        EXPECT_EQ(decoded->width, c.width);
        EXPECT_EQ(decoded->height, c.height);
        ImageMetadata record;
        ASSERT_TRUE(record.ReadForDecodedPicture(source));
        EXPECT_EQ(record.orientation, 1);
        const auto written = folder / c.file;
        WriteJpeg(written, decoded->width, decoded->height);
        std::vector<uint8_t> file = ReadBytes(written);
        ASSERT_TRUE(record.ApplyAllToBytes(&file));
        const ContainerInfo info = InspectContainer(file.data(), file.size());
        ASSERT_TRUE(info.hasTree);
        int entries = 0;
        for (const TagEntry& e : info.tree.main.entries)
            entries += e.tag == 274;
        EXPECT_EQ(entries, 1);
        const TagEntry* orientation = info.tree.main.Find(274);
        if (!orientation)
            continue;
        EXPECT_EQ(orientation->type, kTiffShort);
        EXPECT_EQ(orientation->count, 1u);
        EXPECT_EQ(orientation->value.size(), 2u);
        if (orientation->value.size() == 2)
            EXPECT_EQ(info.tree.Load16(orientation->value.data()), 1);
    }
}

}  // namespace metadata_test
