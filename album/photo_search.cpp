#include "album/photo_search.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "album/tag_words.h"
#include "core/parallel_rows.h"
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

// The file name slot 0 tests: after the last '/', before the last '.', at most 256 units, a to z
// upper-cased; written to `out`, its length returned.
constexpr size_t kSearchNameUnits = 256;

size_t UpperFileName(std::u16string_view path, char16_t* out)
{
    const size_t slash = path.rfind(u'/');
    std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind(u'.');
    if (dot != std::u16string_view::npos) name = name.substr(0, dot);
    const size_t length = std::min(name.size(), kSearchNameUnits);
    for (size_t i = 0; i < length; ++i) {
        const char16_t c = name[i];
        out[i] = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    }
    return length;
}

// The value slot k tests; the text slots (file name, make, model) and the unused one have 0.
int32_t SlotValue(const PhotoRecord& record, int k, int fileType)
{
    const bool exif = record.HasExif();
    constexpr int32_t kNoExif = 65535;
    switch (k) {
    case kSlotFileType: return fileType;
    case kSlotWidth: return record.width;
    case kSlotHeight: return record.height;
    case kSlotLongerSide: return std::max(record.width, record.height);
    case kSlotLandscape: return record.height < record.width ? 1 : 0;
    case kSlotFileLength:
        return static_cast<int32_t>(std::min<uint32_t>(record.fileLength, std::numeric_limits<int32_t>::max()));
    case kSlotHasExif: return exif ? 1 : 0;
    // A dated photo without camera fields (a scan, an export) is found by its date all the same:
    // the tree's year and month nodes list it.
    case kSlotDate: return record.Year() * 10000 + record.Month() * 100 + record.Day();
    case kSlotColorSpace: return exif ? record.exifBits & 3 : kNoExif;
    case kSlotMetering: return exif ? (record.exifBits >> 2) & 15 : kNoExif;
    case kSlotFlash: return exif ? (record.exifBits >> 6) & 3 : kNoExif;
    case kSlotIso: return exif ? record.isoBy50 : kNoExif;
    case kSlotFNumber: return record.fNumberBy10;
    case kSlotExposure:
        return record.exposureDenominator == 0
                   ? 0
                   : static_cast<int32_t>(int64_t{record.exposureNumerator} * 10000 / record.exposureDenominator);
    case kSlotExtra0: return record.extraExif & 7;
    case kSlotExtra1: return (record.extraExif >> 3) & 3;
    case kSlotExtra2: return (record.extraExif >> 5) & 1;
    case kSlotExtra3: return (record.extraExif >> 6) & 1;
    case kSlotExtra4: return (record.extraExif >> 7) & 1;
    case kSlotLatitude: return TruncatedTimes10000(record.latitude);
    case kSlotLongitude: return TruncatedTimes10000(record.longitude);
    default: return 0;
    }
}

bool IsTextSlot(int k)
{
    return k == kSlotFileName || k == kSlotMake || k == kSlotModel;
}

// A search block made ready once per search: the slots that can fail, the word slots with their
// words split, and whether some slot can never pass (so no record matches). Each record then takes
// only the values and texts its slots test, the numbers first; the answer is MatchPhotoRecord's.
struct PreparedBlock {
    struct Condition {
        int slot;
        CriteriaSlot condition;
    };
    struct WordCondition {
        int slot;
        TagWordList words;
        int count;
    };
    std::vector<Condition> numbers;
    std::vector<WordCondition> texts;
    bool never = false;

    explicit PreparedBlock(const SearchCriteria& block)
    {
        for (int k = 0; k < kCriteriaSlotCount; ++k) {
            if (k == kSlotUnused) continue;
            const CriteriaSlot& slot = block.slots[k];
            switch (slot.mode) {
            case kCriteriaAny:
            case kCriteriaFlags:
                break;
            case kCriteriaEqual:
            case kCriteriaRange:
            case kCriteriaDateRange:
            case kCriteriaNear:
                numbers.push_back({k, slot});
                break;
            case kCriteriaWords: {
                WordCondition words{k, {}, 0};
                words.count = SplitTagWords(slot.Text(), &words.words);
                if (words.count == 0) break;
                // Words against a field that has no text fail every record.
                if (!IsTextSlot(k)) never = true;
                else texts.push_back(words);
                break;
            }
            default:
                never = true;
                break;
            }
        }
    }

    // `texts` is the record's bytes after its header; `pathBuffer` takes the path (up to 948
    // units). On a match *fileType is the path's ImageFileType.
    bool Matches(const PhotoRecord& record, const uint8_t* texts, char16_t* pathBuffer, int* fileType) const
    {
        std::u16string_view path;
        const auto pathView = [&] {
            if (path.data() == nullptr) {
                std::memcpy(pathBuffer, texts, record.pathBytes);
                path = {pathBuffer, record.pathBytes / 2u};
            }
            return path;
        };
        bool typeKnown = false;
        for (const Condition& c : numbers) {
            int32_t value;
            if (c.slot == kSlotFileType) {
                *fileType = GetImageFileTypeOfText(pathView());
                typeKnown = true;
                value = *fileType;
            } else {
                value = SlotValue(record, c.slot, 0);
            }
            if (!c.condition.Matches(value, nullptr)) return false;
        }
        for (const WordCondition& c : this->texts) {
            char16_t buffer[kSearchNameUnits];
            std::u16string_view text;
            if (c.slot == kSlotFileName) text = {buffer, UpperFileName(pathView(), buffer)};
            else if (c.slot == kSlotMake) text = FixedText(record.make, 16, buffer);
            else text = FixedText(record.model, 32, buffer);
            for (int w = 0; w < c.count; ++w) {
                const std::u16string_view word = c.words[w].View();
                if (text.find(word) == std::u16string_view::npos && !EqualIgnoringAsciiCase(text, word))
                    return false;
            }
        }
        if (!typeKnown) *fileType = GetImageFileTypeOfText(pathView());
        return true;
    }
};

// Records tested by one task of the parallel walk.
constexpr size_t kSearchChunkRecords = 2048;

}  // namespace

std::u16string SearchFileName(std::u16string_view path)
{
    char16_t name[kSearchNameUnits];
    return std::u16string(name, UpperFileName(path, name));
}

bool MatchPhotoRecord(const PhotoRecord& record, std::u16string_view fileName, int fileType,
                      const SearchCriteria& block)
{
    char16_t makeBuffer[16], modelBuffer[32];
    const std::u16string_view make = FixedText(record.make, 16, makeBuffer);
    const std::u16string_view model = FixedText(record.model, 32, modelBuffer);
    for (int k = 0; k < kCriteriaSlotCount; ++k) {
        if (k == kSlotUnused) continue;
        const CriteriaSlot& slot = block.slots[k];
        if (slot.mode == kCriteriaAny) continue;
        const std::u16string_view* text = k == kSlotFileName ? &fileName
                                          : k == kSlotMake   ? &make
                                          : k == kSlotModel  ? &model
                                                             : nullptr;
        if (!slot.Matches(SlotValue(record, k, fileType), text)) return false;
    }
    return true;
}

bool MatchPhotoTags(std::u16string_view photoTags, const CSearchNode& node)
{
    return TagChain(node).Matches(photoTags);
}

int SearchPhotoDatabase(CSearchNode* node, const SearchCallbacks& callbacks, int maxMatches, int* allMatches)
{
    if (allMatches) *allMatches = 0;
    if (node == nullptr || !node->hasCriteria) return 0;
    SearchCriteria block;
    node->CollectCriteria(&block);
    const PreparedBlock prepared(block);
    const TagChain tags(*node);

    std::lock_guard lock(PhotoDatabaseLock);
    node->matchCount = 0;
    const uint8_t* blob = PhotoDatabase::Data();
    const size_t size = PhotoDatabase::Size();

    // Where every chunk of records starts, and where the sound records end: the walk stops at the
    // first record that is not sound, as a load does.
    std::vector<size_t> chunkStarts;
    size_t walkedEnd = 0;
    for (size_t records = 0; walkedEnd + kPhotoRecordHeaderBytes <= size &&
                             IsSoundPhotoRecord(blob + walkedEnd, size - walkedEnd);
         ++records) {
        if (records % kSearchChunkRecords == 0) chunkStarts.push_back(walkedEnd);
        walkedEnd += ReadPhotoRecordHeader(blob + walkedEnd).Length();
    }
    const auto chunkCount = static_cast<int64_t>(chunkStarts.size());

    // The chunks are tested on all cores, each band in record order and stopping once it alone has
    // the most a search lists; the matches are then taken chunk by chunk, so the photos listed and
    // their order are those of a walk from the start.
    struct Match {
        size_t offset;
        int fileType;
    };
    std::vector<std::vector<Match>> found(static_cast<size_t>(chunkCount));
    const int bandLimit = allMatches ? std::numeric_limits<int>::max() : maxMatches;
    if (bandLimit > 0 && !prepared.never) {
        ParallelRows(chunkCount, 1, [&](int64_t first, int64_t end) {
            char16_t pathBuffer[kMaxIndexedPathUnits], tagBuffer[kMaxIndexedPathUnits];
            int bandMatches = 0;
            for (int64_t chunk = first; chunk < end && bandMatches < bandLimit; ++chunk) {
                const size_t stop = chunk + 1 < chunkCount ? chunkStarts[static_cast<size_t>(chunk + 1)] : walkedEnd;
                std::vector<Match>& matches = found[static_cast<size_t>(chunk)];
                for (size_t offset = chunkStarts[static_cast<size_t>(chunk)]; offset < stop && bandMatches < bandLimit;) {
                    const PhotoRecord record = ReadPhotoRecordHeader(blob + offset);
                    const uint8_t* texts = blob + offset + kPhotoRecordHeaderBytes;
                    int fileType = kImageFileNone;
                    if (prepared.Matches(record, texts, pathBuffer, &fileType)) {
                        std::u16string_view photoTags;
                        if (tags.anyWords) {
                            std::memcpy(tagBuffer, texts + record.pathBytes, record.tagBytes);
                            photoTags = {tagBuffer, record.tagBytes / 2u};
                        }
                        if (tags.Matches(photoTags)) {
                            matches.push_back({offset, fileType});
                            ++bandMatches;
                        }
                    }
                    offset += record.Length();
                }
            }
        });
    }
    if (allMatches)
        for (const std::vector<Match>& matches : found)
            *allMatches += static_cast<int>(matches.size());

    std::u16string path;
    path.reserve(kMaxIndexedPathUnits);
    const auto report = [&](const Match& match) {
        ++node->matchCount;
        if (!callbacks.add) return;
        const PhotoRecord record = ReadPhotoRecordHeader(blob + match.offset);
        path.resize(record.pathBytes / 2);
        std::memcpy(path.data(), blob + match.offset + kPhotoRecordHeaderBytes, record.pathBytes);
        callbacks.add(path, match.fileType);
    };
    if (!callbacks.progress) {
        for (const std::vector<Match>& matches : found)
            for (const Match& match : matches) {
                if (node->matchCount >= maxMatches) return node->matchCount;
                report(match);
            }
        return node->matchCount;
    }
    // With a progress callback the records are gone over again in order, so that each match is
    // told before the percent of the record that gave it, and the walk ends where the last listed
    // photo was found.
    int lastPercent = -1;
    auto chunk = found.begin();
    auto next = chunk != found.end() ? chunk->begin() : std::vector<Match>::iterator{};
    for (size_t offset = 0; offset < walkedEnd && node->matchCount < maxMatches;) {
        while (chunk != found.end() && next == chunk->end()) {
            if (++chunk != found.end()) next = chunk->begin();
        }
        if (chunk != found.end() && next->offset == offset) {
            report(*next);
            ++next;
        }
        const int percent = static_cast<int>(uint64_t{offset} * 100 / size);
        if (percent != lastPercent) {
            callbacks.progress(percent);
            lastPercent = percent;
        }
        offset += ReadPhotoRecordHeader(blob + offset).Length();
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
