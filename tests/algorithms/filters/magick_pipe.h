// Runs an ImageMagick command on an 8-bit image in the restoration filter tests: the image goes out
// as a binary PPM and comes back as one, so no codec of ours is involved.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/pixel_buffer.h"

namespace magick {

inline bool WritePpm(const PixelBuffer* image, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image->width << ' ' << image->height << "\n255\n";
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const uint8_t* p = Bgra8PixelAddress(image, x, y);
            const char rgb[3] = {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
            out.write(rgb, 3);
        }
    return static_cast<bool>(out);
}

// Reads a binary 8-bit PPM into a Bgra8 image with alpha 255.
inline bool ReadPpm(const std::string& path, PixelBuffer* image)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    in.get();
    if (!in || magic != "P6" || maxValue != 255 || !AllocBgra8Buffer(image, width, height))
        return false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            char rgb[3];
            in.read(rgb, 3);
            uint8_t* p = Bgra8PixelAddress(image, x, y);
            p[0] = static_cast<uint8_t>(rgb[2]);
            p[1] = static_cast<uint8_t>(rgb[1]);
            p[2] = static_cast<uint8_t>(rgb[0]);
            p[3] = 255;
        }
    return static_cast<bool>(in);
}

// `convert in.ppm <options> out.ppm`; false when the tool fails or its output cannot be read.
inline bool Convert(const PixelBuffer* image, const std::string& options, PixelBuffer* result)
{
    static int serial = 0;
    std::ostringstream base;
    base << ::testing::TempDir() << "/dv_magick_" << getpid() << '_' << serial++;
    const std::string in = base.str() + "_in.ppm", out = base.str() + "_out.ppm";
    if (!WritePpm(image, in))
        return false;
    const std::string command = "convert " + in + " " + options + " -depth 8 " + out + " >/dev/null 2>&1";
    const bool ok = std::system(command.c_str()) == 0 && ReadPpm(out, result);
    std::remove(in.c_str());
    std::remove(out.c_str());
    return ok;
}

}  // namespace magick
