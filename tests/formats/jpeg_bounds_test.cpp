// JPEG files that would keep a decoder busy for seconds or minutes (progressive files of hundreds of
// scans, headers claiming far more pixels than their data): every decoder refuses them as damaged
// before the work, while real files, the flattest included, still decode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "core/colour.h"
#include "formats/codecs/jpeg/jpeg_limits.h"
#include "formats/codecs/jpeg/raster_image_jpg.h"
#include "formats/codecs/raster_file.h"
#include "formats/image_codec.h"
#include "formats/jpeg_open.h"
#include "formats/open_document.h"
#include "open_test_support.h"

using namespace open_test;

namespace jpeg_bounds_test {
namespace {

std::vector<uint8_t> DataFile(const char* name) { return ReadBytes(std::filesystem::path(DV_TEST_DATA_DIR) / name); }

// A grey progressive file of `scans` scans written by libjpeg from a script: the DC scan, first
// passes of single AC bands at Al = 1, then their refinements (a valid script up to 127 scans);
// scans 0: libjpeg's own simple progression.
std::vector<uint8_t> GreyProgressive(int width, int height, int scans, bool flat)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &memory, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    cinfo.optimize_coding = TRUE;
    std::vector<jpeg_scan_info> script;
    if (scans > 0) {
        script.push_back({1, {0}, 0, 0, 0, 0});
        for (int band = 1; band <= 63 && static_cast<int>(script.size()) < scans; ++band)
            script.push_back({1, {0}, band, band, 0, 1});
        for (int band = 1; band <= 63 && static_cast<int>(script.size()) < scans; ++band)
            script.push_back({1, {0}, band, band, 1, 0});
        cinfo.scan_info = script.data();
        cinfo.num_scans = static_cast<int>(script.size());
    } else {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(width));
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < width; ++x)
            row[static_cast<size_t>(x)] = static_cast<JSAMPLE>(flat ? 200 : (x * 7 + cinfo.next_scanline * 3) & 255);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(memory, memory + size);
    std::free(memory);
    return bytes;
}

// The frame header's height and width, rewritten.
void SetFrameSize(std::vector<uint8_t>* file, int width, int height)
{
    for (size_t i = 2; i + 9 < file->size(); ++i)
        if ((*file)[i] == 0xFF && ((*file)[i + 1] == 0xC0 || (*file)[i + 1] == 0xC2)) {
            (*file)[i + 5] = static_cast<uint8_t>(height >> 8);
            (*file)[i + 6] = static_cast<uint8_t>(height);
            (*file)[i + 7] = static_cast<uint8_t>(width >> 8);
            (*file)[i + 8] = static_cast<uint8_t>(width);
            return;
        }
    FAIL() << "no frame header";
}

// Every decoder on the bytes: all of them decode, or all refuse (each leaving its destination as it
// was) and the codec class says why.
struct Outcome {
    bool decoded = false;
    std::string error;
};

Outcome DecodeEverywhere(const std::vector<uint8_t>& bytes, const std::string& name)
{
    Outcome outcome;
    CRasterMemFile input(bytes.data(), static_cast<int32_t>(bytes.size()));
    CRasterImage image(kRasterJpeg);
    const bool codec = image.Decode(&input, kRasterJpeg);
    outcome.error = image.GetLastError();
    CRasterMemFile again(bytes.data(), static_cast<int32_t>(bytes.size()));
    CRasterImageJPG dcOnly;
    const bool dc = dcOnly.DecodeDcOnly(&again);

    ScopedPixelBuffer kept8, kept16;
    EXPECT_TRUE(AllocBgra8Buffer(kept8, 3, 2));
    EXPECT_TRUE(AllocBgra16Buffer(kept16, 3, 2));
    const bool system = DecodeWithSystemCodec(bytes.data(), bytes.size(), kept8);
    const int direct = DecodeJpegToWorking(bytes.data(), bytes.size(), kColourSpaceSrgb, kept16, 2);
    ScopedPixelBuffer small;
    const bool thumbnail = DecodeJpegThumbnailDcOnly(bytes.data(), bytes.size(), 160, small) != 0;

    TempFolder folder;
    COVDoc doc;
    WriteBytes(folder / "picture.jpg", bytes);
    const bool opened = OpenImageFile(&doc, folder / "picture.jpg") != kOpenFailed;
    ScopedPixelBuffer listed;
    const bool listThumbnail = MakeThumbnail(folder / "picture.jpg", 160, listed, true) != kThumbnailFailed;

    outcome.decoded = codec;
    EXPECT_EQ(dc, codec) << name;
    EXPECT_EQ(system, codec) << name;
    EXPECT_EQ(direct, codec ? kJpegWorkingDone : kJpegWorkingFailed) << name;
    EXPECT_EQ(thumbnail, codec) << name;
    EXPECT_EQ(opened, codec) << name;
    EXPECT_EQ(listThumbnail, codec) << name;
    if (!codec) {
        EXPECT_FALSE(image.IsValid()) << name;
        EXPECT_EQ(kept8->width, 3) << name;
        EXPECT_EQ(kept16->width, 3) << name;
        EXPECT_EQ(doc.width, 0) << name;
    }
    return outcome;
}

}  // namespace

class JpegBounds : public ::testing::Test {
protected:
    void SetUp() override { BuildGammaTables(); }
};

// Files found by testing from outside: a 10000 x 10000 progressive file of 990 scans in 15 KB, 90 KB
// of 6000 scans at 4000 x 3000 and at 10000 x 10000, and a 630-byte header claiming 16000 x 12000.
TEST_F(JpegBounds, ScanBombsAndEmptyHeadersAreRefusedByEveryDecoder)
{
    std::vector<uint8_t> bomb10000 = DataFile("jpeg-progressive-bomb-4000.jpg");
    SetFrameSize(&bomb10000, 10000, 10000);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error;
    } cases[] = {
        {"990 scans", DataFile("jpeg-progressive-990-scans.jpg"), kJpegTooLargeForDataError},
        {"6000 scans", DataFile("jpeg-progressive-bomb-4000.jpg"), kJpegTooManyScansError},
        {"6000 scans, 10000 x 10000", bomb10000, kJpegTooLargeForDataError},
        {"16000 x 12000 header", DataFile("jpeg-header-16000x12000.jpg"), kJpegTooLargeForDataError},
    };
    for (const auto& c : cases) {
        ASSERT_GT(c.bytes.size(), 600u) << c.name;
        const Outcome outcome = DecodeEverywhere(c.bytes, c.name);
        EXPECT_FALSE(outcome.decoded) << c.name;
        EXPECT_EQ(outcome.error, c.error) << c.name;
    }
}

// The scan limit is exact, counted as libjpeg reads the scans; what lies beyond the end-of-image
// marker does not count.
TEST_F(JpegBounds, AHundredScansDecodeAndOneMoreIsRefused)
{
    const std::vector<uint8_t> hundred = GreyProgressive(40, 24, kMaxJpegScans, false);
    std::vector<uint8_t> more = GreyProgressive(40, 24, kMaxJpegScans + 1, false);
    EXPECT_EQ(SurveyJpegScans(hundred.data(), hundred.size()).scans, kMaxJpegScans);
    EXPECT_EQ(SurveyJpegScans(more.data(), more.size()).scans, kMaxJpegScans + 1);
    EXPECT_TRUE(DecodeEverywhere(hundred, "100 scans").decoded);
    const Outcome refused = DecodeEverywhere(more, "101 scans");
    EXPECT_FALSE(refused.decoded);
    EXPECT_EQ(refused.error, kJpegTooManyScansError);

    std::vector<uint8_t> trailed = hundred;
    trailed.insert(trailed.end(), more.begin(), more.end());  // a second picture after the first
    EXPECT_EQ(SurveyJpegScans(trailed.data(), trailed.size()).scans, kMaxJpegScans);
    EXPECT_TRUE(DecodeEverywhere(trailed, "100 scans and a trailer").decoded);
}

// The most compressible files an encoder writes (flat, optimised tables, progressive with the DC
// level in one pass) code a few hundred pixels per byte and decode; the same data claiming four
// times the pixels is refused. Small pictures pass whatever their data.
TEST_F(JpegBounds, TheFlattestRealFilesDecodeAndOversizedClaimsAreRefused)
{
    const std::vector<uint8_t> flat = GreyProgressive(1024, 1024, 0, true);
    const double perByte = 1024.0 * 1024 / static_cast<double>(flat.size());
    EXPECT_GT(perByte, 150.0);
    EXPECT_LT(perByte, static_cast<double>(kJpegPixelsPerDataByte));
    EXPECT_TRUE(DecodeEverywhere(flat, "flat 1024 x 1024").decoded) << perByte << " pixels per byte";

    std::vector<uint8_t> claimed = flat;
    SetFrameSize(&claimed, 2048, 4096);
    const Outcome refused = DecodeEverywhere(claimed, "flat data claiming 2048 x 4096");
    EXPECT_FALSE(refused.decoded);
    EXPECT_EQ(refused.error, kJpegTooLargeForDataError);

    std::vector<uint8_t> tiny = GreyProgressive(8, 8, 0, true);
    SetFrameSize(&tiny, 256, 256);  // the floor: decodes as the damaged file it is
    EXPECT_TRUE(DecodeEverywhere(tiny, "8 x 8 data claiming 256 x 256").decoded);

    EXPECT_TRUE(JpegDataCanDescribe(256, 256, 0));
    EXPECT_FALSE(JpegDataCanDescribe(257, 256, 0));
    EXPECT_TRUE(JpegDataCanDescribe(1 << 20, 1 << 20, (int64_t{1} << 40) / kJpegPixelsPerDataByte));
    EXPECT_FALSE(JpegDataCanDescribe(1 << 20, (1 << 20) + 1, (int64_t{1} << 40) / kJpegPixelsPerDataByte));
}
}  // namespace jpeg_bounds_test
