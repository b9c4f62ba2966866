// Loading of skin image files into 8-bit BGRA buffers. The one place where the toolkit decodes an
// image file, so that it can follow the format layer without touching the painter.
#pragma once

#include <filesystem>

#include "core/pixel_buffer.h"

// Decodes an image file (PNG and the other formats of the format layer) into an 8-bit BGRA buffer
// with straight alpha. False when the file is missing, cannot be decoded or is larger than 20000
// pixels on a side.
bool LoadSkinImage(PixelBuffer* out, const std::filesystem::path& path);
