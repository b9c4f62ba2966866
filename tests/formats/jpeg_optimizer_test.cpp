// The JPEG size optimiser: the stored block, the preparation steps, the DCT-domain analysis and
// the encoded files as outside tools read them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/filters/photo_fixtures.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/convolution.h"
#include "core/dct8x8.h"
#include "core/text16.h"
#include "formats/codecs/jpeg/raster_image_jpg.h"
#include "formats/image_codec.h"
#include "formats/jpeg_optimizer.h"
#include "open_test_support.h"

namespace jpeg_optimizer_test {
namespace {

using open_test::Quote;
using open_test::RunTool;
using open_test::TempFolder;

class JpegOptimizerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildGammaTables(); }

    JpegOptimizerTest()
    {
        block = DefaultJpegOptimizeParams();
        block.quality = 85;
        block.source = source;
        block.working = working;
    }

    void SetPath(const std::filesystem::path& path)
    {
        const std::u16string text = PathToUtf16(path);
        ASSERT_LT(text.size(), static_cast<size_t>(kJpegOutputPathUnits));
        std::memset(block.outputPath, 0, sizeof block.outputPath);
        std::copy(text.begin(), text.end(), block.outputPath);
        block.outputFlags = kJpegOutputWriteFile;
    }

    int Run()
    {
        optimiser.params = &block;
        return optimiser.Run();
    }

    // A photo-like picture with fine noise, so that sizes move with the quality.
    void MakeNoisyPhoto(int width, int height, double sigma = 6)
    {
        ASSERT_TRUE(MakePhotoLike8(source, width, height));
        AddGaussianNoise8(source, sigma, 7);
    }

    ScopedPixelBuffer source;
    ScopedPixelBuffer working;
    JpegOptimizeParams block {};
    CJpegOptimize optimiser;
    TempFolder folder;
};

void FillFlat(PixelBuffer* image, int width, int height, uint8_t b, uint8_t g, uint8_t r)
{
    ASSERT_TRUE(AllocBgra8Buffer(image, width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = Bgra8PixelAddress(image, x, y);
            p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
        }
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- the stored block ---------------------------------------------------------------------------

TEST(JpegOptimizeParamsTest, PresetBodyDropsImageReferencesAndTerminatesThePath)
{
    std::vector<uint8_t> body(sizeof(JpegOptimizeParams), 0xAB);
    JpegOptimizeParams read {};
    EXPECT_FALSE(JpegOptimizeParamsFromPreset(body.data(), body.size() - 1, &read));
    ASSERT_TRUE(JpegOptimizeParamsFromPreset(body.data(), body.size(), &read));
    EXPECT_EQ(read.source, nullptr);
    EXPECT_EQ(read.working, nullptr);
    EXPECT_EQ(read.thirdImage, nullptr);
    EXPECT_EQ(read.outputPath[kJpegOutputPathUnits - 1], 0);
    EXPECT_EQ(read.quality, static_cast<int32_t>(0xABABABAB));
    EXPECT_EQ(read.reserved[255], 0xAB);  // carried over untouched
    EXPECT_NE(CheckJpegOptimizeParams(read), nullptr);

    const JpegOptimizeParams fresh = DefaultJpegOptimizeParams();
    EXPECT_EQ(fresh.kind, 2);
    EXPECT_EQ(fresh.reserved[0], 0);
}

TEST(JpegOptimizeParamsTest, FieldsOutsideTheirRangesAreRefused)
{
    struct Case {
        const char* name;
        void (*change)(JpegOptimizeParams*);
    };
    const Case cases[] = {
        {"quality 0", [](JpegOptimizeParams* p) { p->quality = 0; }},
        {"quality 101", [](JpegOptimizeParams* p) { p->quality = 101; }},
        {"quality 150 (would read as full chroma 50)", [](JpegOptimizeParams* p) { p->quality = 150; }},
        {"chroma 3", [](JpegOptimizeParams* p) { p->chromaMode = 3; }},
        {"metadata policy 3", [](JpegOptimizeParams* p) { p->metadataPolicy = 3; }},
        {"smoothing -1", [](JpegOptimizeParams* p) { p->smoothing = -1; }},
        {"smoothing 101", [](JpegOptimizeParams* p) { p->smoothing = 101; }},
        {"resize mode 5", [](JpegOptimizeParams* p) { p->resizeMode = 5; }},
        {"resize to 0", [](JpegOptimizeParams* p) { p->resizeMode = kJpegResizeWidth; p->resizeValue = 0; }},
        {"target mode 3", [](JpegOptimizeParams* p) { p->targetMode = 3; }},
        {"target 0 KB", [](JpegOptimizeParams* p) { p->targetMode = kJpegTargetShrink; p->targetKB = 0; }},
        {"path without end", [](JpegOptimizeParams* p) { std::fill_n(p->outputPath, kJpegOutputPathUnits, u'a'); }},
    };
    JpegOptimizeParams good = DefaultJpegOptimizeParams();
    good.quality = 75;
    good.targetKB = 0;  // ignored without a target mode
    EXPECT_EQ(CheckJpegOptimizeParams(good), nullptr);
    for (const Case& c : cases) {
        JpegOptimizeParams p = good;
        c.change(&p);
        EXPECT_NE(CheckJpegOptimizeParams(p), nullptr) << c.name;
    }
}

TEST_F(JpegOptimizerTest, RefusedBlocksWriteNoFile)
{
    MakeNoisyPhoto(64, 48);
    const auto path = folder / "out.jpg";
    SetPath(path);
    // Target mode 3 would otherwise encode, skip the write and report success.
    block.targetMode = 3;
    block.targetKB = 1;
    EXPECT_EQ(Run(), 0);
    EXPECT_FALSE(optimiser.LastError().empty());
    block.targetMode = 0;
    block.quality = 150;
    EXPECT_EQ(Run(), 0);
    block.quality = 80;
    block.working = source;  // the working image must not be the source
    EXPECT_EQ(Run(), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// --- preparation --------------------------------------------------------------------------------

TEST(JpegPreparedSizeTest, ResizeModesGiveTheirSizes)
{
    struct Case {
        int width, height, mode, value, expectWidth, expectHeight;
    };
    const Case cases[] = {
        {4000, 3000, kJpegResizeWidth, 800, 800, 600},
        {600, 400, kJpegResizeWidth, 800, 600, 400},  // larger than the source: copied
        {3000, 4000, kJpegResizeHeight, 1000, 750, 1000},
        {4000, 3000, kJpegResizeLongSide, 1000, 1000, 750},
        {3000, 4000, kJpegResizeLongSide, 1000, 750, 1000},
        {4000, 3000, kJpegResizePixelCount, 10000, 115, 86},
        {4000, 3000, kJpegResizePixelCount, 50, 10, 10},
        {4000, 3000, kJpegResizePixelCount, 12000000, 4000, 3000},
        {1000, 2, kJpegResizeWidth, 100, 100, 1},  // the short side keeps one row
        {4000, 3000, kJpegResizeNone, 100, 4000, 3000},
    };
    for (const Case& c : cases) {
        int64_t w = 0, h = 0;
        JpegPreparedSize(c.width, c.height, c.mode, c.value, &w, &h);
        EXPECT_EQ(w, c.expectWidth) << c.width << "x" << c.height << " mode " << c.mode << " value " << c.value;
        EXPECT_EQ(h, c.expectHeight) << c.width << "x" << c.height << " mode " << c.mode << " value " << c.value;
    }
}

TEST_F(JpegOptimizerTest, PreparingResamplesOrCopiesTheSource)
{
    FillFlat(source, 400, 300, 90, 120, 150);
    block.resizeMode = kJpegResizeLongSide;
    block.resizeValue = 80;
    optimiser.block = block;
    ASSERT_TRUE(optimiser.PrepareImage());
    ASSERT_EQ(working->width, 80);
    ASSERT_EQ(working->height, 60);
    // A flat picture stays flat through the resampler and the dither.
    for (int y = 0; y < 60; y += 7)
        for (int x = 0; x < 80; x += 7)
            EXPECT_NEAR(Bgra8PixelAddress(working, x, y)[2], 150, 1) << x << "," << y;

    MakeNoisyPhoto(40, 30);
    block.resizeValue = 40;
    optimiser.block = block;
    ASSERT_TRUE(optimiser.PrepareImage());
    EXPECT_EQ(std::memcmp(working->data, source->data, static_cast<size_t>(source->byteCount)), 0);
}

TEST(NeedsFullChromaTest, FlatGreySubsamplesAndColouredStripesDoNot)
{
    BuildGammaTables();
    ScopedPixelBuffer image;
    FillFlat(image, 64, 64, 128, 128, 128);
    EXPECT_FALSE(NeedsFullChroma(image));
    // One-pixel red and blue columns: all chroma detail at the highest frequency.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = Bgra8PixelAddress(image, x, y);
            p[0] = x % 2 ? 255 : 0;
            p[1] = 0;
            p[2] = x % 2 ? 0 : 255;
        }
    EXPECT_TRUE(NeedsFullChroma(image));
    // The same stripes a column wide but in grey carry no chroma.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = Bgra8PixelAddress(image, x, y);
            p[0] = p[1] = p[2] = x % 2 ? 230 : 20;
        }
    EXPECT_FALSE(NeedsFullChroma(image));
    FillFlat(image, 3, 40, 128, 128, 128);
    EXPECT_TRUE(NeedsFullChroma(image));
}

TEST_F(JpegOptimizerTest, SmoothingMixesTheInteriorWithTheBlurAndKeepsTheBorder)
{
    MakeNoisyPhoto(24, 20, 30);
    ASSERT_TRUE(CopyBgra8Buffer(working, source));
    block.smoothing = 0;
    optimiser.block = block;
    ASSERT_TRUE(optimiser.Smooth());
    EXPECT_EQ(std::memcmp(working->data, source->data, static_cast<size_t>(source->byteCount)), 0);

    block.smoothing = 100;
    optimiser.block = block;
    ASSERT_TRUE(optimiser.Smooth());
    static const int kWeights[5][5] = {
        {1, 2, 2, 2, 1}, {2, 4, 4, 4, 2}, {2, 4, 8, 4, 2}, {2, 4, 4, 4, 2}, {1, 2, 2, 2, 1}};
    auto at = [&](int x, int y, int c) {
        return static_cast<int>(Bgra8PixelAddress(source, std::clamp(x, 0, 23), std::clamp(y, 0, 19))[c]);
    };
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x)
            for (int c = 0; c < 4; ++c) {
                int expected = at(x, y, c);
                if (c < 3 && x > 0 && y > 0 && x < 23 && y < 19) {
                    int sum = 0;
                    for (int j = 0; j < 5; ++j)
                        for (int i = 0; i < 5; ++i)
                            sum += kWeights[j][i] * at(x + i - 2, y + j - 2, c);
                    expected = std::clamp(sum / 68, 0, 255);
                }
                ASSERT_EQ(Bgra8PixelAddress(working, x, y)[c], expected) << x << "," << y << " channel " << c;
            }
}

// --- the DCT domain -----------------------------------------------------------------------------

TEST(ShrinkBlockCoefficientsTest, ThresholdFollowsTheBlockLevel)
{
    // Mean level 255 (DC 8 x 255): b = (127/128)^3, so index 1 loses 3 and index 63 loses 31.
    int16_t bright[64] = {};
    bright[0] = 2040;
    bright[1] = 10;
    bright[2] = -10;
    bright[3] = 2;
    bright[63] = 40;
    ShrinkBlockCoefficients(bright);
    EXPECT_EQ(bright[0], 2040);
    EXPECT_EQ(bright[1], 7);
    EXPECT_EQ(bright[2], -5);  // sqrt(2) x 4 x 0.977 = 5.5
    EXPECT_EQ(bright[3], 0);
    EXPECT_EQ(bright[63], 40 - static_cast<int>(std::sqrt(63.0) * 4 * std::pow(127.0 / 128, 3)));

    // Mean level 128 keeps everything; black (level 0) takes an eighth of the bright threshold.
    int16_t grey[64], dark[64];
    for (int k = 0; k < 64; ++k)
        grey[k] = dark[k] = static_cast<int16_t>(k % 2 ? 9 : -9);
    grey[0] = 1024;
    dark[0] = 0;
    int16_t greyBefore[64];
    std::memcpy(greyBefore, grey, sizeof grey);
    ShrinkBlockCoefficients(grey);
    EXPECT_EQ(std::memcmp(grey, greyBefore, sizeof grey), 0);
    ShrinkBlockCoefficients(dark);
    EXPECT_EQ(dark[63], 9 - static_cast<int>(std::sqrt(63.0) * 4 * 0.125));

    // A DC far outside the sample range is handled without overflow.
    int16_t wild[64] = {};
    wild[0] = INT16_MIN;
    wild[5] = INT16_MAX;
    ShrinkBlockCoefficients(wild);
    EXPECT_EQ(wild[5], 0);
}

TEST_F(JpegOptimizerTest, BlockRoundTripKeepsMidGreyDetailAndSoftensBrightBlocks)
{
    // Left half mid-grey texture, right half bright texture, each of 8 x 8 blocks; a 4-pixel strip
    // at the right and bottom forms no full block and must stay as it was.
    const int width = 68, height = 36;
    ASSERT_TRUE(AllocBgra8Buffer(working, width, height));
    std::mt19937 random(3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = Bgra8PixelAddress(working, x, y);
            const int base = x < 32 ? 128 : 244;
            p[0] = static_cast<uint8_t>(100 + x);      // Cr
            p[1] = static_cast<uint8_t>(60 + y);       // Cb
            p[2] = static_cast<uint8_t>(base + static_cast<int>(random() % 9) - 4);  // Y
            p[3] = 200;
        }
    ScopedPixelBuffer before;
    ASSERT_TRUE(CopyBgra8Buffer(before, working));
    block.shrinkCoefficients = 1;
    optimiser.block = block;
    ASSERT_TRUE(optimiser.AnalyseBlocks());

    int greyChanged = 0, brightDeviationBefore = 0, brightDeviationAfter = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* a = Bgra8PixelAddress(before, x, y);
            const uint8_t* b = Bgra8PixelAddress(working, x, y);
            ASSERT_EQ(a[0], b[0]);
            ASSERT_EQ(a[1], b[1]);
            ASSERT_EQ(a[3], b[3]);
            if (x >= 64 || y >= 32) {
                ASSERT_EQ(a[2], b[2]) << "partial block at " << x << "," << y;
            } else if (x < 32) {
                ASSERT_NEAR(a[2], b[2], 1) << x << "," << y;  // transform round trip only
                greyChanged += a[2] != b[2];
            } else {
                brightDeviationBefore += std::abs(a[2] - 244);
                brightDeviationAfter += std::abs(b[2] - 244);
            }
        }
    EXPECT_LT(greyChanged, 32 * 32 / 4);
    EXPECT_LT(brightDeviationAfter, brightDeviationBefore * 3 / 4);
}

TEST_F(JpegOptimizerTest, AdaptiveTableMixesRowOrderValuesWithZigzagMeans)
{
    block.adaptiveTable = 1;
    optimiser.block = block;
    int64_t means[64];
    for (int k = 0; k < 64; ++k)
        means[k] = 10;
    means[0] = 0;
    means[5] = 40;  // the largest mean
    means[7] = 0;
    optimiser.BuildQuantTable(means);
    const uint32_t* t = optimiser.adaptiveTable.values;
    EXPECT_EQ(t[0], kStandardLuminanceQuant[0]);
    // Zigzag 1 is row 0 column 1 (radius 1); the value is the row-order S[1] = 11.
    EXPECT_EQ(t[1], 44u);
    // Zigzag 2 is row 1 column 0 (radius 1), but S[2] is row 0 column 2: 10.
    EXPECT_EQ(t[2], 40u);
    // Zigzag 3 is row 2 column 0 (radius 2); S[3] = 16.
    EXPECT_EQ(t[3], 32u);
    // Zigzag 5 holds the largest mean; zigzag 5 is row 0 column 2 (radius 2); S[5] = 40.
    EXPECT_EQ(t[5], 20u);
    EXPECT_EQ(t[7], 255u);  // a mean of 0
    // Capped at 255: zigzag 63 is row 7 column 7, S[63] = 99, 99 x 4 / 9.9 = 40.
    EXPECT_EQ(t[63], static_cast<uint32_t>(99.0 * 4 / std::sqrt(98.0) + 0.5));

    block.adaptiveTable = 0;
    optimiser.block = block;
    optimiser.BuildQuantTable(means);
    EXPECT_EQ(std::memcmp(t, kStandardLuminanceQuant, sizeof kStandardLuminanceQuant), 0);
}

TEST_F(JpegOptimizerTest, PictureWithoutAFullBlockGetsTheStandardTable)
{
    MakeNoisyPhoto(7, 40);
    block.adaptiveTable = 1;
    block.outputFlags = kJpegOutputMemoryOnly;
    ASSERT_EQ(Run(), 1) << optimiser.LastError();
    EXPECT_EQ(std::memcmp(optimiser.adaptiveTable.values, kStandardLuminanceQuant, sizeof kStandardLuminanceQuant), 0);
}

// --- encoded files ------------------------------------------------------------------------------

TEST_F(JpegOptimizerTest, IdentifyReadsOurQualityAndChroma)
{
    DV_REQUIRE_TOOL("identify");
    struct Case {
        int quality;
        uint8_t chroma;
        bool stripes;
        const char* expect;
    };
    const Case cases[] = {
        {85, kJpegChromaSubsampled, false, "85 2x2,1x1,1x1"},
        {60, kJpegChromaFull, false, "60 1x1,1x1,1x1"},
        {92, kJpegChromaAuto, true, "92 1x1,1x1,1x1"},
        {92, kJpegChromaAuto, false, "92 2x2,1x1,1x1"},
    };
    for (const Case& c : cases) {
        // A smooth colour gradient, with red on every second column for the striped case.
        ASSERT_TRUE(AllocBgra8Buffer(source, 96, 64));
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 96; ++x) {
                uint8_t* p = Bgra8PixelAddress(source, x, y);
                p[0] = static_cast<uint8_t>(40 + 2 * x), p[1] = static_cast<uint8_t>(60 + 2 * y), p[2] = 120, p[3] = 255;
                if (c.stripes && x % 2 == 0)
                    p[2] = 255;
            }
        const auto path = folder / ("q" + std::to_string(c.quality) + ".jpg");
        SetPath(path);
        block.quality = c.quality;
        block.chromaMode = c.chroma;
        ASSERT_EQ(Run(), 1) << optimiser.LastError();
        EXPECT_EQ(RunTool("identify -format '%Q %[jpeg:sampling-factor]' " + Quote(path.string())), c.expect);
    }
}

// The luminance table (table 0) as djpeg prints it, in row order.
std::vector<uint32_t> LuminanceTableOf(const std::filesystem::path& path)
{
    std::istringstream out(RunTool("(djpeg -verbose -verbose -outfile /dev/null " + Quote(path.string()) + " 2>&1)"));
    std::string line;
    std::vector<uint32_t> table;
    bool inTable = false;
    while (std::getline(out, line)) {
        if (line.find("Define Quantization Table 0") != std::string::npos) {
            inTable = true;
            continue;
        }
        if (!inTable)
            continue;
        std::istringstream numbers(line);
        uint32_t value = 0;
        int count = 0;
        while (numbers >> value)
            table.push_back(value), ++count;
        if (count == 0 || table.size() >= 64)
            break;
    }
    return table;
}

TEST_F(JpegOptimizerTest, DjpegShowsTheAdaptiveLuminanceTable)
{
    DV_REQUIRE_TOOL("djpeg");
    MakeNoisyPhoto(256, 192, 4);
    const auto path = folder / "adaptive.jpg";
    SetPath(path);
    block.quality = 50;  // the library's scaling is 100 % at quality 50: the table goes in as built
    block.adaptiveTable = 1;
    ASSERT_EQ(Run(), 1) << optimiser.LastError();
    ASSERT_FALSE(optimiser.standardTablesWon);
    const std::vector<uint32_t> written = LuminanceTableOf(path);
    ASSERT_EQ(written.size(), 64u);
    std::vector<uint32_t> expected(optimiser.adaptiveTable.values, optimiser.adaptiveTable.values + 64);
    for (uint32_t& v : expected)
        v = std::clamp<uint32_t>(v, 1, 255);
    EXPECT_EQ(written, expected);
    EXPECT_NE(written, std::vector<uint32_t>(kStandardLuminanceQuant, kStandardLuminanceQuant + 64));

    // Without the option the same picture carries the standard table.
    block.adaptiveTable = 0;
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(LuminanceTableOf(path), std::vector<uint32_t>(kStandardLuminanceQuant, kStandardLuminanceQuant + 64));
}

TEST_F(JpegOptimizerTest, QualitySearchFitsTheTargetAndOneStepMoreWouldNot)
{
    MakeNoisyPhoto(192, 128);
    ScopedPixelBuffer scratch;
    for (bool adaptive : {false, true}) {
        for (int32_t targetKB : {1, 2, 4}) {
            const auto path = folder / "search.jpg";
            SetPath(path);
            block.quality = 90;
            block.adaptiveTable = adaptive;
            block.targetMode = kJpegTargetSearchQuality;
            block.targetKB = targetKB;
            ASSERT_EQ(Run(), 1) << optimiser.LastError();
            const int found = optimiser.foundQuality;
            ASSERT_GT(found, 1);
            ASSERT_LT(found, 90);
            const int64_t limit = int64_t{block.targetKB} * 1024;
            EXPECT_LE(static_cast<int64_t>(std::filesystem::file_size(path)), limit);
            EXPECT_GT(optimiser.EncodeToMemory(source, scratch, found + 1, adaptive && !optimiser.standardTablesWon,
                                               false),
                      limit)
                << "quality " << found + 1 << " would also fit " << limit;
            // The working image holds the written picture as decoded.
            PixelBuffer decoded;
            InitPixelBuffer(&decoded);
            ASSERT_TRUE(DecodeWithSystemCodec(path, &decoded));
            EXPECT_EQ(decoded.width, working->width);
            FreePixelBuffer(&decoded);
        }
    }
}

TEST_F(JpegOptimizerTest, QualitySearchEndsAtTheQualityThatJustFits)
{
    MakeNoisyPhoto(480, 360);
    block.quality = 80;
    block.outputFlags = kJpegOutputMemoryOnly;
    optimiser.block = block;
    ScopedPixelBuffer scratch;
    const uint32_t at79 = optimiser.EncodeToMemory(source, scratch, 79, false, false);
    const uint32_t at80 = optimiser.EncodeToMemory(source, scratch, 80, false, false);
    ASSERT_LT(at79, at80);
    // A target of whole KB that 79 meets and 80 exceeds.
    const int32_t kb = static_cast<int32_t>((at79 + 1023) / 1024);
    if (int64_t{kb} * 1024 >= at80)
        GTEST_SKIP() << "79 and 80 fall into the same KB for this picture";
    block.targetMode = kJpegTargetSearchQuality;
    block.targetKB = kb;
    ASSERT_EQ(Run(), 1) << optimiser.LastError();
    EXPECT_EQ(optimiser.foundQuality, 79);
}

// The search keeps the bytes of its best encoding for the file and the preview: they must be the
// encoding of the quality found, whether the caller finishes the file or not.
TEST_F(JpegOptimizerTest, QualitySearchWritesTheEncodingOfTheQualityFound)
{
    MakeNoisyPhoto(200, 150);
    for (const bool finished : {false, true}) {
        SCOPED_TRACE(finished ? "finished by the caller" : "written as encoded");
        optimiser.finishFile = nullptr;
        if (finished)
            optimiser.finishFile = [](std::vector<uint8_t>*) { return true; };
        const auto searched = folder / "searched.jpg";
        SetPath(searched);
        block.quality = 95;
        block.targetMode = kJpegTargetSearchQuality;
        block.targetKB = 5;
        ASSERT_EQ(Run(), 1) << optimiser.LastError();
        const int found = optimiser.foundQuality;
        ASSERT_GT(found, 1);
        ASSERT_LT(found, 95);
        ScopedPixelBuffer preview;
        ASSERT_TRUE(CopyBgra8Buffer(preview, working));
        const uint32_t size = optimiser.encodedSize;

        const auto direct = folder / "direct.jpg";
        SetPath(direct);
        block.quality = found;
        block.targetMode = kJpegTargetNone;
        ASSERT_EQ(Run(), 1) << optimiser.LastError();
        EXPECT_EQ(ReadBytes(searched), ReadBytes(direct));
        EXPECT_EQ(size, optimiser.encodedSize);
        ASSERT_EQ(preview->byteCount, working->byteCount);
        EXPECT_EQ(std::memcmp(preview->data, working->data, static_cast<size_t>(preview->byteCount)), 0);
    }
}

TEST_F(JpegOptimizerTest, ShrinkingFitsTheTargetFromTheOriginalPicture)
{
    MakeNoisyPhoto(320, 240);
    const auto path = folder / "shrunk.jpg";
    SetPath(path);
    block.quality = 90;
    block.targetMode = kJpegTargetShrink;
    block.targetKB = 8;
    ASSERT_EQ(Run(), 1) << optimiser.LastError();
    EXPECT_LT(std::filesystem::file_size(path), 8 * 1024 * 9 / 10);
    EXPECT_LT(working->width, 320);
    EXPECT_NEAR(static_cast<double>(working->width) / working->height, 320.0 / 240, 0.05);
    PixelBuffer decoded;
    InitPixelBuffer(&decoded);
    ASSERT_TRUE(DecodeWithSystemCodec(path, &decoded));
    EXPECT_EQ(decoded.width, working->width);
    EXPECT_EQ(decoded.height, working->height);
    FreePixelBuffer(&decoded);
    EXPECT_EQ(optimiser.foundQuality, 0);
}

TEST_F(JpegOptimizerTest, ShrinkingStopsWhenARoundCannotShrinkTheCanvas)
{
    // Target 0 bytes is below any JPEG: the picture goes down to 1 x 1 and the step then fails
    // instead of resampling 1 x 1 forever.
    MakeNoisyPhoto(40, 30);
    ASSERT_TRUE(CopyBgra8Buffer(working, source));
    block.targetKB = 0;
    optimiser.block = block;
    ScopedPixelBuffer local;
    ASSERT_TRUE(CopyBgra8Buffer(local, source));
    optimiser.encodedSize = optimiser.EncodeToMemory(local, working, 85, false, true);
    ASSERT_GT(optimiser.encodedSize, 0u);
    EXPECT_FALSE(optimiser.ShrinkToTarget(local));
    EXPECT_FALSE(optimiser.LastError().empty());
    EXPECT_EQ(working->width, 1);
    EXPECT_EQ(working->height, 1);
}

TEST_F(JpegOptimizerTest, MemoryOnlyAndEmptyPathWriteNothingButLeaveTheDecodedPicture)
{
    MakeNoisyPhoto(48, 40, 20);
    block.quality = 30;
    block.outputFlags = kJpegOutputMemoryOnly;
    ASSERT_EQ(Run(), 1) << optimiser.LastError();
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    ASSERT_EQ(working->width, 48);
    // Quality 30 visibly changes a noisy picture; the working image is its decoded form.
    EXPECT_NE(std::memcmp(working->data, source->data, static_cast<size_t>(source->byteCount)), 0);
    ScopedPixelBuffer decoded;
    ASSERT_GT(optimiser.EncodeToMemory(source, decoded, 30, false, true), 0u);
    EXPECT_EQ(std::memcmp(working->data, decoded->data, static_cast<size_t>(decoded->byteCount)), 0);

    block.outputFlags = kJpegOutputWriteFile;  // path still empty
    ASSERT_EQ(Run(), 1);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(JpegOptimizerTest, CancelEndsOnlyItsOwnRunAndWritesNothing)
{
    MakeNoisyPhoto(64, 48);
    const auto path = folder / "cancel.jpg";
    SetPath(path);
    // Another job on the algorithm thread is being cancelled while this save runs directly.
    CAlgorithm other;
    AlgorithmThread.currentAlgorithm = &other;
    AlgorithmThread.running = 1;
    AlgorithmThread.cancel = 1;
    EXPECT_EQ(Run(), 1);
    EXPECT_TRUE(std::filesystem::exists(path));
    std::filesystem::remove(path);
    // The same request for this run: it ends with success, after the preparation, without a file.
    AlgorithmThread.currentAlgorithm = &optimiser;
    EXPECT_EQ(Run(), 1);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(working->width, 64);
    AlgorithmThread.cancel = 0;
    AlgorithmThread.running = 0;
    AlgorithmThread.currentAlgorithm = nullptr;
}

TEST_F(JpegOptimizerTest, WritesToANonAsciiPathAndRefusesABrokenOne)
{
    MakeNoisyPhoto(32, 32);
    // A name that is not UTF-8 arrives with its bytes escaped and is written under those bytes.
    for (const char* name : {"Ünïcødé ☀.jpg", "bad\xE9name.jpg"}) {
        const auto path = folder / name;
        SetPath(path);
        ASSERT_EQ(Run(), 1) << name << ": " << optimiser.LastError();
        EXPECT_TRUE(std::filesystem::exists(path)) << name;
        EXPECT_GT(ReadBytes(path).size(), 100u) << name;
    }

    block.outputPath[0] = 0xD800;  // a lone surrogate
    EXPECT_EQ(Run(), 0);
}

}  // namespace

// --- encoding straight from the buffer ----------------------------------------------------------

// The buffer encoder does the DCT, quantisation and entropy coding itself, band by band on all
// cores: it must write what the codec (the library alone, from its own bottom-up copy) writes, for
// partial MCUs at the right and bottom, pictures of one block, many bands (the DC prediction
// crosses them), the lowest and highest qualities (divisor 1) and an own luminance table.
TEST_F(JpegOptimizerTest, BufferEncodingMatchesTheCodec)
{
    JpegQuantTable steep {};
    for (int i = 0; i < 64; ++i)
        steep.values[i] = static_cast<uint32_t>(1 + i * 3);
    struct Case {
        int width, height, quality;
        bool withTable;
        double noise;
    } cases[] = {
        {203, 117, 83, false, 6}, {1, 1, 90, false, 6},   {16, 16, 75, false, 6}, {17, 33, 100, false, 40},
        {300, 9, 2, false, 6},    {257, 530, 95, false, 12}, {96, 200, 60, true, 6}, {64, 64, 100, true, 60},
    };
    for (const Case& c : cases) {
        MakeNoisyPhoto(c.width, c.height, c.noise);
        for (const bool subsampled : {true, false}) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " q" + std::to_string(c.quality) +
                         (subsampled ? " 4:2:0" : " 4:4:4") + (c.withTable ? " own table" : ""));
            CRasterImage image(kRasterJpeg);
            ASSERT_TRUE(RasterImageFromBuffer(source, &image));
            image.info.quality = static_cast<uint8_t>(c.quality);
            image.info.jpegOption = subsampled;
            image.info.jpegQuantTable = c.withTable ? &steep : nullptr;
            uint8_t* codecBytes = nullptr;
            int32_t codecLength = 0;
            ASSERT_TRUE(image.EncodeToMemory(&codecBytes, &codecLength));
            const std::vector<uint8_t> codec(codecBytes, codecBytes + codecLength);
            std::free(codecBytes);

            JpegBufferSettings settings;
            settings.quality = c.quality;
            settings.subsampled = subsampled;
            settings.table = c.withTable ? &steep : nullptr;
            std::vector<uint8_t> optimised;
            std::string error;
            ASSERT_TRUE(EncodeBgra8Jpeg(source, settings, &optimised, &error)) << error;
            EXPECT_EQ(optimised, codec);
        }
    }
    std::vector<uint8_t> untouched = {1, 2, 3};
    std::string error;
    ScopedPixelBuffer empty;
    EXPECT_FALSE(EncodeBgra8Jpeg(empty, JpegBufferSettings{}, &untouched, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(untouched, (std::vector<uint8_t>{1, 2, 3}));
}

// The first pass counted ahead, in ranges of MCU rows in any order (each range's DC prediction
// starts from the row above it), stands for the encoder's own: the same file. Counts that do not
// cover the encoding (another quality, a range missing) are left aside, and a table of the
// caller's own is not counted ahead.
TEST_F(JpegOptimizerTest, SymbolCountsMadeAheadGiveTheSameFile)
{
    MakeNoisyPhoto(257, 530, 12);
    JpegRawCoefficients raw;
    std::string error;
    ASSERT_TRUE(ComputeJpegRawCoefficients(source, true, &raw, &error)) << error;
    ASSERT_EQ(raw.mcuRows, 34);
    JpegBufferSettings settings;
    settings.quality = 83;
    auto encode = [&](const JpegBufferSettings& s, const JpegSymbolCountsAhead* ahead) {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(EncodeJpegFromRawCoefficients(raw, s, &bytes, &error, ahead)) << error;
        return bytes;
    };
    const std::vector<uint8_t> plain = encode(settings, nullptr);

    JpegSymbolCountsAhead ahead;
    ASSERT_TRUE(ahead.Prepare(raw, settings, &error)) << error;
    ahead.Count(raw, 5, 34);
    ahead.Count(raw, 0, 1);
    EXPECT_FALSE(ahead.Covers(raw, settings));
    EXPECT_EQ(encode(settings, &ahead), plain);
    ahead.Count(raw, 1, 5);
    EXPECT_TRUE(ahead.Covers(raw, settings));
    EXPECT_EQ(encode(settings, &ahead), plain);

    JpegBufferSettings other = settings;
    other.quality = 84;
    EXPECT_FALSE(ahead.Covers(raw, other));
    EXPECT_EQ(encode(other, &ahead), encode(other, nullptr));

    JpegQuantTable own {};
    for (int i = 0; i < 64; ++i)
        own.values[i] = static_cast<uint32_t>(2 + i);
    other.table = &own;
    EXPECT_FALSE(JpegSymbolCountsAhead().Prepare(raw, other, &error));
}

// The preview the encoder decodes band by band is, pixel for pixel, the decode of the stream it
// wrote, and asking for it leaves the stream as it was: bands of one to a few MCU rows meet inside
// the chroma upsampling's reach, partial MCUs at the right and bottom, both samplings, tables of
// the caller's own, and a reused buffer of the right size with stale pixels in it.
TEST_F(JpegOptimizerTest, ThePreviewDecodedInBandsIsTheDecodeOfTheStream)
{
    JpegQuantTable steep {};
    for (int i = 0; i < 64; ++i)
        steep.values[i] = static_cast<uint32_t>(1 + i * 3);
    auto expectSamePreview = [&](int quality, bool subsampled, bool withTable) {
        JpegRawCoefficients raw;
        std::string error;
        ASSERT_TRUE(ComputeJpegRawCoefficients(source, subsampled, &raw, &error)) << error;
        JpegBufferSettings settings;
        settings.quality = quality;
        settings.table = withTable ? &steep : nullptr;
        std::vector<uint8_t> bytes, again;
        ASSERT_TRUE(EncodeJpegFromRawCoefficients(raw, settings, &bytes, &error)) << error;
        ScopedPixelBuffer whole, banded;
        ASSERT_TRUE(LoadBgra8FromJpegMemory(bytes.data(), bytes.size(), whole));
        ASSERT_TRUE(AllocBgra8Buffer(banded, source->width, source->height));
        std::memset(banded->data, 0x5A, static_cast<size_t>(banded->byteCount));
        ASSERT_TRUE(EncodeJpegFromRawCoefficients(raw, settings, &again, &error, nullptr, banded)) << error;
        EXPECT_EQ(again, bytes);
        ASSERT_EQ(banded->width, whole->width);
        ASSERT_EQ(banded->height, whole->height);
        ASSERT_EQ(banded->byteCount, whole->byteCount);
        for (int y = 0; y < whole->height; ++y)
            ASSERT_EQ(std::memcmp(Bgra8PixelAddress(banded, 0, y), Bgra8PixelAddress(whole, 0, y),
                                  static_cast<size_t>(whole->width) * 4),
                      0)
                << "row " << y;
    };
    struct Case {
        int width, height, quality;
        bool withTable;
        double noise;
    } cases[] = {
        {1, 1, 90, false, 6},      {17, 33, 100, false, 40}, {203, 117, 83, false, 12}, {300, 9, 2, false, 6},
        {257, 530, 95, false, 40}, {96, 200, 60, true, 6},   {41, 1103, 75, false, 30}, {16, 48, 90, true, 60},
    };
    for (const Case& c : cases) {
        MakeNoisyPhoto(c.width, c.height, c.noise);
        for (const bool subsampled : {true, false}) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " q" + std::to_string(c.quality) +
                         (subsampled ? " 4:2:0" : " 4:4:4") + (c.withTable ? " own table" : ""));
            expectSamePreview(c.quality, subsampled, c.withTable);
        }
    }
    // A smooth ramp from mid-grey at the top to bright colour at the bottom: the file codes only
    // small DC differences, while a band coded on its own starts from a large one.
    ASSERT_TRUE(AllocBgra8Buffer(source, 72, 900));
    for (int y = 0; y < 900; ++y)
        for (int x = 0; x < 72; ++x) {
            uint8_t* p = Bgra8PixelAddress(source, x, y);
            p[0] = static_cast<uint8_t>(128 + y * 127 / 899), p[1] = static_cast<uint8_t>(128 + y * 100 / 899);
            p[2] = static_cast<uint8_t>(128 - y * 120 / 899), p[3] = 255;
        }
    for (const bool subsampled : {true, false}) {
        SCOPED_TRACE(subsampled ? "ramp 4:2:0" : "ramp 4:4:4");
        expectSamePreview(90, subsampled, false);
    }
}

// A run that only writes its file skips the decoded preview and the copies made for it: the file
// must be the same bytes, and the source stays as it was.
TEST_F(JpegOptimizerTest, RunWithoutPreviewWritesTheSameFile)
{
    MakeNoisyPhoto(160, 96);
    ScopedPixelBuffer original;
    ASSERT_TRUE(CopyBgra8Buffer(original, source));
    struct Case {
        uint8_t chroma;
        uint8_t adaptive;
        uint8_t targetMode;
    };
    for (const Case c : {Case{kJpegChromaSubsampled, 0, kJpegTargetNone}, Case{kJpegChromaFull, 1, kJpegTargetNone},
                         Case{kJpegChromaSubsampled, 0, kJpegTargetSearchQuality},
                         Case{kJpegChromaAuto, 0, kJpegTargetShrink}}) {
        SCOPED_TRACE(std::to_string(c.chroma) + " " + std::to_string(c.adaptive) + " " + std::to_string(c.targetMode));
        block.chromaMode = c.chroma;
        block.adaptiveTable = c.adaptive;
        block.targetMode = c.targetMode;
        block.targetKB = 8;
        std::vector<std::vector<uint8_t>> files;
        for (const bool preview : {true, false}) {
            const auto path = folder / (preview ? "preview.jpg" : "plain.jpg");
            SetPath(path);
            optimiser.keepPreview = preview;
            ASSERT_EQ(Run(), 1) << optimiser.LastError();
            files.push_back(ReadBytes(path));

        }
        ASSERT_FALSE(files[0].empty());
        EXPECT_EQ(files[0], files[1]);
        EXPECT_EQ(std::memcmp(source.get()->data, original.get()->data, static_cast<size_t>(original.get()->byteCount)), 0);
    }
}

}  // namespace jpeg_optimizer_test
