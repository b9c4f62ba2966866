// config.dat: the user's favourite folders, the album's root folder and the folders the photo scan
// indexes, kept in the per-user data folder.
//
// Layout (little-endian, packed): u8 version (written 1, not checked), u16 n favourites (at most
// 256), n x 2624-byte favourite records, u16 len, len UTF-16 units of the root folder (no
// terminator, at most 1023), u16 m, m x 2048-byte indexed-folder records (1024 UTF-16 units each).
//
// Reading treats the file as hostile: sizes are checked against the data before use. Writing
// replaces the file through a temporary and a rename, and refuses contents the reader would reject,
// so a failed or refused write leaves the old file as it was.
//
// Threads: plain functions on the caller's records; no shared state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

constexpr size_t kFavouriteRecordBytes = 2624;
constexpr size_t kMaxFavourites = 256;
constexpr size_t kFolderPathUnits = 1024;          // buffer of a folder path, terminator included
constexpr size_t kMaxRootFolderUnits = kFolderPathUnits - 1;
constexpr size_t kIndexedFolderBytes = kFolderPathUnits * 2;
constexpr uint8_t kConfigVersion = 1;

// The favourites' inner layout belongs to the album; they are kept byte for byte.
using FavouriteRecord = std::array<uint8_t, kFavouriteRecordBytes>;
// One indexed folder as stored: a 1024-unit path buffer, kept whole so a round trip is exact.
using IndexedFolderRecord = std::array<char16_t, kFolderPathUnits>;

struct ConfigContents {
    std::vector<FavouriteRecord> favourites;
    std::u16string root;
    std::vector<IndexedFolderRecord> indexedFolders;
};

// The folder path an indexed-folder record holds (up to its first zero).
std::u16string IndexedFolderPath(const IndexedFolderRecord& record);
// A record holding path; false when the path does not fit 1023 units.
bool MakeIndexedFolderRecord(const std::u16string& path, IndexedFolderRecord* record);

enum class ConfigParse {
    Ok,         // every field read
    Damaged,    // a favourite record or the root folder was short or unusable: favourites emptied,
                // root empty (the caller puts My Pictures there), indexed folders read so far kept
    Refused,    // more than 256 favourites: nothing taken
    Unreadable, // something is at the path, but it cannot be read (no right to read it, a folder, a
                // read error): nothing taken, and the file is not this program's to replace
};

// Reads config.dat bytes into *out (cleared first). Indexed folders stop at the first short record
// without counting as damage; bytes after the last field are ignored.
ConfigParse ParseConfigData(const uint8_t* data, size_t size, ConfigContents* out);
// The bytes of config.dat for contents; false (out empty, *error set) for more than 256 favourites
// or a root folder over 1023 units, which the reader would refuse or cut.
bool SerializeConfigData(const ConfigContents& contents, std::vector<uint8_t>* out, std::string* error);

// Reads the file; *missing is true (and the result Ok with empty contents) only when nothing is at
// the path. Anything there that cannot be read whole gives Unreadable, with the system's reason in
// *why when given; so do a symbolic link (never followed) and another user's file.
ConfigParse ReadConfigFile(const std::filesystem::path& path, ConfigContents* out, bool* missing,
                           std::string* why = nullptr);
// Replaces the file with contents through a temporary and a rename, as the program's own file
// (core/own_files.h): never through a link, and only in a folder of the user's that no one else may
// write. False with *error when the contents or the folder are refused or the file cannot be
// written; the old file then stays whole.
bool WriteConfigFile(const std::filesystem::path& path, const ConfigContents& contents, std::string* error);
