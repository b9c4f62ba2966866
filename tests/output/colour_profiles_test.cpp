// Photos whose colours their own profile gives: a CMYK JPEG with a CMYK profile split over two
// APP2 parts, CMYK TIFF files of 8 and 16 bits with it, grey JPEG, PNG and TIFF files with a grey
// profile, a JPEG whose profile ends in an
// empty part, and JPEG and PNG files whose profile claims more bytes than it holds. Every file
// written from them (saved over, saved as JPEG, PNG or TIFF, converted in the album, batched)
// looks, read by its own profile (none: sRGB), as the source does by its own, and carries no
// profile that is not whole.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "album/rename_convert.h"
#include "app/app_test_support.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/document.h"
#include "formats/image_codec.h"
#include "formats/image_metadata.h"
#include "formats/open_document.h"
#include "output/batch_job.h"
#include "output/save_writers.h"

namespace colour_profiles_test {
namespace {

namespace fs = std::filesystem;

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

bool RunsOk(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

bool WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

std::vector<uint8_t> BytesOf(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    std::vector<uint8_t> bytes;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
    }
    return bytes;
}

// A printing press of our own: inks that absorb some of the other colours' light as well, and
// dots that grow on paper. Lab (D50) of an ink mix, each ink 0..1.
cmsCIELab PressLab(const double ink[4])
{
    static const double kAbsorbs[4][3] = {{0.85, 0.25, 0.08}, {0.08, 0.80, 0.30}, {0.02, 0.08, 0.88}, {0.90, 0.90, 0.88}};
    double reflected[3] = {1, 1, 1};
    for (int i = 0; i < 4; ++i) {
        const double area = std::pow(std::clamp(ink[i], 0.0, 1.0), 0.8);
        for (int c = 0; c < 3; ++c)
            reflected[c] *= 1 - area * kAbsorbs[i][c];
    }
    // Linear sRGB primaries adapted to D50.
    cmsCIEXYZ xyz{0.4360747 * reflected[0] + 0.3850649 * reflected[1] + 0.1430804 * reflected[2],
                  0.2225045 * reflected[0] + 0.7168786 * reflected[1] + 0.0606169 * reflected[2],
                  0.0139322 * reflected[0] + 0.0971045 * reflected[1] + 0.7141733 * reflected[2]};
    cmsCIELab lab;
    cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
    return lab;
}

int PressSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void*)
{
    const double ink[4] = {in[0] / 65535.0, in[1] / 65535.0, in[2] / 65535.0, in[3] / 65535.0};
    const cmsCIELab lab = PressLab(ink);
    cmsFloat2LabEncoded(out, &lab);
    return TRUE;
}

// An output profile of the press: a table from CMYK to Lab of 11 steps an ink, about 88 KB, so that
// a JPEG holds it in two APP2 parts.
std::vector<uint8_t> MakeCmykProfile()
{
    Profile profile(cmsCreateProfilePlaceholder(nullptr));
    cmsSetProfileVersion(profile.get(), 4.3);
    cmsSetDeviceClass(profile.get(), cmsSigOutputClass);
    cmsSetColorSpace(profile.get(), cmsSigCmykData);
    cmsSetPCS(profile.get(), cmsSigLabData);
    // A table of the A-to-B kind needs its curves around the grid, plain ones here.
    cmsPipeline* table = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 11, 4, 3, nullptr);
    if (!table || !grid || !cmsStageSampleCLut16bit(grid, PressSampler, nullptr, 0) ||
        !cmsPipelineInsertStage(table, cmsAT_BEGIN, grid) ||
        !cmsPipelineInsertStage(table, cmsAT_BEGIN, cmsStageAllocToneCurves(nullptr, 4, nullptr)) ||
        !cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr)) ||
        !cmsWriteTag(profile.get(), cmsSigAToB0Tag, table) ||
        !cmsWriteTag(profile.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ())) {
        if (table)
            cmsPipelineFree(table);
        return {};
    }
    cmsPipelineFree(table);
    return BytesOf(profile.get());
}

std::vector<uint8_t> MakeGreyProfile(double gamma)
{
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    Profile profile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return BytesOf(profile.get());
}

// Wide Gamut RGB with a plain gamma: its codes mean other colours than sRGB's.
std::vector<uint8_t> MakeWideProfile()
{
    const cmsCIExyYTRIPLE primaries{{0.7347, 0.2653, 1.0}, {0.1152, 0.8264, 1.0}, {0.1566, 0.0177, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Profile profile(cmsCreateRGBProfile(cmsD50_xyY(), &primaries, curves));
    cmsFreeToneCurve(curve);
    return BytesOf(profile.get());
}

// A picture as its file stores it: `channels` samples a pixel (1 grey, 3 RGB, 4 CMYK ink).
struct Stored {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> samples;
};

// Flat 16 x 16 patches, 6 x 4 of them, from a table of device values.
Stored Patches(int channels, const std::vector<std::array<uint8_t, 4>>& values)
{
    Stored picture{96, 64, channels, {}};
    picture.samples.resize(static_cast<size_t>(96 * 64 * channels));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) {
            const auto& value = values[static_cast<size_t>((y / 16) * 6 + x / 16) % values.size()];
            for (int c = 0; c < channels; ++c)
                picture.samples[static_cast<size_t>((y * 96 + x) * channels + c)] = value[static_cast<size_t>(c)];
        }
    return picture;
}

// Writes a baseline JPEG of the samples at quality 95 without chroma subsampling, with `profile`
// in APP2 parts (as given, whole or not). CMYK is stored inverted with the Adobe marker, as
// Adobe's writers store it.
bool WriteJpeg(const fs::path& path, const Stored& picture, const std::vector<uint8_t>& profile)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(picture.width);
    cinfo.image_height = static_cast<JDIMENSION>(picture.height);
    cinfo.input_components = picture.channels;
    cinfo.in_color_space = picture.channels == 1 ? JCS_GRAYSCALE : picture.channels == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    for (int c = 0; c < cinfo.num_components; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    if (!profile.empty())
        jpeg_write_icc_profile(&cinfo, profile.data(), static_cast<unsigned>(profile.size()));
    std::vector<uint8_t> row(static_cast<size_t>(picture.width * picture.channels));
    while (cinfo.next_scanline < cinfo.image_height) {
        const uint8_t* from = picture.samples.data() + cinfo.next_scanline * row.size();
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = picture.channels == 4 ? static_cast<uint8_t>(255 - from[i]) : from[i];
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(file) == 0;
}

// The samples of a JPEG as libjpeg decodes them, CMYK turned back into ink.
bool ReadJpeg(const fs::path& path, Stored* picture)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.jpeg_color_space == JCS_YCCK)
        cinfo.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&cinfo);
    picture->width = static_cast<int>(cinfo.output_width);
    picture->height = static_cast<int>(cinfo.output_height);
    picture->channels = cinfo.output_components;
    picture->samples.resize(static_cast<size_t>(picture->width) * picture->height * picture->channels);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {picture->samples.data() +
                            static_cast<size_t>(cinfo.output_scanline) * picture->width * picture->channels};
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    if (picture->channels == 4)
        for (uint8_t& v : picture->samples)
            v = static_cast<uint8_t>(255 - v);
    return true;
}

void AppendChunk(std::vector<uint8_t>* png, const char* type, const std::vector<uint8_t>& body)
{
    const uint32_t length = static_cast<uint32_t>(body.size());
    const uint8_t be[4] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                           static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    png->insert(png->end(), be, be + 4);
    const size_t typeAt = png->size();
    png->insert(png->end(), type, type + 4);
    png->insert(png->end(), body.begin(), body.end());
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, png->data() + typeAt, static_cast<uInt>(png->size() - typeAt)));
    const uint8_t crcBytes[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                                 static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
    png->insert(png->end(), crcBytes, crcBytes + 4);
}

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& bytes)
{
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<uint8_t> out(size);
    compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 9);
    out.resize(size);
    return out;
}

// An 8-bit grey or RGB PNG with the profile in an iCCP chunk, written chunk by chunk: a profile
// that libpng would refuse to write goes in as given.
bool WritePng(const fs::path& path, const Stored& picture, const std::vector<uint8_t>& profile)
{
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header(13, 0);
    for (int i = 0; i < 4; ++i) {
        header[static_cast<size_t>(i)] = static_cast<uint8_t>(picture.width >> (24 - 8 * i));
        header[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(picture.height >> (24 - 8 * i));
    }
    header[8] = 8;
    header[9] = picture.channels == 1 ? 0 : 2;
    AppendChunk(&png, "IHDR", header);
    if (!profile.empty()) {
        std::vector<uint8_t> body = {'I', 'C', 'C', 0, 0};
        const std::vector<uint8_t> packed = Deflated(profile);
        body.insert(body.end(), packed.begin(), packed.end());
        AppendChunk(&png, "iCCP", body);
    }
    std::vector<uint8_t> rows;
    const size_t rowBytes = static_cast<size_t>(picture.width * picture.channels);
    for (int y = 0; y < picture.height; ++y) {
        rows.push_back(0);
        rows.insert(rows.end(), picture.samples.begin() + static_cast<std::ptrdiff_t>(y * rowBytes),
                    picture.samples.begin() + static_cast<std::ptrdiff_t>((y + 1) * rowBytes));
    }
    AppendChunk(&png, "IDAT", Deflated(rows));
    AppendChunk(&png, "IEND", {});
    return WriteBytes(path, png);
}

bool WriteGreyTiff(const fs::path& path, const Stored& picture, const std::vector<uint8_t>& profile)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, picture.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, picture.height);
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(profile.size()), profile.data());
    bool ok = true;
    for (int y = 0; y < picture.height && ok; ++y)
        ok = TIFFWriteScanline(tiff, const_cast<uint8_t*>(picture.samples.data()) + y * picture.width, y, 0) >= 0;
    TIFFClose(tiff);
    return ok;
}

// A CMYK TIFF of the ink (0 none, 255 full) in `bits` of 8 or 16, in one plane or four, in strips
// or 16 x 16 tiles, with the Orientation tag `orientation`.
struct TiffLayout {
    int bits = 8;
    bool planes = false, tiles = false;
    uint16_t orientation = ORIENTATION_TOPLEFT;
};

bool WriteCmykTiff(const fs::path& path, const Stored& ink, const std::vector<uint8_t>& profile, TiffLayout layout)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, ink.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, ink.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, layout.orientation);
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(profile.size()), profile.data());
    const int bytes = layout.bits / 8, w = ink.width, h = ink.height;
    // One plane (or all four samples) of a block of the picture, in the file's layout.
    const auto fill = [&](std::vector<uint8_t>* block, int left, int top, int width, int height, int plane) {
        const int perPixel = layout.planes ? 1 : 4;
        block->assign(static_cast<size_t>(width * height * perPixel * bytes), 0);
        for (int y = 0; y < height && top + y < h; ++y)
            for (int x = 0; x < width && left + x < w; ++x)
                for (int c = 0; c < perPixel; ++c) {
                    const uint8_t v = ink.samples[static_cast<size_t>(((top + y) * w + left + x) * 4 + (layout.planes ? plane : c))];
                    uint8_t* to = block->data() + ((y * width + x) * perPixel + c) * bytes;
                    if (bytes == 1) {
                        *to = v;
                    } else {
                        const uint16_t wide = static_cast<uint16_t>(v * 257);
                        std::memcpy(to, &wide, 2);
                    }
                }
    };
    bool ok = true;
    std::vector<uint8_t> block;
    if (layout.tiles) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        for (int plane = 0; plane < (layout.planes ? 4 : 1); ++plane)
            for (int top = 0; top < h; top += 16)
                for (int left = 0; left < w; left += 16) {
                    fill(&block, left, top, 16, 16, plane);
                    ok = ok && TIFFWriteTile(tiff, block.data(), static_cast<uint32_t>(left), static_cast<uint32_t>(top),
                                             0, static_cast<uint16_t>(plane)) >= 0;
                }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
        for (int plane = 0; plane < (layout.planes ? 4 : 1); ++plane)
            for (int y = 0; y < h; ++y) {
                fill(&block, 0, y, w, 1, plane);
                ok = ok && TIFFWriteScanline(tiff, block.data(), static_cast<uint32_t>(y), static_cast<uint16_t>(plane)) >= 0;
            }
    }
    TIFFClose(tiff);
    return ok;
}

// The ink of a CMYK file as ImageMagick reads it, turned upright by its Orientation.
bool ReadInkUpright(const fs::path& file, const fs::path& scratchFile, Stored* picture)
{
    char size[64] = {};
    FILE* pipe = popen(("convert " + Quote(file) + " -auto-orient -format '%w %h' info:").c_str(), "r");
    if (!pipe)
        return false;
    const bool read = std::fgets(size, sizeof size, pipe) != nullptr;
    pclose(pipe);
    if (!read || std::sscanf(size, "%d %d", &picture->width, &picture->height) != 2 ||
        !RunsOk("convert " + Quote(file) + " -auto-orient -depth 8 cmyk:" + Quote(scratchFile)))
        return false;
    picture->channels = 4;
    picture->samples = ReadBytes(scratchFile);
    return picture->samples.size() == static_cast<size_t>(picture->width) * picture->height * 4;
}

// The ICC profile a file carries as exiftool extracts it (empty: none).
std::vector<uint8_t> ProfileOf(const fs::path& file, const fs::path& scratchFile)
{
    std::remove(scratchFile.c_str());
    std::system(("exiftool -b -ICC_Profile " + Quote(file) + " > " + Quote(scratchFile) + " 2>/dev/null").c_str());
    return ReadBytes(scratchFile);
}

// Lab (D50) of every pixel of the samples as a colour-managed viewer shows them: read by `profile`
// (empty: sRGB) into sRGB, perceptual intent, and clipped there as a screen clips it.
std::vector<cmsCIELab> LabOf(const Stored& picture, const std::vector<uint8_t>& profile)
{
    Profile srgb(cmsCreate_sRGBProfile());
    Profile own(profile.empty() ? cmsCreate_sRGBProfile()
                                : cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
    Profile lab(cmsCreateLab4Profile(nullptr));
    const cmsUInt32Number format = picture.channels == 1 ? TYPE_GRAY_8 : picture.channels == 3 ? TYPE_RGB_8 : TYPE_CMYK_8;
    const size_t count = static_cast<size_t>(picture.width) * picture.height;
    std::vector<double> shown(count * 3);
    std::vector<cmsCIELab> out(count);
    cmsHTRANSFORM toScreen =
        own ? cmsCreateTransform(own.get(), format, srgb.get(), TYPE_RGB_DBL, INTENT_PERCEPTUAL, 0) : nullptr;
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb.get(), TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL, INTENT_PERCEPTUAL, 0);
    if (toScreen && toLab) {
        cmsDoTransform(toScreen, picture.samples.data(), shown.data(), static_cast<cmsUInt32Number>(count));
        for (double& v : shown)
            v = std::clamp(v, 0.0, 1.0);
        cmsDoTransform(toLab, shown.data(), out.data(), static_cast<cmsUInt32Number>(count));
    }
    if (toScreen)
        cmsDeleteTransform(toScreen);
    if (toLab)
        cmsDeleteTransform(toLab);
    return toScreen && toLab ? out : std::vector<cmsCIELab>();
}

// The ICC profile (empty: none) and the Orientation each file carries, as exiftool reads them: two
// runs of it for all the files.
struct Carried {
    std::vector<uint8_t> profile;
    int orientation = 1;
};
std::vector<Carried> CarriedBy(const std::vector<fs::path>& files)
{
    std::string list;
    for (const fs::path& file : files)
        list += " " + Quote(file);
    std::system(("exiftool -q -q -b -ICC_Profile -w! %d%f.%e.icc" + list + " >/dev/null 2>&1").c_str());
    std::vector<Carried> carried(files.size());
    if (FILE* pipe = popen(("exiftool -q -q -T -n -Orientation" + list + " 2>/dev/null").c_str(), "r")) {
        char line[64];
        for (Carried& one : carried)
            if (!std::fgets(line, sizeof line, pipe) || std::sscanf(line, "%d", &one.orientation) != 1 ||
                one.orientation < 1 || one.orientation > 8)
                one.orientation = 1;
        pclose(pipe);
    }
    for (size_t i = 0; i < files.size(); ++i)
        carried[i].profile = ReadBytes(files[i].string() + ".icc");
    return carried;
}

// The RGB samples of any written file as ImageMagick reads them (no colour management of its own),
// turned upright by `orientation` (ImageMagick finds none in a PNG).
bool ReadRgb(const fs::path& file, int orientation, const fs::path& scratchFile, Stored* picture)
{
    static const char* const kTurns[] = {"TopLeft",  "TopLeft",  "TopRight", "BottomRight", "BottomLeft",
                                         "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
    char size[64] = {};
    FILE* pipe = popen(("convert " + Quote(file) + " -orient " + kTurns[orientation] +
                        " -auto-orient -print '%w %h' -depth 8 rgb:" + Quote(scratchFile) + " 2>/dev/null")
                           .c_str(),
                       "r");
    if (!pipe)
        return false;
    const bool read = std::fgets(size, sizeof size, pipe) != nullptr;
    if (pclose(pipe) != 0 || !read || std::sscanf(size, "%d %d", &picture->width, &picture->height) != 2)
        return false;
    picture->channels = 3;
    picture->samples = ReadBytes(scratchFile);
    return picture->samples.size() == static_cast<size_t>(picture->width) * picture->height * 3;
}

struct Difference {
    double mean = 0, worst = 0;
    size_t compared = 0;
};

// Over the pixels whose 3 x 3 neighbourhood in the stored source is flat (no sample more than 6
// levels from the pixel's): at edges, decoders rebuild a JPEG's subsampled chroma each their own way.
Difference DeltaE(const Stored& source, const std::vector<cmsCIELab>& a, const std::vector<cmsCIELab>& b)
{
    Difference d;
    double sum = 0;
    const int w = source.width, h = source.height, n = source.channels;
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            bool flat = true;
            for (int dy = -1; dy <= 1 && flat; ++dy)
                for (int dx = -1; dx <= 1 && flat; ++dx)
                    for (int c = 0; c < n; ++c)
                        flat = flat && std::abs(source.samples[static_cast<size_t>(((y + dy) * w + x + dx) * n + c)] -
                                                source.samples[static_cast<size_t>((y * w + x) * n + c)]) <= 6;
            if (!flat)
                continue;
            const size_t i = static_cast<size_t>(y) * w + x;
            const double e = std::sqrt((a[i].L - b[i].L) * (a[i].L - b[i].L) + (a[i].a - b[i].a) * (a[i].a - b[i].a) +
                                       (a[i].b - b[i].b) * (a[i].b - b[i].b));
            sum += e;
            d.worst = std::max(d.worst, e);
            ++d.compared;
        }
    d.mean = d.compared ? sum / static_cast<double>(d.compared) : 0;
    return d;
}

class ColourProfilesTest : public testing::Test {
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

    bool OpenAsTheEditor(const fs::path& file, COVDoc* doc, ImageMetadata* record)
    {
        return OpenImageFile(doc, file) != kOpenFailed && record->ReadForDecodedPicture(file);
    }

    ScratchFolder scratch;
    bool startedWorkers = false;
};

TEST_F(ColourProfilesTest, EveryFileWrittenLooksAsTheSourceDoesByItsOwnProfile)
{
    // Grey of gamma 1.8, as older desktops made it: darker tones lighter than sRGB's codes give.
    const std::vector<uint8_t> cmyk = MakeCmykProfile(), grey = MakeGreyProfile(1.8), wide = MakeWideProfile();
    ASSERT_GT(cmyk.size(), 65519u) << "the CMYK profile must need two APP2 parts";
    ASSERT_FALSE(grey.empty());
    ASSERT_GT(wide.size(), 300u);
    // A profile that claims more than it holds: the wide profile's header over its first 300 bytes.
    std::vector<uint8_t> lying(wide.begin(), wide.begin() + 300);
    const std::vector<std::array<uint8_t, 4>> inks = {
        {255, 0, 0, 0},   {0, 255, 0, 0},     {0, 0, 255, 0},    {0, 0, 0, 255},   {255, 255, 0, 0},  {0, 255, 255, 0},
        {255, 0, 255, 0}, {0, 0, 0, 0},       {60, 40, 40, 0},   {0, 0, 0, 128},   {20, 60, 90, 10},  {200, 100, 0, 30},
        {90, 20, 160, 0}, {30, 180, 200, 40}, {128, 128, 128, 0}, {10, 10, 10, 220}, {180, 0, 60, 90}, {40, 120, 30, 0},
        {0, 60, 200, 0},  {250, 250, 250, 250}, {70, 0, 0, 0},   {0, 0, 70, 0},    {160, 160, 0, 60}, {5, 90, 40, 120},
    };
    std::vector<std::array<uint8_t, 4>> levels, colours;
    for (int i = 0; i < 24; ++i)
        levels.push_back({static_cast<uint8_t>(i * 11), 0, 0, 0});
    for (const auto& ink : inks)
        colours.push_back({static_cast<uint8_t>(255 - ink[0]), static_cast<uint8_t>(255 - ink[1]),
                           static_cast<uint8_t>(255 - ink[2]), 0});

    struct Case {
        const char* name;
        std::vector<uint8_t> profile;  // the source's own
        bool usable;                   // false: the profile cannot describe the picture, which is sRGB
        bool everyPixel = true;        // false: subsampled chroma, which decoders rebuild their own way
    };
    const fs::path fixtures = DV_TEST_DATA_DIR;
    std::vector<Case> cases;
    {
        const Stored ink = Patches(4, inks), tones = Patches(1, levels), rgb = Patches(3, colours);
        ASSERT_TRUE(WriteJpeg(scratch.path() / "cmyk.jpg", ink, cmyk));
        ASSERT_TRUE(WriteJpeg(scratch.path() / "grey.jpg", tones, grey));
        ASSERT_TRUE(WritePng(scratch.path() / "grey.png", tones, grey));
        ASSERT_TRUE(WriteGreyTiff(scratch.path() / "grey.tif", tones, grey));
        ASSERT_TRUE(WriteJpeg(scratch.path() / "lying.jpg", rgb, lying));
        ASSERT_TRUE(WritePng(scratch.path() / "lying.png", rgb, lying));
        // CMYK TIFF in the layouts libtiff's colour reader and our own 16-bit reader take, turned
        // both ways a picture's rows can be its columns.
        ASSERT_TRUE(WriteCmykTiff(scratch.path() / "cmyk.tif", ink, cmyk, {}));
        ASSERT_TRUE(WriteCmykTiff(scratch.path() / "cmyk-tiled-planes-turned.tif", ink, cmyk,
                                  {8, true, true, ORIENTATION_RIGHTTOP}));
        ASSERT_TRUE(WriteCmykTiff(scratch.path() / "cmyk16-turned.tif", ink, cmyk, {16, false, false, ORIENTATION_LEFTBOT}));
        cases = {{"cmyk.jpg", cmyk, true},
                 {"grey.jpg", grey, true},
                 {"grey.png", grey, true},
                 {"grey.tif", grey, true},
                 {"lying.jpg", lying, false},
                 {"lying.png", lying, false},
                 {"cmyk.tif", cmyk, true},
                 {"cmyk-tiled-planes-turned.tif", cmyk, true},
                 {"cmyk16-turned.tif", cmyk, true}};
    }
    for (const char* fixture : {"jpeg-grey-with-profile.jpg", "jpeg-icc-empty-second-part.jpg"}) {
        fs::copy_file(fixtures / fixture, scratch.path() / fixture);
        fs::permissions(scratch.path() / fixture, fs::perms::owner_write, fs::perm_options::add);
        cases.push_back({fixture, ProfileOf(scratch.path() / fixture, scratch.path() / "read.icc"), true,
                         std::string(fixture) == "jpeg-grey-with-profile.jpg"});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = scratch.path() / c.name;
        const fs::path folder = scratch.path() / (std::string(c.name) + ".out");
        fs::create_directories(folder);
        Stored stored;
        const std::string extension = source.extension().string();
        if (extension == ".jpg") {
            ASSERT_TRUE(ReadJpeg(source, &stored));
        } else if (c.profile == cmyk) {
            ASSERT_TRUE(ReadInkUpright(source, folder / "read.cmyk", &stored));
        } else {
            // The written PNG and TIFF files hold the grey levels as made.
            stored = Patches(1, levels);
            if (c.profile == lying)
                stored = Patches(3, colours);
        }
        const std::vector<cmsCIELab> seen = LabOf(stored, c.usable ? c.profile : std::vector<uint8_t>());
        ASSERT_EQ(seen.size(), static_cast<size_t>(stored.width) * stored.height);

        COVDoc doc;
        ImageMetadata record;
        ASSERT_TRUE(OpenAsTheEditor(source, &doc, &record));
        std::string error;
        std::vector<std::pair<fs::path, bool>> written;  // the file, and whether it is lossless
        {
            const fs::path over = folder / ("saved-over" + extension);
            fs::copy_file(source, over);
            COVDoc opened;
            ImageMetadata kept;
            ScopedPixelBuffer picture;
            ASSERT_TRUE(OpenAsTheEditor(over, &opened, &kept));
            ASSERT_TRUE(CompositeToBgra8(&opened, picture));
            ASSERT_TRUE(SaveOverFile(over, GetImageFileType(over), picture, &kept, &error)) << error;
            written.emplace_back(over, extension != ".jpg");
        }
        {
            JpegOptimizeParams block = DefaultJpegOptimizeParams();
            block.quality = 95;
            block.metadataPolicy = 2;
            block.outputFlags = kJpegOutputWriteFile;
            const fs::path as = folder / "saved-as.jpg";
            ASSERT_TRUE(SaveDocumentAsJpeg(as, block, &doc, &record, &error)) << error;
            written.emplace_back(as, false);
        }
        ScopedPixelBuffer composite;
        ASSERT_TRUE(CompositeToBgra8(&doc, composite));
        for (const char* name : {"saved-as.png", "saved-as.tif"}) {
            ASSERT_TRUE(SaveImageFile(folder / name, composite, false, &error, &record)) << error;
            written.emplace_back(folder / name, true);
        }
        ASSERT_TRUE(ConvertPhotoFile(source, folder / "converted.png", kImageFilePng));
        written.emplace_back(folder / "converted.png", true);
        {
            BatchWorker batch;
            ASSERT_TRUE(batch.LoadSource(source));
            ASSERT_TRUE(batch.PrepareOutput(batch.source));
            ASSERT_TRUE(batch.WriteOther(BatchTarget{folder / "batched.png", kImageFilePng}, source, &error)) << error;
            written.emplace_back(folder / "batched.png", true);
        }

        std::vector<fs::path> files;
        for (const auto& one : written)
            files.push_back(one.first);
        const std::vector<Carried> carried = CarriedBy(files);
        for (size_t i = 0; i < written.size(); ++i) {
            const auto& [file, lossless] = written[i];
            const std::vector<uint8_t>& profile = carried[i].profile;
            SCOPED_TRACE(file.filename().string());
            if (!profile.empty()) {
                const uint32_t stated = static_cast<uint32_t>(profile[0]) << 24 | profile[1] << 16 | profile[2] << 8 | profile[3];
                EXPECT_EQ(stated, profile.size()) << "a profile that is not whole was carried";
                if (stated != profile.size())
                    continue;
            }
            Stored back;
            ASSERT_TRUE(ReadRgb(file, carried[i].orientation, folder / "read.rgb", &back));
            ASSERT_EQ(back.width, stored.width);
            ASSERT_EQ(back.height, stored.height);
            const std::vector<cmsCIELab> shown = LabOf(back, profile);
            ASSERT_EQ(shown.size(), seen.size()) << "a profile lcms2 cannot read was written";
            const Difference d = DeltaE(stored, seen, shown);
            EXPECT_GT(d.compared * 4, seen.size()) << "too few flat pixels to compare";
            EXPECT_LT(d.mean, lossless ? 1.0 : 1.5) << "worst " << d.worst << "; written with a profile of "
                                                     << profile.size() << " bytes";
            if (lossless && c.everyPixel)
                EXPECT_LT(d.worst, 2.0) << "mean " << d.mean;
        }
    }
}

}  // namespace
}  // namespace colour_profiles_test
