// WMF and EMF reading (format 9): a placeable Windows metafile or an enhanced metafile is played by
// our own record player (metafile_player.h) into a 24-bit picture on the window colour (white), at
// the size a 96-dpi screen shows it, at most 4000 pixels a side. Writing is not supported.
#pragma once

#include <cstdint>

#include "formats/codecs/raster_image.h"

class CRasterImageWMF : public CRasterImage {
public:
    explicit CRasterImageWMF(uint32_t format = kRasterWmf) : CRasterImage(format) {}
    // False with "corrupted WMF" (neither a placeable WMF nor an EMF) or "empty WMF" (no area).
    bool Decode(CRasterFile* stream);
    // Always false; "Save WMF not supported" when a stream is given.
    bool Encode(CRasterFile* stream);
};

// True for a 22-byte placeable header with the right key, units per inch 1 to 2540 and a
// checksum equal to the exclusive OR of its first ten 16-bit words.
bool CheckPlaceableHeader(const uint8_t header[22]);

// Scales a size down to at most 4000 pixels a side, keeping its proportions (integer arithmetic).
void FitWithin4000(int64_t& width, int64_t& height);

// The resolution of the screen the pictures are sized for.
constexpr int32_t kMetafileScreenDpi = 96;
