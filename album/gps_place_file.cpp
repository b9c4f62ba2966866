// The bytes of "gpsname.set": kept apart from the rest of the places so that the reader builds
// alone (the fuzz target).
#include <cstring>

#include "album/gps_places.h"

namespace {

constexpr size_t kSlotBytes = 140;
constexpr size_t kNameOffset = 280;

int32_t Get32(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void Put32(std::string* out, int32_t value)
{
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void Put16(std::string* out, uint16_t v)
{
    out->push_back(static_cast<char>(v & 0xFF));
    out->push_back(static_cast<char>(v >> 8));
}

void ReadSlot(const uint8_t* p, CriteriaSlot* slot)
{
    slot->mode = Get32(p);
    slot->a = Get32(p + 4);
    slot->b = Get32(p + 8);
    for (int i = 0; i < kCriteriaTextUnits; ++i)
        slot->text[i] = static_cast<char16_t>(p[12 + 2 * i] | p[13 + 2 * i] << 8);
}

void WriteSlot(std::string* out, const CriteriaSlot& slot)
{
    Put32(out, slot.mode);
    Put32(out, slot.a);
    Put32(out, slot.b);
    for (const char16_t unit : slot.text)
        Put16(out, unit);
}

// A record from its stored bytes; bytes past `size` stay zero, and the name always ends within
// its field.
GpsPlaceRecord ReadRecord(const uint8_t* bytes, size_t size)
{
    uint8_t full[kPlaceRecordSize] = {};
    std::memcpy(full, bytes, size < kPlaceRecordSize ? size : kPlaceRecordSize);
    GpsPlaceRecord record{};
    ReadSlot(full, &record.latitude);
    ReadSlot(full + kSlotBytes, &record.longitude);
    for (int i = 0; i < kPlaceNameUnits; ++i)
        record.name[i] = static_cast<char16_t>(full[kNameOffset + 2 * i] | full[kNameOffset + 2 * i + 1] << 8);
    record.name[kPlaceNameUnits - 1] = 0;
    return record;
}

}  // namespace

std::u16string_view GpsPlaceRecord::Name() const
{
    size_t length = 0;
    while (length < kPlaceNameUnits && name[length] != 0)
        ++length;
    return {name, length};
}

bool GpsPlaceStore::ParseBytes(const uint8_t* bytes, size_t size)
{
    if (!bytes || size < 2)
        return false;
    const size_t recordSize = static_cast<size_t>(bytes[0] | bytes[1] << 8);
    // Zero would never advance through the file; above 344 a record would not fit.
    if (recordSize == 0 || recordSize > kPlaceRecordSize)
        return false;
    records.clear();
    for (size_t at = 2; size - at >= recordSize; at += recordSize)
        records.push_back(ReadRecord(bytes + at, recordSize));
    return true;
}

std::string GpsPlaceStore::ToBytes() const
{
    std::string out;
    out.reserve(2 + records.size() * kPlaceRecordSize);
    Put16(&out, kPlaceRecordSize);
    for (const GpsPlaceRecord& record : records) {
        WriteSlot(&out, record.latitude);
        WriteSlot(&out, record.longitude);
        for (const char16_t unit : record.name)
            Put16(&out, unit);
    }
    return out;
}
