// Matching photo records against a search block and the tag words of a search node, and the walk
// over the photo database that the search page runs.
//
// Threads: the user-interface thread. SearchPhotoDatabase holds PhotoDatabaseLock for the whole
// walk, so the scan waits meanwhile; the callbacks must take no other lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "album/gps_places.h"
#include "album/photo_database.h"
#include "album/search_criteria.h"

// The most photos one search lists.
constexpr int kMaxSearchMatches = 512;

// Tests slots 0 to 24 (22 excepted) in order against the record's values, stopping at the first
// slot that fails. fileName is the upper-case name without folder and extension.
bool MatchPhotoRecord(const PhotoRecord& record, std::u16string_view fileName, int fileType,
                      const SearchCriteria& block);
// The node's tag words against the photo's, then those of each catalog above it, each with its own
// any/all flag. A node without tag words passes its turn; a photo without tags fails any that has.
bool MatchPhotoTags(std::u16string_view photoTags, const CSearchNode& node);

// The file name a record's path gives slot 0: after the last '/', before the last '.', at most 256
// units, a to z upper-cased.
std::u16string SearchFileName(std::u16string_view path);

struct SearchCallbacks {
    // One matching photo: its stored path and ImageFileType.
    std::function<void(std::u16string_view path, int fileType)> add;
    // Percent of the blob walked (0..100), after each record; may be empty.
    std::function<void(int percent)> progress;
};

// Walks every record (live or not) under the lock, collecting the node's block and testing each
// record and its tags; stops after `maxMatches`. Sets node->matchCount and returns it. With
// allMatches the walk goes on to the end and counts there every match, those past maxMatches
// included (they are not reported). Nothing is
// walked for a node without hasCriteria. The records are tested on the row workers (ParallelRows),
// which read the blob only; the callbacks run on the calling thread, in record order, with the
// matches and percents a walk from the first record gives (a percent told once, when it changes).
int SearchPhotoDatabase(CSearchNode* node, const SearchCallbacks& callbacks, int maxMatches = kMaxSearchMatches,
                        int* allMatches = nullptr);

// The positions of the photos that carry one (latitude not 0), record by record, taken in one
// walk under PhotoDatabaseLock: what the search tree's place nodes are built from.
std::vector<GpsPosition> PhotoDatabasePositions();
