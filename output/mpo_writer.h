// Writing a stereo pair as a two-image MPO file: both views cropped to their overlap, encoded as
// baseline JPEG at quality 92, laid out around the MP template's APP2 segments (mpo_layout.h).
//
// Threads: any thread; nothing shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"
#include "core/rect.h"
#include "output/mpo_layout.h"
#include "output/stereo_search.h"

constexpr int kMpoJpegQuality = 92;

// The rectangle of an 8-bit BGRA view as a baseline JPEG stream. False (out unchanged) for an
// empty view, a rectangle not inside it, or an encoder failure.
bool EncodeCroppedJpeg(const PixelBuffer* view, const RectI32& rect, std::vector<uint8_t>* out);

// Reads the MP template (at most kMpoTemplateMaxBytes) and splits it. False with *error when the
// file cannot be read or does not split.
bool LoadMpoTemplate(const std::filesystem::path& path, MpoTemplate* out, std::string* error);

// Writes the pair, left view first, each cropped to the overlap that the offset gives (the left
// view's overlap, and the same rectangle moved by the offset in the right view). The file is
// replaced only when every byte was written: on any failure (views of different sizes, an empty
// overlap, encoding, the template, the write) an existing file stays as it was, no new file is
// left behind, and *error says what failed.
bool WriteMpoFile(const std::filesystem::path& path, const PixelBuffer* left, const PixelBuffer* right,
                  const StereoOffset& offset, const std::filesystem::path& templatePath, std::string* error);
