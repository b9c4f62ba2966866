// The direct JPEG open: the same bits as decode, opaque, chroma smoothing and conversion in turn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "core/colour.h"
#include "formats/image_codec.h"
#include "formats/jpeg_open.h"
#include "formats/open_document.h"
#include "open_test_support.h"

using namespace open_test;

namespace jpeg_open_test {
namespace {

class JpegOpen : public ::testing::Test {
protected:
    void SetUp() override { BuildGammaTables(); }
};

// The general path, step by step: only chroma sampled 2 x 2 is smoothed.
void Reference(const std::vector<uint8_t>& bytes, int mode, PixelBuffer* out)
{
    ScopedPixelBuffer decoded;
    ASSERT_TRUE(DecodeWithSystemCodec(bytes.data(), bytes.size(), decoded));
    for (int i = 0; i < decoded->pixelCount; ++i)
        decoded->data[4 * i + 3] = 255;
    if (JpegChromaReplicated(bytes.data(), bytes.size()))
        SmoothJpegChroma(decoded);
    ASSERT_TRUE(ConvertToBgra16(out, decoded, mode));
}

// kind 0: smooth pattern (chroma gets re-interpolated); 1: noise (it does not); 2: a 2 x 2 checker
// of chroma, the case where smoothing visibly moves values.
std::vector<uint8_t> EncodePicture(int width, int height, int kind, int quality)
{
    ScopedPixelBuffer picture;
    FillPattern(picture, width, height);
    std::mt19937 random(static_cast<unsigned>(width * 31 + height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = Bgra8PixelAddress(picture, x, y);
            if (kind == 1)
                for (int c = 0; c < 3; ++c)
                    p[c] = static_cast<uint8_t>(random());
            else if (kind == 3) {
                p[0] = static_cast<uint8_t>(random() & 1 ? 255 : 0);
                p[1] = static_cast<uint8_t>(random());
                p[2] = 255;
            }
            else if (kind == 2 && ((x / 2 + y / 2) & 1))
                p[2] = static_cast<uint8_t>(255 - p[2]);
        }
    TempFolder folder;
    const auto path = folder / "picture.jpg";
    JpegQuantTable none {};
    EXPECT_TRUE(SaveBufferAsJpeg(none, path, picture, quality));
    return ReadBytes(path);
}

// A small file written by libjpeg in the given colour space, the first component sampled
// h x v and the others once (grey and CMYK: every component once).
std::vector<uint8_t> EncodeLayout(J_COLOR_SPACE space, int components, int h, int v)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &memory, &size);
    constexpr int kSide = 16;
    cinfo.image_width = kSide;
    cinfo.image_height = kSide;
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    cinfo.comp_info[0].h_samp_factor = h;
    cinfo.comp_info[0].v_samp_factor = v;
    for (int c = 1; c < cinfo.num_components; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(kSide) * components);
    for (int y = 0; y < kSide; ++y) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<JSAMPLE>(i * 7 + static_cast<size_t>(y) * 13);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(memory, memory + size);
    std::free(memory);
    return bytes;
}

void ExpectSameAsReference(const std::vector<uint8_t>& bytes, const std::string& name)
{
    for (int mode : {kColourSpaceSrgb, kColourSpaceAdobe}) {
        ScopedPixelBuffer expected;
        Reference(bytes, mode, expected);
        for (int threads : {1, 3}) {
            ScopedPixelBuffer direct;
            ASSERT_EQ(DecodeJpegToWorking(bytes.data(), bytes.size(), mode, direct, threads), kJpegWorkingDone) << name;
            ASSERT_EQ(direct->width, expected->width) << name;
            ASSERT_EQ(direct->height, expected->height) << name;
            EXPECT_EQ(0, std::memcmp(direct->data, expected->data, expected->byteCount))
                << name << " mode " << mode << " threads " << threads;
        }
    }
}

}  // namespace

// Odd and tiny sizes cover the band split, the unpaired last row, the edge columns the smoothing
// leaves alone and the images too small to smooth; 4:2:0 and 4:4:4 both occur.
TEST_F(JpegOpen, MatchesTheStepByStepPathBitForBit)
{
    struct Case {
        int width, height, kind, quality;
    } cases[] = {
        {1, 1, 0, 90},     {2, 2, 2, 90},     {3, 3, 2, 90},    {1, 977, 0, 85},  {977, 1, 0, 85},
        {333, 257, 0, 90}, {333, 257, 2, 75}, {64, 48, 1, 190}, {65, 49, 1, 90},  {17, 300, 2, 50},
        {300, 17, 0, 100}, {4, 5, 2, 90},     {5, 4, 1, 90},    {640, 7, 2, 90},
        // Taller than many bands, with the smoothing decision against what the sampling suggests.
        {96, 400, 1, 90},  {96, 400, 0, 190}, {97, 401, 3, 90},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = EncodePicture(c.width, c.height, c.kind, c.quality);
        ExpectSameAsReference(bytes, std::to_string(c.width) + "x" + std::to_string(c.height) + " kind " +
                                         std::to_string(c.kind));
    }
}

// Which files' chroma the open re-interpolates is the header's sampling alone: only chroma
// sampled 2 x 2 comes out of the decode replicated over pixel quads, and grey has no chroma to
// disturb. The rows above take their expected pictures from this decision, so it is held here.
TEST_F(JpegOpen, OnlyChromaSampledTwoByTwoAndGreyCountAsReplicated)
{
    const struct Case {
        const char* name;
        J_COLOR_SPACE space;
        int components, h, v;
        bool replicated;
    } cases[] = {
        {"4:2:0", JCS_RGB, 3, 2, 2, true},  {"4:2:2", JCS_RGB, 3, 2, 1, false},
        {"4:4:0", JCS_RGB, 3, 1, 2, false}, {"4:4:4", JCS_RGB, 3, 1, 1, false},
        {"grey", JCS_GRAYSCALE, 1, 1, 1, true}, {"CMYK", JCS_CMYK, 4, 2, 2, false},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = EncodeLayout(c.space, c.components, c.h, c.v);
        EXPECT_EQ(JpegChromaReplicated(bytes.data(), bytes.size()), c.replicated) << c.name;
    }
}

// Files our encoder never writes: progressive, greyscale, 4:2:2, and a truncated one that the
// decoder finishes with a warning.
TEST_F(JpegOpen, OtherLayoutsAndDamagedFilesMatchToo)
{
    ExpectSameAsReference(ReadBytes(std::filesystem::path(DV_ENGINE_HASH_FILES) / "progressive.jpg"), "progressive");
    const std::vector<uint8_t> full = EncodePicture(200, 150, 2, 90);
    std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(full.size() / 2));
    ExpectSameAsReference(cut, "truncated");
    if (!ToolAvailable("convert"))
        GTEST_SKIP() << "ImageMagick is not installed";
    TempFolder folder;
    const auto source = folder / "source.jpg";
    WriteBytes(source, full);
    const std::pair<const char*, const char*> variants[] = {
        {"-colorspace Gray", "grey.jpg"}, {"-sampling-factor 2x1", "s422.jpg"}, {"-interlace Plane", "prog.jpg"}};
    for (const auto& [options, name] : variants) {
        const auto out = folder / name;
        RunTool("convert " + Quote(source.string()) + " " + options + " " + Quote(out.string()));
        ExpectSameAsReference(ReadBytes(out), name);
    }
}

// Headers the system codec refuses go to the general path, which refuses them as well: opening fails
// and the document keeps what it had.
TEST_F(JpegOpen, RefusesWhatItCannotReadAndKeepsTheDestination)
{
    ScopedPixelBuffer kept;
    ASSERT_TRUE(AllocBgra16Buffer(kept, 3, 2));
    uint8_t* const before = kept->data;
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0};
    std::vector<uint8_t> cut = EncodePicture(40, 30, 0, 90);
    cut.resize(20);  // the header ends before the frame
    const std::vector<uint8_t> noise = {0xFF, 0xD8, 0xFF, 0xC0, 0, 0, 0, 0, 1, 2, 3, 4};
    TempFolder folder;
    COVDoc doc;
    WriteBytes(folder / "good.jpg", EncodePicture(7, 5, 0, 90));
    ASSERT_EQ(OpenImageFile(&doc, folder / "good.jpg"), kOpenedJpegWithoutColourSpace);
    for (const auto& bytes : {png, cut, noise}) {
        EXPECT_EQ(DecodeJpegToWorking(bytes.data(), bytes.size(), kColourSpaceSrgb, kept, 1), kJpegWorkingNotHandled);
        WriteBytes(folder / "bad.jpg", bytes);
        EXPECT_EQ(OpenImageFile(&doc, folder / "bad.jpg"), kOpenFailed);
        EXPECT_EQ(doc.width, 7);
    }
    EXPECT_EQ(kept->data, before);
    EXPECT_EQ(kept->width, 3);
}

// A CMYK file leaves the direct path and still opens through the general one.
TEST_F(JpegOpen, CmykFilesOpenThroughTheGeneralPath)
{
    if (!ToolAvailable("convert"))
        GTEST_SKIP() << "ImageMagick is not installed";
    TempFolder folder;
    const auto rgb = folder / "rgb.jpg";
    WriteBytes(rgb, EncodePicture(30, 20, 0, 90));
    const auto cmyk = folder / "cmyk.jpg";
    RunTool("convert " + Quote(rgb.string()) + " -colorspace CMYK " + Quote(cmyk.string()));
    const std::vector<uint8_t> bytes = ReadBytes(cmyk);
    ScopedPixelBuffer out;
    ASSERT_EQ(DecodeJpegToWorking(bytes.data(), bytes.size(), kColourSpaceSrgb, out, 1), kJpegWorkingNotHandled);
    COVDoc doc;
    EXPECT_NE(OpenImageFile(&doc, cmyk), kOpenFailed);
    EXPECT_EQ(doc.width, 30);
}
}  // namespace jpeg_open_test
