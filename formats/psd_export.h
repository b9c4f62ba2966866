// PSD export: one 16-bit BGRA image written as a PSD document (version 1, 8 bits, RGB) with a
// single transparent layer named "Layer" holding the picture, so other editors open it with its
// transparency as a layer. The merged image holds the same picture with its alpha, its colours
// blended over white where it is not opaque, as the format's readers expect. All numbers in the
// file are big-endian.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/pixel_buffer.h"

class COVDoc;

class CPSDLayerSave {
public:
    virtual ~CPSDLayerSave() = default;

    // Writes `image` (Bgra16, linear working format) converted to dithered 8-bit sRGB. False when
    // the image is empty or larger than the format's 30000 pixels a side, or the file cannot be
    // written completely; a file written over is replaced only after the new one is complete.
    bool Save(const std::filesystem::path& path, const PixelBuffer* image);
    // Composites the document's visible layers with true alpha (CompositeLayersWithAlpha: an
    // opaque document stays opaque, uncovered pixels stay transparent) and saves that picture as
    // above. False also when the document has no layers or cannot be composited.
    bool SaveDocument(const std::filesystem::path& path, const COVDoc& document);

    // Whether a symbolic link at the path is replaced by the file rather than followed (see
    // SafeFileWriter::LinkAtName), for a name in a shared folder; off: followed, as any save does.
    bool replaceLinkAtName = false;
    // After a failed save: the file's folder took no new file (see SafeFileWriter).
    bool folderNotWritable = false;
    // After a save: the new file's device and inode (SafeFileWriter::WrittenDevice); zero otherwise.
    dev_t writtenDevice = 0;
    ino_t writtenInode = 0;
    // After a failed write: what the system said, with the file; empty when the picture itself was refused.
    std::string lastError;
};

// Byte length of one layer channel's data for n pixels: compression word and samples, even.
constexpr uint32_t PsdLayerChannelLength(uint32_t pixels)
{
    return (pixels + 2 + 1) & ~1u;
}
