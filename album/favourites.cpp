#include "album/favourites.h"

#include <algorithm>

namespace {

std::u16string FavouriteField(const FavouriteRecord& record, size_t offset, size_t units)
{
    std::u16string text;
    for (size_t i = 0; i < units; ++i) {
        const char16_t c = static_cast<char16_t>(record[offset + 2 * i] | (record[offset + 2 * i + 1] << 8));
        if (c == 0)
            break;
        text += c;
    }
    return text;
}

void PutFavouriteField(FavouriteRecord* record, size_t offset, size_t units, std::u16string_view text)
{
    std::fill_n(record->begin() + static_cast<std::ptrdiff_t>(offset), units * 2, uint8_t{0});
    for (size_t i = 0; i < text.size(); ++i) {
        (*record)[offset + 2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
        (*record)[offset + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
}

}  // namespace

std::u16string FavouriteName(const FavouriteRecord& record)
{
    return FavouriteField(record, kFavouriteNameOffset, kFavouriteNameUnits);
}

std::u16string FavouritePath(const FavouriteRecord& record)
{
    return FavouriteField(record, kFavouritePathOffset, kFavouritePathUnits);
}

bool SetFavouriteName(FavouriteRecord* record, std::u16string_view name)
{
    if (name.size() >= kFavouriteNameUnits)
        return false;
    PutFavouriteField(record, kFavouriteNameOffset, kFavouriteNameUnits, name);
    return true;
}

bool MakeFavouriteRecord(std::u16string_view name, std::u16string_view path, FavouriteRecord* record)
{
    if (name.size() >= kFavouriteNameUnits || path.size() >= kFavouritePathUnits)
        return false;
    record->fill(0);
    PutFavouriteField(record, kFavouriteNameOffset, kFavouriteNameUnits, name);
    PutFavouriteField(record, kFavouritePathOffset, kFavouritePathUnits, path);
    return true;
}
