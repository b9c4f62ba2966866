#include "algorithms/filters/print_prepare.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "algorithms/filters/magick_ppm.h"
#include "algorithms/filters/photo_filter_test_util.h"
#include "core/colour.h"
#include "formats/pixel_file.h"

namespace print_prepare_test {
namespace {

namespace fs = std::filesystem;

class PrintPrepareTest : public PhotoFilterTest {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/print_prepare_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        PhotoFilterTest::TearDown();
    }

    std::string Path(const std::string& name) const { return (folder_ / name).string(); }

    // Saves an 8-bit photo as PNG and returns its path.
    std::string SavePhoto(const PixelBuffer* image, const std::string& name) const
    {
        const std::string path = Path(name + ".png");
        EXPECT_TRUE(SaveBgra8Image(image, path, false));
        return path;
    }

    std::string PhotoLike(int width, int height, const std::string& name) const
    {
        ScopedPixelBuffer image;
        EXPECT_TRUE(MakePhotoLike8(image, width, height));
        return SavePhoto(image, name);
    }

    PrintJob Job(const std::string& photo, int number, int width, int height, int mode, const std::string& out) const
    {
        PrintJob job;
        job.sourcePath = photo;
        job.outputPath = Path(out);
        job.width = width;
        job.height = height;
        job.cropMode = mode;
        job.sourceNumber = number;
        return job;
    }

    // A prepared file read back as the print dialog does (opaque Bgra8).
    static void ReadRaw(const fs::path& path, PixelBuffer* image)
    {
        ASSERT_TRUE(LoadRawBgr(image, path));
        ASSERT_NE(image->data, nullptr);
    }

    fs::path folder_;
};

// Flat grey with random detail in the columns [from, to).
void DetailBetween(PixelBuffer* image, int width, int height, int from, int to, uint32_t seed)
{
    ASSERT_TRUE(AllocBgra8Buffer(image, width, height));
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = Bgra8PixelAddress(image, x, y);
            const uint8_t v = x >= from && x < to ? static_cast<uint8_t>(random() % 256) : 120;
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
}

// A photo of the job's shape keeps its whole picture in every mode: all four files are the same
// plain resize, which ImageMagick's -resize matches; the photo is loaded once for all four.
TEST_F(PrintPrepareTest, EqualShapesKeepTheWholePictureInEveryMode)
{
    const std::string photo = PhotoLike(3000, 2000, "photo");
    CPrintPrepare print;
    for (int mode = 0; mode < 4; ++mode)
        print.jobs.push_back(Job(photo, 7, 1800, 1200, mode, "prt00" + std::to_string(mode)));
    ASSERT_EQ(RunDirect(print, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(print.photosLoaded, 1);
    ScopedPixelBuffer first;
    ReadRaw(print.jobs[0].outputPath, first);
    EXPECT_EQ(first->width, 1800);
    EXPECT_EQ(first->height, 1200);
    for (int mode = 1; mode < 4; ++mode) {
        ScopedPixelBuffer other;
        ReadRaw(print.jobs[mode].outputPath, other);
        EXPECT_TRUE(SameImage(first, other)) << mode;
    }
    if (!MagickInstalled())
        GTEST_SKIP() << "ImageMagick is not installed";
    ScopedPixelBuffer ours, theirs;
    const std::string raw = "-size 1800x1200+8 -depth 8 'bgr:" + print.jobs[0].outputPath.string() + "'";
    ASSERT_TRUE(RunMagick(raw, Path("ours.ppm"), ours));
    ASSERT_TRUE(RunMagick("'" + photo + "' -resize '1800x1200!'", Path("theirs.ppm"), theirs));
    RecordProperty("resize_mean_abs_diff", std::to_string(MeanAbsDiff8(ours, theirs)));
    EXPECT_LT(MeanAbsDiff8(ours, theirs), 2.0);
    EXPECT_GT(Psnr8(ours, theirs), 30.0);
}

// The crop of mode 0 and the white extension of mode 1 against ImageMagick's -crop and -extent,
// each followed by -resize, reading our files as raw BGR.
TEST_F(PrintPrepareTest, CropAndExtentMatchImageMagick)
{
    if (!MagickInstalled())
        GTEST_SKIP() << "ImageMagick is not installed";
    const std::string landscape = PhotoLike(1200, 900, "landscape");
    const std::string square = PhotoLike(2000, 2000, "square");
    struct Case {
        std::string photo;
        int width, height, mode;
        std::string magick;
    };
    const Case cases[] = {
        {landscape, 600, 600, kPrintCropToShape, "-crop 900x900+150+0 +repage -resize '600x600!'"},
        {landscape, 800, 400, kPrintCropToShape, "-crop 1200x600+0+150 +repage -resize '800x400!'"},
        {square, 3000, 2000, kPrintFitWithWhite, "-background white -extent 3000x2000-500+0"},
        {square, 1500, 1000, kPrintFitWithWhite, "-background white -extent 3000x2000-500+0 -resize '1500x1000!'"},
        {landscape, 700, 1000, kPrintFitWithWhite, "-background white -extent 1285x900-42+0 -resize '1000x700!'"},
    };
    int number = 0;
    for (const Case& c : cases) {
        CPrintPrepare print;
        print.jobs.push_back(Job(c.photo, number, c.width, c.height, c.mode, "prt" + std::to_string(number)));
        ++number;
        ASSERT_EQ(RunDirect(print, nullptr, nullptr, nullptr), 1) << c.magick;
        const PrintJob& job = print.jobs[0];
        ScopedPixelBuffer ours, theirs;
        const std::string raw = "-size " + std::to_string(job.width) + "x" + std::to_string(job.height) +
                                "+8 -depth 8 'bgr:" + job.outputPath.string() + "'";
        ASSERT_TRUE(RunMagick(raw, Path("ours.ppm"), ours)) << c.magick;
        ASSERT_TRUE(RunMagick("'" + c.photo + "' " + c.magick, Path("theirs.ppm"), theirs)) << c.magick;
        RecordProperty("mean_abs_diff_" + std::to_string(number), std::to_string(MeanAbsDiff8(ours, theirs)));
        EXPECT_LT(MeanAbsDiff8(ours, theirs), 2.0) << c.magick;
        EXPECT_GT(Psnr8(ours, theirs), 30.0) << c.magick;
    }
}

TEST_F(PrintPrepareTest, FitWithWhiteAddsFiveHundredWhiteColumnsEachSide)
{
    const std::string photo = PhotoLike(2000, 2000, "square");
    CPrintPrepare print;
    print.jobs.push_back(Job(photo, 1, 3000, 2000, kPrintFitWithWhite, "prt000"));
    ASSERT_EQ(RunDirect(print, nullptr, nullptr, nullptr), 1);
    ScopedPixelBuffer out, original;
    ReadRaw(print.jobs[0].outputPath, out);
    ASSERT_EQ(out->width, 3000);
    ASSERT_EQ(out->height, 2000);
    ASSERT_TRUE(LoadBgra8Image(original, photo));
    for (int y = 0; y < 2000; y += 37)
        for (int x = 0; x < 3000; x += 13) {
            const uint8_t* p = Bgra8PixelAddress(out, x, y);
            if (x < 500 || x >= 2500) {
                ASSERT_EQ(p[0] + p[1] + p[2], 3 * 255) << x << "," << y;
            } else {
                const uint8_t* q = Bgra8PixelAddress(original, x - 500, y);
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(p[c], q[c], 1) << x << "," << y;
            }
        }
}

TEST_F(PrintPrepareTest, PortraitPhotoIsPreparedInPortraitAndFoundEitherWay)
{
    const std::string photo = PhotoLike(400, 600, "portrait");
    CPrintPrepare print;
    EXPECT_EQ(print.FindPrepared(photo, 1200, 1800), nullptr);
    print.jobs.push_back(Job(photo, 3, 1800, 1200, kPrintCropToShape, "prt000"));
    ASSERT_EQ(RunDirect(print, nullptr, nullptr, nullptr), 1);
    ScopedPixelBuffer out;
    ReadRaw(print.jobs[0].outputPath, out);
    EXPECT_EQ(out->width, 1200);
    EXPECT_EQ(out->height, 1800);
    for (auto size : {std::pair{1800, 1200}, std::pair{1200, 1800}}) {
        const fs::path* found = print.FindPrepared(photo, size.first, size.second);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(*found, print.jobs[0].outputPath);
    }
    EXPECT_EQ(print.FindPrepared(photo, 1800, 1800), nullptr);
    EXPECT_EQ(print.FindPrepared(Path("other.png"), 1800, 1200), nullptr);
}

// Smart crop keeps the window with the most edges. The profiles belong to the photo in hand even
// when its first job did not need them.
TEST_F(PrintPrepareTest, SmartCropChoosesTheDetailedWindowOfEachPhoto)
{
    ScopedPixelBuffer left8, right8;
    DetailBetween(left8, 400, 200, 0, 60, 1);
    DetailBetween(right8, 400, 200, 340, 400, 2);
    const std::string left = SavePhoto(left8, "left");
    const std::string right = SavePhoto(right8, "right");
    CPrintPrepare print;
    print.jobs.push_back(Job(left, 1, 200, 200, kPrintSmartCrop, "prt000"));
    print.jobs.push_back(Job(right, 2, 200, 200, kPrintCropToShape, "prt001"));
    print.jobs.push_back(Job(right, 2, 200, 200, kPrintSmartCrop, "prt002"));
    ASSERT_EQ(RunDirect(print, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(print.photosLoaded, 2);
    // The window is found again in the photo by its pixels. The border column of the edge plane is
    // 0, so a window one column short of the right edge scores as high and, being first, wins.
    auto windowStart = [](const PixelBuffer* out, const PixelBuffer* photo) {
        for (int s = 0; s + out->width <= photo->width; ++s) {
            bool same = true;
            for (int y = 0; y < out->height && same; y += 5)
                for (int x = 0; x < out->width && same; x += 3)
                    same = std::abs(Bgra8PixelAddress(out, x, y)[1] - Bgra8PixelAddress(photo, s + x, y)[1]) <= 1;
            if (same)
                return s;
        }
        return -1;
    };
    ScopedPixelBuffer first, second;
    ReadRaw(print.jobs[0].outputPath, first);
    ReadRaw(print.jobs[2].outputPath, second);
    EXPECT_EQ(windowStart(first, left8), 0);
    const int start = windowStart(second, right8);
    EXPECT_TRUE(start == 199 || start == 200) << start;
}

// Content-aware jobs narrow the photo by seam carving: the textured object keeps its width, on a
// freshly loaded photo and on one an earlier job loaded.
TEST_F(PrintPrepareTest, ContentAwareJobKeepsTheObject)
{
    ScopedPixelBuffer scene8;
    DetailBetween(scene8, 300, 200, 150, 230, 3);
    const std::string photo = SavePhoto(scene8, "scene");
    CPrintPrepare print;
    print.jobs.push_back(Job(photo, 1, 200, 200, kPrintContentAware, "prt000"));
    print.jobs.push_back(Job(photo, 2, 200, 200, kPrintCropToShape, "prt001"));
    print.jobs.push_back(Job(photo, 2, 200, 200, kPrintContentAware, "prt002"));
    ASSERT_EQ(RunDirect(print, nullptr, nullptr, nullptr), 1);
    for (int job : {0, 2}) {
        ScopedPixelBuffer out;
        ReadRaw(print.jobs[job].outputPath, out);
        ASSERT_EQ(out->width, 200);
        int textured = 0;
        for (int x = 0; x < 200; ++x) {
            bool detail = false;
            for (int y = 0; y < 200 && !detail; ++y)
                detail = std::abs(Bgra8PixelAddress(out, x, y)[1] - 120) > 12;
            textured += detail;
        }
        EXPECT_NEAR(textured, 80, 4) << job;
    }
}

TEST_F(PrintPrepareTest, FailingJobStopsTheRunAndIsNotFound)
{
    const std::string a = PhotoLike(300, 200, "a");
    const std::string b = PhotoLike(300, 200, "b");
    ScopedPixelBuffer b8;
    ASSERT_TRUE(LoadBgra8Image(b8, b));
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            Bgra8PixelAddress(b8, x, y)[0] = 255;  // b differs from a
    ASSERT_TRUE(SaveBgra8Image(b8, b, false));

    struct Case {
        const char* what;
        PrintJob bad;
    };
    const Case cases[] = {
        {"missing photo", Job(Path("missing.png"), 2, 150, 100, kPrintCropToShape, "prt001")},
        {"unknown mode", Job(a, 1, 150, 100, 4, "prt001")},
        {"empty size", Job(a, 1, 0, 100, kPrintCropToShape, "prt001")},
        {"no folder", Job(a, 1, 150, 100, kPrintCropToShape, "nowhere/prt001")},
    };
    for (const Case& c : cases) {
        CPrintPrepare print;
        print.jobs.push_back(Job(a, 1, 150, 100, kPrintCropToShape, "prt000"));
        print.jobs.push_back(c.bad);
        print.jobs.push_back(Job(a, 1, 150, 100, kPrintFitWithWhite, "prt002"));
        EXPECT_EQ(RunDirect(print, nullptr, nullptr, nullptr), 0) << c.what;
        EXPECT_EQ(print.failedJob, 1) << c.what;
        EXPECT_NE(print.FindPrepared(a, 150, 100), nullptr) << c.what;
        EXPECT_FALSE(fs::exists(print.jobs[1].outputPath)) << c.what;
        EXPECT_FALSE(fs::exists(print.jobs[2].outputPath)) << c.what;
        // A later run whose first job fails finds nothing of the earlier run.
        print.jobs.erase(print.jobs.begin());
        EXPECT_EQ(RunDirect(print, nullptr, nullptr, nullptr), 0) << c.what;
        EXPECT_EQ(print.failedJob, 0);
        EXPECT_EQ(print.FindPrepared(a, 150, 100), nullptr) << c.what;
    }

    // A photo number whose load failed is loaded again, never served by the photo before it.
    CPrintPrepare print;
    print.jobs = {Job(a, 1, 300, 200, kPrintCropToShape, "prt010")};
    ASSERT_EQ(RunDirect(print, nullptr, nullptr, nullptr), 1);
    print.jobs = {Job(Path("missing.png"), 2, 300, 200, kPrintCropToShape, "prt011")};
    ASSERT_EQ(RunDirect(print, nullptr, nullptr, nullptr), 0);
    print.jobs = {Job(b, 2, 300, 200, kPrintCropToShape, "prt012")};
    ASSERT_EQ(RunDirect(print, nullptr, nullptr, nullptr), 1);
    ScopedPixelBuffer out;
    ReadRaw(print.jobs[0].outputPath, out);
    EXPECT_EQ(Bgra8PixelAddress(out, 10, 10)[0], 255);
}

}  // namespace
}  // namespace print_prepare_test
