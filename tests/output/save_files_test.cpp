// The writers behind the save dialogs, without a window: the project container written and read
// back byte for byte with every part of a document and metadata made by exiftool; that metadata
// carried into a JPEG; JPEG size and quality against cjpeg on the same picture; the file-size
// target; the preset file's checks; and writes cut short by a file size limit, which must leave
// the old files as they were.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "core/block_stream.h"
#include "core/byte_io.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/document_fixtures.h"
#include "core/project_block.h"
#include "core/text_layer.h"
#include "formats/image_codec.h"
#include "formats/image_metadata.h"
#include "formats/pixel_file.h"
#include "formats/project_file.h"
#include "output/jpeg_save_presets.h"
#include "output/save_writers.h"
#include "support/carried_metadata_fixtures.h"

namespace save_files_test {
namespace {

namespace fs = std::filesystem;

std::string Shell(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

std::string Quote(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// The block packs colours into 12-bit luma and 10-bit chroma, and not every unpacked colour packs
// back to itself: the documents here use colours that do, so that a project read and written
// again can be compared byte for byte.
Bgra16Pixel Stable(Bgra16Pixel p)
{
    const uint16_t alpha = static_cast<uint16_t>(p.a == 65535 ? 65535 : p.a & 0xFF00);
    Bgra16Pixel q = UnpackPixel(PackPixel(p));
    const Bgra16Pixel again = UnpackPixel(PackPixel(q));
    if (again.b != q.b || again.g != q.g || again.r != q.r) {
        const uint16_t grey = static_cast<uint16_t>(p.g & 0xFFF0);
        q = Bgra16Pixel{grey, grey, grey, 65535};
    }
    q.a = alpha;
    return q;
}

// A document with every part a project holds: translucent and hidden layers, a text layer, a
// selection and two stored masks. Big enough (noise) that a 64 KB file limit cuts its write.
void MakeRichDocument(COVDoc* doc, int side)
{
    COVLayer* base = AddFlatLayer(doc, side, side, Px(1000, 20000, 40000), u"Background");
    uint32_t seed = 12345;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            seed = seed * 1103515245u + 12345u;
            Bgra16Row(&base->pixels, y)[x] = Stable(Px(static_cast<uint16_t>(seed >> 8),
                                                       static_cast<uint16_t>(seed >> 12), static_cast<uint16_t>(seed >> 16)));
        }
    COVLayer* middle = AddFlatLayer(doc, 3, 2, Stable(Px(500, 600, 700, 30000)), u"middle");
    middle->x = -5;
    middle->y = 9;
    middle->opacity = 77;
    middle->visible = 0;
    auto text = std::make_unique<CTextLayer>();
    MakeFlatBgra16(&text->pixels, 4, 3, Stable(Px(900, 900, 900, 40000)));
    std::memcpy(text->text, u"Caption", 16);
    text->settings.face[0] = 1;
    text->settings.padding220[3] = 2;
    std::memcpy(text->name, u"text", 10);
    doc->layers.push_back(std::move(text));
    doc->currentLayer = 1;
    std::memcpy(doc->path, u"/photos/a.jpg", 28);
    AllocPlane8Buffer(&doc->selection, side, side);
    for (int i = 0; i < side * side; ++i)
        doc->selection.data[i] = static_cast<uint8_t>(i * 7);
    for (int m = 0; m < 2; ++m) {
        auto mask = std::make_unique<DocMask>();
        AllocPlane8Buffer(&mask->mask, 3 + m, 2);
        std::memset(mask->mask.data, 100 + m, static_cast<size_t>(6 + 2 * m));
        mask->x = m;
        mask->y = -m;
        mask->canvasWidth = side;
        mask->canvasHeight = side;
        std::memcpy(mask->name, m ? u"two" : u"one", 8);
        doc->masks.push_back(std::move(mask));
    }
}

// A photo-like 8-bit picture: smooth shading, edges, fine colour texture and a little noise.
void MakePhoto(PixelBuffer* out, int width, int height)
{
    ASSERT_TRUE(AllocBgra8Buffer(out, width, height));
    uint32_t seed = 99;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 28) - 8;
            uint8_t* p = Bgra8PixelAddress(out, x, y);
            const bool disc = (x - width / 3) * (x - width / 3) + (y - height / 2) * (y - height / 2) < height * height / 9;
            const int r = disc ? 200 : 40 + 150 * x / width;
            const int g = 60 + 120 * y / height + static_cast<int>(30 * std::sin(x * 0.2) * std::cos(y * 0.15));
            const int b = (x / 7 + y / 5) % 2 ? 170 : 90;
            p[2] = static_cast<uint8_t>(std::clamp(r + noise, 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(g + noise, 0, 255));
            p[0] = static_cast<uint8_t>(std::clamp(b + noise, 0, 255));
            p[3] = 255;
        }
}

bool WritePpm(const PixelBuffer* image, const fs::path& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%d %d\n255\n", image->width, image->height);
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const uint8_t* p = Bgra8PixelAddress(image, x, y);
            const uint8_t rgb[3] = {p[2], p[1], p[0]};
            std::fwrite(rgb, 1, 3, f);
        }
    return std::fclose(f) == 0;
}

double Psnr(const fs::path& reference, const fs::path& candidate)
{
    const std::string text = Shell("compare -metric PSNR " + Quote(reference) + " " + Quote(candidate) + " null: 2>&1");
    return std::atof(text.c_str());
}

JpegOptimizeParams PlainBlock(int quality, uint8_t chroma)
{
    JpegOptimizeParams block = DefaultJpegOptimizeParams();
    block.quality = quality;
    block.chromaMode = chroma;
    block.outputFlags = kJpegOutputWriteFile;
    return block;
}

// A JPEG with EXIF written by exiftool, its metadata read into a record.
bool MakeExifSource(const fs::path& folder, ImageMetadata* record)
{
    const fs::path source = folder / "camera.jpg";
    Shell("convert -size 64x48 gradient:red-blue " + Quote(source));
    Shell("exiftool -q -overwrite_original -Artist='Ann Example' -Make=TestCam -Model='Model One' "
        "-ImageDescription='made by exiftool' -DateTimeOriginal='2024:05:06 07:08:09' -FNumber=2.8 " +
        Quote(source));
    return fs::exists(source) && record->ReadFromFile(source) && !record->items.empty();
}

class SaveFilesTest : public ::testing::Test {
protected:
    void SetUp() override { BuildGammaTables(); }
    ScratchFolder scratch;
};

TEST_F(SaveFilesTest, ProjectRoundTripIsByteExactWithEveryPartAndExiftoolMetadata)
{
    ImageMetadata record;
    ASSERT_TRUE(MakeExifSource(scratch.path(), &record));
    COVDoc doc;
    MakeRichDocument(&doc, 40);
    const fs::path first = scratch.path() / "first.ovoc";
    std::string error;
    ASSERT_EQ(WriteProjectFile(first, &doc, &record, &error), ProjectWriteResult::kWritten) << error;
    const std::vector<uint8_t> bytes = ReadBytes(first);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(LoadLE32(bytes.data()), record.items.size());

    COVDoc back;
    ImageMetadata backRecord;
    ProjectReader reader;
    ASSERT_TRUE(reader.Open(first, &back)) << reader.Error();
    ASSERT_TRUE(reader.HasMetadata());
    reader.ReadMetadata(&backRecord);
    ASSERT_EQ(backRecord.items.size(), record.items.size());
    ASSERT_EQ(back.LayerCount(), 3);
    auto* text = dynamic_cast<CTextLayer*>(back.GetLayer(2));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text->text), u"Caption");
    EXPECT_EQ(back.masks.size(), 2u);
    ASSERT_NE(back.selection.data, nullptr);
    EXPECT_EQ(std::memcmp(back.selection.data, doc.selection.data, 40 * 40), 0);
    DecodeMetadataItems(&backRecord);
    ASSERT_TRUE(backRecord.artist.has_value());
    EXPECT_EQ(*backRecord.artist, u"Ann Example");

    const fs::path second = scratch.path() / "second.ovoc";
    ASSERT_EQ(WriteProjectFile(second, &back, &backRecord, &error), ProjectWriteResult::kWritten) << error;
    const std::vector<uint8_t> again = ReadBytes(second);
    ASSERT_EQ(again.size(), bytes.size());
    const auto diff = std::mismatch(again.begin(), again.end(), bytes.begin());
    EXPECT_TRUE(diff.first == again.end()) << "first difference at byte " << (diff.first - again.begin());
}

TEST_F(SaveFilesTest, ProjectWithoutMetadataStartsWithZeroAndReadsNoItems)
{
    COVDoc doc;
    MakeRichDocument(&doc, 8);
    ImageMetadata empty;
    MemoryBlockStream out;
    ASSERT_TRUE(WriteProjectStream(&out, &doc, &empty));
    MemoryBlockStream block;
    ASSERT_TRUE(doc.Serialize(&block, false, true));
    ASSERT_EQ(out.Written().size(), block.Written().size() + 4);
    EXPECT_EQ(LoadLE32(out.Written().data()), 0u);
    EXPECT_TRUE(std::equal(block.Written().begin(), block.Written().end(), out.Written().begin() + 4));

    // Items after a zero lead word are not read: N is the readers' flag.
    std::vector<uint8_t> withTrailer = out.Written();
    const uint8_t item[19] = {1, 1, 0, 0, 5, 0, 0, 0, 2, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'x'};
    withTrailer.insert(withTrailer.end(), item, item + sizeof item);
    MemoryBlockStream in(withTrailer.data(), withTrailer.size());
    COVDoc back;
    ProjectReader reader;
    ASSERT_TRUE(reader.Read(&in, &back));
    ImageMetadata record;
    reader.ReadMetadata(&record);
    EXPECT_TRUE(record.items.empty());
}

TEST_F(SaveFilesTest, DamagedProjectIsRefusedAndLeavesTheDocument)
{
    COVDoc doc;
    MakeRichDocument(&doc, 8);
    MemoryBlockStream out;
    ASSERT_TRUE(WriteProjectStream(&out, &doc, nullptr));
    const std::vector<uint8_t> bytes = out.Written();
    for (size_t cut : {size_t{0}, size_t{3}, size_t{4}, size_t{20}, bytes.size() / 2, bytes.size() - 1}) {
        MemoryBlockStream in(bytes.data(), cut);
        COVDoc target;
        AddFlatLayer(&target, 2, 2, Px(1, 2, 3), u"keep");
        ProjectReader reader;
        EXPECT_FALSE(reader.Read(&in, &target)) << cut;
        EXPECT_EQ(target.LayerCount(), 1) << cut;
    }
}

TEST_F(SaveFilesTest, ExiftoolMetadataTravelsFromProjectIntoAJpeg)
{
    ImageMetadata record;
    ASSERT_TRUE(MakeExifSource(scratch.path(), &record));
    COVDoc doc;
    MakeRichDocument(&doc, 32);
    const fs::path project = scratch.path() / "p.ovoc";
    ASSERT_EQ(WriteProjectFile(project, &doc, &record, nullptr), ProjectWriteResult::kWritten);
    COVDoc back;
    ImageMetadata backRecord;
    ProjectReader reader;
    ASSERT_TRUE(reader.Open(project, &back));
    reader.ReadMetadata(&backRecord);
    DecodeMetadataItems(&backRecord);

    ScopedPixelBuffer picture;
    ASSERT_TRUE(CompositeToBgra8(&back, picture));
    JpegOptimizeParams block = PlainBlock(85, kJpegChromaSubsampled);
    block.metadataPolicy = 2;
    const fs::path jpeg = scratch.path() / "out.jpg";
    std::string error;
    ASSERT_TRUE(SaveJpegWithBlock(jpeg, block, picture, &backRecord, &error)) << error;
    EXPECT_EQ(Shell("exiftool -s -s -s -Artist " + Quote(jpeg)), "Ann Example");
    EXPECT_EQ(Shell("exiftool -s -s -s -Make " + Quote(jpeg)), "TestCam");
    EXPECT_EQ(Shell("exiftool -s -s -s -Model " + Quote(jpeg)), "Model One");
    EXPECT_EQ(Shell("exiftool -s -s -s -DateTimeOriginal " + Quote(jpeg)), "2024:05:06 07:08:09");
    EXPECT_EQ(Shell("exiftool -s -s -s -ImageWidth " + Quote(jpeg)), "32");

    // Policy 0 keeps nothing.
    block.metadataPolicy = 0;
    const fs::path bare = scratch.path() / "bare.jpg";
    ASSERT_TRUE(SaveJpegWithBlock(bare, block, picture, &backRecord, &error)) << error;
    EXPECT_EQ(Shell("exiftool -s -s -s -Artist " + Quote(bare)), "");
}

// Our encoder against cjpeg on the same picture, subsampled and with full chroma.
TEST_F(SaveFilesTest, JpegSizeAndQualityMatchCjpeg)
{
    ScopedPixelBuffer photo;
    MakePhoto(photo, 320, 240);
    const fs::path ppm = scratch.path() / "photo.ppm";
    ASSERT_TRUE(WritePpm(photo, ppm));
    struct Case {
        int quality;
        bool fullChroma;
    };
    for (const Case c : {Case{50, false}, Case{75, false}, Case{90, false}, Case{75, true}, Case{90, true}}) {
        SCOPED_TRACE("quality " + std::to_string(c.quality) + (c.fullChroma ? " full chroma" : " 4:2:0"));
        const fs::path ours = scratch.path() / "ours.jpg";
        const fs::path peer = scratch.path() / "peer.jpg";
        std::string error;
        JpegOptimizeParams block = PlainBlock(c.quality, c.fullChroma ? kJpegChromaFull : kJpegChromaSubsampled);
        ScopedPixelBuffer result;
        std::u16string path = ours.u16string();
        std::memcpy(block.outputPath, path.c_str(), (path.size() + 1) * 2);
        block.source = photo;
        block.working = result;
        CJpegOptimize optimiser;
        optimiser.params = &block;
        ASSERT_EQ(optimiser.Run(), 1) << optimiser.LastError();
        const std::string options = "-quality " + std::to_string(c.quality) + (c.fullChroma ? " -sample 1x1 " : " ");
        const fs::path peerOptimised = scratch.path() / "peer-optimised.jpg";
        Shell("cjpeg " + options + Quote(ppm) + " > " + Quote(peer));
        Shell("cjpeg -optimize " + options + Quote(ppm) + " > " + Quote(peerOptimised));
        const double ourSize = static_cast<double>(fs::file_size(ours));
        const double peerSize = static_cast<double>(fs::file_size(peer));
        const double optimisedSize = static_cast<double>(fs::file_size(peerOptimised));
        ASSERT_GT(peerSize, 0);
        // Our encoder always builds optimal Huffman tables: its files match cjpeg -optimize and
        // stay under plain cjpeg's.
        EXPECT_NEAR(ourSize / optimisedSize, 1.0, 0.05) << ourSize << " against " << optimisedSize;
        EXPECT_LE(ourSize, peerSize * 1.05) << ourSize << " against " << peerSize;
        std::printf("q%d %s: ours %.0f B, cjpeg %.0f B, cjpeg -optimize %.0f B\n", c.quality,
                    c.fullChroma ? "1x1" : "4:2:0", ourSize, peerSize, optimisedSize);
        const double ourPsnr = Psnr(ppm, ours);
        const double peerPsnr = Psnr(ppm, peer);
        ASSERT_GT(peerPsnr, 20);
        EXPECT_NEAR(ourPsnr, peerPsnr, 0.3);
        std::printf("  PSNR ours %.3f dB, cjpeg %.3f dB\n", ourPsnr, peerPsnr);
    }
}

TEST_F(SaveFilesTest, QualitySearchLandsAtOrUnderTheTarget)
{
    ScopedPixelBuffer photo;
    MakePhoto(photo, 320, 240);
    for (int targetKB : {6, 12, 20}) {
        SCOPED_TRACE(targetKB);
        JpegOptimizeParams block = PlainBlock(100, kJpegChromaSubsampled);
        block.targetMode = kJpegTargetSearchQuality;
        block.targetKB = targetKB;
        const fs::path out = scratch.path() / ("fit" + std::to_string(targetKB) + ".jpg");
        std::string error;
        uint32_t encoded = 0;
        ASSERT_TRUE(SaveJpegWithBlock(out, block, photo, nullptr, &error, &encoded)) << error;
        EXPECT_LE(fs::file_size(out), static_cast<uintmax_t>(targetKB) * 1024);
        EXPECT_EQ(encoded, fs::file_size(out));
        // Not far under either: the search keeps the best quality that fits.
        EXPECT_GT(fs::file_size(out), static_cast<uintmax_t>(targetKB) * 1024 * 6 / 10);
    }
}

// A document saved as a JPEG in one call (its DCT made behind the dither, on a guess of 4:2:0)
// writes the bytes of the composite saved in two steps: for a picture that subsamples, one that
// needs full chroma (the guess thrown away), one under the chroma check's minimum size, one taller
// than a band of MCU rows (with two layers), and a size search, which encodes the seeded DCT many
// times.
TEST_F(SaveFilesTest, DocumentSaveWritesTheBytesOfCompositeThenSave)
{
    enum Pattern { kPhoto, kSmoothPhoto, kStripes };
    struct Case {
        int width, height;
        Pattern pattern;
        int targetKB;
    } cases[] = {{300, 200, kPhoto, 0},      {64, 48, kStripes, 0},        {3, 3, kSmoothPhoto, 0},
                 {37, 530, kSmoothPhoto, 0}, {320, 240, kSmoothPhoto, 10}};
    bool sawSubsampled = false, sawFull = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        ScopedPixelBuffer photo, photo16;
        MakePhoto(photo, c.width, c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                uint8_t* p = Bgra8PixelAddress(photo, x, y);
                if (c.pattern == kStripes)
                    p[0] = x % 2 ? 255 : 0, p[1] = 0, p[2] = x % 2 ? 0 : 255;
                else if (c.pattern == kSmoothPhoto)
                    p[0] = 120, p[1] = static_cast<uint8_t>(60 + 120 * y / c.height + (x + y) % 3),
                    p[2] = static_cast<uint8_t>(40 + 150 * x / c.width);
            }
        ASSERT_TRUE(ConvertToBgra16(photo16, photo, kColourSpaceSrgb));
        COVDoc doc;
        ASSERT_TRUE(doc.AddLayer(photo16, u"photo", -1));
        // The tall picture gets a second, offset and half-transparent layer: its composite is made
        // in bands ahead of the dither.
        if (c.height > 500) {
            ASSERT_TRUE(doc.AddLayer(photo16, u"over", -1));
            doc.layers.back()->x = 5;
            doc.layers.back()->y = 100;
            doc.layers.back()->opacity = 128;
            doc.layers.back()->blendMode = kBlendScreen;
        }
        JpegOptimizeParams block = PlainBlock(88, kJpegChromaAuto);
        block.targetMode = c.targetKB ? kJpegTargetSearchQuality : kJpegTargetNone;
        block.targetKB = c.targetKB;
        ScopedPixelBuffer picture;
        ASSERT_TRUE(CompositeToBgra8(&doc, picture));
        (NeedsFullChroma(picture) ? sawFull : sawSubsampled) = true;
        const fs::path twoSteps = scratch.path() / "two.jpg", oneCall = scratch.path() / "one.jpg";
        std::string error;
        ASSERT_TRUE(SaveJpegWithBlock(twoSteps, block, picture, nullptr, &error)) << error;
        ASSERT_TRUE(SaveDocumentAsJpeg(oneCall, block, &doc, nullptr, &error)) << error;
        EXPECT_EQ(ReadBytes(oneCall), ReadBytes(twoSteps));
    }
    EXPECT_TRUE(sawSubsampled && sawFull);
    std::string error;
    EXPECT_FALSE(SaveDocumentAsJpeg(scratch.path() / "none.jpg", PlainBlock(90, kJpegChromaAuto), nullptr, nullptr, &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(SaveFilesTest, ImageTargetLeavesRoomForTheMetadataWithoutWrapping)
{
    EXPECT_EQ(JpegImageTargetKB(200, 10240), 190);   // (204800 - 10240 + 512) >> 10
    EXPECT_EQ(JpegImageTargetKB(1, 4096), 1);        // raised to 1024 bytes, not wrapped
    EXPECT_EQ(JpegImageTargetKB(0, 0), 1);
    EXPECT_EQ(JpegImageTargetKB(300, 0), 300);
    EXPECT_EQ(JpegImageTargetKB(4000000000u, 0), INT32_MAX);
}

// ---- The preset file ------------------------------------------------------------------------

std::vector<uint8_t> PresetFile(uint16_t recordSize, const std::vector<std::vector<uint8_t>>& records)
{
    std::vector<uint8_t> bytes(2);
    StoreLE16(bytes.data(), recordSize);
    for (const auto& r : records)
        bytes.insert(bytes.end(), r.begin(), r.end());
    return bytes;
}

std::vector<uint8_t> RecordBytes(const JpegPreset& preset, size_t size)
{
    std::vector<uint8_t> raw(kJpegPresetBytes);
    std::memcpy(raw.data(), &preset, kJpegPresetBytes);
    raw.resize(size, 0);
    return raw;
}

JpegPreset NamedPreset(std::u16string_view name, int quality)
{
    JpegPreset preset;
    preset.SetName(name);
    preset.block.quality = quality;
    preset.block.targetMode = kJpegTargetShrink;
    preset.block.targetKB = 300;
    preset.block.metadataPolicy = 1;
    return preset;
}

TEST_F(SaveFilesTest, PresetFileReadsWritesAndRefusesBadRecordSizes)
{
    JpegPreset web = NamedPreset(u"Web", 80);
    ScopedPixelBuffer fake;
    web.block.source = fake;  // a reference that must never reach the file
    web.block.working = fake;
    const std::vector<uint8_t> file = SerializeJpegPresets({web, NamedPreset(u"Print", 95)});
    ASSERT_EQ(file.size(), 2 + 2 * kJpegPresetBytes);
    EXPECT_EQ(LoadLE16(file.data()), kJpegPresetBytes);
    for (size_t at = 2 + 64 + 2088; at < 2 + 64 + 2112; ++at)
        EXPECT_EQ(file[at], 0) << at;

    std::vector<JpegPreset> presets;
    std::string error;
    ASSERT_TRUE(ParseJpegPresets(file.data(), file.size(), &presets, &error)) << error;
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[0].Name(), u"Web");
    EXPECT_EQ(presets[1].block.quality, 95);
    EXPECT_EQ(SerializeJpegPresets(presets), file);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
        size_t count;
    };
    JpegPreset badMenu = NamedPreset(u"bad", 80);
    badMenu.block.resizeMode = 9;
    JpegPreset badPolicy = NamedPreset(u"bad", 80);
    badPolicy.block.metadataPolicy = 200;
    JpegPreset badQuality = NamedPreset(u"bad", 80);
    badQuality.block.quality = 1000;
    const Case cases[] = {
        {"empty file", {}, false, 0},
        {"size word only", PresetFile(2432, {}), true, 0},
        {"record size 0", PresetFile(0, {RecordBytes(web, 10)}), false, 0},
        {"record size 3000", PresetFile(3000, {std::vector<uint8_t>(3000)}), false, 0},
        {"short records", PresetFile(2000, {RecordBytes(web, 2000), RecordBytes(web, 2000)}), true, 2},
        {"trailing partial record", PresetFile(2432, {RecordBytes(web, 2432), RecordBytes(web, 100)}), true, 1},
        {"resize mode out of range", PresetFile(2432, {RecordBytes(badMenu, 2432), RecordBytes(web, 2432)}), true, 1},
        {"EXIF policy out of range", PresetFile(2432, {RecordBytes(badPolicy, 2432)}), true, 0},
        {"quality out of range", PresetFile(2432, {RecordBytes(badQuality, 2432)}), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<JpegPreset> out(1);
        EXPECT_EQ(ParseJpegPresets(c.bytes.data(), c.bytes.size(), &out, &error), c.accepted);
        EXPECT_EQ(out.size(), c.accepted ? c.count : 1u);
    }

    // A short record fills a zeroed preset: the bytes past the stored ones are zero.
    std::vector<uint8_t> shortFile = PresetFile(2000, {RecordBytes(web, 2000)});
    ASSERT_TRUE(ParseJpegPresets(shortFile.data(), shortFile.size(), &presets, &error));
    ASSERT_EQ(presets.size(), 1u);
    const auto* raw = reinterpret_cast<const uint8_t*>(&presets[0]);
    for (size_t i = 2000; i < kJpegPresetBytes; ++i)
        ASSERT_EQ(raw[i], 0) << i;

    // Names without a terminator and a path without one come back terminated.
    std::vector<uint8_t> unterminated = RecordBytes(web, kJpegPresetBytes);
    std::fill(unterminated.begin(), unterminated.begin() + 64, 'A');
    std::fill(unterminated.begin() + 64 + 34, unterminated.begin() + 64 + 2088, 'B');
    const std::vector<uint8_t> hostile = PresetFile(2432, {unterminated});
    ASSERT_TRUE(ParseJpegPresets(hostile.data(), hostile.size(), &presets, &error));
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].Name().size(), 31u);
    EXPECT_EQ(presets[0].block.outputPath[kJpegOutputPathUnits - 1], u'\0');
}

TEST_F(SaveFilesTest, SamePresetIgnoresImageReferences)
{
    JpegPreset a = NamedPreset(u"a", 80);
    JpegPreset b = NamedPreset(u"b", 80);
    ScopedPixelBuffer image;
    a.block.source = image;
    a.block.thirdImage = image;
    b.block.working = image;
    EXPECT_TRUE(SameJpegBlock(a.block, b.block));
    b.block.quality = 81;
    EXPECT_FALSE(SameJpegBlock(a.block, b.block));
}

TEST_F(SaveFilesTest, PresetStoreUsesTheUserFileAndReadsTheProgramCopyOnlyAsFallback)
{
    const fs::path user = scratch.path() / "user";
    const fs::path program = scratch.path() / "program";
    fs::create_directories(program);
    const std::vector<uint8_t> shipped = SerializeJpegPresets({NamedPreset(u"Shipped", 70)});
    WriteBytes(program / "jpgsave.set", shipped);
    JpegPresetStore store;
    store.userFolder = user;
    store.programFolder = program;
    ASSERT_TRUE(store.Load()) << store.lastError;
    ASSERT_EQ(store.presets.size(), 1u);
    store.Add(NamedPreset(u"Mine", 60));
    ASSERT_TRUE(store.Save()) << store.lastError;
    EXPECT_EQ(ReadBytes(program / "jpgsave.set"), shipped);
    JpegPresetStore again;
    again.userFolder = user;
    again.programFolder = program;
    ASSERT_TRUE(again.Load());
    ASSERT_EQ(again.presets.size(), 2u);
    EXPECT_EQ(again.presets[1].Name(), u"Mine");

    // A refused user file fails the load and keeps the list.
    WriteBytes(user / "jpgsave.set", PresetFile(0, {}));
    EXPECT_FALSE(again.Load());
    EXPECT_EQ(again.presets.size(), 2u);
}

// ---- Saving over a photo's own file and its metadata -----------------------------------------

// True when the command exits with 0 (its output is dropped).
bool RunsOk(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The outside tools the set-up installs: a test that needs one fails without it.
::testing::AssertionResult ToolsInstalled(std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (!RunsOk(std::string("command -v ") + name))
            return ::testing::AssertionFailure() << name << " is missing (scripts/install-deps.sh installs it)";
    return ::testing::AssertionSuccess();
}

// exiftool's answers for one file: tag name to value; "Warning" holds every warning of the
// validation, one per line.
using ExifReport = std::map<std::string, std::string>;

std::string TagOf(const ExifReport& report, const char* name)
{
    const auto at = report.find(name);
    return at == report.end() ? std::string() : at->second;
}

// The reports of several files (in their order) from one exiftool run (perl starts slowly), with
// the validation of each.
std::vector<ExifReport> ExiftoolReports(const std::vector<fs::path>& files, const std::string& tags)
{
    std::string command = "exiftool -validate -warning -a -s -n " + tags;
    for (const fs::path& file : files)
        command += " " + Quote(file);
    std::map<std::string, ExifReport> byFile;
    ExifReport* current = files.size() == 1 ? &byFile[files[0].string()] : nullptr;
    std::istringstream lines(Shell(command + " 2>&1"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("======== ", 0) == 0) {
            current = &byFile[line.substr(9)];
            continue;
        }
        const size_t colon = line.find(" : ");
        if (!current || colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        name.erase(name.find_last_not_of(' ') + 1);
        std::string& value = (*current)[name];
        value += (value.empty() ? "" : "\n") + line.substr(colon + 3);
    }
    std::vector<ExifReport> reports;
    for (const fs::path& file : files)
        reports.push_back(byFile[file.string()]);
    return reports;
}

// exiftool's validation found nothing wrong (no missing tag above all), and the file says sRGB.
void ExpectValidAndSrgb(const ExifReport& report)
{
    EXPECT_EQ(TagOf(report, "Validate"), "0 0 0");
    EXPECT_EQ(TagOf(report, "Warning"), "");
    EXPECT_EQ(TagOf(report, "ColorSpace"), "1");
}

// A picture turned a quarter clockwise, opaque: what the editor writes after a rotation.
void TurnRight(const PixelBuffer* in, PixelBuffer* out)
{
    ASSERT_TRUE(AllocBgra8Buffer(out, in->height, in->width));
    for (int y = 0; y < in->height; ++y)
        for (int x = 0; x < in->width; ++x) {
            uint8_t* to = Bgra8PixelAddress(out, in->height - 1 - y, x);
            std::memcpy(to, Bgra8PixelAddress(in, x, y), 4);
            to[3] = 255;
        }
}

// The samples ImageMagick decodes from a file, as 8-bit RGBA.
bool ImageMagickPixels(const fs::path& file, const fs::path& raw, int width, int height, std::vector<uint8_t>* rgba)
{
    if (!RunsOk("convert " + Quote(file) + " -depth 8 rgba:" + Quote(raw)))
        return false;
    *rgba = ReadBytes(raw);
    return rgba->size() == static_cast<size_t>(width) * height * 4;
}

// A save over writes new pixels in the codec's own layout; the metadata written back after them
// must not bring the old file's layout along (compression and its tables, predictor, samples,
// bits, photometric, colour map, planes, sample format, chroma subsampling). Each kind of TIFF is
// opened, turned and saved over, and ImageMagick, libtiff and our decoder must all read the turned
// picture back, with the metadata and the EXIF tags a reader requires. Readers overlook some
// layout tags where the pixels make them meaningless (subsampling in an RGB file, a signed format
// of 8-bit samples), so the tags themselves must be those of the same picture written afresh.
TEST_F(SaveFilesTest, SaveOverAnyKindOfTiffGivesAFileEveryDecoderReads)
{
    ASSERT_TRUE(ToolsInstalled({"convert", "tiffcp", "tiffinfo", "exiftool"}));
    const fs::path source = scratch.path() / "source.png";
    ASSERT_TRUE(RunsOk("convert -seed 3 -size 48x32 plasma:fractal -depth 8 " + Quote(source)));
    const std::string png = Quote(source);
    const std::string rgb = Quote(scratch.path() / "rgb.tif");
    struct Case {
        const char* name;
        std::string make;  // the command that writes the file named after it
    };
    const Case cases[] = {
        {"uncompressed", "convert " + png + " -compress none"},
        {"deflate", "convert " + png + " -compress zip"},
        {"jpeg", "convert " + png + " -compress none " + rgb + " && tiffcp -c jpeg " + rgb},
        {"palette4", "convert " + png + " -colors 16 -depth 4 -type Palette -compress none"},
        {"lzw-predictor", "convert " + png + " -compress lzw -define tiff:predictor=2"},
        {"grey8", "convert " + png + " -colorspace gray -depth 8 -compress none"},
        {"rgba16-lzw", "convert " + png + " -alpha set -channel A -fx '(i+j)/80' +channel -depth 16 -compress lzw"},
        {"planar-separate", "convert " + png + " -interlace plane -compress none"},
        {"ycbcr-1x1", "convert " + png + " -colorspace YCbCr -compress none"},
        {"grey8-signed", "convert " + png + " -colorspace gray -depth 8 -define quantum:format=signed -compress none"},
    };
    std::vector<fs::path> files, afresh;
    for (const Case& c : cases) {
        files.push_back(scratch.path() / (std::string(c.name) + ".tif"));
        afresh.push_back(scratch.path() / (std::string(c.name) + "-afresh.tif"));
        ASSERT_TRUE(RunsOk(c.make + " " + Quote(files.back()))) << c.name;
    }
    std::string tagging = "exiftool -q -overwrite_original -Artist='Ann Example' -DateTimeOriginal='2024:05:06 07:08:09'";
    for (const fs::path& file : files)
        tagging += " " + Quote(file);
    ASSERT_TRUE(RunsOk(tagging));

    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const fs::path& file = files[i];
        ImageMetadata record;
        ASSERT_TRUE(record.ReadFromFile(file));
        ScopedPixelBuffer opened, turned;
        ASSERT_TRUE(LoadBgra8Image(opened, file));
        ASSERT_EQ(opened->width, 48);
        TurnRight(opened, turned);
        std::string error;
        ASSERT_TRUE(SaveOverFile(file, kImageFileTiff, turned, &record, &error)) << error;
        ASSERT_TRUE(SaveImageFile(afresh[i], turned, false, &error)) << error;

        const std::string strict = Shell("tiffinfo -D " + Quote(file) + " 2>&1 >/dev/null");
        EXPECT_EQ(strict, "") << "libtiff reading every strip";
        // Every kind is tried, whichever one fails.
        std::vector<uint8_t> outside;
        ScopedPixelBuffer ours;
        if (!ImageMagickPixels(file, scratch.path() / "back.rgba", 32, 48, &outside) || !LoadBgra8Image(ours, file) ||
            ours->width != 32 || ours->height != 48) {
            ADD_FAILURE() << "ImageMagick or our decoder cannot read the file as a 32 x 48 picture";
            continue;
        }
        int wrong = 0, ourWrong = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 32; ++x) {
                const uint8_t* want = Bgra8PixelAddress(turned, x, y);
                const uint8_t* theirs = outside.data() + 4 * (static_cast<size_t>(y) * 32 + x);
                wrong += theirs[0] != want[2] || theirs[1] != want[1] || theirs[2] != want[0] || theirs[3] != 255;
                ourWrong += std::memcmp(Bgra8PixelAddress(ours, x, y), want, 4) != 0;
            }
        EXPECT_EQ(wrong, 0) << "pixels ImageMagick reads differently";
        EXPECT_EQ(ourWrong, 0) << "pixels our decoder reads differently";
    }

    const char* const layoutTags[] = {"Compression",         "PhotometricInterpretation", "SamplesPerPixel",
                                      "BitsPerSample",       "PlanarConfiguration",       "SampleFormat",
                                      "Predictor",           "ExtraSamples",              "FillOrder",
                                      "YCbCrSubSampling",    "YCbCrPositioning",          "ReferenceBlackWhite",
                                      "YCbCrCoefficients"};
    std::string tags = "-Artist -DateTimeOriginal -ExifVersion -FlashpixVersion -ColorSpace";
    for (const char* tag : layoutTags)
        tags += std::string(" -") + tag;
    std::vector<fs::path> all = files;
    all.insert(all.end(), afresh.begin(), afresh.end());
    const auto reports = ExiftoolReports(all, tags);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        for (const char* tag : layoutTags)
            EXPECT_EQ(TagOf(reports[i], tag), TagOf(reports[files.size() + i], tag)) << tag;
        ExpectValidAndSrgb(reports[i]);
        EXPECT_EQ(TagOf(reports[i], "Artist"), "Ann Example");
        EXPECT_EQ(TagOf(reports[i], "DateTimeOriginal"), "2024:05:06 07:08:09");
        EXPECT_EQ(TagOf(reports[i], "ExifVersion"), "0230");
        EXPECT_EQ(TagOf(reports[i], "FlashpixVersion"), "0100");
    }
}

// A JPEG the program writes holds the EXIF tags a reader requires of one, also those no item
// carries because its encoder states them (versions, components, pixel size, resolution), and is
// declared sRGB: written over its source, and saved keeping all or the main metadata.
TEST_F(SaveFilesTest, SavedJpegsHoldTheExifTagsReadersRequire)
{
    ASSERT_TRUE(ToolsInstalled({"convert", "exiftool"}));
    ImageMetadata record;
    ASSERT_TRUE(MakeExifSource(scratch.path(), &record));
    ScopedPixelBuffer photo;
    MakePhoto(photo, 40, 30);
    std::string error;
    const std::vector<fs::path> files = {scratch.path() / "camera.jpg", scratch.path() / "all.jpg",
                                         scratch.path() / "main.jpg"};
    ASSERT_TRUE(SaveOverFile(files[0], kImageFileJpeg, photo, &record, &error)) << error;
    for (int policy : {2, 1}) {
        JpegOptimizeParams block = PlainBlock(85, kJpegChromaSubsampled);
        block.metadataPolicy = policy;
        ASSERT_TRUE(SaveJpegWithBlock(files[policy == 2 ? 1 : 2], block, photo, &record, &error)) << error;
    }
    const auto reports = ExiftoolReports(files, "-Artist -ColorSpace -ExifImageWidth -ExifImageHeight "
                                                "-IFD0:XResolution -IFD0:YResolution -IFD0:ResolutionUnit -JFIF:XResolution");
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].filename().string());
        ExpectValidAndSrgb(reports[i]);
        EXPECT_EQ(TagOf(reports[i], "ExifImageWidth"), "40");
        EXPECT_EQ(TagOf(reports[i], "ExifImageHeight"), "30");
        // The EXIF resolution is the one the JFIF segment gives, in inches.
        EXPECT_EQ(TagOf(reports[i], "XResolution"), "72\n72");
        EXPECT_EQ(TagOf(reports[i], "YResolution"), "72");
        EXPECT_EQ(TagOf(reports[i], "ResolutionUnit"), "2");
        EXPECT_EQ(TagOf(reports[i], "Artist"), "Ann Example");
    }
}

// The picture a viewer shows of a file: ImageMagick's decode turned as the file's Orientation tag
// says, in 8-bit RGBA.
struct ViewedPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

bool ViewPicture(const fs::path& file, const fs::path& raw, ViewedPicture* view)
{
    const std::string size = Shell("convert " + Quote(file) + " -auto-orient -format '%w %h' info:");
    if (std::sscanf(size.c_str(), "%d %d", &view->width, &view->height) != 2 ||
        !RunsOk("convert " + Quote(file) + " -auto-orient -depth 8 rgba:" + Quote(raw)))
        return false;
    view->rgba = ReadBytes(raw);
    return view->rgba.size() == static_cast<size_t>(view->width) * view->height * 4;
}

// The mean difference of two views' samples, or -1 when their sizes differ.
double MeanDifference(const ViewedPicture& a, const ViewedPicture& b)
{
    if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size() || a.rgba.empty())
        return -1;
    double sum = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i)
        sum += std::abs(a.rgba[i] - b.rgba[i]);
    return sum / static_cast<double>(a.rgba.size());
}

// Our decoder turns a TIFF by its Orientation tag as far as it reads it, and a JPEG all the way
// upright. Saved over as it was opened, or saved as a JPEG keeping every metadata item,
// a photo must look in a viewer as it did: the Orientation written describes the pixels written.
TEST_F(SaveFilesTest, WrittenFilesLookInAViewerAsTheirSourceDid)
{
    ASSERT_TRUE(ToolsInstalled({"convert", "tiffcp", "exiftool"}));
    const fs::path source = scratch.path() / "source.png";
    ASSERT_TRUE(RunsOk("convert -seed 5 -size 48x32 plasma:fractal -depth 8 " + Quote(source)));
    const std::string png = Quote(source);
    const std::string strips = "convert " + png + " -compress none " + Quote(scratch.path() / "strips.tif");
    const std::string tiles = strips + " && tiffcp -c lzw -t -w 16 -l 16 " + Quote(scratch.path() / "strips.tif");
    struct Case {
        const char* name;  // its extension chooses the file's type
        std::string make;  // the command that writes the file named after it
        int orientation;
    };
    const Case cases[] = {
        // Read strip by strip, and turned upright.
        {"strips-6.tif", "convert " + png + " -compress none", 6},
        {"strips-3.tif", "convert " + png + " -compress lzw", 3},
        {"strips-5.tif", "convert " + png + " -compress none", 5},
        {"grey-8.tif", "convert " + png + " -colorspace gray -compress none", 8},
        // Read through libtiff's colour reader, which flips rows and columns but never exchanges
        // them.
        {"tiles-2.tif", tiles, 2},
        {"tiles-6.tif", tiles, 6},
        {"tiles-7.tif", tiles, 7},
        {"tiles-8.tif", tiles, 8},
        // Stood upright whole.
        {"photo-6.jpg", "convert " + png + " -quality 95", 6},
    };
    std::string tagging = "exiftool";
    for (const Case& c : cases) {
        const fs::path file = scratch.path() / c.name;
        ASSERT_TRUE(RunsOk(c.make + " " + Quote(file))) << c.name;
        const std::string value = std::to_string(c.orientation);
        tagging += " -Orientation=" + value + " -XMP-tiff:Orientation=" + value + " " + Quote(file) + " -execute";
    }
    ASSERT_TRUE(RunsOk(tagging + " -common_args -q -overwrite_original -n"));

    const fs::path raw = scratch.path() / "view.rgba";
    std::vector<fs::path> written;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = scratch.path() / c.name;
        const fs::path copy = scratch.path() / (std::string(c.name) + ".jpg");
        const int type = GetImageFileType(file);
        ViewedPicture before, after, copied;
        ASSERT_TRUE(ViewPicture(file, raw, &before));
        ImageMetadata record;
        ASSERT_TRUE(record.ReadForDecodedPicture(file));
        ScopedPixelBuffer opened;
        ASSERT_TRUE(LoadBgra8Image(opened, file));
        std::string error;
        JpegOptimizeParams block = PlainBlock(95, kJpegChromaFull);
        block.metadataPolicy = 2;
        ASSERT_TRUE(SaveJpegWithBlock(copy, block, opened, &record, &error)) << error;
        ASSERT_TRUE(SaveOverFile(file, type, opened, &record, &error)) << error;
        ASSERT_TRUE(ViewPicture(file, raw, &after));
        ASSERT_TRUE(ViewPicture(copy, raw, &copied));
        const double over = MeanDifference(before, after), asJpeg = MeanDifference(before, copied);
        // A turned or mirrored picture differs by some 40 levels on average, a JPEG's loss on this
        // fine texture by a few.
        EXPECT_TRUE(over >= 0 && over <= (type == kImageFileJpeg ? 10.0 : 0.0)) << "saved over: " << over;
        EXPECT_TRUE(asJpeg >= 0 && asJpeg <= 10.0) << "saved as JPEG: " << asJpeg;
        written.insert(written.end(), {file, copy});
    }
    // Readers that take the XMP packet's orientation find none that says otherwise.
    const auto reports = ExiftoolReports(written, "-IFD0:Orientation -XMP-tiff:Orientation");
    for (size_t i = 0; i < written.size(); ++i) {
        std::istringstream values(TagOf(reports[i], "Orientation"));
        std::set<std::string> distinct;
        for (std::string value; std::getline(values, value);)
            distinct.insert(value);
        EXPECT_EQ(distinct.size(), 1u) << written[i].filename() << ": " << TagOf(reports[i], "Orientation");
    }
}

// Every save that keeps all metadata gives the new file what its source held, each where the new
// file's format keeps it: EXIF with GPS, the XMP packet, the IPTC record (a JPEG's APP13, a TIFF
// file's tag 33723, a PNG's text in ImageMagick's encoding), the colour
// profile, the comment or PNG texts (JPEG and PNG), and 300 dpi. Saved over, as a JPEG keeping all metadata, and in another format, from a
// JPEG, a PNG, and 8- and 16-bit TIFF files; read back by exiftool and ImageMagick. A JPEG
// keeping only the main metadata keeps only the EXIF fields, as before.
TEST_F(SaveFilesTest, SavesKeepingAllMetadataCarryWhatTheSourceHeld)
{
    using namespace carried_fixtures;
    ASSERT_TRUE(ToolsInstalled({"convert", "identify", "exiftool"}));
    struct Output {
        fs::path file;
        const SourceKind* source;
        bool mainOnly;
    };
    std::vector<Output> outputs;
    for (const SourceKind& kind : kSources) {
        SCOPED_TRACE(kind.name);
        const fs::path folder = scratch.path() / fs::path(kind.name).stem();
        fs::create_directories(folder);
        ASSERT_TRUE(MakeSource(folder, kind));
        const fs::path source = folder / kind.name;
        ImageMetadata record;
        ASSERT_TRUE(record.ReadForDecodedPicture(source));
        ScopedPixelBuffer picture;
        ASSERT_TRUE(LoadBgra8Image(picture, source));
        std::string error;
        const fs::path over = folder / (std::string("over") + source.extension().string());
        fs::copy_file(source, over);
        ASSERT_TRUE(SaveOverFile(over, GetImageFileType(over), picture, &record, &error)) << error;
        for (int policy : {2, 1}) {
            JpegOptimizeParams block = PlainBlock(90, kJpegChromaFull);
            block.metadataPolicy = policy;
            const fs::path jpeg = folder / (policy == 2 ? "all.jpg" : "main.jpg");
            ASSERT_TRUE(SaveJpegWithBlock(jpeg, block, picture, &record, &error)) << error;
            outputs.push_back({jpeg, &kind, policy == 1});
        }
        for (const char* other : {"other.png", "other.tif"}) {
            ASSERT_TRUE(SaveImageFile(folder / other, picture, false, &error, &record)) << error;
            outputs.push_back({folder / other, &kind, false});
        }
        outputs.push_back({over, &kind, false});
    }
    std::vector<fs::path> files;
    for (const Output& o : outputs)
        files.push_back(o.file);
    const std::vector<CarriedReport> reports = ReadCarried(files);
    for (size_t i = 0; i < outputs.size(); ++i) {
        const Output& o = outputs[i];
        const CarriedReport& r = reports[i];
        const std::string type = o.file.extension().string();
        SCOPED_TRACE(o.source->name + std::string(" -> ") + o.file.filename().string());
        EXPECT_EQ(r.Tag("Artist"), "Ann Example");
        if (o.mainOnly) {
            EXPECT_EQ(r.Tag("Rating") + r.Tag("Keywords") + r.Tag("ProfileDescription") + r.Tag("Comment"), "");
            continue;
        }
        EXPECT_EQ(r.Tag("GPSLatitude"), "48.5");
        EXPECT_EQ(r.Tag("Rating"), "4");
        EXPECT_EQ(r.Tag("ProfileDescription"), kProfileName);
        EXPECT_NE(r.profiles.find("icc "), std::string::npos) << r.profiles;
        // ImageMagick 6 reads a PNG's XMP only from its own text encoding, not from the iTXt chunk
        // the format keeps it in (and exiftool reads).
        if (type != ".png")
            EXPECT_NE(r.profiles.find("xmp "), std::string::npos) << r.profiles;
        const bool iptc = o.source->iptc;
        EXPECT_EQ(r.Tag("Keywords"), iptc ? "harbour" : "");
        EXPECT_EQ(r.Tag("By-line"), iptc ? "Ann Example" : "");
        if (iptc)
            EXPECT_NE(r.profiles.find("iptc "), std::string::npos) << r.profiles;
        EXPECT_EQ(r.Tag("Comment"), o.source->comment && type != ".tif" ? kComment : "");
        EXPECT_EQ(r.Tag("Title"), o.source->pngTitle && type == ".png" ? "Harbour" : "");
        EXPECT_NEAR(r.xDpi, 300, 0.01);
        EXPECT_NEAR(r.yDpi, 300, 0.01);
    }
}

// ---- Writes cut short -------------------------------------------------------------------------

// In a child process limited to a small file size, a project save and a JPEG save over existing
// files both fail, and both old files are still byte for byte what they were.
TEST_F(SaveFilesTest, WritesCutShortByTheFileSizeLimitLeaveOldFilesWhole)
{
    COVDoc doc;
    MakeRichDocument(&doc, 160);
    ScopedPixelBuffer photo;
    MakePhoto(photo, 320, 240);
    const fs::path project = scratch.path() / "old.ovoc";
    const fs::path jpeg = scratch.path() / "old.jpg";
    const fs::path png = scratch.path() / "old.png";
    const std::vector<uint8_t> oldProject(5000, 'P');
    const std::vector<uint8_t> oldJpeg(5000, 'J');
    const std::vector<uint8_t> oldPng(5000, 'G');
    WriteBytes(project, oldProject);
    WriteBytes(jpeg, oldJpeg);
    WriteBytes(png, oldPng);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16384, 16384};
        setrlimit(RLIMIT_FSIZE, &limit);
        int failures = 0;
        if (WriteProjectFile(project, &doc, nullptr, nullptr) == ProjectWriteResult::kWritten)
            failures |= 1;
        if (SaveJpegWithBlock(jpeg, PlainBlock(95, kJpegChromaFull), photo, nullptr, nullptr))
            failures |= 2;
        if (SaveOverFile(png, kImageFilePng, photo, nullptr, nullptr))
            failures |= 4;
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bit 1 project, 2 JPEG, 4 PNG: written despite the limit";
    EXPECT_EQ(ReadBytes(project), oldProject);
    EXPECT_EQ(ReadBytes(jpeg), oldJpeg);
    EXPECT_EQ(ReadBytes(png), oldPng);
    // No temporary is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(scratch.path()))
        ++entries;
    EXPECT_EQ(entries, 3);
}

}  // namespace
}  // namespace save_files_test
