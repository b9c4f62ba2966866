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

class FileOperationResponder;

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
// Reads the file into an empty root (a root that has children is left alone). A missing file gives
// no catalogs. A file that cannot be read, or is damaged, gives what was read before the damage and
// the responder is told ("catalogsUnreadable"). False when nothing was read.
bool LoadCatalogs(CSearchNode* root, const std::filesystem::path& path = CatalogFilePath(),
                  FileOperationResponder* responder = nullptr);
// Replaces the file in one step, as the program's own file (core/own_files.h: never through a
// link, only in a folder of the user's that no one else may write; a link, another user's file or
// such a folder reads as unreadable). A file that is there but does not read whole is left as it
// is: it holds catalogs that the root may lack. False, with the old file whole and the responder told
// ("catalogsUnreadable" or "catalogsNotSaved"), when nothing was written.
bool SaveCatalogs(const CSearchNode& root, const std::filesystem::path& path = CatalogFilePath(),
                  FileOperationResponder* responder = nullptr);
