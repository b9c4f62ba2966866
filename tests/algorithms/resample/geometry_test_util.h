// Helpers of the geometry tests: running ImageMagick's `convert` on a Bgra16 image (raw 16-bit RGBA
// in, 16-bit PAM out) and comparing results premultiplied, as ImageMagick blends colour by alpha.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"
#include "support/background_command.h"

namespace geometry_test {

inline std::string TempPath(const std::string& name)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string unique = std::string(info->test_suite_name()) + "_" + info->name();
    std::replace(unique.begin(), unique.end(), '/', '_');
    return ::testing::TempDir() + "dv_geometry_" + unique + "_" + name;
}

// Reads a 16-bit RGB_ALPHA PAM into a Bgra16 buffer; false for anything else.
inline bool ReadPam16(const std::string& path, PixelBuffer* image)
{
    std::ifstream file(path, std::ios::binary);
    std::string line;
    int width = 0, height = 0, depth = 0, maxval = 0;
    if (!std::getline(file, line) || line != "P7")
        return false;
    while (std::getline(file, line) && line != "ENDHDR") {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "WIDTH")
            fields >> width;
        else if (key == "HEIGHT")
            fields >> height;
        else if (key == "DEPTH")
            fields >> depth;
        else if (key == "MAXVAL")
            fields >> maxval;
    }
    if (depth != 4 || maxval != 65535 || !AllocBgra16Buffer(image, width, height))
        return false;
    std::vector<unsigned char> bytes(static_cast<size_t>(width) * height * 8);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = &bytes[(static_cast<size_t>(y) * width + x) * 8];
            auto be = [p](int k) { return static_cast<uint16_t>(p[2 * k] << 8 | p[2 * k + 1]); };
            Bgra16Row(image, y)[x] = {be(2), be(1), be(0), be(3)};
        }
    return true;
}

// Runs `convert -size WxH -depth 16 -endian LSB rgba:IN <operators> pam:OUT`. False when the tool
// fails or its output cannot be read.
inline bool RunMagick(const PixelBuffer* source, const std::string& operators, PixelBuffer* result)
{
    const std::string in = TempPath("in.rgba");
    const std::string out = TempPath("out.pam");
    {
        std::ofstream file(in, std::ios::binary);
        for (int y = 0; y < source->height; ++y)
            for (int x = 0; x < source->width; ++x) {
                const Bgra16Pixel p = Bgra16Row(source, y)[x];
                const uint16_t rgba[4] = {p.r, p.g, p.b, p.a};
                for (uint16_t v : rgba) {
                    const char le[2] = {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
                    file.write(le, 2);
                }
            }
        if (!file)
            return false;
    }
    const std::string command = "convert -size " + std::to_string(source->width) + "x" +
                                std::to_string(source->height) + " -depth 16 -endian LSB rgba:'" + in + "' " +
                                operators + " -depth 16 pam:'" + out + "' 2>&1";
    const int status = std::system(command.c_str());
    const bool ok = status == 0 && ReadPam16(out, result);
    std::remove(in.c_str());
    std::remove(out.c_str());
    return ok;
}

inline std::string Number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Differences of B, G, R (premultiplied by alpha, on 0..65535) and alpha between two images of the
// same size.
struct ImageDifference {
    double meanColour = 0;
    double meanAlpha = 0;
    int maxColour = 0;
    int maxAlpha = 0;
};

inline ImageDifference ComparePremultiplied(const PixelBuffer* ours, const PixelBuffer* theirs)
{
    // ours carries colour already weighted by coverage (samples outside are 0); theirs colour blended
    // by alpha, so it is premultiplied before the comparison.
    ImageDifference diff;
    double colourSum = 0, alphaSum = 0;
    for (int y = 0; y < ours->height; ++y)
        for (int x = 0; x < ours->width; ++x) {
            const Bgra16Pixel a = Bgra16Row(ours, y)[x];
            const Bgra16Pixel b = Bgra16Row(theirs, y)[x];
            const int values[3][2] = {{a.b, b.b}, {a.g, b.g}, {a.r, b.r}};
            for (const auto& v : values) {
                const int premultiplied = static_cast<int>(std::lround(v[1] * (b.a / 65535.0)));
                const int d = std::abs(v[0] - premultiplied);
                colourSum += d;
                diff.maxColour = std::max(diff.maxColour, d);
            }
            const int da = std::abs(a.a - b.a);
            alphaSum += da;
            diff.maxAlpha = std::max(diff.maxAlpha, da);
        }
    const double n = static_cast<double>(ours->width) * ours->height;
    diff.meanColour = colourSum / (3 * n);
    diff.meanAlpha = alphaSum / n;
    return diff;
}

// A smooth opaque picture with a few edges: linear ramps and a bright disc.
inline bool MakeSmoothPicture(PixelBuffer* image, int width, int height)
{
    if (!AllocBgra16Buffer(image, width, height))
        return false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double dx = x - width * 0.6, dy = y - height * 0.4;
            const bool disc = dx * dx + dy * dy < (height * 0.2) * (height * 0.2);
            Bgra16Pixel& p = Bgra16Row(image, y)[x];
            p.b = static_cast<uint16_t>(65535.0 * x / width);
            p.g = static_cast<uint16_t>(65535.0 * y / height);
            p.r = static_cast<uint16_t>(disc ? 60000 : 8000 + 20000.0 * (x + y) / (width + height));
            p.a = 65535;
        }
    return true;
}

}  // namespace geometry_test
