// The one check of a name that the user gives for a file the program writes (IsSingleFileName of
// core/file_names.h), with the words that say why a name is refused, and the system's save dialog
// bound to it.
//
// Threads: UI thread only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_dialog.h"

// True for a name that can be a file's own name. Otherwise tells the user why (a control code such
// as a tab or a line break, or a '/', "." or "..") and returns false.
bool AcceptTypedFileName(std::u16string_view name);

// AskSaveFileName whose chosen file name must pass AcceptTypedFileName: a refused name is told and
// the dialog opens again with the name as it was given, until a good name or a cancel.
OpenFileAnswer AskCheckedSaveFileName(const std::u16string& filters, const std::filesystem::path& suggested,
                                      std::filesystem::path* chosen, int* filterIndex = nullptr,
                                      bool confirmOverwrite = true);
