// Photos stand as the camera held them: a JPEG or PNG stored on its side or upside down under an
// Orientation tag, with an EXIF thumbnail stored the same way, is shown upright by every decoder
// the program shows or edits pictures with, and every file written from it (saved over, turned and
// saved over, saved as a JPEG, batched with and without a turning scheme, turned losslessly in the
// album) looks in another viewer as the program showed it and keeps no Orientation that says
// otherwise, its thumbnail included.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/resample/geometry_steps.h"
#include "app/app_test_support.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/geometry.h"
#include "formats/image_codec.h"
#include "formats/image_metadata.h"
#include "formats/open_document.h"
#include "formats/pixel_file.h"
#include "output/batch_job.h"
#include "output/save_writers.h"
#include "output/scheme_file.h"
#include "support/wait_until.h"

namespace upright_photos_test {
namespace {

namespace fs = std::filesystem;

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
    return out;
}

// The mark: a picture of four flat quarters, which tells every turn and mirror apart. The photo's
// quarters are bright, its EXIF thumbnail's dark, so that a thumbnail says where it came from.
constexpr int kWidth = 96, kHeight = 64;   // the photo as the camera was held
const char* const kPhotoColours[4] = {"red", "lime", "blue", "white"};
const char* const kPreviewColours[4] = {"maroon", "green", "navy", "gray50"};
const uint8_t kPalette[8][3] = {{255, 0, 0},   {0, 255, 0}, {0, 0, 255}, {255, 255, 255},
                                {128, 0, 0},   {0, 128, 0}, {0, 0, 128}, {128, 128, 128}};

// What a picture shows: its size and which quarter of the upright photo (0 top left, 1 top right,
// 2 bottom left, 3 bottom right) sits in each of its own quarters, in the same order.
struct Seen {
    int width = 0, height = 0;
    std::array<int, 4> quarters{-1, -1, -1, -1};
    bool thumbnailColours = false;

    bool operator==(const Seen& other) const
    {
        return width == other.width && height == other.height && quarters == other.quarters;
    }
};

std::ostream& operator<<(std::ostream& out, const Seen& seen)
{
    return out << seen.width << "x" << seen.height << " [" << seen.quarters[0] << seen.quarters[1]
               << seen.quarters[2] << seen.quarters[3] << "]";
}

// `rgb(x, y)` gives the red, green and blue of a pixel.
template <typename Pixel>
Seen SeeQuarters(int width, int height, Pixel rgb)
{
    Seen seen;
    seen.width = width;
    seen.height = height;
    const int xs[4] = {width / 4, 3 * width / 4, width / 4, 3 * width / 4};
    const int ys[4] = {height / 4, height / 4, 3 * height / 4, 3 * height / 4};
    for (int q = 0; q < 4; ++q) {
        uint8_t c[3];
        rgb(xs[q], ys[q], c);
        int best = 0, bestDistance = 1 << 30;
        for (int p = 0; p < 8; ++p) {
            int distance = 0;
            for (int i = 0; i < 3; ++i)
                distance += (c[i] - kPalette[p][i]) * (c[i] - kPalette[p][i]);
            if (distance < bestDistance)
                best = p, bestDistance = distance;
        }
        seen.quarters[static_cast<size_t>(q)] = best % 4;
        seen.thumbnailColours = best >= 4;
    }
    return seen;
}

Seen SeeBuffer(const PixelBuffer* buffer)
{
    return SeeQuarters(buffer->width, buffer->height, [&](int x, int y, uint8_t* c) {
        const uint8_t* p = Bgra8PixelAddress(buffer, x, y);
        c[0] = p[2], c[1] = p[1], c[2] = p[0];
    });
}

// What another viewer shows of a file: ImageMagick's decode, turned as the file's EXIF says (or as
// `orient` says, for a picture without tags of its own).
Seen SeeInAViewer(const fs::path& file, const std::string& orient = "")
{
    const std::string ppm = Output("convert " + Quote(file) + orient + " -auto-orient -depth 8 ppm:-");
    std::istringstream header(ppm);
    std::string magic;
    int width = 0, height = 0, top = 0;
    header >> magic >> width >> height >> top;
    const size_t start = static_cast<size_t>(header.tellg()) + 1;
    if (magic != "P6" || width < 1 || height < 1 || ppm.size() < start + static_cast<size_t>(width) * height * 3)
        return {};
    return SeeQuarters(width, height, [&](int x, int y, uint8_t* c) {
        for (int i = 0; i < 3; ++i)
            c[i] = static_cast<uint8_t>(ppm[start + (static_cast<size_t>(y) * width + x) * 3 + i]);
    });
}

// The upright photo, and the same turned a quarter clockwise.
Seen Upright() { return {kWidth, kHeight, {0, 1, 2, 3}}; }
Seen TurnedRight() { return {kHeight, kWidth, {2, 0, 3, 1}}; }

// Sizes of a camera file: the photo and its EXIF thumbnail as the camera was held. The thumbnail
// is sampled 2 x 2, so that its blocks are 16 pixels square.
struct CameraSizes {
    int width = kWidth, height = kHeight;
    int thumbnailWidth = kWidth / 2, thumbnailHeight = kHeight / 2;
};

// Writes the photo as a camera held under `orientation` stores it, with its thumbnail stored the
// same way, and tags both (and the thumbnail's own directory with `thumbnailTags`).
bool MakeCameraFile(const fs::path& file, int orientation, const CameraSizes& sizes = {},
                    const std::string& thumbnailTags = "")
{
    // ImageMagick turns clockwise; the camera stored the photo turned the other way.
    const char* const storing[9] = {"", "", "-flop", "-rotate 180", "-flip", "-transpose", "-rotate -90",
                                    "-transverse", "-rotate 90"};
    const auto quarters = [&](const char* const colours[4], int w, int h) {
        const auto size = [](int x, int y) { return " -size " + std::to_string(x) + "x" + std::to_string(y) + " xc:"; };
        const int left = w / 2, right = w - w / 2, top = h / 2, bottom = h - h / 2;
        return std::string("convert") + size(left, top) + colours[0] + size(right, top) + colours[1] + " +append \\(" +
               size(left, bottom) + colours[2] + size(right, bottom) + colours[3] + " +append \\) -append " +
               storing[orientation];
    };
    const fs::path thumbnail = file.parent_path() / (file.stem().string() + "-thumbnail.jpg");
    return RunsOk(quarters(kPhotoColours, sizes.width, sizes.height) + " -quality 95 " + Quote(file)) &&
           RunsOk(quarters(kPreviewColours, sizes.thumbnailWidth, sizes.thumbnailHeight) +
                  " -quality 95 -sampling-factor 2x2 " + Quote(thumbnail)) &&
           RunsOk("exiftool -q -overwrite_original -n -Make=Acme -Orientation=" + std::to_string(orientation) +
                  " -XMP-tiff:Orientation=" + std::to_string(orientation) + " '-ThumbnailImage<=" +
                  thumbnail.string() + "' " + thumbnailTags + " " + Quote(file));
}

// How a file's main Orientation entry is stored besides the usual one SHORT.
enum class StoredAs { Short, Long, NoValue };

// Rewrites the JPEG's IFD0 Orientation entry in place: as one LONG of the same value (which some
// writers give), or as an entry of count 0 whose unused value field still holds a 6.
bool RestoreOrientation(const fs::path& file, StoredAs how)
{
    if (how == StoredAs::Short)
        return true;
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const std::string exif("Exif\0\0", 6);
    const auto at = std::search(bytes.begin(), bytes.end(), exif.begin(), exif.end());
    if (at == bytes.end())
        return false;
    uint8_t* tiff = &*at + 6;
    const bool big = tiff[0] == 'M';
    const auto load = [&](const uint8_t* p, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= static_cast<uint32_t>(p[big ? i : n - 1 - i]) << (8 * (n - 1 - i));
        return v;
    };
    const auto store = [&](uint8_t* p, int n, uint32_t v) {
        for (int i = 0; i < n; ++i)
            p[big ? i : n - 1 - i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
    };
    uint8_t* ifd = tiff + load(tiff + 4, 4);
    for (uint32_t i = 0, n = load(ifd, 2); i < n; ++i) {
        uint8_t* entry = ifd + 2 + 12 * i;
        if (load(entry, 2) != 274)
            continue;
        const uint32_t value = load(entry + 8, 2);
        if (how == StoredAs::Long) {
            store(entry + 2, 2, 4);
            store(entry + 8, 4, value);
        } else {
            store(entry + 4, 4, 0);
            store(entry + 8, 2, 6);
        }
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out);
    }
    return false;
}

// Every Orientation a file keeps, of its main and its thumbnail's directory and its XMP packet.
std::string OrientationTags(const fs::path& file)
{
    return Output("exiftool -s -s -n -IFD0:Orientation -IFD1:Orientation -XMP-tiff:Orientation " + Quote(file));
}

bool AllSayUpright(const std::string& tags)
{
    std::istringstream lines(tags);
    for (std::string line; std::getline(lines, line);)
        if (line.size() < 3 || line.compare(line.size() - 3, 3, ": 1") != 0)
            return false;
    return true;
}

// The JPEG's EXIF thumbnail, as a viewer shows it: stood up by its photo's Orientation, since it
// has no tags of its own.
Seen SeeThumbnail(const fs::path& file)
{
    const fs::path out = file.parent_path() / (file.stem().string() + "-extracted.jpg");
    if (!RunsOk("(exiftool -b -ThumbnailImage " + Quote(file) + " > " + Quote(out) + ")") || fs::file_size(out) == 0)
        return {};
    const char* const names[9] = {"TopLeft",  "TopLeft",  "TopRight",    "BottomRight", "BottomLeft",
                                  "LeftTop",  "RightTop", "RightBottom", "LeftBottom"};
    const int orientation = std::atoi(Output("exiftool -s3 -n -IFD0:Orientation " + Quote(file)).c_str());
    Seen seen = SeeInAViewer(out, std::string(" -orient ") + names[orientation >= 1 && orientation <= 8 ? orientation : 0]);
    // Compared by its layout alone: its size is the thumbnail's.
    seen.width = seen.width * 2, seen.height = seen.height * 2;
    return seen;
}

class UprightPhotosTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!GammaTablesBuilt())
            BuildGammaTables();
        startedWorkers = !AlgorithmThread.IsStarted();
        ASSERT_TRUE(AlgorithmThread.IsStarted() || AlgorithmThread.Start(2));
        ASSERT_TRUE(RunsOk("(command -v convert && command -v exiftool)"))
            << "ImageMagick and exiftool come from scripts/install-deps.sh";
    }
    void TearDown() override
    {
        if (startedWorkers)
            AlgorithmThread.Shutdown();
    }

    // Opens the file as the editor does: the picture and the record that goes with it.
    bool OpenAsTheEditor(const fs::path& file, COVDoc* doc, ImageMetadata* record)
    {
        return OpenImageFile(doc, file) != kOpenFailed && record->ReadForDecodedPicture(file);
    }

    ScratchFolder scratch;
    bool startedWorkers = false;
};

TEST_F(UprightPhotosTest, EveryPathShowsAndWritesThePhotoAsTheCameraWasHeld)
{
    SchemeData turning;
    const StepBytes turn = kRotateRightStep.Write(NoStepParams{});
    ASSERT_TRUE(turning.AppendStep(kRotateRightStep.id, turn.data(), static_cast<uint32_t>(turn.size())));

    struct Case {
        const char* extension;
        int orientation;
        StoredAs stored = StoredAs::Short;
    };
    // Mirrored pictures, rarer, take the lossless turn through the transforms that exchange sides.
    // An Orientation stored as a LONG counts as the SHORT it should be; one without a value counts
    // as none, whatever its value field holds.
    const Case cases[] = {{"jpg", 1}, {"jpg", 3}, {"jpg", 6}, {"jpg", 8}, {"jpg", 5}, {"jpg", 2}, {"jpg", 4},
                          {"jpg", 7}, {"png", 6}, {"png", 3}, {"jpg", 6, StoredAs::Long},
                          {"jpg", 1, StoredAs::NoValue}};
    for (const Case& c : cases) {
        const char* const storedNames[] = {"", "-long", "-no-value"};
        const std::string variant = std::to_string(c.orientation) + storedNames[static_cast<int>(c.stored)];
        const std::string name = std::string("camera-") + variant + "." + c.extension;
        SCOPED_TRACE(name);
        const bool jpeg = std::string(c.extension) == "jpg";
        const fs::path folder = scratch.path() / (std::string(c.extension) + variant);
        fs::create_directories(folder / "batch");
        const fs::path source = folder / name;
        if (jpeg) {
            ASSERT_TRUE(MakeCameraFile(source, c.orientation));
            ASSERT_TRUE(RestoreOrientation(source, c.stored));
        } else {
            // A PNG carries its EXIF in an eXIf chunk, without a thumbnail.
            const fs::path made = folder / "made.jpg";
            ASSERT_TRUE(MakeCameraFile(made, c.orientation));
            ASSERT_TRUE(RunsOk("convert " + Quote(made) + " -strip " + Quote(source) +
                               " && exiftool -q -overwrite_original -n -Orientation=" + std::to_string(c.orientation) +
                               " " + Quote(source)));
        }
        // The fixture is what a camera writes: every other viewer shows it upright (ImageMagick
        // reads no PNG's EXIF).
        if (jpeg) {
            ASSERT_EQ(SeeInAViewer(source), Upright());
            ASSERT_EQ(SeeThumbnail(source), Upright());
        }

        // Shown: the album's viewer and thumbnails (the fast one from the pixels, the other from
        // the EXIF thumbnail), the print path and the editor.
        ScopedPixelBuffer viewer, quick, full, print, composite;
        ASSERT_TRUE(DecodeImageFile(source, viewer));
        EXPECT_EQ(SeeBuffer(viewer), Upright()) << "viewer";
        ASSERT_NE(MakeThumbnail(source, 48, quick, true), kThumbnailFailed);
        EXPECT_EQ(SeeBuffer(quick).quarters, Upright().quarters) << "quick thumbnail " << SeeBuffer(quick);
        EXPECT_EQ(quick->width > quick->height, true);
        ASSERT_NE(MakeThumbnail(source, 24, full, false), kThumbnailFailed);
        EXPECT_EQ(SeeBuffer(full).quarters, Upright().quarters) << "thumbnail " << SeeBuffer(full);
        EXPECT_EQ(full->width > full->height, true);
        if (jpeg)
            EXPECT_TRUE(SeeBuffer(full).thumbnailColours) << "made from the EXIF thumbnail";
        ASSERT_TRUE(LoadBgra8Image(print, source));
        EXPECT_EQ(SeeBuffer(print), Upright()) << "print";
        COVDoc doc;
        ImageMetadata record;
        ASSERT_TRUE(OpenAsTheEditor(source, &doc, &record));
        ASSERT_TRUE(CompositeToBgra8(&doc, composite));
        EXPECT_EQ(SeeBuffer(composite), Upright()) << "editor";
        EXPECT_EQ(record.orientation, 1);

        // Written: each file, and what it should show.
        std::vector<std::pair<fs::path, Seen>> written;
        std::string error;
        const auto copy = [&](const char* suffix) {
            const fs::path to = folder / (std::string(suffix) + "." + c.extension);
            fs::copy_file(source, to, fs::copy_options::overwrite_existing);
            return to;
        };
        {
            const fs::path over = copy("saved-over");
            COVDoc opened;
            ImageMetadata kept;
            ScopedPixelBuffer picture;
            ASSERT_TRUE(OpenAsTheEditor(over, &opened, &kept));
            ASSERT_TRUE(CompositeToBgra8(&opened, picture));
            ASSERT_TRUE(SaveOverFile(over, GetImageFileType(over), picture, &kept, &error)) << error;
            written.emplace_back(over, Upright());
        }
        {
            const fs::path over = copy("turned-saved-over");
            COVDoc opened;
            ImageMetadata kept;
            ScopedPixelBuffer picture;
            ASSERT_TRUE(OpenAsTheEditor(over, &opened, &kept));
            ASSERT_TRUE(RotateDocument90CW(&opened));
            ASSERT_TRUE(CompositeToBgra8(&opened, picture));
            ASSERT_TRUE(SaveOverFile(over, GetImageFileType(over), picture, &kept, &error)) << error;
            written.emplace_back(over, TurnedRight());
        }
        {
            // "Save as JPEG" keeping every metadata item.
            JpegOptimizeParams block = DefaultJpegOptimizeParams();
            block.quality = 95;
            block.metadataPolicy = 2;
            block.outputFlags = kJpegOutputWriteFile;
            const fs::path as = folder / "saved-as.jpg";
            ASSERT_TRUE(SaveDocumentAsJpeg(as, block, &doc, &record, &error)) << error;
            written.emplace_back(as, Upright());
        }
        {
            // The batch, into a folder as JPEG files, with no scheme and with one that turns.
            std::mutex mutex;
            std::vector<BatchPhotoOutcome> outcomes;
            BatchPhotoLanes lanes(1, BatchPhotoLanes::GeneralOpenBytes(6000, 4000), [&](BatchPhotoOutcome outcome) {
                std::lock_guard<std::mutex> guard(mutex);
                outcomes.push_back(std::move(outcome));
            });
            BatchOutputRule rule;
            rule.intoSourceFolder = false;
            rule.outputFolder = folder / "batch";
            rule.naming.useSourceName = false;
            rule.naming.number = true;
            for (int i = 0; i < 2; ++i) {
                BatchPhotoJob job;
                job.entry = i;
                job.path = source;
                job.scheme = i == 0 ? nullptr : &turning;
                job.jpegBlock = DefaultBatchJpegBlock();
                ASSERT_EQ(MakeBatchTarget(rule, job.path, i, &job.target), BatchPathProblem::kNone);
                written.emplace_back(job.target.path, i == 0 ? Upright() : TurnedRight());
                lanes.Submit(std::move(job));
            }
            // A photo's outcome is handed over after its lane counts it finished: wait for both.
            ASSERT_TRUE(test_support::WaitUntil([&] {
                std::lock_guard<std::mutex> guard(mutex);
                return outcomes.size() == 2u && lanes.Unfinished() == 0;
            }, 60000));
            std::lock_guard<std::mutex> guard(mutex);
            ASSERT_EQ(outcomes.size(), 2u);
            for (const BatchPhotoOutcome& outcome : outcomes)
                EXPECT_EQ(outcome.result, BatchPhotoResult::kDone) << outcome.entry << " " << outcome.reason;
        }
        if (jpeg) {
            // The album's lossless turn acts on the photo as its thumbnail showed it.
            const fs::path turned = copy("album-turned");
            LosslessRotateRefusal refusal;
            ASSERT_TRUE(TurnJpegAsShownLossless(turned, 1, &refusal)) << static_cast<int>(refusal);
            written.emplace_back(turned, TurnedRight());
            EXPECT_EQ(SeeThumbnail(turned), TurnedRight()) << "its EXIF thumbnail";
            EXPECT_EQ(OrientationTags(turned), "") << "nothing turns the picture again";
            ScopedPixelBuffer again;
            ASSERT_NE(MakeThumbnail(turned, 24, again, false), kThumbnailFailed);
            EXPECT_EQ(SeeBuffer(again).quarters, TurnedRight().quarters) << "the album's thumbnail after the turn";
        }

        for (const auto& [file, expected] : written) {
            SCOPED_TRACE(file.filename().string());
            EXPECT_EQ(SeeInAViewer(file), expected) << "in another viewer";
            ScopedPixelBuffer back;
            ASSERT_TRUE(DecodeImageFile(file, back));
            EXPECT_EQ(SeeBuffer(back), expected) << "opened again";
            const std::string tags = OrientationTags(file);
            EXPECT_TRUE(AllSayUpright(tags)) << tags;
        }
    }
}

// The album's lossless turn turns the EXIF thumbnail with the photo, all of it: a thumbnail whose
// sides are no whole number of its blocks (107 rows of 16-row blocks) keeps every row, and an
// Orientation of the thumbnail's own directory goes with the main one, since the thumbnail is
// stored as the picture is.
TEST_F(UprightPhotosTest, TheAlbumTurnTurnsTheWholeThumbnailAndLeavesItNoOrientation)
{
    CameraSizes sizes;
    sizes.width = 320, sizes.height = 224;
    sizes.thumbnailWidth = 160, sizes.thumbnailHeight = 107;
    struct Case {
        const char* name;
        int orientation;
        const char* thumbnailTags;
    };
    const Case cases[] = {
        {"upright", 1, ""},
        {"on its side, thumbnail tagged too", 6, "-IFD1:Orientation=6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = scratch.path() / (std::string("thumbnail-") + std::to_string(c.orientation) + ".jpg");
        ASSERT_TRUE(MakeCameraFile(file, c.orientation, sizes, c.thumbnailTags));
        if (*c.thumbnailTags)
            ASSERT_EQ(Output("exiftool -s3 -n -IFD1:Orientation " + Quote(file)), "6\n");
        LosslessRotateRefusal refusal;
        ASSERT_TRUE(TurnJpegAsShownLossless(file, 1, &refusal)) << static_cast<int>(refusal);
        EXPECT_EQ(SeeInAViewer(file), (Seen{sizes.height, sizes.width, TurnedRight().quarters}));
        EXPECT_EQ(OrientationTags(file), "") << "nothing turns the picture or its thumbnail again";
        const fs::path thumbnail = scratch.path() / "extracted.jpg";
        ASSERT_TRUE(RunsOk("(exiftool -b -ThumbnailImage " + Quote(file) + " > " + Quote(thumbnail) + ")"));
        EXPECT_EQ(SeeInAViewer(thumbnail), (Seen{sizes.thumbnailHeight, sizes.thumbnailWidth, TurnedRight().quarters}))
            << "the whole thumbnail, turned as the photo";
    }
}

}  // namespace
}  // namespace upright_photos_test
