// Loading and saving 8-bit BGRA pixel buffers by file name through the codec image class. The
// codec is chosen by the file's extension: jpg/jpeg, bmp, gif, png, tif/tiff, tga, pcx (any case).
// Other extensions (ICO, WBMP and metafiles among them) are neither read nor written here.
//
// Paths reach the codecs as UTF-8; a load path longer than 1023 bytes and a save path longer than
// 511 bytes is refused, never cut. Every function uses only its own objects and runs on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/pixel_buffer.h"

class CRasterImage;

// Largest side LoadBgra8Image accepts.
constexpr int32_t kMaxLoadedImageSide = 20000;

// The longest path, in UTF-16 units, that the codec classes take: the design's fixed buffers cut a
// longer one before its extension.
constexpr size_t kMaxRasterPathUnits = 510;
// Format number for the path's extension, or -1 (no or unknown extension, empty path, or a path
// longer than kMaxRasterPathUnits).
int32_t RasterImageTypeFromPath(const std::filesystem::path& path);

// Decodes the file into `buffer` (allocated here), a JPEG or PNG turned upright by its recorded
// Orientation as a TIFF is by its codec. False when the path is too long, the format is unknown,
// decoding or the turn fails, or a side exceeds 20000 pixels (the buffer's pixels are then
// untouched); *why (when given) then receives the codec's reason, empty when it gave none.
bool LoadBgra8Image(PixelBuffer* buffer, const std::filesystem::path& path, std::string* why = nullptr);

// The picture size the file's header states, read by the codec LoadBgra8Image would decode it with,
// which stops there: nothing of the picture is decoded or allocated, so a size beyond any limit is
// told as it is. False when LoadBgra8Image would refuse the path or format, or the header cannot
// be read or states no positive size.
bool ReadImageFileSize(const std::filesystem::path& path, int64_t* width, int64_t* height);

// Encodes `buffer` into the file (written beside it and renamed over it). withAlpha writes the
// A bytes as an alpha plane where the format keeps one. False for an empty buffer, a path too
// long or with an unknown extension, or any write failure.
bool SaveBgra8Image(const PixelBuffer* buffer, const std::filesystem::path& path, bool withAlpha);

// Bottom-up image rows to top-down buffer rows. Paletted images: alpha 0 at the transparent index,
// the palette's own alpha when it carries one, else 255; 24-bit: the alpha plane or 255.
// False when the image is empty or the buffer cannot be allocated.
bool CopyRasterImageToBgra8(PixelBuffer* buffer, const CRasterImage& image);

// A 24-bit image at 72 dpi from the buffer, with an alpha plane when withAlpha. False for an empty
// buffer or a failed allocation.
bool CopyBgra8ToRasterImage(const PixelBuffer* buffer, CRasterImage& image, bool withAlpha);
