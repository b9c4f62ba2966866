// Files through the clipboard: the album's copy and cut put a file list with its drop effect on
// the clipboard, and a paste copies or moves the offered files into a folder with the album's own
// file operations.
//
// Threads: the user-interface thread.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "album/file_operations.h"

// Offers the files for a copy (cut false) or a move (cut true). False for an empty list or when
// the clipboard refuses it.
bool PutFilesOnClipboard(const std::vector<std::filesystem::path>& files, bool cut);
// The folders among the items that cannot be read (listed, or looked into), each with the
// system's reason: such a folder can be neither copied nor moved to another file system, so the
// album offers none of the items and leaves the clipboard as it was.
std::vector<std::pair<std::filesystem::path, std::string>> FoldersThatCannotBeRead(
    const std::vector<std::filesystem::path>& items);
// Copies the offered files into the folder, or moves them when the offer was a cut; the clipboard
// is emptied afterwards either way, so a second paste does nothing. An offer without a drop
// effect is a copy. False, with nothing done, when the clipboard holds no local files.
bool PasteFilesFromClipboard(const std::filesystem::path& folder, FileOperationResponder* responder,
                             FileOperationResult* result = nullptr);
