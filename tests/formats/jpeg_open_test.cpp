// The direct JPEG open: the same bits as decode, opaque, chroma smoothing and conversion in turn.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "core/colour.h"
#include "formats/colour_profile.h"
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

// The general path, step by step: only chroma sampled 2 x 2 is smoothed; then the profile's
// conversion, where there is one.
void Reference(const std::vector<uint8_t>& bytes, int mode, PixelBuffer* out, const SrgbConversion* profile = nullptr)
{
    ScopedPixelBuffer decoded;
    ASSERT_TRUE(DecodeWithSystemCodec(bytes.data(), bytes.size(), decoded));
    for (int i = 0; i < decoded->pixelCount; ++i)
        decoded->data[4 * i + 3] = 255;
    if (JpegChromaReplicated(bytes.data(), bytes.size()))
        SmoothJpegChroma(decoded);
    if (profile)
        ASSERT_TRUE(ConvertBgra8ToSrgb(*profile, decoded));
    ASSERT_TRUE(ConvertToBgra16(out, decoded, mode));
}

std::vector<uint8_t> ProfileBytes(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    std::vector<uint8_t> bytes;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
    }
    if (profile)
        cmsCloseProfile(profile);
    return bytes;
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

// The conversion's own tables stand for lcms2's transform (in floating point here) within one level
// over a grid through the cube and every grey: matrix-shaper profiles of plain gammas and of sRGB's
// curve, white points of D50 and D65, and a grey profile.
TEST_F(JpegOpen, TheProfileConversionGivesLcmsColoursWithinALevel)
{
    const cmsCIExyY d65 {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE wideGamut {{0.7347, 0.2653, 1.0}, {0.1152, 0.8264, 1.0}, {0.1566, 0.0177, 1.0}};
    const cmsCIExyYTRIPLE displayP3 {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const cmsCIExyYTRIPLE proPhoto {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
    const double srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    const auto rgb = [](const cmsCIExyY* white, const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
        cmsToneCurve* curves[3] = {curve, curve, curve};
        std::vector<uint8_t> bytes = ProfileBytes(cmsCreateRGBProfile(white, &primaries, curves));
        cmsFreeToneCurve(curve);
        return bytes;
    };
    cmsToneCurve* greyCurve = cmsBuildGamma(nullptr, 1.8);
    const struct Case {
        const char* name;
        std::vector<uint8_t> profile;
        StoredColours stored;
    } cases[] = {
        {"wide gamut", rgb(cmsD50_xyY(), wideGamut, cmsBuildGamma(nullptr, 2.2)), StoredColours::kRgb},
        {"display P3", rgb(&d65, displayP3, cmsBuildParametricToneCurve(nullptr, 4, srgbCurve)), StoredColours::kRgb},
        {"ProPhoto", rgb(cmsD50_xyY(), proPhoto, cmsBuildGamma(nullptr, 1.8)), StoredColours::kRgb},
        {"grey", ProfileBytes(cmsCreateGrayProfile(cmsD50_xyY(), greyCurve)), StoredColours::kGrey},
    };
    cmsFreeToneCurve(greyCurve);
    std::vector<uint8_t> in;
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 5)
            for (int b = 0; b < 256; b += 5)
                in.insert(in.end(), {static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), 255});
    for (int v = 0; v < 256; ++v)
        in.insert(in.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v), 255});
    const int count = static_cast<int>(in.size() / 4);
    for (const Case& c : cases) {
        SrgbConversion conversion;
        ASSERT_EQ(conversion.Prepare(c.profile, c.stored), ProfileUse::kConvert) << c.name;
        std::vector<uint8_t> out(in.size());
        conversion.ConvertPixels(in.data(), out.data(), count);
        cmsHPROFILE own = cmsOpenProfileFromMem(c.profile.data(), static_cast<cmsUInt32Number>(c.profile.size()));
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        const bool grey = c.stored == StoredColours::kGrey;
        cmsHTRANSFORM exact = cmsCreateTransform(own, grey ? TYPE_GRAY_DBL : TYPE_RGB_DBL, srgb, TYPE_RGB_DBL,
                                                 INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
        ASSERT_NE(exact, nullptr) << c.name;
        std::vector<double> levels, shown(static_cast<size_t>(count) * 3);
        for (int i = 0; i < count; ++i) {
            if (grey)
                levels.push_back(in[4 * static_cast<size_t>(i)] / 255.0);
            else
                for (int ch = 2; ch >= 0; --ch)
                    levels.push_back(in[4 * static_cast<size_t>(i) + static_cast<size_t>(ch)] / 255.0);
        }
        cmsDoTransform(exact, levels.data(), shown.data(), static_cast<cmsUInt32Number>(count));
        cmsDeleteTransform(exact);
        cmsCloseProfile(own);
        cmsCloseProfile(srgb);
        int worst = 0;
        for (int i = 0; i < count; ++i)
            for (int ch = 0; ch < 3; ++ch) {
                const int expected = static_cast<int>(std::clamp(shown[3 * static_cast<size_t>(i) + static_cast<size_t>(ch)], 0.0, 1.0) * 255 + 0.5);
                worst = std::max(worst, std::abs(out[4 * static_cast<size_t>(i) + 2 - static_cast<size_t>(ch)] - expected));
            }
        EXPECT_LE(worst, 1) << c.name;
    }
}

// A profile's conversion fused into the decode gives the bits of the step-by-step path that converts
// after the smoothing: a wide-gamut profile on colour pictures whose chroma is smoothed, is not, and
// is first predicted wrongly, and a grey profile (read from the blue byte) on a grey picture.
TEST_F(JpegOpen, AProfileConvertedDuringTheDecodeMatchesTooBitForBit)
{
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const cmsCIExyYTRIPLE wideGamut {{0.7347, 0.2653, 1.0}, {0.1152, 0.8264, 1.0}, {0.1566, 0.0177, 1.0}};
    const std::vector<uint8_t> wide = ProfileBytes(cmsCreateRGBProfile(cmsD50_xyY(), &wideGamut, curves));
    cmsFreeToneCurve(curve);
    curve = cmsBuildGamma(nullptr, 1.8);
    const std::vector<uint8_t> grey = ProfileBytes(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    const struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const std::vector<uint8_t>& profile;
        StoredColours stored;
    } cases[] = {
        {"smoothed", EncodePicture(333, 257, 0, 90), wide, StoredColours::kRgb},
        {"full chroma", EncodePicture(65, 49, 1, 90), wide, StoredColours::kRgb},
        {"predicted wrongly", EncodePicture(97, 401, 3, 90), wide, StoredColours::kRgb},
        {"grey", EncodeLayout(JCS_GRAYSCALE, 1, 1, 1), grey, StoredColours::kGrey},
    };
    for (const Case& c : cases) {
        SrgbConversion profile;
        ASSERT_EQ(profile.Prepare(c.profile, c.stored), ProfileUse::kConvert) << c.name;
        ScopedPixelBuffer expected;
        Reference(c.bytes, kColourSpaceSrgb, expected, &profile);
        for (int threads : {1, 3}) {
            ScopedPixelBuffer direct;
            ASSERT_EQ(DecodeJpegToWorking(c.bytes.data(), c.bytes.size(), kColourSpaceSrgb, direct, threads, nullptr,
                                          &profile),
                      kJpegWorkingDone)
                << c.name;
            ASSERT_EQ(direct->width, expected->width) << c.name;
            ASSERT_EQ(direct->height, expected->height) << c.name;
            EXPECT_EQ(0, std::memcmp(direct->data, expected->data, expected->byteCount))
                << c.name << " threads " << threads;
        }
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
