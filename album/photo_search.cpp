#include "album/photo_search.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "album/tag_words.h"
#include "formats/image_codec.h"

namespace {

int32_t TruncatedTimes10000(double degrees)
{
    const double value = degrees * 10000.0;
    if (!std::isfinite(value)) return 0;
    return static_cast<int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

std::u16string_view FixedText(const char* field, size_t capacity, char16_t* buffer)
{
    size_t length = 0;
    while (length < capacity && field[length] != 0) {
        buffer[length] = static_cast<unsigned char>(field[length]);
        ++length;
    }
    return {buffer, length};
}

bool TagWordsMatch(const TagWordList& wanted, int wantedCount, const TagWordList& have, int haveCount, bool all)
{
    for (int w = 0; w < wantedCount; ++w) {
        bool found = false;
        for (int h = 0; h < haveCount && !found; ++h)
            found = EqualIgnoringAsciiCase(wanted[w].View(), have[h].View());
        if (found && !all) return true;
        if (!found && all) return false;
    }
    return all;
}

// The tag tests of a node and the catalogs above it, split once per search.
struct TagChain {
    struct Link {
        TagWordList words;
        int count;
        bool all;
    };
    std::vector<Link> links;
    bool anyWords = false;

    explicit TagChain(const CSearchNode& node)
    {
        for (const CSearchNode* at = &node; at != nullptr;) {
            Link link;
            link.count = SplitTagWords(at->criteria.TagText(), &link.words);
            link.all = at->criteria.allTags == 1;
            anyWords = anyWords || link.count > 0;
            links.push_back(link);
            const auto* up = dynamic_cast<const CSearchNode*>(at->parent);
            at = (up != nullptr && up->isCatalog) ? up : nullptr;
        }
    }

    bool Matches(std::u16string_view photoTags) const
    {
        if (!anyWords) return true;
        TagWordList have;
        const int haveCount = SplitTagWords(photoTags, &have);
        for (const Link& link : links) {
            if (link.count == 0) continue;
            if (haveCount == 0) return false;
            if (!TagWordsMatch(link.words, link.count, have, haveCount, link.all)) return false;
        }
        return true;
    }
};

}  // namespace

std::u16string SearchFileName(std::u16string_view path)
{
    const size_t slash = path.rfind(u'/');
    std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind(u'.');
    if (dot != std::u16string_view::npos) name = name.substr(0, dot);
    std::u16string upper(name.substr(0, 256));
    for (char16_t& c : upper)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return upper;
}

bool MatchPhotoRecord(const PhotoRecord& record, std::u16string_view fileName, int fileType,
                      const SearchCriteria& block)
{
    const bool exif = record.HasExif();
    char16_t makeBuffer[16], modelBuffer[32];
    const std::u16string_view make = FixedText(record.make, 16, makeBuffer);
    const std::u16string_view model = FixedText(record.model, 32, modelBuffer);
    const int32_t noExif = 65535;
    const int32_t values[kCriteriaSlotCount] = {
        0,
        fileType,
        record.width,
        record.height,
        std::max(record.width, record.height),
        record.height < record.width ? 1 : 0,
        static_cast<int32_t>(std::min<uint32_t>(record.fileLength, std::numeric_limits<int32_t>::max())),
        exif ? 1 : 0,
        exif ? record.Year() * 10000 + record.Month() * 100 + record.Day() : 0,
        0,
        0,
        exif ? record.exifBits & 3 : noExif,
        exif ? (record.exifBits >> 2) & 15 : noExif,
        exif ? (record.exifBits >> 6) & 3 : noExif,
        exif ? record.isoBy50 : noExif,
        record.fNumberBy10,
        record.exposureDenominator == 0
            ? 0
            : static_cast<int32_t>(int64_t{record.exposureNumerator} * 10000 / record.exposureDenominator),
        record.extraExif & 7,
        (record.extraExif >> 3) & 3,
        (record.extraExif >> 5) & 1,
        (record.extraExif >> 6) & 1,
        (record.extraExif >> 7) & 1,
        0,
        TruncatedTimes10000(record.latitude),
        TruncatedTimes10000(record.longitude),
    };
    for (int k = 0; k < kCriteriaSlotCount; ++k) {
        if (k == kSlotUnused) continue;
        const CriteriaSlot& slot = block.slots[k];
        if (slot.mode == kCriteriaAny) continue;
        const std::u16string_view* text = k == kSlotFileName ? &fileName
                                          : k == kSlotMake   ? &make
                                          : k == kSlotModel  ? &model
                                                             : nullptr;
        if (!slot.Matches(values[k], text)) return false;
    }
    return true;
}

bool MatchPhotoTags(std::u16string_view photoTags, const CSearchNode& node)
{
    return TagChain(node).Matches(photoTags);
}

int SearchPhotoDatabase(CSearchNode* node, const SearchCallbacks& callbacks, int maxMatches)
{
    if (node == nullptr || !node->hasCriteria) return 0;
    SearchCriteria block;
    node->CollectCriteria(&block);
    const TagChain tags(*node);
    std::u16string path, photoTags;
    path.reserve(kMaxIndexedPathUnits);
    photoTags.reserve(kMaxIndexedPathUnits);

    std::lock_guard lock(PhotoDatabaseLock);
    node->matchCount = 0;
    const uint8_t* blob = PhotoDatabase::Data();
    const size_t size = PhotoDatabase::Size();
    size_t offset = 0;
    while (offset + kPhotoRecordHeaderBytes <= size && IsSoundPhotoRecord(blob + offset, size - offset) &&
           node->matchCount < maxMatches) {
        const PhotoRecord record = ReadPhotoRecordHeader(blob + offset);
        path.resize(record.pathBytes / 2);
        std::memcpy(path.data(), blob + offset + kPhotoRecordHeaderBytes, record.pathBytes);
        const int type = GetImageFileTypeOfText(path);
        if (MatchPhotoRecord(record, SearchFileName(path), type, block)) {
            photoTags.resize(record.tagBytes / 2);
            std::memcpy(photoTags.data(), blob + offset + kPhotoRecordHeaderBytes + record.pathBytes, record.tagBytes);
            if (tags.Matches(photoTags)) {
                ++node->matchCount;
                if (callbacks.add) callbacks.add(path, type);
            }
        }
        if (callbacks.progress) callbacks.progress(static_cast<int>(uint64_t{offset} * 100 / size));
        offset += record.Length();
    }
    return node->matchCount;
}

std::vector<GpsPosition> PhotoDatabasePositions()
{
    std::vector<GpsPosition> positions;
    std::lock_guard lock(PhotoDatabaseLock);
    const uint8_t* blob = PhotoDatabase::Data();
    const size_t size = PhotoDatabase::Size();
    for (size_t offset = 0; offset + kPhotoRecordHeaderBytes <= size && IsSoundPhotoRecord(blob + offset, size - offset);) {
        const PhotoRecord record = ReadPhotoRecordHeader(blob + offset);
        if (record.latitude != 0)
            positions.push_back(GpsPosition{record.latitude, record.longitude});
        offset += record.Length();
    }
    return positions;
}
