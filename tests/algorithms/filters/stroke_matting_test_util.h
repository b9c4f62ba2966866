// Shared pieces of the stroke-growing and inside/outside matting tests: photo-like 16-bit scenes
// and ImageMagick fixtures read back as raw RGBA.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/colour.h"
#include "core/pixel_buffer.h"
#include "photo_fixtures.h"

inline bool MakePhotoLike16(PixelBuffer* image, int width, int height)
{
    ScopedPixelBuffer photo8;
    return MakePhotoLike8(photo8, width, height) && ConvertToBgra16(image, photo8, kColourSpaceSrgb);
}

// Runs ImageMagick's convert with `arguments`, writing 8-bit RGBA to a temporary file, and reads it
// back as rows of R, G, B, A bytes. Empty when convert fails or the file is short.
inline std::vector<uint8_t> ConvertToRgba(const std::string& arguments, int width, int height)
{
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("stroke_matting_" + std::to_string(::getpid()) + ".rgba");
    const std::string command = "/usr/bin/convert " + arguments + " -depth 8 rgba:" + out.string() + " 2>&1";
    if (std::system(command.c_str()) != 0)
        return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 4);
    std::ifstream file(out, std::ios::binary);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const bool complete = file.gcount() == static_cast<std::streamsize>(bytes.size());
    file.close();
    std::filesystem::remove(out);
    return complete ? bytes : std::vector<uint8_t>{};
}
