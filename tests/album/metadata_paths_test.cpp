// Photos whose metadata or channels need more than a plain picture with an EXIF directory: a TIFF
// with an IPTC record, a JPEG whose XMP packet goes on beyond its first segment, pictures with and
// without transparency. Each goes through every path that writes a photo: saved over from the
// editor, saved as a JPEG, saved in another format, converted in the album and batched (over its
// source and into a folder), and the written files are read back by exiftool and ImageMagick.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "album/rename_convert.h"
#include "app/app_test_support.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/document.h"
#include "formats/image_codec.h"
#include "formats/image_metadata.h"
#include "formats/open_document.h"
#include "output/batch_job.h"
#include "output/save_writers.h"
#include "support/wait_until.h"

namespace metadata_paths_test {
namespace {

namespace fs = std::filesystem;

const fs::path kData = DV_TEST_DATA_DIR;

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

bool RunsOk(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// One file a path wrote, and the path's name.
struct Written {
    std::string path;
    fs::path file;
};

class MetadataPathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BuildGammaTables();
        startedWorkers = !AlgorithmThread.IsStarted();
        ASSERT_TRUE(AlgorithmThread.IsStarted() || AlgorithmThread.Start(2));
        ASSERT_TRUE(RunsOk("(command -v convert && command -v identify && command -v exiftool)"))
            << "ImageMagick and exiftool come from scripts/install-deps.sh";
    }
    void TearDown() override
    {
        if (startedWorkers)
            AlgorithmThread.Shutdown();
    }

    fs::path Copy(const fs::path& from, const std::string& name)
    {
        const fs::path to = scratch.path() / name;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
        return to;
    }

    // Opened as the editor opens it (the picture and the record that goes with it) and saved over.
    void SaveOver(const fs::path& file)
    {
        COVDoc doc;
        ImageMetadata record;
        ScopedPixelBuffer picture;
        ASSERT_NE(OpenImageFile(&doc, file), kOpenFailed);
        ASSERT_TRUE(record.ReadForDecodedPicture(file));
        ASSERT_TRUE(CompositeToBgra8(&doc, picture));
        std::string error;
        ASSERT_TRUE(SaveOverFile(file, GetImageFileType(file), picture, &record, &error)) << error;
    }

    // "Save as JPEG" keeping every metadata item, or "Save in another format" (the name's
    // extension says which), from the opened source.
    void SaveAs(const fs::path& source, const fs::path& target)
    {
        COVDoc doc;
        ImageMetadata record;
        ASSERT_NE(OpenImageFile(&doc, source), kOpenFailed);
        ASSERT_TRUE(record.ReadForDecodedPicture(source));
        std::string error;
        if (GetImageFileType(target) == kImageFileJpeg) {
            JpegOptimizeParams block = DefaultJpegOptimizeParams();
            block.quality = 90;
            block.metadataPolicy = 2;
            block.outputFlags = kJpegOutputWriteFile;
            ASSERT_TRUE(SaveDocumentAsJpeg(target, block, &doc, &record, &error)) << error;
            return;
        }
        ScopedPixelBuffer picture;
        ASSERT_TRUE(CompositeToBgra8(&doc, picture));
        ASSERT_TRUE(SaveImageFile(target, picture, false, &error, &record)) << error;
    }

    // The batch without a scheme: each source over itself or into the folder in `format`.
    void Batch(const std::vector<fs::path>& sources, bool overSource, int format, std::vector<fs::path>* targets)
    {
        std::mutex mutex;
        std::vector<BatchPhotoOutcome> outcomes;
        BatchPhotoLanes lanes(1, BatchPhotoLanes::GeneralOpenBytes(6000, 4000), [&](BatchPhotoOutcome outcome) {
            std::lock_guard<std::mutex> guard(mutex);
            outcomes.push_back(std::move(outcome));
        });
        BatchOutputRule rule;
        rule.saveOverSource = overSource;
        rule.format = format;
        rule.intoSourceFolder = false;
        rule.outputFolder = scratch.path() / "batch";
        fs::create_directories(rule.outputFolder);
        rule.naming.addition = u"batched";
        for (size_t i = 0; i < sources.size(); ++i) {
            BatchPhotoJob job;
            job.entry = static_cast<int>(i);
            job.path = sources[i];
            job.jpegBlock = DefaultBatchJpegBlock();
            ASSERT_EQ(MakeBatchTarget(rule, job.path, job.entry, &job.target), BatchPathProblem::kNone);
            targets->push_back(job.target.path);
            lanes.Submit(std::move(job));
        }
        ASSERT_TRUE(test_support::WaitUntil([&] {
            std::lock_guard<std::mutex> guard(mutex);
            return outcomes.size() == sources.size() && lanes.Unfinished() == 0;
        }, 120000));
        std::lock_guard<std::mutex> guard(mutex);
        for (const BatchPhotoOutcome& outcome : outcomes)
            EXPECT_EQ(outcome.result, BatchPhotoResult::kDone) << outcome.entry << " " << outcome.reason;
    }

    ScratchFolder scratch;
    bool startedWorkers = false;
};

// exiftool's value of one tag (-s3), per file.
std::string Tag(const fs::path& file, const std::string& tag)
{
    return Output("exiftool -s3 -n " + tag + " " + Quote(file) + " 2>&1");
}

// The picture ImageMagick shows of a file, turned by its Orientation, as 8-bit RGB rows.
bool ViewInImageMagick(const fs::path& file, int* width, int* height, std::string* rgb)
{
    if (std::sscanf(Output("convert " + Quote(file) + " -auto-orient -format '%w %h' info:").c_str(), "%d %d", width,
                    height) != 2)
        return false;
    *rgb = Output("convert " + Quote(file) + " -auto-orient -depth 8 rgb:-");
    return rgb->size() == static_cast<size_t>(*width) * *height * 3;
}

// The colour type in a PNG's header: 2 colour, 6 colour with alpha (0 and 4 likewise grey).
int PngColourType(const fs::path& file)
{
    const std::vector<uint8_t> bytes = ReadBytes(file);
    if (bytes.size() < 26 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
        return -1;
    return bytes[25];
}

}  // namespace

// A TIFF keeps its IPTC record (keywords, by-line) in tag 33723: written over, written from any
// photo with IPTC in another format, and batched over itself, every file gives the record back to
// exiftool and ImageMagick. One source's record is 31 bytes, no whole number of the tag's LONG
// values, and must not lose its last bytes.
TEST_F(MetadataPathsTest, TiffWithIptcThroughEveryTiffPath)
{
    const fs::path tiff = kData / "tiff-with-iptc-keywords.tif";
    const fs::path jpeg = scratch.path() / "odd-iptc.jpg";
    ASSERT_TRUE(RunsOk("convert -size 64x48 gradient:red-blue -quality 90 " + Quote(jpeg) +
                       " && exiftool -q -overwrite_original -IPTC:Keywords=harbour -IPTC:By-line=Someone " +
                       Quote(jpeg)));
    ImageMetadata record;
    ASSERT_TRUE(record.ReadFromFile(jpeg));
    for (const auto& item : record.items)
        if (item->tag == kTagIptcRecord)
            ASSERT_NE(item->length % 4, 0u) << "the record is no whole number of LONG values";

    std::vector<Written> written;
    const fs::path over = Copy(tiff, "saved-over.tif");
    SaveOver(over);
    written.push_back({"saved over", over});
    SaveAs(tiff, scratch.path() / "from-tiff.tif");
    written.push_back({"another format, from a TIFF", scratch.path() / "from-tiff.tif"});
    SaveAs(jpeg, scratch.path() / "from-jpeg.tif");
    written.push_back({"another format, from a JPEG", scratch.path() / "from-jpeg.tif"});
    std::vector<fs::path> batched;
    Batch({Copy(tiff, "batched-over.tif")}, true, kBatchJpeg, &batched);
    ASSERT_EQ(batched.size(), 1u);
    ASSERT_EQ(GetImageFileType(batched[0]), kImageFileTiff);
    written.push_back({"batched over its source", batched[0]});

    for (const Written& w : written) {
        SCOPED_TRACE(w.path);
        const bool fromJpeg = w.file.filename() == "from-jpeg.tif";
        EXPECT_EQ(Tag(w.file, "-IPTC:Keywords"), fromJpeg ? "harbour" : "alpha");
        EXPECT_EQ(Tag(w.file, "-IPTC:By-line"), "Someone");
        EXPECT_EQ(Tag(w.file, "-Warning"), "");
        // ImageMagick refuses a file whose record has no values, and reads the record's data sets.
        EXPECT_EQ(Output("identify -format '%[IPTC:2:25] %[IPTC:2:80]' " + Quote(w.file) + " 2>&1"),
                  fromJpeg ? "harbour Someone" : "alpha Someone");
        EXPECT_TRUE(RunsOk("convert " + Quote(w.file) + " " + Quote(scratch.path() / "check.png")));
    }
}

// The outside fixture's XMP holds a 70,000-character description in extended XMP beyond its main
// packet, which holds the rating. Every path keeps both: a JPEG as a main packet with the rating
// and extended XMP, a PNG and a TIFF as one packet.
TEST_F(MetadataPathsTest, JpegWithExtendedXmpThroughEveryPath)
{
    const fs::path source = Copy(kData / "jpeg-extended-xmp-70k.jpg", "camera.jpg");
    std::vector<Written> written;
    const fs::path over = Copy(source, "saved-over.jpg");
    SaveOver(over);
    written.push_back({"saved over", over});
    for (const char* name : {"saved-as.jpg", "other.png", "other.tif"}) {
        SaveAs(source, scratch.path() / name);
        written.push_back({std::string("saved as ") + name, scratch.path() / name});
    }
    const fs::path converted = scratch.path() / "camera.png";
    ASSERT_TRUE(ConvertPhotoFile(source, converted, kImageFilePng));
    written.push_back({"converted to PNG", converted});
    std::vector<fs::path> batched;
    Batch({source}, false, kBatchJpeg, &batched);
    Batch({source}, false, kBatchPng, &batched);
    Batch({Copy(source, "batched-over.jpg")}, true, kBatchJpeg, &batched);
    ASSERT_EQ(batched.size(), 3u);
    const char* const batchNames[] = {"batched as JPEG", "batched as PNG", "batched over its source"};
    for (size_t i = 0; i < batched.size(); ++i)
        written.push_back({batchNames[i], batched[i]});

    const std::string description(70000, 'x');
    for (const Written& w : written) {
        SCOPED_TRACE(w.path);
        std::istringstream lines(Output("exiftool -xmp:all -s -n " + Quote(w.file)));
        std::map<std::string, std::string> tags;
        for (std::string line; std::getline(lines, line);) {
            const size_t colon = line.find(" : ");
            if (colon != std::string::npos)
                tags[line.substr(0, line.find(' '))] = line.substr(colon + 3);
        }
        EXPECT_EQ(tags["Description"].size(), description.size());
        EXPECT_EQ(tags["Description"], description);
        EXPECT_EQ(tags["Rating"], "5");
        EXPECT_EQ(tags["Title"], "Xmp title");
        EXPECT_EQ(tags["Subject"], "xmpkw1, xmpkw2");
        // exiftool tells a rest it cannot join (a GUID that is not the rest's) by a warning.
        EXPECT_EQ(Tag(w.file, "-Warning"), "");
        if (GetImageFileType(w.file) == kImageFileJpeg)
            EXPECT_EQ(tags["HasExtendedXMP"].size(), 32u) << "the main packet names its rest";
    }
}

// The outside fixtures with an Orientation in another form than one SHORT, converted in the album:
// one stored as a LONG 6 is turned as other viewers turn it, one with no value (count 0, though
// its value field holds a 6) is not, and the new file states one Orientation, 1.
TEST_F(MetadataPathsTest, AnOrientationOfAnotherFormConvertsAsOtherViewersShowIt)
{
    for (const char* name : {"jpeg-orientation-long-6.jpg", "jpeg-orientation-count-0.jpg"}) {
        SCOPED_TRACE(name);
        const fs::path source = Copy(kData / name, name);
        const fs::path converted = scratch.path() / (fs::path(name).stem().string() + ".png");
        ASSERT_TRUE(ConvertPhotoFile(source, converted, kImageFilePng));
        int width = 0, height = 0, viewWidth = 0, viewHeight = 0;
        std::string ours, view;
        ASSERT_TRUE(ViewInImageMagick(source, &viewWidth, &viewHeight, &view));
        ASSERT_TRUE(ViewInImageMagick(converted, &width, &height, &ours));
        EXPECT_EQ(Output("exiftool -s -s -n -IFD0:Orientation -XMP-tiff:Orientation " + Quote(converted)),
                  "Orientation: 1");
        EXPECT_EQ(width, viewWidth);
        EXPECT_EQ(height, viewHeight);
        if (ours.size() != view.size())
            continue;
        double difference = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            difference += std::abs(static_cast<uint8_t>(ours[i]) - static_cast<uint8_t>(view[i]));
        EXPECT_LT(difference / static_cast<double>(ours.size()), 4.0);
    }
}

// A picture without transparency is written with the channels of the photo it came from: an RGB
// PNG stays RGB (an opaque alpha channel only made the file a third larger), a PNG with an alpha
// channel keeps it; transparency is always kept.
TEST_F(MetadataPathsTest, APictureWithoutTransparencyKeepsItsSourcesChannels)
{
    const fs::path rgb = scratch.path() / "rgb.png";
    const fs::path rgba = scratch.path() / "rgba.png";
    const fs::path holes = scratch.path() / "holes.png";
    const fs::path jpeg = scratch.path() / "photo.jpg";
    ASSERT_TRUE(RunsOk("convert -seed 4 -size 64x48 plasma:fractal -depth 8 -define png:color-type=2 " + Quote(rgb)));
    ASSERT_TRUE(RunsOk("convert " + Quote(rgb) + " -alpha set -define png:color-type=6 " + Quote(rgba)));
    ASSERT_TRUE(RunsOk("convert " + Quote(rgb) + " -alpha set -region 16x16+8+8 -alpha transparent +region "
                       "-define png:color-type=6 " + Quote(holes)));
    ASSERT_TRUE(RunsOk("convert " + Quote(rgb) + " -quality 90 " + Quote(jpeg)));
    ASSERT_EQ(PngColourType(rgb), 2);
    ASSERT_EQ(PngColourType(rgba), 6);

    struct Row {
        std::string path;
        fs::path file;
        int colourType;
    };
    std::vector<Row> rows;
    for (const auto& [source, type] : {std::pair{rgb, 2}, std::pair{rgba, 6}}) {
        const fs::path over = Copy(source, "over-" + source.filename().string());
        SaveOver(over);
        rows.push_back({"saved over " + source.filename().string(), over, type});
        std::vector<fs::path> batched;
        Batch({Copy(source, "batched-" + source.filename().string())}, true, kBatchJpeg, &batched);
        Batch({source}, false, kBatchPng, &batched);
        rows.push_back({"batched over " + source.filename().string(), batched[0], type});
        rows.push_back({"batched as PNG from " + source.filename().string(), batched[1], type});
    }
    std::vector<fs::path> fromJpeg;
    Batch({jpeg}, false, kBatchPng, &fromJpeg);
    rows.push_back({"batched as PNG from a JPEG", fromJpeg[0], 2});
    // "Save as PNG" writes the layer's own pixels, with what alpha they have.
    for (const auto& [source, type] : {std::pair{rgb, 2}, std::pair{holes, 6}}) {
        COVDoc doc;
        ASSERT_NE(OpenImageFile(&doc, source), kOpenFailed);
        ScopedPixelBuffer layer;
        ASSERT_TRUE(DitherBgra16ToBgra8(&doc.GetCurrentLayer()->pixels, layer));
        const fs::path target = scratch.path() / ("layer-" + source.filename().string());
        std::string error;
        ASSERT_TRUE(SaveImageFile(target, layer, true, &error)) << error;
        rows.push_back({"saved as PNG from " + source.filename().string(), target, type});
    }

    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(PngColourType(row.file), row.colourType);
        EXPECT_EQ(Output("identify -format '%[channels]' " + Quote(row.file)), row.colourType == 6 ? "srgba" : "srgb");
    }
    // The transparent square is still transparent, the rest opaque.
    const fs::path kept = scratch.path() / "layer-holes.png";
    EXPECT_EQ(Output("convert " + Quote(kept) + " -format '%[fx:p{10,10}.a] %[fx:p{40,40}.a]' info:"), "0 1");
}

}  // namespace metadata_paths_test
