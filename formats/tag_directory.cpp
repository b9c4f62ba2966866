#include "formats/tag_directory.h"

#include <algorithm>

#include "core/byte_io.h"

namespace {

// More entries than any real directory holds; a count beyond it marks the directory as damaged.
constexpr uint32_t kMaxDirectoryEntries = 1000;

bool ParseDirectory(const uint8_t* data, size_t size, const TagTree& tree, uint64_t offset, TagDirectory* dir,
                    uint32_t* next)
{
    if (offset + 2 > size)
        return false;
    const uint32_t count = tree.Load16(data + offset);
    if (count > kMaxDirectoryEntries || offset + 2 + 12ULL * count > size)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = data + offset + 2 + 12ULL * i;
        TagEntry e;
        e.tag = tree.Load16(entry);
        e.type = tree.Load16(entry + 2);
        e.count = tree.Load32(entry + 4);
        const uint32_t element = TiffTypeSize(e.type);
        if (element == 0)
            continue;
        const uint64_t bytes = static_cast<uint64_t>(e.count) * element;
        const uint8_t* value = entry + 8;
        if (bytes > 4) {
            const uint64_t at = tree.Load32(entry + 8);
            if (at + bytes > size)
                continue;   // a value outside the block: the entry is damaged, the rest stays
            value = data + at;
        }
        if (dir->Find(e.tag))
            continue;
        if (bytes > 4)
            e.sourceOffset = static_cast<uint32_t>(value - data);
        e.value.assign(value, value + bytes);
        dir->entries.push_back(std::move(e));
    }
    const uint64_t nextAt = offset + 2 + 12ULL * count;
    *next = nextAt + 4 <= size ? tree.Load32(data + nextAt) : 0;
    return true;
}

// Offset held by a pointer entry of one LONG (or IFD) value, or 0.
uint32_t PointerValue(const TagTree& tree, const TagDirectory& dir, uint16_t tag)
{
    const TagEntry* e = dir.Find(tag);
    if (!e || e->count != 1 || (e->type != kTiffLong && e->type != kTiffIfd) || e->value.size() != 4)
        return 0;
    return tree.Load32(e->value.data());
}

uint64_t Even(uint64_t n) { return (n + 1) & ~1ULL; }

// An entry whose value is written at a fixed place rather than after its directory.
struct PinnedValue {
    const TagEntry* entry = nullptr;
    uint32_t at = 0;
    bool copy = false;   // false: the value is already there (a TIFF file's own bytes)
};

uint64_t DirectoryBytes(const TagDirectory& dir, const PinnedValue& pin)
{
    uint64_t total = 2 + 12ULL * dir.entries.size() + 4;
    for (const TagEntry& e : dir.entries)
        if (e.value.size() > 4 && &e != pin.entry)
            total += Even(e.value.size());
    return total;
}

void PutPointer(const TagTree& tree, TagDirectory* dir, uint16_t tag, uint32_t offset)
{
    std::vector<uint8_t> value(4);
    tree.Store32(value.data(), offset);
    dir->Set(tag, kTiffLong, 1, std::move(value));
}

// Writes dir at out[at - base...]; its out-of-line values follow the entries.
void WriteDirectory(const TagTree& tree, const TagDirectory& dir, uint32_t base, uint32_t at, uint32_t next,
                    const PinnedValue& pin, std::vector<uint8_t>* out)
{
    uint8_t* p = out->data() + (at - base);
    tree.Store16(p, static_cast<uint16_t>(dir.entries.size()));
    uint32_t dataAt = at + 2 + 12 * static_cast<uint32_t>(dir.entries.size()) + 4;
    for (size_t i = 0; i < dir.entries.size(); ++i) {
        const TagEntry& e = dir.entries[i];
        uint8_t* entry = p + 2 + 12 * i;
        tree.Store16(entry, e.tag);
        tree.Store16(entry + 2, e.type);
        tree.Store32(entry + 4, e.count);
        if (e.value.size() <= 4) {
            std::copy(e.value.begin(), e.value.end(), entry + 8);
        } else if (&e == pin.entry) {
            tree.Store32(entry + 8, pin.at);
            if (pin.copy)
                std::copy(e.value.begin(), e.value.end(), out->data() + (pin.at - base));
        } else {
            tree.Store32(entry + 8, dataAt);
            std::copy(e.value.begin(), e.value.end(), out->data() + (dataAt - base));
            dataAt += static_cast<uint32_t>(Even(e.value.size()));
        }
    }
    tree.Store32(p + 2 + 12 * dir.entries.size(), next);
}

}  // namespace

uint32_t TiffTypeSize(uint16_t type)
{
    switch (type) {
    case kTiffByte: case kTiffAscii: case kTiffSByte: case kTiffUndefined: return 1;
    case kTiffShort: case kTiffSShort: return 2;
    case kTiffLong: case kTiffSLong: case kTiffFloat: case kTiffIfd: return 4;
    case kTiffRational: case kTiffSRational: case kTiffDouble: return 8;
    default: return 0;
    }
}

const TagEntry* TagDirectory::Find(uint16_t tag) const
{
    for (const TagEntry& e : entries)
        if (e.tag == tag)
            return &e;
    return nullptr;
}

TagEntry* TagDirectory::Find(uint16_t tag)
{
    for (TagEntry& e : entries)
        if (e.tag == tag)
            return &e;
    return nullptr;
}

void TagDirectory::Set(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> value)
{
    TagEntry* existing = Find(tag);
    if (!existing) {
        auto at = std::find_if(entries.begin(), entries.end(), [tag](const TagEntry& e) { return e.tag > tag; });
        existing = &*entries.insert(at, TagEntry{});
        existing->tag = tag;
    }
    if (existing->value != value)
        existing->sourceOffset = 0;
    existing->type = type;
    existing->count = count;
    existing->value = std::move(value);
}

bool TagDirectory::Remove(uint16_t tag)
{
    auto at = std::find_if(entries.begin(), entries.end(), [tag](const TagEntry& e) { return e.tag == tag; });
    if (at == entries.end())
        return false;
    entries.erase(at);
    return true;
}

uint16_t TagTree::Load16(const uint8_t* p) const { return bigEndian ? LoadBE16(p) : LoadLE16(p); }
uint32_t TagTree::Load32(const uint8_t* p) const { return bigEndian ? LoadBE32(p) : LoadLE32(p); }
void TagTree::Store16(uint8_t* p, uint16_t v) const { bigEndian ? StoreBE16(p, v) : StoreLE16(p, v); }
void TagTree::Store32(uint8_t* p, uint32_t v) const { bigEndian ? StoreBE32(p, v) : StoreLE32(p, v); }

bool ParseTagTree(const uint8_t* data, size_t size, TagBlockKind kind, TagTree* tree, std::string* error)
{
    *tree = TagTree{};
    if (!data || size < 8 || !((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))) {
        *error = "no TIFF header";
        return false;
    }
    tree->bigEndian = data[0] == 'M';
    if (tree->Load16(data + 2) != 42) {
        *error = "bad TIFF header";
        return false;
    }
    uint32_t next = 0;
    if (!ParseDirectory(data, size, *tree, tree->Load32(data + 4), &tree->main, &next)) {
        *error = "damaged main tag directory";
        return false;
    }
    uint32_t unused = 0;
    if (uint32_t at = PointerValue(*tree, tree->main, kTagExifPointer))
        tree->hasExif = ParseDirectory(data, size, *tree, at, &tree->exif, &unused);
    if (uint32_t at = PointerValue(*tree, tree->main, kTagGpsPointer))
        tree->hasGps = ParseDirectory(data, size, *tree, at, &tree->gps, &unused);
    if (tree->hasExif)
        if (uint32_t at = PointerValue(*tree, tree->exif, kTagInteropPointer))
            tree->hasInterop = ParseDirectory(data, size, *tree, at, &tree->interop, &unused);
    tree->main.Remove(kTagExifPointer);
    tree->main.Remove(kTagGpsPointer);
    tree->exif.Remove(kTagInteropPointer);
    if (kind == TagBlockKind::TiffFile) {
        tree->nextOffset = next;
        return true;
    }
    if (next != 0 && ParseDirectory(data, size, *tree, next, &tree->second, &unused)) {
        tree->hasSecond = true;
        const uint32_t at = PointerValue(*tree, tree->second, kTagThumbnailOffset);
        const uint32_t length = PointerValue(*tree, tree->second, kTagThumbnailLength);
        if (at != 0 && length != 0 && static_cast<uint64_t>(at) + length <= size)
            tree->preview.assign(data + at, data + at + length);
        tree->second.Remove(kTagThumbnailOffset);
        tree->second.Remove(kTagThumbnailLength);
    }
    return true;
}

bool WriteTagTree(const TagTree& tree, TagBlockKind kind, uint32_t base, std::vector<uint8_t>* out, bool keepMakerNote)
{
    // Pointer entries are set to their final values once the layout is known; placeholders first
    // so that the directories have their final sizes.
    TagDirectory main = tree.main, exif = tree.exif, gps = tree.gps, interop = tree.interop, second = tree.second;
    const bool withExif = tree.hasExif || tree.hasInterop;
    const bool withSecond = kind == TagBlockKind::Exif && (tree.hasSecond || !tree.preview.empty());
    if (withExif)
        PutPointer(tree, &main, kTagExifPointer, 0);
    if (tree.hasGps)
        PutPointer(tree, &main, kTagGpsPointer, 0);
    if (tree.hasInterop)
        PutPointer(tree, &exif, kTagInteropPointer, 0);
    if (withSecond && !tree.preview.empty()) {
        PutPointer(tree, &second, kTagThumbnailOffset, 0);
        PutPointer(tree, &second, kTagThumbnailLength, static_cast<uint32_t>(tree.preview.size()));
    }

    // An entry whose count does not describe its value would send a reader past it or leave the
    // value unread (a count of 0 drops it for them): such a tree is not written.
    for (const TagDirectory* dir : {&main, &exif, &gps, &interop, &second}) {
        if (dir->entries.size() > kMaxDirectoryEntries)
            return false;
        for (const TagEntry& e : dir->entries)
            if (static_cast<uint64_t>(e.count) * TiffTypeSize(e.type) != e.value.size())
                return false;
    }
    const uint64_t header = kind == TagBlockKind::Exif ? 8 : 0;
    PinnedValue pin;
    if (keepMakerNote && withExif) {
        const TagEntry* note = exif.Find(kTagMakerNote);
        if (note && note->sourceOffset != 0 && note->sourceOffset >= header && note->value.size() > 4) {
            pin.entry = note;
            pin.at = note->sourceOffset;
            pin.copy = kind == TagBlockKind::Exif;
        }
    }
    const PinnedValue none;
    const uint64_t sequence = DirectoryBytes(main, none) + (withExif ? DirectoryBytes(exif, pin) : 0) +
                              (tree.hasInterop ? DirectoryBytes(interop, none) : 0) +
                              (tree.hasGps ? DirectoryBytes(gps, none) : 0) +
                              (withSecond ? DirectoryBytes(second, none) + Even(tree.preview.size()) : 0);
    uint64_t start = base + header;
    uint64_t end = start + sequence;
    if (pin.entry && pin.copy) {
        // Everything else goes before the maker note when it fits there, else after it.
        const uint64_t noteEnd = static_cast<uint64_t>(pin.at) + pin.entry->value.size();
        if (header + sequence > pin.at)
            start = base + Even(noteEnd);
        end = std::max<uint64_t>(start + sequence, base + noteEnd);
        pin.at += base;
    }
    const uint64_t mainAt = start;
    const uint64_t exifAt = mainAt + DirectoryBytes(main, none);
    const uint64_t interopAt = exifAt + (withExif ? DirectoryBytes(exif, pin) : 0);
    const uint64_t gpsAt = interopAt + (tree.hasInterop ? DirectoryBytes(interop, none) : 0);
    const uint64_t secondAt = gpsAt + (tree.hasGps ? DirectoryBytes(gps, none) : 0);
    const uint64_t previewAt = secondAt + (withSecond ? DirectoryBytes(second, none) : 0);
    if (end > UINT32_MAX)
        return false;

    if (withExif)
        PutPointer(tree, &main, kTagExifPointer, static_cast<uint32_t>(exifAt));
    if (tree.hasGps)
        PutPointer(tree, &main, kTagGpsPointer, static_cast<uint32_t>(gpsAt));
    if (tree.hasInterop)
        PutPointer(tree, &exif, kTagInteropPointer, static_cast<uint32_t>(interopAt));
    if (withSecond && !tree.preview.empty())
        PutPointer(tree, &second, kTagThumbnailOffset, static_cast<uint32_t>(previewAt));

    out->assign(end - base, 0);
    if (kind == TagBlockKind::Exif) {
        (*out)[0] = (*out)[1] = tree.bigEndian ? 'M' : 'I';
        tree.Store16(out->data() + 2, 42);
        tree.Store32(out->data() + 4, static_cast<uint32_t>(mainAt - base));
    }
    const uint32_t mainNext = kind == TagBlockKind::Exif ? (withSecond ? static_cast<uint32_t>(secondAt) : 0)
                                                         : tree.nextOffset;
    WriteDirectory(tree, main, base, static_cast<uint32_t>(mainAt), mainNext, none, out);
    if (withExif)
        WriteDirectory(tree, exif, base, static_cast<uint32_t>(exifAt), 0, pin, out);
    if (tree.hasInterop)
        WriteDirectory(tree, interop, base, static_cast<uint32_t>(interopAt), 0, none, out);
    if (tree.hasGps)
        WriteDirectory(tree, gps, base, static_cast<uint32_t>(gpsAt), 0, none, out);
    if (withSecond) {
        WriteDirectory(tree, second, base, static_cast<uint32_t>(secondAt), 0, none, out);
        std::copy(tree.preview.begin(), tree.preview.end(), out->data() + (previewAt - base));
    }
    return true;
}

TagHome HomeOfTag(uint32_t tag)
{
    if (tag < 32)
        return TagHome::Gps;
    if ((tag >= 33434 && tag <= 33437) || tag == 34850 || (tag >= 34852 && tag <= 34867 && tag != 34853) ||
        (tag >= 36864 && tag <= 37522) || (tag >= 40960 && tag <= 42080) || tag == 41483)
        return TagHome::Exif;
    return TagHome::Main;
}
