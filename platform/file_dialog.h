// The system's open-file dialog. It needs the widget application (InitUiApplication with dialogs
// on); without one it reports that no dialog can be shown instead of opening nothing.
//
// Threads: UI thread only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// "Name (*.ext *.EXT ...)": each extension in lower and upper case, since file names on Linux keep
// their case and the dialog's match does not fold it. Characters that would end the filter early
// (parentheses, semicolons) are dropped from the name; an empty list matches every file.
std::u16string BuildOpenFileFilter(const std::u16string& name, const std::vector<std::u16string>& extensions);

enum class OpenFileAnswer { kChosen, kCancelled, kUnavailable };
// Asks for one existing file with the filter; *chosen gets it (and stays untouched otherwise).
OpenFileAnswer AskOpenFileName(const std::u16string& filter, std::filesystem::path* chosen);
