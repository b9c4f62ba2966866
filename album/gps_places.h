// Places under the search tree's GPS node: photos with a position are grouped into coarse places
// of about 0.1 degree, each holding fine places of about 0.02 degree, and each place node selects
// its photos with two near conditions (latitude and longitude slots). Places are labelled with
// their rounded coordinates until the user names them; names are kept in "gpsname.set" and given
// to every later node of the same level whose centre lies within the named one's radius.
//
// Positions are decimal degrees, south and east negative. The file is a uint16 record size (344
// as written) followed by 344-byte records: the latitude slot, the longitude slot (140 bytes
// each, as in the search block) and the name in 32 UTF-16 units.
//
// Threads: the user-interface thread (the search page).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "album/search_criteria.h"
#include "core/pixel_buffer.h"

class FileOperationResponder;

constexpr int kPlaceNameUnits = 32;
constexpr int kPlaceRecordSize = 344;
constexpr int32_t kCoarsePlaceRadius = 1000;  // in 1/10000 degree
constexpr int32_t kFinePlaceRadius = 200;
constexpr const char* kPlaceNamesFolder = "Quorvane Softwares";
constexpr const char* kPlaceNamesFile = "gpsname.set";

struct GpsPlaceRecord {
    CriteriaSlot latitude;   // mode 6, a = latitude x 10000, b = the radius
    CriteriaSlot longitude;  // mode 6, a = longitude x 10000, b = the radius
    char16_t name[kPlaceNameUnits];

    std::u16string_view Name() const;
};
static_assert(sizeof(GpsPlaceRecord) == kPlaceRecordSize);

struct GpsPosition {
    double latitude;
    double longitude;
};

// A coarse place with the fine places that its two slots reach.
struct PlaceGroup {
    GpsPosition centre;
    std::vector<GpsPosition> fine;
};

// Groups positions in order of first appearance. Latitude 0 (no position), positions past 90 or
// 180 degrees and values that are not numbers take no part. A fine place within reach of two
// coarse places is under both.
std::vector<PlaceGroup> GroupPlaces(const std::vector<GpsPosition>& positions);
// "%.1f%c,%.1f%c" (decimals 1) or "%.2f%c,%.2f%c" (decimals 2): N above 0 else S, W above 0 else E.
std::u16string PlaceLabel(const GpsPosition& position, int decimals);

class GpsPlaceStore {
public:
    // The user's file in $XDG_DATA_HOME/"Quorvane Softwares" (the folder made when missing, as one of
    // the program's own: core/own_files.h), and the program folder's read-only copy. Made once;
    // false when the data folder cannot be found or made, or that folder belongs to another user.
    bool MakePath();
    // Reads the user's file, else (when it is missing) the program folder's: true with the names,
    // or true with none when neither exists. False, with the list as it was, when the path cannot
    // be made, or a file is there but cannot be read or its stored record size is 0 or 345 and
    // more (or the size itself is missing); the responder is then told ("placesUnreadable").
    bool Load(FileOperationResponder* responder = nullptr);
    // Writes the list to the user's file (replacing it whole). A user's file that is there but does
    // not read as a place names file is left as it is: it may hold names this run never saw.
    // False, with the responder told ("placesUnreadable" or "placesNotSaved"), when nothing was
    // written.
    bool Save(FileOperationResponder* responder = nullptr) const;

    // Parses the file's bytes as Load does. A smaller stored record size leaves each record's end
    // zero; a partial record at the end is dropped.
    bool ParseBytes(const uint8_t* bytes, size_t size);
    std::string ToBytes() const;

    // Index of the first record of the node's level (equal radii) whose centre lies less than the
    // radius from the node's in both coordinates; -1 when none.
    int FindPlaceName(const CSearchNode& node) const;
    // Names the node's place: the found record's name is replaced, else a record is appended.
    void SetPlaceName(const CSearchNode& node, std::u16string_view name);

    std::vector<GpsPlaceRecord> records;
    std::filesystem::path folder;
    std::filesystem::path file;
    std::filesystem::path programFile;  // the executable folder's copy when empty

private:
    bool pathMade_ = false;
    std::string pathError_;  // why MakePath failed
};

// Rebuilds the children of the GPS root: one coarse node per group with its fine nodes, each with
// hasCriteria, slots 23 and 24 in near mode and the icon, labelled by its stored name or its
// coordinates. Nodes are not sorted.
void BuildPlaceNodes(CTreeNode* gpsRoot, const std::vector<GpsPosition>& positions, const GpsPlaceStore& names,
                     const PixelBuffer* icon);

// Asks for a name (initial text: the label, cut to 29 units and ".." when longer than 30; at most
// 31 units) and gives it to the node's place, then saves the store; a name that cannot be saved is
// kept for this run and the responder is told. The label image is freed so that the tree draws
// the new text. False when there is no node or the question was cancelled.
using PlaceNameAsker = std::function<bool(std::u16string* text, int maximumLength)>;
bool RenamePlace(CSearchNode* node, GpsPlaceStore* names, const PlaceNameAsker& ask,
                 FileOperationResponder* responder);
