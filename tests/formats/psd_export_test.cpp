#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/byte_io.h"
#include "core/colour.h"
#include "core/compositing.h"
#include "core/document.h"
#include "formats/psd_export.h"
#include "support/image_fixtures.h"

namespace psd_export_test {
namespace {

using Bytes = std::vector<uint8_t>;

// A reader for what the exporter writes, following the published layout field by field.
struct PsdLayerChannel {
    int16_t id;
    uint32_t length;
    Bytes samples;
};

struct PsdFile {
    uint16_t version, channels, depth, mode;
    uint32_t width, height;
    uint32_t layerAndMaskLength, layerInfoLength;
    int16_t layerCount;
    int32_t top, left, bottom, right;
    std::vector<PsdLayerChannel> layerChannels;
    std::string blendKey, name;
    uint8_t opacity, flags;
    uint32_t extraLength, blendingRangesLength;
    Bytes blendingRanges;
    uint16_t mergedCompression;
    Bytes merged;  // planes back to back
};

class Cursor {
public:
    explicit Cursor(const Bytes& b) : b_(b) {}
    bool ok() const { return ok_; }
    size_t at() const { return at_; }
    const uint8_t* take(size_t n)
    {
        if (!ok_ || n > b_.size() - at_) {
            ok_ = false;
            static const uint8_t zeros[64] = {};
            return zeros;
        }
        const uint8_t* p = b_.data() + at_;
        at_ += n;
        return p;
    }
    uint8_t u8() { return *take(1); }
    uint16_t u16() { return LoadBE16(take(2)); }
    uint32_t u32() { return LoadBE32(take(4)); }
    std::string text(size_t n)
    {
        const uint8_t* p = take(n);
        return std::string(reinterpret_cast<const char*>(p), n);
    }

private:
    const Bytes& b_;
    size_t at_ = 0;
    bool ok_ = true;
};

bool ParsePsd(const Bytes& bytes, PsdFile& f)
{
    Cursor c(bytes);
    if (c.text(4) != "8BPS")
        return false;
    f.version = c.u16();
    c.take(6);
    f.channels = c.u16();
    f.height = c.u32();
    f.width = c.u32();
    f.depth = c.u16();
    f.mode = c.u16();
    c.take(c.u32());  // colour mode data
    c.take(c.u32());  // resources
    f.layerAndMaskLength = c.u32();
    const size_t layerSectionEnd = c.at() + f.layerAndMaskLength;
    f.layerInfoLength = c.u32();
    const size_t layerInfoEnd = c.at() + f.layerInfoLength;
    f.layerCount = static_cast<int16_t>(c.u16());
    f.top = static_cast<int32_t>(c.u32());
    f.left = static_cast<int32_t>(c.u32());
    f.bottom = static_cast<int32_t>(c.u32());
    f.right = static_cast<int32_t>(c.u32());
    const uint16_t channels = c.u16();
    for (uint16_t i = 0; i < channels; ++i) {
        PsdLayerChannel ch;
        ch.id = static_cast<int16_t>(c.u16());
        ch.length = c.u32();
        f.layerChannels.push_back(ch);
    }
    f.blendKey = c.text(4);
    f.blendKey += c.text(4);
    f.opacity = c.u8();
    c.u8();
    f.flags = c.u8();
    c.u8();
    f.extraLength = c.u32();
    const size_t extraEnd = c.at() + f.extraLength;
    c.take(c.u32());  // layer mask
    f.blendingRangesLength = c.u32();
    const uint8_t* ranges = c.take(f.blendingRangesLength);
    f.blendingRanges.assign(ranges, ranges + f.blendingRangesLength);
    const uint8_t nameLength = c.u8();
    f.name = c.text(nameLength);
    if (!c.ok() || c.at() > extraEnd)
        return false;
    c.take(extraEnd - c.at());
    const size_t n = static_cast<size_t>(f.width) * f.height;
    for (PsdLayerChannel& ch : f.layerChannels) {
        const size_t start = c.at();
        if (c.u16() != 0)
            return false;
        const uint8_t* s = c.take(n);
        ch.samples.assign(s, s + n);
        c.take(start + ch.length - c.at());
    }
    if (!c.ok() || c.at() != layerInfoEnd)
        return false;
    if (c.u32() != 0)  // global layer mask
        return false;
    if (c.at() != layerSectionEnd)
        return false;
    f.mergedCompression = c.u16();
    const uint8_t* m = c.take(4 * n);
    f.merged.assign(m, m + 4 * n);
    return c.ok() && c.at() == bytes.size();
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The merged image's colour: straight colour blended over white by its alpha.
uint8_t OverWhite(uint8_t colour, uint8_t alpha)
{
    return static_cast<uint8_t>(std::lround(colour * (alpha / 255.0) + 255.0 * (1.0 - alpha / 255.0)));
}

class PsdExportTest : public testing::Test {
protected:
    void SetUp() override { BuildGammaTables(); }
    std::string Path(const char* name) { return testing::TempDir() + "codecs2_psd_" + name + ".psd"; }
};

TEST_F(PsdExportTest, SectionLengthsTable)
{
    struct Case {
        int w, h;
        uint32_t channelLength, layerInfo, layerAndMask;
    };
    for (const Case& c : {Case{3, 1, 6, 144, 152}, Case{2, 2, 6, 144, 152}, Case{5, 3, 18, 192, 200}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        ScopedPixelBuffer image;
        ASSERT_TRUE(MakePatternBgra16(image, c.w, c.h));
        const std::string path = Path("lengths");
        ASSERT_TRUE(CPSDLayerSave().Save(path, image));
        const Bytes bytes = ReadFile(path);
        std::remove(path.c_str());
        PsdFile f;
        ASSERT_TRUE(ParsePsd(bytes, f));
        EXPECT_EQ(PsdLayerChannelLength(c.w * c.h), c.channelLength);
        EXPECT_EQ(f.layerInfoLength, c.layerInfo);
        EXPECT_EQ(f.layerAndMaskLength, c.layerAndMask);
        for (const PsdLayerChannel& ch : f.layerChannels)
            EXPECT_EQ(ch.length, c.channelLength);
        EXPECT_EQ(bytes.size(), 26u + 8 + 4 + c.layerAndMask + 2 + 4u * c.w * c.h);
    }
}

TEST_F(PsdExportTest, LayerRecordAndChannelsParseBack)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(MakePatternBgra16(image, 7, 5, 3));
    ScopedPixelBuffer expected;
    ASSERT_TRUE(DitherBgra16ToBgra8(image, expected));
    const std::string path = Path("layer");
    ASSERT_TRUE(CPSDLayerSave().Save(path, image));
    const Bytes bytes = ReadFile(path);
    std::remove(path.c_str());
    PsdFile f;
    ASSERT_TRUE(ParsePsd(bytes, f));
    EXPECT_EQ(f.version, 1);
    EXPECT_EQ(f.channels, 4);
    EXPECT_EQ(f.depth, 8);
    EXPECT_EQ(f.mode, 3);
    EXPECT_EQ(f.width, 7u);
    EXPECT_EQ(f.height, 5u);
    EXPECT_EQ(f.layerCount, -1);
    EXPECT_EQ(f.top, 0);
    EXPECT_EQ(f.left, 0);
    EXPECT_EQ(f.bottom, 5);
    EXPECT_EQ(f.right, 7);
    EXPECT_EQ(f.blendKey, "8BIMnorm");
    EXPECT_EQ(f.opacity, 255);
    EXPECT_EQ(f.flags, 0x20);
    EXPECT_EQ(f.extraLength, 60u);
    EXPECT_EQ(f.name, "Layer");
    EXPECT_EQ(f.blendingRanges.size(), 40u);
    for (size_t i = 0; i < 40; i += 4)
        EXPECT_EQ(Bytes(f.blendingRanges.begin() + i, f.blendingRanges.begin() + i + 4), (Bytes{0, 0, 255, 255}));
    ASSERT_EQ(f.layerChannels.size(), 4u);
    const int16_t ids[4] = {-1, 0, 1, 2};
    const int bgraByte[4] = {3, 2, 1, 0};
    const size_t n = 35;
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(f.layerChannels[k].id, ids[k]);
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(f.layerChannels[k].samples[i], expected->data[i * 4 + bgraByte[k]]) << k << " " << i;
    }
    EXPECT_EQ(f.mergedCompression, 0);
    const int mergedByte[4] = {2, 1, 0, 3};
    for (int k = 0; k < 4; ++k)
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* e = expected->data + i * 4;
            const uint8_t want = k == 3 ? e[3] : OverWhite(e[mergedByte[k]], e[3]);
            ASSERT_EQ(f.merged[k * n + i], want) << k << " " << i;
        }
}

TEST_F(PsdExportTest, OpaqueImagesWriteFullAlphaInBothPlaces)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(MakePatternBgra16(image, 4, 3));
    for (int i = 0; i < 12; ++i)
        Bgra16Pixels(image)[i].a = 65535;
    const std::string path = Path("opaque");
    ASSERT_TRUE(CPSDLayerSave().Save(path, image));
    PsdFile f;
    ASSERT_TRUE(ParsePsd(ReadFile(path), f));
    std::remove(path.c_str());
    for (uint8_t a : f.layerChannels[0].samples)
        EXPECT_EQ(a, 255);
    for (size_t i = 36; i < 48; ++i)
        EXPECT_EQ(f.merged[i], 255);
}

TEST_F(PsdExportTest, FailuresLeaveNothingHalfWritten)
{
    ScopedPixelBuffer empty;
    EXPECT_FALSE(CPSDLayerSave().Save(Path("empty"), empty));
    ScopedPixelBuffer image;
    ASSERT_TRUE(MakePatternBgra16(image, 40, 40));
    EXPECT_FALSE(CPSDLayerSave().Save("/dev/full", image));
    EXPECT_FALSE(CPSDLayerSave().Save("/nonexistent-folder/x.psd", image));
    // A previous file survives a failed save over it.
    const std::string path = Path("keep");
    ASSERT_TRUE(CPSDLayerSave().Save(path, image));
    const Bytes before = ReadFile(path);
    ScopedPixelBuffer tooWide;
    ASSERT_TRUE(AllocBgra16Buffer(tooWide, 30001, 1));
    EXPECT_FALSE(CPSDLayerSave().Save(path, tooWide));
    EXPECT_EQ(ReadFile(path), before);
    std::remove(path.c_str());
}

// A layer of one colour; the first one added fixes the document's size, later ones are placed at x, y.
COVLayer* AddFlat(COVDoc& document, int w, int h, Bgra16Pixel colour, int x = 0, int y = 0)
{
    ScopedPixelBuffer image;
    if (!AllocBgra16Buffer(image, w, h))
        return nullptr;
    std::fill_n(Bgra16Pixels(image), static_cast<size_t>(w) * h, colour);
    if (!document.AddLayer(image, u"flat", -1))
        return nullptr;
    COVLayer* layer = document.layers.back().get();
    if (document.LayerCount() > 1) {
        layer->x = x;
        layer->y = y;
    }
    return layer;
}

TEST(CompositeWithAlpha, LayersGoOverEachOtherWithTheirCoverage)
{
    constexpr uint16_t kFull = 65535, kHalf = 32768;
    struct Layer {
        Bgra16Pixel colour;
        uint8_t opacity, mode, visible;
    };
    struct Case {
        const char* what;
        Bgra16Pixel base;
        std::vector<Layer> layers;
        Bgra16Pixel expected;
    };
    const Bgra16Pixel black{0, 0, 0, kFull}, white{kFull, kFull, kFull, kFull}, clear{0, 0, 0, 0};
    const uint16_t multiplied = BlendChannel(40000, 30000, 4);
    const auto grey = [](double v) {
        const uint16_t g = static_cast<uint16_t>(std::lround(v));
        return Bgra16Pixel{g, g, g, 65535};
    };
    const Case cases[] = {
        // The display composite lets 1/256 of the colour below through an opaque layer.
        {"opaque white over black", black, {{white, 255, kBlendNormal, 1}}, white},
        {"half alpha over nothing keeps its colour and alpha", clear,
         {{Bgra16Pixel{100, 20000, kFull, kHalf}, 255, kBlendNormal, 1}}, Bgra16Pixel{100, 20000, kFull, kHalf}},
        {"half opacity over nothing", clear, {{Bgra16Pixel{7, 8, 9, kFull}, 128, kBlendNormal, 1}},
         Bgra16Pixel{7, 8, 9, 32896}},
        {"half over half covers three quarters", clear,
         {{Bgra16Pixel{0, 0, kFull, kHalf}, 255, kBlendNormal, 1}, {Bgra16Pixel{kFull, 0, 0, kHalf}, 255, kBlendNormal, 1}},
         Bgra16Pixel{43690, 0, 21845, 49151}},
        {"opaque multiply over opaque grey", Bgra16Pixel{40000, 40000, 40000, kFull},
         {{Bgra16Pixel{30000, 30000, 30000, kFull}, 255, kBlendMultiply, 1}},
         grey(multiplied)},
        {"half opacity multiply mixes evenly", Bgra16Pixel{40000, 40000, 40000, kFull},
         {{Bgra16Pixel{30000, 30000, 30000, kFull}, 255, kBlendMultiply, 1},
          {Bgra16Pixel{40000, 40000, 40000, kFull}, 128, kBlendNormal, 1}},
         grey(multiplied + (40000 - multiplied) * 128 / 255.0)},
        {"multiply over nothing is the layer itself", clear, {{Bgra16Pixel{30000, 1, 2, kFull}, 255, kBlendMultiply, 1}},
         Bgra16Pixel{30000, 1, 2, kFull}},
        {"hidden and fully transparent layers change nothing", black,
         {{white, 255, kBlendNormal, 0}, {Bgra16Pixel{kFull, kFull, kFull, 0}, 255, kBlendScreen, 1}}, black},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        COVDoc document;
        ASSERT_NE(AddFlat(document, 3, 2, c.base), nullptr);
        for (const Layer& l : c.layers) {
            COVLayer* layer = AddFlat(document, 3, 2, l.colour);
            ASSERT_NE(layer, nullptr);
            layer->opacity = l.opacity;
            layer->blendMode = l.mode;
            layer->visible = l.visible;
        }
        ScopedPixelBuffer out;
        ASSERT_TRUE(CompositeLayersWithAlpha(document, out));
        ASSERT_EQ(out->width, 3);
        ASSERT_EQ(out->height, 2);
        const Bgra16Pixel got = Bgra16Pixels(out)[5];
        EXPECT_NEAR(got.b, c.expected.b, 1);
        EXPECT_NEAR(got.g, c.expected.g, 1);
        EXPECT_NEAR(got.r, c.expected.r, 1);
        EXPECT_NEAR(got.a, c.expected.a, 1);
    }
}

TEST(CompositeWithAlpha, LayersAreClippedToTheDocumentAndUncoveredPixelsStayClear)
{
    COVDoc document;
    ASSERT_NE(AddFlat(document, 4, 3, Bgra16Pixel{0, 0, 0, 0}), nullptr);
    ASSERT_NE(AddFlat(document, 3, 3, Bgra16Pixel{1000, 2000, 3000, 65535}, -2, 1), nullptr);  // covers x 0, y 1..2
    ScopedPixelBuffer out;
    ASSERT_TRUE(CompositeLayersWithAlpha(document, out));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const Bgra16Pixel p = Bgra16Row(out, y)[x];
            const bool covered = x == 0 && y >= 1;
            EXPECT_EQ(p.a, covered ? 65535 : 0) << x << "," << y;
            EXPECT_EQ(p.b, covered ? 1000 : 0) << x << "," << y;
        }
    COVDoc empty;
    EXPECT_FALSE(CompositeLayersWithAlpha(empty, out));
}

TEST_F(PsdExportTest, DocumentsAreSavedAsTheirAlphaComposite)
{
    COVDoc document;
    ScopedPixelBuffer base, top;
    ASSERT_TRUE(MakePatternBgra16(base, 8, 6, 1));
    ASSERT_TRUE(MakePatternBgra16(top, 4, 2, 9));
    for (int i = 0; i < 8; ++i)
        Bgra16Pixels(top)[i].a = 65535;
    ASSERT_TRUE(document.AddLayer(base, u"base", -1));
    ASSERT_TRUE(document.AddLayer(top, u"top", -1));
    ScopedPixelBuffer merged, expected;
    ASSERT_TRUE(CompositeLayersWithAlpha(document, merged));
    ASSERT_TRUE(DitherBgra16ToBgra8(merged, expected));
    const std::string path = Path("document");
    ASSERT_TRUE(CPSDLayerSave().SaveDocument(path, document));
    PsdFile f;
    ASSERT_TRUE(ParsePsd(ReadFile(path), f));
    std::remove(path.c_str());
    ASSERT_EQ(f.width, 8u);
    ASSERT_EQ(f.height, 6u);
    for (size_t i = 0; i < 48; ++i) {
        ASSERT_EQ(f.merged[i], OverWhite(expected->data[i * 4 + 2], expected->data[i * 4 + 3])) << i;  // red
        ASSERT_EQ(f.merged[3 * 48 + i], expected->data[i * 4 + 3]) << i;     // alpha plane
        ASSERT_EQ(f.layerChannels[0].samples[i], expected->data[i * 4 + 3]);  // layer alpha
    }
    COVDoc empty;
    EXPECT_FALSE(CPSDLayerSave().SaveDocument(Path("nothing"), empty));
}

TEST_F(PsdExportTest, ImageMagickReadsOneLayerWithTransparency)
{
    if (access("/usr/bin/convert", X_OK) != 0)
        GTEST_SKIP() << "ImageMagick is not installed";
    ScopedPixelBuffer image;
    ASSERT_TRUE(MakePatternBgra16(image, 6, 4));
    Bgra16Pixels(image)[0].a = 0;
    const std::string path = Path("magick");
    ASSERT_TRUE(CPSDLayerSave().Save(path, image));
    const std::string out = path + ".txt";
    const std::string command = "/usr/bin/convert '" + path + "' -format '%w %h %A\\n' info: >'" + out + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::remove(path.c_str());
    std::remove(out.c_str());
    // The merged image and its one layer, both with alpha.
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.substr(0, 4), "6 4 ");
        EXPECT_TRUE(line.find("Blend") != std::string::npos || line.find("True") != std::string::npos) << line;
    }
}

}  // namespace

namespace {

// ImageMagick's reading of one image of a PSD file as 8-bit RGBA; empty when it fails.
Bytes MagickRgba(const std::string& psd, int index)
{
    const std::string out = psd + "." + std::to_string(index) + ".rgba";
    const std::string command = "/usr/bin/convert '" + psd + "[" + std::to_string(index) + "]' -depth 8 'rgba:" + out +
                                "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return {};
    Bytes bytes = ReadFile(out);
    std::remove(out.c_str());
    return bytes;
}

class PsdExportMagickTest : public PsdExportTest {
protected:
    void SetUp() override
    {
        PsdExportTest::SetUp();
        if (access("/usr/bin/convert", X_OK) != 0)
            GTEST_SKIP() << "ImageMagick is not installed";
    }

    // Saves the document, reads the merged image and the layer back and compares both with the
    // alpha composite converted like the exporter does, within one level.
    void ExpectReadBackEqualsComposite(const COVDoc& document, const char* name)
    {
        ScopedPixelBuffer merged, expected;
        ASSERT_TRUE(CompositeLayersWithAlpha(document, merged));
        ASSERT_TRUE(DitherBgra16ToBgra8(merged, expected));
        const std::string path = Path(name);
        ASSERT_TRUE(CPSDLayerSave().SaveDocument(path, document));
        const size_t n = static_cast<size_t>(document.width) * document.height;
        for (int index : {0, 1}) {
            SCOPED_TRACE(index == 0 ? "merged image" : "layer");
            const Bytes rgba = MagickRgba(path, index);
            ASSERT_EQ(rgba.size(), 4 * n);
            int worst = 0;
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* e = expected->data + 4 * i;
                const uint8_t want[4] = {e[2], e[1], e[0], e[3]};
                if (want[3] == 0)
                    ASSERT_EQ(rgba[4 * i + 3], 0) << i;  // the colour of a clear pixel means nothing
                else
                    for (int c = 0; c < 4; ++c)
                        worst = std::max(worst, std::abs(int{rgba[4 * i + c]} - int{want[c]}));
            }
            EXPECT_LE(worst, 1);
        }
        std::remove(path.c_str());
    }
};

TEST_F(PsdExportMagickTest, OpaqueDocumentReadsBackOpaqueAndEqualToTheComposite)
{
    COVDoc document;
    ScopedPixelBuffer base, top;
    ASSERT_TRUE(MakePatternBgra16(base, 23, 17, 4));
    for (int i = 0; i < base->pixelCount; ++i)
        Bgra16Pixels(base)[i].a = 65535;
    ASSERT_TRUE(MakePatternBgra16(top, 12, 9, 7));  // its own varying alpha
    ASSERT_TRUE(document.AddLayer(base, u"base", -1));
    ASSERT_TRUE(document.AddLayer(top, u"multiply", -1));
    document.layers.back()->blendMode = kBlendMultiply;
    document.layers.back()->opacity = 200;
    document.layers.back()->x = 15;  // partly beyond the right edge
    ASSERT_NE(AddFlat(document, 5, 5, Bgra16Pixel{60000, 2000, 30000, 65535}, 2, 2), nullptr);

    const std::string path = Path("opaque_magick");
    ASSERT_TRUE(CPSDLayerSave().SaveDocument(path, document));
    for (int index : {0, 1}) {
        const Bytes rgba = MagickRgba(path, index);
        ASSERT_EQ(rgba.size(), 4u * 23 * 17) << index;
        for (size_t i = 3; i < rgba.size(); i += 4)
            ASSERT_EQ(rgba[i], 255) << "image " << index << " pixel " << i / 4;
    }
    std::remove(path.c_str());
    ExpectReadBackEqualsComposite(document, "opaque_compare");
}

TEST_F(PsdExportMagickTest, HalfTransparentLayerOverNothingKeepsItsAlpha)
{
    COVDoc document;
    ASSERT_NE(AddFlat(document, 9, 7, Bgra16Pixel{0, 0, 0, 0}), nullptr);
    ASSERT_NE(AddFlat(document, 4, 4, Bgra16Pixel{5000, 20000, 50000, 32768}, 1, 2), nullptr);
    const std::string path = Path("half_magick");
    ASSERT_TRUE(CPSDLayerSave().SaveDocument(path, document));
    const Bytes rgba = MagickRgba(path, 0);
    std::remove(path.c_str());
    ASSERT_EQ(rgba.size(), 4u * 9 * 7);
    EXPECT_EQ(rgba[4 * (3 * 9 + 2) + 3], 128);  // inside the layer
    EXPECT_EQ(rgba[4 * (0 * 9 + 0) + 3], 0);    // outside it
    ExpectReadBackEqualsComposite(document, "half_compare");
}

}  // namespace
}  // namespace psd_export_test
