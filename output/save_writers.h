// The file writers behind the save dialogs, apart from any dialog: each encodes in memory, adds
// the page's metadata to those bytes and puts the result in place through one temporary beside
// the target (core/safe_file.h), so a failure at any point leaves the old file byte for byte, and
// a new file never appears with its pixels but without its metadata.
//
// Threads: any thread; each call uses only its arguments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"
#include "formats/codecs/jpeg/jpeg_band_encoder.h"
#include "formats/jpeg_optimizer.h"

class COVDoc;
class ImageMetadata;

// Encodes an 8-bit BGRA image in the format of an image file type (kImageFile*, not RAW) into
// *out. JPEG takes the quality argument of SaveBufferAsJpeg (above 100: full chroma at q mod 100).
bool EncodeBgra8(const PixelBuffer* image, int fileType, bool withAlpha, int jpegQuality, std::vector<uint8_t>* out);

// Whether save-over can write a file of this type (JPEG, BMP, GIF, PNG, TIFF, TGA, PCX).
bool CanSaveOver(int fileType);

// Pages of the opened file that a save over replaces with one picture: a TIFF file's pages, a GIF
// animation's frames, 1 for other types and for a file that cannot be read as pages (the save
// itself then says what fails).
int SaveOverPageCount(const std::filesystem::path& path, int fileType);

// Whether a save over would put 8-bit samples in place of deeper ones: a PNG or TIFF file of 16
// bits per sample (the writers write 8). False for other files and for a file that cannot be read.
bool SaveOverDropsSampleDepth(const std::filesystem::path& path, int fileType);

// Writes the composite over the opened file in its own type: JPEG at quality 95 with full chroma,
// GIF and PNG with alpha where the picture has transparency or the source photo (the file written
// over, unless another is named) is a PNG with an alpha channel, the others without; JPEG, PNG and
// TIFF also get every stored metadata item (metadata may be null). False, old file intact, on any
// failure.
bool SaveOverFile(const std::filesystem::path& path, int fileType, const PixelBuffer* image8,
                  const ImageMetadata* metadata, std::string* error, const std::filesystem::path& source = {});

// Writes an 8-bit image in the format the name's extension chooses, through one temporary, with an
// alpha channel when withAlpha is set and some pixel is not wholly opaque. A JPEG, PNG or TIFF
// file also gets every stored item of the metadata when it is given.
bool SaveImageFile(const std::filesystem::path& path, const PixelBuffer* image8, bool withAlpha, std::string* error,
                   const ImageMetadata* metadata = nullptr);

// Adds metadata to an encoded file by an EXIF policy: 0 nothing, 1 the edited fields, 2 every
// stored item. False when the bytes cannot take it.
bool AddMetadataToBytes(const ImageMetadata* metadata, int policy, std::vector<uint8_t>* file);

// A JPEG written by the optimiser under a preset's block: the target size made room for the
// metadata the block's EXIF policy keeps, chroma decided from the picture, and the metadata added
// to the encoded bytes before the one write. encodedSize gets the image data's size.
bool SaveJpegWithBlock(const std::filesystem::path& path, const JpegOptimizeParams& presetBlock,
                       const PixelBuffer* image8, const ImageMetadata* metadata, std::string* error,
                       uint32_t* encodedSize = nullptr);

// What CompositeToBgra8 and SaveJpegWithBlock give one after the other, with the JPEG's DCT made
// behind the dither, row band by row band, on a second thread.
bool SaveDocumentAsJpeg(const std::filesystem::path& path, const JpegOptimizeParams& presetBlock, COVDoc* doc,
                        const ImageMetadata* metadata, std::string* error);

// What the first encoding of a document's 8-bit picture can take from the making of that picture:
// the chroma decision from the whole picture (decided), and for a picture that is coded 4:2:0 its
// DCT and the symbol counts of the encoding at the quality asked for (raw.values null when not
// made). A CJpegOptimize takes them through SeedRawCoefficients and SeedSymbolCounts.
struct JpegPictureSeed {
    JpegPictureSeed();
    ~JpegPictureSeed();
    JpegRawCoefficients raw;
    std::unique_ptr<JpegSymbolCountsAhead> counts;
    bool decided = false;
    bool fullChroma = false;
};

// CompositeToBgra8 as the JPEG save makes it: the composite in bands on the workers ahead of the
// dither, and the chroma check, the DCT and the symbol counts for quality (a block's quality) on
// followers behind it. The document is locked until its composite is whole.
bool CompositeToBgra8ForJpeg(COVDoc* doc, int quality, PixelBuffer* out8, JpegPictureSeed* seed, std::string* error);

// The composite of the document over opaque black, in 8 bits. False when it fails or is empty.
bool CompositeToBgra8(COVDoc* doc, PixelBuffer* out8);
