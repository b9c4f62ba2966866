// Saved catalogs: user-made search nodes kept in UserSearchTree.db in the data folder. The file is
// the catalog root's children, each record followed depth-first by its children (little-endian):
// u16 body length L, a 32-unit name, L - 66 bytes of SearchCriteria, u16 child count.
//
// The reader refuses body lengths below 66 or above 4096 and nesting deeper than 64 levels; a
// refused or cut-short record ends the load, keeping what was read before it. A shorter block (an
// older writer) leaves its last slots zero.
//
// Threads: the user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "album/search_criteria.h"

constexpr uint16_t kCatalogBodyLength = 64 + sizeof(SearchCriteria) + 2;   // 4082
constexpr size_t kMinCatalogBodyLength = 66;
constexpr size_t kMaxCatalogBodyLength = 4096;
constexpr int kMaxCatalogDepth = 64;
constexpr int kCatalogNameUnits = 32;

// Appends the catalogs in `bytes` to root as new nodes (hasCriteria and isCatalog set). True when
// the whole input was read; false when a record ended the load early (what came before is kept).
bool ReadCatalogs(const uint8_t* bytes, size_t size, CSearchNode* root);
// The file's bytes for root's catalog children and their subtrees. A label longer than 30 units is
// written as its first 29 and "..".
std::vector<uint8_t> WriteCatalogs(const CSearchNode& root);

// UserDataFolder()/UserSearchTree.db.
std::filesystem::path CatalogFilePath();
// Reads the file into an empty root (a root that has children is left alone). A missing or
// unreadable file gives no catalogs. False when nothing was read.
bool LoadCatalogs(CSearchNode* root, const std::filesystem::path& path = CatalogFilePath());
// Replaces the file in one step; false, with the old file whole, when it cannot be written.
bool SaveCatalogs(const CSearchNode& root, const std::filesystem::path& path = CatalogFilePath());
