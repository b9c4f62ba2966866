#include "formats/image_metadata.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/block_stream.h"
#include "core/byte_io.h"
#include "core/name_shortening.h"
#include "core/text16.h"
#include "formats/carried_metadata.h"
#include "formats/codecs/raster_file.h"
#include "formats/codecs/raster_image.h"
#include "formats/codecs/tiff/raster_image_tif.h"
#include "formats/colour_profile.h"
#include "formats/image_codec.h"
#include "formats/jpeg_structure.h"
#include "formats/metadata_container.h"
#include "formats/picture_orientation.h"
#include "formats/raw_develop.h"

namespace {

constexpr uint32_t kExcludedTags[] = {256, 257, 282, 283, 296, 273, 278, 279, 513, 514, 301,
                                      318, 319, 529, 532, 36864, 40960, 37121, 37122, 40962, 40963, 40965};

constexpr uint32_t kTagXmp = kTagXmpPacket;

// Longest text written into a tag, in bytes without the terminator.
constexpr size_t kMaxTextBytes = 2047;

// Files larger than this are not read for their metadata.
constexpr uint64_t kMaxMetadataFileBytes = 1ULL << 31;

uint32_t WidthCodeOfType(uint16_t type)
{
    switch (type) {
    case kTiffByte: case kTiffAscii: return kWidthBytes;
    case kTiffShort: return kWidth16;
    case kTiffRational: case kTiffSRational: return kWidthRational;
    default: return kWidthOther;
    }
}

// Converts count elements of `type` between the tree's byte order and little-endian (the swap is
// its own inverse).
std::vector<uint8_t> SwapToOrder(const std::vector<uint8_t>& value, uint16_t type, bool bigEndian)
{
    std::vector<uint8_t> out = value;
    if (!bigEndian)
        return out;
    uint32_t unit = TiffTypeSize(type);
    if (type == kTiffRational || type == kTiffSRational)
        unit = 4;
    if (unit <= 1)
        return out;
    for (size_t i = 0; i + unit <= out.size(); i += unit)
        std::reverse(out.begin() + i, out.begin() + i + unit);
    return out;
}

MetadataRational RationalAt(const uint8_t* p) { return {LoadLE32(p), LoadLE32(p + 4)}; }

std::u16string BytesToWide(const uint8_t* text, size_t length)
{
    size_t n = 0;
    while (n < length && text[n] != 0)
        ++n;
    // Valid UTF-8 (ASCII included) is taken as UTF-8; anything else byte by byte.
    bool valid = true;
    for (size_t i = 0; i < n && valid;) {
        const uint8_t c = text[i];
        size_t extra = c < 0x80 ? 0 : (c >= 0xC2 && c <= 0xDF) ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c >= 0xF0 && c <= 0xF4) ? 3 : 4;
        if (extra == 4 || i + extra >= n + (extra == 0))
            valid = extra == 0 && i < n;
        for (size_t k = 1; k <= extra && valid; ++k)
            valid = i + k < n && (text[i + k] & 0xC0) == 0x80;
        i += extra + 1;
    }
    if (valid)
        return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(text), n));
    std::u16string wide(n, u'\0');
    for (size_t i = 0; i < n; ++i)
        wide[i] = text[i];
    return wide;
}

MetadataTime BrokenDownUtc(time_t seconds)
{
    std::tm parts {};
    MetadataTime t;
    if (!gmtime_r(&seconds, &parts))
        return t;
    t.year = static_cast<uint16_t>(parts.tm_year + 1900);
    t.month = static_cast<uint16_t>(parts.tm_mon + 1);
    t.dayOfWeek = static_cast<uint16_t>(parts.tm_wday);
    t.day = static_cast<uint16_t>(parts.tm_mday);
    t.hour = static_cast<uint16_t>(parts.tm_hour);
    t.minute = static_cast<uint16_t>(parts.tm_min);
    t.second = static_cast<uint16_t>(parts.tm_sec);
    return t;
}

uint32_t ScaledRational(double value) { return static_cast<uint32_t>(static_cast<int64_t>(value * 10000 + 0.5)); }

// ----- writing fields into a tree -----

// Dates compare by what a tag stores: the day of the week and milliseconds are never written.
bool SameStoredDate(const MetadataTime& a, const MetadataTime& b)
{
    if (a.year == 0 || b.year == 0)
        return a.year == b.year;
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second;
}

struct TreeEditor {
    TagTree* tree;

    TagDirectory* Home(uint16_t tag)
    {
        switch (HomeOfTag(tag)) {
        case TagHome::Gps: return &tree->gps;
        case TagHome::Exif: return &tree->exif;
        default: return &tree->main;
        }
    }
    const TagEntry* Existing(uint16_t tag) { return Home(tag)->Find(tag); }
    void Set(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> littleEndian)
    {
        TagHome home = HomeOfTag(tag);
        if (home == TagHome::Exif)
            tree->hasExif = true;
        if (home == TagHome::Gps)
            tree->hasGps = true;
        Home(tag)->Set(tag, type, count, SwapToOrder(littleEndian, type, tree->bigEndian));
    }
    bool Remove(uint16_t tag) { return Home(tag)->Remove(tag); }

    std::optional<std::u16string> ExistingText(uint16_t tag)
    {
        const TagEntry* e = Existing(tag);
        if (!e || e->type != kTiffAscii)
            return std::nullopt;
        return BytesToWide(e->value.data(), e->value.size());
    }
    // Each Put returns true when the tree changed.
    bool PutText(uint16_t tag, const std::optional<std::u16string>& text)
    {
        const bool want = text && !text->empty();
        const std::optional<std::u16string> old = ExistingText(tag);
        if (!want)
            return Remove(tag);
        if (old && *old == *text)
            return false;
        std::string utf8 = Utf16ToUtf8(*text);
        // Texts are stored with at most 2047 bytes, cut before a character, never inside one.
        if (utf8.size() > kMaxTextBytes) {
            size_t cut = kMaxTextBytes;
            while (cut > 0 && (static_cast<uint8_t>(utf8[cut]) & 0xC0) == 0x80)
                --cut;
            utf8.resize(cut);
        }
        std::vector<uint8_t> bytes(utf8.begin(), utf8.end());
        bytes.push_back(0);
        const auto count = static_cast<uint32_t>(bytes.size());
        Set(tag, kTiffAscii, count, std::move(bytes));
        return true;
    }
    bool PutRational(uint16_t tag, uint16_t type, uint32_t numerator, uint32_t denominator)
    {
        const TagEntry* e = Existing(tag);
        if (denominator == 0)
            return Remove(tag);
        std::vector<uint8_t> bytes(8);
        StoreLE32(bytes.data(), numerator);
        StoreLE32(bytes.data() + 4, denominator);
        if (e && e->type == type && e->count == 1 && SwapToOrder(e->value, type, tree->bigEndian) == bytes)
            return false;
        Set(tag, type, 1, std::move(bytes));
        return true;
    }
    bool PutShort(uint16_t tag, uint16_t value)
    {
        const TagEntry* e = Existing(tag);
        if (value == 0xFFFF)
            return Remove(tag);
        std::vector<uint8_t> bytes(2);
        StoreLE16(bytes.data(), value);
        if (e && e->type == kTiffShort && e->count >= 1 && tree->Load16(e->value.data()) == value)
            return false;
        Set(tag, kTiffShort, 1, std::move(bytes));
        return true;
    }
    bool PutDate(uint16_t tag, const MetadataTime& time)
    {
        if (time.year == 0)
            return Remove(tag);
        if (std::optional<std::u16string> old = ExistingText(tag)) {
            MetadataTime parsed = ParseExifDate(Utf16ToUtf8(*old).c_str());
            if (SameStoredDate(parsed, time))
                return false;
        }
        char text[64];
        std::snprintf(text, sizeof(text), "%d:%02d:%02d %02d:%02d:%02d", time.year, time.month, time.day, time.hour,
                      time.minute, time.second);
        std::vector<uint8_t> bytes(text, text + std::strlen(text) + 1);
        const auto count = static_cast<uint32_t>(bytes.size());
        Set(tag, kTiffAscii, count, std::move(bytes));
        return true;
    }
};

}  // namespace

// ----- MetadataItem -----

bool MetadataItem::SetData(const uint8_t* bytes, uint32_t n)
{
    heapData.reset();
    if (n <= 254) {
        if (n)
            std::memcpy(data, bytes, n);
        data[n] = 0;
    } else {
        heapData.reset(new (std::nothrow) uint8_t[static_cast<size_t>(n) + 1]);
        if (!heapData)
            return false;
        std::memcpy(heapData.get(), bytes, n);
        heapData[n] = 0;
    }
    length = n;
    count = widthCode == kWidth16 ? n / 2 : widthCode == kWidth32 ? n / 4 : widthCode == kWidthRational ? n / 8 : n;
    return true;
}

// ----- record -----

void ImageMetadata::Init()
{
    width = height = 0;
    fileSize = 0;
    fileTime = {};
    std::memset(fileName, 0, sizeof(fileName));
    dateTime = {};
    FreeStrings();
    colorSpace = 0xFFFF;
    userComment = -1;
    dateTimeOriginal = dateTimeDigitized = {};
    fNumber = exposureTime = {};
    exposureProgram = isoSpeed = 0xFFFF;
    exposureBias = {};
    subjectDistance = {};
    meteringMode = illuminant = flash = 0xFFFF;
    focalLength = flashEnergy = {};
    gpsLatitudeRef = gpsLongitudeRef = gpsAltitudeRef = 0;
    for (int i = 0; i < 3; ++i)
        gpsLatitude[i] = gpsLongitude[i] = {};
    gpsAltitude = {};
    items.clear();
    itemBytes = 0;
    orientation = 0;
}

void ImageMetadata::FreeStrings()
{
    description.reset();
    make.reset();
    model.reset();
    software.reset();
    artist.reset();
    rightsNotice.reset();
    keywords.reset();
}

void ImageMetadata::ClearItems()
{
    items.clear();
    userComment = -1;
}

void ImageMetadata::Clear()
{
    // Every field goes, not only the strings and items: a cleared record that kept a date or an
    // exposure would give them to whatever file it is written into next.
    Init();
    items.shrink_to_fit();
}

bool IsExcludedMetadataTag(uint32_t tag)
{
    for (uint32_t t : kExcludedTags)
        if (t == tag)
            return true;
    return false;
}

void ImageMetadata::FillFileFields(const std::filesystem::path& path, int32_t w, int32_t h)
{
    width = static_cast<uint16_t>(w);
    height = static_cast<uint16_t>(h);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return;
    fileTime = BrokenDownUtc(st.st_mtim.tv_sec);
    fileSize = static_cast<uint32_t>(st.st_size);
    const std::u16string name = PathToUtf16(path.filename());
    CopyTextTruncated(fileName, 256, name.c_str());
}

static bool IsCarriedBlockTag(uint32_t tag)
{
    return tag == kTagXmpPacket || tag == kTagIptcRecord || tag == kTagIccProfile;
}

static bool InteropNamesAdobeRgb(const TagTree& tree)
{
    if (!tree.hasInterop)
        return false;
    for (const TagEntry& e : tree.interop.entries)
        if (e.tag == 1 && e.value.size() >= 3)
            return std::memcmp(e.value.data(), "R03", 3) == 0;
    return false;
}

static void AppendItem(ImageMetadata* metadata, uint32_t tag, uint16_t type, const std::vector<uint8_t>& littleEndian)
{
    const size_t limit = IsCarriedBlockTag(tag) ? kMaxCarriedBlockBytes + 1 : kMaxMetadataItemBytes;
    if (type == kTiffLong || type == kTiffSLong || littleEndian.size() >= limit || IsExcludedMetadataTag(tag))
        return;
    auto item = std::make_unique<MetadataItem>();
    item->tag = tag;
    item->type = type;
    item->widthCode = WidthCodeOfType(type);
    if (!item->SetData(littleEndian.data(), static_cast<uint32_t>(littleEndian.size())))
        return;
    metadata->items.push_back(std::move(item));
}

void AppendItemsFromTree(const TagTree& tree, ImageMetadata* metadata)
{
    for (const TagDirectory* dir : {&tree.main, &tree.exif, &tree.gps})
        for (const TagEntry& e : dir->entries) {
            // The IPTC record is a run of bytes whatever type the directory gives it, LONG most
            // often: its bytes stay as stored.
            if (e.tag == kTagIptcRecord && dir == &tree.main) {
                AppendItem(metadata, e.tag, kTiffUndefined, e.value);
                continue;
            }
            // The Orientation is one SHORT, however it was stored: a LONG one is taken as the SHORT
            // it should have been, and one with no value (or of another type) stays as an empty
            // item, so that a new file written from the picture states its Orientation once.
            if (e.tag == 274 && dir == &tree.main) {
                const int value = OrientationValueOf(tree, &e);
                std::vector<uint8_t> one;
                if (value >= 0) {
                    one.resize(2);
                    StoreLE16(one.data(), static_cast<uint16_t>(value));
                }
                AppendItem(metadata, e.tag, kTiffShort, one);
                continue;
            }
            AppendItem(metadata, e.tag, e.type, SwapToOrder(e.value, e.type, tree.bigEndian));
        }
    if (!tree.preview.empty())
        AppendItem(metadata, kTagThumbnailData, kTiffByte, tree.preview);
}

// The resolution a tag directory gives (282, 283, 296); a unit other than inch or centimetre
// gives none.
static void ResolutionOfTree(const TagTree& tree, CarriedMetadata* carried)
{
    const TagEntry* x = tree.main.Find(282);
    const TagEntry* y = tree.main.Find(283);
    const TagEntry* unit = tree.main.Find(296);
    if (!x || !y || x->type != kTiffRational || y->type != kTiffRational || x->value.size() < 8 || y->value.size() < 8)
        return;
    const uint16_t u = unit && unit->type == kTiffShort && unit->value.size() >= 2 ? tree.Load16(unit->value.data()) : 2;
    carried->resolutionUnit = u == 2 || u == 3 ? u : 0;
    carried->xNumerator = tree.Load32(x->value.data());
    carried->xDenominator = tree.Load32(x->value.data() + 4);
    carried->yNumerator = tree.Load32(y->value.data());
    carried->yDenominator = tree.Load32(y->value.data() + 4);
}

static void AppendBytesItem(ImageMetadata* metadata, uint32_t tag, uint16_t type, const uint8_t* bytes, size_t length)
{
    // A block in the file's own place replaces the same kind of block that a tag directory gave.
    auto& items = metadata->items;
    if (IsCarriedBlockTag(tag))
        items.erase(std::remove_if(items.begin(), items.end(), [&](const auto& item) { return item->tag == tag; }),
                    items.end());
    AppendItem(metadata, tag, type, std::vector<uint8_t>(bytes, bytes + length));
}

// Puts what a JPEG or PNG file holds beside its tag directories into the record's items.
static void AppendCarriedItems(const CarriedMetadata& carried, ImageMetadata* metadata)
{
    const auto bytes = [](const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); };
    if (!carried.xmp.empty())
        AppendBytesItem(metadata, kTagXmpPacket, kTiffByte, bytes(carried.xmp), carried.xmp.size());
    if (!carried.iptc.empty())
        AppendBytesItem(metadata, kTagIptcRecord, kTiffUndefined, carried.iptc.data(), carried.iptc.size());
    if (!carried.icc.empty())
        AppendBytesItem(metadata, kTagIccProfile, kTiffUndefined, carried.icc.data(), carried.icc.size());
    for (const std::string& comment : carried.comments)
        AppendBytesItem(metadata, kTagJpegComment, kTiffByte, bytes(comment), comment.size());
    for (const std::vector<uint8_t>& chunk : carried.pngTexts)
        AppendBytesItem(metadata, kTagPngText, kTiffUndefined, chunk.data(), chunk.size());
    if (carried.HasResolution()) {
        uint8_t value[18];
        StoreLE16(value, carried.resolutionUnit);
        StoreLE32(value + 2, carried.xNumerator);
        StoreLE32(value + 6, carried.xDenominator);
        StoreLE32(value + 10, carried.yNumerator);
        StoreLE32(value + 14, carried.yDenominator);
        AppendBytesItem(metadata, kTagResolution, kTiffUndefined, value, sizeof value);
    }
}

// The record's items that a new file keeps beside its tag directory.
static CarriedMetadata CarriedOfRecord(const ImageMetadata& metadata)
{
    CarriedMetadata carried;
    for (const auto& item : metadata.items) {
        const uint8_t* v = item->Value();
        const uint32_t n = item->length;
        switch (item->tag) {
        case kTagXmpPacket: carried.xmp.assign(reinterpret_cast<const char*>(v), n); break;
        case kTagIptcRecord: carried.iptc.assign(v, v + n); break;
        case kTagIccProfile: carried.icc.assign(v, v + n); break;
        case kTagJpegComment: carried.comments.emplace_back(reinterpret_cast<const char*>(v), n); break;
        case kTagPngText:
            if (n > 4)
                carried.pngTexts.emplace_back(v, v + n);
            break;
        case kTagResolution:
            if (n >= 18) {
                carried.resolutionUnit = LoadLE16(v);
                carried.xNumerator = LoadLE32(v + 2);
                carried.xDenominator = LoadLE32(v + 6);
                carried.yNumerator = LoadLE32(v + 10);
                carried.yDenominator = LoadLE32(v + 14);
            }
            break;
        default: break;
        }
    }
    // An XMP packet read from a TIFF directory may end with the NUL its writer added.
    while (!carried.xmp.empty() && carried.xmp.back() == '\0')
        carried.xmp.pop_back();
    return carried;
}

bool ImageMetadata::ReadFromFile(const std::filesystem::path& path)
{
    // A read describes this file alone: a field the file lacks must not keep the value of the file
    // read before, which a record reused from photo to photo would otherwise write into the next.
    Init();
    const int type = GetImageFileType(path);
    if (type == kImageFileRaw) {
        std::lock_guard<std::recursive_mutex> hold(LibRawLock());
        return ReadRawMetadata(path, this);
    }
    if (type == kImageFileTga) {
        CRasterImage image(kRasterTga);
        if (!image.LoadFile(path, kRasterTga))
            return false;
        FillFileFields(path, image.GetWidth(), image.GetHeight());
        return true;
    }
    std::vector<uint8_t> bytes;
    const bool read = type == kImageFileJpeg ? ReadJpegHead(path, &bytes)
                                             : ReadWholeFile(path, &bytes, kMaxMetadataFileBytes);
    if (!read)
        return false;
    const ContainerInfo info = InspectContainer(bytes.data(), bytes.size());
    FillFileFields(path, info.width, info.height);
    if (info.hasTree)
        AppendItemsFromTree(info.tree, this);
    CarriedMetadata carried;
    ReadCarriedMetadata(bytes.data(), bytes.size(), &carried);
    if (!carried.HasResolution() && info.hasTree)
        ResolutionOfTree(info.tree, &carried);
    AppendCarriedItems(carried, this);
    DecodeMetadataItems(this);
    // Cameras in Adobe RGB mode declare their files uncalibrated and name the Adobe RGB option
    // ("R03") in their interoperability directory; other writers say "uncalibrated" of any space.
    if (colorSpace == 0xFFFE && make && !make->empty() && info.hasTree && InteropNamesAdobeRgb(info.tree))
        colorSpace = 2;
    return true;
}

bool ImageMetadata::ReadForDecodedPicture(const std::filesystem::path& path)
{
    if (!ReadFromFile(path))
        return false;
    // Decoded pixels leave as sRGB where opening converted them by their embedded profile: that
    // profile kept with them would make every other viewer misread them, so the record drops it.
    // An RGB profile that could not be used left the pixels as they stand, and it stays their
    // file's own claim, as long as it is whole by its own header (what is cut short or claims bytes
    // it lacks would be copied broken into every new file); one of another colour model (a CMYK or
    // grey file's) was converted from or cannot describe RGB pixels, and goes. The verdict is the
    // open's own (ClassifyProfile over the profile as FindEmbeddedProfile takes it).
    for (size_t i = 0; i < items.size();) {
        MetadataItem& item = *items[i];
        bool keep = item.tag != kTagIccProfile;
        if (!keep) {
            std::vector<uint8_t> profile(item.Value(), item.Value() + item.length);
            const size_t whole = WholeProfileLength(profile.data(), profile.size());
            profile.resize(whole);
            const ProfileUse use = whole ? ClassifyProfile(profile) : ProfileUse::kUnusable;
            keep = whole && (use == ProfileUse::kSrgb || (use == ProfileUse::kUnusable && ProfileIsRgb(profile))) &&
                   (whole == item.length || item.SetData(profile.data(), static_cast<uint32_t>(whole)));
        }
        if (keep) {
            ++i;
            continue;
        }
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
        if (userComment > static_cast<int32_t>(i))
            --userComment;
    }
    const int type = GetImageFileType(path);
    MetadataItem* turn = nullptr;
    size_t xmp = items.size();
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i]->tag == 274)
            turn = items[i].get();
        else if (items[i]->tag == kTagXmp)
            xmp = i;
    }
    // The Orientation of the picture the decoder gives: JPEG, PNG and RAW pictures always stand
    // upright; a TIFF page as far as its codec turned it.
    uint16_t decoded = 0;
    if (type == kImageFileJpeg || type == kImageFilePng || type == kImageFileRaw) {
        decoded = 1;
    } else if (turn && type == kImageFileTiff) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file)
            return true;
        CRasterIOFile stream(file, true);
        decoded = DecodedTiffOrientation(&stream);
        if (decoded == 0 || (turn->length >= 2 && decoded == LoadLE16(turn->Value())))
            return true;
    } else {
        return true;
    }
    if (turn && !(turn->type == kTiffShort && turn->length == 2 && LoadLE16(turn->Value()) == decoded)) {
        uint8_t value[2];
        StoreLE16(value, decoded);
        turn->type = kTiffShort;
        turn->widthCode = WidthCodeOfType(kTiffShort);
        turn->SetData(value, 2);
    }
    if (turn || orientation != 0)
        orientation = decoded;
    if (xmp == items.size())
        return true;
    // The XMP packet's orientation spoke of the stored picture: a viewer that reads it would turn
    // the written one again.
    MetadataItem& packetItem = *items[xmp];
    const std::string packet(reinterpret_cast<const char*>(packetItem.Value()), packetItem.length);
    const std::string edited = WithoutXmpOrientation(packet);
    if (edited == packet ||
        packetItem.SetData(reinterpret_cast<const uint8_t*>(edited.data()), static_cast<uint32_t>(edited.size())))
        return true;
    // No room for the shorter packet: better none than one that turns the picture again.
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(xmp));
    if (userComment > static_cast<int32_t>(xmp))
        --userComment;
    return true;
}

std::u16string ItemTextToWide(const MetadataItem& item) { return BytesToWide(item.Value(), item.length); }

MetadataTime ParseExifDate(const char* text)
{
    int values[6] = {};
    char token[52];
    int tokenLength = 0;
    int position = 0;
    bool inToken = false;
    auto store = [&](int at) {
        token[tokenLength] = 0;
        const int value = std::atoi(token);
        if (at >= 0 && at < 6)
            values[at] = value;
        tokenLength = 0;
    };
    for (const char* p = text; p && *p; ++p) {
        if (*p == ':' || *p == ' ') {
            if (inToken) {
                store(position < 5 ? position : -1);
                ++position;
                inToken = false;
            }
            continue;
        }
        if (tokenLength == 51)
            break;
        token[tokenLength++] = *p;
        inToken = true;
    }
    if (inToken)
        store(5);
    MetadataTime t;
    const bool valid = values[0] >= 1980 && values[0] <= 2100 && values[1] >= 1 && values[1] <= 12 && values[2] >= 0 &&
                       values[2] <= 31 && values[3] >= 0 && values[3] <= 24 && values[4] >= 0 && values[4] <= 60 &&
                       values[5] >= 0 && values[5] <= 60;
    if (!valid)
        return t;
    t.year = static_cast<uint16_t>(values[0]);
    t.month = static_cast<uint16_t>(values[1]);
    t.day = static_cast<uint16_t>(values[2]);
    t.hour = static_cast<uint16_t>(values[3]);
    t.minute = static_cast<uint16_t>(values[4]);
    t.second = static_cast<uint16_t>(values[5]);
    return t;
}

void DecodeMetadataItems(ImageMetadata* md)
{
    md->itemBytes = 0;
    for (size_t index = 0; index < md->items.size(); ++index) {
        const MetadataItem& item = *md->items[index];
        const uint8_t* v = item.Value();
        const uint32_t n = item.length;
        const bool has16 = n >= 2, hasRational = n >= 8;
        bool counted = true;
        auto text = [&](std::optional<std::u16string>* field) { *field = ItemTextToWide(item); };
        switch (item.tag) {
        case 1: md->gpsLatitudeRef = n ? v[0] : 0; break;
        case 3: md->gpsLongitudeRef = n ? v[0] : 0; break;
        case 5: md->gpsAltitudeRef = n ? v[0] : 0; break;
        case 2:
        case 4:
            if (item.widthCode == kWidthRational && item.count == 3) {
                MetadataRational* dst = item.tag == 2 ? md->gpsLatitude : md->gpsLongitude;
                for (int i = 0; i < 3; ++i)
                    dst[i] = RationalAt(v + 8 * i);
            } else {
                counted = false;
            }
            break;
        case 6: if (hasRational) md->gpsAltitude = RationalAt(v); break;
        case 270: text(&md->description); break;
        case 271: text(&md->make); break;
        case 272: text(&md->model); break;
        case 305: text(&md->software); break;
        case 315: text(&md->artist); break;
        case 33432: text(&md->rightsNotice); break;
        case kTagKeywords: text(&md->keywords); break;
        case 274: if (has16) md->orientation = LoadLE16(v); counted = false; break;
        case 306: md->dateTime = ParseExifDate(reinterpret_cast<const char*>(v)); counted = false; break;
        case 33434: if (hasRational) md->exposureTime = RationalAt(v); break;
        case 33437: if (hasRational) md->fNumber = RationalAt(v); break;
        case 34850: if (has16) md->exposureProgram = LoadLE16(v); break;
        case 34855: if (has16) md->isoSpeed = LoadLE16(v); break;
        case 36867: md->dateTimeOriginal = ParseExifDate(reinterpret_cast<const char*>(v)); break;
        case 36868: md->dateTimeDigitized = ParseExifDate(reinterpret_cast<const char*>(v)); break;
        case 37377:
            counted = md->exposureTime.denominator == 0 && hasRational;
            if (counted) {
                const int32_t num = LoadLE32s(v), den = LoadLE32s(v + 4);
                if (den == 0) {
                    md->exposureTime = {};
                } else {
                    const double tv = static_cast<double>(num) / den;
                    const double shutter = 10000.0 / std::pow(2.0, tv) + 0.5;
                    // A value from the file can ask for any exponent: keep the result in range.
                    md->exposureTime = {shutter >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(shutter), 10000};
                }
            }
            break;
        case 37378:
            counted = md->fNumber.denominator == 0 && hasRational;
            if (counted) {
                const MetadataRational av = RationalAt(v);
                if (av.denominator == 0) {
                    md->fNumber = {};
                } else {
                    const double f = std::pow(2.0, static_cast<double>(av.numerator) / av.denominator / 2) * 10000 + 0.5;
                    md->fNumber = {f >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(f), 10000};
                }
            }
            break;
        case 37380: if (hasRational) md->exposureBias = {LoadLE32s(v), LoadLE32s(v + 4)}; break;
        case 37382: if (hasRational) md->subjectDistance = RationalAt(v); break;
        case 37386: if (hasRational) md->focalLength = RationalAt(v); break;
        case 37383: if (has16) md->meteringMode = LoadLE16(v); break;
        case 37384: if (has16) md->illuminant = LoadLE16(v); break;
        case 37385: if (has16) md->flash = LoadLE16(v); break;
        case 37500: md->ParseMakerNote(v, n); counted = false; break;
        case 37510: md->userComment = static_cast<int32_t>(index); break;
        case 40961:
            if (has16) {
                const uint16_t c = LoadLE16(v);
                md->colorSpace = c == 0xFFFF ? 0xFFFE : c;
            }
            break;
        case 41483: if (hasRational) md->flashEnergy = RationalAt(v); counted = false; break;
        default: counted = false; break;
        }
        if (counted)
            md->itemBytes += n + 12;
    }
}

void ImageMetadata::ParseMakerNote(const uint8_t* b, uint32_t n)
{
    if (!b || n < 2)
        return;
    uint8_t sig[11] = {};
    std::memcpy(sig, b, std::min<uint32_t>(n, 10));
    auto starts = [&](const char* word, size_t length) { return std::memcmp(sig, word, length) == 0; };
    if (starts("KDK", 3) || starts("VER", 3) || starts("IIII", 4) || starts("MMMM", 4) || starts("KC", 2) ||
        starts("MLY", 3))
        return;
    int64_t p = 0, r = n;
    bool nikon = false;
    if (starts("Nikon", 6)) {
        if (n < 18 || LoadBE16(b + 12) != 42)
            return;
        const uint32_t offset = LoadBE32(b + 14);
        p = 10 + static_cast<int64_t>(offset);
        r = static_cast<int64_t>(n) - 10 - offset;
        nikon = true;
    } else if (starts("OLYMPUS", 8) || starts("FUJIFILM", 8) || starts("SONY", 4) || starts("Panasonic", 10)) {
        p = 12;
        r = static_cast<int64_t>(n) - 12;
    } else if (starts("OLYMP", 6) || starts("LEICA", 6) || starts("Ricoh", 6) || starts("EPSON", 6)) {
        p = 8;
        r = static_cast<int64_t>(n) - 8;
    } else if (starts("AOC", 4) || starts("QVC", 4)) {
        p = 6;
        r = static_cast<int64_t>(n) - 6;
    }
    if (p < 0 || p + 2 > n)
        return;
    const uint32_t entries = LoadBE16(b + p);
    if (entries < 1 || entries > 100)
        return;
    int64_t at = p + 2;
    for (uint32_t i = 0; i < entries; ++i) {
        if (at + 12 > n)
            return;
        const uint16_t tag = LoadBE16(b + at);
        const uint32_t k = LoadBE32(b + at + 4);
        const uint32_t v = LoadBE32(b + at + 8);
        if (tag == 2 && nikon && isoSpeed == 0xFFFF) {
            isoSpeed = static_cast<uint16_t>(v & 0xFFFF);
            return;
        }
        if (tag == 4 && k >= 27 && k <= 34) {
            if (v != 0x7FFF && isoSpeed == 0xFFFF) {
                const double iso = 50.0 * std::pow(2.0, v / 32.0 - 4.0);
                isoSpeed = iso >= 65535.0 ? 0xFFFF : static_cast<uint16_t>(iso);
            }
            return;
        }
        at += 8 + static_cast<int64_t>(k);
        r -= 8 + static_cast<int64_t>(k);
        if (r <= 0)
            return;
    }
}

bool ReadRawMetadata(const std::filesystem::path& path, ImageMetadata* md)
{
    std::lock_guard<std::recursive_mutex> hold(LibRawLock());
    RawFileFacts facts;
    if (!ReadRawFileFacts(path, &facts))
        return false;
    auto widen = [](const std::string& bytes) {
        std::u16string text;
        for (size_t i = 0; i < bytes.size() && i < 1023; ++i)
            text.push_back(static_cast<char16_t>(static_cast<int16_t>(static_cast<int8_t>(bytes[i]))));
        return text;
    };
    if (!facts.make.empty())
        md->make = widen(facts.make);
    if (!facts.model.empty())
        md->model = widen(facts.model);
    md->flash = facts.flashUsed != 0.0f ? 1 : 0;
    md->exposureBias = {static_cast<int32_t>(facts.canonEv * 10000 + 0.5), 10000};
    if (facts.isoSpeed > 0)
        md->isoSpeed = static_cast<uint16_t>(std::min(facts.isoSpeed, 65535.0f));
    if (facts.shutter > 0)
        md->exposureTime = {ScaledRational(facts.shutter), 10000};
    if (facts.aperture > 0)
        md->fNumber = {ScaledRational(facts.aperture), 10000};
    if (facts.focalLength > 0)
        md->focalLength = {ScaledRational(facts.focalLength), 10000};
    if (facts.flip != 0)
        md->orientation = static_cast<uint16_t>(OrientationOfRawFlip(facts.flip));
    if (facts.width)
        md->width = facts.width;
    if (facts.height)
        md->height = facts.height;
    if (facts.gps[1] != 0) {
        for (int i = 0; i < 3; ++i) {
            md->gpsLatitude[i] = {facts.gps[2 * i], facts.gps[2 * i + 1]};
            md->gpsLongitude[i] = {facts.gps[6 + 2 * i], facts.gps[7 + 2 * i]};
        }
        md->gpsAltitude = {facts.gps[18], facts.gps[19]};
        md->gpsLatitudeRef = static_cast<uint8_t>(facts.gps[29]);
        md->gpsLongitudeRef = static_cast<uint8_t>(facts.gps[30]);
        md->gpsAltitudeRef = static_cast<uint8_t>(facts.gps[31]);
    }
    md->dateTimeOriginal = md->dateTimeDigitized = BrokenDownUtc(facts.timestamp);
    md->dateTimeOriginal.dayOfWeek = md->dateTimeDigitized.dayOfWeek = 0;
    return true;
}

bool ApplyFieldsToTree(const ImageMetadata& md, TagTree* tree, bool declareSrgb)
{
    // A field is written only when it differs from what the tree's own tags decode to. Values the
    // fields cannot hold (ISO 65535, dates before 1980, 0/0 rationals, an aperture known only as
    // APEX, an ISO from the maker note) decode the same way as the record that was read from them,
    // so they stay exactly as stored until someone edits that field.
    ImageMetadata stored;
    AppendItemsFromTree(*tree, &stored);
    DecodeMetadataItems(&stored);
    TreeEditor edit{tree};
    bool changed = false;
    const auto text = [&](uint16_t tag, const std::optional<std::u16string>& value,
                          const std::optional<std::u16string>& old) {
        if (value != old)
            changed |= edit.PutText(tag, value);
    };
    const auto shortValue = [&](uint16_t tag, uint16_t value, uint16_t old) {
        if (value != old)
            changed |= edit.PutShort(tag, value);
    };
    const auto rational = [&](uint16_t tag, const MetadataRational& value, const MetadataRational& old) {
        if (value == old)
            return false;
        changed |= edit.PutRational(tag, kTiffRational, value.numerator, value.denominator);
        return true;
    };
    const auto date = [&](uint16_t tag, const MetadataTime& value, const MetadataTime& old) {
        if (!SameStoredDate(value, old))
            changed |= edit.PutDate(tag, value);
    };
    text(271, md.make, stored.make);
    text(305, md.software, stored.software);
    text(272, md.model, stored.model);
    text(270, md.description, stored.description);
    text(315, md.artist, stored.artist);
    text(33432, md.rightsNotice, stored.rightsNotice);
    // A stand-in value (APEX aperture, shutter speed) goes when the value it stands for changes.
    if (rational(33437, md.fNumber, stored.fNumber))
        changed |= edit.Remove(37378);
    if (rational(33434, md.exposureTime, stored.exposureTime))
        changed |= edit.Remove(37377);
    shortValue(34855, md.isoSpeed, stored.isoSpeed);
    shortValue(34850, md.exposureProgram, stored.exposureProgram);
    if (md.exposureBias != stored.exposureBias)
        changed |= edit.PutRational(37380, kTiffSRational, static_cast<uint32_t>(md.exposureBias.numerator),
                                    static_cast<uint32_t>(md.exposureBias.denominator));
    shortValue(37383, md.meteringMode, stored.meteringMode);
    shortValue(37385, md.flash, stored.flash);
    rational(37386, md.focalLength, stored.focalLength);
    rational(37382, md.subjectDistance, stored.subjectDistance);
    text(static_cast<uint16_t>(kTagKeywords), md.keywords, stored.keywords);
    date(36868, md.dateTimeDigitized, stored.dateTimeDigitized);
    date(36867, md.dateTimeOriginal, stored.dateTimeOriginal);
    date(306, md.dateTime, stored.dateTime);
    if (declareSrgb)
        changed |= edit.PutShort(40961, 1);
    return changed;
}

static bool IsWritableType(int type)
{
    return type == kImageFileJpeg || type == kImageFilePng || type == kImageFileTiff;
}

// The file's container and its tag tree to edit (empty when it has none); false for containers
// that keep no metadata here and TIFF files whose directory cannot be read.
static bool TreeOfBytes(const std::vector<uint8_t>& file, ContainerInfo* info)
{
    *info = InspectContainer(file.data(), file.size());
    if (info->kind == ContainerKind::Other || (info->kind == ContainerKind::Tiff && !info->hasTree))
        return false;
    if (!info->hasTree)
        info->tree = TagTree{};
    return true;
}

static bool LoadTreeForWriting(const std::filesystem::path& path, std::vector<uint8_t>* file, ContainerInfo* info)
{
    return ReadWholeFile(path, file, kMaxMetadataFileBytes) && TreeOfBytes(*file, info);
}

static bool StoreTree(const std::filesystem::path& path, const std::vector<uint8_t>& file, const TagTree& tree)
{
    std::vector<uint8_t> rewritten;
    std::string error;
    if (!ReplaceTagTree(file, tree, &rewritten, &error))
        return false;
    return rewritten == file || ReplaceFileContents(path, rewritten);
}

static bool StoreTreeInBytes(std::vector<uint8_t>* file, const TagTree& tree)
{
    std::vector<uint8_t> rewritten;
    std::string error;
    if (!ReplaceTagTree(*file, tree, &rewritten, &error))
        return false;
    file->swap(rewritten);
    return true;
}

// Tags that say how the pixels of a file are stored (sizes, samples, bits, compression and its
// tables, colour map, strips and tiles, chroma subsampling and siting). Each belongs to the file
// that holds those pixels: set on a file encoded anew, another file's values would make a reader
// decode its data wrongly or not at all.
constexpr uint16_t kPixelLayoutTags[] = {
    254, 255, 256, 257, 258, 259, 262, 263, 264, 265, 266, 273, 277, 278, 279, 280, 281, 284, 288, 289, 290,
    291, 292, 293, 317, 320, 321, 322, 323, 324, 325, 330, 332, 333, 334, 336, 338, 339, 340, 341, 342, 347,
    512, 513, 514, 515, 517, 518, 519, 520, 521, 530, 531, 32995, 32996, 32997, 32998,
};

static bool IsPixelLayoutTag(uint32_t tag)
{
    return std::find(std::begin(kPixelLayoutTags), std::end(kPixelLayoutTags), tag) != std::end(kPixelLayoutTags);
}

// What the writer of a new file states about the pixels it encoded, as a reader of its EXIF
// expects to find it: the EXIF and Flashpix versions the directory follows, and in a JPEG the
// resolution (from its JFIF density), the chroma siting, the components and the pixel size. A
// TIFF file's own directory already holds its resolution.
static void PutEncoderTags(const ContainerInfo& info, TagTree* tree)
{
    TreeEditor edit{tree};
    const auto bytes = [](std::initializer_list<uint8_t> values) { return std::vector<uint8_t>(values); };
    edit.Set(36864, kTiffUndefined, 4, bytes({'0', '2', '3', '0'}));
    edit.Set(40960, kTiffUndefined, 4, bytes({'0', '1', '0', '0'}));
    if (info.kind != ContainerKind::Jpeg)
        return;
    const auto rational = [](uint32_t numerator) {
        std::vector<uint8_t> value(8);
        StoreLE32(value.data(), numerator);
        StoreLE32(value.data() + 4, 1);
        return value;
    };
    const auto shortValue = [](uint16_t v) {
        std::vector<uint8_t> value(2);
        StoreLE16(value.data(), v);
        return value;
    };
    const bool density = info.densityUnit == 1 || info.densityUnit == 2;
    edit.Set(282, kTiffRational, 1, rational(density ? info.xDensity : 72));
    edit.Set(283, kTiffRational, 1, rational(density ? info.yDensity : 72));
    edit.Set(296, kTiffShort, 1, shortValue(info.densityUnit == 2 ? 3 : 2));
    // The codec samples chroma at the centre of each block of luma samples.
    if (info.components == 3)
        edit.Set(531, kTiffShort, 1, shortValue(1));
    edit.Set(37121, kTiffUndefined, 4, info.components == 1 ? bytes({1, 0, 0, 0}) : bytes({1, 2, 3, 0}));
    edit.Set(40962, kTiffShort, 1, shortValue(static_cast<uint16_t>(info.width)));
    edit.Set(40963, kTiffShort, 1, shortValue(static_cast<uint16_t>(info.height)));
}

// Every stored item (less the embedded preview and whatever describes the old file's pixels), then
// the fields, declaring sRGB, then what the encoder states about the new pixels.
static void PutAllItems(const ImageMetadata& metadata, const ContainerInfo& info, TagTree* tree)
{
    TreeEditor edit{tree};
    const bool tiff = info.kind == ContainerKind::Tiff;
    for (const auto& item : metadata.items) {
        if (item->tag == kTagThumbnailData || item->tag > 0xFFFF || TiffTypeSize(item->type) == 0 ||
            IsExcludedMetadataTag(item->tag) || IsPixelLayoutTag(item->tag))
            continue;
        // A JPEG or PNG keeps these in segments or chunks of their own, where readers look for
        // them (WriteCarriedMetadata); only a TIFF file keeps them in its directory.
        if (IsCarriedBlockTag(item->tag) && !tiff)
            continue;
        std::vector<uint8_t> value(item->Value(), item->Value() + item->length);
        if (item->tag == kTagIptcRecord) {
            // The record's bytes as they are, never turned to the directory's byte order. In a
            // little-endian directory as LONG values, as TIFF readers expect the record, padded to
            // whole values; in a big-endian one as bytes, since readers that take LONG values in
            // the file's order would reverse every four of them. The count is taken before the
            // value is handed over: the argument that moves it may be evaluated first.
            uint16_t type = kTiffUndefined;
            if (!tree->bigEndian) {
                type = kTiffLong;
                value.resize((value.size() + 3) & ~size_t{3}, 0);
            }
            const auto count = static_cast<uint32_t>(value.size() / TiffTypeSize(type));
            tree->main.Set(kTagIptcRecord, type, count, std::move(value));
            continue;
        }
        // A part element at the end (a damaged project item) is no value of the type.
        const uint32_t count = item->length / TiffTypeSize(item->type);
        if (count == 0)
            continue;
        value.resize(static_cast<size_t>(count) * TiffTypeSize(item->type));
        edit.Set(static_cast<uint16_t>(item->tag), item->type, count, std::move(value));
    }
    // A TIFF file keeps its resolution in its own directory (a JPEG's follows its JFIF density).
    const CarriedMetadata carried = CarriedOfRecord(metadata);
    if (tiff && carried.HasResolution()) {
        const auto rational = [](uint32_t numerator, uint32_t denominator) {
            std::vector<uint8_t> value(8);
            StoreLE32(value.data(), numerator);
            StoreLE32(value.data() + 4, denominator);
            return value;
        };
        std::vector<uint8_t> unit(2);
        StoreLE16(unit.data(), carried.resolutionUnit);
        edit.Set(282, kTiffRational, 1, rational(carried.xNumerator, carried.xDenominator));
        edit.Set(283, kTiffRational, 1, rational(carried.yNumerator, carried.yDenominator));
        edit.Set(296, kTiffShort, 1, std::move(unit));
    }
    // The embedded preview would no longer match the new pixels.
    tree->preview.clear();
    tree->hasSecond = false;
    tree->second.entries.clear();
    ApplyFieldsToTree(metadata, tree, true);
    PutEncoderTags(info, tree);
}

bool ImageMetadata::WriteFieldsToFile(const std::filesystem::path& path) const
{
    if (!IsWritableType(GetImageFileType(path)))
        return false;
    std::vector<uint8_t> file;
    ContainerInfo info;
    if (!LoadTreeForWriting(path, &file, &info))
        return false;
    // An unchanged file is not rewritten: no new EXIF block, no new modification time.
    if (!ApplyFieldsToTree(*this, &info.tree, false))
        return true;
    return StoreTree(path, file, info.tree);
}

bool ImageMetadata::WriteAllToFile(const std::filesystem::path& path) const
{
    if (!IsWritableType(GetImageFileType(path)))
        return true;
    std::vector<uint8_t> file;
    if (!ReadWholeFile(path, &file, kMaxMetadataFileBytes))
        return false;
    std::vector<uint8_t> rewritten = file;
    if (!ApplyAllToBytes(&rewritten))
        return false;
    return rewritten == file || ReplaceFileContents(path, rewritten);
}

bool ImageMetadata::ApplyFieldsToBytes(std::vector<uint8_t>* file) const
{
    ContainerInfo info;
    if (!file || !TreeOfBytes(*file, &info))
        return false;
    // A file the program has just encoded: declared sRGB, with what its encoder states.
    ApplyFieldsToTree(*this, &info.tree, true);
    PutEncoderTags(info, &info.tree);
    return StoreTreeInBytes(file, info.tree);
}

bool ImageMetadata::ApplyAllToBytes(std::vector<uint8_t>* file) const
{
    ContainerInfo info;
    if (!file || !TreeOfBytes(*file, &info))
        return false;
    // Segments and chunks first: a JPEG's EXIF resolution follows the JFIF density they set.
    std::vector<uint8_t> withBlocks;
    const CarriedMetadata carried = CarriedOfRecord(*this);
    if (info.kind != ContainerKind::Tiff && !carried.Empty()) {
        std::string error;
        if (!WriteCarriedMetadata(*file, carried, &withBlocks, &error) || !TreeOfBytes(withBlocks, &info))
            return false;
    } else {
        withBlocks = *file;
    }
    PutAllItems(*this, info, &info.tree);
    if (!StoreTreeInBytes(&withBlocks, info.tree))
        return false;
    file->swap(withBlocks);
    return true;
}

static std::u16string LowerAscii(std::u16string text)
{
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return text;
}

bool ImageMetadata::AddKeyword(const std::filesystem::path& path, const std::u16string& keyword)
{
    if (!ReadFromFile(path) || keyword.empty())
        return false;
    if (keyword.size() > 32 || keyword.find(u' ') != std::u16string::npos)
        return true;
    std::u16string combined = keyword;
    if (keywords && !keywords->empty()) {
        if (keywords->size() + keyword.size() + 1 > 255)
            return false;
        if (LowerAscii(*keywords).find(LowerAscii(keyword)) != std::u16string::npos)
            return false;
        combined = *keywords + u" " + keyword;
    }
    keywords = combined;
    return WriteFieldsToFile(path);
}

bool ImageMetadata::Serialize(BlockStream* stream, bool load)
{
    if (!load) {
        for (const auto& item : items) {
            uint8_t header[18];
            StoreLE32(header, item->tag);
            StoreLE32(header + 4, item->widthCode);
            StoreLE16(header + 8, item->type);
            StoreLE32(header + 10, item->count);
            StoreLE32(header + 14, item->length);
            if (!stream->Write(header, sizeof(header)) || !stream->Write(item->Value(), item->length))
                return false;
        }
        return true;
    }
    // The project's items alone make the record, as a file's tags make a record read from it.
    Init();
    std::vector<uint8_t> scratch(kMetadataScratchBytes);
    for (;;) {
        uint8_t header[18];
        if (stream->Read(header, sizeof(header)) != sizeof(header))
            break;
        const uint32_t length = LoadLE32(header + 14);
        // A length beyond the scratch buffer or the data left can only be damage: the list ends.
        if (length == 0 || length > kMetadataScratchBytes || length > stream->Remaining())
            break;
        if (stream->Read(scratch.data(), length) != length)
            break;
        auto item = std::make_unique<MetadataItem>();
        item->tag = LoadLE32(header);
        item->widthCode = LoadLE32(header + 4);
        item->type = LoadLE16(header + 8);
        if (!item->SetData(scratch.data(), length))
            break;
        items.push_back(std::move(item));
    }
    DecodeMetadataItems(this);
    return true;
}

uint32_t ImageMetadata::EstimateSize(int policy) const
{
    if (policy == 1)
        return 256 + itemBytes;
    if (policy != 2)
        return 256;
    uint64_t total = 256;
    for (const auto& item : items)
        if (item->tag != kTagThumbnailData)
            total += item->length + 12;
    return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}
