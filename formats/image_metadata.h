// ImageMetadata: one image file's facts, the EXIF and GPS values the program shows, searches and
// edits as typed fields, and the raw property items they were decoded from.
//
// Read from JPEG (APP1), PNG (eXIf) and TIFF files by our own tag-directory reader, from TGA files
// (file facts only) and from RAW files through LibRaw. Written back into JPEG, PNG and TIFF files
// by replacing only the metadata segment: the compressed pixels are never touched. A record is used
// by one thread at a time; the RAW path takes LibRawLock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/tag_directory.h"

class BlockStream;

// Calendar time; year 0 means absent.
struct MetadataTime {
    uint16_t year = 0, month = 0, dayOfWeek = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
    bool operator==(const MetadataTime&) const = default;
};

// Denominator 0 means absent.
struct MetadataRational {
    uint32_t numerator = 0, denominator = 0;
    bool operator==(const MetadataRational&) const = default;
};
struct MetadataSRational {
    int32_t numerator = 0, denominator = 0;
    bool operator==(const MetadataSRational&) const = default;
};

// Element width codes of an item.
constexpr uint32_t kWidth16 = 1, kWidth32 = 2, kWidthRational = 4, kWidthBytes = 5, kWidthOther = 0;

// One raw property item: values little-endian, as the property items of the program carry them.
class MetadataItem {
public:
    // Stores a copy of the value and recomputes count from widthCode. False when it cannot be had.
    bool SetData(const uint8_t* bytes, uint32_t length);
    const uint8_t* Value() const { return heapData ? heapData.get() : data; }

    uint8_t data[256] = {};            // values up to 254 bytes, NUL after them
    std::unique_ptr<uint8_t[]> heapData;
    uint32_t tag = 0;
    uint32_t widthCode = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t length = 0;
};

// Items at this size or above are never kept, but for the XMP packet, the IPTC record and the
// colour profile, kept up to kMaxCarriedBlockBytes.
constexpr uint32_t kMaxMetadataItemBytes = 65536;
// Largest item the project reader accepts (its scratch buffer).
constexpr uint32_t kMetadataScratchBytes = 256000;

// Property tags with their own meaning here.
constexpr uint32_t kTagKeywords = 53089;
constexpr uint32_t kTagThumbnailData = 20507;
// What a file holds beside its EXIF directories (formats/carried_metadata.h), kept as items so
// that a new file written from the picture gets it where its own format keeps it. The XMP packet
// (BYTE), the IPTC record (UNDEFINED, its bytes as stored whatever type the file gave them) and
// the colour profile (UNDEFINED) take their TIFF tags; the others take tags above 16 bits, which
// no tag directory can hold: a JPEG comment (BYTE), a PNG text chunk (UNDEFINED: its 4-byte type,
// then its data) and the resolution (UNDEFINED, little-endian: u16 unit 2 inch or 3 centimetre,
// then x and y as numerator and denominator u32 each).
constexpr uint32_t kTagXmpPacket = 700;
constexpr uint32_t kTagIptcRecord = 33723;
constexpr uint32_t kTagIccProfile = 34675;
constexpr uint32_t kTagJpegComment = 0x10001;
constexpr uint32_t kTagPngText = 0x10002;
constexpr uint32_t kTagResolution = 0x10003;

class ImageMetadata {
public:
    ImageMetadata() { Init(); }

    void Init();
    void FreeStrings();
    void ClearItems();
    // Init, and the item list's storage given back.
    void Clear();

    // Makes the record that of this file alone: every field starts empty and takes only what the
    // file supplies. RAW: through LibRaw; TGA: file facts; JPEG, PNG, TIFF: the tag directories.
    // False when the file cannot be read (or LibRaw refuses it); true for a readable file without
    // metadata.
    bool ReadFromFile(const std::filesystem::path& path);
    // ReadFromFile for a record that goes with the picture the program decodes from the file and
    // into the files written from it. The decoders stand JPEG, PNG and RAW pictures upright, and
    // turn a TIFF page by its Orientation tag, not always all the way: the record's Orientation
    // (item and field) then describes the picture they give (1 but for some TIFF pages), and the
    // XMP packet's orientation, which spoke of the stored picture, is dropped, so that viewers do
    // not turn a written file a second time. Other files' records are their own.
    bool ReadForDecodedPicture(const std::filesystem::path& path);
    // Size from the header and the file facts (name, size, modification time in UTC).
    void FillFileFields(const std::filesystem::path& path, int32_t width, int32_t height);

    // Writes the edited fields into the file's metadata; tags whose fields did not change stay as they
    // were, and a file with no change is not written at all. False for other file types, an
    // unreadable or damaged file, or a failed write (file intact).
    bool WriteFieldsToFile(const std::filesystem::path& path) const;
    // For files the program has just encoded: sets every stored item on the file, less the
    // embedded preview and the tags that describe how the old file's pixels were stored, then the
    // fields, declaring the file sRGB, then what the encoder states about the new pixels (EXIF and
    // Flashpix versions; in a JPEG also its resolution, chroma siting, components and pixel size).
    // The XMP packet, IPTC record, colour profile, comments and resolution go where the file's
    // format keeps them (a TIFF file's directory, a JPEG's segments, a PNG's chunks).
    // False when the file cannot be read; true without touching it for types that keep no metadata
    // here.
    bool WriteAllToFile(const std::filesystem::path& path) const;
    // On a JPEG, PNG or TIFF file the program has just encoded, still in memory, so that its pixels
    // and metadata reach the disk in one write: the edited fields with sRGB and the encoder's tags,
    // or everything as WriteAllToFile. False for other containers or a damaged file (*file then
    // unchanged).
    bool ApplyFieldsToBytes(std::vector<uint8_t>* file) const;
    bool ApplyAllToBytes(std::vector<uint8_t>* file) const;
    // Adds one tag word to the file's keywords (the record is cleared and filled from that file
    // first, whatever it held before). A keyword of more than
    // 32 characters or with a blank is ignored (true, file untouched); a keyword already inside the
    // keyword text, compared in lower case and also as part of a longer word, gives false, as does
    // an empty keyword, a text that would pass 255 characters, or a file that cannot be read or
    // written.
    bool AddKeyword(const std::filesystem::path& path, const std::u16string& keyword);

    // Project file block: every item in order (tag u32, widthCode u32, type u16, count u32, length
    // u32, value). Loading starts from an empty record and runs to the end of the stream. True,
    // except for a failed write.
    bool Serialize(BlockStream* stream, bool load);
    // Bytes the metadata adds to a saved JPEG under a policy (1 edited fields, 2 all items).
    uint32_t EstimateSize(int policy) const;

    // Fills isoSpeed from a maker note when the EXIF value is absent.
    void ParseMakerNote(const uint8_t* bytes, uint32_t length);

    uint16_t width, height;
    uint32_t fileSize;
    MetadataTime fileTime;
    char16_t fileName[256];
    MetadataTime dateTime;
    std::optional<std::u16string> description, make, model, software, artist, rightsNotice, keywords;
    uint16_t colorSpace;
    int32_t userComment;   // index into items, -1 for none
    MetadataTime dateTimeOriginal, dateTimeDigitized;
    MetadataRational fNumber, exposureTime;
    uint16_t exposureProgram, isoSpeed;
    MetadataSRational exposureBias;
    MetadataRational subjectDistance;
    uint16_t meteringMode, illuminant, flash;
    MetadataRational focalLength, flashEnergy;
    uint8_t gpsLatitudeRef;
    MetadataRational gpsLatitude[3];
    uint8_t gpsLongitudeRef;
    MetadataRational gpsLongitude[3];
    uint8_t gpsAltitudeRef;
    MetadataRational gpsAltitude;
    std::vector<std::unique_ptr<MetadataItem>> items;
    uint32_t itemBytes;
    uint16_t orientation;
};

// Structural tags that never enter the item list.
bool IsExcludedMetadataTag(uint32_t tag);

// Decodes the typed fields from the items (see the table of tags in the source).
void DecodeMetadataItems(ImageMetadata* metadata);
// Items of a tag tree, in directory order: main, EXIF, GPS, then the embedded preview (20507).
void AppendItemsFromTree(const TagTree& tree, ImageMetadata* metadata);
// "YYYY:MM:DD HH:MM:SS" with any run of ':' and ' ' as separators; outside the accepted ranges
// (years 1980-2100) the result is all zero.
MetadataTime ParseExifDate(const char* text);
// An item's text: UTF-8 when it is valid UTF-8, else one code unit per byte (Latin-1).
std::u16string ItemTextToWide(const MetadataItem& item);
// RAW metadata through LibRaw (caller holds or lets it take LibRawLock). False when the extension
// is refused or LibRaw cannot open the file.
bool ReadRawMetadata(const std::filesystem::path& path, ImageMetadata* metadata);
// Writes the record's editable fields into a tag tree: a field is written only when it differs from
// what the tree's own tags decode to, so tags nobody edited stay byte for byte. declareSrgb sets
// ColorSpace 1 (files the program encoded itself). True when the tree changed.
bool ApplyFieldsToTree(const ImageMetadata& metadata, TagTree* tree, bool declareSrgb);
