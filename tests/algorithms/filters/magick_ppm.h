// Handing 8-bit images to ImageMagick and back through binary PPM files, for tests that compare
// with its operators.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/pixel_buffer.h"

inline bool MagickInstalled()
{
    return access("/usr/bin/convert", X_OK) == 0;
}

// Writes B, G, R of a Bgra8 image as a P6 file.
inline bool WritePpm(const PixelBuffer* image, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image->width << " " << image->height << "\n255\n";
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const uint8_t* p = Bgra8PixelAddress(image, x, y);
            const char rgb[3] = {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
            out.write(rgb, 3);
        }
    return static_cast<bool>(out);
}

// Reads a P6 file of maximum 255 into an opaque Bgra8 image.
inline bool ReadPpm(PixelBuffer* image, const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    in >> magic >> width >> height >> maximum;
    in.get();
    if (!in || magic != "P6" || maximum != 255 || !AllocBgra8Buffer(image, width, height))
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

// Runs /usr/bin/convert with `arguments` (already quoted) writing `out`, then reads `out` back.
inline bool RunMagick(const std::string& arguments, const std::string& out, PixelBuffer* image)
{
    const std::string command = "/usr/bin/convert " + arguments + " 'ppm:" + out + "' 2>/dev/null";
    const bool ok = std::system(command.c_str()) == 0 && ReadPpm(image, out);
    std::remove(out.c_str());
    return ok;
}

// Mean absolute difference of B, G and R between two Bgra8 images of one size; -1 for other sizes.
inline double MeanAbsDiff8(const PixelBuffer* a, const PixelBuffer* b)
{
    if (!a->data || !b->data || a->width != b->width || a->height != b->height)
        return -1;
    double sum = 0;
    for (int y = 0; y < a->height; ++y)
        for (int x = 0; x < a->width; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(Bgra8PixelAddress(a, x, y)[c] - Bgra8PixelAddress(b, x, y)[c]);
    return sum / (3.0 * a->width * a->height);
}
