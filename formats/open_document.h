// Opening an image file as a new one-layer document in the 16-bit working format.
//
// RAW files are developed through LibRaw; every other file is decoded to Bgra8 by the codec layer,
// made opaque unless it is a GIF or PNG, has its JPEG chroma smoothed, is converted to sRGB from
// an embedded ICC profile of another space (formats/colour_profile.h: RGB, grey, and CMYK for a
// JPEG or TIFF, whose ink is then decoded as stored), and is converted with the colour space its
// EXIF data declares where it has no usable profile. A JPEG file in YCbCr or grey gets the same bits
// straight from the decoder (DecodeJpegToWorking, its profile's conversion fused in), without the
// full-size 8-bit image. DecodeImageFileSrgb reads a file's colours by the same rules into 8-bit
// sRGB for the paths that need no document. Runs on the UI thread or in a batch job; takes
// LibRawLock only around the development and the document's lock only for the final swap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/document.h"
#include "core/pixel_buffer.h"

// Results of OpenImageFile.
constexpr int kOpenFailed = 0;
constexpr int kOpened = 1;
constexpr int kOpenedJpegWithoutColourSpace = 2;

// The largest picture a document holds: 65535 pixels a side (the sizes a project stores, the
// resampling tables' entries), and no more pixels than a 16-bit working buffer's byte count
// holds (kMaxPixelBufferBytes), about 268 megapixels.
constexpr int64_t kMaxDocumentSide = 65535;
int64_t MaxDocumentPixels();
// Whether a picture of that size, both sides positive, is beyond what a document holds or longer
// on a side than maxSide (a decoder's own limit may be lower than a document's).
bool PictureTooLargeForDocument(int64_t width, int64_t height, int64_t maxSide = kMaxDocumentSide);

// Why OpenImageFile refused a file that may well be whole: its picture is too large for a
// document (width and height are then the picture's, maxSide the longest side its decoder takes),
// memory ran out while it was read, or it stores its picture in a layout no reader here takes
// (unreadLayout then names it in the codec's words, such as "TIFF layout not supported: ...", or
// gives a JPEG's sampling factors after "JPEG sampling ").
struct OpenImageRefusal {
    bool tooLarge = false;
    int64_t width = 0;
    int64_t height = 0;
    int64_t maxSide = kMaxDocumentSide;
    bool outOfMemory = false;
    std::string unreadLayout;
};

// Replaces the document's content with the image: 1 opened, 2 opened a JPEG without an EXIF colour
// space, 0 failed (a file no decoder reads, a picture too large for a document, a RAW file LibRaw
// cannot develop, a path too long for the document's path field, an allocation failure): the
// document is then exactly as it was. *damaged (when given) is set when the file opened but lacked
// part of its picture (a JPEG cut short): what it held is shown, the rest is grey. *refusal (when
// given) says when the failure was the picture's size rather than the file; every picture but a
// RAW file is measured from its header before anything is decoded.
int OpenImageFile(COVDoc* doc, const std::filesystem::path& path, bool* damaged = nullptr,
                  OpenImageRefusal* refusal = nullptr);

// The picture of an image file as 8-bit sRGB BGRA, for every path that puts a photo's pixels into
// a result without opening it as a document (printing, merging shots, a layer from a file), so
// that the result looks as the photo does in the editor. The picture stands and keeps its alpha as
// DecodeImageFile gives it (a RAW file gives its embedded preview, as it is); its colours are read
// as the open reads them: through its embedded profile (RGB, grey, and CMYK for a JPEG or TIFF,
// whose ink is then decoded as stored), else as Adobe RGB where its EXIF data declares that space,
// and a JPEG's replicated chroma is re-interpolated. False, `out` as it was, on any failure;
// *dataMissing and *why as DecodeImageFile sets them.
bool DecodeImageFileSrgb(const std::filesystem::path& path, PixelBuffer* out, bool* dataMissing = nullptr,
                         std::string* why = nullptr);

// Re-interpolates chroma that a 4:2:0 decode left replicated over 2 x 2 blocks, in place (the open
// runs it only on JPEGs whose header gives that layout, JpegChromaReplicated). Only the pixels whose
// chroma the re-interpolation changes are touched: each moves by that change alone, rounded once,
// keeping its luma; a picture whose chroma turns out not to be replicated is left as it is.
void SmoothJpegChroma(PixelBuffer* buffer);
