// The search tree's ready-made searches, made from the photo database: the years with their months,
// the tags, and the file types of photos without EXIF data; and the tagging of image files dropped
// on a tag node. The search page (album/search_page.h) shows the nodes.
//
// Threads: the user-interface thread. CollectSearchTreeFacts and AddTagToFiles take
// PhotoDatabaseLock themselves (and no other lock while they hold it); the Make functions touch
// only the nodes given, so the caller holds the tree's lock around them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "album/search_criteria.h"
#include "core/pixel_buffer.h"

// Cells of "searchnode.png", 16 pixels wide.
constexpr int kSearchIconCellWidth = 16;
constexpr int kSearchIconCells = 9;
constexpr int kSearchIconTime = 0;       // the time root and the years
constexpr int kSearchIconCatalog = 1;    // the catalog root
constexpr int kSearchIconTagRoot = 2;
constexpr int kSearchIconTag = 3;
constexpr int kSearchIconCollapsed = 4;
constexpr int kSearchIconExpanded = 5;
constexpr int kSearchIconNoExif = 7;
constexpr int kSearchIconPlace = 8;

// The longest tag the keyword writer takes.
constexpr size_t kMaxTagWordToWrite = 32;
// The keyword text of a file holds at most this many units.
constexpr size_t kMaxKeywordTextUnits = 255;

// What the tree's nodes are made from, gathered in one walk over every record (live or not).
struct SearchTreeFacts {
    std::vector<int> years;                        // distinct, as first met
    std::vector<std::pair<int, int>> yearMonths;   // distinct (year, month), as first met
    std::vector<std::u16string> tags;              // distinct ignoring the case of a to z, as first met
    std::vector<int> fileTypes;                    // distinct ImageFileType codes of the paths
};

SearchTreeFacts CollectSearchTreeFacts();

// Replaces the children of the time root: one node per year (label "%d", the icon, a date range
// over the whole year), sorted by year, each holding its months in calendar order (labelled by the
// text of "Jan" to "Dec", a date range over the month). Dates count only with the EXIF bit, so a
// year made of photos without it finds nothing.
void MakeTimeNodes(CTreeNode* timeRoot, const SearchTreeFacts& facts, const PixelBuffer* yearIcon);
// Replaces the children of the tag root: one tag node per tag, in the order met, labelled as first
// met, each finding the photos that carry its word.
void MakeTagNodes(CTreeNode* tagRoot, const SearchTreeFacts& facts, const PixelBuffer* tagIcon);
// Replaces the children of the no-EXIF root: "JPGFile" (JPEG photos without EXIF) and "RAWFile"
// (RAW photos without EXIF) when there are such files, and one "OtherType" node (every BMP, GIF,
// PNG, TIFF, TGA and PCX photo, with or without EXIF) for the first of those types met.
void MakeTypeNodes(CTreeNode* noExifRoot, const SearchTreeFacts& facts);

// True when the keyword text holds the word as one of its blank-separated words, ignoring the
// case of a to z ("cat" is not in "concatenate").
bool KeywordsHoldWord(std::u16string_view keywords, std::u16string_view word);

// What tagging dropped files came to.
struct TagFilesResult {
    struct Failure {
        std::filesystem::path file;
        const char16_t* key;   // the text key of what went wrong
    };
    int tagged = 0;                              // the word was written
    int alreadyTagged = 0;                       // the file had the word: nothing to write
    std::vector<std::filesystem::path> notJpeg;  // left unchanged
    std::vector<Failure> failed;
};

// Writes the word into the keywords of each JPEG file (metadata only), after the file's own words,
// and rebuilds the file's database record. A file that holds the word already counts as done; one
// that cannot be read or written ("AddTagFailed") or whose keywords would pass 255 units
// ("TagTooLong") is a failure, and the next file is handled all the same. Files of other types are
// left as they are. False, with nothing done, when the word is empty, holds a blank or is longer
// than 32 units.
bool AddTagToFiles(std::u16string_view word, const std::vector<std::filesystem::path>& files, TagFilesResult* result);
