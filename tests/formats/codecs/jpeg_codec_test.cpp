// JPEG codec: decodes against libjpeg's own decode of the same files, the encoder's settings,
// lossy round trips, damaged files and the DC-only decode's exact levels.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "codec_fixtures.h"
#include "formats/codecs/jpeg/raster_image_jpg.h"

namespace jpeg_codec_test {
namespace {

JpegSpec MakeJpegSpec(uint32_t w, uint32_t h, int components)
{
    JpegSpec spec;
    spec.width = w;
    spec.height = h;
    spec.components = components;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < components; ++c)
                spec.samples.push_back(static_cast<uint8_t>((x * (3 + c) + y * (5 - c) + ((x / 4 + y / 3) % 3) * 40) & 255));
    return spec;
}

// The image's pixel at (x, top row y) as B, G, R.
void ImageBgr(const CRasterImage& image, uint32_t x, uint32_t y, uint8_t out[3])
{
    const RGBQUAD c = image.GetPixelColor(static_cast<int32_t>(x), image.header.biHeight - 1 - static_cast<int32_t>(y));
    out[0] = c.rgbBlue;
    out[1] = c.rgbGreen;
    out[2] = c.rgbRed;
}

void ExpectMatchesReference(const CRasterImage& image, const std::vector<uint8_t>& file, const std::string& label)
{
    int components = 0;
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> ref = DecodeJpegReference(file, &components, &w, &h);
    ASSERT_EQ(image.header.biWidth, static_cast<int32_t>(w)) << label;
    ASSERT_EQ(image.header.biHeight, static_cast<int32_t>(h)) << label;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* r = ref.data() + (static_cast<size_t>(y) * w + x) * components;
            uint8_t expected[3];
            if (components == 1) {
                expected[0] = expected[1] = expected[2] = r[0];
            } else if (components == 3) {
                expected[0] = r[2];
                expected[1] = r[1];
                expected[2] = r[0];
            } else {
                expected[0] = static_cast<uint8_t>(r[3] * r[2] / 255);
                expected[1] = static_cast<uint8_t>(r[3] * r[1] / 255);
                expected[2] = static_cast<uint8_t>(r[3] * r[0] / 255);
            }
            uint8_t got[3];
            ImageBgr(image, x, y, got);
            ASSERT_TRUE(got[0] == expected[0] && got[1] == expected[1] && got[2] == expected[2])
                << label << " at " << x << "," << y;
        }
}

TEST(JpegCodec, DecodesLikeTheLibraryItself)
{
    struct Case {
        const char* name;
        int components;
        int hSamp, vSamp;
        bool progressive;
        uint16_t depth;
    };
    const Case cases[] = {
        {"baseline 4:2:0", 3, 2, 2, false, 24}, {"baseline 4:4:4", 3, 1, 1, false, 24},
        {"4:2:2", 3, 2, 1, false, 24},          {"progressive 4:2:0", 3, 2, 2, true, 24},
        {"grey", 1, 1, 1, false, 8},            {"progressive grey", 1, 1, 1, true, 8},
        {"CMYK", 4, 1, 1, false, 24},
    };
    for (const Case& c : cases) {
        JpegSpec spec = MakeJpegSpec(37, 21, c.components);
        spec.hSamp = c.hSamp;
        spec.vSamp = c.vSamp;
        spec.progressive = c.progressive;
        const std::vector<uint8_t> file = EncodeJpegFixture(spec);
        CRasterImage image(kRasterPng);
        ASSERT_TRUE(DecodeBytes(image, file, kRasterJpeg)) << c.name << ": " << image.GetLastError();
        EXPECT_EQ(image.header.biBitCount, c.depth) << c.name;
        EXPECT_EQ(image.info.format, static_cast<uint32_t>(kRasterJpeg));
        EXPECT_STREQ(image.GetLastError(), "") << c.name;
        if (c.components == 1) {
            EXPECT_TRUE(image.HasIdentityGreyPalette());
        }
        ExpectMatchesReference(image, file, c.name);
    }
}

TEST(JpegCodec, FourComponentsFoldBlackIntoRgb)
{
    // One flat CMYK block as the library delivers it (no inversion in a plain CMYK file).
    for (uint8_t k : {uint8_t{255}, uint8_t{128}}) {
        JpegSpec spec;
        spec.width = spec.height = 8;
        spec.components = 4;
        spec.quality = 100;
        for (int i = 0; i < 64; ++i) {
            spec.samples.insert(spec.samples.end(), {255, 0, 0, k});
        }
        CRasterImage image(kRasterJpeg);
        ASSERT_TRUE(DecodeBytes(image, EncodeJpegFixture(spec), kRasterJpeg));
        const RGBQUAD c = image.GetPixelColor(3, 3);
        EXPECT_NEAR(c.rgbRed, k, 1);
        EXPECT_NEAR(c.rgbGreen, 0, 1);
        EXPECT_NEAR(c.rgbBlue, 0, 1);
    }
}

TEST(JpegCodec, DensityInDotsPerCentimetreBecomesDpi)
{
    JpegSpec spec = MakeJpegSpec(8, 8, 1);
    spec.densityUnit = 2;
    spec.xDensity = 28;
    spec.yDensity = 100;
    CRasterImage image(kRasterJpeg);
    ASSERT_TRUE(DecodeBytes(image, EncodeJpegFixture(spec), kRasterJpeg));
    EXPECT_EQ(image.info.xDpi, 71);
    EXPECT_EQ(image.info.yDpi, 254);
    spec.densityUnit = 1;
    spec.xDensity = 300;
    ASSERT_TRUE(DecodeBytes(image, EncodeJpegFixture(spec), kRasterJpeg));
    EXPECT_EQ(image.info.xDpi, 300);
}

struct HeaderFacts {
    int components;
    int samp[3][2];
    int densityUnit, xDensity;
    unsigned quant0[64];
    bool progressive;
};

HeaderFacts ReadHeaderFacts(const std::vector<uint8_t>& file)
{
    HeaderFacts f{};
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    f.components = cinfo.num_components;
    for (int i = 0; i < cinfo.num_components && i < 3; ++i) {
        f.samp[i][0] = cinfo.comp_info[i].h_samp_factor;
        f.samp[i][1] = cinfo.comp_info[i].v_samp_factor;
    }
    f.densityUnit = cinfo.density_unit;
    f.xDensity = cinfo.X_density;
    for (int i = 0; i < 64; ++i)
        f.quant0[i] = cinfo.quant_tbl_ptrs[0]->quantval[i];
    f.progressive = cinfo.progressive_mode;
    jpeg_destroy_decompress(&cinfo);
    return f;
}

void FillGradient(CRasterImage& image, int32_t w, int32_t h)
{
    ASSERT_TRUE(image.Create(w, h, 24, kRasterJpeg));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            image.SetPixelColor(x, y, RGBQUAD{static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4),
                                              static_cast<uint8_t>(128 + (x - y)), 0});
}

TEST(JpegCodec, EncoderSamplingDensityAndQuantTable)
{
    CRasterImage image(kRasterJpeg);
    FillGradient(image, 40, 24);
    image.SetXDpi(200);
    HeaderFacts f = ReadHeaderFacts(EncodeBytes(image, kRasterJpeg));
    EXPECT_EQ(f.components, 3);
    EXPECT_EQ(f.samp[0][0], 2);
    EXPECT_EQ(f.samp[0][1], 2);
    EXPECT_EQ(f.samp[1][0], 1);
    EXPECT_EQ(f.samp[2][1], 1);
    EXPECT_EQ(f.densityUnit, 1);
    EXPECT_EQ(f.xDensity, 200);
    EXPECT_EQ(f.quant0[0], 8u);  // the standard table at quality 75

    image.info.jpegOption = false;
    f = ReadHeaderFacts(EncodeBytes(image, kRasterJpeg));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.samp[i][0], 1);
        EXPECT_EQ(f.samp[i][1], 1);
    }

    JpegQuantTable table;
    for (int i = 0; i < 64; ++i)
        table.values[i] = static_cast<uint32_t>(10 + i);
    image.info.jpegQuantTable = &table;
    image.info.quality = 50;  // scale 100 %
    f = ReadHeaderFacts(EncodeBytes(image, kRasterJpeg));
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(f.quant0[i], static_cast<unsigned>(10 + i));
}

TEST(JpegCodec, LossyRoundTripStaysClose)
{
    CRasterImage image(kRasterJpeg);
    FillGradient(image, 48, 32);
    image.info.quality = 95;
    image.info.jpegOption = false;
    CRasterImage back(kRasterBmp);
    ASSERT_TRUE(DecodeBytes(back, EncodeBytes(image, kRasterJpeg), kRasterJpeg));
    ASSERT_EQ(back.header.biWidth, 48);
    int worst = 0;
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 48; ++x) {
            const RGBQUAD a = image.GetPixelColor(x, y);
            const RGBQUAD b = back.GetPixelColor(x, y);
            worst = std::max({worst, std::abs(a.rgbBlue - b.rgbBlue), std::abs(a.rgbGreen - b.rgbGreen),
                              std::abs(a.rgbRed - b.rgbRed)});
        }
    EXPECT_LE(worst, 6);
    // Orientation: the bottom-left pixel is dark in blue and green, the top-right bright in blue.
    EXPECT_LT(back.GetPixelColor(0, 0).rgbBlue, 10);
    EXPECT_GT(back.GetPixelColor(47, 31).rgbBlue, 170);
}

TEST(JpegCodec, GreyRampImagesRoundTripAsOneComponent)
{
    CRasterImage image(kRasterJpeg);
    ASSERT_TRUE(image.Create(16, 16, 8, kRasterJpeg));
    image.SetGreyRamp();
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            image.SetPixelIndex(x, y, static_cast<uint8_t>(x * 16 + y));
    image.info.quality = 100;
    const std::vector<uint8_t> file = EncodeBytes(image, kRasterJpeg);
    EXPECT_EQ(ReadHeaderFacts(file).components, 1);
    CRasterImage back(kRasterJpeg);
    ASSERT_TRUE(DecodeBytes(back, file, kRasterJpeg));
    EXPECT_EQ(back.header.biBitCount, 8);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            ASSERT_NEAR(back.GetPixelIndex(x, y), x * 16 + y, 3);
}

TEST(JpegCodec, PalettedColourImagesAreRefused)
{
    CRasterImage image(kRasterJpeg);
    ASSERT_TRUE(image.Create(4, 4, 1, kRasterJpeg));
    image.SetGreyRamp();
    CRasterMemFile stream;
    EXPECT_FALSE(image.Encode(&stream, kRasterJpeg));
    EXPECT_STREQ(image.GetLastError(), "JPEG can save only RGB or GreyScale images");
    EXPECT_EQ(stream.size, 0);
}

TEST(JpegCodec, EmptyAndGarbageInputFail)
{
    CRasterImage image(kRasterJpeg);
    ASSERT_TRUE(image.Create(2, 2, 24, kRasterJpeg));
    uint8_t* block = image.dib;
    EXPECT_FALSE(DecodeBytes(image, {}, kRasterJpeg));
    EXPECT_STREQ(image.GetLastError(), "Empty input file");
    EXPECT_EQ(image.dib, block);
    EXPECT_FALSE(DecodeBytes(image, std::vector<uint8_t>(100, 0x42), kRasterJpeg));
    EXPECT_STRNE(image.GetLastError(), "Empty input file");
    EXPECT_EQ(image.dib, block);
}

TEST(JpegCodec, TruncatedFileDecodesWhatItHasWithAWarning)
{
    const JpegSpec spec = MakeJpegSpec(64, 64, 3);
    const std::vector<uint8_t> file = EncodeJpegFixture(spec);
    CRasterImage full(kRasterJpeg);
    ASSERT_TRUE(DecodeBytes(full, file, kRasterJpeg));
    const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * 2 / 3));
    CRasterImage image(kRasterJpeg);
    ASSERT_TRUE(DecodeBytes(image, cut, kRasterJpeg));
    EXPECT_STREQ(image.GetLastError(), "Premature end of JPEG file");
    EXPECT_EQ(image.header.biWidth, 64);
    // The first block rows arrived whole.
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            uint8_t a[3], b[3];
            ImageBgr(image, x, y, a);
            ImageBgr(full, x, y, b);
            ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << x << "," << y;
        }
    // A header cut short is fatal.
    const std::vector<uint8_t> header(file.begin(), file.begin() + 100);
    EXPECT_FALSE(DecodeBytes(image, header, kRasterJpeg));
}

TEST(JpegCodec, HugeClaimedSizeIsRefusedBeforeAllocation)
{
    std::vector<uint8_t> file = EncodeJpegFixture(MakeJpegSpec(8, 8, 3));
    size_t sof = 0;
    for (size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xC0) {
            sof = i;
            break;
        }
    ASSERT_NE(sof, 0u);
    // 60000 x 60000 passes any block; 12000 x 12000 (432 MB) would fit one, but the few hundred
    // bytes of data cannot fill it.
    for (auto [side, message] : {std::pair<int, const char*>{60000, "Image too large"},
                                 {12000, "Damaged JPEG file: image larger than its data can describe"}}) {
        file[sof + 5] = file[sof + 7] = static_cast<uint8_t>(side >> 8);
        file[sof + 6] = file[sof + 8] = static_cast<uint8_t>(side);
        CRasterImage image(kRasterJpeg);
        EXPECT_FALSE(DecodeBytes(image, file, kRasterJpeg));
        EXPECT_STREQ(image.GetLastError(), message);
        EXPECT_FALSE(image.IsValid());
    }
}

TEST(JpegCodec, FullDiskIsAFailure)
{
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (!full)
        GTEST_SKIP() << "no /dev/full";
    CRasterImage image(kRasterJpeg);
    FillGradient(image, 64, 64);
    EXPECT_FALSE(image.Encode(full, kRasterJpeg));
    EXPECT_STREQ(image.GetLastError(), "Output file write error --- out of disk space?");
    std::fclose(full);
}

// ---- DC-only decoding ----

// A one-component file of given blocks, written from coefficients: DC values per block and a
// quantiser table whose first entry is q. The AC coefficients are non-zero so that ignoring them
// shows.
std::vector<uint8_t> GreyFileFromCoefficients(const std::vector<int>& dcs, int q)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(8 * dcs.size());
    cinfo.image_height = 8;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    unsigned table[64];
    for (unsigned& t : table)
        t = 2;
    table[0] = static_cast<unsigned>(q);
    jpeg_add_quant_table(&cinfo, 0, table, 100, TRUE);
    cinfo.optimize_coding = TRUE;
    jvirt_barray_ptr arrays[1];
    arrays[0] = (*cinfo.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, TRUE,
                                                   static_cast<JDIMENSION>(dcs.size()), 1, 1);
    jpeg_write_coefficients(&cinfo, arrays);
    JBLOCKARRAY rows = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[0], 0, 1, TRUE);
    for (size_t b = 0; b < dcs.size(); ++b) {
        for (int k = 0; k < 64; ++k)
            rows[0][b][k] = static_cast<JCOEF>(k % 3 == 0 ? 5 : -3);
        rows[0][b][0] = static_cast<JCOEF>(dcs[b]);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

bool DecodeDcOnlyBytes(CRasterImageJPG& image, const std::vector<uint8_t>& bytes)
{
    CRasterMemFile stream(bytes.data(), static_cast<int32_t>(bytes.size()));
    return image.DecodeDcOnly(&stream);
}

TEST(JpegDcOnly, BlockLevelsFloorTheScaledDc)
{
    struct Case {
        int dc, q;
        uint8_t level;
    };
    const Case cases[] = {
        {10, 16, 148},   // floor(160 / 8) + 128
        {-4, 3, 126},    // floor(-12 / 8) + 128 = -2 + 128
        {-3, 3, 126},    // floor(-9 / 8): rounding would give 127
        {5, 3, 129},     // floor(15 / 8): rounding would give 130
        {0, 16, 128},
        {200, 16, 255},  // beyond white: clamped
        {-100, 16, 0},   // beyond black: clamped
        {-1023, 1, 0},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> file = GreyFileFromCoefficients({c.dc, 0}, c.q);
        CRasterImageJPG image;
        ASSERT_TRUE(DecodeDcOnlyBytes(image, file)) << image.GetLastError();
        ASSERT_EQ(image.header.biWidth, 16);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x) {
                ASSERT_EQ(image.GetPixelIndex(x, y), c.level) << c.dc << " x " << c.q;
                ASSERT_EQ(image.GetPixelIndex(8 + x, y), 128);
            }
        // The ordinary decode of the same file is not flat: the AC coefficients count there.
        if (c.level == 0 || c.level == 255)
            continue;
        CRasterImage normal(kRasterJpeg);
        ASSERT_TRUE(DecodeBytes(normal, file, kRasterJpeg));
        EXPECT_NE(normal.GetPixelIndex(0, 7), normal.GetPixelIndex(1, 7));
    }
}

// Reference for colour files: rewrite every block as its floored DC level (DC' = (DC * Q) >> 3,
// quantiser 8, no AC), then let libjpeg decode that file normally. Its slow integer DCT turns
// DC' x 8 back into exactly DC' + 128, so any difference would come from upsampling or colour
// conversion that the DC-only decode must share with the library.
std::vector<uint8_t> FlattenToDcLevels(const std::vector<uint8_t>& file)
{
    jpeg_decompress_struct src;
    jpeg_error_mgr srcErr;
    src.err = jpeg_std_error(&srcErr);
    jpeg_create_decompress(&src);
    jpeg_mem_src(&src, file.data(), file.size());
    jpeg_read_header(&src, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&src);

    jpeg_compress_struct dst;
    jpeg_error_mgr dstErr;
    dst.err = jpeg_std_error(&dstErr);
    jpeg_create_compress(&dst);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&dst, &buffer, &size);
    jpeg_copy_critical_parameters(&src, &dst);
    dst.optimize_coding = TRUE;
    for (int ci = 0; ci < src.num_components; ++ci) {
        jpeg_component_info* comp = &src.comp_info[ci];
        const int q = comp->quant_table->quantval[0];
        for (JDIMENSION row = 0; row < comp->height_in_blocks; ++row) {
            JBLOCKARRAY blocks = (*src.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&src), coefficients[ci],
                                                                row, 1, TRUE);
            for (JDIMENSION b = 0; b < comp->width_in_blocks; ++b) {
                const int level = (blocks[0][b][0] * q) >> 3;
                for (int k = 0; k < 64; ++k)
                    blocks[0][b][k] = 0;
                blocks[0][b][0] = static_cast<JCOEF>(level);
            }
        }
    }
    for (int t = 0; t < NUM_QUANT_TBLS; ++t)
        if (dst.quant_tbl_ptrs[t])
            for (int k = 0; k < 64; ++k)
                dst.quant_tbl_ptrs[t]->quantval[k] = 8;
    jpeg_write_coefficients(&dst, coefficients);
    jpeg_finish_compress(&dst);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&dst);
    std::free(buffer);
    jpeg_finish_decompress(&src);
    jpeg_destroy_decompress(&src);
    return out;
}

TEST(JpegDcOnly, ColourFilesShareTheLibrarysUpsamplingAndConversion)
{
    struct Case {
        const char* name;
        int components, hSamp, vSamp;
        bool progressive;
    };
    const Case cases[] = {
        {"4:2:0", 3, 2, 2, false}, {"4:4:4", 3, 1, 1, false}, {"4:2:2", 3, 2, 1, false},
        {"progressive", 3, 2, 2, true}, {"grey", 1, 1, 1, false},
    };
    for (const Case& c : cases) {
        JpegSpec spec = MakeJpegSpec(45, 27, c.components);
        spec.hSamp = c.hSamp;
        spec.vSamp = c.vSamp;
        spec.progressive = c.progressive;
        spec.quality = 80;
        const std::vector<uint8_t> file = EncodeJpegFixture(spec);
        CRasterImageJPG image;
        ASSERT_TRUE(DecodeDcOnlyBytes(image, file)) << c.name << ": " << image.GetLastError();
        ExpectMatchesReference(image, FlattenToDcLevels(file), c.name);
    }
}

}  // namespace

namespace {

TEST(CodecThreads, ImagesDecodeOnSeveralThreadsAtOnce)
{
    const std::vector<uint8_t> jpeg = EncodeJpegFixture(MakeJpegSpec(48, 40, 3));
    CRasterImage reference(kRasterJpeg);
    ASSERT_TRUE(DecodeBytes(reference, jpeg, kRasterJpeg));
    std::vector<uint8_t> truncated(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                CRasterImage image(kRasterJpeg);
                if (t % 2 == 1 && i % 2 == 1) {
                    // Warnings of one thread's damaged file never reach another's image.
                    if (!DecodeBytes(image, truncated, kRasterJpeg) ||
                        std::strcmp(image.GetLastError(), "Premature end of JPEG file") != 0)
                        ++mismatches;
                    continue;
                }
                if (!DecodeBytes(image, jpeg, kRasterJpeg) || image.GetLastError()[0] != '\0' ||
                    std::memcmp(image.GetBits(), reference.GetBits(), reference.header.biSizeImage) != 0)
                    ++mismatches;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace jpeg_codec_test
