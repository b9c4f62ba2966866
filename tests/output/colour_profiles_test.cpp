// Photos whose colours their own profile gives: a CMYK JPEG with a CMYK profile split over two
// APP2 parts, CMYK TIFF files of 8 and 16 bits with it, grey JPEG, PNG and TIFF files with a grey
// profile, a JPEG whose profile ends in an
// empty part, and JPEG and PNG files whose profile claims more bytes than it holds. Every file
// written from them (saved over, saved as JPEG, PNG or TIFF, converted in the album, batched)
// looks, read by its own profile (none: sRGB), as the source does by its own, and carries no
// profile that is not whole. So do the results that take the pixels of a wide-gamut JPEG, a CMYK
// JPEG or a JPEG that its EXIF data declares Adobe RGB without opening it as a document: a batch
// print (its PDF rasterised), a layer the layer page adds from the file, both pictures of a 3D
// photo's MPO file, an HDR exposure and a multi-shot noise reduction.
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
#include <functional>
#include <memory>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "album/rename_convert.h"
#include "algorithms/filters/print_prepare.h"
#include "app/layer_page.h"
#include "app/app_test_support.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/document.h"
#include "formats/image_codec.h"
#include "formats/image_metadata.h"
#include "formats/open_document.h"
#include "output/batch_job.h"
#include "output/hdr_dialog.h"
#include "output/mpo_writer.h"
#include "output/multi_photo.h"
#include "output/print_batch_dialog.h"
#include "output/save_writers.h"
#include "output/stereo_dialog.h"
#include "platform/print_surface.h"
#include "ui/dialog_test_support.h"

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

// Adobe RGB (1998): D65 white, its own primaries and a gamma of 563/256.
std::vector<uint8_t> MakeAdobeProfile()
{
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 563.0 / 256);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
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

// The samples of the JPEG at the start of `bytes` as libjpeg decodes them, CMYK turned back into
// ink; *used (when given) is set to the bytes the picture took, up to its end marker.
bool ReadJpegBytes(const uint8_t* bytes, size_t size, Stored* picture, size_t* used = nullptr)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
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
    if (used)
        *used = size - cinfo.src->bytes_in_buffer;
    jpeg_destroy_decompress(&cinfo);
    if (picture->channels == 4)
        for (uint8_t& v : picture->samples)
            v = static_cast<uint8_t>(255 - v);
    return true;
}

bool ReadJpeg(const fs::path& path, Stored* picture)
{
    const std::vector<uint8_t> bytes = ReadBytes(path);
    return !bytes.empty() && ReadJpegBytes(bytes.data(), bytes.size(), picture);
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

// ---- The paths that take a photo's pixels without opening it as a document -----------------------

// Bgra8 pixels as RGB samples.
Stored RgbOf(const PixelBuffer* image)
{
    Stored picture{image->width, image->height, 3, {}};
    picture.samples.reserve(static_cast<size_t>(image->width) * image->height * 3);
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const uint8_t* p = Bgra8PixelAddress(image, x, y);
            picture.samples.insert(picture.samples.end(), {p[2], p[1], p[0]});
        }
    return picture;
}

Stored RgbOf16(const PixelBuffer* image16)
{
    ScopedPixelBuffer image8;
    if (!ConvertToBgra8(image16, image8))
        return {};
    return RgbOf(image8);
}

// The rectangle [left, right) x [top, bottom) of the samples.
Stored Crop(const Stored& picture, int left, int top, int right, int bottom)
{
    Stored out{right - left, bottom - top, picture.channels, {}};
    for (int y = top; y < bottom; ++y)
        out.samples.insert(out.samples.end(),
                           picture.samples.begin() + static_cast<std::ptrdiff_t>((y * picture.width + left) * picture.channels),
                           picture.samples.begin() + static_cast<std::ptrdiff_t>((y * picture.width + right) * picture.channels));
    return out;
}

// Undoes a quarter turn anticlockwise.
Stored TurnedBack(const Stored& turned)
{
    const int w = turned.height, h = turned.width, n = turned.channels;
    Stored out{w, h, n, std::vector<uint8_t>(turned.samples.size())};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < n; ++c)
                out.samples[static_cast<size_t>((y * w + x) * n + c)] =
                    turned.samples[static_cast<size_t>(((w - 1 - x) * turned.width + y) * n + c)];
    return out;
}

// The 6 x 4 patches of `source` (as its own profile shows them, `seen`) against the same patches of
// an sRGB picture of it at any scale: the mean Lab over the middle half of each patch, where no
// resampling or block edge reaches.
Difference PatchDeltaE(const Stored& source, const std::vector<cmsCIELab>& seen, const Stored& out)
{
    const std::vector<cmsCIELab> shown = LabOf(out, {});
    Difference d;
    if (shown.empty() || out.width < 12 || out.height < 8)
        return {1e9, 1e9, 0};
    auto mean = [](const std::vector<cmsCIELab>& lab, int w, int h, int px, int py) {
        const int x0 = (px * 16 + 4) * w / 96, x1 = (px * 16 + 12) * w / 96;
        const int y0 = (py * 16 + 4) * h / 64, y1 = (py * 16 + 12) * h / 64;
        cmsCIELab sum{0, 0, 0};
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const cmsCIELab& v = lab[static_cast<size_t>(y) * w + x];
                sum.L += v.L;
                sum.a += v.a;
                sum.b += v.b;
            }
        const double n = static_cast<double>((x1 - x0) * (y1 - y0));
        return cmsCIELab{sum.L / n, sum.a / n, sum.b / n};
    };
    double total = 0;
    for (int py = 0; py < 4; ++py)
        for (int px = 0; px < 6; ++px) {
            const cmsCIELab a = mean(seen, source.width, source.height, px, py);
            const cmsCIELab b = mean(shown, out.width, out.height, px, py);
            const double e = std::sqrt((a.L - b.L) * (a.L - b.L) + (a.a - b.a) * (a.a - b.a) + (a.b - b.b) * (a.b - b.b));
            total += e;
            d.worst = std::max(d.worst, e);
            ++d.compared;
        }
    d.mean = total / static_cast<double>(d.compared);
    return d;
}

// Tells nothing, stacks at once, and keeps the result it is given to open.
class KeepingHost : public MultiPhotoHost {
public:
    int Tell(const std::u16string& text, int, int) override
    {
        told.push_back(text);
        return 1;
    }
    void ShowBusy() override {}
    void SetBusyPercent(int) override {}
    void HideBusy() override {}
    void Work(const std::function<void()>& work) override { work(); }
    bool Align(CShakeMap*, ShakeMapParams*, const std::u16string&) override { return false; }
    void OpenResult(const std::u16string&, const COVDoc* doc, const fs::path&) override
    {
        opened = COVDoc::CopyFrom(&result, doc);
    }

    std::vector<std::u16string> told;
    bool opened = false;
    COVDoc result;
};

class ProfilePathsTest : public RoutedWindowTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenRoutedWindow(640, 480));
        if (!GammaTablesBuilt())
            BuildGammaTables();
        ASSERT_TRUE(RunsOk("(command -v convert && command -v exiftool && command -v pdftoppm)"))
            << "ImageMagick, exiftool and poppler-utils come from scripts/install-deps.sh";
        pdf = scratch.path() / "print.pdf";
        SetPrinterResponder([this](ScriptedPrinter* printer) {
            printer->pdfFile = pdf;
            printer->dpi = 300;
            return PrinterAnswer::kChosen;
        });
    }
    void TearDown() override
    {
        SetPrinterResponder(nullptr);
        window.reset();
        AnimationsEnabled = 1;
        UiTest::TearDown();
    }

    // The batch print of one 3 x 2 inch copy, as the dialog prepares and prints it, read back from
    // the PDF at the printer's 300 dpi: the photo's box on the page.
    void BatchPrinted(const fs::path& photo, Stored* printed)
    {
        fs::remove(pdf);
        CBatchPrintDlg dialog;
        ASSERT_TRUE(dialog.printer.ChoosePrinter());
        dialog.printer.GetPageSizeInches(&dialog.layout.pageWidthInches, &dialog.layout.pageHeightInches);
        dialog.layout.pageWidth = dialog.printer.info.paperWidth;
        dialog.layout.pageHeight = dialog.printer.info.paperLength;
        ASSERT_TRUE(dialog.AddPhoto(photo));
        PrintCopy copy;
        copy.width = 3;
        copy.height = 2;
        dialog.layout.photos[0]->copies = {copy};
        dialog.layout.AutoArrange();
        ASSERT_EQ(dialog.layout.pageCount, 1);
        PrintJob job;
        job.sourcePath = photo;
        job.outputPath = scratch.path() / (photo.stem().string() + ".prt");
        job.width = 900;
        job.height = 600;
        job.cropMode = kPrintCropToShape;
        job.sourceNumber = 0;
        dialog.prepare.jobs = {job};
        ASSERT_EQ(dialog.prepare.Run(), 1) << "the photo could not be prepared";
        ASSERT_TRUE(dialog.PrintPages());
        const fs::path page = scratch.path() / "page";
        ASSERT_TRUE(RunsOk("pdftoppm -r 300 -singlefile " + Quote(pdf) + " " + Quote(page)));
        Stored sheet;
        ASSERT_TRUE(ReadRgb(page.string() + ".ppm", 1, scratch.path() / "page.rgb", &sheet));
        // The photo's box: no patch on its edges is paper white.
        int left = sheet.width, top = sheet.height, right = -1, bottom = -1;
        for (int y = 0; y < sheet.height; ++y)
            for (int x = 0; x < sheet.width; ++x) {
                const uint8_t* p = sheet.samples.data() + (static_cast<size_t>(y) * sheet.width + x) * 3;
                if (std::min({p[0], p[1], p[2]}) < 235) {
                    left = std::min(left, x);
                    top = std::min(top, y);
                    right = std::max(right, x + 1);
                    bottom = std::max(bottom, y + 1);
                }
            }
        ASSERT_GT(right, left);
        *printed = Crop(sheet, left, top, right, bottom);
        // A copy in a portrait cell is printed a quarter turn anticlockwise.
        if (printed->height > printed->width)
            *printed = TurnedBack(*printed);
        EXPECT_NEAR(printed->width, 900, 3);
        EXPECT_NEAR(printed->height, 600, 3);
    }

    ScratchFolder scratch;
    fs::path pdf;
};

TEST_F(ProfilePathsTest, PrintsLayersMergesAndStereoPairsLookAsTheSourceDoesInItsOwnColourSpace)
{
    const std::vector<std::array<uint8_t, 4>> inks = {
        {255, 0, 0, 0},   {0, 255, 0, 0},     {0, 0, 255, 0},     {0, 0, 0, 255},     {255, 255, 0, 0},   {0, 255, 255, 0},
        {255, 0, 255, 0}, {0, 0, 0, 0},       {60, 40, 40, 0},    {0, 0, 0, 128},     {20, 60, 90, 10},   {200, 100, 0, 30},
        {90, 20, 160, 0}, {30, 180, 200, 40}, {128, 128, 128, 0}, {10, 10, 10, 220},  {180, 0, 60, 90},   {40, 120, 30, 0},
        {0, 60, 200, 0},  {250, 250, 250, 250}, {70, 0, 0, 0},   {0, 0, 70, 0},      {160, 160, 0, 60},  {5, 90, 40, 120},
    };
    std::vector<std::array<uint8_t, 4>> colours;
    for (const auto& ink : inks)
        colours.push_back({static_cast<uint8_t>(255 - ink[0]), static_cast<uint8_t>(255 - ink[1]),
                           static_cast<uint8_t>(255 - ink[2]), 0});
    // Wide Gamut RGB: its saturated codes lie far outside sRGB's, and its CMYK press is no formula.
    // A camera in Adobe RGB mode embeds no profile: its EXIF data says uncalibrated and names the
    // Adobe RGB option.
    const std::vector<uint8_t> wide = MakeWideProfile(), cmyk = MakeCmykProfile(), adobe = MakeAdobeProfile();
    ASSERT_FALSE(wide.empty());
    ASSERT_FALSE(cmyk.empty());
    ASSERT_FALSE(adobe.empty());
    const fs::path wideJpeg = scratch.path() / "wide.jpg", cmykJpeg = scratch.path() / "cmyk.jpg",
                   adobeJpeg = scratch.path() / "adobe.jpg";
    ASSERT_TRUE(WriteJpeg(wideJpeg, Patches(3, colours), wide));
    ASSERT_TRUE(WriteJpeg(cmykJpeg, Patches(4, inks), cmyk));
    ASSERT_TRUE(WriteJpeg(adobeJpeg, Patches(3, colours), {}));
    ASSERT_TRUE(RunsOk("exiftool -overwrite_original -ColorSpace#=65535 -Make=Acme -InteropIndex=R03 " +
                       Quote(adobeJpeg)));
    const fs::path mpoTemplate = fs::path(DV_PROGRAM_DATA) / "basic" / "mpoApp2.dat";

    const struct {
        const char* name;
        fs::path file;
        const std::vector<uint8_t>* profile;  // how the source's codes are meant
    } sources[] = {{"wide", wideJpeg, &wide}, {"cmyk", cmykJpeg, &cmyk}, {"adobe by EXIF", adobeJpeg, &adobe}};
    enum class Path { kBatchPrint, kLayerFromFile, kStereoPair, kHdrExposure, kNoiseReduction };
    const struct {
        const char* name;
        Path path;
        double limit;  // mean ΔE76: lossy outputs (the PDF's picture, the MPO's JPEGs) get more
    } paths[] = {{"batch print", Path::kBatchPrint, 1.5},
                 {"layer page's layer from a file", Path::kLayerFromFile, 1.0},
                 {"3D photo", Path::kStereoPair, 1.5},
                 {"HDR exposure", Path::kHdrExposure, 1.0},
                 {"multi-shot noise reduction", Path::kNoiseReduction, 1.0}};
    struct Row {
        std::string name;
        fs::path source;
        const std::vector<uint8_t>* profile;
        Path path;
        double limit;
    };
    std::vector<Row> rows;
    // Averaged Adobe RGB codes taken into the working format without its primaries mix come out
    // right as well: that pair cannot tell the stack's conversion, and is left out.
    for (const auto& source : sources)
        for (const auto& path : paths)
            if (source.profile != &adobe || path.path != Path::kNoiseReduction)
                rows.push_back(
                    {std::string(source.name) + ", " + path.name, source.file, source.profile, path.path, path.limit});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Stored stored;
        ASSERT_TRUE(ReadJpeg(row.source, &stored));
        const std::vector<cmsCIELab> seen = LabOf(stored, *row.profile);
        ASSERT_EQ(seen.size(), static_cast<size_t>(stored.width) * stored.height);
        std::vector<Stored> outputs;
        switch (row.path) {
        case Path::kBatchPrint: {
            Stored printed;
            ASSERT_NO_FATAL_FAILURE(BatchPrinted(row.source, &printed));
            outputs.push_back(printed);
            break;
        }
        case Path::kLayerFromFile: {
            COVDoc doc;
            ASSERT_NE(OpenImageFile(&doc, wideJpeg), kOpenFailed);
            CSLayerPage page;
            page.SetDocument(&doc);
            ASSERT_TRUE(page.AddLayerFromFile(row.source));
            ASSERT_EQ(doc.LayerCount(), 2);
            outputs.push_back(RgbOf16(&doc.GetLayer(1)->pixels));
            break;
        }
        case Path::kStereoPair: {
            // The photo as both views: the pair lines up without a shift.
            C3DMergeDlg dialog;
            ASSERT_TRUE(dialog.LoadViews(row.source, row.source));
            const fs::path mpo = scratch.path() / "pair.mpo";
            std::string error;
            ASSERT_TRUE(WriteMpoFile(mpo, dialog.left, dialog.right, dialog.offset, mpoTemplate, &error)) << error;
            const std::vector<uint8_t> bytes = ReadBytes(mpo);
            size_t used = 0;
            Stored left, right;
            ASSERT_TRUE(ReadJpegBytes(bytes.data(), bytes.size(), &left, &used));
            size_t second = used;
            while (second + 3 < bytes.size() && !(bytes[second] == 0xFF && bytes[second + 1] == 0xD8 && bytes[second + 2] == 0xFF))
                ++second;
            ASSERT_LT(second + 3, bytes.size()) << "no second picture";
            ASSERT_TRUE(ReadJpegBytes(bytes.data() + second, bytes.size() - second, &right));
            outputs.push_back(left);
            outputs.push_back(right);
            break;
        }
        case Path::kHdrExposure: {
            // The exposure as the dialog holds it: its merge blends and stretches what it is given.
            CHDRDialog dialog;
            ExposureRefusal refusal;
            ASSERT_TRUE(dialog.AddExposure(row.source, u"exposure", 128, AlignmentMatrix{}, &refusal));
            ASSERT_EQ(dialog.exposures.size(), 1u);
            outputs.push_back(RgbOf16(dialog.exposures[0]->image));
            break;
        }
        case Path::kNoiseReduction: {
            // Two shots of a still scene average to the scene.
            KeepingHost host;
            ASSERT_TRUE(StackAlignedPhotos({{row.source}, {row.source}}, {AlignmentMatrix{}, AlignmentMatrix{}}, host));
            ASSERT_TRUE(host.opened);
            ScopedPixelBuffer merged;
            ASSERT_TRUE(CompositeToBgra8(&host.result, merged));
            outputs.push_back(RgbOf(merged));
            break;
        }
        }
        for (const Stored& out : outputs) {
            ASSERT_EQ(out.samples.size(), static_cast<size_t>(out.width) * out.height * 3);
            if (row.path != Path::kBatchPrint) {
                EXPECT_EQ(out.width, stored.width);
                EXPECT_EQ(out.height, stored.height);
            }
            const Difference d = PatchDeltaE(stored, seen, out);
            EXPECT_LT(d.mean, row.limit) << "worst patch " << d.worst;
        }
    }
}

}  // namespace
}  // namespace colour_profiles_test
