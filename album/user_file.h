// Reading the small files the album keeps for the user (place names, saved catalogs) so that a
// file that is there but cannot be read is told apart from one that is missing: the first must be
// reported and left alone, never replaced by what little was read.
//
// Threads: any.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

enum class UserFileRead { Missing, Read, Unreadable };

// The whole file into *bytes. Unreadable (with the system's words in *why) when it exists but
// cannot be opened or read, is not a regular file or is larger than maxBytes.
UserFileRead ReadUserFile(const std::filesystem::path& path, uint64_t maxBytes, std::vector<uint8_t>* bytes,
                          std::string* why);
// The same for a file in one of the program's own folders (core/own_files.h): also Unreadable for
// a link (never followed), another user's file, and a folder that is not the user's own.
UserFileRead ReadOwnUserFile(const std::filesystem::path& path, uint64_t maxBytes, std::vector<uint8_t>* bytes,
                             std::string* why);
