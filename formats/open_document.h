// Opening an image file as a new one-layer document in the 16-bit working format.
//
// RAW files are developed through LibRaw; every other file is decoded to Bgra8 by the codec layer,
// made opaque unless it is a GIF or PNG, has its JPEG chroma smoothed, and is converted with the
// colour space its EXIF data declares. A JPEG file in YCbCr or grey gets the same bits straight from
// the decoder (DecodeJpegToWorking), without the full-size 8-bit image. Runs on the UI thread or in
// a batch job; takes LibRawLock only around the development and the document's lock only for the
// final swap.
#pragma once

#include <filesystem>

#include "core/document.h"
#include "core/pixel_buffer.h"

// Results of OpenImageFile.
constexpr int kOpenFailed = 0;
constexpr int kOpened = 1;
constexpr int kOpenedJpegWithoutColourSpace = 2;

// Replaces the document's content with the image: 1 opened, 2 opened a JPEG without an EXIF colour
// space, 0 failed (a file no decoder reads, a RAW file LibRaw cannot develop, a path too long for
// the document's path field, an allocation failure): the document is then exactly as it was.
// *damaged (when given) is set when the file opened but lacked part of its picture (a JPEG cut
// short): what it held is shown, the rest is grey.
int OpenImageFile(COVDoc* doc, const std::filesystem::path& path, bool* damaged = nullptr);

// Re-interpolates chroma that a 4:2:0 decode left replicated over 2 x 2 blocks, in place; every
// pixel makes the integer Y/Cb/Cr round trip whether or not it was re-interpolated.
void SmoothJpegChroma(PixelBuffer* buffer);
