#include "formats/jpeg_structure.h"

#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "core/byte_io.h"

namespace {

constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kApp1 = 0xE1;
constexpr uint8_t kApp2 = 0xE2;
constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kMpfSignature{"MPF\0", 4};
constexpr uint16_t kMpEntryTag = 0xB002;
constexpr size_t kMpEntryBytes = 16;

struct Segment {
    uint8_t marker;
    size_t start;    // at the 0xFF of the marker
    size_t payload;  // after the length field
    size_t end;
};

// The segments before the first scan. False when they do not fit the data.
bool HeaderSegments(const uint8_t* data, size_t size, std::vector<Segment>* segments)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    size_t pos = 2;
    while (pos + 4 <= size) {
        if (data[pos] != 0xFF)
            return false;
        const size_t start = pos;
        while (pos < size && data[pos] == 0xFF)
            ++pos;
        if (pos + 3 > size)
            return false;
        const uint8_t marker = data[pos++];
        if (marker == kSos || marker == kEoi)
            return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        const size_t length = LoadBE16(data + pos);
        if (length < 2 || length > size - pos)
            return false;
        segments->push_back({marker, start, pos + 2, pos + length});
        pos += length;
    }
    return false;
}

bool StartsWith(const uint8_t* data, size_t size, std::string_view text)
{
    return size >= text.size() && std::memcmp(data, text.data(), text.size()) == 0;
}

// The multi-picture index's TIFF header and the end of its segment, or false.
bool FindMpfHeader(const uint8_t* data, size_t size, size_t* base, size_t* end)
{
    std::vector<Segment> segments;
    HeaderSegments(data, size, &segments);
    for (const Segment& s : segments) {
        if (s.marker == kApp2 && StartsWith(data + s.payload, s.end - s.payload, kMpfSignature) &&
            s.end - s.payload >= kMpfSignature.size() + 8) {
            *base = s.payload + kMpfSignature.size();
            *end = s.end;
            return true;
        }
    }
    return false;
}

// Reads and writes numbers in the byte order the index's TIFF header names.
struct MpfOrder {
    bool big = true;
    uint16_t Load16(const uint8_t* p) const { return big ? LoadBE16(p) : LoadLE16(p); }
    uint32_t Load32(const uint8_t* p) const { return big ? LoadBE32(p) : LoadLE32(p); }
    void Store32(uint8_t* p, uint32_t v) const { big ? StoreBE32(p, v) : StoreLE32(p, v); }
};

// Where the picture entries of the index lie: offset and count. False for a damaged index.
bool FindMpEntries(const uint8_t* data, size_t base, size_t end, MpfOrder* order, size_t* entries, size_t* count)
{
    const uint8_t* header = data + base;
    if (header[0] == 'M' && header[1] == 'M')
        order->big = true;
    else if (header[0] == 'I' && header[1] == 'I')
        order->big = false;
    else
        return false;
    const uint64_t ifd = base + uint64_t{order->Load32(header + 4)};
    if (ifd + 2 > end)
        return false;
    const uint16_t fields = order->Load16(data + ifd);
    if (ifd + 2 + uint64_t{fields} * 12 > end)
        return false;
    for (uint16_t i = 0; i < fields; ++i) {
        const uint8_t* field = data + ifd + 2 + i * 12;
        if (order->Load16(field) != kMpEntryTag)
            continue;
        const uint32_t bytes = order->Load32(field + 4);
        if (bytes == 0 || bytes % kMpEntryBytes != 0)
            return false;
        const uint64_t at = bytes <= 4 ? ifd + 2 + i * 12 + 8 : base + uint64_t{order->Load32(field + 8)};
        if (at + bytes > end)
            return false;
        *entries = static_cast<size_t>(at);
        *count = bytes / kMpEntryBytes;
        return true;
    }
    return false;
}

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Prefixes the packet binds to the TIFF namespace (xmlns:prefix="...").
std::set<std::string> TiffPrefixes(const std::string& packet)
{
    static constexpr std::string_view kTiffNamespace = "http://ns.adobe.com/tiff/1.0/";
    std::set<std::string> prefixes;
    for (size_t at = packet.find("xmlns:"); at != std::string::npos; at = packet.find("xmlns:", at + 1)) {
        size_t pos = at + 6;
        const size_t nameStart = pos;
        while (pos < packet.size() && !IsXmlSpace(packet[pos]) && packet[pos] != '=')
            ++pos;
        const std::string prefix = packet.substr(nameStart, pos - nameStart);
        while (pos < packet.size() && IsXmlSpace(packet[pos]))
            ++pos;
        if (pos >= packet.size() || packet[pos] != '=')
            continue;
        ++pos;
        while (pos < packet.size() && IsXmlSpace(packet[pos]))
            ++pos;
        if (pos >= packet.size() || (packet[pos] != '"' && packet[pos] != '\''))
            continue;
        const size_t close = packet.find(packet[pos], pos + 1);
        if (close != std::string::npos && std::string_view(packet).substr(pos + 1, close - pos - 1) == kTiffNamespace &&
            !prefix.empty())
            prefixes.insert(prefix);
    }
    return prefixes;
}

// The extent of one prefix:Orientation found at `at`, with the white space before it: an
// attribute (name="value") or an element (<name>value</name> or <name/>). False for anything else.
bool OrientationExtent(const std::string& text, size_t at, const std::string& name, size_t* start, size_t* end)
{
    size_t pos = at + name.size();
    if (pos >= text.size())
        return false;
    if (at > 0 && text[at - 1] == '<') {
        if (!IsXmlSpace(text[pos]) && text[pos] != '>' && text[pos] != '/')
            return false;
        const size_t tagEnd = text.find('>', pos);
        if (tagEnd == std::string::npos)
            return false;
        if (text[tagEnd - 1] == '/') {
            *end = tagEnd + 1;
        } else {
            const size_t closing = text.find("</" + name, tagEnd);
            if (closing == std::string::npos)
                return false;
            size_t after = closing + 2 + name.size();
            while (after < text.size() && IsXmlSpace(text[after]))
                ++after;
            if (after >= text.size() || text[after] != '>')
                return false;
            *end = after + 1;
        }
        *start = at - 1;
    } else if (at > 0 && IsXmlSpace(text[at - 1])) {
        while (pos < text.size() && IsXmlSpace(text[pos]))
            ++pos;
        if (pos >= text.size() || text[pos] != '=')
            return false;
        ++pos;
        while (pos < text.size() && IsXmlSpace(text[pos]))
            ++pos;
        if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\''))
            return false;
        const size_t close = text.find(text[pos], pos + 1);
        if (close == std::string::npos)
            return false;
        *start = at;
        *end = close + 1;
    } else {
        return false;
    }
    while (*start > 0 && IsXmlSpace(text[*start - 1]))
        --*start;
    return true;
}

} // namespace

// Under every prefix the packet binds to the TIFF namespace.
std::string WithoutXmpOrientation(const std::string& packet)
{
    std::string text = packet;
    for (const std::string& prefix : TiffPrefixes(packet)) {
        const std::string name = prefix + ":Orientation";
        size_t at = text.find(name);
        while (at != std::string::npos) {
            size_t start = 0, end = 0;
            if (OrientationExtent(text, at, name, &start, &end)) {
                text.erase(start, end - start);
                at = text.find(name, start);
            } else {
                at = text.find(name, at + 1);
            }
        }
    }
    return text;
}

size_t JpegImageLength(const uint8_t* data, size_t size)
{
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return 0;
    size_t pos = 2;
    while (pos < size) {
        if (data[pos] != 0xFF)
            return 0;
        while (pos < size && data[pos] == 0xFF)
            ++pos;
        if (pos >= size)
            return 0;
        const uint8_t marker = data[pos++];
        if (marker == kEoi)
            return pos;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (marker == 0x00 || marker == 0xD8 || pos + 2 > size)
            return 0;
        const size_t length = LoadBE16(data + pos);
        if (length < 2 || length > size - pos)
            return 0;
        pos += length;
        if (marker != kSos)
            continue;
        // Entropy-coded data runs to the first 0xFF that is neither stuffing, a restart marker nor
        // fill before a marker.
        for (;;) {
            const void* found = std::memchr(data + pos, 0xFF, size - pos);
            if (!found)
                return 0;
            pos = static_cast<size_t>(static_cast<const uint8_t*>(found) - data);
            if (pos + 1 >= size)
                return 0;
            const uint8_t next = data[pos + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
                pos += 2;
            else if (next == 0xFF)
                ++pos;
            else
                break;
        }
    }
    return 0;
}

bool RemoveXmpOrientation(std::vector<uint8_t>* jpeg)
{
    std::vector<Segment> segments;
    HeaderSegments(jpeg->data(), jpeg->size(), &segments);
    bool changed = false;
    // From the last segment back, so that splicing one leaves the earlier offsets valid.
    for (auto s = segments.rbegin(); s != segments.rend(); ++s) {
        const uint8_t* payload = jpeg->data() + s->payload;
        const size_t payloadSize = s->end - s->payload;
        if (s->marker != kApp1 || !StartsWith(payload, payloadSize, kXmpSignature))
            continue;
        const std::string packet(reinterpret_cast<const char*>(payload) + kXmpSignature.size(),
                                 payloadSize - kXmpSignature.size());
        const std::string edited = WithoutXmpOrientation(packet);
        if (edited == packet)
            continue;
        std::vector<uint8_t> segment = {0xFF, kApp1, 0, 0};
        StoreBE16(segment.data() + 2, static_cast<uint16_t>(2 + kXmpSignature.size() + edited.size()));
        segment.insert(segment.end(), kXmpSignature.begin(), kXmpSignature.end());
        segment.insert(segment.end(), edited.begin(), edited.end());
        jpeg->erase(jpeg->begin() + static_cast<std::ptrdiff_t>(s->start), jpeg->begin() + static_cast<std::ptrdiff_t>(s->end));
        jpeg->insert(jpeg->begin() + static_cast<std::ptrdiff_t>(s->start), segment.begin(), segment.end());
        changed = true;
    }
    return changed;
}

bool CarryJpegTrailer(const std::vector<uint8_t>& source, std::vector<uint8_t>* image)
{
    const size_t sourceEnd = JpegImageLength(source.data(), source.size());
    if (sourceEnd == 0)
        return true;  // decoders accept a missing end marker; then nothing is known to follow
    std::vector<uint8_t> out = *image;
    size_t oldBase = 0, oldEnd = 0, newBase = 0, newEnd = 0;
    const bool hadIndex = FindMpfHeader(source.data(), sourceEnd, &oldBase, &oldEnd);
    MpfOrder order;
    size_t entries = 0, count = 0;
    if (FindMpfHeader(out.data(), out.size(), &newBase, &newEnd) &&
        FindMpEntries(out.data(), newBase, newEnd, &order, &entries, &count)) {
        for (size_t i = 0; i < count; ++i) {
            uint8_t* entry = out.data() + entries + i * kMpEntryBytes;
            const uint32_t offset = order.Load32(entry + 8);
            if (offset == 0) {  // the first picture itself
                if (out.size() > UINT32_MAX)
                    return false;
                order.Store32(entry + 4, static_cast<uint32_t>(out.size()));
                continue;
            }
            if (!hadIndex || oldBase + uint64_t{offset} < sourceEnd)
                continue;
            const uint64_t moved = oldBase + uint64_t{offset} - sourceEnd + out.size() - newBase;
            if (moved > UINT32_MAX)
                return false;
            order.Store32(entry + 8, static_cast<uint32_t>(moved));
        }
    }
    out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(sourceEnd), source.end());
    image->swap(out);
    return true;
}
