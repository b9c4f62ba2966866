// The program's readings of a folder's whole list of names, counted for one folder at a time. A
// long operation on a folder must read it once, not once per item; the checks and the benchmark
// that hold it to that ask this count. Every place that lists a folder whole tells it here.
//
// Threads: any. NoteFolderRead costs one atomic load while no folder is counted.
#pragma once

#include <cstdint>
#include <filesystem>

// Tells that `folder` was listed whole (opened and read to its end, or until a failure).
void NoteFolderRead(const std::filesystem::path& folder);
// Counts the readings of `folder` from now on (the same folder however it is written: a final
// separator, "." and ".." parts do not matter), starting from 0; an earlier count ends.
void CountFolderReads(const std::filesystem::path& folder);
// The readings of the counted folder so far; 0 when none is counted.
uint64_t CountedFolderReads();
// Ends the count.
void StopCountingFolderReads();
