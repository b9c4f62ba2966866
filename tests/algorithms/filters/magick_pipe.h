// Runs an ImageMagick command on an 8-bit image in the restoration filter tests: the image goes out
// as a binary PPM and comes back as one, so no codec of ours is involved.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "magick_ppm.h"

namespace magick {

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
    const bool ok = std::system(command.c_str()) == 0 && ReadPpm(result, out);
    std::remove(in.c_str());
    std::remove(out.c_str());
    return ok;
}

}  // namespace magick
