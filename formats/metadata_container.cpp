#include "formats/metadata_container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/byte_io.h"
#include "core/safe_file.h"
#include "formats/jpeg_structure.h"

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
// A JPEG head beyond this is not a photo's metadata.
constexpr size_t kMaxJpegHeadBytes = 64u << 20;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

bool IsSof(uint8_t marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool IsStandalone(uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

}  // namespace

bool WalkJpeg(const uint8_t* data, size_t size, std::vector<JpegSegment>* segments, size_t* scan)
{
    *scan = size;
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    size_t pos = 2;
    while (pos + 1 < size) {
        if (data[pos] != 0xFF)
            return false;
        size_t at = pos;
        while (pos < size && data[pos] == 0xFF)
            ++pos;
        if (pos >= size)
            return false;
        const uint8_t marker = data[pos++];
        if (marker == 0xDA || marker == 0xD9) {
            *scan = at;
            return true;
        }
        if (IsStandalone(marker))
            continue;
        if (pos + 2 > size)
            return false;
        const size_t length = LoadBE16(data + pos);
        if (length < 2 || pos + length > size)
            return false;
        segments->push_back({marker, at, pos + 2, pos + length});
        pos += length;
    }
    return false;
}

namespace {

void InspectJpeg(const uint8_t* data, size_t size, ContainerInfo* info)
{
    std::vector<JpegSegment> segments;
    size_t scan = 0;
    WalkJpeg(data, size, &segments, &scan);
    for (const JpegSegment& s : segments) {
        const size_t length = s.end - s.payload;
        if (IsSof(s.marker) && length >= 5 && info->width == 0) {
            info->height = LoadBE16(data + s.payload + 1);
            info->width = LoadBE16(data + s.payload + 3);
            if (length >= 6)
                info->components = data[s.payload + 5];
        } else if (s.marker == 0xE0 && length >= 12 && std::memcmp(data + s.payload, "JFIF", 5) == 0 &&
                   info->densityUnit == 0) {
            const uint8_t unit = data[s.payload + 7];
            const uint16_t x = LoadBE16(data + s.payload + 8), y = LoadBE16(data + s.payload + 10);
            if ((unit == 1 || unit == 2) && x > 0 && y > 0) {
                info->densityUnit = unit;
                info->xDensity = x;
                info->yDensity = y;
            }
        } else if (s.marker == 0xE1 && !info->hasTree && length > 6 &&
                   std::memcmp(data + s.payload, kExifPrefix, 6) == 0) {
            std::string error;
            info->hasTree =
                ParseTagTree(data + s.payload + 6, length - 6, TagBlockKind::Exif, &info->tree, &error);
        }
    }
}

// Calls visit(type, data offset, length, chunk start, chunk end) for each whole chunk.
template <typename Visit>
bool WalkPng(const uint8_t* data, size_t size, Visit&& visit)
{
    if (size < 8 || std::memcmp(data, kPngSignature, 8) != 0)
        return false;
    size_t pos = 8;
    while (pos + 12 <= size) {
        const uint64_t length = LoadBE32(data + pos);
        if (pos + 12 + length > size)
            return false;
        if (!visit(data + pos + 4, pos + 8, static_cast<size_t>(length), pos, static_cast<size_t>(pos + 12 + length)))
            return true;
        pos += 12 + length;
    }
    return true;
}

// eXIf data is a TIFF block; some writers put the APP1 "Exif" prefix in front of it.
size_t SkipExifPrefix(const uint8_t* data, size_t length)
{
    return length > 6 && std::memcmp(data, kExifPrefix, 6) == 0 ? 6 : 0;
}

void InspectPng(const uint8_t* data, size_t size, ContainerInfo* info)
{
    WalkPng(data, size, [&](const uint8_t* type, size_t at, size_t length, size_t, size_t) {
        if (std::memcmp(type, "IHDR", 4) == 0 && length >= 8) {
            const uint32_t w = LoadBE32(data + at), h = LoadBE32(data + at + 4);
            info->width = w > INT32_MAX ? 0 : static_cast<int32_t>(w);
            info->height = h > INT32_MAX ? 0 : static_cast<int32_t>(h);
        } else if (std::memcmp(type, "eXIf", 4) == 0 && !info->hasTree) {
            const size_t skip = SkipExifPrefix(data + at, length);
            std::string error;
            info->hasTree = ParseTagTree(data + at + skip, length - skip, TagBlockKind::Exif, &info->tree, &error);
        }
        return true;
    });
}

uint32_t DimensionOf(const TagTree& tree, uint16_t tag)
{
    const TagEntry* e = tree.main.Find(tag);
    if (!e || e->count < 1)
        return 0;
    if (e->type == kTiffShort && e->value.size() >= 2)
        return tree.Load16(e->value.data());
    if (e->type == kTiffLong && e->value.size() >= 4)
        return tree.Load32(e->value.data());
    return 0;
}

}  // namespace

void AppendPngChunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& body)
{
    uint8_t word[4];
    StoreBE32(word, static_cast<uint32_t>(body.size()));
    out->insert(out->end(), word, word + 4);
    const size_t typeAt = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), body.begin(), body.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out->data() + typeAt, static_cast<uInt>(4 + body.size()));
    StoreBE32(word, static_cast<uint32_t>(crc));
    out->insert(out->end(), word, word + 4);
}

namespace {

uint64_t EvenOffset(uint64_t offset) { return (offset + 1) & ~uint64_t{1}; }

struct ByteRange {
    uint64_t begin = 0, end = 0;
};

// Offset held by the first entry of a tag when it is one LONG or IFD value (as the reader takes it).
uint32_t PointerAt(const uint8_t* data, const TagTree& tree, uint64_t entries, uint32_t count, uint16_t tag)
{
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = data + entries + 12ULL * i;
        if (tree.Load16(e) != tag || TiffTypeSize(tree.Load16(e + 2)) == 0)
            continue;
        const uint16_t type = tree.Load16(e + 2);
        return (type == kTiffLong || type == kTiffIfd) && tree.Load32(e + 4) == 1 ? tree.Load32(e + 8) : 0;
    }
    return 0;
}

// Adds the bytes of a directory the reader parsed and of its entries' out-of-line values: only
// those entries point at them, and a rewrite replaces every entry. A maker note is left out: a
// rewrite leaves it where it is.
bool AddDirectoryRanges(const uint8_t* data, size_t size, const TagTree& tree, uint64_t offset, bool exif,
                        std::vector<ByteRange>* ranges)
{
    if (offset < 8 || offset + 2 > size)
        return false;
    const uint32_t count = tree.Load16(data + offset);
    if (offset + 2 + 12ULL * count > size)
        return false;
    ranges->push_back({offset, std::min<uint64_t>(offset + 2 + 12ULL * count + 4, size)});
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = data + offset + 2 + 12ULL * i;
        const uint64_t bytes = static_cast<uint64_t>(tree.Load32(e + 4)) * TiffTypeSize(tree.Load16(e + 2));
        const uint64_t at = tree.Load32(e + 8);
        if (bytes > 4 && at + bytes <= size && !(exif && tree.Load16(e) == kTagMakerNote))
            ranges->push_back({at, at + bytes});
    }
    return true;
}

// The one run of bytes that the first page's metadata directories and their values fill, and
// that a rewrite may therefore reuse. False when they are scattered (anything between them may be
// other data), overlap the header, or hold the next page's directory.
bool FindRewritableDirectories(const uint8_t* data, size_t size, const TagTree& tree, ByteRange* run)
{
    const uint64_t mainAt = tree.Load32(data + 4);
    std::vector<ByteRange> ranges;
    if (!AddDirectoryRanges(data, size, tree, mainAt, false, &ranges))
        return false;
    const uint32_t mainCount = tree.Load16(data + mainAt);
    uint64_t exifAt = 0;
    if (tree.hasExif) {
        exifAt = PointerAt(data, tree, mainAt + 2, mainCount, kTagExifPointer);
        if (!AddDirectoryRanges(data, size, tree, exifAt, true, &ranges))
            return false;
    }
    if (tree.hasGps &&
        !AddDirectoryRanges(data, size, tree, PointerAt(data, tree, mainAt + 2, mainCount, kTagGpsPointer), false,
                            &ranges))
        return false;
    if (tree.hasInterop &&
        !AddDirectoryRanges(data, size, tree,
                            PointerAt(data, tree, exifAt + 2, tree.Load16(data + exifAt), kTagInteropPointer), false,
                            &ranges))
        return false;
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
    *run = ranges.front();
    for (const ByteRange& r : ranges) {
        // Values start on even offsets: a single pad byte after an odd end belongs to the run.
        if (r.begin > EvenOffset(run->end))
            return false;
        run->end = std::max(run->end, r.end);
    }
    if (run->begin < 8)
        return false;
    if (tree.nextOffset != 0 && tree.nextOffset + 2ULL > run->begin && tree.nextOffset < run->end)
        return false;
    return true;
}

}  // namespace

bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>* bytes, uint64_t maxBytes)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    struct stat st {};
    if (fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > maxBytes)
        return false;
    bytes->resize(static_cast<size_t>(st.st_size));
    return std::fread(bytes->data(), 1, bytes->size(), file.get()) == bytes->size();
}

bool ReadJpegHead(const std::filesystem::path& path, std::vector<uint8_t>* head)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    head->clear();
    auto take = [&](size_t n) {
        const size_t at = head->size();
        head->resize(at + n);
        const size_t got = std::fread(head->data() + at, 1, n, file.get());
        head->resize(at + got);
        return got == n;
    };
    if (!take(2))
        return false;
    while (head->size() < kMaxJpegHeadBytes) {
        if (!take(2))
            return true;   // a truncated head: the walk will stop where the data ends
        const uint8_t* m = head->data() + head->size() - 2;
        if (m[0] != 0xFF)
            return true;
        uint8_t marker = m[1];
        while (marker == 0xFF) {
            if (!take(1))
                return true;
            marker = head->back();
        }
        if (marker == 0xDA || marker == 0xD9)
            return true;
        if (IsStandalone(marker))
            continue;
        if (!take(2))
            return true;
        const size_t length = LoadBE16(head->data() + head->size() - 2);
        if (length < 2 || !take(length - 2))
            return true;
    }
    return true;
}

ContainerInfo InspectContainer(const uint8_t* data, size_t size)
{
    ContainerInfo info;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
        info.kind = ContainerKind::Jpeg;
        InspectJpeg(data, size, &info);
    } else if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
        info.kind = ContainerKind::Png;
        InspectPng(data, size, &info);
    } else if (size >= 8 && ((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))) {
        info.kind = ContainerKind::Tiff;
        std::string error;
        info.hasTree = ParseTagTree(data, size, TagBlockKind::TiffFile, &info.tree, &error);
        if (info.hasTree) {
            info.width = static_cast<int32_t>(std::min<uint32_t>(DimensionOf(info.tree, 256), INT32_MAX));
            info.height = static_cast<int32_t>(std::min<uint32_t>(DimensionOf(info.tree, 257), INT32_MAX));
        }
    } else if (size >= 26 && data[0] == 'B' && data[1] == 'M' && LoadLE32(data + 14) == 12) {
        // The 12-byte core header holds unsigned 16-bit sizes.
        info.width = LoadLE16(data + 18);
        info.height = LoadLE16(data + 20);
    } else if (size >= 26 && data[0] == 'B' && data[1] == 'M') {
        // Heights are negative for top-down bitmaps; INT32_MIN has no positive counterpart.
        const int64_t w = LoadLE32s(data + 18), h = LoadLE32s(data + 22);
        info.width = w > 0 && w <= INT32_MAX ? static_cast<int32_t>(w) : 0;
        info.height = h != 0 && (h < 0 ? -h : h) <= INT32_MAX ? static_cast<int32_t>(h < 0 ? -h : h) : 0;
    } else if (size >= 10 && std::memcmp(data, "GIF8", 4) == 0) {
        info.width = LoadLE16(data + 6);
        info.height = LoadLE16(data + 8);
    }
    return info;
}

bool ReplaceTagTree(const std::vector<uint8_t>& file, const TagTree& tree, std::vector<uint8_t>* out,
                    std::string* error)
{
    const ContainerInfo info = InspectContainer(file.data(), file.size());
    if (info.kind == ContainerKind::Jpeg) {
        std::vector<JpegSegment> segments;
        size_t scan = 0;
        if (!WalkJpeg(file.data(), file.size(), &segments, &scan) || scan >= file.size()) {
            *error = "damaged JPEG file";
            return false;
        }
        // A maker note kept at its offset may leave a gap; when that does not fit a segment, the
        // note moves like every other value.
        std::vector<uint8_t> block;
        const auto fits = [&] { return block.size() + 6 + 2 <= 65535; };
        if (!(WriteTagTree(tree, TagBlockKind::Exif, 0, &block) && fits()) &&
            !(WriteTagTree(tree, TagBlockKind::Exif, 0, &block, false) && fits())) {
            *error = "metadata too large for a JPEG segment";
            return false;
        }
        std::vector<uint8_t> segment = {0xFF, 0xE1, 0, 0};
        StoreBE16(segment.data() + 2, static_cast<uint16_t>(block.size() + 6 + 2));
        segment.insert(segment.end(), kExifPrefix, kExifPrefix + 6);
        segment.insert(segment.end(), block.begin(), block.end());
        // The new segment takes the old one's place; without one it follows a leading JFIF APP0.
        size_t insertAt = 2;
        size_t skipFrom = 0, skipTo = 0;
        for (const JpegSegment& s : segments) {
            if (s.marker == 0xE1 && s.end - s.payload > 6 && std::memcmp(file.data() + s.payload, kExifPrefix, 6) == 0) {
                insertAt = s.start;
                skipFrom = s.start;
                skipTo = s.end;
                break;
            }
        }
        if (skipTo == 0 && !segments.empty() && segments[0].marker == 0xE0 && segments[0].start == 2)
            insertAt = segments[0].end;
        // Further pictures after the first one's end (a stereo pair, a motion photo's video) are
        // carried with their index corrected: the first picture's length changes with its EXIF.
        const size_t firstEnd = JpegImageLength(file.data(), file.size());
        const bool trailer = firstEnd > insertAt && firstEnd < file.size();
        out->clear();
        out->reserve(file.size() + segment.size());
        out->insert(out->end(), file.begin(), file.begin() + insertAt);
        out->insert(out->end(), segment.begin(), segment.end());
        out->insert(out->end(), file.begin() + (skipTo ? skipTo : insertAt),
                    trailer ? file.begin() + static_cast<std::ptrdiff_t>(firstEnd) : file.end());
        (void)skipFrom;
        if (trailer && !CarryJpegTrailer(file, out)) {
            *error = "the pictures after the first one would move out of the index's reach";
            return false;
        }
        return true;
    }
    if (info.kind == ContainerKind::Png) {
        std::vector<uint8_t> block;
        if (!WriteTagTree(tree, TagBlockKind::Exif, 0, &block)) {
            *error = "metadata too large";
            return false;
        }
        out->assign(file.begin(), file.begin() + 8);
        bool inserted = false, complete = false;
        const bool walked = WalkPng(file.data(), file.size(),
                                    [&](const uint8_t* type, size_t, size_t, size_t start, size_t end) {
            if (std::memcmp(type, "eXIf", 4) == 0)
                return true;
            if (!inserted && (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0)) {
                AppendPngChunk(out, "eXIf", block);
                inserted = true;
            }
            out->insert(out->end(), file.begin() + start, file.begin() + end);
            if (std::memcmp(type, "IEND", 4) == 0)
                complete = true;
            return !complete;
        });
        if (!walked || !inserted || !complete) {
            *error = "damaged PNG file";
            return false;
        }
        return true;
    }
    if (info.kind == ContainerKind::Tiff && info.hasTree) {
        TagTree placed = tree;
        placed.nextOffset = info.tree.nextOffset;
        std::vector<uint8_t> block;
        // The new directories take the old ones' place when they fit there, or when the old ones
        // end the file; otherwise they go after the end and the old bytes are left unreferenced.
        ByteRange old;
        if (FindRewritableDirectories(file.data(), file.size(), info.tree, &old)) {
            const uint64_t base = EvenOffset(old.begin);
            const bool atEnd = old.end >= file.size();
            if (base < old.end && WriteTagTree(placed, TagBlockKind::TiffFile, static_cast<uint32_t>(base), &block) &&
                (atEnd || base + block.size() <= old.end)) {
                if (atEnd) {
                    out->assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(base));
                    out->insert(out->end(), block.begin(), block.end());
                } else {
                    // What is left of the old directories is cleared: no stale value stays readable.
                    *out = file;
                    std::copy(block.begin(), block.end(), out->begin() + static_cast<std::ptrdiff_t>(base));
                    std::fill(out->begin() + static_cast<std::ptrdiff_t>(base + block.size()),
                              out->begin() + static_cast<std::ptrdiff_t>(old.end), 0);
                }
                placed.Store32(out->data() + 4, static_cast<uint32_t>(base));
                return true;
            }
        }
        const uint64_t base = EvenOffset(file.size());
        if (base > UINT32_MAX || !WriteTagTree(placed, TagBlockKind::TiffFile, static_cast<uint32_t>(base), &block)) {
            *error = "TIFF file too large";
            return false;
        }
        *out = file;
        out->resize(base, 0);
        out->insert(out->end(), block.begin(), block.end());
        placed.Store32(out->data() + 4, static_cast<uint32_t>(base));
        return true;
    }
    *error = "this file type keeps no metadata we can write";
    return false;
}

bool ReplaceFileContents(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    return WriteFileSafely(path, bytes.data(), bytes.size());
}

bool FindJpegScanData(const std::vector<uint8_t>& file, size_t* start)
{
    std::vector<JpegSegment> segments;
    size_t scan = 0;
    if (!WalkJpeg(file.data(), file.size(), &segments, &scan) || scan >= file.size())
        return false;
    *start = scan;
    return true;
}
