// How a photo stands: the Orientation a camera or phone records (EXIF tag 274, 1 to 8) and the
// turns that show the stored pixels as the camera was held.
//
// JPEG and PNG (eXIf) pictures and RAW files (the flip LibRaw reports) are decoded upright: every
// picture the program shows or works on is turned here, and the record that goes with it then says
// 1 (ImageMetadata::ReadForDecodedPicture). TIFF pages are turned by their own codec. Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/pixel_buffer.h"

struct TagTree;
struct TagEntry;

// The main directory's Orientation, 1 to 8; 1 when it is absent or holds another value. A LONG
// Orientation counts as the SHORT it should have been.
int OrientationOfTree(const TagTree& tree);
// The first value of an Orientation entry stored as SHORT or LONG (in the tree's byte order); -1
// for no entry, no value, another type or a value beyond 16 bits.
int OrientationValueOf(const TagTree& tree, const TagEntry* entry);
// The Orientation a JPEG's or PNG's bytes record; 1 for any other content (a TIFF's codec turns
// its pages itself) and for bytes without a readable tag directory.
int RecordedOrientation(const uint8_t* bytes, size_t length);
// The same for a JPEG or PNG file, read as far as its metadata goes; 1 for other types.
int RecordedOrientationOfFile(const std::filesystem::path& path);
// The Orientation value of a LibRaw flip (0, 3, 5, 6 and the mirrored ones); 1 for anything else.
int OrientationOfRawFlip(int flip);

// Turns and mirrors a Bgra8 (bytesPerPixel 4) or Bgra16 (8) buffer so that a picture stored under
// `orientation` stands upright. Orientation 1 and unknown values leave it as it is. False, buffer
// unchanged, when the turned copy cannot be allocated.
bool TurnUpright(PixelBuffer* buffer, int bytesPerPixel, int orientation);

// A picture's quarter turns and mirrors, as the 2 x 2 matrix that maps a step in the source
// (x right, y down) to the step it becomes in the result.
struct PlaneTurn {
    int xx = 1, xy = 0, yx = 0, yy = 1;   // result x = xx*x + xy*y, result y = yx*x + yy*y

    bool SwapsSides() const { return xx == 0; }
    bool operator==(const PlaneTurn&) const = default;
};
// The turn that shows a picture stored under `orientation` upright (identity for 1 and unknown
// values).
PlaneTurn UprightTurnOf(int orientation);
// `quarters` quarter turns clockwise (0 to 3).
PlaneTurn ClockwiseTurn(int quarters);
// `second` after `first`.
PlaneTurn ThenTurn(const PlaneTurn& first, const PlaneTurn& second);
