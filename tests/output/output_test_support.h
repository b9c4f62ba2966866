// Shared pieces of the output dialog tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/pixel_buffer.h"
#include "formats/pixel_file.h"

// Writes a presented frame as a PNG into the screenshot folder: DV_SCREENSHOT_DIR, or the build's
// screenshots folder; the folder is made when missing. The test fails when the file is not written.
inline void SaveOutputScreenshot(const PixelBuffer* frame, const char* name)
{
    const char* dir = std::getenv("DV_SCREENSHOT_DIR");
    const std::filesystem::path folder = dir ? dir : DV_SCREENSHOT_DEFAULT_DIR;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    EXPECT_TRUE(SaveBgra8Image(frame, folder / name, false));
}
