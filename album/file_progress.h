// A copy or move of many files, shown: a small modal dialog tells how many of the items are done
// while the files are written, and its close button or Esc stops the operation after the file in
// hand, leaving every file either where it was or whole where it went. The window stays drawn
// and answers meanwhile; the operation's own questions (replace?) open over the dialog.
//
// Threads: the user-interface thread.
#pragma once

#include <filesystem>
#include <vector>

#include "album/file_operations.h"

// From this many items on (or with a folder among them) the operation shows its progress.
constexpr size_t kFileProgressMinItems = 20;

// Copies (move false) or moves the items into the folder as CopyFiles and MoveFiles do. With the
// program's message boxes as the responder and enough items, inside the progress dialog; without
// a window to show it in, or with another responder (a script), directly.
FileOperationResult TransferFilesShowingProgress(const std::vector<std::filesystem::path>& items,
                                                 const std::filesystem::path& folder, bool move,
                                                 FileOperationResponder* responder);
