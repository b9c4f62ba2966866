// The texts in which desktops pass file lists through the clipboard, and the file-list block the
// program's callers see. Pure functions without the toolkit, so that the parsers can be fuzzed.
//
// "text/uri-list": one URI per line (CR LF, LF accepted), '#' lines are comments.
// "x-special/gnome-copied-files": a first line "copy" or "cut", then one URI per line.
// Only local file URIs are read: "file:///path", "file://localhost/path" and "file:/path"; any
// other scheme or host is skipped. Percent escapes are decoded; a path that decodes to a NUL or is
// not absolute is skipped.
//
// Threads: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The local paths of a URI list, in order, as the bytes of the file names (UTF-8 on this system).
std::vector<std::string> ParseUriList(std::string_view text);
// The operation and local paths of a copied-files text. False when the first line is neither
// "copy" nor "cut" (the paths are then untouched).
bool ParseCopiedFiles(std::string_view text, bool* cut, std::vector<std::string>* paths);

// "file://" and the path with every byte but unreserved characters and '/' escaped.
std::string MakeFileUri(std::string_view path);
// The path escaped the same way, without the scheme (the trash's "Path=" lines).
std::string PercentEncodePath(std::string_view path);
std::string MakeUriList(const std::vector<std::string>& paths);
std::string MakeCopiedFiles(const std::vector<std::string>& paths, bool cut);

// The file-list block: a 20-byte header (uint32 offset of the list, int32 x, int32 y, uint32
// non-client flag, uint32 wide flag = 2 for UTF-16) followed by UTF-16 paths, each ended by a zero
// unit, and one more zero.
std::string MakeFileListBlock(const std::vector<std::u16string>& paths);
// The paths of such a block. The list is read from the header's offset to the double zero or the
// end of the block, whichever comes first; false for a block shorter than the header, an offset
// outside it, or a list that is not UTF-16.
bool ParseFileListBlock(const uint8_t* block, size_t size, std::vector<std::u16string>* paths);
// A list of paths each ended by a zero unit, the whole ended by one more zero (or by the end of
// the given units), as the design passes file lists between its routines.
std::vector<std::u16string> SplitZeroTerminatedList(const char16_t* list, size_t units);
