#include "formats/carried_metadata.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/byte_io.h"
#include "formats/colour_profile.h"
#include "formats/extended_xmp.h"
#include "formats/jpeg_structure.h"
#include "formats/metadata_container.h"

// Named: the sources of this library are compiled together, and their unnamed namespaces meet.
namespace carried_io {
namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr char kXmpPrefix[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL: 29 bytes
constexpr size_t kXmpPrefixBytes = sizeof(kXmpPrefix);
constexpr char kIccPrefix[] = "ICC_PROFILE";  // with its NUL, then sequence number and count
constexpr size_t kIccPrefixBytes = sizeof(kIccPrefix);
constexpr char kPhotoshopPrefix[] = "Photoshop 3.0";
constexpr size_t kPhotoshopPrefixBytes = sizeof(kPhotoshopPrefix);
constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";
constexpr char kCommentKeyword[] = "Comment";
constexpr uint16_t kIptcResource = 0x0404;
// Payload bytes of one JPEG segment.
constexpr size_t kMaxSegmentPayload = 65533;

bool StartsWith(const uint8_t* data, size_t size, const char* prefix, size_t prefixBytes)
{
    return size >= prefixBytes && std::memcmp(data, prefix, prefixBytes) == 0;
}

bool IsXmpSegment(const uint8_t* p, size_t n) { return StartsWith(p, n, kXmpPrefix, kXmpPrefixBytes); }
bool IsXmpExtensionSegment(const uint8_t* p, size_t n)
{
    return StartsWith(p, n, kXmpExtensionPrefix, kXmpExtensionPrefixBytes) && n >= kXmpExtensionHeaderBytes;
}
bool IsIccSegment(const uint8_t* p, size_t n) { return StartsWith(p, n, kIccPrefix, kIccPrefixBytes) && n >= kIccPrefixBytes + 2; }
bool IsPhotoshopSegment(const uint8_t* p, size_t n) { return StartsWith(p, n, kPhotoshopPrefix, kPhotoshopPrefixBytes); }
bool IsJfifSegment(const uint8_t* p, size_t n) { return n >= 12 && std::memcmp(p, "JFIF", 5) == 0; }

// Inflates a zlib stream; false when it is damaged or inflates beyond `limit` bytes.
bool Inflate(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>* out)
{
    z_stream z {};
    if (inflateInit(&z) != Z_OK)
        return false;
    out->clear();
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(std::min<size_t>(size, UINT32_MAX));
    uint8_t buffer[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        const size_t produced = sizeof buffer - z.avail_out;
        if (out->size() + produced > limit) {
            status = Z_MEM_ERROR;
            break;
        }
        out->insert(out->end(), buffer, buffer + produced);
        if (status == Z_BUF_ERROR && z.avail_in == 0)
            break;
    }
    inflateEnd(&z);
    return status == Z_STREAM_END;
}

std::vector<uint8_t> Deflate(const uint8_t* data, size_t size)
{
    uLongf bound = compressBound(static_cast<uLong>(size));
    std::vector<uint8_t> out(bound);
    if (compress2(out.data(), &bound, data, static_cast<uLong>(size), Z_BEST_COMPRESSION) != Z_OK)
        return {};
    out.resize(bound);
    return out;
}

// The IPTC resource of a Photoshop image-resource block ("8BIM", id, padded name, size, padded
// data); empty when there is none or the block is damaged.
std::vector<uint8_t> IptcOfResources(const uint8_t* p, size_t n)
{
    size_t at = 0;
    while (at + 12 <= n && std::memcmp(p + at, "8BIM", 4) == 0) {
        const uint16_t id = LoadBE16(p + at + 4);
        size_t name = 1 + static_cast<size_t>(p[at + 6]);
        name += name & 1;
        const size_t sizeAt = at + 6 + name;
        if (sizeAt + 4 > n)
            break;
        const uint64_t length = LoadBE32(p + sizeAt);
        if (sizeAt + 4 + length > n)
            break;
        if (id == kIptcResource)
            return std::vector<uint8_t>(p + sizeAt + 4, p + sizeAt + 4 + length);
        at = sizeAt + 4 + static_cast<size_t>(length) + (length & 1);
    }
    return {};
}

// The rest of an XMP packet that its main packet names by `guid`, put together from the extension
// segments that carry that GUID: every byte of the stated length exactly once, the portions
// within it. Empty when the rest is incomplete, inconsistent or beyond the packet limit.
std::string ExtendedXmpOf(const uint8_t* data, const std::vector<JpegSegment>& extensions, const std::string& guid)
{
    std::string rest;
    std::vector<bool> filled;
    size_t missing = 0;
    for (const JpegSegment& s : extensions) {
        const uint8_t* p = data + s.payload;
        const size_t n = s.end - s.payload;
        if (std::memcmp(p + kXmpExtensionPrefixBytes, guid.data(), 32) != 0)
            continue;
        const uint32_t length = LoadBE32(p + kXmpExtensionPrefixBytes + 32);
        const uint32_t offset = LoadBE32(p + kXmpExtensionPrefixBytes + 36);
        const size_t portion = n - kXmpExtensionHeaderBytes;
        if (length == 0 || length > kMaxCarriedBlockBytes || (!filled.empty() && length != rest.size()) ||
            uint64_t{offset} + portion > length)
            return {};
        if (filled.empty()) {
            rest.assign(length, '\0');
            filled.assign(length, false);
            missing = length;
        }
        for (size_t i = 0; i < portion; ++i) {
            if (filled[offset + i])
                return {};
            filled[offset + i] = true;
            rest[offset + i] = static_cast<char>(p[kXmpExtensionHeaderBytes + i]);
        }
        missing -= portion;
    }
    return missing == 0 ? rest : std::string();
}

void ReadJpegCarried(const uint8_t* data, size_t size, CarriedMetadata* carried)
{
    std::vector<JpegSegment> segments;
    size_t scan = 0;
    WalkJpeg(data, size, &segments, &scan);
    std::map<uint8_t, std::vector<uint8_t>> iccChunks;
    uint8_t iccCount = 0;
    bool iccBroken = false;
    bool haveJfifDensity = false;
    std::vector<JpegSegment> xmpExtensions;
    for (const JpegSegment& s : segments) {
        const uint8_t* p = data + s.payload;
        const size_t n = s.end - s.payload;
        if (s.marker == 0xE1 && IsXmpSegment(p, n) && carried->xmp.empty()) {
            carried->xmp.assign(reinterpret_cast<const char*>(p + kXmpPrefixBytes), n - kXmpPrefixBytes);
        } else if (s.marker == 0xE1 && IsXmpExtensionSegment(p, n)) {
            xmpExtensions.push_back(s);
        } else if (s.marker == 0xE2 && IsIccSegment(p, n)) {
            const uint8_t sequence = p[kIccPrefixBytes], count = p[kIccPrefixBytes + 1];
            if (sequence == 0 || sequence > count || (iccCount && count != iccCount) || iccChunks.count(sequence))
                iccBroken = true;
            iccCount = count;
            iccChunks[sequence].assign(p + kIccPrefixBytes + 2, p + n);
        } else if (s.marker == 0xED && IsPhotoshopSegment(p, n) && carried->iptc.empty()) {
            carried->iptc = IptcOfResources(p + kPhotoshopPrefixBytes, n - kPhotoshopPrefixBytes);
        } else if (s.marker == 0xFE) {
            carried->comments.emplace_back(reinterpret_cast<const char*>(p), n);
        } else if (s.marker == 0xE0 && IsJfifSegment(p, n) && !haveJfifDensity) {
            const uint8_t unit = p[7];
            const uint16_t x = LoadBE16(p + 8), y = LoadBE16(p + 10);
            if ((unit == 1 || unit == 2) && x > 0 && y > 0) {
                haveJfifDensity = true;
                carried->resolutionUnit = unit == 1 ? 2 : 3;
                carried->xNumerator = x;
                carried->yNumerator = y;
                carried->xDenominator = carried->yDenominator = 1;
            }
        }
    }
    // A packet too large for one segment goes on in extension segments: joined whole, or the main
    // packet stays as it is.
    const std::string guid = xmpExtensions.empty() ? std::string() : ExtendedXmpGuidOf(carried->xmp);
    if (!guid.empty()) {
        const std::string rest = ExtendedXmpOf(data, xmpExtensions, guid);
        std::string joined;
        if (!rest.empty() && JoinExtendedXmp(carried->xmp, rest, kMaxCarriedBlockBytes, &joined))
            carried->xmp.swap(joined);
    }
    // A profile counts only whole: every chunk from 1 to the count, once each.
    if (!iccBroken && iccCount && iccChunks.size() == iccCount) {
        for (const auto& chunk : iccChunks)
            carried->icc.insert(carried->icc.end(), chunk.second.begin(), chunk.second.end());
        if (carried->icc.size() > kMaxCarriedBlockBytes)
            carried->icc.clear();
    }
}

// Calls visit(type, data, length) for each whole chunk after the signature.
template <typename Visit>
void WalkPngChunks(const uint8_t* data, size_t size, Visit&& visit)
{
    size_t pos = 8;
    while (pos + 12 <= size) {
        const uint64_t length = LoadBE32(data + pos);
        if (pos + 12 + length > size)
            return;
        if (!visit(data + pos + 4, data + pos + 8, static_cast<size_t>(length), pos, static_cast<size_t>(pos + 12 + length)))
            return;
        pos += 12 + static_cast<size_t>(length);
    }
}

bool IsTextChunk(const uint8_t* type)
{
    return std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 || std::memcmp(type, "iTXt", 4) == 0;
}

// The keyword of a text chunk (up to its NUL); empty when it has none.
std::string KeywordOf(const uint8_t* p, size_t n)
{
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(p, 0, std::min<size_t>(n, 80)));
    return end ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)) : std::string();
}

// The text of a tEXt, zTXt or iTXt chunk (as stored: Latin-1 for the first two, UTF-8 for iTXt);
// false when it is damaged.
bool TextOfChunk(const uint8_t* type, const uint8_t* p, size_t n, std::string* text)
{
    const std::string keyword = KeywordOf(p, n);
    if (keyword.empty())
        return false;
    size_t at = keyword.size() + 1;
    std::vector<uint8_t> inflated;
    if (std::memcmp(type, "tEXt", 4) == 0) {
        text->assign(reinterpret_cast<const char*>(p + at), n - at);
        return true;
    }
    if (std::memcmp(type, "zTXt", 4) == 0) {
        if (at + 1 > n || p[at] != 0 || !Inflate(p + at + 1, n - at - 1, kMaxCarriedBlockBytes, &inflated))
            return false;
        text->assign(inflated.begin(), inflated.end());
        return true;
    }
    // iTXt: compression flag and method, language tag, translated keyword, then the text.
    if (at + 2 > n)
        return false;
    const bool compressed = p[at] != 0;
    if (compressed && p[at + 1] != 0)
        return false;
    at += 2;
    for (int field = 0; field < 2; ++field) {
        const void* nul = std::memchr(p + at, 0, n - at);
        if (!nul)
            return false;
        at = static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) + 1;
    }
    if (!compressed) {
        text->assign(reinterpret_cast<const char*>(p + at), n - at);
        return true;
    }
    if (!Inflate(p + at, n - at, kMaxCarriedBlockBytes, &inflated))
        return false;
    text->assign(inflated.begin(), inflated.end());
    return true;
}

// ImageMagick's text encoding of a profile in a PNG text chunk: a blank line, the profile's name,
// its length in decimal, then its bytes in hexadecimal over lines of 72 digits.
constexpr char kRawIptcKeyword[] = "Raw profile type iptc";
constexpr char kRawXmpKeyword[] = "Raw profile type xmp";

bool DecodeRawProfile(const std::string& text, std::vector<uint8_t>* bytes)
{
    size_t at = text.find_first_not_of('\n');
    at = at == std::string::npos ? at : text.find('\n', at);  // past the name
    if (at == std::string::npos)
        return false;
    char* end = nullptr;
    const unsigned long long length = std::strtoull(text.c_str() + at, &end, 10);
    if (!end || length == 0 || length > kMaxCarriedBlockBytes)
        return false;
    bytes->clear();
    int high = -1;
    for (const char* c = end; *c && bytes->size() < length; ++c) {
        const int digit = *c >= '0' && *c <= '9' ? *c - '0' : *c >= 'a' && *c <= 'f' ? *c - 'a' + 10
                                                 : *c >= 'A' && *c <= 'F' ? *c - 'A' + 10 : -1;
        if (digit < 0)
            continue;
        if (high < 0) {
            high = digit;
        } else {
            bytes->push_back(static_cast<uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    return bytes->size() == length;
}

std::string EncodeRawProfile(const char* name, const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    char head[64];
    std::snprintf(head, sizeof head, "\n%s\n%8zu", name, bytes.size());
    std::string text = head;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 36 == 0)
            text += '\n';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    text += '\n';
    return text;
}

void ReadPngCarried(const uint8_t* data, size_t size, CarriedMetadata* carried)
{
    bool haveXmpChunk = false;
    WalkPngChunks(data, size, [&](const uint8_t* type, const uint8_t* p, size_t n, size_t, size_t) {
        if (std::memcmp(type, "IEND", 4) == 0)
            return false;
        if (std::memcmp(type, "iCCP", 4) == 0 && carried->icc.empty()) {
            const std::string name = KeywordOf(p, n);
            const size_t at = name.size() + 2;  // NUL and compression method
            std::vector<uint8_t> profile;
            if (!name.empty() && at <= n && p[at - 1] == 0 && Inflate(p + at, n - at, kMaxCarriedBlockBytes, &profile))
                carried->icc = std::move(profile);
        } else if (std::memcmp(type, "pHYs", 4) == 0 && n >= 9 && p[8] == 1) {
            const uint32_t x = LoadBE32(p), y = LoadBE32(p + 4);
            if (x > 0 && y > 0) {
                carried->resolutionUnit = 3;
                carried->xNumerator = x;
                carried->yNumerator = y;
                carried->xDenominator = carried->yDenominator = 100;
            }
        } else if (IsTextChunk(type)) {
            const std::string keyword = KeywordOf(p, n);
            if (keyword == kXmpKeyword) {
                std::string packet;
                if (std::memcmp(type, "iTXt", 4) == 0 && !haveXmpChunk && TextOfChunk(type, p, n, &packet) &&
                    packet.size() <= kMaxCarriedBlockBytes) {
                    carried->xmp = std::move(packet);
                    haveXmpChunk = true;
                }
            } else if (keyword == kRawIptcKeyword || keyword == kRawXmpKeyword) {
                // Profiles in ImageMagick's text encoding, where no chunk of the format's own holds
                // them: the file's own XMP chunk wins.
                std::string text;
                std::vector<uint8_t> profile;
                const bool iptc = keyword == kRawIptcKeyword;
                if (TextOfChunk(type, p, n, &text) && DecodeRawProfile(text, &profile)) {
                    if (iptc && carried->iptc.empty())
                        carried->iptc = std::move(profile);
                    else if (!iptc && !haveXmpChunk)
                        carried->xmp.assign(profile.begin(), profile.end());
                }
            } else if (!keyword.empty() && keyword != "Raw profile type exif" && keyword != "Raw profile type APP1" &&
                       n <= kMaxCarriedBlockBytes) {
                // A raw EXIF profile in text would contradict the eXIf chunk the new file gets.
                std::vector<uint8_t> chunk(type, type + 4);
                chunk.insert(chunk.end(), p, p + n);
                carried->pngTexts.push_back(std::move(chunk));
            }
        }
        return true;
    });
}

// The comments a JPEG gets: its own, or a PNG's "Comment" texts.
std::vector<std::string> JpegComments(const CarriedMetadata& carried)
{
    std::vector<std::string> comments = carried.comments;
    for (const std::vector<uint8_t>& chunk : carried.pngTexts) {
        std::string text;
        if (chunk.size() > 4 && KeywordOf(chunk.data() + 4, chunk.size() - 4) == kCommentKeyword &&
            TextOfChunk(chunk.data(), chunk.data() + 4, chunk.size() - 4, &text))
            comments.push_back(std::move(text));
    }
    return comments;
}

std::vector<uint8_t> Segment(uint8_t marker, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> segment = {0xFF, marker, 0, 0};
    StoreBE16(segment.data() + 2, static_cast<uint16_t>(payload.size() + 2));
    segment.insert(segment.end(), payload.begin(), payload.end());
    return segment;
}

bool WriteJpegCarried(const std::vector<uint8_t>& file, const CarriedMetadata& carried, std::vector<uint8_t>* out,
                      std::string* error)
{
    std::vector<JpegSegment> segments;
    size_t scan = 0;
    if (!WalkJpeg(file.data(), file.size(), &segments, &scan) || scan >= file.size()) {
        *error = "damaged JPEG file";
        return false;
    }
    const std::vector<std::string> comments = JpegComments(carried);
    const bool resolution = carried.HasResolution();
    uint8_t unit = 0;
    uint16_t xDensity = 0, yDensity = 0;
    JfifDensityOf(carried, &unit, &xDensity, &yDensity);

    std::vector<uint8_t> added;
    const auto add = [&](uint8_t marker, const std::vector<uint8_t>& payload) {
        const std::vector<uint8_t> segment = Segment(marker, payload);
        added.insert(added.end(), segment.begin(), segment.end());
    };
    if (!carried.xmp.empty()) {
        // A packet beyond one segment keeps what fits in the main packet and its largest
        // properties in extension segments, as the XMP standard keeps them in a JPEG file.
        std::string main = carried.xmp, rest;
        constexpr size_t kRoom = kMaxSegmentPayload - kXmpPrefixBytes;
        if (main.size() > kRoom && !SplitExtendedXmp(carried.xmp, kRoom, &main, &rest))
            main.clear();
        if (!main.empty()) {
            std::vector<uint8_t> payload(kXmpPrefix, kXmpPrefix + kXmpPrefixBytes);
            payload.insert(payload.end(), main.begin(), main.end());
            add(0xE1, payload);
        }
        const std::string guid = rest.empty() ? std::string() : Md5HexUpper(rest);
        for (size_t offset = 0; !main.empty() && offset < rest.size(); offset += kXmpExtensionPortionBytes) {
            const size_t portion = std::min(kXmpExtensionPortionBytes, rest.size() - offset);
            std::vector<uint8_t> payload(kXmpExtensionPrefix, kXmpExtensionPrefix + kXmpExtensionPrefixBytes);
            payload.insert(payload.end(), guid.begin(), guid.end());
            uint8_t numbers[8];
            StoreBE32(numbers, static_cast<uint32_t>(rest.size()));
            StoreBE32(numbers + 4, static_cast<uint32_t>(offset));
            payload.insert(payload.end(), numbers, numbers + 8);
            payload.insert(payload.end(), rest.begin() + static_cast<std::ptrdiff_t>(offset),
                           rest.begin() + static_cast<std::ptrdiff_t>(offset + portion));
            add(0xE1, payload);
        }
    }
    if (!carried.icc.empty()) {
        constexpr size_t kChunk = kMaxSegmentPayload - kIccPrefixBytes - 2;
        const size_t count = (carried.icc.size() + kChunk - 1) / kChunk;
        for (size_t i = 0; i < count && count <= 255; ++i) {
            std::vector<uint8_t> payload(kIccPrefix, kIccPrefix + kIccPrefixBytes);
            payload.push_back(static_cast<uint8_t>(i + 1));
            payload.push_back(static_cast<uint8_t>(count));
            const size_t from = i * kChunk, to = std::min(carried.icc.size(), from + kChunk);
            payload.insert(payload.end(), carried.icc.begin() + static_cast<std::ptrdiff_t>(from),
                           carried.icc.begin() + static_cast<std::ptrdiff_t>(to));
            add(0xE2, payload);
        }
    }
    if (!carried.iptc.empty()) {
        std::vector<uint8_t> payload(kPhotoshopPrefix, kPhotoshopPrefix + kPhotoshopPrefixBytes);
        const uint8_t header[] = {'8', 'B', 'I', 'M', kIptcResource >> 8, kIptcResource & 0xFF, 0, 0};
        payload.insert(payload.end(), header, header + sizeof header);
        uint8_t length[4];
        StoreBE32(length, static_cast<uint32_t>(carried.iptc.size()));
        payload.insert(payload.end(), length, length + 4);
        payload.insert(payload.end(), carried.iptc.begin(), carried.iptc.end());
        if (payload.size() & 1)
            payload.push_back(0);
        if (payload.size() <= kMaxSegmentPayload)
            add(0xED, payload);
    }
    for (const std::string& comment : comments)
        if (comment.size() <= kMaxSegmentPayload)
            add(0xFE, std::vector<uint8_t>(comment.begin(), comment.end()));

    // Segments of the kinds written here go; the new ones follow the leading JFIF and EXIF
    // segments, and a JFIF segment gets the density.
    size_t insertAt = 2;
    bool leading = true, haveJfif = false;
    std::vector<uint8_t> head(file.begin(), file.begin() + 2);
    for (const JpegSegment& s : segments) {
        const uint8_t* p = file.data() + s.payload;
        const size_t n = s.end - s.payload;
        const bool replaced = (s.marker == 0xE1 && (IsXmpSegment(p, n) || IsXmpExtensionSegment(p, n)) &&
                               !carried.xmp.empty()) ||
                              (s.marker == 0xE2 && IsIccSegment(p, n) && !carried.icc.empty()) ||
                              (s.marker == 0xED && IsPhotoshopSegment(p, n) && !carried.iptc.empty()) ||
                              (s.marker == 0xFE && !comments.empty());
        const bool exif = s.marker == 0xE1 && n > 6 && std::memcmp(p, "Exif\0\0", 6) == 0;
        const bool jfif = s.marker == 0xE0 && IsJfifSegment(p, n);
        leading = leading && (jfif || exif);
        if (replaced)
            continue;
        const size_t at = head.size();
        head.insert(head.end(), file.begin() + static_cast<std::ptrdiff_t>(s.start),
                    file.begin() + static_cast<std::ptrdiff_t>(s.end));
        if (jfif && !haveJfif && resolution) {
            const size_t payload = at + (s.payload - s.start);
            head[payload + 7] = unit;
            StoreBE16(head.data() + payload + 8, xDensity);
            StoreBE16(head.data() + payload + 10, yDensity);
        }
        haveJfif = haveJfif || jfif;
        if (leading)
            insertAt = head.size();
    }
    if (!haveJfif && resolution) {
        const std::vector<uint8_t> jfif = Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, unit, static_cast<uint8_t>(xDensity >> 8),
                                                         static_cast<uint8_t>(xDensity), static_cast<uint8_t>(yDensity >> 8),
                                                         static_cast<uint8_t>(yDensity), 0, 0});
        head.insert(head.begin() + 2, jfif.begin(), jfif.end());
        insertAt += jfif.size();
    }
    head.insert(head.begin() + static_cast<std::ptrdiff_t>(insertAt), added.begin(), added.end());
    // Further pictures after the first one's end are carried with their index corrected.
    const size_t firstEnd = JpegImageLength(file.data(), file.size());
    const bool trailer = firstEnd > scan && firstEnd < file.size();
    out->swap(head);
    out->insert(out->end(), file.begin() + static_cast<std::ptrdiff_t>(scan),
                trailer ? file.begin() + static_cast<std::ptrdiff_t>(firstEnd) : file.end());
    if (trailer && !CarryJpegTrailer(file, out)) {
        *error = "the pictures after the first one would move out of the index's reach";
        return false;
    }
    return true;
}

std::vector<uint8_t> PngTextChunkData(const char* keyword, const std::string& text)
{
    std::vector<uint8_t> data(keyword, keyword + std::strlen(keyword) + 1);
    data.insert(data.end(), text.begin(), text.end());
    return data;
}

bool WritePngCarried(const std::vector<uint8_t>& file, const CarriedMetadata& carried, std::vector<uint8_t>* out,
                     std::string* error)
{
    // The texts a PNG gets: its own, or a JPEG's comments as "Comment" texts.
    std::vector<std::vector<uint8_t>> texts = carried.pngTexts;
    for (const std::string& comment : carried.comments) {
        std::vector<uint8_t> chunk = {'t', 'E', 'X', 't'};
        const std::vector<uint8_t> data = PngTextChunkData(kCommentKeyword, comment);
        chunk.insert(chunk.end(), data.begin(), data.end());
        texts.push_back(std::move(chunk));
    }
    std::vector<uint8_t> added;
    if (!carried.icc.empty()) {
        const char name[] = "ICC profile";
        std::vector<uint8_t> body(name, name + sizeof name);
        body.push_back(0);
        const std::vector<uint8_t> packed = Deflate(carried.icc.data(), carried.icc.size());
        if (!packed.empty()) {
            body.insert(body.end(), packed.begin(), packed.end());
            AppendPngChunk(&added, "iCCP", body);
        }
    }
    if (carried.HasResolution()) {
        const double perMetre = carried.resolutionUnit == 2 ? 10000.0 / 254 : 100.0;
        const auto ppm = [&](uint32_t n, uint32_t d) {
            const double v = std::floor(static_cast<double>(n) / d * perMetre + 0.5);
            return static_cast<uint32_t>(std::clamp(v, 1.0, 2147483647.0));
        };
        std::vector<uint8_t> body(9);
        StoreBE32(body.data(), ppm(carried.xNumerator, carried.xDenominator));
        StoreBE32(body.data() + 4, ppm(carried.yNumerator, carried.yDenominator));
        body[8] = 1;
        AppendPngChunk(&added, "pHYs", body);
    }
    if (!carried.xmp.empty()) {
        std::vector<uint8_t> body(kXmpKeyword, kXmpKeyword + sizeof kXmpKeyword);
        body.insert(body.end(), {0, 0, 0, 0});  // uncompressed, no language, no translated keyword
        body.insert(body.end(), carried.xmp.begin(), carried.xmp.end());
        AppendPngChunk(&added, "iTXt", body);
    }
    if (!carried.iptc.empty()) {
        // A PNG has no chunk of its own for the IPTC record: it goes as ImageMagick encodes it,
        // which ImageMagick and exiftool read.
        std::vector<uint8_t> body(kRawIptcKeyword, kRawIptcKeyword + sizeof kRawIptcKeyword);
        body.push_back(0);
        const std::string text = EncodeRawProfile("iptc", carried.iptc);
        const std::vector<uint8_t> packed = Deflate(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        if (!packed.empty()) {
            body.insert(body.end(), packed.begin(), packed.end());
            AppendPngChunk(&added, "zTXt", body);
        }
    }
    for (const std::vector<uint8_t>& chunk : texts) {
        const char type[4] = {static_cast<char>(chunk[0]), static_cast<char>(chunk[1]), static_cast<char>(chunk[2]),
                              static_cast<char>(chunk[3])};
        AppendPngChunk(&added, type, std::vector<uint8_t>(chunk.begin() + 4, chunk.end()));
    }

    out->assign(file.begin(), file.begin() + 8);
    bool sawHeader = false, complete = false;
    WalkPngChunks(file.data(), file.size(), [&](const uint8_t* type, const uint8_t* p, size_t n, size_t start, size_t end) {
        const bool replaced =
            (!carried.icc.empty() && (std::memcmp(type, "iCCP", 4) == 0 || std::memcmp(type, "sRGB", 4) == 0)) ||
            (carried.HasResolution() && std::memcmp(type, "pHYs", 4) == 0) ||
            (!carried.xmp.empty() && IsTextChunk(type) && KeywordOf(p, n) == kXmpKeyword) ||
            (!carried.iptc.empty() && IsTextChunk(type) && KeywordOf(p, n) == kRawIptcKeyword) ||
            (!texts.empty() && IsTextChunk(type) && KeywordOf(p, n) != kXmpKeyword);
        if (!replaced)
            out->insert(out->end(), file.begin() + static_cast<std::ptrdiff_t>(start),
                        file.begin() + static_cast<std::ptrdiff_t>(end));
        if (!sawHeader && std::memcmp(type, "IHDR", 4) == 0) {
            out->insert(out->end(), added.begin(), added.end());
            sawHeader = true;
        }
        complete = std::memcmp(type, "IEND", 4) == 0;
        return !complete;
    });
    if (!sawHeader || !complete) {
        *error = "damaged PNG file";
        return false;
    }
    return true;
}

}  // namespace

bool IsPng(const uint8_t* data, size_t size) { return size >= 8 && std::memcmp(data, kPngSignature, 8) == 0; }
bool IsJpeg(const uint8_t* data, size_t size) { return size >= 4 && data[0] == 0xFF && data[1] == 0xD8; }

}  // namespace carried_io

void JfifDensityOf(const CarriedMetadata& carried, uint8_t* unit, uint16_t* x, uint16_t* y)
{
    *unit = 1;
    *x = *y = 72;
    if (!carried.HasResolution())
        return;
    double xValue = static_cast<double>(carried.xNumerator) / carried.xDenominator;
    double yValue = static_cast<double>(carried.yNumerator) / carried.yDenominator;
    const auto whole = [](double v) { return std::fabs(v - std::round(v)) < 0.005; };
    if (carried.resolutionUnit == 3 && whole(xValue) && whole(yValue)) {
        *unit = 2;
    } else if (carried.resolutionUnit == 3) {
        xValue *= 2.54;
        yValue *= 2.54;
    }
    const auto density = [](double v) { return static_cast<uint16_t>(std::clamp(std::round(v), 1.0, 65535.0)); };
    *x = density(xValue);
    *y = density(yValue);
}

void ReadCarriedMetadata(const uint8_t* data, size_t size, CarriedMetadata* carried)
{
    *carried = CarriedMetadata{};
    if (carried_io::IsJpeg(data, size))
        carried_io::ReadJpegCarried(data, size, carried);
    else if (carried_io::IsPng(data, size))
        carried_io::ReadPngCarried(data, size, carried);
    // The profile is the one opening the picture sees, by the same reader: a profile the open took
    // as whole is carried, and one it found cut short or lying about its size is not.
    if (carried_io::IsJpeg(data, size) || carried_io::IsPng(data, size)) {
        carried->icc.clear();
        std::vector<uint8_t> profile;
        if (FindEmbeddedProfile(data, size, &profile) && profile.size() <= kMaxCarriedBlockBytes)
            carried->icc = std::move(profile);
    }
    if (carried->xmp.size() > kMaxCarriedBlockBytes)
        carried->xmp.clear();
    if (carried->iptc.size() > kMaxCarriedBlockBytes)
        carried->iptc.clear();
}

bool WriteCarriedMetadata(const std::vector<uint8_t>& file, const CarriedMetadata& carried, std::vector<uint8_t>* out,
                          std::string* error)
{
    if (carried_io::IsJpeg(file.data(), file.size()))
        return carried_io::WriteJpegCarried(file, carried, out, error);
    if (carried_io::IsPng(file.data(), file.size()))
        return carried_io::WritePngCarried(file, carried, out, error);
    *error = "this file type keeps no metadata we can write";
    return false;
}
