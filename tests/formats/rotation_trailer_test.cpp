// Lossless rotation carries what follows the picture (further pictures, a video) and the picture
// index that points at it, and leaves no XMP orientation behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/byte_io.h"
#include "formats/image_codec.h"
#include "formats/image_metadata.h"
#include "formats/jpeg_structure.h"
#include "open_test_support.h"

namespace rotation_trailer_test {
namespace {

using namespace open_test;
using Bytes = std::vector<uint8_t>;

Bytes Jpeg(const TempFolder& folder, int width, int height, const std::string& name)
{
    WriteJpeg(folder / name, width, height);
    return ReadBytes(folder / name);
}

// Offset of the first segment after the APPn segments, where the picture tables start.
size_t AfterAppSegments(const Bytes& jpeg)
{
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] >= 0xE0 && jpeg[pos + 1] <= 0xEF)
        pos += 2 + LoadBE16(&jpeg[pos + 2]);
    return pos;
}

Bytes WithXmp(const Bytes& jpeg, const std::string& packet)
{
    static const std::string signature("http://ns.adobe.com/xap/1.0/\0", 29);
    Bytes segment = {0xFF, 0xE1, 0, 0};
    StoreBE16(&segment[2], static_cast<uint16_t>(2 + signature.size() + packet.size()));
    segment.insert(segment.end(), signature.begin(), signature.end());
    segment.insert(segment.end(), packet.begin(), packet.end());
    Bytes out = jpeg;
    out.insert(out.begin() + 2, segment.begin(), segment.end());
    return out;
}

// A two-picture file as stereo cameras write it: the first picture carries an APP2 "MPF" segment
// (a big-endian TIFF header and one directory with version, picture count and the 16-byte entries:
// attributes, size, offset from that TIFF header, two dependencies); the second follows its end.
Bytes MakeMpo(const Bytes& first, const Bytes& second)
{
    constexpr size_t kIfd = 8, kFields = 3, kEntries = kIfd + 2 + kFields * 12 + 4;
    Bytes index = {'M', 'P', 'F', 0, 'M', 'M', 0, 42, 0, 0, 0, kIfd};
    auto put16 = [&](uint16_t v) { index.push_back(v >> 8), index.push_back(v & 0xFF); };
    auto put32 = [&](uint32_t v) { put16(static_cast<uint16_t>(v >> 16)), put16(static_cast<uint16_t>(v)); };
    put16(kFields);
    put16(0xB000), put16(7), put32(4), index.insert(index.end(), {'0', '1', '0', '0'});
    put16(0xB001), put16(4), put32(1), put32(2);
    put16(0xB002), put16(7), put32(32), put32(kEntries);
    put32(0);
    const size_t insertAt = AfterAppSegments(first);
    const size_t firstLength = first.size() + 4 + index.size() + 32;
    const size_t base = insertAt + 4 + 4;
    put32(0x20030000), put32(static_cast<uint32_t>(firstLength)), put32(0), put32(0);
    put32(0x00020002), put32(static_cast<uint32_t>(second.size())), put32(static_cast<uint32_t>(firstLength - base)),
        put32(0);
    Bytes segment = {0xFF, 0xE2, 0, 0};
    StoreBE16(&segment[2], static_cast<uint16_t>(2 + index.size()));
    segment.insert(segment.end(), index.begin(), index.end());
    Bytes out = first;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(insertAt), segment.begin(), segment.end());
    EXPECT_EQ(out.size(), firstLength);
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

std::string Text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST(JpegStructure, FindsTheEndOfTheFirstPicture)
{
    DV_REQUIRE_TOOL("jpegtran");
    TempFolder folder;
    const Bytes baseline = Jpeg(folder, 64, 48, "base.jpg");
    RunTool("jpegtran -progressive -outfile " + Quote((folder / "prog.jpg").string()) + " " +
            Quote((folder / "base.jpg").string()));
    const Bytes progressive = ReadBytes(folder / "prog.jpg");
    const std::string trailer = "TRAILER\xFF\xD9";
    for (const Bytes& jpeg : {baseline, progressive}) {
        Bytes followed = jpeg;
        followed.insert(followed.end(), trailer.begin(), trailer.end());
        EXPECT_EQ(JpegImageLength(followed.data(), followed.size()), jpeg.size());
        Bytes two = jpeg;  // a second picture right behind the first
        two.insert(two.end(), jpeg.begin(), jpeg.end());
        EXPECT_EQ(JpegImageLength(two.data(), two.size()), jpeg.size());
        EXPECT_EQ(JpegImageLength(jpeg.data(), jpeg.size() - 2), 0u) << "no end marker";
        EXPECT_EQ(JpegImageLength(jpeg.data(), jpeg.size() / 2), 0u);
    }
    const Bytes notJpeg = {'P', 'K', 3, 4, 0xFF, 0xD9};
    EXPECT_EQ(JpegImageLength(notJpeg.data(), notJpeg.size()), 0u);
}

TEST(JpegStructure, RemovesTheXmpOrientationInEveryForm)
{
    TempFolder folder;
    const Bytes jpeg = Jpeg(folder, 16, 16, "small.jpg");
    const std::string ns = "http://ns.adobe.com/tiff/1.0/";
    struct Case {
        std::string before, after;
    } cases[] = {
        {"<rdf:Description rdf:about='' xmlns:tiff='" + ns + "'>\n  <tiff:Orientation>6</tiff:Orientation>\n"
         "  <tiff:Make>Acme</tiff:Make>\n </rdf:Description>",
         "<rdf:Description rdf:about='' xmlns:tiff='" + ns + "'>\n  <tiff:Make>Acme</tiff:Make>\n </rdf:Description>"},
        {"<rdf:Description xmlns:tiff=\"" + ns + "\" tiff:Orientation=\"8\" tiff:Make=\"Acme\"/>",
         "<rdf:Description xmlns:tiff=\"" + ns + "\" tiff:Make=\"Acme\"/>"},
        {"<d xmlns:t = '" + ns + "'><t:Orientation rdf:parseType='Literal'>3</t:Orientation ><t:Orientation/></d>",
         "<d xmlns:t = '" + ns + "'></d>"},
        // Not the TIFF property: another namespace, a longer name, a prefix that only ends alike.
        {"<d xmlns:tiff='http://example.com/'><tiff:Orientation>6</tiff:Orientation></d>", ""},
        {"<d xmlns:tiff='" + ns + "'><tiff:OrientationNote>6</tiff:OrientationNote><xtiff:Orientation>1"
         "</xtiff:Orientation></d>", ""},
    };
    for (const Case& c : cases) {
        Bytes file = WithXmp(jpeg, c.before);
        const bool changed = RemoveXmpOrientation(&file);
        EXPECT_EQ(changed, !c.after.empty()) << c.before;
        EXPECT_EQ(Text(file), Text(WithXmp(jpeg, c.after.empty() ? c.before : c.after))) << c.before;
    }
}

TEST(RotateJpegLossless, KeepsBytesAfterTheEndAndDropsTheXmpOrientation)
{
    DV_REQUIRE_TOOL("exiftool");
    TempFolder folder;
    const auto file = folder / "x.jpg";
    WriteJpeg(file, 64, 48);
    RunTool("exiftool -q -overwrite_original -EXIF:Orientation#=6 -XMP-tiff:Orientation#=6 -XMP-dc:Title=Kept " +
            Quote(file.string()));
    ASSERT_EQ(RunTool("exiftool -s3 -XMP-tiff:Orientation# " + Quote(file.string())), "6\n");
    Bytes bytes = ReadBytes(file);
    const std::string trailer = "TRAILER";
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    WriteBytes(file, bytes);

    ASSERT_TRUE(RotateJpegLossless(file, 1));
    const Bytes turned = ReadBytes(file);
    ASSERT_GT(turned.size(), trailer.size());
    EXPECT_EQ(Text(turned).substr(turned.size() - trailer.size()), trailer);
    EXPECT_EQ(JpegImageLength(turned.data(), turned.size()), turned.size() - trailer.size());
    EXPECT_EQ(RunTool("exiftool -s3 -XMP:Orientation -EXIF:Orientation " + Quote(file.string())), "");
    EXPECT_EQ(RunTool("exiftool -s3 -XMP-dc:Title " + Quote(file.string())), "Kept\n");
    ScopedPixels pixels;
    ASSERT_TRUE(DecodeImageFile(file, pixels.get()));
    EXPECT_EQ(pixels->width, 48);
    EXPECT_EQ(pixels->height, 64);
}

TEST(RotateJpegLossless, KeepsTheSecondPictureOfAnMpoWhereItsIndexSays)
{
    DV_REQUIRE_TOOL("exiftool");
    TempFolder folder;
    const auto firstFile = folder / "first.jpg";
    WriteJpeg(firstFile, 64, 48);
    // An orientation tag makes the rotation rewrite the EXIF segment, which sits before the index.
    RunTool("exiftool -q -overwrite_original -Orientation#=6 -Make=Acme " + Quote(firstFile.string()));
    const Bytes first = ReadBytes(firstFile);
    const Bytes second = Jpeg(folder, 32, 16, "second.jpg");
    const auto file = folder / "pair.mpo.jpg";
    WriteBytes(file, MakeMpo(first, second));
    const std::string extract = "exiftool -b -MPImage2 " + Quote(file.string());
    ASSERT_TRUE(RunTool(extract) == Text(second)) << "the fixture's index must read right before turning";

    for (int turn : {1, 2}) {
        SCOPED_TRACE(turn);
        ASSERT_TRUE(RotateJpegLossless(file, turn));
        const Bytes turned = ReadBytes(file);
        const size_t firstLength = JpegImageLength(turned.data(), turned.size());
        ASSERT_EQ(turned.size(), firstLength + second.size());
        EXPECT_TRUE(Bytes(turned.begin() + static_cast<std::ptrdiff_t>(firstLength), turned.end()) == second);
        EXPECT_TRUE(RunTool(extract) == Text(second)) << "exiftool finds no second picture where the index points";
        EXPECT_EQ(RunTool("exiftool -a -s3 -MPImageLength " + Quote(file.string())),
                  std::to_string(firstLength) + "\n" + std::to_string(second.size()) + "\n");
    }
    ScopedPixels pixels;
    ASSERT_TRUE(DecodeImageFile(file, pixels.get()));
    EXPECT_EQ(pixels->width, 48);
    EXPECT_EQ(pixels->height, 64);
}

TEST(MetadataWrite, KeepsTheSecondPictureOfAnMpoWhereItsIndexSays)
{
    DV_REQUIRE_TOOL("exiftool");
    TempFolder folder;
    const auto firstFile = folder / "first.jpg";
    WriteJpeg(firstFile, 64, 48);
    RunTool("exiftool -q -overwrite_original -Make=Acme " + Quote(firstFile.string()));
    const Bytes second = Jpeg(folder, 32, 16, "second.jpg");
    const auto file = folder / "pair.mpo.jpg";
    WriteBytes(file, MakeMpo(ReadBytes(firstFile), second));

    // A longer maker name grows the EXIF segment, which sits before the index.
    ImageMetadata metadata;
    ASSERT_TRUE(metadata.ReadFromFile(file));
    metadata.make = u"A much longer camera maker's name";
    ASSERT_TRUE(metadata.WriteFieldsToFile(file));
    const Bytes edited = ReadBytes(file);
    const size_t firstLength = JpegImageLength(edited.data(), edited.size());
    ASSERT_EQ(edited.size(), firstLength + second.size());
    EXPECT_TRUE(RunTool("exiftool -b -MPImage2 " + Quote(file.string())) == Text(second));
    EXPECT_EQ(RunTool("exiftool -a -s3 -MPImageLength " + Quote(file.string())),
              std::to_string(firstLength) + "\n" + std::to_string(second.size()) + "\n");
    EXPECT_EQ(RunTool("exiftool -s3 -Make " + Quote(file.string())), "A much longer camera maker's name\n");
}

} // namespace
}  // namespace rotation_trailer_test
