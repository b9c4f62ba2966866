// Decodes checked against outside decoders: fixtures are made with ImageMagick and cjpeg, and our
// pixels must equal ImageMagick's for PNG and djpeg's (the IJG decoder) for JPEG. Skipped where
// the tools are not installed (scripts/install-deps.sh installs them).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "formats/pixel_file.h"

namespace outside_decoder_test {
namespace {

bool HaveTool(const char* name)
{
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

bool RunShell(const std::string& command)
{
    return std::system((command + " 2>/dev/null").c_str()) == 0;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Binary PGM or PPM: samples and channel count.
bool ParsePnm(const std::vector<uint8_t>& data, int* width, int* height, int* channels, std::vector<uint8_t>* samples)
{
    std::string head(data.begin(), data.begin() + std::min<size_t>(data.size(), 64));
    std::istringstream in(head);
    std::string magic;
    int maxValue = 0;
    in >> magic >> *width >> *height >> maxValue;
    if ((magic != "P5" && magic != "P6") || maxValue != 255)
        return false;
    *channels = magic == "P5" ? 1 : 3;
    const size_t offset = static_cast<size_t>(in.tellg()) + 1;
    const size_t count = static_cast<size_t>(*width) * *height * *channels;
    if (data.size() < offset + count)
        return false;
    samples->assign(data.begin() + static_cast<std::ptrdiff_t>(offset),
                    data.begin() + static_cast<std::ptrdiff_t>(offset + count));
    return true;
}

class OutsideDecoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveTool("convert") || !HaveTool("cjpeg") || !HaveTool("djpeg") ||
            !RunShell("convert -version | grep -q ImageMagick"))
            GTEST_SKIP() << "ImageMagick and libjpeg-turbo's tools are not installed";
        char pattern[] = "/tmp/dv_outside_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }
    std::string P(const std::string& name) const { return (dir_ / name).string(); }
    std::filesystem::path dir_;
};

TEST_F(OutsideDecoderTest, PngMatchesImageMagickExactly)
{
    // 8-bit sources; 16-bit files are made from them, so the library's reduction to 8 bits and
    // ImageMagick's agree.
    ASSERT_TRUE(RunShell("convert -size 23x11 gradient:black-white -colorspace gray -depth 8 " + P("grey.png")));
    ASSERT_TRUE(RunShell("convert -seed 3 -size 23x11 plasma:fractal -depth 8 " + P("colour.png")));
    ASSERT_TRUE(RunShell("convert " + P("colour.png") + " -alpha set -channel A -fx '(i+j)/33' +channel -depth 8 " +
                    P("rgba.png")));
    struct Case {
        const char* name;
        std::string command;
    };
    const std::vector<Case> cases = {
        {"grey1", "convert " + P("grey.png") + " -posterize 2 -depth 1 -define png:color-type=0 -define png:bit-depth=1"},
        {"grey2", "convert " + P("grey.png") + " -posterize 4 -depth 2 -define png:color-type=0 -define png:bit-depth=2"},
        {"grey4", "convert " + P("grey.png") + " -posterize 16 -depth 4 -define png:color-type=0 -define png:bit-depth=4"},
        {"grey8", "convert " + P("grey.png") + " -define png:color-type=0 -define png:bit-depth=8"},
        {"grey16", "convert " + P("grey.png") + " -depth 16 -define png:color-type=0 -define png:bit-depth=16"},
        {"palette-transparent", "convert " + P("colour.png") + " -colors 12 -fill blue -draw 'rectangle 2,2 6,5' -transparent blue PNG8:"},
        {"rgb8", "convert " + P("colour.png") + " -define png:color-type=2 -define png:bit-depth=8"},
        {"rgb16", "convert " + P("colour.png") + " -depth 16 -define png:color-type=2 -define png:bit-depth=16"},
        {"rgba8", "convert " + P("rgba.png") + " -define png:color-type=6 -define png:bit-depth=8"},
        {"rgba16", "convert " + P("rgba.png") + " -depth 16 -define png:color-type=6 -define png:bit-depth=16"},
        {"grey-alpha", "convert " + P("rgba.png") + " -colorspace gray -define png:color-type=4 -define png:bit-depth=8"},
        {"rgba8-interlaced", "convert " + P("rgba.png") + " -interlace PNG -define png:color-type=6"},
        {"grey4-interlaced", "convert " + P("grey.png") + " -posterize 16 -depth 4 -interlace PNG -define png:color-type=0 -define png:bit-depth=4"},
    };
    for (const Case& c : cases) {
        const std::string file = P(std::string(c.name) + ".png");
        const std::string raw = P(std::string(c.name) + ".rgba");
        ASSERT_TRUE(RunShell(c.command + (c.command.back() == ':' ? "" : " ") + file)) << c.name;
        ASSERT_TRUE(RunShell("convert " + file + " -depth 8 rgba:" + raw)) << c.name;
        const std::vector<uint8_t> expected = ReadAll(raw);
        ScopedPixelBuffer ours;
        ASSERT_TRUE(LoadBgra8Image(ours, file)) << c.name;
        ASSERT_EQ(expected.size(), static_cast<size_t>(ours->byteCount)) << c.name;
        for (int i = 0; i < ours->width * ours->height; ++i) {
            const uint8_t* e = expected.data() + 4 * static_cast<size_t>(i);
            const uint8_t* o = ours->data + 4 * static_cast<size_t>(i);
            // Fully transparent pixels carry no colour worth comparing.
            const bool colourMatters = e[3] != 0;
            ASSERT_TRUE(o[3] == e[3] && (!colourMatters || (o[0] == e[2] && o[1] == e[1] && o[2] == e[0])))
                << c.name << " pixel " << i << ": ours " << int(o[2]) << "," << int(o[1]) << "," << int(o[0]) << ","
                << int(o[3]) << " ImageMagick " << int(e[0]) << "," << int(e[1]) << "," << int(e[2]) << "," << int(e[3]);
        }
    }
}

TEST_F(OutsideDecoderTest, JpegMatchesTheIjgDecoder)
{
    ASSERT_TRUE(RunShell("convert -seed 5 -size 61x37 plasma:fractal -depth 8 ppm:" + P("source.ppm")));
    struct Case {
        const char* name;
        std::string command;
        bool cmyk;
    };
    const std::vector<Case> cases = {
        {"baseline", "cjpeg -quality 85 " + P("source.ppm") + " > " + P("baseline.jpg"), false},
        {"progressive", "cjpeg -progressive " + P("source.ppm") + " > " + P("progressive.jpg"), false},
        {"s420", "cjpeg -sample 2x2 " + P("source.ppm") + " > " + P("s420.jpg"), false},
        {"s444", "cjpeg -sample 1x1 " + P("source.ppm") + " > " + P("s444.jpg"), false},
        {"grey", "cjpeg -grayscale " + P("source.ppm") + " > " + P("grey.jpg"), false},
        {"truncated", "cjpeg " + P("source.ppm") + " | head -c 900 > " + P("truncated.jpg"), false},
        {"cmyk", "convert " + P("source.ppm") + " -colorspace cmyk " + P("cmyk.jpg"), true},
    };
    for (const Case& c : cases) {
        const std::string file = P(std::string(c.name) + ".jpg");
        ASSERT_TRUE(RunShell(c.command)) << c.name;
        ScopedPixelBuffer ours;
        ASSERT_TRUE(LoadBgra8Image(ours, file)) << c.name;
        int width = 0, height = 0, channels = 0;
        std::vector<uint8_t> reference;
        if (c.cmyk) {
            // djpeg writes no CMYK picture; ImageMagick folds black into RGB the same way.
            ASSERT_TRUE(RunShell("convert " + file + " -depth 8 ppm:" + P("reference.pnm"))) << c.name;
        } else {
            RunShell("djpeg -dct int -pnm -outfile " + P("reference.pnm") + " " + file);
        }
        ASSERT_TRUE(ParsePnm(ReadAll(P("reference.pnm")), &width, &height, &channels, &reference)) << c.name;
        ASSERT_EQ(width, ours->width) << c.name;
        ASSERT_EQ(height, ours->height) << c.name;
        const int tolerance = c.cmyk ? 1 : 0;
        for (int i = 0; i < width * height; ++i) {
            const uint8_t* r = reference.data() + static_cast<size_t>(i) * channels;
            const uint8_t* o = ours->data + 4 * static_cast<size_t>(i);
            const int red = r[0], green = r[channels == 3 ? 1 : 0], blue = r[channels == 3 ? 2 : 0];
            ASSERT_TRUE(std::abs(o[2] - red) <= tolerance && std::abs(o[1] - green) <= tolerance &&
                        std::abs(o[0] - blue) <= tolerance && o[3] == 255)
                << c.name << " pixel " << i << ": ours " << int(o[2]) << "," << int(o[1]) << "," << int(o[0])
                << " reference " << red << "," << green << "," << blue;
        }
    }
}

}  // namespace
}  // namespace outside_decoder_test
