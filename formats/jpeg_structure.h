// The parts of a JPEG file around its picture that a lossless rewrite of the picture must carry
// along: whatever follows the end-of-image marker (a multi-picture file's further pictures, a
// motion photo's video), the multi-picture index that points at them, and the XMP packet's
// orientation. Pure functions over byte vectors; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Length of the first picture: from the start to just past its end-of-image marker, walking the
// segments and the entropy-coded data of every scan. 0 when the bytes are no JPEG or have no end.
size_t JpegImageLength(const uint8_t* data, size_t size);

// Removes every tiff:Orientation (attribute or element, under whatever prefix the packet binds to
// the TIFF namespace) from the file's XMP packets, shortening their segments. Returns whether
// anything was removed; a file without XMP or without that property is left as it was.
bool RemoveXmpOrientation(std::vector<uint8_t>* jpeg);
// The same for one XMP packet's text: the packet without its tiff:Orientation.
std::string WithoutXmpOrientation(const std::string& packet);

// Appends to `image` (a rewritten first picture, ending at its end-of-image marker) what followed
// the first picture in `source`, and points image's multi-picture index at the same pictures in
// their new places: the first entry's size becomes image's length, later entries' offsets move with
// the trailer and with the index itself. Entries that pointed inside the first picture or nowhere
// are left as they were. A source without an end marker carries nothing. False (image unchanged)
// when an offset would not fit in 32 bits.
bool CarryJpegTrailer(const std::vector<uint8_t>& source, std::vector<uint8_t>* image);
