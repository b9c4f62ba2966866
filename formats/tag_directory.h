// EXIF, GPS and TIFF tag directories: our own reader and writer of the TIFF structure that carries
// a photo's metadata inside JPEG APP1 segments, PNG eXIf chunks and TIFF files.
//
// The reader keeps every entry's value bytes exactly as the file stores them (in the file's byte
// order), so a rewrite reproduces tags it does not understand (LONG and SLONG values, maker notes)
// byte for byte. Offsets, counts and sizes from the data are checked against its length in 64
// bits before any use; a damaged block gives false with a message, never a read outside it.
// Plain values on the caller's thread; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// TIFF value types.
enum TiffType : uint16_t {
    kTiffByte = 1, kTiffAscii = 2, kTiffShort = 3, kTiffLong = 4, kTiffRational = 5, kTiffSByte = 6,
    kTiffUndefined = 7, kTiffSShort = 8, kTiffSLong = 9, kTiffSRational = 10, kTiffFloat = 11,
    kTiffDouble = 12, kTiffIfd = 13,
};

// Bytes of one element of the type; 0 for an unknown type.
uint32_t TiffTypeSize(uint16_t type);

struct TagEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<uint8_t> value;   // count x element bytes, in the directory's byte order
    // Where an out-of-line value sat in the block it was read from (0: inline or new). A maker note
    // is written back at this offset: its own pointers may count from the block's start.
    uint32_t sourceOffset = 0;
};

struct TagDirectory {
    std::vector<TagEntry> entries;   // ascending by tag when written

    const TagEntry* Find(uint16_t tag) const;
    TagEntry* Find(uint16_t tag);
    // Replaces the entry's type, count and value (a changed value forgets its source offset), or
    // inserts it in tag order.
    void Set(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> value);
    // True when an entry was removed.
    bool Remove(uint16_t tag);
};

// Tags that link directories.
constexpr uint16_t kTagExifPointer = 34665;
constexpr uint16_t kTagGpsPointer = 34853;
constexpr uint16_t kTagInteropPointer = 40965;
constexpr uint16_t kTagThumbnailOffset = 513;
constexpr uint16_t kTagThumbnailLength = 514;

// A whole metadata block: the main directory and its EXIF, GPS and interoperability directories,
// and for EXIF blocks the second directory with its embedded JPEG preview.
struct TagTree {
    bool bigEndian = false;
    TagDirectory main;
    TagDirectory exif;
    TagDirectory gps;
    TagDirectory interop;
    bool hasExif = false;
    bool hasGps = false;
    bool hasInterop = false;
    // EXIF blocks: the directory after the main one (the preview's) and the preview's bytes.
    bool hasSecond = false;
    TagDirectory second;
    std::vector<uint8_t> preview;
    // TIFF files: the offset of the next page's directory, kept as it is (the pages stay in place).
    uint32_t nextOffset = 0;

    // Reads and writes values of the tree's byte order.
    uint16_t Load16(const uint8_t* p) const;
    uint32_t Load32(const uint8_t* p) const;
    void Store16(uint8_t* p, uint16_t v) const;
    void Store32(uint8_t* p, uint32_t v) const;
};

// How a block is read: an EXIF block holds the preview directory after the main one; a TIFF file's
// next directory is another page and is only remembered.
enum class TagBlockKind { Exif, TiffFile };

// Parses a block that starts with a TIFF header ("II" or "MM", 42, first directory offset). False
// with a message in `error` when the header or the main directory is damaged; damaged linked
// directories are left out (hasExif and the others stay false) and the rest is kept.
bool ParseTagTree(const uint8_t* data, size_t size, TagBlockKind kind, TagTree* tree, std::string* error);

// Writes the tree as a block whose offsets count from `base` bytes before the block's start (0 for
// an EXIF block, which then starts with its TIFF header; a TIFF file's end for a directory appended
// to it, which has no header). The linking entries are written from the layout. The maker note
// keeps its source offset when keepMakerNote is set: in an EXIF block it is written there (the
// other directories go before it when they fit, else after it); in a TIFF file it stays where it
// is and is only pointed at. False when the block would not fit the 32-bit offsets, a directory
// has more than 1000 entries, or an entry's count times its element size is not its value's length.
bool WriteTagTree(const TagTree& tree, TagBlockKind kind, uint32_t base, std::vector<uint8_t>* out,
                  bool keepMakerNote = true);

constexpr uint16_t kTagMakerNote = 37500;

// The directory a tag belongs in when it is added: GPS tags (0-31) to GPS, EXIF tags to the EXIF
// directory, everything else to the main directory.
enum class TagHome { Main, Exif, Gps };
TagHome HomeOfTag(uint32_t tag);
