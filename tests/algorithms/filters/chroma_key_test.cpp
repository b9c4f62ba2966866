#include "algorithms/filters/chroma_key.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/colour_distance.h"
#include "photo_filter_test_util.h"
#include "support/background_command.h"

namespace chroma_key_test {
namespace {

namespace fs = std::filesystem;

constexpr Bgra16Pixel kGreen = {3000, 40000, 3000, 65535};
// A strongly saturated screen: its chroma alone makes it transparent, noise or not.
constexpr Bgra16Pixel kScreen = {100, 65000, 100, 65535};

ChromaKeyParams GreenKey(int edgeRadius = 2, Bgra16Pixel green = kScreen)
{
    ChromaKeyParams block = DefaultChromaKeyParams();
    block.keyColors[0] = green;
    block.keyCount = 1;
    block.toleranceBelow = 5000;
    block.toleranceAbove = 3333;
    block.edgeRadius = static_cast<uint8_t>(edgeRadius);
    return block;
}

// A green backdrop with light noise and, inside a disc, a textured foreground far from green.
void MakeGreenScreenScene(PixelBuffer* image, int width, int height)
{
    ASSERT_TRUE(AllocBgra16Buffer(image, width, height));
    std::mt19937 random(11);
    const double cx = width * 0.5, cy = height * 0.5, radius = std::min(width, height) * 0.35;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int n = static_cast<int>(random() % 536);
            Bgra16Pixel p = {static_cast<uint16_t>(kScreen.b + n / 8), static_cast<uint16_t>(kScreen.g + n),
                             static_cast<uint16_t>(kScreen.r + n / 8), 65535};
            const double d = std::hypot(x - cx, y - cy);
            if (d < radius) {
                p = {static_cast<uint16_t>(8000 + (x * 97) % 20000), static_cast<uint16_t>(6000 + (y * 53) % 9000),
                     static_cast<uint16_t>(30000 + ((x + y) * 31) % 30000), 65535};
            } else if (d < radius + 1.5) {  // a soft rim
                const double t = (radius + 1.5 - d) / 1.5;
                p.b = static_cast<uint16_t>(p.b * (1 - t) + 20000 * t);
                p.g = static_cast<uint16_t>(p.g * (1 - t) + 8000 * t);
                p.r = static_cast<uint16_t>(p.r * (1 - t) + 45000 * t);
            }
            Bgra16Row(image, y)[x] = p;
        }
}

class ChromaKeyTest : public PhotoFilterTest {
protected:
    static void ExpectAlphaMultipleOf257(const PixelBuffer* image)
    {
        const Bgra16Pixel* p = Bgra16Pixels(image);
        for (int32_t i = 0; i < image->pixelCount; ++i)
            ASSERT_EQ(p[i].a % 257, 0) << i;
    }
};

// The stored block reads and writes back byte for byte, reserved bytes included; the in-memory
// record has the same layout.
TEST_F(ChromaKeyTest, BlockRoundTripsByteExact)
{
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        std::vector<uint8_t> bytes(kChromaKeyBlockSize);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        ChromaKeyParams block{};
        ASSERT_TRUE(ChromaKeyParamsFromBytes(bytes.data(), bytes.size(), &block));
        std::vector<uint8_t> written(kChromaKeyBlockSize, 0);
        ChromaKeyParamsToBytes(block, written.data());
        EXPECT_EQ(written, bytes);
        EXPECT_EQ(std::memcmp(&block, bytes.data(), kChromaKeyBlockSize), 0);
    }
    ChromaKeyParams block = GreenKey();
    block.levelCurve[255] = 201;
    block.batchMode = 1;
    uint8_t bytes[kChromaKeyBlockSize];
    ChromaKeyParamsToBytes(block, bytes);
    EXPECT_EQ(bytes[0], 0x68);  // 360
    EXPECT_EQ(bytes[1], 0x01);
    EXPECT_EQ(bytes[8 + 2], 65000 & 0xff);
    EXPECT_EQ(bytes[88], 1);
    EXPECT_EQ(bytes[90] | bytes[91] << 8, 5000);
    EXPECT_EQ(bytes[95], 2);
    EXPECT_EQ(bytes[100], 1);
    EXPECT_EQ(bytes[359], 201);
    ChromaKeyParams shortRead{};
    EXPECT_FALSE(ChromaKeyParamsFromBytes(bytes, kChromaKeyBlockSize - 1, &shortRead));
}

// Values no producer writes are refused before anything is touched; the limits themselves pass.
TEST_F(ChromaKeyTest, RangeChecksRefuseBadBlocks)
{
    ScopedPixelBuffer source;
    MakeGreenScreenScene(source, 40, 30);
    const struct {
        const char* name;
        void (*change)(ChromaKeyParams&);
        bool valid;
    } cases[] = {
        {"keyCount 10", [](ChromaKeyParams& b) { b.keyCount = 10; }, true},
        {"keyCount 11", [](ChromaKeyParams& b) { b.keyCount = 11; }, false},
        {"relativeChroma 100", [](ChromaKeyParams& b) { b.relativeChroma = 100; }, true},
        {"relativeChroma 101", [](ChromaKeyParams& b) { b.relativeChroma = 101; }, false},
        {"reflectionRemoval 100", [](ChromaKeyParams& b) { b.reflectionRemoval = 100; }, true},
        {"reflectionRemoval 101", [](ChromaKeyParams& b) { b.reflectionRemoval = 101; }, false},
        {"edgeRadius 8", [](ChromaKeyParams& b) { b.edgeRadius = 8; }, true},
        {"edgeRadius 9", [](ChromaKeyParams& b) { b.edgeRadius = 9; }, false},
        {"edgeRadius 255", [](ChromaKeyParams& b) { b.edgeRadius = 255; }, false},
        {"featherRadius 8", [](ChromaKeyParams& b) { b.featherRadius = 8; }, true},
        {"featherRadius 255", [](ChromaKeyParams& b) { b.featherRadius = 255; }, false},
        {"batchMode 2", [](ChromaKeyParams& b) { b.batchMode = 2; }, false},
    };
    for (const auto& c : cases) {
        ChromaKeyParams block = GreenKey();
        for (int i = 1; i < kChromaKeyMaxKeys; ++i)
            block.keyColors[i] = {2000, 30000, 1000, 65535};
        c.change(block);
        EXPECT_EQ(ChromaKeyParamsInRange(block), c.valid) << c.name;
        ScopedPixelBuffer destination;
        FillBgra16(destination, 3, 2, {1, 2, 3, 4});
        CChromakey key;
        EXPECT_EQ(RunDirect(key, source, destination, &block), c.valid ? 1 : 0) << c.name;
        if (!c.valid) {
            EXPECT_EQ(destination->width, 3) << c.name;
            EXPECT_EQ(Bgra16Pixels(destination)[5].a, 4) << c.name;
        }
    }
    // The source itself or an empty source is refused.
    ChromaKeyParams block = GreenKey();
    CChromakey key;
    EXPECT_EQ(RunDirect(key, source, source, &block), 0);
    ScopedPixelBuffer empty, destination;
    EXPECT_EQ(RunDirect(key, empty, destination, &block), 0);
    EXPECT_EQ(RunDirect(key, source, destination, nullptr), 0);
}

// Hue differences wrap with period 65535: 32768 above a key is 32767 below it, 32767 above stays
// above. Each side takes its own width, in base 2.7188282.
TEST_F(ChromaKeyTest, HueWrapAndWeightTable)
{
    const struct {
        int h, k, difference;
    } wraps[] = {
        {21845 + 32768, 21845, -32767}, {21845 + 32767, 21845, 32767}, {0, 32768, 32767},
        {65535, 0, 0}, {0, 65535, 0}, {100, 65500, 135}, {65500, 100, -135}, {40000, 40000, 0},
    };
    for (const auto& w : wraps)
        EXPECT_EQ(ChromaHueDifference(w.h, w.k), w.difference) << w.h << " " << w.k;

    CChromakey key;
    key.block = GreenKey();
    key.block.keyColors[0] = {0, 65535, 0, 65535};  // hue exactly a third of the turn
    key.block.toleranceBelow = 20000;
    key.block.toleranceAbove = 30000;
    key.keyColour = key.block.keyColors[0];
    ASSERT_TRUE(key.BuildTables());
    const int keyHue = 21845;
    auto weight = [](double d, double w) {
        return static_cast<int>(std::trunc(65535.0 * std::pow(2.7188282, -d * d / (2 * w * w))));
    };
    const struct {
        int h;
        int expected;
    } weights[] = {
        {keyHue, 65535},
        {keyHue + 32768, weight(-32767, 20000)},
        {keyHue + 32767, weight(32767, 30000)},
        {keyHue - 5000, weight(-5000, 20000)},
        {keyHue + 5000, weight(5000, 30000)},
    };
    for (const auto& w : weights)
        EXPECT_EQ(key.hueWeights[w.h], w.expected) << w.h;
    // Euler's number would give another table.
    EXPECT_NE(key.hueWeights[keyHue + 32767],
              static_cast<int>(std::trunc(65535.0 * std::exp(-32767.0 * 32767.0 / (2.0 * 30000 * 30000)))));

    // No key colours: every weight comes from d = 65535 and the upper width; width 0 weighs nothing.
    key.block.keyCount = 0;
    ASSERT_TRUE(key.BuildTables());
    EXPECT_EQ(key.hueWeights[keyHue], weight(65535, 30000));
    key.block.keyCount = 1;
    key.block.toleranceBelow = 0;
    key.block.toleranceAbove = 0;
    ASSERT_TRUE(key.BuildTables());
    EXPECT_EQ(key.hueWeights[keyHue], 0);
    EXPECT_EQ(key.hueWeights[keyHue + 10], 0);
}

// A nearly grey key (here, and with an empty key list, black) takes the distance key: transparent
// within 5000, opaque from 200 x (tolerance + 25), linear between, colours untouched.
TEST_F(ChromaKeyTest, GreyKeyIsLinearInDistance)
{
    const int distances[] = {0, 4999, 5000, 15000, 24999, 25000, 29000};
    const uint16_t expected[] = {0, 0, 0, 32767, 65531, 65535, 65535};
    ScopedPixelBuffer source, destination;
    ASSERT_TRUE(AllocBgra16Buffer(source, 7, 1));
    for (int i = 0; i < 7; ++i)
        Bgra16Pixels(source)[i] = {static_cast<uint16_t>(30000 - distances[i]), 30000, 30000, 123};
    ChromaKeyParams block = DefaultChromaKeyParams();
    block.keyColors[0] = {30000, 30000, 30000, 65535};
    block.keyCount = 1;
    block.toleranceBelow = 100;  // opaque from 25000
    CChromakey key;
    ASSERT_EQ(RunDirect(key, source, destination, &block), 1);
    EXPECT_EQ(key.greyKey, 1);
    for (int i = 0; i < 7; ++i) {
        const Bgra16Pixel& in = Bgra16Pixels(source)[i];
        const Bgra16Pixel& out = Bgra16Pixels(destination)[i];
        EXPECT_EQ(out.a, expected[i]) << distances[i];
        EXPECT_TRUE(out.b == in.b && out.g == in.g && out.r == in.r) << distances[i];
    }

    // Nothing picked: key colour 0 of a fresh block is black.
    ChromaKeyParams empty = DefaultChromaKeyParams();
    ASSERT_EQ(RunDirect(key, source, destination, &empty), 1);
    EXPECT_EQ(key.greyKey, 1);
    // A green key does not take that path, and the flag is cleared again.
    ChromaKeyParams green = GreenKey();
    ASSERT_EQ(RunDirect(key, source, destination, &green), 1);
    EXPECT_EQ(key.greyKey, 0);
}

// The darker of two keys is the reference for unmixing; both give key hues.
TEST_F(ChromaKeyTest, DarkestKeyIsReference)
{
    ScopedPixelBuffer source, destination;
    MakeGreenScreenScene(source, 60, 40);
    ChromaKeyParams block = GreenKey();
    block.keyColors[1] = {30000, 5000, 0, 65535};  // grey 6500, darker than the green's 24900
    block.keyCount = 2;
    CChromakey key;
    ASSERT_EQ(RunDirect(key, source, destination, &block), 1);
    EXPECT_EQ(key.keyColour.b, 30000);
    EXPECT_EQ(key.keyColour.g, 5000);
    uint16_t hsl[4] = {30000, 5000, 0, 0};
    RgbToHsl16(hsl, 1);
    EXPECT_EQ(key.hueWeights[hsl[2]], 65535);
    uint16_t greenHsl[4] = {kScreen.b, kScreen.g, kScreen.r, 0};
    RgbToHsl16(greenHsl, 1);
    EXPECT_EQ(key.hueWeights[greenHsl[2]], 65535);
}

// In batch mode the key is the photo's pixel nearest key colour 0, even far from it, and the level
// curve maps the final alpha; the curve's last point serves alpha 65535.
TEST_F(ChromaKeyTest, BatchModePicksKeyAndAppliesLevelCurve)
{
    ScopedPixelBuffer source, destination;
    MakeGreenScreenScene(source, 60, 40);
    Bgra16Row(source, 3)[5] = {15000, 65535, 15000, 65535};
    ChromaKeyParams block = GreenKey();
    block.keyColors[0] = {20000, 65535, 20000, 65535};
    block.batchMode = 1;
    for (int i = 0; i < 256; ++i)
        block.levelCurve[i] = static_cast<uint8_t>(255 - i);
    CChromakey key;
    ASSERT_EQ(RunDirect(key, source, destination, &block), 1);
    EXPECT_EQ(key.keyColour.g, 65535);
    EXPECT_EQ(key.keyColour.b, 15000);
    // The foreground centre is opaque before the curve, transparent after it; the backdrop the reverse.
    EXPECT_EQ(Bgra16Row(destination, 20)[30].a, 0);
    EXPECT_EQ(Bgra16Row(destination, 1)[1].a, 65535);

    const struct {
        uint16_t alpha, expected;
    } levels[] = {
        {0, 255 * 257}, {257 * 10, 245 * 257}, {257 * 254 + 128, 1 * 129 + 7 * 128}, {65534, 1 * 1 + 7 * 256},
        {65535, 7 * 257},
    };
    key.block.levelCurve[255] = 7;
    ScopedPixelBuffer alphas;
    ASSERT_TRUE(AllocBgra16Buffer(alphas, 5, 1));
    for (int i = 0; i < 5; ++i)
        Bgra16Pixels(alphas)[i].a = levels[i].alpha;
    key.destination = alphas;
    key.ApplyLevelCurve();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Bgra16Pixels(alphas)[i].a, levels[i].expected) << levels[i].alpha;
}

// The unmixing rules by estimate: up to 256 transparent black, 65535 the source (desaturated by its
// hue weight), anything between unmixed from the key at opacity e / 65536.
TEST_F(ChromaKeyTest, UnmixRulesByEstimate)
{
    CChromakey key;
    key.block = GreenKey(0, kGreen);
    key.keyColour = kGreen;
    ASSERT_TRUE(key.BuildTables());
    ScopedPixelBuffer in, out;
    const Bgra16Pixel observed = {11000, 30000, 21000, 65535};
    FillBgra16(in, 4, 1, observed);
    FillBgra16(out, 4, 1, {0, 0, 0, 0});
    ASSERT_TRUE(AllocPlane16Buffer(&key.estimate, 4, 1));
    const uint16_t estimates[4] = {256, 257, 32768, 65535};
    std::memcpy(key.estimate.data, estimates, sizeof estimates);
    AlgorithmTile tile{0, 1, 0, 1, in, out, kTilePending, &key};
    key.UnmixTile(&tile);
    const Bgra16Pixel* p = Bgra16Pixels(out);
    EXPECT_TRUE(p[0].b == 0 && p[0].g == 0 && p[0].r == 0 && p[0].a == 0);
    EXPECT_EQ(p[1].a, key.partialAlpha[257]);
    EXPECT_EQ(p[2].a, key.partialAlpha[32768]);
    EXPECT_EQ(p[3].a, 65535);
    // At opacity one half the foreground is 2 x observed - key (red 39000 lies far from green, so
    // its hue weight and the desaturation are nil).
    EXPECT_EQ(p[2].r, 39000);
    EXPECT_EQ(p[2].b, 19000);
    EXPECT_EQ(p[2].g, 20000);
    EXPECT_EQ(key.AlphaOfEstimate(65535), 65535);
    EXPECT_EQ(key.partialAlpha[32768], static_cast<uint16_t>(65536 * (std::sqrt(0.5) * 0.5 + 0.25)));
}

// Colours that meet every case of the hue: greys, ties for the largest or smallest channel, the
// ends of the range, and noise.
std::vector<Bgra16Pixel> AwkwardColours(int count)
{
    std::mt19937 random(29);
    const uint16_t picks[] = {0, 1, 257, 3000, 32767, 32768, 40000, 65534, 65535};
    auto channel = [&] {
        return random() % 3 == 0 ? picks[random() % std::size(picks)] : static_cast<uint16_t>(random() >> 16);
    };
    std::vector<Bgra16Pixel> colours;
    for (int i = 0; i < count; ++i) {
        Bgra16Pixel p = {channel(), channel(), channel(), 65535};
        if (i % 7 == 0)
            p.g = p.r = p.b;  // grey
        else if (i % 7 == 1)
            p.g = p.r;  // two largest or smallest alike
        colours.push_back(p);
    }
    return colours;
}

// A row of many pixels is keyed eight at a time; a photo one pixel wide one by one. The same
// colours give the same estimates and the same unmixed, despilled pixels either way.
TEST_F(ChromaKeyTest, WideRowsMatchPixelByPixel)
{
    const int count = 4003;  // not a multiple of eight: the row ends one by one as well
    const std::vector<Bgra16Pixel> colours = AwkwardColours(count);
    ScopedPixelBuffer wide, tall;
    ASSERT_TRUE(AllocBgra16Buffer(wide, count, 1));
    ASSERT_TRUE(AllocBgra16Buffer(tall, 1, count));
    std::memcpy(wide->data, colours.data(), colours.size() * sizeof(Bgra16Pixel));
    std::memcpy(tall->data, colours.data(), colours.size() * sizeof(Bgra16Pixel));
    for (int relative : {0, 30, 100}) {
        ChromaKeyParams block = GreenKey(0, kGreen);
        block.relativeChroma = static_cast<uint8_t>(relative);
        block.reflectionRemoval = static_cast<uint8_t>(relative == 30 ? 60 : 0);
        CChromakey byEight, byOne;
        for (CChromakey* key : {&byEight, &byOne}) {
            key->block = block;
            key->keyColour = kGreen;
            key->source = key == &byEight ? wide.get() : tall.get();
            ASSERT_TRUE(key->BuildTables());
            ASSERT_TRUE(key->EstimateAlpha());
        }
        const uint16_t* estimates = reinterpret_cast<const uint16_t*>(byEight.estimate.data);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(estimates[i], reinterpret_cast<const uint16_t*>(byOne.estimate.data)[i])
                << "pixel " << i << " relative chroma " << relative;
        // Every estimate, partial ones most of all, through the unmixing.
        std::vector<uint16_t> given(count);
        for (int i = 0; i < count; ++i)
            given[i] = i % 5 == 0 ? estimates[i] : static_cast<uint16_t>(200 + (i * 7919) % 65400);
        ScopedPixelBuffer wideOut, tallOut;
        FillBgra16(wideOut, count, 1, {1, 2, 3, 4});
        FillBgra16(tallOut, 1, count, {1, 2, 3, 4});
        std::memcpy(byEight.estimate.data, given.data(), given.size() * sizeof(uint16_t));
        std::memcpy(byOne.estimate.data, given.data(), given.size() * sizeof(uint16_t));
        AlgorithmTile row{0, 1, 0, 1, wide, wideOut, kTilePending, &byEight};
        byEight.UnmixTile(&row);
        AlgorithmTile column{0, count, 0, count, tall, tallOut, kTilePending, &byOne};
        byOne.UnmixTile(&column);
        for (int i = 0; i < count; ++i) {
            const Bgra16Pixel a = Bgra16Pixels(wideOut)[i], b = Bgra16Pixels(tallOut)[i];
            ASSERT_TRUE(a.b == b.b && a.g == b.g && a.r == b.r && a.a == b.a)
                << "pixel " << i << " relative chroma " << relative;
        }
    }
}

std::vector<uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A foreground with a known soft alpha, composited over green by ImageMagick, keys back to that
// alpha within a few levels on average (the rim within 110), and the final alpha is a multiple of 257.
TEST_F(ChromaKeyTest, ImageMagickCompositeKeysBackToKnownAlpha)
{
    ASSERT_TRUE(test_support::HaveTool("convert")) << "ImageMagick comes from scripts/install-deps.sh";
    const fs::path dir = fs::path(::testing::TempDir()) / ("chroma_key_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const int width = 160, height = 120;
    const std::string fg = (dir / "fg.png").string();
    const std::string colour = (dir / "colour.png").string();
    const std::string mask = (dir / "mask.png").string();
    // Foreground colours everywhere, the alpha from a blurred disc: every alpha level is known.
    ASSERT_EQ(std::system(("convert -size 160x120 xc:'rgb(200,70,50)' -fill 'rgb(70,90,210)' "
                           "-draw 'rectangle 60,50 100,70' '" + colour + "'").c_str()),
              0);
    ASSERT_EQ(std::system(("convert -size 160x120 xc:black -fill white -draw 'circle 80,60 80,22' -blur 0x2 '" +
                           mask + "'").c_str()),
              0);
    ASSERT_EQ(std::system(("convert '" + colour + "' '" + mask + "' -alpha off -compose CopyOpacity -composite "
                           "PNG32:'" + fg + "'").c_str()),
              0);
    ASSERT_EQ(std::system(("convert '" + fg + "' -background 'rgb(30,180,60)' -flatten -depth 8 rgba:'" +
                           (dir / "over.rgba").string() + "'").c_str()),
              0);
    ASSERT_EQ(std::system(("convert '" + fg + "' -alpha extract -depth 8 gray:'" + (dir / "alpha.gray").string() + "'")
                              .c_str()),
              0);
    const std::vector<uint8_t> rgba = ReadFile(dir / "over.rgba");
    const std::vector<uint8_t> alpha = ReadFile(dir / "alpha.gray");
    fs::remove_all(dir);
    ASSERT_EQ(rgba.size(), static_cast<size_t>(width * height * 4));
    ASSERT_EQ(alpha.size(), static_cast<size_t>(width * height));

    ScopedPixelBuffer image8, source, destination;
    ASSERT_TRUE(AllocBgra8Buffer(image8, width, height));
    for (int i = 0; i < width * height; ++i) {
        image8->data[4 * i] = rgba[4 * i + 2];
        image8->data[4 * i + 1] = rgba[4 * i + 1];
        image8->data[4 * i + 2] = rgba[4 * i];
        image8->data[4 * i + 3] = 255;
    }
    ASSERT_TRUE(ConvertToBgra16(source, image8, kColourSpaceSrgb));

    ChromaKeyParams block = GreenKey();
    block.keyColors[0] = Bgra16Pixels(source)[0];  // picked on the backdrop
    CChromakey key;
    ASSERT_EQ(RunDirect(key, source, destination, &block), 1);
    EXPECT_EQ(key.greyKey, 0);
    ExpectAlphaMultipleOf257(destination);

    double totalError = 0;
    int wrongInside = 0, wrongOutside = 0, largestError = 0;
    for (int i = 0; i < width * height; ++i) {
        const int keyed = Bgra16Pixels(destination)[i].a >> 8;
        totalError += std::abs(keyed - alpha[i]);
        largestError = std::max(largestError, std::abs(keyed - alpha[i]));
        wrongInside += alpha[i] == 255 && keyed < 230;
        wrongOutside += alpha[i] == 0 && keyed > 25;
    }
    const double meanError = totalError / (width * height);

    // The composite mixes in sRGB codes, the key unmixes linear light: the soft rim keys up to about
    // a pixel wider than it was drawn.
    EXPECT_LT(meanError, 6.0);
    EXPECT_LT(largestError, 110);
    fprintf(stderr, "alpha error: mean %.2f, largest %d\n", meanError, largestError);
    EXPECT_EQ(wrongInside, 0);
    EXPECT_EQ(wrongOutside, 0);
}

// A white object keyed off green at the largest edge radius stays exactly white: its edge colour
// is the mean of white pixels weighted by the eroded alpha, whose sums pass 32 bits.
TEST_F(ChromaKeyTest, WhiteStaysWhiteAtEdgeRadius8)
{
    const int width = 90, height = 70;
    ScopedPixelBuffer source, destination;
    FillBgra16(source, width, height, kGreen);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (std::hypot(x - 45.0, y - 35.0) < 25.0 || (x > 60 && x < 80 && y > 10 && y < 60))
                Bgra16Row(source, y)[x] = {65535, 65535, 65535, 65535};
    ChromaKeyParams block = GreenKey(8, kGreen);
    CChromakey key;
    ASSERT_EQ(RunDirect(key, source, destination, &block), 1);
    int white = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Bgra16Pixel& in = Bgra16Row(source, y)[x];
            const Bgra16Pixel& out = Bgra16Row(destination, y)[x];
            if (in.b != 65535 || out.a == 0)
                continue;
            ++white;
            ASSERT_TRUE(out.b == 65535 && out.g == 65535 && out.r == 65535)
                << x << "," << y << ": " << out.b << " " << out.g << " " << out.r;
        }
    EXPECT_GT(white, 2000);
    EXPECT_EQ(Bgra16Row(destination, 35)[45].a, 65535);
    EXPECT_EQ(Bgra16Row(destination, 2)[2].a, 0);
}

// One worker or eight cut the photo into the same bands and give the same bits.
TEST_F(ChromaKeyTest, OneAndEightWorkersAgree)
{
    const int width = 1000, height = 960;
    ScopedPixelBuffer source, one, eight;
    MakeGreenScreenScene(source, width, height);
    ChromaKeyParams block = GreenKey(8);
    block.reflectionRemoval = 60;
    block.featherRadius = 1;
    block.relativeChroma = 30;
    CChromakey first, second;
    ASSERT_EQ(RunWithWorkers(first, source, one, &block, 1), 1);
    ASSERT_EQ(RunWithWorkers(second, source, eight, &block, 8), 1);
    EXPECT_TRUE(SameImage(one, eight));
    // The foreground was cut out at all.
    EXPECT_EQ(Bgra16Row(one, 480)[500].a, 65535);
    EXPECT_EQ(Bgra16Row(one, 5)[5].a, 0);
}

// Narrow photos and every optional step: the windows of the largest radius never reach outside.
TEST_F(ChromaKeyTest, NarrowWidthsRunClean)
{
    for (int width : {1, 2, 17, 50, 100, 200}) {
        for (int batch = 0; batch <= 1; ++batch) {
            ScopedPixelBuffer source, destination;
            MakeGreenScreenScene(source, width, 41);
            ChromaKeyParams block = GreenKey(8);
            block.featherRadius = 8;
            block.reflectionRemoval = 100;
            block.relativeChroma = 100;
            block.batchMode = static_cast<uint32_t>(batch);
            for (int i = 0; i < 256; ++i)
                block.levelCurve[i] = static_cast<uint8_t>(i);
            CChromakey key;
            ASSERT_EQ(RunWithWorkers(key, source, destination, &block, batch ? 2 : 0), 1) << width;
            ASSERT_EQ(destination->width, width);
            ExpectAlphaMultipleOf257(destination);
        }
    }
}

}  // namespace
}  // namespace chroma_key_test
