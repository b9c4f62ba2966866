// A JPEG's extended XMP: read whole or not at all from the segments that carry it, joined to the
// main packet, and written back as a main packet that keeps the small properties plus extension
// segments that every reader puts together again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/byte_io.h"
#include "formats/carried_metadata.h"
#include "formats/extended_xmp.h"
#include "formats/image_metadata.h"
#include "formats/metadata_container.h"
#include "open_test_support.h"

using namespace open_test;

namespace extended_xmp_test {
namespace {

const std::filesystem::path kFixture = std::filesystem::path(DV_TEST_DATA_DIR) / "jpeg-extended-xmp-70k.jpg";

bool IsExtension(const std::vector<uint8_t>& file, const JpegSegment& s)
{
    return s.marker == 0xE1 && s.end - s.payload >= kXmpExtensionHeaderBytes &&
           std::equal(kXmpExtensionPrefix, kXmpExtensionPrefix + kXmpExtensionPrefixBytes, file.begin() + s.payload);
}

bool IsMainPacket(const std::vector<uint8_t>& file, const JpegSegment& s)
{
    static const std::string prefix("http://ns.adobe.com/xap/1.0/\0", 29);
    return s.marker == 0xE1 && s.end - s.payload > prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), file.begin() + s.payload);
}

std::vector<JpegSegment> Segments(const std::vector<uint8_t>& file)
{
    std::vector<JpegSegment> segments;
    size_t scan = 0;
    EXPECT_TRUE(WalkJpeg(file.data(), file.size(), &segments, &scan));
    return segments;
}

std::string Description(const std::string& packet)
{
    const size_t at = packet.find("xxxxxxxx");
    if (at == std::string::npos)
        return {};
    return packet.substr(at, packet.find('<', at) - at);
}

}  // namespace

TEST(ExtendedXmp, Md5NamesTheRestAsTheStandardAsks)
{
    EXPECT_EQ(Md5HexUpper(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(Md5HexUpper("abc"), "900150983CD24FB0D6963F7D28E17F72");
    // Lengths about the 56-byte padding edge and several blocks.
    EXPECT_EQ(Md5HexUpper(std::string(55, 'a')), "EF1772B6DFF9A122358552954AD0DF65");
    EXPECT_EQ(Md5HexUpper(std::string(56, 'a')), "3B0C8AC703F828B04C6C197006D17218");
    EXPECT_EQ(Md5HexUpper("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
              "57EDF4A22BE3C955AC49DA2E2107B67A");
}

// The outside fixture: a main packet naming its rest, which holds a 70,000-character description
// in two segments. Damaged or foreign extension segments leave the main packet as it is.
TEST(ExtendedXmp, TheRestIsJoinedOnlyWhenItIsWholeAndNamed)
{
    const std::vector<uint8_t> original = ReadBytes(kFixture);
    ASSERT_FALSE(original.empty()) << kFixture;
    std::vector<JpegSegment> extensions;
    for (const JpegSegment& s : Segments(original))
        if (IsExtension(original, s))
            extensions.push_back(s);
    ASSERT_EQ(extensions.size(), 2u);
    const size_t guidAt = extensions[0].payload + kXmpExtensionPrefixBytes;

    // Each case edits the file; whole says whether the description is still read.
    struct Case {
        const char* what;
        bool whole;
        void (*edit)(std::vector<uint8_t>* file, const std::vector<JpegSegment>& extensions, size_t guidAt);
    };
    const Case cases[] = {
        {"as written", true, [](std::vector<uint8_t>*, const std::vector<JpegSegment>&, size_t) {}},
        {"segments in the other order", true,
         [](std::vector<uint8_t>* f, const std::vector<JpegSegment>& e, size_t) {
             std::vector<uint8_t> first(f->begin() + e[0].start, f->begin() + e[0].end);
             std::vector<uint8_t> second(f->begin() + e[1].start, f->begin() + e[1].end);
             f->erase(f->begin() + e[0].start, f->begin() + e[1].end);
             second.insert(second.end(), first.begin(), first.end());
             f->insert(f->begin() + e[0].start, second.begin(), second.end());
         }},
        {"another GUID in one segment", false,
         [](std::vector<uint8_t>* f, const std::vector<JpegSegment>&, size_t at) { (*f)[at] ^= 1; }},
        {"a portion missing", false,
         [](std::vector<uint8_t>* f, const std::vector<JpegSegment>& e, size_t) {
             f->erase(f->begin() + e[1].start, f->begin() + e[1].end);
         }},
        {"a portion twice", false,
         [](std::vector<uint8_t>* f, const std::vector<JpegSegment>& e, size_t) {
             std::vector<uint8_t> again(f->begin() + e[1].start, f->begin() + e[1].end);
             f->insert(f->begin() + e[1].end, again.begin(), again.end());
         }},
        {"lengths that disagree", false,
         [](std::vector<uint8_t>* f, const std::vector<JpegSegment>& e, size_t) {
             const size_t at = e[1].payload + kXmpExtensionPrefixBytes + 32;
             StoreBE32(f->data() + at, LoadBE32(f->data() + at) + 1);
         }},
        {"an offset beyond the length", false,
         [](std::vector<uint8_t>* f, const std::vector<JpegSegment>& e, size_t) {
             StoreBE32(f->data() + e[1].payload + kXmpExtensionPrefixBytes + 36, 0xFFFFFF00u);
         }},
        {"a length beyond any packet", false,
         [](std::vector<uint8_t>* f, const std::vector<JpegSegment>& e, size_t) {
             for (const JpegSegment& s : e)
                 StoreBE32(f->data() + s.payload + kXmpExtensionPrefixBytes + 32, 0x7FFFFFFFu);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = original;
        c.edit(&file, extensions, guidAt);
        CarriedMetadata carried;
        ReadCarriedMetadata(file.data(), file.size(), &carried);
        ASSERT_NE(carried.xmp.find("Rating>5<"), std::string::npos) << "the main packet is always read";
        EXPECT_EQ(Description(carried.xmp).size(), c.whole ? 70000u : 0u);
        EXPECT_EQ(ExtendedXmpGuidOf(carried.xmp).empty(), c.whole) << "joined, the packet names no rest";
    }
}

// A packet beyond one segment is written as a main packet within one segment, which keeps the
// small properties and names the rest by its MD5, and extension segments of at most 65,400 bytes
// that give the rest whole; read back, the packet has everything again.
TEST(ExtendedXmp, APacketBeyondOneSegmentIsSplitAndReadBackWhole)
{
    TempFolder folder;
    ImageMetadata record;
    ASSERT_TRUE(record.ReadFromFile(kFixture));
    const auto target = folder / "written.jpg";
    WriteJpeg(target, 32, 16);
    std::vector<uint8_t> file = ReadBytes(target);
    ASSERT_TRUE(record.ApplyAllToBytes(&file));

    std::string main;
    std::string rest;
    std::vector<std::pair<uint32_t, std::string>> portions;
    std::string guid;
    uint32_t length = 0;
    for (const JpegSegment& s : Segments(file)) {
        if (IsMainPacket(file, s)) {
            EXPECT_TRUE(main.empty()) << "one main packet";
            main.assign(file.begin() + static_cast<std::ptrdiff_t>(s.payload + 29), file.begin() + s.end);
        } else if (IsExtension(file, s)) {
            const uint8_t* p = file.data() + s.payload + kXmpExtensionPrefixBytes;
            const std::string segmentGuid(reinterpret_cast<const char*>(p), 32);
            EXPECT_TRUE(guid.empty() || guid == segmentGuid);
            guid = segmentGuid;
            length = LoadBE32(p + 32);
            EXPECT_LE(s.end - s.payload - kXmpExtensionHeaderBytes, kXmpExtensionPortionBytes);
            portions.emplace_back(LoadBE32(p + 36), std::string(reinterpret_cast<const char*>(p + 40),
                                                                reinterpret_cast<const char*>(file.data() + s.end)));
        }
    }
    ASSERT_FALSE(main.empty());
    ASSERT_GE(portions.size(), 2u);
    std::sort(portions.begin(), portions.end());
    for (const auto& [offset, data] : portions) {
        EXPECT_EQ(offset, rest.size());
        rest += data;
    }
    EXPECT_EQ(rest.size(), length);
    EXPECT_EQ(guid, Md5HexUpper(rest));
    EXPECT_EQ(ExtendedXmpGuidOf(main), guid);
    EXPECT_LE(main.size() + 29, 65533u);
    for (const char* kept : {"Rating>5<", "Xmp title", "Xmp Creator", "xmpkw2"})
        EXPECT_NE(main.find(kept), std::string::npos) << kept << " stays in the main packet";
    EXPECT_EQ(Description(main), "");
    EXPECT_EQ(Description(rest).size(), 70000u);

    CarriedMetadata back;
    ReadCarriedMetadata(file.data(), file.size(), &back);
    EXPECT_EQ(Description(back.xmp).size(), 70000u);
    EXPECT_NE(back.xmp.find("Rating>5<"), std::string::npos);
    EXPECT_TRUE(ExtendedXmpGuidOf(back.xmp).empty());
}

// Properties written as attributes move as attributes, under the namespaces their description
// declared; a packet that no moving brings within the limit is not split.
TEST(ExtendedXmp, AttributePropertiesMoveWithTheirNamespaces)
{
    const std::string big(3000, 'y');
    const std::string packet =
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:ps='http://ns.adobe.com/photoshop/1.0/'"
        " xmp:Rating='3' ps:History='" + big + "'/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
    std::string main, rest;
    ASSERT_TRUE(SplitExtendedXmp(packet, 1000, &main, &rest));
    EXPECT_NE(main.find("xmp:Rating='3'"), std::string::npos);
    EXPECT_EQ(main.find(big), std::string::npos);
    EXPECT_NE(rest.find("xmlns:ps='http://ns.adobe.com/photoshop/1.0/'"), std::string::npos);
    EXPECT_NE(rest.find("ps:History='" + big + "'"), std::string::npos);
    EXPECT_EQ(ExtendedXmpGuidOf(main), Md5HexUpper(rest));
    std::string joined;
    ASSERT_TRUE(JoinExtendedXmp(main, rest, 1 << 20, &joined));
    EXPECT_NE(joined.find(big), std::string::npos);
    EXPECT_NE(joined.find("xmp:Rating='3'"), std::string::npos);
    EXPECT_TRUE(ExtendedXmpGuidOf(joined).empty());
    EXPECT_FALSE(JoinExtendedXmp(main, rest, joined.size() - 1, &joined)) << "bounded";

    EXPECT_FALSE(SplitExtendedXmp(packet, 100, &main, &rest)) << "even the wrapper passes the limit";
    EXPECT_FALSE(SplitExtendedXmp("<x:xmpmeta>" + big + "</x:xmpmeta>", 1000, &main, &rest)) << "no rdf:RDF";
}

}  // namespace extended_xmp_test
