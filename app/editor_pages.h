// Opening editor pages: the page command message, why a file did not open, and when two paths name
// one open document. What opening a page hands on (the film dialog for RAW photos, the photo-fix
// wizard, the crash-recovery file) comes from the services; an empty one does nothing.
//
// Threads: UI thread only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "formats/open_document.h"

// Sprite message that carries a command to an editor page (wparam: the command id).
constexpr int32_t kPageCommandMessage = 11;
constexpr int64_t kChromaKeyCutoutCommand = 23001;
constexpr int64_t kInsideOutsideCutoutCommand = 23002;

// The text key that says why an image file did not open: "filenotexist" when nothing is at the
// path (or a link there leads nowhere), else "Cannotopenfile".
const char16_t* OpenFailureTextKey(const std::filesystem::path& path);
// The longest path, in UTF-16 units, with which a file of that name opens in a page: what the
// document's path field holds (kDocPathLength with the terminator), less for the kinds the codec
// classes read (kMaxRasterPathUnits). A longer one is refused, never opened under a cut name.
size_t LongestPathToOpen(const std::filesystem::path& path);
// That a picture refused for its size is too large for the program, with its size, megapixels and
// the limits it went past (the refusal's longest side). Every open of a picture says it this way.
std::u16string PictureTooLargeText(const OpenImageRefusal& refusal);
// What the user is told when an image file or a project did not open: that its path is too long,
// with the limit, when it is longer than LongestPathToOpen; PictureTooLargeText when the open
// refused its picture for its size; that memory ran out ("opennomemory"); the layout the open does
// not read ("openunreadlayout"); else the text of OpenFailureTextKey.
std::u16string OpenFailureText(const std::filesystem::path& path, const OpenImageRefusal& refusal = {});

// Whether an open page's path names the file the user asks for: the same text, or the same text in
// another letter case when both name one file (a case-insensitive file system). Two different files
// whose names differ only in case stay two files.
bool SameDocumentPath(std::u16string_view openPath, std::u16string_view wantedPath);

