// Byte layouts of pictures on the clipboard: the device-independent bitmap block (a 40-byte
// information header and 32-bit rows), BMP files (14-byte file header and such a block) and the
// conversion of another program's BMP file into a block whose pixels lie where a block's reader
// finds them. Standard library only; no clipboard access.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/pixel_buffer.h"

constexpr uint32_t kDibInfoHeaderSize = 40;
constexpr uint32_t kBmpFileHeaderSize = 14;

// The block of an 8-bit BGRA image: 40-byte header (32 bits, no compression, image size set) and
// the rows with alpha. Bottom-up rows (positive height) unless topDown. Empty for an empty image or
// one whose block would pass 4 GiB.
std::string MakeDib32(const PixelBuffer* bgra8, bool topDown);
// "BM", the file size, the pixel offset 54, then MakeDib32 (bottom-up). Empty like MakeDib32.
std::string MakeBmpFile32(const PixelBuffer* bgra8);
// Strips the file header of a BMP file and records where its pixels start in the block's image-size
// field (the pixels are then the block's last image-size bytes). False when the data are not a BMP
// file or its pixel offset lies inside the headers or beyond the data.
bool BmpFileToDib(std::string_view file, std::string* dib);
// The same on the file's own bytes (a photo's file is large); false leaves them unchanged.
bool BmpFileToDibInPlace(std::string* data);
