// Fixtures and outside tools shared by the opening tests.
#pragma once

#include <gtest/gtest.h>

#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/colour.h"
#include "core/pixel_buffer.h"
#include "formats/image_codec.h"

namespace open_test {

// A private folder per test, removed afterwards.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "dv-open-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline bool ToolAvailable(const char* name)
{
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

#define DV_REQUIRE_TOOL(name)                                                           \
    do {                                                                                \
        if (!open_test::ToolAvailable(name))                                            \
            GTEST_SKIP() << name << " is not installed (scripts/install-deps.sh adds it)"; \
    } while (0)

// Quotes one argument for the shell; the tests only pass their own temporary paths.
inline std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a command line; returns its standard output, or fails the test on a non-zero exit.
inline std::string RunTool(const std::string& command)
{
    std::string output;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        output.append(chunk, n);
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    return output;
}

// Runs several exiftool commands in one process (perl starts slowly): each command is its argument
// list, one argument per line of an argument file, commands separated by -execute.
inline void RunExiftoolBatch(const std::filesystem::path& argumentFile,
                             const std::vector<std::vector<std::string>>& commands)
{
    {
        std::ofstream out(argumentFile);
        for (size_t i = 0; i < commands.size(); ++i) {
            if (i)
                out << "-execute\n";
            for (const std::string& argument : commands[i])
                out << argument << "\n";
        }
    }
    RunTool("exiftool -q -overwrite_original -@ " + Quote(argumentFile.string()));
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A smooth colour pattern, opaque.
inline void FillPattern(PixelBuffer* buffer, int width, int height)
{
    ASSERT_TRUE(AllocBgra8Buffer(buffer, width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = Bgra8PixelAddress(buffer, x, y);
            p[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
            p[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
            p[2] = static_cast<uint8_t>((x + y) * 3);
            p[3] = 255;
        }
}

inline void WriteJpeg(const std::filesystem::path& path, int width, int height, int quality = 90)
{
    PixelBuffer buffer;
    InitPixelBuffer(&buffer);
    FillPattern(&buffer, width, height);
    JpegQuantTable none {};
    ASSERT_TRUE(SaveBufferAsJpeg(none, path, &buffer, quality));
    FreePixelBuffer(&buffer);
}

// An 8-bit RGB TIFF (or RGBA with alpha) of the pattern, written with libtiff.
inline void WriteTiff(const std::filesystem::path& path, const PixelBuffer* pixels, bool alpha)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    const int channels = alpha ? 4 : 3;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, pixels->width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, pixels->height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, pixels->height);
    if (alpha) {
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    std::vector<uint8_t> row(static_cast<size_t>(pixels->width) * channels);
    for (int y = 0; y < pixels->height; ++y) {
        for (int x = 0; x < pixels->width; ++x) {
            const uint8_t* p = Bgra8PixelAddress(pixels, x, y);
            uint8_t* q = row.data() + static_cast<size_t>(x) * channels;
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
            if (alpha)
                q[3] = p[3];
        }
        TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0);
    }
    TIFFClose(tif);
}

// exiftool learns the program's private keyword tag (53089 in the main directory) from this.
inline std::filesystem::path WriteExiftoolConfig(const TempFolder& folder)
{
    const std::filesystem::path config = folder / "dv.config";
    std::ofstream out(config);
    out << "%Image::ExifTool::UserDefined = (\n"
           "  'Image::ExifTool::Exif::Main' => {\n"
           "    0xcf61 => { Name => 'DvKeywords', Writable => 'string', WriteGroup => 'IFD0' },\n"
           "  },\n);\n1;\n";
    return config;
}

struct ScopedPixels {
    PixelBuffer buffer;
    ScopedPixels() { InitPixelBuffer(&buffer); }
    ~ScopedPixels() { FreePixelBuffer(&buffer); }
    PixelBuffer* operator->() { return &buffer; }
    PixelBuffer* get() { return &buffer; }
};

}  // namespace open_test
