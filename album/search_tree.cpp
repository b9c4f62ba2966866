#include "album/search_tree.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "album/album_dialog_parts.h"
#include "album/photo_database.h"
#include "album/photo_scan.h"
#include "album/tag_words.h"
#include "core/text16.h"
#include "formats/image_codec.h"
#include "formats/image_metadata.h"

namespace {

constexpr const char16_t* kMonthKeys[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                            u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

std::u16string LowerAsciiWord(std::u16string_view text)
{
    std::u16string lower(text);
    for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return lower;
}

CSearchNode* AppendSearchNode(CTreeNode* parent, std::u16string_view label, const PixelBuffer* icon)
{
    auto* node = new CSearchNode;
    node->SetText(label);
    node->icon = icon;
    node->hasCriteria = 1;
    node->parent = parent;
    parent->children.push_back(node);
    return node;
}

void SetSearchSlot(CSearchNode* node, int slot, int32_t mode, int32_t a, int32_t b)
{
    node->criteria.slots[slot].mode = mode;
    node->criteria.slots[slot].a = a;
    node->criteria.slots[slot].b = b;
}

}  // namespace

SearchTreeFacts CollectSearchTreeFacts()
{
    SearchTreeFacts facts;
    std::set<int> years;
    std::set<std::pair<int, int>> yearMonths;
    std::set<std::u16string> tags;
    std::set<int> types;
    std::u16string path, tagText;
    TagWordList words;
    std::lock_guard lock(PhotoDatabaseLock);
    const uint8_t* blob = PhotoDatabase::Data();
    const size_t size = PhotoDatabase::Size();
    for (size_t offset = 0;
         offset + kPhotoRecordHeaderBytes <= size && IsSoundPhotoRecord(blob + offset, size - offset);) {
        const PhotoRecord record = ReadPhotoRecordHeader(blob + offset);
        const uint8_t* texts = blob + offset + kPhotoRecordHeaderBytes;
        if (const int year = record.Year(); year != 0) {
            if (years.insert(year).second)
                facts.years.push_back(year);
            if (yearMonths.insert({year, record.Month()}).second)
                facts.yearMonths.push_back({year, record.Month()});
        }
        if (record.tagBytes != 0) {
            tagText.resize(record.tagBytes / 2);
            std::memcpy(tagText.data(), texts + record.pathBytes, record.tagBytes);
            const int count = SplitTagWords(tagText, &words);
            for (int k = 0; k < count; ++k)
                if (tags.insert(LowerAsciiWord(words[k].View())).second)
                    facts.tags.emplace_back(words[k].View());
        }
        path.resize(record.pathBytes / 2);
        std::memcpy(path.data(), texts, record.pathBytes);
        if (const int type = GetImageFileTypeOfText(path); types.insert(type).second)
            facts.fileTypes.push_back(type);
        offset += record.Length();
    }
    return facts;
}

void MakeTimeNodes(CTreeNode* timeRoot, const SearchTreeFacts& facts, const PixelBuffer* yearIcon)
{
    timeRoot->DeleteChildren();
    for (const int year : facts.years) {
        CSearchNode* yearNode = AppendSearchNode(timeRoot, Utf8ToUtf16(std::to_string(year)), yearIcon);
        yearNode->sortKey = static_cast<unsigned>(year);
        SetSearchSlot(yearNode, kSlotDate, kCriteriaDateRange, year * 10000, year * 10000 + 9999);
        for (const auto& [y, month] : facts.yearMonths) {
            // The date word's month has four bits: 0 and 13 to 15 name no month.
            if (y != year || month < 1 || month > 12)
                continue;
            CSearchNode* monthNode = AppendSearchNode(yearNode, AlbumText(kMonthKeys[month - 1]), nullptr);
            monthNode->sortKey = static_cast<unsigned>(month);
            const int32_t from = (year * 100 + month) * 100;
            SetSearchSlot(monthNode, kSlotDate, kCriteriaDateRange, from, from + 32);
        }
        std::sort(yearNode->children.begin(), yearNode->children.end(), CompareTreeNodesByKey);
    }
    // By number: as text, "999" would follow "2024".
    std::sort(timeRoot->children.begin(), timeRoot->children.end(), CompareTreeNodesByKey);
}

void MakeTagNodes(CTreeNode* tagRoot, const SearchTreeFacts& facts, const PixelBuffer* tagIcon)
{
    tagRoot->DeleteChildren();
    for (const std::u16string& word : facts.tags) {
        CSearchNode* node = AppendSearchNode(tagRoot, word, tagIcon);
        node->isTagNode = 1;
        word.copy(node->criteria.tagWords, std::min<size_t>(word.size(), kCriteriaTagUnits - 1));
        node->criteria.allTags = 1;
    }
}

void MakeTypeNodes(CTreeNode* noExifRoot, const SearchTreeFacts& facts)
{
    noExifRoot->DeleteChildren();
    bool otherMade = false;
    for (const int type : facts.fileTypes) {
        if (type == kImageFileJpeg || type == kImageFileRaw) {
            CSearchNode* node = AppendSearchNode(noExifRoot, AlbumText(type == kImageFileJpeg ? u"JPGFile" : u"RAWFile"),
                                                 nullptr);
            SetSearchSlot(node, kSlotFileType, kCriteriaEqual, type, 0);
            SetSearchSlot(node, kSlotHasExif, kCriteriaEqual, 0, 0);
        } else if (type > kImageFileJpeg && type < kImageFileRaw && !otherMade) {
            CSearchNode* node = AppendSearchNode(noExifRoot, AlbumText(u"OtherType"), nullptr);
            SetSearchSlot(node, kSlotFileType, kCriteriaRange, kImageFileBmp, kImageFileRaw);
            otherMade = true;
        }
    }
}

bool KeywordsHoldWord(std::u16string_view keywords, std::u16string_view word)
{
    size_t start = 0;
    while (start < keywords.size()) {
        size_t end = keywords.find(u' ', start);
        if (end == std::u16string_view::npos)
            end = keywords.size();
        if (end > start && EqualIgnoringAsciiCase(keywords.substr(start, end - start), word))
            return true;
        start = end + 1;
    }
    return false;
}

bool AddTagToFiles(std::u16string_view word, const std::vector<std::filesystem::path>& files, TagFilesResult* result)
{
    *result = TagFilesResult{};
    if (word.empty() || word.size() > kMaxTagWordToWrite || word.find(u' ') != std::u16string_view::npos)
        return false;
    ImageMetadata metadata;
    for (const std::filesystem::path& file : files) {
        if (GetImageFileType(file) != kImageFileJpeg) {
            result->notJpeg.push_back(file);
            continue;
        }
        metadata.Init();
        // A pipe or device named x.jpg would block the read for good.
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error) || !metadata.ReadFromFile(file)) {
            result->failed.push_back({file, u"AddTagFailed"});
            continue;
        }
        const std::u16string own = metadata.keywords.value_or(u"");
        if (KeywordsHoldWord(own, word)) {
            ++result->alreadyTagged;
            continue;
        }
        std::u16string combined = own;
        if (!combined.empty() && combined.back() != u' ')
            combined += u' ';
        combined += word;
        if (combined.size() > kMaxKeywordTextUnits) {
            result->failed.push_back({file, u"TagTooLong"});
            continue;
        }
        metadata.keywords = combined;
        if (!metadata.WriteFieldsToFile(file)) {
            result->failed.push_back({file, u"AddTagFailed"});
            continue;
        }
        ++result->tagged;
        PhotoRecordData record;
        if (PhotoScanThread().MakeRecord(PathToUtf16(file), &record))
            PhotoDatabase::Replace(record);
    }
    return true;
}
