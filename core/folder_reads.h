// The program's readings of a folder's whole list of names, and its syncs of a folder's names to
// the disk, counted for one folder at a time. A long operation on a folder must read it once, not
// once per item, and a move of many files must not sync its target folder for every file; the
// checks and the benchmark that hold it to that ask these counts. Every place that lists a folder
// whole tells it here, and so does every sync of a folder by the album's file operations.
//
// Threads: any. NoteFolderRead costs one atomic load while no folder is counted.
#pragma once

#include <cstdint>
#include <filesystem>

// Tells that `folder` was listed whole (opened and read to its end, or until a failure).
void NoteFolderRead(const std::filesystem::path& folder);
// Tells that `folder` was synced (fsync of the folder itself).
void NoteFolderSync(const std::filesystem::path& folder);
// Counts the readings and syncs of `folder` from now on (the same folder however it is written: a final
// separator, "." and ".." parts do not matter), starting from 0; an earlier count ends.
void CountFolderReads(const std::filesystem::path& folder);
// The readings of the counted folder so far; 0 when none is counted.
uint64_t CountedFolderReads();
// The syncs of the counted folder so far; 0 when none is counted.
uint64_t CountedFolderSyncs();
// Ends the count.
void StopCountingFolderReads();
