// The codec layer: the one door through which the program turns an image file into 8-bit BGRA
// pixels or a thumbnail, writes JPEG files from pixel buffers and turns JPEG files losslessly.
//
// The file type comes from the extension. JPEG goes through libjpeg-turbo (the "system codec" of
// this layer: TurboJPEG decoding with replicated chroma, scaled decodes and the embedded EXIF
// preview for thumbnails, lossless transforms); BMP, GIF, PNG, TIFF, TGA and PCX through the codec
// classes; RAW files give their embedded preview through LibRaw under LibRawLock.
//
// Every function is re-entrant: state lives on the caller's stack, and only the RAW paths take a
// lock. Pixel results are Bgra8 buffers, rows top-down, standing as the camera was held: a JPEG's
// or PNG's pixels, a RAW preview and every thumbnail are turned by the Orientation recorded with
// them (formats/picture_orientation.h), the embedded EXIF preview by its photo's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/pixel_buffer.h"
#include "formats/codecs/raster_image.h"

// ImageFileType codes.
constexpr int kImageFileNone = -1;
constexpr int kImageFileJpeg = 1;
constexpr int kImageFileBmp = 2;
constexpr int kImageFileGif = 3;
constexpr int kImageFilePng = 4;
constexpr int kImageFileTiff = 5;
constexpr int kImageFileTga = 6;
constexpr int kImageFilePcx = 7;
constexpr int kImageFileRaw = 8;

// ThumbnailResult codes.
constexpr int kThumbnailFailed = 0;
constexpr int kThumbnailMade = 1;
constexpr int kThumbnailFromPreview = 2;   // enlarged from the small EXIF preview: remake later

// The type of a path by its extension, compared whole and without regard to ASCII case. -1 for no
// extension, an unknown one, a name whose last '/' comes after the last '.', or a path of 2047
// UTF-16 units or more.
int GetImageFileTypeOfText(std::u16string_view path);
int GetImageFileType(const std::filesystem::path& path);
// Every extension GetImageFileType knows, lower case without the dot, in a fixed order.
std::vector<std::u16string> SupportedImageExtensions();

// Width and height fitted into a square of `size` (the longer side becomes size), truncating.
void FitToSize(uint32_t width, uint32_t height, uint32_t size, int* fittedWidth, int* fittedHeight);

// The ink of a CMYK JPEG (or YCCK) or CMYK TIFF file, for conversion through its colour profile:
// four bytes per pixel, cyan, magenta, yellow and black, 255 for full ink, standing as
// DecodeImageFile stands the file's picture. False, `out` as it was, for a file of any other type
// or colours, a damaged one or one beyond the decoders' limits. *dataMissing as for DecodeImageFile.
bool DecodeImageFileInks(const std::filesystem::path& path, PixelBuffer* out, bool* dataMissing = nullptr);

// Decodes the file by its type into `out` (alpha as the decoder delivers it). False on any failure.
// A RAW file gives its embedded preview: a JPEG one decoded, any other read as a bitmap (u16 width,
// u16 height, RGB triples); a preview that fits neither fails and leaves `out` as it was.
// *dataMissing (when given) is set when a JPEG ended before its picture did: the rows it lacked
// are filler, not the photo.
// *why (when given) receives the codec's reason for a failure where it gives one.
bool DecodeImageFile(const std::filesystem::path& path, PixelBuffer* out, bool* dataMissing = nullptr,
                     std::string* why = nullptr);
// How a whole picture that DecodeImageFile did not decode stores it, when no reader here takes that
// layout: the codec's own "TIFF layout not supported: ..." (its `why`), or "JPEG sampling 3x1, 1x1,
// 1x1" for a JPEG the system codec refuses for its sampling alone. Empty for every other failure.
std::string UnreadPictureLayout(const std::filesystem::path& path, const std::string& why);
// JPEG (or any format the codec classes know, recognised by its first bytes) from a file or memory.
// A JPEG past the bounds of codecs/jpeg/jpeg_limits.h (too many scans, a size its data cannot
// describe) fails before anything is decoded.
bool DecodeWithSystemCodec(const std::filesystem::path& path, PixelBuffer* out, bool* dataMissing = nullptr);
bool DecodeWithSystemCodec(const uint8_t* bytes, size_t length, PixelBuffer* out, bool* dataMissing = nullptr);

// Thumbnail fitted into size x size: 0 failed, 1 made, 2 enlarged from a JPEG's small embedded
// preview. fastJpeg sends JPEG files to the reduced (one sample per 8 x 8 block) decode.
int MakeThumbnail(const std::filesystem::path& path, int size, PixelBuffer* out, bool fastJpeg);
int MakeSystemThumbnail(const std::filesystem::path& path, int size, PixelBuffer* out);
// 0 or 1. Files at least 8 times the size on a side are decoded at 1/8 scale.
int MakeJpegThumbnailDcOnly(const std::filesystem::path& path, int size, PixelBuffer* out);
int DecodeJpegThumbnailDcOnly(const uint8_t* bytes, size_t length, int size, PixelBuffer* out);
// A RAW bitmap preview (u16 width, u16 height, RGB triples) into a 24-bit codec image. False when
// the length is not width x height x 3 + 4 or the image cannot be created.
bool DecodeRawBitmapThumbnail(const uint8_t* bytes, size_t length, CRasterImage* image);

// Removes black letter-box bars (each at most a quarter of the side) from an embedded preview.
void CropBlackBorders(PixelBuffer* buffer);

// Writes the buffer as JPEG. quality above 100 means full-resolution chroma at quality mod 100;
// 0 becomes 100 and anything below 2 becomes 2. A table whose first value is not 0 replaces the
// luminance quantisation. False for a path that is not .jpg/.jpeg, an empty buffer or a failed
// write (the old file then stays).
bool SaveBufferAsJpeg(const JpegQuantTable& table, const std::filesystem::path& path, const PixelBuffer* buffer,
                      int quality);
// A 24-bit codec image at 72 dpi from the buffer (alpha dropped). False for an empty buffer.
bool RasterImageFromBuffer(const PixelBuffer* buffer, CRasterImage* image);
// Decodes JPEG bytes through the codec class. False when decoding fails or a side exceeds 20000.
bool LoadBgra8FromJpegMemory(const uint8_t* bytes, size_t length, PixelBuffer* out);

// Why RotateJpegLossless left a file as it was.
enum class LosslessRotateRefusal {
    None,               // turned
    NotJpeg,            // no JPEG name, or a turn other than 1 to 3
    Unreadable,         // the file cannot be read whole
    Damaged,            // the file is no whole JPEG picture
    EdgeBlocks,         // the edge the turn moves is not a whole number of the picture's blocks
    NotTurnable,        // the transform refused it for another reason
    WriteProtected,     // the file may not be written (core/safe_file.h says when)
    FolderNotWritable,  // its folder takes no new file, which replacing it safely needs
    WriteFailed,        // the new contents could not be written (a full disk, say)
};

// Turns a JPEG file 90 (turn 1), 180 (2) or 270 (3) degrees clockwise without re-encoding, and
// drops its Orientation tag and XMP orientation. Bytes after the picture's end (further pictures of
// a multi-picture file, a video) are kept, with the picture index pointed at them. Refuses (false,
// file untouched, *refusal saying why when given) a file whose edge blocks could not be turned
// exactly, a damaged file, a write-protected file, or a failed write.
bool RotateJpegLossless(const std::filesystem::path& path, int turn, LosslessRotateRefusal* refusal = nullptr);
// The same for the picture as the user sees it, stood up by its Orientation: the stored pixels
// become that picture turned, and nothing in the file turns it again (the main and the preview's
// directories lose their Orientation, the XMP packet its orientation). The preview turns with it.
bool TurnJpegAsShownLossless(const std::filesystem::path& path, int turn, LosslessRotateRefusal* refusal = nullptr);
