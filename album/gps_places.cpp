#include "album/gps_places.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "album/file_operations.h"
#include "album/user_file.h"
#include "core/own_files.h"
#include "core/program_folders.h"

namespace fs = std::filesystem;

namespace {

constexpr double kCoarseStep = 0.1;
constexpr double kFineStep = 0.02;
constexpr int kLabelCut = 30;
constexpr int kPlaceNameMaxLength = 31;
constexpr uint64_t kMaxPlaceFileBytes = 16 << 20;

bool HasPosition(const GpsPosition& p)
{
    return p.latitude != 0 && std::isfinite(p.latitude) && std::isfinite(p.longitude) &&
           std::fabs(p.latitude) <= 90 && std::fabs(p.longitude) <= 180;
}

void AppendDistinct(std::vector<GpsPosition>* list, const GpsPosition& p, double step)
{
    for (const GpsPosition& q : *list)
        if (std::fabs(q.latitude - p.latitude) < step && std::fabs(q.longitude - p.longitude) < step)
            return;
    list->push_back(p);
}

// Coordinates in 1/10000 degree, truncated as the slots hold them.
int32_t SlotValue(double degrees)
{
    return static_cast<int32_t>(degrees * 10000);
}

void SetNearSlot(CriteriaSlot* slot, double degrees, int32_t radius)
{
    *slot = {};
    slot->mode = kCriteriaNear;
    slot->a = SlotValue(degrees);
    slot->b = radius;
}

bool WithinRadius(int32_t a, int32_t b, int32_t radius)
{
    return std::llabs(int64_t{a} - int64_t{b}) < int64_t{radius};
}

fs::path DataHome()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return data;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return fs::path(home) / ".local" / "share";
    return {};
}

void ReportPlaces(FileOperationResponder* responder, const fs::path& item, const char16_t* key,
                  const std::string& detail)
{
    if (responder)
        responder->ReportError(item, key, detail);
}

CSearchNode* MakePlaceNode(const GpsPosition& p, int32_t radius, int decimals, const GpsPlaceStore& names,
                           const PixelBuffer* icon)
{
    auto* node = new CSearchNode;
    node->hasCriteria = 1;
    node->icon = icon;
    SetNearSlot(&node->criteria.slots[kSlotLatitude], p.latitude, radius);
    SetNearSlot(&node->criteria.slots[kSlotLongitude], p.longitude, radius);
    const int found = names.FindPlaceName(*node);
    node->SetText(found >= 0 ? names.records[static_cast<size_t>(found)].Name() : PlaceLabel(p, decimals));
    return node;
}

}  // namespace

std::vector<PlaceGroup> GroupPlaces(const std::vector<GpsPosition>& positions)
{
    std::vector<GpsPosition> coarse, fine;
    for (const GpsPosition& p : positions) {
        if (!HasPosition(p))
            continue;
        AppendDistinct(&coarse, p, kCoarseStep);
        AppendDistinct(&fine, p, kFineStep);
    }
    std::vector<PlaceGroup> groups;
    groups.reserve(coarse.size());
    for (const GpsPosition& c : coarse) {
        PlaceGroup group{c, {}};
        // The distance test alone, also for a centre on the equator or the prime meridian (whose
        // slot value 0 would match any position in a search).
        const int32_t latitude = SlotValue(c.latitude), longitude = SlotValue(c.longitude);
        for (const GpsPosition& f : fine)
            if (std::llabs(int64_t{SlotValue(f.latitude)} - latitude) <= kCoarsePlaceRadius &&
                std::llabs(int64_t{SlotValue(f.longitude)} - longitude) <= kCoarsePlaceRadius)
                group.fine.push_back(f);
        groups.push_back(std::move(group));
    }
    return groups;
}

std::u16string PlaceLabel(const GpsPosition& p, int decimals)
{
    // to_chars, not printf: the label must not take a decimal comma from the user's locale.
    const auto coordinate = [decimals](double value, char positive, char negative) {
        char digits[48];
        const auto end = std::to_chars(digits, digits + sizeof digits, std::fabs(value), std::chars_format::fixed,
                                       decimals == 1 ? 1 : 2);
        std::u16string text(digits, end.ptr);
        text.push_back(static_cast<char16_t>(value > 0 ? positive : negative));
        return text;
    };
    return coordinate(p.latitude, 'N', 'S') + u"," + coordinate(p.longitude, 'W', 'E');
}

bool GpsPlaceStore::MakePath()
{
    if (pathMade_)
        return true;
    const fs::path data = DataHome();
    if (data.empty())
        return false;
    // Refused when another user owns it, as the program's other folders are: the names read from
    // it would be theirs, and a file written there could be their link.
    if (!EnsureOwnFolder(data / kPlaceNamesFolder, &pathError_))
        return false;
    pathError_.clear();
    folder = data / kPlaceNamesFolder;
    file = folder / kPlaceNamesFile;
    pathMade_ = true;
    return true;
}

bool GpsPlaceStore::Load(FileOperationResponder* responder)
{
    if (!MakePath()) {
        if (!pathError_.empty())
            ReportPlaces(responder, DataHome() / kPlaceNamesFolder, u"placesUnreadable", pathError_);
        return false;
    }
    std::vector<uint8_t> bytes;
    std::string why;
    fs::path source = file;
    UserFileRead read = ReadOwnUserFile(source, kMaxPlaceFileBytes, &bytes, &why);
    if (read == UserFileRead::Missing) {
        source = programFile.empty() ? ExecutableFolder() / kPlaceNamesFile : programFile;
        read = ReadUserFile(source, kMaxPlaceFileBytes, &bytes, &why);
        if (read == UserFileRead::Missing)
            return true;
    }
    if (read == UserFileRead::Read && ParseBytes(bytes.data(), bytes.size()))
        return true;
    ReportPlaces(responder, source, u"placesUnreadable", why.empty() ? "not a place names file" : why);
    return false;
}

bool GpsPlaceStore::Save(FileOperationResponder* responder) const
{
    if (file.empty()) {
        ReportPlaces(responder, kPlaceNamesFile, u"placesNotSaved", pathError_.empty() ? "no data folder" : pathError_);
        return false;
    }
    std::vector<uint8_t> old;
    std::string why;
    const UserFileRead read = ReadOwnUserFile(file, kMaxPlaceFileBytes, &old, &why);
    GpsPlaceStore check;
    if (read == UserFileRead::Unreadable || (read == UserFileRead::Read && !check.ParseBytes(old.data(), old.size()))) {
        ReportPlaces(responder, file, u"placesUnreadable", why.empty() ? "not a place names file" : why);
        return false;
    }
    const std::string bytes = ToBytes();
    std::string error;
    if (WriteOwnFile(file, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &error))
        return true;
    ReportPlaces(responder, file, u"placesNotSaved", error);
    return false;
}

int GpsPlaceStore::FindPlaceName(const CSearchNode& node) const
{
    const CriteriaSlot& latitude = node.criteria.slots[kSlotLatitude];
    const CriteriaSlot& longitude = node.criteria.slots[kSlotLongitude];
    for (size_t i = 0; i < records.size(); ++i) {
        const GpsPlaceRecord& r = records[i];
        if (r.latitude.b == latitude.b && WithinRadius(r.latitude.a, latitude.a, latitude.b) &&
            r.longitude.b == longitude.b && WithinRadius(r.longitude.a, longitude.a, longitude.b))
            return static_cast<int>(i);
    }
    return -1;
}

void GpsPlaceStore::SetPlaceName(const CSearchNode& node, std::u16string_view name)
{
    GpsPlaceRecord* record = nullptr;
    if (const int found = FindPlaceName(node); found >= 0) {
        record = &records[static_cast<size_t>(found)];
    } else {
        records.push_back({});
        record = &records.back();
        record->latitude = node.criteria.slots[kSlotLatitude];
        record->longitude = node.criteria.slots[kSlotLongitude];
    }
    std::fill(std::begin(record->name), std::end(record->name), u'\0');
    name = name.substr(0, kPlaceNameUnits - 1);
    std::copy(name.begin(), name.end(), record->name);
}

void BuildPlaceNodes(CTreeNode* gpsRoot, const std::vector<GpsPosition>& positions, const GpsPlaceStore& names,
                     const PixelBuffer* icon)
{
    gpsRoot->DeleteChildren();
    for (const PlaceGroup& group : GroupPlaces(positions)) {
        CSearchNode* coarse = MakePlaceNode(group.centre, kCoarsePlaceRadius, 1, names, icon);
        for (const GpsPosition& f : group.fine) {
            CSearchNode* fine = MakePlaceNode(f, kFinePlaceRadius, 2, names, icon);
            fine->parent = coarse;
            coarse->children.push_back(fine);
        }
        coarse->parent = gpsRoot;
        gpsRoot->children.push_back(coarse);
    }
}

bool RenamePlace(CSearchNode* node, GpsPlaceStore* names, const PlaceNameAsker& ask,
                 FileOperationResponder* responder)
{
    if (!node || !names || !ask)
        return false;
    std::u16string text = node->text.value_or(u"");
    if (text.size() > kLabelCut)
        text = text.substr(0, kLabelCut - 1) + u"..";
    if (!ask(&text, kPlaceNameMaxLength))
        return false;
    text = text.substr(0, kPlaceNameMaxLength);
    names->SetPlaceName(*node, text);
    node->SetText(text);
    if (names->MakePath())
        names->Save(responder);
    else
        ReportPlaces(responder, kPlaceNamesFile, u"placesNotSaved", "the data folder cannot be made");
    FreePixelBuffer(node->textImage.get());
    return true;
}
