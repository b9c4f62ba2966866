// Where a file keeps its tag directories, and how one is replaced without touching the pixels:
// the APP1 "Exif" segment of a JPEG, the eXIf chunk of a PNG, the first directory of a TIFF file.
// Files are rewritten through SafeFileWriter (core/safe_file.h): links are followed, the new
// contents replace the original only when complete and keep its mode and attributes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/tag_directory.h"

enum class ContainerKind { Jpeg, Png, Tiff, Other };

// What a file's header and metadata reveal.
struct ContainerInfo {
    ContainerKind kind = ContainerKind::Other;
    int32_t width = 0;
    int32_t height = 0;
    bool hasTree = false;
    TagTree tree;
    // JPEG: the colour components of the frame and the JFIF density (unit 0 when there is none:
    // no JFIF segment, or one that gives only the aspect ratio; 1 dots per inch, 2 per cm).
    uint8_t components = 0;
    uint8_t densityUnit = 0;
    uint16_t xDensity = 0, yDensity = 0;
};

// Reads the whole file (false when it cannot be read or exceeds maxBytes).
bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>* bytes, uint64_t maxBytes);

// Reads a JPEG file only up to its first scan (the part that holds the metadata). False when it
// cannot be read.
bool ReadJpegHead(const std::filesystem::path& path, std::vector<uint8_t>* head);

// Recognises the container by its first bytes and reads its size and tag tree. A damaged or absent
// tree leaves hasTree false; the size is still given when the header is readable.
ContainerInfo InspectContainer(const uint8_t* data, size_t size);

// The file's bytes with the tag tree replaced: JPEG and PNG get a new metadata segment or chunk
// (inserted when there was none); a TIFF file's directories are written over the old ones when
// those fill one run of bytes that the new ones fit or that ends the file, else appended, and its
// header points at them. False with a message for other containers, a damaged file, or a tree that does not fit
// (a JPEG segment holds at most 65533 bytes).
bool ReplaceTagTree(const std::vector<uint8_t>& file, const TagTree& tree, std::vector<uint8_t>* out,
                    std::string* error);

// Writes bytes over path (the target of a link) through a temporary file in the same folder. False,
// original intact, on any failure.
bool ReplaceFileContents(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// One segment of a JPEG's head.
struct JpegSegment {
    uint8_t marker;
    size_t start;    // the 0xFF of the marker
    size_t payload;  // first byte after the length field
    size_t end;      // one past the segment
};
// Walks the segments before the first scan; false when the walk runs out of data or meets a
// damaged length. `scan` receives the offset of the SOS marker (or the data's size when none).
bool WalkJpeg(const uint8_t* data, size_t size, std::vector<JpegSegment>* segments, size_t* scan);

// Appends one PNG chunk (length, type, body, CRC).
void AppendPngChunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& body);

// Offsets of a JPEG's entropy-coded data: from the first SOS marker to the end of the file.
// False when the file has no scan.
bool FindJpegScanData(const std::vector<uint8_t>& file, size_t* start);
