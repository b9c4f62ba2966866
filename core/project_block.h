// The document block of project files, undo steps and page swap files, and the packed image and
// compressed plane blocks it is built from (also used on their own by the undo history).
// All numbers little-endian; compression is zlib.
//
// Readers treat the stream as hostile: every size is checked against the data left in the stream
// before it drives an allocation, short data fails, and a failed read leaves the target as it was.
// The functions here touch only their arguments (COVDoc::Serialize and COVLayer::Serialize, in
// project_block.cpp, take the document and layer locks).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pixel_buffer.h"

class BlockStream;

constexpr uint8_t kDocBlockVersion = 8;
constexpr uint8_t kLayerRecordMark = 0x4E;
constexpr int kDocHeaderBytes = 10;
constexpr int kLayerRecordBytes = 80;
constexpr int kMaskRecordBytes = 144;
constexpr int kMaxBlockDimension = 65535;     // sizes are stored as u16
constexpr int kMaxBlockCount = 255;           // layer and mask counts are stored as one byte

// One pixel as a 32-bit word: 12-bit luma (bits 20-31), 10-bit Cb (10-19), 10-bit Cr (0-9).
uint32_t PackPixel(const Bgra16Pixel& pixel);
// PackPixel of each pixel as 4 * count little-endian bytes; eight pixels at a time where the
// nearest word is plain. True when some pixel's alpha, which the words do not keep, is below 65535.
bool PackPixels(const Bgra16Pixel* pixels, size_t count, uint8_t* out);
// PackPixels without the 512-bit registers PackPixels takes where the processor has them: the same
// bytes (tests compare the two).
bool PackPixelsPlain(const Bgra16Pixel* pixels, size_t count, uint8_t* out);
// How many pixels on the colour cube's faces PackPixels has searched on the calling thread with
// 512-bit registers (zero on a processor without them): tests see that path run.
size_t WideFacePixelsSearched();
// Colour of a packed word, alpha 65535.
Bgra16Pixel UnpackPixel(uint32_t word);

// Packed image block: u16 w, u16 h, w * h words, a flag byte and, when some alpha is below 65535,
// the zlib-compressed alpha high bytes. False (nothing written) for an empty image or one larger
// than 65535 in either direction; false when the stream refuses a write.
// On a stream whose ExactPixels() is true the words are the pixels themselves, row by row, each row
// as its w (B, G) pairs of u16 followed by its w (R, A) pairs (neighbours side by side pack well),
// and the flag byte is 0.
bool WritePackedImage(const PixelBuffer* image, BlockStream* file);
// Reads a packed image block into image (allocated as Bgra16). False on short or inconsistent
// data or a failed allocation; image is then unchanged. A missing or damaged alpha plane gives
// opaque pixels.
bool ReadPackedImage(BlockStream* file, PixelBuffer* image);

// Plane block: u16 w, u16 h, u32 zlen, zlib stream of the w * h bytes. False (nothing written) for
// an empty plane, one larger than 65535 in either direction, or a failed compression.
bool WritePlane8Block(const PixelBuffer* plane, BlockStream* file);
// False when a size is 0, the data is short or does not inflate to exactly w * h bytes, or the
// plane cannot be allocated; plane is then unchanged.
bool ReadPlane8Block(BlockStream* file, PixelBuffer* plane);
