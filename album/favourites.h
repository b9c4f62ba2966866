// Favourite folders as config.dat keeps them: 2624-byte records of a name (32 UTF-16 units with
// its terminator), a folder path (1024 units with its terminator) and 512 unused bytes, in the
// application data's list (at most 256, which is all config.dat can hold).
//
// Threads: plain functions on the caller's records; the list itself is the UI thread's.
#pragma once

#include <string>
#include <string_view>

#include "app/contracts/config_file.h"

constexpr size_t kFavouriteNameUnits = 32;
constexpr size_t kFavouritePathUnits = 1024;
constexpr size_t kFavouriteNameOffset = 0;
constexpr size_t kFavouritePathOffset = kFavouriteNameUnits * 2;
constexpr size_t kFavouriteUnusedOffset = kFavouritePathOffset + kFavouritePathUnits * 2;
static_assert(kFavouriteUnusedOffset + 512 == kFavouriteRecordBytes);

// The stored name and path, up to their terminators (or the field's end).
std::u16string FavouriteName(const FavouriteRecord& record);
std::u16string FavouritePath(const FavouriteRecord& record);
// Writes the name; false, with the record unchanged, when it has more than 31 units.
bool SetFavouriteName(FavouriteRecord* record, std::u16string_view name);
// A zeroed record holding both; false when the name has more than 31 units or the path more
// than 1023.
bool MakeFavouriteRecord(std::u16string_view name, std::u16string_view path, FavouriteRecord* record);
